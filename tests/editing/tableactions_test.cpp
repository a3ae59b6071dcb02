// The table actions on stored tables: cell borders read and set, the cell colour write, ChangeTable with its timer
// and a long table name, merging and unmerging cells, and the HTML attributes of tables and cells; every change
// saved and read back.
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using enginetest::Bytes;
using enginetest::StoredRecord;

constexpr uint16_t kSigPreTable = SIG_CD_PRETABLEBEGIN;

// The CDIDNAME of one attribute text (ID at slot 0, NAME at slot 5).
Bytes IdName(uint16_t signature, int slot, const std::string& text) {
  Bytes r(26 + text.size() + (text.size() & 1), 0);
  le::PutU16(r.data(), 0, signature);
  le::PutU16(r.data(), 2, static_cast<uint16_t>(r.size()));
  le::PutU16(r.data(), 4 + 2 * slot, static_cast<uint16_t>(text.size()));
  std::memcpy(r.data() + 26, text.data(), text.size());
  return r;
}

class TableActionsTest : public enginetest::EngineTest {
 protected:
  // A pre-table bracket (with an optional table attribute record) and a table of rows x columns, each cell holding
  // the text "rRcC"; `cell` may set each cell's flags, spans and borders.
  static Bytes Table(int rows, int columns, const std::string& tableId = "",
                     const std::function<void(testkit::CellSpec&)>& cell = nullptr, uint8_t border = 0) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before");
    b.Begin(kSigPreTable, 1).PreTableBegin(static_cast<uint8_t>(rows), static_cast<uint8_t>(columns));
    if (!tableId.empty()) b.Raw(std::string_view(reinterpret_cast<const char*>(IdName(SIG_CD_IDNAME, 0, tableId).data()),
                                                 IdName(SIG_CD_IDNAME, 0, tableId).size()));
    b.End(kSigPreTable, 1).TableBegin();
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        testkit::CellSpec spec;
        spec.row = static_cast<uint8_t>(r);
        spec.column = static_cast<uint8_t>(c);
        if (cell) cell(spec);
        b.Cell(spec);
        b.Text("r" + std::to_string(r) + "c" + std::to_string(c));
      }
    b.TableEnd().Text("after");
    Bytes v = b.Records();
    if (border != 0) {
      // The border byte of every cell.
      for (size_t at = 0; at + 18 <= v.size(); at += 2)
        if (v[at] == SIG_CD_TABLECELL && v[at + 1] == 18) v[at + 10] = border;
    }
    return v;
  }
  std::vector<StoredRecord> Cells() const {
    std::vector<StoredRecord> cells;
    for (const StoredRecord& r : StoredRecords())
      if (r.signature == SIG_CD_TABLECELL) cells.push_back(r);
    return cells;
  }
  static size_t Count(const std::vector<StoredRecord>& records, uint16_t signature) {
    size_t n = 0;
    for (const StoredRecord& r : records) n += r.signature == signature ? 1 : 0;
    return n;
  }
};

TEST_F(TableActionsTest, GetCellBorderGivesOneSideOrAllFour) {
  // left 1, right 2, top 0, bottom 3 (two bits each)
  MakeItem(Table(1, 2, "", nullptr, static_cast<uint8_t>(1 | (2 << 2) | (0 << 4) | (3 << 6))));
  struct Case {
    const char* side;
    const char* expected;
  } cases[] = {{"bottom", "3"}, {"Left", "1"}, {"right", "2"}, {"top", "0"}, {"", "1,2,0,3"}, {nullptr, "1,2,0,3"}};
  for (const Case& c : cases) {
    ZeltoRTChunk* chunk = Define("Table 1");
    EXPECT_STREQ(chunk->GetCellBorder(c.side), c.expected) << (c.side ? c.side : "null");
    delete chunk;
  }
  DropItem();
  // The 16-bit borders when the cell says so: four bits a side.
  MakeItem(Table(1, 1, "", [](testkit::CellSpec& s) { s.flags = kCellUse4BitBorders; }));
  ZeltoRTChunk* chunk = Define("Table 1");
  chunk->AlterRichText(2393, 0, 0, 0, 0, "5N12", nullptr, nullptr, nullptr);  // top 5, bottom N, left 1, right 2
  ASSERT_EQ(chunk->status, 0);
  Save();
  EXPECT_STREQ(Define("Table 1")->GetCellBorder(""), "1,2,5,0");
  const StoredRecord cell = Cells()[0];
  EXPECT_EQ(le::U16(cell.bytes.data(), 12), 1 | (2 << 4) | (5 << 8));
  EXPECT_EQ(cell.bytes[10], 1 | (2 << 2));  // single and double lines; 5 keeps the old two-bit top
}

