// Values an open note gives up once a reader has its own copy: read again from the file wherever they are asked
// for, kept when anybody else may have changed them, and never taken from a save that is no longer the note's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

using testkit::ItemSnapshot;
using testkit::ReadItems;
using testkit::TestDb;

class StoreRelease : public testkit::ZeltoTest {};

// A value of `size` bytes that differs from the values of other seeds at every few bytes.
std::string Pattern(size_t size, uint32_t seed) {
  std::string v(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : v) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return v;
}

// The value of the reference (without its type word), "" when its block answers nothing.
std::string Bytes(NotesBlockRef value, DWORD length) {
  const char* p = static_cast<const char*>(NotesLockHandle(value.pool));
  if (p == nullptr) return "";
  std::string out(p + value.block + 2, length - 2);
  NotesUnlockHandle(value.pool);
  return out;
}

// Every value of the name as a reader sees it through item and value references.
std::vector<std::string> Values(NOTEHANDLE note, const char* name) {
  std::vector<std::string> out;
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, name, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    out.push_back(Bytes(value, length));
    st = NotesGetNextItemInfo(note, item, name, &item, nullptr, &value, &length);
  }
  EXPECT_EQ(st, ERR_ITEM_NOT_FOUND);
  return out;
}

// Reads each value of the name once, as the rich-text loader does, and gives it up; the references it read.
std::vector<NotesBlockRef> CopyAndRelease(NOTEHANDLE note, const char* name, std::vector<bool>* released) {
  std::vector<NotesBlockRef> refs;
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, name, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    EXPECT_FALSE(Bytes(value, length).empty());
    released->push_back(PlatformReleaseItemValue(note, item) != 0);
    refs.push_back(value);
    st = NotesGetNextItemInfo(note, item, name, &item, nullptr, &value, &length);
  }
  return refs;
}

NOTEHANDLE Open(const TestDb& db, NOTEID id) {
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
  return note;
}

