// The lenient base64 decoder on random text: never writes past the capacity it is given (exact-size heap buffers),
// and what it decodes encodes and decodes back to the same bytes. A text of whole groups of alphabet characters
// encodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "session/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const auto* text = reinterpret_cast<const char*>(data);
  const uint32_t length = static_cast<uint32_t>(size);
  const uint32_t room = length / 4 * 3 + 3;
  std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
  const uint32_t n = Base64Decode(text, out.get(), length, room);
  if (n > room) std::abort();

  // A capacity below the decoded length: exactly that much is written.
  const uint32_t cap = n / 2;
  std::unique_ptr<uint8_t[]> part(new uint8_t[cap + 1]);
  const uint32_t m = Base64Decode(text, part.get(), length, cap);
  if (m != cap || std::memcmp(part.get(), out.get(), m) != 0) std::abort();

  if (n == 0) return 0;
  const uint64_t encodedLength = Base64ExactLength(out.get(), n, kBase64Lf, 1);
  std::vector<char> encoded(encodedLength + 1);
  const uint32_t e = Base64EncodeBuffer(encoded.data(), static_cast<uint32_t>(encoded.size()), out.get(), n, nullptr,
                                        kBase64Lf, 1);
  if (e != encodedLength) std::abort();
  std::unique_ptr<uint8_t[]> again(new uint8_t[n]);
  if (Base64Decode(encoded.data(), again.get(), e, n) != n || std::memcmp(again.get(), out.get(), n) != 0)
    std::abort();

  bool whole = size % 4 == 0;
  for (size_t i = 0; i < size && whole; ++i) whole = Base64CharValue(text[i]) >= 0;
  if (whole) {
    std::vector<char> plain(size + 1);
    if (Base64EncodeBuffer(plain.data(), static_cast<uint32_t>(plain.size()), out.get(), n, nullptr, kBase64Lf, 0) !=
            size ||
        std::memcmp(plain.data(), text, size) != 0)
      std::abort();
  }
  return 0;
}
