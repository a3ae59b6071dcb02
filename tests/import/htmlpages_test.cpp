// Whole pages imported through AppendHTML and saved: generated pages in the shapes documentation generators write,
// and the HTML pages of Debian's sqlite3-doc, git-doc and cmake-doc (and of a few more packages) read in place, of
// whatever version is installed. Nothing crashes; a page the parser accepts without errors keeps its text (its words
// as a browser's parser reads them, html5lib's, equal the item's words); a page with errors answers 257 and leaves
// the item as it was.
#include "import/docpages.h"
#include "import/htmlimport_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/records/le.h"
#include "testkit/keptpages.h"
#include "testkit/storedrender.h"
#include "testkit/shell.h"

namespace htmlimporttest {
namespace {

// The words of each page's body as a browser's parser reads it (html5lib, which follows the HTML parsing rules of
// browsers: text standing in the head opens the body, a title without a head stays in the implied head): script,
// style and a title standing in the body (never shown in the page) left out, input values counted (every input
// but a hidden one becomes an edit control holding its value), block elements and line breaks keeping words apart. One line per
// page: the path, a tab, 1 when a cell of the page spans rows (0 otherwise), a tab, the words separated by blanks.
constexpr const char* kWordsScript = R"PY(
import re, sys
import html5lib
BLOCKS = set("address article aside blockquote body br caption center dd div dl dt fieldset figcaption figure "
             "footer form h1 h2 h3 h4 h5 h6 header hr html li main nav ol p pre section table tbody td tfoot th "
             "thead tr ul option select textarea input img title head".split())
def words(text, **options):
    body = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False, **options).find("body")
    parts, spans = [], False
    # Depth first without recursion (pages nest deeply): (element, whether its end is due).
    stack = [(body, False)] if body is not None else []
    while stack:
        el, end = stack.pop()
        tag = el.tag if isinstance(el.tag, str) else None  # None: a comment
        if end:
            if tag in BLOCKS: parts.append(" ")
        elif tag is None or tag in ("script", "style", "title"):
            pass
        else:
            if tag in ("td", "th"):
                try: spans = spans or int(el.get("rowspan", "1").strip() or "1") > 1
                except ValueError: pass
            if tag in BLOCKS: parts.append(" ")
            if tag == "input" and el.get("value") and (el.get("type") or "").lower() != "hidden":
                parts.append(" " + el.get("value") + " ")
            if el.text: parts.append(el.text)
            stack.append((el, True))
            for child in reversed(list(el)): stack.append((child, False))
            continue
        if el.tail: parts.append(el.tail)
    return spans, [x for x in re.split("[ \t\n\r\f\v\xa0]+", "".join(parts)) if x]
out = open(sys.argv[2], "w", encoding="utf-8")
for path in open(sys.argv[1], encoding="utf-8").read().split("\n"):
    if not path: continue
    # (read as a browser reads it: in the set it names, else as UTF-8 unless not one of its bytes beyond ASCII
    # makes a UTF-8 letter, else as windows-1252)
    raw = open(path, "rb").read()
    utf8 = re.search(rb"[\xC2-\xDF][\x80-\xBF]|[\xE0-\xEF][\x80-\xBF]{2}|[\xF0-\xF4][\x80-\xBF]{3}", raw)
    likely = "utf-8" if utf8 or not re.search(rb"[\x80-\xFF]", raw) else None
    spans, w = words(raw, useChardet=False, likely_encoding=likely)
    out.write(path + "\t" + ("1" if spans else "0") + "\t" + " ".join(w) + "\n")
)PY";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

// The words html5lib reads from a page, and whether a cell of it spans rows.
struct PageWords {
  std::vector<std::string> words;
  bool spans = false;
};

// Where the item's words first differ from the parser's.
std::string WordsDiffer(const std::vector<std::string>& ours, const std::vector<std::string>& parser) {
  size_t at = 0;
  while (at < ours.size() && at < parser.size() && ours[at] == parser[at]) ++at;
  std::string a, b;
  for (size_t k = at; k < at + 8 && k < ours.size(); ++k) a += ours[k] + " ";
  for (size_t k = at; k < at + 8 && k < parser.size(); ++k) b += parser[k] + " ";
  return "words differ at " + std::to_string(at) + " of " + std::to_string(parser.size()) + ": item [" + a +
         "] parser [" + b + "]";
}

