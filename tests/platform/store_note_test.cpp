// Notes and items of the embedded store: round trips through the file, item walks, copies, deletes, conflicts
// and a save interrupted inside its transaction.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "platform/core/memory.h"
#include "platform/host.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace store_note_test {
namespace {

using testkit::ItemSnapshot;
using testkit::ReadItems;
using testkit::TestDb;

class StoreNote : public testkit::ZeltoTest {};

std::string Records(std::string_view description) {
  std::vector<uint8_t> r = testkit::BuildCdRecords(description);
  return std::string(r.begin(), r.end());
}

UNIVERSALNOTEID UnidOf(NOTEHANDLE note) {
  ORIGINATORID oid{};
  EXPECT_EQ(NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid), NOERROR);
  UNIVERSALNOTEID unid;
  std::memcpy(&unid, &oid, sizeof unid);
  return unid;
}

std::string ItemText(NOTEHANDLE note, const char* name) {
  char buffer[512];
  WORD n = NotesGetItemText(note, name, buffer, sizeof buffer);
  return std::string(buffer, n);
}

TEST_F(StoreNote, SavedNoteReadsBackWithItemOrderTypesFlagsAndBytes) {
  TestDb db("roundtrip.nsf");
  const std::string rt1 = Records("P T'first value'"), rt2 = Records("P T'second' P T'odd'"),
                    rt3 = Records("P F4,12,1 T'third value, bold monospace'");
  auto b = db.Note();
  b.Text("Form", "Memo")
      .RichText("Body", rt1)
      .TextList("Categories", {"alpha", "", "gamma"})
      .RichText("Body", rt2)
      .Number("Count", 42.5, 0)
      .RichText("Body", rt3)
      .Text("Hidden", "not in summary", 0)
      .Raw("$Placeholder", 0, "", kItemPlaceholder);
  const std::vector<ItemSnapshot> before = ReadItems(b.handle());
  ASSERT_EQ(before.size(), 8u);
  NOTEID id = b.Save();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(id % 4, 0u);

  db.Reopen();  // a fresh handle: everything comes from the file
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, kOpenExpand, &note), NOERROR);
  EXPECT_EQ(ReadItems(note), before);

  // The three values of "Body" in order, through the same-name walk.
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  NotesItemType type = 0;
  std::vector<std::string> bodies;
  NotesStatus st = NotesGetItemInfo(note, "body", &item, &type, &value, &length);
  while (st == NOERROR) {
    EXPECT_EQ(type, TYPE_COMPOSITE);
    const char* p = static_cast<const char*>(NotesLockHandle(value.pool));
    bodies.emplace_back(p + value.block + 2, length - 2);
    NotesUnlockHandle(value.pool);
    st = NotesGetNextItemInfo(note, item, "Body", &item, &type, &value, &length);
  }
  EXPECT_EQ(st, ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(bodies, (std::vector<std::string>{rt1, rt2, rt3}));

  // Opened with summary items only: just the items that carry the flag, and such a note cannot be saved.
  NOTEHANDLE summary = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, kOpenSummary, &summary), NOERROR);
  std::vector<ItemSnapshot> got = ReadItems(summary);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "Form");
  EXPECT_EQ(got[1].name, "Categories");
  EXPECT_EQ(NotesUpdateNote(summary, kUpdateForce), ERR_NOTE_INCOMPLETE);
  NotesCloseNote(summary);
  NotesCloseNote(note);
}

