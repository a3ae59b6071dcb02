// Views: the index of a categorized, sorted view with responses against the same ORDER BY in SQLite, reading in
// pieces, key lookups, the design collection, refresh, handles and damaged view formats.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unicode/ucasemap.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/records/le.h"
#include "platform/text/lmbcs.h"
#include "platform/view/format.h"
#include "platform/view/view.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/viewbuilder.h"

namespace {

using testkit::TestDb;

// One row as ReadAll returns it. The equality lets whole vectors of rows be compared; category
// rows are in them too, told apart by the kNoteIdCategory bit in id.
struct RowRead {
  NOTEID id;
  uint16_t level;
  bool operator==(const RowRead& o) const { return id == o.id && level == o.level; }
};

// Positions count from 1 and Level 0 is the top, so a zeroed position with Tumbler[0] set to 1
// names the first row.
COLLECTIONPOSITION FirstRow() {
  COLLECTIONPOSITION pos{};
  pos.Tumbler[0] = 1;
  return pos;
}

// Reads every row (note id and indent level) in pieces of `count`, as the gathering loops do: the first read
// at the position, each further read one row on. Checks the signal on the way.
std::vector<RowRead> ReadAll(HCOLLECTION view, DWORD count) {
  std::vector<RowRead> rows;
  COLLECTIONPOSITION pos = FirstRow();
  bool first = true;
  // The bound ends the loop even if a faulty read returned rows forever without advancing.
  for (int guard = 0; guard < 100000; ++guard) {
    DHANDLE buffer = NULLHANDLE;
    DWORD length = 0, returned = 0;
    WORD signal = 0;
    // The call leaves pos on the last row it returned, so every read after the first has to skip
    // one row; without that skip, each piece would repeat the last row of the piece before.
    NotesStatus st = NotesReadViewEntries(view, &pos, first ? kNavigateCurrent : kNavigateNext, first ? 0 : 1,
                                          kNavigateNext, count, kReadMaskNoteId | kReadMaskIndentLevel, &buffer,
                                          &length, nullptr, &returned, &signal);
    EXPECT_EQ(st, 0);
    first = false;
    // Needed when the rows are an exact multiple of count: the last piece is then full, and the
    // end shows only in the empty read after it.
    if (returned == 0) break;
    // An entry is six bytes under this mask: the note id in four, then the indent level in two.
    EXPECT_EQ(length, returned * 6);
    const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
    for (DWORD i = 0; i < returned; ++i) rows.push_back({le::U32(p, i * 6), le::U16(p, i * 6 + 4)});
    NotesUnlockHandle(buffer);
    NotesFreeHandle(buffer);
    // A short piece means the end when a number was asked for. With kReturnAll the buffer's size
    // may have cut the piece, so there the signal decides.
    if (returned < count && count != kReturnAll) break;
    if (count == kReturnAll && (signal & kSignalMoreToDo) == 0) break;
  }
  return rows;
}

class Views : public testkit::ZeltoTest {};

// Main documents are compared with SQLite's order for the same values. Responses follow their
// parent and not the sort keys, so they are left out of that table and checked by their place and
// level.
TEST_F(Views, CategorizedSortedViewMatchesSqliteOrderAndNestsResponses) {
  TestDb db("views.nsf");
  // The fixed seed gives the same documents on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char* subjects[] = {"apple", "Banana", "cherry", "APPLE", "date", "Elder", "fig", "grape"};
  const char* categories[] = {"Red", "green", "blue", "", "Yellow"};
  struct Doc {
    NOTEID id;
    std::string subject, category;
    uint32_t w0, w1;
    UNIVERSALNOTEID unid;
    long parent = -1;
  };
  std::vector<Doc> docs;
  for (int i = 0; i < 1000; ++i) {
    Doc d;
    d.subject = subjects[rng() % 8];
    d.category = categories[rng() % 5];
    // Ticks stay below 8640000, the hundredths of a second in a day. The dates spread over 40
    // days, so documents with equal text keys may share a day and be ordered by time.
    d.w0 = rng() % 8640000;
    d.w1 = 2460000 + rng() % 40;
    auto b = db.Note();
    b.Text("Subject", d.subject).Text("Categories", d.category).Time("Date", testkit::MakeTimedate(d.w0, d.w1));
    // Every tenth document answers a random earlier one, which may itself be a response, so
    // threads can be several levels deep. The first is number 9, so docs is not empty when its
    // size is used as the divisor. Over 1000 documents this makes the 100 responses expected
    // below.
    if (i % 10 == 9) {
      d.parent = static_cast<long>(rng() % docs.size());
      b.Raw("$REF", TYPE_NOTEREF_LIST, testkit::NoteRefValue({docs[d.parent].unid}), kItemSummary);
    }
    ORIGINATORID oid;
    NotesGetNoteHeader(b.handle(), kNoteFieldOriginatorId, &oid);
    // The universal id is the leading part of the originator id. It is kept because later
    // documents name their parent by it in $REF.
    std::memcpy(&d.unid, &oid, sizeof d.unid);
    d.id = b.Save();
    ASSERT_NE(d.id, 0u);
    docs.push_back(d);
  }
  NOTEID viewId = testkit::MakeView(db.handle(), "ByAll", "Subject sorted; Categories categorized; Date descending");
  ASSERT_NE(viewId, 0u);

  // The order SQLite gives for the same values.
  sqlite3* sql = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &sql), SQLITE_OK);
  sqlite3_exec(sql, "CREATE TABLE d(id INTEGER, subject TEXT, category TEXT, day INTEGER, ticks INTEGER)", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(sql, "INSERT INTO d VALUES(?, ?, ?, ?, ?)", -1, &ins, nullptr);
  for (const Doc& d : docs) {
    if (d.parent >= 0) continue;
    sqlite3_bind_int64(ins, 1, d.id);
    sqlite3_bind_text(ins, 2, d.subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, d.category.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 4, d.w1);
    sqlite3_bind_int64(ins, 5, d.w0);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  std::vector<NOTEID> expected;
  sqlite3_stmt* q = nullptr;
  // NOCASE folds ASCII letters only, which is enough for these words. Day and ticks are both
  // descending, since together they form the one Date column, and the id settles ties.
  sqlite3_prepare_v2(sql,
                     "SELECT id FROM d ORDER BY subject COLLATE NOCASE, category COLLATE NOCASE, day DESC, ticks DESC,"
                     " id",
                     -1, &q, nullptr);
  while (sqlite3_step(q) == SQLITE_ROW) expected.push_back(static_cast<NOTEID>(sqlite3_column_int64(q, 0)));
  sqlite3_finalize(q);
  sqlite3_close(sql);

  HCOLLECTION view = 0;
  ASSERT_EQ(NotesOpenView(db.handle(), db.handle(), viewId, 0, &view), 0);
  EXPECT_NE(view, 0);
  std::vector<RowRead> all = ReadAll(view, kReturnAll);

  std::map<NOTEID, const Doc*> byId;
  // The map points into docs, which must not grow from here on, as a reallocation would leave the
  // pointers dangling.
  for (const Doc& d : docs) byId[d.id] = &d;
  std::vector<NOTEID> mains;
  size_t categoriesSeen = 0, responses = 0;
  // Every key built below contains \x02, so this start value equals none of them and the first
  // main document must have a category row above it too.
  std::string lastKey = "\x01";
  for (size_t i = 0; i < all.size(); ++i) {
    const RowRead& r = all[i];
    if (r.id & kNoteIdCategory) {
      EXPECT_EQ(r.level, 0);
      ++categoriesSeen;
      continue;
    }
    const Doc* d = byId.at(r.id);
    if (d->parent < 0) {
      EXPECT_EQ(r.level, 1) << "a main document sits below its category";
      mains.push_back(r.id);
      // A category row starts every run of equal subject and category.
      std::string key = d->subject + "\x02" + d->category;
      // Lower-casing makes "apple" and "APPLE" one key, as they share a category row in the view.
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key != lastKey) {
        // Without a row above, all[i - 1] would read before the start of the vector.
        ASSERT_GT(i, 0u);
        EXPECT_TRUE(all[i - 1].id & kNoteIdCategory) << "row " << i;
      }
      lastKey = key;
    } else {
      ++responses;
      // The parent is the nearest row above, one level up.
      size_t k = i;
      while (k > 0 && all[k - 1].level >= r.level) --k;
      // The walk stops just below the nearest shallower row. With levels 1, 2, 3, 2 the last row
      // passes the 3 and the first 2 and ends at the 1. Zero would mean that nothing shallower
      // stands above, and all[k - 1] would be out of range.
      ASSERT_GT(k, 0u);
      EXPECT_EQ(all[k - 1].level + 1, r.level);
      EXPECT_EQ(all[k - 1].id, docs[d->parent].id);
    }
  }
  EXPECT_EQ(mains, expected);
  EXPECT_EQ(responses, 100u);
  EXPECT_GT(categoriesSeen, 0u);

  // Pieces of one and of seven break off inside categories and threads, and must still join up to
  // the same rows as the single read.
  EXPECT_EQ(ReadAll(view, 1), all);
  EXPECT_EQ(ReadAll(view, 7), all);

  // Summaries overflow one buffer: the signal is set exactly while rows remain.
  COLLECTIONPOSITION pos = FirstRow();
  size_t total = 0;
  int buffers = 0;
  for (bool first = true;; first = false) {
    DHANDLE buffer = NULLHANDLE;
    DWORD length = 0, returned = 0;
    WORD signal = 0;
    ASSERT_EQ(NotesReadViewEntries(view, &pos, first ? kNavigateCurrent : kNavigateNext, first ? 0 : 1, kNavigateNext,
                                   kReturnAll, kReadMaskNoteId | kReadMaskSummary, &buffer, &length, nullptr,
                                   &returned, &signal),
              0);
    // kReturnAll sets no limit on the rows, so the cap on the buffer's length is what divides this
    // read.
    EXPECT_LE(length, kViewBufferCap);
    NotesFreeHandle(buffer);
    total += returned;
    ++buffers;
    // Checked in both directions: a signal missing early would make a caller lose rows, and one
    // set after the last row would send it on for nothing.
    EXPECT_EQ((signal & kSignalMoreToDo) != 0, total < all.size()) << "after " << total << " rows";
    if ((signal & kSignalMoreToDo) == 0) break;
  }
  EXPECT_EQ(total, all.size());
  EXPECT_GE(buffers, 2);
  EXPECT_EQ(NotesCloseView(view), 0);
  EXPECT_EQ(NotesCloseView(view), ERR_INVALID_HANDLE);
}

