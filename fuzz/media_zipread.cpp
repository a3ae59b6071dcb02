// Zip archives from outside bytes: ZipLoadFromBuffer, ZipOpenReader, ZipListEntries, ZipFindEntry of every listed
// name (its result is not checked: names with "../" are looked up without it) and ZipReadEntry of each entry (twice, the second forced).
// Checked: no read or write outside the archive's buffer, every listed name shorter than 256 bytes, every entry
// read holds at most the size cap and is terminated, a second read without force answers 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/zipstorage.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  zipstorage zip(nullptr);
  if (ZipLoadFromBuffer(&zip, data, static_cast<uint32_t>(size)) != 0) Fail();
  if (ZipOpenReader(&zip) != 0) return 0;
  int count = 0;
  for (zipentry_info* e = ZipListEntries(&zip); e != nullptr && count < 64; e = e->next, ++count) {
    if (std::strlen(e->name) >= 256) Fail();
    std::string path = e->name;
    ZipFindEntry(&zip, path.data());
    const int first = ZipReadEntry(&zip, e, 0);
    if (first == 0) {
      if (e->length > kZipMaxEntrySize || e->data == nullptr || e->data[e->length] != 0) Fail();
      if (ZipReadEntry(&zip, e, 0) != 1) Fail();
      if (ZipReadEntry(&zip, e, 1) != 0) Fail();
    }
  }
  return 0;
}
