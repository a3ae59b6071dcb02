// The view-format reader (ParseViewFormat, BuildViewFormat) and the summary-buffer reader (NotesFindSummaryValue)
// on outside bytes.
// Input: byte 0 even = the rest is a "$ViewFormat" value (without its type word); odd = the rest is a summary
// buffer whose total-length word is set to the buffer's size.
// Checked: nothing is read outside an exact-size copy; a format that parses writes back to bytes that parse to the
// same design; a summary value found lies inside the buffer and a name found by one spelling is found by another
// casing of it.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/records/le.h"
#include "platform/view/format.h"
#include "platform/view/view.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

bool SameDesign(const zelto_platform::view::ViewDesign& a, const zelto_platform::view::ViewDesign& b) {
  if (a.version != b.version || a.flags != b.flags || a.titleFont != b.titleFont || a.rowFont != b.rowFont ||
      a.columns.size() != b.columns.size())
    return false;
  for (size_t i = 0; i < a.columns.size(); ++i) {
    const auto& x = a.columns[i];
    const auto& y = b.columns[i];
    if (x.flags1 != y.flags1 || x.flags2 != y.flags2 || x.width != y.width || x.font != y.font || x.item != y.item ||
        x.title != y.title || x.formula != y.formula || x.constant != y.constant)
      return false;
  }
  return true;
}

void ViewFormat(const uint8_t* data, size_t length) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(copy.get(), data, length);
  zelto_platform::view::ViewDesign d;
  NotesStatus st = zelto_platform::view::ParseViewFormat(copy.get(), length, &d);
  if (st != 0) {
    if (st != ERR_VIEW_FORMAT) Fail();
    return;
  }
  const std::string again = zelto_platform::view::BuildViewFormat(d);
  if (again.size() > length) Fail();
  zelto_platform::view::ViewDesign e;
  if (zelto_platform::view::ParseViewFormat(again.data(), again.size(), &e) != 0 || !SameDesign(d, e)) Fail();
}

void Summary(const uint8_t* data, size_t length) {
  if (length < 2 || length > 0xFFFF) return;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);
  std::memcpy(copy.get(), data, length);
  le::PutU16(copy.get(), 0, static_cast<uint16_t>(length));
  const uint8_t* begin = copy.get();
  const uint8_t* end = begin + length;
  // Names to look for: a few fixed ones and the bytes after the count as a name of each length up to 8.
  std::string names[12] = {"$TITLE", "$title", "Subject", ""};
  for (size_t n = 1; n <= 8; ++n) names[3 + n] = std::string(reinterpret_cast<const char*>(data), std::min(n, length));
  for (const std::string& name : names) {
    if (name.find('\0') != std::string::npos) continue;
    const void* value = nullptr;
    WORD vlen = 0;
    if (!NotesFindSummaryValue(begin, name.c_str(), &value, &vlen)) continue;
    const uint8_t* v = static_cast<const uint8_t*>(value);
    if (v < begin || v > end || static_cast<size_t>(end - v) < vlen) Fail();
    std::string other = name;
    for (char& c : other) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const void* value2 = nullptr;
    if (!NotesFindSummaryValue(begin, other.c_str(), &value2, &vlen) || value2 != value) Fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  if ((data[0] & 1) == 0) {
    ViewFormat(data + 1, size - 1);
  } else {
    Summary(data + 1, size - 1);
  }
  return 0;
}