TEST_F(Views, KeyLookupFindsTheFirstOfTheMatchingRows) {
  TestDb db("keys.nsf");
  // Holds the ids in the order of saving, which is the order expected among rows with equal keys.
  std::vector<NOTEID> apples;
  db.Note().Text("Subject", "banana").Save();
  apples.push_back(db.Note().Text("Subject", "apple").Save());
  db.Note().Text("Subject", "cherry").Save();
  apples.push_back(db.Note().Text("Subject", "APPLE").Save());
  apples.push_back(db.Note().Text("Subject", "Apple").Save());
  // Begins with the key looked up but is longer; the count of 3 shows that a match needs the whole
  // key.
  db.Note().Text("Subject", "apples").Save();
  NOTEID viewId = testkit::MakeView(db.handle(), "Keys", "Subject sorted; Other");
  HCOLLECTION view = 0;
  ASSERT_EQ(NotesOpenView(db.handle(), db.handle(), viewId, 0, &view), 0);
  for (const char* key : {"apple", "APPLE"}) {
    COLLECTIONPOSITION pos{};
    DWORD matches = 0;
    ASSERT_EQ(NotesFindViewEntryByName(view, key, kFindByKey, &pos, &matches), 0) << key;
    EXPECT_EQ(matches, 3u);
    EXPECT_EQ(pos.Level, 0);
    EXPECT_EQ(pos.Tumbler[0], 1u);
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    // The position found is used as it is, with no skip, and the number of matches is the count to
    // read. This works because equal keys stand in consecutive rows.
    ASSERT_EQ(NotesReadViewEntries(view, &pos, kNavigateCurrent, 0, kNavigateNext, matches, kReadMaskNoteId, &buffer,
                                   nullptr, nullptr, &returned, nullptr),
              0);
    ASSERT_EQ(returned, 3u);
    const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
    std::vector<NOTEID> got = {le::U32(p, 0), le::U32(p, 4), le::U32(p, 8)};
    NotesFreeHandle(buffer);
    EXPECT_EQ(got, apples);
  }
  COLLECTIONPOSITION pos{};
  // Start values that a failed lookup must treat differently: the position keeps its 5, while the
  // count goes from 9 to 0.
  pos.Tumbler[0] = 5;
  DWORD matches = 9;
  EXPECT_EQ(NotesFindViewEntryByName(view, "durian", kFindByKey, &pos, &matches), ERR_NOT_FOUND);
  EXPECT_EQ(pos.Tumbler[0], 5u);
  EXPECT_EQ(matches, 0u);
  NotesCloseView(view);
}

