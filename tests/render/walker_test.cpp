// The walker on records saved in a note: plain text, text runs and their escaping, font runs, the frame.
#include <gtest/gtest.h>

#include <string>

#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "render/walker.h"
#include "testkit/validator.h"
#include "walk_fixture.h"

using testkit::CdBuilder;
using testkit::Font;

namespace {

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// A CDALTTEXT record: its text length word at 4, the text from 12.
std::string AltText(const std::string& text, uint16_t lengthWord) {
  std::string p(8, '\0');
  le::PutU16(p.data(), 0, lengthWord);
  return p + text;
}

TEST_F(WalkTest, PlainTextParagraphsTabsAndAltText) {
  CdBuilder b;
  b.Text(std::string("ab\0c", 4)).Paragraph();
  EXPECT_EQ(Render(b.Records(), "PreserveTabs=3", "Plain Text").text, "ab\r\nc\r\n");

  CdBuilder t;
  t.Text("a\tb");
  EXPECT_EQ(Render(t.Records(), "PreserveTabs=3", "Plain Text").text, "a   b");

  CdBuilder g;
  g.Graphic(1, 10, 10, "xx").Record(0xFFCA, AltText("a-b c", 5));
  EXPECT_EQ(Render(g.Records(), "", "Plain Text").text, "[ab c]");

  // A length word past the record reads only what the record holds.
  CdBuilder d;
  d.Graphic(1, 10, 10, "xx").Record(0xFFCA, AltText("abc", 400)).Text("z");
  EXPECT_EQ(Render(d.Records(), "", "Plain Text").text, "[abc]z");
}

TEST_F(WalkTest, TextRuns) {
  const struct {
    const char* name;
    std::string text;
    const char* options;
    const char* expected;
  } cases[] = {
      {"url", " http://host/a?b=1&c=2, x", "MakeURLHotspots=Yes",
       " <a href=\"http://host/a?b=1&amp;c=2,\">http://host/a?b=1&amp;c=2,</a> x"},
      {"parenthesis", "(http://host/x)", "MakeURLHotspots=Yes",
       "(<a href=\"http://host/x\">http://host/x</a>)"},
      {"short", "http://ab", "MakeURLHotspots=Yes", "http://ab"},
      {"no links", " http://host/a?b=1", "MakeURLHotspots=No", " http://host/a?b=1"},
      {"tabs", "\tab\tc", "PreserveTabs=Yes",
       "&#8195;&#8195;&#8195;ab&#8195;&#8195;&#8195;&#8195;c"},
      {"escapes", "a<b>&\"c", "", "a&lt;b&gt;&amp;&quot;c"},
      {"eacute named", "\x82", "", "&eacute;"},
      {"eacute numeric", "\x82", "UseXMLEntities=Yes", "&#233;"},
      {"eacute raw", "\x82", "UseXMLEntities=Yes CharsetNum=171", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    CdBuilder b;
    b.Text(c.text);
    const std::string out = Body(b, std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No ") + c.options);
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.name << ": " << out;
  }
  // Two runs in one font: one span opened and closed once.
  CdBuilder two;
  two.Text("one", Font(kFaceSwiss, 14)).Text(" two", Font(kFaceSwiss, 14));
  const std::string out = Body(two, "ForceFontFace=No ForceFontColor=No");
  EXPECT_EQ(Count(out, "<span"), 1u) << out;
  EXPECT_NE(out.find("one two</span>"), std::string::npos) << out;
}

TEST_F(WalkTest, LongUrlIsClosed) {
  std::string url = "http://host/" + std::string(600, 'a');
  CdBuilder b;
  b.Text(url + " end");
  const std::string out = Body(b, "MakeURLHotspots=Yes");
  EXPECT_NE(out.find("<a href=\"" + url + "\">" + url + "</a> end"), std::string::npos) << out.substr(0, 200);
}

TEST_F(WalkTest, SymbolFontLookup) {
  EXPECT_STREQ(LmbcsGroupEntityName(0x4A, 1, 1), "#x263A");
  EXPECT_STREQ(LmbcsGroupEntityName(0x41, 5, 1), "Alpha");
  EXPECT_STREQ(LmbcsGroupEntityName(0x41, 5, 0), "#913");
  EXPECT_EQ(LmbcsGroupEntityName(0x99, 1, 1), nullptr);
  EXPECT_STREQ(LmbcsGroupEntityName(0x20, 1, 1), "nbsp");
  EXPECT_EQ(LmbcsGroupEntityName(0x4A, 9, 1), nullptr);
}

TEST_F(WalkTest, FontRuns) {
  const struct {
    const char* name;
    FONTID font;
    const char* options;
    const char* expected;
  } cases[] = {
      {"points", Font(kFaceSwiss, 10), "", "font-size:10pt; "},
      {"percent", Font(kFaceSwiss, 10), "RelativePtSize=P", "font-size:100%; "},
      {"em", Font(kFaceSwiss, 10), "RelativePtSize=E", "font-size:1.0em; "},
      {"superscript", Font(kFaceSwiss, 10, kFontSuper), "", "font-size:8pt; "},
  };
  for (const auto& c : cases) {
    CdBuilder b;
    // The document font is 12 points: 60 runs of it outweigh the default.
    for (int i = 0; i < 60; ++i) b.Text("x", Font(kFaceSwiss, 12)).Paragraph();
    b.Text("y", c.font);
    const std::string out =
        Render(b.Records(), std::string("Generation=Document ForceFontFace=No ForceFontSize=No ForceFontColor=No ") +
                   c.options).text;
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.name << ": " << out.substr(out.size() - 200);
  }
}

TEST_F(WalkTest, HtmlFontSizes) {
  CdBuilder b;
  b.Text("x");
  render_info ri{};
  const struct {
    uint8_t points;
    int size;
  } cases[] = {{7, 1}, {8, 1}, {10, 2}, {24, 6}, {25, 7}};
  for (const auto& c : cases) EXPECT_EQ(PointSizeToHTMLSize(&ri, c.points), c.size) << int(c.points);
}

TEST_F(WalkTest, FaceNameStaysInItsAttribute) {
  CdBuilder b;
  b.Text("t", Font(5, 10));
  ZeltoRTItem* item = LoadItem(b.Records());
  ASSERT_EQ(item->AddToFontTable("x\"><script>", 0), 5);
  const std::string out = RenderItem(item, "Generation=Fragment ForceFontFace=Yes", "XHTML 1.0", "", 0).text;
  EXPECT_EQ(out.find("<script>"), std::string::npos) << out;
  EXPECT_NE(out.find("font-family: x"), std::string::npos) << out;
}

TEST_F(WalkTest, DefaultFontWritesNoGlobalStyle) {
  CdBuilder b;
  b.Text("plain");
  const auto r = Render(b.Records(), "MoveStylesInline=No ForceFontFace=No ForceFontSize=No ForceFontColor=No "
                                     "Generation=Document", "XHTML 1.0", kXhtmlStart);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text.find("<style"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("plain"), std::string::npos);
  EXPECT_NE(r.text.find("</body></html>"), std::string::npos) << r.text;
  const auto v = testkit::ValidateXhtml10(r.text);
  EXPECT_TRUE(v.valid) << v.messages << "\n" << r.text;
}

TEST_F(WalkTest, RulesAndParagraphBreaks) {
  CdBuilder b;
  b.HorizontalRule(2880, 30);
  const std::string out = Body(b, "");
  EXPECT_NE(out.find("width: 192px;height: 2px;"), std::string::npos) << out;

  CdBuilder p;
  p.Text("a").Paragraph().Paragraph();
  const std::string br = Body(p, "");
  EXPECT_EQ(Count(br, "<br />"), 1u) << br;
  p.Text("b");
  const std::string br2 = Body(p, "");
  EXPECT_EQ(Count(br2, "<br />"), 2u) << br2;
}

TEST_F(WalkTest, EmbeddedMarkupOnlyWhereItIsTheFeature) {
  CdBuilder b;
  b.Text("[<b>bold</b>]");
  const std::string escaped = Body(b, "");
  EXPECT_NE(escaped.find("[&lt;b&gt;bold&lt;/b&gt;]"), std::string::npos) << escaped;
  const std::string raw = Body(b, "VamoLinks=Yes");
  EXPECT_NE(raw.find("<b>bold</b>"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("[<b>"), std::string::npos) << raw;
}

}  // namespace
