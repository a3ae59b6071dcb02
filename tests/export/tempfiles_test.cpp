// A conversion or edit whose caller named no folder writes no file: not into the note (large pictures, large
// attachments, a stored MIME body whose parts lie in attachments, a chunk's text spilled past a small buffer: the
// bytes are attached from memory), not into a caller's stream or buffer (also when an attachment's stored size is
// wrong and it is repaired on the way), not when an item is copied or merged with its attachments and OLE objects
// into another note, not when an edited MIME item's HTML body is too large for its part, not when a picture is
// imported through a host's filter module (the module writes its own CD file where it likes; the rebuild around the
// picture's bytes is made in memory). The temporary folder (TMPDIR, an empty folder of the test) and the working
// folder are watched while each road runs: nothing is made in them, nothing is left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "export_fixture.h"
#include "media/attachments.h"
#include "platform/filters/filters.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "testkit/mimestore.h"
#include "testkit/scratchdir.h"

namespace tempfiles_test {
namespace {

using exporttest::ExportTest;

const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);

// The names of the entries of a folder (without "." and "..").
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Watches folders for anything made, moved in or written there.
class Watch {
 public:
  explicit Watch(const std::vector<std::string>& folders) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const std::string& f : folders) {
      const int wd = inotify_add_watch(fd_, f.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE);
      EXPECT_GE(wd, 0) << f;
      names_.resize(static_cast<size_t>(wd < 0 ? 0 : wd) + 1);
      if (wd >= 0) names_[static_cast<size_t>(wd)] = f;
    }
  }
  ~Watch() { close(fd_); }
  bool ok() const { return fd_ >= 0; }
  // What was seen since the watch began: "folder/name" per event.
  std::vector<std::string> Seen() {
    std::vector<std::string> out;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        const size_t wd = static_cast<size_t>(e->wd);
        out.push_back((wd < names_.size() ? names_[wd] : std::string("?")) + "/" + (e->len ? e->name : ""));
        p += sizeof(inotify_event) + e->len;
      }
    }
    return out;
  }

 private:
  int fd_;
  std::vector<std::string> names_;
};

