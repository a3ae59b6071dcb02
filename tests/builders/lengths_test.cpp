// Lengths, border widths, border records, HTML attribute records and table properties.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "richtext/lengths.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"

namespace {

// Calls the option text parsers directly on plain byte buffers, without an item or a session. The
// usual path is to build a zeroed record with its signature, hand it over with its capacity and an
// option text, and read the fields back at fixed offsets or through a loaded structure. Where a
// parser takes a last argument of 1 or 0, it tells a new record from an existing one, whose old
// values matter. The final two tests use buffers that are too small or of random size to hold the
// parsers to the capacity they are given.
TEST(LengthsTest, ParseLengthValueUnitsAndFlags) {
  struct Case {
    const char* text;
    int keep;
    uint8_t presetUnit;
    uint16_t flags;
    double length;
    uint8_t unit;
  };
  // Inches become twips, 2 × 1440 = 2880, while points are stored as pixels with the number
  // unchanged. A unit in the text beats the preset one, so "12px" replaces unit 4, but a bare "3"
  // with keep set leaves 4 in place. "auto" with keep set clears the preset unit 2 to 0, and
  // "inherit" keeps the number 5 but not its unit.
  const Case cases[] = {
      {"2in", 0, 0, 0, 2880.0, kLengthUnitTwips},  {"50%", 0, 0, 0, 50.0, kLengthUnitPercent},
      {"12pt", 0, 0, 0, 12.0, kLengthUnitPixels},  {"12px", 1, 4, 0, 12.0, kLengthUnitPixels},
      {"3", 1, 4, 0, 3.0, kLengthUnitEm},          {"1.5em", 0, 0, 0, 1.5, kLengthUnitEm},
      {"2ex", 0, 0, 0, 2.0, kLengthUnitEx},        {"4ch", 0, 0, 0, 4.0, kLengthUnitCh},
      {"auto", 1, 2, kLengthAuto, 0.0, 0},         {"5px inherit", 0, 0, kLengthInherit, 5.0, 0},
      {"", 0, 0, 0, 0.0, kLengthUnitPixels},
  };
  for (const Case& c : cases) {
    length_value v{};
    v.unit = c.presetUnit;
    ParseLengthValue(&v, c.text, c.keep);
    EXPECT_EQ(v.flags, c.flags) << c.text;
    EXPECT_DOUBLE_EQ(v.length, c.length) << c.text;
    EXPECT_EQ(v.unit, c.unit) << c.text;
  }
  // "auto" alone without keep-unit stops after the flag: length and unit are left as they were.
  length_value v{};
  // The values 7 and 3 are put there so that a write to either field would show.
  v.length = 7.0;
  v.unit = 3;
  ParseLengthValue(&v, "auto", 0);
  EXPECT_EQ(v.flags, kLengthAuto);
  EXPECT_DOUBLE_EQ(v.length, 7.0);
  EXPECT_EQ(v.unit, 3);
}

TEST(LengthsTest, FormatLengthValueAppendsAndTrims) {
  struct Case {
    uint16_t flags;
    double length;
    uint8_t unit;
    const char* expect;
  };
  // Twips are divided by 1440 and printed with six decimals. Other units lose their fraction
  // toward zero, so 12.7 gives 12 and -2.5 gives -2. When a flag is set the words replace the
  // number, and the odd unit 9 is not looked at.
  const Case cases[] = {
      {0, 2880.0, kLengthUnitTwips, "x:2.000000in"}, {0, 12.7, kLengthUnitPixels, "x:12px"},
      {0, 50.0, kLengthUnitPercent, "x:50%"},         {0, -2.5, kLengthUnitEm, "x:-2em"},
      {0, 3.0, kLengthUnitEx, "x:3ex"},               {0, 4.0, kLengthUnitCh, "x:4ch"},
      {kLengthAuto, 0.0, 0, "x:auto"},                {kLengthAuto | kLengthInherit, 0.0, 9, "x:auto inherit"},
  };
  for (const Case& c : cases) {
    length_value v{};
    v.flags = c.flags;
    v.length = c.length;
    v.unit = c.unit;
    // The buffer already holds text, so a formatter that overwrote it instead of appending would
    // fail the comparison.
    char out[64] = "x:";
    FormatLengthValue(&v, out, sizeof out);
    EXPECT_STREQ(out, c.expect);
  }
  // A small buffer is never overrun and stays terminated.
  length_value v{};
  v.length = 123456.0;
  v.unit = kLengthUnitPixels;
  // Six bytes hold "ab", three digits and the terminator, so "123456px" is cut after 123.
  char small[6] = "ab";
  FormatLengthValue(&v, small, sizeof small);
  EXPECT_STREQ(small, "ab123");
}

TEST(LengthsTest, ParseBorderWidthTable) {
  struct Case {
    const char* value;
    uint16_t width;
  };
  // Widths are pixels at 96 to the inch, and fractions are cut, not rounded: 10mm is about 37.8
  // and gives 37, and 2.54cm gives 95. A change in the arithmetic would show up there first. Both
  // em and ex count as 14. Negative numbers, trailing letters and unknown words give 0.
  const Case cases[] = {{"1in", 96},  {"2.54cm", 95}, {"10mm", 37}, {"72pt", 96}, {"1pt", 1}, {"1em", 14},
                        {"2ex", 28},  {"3px", 3},     {"7", 7},     {"0", 0},     {"wide", 0}, {"THIN", 2},
                        {"medium", 4}, {"Thick", 6},  {"-2in", 0},  {"7a", 0},    {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseBorderWidth(c.value, 0), c.width) << c.value;
  // The second argument is what "none" returns. The table above passes 0, so there a fallback
  // cannot be told from a parsed zero.
  EXPECT_EQ(ParseBorderWidth("none", 5), 5);
}

std::vector<uint8_t> NewBorderRecord() {
  // The fields start at zero, so a value found later was set by the parser or by the test itself.
  std::vector<uint8_t> r(kBorderInfoLength, 0);
  le::PutU16(r.data(), 0, SIG_CD_BORDERINFO);
  le::PutU16(r.data(), 2, kBorderInfoLength);
  return r;
}

TEST(LengthsTest, BorderPropertiesStyleWidthsAndOrder) {
  auto r = NewBorderRecord();
  // BorderThickness sets the four sides to 2, and BorderThicknessTop then replaces the top with
  // 96. OuterLeft and the two paddings reach just the side they name.
  ParseBorderProperties(nullptr, SIG_CD_BORDERINFO, r.data(), r.size(),
                        "BorderStyle=graphic BorderThickness=2px BorderThicknessTop=1in OuterLeft=3 "
                        "BorderEffects=drop_shadow BorderShadow=5 BorderColor=red PaddingTop=4 PaddingRight=9",
                        1);
  CDBORDERINFO b = le::Load<CDBORDERINFO>(r.data());
  EXPECT_EQ(b.BorderStyle, 10);
  EXPECT_EQ(b.BorderWidthTop, 96);
  EXPECT_EQ(b.BorderWidthLeft, 2);
  EXPECT_EQ(b.BorderWidthBottom, 2);
  EXPECT_EQ(b.BorderWidthRight, 2);
  EXPECT_EQ(b.OuterWidthLeft, 3);
  EXPECT_EQ(b.BorderFlags, 1);
  EXPECT_EQ(b.DropShadowWidth, 5);
  EXPECT_EQ(b.Color.Flags, 1);
  EXPECT_EQ(b.Color.Red, 0xFF);
  EXPECT_EQ(b.Color.Green, 0);
  EXPECT_EQ(b.InnerWidthTop, 4);
  EXPECT_EQ(b.InnerWidthRight, 9);

  // NONE zeroes the widths, and a thickness in the same text sets them again (widths are read after the style).
  auto r2 = NewBorderRecord();
  // The word at offset 10 is a border width. It is preset to 8 so that the zero after NONE is a
  // real change.
  le::PutU16(r2.data(), 10, 8);
  ParseBorderProperties(nullptr, SIG_CD_BORDERINFO, r2.data(), r2.size(), "BorderStyle=NONE", 0);
  EXPECT_EQ(le::U16(r2.data(), 10), 0);
  le::PutU16(r2.data(), 10, 8);
  ParseBorderProperties(nullptr, SIG_CD_BORDERINFO, r2.data(), r2.size(), "BorderStyle=none BorderThickness=thick",
                        0);
  EXPECT_EQ(le::U16(r2.data(), 10), 6);
  // An existing record with a shadow: "NONE" effects clear it; an unknown style changes nothing.
  le::PutU16(r2.data(), 22, 1);
  // The record is made to look like an existing one: shadow flag 1 at offset 22, shadow width 12
  // at 24 and style 3 at 8.
  le::PutU16(r2.data(), 24, 12);
  le::PutU16(r2.data(), 8, 3);
  ParseBorderProperties(nullptr, SIG_CD_BORDERINFO, r2.data(), r2.size(), "BorderEffects=None BorderStyle=wavy", 0);
  EXPECT_EQ(le::U16(r2.data(), 22), 0);
  EXPECT_EQ(le::U16(r2.data(), 24), 0);
  EXPECT_EQ(le::U16(r2.data(), 8), 3);
  // Another signature, or a short buffer, is left alone.
  auto r3 = NewBorderRecord();
  ParseBorderProperties(nullptr, SIG_CD_TABLEBEGIN, r3.data(), r3.size(), "BorderStyle=SOLID", 1);
  // The capacity of 20 is less than the full record, so the call must leave the style at offset 8
  // unwritten even though the signature fits.
  ParseBorderProperties(nullptr, SIG_CD_BORDERINFO, r3.data(), 20, "BorderStyle=SOLID", 1);
  EXPECT_EQ(le::U16(r3.data(), 8), 0);
  EXPECT_EQ(le::U16(r3.data(), 24), 0);
}

std::vector<uint8_t> NewIdName(size_t capacity) {
  // The capacity is the room in the buffer, not the length of the record. The length word stays
  // zero because the parser fills it in.
  std::vector<uint8_t> r(capacity, 0);
  le::PutU16(r.data(), 0, SIG_CD_IDNAME);
  return r;
}

TEST(LengthsTest, HtmlAttributesRecord) {
  auto r = NewIdName(4096);
  // The result is 0 when no attribute has a value, and an empty quoted value counts as none. The
  // length word is still set, to the fixed part alone.
  EXPECT_EQ(ParseHTMLAttributes(nullptr, r.data(), r.size(), "Table", "TableHTMLID=''"), 0);
  EXPECT_EQ(le::U16(r.data(), 2), kIdNameFixedLength);

  r = NewIdName(4096);
  // The values are stored in the order of the length fields, not of the options: id "x", class
  // "big", title "a b", name "n1". That makes 1 + 3 + 3 + 2 = 9 bytes after the fixed 26.
  EXPECT_EQ(ParseHTMLAttributes(nullptr, r.data(), r.size(), "Cell",
                                "CellHTMLClass=big CellHTMLTitle='a b' CellName=n1 CellHTMLID=x"),
            1);
  EXPECT_EQ(le::U16(r.data(), 4), 1);   // id
  EXPECT_EQ(le::U16(r.data(), 6), 3);   // class
  EXPECT_EQ(le::U16(r.data(), 8), 0);   // style
  EXPECT_EQ(le::U16(r.data(), 10), 3);  // title
  EXPECT_EQ(le::U16(r.data(), 12), 0);  // other
  EXPECT_EQ(le::U16(r.data(), 14), 2);  // name from CellName=
  EXPECT_EQ(le::U16(r.data(), 2), 26 + 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data()) + 26, 9), "xbiga bn1");

