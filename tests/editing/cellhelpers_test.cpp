// Helpers of the editing engine: the saved paragraph definition, the highest paragraph id, the cell whose span
// covers a table cell, and the removal of the attachments a range of records names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "editing/cellhelpers.h"
#include "engine_fixture.h"
#include "platform/records/le.h"
#include "platform/store/objects.h"

namespace {

using enginetest::Bytes;

// A cached list of paragraph definitions (by id) and paragraphs, owned by the test.
struct NodeList {
  cdlist_info list{};
  std::vector<cdrecord_info*> nodes;

  void Add(uint16_t signature, const Bytes& record) {
    cdrecord_info* n = NewRecordNode(record.data(), signature, static_cast<uint32_t>(record.size()));
    n->number = static_cast<uint32_t>(nodes.size() + 1);
    if (!nodes.empty()) {
      nodes.back()->next = n;
      n->previous = nodes.back();
    } else {
      list.first = n;
    }
    nodes.push_back(n);
  }
  void Definition(uint16_t id, uint16_t left) {
    testkit::CdBuilder b;
    b.PabDefinition(id, 0, left);
    Add(0xFF82, b.Records());
  }
  void Paragraph() { Add(0x81, Bytes{0x81, 0x02}); }
  ~NodeList() {
    for (cdrecord_info* n : nodes) FreeRecordNode(n);
  }
};

std::unique_ptr<alter_info> NewRun(LSXLsiSession* session) {
  auto ai = std::make_unique<alter_info>();
  ai->session = session;
  return ai;
}

class CellHelpersTest : public enginetest::EngineTest {};

TEST_F(CellHelpersTest, InitCurrentPABDefinitionKeepsTheWantedDefinition) {
  auto ai = NewRun(session_);
  NodeList l;
  ai->list = &l.list;

  // No definitions: the default with id 0.
  ASSERT_EQ(InitCurrentPABDefinition(kAnyPabId, kPabSearchForwards, ai.get()), 0);
  EXPECT_EQ(le::U16(ai->current_pab, 0), 0xFF82);
  EXPECT_EQ(le::U16(ai->current_pab, 4), 0);
  EXPECT_EQ(le::U16(ai->current_pab, 14), 1440);
  EXPECT_EQ(le::U16(ai->current_pab, 18), 1440);
  EXPECT_EQ(le::U16(ai->current_pab, 22), 720);

  l.Definition(1, 100);
  l.Definition(5, 500);
  l.Definition(3, 300);
  l.Definition(7, 701);
  l.Paragraph();
  l.Definition(7, 702);
  l.Paragraph();  // current record
  l.Definition(7, 703);

  ASSERT_EQ(InitCurrentPABDefinition(kAnyPabId, kPabSearchForwards, ai.get()), 0);
  EXPECT_EQ(le::U16(ai->current_pab, 4), 7);
  EXPECT_EQ(le::U16(ai->current_pab, 14), 703);  // the last of the highest id
  EXPECT_EQ(ai->pab_id_base, kAnyPabId);

  ai->current_node = l.nodes[6];
  ASSERT_EQ(InitCurrentPABDefinition(7, kPabSearchBackwards | kPabSearchFromCurrent | kPabSearchFirstOnly, ai.get()),
            0);
  EXPECT_EQ(le::U16(ai->current_pab, 14), 702);  // the nearest one before the current record
  EXPECT_EQ(ai->pab_id_base, 7);

  ASSERT_EQ(InitCurrentPABDefinition(7, kPabSearchBackwards, ai.get()), 0);
  EXPECT_EQ(le::U16(ai->current_pab, 14), 701);  // backwards without a stop keeps the first in list order

  ASSERT_EQ(InitCurrentPABDefinition(5, kPabSearchBackwards, ai.get()), 0);
  EXPECT_EQ(le::U16(ai->current_pab, 14), 500);

  ai->highest_pab_id = 3;
  FindHighestPABID(ai.get());
  EXPECT_EQ(ai->highest_pab_id, 7);
  ai->highest_pab_id = 40;
  FindHighestPABID(ai.get());
  EXPECT_EQ(ai->highest_pab_id, 40);
}

// Table 1: 2 x 2; the cell of a span is stored last in it: (2,1) spans two rows and covers (1,1). Table 2 after
// it: (2,2) spans three rows, which would cover row 1 of column 2 too. ends receives the table ends' numbers.
Bytes TwoTables(std::vector<uint32_t>* cells, std::vector<uint32_t>* ends) {
  testkit::CdBuilder b;
  b.Paragraph().Text("before");
  b.TableBegin();
  auto cell = [&](uint8_t row, uint8_t column, uint8_t rowSpan) {
    testkit::CellSpec c;
    c.row = row;
    c.column = column;
    c.row_span = rowSpan;
    b.Cell(c);
    cells->push_back(static_cast<uint32_t>(b.Count()));
    b.Paragraph().Text("x");
  };
  cell(0, 0, 1);
  cell(0, 1, 1);
  cell(1, 0, 2);
  cell(1, 1, 1);
  b.TableEnd();
  ends->push_back(static_cast<uint32_t>(b.Count()));
  b.TableBegin();
  cell(0, 0, 1);
  cell(0, 1, 1);
  cell(1, 0, 1);
  cell(1, 1, 3);
  b.TableEnd();
  ends->push_back(static_cast<uint32_t>(b.Count()));
  return b.Records();
}

TEST_F(CellHelpersTest, LocateTableCellFindsTheSpanningCell) {
  std::vector<uint32_t> cells, ends;
  MakeItem(TwoTables(&cells, &ends));
  auto ai = NewRun(session_);
  ai->writer.item = item_;

  // (1,1) lies under the span of (2,1).
  ASSERT_EQ(LocateTableCell(cells[0], ai.get()), 0);
  EXPECT_EQ(ai->n3, 1u);
  EXPECT_EQ(ai->n4, 1u);
  EXPECT_EQ(ai->n1, 2u);
  EXPECT_EQ(ai->n2, 1u);

  // (1,2) is covered by no span of its table; the spanning cell of the second table is not looked at.
  ASSERT_EQ(LocateTableCell(cells[1], ai.get()), 0);
  EXPECT_EQ(ai->n3, 1u);
  EXPECT_EQ(ai->n4, 2u);
  EXPECT_EQ(ai->n1, 0u);
  EXPECT_EQ(ai->n2, 0u);
  EXPECT_EQ(ai->record_counter, ends[0]);  // stopped at the first table end

  // A cell numbered past 65,535 can be named (the record numbers are 32-bit): nothing there.
  ASSERT_EQ(LocateTableCell(70000, ai.get()), 0);
  EXPECT_EQ(ai->n3, 0u);
}

// Record numbers count on past 65,535 over the item's values: the cell at record 65,536 + k is found, not the cell
// at record k (where a 16-bit number would land).
TEST_F(CellHelpersTest, LocateTableCellCountsRecordsPast65535) {
  std::vector<uint32_t> cells, ends;
  MakeItem(TwoTables(&cells, &ends));
  const uint32_t target = 65536 + cells[0];  // cells[0] is a spanned cell: (1,1) under (2,1)
  // Paragraph records in further values up to the record before the far table's begin.
  uint32_t records = ends[1];
  const uint32_t fillerEnd = target - 2;
  while (records < fillerEnd) {
    uint32_t n = fillerEnd - records < 30000 ? fillerEnd - records : 30000;
    Bytes filler;
    for (uint32_t i = 0; i < n; ++i) filler.insert(filler.end(), {0x81, 0x02});
    ASSERT_EQ(NotesAppendItem(item_->note, 0, "Body", TYPE_COMPOSITE, filler.data(), filler.size()), 0);
    records += n;
  }
  testkit::CdBuilder b;
  b.TableBegin();  // record target - 1
  testkit::CellSpec c;
  c.row = 5;
  c.column = 3;
  b.Cell(c);  // record target
  b.Paragraph().Text("far").TableEnd();
  ASSERT_EQ(NotesAppendItem(item_->note, 0, "Body", TYPE_COMPOSITE, b.Records().data(), b.Records().size()), 0);

  auto ai = NewRun(session_);
  ai->writer.item = item_;
  ASSERT_EQ(LocateTableCell(target, ai.get()), 0);
  EXPECT_EQ(ai->n3, 6u);
  EXPECT_EQ(ai->n4, 4u);
  EXPECT_EQ(ai->n1, 0u);  // no span covers it
  EXPECT_EQ(ai->n2, 0u);
  EXPECT_EQ(ai->record_counter, target + 3);  // stopped at the far table's end
}

TEST_F(CellHelpersTest, LocateTableCellRefusesAFurtherValueThatIsNotRichText) {
  std::vector<uint32_t> cells, ends;
  MakeItem(TwoTables(&cells, &ends));
  ASSERT_EQ(NotesAppendItem(item_->note, 0, "Body", TYPE_TEXT, "abc", 3), 0);
  auto ai = NewRun(session_);
  ai->writer.item = item_;
  EXPECT_EQ(LocateTableCell(1000, ai.get()), 257);
  EXPECT_EQ(ai->writer.extended_error, kErrorNotRichText);
}

TEST_F(CellHelpersTest, RemoveRangeObjectsDetachesOnlyFileHotspotAttachments) {
  testkit::CdBuilder b;
  b.Paragraph().HotspotBegin(11, 0, std::string("keep.txt\0", 9)).Text("link").HotspotEnd();
  b.Paragraph().HotspotBegin(4, 0, std::string("missing.txt\0", 12)).Text("gone").HotspotEnd();
  b.Paragraph().HotspotBegin(4, 0, std::string("REPORT.TXT\0", 11)).Text("file").HotspotEnd();
  MakeItem(b.Records());
  const std::string path = PathIn("source.txt");
  std::ofstream(path) << "content";
  ASSERT_EQ(NotesAttachFile(item_->note, "$FILE", 5, path.c_str(), "keep.txt", 0), 0);
  ASSERT_EQ(NotesAttachFile(item_->note, "$FILE", 5, path.c_str(), "report.txt", 0), 0);

  ZeltoRTChunk* chunk = Define("Table 1");
  ASSERT_NE(chunk, nullptr);
  chunk->status = 99;
  auto ai = NewRun(session_);
  ai->range_first = 0;  // every record
  ASSERT_EQ(RemoveRangeObjects(chunk, ai.get()), 0);
  EXPECT_EQ(chunk->status, 0);

  // The link's data names an attachment but only the file hotspot's attachment goes; the hotspot naming no
  // attachment is passed over.
  EXPECT_EQ(AttachedNames(item_->note), std::vector<std::string>{"keep.txt"});
}

}  // namespace
