// EPUB 3 books of collections (ZeltoCollection::ExportToEPub) made from documents saved in two databases: the
// archive's layout, the package, navigation document and NCX, shared image resources, hostile names, the refused
// extensions, attachment to a note, a failing document and every book through epubcheck and xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "collection/archives.h"
#include "collection/collection.h"
#include "linkeddocs.h"
#include "media/attachments.h"
#include "media/zipstorage.h"
#include "export/bookparts.h"
#include "platform/host.h"
#include "platform/records/cdrecords.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"

namespace {

using testkit::CdBuilder;
using testkit::TestDb;

constexpr const char* kEpubCheck = "/usr/share/java/epubcheck.jar";

using testkit::Contains;
using testkit::Lines;
using testkit::Shell;

class Epub3Test : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    g_collection_render_fault = nullptr;
    g_zip_growth_limit = 0;
    session_.reset();
    testkit::ZeltoTest::TearDown();
    if (epubcheck_missing_) GTEST_SKIP() << "epubcheck cannot run here: the books were not validated";
  }
  static std::string Bytes(const CdBuilder& b) {
    const auto r = b.Records();
    return std::string(r.begin(), r.end());
  }
  static CdBuilder Text(const std::string& text) {
    CdBuilder b;
    b.Text(text);
    return b;
  }
  static void ShowResource(CdBuilder& b, const std::string& name) {
    CDGRAPHIC g{};
    g.Version = 2;
    b.Struct(SIG_CD_GRAPHIC, g);
    b.Href(3, std::string(8, '\0') + name, 0, 19);
  }
  static void Resource(TestDb& db, const std::string& name, const std::string& png) {
    CdBuilder r;
    r.Graphic(kImagePNG, 4, 3, png);
    db.Note().Class(kNoteClassForm).Text("$TITLE", name).Text("$Flags", "i").RichText("$ImageData", Bytes(r)).Save();
  }
  // epubcheck's errors and warnings about the book (empty: none); marks the test skipped without Java.
  // The book `name` (in the data folder) of the database's documents, `count` of them, their titles naming the
  // chapters, made through the collection c; its path. The run answers 0.
  std::string Book(ZeltoCollection& c, const TestDb& db, size_t count, const std::string& name) {
    EXPECT_EQ(c.AddByFormula("", db.path().c_str(), "", ""), count);
    const std::string book = PathIn(name);
    c.ExportToEPub(book.c_str(), "", "Title=Title", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
    return book;
  }
  std::string EpubCheck(const std::string& book) {
    if (testkit::System(("test -r " + std::string(kEpubCheck) + " && command -v java > /dev/null").c_str()) != 0) {
      epubcheck_missing_ = true;
      return {};
    }
    const std::string out = Shell("java -jar " + std::string(kEpubCheck) + " '" + book + "' 2>&1");
    std::string report = Contains(out, "EPUBCheck completed") ? "" : "did not complete: " + out;
    for (const std::string& line : Lines(out))
      if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0 || line.rfind("FATAL", 0) == 0)
        report += line + "\n";
    return report;
  }
  // Names of XML entries that fail xmllint.
  std::string XmlFailures(const std::string& book) {
    const std::string dir = PathIn("x-" + std::to_string(++unpacked_));
    Shell("unzip -q -o '" + book + "' -d '" + dir + "'");
    std::string failed;
    for (const std::string& name : Lines(Shell("cd '" + dir + "' && find . -type f | sort"))) {
      const std::string ext = name.substr(name.rfind('.') + 1);
      if (ext != "xml" && ext != "opf" && ext != "ncx" && ext != "xhtml") continue;
      if (testkit::System(("xmllint --noout --nonet '" + dir + "/" + name + "' 2>/dev/null").c_str()) != 0)
        failed += name + " ";
    }
    return failed;
  }
  std::string Entry(const std::string& book, const std::string& entry) {
    return Shell("unzip -p '" + book + "' '" + entry + "'");
  }
  std::unique_ptr<LSXLsiSession> session_ = NewSession();
  bool epubcheck_missing_ = false;
  int unpacked_ = 0;
};

TEST_F(Epub3Test, RefusedExtensionsAndAnEmptyCollection) {
  ZeltoCollection c(session_.get());
  for (const char* path : {"book.HTML", "x.mht", "x.eml", "x.json", "x.csv", "x.htm"}) {
    c.status = c.own_error = 0;
    c.ExportToEPub(path, "", "", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 1028) << path;
    EXPECT_EQ(c.own_error, 20017) << path;
  }
  EXPECT_EQ(CountLogStartingWith("VEXIL: Invalid extension '.HTML' for EPUB file. Should be '.epub'"), 1u);
  c.status = c.own_error = 0;
  const std::string path = PathIn("empty.epub");
  c.ExportToEPub(path.c_str(), "", "", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.status, 546);
  EXPECT_EQ(c.own_error, 20014);
  EXPECT_FALSE(std::ifstream(path).good());
}