TEST_F(Views, ThreadIsItsRootAndAllDescendants) {
  TestDb db("thread.nsf");
  // Reads the universal id from an open note, so that a response can refer to it.
  auto unidOf = [](NOTEHANDLE h) {
    ORIGINATORID oid;
    NotesGetNoteHeader(h, kNoteFieldOriginatorId, &oid);
    UNIVERSALNOTEID u;
    std::memcpy(&u, &oid, sizeof u);
    return u;
  };
  auto root = db.Note();
  // The first letters fix the order: "a other" comes before the root and "e last" after its
  // thread, so a read that strays out of the thread in either direction is noticed.
  root.Text("Subject", "b root");
  UNIVERSALNOTEID rootUnid = unidOf(root.handle());
  NOTEID rootId = root.Save();
  NOTEID other = db.Note().Text("Subject", "a other").Save();
  auto child = db.Note();
  child.Text("Subject", "c child").Raw("$REF", TYPE_NOTEREF_LIST, testkit::NoteRefValue({rootUnid}), kItemSummary);
  UNIVERSALNOTEID childUnid = unidOf(child.handle());
  NOTEID childId = child.Save();
  NOTEID grandchild = db.Note()
                          .Text("Subject", "d grandchild")
                          .Raw("$REF", TYPE_NOTEREF_LIST, testkit::NoteRefValue({childUnid}), kItemSummary)
                          .Save();
  NOTEID last = db.Note().Text("Subject", "e last").Save();
  HCOLLECTION view = 0;
  ASSERT_EQ(NotesOpenView(db.handle(), db.handle(), testkit::MakeView(db.handle(), "T", "Subject sorted"), 0, &view),
            0);
  std::vector<RowRead> all = ReadAll(view, kReturnAll);
  std::vector<RowRead> want = {{other, 0}, {rootId, 0}, {childId, 1}, {grandchild, 2}, {last, 0}};
  EXPECT_EQ(all, want);

  // Root row alone (row number 1 from the first row), then its descendants in pieces of one.
  COLLECTIONPOSITION pos = FirstRow();
  DWORD returned = 0;
  DHANDLE buffer = NULLHANDLE;
  // Skipping one row from the first lands on the root and leaves pos there, as the starting point
  // for the reads of its descendants.
  ASSERT_EQ(NotesReadViewEntries(view, &pos, kNavigateNext, 1, kNavigateNext, 1, kReadMaskNoteId, &buffer, nullptr,
                                 nullptr, &returned, nullptr),
            0);
  ASSERT_EQ(returned, 1u);
  EXPECT_EQ(le::U32(NotesLockHandle(buffer)), rootId);
  NotesFreeHandle(buffer);
  std::vector<NOTEID> descendants;
  // Five turns are more than the two rows expected, so a read that ran on into "e last" would add
  // an id and fail the comparison.
  for (int i = 0; i < 5; ++i) {
    // The first call gives the child and the second the grandchild, while pos moves along. The
    // third returns no row with status 0, although another row of the view follows.
    ASSERT_EQ(NotesReadViewEntries(view, &pos, kNavigateNext, 1, kNavigateAllDescendants, 1, kReadMaskNoteId, &buffer,
                                   nullptr, nullptr, &returned, nullptr),
              0);
    if (returned == 0) break;
    descendants.push_back(le::U32(NotesLockHandle(buffer)));
    NotesFreeHandle(buffer);
  }
  EXPECT_EQ(descendants, (std::vector<NOTEID>{childId, grandchild}));
  NotesCloseView(view);
}

