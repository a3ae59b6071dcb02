/*
 * Folds, compares, searches and measures LMBCS text. The loops over such text step by CharLen, so
 * a byte inside a multibyte character is never taken for a letter or a boundary. CompareNoCase
 * picks one of three ways to compare, by content and length, and FindNoCase calls it at each
 * character position. Offsets and sizes are in bytes unless a function counts characters.
 */
#include "platform/formula/text.h"

#include "platform/text/charset.h"

namespace zelto::formula {

std::string UpperText(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    // Lengths are read from the untouched input. Folding changes only single-byte characters in
    // place, so the size and the boundaries stay the same.
    size_t n = CharLen(s, i);
    if (n == 1) out[i] = FoldUpper(out[i]);
    i += n;
  }
  return out;
}

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    size_t n = CharLen(s, i);
    if (n == 1) out[i] = FoldLower(out[i]);
    i += n;
  }
  return out;
}

namespace {

// Folding to lower case also fixes the order: '_' (0x5F) sorts before any letter, as 'A' counts as
// 0x61. When one text begins the other, the shorter sorts first.
int CompareAsciiNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(FoldLower(a[i]));
    unsigned char cb = static_cast<unsigned char>(FoldLower(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

int CompareNoCase(std::string_view a, std::string_view b) {
  if (IsPlainAscii(a) && IsPlainAscii(b)) return CompareAsciiNoCase(a, b);
  // NotesCompareText takes 16-bit lengths, so longer texts must use the walk below. That walk
  // folds ASCII letters only, so accented capitals differ from their small letters there.
  if (a.size() <= 0xFFFF && b.size() <= 0xFFFF) {
    int c = NotesCompareText(a.data(), static_cast<uint16_t>(a.size()), b.data(), static_cast<uint16_t>(b.size()),
                             kCompareAccentSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t na = CharLen(a, i), nb = CharLen(b, j);
    if (na == 1 && nb == 1) {
      unsigned char ca = static_cast<unsigned char>(FoldLower(a[i]));
      unsigned char cb = static_cast<unsigned char>(FoldLower(b[j]));
      if (ca != cb) return ca < cb ? -1 : 1;
    } else {
      size_t n = na < nb ? na : nb;
      for (size_t k = 0; k < n; ++k) {
        unsigned char ca = static_cast<unsigned char>(a[i + k]), cb = static_cast<unsigned char>(b[j + k]);
        if (ca != cb) return ca < cb ? -1 : 1;
      }
      // The shared bytes are equal here, so the shorter character sorts first.
      if (na != nb) return na < nb ? -1 : 1;
    }
    i += na;
    j += nb;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
  // An empty needle matches at once, even at the very end of the text.
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  for (size_t i = from; i < hay.size(); i += CharLen(hay, i)) {
    // A match covers exactly as many bytes as the needle, so a shorter remainder cannot hold one.
    if (hay.size() - i < needle.size()) break;
    if (CompareNoCase(hay.substr(i, needle.size()), needle) == 0) {
      // The match must end on a character boundary of the haystack.
      size_t k = i;
      while (k < i + needle.size()) k += CharLen(hay, k);
      if (k == i + needle.size()) return i;
    }
  }
  return std::string_view::npos;
}

size_t CountChars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += CharLen(s, i)) ++n;
  return n;
}

// For "abc", n = 2 gives 2 and n = 10 gives 3.
size_t CharOffset(std::string_view s, size_t n) {
  size_t i = 0;
  while (n > 0 && i < s.size()) {
    i += CharLen(s, i);
    --n;
  }
  return i;
}

}  // namespace zelto::formula