// Values of every length read back whole, around the length up to which a value comes with its item's row; a
// value row holding a number instead of bytes is refused when the note is opened, short or long.
TEST_F(StoreNote, ValuesAroundTheShortLengthAndValueRowsOfAnotherKind) {
  TestDb db("lengths.nsf");
  std::vector<std::pair<NOTEID, std::string>> saved;
  for (size_t length : {1u, 511u, 512u, 513u, 5000u}) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    saved.emplace_back(db.Note().Text("Subject", text).Text("Other", "kept").Save(), text);
  }
  for (const auto& [id, text] : saved) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
    std::vector<char> buffer(8192);
    WORD n = NotesGetItemText(note, "Subject", buffer.data(), static_cast<WORD>(buffer.size()));
    EXPECT_EQ(std::string(buffer.data(), n), text) << text.size();
    EXPECT_EQ(ItemText(note, "Other"), "kept");
    NotesCloseNote(note);
  }
  db.Close();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(PathIn("lengths.nsf").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "UPDATE items SET value = 7 WHERE name_fold = 'subject'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  db.Reopen();
  for (const auto& [id, text] : saved) {
    NOTEHANDLE note = 1;
    EXPECT_NE(NotesOpenNote(db.handle(), id, 0, &note), NOERROR) << text.size();
    EXPECT_EQ(note, NULLHANDLE);
  }
}

// A note of several megabytes in long values (read into blocks made together) and a few short ones: each value
// reads back, is deleted, grown and saved on its own, and closing the notes leaves no handle behind. Opened by a
// fresh connection, the note's rows and values pass through a few pages of SQLite's cache taken again and again,
// not fresh memory for each page (the rows alone fill 1.6 MB of pages, the values read before the note turned out
// large another 0.5 MB).
TEST_F(StoreNote, ALargeNotesValuesLiveOnTheirOwn) {
  TestDb db("large.nsf");
  const uint32_t live = HostLiveMemoryHandles();
  auto b = db.Note();
  b.Text("Form", "Memo");
  for (int i = 0; i < 100; ++i) {
    std::string value(i == 50 ? 1500000 : 30750 + i, static_cast<char>('A' + i % 26));
    value[0] = static_cast<char>(i);
    b.Raw("Part", TYPE_TEXT, value);
  }
  b.Text("Tail", "kept");
  const NOTEID id = b.Save();
  db.Close();
  db.Reopen();
  sqlite3_int64 used = 0, peak = 0, now = 0;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &peak, 1), SQLITE_OK);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &peak, 0), SQLITE_OK);
  EXPECT_LT(peak - used, 600000) << "SQLite's memory while the note was read";
  std::vector<ItemSnapshot> items = ReadItems(note);
  ASSERT_EQ(items.size(), 102u);
  for (int i = 0; i < 100; ++i) {
    const ItemSnapshot& it = items[static_cast<size_t>(i) + 1];
    ASSERT_EQ(it.value.size(), i == 50 ? 1500000u : 30750u + i) << i;
    EXPECT_EQ(it.value[0], static_cast<char>(i));
    EXPECT_EQ(it.value.find_first_not_of(static_cast<char>('A' + i % 26), 1), std::string::npos) << i;
  }
  // A second reader of the same note has its own blocks.
  NOTEHANDLE other = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &other), NOERROR);
  // Delete the first half of the values (the large one among them), add a longer one, save and read back.
  NotesBlockRef at{};
  for (int i = 0; i < 51; ++i) {
    ASSERT_EQ(NotesGetItemInfo(note, "Part", &at, nullptr, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NotesDeleteItemByBlock(note, at), NOERROR);
  }
  const std::string added(70000, 'z');
  ASSERT_EQ(NotesAppendItem(note, 0, "Part", TYPE_TEXT, added.data(), static_cast<DWORD>(added.size())), NOERROR);
  ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
  NotesCloseNote(note);
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
  std::vector<ItemSnapshot> after = ReadItems(note);
  std::vector<ItemSnapshot> expected(items.begin(), items.begin() + 1);
  expected.insert(expected.end(), items.begin() + 52, items.end());
  expected.push_back(ItemSnapshot{"Part", 0, TYPE_TEXT, added});
  ASSERT_EQ(after.size(), expected.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].name, expected[i].name) << i;
    EXPECT_EQ(after[i].value, expected[i].value) << i;
  }
  EXPECT_EQ(ReadItems(other), items);
  NotesCloseNote(note);
  NotesCloseNote(other);
  EXPECT_EQ(HostLiveMemoryHandles(), live);
}

