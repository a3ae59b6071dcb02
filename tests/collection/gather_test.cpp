// GetNoteIDTable over views, keys, threads and formulas; ReadViewColumns and FreeViewColumns.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "richtext/gather.h"
#include "platform/formula/formula.h"
#include "platform/idtable/idtable.h"
#include "platform/records/le.h"
#include "platform/view/view.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/viewbuilder.h"

namespace {

using testkit::TestDb;

// Checks the note ID tables and arrays that GetNoteIDTable hands out against expectations built
// separately: ViewRows reads the same view straight through the platform, and the formula tests
// use the IDs noted while saving. TableIds and ArrayIds turn the two results, a table handle and a
// global array, into vectors that can be compared. Each test fills its own database and makes any
// views it needs before the first lookup. The caller frees each table, and the array is given back
// with ReleaseNoteIdArray, at the latest when the fixture is torn down. The last two tests read
// view columns as a linked list and release it from its head.
struct Row {
  NOTEID id;
  uint16_t level;
};

// Reads all rows of the view, category rows included, in view order. The position starts at the
// first top-level entry and is carried from one read to the next.
std::vector<Row> ViewRows(DBHANDLE db, NOTEID viewId) {
  HCOLLECTION view = 0;
  EXPECT_EQ(NotesOpenView(db, db, viewId, 0, &view), 0);
  COLLECTIONPOSITION pos{};
  pos.Tumbler[0] = 1;
  std::vector<Row> rows;
  for (bool first = true;; first = false) {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    WORD signal = 0;
    // The first read skips nothing, so that the entry at position 1 is returned. Later reads start
    // from the entry the previous one ended on and skip one, or that row would appear twice.
    EXPECT_EQ(NotesReadViewEntries(view, &pos, first ? 0 : 1, first ? 0 : 1, kNavigateNext, kReturnAll,
                                   kReadMaskNoteId | kReadMaskIndentLevel, &buffer, nullptr, nullptr, &returned,
                                   &signal),
              0);
    const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
    // The two read masks give packed entries of 6 bytes: a 4-byte note ID, then a 2-byte indent
    // level. Entry 2 thus has its ID at offset 12 and its level at 16.
    for (DWORD i = 0; i < returned; ++i) rows.push_back({le::U32(p, i * 6), le::U16(p, i * 6 + 4)});
    NotesFreeHandle(buffer);
    if ((signal & kSignalMoreToDo) == 0) break;
  }
  NotesCloseView(view);
  return rows;
}

std::vector<NOTEID> TableIds(DHANDLE table) {
  std::vector<NOTEID> ids;
  NOTEID id = 0;
  for (BOOL more = NotesScanIdTable(table, 1, &id); more; more = NotesScanIdTable(table, 0, &id)) ids.push_back(id);
  return ids;
}

// Copies the global array, so the result stays usable after ReleaseNoteIdArray. With no array and
// a count of 0 it gives an empty vector.
std::vector<NOTEID> ArrayIds() { return std::vector<NOTEID>(NoteIdArray, NoteIdArray + NoteIdArrayCount); }

class Gather : public testkit::ZeltoTest {
 protected:
  // The array is global, so a test that stops at a failed ASSERT, or simply leaves it filled,
  // would pass it on to the next test. The session goes before the base fixture is torn down.
  void TearDown() override {
    ReleaseNoteIdArray();
    session_.reset();
    testkit::ZeltoTest::TearDown();
  }
  std::unique_ptr<LSXLsiSession> session_ = NewSession();
};

// Takes the UNID from the leading bytes of the originator ID, so it relies on both structures
// starting with the same layout. It needs an open note handle; the tests call it before Save.
UNIVERSALNOTEID UnidOf(NOTEHANDLE h) {
  ORIGINATORID oid;
  NotesGetNoteHeader(h, kNoteFieldOriginatorId, &oid);
  UNIVERSALNOTEID u;
  std::memcpy(&u, &oid, sizeof u);
  return u;
}

TEST_F(Gather, ViewKeyAndFormulaGiveTheIdsOfTheViewRows) {
  TestDb db("gather.nsf");
  const char* subjects[] = {"apple", "Banana", "cherry", "APPLE"};
  const char* categories[] = {"Red", "green", "blue"};
  std::vector<UNIVERSALNOTEID> unids;
  std::set<NOTEID> apples;
  for (int i = 0; i < 1000; ++i) {
    auto b = db.Note();
    // Since i * 7 % 4 runs 0, 3, 2, 1, the subjects come as apple, APPLE, cherry, Banana: half of
    // the 1000 documents match "apple" when case is ignored.
    const char* subject = subjects[(i * 7) % 4];
    b.Text("Subject", subject).Text("Categories", categories[(i * 5) % 3]);
    b.Time("Date", testkit::MakeTimedate(static_cast<uint32_t>(i * 977 % 8640000), 2460000 + i % 9));
    // Every tenth document is a response to an earlier one, whose UNID is already in the list
    // because i / 2 is less than i. Document 9 answers 4, and 19 answers 9, so responses to
    // responses occur too.
    if (i % 10 == 9) b.Raw("$REF", TYPE_NOTEREF_LIST, testkit::NoteRefValue({unids[i / 2]}), kItemSummary);
    unids.push_back(UnidOf(b.handle()));
    NOTEID id = b.Save();
    if (strcasecmp(subject, "apple") == 0) apples.insert(id);
  }
  NOTEID viewId = testkit::MakeView(db.handle(), "ByAll", "Subject sorted; Categories categorized; Date descending");
  const std::vector<Row> rows = ViewRows(db.handle(), viewId);
  std::vector<NOTEID> docs;
  for (const Row& r : rows) {
    if ((r.id & kNoteIdCategory) == 0) docs.push_back(r.id);
  }
  ASSERT_EQ(docs.size(), 1000u);

  // By view, with the array: the array in view order, the table as a set.
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "ByAll", nullptr, nullptr, &table, 1), 0);
  EXPECT_EQ(ArrayIds(), docs);
  std::vector<NOTEID> sorted = docs;
  // The table is scanned in ascending ID order, so the view's order has to be sorted away before
  // comparing.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(TableIds(table), sorted);
  NotesFreeHandle(table);
  ReleaseNoteIdArray();

  // By view and key: the rows from the first to the last document keyed "apple", category rows left out.
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "ByAll", "APPLE", nullptr, &table, 1), 0);
  std::vector<NOTEID> keyed;
  // These starting values make an empty range if no row matches, so the loop below would add
  // nothing.
  size_t firstApple = rows.size(), lastApple = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Only rows at indent level 1 set the ends of the range. The loop after this one takes every
    // document between those ends, whatever its own level or subject, so a response with another
    // subject counts as well.
    if (rows[i].level == 1 && apples.count(rows[i].id)) {
      firstApple = std::min(firstApple, i);
      lastApple = i;
    }
  }
  for (size_t i = firstApple; i <= lastApple; ++i) {
    if ((rows[i].id & kNoteIdCategory) == 0) keyed.push_back(rows[i].id);
  }
  EXPECT_EQ(ArrayIds(), keyed);
  NotesFreeHandle(table);
  ReleaseNoteIdArray();

  // By formula: every apple document, the array in table order.
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "SELECT Subject = \"apple\"", nullptr, nullptr, &table, 1), 0);
  // The set iterates in ascending order, which is also the order of the table.
  EXPECT_EQ(TableIds(table), std::vector<NOTEID>(apples.begin(), apples.end()));
  EXPECT_EQ(ArrayIds(), std::vector<NOTEID>(apples.begin(), apples.end()));
  NotesFreeHandle(table);
  ReleaseNoteIdArray();
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "select @all", nullptr, nullptr, &table, 0), 0);
  EXPECT_EQ(NotesCountIds(table), 1000u);
  // With 0 as the last argument no array is built, and the release above has left the pointer
  // null.
  EXPECT_EQ(NoteIdArray, nullptr);
  NotesFreeHandle(table);

  // The view's columns, each with its width x 4.
  uint8_t record[16];
  viewcolumn_info* columns = ReadViewColumns(session_.get(), db.handle(), "ByAll", record, 0);
  std::vector<std::string> names;
  for (viewcolumn_info* c = columns; c != nullptr; c = c->next) {
    names.push_back(c->item_name);
    // The design gives no widths, so 40 stands for a default of 10 columns x 4.
    EXPECT_EQ(c->width, 40);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Subject", "Categories", "Date"}));
  FreeViewColumns(session_.get(), columns);

  // A key that matches nothing: an empty table and 0.
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "ByAll", "durian", nullptr, &table, 0), 0);
  EXPECT_EQ(NotesCountIds(table), 0u);
  NotesFreeHandle(table);
}

