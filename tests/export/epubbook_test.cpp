// EPUB 2 books of rich-text items (ExportToEPub): the archive's layout, the package and table of contents, the
// chapter's pictures and icons, the options, and the failures; every book checked by epubcheck and xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "media/attachments.h"
#include "media/zipstorage.h"
#include "platform/host.h"
#include "platform/records/cdrecords.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "platform/text/charset.h"
#include "richtext/dbaccess.h"
#include "session/base64.h"
#include "session/itemtext.h"
#include "testkit/mimestore.h"
#include "testkit/noise.h"
#include "testkit/sqlrows.h"
#include "testkit/shell.h"

namespace epubbooktest {

using exporttest::Base64Body;
using exporttest::ExportTest;
using testkit::CdBuilder;

constexpr const char* kEpubCheck = "/usr/share/java/epubcheck.jar";

using testkit::Contains;
using testkit::Lines;
using testkit::Shell;

class EpubBookTest : public ExportTest {
 protected:
  // UTF-8 text in LMBCS, as the note stores it.
  std::string Lmbcs(const std::string& utf8) {
    char out[1024] = {};
    const uint16_t n = TranslateToLMBCS(session_.get(), utf8.c_str(), kTextTerminated, out, sizeof out, CSID_UTF8);
    return std::string(out, n);
  }
  // The bytes of the note's "Drovantix.epub", or empty when it has none.
  std::string Attached(NOTEHANDLE note) {
    NotesBlockRef ref{};
    FILEOBJECT object{};
    if (FindAttachmentItem(note, "Drovantix.epub", 0, &ref, &object) != 0) return {};
    const std::string path = PathIn("extracted.epub");
    std::remove(path.c_str());
    if (NotesExtractFile(note, ref, path.c_str(), nullptr) != 0) return {};
    return ReadFile(path);
  }
  // Exports the item's book and writes it to name (empty when no book was attached).
  std::string Book(ZeltoRTItem* item, const std::string& options, const std::string& name) {
    EXPECT_EQ(item->ExportToEPub("book.epub", "XHTML", options.c_str(), 0, nullptr), 0) << name;
    EXPECT_EQ(item->own_error, 0) << name;
    const std::string bytes = Attached(item->note);
    if (bytes.empty()) return {};
    const std::string path = WriteFile(name, bytes);
    // EPUB_KEEP=folder keeps a copy of every book for a look by hand.
    if (const char* keep = std::getenv("EPUB_KEEP")) Shell("mkdir -p '" + std::string(keep) + "' && cp '" + path + "' '" + keep + "'");
    return path;
  }
  std::string Entry(const std::string& book, const std::string& entry) {
    return Shell("unzip -p '" + book + "' '" + entry + "'");
  }
  // Every XML entry of the book passes xmllint; the names of the entries that did not.
  std::string XmlFailures(const std::string& book) {
    const std::string dir = PathIn("x-" + std::to_string(++unpacked_));
    Shell("unzip -q -o '" + book + "' -d '" + dir + "'");
    std::string failed;
    for (const std::string& name : Lines(Shell("cd '" + dir + "' && find . -type f | sort"))) {
      const std::string ext = name.substr(name.rfind('.') + 1);
      if (ext != "xml" && ext != "opf" && ext != "ncx" && ext != "xhtml" && ext != "html") continue;
      if (testkit::System(("xmllint --noout --nonet '" + dir + "/" + name + "' 2>/dev/null").c_str()) != 0)
        failed += name + " ";
    }
    return failed;
  }
  // epubcheck's complaints (errors and warnings) about each book. The books are checked in one Java run where the
  // runtime can start a program from its source (else one run per book). Without a Java runtime or the jar nothing
  // is checked and the test is marked skipped at its end.
  std::vector<std::string> EpubCheck(const std::vector<std::string>& books) {
    std::vector<std::string> reports(books.size());
    if (testkit::System(("test -r " + std::string(kEpubCheck) + " && command -v java > /dev/null").c_str()) != 0) {
      epubcheck_missing_ = true;
      return reports;
    }
    const std::string program = WriteFile("EpubCheckAll.java", R"(public class EpubCheckAll {
  public static void main(String[] args) {
    for (String book : args) {
      System.out.println("== " + book);
      new com.adobe.epubcheck.tool.EpubChecker().run(new String[] {book});
    }
  }
})");
    std::string command = "java -cp " + std::string(kEpubCheck) + " '" + program + "'";
    for (const std::string& b : books) command += " '" + b + "'";
    const std::string out = Shell(command + " 2>&1");
    for (size_t i = 0; i < books.size(); ++i) {
      const std::string head = "== " + books[i] + "\n";
      const size_t at = out.find(head);
      std::string text;
      if (at == std::string::npos) {
        text = Shell("java -jar " + std::string(kEpubCheck) + " '" + books[i] + "' 2>&1");
      } else {
        const size_t next = out.find("\n== ", at + head.size());
        text = out.substr(at + head.size(), next == std::string::npos ? std::string::npos : next - at - head.size());
      }
      if (!Contains(text, "EPUBCheck completed")) reports[i] = "epubcheck did not complete: " + text;
      for (const std::string& line : Lines(text))
        if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0 || line.rfind("FATAL", 0) == 0)
          reports[i] += line + "\n";
    }
    return reports;
  }
  void TearDown() override {
    ExportTest::TearDown();
    if (epubcheck_missing_) GTEST_SKIP() << "epubcheck cannot run here: the books were not validated";
  }
  bool epubcheck_missing_ = false;
  // Three paragraphs of text as an editor stores them: a paragraph definition and its reference before each.
  static CdBuilder Text3() {
    CdBuilder b;
    b.PabDefinition(1);
    for (int i = 0; i < 3; ++i) {
      if (i > 0) b.Paragraph();
      b.PabReference(1).Text("line " + std::to_string(i) + " of the chapter");
    }
    return b;
  }
  int unpacked_ = 0;
};