// The HTML and archive entry points refuse the other kinds' extensions with their exact messages; a path whose last
// dot stands in a folder name is accepted, and an empty collection then writes nothing and leaves the status.
TEST_F(Epub3Test, ArchiveEntryPointsRefuseOtherExtensions) {
  struct Case {
    const char* entry;
    const char* path;
    uint16_t status;
    const char* message;
  };
  const Case cases[] = {
      {"html", "c:/out/report.MHT", 1028, "VEXIL: Invalid extension '.MHT' for HTML file."},
      {"html", "c:/out/report.epub", 1028, "VEXIL: Invalid extension '.epub' for HTML file."},
      {"html", "c:/out/report.txt", 0, ""},
      {"html attachment", "x.csv", 1028, "VEXIL: Invalid extension '.csv' for HTML file."},
      {"mail", "x.xhtml", 1028, "VEXIL: Invalid extension '.xhtml' for Mail Archive file. Should be '.eml'"},
      {"mail", "x.mht", 1028, "VEXIL: Invalid extension '.mht' for Mail Archive file. Should be '.eml'"},
      {"mail", "x.eml", 0, ""},
      {"web", "x.eml", 1028, "VEXIL: Invalid extension '.eml' for Web Archive file. Should be '.mht'"},
      {"web", "c:/dir.eml/out", 0, ""},
      {"web attachment", "x.json", 1028, "VEXIL: Invalid extension '.json' for Web Archive file. Should be '.mht'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.entry) + " " + k.path);
    ZeltoCollection c(session_.get());
    const std::string e = k.entry;
    if (e == "html") c.ExportToHTML(k.path, "HTML", "", 0, nullptr, nullptr, nullptr);
    else if (e == "html attachment") c.ExportToHTMLAttachment(k.path, "HTML", "", 0, nullptr, nullptr, nullptr);
    else if (e == "mail") c.ExportToMailArchive(k.path, nullptr, "HTML", nullptr, 0, "", 0, nullptr, nullptr, nullptr);
    else if (e == "web") c.ExportToWebArchive(k.path, nullptr, "HTML", nullptr, 0, "", 0, nullptr, nullptr, nullptr);
    else c.ExportToWebArchiveAttachment(k.path, nullptr, "HTML", nullptr, 0, "", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, k.status);
    EXPECT_EQ(c.own_error, k.status == 1028 ? 20017 : 0);
    if (k.message[0] != '\0') EXPECT_EQ(CountLogStartingWith(k.message), 1u);
  }
}

// 30 documents of two databases with categories, front and end pages, a title page, a cover, the theme, the
// thread map, the contents after chapter 2, an image resource shown by two documents, a graphic, an attachment
// hotspot, a long title and options holding "&" and "<"; then IncludeTOC=5 on three documents, a book where one
// document's form rendering fails, and a book attached to a note.
TEST_F(Epub3Test, BooksOfTwoDatabasesPassEpubcheck) {
  SetIni("UserName", "CN=Ann Lee/O=Acme");
  TestDb a("a.nsf", "Alpha & <db>");
  TestDb b("b.nsf", "Beta");
  const std::string png = Shell("convert -size 4x3 xc:green -strip png:-");
  const std::string gif = Shell("convert -size 2x2 xc:red gif:-");
  ASSERT_FALSE(png.empty() || gif.empty());
  Resource(a, "logo.png", png);
  Resource(a, "../x.png", png);
  const std::string longTitle(80, 'L');
  for (int i = 0; i < 30; ++i) {
    TestDb& db = i % 2 == 0 ? a : b;
    CdBuilder body = Text("document " + std::to_string(i) + " text");
    if (i == 0 || i == 2) {
      body.Paragraph();
      ShowResource(body, "logo.png");
    }
    if (i == 2) {
      body.Paragraph();
      ShowResource(body, "../x.png");
    }
    if (i == 4) body.Paragraph().Graphic(kImageGIF, 2, 2, gif);
    if (i == 6) body.Paragraph().HotspotBegin(4, 0, std::string("../../evil.sh") + '\0').Text("file").HotspotEnd();
    std::string title = i == 8 ? longTitle : "Doc " + std::to_string(i) + (i == 10 ? " & <tag>" : "");
    db.Note()
        .Text("Title", title)
        .Text("Category", i < 10 ? "A" : "")
        .Text("Category 2", i < 10 ? (i % 2 == 0 ? "B1" : "B2") : "")
        .RichText("Body", Bytes(body))
        .Save();
  }
  const NOTEID frontId = a.Note().Text("Title", "Front").RichText("Body", Bytes(Text("the front page"))).Save();
  const NOTEID endId = a.Note().Text("Title", "End").RichText("Body", Bytes(Text("the end page"))).Save();
  const std::string cover = WriteFile("cover.jpg", Shell("convert -size 6x8 xc:blue -strip jpg:-"));

  auto collect = [&](ZeltoCollection& c, int maxPerDb) {
    c.MaxToAdd = static_cast<uint32_t>(maxPerDb);
    c.AddByFormula("", a.path().c_str(), "SELECT Title != \"Front\" & Title != \"End\"", "");
    c.MaxToAdd = static_cast<uint32_t>(maxPerDb == 2 ? 1 : maxPerDb);
    c.AddByFormula("", b.path().c_str(), "", "");
  };
  auto item = [&](NOTEID id) {
    auto* it = new ZeltoRTItem(session_.get());
    EXPECT_EQ(it->Connect("", a.path().c_str(), id, "Body", 0, nullptr), 0);
    return it;
  };
  ZeltoRTItem* front = item(frontId);
  ZeltoRTItem* end = item(endId);

  const std::string options = "Title=Title TitlePage='My & <book>' CoverImg='" + cover +
                              "' UseTheme=Yes Threadmap=Yes TOCPositionAfter=2 dc:title='T & <t>' "
                              "dc:creator='C & <c>' BookProducedBy='P' ReportInterval=10 Category1=Category "
                              "Category2='Category 2'";
  const std::string optionsCopy = options;
  const std::string full = PathIn("full.epub");
  {
    ZeltoCollection c(session_.get());
    collect(c, 1000);
    ASSERT_EQ(c.document_count, 30u);
    c.ExportToEPub(full.c_str(), "", options.c_str(), 0, nullptr, front, end);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.own_error, 0);
  }
  EXPECT_EQ(options, optionsCopy);
  EXPECT_EQ(CountLogStartingWith("30 of 30 rendered to EPUB"), 1u);

  // IncludeTOC=5 on three documents.
  const std::string small = PathIn("small.epub");
  {
    ZeltoCollection c(session_.get());
    collect(c, 2);
    ASSERT_EQ(c.document_count, 3u);  // two of a (the first has its cap), one of b
    c.ExportToEPub(small.c_str(), "", "IncludeTOC=5", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
  }
  // Document 2's form rendering fails: it is left out everywhere, logged by its UNID, and the status says so.
  const std::string failing = PathIn("failing.epub");
  std::string missingUnid;
  std::string smallUnids;  // the UNIDs of the three documents, in order
  {
    ZeltoCollection c(session_.get());
    collect(c, 2);
    g_collection_render_fault = [](uint32_t n) { return n == 2 ? 2 : 0; };
    c.ExportToEPub(failing.c_str(), "", "", 0, nullptr, nullptr, nullptr);
    g_collection_render_fault = nullptr;
    EXPECT_EQ(c.status, 546);
    zelto_collection* second = c.first_entry->next;
    char text[40];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", second->link.Note.File.Innards[1],
                  second->link.Note.File.Innards[0], second->link.Note.Note.Innards[1],
                  second->link.Note.Note.Innards[0]);
    missingUnid = text;
    EXPECT_EQ(CountLogStartingWith("VEXIL: " + missingUnid + ": left out of the EPUB"), 1u);
    for (zelto_collection* e = c.first_entry; e != nullptr; e = e->next) {
      std::snprintf(text, sizeof text, "%08X%08X%08X%08X", e->link.Note.File.Innards[1], e->link.Note.File.Innards[0],
                    e->link.Note.Note.Innards[1], e->link.Note.Note.Innards[0]);
      smallUnids += text;
    }
  }
  // Attached to a note with both handles, named by the path's last component.
  const NOTEID holderId = a.Note().Text("Title", "Holder").Save();
  NOTEHANDLE holder = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(a.handle(), holderId, 0, &holder), 0);
  {
    ZeltoCollection c(session_.get());
    collect(c, 2);
    const std::string attach = "AttachDBHandle=" + std::to_string(a.handle()) +
                               " AttachNoteHandle=" + std::to_string(holder);
    c.ExportToEPub("/nowhere/held.epub", "", attach.c_str(), 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.status, 0);
  }
  NotesBlockRef ref{};
  FILEOBJECT object{};
  ASSERT_EQ(FindAttachmentItem(holder, "held.epub", 0, &ref, &object), 0);
  const std::string held = PathIn("held.epub");
  ASSERT_EQ(NotesExtractFile(holder, ref, held.c_str(), nullptr), 0);
  NotesCloseNote(holder);

  for (const std::string& book : {full, small, failing, held}) {
    SCOPED_TRACE(book);
    // EPUB_KEEP=folder keeps a copy of every book for a look by hand.
    if (const char* keep = std::getenv("EPUB_KEEP")) Shell("mkdir -p '" + std::string(keep) + "' && cp '" + book + "' '" + keep + "'");
    EXPECT_EQ(Shell("unzip -tq '" + book + "' 2>&1").rfind("No errors detected", 0), 0u);
    EXPECT_EQ(Shell("python3 -c \"import zipfile,sys; i=zipfile.ZipFile(sys.argv[1]).infolist()[0]; "
                    "print(i.filename, i.compress_type, i.file_size, len(i.extra))\" '" + book + "'"),
              "mimetype 0 20 0\n");
    for (const std::string& name : Lines(Shell("unzip -Z1 '" + book + "'"))) {
      EXPECT_NE(name.front(), '/') << name;
      EXPECT_EQ(name.find(".."), std::string::npos) << name;
    }
    EXPECT_EQ(XmlFailures(book), "");
    EXPECT_EQ(EpubCheck(book), "");
  }

  // A book's identifier is the name-based UUID of its documents' UNIDs in order, the same in the package and the
  // NCX: the same three documents give the same identifier in every export (also when one of them fails to
  // render); the thirty documents another.
  auto identifier = [&](const std::string& book) {
    const std::string opf = Entry(book, "EPUB/content.opf");
    const std::string head = "<dc:identifier id=\"uuid_id\">";
    const size_t at = opf.find(head);
    if (at == std::string::npos) return std::string();
    const size_t from = at + head.size();
    const std::string id = opf.substr(from, opf.find('<', from) - from);
    EXPECT_TRUE(Contains(Entry(book, "EPUB/toc.ncx"), "<meta content=\"" + id + "\" name=\"dtb:uid\"/>")) << book;
    return id;
  };
  std::string expectedId = Shell("/usr/bin/python3 -c \"import uuid; print(uuid.uuid3(uuid.UUID("
                                 "'17dc9f65-ce2d-4d0b-b418-43d202fb1b42'), '" + smallUnids + "').urn)\"");
  expectedId = expectedId.substr(0, expectedId.find('\n'));
  EXPECT_EQ(smallUnids.size(), 3u * 32);
  EXPECT_EQ(identifier(small), expectedId);
  EXPECT_EQ(identifier(failing), expectedId);
  EXPECT_EQ(identifier(held), expectedId);
  const std::string fullId = identifier(full);
  EXPECT_EQ(Shell("/usr/bin/python3 -c \"import uuid,sys; u=uuid.UUID(sys.argv[1]); print(u.version, "
                  "u.variant == uuid.RFC_4122)\" '" + fullId + "'"),
            "3 True\n");
  EXPECT_NE(fullId, expectedId);

  const std::string names = Shell("unzip -Z1 '" + full + "'");
  const std::string opf = Entry(full, "EPUB/content.opf");
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n') > 30, true);
  EXPECT_TRUE(Contains(names, "EPUB/imageres/db1/logo.png\n")) << names;
  size_t logos = 0;
  for (size_t at = opf.find("imageres/db1/logo.png"); at != std::string::npos; at = opf.find("imageres/db1/logo.png", at + 1))
    ++logos;
  EXPECT_EQ(logos, 1u) << opf;
  EXPECT_TRUE(Contains(opf, "<dc:title>T &amp; &lt;t&gt;</dc:title>")) << opf;
  EXPECT_TRUE(Contains(opf, "<dc:creator id=\"author\">C &amp; &lt;c&gt;</dc:creator>")) << opf;
  EXPECT_TRUE(Contains(opf, "scheme=\"marc:relators\">bkp</meta>")) << opf;
  EXPECT_TRUE(Contains(names, "EPUB/images/cover.jpg\n"));
  EXPECT_TRUE(Contains(names, "EPUB/icons/tocicon.gif\n"));
  EXPECT_TRUE(Contains(names, "EPUB/icons/titlebarLeft.jpg\n"));
  EXPECT_TRUE(Contains(names, "EPUB/xhtml/toc1.xhtml\n"));
  EXPECT_TRUE(Contains(names, "EPUB/xhtml/FrontPages.xhtml\n"));
  // The contents follow the second chapter in the spine.
  const size_t spine = opf.find("<spine");
  EXPECT_LT(opf.find("idref=\"html2\"", spine), opf.find("idref=\"html_toc\"", spine));
  EXPECT_LT(opf.find("idref=\"html_toc\"", spine), opf.find("idref=\"html3\"", spine));
  // The long title: 70 characters and an ellipsis in the tables of contents.
  const std::string all = Shell("unzip -p '" + full + "' 'EPUB/xhtml/toc*.xhtml' EPUB/xhtml/nav.xhtml EPUB/toc.ncx");
  EXPECT_TRUE(Contains(all, std::string(70, 'L') + "&#8230;") || Contains(all, std::string(62, 'L'))) << all;
  // The small book: no contents pages, but a navigation document.
  const std::string smallNames = Shell("unzip -Z1 '" + small + "'");
  EXPECT_FALSE(Contains(smallNames, "toc1.xhtml"));
  EXPECT_TRUE(Contains(smallNames, "EPUB/xhtml/nav.xhtml"));
  // The failing document: no chapter, no item, no navigation entry.
  const std::string failed = Shell("unzip -p '" + failing + "' EPUB/content.opf EPUB/toc.ncx EPUB/xhtml/nav.xhtml");
  EXPECT_FALSE(Contains(failed, missingUnid)) << failed;
  EXPECT_FALSE(Contains(Shell("unzip -Z1 '" + failing + "'"), missingUnid));
  delete front;
  delete end;
}

