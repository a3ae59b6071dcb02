// HTML pages, single files, web and mail archives of collections (ZeltoCollection::ExportToHTML, GenerateHTML,
// ExportToWebArchive, ExportToMailArchive and the attachment forms) made from documents saved in the store: the
// files written and their names, the links between them, the navigation bar of the single file, the options, the
// outputs through their validators (onsgmls and xmllint for pages, Python's email package for archives), and the
// faults of one document's rendering and of an interrupted run.
#include <gtest/gtest.h>

#include <unistd.h>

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

#include "chunk/rtchunki.h"
#include "collection/archives.h"
#include "collection/collection.h"
#include "linkeddocs.h"
#include "editing/alterinfo.h"
#include "media/attachments.h"
#include "platform/records/cdrecords.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"
#include "testkit/validator.h"
#include "testkit/viewbuilder.h"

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
  Documents(a, 24, 0);
  CdBuilder body;
  body.Text("text");
  a.Note().Text("Title", testkit::LmbcsOf("Zürich & <Ζ> 東京")).RichText("Body", Bytes(body)).Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 25u);
  const std::string dir = PathIn("list");
  Shell("mkdir -p '" + dir + "'");
  c.ExportToHTML((dir + "/list.txt").c_str(), "HTML", "Title=Title IncludeTOC=Yes TOCTitle='All of them'", 0,
                 nullptr, nullptr, nullptr);
  EXPECT_EQ(c.status, 0);
  const std::string list = ReadFile(dir + "/list.txt");
  EXPECT_TRUE(Contains(list, "All of them")) << list;
  EXPECT_TRUE(Contains(list, "Z&uuml;rich &amp; &lt;&Zeta;&gt; &#26481;&#20140;") || Contains(list, "Zürich &amp; &lt;Ζ&gt; 東京")) << list;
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

// The contents list at the top of a single file names documents whose titles are in other scripts and hold control
// characters: the titles arrive as character references in both document types, and the pages stay valid.
TEST_F(ArchivesTest, SingleFileContentsOfTitlesInOtherScripts) {
  TestDb a("a.nsf", "Alpha");
  const char* titles[] = {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC\x01", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80 & <b>"};
  for (const char* title : titles) {
    CdBuilder body;
    body.Text("text");
    a.Note().Text("Title", testkit::LmbcsOf(title)).RichText("Body", Bytes(body)).Save();
  }
  for (const char* kind : {"XHTML", "HTML"}) {
    SCOPED_TRACE(kind);
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 2u);
    const std::string path = PathIn(std::string("scripts-") + kind + ".html");
    c.ExportToHTML(path.c_str(), kind, "Title=Title Capsule=Yes IncludeTOC=Yes", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    const std::string page = ReadFile(path);
    EXPECT_TRUE(Contains(page, "\">Gr&#252;&#223;e &#26085;&#26412;</a>")) << page;
    EXPECT_TRUE(Contains(page, "\">&#1513;&#1500;&#1493;&#1501; &#128512; &amp; &lt;b&gt;</a>")) << page;
    const testkit::ValidationResult v =
        std::string(kind) == "HTML" ? testkit::ValidateHtml401(page) : testkit::ValidateXhtml10(page);
    EXPECT_TRUE(v.valid) << v.messages;
  }
}

// Capsule=No: a link in one document's page to another document of the export (an anchor link copied from it)
// leads to that document's page, beside it or in the subdirectory; it named "<prefix>__<replica id>.nsf0<UNID>.html".
TEST_F(ArchivesTest, LinksBetweenPagesNameThePages) {
  TestDb a("a.nsf", "Alpha");
  NOTEID ids[2] = {};
  ASSERT_NO_FATAL_FAILURE(collectiontest::StoreLinkedDocuments(session_.get(), a, ids));
  for (const bool subdirectory : {false, true}) {
    SCOPED_TRACE(subdirectory ? "subdirectory" : "beside");
    const std::string dir = PathIn(subdirectory ? "linked-sub" : "linked");
    Shell("mkdir -p '" + dir + "'");
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 2u);
    const std::string options = std::string("Title=Title Capsule=No") + (subdirectory ? " UseSubdirectory=Yes" : "");
    c.ExportToHTML((dir + "/p.html").c_str(), "XHTML", options.c_str(), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    int links = 0;
    for (const std::string& name : Files(dir)) {
      const std::string folder = dir + "/" + (name.find('/') == std::string::npos ? "" : name.substr(0, name.find('/')));
      const std::string page = ReadFile(dir + "/" + name);
      static const std::regex href("href=\"([^\"#]+)#n1\"");
      for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator(); ++it) {
        ++links;
        EXPECT_TRUE(std::ifstream(folder + "/" + std::string((*it)[1])).good()) << name << ": " << (*it)[1];
      }
    }
    EXPECT_EQ(links, 2);
  }
}