  // HTMLName= wins over Name=; the empty prefix reads the link hotspot options.
  r = NewIdName(4096);
  // The length 2 belongs to "bb"; the plain Name value would have given 1.
  EXPECT_EQ(ParseHTMLAttributes(nullptr, r.data(), r.size(), "", "Name=a HTMLName=bb"), 1);
  EXPECT_EQ(le::U16(r.data(), 14), 2);

  // Values that do not fit in the caller's buffer are left out, never written past it.
  std::string big(3000, 'q');
  // The style takes the record to 26 + 3000 = 3026 bytes. The title would need 6026 of the 4096,
  // so it is dropped whole with length 0, and the short last value still fits, ending at 3028.
  std::string options = "LayerHTMLStyle='" + big + "' LayerHTMLTitle='" + big + "' LayerHTMLOther=ok";
  // Sixteen marked bytes lie behind the capacity given to the parser, so a write past it can be
  // seen.
  std::vector<uint8_t> guard(4096 + 16, 0xEE);
  le::PutU16(guard.data(), 0, SIG_CD_IDNAME);
  std::memset(guard.data() + 2, 0, 4094);
  EXPECT_EQ(ParseHTMLAttributes(nullptr, guard.data(), 4096, "Layer", options.c_str()), 1);
  EXPECT_EQ(le::U16(guard.data(), 8), 3000);
  EXPECT_EQ(le::U16(guard.data(), 10), 0);
  EXPECT_EQ(le::U16(guard.data(), 12), 2);
  EXPECT_EQ(le::U16(guard.data(), 2), 26 + 3002);
  for (size_t i = 4096; i < guard.size(); ++i) EXPECT_EQ(guard[i], 0xEE);
}

