// What a save writes: object bytes kept apart from the row that binds them to their note (files of the second
// layout still read and written), objects allocated and filled later, item rows kept when their item did not
// change (compared byte for byte, so a value changed in place is still written), and the full-text entry brought
// up to date only when text changed.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/idtable/idtable.h"
#include "platform/search/search.h"
#include "platform/store/objects.h"
#include "testkit/fixture.h"
#include "testkit/noise.h"
#include "testkit/sqlrows.h"
#include "testkit/storebuilder.h"

namespace store_write_test {
namespace {

using testkit::ItemSnapshot;
using testkit::NoteBuilder;
using testkit::ReadItems;
using testkit::TestDb;

// Bytes that do not repeat within a page, so a misplaced piece shows.
std::string Pattern(size_t n, uint32_t seed) { return testkit::NoiseBytes(n, seed | 1u); }

class StoreWrite : public testkit::ZeltoTest {
 protected:
  // Runs SQL on the file directly; the rows of a query, columns joined by "|".
  std::vector<std::string> Sql(const std::string& file, const char* sql) {
    return testkit::SqlRows(PathIn(file), sql);
  }

  // Turns a new file of this build (no objects yet) into one of the second layout: object bytes inside the
  // objects rows.
  void MakeSecondLayout(const std::string& file) {
    Sql(file,
        "BEGIN;"
        "DROP TABLE objects; DROP TABLE object_data;"
        "CREATE TABLE objects(object_id INTEGER PRIMARY KEY, note_id INTEGER NOT NULL,"
        " object_type INTEGER NOT NULL, object_class INTEGER NOT NULL, compression INTEGER NOT NULL,"
        " file_size INTEGER NOT NULL, data BLOB);"
        "CREATE INDEX objects_note ON objects(note_id);"
        "UPDATE db_info SET value = CAST('2' AS BLOB) WHERE key = 'schema';"
        "COMMIT;");
  }

  static std::string ObjectBytes(DBHANDLE db, DWORD id, DWORD offset = 0, DWORD length = kObjectReadAll) {
    DHANDLE h = NULLHANDLE;
    if (NotesReadObject(db, id, offset, length, &h) != NOERROR) return "<unread>";
    DWORD size = 0;
    NotesGetObjectSize(db, id, kObjectTypeAny, &size);
    const size_t n = length == kObjectReadAll ? size - offset : length;
    std::string out(static_cast<const char*>(NotesLockHandle(h)), n);
    NotesUnlockHandle(h);
    NotesFreeHandle(h);
    return out;
  }

  static std::string Extracted(NOTEHANDLE note) {
    NotesBlockRef item{}, value{};
    DWORD length = 0;
    if (NotesGetItemInfo(note, "$FILE", &item, nullptr, &value, &length) != NOERROR) return "<no $FILE>";
    std::string out;
    auto gather = [](const void* data, DWORD n, void* context) -> NotesStatus {
      static_cast<std::string*>(context)->append(static_cast<const char*>(data), n);
      return NOERROR;
    };
    if (NotesExtractFileToCallback(note, item, nullptr, 0, gather, &out) != NOERROR) return "<unextracted>";
    return out;
  }