class TempFiles : public ExportTest {
 protected:
  // A note with a picture too large for a part item, a file hotspot of a 200 KB attachment and a small one.
  NOTEID PictureAndAttachments() {
    testkit::CdBuilder body;
    body.Text("before").Paragraph();
    body.Graphic(kImageGIF, 1, 1, kGif + std::string(40000, 'x')).Paragraph();
    body.HotspotBegin(kHotspotFile, 0, std::string("big.bin\0big.bin\0", 16)).Text("big").HotspotEnd();
    body.HotspotBegin(kHotspotFile, 0, std::string("setup.ini\0setup.ini\0", 20)).Text("ini").HotspotEnd();
    return Store(body, [&](testkit::NoteBuilder& n) {
      std::string big(200000, '\0');
      for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
      ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "big.bin", big.data(), 200000), 0);
      ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "setup.ini", "[a]\nb=1\n", 8), 0);
    });
  }
  // A note whose Body is a stored MIME message, the body of its attachment part lying in a file attachment.
  NOTEID StoredMime() {
    std::string data(120000, 'q');
    for (size_t i = 0; i < data.size(); i += 76) data[i] = '\n';
    const std::string message =
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/html\n\n"
        "<p>stored</p>\n--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
        "filename=\"q.txt\"\n\n" +
        data + "\n--b--\n";
    testkit::NoteBuilder n = db_->Note();
    n.Text("Form", "Memo");
    EXPECT_GT(testkit::StoreMimeMessage(n.handle(), "Body", message, 30000), 0);
    return n.Save();
  }
  // A note whose Body names a 50 KB attachment and an OLE object, both held by the note (the OLE object's bytes
  // come from a file of the test's own folder).
  NOTEID WithObjects() {
    std::string ole(14, '\0');  // CDOLEBEGIN after its header: version, flags, format, then the name's length
    le::PutU16(ole.data(), 8, 8);
    ole += "EXT12345";
    testkit::CdBuilder body;
    body.Text("objects").Paragraph();
    body.HotspotBegin(kHotspotFile, 0, std::string("data.bin\0data.bin\0", 18)).Text("data").HotspotEnd();
    body.Record(SIG_CD_OLEBEGIN, ole).Record(SIG_CD_OLEEND, {0, 0}).Text("after");
    std::string oleBytes(5000, '\0');
    for (size_t i = 0; i < oleBytes.size(); ++i) oleBytes[i] = static_cast<char>(i * 11 + 5);
    const std::string oleFile = WriteFile("ole.bin", oleBytes);
    return Store(body, [&](testkit::NoteBuilder& n) {
      std::string data(50000, '\0');
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 5);
      ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "data.bin", data.data(), 50000), 0);
      uint8_t clsid[16] = {1, 2, 3};
      ASSERT_EQ(NotesAttachOleObject(n.handle(), oleFile.c_str(), "EXT12345", "A sheet", "Body", clsid, 3, 0x5), 0);
    });
  }
  // A note with a file hotspot of a compressed attachment whose recorded stored size is wrong (it is repaired when
  // read), the attachment's bytes in `data`.
  NOTEID WithWrongStoredSize(std::string* data) {
    *data = std::string(20000, 'a') + std::string(300, 'b');
    for (size_t i = 20000; i < data->size(); ++i) (*data)[i] = static_cast<char>((i * 131) >> 2);
    const std::string file = WriteFile("fix.bin", *data);
    testkit::CdBuilder body;
    body.Text("repaired").Paragraph();
    body.HotspotBegin(kHotspotFile, 0, std::string("fix.bin\0fix.bin\0", 16)).Text("fix").HotspotEnd();
    return Store(body, [&](testkit::NoteBuilder& n) {
      ASSERT_EQ(PlatformAttachFileCompressed(n.handle(), file.c_str(), "fix.bin", 1,
                                             static_cast<DWORD>(data->size())),
                0);
    });
  }
  // A note whose Body is a stored MIME message with an HTML part of about 120 KB (its body in an attachment of the
  // store), and an attachment the HTML does not name yet, so that synchronizing prints the HTML part again.
  NOTEID LargeMimeHtml() {
    std::string html = "<html><body>";
    for (int i = 0; html.size() < 120000; ++i) html += "<p>paragraph " + std::to_string(i) + " of the body</p>\n";
    html += "</body></html>";
    const std::string message =
        "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
        "plain\n--b\nContent-Type: text/html; charset=utf-8\n\n" +
        html + "\n--b--\n";
    testkit::NoteBuilder n = db_->Note();
    n.Text("Form", "Memo");
    EXPECT_GT(testkit::StoreMimeMessage(n.handle(), "Body", message), 0);
    EXPECT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "file1.doc", "bytes of file1.doc", 18), 0);
    return n.Save();
  }
};

// Whether the note holds an OLE object of that name.
bool HoldsOle(NOTEHANDLE note, const char* name) {
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  for (NotesStatus st = NotesGetItemInfo(note, "$OLEOBJINFO", &item, nullptr, &value, &length); st == 0;
       st = NotesGetNextItemInfo(note, item, "$OLEOBJINFO", &item, nullptr, &value, &length)) {
    const auto* v = static_cast<const uint8_t*>(NotesLockHandle(value.pool)) + value.block;
    const std::string bytes(reinterpret_cast<const char*>(v), length);
    NotesUnlockHandle(value.pool);
    if (bytes.find(name) != std::string::npos) return true;
  }
  return false;
}

// A host's JPEG import module: it writes its CD file (a graphic and a bitmap header) where it likes, a file of the
// test's own folder, and names it.
std::string g_module_output;
NotesStatus JpegModule(void* info, uint16_t, uint32_t, const char*, const char*) {
  std::string cd("\x01\x00", 2);
  for (const auto& [signature, size] : {std::pair<uint16_t, size_t>{SIG_CD_GRAPHIC, sizeof(CDGRAPHIC)},
                                        std::pair<uint16_t, size_t>{SIG_CD_BITMAPHEADER, sizeof(CDBITMAPHEADER)}}) {
    std::string record(size, '\0');
    le::PutU16(record.data(), 0, signature);
    le::PutU32(record.data(), 2, static_cast<uint32_t>(size));
    if (signature == SIG_CD_BITMAPHEADER) {
      le::PutU16(record.data(), offsetof(CDBITMAPHEADER, Width), 3);
      le::PutU16(record.data(), offsetof(CDBITMAPHEADER, Height), 2);
    }
    cd += record;
  }
  FILE* f = std::fopen(g_module_output.c_str(), "wb");
  if (f == nullptr) return 99;
  std::fwrite(cd.data(), 1, cd.size(), f);
  std::fclose(f);
  std::snprintf(static_cast<char*>(info), kFilterNameField, "%s", g_module_output.c_str());
  return 0;
}