TEST(LengthsTest, TableBeginFlags) {
  struct Case {
    const char* options;
    uint16_t before;
    uint16_t after;
  };
  // The flag word is at offset 12. A value that switches something off clears its whole group:
  // "flat" removes both 0x04 and 0x08, and NONE takes 0x6F80 out of 0x6F81 and keeps the unrelated
  // 0x0001. The other colour styles set single bits from that same group. RowDisplay=basic with
  // TabSide=Top clears 0x40, while TabSide=Left sets it without a RowDisplay.
  const Case cases[] = {
      {"TableWidth=fit_to_window", 0, 0x0001},
      {"RowDisplay=Tabbed", 0, 0x0040},
      {"RowDisplay=basic TabSide=Top", 0x0040, 0},
      {"TabSide=Left", 0, 0x0040},
      {"CellBorderStyle=embossed", 0, 0x0004},
      {"CellBorderStyle=Extrude", 0, 0x0008},
      {"CellBorderStyle=flat", 0x000C, 0},
      {"TableColorStyle=solid", 0, 0x6F80},
      {"TableColorStyle=NONE", 0x6F81, 0x0001},
      {"TableColorStyle=Alternating_Rows", 0, 0x0800},
      {"TableColorStyle=RIGHT_TOP", 0, 0x2000},
      {"TableColorStyle=TOP", 0, 0x0100},
  };
  for (const Case& c : cases) {
    uint8_t r[kTableBeginLength] = {};
    r[0] = SIG_CD_TABLEBEGIN;
    // The old flags are in place before the call even though it says the record is new, so bits
    // that the options do not touch must survive there too.
    le::PutU16(r, 12, c.before);
    EXPECT_EQ(ParseTableProperties(nullptr, nullptr, SIG_CD_TABLEBEGIN, r, sizeof r, c.options, 1), 0);
    EXPECT_EQ(le::U16(r, 12), c.after) << c.options;
  }
}