TEST_F(Gather, ThreadGivesTheRootAndItsDescendants) {
  TestDb db("thread.nsf");
  auto root = db.Note();
  root.Text("Subject", "m");
  UNIVERSALNOTEID rootUnid = UnidOf(root.handle());
  NOTEID rootId = root.Save();
  // The subjects "a" and "z" sort on either side of the thread, so a lookup that ran past the
  // root's descendants in either direction would pick one up.
  db.Note().Text("Subject", "a").Save();
  db.Note().Text("Subject", "z").Save();
  auto child = db.Note();
  child.Text("Subject", "n").Raw("$REF", TYPE_NOTEREF_LIST, testkit::NoteRefValue({rootUnid}), kItemSummary);
  NOTEID childId = child.Save();
  testkit::MakeView(db.handle(), "Threads", "Subject sorted");
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "Threads", nullptr, &rootId, &table, 1), 0);
  EXPECT_EQ(ArrayIds(), (std::vector<NOTEID>{rootId, childId}));
  NotesFreeHandle(table);
  ReleaseNoteIdArray();
  // No note here has this ID. An unknown root is no error: the status is 0 and the table, though
  // empty, still has to be freed.
  NOTEID missing = 4000;
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "Threads", nullptr, &missing, &table, 0), 0);
  EXPECT_EQ(NotesCountIds(table), 0u);
  NotesFreeHandle(table);
}

