// Edits on stored items whose tables are damaged (no table end, a cell record of length 0, a cell record cut short):
// every edit family answers non-zero and leaves the stored item byte for byte as it was; with repair the table is
// rebuilt from what can be read and the status says so. Also: requests that find nothing to do answer non-zero,
// records outside an edit's target keep their bytes, queries on an item read in part answer the load's status.
#include <algorithm>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "richtext/rt_fixture.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"

namespace {

using testkit::CdBuilder;

class DamagedTablesTest : public RichTextStoreTest {
 protected:
  void TearDown() override {
    repair_mode = 0;
    RichTextStoreTest::TearDown();
  }

  ZeltoRTItem* Connect(NOTEID id) {
    auto* item = new ZeltoRTItem(session_);
    EXPECT_EQ(item->Connect("", "rt.nsf", id, "Body", 0, nullptr), 0);
    return item;
  }

  // The texts of the stored item's runs, in order.
  std::vector<std::string> Texts(NOTEID id) {
    std::vector<std::string> out;
    NOTEHANDLE note = Open(id);
    for (const RecordCopy& r : ItemRecords(note, "Body"))
      if (r.first == SIG_CD_TEXT && r.second.size() > 8) out.push_back(r.second.substr(8));
    NotesCloseNote(note);
    return out;
  }
  std::vector<uint16_t> Signatures(NOTEID id) {
    std::vector<uint16_t> out;
    NOTEHANDLE note = Open(id);
    for (const RecordCopy& r : ItemRecords(note, "Body")) out.push_back(r.first);
    NotesCloseNote(note);
    return out;
  }
};

// [alpha, mid], [a 3 x 2 table keyed k2, k3, k1 with the given damage], [omega, tail].
enum class Damage { kNoEnd, kZeroLengthCell, kCutCell };

std::vector<Bytes> DamagedItem(Damage damage) {
  CdBuilder first;
  first.PabDefinition(1).PabReference(1).Text("alpha").Paragraph().Text("mid");
  CdBuilder table;
  table.Paragraph().TableBegin();
  const char* keys[3] = {"k2", "k3", "k1"};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) {
      if (r == 0 && c == 0 && damage == Damage::kZeroLengthCell) {
        table.Raw({0xA4, 0x00});
      } else if (r == 0 && c == 0 && damage == Damage::kCutCell) {
        // 17 bytes where a cell has 18, and its pad byte.
        table.Raw({0xA4, 17, 0, 0, 0, 0, 0xA0, 0x05, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0});
      } else {
        table.Cell(static_cast<uint8_t>(r), static_cast<uint8_t>(c));
      }
      table.Paragraph().Text(c == 0 ? keys[r] : "v" + std::to_string(r));
    }
  if (damage != Damage::kNoEnd) table.TableEnd();
  CdBuilder last;
  last.Paragraph().Text("omega").Paragraph().Text("tail");
  return {first.Records(), table.Records(), last.Records()};
}

const char* DamageName(Damage d) {
  return d == Damage::kNoEnd ? "no table end" : d == Damage::kZeroLengthCell ? "zero-length cell" : "cut cell";
}

struct EditCase {
  const char* name;
  const char* definition;
  NotesStatus (*edit)(ZeltoRTChunk*);
};

const EditCase kEdits[] = {
    {"sort", "Table 1", [](ZeltoRTChunk* c) { return c->SortByRow(1, 0, 0, 0, nullptr); }},
    {"remove", "Table 1", [](ZeltoRTChunk* c) { return c->Remove(); }},
    {"append row", "Table 1", [](ZeltoRTChunk* c) { return c->AppendRow(1, 1, nullptr); }},
    {"change font", "Table 1", [](ZeltoRTChunk* c) { return c->ChangeFont("+BOLD", nullptr, 0); }},
    {"replace", "Everything", [](ZeltoRTChunk* c) { return c->ReplaceTextQuick("k1", 2, "K1", 2, nullptr); }},
    {"insert before", "Table 1", [](ZeltoRTChunk* c) { return c->InsertText("new", 3, nullptr); }},
    {"insert after", "Table 1", [](ZeltoRTChunk* c) { return c->AppendText("new", 3, nullptr); }},
};

