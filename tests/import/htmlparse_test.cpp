// The parse drivers: libtidy's tree copied into our document tree, the drivers' words and settings, the nesting
// bounds, the input streams, and the printer.
#include <gtest/gtest.h>

#include <link.h>
#include <pthread.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "import/htmlparse.h"
#include "import/htmlprint.h"
#include "platform/records/cdrecords.h"
#include "platform/text/charset.h"
#include "richtext/cdlist.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "testkit/storebuilder.h"
#include "htmlimport_common.h"
#include "testkit/keptpages.h"
#include "testkit/tidyoracle.h"

namespace {

using htmltest::Parsed;

class HtmlParse : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    session_ = NewSession();
  }
  std::unique_ptr<LSXLsiSession> session_;
};

TEST_F(HtmlParse, TreeHoldsTypesNamesAttributesAndTextInOneBuffer) {
  Parsed p(session_.get(), "<p id=a class='x y'>one&nbsp;two <b>three</b></p><table><tr><td nowrap>c</td></tr></table>");
  ASSERT_EQ(p.status, 0);
  htmlnode_info* para = p.Id("a");
  ASSERT_NE(para, nullptr);
  EXPECT_EQ(para->tag, kTagP);
  EXPECT_TRUE(para->tag_flags & kTagParagraphBlock);
  EXPECT_EQ(para->type, kHtmlStartTag);
  EXPECT_STREQ(GetAttributeValue(para, "CLASS"), "x y");
  // no-break space read as a blank; texts lie in document order, an element covers its subtree's texts
  ASSERT_NE(para->first_child, nullptr);
  EXPECT_EQ(p.Text(para->first_child), "one two ");
  EXPECT_EQ(p.Text(para), "one two three");
  htmlnode_info* b = para->last_child;
  EXPECT_EQ(b->tag, kTagB);
  EXPECT_EQ(para->first_child->end, b->first_child->start);
  htmlnode_info* td = FindFirstElement(p.root(), "td");
  ASSERT_NE(td, nullptr);
  const htmlattr_info* nowrap = FindAttribute(td, "nowrap");
  ASSERT_NE(nowrap, nullptr);
  EXPECT_EQ(nowrap->value, nullptr);             // written without a value
  EXPECT_STREQ(GetAttributeValue(td, "nowrap"), "");
  EXPECT_EQ(GetAttributeValue(td, "missing"), nullptr);
  EXPECT_EQ(td->style_cache, nullptr);
  EXPECT_EQ(td->element_record, nullptr);
  EXPECT_EQ(p.doc()->errors, 0u);
}

TEST_F(HtmlParse, DriverEdgeCases) {
  // A buffer read to its length: the zero byte inside does not end it.
  {
    const std::string html("<p>a</p>\0<p id=z>b</p>", 22);
    Parsed p(session_.get(), html, "indent", 1, static_cast<uint32_t>(html.size()));
    ASSERT_EQ(p.status, 0);
    EXPECT_NE(p.Id("z"), nullptr);
    Parsed cut(session_.get(), html, "indent", 1, 8);
    EXPECT_EQ(cut.Id("z"), nullptr);
  }
  // Tables: nine nested import, ten give 14409 (and the log line when the debug level is not 0).
  auto nested = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<table><tr><td>";
    s += "x";
    for (int i = 0; i < n; ++i) s += "</td></tr></table>";
    return s;
  };
  {
    Parsed nine(session_.get(), nested(9));
    EXPECT_EQ(nine.status, 0);
    SetDebugLevel(1);
    ClearCaptures();
    Parsed ten(session_.get(), nested(10));
    EXPECT_EQ(ten.status, 14409);
    EXPECT_EQ(ten.info->lexer, nullptr);
    EXPECT_EQ(CountLogContaining(": HTML import aborted due to unsupported deeply nested tables"), 1u);
    SetDebugLevel(0);
    ClearCaptures();
    Parsed quiet(session_.get(), nested(10));
    EXPECT_EQ(quiet.status, 14409);
    EXPECT_EQ(CountLogContaining("deeply nested"), 0u);
    // without checks the buffer driver does not count tables
    Parsed unchecked(session_.get(), nested(10), "indent", 0);
    EXPECT_EQ(unchecked.status, 0);
  }
  // Doclink texts.
  const struct {
    const char* words;
    const char* doclink;  // null: none kept
  } doclinks[] = {{"indent", nullptr},
                  {"DoclinkText=Link", nullptr},
                  {"DoclinkText='\"\"'", nullptr},
                  {"DoclinkText='Go there'", "Go there"},
                  {"DoclinkText='\"quoted\"'", "quoted"},
                  {"DoclinkText='0123456789012345678901234567890123456789012345678901234567890123456789'",
                   "0123456789012345678901234567890123456789012345678901234567890123"}};
  for (const auto& c : doclinks) {
    htmlimport_info* info = NewHtmlImportInfo(session_.get());
    ASSERT_EQ(ParseHtmlBuffer("<p>x</p>", 0, c.words, 1, info, nullptr), 0) << c.words;
    if (c.doclink == nullptr) EXPECT_EQ(info->doclink_text, nullptr) << c.words;
    else EXPECT_STREQ(info->doclink_text, c.doclink) << c.words;
    FreeHtmlImportInfo(info);
  }
  // Words anywhere in the list, and CharEncoding= / Charset=.
  const struct {
    const char* words;
    int encoding;
    int clean;
  } words[] = {{"indent", kEncodingUtf8, 0},
               {"CharEncoding=latin1", kEncodingLatin1, 0},
               {"CharEncoding=raw", kEncodingRaw, 0},
               {"CharEncoding=macintosh", kEncodingMac, 0},
               {"CharEncoding=windows-1250", kEncodingUtf8, 0},
               {"DoclinkText='clean copy'", kEncodingUtf8, 1},
               {"cleaner", kEncodingUtf8, 0}};
  for (const auto& c : words) {
    htmlparseoptions_info o;
    ReadParseWords(c.words, 1, &o);
    EXPECT_EQ(o.encoding, c.encoding) << c.words;
    EXPECT_EQ(o.clean, c.clean) << c.words;
  }
  EXPECT_EQ(EncodingForName("windows-1250"), -1);
  EXPECT_EQ(EncodingForName("US-ASCII"), kEncodingAscii);
}