TEST_F(StoreRelease, ReleasedValuesReadBackFromTheFileForEveryReader) {
  TestDb db("release.nsf");
  const std::vector<std::string> bodies = {Pattern(70000, 1), Pattern(3, 2), Pattern(40001, 3)};
  auto b = db.Note();
  b.Text("Subject", "kept").RichText("Body", bodies[0]).Number("N", 7).RichText("Body", bodies[1]);
  b.RichText("Body", bodies[2]);
  const NOTEID id = b.Save();
  ASSERT_NE(id, 0u);

  // What a handle that never gave anything up answers.
  NOTEHANDLE note = Open(db, id);
  const std::vector<ItemSnapshot> items = ReadItems(note);
  char text[256] = {};
  NotesItemToText(note, "Body", text, sizeof text, ';');
  const std::string bodyText = text;
  NotesCloseNote(note);
  std::vector<ItemSnapshot> saved = items;
  saved.erase(saved.begin());
  saved.push_back(ItemSnapshot{"Subject", kItemSummary, TYPE_TEXT, "changed"});

  // Each way in reads the values again from the file, on a handle that gave them all up.
  struct Reader {
    const char* what;
    void (*check)(const TestDb& db, NOTEHANDLE note, const std::vector<std::string>& bodies,
                  const std::vector<ItemSnapshot>& items, const std::vector<ItemSnapshot>& saved,
                  const std::string& bodyText);
  } readers[] = {
      {"value references",
       [](const TestDb&, NOTEHANDLE note, const std::vector<std::string>& bodies, const std::vector<ItemSnapshot>&,
          const std::vector<ItemSnapshot>&, const std::string&) { EXPECT_EQ(Values(note, "Body"), bodies); }},
      {"item text",
       [](const TestDb&, NOTEHANDLE note, const std::vector<std::string>&, const std::vector<ItemSnapshot>&,
          const std::vector<ItemSnapshot>&, const std::string& bodyText) {
         char got[256] = {};
         NotesItemToText(note, "Body", got, sizeof got, ';');
         EXPECT_EQ(std::string(got), bodyText);
       }},
      {"scan",
       [](const TestDb&, NOTEHANDLE note, const std::vector<std::string>&, const std::vector<ItemSnapshot>& items,
          const std::vector<ItemSnapshot>&, const std::string&) { EXPECT_EQ(ReadItems(note), items); }},
      {"copy of the note",
       [](const TestDb&, NOTEHANDLE note, const std::vector<std::string>&, const std::vector<ItemSnapshot>& items,
          const std::vector<ItemSnapshot>&, const std::string&) {
         NOTEHANDLE copy = NULLHANDLE;
         ASSERT_EQ(NotesCopyNote(note, &copy), NOERROR);
         EXPECT_EQ(ReadItems(copy), items);
         NotesCloseNote(copy);
       }},
      {"save of another item",
       [](const TestDb& db, NOTEHANDLE note, const std::vector<std::string>& bodies, const std::vector<ItemSnapshot>&,
          const std::vector<ItemSnapshot>& saved, const std::string&) {
         ASSERT_EQ(NotesSetItemText(note, "Subject", "changed", 0xFFFF), NOERROR);
         NOTEID id = 0;
         NotesGetNoteHeader(note, kNoteFieldId, &id);
         ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
         NOTEHANDLE again = Open(db, id);
         EXPECT_EQ(ReadItems(again), saved);
         NotesCloseNote(again);
         // The values the save left in their rows still read back through this handle, and a second save of the
         // handle keeps them.
         ASSERT_EQ(NotesSetItemText(note, "Subject", "again", 0xFFFF), NOERROR);
         ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
         EXPECT_EQ(Values(note, "Body"), bodies);
         again = Open(db, id);
         EXPECT_EQ(Values(again, "Body"), bodies);
         NotesCloseNote(again);
       }},
      {"save with an item removed before them",
       [](const TestDb& db, NOTEHANDLE note, const std::vector<std::string>& bodies, const std::vector<ItemSnapshot>&,
          const std::vector<ItemSnapshot>&, const std::string&) {
         ASSERT_EQ(NotesDeleteItem(note, "N"), NOERROR);
         ASSERT_EQ(NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, "zz", 2), NOERROR);
         NOTEID id = 0;
         NotesGetNoteHeader(note, kNoteFieldId, &id);
         ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
         std::vector<std::string> expected = bodies;
         expected.push_back("zz");
         NOTEHANDLE again = Open(db, id);
         EXPECT_EQ(Values(again, "Body"), expected);
         NotesCloseNote(again);
         EXPECT_EQ(Values(note, "Body"), expected);
       }},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.what);
    note = Open(db, id);
    const uint32_t handles = HostLiveMemoryHandles();
    std::vector<bool> released;
    const std::vector<NotesBlockRef> stale = CopyAndRelease(note, "Body", &released);
    EXPECT_EQ(released, std::vector<bool>(3, true));
    EXPECT_EQ(HostLiveMemoryHandles(), handles - 3) << "the note holds no block for the values it gave up";
    for (const NotesBlockRef& ref : stale) EXPECT_EQ(NotesLockHandle(ref.pool), nullptr) << "no bytes behind it";
    r.check(db, note, bodies, items, saved, bodyText);
    NotesCloseNote(note);
  }
}

TEST_F(StoreRelease, ValuesOthersMayHaveChangedAreKept) {
  TestDb db("kept.nsf");
  const std::string body = Pattern(5000, 9);
  const NOTEID id = db.Note().RichText("Body", body).TextList("List", {"a", "b"}).Save();
  ASSERT_NE(id, 0u);
  struct Case {
    const char* what;
    const char* name;
    void (*before)(NOTEHANDLE note, NotesBlockRef body, NotesBlockRef value);  // refs of "Body"
    std::string expected;
  } cases[] = {
      {"read twice", "Body",
       [](NOTEHANDLE, NotesBlockRef, NotesBlockRef value) {
         NotesLockHandle(value.pool);
         NotesUnlockHandle(value.pool);
         NotesLockHandle(value.pool);
         NotesUnlockHandle(value.pool);
       },
       body},
      {"written in place", "Body",
       [](NOTEHANDLE, NotesBlockRef, NotesBlockRef value) {
         static_cast<char*>(NotesLockHandle(value.pool))[2] ^= 0x55;
         NotesUnlockHandle(value.pool);
       },
       std::string(1, static_cast<char>(body[0] ^ 0x55)) + body.substr(1)},
      {"still locked", "Body", [](NOTEHANDLE, NotesBlockRef, NotesBlockRef value) { NotesLockHandle(value.pool); },
       body},
      {"resized", "Body",
       [](NOTEHANDLE, NotesBlockRef, NotesBlockRef value) {
         ASSERT_EQ(NotesReallocHandle(value.pool, NotesHandleSize(value.pool)), NOERROR);
       },
       body},
      {"replaced", "List",
       [](NOTEHANDLE note, NotesBlockRef, NotesBlockRef) {
         ASSERT_EQ(NotesAppendTextListEntry(note, "List", "c", 1, 0), NOERROR);
       },
       std::string("\x03\x00\x01\x00\x01\x00\x01\x00" "abc", 11)},
      {"appended", "New",
       [](NOTEHANDLE note, NotesBlockRef, NotesBlockRef) {
         ASSERT_EQ(NotesAppendItem(note, 0, "New", TYPE_COMPOSITE, "xy", 2), NOERROR);
       },
       "xy"},
      {"saved by this handle", "Body",
       [](NOTEHANDLE note, NotesBlockRef, NotesBlockRef) { ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR); }, body},
  };
  for (const Case& c : cases) {
    NOTEHANDLE note = Open(db, id);
    NotesBlockRef item{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NotesGetItemInfo(note, "Body", &item, nullptr, &value, &length), NOERROR) << c.what;
    c.before(note, item, value);
    ASSERT_EQ(NotesGetItemInfo(note, c.name, &item, nullptr, &value, &length), NOERROR) << c.what;
    const std::string read = Bytes(value, length);  // the reader's own copy, through one lock
    EXPECT_EQ(read, c.expected) << c.what;
    EXPECT_EQ(PlatformReleaseItemValue(note, item), 0) << c.what;
    EXPECT_EQ(Bytes(value, length), c.expected) << c.what << ": the block stays";
    while (NotesUnlockHandle(value.pool)) {
    }
    NotesCloseNote(note);
  }
}