namespace {

// Memory kept from an earlier use (blocks of one mapping freed together) for the next large note to read into.
void KeepMemory() {
  std::vector<DHANDLE> h(200, NULLHANDLE);
  {
    zelto_platform::BlocksInTurn turn(zelto_platform::MemKind::Handle);
    for (DHANDLE& one : h) ASSERT_EQ(turn.Add(30750, &one), NOERROR);
  }
  PlatformFreeHandlesTogether(h.data(), static_cast<uint32_t>(h.size()));
  EXPECT_GT(HostKeptMemory(), 0u);
}

}  // namespace

// A large note in a damaged database file reads as damaged data, never more, and leaves no block behind: the file
// cut short under the open database (by another process, a full disk), or one value's row linking to a page past
// the end, a value read after the rows (the note not yet known large) or one read as its row comes. Each read
// finds memory kept from an earlier use to read into, and the good read after them has every value right.
TEST_F(StoreNote, ALargeNoteInADamagedFileIsDamagedData) {
  TestDb db("damaged.nsf");
  const uint32_t live = HostLiveMemoryHandles();
  auto b = db.Note();
  for (int i = 0; i < 80; ++i) {
    std::string value(30750, static_cast<char>('a' + i % 26));
    std::snprintf(value.data() + 20000, 16, "<value %03d>", i);  // in the page after the value's row
    b.Raw("Part", TYPE_TEXT, value);
  }
  const NOTEID id = b.Save();
  db.Close();
  const std::string path = PathIn("damaged.nsf");
  std::string whole;
  {
    std::ifstream in(path, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(whole.size(), 2400000u);
  auto write = [&](const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  // The file with the link from a value's row to the page of its bytes holding its marker pointing past the end of
  // the file. The link is the page's number, found where it is written only once in the file; other bytes of the
  // file (ids, times) can hold the same four bytes, so the first of the next few values whose link is unique is taken.
  auto broken = [&](int value) {
    std::string bytes = whole;
    for (int v = value; v < value + 10; ++v) {
      char marker[16];
      std::snprintf(marker, sizeof marker, "<value %03d>", v);
      const uint32_t page = static_cast<uint32_t>(bytes.find(marker) / 16384) + 1;  // numbered from 1
      const std::string link = {static_cast<char>(page >> 24), static_cast<char>(page >> 16),
                                static_cast<char>(page >> 8), static_cast<char>(page)};
      const size_t row = bytes.find(link);
      if (row != std::string::npos && bytes.find(link, row + 1) == std::string::npos) {
        bytes.replace(row, 4, "\x7f\xff\xff\xf0", 4);
        break;
      }
    }
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"cut short", whole.substr(0, whole.size() * 97 / 100)},
               {"value 20 linked past the end", broken(20)},
               {"value 60 linked past the end", broken(60)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.bytes != whole);  // (not ASSERT_NE: it would print both files)
    db.Reopen();
    write(c.bytes);  // under the open database
    KeepMemory();
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db.handle(), id, 0, &note), ERR_BAD_DATA);
    EXPECT_EQ(note, NULLHANDLE);
    db.Close();
    EXPECT_EQ(HostLiveMemoryHandles(), live);
    write(whole);
  }
  db.Reopen();
  KeepMemory();
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
  const std::vector<ItemSnapshot> items = ReadItems(note);
  ASSERT_EQ(items.size(), 80u);
  for (int i = 0; i < 80; ++i) {
    char marker[16];
    std::snprintf(marker, sizeof marker, "<value %03d>", i);
    EXPECT_EQ(items[i].value.size(), 30750u);
    EXPECT_EQ(items[i].value.compare(20000, 11, marker), 0) << i;
    EXPECT_EQ(items[i].value.find_first_not_of(static_cast<char>('a' + i % 26)), 20000u) << i;
  }
  NotesCloseNote(note);
  EXPECT_EQ(HostLiveMemoryHandles(), live);
}