// Four books checked together by epubcheck: plain text from a note whose Title holds markup and non-ASCII text
// (no options); a document, a view, a database and an anchor link with a collapsible section; GIF, PNG and JPEG
// pictures with an attachment hotspot; and option values holding markup characters.
TEST_F(EpubBookTest, BooksOfTextLinksPicturesAndOptionsPassEpubcheck) {
  SetIni("UserName", "CN=Ann Lee/OU=Sales/O=Acme");
  const std::string gif = Shell("convert -size 3x2 xc:red gif:-");
  const std::string png = Shell("convert -size 3x2 xc:green -strip png:-");
  const std::string jpeg = Shell("convert -size 3x2 xc:blue -strip jpg:-");
  const std::string png2 = Shell("convert -size 5x4 xc:yellow -strip png:-");
  ASSERT_FALSE(gif.empty() || png.empty() || jpeg.empty() || png2.empty());
  auto link = [](CdBuilder& b, bool view, bool note, const std::string& anchor) {
    NOTELINK l{};
    l.ReplicaID.Innards[0] = 0x11111111;
    l.ReplicaID.Innards[1] = 0x22222222;
    if (view) l.View.File.Innards[0] = 0xA1, l.View.Note.Innards[0] = 0xA3;
    if (note) l.Note.File.Innards[0] = 0xB1, l.Note.Note.Innards[0] = 0xB3;
    CDLINKEXPORT2 r{};
    r.NoteLink = l;
    b.Struct(SIG_CD_LINKEXPORT2, r, std::string("comment") + '\0' + "" + '\0' + anchor + '\0');
  };
  CdBuilder links = Text3();
  links.Paragraph().PabReference(1).Text("database ");
  link(links, false, false, "");
  links.Text(" view ");
  link(links, true, false, "");
  links.Text(" document ");
  link(links, true, true, "");
  links.Text(" anchor ");
  link(links, true, true, "here");
  links.Text(" broken ").Link(7, "gone");  // the note has no link table
  links.Paragraph().PabReference(1).HotspotBegin(12, 0, {}, SIG_CD_V4HOTSPOTBEGIN).Bar("Section <title> & more", 0);
  links.Paragraph().PabReference(1).Text("inside the section");
  links.HotspotEnd(SIG_CD_V4HOTSPOTEND);
  links.Paragraph().PabReference(1).Text("after");
  CdBuilder pictures = Text3();
  pictures.Paragraph().PabReference(1).Graphic(1, 3, 2, gif).Text(" gif ");
  pictures.Graphic(3, 3, 2, png).Text(" png ");
  pictures.Graphic(2, 3, 2, jpeg).Text(" jpeg");
  pictures.Paragraph().PabReference(1).HotspotBegin(4, 0, std::string("report.pdf") + '\0');
  pictures.Graphic(1, 3, 2, gif).HotspotEnd();
  pictures.Paragraph().PabReference(1).TableBegin().Cell(0, 0);
  pictures.PabReference(1).Text("cell ").Graphic(3, 3, 2, png2).TableEnd();
  pictures.Paragraph().PabReference(1).Text("end");

  const std::string title = Lmbcs("Q&A <draft> \u2013 caf\u00e9");
  const NOTEID plainId = Store(Text3(), [&](testkit::NoteBuilder& n) { n.Text("Title", title); });
  ZeltoRTItem* plainItem = Open(plainId);
  ZeltoRTItem* linksItem = Open(Store(links, [](testkit::NoteBuilder& n) { n.Text("Subject", "Links"); }));
  ZeltoRTItem* picturesItem = Open(Store(pictures));
  ZeltoRTItem* optionsItem = Open(Store(Text3(), [](testkit::NoteBuilder& n) { n.Text("Title", "Options"); }));
  const std::string plain = Book(plainItem, "", "plain.epub");
  const std::string linksBook = Book(linksItem, "", "links.epub");
  const std::string picturesBook = Book(picturesItem, "", "pictures.epub");
  const std::string options =
      Book(optionsItem, "dc:title='T & <b> \"q\"' dc:creator='C & <i>' dc:description=|D \"&\" <p>| "
                        "BookProducedBy='P <&> \"' dc:language=de",
           "options.epub");
  // A Title in many scripts, longer than 60 bytes.
  const std::string scripts =
      "Ελληνικά Русский 中文 "
      "العربية ไทย & <x> עברית more";
  ZeltoRTItem* scriptsItem = Open(Store(Text3(), [&](testkit::NoteBuilder& n) { n.Text("Title", Lmbcs(scripts)); }));
  const std::string scriptsBook = Book(scriptsItem, Lmbcs("dc:creator='\u00c5sa \u6797'"), "scripts.epub");
  const std::vector<std::string> books = {plain, linksBook, picturesBook, options, scriptsBook};
  for (const std::string& book : books) {
    ASSERT_FALSE(book.empty());
    EXPECT_EQ(XmlFailures(book), "") << book;
  }

  // mimetype first, stored, exactly its 20 bytes, no extra field.
  const std::string raw = ReadFile(plain);
  ASSERT_GT(raw.size(), 58u);
  EXPECT_EQ(raw.substr(0, 4), std::string("PK\3\4"));
  EXPECT_EQ(raw.substr(8, 2), std::string("\0\0", 2));          // method: stored
  EXPECT_EQ(raw.substr(26, 4), std::string("\x08\0\0\0", 4));  // name length 8, extra length 0
  EXPECT_EQ(raw.substr(30, 28), "mimetypeapplication/epub+zip");
  EXPECT_EQ(Lines(Shell("unzip -Z1 '" + plain + "'")).front(), "mimetype");
  EXPECT_TRUE(Contains(Shell("unzip -v '" + plain + "'"), "20  Stored       20  "));

  // The package and the table of contents of a note with a Title and no options.
  const std::string opf = Entry(plain, "content.opf");
  EXPECT_TRUE(Contains(opf, "<dc:language>en</dc:language>")) << opf;
  EXPECT_TRUE(Contains(opf, "<dc:creator opf:role=\"aut\">Ann Lee/Sales/Acme</dc:creator>")) << opf;
  EXPECT_TRUE(Contains(opf, "<dc:title>Q&amp;A &lt;draft&gt; \u2013 caf\u00e9</dc:title>")) << opf;
  EXPECT_FALSE(Contains(opf, "dc:description") || Contains(opf, "dc:contributor") || Contains(opf, "cover\"/>"));
  const std::string ncx = Entry(plain, "toc.ncx");
  EXPECT_TRUE(Contains(ncx, "<docTitle>\r\n    <text>Trial EPub</text>")) << ncx;
  EXPECT_TRUE(Contains(ncx, "<navLabel><text>Q&amp;A &lt;draft&gt; \u2013 caf\u00e9</text></navLabel>")) << ncx;

  // The options: the package title, creator, description and producer escaped; the label stays the note's.
  const std::string optionsOpf = Entry(options, "content.opf");
  EXPECT_TRUE(Contains(optionsOpf, "<dc:title>T &amp; &lt;b&gt; \"q\"</dc:title>")) << optionsOpf;
  EXPECT_TRUE(Contains(optionsOpf, "<dc:creator opf:role=\"aut\">C &amp; &lt;i&gt;</dc:creator>")) << optionsOpf;
  EXPECT_TRUE(Contains(optionsOpf, "<dc:description>D \"&amp;\" &lt;p&gt;</dc:description>")) << optionsOpf;
  EXPECT_TRUE(Contains(optionsOpf, "<dc:contributor opf:role=\"bkp\">P &lt;&amp;&gt; \"</dc:contributor>"))
      << optionsOpf;
  EXPECT_TRUE(Contains(optionsOpf, "<dc:language>de</dc:language>")) << optionsOpf;
  EXPECT_TRUE(Contains(Entry(options, "toc.ncx"), "<navLabel><text>Options</text>"));
  // A Subject stands in for the Title; without both the label is "Document 1".
  EXPECT_TRUE(Contains(Entry(linksBook, "toc.ncx"), "<navLabel><text>Links</text>"));
  EXPECT_TRUE(Contains(Entry(linksBook, "content.opf"), "<dc:title>Links</dc:title>"));
  EXPECT_TRUE(Contains(Entry(picturesBook, "toc.ncx"), "<navLabel><text>Document 1</text>"));

  // The chapter is named by the note's UNID; the book's identifier is the name-based UUID of that UNID, the same
  // in the package and the table of contents.
  auto identifier = [&](const std::string& book) {
    const std::string opf = Entry(book, "content.opf");
    const std::string head = "<dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">";
    const size_t at = opf.find(head);
    if (at == std::string::npos) return std::string();
    const size_t from = at + head.size();
    return opf.substr(from, opf.find('<', from) - from);
  };
  auto chapter = [&](const std::string& book, ZeltoRTItem* item) {
    ORIGINATORID oid{};
    NotesGetNoteHeader(item->note, kNoteFieldOriginatorId, &oid);
    char name[64];
    std::snprintf(name, sizeof name, "text/%08X%08X%08X%08X.html", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    EXPECT_TRUE(Contains(Entry(book, "toc.ncx"), std::string("<content src=\"") + name + "\"/>"));
    std::string uuid = Shell("/usr/bin/python3 -c \"import uuid; print(uuid.uuid3(uuid.UUID("
                                         "'b5f452fa-424d-42b7-a104-c1c8e4179ad4'), '" +
                                         std::string(name + 5, 32) + "').urn)\"");
    uuid = uuid.substr(0, uuid.find('\n'));
    EXPECT_EQ(identifier(book), uuid) << book;
    EXPECT_TRUE(Contains(Entry(book, "toc.ncx"), "<meta content=\"" + uuid + "\" name=\"dtb:uid\"/>")) << book;
    return std::string(name);
  };
  EXPECT_NE(chapter(plain, plainItem), chapter(linksBook, linksItem));
  // Every note's book has an identifier of its own; the same note read again from the store and exported again
  // gives its book the same one.
  std::vector<std::string> identifiers;
  for (const std::string& book : books) identifiers.push_back(identifier(book));
  std::sort(identifiers.begin(), identifiers.end());
  EXPECT_EQ(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
  {
    std::unique_ptr<ZeltoRTItem> again(Open(plainId));
    const std::string book = Book(again.get(), "", "plain-again.epub");
    ASSERT_FALSE(book.empty());
    EXPECT_EQ(identifier(book), identifier(plain));
    EXPECT_NE(identifier(book), "");
  }

  // Icons: none for a chapter without links; the anchor icon where the chapter's reference leads.
  const std::string plainNames = Shell("unzip -Z1 '" + plain + "'");
  EXPECT_EQ(plainNames, "mimetype\nMETA-INF/container.xml\nstylesheet.css\ntitlepage.xhtml\n" +
                            chapter(plain, plainItem) + "\ncontent.opf\ntoc.ncx\n");
  EXPECT_TRUE(Contains(Shell("unzip -Z1 '" + linksBook + "'"), "text/icons/textlink.gif\n"));
  EXPECT_TRUE(Contains(Shell("unzip -Z1 '" + linksBook + "'"), "text/icons/brokenlink.gif\n"));
  EXPECT_TRUE(Contains(Entry(linksBook, "content.opf"), "href=\"text/icons/brokenlink.gif\""));
  EXPECT_TRUE(Contains(Shell("unzip -p '" + linksBook + "' 'text/*.html'"), "src=\"icons/textlink.gif\""));
  // Pictures under images/ in record order (their names carry their offsets), each in the manifest; the
  // attachment's picture beside the chapter.
  const std::string pictureNames = Shell("unzip -Z1 '" + picturesBook + "'");
  const std::string picturesOpf = Entry(picturesBook, "content.opf");
  std::vector<std::pair<unsigned long, std::string>> images;
  for (const std::string& name : Lines(pictureNames)) {
    if (name.rfind("images/", 0) != 0) continue;
    EXPECT_TRUE(Contains(picturesOpf, "href=\"" + name + "\"")) << name;
    images.emplace_back(std::stoul(name.substr(name.rfind('_') + 1), nullptr, 16), Entry(picturesBook, name));
  }
  std::sort(images.begin(), images.end());
  const std::vector<std::string> expected = {gif, png, jpeg, gif, png2};
  ASSERT_EQ(images.size(), expected.size()) << pictureNames;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(images[i].second == expected[i]) << i;
  const std::string chapterDir = chapter(picturesBook, picturesItem);
  const std::string attachmentPicture = chapterDir.substr(0, chapterDir.size() - 5) + "/report.gif";
  EXPECT_TRUE(Contains(pictureNames, attachmentPicture + "\n")) << pictureNames;
  EXPECT_TRUE(Contains(picturesOpf, "href=\"" + attachmentPicture + "\"")) << picturesOpf;

  // The title is cut to at most 60 bytes on a character boundary, then escaped; the creator option translated.
  const std::string scriptsNcx = Entry(scriptsBook, "toc.ncx");
  const size_t labelAt = scriptsNcx.find("<navLabel><text>") + 16;
  std::string label = scriptsNcx.substr(labelAt, scriptsNcx.find("</text>", labelAt) - labelAt);
  for (size_t at = label.find("&amp;"); at != std::string::npos; at = label.find("&amp;")) label.replace(at, 5, "&");
  for (size_t at = label.find("&lt;"); at != std::string::npos; at = label.find("&lt;")) label.replace(at, 4, "<");
  for (size_t at = label.find("&gt;"); at != std::string::npos; at = label.find("&gt;")) label.replace(at, 4, ">");
  EXPECT_LE(label.size(), 60u);
  EXPECT_GT(label.size(), 55u);
  EXPECT_EQ(scripts.substr(0, label.size()), label);
  EXPECT_NE(static_cast<unsigned char>(scripts[label.size()]) & 0xC0, 0x80u);
  EXPECT_TRUE(Contains(Entry(scriptsBook, "content.opf"), "<dc:creator opf:role=\"aut\">\u00c5sa \u6797</dc:creator>"));

  const auto reports = EpubCheck(books);
  for (size_t i = 0; i < books.size(); ++i) EXPECT_EQ(reports[i], "") << books[i];
  delete scriptsItem;
  delete plainItem;
  delete linksItem;
  delete picturesItem;
  delete optionsItem;
}

// Image resources the chapter shows go into the book once each (by name, its media type from its bytes) where the
// chapter's references lead; item and resource names that hold "/" or ".." give entry names inside the book. Every
// picture reference of the chapter names an entry of the book.
TEST_F(EpubBookTest, ImageResourcesAndHostileNamesStayInsideTheBook) {
  const std::string png = Shell("convert -size 4x3 xc:green -strip png:-");
  const std::string gif = Shell("convert -size 2x2 xc:red gif:-");
  ASSERT_FALSE(png.empty() || gif.empty());
  // Two resources: "logo.gif" holding PNG bytes, and one named "../x.png".
  auto resource = [&](const std::string& name, const std::string& bytes, uint16_t type) {
    CdBuilder r;
    r.Graphic(type, 4, 3, bytes);
    db_->Note().Class(kNoteClassForm).Text("$TITLE", name).Text("$Flags", "i").RichText("$ImageData", Bytes(r)).Save();
  };
  resource("logo.gif", png, kImagePNG);
  resource("../x.png", png, kImagePNG);
  auto shown = [](CdBuilder& b, const std::string& name) {
    CDGRAPHIC g{};
    g.Version = 2;
    b.Struct(SIG_CD_GRAPHIC, g);
    b.Href(3, std::string(8, '\0') + name, 0, 19);
  };
  CdBuilder b = Text3();
  b.Paragraph().PabReference(1);
  shown(b, "logo.gif");
  b.Text(" and again ");
  shown(b, "logo.gif|Logo");
  b.Text(" hostile ");
  shown(b, "../x.png");
  b.Paragraph().PabReference(1).Graphic(kImageGIF, 2, 2, gif).Text(" embedded");
  const std::string itemName = "a/../b";
  ZeltoRTItem* item = Open(Store(b, itemName.c_str()), itemName.c_str());
  const std::string book = Book(item, "", "resources.epub");
  ASSERT_FALSE(book.empty());
  const std::vector<std::string> names = Lines(Shell("unzip -Z1 '" + book + "'"));
  for (const std::string& name : names) {
    EXPECT_NE(name.front(), '/') << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
  }
  auto count = [&](const std::string& prefix) {
    return std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("imageres/logo.gif"), 1);
  EXPECT_EQ(count("imageres/_2E_2E_2Fx.png"), 1);
  EXPECT_EQ(count("images/"), 1);
  EXPECT_TRUE(Entry(book, "imageres/logo.gif") == png);
  const std::string opf = Entry(book, "content.opf");
  EXPECT_TRUE(Contains(opf, "href=\"imageres/logo.gif\" id=\"res1\" media-type=\"image/png\"")) << opf;
  // Every picture the chapter refers to is an entry where the reference leads.
  const std::string chapterText = Shell("unzip -p '" + book + "' 'text/*.html'");
  int references = 0;
  for (size_t at = chapterText.find("src=\""); at != std::string::npos; at = chapterText.find("src=\"", at + 5)) {
    const std::string src = chapterText.substr(at + 5, chapterText.find('"', at + 5) - at - 5);
    if (src.rfind("../", 0) != 0) continue;
    ++references;
    EXPECT_EQ(count(src.substr(3)), 1) << src;
  }
  EXPECT_EQ(references, 4) << chapterText;
  EXPECT_EQ(XmlFailures(book), "");
  // The one remark: the resource's own name says GIF while its bytes are a PNG (the item names it "image/png").
  std::string report;
  for (const std::string& line : Lines(EpubCheck({book})[0]))
    if (!(Contains(line, "PKG-022") && Contains(line, "imageres/logo.gif"))) report += line + "\n";
  EXPECT_EQ(report, "");
  delete item;
}

// The book lives as the note's attachment: the writer does not save, a save keeps the very bytes; an empty file
// name builds it all the same.
TEST_F(EpubBookTest, BookIsAttachedNotSavedAndSurvivesASave) {
  const NOTEID id = Store(Text3(), [](testkit::NoteBuilder& n) { n.Text("Title", "Kept"); });
  ZeltoRTItem* item = Open(id);
  ASSERT_EQ(item->ExportToEPub("", "XHTML", nullptr, 0, nullptr), 0);
  EXPECT_EQ(item->own_error, 0);
  const std::string before = Attached(item->note);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.substr(30, 28), "mimetypeapplication/epub+zip");
  delete item;
  item = Open(id);  // closed without a save: no book
  EXPECT_EQ(Attached(item->note), "");
  ASSERT_EQ(item->ExportToEPub(nullptr, nullptr, "", 0, nullptr), 0);
  const std::string built = Attached(item->note);
  ASSERT_EQ(item->Save(), 0);
  delete item;
  item = Open(id);
  const std::string after = Attached(item->note);
  EXPECT_EQ(after.size(), built.size());
  EXPECT_TRUE(after == built);
  delete item;
}

// Odd and damaged items still give books that pass epubcheck: an item without records (and a title of white
// space), paragraphs without
// paragraph definitions, pictures whose image header has lost its segments (each kind), and a reference to an image resource that is gone; every picture the
// chapter shows is an entry of the book.
TEST_F(EpubBookTest, EmptyAndDamagedItemsGiveValidBooks) {
  const std::string png = Shell("convert -size 3x2 xc:green -strip png:-");
  const std::string jpeg = Shell("convert -size 3x2 xc:blue -strip jpg:-");
  ASSERT_FALSE(png.empty() || jpeg.empty());
  // The records up to the first image segment: the header stays, its bytes are gone.
  auto headerOnly = [&](uint16_t type, const std::string& bytes) {
    CdBuilder b = Text3();
    b.Paragraph().PabReference(1).Graphic(type, 3, 2, bytes);
    std::string records = Bytes(b);
    for (size_t i = 0; i < b.Signatures().size(); ++i)
      if (b.Signatures()[i] == SIG_CD_IMAGESEGMENT) return records.substr(0, b.Offsets()[i]);
    return records;
  };
  CdBuilder gone = Text3();
  gone.Paragraph().PabReference(1);
  CDGRAPHIC g{};
  g.Version = 2;
  gone.Struct(SIG_CD_GRAPHIC, g).Href(3, std::string(8, '\0') + "gone.png", 0, 19);
  gone.Paragraph().PabReference(1).Text("after");
  // Paragraphs and a picture without paragraph definitions: nothing but blocks may stand in the body.
  CdBuilder bare;
  bare.Text("one").Paragraph().Text("two").Paragraph().Graphic(kImagePNG, 3, 2, png);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"without-paragraph-definitions", Bytes(bare)},
      {"png-without-segments", headerOnly(kImagePNG, png)},
      {"jpeg-without-segments", headerOnly(kImageJPEG, jpeg)},
      {"resource-gone", Bytes(gone)},
  };
  std::vector<std::string> books;
  for (const auto& [name, records] : cases) {
    testkit::NoteBuilder note = db_->Note();
    note.RichText("Body", records);
    // A title of white space only names nothing: the book is "Document 1".
    if (name == "empty") note.Text("Title", " \t\r\n");
    ZeltoRTItem* item = Open(note.Save());
    books.push_back(Book(item, name == "empty" ? "dc:title=' '" : "", name + ".epub"));
    delete item;
    ASSERT_FALSE(books.back().empty()) << name;
    if (name == "empty") EXPECT_TRUE(Contains(Entry(books.back(), "content.opf"), "<dc:title>Document 1</dc:title>"));
    EXPECT_EQ(XmlFailures(books.back()), "") << name;
    EXPECT_TRUE(Contains(Shell("unzip -tq '" + books.back() + "' 2>&1"), "No errors detected")) << name;
    const std::string chapter = Shell("unzip -p '" + books.back() + "' 'text/*.html'");
    const std::string names = Shell("unzip -Z1 '" + books.back() + "'");
    for (size_t at = chapter.find("src=\"../"); at != std::string::npos; at = chapter.find("src=\"../", at + 1))
      EXPECT_TRUE(Contains(names, chapter.substr(at + 8, chapter.find('"', at + 8) - at - 8) + "\n")) << name;
  }
  const auto reports = EpubCheck(books);
  for (size_t i = 0; i < books.size(); ++i) EXPECT_EQ(reports[i], "") << books[i];
}