std::vector<uint8_t> NewPreTable(size_t capacity) {
  std::vector<uint8_t> r(capacity, 0);
  le::PutU16(r.data(), 0, SIG_CD_PRETABLEBEGIN);
  // The length word starts at the fixed part, and the parser raises it when it adds a name.
  le::PutU16(r.data(), 2, kPreTableFixedLength);
  return r;
}

TEST(LengthsTest, PreTableViewerTabsColoursAndName) {
  auto r = NewPreTable(4096);
  ParseTableProperties(nullptr, nullptr, SIG_CD_PRETABLEBEGIN, r.data(), r.size(),
                       "RowDisplay=animated Transition=ONCE_ON_CLICK BorderEffects=DROP_SHADOW CellBorderColor=blue "
                       "TableColorStyle=SOLID TableBodyColor=#102030 MinRowHeight=0.5 TableName=Hello "
                       "TableWidth=FIT_TO_WINDOW",
                       1);
  CDPRETABLEBEGIN p = le::Load<CDPRETABLEBEGIN>(r.data());
  EXPECT_EQ(p.ViewerType, 6);
  // Fitting to the window accounts for 0x01 and 0x40, and the cell border colour for 0x20; the
  // calls further down clear those same bits again.
  EXPECT_EQ(p.Flags, 0x04u | 0x20u | 0x01u | 0x40u);
  EXPECT_EQ(p.InnerBorderColor.Flags, 1);
  EXPECT_EQ(p.InnerBorderColor.Blue, 0xFF);
  EXPECT_EQ(p.StyleColor2, 0x00C0C0C0u);
  // Colours are stored with red in the lowest byte, so #102030 reads as 0x302010.
  EXPECT_EQ(p.StyleColor1, 0x00302010u);
  // The height is given in inches and stored in twips: 0.5 × 1440 = 720.
  EXPECT_EQ(p.MinRowHeight, 720);
  EXPECT_EQ(p.NameLength, 6);  // five characters and a pad byte
  EXPECT_EQ(le::U16(r.data(), 2), 44 + 6);
  EXPECT_EQ(std::memcmp(r.data() + 44, "Hello\0", 6), 0);

  // Tabs: TabSide alone makes the table tabbed; on an existing record each side clears the others.
  auto t = NewPreTable(64);
  le::PutU32(t.data(), 4, 0x200);
  // The left side replaces the old bit 0x200 with 0x100. The next call shows that the top has no
  // bit of its own: it just clears the others.
  ParseTableProperties(nullptr, nullptr, SIG_CD_PRETABLEBEGIN, t.data(), t.size(), "TabSide=left", 0);
  EXPECT_EQ(t[18], 4);
  EXPECT_EQ(le::U32(t.data(), 4), 0x100u);
  ParseTableProperties(nullptr, nullptr, SIG_CD_PRETABLEBEGIN, t.data(), t.size(), "TabSide=Top", 0);
  EXPECT_EQ(le::U32(t.data(), 4), 0u);
  // Not new: a width that is not FIT clears 0x01 and 0x40; black clears 0x20; unrecognised colour leaves it.
  le::PutU32(t.data(), 4, 0x61);
  // 0x61 is 0x01, 0x40 and 0x20 together, so the two options between them must bring it to zero.
  ParseTableProperties(nullptr, nullptr, SIG_CD_PRETABLEBEGIN, t.data(), t.size(),
                       "TableWidth=Fixed CellBorderColor=black", 0);
  EXPECT_EQ(le::U32(t.data(), 4), 0u);
  le::PutU32(t.data(), 4, 0x20);
  ParseTableProperties(nullptr, nullptr, SIG_CD_PRETABLEBEGIN, t.data(), t.size(), "CellBorderColor=nonsuch", 0);
  EXPECT_EQ(le::U32(t.data(), 4), 0x20u);

  // A name longer than the buffer is cut to it, with the pad byte inside it.
  std::string longName(100, 'n');
  // The buffer leaves 11 bytes for the name. The stored length has to be even, so it becomes 10
  // and the record 44 + 10 = 54, with one byte unused.
  auto small = NewPreTable(44 + 11);
  std::vector<uint8_t> guard(small.size() + 8, 0xEE);
  std::memcpy(guard.data(), small.data(), small.size());
  std::string opts = "TableName=" + longName;
  ParseTableProperties(nullptr, nullptr, SIG_CD_PRETABLEBEGIN, guard.data(), small.size(), opts.c_str(), 1);
  EXPECT_EQ(le::U16(guard.data(), 38), 10);
  EXPECT_EQ(le::U16(guard.data(), 2), 54);
  for (size_t i = small.size(); i < guard.size(); ++i) EXPECT_EQ(guard[i], 0xEE);
}