  static std::vector<NOTEID> Search(DBHANDLE db, const char* query) {
    DHANDLE search = NULLHANDLE;
    std::vector<NOTEID> ids;
    if (NotesOpenTextSearch(&search) != NOERROR) return ids;
    DHANDLE table = NULLHANDLE;
    DWORD matches = 0;
    if (NotesRunTextSearch(db, search, query, kFtSearchIdTable, 0, &table, &matches) == NOERROR) {
      NOTEID id = 0;
      for (BOOL more = NotesScanIdTable(table, 1, &id); more; more = NotesScanIdTable(table, 0, &id)) ids.push_back(id);
      NotesFreeHandle(table);
    }
    NotesCloseTextSearch(search);
    return ids;
  }
};

// An attachment of several megabytes (an odd number of bytes, many pages) and objects allocated and filled later
// read back byte for byte after a reopen, in files of this build and of the second layout.
TEST_F(StoreWrite, LargeObjectsReadBackWholeInBothLayouts) {
  const std::string big = Pattern(3 * 1024 * 1024 + 4097, 7);
  const std::string src = WriteFile("big.bin", big);
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "second layout" : "this layout");
    const std::string file = second ? "second.nsf" : "third.nsf";
    NOTEID id = 0;
    { TestDb made(file); }
    if (second) MakeSecondLayout(file);
    DBHANDLE h = NULLHANDLE;
    ASSERT_EQ(NotesOpenDatabase(file.c_str(), &h), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesCreateNote(h, &note), NOERROR);
    ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, src.c_str(), "big.bin", kAttachStreamNoCompress), NOERROR);
    // Allocated objects: one written whole at once, one written in a range (the rest reads as zeros), one never.
    DWORD whole = 0, part = 0, never = 0;
    ASSERT_EQ(NotesAllocObject(h, 70001, 1, 0, &whole), NOERROR);
    ASSERT_EQ(NotesAllocObject(h, 70001, 1, 0, &part), NOERROR);
    ASSERT_EQ(NotesAllocObject(h, 5000, 1, 0, &never), NOERROR);
    const std::string fill = Pattern(70001, 11);
    DHANDLE block = NULLHANDLE;
    ASSERT_EQ(NotesAllocHandle(kMemBlockType, 70001, &block), NOERROR);
    std::memcpy(NotesLockHandle(block), fill.data(), fill.size());
    NotesUnlockHandle(block);
    EXPECT_EQ(NotesWriteObject(h, whole, block, 0, 70001), NOERROR);
    EXPECT_EQ(NotesWriteObject(h, part, block, 65536, 1000), NOERROR);
    EXPECT_EQ(NotesWriteObject(h, part, block, 65537, 70000), ERR_BAD_ARGUMENT);  // past the object's end
    NotesFreeHandle(block);
    ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
    NotesGetNoteHeader(note, kNoteFieldId, &id);
    ASSERT_EQ(NotesCloseNote(note), NOERROR);
    ASSERT_EQ(NotesCloseDatabase(h), NOERROR);

    ASSERT_EQ(NotesOpenDatabase(file.c_str(), &h), NOERROR);
    ASSERT_EQ(NotesOpenNote(h, id, 0, &note), NOERROR);
    EXPECT_TRUE(Extracted(note) == big);
    EXPECT_EQ(ObjectBytes(h, whole), fill);
    EXPECT_EQ(ObjectBytes(h, part), std::string(65536, '\0') + fill.substr(0, 1000) + std::string(3465, '\0'));
    EXPECT_EQ(ObjectBytes(h, part, 65530, 20), std::string(6, '\0') + fill.substr(0, 14));
    EXPECT_EQ(ObjectBytes(h, never), std::string(5000, '\0'));
    DWORD size = 0;
    EXPECT_EQ(NotesGetObjectSize(h, never, kObjectTypeAny, &size), NOERROR);
    EXPECT_EQ(size, 5000u);
    // A copy of the note into the same database owns copies of its objects.
    NOTEHANDLE copy = NULLHANDLE;
    ASSERT_EQ(NotesCopyNote(note, &copy), NOERROR);
    ORIGINATORID fresh{};
    ASSERT_EQ(NotesNewOriginatorId(h, &fresh), NOERROR);
    NotesSetNoteHeader(copy, kNoteFieldOriginatorId, &fresh);
    const NOTEID none = 0;
    NotesSetNoteHeader(copy, kNoteFieldId, &none);
    ASSERT_EQ(NotesUpdateNote(copy, 0), NOERROR);
    NOTEID copyId = 0;
    NotesGetNoteHeader(copy, kNoteFieldId, &copyId);
    NotesCloseNote(copy);
    NotesCloseNote(note);
    // Deleting the original leaves the copy's bytes; freed objects are gone.
    ASSERT_EQ(NotesDeleteNote(h, id, 0), NOERROR);
    EXPECT_EQ(NotesFreeObject(h, whole), NOERROR);
    EXPECT_EQ(NotesGetObjectSize(h, whole, kObjectTypeAny, &size), ERR_OBJECT_NOT_FOUND);
    ASSERT_EQ(NotesOpenNote(h, copyId, 0, &copy), NOERROR);
    EXPECT_TRUE(Extracted(copy) == big);
    NotesCloseNote(copy);
    NotesCloseDatabase(h);
    if (!second) {
      // Only the copy's attachment and the two objects never bound remain, each with its bytes where written.
      EXPECT_EQ(Sql(file, "SELECT count(*) FROM objects"), (std::vector<std::string>{"3"}));
      // Kept in chunks of 1 MB: four for the copy's attachment, one for the object written in a range.
      EXPECT_EQ(Sql(file, "SELECT count(*), sum(length(data)) FROM object_data"),
                (std::vector<std::string>{"5|" + std::to_string(big.size() + 70001)}));
      EXPECT_EQ(Sql(file, "SELECT count(*) FROM object_data d LEFT JOIN objects o ON o.object_id = d.object_id"
                          " WHERE o.object_id IS NULL"),
                (std::vector<std::string>{"0"}));
    } else {
      EXPECT_EQ(Sql(file, "SELECT count(*) FROM sqlite_master WHERE name = 'object_data'"),
                (std::vector<std::string>{"0"}));
    }
  }
}