TEST_F(TableActionsTest, CellColorWritesNoRecordBeforeTheFirstCell) {
  MakeItem(Table(1, 3));
  ZeltoRTChunk* chunk = Define("Table 1");
  ASSERT_EQ(chunk->SetPropertyText("CellColor", "#102030", 7), 1);
  Save();
  const std::vector<StoredRecord> records = StoredRecords();
  std::vector<uint16_t> beforeCells;
  for (size_t i = 1; i < records.size(); ++i)
    if (records[i].signature == SIG_CD_TABLECELL) beforeCells.push_back(records[i - 1].signature);
  ASSERT_EQ(beforeCells.size(), 3u);
  EXPECT_EQ(beforeCells[0], SIG_CD_TABLEBEGIN);
  EXPECT_EQ(beforeCells[1], SIG_CD_TABLECELL_COLOR);
  EXPECT_EQ(beforeCells[2], SIG_CD_TABLECELL_COLOR);
  for (const StoredRecord& r : records)
    if (r.signature == SIG_CD_TABLECELL_COLOR) {
      EXPECT_EQ(le::U16(r.bytes.data(), 2), 1);  // the RGB flag alone
      EXPECT_EQ(r.bytes[4], 0x10);
      EXPECT_EQ(r.bytes[5], 0x20);
      EXPECT_EQ(r.bytes[6], 0x30);
    }
  for (const StoredRecord& c : Cells()) EXPECT_NE(c.bytes[11] & kCellBackground, 0);
  EXPECT_EQ(PropertyText(Define("Table 1"), "CellColor"), "#102030");
}

TEST_F(TableActionsTest, ChangeTableAddsOneTimerAndThenChangesIt) {
  MakeItem(Table(2, 1));
  ASSERT_EQ(Define("Table 1")->ChangeTable("RowCycleMilliseconds=1500", 26), 0);
  Save();
  std::vector<StoredRecord> records = StoredRecords();
  ASSERT_EQ(Count(records, SIG_CD_TIMERINFO), 1u);
  for (size_t i = 0; i + 1 < records.size(); ++i)
    if (records[i].signature == SIG_CD_TIMERINFO) {
      EXPECT_EQ(records[i + 1].signature, SIG_CD_TABLEEND);
      EXPECT_EQ(le::U32(records[i].bytes.data(), 2), 1500u);
    }
  ASSERT_EQ(Define("Table 1")->ChangeTable("RowCycleMilliseconds=250", 25), 0);
  Save();
  records = StoredRecords();
  ASSERT_EQ(Count(records, SIG_CD_TIMERINFO), 1u);
  for (const StoredRecord& r : records) {
    if (r.signature == SIG_CD_TIMERINFO) {
      EXPECT_EQ(le::U32(r.bytes.data(), 2), 250u);
    }
  }
  // Options without the key add no timer to a table without one.
  DropItem();
  MakeItem(Table(2, 1));
  ASSERT_EQ(Define("Table 1")->ChangeTable("MinRowHeight=1", 14), 0);
  Save();
  EXPECT_EQ(Count(StoredRecords(), SIG_CD_TIMERINFO), 0u);
}

TEST_F(TableActionsTest, ChangeTableStoresALongTableNameWhole) {
  MakeItem(Table(1, 1));
  const std::string name(4000, 'n');
  const std::string options = "TableName=" + name;
  ASSERT_EQ(Define("Table 1")->ChangeTable(options.c_str(), static_cast<uint16_t>(options.size())), 0);
  Save();
  bool seen = false;
  for (const StoredRecord& r : StoredRecords())
    if (r.signature == kSigPreTable) {
      seen = true;
      ASSERT_EQ(le::U16(r.bytes.data(), 38), 4000);
      ASSERT_EQ(r.bytes.size(), 44u + 4000u);
      EXPECT_EQ(std::string(r.bytes.begin() + 44, r.bytes.end()), name);
    }
  EXPECT_TRUE(seen);
}

TEST_F(TableActionsTest, MergingARectangleWithAMergedCellFailsAndChangesNothing) {
  MakeItem(Table(2, 2, "", [](testkit::CellSpec& s) {
    if (s.row == 1 && s.column == 1) s.flags = kCellCoveredH;
  }));
  const std::vector<enginetest::Bytes> before = StoredValues();
  ZeltoRTChunk* chunk = Define("Table 1");
  chunk->AlterRichText(2405, 1, 1, 2, 2, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 257);
  Save();
  EXPECT_EQ(StoredValues(), before);
  // The cached records are those of the note: a later change starts from them.
  ASSERT_EQ(Define("Table 1")->ChangeTable("RowCycleMilliseconds=9", 23), 0);
  Save();
  for (const StoredRecord& c : Cells()) {
    EXPECT_EQ(c.bytes[14], 1);
    EXPECT_EQ(c.bytes[15], 1);
  }
}