TEST_F(StoreNote, NextItemWalkSurvivesDeletionsAndValueRefsStayValid) {
  TestDb db("walk.nsf");
  auto b = db.Note();
  b.Text("A", "1").RichText("Body", "x1").Text("B", "2").RichText("Body", "x2").RichText("Body", "x3");
  NOTEHANDLE note = b.handle();
  NotesBlockRef first{}, value{};
  ASSERT_EQ(NotesGetItemInfo(note, "Body", &first, nullptr, &value, nullptr), NOERROR);
  NotesBlockRef second{};
  ASSERT_EQ(NotesGetNextItemInfo(note, first, "Body", &second, nullptr, nullptr, nullptr), NOERROR);
  // Callers find the next item before detaching the current one; the walk goes on from a deleted item.
  ASSERT_EQ(NotesDeleteItemByBlock(note, first), NOERROR);
  ASSERT_EQ(NotesDeleteItem(note, "B"), NOERROR);
  NotesBlockRef third{};
  ASSERT_EQ(NotesGetNextItemInfo(note, second, "Body", &third, nullptr, nullptr, nullptr), NOERROR);
  NotesBlockRef after{};
  EXPECT_EQ(NotesGetNextItemInfo(note, first, nullptr, &after, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(after.block, second.block) << "the next live item of any name after the deleted one";
  // The deleted value's block is still readable until the note closes.
  const char* p = static_cast<const char*>(NotesLockHandle(value.pool));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p + 2, 2), "x1");
  NotesUnlockHandle(value.pool);
  EXPECT_EQ(NotesDeleteItem(note, "B"), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(NotesDeleteItemByBlock(note, first), ERR_ITEM_NOT_FOUND);
  NOTEID id = b.SaveOpen();
  NOTEHANDLE again = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &again), NOERROR);
  std::vector<ItemSnapshot> items = ReadItems(again);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "A");
  EXPECT_EQ(items[1].value, "x2");
  EXPECT_EQ(items[2].value, "x3");
  NotesCloseNote(again);
}

// Notes made one after another (many within one hundredth of a second) get universal ids whose note parts differ
// and grow: readers tell notes apart by the note part (a sent copy keeps it; pictures' content ids carry it).
TEST_F(StoreNote, NotesMadeTogetherHaveNotePartsOfTheirOwn) {
  TestDb db("many.nsf");
  std::set<std::pair<uint32_t, uint32_t>> parts;
  uint64_t previous = 0;
  for (int i = 0; i < 200; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesCreateNote(db.handle(), &note), NOERROR);
    ORIGINATORID oid{};
    ASSERT_EQ(NotesGetNoteHeader(note, 2, &oid), NOERROR);
    const uint64_t part = (static_cast<uint64_t>(oid.Note.Innards[1]) << 32) | oid.Note.Innards[0];
    EXPECT_GT(part, previous);
    previous = part;
    parts.insert({oid.Note.Innards[1], oid.Note.Innards[0]});
    NotesCloseNote(note);
  }
  EXPECT_EQ(parts.size(), 200u);
}