TEST_F(HtmlParse, EncodingsOfTheBufferDriver) {
  const std::string utf8 = "<p id=t>caf\xC3\xA9</p>";
  const std::string latin1 = "<p id=t>caf\xE9</p>";
  {
    Parsed p(session_.get(), latin1, "CharEncoding=latin1");
    EXPECT_EQ(p.Text(p.Id("t")), "caf\xC3\xA9");  // DOM text is UTF-8
  }
  {
    // Nothing carries over: the next parse without CharEncoding= reads UTF-8 again.
    Parsed p(session_.get(), utf8);
    EXPECT_EQ(p.Text(p.Id("t")), "caf\xC3\xA9");
  }
  {
    Parsed p(session_.get(), latin1, "Charset=iso-8859-1");
    EXPECT_EQ(p.Text(p.Id("t")), "caf\xC3\xA9");
  }
  {
    // The MIME charset hint of the session.
    std::snprintf(session_->globals->mime_part_parameters, sizeof session_->globals->mime_part_parameters,
                  "Charset='iso-8859-1'");
    Parsed p(session_.get(), latin1);
    EXPECT_EQ(p.Text(p.Id("t")), "caf\xC3\xA9");
    session_->globals->mime_part_parameters[0] = '\0';
  }
  // Sets the parser has no reader for are read into UTF-8 by the character-set converter first; ISO-8859-15 is
  // not Latin-1 although its name begins like it. A name nobody knows is read as UTF-8, with a log line.
  const struct {
    const char* words;
    std::string bytes;
    std::string text;
  } sets[] = {{"Charset=ISO-8859-15", "\xA4 \xBD", "\xE2\x82\xAC \xC5\x93"},
              {"Charset='windows-1253'", "\xCA\xE1\xEB\xE7", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7"},
              {"CharEncoding=KOI8-U", "\xF0\xD2\xC9\xD7\xA6\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD1\x96\xD1\x82"},
              {"Charset=windows-1250", "\x8A", "\xC5\xA0"},
              {"Charset=x-no-such-set", "caf\xC3\xA9", "caf\xC3\xA9"}};
  ClearCaptures();
  for (const auto& c : sets) {
    SCOPED_TRACE(c.words);
    Parsed p(session_.get(), "<p id=t>" + c.bytes + "</p>", c.words);
    EXPECT_EQ(p.Text(p.Id("t")), c.text);
  }
  EXPECT_EQ(CountLogContaining("VEXIL: HTML in an unknown character set 'x-no-such-set' is read as UTF-8"), 1u);
  EXPECT_EQ(EncodingForName("ISO-8859-15"), -1);
  EXPECT_EQ(EncodingForName("iso-8859-1"), kEncodingLatin1);
}

TEST_F(HtmlParse, MetaCharsets) {
  const struct {
    const char* head;
    int found;
    const char* name;
  } cases[] = {
      {"<meta name=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">", 1, "iso-8859-1"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">", 0, ""},
      {"<meta name=\"content-type\" content=\"text/html\"><meta name=\"content-type\" content=\"charset=koi8-r\">",
       1, "koi8-r"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    Parsed p(session_.get(), std::string("<html><head><title>t</title>") + c.head + "</head><body>x</body></html>");
    ASSERT_EQ(p.status, 0);
    char out[33] = "junk";
    EXPECT_EQ(GetMetaCharset(p.root(), out), c.found) << c.head;
    EXPECT_STREQ(out, c.name) << c.head;
  }
}

TEST_F(HtmlParse, PageWithParserErrorsIsNotConverted) {
  // A comment left open to the end of the page is an error of the parser. (An element name HTML does not have, as
  // a mistyped "<pi>", is none: browsers show its content inline, and the parse keeps it so.)
  Parsed p(session_.get(), "<p>a<!-- b</p>");
  ASSERT_EQ(p.status, 0);  // the parse itself succeeds
  EXPECT_GT(p.doc()->errors, 0u);
  EXPECT_EQ(ConvertHtmlDocument("indent", nullptr, p.info), 2);
  EXPECT_EQ(p.info->lexer, nullptr);
  // A clean document without a run to write into: 257, nothing pretended.
  Parsed clean(session_.get(), "<html><head><title>t</title></head><body><p>a</p></body></html>");
  ASSERT_EQ(clean.status, 0);
  EXPECT_EQ(clean.doc()->errors, 0u);
  EXPECT_EQ(ConvertHtmlDocument("indent", nullptr, clean.info), 257);
}

TEST_F(HtmlParse, CustomAndNamespacedElementsAreElements) {
  const struct {
    const char* html;
    const char* element;  // kept in the tree
    const char* text;     // the body's text
    bool error;           // the parser counts an error
  } cases[] = {
      {"<p>a <x-card>b</x-card> c</p>", "x-card", "a b c", false},
      {"<nav><mdbook-sidebar-scrollbox class=s><ol><li><a href=x>One</a></li></ol></mdbook-sidebar-scrollbox></nav>",
       "mdbook-sidebar-scrollbox", "One", false},
      {"<x-card><h2>T</h2><p>para</p></x-card><p>after</p>", "x-card", "Tparaafter", false},
      {"<p class=MsoNormal>Hello<o:p>&nbsp;</o:p></p>", "o:p", "Hello ", false},
      {"<p>a<O:P>b</O:P>c</p>", "o:p", "abc", false},
      {"<p>a<st1:place w:st=\"on\">Oslo</st1:place></p>", "st1:place", "aOslo", false},
      // Names HTML does not have are elements whose content stays inline, as browsers show them.
      {"<p>a<pi>b</p>", "pi", "ab", false},
      {"<p>a<foo>b</foo></p>", "foo", "ab", false},
      {"<p>a<x:y:z>b</x:y:z></p>", "x:y:z", "ab", false},
      {"<p>a<x_y>b</x_y>c<x.y>d</x.y></p>", "x_y", "abcd", false},
      {"<p>a<data value=\"1\">b</data>c</p>", "data", "abc", false},
      {"<search>a</search>", "search", "a", false},
  };
  for (const auto& c : cases) {
    Parsed p(session_.get(), c.html);
    ASSERT_EQ(p.status, 0) << c.html;
    EXPECT_EQ(p.doc()->errors != 0, c.error) << c.html;
    htmlnode_info* body = FindFirstElement(p.root(), "body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(p.Text(body), c.text) << c.html;
    if (c.element != nullptr) EXPECT_NE(FindFirstElement(p.root(), c.element), nullptr) << c.html;
  }
}

TEST_F(HtmlParse, PrintOfAPrintSettles) {
  // The parser drops a line end right after a script's or style's start tag in some places and keeps it in others,
  // reads the text inside svg and math with its references as any text, and starts a copy of an open span (or
  // other text-level element) where content begins in a block inside it; printed, the content is the one written,
  // and printing what was printed gives the same bytes.
  const struct {
    std::string html;
    std::string printed;  // found in the first print
    const char* words = "indent";
    std::string absent = {};  // not in the first print
  } cases[] = {
      {"x<script>\nvar a;</script>", "<script>\nvar a;</script>"},
      {"<script>\nvar a;</script>", "<script>\nvar a;</script>"},
      {"<head><script>\n\nvar h;</script></head><p>b</p>", "<script>\n\nvar h;</script>"},
      {"<p>x<script>\nvar a;</script></p>", "<script>\nvar a;</script>"},
      {"<p>x</p><script>\nvar a;\n</script>", "<script>\nvar a;\n</script>"},
      {"x<style>\np{color:red}</style>", "<style>\np{color:red}</style>"},
      {"<style>\np{color:red}</style>", "<style>\np{color:red}</style>"},
      {"<script>\r\nvar c;</script>", "<script>\nvar c;</script>"},
      {"<script>var d;</script>", "<script>var d;</script>"},
      {"<div><script>\f</script>x<script>\nvar e;</script></div>", "<script>\nvar e;</script>"},
      {"<svg><text>a &amp; b &lt; c</text><g><text>&#65;&nbsp;</text></g></svg><p>&amp;</p>",
       "<text>a &amp; b &lt; c</text><g><text>A"},
      {"<p>x</p><math><mi>a</mi><mo>&lt;</mo><mi>b < c</mi></math>", "<mo>&lt;</mo><mi>b &lt; c</mi>"},
      {"<span class=\"s\" style=\"color:red\"><a name=\"x\"><p>t</p></a></span>", "<p>t</p></a></span>"},
      {"<span class=\"s\"><small><ins><p>t</p><div class=\"d\"><p>u</p></div></ins></small></span>",
       "<p>t</p><div class=\"d\"><p>u</p></div></ins></small></span>"},
      {"<span class=\"s\"><a href=\"y\"><p><span class=\"s\">t</span></p><p>w<span class=\"s\">v</span></p></a></span>",
       "<p>t</p><p>w<span class=\"s\">v</span></p></a></span>"},
      // (A link started inside a link, a block between them, ends the outer one: that goes on in the block up to it.)
      {"<code class=\"c\"><a><h2>S</h2><pre><code class=\"c\">#define </code><a href=\"#X\">X</a>;</pre></a></code>",
       "<a><code class=\"c\">#define </code></a><a href=\"#X\">X</a>;</code></pre>"},
      // Custom and prefixed elements are text-level to the parser, copied the same way.
      {"<x-card class=\"k\"><a href=\"u\"><h2>T \xCE\xB1</h2></a></x-card>", "<a href=\"u\"><h2>T \xCE\xB1</h2></a></x-card>"},
      {"<p><o:p>x<a href=\"u\"><div>y</div></a></o:p></p>", "<div>y</div></a></o:p>"},
      // A "<" before a letter beyond ASCII in math or svg text (where the parser reads that letter's first byte
      // twice) is written as a reference; so is one in a script there.
      {"<p>x</p><math><mi>\xCE\xB1<\xCE\xB2</mi></math><svg><text>a<\xE6\x97\xA5</text></svg>", "<mi>\xCE\xB1&lt;"},
      {"<p>x</p><math><script>a<\xD0\x96</script></math>", "<script>a&lt;"},
      // A copy after a meta element the parser leaves in the block is the block's first content all the same.
      {"x<code><a\n<div><meta>\xCE\xB1</div>", "<div><meta>\xCE\xB1</div>"},
      // Ruby, bidi and the other text-level elements the parser copies are left to it the same way, also under its
      // clean-up (which merges a b open between the two into the copy).
      {"<ruby>\xE6\x9C\xAC<ins><div>\xE3\x81\xBB</div></ins></ruby>", "<ins><div>\xE3\x81\xBB</div></ins></ruby>"},
      {"<bdo dir=\"rtl\">\xD7\x90<del><p>\xD7\x91</p></del></bdo><time>t<ins><p>\xD9\x85</p></ins></time>",
       "<del><p>\xD7\x91</p></del></bdo><time>t<ins><p>\xD9\x85</p></ins></time>"},
      {"<rp n>x<b><ins><div>\xCE\xB1</div></ins></b></rp>", "<rp n>x<b><ins><div>\xCE\xB1</div></ins></b></rp>", "clean"},
      // After a copy ended by its end tag, the element it held open is started again by the parser.
      {"<span><s><a>x<pre>y</span><s>\xD0\x96</s></pre>", "<pre>y</span>\xD0\x96</pre>"},
      // ... also when a blank the parser moves out of the element's start stands between them.
      {"<span><code><a><div>v</span><span><code> \xCE\xB1\xCE\xB2</code></span></div></a></code></span>",
       "<div>v</span> \xCE\xB1\xCE\xB2</div>"},
      // A copy ended by the start of a block that starts in a copy too keeps the element open for both.
      {"<span class=\"s\"><ins><div>\xCE\xB1<h1>\xD0\x96</h1>x</div></ins></span>",
       "<div>\xCE\xB1<h1>\xD0\x96</h1>x</div>"},
      {"<span one><small><ins><body>ri<h1>h<meta>\xE6\x97\xA5</h1><h3>v</h3>", "<body>ri<h1>h</small><meta>"},
      // A copy after a processing instruction is the first content after the block before it; an empty copy
      // (started and ended at once by the parser) is left to the parser.
      {"<x-c><a><div><ul><li></li></ul><?p?>\xCE\xB1", "<?p?>\xCE\xB1</div>", ""},
      {"<y-a><a><ins><body><a href=\"h\">\xD0\x96</a>", "<body><a href=\"h\">\xD0\x96</a></body>", ""},
      {"<i><b:e\"<a <li <a\"<html><a n", "<body><a n></a></body>", ""},
      // ... and so is a copy after a head the parser leaves in a body inside another element.
      {"<s><ins><body><head><meta></head>\xCE\xB1", "<body><head><meta></head>\xCE\xB1</body>", ""},
      // Content the parser leaves in a list outside its items starts in no copies.
      {"<dfn><small><ins><div>&gt;</dfn><dl><dt><span>0</span></dt></dl><ul><li><span>/</span></li><link>"
       "<dfn><small><span>\xCE\xB1</span></small></dfn><li>0",
       "<link><dfn><small><span>\xCE\xB1</span></small></dfn><li>"},
      // Content after a rule, and in an iframe, is started in copies too.
      {"<small><ins><div><hr><span>x</span></div></ins></small>", "<div><hr><span>x</span></div>"},
      {"<small><ins><div>a<iframe>\xE6\x97\xA5</iframe></div></ins></small>", "<iframe>\xE6\x97\xA5</iframe>"},
      // A copy ended by a head element the parser leaves after it keeps its end tag there.
      {"<span class=\"s\"><small><ins><div>v<meta name=\"a\">\xCE\xB1</div></ins></small></span>",
       "<div>v</small><meta name=\"a\">\xCE\xB1</div>"},
      // A body the parser keeps inside an element ends no copies.
      {"x<small><ins><html><body lang=\"en\"><div><p>n</p></div></body></html></ins></small>",
       "<body lang=\"en\"><p>n</p></body>"},
      // ... and a copy ended in such a body before the body's own text goes on keeps the end tags of the copies it
      // holds; a title or base the parser leaves at its start is no content.
      {"<rt><a><s><small><ins><body>\xCE\xB1 <a href=\"h\">\xD0\x96</a>", "<body>\xCE\xB1</small></s></rt> <a href"},
      {"<rt><a><s><small><ins><body>\xCE\xB1</rt>\xD7\x90", "<small><s>\xD7\x90</s></small></body>"},
      {"<rt><a><s><small><ins><body>\xCE\xB1</small></s> \xD0\x96</rt> <a href=\"h\">\xD7\x90</a>",
       "</s> \xD0\x96</rt> <a href=\"h\">"},
      {"<s><ins><body><title>n</title>\xE6\x97\xA5", "<body><title>n</title>\xE6\x97\xA5</body>"},
      // In a body kept inside an anchor, an anchor with attributes ends the copies where it stands; a link or meta
      // after it starts them again.
      {"<span><a><ul><li></li><body><a c />t<link>\xCE\xB1", "<a c />t<link>\xCE\xB1</body>"},
      {"<i><a><ul><li></li><body><a name=\"m\" /><meta>\xD0\x96", "<meta>\xD0\x96</body>"},
      {"<s><ins><body><option>q</option>\xCE\xB1", "<option>q</option>\xCE\xB1</body>"},
      {"<s><ins><body>r<option>q</option>\xCE\xB1", "r</s><option>q</option><s>\xCE\xB1</s></body>"},
      {"<s><ins><body><base href=\"u\">\xD7\x90", "<body><base href=\"u\">\xD7\x90</body>"},
      {"x<small><ins><html><body lang=\"en\"><table><tr><td>t</td></tr></table>\xCE\xB1\xCE\xB2</body></html></ins>"
       "</small>",
       "</table>\xCE\xB1\xCE\xB2</body>"},
      // In preformatted text the parser drops a line end right after a comment.
      {"<pre>a<!--c-->\n\n\xCE\xB1\n</pre>", "<!--c-->\n\n\xCE\xB1\n</pre>"},
      // The clean-up's classes are printed as the style they stand for (a bold it copies into a block under a "b"
      // becomes a class of the block with every parse); the body's colours stay in its style element.
      {"<b>&gt;<small><ins><div><dl><dt><span class=\"s\" style=\"color:red\">\xD0\x96</span></dt></dl></div></ins>"
       "</small></b>",
       "<dt style=\"font-weight: bold\"><span class=\"s\" style=\"color:red\">\xD0\x96</span></dt>", "clean", "c1"},
      {"<b><a href=\"u\"><h2 class=\"k\">T</h2></a></b>", "<h2 class=\"k\" style=\"font-weight: bold\">T</h2>",
       "clean", "<style"},
      {"<body bgcolor=\"red\"><p style=\"color: blue\">x</p></body>",
       "<style type=\"text/css\"> body {\n  background-color: red;\n }\n</style>", "clean", "c1"},
      // Nested spans stay apart (folded, a span the parser starts again took the names of the page's own).
      {"<span class=\"a\"><a><p><span class=\"b\">x</span></p></a></span>", "<p><span class=\"b\">x</span></p>",
       "clean"},
      // Content after a table in a block, and in a cell outside any table, is started in copies too.
      {"<small><ins><div class=\"d\"><p>a</p><table><tr><td>x</td></tr></table><a href=\"u\">\xCE\xB1</a></div></ins>"
       "</small>",
       "</table><a href=\"u\">\xCE\xB1</a>"},
      {"<small><ins>&gt;<td>\xD0\x96", "<td>\xD0\x96</td>", "clean"},
      // ... and in a cell the parser leaves inside an ins or del within a cell, or in a block inside such cells.
      {"<table><tr><td><span>a<ins><td>\xCE\xB1", "<ins><td>\xCE\xB1</td></ins>"},
      {"<table><tr><td><s>a<del><i>q<th><p>\xD7\x90", "<th><p><i>\xD7\x90</i></p></th>"},
      {"<s><ins><td><div>\xE6\x97\xA5", "<td><div>\xE6\x97\xA5</div></td>"},
      // The clean-up merges the copies of a span and of a b or i open in it into one span with a class: left to
      // the parser too.
      {"<span>x<b><ins><div>y</div></ins></b></span>", "<div>y</div>", "clean", "font-weight"},
      {"<span class=\"a\" style=\"color:red\">x<i><b><ins><div>\xCE\xB1</div></ins></b></i></span>",
       "<div>\xCE\xB1</div>", "clean", "font-style: italic;"},
      {"<span>x<b><ins><div>y</span><p>z</p></div></ins></b></span>", "<div>y</span><p>z</p></div>", "clean"},
      // ... with the b's own style in that class.
      {"<s>d<b style=\"color:red\"><a><p>\xD0\x96", "<a><p>\xD0\x96</p></a>", "clean"},
      // ... and a b copy first in such a span copy, followed by text, keeps only its end tag.
      {"<s>r<b><ins><dl><dt>M</b>\xCE\xB1<dd>O", "<dt style=\"text-decoration: line-through\">M</b>\xCE\xB1</dt>",
       "clean"},
      // ... also in a copy that keeps its end tag.
      {"<span><s><a><li>n</s>\xCE\xB1<link>", "<li>n</s>\xCE\xB1</span><link></li>"},
      // ... where a declaration of the span without a colon is left out.
      {"<span style=\"l\">/<b><ins><p>\xCE\xB1", "<ins><p>\xCE\xB1</p></ins>", "clean"},
      // ... but not a span of the page's own with a style of its own.
      {"<span class=\"a\">x<b><ins><div><span class=\"b\" style=\"font-weight:bold\">y</span></div></ins></b></span>",
       "<div><span class=\"b\" style=\"font-weight:bold\">y</span></div>", "clean"},
      // ... and the end tag printed for such a copy (ended by a head element after it) ends the b copy merged into
      // it first, which the parser would start again around the next, one level more with every read.
      {"<small><ins><div>x<b><ins><li>/<link>\xCE\xB1",
       "<li>/</b></small><link><small style=\"font-weight: bold\">\xCE\xB1</small></li>", "clean"},
      {"<dfn><small><ins><div>!<b co><ins><li>/<link>\xCE\xB1",
       "<li>/</b></small></dfn><link><dfn><small style=\"font-weight: bold\">\xCE\xB1</small></dfn></li>", "clean"},
      {ReadFile(testkit::KeptPage("") + "../../fuzz/corpus/import_html/merged-bold-copy-ended-before-link").substr(1),
       // (its unknown elements, sn and lidi, are text-level elements: the bold copy merges into the innermost)
       "<li>/</b></sn></small></dfn><link><dfn><small><sn style=\"font-weight: bold\" pa>o<lidi>v0&gt;\"</lidi></sn>"
       "</small></dfn></li>",
       "clean"},
      // A copy followed by a copy of the same element ends its inner copy too, where the parser would start it
      // again around the next.
      {"<b><small><ins><div><small>&gt;</body>\xCE\xB1", "<div>&gt;</small></b><b><small>\xCE\xB1</small></b></div>"},
      {"<code><b><ins><div>\xCE\xB1</b></code> <code><b>&gt;", "<div>\xCE\xB1</b></code> <code><b>&gt;</b></code></div>"},
      {"<b><small><ins><div>&gt;</small></b><link><b><small>\xD0\x96",
       "<div>&gt;</small></b><link><b><small>\xD0\x96</small></b></div>"},
      // An empty copy before a head element (which ended it) is no content either.
      {"<r:e><a\n<div><meta>\xD7\x90", "<div><meta>\xD7\x90</div>", "asxhtml omit"},
      // A copy holding a head element, ended by an end tag: the parser starts again the copies of all but the
      // innermost elements open around the block, and no more.
      {"<span><code><a><div><meta></html>\xCE\xB1", "<div><meta></span><code>\xCE\xB1</code></div>"},
      {"<span class=\"s\"><b><i><a><div>y<meta></html>\xD0\x96", "<div>y</b><meta></span><b><i>\xD0\x96</i></b></div>"},
      {"<u><span><code><a><div><meta></html>\xD0\x96", "<div><meta></span></u><span><code>\xD0\x96</code></span></div>"},
      // Buttons, legends, pictures and marquees are copied as the other text-level elements.
      {"<button><a><p>\xD0\x96", "<button><a><p>\xD0\x96</p></a></button>"},
      {"<legend>q<a><p>\xCE\xB1", "<legend>q<a><p>\xCE\xB1</p></a></legend>"},
      // Under the document type of an older HTML, the parser copies anchors too.
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><a href=\"u\"><ins><body>\xCE\xB1",
       "<ins><body>\xCE\xB1</body>"},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x\"><a><ins><div>\xD7\x90",
       "<a><ins><div>\xD7\x90</div>"},
      // An anchor in a cell of a table inside another anchor: the outer anchor ends before the table (one without
      // attributes and content is left out), the inner one stays in its cell.
      {"<a><td><table><td><a n></a><a h></a>", "<body><table><tr><td><a h></a><table><tr><td></td>",
       "asxhtml omit"},
      {"<a href=\"u\">p<td><table><td><a n></a><a href=\"v\">\xCE\xB1</a>",
       "<a href=\"u\">p</a><table><tr><td><a href=\"v\">\xCE\xB1</a><table>"},
      // A named anchor no end tag closes ends at its start tag.
      {"<a name=\"x\"><td><table><td><a n></a><a href=\"v\">\xD0\x96</a>",
       "<a name=\"x\" id=\"x\"></a><td><table><tr><td><a n></a><a href=\"v\">\xD0\x96</a>"},
      // ... also when the table sits deeper in the anchor, in a list or a block: the anchor ends before the child
      // holding it.
      {"<a <li <td><table><td <table <a e<a r<a h",
       "<body><ul><li><table><tr><td><table><tr><td><a e></a><a r></a><a h></a></td>", "asxhtml omit"},
      {"<a href=\"u\">p<li><td><table><td><a n></a><a href=\"v\">\xCE\xB1</a>",
       "<a href=\"u\">p</a><ul><li><table><tr><td><a href=\"v\">\xCE\xB1</a><table>"},
      {"<a name=\"x\"><div>q<td><table><td><a n></a><a href=\"v\">\xD0\x96</a>",
       "<a name=\"x\" id=\"x\"></a><div>q<table><tr><td><table><tr><td><a n></a><a href=\"v\">\xD0\x96</a>"},
  };
  for (const auto& c : cases) {
    Parsed first(session_.get(), c.html, c.words);
    ASSERT_EQ(first.status, 0) << c.html;
    std::string once;
    PrintHtmlTreeOnce(first.doc(), nullptr, 0, once);
    EXPECT_NE(once.find(c.printed), std::string::npos) << c.html << "\n" << once;
    if (!c.absent.empty()) EXPECT_EQ(once.find(c.absent), std::string::npos) << c.html << "\n" << once;
    std::string printed = once;
    for (int round = 0; round < 3; ++round) {
      Parsed again(session_.get(), printed, c.words);
      ASSERT_EQ(again.status, 0);
      std::string next;
      PrintHtmlTreeOnce(again.doc(), nullptr, 0, next);
      EXPECT_EQ(next, once) << c.html << " round " << round;
      printed = next;
    }
  }
}

TEST_F(HtmlParse, PrintReadsBackToItself) {
  // Broken markup the parser reads back in another shape, which it then keeps: anchors nested through pages kept
  // inside pages, and a copy in a term whose other copy the clean-up merged into the term's class. One print of the
  // tree changes once more when read back (or with every read); the printer's own print is read back to the same
  // bytes.
  const struct {
    std::string html;
    const char* words;
    std::string word;  // kept in the print
  } cases[] = {
      {"<y-\"<a<<ins <body\n<a<<a<<ins <body\n<a<<<\xCE\xB1", "", "\xCE\xB1"},
      {"<s>r<b<<ins><dl>\xD0\x96--</span><l-/<li ", "clean", "\xD0\x96--"},
      // ... and one that goes back and forth between two shapes (the merged copy of a span and a b in a term).
      {"<rt><span>r<b><ins><dl><dt>\xCE\xB1</span>i", "clean", "\xCE\xB1"},
  };
  for (const auto& c : cases) {
    Parsed first(session_.get(), c.html, c.words);
    ASSERT_EQ(first.status, 0) << c.html;
    std::string once, printed;
    PrintHtmlTreeOnce(first.doc(), nullptr, 0, once);
    PrintHtmlTree(first.doc(), nullptr, 0, printed);
    {
      Parsed again(session_.get(), once, c.words);
      ASSERT_EQ(again.status, 0);
      std::string next;
      PrintHtmlTreeOnce(again.doc(), nullptr, 0, next);
      EXPECT_NE(next, once) << c.html << " (settles at once now: the case shows nothing)";
    }
    Parsed again(session_.get(), printed, c.words);
    ASSERT_EQ(again.status, 0);
    std::string next;
    PrintHtmlTree(again.doc(), nullptr, 0, next);
    EXPECT_EQ(next, printed) << c.html;
    EXPECT_NE(printed.find(c.word), std::string::npos) << printed;
  }
}

// A run of list items, each holding the parser's copy of an emphasis element whose attributes differ from the one
// open around the list (found by fuzzing the import; the page of the second case is a documentation page mangled the
// same way): read back, the parser nests each printed copy inside one of its own and drops it, the first of the run
// with every read. The printer's own print reads back to itself from the first round, in the import's parse and in
// the parser's alone, and a browser's parser (html5lib) reads the short ones without an error.
TEST_F(HtmlParse, PrintOfCopiesInListItemsSettlesAtOnce) {
  std::string run = "<code <b<<ins\n<li\n</svg><b f>H";
  for (int i = 0; i < 40; ++i) run += "<li>\xCE\xB1" + std::to_string(i);
  run += "</html>>";
  const std::string folder = testkit::KeptPage("") + "../../fuzz/corpus/import_html/";
  const struct {
    std::string html;
    const char* word;   // kept in the print
    bool browser_clean;  // html5lib reads the print without a parse error
  } cases[] = {
      {"<code <b<<ins\n<li\n</svg><b f>H<li>/<li>><li>P<li>P<li>><li>><li>R<li>t<li>h</html>>", "<li>h", true},
      {run, "\xCE\xB1" "39", true},
      {ReadFile(folder + "bold-copies-in-list-items-of-a-page").substr(1), "Corepack", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html.substr(0, 80));
    ASSERT_GT(c.html.size(), 40u);
    // One print as the tree stands changes when read back: the case shows the fault.
    {
      Parsed first(session_.get(), c.html, "asxhtml omit");
      ASSERT_EQ(first.status, 0);
      std::string once, next;
      PrintHtmlTreeOnce(first.doc(), nullptr, 0, once);
      Parsed again(session_.get(), once, "asxhtml omit");
      ASSERT_EQ(again.status, 0);
      PrintHtmlTreeOnce(again.doc(), nullptr, 0, next);
      EXPECT_NE(next, once) << "(settles at once now: the case shows nothing)";
    }
    // The import's parse with its passes, and the parser's alone.
    for (int importParse = 1; importParse >= 0; --importParse) {
      auto print = [&](const std::string& html) {
        std::string out;
        if (importParse != 0) {
          Parsed p(session_.get(), html, "asxhtml omit");
          EXPECT_EQ(p.status, 0);
          PrintHtmlTree(p.doc(), nullptr, 0, out);
          return out;
        }
        htmlparseoptions_info options;
        ReadParseWords("asxhtml omit", 1, &options);
        htmlinput_info* input = OpenBufferInput(html.data(), static_cast<uint32_t>(html.size()));
        htmldoc_info* doc = nullptr;
        EXPECT_EQ(ParseHtmlToDom(input, options, &doc), 0);
        CloseHtmlInput(input);
        PrintHtmlTree(doc, nullptr, 0, out);
        delete doc;
        return out;
      };
      const std::string first = print(c.html);
      EXPECT_NE(first.find(c.word), std::string::npos) << first;
      const std::string second = print(first);
      EXPECT_EQ(second, first) << (importParse != 0 ? "import's parse" : "parser alone");
      // (The page's case is read by the parser alone in the fuzz target's corpus.)
      if (!c.browser_clean) break;
      if (importParse == 0) continue;
      const std::string page = WriteFile("print.html", first);
      const std::string errors = PathIn("errors.txt");
      const std::string command = "/usr/bin/python3 -c 'import sys, html5lib\n"
                                  "p = html5lib.HTMLParser(strict=False)\n"
                                  "p.parse(open(sys.argv[1], \"rb\").read())\n"
                                  "open(sys.argv[2], \"w\").write(\" \".join(e[1] for e in p.errors))' " +
                                  page + " " + errors;
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      EXPECT_EQ(ReadFile(errors), "") << first;
    }
  }
}

TEST_F(HtmlParse, RichTextRecordsReadAsOneText) {
  // Three runs with "é" (LMBCS) and two paragraph breaks between them read as one text.
  cdlist_info list{};
  std::vector<cdrecord_info*> nodes;
  auto text = [&](const std::string& utf8) {
    char lmbcs[256];
    uint16_t n = sizeof lmbcs;
    NotesTranslateText(kTranslateFromNative, utf8.data(), static_cast<uint16_t>(utf8.size()), lmbcs, &n);
    std::string record(8, '\0');
    record.append(lmbcs, n);
    record[0] = static_cast<char>(0x85);
    record[1] = static_cast<char>(0xFF);
    record[2] = static_cast<char>(record.size());
    nodes.push_back(NewRecordNode(record.data(), SIG_CD_TEXT, static_cast<uint32_t>(record.size())));
  };
  auto paragraph = [&] {
    const uint8_t record[2] = {0x81, 2};
    nodes.push_back(NewRecordNode(record, SIG_CD_PARAGRAPH, 2));
  };
  text("<p id=t>caf\xC3\xA9");
  paragraph();
  text("d\xC3\xA9j\xC3\xA0");
  paragraph();
  text("vu</p>");
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i]->previous = i > 0 ? nodes[i - 1] : nullptr;
    nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
  }
  list.first = nodes[0];
  htmlimport_info* info = NewHtmlImportInfo(session_.get());
  ASSERT_EQ(ParseHtmlRichText(&list, "indent", info), 0);
  htmlnode_info* p = FindFirstElement(info->document, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(NodeTextData(info->lexer, p), NodeTextLength(p)), "caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu");
  FreeHtmlImportInfo(info);
  EXPECT_EQ(ParseHtmlRichText(nullptr, "indent", info = NewHtmlImportInfo(session_.get())), 259);
  FreeHtmlImportInfo(info);
  for (cdrecord_info* n : nodes) FreeRecordNode(n);
}

