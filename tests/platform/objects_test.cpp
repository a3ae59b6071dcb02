// Attachments and objects of the embedded store: bytes out as they went in, objects bound to the note by its save,
// detached or unsaved attachments removed, object ranges and OLE objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/store/objects.h"
#include "testkit/fixture.h"
#include "testkit/sqlrows.h"
#include "testkit/storebuilder.h"

namespace objects_test {
namespace {

using testkit::TestDb;

// Follows attachments and objects through their life in the store: attached or allocated, saved
// with a note, read back, and removed. Pattern supplies the bytes, and FirstObjectId takes the
// object's id out of a note's "$FILE" item. Tests note that id while the item exists and later ask
// the store for the object directly, which shows whether it went away with a detach, an unsaved
// close or a deletion. The last tests check that copied notes have objects of their own and that
// ids are not reused.
class StoreObjects : public testkit::ZeltoTest {
 protected:
  static std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // The factor is odd, so any 256 bytes in a row hold each value once, zero included; the first
    // are 7, 138 and 13. Code that stopped at a zero byte would lose data and fail the comparison.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
  }
  // The object id of the first "$FILE" item.
  static uint32_t FirstObjectId(NOTEHANDLE note, NotesBlockRef* item = nullptr) {
    NotesBlockRef ref{}, value{};
    DWORD length = 0;
    // Without a "$FILE" item the result is 0 and the caller's item stays as it was.
    if (NotesGetItemInfo(note, "$FILE", &ref, nullptr, &value, &length) != NOERROR) return 0;
    if (item) *item = ref;
    const uint8_t* p = static_cast<const uint8_t*>(NotesLockHandle(value.pool)) + value.block;
    FILEOBJECT fo;
    // The two bytes skipped are the type word in front of the record. The copy avoids reading the
    // struct from an address that may not be aligned.
    std::memcpy(&fo, p + 2, sizeof fo);
    NotesUnlockHandle(value.pool);
    return fo.ObjectID;
  }
};

// Pieces are kept apart so that a test can check their number and sizes as well as the joined
// bytes.
NotesStatus Collect(const void* data, DWORD length, void* context) {
  auto* pieces = static_cast<std::vector<std::string>*>(context);
  pieces->emplace_back(static_cast<const char*>(data), length);
  return NOERROR;
}

TEST_F(StoreObjects, AttachedFileSurvivesSaveAndComesBackByteForByte) {
  TestDb db("o.nsf");
  const std::string bytes = Pattern(40000);
  const std::string src = WriteFile("in.bin", bytes);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db.handle(), &note), NOERROR);
  // Without compression the object takes exactly the size of the file, which the check for 40,000
  // further down relies on.
  ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, src.c_str(), "report.pdf", kAttachStreamNoCompress), NOERROR);
  ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
  NOTEID id = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  ASSERT_EQ(NotesCloseNote(note), NOERROR);

  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
  NotesBlockRef item{};
  // The id is kept because the item can no longer supply it once the file is detached.
  uint32_t objectId = FirstObjectId(note, &item);
  ASSERT_NE(objectId, 0u);
  char name[64];
  NotesBlockRef value{};
  DWORD length = 0;
  ASSERT_EQ(NotesQueryItem(item, name, sizeof name, nullptr, nullptr, nullptr, &value, &length), NOERROR);
  const uint8_t* p = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  // The name fills the rest of the value after the type word and the record. It has no terminator,
  // so its length comes from the value's length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 2 + sizeof(FILEOBJECT), length - 2 - sizeof(FILEOBJECT)),
            "report.pdf");
  NotesUnlockHandle(value.pool);

  const std::string out = PathIn("out.bin");
  ASSERT_EQ(NotesExtractFile(note, item, out.c_str(), nullptr), NOERROR);
  EXPECT_EQ(ReadFile(out), bytes);
  std::vector<std::string> pieces;
  ASSERT_EQ(NotesExtractFileToCallback(note, item, nullptr, 0, Collect, &pieces), NOERROR);
  ASSERT_EQ(pieces.size(), 3u);  // 16,384 + 16,384 + 7,232
  EXPECT_EQ(pieces[0].size(), kExtractPieceSize);
  EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], bytes);
  DWORD size = 0;
  EXPECT_EQ(NotesGetObjectSize(db.handle(), objectId, kObjectTypeAny, &size), NOERROR);
  EXPECT_EQ(size, 40000u);

  // A detach takes effect with the save.
  ASSERT_EQ(NotesDetachFile(note, item), NOERROR);
  EXPECT_EQ(NotesGetObjectSize(db.handle(), objectId, kObjectTypeAny, &size), NOERROR);
  ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
  EXPECT_EQ(NotesGetObjectSize(db.handle(), objectId, kObjectTypeAny, &size), ERR_OBJECT_NOT_FOUND);
  NotesCloseNote(note);
}

