// The zip writer on outside input: chunks of [u16 length][bytes] taken in pairs as an entry name (cut at its
// first zero byte) and its bytes, the name's first byte choosing stored or deflated, written with ZipAddEntry
// in one or two pieces; the archive closed.
// Oracle: an archive of at least one entry opens again (the reader's checks of its end records and directory pass) and lists every
// entry written, in order, under its name; each entry reads back equal to the bytes written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "media/zipstorage.h"

namespace {

// The line of the failed check on stderr, then abort.
[[noreturn]] void FailAt(int line) {
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}
#define Fail() FailAt(__LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<std::pair<std::string, std::string>> entries;
  size_t at = 0;
  const uint8_t* name = nullptr;
  const uint8_t* bytes = nullptr;
  size_t nameLength = 0, length = 0;
  while (entries.size() < 200 && fuzzkit::NextChunk(data, size, &at, &name, &nameLength) &&
         fuzzkit::NextChunk(data, size, &at, &bytes, &length)) {
    std::string n(reinterpret_cast<const char*>(name), nameLength);
    n = n.substr(0, n.find('\0'));
    if (n.empty() || n.size() > 255) continue;
    entries.emplace_back(n, std::string(reinterpret_cast<const char*>(bytes), length));
  }
  zipstorage zip(nullptr);
  if (ZipCreate(&zip, 0, nullptr) != 0) Fail();
  for (const auto& [n, b] : entries) {
    const int stored = n[0] & 1;
    const uint32_t half = static_cast<uint32_t>(b.size() / 2);
    if (ZipAddEntry(&zip, n.c_str(), b.data(), half, 1, 0, stored) != 0) Fail();
    if (ZipAddEntry(&zip, n.c_str(), b.data() + half, static_cast<uint32_t>(b.size()) - half, 0, 1, stored) != 0)
      Fail();
  }
  if (ZipCloseWriter(&zip) != 0) Fail();

  zipstorage back(nullptr);
  // minizip's reader takes an end record at offset 0 for none: an archive of no entries is not opened again
  if (entries.empty()) return 0;
  if (ZipLoadFromBuffer(&back, zip.buffer, zip.used) != 0 || ZipOpenReader(&back) != 0) Fail();
  size_t i = 0;
  for (zipentry_info* e = ZipListEntries(&back); e != nullptr; e = e->next, ++i) {
    if (i >= entries.size() || entries[i].first != e->name) Fail();
    if (ZipReadEntry(&back, e, 0) != 0) Fail();
    if (std::string(reinterpret_cast<char*>(e->data), e->length) != entries[i].second) Fail();
    ReleaseZipEntryData(e);
  }
  if (i != entries.size()) Fail();
  return 0;
}