TEST_F(StoreNote, OpenByUnidCopyDeleteAndCopyToDatabase) {
  TestDb db("source.nsf");
  TestDb target("target.nsf");
  auto b = db.Note();
  b.Text("Subject", "original").Number("N", 7);
  NOTEID id = b.SaveOpen();
  const UNIVERSALNOTEID unid = UnidOf(b.handle());

  NOTEHANDLE byUnid = NULLHANDLE;
  ASSERT_EQ(NotesOpenNoteByUnid(db.handle(), &unid, 0, &byUnid), NOERROR);
  NOTEID got = 0;
  NotesGetNoteHeader(byUnid, kNoteFieldId, &got);
  EXPECT_EQ(got, id);
  NOTEID infoId = 0;
  WORD cls = 0;
  EXPECT_EQ(NotesGetNoteInfoByUnid(db.handle(), &unid, &infoId, nullptr, nullptr, &cls), NOERROR);
  EXPECT_EQ(infoId, id);
  EXPECT_EQ(cls, kNoteClassDocument);

  // An in-memory copy with a new originator id and note id 0 saves as a new note; the source is unchanged.
  NOTEHANDLE copy = NULLHANDLE;
  ASSERT_EQ(NotesCopyNote(byUnid, &copy), NOERROR);
  ORIGINATORID oid{};
  ASSERT_EQ(NotesNewOriginatorId(db.handle(), &oid), NOERROR);
  NOTEID zero = 0;
  ASSERT_EQ(NotesSetNoteHeader(copy, kNoteFieldOriginatorId, &oid), NOERROR);
  ASSERT_EQ(NotesSetNoteHeader(copy, kNoteFieldId, &zero), NOERROR);
  ASSERT_EQ(NotesSetItemText(copy, "Subject", "copy", 0xFFFF), NOERROR);
  ASSERT_EQ(NotesUpdateNote(copy, 0), NOERROR);
  NOTEID copyId = 0;
  NotesGetNoteHeader(copy, kNoteFieldId, &copyId);
  EXPECT_NE(copyId, id);
  EXPECT_EQ(ItemText(byUnid, "Subject"), "original");
  NotesCloseNote(copy);
  NotesCloseNote(byUnid);

  // Copy into another database: the UNID is kept; a second copy replaces the first, it does not add a note.
  NOTEID newId = 0;
  WORD newClass = 0;
  ASSERT_EQ(NotesCopyNoteToDatabase(db.handle(), nullptr, nullptr, id, target.handle(), nullptr, nullptr, &newId,
                                    &newClass),
            NOERROR);
  EXPECT_EQ(newClass, kNoteClassDocument);
  NOTEHANDLE inTarget = NULLHANDLE;
  ASSERT_EQ(NotesOpenNoteByUnid(target.handle(), &unid, 0, &inTarget), NOERROR);
  EXPECT_EQ(ItemText(inTarget, "Subject"), "original");
  EXPECT_EQ(ReadItems(inTarget), ReadItems(b.handle()));
  NotesCloseNote(inTarget);
  ASSERT_EQ(NotesSetItemText(b.handle(), "Subject", "changed", 0xFFFF), NOERROR);
  ASSERT_EQ(NotesUpdateNote(b.handle(), 0), NOERROR);
  NOTEID secondId = 0;
  ASSERT_EQ(NotesCopyNoteToDatabase(db.handle(), nullptr, nullptr, id, target.handle(), nullptr, nullptr,
                                    &secondId, nullptr),
            NOERROR);
  EXPECT_EQ(secondId, newId);
  ASSERT_EQ(NotesOpenNoteByUnid(target.handle(), &unid, 0, &inTarget), NOERROR);
  EXPECT_EQ(ItemText(inTarget, "Subject"), "changed");
  NotesCloseNote(inTarget);

  // Delete: the note is gone by id and by UNID; its id is not given out again.
  ASSERT_EQ(NotesDeleteNote(db.handle(), id, kDeleteForce), NOERROR);
  NOTEHANDLE gone = NULLHANDLE;
  EXPECT_EQ(NotesOpenNote(db.handle(), id, 0, &gone), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(gone, NULLHANDLE);
  EXPECT_EQ(NotesOpenNoteByUnid(db.handle(), &unid, 0, &gone), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(NotesDeleteNote(db.handle(), id, 0), ERR_NOTE_NOT_FOUND);
  // Saving the open handle of a deleted note is refused unless forced.
  EXPECT_EQ(NotesUpdateNote(b.handle(), 0), ERR_NOTE_DELETED);
  NOTEID fresh = db.Note().Text("S", "new").Save();
  EXPECT_GT(fresh, copyId);
}

TEST_F(StoreNote, SavingOverAnotherHandlesSaveIsAConflictUnlessForced) {
  TestDb db("conflict.nsf");
  NOTEID id = db.Note().Text("S", "v1").Save();
  NOTEHANDLE a = NULLHANDLE, b = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &a), NOERROR);
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &b), NOERROR);
  ASSERT_EQ(NotesSetItemText(a, "S", "from a", 0xFFFF), NOERROR);
  ASSERT_EQ(NotesUpdateNote(a, 0), NOERROR);
  ASSERT_EQ(NotesUpdateNote(a, 0), NOERROR) << "a handle may save again after its own save";
  ASSERT_EQ(NotesSetItemText(b, "S", "from b", 0xFFFF), NOERROR);
  EXPECT_EQ(NotesUpdateNote(b, 0), ERR_NOTE_CONFLICT);
  NOTEHANDLE check = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &check), NOERROR);
  EXPECT_EQ(ItemText(check, "S"), "from a");
  NotesCloseNote(check);
  EXPECT_EQ(NotesUpdateNote(b, kUpdateForce), NOERROR);
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &check), NOERROR);
  EXPECT_EQ(ItemText(check, "S"), "from b");
  ORIGINATORID oid{};
  NotesGetNoteHeader(check, kNoteFieldOriginatorId, &oid);
  EXPECT_EQ(oid.Sequence, 4u) << "one more sequence number per save";
  NotesCloseNote(check);
  NotesCloseNote(a);
  NotesCloseNote(b);
}