TEST_F(StoreObjects, UnsavedAttachmentsGoWithTheirHandleAndBadInputIsRefused) {
  TestDb db("o.nsf");
  const std::string src = WriteFile("in.bin", "hello");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db.handle(), &note), NOERROR);
  EXPECT_EQ(NotesAttachFile(note, "$FILE", 5, PathIn("missing").c_str(), "x", 0), ERR_FILE_OPEN);
  EXPECT_EQ(NotesAttachFile(note, "$FILE", 5, DataDir().c_str(), "x", 0), ERR_FILE_OPEN);  // a directory
  ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, src.c_str(), nullptr, 0), NOERROR);
  // The object is in the store as soon as the file is attached, before any save. The id is noted
  // now to look for it after the note is closed.
  uint32_t objectId = FirstObjectId(note);
  DWORD size = 0;
  EXPECT_EQ(NotesGetObjectSize(db.handle(), objectId, kObjectTypeAny, &size), NOERROR);
  // A text item is no file object.
  ASSERT_EQ(NotesSetItemText(note, "Subject", "s", 0xFFFF), NOERROR);
  NotesBlockRef text{};
  ASSERT_EQ(NotesGetItemInfo(note, "Subject", &text, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(NotesExtractFile(note, text, PathIn("o").c_str(), nullptr), ERR_BAD_DATA);
  EXPECT_EQ(NotesDetachFile(note, text), ERR_BAD_DATA);
  // Closing without a save gives up the attachment, so its object must be gone from the store as
  // well.
  ASSERT_EQ(NotesCloseNote(note), NOERROR);
  EXPECT_EQ(NotesGetObjectSize(db.handle(), objectId, kObjectTypeAny, &size), ERR_OBJECT_NOT_FOUND);
}

TEST_F(StoreObjects, AllocatedObjectsAreWrittenAndReadByRange) {
  TestDb db("o.nsf");
  DWORD id = 0;
  ASSERT_EQ(NotesAllocObject(db.handle(), 10, 1, 0, &id), NOERROR);
  DHANDLE block = NULLHANDLE;
  ASSERT_EQ(NotesAllocHandle(kMemBlockType, 4, &block), NOERROR);
  std::memcpy(NotesLockHandle(block), "ABCD", 4);
  NotesUnlockHandle(block);
  // Offset 6 and length 4 fill the last four of the object's 10 bytes, which is the furthest a
  // write of this length can start.
  EXPECT_EQ(NotesWriteObject(db.handle(), id, block, 6, 4), NOERROR);
  // 7 + 4 is 11, one byte more than the object has.
  EXPECT_EQ(NotesWriteObject(db.handle(), id, block, 7, 4), ERR_BAD_ARGUMENT);  // past the end
  // The object has room for five bytes here, but the block holds only four.
  EXPECT_EQ(NotesWriteObject(db.handle(), id, block, 0, 5), ERR_BAD_ARGUMENT);  // past the block
  NotesFreeHandle(block);

  // kObjectReadAll reads from the offset to the end, so offset 8 gives two bytes. The six bytes
  // never written read as zeros. A range of 9 and 2 would end at 11 and is refused, not shortened;
  // offset 11 is refused even with length 0, as it starts past the end.
  struct Case {
    DWORD offset, length;
    NotesStatus status;
    std::string bytes;
  } cases[] = {{0, kObjectReadAll, NOERROR, std::string(6, '\0') + "ABCD"},
               {6, 2, NOERROR, "AB"},
               {8, kObjectReadAll, NOERROR, "CD"},
               {9, 2, ERR_BAD_ARGUMENT, ""},
               {11, 0, ERR_BAD_ARGUMENT, ""}};
  for (const Case& c : cases) {
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(NotesReadObject(db.handle(), id, c.offset, c.length, &h), c.status) << c.offset;
    // A refused row has no bytes to compare, so only its status counts.
    if (c.status != NOERROR) continue;
    EXPECT_EQ(std::string(static_cast<const char*>(NotesLockHandle(h)), c.bytes.size()), c.bytes);
    NotesFreeHandle(h);
  }
  EXPECT_EQ(NotesFreeObject(db.handle(), id), NOERROR);
  // A freed object is unknown from then on, so a second free is reported and does not pass
  // silently.
  EXPECT_EQ(NotesFreeObject(db.handle(), id), ERR_OBJECT_NOT_FOUND);
  DHANDLE h = NULLHANDLE;
  EXPECT_EQ(NotesReadObject(db.handle(), id, 0, kObjectReadAll, &h), ERR_OBJECT_NOT_FOUND);
}

TEST_F(StoreObjects, OleObjectsAreOpaqueObjectsNamedByTheirInfoItem) {
  TestDb db("o.nsf");
  const std::string bytes = Pattern(3000);
  const std::string src = WriteFile("ole.bin", bytes);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db.handle(), &note), NOERROR);
  uint8_t clsid[16] = {1, 2, 3};
  ASSERT_EQ(NotesAttachOleObject(note, src.c_str(), "EXT12345", "A sheet", "Body", clsid, 3, 0x7), NOERROR);
  ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
  const std::string out = PathIn("ole.out");
  ASSERT_EQ(NotesExtractOleObject(note, "EXT12345", out.c_str()), NOERROR);
  EXPECT_EQ(ReadFile(out), bytes);
  // "EXT1234" is the start of the stored name, which shows that names must match in full.
  EXPECT_EQ(NotesExtractOleObject(note, "EXT1234", out.c_str()), ERR_OBJECT_NOT_FOUND);

  NotesBlockRef value{};
  DWORD length = 0;
  ASSERT_EQ(NotesGetItemInfo(note, "$OLEOBJINFO", nullptr, nullptr, &value, &length), NOERROR);
  const uint8_t* p = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  EXPECT_EQ(le::U16(p, 2), SIG_CD_OLEOBJINFO);
  // The call was given 0x7 and the record holds 0x5, so the bit 0x2 is not carried over from the
  // caller.
  EXPECT_EQ(le::U32(p, 2 + offsetof(CDOLEOBJINFO, Flags)), 0x5u);
  // The three texts follow the fixed record with nothing between them: 8 characters of object
  // name, 7 of description and 4 of item name, 19 in all.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 2 + sizeof(CDOLEOBJINFO), 8 + 7 + 4), "EXT12345A sheetBody");
  // The id is read while the info item is still there, as the object must be looked up after its
  // removal.
  const uint32_t id = le::U32(p, 2 + kOleInfoObjectIdOffset);
  NotesUnlockHandle(value.pool);

  ASSERT_EQ(NotesRemoveOleObject(note, "EXT12345", 1), NOERROR);
  ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
  DWORD size = 0;
  // The saved removal has to delete the object too, and not just the item that names it.
  EXPECT_EQ(NotesGetObjectSize(db.handle(), id, kObjectTypeAny, &size), ERR_OBJECT_NOT_FOUND);
  NotesCloseNote(note);
}