TEST_F(Views, SelectionFormulaFailingOnADocumentLeavesItOutAndRefreshSeesNewDocuments) {
  TestDb db("select.nsf");
  // 10 / 2 is 5, so this document is selected. The next has the right form but divides by zero,
  // which drops that document and not the view. The third fails on its form.
  NOTEID a = db.Note().Text("Form", "Memo").Number("N", 2).Save();
  db.Note().Text("Form", "Memo").Number("N", 0).Save();  // 10 / 0 fails
  db.Note().Text("Form", "Other").Number("N", 1).Save();
  NOTEID viewId = testkit::MakeView(db.handle(), "Memos", "N sorted", "SELECT Form = \"Memo\" & 10 / N > 1");
  HCOLLECTION view = 0;
  ASSERT_EQ(NotesOpenView(db.handle(), db.handle(), viewId, 0, &view), 0);
  EXPECT_EQ(ReadAll(view, kReturnAll), (std::vector<RowRead>{{a, 0}}));
  NOTEID b = db.Note().Text("Form", "Memo").Number("N", 1).Save();
  EXPECT_EQ(ReadAll(view, kReturnAll), (std::vector<RowRead>{{a, 0}})) << "the index is built once per handle";
  // After the refresh the same handle shows the new document too: 10 / 1 is 10, so it is selected,
  // and N = 1 sorts before N = 2.
  ASSERT_EQ(NotesRefreshView(view), 0);
  EXPECT_EQ(ReadAll(view, kReturnAll), (std::vector<RowRead>{{b, 0}, {a, 0}}));
  NotesCloseView(view);
}

TEST_F(Views, DesignCollectionListsDesignNotesWithTheirSummary) {
  TestDb db("design.nsf");
  // An ordinary document, which must not be among the three entries read below.
  db.Note().Text("Subject", "a document").Save();
  NOTEID form = db.Design(kNoteClassForm, "Memo|M", "");
  auto comment = db.Note();
  comment.Class(kNoteClassForm).Text("$TITLE", "Res").TextList("$Comment", {"Drovantix AutoInstall", "x"});
  NOTEID res = comment.Save();
  NOTEID viewId = testkit::MakeView(db.handle(), "V", "Subject");
  HCOLLECTION view = 0;
  ASSERT_EQ(NotesOpenView(db.handle(), db.handle(), kNoteIdDesignCollection, 0, &view), 0);
  COLLECTIONPOSITION pos = FirstRow();
  DHANDLE buffer = NULLHANDLE;
  DWORD length = 0, returned = 0;
  ASSERT_EQ(NotesReadViewEntries(view, &pos, kNavigateCurrent, 0, kNavigateNext, kReturnAll, 0x8005, &buffer, &length,
                                 nullptr, &returned, nullptr),
            0);
  ASSERT_EQ(returned, 3u);
  const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
  std::vector<NOTEID> ids;
  std::vector<std::string> titles;
  size_t at = 0;
  // Entries differ in length and have to be walked: four bytes of note id, two of note class, then
  // the summary, whose first word is its own length with that word counted in.
  for (DWORD i = 0; i < returned; ++i) {
    ids.push_back(le::U32(p, at));
    uint16_t cls = le::U16(p, at + 4);
    const uint8_t* summary = p + at + 6;
    const void* value = nullptr;
    WORD vlen = 0;
    // The item was stored as "$TITLE" and is found as "$title", so names are compared without
    // regard to case.
    ASSERT_TRUE(NotesFindSummaryValue(summary, "$title", &value, &vlen));
    ASSERT_EQ(le::U16(value), TYPE_TEXT);
    // A value starts with its two-byte type and vlen counts it, so the six characters of "Memo|M"
    // come with a vlen of 8.
    titles.emplace_back(static_cast<const char*>(value) + 2, vlen - 2);
    if (ids.back() == res) {
      EXPECT_EQ(cls, kNoteClassForm);
      ASSERT_TRUE(NotesFindSummaryValue(summary, "$Comment", &value, &vlen));
      EXPECT_EQ(le::U16(value), TYPE_TEXT_LIST);
    }
    EXPECT_FALSE(NotesFindSummaryValue(summary, "Subject", &value, &vlen));
    at += 6 + le::U16(summary);
  }
  // The walk has to end exactly at the reported length; a wrong entry size or trailing bytes would
  // show here.
  EXPECT_EQ(at, length);
  NotesFreeHandle(buffer);
  // The notes come in the order in which they were created.
  EXPECT_EQ(ids, (std::vector<NOTEID>{form, res, viewId}));
  EXPECT_EQ(titles, (std::vector<std::string>{"Memo|M", "Res", "V"}));
  NotesCloseView(view);
}

