/*
 * Packs a formula's source behind a fixed header and unpacks it again. BuildCompiled writes
 * lengths and checksum; ReadCompiled recomputes them and accepts only a layout BuildCompiled would
 * have produced.
 */
#include "platform/formula/compiled.h"

#include "platform/records/le.h"

namespace zelto::formula {

namespace {

uint32_t Fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

std::string BuildCompiled(std::string_view source, bool has_select) {
  size_t total = kCompiledHeader + source.size();
  // A 5-byte source gives 16 + 5 = 21, rounded up to 22. No upper limit is applied here, but
  // ReadCompiled refuses totals above kMaxCompiled.
  if (total & 1) ++total;
  std::string out(total, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
  p[0] = 'Z';
  p[1] = 'F';
  p[2] = 1;
  p[3] = has_select ? 1 : 0;
  le::PutU32(p, 4, static_cast<uint32_t>(total));
  le::PutU32(p, 8, static_cast<uint32_t>(source.size()));
  le::PutU32(p, 12, Fnv1a(source));
  if (!source.empty()) out.replace(kCompiledHeader, source.size(), source);
  return out;
}

// The source given back points into data and lives only as long; outputs are set on success only.
bool ReadCompiled(const void* data, size_t size, std::string_view* source, size_t* total) {
  if (!data || size < kCompiledHeader) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p[0] != 'Z' || p[1] != 'F' || p[2] != 1 || (p[3] & ~1u) != 0) return false;
  uint32_t tot = le::U32(p, 4);
  uint32_t len = le::U32(p, 8);
  if (tot > size || tot > kMaxCompiled || len > tot - kCompiledHeader) return false;
  size_t want = kCompiledHeader + len;
  if (want & 1) ++want;
  // The total must follow from the source length exactly.
  if (want != tot) return false;
  if (want != kCompiledHeader + len && p[kCompiledHeader + len] != 0) return false;
  std::string_view src(reinterpret_cast<const char*>(p) + kCompiledHeader, len);
  if (Fnv1a(src) != le::U32(p, 12)) return false;
  *source = src;
  *total = tot;
  return true;
}

}  // namespace zelto::formula
