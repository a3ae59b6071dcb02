// Exports that fail leave nothing behind: a note whose Body is damaged, or whose attachment has lost its stored
// object, answers non-zero through every file export and leaves no file under the asked name, no temporary file and
// no picture or attachment file in the folder; a file that had the asked name stays as it was. A whole export is
// there under its name with the files it refers to, and nothing else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "media/attachments.h"
#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "platform/time/timedate.h"
#include "testkit/shell.h"
#include "testkit/sqlrows.h"

namespace {

using exporttest::ExportTest;
using testkit::CdBuilder;
namespace td = zelto_platform::timedate;

class FailedExportTest : public ExportTest {
 protected:
  // A calendar note (so that every export, iCalendar too, takes it) with "att.bin" attached and shown.
  NOTEID Note(const std::string& records) {
    testkit::NoteBuilder note = db_->Note();
    note.RichText("Body", records);
    note.Text("Form", "Appointment").Text("Subject", "Meeting").Time("StartDateTime",
                                                                     td::FromUnix(1736069400, 0, 0, false));
    EXPECT_EQ(CreateAttachmentBFB(db_->handle(), note.handle(), "att.bin", "attached bytes", 14), 0);
    return note.Save();
  }
  static std::string Attachment() {
    CdBuilder b;
    b.Text("see the file ").HotspotBegin(kHotspotFile, 0, std::string("att.bin\0att.bin\0", 16)).Text("att.bin");
    b.HotspotEnd().Paragraph().Text("after");
    return Bytes(b);
  }
  // The files of the folder (hidden ones too), sorted.
  static std::string Listing(const std::string& dir) {
    return testkit::Shell("cd '" + dir + "' && find . -mindepth 1 | LC_ALL=C sort | tr '\\n' ' '");
  }
  static bool HasEpub(NOTEHANDLE note) {
    return FindAttachmentItem(note, "Drovantix.epub", 0, nullptr, nullptr) == 0;
  }
  // The damaged Bodies: each has readable text before the damage, so that a writer that went on would have
  // something to show.
  static std::vector<std::pair<std::string, std::string>> DamagedBodies() {
    auto with = [](std::initializer_list<uint8_t> bytes) {
      CdBuilder b;
      b.Text("readable before");
      b.Raw(bytes);
      return b;
    };
    std::mt19937 rng(82);
    std::string noise;
    for (int i = 0; i < 512; ++i) noise += static_cast<char>(rng() & 0xFF);
    return {
        {"record cut short", Bytes(with({0x85, 0xFF, 0x20, 0x00, 0, 0, 0, 0, 'a', 'b'}))},
        {"length below the header", Bytes(with({0x85, 0xFF, 0x02, 0x00}).Text("after"))},
        {"word length 0xFFF0", Bytes(with({0x85, 0xFF, 0xF0, 0xFF, 0, 0, 0, 0, 'x', 'y'}))},
        {"dword length 0xFFFFFFF0", Bytes(with({0x85, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 'x', 'y'}))},
        {"random bytes", Bytes(CdBuilder().Text("readable before").Raw(noise))},
    };
  }
  struct Outcome {
    NotesStatus html, mime, epub, ics;
    std::string html_dir, mime_dir, epub_dir;
    bool epub_attached;
  };
  // Every file export of the note, each into a folder of its own: folder "<tag>-html" and so on; the iCalendar
  // object into a stream. The book last: it is attached to the note, which the others would then export.
  Outcome ExportAll(NOTEID id, const std::string& tag) {
    Outcome o{};
    o.html_dir = PathIn(tag + "-html");
    o.mime_dir = PathIn(tag + "-mime");
    o.epub_dir = PathIn(tag + "-epub");
    for (const std::string& d : {o.html_dir, o.mime_dir, o.epub_dir}) mkdir(d.c_str(), 0755);
    {
      std::unique_ptr<ZeltoRTItem> item(Open(id));
      const std::string options = "Generation=Document AttachmentDirectory='" + o.html_dir + "'";
      o.html = item->ExportToHTML((o.html_dir + "/page.html").c_str(), "HTML", options.c_str(), 0, nullptr);
    }
    {
      std::unique_ptr<ZeltoRTItem> item(Open(id));
      o.mime = item->ExportToMIME((o.mime_dir + "/message.eml").c_str(), nullptr, nullptr, "HTML", nullptr, 0, nullptr,
                                  0, nullptr);
    }
    {
      std::unique_ptr<ZeltoRTItem> item(Open(id));
      std::FILE* f = std::tmpfile();
      int header = 1;
      o.ics = item->GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, f, &header, nullptr, 1);
      std::fclose(f);
    }
    {
      std::unique_ptr<ZeltoRTItem> item(Open(id));
      o.epub = item->ExportToEPub((o.epub_dir + "/book.epub").c_str(), "XHTML", nullptr, 0, nullptr);
      o.epub_attached = HasEpub(item->note);
    }
    return o;
  }
};

