// Selector matching on sheets the style-sheet parser reads, the cascade and the property lookups, and the CSS
// lengths, paragraph and border settings.
#include <gtest/gtest.h>

#include <string>

#include "import/csscascade.h"
#include "import/csslength.h"
#include "htmlimport_common.h"

namespace {

using htmltest::Parsed;


// Checks the CSS side of the HTML import from small inline pages and sheets: a test parses markup
// with the session, finds elements by id and compares looked-up values with literal text. Value
// does this for the sheet tests, while the later tests call the walkers, length conversions and
// style builders directly. Those last ones depend on an import info whose multipliers the test
// sets before the first conversion.
class HtmlCss : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    // The pages parsed in a test body take this session as a raw pointer. They are locals of the
    // body, so they are destroyed before the fixture and its session.
    session_ = NewSession();
  }
  // The value of the property for the element with the id (inline style, then the sheet); "(none)" when unset.
  static std::string Value(const Parsed& p, const char* id, const char* property, const csssheet_info* sheet) {
    // Set by the lookup when the returned text is the caller's to free.
    int owned = 0;
    const char* v = GetCssProperty(p.Id(id), property, &owned, sheet, nullptr);
    // Copied before the free below, since v must not be read after it. Null becomes "(none)",
    // which keeps an unset property apart from one whose value is the empty string.
    std::string out = v != nullptr ? v : "(none)";
    if (owned) FreeCssValue(v);
    return out;
  }
  std::unique_ptr<LSXLsiSession> session_;
};

TEST_F(HtmlCss, MatchingOnParsedSheets) {
  // "note" stands in the middle of one class list, at the end of another, and only as the start of
  // the word "notes" in the third, so a match by substring would wrongly style "plural".
  Parsed p(session_.get(),
           "<div class=d><p id=child class='a note b'>b</p></div>"
           "<p id=notes class='notes note'>c</p><p id=plural class=notes>d</p>"
           "<h1 id=h1>e</h1><h2 id=h2>f</h2><h3 id=h3>g</h3><p id=lang lang=en-GB>h</p><p id=other lang=english>i</p>");
  ASSERT_EQ(p.status, 0);
  // The rules set different properties where they could meet on one element, so a value found
  // points to the rule that gave it. [lang|=en] takes "en" itself or "en-" and more: en-GB
  // matches, english does not.
  htmltest::ParsedSheet s(".note { color: red } div p { margin-left: 1px } div > p { margin-right: 2px } h1, h2 { font-size: 3pt }"
          " [lang|=en] { z-index: 4 } * { text-indent: 5px }");
  const struct {
    const char* id;
    const char* property;
    const char* value;
  } cases[] = {
      {"child", "color", "red"},       // a class word among others
      {"notes", "color", "red"},       // "notes note": the second word
      {"plural", "color", "(none)"},   // "notes" is not "note"
      {"h1", "font-size", "3pt"},  // a group styles both
      {"h2", "font-size", "3pt"},
      {"h3", "font-size", "(none)"},
      {"lang", "z-index", "4"},
      {"other", "z-index", "(none)"},
      {"h3", "text-indent", "5px"},  // "*" any element
  };
  for (const auto& c : cases) EXPECT_EQ(Value(p, c.id, c.property, s.sheet), c.value) << c.id << " " << c.property;
  // The parser moves a p out of a span; as XML the tree stays as written.
  htmlimport_info* xml = NewHtmlImportInfo(session_.get());
  const char* text = "<div><span><p id='deep'>a</p></span><p id='child'>b</p></div>";
  ASSERT_EQ(ParseXmlBuffer(text, 0, "", xml), 0);
  // Walks the tree from the document node and returns the first element with the id. Nodes without
  // an id give null, so that is tested before strcmp. The cast on the last return is needed
  // because a lambda's return statements must deduce the same type, and a bare nullptr would not.
  auto byId = [&](const char* id) {
    for (htmlnode_info* n = xml->document; n != nullptr; n = NextNodeInTree(n, nullptr))
      if (GetAttributeValue(n, "id") != nullptr && std::strcmp(GetAttributeValue(n, "id"), id) == 0) return n;
    return static_cast<htmlnode_info*>(nullptr);
  };
  int owned = 0;
  // "div p" accepts a div at any height above, so the span between does not matter. "div > p"
  // looks at the parent alone: that is the span for "deep", hence null, and the div for "child".
  EXPECT_STREQ(GetCssProperty(byId("deep"), "margin-left", &owned, s.sheet, nullptr), "1px");
  EXPECT_EQ(GetCssProperty(byId("deep"), "margin-right", &owned, s.sheet, nullptr), nullptr);
  EXPECT_STREQ(GetCssProperty(byId("child"), "margin-right", &owned, s.sheet, nullptr), "2px");
  // byId hands out nodes of this tree, so the info is freed only after the last lookup.
  FreeHtmlImportInfo(xml);
}

