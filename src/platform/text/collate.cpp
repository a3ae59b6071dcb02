// Text comparison and the word test on LMBCS text, independent of the process locale.
//
// Collation: every character gets a base letter (lower case, accents removed for the Latin letters of Latin-1
// and Latin Extended-A), an accent mark (the accented lower-case letter, or 0) and a case mark. Texts compare by
// their base letters first; accent marks count only with kCompareAccentSensitive, case marks only with
// kCompareCaseSensitive.
#include <cstring>

#include "platform/text/charset.h"
#include "platform/text/lmbcs.h"

namespace zelto_platform {
namespace {

// Base letters of U+00C0..U+00FF and U+0100..U+017F; '-' for a letter of its own.
constexpr char kBaseC0[] = "aaaaaa-ceeeeiiii-nooooo-ouuuuy--aaaaaa-ceeeeiiii-nooooo-ouuuuy-y";
constexpr char kBase100[] =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii--jjkk-llllllllllnnnnnnn--oooooo--rrrrrrssssssss"
    "ttttttuuuuuuuuuuuuwwyyyzzzzzzs";
static_assert(sizeof(kBaseC0) == 64 + 1);
static_assert(sizeof(kBase100) == 128 + 1);

char32_t ToLower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
  if (c < 0x100) return c;
  if (c <= 0x17F) {
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    bool evenUpper = (c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (evenUpper && (c % 2) == 0) return c + 1;
    if (oddUpper && (c % 2) == 1) return c + 1;
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

char32_t BaseLetter(char32_t lower) {
  char b = '-';
  if (lower >= 0xC0 && lower <= 0xFF) b = kBaseC0[lower - 0xC0];
  else if (lower >= 0x100 && lower <= 0x17F) b = kBase100[lower - 0x100];
  return b == '-' ? lower : static_cast<char32_t>(b);
}

// Reads a text's characters one at a time, as DecodeString would give them (surrogate halves paired, a lone
// half invalid), without building the whole string: comparing never allocates.
struct CharCursor {
  const uint8_t* p;
  size_t avail;
  CharCursor(const void* text, uint16_t length)
      : p(static_cast<const uint8_t*>(text)), avail(text != nullptr ? length : 0) {}
  bool Next(char32_t* cp) {
    if (avail == 0) return false;
    const uint8_t b = *p;
    if (b >= 0x20 && b < 0x80) {  // plain ASCII stands for itself
      *cp = b;
      ++p;
      --avail;
      return true;
    }
    size_t n = lmbcs::DecodeChar(p, avail, cp);
    if (n == 0) n = 1;
    p += n;
    avail -= n;
    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
      char32_t low;
      const size_t m = avail > 0 ? lmbcs::DecodeChar(p, avail, &low) : 0;
      if (m > 0 && low >= 0xDC00 && low <= 0xDFFF) {
        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (low - 0xDC00);
        p += m;
        avail -= m;
      } else {
        *cp = lmbcs::kInvalid;
      }
    } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
      *cp = lmbcs::kInvalid;
    }
    return true;
  }
};

// The collation keys of one character.
struct CharKeys {
  char32_t base, accent;
  uint8_t upper;
};

CharKeys KeysOf(char32_t c) {
  const char32_t lower = ToLower(c);
  const char32_t base = BaseLetter(lower);
  return {base, base == lower ? 0 : lower, static_cast<uint8_t>(lower != c ? 1 : 0)};
}

int Sign(bool less) { return less ? -1 : 1; }

bool IsWordCodePoint(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
  if (c >= 0xC0 && c <= 0x2AF) return c != 0xD7 && c != 0xF7;
  if (c >= 0x370 && c <= 0x3FF) return c != 0x37E && c != 0x387 && c != 0x375;
  if (c >= 0x400 && c <= 0x52F) return !(c >= 0x482 && c <= 0x489);
  if (c >= 0x531 && c <= 0x587) return !(c >= 0x55A && c <= 0x560);
  if (c >= 0x5D0 && c <= 0x5F2) return true;
  if ((c >= 0x620 && c <= 0x64A) || (c >= 0x660 && c <= 0x669) || (c >= 0x66E && c <= 0x6D3)) return true;
  if ((c >= 0xE01 && c <= 0xE3A) || (c >= 0xE40 && c <= 0xE4E) || (c >= 0xE50 && c <= 0xE59)) return true;
  if (c >= 0x1E00 && c <= 0x1FFF) return true;
  if (c >= 0x3041 && c <= 0x30FF) return c != 0x30FB && c != 0x30A0;
  if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF)) return true;
  if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3131 && c <= 0x318E) || (c >= 0xF900 && c <= 0xFAFF)) return true;
  if ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) ||
      (c >= 0xFF66 && c <= 0xFF9F))
    return true;
  return c >= 0x20000 && c <= 0x3FFFF;
}

}  // namespace
}  // namespace zelto_platform

using namespace zelto_platform;

extern "C" {

int NotesCompareText(const void* text1, uint16_t length1, const void* text2, uint16_t length2, uint16_t flags) {
  const uint16_t n1 = text1 != nullptr ? length1 : 0, n2 = text2 != nullptr ? length2 : 0;
  if (n1 == n2 && (n1 == 0 || std::memcmp(text1, text2, n1) == 0)) return 0;
  // Base letters decide; of texts with the same base letters, the first differing accent mark (when asked), then
  // the first differing case mark (when asked).
  CharCursor a(text1, n1), b(text2, n2);
  int accent = 0, upper = 0;
  for (;;) {
    char32_t ca = 0, cb = 0;
    const bool hasA = a.Next(&ca), hasB = b.Next(&cb);
    if (!hasA || !hasB) {
      if (hasA != hasB) return hasA ? 1 : -1;
      break;
    }
    if (ca == cb) continue;
    const CharKeys ka = KeysOf(ca), kb = KeysOf(cb);
    if (ka.base != kb.base) return Sign(ka.base < kb.base);
    if (accent == 0 && ka.accent != kb.accent) accent = Sign(ka.accent < kb.accent);
    if (upper == 0 && ka.upper != kb.upper) upper = Sign(ka.upper < kb.upper);
  }
  if (accent != 0 && (flags & kCompareAccentSensitive)) return accent;
  if (upper != 0 && (flags & kCompareCaseSensitive)) return upper;
  return 0;
}

BOOL NotesIsWordChar(const void* text, uint16_t bytesLeft) {
  if (!text || bytesLeft == 0) return 1;
  const uint8_t* p = static_cast<const uint8_t*>(text);
  char32_t cp;
  size_t n = lmbcs::DecodeChar(p, bytesLeft, &cp);
  if (cp >= 0xD800 && cp <= 0xDBFF && n < bytesLeft) {
    char32_t low;
    if (lmbcs::DecodeChar(p + n, bytesLeft - n, &low) > 0 && low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return cp != lmbcs::kInvalid && IsWordCodePoint(cp) ? 0 : 1;
}

}  // extern "C"
