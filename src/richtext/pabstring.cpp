// Paragraph style texts into paragraph definitions, masks and given rows (see pabstring.h).
#include "richtext/pabstring.h"

#include <cstring>
#include <strings.h>

#include "richtext/rtitemi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Example: "1.25" inches times 1,440 is 1,800 twips.
constexpr int kTwipsPerInch = 1440;

// The flag words a keyword names.
enum class Word { Flags, Flags2, Flags3 };

// One keyword and where it lands: a plain keyword sets the bit in the definition's own flag word,
// while a signed one goes to the matching set or clear mask. Every entry with a non-zero opposite
// bit belongs to the second flag word, and ParseOne relies on that.
struct Keyword {
  const char* name;
  Word word;
  uint16_t bit;
  uint16_t other;  // margin-mode keywords: the bit of the opposite mode (0: none)
};

// In reading order. The list keywords are read between HIDE_COPY and HIDE_NOTES (kListKeywordsAfter).
constexpr Keyword kKeywords[] = {
    {"PAGINATE_BEFORE", Word::Flags, 0x0001, 0},  {"KEEP_WITH_NEXT", Word::Flags, 0x0002, 0},
    {"KEEP_TOGETHER", Word::Flags, 0x0004, 0},    {"PROPAGATE", Word::Flags, 0x0008, 0},
    {"LM_PERCENT", Word::Flags2, 0x0008, 0x0004}, {"LM_OFFSET", Word::Flags2, 0x0004, 0x0008},
    {"LMF_PERCENT", Word::Flags2, 0x0020, 0x0010}, {"LMF_OFFSET", Word::Flags2, 0x0010, 0x0020},
    {"RM_PERCENT", Word::Flags2, 0x0080, 0x0040}, {"RM_OFFSET", Word::Flags2, 0x0040, 0x0080},
    {"HIDE_READ", Word::Flags, 0x0010, 0},        {"HIDE_PREVIEW_READ", Word::Flags, 0x2000, 0},
    {"HIDE_EDIT", Word::Flags, 0x0020, 0},        {"HIDE_PREVIEW_EDIT", Word::Flags, 0x4000, 0},
    {"HIDE_PRINT", Word::Flags, 0x0040, 0},       {"HIDE_MOBILE", Word::Flags3, 0x0002, 0},
    {"HIDE_EMBEDDED", Word::Flags3, 0x0001, 0},   {"HIDE_IF", Word::Flags, 0x0800, 0},
    {"DISPLAY_RIGHT", Word::Flags, 0x0080, 0},    {"LAYER_USES_RM", Word::Flags3, 0x0004, 0},
    {"HIDE_COPY", Word::Flags, 0x0200, 0},        {"HIDE_NOTES", Word::Flags, 0x8000, 0},
    {"TABLE_FLAGS", Word::Flags, 0x0006, 0},      {"HIDE_WEB", Word::Flags2, 0x0001, 0},
    {"RTL", Word::Flags2, 0x4000, 0},
};
// ParseOne reads the list keywords right after handling this index, so an entry added ahead of
// HIDE_COPY must move the number too. With an index past the end of the table no list keyword
// would be read at all.
constexpr size_t kListKeywordsAfter = 20;  // index of HIDE_COPY in kKeywords

