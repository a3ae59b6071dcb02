// Mailbox texts into SplitNameAddress (both modes) and NameToToken: no read or write outside the exact-size text,
// nothing read past its first 256 bytes, a split result no longer than the text and made of its bytes, an unsplit
// text unchanged, a token of letters, digits, '_' and '-' only and at most 256 characters.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "export/mailnames.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  for (int mode = 0; mode < 2; ++mode) {
    // A text of 256 bytes or more is given without its terminator: the reader must stop at 256.
    const bool unterminated = text.size() >= kMailNameMax;
    const size_t bytes = unterminated ? kMailNameMax : text.size() + 1;
    std::unique_ptr<char[]> exact(new char[bytes]);
    std::memcpy(exact.get(), text.c_str(), bytes);
    const int result = SplitNameAddress(exact.get(), mode);
    if (std::memcmp(exact.get(), text.c_str(), unterminated ? bytes : 0) != 0) Fail();
    if (unterminated) {
      if (result != 0) Fail();
      continue;
    }
    const std::string after(exact.get());
    if (result == 0 && after != text) Fail();
    if (result == 1 && after.size() > text.size()) Fail();
  }
  std::unique_ptr<char[]> token(new char[text.size() + 1]);
  std::memcpy(token.get(), text.c_str(), text.size() + 1);
  NameToToken(token.get());
  const size_t n = std::strlen(token.get());
  if (n > kMailNameMax || n > text.size()) Fail();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (!(std::isalnum(c) || c == '_' || c == '-')) Fail();
  }
  return 0;
}
