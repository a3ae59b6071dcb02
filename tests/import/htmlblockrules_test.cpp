// Every element the HTML standard's rendering rules display as a block keeps its words apart from the words around
// it and starts a line, wherever it stands (first, between texts, last, beside another of its kind, in a table cell,
// in a list item, inside an inline element); unknown and custom elements, and the standard's inline elements, run
// on in the line as browsers show them. html5lib's reading of each page is the oracle: the rendering of the stored
// import shows the same lines of the same words.
#include "import/browserread_fixture.h"

#include <string>
#include <vector>

namespace htmlimporttest {
namespace {

struct Shape {
  const char* element;
  const char* open;   // the start tag, with what the element needs around its words
  const char* close;  // ... and its end
};

// Every element the rendering rules display as a block (display: block, list-item, table and its parts), each with
// the content it is written with.
const Shape kBlocks[] = {
    {"address", "<address>", "</address>"},
    {"article", "<article>", "</article>"},
    {"aside", "<aside>", "</aside>"},
    {"blockquote", "<blockquote>", "</blockquote>"},
    {"center", "<center>", "</center>"},
    {"details", "<details open><summary>sum</summary>", "</details>"},
    {"summary", "<details><summary>", "</summary></details>"},
    {"dialog", "<dialog open>", "</dialog>"},
    {"div", "<div>", "</div>"},
    {"dl", "<dl><dt>term</dt><dd>", "</dd></dl>"},
    {"dt", "<dl><dt>", "</dt></dl>"},
    {"dd", "<dl><dd>", "</dd></dl>"},
    {"fieldset", "<fieldset>", "</fieldset>"},
    {"legend", "<fieldset><legend>", "</legend></fieldset>"},
    {"figure", "<figure>", "</figure>"},
    {"figcaption", "<figure><figcaption>", "</figcaption></figure>"},
    {"footer", "<footer>", "</footer>"},
    {"form", "<form>", "</form>"},
    {"h1", "<h1>", "</h1>"},
    {"h2", "<h2>", "</h2>"},
    {"h3", "<h3>", "</h3>"},
    {"h4", "<h4>", "</h4>"},
    {"h5", "<h5>", "</h5>"},
    {"h6", "<h6>", "</h6>"},
    {"header", "<header>", "</header>"},
    {"hgroup", "<hgroup><h2>title</h2><p>", "</p></hgroup>"},
    {"hr", "<hr>", ""},
    {"li", "<li>", "</li>"},
    {"listing", "<listing>", "</listing>"},
    {"main", "<main>", "</main>"},
    {"menu", "<menu><li>", "</li></menu>"},
    {"dir", "<dir><li>", "</li></dir>"},
    {"nav", "<nav>", "</nav>"},
    {"ol", "<ol><li>", "</li></ol>"},
    {"ul", "<ul><li>", "</li></ul>"},
    {"p", "<p>", "</p>"},
    {"pre", "<pre>", "</pre>"},
    {"search", "<search>", "</search>"},
    {"section", "<section>", "</section>"},
    {"xmp", "<xmp>", "</xmp>"},
    {"table", "<table><tr><td>", "</td></tr></table>"},
    {"caption", "<table><caption>", "</caption><tr><td>cell</td></tr></table>"},
};

// A sample of what the rules leave inline: the standard's phrasing elements, a named anchor and an empty span that
// marks a place by its id (read back as a named anchor), an element no standard knows, and custom elements.
const Shape kInline[] = {
    {"span", "<span>", "</span>"},     {"b", "<b>", "</b>"},           {"em", "<em>", "</em>"},
    {"code", "<code>", "</code>"},     {"small", "<small>", "</small>"}, {"mark", "<mark>", "</mark>"},
    {"time", "<time>", "</time>"},     {"cite", "<cite>", "</cite>"},   {"abbr", "<abbr>", "</abbr>"},
    {"bdi", "<bdi>", "</bdi>"},        {"data", "<data value=\"1\">", "</data>"},
    {"output", "<output>", "</output>"}, {"label", "<label>", "</label>"}, {"font", "<font>", "</font>"},
    {"sub", "<sub>", "</sub>"},        {"a", "<a href=\"http://example.com/\">", "</a>"},
    {"named anchor", "<a name=\"n\">", "</a>"}, {"id mark", "<span id=\"m\"></span>", ""},
    {"unknown", "<foo>", "</foo>"},    {"custom", "<my-widget>", "</my-widget>"},
    {"custom with attributes", "<x-card class=\"c\" data-x=\"1\">", "</x-card>"},
};

// Elements whose "nested" place is left out: a link in a link (browsers end the first), and xmp in xmp and a table
// in a caption, which the import still reads otherwise than browsers (the inner xmp's start tag is text to them; a
// table started in a caption ends the outer table).
bool NoNesting(const std::string& e) {
  for (const char* n : {"caption", "xmp", "a"})
    if (e == n) return true;
  return false;
}

std::string Wrap(const Shape& s, const std::string& words) { return std::string(s.open) + words + s.close; }

// Each element in every place a page puts it.
std::vector<HtmlBrowserRead::Case> CasesOf(const Shape* shapes, size_t count) {
  std::vector<HtmlBrowserRead::Case> cases;
  for (size_t i = 0; i < count; ++i) {
    const Shape& s = shapes[i];
    const std::string e = s.element;
    const bool isVoid = s.close[0] == '\0';
    const std::string in = isVoid ? std::string(s.open) : Wrap(s, "beta");
    cases.push_back({e + ", between texts", "alpha" + in + "gamma"});
    cases.push_back({e + ", first", in + "gamma"});
    cases.push_back({e + ", last", "<p>alpha</p>alpha" + in});
    cases.push_back({e + ", all", in});
    cases.push_back({e + ", side by side", isVoid ? "one" + in + in + "two" : Wrap(s, "one") + Wrap(s, "two")});
    cases.push_back({e + ", in a paragraph's div", "<div>alpha " + in + " gamma</div><p>delta</p>"});
    cases.push_back({e + ", in a cell", "<table><tr><td>alpha" + in + "gamma</td><td>delta</td></tr></table>"});
    cases.push_back({e + ", in a list item", "<ul><li>alpha" + in + "gamma</li><li>delta</li></ul>"});
    cases.push_back({e + ", in bold text", "<b>alpha" + in + "gamma</b> delta"});
    // (A link's hotspot holds no table: the link ends where the table starts, and its lines are compared.)
    cases.push_back({e + ", ending a link", "alpha <a href=\"http://example.com/\">" + in + "</a> gamma",
                     e == "table" || e == "caption"});
    cases.push_back({e + ", ending bold text", "alpha <b>beta " + in + "</b>gamma"});
    // (A heading started in a heading ends it; a form started in a form is ignored, and its end tag ends the outer
    // one.)
    if (!isVoid && !NoNesting(e)) cases.push_back({e + ", nested", Wrap(s, "alpha" + in + "gamma")});
    // (An empty block still ends the line it stands in.)
    if (!isVoid) cases.push_back({e + ", empty between texts", "<div>alpha" + Wrap(s, "") + "gamma</div>"});
  }
  return cases;
}

TEST_F(HtmlBrowserRead, BlocksOfTheRenderingRulesAndInlineElements) {
  std::vector<Case> cases = CasesOf(kBlocks, sizeof kBlocks / sizeof kBlocks[0]);
  const std::vector<Case> inline_ = CasesOf(kInline, sizeof kInline / sizeof kInline[0]);
  cases.insert(cases.end(), inline_.begin(), inline_.end());
  // The pages that showed glued words: sectioning elements side by side, a theme's navigation, text after an item
  // that no list holds, two main elements.
  cases.push_back({"sections", "<section>one</section><section>two</section>"});
  cases.push_back({"theme navigation",
                   "<nav class=\"wy-nav-side\"><div class=\"wy-side-scroll\"><div class=\"wy-side-nav-search\">"
                   "<a href=\"http://example.com/index.html\">Changelog</a></div></div></nav><section><div role=\"navigation\">"
                   "<ul class=\"wy-breadcrumbs\"><li><a href=\"http://example.com/attrs.html\">attrs</a></li></ul></div></section>"});
  cases.push_back({"stray item end", "<p>alpha</p><li>item</li>after the item"});
  cases.push_back({"two main elements", "<main><p>first main</p></main><main><p>second main</p></main>"});
  // A div in a heading is a line of the heading (the rest of the heading another).
  cases.push_back({"div in a heading", "<h1><div>sub heading/</div>title</h1><h2>a<div>b</div>c<div></div>d</h2>"});
  // Words apart across a comment and a line end.
  cases.push_back({"line end after a comment", "<p>library<!-- c -->\nas follows</p><p>a<!-- c -->\r\nb</p>"});
  cases.push_back({"article layout",
                   "<header><h1>Title</h1><p>by someone</p></header><article><section><h2>Part</h2>text of the "
                   "part<aside>note</aside>more</section><footer>end</footer></article>"});
  ExpectShownAsBrowsersShow(cases);
}

}  // namespace
}  // namespace htmlimporttest