TEST_F(Gather, MissingViewAndBadFormulaAreReportedAndHandNothingOut) {
  TestDb db("missing.nsf");
  db.Note().Text("Subject", "x").Save();
  // A value other than NULLHANDLE shows that the failing call itself resets the output.
  DHANDLE table = 99;
  EXPECT_EQ(GetNoteIDTable(session_.get(), db.handle(), "Nope", nullptr, nullptr, &table, 1), ERR_NOT_FOUND);
  EXPECT_EQ(table, NULLHANDLE);
  EXPECT_EQ(NoteIdArray, nullptr);
  EXPECT_TRUE(LogHas("Zelto: View 'Nope' not found"));
  EXPECT_EQ(GetNoteIDTable(session_.get(), db.handle(), "SELECT Subject = (", nullptr, nullptr, &table, 1),
            ERR_FORMULA_SYNTAX);
  EXPECT_EQ(table, NULLHANDLE);
  EXPECT_TRUE(LogHas("Zelto: Selection formula 'SELECT Subject = (' does not compile"));
}

TEST_F(Gather, KeyedLookupsReuseTheCachedViewOnlyForTheSameView) {
  TestDb db("cache.nsf");
  // The key "k" is in Subject of one note and in Other of the second, so an answer taken from the
  // wrong view gives the wrong ID.
  NOTEID a = db.Note().Text("Subject", "k").Text("Other", "x").Save();
  NOTEID b = db.Note().Text("Subject", "y").Text("Other", "k").Save();
  testkit::MakeView(db.handle(), "BySubject", "Subject sorted");
  testkit::MakeView(db.handle(), "ByOther", "Other sorted");
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "BySubject", "k", nullptr, &table, 0), 0);
  EXPECT_EQ(TableIds(table), (std::vector<NOTEID>{a}));
  NotesFreeHandle(table);
  HCOLLECTION cached = session_->globals->cached_view;
  EXPECT_NE(cached, 0);
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "BySubject", "k", nullptr, &table, 0), 0);
  EXPECT_EQ(session_->globals->cached_view, cached) << "the same view is reused";
  NotesFreeHandle(table);
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "ByOther", "k", nullptr, &table, 0), 0);
  EXPECT_EQ(TableIds(table), (std::vector<NOTEID>{b})) << "another view is never answered from the cached one";
  NotesFreeHandle(table);
  EXPECT_EQ(NotesCloseView(cached), ERR_INVALID_HANDLE) << "the replaced view was closed";
  // The caller may close the cached view itself: the next lookup opens it again.
  NotesCloseView(session_->globals->cached_view);
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "ByOther", "k", nullptr, &table, 0), 0);
  EXPECT_EQ(TableIds(table), (std::vector<NOTEID>{b}));
  NotesFreeHandle(table);
}

