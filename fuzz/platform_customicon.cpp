// The icon drawer's custom pictures on outside bytes: the input as the image of a "CUSTOM," text (base64 of the
// bytes) and as the text itself.
// Checked: no read or write outside the given buffers, a drawn icon is a GIF within the capacity whose header
// gives the returned size, drawing the same input twice gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/assist/icondraw.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

std::string Base64(const uint8_t* data, size_t size) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < size) v |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) v |= data[i + 2];
    out.push_back(digits[v >> 18]);
    out.push_back(digits[(v >> 12) & 63]);
    out.push_back(i + 1 < size ? digits[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? digits[v & 63] : '=');
  }
  return out;
}

void Draw(const std::string& custom) {
  constexpr uint32_t kCapacity = 65406;
  std::vector<uint8_t> first(kCapacity), second(kCapacity);
  uint32_t n1 = kCapacity, n2 = kCapacity;
  uint16_t w = 0, h = 0, w2 = 0, h2 = 0;
  const NotesStatus st =
      AnnotateGifToBuffer(custom.c_str(), "fuzz.gif", first.data(), &n1, 1, 10, ".gif", nullptr, "", &w, &h);
  if (st != 0) return;
  if (n1 < 10 || n1 > kCapacity || std::memcmp(first.data(), "GIF8", 4) != 0) Fail();
  if ((first[6] | first[7] << 8) != w || (first[8] | first[9] << 8) != h) Fail();
  if (AnnotateGifToBuffer(custom.c_str(), "fuzz.gif", second.data(), &n2, 1, 10, ".gif", nullptr, "", &w2, &h2) !=
          0 ||
      n2 != n1 || w2 != w || h2 != h || std::memcmp(first.data(), second.data(), n1) != 0)
    Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  Draw("CUSTOM," + Base64(data, size));
  Draw("CUSTOM," + std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size)));
  return 0;
}