class HtmlPages : public HtmlImportTest {
 protected:
  // The text of the added runs; paragraphs, line breaks and the edges of edit controls separate.
  std::string ItemText() const {
    std::string out;
    bool control = false;
    for (const StoredRecord& r : Added()) {
      if (r.signature == 0x81) out += ' ';
      if ((r.signature == 0xFFA9 || r.signature == 0xFFAD) && r.bytes.size() >= 6 && le::U16(r.bytes.data(), 4) == 28) {
        out += ' ';
        control = true;
      } else if (control && (r.signature == 0xAE || r.signature == 0xAA)) {
        out += ' ';
        control = false;
      }
      if ((r.signature == 0xFF85 || r.signature == 0xFFE4) && r.bytes.size() > 8) {
        for (size_t i = 8; i < r.bytes.size(); ++i) out += r.bytes[i] == 0 ? ' ' : static_cast<char>(r.bytes[i]);
      }
    }
    return out;
  }
  // The words html5lib reads from each page, in LMBCS (as the item stores text).
  std::map<std::string, PageWords> ParserWords(const std::vector<std::string>& pages) {
    const std::string script = WriteFile("pagewords.py", kWordsScript);
    std::string list;
    for (const std::string& p : pages) list += p + "\n";
    const std::string listFile = WriteFile("pages.txt", list);
    const std::string outFile = PathIn("words.txt");
    const std::string command = "/usr/bin/python3 " + script + " " + listFile + " " + outFile + " 2>&1";
    EXPECT_EQ(testkit::System(command.c_str()), 0) << command;
    std::map<std::string, PageWords> words;
    std::istringstream in(Read(outFile));
    for (std::string line; std::getline(in, line);) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos || line.size() < tab + 3) continue;
      PageWords& w = words[line.substr(0, tab)];
      w.spans = line[tab + 1] == '1';
      w.words = SplitWords(testkit::LmbcsOf(line.substr(tab + 3)));
    }
    EXPECT_EQ(words.size(), pages.size()) << "pages html5lib read";
    return words;
  }
  // Empty when the item's words are the page's; else where they first differ. A cell spanning rows keeps its
  // content in the last row it covers (the table model's grid), after the cells of the rows it spans: the words of
  // a page with such a cell are compared as a multiset.
  static std::string Differ(const std::vector<std::string>& ours, const PageWords& page) {
    if (!page.spans) return ours == page.words ? std::string() : WordsDiffer(ours, page.words);
    std::vector<std::string> a = ours, b = page.words;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a == b) return std::string();
    return "words differ as multisets (the page has a cell spanning rows): " + WordsDiffer(a, b);
  }

  // Imports each page into a fresh item: 0 with the words kept, or 257 with the item unchanged. Returns the count
  // of pages imported whole.
  size_t ImportPages(const std::vector<std::string>& pages, const std::vector<std::string>& texts) {
    const std::map<std::string, PageWords> expected = ParserWords(pages);
    size_t whole = 0, refused = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(pages[i]);
      NewItem();
      const std::vector<StoredRecord> before = StoredRecords();
      const NotesStatus status = chunk_->AppendHTML("INLINE", texts[i].c_str(), nullptr);
      if (status == 257) {
        ++refused;
        Save();
        EXPECT_EQ(StoredRecords().size(), before.size());
        continue;
      }
      EXPECT_EQ(status, 0);
      if (status != 0) continue;
      Save();
      const auto it = expected.find(pages[i]);
      if (it == expected.end()) {
        ADD_FAILURE() << "no words from html5lib";
        continue;
      }
      const std::string differ = Differ(SplitWords(ItemText()), it->second);
      if (!differ.empty()) {
        ADD_FAILURE() << differ;
        continue;
      }
      ++whole;
    }
    std::printf("%zu pages: %zu imported whole, %zu refused with parse errors\n", pages.size(), whole, refused);
    return whole;
  }
};

// ---- generated pages ----

// Texts in several scripts, with characters HTML must escape.
const char* const kPhrases[] = {"Getting started", "caf\xC3\xA9 cr\xC3\xA8me", "\xCE\xB1\xCE\xB2\xCE\xB3 delta",
                                "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 world",
                                "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E text", "x &lt; y &amp;&amp; z", "a.b(c)",
                                "Return value"};

std::string Phrase(unsigned& seed) {
  seed = seed * 1103515245u + 12345u;
  return kPhrases[(seed >> 16) % (sizeof kPhrases / sizeof kPhrases[0])];
}

