// HTML pages, single files, web and mail archives of collections (ZeltoCollection::ExportToHTML, GenerateHTML,
// ExportToWebArchive, ExportToMailArchive and the attachment forms) made from documents saved in the store: the
// files written and their names, the links between them, the navigation bar of the single file, the options, the
// outputs through their validators (onsgmls and xmllint for pages, Python's email package for archives), and the
// faults of one document's rendering and of an interrupted run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "collection/archives.h"
#include "collection/collection.h"
#include "editing/alterinfo.h"
#include "media/attachments.h"
#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"
#include "testkit/validator.h"

namespace {

using testkit::CdBuilder;
using testkit::TestDb;

using testkit::Contains;
using testkit::Lines;
using testkit::Shell;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ArchivesTest : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    g_collection_render_fault = nullptr;
    UserInterruptHook = nullptr;
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }
  static std::string Bytes(const CdBuilder& b) {
    const auto r = b.Records();
    return std::string(r.begin(), r.end());
  }
  // Documents "Doc 1".."Doc n" in database a; the first `categorised` in A/B1 and A/B2 (odd, even).
  void Documents(TestDb& db, int n, int categorised) {
    for (int i = 1; i <= n; ++i) {
      CdBuilder body;
      body.Text("text of document " + std::to_string(i));
      db.Note()
          .Text("Title", "Doc " + std::to_string(i))
          .Text("Category", i <= categorised ? "A" : "")
          .Text("Category 2", i <= categorised ? (i % 2 == 1 ? "B1" : "B2") : "")
          .RichText("Body", Bytes(body))
          .Save();
    }
  }
  // The files of a folder, by name relative to it.
  std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    const std::string list = Shell("cd '" + dir + "' && find . -type f | sort");
    size_t start = 0;
    for (size_t at = list.find('\n'); at != std::string::npos; start = at + 1, at = list.find('\n', start))
      out.push_back(list.substr(start + 2, at - start - 2));
    return out;
  }
  std::unique_ptr<LSXLsiSession> session_ = NewSession();
};

std::string UnidOf(const zelto_collection* e) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", e->link.Note.File.Innards[1], e->link.Note.File.Innards[0],
                e->link.Note.Note.Innards[1], e->link.Note.Note.Innards[0]);
  return text;
}

// The relative links of a page that name no file (folder: the page's own).
std::string BrokenLinks(const std::string& folder, const std::string& page) {
  std::string broken;
  static const std::regex href("href=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1];
    if (target.empty() || target[0] == '#' || Contains(target, ":")) continue;
    if (!std::ifstream(folder + "/" + target).good()) broken += target + " ";
  }
  return broken;
}

// Three documents in A/B1 and A/B2 with IncludeTOC=Yes: an index, two category pages and a page per document, with
// and without the subdirectory, as HTML 4.01 and as XHTML 1.0. Every relative link names a written file and every
// page passes its validator.
TEST_F(ArchivesTest, HtmlPagesWithContentsPages) {
  TestDb a("a.nsf", "Alpha");
  Documents(a, 3, 3);
  struct Case {
    const char* kind;
    bool subdirectory;
  };
  for (const Case& k : {Case{"HTML", false}, Case{"HTML", true}, Case{"XHTML", false}, Case{"XHTML", true}}) {
    SCOPED_TRACE(std::string(k.kind) + (k.subdirectory ? " in a subdirectory" : ""));
    const std::string dir = PathIn(std::string("pages-") + k.kind + (k.subdirectory ? "-sub" : ""));
    Shell("mkdir -p '" + dir + "'");
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 3u);
    std::string options = "Title=Title Category1=Category Category2='Category 2' IncludeTOC=Yes";
    if (k.subdirectory) options += " UseSubdirectory=Yes";
    const std::string copy = options;
    c.ExportToHTML((dir + "/report.htm").c_str(), k.kind, options.c_str(), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(options, copy);
    std::set<std::string> expected = {"report.htm", "report_toc1.htm", "report_toc2.htm"};
    for (const zelto_collection* e = c.first_entry; e != nullptr; e = e->next)
      expected.insert(k.subdirectory ? "report/" + UnidOf(e) + ".htm" : "report_" + UnidOf(e) + ".htm");
    const std::vector<std::string> files = Files(dir);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
    for (const std::string& name : files) {
      SCOPED_TRACE(name);
      const std::string page = ReadFile(dir + "/" + name);
      const std::string folder = name.find('/') == std::string::npos ? dir : dir + "/report";
      EXPECT_EQ(BrokenLinks(folder, page), "");
      const testkit::ValidationResult v =
          std::string(k.kind) == "XHTML" ? testkit::ValidateXhtml10(page) : testkit::ValidateHtml401(page);
      EXPECT_TRUE(v.valid) << v.messages << page;
    }
    const std::string index = ReadFile(dir + "/report.htm");
    EXPECT_EQ(Count(index, ">A&nbsp;&nbsp;</span>"), 1u) << index;
    EXPECT_TRUE(Contains(index, "href=\"report_toc1.htm\"")) << index;
    EXPECT_TRUE(Contains(ReadFile(dir + "/report_toc1.htm"), "Contents - A / B1")) << index;
  }
}