TEST_F(HtmlParse, RemoteImagesMarkTheTargetNote) {
  testkit::TestDb db("import.nsf");
  const struct {
    const char* html;
    const char* ok;        // "$DelayedImagesOK" text, or null
    double delayed;        // the stored "$DelayedImages" afterwards, -1 none
    int checks;
  } cases[] = {{"<p><img src='http://x/y.gif'></p>", nullptr, 17, 1},
               {"<p><img src='HTTPS://x/y.gif'></p>", nullptr, 17, 1},
               {"<p><img src='http://x/y.gif'></p>", "yes", -1, 1},
               {"<p><img src='y.gif'></p>", nullptr, -1, 1},
               {"<p><img src='http://x/y.gif'></p>", nullptr, -1, 0}};
  for (const auto& c : cases) {
    testkit::NoteBuilder note = db.Note();
    note.Text("Form", "Memo");
    note.Number("$DelayedImages", 5);
    if (c.ok != nullptr) note.Text("$DelayedImagesOK", c.ok);
    const NOTEID id = note.Save();
    auto* item = new ZeltoRTItem(session_.get());
    ASSERT_EQ(item->Connect("", "import.nsf", id, "Body", 1, nullptr), 0);
    ZeltoRTChunk chunk(session_.get(), item);
    alter_info ai{};
    ai.session = session_.get();
    ai.chunk = &chunk;
    htmlimport_info* info = NewHtmlImportInfo(session_.get());
    ASSERT_EQ(ParseHtmlBuffer(c.html, 0, "indent", c.checks, info, &ai), 0);
    FreeHtmlImportInfo(info);
    ASSERT_EQ(item->Save(), 0);
    NOTEHANDLE reopened = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &reopened), 0);
    double value = -1;
    if (!NotesGetItemNumber(reopened, "$DelayedImages", &value)) value = -1;
    EXPECT_EQ(value, c.delayed == -1 && c.ok == nullptr ? 5 : c.delayed) << c.html << " " << c.checks;
    NotesCloseNote(reopened);
  }
}