// A document whose stored rich text ends in a cut record cannot be added to the single file: it is left out and
// logged by its UNID, the single file holds the other documents, and the status says that one was left out (it
// said 0; then no file was written at all).
TEST_F(ArchivesTest, SingleFileThatCannotBeMadeIsReported) {
  TestDb a("a.nsf", "Alpha");
  for (int i = 1; i <= 3; ++i) {
    CdBuilder body;
    body.Text("text of document " + std::to_string(i));
    std::string records = Bytes(body);
    if (i == 2) records += std::string("\x85\xFF\xC8\x00", 4) + "cut";  // a text record of 200 bytes, cut after 7
    a.Note().Text("Title", "Doc " + std::to_string(i)).RichText("Body", records).Save();
  }
  for (const char* kind : {"HTML", "XHTML"}) {
    SCOPED_TRACE(kind);
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 3u);
    const std::string path = PathIn(std::string("cut-") + kind + ".eml");
    c.ExportToMailArchive(path.c_str(), nullptr, kind, nullptr, 0, "Title=Title Capsule=Yes", 0, nullptr, nullptr,
                          nullptr);
    EXPECT_NE(c.status, 0);
    EXPECT_EQ(c.own_error, 20014);
    const std::string file = ReadFile(path);
    EXPECT_TRUE(testkit::Contains(file, "text of document 1")) << file;
    EXPECT_TRUE(testkit::Contains(file, "text of document 3")) << file;
    EXPECT_FALSE(testkit::Contains(file, "text of document 2")) << file;
  }
  EXPECT_EQ(CountLogContaining(": its body cannot be read whole, left out of the single file"), 2u);
}

// Archives into a place nothing can be written to, for root as well (a path below a plain file, a folder of /proc):
// the run answers non-zero (the web and mail archives said 0), and the plain file stays as it was.
TEST_F(ArchivesTest, ArchivesThatCannotBeWrittenAreReported) {
  TestDb a("a.nsf", "Alpha");
  Documents(a, 2, 0);
  const std::string plain = WriteFile("plain", "not a folder");
  for (const std::string& folder : {plain, std::string("/proc/self")}) {
    for (const char* mode : {"web", "mail", "html", "web-single", "mail-single"}) {
      SCOPED_TRACE(folder + " " + mode);
      ZeltoCollection c(session_.get());
      ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 2u);
      const std::string options = std::string("Title=Title") + (Contains(mode, "single") ? " Capsule=Yes" : "");
      const std::string path = folder + "/out.mht";
      if (mode[0] == 'w')
        c.ExportToWebArchive(path.c_str(), nullptr, "HTML", nullptr, 0, options.c_str(), 0, nullptr, nullptr, nullptr);
      else if (mode[0] == 'm')
        c.ExportToMailArchive(path.c_str(), nullptr, "HTML", nullptr, 0, options.c_str(), 0, nullptr, nullptr,
                              nullptr);
      else
        c.ExportToHTML(path.c_str(), "HTML", options.c_str(), 0, nullptr, nullptr, nullptr);
      EXPECT_NE(c.status, 0);
    }
  }
  EXPECT_EQ(ReadFile(plain), "not a folder");
}

// Python's email package over a MIME file: "defects=<n> parts=<content types> ids=<Content-IDs>", and the HTML part
// written to html (when given).
std::string ParseMime(const std::string& file, const std::string& html = "") {
  const std::string script =
      "import email, email.policy, sys\n"
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
      "defects = sum(len(p.defects) for p in m.walk())\n"
      "types = ','.join(p.get_content_type() for p in m.walk())\n"
      "ids = ','.join(str(p['Content-ID']) for p in m.walk() if p['Content-ID'])\n"
      "for p in m.walk():\n"
      "    if p.get_content_type() == 'text/html' and len(sys.argv) > 2:\n"
      "        open(sys.argv[2], 'w').write(p.get_content())\n"
      "print('defects=%d parts=%s ids=%s' % (defects, types, ids))\n";
  return Shell("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" + file + "' " +
               (html.empty() ? "" : "'" + html + "'") + " 2>&1");
}