TEST(LengthsTest, TabFontRecord) {
  uint8_t r[kTabFontRecordLength] = {};
  le::PutU16(r, 0, SIG_CD_TABLABELFONT);
  le::PutU16(r, 2, kTabFontRecordLength);
  // The version must be in the record before the call, because the parser looks at it to decide
  // whether to read the tab font.
  le::PutU16(r, kTabFontVersionOffset, kTabFontRecordVersion);
  EXPECT_EQ(ParseTableProperties(nullptr, nullptr, SIG_CD_TABLABELFONT, r, sizeof r,
                                 "TabIndent=0.25 TabsEqual=yes TabFont='RED +BOLD'", 1),
            0);
  // The indent is in twips: 0.25 × 1440 = 360.
  EXPECT_EQ(le::U16(r, kTabFontIndentOffset), 360);
  EXPECT_EQ(le::U16(r, kTabFontEqualOffset), 1);
  FONTID f = le::Load<FONTID>(r, kTabFontFontOffset);
  // The font text names neither a face nor a size, so 1 and 10 are what the parser fills in. RED
  // is stored twice, as palette index 2 in the font ID and as a full colour at its own offset.
  EXPECT_EQ(f.Face, 1);
  EXPECT_EQ(f.PointSize, 10);
  EXPECT_EQ(f.Color, 2);
  EXPECT_TRUE(f.Attrib & 0x01);
  EXPECT_EQ(le::U16(r, kTabFontColorOffset), 1);
  EXPECT_EQ(r[kTabFontColorOffset + 2], 0xFF);
  // Below version 14 the tab font is not read.
  uint8_t old[kTabFontRecordLength] = {};
  le::PutU16(old, kTabFontVersionOffset, 13);
  ParseTableProperties(nullptr, nullptr, SIG_CD_TABLABELFONT, old, sizeof old, "TabFont=RED TabsEqual=no", 1);
  EXPECT_EQ(le::Load<FONTID>(old, kTabFontFontOffset).Face, 0);
}

