// Pages read as browsers read them: a fixture imported through AppendHTML, saved, read back and rendered shows the
// lines (the text of its blocks, a block or a line break between two lines) and the links (address and text) that
// html5lib, which follows the HTML parsing rules of browsers, reads from the fixture itself. Named anchors left
// open, center elements, rows of buttons, and end tags that close nothing.
#include "import/htmlimport_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/storedrender.h"

namespace htmlimporttest {
namespace {

// Reads pairs (a page, our rendering of its import) separated by NUL bytes and writes one line per pair: "same", or
// what html5lib reads from each. A button is a box of its own (its label a word apart), as an edit control is; a
// link's address is compared with its escapes read (a browser escapes "ü" in an address as "%C3%BC").
constexpr const char* kShownScript = R"PY(
import re, sys
from urllib.parse import unquote
import html5lib
BLOCKS = set("address article aside blockquote body caption center dd div dl dt fieldset figcaption figure "
             "footer form h1 h2 h3 h4 h5 h6 header hr html li main nav ol p pre section table tbody td tfoot th "
             "thead tr ul".split())
BOXES = set("button input select textarea img".split())
def shown(page):
    body = html5lib.parse(page, treebuilder="etree", namespaceHTMLElements=False).find("body")
    lines, links, current = [], [], []
    def flush():
        text = " ".join(x for x in re.split("[ \t\n\r\f\v\xa0]+", "".join(current)) if x)
        if text: lines.append(text)
        current.clear()
    def text_of(el):
        return " ".join(x for x in re.split("[ \t\n\r\f\v\xa0]+", "".join(el.itertext())) if x)
    stack = [(body, False)] if body is not None else []
    while stack:
        el, end = stack.pop()
        tag = el.tag if isinstance(el.tag, str) else None
        if end:
            if tag in BLOCKS: flush()
            if tag in BOXES: current.append(" ")
        elif tag is None or tag in ("script", "style", "title"):
            pass
        else:
            if tag in BLOCKS or tag == "br": flush()
            if tag in BOXES: current.append(" ")
            if tag == "a" and el.get("href") is not None: links.append((unquote(el.get("href")), text_of(el)))
            if el.text: current.append(el.text)
            stack.append((el, True))
            for child in reversed(list(el)): stack.append((child, False))
            continue
        if el.tail: current.append(el.tail)
    flush()
    return lines, links
data = open(sys.argv[1], "rb").read().decode("utf-8").split("\0")
out = open(sys.argv[2], "w", encoding="utf-8")
for i in range(0, len(data) - 1, 2):
    page, rendered = shown(data[i]), shown(data[i + 1])
    out.write("same\n" if page == rendered else "page %r, rendering %r\n" % (page, rendered))
)PY";

class HtmlBrowserRead : public HtmlImportTest {
 protected:
  struct Case {
    const char* name;
    std::string html;
  };
  // Each case imported into a fresh item (status 0), saved and rendered from the store; then each rendering is
  // compared with its page by html5lib.
  void ExpectShownAsBrowsersShow(const std::vector<Case>& cases) {
    std::string pairs;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      NewItem();
      ASSERT_EQ(Import(c.html), 0);
      const testkit::StoredRender r =
          testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "HTML", "");
      ASSERT_EQ(r.status, 0);
      EXPECT_TRUE(r.validation.valid) << r.validation.messages << "\n" << r.text;
      pairs += c.html + '\0' + r.text + '\0';
    }
    const std::string script = WriteFile("shown.py", kShownScript);
    const std::string input = WriteFile("pairs.bin", pairs);
    const std::string output = PathIn("shown.txt");
    const std::string command = "/usr/bin/python3 " + script + " " + input + " " + output + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(output);
    std::vector<std::string> verdicts;
    for (std::string line; std::getline(in, line);) verdicts.push_back(line);
    ASSERT_EQ(verdicts.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(verdicts[i], "same") << cases[i].name << ": " << cases[i].html;
  }
};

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

}  // namespace
}  // namespace htmlimporttest
