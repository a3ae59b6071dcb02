// Pages read as browsers read them: a fixture imported through AppendHTML, saved, read back and rendered shows the
// lines (the text of its blocks, a block or a line break between two lines) and the links (address and text) that
// html5lib, which follows the HTML parsing rules of browsers, reads from the fixture itself.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "import/htmlimport_fixture.h"
#include "testkit/shell.h"
#include "testkit/storedrender.h"

namespace htmlimporttest {

// Reads triples (what to compare: "all" or "lines", a page, our rendering of its import) separated by NUL bytes and
// writes one line per triple: "same", or what html5lib reads from each ("words": the words alone, in order). The blocks
// are those the HTML standard's rendering rules display as blocks (block, list item, table and its parts), the hidden
// elements those they display not at all, and those the page marks hidden (unless "find in page" reveals them); what a
// reader opens (a closed details element, a dialog) counts as shown. A button is a box of its own (its label a word
// apart), as an edit control, a list box and each of its choices, and a drawing are; what a frame holds is not shown; a
// line end in preformatted text is a line break; a link's address is compared with its escapes read (a browser escapes
// "ü" in an address as "%C3%BC"), and its text with its blocks apart; a link that shows nothing is no link. A hidden
// input is not shown, and neither is a control character in text (browsers draw none: no glyph, no blank).
constexpr const char* kShownScript = R"PY(
import re, sys
from urllib.parse import unquote
import html5lib
import html5lib.html5parser
# The parsing rules' special elements as the HTML standard lists them today (html5lib's list predates figcaption,
# hgroup, main, search, summary and the others below): a link started in a link ends the elements of other kinds
# that stand between the two, and is put inside these.
html5lib.html5parser.specialElements = html5lib.constants.specialElements | frozenset(
    (html5lib.constants.namespaces["html"], n)
    for n in "figcaption hgroup keygen main search source summary template track".split())
BLOCKS = set("html body address blockquote center dialog div figure figcaption footer form header hr legend "
             "listing main p plaintext pre search xmp article aside h1 h2 h3 h4 h5 h6 hgroup nav section "
             "dir dd dl dt menu ol ul li fieldset details summary "
             "table caption colgroup col thead tbody tfoot tr td th".split())
HIDDEN = set("area base basefont datalist head link meta noembed noframes param rp script style template "
             "title iframe".split())
BOXES = set("button input select option textarea img svg".split())
def hidden(el, tag):
    if tag in HIDDEN: return True
    if tag == "input" and (el.get("type") or "").lower() == "hidden": return True
    marked = el.get("hidden")
    return marked is not None and marked.lower() != "until-found" and tag not in ("embed", "html", "body")
CONTROLS = re.compile("[\x00-\x08\x0b\x0e-\x1f\x7f-\x9f]")
PRE = set("pre listing xmp plaintext".split())
def shown(page, **options):
    body = html5lib.parse(page, treebuilder="etree", namespaceHTMLElements=False, **options).find("body")
    lines, links, current = [], [], []
    # In preformatted text a line end is a line break.
    parents = {c: p for p in body.iter() for c in p} if body is not None else {}
    def in_pre(el):
        while el is not None:
            if el.tag in PRE: return True
            el = parents.get(el)
        return False
    def text(t, pre):
        t = CONTROLS.sub("", t)
        current.append(t.replace("\r\n", "\n").replace("\r", "\n").replace("\n", "\0") if pre else t)
    def flush():
        for part in "".join(current).split("\0"):
            text = " ".join(x for x in re.split("[ \t\n\r\f\v\xa0]+", part) if x)
            if text: lines.append(text)
        current.clear()
    def text_of(el):
        # (the words of a link, apart where a block or a line break parts them)
        pieces = []
        def walk(e):
            tag = e.tag.split("}")[-1] if isinstance(e.tag, str) else None
            if tag is not None and not hidden(e, tag):
                apart = tag in BLOCKS or tag in BOXES or tag == "br"
                if apart: pieces.append(" ")
                if e.text: pieces.append(e.text)
                for c in e: walk(c)
                if apart: pieces.append(" ")
            if e is not el and e.tail: pieces.append(e.tail)
        walk(el)
        return " ".join(x for x in re.split("[ \t\n\r\f\v\xa0]+", CONTROLS.sub("", "".join(pieces))) if x)
    stack = [(body, False)] if body is not None else []
    while stack:
        el, end = stack.pop()
        tag = el.tag.split("}")[-1] if isinstance(el.tag, str) else None  # (a drawing's elements by their names)
        if end:
            if tag in BLOCKS: flush()
            if tag in BOXES: current.append(" ")
        elif tag is None or hidden(el, tag):
            pass
        else:
            if tag in BLOCKS or tag == "br": flush()
            if tag in BOXES: current.append(" ")
            if tag == "a" and el.get("href") is not None and (text_of(el) or el.find(".//img") is not None):
                link = (unquote(el.get("href")), text_of(el))
                # (A link whose text lies in blocks may show as a link in each of them: links to one address one
                # after another are read as one.)
                if links and links[-1][0] == link[0]:
                    links[-1] = (link[0], (links[-1][1] + " " + link[1]).strip())
                else:
                    links.append(link)
            if el.text: text(el.text, in_pre(el))
            stack.append((el, True))
            children = list(el)
            for child in reversed(children): stack.append((child, False))
            continue
        if el.tail: text(el.tail, in_pre(parents.get(el)))
    flush()
    return lines, links
UTF8 = re.compile(rb"[\xC2-\xDF][\x80-\xBF]|\xE0[\xA0-\xBF][\x80-\xBF]|[\xE1-\xEC\xEE\xEF][\x80-\xBF]{2}|"
                  rb"\xED[\x80-\x9F][\x80-\xBF]|\xF0[\x90-\xBF][\x80-\xBF]{2}|[\xF1-\xF3][\x80-\xBF]{3}|"
                  rb"\xF4[\x80-\x8F][\x80-\xBF]{2}")
def likely_encoding(raw):
    return "utf-8" if UTF8.search(raw) or not re.search(rb"[\x80-\xFF]", raw) else None
data = open(sys.argv[1], "rb").read().split(b"\0")
out = open(sys.argv[2], "w", encoding="utf-8")
for i in range(0, len(data) - 2, 3):
    kind = data[i].decode("utf-8")
    if kind == "bytes":
        # (a page as bytes, read in the character set a browser finds for it: one it names, else UTF-8 unless not
        # one of its bytes beyond ASCII makes a UTF-8 letter, else windows-1252)
        raw = open(data[i + 1].decode("utf-8"), "rb").read()
        page = shown(raw, useChardet=False, likely_encoding=likely_encoding(raw))
    else:
        page = shown(data[i + 1].decode("utf-8"))
    rendered = shown(data[i + 2].decode("utf-8"))
    if kind == "lines": page, rendered = page[0], rendered[0]
    if kind == "words": page, rendered = " ".join(page[0]).split(), " ".join(rendered[0]).split()
    out.write("same\n" if page == rendered else "page %r, rendering %r\n" % (page, rendered))
)PY";