// A damaged CDHREF (its data longer than the record) ends the walk of CollectImageOffsets: what came before it is
// listed, nothing after. Through the book: the host asks to stop, so the walk of 100 documents ends before the
// 100th; document 3's rendering throws, which writes both catastrophic-error lines; the front page keeps its note's
// paper colour; the book, with the 98 chapters made, passes epubcheck.
// Pictures whose bytes cannot be had (a resource that is gone, an image header without its segments) and a
// document without records still give a book that passes epubcheck.
TEST_F(Epub3Test, PicturesThatAreGoneAndAnEmptyDocument) {
  TestDb a("a.nsf", "Alpha");
  const std::string png = Shell("convert -size 4x3 xc:green -strip png:-");
  ASSERT_FALSE(png.empty());
  CdBuilder gone = Text("gone");
  gone.Paragraph();
  ShowResource(gone, "gone.png");
  CdBuilder header = Text("header");
  header.Paragraph().Graphic(kImagePNG, 4, 3, png);
  std::string headerOnly = Bytes(header);
  for (size_t i = 0; i < header.Signatures().size(); ++i)
    if (header.Signatures()[i] == SIG_CD_IMAGESEGMENT) {
      headerOnly.resize(header.Offsets()[i]);
      break;
    }
  a.Note().Text("Title", "Gone").RichText("Body", Bytes(gone)).Save();
  a.Note().Text("Title", "Header").RichText("Body", headerOnly).Save();
  a.Note().Text("Title", "Empty").RichText("Body", "").Save();
  ZeltoCollection c(session_.get());
  const std::string book = Book(c, a, 3u, "gone.epub");
  EXPECT_EQ(XmlFailures(book), "");
  EXPECT_EQ(EpubCheck(book), "");
}

