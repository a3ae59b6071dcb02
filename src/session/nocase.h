// The library's one family of case-insensitive text comparisons. Keywords, option names, file extensions, tag and
// scheme names are ASCII, so the family folds ASCII letters only ('A' to 'Z' match 'a' to 'z'); every other byte,
// the LMBCS and UTF-8 bytes above 0x7F included, matches only itself, whatever the process's locale. A null text
// matches nothing (and contains nothing); a null prefix, suffix or part is taken as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The byte with an upper-case ASCII letter turned to lower case.
constexpr unsigned char FoldAsciiCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
// The byte with a lower-case ASCII letter turned to upper case.
constexpr unsigned char ToUpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// Classes of bytes as the "C" locale has them, whatever LC_CTYPE the program set (std::isalpha and its family
// follow it: a Latin-1 locale counts bytes above 0x7F as letters, LMBCS and UTF-8 bytes among them).
constexpr bool AsciiLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr bool AsciiAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || AsciiLower(c); }
constexpr bool AsciiAlnum(unsigned char c) { return AsciiAlpha(c) || (c >= '0' && c <= '9'); }
constexpr bool AsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first `length` bytes of a and b are equal but for the case of ASCII letters.
inline bool SameBytesNoCase(const void* a, const void* b, size_t length) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < length; ++i)
    if (FoldAsciiCase(x[i]) != FoldAsciiCase(y[i])) return false;
  return true;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameBytesNoCase(a.data(), b.data(), a.size());
}
inline bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameBytesNoCase(text.data(), prefix.data(), prefix.size());
}
inline bool EndsNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         SameBytesNoCase(text.data() + (text.size() - suffix.size()), suffix.data(), suffix.size());
}
// The offset of the first place of `part` in `text`, or npos. An empty part is found at 0.
inline size_t FindNoCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (SameBytesNoCase(text.data() + i, part.data(), part.size())) return i;
  return std::string_view::npos;
}
inline bool ContainsNoCase(std::string_view text, std::string_view part) {
  return FindNoCase(text, part) != std::string_view::npos;
}

// strcasecmp and strncasecmp as the "C" locale has them (which follow LC_CTYPE: under a Turkish one "I" does not
// match "i"): less than, equal to or greater than 0 as the first text, with ASCII letters folded to lower case,
// sorts before, with or after the second. Neither text may be null.
inline int NoCaseCmpN(const char* a, const char* b, size_t n) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    const int cx = FoldAsciiCase(x[i]), cy = FoldAsciiCase(y[i]);
    if (cx != cy || cx == 0) return cx - cy;
  }
  return 0;
}
inline int NoCaseCmp(const char* a, const char* b) { return NoCaseCmpN(a, b, static_cast<size_t>(-1)); }

// The same on terminated texts, which may be null.
inline std::string_view NoCaseView(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }
inline bool EqualsNoCase(const char* a, const char* b) {
  return a != nullptr && b != nullptr && EqualsNoCase(std::string_view(a), std::string_view(b));
}
inline bool StartsNoCase(const char* text, const char* prefix) {
  return text != nullptr && StartsNoCase(std::string_view(text), NoCaseView(prefix));
}
inline bool EndsNoCase(const char* text, const char* suffix) {
  return text != nullptr && EndsNoCase(std::string_view(text), NoCaseView(suffix));
}
inline bool ContainsNoCase(const char* text, const char* part) {
  return text != nullptr && ContainsNoCase(std::string_view(text), NoCaseView(part));
}
// strcasestr as the "C" locale has it (strcasestr follows LC_CTYPE: under a Turkish one "LINE-THROUGH" does not hold
// "line-through"): the first place of `part` in `text`, or null; null when the text is null.
inline const char* StrStrNoCase(const char* text, const char* part) {
  if (text == nullptr) return nullptr;
  const size_t at = FindNoCase(std::string_view(text), NoCaseView(part));
  return at != std::string_view::npos ? text + at : nullptr;
}