TEST_F(HtmlParse, HostileInputNeverCrashes) {
  const std::string cases[] = {
      "<p>a<?x?>b",  // the parser's own value reader overruns on this one
      "<??>", "<?>", std::string("<p>\0<b>", 7), "<p>\xC3\x28\xFF\xFE bad UTF-8</p>",
      "<td rowspan=99999999999999999999>x", "<table><thead></thead></table>", "<font><p><center><li>",
      "<p style='-moz-a:1;-moz-b'>x</p>", "<span style=\"a:'\">x", "<!-- -- --><![CDATA[]]><% %><#  #>",
      "<a href=\"" + std::string(100000, 'x') + "\">y</a>", std::string(50000, '<'),
      "<html xmlns:o='urn:schemas-microsoft-com:office:office'><p class=MsoNormal>w</p>"};
  for (const std::string& html : cases) {
    for (const char* words : {"indent", "clean", "asxhtml omit", "xml"}) {
      htmltest::Parsed p(session_.get(), html, words, 1, static_cast<uint32_t>(html.size()));
      if (p.status != 0) continue;
      std::string out;
      PrintHtmlTree(p.doc(), nullptr, 0, out);
      PrintHtmlTree(p.doc(), nullptr, 1, out);
      EXPECT_EQ(CheckTreeIntegrity(p.root()), 1);
    }
  }
}