TEST_F(StoreObjects, CopiesOfANoteOwnTheirAttachments) {
  TestDb db("o.nsf");
  TestDb other("p.nsf");
  const std::string bytes = Pattern(5000);
  const std::string src = WriteFile("in.bin", bytes);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db.handle(), &note), NOERROR);
  ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, src.c_str(), "a.bin", 0), NOERROR);
  ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
  NOTEID original = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &original);

  // An in-memory copy saved as a new note, and a copy into another database.
  NOTEHANDLE copy = NULLHANDLE;
  ASSERT_EQ(NotesCopyNote(note, &copy), NOERROR);
  ORIGINATORID oid{};
  ASSERT_EQ(NotesNewOriginatorId(db.handle(), &oid), NOERROR);
  const NOTEID none = 0;
  // The copy starts with the original's identity. A new originator id and a note id of 0 make the
  // save store it as a note of its own.
  NotesSetNoteHeader(copy, kNoteFieldOriginatorId, &oid);
  NotesSetNoteHeader(copy, kNoteFieldId, &none);
  ASSERT_EQ(NotesUpdateNote(copy, 0), NOERROR);
  // Different ids prove that the bytes were copied into a second object. With a shared one, the
  // detach below would take the file from both notes.
  EXPECT_NE(FirstObjectId(copy), FirstObjectId(note));
  NOTEID elsewhere = 0;
  // This copy is made by note id from the stored note, so it has to run after the first save and
  // before the original loses its file.
  ASSERT_EQ(NotesCopyNoteToDatabase(db.handle(), nullptr, nullptr, original, other.handle(), nullptr, nullptr,
                                    &elsewhere, nullptr),
            NOERROR);

  // The original drops its attachment; both copies keep theirs.
  NotesBlockRef item{};
  FirstObjectId(note, &item);
  ASSERT_EQ(NotesDetachFile(note, item), NOERROR);
  ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
  NotesCloseNote(note);
  const std::string out = PathIn("out.bin");
  // The reference still points at the original's item, so it is fetched again from each copy
  // before extraction.
  FirstObjectId(copy, &item);
  ASSERT_EQ(NotesExtractFile(copy, item, out.c_str(), nullptr), NOERROR);
  EXPECT_EQ(ReadFile(out), bytes);
  NotesCloseNote(copy);
  ASSERT_EQ(NotesOpenNote(other.handle(), elsewhere, 0, &copy), NOERROR);
  FirstObjectId(copy, &item);
  ASSERT_EQ(NotesExtractFile(copy, item, out.c_str(), nullptr), NOERROR);
  EXPECT_EQ(ReadFile(out), bytes);
  NotesCloseNote(copy);
}

