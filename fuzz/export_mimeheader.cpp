// Header texts into the MIME header encoders: an unstructured value (MimeEncodedWords) and a parameter
// (MimeParameter). Oracles: no CR or LF except in a fold ("\n" followed by a blank), no encoded word longer than
// 75 characters, and decoding gives the text back (encoded words joined, RFC 2231 percent-encoding undone).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "export/mimewriter.h"
#include "session/base64.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size < 8000 ? size : 8000);
  const std::string value = MimeEncodedWords(text);
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r') Fail();
    if (value[i] == '\n' && (i + 1 >= value.size() || value[i + 1] != ' ')) Fail();
  }
  std::string decoded;
  if (value == text) {
    decoded = text;
  } else {
    size_t at = 0;
    while (at < value.size()) {
      const size_t end = value.find("\n ", at);
      const std::string word = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (word.size() > 75 || word.compare(0, 10, "=?UTF-8?B?") != 0 || word.size() < 12 ||
          word.compare(word.size() - 2, 2, "?=") != 0)
        Fail();
      const std::string b64 = word.substr(10, word.size() - 12);
      std::string bytes(b64.size(), '\0');
      bytes.resize(Base64Decode(b64.data(), reinterpret_cast<uint8_t*>(bytes.data()),
                                static_cast<uint32_t>(b64.size()), static_cast<uint32_t>(bytes.size())));
      decoded += bytes;
      if (end == std::string::npos) break;
      at = end + 2;
    }
  }
  if (decoded != text) Fail();
  // A parameter: quoted plain text, or the percent-encoded UTF-8 form; never a line break or a stray quote.
  const std::string p = MimeParameter("name", text);
  if (p.find_first_of("\r\n") != std::string::npos) Fail();
  std::string back;
  if (p.compare(0, 6, "name=\"") == 0) {
    back = p.substr(6, p.size() - 7);
    if (p.back() != '"' || back.find('"') != std::string::npos) Fail();
  } else if (p.compare(0, 13, "name*=UTF-8''") == 0) {
    const std::string enc = p.substr(13);
    for (size_t i = 0; i < enc.size(); ++i) {
      if (enc[i] == '%') {
        if (i + 2 >= enc.size()) Fail();
        const int h = Hex(enc[i + 1]), l = Hex(enc[i + 2]);
        if (h < 0 || l < 0) Fail();
        back += static_cast<char>(h * 16 + l);
        i += 2;
      } else {
        back += enc[i];
      }
    }
  } else {
    Fail();
  }
  if (back != text) Fail();
  return 0;
}