// A page in the shape of a reStructuredText generator: a sidebar, sections with permalink anchors, code blocks.
std::string SphinxPage(unsigned seed) {
  std::string s = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Guide</title>"
                  "<style>div.body{margin:0 1em}</style><script>var x = '<b>no</b>';</script></head>\n<body>\n"
                  "<div class=\"related\"><ul><li><a href=\"index.html\" accesskey=\"I\">index</a></li>"
                  "<li><a href=\"#\">next</a></li></ul></div>\n<div class=\"document\"><div class=\"body\">\n";
  for (int i = 0; i < 4; ++i) {
    const std::string id = "section-" + std::to_string(i);
    s += "<div class=\"section\" id=\"" + id + "\"><h2>" + Phrase(seed) + "<a class=\"headerlink\" href=\"#" + id +
         "\" title=\"Permalink\">\xC2\xB6</a></h2>\n<p>" + Phrase(seed) + " <a class=\"reference internal\" href=\"#" +
         id + "\"><span class=\"std\">" + Phrase(seed) + "</span></a> and <em>" + Phrase(seed) + "</em>.</p>\n" +
         "<div class=\"highlight\"><pre><span class=\"n\">f</span>(<span class=\"mi\">1</span>)\nreturn x</pre></div>\n" +
         "<dl><dt>" + Phrase(seed) + "</dt><dd><p>" + Phrase(seed) + "</p></dd></dl></div>\n";
  }
  s += "</div></div>\n<div class=\"footer\">&copy; Copyright <a href=\"https://example.org/\">Example</a>.</div>\n"
       "</body></html>\n";
  return s;
}

// A page in the shape of a C++ documentation generator: member tables with links to anchors and other pages.
std::string DoxygenPage(unsigned seed) {
  std::string s = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                  "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                  "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" "
                  "content=\"text/html; charset=UTF-8\"/><title>Class</title></head><body>\n"
                  "<div class=\"header\"><div class=\"headertitle\"><div class=\"title\">" + Phrase(seed) +
                  " Class Reference</div></div></div>\n<table class=\"memberdecls\">\n";
  for (int i = 0; i < 6; ++i) {
    const std::string anchor = "a" + std::to_string(i) + "f3c2";
    s += "<tr class=\"memitem:" + anchor + "\"><td class=\"memItemLeft\" align=\"right\" valign=\"top\">int&#160;</td>"
         "<td class=\"memItemRight\" valign=\"bottom\"><a class=\"el\" href=\"classX.html#" + anchor + "\">" +
         Phrase(seed) + "</a> (int v)</td></tr>\n";
  }
  s += "</table>\n<a name=\"details\" id=\"details\"></a><h2 class=\"groupheader\">Detailed Description</h2>\n"
       "<div class=\"textblock\"><p>" + Phrase(seed) + " <code>" + Phrase(seed) + "</code></p>\n"
       "<ul><li>" + Phrase(seed) + "</li><li><a href=\"mailto:dev@example.org\">" + Phrase(seed) + "</a></li></ul>"
       "</div>\n<hr class=\"footer\"/><address class=\"footer\"><small>Generated by a tool</small></address>\n"
       "</body></html>\n";
  return s;
}

// A page in the shape of an API reference generator: summary tables, a form with inputs, nested lists.
std::string ApiPage(unsigned seed) {
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\"><head><title>API</title></head><body>\n"
                  "<header><nav><a href=\"../index.html\">Overview</a> <a href=\"javascript:void(0)\">Frames</a>"
                  "</nav></header>\n<main><h1 class=\"title\">" + Phrase(seed) + "</h1>\n"
                  "<form><input type=\"text\" value=\"search\"><input type=\"hidden\" value=\"secret\"></form>\n"
                  "<table class=\"summary\"><tr><th>Modifier</th>"
                  "<th>Method</th></tr>\n";
  for (int i = 0; i < 5; ++i)
    s += "<tr class=\"altColor\"><td><code>static int</code></td><td><code><a href=\"#m" + std::to_string(i) +
         "\">" + Phrase(seed) + "</a></code><div class=\"block\">" + Phrase(seed) + "</div></td></tr>\n";
  s += "</table>\n<ul class=\"blockList\"><li class=\"blockList\"><h3>" + Phrase(seed) + "</h3><ul><li>" +
       Phrase(seed) + "</li></ul></li></ul></main>\n</body></html>\n";
  return s;
}

TEST_F(HtmlPages, GeneratedPages) {
  std::vector<std::string> pages, texts;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    for (int kind = 0; kind < 3; ++kind) {
      texts.push_back(kind == 0 ? SphinxPage(seed) : kind == 1 ? DoxygenPage(seed) : ApiPage(seed));
      pages.push_back(WriteFile("page" + std::to_string(seed) + "_" + std::to_string(kind) + ".html", texts.back()));
    }
  }
  EXPECT_EQ(ImportPages(pages, texts), pages.size());
}

// ---- Debian's documentation pages ----

constexpr int kShards = 3;