// Web and mail archives: one per document and the single file, each parsing without defects, the XHTML part
// through xmllint, the single file with its navigation bar part.
TEST_F(ArchivesTest, WebAndMailArchivesParseCleanly) {
  TestDb a("a.nsf", "Alpha");
  Documents(a, 3, 0);
  struct Case {
    const char* name;
    bool mail;
    const char* options;
    size_t files;
  };
  const Case cases[] = {
      {"web", false, "Title=Title", 3},
      {"mail", true, "Title=Title", 3},
      {"web-single", false, "Title=Title Capsule=Yes", 1},
      {"mail-single", true, "Title=Title Capsule=Yes", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dir = PathIn(k.name);
    Shell("mkdir -p '" + dir + "'");
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 3u);
    const std::string path = dir + (k.mail ? "/box.eml" : "/site.mht");
    if (k.mail)
      c.ExportToMailArchive(path.c_str(), nullptr, "XHTML", nullptr, 0, k.options, 0, nullptr, nullptr, nullptr);
    else
      c.ExportToWebArchive(path.c_str(), nullptr, "XHTML", nullptr, 0, k.options, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    const std::vector<std::string> files = Files(dir);
    EXPECT_EQ(files.size(), k.files);
    for (const std::string& name : files) {
      SCOPED_TRACE(name);
      EXPECT_EQ(name.substr(name.size() - 4), k.mail ? ".eml" : ".mht");
      const std::string html = dir + "/" + name + ".part.xhtml";
      const std::string parsed = ParseMime(dir + "/" + name, html);
      EXPECT_EQ(parsed.rfind("defects=0 ", 0), 0u) << parsed;
      EXPECT_EQ(Contains(parsed, "<_a_capsulenavbar>"), k.files == 1) << parsed;
      const testkit::ValidationResult v = testkit::ValidateXhtml10(ReadFile(html));
      EXPECT_TRUE(v.valid) << v.messages << ReadFile(html);
    }
  }
}

// ExportToWebArchiveAttachment and ExportToHTMLAttachment: with both handles every output is attached under its
// file name and, extracted, passes the same checks; without them, or with a handle number that names no open note,
// the "failed to attach" line is written and nothing is attached.
TEST_F(ArchivesTest, ArchivesAttachedToANote) {
  TestDb a("a.nsf", "Alpha");
  Documents(a, 3, 0);
  const NOTEID holderId = a.Note().Text("Title", "Holder").Save();
  NOTEHANDLE holder = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(a.handle(), holderId, 0, &holder), 0);
  const std::string handles =
      " AttachDBHandle=" + std::to_string(a.handle()) + " AttachNoteHandle=" + std::to_string(holder);
  auto collect = [&](ZeltoCollection& c) { ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "SELECT Title != \"Holder\"", ""), 3u); };
  auto attachments = [&]() {
    std::vector<std::string> names;
    EXPECT_EQ(ListAttachmentNames(holder, &names), 0);
    return names.size();
  };
  {
    ZeltoCollection c(session_.get());
    collect(c);
    const std::string options = "Title=Title Capsule=Yes" + handles;
    c.ExportToWebArchiveAttachment("/nowhere/site.mht", nullptr, "XHTML", nullptr, 0, options.c_str(), 0, nullptr,
                                   nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
  }
  NotesBlockRef ref{};
  FILEOBJECT object{};
  ASSERT_EQ(FindAttachmentItem(holder, "site.mht", 0, &ref, &object), 0);
  const std::string held = PathIn("held.mht");
  ASSERT_EQ(NotesExtractFile(holder, ref, held.c_str(), nullptr), 0);
  const std::string parsed = ParseMime(held, held + ".xhtml");
  EXPECT_EQ(parsed.rfind("defects=0 ", 0), 0u) << parsed;
  EXPECT_TRUE(Contains(parsed, "<_a_capsulenavbar>")) << parsed;
  EXPECT_TRUE(testkit::ValidateXhtml10(ReadFile(held + ".xhtml")).valid);
  EXPECT_EQ(CountLogContaining("attached file"), 0u);  // the web archive form logs only a failure
  // HTML pages: one attachment per document, each logged.
  {
    ZeltoCollection c(session_.get());
    collect(c);
    const std::string options = "Title=Title" + handles;
    c.ExportToHTMLAttachment("/nowhere/pages.html", "HTML", options.c_str(), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    for (const zelto_collection* e = c.first_entry; e != nullptr; e = e->next)
      EXPECT_EQ(FindAttachmentItem(holder, ("pages_" + UnidOf(e) + ".html").c_str(), 0, &ref, &object), 0);
  }
  EXPECT_EQ(CountLogStartingWith("VEXIL: attached file 'pages_"), 3u);
  const size_t before = attachments();
  EXPECT_EQ(before, 4u);
  // Memos with a picture and an attachment each, which the HTML form saves beside its path. Every way of attaching
  // nothing (no handles, a note handle that is no open note, a database handle that is not the note's, nothing to
  // attach: every memo damaged) x {HTML, web archive}: nothing attached anywhere, the "failed to attach" line, a
  // non-zero status, and no file of the run on disk. The pages attached, their files are there.
  TestDb p("pictured.nsf", "Pictured");
  const std::string png = Shell("convert -size 4x3 xc:green -strip png:-");
  ASSERT_FALSE(png.empty());
  std::vector<NOTEID> memos;
  for (int i = 0; i < 3; ++i) {
    CdBuilder b;
    b.Text("memo " + std::to_string(i) + " ").Graphic(kImagePNG, 4, 3, png);
    memos.push_back(p.Note().Text("Title", "Memo " + std::to_string(i)).RichText("Body", Bytes(b)).Save());
    collectiontest::AttachFiles(session_.get(), p, memos.back(), DataDir(),
                                {{"notes-" + std::to_string(i) + ".txt", "notes of memo " + std::to_string(i)}});
  }
  struct Miss {
    const char* name;
    std::string handles;
    bool damaged;  // every memo's Body replaced by garbage first
    bool attached;
  };
  const Miss misses[] = {
      {"no handles", "", false, false},
      {"no open note", " AttachDBHandle=" + std::to_string(a.handle()) + " AttachNoteHandle=" + std::to_string(holder + 7919),
       false, false},
      {"another database", " AttachDBHandle=" + std::to_string(p.handle()) + " AttachNoteHandle=" + std::to_string(holder),
       false, false},
      {"attached", handles, false, true},
      {"nothing to attach", handles, true, false},
  };
  int run = 0;
  for (const Miss& m : misses) {
    if (m.damaged)
      for (const NOTEID id : memos) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NotesOpenNote(p.handle(), id, 0, &note), 0);
        while (NotesDeleteItem(note, "Body") == NOERROR) {
        }
        ASSERT_EQ(NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, "\x01\x02garbage", 9), 0);
        ASSERT_EQ(NotesUpdateNote(note, 0), 0);
        NotesCloseNote(note);
      }
    for (const bool web : {false, true}) {
      SCOPED_TRACE(std::string(m.name) + (web ? ", web archive" : ", HTML"));
      const std::string dir = PathIn("attach-run" + std::to_string(++run));
      Shell("mkdir -p '" + dir + "'");
      const std::string path = dir + (web ? "/site.mht" : "/pages.html");
      const size_t held = attachments();
      ClearCaptures();
      ZeltoCollection c(session_.get());
      ASSERT_EQ(c.AddByFormula("", p.path().c_str(), "", ""), 3u);
      const std::string options = "Title=Title" + m.handles;
      if (web)
        c.ExportToWebArchiveAttachment(path.c_str(), nullptr, "HTML", nullptr, 0, options.c_str(), 0, nullptr, nullptr,
                                       nullptr);
      else
        c.ExportToHTMLAttachment(path.c_str(), "HTML", options.c_str(), 0, nullptr, nullptr, nullptr);
      if (m.attached) {
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(attachments(), held + 3);
        // The HTML pages' pictures and attachments are beside the path, where the pages lead.
        if (!web) EXPECT_EQ(Files(dir).size(), 6u);
        continue;
      }
      EXPECT_NE(c.status, 0);
      EXPECT_EQ(CountLogStartingWith("VEXIL: failed to attach file '" + path + "' with length "), 1u);
      EXPECT_EQ(attachments(), held);
      EXPECT_EQ(Files(dir), std::vector<std::string>{});
    }
  }
  // A file name in another script names the attachment in the platform's character set, as every attachment name
  // of a note is (it was stored as the path's UTF-8 bytes).
  const std::string name = "Seite \xC3\xBC \xE6\x97\xA5";
  {
    ZeltoCollection c(session_.get());
    collect(c);
    const std::string options = "Title=Title Capsule=Yes" + handles;
    c.ExportToWebArchiveAttachment(("/nowhere/" + name + ".mht").c_str(), nullptr, "XHTML", nullptr, 0,
                                   options.c_str(), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    c.ExportToEPub(("/nowhere/" + name + ".epub").c_str(), "", options.c_str(), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
  }
  for (const char* extension : {".mht", ".epub"})
    EXPECT_EQ(FindAttachmentItem(holder, testkit::LmbcsOf(name + extension).c_str(), 0, &ref, &object), 0) << extension;
  // An attachment the store refuses: its line ends with the store's reason, given once.
  ClearCaptures();
  {
    ZeltoCollection c(session_.get());
    collect(c);
    PlatformFailObjectWriteAfter(0);
    c.ExportToHTMLAttachment("/nowhere/refused.html", "HTML", ("Title=Title" + handles).c_str(), 0, nullptr, nullptr,
                             nullptr);
    PlatformFailObjectWriteAfter(kNoWriteFailure);
    EXPECT_NE(c.status, 0);
  }
  char reason[256] = "";
  NotesErrorText(0, ERR_IO, reason, sizeof reason);
  size_t refused = 0, attached = 0;
  for (const std::string& line : LogLines()) {
    if (line.rfind("VEXIL: attached file 'refused_", 0) != 0) continue;
    const size_t at = line.find(reason);
    if (at == std::string::npos) {
      ++attached;  // the pages the store took are logged without a reason
      continue;
    }
    ++refused;
    EXPECT_EQ(at, line.size() - std::string(reason).size()) << line;  // once, at the end
    EXPECT_NE(line.find(std::string(" in colli: ") + reason), std::string::npos) << line;
  }
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(attached, 2u);
  NotesCloseNote(holder);
}

// The single file of a mail archive holds every document's pictures, each under a Content-ID that names the
// document it belongs to (the writer follows the markers the archive puts between the documents, and the footer's
// marker), and the HTML's cid: URLs name them. Text shaped like a marker in a document, naming a database and a
// note the export does not hold, switches nothing: its picture stays the document's own.
TEST_F(ArchivesTest, MailArchiveSingleFileFollowsItsMarkers) {
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                        43);
  // A Content-ID names a note by the last 16 digits of its UNID, the time of its making in hundredths of a second:
  // the notes are made apart in time, so that each picture names one note.
  const auto apart = [] { usleep(30000); };
  TestDb a("a.nsf", "Alpha");
  TestDb other("other.nsf", "Other");
  const NOTEID footerId =
      other.Note().Text("Title", "Footer").RichText("Body", Bytes(CdBuilder().Text("footer").Graphic(kImageGIF, 1, 1, gif)))
          .Save();
  apart();
  const NOTEID strangerId = other.Note().Text("Title", "Stranger").Save();
  NOTEHANDLE stranger = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(other.handle(), strangerId, 0, &stranger), 0);
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteHeader(stranger, 2, &oid), 0);
  char strangerUnid[40];
  std::snprintf(strangerUnid, sizeof strangerUnid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  for (int i = 1; i <= 3; ++i) {
    apart();
    CdBuilder body;
    body.Text("document " + std::to_string(i) + " Grüße 日本").Paragraph();
    if (i == 3)
      body.Text("[<!--$hDB=" + std::to_string(other.handle()) + "$unid=" + strangerUnid + "-->]")
          .Text("[<!--$hNote=" + std::to_string(stranger) + "-->]");
    body.Graphic(kImageGIF, 1, 1, gif).Text("after the picture");
    a.Note().Text("Title", "Doc " + std::to_string(i)).RichText("Body", Bytes(body)).Save();
  }
  ZeltoRTItem footer(session_.get());
  ASSERT_EQ(footer.Connect("", other.path().c_str(), footerId, "Body", 0, nullptr), 0);
  ORIGINATORID footerOid{};
  ASSERT_EQ(NotesGetNoteHeader(footer.note, 2, &footerOid), 0);
  char footerUnid[40];
  std::snprintf(footerUnid, sizeof footerUnid, "%08X%08X%08X%08X", footerOid.File.Innards[1],
                footerOid.File.Innards[0], footerOid.Note.Innards[1], footerOid.Note.Innards[0]);

  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 3u);
  std::vector<std::string> owners;  // the last 16 UNID digits of every note a picture belongs to
  for (const zelto_collection* e = c.first_entry; e != nullptr; e = e->next) owners.push_back(UnidOf(e).substr(16));
  owners.push_back(std::string(footerUnid).substr(16));
  owners.push_back(std::string(strangerUnid).substr(16));
  ASSERT_EQ(std::set<std::string>(owners.begin(), owners.end()).size(), owners.size());
  owners.pop_back();
  const std::string path = PathIn("single.eml");
  c.ExportToMailArchive(path.c_str(), nullptr, "XHTML", nullptr, 0, "Title=Title Capsule=Yes", 0, nullptr, nullptr,
                        &footer);
  ASSERT_EQ(c.status, 0);
  const std::string script =
      "import email, email.policy, sys, re\n"
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
      "print('defects=%d' % sum(len(p.defects) for p in m.walk()))\n"
      "parts = {}\n"
      "html = ''\n"
      "for p in m.walk():\n"
      "    if p['Content-ID']: parts[str(p['Content-ID']).strip('<>')] = p.get_payload(decode=True)\n"
      "    if p.get_content_type() == 'text/html': html += p.get_content()\n"
      "for k in sorted(parts): print('part=%s %s' % (k, parts[k].hex()))\n"
      "for c in sorted(set(re.findall(r'cid:([^\"\\'\\s)>]+)', html))): print('cid=%s %d' % (c, c in parts))\n";
  const std::string out = Shell("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" + path + "' 2>&1");
  EXPECT_TRUE(Contains(out, "defects=0\n")) << out;
  std::string gifHex;
  for (const unsigned char ch : gif) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", ch);
    gifHex += b;
  }
  // One picture part per document and one for the footer, each named by the note it belongs to.
  for (const std::string& owner : owners) {
    SCOPED_TRACE(owner);
    const std::regex part("part=_1_[0-9]{6}[0-9A-F]{6}" + owner + " " + gifHex + "\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), part), std::sregex_iterator()), 1) << out;
    const std::regex cid("cid=_1_[0-9]{6}[0-9A-F]{6}" + owner + " 1\n");
    EXPECT_TRUE(std::regex_search(out, cid)) << out;
  }
  EXPECT_FALSE(Contains(out, std::string(strangerUnid).substr(16))) << out;
  EXPECT_FALSE(Contains(out, " 0\n")) << out;  // every cid: of the HTML names a part
  NotesCloseNote(stranger);
}

