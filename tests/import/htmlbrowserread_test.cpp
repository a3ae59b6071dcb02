// Pages read as browsers read them: a fixture imported through AppendHTML, saved, read back and rendered shows the
// lines (the text of its blocks, a block or a line break between two lines) and the links (address and text) that
// html5lib, which follows the HTML parsing rules of browsers, reads from the fixture itself. Named anchors left
// open, center elements, rows of buttons, and end tags that close nothing.
#include "import/browserread_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "testkit/shell.h"

namespace htmlimporttest {
namespace {

TEST_F(HtmlBrowserRead, NamedAnchorsLeftOpenCenterAndButtons) {
  const std::string link = "<a href=\"http://www.example.com/\">Link</a>";
  ExpectShownAsBrowsersShow({
      // A named anchor left open: browsers close it at the next a; the blocks after it stay blocks, the links links.
      {"anchor left open, paragraphs", "<a name=\"top\"><p>first paragraph</p><p>" + link + "tail text</p>"},
      {"anchor left open, definition list", "<a name=\"top\"><dl><dt>Question<dd>" + link + "tail text</dl>"},
      {"anchor left open inside a paragraph", "<p><a name=\"top\">first paragraph</p><p>" + link + "tail text</p>"},
      {"anchor left open before a table",
       "<a name=\"top\"><table><tr><td>" + link + "tail text</td></tr></table><p>after</p>"},
      {"anchor left open, a list", "<a name=\"top\"><p>first</p><ul><li>" + link + "tail<li>second</ul>"},
      {"anchor left open to the end", "<p><a name=\"top\">first paragraph</p><p>second paragraph</p>"},
      {"two anchors left open", "<a name=\"one\"><a id=\"two\"><p>first</p><p>" + link + " tail</p>"},
      {"anchor closed", "<a name=\"top\"></a><p>first paragraph</p><p>" + link + "tail text</p>"},
      {"anchor holding its title", "<h2><a name=\"s1\">Section one</a></h2><p>" + link + " text</p>"},
      {"anchor left open, other scripts",
       "<a name=\"d\xC3\xA9" "but\"><p>premi\xC3\xA8re \xCE\xB1\xCE\xB2\xCE\xB3</p><p><a href=\"http://example.com/"
       "\xC3\xBC\">\xD0\x9B\xD1\x96\xD0\xBD\xD0\xBA</a>\xE6\x97\xA5\xE6\x9C\xAC \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82</p>"},
      // What follows a center element is not part of its last paragraph or heading.
      {"center, paragraph", "<center><p>Title</p></center>Text after the block"},
      {"center, heading", "<center><h2>Title</h2></center>Text after the block"},
      {"center, text", "<center>Title</center>Text after the block"},
      {"center, bold text", "<center><p>Title</p></center> <b>bold</b> after"},
      {"center, paragraph after", "<center><h3>Title</h3></center><p>Next paragraph</p>"},
      {"div, heading", "<div><h2>Title</h2></div>Text after the block"},
      // Buttons side by side are separate boxes, their labels separate words.
      {"javadoc tabs",
       "<div class=\"table-tabs\" role=\"tablist\"><button id=\"t0\" class=\"active-table-tab\">All Methods</button>"
       "<button id=\"t1\" class=\"table-tab\">Instance Methods</button><button id=\"t2\" class=\"table-tab\">"
       "Concrete Methods</button></div><div class=\"summary\">text</div>"},
      {"buttons between words", "<p>before<button>One</button>middle<button>Two</button><b>bold</b> end</p>"},
      {"buttons apart already", "<p>before <button>One</button> <button>Two</button> end</p>"},
  });
}

// End tags that close nothing where they stand: browsers pass them over, and so does the import (the parser would
// take a form's for a misplaced form and find the whole page in error).
TEST_F(HtmlBrowserRead, EndTagsThatCloseNothing) {
  const char* const tags[] = {"form", "p", "li", "div", "span", "table"};
  const char* const places[][2] = {
      {"<table><tr><td><div>alpha</div>", "beta</td></tr></table>"},
      {"<table><tr><td>alpha ", " beta</td></tr></table>"},
      {"<ul><li>alpha ", " beta</li><li>gamma</li></ul>"},
      {"<p>alpha ", " beta</p><p>gamma</p>"},
      {"<form><table><tr><td>alpha ", " beta</td></tr></table></form>"},
  };
  std::vector<Case> cases;
  for (const char* tag : tags)
    for (const auto& place : places) {
      const std::string html = std::string(place[0]) + "</" + tag + ">" + place[1];
      // An li's end tag in its item closes it: no stray tag.
      if (std::string(tag) != "li" || html.rfind("<ul>", 0) != 0) cases.push_back({tag, html});
    }
  // An end tag of a p where none is open is an empty paragraph: between two texts, they are two lines.
  cases.push_back({"p at the start of a cell", "<table><tr><td></p>alpha beta</td></tr></table>"});
  cases.push_back({"p after a list", "<p>alpha<ul><li>beta</li></ul></p><p>gamma</p>"});
  cases.push_back({"p after a line", "<div>alpha<br></p>beta</div>"});
  // A form opened between a table's rows is closed at once (browsers never put the rows in it).
  cases.push_back({"form between rows", "<table><form><tr><td>alpha</td></tr></form></table>beta"});
  cases.push_back({"form in a row", "<table><tr><form><td>alpha</td></form></tr></table>beta"});
  cases.push_back({"form in a cell, ended in the next",
                   "<table><tr><td><form>alpha</td><td>beta</form>gamma</td></tr></table>"});
  // A form's end tag that closes its form stays.
  cases.push_back({"form closed", "<form><p>alpha</p></form><p>beta</p>"});
  cases.push_back({"form closed in its cell",
                   "<table><tr><td><form><p>alpha</p></form><p>beta</p></td></tr></table>"});
  cases.push_back({"form closed around a paragraph", "<form><p>alpha</form>beta</p>"});
  // A form is a block: the words before, in and after it are not one line.
  cases.push_back({"form closed in its cell, text", "<table><tr><td>alpha<form>beta</form>gamma</td></tr></table>"});
  // Many of them in one page.
  std::string many;
  for (int i = 0; i < 40; ++i)
    many += "<a name=\"n" + std::to_string(i) + "\"><p>first " + std::to_string(i) + "</p><p><a href=\"http://www." +
            std::to_string(i) + ".example/\">Link</a>tail</p><table><tr><td><div>beta</div></form>gamma " +
            std::to_string(i) + "</td></tr></table><center><h3>Title</h3></center>after<button>One</button>" +
            "<button>Two</button>";
  cases.push_back({"many", many});
  ExpectShownAsBrowsersShow(cases);
}


// Character references as browsers read them, by the standard's table: the legacy names (those it reads without a
// ";") followed by letters or digits in text, the same in attribute values (where a letter, digit or "=" after one
// keeps it as written), other names without ";" as written, and every form with ";".
TEST_F(HtmlBrowserRead, CharacterReferencesAsTheStandardsTable) {
  const char* const texts[] = {
      "&copy2023 the firm", "&copy 2023", "&copy;2023", "&COPY2023", "&notit; and &notin; and &notin", "&ampx &amp;x",
      "&eacutex &eacute;x", "&lt3 &gt3", "&AElig; &AEligx &aeligx", "&hellip and &hellip;", "&amp;copy2023",
      "&frac12x &frac34; &sup2x", "&nbspx", "&notinva; &notinvx; &copysr; &timesbar;", "a & b &; &x &1",
      "&yumlz&Yacute9", "&copy-2023", "&quotx &QUOTx",
      // names whose character is two code points
      "&NotEqualTilde; &acE; &fjlig; &ThickSpace;x &bne; &nvlt; &nvgt; &caps; &notinE; &NotEqualTilde",
      // numeric references: without ";", past the last code point, 0, surrogates, the 0x80-0x9F of windows-1252
      "A&#x41B C &#x41b; &#X41B;", "&#65 &#65;B &#065x &#x41g", "A&#0;B &#x0; &#00000;", "&#x110000; &#1114112;",
      "&#xD800; &#xDFFF; &#55296", "&#x10FFFF;x &#99999999999999999999; &#x7FFFFFFFFFFF",
      "&#128; &#x80 &#130;&#131;&#132;&#133;&#134;&#135;&#136;&#137;&#138;&#139;&#140;&#142;",
      "&#145;&#146;&#147;&#148;&#149;&#150;&#151;&#152;&#153;&#154;&#155;&#156;&#158;&#159; &#x9F",
      "&#160;&#161; a&#10;b&#13;c &#32;d", "&#; &#x; &#xZ &# x &#a"};
  std::vector<std::string> rows(std::begin(texts), std::end(texts));
  // Every control character written as a reference (each C0 control, DEL, each C1 control: those windows-1252 has
  // a letter for are that letter), in each form: decimal and hexadecimal, with and without ";", with leading
  // zeros, between letters, between words and alone.
  std::vector<unsigned> controls;
  for (unsigned code = 1; code < 0x20; ++code) controls.push_back(code);
  for (unsigned code = 0x7F; code <= 0x9F; ++code) controls.push_back(code);
  for (const unsigned code : controls) {
    char row[160];
    std::snprintf(row, sizeof row, "a&#%u;b c&#x%X;d e&#x%x f&#%u g &#00%u; h&#X0%X;", code, code, code, code, code,
                  code);
    rows.push_back(row);
  }
  // A tab written as a reference is a blank where blanks run together (in every form), and so is a line feed.
  rows.push_back("a&#9;b c&#x9;d e&#9 f&#X09;g h&Tab;i j &Tab; k&#009;&#9;&Tab;l");
  rows.push_back("&Tab;&#9;first and last&#9;&Tab;");
  rows.push_back("a&#9;&#10;&#12;&#13;&#32;&Tab;&NewLine;b");
  rows.push_back("&#1;&#2;&#3; only controls &#x7F;&#x81;&#x8D;&#x8F;&#x90;&#x9D;");
  std::vector<Case> cases;
  for (const std::string& t : rows) {
    cases.push_back({"text " + t, "<p>before " + t + " after</p>"});
    cases.push_back({"cell " + t, "<table><tr><td>" + t + "</td></tr></table>"});
  }
  // In preformatted text (pre, listing), every row without a tab (a tab stays a tab there: see the next test).
  for (const std::string& t : rows) {
    if (t.find("&#9") != std::string::npos || t.find("&Tab;") != std::string::npos ||
        t.find("&#x9;") != std::string::npos || t.find("&#X09;") != std::string::npos)
      continue;
    cases.push_back({"pre " + t, "<pre>before " + t + " after</pre><p>next</p>"});
    cases.push_back({"listing " + t, "<listing>" + t + "\nline</listing><p>next</p>"});
  }
  // The same in a heading, a list item, a link's text and a page's title.
  for (const char* t : {"a&#9;b&#1;c&Tab;d&#x1F;e&#x9D;f", "x &#xB; y &#x7F; z"}) {
    const std::string text = t;
    cases.push_back({"heading " + text, "<h2>" + text + "</h2><p>next</p>"});
    cases.push_back({"list item " + text, "<ul><li>" + text + "</li><li>next</li></ul>"});
    cases.push_back({"link " + text, "<p><a href=\"http://example.com/\">" + text + "</a> after</p>"});
    cases.push_back({"title " + text, "<title>" + text + "</title><p>page</p>"});
  }
  const char* const hrefs[] = {"http://example.com/?a=1&copy=2",   "http://example.com/?a=1&copy2",
                               "http://example.com/?a=1&copy-2",   "http://example.com/?a=1&copy",
                               "http://example.com/?a=1&amp;b=2",  "http://example.com/?a=1&notit=2",
                               "http://example.com/?a=1&hellip;b", "http://example.com/?x&lt=1",
                               "http://example.com/?a=&#x41B&b=&#128;&c=&#0;", "http://example.com/?&fjlig;=&acE;",
                               // control characters, which browsers send as their escapes
                               "http://example.com/a&#1;b?c=&#x1F;&d=&#127&e=&#x81;&f=&#x9D;&g=&#11;"};
  for (const char* h : hrefs) {
    cases.push_back({std::string("double-quoted ") + h, std::string("<p><a href=\"") + h + "\">link</a></p>"});
    cases.push_back({std::string("single-quoted ") + h, std::string("<p><a href='") + h + "'>link</a></p>"});
    cases.push_back({std::string("unquoted ") + h, std::string("<p><a href=") + h + ">link</a></p>"});
  }
  ExpectShownAsBrowsersShow(cases);
}


// A hidden input is data a form sends, never shown: nothing of it (no field, no value, no blank) in any place, in
// any letter case of its type; an input of another type is a field.
TEST_F(HtmlBrowserRead, HiddenInputsShowNothing) {
  const char* const inputs[] = {"<input type=\"hidden\" value=\"secret words\">", "<input type=HIDDEN value=x>",
                                "<input value='v w' type='Hidden' name=n>", "<input type=hidden>",
                                "<input hidden value=\"hidden mark\">", "<input type=text value=shown>"};
  const char* const places[][2] = {{"<p>alpha", "beta</p>"},
                                   {"<p>alpha ", " beta</p><p>gamma</p>"},
                                   {"", "<p>alpha</p>"},
                                   {"<p>alpha</p>", ""},
                                   {"<table><tr><td>alpha", "beta</td><td>gamma</td></tr></table>"},
                                   {"<ul><li>alpha", "beta</li><li>gamma</li></ul>"},
                                   {"<p><a href=\"http://example.com/\">alpha", "beta</a> gamma</p>"},
                                   {"<form><table><tr><td>alpha</td></tr>", "<tr><td>beta</td></tr></table></form>"},
                                   {"<form>", "</form><p>alpha</p>"}};
  std::vector<Case> cases;
  for (const char* input : inputs)
    for (const auto& place : places) {
      // (A field shown inside a link: the words after it are rendered outside the link.)
      if (std::string(place[0]).find("<a ") != std::string::npos && std::string(input).find("text") != std::string::npos)
        continue;
      cases.push_back({std::string(input) + " in " + place[0], std::string(place[0]) + input + place[1]});
    }
  // A newsletter's subscription form: only what shows.
  cases.push_back({"form of hidden fields",
                   "<form action=\"http://example.com/s\"><input type=hidden name=list value=\"news unspun\">"
                   "<input type=hidden name=email value=\"reader@example.com\">Subscribe<input type=submit "
                   "value=Go></form><p>after</p>"});
  ExpectShownAsBrowsersShow(cases);
}

// As stored: a tab written as a reference, in each form, is the rich text's tab only where the text keeps its blanks
// (preformatted text, a text area) and a blank elsewhere (one blank with the blanks around it); a control character
// written as a reference is stored nowhere, and a form feed is a blank everywhere. No stored text holds a control
// character but the tab (the texts are ASCII: a byte below 0x20 would be a control, or a letter's group byte).
TEST_F(HtmlBrowserRead, TabsAndControlsWrittenAsReferencesAsStored) {
  const char* const tabs[] = {"&#9;", "&#x9;", "&#9", "&#X09;", "&Tab;", "&#0009;"};
  const struct {
    const char* before;
    const char* after;
    bool kept;  // the tab is kept as a tab
  } places[] = {
      {"<p>a", "b</p>", false},
      {"<p>a ", " b</p>", false},
      {"<table><tr><td>a", "b</td></tr></table>", false},
      {"<ul><li>a", "b</li></ul>", false},
      {"<h3>a", "b</h3>", false},
      {"<p><a href=\"http://example.com/\">a", "b</a></p>", false},
      {"<pre>a", "b</pre>", true},
      {"<pre><b>a", "b</b></pre>", true},
      {"<listing>a", "b</listing>", true},
      {"<form><textarea>a", "b</textarea></form>", true},
  };
  auto controlsIn = [](const std::string& text) {
    std::string found;
    for (const char c : text)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) found += std::to_string(c) + " ";
    return found;
  };
  for (const auto& place : places)
    for (const char* tab : tabs) {
      const std::string html = std::string(place.before) + tab + place.after;
      SCOPED_TRACE(html);
      NewItem();
      ASSERT_EQ(Import(html), 0);
      const std::string text = AddedText();
      EXPECT_NE(text.find(place.kept ? "a\tb" : "a b"), std::string::npos) << Dump(Added());
      if (!place.kept) {
        EXPECT_EQ(text.find('\t'), std::string::npos) << Dump(Added());
      }
      EXPECT_EQ(controlsIn(text), "") << Dump(Added());
    }
  for (const auto& place : places)
    for (const char* control : {"&#1;", "&#31", "&#x1F;", "&#127;", "&#x81;", "&#x9D;", "&#11;"}) {
      const std::string html = std::string(place.before) + control + place.after;
      SCOPED_TRACE(html);
      NewItem();
      ASSERT_EQ(Import(html), 0);
      const std::string text = AddedText();
      const bool blank = std::string(place.before).back() == ' ';
      EXPECT_NE(text.find(blank ? "a b" : "ab"), std::string::npos) << Dump(Added());
      EXPECT_EQ(controlsIn(text), "") << Dump(Added());
    }
  // In an attribute's value: left out of a field's text.
  for (const char* html : {"<p><input value=\"a&#1;&#x7F;&#x81;&#x9D;&#31b\"></p>", "<p><input value=a&#11;b></p>",
                           "<form><textarea>a&#x1;&#x8D;b</textarea></form>"}) {
    SCOPED_TRACE(html);
    NewItem();
    ASSERT_EQ(Import(html), 0);
    EXPECT_NE(AddedText().find("ab"), std::string::npos) << Dump(Added());
    EXPECT_EQ(controlsIn(AddedText()), "") << Dump(Added());
  }
  for (const auto& place : places) {
    const std::string html = std::string(place.before) + "&#12;" + place.after;
    SCOPED_TRACE(html);
    NewItem();
    ASSERT_EQ(Import(html), 0);
    EXPECT_NE(AddedText().find("a b"), std::string::npos) << Dump(Added());
    EXPECT_EQ(controlsIn(AddedText()), "") << Dump(Added());
  }
}

// A "<" that opens no tag is text, as browsers read it: before a blank, a digit, "=", and before "%" or "#", which a
// page's code samples hold ("<%= data.answer %>" in a template).
TEST_F(HtmlBrowserRead, LessThanSignsThatOpenNoTag) {
  ExpectShownAsBrowsersShow({
      {"template in preformatted text", "<pre>_.template(\"Using <%= data.answer %>\", {variable: 'data'});\n"
                                        "=&gt; \"Using 'with': no\"</pre><p>after</p>"},
      {"percent", "<p>a <% b %> c</p><p>d</p>"},
      {"number sign", "<p>a <# b #> c</p><p>d</p>"},
      {"blank and digit", "<p>1 < 2 and 3 <4 and a <= b</p>"},
      {"in a cell", "<table><tr><td>x <%= y %> z</td></tr></table>"},
  });
}

// Every name of the standard's table (html5lib's copy of it), each on a line of its own: with its ";" in text and in
// an address, and without it followed by a letter in text (a legacy name is its character, another name is text).
TEST_F(HtmlBrowserRead, EveryNamedReferenceOfTheStandardsTable) {
  const std::string listed = testkit::Shell(
      "/usr/bin/python3 -c 'import html5lib.constants as c; print(\" \".join(sorted(set(n.rstrip(\";\") for n in "
      "c.entities))))'");
  std::vector<std::string> names;
  for (size_t at = 0; at < listed.size();) {
    const size_t end = listed.find_first_of(" \n", at);
    if (end > at) names.push_back(listed.substr(at, end - at));
    at = end == std::string::npos ? listed.size() : end + 1;
  }
  ASSERT_GT(names.size(), 2000u);
  std::vector<Case> cases;
  const size_t perPage = 160;
  for (size_t first = 0; first < names.size(); first += perPage) {
    std::string withSemicolon, without, links;
    for (size_t i = first; i < std::min(names.size(), first + perPage); ++i) {
      withSemicolon += "<p>" + names[i] + " Q&" + names[i] + ";Q</p>";
      without += "<p>" + names[i] + " Q&" + names[i] + "Q</p>";
      // (Browsers drop a tab and a line end from an address and read "\" in it as "/", as the import does.)
      if (names[i] != "Tab" && names[i] != "NewLine" && names[i] != "bsol")
        links += "<p><a href=\"http://example.com/" + names[i] + "?a=&" + names[i] + ";\">" + names[i] + "</a></p>";
    }
    const std::string from = names[first];
    cases.push_back({"with ; from " + from, withSemicolon});
    cases.push_back({"without ; from " + from, without});
    cases.push_back({"in addresses from " + from, links});
  }
  ExpectShownAsBrowsersShow(cases);
}

// The text of a text area or a title is text up to its end tag: a "<" in it opens no tag (its character references
// are read); the text of an xmp or a plaintext element is text as written, references included, up to the xmp's end
// tag or the end of the page.
TEST_F(HtmlBrowserRead, TextOfTextAreasTitlesAndExampleElements) {
  const char* const texts[] = {"a <i>b</i> c",
                               "<b>x</b> &lt;y&gt; &amp;z",
                               "one</p>two",
                               "<!-- not a comment --> d",
                               "&copy2023 &notit; &#x41B &fjlig; e",
                               "x <script>y</script> z",
                               "a </ b < c <3 <> </> d",
                               "p</pre>q</table>r</div>s",
                               "</textareax>q </xmpx> </titlex>",
                               "line one\n<b>line</b> two\n\nline three"};
  const char* const elements[] = {"textarea", "title", "xmp", "plaintext"};
  const char* const places[][2] = {{"<p>before ", " after</p><p>next</p>"},
                                   {"<table><tr><td>cell ", " after</td></tr></table><p>next</p>"},
                                   {"", "<p>next</p>"},
                                   {"<ul><li>item ", " after</li></ul><p>next</p>"}};
  std::vector<Case> cases;
  for (const char* element : elements)
    for (const char* text : texts)
      for (const auto& place : places) {
        const std::string e = element;
        const std::string end = e == "plaintext" ? std::string() : "</" + e + ">";
        const std::string form = e == "textarea" ? "<form>" : "";
        cases.push_back({e + ": " + text + " in " + place[0],
                         form + place[0] + "<" + e + ">" + text + end + place[1] + (form.empty() ? "" : "</form>")});
      }
  // Several in one page, and an xmp inside an xmp (its start tag is text).
  cases.push_back({"all", "<form><p>a<textarea>one <b>x</b></textarea> b</p><xmp>t <i>u</i> &amp;</xmp>"
                          "<p>c<title>d <e></title>f</p><textarea>&lt;g&gt; <h></textarea></form>"});
  cases.push_back({"xmp in xmp", "<xmp>one<xmp>two</xmp>three</xmp>"});
  ExpectShownAsBrowsersShow(cases);
}

// Comments of every form a browser reads: closed by "-->", by "--!>", empty ones closed at once ("<!-->",
// "<!--->"), "<!" and "<?" up to ">", "</" with no name up to ">", "</>"; each first, in the middle and last in a
// paragraph, in preformatted text, in a cell and in a list item, and all of them in one page.
TEST_F(HtmlBrowserRead, CommentsOfEveryForm) {
  const char* const comments[] = {"<!-- c -->",   "<!---->",      "<!-->",         "<!--->",        "<!--a--!>",
                                  "<!-- a -- b -->", "<!-- a --->", "<!-- <!-- b -->", "<!--a--!-->",   "<!>",
                                  "<!x y>",       "<!-x>",        "<?pi x?>",      "<?x>",          "</>",
                                  "</3>",         "</ >",         "<//x>",         "<!-- a -- >b -->"};
  const char* const places[][2] = {{"<p>", "one two</p><p>next</p>"},
                                   {"<p>one", "two three</p><p>next</p>"},
                                   {"<p>one two", "</p><p>next</p>"},
                                   {"<pre>one\n", "two\nthree</pre><p>next</p>"},
                                   {"<table><tr><td>one ", "two</td><td>three</td></tr></table>"},
                                   {"<ul><li>one", " two</li><li>three</li></ul>"}};
  std::vector<Case> cases;
  std::string all;
  for (const char* comment : comments) {
    for (const auto& place : places)
      cases.push_back({std::string(comment) + " in " + place[0], std::string(place[0]) + comment + place[1]});
    all += std::string("<p>a") + comment + "b " + comment + "c</p>";
  }
  cases.push_back({"all", all});
  ExpectShownAsBrowsersShow(cases);
}

// A page no one names a character set for is read in the set it names itself in a meta element (charset, or an
// http-equiv Content-Type), as browsers read it, through the text road and the file road alike; a page that names
// none and is no UTF-8 at all is read as windows-1252 (one of UTF-8 with a damaged letter stays UTF-8). html5lib
// reads each page from its bytes.
TEST_F(HtmlBrowserRead, PagesInTheCharacterSetTheyName) {
  const std::string latin = "<p>caf\xE9 \x93q\x94 \x80uro \x85 na\xEFve</p><p>next</p>";
  const std::string koi8 = "<p>\xF0\xD2\xC9\xD7\xC5\xD4 \xCD\xC9\xD2</p><p>next</p>";
  const std::string pad = "/* " + std::string(1100, 'x') + " */";
  const struct {
    const char* name;
    std::string page;
  } pages[] = {
      {"charset windows-1252", "<html><head><meta charset=\"windows-1252\"><title>t</title></head><body>" + latin},
      {"charset iso-8859-1 (read as windows-1252)", "<meta charset=iso-8859-1>" + latin},
      {"charset us-ascii (read as windows-1252)", "<head><meta charset='us-ascii'></head>" + latin},
      {"http-equiv windows-1252",
       "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>" + latin},
      {"http-equiv iso-8859-15",
       "<head><meta http-equiv=\"content-type\" content=\"text/html;charset=ISO-8859-15\"></head>"
       "<p>\xA4uro \xBD \xA6</p>"},
      {"charset shift_jis", "<head><meta charset=\"shift_jis\"></head><p>\x93\xFA\x96\x7B\x8C\xEA \x83\x65\x83"
                            "\x4C\x83\x58\x83\x67</p><p>next</p>"},
      {"charset koi8-r after the title", "<html><head><title>t</title><meta name=\"viewport\" content=\"x\">"
                                         "<meta charset=\"koi8-r\"></head><body><p>\xF0\xD2\xC9\xD7\xC5\xD4 "
                                         "\xCD\xC9\xD2</p></body></html>"},
      {"charset in a comment only (not read)", "<!-- <meta charset=\"koi8-r\"> --><p>caf\xC3\xA9</p>"},
      {"charset utf-8", "<meta charset=\"utf-8\"><p>caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D</p>"},
      {"charset utf-16 (read as utf-8)", "<meta charset=\"utf-16\"><p>caf\xC3\xA9</p>"},
      {"no charset, utf-8", "<p>caf\xC3\xA9 \xE2\x82\xAC</p>"},
      {"no charset, Latin-1 bytes", "<p>K\xF6ln caf\xE9 \x80</p>"},
      {"no charset, UTF-8 with a damaged letter", "<p>caf\xC3\xA9 na\xEFve \xE2\x82\xAC</p><p>next</p>"},
      {"byte-order mark, utf-8", "\xEF\xBB\xBF<meta charset=\"koi8-r\"><p>caf\xC3\xA9</p>"},
      // Named past the first 1024 bytes: browsers read the page again in the set the first meta element they meet
      // names (in the head or the body; not in a comment, a script, a style, a title or a text area).
      {"charset koi8-r after a long style", "<html><head><title>t</title><style>" + pad +
                                                "</style><meta charset=\"koi8-r\"></head><body>" + koi8},
      {"http-equiv windows-1252 after a long style",
       "<head><style>" + pad + "</style><meta http-equiv=Content-Type content=\"text/html; charset=windows-1252\">"
       "</head>" + latin},
      {"charset in the body after 1024 bytes", "<p>" + pad + "</p><meta charset=windows-1252>" + latin},
      {"charset after 1024 bytes, first one read",
       "<head><style>" + pad + "</style><meta charset=koi8-r><meta charset=windows-1252></head>" + koi8},
      {"charset in the first 1024 bytes and another after them",
       "<head><meta charset=koi8-r><style>" + pad + "</style><meta charset=windows-1252></head>" + koi8},
      {"charset utf-8 after 1024 bytes", "<head><style>" + pad + "</style><meta charset=utf-8></head>"
                                         "<p>caf\xC3\xA9 \xE2\x82\xAC</p>"},
      {"charset windows-1252 after 1024 bytes of a utf-8 page", "<head><style>" + pad + "</style>"
                                         "<meta charset=windows-1252></head><p>caf\xC3\xA9 \xE2\x82\xAC</p>"},
      {"charset after 1024 bytes in a comment (not read)",
       "<head><style>" + pad + "</style><!-- <meta charset=koi8-r> --></head><p>caf\xC3\xA9</p>"},
      {"charset after 1024 bytes in a script (not read)",
       "<head><style>" + pad + "</style><script>var m = '<meta charset=koi8-r>';</script></head><p>caf\xC3\xA9</p>"},
      {"charset after 1024 bytes in a style (not read)",
       "<head><style>" + pad + " <meta charset=koi8-r> </style></head><p>caf\xE9 \x80</p>"},
      {"charset after 1024 bytes in a text area (not read)",
       "<p>" + pad + "</p><form><textarea><meta charset=koi8-r></textarea></form><p>caf\xE9 \x80</p>"},
      {"charset after 1024 bytes in a title (not read)",
       "<head><style>" + pad + "</style><title><meta charset=koi8-r></title></head><p>caf\xC3\xA9</p>"},
  };
  std::vector<Case> cases;
  for (const auto& p : pages) {
    Case text{std::string("text road, ") + p.name, p.page};
    text.bytes = true;
    cases.push_back(text);
    Case file{std::string("file road, ") + p.name, p.page};
    file.bytes = file.file = true;
    cases.push_back(file);
  }
  ExpectShownAsBrowsersShow(cases);
}

// The text of a drawing (svg) and of a formula (math) holds character references as any text does: each form of
// reference read as browsers read it. (The words are compared: where a drawing's labels break the line is the
// element rules' matter.)
TEST_F(HtmlBrowserRead, CharacterReferencesInDrawingsAndFormulas) {
  const char* const references[] = {"&amp;&amp;", "a &lt; b", "-&gt;", "&copy;2023 &copy2023", "&#x41B; &#x41B &#1051;",
                                    "&NotEqualTilde; &fjlig;", "&#0; &#128; &#x110000;", "&hellip &notit; &; & x"};
  std::vector<Case> cases;
  for (const char* r : references) {
    const std::string t = r;
    cases.push_back({"svg text " + t, "<p>x <svg><text> " + t + " </text></svg> y</p>"});
    cases.push_back({"svg nested " + t, "<p>x <svg><g><text> one </text> <text> " + t + " </text></g></svg> y</p>"});
    cases.push_back({"svg tspan " + t, "<div><svg><text>a <tspan> " + t + " </tspan></text></svg></div>"});
    cases.push_back({"math " + t, "<p>x <math><mi> " + t + " </mi> <mo> &lt; </mo></math> y</p>"});
  }
  for (Case& c : cases) c.words_only = true;
  ExpectShownAsBrowsersShow(cases);
}

}  // namespace
}  // namespace htmlimporttest
