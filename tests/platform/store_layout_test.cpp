// The file layouts of the embedded store: items with row ids (read straight from their rows), and files of the
// first layout (items keyed by note and order, without row ids), which are still read and saved.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/search/search.h"
#include "testkit/fixture.h"
#include "testkit/sqlrows.h"
#include "testkit/storebuilder.h"

namespace {

using testkit::ItemSnapshot;
using testkit::ReadItems;
using testkit::TestDb;

class StoreLayout : public testkit::ZeltoTest {
 protected:
  // The number of documents a full-text search finds.
  static DWORD Found(DBHANDLE db, const char* query) {
    DHANDLE search = NULLHANDLE;
    EXPECT_EQ(NotesOpenTextSearch(&search), NOERROR);
    DWORD matches = 0;
    EXPECT_EQ(NotesRunTextSearch(db, search, query, 0, 0, nullptr, &matches), NOERROR) << query;
    NotesCloseTextSearch(search);
    return matches;
  }

  // Runs SQL on the file directly; the rows of a query, columns joined by "|".
  std::vector<std::string> Sql(const std::string& file, const char* sql) {
    return testkit::SqlRows(PathIn(file), sql);
  }
};

// Values of every size class: empty, small, one that overflows many pages, and a 3 MB one.
NOTEID SaveNote(TestDb& db) {
  auto b = db.Note();
  b.Text("Subject", "layouts")
      .Raw("Empty", TYPE_TEXT, "")
      .Raw("Big", TYPE_COMPOSITE, std::string(200000, 'b'))
      .Raw("Huge", TYPE_COMPOSITE, std::string(3 * 1024 * 1024, 'h'));
  return b.Save();
}

TEST_F(StoreLayout, ItemValuesReadBackWholeFromTheirRows) {
  TestDb db("rows.nsf");
  const NOTEID id = SaveNote(db);
  ASSERT_NE(id, 0u);
  db.Reopen();
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
  const std::vector<ItemSnapshot> items = ReadItems(note);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].value, "layouts");
  EXPECT_EQ(items[1].value, "");
  EXPECT_EQ(items[2].value, std::string(200000, 'b'));
  EXPECT_EQ(items[3].value, std::string(3 * 1024 * 1024, 'h'));
  NotesCloseNote(note);
  db.Close();
  EXPECT_EQ(Sql("rows.nsf", "SELECT CAST(value AS TEXT) FROM db_info WHERE key = 'schema'"),
            (std::vector<std::string>{"3"}));
}

TEST_F(StoreLayout, FilesOfTheFirstLayoutStillReadAndSave) {
  NOTEID id = 0;
  {
    TestDb db("old.nsf");
    id = SaveNote(db);
    ASSERT_NE(id, 0u);
  }
  // The file as the first layout wrote it.
  Sql("old.nsf",
      "BEGIN;"
      "CREATE TABLE items1(note_id INTEGER NOT NULL, ord INTEGER NOT NULL, name BLOB NOT NULL,"
      " name_fold TEXT NOT NULL, flags INTEGER NOT NULL, type INTEGER NOT NULL, value BLOB,"
      " PRIMARY KEY(note_id, ord)) WITHOUT ROWID;"
      "INSERT INTO items1 SELECT note_id, ord, name, name_fold, flags, type, value FROM items;"
      "DROP TABLE items; ALTER TABLE items1 RENAME TO items;"
      "UPDATE db_info SET value = CAST('1' AS BLOB) WHERE key = 'schema';"
      "COMMIT;");
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NotesOpenDatabase("old.nsf", &db), NOERROR);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db, id, 0, &note), NOERROR);
  std::vector<ItemSnapshot> items = ReadItems(note);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3].value, std::string(3 * 1024 * 1024, 'h'));
  EXPECT_EQ(Found(db, "layouts"), 1u);
  ASSERT_EQ(NotesSetItemText(note, "Subject", "changed", 7), NOERROR);
  ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
  NotesCloseNote(note);
  // The save rewrote the note's items: its full-text entry follows the new text.
  EXPECT_EQ(Found(db, "changed"), 1u);
  EXPECT_EQ(Found(db, "layouts"), 0u);
  ASSERT_EQ(NotesOpenNote(db, id, 0, &note), NOERROR);
  items = ReadItems(note);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items.back().name, "Subject");
  EXPECT_EQ(items.back().value, "changed");
  EXPECT_EQ(items[2].value, std::string(3 * 1024 * 1024, 'h'));
  NotesCloseNote(note);
  NotesCloseDatabase(db);
  // Still the first layout: nothing was converted behind the caller's back.
  const std::vector<std::string> table = Sql("old.nsf", "SELECT sql LIKE '%WITHOUT ROWID%' FROM sqlite_master WHERE name = 'items'");
  EXPECT_EQ(table, (std::vector<std::string>{"1"}));
}

}  // namespace