std::string g_collected;
uint16_t Collect(ZeltoCollection*, const char* text, uint16_t length) {
  g_collected.append(text, length);
  return 0;
}

// The buffer and callback forms: the text callback receives every output, the caller's buffer holds what fits and
// the length cell its length; without a callback the buffer alone holds the pages.
TEST_F(ArchivesTest, BufferAndTextCallbackOutput) {
  TestDb a("a.nsf", "Alpha");
  Documents(a, 3, 0);
  std::vector<char> buffer(65406, '\0');
  {
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 3u);
    g_collected.clear();
    uint32_t size = 0;
    c.GenerateHTML("XHTML", "Title=Title Capsule=Yes DataImages=Yes", 0, buffer.data(), &size, nullptr, &Collect,
                   nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(size, g_collected.size());
    EXPECT_EQ(std::string(buffer.data(), size), g_collected);
    EXPECT_EQ(Count(g_collected, "<a name='capsuleDoc"), 3u);
    EXPECT_TRUE(testkit::ValidateXhtml10(g_collected).valid) << testkit::ValidateXhtml10(g_collected).messages;
  }
  {
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 3u);
    std::fill(buffer.begin(), buffer.end(), '\0');
    uint32_t size = 0;
    c.GenerateHTML("HTML", "Title=Title", 0, buffer.data(), &size, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    const std::string pages(buffer.data(), size);
    EXPECT_EQ(size, std::strlen(buffer.data()));
    EXPECT_EQ(Count(pages, "<!DOCTYPE"), 3u);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(Contains(pages, "text of document " + std::to_string(i)));
  }
  {
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 3u);
    g_collected.clear();
    uint32_t size = 0;
    c.GenerateWebArchive(nullptr, "HTML", nullptr, 0, "Title=Title Capsule=Yes", 0, buffer.data(), &size, nullptr,
                         &Collect, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    const std::string file = WriteFile("generated.mht", g_collected);
    const std::string parsed = ParseMime(file);
    EXPECT_EQ(parsed.rfind("defects=0 ", 0), 0u) << parsed;
    EXPECT_TRUE(Contains(parsed, "<_a_capsulenavbar>")) << parsed;
  }
}

