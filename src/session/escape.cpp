/*
 * Writes text in the escaped form that a target syntax needs: HTML, URLs, CSS, JSON, CSV,
 * quoted-printable, JavaScript, element ids and archive names. The escapers append to the caller's
 * string and work byte by byte over a given length, so zero bytes are handled like others. They
 * add no surrounding quotes; those are up to the caller. MakeElementId has a counterpart in
 * NameOfElementId, and the two must change together.
 */
#include "session/escape.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdio>
#include <cstring>

namespace {

const char kHex[] = "0123456789ABCDEF";

// Two upper-case digits, 0x2D giving "2D"; NameOfElementId reads only upper case back. The
// unsigned type keeps the index within 0 to 15.
void Hex2(std::string& out, unsigned char c) {
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

void Reference(std::string& out, unsigned char c) {
  char r[8];
  // At least three digits: an ampersand, 38, gives "&#038;". The longest result has six
  // characters, so it fits the buffer with its terminator.
  std::snprintf(r, sizeof r, "&#%.3u;", c);
  out += r;
}

// ASCII only and independent of the locale, so bytes from 0x80 up never count as letters.
bool IsAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void CssEscape(std::string& out, unsigned char c) {
  out += '\\';
  Hex2(out, c);
  // The blank ends the escape. Without it a following hex digit would be read as part of the
  // number: an ampersand before "a" must give "\26 a", not "\26a".
  out += ' ';
}

}  // namespace

// Quotes stay as they are, so the result suits text between tags but not attribute values.
void EscapeHtmlText(std::string& out, const char* t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    switch (t[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += t[i];
    }
  }
}

// Both kinds of quotation marks take a reference, so the result fits a value enclosed in either.
void EscapeHtmlAttribute(std::string& out, const char* t, size_t n, char) {
  // The five characters that take a reference; the others are copied in stretches.
  static constexpr auto kMarks = [] {
    std::array<bool, 256> m{};
    for (const unsigned char c : {'&', '<', '>', '"', '\''}) m[c] = true;
    return m;
  }();
  size_t plain = 0;  // start of the characters not yet copied
  for (size_t i = 0; i < n; ++i) {
#if defined(__SSE2__)
    // Sixteen characters at a time while none of them takes a reference.
    const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                  quote = _mm_set1_epi8('"'), apostrophe = _mm_set1_epi8('\'');
    // Blocks are read only while sixteen bytes remain, so nothing beyond the length is touched;
    // the rest goes through the table below one by one.
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                                       _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, quote)),
                                                    _mm_cmpeq_epi8(v, apostrophe)));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (mask != 0) {
        // Bit k of the mask stands for byte i + k, so the lowest set bit is the first hit: with an
        // ampersand at offset 5, i moves on by 5. A zero mask must not get here, as the builtin is
        // undefined for it.
        i += static_cast<size_t>(__builtin_ctz(mask));
        break;
      }
      i += 16;
    }
    // When the last block ends exactly at the length without a hit, there is no byte left to test.
    if (i >= n) break;
#endif
    if (!kMarks[static_cast<unsigned char>(t[i])]) continue;
    const char* ref;
    switch (t[i]) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      case '\'': ref = "&#39;"; break;
      default: continue;
    }
    // In "ab&c" the hit at 2 copies "ab", then the reference; plain becomes 3 and the append after
    // the loop adds "c".
    out.append(t + plain, i - plain);
    out += ref;
    plain = i + 1;
  }
  out.append(t + plain, n - plain);
}