// A chapter is XHTML 1.1: lists of every kind (check-box lists and those after them among them) carry their style
// in the style sheet, not in type attributes or an empty image address, an imported picture has no border
// attribute, and imported form fields (no form controls in a book) show their text.
TEST_F(EpubBookTest, ListsAndPicturesKeepToTheChapterMarkup) {
  CdBuilder b;
  const uint16_t seconds[] = {0x0000, 0x0002, 0x2000, 0x0800, 0x1000};
  for (uint16_t i = 0; i < 5; ++i) b.PabDefinition(i + 1, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
  b.PabDefinition(6, kPabJustifyLeft, 1440, 0, 1440, kPabFlagNumbered);
  b.PabDefinition(7);
  std::string records = Bytes(b);
  for (int i = 0; i < 5; ++i) {
    records[b.Offsets()[i] + 68] = static_cast<char>(seconds[i] & 0xFF);
    records[b.Offsets()[i] + 69] = static_cast<char>(seconds[i] >> 8);
  }
  CdBuilder paragraphs;
  for (uint16_t id = 1; id <= 6; ++id) {
    for (int k = 0; k < 2; ++k) paragraphs.Paragraph().PabReference(id).Text("item " + std::to_string(id));
    paragraphs.Paragraph().PabReference(7).Text("between");
  }
  testkit::NoteBuilder note = db_->Note();
  note.RichText("Body", records + Bytes(paragraphs));
  const NOTEID id = note.Save();
  {
    ZeltoRTItem* item = Open(id);
    ZeltoRTChunk* all = item->DefineChunk("Everything");
    ASSERT_EQ(all->AppendHTML("INLINE",
                              "<p><img src=\"data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAIC"
                              "RAEAOw==\" alt=\"x\"> pictured</p><form><input type=\"text\" value=\"typed\">"
                              "<textarea>area</textarea></form>",
                              nullptr),
              0);
    ASSERT_EQ(item->Save(), 0);
    delete item;
  }
  ZeltoRTItem* item = Open(id);
  const std::string book = Book(item, "", "lists.epub");
  delete item;
  ASSERT_FALSE(book.empty());
  const std::string chapter = Shell("unzip -p '" + book + "' 'text/*.html'");
  for (const char* word : {"item 1", "item 2", "item 3", "item 6", "pictured", ">typed<", ">area<"})
    EXPECT_TRUE(Contains(chapter, word)) << word;
  for (const char* control : {"<input", "<textarea"}) EXPECT_FALSE(Contains(chapter, control)) << chapter;
  for (const char* list : {"<ul type=", "<ol type=", "<li type="}) EXPECT_FALSE(Contains(chapter, list)) << chapter;
  EXPECT_FALSE(Contains(chapter, " border=\"")) << chapter;
  EXPECT_EQ(XmlFailures(book), "");
  EXPECT_EQ(EpubCheck({book})[0], "");
}

TEST_F(EpubBookTest, FailuresSetTheStatusAndAttachNoBook) {
  // No record list.
  ZeltoRTItem loose(session_.get());
  EXPECT_EQ(loose.ExportToEPub("x.epub", "XHTML", "", 0, nullptr), 263);
  EXPECT_EQ(loose.own_error, 20014);

  const NOTEID id = Store(Text3());
  ZeltoRTItem* item = Open(id);
  ZeltoRTChunk* everything = item->DefineChunk("Everything");
  ASSERT_EQ(everything->Exists(), 1);  // the records are loaded: the next allocation is the work block
  delete everything;
  HostFailNextAllocations(1);
  EXPECT_EQ(item->ExportToEPub("x.epub", "XHTML", "", 0, nullptr), 263);
  HostFailNextAllocations(0);
  EXPECT_EQ(item->own_error, 20014);
  EXPECT_EQ(Attached(item->note), "");

  // The attachment fails: its status, and no book.
  PlatformFailObjectWriteAfter(0);
  const NotesStatus failed = item->ExportToEPub("x.epub", "XHTML", "", 0, nullptr);
  PlatformFailObjectWriteAfter(kNoWriteFailure);
  EXPECT_NE(failed, 0);
  EXPECT_EQ(item->last_status, failed);
  EXPECT_EQ(item->own_error, 20014);
  EXPECT_EQ(Attached(item->note), "");
  std::vector<std::string> names;
  ListAttachmentNames(item->note, &names);
  EXPECT_TRUE(names.empty());

  // And the next one succeeds.
  EXPECT_EQ(item->ExportToEPub("x.epub", "XHTML", "", 0, nullptr), 0);
  EXPECT_EQ(item->own_error, 0);
  EXPECT_FALSE(Attached(item->note).empty());
  delete item;
}

// A note whose body is a message stored as MIME parts (connected as it is stored, so without records): the book's
// chapter is the message (its HTML part, else its plain text) in rich text, bodies kept in attachments read from
// them; the note keeps its message as it was, before and after a save. A message with no text to show gives no
// book and a failing status.
TEST_F(EpubBookTest, AStoredMessageIsTheChapter) {
  const std::string words = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e "
                            "\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1";
  const std::string html = "<html><body><p>Stored <b>" + words + "</b> &amp; caf\xc3\xa9</p></body></html>";
  const std::string head = "From: ann@example.com\r\nSubject: Plan\r\nMIME-Version: 1.0\r\n";
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> shown;  // empty: no book
  };
  const Case cases[] = {
      {"alternative with a file",
       head + "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
              "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
              "Stored plain\r\n--a\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64Body(html) + "--a--\r\n\r\n--m\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64Body(std::string(300, '\x01')) + "--m--\r\n",
       {words, "& caf\xc3\xa9"}},
      {"plain text only",
       head + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nOnly " + words + "\r\n",
       {"Only " + words}},
      {"no text", head + "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n", {}},
  };
  std::vector<std::string> books, names;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testkit::NoteBuilder stored = db_->Note();
    stored.Text("Title", "Plan");
    ASSERT_GT(testkit::StoreMimeMessage(stored.handle(), "Body", k.message, 40), 0);
    const NOTEID id = stored.Save();
    ZeltoRTItem* item = Open(id);
    const std::string before = testkit::ReadMimeMessage(item->note, "Body");
    std::vector<std::string> attachedBefore;
    ListAttachmentNames(item->note, &attachedBefore);
    if (k.shown.empty()) {
      EXPECT_NE(item->ExportToEPub("x.epub", "XHTML", "", 0, nullptr), 0);
      EXPECT_EQ(Attached(item->note), "");
    } else {
      const std::string book = Book(item, "", std::string("stored-") + std::to_string(books.size()) + ".epub");
      ASSERT_FALSE(book.empty());
      books.push_back(book);
      names.push_back(k.name);
      EXPECT_EQ(XmlFailures(book), "");
      std::string chapter =
          Shell("unzip -p '" + book + "' content.opf | xmllint --xpath 'string(//*[@id=\"html1\"]/@href)' -");
      if (!chapter.empty() && chapter.back() == '\n') chapter.pop_back();
      const std::string text = Shell("unzip -p '" + book + "' '" + chapter +
                                     "' | xmllint --xpath 'string(//*[local-name()=\"body\"])' -");
      for (const std::string& w : k.shown) EXPECT_TRUE(Contains(text, w)) << w << "\n" << text;
      EXPECT_FALSE(Contains(text, "Stored plain"));  // the HTML part is the one shown
    }
    // The note keeps its message and attachments (and the book beside them).
    EXPECT_EQ(GetItemDataType(item->note, "Body"), TYPE_MIME_PART);
    EXPECT_EQ(testkit::ReadMimeMessage(item->note, "Body"), before);
    std::vector<std::string> attachedAfter;
    ListAttachmentNames(item->note, &attachedAfter);
    std::erase(attachedAfter, std::string("Drovantix.epub"));
    EXPECT_EQ(attachedAfter, attachedBefore);
    ASSERT_EQ(item->Save(), 0);
    delete item;
    item = Open(id);
    EXPECT_EQ(testkit::ReadMimeMessage(item->note, "Body"), before);
    delete item;
  }
  const std::vector<std::string> reports = EpubCheck(books);
  for (size_t i = 0; i < books.size(); ++i) EXPECT_EQ(reports[i], "") << names[i];
}

