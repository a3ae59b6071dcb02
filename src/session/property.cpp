// Property-string readers, RemoveProperty and the small text searches. Pure functions: no session; of the platform
// only its reading of LMBCS characters.
#include "session/nocase.h"
#include "session/property.h"

#include "platform/text/charset.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// ASCII classification as in the C locale, whatever locale the host process runs in.
constexpr bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlnum(unsigned char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
constexpr bool IsQuoteChar(unsigned char c) { return c == '\'' || c == '"' || c == '|' || c == '~'; }

// Bytes of the LMBCS character at p (at least 1; the NUL ends every text): values are LMBCS, where a group byte
// (below 0x20) and the bytes it takes are one character, so a byte inside another script's letter (Cyrillic Ч is
// 14 04 27, Р is 14 04 20) is never taken for a quote or a blank.
size_t CharLength(const char* p, size_t avail) {
  const auto b = static_cast<unsigned char>(*p);
  if (avail == 0 || b == 0 || b >= 0x20) return 1;
  avail = std::min<size_t>(avail, 3);
  uint16_t n = 0;
  if (NotesCharBytes(NotesGetLmbcsCharset(), p, static_cast<uint16_t>(avail), 1, &n) != 0 || n == 0) return 1;
  return std::min<size_t>(n, avail);
}
size_t CharLength(const char* p) { return CharLength(p, strnlen(p, 3)); }

// The first c standing as a character of its own from p, or null.
const char* FindCharacter(const char* p, char c) {
  for (; *p != '\0'; p += CharLength(p))
    if (*p == c) return p;
  return nullptr;
}

// First counting match of name: at the start of text, or after a character for which stops(c) is false.
template <typename Stops>
const char* FindCountingMatch(const char* text, const char* name, Stops stops) {
  const char* from = text;
  while (const char* m = FindTextNoCase(from, name)) {
    if (m == text || !stops(static_cast<unsigned char>(m[-1]))) return m;
    from = m + 1;
  }
  return nullptr;
}

// A property name is hidden by a letter, a digit or a quote character in front of it.
const char* FindSetting(const char* text, const char* name) {
  return FindCountingMatch(text, name, [](unsigned char c) { return IsAsciiAlnum(c) || IsQuoteChar(c); });
}

// Reads a C decimal number: leading white space, a sign, digits; stops at the first other character.
long long ParseDecimal(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long value = 0;
  // The value comes from a buffer of at most 10 characters, far from overflowing; the cap keeps it so anyway.
  for (; IsAsciiDigit(*p) && value < 100000000000000LL; ++p) value = value * 10 + (*p - '0');
  return negative ? -value : value;
}

}  // namespace

const char* FindTextNoCase(const char* text, const char* pattern) {
  if (!text || !pattern || !*text) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(pattern);
  if (!*p) return text;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  const size_t m = std::strlen(pattern);
  if (m > n) return nullptr;
  const size_t last = n - m;  // last position where the pattern can start
  auto matchesAt = [&](size_t at) {
    for (size_t k = 0; k < m; ++k)
      if (FoldAsciiCase(s[at + k]) != FoldAsciiCase(p[k])) return false;
    return true;
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen start positions at a time: candidates are where the first and the last character of the pattern
  // match, folded. A letter is folded by setting bit 0x20, which maps exactly its two cases (and nothing else) onto
  // the lower case.
  {
    const unsigned char c0 = FoldAsciiCase(p[0]);
    const unsigned char c1 = m > 1 ? FoldAsciiCase(p[m - 1]) : 0;
    const __m128i fold0 = _mm_set1_epi8(static_cast<char>(IsAsciiLetter(c0) ? 0x20 : 0));
    const __m128i fold1 = _mm_set1_epi8(static_cast<char>(IsAsciiLetter(c1) ? 0x20 : 0));
    const __m128i want0 = _mm_set1_epi8(static_cast<char>(c0));
    const __m128i want1 = _mm_set1_epi8(static_cast<char>(c1));
    // Loads cover text[i .. i + m + 14]; text[n] is the terminator, so i + m + 14 <= n stays inside the text.
    for (; i <= last && i + m + 14 <= n; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      __m128i hit = _mm_cmpeq_epi8(_mm_or_si128(a, fold0), want0);
      if (m > 1) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
        hit = _mm_and_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(b, fold1), want1));
      }
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      while (mask) {
        const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
        if (at > last) return nullptr;
        if (matchesAt(at)) return text + at;
        mask &= mask - 1;
      }
    }
  }
#endif
  for (; i <= last; ++i)
    if (FoldAsciiCase(s[i]) == FoldAsciiCase(p[0]) && matchesAt(i)) return text + i;
  return nullptr;
}

char* FindTextNoCase(char* text, const char* pattern) {
  return const_cast<char*>(FindTextNoCase(static_cast<const char*>(text), pattern));
}

const char* FindWholeIdentifier(const char* text, const char* name) {
  if (!text || !name || !*text || !*name) return nullptr;
  const size_t length = std::strlen(name);
  const char* from = text;
  while (const char* m = FindTextNoCase(from, name)) {
    if (m == text) return m;
    const auto before = static_cast<unsigned char>(m[-1]);
    const auto after = static_cast<unsigned char>(m[length]);
    if (!IsAsciiAlnum(before) && before != '_' && !IsAsciiAlnum(after)) return m;
    from = m + 1;
  }
  return nullptr;
}

int HasCssDeclaration(const char* style, const char* property) {
  if (!style || !property || !*style || !*property) return 0;
  const char* m =
      FindCountingMatch(style, property, [](unsigned char c) { return IsAsciiAlnum(c) || c == '-'; });
  if (!m) return 0;
  const char* p = m + std::strlen(property);
  while (*p == ' ') ++p;
  return *p == ':' ? 1 : 0;
}