TEST_F(HtmlCss, CascadeIdBeatsClassBeatsElement) {
  Parsed p(session_.get(), "<p id=x class=c style='margin-top:9px'>a</p><p id=y class=c>b</p><p id=z>c</p>"
                           "<P ID=up>d</P>");
  // Order in the text does not matter; within a rule the first declaration of a name wins.
  htmltest::ParsedSheet s("p { color: black; font-size: 1pt } .c { color: green; color: blue } #x { color: red } #y { z-index: 1 }");
  // Element x meets the p, .c and #x rules, and the id decides. For y the #y rule has no color, so
  // the lookup goes on to .c, whose first declaration is green. Only the p rule is left for z.
  EXPECT_EQ(Value(p, "x", "color", s.sheet), "red");
  EXPECT_EQ(Value(p, "y", "color", s.sheet), "green");
  EXPECT_EQ(Value(p, "z", "color", s.sheet), "black");
  EXPECT_EQ(Value(p, "up", "font-size", s.sheet), "1pt");  // upper-case tag
  EXPECT_EQ(Value(p, "x", "margin-top", s.sheet), "9px");   // inline style first
  // the inline style is parsed once and kept with the element
  EXPECT_NE(p.Id("x")->style_cache, nullptr);
  // StyleAttrElem: an inline style anywhere on the walk wins over a rule of the element itself
  Parsed q(session_.get(), "<div style='color:teal'><p id=in class=c>x</p></div>"
                           "<table><tr><td style='color:navy'><p id=cellp>y</p></td></tr></table>");
  // Reports where the value came from. The cases below show 1 for an inline style, 2 for an
  // attribute, 3 for an element name and 0 for nothing found.
  uint16_t found = 0;
  int owned = 0;
  // The paragraph's own class has a green rule in this sheet, yet the teal of the enclosing div's
  // inline style is returned.
  const char* v = StyleAttrElem(q.Id("in"), "color", nullptr, nullptr, nullptr, nullptr, nullptr, &found, 1, &owned,
                                s.sheet, nullptr);
  EXPECT_STREQ(v, "teal");
  EXPECT_EQ(found, 1);
  // a p inside a td does not climb into the td
  v = StyleAttrElem(q.Id("cellp"), "color", nullptr, nullptr, nullptr, nullptr, nullptr, &found, 1, &owned, nullptr,
                    nullptr);
  EXPECT_EQ(v, nullptr);
  // The call before left 1 here, so this also shows that a failed search resets the result.
  EXPECT_EQ(found, 0);
  // attribute, then element names
  Parsed r(session_.get(), "<font color=red><b id=bold>x</b></font>");
  // With no font-weight style to find, the names "b" and "strong" are tried against the elements.
  // The value returned is the matching name, not a weight.
  v = StyleAttrElem(r.Id("bold"), "font-weight", nullptr, "b", "strong", nullptr, nullptr, &found, 1, &owned, nullptr,
                    nullptr);
  EXPECT_STREQ(v, "b");
  EXPECT_EQ(found, 3);
  if (owned) FreeCssValue(v);
  owned = 0;
  // The third argument names an attribute. The b element has none, so the walk climbs to the font
  // element and takes its color=red.
  v = StyleAttrElem(r.Id("bold"), "color", "color", nullptr, nullptr, nullptr, nullptr, &found, 1, &owned, nullptr,
                    nullptr);
  EXPECT_STREQ(v, "red");
  EXPECT_EQ(found, 2);
}