// Damaged object bytes (a chunk cut short, a chunk missing) are reported by every reader, and an extraction to a
// file leaves no partial file behind.
TEST_F(StoreWrite, DamagedChunksAreReportedAndLeaveNoPartialFile) {
  const std::string bytes = Pattern(3 * 1024 * 1024, 9);
  const std::string src = WriteFile("three.bin", bytes);
  struct Case {
    const char* what;
    const char* sql;
  } cases[] = {{"a chunk cut short", "UPDATE object_data SET data = substr(data, 1, 1000) WHERE chunk = 1"},
               {"a chunk missing", "DELETE FROM object_data WHERE chunk = 2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = std::string("damaged-") + (c.sql[0] == 'U' ? "a" : "b") + ".nsf";
    NOTEID id = 0;
    {
      TestDb db(file);
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NotesCreateNote(db.handle(), &note), NOERROR);
      ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, src.c_str(), "three.bin", kAttachStreamNoCompress), NOERROR);
      ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
      NotesGetNoteHeader(note, kNoteFieldId, &id);
      NotesCloseNote(note);
    }
    Sql(file, c.sql);
    DBHANDLE h = NULLHANDLE;
    ASSERT_EQ(NotesOpenDatabase(file.c_str(), &h), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(h, id, 0, &note), NOERROR);
    NotesBlockRef item{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NotesGetItemInfo(note, "$FILE", &item, nullptr, &value, &length), NOERROR);
    const std::string out = PathIn("out.bin");
    EXPECT_EQ(NotesExtractFile(note, item, out.c_str(), nullptr), ERR_BAD_DATA);
    EXPECT_NE(::access(out.c_str(), F_OK), 0);  // no partial file
    EXPECT_EQ(Extracted(note), "<unextracted>");
    const DWORD objectId = [&] {
      FILEOBJECT fo;
      std::memcpy(&fo, static_cast<const char*>(NotesLockHandle(value.pool)) + value.block + 2, sizeof fo);
      NotesUnlockHandle(value.pool);
      return fo.ObjectID;
    }();
    EXPECT_EQ(ObjectBytes(h, objectId, 0, 10), bytes.substr(0, 10));  // the first chunk is whole
    DHANDLE whole = NULLHANDLE;
    EXPECT_EQ(NotesReadObject(h, objectId, 0, kObjectReadAll, &whole), ERR_BAD_DATA);
    NotesCloseNote(note);
    NotesCloseDatabase(h);
  }
}