// Deep input on a small thread stack: refused before the parser recurses.
struct DeepCase {
  std::string html;
  NotesStatus status = 0;
  LSXLsiSession* session = nullptr;
};

void* ParseOnThread(void* arg) {
  auto* c = static_cast<DeepCase*>(arg);
  htmlimport_info* info = NewHtmlImportInfo(c->session);
  c->status = ParseHtmlBuffer(c->html.data(), static_cast<uint32_t>(c->html.size()), "indent", 1, info, nullptr);
  FreeHtmlImportInfo(info);
  return nullptr;
}

// Bytes of static thread-local storage of the program: the thread library carves them out of a thread's stack, so
// they are added to the 256 KB the parse may use.
int AddTls(struct dl_phdr_info* info, size_t, void* data) {
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_TLS) *static_cast<size_t*>(data) += info->dlpi_phdr[i].p_memsz + 64;
  return 0;
}

NotesStatus ParseWithSmallStack(LSXLsiSession* session, const std::string& html) {
  DeepCase c{html, 0, session};
  size_t tls = 0;
  dl_iterate_phdr(AddTls, &tls);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024 + ((tls + 4095) & ~size_t{4095}) + 16384);
  pthread_t thread;
  EXPECT_EQ(pthread_create(&thread, &attr, ParseOnThread, &c), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return c.status;
}