TEST(LengthsTest, OptionColours) {
  struct Case {
    const char* text;
    NotesStatus status;
    uint16_t index;
    uint32_t rgb;
  };
  // The short form doubles its digits, so #F00 equals #ff0000, and the hash may be left out. Red
  // is in the low byte, hence 0x0000FF. The index is the palette entry, or 0 for a colour outside
  // it such as rgb(1, 2, 3). COLOR12 is found even behind other text. A text that is no colour
  // gives 1028 and sets both outputs to 0.
  const Case cases[] = {{"#F00", 0, 2, 0x0000FF},      {"F00", 0, 2, 0x0000FF},   {"#ff0000", 0, 2, 0x0000FF},
                        {"navy", 0, 10, 0x800000},     {"rgb(1, 2, 3)", 0, 0, 0x030201},
                        {"x COLOR12", 0, 12, 0x008080}, {"DarkGray", 0, 0, 0xA9A9A9}, {"nothing", 1028, 0, 0}};
  for (const Case& c : cases) {
    // The outputs start at 99, so one that the parser left unwritten would show.
    uint16_t index = 99;
    uint32_t rgb = 99;
    EXPECT_EQ(ParseOptionColor(c.text, &index, &rgb, nullptr), c.status) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
    EXPECT_EQ(rgb, c.rgb) << c.text;
  }
  uint16_t index = 0, flags = 0;
  uint32_t rgb = 0;
  // "Transparent" is reported through the flags pointer, which is optional: the loop above passes
  // null for it.
  EXPECT_EQ(ParseOptionColor("Transparent", &index, &rgb, &flags), 0);
  EXPECT_EQ(flags, 4);
}

}  // namespace

