// Attachments of notes saved to the store and read back: names, unique copies, the real-attachment list, sizes
// that lie, and buffers made into attachments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/attachments.h"
#include "platform/ods/ods.h"
#include "platform/records/le.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "session/lsxsessi.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

// Drives the attachment functions on notes in a test database and judges them mostly by what the
// store holds after a save and a reopen. NoteWith adds each Att to a new note and passes it to
// Reopen, which saves, closes and opens it again by its note id; the new handle is kept in notes_
// so that TearDown can close it. Reopen closes the handle it is given, so a test must go on with
// the one it returns. Names and Bytes then read the attachments back.
struct Att {
  std::string name;
  std::string bytes;
};

class AttachmentsTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("att.nsf");
  }
  void TearDown() override {
    // A write failure that a test left armed is cleared here so that it cannot reach a later test.
    // The notes are closed before the database they were opened from.
    PlatformFailObjectWriteAfter(kNoWriteFailure);
    for (NOTEHANDLE n : notes_) NotesCloseNote(n);
    db_.reset();
    ZeltoTest::TearDown();
  }

  NOTEHANDLE Open(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
    notes_.push_back(note);
    return note;
  }
  // A saved note with the attachments (made from buffers), opened again.
  NOTEHANDLE NoteWith(const std::vector<Att>& atts) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesCreateNote(db_->handle(), &note), 0);
    for (const Att& a : atts)
      EXPECT_EQ(CreateAttachmentBFB(db_->handle(), note, a.name.c_str(), a.bytes.data(),
                                    static_cast<uint32_t>(a.bytes.size())),
                0)
          << a.name;
    return Reopen(note);
  }
  // Saves the note, closes it and opens it again.
  NOTEHANDLE Reopen(NOTEHANDLE note) {
    // The save comes before the id is read, because a note from NotesCreateNote gets its id with
    // its first save.
    EXPECT_EQ(NotesUpdateNote(note, kUpdateForce), 0);
    NOTEID id = 0;
    NotesGetNoteHeader(note, kNoteFieldId, &id);
    // The handle leaves the list before it is closed, or TearDown would close it a second time.
    // For a handle that was never listed, such as one straight from NotesCreateNote, the erase
    // does nothing.
    std::erase(notes_, note);
    NotesCloseNote(note);
    return Open(id);
  }
  // Stored attachment names in item order.
  static std::vector<std::string> Names(NOTEHANDLE note) {
    std::vector<std::string> names;
    for (const auto& v : testkit::ReadItemValues(note, "$FILE")) {
      FILEOBJECT fo;
      // A "$FILE" value is a two-byte type, the FILEOBJECT and then the name without a terminator,
      // so the name's end comes from FileNameLength. The struct is copied out because its place in
      // the byte vector need not be aligned for it.
      std::memcpy(&fo, v.data() + 2, sizeof fo);
      names.emplace_back(reinterpret_cast<const char*>(v.data() + 2 + sizeof fo), fo.FileNameLength);
    }
    return names;
  }
  std::string Bytes(NOTEHANDLE note, const char* name) {
    char* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(ReadAttachmentToBuffer(note, name, &buffer, &size, 0), 0) << name;
    // The buffer is heap memory that the caller must free, so its bytes are copied by length,
    // which keeps embedded zeros, before the free. Without a buffer the result is an empty string.
    std::string s = buffer ? std::string(buffer, size) : std::string();
    std::free(buffer);
    return s;
  }

  std::unique_ptr<testkit::TestDb> db_;
  // Handles opened through Open, in that order; back() is the note opened last.
  std::vector<NOTEHANDLE> notes_;
};