// A save keeps the rows of items that did not change, writes the ones that did (also a value changed in place
// through its block), and keeps every value and the order right.
TEST_F(StoreWrite, SavesWriteOnlyChangedItemsAndKeepTheRest) {
  TestDb db("items.nsf");
  const std::string huge = Pattern(2 * 1024 * 1024 + 1, 3);
  const NOTEID id = db.Note()
                        .Text("Subject", "first")
                        .Raw("Huge", TYPE_COMPOSITE, huge)
                        .Text("Middle", "m")
                        .Raw("Tail", TYPE_COMPOSITE, std::string(3000, 't'))
                        .Save();
  ASSERT_NE(id, 0u);
  db.Close();
  // Row id of each stored item by name, and the names in their stored order.
  auto rows = [&] {
    std::map<std::string, std::string> ids;
    for (const std::string& r : Sql("items.nsf", "SELECT CAST(name AS TEXT) || '|' || item_id FROM items"))
      ids[r.substr(0, r.find('|'))] = r.substr(r.find('|') + 1);
    return ids;
  };
  ASSERT_EQ(rows().size(), 4u);

  struct Step {
    const char* what;
    void (*change)(NOTEHANDLE);
    std::set<std::string> written;  // items whose rows were written again
    std::vector<std::string> names;  // the items read back, in order
  } steps[] = {
      {"nothing changed", [](NOTEHANDLE) {}, {}, {"Subject", "Huge", "Middle", "Tail"}},
      {"one text set again", [](NOTEHANDLE n) { NotesSetItemText(n, "Subject", "second", 6); }, {"Subject"},
       {"Huge", "Middle", "Tail", "Subject"}},
      {"a byte changed in place",
       [](NOTEHANDLE n) {
         NotesBlockRef item{}, value{};
         DWORD length = 0;
         NotesGetItemInfo(n, "Huge", &item, nullptr, &value, &length);
         auto* p = static_cast<uint8_t*>(NotesLockHandle(value.pool)) + value.block;
         p[2 + 1024 * 1024] ^= 0xFF;
         NotesUnlockHandle(value.pool);
       },
       {"Huge"}, {"Huge", "Middle", "Tail", "Subject"}},
      {"an item removed and one added", [](NOTEHANDLE n) {
         NotesDeleteItem(n, "Middle");
         NotesAppendItem(n, 0, "Added", TYPE_TEXT, "a", 1);
       },
       {"Added"}, {"Huge", "Tail", "Subject", "Added"}},
  };
  std::string expectHuge = huge;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::map<std::string, std::string> old = rows();
    db.Reopen();
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
    step.change(note);
    if (step.written.count("Huge") != 0) expectHuge[1024 * 1024] ^= static_cast<char>(0xFF);
    ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
    NotesCloseNote(note);
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
    const std::vector<ItemSnapshot> items = ReadItems(note);
    NotesCloseNote(note);
    db.Close();
    std::vector<std::string> names;
    for (const ItemSnapshot& item : items) {
      names.push_back(item.name);
      if (item.name == "Huge") {
        EXPECT_TRUE(item.value == expectHuge);
      } else if (item.name == "Subject") {
        EXPECT_EQ(item.value, &step == &steps[0] ? "first" : "second");
      }
    }
    EXPECT_EQ(names, step.names);
    const std::map<std::string, std::string> now = rows();
    EXPECT_EQ(now.size(), step.names.size());
    for (const auto& [name, row] : now) {
      const bool same = old.count(name) != 0 && old.at(name) == row;
      EXPECT_EQ(same, step.written.count(name) == 0) << name;
    }
  }
}