class HtmlDocPages : public HtmlPages, public ::testing::WithParamInterface<docpages::Shard> {};

TEST_P(HtmlDocPages, ImportWithTheirText) {
  const docpages::Shard& c = GetParam();
  const std::vector<std::string> all = docpages::Pages(c.folder);
  ASSERT_GT(all.size(), 10u) << c.folder << " (the Makefile's PACKAGES install it)";
  // Every fourth page of the shard (ZELTO_HTML_CORPUS=all: every page).
  const char* every = std::getenv("ZELTO_HTML_CORPUS");
  const size_t step = static_cast<size_t>(kShards) * (every != nullptr && std::strcmp(every, "all") == 0 ? 1 : 4);
  std::vector<std::string> pages, texts;
  for (size_t i = static_cast<size_t>(c.shard); i < all.size(); i += step) {
    pages.push_back(all[i]);
    texts.push_back(Read(all[i]));
  }
  EXPECT_GT(ImportPages(pages, texts), 0u);
}

// Pages of two more documentation packages (the pages of giflib-tools and the first pages of libxslt1-dev's
// reference): each imported, rendered (a valid document), and its rendering imported again keeps every word of the
// page.
TEST_F(HtmlPages, OtherPackagesReadBackFromTheirRendering) {
  std::vector<std::string> pages = docpages::Pages("/usr/share/doc/giflib-tools/html");
  ASSERT_GE(pages.size(), 13u) << "giflib-tools (the Makefile's PACKAGES install it)";
  std::vector<std::string> more = docpages::Pages("/usr/share/doc/libxslt1-dev/html/html");
  ASSERT_GE(more.size(), 7u) << "libxslt1-dev (the Makefile's PACKAGES install it)";
  pages.insert(pages.end(), more.begin(), more.begin() + 7);
  const std::map<std::string, PageWords> expected = ParserWords(pages);
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    const auto words = expected.find(page);
    ASSERT_NE(words, expected.end());
    std::string html = Read(page);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "the page" : "its rendering");
      NewItem();
      ASSERT_EQ(chunk_->AppendHTML("INLINE", html.c_str(), nullptr), 0);
      Save();
      const std::string differ = Differ(SplitWords(ItemText()), words->second);
      EXPECT_TRUE(differ.empty()) << differ;
      const testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "HTML", "");
      ASSERT_EQ(r.status, 0);
      if (round == 0) EXPECT_TRUE(r.validation.valid) << r.validation.messages;
      html = r.text;
    }
  }
}