TEST_F(Views, DamagedViewFormatGivesAStatus) {
  TestDb db("damaged.nsf");
  db.Note().Text("Subject", "x").Save();
  const std::string good = testkit::ViewFormatValue("Subject sorted title=Subject; Date");
  // Copies the sound value and overwrites one 16-bit word in it, so each case breaks a single
  // field and leaves the rest valid.
  auto withWord = [&](size_t off, uint16_t v) {
    std::string s = good;
    le::PutU16(s.data(), off, v);
    return s;
  };
  // In the first word the low byte is the version and the high byte the flags, so 0x1001 is
  // version 1 with flag 0x10. The first column's format begins at offset 12, and 12 + 10, 12 + 12
  // and 12 + 16 are words inside it.
  struct Case {
    const char* what;
    std::string value;
  } cases[] = {
      {"empty", ""},
      {"cut in the header", good.substr(0, 3)},
      {"cut in a column format", good.substr(0, 20)},
      {"cut before the second table format", good.substr(0, good.size() - 1)},
      {"version 2", withWord(0, 0x0002)},
      {"flag 0x10", withWord(0, 0x1001)},
      {"column count past the value", withWord(4, 40)},
      {"item name length past the value", withWord(12 + 10, 0xFFFF)},
      {"title length past the value", withWord(12 + 12, 0x0400)},
      {"constant length past the value", withWord(12 + 16, 0x8000)},
  };
  for (const Case& c : cases) {
    zelto_platform::view::ViewDesign d;
    // Each value is tried twice: given straight to the parser, and stored in a view note that is
    // then opened. Both must give the same status, and the failed open must leave the handle at 0.
    EXPECT_EQ(zelto_platform::view::ParseViewFormat(c.value.data(), c.value.size(), &d), ERR_VIEW_FORMAT) << c.what;
    NOTEID id = db.Note().Class(kNoteClassView).Text("$TITLE", c.what).Raw("$ViewFormat", TYPE_VIEW_FORMAT, c.value)
                    .Save();
    HCOLLECTION view = 0;
    EXPECT_EQ(NotesOpenView(db.handle(), db.handle(), id, 0, &view), ERR_VIEW_FORMAT) << c.what;
    EXPECT_EQ(view, 0);
  }
  zelto_platform::view::ViewDesign d;
  ASSERT_EQ(zelto_platform::view::ParseViewFormat(good.data(), good.size(), &d), 0);
  ASSERT_EQ(d.columns.size(), 2u);
  EXPECT_EQ(d.columns[0].item, "Subject");
  EXPECT_TRUE(d.columns[0].sorted());
  // Parsing and building again has to give the same bytes, so the parser loses nothing that this
  // value holds.
  EXPECT_EQ(zelto_platform::view::BuildViewFormat(d), good);
  // A document id or a missing note is no view.
  HCOLLECTION view = 0;
  EXPECT_EQ(NotesOpenView(db.handle(), db.handle(), 4, 0, &view), ERR_NOT_FOUND);
  EXPECT_EQ(NotesOpenView(db.handle(), db.handle(), 4000, 0, &view), ERR_NOT_FOUND);
}

TEST_F(Views, HandlesAreNeverZeroNorSharedWhileOpen) {
  TestDb db("handles.nsf");
  NOTEID viewId = testkit::MakeView(db.handle(), "V", "Subject sorted");
  std::set<HCOLLECTION> open;
  // All 300 handles are open at the same time. insert reports false for one that is already in the
  // set, which would mean two open views sharing a handle.
  for (int i = 0; i < 300; ++i) {
    HCOLLECTION h = 0;
    ASSERT_EQ(NotesOpenView(db.handle(), db.handle(), viewId, 0, &h), 0);
    EXPECT_NE(h, 0);
    EXPECT_TRUE(open.insert(h).second);
  }
  for (HCOLLECTION h : open) EXPECT_EQ(NotesCloseView(h), 0);
  COLLECTIONPOSITION pos = FirstRow();
  // The closed handle is reported even though the output pointers are null.
  EXPECT_EQ(NotesReadViewEntries(*open.begin(), &pos, 0, 0, 1, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesRefreshView(*open.begin()), ERR_INVALID_HANDLE);
}

}  // namespace