TEST_F(StoreRelease, AnotherSaveInBetweenIsAConflictNotOtherBytes) {
  TestDb db("between.nsf");
  const std::string ours = Pattern(30000, 4), theirs = Pattern(30000, 5), replacement = Pattern(20, 6);
  const NOTEID id = db.Note().RichText("Body", ours).Text("S", "v").Save();
  ASSERT_NE(id, 0u);
  NOTEHANDLE a = Open(db, id);
  std::vector<bool> released;
  CopyAndRelease(a, "Body", &released);
  ASSERT_EQ(released, std::vector<bool>{true});

  // Another handle saves the note: its rows may now hold other bytes under the same ids.
  NOTEHANDLE b = Open(db, id);
  ASSERT_EQ(NotesDeleteItem(b, "Body"), NOERROR);
  ASSERT_EQ(NotesAppendItem(b, 0, "Body", TYPE_COMPOSITE, theirs.data(), static_cast<DWORD>(theirs.size())), NOERROR);
  ASSERT_EQ(NotesUpdateNote(b, 0), NOERROR);
  NotesCloseNote(b);

  NotesBlockRef item{}, value{};
  DWORD length = 0;
  EXPECT_EQ(NotesGetItemInfo(a, "Body", &item, nullptr, &value, &length), ERR_NOTE_CONFLICT);
  EXPECT_EQ(NotesGetItemInfo(a, "S", &item, nullptr, &value, &length), NOERROR) << "other items answer";
  EXPECT_NE(NotesUpdateNote(a, kUpdateForce), NOERROR) << "a save would lose the value";
  NOTEHANDLE check = Open(db, id);
  EXPECT_EQ(Values(check, "Body"), std::vector<std::string>{theirs});
  NotesCloseNote(check);

  // The value itself may still be replaced: the new one is saved.
  ASSERT_EQ(NotesDeleteItem(a, "Body"), NOERROR);
  ASSERT_EQ(NotesAppendItem(a, 0, "Body", TYPE_COMPOSITE, replacement.data(), 20), NOERROR);
  ASSERT_EQ(NotesUpdateNote(a, kUpdateForce), NOERROR);
  NotesCloseNote(a);
  check = Open(db, id);
  EXPECT_EQ(Values(check, "Body"), std::vector<std::string>{replacement});
  NotesCloseNote(check);
}

