// Text-run search and replace.
#include "richtext/textsearch.h"

#include <array>
#include <cstring>

#include "session/lsxsessi.h"

namespace {

// The lead-byte test's answers of the LMBCS character set (the set of text runs), asked once per process:
// 1 no, 2 yes. A run is searched many times (once per match), each search would otherwise ask again.
struct LeadBytes {
  std::array<uint8_t, 256> answers{};
  bool ascii_plain = true;  // no byte from 0x20 to 0x7F leads a longer character
};
const LeadBytes& LmbcsLeadBytes() {
  static const LeadBytes table = [] {
    LeadBytes t;
    const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
    for (int b = 0; b < 256; ++b) {
      t.answers[b] = NotesIsLeadByte(lmbcs, static_cast<uint8_t>(b)) ? 2 : 1;
      if (b >= 0x20 && b < 0x80 && t.answers[b] == 2) t.ascii_plain = false;
    }
    return t;
  }();
  return table;
}

struct Matcher {
  Matcher(const uint8_t* text, uint16_t textLength, const uint8_t* pattern, uint16_t patternLength,
          NotesCharsetInfo info, uint16_t flags)
      : text(text), text_length(textLength), pattern(pattern), pattern_length(patternLength), info(info),
        flags(flags) {
    if (info == NotesGetLmbcsCharset()) {
      lead = LmbcsLeadBytes().answers.data();
      ascii_plain = LmbcsLeadBytes().ascii_plain;
    } else {
      std::memset(own, 0, sizeof own);
      lead = own;
    }
  }
  const uint8_t* text;
  uint16_t text_length;
  const uint8_t* pattern;
  uint16_t pattern_length;
  NotesCharsetInfo info;
  uint16_t flags;  // collation flags of NotesCompareText
  // The lead-byte test's answer for each byte value: 0 not asked yet, 1 no, 2 yes. Other sets than LMBCS are
  // asked once per search (own).
  const uint8_t* lead;
  mutable uint8_t own[256];
  bool ascii_plain = false;  // known: every byte from 0x20 to 0x7F is plain (IsPlain)

  bool IsLead(uint8_t byte) const {
    if (lead[byte] == 0) own[byte] = NotesIsLeadByte(info, byte) ? 2 : 1;
    return lead[byte] == 2;
  }
  // A printable ASCII byte that is a whole character: it compares as itself (see SameCharacter).
  bool IsPlain(uint8_t byte) const { return byte >= 0x20 && byte < 0x80 && !IsLead(byte); }
  // Byte length of the character at p within [p, end): 1 unless the lead-byte test says otherwise.
  uint16_t CharLength(const uint8_t* p, uint16_t left) const {
    if (left == 0) return 0;
    if (!IsLead(*p)) return 1;
    uint16_t bytes = 1;
    if (NotesCharBytes(info, p, left, 1, &bytes) != NOERROR || bytes == 0) bytes = 1;
    return bytes > left ? left : bytes;
  }
  // True when the text character at pos is inside a word (the word test answers 0).
  bool InsideWord(uint16_t pos) const {
    return pos < text_length && NotesIsWordChar(text + pos, static_cast<uint16_t>(text_length - pos)) == 0;
  }
  // Whether two characters compare equal under the flags. Printable ASCII (0x20..0x7F) stands for itself in the
  // comparison, so two such bytes are compared here directly: equal bytes, or without case sensitivity the same
  // letter in either case (NotesCompareText answers the same). Everything else goes to NotesCompareText.
  bool SameCharacter(const uint8_t* a, uint16_t al, const uint8_t* b, uint16_t bl) const {
    if (al == 1 && bl == 1 && *a >= 0x20 && *a < 0x80 && *b >= 0x20 && *b < 0x80) {
      if (*a == *b) return true;
      if (flags & kCompareCaseSensitive) return false;
      const uint8_t la = (*a >= 'A' && *a <= 'Z') ? static_cast<uint8_t>(*a + 32) : *a;
      const uint8_t lb = (*b >= 'A' && *b <= 'Z') ? static_cast<uint8_t>(*b + 32) : *b;
      return la == lb;
    }
    return NotesCompareText(a, al, b, bl, flags) == 0;
  }
  // Walks pattern bytes [from, to) against the text at start; "?" (when allowed) matches one character. True on a
  // complete walk; *stop receives the text position where the walk ended.
  bool Walk(uint16_t from, uint16_t to, uint16_t start, bool question, uint16_t* stop) const {
    uint16_t ti = start, pi = from;
    while (pi < to) {
      if (ti >= text_length) {
        *stop = ti;
        return false;
      }
      const uint16_t pl = CharLength(pattern + pi, static_cast<uint16_t>(to - pi));
      const uint16_t tl = CharLength(text + ti, static_cast<uint16_t>(text_length - ti));
      const bool any = question && pl == 1 && pattern[pi] == '?';
      if (!any && !SameCharacter(pattern + pi, pl, text + ti, tl)) {
        *stop = ti;
        return false;
      }
      pi = static_cast<uint16_t>(pi + pl);
      ti = static_cast<uint16_t>(ti + tl);
    }
    *stop = ti;
    return true;
  }
};

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }
uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

}  // namespace