namespace {

// Category rows carry their category's value (as its first document has it), one value of a list per row; a
// document row carries every column, the value of the list it stands for in the categorized one.
TEST_F(Views, CategoryRowsCarryTheirValue) {
  // Walks the raw entries and turns each into a short string, so that the order of the rows and
  // the values they carry are checked in one comparison.
  TestDb db("catsum.nsf");
  NOTEID both = db.Note().TextList("Categories", {"b", "a"}).Text("Subject", "two").Save();
  NOTEID onlyB = db.Note().Text("Categories", "B").Text("Subject", "one").Save();
  NOTEID viewId = testkit::MakeView(db.handle(), "Cats", "Categories categorized; Subject sorted");
  HCOLLECTION view = 0;
  ASSERT_EQ(NotesOpenView(db.handle(), db.handle(), viewId, 0, &view), 0);
  COLLECTIONPOSITION pos = FirstRow();
  DHANDLE buffer = NULLHANDLE;
  DWORD length = 0, returned = 0;
  ASSERT_EQ(NotesReadViewEntries(view, &pos, kNavigateCurrent, 0, kNavigateNext, kReturnAll,
                                 kReadMaskNoteId | kReadMaskSummary, &buffer, &length, nullptr, &returned, nullptr),
            0);
  std::vector<std::string> seen;  // "category:<value>" or "<note id>:<Categories>/<Subject>"
  const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
  size_t at = 0;
  // Gives "-" for a missing value and "list" for any type other than text. A row that carried the
  // whole list in place of its one value would therefore stand out in the comparison.
  auto text = [](const void* summary, const char* name) {
    const void* value = nullptr;
    WORD vlen = 0;
    if (!NotesFindSummaryValue(summary, name, &value, &vlen) || vlen < 2) return std::string("-");
    const auto* v = static_cast<const char*>(value);
    if (le::U16(v) == TYPE_TEXT) return std::string(v + 2, vlen - 2);
    return std::string("list");
  };
  // The bound keeps the reads of the id and the summary's length word inside the buffer if the
  // lengths do not add up.
  for (DWORD i = 0; i < returned && at + 8 <= length; ++i) {
    NOTEID id = le::U32(p, at);
    const uint8_t* summary = p + at + 4;
    if (id & kNoteIdCategory) seen.push_back("category:" + text(summary, "Categories"));
    else seen.push_back(std::to_string(id) + ":" + text(summary, "Categories") + "/" + text(summary, "Subject"));
    at += 4 + le::U16(summary);
  }
  NotesUnlockHandle(buffer);
  NotesFreeHandle(buffer);
  // "B" and "b" fall into one category. It is written "B" because "one" sorts before "two", which
  // makes that document its first, while the row of the other document keeps its own "b". That
  // document appears twice, once for each value of its list.
  const std::vector<std::string> want = {"category:a", std::to_string(both) + ":a/two", "category:B",
                                         std::to_string(onlyB) + ":B/one", std::to_string(both) + ":b/two"};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(NotesCloseView(view), 0);
}

// A list value whose count claims more elements than it holds (a damaged stored value) is one empty value: its
// document has one row, not one for each element claimed.
TEST_F(Views, DamagedListsGiveTheirDocumentOneRow) {
  TestDb db("damagedlists.nsf");
  // The lengths are passed explicitly because the bytes contain zeros, at which a string made from
  // the literal alone would end. The first word, low byte first, is the count claimed: 5, 65535
  // and 1000. The last has just 16 bytes behind it, room for two doubles.
  std::vector<NOTEID> ids = {
      db.Note().TextList("Categories", {"b", "a"}).Text("Subject", "sound").Save(),
      db.Note().Raw("Categories", TYPE_TEXT_LIST, std::string("\x05\x00\x01\x00", 4), kItemSummary).Save(),
      db.Note().Raw("Categories", TYPE_TIME_RANGE, std::string("\xFF\xFF\x00\x00", 4), kItemSummary).Save(),
      db.Note().Raw("Categories", TYPE_NUMBER_RANGE, std::string("\xE8\x03\x00\x00", 4) + std::string(16, '\0'),
                    kItemSummary).Save()};
  // Both kinds of column give one row per list value, one through categories and the other through
  // sorting, so a false count could multiply rows in either.
  for (const char* columns : {"Categories categorized; Subject sorted", "Categories sorted multiple"}) {
    SCOPED_TRACE(columns);
    HCOLLECTION view = 0;
    ASSERT_EQ(NotesOpenView(db.handle(), db.handle(), testkit::MakeView(db.handle(), columns, columns), 0, &view), 0);
    std::map<NOTEID, int> rows;
    for (const RowRead& r : ReadAll(view, kReturnAll))
      if ((r.id & kNoteIdCategory) == 0) rows[r.id] += 1;
    // The sound list of two values has two rows, which shows that lists are still split; each
    // damaged one has a single row.
    EXPECT_EQ(rows, (std::map<NOTEID, int>{{ids[0], 2}, {ids[1], 1}, {ids[2], 1}, {ids[3], 1}}));
    EXPECT_EQ(NotesCloseView(view), 0);
  }
}

// A view shows each document as last saved: the first summary item of a column's name, whatever the order in
// which the documents were written.
TEST_F(Views, RowsShowTheLastSaveAndTheFirstSummaryItemOfAName) {
  TestDb db("lastsave.nsf");
  NOTEID first = db.Note().Text("Subject", "b").Save();
  // If the last item counted instead of the first, this document would sort under "z" and come
  // last.
  NOTEID twice = db.Note().Text("Subject", "a").Text("Subject", "z").Save();
  // The "0" is saved without the summary flag. If it were used, the document would come first; it
  // has to sort under "c".
  NOTEID hidden = db.Note().Text("Subject", "0", 0).Text("Subject", "c").Save();  // not a summary item, then one
  NOTEID viewId = testkit::MakeView(db.handle(), "BySubject", "Subject sorted");
  // The first document saved again with another value: its items are now written after the others'.
  NOTEHANDLE h = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), first, 0, &h), 0);
  ASSERT_EQ(NotesSetItemText(h, "Subject", "d", 0xFFFF), 0);
  ASSERT_EQ(NotesUpdateNote(h, 0), 0);
  NotesCloseNote(h);
  HCOLLECTION view = 0;
  ASSERT_EQ(NotesOpenView(db.handle(), db.handle(), viewId, 0, &view), 0);
  // The keys in effect are "a", "c" and "d". The old "b" of the first document would place it
  // second.
  const std::vector<RowRead> want = {{twice, 0}, {hidden, 0}, {first, 0}};
  EXPECT_EQ(ReadAll(view, kReturnAll), want);
  EXPECT_EQ(NotesCloseView(view), 0);
}

}  // namespace

