// Bounded structure reads and writes over outside bytes, for every structure type and count: nothing is read or
// written outside the bytes said to be there (exact-size heap copies), a conversion that does not fit answers
// ERR_BAD_DATA and changes nothing (neither the pointer nor the host structure), one that fits advances by the
// structure's length times the count, and what is read writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ods/ods.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 8192) return 0;
  const uint16_t type = static_cast<uint16_t>(data[0] | data[1] << 8);
  const uint16_t count = static_cast<uint16_t>(data[2] % 8);
  const size_t available = size - 3;
  std::unique_ptr<uint8_t[]> stored(new uint8_t[available == 0 ? 1 : available]);
  std::memcpy(stored.get(), data + 3, available);
  const size_t length = NotesOdsLength(type);
  const size_t need = length * count;
  std::vector<uint8_t> host(need + 16, 0xA5);
  const std::vector<uint8_t> hostBefore = host;
  const void* at = stored.get();
  const NotesStatus read = NotesOdsReadBounded(&at, available, type, host.data(), count);
  if (length == 0) {
    if (read == 0 || at != stored.get() || host != hostBefore) Fail();
    return 0;
  }
  if (need > available) {
    if (read != ERR_BAD_DATA || at != stored.get() || host != hostBefore) Fail();
    // Nothing is written into a place too small either.
    void* out = stored.get();
    if (NotesOdsWriteBounded(type, host.data(), &out, available, count) != ERR_BAD_DATA || out != stored.get() ||
        std::memcmp(stored.get(), data + 3, available) != 0)
      Fail();
    return 0;
  }
  if (read != 0 || at != stored.get() + need) Fail();
  if (std::memcmp(host.data() + need, hostBefore.data() + need, 16) != 0) Fail();  // nothing past the structures
  // Written back: the same bytes, in exactly the room they need.
  std::unique_ptr<uint8_t[]> back(new uint8_t[need == 0 ? 1 : need]);
  void* out = back.get();
  if (NotesOdsWriteBounded(type, host.data(), &out, need, count) != 0 || out != back.get() + need) Fail();
  if (std::memcmp(back.get(), data + 3, need) != 0) Fail();
  return 0;
}