// Random edits of a note's items (removed, appended, a byte changed in place), each saved and read back from a
// fresh handle: the note holds exactly the edited items in their order, rows removed and inserted in any mix.
TEST_F(StoreWrite, RandomEditsSavedReadBackAsEdited) {
  TestDb db("edits.nsf");
  const char* names[] = {"Body", "Subject", "Tags", "Extra"};
  std::vector<ItemSnapshot> model;
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // Values from a few bytes to several pages, so that rows have overflow pages to give back and take again.
  auto value = [&] { return Pattern(next() % 3 == 0 ? 20000 + next() % 30000 : 1 + next() % 200, next()); };
  NoteBuilder builder = db.Note();
  for (int i = 0; i < 6; ++i) {
    ItemSnapshot item{names[i % 4], 0, TYPE_COMPOSITE, value()};
    builder.Raw(item.name.c_str(), item.type, item.value);
    model.push_back(item);
  }
  const NOTEID id = builder.Save();
  ASSERT_NE(id, 0u);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
    for (int edits = 1 + next() % 3; edits > 0; --edits) {
      const std::string name = names[next() % 4];
      auto first = std::find_if(model.begin(), model.end(), [&](const ItemSnapshot& i) { return i.name == name; });
      switch (next() % 3) {
        case 0:  // every item of the name removed
          if (first == model.end()) break;
          ASSERT_EQ(NotesDeleteItem(note, name.c_str()), NOERROR);
          model.erase(std::remove_if(model.begin(), model.end(), [&](const ItemSnapshot& i) { return i.name == name; }),
                      model.end());
          break;
        case 1: {  // one appended
          ItemSnapshot item{name, 0, TYPE_COMPOSITE, value()};
          ASSERT_EQ(NotesAppendItem(note, 0, name.c_str(), item.type, item.value.data(),
                                    static_cast<DWORD>(item.value.size())),
                    NOERROR);
          model.push_back(item);
          break;
        }
        default: {  // a byte of the first item of the name changed through its block
          if (first == model.end()) break;
          NotesBlockRef item{}, v{};
          DWORD length = 0;
          ASSERT_EQ(NotesGetItemInfo(note, name.c_str(), &item, nullptr, &v, &length), NOERROR);
          ASSERT_EQ(length, first->value.size() + 2);
          const size_t at = next() % first->value.size();
          auto* p = static_cast<uint8_t*>(NotesLockHandle(v.pool)) + v.block;
          p[2 + at] ^= 0x5A;
          NotesUnlockHandle(v.pool);
          first->value[at] = static_cast<char>(first->value[at] ^ 0x5A);
          break;
        }
      }
    }
    ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
    NotesCloseNote(note);
    db.Reopen();
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
    EXPECT_EQ(ReadItems(note), model);
    NotesCloseNote(note);
  }
  EXPECT_EQ(Sql("edits.nsf", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// The full-text entry follows the text: a save that changes no text keeps it, a changed text replaces it.
TEST_F(StoreWrite, FullTextEntryFollowsChangedTextOnly) {
  TestDb db("text.nsf");
  const NOTEID id = db.Note().Text("Subject", "walrus report").Text("Other", "x").Save();
  ASSERT_EQ(Search(db.handle(), "walrus"), std::vector<NOTEID>{id});
  const std::string src = WriteFile("a.bin", Pattern(50000, 5));
  struct Step {
    const char* what;
    bool text;
  } steps[] = {{"an attachment added", false}, {"the subject changed", true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
    if (step.text) ASSERT_EQ(NotesSetItemText(note, "Subject", "penguin report", 14), NOERROR);
    else ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, src.c_str(), "a.bin", kAttachStreamNoCompress), NOERROR);
    ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
    NotesCloseNote(note);
    EXPECT_EQ(Search(db.handle(), "walrus"), step.text ? std::vector<NOTEID>{} : std::vector<NOTEID>{id});
    EXPECT_EQ(Search(db.handle(), "penguin"), step.text ? std::vector<NOTEID>{id} : std::vector<NOTEID>{});
    EXPECT_EQ(Search(db.handle(), "report"), std::vector<NOTEID>{id});
  }
}

}  // namespace
}  // namespace store_write_test