// A "$FILE" item whose object is gone (its note was deleted, the item kept in another note) finds no object, never
// the bytes of an object attached later: an object id is given once, in a new file and in a file written before
// the store kept the highest id it gave (its objects still read).
TEST_F(StoreObjects, AnObjectIdIsNeverGivenTwice) {
  // Both passes expect the same outcome; the second first strips the file of its record of the
  // highest id.
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "a file of the earlier layout" : "a new file");
    const std::string file = older ? "older.nsf" : "new.nsf";
    TestDb db(file);
    // The lambda returns a value, so it uses EXPECT, because ASSERT works only in functions
    // returning void. Each call may overwrite "in.bin", since the store already holds the earlier
    // bytes.
    auto attach = [&](const std::string& name, const std::string& bytes) {
      NOTEHANDLE note = NULLHANDLE;
      EXPECT_EQ(NotesCreateNote(db.handle(), &note), NOERROR);
      EXPECT_EQ(NotesAttachFile(note, "$FILE", 5, WriteFile("in.bin", bytes).c_str(), name.c_str(), 0), NOERROR);
      EXPECT_EQ(NotesUpdateNote(note, 0), NOERROR);
      NOTEID id = 0;
      NotesGetNoteHeader(note, kNoteFieldId, &id);
      NotesCloseNote(note);
      return id;
    };
    const NOTEID kept = attach("kept.bin", Pattern(300));
    // This note comes second so that its object has the highest id. Once it is deleted, a store
    // that just took the highest id present plus one would give the same id again.
    const NOTEID lost = attach("lost.bin", "the lost attachment");
    if (older) {
      // The database is closed while the row is deleted directly in the file, and reopening makes
      // the store start without that row. The lost object is still present at this point, so its
      // id can still be seen in the file.
      db.Close();
      testkit::SqlRows(PathIn(file), "DELETE FROM db_info WHERE key = 'object_high'");
      db.Reopen();
    }
    // The lost note's "$FILE" item, kept in a new note; then the lost note is deleted with its object, and a newer
    // note gets an attachment of its own.
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), lost, 0, &note), NOERROR);
    // These are copies of the values, so they outlive both the closed handle and the deleted note.
    const std::vector<std::vector<uint8_t>> values = testkit::ReadItemValues(note, "$FILE");
    NotesCloseNote(note);
    ASSERT_EQ(values.size(), 1u);
    ASSERT_EQ(NotesDeleteNote(db.handle(), lost, 0), NOERROR);
    NOTEHANDLE holder = NULLHANDLE;
    ASSERT_EQ(NotesCreateNote(db.handle(), &holder), NOERROR);
    // The copied value begins with its type word, which this call takes as an argument of its own.
    // Pointer and length therefore both move by 2.
    ASSERT_EQ(NotesAppendItem(holder, 0, "$FILE", TYPE_OBJECT, values[0].data() + 2,
                              static_cast<DWORD>(values[0].size() - 2)),
              NOERROR);
    ASSERT_EQ(NotesUpdateNote(holder, 0), NOERROR);
    // The returned note id is not needed; the new object only has to exist so that it could be
    // mistaken for the lost one.
    attach("newer.bin", "the newer note's attachment");

    NotesBlockRef item{};
    FirstObjectId(holder, &item);
    const std::string out = PathIn("out.bin");
    // The second pass would otherwise find the file extracted by the first, and the read below
    // must show only what this extraction wrote.
    std::remove(out.c_str());
    EXPECT_EQ(NotesExtractFile(holder, item, out.c_str(), nullptr), ERR_OBJECT_NOT_FOUND);
    EXPECT_NE(ReadFile(out), "the newer note's attachment");
    NotesCloseNote(holder);
    // The older note's attachment still reads.
    ASSERT_EQ(NotesOpenNote(db.handle(), kept, 0, &note), NOERROR);
    FirstObjectId(note, &item);
    ASSERT_EQ(NotesExtractFile(note, item, out.c_str(), nullptr), NOERROR);
    EXPECT_EQ(ReadFile(out), Pattern(300));
    NotesCloseNote(note);
  }
}

}  // namespace
}  // namespace objects_test