struct ListKeyword {
  const char* name;
  uint32_t bit;
};
constexpr ListKeyword kListKeywords[] = {
    {"LIST_TYPE", 0x001},        {"BULLET", 0x002},           {"NUMBERED_LIST", 0x004},
    {"CHECKED_LIST", 0x008},     {"CIRCLE_LIST", 0x010},      {"SQUARE_LIST", 0x020},
    {"UNCHECKED_LIST", 0x040},   {"LOWER_ALPHA_LIST", 0x080}, {"LOWER_ROMAN_LIST", 0x100},
    {"UPPER_ALPHA_LIST", 0x200}, {"UPPER_ROMAN_LIST", 0x400},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A decimal number at the start of text (optional sign, digits, optional fraction), read the same in every locale.
// *end gets the first character after it; no digit at all reads as 0 with *end == text.
double ReadNumber(const char* text, const char** end) {
  // A sign with no digit after it, or a lone ".", falls under the no-digit case, so the end
  // pointer goes back to the start of the text and not behind the sign. "-.5" reads as -0.5 and
  // "2." as 2 with the point consumed.
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  double value = 0;
  bool digits = false;
  for (; IsDigit(*p); ++p) {
    digits = true;
    // Digits beyond this bound are consumed but no longer counted, which keeps the value below
    // 1e10 however long the text is: 12345678901 reads as 1234567890. The lost magnitude does not
    // matter, because the callers hold the result to a 16-bit range.
    if (value < 1e9) value = value * 10 + (*p - '0');
  }
  if (*p == '.') {
    double scale = 0.1;
    for (++p; IsDigit(*p); ++p, scale /= 10) {
      digits = true;
      value += (*p - '0') * scale;
    }
  }
  if (!digits) {
    if (end) *end = text;
    return 0;
  }
  if (end) *end = p;
  return negative ? -value : value;
}

// Cut toward zero and held to [low, high].
int32_t Whole(double value, int32_t low, int32_t high) {
  // The test is written negated because a comparison with NaN is false, so NaN ends here and does
  // not reach the cast. Both limits are handled before the cast, as converting a double outside
  // the range of int32_t is undefined.
  if (!(value > low)) return low;  // NaN too
  if (value >= high) return high;
  return static_cast<int32_t>(value);
}

int32_t InchesToTwips(const char* text, int32_t low, int32_t high) {
  return Whole(ReadNumber(text, nullptr) * kTwipsPerInch, low, high);
}
// Negative lengths become 0 and anything from about 45.51 inches up becomes 65,535, so the
// narrowing cast cannot wrap.
uint16_t InchesToWord(const char* text) { return static_cast<uint16_t>(InchesToTwips(text, 0, 0xFFFF)); }
// The signed form for offsets and shifts: "-0.5" gives -720, and 30 inches is held to 32,767.
int16_t InchesToShort(const char* text) { return static_cast<int16_t>(InchesToTwips(text, -32768, 32767)); }
// Text after the number is ignored and the fraction is cut, so "33.9%" gives 33.
int16_t Percent(const char* text) { return static_cast<int16_t>(Whole(ReadNumber(text, nullptr), -32768, 32767)); }

// Any other text, the empty one included, gives 1. There is no error result, so a misspelt SINGLE
// changes the spacing.
uint16_t Spacing(const char* value) {
  if (NoCaseCmp(value, "DOUBLE") == 0) return 2;
  if (NoCaseCmp(value, "SINGLE") == 0) return 0;
  return 1;
}

uint16_t Justify(const char* value) {
  static const struct {
    const char* word;
    uint16_t mode;
  } kModes[] = {{"LEFT", 0}, {"RIGHT", 1}, {"FULL", 2}, {"JUSTIFY", 2}, {"CENTER", 3}, {"NONE", 4}};
  for (const auto& m : kModes)
    if (NoCaseCmp(value, m.word) == 0) return m.mode;
  // An unknown word gives the same mode as LEFT, and the caller still marks the justification as
  // given.
  return 0;
}

// The terminator is not a separator, so the loop that skips separators stops at the end of the
// text.
bool IsTabSeparator(char c) { return c == ',' || c == ';' || c == '"' || c == ' '; }

// "Tabs=": up to 20 entries of an optional type letter and a position in inches.
void ReadTabs(const char* value, CDPABDEFINITION* pab) {
  // An empty value also clears the first position, since with a count of 0 that slot is where
  // TabInterval= keeps its interval.
  if (value[0] == '\0') {
    pab->Tab[0] = 0;
    pab->Tabs = 0;
    return;
  }
  uint16_t count = 0;
  const char* p = value;
  while (count < kPabStringMaxTabs && *p != '\0') {
    uint32_t type = 0;
    // A type letter is optional and a missing one means type 0. Any other character at the start
    // of an entry, such as a minus sign or a leading blank, ends the list, and the tabs read so
    // far are kept.
    switch (*p) {
      case 'L': case 'l': type = 0; ++p; break;
      case 'R': case 'r': type = 1; ++p; break;
      case 'C': case 'c': type = 3; ++p; break;
      case 'D': case 'd': type = 2; ++p; break;
      default:
        if (!IsDigit(*p) && *p != '.') goto done;
    }
    {
      const char* end = p;
      if (IsDigit(*p) || *p == '.') ReadNumber(p, &end);
      // This leaves the while loop, as the switch is already closed. A type letter without a
      // number therefore ends the list and adds no tab.
      if (end == p) break;  // no number before a separator or the end
      // The number is read a second time here to convert it; the first reading only served to find
      // its end. What follows up to the next separator is skipped, so "1in, 2" gives 1,440 and
      // 2,880.
      pab->Tab[count] = static_cast<int16_t>(InchesToTwips(p, 0, 32767));
      // Two bits per tab in a 32-bit word: only the first 16 tabs can carry a type.
      if (type != 0 && count < 16) pab->TabTypes |= type << (2 * count);
      ++count;
      p = end;
      while (*p != '\0' && !IsTabSeparator(*p)) ++p;
      while (IsTabSeparator(*p)) ++p;
    }
  }
done:
  pab->Tabs = count;
}

// The first occurrence of the keyword that is not joined to a letter, digit or "_" on either side.
const char* FindKeyword(const char* text, const char* name) {
  const size_t length = std::strlen(name);
  for (const char* from = text; *from != '\0';) {
    const char* m = FindWholeIdentifier(from, name);
    if (m == nullptr) return nullptr;
    // The look back is measured from the start of the whole text and not from the point where the
    // search resumed, so a character before that point still counts as joined.
    const bool joinedBefore = m > text && IsIdentifierChar(m[-1]);
    if (!joinedBefore && !IsIdentifierChar(m[length])) return m;
    // A rejected hit moves the search on by one character, so BULLET inside "BULLETED" does not
    // hide a separate BULLET later in the text.
    from = m + 1;
  }
  return nullptr;
}

// How a keyword stands in the text: 0 absent, 1 plain, '+' or '-'.
int KeywordForm(const char* text, const char* name) {
  // Only the first separate occurrence decides: "+RTL -RTL" counts as "+". The sign must touch the
  // keyword; in "+ RTL" the keyword is plain.
  const char* m = FindKeyword(text, name);
  if (m == nullptr) return 0;
  if (m > text && (m[-1] == '+' || m[-1] == '-')) return m[-1];
  return 1;
}

struct Masks {
  uint16_t v[6];
};

// An entry may be null, in which case the shift is still marked as given but its value is dropped.
// The slot order differs from the reading order of the shift table in ParseOne, which is why that
// table carries slot numbers.
struct Outputs {
  int32_t* shift[4];  // left offset, right offset, left percent, right percent
};

// Fills one definition and its given row from one text. Settings are read first, then flag and
// list keywords, then NO_FLAGS, and where two of them touch the same field the later step wins
// regardless of their order in the text.
void ParseOne(const char* text, bool first, _CDPABDEFEXT* d, Masks* masks, uint32_t* listSet, uint32_t* listClear,
              const Outputs& out, uint32_t* given) {
  CDPABDEFINITION& pab = d->pab;
  // Only these two words start afresh. Other fields, the extended flags among them, keep what the
  // caller's definition held unless the text names them, so a reader must consult the given row
  // before trusting a field.
  pab.Flags = 0;
  pab.Flags2 = 0;
  // Values go into a buffer of the parser's own (a caller's text may live in any session buffer).
  char value[kPropertyStringLimit + 1];
  // All settings share one buffer, so a value must be used before the next read.
  auto read = [&](const char* name) { return GetPropertyString(text, name, value) != 0; };
  // Switches one margin mode on and its opposite off, in the definition and in the masks. With
  // both LEFTMARGINOFFSET and LEFTMARGINPERCENT given, the second flag word goes from 0x0004 to
  // 0x0008: the percent, read later, wins.
  auto flags2 = [&](uint16_t on, uint16_t off) {
    pab.Flags2 = static_cast<uint16_t>((pab.Flags2 | on) & ~off);
    masks->v[kPabMaskSet2] |= on;
    masks->v[kPabMaskClear2] |= off;
    given[kPabGivenSet] = 1;
    given[kPabGivenClear] = 1;
  };

  // Shifts describe a change, so they are taken from the set text alone; in the match text they
  // are ignored.
  if (first) {
    static const struct {
      const char* name;
      int slot;
      bool inches;
      int givenIndex;
    } kShifts[] = {{"ShiftLeftOffset=", 0, true, kPabGivenLeftShift},
                   {"ShiftLeftPercent=", 2, false, kPabGivenLeftPercentShift},
                   {"ShiftRightOffset=", 1, true, kPabGivenRightShift},
                   {"ShiftRightPercent=", 3, false, kPabGivenRightPercentShift}};
    for (const auto& s : kShifts) {
      if (!read(s.name)) continue;
      const int32_t v = s.inches ? InchesToTwips(value, -32768, 32767) : Percent(value);
      if (out.shift[s.slot] != nullptr) *out.shift[s.slot] = v;
      given[s.givenIndex] = 1;
    }
  }
  // The "=" is part of the name, which keeps this from hitting LEFTMARGINFIRST= or
  // LEFTMARGINOFFSET=.
  if (read("LEFTMARGIN=")) {
    pab.LeftMargin = InchesToWord(value);
    given[kPabGivenLeft] = 1;
  }
  if (read("RIGHTMARGIN=")) {
    pab.RightMargin = InchesToWord(value);
    given[kPabGivenRight] = 1;
  }
  if (read("LEFTMARGINFIRST=")) {
    pab.FirstLineLeftMargin = InchesToWord(value);
    given[kPabGivenFirst] = 1;
  }
  if (read("LEFTMARGINOFFSET=")) {
    d->left_offset = InchesToShort(value);
    flags2(0x0004, 0x0008);
    given[kPabGivenLeftExt] = 1;
  }
  if (read("LEFTMARGINPERCENT=")) {
    d->left_percent = Percent(value);
    flags2(0x0008, 0x0004);
    given[kPabGivenLeftExt] = 1;
  }
  bool firstOffset = false;
  if (read("FirstLeftMarginOffset=") || read("FirstLineLeftMarginOffset=")) {
    d->first_offset = InchesToShort(value);
    flags2(0x0010, 0x0020);
    given[kPabGivenFirstExt] = 1;
    firstOffset = true;
  }
  // Here the offset wins: once one was read, a percent for the first line is not looked at, unlike
  // the left and right margins, where the later percent takes over.
  if (!firstOffset && (read("FirstLeftMarginPercent=") || read("FirstLineLeftMarginPercent="))) {
    d->first_percent = Percent(value);
    flags2(0x0020, 0x0010);
    given[kPabGivenFirstExt] = 1;
  }
  if (read("RightMarginOffset=")) {
    d->right_offset = InchesToShort(value);
    flags2(0x0040, 0x0080 | 0x0400);
    given[kPabGivenRightExt] = 1;
  }
  if (read("RightMarginPercent=")) {
    const int16_t percent = Percent(value);
    // A right percent of 0 is stored as 100. This also catches values cut to 0, such as "0.5", and
    // text that is no number.
    d->right_percent = percent == 0 ? 100 : percent;
    flags2(0x0080, 0x0040 | 0x0400);
    given[kPabGivenRightExt] = 1;
  }
  if (read("Above=")) {
    pab.ParagraphSpacingBefore = Spacing(value);
    given[kPabGivenBefore] = 1;
  }
  if (read("Below=")) {
    pab.ParagraphSpacingAfter = Spacing(value);
    given[kPabGivenAfter] = 1;
  }
  if (read("InterLine=")) {
    pab.LineSpacing = Spacing(value);
    given[kPabGivenLine] = 1;
  }
  if (read("TabInterval=")) {
    // The interval sits in the first tab slot with a tab count of 0. Tabs= is read afterwards and
    // overwrites that slot when it holds at least one tab or is empty.
    pab.Tab[0] = static_cast<int16_t>(InchesToTwips(value, 0, 32767));
    pab.Tabs = 0;
    given[kPabGivenInterval] = 1;
  }
  if (read("Tabs=")) {
    ReadTabs(value, &pab);
    given[kPabGivenTabs] = 1;
  }
  if (read("Justify=")) {
    pab.JustifyMode = Justify(value);
    given[kPabGivenJustify] = 1;
  }

  // Flag keywords, then the list keywords after HIDE_COPY.
  *listSet = 0;
  *listClear = 0;
  for (size_t k = 0; k < sizeof kKeywords / sizeof kKeywords[0]; ++k) {
    const Keyword& kw = kKeywords[k];
    const int form = KeywordForm(text, kw.name);
    if (form != 0) {
      // Picks the set mask; the clear mask of the same word is the next index, so the kPabMask*
      // pairs must stay adjacent. "-HIDE_WEB" has base 2 and adds 0x0001 to mask 3.
      const int base = kw.word == Word::Flags ? kPabMaskSet : (kw.word == Word::Flags2 ? kPabMaskSet2 : kPabMaskSet3);
      if (form == 1) {
        if (kw.word == Word::Flags) pab.Flags |= kw.bit;
        else if (kw.word == Word::Flags2) pab.Flags2 |= kw.bit;
        else d->extended_flags |= kw.bit;
        given[kPabGivenAllFlags] = 1;
      } else if (form == '+') {
        masks->v[base] |= kw.bit;
        given[kPabGivenSet] = 1;
      } else {
        masks->v[base + 1] |= kw.bit;
        given[kPabGivenClear] = 1;
      }
      // Choosing a margin mode, plain or with "+", also clears the opposite one: "+LM_PERCENT"
      // adds 0x0008 to the second set mask and 0x0004 to the second clear mask. Taking a mode away
      // with "-" does not choose the other.
      if (kw.other != 0 && form != '-') {
        masks->v[kPabMaskClear2] |= kw.other;
        given[kPabGivenClear] = 1;
      }
    }
    if (k == kListKeywordsAfter) {
      for (const ListKeyword& lk : kListKeywords) {
        const int f = KeywordForm(text, lk.name);
        // A plain list keyword replaces what was collected and "+" adds to it, in table order and
        // not text order. "BULLET CIRCLE_LIST" gives 0x010 either way round, while "BULLET
        // +CIRCLE_LIST" gives 0x012.
        if (f == 1) {
          *listSet = lk.bit;
          given[kPabGivenStyle] = 1;
        } else if (f == '+') {
          *listSet |= lk.bit;
          given[kPabGivenStyle] = 1;
        } else if (f == '-') {
          *listClear |= lk.bit;
          given[kPabGivenRemoveStyles] = 1;
        }
      }
    }
  }
  // Looked for last, so it wipes the first-word flags that plain keywords set above. Marking the
  // flags as given makes the zero a request for no flags rather than no request. The second word,
  // the extended flags and the masks stay as they are.
  if (FindTextNoCase(text, "NO_FLAGS") != nullptr) {
    pab.Flags = 0;
    given[kPabGivenAllFlags] = 1;
  }
}

}  // namespace

