// Paragraph style texts: definitions, masks, list words, shifts and given rows from one or two style texts.
#include "richtext/pabstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace pabstring_test {
namespace {

// A packed field as a plain value.
template <class T>
T V(T value) {
  // Taking the argument by value makes the copy before EXPECT_EQ binds its operands by reference,
  // which a packed member does not allow.
  return value;
}

// Result of one parse. Both members start at zero, so a setting the text never mentions reads as
// 0, and a test that needs other starting contents passes them to Parse.
struct Parsed {
  NotesStatus status = 0;
  pabrequest_info r{};
  // Copies: the packed fields cannot be bound to references.
  CDPABDEFINITION pab(int i = 0) const { return r.definitions[i].pab; }
  _CDPABDEFEXT def(int i = 0) const { return r.definitions[i]; }
  uint32_t given(int index, int row = 0) const { return r.given[row].given[index]; }
  // The given entries of a row that are 1, as "0 5 9".
  std::string GivenList(int row = 0) const {
    std::string s;
    // Walks the 21 entries in rising order, so the expected strings must be sorted by index and
    // not by the order of words in the text. A nonzero entry of another value would be listed too.
    for (int i = 0; i < 21; ++i)
      if (r.given[row].given[i]) s.append(s.empty() ? "" : " ").append(std::to_string(i));
    return s;
  }
};

// Runs the parser over a private copy of start, so one start value can serve several calls.
// Without start the request is all zeros, and a null text2 means only the first half is filled.
Parsed Parse(const char* text1, const char* text2 = nullptr, const pabrequest_info* start = nullptr) {
  Parsed p;
  if (start != nullptr) p.r = *start;
  p.status = ParseParagraphRequest(nullptr, text1, text2, &p.r);
  return p;
}

// One row of the table test: the text to parse, the exact list of given entries it must produce,
// and the checks on the parsed values.
struct Case {
  const char* text;
  const char* given;  // given entries of the first row
  std::function<void(const Parsed&)> check;
};

// Lengths are written in inches and stored at 1440 units to the inch, so 1.5 becomes 2160 and
// '0.25in' becomes 360. Setting names and keywords match in any letter case, and values may be
// bare or in single quotes.
TEST(ParagraphStyleText, SettingsAndKeywords) {
  const std::vector<Case> cases = {
      {"leftMargin=1.5", "0", [](const Parsed& p) { EXPECT_EQ(V(p.pab().LeftMargin), 2160); }},
      {"RightMargin='0.25in' LeftMarginFirst=2", "1 2",
       [](const Parsed& p) {
         EXPECT_EQ(V(p.pab().RightMargin), 360);
         EXPECT_EQ(V(p.pab().FirstLineLeftMargin), 2880);
         EXPECT_EQ(V(p.pab().LeftMargin), 0);
       }},
      {"InterLine=1.5", "5", [](const Parsed& p) { EXPECT_EQ(V(p.pab().LineSpacing), 1); }},
      {"InterLine=double Above=SINGLE Below=Double", "3 4 5",
       [](const Parsed& p) {
         // Spacing is stored as a code and not as a length: single is 0, one and a half is 1,
         // double is 2. Because single equals the zeroed default, only the given list shows that
         // Above was read.
         EXPECT_EQ(V(p.pab().LineSpacing), 2);
         EXPECT_EQ(V(p.pab().ParagraphSpacingBefore), 0);
         EXPECT_EQ(V(p.pab().ParagraphSpacingAfter), 2);
       }},
      {"Justify='Center'", "8", [](const Parsed& p) { EXPECT_EQ(V(p.pab().JustifyMode), 3); }},
      {"justify=full", "8", [](const Parsed& p) { EXPECT_EQ(V(p.pab().JustifyMode), 2); }},
      {"Justify=Justify", "8", [](const Parsed& p) { EXPECT_EQ(V(p.pab().JustifyMode), 2); }},
      {"Justify=none", "8", [](const Parsed& p) { EXPECT_EQ(V(p.pab().JustifyMode), 4); }},
      {"Justify=Right", "8", [](const Parsed& p) { EXPECT_EQ(V(p.pab().JustifyMode), 1); }},
      {"Justify=sideways", "8", [](const Parsed& p) { EXPECT_EQ(V(p.pab().JustifyMode), 0); }},
      {"Tabs=L1,R2.5;C3,D4 Justify=Right", "6 8",
       [](const Parsed& p) {
         ASSERT_EQ(V(p.pab().Tabs), 4);
         EXPECT_EQ(V(p.pab().Tab[0]), 1440);
         EXPECT_EQ(V(p.pab().Tab[1]), 3600);
         EXPECT_EQ(V(p.pab().Tab[2]), 4320);
         EXPECT_EQ(V(p.pab().Tab[3]), 5760);
         // Each tab takes two bits, with tab i at bit 2 * i. Here R at tab 1 adds 0x04, C at tab 2
         // adds 0x30 and D at tab 3 adds 0x80, while L adds nothing, giving 0xB4.
         EXPECT_EQ(V(p.pab().TabTypes), (1u << 2) | (3u << 4) | (2u << 6));  // left, right, centre, decimal
       }},
      {"Tabs='r1 .5'", "6",
       [](const Parsed& p) {
         ASSERT_EQ(V(p.pab().Tabs), 2);
         EXPECT_EQ(V(p.pab().Tab[1]), 720);
         // A space separates stops as a comma does, and a stop without a letter counts as left, so
         // only the r of tab 0 leaves a bit.
         EXPECT_EQ(V(p.pab().TabTypes), 1u);
       }},
      {"Tabs=1,X2", "6",
       [](const Parsed& p) {
         // A stop with an unknown type letter is dropped whole and does not raise the count.
         EXPECT_EQ(V(p.pab().Tabs), 1);
         EXPECT_EQ(V(p.pab().Tab[0]), 1440);
       }},
      {"Tabs=1,,;L", "6", [](const Parsed& p) { EXPECT_EQ(V(p.pab().Tabs), 1); }},  // a type letter and no number
      {"Tabs=''", "6",
       [](const Parsed& p) {
         // An empty list still marks entry 6 as given, which tells "no tabs" apart from "tabs not
         // mentioned".
         EXPECT_EQ(V(p.pab().Tabs), 0);
         EXPECT_EQ(V(p.pab().Tab[0]), 0);
       }},
      {"TabInterval=0.75", "7",
       [](const Parsed& p) {
         // The interval shares Tab[0] with the first stop of a list. A count of 0 is what marks
         // the value as an interval.
         EXPECT_EQ(V(p.pab().Tab[0]), 1080);
         EXPECT_EQ(V(p.pab().Tabs), 0);
       }},
      {"+HIDE_READ -HIDE_EDIT KEEP_TOGETHER", "9 10 11",
       [](const Parsed& p) {
         // The prefix picks the destination: a bare name goes into the definition's own flags, +
         // into the set mask and - into the clear mask. These mark entries 9, 10 and 11 in turn.
         EXPECT_EQ(V(p.pab().Flags), 0x0004);
         EXPECT_EQ(p.r.masks[kPabMaskSet], 0x0010);
         EXPECT_EQ(p.r.masks[kPabMaskClear], 0x0020);
       }},
      {"LM_OFFSET", "9 11",
       [](const Parsed& p) {
         EXPECT_EQ(V(p.pab().Flags2), 0x0004);
         // Offset and percent exclude each other, so choosing one also puts the other's bit,
         // 0x0008, in the clear mask. That is why entry 11 is given although the text has no minus
         // sign.
         EXPECT_EQ(p.r.masks[kPabMaskClear2], 0x0008);
         EXPECT_EQ(p.r.masks[kPabMaskSet2], 0);
       }},
      {"-LM_OFFSET", "11", [](const Parsed& p) { EXPECT_EQ(p.r.masks[kPabMaskClear2], 0x0004); }},
      {"+RM_PERCENT", "10 11",
       [](const Parsed& p) {
         EXPECT_EQ(V(p.pab().Flags2), 0);
         // The same pairing holds for a + name: 0x0080 is set and its partner 0x0040 is cleared.
         EXPECT_EQ(p.r.masks[kPabMaskSet2], 0x0080);
         EXPECT_EQ(p.r.masks[kPabMaskClear2], 0x0040);
       }},
      {"HIDE_READONLY HIDE_READ_X XHIDE_READ", "", [](const Parsed& p) { EXPECT_EQ(V(p.pab().Flags), 0); }},
      {"hide_preview_read TABLE_FLAGS +HIDE_WEB RTL", "9 10",
       [](const Parsed& p) {
         // Three bare names give four bits over the two flag words, so a name can stand for more
         // than one bit.
         EXPECT_EQ(V(p.pab().Flags), 0x2006);
         EXPECT_EQ(V(p.pab().Flags2), 0x4000);
         EXPECT_EQ(p.r.masks[kPabMaskSet2], 0x0001);
       }},
      {"HIDE_MOBILE +HIDE_EMBEDDED -LAYER_USES_RM", "9 10 11",
       [](const Parsed& p) {
         // The third flag word has masks of its own but shares given entries 9, 10 and 11 with the
         // other two words.
         EXPECT_EQ(V(p.def().extended_flags), 0x0002u);
         EXPECT_EQ(p.r.masks[kPabMaskSet3], 0x0001);
         EXPECT_EQ(p.r.masks[kPabMaskClear3], 0x0004);
       }},
      {"KEEP_TOGETHER +HIDE_READ no_flags", "9 10",
       [](const Parsed& p) {
         // no_flags wipes the bare flags gathered before it, here 0x0004, and leaves the + and -
         // masks alone.
         EXPECT_EQ(V(p.pab().Flags), 0);
         EXPECT_EQ(p.r.masks[kPabMaskSet], 0x0010);
       }},
      {"BULLET NUMBERED_LIST", "19", [](const Parsed& p) { EXPECT_EQ(p.r.list_set[0], 0x004u); }},
      {"+BULLET +NUMBERED_LIST -LIST_TYPE", "19 20",
       [](const Parsed& p) {
         // Prefixed list words add up, 0x002 | 0x004. Bare ones replace each other, so in the case
         // above the last word wins and leaves 0x004.
         EXPECT_EQ(p.r.list_set[0], 0x006u);
         EXPECT_EQ(p.r.list_clear[0], 0x001u);
       }},
      {"LeftMarginOffset=0.5", "10 11 12",
       [](const Parsed& p) {
         EXPECT_EQ(V(p.def().left_offset), 720);
         // A margin offset brings its own flag: the bit goes into the definition and the set mask,
         // and the percent bit into the clear mask. Entry 9 stays unset because no flag was named
         // in the text.
         EXPECT_EQ(V(p.pab().Flags2), 0x0004);
         EXPECT_EQ(p.r.masks[kPabMaskSet2], 0x0004);
         EXPECT_EQ(p.r.masks[kPabMaskClear2], 0x0008);
       }},
      {"LeftMarginPercent=25", "10 11 12",
       [](const Parsed& p) {
         EXPECT_EQ(V(p.def().left_percent), 25);
         EXPECT_EQ(V(p.pab().Flags2), 0x0008);
       }},
      {"FirstLineLeftMarginOffset=0.5 FirstLeftMarginPercent=10", "10 11 14",
       [](const Parsed& p) {
         EXPECT_EQ(V(p.def().first_offset), 720);
         EXPECT_EQ(V(p.def().first_percent), 0);  // not read once an offset was given
         EXPECT_EQ(V(p.pab().Flags2), 0x0010);
       }},
      {"FirstLineLeftMarginPercent=10", "10 11 14",
       [](const Parsed& p) {
         EXPECT_EQ(V(p.def().first_percent), 10);
         EXPECT_EQ(V(p.pab().Flags2), 0x0020);
       }},
      {"RightMarginPercent=0", "10 11 13",
       [](const Parsed& p) {
         // A right margin percent of 0 is stored as 100.
         EXPECT_EQ(V(p.def().right_percent), 100);
         EXPECT_EQ(V(p.pab().Flags2), 0x0080);
         // Two bits are cleared here, 0x0040 for the offset and also 0x0400.
         EXPECT_EQ(p.r.masks[kPabMaskClear2], 0x0440);
       }},
      {"RightMarginOffset=-0.5", "10 11 13",
       [](const Parsed& p) {
         EXPECT_EQ(V(p.def().right_offset), -720);
         EXPECT_EQ(V(p.pab().Flags2), 0x0040);
       }},
      {"ShiftLeftOffset='-0.25in' ShiftRightPercent=5.7 ShiftLeftPercent=-3 ShiftRightOffset=1", "15 16 17 18",
       [](const Parsed& p) {
         EXPECT_EQ(p.r.shift_left, -360);
         EXPECT_EQ(p.r.shift_right, 1440);
         EXPECT_EQ(p.r.shift_left_percent, -3);
         // Percentages are whole numbers and the fraction is cut off, so 5.7 gives 5.
         EXPECT_EQ(p.r.shift_right_percent, 5);
       }},
      // Bad values: not numbers read as 0; lengths beyond a 16-bit field are held at its limit.
      {"LeftMargin=abc RightMargin=100 LeftMarginOffset=-30", "0 1 10 11 12",
       [](const Parsed& p) {
         EXPECT_EQ(V(p.pab().LeftMargin), 0);
         // 100 inches would be 144000, above the unsigned limit of 65535. The offset below is
         // signed, so -30 inches, or -43200, stops at -32768.
         EXPECT_EQ(V(p.pab().RightMargin), 0xFFFF);
         EXPECT_EQ(V(p.def().left_offset), -32768);
       }},
      {"ShiftLeftOffset=99999", "15", [](const Parsed& p) { EXPECT_EQ(p.r.shift_left, 32767); }},
      {"Bogus=1 +NOTHING", "", [](const Parsed& p) { EXPECT_EQ(V(p.pab().Flags), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p = Parse(c.text);
    // A failed ASSERT here leaves the whole test, so the remaining cases do not run. One inside a
    // check leaves only that check.
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.GivenList(), c.given);
    // With a single text, the row of the second text must stay empty.
    EXPECT_EQ(p.GivenList(1), "");
    c.check(p);
  }
}

TEST(ParagraphStyleText, TabListsStopAtTwentyAndKeepTypesInTheirWord) {
  std::string list = "Tabs=";
  for (int i = 1; i <= 22; ++i) list.append("R").append(std::to_string(i)).append(i < 22 ? "," : "");
  Parsed p = Parse(list.c_str());
  EXPECT_EQ(V(p.pab().Tabs), 20);
  // The last kept stop is 20 inches, 28800, which is still under the 16-bit limit, so the stops at
  // 21 and 22 are lost to the count and not to clamping.
  EXPECT_EQ(V(p.pab().Tab[19]), 20 * 1440 > 32767 ? 32767 : 20 * 1440);
  EXPECT_EQ(V(p.pab().Tab[4]), 5 * 1440);
  EXPECT_EQ(V(p.pab().TabTypes), 0x55555555u);  // 16 right tabs fill the word; the later ones carry no type
}

TEST(ParagraphStyleText, TwoTextsFillTheirOwnHalvesAndShareTheMasks) {
  pabrequest_info start{};
  start.masks[kPabMaskSet] = 0x8000;  // the caller's bits stay
  start.definitions[0].extended_flags = 0x0004;
  start.definitions[0].pab.Flags = 0x0100;
  start.definitions[0].pab.Flags2 = 0x0494;
  // A stale entry that must vanish: the rows are cleared before parsing, so 3 is missing from the
  // list expected below.
  start.given[0].given[3] = 1;
  Parsed p = Parse("Justify=Center +HIDE_READ ShiftLeftOffset=1", "Justify=Right -HIDE_PRINT ShiftLeftOffset=2 BULLET",
                   &start);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(V(p.pab(0).JustifyMode), 3);
  EXPECT_EQ(V(p.pab(1).JustifyMode), 1);
  EXPECT_EQ(V(p.pab(0).Flags), 0);   // cleared before the text is read
  EXPECT_EQ(V(p.pab(0).Flags2), 0);
  EXPECT_EQ(V(p.def().extended_flags), 0x0004u);  // the third flags are kept
  EXPECT_EQ(p.r.masks[kPabMaskSet], 0x8010);
  // This bit comes from the second text. Both texts write to the same masks, and only the given
  // rows tell which text asked, entry 10 in row 0 and entry 11 in row 1.
  EXPECT_EQ(p.r.masks[kPabMaskClear], 0x0040);
  EXPECT_EQ(p.r.shift_left, 1440);  // the shifts of the second text are ignored
  EXPECT_EQ(p.GivenList(0), "8 10 15");
  EXPECT_EQ(p.GivenList(1), "8 11 19");
  EXPECT_EQ(p.r.list_set[1], 0x002u);
}

// A null first text and an empty one differ: null is refused before anything is written, even when
// a second text is present, while empty succeeds and resets the given rows.
TEST(ParagraphStyleText, MissingOrEmptyTexts) {
  pabrequest_info start{};
  start.given[0].given[0] = 7;
  start.masks[kPabMaskClear] = 0x0020;
  start.definitions[0].pab.Flags = 0x0100;
  Parsed none = Parse(nullptr, "Justify=Right", &start);
  EXPECT_EQ(none.status, kPabStringNoText);
  EXPECT_EQ(none.given(0), 7u);  // nothing filled
  EXPECT_EQ(V(none.pab(1).JustifyMode), 0);

  Parsed empty = Parse("", nullptr, &start);
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.given(0), 0u);  // the rows are cleared
  EXPECT_EQ(V(empty.pab(0).Flags), 0x0100);  // an empty text leaves its definition alone
  EXPECT_EQ(empty.r.masks[kPabMaskClear], 0x0020);

  // Any output may be left out.
  EXPECT_EQ(ParseParagraphStyleTexts("Justify=Right +HIDE_READ BULLET", "LeftMargin=1", nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr),
            0);
}

// Overlong quoted values must not derail the parser: the long word matches no keyword and gives 0,
// the long number is held at 32767, and LeftMargin after them is still read.
TEST(ParagraphStyleText, LongValuesStayInTheReadBuffer) {
  std::string text = "Justify='" + std::string(10000, 'c') + "' Tabs='" + std::string(9000, '1') + "' LeftMargin=1";
  Parsed p = Parse(text.c_str());
  EXPECT_EQ(V(p.pab().JustifyMode), 0);
  EXPECT_EQ(V(p.pab().Tabs), 1);
  EXPECT_EQ(V(p.pab().Tab[0]), 32767);
  EXPECT_EQ(V(p.pab().LeftMargin), 1440);
}

// The parsed request drives the paragraph operations: the match half selects, the set half changes.
TEST(ParagraphStyleText, RequestMatchesAndApplies) {
  uint8_t pab[kPabDefinitionMax] = {};
  _CDPABDEFEXT d{};
  d.pab.Header.Signature = SIG_CD_PABDEFINITION;
  d.pab.Header.Length = kPabDefinitionBase;
  d.pab.JustifyMode = 1;
  d.pab.LeftMargin = 1440;
  // Only the base part is copied in; the rest of the buffer stays zero.
  std::memcpy(pab, &d, kPabDefinitionBase);

  // The second text is the condition and the first the change. The stored paragraph has mode 1,
  // right, so asking for Left does not match.
  Parsed other = Parse("Justify=Center", "Justify=Left");
  EXPECT_EQ(MatchParagraphRequest(&other.r, pab, kPabDefinitionBase), 0);
  Parsed p = Parse("Justify=Center LeftMargin=2 +KEEP_TOGETHER HIDE_MOBILE", "Justify=Right");
  ASSERT_EQ(MatchParagraphRequest(&p.r, pab, kPabDefinitionBase), 1);
  ApplyParagraphRequest(&p.r, pab);
  _CDPABDEFEXT out;
  // Reads the full extended structure, beyond the base length, so the buffer must be at least that
  // large.
  std::memcpy(&out, pab, sizeof out);
  EXPECT_EQ(V(out.pab.JustifyMode), 3);
  EXPECT_EQ(V(out.pab.LeftMargin), 2880);
  EXPECT_EQ(V(out.pab.Flags) & 0x0004, 0x0004);
}

// A definition written as a style text by the describer reads back as the same settings.
TEST(ParagraphStyleText, DescribedDefinitionsReadBack) {
  _CDPABDEFEXT d{};
  d.pab.Header.Signature = SIG_CD_PABDEFINITION;
  d.pab.Header.Length = kPabDefinitionBase;
  d.pab.JustifyMode = kPabJustifyCenter;
  d.pab.LineSpacing = 2;
  d.pab.ParagraphSpacingAfter = 1;
  d.pab.LeftMargin = 2160;
  d.pab.RightMargin = 720;
  d.pab.FirstLineLeftMargin = 1440;
  d.pab.Tabs = 2;
  d.pab.Tab[0] = 1440;
  d.pab.Tab[1] = 3600;
  d.pab.TabTypes = 1u << 2;
  // Three bits go in, but the bulleted one is written as a list word, so it returns in list_set
  // and not in Flags.
  d.pab.Flags = 0x0004 | 0x0010 | 0x0400;  // keep together, hide while reading, bulleted
  char text[512];
  DescribeParagraphDefinition(&d, text, sizeof text);
  // Shows the generated text when a check below fails, since the text itself is never compared.
  SCOPED_TRACE(text);
  Parsed p = Parse(text);
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(V(p.pab().JustifyMode), kPabJustifyCenter);
  EXPECT_EQ(V(p.pab().LineSpacing), 2);
  EXPECT_EQ(V(p.pab().ParagraphSpacingAfter), 1);
  EXPECT_EQ(V(p.pab().LeftMargin), 2160);
  EXPECT_EQ(V(p.pab().RightMargin), 720);
  EXPECT_EQ(V(p.pab().FirstLineLeftMargin), 1440);
  EXPECT_EQ(V(p.pab().Tabs), 2);
  EXPECT_EQ(V(p.pab().Tab[1]), 3600);
  EXPECT_EQ(V(p.pab().TabTypes), 1u << 2);
  // 0x0004 | 0x0010, without the 0x0400 that went in.
  EXPECT_EQ(V(p.pab().Flags), 0x0014);
  EXPECT_EQ(p.r.list_set[0], 0x002u);
}

}  // namespace
}  // namespace pabstring_test
