// The import's own passes over the parsed tree, the tree queries, the printer's validity and pass-through escaping.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "import/cleanup.h"
#include "platform/records/cdrecords.h"
#include "platform/text/charset.h"
#include "richtext/cdlist.h"
#include "testkit/validator.h"
#include "htmlimport_common.h"

namespace {

// Each test gets a session of its own. The parsed documents take it as a raw pointer, so session_
// keeps ownership and has to outlive them; as locals of the test body they go first.
class HtmlTree : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    session_ = NewSession();
  }
  std::unique_ptr<LSXLsiSession> session_;
};

// Three tables, one for each way into the passes: words handed to the in-memory parser, the file
// driver, and style attributes that become rules. The expected strings are the printer's output,
// so quoting and attribute order count as well as the tree's shape.
TEST_F(HtmlTree, CleanUpPasses) {
  const struct {
    // Option words for the parser, which decide the passes that run: the span merging rows use
    // "clean", the table, div and list rows "indent".
    const char* words;
    const char* html;
    const char* body;  // the body's content after the passes
  } cases[] = {
      // equal neighbouring spans merge; different ones stay
      {"clean", "<p><span class=c>foo </span><span class=c>bar</span></p>", "<p><span class=\"c\">foo bar</span></p>"},
      {"clean", "<p><span class=c>foo </span><span class=d>bar</span></p>",
       "<p><span class=\"c\">foo </span><span class=\"d\">bar</span></p>"},
      // a following single blank is taken in, two blanks stay
      {"clean", "<p><span class=c>a</span> <b>b</b></p>", "<p><span class=\"c\">a </span><b>b</b></p>"},
      // rowspan bounded by the rows that follow (the file driver's pass)
      // cells ending with a br or an empty p lose it; a body ending with an empty div loses it
      {"indent", "<table><tr><td>a<br></td><td>b<p></p></td></tr></table>",
       "<table><tr><td>a</td><td>b</td></tr></table>"},
      {"indent", "<p>x</p><div class=k><br></div>", "<p>x</p>"},
      // a div without attributes around a p disappears; one with a class stays
      {"indent", "<div><p>a</p></div><div class=k><p>b</p></div>",
       "<p>a</p><div class=\"k\"><p>b</p></div>"},
      // thead / tbody / tfoot give their rows to the table
      {"indent", "<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>b</td></tr></tbody></table>",
       "<table><tr><td>h</td></tr><tr><td>b</td></tr></table>"},
      {"indent", "<ul><li>a<br></li></ul>", "<ul><li>a</li></ul>"},
  };
  for (const auto& c : cases) {
    htmltest::Parsed p(session_.get(), c.html, c.words);
    // A failed parse ends the whole test here, since the checks below need a tree; a wrong body
    // only marks its row and the loop goes on.
    ASSERT_EQ(p.status, 0) << c.html;
    EXPECT_EQ(p.Body(), c.body) << c.html;
    // The passes move and drop nodes, and a bad link could still print correctly, so the tree is
    // checked apart from its text.
    EXPECT_EQ(CheckTreeIntegrity(p.root()), 1);
  }
  // ClampRowSpans and UnwrapFormInputs run in the file driver.
  const struct {
    // A rowspan is cut to the rows left from its own row on: 5 in the first of three rows becomes
    // 3. When 1 is left, or was written, the attribute goes altogether, as 1 is the default.
    const char* html;
    const char* body;
  } files[] = {
      {"<table><tr><td rowspan=5>a</td><td>b</td></tr><tr><td>c</td></tr><tr><td>d</td></tr></table>",
       "<table><tr><td rowspan=\"3\">a</td><td>b</td></tr><tr><td>c</td></tr><tr><td>d</td></tr></table>"},
      {"<table><tr><td rowspan=5>a</td></tr></table>", "<table><tr><td>a</td></tr></table>"},
      {"<table><tr><td rowspan=1>a</td></tr><tr><td>b</td></tr></table>",
       "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>"},
  };
  for (const auto& c : files) {
    // The file driver reads from a path, so the markup has to be on disk first.
    const std::string path = WriteFile("page.html", c.html);
    htmlimport_info* info = NewHtmlImportInfo(session_.get());
    ASSERT_EQ(ParseHtmlFile(path.c_str(), "indent", info), 0);
    std::string out;
    htmlnode_info* body = FindFirstElement(info->document, "body");
    // Starting at the body's first child keeps the body tags out of the result, which can then be
    // compared with the bare content.
    PrintHtmlTree(info->lexer, body->first_child, 0, out);
    EXPECT_EQ(out, c.body) << c.html;
    // The tree hangs on info, so this comes after the printing; out holds its own copy of the
    // text.
    FreeHtmlImportInfo(info);
  }
  htmlimport_info* info = NewHtmlImportInfo(session_.get());
  // This name is not written before, so the driver has to report status 259 instead of an empty
  // document. The info is still the caller's to free after the failure.
  EXPECT_EQ(ParseHtmlFile(PathIn("missing.html").c_str(), "indent", info), 259);
  FreeHtmlImportInfo(info);
  // -moz declarations: with "clean" the parser makes rules of the style attributes; they lose them there.
  const struct {
    // The second row keeps the blank after "color:red;", as the removal starts at the declaration
    // itself. In the third, "-moz-" stands inside a value and does not begin a declaration, so
    // nothing is cut.
    const char* style;
    const char* rule;
  } moz[] = {{"color:red;-moz-x:1;font-weight:bold", "color:red;font-weight:bold"},
             {"color:red; -moz-x:1", "color:red; "},
             {"color:x-moz-y", "color:x-moz-y"}};
  for (const auto& c : moz) {
    htmltest::Parsed p(session_.get(), std::string("<p><span style='") + c.style + "'>a</span></p>", "clean");
    htmlnode_info* style = FindFirstElement(p.root(), "style");
    ASSERT_NE(style, nullptr);
    ASSERT_NE(style->first_child, nullptr);
    // The rule's text is the first child of the style element. Searching for it with both braces
    // makes the match exact: a leftover declaration before or after would break it.
    const std::string css = p.Text(style->first_child);
    EXPECT_NE(css.find(std::string("{") + c.rule + "}"), std::string::npos) << css;
  }
  // The string is edited in place. "-moz-a:1;" goes with its semicolon and "-moz-b:2" at the end
  // has none to take, which leaves "color:red;". The result is 1 though two declarations went, so
  // it is no count.
  std::string style = "-moz-a:1;color:red;-moz-b:2";
  EXPECT_EQ(StripMozDeclarations(style), 1);
  EXPECT_EQ(style, "color:red;");
}