TEST_F(StoreRelease, TakenValueIsTheCallersAndTheNoteReadsItAgain) {
  TestDb db("take.nsf");
  const std::vector<std::string> bodies = {Pattern(70000, 11), Pattern(40001, 12)};
  const NOTEID id = db.Note().RichText("Body", bodies[0]).Text("S", "v").RichText("Body", bodies[1]).Save();
  ASSERT_NE(id, 0u);

  // Untouched values are handed over whole: type word and bytes, in a block the caller frees.
  NOTEHANDLE note = Open(db, id);
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  std::vector<DHANDLE> taken;
  for (NotesStatus st = NotesGetItemInfo(note, "Body", &item, nullptr, &value, &length); st == NOERROR;
       st = NotesGetNextItemInfo(note, item, "Body", &item, nullptr, &value, &length)) {
    const DHANDLE h = PlatformTakeItemValue(note, item);
    ASSERT_EQ(h, value.pool);
    EXPECT_EQ(PlatformTakeItemValue(note, item), NULLHANDLE) << "handed over once";
    const std::string bytes = Bytes(value, length);
    EXPECT_EQ(bytes, bodies[taken.size()]);
    EXPECT_EQ(le::U16(static_cast<const uint8_t*>(NotesLockHandle(h))), TYPE_COMPOSITE);
    NotesUnlockHandle(h);
    taken.push_back(h);
  }
  ASSERT_EQ(taken.size(), 2u);
  // The note answers the same values from the file, in blocks of its own; the caller's blocks stay the caller's.
  EXPECT_EQ(Values(note, "Body"), bodies);
  ASSERT_EQ(NotesGetItemInfo(note, "Body", &item, nullptr, &value, &length), NOERROR);
  EXPECT_NE(value.pool, taken[0]);
  for (DHANDLE h : taken) EXPECT_EQ(NotesFreeHandle(h), NOERROR);
  EXPECT_EQ(Values(note, "Body"), bodies);
  NotesCloseNote(note);

  // Kept whenever the block may no longer hold the row's bytes, or has no row.
  struct Case {
    const char* what;
    const char* name;
    void (*before)(NOTEHANDLE note, NotesBlockRef value);  // value of the first "Body"
    std::string expected;
  } cases[] = {
      {"read once", "Body",
       [](NOTEHANDLE, NotesBlockRef value) {
         NotesLockHandle(value.pool);
         NotesUnlockHandle(value.pool);
       },
       bodies[0]},
      {"still locked", "Body", [](NOTEHANDLE, NotesBlockRef value) { NotesLockHandle(value.pool); }, bodies[0]},
      {"resized", "Body",
       [](NOTEHANDLE, NotesBlockRef value) {
         ASSERT_EQ(NotesReallocHandle(value.pool, NotesHandleSize(value.pool)), NOERROR);
       },
       bodies[0]},
      {"appended", "New",
       [](NOTEHANDLE note, NotesBlockRef) {
         ASSERT_EQ(NotesAppendItem(note, 0, "New", TYPE_COMPOSITE, "xy", 2), NOERROR);
       },
       "xy"},
      {"saved by this handle", "Body",
       [](NOTEHANDLE note, NotesBlockRef) { ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR); }, bodies[0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    note = Open(db, id);
    ASSERT_EQ(NotesGetItemInfo(note, "Body", &item, nullptr, &value, &length), NOERROR);
    c.before(note, value);
    ASSERT_EQ(NotesGetItemInfo(note, c.name, &item, nullptr, &value, &length), NOERROR);
    EXPECT_EQ(PlatformTakeItemValue(note, item), NULLHANDLE);
    while (NotesUnlockHandle(value.pool)) {
    }
    EXPECT_EQ(Bytes(value, length), c.expected) << "the block stays the note's";
    NotesCloseNote(note);
  }

  // Nor is the value of an item deleted since it was read.
  note = Open(db, id);
  ASSERT_EQ(NotesGetItemInfo(note, "S", &item, nullptr, &value, &length), NOERROR);
  ASSERT_EQ(NotesDeleteItem(note, "S"), NOERROR);
  EXPECT_EQ(PlatformTakeItemValue(note, item), NULLHANDLE);
  NotesCloseNote(note);

  // A value taken, then the note saved by another handle: the note has no value to answer, as after a release.
  note = Open(db, id);
  ASSERT_EQ(NotesGetItemInfo(note, "Body", &item, nullptr, &value, &length), NOERROR);
  const DHANDLE h = PlatformTakeItemValue(note, item);
  ASSERT_NE(h, NULLHANDLE);
  NOTEHANDLE other = Open(db, id);
  ASSERT_EQ(NotesSetItemText(other, "S", "w", 0xFFFF), NOERROR);
  ASSERT_EQ(NotesUpdateNote(other, 0), NOERROR);
  NotesCloseNote(other);
  EXPECT_EQ(NotesGetItemInfo(note, "Body", &item, nullptr, &value, &length), ERR_NOTE_CONFLICT);
  EXPECT_NE(NotesUpdateNote(note, kUpdateForce), NOERROR) << "a save would lose the value";
  EXPECT_EQ(NotesFreeHandle(h), NOERROR);
  NotesCloseNote(note);
}

}  // namespace