TEST_F(HtmlParse, DeepNestingOnSmallStack) {
  for (const char* tag : {"div", "span", "b", "i", "table"}) {
    std::string html;
    for (int i = 0; i < 100000; ++i) html += std::string("<") + tag + ">";
    EXPECT_EQ(ParseWithSmallStack(session_.get(), html), 14409) << tag;
  }
  std::string items = "<ul>";
  for (int i = 0; i < 100000; ++i) items += "<li>x";
  EXPECT_EQ(ParseWithSmallStack(session_.get(), items), 0);
  std::string paras;
  for (int i = 0; i < 100000; ++i) paras += "<p>x";
  EXPECT_EQ(ParseWithSmallStack(session_.get(), paras), 0);
}

// Long data: values are kept out of the parser's way and put back: the tree is the parser's own tree of the same
// markup, wherever the value stands (an attribute, or markup that only looks like a tag: a comment, a script, a
// processing instruction, a document type's subset, a text area), however the quotes fall, and where the markup
// holds the mark a value's place is kept by.
TEST_F(HtmlParse, LongDataValuesGiveTheParsersTree) {
  std::string value = "data:image/gif;base64,R0lGODlh";
  for (int i = 0; value.size() < 20000; ++i) value += static_cast<char>('A' + i % 26);
  const std::string documents[] = {
      "<p>a <img src=\"" + value + "\" alt=x> b <img src='" + value + "'></p>",
      "<p><a href=\"" + value + "\">link</a><img SRC=\"" + value + "\" title=\"" + value + "\"></p>",
      "<!-- <img src=\"" + value + "\"> --><p>c</p><script>var s = '<img src=\"" + value + "\">';</script>",
      "<?x <img src=\"" + value + "\"> ?><p>p</p><img src=\"" + value + "\">",
      "<!DOCTYPE html [ <!ENTITY a \"<img src='" + value + "'>\"> ]><p>d <img src=\"" + value + "\"></p>",
      "<p><textarea><img src=\"" + value + "\"></textarea><title><img src=\"" + value + "\"></title></p>",
      "<p title='it's <img src=\"" + value + "\">'>q</p>",
      "<p><img src=\"" + value + "&amp;x\"><img src=\"" + value,
      "<p>data:zeltoparsekept-0 <img src=\"" + value + "\"></p>",
      "<p><img src=\"" + value + "\"><img src=\"" + value + "-data:zeltoparsekept-0\"></p>",
  };
  htmlparseoptions_info options;
  ReadParseWords("indent", 1, &options);
  for (const std::string& html : documents) {
    SCOPED_TRACE(html.substr(0, 60));
    htmlinput_info* input = OpenBufferInput(html.data(), static_cast<uint32_t>(html.size()));
    htmldoc_info* doc = nullptr;
    ASSERT_EQ(ParseHtmlToDom(input, options, &doc), 0);
    CloseHtmlInput(input);
    const std::string ours = DumpHtmlTree(doc);
    delete doc;
    EXPECT_EQ(ours, testkit::TidyTreeDump(html, options));
    if (html.find("zeltoparsekept") == std::string::npos) EXPECT_EQ(ours.find("zeltoparsekept"), std::string::npos);
  }
}

}  // namespace
