// Property-string readers on random option texts and names: no read or write outside the given buffers, values
// within their limits, RemoveProperty keeps the text terminated and never longer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "session/property.h"

namespace {

// The plain search FindTextNoCase must agree with.
const char* NaiveFind(const char* text, const char* pattern) {
  auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  if (!*text) return nullptr;
  for (const char* s = text;; ++s) {
    size_t k = 0;
    while (pattern[k] && s[k] && fold(static_cast<unsigned char>(s[k])) == fold(static_cast<unsigned char>(pattern[k])))
      ++k;
    if (!pattern[k]) return s;
    if (!*s) return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // First line: the name; the rest: the option text. Both as exact-size heap copies.
  const auto* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  const size_t nameLength = newline ? static_cast<size_t>(newline - data) : size / 4;
  std::string name(reinterpret_cast<const char*>(data), nameLength);
  std::string text(reinterpret_cast<const char*>(data) + nameLength + (newline ? 1 : 0),
                   size - nameLength - (newline ? 1 : 0));
  name = name.c_str();  // stop at an embedded NUL, as a C caller would
  text = text.c_str();

  if (FindTextNoCase(text.c_str(), name.c_str()) != NaiveFind(text.c_str(), name.c_str())) std::abort();

  const uint16_t limit = static_cast<uint16_t>(size % 23);
  std::unique_ptr<char[]> small(new char[limit + 1]);
  if (GetPropertyValue(text.c_str(), name.c_str(), small.get(), limit)) {
    if (std::strlen(small.get()) > limit) std::abort();
  }
  std::unique_ptr<char[]> scratch(new char[kPropertyStringLimit + 1]);
  GetPropertyString(text.c_str(), name.c_str(), scratch.get());
  std::unique_ptr<char[]> word(new char[kPropertyShortLimit + 1]);
  GetPropertyYesNo(text.c_str(), name.c_str(), word.get(), static_cast<int>(size & 1));
  const uint16_t v = GetPropertyWordInRange(text.c_str(), name.c_str(), word.get(), 3, 300, 42);
  if (v != 42 && (v < 3 || v > 300)) std::abort();
  SetFlagFromPropertyYesNo(text.c_str(), name.c_str(), word.get(), 1, 0);
  SetFlagFromPropertyValue(text.c_str(), name.c_str(), scratch.get(), 2, 0, nullptr, "off");
  FindWholeIdentifier(text.c_str(), name.c_str());
  HasCssDeclaration(text.c_str(), name.c_str());
  if (text.size() < 65535 && name.size() < 65535)
    IsInCommaList(text.data(), static_cast<uint16_t>(text.size()), name.data(), static_cast<uint16_t>(name.size()));

  std::unique_ptr<char[]> editable(new char[text.size() + 1]);
  std::memcpy(editable.get(), text.c_str(), text.size() + 1);
  const int removed = RemoveProperty(editable.get(), name.c_str());
  const size_t after = std::strlen(editable.get());
  if (after > text.size() || (!removed && after != text.size())) std::abort();
  return 0;
}
