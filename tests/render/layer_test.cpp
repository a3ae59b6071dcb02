// Layers and layout regions rendered from records saved in a note: positioned layer divs, empty layers, region and
// element divs with their pixel positions, hidden elements and text boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <regex>
#include <string>

#include "richtext/lengths.h"
#include "hotspot_fixture.h"
#include "platform/records/cdrecords.h"

using testkit::CdBuilder;

namespace {

// The parsed length is copied as raw bytes, so the target needs no alignment, but it must have
// room for a whole length_value.
void PutLength(uint8_t* at, const char* text) {
  length_value v{};
  ParseLengthValue(&v, text, 0);
  std::memcpy(at, &v, sizeof v);
}

// A layer's opening: CDBEGIN, the layer record, positioning, box size and background colour.
CdBuilder& OpenLayer(CdBuilder& b, uint8_t scheme, const char* top = "10px", const char* left = "20px") {
  // The layer is left open on return: the caller adds the content and then End(SIG_CD_LAYER).
  // Positioning, size and colour follow the layer record directly, ahead of any content.
  b.Begin(SIG_CD_LAYER).Record(SIG_CD_LAYER, std::string(16, '\0'));
  CDPOSITIONING p{};
  p.Header.Signature = static_cast<uint8_t>(SIG_CD_POSITIONING);
  p.Header.Length = sizeof p;
  p.Scheme = scheme;
  p.ZIndex = 3;
  PutLength(p.Top, top);
  PutLength(p.Left, left);
  b.Struct(SIG_CD_POSITIONING, p);
  CDBOXSIZE box{};
  box.Header.Signature = static_cast<uint8_t>(SIG_CD_BOXSIZE);
  box.Header.Length = sizeof box;
  PutLength(box.Width, "200px");
  PutLength(box.Height, "50px");
  b.Struct(SIG_CD_BOXSIZE, box);
  // Six colour bytes: the word 0x0001 with its low byte first, then red, green and blue as 0x10,
  // 0x20 and 0x30, which the tests look for as rgb(16,32,48), and a last zero.
  return b.Record(SIG_CD_BACKGROUNDCOLOR, {0x01, 0x00, 0x10, 0x20, 0x30, 0x00});
}

// Positions and sizes are in twips, 1440 to the inch, and are written at 96 pixels to the inch, so
// 15 twips make a pixel: a width of 2880 comes out as 192px. Header.Length covers the structure
// alone; a caller that puts text behind it has to raise the length itself.
CDLAYOUTELEMENT Element(uint16_t signature, uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
  CDLAYOUTELEMENT e{};
  e.Header.Signature = static_cast<uint8_t>(signature);
  e.Header.Length = sizeof e;
  e.Left = left;
  e.Top = top;
  e.Width = width;
  e.Height = height;
  e.FontID = testkit::Font();
  return e;
}

// Opens a region that lasts until LayoutEnd. The default size of 7200 by 2880 twips is 480 by 192
// pixels.
CdBuilder& Layout(CdBuilder& b, uint16_t left, uint16_t width = 7200, uint16_t height = 2880, uint32_t flags = 0) {
  CDLAYOUT r{};
  r.Header.Signature = static_cast<uint8_t>(SIG_CD_LAYOUT);
  r.Header.Length = sizeof r;
  r.Left = left;
  r.Width = width;
  r.Height = height;
  r.Flags = flags;
  return b.Struct(SIG_CD_LAYOUT, r);
}
CdBuilder& LayoutEnd(CdBuilder& b) { return b.Record(SIG_CD_LAYOUTEND, std::string(16, '\0')); }

class LayerTest : public HotspotRenderTest {};

// Each scheme number selects a CSS position; 7, outside the range 0 to 3, has to come out as
// absolute. The opening tag is compared as one string, so the order and spacing of the properties
// count too.
TEST_F(LayerTest, PositionedLayers) {
  struct Case {
    uint8_t scheme;
    const char* position;
  };
  for (const Case& c : {Case{0, "static; "}, Case{1, "absolute; "}, Case{2, "relative; "}, Case{3, "fixed; "},
                        Case{7, "absolute; "}}) {
    SCOPED_TRACE(c.scheme);
    CdBuilder b;
    b.Paragraph().Text("before");
    OpenLayer(b, c.scheme);
    b.Paragraph().PabDefinition(2).PabReference(2).Text("in the layer");
    b.End(SIG_CD_LAYER);
    b.Paragraph().Text("after");
    const std::string html = Html(b);
    const std::string expected = std::string("<div style=\"position: ") + c.position +
                                 "top: 10px; left: 20px; z-index: 3; width: 200px; height: 50px; "
                                 "background-color: rgb(16,32,48); \">";
    const size_t open = html.find(expected);
    ASSERT_NE(open, std::string::npos) << html;
    const size_t inside = html.find("in the layer");
    EXPECT_LT(open, inside) << html;
    // The layer's div closes before what follows.
    const std::string tail = html.substr(inside, html.find("after") - inside);
    EXPECT_NE(tail.find("</div>"), std::string::npos) << html;
    ExpectValid(b);
  }
}

// A stored length that is not a number, or is infinite or huge, is written as a number a browser reads, in every
// unit: no "nan", no wrapped integer.
TEST_F(LayerTest, LengthsThatAreNotNumbersAreWrittenAsNumbers) {
  // 3e9 is an ordinary finite number, but it lies above 2147483647, the largest 32-bit signed
  // integer, so it catches a wrapped conversion that the infinities and NaNs might not.
  const double values[] = {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 3e9};
  const uint8_t units[] = {kLengthUnitTwips, kLengthUnitPixels, kLengthUnitPercent,
                           kLengthUnitEm,    kLengthUnitEx,     kLengthUnitCh};
  // The pattern accepts any of the suffixes for any unit, so the check is about the number: an
  // optional minus, digits and perhaps a fraction. Text such as nan, inf or 1e+300 does not match.
  // The left property is included because the style cut out below runs on to z-index and
  // regex_match has to cover all of it.
  const std::regex number("top: -?[0-9]+(\\.[0-9]+)?(in|px|%|em|ex|ch); left: 20px; ");
  for (double value : values) {
    for (uint8_t unit : units) {
      SCOPED_TRACE(std::to_string(value) + " unit " + std::to_string(unit));
      CdBuilder b;
      b.Paragraph().Text("before");
      OpenLayer(b, 1);
      b.Paragraph().PabDefinition(2).PabReference(2).Text("in the layer");
      b.End(SIG_CD_LAYER);
      // The layer's top as stored: patched into the positioning record after it was built.
      std::vector<uint8_t> records = b.Records();
      // Signatures and Offsets run in step, one entry for each record, so the index found in the
      // first gives the record's byte position in the second.
      size_t record = 0;
      while (record < b.Signatures().size() && b.Signatures()[record] != SIG_CD_POSITIONING) ++record;
      ASSERT_LT(record, b.Signatures().size());
      const size_t at = b.Offsets()[record] + offsetof(CDPOSITIONING, Top);
      // The value is filled in directly because PutLength starts from text, while this needs exact
      // doubles such as a negative NaN.
      length_value v{};
      v.length = value;
      v.unit = unit;
      std::memcpy(records.data() + at, &v, sizeof v);
      // The patched bytes are rendered, not the builder: b still holds the 10px that OpenLayer
      // stored.
      const auto rendered = RenderWith(records, "Generation=Fragment");
      EXPECT_EQ(rendered.status, 0);
      const std::string html = rendered.text;
      const size_t top = html.find("top: ");
      ASSERT_NE(top, std::string::npos) << html;
      const std::string style = html.substr(top, html.find("z-index", top) - top);
      EXPECT_TRUE(std::regex_match(style, number)) << style;
    }
  }
}

// The layer holds a paragraph record and two references but no text, so its div has to close right
// after its opening tag. The text behind the layer must still be written.
TEST_F(LayerTest, LayerOfParagraphReferencesOnlyIsEmpty) {
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before");
  OpenLayer(b, 1);
  b.Paragraph().PabReference(1).PabReference(1);
  b.End(SIG_CD_LAYER);
  b.Paragraph().PabReference(1).Text("after");
  const std::string html = Html(b);
  EXPECT_NE(html.find("background-color: rgb(16,32,48); \"></div>"), std::string::npos) << html;
  EXPECT_NE(html.find("after"), std::string::npos) << html;
  ExpectValid(b);
}

// Lefts are counted from 1440 twips: a region at 2880 gives (2880 - 1440) / 15 = 96px, and one at
// 1000 gives 0px, not a negative left. The element at 2880 gets 96px with the region at 1000 and
// at 2880 alike, so its left does not shift with the region's.
TEST_F(LayerTest, RegionPositionsAndSizes) {
  struct Case {
    const char* name;
    uint16_t region_left;
    std::string options;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"region near the margin", 1000, "",
       {"<div class=\"RTLayout\" style=\"position:relative;top:0px;left:0px;z-index:1; "
        "background-color:rgb(255,255,255);width:480px;height:192px; \">",
        "<div class=\"RTLayoutFld\" style=\"position:absolute;top:24px;left:96px;z-index:2; width:192px;height:48px; "}},
      {"region one inch in", 2880, "", {"position:relative;top:0px;left:96px;z-index:1; "}},
      {"outlook", 2880, "SupportOutlook=Yes",
       {"<div class=\"RTLayoutFld\" style=\"position:absolute;top:auto;left:96px;z-index:2;width:192px;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CdBuilder b;
    b.Paragraph().Text("before");
    Layout(b, c.region_left);
    b.Struct(SIG_CD_LAYOUTFIELD, Element(SIG_CD_LAYOUTFIELD, 2880, 360, 2880, 720));
    b.Text("field text");
    LayoutEnd(b);
    b.Paragraph().Text("after");
    const std::string html = Html(b, c.options);
    for (const std::string& e : c.expected) EXPECT_NE(html.find(e), std::string::npos) << e << "\n" << html;
    // The one case with options is the Outlook case, where the element has top:auto and must not
    // write its height of 720 / 15 = 48px.
    if (!c.options.empty()) {
      EXPECT_EQ(html.find("height:48px"), std::string::npos) << html;
    }
    EXPECT_NE(html.find("field text"), std::string::npos) << html;
    EXPECT_EQ(Count(html, "<div"), Count(html, "</div>")) << html;
    ExpectValid(b, c.options);
  }
}

TEST_F(LayerTest, HiddenElementsWriteNothing) {
  CdBuilder b;
  // Definition 5 carries 0x0010, the flag that hides a paragraph when reading; definition 1 does
  // not.
  b.PabDefinition(1).PabDefinition(5, kPabJustifyLeft, 1440, 0, 1440, 0x0010).PabReference(1).Text("before");
  Layout(b, 1440);
  b.Struct(SIG_CD_LAYOUTGRAPHIC, Element(SIG_CD_LAYOUTGRAPHIC, 1440, 0, 1440, 1440));
  // The reference that hides the graphic comes after the element record, so a div written as soon
  // as the element is met would show up in the count of RTLayoutImg below.
  b.PabReference(5).Text("hidden graphic text");
  b.Struct(SIG_CD_LAYOUTGRAPHIC, Element(SIG_CD_LAYOUTGRAPHIC, 2880, 0, 1440, 1440));
  b.PabReference(1).Text("shown graphic text");
  LayoutEnd(b);
  const std::string html = Html(b, "RespectHiddenFormulas=Yes");
  EXPECT_EQ(Count(html, "RTLayoutImg"), 1u) << html;
  EXPECT_EQ(html.find("hidden graphic text"), std::string::npos) << html;
  EXPECT_NE(html.find("shown graphic text"), std::string::npos) << html;
  ExpectValid(b, "RespectHiddenFormulas=Yes");
}

TEST_F(LayerTest, TextBoxLeftComesFromTheRegion) {
  // The same text box after nothing and after a field whose content record holds another word at byte 2.
  for (bool fieldFirst : {false, true}) {
    SCOPED_TRACE(fieldFirst);
    CdBuilder b;
    b.Paragraph().Text("x");
    Layout(b, 1440);
    if (fieldFirst) {
      b.Struct(SIG_CD_LAYOUTFIELD, Element(SIG_CD_LAYOUTFIELD, 1440, 0, 1440, 360));
      b.Text("a field value that is long");
    }
    // Left becomes (4320 - 1440) / 15 = 192px and top 720 / 15 = 48px, with or without the field
    // in front.
    CDLAYOUTELEMENT t = Element(SIG_CD_LAYOUTTEXT, 4320, 720, 2880, 720);
    t.Flags = 0x00000001 | 0x20000000;
    t.BackColor = COLOR_VALUE{0x0001, 1, 2, 3, 0};
    const std::string text = "Box one\nline two";
    // The text lies behind the structure in the same record, so the length covers both. It is cast
    // to one byte, so the structure and these 16 characters together must stay below 256.
    t.Header.Length = static_cast<uint8_t>(sizeof t + text.size());
    b.Struct(SIG_CD_LAYOUTTEXT, t, text);
    LayoutEnd(b);
    const std::string html = Html(b);
    EXPECT_NE(html.find("<div class=\"RTLayoutTxt\" style=\"position:absolute;top:48px;left:192px;z-index:2; "
                        "width:192px;height:48px; "),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("background-color:rgb(1,2,3); text-align:center; border:1px solid black;\">Box one<br />"
                        "line two</div>"),
              std::string::npos)
        << html;
    ExpectValid(b);
  }
}

// A second region starts while the first one and its field are open, and neither gets a LayoutEnd.
// The class is searched with its closing quote so that RTLayoutFld is not counted as a region.
TEST_F(LayerTest, RegionWithoutEndClosesItsDivs) {
  CdBuilder b;
  b.Paragraph().Text("x");
  Layout(b, 1440);
  b.Struct(SIG_CD_LAYOUTFIELD, Element(SIG_CD_LAYOUTFIELD, 1440, 0, 1440, 360));
  Layout(b, 2880);
  const std::string html = Html(b);
  EXPECT_EQ(Count(html, "class=\"RTLayout\""), 2u) << html;
  EXPECT_EQ(Count(html, "<div"), Count(html, "</div>")) << html;
}

// A layout field's keyword options are written as a box for every option; a field as its form control.
TEST_F(LayerTest, FieldElementsUseTheFormWriters) {
  CdBuilder b;
  b.Paragraph().Text("x");
  Layout(b, 1440);
  b.Struct(SIG_CD_LAYOUTFIELD, Element(SIG_CD_LAYOUTFIELD, 1440, 0, 2880, 720));
  CDKEYWORD k{};
  k.FontID = testkit::Font();
  k.Keywords = 2;
  // Behind the fixed part come the characters 01, filled up to four bytes with zeros, then a
  // two-byte length for each option, 3 for Red and 4 for Blue, then the texts with no separator.
  std::string tail = std::string("01") + std::string(2, '\0');
  // The braces matter: std::string{3, 0} is the two bytes 3 and 0, while std::string(3, 0) would
  // be three zero bytes and would shift all that follows.
  tail += std::string{3, 0} + std::string{4, 0} + "RedBlue";
  b.Struct(SIG_CD_KEYWORD, k, tail);
  b.Struct(SIG_CD_LAYOUTFIELD, Element(SIG_CD_LAYOUTFIELD, 1440, 1440, 2880, 720));
  b.Field("Subject");
  LayoutEnd(b);
  const std::string html = Html(b);
  const size_t first = html.find("RTLayoutFld"), second = html.find("RTLayoutFld", first + 1);
  ASSERT_NE(second, std::string::npos) << html;
  // The slice stops at the second element's div, so Red, Blue and the checkbox must come from the
  // keyword element. The disabled control is looked for after that point, where the Subject field
  // is.
  const std::string boxes = html.substr(first, second - first);
  EXPECT_NE(boxes.find("Red"), std::string::npos) << html;
  EXPECT_NE(boxes.find("Blue"), std::string::npos) << html;
  EXPECT_NE(boxes.find("type=\"checkbox\""), std::string::npos) << html;
  EXPECT_NE(html.find("disabled=\"disabled\"", second), std::string::npos) << html;
  EXPECT_EQ(Count(html, "<div"), Count(html, "</div>")) << html;
  ExpectValid(b);
}

}  // namespace