// Options and naming edge cases: Capsule=5 is one file per document, IncludeTOC=3 on two documents writes no
// contents, CollectionPrefix= names the files, the caller's options are unchanged, an empty collection writes
// nothing and leaves the status.
TEST_F(ArchivesTest, OptionsAndNaming) {
  TestDb a("a.nsf", "Alpha");
  Documents(a, 2, 0);
  struct Case {
    const char* name;
    const char* options;
    std::vector<std::string> files;  // "U" stands for each document's UNID
  };
  const Case cases[] = {
      {"five", "Title=Title Capsule=5 IncludeTOC=Yes", {"out.html", "out_U.html"}},
      {"three", "Title=Title IncludeTOC=3", {"out_U.html"}},
      {"prefix", "Title=Title CollectionPrefix=arch IncludeTOC=Yes", {"out.html", "arch_U.html"}},
      {"no", "Title=Title Capsule=No", {"out_U.html"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dir = PathIn(std::string("options-") + k.name);
    Shell("mkdir -p '" + dir + "'");
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 2u);
    const std::string options = k.options;
    c.ExportToHTML((dir + "/out.html").c_str(), "HTML", options.c_str(), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(options, k.options);
    std::set<std::string> expected;
    for (const std::string& f : k.files) {
      if (f.find('U') == std::string::npos) expected.insert(f);
      else
        for (const zelto_collection* e = c.first_entry; e != nullptr; e = e->next)
          expected.insert(f.substr(0, f.find('U')) + UnidOf(e) + f.substr(f.find('U') + 1));
    }
    const std::vector<std::string> files = Files(dir);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
    for (const std::string& f : files) EXPECT_EQ(BrokenLinks(dir, ReadFile(dir + "/" + f)), "") << f;
  }
  const std::string dir = PathIn("empty");
  Shell("mkdir -p '" + dir + "'");
  ZeltoCollection empty(session_.get());
  empty.status = 0;
  empty.ExportToHTML((dir + "/out.html").c_str(), "HTML", "IncludeTOC=Yes Capsule=Yes", 0, nullptr, nullptr, nullptr);
  empty.ExportToMailArchive((dir + "/out.eml").c_str(), nullptr, "HTML", nullptr, 0, "", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(Files(dir).empty());
}

// An exception inside document 2's rendering writes both catastrophic-error lines and the others are written; an
// interrupt after the first document ends the run with 257.
TEST_F(ArchivesTest, FailingDocumentAndInterruptedRun) {
  TestDb a("a.nsf", "Alpha");
  Documents(a, 3, 0);
  {
    const std::string dir = PathIn("fault");
    Shell("mkdir -p '" + dir + "'");
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 3u);
    g_collection_render_fault = [](uint32_t n) { return n == 2 ? 1 : 0; };
    c.ExportToWebArchive((dir + "/f.mht").c_str(), nullptr, "HTML", nullptr, 0, "Title=Title", 0, nullptr, nullptr,
                         nullptr);
    g_collection_render_fault = nullptr;
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.document_error_mark, 42u);
    const std::string second = UnidOf(c.first_entry->next);
    EXPECT_EQ(CountLogStartingWith(
                  "VEXIL: Catastrophic error while generating MIME for rendered document. Operation aborted. [Line "),
              1u);
    EXPECT_EQ(CountLogStartingWith("[INF]UNID: " + second), 1u);
    const std::vector<std::string> files = Files(dir);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(std::count(files.begin(), files.end(), "f_" + second + ".mht"), 0);
  }
  {
    const std::string dir = PathIn("interrupted");
    Shell("mkdir -p '" + dir + "'");
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 3u);
    UserInterruptHook = []() -> uint16_t { return 1; };
    c.ExportToHTML((dir + "/i.html").c_str(), "HTML", "Title=Title", 0, nullptr, nullptr, nullptr);
    UserInterruptHook = nullptr;
    EXPECT_EQ(c.status, 257);
    EXPECT_GE(std::count(Messages().begin(), Messages().end(), "VEXIL: Interrupted by user!"), 1);
    // The first page's render was cut by the interruption: that page is not left as if it were whole.
    EXPECT_EQ(Files(dir).size(), 0u);
  }
}