int IsInCommaList(const char* list, uint16_t listLength, const char* text, uint16_t textLength) {
  if (!list || !text || textLength > listLength) return 0;
  size_t start = 0;
  for (;;) {
    if (listLength - start >= textLength && std::memcmp(list + start, text, textLength) == 0) {
      const size_t end = start + textLength;
      if (end == listLength || list[end] == ',') return 1;
    }
    const void* comma = std::memchr(list + start, ',', listLength - start);
    if (!comma) return 0;
    start = static_cast<size_t>(static_cast<const char*>(comma) - list) + 1;
  }
}

bool FindPropertyValue(const char* text, const char* name, std::string_view* value, uint16_t limit) {
  if (!text || !name || !*text || !*name) return false;
  const char* match = FindSetting(text, name);
  if (!match) return false;
  const char* start = match + std::strlen(name);
  const char* end;
  if (IsQuoteChar(static_cast<unsigned char>(*start))) {
    ++start;
    end = FindCharacter(start, start[-1]);
    if (!end) end = start + std::strlen(start);
  } else {
    end = FindCharacter(start, ' ');
    if (!end) end = start + std::strlen(start);
  }
  size_t length = static_cast<size_t>(end - start);
  if (length > limit) length = limit;
  if (value) *value = std::string_view(start, length);
  return true;
}

int GetPropertyValue(const char* text, const char* name, char* buffer, uint16_t limit) {
  std::string_view value;
  if (!FindPropertyValue(text, name, &value, limit)) return 0;
  if (buffer) {
    std::memmove(buffer, value.data(), value.size());
    buffer[value.size()] = '\0';
  }
  return 1;
}

int GetPropertyString(const char* text, const char* name, char* buffer) {
  return GetPropertyValue(text, name, buffer, kPropertyStringLimit);
}

int GetPropertyYesNo(const char* text, const char* name, char* buffer, int defaultValue) {
  char local[kPropertyShortLimit + 1];
  char* value = buffer ? buffer : local;
  if (!GetPropertyValue(text, name, value, kPropertyShortLimit) || !*value) return defaultValue;
  if (defaultValue) return EqualsNoCase(value, "No") ? 0 : defaultValue;
  return EqualsNoCase(value, "Yes") ? 1 : 0;
}

uint16_t GetPropertyWordInRange(const char* text, const char* name, char* buffer, uint16_t minimum, uint16_t maximum,
                                uint16_t defaultValue) {
  char local[kPropertyShortLimit + 1];
  char* value = buffer ? buffer : local;
  if (!GetPropertyValue(text, name, value, kPropertyShortLimit) || !*value) return defaultValue;
  // Taken as 16 bits unsigned, as the stored words are: 70000 becomes 4464 and -5 becomes 65531.
  auto word = static_cast<uint16_t>(static_cast<unsigned long long>(ParseDecimal(value)));
  if (word >= maximum) word = maximum;
  else if (word <= minimum) word = minimum;
  return word;
}

uint32_t SetFlagFromPropertyValue(const char* text, const char* name, char* buffer, uint32_t mask, uint32_t flags,
                                  const char* onWord, const char* offWord) {
  char local[kPropertyStringLimit + 1];
  char* value = buffer ? buffer : local;
  if (!GetPropertyValue(text, name, value, kPropertyStringLimit)) return flags;
  if (EqualsNoCase(value, onWord ? onWord : "Yes")) return flags | mask;
  if (!offWord || EqualsNoCase(value, offWord)) return flags & ~mask;
  return flags;
}

uint32_t SetFlagFromPropertyYesNo(const char* text, const char* name, char* buffer, uint32_t mask, uint32_t flags) {
  char local[kPropertyShortLimit + 1];
  char* value = buffer ? buffer : local;
  if (!GetPropertyValue(text, name, value, kPropertyShortLimit) || !*value) return flags;
  if (EqualsNoCase(value, "Yes")) return flags | mask;
  if (EqualsNoCase(value, "No")) return flags & ~mask;
  return flags;
}

int RemoveProperty(char* text, const char* name) {
  if (!text || !name || !*text || !*name) return 0;
  char* match = const_cast<char*>(
      FindCountingMatch(text, name, [](unsigned char c) { return IsAsciiAlnum(c); }));
  if (!match) return 0;
  const size_t nameLength = std::strlen(name);
  char* value = match + nameLength;
  if (IsQuoteChar(static_cast<unsigned char>(*value))) {
    char* close = const_cast<char*>(FindCharacter(value + 1, *value));
    char* blankEnd = close ? close + 1 : value;
    std::memset(match, ' ', static_cast<size_t>(blankEnd - match));
  } else if (*value == ' ' || *value == '\0') {
    std::memset(match, ' ', nameLength);
  } else if (char* blank = const_cast<char*>(FindCharacter(value, ' '))) {
    // The setting and its one following blank disappear; the freed tail is zeroed.
    const size_t total = std::strlen(match);
    const size_t removed = static_cast<size_t>(blank + 1 - match);
    std::memmove(match, blank + 1, total - removed + 1);
    std::memset(match + total - removed, 0, removed);
  } else {
    *match = '\0';
  }
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\n')) text[--length] = '\0';
  return 1;
}

char ChooseQuoteChar(const char* text, int length) {
  bool apostrophe = false, quote = false, bar = false;
  for (int i = 0; text != nullptr && i < length; i += static_cast<int>(CharLength(text + i, static_cast<size_t>(length - i)))) {
    if (text[i] == '\'') apostrophe = true;
    else if (text[i] == '"') quote = true;
    else if (text[i] == '|') bar = true;
  }
  if (!apostrophe) return '\'';
  if (!quote) return '"';
  if (!bar) return '|';
  return '~';
}