TEST_F(DamagedTablesTest, EveryEditOnADamagedTableIsRefusedAndTheItemKeepsItsBytes) {
  for (Damage damage : {Damage::kNoEnd, Damage::kZeroLengthCell, Damage::kCutCell}) {
    for (const EditCase& e : kEdits) {
      SCOPED_TRACE(std::string(DamageName(damage)) + ", " + e.name);
      const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, DamagedItem(damage));
      const std::vector<Bytes> before = StoredValues(db_, id, "Body");
      ZeltoRTItem* item = Connect(id);
      ZeltoRTChunk* chunk = item->DefineChunk(e.definition);
      ASSERT_NE(chunk, nullptr);
      EXPECT_NE(e.edit(chunk), 0);
      item->Save();
      delete item;
      EXPECT_EQ(StoredValues(db_, id, "Body"), before);
    }
  }
}

// A stored item whose every table has its end and whole cell records, with no cell outside a table.
void ExpectWholeTables(const std::vector<RecordCopy>& records) {
  int depth = 0;
  for (const RecordCopy& r : records) {
    if (r.first == SIG_CD_TABLEBEGIN || r.first == SIG_CD_NESTEDTABLEBEGIN) ++depth;
    if (r.first == SIG_CD_TABLEEND || r.first == SIG_CD_NESTEDTABLEEND) --depth;
    EXPECT_GE(depth, 0);
    if (r.first == SIG_CD_TABLECELL || r.first == SIG_CD_NESTEDTABLECELL) {
      EXPECT_GT(depth, 0);
      EXPECT_GE(r.second.size(), sizeof(CDTABLECELL));
    }
  }
  EXPECT_EQ(depth, 0);
}

TEST_F(DamagedTablesTest, ARepairRebuildsTheTableFromWhatCanBeReadAndSaysSo) {
  struct Case {
    Damage damage;
    std::vector<std::string> texts;  // the runs of the repaired item
  } cases[] = {
      {Damage::kNoEnd, {"alpha", "mid", "k2", "v0", "k3", "v1", "k1", "v2", "omega", "tail"}},
      // A record of length 0 ends the reading (its length is unknown): the table had no readable cell.
      {Damage::kZeroLengthCell, {"alpha", "mid"}},
      {Damage::kCutCell, {"alpha", "mid", "k2", "v0", "k3", "v1", "k1", "v2", "omega", "tail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DamageName(c.damage));
    const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, DamagedItem(c.damage));
    ZeltoRTItem* item = Connect(id);
    ZeltoRTChunk* all = item->DefineChunk("Everything");
    ASSERT_NE(all, nullptr);
    all->Fixup(0, nullptr);
    EXPECT_EQ(all->status, 0);
    EXPECT_EQ(all->own_error, kLoadDamagedError);  // rebuilt from a damaged item
    ASSERT_EQ(item->Save(), 0);
    delete item;
    NOTEHANDLE note = Open(id);
    const std::vector<RecordCopy> records = ItemRecords(note, "Body");
    NotesCloseNote(note);
    ExpectWholeTables(records);
    EXPECT_EQ(Texts(id), c.texts);
    // The texts after the table stand outside it.
    int depth = 0;
    for (const RecordCopy& r : records) {
      depth += r.first == SIG_CD_TABLEBEGIN ? 1 : r.first == SIG_CD_TABLEEND ? -1 : 0;
      if (r.first == SIG_CD_TEXT && (r.second.substr(8) == "omega" || r.second.substr(8) == "tail"))
        EXPECT_EQ(depth, 0);
    }
    // The mended table takes edits again.
    if (c.damage != Damage::kZeroLengthCell) {
      item = Connect(id);
      EXPECT_EQ(item->DefineChunk("Table 1")->SortByRow(1, 0, 0, 0, "TitleRows=0"), 0);
      ASSERT_EQ(item->Save(), 0);
      delete item;
      EXPECT_EQ(Texts(id), (std::vector<std::string>{"alpha", "mid", "k1", "v2", "k2", "v0", "k3", "v1", "omega",
                                                     "tail"}));
    }
  }
}

// Values of at most 40,000 bytes holding "before", a table of `rows` rows by `columns` columns (cell (r, c) holds
// the row's key in column 0, else "v"), and "after".
std::vector<Bytes> TableValues(int rows, int columns, const std::vector<std::string>& keys = {}) {
  std::vector<Bytes> values;
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").Paragraph().TableBegin();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c)
      b.Cell(static_cast<uint8_t>(r), static_cast<uint8_t>(c)).Paragraph().Text(
          c == 0 ? (static_cast<size_t>(r) < keys.size() ? keys[r] : "") : "v");
    if (b.Records().size() > 40000) {
      values.push_back(b.Records());
      b = CdBuilder();
    }
  }
  b.TableEnd().Paragraph().Text("after");
  values.push_back(b.Records());
  return values;
}