// A book that cannot be made whole is not attached, wherever the picture that spoils it stands (the first, the
// middle or the last of three, or every one): memory runs out while the picture is written (the archive may not
// grow past a limit), the picture is kept in an attachment of the note whose stored object is damaged, or it lost
// one of its segments (its header records more bytes and segments than are left). The
// status says so, the log names the note's UNID, and the note keeps the book it had and its attachments, byte for
// byte. Without the fault the same note gives a whole book whose every reference resolves.
TEST_F(EpubBookTest, ABookThatCannotBeMadeWholeIsNotAttached) {
  const std::string noise = Shell("convert -size 300x300 xc: +noise Random -strip png:-");
  ASSERT_GT(noise.size(), 150000u);
  const std::string small = Shell("convert -size 4x3 xc:green -strip png:-");
  ASSERT_FALSE(small.empty());
  const std::string file = WriteFile("report.txt", "attached text");
  const std::string earlier = "the book of an earlier export";
  enum Fault { kMemory, kDamagedObject, kLostSegment };
  const std::vector<std::pair<Fault, std::string>> faults = {{kMemory, "memory runs out at the picture"},
                                                             {kDamagedObject, "picture kept in a damaged object"},
                                                             {kLostSegment, "picture that lost a segment"}};
  // The small picture in segments of 16 bytes under a header that records them all, its third segment gone.
  ASSERT_GT(small.size(), 48u);
  const std::string wholeGraphic = Bytes(CdBuilder().Graphic(kImagePNG, 4, 3, small, 16));
  const size_t header = wholeGraphic.find(std::string("\x7D\x00\x1C\x00\x00\x00", 6));
  ASSERT_NE(header, std::string::npos);
  const std::string lostGraphic =
      wholeGraphic.substr(0, header + 28) +
      Bytes(CdBuilder().Graphic(kImagePNG, 4, 3, small.substr(0, 32) + small.substr(48), 16)).substr(header + 28);
  ASSERT_EQ(lostGraphic.size() + 16 + 10, wholeGraphic.size());
  const std::vector<std::pair<std::string, std::vector<int>>> places = {
      {"first", {0}}, {"middle", {1}}, {"last", {2}}, {"every", {0, 1, 2}}};
  // Every picture the chapter shows and every manifest item is an entry of the book.
  auto deadReferences = [&](const std::string& book) {
    const std::string script = R"PY(
import re, sys, zipfile, posixpath, urllib.parse
z = zipfile.ZipFile(sys.argv[1])
names = set(z.namelist())
bad = []
for n in names:
    if n.endswith('.html'):
        for src in re.findall(r'src="([^"]*)"', z.read(n).decode('utf-8')):
            path = posixpath.normpath(posixpath.join(posixpath.dirname(n), urllib.parse.unquote(src)))
            if path not in names: bad.append(n + ' ' + src)
for href in re.findall(r'<item href="([^"]*)"', z.read('content.opf').decode('utf-8')):
    if urllib.parse.unquote(href) not in names: bad.append('manifest ' + href)
print(len([n for n in names if n.startswith('images/')]), bad or 'OK')
)PY";
    return Shell("python3 - '" + book + "' <<'EOF'\n" + script + "EOF\n");
  };
  int row = 0;
  for (const auto& [fault, faultName] : faults) {
    for (const auto& [placeName, faulty] : places) {
      SCOPED_TRACE(faultName + ", " + placeName);
      ++row;
      auto isFaulty = [&](int i) { return std::find(faulty.begin(), faulty.end(), i) != faulty.end(); };
      CdBuilder b;
      b.PabDefinition(1);
      for (int i = 0; i < 3; ++i) {
        b.Paragraph().PabReference(1).Text("part " + std::to_string(i));
        const bool big = fault == kMemory && isFaulty(i);
        if (fault == kLostSegment && isFaulty(i)) b.Paragraph().PabReference(1).Raw(lostGraphic);
        else b.Paragraph().PabReference(1).Graphic(kImagePNG, big ? 300 : 4, big ? 300 : 3, big ? noise : small);
      }
      b.Paragraph().PabReference(1).Text("the end");
      const NOTEID id = Store(b, [&](testkit::NoteBuilder& n) { n.Text("Title", "Row " + std::to_string(row)); });
      {
        ZeltoRTItem* item = Open(id);
        ZeltoRTChunk* all = item->DefineChunk("Everything");
        ASSERT_NE(all, nullptr);
        for (int i = 0; i < 3; ++i)
          ASSERT_EQ(all->AppendFileAttachment(file.c_str(), ("report" + std::to_string(i) + ".txt").c_str(), 1,
                                              nullptr),
                    0);
        delete all;
        if (fault == kDamagedObject) {
          for (int i : faulty) {
            ZeltoRTChunk* graphic = item->DefineChunk(("Graphic " + std::to_string(i + 1)).c_str());
            ASSERT_NE(graphic, nullptr);
            graphic->status = 0;
            graphic->SetPropertyText("GraphicStorage", "storage", 7);
            ASSERT_EQ(graphic->status, 0);
            delete graphic;
          }
        }
        ASSERT_EQ(item->Save(), 0);
        delete item;
      }
      // Without the fault: a whole book (the stored pictures read back), every reference resolving.
      if (fault != kLostSegment) {
        ZeltoRTItem* item = Open(id);
        ASSERT_EQ(item->ExportToEPub("x.epub", "XHTML", "", 0, nullptr), 0);
        const std::string book = WriteFile("whole-" + std::to_string(row) + ".epub", Attached(item->note));
        EXPECT_EQ(deadReferences(book), "6 OK\n");  // three pictures and three attachment icons
        delete item;
      }
      // The book an earlier export left on the note, and the object damaged.
      std::vector<DWORD> objects;
      {
        ZeltoRTItem* item = Open(id);
        ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item->note, "Drovantix.epub", earlier.data(),
                                      static_cast<uint32_t>(earlier.size())),
                  0);
        std::vector<std::string> names;
        ListAttachmentNames(item->note, &names);
        for (const std::string& name : names) {
          FILEOBJECT object{};
          if (name.rfind("Graphic", 0) == 0 && FindAttachmentItem(item->note, name.c_str(), 0, nullptr, &object) == 0)
            objects.push_back(DWORD{object.ObjectID});
        }
        ASSERT_EQ(item->Save(), 0);
        delete item;
      }
      ASSERT_EQ(objects.size(), fault == kDamagedObject ? faulty.size() : 0u);
      if (!objects.empty()) {
        db_->Close();
        for (const DWORD object : objects)
          testkit::SqlRows(PathIn(db_->path()), ("update object_data set data = substr(data, 1, 10) where object_id = " +
                                                 std::to_string(object)).c_str());
        db_->Reopen();
      }
      ZeltoRTItem* item = Open(id);
      std::vector<std::string> before;
      ListAttachmentNames(item->note, &before);
      ORIGINATORID oid{};
      NotesGetNoteHeader(item->note, kNoteFieldOriginatorId, &oid);
      char unid[40];
      std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                    oid.Note.Innards[1], oid.Note.Innards[0]);
      ClearCaptures();
      if (fault == kMemory) g_zip_growth_limit = 120000;
      const NotesStatus status = item->ExportToEPub("x.epub", "XHTML", "", 0, nullptr);
      g_zip_growth_limit = 0;
      EXPECT_NE(status, 0);
      EXPECT_EQ(item->last_status, status);
      EXPECT_EQ(item->own_error, 20014);
      EXPECT_EQ(CountLogContaining(std::string("VEXIL: ") + unid + ": "), 1u);
      EXPECT_EQ(CountLogContaining(fault == kMemory ? "could not be written whole" : "cannot be read"), 1u);
      std::vector<std::string> after;
      ListAttachmentNames(item->note, &after);
      EXPECT_EQ(after, before);
      EXPECT_EQ(Attached(item->note), earlier);
      delete item;
    }
  }
}