int32_t FindWildcardText(const char* text, uint16_t textLength, const char* pattern, uint16_t patternLength,
                         int wildcards, int caseSensitive, int accentSensitive, int wholeWords,
                         int regularExpression, uint16_t* matchedLength, NotesCharsetInfo info) {
  (void)regularExpression;
  if (text == nullptr || pattern == nullptr || textLength == 0 || patternLength == 0) return -1;
  Matcher m(reinterpret_cast<const uint8_t*>(text), textLength, reinterpret_cast<const uint8_t*>(pattern),
            patternLength, info,
            static_cast<uint16_t>((caseSensitive ? kCompareCaseSensitive : 0) |
                                  (accentSensitive ? kCompareAccentSensitive : 0)));
  uint16_t patternChars = 0;
  bool plainPattern = m.ascii_plain;  // a pattern of plain bytes has as many characters as bytes
  for (uint16_t i = 0; i < patternLength && plainPattern; ++i)
    plainPattern = m.pattern[i] >= 0x20 && m.pattern[i] < 0x80;
  if (plainPattern) patternChars = patternLength;
  else if (NotesCountChars(info, pattern, patternLength, &patternChars) != NOERROR) patternChars = patternLength;
  if (patternChars == 0) return -1;
  // The text's characters are counted only as far as the comparison needs (a run may be long and is searched
  // once per match).
  const uint32_t needed = wildcards ? patternChars - 1u : patternChars;
  uint32_t textChars = 0;
  for (uint16_t at = 0; at < textLength && textChars < needed; ++textChars)
    at = static_cast<uint16_t>(at + m.CharLength(m.text + at, static_cast<uint16_t>(textLength - at)));
  if (textChars < needed) return -1;
  if (matchedLength) *matchedLength = patternLength;

  // The first "*" splits the pattern; a "?" before it is noted.
  bool question = false;
  int32_t star = -1;
  if (wildcards) {
    for (uint16_t i = 0; i < patternLength;) {
      const uint16_t cl = m.CharLength(m.pattern + i, static_cast<uint16_t>(patternLength - i));
      if (cl == 1 && m.pattern[i] == '*') {
        star = i;
        break;
      }
      if (cl == 1 && m.pattern[i] == '?') question = true;
      i = static_cast<uint16_t>(i + cl);
    }
  }

  // Attempts start only where a character starts: never on the second byte of a multibyte character.
  auto nextStart = [&](uint16_t p) {
    return static_cast<uint16_t>(p + m.CharLength(m.text + p, static_cast<uint16_t>(textLength - p)));
  };
  bool previousInside = false;  // whole words: the last attempt stopped inside a word
  if (star < 0 && !wholeWords && m.IsPlain(m.pattern[0]) && !(question && m.pattern[0] == '?')) {
    // The pattern starts with a plain character: at a plain text character an attempt can only succeed where the
    // two compare equal (the test the walk makes first), so the other plain positions are passed over without
    // an attempt. Any other text character is tried as below.
    const uint8_t first = m.pattern[0];
    const bool folded = (m.flags & kCompareCaseSensitive) == 0;
    const uint8_t firstLower = Lower(first);
    // When every printable ASCII byte is plain, the positions to pass over are found by this loop alone: it
    // stops at a byte that may start a match (either case of a letter when case is folded) or is not ASCII.
    const uint8_t fold = folded && Lower(first) != Upper(first) ? 0x20 : 0x00;
    const uint8_t target = static_cast<uint8_t>(first | fold);
    for (uint16_t p = 0; p < textLength;) {
      if (m.ascii_plain) {
        const uint8_t* t = m.text;
        while (p < textLength && static_cast<uint8_t>(t[p] - 0x20) < 0x60 && (t[p] | fold) != target) ++p;
        if (p == textLength) break;
      }
      const uint8_t b = m.text[p];
      if (m.IsPlain(b)) {
        if (b != first && (!folded || Lower(b) != firstLower)) {
          ++p;
          continue;
        }
      }
      uint16_t stop = p;
      if (m.Walk(0, patternLength, p, question, &stop)) {
        if (matchedLength) *matchedLength = static_cast<uint16_t>(stop - p);
        return p;
      }
      p = nextStart(p);
    }
    return -1;
  }
  if (star < 0) {
    for (uint16_t p = 0; p < textLength; p = nextStart(p)) {
      uint16_t stop = p;
      bool ok = !(wholeWords && previousInside) && m.Walk(0, patternLength, p, question, &stop);
      // The character after a whole-word match must not continue the word.
      if (ok && wholeWords && m.InsideWord(stop)) ok = false;
      if (ok) {
        if (matchedLength) *matchedLength = static_cast<uint16_t>(stop - p);
        return p;
      }
      if (wholeWords) previousInside = m.InsideWord(stop);
    }
    return -1;
  }

  const uint16_t prefixEnd = static_cast<uint16_t>(star);
  const uint16_t suffixStart = static_cast<uint16_t>(star + 1);
  const uint16_t suffixLength = static_cast<uint16_t>(patternLength - suffixStart);
  for (uint16_t p = 0; p < textLength && suffixLength <= textLength - p; p = nextStart(p)) {
    uint16_t stop = p;
    bool ok = !(wholeWords && previousInside) && m.Walk(0, prefixEnd, p, question, &stop);
    if (ok && suffixLength == 0) {
      if (matchedLength) *matchedLength = static_cast<uint16_t>(textLength - p);
      return p;
    }
    if (ok) {
      ok = false;
      // The gap and the suffix are walked by whole characters, so that the suffix starts and ends where text
      // characters do.
      for (uint32_t gap = 0; static_cast<uint32_t>(stop) + gap + suffixLength <= textLength;
           gap = nextStart(static_cast<uint16_t>(stop + gap)) - stop) {
        uint32_t ti = stop + gap;
        bool fits = true;
        for (uint16_t k = 0; k < suffixLength && fits;) {
          const uint16_t pl = m.CharLength(m.pattern + suffixStart + k, static_cast<uint16_t>(suffixLength - k));
          if (ti >= textLength) {
            fits = false;
            break;
          }
          const uint16_t tl = m.CharLength(m.text + ti, static_cast<uint16_t>(textLength - ti));
          const uint8_t pc = m.pattern[suffixStart + k];
          if (pl == 1 && pc == '?') {
            fits = true;
          } else if (pl != tl) {
            fits = false;
          } else {
            for (uint16_t b = 0; b < pl && fits; ++b)
              fits = Upper(m.pattern[suffixStart + k + b]) == Upper(m.text[ti + b]);
          }
          k = static_cast<uint16_t>(k + pl);
          ti += tl;
        }
        const uint32_t suffixEnd = ti;
        if (fits && wholeWords && m.InsideWord(static_cast<uint16_t>(suffixEnd))) fits = false;
        if (fits) {
          uint32_t matched = suffixEnd - p;
          if (matched > static_cast<uint32_t>(textLength - p)) matched = textLength - p;
          if (matchedLength) *matchedLength = static_cast<uint16_t>(matched);
          return p;
        }
      }
    }
    if (wholeWords) previousInside = m.InsideWord(stop);
  }
  return -1;
}

