// Font specs: parsing font texts, applying them to new and existing runs, matching and describing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "richtext/fontspec.h"
#include "platform/ods/ods.h"
#include "richtext/fonttable.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"

namespace {

// A CDFONTTABLE record in stored form holding the faces (id, name).
std::vector<uint8_t> FontTable(const std::vector<std::pair<uint8_t, std::string>>& faces) {
  return testkit::CdBuilder().FontTable(faces).Records();
}

class FontSpecTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    testkit::ZeltoTest::SetUp();
    session_ = NewSession();
    item_ = new ZeltoRTItem(session_.get());
    auto table = FontTable({{5, "Arial"}, {6, "Arial Black"}});
    item_->RecordFontFaces(table.data(), static_cast<uint32_t>(table.size()));
  }
  void TearDown() override {
    delete item_;
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }

  void Parse(const char* text) { ASSERT_EQ(ParseFontString(text, nullptr, item_, spec_, flags_), 0); }

  std::unique_ptr<LSXLsiSession> session_;
  ZeltoRTItem* item_ = nullptr;
  fontspec_info spec_[2];
  fontspecflags_info flags_[2];
};

TEST_F(FontSpecTest, FacesFamiliesSizesAndColours) {
  struct Case {
    const char* text;
    int face;   // -1: not given
    int size;   // -1: not given
    int color;  // -1: not given, -2: not looked at
  };
  const Case cases[] = {
      {"Arial 12", 5, 12, -1},
      {"Arial Black 12", 6, 12, 0},  // the face name's word Black also names the colour
      {"sans-serif", 1, -1, -1},
      {"Sans-Serif", -1, -1, -1},   // generic families are case-sensitive
      {"monospace 9", 4, 9, -1},
      {"COLOR5 14", -1, 14, 5},
      {"250", -1, -1, -1},          // out of the size range, and a bare number is never a colour
      {"120", -1, 120, -1},         // a bare number is a size only
      {"120 BOLD", -1, 120, -1},
      {"#123", -1, -1, 0x01},       // no number, but the value names a colour
      {"#120", -1, -1, 0x02},       // "#" and hexadecimal digits: a colour
      {"COLOR12", -1, -1, 12},      // a palette index
      {"ABCDEF", -1, -1, -1},       // hexadecimal digits without their "#": no colour
      {"BLUE +UNDERLINE", -1, -1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parse(c.text);
    EXPECT_EQ(flags_[0].face, c.face >= 0 ? 1u : 0u);
    if (c.face >= 0) {
      EXPECT_EQ(spec_[0].face, c.face);
    }
    EXPECT_EQ(flags_[0].size, c.size >= 0 ? 1u : 0u);
    if (c.size >= 0) {
      EXPECT_EQ(spec_[0].size, c.size);
    }
    if (c.color == 0x01) {
      EXPECT_EQ(flags_[0].color, 1u);
      EXPECT_EQ(+spec_[0].rgb, 0x00332211u);
    } else if (c.color == 0x02) {
      EXPECT_EQ(flags_[0].color, 1u);
      EXPECT_EQ(+spec_[0].rgb, 0x00002211u);
    } else if (c.color != -2) {
      EXPECT_EQ(flags_[0].color, c.color >= 0 ? 1u : 0u);
      if (c.color >= 0) {
        EXPECT_EQ(spec_[0].color, c.color);
      }
    }
  }
  // "RGB255" sets no size; its colour comes from the rgb form.
  Parse("RGB255");
  EXPECT_EQ(flags_[0].size, 0u);
  EXPECT_EQ(+spec_[0].rgb, 0x000000FFu);
  EXPECT_EQ(spec_[0].color, 2);
}

TEST_F(FontSpecTest, StyleWordsAndPrefixes) {
  Parse("BOLDER BOLD");
  EXPECT_EQ(flags_[0].attributes, 0u);
  Parse("ITALICS");
  EXPECT_EQ(flags_[0].attributes, 1u);
  EXPECT_EQ(spec_[0].attributes, 0x02);
  Parse("BOLD ITALIC UNDERLINE");
  EXPECT_EQ(spec_[0].attributes, 0x07);
  Parse("+superscript -bold");
  EXPECT_EQ(flags_[0].attributes, 0u);
  EXPECT_EQ(spec_[0].attributes_add, 0x10);
  EXPECT_EQ(spec_[0].attributes_remove, 0x81);
  Parse("HighlightYellow");
  EXPECT_EQ(flags_[0].effects_set, 1u);
  EXPECT_EQ(spec_[0].color_value.Flags, 0x8000);
  Parse("PLAIN");
  EXPECT_EQ(flags_[0].attributes, 1u);
  EXPECT_EQ(spec_[0].attributes, 0);
  EXPECT_EQ(spec_[0].effects_remove, 0xE000);

  EXPECT_EQ(ParseFontString(nullptr, nullptr, item_, spec_, flags_), 0x404);
  ASSERT_EQ(ParseFontString("", "Arial 10", item_, spec_, flags_), 0);
  EXPECT_EQ(flags_[0].face + flags_[0].size, 0u);
  EXPECT_EQ(flags_[1].face, 1u);
  EXPECT_EQ(spec_[1].size, 10);
}

TEST_F(FontSpecTest, ApplyToNewAndExistingRuns) {
  // -BOLD clears bold; +BOLD keeps the other bits; BOLD alone is exact.
  struct Case {
    const char* text;
    uint8_t before;
    uint8_t after;
  };
  const Case cases[] = {{"-BOLD", 0x03, 0x02}, {"+BOLD", 0x04, 0x05}, {"BOLD", 0x06, 0x01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parse(c.text);
    FONTID f{0, c.before, 0, 10};
    ApplyFontSpec(&f, nullptr, nullptr, &spec_[0], &flags_[0]);
    EXPECT_EQ(f.Attrib, c.after);
  }

  // Removing an effect from an existing run keeps a different effect or script setting sharing its bits.
  Parse("-EMBOSS");
  FONTID super{0, 0x10, 0, 10};
  uint32_t needs = 9, effect = 9;
  ApplyFontSpecToTextRun(&super, nullptr, &needs, &effect, &spec_[0], &flags_[0]);
  EXPECT_EQ(super.Attrib, 0x10);
  EXPECT_EQ(effect, 0u);
  FONTID plainApply{0, 0x10, 0, 10};
  ApplyFontSpec(&plainApply, nullptr, nullptr, &spec_[0], &flags_[0]);
  EXPECT_EQ(plainApply.Attrib, 0x00);  // a new run takes the bits as given
  Parse("-SHADOW");
  FONTID emboss{0, 0x90, 0, 10};
  ApplyFontSpecToTextRun(&emboss, nullptr, &needs, &effect, &spec_[0], &flags_[0]);
  EXPECT_EQ(emboss.Attrib, 0x90);
  EXPECT_EQ(effect, 1u);

  // PLAIN on a highlighted bold run: no attributes, no highlight.
  Parse("PLAIN");
  FONTID bold{0, 0x01, 0, 10};
  COLOR_VALUE run{0x8000, 0, 0, 0, 0};
  ApplyFontSpecToTextRun(&bold, &run, &needs, &effect, &spec_[0], &flags_[0]);
  EXPECT_EQ(bold.Attrib, 0);
  EXPECT_EQ(run.Flags & 0xF000, 0);

  // A named colour on a run without colour value: the run needs one, filled in from the rgb.
  Parse("RED 12");
  FONTID f{0, 0, 0, 10};
  ApplyFontSpecToTextRun(&f, nullptr, &needs, &effect, &spec_[0], &flags_[0]);
  EXPECT_EQ(f.Color, 2);
  EXPECT_EQ(f.PointSize, 12);
  EXPECT_EQ(needs, 1u);
  EXPECT_EQ(spec_[0].color_value.Flags, 0x0001);
  EXPECT_EQ(spec_[0].color_value.Red, 0xFF);
}

TEST_F(FontSpecTest, MatchWithAndWithoutColour) {
  Parse("Arial +BOLD");
  EXPECT_EQ(MatchFontSpec(FONTID{5, 0x03, 0, 10}, &spec_[0], &flags_[0]), 1);
  EXPECT_EQ(MatchFontSpec(FONTID{5, 0x02, 0, 10}, &spec_[0], &flags_[0]), 0);
  EXPECT_EQ(MatchFontSpec(FONTID{6, 0x01, 0, 10}, &spec_[0], &flags_[0]), 0);
  Parse("-ITALIC 10");
  EXPECT_EQ(MatchFontSpec(FONTID{1, 0x01, 0, 10}, &spec_[0], &flags_[0]), 1);
  EXPECT_EQ(MatchFontSpec(FONTID{1, 0x02, 0, 10}, &spec_[0], &flags_[0]), 0);

  Parse("RED");
  COLOR_VALUE rgbRed{0x0001, 0xFF, 0, 0, 0};
  COLOR_VALUE rgbBlue{0x0001, 0, 0, 0xFF, 0};
  EXPECT_EQ(MatchFontSpecWithColor(FONTID{0, 0, 2, 10}, &rgbRed, &spec_[0], &flags_[0]), 1);
  EXPECT_EQ(MatchFontSpecWithColor(FONTID{0, 0, 2, 10}, &rgbBlue, &spec_[0], &flags_[0]), 0);
  EXPECT_EQ(MatchFontSpecWithColor(FONTID{0, 0, 2, 10}, nullptr, &spec_[0], &flags_[0]), 0);
  Parse("HIGHLIGHTPINK");
  COLOR_VALUE pink{0x4000, 0, 0, 0, 0};
  EXPECT_EQ(MatchFontSpecWithColor(FONTID{0, 0, 0, 10}, &pink, &spec_[0], &flags_[0]), 1);
  EXPECT_EQ(MatchFontSpecWithColor(FONTID{0, 0, 0, 10}, nullptr, &spec_[0], &flags_[0]), 0);
}

TEST_F(FontSpecTest, DescribeFontID) {
  char out[kFontDescriptionSize];
  DescribeFontID(FONTID{5, 0x01, 0, 10}, nullptr, item_, out, sizeof out, kFontPropertyFont);
  EXPECT_STREQ(out, "Bold #000000 10pt Arial");
  DescribeFontID(FONTID{5, 0x00, 0, 10}, nullptr, item_, out, sizeof out, kFontPropertyAttributes);
  EXPECT_STREQ(out, "Plain");
  uint8_t yellow[8] = {0xD2, 8, 0x00, 0x80, 0, 0, 0, 0};
  DescribeFontID(FONTID{5, 0x90, 15, 10}, yellow, item_, out, sizeof out, kFontPropertyAttributes);
  EXPECT_STREQ(out, "Superscript HighlightYellow Embossed");
  DescribeFontID(FONTID{5, 0, 15, 10}, nullptr, item_, out, sizeof out, kFontPropertyColor);
  EXPECT_STREQ(out, "#C0C0C0");
  DescribeFontID(FONTID{5, 0, 17, 10}, nullptr, item_, out, sizeof out, kFontPropertyColor);
  EXPECT_STREQ(out, "#ceefff");
  DescribeFontID(FONTID{1, 0, 0, 10}, nullptr, item_, out, sizeof out, kFontPropertyFace);
  EXPECT_STREQ(out, "Default Sans Serif");
  // The description parses back to the same attributes.
  DescribeFontID(FONTID{6, 0xA3, 0, 10}, nullptr, item_, out, sizeof out, kFontPropertyAttributes);
  Parse(out);
  EXPECT_EQ(spec_[0].attributes, 0xA3);
}

}  // namespace