namespace {

// Texts as ICU's root collator orders them with case ignored and accents counting (the order the view promises),
// ties by note id.
int IcuCompare(const std::string& a, const std::string& b) {
  // The collator is opened on the first call and reused by all later ones, which matters because
  // the sort compares many pairs.
  static UCollator* c = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCollator* coll = ucol_open("", &err);
    EXPECT_TRUE(U_SUCCESS(err));
    // At secondary strength "Arger" equals "arger" but differs from "ärger".
    ucol_setStrength(coll, UCOL_SECONDARY);
    return coll;
  }();
  UErrorCode err = U_ZERO_ERROR;
  return ucol_strcollUTF8(c, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), &err);
}

std::string IcuCase(const std::string& utf8, bool upper) {
  UErrorCode err = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &err);
  // Changing case can lengthen UTF-8 text, so the buffer has room for three times the input and a
  // little more.
  std::string out(utf8.size() * 3 + 8, '\0');
  int32_t n = upper ? ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                           static_cast<int32_t>(utf8.size()), &err)
                    : ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                           static_cast<int32_t>(utf8.size()), &err);
  ucasemap_close(map);
  // On failure n may not describe what is in the buffer, so the result is emptied; the lookup loop
  // passes over empty forms.
  out.resize(U_SUCCESS(err) ? static_cast<size_t>(n) : 0);
  return out;
}