// A late-bound view range with RestrictToForm=: only documents of that form are written, and with ReportInterval=1
// the progress lines read "rows in view" while fewer documents than the count have been rendered.
TEST_F(ArchivesTest, LateBoundRangeWithFormRestriction) {
  TestDb a("a.nsf", "Alpha");
  for (int i = 1; i <= 4; ++i) {
    CdBuilder body;
    body.Text("text " + std::to_string(i));
    a.Note()
        .Text("Subject", "S" + std::to_string(i))
        .Text("Form", i % 2 == 1 ? "Memo" : "Other")
        .RichText("Body", Bytes(body))
        .Save();
  }
  ASSERT_NE(testkit::MakeView(a.handle(), "BySubject", "Subject sorted"), 0u);
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByView("", a.path().c_str(), "BySubject", "", "LateBinding=Yes RestrictToForm=Memo"), 4u);
  const std::string dir = PathIn("late");
  Shell("mkdir -p '" + dir + "'");
  c.ExportToHTML((dir + "/late.html").c_str(), "HTML", "ReportInterval=1", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(Files(dir).size(), 2u);
  for (const std::string& f : Files(dir)) EXPECT_TRUE(Contains(ReadFile(dir + "/" + f), "text 1") || Contains(ReadFile(dir + "/" + f), "text 3")) << f;
  EXPECT_EQ(CountLogStartingWith("1 of 4 rows in view, 1 documents rendered to HTML. Only those matching form were exported."), 1u);
  EXPECT_EQ(CountLogContaining("rows in view"), 3u);  // after documents 1 and 3, and the final line
}

}  // namespace