TEST_F(DamagedTablesTest, RequestsThatFindNothingToDoSaySo) {
  struct Case {
    const char* name;
    int rows, columns;
    std::vector<std::string> keys;
    NotesStatus (*request)(ZeltoRTChunk*);
    NotesStatus expected;
  } cases[] = {
      {"a row the table lacks", 3, 2, {"a", "b", "c"},
       [](ZeltoRTChunk* t) {
         const char* labels[20] = {"x"};
         return t->AppendRow(0, 99, labels);
       },
       ERR_ITEM_NOT_FOUND},
      {"column 0", 2, 2, {"b", "a"}, [](ZeltoRTChunk* t) { return t->SortByRow(0, 0, 0, 0, "TitleRows=0"); },
       ERR_BAD_ARGUMENT},
      {"a column the table lacks", 2, 2, {"b", "a"},
       [](ZeltoRTChunk* t) { return t->SortByRow(9, 0, 0, 0, "TitleRows=0"); }, ERR_BAD_ARGUMENT},
      {"a secondary column the table lacks", 2, 2, {"b", "a"},
       [](ZeltoRTChunk* t) { return t->SortByRow(1, 0, 0, 0, "TitleRows=0 SecondaryCol1=7"); }, ERR_BAD_ARGUMENT},
      {"rows without keys", 3, 1, {}, [](ZeltoRTChunk* t) { return t->SortByRow(1, 0, 0, 0, "TitleRows=0"); }, 1026},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, TableValues(c.rows, c.columns, c.keys));
    const std::vector<Bytes> before = StoredValues(db_, id, "Body");
    ZeltoRTItem* item = Connect(id);
    EXPECT_EQ(c.request(item->DefineChunk("Table 1")), c.expected);
    ASSERT_EQ(item->Save(), 0);
    delete item;
    EXPECT_EQ(StoredValues(db_, id, "Body"), before);
  }
}

TEST_F(DamagedTablesTest, SortsOfMoreRowsThanASixteenBitCount) {
  const int rows = 66000;
  std::vector<std::string> keys;
  for (int r = 0; r < rows; ++r) keys.push_back("k" + std::to_string(100000 + (r * 7919) % rows));
  const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, TableValues(rows, 1, keys));
  ZeltoRTItem* item = Connect(id);
  EXPECT_EQ(item->DefineChunk("Table 1")->SortByRow(1, 0, 0, 0, "TitleRows=0"), 0);
  ASSERT_EQ(item->Save(), 0);
  delete item;
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  sorted.insert(sorted.begin(), "before");
  sorted.push_back("after");
  EXPECT_EQ(Texts(id), sorted);
}

// An item whose second value holds a run that claims more bytes than the value has: read in part.
std::vector<Bytes> PartlyReadableItem() {
  CdBuilder first;
  first.PabDefinition(1).PabReference(1).Text("one two three").Paragraph().Text("four");
  CdBuilder second;
  second.Paragraph().Text("five").Raw({0x85, 0xFF, 200, 0x00}).Raw(std::string(16, 'x'));
  return {first.Records(), second.Records()};
}