TEST_F(AttachmentsTest, LookupsFindByNameWithoutCase) {
  NOTEHANDLE note = NoteWith({{"Report.PDF", "pdfbytes"}, {"data", "12345"}});
  char out[64];
  EXPECT_EQ(GetAttachmentName(note, "report.pdf", 0, out, sizeof out), 0);
  EXPECT_STREQ(out, "Report.PDF");
  // The ten characters of the stored name do not fit in 5 bytes, and the answer is 263 instead of
  // a cut name. A name without its extension, as in the next call, is not found: 546.
  EXPECT_EQ(GetAttachmentName(note, "report.pdf", 0, out, 5), 263);
  EXPECT_EQ(GetAttachmentName(note, "report", 0, out, sizeof out), 546);
  EXPECT_EQ(GetAttachmentName(note, nullptr, 0, out, sizeof out), 257);
  char name[256] = "REPORT.pdf";
  EXPECT_EQ(FindAttachmentByName(note, name, 0, 1), 1);
  std::strcpy(name, "nothing");
  EXPECT_EQ(FindAttachmentByName(note, name, 0, 0), 0);
  // With an empty name and a third argument of 1 the first attachment is taken and its name
  // written back, so the argument has to be a writable buffer with room for a whole name.
  name[0] = '\0';
  EXPECT_EQ(FindAttachmentByName(note, name, 1, 0), 1);
  EXPECT_STREQ(name, "Report.PDF");
  EXPECT_EQ(GetFirstAttachmentName(note, out, sizeof out), 0);
  EXPECT_STREQ(out, "Report.PDF");
  EXPECT_EQ(GetFirstAttachmentName(note, out, 4), 263);
  uint32_t size = 0;
  EXPECT_EQ(GetAttachmentSize(db_->handle(), note, "DATA", &size, 0), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(GetAttachmentSize(db_->handle(), note, "DATA", &size, 1), 0);
  EXPECT_EQ(size, 5u);
  // Starts at a value other than the expected 0, so that an output left unwritten would show.
  uint16_t compression = 9;
  EXPECT_EQ(GetAttachmentCompression(db_->handle(), note, "data", &compression), 0);
  EXPECT_EQ(compression, 0);
  TIMEDATE created{}, modified{};
  // Still 5 from the calls above, so it is cleared first. The status is 546 even though the
  // attachment is found, which leaves the outputs as the only sign of a hit.
  size = 0;
  EXPECT_EQ(GetAttachmentTimesAndSize(note, "data", &created, &modified, &size), 546);  // found, walk completed
  EXPECT_EQ(size, 5u);
  EXPECT_NE(created.Innards[0] | created.Innards[1], 0u);
  EXPECT_EQ(Bytes(note, "report.pdf"), "pdfbytes");
}

TEST_F(AttachmentsTest, CopyUniqueChoosesAFreeName) {
  const std::string longName = "a_rather_long_name_x.pdf";  // 24 bytes
  ASSERT_EQ(longName.size(), 24u);
  NOTEHANDLE source = NoteWith({{"photo.jpg", "JPEG"}, {"README", "read me"}, {longName, "PDF"},
                                {"Notes.TXT", "text"}, {"fresh.bin", "new"}});
  NOTEHANDLE target =
      NoteWith({{"photo.jpg", "1"}, {"photo_2.jpg", "2"}, {"README", "3"}, {longName, "4"}, {"notes.txt", "5"}});
  // The number goes before the extension, or at the end without one, and counts from 2: photo.jpg
  // and photo_2.jpg are taken, so photo_3.jpg is next. The source's spelling is kept, as in
  // Notes_2.TXT. The 24-byte name is not lengthened further but replaced by att2.pdf.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"photo.jpg", "photo_3.jpg"},
               {"README", "README_2"},
               {longName.c_str(), "att2.pdf"},
               {"Notes.TXT", "Notes_2.TXT"},  // differing only in case counts as taken
               {"fresh.bin", "fresh.bin"}};
  for (const Case& c : cases) {
    char newName[256] = {};
    EXPECT_EQ(CopyAttachmentUnique(db_->handle(), source, target, c.name, newName), 0) << c.name;
    EXPECT_STREQ(newName, c.expected);
  }
  char newName[256] = {};
  EXPECT_EQ(CopyAttachmentUnique(db_->handle(), source, target, "absent.doc", newName), 1028);
  // Read from the saved note, the copies stand behind the old attachments in the order of the
  // calls, and the refused absent.doc has left nothing.
  target = Reopen(target);
  EXPECT_EQ(Names(target), (std::vector<std::string>{"photo.jpg", "photo_2.jpg", "README", longName, "notes.txt",
                                                     "photo_3.jpg", "README_2", "att2.pdf", "Notes_2.TXT",
                                                     "fresh.bin"}));
  EXPECT_EQ(Bytes(target, "photo_3.jpg"), "JPEG");
  EXPECT_EQ(Bytes(target, "att2.pdf"), "PDF");
}