// The child saves a changed note and is killed inside the save's transaction; the parent then finds the previous
// version and a database that still takes saves.
TEST_F(StoreNote, SaveKilledInsideItsTransactionLeavesThePreviousVersion) {
  SetIni("StoreDurability", "full");  // as saves run by default
  for (const char* point : {"update:note-written", "update:items-written"}) {
    SCOPED_TRACE(point);
    const std::string path = std::string("crash-") + (point[7] == 'n' ? "a" : "b") + ".nsf";
    NOTEID id = 0;
    {
      TestDb db(path);
      id = db.Note().Text("Subject", "version 1").RichText("Body", Records("P T'kept'")).Save();
    }  // no connection may cross the fork
    ASSERT_EQ(PlatformOpenStoreHandles(), 0u);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DBHANDLE h = NULLHANDLE;
      NOTEHANDLE n = NULLHANDLE;
      if (NotesOpenDatabase(path.c_str(), &h) != NOERROR || NotesOpenNote(h, id, 0, &n) != NOERROR) _exit(2);
      NotesSetItemText(n, "Subject", "version 2", 0xFFFF);
      NotesDeleteItem(n, "Body");
      NotesAppendItem(n, 0, "Extra", TYPE_TEXT, "x", 1);
      PlatformSetStoreHook(
          [](const char* at, void* wanted) {
            if (std::strcmp(at, static_cast<const char*>(wanted)) == 0) raise(SIGKILL);
          },
          const_cast<char*>(point));
      NotesUpdateNote(n, 0);
      _exit(3);  // not reached: the hook kills the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    DBHANDLE h = NULLHANDLE;
    ASSERT_EQ(NotesOpenDatabase(path.c_str(), &h), NOERROR);
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(h, id, 0, &n), NOERROR);
    EXPECT_EQ(ItemText(n, "Subject"), "version 1");
    std::vector<ItemSnapshot> items = ReadItems(n);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].value, Records("P T'kept'"));
    ASSERT_EQ(NotesSetItemText(n, "Subject", "version 3", 0xFFFF), NOERROR);
    EXPECT_EQ(NotesUpdateNote(n, 0), NOERROR);
    NotesCloseNote(n);
    ASSERT_EQ(NotesOpenNote(h, id, 0, &n), NOERROR);
    EXPECT_EQ(ItemText(n, "Subject"), "version 3");
    NotesCloseNote(n);
    NotesCloseDatabase(h);
  }
}