std::string g_collected;
uint16_t Collect(ZeltoRTChunk*, const char* text, uint16_t length) {
  g_collected.append(text, length);
  return 0;
}

struct Road {
  const char* name;
  // Runs the road on a fresh copy of its note; the status, and what it made (attachments, bytes) in `made`.
  std::function<NotesStatus(std::string* made)> run;
};

TEST_F(TempFiles, NoRoadWithoutAFolderOfTheCallersWritesAFile) {
  const std::string tmp = PathIn("tmp"), work = PathIn("work");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);

  auto attachments_of = [](NOTEHANDLE note, std::string* made) {
    std::vector<std::string> names;
    ListAttachmentNames(note, &names);
    for (const std::string& n : names) *made += n + " ";
  };
  auto attachments = [&](ZeltoRTItem* item, std::string* made) { attachments_of(item->note, made); };
  // A collection's pages handed over as text (GenerateHTML) whose options name no folder: the note's pictures,
  // attachments and a document link (to itself) are written into the text or as addresses, never as files.
  auto generated = [&](const std::string& options) {
    return [&, options](std::string* made) {
      const NOTEID id = PictureAndAttachments();
      NOTEHANDLE note = NULLHANDLE;
      NotesStatus st = NotesOpenNote(db_->handle(), id, 0, &note);
      if (st != 0) return st;
      {
        ZeltoRTItem body(session_.get());
        st = body.ConnectBackend(note, "Body", 1);
        ORIGINATORID oid{};
        NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
        NotesReplicaInfo info{};
        NotesGetReplicaInfo(db_->handle(), &info);
        char replica[17], unid[33];
        std::snprintf(replica, sizeof replica, "%08X%08X", info.ID.Innards[1], info.ID.Innards[0]);
        std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                      oid.Note.Innards[1], oid.Note.Innards[0]);
        ZeltoRTChunk* all = st == 0 ? body.DefineChunk("Everything") : nullptr;
        if (all != nullptr)
          st = all->AppendLink("itself", 6, replica, "00000000000000000000000000000000", unid, nullptr, 0, nullptr, 0,
                               nullptr, 0);
        if (st == 0) st = body.Save();
      }
      if (st == 0) {
        ZeltoCollection c(session_.get());
        if (c.AddDocBackend(note) != 1) st = ERR_NOTE_NOT_FOUND;
        std::vector<char> buffer(65406, '\0');
        uint32_t size = 0;
        if (st == 0) c.GenerateHTML("HTML", options.c_str(), 0, buffer.data(), &size, nullptr, nullptr, nullptr);
        if (st == 0) st = c.status;
        *made += std::to_string(size) + " bytes";
        const std::string text(buffer.data(), size);
        if (text.find("itself") != std::string::npos) *made += " link";
      }
      NotesCloseNote(note);
      return st;
    };
  };
  const std::vector<Road> roads = {
      {"a collection's pages handed over as text", generated("Title=Title")},
      {"a collection's pages handed over as text, pictures not in it", generated("Title=Title DataImages=No")},
      {"a collection's pages handed over as text, pictures and attachments asked for on disk",
       generated("Title=Title DataImages=No AttachmentHandling=DISK ImageHandling=DISK")},
      {"into the note: a large picture and a large attachment",
       [&](std::string* made) {
         ZeltoRTItem* item = Open(PictureAndAttachments());
         const NotesStatus st = item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
         attachments(item, made);
         if (!testkit::ReadMimeMessage(item->note, "MimeBody").empty()) *made += "parts";
         delete item;
         return st;
       }},
      {"into the note: a stored MIME body whose part lies in an attachment",
       [&](std::string* made) {
         ZeltoRTItem* item = Open(StoredMime());
         const NotesStatus st = item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
         attachments(item, made);
         if (!testkit::ReadMimeMessage(item->note, "MimeBody").empty()) *made += "parts";
         delete item;
         return st;
       }},
      {"a chunk into a small buffer: the text spilled into an attachment",
       [&](std::string* made) {
         ZeltoRTItem* item = Open(Store(Paragraphs(30, 40)));
         ZeltoRTChunk* everything = item->DefineChunk("Everything");
         int32_t icons[4] = {0, 0, 0, 0};
         int32_t collapse = 0;
         std::vector<char> small(1000, '\0');
         uint32_t size = 1000;
         char name[64] = "";
         everything->GenerateHTMLToMime(0, 1, "HTML", "OutputToEvent=400", 0, small.data(), &size, 0, name, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, icons, &collapse, nullptr, nullptr, 0);
         const NotesStatus st = everything->status;
         *made += std::string("spill ") + name + " ";
         attachments(item, made);
         delete item;
         return st;
       }},
      {"a chunk into a small buffer with a text callback: the text spilled into an attachment",
       [&](std::string* made) {
         ZeltoRTItem* item = Open(Store(Paragraphs(2000, 300)));
         ZeltoRTChunk* everything = item->DefineChunk("Everything");
         int32_t icons[4] = {0, 0, 0, 0};
         int32_t collapse = 0;
         std::vector<char> small(8192, '\0');
         uint32_t size = 8192;
         char name[64] = "";
         g_collected.clear();
         everything->GenerateHTMLToMime(0, 1, "HTML", "", 0, small.data(), &size, 0, name, nullptr, nullptr, nullptr,
                                        &Collect, nullptr, icons, &collapse, nullptr, nullptr, 0);
         const NotesStatus st = everything->status;
         *made += std::string("spill ") + name + " ";
         attachments(item, made);
         delete item;
         return st;
       }},
      {"into a caller's stream",
       [&](std::string* made) {
         ZeltoRTItem* item = Open(PictureAndAttachments());
         char* bytes = nullptr;
         size_t size = 0;
         FILE* stream = open_memstream(&bytes, &size);
         const NotesStatus st =
             item->ConvertToMIME(nullptr, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, 0, stream);
         std::fclose(stream);
         *made += std::to_string(size) + " bytes";
         std::free(bytes);
         delete item;
         return st;
       }},
      {"into a caller's buffer and text callback",
       [&](std::string* made) {
         ZeltoRTItem* item = Open(PictureAndAttachments());
         std::vector<char> buffer(3000, '\0');
         uint32_t length = static_cast<uint32_t>(buffer.size());
         g_collected.clear();
         const NotesStatus st = item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(),
                                                            &length, &Collect, nullptr, nullptr, nullptr);
         *made += std::to_string(g_collected.size() + length) + " bytes";
         delete item;
         return st;
       }},
      {"a copy of an item into another note: its attachment and OLE object carried",
       [&](std::string* made) {
         ZeltoRTItem* item = Open(WithObjects());
         testkit::NoteBuilder target = db_->Note();
         const NotesStatus st = item->CopyBackend(target.handle(), "Body", 1);
         attachments_of(target.handle(), made);
         if (HoldsOle(target.handle(), "EXT12345")) *made += "carried-ole ";
         delete item;
         return st;
       }},
      {"another note's item merged into a chunk: its attachment and OLE object carried",
       [&](std::string* made) {
         ZeltoRTItem* item = Open(Store(Paragraphs(3)));
         ZeltoRTItem* source = Open(WithObjects());
         ZeltoRTChunk* everything = item->DefineChunk("Everything");
         NotesStatus st = everything->AppendRTItem(source);
         if (st == 0) st = item->Save();
         attachments_of(item->note, made);
         if (HoldsOle(item->note, "EXT12345")) *made += "carried-ole ";
         delete source;
         delete item;
         return st;
       }},
      {"into a caller's stream: an attachment whose stored size is wrong, repaired on the way",
       [&](std::string* made) {
         std::string data;
         ZeltoRTItem* item = Open(WithWrongStoredSize(&data));
         char* bytes = nullptr;
         size_t size = 0;
         FILE* stream = open_memstream(&bytes, &size);
         const size_t corrected = CountLogContaining("Defect corrected!");
         const NotesStatus st =
             item->ConvertToMIME(nullptr, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, 0, stream);
         std::fclose(stream);
         *made += std::to_string(size) + " bytes";
         if (CountLogContaining("Defect corrected!") == corrected + 1) *made += " repaired";
         std::free(bytes);
         delete item;
         return st;
       }},
      {"an edited MIME item whose HTML body is too large for its part: the body spilled into an attachment",
       [&](std::string* made) {
         const NOTEID id = LargeMimeHtml();
         auto* item = new ZeltoRTItem(session_.get());
         NOTEHANDLE note = NULLHANDLE;
         NotesStatus st = NotesOpenNote(db_->handle(), id, 0, &note);
         if (st == 0) st = item->ConnectMimeBackend(note, "Body", 0, nullptr);
         item->note = note;
         uint32_t changed = 0;
         if (st == 0) st = item->SynchronizeAttachments(NULLHANDLE, 0, &changed);
         if (st == 0) st = item->Save();
         attachments_of(note, made);
         delete item;
         NotesCloseNote(note);
         return st;
       }},
      {"a picture imported through a host's JPEG filter: the module's CD file rebuilt around the picture's bytes",
       [&](std::string* made) {
         ZeltoRTItem* item = Open(Store(Paragraphs(2)));
         const std::string picture = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'j') + "\xFF\xD9";
         const std::string path = WriteFile("photo.jfx", picture);
         ZeltoRTChunk* everything = item->DefineChunk("Everything");
         NotesStatus st = everything->AppendGraphic("FILE", path.c_str(), "");
         if (st == 0) st = item->Save();
         NotesBlockRef ref{}, value{};
         DWORD length = 0;
         std::string body;
         for (NotesStatus found = NotesGetItemInfo(item->note, "Body", &ref, nullptr, &value, &length); found == 0;
              found = NotesGetNextItemInfo(item->note, ref, "Body", &ref, nullptr, &value, &length)) {
           body.append(static_cast<const char*>(NotesLockHandle(value.pool)) + value.block, length);
           NotesUnlockHandle(value.pool);
         }
         if (body.find(std::string(3000, 'j')) != std::string::npos) *made += "picture bytes in the item ";
         if (!Entries(PathIn("module")).empty()) *made += "module file left ";
         delete item;
         return st;
       }},
  };

  ASSERT_EQ(mkdir(PathIn("module").c_str(), 0700), 0);
  g_module_output = PathIn("module") + "/out.cd";
  ASSERT_EQ(HostRegisterFilterModule("XIJPEG", JpegModule, nullptr), 0);
  SetIni("EDITIMP1", "JFX Image,0,XIJPEG,,.JFX");

  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    std::string made;
    NotesStatus status = 0;
    std::vector<std::string> seen;
    {
      Watch watch({tmp, work});
      ASSERT_TRUE(watch.ok());
      testkit::ScopedTmpDir scope(tmp);
      ASSERT_EQ(chdir(work.c_str()), 0);
      status = road.run(&made);
      ASSERT_EQ(chdir(cwd), 0);
      seen = watch.Seen();
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, std::vector<std::string>{}) << "made: " << made;
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
    EXPECT_EQ(Entries(work), std::vector<std::string>{});
    // The road did its work: the attachments and parts are in the note, the message in the stream or buffer.
    EXPECT_NE(made, "");
    EXPECT_EQ(made.find(" 0 bytes"), std::string::npos) << made;
    EXPECT_NE(made.rfind("0 bytes", 0), 0u) << made;
    if (std::string(road.name).rfind("into the note", 0) == 0) {
      EXPECT_NE(made.find("mime"), std::string::npos) << made;  // a part's body in an attachment of its own
      EXPECT_NE(made.find("parts"), std::string::npos) << made;
    }
    if (std::string(road.name).rfind("a chunk", 0) == 0) {
      EXPECT_NE(made.find("spill mime"), std::string::npos) << made;
    }
    if (std::string(road.name).find("carried") != std::string::npos) {
      EXPECT_NE(made.find("data.bin "), std::string::npos) << made;
      EXPECT_NE(made.find("carried-ole "), std::string::npos) << made;
    }
    if (std::string(road.name).find("repaired") != std::string::npos) {
      EXPECT_NE(made.find(" repaired"), std::string::npos) << made;
    }
    if (std::string(road.name).find("JPEG filter") != std::string::npos) {
      EXPECT_EQ(made, "picture bytes in the item ");  // and the module's own file removed after use
    }
    if (std::string(road.name).find("too large for its part") != std::string::npos) {
      EXPECT_NE(made.find("$MIME_PART "), std::string::npos) << made;
    }
  }
  HostRegisterFilterModule("XIJPEG", nullptr, nullptr);
}

}  // namespace
}  // namespace tempfiles_test