// Chapters are HTML5: a table's spacing, padding and the vertical alignment of its cells are in the style, not in
// attributes HTML5 does not have, nested tables too.
TEST_F(Epub3Test, TablesOfAChapterPassEpubcheck) {
  TestDb a("a.nsf", "Alpha");
  CdBuilder b;
  b.PabDefinition(1);
  b.Paragraph().PabReference(1).Text("before");
  b.TableBegin();
  const struct {
    uint8_t row, column, flags;
    const char* text;
  } cells[] = {{0, 0, 0, "r0c0"}, {0, 1, kCellVCenter, "r0c1"}, {1, 0, kCellBottom, "r1c0"}, {1, 1, 0, "r1c1"}};
  for (const auto& cell : cells) {
    testkit::CellSpec spec;
    spec.row = cell.row;
    spec.column = cell.column;
    spec.flags = cell.flags;
    b.Cell(spec);
    b.Paragraph().PabReference(1).Text(cell.text);
  }
  b.TableBegin(0, 0, true);
  b.Cell(testkit::CellSpec{}, true);
  b.Paragraph().PabReference(1).Text("nested");
  b.TableEnd(true);
  b.TableEnd();
  b.Paragraph().PabReference(1).Text("after");
  a.Note().Text("Title", "Table").RichText("Body", Bytes(b)).Save();
  ZeltoCollection c(session_.get());
  const std::string book = Book(c, a, 1u, "table.epub");
  const std::string chapter = Shell("unzip -p '" + book + "' 'EPUB/xhtml/*.xhtml'");
  for (const char* text : {"r0c0", "r0c1", "r1c0", "r1c1", "nested", "after"}) EXPECT_TRUE(Contains(chapter, text));
  for (const char* attribute : {"cellspacing=", "cellpadding=", "valign="})
    EXPECT_FALSE(Contains(chapter, attribute)) << attribute << "\n" << chapter;
  EXPECT_EQ(XmlFailures(book), "");
  EXPECT_EQ(EpubCheck(book), "");
}

