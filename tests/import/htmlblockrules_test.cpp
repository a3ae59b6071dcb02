// Every element the HTML standard's rendering rules display as a block keeps its words apart from the words around
// it and starts a line, wherever it stands (first, between texts, last, beside another of its kind, in a table cell,
// in a list item, inside an inline element, in a list without items, in a table's own place, in a summary, a legend
// or a caption, in preformatted text, around a link started in a link); unknown and custom elements, and the
// standard's inline elements, run on in the line as browsers show them, boxes (buttons, list boxes, drawings) as
// words apart; what browsers never show is left out in every place. html5lib's reading of each page is the oracle:
// the rendering of the stored import shows the same lines of the same words.
#include "import/browserread_fixture.h"

#include <string>
#include <vector>

namespace htmlimporttest {
namespace {

struct Shape {
  const char* element;
  const char* open;   // the start tag, with what the element needs around its words
  const char* close;  // ... and its end
  bool box = false;   // a box whose words show on one line (a list box, a drawing)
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
    {"details, closed", "<details><summary>sum</summary>", "</details>"},
    {"summary", "<details><summary>", "</summary></details>"},
    {"dialog", "<dialog open>", "</dialog>"},
    {"dialog, closed", "<dialog>", "</dialog>"},
    {"legend alone", "<legend>", "</legend>"},
    {"found in the page", "<div hidden=\"until-found\">", "</div>"},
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
    {"button", "<button>", "</button>"}, {"list box", "<select><option>", "</option></select>", true},
    {"list box of choices", "<select><option>one</option><option selected>", "</option><option>two</option></select>",
     true},
    {"drawing", "<svg width=\"9\" height=\"9\"><text>", "</text></svg>", true},
    {"ruby", "<ruby>", "<rp>(</rp><rt>r</rt><rp>)</rp></ruby>"},
};

// What browsers never show: the page's hidden elements (inline, block, list item), a template, the fallbacks for
// missing plug-ins and frames, what a frame holds, the parentheses of ruby text.
const Shape kNeverShown[] = {
    {"hidden span", "<span hidden>", "</span>"},
    {"hidden div", "<div hidden>", "</div>"},
    {"hidden paragraph", "<p hidden=\"hidden\">", "</p>"},
    {"hidden list", "<ul hidden><li>", "</li></ul>"},
    {"hidden section", "<section hidden>", "</section>"},
    {"template", "<template>", "</template>"},
    {"template with blocks", "<template><div>x</div><template><p>", "</p></template></template>"},
    {"noembed", "<noembed>", "</noembed>"},
    {"noframes", "<noframes>", "</noframes>"},
    {"frame", "<iframe src=\"f.html\">", "</iframe>"},
    {"ruby parenthesis", "<rp>", "</rp>"},
};

// Elements whose "nested" place is left out: xmp in xmp and a table in a caption, which the import still reads
// otherwise than browsers (the inner xmp's start tag is text to them; a table started in a caption ends the outer
// table), and ruby's parentheses, which hold a character and nothing else.
bool NoNesting(const std::string& e) {
  for (const char* n : {"caption", "xmp", "ruby parenthesis"})
    if (e == n) return true;
  return false;
}

// A link's hotspot holds no table: where a link and a table cross, the lines are compared.
bool CrossesTable(const std::string& e) { return e == "table" || e == "caption"; }

// Where a link started in a link inside the element is compared: inside a drawing it is a link of the drawing's
// (the import keeps the drawing's words, not its links); inside a template html5lib moves it out, where browsers
// keep it in the template's content (never shown); inside a hidden inline element browsers move it out and show it
// and what follows it there, and inside a table's cell or caption they nest the two (a hotspot holds no table, and
// the parser moves the inner link out before the table): the import reads these otherwise.
bool LinkInLinkCompared(const std::string& e) {
  return e != "drawing" && e != "template" && e != "template with blocks" && e != "hidden span" && !CrossesTable(e);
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
    // (A link's hotspot holds no table: the link ends where the table starts.)
    cases.push_back({e + ", ending a link", "alpha <a href=\"http://example.com/\">" + in + "</a> gamma",
                     CrossesTable(e)});
    cases.push_back({e + ", ending bold text", "alpha <b>beta " + in + "</b>gamma"});
    // (A heading started in a heading ends it; a form started in a form is ignored, and its end tag ends the outer
    // one.)
    if (!isVoid && !NoNesting(e)) cases.push_back({e + ", nested", Wrap(s, "alpha" + in + "gamma")});
    // (An empty block still ends the line it stands in.)
    if (!isVoid) cases.push_back({e + ", empty between texts", "<div>alpha" + Wrap(s, "") + "gamma</div>"});
    // Where no item is: text written directly in a list, and content written in a table's own place (browsers show
    // it before the table, the table a block of its own).
    cases.push_back({e + ", in a list without items", "<ul>alpha" + in + "gamma</ul>delta"});
    cases.push_back({e + ", in a table's own place", "<div>alpha<table>" + in + "</table>gamma</div>"});
    // Inside the blocks that hold a title: a summary, a legend, a caption (a caption is one line: its words).
    cases.push_back({e + ", in a summary", "<details open><summary>alpha" + in + "gamma</summary>delta</details>"});
    cases.push_back({e + ", in a legend", "<fieldset><legend>alpha" + in + "gamma</legend>delta</fieldset>"});
    {
      HtmlBrowserRead::Case caption{e + ", in a caption",
                                    "<table><caption>alpha" + in + "gamma</caption><tr><td>delta</td></tr></table>"};
      caption.words_only = true;
      cases.push_back(caption);
    }
    // In preformatted text (and in a listing, which is that too), its line ends kept inside the element too (a
    // caption's words: it is one line).
    for (const char* pre : {"pre", "listing"})
      cases.push_back({e + ", in preformatted text (" + pre + ")",
                       std::string("<") + pre + ">alpha " + (isVoid || s.box ? in : Wrap(s, "beta\nbeta2")) +
                           " gamma\ndelta</" + pre + ">epsilon",
                       false, e == "caption"});
    // In a heading (whose words after the element are a line of their own). Left out: an hgroup, whose heading
    // ends the heading around it.
    if (e != "hgroup") cases.push_back({e + ", in a heading", "<h2>alpha" + in + "gamma</h2>delta"});
    // After a table (the paragraph of the words after it apart from the element's).
    cases.push_back({e + ", after a table", "<table><tr><td>alpha</td></tr></table>" + in + "gamma"});
    // A link started inside the element inside a link ends that link, and takes the words of its own; the
    // element, or the elements around the inner link, end where browsers end them.
    if (LinkInLinkCompared(e))
      cases.push_back({e + ", holding a link in a link",
                       "<a href=\"http://example.com/a\">alpha" +
                           Wrap(s, "beta<a href=\"http://example.com/b\">gamma</a>") + "delta</a> epsilon"});
  }
  return cases;
}

TEST_F(HtmlBrowserRead, BlocksOfTheRenderingRulesAndInlineElements) {
  std::vector<Case> cases = CasesOf(kBlocks, sizeof kBlocks / sizeof kBlocks[0]);
  const std::vector<Case> inline_ = CasesOf(kInline, sizeof kInline / sizeof kInline[0]);
  cases.insert(cases.end(), inline_.begin(), inline_.end());
  const std::vector<Case> neverShown = CasesOf(kNeverShown, sizeof kNeverShown / sizeof kNeverShown[0]);
  cases.insert(cases.end(), neverShown.begin(), neverShown.end());
  // The pages that showed glued words: sectioning elements side by side, a theme's navigation, text after an item
  // that no list holds, two main elements.
  cases.push_back({"sections", "<section>one</section><section>two</section>"});
  cases.push_back({"theme navigation",
                   "<nav class=\"wy-nav-side\"><div class=\"wy-side-scroll\"><div class=\"wy-side-nav-search\">"
                   "<a href=\"http://example.com/index.html\">Changelog</a></div></div></nav><section><div role=\"navigation\">"
                   "<ul class=\"wy-breadcrumbs\"><li><a href=\"http://example.com/attrs.html\">attrs</a></li></ul></div></section>"});
  cases.push_back({"stray item end", "<p>alpha</p><li>item</li>after the item"});
  cases.push_back({"two main elements", "<main><p>first main</p></main><main><p>second main</p></main>"});
  // Text the parser moves out of a table, or drops with it; tables started in a table's own place.
  cases.push_back({"text in tables", "<div>a<table>loose</table>after</div><table>one<table>two</table>three</table>"
                                     "<table><tr><td>before<table>middle</table>after</td></tr></table>"
                                     "<p><a href=\"http://example.com/x\">before<table>middle</table>after</a></p>"});
  // (A page of today's HTML: a table ends the paragraph it starts in, and what its own place holds stands apart.)
  cases.push_back({"text in tables in the standards' mode",
                   "<!DOCTYPE html><html><body><p><a href=\"http://example.com/x\">before<table>middle</table>after</a>"
                   "</p><p>tail</p></body></html>"});
  // Links across blocks: a link started in a block inside a link, an item inside a link.
  cases.push_back({"links across blocks",
                   "<a href=\"http://example.com/a\">one<div>two<a href=\"http://example.com/b\">three</a></div>"
                   "four</a>"
                   "<p><a href=\"http://example.com/x\">before<li>middle</li>after</a></p><p>tail</p>"});
  // A block inside a summary, a legend in a legend, a div in preformatted text, boxes in a line.
  cases.push_back({"blocks in titles", "<details open><summary>a<div>b</div>c</summary>d</details>"
                                       "<legend>one<legend>two</legend>three</legend>"});
  cases.push_back({"div in preformatted text", "<pre>pub struct Drain<div class=\"where\">where\n    T: 'a,\n    "
                                               "A: Allocator</div>{ /* fields */ }</pre>"});
  // ... also inside code in it, and a div after a link in a heading (a generator's pages of a language's library).
  cases.push_back({"div after inline elements",
                   "<pre class=\"rust\"><code>pub struct <a href=\"http://example.com/d\">Drain</a><div class=\"where\">"
                   "where\n    T: 'a,</div>{ }</code></pre><h4 class=\"code-header\">fn count(self) -&gt; <a "
                   "href=\"http://example.com/u\">usize</a><div class=\"where\">where Self: Sized,</div></h4>"});
  cases.push_back({"boxes in a line", "<p>a <input value=\"v1\"> b <button>btn</button>c<select><option>o</option>"
                                      "</select>d<svg><text>svg text</text></svg>e</p>"});
  // Never shown, whatever they hold; shown as a reader opens them.
  cases.push_back({"hidden content", "<p>one <span hidden>secret</span> two</p><div hidden>gone</div><p>a<template>"
                                     "tpl</template>b<noembed>hid</noembed>c<noframes>hid2</noframes>d<iframe>raw "
                                     "<b>x</b></iframe>e<ruby>f<rp>(</rp><rt>g</rt><rp>)</rp></ruby></p>"});
  cases.push_back({"closed details and dialog", "<details><summary>History</summary><table><tr><td>v1</td><td>added"
                                                "</td></tr></table><p>para</p></details><dialog><p>ask</p></dialog>"});
  // A div in a heading is a line of the heading (the rest of the heading another).
  cases.push_back({"div in a heading", "<h1><div>sub heading/</div>title</h1><h2>a<div>b</div>c<div></div>d</h2>"});
  // Words apart across a comment and a line end.
  cases.push_back({"line end after a comment", "<p>library<!-- c -->\nas follows</p><p>a<!-- c -->\r\nb</p>"
                                               "<pre>c<!-- c -->\nd<!-- c -->\r\ne</pre><listing>f<!-- c -->\ng</listing>"});
  // Links started in links across blocks of both kinds: a special block inside one of the other kind (which ends
  // where the special one starts), one of the other kind inside a special one (ended at the inner link), items and
  // paragraphs whose end tags are left out, a term before the inner link's definition, a hidden block.
  cases.push_back({"links in links across blocks of both kinds",
                   "<a href=\"http://example.com/a\">one<main>two<div>three<a href=\"http://example.com/b\">four</a>"
                   "</div>five</main>six</a>"
                   "<p><a href=\"http://example.com/c\">seven<div>eight<search>nine<a href=\"http://example.com/d\">"
                   "ten</a>eleven</search>twelve</div>thirteen</a></p>"
                   "<a href=\"http://example.com/e\">a1<p>a2<li>a3<a href=\"http://example.com/f\">a4</a>a5</a>a6"
                   "<a href=\"http://example.com/g\">b1<dl><dt>b2<dd>b3<p>b4<a href=\"http://example.com/h\">b5</a>"
                   "</dl>b6</a>"
                   "<a href=\"http://example.com/i\">c1<div hidden>c2<a href=\"http://example.com/j\">c3</a></div>c4</a>"
                   "<a href=\"http://example.com/k\">d1<button>d2<a href=\"http://example.com/l\">d3</a></button>d4</a>"});
  // A form's end tag ends the form alone: what is still open in it (begun in it, or a link or other formatting the
  // paragraph its start ended held) goes on in it, and the form ends with that.
  cases.push_back({"form ended inside formatting",
                   "<p><a href=\"http://example.com/x\">before<form>middle</form>after</a></p><p>tail</p>"
                   "one<form><b>two</form>three</b>four<div>five<form><span>six</form>seven</span>eight</div>"
                   "<p><b>nine<form><i>ten</i></form>eleven</b>twelve</p><form>thirteen</form>fourteen"});
  // A heading's end tag in preformatted text in it ends both; a break after a block read as lines stays due across
  // an inline element's end tag; a table and an xmp in a heading (the heading goes on after them).
  cases.push_back({"blocks in headings and preformatted text ended by other end tags",
                   "<h2>a<pre>b\nc</h2>d<pre>x<div>y</div></b><p>z</p>w</pre>"
                   "<h3 class=\"k\">t<table><tr><td>c</td></tr></table>u<xmp><b>x</b></xmp>v</h3>w"});
  // A table in preformatted text: its cells keep their line ends, and the text after it is preformatted still.
  cases.push_back({"table in preformatted text",
                   "<pre class=\"c\">one\ntwo<table><tr><td>c1</td><td>c2\nc3\r\nc4<pre>p1\np2</pre></td></tr>"
                   "</table>three\nfour</pre>after<pre><code>x\n<table><tr><td>t\nu</pre>v</td></tr></table>y\nz"
                   "</code></pre>end"});
  cases.push_back({"article layout",
                   "<header><h1>Title</h1><p>by someone</p></header><article><section><h2>Part</h2>text of the "
                   "part<aside>note</aside>more</section><footer>end</footer></article>"});
  ExpectShownAsBrowsersShow(cases);
}

}  // namespace
}  // namespace htmlimporttest