TEST_F(Gather, ArrayHoldsAtMostItsLimitInViewOrder) {
  TestDb db("many.nsf");
  std::vector<NOTEID> ids;
  // N falls as notes are made (0, -1, -2 and so on), so the view sorted by N lists the newest note
  // first, the reverse of ID order.
  for (int i = 0; i < kMaxNoteIdArray + 50; ++i) ids.push_back(db.Note().Number("N", -i).Save());
  testkit::MakeView(db.handle(), "ByN", "N sorted");
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "ByN", nullptr, nullptr, &table, 1), 0);
  ASSERT_EQ(NoteIdArrayCount, kMaxNoteIdArray);
  std::vector<NOTEID> want(ids.rbegin(), ids.rbegin() + kMaxNoteIdArray);
  EXPECT_EQ(ArrayIds(), want);
  // By view, the limit cuts the table as well as the array. By formula, below, the table holds all
  // the notes and only the array is cut, to the lowest IDs.
  EXPECT_EQ(NotesCountIds(table), kMaxNoteIdArray);
  NotesFreeHandle(table);
  ReleaseNoteIdArray();
  ASSERT_EQ(GetNoteIDTable(session_.get(), db.handle(), "SELECT N <= 0", nullptr, nullptr, &table, 1), 0);
  EXPECT_EQ(NotesCountIds(table), ids.size());
  EXPECT_EQ(NoteIdArrayCount, kMaxNoteIdArray);
  EXPECT_EQ(ArrayIds(), std::vector<NOTEID>(ids.begin(), ids.begin() + kMaxNoteIdArray));
  NotesFreeHandle(table);
}

TEST_F(Gather, ReadViewColumnsListsTheVisibleColumns) {
  TestDb db("columns.nsf");
  testkit::MakeView(db.handle(), "Cols",
                    "Subject sorted width=12 font=65537 title=Topic; Icon icon; Resp response; Sum totals;"
                    " Shown {@LowerCase(Subject)} width=5");
  uint8_t record[16];
  // Filled with a non-zero pattern so that the zeros checked below can only come from the call.
  std::memset(record, 0xEE, sizeof record);
  viewcolumn_info* first = ReadViewColumns(session_.get(), db.handle(), "Cols", record, 1);
  ASSERT_NE(first, nullptr);
  std::vector<std::string> names;
  for (viewcolumn_info* c = first; c != nullptr; c = c->next) names.push_back(c->item_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Subject", "Shown"}));
  EXPECT_STREQ(first->title, "Topic");
  EXPECT_EQ(first->width, 48);
  EXPECT_EQ(first->font, 65537u);
  // Formulas were asked for with the last argument 1, but this column shows a field and has none.
  // With 0, as further down, even the computed column has a null formula.
  EXPECT_EQ(first->formula, nullptr);
  ASSERT_NE(first->next->formula, nullptr);
  EXPECT_STREQ(first->next->formula, "@LowerCase(Subject)");
  EXPECT_EQ(first->next->width, 20);
  EXPECT_EQ(le::U32(record, 0), 0u);
  EXPECT_EQ(record[4], 0) << "the caller record is cleared";
  FreeViewColumns(session_.get(), first);

  viewcolumn_info* plain = ReadViewColumns(session_.get(), db.handle(), "Cols", record, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->next->formula, nullptr);
  FreeViewColumns(session_.get(), plain);
}

TEST_F(Gather, ReadViewColumnsReportsMissingAndDamagedViews) {
  TestDb db("badcols.nsf");
  std::string good = testkit::ViewFormatValue("Subject sorted; Date");
  std::string v2 = good;
  v2[0] = 2;
  std::string longName = good;
  // Puts 0x7000, that is 28,672, into the 16-bit word at offset 12 + 10 = 22, while the value
  // keeps its size.
  le::PutU16(longName.data(), 12 + 10, 0x7000);
  // Stores the view note item by item, because the damaged format values have to be written as
  // they are.
  auto save = [&](const char* title, const std::string& value) {
    db.Note().Class(kNoteClassView).Text("$TITLE", title).Text("$Flags", "").Raw("$ViewFormat", TYPE_VIEW_FORMAT,
                                                                                  value).Save();
  };
  save("Version2", v2);
  save("LongName", longName);
  save("Cut", good.substr(0, good.size() - 4));
  db.Note().Class(kNoteClassView).Text("$TITLE", "NoFormat").Text("$Flags", "").Save();
  save("a,b", good);
  uint8_t record[16];
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"Version2", "Zelto: View format incompatible."},
      {"LongName", "Zelto: View format incompatible."},
      {"Cut", "Zelto: View format incompatible."},
      {"NoFormat", "Zelto: Unable to open specified view selection formula."},
      {"Nowhere", "Zelto: Unable to find specified view 'Nowhere' in database."},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the comparison proves exactly one message was given, with
    // none left from the case before.
    ClearCaptures();
    EXPECT_EQ(ReadViewColumns(session_.get(), db.handle(), c.name, record, 1), nullptr) << c.name;
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message}) << c.name;
  }
  viewcolumn_info* semicolon = ReadViewColumns(session_.get(), db.handle(), "a;b", record, 0);
  ASSERT_NE(semicolon, nullptr) << "';' is tried as ','";
  FreeViewColumns(session_.get(), semicolon);
}

}  // namespace
