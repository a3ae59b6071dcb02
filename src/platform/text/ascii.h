// Classes and cases of bytes as the "C" locale has them, whatever LC_CTYPE the program set: std::isalpha and its
// family follow it (a Latin-1 locale counts the bytes above 0x7F as letters, LMBCS and UTF-8 bytes among them), and
// std::toupper too (a Turkish one has no capital of "i"). Only ASCII letters are letters here, and only they change
// case; every other byte stays as it is.
#pragma once

#include <string_view>

namespace zelto_platform::ascii {

constexpr bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAlpha(unsigned char c) { return IsUpper(c) || IsLower(c); }
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlnum(unsigned char c) { return IsAlpha(c) || IsDigit(c); }
constexpr char ToUpper(char c) {
  return IsLower(static_cast<unsigned char>(c)) ? static_cast<char>(c - ('a' - 'A')) : c;
}
constexpr char ToLower(char c) {
  return IsUpper(static_cast<unsigned char>(c)) ? static_cast<char>(c + ('a' - 'A')) : c;
}
// The texts are equal but for the case of ASCII letters.
constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  return true;
}

}  // namespace zelto_platform::ascii