// The ids written twice in a page, and the same-file references ("#x" in href and usemap) that name no id or map
// in it, as "twice:x" and "dangling:x" words; empty when there is neither.
std::string IdFaults(const std::string& path) {
  std::ofstream(path + ".py") << R"PY(
import collections, html.parser, sys
class Ids(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.names, self.refs = collections.Counter(), set(), set()
    def handle_starttag(self, tag, attrs):
        for k, v in attrs:
            if k == 'id': self.ids[v] += 1
            if k == 'name' and tag in ('a', 'map'): self.names.add(v)
            if k in ('href', 'usemap') and v and v.startswith('#'): self.refs.add(v[1:])
    handle_startendtag = handle_starttag
p = Ids()
p.feed(open(sys.argv[1], encoding='utf-8', errors='replace').read())
print(' '.join(sorted('twice:' + i for i, n in p.ids.items() if n > 1) +
               sorted('dangling:' + r for r in p.refs if r not in p.ids and r not in p.names)), end='')
)PY";
  return Shell("/usr/bin/python3 '" + path + ".py' '" + path + "'");
}

// Documents holding the same anchors, links to them, a collapsible section, a tabbed table, a table with header
// ids and an author's id, a picture with an image map whose areas lead to the anchors (one named in another script,
// by its address form), all in one single file (HTML and XHTML, with and without its contents list): no id is
// written twice, every same-file reference leads to an id in the file, a document's links to its own anchors stay
// in that document, and the file passes its validator.
TEST_F(ArchivesTest, SingleFileKeepsEachDocumentsIdsApart) {
  TestDb a("a.nsf", "Alpha");
  auto idName = [](CdBuilder& b, uint16_t signature, const std::string& id, const std::string& other) {
    CDIDNAME r{};
    r.IdLength = static_cast<uint16_t>(id.size());
    r.ExtraLength = static_cast<uint16_t>(other.size());
    b.Struct(signature, r, id + other);
  };
  const int kDocuments = 4;
  for (int i = 1; i <= kDocuments; ++i) {
    CdBuilder b;
    b.PabDefinition(1).PabReference(1).Anchor("top").Text("document " + std::to_string(i));
    b.HotspotBegin(12, 0, {}, SIG_CD_V4HOTSPOTBEGIN).Bar("Section").Paragraph().Text("inside");
    b.HotspotEnd(SIG_CD_V4HOTSPOTEND);
    for (const char* other : {"VexilDataTable=1", ""}) {
      idName(b, 0xFF7A, *other != '\0' ? "" : "t1", other);
      b.TableBegin();
      for (uint8_t row = 0; row < 2; ++row)
        for (uint8_t column = 0; column < 2; ++column) b.Cell(row, column).Paragraph().PabReference(1).Text("cell");
      b.TableEnd();
    }
    b.PreTableBegin(2, 1, {}, 4).TableBegin();
    for (uint8_t row = 0; row < 2; ++row) {
      b.Cell(row, 0);
      CDTABLELABEL label{};
      std::memcpy(label.Label, "Tab", 3);
      label.Flags = 0x2;
      b.Struct(SIG_CD_TABLELABEL, label).Paragraph().PabReference(1).Text("tab");
    }
    b.TableEnd();
    const NOTEID id = a.Note().Text("Title", "Doc " + std::to_string(i)).RichText("Body", Bytes(b)).Save();
    auto item = std::make_unique<ZeltoRTItem>(session_.get());
    ASSERT_EQ(item->Connect("", a.path().c_str(), id, "Body", 1, nullptr), 0);
    ASSERT_EQ(item->DefineChunk("Everything")->AppendHTML(
                  "INLINE",
                  "<p><a href=\"#top\">to top</a> <a href=\"#fn-1\">[1]</a></p>"
                  "<p><img src=\"data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==\" "
                  "alt=\"x\" usemap=\"#m1\"><map name=\"m1\"><area shape=\"rect\" coords=\"0,0,1,1\" href=\"#top\" "
                  "alt=\"up\"><area shape=\"rect\" coords=\"1,1,2,2\" href=\"#%C3%9Cber\" alt=\"over\"></map></p>"
                  "<p><a name=\"fn-1\">note 1</a> <a name=\"\xC3\x9C" "ber\">over</a></p>",
                  nullptr),
              0);
    ASSERT_EQ(item->Save(), 0);
  }
  for (const char* kind : {"XHTML", "HTML"}) {
    for (const char* contents : {"", " IncludeTOC=Yes"}) {
      SCOPED_TRACE(std::string(kind) + contents);
      ZeltoCollection c(session_.get());
      ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), static_cast<uint32_t>(kDocuments));
      const std::string path = PathIn(std::string("ids-") + kind + (*contents != '\0' ? "-toc" : "") + ".html");
      c.ExportToHTML(path.c_str(), kind, (std::string("Title=Title Capsule=Yes DataImages=Max TabbedTablesInCSS=Yes") + contents).c_str(),
                     0, nullptr, nullptr, nullptr);
      EXPECT_EQ(c.status, 0);
      const std::string page = ReadFile(path);
      EXPECT_EQ(IdFaults(path), "") << page;
      // Each document's links to its own anchor lead into that document (between its marker and the next).
      for (int n = 1; n <= kDocuments; ++n) {
        const size_t begin = page.find("<a name='capsuleDoc" + std::to_string(n) + "'>");
        const size_t end = page.find("<!--capsuleDoc" + std::to_string(n) + "-->");
        ASSERT_NE(begin, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        const std::string doc = page.substr(begin, end - begin);
        const std::string own = "d" + std::to_string(n) + "-";
        for (const std::string& target : {own + "top", own + "fn_2D1"}) {
          EXPECT_TRUE(Contains(doc, "id=\"" + target + "\"")) << doc;
          EXPECT_TRUE(Contains(doc, "href=\"#" + target + "\"")) << doc;
        }
      }
      const testkit::ValidationResult v =
          std::string(kind) == "HTML" ? testkit::ValidateHtml401(page) : testkit::ValidateXhtml10(page);
      EXPECT_TRUE(v.valid) << v.messages;
    }
  }
}