TEST_F(FailedExportTest, DamagedBodiesAndLostAttachmentsLeaveNoFiles) {
  std::vector<std::pair<std::string, NOTEID>> cases;
  for (const auto& [name, records] : DamagedBodies()) cases.push_back({name, Note(records)});
  // The attachment's stored object is gone; its "$FILE" item still names it.
  const NOTEID lost = Note(Attachment());
  db_->Close();
  const std::string where = "note_id = " + std::to_string(lost);
  testkit::SqlRows(PathIn(db_->path()), ("DELETE FROM object_data WHERE object_id IN (SELECT object_id FROM objects WHERE " +
                                 where + ")").c_str());
  testkit::SqlRows(PathIn(db_->path()), ("DELETE FROM objects WHERE " + where).c_str());
  db_->Reopen();
  cases.push_back({"attachment object gone", lost});

  int n = 0;
  for (const auto& [name, id] : cases) {
    SCOPED_TRACE(name);
    const Outcome o = ExportAll(id, "case" + std::to_string(n++));
    EXPECT_NE(o.html, 0);
    EXPECT_NE(o.mime, 0);
    // A book holds the picture of an attachment, never its bytes: it is whole without them.
    const bool bookWhole = name == "attachment object gone";
    EXPECT_EQ(o.epub == 0, bookWhole);
    EXPECT_EQ(o.epub_attached, bookWhole);
    EXPECT_NE(o.ics, 0);
    EXPECT_EQ(Listing(o.html_dir), "");
    EXPECT_EQ(Listing(o.mime_dir), "");
    EXPECT_EQ(Listing(o.epub_dir), "");
  }
}

// A whole export replaces the files of its names (the page) and leaves nothing else; an attachment, whose name the
// document chose, never replaces a file the export did not write; a failed export into the same folder leaves
// every file as it was; a place below a plain file answers non-zero. Names in other scripts are taken as they are.
TEST_F(FailedExportTest, WholeExportsReplaceFilesAndFailedOnesKeepThem) {
  const NOTEID good = Note(Attachment());
  const NOTEID damaged = Note(DamagedBodies()[0].second);
  const std::string dir = PathIn("földer 日本");
  mkdir(dir.c_str(), 0755);
  const std::string page = dir + "/страница.html", message = dir + "/メール.eml", attached = dir + "/att.bin";
  auto html = [&](NOTEID id, const std::string& path) {
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    const std::string options = "Generation=Document AttachmentDirectory='" + dir + "'";
    return item->ExportToHTML(path.c_str(), "HTML", options.c_str(), 0, nullptr);
  };
  auto mime = [&](NOTEID id, const std::string& path) {
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    return item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
  };
  for (const std::string& p : {page, message, attached}) testkit::Shell("printf old > '" + p + "'");
  chmod(page.c_str(), 0640);

  EXPECT_NE(html(damaged, page), 0);
  EXPECT_NE(mime(damaged, message), 0);
  EXPECT_EQ(Listing(dir), "./att.bin ./страница.html ./メール.eml ");
  for (const std::string& p : {page, message, attached}) EXPECT_EQ(ReadFile(p), "old") << p;

  ASSERT_EQ(html(good, page), 0);
  ASSERT_EQ(mime(good, message), 0);
  // The attachment's name is the document's: the file of that name, which the export did not write, stays, and the
  // page links the attachment under another name. A second export finds its bytes there and writes no more.
  EXPECT_EQ(Listing(dir), "./att-1.bin ./att.bin ./страница.html ./メール.eml ");
  EXPECT_NE(ReadFile(page).find("see the file"), std::string::npos);
  EXPECT_NE(ReadFile(page).find("href=\"./att-1.bin\""), std::string::npos);
  EXPECT_NE(ReadFile(message).find("att.bin"), std::string::npos);
  EXPECT_EQ(ReadFile(attached), "old");
  EXPECT_EQ(ReadFile(dir + "/att-1.bin"), "attached bytes");
  ASSERT_EQ(html(good, page), 0);
  EXPECT_EQ(Listing(dir), "./att-1.bin ./att.bin ./страница.html ./メール.eml ");
  EXPECT_NE(ReadFile(page).find("href=\"./att-1.bin\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions stay

  const std::string plain = WriteFile("plain", "a file");
  EXPECT_NE(html(good, plain + "/p.html"), 0);
  EXPECT_NE(mime(good, plain + "/m.eml"), 0);
  EXPECT_EQ(ReadFile(plain), "a file");
}

}  // namespace