// Both texts add to one working copy of the masks, which starts from the caller's values and is
// written back at the end, so bits are gained and not removed. Definitions, list words and given
// rows are kept per text, and each such array must have two elements.
NotesStatus ParseParagraphStyleTexts(const char* text1, const char* text2, _CDPABDEFEXT definitions[2],
                                     uint16_t* setFlags, uint16_t* clearFlags, uint16_t* setFlags2,
                                     uint16_t* clearFlags2, uint16_t* setFlags3, uint16_t* clearFlags3,
                                     uint32_t listSet[2], uint32_t listClear[2], int32_t* shiftLeft,
                                     int32_t* shiftRight, int32_t* shiftLeftPercent, int32_t* shiftRightPercent,
                                     pabgiven_info given[2]) {
  if (text1 == nullptr) return kPabStringNoText;
  if (given != nullptr) std::memset(given, 0, 2 * sizeof(pabgiven_info));
  uint16_t* const maskOut[6] = {setFlags, clearFlags, setFlags2, clearFlags2, setFlags3, clearFlags3};
  Masks masks{};
  for (int i = 0; i < 6; ++i) masks.v[i] = maskOut[i] != nullptr ? *maskOut[i] : 0;
  const Outputs out{{shiftLeft, shiftRight, shiftLeftPercent, shiftRightPercent}};
  const char* texts[2] = {text1, text2};
  for (int t = 0; t < 2; ++t) {
    // A skipped text leaves its definition and list words untouched, while its given row, if
    // supplied, was already zeroed above.
    if (texts[t] == nullptr || texts[t][0] == '\0') continue;
    // These stand in for outputs the caller did not ask for, so ParseOne can write without null
    // checks.
    _CDPABDEFEXT scratch{};
    uint32_t set = 0, clear = 0;
    pabgiven_info row{};
    ParseOne(texts[t], t == 0, definitions != nullptr ? &definitions[t] : &scratch, &masks,
             listSet != nullptr ? &listSet[t] : &set, listClear != nullptr ? &listClear[t] : &clear, out,
             given != nullptr ? given[t].given : row.given);
  }
  for (int i = 0; i < 6; ++i)
    if (maskOut[i] != nullptr) *maskOut[i] = masks.v[i];
  return 0;
}