// Titles, categories and attachment names in other scripts, in a book made after an HTML export of the same
// collection (which leaves the titles in the platform's character set): the contents, the NCX and the attachment
// pictures are UTF-8, the picture each chapter shows is the entry the book holds (also for an attachment that is a
// GIF, and one whose name holds characters a book's file names may not), and epubcheck finds nothing.
TEST_F(Epub3Test, NamesInOtherScriptsAfterAnHtmlExport) {
  TestDb a("scripts.nsf", "Scripts");
  const std::string file = WriteFile("report.txt", "attached text");
  const std::string names[] = {"bericht-\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xD8\xB9\xD8\xB1\xD8\xA8-\xF0\x9F\x98\x80.txt"};
  const std::string titles[] = {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC\x01", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80"};
  for (int i = 0; i < 2; ++i) {
    const NOTEID id = a.Note()
                          .Text("Title", testkit::LmbcsOf(titles[i]))
                          .Text("Category", testkit::LmbcsOf(i == 0 ? "K\xC3\xA4se" : "\xE4\xB8\xAD\xE6\x96\x87"))
                          .Save();
    ZeltoRTItem item(session_.get());
    ASSERT_EQ(item.Connect("", a.path().c_str(), id, "Body", 1, nullptr), 0);
    ZeltoRTChunk* body = item.DefineChunk("Everything");
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->AppendText("see ", 4, nullptr), 0);
    ASSERT_EQ(body->AppendFileAttachment(file.c_str(), testkit::LmbcsOf(names[i]).c_str(), 1, nullptr), 0);
    // A picture's name of its own kind, and characters a book's file names may not hold.
    ASSERT_EQ(body->AppendFileAttachment(file.c_str(), i == 0 ? "chart.gif" : "a\"b*c?.txt", 1, nullptr), 0);
    ASSERT_EQ(item.Save(), 0);
  }
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "", ""), 2u);
  const std::string options = "Title=Title Category1=Category";
  const std::string pages = PathIn("pages");
  Shell("mkdir -p '" + pages + "'");
  c.ExportToHTML((pages + "/p.html").c_str(), "XHTML", options.c_str(), 0, nullptr, nullptr, nullptr);
  ASSERT_EQ(c.status, 0);
  const std::string book = PathIn("scripts.epub");
  c.ExportToEPub(book.c_str(), "", options.c_str(), 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(XmlFailures(book), "");
  EXPECT_EQ(EpubCheck(book), "");
  const std::string nav = Entry(book, "EPUB/xhtml/nav.xhtml") + Entry(book, "EPUB/toc.ncx") +
                          Shell("unzip -p '" + book + "' 'EPUB/xhtml/toc*.xhtml'");
  EXPECT_TRUE(testkit::IsUtf8(nav));
  for (const char* text : {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC<", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80<", "K\xC3\xA4se"})
    EXPECT_TRUE(Contains(nav, text)) << text << "\n" << nav;
  const std::string entries =
      Shell("/usr/bin/python3 -c 'import sys, zipfile; print(*zipfile.ZipFile(sys.argv[1]).namelist())' '" + book + "'");
  for (const char* picture : {"/bericht-\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC.gif", "/\xD8\xB9\xD8\xB1\xD8\xA8-\xF0\x9F\x98\x80.gif"})
    EXPECT_TRUE(Contains(entries, picture)) << picture << "\n" << entries;
  const std::string chapters = Shell("unzip -p '" + book + "' 'EPUB/xhtml/*.xhtml'");
  for (const char* source : {"/bericht-%C3%BC-%E6%97%A5%E6%9C%AC.gif\"", "/%D8%B9%D8%B1%D8%A8-%F0%9F%98%80.gif\"",
                             "/chart.gif.gif\"", "/a_b_c_.gif\""})
    EXPECT_TRUE(Contains(chapters, source)) << source;
}

// Titles that name characters XML has not (character references to control characters, to U+FFFF or past
// U+10FFFF) leave the package, the navigation and the chapters well-formed: such a reference reads as it was
// written, and a reference to a character XML has is kept.
TEST_F(Epub3Test, TitlesNamingCharactersXmlHasNot) {
  TestDb a("titles.nsf", "Titles");
  const std::string title = "A &#1; B &#xFFFF; C &#1114112; D &#x41;";
  const NOTEID id = a.Note().Text("Title", testkit::LmbcsOf(title)).Save();
  ZeltoRTItem item(session_.get());
  ASSERT_EQ(item.Connect("", a.path().c_str(), id, "Body", 1, nullptr), 0);
  ZeltoRTChunk* body = item.DefineChunk("Everything");
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->AppendText("text", 4, nullptr), 0);
  ASSERT_EQ(item.Save(), 0);
  ZeltoCollection c(session_.get());
  const std::string book = Book(c, a, 1u, "titles.epub");
  EXPECT_EQ(XmlFailures(book), "");
  const std::string opf = Entry(book, "EPUB/content.opf");
  EXPECT_TRUE(Contains(opf, "<dc:title>A &amp;#1; B &amp;#xFFFF; C &amp;#1114112; D &#x41;</dc:title>")) << opf;
}