TEST_F(HtmlTree, Queries) {
  htmltest::Parsed p(session_.get(),
                     "<table id=t valign=top><tr id=r><td id=c nowrap>x</td></tr></table>"
                     "<div id=d><p id=p1><span id=inner>a</span></p><span id=second>b</span></div>"
                     "<div id=texts>y<br>x</div><div id=texts2><b>   </b><i>y</i><u>x</u></div>"
                     "<ol><li><ul><li id=li2>z</li></ul></li></ol><img id=i1 src='A.GIF'><img id=i2 src='b.gif'>");
  ASSERT_EQ(p.status, 0);
  // An attribute written without a value gives an empty string, an absent one nullptr; callers
  // must not treat the two alike.
  EXPECT_STREQ(GetAttributeValue(p.Id("c"), "nowrap"), "");
  EXPECT_EQ(GetAttributeValue(p.Id("c"), "valign"), nullptr);
  // Neither the cell nor its row has valign, so the value comes from the table, two levels up.
  EXPECT_STREQ(GetInheritedAttribute(p.Id("c"), "valign", "tr", "table"), "top");
  EXPECT_EQ(FindAncestorByName(p.Id("c"), "TABLE"), p.Id("t"));
  // Both names count towards one total: the inner ul and the outer ol make 2.
  EXPECT_EQ(CountAncestorsByName(p.Id("li2"), "ol", "ul"), 2);
  // siblings first, then the subtrees
  EXPECT_EQ(FindElementByName(p.Id("p1"), "span", nullptr, nullptr, nullptr), p.Id("second"));
  EXPECT_EQ(FindElementByName(p.Id("d")->first_child, "span", nullptr, nullptr, nullptr), p.Id("second"));
  int passed = 0;
  // With "second" given as a node to get past, the same search goes on and returns "inner", the
  // next match in its order.
  EXPECT_EQ(FindElementByName(p.Id("p1"), "span", nullptr, p.Id("second"), &passed), p.Id("inner"));
  EXPECT_EQ(FindElementByAttribute(p.info, p.Id("t"), "img", "src", "a.gif", 0), p.Id("i1"));
  // With the last argument 1 a part of the value is enough. Case is ignored, so b.gif would match
  // too, but i1 comes first.
  EXPECT_EQ(FindElementByAttribute(p.info, p.Id("t"), "img", "src", ".GIF", 1), p.Id("i1"));
  // The third argument limits the depth: the cell is two levels below the table, by way of the
  // row, so 2 reaches it and 1 does not.
  EXPECT_EQ(FindDescendantByTag(p.Id("t"), kTagTd, 2, 1), p.Id("c"));
  EXPECT_EQ(FindDescendantByTag(p.Id("t"), kTagTd, 1, 1), nullptr);
  // texts
  htmlnode_info* first = FindNextTextNode(p.Id("d"), nullptr, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(p.Text(first), "a");
  htmlnode_info* next = FindNextTextNode(p.Id("d"), first, 0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(p.Text(next), "b");
  // Starting from the end of "b" nothing is left inside "d", and the search does not run on into
  // the texts that follow the div.
  EXPECT_EQ(FindNextTextNode(p.Id("d"), nullptr, next->end), nullptr);
  // Here "y" and "x" share one parent, so giving up at "y" also gives up the "x" behind the br. In
  // texts2 each has an element of its own.
  EXPECT_EQ(MatchNextTextNode(p.doc(), p.Id("texts"), nullptr, "x", 0), nullptr);  // "y" gives the level up
  // a blank text is passed over, a give-up inside one child does not stop the search in the next
  htmlnode_info* x = MatchNextTextNode(p.doc(), p.Id("texts2"), nullptr, "x", 0);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(p.Text(x), "x");
  // GetNodeText: 127 bytes and a terminator in 128
  htmltest::Parsed long_text(session_.get(), "<p id=l>" + std::string(300, 'k') + "</p>");
  char buffer[128];
  // The returned length leaves out the terminator, so 300 characters in a buffer of 128 give 127.
  EXPECT_EQ(GetNodeText(long_text.info, long_text.Id("l")->first_child, buffer, sizeof buffer, "d", 0, 0), 127u);
  EXPECT_EQ(buffer[127], '\0');
  // Without a node the default text is copied and its length returned.
  EXPECT_EQ(GetNodeText(long_text.info, nullptr, buffer, sizeof buffer, "dflt", 0, 0), 4u);
  EXPECT_STREQ(buffer, "dflt");
  htmltest::Parsed spaced(session_.get(), "<p id=s>  caf\xC3\xA9 </p>");
  char lmbcs[16];
  // n goes in as the buffer's capacity and comes back as the translated length. Taking the
  // expected bytes from the translator keeps the test free of assumptions about how the accented
  // letter is encoded.
  uint16_t n = sizeof lmbcs;
  NotesTranslateText(kTranslateFromNative, "caf\xC3\xA9", 5, lmbcs, &n);
  EXPECT_EQ(GetNodeText(spaced.info, spaced.Id("s")->first_child, buffer, sizeof buffer, "", 1, 0), n);  // trimmed
  EXPECT_EQ(std::string(buffer), std::string(lmbcs, n));
}

// One tree is printed in both syntaxes and each result goes to its own validator. The source mixes
// entities, unquoted attributes, several scripts, an empty element and a comment.
TEST_F(HtmlTree, PrintedFixturesAreValid) {
  const std::string html401 =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">"
      "<html><head><title>T &amp; t</title></head><body><p class=x>a &lt; b<br>caf\xC3\xA9 "
      "\xE4\xB8\xAD\xE6\x96\x87 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A <img src=a.gif alt=\"q&quot;\"></p>"
      "<table summary=s><tr><td nowrap>c</td></tr></table><!-- note here --></body></html>";
  htmltest::Parsed p(session_.get(), html401, "indent", 1);
  ASSERT_EQ(p.status, 0);
  std::string html, xhtml;
  // A null node prints the whole document, doctype included, which the validators need; the third
  // argument chooses HTML (0) or XHTML (1).
  PrintHtmlTree(p.doc(), nullptr, 0, html);
  PrintHtmlTree(p.doc(), nullptr, 1, xhtml);
  const testkit::ValidationResult sgml = testkit::ValidateHtml401(html);
  EXPECT_TRUE(sgml.valid) << sgml.messages << html;
  const testkit::ValidationResult xml = testkit::ValidateXhtml10(xhtml);
  EXPECT_TRUE(xml.valid) << xml.messages << xhtml;
  EXPECT_NE(xhtml.find("<br />"), std::string::npos);
  // XML allows no attribute without a value, so the bare nowrap of the source has to be written
  // out with its own name.
  EXPECT_NE(xhtml.find("nowrap=\"nowrap\""), std::string::npos);
}

TEST_F(HtmlTree, PassthruRunsAreEscaped) {
  // "[[<b>x</b>]]" marked by [[ and ]] in a run, between others.
  auto textRecord = [](const std::string& text) {
    // The text starts behind eight header bytes, which stay zero except for the signature and the
    // length.
    std::string record(8, '\0');
    record += text;
    record[0] = static_cast<char>(0x85);
    record[1] = static_cast<char>(0xFF);
    // The length counts the header too and is written to one byte, so this helper suits only
    // records of up to 255 bytes; the one below has 46.
    record[2] = static_cast<char>(record.size());
    return NewRecordNode(record.data(), SIG_CD_TEXT, static_cast<uint32_t>(record.size()));
  };
  cdrecord_info* a = textRecord("<p>before [[<b>\"x\" & y</b>]] after</p>");
  cdlist_info list{};
  list.first = a;
  htmlimport_info* info = NewHtmlImportInfo(session_.get());
  // The markers are borrowed string literals, and info does not own them.
  info->passthru_start = const_cast<char*>("[[");
  info->passthru_end = const_cast<char*>("]]");
  ASSERT_EQ(EscapePassthruRuns(&list, info), 0);
  ASSERT_NE(list.first, nullptr);
  // Read through list.first and not a, so the check holds even if the pass puts another record in
  // the place of the first.
  const std::string text(reinterpret_cast<const char*>(list.first->data) + 8, list.first->length - 8);
  // Only the run between the markers is escaped; the p tags outside stay markup. Each
  // two-character marker leaves a single bracket behind.
  EXPECT_EQ(text, "<p>before [&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;] after</p>");
  // Cleared before the info is freed, so that no literal can be handed to the heap.
  info->passthru_start = info->passthru_end = nullptr;
  FreeHtmlImportInfo(info);
  for (cdrecord_info* n = list.first; n != nullptr;) {
    // The link is read before the node is freed, as it lies in the node itself.
    cdrecord_info* next = n->next;
    FreeRecordNode(n);
    n = next;
  }
}

}  // namespace