// A contents list of 25 documents breaks paragraphs after entries 10 and 20 and lines after the others.
TEST_F(ArchivesTest, ContentsListBreaksParagraphsEveryTenEntries) {
  TestDb a("a.nsf", "Alpha");
  Documents(a, 25, 0);
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 25u);
  const std::string dir = PathIn("list");
  Shell("mkdir -p '" + dir + "'");
  c.ExportToHTML((dir + "/list.txt").c_str(), "HTML", "Title=Title IncludeTOC=Yes TOCTitle='All of them'", 0,
                 nullptr, nullptr, nullptr);
  EXPECT_EQ(c.status, 0);
  const std::string list = ReadFile(dir + "/list.txt");
  EXPECT_TRUE(Contains(list, "All of them")) << list;
  // Pages of a ".txt" path are ".html" pages.
  EXPECT_EQ(Files(dir).size(), 26u);
  EXPECT_TRUE(std::ifstream(dir + "/list_" + UnidOf(c.first_entry) + ".html").good());
  // Paragraphs of the list: 10, 10 and 5 links.
  std::vector<size_t> links;
  const size_t first = list.find("<a href");
  for (size_t at = first; at != std::string::npos;) {
    const size_t end = list.find("</div>", at);
    links.push_back(Count(list.substr(at, end - at), "<a href"));
    at = list.find("<a href", end);
  }
  EXPECT_EQ(links, (std::vector<size_t>{10, 10, 5})) << list;
  EXPECT_TRUE(testkit::ValidateHtml401(list).valid) << testkit::ValidateHtml401(list).messages;
}

// Capsule=Yes on three documents: one file with two separators, bars leading to the neighbours, "3 / 3" last; the
// navigation bar as a file beside it or as a data URL; XHTML valid; chapter anchors with Capsule=chapters.
TEST_F(ArchivesTest, SingleFileWithNavigationBars) {
  TestDb a("a.nsf", "Alpha");
  Documents(a, 3, 0);
  struct Case {
    const char* name;
    const char* kind;
    const char* options;
    bool dataUrl;
    bool bars;
  };
  const Case cases[] = {
      {"plain", "XHTML", "Capsule=Yes", false, true},
      {"max", "XHTML", "Capsule=Yes DataImages=Max", true, true},
      {"yes", "HTML", "Capsule=Yes DataImages=Yes", true, true},
      {"hundred", "HTML", "Capsule=Yes DataImages=100", false, true},
      {"onechap", "XHTML 1.0", "Capsule=1chap", false, true},
      {"chapters", "XHTML", "Capsule=chapters IncludeTOC=Yes", false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dir = PathIn(std::string("single-") + k.name);
    Shell("mkdir -p '" + dir + "'");
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 3u);
    const std::string path = dir + "/all.html";
    c.ExportToHTML(path.c_str(), k.kind, (std::string("Title=Title ") + k.options).c_str(), 0, nullptr, nullptr,
                   nullptr);
    EXPECT_EQ(c.status, 0);
    const std::string page = ReadFile(path);
    const std::vector<std::string> files = Files(dir);
    const bool xhtml = std::string(k.kind) != "HTML";
    const std::string slash = xhtml ? " />" : ">";
    EXPECT_EQ(Count(page, "<a name='capsuleDoc"), 3u) << page;
    if (k.bars) {
      EXPECT_EQ(Count(page, "<hr width='100%'" + slash), 2u) << page;
      const std::string second = page.substr(page.find("<map name=\"capsulemap2\""));
      const std::string map2 = second.substr(0, second.find("</map>"));
      EXPECT_TRUE(Contains(map2, "coords=\"25,4,46,20\" alt=\"#1\" href=\"#capsuleDoc1\"" + slash)) << map2;
      EXPECT_TRUE(Contains(map2, "coords=\"47,4,68,20\" alt=\"#3\" href=\"#capsuleDoc3\"" + slash)) << map2;
      const std::string third = page.substr(page.find("<map name=\"capsulemap3\""));
      EXPECT_TRUE(Contains(third.substr(0, third.find("</map>")), "alt=\"#3\" href=\"#capsuleDoc3\"")) << third;
      EXPECT_TRUE(Contains(page, ">3 / 3</span>")) << page;
      EXPECT_EQ(Count(page, "src=\"data:image/jpeg;base64,"), k.dataUrl ? 3u : 0u);
      EXPECT_EQ(Count(page, "src=\"capsulenavbar.jpg\""), k.dataUrl ? 0u : 3u);
      EXPECT_EQ(std::count(files.begin(), files.end(), "capsulenavbar.jpg"), k.dataUrl ? 0 : 1);
      if (!k.dataUrl) EXPECT_EQ(Shell("file -b '" + dir + "/capsulenavbar.jpg' | cut -c1-10"), "JPEG image\n");
    } else {
      EXPECT_EQ(Count(page, "<hr"), 0u);
      EXPECT_EQ(Count(page, "capsulenavbar"), 0u);
      // The contents list at the top leads to the three anchors.
      for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(Contains(page, "<a href=\"#capsuleDoc" + std::to_string(n) + "\">")) << page;
    }
    EXPECT_EQ(files.size(), k.dataUrl || !k.bars ? 1u : 2u);
    if (std::string(k.kind) != "HTML") {
      const testkit::ValidationResult v = testkit::ValidateXhtml10(page);
      EXPECT_TRUE(v.valid) << v.messages << page;
    } else {
      const testkit::ValidationResult v = testkit::ValidateHtml401(page);
      EXPECT_TRUE(v.valid) << v.messages << page;
    }
  }
}

}  // namespace