// Right-to-left paragraphs and runs (Hebrew, Arabic) in a book: their direction is said by dir attributes, since a
// book's style sheets may not hold "direction" (epubcheck CSS-001 on every such chapter). A picture named by a web
// address (imported HTML) is a link to it: a book holds its pictures (epubcheck RSC-006, OPF-014).
TEST_F(Epub3Test, RightToLeftTextAndWebPicturesPassEpubcheck) {
  TestDb a("rtl.nsf", "Alpha");
  const char* pages[] = {"<p dir=\"rtl\">\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</p><p>after</p>",
                         "<div style=\"direction:rtl\">\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7</div>",
                         "<p>see <img src=\"http://example.org/a.png?x=1&amp;y=2\" width=\"10\" height=\"10\"> and "
                         "<a href=\"http://example.org/\"><img src=\"https://example.org/b.gif\" alt=\"b\"></a></p>"};
  for (int i = 0; i < 3; ++i) {
    const NOTEID id = a.Note().Text("Title", "Page " + std::to_string(i)).Save();
    ZeltoRTItem item(session_.get());
    ASSERT_EQ(item.Connect("", a.path().c_str(), id, "Body", 1, nullptr), 0);
    ASSERT_EQ(item.DefineChunk("Everything")->AppendHTML("INLINE", pages[i], nullptr), 0);
    ASSERT_EQ(item.Save(), 0);
  }
  ZeltoCollection c(session_.get());
  const std::string book = Book(c, a, 3u, "rtl.epub");
  const std::string chapters = Shell("unzip -p '" + book + "' 'EPUB/xhtml/*.xhtml'");
  EXPECT_FALSE(Contains(chapters, "direction")) << chapters;
  for (const char* text : {"dir=\"rtl\" style=\"font-size:1.0em; color:rgb(0,0,0); font-family: sans-serif;\">&#1513;",
                           "dir=\"rtl\" style=\"font-size:1.0em; color:rgb(0,0,0); font-family: sans-serif;\">&#1605;"})
    EXPECT_TRUE(Contains(chapters, text)) << text << "\n" << chapters;
  EXPECT_FALSE(Contains(chapters, "<img src=\"http")) << chapters;
  EXPECT_TRUE(Contains(chapters, "<a href=\"http://example.org/a.png?x=1&amp;y=2\">http://example.org/a.png?x=1&amp;y=2</a>"))
      << chapters;
  EXPECT_TRUE(Contains(chapters, "https://example.org/b.gif")) << chapters;
  EXPECT_EQ(XmlFailures(book), "");
  EXPECT_EQ(EpubCheck(book), "");
}

// A link to another document of the book (here to an anchor of it, copied into a second document) leads to that
// document's chapter; it named "<replica id>0<UNID>.html", which the book does not hold (epubcheck RSC-007).
// Anchors named with blanks, hyphens or letters of other scripts are reached by the id the chapter gives them
// (epubcheck RSC-012 for a fragment no chapter defines).
TEST_F(Epub3Test, LinksBetweenChaptersNameTheChapters) {
  for (const std::string anchor : {"my anchor", "\xc3\x9c" "ber-blick.2"}) {
    SCOPED_TRACE(anchor);
    TestDb d(("anchors" + std::to_string(anchor.size()) + ".nsf").c_str(), "Anchors");
    NOTEID ids[2] = {};
    ASSERT_NO_FATAL_FAILURE(collectiontest::StoreLinkedDocuments(session_.get(), d, ids, anchor));
    ZeltoCollection c(session_.get());
    const std::string book = Book(c, d, 2u, "anchors.epub");
    EXPECT_EQ(EpubCheck(book), "");
  }
  TestDb a("links.nsf", "Alpha");
  NOTEID ids[2] = {};
  ASSERT_NO_FATAL_FAILURE(collectiontest::StoreLinkedDocuments(session_.get(), a, ids));
  ZeltoCollection c(session_.get());
  const std::string book = Book(c, a, 2u, "links.epub");
  std::string unidB;
  for (const zelto_collection* e = c.first_entry; e != nullptr; e = e->next) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", e->link.Note.File.Innards[1], e->link.Note.File.Innards[0],
                  e->link.Note.Note.Innards[1], e->link.Note.Note.Innards[0]);
    if (e->TitleBlock() != nullptr && std::string(e->TitleBlock()->title) == "B") unidB = text;
  }
  ASSERT_EQ(unidB.size(), 32u);
  const std::string chapters = Shell("unzip -p '" + book + "' 'EPUB/xhtml/*.xhtml'");
  EXPECT_TRUE(Contains(chapters, "<a href=\"" + unidB + ".xhtml#n1\"")) << chapters;
  EXPECT_EQ(EpubCheck(book), "");
}

