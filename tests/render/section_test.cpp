// Collapsible sections rendered from records saved in a note: custom tags, rule and heading, the script-driven
// expand and collapse blocks, the rich headers of the border kinds, and the closing of nested sections.
#include <gtest/gtest.h>

#include <string>

#include "hotspot_fixture.h"
#include "platform/records/cdrecords.h"
#include "render/writertable.h"

using testkit::CdBuilder;

namespace {

constexpr uint32_t kKind2 = 0x20000000;

// The section style record that selects the border kinds 7 (0), 8 (1), 9 (2) and 10 (3).
CdBuilder& SectionStyle(CdBuilder& b, uint8_t style) {
  return b.Record(0x62, {0, 0, 0x80, 0, 0, 0, 0, 0, style, 0, 0, 0});
}

// A section hotspot with its bar; the caller adds colour and style records, content and the end.
CdBuilder& OpenSection(CdBuilder& b, const std::string& title, uint32_t flags = 0) {
  return b.HotspotBegin(12, 0, {}, SIG_CD_V4HOTSPOTBEGIN).Bar(title, flags);
}
CdBuilder& CloseSection(CdBuilder& b) { return b.HotspotEnd(SIG_CD_V4HOTSPOTEND); }

CdBuilder OneSection(const std::string& title, uint32_t flags = 0, const std::string& body = "inside") {
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before");
  OpenSection(b, title, flags);
  b.Paragraph().Text(body);
  CloseSection(b);
  b.Paragraph().Text("after");
  return b;
}

class SectionTest : public HotspotRenderTest {};

TEST_F(SectionTest, ScriptFormBlocksAndNumbers) {
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before");
  OpenSection(b, "First", 0x100);
  b.Paragraph().Text("body-1");
  CloseSection(b);
  OpenSection(b, "Second", 0x2);
  b.Paragraph().Text("body-2");
  CloseSection(b);
  b.Paragraph().Text("after");
  const std::string script = "VamoLinksSections=No SectionsInCSS=Yes ExpandAll=No ";
  const std::string html = Html(b, script);
  // The first bar is collapsed when read: both of its blocks are hidden.
  EXPECT_NE(html.find("<div id=\"sctn1e\" style=\"display:none;\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<div id=\"sctn1c\" style=\"display:none;\">"), std::string::npos) << html;
  EXPECT_EQ(Count(html, "onclick=\"expandCollapseSection(1)\""), 2u) << html;
  EXPECT_NE(html.find("<div id=\"sctn2c\" style=\"display:block;\">"), std::string::npos) << html;
  EXPECT_EQ(Count(html, "onclick=\"expandCollapseSection(2)\""), 2u) << html;
  EXPECT_NE(html.find("alt='expand section'"), std::string::npos) << html;
  EXPECT_NE(html.find("alt='collapse section'"), std::string::npos) << html;
  // The content of each section stands in its collapse block, which closes at the hotspot end.
  const size_t one = html.find("body-1"), two = html.find("body-2");
  EXPECT_LT(html.find("sctn1c"), one);
  EXPECT_LT(one, html.find("sctn2e"));
  EXPECT_LT(html.find("sctn2c"), two);
  EXPECT_LT(two, html.find("after"));
  // "ExpandAll=" shows every block.
  const std::string all = Html(b, "VamoLinksSections=No SectionsInCSS=Yes ExpandAll=Yes");
  EXPECT_EQ(all.find("display:none;"), std::string::npos) << all;
  // Class hooks instead of onclick.
  const std::string pseudo = Html(b, script + "PseudoJavaScript=Yes");
  EXPECT_NE(pseudo.find("class=\"expandCollapseSection_1\""), std::string::npos) << pseudo;
  EXPECT_EQ(pseudo.find("onclick"), std::string::npos) << pseudo;
  ExpectValid(b, script);
}

TEST_F(SectionTest, ScriptFormDefinesItsFunctionInTheDocument) {
  const CdBuilder b = OneSection("Title");
  const auto r = RenderWith(b.Records(), "Generation=Document VamoLinksSections=No SectionsInCSS=Yes", {}, "XHTML 1.0", kXhtmlStart);
  const size_t defined = r.text.find("function expandCollapseSection(i)");
  const size_t called = r.text.find("expandCollapseSection(1)");
  EXPECT_NE(defined, std::string::npos) << r.text;
  EXPECT_NE(called, std::string::npos) << r.text;
}

TEST_F(SectionTest, PlainForms) {
  struct Case {
    const char* name;
    std::string options;
    std::string expected;   // the markup around the title
    bool titled;
  };
  const Case cases[] = {
      {"rule only", "", "<hr />", false},
      {"rule and heading", "SectionIncludeTitle=YES", "<hr /><h3>A &amp; B</h3>", true},
      {"any case", "SectionIncludeTitle=yes", "<hr /><h3>A &amp; B</h3>", true},
      {"custom tags without the title", "SectionOpenTag='<details>' SectionCloseTag='</details>'",
       "<details></details>", false},
      {"custom tags with the title",
       "SectionOpenTag='<details><summary>' SectionCloseTag='</summary>' SectionIncludeTitle=Yes",
       "<details><summary>A &amp; B</summary>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = Html(OneSection("A & B"), "VamoLinksSections=No " + c.options);
    EXPECT_NE(html.find(c.expected), std::string::npos) << html;
    EXPECT_EQ(html.find("A &amp; B") != std::string::npos, c.titled) << html;
    EXPECT_EQ(html.find("<h3>") != std::string::npos, c.titled && c.options.find("Open") == std::string::npos)
        << html;
  }
  ExpectValid(OneSection("A & B"), "VamoLinksSections=No SectionIncludeTitle=YES");
  ExpectValid(OneSection("A & B"), "VamoLinksSections=No");
}

// A bar's decoded title: up to its terminator, after the colour word when the flag says so, none without room.
TEST_F(SectionTest, DamagedAndShortBars) {
  CdBuilder b;
  b.Paragraph().Text("x");
  OpenSection(b, std::string("Ti\0tle", 6), 0);
  CloseSection(b);
  OpenSection(b, std::string("\x05\x00" "Colour", 8), 0x04000000);
  CloseSection(b);
  OpenSection(b, "", 0);
  CloseSection(b);
  b.HotspotBegin(12, 0, {}, SIG_CD_V4HOTSPOTBEGIN).Raw({0xAC, 0xFF, 0x06, 0x00, 0x00, 0x00});
  CloseSection(b);
  const std::string html = Html(b, "VamoLinksSections=No SectionIncludeTitle=YES");
  EXPECT_NE(html.find("<h3>Ti</h3>"), std::string::npos) << html;
  EXPECT_NE(html.find("<h3>Colour</h3>"), std::string::npos) << html;
  EXPECT_EQ(Count(html, "<h3></h3>"), 2u) << html;
}

TEST_F(SectionTest, RichHeaderKinds) {
  struct Case {
    const char* name;
    uint32_t flags;
    int style;              // -1: no style record
    bool white;
    std::string title;
    std::string options;
    std::vector<std::string> expected;
  };
  const std::string longTitle(130, 'x');
  const Case cases[] = {
      {"kind 9 long title", 0, 2, false, longTitle, "",
       {"<table class='RTSection9'", "border-bottom: 4.5em solid", "border-right: 30px solid transparent;"}},
      {"kind 9 short title", 0, 2, false, "t", "", {"border-bottom: 1.5em solid"}},
      {"kind 7 white", 0, 0, true, "w", "",
       {"background:linear-gradient(to right, #ffffff, #000000); background-color:#ffffff;"}},
      {"kind 7 coloured", 0, 0, false, "w", "",
       {"background:linear-gradient(to right, #112233, #ffffff); background-color:#112233;"}},
      {"kind 10 memo", 0, 3, false, "Subject---Middle---Right", "",
       {"<table class='sctnht'", ">Subject<", "; '>Middle</span>", "; '>Right</span></div>"}},
      {"kind 10 relative size", 0, 3, false, "S---M", "RelativePtSize=P", {"font-size: 100%; color: rgb(66,66,130)"}},
      {"kind 2 bar", kKind2, -1, false, "two", "",
       {"<div id='sctn1h' class='sctnh-", "border-style:solid none solid none;", "<div class='sctnc2' id='sctn1c'"}},
      {"script hooks", kKind2 | 0x100, -1, false, "two", "SectionsInCSS=Yes ExpandAll=No",
       {"onclick=\"expandCollapseSection(1)\"", "id=\"sctnc1c\">&#x25B6;</span>",
        "id='sctn1c' style=\"display:none;"}},
      {"hidden title", kKind2 | 0x2 | 0x4000, -1, false, "secret", "SectionsInCSS=Yes",
       {"<span style=\"display:none;\" id=\"sctnt1c\">secret</span>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before");
    OpenSection(b, c.title, c.flags);
    if (c.white) b.TextColor(255, 255, 255);
    else if (c.style == 0) b.TextColor(0x11, 0x22, 0x33);
    if (c.style >= 0) SectionStyle(b, static_cast<uint8_t>(c.style));
    b.Paragraph().Text("inside");
    CloseSection(b);
    b.Paragraph().Text("after");
    const std::string options = "VamoLinksSections=Yes " + c.options;
    const std::string html = Html(b, options);
    for (const std::string& e : c.expected) EXPECT_NE(html.find(e), std::string::npos) << e << "\n" << html;
    // The content div and the wrapper close at the hotspot end, before what follows.
    EXPECT_LT(html.find("inside"), html.find("</div></div>")) << html;
    EXPECT_LT(html.find("</div></div>"), html.find("after")) << html;
    ExpectValid(b, options);
  }
}

// The memo header's three parts set the mail header tabs for the text that follows: a "To:" line after the section
// takes six em spaces for its tab, as a mail header does; without them the tab fills to the next stop (three).
TEST_F(SectionTest, MemoHeaderSetsMailHeaderTabs) {
  struct Case {
    std::string title;
    size_t em_spaces;
  };
  for (const Case& c : {Case{"From---Date---To", 6}, Case{"From---Date", 3}}) {
    SCOPED_TRACE(c.title);
    CdBuilder b;
    b.Paragraph().Text("x");
    OpenSection(b, c.title);
    SectionStyle(b, 3);
    b.Paragraph().Text("memo");
    CloseSection(b);
    b.Paragraph().Text("To:\tBob");
    const std::string html = Html(b, "VamoLinksSections=Yes");
    const size_t to = html.find("To:");
    ASSERT_NE(to, std::string::npos) << html;
    const size_t bob = html.find("Bob", to);
    ASSERT_NE(bob, std::string::npos) << html;
    EXPECT_EQ(Count(html.substr(to, bob - to), "&#8195;"), c.em_spaces) << html;
    EXPECT_EQ(Count(html, "<td"), 4u) << html;
  }
}

TEST_F(SectionTest, WrapperReplacesTheParagraphStart) {
  CdBuilder b;
  b.PabDefinition(1, kPabJustifyCenter).PabReference(1);
  OpenSection(b, "Wrapped", kKind2);
  b.Paragraph().Text("inside");
  CloseSection(b);
  b.PabReference(1).Text("after");
  const std::string html = Html(b, "VamoLinksSections=Yes UsePTags=Yes");
  EXPECT_NE(html.find("<div class='RTSection2' id='sctn1' align='center'>"), std::string::npos) << html;
  const size_t wrapper = html.find("RTSection2");
  // Nothing of the replaced paragraph start is left before the wrapper.
  EXPECT_EQ(html.rfind("<p", wrapper), std::string::npos) << html;
  ExpectValid(b, "VamoLinksSections=Yes UsePTags=Yes");

  // A paragraph that already holds text keeps it; the wrapper follows.
  CdBuilder t;
  t.PabDefinition(1).PabReference(1).Text("held");
  OpenSection(t, "After text", kKind2);
  t.Paragraph().Text("inside");
  CloseSection(t);
  const std::string kept = Html(t, "VamoLinksSections=Yes UsePTags=Yes");
  EXPECT_NE(kept.find("held"), std::string::npos) << kept;
  EXPECT_LT(kept.find("held"), kept.find("RTSection2")) << kept;
}

TEST_F(SectionTest, NestedSectionsCloseOnlyTheirOwnDivs) {
  for (const char* options : {"VamoLinksSections=No SectionsInCSS=Yes", "VamoLinksSections=Yes",
                              "VamoLinksSections=Yes SectionsInCSS=Yes"}) {
    SCOPED_TRACE(options);
    CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before");
    OpenSection(b, "Outer", kKind2 | 0x2);
    b.Paragraph().Text("outer-1");
    OpenSection(b, "Inner", kKind2 | 0x2);
    b.Paragraph().Text("inner");
    CloseSection(b);
    b.Paragraph().Text("outer-2");
    CloseSection(b);
    b.Paragraph().Text("after");
    const std::string html = Html(b, options);
    // The inner content closes before the outer text goes on; the outer one before "after".
    const size_t inner = html.find("inner"), outer2 = html.find("outer-2"), after = html.find("after");
    ASSERT_NE(outer2, std::string::npos) << html;
    const std::string between = html.substr(inner, outer2 - inner);
    const std::string tail = html.substr(outer2, after - outer2);
    EXPECT_NE(between.find("</div>"), std::string::npos) << html;
    EXPECT_NE(tail.find("</div>"), std::string::npos) << html;
    // The outer content div is still open after the inner section closed.
    const size_t outerContent = html.find("sctn1c");
    EXPECT_LT(outerContent, inner) << html;
    ExpectValid(b, options);
  }
}

// Every border kind, with and without the script hooks, gives valid documents with one header per bar.
TEST_F(SectionTest, EveryKindIsValidMarkup) {
  for (int kind = 0; kind <= 10; ++kind) {
    for (const char* options : {"VamoLinksSections=Yes", "VamoLinksSections=Yes SectionsInCSS=Yes ExpandAll=No"}) {
      SCOPED_TRACE(std::to_string(kind) + " " + options);
      CdBuilder b;
      b.PabDefinition(1).PabReference(1).Text("before");
      OpenSection(b, "Title---mid---right", kind <= 6 ? static_cast<uint32_t>(kind) << 28 : 0x100);
      b.TextColor(0x80, 0x40, 0x20);
      if (kind >= 7) SectionStyle(b, static_cast<uint8_t>(kind - 7));
      b.PabReference(1).Text("inside");
      CloseSection(b);
      b.PabReference(1).Text("after");
      const std::string html = Html(b, options);
      EXPECT_EQ(Count(html, "id='sctn1h'"), 1u) << html;
      EXPECT_NE(html.find("<div class='sctnc" + std::to_string(kind) + "' id='sctn1c'"), std::string::npos) << html;
      EXPECT_NE(html.find("#804020"), std::string::npos) << html;
      if (std::string(options).find("CSS") != std::string::npos) ExpectValid(b, options);
    }
  }
}

// A bar the walk meets outside any section hotspot writes the walker's form.
TEST_F(SectionTest, BarOutsideAHotspot) {
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").Bar("Loose").Paragraph().Text("after");
  const std::string html = Html(b, "VamoLinksSections=No SectionIncludeTitle=Yes");
  EXPECT_NE(html.find("<hr /><h3>Loose</h3>"), std::string::npos) << html;
  const std::string plain = Html(b, "VamoLinksSections=No");
  EXPECT_NE(plain.find("<hr />"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("Loose"), std::string::npos) << plain;
  // The rich form's divs are closed all the same.
  const std::string rich = Html(b);
  EXPECT_NE(rich.find("id='sctn1h'"), std::string::npos) << rich;
  EXPECT_EQ(Count(rich, "<div"), Count(rich, "</div>")) << rich;
  ExpectValid(b);
}

// A section hotspot whose end is missing still closes what its section opened.
TEST_F(SectionTest, SectionWithoutItsEnd) {
  for (const char* options : {"VamoLinksSections=Yes", "VamoLinksSections=No SectionsInCSS=Yes"}) {
    SCOPED_TRACE(options);
    CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before");
    OpenSection(b, "Open", kKind2);
    b.PabReference(1).Text("inside");
    const std::string html = Html(b, options);
    EXPECT_NE(html.find("inside"), std::string::npos) << html;
    EXPECT_EQ(Count(html, "<div"), Count(html, "</div>")) << html;
    ExpectValid(b, options);
  }
}

}  // namespace
