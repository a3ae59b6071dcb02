// UTF-7 read into code points (see utf7.h).
#include "platform/text/utf7.h"

#include <algorithm>
#include <string_view>

namespace zelto_platform::utf7 {
namespace {

// Damage is reported only through this value, so a U+FFFD properly encoded in the text looks the
// same to the caller.
constexpr char32_t kReplacement = 0xFFFD;

// The -1 both ends a run in Decode and rejects the byte after "+"; "-" and "=" give it too.
int Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool IsUtf7Name(const char* iconvName) {
  if (iconvName == nullptr) return false;
  // ASCII letters folded, whatever LC_CTYPE the program set ("unicode" is "UNICODE" under a Turkish one too)
  const std::string_view given(iconvName);
  // Only the given name is folded, so entries here must be in upper case.
  for (const std::string_view name : {"UTF-7", "UTF7", "UNICODE-1-1-UTF-7", "CSUNICODE11UTF7"})
    if (given.size() == name.size() &&
        std::equal(given.begin(), given.end(), name.begin(),
                   [](char a, char b) { return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 32) : a) == b; }))
      return true;
  return false;
}

void Decode(const uint8_t* in, size_t inLen, std::vector<iconvcache::DecodedChar>* out) {
  out->clear();
  size_t taken = 0;  // bytes read since the last character given
  auto put = [&](char32_t cp) {
    out->push_back({cp, taken});
    taken = 0;
  };
  bool shifted = false;
  uint32_t buffer = 0;   // bits of the run not yet given as a unit
  int bits = 0;
  char32_t high = 0;     // a high surrogate waiting for its low one
  size_t at = 0;
  while (at < inLen) {
    const uint8_t c = in[at];
    if (shifted) {
      const int v = Base64Value(c);
      if (v >= 0) {
        ++at;
        ++taken;
        buffer = (buffer << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits < 16) continue;
        bits -= 16;
        const char32_t unit = (buffer >> bits) & 0xFFFF;
        // Leaves 0, 2 or 4 bits, so the buffer cannot overflow. "AGE" is 18 bits: the unit 0x0061
        // and two padding bits.
        buffer &= (1u << bits) - 1;
        if (high != 0) {
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // 0xD83D then 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, counted with the bytes
            // of both units.
            put(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            high = 0;
            continue;
          }
          // This takes all bytes read so far, so a character given for the current unit below
          // counts 0 bytes.
          put(kReplacement);
          high = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) high = unit;
        else put(unit >= 0xDC00 && unit <= 0xDFFF ? kReplacement : unit);
        continue;
      }
      // The run ends here.
      shifted = false;
      // Six bits or more mean a whole digit that completed no unit; fewer are padding and must be
      // zero.
      if (bits >= 6 || (bits > 0 && buffer != 0)) {
        ++at;
        ++taken;
        high = 0;
        put(kReplacement);
        continue;
      }
      // A byte of 0x80 or more gives its own U+FFFD on the next pass, which then covers the lone
      // surrogate too.
      if (high != 0 && c < 0x80) put(kReplacement);
      high = 0;
      if (c == '-') {
        ++at;
        ++taken;
      }
      continue;
    }
    ++at;
    ++taken;
    if (c == '+') {
      if (at < inLen && in[at] == '-') {
        ++at;
        ++taken;
        put('+');
      } else if (at < inLen && Base64Value(in[at]) < 0) {
        ++at;
        ++taken;
        put(kReplacement);
      } else {
        // A "+" ending the text also comes here and yields no character.
        shifted = true;
        buffer = 0;
        bits = 0;
        high = 0;
      }
      continue;
    }
    put(c < 0x80 ? static_cast<char32_t>(c) : kReplacement);
  }
  if (shifted && (high != 0 || bits >= 6 || (bits > 0 && buffer != 0))) put(kReplacement);
  // For "+AGE-", "a" is given with 4 bytes and the "-" makes it 5.
  if (taken > 0 && !out->empty()) out->back().bytes += taken;
}

}  // namespace zelto_platform::utf7