NotesStatus ZeltoRTItem::ParseParagraphString(const char* text1, const char* text2, _CDPABDEFEXT* definitions,
                                              uint16_t* setFlags, uint16_t* clearFlags, uint16_t* setFlags2,
                                              uint16_t* clearFlags2, uint16_t* setFlags3, uint16_t* clearFlags3,
                                              uint32_t* listSet, uint32_t* listClear, int32_t* shiftLeft,
                                              int32_t* shiftRight, int32_t* shiftLeftPercent,
                                              int32_t* shiftRightPercent, pabgiven_info* given) {
  return ParseParagraphStyleTexts(text1, text2, definitions, setFlags, clearFlags, setFlags2, clearFlags2, setFlags3,
                                  clearFlags3, listSet, listClear, shiftLeft, shiftRight, shiftLeftPercent,
                                  shiftRightPercent, given);
}

// Clear a request before reusing it: parsing only adds to the masks, tab types and extended flags,
// and it raises the relative switch but does not lower it.
void ClearParagraphRequest(pabrequest_info* request) {
  if (request != nullptr) std::memset(request, 0, sizeof *request);
}

NotesStatus ParseParagraphRequest(ZeltoRTItem* item, const char* text1, const char* text2, pabrequest_info* r) {
  if (r == nullptr) return kPabStringNoText;
  uint16_t* m = r->masks;
  NotesStatus status =
      item != nullptr
          ? item->ParseParagraphString(text1, text2, r->definitions, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5],
                                       r->list_set, r->list_clear, &r->shift_left, &r->shift_right,
                                       &r->shift_left_percent, &r->shift_right_percent, r->given)
          : ParseParagraphStyleTexts(text1, text2, r->definitions, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5],
                                     r->list_set, r->list_clear, &r->shift_left, &r->shift_right,
                                     &r->shift_left_percent, &r->shift_right_percent, r->given);
  // A set text that names a list style or a left margin changes the paragraph relative to where it stands: a list
  // indents (or, taken away, outdents) by the list step, and a left margin moves the first line with it unless the
  // text gives the first line its own margin.
  const uint32_t* g = r->given[0].given;
  // Only the row of the set text counts; a left margin in the match text is a criterion and leaves
  // the switch alone.
  if (status == 0 && (g[kPabGivenStyle] || g[kPabGivenRemoveStyles] || g[kPabGivenLeft])) r->apply = 1;
  return status;
}