TEST_F(Epub3Test, DamagedLinkTaskStopAndFailingDocument) {
  TestDb a("a.nsf", "Alpha");
  const std::string png = Shell("convert -size 4x3 xc:green -strip png:-");
  ASSERT_FALSE(png.empty());
  Resource(a, "first.png", png);
  Resource(a, "after.png", png);
  CdBuilder damaged;
  ShowResource(damaged, "broken.png");
  const std::string bad = Bytes(damaged).substr(2);
  CdBuilder after;
  ShowResource(after, "after.png");
  for (int i = 0; i < 100; ++i) {
    CdBuilder body = Text("document " + std::to_string(i));
    std::string value = Bytes(body);
    if (i == 0) {
      CdBuilder first;
      first.Paragraph();
      ShowResource(first, "first.png");
      value += Bytes(first).substr(2);
      std::string b = bad;
      // The HREF record's data length word (at 12) claims more than the record holds.
      for (size_t at = 0; at + 14 < b.size(); ++at)
        if (static_cast<uint8_t>(b[at]) == (SIG_CD_HREF & 0xFF) && static_cast<uint8_t>(b[at + 1]) == (SIG_CD_HREF >> 8)) {
          b[at + 12] = static_cast<char>(0xF0);
          b[at + 13] = static_cast<char>(0x7F);
          break;
        }
      value += b + Bytes(after).substr(2);
    }
    a.Note().Text("Title", "Doc " + std::to_string(i)).RichText("Body", value).Save();
  }
  CDCOLOR colour{};
  colour.Color.Flags = 0;
  colour.Color.Red = 0x12;
  colour.Color.Green = 0xAB;
  colour.Color.Blue = 0xEF;
  CdBuilder paper;
  paper.Struct(0x72, colour);
  const std::string paperBytes = Bytes(paper);
  TestDb f("f.nsf", "Front");
  const NOTEID frontId = f.Note()
                             .Text("Title", "Front")
                             .RichText("Body", Bytes(Text("the front page")))
                             .Raw("$PaperColorEx", TYPE_COMPOSITE, paperBytes)
                             .Save();
  ZeltoCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", a.path().c_str(), "SELECT Title != \"\"", ""), 100u);
  zelto_collection* firstDoc = nullptr;
  for (zelto_collection* e = c.first_entry; e != nullptr; e = e->next) {
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(NotesOpenNoteByUnid(a.handle(), &e->link.Note, 0, &n), 0);
    char title[64] = "";
    NotesGetItemText(n, "Title", title, sizeof title);
    NotesCloseNote(n);
    if (std::string(title) == "Doc 0") firstDoc = e;
  }
  ASSERT_NE(firstDoc, nullptr);
  {
    NOTEID id = 0;
    ASSERT_EQ(NotesGetNoteInfoByUnid(a.handle(), &firstDoc->link.Note, &id, nullptr, nullptr, nullptr), 0);
    ZeltoRTItem item(session_.get());
    ASSERT_EQ(item.Connect("", a.path().c_str(), id, "Body", 0, nullptr), 0);
    _Image_Offset_Info* head = nullptr;
    CollectImageOffsets(&item, &head, 0);
    std::vector<std::string> names;
    for (const _Image_Offset_Info* i = head; i != nullptr; i = i->next) names.push_back(i->name);
    FreeImageOffsets(head);
    EXPECT_EQ(names, std::vector<std::string>{"first.png"});
  }
  auto* front = new ZeltoRTItem(session_.get());
  ASSERT_EQ(front->Connect("", f.path().c_str(), frontId, "Body", 0, nullptr), 0);
  g_collection_render_fault = [](uint32_t n) { return n == 3 ? 1 : 0; };
  HostRequestTaskStop(1);
  const std::string book = PathIn("stopped.epub");
  c.ExportToEPub(book.c_str(), "", "Title=Title", 0, nullptr, front, nullptr);
  HostRequestTaskStop(0);
  g_collection_render_fault = nullptr;
  delete front;
  // Document 0's body holds a damaged link record: it cannot be read whole, so it gets no chapter and is logged
  // by its UNID; the thrown rendering of the third is logged too; the status says that documents were left out.
  EXPECT_NE(c.status, 0);
  EXPECT_EQ(CountLogStartingWith(
                "VEXIL: Catastrophic error while generating EPUB for rendered document. Operation aborted. [Line "),
            1u);
  EXPECT_EQ(CountLogStartingWith("[INF]UNID: "), 1u);
  EXPECT_EQ(CountLogContaining(": left out of the EPUB (its body cannot be read whole)"), 1u);
  size_t chapters = 0;
  static const std::regex chapter("EPUB/xhtml/[0-9A-F]{32}\\.xhtml");
  for (const std::string& name : Lines(Shell("unzip -Z1 '" + book + "'")))
    if (std::regex_match(name, chapter)) ++chapters;
  EXPECT_EQ(chapters, 97u);
  EXPECT_TRUE(Contains(Entry(book, "EPUB/xhtml/FrontPages.xhtml"), "#12abef")) << Entry(book, "EPUB/xhtml/FrontPages.xhtml");
  EXPECT_EQ(XmlFailures(book), "");
  EXPECT_EQ(EpubCheck(book), "");
}

// Attachment pictures whose names differ only in letters an id cannot hold, in case or form, by blanks or
// punctuation, or hold characters a book's file names may not: every entry and every manifest id of the book is
// apart, no entry name holds a blank, and the book passes epubcheck without a warning.
TEST_F(Epub3Test, AttachmentPictureNamesAndIdsAreApartAndSafe) {
  TestDb a("names.nsf", "Names");
  const std::string file = WriteFile("attached.pdf", "%PDF-1.1\nattached\n");
  const std::vector<std::string> names = {
      "M\xC3\xBCller.pdf", "M\xC3\xB6ller.pdf",       // apart only in a letter beyond ASCII
      "\xC7\x85.txt", "\xCE\xA9.txt",                   // nothing of the name left for the id
      "report.gif", "report_gif.txt", "Report.txt", "report.txt", "report.pdf",
      " lead.pdf", "trail .pdf", "two words.pdf", "two_words.pdf", "two\xC2\xA0words.pdf", "ideo\xE3\x80\x80sp.txt",
      "priv\xEE\x80\x80.txt", "back\\slash.txt", "M\xC3\xBC" "ller.PDF", "Mu\xCC\x88ller.pdf"};
  for (int doc = 0; doc < 2; ++doc) {
    const NOTEID id = a.Note().Text("Title", "Names " + std::to_string(doc)).Save();
    ZeltoRTItem item(session_.get());
    ASSERT_EQ(item.Connect("", a.path().c_str(), id, "Body", 1, nullptr), 0);
    ZeltoRTChunk* body = item.DefineChunk("Everything");
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->AppendText("files ", 6, nullptr), 0);
    for (const std::string& n : names)
      ASSERT_EQ(body->AppendFileAttachment(file.c_str(), testkit::LmbcsOf(n).c_str(), 1, nullptr), 0) << n;
    ASSERT_EQ(item.Save(), 0);
  }
  ZeltoCollection c(session_.get());
  const std::string book = Book(c, a, 2u, "names.epub");
  const std::string script = R"PY(