// A view over keys that mix Latin with accents, Cyrillic, Greek, CJK, digits and case comes in the collation's
// order (also in a database closed and opened again, its view note saved before); a category holds every case
// form of its value; a lookup by any case form finds exactly the rows whose key equals it.
TEST_F(Views, TextsSortAndAreFoundInTheCollationsOrderInEveryScript) {
  namespace lmbcs = zelto_platform::lmbcs;
  TestDb db("collation.nsf");
  const char* keys[] = {
      "zebra", "Zebra", "ärger", "Ärger", "arger", "Argern", "Äpfel", "apfel", "école", "Ecole", "ecole", "Église",
      "über", "Uber", "ñandú", "Nandu", "Œuvre", "oeuvre", "Ångström", "angstrom", "çà", "ça", "Ça",
      "москва", "МОСКВА", "Москва", "Ёлка", "ёлка", "елка", "Жук", "ящик", "Ящик",
      "αθήνα", "ΑΘΗΝΑ", "Αθήνα", "ωμέγα", "東京", "大阪", "北京", "ソウル", "そうる", "서울", "漢字",
      "10", "2", "007", "1st", "", "-dash", "_under", "Zz top", "zz Top",
  };
  std::vector<std::pair<NOTEID, std::string>> docs;
  for (const char* k : keys) {
    // The store receives LMBCS while docs keeps the UTF-8 text, so the expected order comes from
    // ICU alone and does not pass through the conversion under test.
    NOTEID id = db.Note().Text("Subject", lmbcs::FromUtf8(k)).Text("Group", lmbcs::FromUtf8(k)).Save();
    ASSERT_NE(id, 0u);
    docs.emplace_back(id, k);
  }
  const NOTEID viewId = testkit::MakeView(db.handle(), "Collated", "Subject sorted; Other");
  const NOTEID catId = testkit::MakeView(db.handle(), "Grouped", "Group categorized");
  // Ids stay valid across the reopening, but handles do not, so db.handle() is asked for again at
  // every later use.
  db.Close();
  db.Reopen();

  std::vector<std::pair<NOTEID, std::string>> expected = docs;
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    const int c = IcuCompare(a.second, b.second);
    // The id settles ties as it does in the view; without it, case forms of one word could come in
    // any order and the row-by-row comparison would be unstable.
    return c != 0 ? c < 0 : a.first < b.first;
  });
  HCOLLECTION view = 0;
  ASSERT_EQ(NotesOpenView(db.handle(), db.handle(), viewId, 0, &view), 0);
  const std::vector<RowRead> rows = ReadAll(view, kReturnAll);
  ASSERT_EQ(rows.size(), expected.size());
  // Joins the keys in the view's order with a space after each, for the position checks that
  // follow.
  std::string order;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, expected[i].first) << "row " << i << ": expected " << expected[i].second;
    for (const auto& d : docs)
      if (d.first == rows[i].id) order += d.second + " ";
  }
  // What the order means: digits first, accented letters beside their plain ones, Latin before Greek before
  // Cyrillic before kana and Han, every case form of a word together.
  auto at = [&](const char* k) {
    // Looks for the key between two spaces first, so that it is not found at the end of a longer
    // word. The second search serves a key at the very start, which has no space before it.
    return order.find(std::string(" ") + k + " ") != std::string::npos ? order.find(std::string(" ") + k + " ")
                                                                        : order.find(std::string(k) + " ");
  };
  EXPECT_LT(at("10"), at("apfel"));
  EXPECT_LT(at("ärger"), at("Argern"));
  EXPECT_LT(at("école"), at("zebra"));
  EXPECT_LT(at("zebra"), at("αθήνα"));
  EXPECT_LT(at("ωμέγα"), at("елка"));
  EXPECT_LT(at("Ящик"), at("ソウル"));
  EXPECT_LT(at("ソウル"), at("東京"));

  // Lookups by the key, its upper- and its lower-case form.
  for (const auto& d : docs) {
    for (const std::string& form : {d.second, IcuCase(d.second, true), IcuCase(d.second, false)}) {
      // Passes over the empty key and any form whose case change failed.
      if (form.empty()) continue;
      // Collected by running through expected, so the ids are already in the view's order and can
      // be compared one by one. For "москва" they are the three documents with its case forms.
      std::vector<NOTEID> want;
      for (const auto& e : expected)
        if (IcuCompare(e.second, form) == 0) want.push_back(e.first);
      COLLECTIONPOSITION pos{};
      DWORD matches = 0;
      ASSERT_EQ(NotesFindViewEntryByName(view, lmbcs::FromUtf8(form).c_str(), kFindByKey, &pos, &matches), 0) << form;
      ASSERT_EQ(matches, want.size()) << form;
      DHANDLE buffer = NULLHANDLE;
      DWORD returned = 0;
      ASSERT_EQ(NotesReadViewEntries(view, &pos, kNavigateCurrent, 0, kNavigateNext, matches, kReadMaskNoteId,
                                     &buffer, nullptr, nullptr, &returned, nullptr),
                0);
      ASSERT_EQ(returned, want.size());
      const auto* p = static_cast<const uint8_t*>(NotesLockHandle(buffer));
      for (DWORD i = 0; i < returned; ++i) EXPECT_EQ(le::U32(p, i * 4), want[i]) << form;
      NotesUnlockHandle(buffer);
      NotesFreeHandle(buffer);
    }
  }
  COLLECTIONPOSITION pos{};
  DWORD matches = 0;
  // The beginning of a key is not enough: "мос" starts three of the keys and matches none.
  EXPECT_EQ(NotesFindViewEntryByName(view, lmbcs::FromUtf8("мос").c_str(), kFindByKey, &pos, &matches), ERR_NOT_FOUND);
  EXPECT_EQ(NotesFindViewEntryByName(view, lmbcs::FromUtf8("Arger").c_str(), kFindByKey, &pos, &matches), 0);
  EXPECT_EQ(matches, 1u);  // "arger" only: the accent counts
  NotesCloseView(view);

  // One category per word, whatever the case of its documents.
  ASSERT_EQ(NotesOpenView(db.handle(), db.handle(), catId, 0, &view), 0);
  size_t categories = 0;
  for (const RowRead& r : ReadAll(view, kReturnAll)) categories += (r.id & 0x80000000u) != 0;
  // Equal keys are neighbours in the sorted list, so counting the first key and each change after
  // it gives the number of groups. The empty key forms a group of its own and is expected to have
  // a category row too.
  size_t distinct = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    distinct += i == 0 || IcuCompare(expected[i - 1].second, expected[i].second) != 0;
  EXPECT_EQ(categories, distinct);
  NotesCloseView(view);
}

}  // namespace
