// "$FILE" items appended from a value block: the object is bound to the note by its save, a value that is not a
// file object (or names no object) is refused, and a forced write failure leaves the object untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/records/le.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

// Appends "$FILE" items from hand-built value blocks and follows the object's bytes through save,
// reopening and extraction. Object creates and fills an object and returns its id; Value wraps
// such an id in a block, which can also be made wrong on purpose. The test tries the wrong blocks
// first, then appends a good one for the same object, and at the end rewrites the object under a
// forced failure.
class AppendObjectItem : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    // A failed ASSERT leaves the test early, so the hook is cleared here to keep a pending failure
    // from reaching a later test.
    PlatformFailObjectWriteAfter(kNoWriteFailure);
    ZeltoTest::TearDown();
  }
  // A value block: type word, FILEOBJECT naming objectId, the name.
  static DHANDLE Value(uint16_t typeWord, DWORD objectId, const std::string& name, uint16_t nameLength,
                       DWORD* length) {
    FILEOBJECT fo{};
    fo.ObjectID = objectId;
    // The length is passed apart from the name so that the two can disagree, as with 40 claimed
    // for the three characters of "f.t".
    fo.FileNameLength = nameLength;
    fo.FileSize = 4;
    std::string v(2, '\0');
    le::PutU16(v.data(), 0, typeWord);
    v.append(reinterpret_cast<const char*>(&fo), sizeof fo);
    v += name;
    DHANDLE block = NULLHANDLE;
    EXPECT_EQ(NotesAllocHandle(0x8000, static_cast<uint32_t>(v.size()), &block), 0);
    std::memcpy(NotesLockHandle(block), v.data(), v.size());
    NotesUnlockHandle(block);
    *length = static_cast<DWORD>(v.size());
    return block;
  }
  static DWORD Object(DBHANDLE db, const std::string& bytes) {
    DWORD id = 0;
    // The object gets its full size first, and its bytes are then written from a memory block. The
    // block can be freed afterwards because the object holds its own bytes.
    EXPECT_EQ(NotesAllocObject(db, static_cast<DWORD>(bytes.size()), 1, 0, &id), 0);
    DHANDLE b = NULLHANDLE;
    EXPECT_EQ(NotesAllocHandle(0x8000, static_cast<uint32_t>(bytes.size()), &b), 0);
    std::memcpy(NotesLockHandle(b), bytes.data(), bytes.size());
    NotesUnlockHandle(b);
    EXPECT_EQ(NotesWriteObject(db, id, b, 0, static_cast<DWORD>(bytes.size())), 0);
    NotesFreeHandle(b);
    return id;
  }
};

TEST_F(AppendObjectItem, SavedNoteOwnsTheObjectAndBadValuesAreRefused) {
  testkit::TestDb db("append.nsf");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db.handle(), &note), 0);
  const DWORD id = Object(db.handle(), "abcd");
  DWORD length = 0;
  struct Bad {
    uint16_t type;
    DWORD object;
    uint16_t nameLength;
    NotesStatus status;
  } bad[] = {{1, id, 3, ERR_BAD_DATA}, {3, id, 40, ERR_BAD_DATA}, {3, 0, 3, ERR_BAD_DATA},
             {3, id + 1000, 3, ERR_OBJECT_NOT_FOUND}};
  // The rows are a wrong type word, a name length past the block, an object id of 0 and an id that
  // was never given. The last one is well formed, so it reports a missing object and not bad data.
  for (const Bad& b : bad) {
    DHANDLE block = Value(b.type, b.object, "f.t", b.nameLength, &length);
    EXPECT_EQ(NotesAppendObjectItem(note, 7, "$FILE", block, length), b.status);
  }
  // The same object is used as in the refused rows, so a refusal must not have used it up or
  // removed it.
  DHANDLE block = Value(3, id, "f.t", 3, &length);
  ASSERT_EQ(NotesAppendObjectItem(note, 7, "$FILE", block, length), 0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
  NOTEID noteId = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &noteId);
  NotesCloseNote(note);
  ASSERT_EQ(NotesOpenNote(db.handle(), noteId, 0, &note), 0);
  NotesBlockRef item{};
  ASSERT_EQ(NotesGetItemInfo(note, "$FILE", &item, nullptr, nullptr, nullptr), 0);
  std::string path = PathIn("out.t");
  ASSERT_EQ(NotesExtractFile(note, item, path.c_str(), nullptr), 0);
  EXPECT_EQ(ReadFile(path), "abcd");

  // a forced write failure changes nothing
  DHANDLE b = NULLHANDLE;
  ASSERT_EQ(NotesAllocHandle(0x8000, 4, &b), 0);
  std::memcpy(NotesLockHandle(b), "wxyz", 4);
  NotesUnlockHandle(b);
  // With 0 no write is let through before the failure, so the very next one fails.
  PlatformFailObjectWriteAfter(0);
  EXPECT_EQ(NotesWriteObject(db.handle(), id, b, 0, 4), ERR_IO);
  EXPECT_EQ(NotesWriteObject(db.handle(), id, b, 0, 4), 0);  // the hook fired once
  NotesFreeHandle(b);
  // The item names the object by id and holds none of its bytes, so the same reference now yields
  // what was written directly to the object.
  ASSERT_EQ(NotesExtractFile(note, item, path.c_str(), nullptr), 0);
  EXPECT_EQ(ReadFile(path), "wxyz");
  NotesCloseNote(note);
}

}  // namespace