// Memory running out anywhere in the book (the archive stopped at parts of the whole book's size: in the fixed
// files, the chapter, a picture, the attachments' pictures, the package at the end): the book is whole and
// attached, or nothing is attached, the status says so and the log names the note.
TEST_F(EpubBookTest, MemoryRunningOutAnywhereAttachesNoPartOfABook) {
  const std::string noise = Shell("convert -size 200x200 xc: +noise Random -strip png:-");
  ASSERT_GT(noise.size(), 60000u);
  const std::string small = Shell("convert -size 4x3 xc:green -strip png:-");
  CdBuilder b = Text3();
  for (int i = 0; i < 3; ++i)
    b.Paragraph().PabReference(1).Graphic(kImagePNG, i == 1 ? 200 : 4, i == 1 ? 200 : 3, i == 1 ? noise : small);
  const NOTEID id = Store(b, [](testkit::NoteBuilder& n) { n.Text("Title", "Limits"); });
  {
    ZeltoRTItem* item = Open(id);
    ZeltoRTChunk* all = item->DefineChunk("Everything");
    ASSERT_NE(all, nullptr);
    const std::string file = WriteFile("notes.txt", "attached text");
    for (const char* name : {"a.txt", "b.pdf", "c.doc"}) ASSERT_EQ(all->AppendFileAttachment(file.c_str(), name, 1, nullptr), 0);
    delete all;
    ASSERT_EQ(item->Save(), 0);
    delete item;
  }
  ZeltoRTItem* item = Open(id);
  ASSERT_EQ(item->ExportToEPub("x.epub", "XHTML", "", 0, nullptr), 0);
  const std::string whole = Attached(item->note);
  const std::string wholeBook = WriteFile("limits-whole.epub", whole);
  const std::string entries = Shell("unzip -Z1 '" + wholeBook + "' | sort");
  delete item;
  for (const double part : {0.05, 0.2, 0.45, 0.6, 0.8, 0.9, 0.95, 1.0, 1.1, 4.0}) {
    SCOPED_TRACE(part);
    item = Open(id);  // the note as saved: no book yet
    ClearCaptures();
    g_zip_growth_limit = static_cast<uint32_t>(static_cast<double>(whole.size()) * part);
    const NotesStatus status = item->ExportToEPub("x.epub", "XHTML", "", 0, nullptr);
    g_zip_growth_limit = 0;
    const std::string book = Attached(item->note);
    if (status == 0) {
      EXPECT_GE(part, 1.0) << "a book larger than the limit was attached";
      const std::string path = WriteFile("limits.epub", book);
      EXPECT_EQ(Shell("unzip -Z1 '" + path + "' | sort"), entries);
      EXPECT_TRUE(Contains(Shell("unzip -tq '" + path + "' 2>&1"), "No errors detected"));
    } else {
      EXPECT_EQ(item->own_error, 20014);
      EXPECT_EQ(book, "");
      EXPECT_EQ(CountLogContaining(": EPUB not written") + CountLogContaining(", so no EPUB is written"), 1u);
    }
    delete item;
  }
  EXPECT_EQ(XmlFailures(wholeBook), "");
  EXPECT_EQ(EpubCheck({wholeBook})[0], "");
}

}  // namespace epubbooktest
