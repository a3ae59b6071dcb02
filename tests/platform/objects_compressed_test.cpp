// Compressed attachments of the embedded store (host call): extraction inflates, the stored size is the one chosen,
// the callback's piece size is a host setting, and a failing extraction to a file can be forced.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

// Attaches one text twice with compression, once at its natural stored size and once in a larger
// object, and checks that both inflate to the same bytes. After a save and reopening, each item
// goes through the same steps: its record and object size, extraction in pieces, extraction to a
// file, and one forced failure of each kind. The piece size and the failures are host settings
// outside the note, so TearDown resets them.
class StoreCompressed : public testkit::ZeltoTest {
 protected:
  void TearDown() override {
    // A failed ASSERT can leave these settings in place. A piece size of 0 brings back the
    // default, kExtractPieceSize.
    PlatformSetExtractPieceSize(0);
    PlatformFailFileExtractions(0);
    PlatformFailCallbackExtractions(0);
    ZeltoTest::TearDown();
  }
};

// Each call adds one string, which keeps the piece borders visible to the test. Returning NOERROR
// lets the extraction go on.
NotesStatus Collect(const void* data, DWORD length, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(static_cast<const char*>(data), length);
  return NOERROR;
}

TEST_F(StoreCompressed, CompressedObjectsInflateOnExtractionAndKeepTheirStoredSize) {
  testkit::TestDb db("c.nsf");
  // The long run of one letter shrinks to well under 1,000 bytes, and "tail" shows whether the end
  // of the text survives.
  const std::string bytes = std::string(30000, 'z') + "tail";
  const std::string src = WriteFile("in.txt", bytes);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db.handle(), &note), NOERROR);
  // A compression type of 0 is refused by this call, which only makes sense for compressed data.
  EXPECT_EQ(PlatformAttachFileCompressed(note, src.c_str(), "a.txt", 0, 0), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PlatformAttachFileCompressed(note, src.c_str(), "a.txt", 1, 10), ERR_BAD_ARGUMENT);  // below the stream
  ASSERT_EQ(PlatformAttachFileCompressed(note, src.c_str(), "a.txt", 1, 0), NOERROR);
  // The stored size of 40,000 exceeds even the 30,004 bytes of the text, so extraction must cope
  // with an object longer than its stream.
  ASSERT_EQ(PlatformAttachFileCompressed(note, src.c_str(), "b.txt", 1, 40000), NOERROR);
  ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
  NOTEID id = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  NotesCloseNote(note);
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);

  NotesBlockRef item{}, value{};
  DWORD length = 0;
  ASSERT_EQ(NotesGetItemInfo(note, "$FILE", &item, nullptr, &value, &length), NOERROR);
  std::vector<NotesBlockRef> items{item};
  NotesBlockRef next{};
  ASSERT_EQ(NotesGetNextItemInfo(note, item, "$FILE", &next, nullptr, &value, &length), NOERROR);
  items.push_back(next);
  const DWORD stored[] = {0, 40000};
  for (size_t i = 0; i < items.size(); ++i) {
    const uint8_t* v = nullptr;
    NotesBlockRef valueRef{};
    DWORD valueLength = 0;
    if (i == 0) NotesGetItemInfo(note, "$FILE", nullptr, nullptr, &valueRef, &valueLength);
    else NotesGetNextItemInfo(note, items[0], "$FILE", nullptr, nullptr, &valueRef, &valueLength);
    v = static_cast<const uint8_t*>(NotesLockHandle(valueRef.pool)) + valueRef.block;
    FILEOBJECT fo;
    // The record starts after the two-byte type word and is copied out, since its address in the
    // block need not be aligned for the struct.
    std::memcpy(&fo, v + 2, sizeof fo);
    NotesUnlockHandle(valueRef.pool);
    EXPECT_EQ(fo.CompressionType, 1);
    // The record tells the inflated size, 30,004, whatever the object takes up in the store.
    EXPECT_EQ(fo.FileSize, bytes.size());
    DBHANDLE dbh = NULLHANDLE;
    NotesGetNoteHeader(note, kNoteFieldDatabase, &dbh);
    DWORD size = 0;
    ASSERT_EQ(NotesGetObjectSize(dbh, fo.ObjectID, kObjectTypeAny, &size), NOERROR);
    if (stored[i]) EXPECT_EQ(size, stored[i]);
    else EXPECT_LT(size, 1000u);  // the stream itself

    // 0 stands for the default size. At 1,000 bytes the text needs at least 31 pieces, and the
    // limit applies to inflated bytes.
    for (DWORD piece : {0u, 1000u}) {
      PlatformSetExtractPieceSize(piece);
      std::vector<std::string> pieces;
      ASSERT_EQ(NotesExtractFileToCallback(note, items[i], nullptr, 0, Collect, &pieces), NOERROR);
      std::string joined;
      for (const std::string& p : pieces) {
        EXPECT_LE(p.size(), piece ? piece : kExtractPieceSize);
        joined += p;
      }
      EXPECT_EQ(joined, bytes);
    }
    const std::string out = PathIn("out.txt");
    ASSERT_EQ(NotesExtractFile(note, items[i], out.c_str(), nullptr), NOERROR);
    EXPECT_EQ(ReadFile(out), bytes);
    PlatformFailFileExtractions(1);
    EXPECT_EQ(NotesExtractFileWithFlags(note, items[i], PathIn("never.txt").c_str(), nullptr, 0x100), ERR_IO);
    EXPECT_EQ(ReadFile(PathIn("never.txt")), "");
    EXPECT_EQ(NotesExtractFile(note, items[i], out.c_str(), nullptr), NOERROR);  // one failure only
    PlatformFailCallbackExtractions(1);
    std::vector<std::string> none;
    EXPECT_EQ(NotesExtractFileToCallback(note, items[i], nullptr, 0, Collect, &none), ERR_IO);
    // The forced failure comes before the first piece, so the callback has received nothing.
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(NotesExtractFileToCallback(note, items[i], nullptr, 0, Collect, &none), NOERROR);  // one failure only
  }
  NotesCloseNote(note);
}

}  // namespace