NotesStatus ReplaceWildcardTextInto(const char* text, uint16_t textLength, const char* find, uint16_t findLength,
                                    const char* replacement, uint16_t replacementLength, int useMatchedLength,
                                    const textreplace_options& options, char* out, uint32_t capacity,
                                    uint32_t* outLength, char* matchCopy, uint32_t matchCapacity) {
  if (outLength) *outLength = 0;
  if (out == nullptr || capacity == 0) return ERR_MEMORY;
  out[0] = '\0';
  if (text == nullptr) textLength = 0;
  if (replacement == nullptr) {
    replacement = "";
    replacementLength = 0;
  }
  uint32_t used = 0;
  auto append = [&](const char* bytes, uint32_t n) {
    if (n >= capacity - used) return false;  // room for the bytes and the terminator
    std::memcpy(out + used, bytes, n);
    used += n;
    return true;
  };
  uint32_t at = 0;
  while (at < textLength && find != nullptr && findLength > 0) {
    uint16_t matched = 0;
    int32_t offset = FindWildcardText(text + at, static_cast<uint16_t>(textLength - at), find, findLength,
                                      options.wildcards, options.case_sensitive, options.accent_sensitive,
                                      options.whole_words, options.regular_expression, &matched, options.charset);
    if (offset < 0) break;
    if (!append(text + at, static_cast<uint32_t>(offset))) return ERR_MEMORY;
    if (matchCopy != nullptr && matchCapacity > 0) {
      uint32_t n = matched < matchCapacity - 1 ? matched : matchCapacity - 1;
      std::memcpy(matchCopy, text + at + offset, n);
      matchCopy[n] = '\0';
    }
    uint32_t length = replacementLength;
    if (useMatchedLength && matched < length) length = matched;
    if (!append(replacement, length)) return ERR_MEMORY;
    // An empty match would not move on: step over one character of the text.
    uint32_t advance = static_cast<uint32_t>(offset) + matched;
    if (matched == 0) {
      uint32_t step = 1;
      if (at + advance < textLength) {
        uint16_t bytes = 1;
        const auto* c = reinterpret_cast<const uint8_t*>(text + at + advance);
        const uint16_t left = static_cast<uint16_t>(textLength - at - advance);
        if (NotesIsLeadByte(options.charset, *c) &&
            (NotesCharBytes(options.charset, c, left, 1, &bytes) != NOERROR || bytes == 0 || bytes > left))
          bytes = 1;
        step = bytes;
        if (!append(text + at + advance, step)) return ERR_MEMORY;
      }
      advance += step;
    }
    at += advance;
  }
  if (at < textLength && !append(text + at, textLength - at)) return ERR_MEMORY;
  out[used] = '\0';
  if (outLength) *outLength = used;
  return NOERROR;
}
