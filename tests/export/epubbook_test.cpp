// EPUB 2 books of rich-text items (ExportToEPub): the archive's layout, the package and table of contents, the
// chapter's pictures and icons, the options, and the failures; every book checked by epubcheck and xmllint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "media/attachments.h"
#include "platform/host.h"
#include "platform/records/cdrecords.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "platform/text/charset.h"
#include "session/itemtext.h"

namespace epubbooktest {

using exporttest::ExportTest;
using testkit::CdBuilder;

constexpr const char* kEpubCheck = "/usr/share/java/epubcheck.jar";

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
      if (std::system(("xmllint --noout --nonet '" + dir + "/" + name + "' 2>/dev/null").c_str()) != 0)
        failed += name + " ";
    }
    return failed;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
      out.push_back(text.substr(start, at - start));
      start = at + 1;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
  }
  // epubcheck's complaints (errors and warnings) about each book. Without a Java runtime or the jar nothing is
  // checked and the test is marked skipped at its end.
  std::vector<std::string> EpubCheck(const std::vector<std::string>& books) {
    std::vector<std::string> reports(books.size());
    if (std::system(("test -r " + std::string(kEpubCheck) + " && command -v java > /dev/null").c_str()) != 0) {
      epubcheck_missing_ = true;
      return reports;
    }
    for (size_t i = 0; i < books.size(); ++i)
      reports[i] = Shell("java -jar " + std::string(kEpubCheck) + " '" + books[i] + "' 2>&1 | grep -E '^(ERROR|WARNING|FATAL)'");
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

TEST_F(EpubBookTest, BookOfATitledNoteWithoutOptions) {
  SetIni("UserName", "CN=Ann Lee/OU=Sales/O=Acme");
  const std::string title = Lmbcs("Q&A <draft> \u2013 caf\u00e9");
  const NOTEID id = Store(Text3(), [&](testkit::NoteBuilder& n) { n.Text("Title", title); });
  ZeltoRTItem* item = Open(id);
  const std::string book = Book(item, "", "plain.epub");
  ASSERT_FALSE(book.empty());
  // mimetype first, stored, exactly its 20 bytes, no extra field.
  const std::string raw = ReadFile(book);
  ASSERT_GT(raw.size(), 58u);
  EXPECT_EQ(raw.substr(0, 4), std::string("PK\3\4"));
  EXPECT_EQ(raw[8], 0);   // method: stored
  EXPECT_EQ(raw[9], 0);
  EXPECT_EQ(raw.substr(26, 4), std::string("\x08\0\0\0", 4));  // name length 8, extra length 0
  EXPECT_EQ(raw.substr(30, 28), "mimetypeapplication/epub+zip");
  EXPECT_EQ(Lines(Shell("unzip -Z1 '" + book + "'")).front(), "mimetype");
  EXPECT_TRUE(Contains(Shell("unzip -v '" + book + "'"), "20  Stored       20"));
  const std::string opf = Entry(book, "content.opf");
  EXPECT_TRUE(Contains(opf, "<dc:language>en</dc:language>")) << opf;
  EXPECT_TRUE(Contains(opf, "<dc:creator opf:role=\"aut\">Ann Lee/Sales/Acme</dc:creator>")) << opf;
  EXPECT_TRUE(Contains(opf, "<dc:title>Q&amp;A &lt;draft&gt; \u2013 caf\u00e9</dc:title>")) << opf;
  const std::string ncx = Entry(book, "toc.ncx");
  EXPECT_TRUE(Contains(ncx, "<docTitle>\r\n    <text>Trial EPub</text>")) << ncx;
  EXPECT_TRUE(Contains(ncx, "<navLabel><text>Q&amp;A &lt;draft&gt; \u2013 caf\u00e9</text></navLabel>")) << ncx;
  EXPECT_EQ(XmlFailures(book), "");
  const auto reports = EpubCheck({book});
  EXPECT_EQ(reports[0], "");
  delete item;
}

}  // namespace epubbooktest