void EscapeUrl(std::string& out, const char* t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    // The ampersand becomes an HTML reference because the address is written into markup. A
    // percent sign passes unchanged, so an existing "%20" is not encoded twice.
    if (c == '&') {
      out += "&amp;";
    } else if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`') {
      out += '%';
      Hex2(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

void EscapeCssValue(std::string& out, const char* t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    // Bytes from 0x80 up pass, which keeps UTF-8 characters whole. Punctuation that could end the
    // value is escaped: "a;b" becomes "a\3B b".
    if (IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '#' || c == '%' || c == ',' || c == ' ' || c >= 0x80)
      out += static_cast<char>(c);
    else
      CssEscape(out, c);
  }
}

void EscapeCssString(std::string& out, const char* t, size_t n) {
  size_t plain = 0;  // start of the characters not yet copied
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    // Besides quotes, backslash and control characters, the markup characters are escaped too, so
    // the string can stand inside HTML. A line feed becomes "\0A ".
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&') {
      out.append(t + plain, i - plain);
      CssEscape(out, c);
      plain = i + 1;
    }
  }
  out.append(t + plain, n - plain);
}

void EscapeJsonString(std::string& out, const char* t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          Hex2(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

void EscapeCsvField(std::string& out, const char* t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // A quotation mark is doubled, which is how CSV writes one inside a quoted field.
    if (t[i] == '"') out += '"';
    out += t[i];
  }
}

void EscapeQuotedPrintable(std::string& out, const char* t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    // Line ends are encoded as well, CR LF giving "=0D=0A", and no soft line breaks are inserted,
    // so line length is left to the caller.
    if ((c >= 0x20 && c <= 0x7E && c != '=') || c == '\t') {
      out += static_cast<char>(c);
    } else {
      out += '=';
      Hex2(out, c);
    }
  }
}

void EscapeNumericReferences(std::string& out, const char* t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    // One reference per byte, holding the byte's value: 0xE9 gives "&#233;". That suits text whose
    // bytes are their own character numbers, as in Latin-1.
    if (c < 0x20 || c > 0x7E || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'')
      Reference(out, c);
    else
      out += static_cast<char>(c);
  }
}

void EscapeJavaScriptString(std::string& out, const char* t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Written as code escapes, the markup characters do not appear in the output, so a string
      // inside a script block cannot close that block.
      case '<': out += "\\u003C"; break;
      case '>': out += "\\u003E"; break;
      case '&': out += "\\u0026"; break;
      case '/': out += "\\/"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          Hex2(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

void MakeElementId(std::string& out, const char* t, size_t n) {
  const bool letterFirst = n > 0 && IsAlnum(static_cast<unsigned char>(t[0])) &&
                           !(t[0] >= '0' && t[0] <= '9');
  if (!letterFirst) out += "a-";  // never produced otherwise: a hyphen in a name is written _2D
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (IsAlnum(c)) {
      out += static_cast<char>(c);
    } else {
      // The underscore is escaped too, as "_5F", which keeps the form reversible. "Name 1" becomes
      // "Name_201" and "1st" becomes "a-1st".
      out += '_';
      Hex2(out, c);
    }
  }
}

bool NameOfElementId(const char* id, std::string* name) {
  if (id == nullptr || name == nullptr) return false;
  auto hex = [](char c) { return (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1; };
  const bool prefixed = std::strncmp(id, "a-", 2) == 0;
  const char* p = prefixed ? id + 2 : id;
  // Without "a-" the name begins with a letter, written as it is; with it, it does not.
  const bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
  // Refuses an empty rest and a prefix that does not fit the first character: neither "a-Name" nor
  // "1st" is a form MakeElementId writes.
  if (*p == '\0' || prefixed == letter) return false;
  std::string out;
  for (; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (IsAlnum(c)) {
      out += static_cast<char>(c);
    } else if (c == '_' && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
      const auto byte = static_cast<unsigned char>(hex(p[1]) * 16 + hex(p[2]));
      // Accepting "_42" for B would give one name two ids.
      if (byte == 0 || IsAlnum(byte)) return false;  // never escaped
      out += static_cast<char>(byte);
      p += 2;
    } else {
      return false;
    }
  }
  *name = out;
  return true;
}

void EscapeArchiveNamePart(std::string& out, const char* t, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    // A dot is kept only after another character that is no dot, so ".." becomes "_2E_2E" and
    // "a..b" becomes "a._2Eb"; no part can come out as "." or "..".
    if (IsAlnum(c) || c == '-' || c == '_' || (c == '.' && i > 0 && t[i - 1] != '.')) {
      out += static_cast<char>(c);
    } else {
      out += '_';
      Hex2(out, c);
    }
  }
}

void PercentEncode(std::string& out, std::string_view text, std::string_view keep) {
  out.reserve(out.size() + text.size());
  for (const unsigned char c : text) {
    // Unlike EscapeUrl this encodes everything but ASCII letters, digits and the characters in
    // keep, the percent sign included: "a/b" becomes "a%2Fb" unless keep holds the slash. A zero
    // byte is encoded whatever keep holds.
    if (IsAlnum(c) || (c != '\0' && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      Hex2(out, c);
    }
  }
}