namespace {

// The links of a page to anchors of its own that it does not hold.
std::string BrokenAnchors(const std::string& page) {
  std::string broken;
  static const std::regex href("href=\"#([^\"]*)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    if (!Contains(page, "name='" + name + "'") && !Contains(page, "name=\"" + name + "\"")) broken += name + " ";
  }
  return broken;
}

// A document deleted after the gathering has no page and no anchor: the contents list, the category pages and the
// single file leave it out, so that every link of the export leads to a page or an anchor that was written.
TEST_F(ArchivesTest, DocumentDeletedAfterGatheringIsLeftOutOfTheContents) {
  struct Case {
    const char* name;
    const char* options;
    size_t files;  // pages and contents pages written
  } cases[] = {
      {"list", "Title=Title IncludeTOC=Yes", 4},
      {"categories", "Title=Title Category1=Category IncludeTOC=Yes", 6},
      {"single", "Title=Title Capsule=Yes IncludeTOC=Yes DataImages=Max", 1},
      {"chapters", "Title=Title Capsule=chapters IncludeTOC=Yes", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestDb a(std::string(k.name) + ".nsf", "Alpha");
    Documents(a, 4, 2);
    const std::string dir = PathIn(std::string("deleted-") + k.name);
    Shell("mkdir -p '" + dir + "'");
    ZeltoCollection c(session_.get());
    ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 4u);
    // The second document (categorised) goes.
    NOTEID id = 0;
    ASSERT_EQ(NotesGetNoteInfoByUnid(a.handle(), &c.first_entry->next->link.Note, &id, nullptr, nullptr, nullptr), 0);
    const std::string gone = UnidOf(c.first_entry->next);
    ASSERT_EQ(NotesDeleteNote(a.handle(), id, 0), 0);
    c.ExportToHTML((dir + "/out.html").c_str(), "XHTML", k.options, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    const std::vector<std::string> files = Files(dir);
    EXPECT_EQ(files.size(), k.files);
    for (const std::string& name : files) {
      SCOPED_TRACE(name);
      const std::string page = ReadFile(dir + "/" + name);
      EXPECT_EQ(BrokenLinks(dir, page), "");
      EXPECT_EQ(BrokenAnchors(page), "") << page;
      EXPECT_FALSE(Contains(page, gone));
      EXPECT_FALSE(Contains(page, "Doc 2"));
      const testkit::ValidationResult v = testkit::ValidateXhtml10(page);
      EXPECT_TRUE(v.valid) << v.messages << page;
    }
    const std::string out = ReadFile(dir + "/out.html");
    if (std::string(k.name) == "list" || std::string(k.name) == "chapters") EXPECT_EQ(Count(out, "<a href"), 3u) << out;
    if (std::string(k.name) == "single") {
      EXPECT_EQ(Count(out, "<a name='capsuleDoc"), 3u) << out;
      EXPECT_TRUE(Contains(out, ">3 / 3</span>")) << out;
    }
  }
}

}  // namespace