namespace {

// Random option texts into small record buffers: every parser stays inside the buffer it is given (the sanitizers
// catch a write past it) and keeps the record's length word within it.
TEST(LengthsTest, TablePropertiesRefuseARecordSmallerThanItsFixedPart) {
  // The text has something to store in each kind of record below, so an unchanged buffer means
  // that the parser refused it and not that it had nothing to do.
  const char* options =
      "TableWidth=FIT_TO_WINDOW RowDisplay=TABBED TabSide=Left CellBorderStyle=Ridge TableColorStyle=Solid "
      "TableName=n TabFont='RED +BOLD' TabIndent=1in";
  // The first three capacities are one byte short of the fixed part. The last one ends in the
  // middle of the two-byte equal-width field.
  struct Case {
    uint16_t signature;
    uint32_t capacity;
  } cases[] = {{SIG_CD_TABLEBEGIN, kTableBeginLength - 1},
               {SIG_CD_NESTEDTABLEBEGIN, kTableBeginLength - 1},
               {SIG_CD_PRETABLEBEGIN, kPreTableFixedLength - 1},
               {SIG_CD_TABLABELFONT, kTabFontEqualOffset + 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> record(c.capacity, 0);
    le::PutU16(record.data(), 0, c.signature);
    const std::vector<uint8_t> before = record;
    // The result is 0 for good records as well, so the refusal shows in the unchanged bytes alone.
    EXPECT_EQ(ParseTableProperties(nullptr, nullptr, c.signature, record.data(), c.capacity, options, 1), 0);
    EXPECT_EQ(record, before) << std::hex << c.signature;
  }
}

TEST(LengthsTest, RandomOptionsStayInsideTheBuffers) {
  static const char* const kWords[] = {
      "TableName=", "TableHTMLID=", "TableHTMLClass=", "TableHTMLStyle=", "TableName=", "HTMLName=", "Name=",
      "BorderStyle=", "BorderThickness=", "BorderColor=", "TabFont=", "TabIndent=", "RowDisplay=", "TabSide=",
      "CellBorderColor=", "TableColor=", "MinRowHeight=", "TableWidth=", "OuterTop=", "PaddingLeft="};
  static const char* const kValues[] = {"x", "'a b c'", "FIT_TO_WINDOW", "1in", "rgb(1,2", "#12", "Left", "",
                                        "TABBED", "RED +BOLD", "99999999999", "-3", "'unterminated"};
  // The seed is fixed, so a failing round comes back the same on the next run.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 400; ++round) {
    std::string options;
    const int parts = 1 + static_cast<int>(next() % 6);
    for (int i = 0; i < parts; ++i) {
      options += kWords[next() % (sizeof kWords / sizeof *kWords)];
      // One option in four gets up to 299 extra characters in front of its value, far more than
      // the buffers below can hold.
      if (next() % 4 == 0) options += std::string(next() % 300, 'v');
      options += kValues[next() % (sizeof kValues / sizeof *kValues)];
      options += ' ';
    }
    // The capacity runs from 44, the bare fixed part, to 83, so names meet every amount of room
    // from none to 39 bytes.
    const uint32_t capacity = 44 + next() % 40;
    std::vector<uint8_t> pre(capacity, 0);
    le::PutU16(pre.data(), 0, SIG_CD_PRETABLEBEGIN);
    ParseTableProperties(nullptr, nullptr, SIG_CD_PRETABLEBEGIN, pre.data(), capacity, options.c_str(), next() % 2);
    EXPECT_LE(le::U16(pre.data(), 2), capacity);
    std::vector<uint8_t> idname(26 + next() % 40, 0);
    ParseHTMLAttributes(nullptr, idname.data(), static_cast<uint32_t>(idname.size()), "Table", options.c_str());
    EXPECT_LE(le::U16(idname.data(), 2), idname.size());
    std::vector<uint8_t> tab(kTabFontRecordLength, 0);
    le::PutU16(tab.data(), kTabFontVersionOffset, kTabFontRecordVersion);
    // Nothing is asserted for the tab font and border records. They serve to expose a write
    // outside their exactly sized buffers.
    ParseTableProperties(nullptr, nullptr, SIG_CD_TABLABELFONT, tab.data(), static_cast<uint32_t>(tab.size()),
                         options.c_str(), 1);
    std::vector<uint8_t> border(kBorderInfoLength, 0);
    ParseBorderProperties(nullptr, SIG_CD_BORDERINFO, border.data(), static_cast<uint32_t>(border.size()),
                          options.c_str(), 1);
  }
}

}  // namespace