// The sheet keeps an index of its rules by key for the lookups: the rules consulted, and their order, are those of
// the sorted lists; rules added after a lookup are seen by the next one; a compound whose newest condition is not
// its key keeps its place.
TEST_F(HtmlCss, IndexedLookupsConsultTheRulesInListOrder) {
  Parsed p(session_.get(), "<p id=words class='zeta alpha  zeta beta'>a</p><div id=any>b</div><span id=named>c</span>"
                           "<p id=main class=x>d</p><P ID=upper>e</P><em id=late>f</em>");
  ASSERT_EQ(p.status, 0);
  // .alpha and .zeta both set color and margin-top, and .zeta comes first both in the sheet and in
  // the class attribute. Only the sorted order of the rules can therefore give "a" and 1px.
  htmltest::ParsedSheet s(".zeta { color: z } .alpha { color: a; margin-top: 1px } .zeta { margin-top: 2px }"
                          " span { color: named } * { color: any } div { z-index: 7 } p { font-size: 3pt }"
                          " p.x#main { color: compound }");
  const struct {
    const char* id;
    const char* property;
    const char* value;
  } cases[] = {
      {"words", "color", "a"},          // "alpha" files before "zeta", whatever the attribute's order
      {"words", "margin-top", "1px"},
      {"any", "color", "any"},          // "*" of the element list
      {"any", "z-index", "7"},
      {"named", "color", "named"},      // the element's own rule files before those of any element
      {"main", "color", "compound"},    // every condition of the compound met
      {"upper", "font-size", "3pt"},    // element names compare without case
      {"late", "color", "any"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(p, c.id, c.property, s.sheet), c.value) << c.id << " " << c.property;
  // No rule sets this yet. The .beta rule added below turns the same lookup into 4px.
  EXPECT_EQ(Value(p, "words", "text-indent", s.sheet), "(none)");
  // The parser takes the address of the sheet pointer, and a local copy is passed. The lookups
  // below still go through s.sheet, so they need the new rules to be added to that same sheet and
  // its index to be brought up to date.
  csssheet_info* sheet = s.sheet;
  const std::string more = "em { color: late } #words { color: byid } .beta { text-indent: 4px }";
  ASSERT_EQ(ParseStyleSheet(&sheet, more.data(), static_cast<uint32_t>(more.size())), 0);
  // The new em rule now comes before the "*" rule that answered "any" above. Likewise #words now
  // beats the .alpha rule for "words".
  EXPECT_EQ(Value(p, "late", "color", s.sheet), "late");
  EXPECT_EQ(Value(p, "late", "text-indent", s.sheet), "(none)");
  EXPECT_EQ(Value(p, "words", "color", s.sheet), "byid");
  EXPECT_EQ(Value(p, "words", "text-indent", s.sheet), "4px");
  // A compound whose newest condition is not its key.
  htmltest::ParsedSheet odd("#main[title] { color: never } p.x#main { color: compound } #main { z-index: 2 }");
  // The element has no title attribute, so the first rule must be passed over although its id
  // fits. The lookup then has to go on to the other rules for this element.
  EXPECT_EQ(Value(p, "main", "color", odd.sheet), "compound");
  EXPECT_EQ(Value(p, "main", "z-index", odd.sheet), "2");
  // Many rules: each element finds its own.
  std::string many;
  // Makes the classes c0 to c2999, so c3000 below is one past the last and must find nothing.
  // Element a matches two rules, and c17 comes before c2999 both in the sheet and as text.
  for (int i = 0; i < 3000; ++i) many += ".c" + std::to_string(i) + " { z-index: " + std::to_string(i) + " } ";
  htmltest::ParsedSheet big(many);
  Parsed q(session_.get(), "<p id=a class='c17 c2999'>a</p><p id=b class=c1500>b</p><p id=c class=c3000>c</p>");
  EXPECT_EQ(Value(q, "a", "z-index", big.sheet), "17");
  EXPECT_EQ(Value(q, "b", "z-index", big.sheet), "1500");
  EXPECT_EQ(Value(q, "c", "z-index", big.sheet), "(none)");
}

TEST_F(HtmlCss, DeclarationLookupsAndShorthands) {
  // Margin values are dealt out by their count: of two, the first is top and bottom and the second
  // the sides; a third is the bottom. Four border widths run top, right, bottom, left, so left is
  // 4px. An empty expected value means the shorthand answered with empty text, while "(none)"
  // means null. A semicolon inside quotes does not end a declaration.
  const struct {
    const char* style;
    const char* property;
    const char* value;
  } cases[] = {
      {"margin: 1px 2px", "margin-top", "1px"},
      {"margin: 1px 2px", "margin-bottom", "1px"},
      {"margin: 1px 2px", "margin-left", "2px"},
      {"margin: 1px", "margin-right", "1px"},
      {"margin: 1px 2px 3px", "margin-bottom", "3px"},
      {"margin: 1px", "margin-foo", "0in"},
      {"border: 1px solid #ff0000", "border-width", "1px"},
      {"border: 1px solid #ff0000", "border-style", "solid"},
      {"border: 1px solid #ff0000", "border-color", "#ff0000"},
      {"border: 1px solid red", "border-color", ""},
      {"border: none", "border-width", "none"},
      {"border-top: 2px dotted", "border-top-width", "2px"},
      {"border-top: 2px dotted", "border-top-style", "dotted"},
      {"border-top: thin solid", "border-top-width", "thin"},
      {"border: 2px solid blue", "border-top-width", "2px"},
      {"border: thin solid blue", "border-top-width", "thin"},  // pass 2 gives the keyword as pass 1
      {"border-width: 1px 2px 3px 4px", "border-top-width", "1px"},
      {"border-width: 1px 2px 3px 4px", "border-left-width", "4px"},
      {"border-width: 1px 2px 3px 4px", "border-left", "4px"},
      {"border: 1px solid", "border-top", "(none)"},
      {"border-left-color: red", "border-top", "red"},
      {"background: url(x.gif) no-repeat", "background-image", "url(x.gif)"},
      {"background: url(x.gif) no-repeat", "background-repeat", "no-repeat"},
      {"background: url(x.gif) no-repeat", "background-color", ""},
      {"background: #ffffff", "background-color", "#ffffff"},
      {"background: rgb(1, 2, 3)", "background-color", "rgb(1,2,3)"},
      {"color: red; color: blue", "color", "red"},
      {"COLOR : red ", "color", "red"},
      {"font-family: 'a;b'; color: red", "color", "red"},
      {"font-size", "font-size", "(none)"},
  };
  for (const auto& c : cases) {
    cssdeclarations_info* d = ParseCssDeclarations(c.style, static_cast<uint32_t>(std::strlen(c.style)));
    int owned = 0;
    // The result is compared before the declarations are freed, as text that is not owned by the
    // caller can belong to them.
    const char* v = LookupCssDeclaration(d, c.property, &owned);
    EXPECT_EQ(v != nullptr ? std::string(v) : std::string("(none)"), c.value) << c.style << " / " << c.property;
    if (owned) FreeCssValue(v);
    FreeCssDeclarations(d);
  }
}

TEST_F(HtmlCss, HelpersOfTheWalkers) {
  Parsed p(session_.get(),
           "<div id=z1 style='z-index:999'>a</div><div id=z2 style='z-index:auto'>b</div>"
           "<div id=pos style='left:3px'>c</div><div id=sec class=sctncx style='color:red'>d</div>"
           "<div id=rts class=RTSection1><div class=sctnc2 style='color:blue'>e</div></div>"
           "<p id=plain align=left dir=ltr>f</p><p id=fancy align=center>g</p>"
           "<p id=quotes style=\"color: x'y; left: 1px; font-family:a'b&quot;c|d\">h</p>"
           "<p id=four style=\"left: 1px; font-family:a'b&quot;c|d~\">h</p>");
  // The value counts, not just the property: z-index 999 does not make an element positioned,
  // while auto does. A left offset is enough by itself.
  EXPECT_EQ(IsPositionedElement(p.info, p.Id("z1"), 0), 0);
  EXPECT_EQ(IsPositionedElement(p.info, p.Id("z2"), 0), 1);
  EXPECT_EQ(IsPositionedElement(p.info, p.Id("pos"), 0), 1);
  int owned = 0;
  // The ordinary lookup gives null for this class even though the inline style has a color; only
  // the section lookup reads it. For "rts" that lookup finds the style on the inner div.
  EXPECT_EQ(GetCssProperty(p.Id("sec"), "color", &owned, nullptr, nullptr), nullptr);
  EXPECT_STREQ(GetSectionContentStyle(p.Id("sec"), "color", &owned), "red");
  EXPECT_STREQ(GetSectionContentStyle(p.Id("rts"), "color", &owned), "blue");
  EXPECT_EQ(HasOnlyDefaultAttributes(p.Id("plain")), 0);  // the id attribute
  // "auto" is read as 0, not as the default. The default 7 is returned only when the property is
  // missing, as for top below.
  EXPECT_EQ(GetCssNumber(p.Id("z2"), "z-index", nullptr, nullptr, 7), 0);
  EXPECT_EQ(GetCssNumber(p.Id("pos"), "left", nullptr, nullptr, 7), 3);
  EXPECT_EQ(GetCssNumber(p.Id("pos"), "top", nullptr, nullptr, 7), 7);
  // name='value' pairs quoted with a quote the value does not hold
  const char* names[] = {"font-family", "color", "left", nullptr};
  std::string text;
  AppendCssAttributes(p.Id("quotes"), names, nullptr, nullptr, text);
  // the apostrophes pair up over the semicolons: one declaration, holding three kinds of quote
  EXPECT_EQ(text, "color=~x'y; left: 1px; font-family:a'b\"c|d~ ");
  // AppendCssAttributes adds to the string, so the earlier result must be cleared first.
  text.clear();
  const char* family[] = {"font-family", "left", nullptr};
  AppendCssAttributes(p.Id("four"), family, nullptr, nullptr, text);
  EXPECT_EQ(text, "left='1px' ");  // a value holding all four quotes is left out
}

TEST_F(HtmlCss, LengthsAndParagraphAndBorderSettings) {
  htmlimport_info* info = NewHtmlImportInfo(session_.get());
  // Set by hand so that the expected numbers below are known: with 0.15 inch to the em, 2ex gives
  // 0.15 inch, an ex being half an em.
  info->pixel_multiplier = 15;
  info->em_multiplier = 0.15f;
  info->inches_per_cm = 1 / 2.54f;
  info->inches_per_mm = 1 / 25.4f;
  info->inches_per_point = 1 / 72.0f;
  const struct {
    const char* text;
    float inches;
    int pixels;
  } lengths[] = {
      {"12px", 0.125f, 12}, {"12PX", -1, -1},     {"1pc", 1 / 6.0f, 16}, {"2ex", 0.15f, 29},
      {"inherit", 0, 0},    {"0", -1, -1},        {"10pt", 10 / 72.0f, 13}, {"10 pt", -1, 13},
      {"100", 100 / 96.0f, 100}, {"100%", -1, -1}, {"1in", 1, 96},      {"2.54cm", 1, 96},
  };
  for (const auto& c : lengths) {
    // The -1 is the fallback, returned when the text is not accepted. Pixels count 96 to the inch,
    // so 12px is 12/96 = 0.125, and a bare 100 is taken as pixels. The two functions differ on "10
    // pt": inches fall back, while pixels give 10/72 * 96, cut to 13.
    EXPECT_NEAR(CssLengthToInches(info, c.text, -1), c.inches, 1e-5) << c.text;
    EXPECT_EQ(CssLengthToPixels(info, c.text, -1), c.pixels) << c.text;
  }
  // With this set, a plain "0" is a real length; without it the table above expects the fallback.
  // It is put back so that the checks below run with the earlier setting.
  info->allow_zero_size = 1;
  EXPECT_EQ(CssLengthToInches(info, "0", -1), 0);
  info->allow_zero_size = 0;

  Parsed p(session_.get(),
           "<div style='margin-left:10px'><div style='margin-left:10px'><div id=third style='margin-left:10px'>x</div>"
           "</div></div><p id=worked style='margin-top:0.5em'>w</p><p id=mso class=MsoNormal>m</p>"
           "<table><tr><td><p id=incell>c</p></td></tr></table><p id=indent style='text-indent:5%'>i</p>"
           "<p id=quoted style=\"text-align:left' LeftMargin='9\">q</p><img id=img src=a.gif hspace=10>"
           "<img id=shadow src=b.gif style='border-bottom-width:12px;border-right-width:12px'>"
           "<table id=bordered border=1><tr><td>t</td></tr></table><table id=plain><tr><td>u</td></tr></table>"
           "<table><tr><td id=red style='border-color:1px solid #ff0000;border-style:dotted'>r</td>"
           "<td id=rgb style='border-color:rgb(1,2,3) solid'>s</td></tr></table>");
  ASSERT_EQ(p.status, 0);
  // Three nested margins of 10px add up to 30/96 = 0.3125 inch. The nearest mode stops at the
  // element's own 10/96.
  EXPECT_NEAR(AccumulateCssLength(info, p.Id("third"), "margin-left", kAccumulateTotal, 0), 0.3125f, 1e-5);
  EXPECT_NEAR(AccumulateCssLength(info, p.Id("third"), "margin-left", kAccumulateNearest, 0), 0.104166f, 1e-4);
  std::string out;
  BuildParagraphStyle(info, p.Id("worked"), out);
  EXPECT_EQ(out, "-LIST_TYPE Above='1.5' Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' "
                 "LeftMarginFirst='1.00in' FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'");
  BuildParagraphStyle(info, p.Id("mso"), out);
  // The string still held Above from the call before, so this also shows that BuildParagraphStyle
  // replaces its output instead of adding to it.
  EXPECT_EQ(out.find("Above"), std::string::npos);
  BuildParagraphStyle(info, p.Id("incell"), out);
  EXPECT_EQ(out.find("Above"), std::string::npos);
  BuildParagraphStyle(info, p.Id("indent"), out);
  EXPECT_NE(out.find(" FirstLeftMarginPercent='6%'"), std::string::npos) << out;
  BuildParagraphStyle(info, p.Id("quoted"), out);
  // The style value itself contains an apostrophe, so it is written in double quotes. In single
  // quotes its text would end early and LeftMargin='9' would be read as a setting of its own.
  EXPECT_NE(out.find(" Justify=\"left' LeftMargin='9\" "), std::string::npos) << out;
  EXPECT_EQ(out.find("LeftMargin='9'"), std::string::npos);

  // The one hspace value goes to both the left and the right side.
  CalcBorderSetFromHTML(info, p.Id("img"), out, 1);
  EXPECT_EQ(out, " OuterLeft='10' OuterRight='10'");
  // Bottom and right widths of 12px with no other sides are turned into a drop shadow, and the
  // border itself is written as none.
  CalcBorderSetFromHTML(info, p.Id("shadow"), out, 0);
  EXPECT_EQ(out, " BorderEffects='DROP_SHADOW' BorderStyle='none'");
  CalcBorderSetFromHTML(info, p.Id("bordered"), out, 0);
  EXPECT_EQ(out, " BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1' "
                 "BorderThicknessRight='1' BorderStyle='SOLID'");
  CalcBorderSetFromHTML(info, p.Id("plain"), out, 1);
  // A table without a border attribute gives empty text, which also replaces the previous result.
  EXPECT_EQ(out, "");
  std::string cell;
  EXPECT_EQ(BuildCellBorderStyle(info, p.Id("red"), cell), 1);
  // Only the color is picked out of the three words in border-color, and the dotted style is
  // written as solid.
  EXPECT_EQ(cell, " CellBorderColor='#ff0000' CellBorderStyle='solid'");
  cell.clear();
  BuildCellBorderStyle(info, p.Id("rgb"), cell);
  // The word solid inside border-color does not count as a style, so no CellBorderStyle is
  // written.
  EXPECT_EQ(cell, " CellBorderColor='rgb(1,2,3)'");
  FreeHtmlImportInfo(info);
}

}  // namespace