TEST_F(StoreNote, HeaderFieldsAndClosedHandles) {
  TestDb db("header.nsf");
  auto b = db.Note();
  NOTEID id = 0;
  ASSERT_EQ(NotesGetNoteHeader(b.handle(), kNoteFieldId, &id), NOERROR);
  EXPECT_EQ(id, 0u) << "a new note has no id until saved";
  DBHANDLE owner = NULLHANDLE;
  ASSERT_EQ(NotesGetNoteHeader(b.handle(), kNoteFieldDatabase, &owner), NOERROR);
  EXPECT_EQ(owner, db.handle());
  WORD cls = kNoteClassForm | kNoteClassDefault;
  ASSERT_EQ(NotesSetNoteHeader(b.handle(), kNoteFieldClass, &cls), NOERROR);
  id = b.SaveOpen();
  TIMEDATE modified{};
  ASSERT_EQ(NotesGetNoteHeader(b.handle(), kNoteFieldModified, &modified), NOERROR);
  TIMEDATE infoModified{};
  WORD infoClass = 0;
  ORIGINATORID oid{}, infoOid{};
  NotesGetNoteHeader(b.handle(), kNoteFieldOriginatorId, &oid);
  ASSERT_EQ(NotesGetNoteInfo(db.handle(), id, &infoOid, &infoModified, &infoClass), NOERROR);
  EXPECT_EQ(std::memcmp(&oid, &infoOid, sizeof oid), 0);
  EXPECT_EQ(std::memcmp(&modified, &infoModified, sizeof modified), 0);
  EXPECT_EQ(infoClass, cls);
  NOTEID special = 0;
  EXPECT_EQ(NotesGetSpecialNoteId(db.handle(), kNoteClassDefault | kNoteClassForm, &special), NOERROR);
  EXPECT_EQ(special, id);
  EXPECT_EQ(NotesGetSpecialNoteId(db.handle(), kNoteClassDefault | kNoteClassIcon, &special), ERR_NOT_FOUND);
  NOTEID icon = db.Note().Class(kNoteClassIcon).Text("$TITLE", "Icon").Save();
  EXPECT_EQ(NotesGetSpecialNoteId(db.handle(), kNoteClassDefault | kNoteClassIcon, &special), NOERROR);
  EXPECT_EQ(special, icon);
  int unused = 0;
  EXPECT_EQ(NotesGetNoteHeader(b.handle(), 99, &unused), ERR_BAD_ARGUMENT);

  // Closed and unknown handles answer with a status that has a text.
  NOTEHANDLE closed = b.handle();
  ASSERT_EQ(NotesCloseNote(closed), NOERROR);
  char text[200];
  for (NotesStatus st : {NotesCloseNote(closed), NotesUpdateNote(closed, 0),
                         NotesGetItemInfo(closed, "X", nullptr, nullptr, nullptr, nullptr),
                         NotesSetItemText(closed, "X", "y", 1), NotesGetNoteHeader(closed, kNoteFieldId, &id),
                         NotesAppendItem(closed, 0, "X", TYPE_TEXT, "y", 1), NotesOpenNote(0xFFFFF0, 4, 0, &closed),
                         NotesCreateNote(closed, &closed)}) {
    EXPECT_EQ(st, ERR_INVALID_HANDLE);
    EXPECT_GT(NotesErrorText(0, st, text, sizeof text), 0u);
  }
  EXPECT_EQ(NotesGetItemText(closed, "X", text, sizeof text), 0u);
  EXPECT_EQ(NotesOpenNote(db.handle(), 0x1000, 0, &closed), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(closed, NULLHANDLE);
  EXPECT_EQ(NotesOpenNote(db.handle(), 0, 0, &closed), ERR_NOTE_NOT_FOUND);
  EXPECT_STRNE(text, "Unknown error");
}

// Host threads may use the store at once: saves on one shared database handle from several threads all land.
TEST_F(StoreNote, SavesFromSeveralThreadsAllLand) {
  TestDb db("threads.nsf");
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::vector<NOTEID>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        NOTEHANDLE n = NULLHANDLE;
        if (NotesCreateNote(db.handle(), &n) != NOERROR) return;
        std::string subject = std::to_string(t) + "/" + std::to_string(i);
        NotesSetItemText(n, "Subject", subject.c_str(), 0xFFFF);
        NOTEID id = 0;
        if (NotesUpdateNote(n, 0) == NOERROR) NotesGetNoteHeader(n, kNoteFieldId, &id);
        NotesCloseNote(n);
        ids[t].push_back(id);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<NOTEID> all;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ids[t].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) {
      NOTEHANDLE n = NULLHANDLE;
      ASSERT_EQ(NotesOpenNote(db.handle(), ids[t][i], 0, &n), NOERROR);
      EXPECT_EQ(ItemText(n, "Subject"), std::to_string(t) + "/" + std::to_string(i));
      NotesCloseNote(n);
      all.insert(ids[t][i]);
    }
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace store_note_test