TEST_F(DamagedTablesTest, QueriesOnAnItemReadInPartAnswerTheLoadStatus) {
  const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, PartlyReadableItem());
  ZeltoRTItem* item = Connect(id);
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  ASSERT_NE(all, nullptr);
  const double words = all->GetPropertyNumber("Words");
  EXPECT_EQ(all->status, ERR_BAD_DATA);
  EXPECT_EQ(all->own_error, kLoadDamagedError);
  EXPECT_EQ(words, 5);  // the words before the damage
  char digest[33] = {};
  EXPECT_EQ(all->GetTextMD5(digest), ERR_BAD_DATA);
  // A healthy item answers 0.
  const NOTEID healthy = SaveNote("Body", TYPE_COMPOSITE, {PartlyReadableItem()[0]});
  ZeltoRTItem* other = Connect(healthy);
  ZeltoRTChunk* whole = other->DefineChunk("Everything");
  EXPECT_EQ(whole->GetPropertyNumber("Words"), 4);
  EXPECT_EQ(whole->status, 0);
  EXPECT_EQ(whole->GetTextMD5(digest), 0);
  delete other;
  delete item;
}

// A 2 x 2 table whose cells A2 and B2 start with a nested table (no paragraph record before it), then "after".
Bytes NestedTablesWithoutParagraphs() {
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").Paragraph().TableBegin();
  b.Cell(0, 0).Paragraph().Text("A1").Cell(0, 1).Paragraph().Text("B1");
  for (uint8_t c = 0; c < 2; ++c) {
    b.Cell(1, c).TableBegin(0, 0, true).Cell(testkit::CellSpec{}, true).Text(c == 0 ? "inner A2" : "inner B2");
    b.TableEnd(true).Paragraph().Text(c == 0 ? "A2" : "B2");
  }
  b.TableEnd().Paragraph().Text("after");
  return b.Records();
}

TEST_F(DamagedTablesTest, BoldingOneCellKeepsEveryOtherRecord) {
  const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {NestedTablesWithoutParagraphs()});
  NOTEHANDLE note = Open(id);
  const std::vector<RecordCopy> before = ItemRecords(note, "Body");
  NotesCloseNote(note);
  ZeltoRTItem* item = Connect(id);
  ZeltoRTChunk* cell = item->DefineChunk("Table 1; Row 1; Column 2");
  ASSERT_NE(cell, nullptr);
  ASSERT_EQ(cell->ChangeFont("+BOLD", nullptr, 0), 0);
  ASSERT_EQ(item->Save(), 0);
  delete item;
  note = Open(id);
  const std::vector<RecordCopy> after = ItemRecords(note, "Body");
  NotesCloseNote(note);
  // The run of B1 is the only record that changes.
  ASSERT_EQ(after.size(), before.size());
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    ++changed;
    EXPECT_EQ(before[i].second.substr(8), "B1") << i;
  }
  EXPECT_EQ(changed, 1u);
}

TEST_F(DamagedTablesTest, RemovingANestedTableLeavesItsCellAsItWasAroundIt) {
  const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {NestedTablesWithoutParagraphs()});
  NOTEHANDLE note = Open(id);
  std::vector<RecordCopy> expected;
  int nested = 0;
  for (const RecordCopy& r : ItemRecords(note, "Body")) {
    // Without the first nested table: its begin, cell, run and end.
    if (r.first == SIG_CD_NESTEDTABLEBEGIN && ++nested == 1) continue;
    if (nested == 1 && r.first != SIG_CD_NESTEDTABLEEND && r.first != SIG_CD_PARAGRAPH) continue;
    if (nested == 1 && r.first == SIG_CD_NESTEDTABLEEND) {
      nested = 2;
      continue;
    }
    expected.push_back(r);
  }
  NotesCloseNote(note);
  ZeltoRTItem* item = Connect(id);
  ZeltoRTChunk* table = item->DefineChunk("Table 1; Row 2; Column 1; Table 1");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Remove(), 0);
  ASSERT_EQ(item->Save(), 0);
  delete item;
  note = Open(id);
  EXPECT_EQ(ItemRecords(note, "Body"), expected);
  NotesCloseNote(note);
}

}  // namespace
