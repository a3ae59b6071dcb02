// The walker on records saved in a note: plain text, text runs and their escaping, font runs, the frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "render/hooks.h"
#include "render/walker.h"
#include "testkit/validator.h"
#include "walk_fixture.h"

using testkit::CdBuilder;
using testkit::Font;

namespace {

// A CDALTTEXT record: its text length word at 4, the text from 12.
std::string AltText(const std::string& text, uint16_t lengthWord) {
  std::string p(8, '\0');
  le::PutU16(p.data(), 0, lengthWord);
  return p + text;
}

TEST_F(RenderWalkTest, PlainTextParagraphsTabsAndAltText) {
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

TEST_F(RenderWalkTest, TextRuns) {
  const struct {
    const char* name;
    std::string text;
    const char* options;
    const char* expected;
  } cases[] = {
      // (The blank that opens the item's first line is a non-breaking space: PreserveSpaces is on by default.)
      {"url", " http://host/a?b=1&c=2, x", "MakeURLHotspots=Yes",
       "&nbsp;<a href=\"http://host/a?b=1&amp;c=2,\">http://host/a?b=1&amp;c=2,</a> x"},
      {"parenthesis", "(http://host/x)", "MakeURLHotspots=Yes",
       "(<a href=\"http://host/x\">http://host/x</a>)"},
      {"short", "http://ab", "MakeURLHotspots=Yes", "http://ab"},
      {"no links", " http://host/a?b=1", "MakeURLHotspots=No", "&nbsp;http://host/a?b=1"},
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
  // A group byte in front of a markup character or a control byte still gives text, in every output form.
  for (const char* options : {"", "UseXMLEntities=Yes", "UseXMLEntities=Yes CharsetNum=171"}) {
    CdBuilder b;
    b.Text(std::string("x\x11<y\x11&z\x11\x05w"));
    const std::string out = Body(b, std::string("ForceFontFace=No ForceFontSize=No ForceFontColor=No ") + options);
    EXPECT_EQ(out.find("<y"), std::string::npos) << options << ": " << out;
    EXPECT_EQ(out.find("&z"), std::string::npos) << options << ": " << out;
    EXPECT_EQ(out.find_first_of(std::string("\x05\x11", 2)), std::string::npos) << options << ": " << out;
    EXPECT_NE(out.find('w'), std::string::npos) << options << ": " << out;
  }
  // Two runs in one font: one span opened and closed once.
  CdBuilder two;
  two.Text("one", Font(kFaceSwiss, 14)).Text(" two", Font(kFaceSwiss, 14));
  const std::string out = Body(two, "ForceFontFace=No ForceFontColor=No");
  EXPECT_EQ(Count(out, "<span"), 1u) << out;
  EXPECT_NE(out.find("one two</span>"), std::string::npos) << out;
}

// Text is scanned in stretches of sixteen bytes: a character that takes a reference, a doubled blank and a
// non-ASCII character are found at every place of texts of many lengths, the last bytes of the text included.
TEST_F(RenderWalkTest, EveryPlaceOfALongRunIsEscaped) {
  const std::string options = "ForceFontFace=No ForceFontSize=No ForceFontColor=No PreserveSpaces=Yes";
  const struct {
    std::string inserted;
    const char* written;  // null: as the lone blanks are written under PreserveSpaces (taken from a render)
  } kinds[] = {{"<", "&lt;"}, {"&", "&amp;"}, {"\x82", "&eacute;"}, {"  ", nullptr}, {" ", " "}};
  CdBuilder probe;
  probe.Text("q  z");
  const std::string probeOut = Body(probe, options);
  const size_t from = probeOut.find('q'), to = probeOut.find('z');
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && to > from + 1) << probeOut;
  const std::string doubled = probeOut.substr(from + 1, to - from - 1);
  for (const auto& k : kinds) {
    for (size_t length : {5u, 16u, 17u, 32u, 33u, 47u}) {
      for (size_t at = 1; at + 1 < length; ++at) {
        std::string text(length, 'x');
        text.replace(at, 1, k.inserted);
        text.back() = 'y';
        CdBuilder b;
        b.Text(text);
        const std::string out = Body(b, options);
        const std::string expected = std::string(at, 'x') + (k.written != nullptr ? k.written : doubled) +
                                     std::string(text.size() - at - k.inserted.size() - 1, 'x') + "y";
        EXPECT_NE(out.find(expected), std::string::npos) << "at " << at << " of " << length << ": " << out;
      }
    }
  }
  // A blank at either end of a text of words: as it is, but under PreserveSpaces a final one and one that opens a
  // line (the item's first, or the one after a line break), which a browser would not show, are non-breaking
  // spaces; two blanks at the front are both kept. A blank that opens a later text of the line stays a blank.
  const std::string nbsp = doubled.substr(0, doubled.size() / 2);
  for (size_t length : {1u, 15u, 16u, 40u}) {
    const std::string words = "w" + std::string(length - 1, 'x');
    for (const bool preserve : {true, false}) {
      const std::string opts =
          preserve ? options : "ForceFontFace=No ForceFontSize=No ForceFontColor=No PreserveSpaces=No";
      const struct {
        std::string text, written;
      } ends[] = {{" " + words, (preserve ? nbsp : " ") + words},
                  {words + " ", words + (preserve ? nbsp : " ")},
                  {" " + words + " x", (preserve ? nbsp : " ") + words + " x"},
                  {"  " + words, (preserve ? doubled : "  ") + words},
                  {"a" + std::string(1, '\0') + " " + words, "a<br />" + (preserve ? nbsp : " ") + words}};
      for (const auto& e : ends) {
        CdBuilder b;
        b.Text(e.text);
        EXPECT_EQ(Body(b, opts), e.written) << "'" << e.text << "' " << preserve;
      }
      CdBuilder later;
      later.Text("a").Text(" " + words);
      EXPECT_EQ(Body(later, opts), "a " + words) << preserve;
    }
  }
}

// A text that is one blank alone, opening a run whose next text is a word: between two words (the text before it
// in another font ends in one) it is written as a blank, as it would be at the front of that next text; after a
// blank, or opening the paragraph, it is a non-breaking space, so that it still shows.
TEST_F(RenderWalkTest, BlankAloneOpeningARun) {
  const std::string options = "ForceFontFace=No ForceFontColor=No PreserveSpaces=Yes";
  const struct {
    const char* before;  // the text before, in another font; null: none
    const char* written;
  } cases[] = {{"a", " (x)."}, {"a ", "&nbsp;(x)."}, {nullptr, "&nbsp;(x)."}};
  for (const auto& c : cases) {
    CdBuilder b;
    if (c.before != nullptr) b.Text(c.before, Font(kFaceSwiss, 14));
    b.Text(" ", Font(kFaceSwiss, 10)).Text("(x)", Font(kFaceSwiss, 10)).Text(".", Font(kFaceSwiss, 10));
    const std::string out = Body(b, options);
    EXPECT_NE(out.find(std::string(">") + c.written + "</span>"), std::string::npos)
        << (c.before != nullptr ? c.before : "(none)") << ": " << out;
  }
}

// Under PreserveSpaces a blank between two words is a blank also where the words' runs are parted by the brackets
// of a colour (which write nothing between them): only a blank with no word after it, or with none before it, or
// that ends a run in brackets (whose end may close an element right after it) is a non-breaking space. Where the
// next run in brackets has the same font and colour its text goes on in the same element: the blank is a blank.
TEST_F(RenderWalkTest, ABlankBetweenWordsAcrossColourBracketsIsABlank) {
  const std::string options = "ForceFontFace=No ForceFontSize=No ForceFontColor=No PreserveSpaces=Yes";
  const auto coloured = [](CdBuilder& b, const std::string& text) -> CdBuilder& {
    return b.Begin(SIG_CD_TEXT).Text(text).TextColor(0, 0, 0).End(SIG_CD_TEXT);
  };
  const struct {
    std::function<void(CdBuilder&)> build;
    const char* expected;
  } cases[] = {
      {[&](CdBuilder& b) { coloured(b, "a").Text(" "); coloured(b, "b"); }, "a b"},
      {[&](CdBuilder& b) { b.Text("a "); coloured(b, "b"); }, "a b"},
      {[&](CdBuilder& b) { coloured(b, "a ").Text("b"); }, "a&nbsp;b"},
      {[&](CdBuilder& b) { coloured(b, "a "); coloured(b, "b"); }, "a b"},
      {[&](CdBuilder& b) {
         coloured(b, "a ");
         b.Begin(SIG_CD_TEXT).Text("b").TextColor(255, 0, 0).End(SIG_CD_TEXT);
       },
       "a&nbsp;b"},
      {[&](CdBuilder& b) { coloured(b, "a").Text(" "); }, "a&nbsp;"},
      {[&](CdBuilder& b) { b.Text("a  "); coloured(b, "b"); }, "a&nbsp;&nbsp;b"},
      {[&](CdBuilder& b) { coloured(b, "a ").Text(" b"); }, "a&nbsp; b"},
  };
  for (const auto& c : cases) {
    CdBuilder b;
    c.build(b);
    std::string out = Body(b, options);
    for (size_t at; (at = out.find('<')) != std::string::npos;) out.erase(at, out.find('>', at) + 1 - at);
    EXPECT_EQ(out, c.expected) << Body(b, options);
  }
}

// Runs of one look in colour brackets of their own (the lines of a coloured bold text and its line breaks, as a
// reading of HTML stores them) are written in one span and one element of each style, as one run of that look is;
// a run of another colour or another style opens its own.
TEST_F(RenderWalkTest, RunsOfOneColourShareTheirStyleElements) {
  const std::string options = "ForceFontFace=No ForceFontSize=No ForceFontColor=No PreserveSpaces=Yes";
  const auto coloured = [](CdBuilder& b, const std::string& text, uint8_t attrib, uint8_t red) -> CdBuilder& {
    return b.Begin(SIG_CD_TEXT).Text(text, Font(kFaceSwiss, 10, attrib)).TextColor(red, 0, 0).End(SIG_CD_TEXT);
  };
  const struct {
    std::function<void(CdBuilder&)> build;
    const char* expected;  // the body without its span tags
  } cases[] = {
      {[&](CdBuilder& b) { coloured(coloured(coloured(b, "a", kFontBold, 8), std::string(1, '\0'), kFontBold, 8),
                                    "b", kFontBold, 8); },
       "<b>a<br />b</b>"},
      {[&](CdBuilder& b) { coloured(coloured(b, "a", kFontBold | kFontItalic, 8), "b", kFontBold | kFontItalic, 8); },
       "<b><i>ab</i></b>"},
      {[&](CdBuilder& b) { coloured(coloured(b, "a", kFontBold, 8), "b", kFontBold, 200); }, "<b>a</b><b>b</b>"},
      {[&](CdBuilder& b) { coloured(coloured(b, "a", kFontBold | kFontItalic, 8), "b", kFontBold, 8); },
       "<b><i>a</i>b</b>"},
  };
  for (const auto& c : cases) {
    CdBuilder b;
    c.build(b);
    const std::string body = Body(b, options);
    std::string out = body;
    for (size_t at; (at = out.find("<span")) != std::string::npos;) out.erase(at, out.find('>', at) + 1 - at);
    for (size_t at; (at = out.find("</span>")) != std::string::npos;) out.erase(at, 7);
    EXPECT_EQ(out, c.expected) << body;
  }
}

TEST_F(RenderWalkTest, LongUrlIsClosed) {
  std::string url = "http://host/" + std::string(600, 'a');
  CdBuilder b;
  b.Text(url + " end");
  const std::string out = Body(b, "MakeURLHotspots=Yes");
  EXPECT_NE(out.find("<a href=\"" + url + "\">" + url + "</a> end"), std::string::npos) << out.substr(0, 200);
}

TEST_F(RenderWalkTest, SymbolFontLookup) {
  EXPECT_STREQ(LmbcsGroupEntityName(0x4A, 1, 1), "#x263A");
  EXPECT_STREQ(LmbcsGroupEntityName(0x41, 5, 1), "Alpha");
  EXPECT_STREQ(LmbcsGroupEntityName(0x41, 5, 0), "#913");
  // The Symbol font's bracket and integral pieces and its sans-serif marks.
  EXPECT_STREQ(LmbcsGroupEntityName(0xE6, 5, 1), "#9115");
  EXPECT_STREQ(LmbcsGroupEntityName(0xF3, 5, 1), "#8992");
  EXPECT_STREQ(LmbcsGroupEntityName(0xE2, 5, 1), "reg");
  EXPECT_STREQ(LmbcsGroupEntityName(0x7E, 5, 1), "sim");
  // Each symbol font has its own table; codes a font leaves empty have none.
  EXPECT_STREQ(LmbcsGroupEntityName(0x99, 1, 1), "#x1F663");
  EXPECT_STREQ(LmbcsGroupEntityName(0x21, 3, 1), "#x2B60");
  EXPECT_STREQ(LmbcsGroupEntityName(0x21, 4, 1), "#x1F577");
  EXPECT_EQ(LmbcsGroupEntityName(0xFF, 1, 1), nullptr);
  EXPECT_EQ(LmbcsGroupEntityName(0xF1, 3, 1), nullptr);
  EXPECT_STREQ(LmbcsGroupEntityName(0x20, 1, 1), "nbsp");
  EXPECT_EQ(LmbcsGroupEntityName(0x4A, 9, 1), nullptr);
}

TEST_F(RenderWalkTest, FontRuns) {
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

TEST_F(RenderWalkTest, HtmlFontSizes) {
  CdBuilder b;
  b.Text("x");
  render_info ri{};
  const struct {
    uint8_t points;
    int size;
  } cases[] = {{7, 1}, {8, 1}, {10, 2}, {24, 6}, {25, 7}};
  for (const auto& c : cases) EXPECT_EQ(PointSizeToHTMLSize(&ri, c.points), c.size) << int(c.points);
  // Thresholds out of range are ignored: 8 points stays size 1.
  render_info* owned = nullptr;
  render_info* opt = nullptr;
  ASSERT_EQ(AcquireRenderContext(session_, &owned, 0, "HTML", "StandardFontTags=Yes Font1=80 Font2=9", 0, nullptr,
                                 &opt), 0);
  EXPECT_EQ(PointSizeToHTMLSize(opt, 8), 1);
  EXPECT_EQ(PointSizeToHTMLSize(opt, 9), 2);
  EXPECT_EQ(PointSizeToHTMLSize(opt, 10), 3);
  ReleaseRenderContext(session_, &owned);
}

TEST_F(RenderWalkTest, FaceNameStaysInItsAttribute) {
  CdBuilder b;
  b.Text("t", Font(5, 10));
  ZeltoRTItem* item = LoadItem(b.Records());
  ASSERT_EQ(item->AddToFontTable("x\"><script>", 0), 5);
  const std::string out = RenderItem(item, "Generation=Fragment ForceFontFace=Yes", "XHTML 1.0", "", 0).text;
  EXPECT_EQ(out.find("<script>"), std::string::npos) << out;
  EXPECT_NE(out.find("font-family: x"), std::string::npos) << out;
}

// The tags of a run's look are kept between runs: a look whose face has another name in another item, or whose
// runs follow a right-to-left run, gets tags of its own.
TEST_F(RenderWalkTest, RunTagsFollowTheItemsFaceNamesAndDirection) {
  for (const char* name : {"Alpha Face", "Beta Face", "Alpha Face"}) {
    CdBuilder b;
    b.Text("one", Font(5, 10)).Paragraph().Text("two", Font(5, 10, kFontBold));
    ZeltoRTItem* item = LoadItem(b.Records());
    ASSERT_EQ(item->AddToFontTable(name, 0), 5);
    const std::string out = RenderItem(item, "Generation=Fragment ForceFontFace=Yes", "XHTML 1.0", "", 0).text;
    EXPECT_EQ(Count(out, std::string("font-family: ") + name), 2u) << out;
    EXPECT_EQ(Count(out, "font-family: "), 2u) << out;
  }
  CdBuilder b;
  b.Text("ltr", Font(kFaceSwiss, 14)).Paragraph().Record(0xFFE4, std::string(4, '\0') + "rtl");
  b.Paragraph().Text("after", Font(kFaceSwiss, 14));
  const std::string out = Body(b, "ForceFontFace=Yes");
  EXPECT_EQ(Count(out, "direction:rtl;"), 1u) << out;
  EXPECT_EQ(Count(out, "direction:ltr;"), 1u) << out;
  EXPECT_LT(out.find("direction:rtl;"), out.find("direction:ltr;")) << out;
}

TEST_F(RenderWalkTest, DefaultFontWritesNoGlobalStyle) {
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

TEST_F(RenderWalkTest, RulesAndParagraphBreaks) {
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

TEST_F(RenderWalkTest, EmbeddedMarkupOnlyWhereItIsTheFeature) {
  CdBuilder b;
  b.Text("[<b>bold</b>]");
  const std::string escaped = Body(b, "");
  EXPECT_NE(escaped.find("[&lt;b&gt;bold&lt;/b&gt;]"), std::string::npos) << escaped;
  const std::string raw = Body(b, "VamoLinks=Yes");
  EXPECT_NE(raw.find("<b>bold</b>"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("[<b>"), std::string::npos) << raw;
}

}  // namespace

namespace {

// A CDBORDERINFO record: style, the four widths, the border flags, the drop-shadow width.
std::vector<uint8_t> BorderRecord(uint16_t style, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                                  bool shadow) {
  std::vector<uint8_t> r(48, 0);
  le::PutU16(r.data(), 0, 0xFFFC);
  le::PutU16(r.data(), 2, 48);
  le::PutU16(r.data(), 8, style);
  le::PutU16(r.data(), 10, top);
  le::PutU16(r.data(), 12, left);
  le::PutU16(r.data(), 14, bottom);
  le::PutU16(r.data(), 16, right);
  le::PutU16(r.data(), 22, shadow ? 1 : 0);
  le::PutU16(r.data(), 24, 6);
  return r;
}

TEST_F(RenderWalkTest, BorderDeclarations) {
  const struct {
    const char* name;
    std::vector<uint8_t> record;
    const char* expected;
    uint16_t css3 = 0;  // the CSS3 features allowed
  } cases[] = {
      {"double", BorderRecord(2, 1, 1, 1, 1, false), " border-style:double;border-width:1px;"},
      {"top only", BorderRecord(1, 2, 0, 0, 0, false),
       " border-style:solid none none none;border-width: 2px 0px 0px 0px;"},
      {"drop shadow", BorderRecord(1, 1, 2, 3, 4, true),
       " border-style:inset inset inset inset;border-color:rgb(211,211,211);border-width:0px 6px 6px 0px;"},
      // With box shadows the shadow is drawn as one, and the sides keep their own widths.
      {"box shadow, right side only", BorderRecord(1, 0, 0, 0, 1, true),
       " border-style:none inset none none;box-shadow: 3px 3px 2px #888888;border-width: 0px 1px 0px 0px;", 4},
  };
  for (const auto& c : cases) {
    render_info ri{};
    ri.settings.css3_features = c.css3;
    cdrecord_info* node = NewRecordNode(c.record.data(), 0xFFFC, static_cast<uint32_t>(c.record.size()));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(WriteBorderCSS(node, &ri), c.expected) << c.name;
    FreeRecordNode(node);
  }
}

TEST_F(RenderWalkTest, TabbedTableScriptsGoIntoTheHead) {
  CdBuilder b;
  b.Text("before").PreTableBegin(1, 2, "tabs", 4).TableBegin().Cell(0, 0).Text("one").Cell(0, 1).Text("two")
      .TableEnd();
  const auto r = Render(b.Records(), "Generation=Document TabbedTablesInCSS=Yes", "XHTML 1.0", kXhtmlStart);
  const size_t script = r.text.find("function switchTab(");
  ASSERT_NE(script, std::string::npos) << r.text;
  EXPECT_LT(script, r.text.find("</head>")) << r.text;
}

// The handles a test's collection export holds open for its markers.
uint32_t g_held[2] = {0, 0};
int HoldsHandle(void*, uint16_t kind, uint32_t handle) {
  return handle != 0 && handle == g_held[kind == kMarkerDatabase ? 0 : 1] ? 1 : 0;
}

TEST_F(RenderWalkTest, MarkersCloseOnlyTheNotesTheyOpened) {
  const renderhooks_info saved = render_hooks;
  render_hooks.collection_holds_handle = &HoldsHandle;
  static int collection = 0;
  // Another note of the database to open by its UNID.
  const NOTEID other = db_->Note().Text("Subject", "other").Save();
  NOTEHANDLE h = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), other, 0, &h), 0);
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteHeader(h, 2, &oid), 0);
  char unid[40];
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", static_cast<unsigned>(oid.File.Innards[1]),
                static_cast<unsigned>(oid.File.Innards[0]), static_cast<unsigned>(oid.Note.Innards[1]),
                static_cast<unsigned>(oid.Note.Innards[0]));
  const std::string db = "[<!--$hDB=" + std::to_string(db_->handle()) + "$unid=" + unid + "-->]";
  const std::string note = "[<!--$hNote=" + std::to_string(h) + "-->]";
  CdBuilder b;
  b.Text(db).Text(note).Text(db).Text("[<!--$hNote=99999-->]");
  {
    // In a collection export that holds both handles open.
    export_collection_ = &collection;
    g_held[0] = db_->handle();
    g_held[1] = h;
    ZeltoRTItem* item = LoadItem(b.Records());
    const auto r = RenderItem(item, "Generation=Fragment VamoLinks=Yes", "XHTML 1.0", "", 0);
    EXPECT_EQ(r.status, 0) << r.text;
    // The caller's note stays open: the renderer closed only the note its first marker opened.
    NOTEID id = 0;
    EXPECT_EQ(NotesGetNoteHeader(h, 1, &id), 0);
    EXPECT_EQ(id, other);
    // An unknown handle is plain markup; the note the last marker opened is closed with the run.
    EXPECT_NE(r.text.find("<!--$hNote=99999-->"), std::string::npos) << r.text;
    EXPECT_EQ(item->eval_note, NULLHANDLE);
  }
  // Handles the render was not given count for nothing: outside a collection export (markup allowed by VamoLinks=),
  // and in a collection export that does not hold them. The markers stay markup and the note stays the item's.
  for (const bool inCollection : {false, true}) {
    export_collection_ = inCollection ? &collection : nullptr;
    g_held[0] = g_held[1] = 0;
    CdBuilder forged;
    forged.Text(note).Text(db);
    ZeltoRTItem* item = LoadItem(forged.Records());
    const auto r = RenderItem(item, "Generation=Fragment VamoLinks=Yes", "XHTML 1.0", "", 0);
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find("<!--$hDB="), std::string::npos) << r.text;
    EXPECT_EQ(item->eval_note, NULLHANDLE) << inCollection;
  }
  export_collection_ = nullptr;
  render_hooks = saved;
  NotesCloseNote(h);
}

}  // namespace