TEST_F(AttachmentsTest, CopyUniqueRefusesWhenEveryNameIsTaken) {
  NOTEHANDLE source = NoteWith({{"f.t", "x"}});
  NOTEHANDLE target = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db_->handle(), &target), 0);
  ASSERT_EQ(CreateAttachmentBFB(db_->handle(), target, "f.t", "y", 1), 0);
  // Together with f.t this makes 999 attachments, f_2.t to f_999.t, which uses up every name the
  // copy would try.
  for (int n = 2; n <= 999; ++n)
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), target, ("f_" + std::to_string(n) + ".t").c_str(), "y", 1), 0);
  target = Reopen(target);
  char newName[256] = "unchanged";
  EXPECT_EQ(CopyAttachmentUnique(db_->handle(), source, target, "f.t", newName), 1028);
  EXPECT_STREQ(newName, "unchanged");
  // Reopen adds the handle it opens to notes_, which is where the next line finds it. A count of
  // 999 shows that the refused copy added nothing.
  EXPECT_EQ(Reopen(target) != NULLHANDLE, true);
  EXPECT_EQ(Names(notes_.back()).size(), 999u);
}

TEST_F(AttachmentsTest, FailedCopyLeavesTheTargetAsSaved) {
  // At 16384 bytes a piece this takes four writes, three full ones and one of 848 bytes, so a
  // failure at the second one comes when part of the object is already written.
  std::string big(50000, 'b');
  NOTEHANDLE source = NoteWith({{"big.bin", big}});
  NOTEHANDLE target = NoteWith({{"keep.txt", "k"}});
  PlatformFailObjectWriteAfter(1);  // the second 16 KB piece fails
  char newName[256] = {};
  EXPECT_NE(CopyAttachmentUnique(db_->handle(), source, target, "big.bin", newName), 0);
  PlatformFailObjectWriteAfter(kNoWriteFailure);
  NOTEID id = 0;
  NotesGetNoteHeader(target, kNoteFieldId, &id);
  // A second handle on the same note shows what was saved, not what target holds in memory.
  NOTEHANDLE again = Open(id);
  EXPECT_EQ(Names(again), std::vector<std::string>{"keep.txt"});
  // and the next copy works
  EXPECT_EQ(CopyAttachmentUnique(db_->handle(), source, again, "big.bin", newName), 0);
  EXPECT_EQ(Bytes(Reopen(again), "big.bin"), big);
}

TEST_F(AttachmentsTest, CopyIntoANoteSavedElsewhereSinceItWasOpenedKeepsThatSave) {
  NOTEHANDLE source = NoteWith({{"new.pdf", "P"}});
  NOTEHANDLE target = NoteWith({{"keep.txt", "k"}});
  NOTEID id = 0;
  NotesGetNoteHeader(target, kNoteFieldId, &id);
  // Both handles show the same stored note. Saving through this one makes the state behind target
  // outdated, and the copy then has to answer with a conflict instead of replacing the newer
  // Subject.
  NOTEHANDLE other = Open(id);
  ASSERT_EQ(NotesSetItemText(other, "Subject", "saved elsewhere", 15), 0);
  ASSERT_EQ(NotesUpdateNote(other, 0), 0);
  char newName[256] = {};
  EXPECT_EQ(CopyAttachmentUnique(db_->handle(), source, target, "new.pdf", newName), ERR_NOTE_CONFLICT);
  NOTEHANDLE stored = Open(id);
  char subject[64] = {};
  NotesGetItemText(stored, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "saved elsewhere");
  EXPECT_EQ(Names(stored), std::vector<std::string>{"keep.txt"});
}

TEST_F(AttachmentsTest, ListKeepsRealAttachmentsAndDropsEmptyPlaceholders) {
  LSXLsiSession session;
  // Only x.1, which has no bytes, is taken out of the note itself; mime1.htm and logo.icon.gif are
  // left off the list but stay stored. The variant is the name without a numbered middle part:
  // report.001.pdf gives report.pdf, while a.b.c stays whole.
  NOTEHANDLE note = NoteWith({{"mime1.htm", "<p>"}, {"logo.icon.gif", "GIF"}, {"x.1", ""}, {"a.pdf", "A"},
                              {"report.001.pdf", "R"}, {"a.b.c", "C"}});
  attachchain_info* list = nullptr;
  ASSERT_EQ(ListNoteAttachments(&session, note, kCharsetUtf8, &list, 1), 0);
  std::vector<std::pair<std::string, std::string>> got;
  for (attachchain_info* n = list; n; n = n->next) got.emplace_back(n->name, n->variant);
  FreeAttachmentList(list);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a.pdf", "a.pdf"}, {"report.001.pdf", "report.pdf"}, {"a.b.c", "a.b.c"}}));
  note = Reopen(note);
  EXPECT_EQ(Names(note),
            (std::vector<std::string>{"mime1.htm", "logo.icon.gif", "a.pdf", "report.001.pdf", "a.b.c"}));
  EXPECT_EQ(ListNoteAttachments(&session, note, kCharsetUtf8, nullptr, 1), 257);
}