int MatchParagraphRequest(const pabrequest_info* r, const uint8_t* definition, uint32_t length) {
  if (r == nullptr || definition == nullptr) return 0;
  _CDPABDEFEXT candidate;
  LoadParagraphDefinition(definition, length, &candidate);
  // The list bits end at 0x400, so cutting the words to 16 bits loses nothing. A null request or
  // definition was already answered with 0, no match.
  return MatchParagraphDefinition(&candidate, &r->definitions[1], static_cast<uint16_t>(r->list_set[1]),
                                  static_cast<uint16_t>(r->list_clear[1]), &r->given[1]);
}

void ApplyParagraphRequest(pabrequest_info* r, uint8_t definition[kPabDefinitionMax]) {
  if (r == nullptr || definition == nullptr) return;
  _CDPABDEFEXT p;
  // A full 90 bytes are read here and written back below, even when the definition's own length
  // word says 70, so the buffer must have that size.
  std::memcpy(&p, definition, sizeof p);
  // The parser already keeps shifts in this range; the limit matters for a request filled in
  // another way, where a bare cast would wrap 40,000 to -25,536.
  auto shift = [](int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); };
  const uint16_t* m = r->masks;
  // The set half is passed as changeable and may be altered by the call, so a second use of the
  // same request starts from the altered definition and given row.
  ApplyParagraphProperties(&p, &r->definitions[0], m[kPabMaskSet], m[kPabMaskClear], m[kPabMaskSet2],
                           m[kPabMaskClear2], m[kPabMaskSet3], m[kPabMaskClear3],
                           static_cast<uint16_t>(r->list_set[0]), static_cast<uint16_t>(r->list_clear[0]),
                           shift(r->shift_left), shift(r->shift_right), shift(r->shift_left_percent),
                           shift(r->shift_right_percent), &r->given[0], r->apply, 0);
  std::memcpy(definition, &p, sizeof p);
}