// Pages of documentation packages no other test reads (kept in tests/pages, so that every machine reads the same
// bytes whatever versions of the packages it has): each imported, rendered, its rendering imported and rendered
// again. Both imports keep every word of the page, both renderings are valid
// HTML 4.01, and the second rendering is the first byte for byte, but for the differences each row names.
TEST_F(HtmlPages, RealPagesRenderTheSameTwice) {
  const struct {
    std::string page;
    const char* differs;  // why the renderings differ, or null: equal
  } cases[] = {
      {testkit::KeptPage("doc/libffi8/html/index.html"), nullptr},
      {testkit::KeptPage("doc/libffi8/html/Types.html"), nullptr},
      {testkit::KeptPage("doc/libffi8/html/Closure-Example.html"), nullptr},
      {testkit::KeptPage("doc/libffi8/html/Complex.html"), nullptr},
      {testkit::KeptPage("doc/libffi8/html/Structures.html"), nullptr},
      {testkit::KeptPage("doc/zlib1g-dev/examples/zlib_how.html"), nullptr},
      {testkit::KeptPage("doc/libxslt1-dev/html/html/libxslt-xsltInternals.html"), nullptr},
      {testkit::KeptPage("doc/libxslt1-dev/html/html/libxslt-transform.html"), nullptr},
      {testkit::KeptPage("doc/libxslt1-dev/html/html/libxslt-xsltutils.html"), nullptr},
      {testkit::KeptPage("doc/libxslt1-dev/html/html/libxslt-security.html"), nullptr},
      {testkit::KeptPage("doc/libxslt1-dev/html/html/book1.html"), nullptr},
      {testkit::KeptPage("doc/valgrind/html/quick-start.html"), nullptr},
      {testkit::KeptPage("doc/valgrind/html/manual-intro.html"), nullptr},
      {testkit::KeptPage("doc/valgrind/html/dist.readme-packagers.html"), nullptr},
      {testkit::KeptPage("doc/valgrind/html/dist.readme-android.html"), nullptr},
      {testkit::KeptPage("doc/ninja-build/manual.html"), nullptr},
      {testkit::KeptPage("doc/libexpat1-dev/expat.html/reference.html"), nullptr},
      {testkit::KeptPage("doc/shared-mime-info/shared-mime-info-spec.html/x34.html"), nullptr},
      {testkit::KeptPage("python-policy.html"), nullptr},
      {testkit::KeptPage("doc/opensp/releasenotes.html"), nullptr},
      {testkit::KeptPage("doc/libffi8/html/Introduction.html"), nullptr},
      {testkit::KeptPage("doc/xtrans-dev/xtrans.html"), nullptr},
      {testkit::KeptPage("doc/sqlite3/backup.html"), nullptr},
      {testkit::KeptPage("doc/fontconfig/fontconfig-user.html"), nullptr},
      {testkit::KeptPage("doc/shared-mime-info/shared-mime-info-spec.html/b518.html"), nullptr},
      {testkit::KeptPage("doc/cmake-data/html/policy/CMP0114.html"), nullptr},
      {testkit::KeptPage("doc/valgrind/html/FAQ.html"), nullptr},
      {testkit::KeptPage("doc/valgrind/html/cg-manual.html"), nullptr},
      {testkit::KeptPage("doc/valgrind/html/hg-manual.html"), nullptr},
      {testkit::KeptPage("doc/bzip2/manual.html"), nullptr},
      // a node.js API page, whose table of contents nests lists in blocks inside list items, and whose head holds
      // a bare word (a browser's parser opens the body there)
      {testkit::KeptPage("nodejs-corepack.html"), nullptr},
      {testkit::KeptPage("doc/ccache/manual.html"), nullptr},
      {testkit::KeptPage("doc/git-doc/git-push.html"), nullptr},
      {testkit::KeptPage("doc/git-doc/git-rev-parse.html"), nullptr},
      {testkit::KeptPage("doc/valgrind/html/dist.news.old.html"), nullptr},
      {testkit::KeptPage("doc/git-doc/git-commit.html"), nullptr},
      {testkit::KeptPage("doc/git-doc/howto/maintain-git.html"), nullptr},
      {testkit::KeptPage("doc/sqlite3/sqlanalyze.html"), nullptr},
      {testkit::KeptPage("doc/nettle-dev/nettle.html"), nullptr},
      {testkit::KeptPage("doc/sqlite3/c3ref/close.html"), nullptr},
      {testkit::KeptPage("doc/sqlite3/security.html"), nullptr},
      {testkit::KeptPage("doc/cmake-data/html/cpack_gen/nuget.html"), nullptr},
      {testkit::KeptPage("doc/sqlite3/tclsqlite.html"), nullptr},
      {testkit::KeptPage("doc/sqlite3/unionvtab.html"), nullptr},
      {testkit::KeptPage("doc/git-doc/gitformat-pack.html"), nullptr},
      {testkit::KeptPage("doc/libxslt1-dev/html/xsltproc2.html"), nullptr},
      {testkit::KeptPage("doc/sqlite3/docs.html"), nullptr},
      {testkit::KeptPage("doc/sqlite3/quirks.html"), nullptr},
  };
  std::vector<std::string> pages;
  for (const auto& c : cases) {
    ASSERT_TRUE(std::filesystem::is_regular_file(c.page)) << c.page << " (kept in tests/pages)";
    pages.push_back(c.page);
  }
  const std::map<std::string, PageWords> expected = ParserWords(pages);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const auto words = expected.find(c.page);
    ASSERT_NE(words, expected.end());
    std::string html = Read(c.page);
    std::string renders[2];
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "the page" : "its rendering");
      NewItem();
      ASSERT_EQ(chunk_->AppendHTML("INLINE", html.c_str(), nullptr), 0);
      Save();
      const std::string differ = Differ(SplitWords(ItemText()), words->second);
      if (!differ.empty()) ADD_FAILURE() << differ;
      const testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "HTML", "");
      ASSERT_EQ(r.status, 0);
      EXPECT_TRUE(r.validation.valid) << r.validation.messages;
      renders[round] = html = r.text;
    }
    if (c.differs != nullptr) continue;
    if (renders[1] != renders[0]) {
      const std::string& a = renders[0];
      const std::string& b = renders[1];
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      const size_t from = at > 200 ? at - 200 : 0;
      ADD_FAILURE() << "the renderings differ at byte " << at << ":\n first ..." << a.substr(from, 400)
                    << "\nsecond ..." << b.substr(from, 400);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Docs, HtmlDocPages, ::testing::ValuesIn(docpages::Shards(kShards)), docpages::ShardName);

}  // namespace
}  // namespace htmlimporttest