TEST_F(TableActionsTest, MergeAndUnmergeCells) {
  MakeItem(Table(2, 2));
  ZeltoRTChunk* chunk = Define("Table 1");
  chunk->AlterRichText(2405, 1, 1, 2, 2, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  Save();
  std::vector<StoredRecord> cells = Cells();
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].bytes[11] & 0x0C, kCellCoveredV);  // above the last row
  EXPECT_EQ(cells[1].bytes[11] & 0x0C, kCellCoveredV);
  EXPECT_EQ(cells[2].bytes[11] & 0x0C, kCellCoveredH);  // last row, left of the last column
  EXPECT_EQ(cells[3].bytes[14], 2);                     // the bottom-right cell spans the rectangle
  EXPECT_EQ(cells[3].bytes[15], 2);
  // A rectangle no cell of which exists: nothing found.
  ZeltoRTChunk* far = Define("Table 1");
  far->AlterRichText(2405, 5, 5, 6, 6, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(far->status, 257);
  ZeltoRTChunk* undo = Define("Table 1");
  undo->AlterRichText(2406, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(undo->status, 0);
  Save();
  for (const StoredRecord& c : Cells()) {
    EXPECT_EQ(c.bytes[11] & 0x0C, 0);
    EXPECT_EQ(c.bytes[14], 1);
    EXPECT_EQ(c.bytes[15], 1);
  }
}

TEST_F(TableActionsTest, GetHTMLValueGivesTheLastAttributeRecordOfTheChunk) {
  testkit::CdBuilder b;
  const Bytes table = IdName(SIG_CD_IDNAME, 0, "tbl");
  const Bytes cell = IdName(SIG_CD_TABLECELL_IDNAME, 0, "c1");
  b.PabDefinition(1).PabReference(1).Text("x").Begin(kSigPreTable, 1).PreTableBegin(1, 1);
  b.Raw(std::string_view(reinterpret_cast<const char*>(table.data()), table.size()));
  b.End(kSigPreTable, 1).TableBegin().Cell(0, 0);
  b.Raw(std::string_view(reinterpret_cast<const char*>(cell.data()), cell.size()));
  b.Text("a").TableEnd();
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Table 1");
  EXPECT_STREQ(chunk->GetHTMLValue("ID", "Table"), "c1");
  EXPECT_STREQ(chunk->GetHTMLValue("name", nullptr), "");
  EXPECT_STREQ(chunk->GetHTMLValue("Color", "Table"), "");
  // A new value of another length rebuilds the table's record; the cell's stays.
  chunk->AlterRichText(2422, 2, 1, 0, 0, nullptr, const_cast<char*>("main-table"), nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  Save();
  std::vector<std::string> ids;
  for (const StoredRecord& r : StoredRecords())
    if (r.signature == SIG_CD_IDNAME || r.signature == SIG_CD_TABLECELL_IDNAME)
      ids.emplace_back(r.bytes.begin() + 26, r.bytes.begin() + 26 + le::U16(r.bytes.data(), 4));
  EXPECT_EQ(ids, (std::vector<std::string>{"main-table", "c1"})) << enginetest::DumpRecords(StoredRecords());
  // A table without one gets a record inside its pre-table bracket.
  DropItem();
  MakeItem(Table(1, 1));
  ZeltoRTChunk* plain = Define("Table 1");
  plain->AlterRichText(2422, 3, 1, 0, 0, nullptr, const_cast<char*>("wide"), nullptr, nullptr);
  ASSERT_EQ(plain->status, 0);
  Save();
  const std::string dump = enginetest::DumpRecords(StoredRecords());
  EXPECT_NE(dump.find("00DD FFFB FF7A 00DE 00A3"), std::string::npos) << dump;
  EXPECT_STREQ(Define("Table 1")->GetHTMLValue("CLASS", "Table"), "wide");
}

TEST_F(TableActionsTest, GetTablePropertiesDescribesTheTableBeginOnce) {
  // A table with a timer and a nested table in its cell: the outer table's begin is described, the nested one's not.
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("x").TableBegin(0x0001).Cell(0, 0).Text("a");
  b.TableBegin(0, 0, true).Cell(testkit::CellSpec{}, true).Text("inner").TableEnd(true);
  b.Record(SIG_CD_TIMERINFO, {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  b.TableEnd();
  MakeItem(b.Records());
  const std::string all = Define("Table 1")->GetTableProperties(nullptr);
  EXPECT_NE(all.find("TableWidth=FIT_WITH_MARGINS "), std::string::npos) << all;
  EXPECT_EQ(all.find("TableWidth="), all.rfind("TableWidth=")) << all;
  EXPECT_NE(all.find("RowCycleMilliseconds=1000 "), std::string::npos) << all;
  EXPECT_STREQ(Define("Table 1")->GetTableProperties("RowCycleMilliseconds"), "RowCycleMilliseconds=1000 ");
}

}  // namespace