import re, sys, unicodedata, zipfile, urllib.parse
z = zipfile.ZipFile(sys.argv[1])
entries = z.namelist()
bad = []
folded = [unicodedata.normalize('NFKC', n).casefold() for n in entries]
if len(set(folded)) != len(folded): bad.append('entries alike')
bad += ['blank: ' + n for n in entries if re.search(r'\s', n)]
opf = z.read('EPUB/content.opf').decode('utf-8')
items = re.findall(r'<item href="([^"]*)" id="([^"]*)"', opf)
ids = [i for _, i in items]
bad += ['id twice: ' + i for i in set(ids) if ids.count(i) > 1]
declared = {urllib.parse.unquote('EPUB/' + h) for h, _ in items}
gifs = [n for n in entries if n.endswith('.gif') and '/xhtml/' in n and not n.startswith('EPUB/xhtml/icons')]
bad += ['not declared: ' + n for n in gifs if n not in declared]
bad += ['missing: ' + d for d in declared if d not in entries]
for n in entries:
    if n.endswith('.xhtml'):
        for src in re.findall(r'src="([^"]*)"', z.read(n).decode('utf-8')):
            target = urllib.parse.unquote(src)
            path = '/'.join(n.split('/')[:-1] + [target]) if not target.startswith('data:') else None
            while path and '/../' in path: path = re.sub(r'[^/]+/\.\./', '', path, count=1)
            if path and path not in entries: bad.append('dead src: ' + n + ' ' + src)
print(len(gifs), bad[:6] or 'OK')
)PY";
  EXPECT_EQ(testkit::Shell("python3 - '" + book + "' <<'EOF'\n" + script + "EOF\n"),
            std::to_string(2 * names.size()) + " OK\n");
  EXPECT_EQ(XmlFailures(book), "");
  EXPECT_EQ(EpubCheck(book), "");
}

// A book whose archive cannot take all its entries (memory runs out at any point, or a folder is where the book
// goes) is not written: the file that was there stays, the status says so and the log names the book (and the
// document whose chapter was being written); a book that fits is whole and valid.
TEST_F(Epub3Test, BookThatCannotBeWrittenWholeIsNotWritten) {
  TestDb a("big.nsf", "Big");
  const std::string noise = Shell("convert -size 300x300 xc: +noise Random -strip png:-");
  ASSERT_GT(noise.size(), 100000u);
  const std::string small = Shell("convert -size 4x3 xc:green -strip png:-");
  const std::string file = WriteFile("report.txt", "attached text");
  for (int i = 0; i < 3; ++i) {
    CdBuilder body = Text("memo " + std::to_string(i));
    body.Paragraph().Graphic(kImagePNG, i == 1 ? 300 : 4, i == 1 ? 300 : 3, i == 1 ? noise : small);
    const NOTEID id = a.Note().Text("Title", "Memo " + std::to_string(i)).RichText("Body", Bytes(body)).Save();
    ZeltoRTItem item(session_.get());
    ASSERT_EQ(item.Connect("", a.path().c_str(), id, "Body", 1, nullptr), 0);
    ZeltoRTChunk* all = item.DefineChunk("Everything");
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->AppendFileAttachment(file.c_str(), "report.txt", 1, nullptr), 0);
    ASSERT_EQ(item.Save(), 0);
  }
  ZeltoCollection c(session_.get());
  const std::string book = Book(c, a, 3u, "big.epub");
  const std::string entries = Shell("unzip -Z1 '" + book + "' | sort");
  const size_t size = std::stoul(Shell("stat -c %s '" + book + "'"));
  // The archive grows by half again each time: limits at these parts of the book's size stop it in the first
  // chapters, in the large picture, after it and among the fixed files at the end.
  for (const double part : {0.2, 0.45, 0.6, 0.8, 0.95, 1.1, 4.0}) {
    ClearCaptures();
    const std::string before = Shell("md5sum < '" + book + "'");
    g_zip_growth_limit = static_cast<uint32_t>(static_cast<double>(size) * part);
    c.status = 0;
    c.own_error = 0;
    c.ExportToEPub(book.c_str(), "", "Title=Title", 0, nullptr, nullptr, nullptr);
    g_zip_growth_limit = 0;
    if (c.status == 0) {
      EXPECT_GE(part, 1.0) << "a book larger than the limit was written";
      EXPECT_EQ(Shell("unzip -Z1 '" + book + "' | sort"), entries) << part;
    } else {
      EXPECT_EQ(c.own_error, 20014) << part;
      EXPECT_EQ(CountLogContaining("VEXIL: EPUB '" + book + "' not written"), 1u) << part;
      EXPECT_EQ(Shell("md5sum < '" + book + "'"), before) << "the earlier book changed at " << part;
    }
  }
  EXPECT_EQ(XmlFailures(book), "");
  EXPECT_EQ(EpubCheck(book), "");
  // Where the large picture no longer fits, its document is named.
  ClearCaptures();
  g_zip_growth_limit = static_cast<uint32_t>(static_cast<double>(size) * 0.45);
  c.status = 0;
  c.ExportToEPub(book.c_str(), "", "Title=Title", 0, nullptr, nullptr, nullptr);
  g_zip_growth_limit = 0;
  EXPECT_NE(c.status, 0);
  EXPECT_EQ(CountLogContaining("could not be written into the EPUB whole"), 1u);
  // A folder where the book goes.
  const std::string blocked = PathIn("blocked.epub");
  Shell("mkdir -p '" + blocked + "'");
  ClearCaptures();
  c.status = 0;
  c.ExportToEPub(blocked.c_str(), "", "Title=Title", 0, nullptr, nullptr, nullptr);
  EXPECT_NE(c.status, 0);
  EXPECT_EQ(CountLogContaining("VEXIL: EPUB '" + blocked + "' not written"), 1u);
  EXPECT_EQ(Shell("test -d '" + blocked + "' && echo folder"), "folder\n");
}

}  // namespace
