// The record-stream reader of the stored-image digest fed in random pieces: the same status and, when it succeeds,
// the same digest as the whole stream in one piece; nothing read outside the pieces (exact-size copies).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "session/md5.h"

namespace {

// Feeds the stream in pieces whose sizes come from the seed; the status of the first failing piece, or of the end.
NotesStatus Feed(const uint8_t* data, size_t size, uint32_t seed, std::string* digest) {
  md5_info c;
  MD5Init(&c);
  size_t at = 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = seed == 0 ? size : 1 + (seed >> 16) % 97;
    if (piece > size - at) piece = size - at;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[piece]);
    std::memcpy(copy.get(), data + at, piece);
    NotesStatus st = MD5RecordStreamCallback(copy.get(), static_cast<DWORD>(piece), &c);
    if (st != 0) {
      MD5Discard(&c);
      return st;
    }
    at += piece;
  }
  char out[kMD5TextSize];
  NotesStatus st = MD5Final(&c, out);
  *digest = out;
  return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint32_t seed = data[0] * 2654435761u;
  std::string whole, split;
  const NotesStatus a = Feed(data + 1, size - 1, 0, &whole);
  const NotesStatus b = Feed(data + 1, size - 1, seed | 1, &split);
  if (a != b || (a == 0 && whole != split)) std::abort();
  return 0;
}