TEST_F(AttachmentsTest, RealAttachmentsAndLooseMatches) {
  // Being empty does not decide alone: the empty notes.txt counts as real and the empty x.1 does
  // not, while unchecked.gif and mime2.htm do not count although they have bytes.
  EXPECT_EQ(HasRealAttachments(nullptr, NoteWith({{"unchecked.gif", "G"}, {"mime2.htm", "h"}})), 0);
  EXPECT_EQ(HasRealAttachments(nullptr, NoteWith({{"notes.txt", ""}})), 1);
  EXPECT_EQ(HasRealAttachments(nullptr, NoteWith({{"x.1", ""}})), 0);

  // A match deletes the attachment it found, so two names left mean the answer 1 and three mean 0.
  // For "data" the entry DATA_old.CSV does not match, and data itself goes.
  struct Case {
    const char* name;
    std::vector<std::string> left;
  } cases[] = {{"data.csv", {"data", "data.csv"}},  // DATA_old.CSV comes first and goes
               {"data", {"DATA_old.CSV", "data.csv"}},
               {"zzz.csv", {"DATA_old.CSV", "data", "data.csv"}}};
  for (const Case& c : cases) {
    NOTEHANDLE note = NoteWith({{"DATA_old.CSV", "1"}, {"data", "2"}, {"data.csv", "3"}});
    char name[256];
    std::strcpy(name, c.name);
    EXPECT_EQ(MatchAttachmentName(note, name, 0), c.left.size() == 2 ? 1 : 0) << c.name;
    EXPECT_EQ(Names(Reopen(note)), c.left) << c.name;
  }
  NOTEHANDLE note = NoteWith({{"x.1", ""}, {"a.pdf", "A"}, {"y.22", ""}});
  EXPECT_EQ(RemoveEmptyAttachments(note, 0), 0);
  EXPECT_EQ(RemoveEmptyAttachments(note, 1), 0);
  EXPECT_EQ(Names(Reopen(note)), std::vector<std::string>{"a.pdf"});
}

TEST_F(AttachmentsTest, ReadNeverRunsPastTheStoredBytes) {
  // a "$FILE" whose FileSize claims 1 MB over a 10-byte object
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db_->handle(), &note), 0);
  // The item is put together by hand because the size in it must disagree with the object: 10
  // bytes are allocated and written, while FileSize says 1 << 20, which is 1048576.
  DWORD id = 0;
  ASSERT_EQ(NotesAllocObject(db_->handle(), 10, 1, 0, &id), 0);
  DHANDLE bytes = NULLHANDLE;
  ASSERT_EQ(NotesAllocHandle(0x8000, 10, &bytes), 0);
  std::memcpy(NotesLockHandle(bytes), "0123456789", 10);
  NotesUnlockHandle(bytes);
  ASSERT_EQ(NotesWriteObject(db_->handle(), id, bytes, 0, 10), 0);
  NotesFreeHandle(bytes);
  FILEOBJECT fo{};
  fo.ObjectID = id;
  fo.FileNameLength = 3;
  fo.FileSize = 1 << 20;
  // The same layout that Names reads: the type, the FILEOBJECT, then three name bytes to match
  // FileNameLength.
  std::string value(2, '\0');
  le::PutU16(value.data(), 0, TYPE_OBJECT);
  value.append(reinterpret_cast<const char*>(&fo), sizeof fo);
  value += "big";
  DHANDLE block = NULLHANDLE;
  ASSERT_EQ(NotesAllocHandle(0x8000, static_cast<uint32_t>(value.size()), &block), 0);
  std::memcpy(NotesLockHandle(block), value.data(), value.size());
  NotesUnlockHandle(block);
  ASSERT_EQ(NotesAppendObjectItem(note, 7, "$FILE", block, static_cast<DWORD>(value.size())), 0);
  note = Reopen(note);
  char* buffer = nullptr;
  uint32_t size = 0;
  // An ASSERT, since the lines below build a string from the buffer. The size must come out as the
  // object's 10 bytes and not as the FileSize of the item.
  ASSERT_EQ(ReadAttachmentToBuffer(note, "big", &buffer, &size, 1), 0);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::string(buffer, size), "0123456789");
  std::free(buffer);
  EXPECT_TRUE(Names(Reopen(note)).empty());  // the delete flag removed it
}

}  // namespace
