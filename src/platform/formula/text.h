// LMBCS text helpers of the formula engine: character boundaries, case folding and comparison.
// @UpperCase, @LowerCase, @ProperCase and substring searches fold ASCII letters only; bytes of multibyte
// characters are never folded or split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/lmbcs.h"

namespace zelto::formula {

// Bytes of the LMBCS character that starts at s[i] (1 to 3), never more than remain.
inline size_t CharLen(std::string_view s, size_t i) {
  return zelto_platform::lmbcs::CharLength(reinterpret_cast<const uint8_t*>(s.data()) + i, s.size() - i);
}

inline char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char FoldLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Upper / lower case of the ASCII letters of an LMBCS text.
std::string UpperText(std::string_view s);
std::string LowerText(std::string_view s);

// True when every byte is a plain ASCII character (no LMBCS group byte, nothing above 0x7F).
inline bool IsPlainAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) return false;
  return true;
}

// Compares two texts without regard to case: negative, 0 or positive. Plain ASCII texts compare byte by byte
// with letters folded to lower case; other texts go through the platform's collation (NotesCompareText,
// accent-sensitive, case-insensitive), so that accented capitals match their small letters.
int CompareNoCase(std::string_view a, std::string_view b);
inline bool IsPlainByte(unsigned char c) { return c < 0x80 && (c >= 0x20 || c == '\t' || c == '\r' || c == '\n'); }
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    for (size_t i = 0; i < a.size(); ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (!IsPlainByte(x) || !IsPlainByte(y)) return CompareNoCase(a, b) == 0;
      if (x != y && FoldLower(static_cast<char>(x)) != FoldLower(static_cast<char>(y))) return false;
    }
    return true;
  }
  if (IsPlainAscii(a) && IsPlainAscii(b)) return false;
  return CompareNoCase(a, b) == 0;
}

// Position of `needle` in `hay` without regard to case, on character boundaries; npos when absent.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from = 0);

// Number of LMBCS characters.
size_t CountChars(std::string_view s);
// Byte offset of character number n (the size when n is past the end).
size_t CharOffset(std::string_view s, size_t n);

}  // namespace zelto::formula
