// Element descriptions: the describers on the records the builders wrote to a saved item (and read back), and on
// records whose length words pass their ends.
#include "builders/builder_fixture.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "builders/describe.h"
#include "richtext/cdlist.h"
#include "session/lsxsessi.h"

namespace enginetest {
namespace {

// Builds tables, layers and rules through the builders, or lays record bytes out by hand, then
// passes the raw bytes to the describers and compares the option text they return. Describers
// append to a terminated text in the caller's buffer and mark what they wrote in flags that the
// caller owns. Calls that share a buffer and flags therefore form one description, and a test that
// wants a fresh answer must empty the buffer first. Records read back from a saved item are
// patched in places to reach states that the test's options did not produce.
class DescribeTest : public BuilderRunTest {
 protected:
  // Drops the item before returning, so one test can build several tables in turn; the records are
  // returned by value and used after that. If the chunk can't be defined, Run gives an empty
  // vector.
  std::vector<Rec> Table(const char* options) {
    const char* columns[64] = {};
    auto recs = Run([&](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendTable(2, 2, 0, options, columns), 0); });
    DropItem();
    return recs;
  }
  // The table's records described as the table-property reader hands them on, for the property index.
  static std::string DescribeTableRecords(const std::vector<Rec>& recs, uint16_t index) {
    // The zero fill makes the buffer an empty C string to append to. Returning c_str() then cuts
    // the result at the first zero byte; returning the string itself would compare as 2000
    // characters.
    std::string out(2000, '\0');
    // One set of flags for the whole loop, so that a property written from one record is not
    // written again from a later one.
    uint32_t written[kTablePropertyAll + 1] = {};
    // Looked up before the loop because the begin record is a fallback: it is described only when
    // no pre-table record exists anywhere in the list.
    const bool pre = Find(recs, SIG_CD_PRETABLEBEGIN) != nullptr;
    for (const Rec& r : recs) {
      const auto n = static_cast<uint32_t>(r.bytes.size());
      if (r.signature == SIG_CD_PRETABLEBEGIN) DescribeTable(r.bytes.data(), n, out.data(), out.size(), index, written);
      if (r.signature == SIG_CD_TABLEBEGIN && !pre)
        DescribeTableStyle(r.bytes.data(), n, out.data(), out.size(), index, written);
      if (r.signature == SIG_CD_TIMERINFO) DescribeRowCycle(r.bytes.data(), n, out.data(), out.size(), index, written);
      if (r.signature == SIG_CD_TABLABELFONT)
        DescribeTableTabs(r.bytes.data(), n, nullptr, out.data(), out.size(), index, written);
      if (r.signature == SIG_CD_IDNAME)
        DescribeHTMLAttributes(r.bytes.data(), n, out.data(), out.size(), "Table", index, kTableHTMLFirst,
                               kTablePropertyAll, written);
    }
    return out.c_str();
  }
  // An exact-size heap copy, so that a read past the record's end is caught.
  static std::unique_ptr<uint8_t[]> Exact(const Bytes& b) {
    // A vector may have spare capacity behind its last element, which would hide an overrun; this
    // array is allocated at the record's size.
    std::unique_ptr<uint8_t[]> p(new uint8_t[b.size()]);
    std::memcpy(p.get(), b.data(), b.size());
    return p;
  }
  // Zeroed fixed part followed by the text. The record's own length is true, while the text length
  // is whatever the caller declares: "abc" after 12 bytes with 60000 declared gives a 15-byte
  // record whose word at 4 says 60000. The fixed part must be large enough to hold the word at
  // lengthAt.
  static Bytes Record(uint16_t signature, size_t fixed, const std::string& text, uint16_t declared, size_t lengthAt = 4) {
    Bytes b(fixed, 0);
    b.insert(b.end(), text.begin(), text.end());
    le::PutU16(b.data(), 0, signature);
    le::PutU16(b.data(), 2, static_cast<uint16_t>(b.size()));
    le::PutU16(b.data(), lengthAt, declared);
    return b;
  }
};

TEST_F(DescribeTest, ATableIsDescribedWithTheValuesItWasBuiltWith) {
  const char* options =
      "TableWidth=FIT_TO_WINDOW RowDisplay=ANIMATED Transition=CONTINUALLY TableColor=#ff0000 "
      "TableBodyColor=rgb(1,2,3) CellBorderColor=rgb(10,20,30) RowCycleMilliseconds=750 TabIndent=0.5 TabsEqual=Yes "
      "TableHTMLClass=grid TableName=T1";
  const auto recs = Table(options);
  const std::string all = DescribeTableRecords(recs, kTablePropertyAll);
  // rfind from position 0 tests for a prefix. The order is the describer's, not that of the
  // options: TableBodyColor comes before TableColor here though it was given after it.
  EXPECT_EQ(all.rfind("TableWidth=FIT_TO_WINDOW RowDisplay=ANIMATED Transition=CONTINUALLY TableBodyColor=rgb(1,2,3) "
                      "TableColor=#ff0000 CellBorderColor=RGB10,20,30 ",
                      0),
            0u)
      << all;
  EXPECT_NE(all.find("RowCycleMilliseconds=750 "), std::string::npos) << all;
  EXPECT_NE(all.find("TabIndent=\"0.50\" TabsEqual=Yes "), std::string::npos) << all;
  EXPECT_NE(all.find("TableHTMLClass='grid' TableHTMLName='T1' "), std::string::npos) << all;
  // Searches again from one past the first hit, so a second Transition anywhere in the text fails.
  EXPECT_EQ(all.find("Transition=", all.find("Transition=") + 1), std::string::npos) << all;
  // The full description leaves out an id that was not set, while asking for index 19 alone,
  // below, gives it with empty quotes.
  EXPECT_EQ(all.find("TableHTMLId"), std::string::npos);
  // Single properties.
  const struct {
    uint16_t index;
    const char* text;
  } singles[] = {{0, "TableWidth=FIT_TO_WINDOW "},
                 {2, "RowCycleMilliseconds=750 "},
                 {3, ""},
                 {7, "TableColor=#ff0000 "},
                 {11, "BorderEffects=NONE "},
                 {19, "TableHTMLId='' "},
                 {26, "TabsEqual=Yes "},
                 {27, "TabIndent=\"0.50\" "}};
  for (const auto& s : singles) EXPECT_EQ(DescribeTableRecords(recs, s.index), s.text) << s.index;

  // The description builds the same table again.
  const auto again = Table(all.c_str());
  // Holds only if the builder also accepts the describer's spellings, such as RGB10,20,30,
  // TabIndent="0.50" and TableHTMLName, which differ from the options first given.
  EXPECT_EQ(DescribeTableRecords(again, kTablePropertyAll), all);
}

TEST_F(DescribeTest, RowDisplayWords) {
  const struct {
    const char* options;
    const char* text;
  } cases[] = {
      {"RowDisplay=TABBED_PROGRAMMABLE", "RowDisplay=PROGRAMMABLE_TABBED "},
      {"RowDisplay=PROGRAMMABLE", "RowDisplay=PROGRAMMABLE "},
      {"RowDisplay=TABBED TabSide=Bottom", "RowDisplay=TABBED TabSide=BOTTOM "},
      {"RowDisplay=CAPTIONS", "RowDisplay=CAPTIONS "},
      {"RowDisplay=ANIMATED Transition=ONCE_ON_CLICK", "RowDisplay=ANIMATED Transition=ONCE_ON_CLICK "},
      {"TableName=x", "RowDisplay=BASIC "},
  };
  // Index 1 answers with more than the display word: TabSide and Transition come along where they
  // apply. The last case has options but no RowDisplay, and reads as BASIC.
  for (const auto& c : cases) EXPECT_EQ(DescribeTableRecords(Table(c.options), 1), c.text) << c.options;
}

TEST_F(DescribeTest, ATableWithoutPreTableRecord) {
  // Built without options, then its begin record given style bits as a stored table may carry them.
  auto recs = Table(nullptr);
  // Points into recs so that the style word can be patched in place; recs must not grow or be
  // reassigned while it is in use.
  Rec* begin = nullptr;
  for (Rec& r : recs)
    if (r.signature == SIG_CD_TABLEBEGIN) begin = &r;
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ(DescribeTableRecords(recs, kTablePropertyAll),
            "TableWidth=FIXED RowDisplay=BASIC TableColorStyle=NONE CellBorderColor=RGB0,0,0 ");
  // The solid border is named when asked for singly, but the full description above leaves it out.
  EXPECT_EQ(DescribeTableRecords(recs, 4), "CellBorderStyle=SOLID ");
  // The style word at offset 12 becomes 0x040B. The border is no longer solid, so the full
  // description now names it.
  le::PutU16(begin->bytes.data(), 12, 0x0002 | 0x0001 | 0x0400 | 0x0008);
  EXPECT_EQ(DescribeTableRecords(recs, kTablePropertyAll),
            "TableWidth=FIT_WITH_MARGINS RowDisplay=BASIC TableColorStyle=Alternating_Columns "
            "CellBorderStyle=RIDGE CellBorderColor=RGB0,0,0 ");
  // This value also contains the 0x0400 set above, yet the answer changes to Solid, so that bit
  // alone does not decide the colour style.
  le::PutU16(begin->bytes.data(), 12, 0x6F80);
  EXPECT_EQ(DescribeTableRecords(recs, 6), "TableColorStyle=Solid ");
}

TEST_F(DescribeTest, QuotedTexts) {
  const struct {
    const char* text;
    char quote;
  } cases[] = {{"plain", '\''}, {"it's", '"'}, {"it's \"x\"", '|'}, {"a ' b \" c | d", '~'}};
  // The quote is the first of ' " | ~ that the text does not contain: it's "x" holds the first two
  // and so gets |.
  for (const auto& c : cases) {
    const Bytes alt = Record(SIG_CD_ALTTEXT, 12, c.text, static_cast<uint16_t>(std::strlen(c.text)));
    const auto copy = Exact(alt);
    char out[200] = "";
    uint32_t flag = 0;
    DescribeAltText(copy.get(), static_cast<uint32_t>(alt.size()), out, sizeof out, kGraphicPropertyAll, &flag);
    EXPECT_EQ(out, std::string("AltText=") + c.quote + c.text + c.quote + " ");
    EXPECT_EQ(flag, 1u);
    // Written once: a second record adds nothing.
    DescribeAltText(copy.get(), static_cast<uint32_t>(alt.size()), out, sizeof out, 0, &flag);
    EXPECT_EQ(out, std::string("AltText=") + c.quote + c.text + c.quote + " ");
  }
  const Bytes caption = Record(SIG_CD_CAPTION, 28, "cap", 3);
  const auto copy = Exact(caption);
  char out[100] = "";
  // The flag pointer may be null; the text is written all the same.
  DescribeCaption(copy.get(), static_cast<uint32_t>(caption.size()), out, sizeof out, 1, nullptr);
  EXPECT_STREQ(out, "Caption='cap' ");
}

TEST_F(DescribeTest, LengthWordsPastTheirRecordsAreCut) {
  char out[400] = "";
  // The text starts at 12 in a 15-byte record, so the declared 60000 is cut to the 3 bytes
  // present.
  const Bytes alt = Record(SIG_CD_ALTTEXT, 12, "abc", 60000);
  auto a = Exact(alt);
  DescribeAltText(a.get(), static_cast<uint32_t>(alt.size()), out, sizeof out, 0, nullptr);
  EXPECT_STREQ(out, "AltText='abc' ");
  // Describers append, so the buffer is emptied before the next case.
  out[0] = '\0';
  const Bytes caption = Record(SIG_CD_CAPTION, 28, "xy", 5000);
  auto c = Exact(caption);
  DescribeCaption(c.get(), static_cast<uint32_t>(caption.size()), out, sizeof out, 1, nullptr);
  EXPECT_STREQ(out, "Caption='xy' ");
  // A zero byte inside a text ends it: the description stays one terminated text.
  out[0] = '\0';
  // The explicit count of 5 is needed: built from the literal alone, the string would stop at the
  // zero byte.
  const Bytes zero = Record(SIG_CD_ALTTEXT, 12, std::string("ab\0cd", 5), 5);
  auto z = Exact(zero);
  DescribeAltText(z.get(), static_cast<uint32_t>(zero.size()), out, sizeof out, 0, nullptr);
  EXPECT_STREQ(out, "AltText='ab' ");
  // A caption record shorter than its fixed part describes nothing.
  out[0] = '\0';
  // The caption's own length word still says 30; it is the size passed in, 20 against a fixed part
  // of 28, that makes the describer stop.
  DescribeCaption(c.get(), 20, out, sizeof out, 1, nullptr);
  EXPECT_STREQ(out, "");
  // CDIDNAME: the id fits, the class passes the end and is cut, the name lies wholly outside.
  Bytes idname = Record(SIG_CD_IDNAME, 26, "idcl", 2);
  le::PutU16(idname.data(), 6, 900);
  le::PutU16(idname.data(), 14, 7);
  auto i = Exact(idname);
  uint32_t written[kGraphicPropertyAll + 1] = {};
  DescribeHTMLAttributes(i.get(), static_cast<uint32_t>(idname.size()), out, sizeof out, "Graphic", kGraphicPropertyAll,
                         kGraphicHTMLFirst, kGraphicPropertyAll, written);
  EXPECT_STREQ(out, "GraphicHTMLId='id' GraphicHTMLClass='cl' ");
  // Once the group was written, a second CDIDNAME adds nothing.
  DescribeHTMLAttributes(i.get(), static_cast<uint32_t>(idname.size()), out, sizeof out, "Graphic", kGraphicPropertyAll,
                         kGraphicHTMLFirst, kGraphicPropertyAll, written);
  EXPECT_STREQ(out, "GraphicHTMLId='id' GraphicHTMLClass='cl' ");
  // The map name.
  Bytes map = Record(SIG_CD_MAPELEMENT, 34, "m1", 40, 8);
  auto m = Exact(map);
  cdrecord_info node{};
  node.signature = SIG_CD_MAPELEMENT;
  node.length = static_cast<uint32_t>(map.size());
  node.data = m.get();
  out[0] = '\0';
  DescribeImageMapName(&node, out, sizeof out, 0);
  EXPECT_STREQ(out, "MapName='m1' ");
}

TEST_F(DescribeTest, APieceThatDoesNotFitIsLeftOutWhole) {
  const Bytes alt = Record(SIG_CD_ALTTEXT, 12, "0123456789", 10);
  auto a = Exact(alt);
  // AltText='0123456789' with its trailing space takes 21 characters, but only 11 fit after "abc "
  // and before the terminator. The flag must stay 0, since nothing was written.
  char out[16] = "abc ";
  uint32_t flag = 0;
  DescribeAltText(a.get(), static_cast<uint32_t>(alt.size()), out, sizeof out, 0, &flag);
  EXPECT_STREQ(out, "abc ");
  EXPECT_EQ(flag, 0u);
}

TEST_F(DescribeTest, HorizontalRules) {
  uint8_t rule[16] = {};
  // With 1 as last argument the call fills in a whole default record; the later calls with 0
  // change only an existing one.
  ApplyHorizontalRuleOptions(session_, SIG_CD_HORIZONTALRULE, rule, nullptr, 1);
  EXPECT_EQ(le::U16(rule, 0), SIG_CD_HORIZONTALRULE);
  EXPECT_EQ(le::U16(rule, 2), 16);
  EXPECT_EQ(le::U32(rule, 4), 0x04u);
  EXPECT_EQ(le::U16(rule, 8), 100);
  EXPECT_EQ(le::U16(rule, 10), 7);
  cdrecord_info node{};
  node.signature = SIG_CD_HORIZONTALRULE;
  node.length = sizeof rule;
  node.data = rule;
  // Buffer and flags are new on each call, so answers don't affect one another. The node is
  // captured by reference, so later changes to its link or signature are seen.
  auto describe = [&](uint16_t index, cdrecord_info* n = nullptr) {
    char out[300] = "";
    uint32_t written[kHRPropertyAll + 1] = {};
    DescribeHorizontalRule(n != nullptr ? n : &node, out, sizeof out, index, written);
    return std::string(out);
  };
  EXPECT_EQ(describe(kHRPropertyAll), "FitToWindow='Yes' Width='100%' Height='0.0' ");
  EXPECT_EQ(describe(8), "Color='none' ");
  EXPECT_EQ(describe(7), "No3DShadow='No' ");
  // Options on the rule: a colour, no shadow, not fitted; an unknown colour changes nothing.
  ApplyHorizontalRuleOptions(session_, SIG_CD_HORIZONTALRULE, rule, "Color=red No3DShadow=yes FitToWindow=NO", 0);
  // From 0x04 to 0x09: the fit bit is cleared, the use-colour bit 0x01 and the no-shadow bit 0x08
  // are set.
  EXPECT_EQ(le::U32(rule, 4), 0x01u | 0x08u);
  EXPECT_NE(le::U16(rule, 12), 0);
  ApplyHorizontalRuleOptions(session_, SIG_CD_HORIZONTALRULE, rule, "GradientColor=nonsense", 0);
  EXPECT_EQ(le::U32(rule, 4), 0x01u | 0x08u);
  EXPECT_EQ(describe(kHRPropertyAll), "No3DShadow='Yes' Color='#ff0000' Width='0.1' Height='0.0' ");
  ApplyHorizontalRuleOptions(session_, SIG_CD_HORIZONTALRULE, rule, "Color=none", 0);
  EXPECT_EQ(le::U16(rule, 12), 0xFFFF);
  EXPECT_EQ(le::U32(rule, 4) & 0x01u, 0u);

  // The colour record after the rule.
  uint8_t colour[14] = {};
  ApplyHorizontalRuleOptions(session_, SIG_CD_COLOR, colour, nullptr, 1);
  EXPECT_EQ(colour[0], SIG_CD_COLOR);
  EXPECT_EQ(colour[1], 8);
  EXPECT_EQ(le::U16(colour, 2), 0x0001);
  ApplyHorizontalRuleOptions(session_, SIG_CD_COLOR, colour, "Color=system", 0);
  EXPECT_EQ(le::U16(colour, 2), 0x0009);
  EXPECT_EQ(le::U32(colour, 4), 0x00F0F0F0u);
  ApplyHorizontalRuleOptions(session_, SIG_CD_COLOR, colour, "Color=NONE", 0);
  EXPECT_EQ(le::U16(colour, 2), 0x000D);
  EXPECT_EQ(le::U32(colour, 4), 0u);
  ApplyHorizontalRuleOptions(session_, SIG_CD_COLOR, colour, "Color=#102030 GradientColor=blue", 0);
  EXPECT_EQ(le::U16(colour, 2), 0x0011);
  // Red is the low byte, so #102030 is stored as 0x00302010 and blue as 0x00FF0000.
  EXPECT_EQ(le::U32(colour, 4), 0x00302010u);
  EXPECT_EQ(colour[1], 14);
  EXPECT_EQ(le::U32(colour, 10), 0x00FF0000u);
  ApplyHorizontalRuleOptions(session_, SIG_CD_COLOR, colour, "GradientColor=none", 0);
  EXPECT_EQ(colour[1], 8);

  // The rule in use colour with its colour record after it: system, none, or the record's colour.
  ApplyHorizontalRuleOptions(session_, SIG_CD_HORIZONTALRULE, rule, "Color=red", 0);
  EXPECT_EQ(le::U32(rule, 4) & 0x01u, 0x01u);
  cdrecord_info next{};
  next.signature = SIG_CD_COLOR;
  next.length = 8;
  next.data = colour;
  node.next = &next;
  le::PutU16(colour, 2, 0x0009);
  EXPECT_EQ(describe(8), "Color='system' ");
  le::PutU16(colour, 2, 0x0005);
  EXPECT_EQ(describe(8), "Color='none' ");
  // The colour record was last given #102030, but the answer still comes from the rule itself.
  le::PutU16(colour, 2, 0x0001);
  EXPECT_EQ(describe(8), "Color='#ff0000' ");  // the rule's palette colour
  // Another signature describes nothing.
  node.signature = SIG_CD_COLOR;
  EXPECT_EQ(describe(kHRPropertyAll), "");
}

TEST_F(DescribeTest, LayerPositionAndAreas) {
  // The 5 passed with the action comes back as ZIndex=5, and the offset 12.7 as 12: the fraction
  // is dropped, not rounded.
  const auto recs = Run([](ZeltoRTChunk* c) {
    c->AlterRichText(2442, 5, 0, 0, 0, "Scheme=fixed BrowserLeftOffset=12.7 LayerHTMLClass=box", nullptr, nullptr,
                     nullptr);
    EXPECT_EQ(c->status, 0);
  });
  const Rec* pos = Find(recs, SIG_CD_POSITIONING);
  ASSERT_NE(pos, nullptr);
  char out[400] = "";
  uint32_t written[kLayerPropertyAll + 1] = {};
  DescribeLayerPosition(pos->bytes.data(), static_cast<uint32_t>(pos->bytes.size()), out, sizeof out,
                        kLayerPropertyAll, written);
  EXPECT_EQ(std::string(out).rfind("ZIndex=5 Scheme=fixed BrowserLeftOffset=12 BrowserRightOffset=0 Top='", 0), 0u)
      << out;
  const Rec* html = Find(recs, SIG_CD_IDNAME);
  ASSERT_NE(html, nullptr);
  out[0] = '\0';
  DescribeHTMLAttributes(html->bytes.data(), static_cast<uint32_t>(html->bytes.size()), out, sizeof out, "Layer",
                         kLayerHTMLFirst + 1, kLayerHTMLFirst, kLayerPropertyAll, written);
  EXPECT_STREQ(out, "LayerHTMLClass='box' ");

  Bytes area(30, 0);
  le::PutU16(area.data(), 0, SIG_CD_AREAELEMENT);
  le::PutU16(area.data(), 2, 30);
  // Shape word 2 reads as circle, and the word after it is the tab index.
  le::PutU16(area.data(), 8, 2);
  le::PutU16(area.data(), 10, 4);
  cdrecord_info node{};
  node.signature = SIG_CD_AREAELEMENT;
  node.length = 30;
  node.data = area.data();
  out[0] = '\0';
  DescribeImageMapArea(&node, out, sizeof out, kGraphicHotspotPropertyAll);
  EXPECT_STREQ(out, "Shape=circle TabIndex=4 ");
}

}  // namespace
}  // namespace enginetest