class HtmlBrowserRead : public HtmlImportTest {
 public:
  struct Case {
    std::string name;
    std::string html;
    bool lines_only = false;  // the lines alone are compared, not the links
    bool words_only = false;  // the words alone, in their order (a table's caption is one line)
    bool file = false;        // imported from a file (the file road) rather than as text
    bool bytes = false;       // the page's bytes are read by html5lib as a browser reads them (its character set)
  };

 protected:
  // Each case imported into a fresh item (status 0), saved and rendered from the store; then each rendering is
  // compared with its page by html5lib.
  void ExpectShownAsBrowsersShow(const std::vector<Case>& cases, const char* options = nullptr) {
    std::string pairs;
    std::vector<std::string> renderings;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      NewItem();
      std::string path;
      if (c.file || c.bytes) path = WriteFile("page" + std::to_string(renderings.size()) + ".html", c.html);
      const NotesStatus imported = c.file ? ImportFile(path, options) : Import(c.html, options);
      EXPECT_EQ(imported, 0) << c.html;
      testkit::StoredRender r;
      if (imported == 0) {
        r = testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "HTML", "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.validation.valid) << r.validation.messages << "\n" << r.text;
      }
      const char* compared = c.bytes ? "bytes" : c.words_only ? "words" : c.lines_only ? "lines" : "all";
      pairs += std::string(compared) + '\0' + (c.bytes ? path : c.html) + '\0' + r.text + '\0';
      renderings.push_back(r.text);
    }
    const std::string script = WriteFile("shown.py", kShownScript);
    const std::string input = WriteFile("pairs.bin", pairs);
    const std::string output = PathIn("shown.txt");
    const std::string command = "/usr/bin/python3 " + script + " " + input + " " + output + " 2>&1";
    ASSERT_EQ(testkit::System(command), 0) << command;
    std::ifstream in(output);
    std::vector<std::string> verdicts;
    for (std::string line; std::getline(in, line);) verdicts.push_back(line);
    ASSERT_EQ(verdicts.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(verdicts[i], "same") << cases[i].name << ": " << cases[i].html << "\n" << renderings[i];
  }
};

}  // namespace htmlimporttest
