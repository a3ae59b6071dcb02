// The clause walk through the editing engine on items in the store: which worker runs at which record.
#include <gtest/gtest.h>

#include <string>

#include "testkit/cdbuilder.h"
#include "walk_fixture.h"

using testkit::CdBuilder;
using walktest::RecordChain;
using walktest::Recorder;
using walktest::EngineWalkTest;

namespace {

std::string N(char worker, uint32_t record) { return std::string(1, worker) + std::to_string(record); }

// Table t (1-based) of rows x columns, each cell holding the text "t<t>r<r>c<c>" (row and column from 0).
void AddTable(CdBuilder& b, int t, int rows, int columns) {
  b.TableBegin();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      b.Cell(static_cast<uint8_t>(r), static_cast<uint8_t>(c));
      b.Text(std::string("t") + std::to_string(t) + "r" + std::to_string(r) + "c" + std::to_string(c));
    }
  }
  b.TableEnd();
}

// Three 3x3 tables with a paragraph before, between and after them.
std::vector<uint8_t> ThreeTables() {
  CdBuilder b;
  b.Paragraph().Text("intro");
  for (int t = 1; t <= 3; ++t) {
    AddTable(b, t, 3, 3);
    b.Paragraph().Text("after" + std::to_string(t));
  }
  return b.Records();
}

// Trace of one row target: start at its first cell, every cell and text acted on, end at `endRecord` (the next
// row's first cell, or the table end, neither of which belongs to the row).
std::string RowTrace(const RecordChain& chain, int table, int row, int columns, uint32_t endRecord) {
  std::string out;
  for (int c = 0; c < columns; ++c) {
    std::string cell = std::string("t") + std::to_string(table) + "r" + std::to_string(row) + "c" + std::to_string(c);
    uint32_t text = chain.TextRecord(cell);
    if (c == 0) out += N('S', text - 1) + " ";
    out += N('A', text - 1) + " " + N('A', text) + " ";
  }
  return out + N('E', endRecord);
}

TEST_F(EngineWalkTest, TableRowColumnReachesOnlyTheOneCell) {
  RecordChain chain(ThreeTables());
  const uint32_t cell = chain.TextRecord("t1r1c2") - 1;
  const uint32_t nextRow = chain.TextRecord("t1r2c0") - 1;
  // The cell record and its text are the target; the next row's first cell ends it and is not acted on.
  EXPECT_EQ(Walk("Table 1; Row 2; Column 3", chain),
            N('S', cell) + " " + N('A', cell) + " " + N('A', cell + 1) + " " + N('E', nextRow));
  // A Row after a Column ends only at a cell of column 1 or at the table's end; that end closes all three
  // clauses and is not acted on.
  EXPECT_EQ(Walk("Table 2; Column 1; Row 3", chain), RowTrace(chain, 2, 2, 3, chain.Nth(SIG_CD_TABLEEND, 2)));
}

TEST_F(EngineWalkTest, SimpleDefinitionStopsAfterItsFirstTargetRangesVisitEach) {
  RecordChain chain(ThreeTables());
  const uint32_t begin2 = chain.Nth(SIG_CD_TABLEBEGIN, 2), end2 = chain.Nth(SIG_CD_TABLEEND, 2);
  const uint32_t begin3 = chain.Nth(SIG_CD_TABLEBEGIN, 3), end3 = chain.Nth(SIG_CD_TABLEEND, 3);

  Recorder simple;
  Walk("Table 2", chain, &simple);
  ASSERT_FALSE(simple.calls.empty());
  EXPECT_EQ(simple.calls.front(), N('S', begin2));
  EXPECT_EQ(simple.calls.back(), N('E', end2));
  EXPECT_EQ(simple.calls.size(), static_cast<size_t>(end2 - begin2 + 3));  // start, every record, end

  Recorder range;
  Walk("Table 2-3", chain, &range);
  std::vector<std::string> starts, ends;
  for (const std::string& c : range.calls) {
    if (c[0] == 'S') starts.push_back(c);
    if (c[0] == 'E') ends.push_back(c);
  }
  EXPECT_EQ(starts, (std::vector<std::string>{N('S', begin2), N('S', begin3)}));
  EXPECT_EQ(ends, (std::vector<std::string>{N('E', end2), N('E', end3)}));
  EXPECT_EQ(range.calls.back(), N('E', end3));  // the table end belongs to the target

  // Column 2 is in every row of the table, but a simple definition stops after its first cell.
  const uint32_t c2 = chain.TextRecord("t1r0c1") - 1;
  EXPECT_EQ(Walk("Table 1; Column 2", chain),
            N('S', c2) + " " + N('A', c2) + " " + N('A', c2 + 1) + " " + N('E', c2 + 2));
}

TEST_F(EngineWalkTest, RowsCountAcrossTablesOnlyAfterEveryTable) {
  RecordChain chain(ThreeTables());
  std::string every = Walk("Table *; Row 2", chain);
  std::string expected;
  for (int t = 1; t <= 3; ++t) {
    expected += std::string(t > 1 ? " " : "") +
                RowTrace(chain, t, 1, 3, chain.TextRecord(std::string("t") + std::to_string(t) + "r2c0") - 1);
  }
  EXPECT_EQ(every, expected);
  EXPECT_EQ(Walk("Table 1; Row 2", chain), RowTrace(chain, 1, 1, 3, chain.TextRecord("t1r2c0") - 1));
  // The last row ends at its table's end, which closes the Row and the Table and is not acted on.
  EXPECT_EQ(Walk("Table 3; Row 3", chain), RowTrace(chain, 3, 2, 3, chain.Nth(SIG_CD_TABLEEND, 3)));
}

TEST_F(EngineWalkTest, RelationsBeforeAfterAndSingleRecordTargets) {
  CdBuilder b;
  b.Paragraph().Text("one");
  AddTable(b, 1, 1, 1);
  b.Paragraph().Text("two").Link(1).Text("three").Link(2);
  RecordChain chain(b.Records());
  const uint32_t tableEnd = chain.Nth(SIG_CD_TABLEEND);
  const uint32_t link1 = chain.Nth(SIG_CD_LINK2, 1), link2 = chain.Nth(SIG_CD_LINK2, 2);

  EXPECT_EQ(Walk("Before Paragraph 1", chain), "");
  // After the first table: from the record after its end to the end of the item.
  std::string after = Walk("After Table 1", chain);
  EXPECT_EQ(after.substr(0, after.find(' ')), N('S', tableEnd + 1));
  EXPECT_EQ(after.substr(after.rfind(' ') + 1), "E*");
  // A one-record element is a whole target at once.
  EXPECT_EQ(Walk("Doclink 1", chain), N('S', link1) + " " + N('A', link1) + " " + N('E', link1));
  EXPECT_EQ(Walk("Doclink *", chain), N('S', link1) + " " + N('A', link1) + " " + N('E', link1) + " " +
                                          N('S', link2) + " " + N('A', link2) + " " + N('E', link2));
  EXPECT_EQ(Walk("Doclink 2", chain), N('S', link2) + " " + N('A', link2) + " " + N('E', link2));
  // After a one-record element: from the record after it; before one: up to it.
  std::string afterLink = Walk("After Doclink 1", chain);
  EXPECT_EQ(afterLink.substr(0, afterLink.find(' ')), N('S', link1 + 1));
  std::string beforeLink = Walk("Before Doclink 2", chain);
  EXPECT_EQ(beforeLink.substr(0, 2), "S1");
  EXPECT_EQ(beforeLink.substr(beforeLink.rfind(' ') - N('A', link2 - 1).size()),
            N('A', link2 - 1) + " " + N('E', link2));
  EXPECT_EQ(Walk("Everything", chain).substr(0, 5), "S1 A1");
}

TEST_F(EngineWalkTest, RelationsAroundTables) {
  // 1 P, 2 T, 3 TB, 4 C, 5 T, 6 TE, 7 P, 8 T, 9 TB, 10 C, 11 T, 12 TE, 13 P, 14 T
  CdBuilder b;
  b.Paragraph().Text("one");
  AddTable(b, 1, 1, 1);
  b.Paragraph().Text("two");
  AddTable(b, 2, 1, 1);
  b.Paragraph().Text("three");
  RecordChain chain(b.Records());
  ASSERT_EQ(chain.size(), 14u);
  struct Case {
    const char* definition;
    const char* trace;
  } cases[] = {
      {"Starts With Table 2", "S9 A9 A10 A11 A12 A13 A14 E*"},
      {"Ends With Table 1", "S1 A1 A2 A3 A4 A5 A6 E6"},
      {"Before Table 2", "S1 A1 A2 A3 A4 A5 A6 A7 A8 E9"},
      {"After Table 2", "S13 A13 A14 E*"},
      {"Table *", "S3 A3 A4 A5 A6 E6 S9 A9 A10 A11 A12 E12"},
      {"Inside Table 2", "S11 A11 E12"},
      // Outside a table: up to its begin and from the record after its end, never its content.
      {"Outside Table 1", "S1 A1 A2 E3 S7 A7 A8 A9 A10 A11 A12 A13 A14 E*"},
      {"Outside Table *", "S1 A1 A2 E3 S7 A7 A8 E9 S13 A13 A14 E*"},
  };
  for (const Case& k : cases) EXPECT_EQ(Walk(k.definition, chain), k.trace) << k.definition;
}

TEST_F(EngineWalkTest, ParagraphsOneAfterAnother) {
  CdBuilder b;
  b.Paragraph().Text("p1").Paragraph().Text("p2").Paragraph().Text("p3");
  RecordChain chain(b.Records());
  // The CDPARAGRAPH that ends one paragraph begins the next.
  EXPECT_EQ(Walk("Paragraph *", chain), "S1 A1 A2 E3 S3 A3 A4 E5 S5 A5 A6 E*");
  EXPECT_EQ(Walk("Paragraph 2", chain), "S3 A3 A4 E5");
  // Before and Ends With count the first paragraph, which begins at the item's first record.
  EXPECT_EQ(Walk("Before Paragraph 2", chain), "S1 A1 A2 E3");
  EXPECT_EQ(Walk("Ends With Paragraph 1", chain), "S1 A1 A2 E3");
  EXPECT_EQ(Walk("Ends With Paragraph 2", chain), "S1 A1 A2 A3 A4 E5");

  // Text before the first CDPARAGRAPH is paragraph 1.
  CdBuilder c;
  c.Text("lead").Paragraph().Text("p2");
  RecordChain lead(c.Records());
  EXPECT_EQ(Walk("Paragraph 1", lead), "S1 A1 E2");
  EXPECT_EQ(Walk("Before Paragraph 2", lead), "S1 A1 E2");
}

TEST_F(EngineWalkTest, EveryParagraphEndsOnlyAtTheNextParagraphOrTableStructure) {
  // "Paragraph *" over a paragraph (records 1 and 2), the records of each case from record 3 on, then a text and a
  // last paragraph: a paragraph runs over texts, hotspots, brackets and a reference right after its paragraph, and
  // ends at the next paragraph, at a paragraph reference after other records, at a text-properties block that
  // closes, and at a pre-table record or a table's begin, cell or end.
  struct Case {
    const char* name;
    void (*add)(CdBuilder&);
    const char* trace;
  } cases[] = {
      {"texts and a hotspot", [](CdBuilder& b) { b.UrlHotspot("http://example.com/").Text("link").HotspotEnd(); },
       "S1 A1 A2 A3 A4 A5 A6 E7 S7 A7 A8 E*"},
      {"a layer bracket", [](CdBuilder& b) { b.Begin(0x6C).End(0x6C); }, "S1 A1 A2 A3 A4 A5 E6 S6 A6 A7 E*"},
      {"a reference after text", [](CdBuilder& b) { b.PabReference(2); }, "S1 A1 A2 E3 S3 A3 A4 E5 S5 A5 A6 E*"},
      {"a closing text-properties block", [](CdBuilder& b) { b.Raw({0x68, 0xFF, 8, 0, 0, 0, 0x02, 0x00}); },
       "S1 A1 A2 A3 E3 S5 A5 A6 E*"},
      {"a table after a pre-table record",
       [](CdBuilder& b) { b.PreTableBegin(1, 1).TableBegin().Cell(0, 0).Text("cell").TableEnd(); },
       "S1 A1 A2 E3 S9 A9 A10 E*"},
      {"a table", [](CdBuilder& b) { b.TableBegin().Cell(0, 0).Text("cell").TableEnd(); }, "S1 A1 A2 E3 S8 A8 A9 E*"},
  };
  for (const Case& c : cases) {
    CdBuilder b;
    b.Paragraph().Text("first");
    c.add(b);
    b.Text("after").Paragraph().Text("last");
    RecordChain chain(b.Records());
    EXPECT_EQ(Walk("Paragraph *", chain), c.trace) << c.name;
  }
}

TEST_F(EngineWalkTest, AdjacentGraphicsAreTwoTargets) {
  CdBuilder b;
  b.Graphic(1, 4, 4, "GIF89a-one").Graphic(1, 4, 4, "GIF89a-two").Text("after");
  RecordChain chain(b.Records());
  const uint32_t g2 = chain.Nth(SIG_CD_GRAPHIC, 2), text = chain.TextRecord("after");
  // The next graphic ends the first and begins the second; the text after it ends the second.
  std::string expected = "S1";
  for (uint32_t i = 1; i < g2; ++i) expected.append(" ").append(N('A', i));
  expected.append(" ").append(N('E', g2)).append(" ").append(N('S', g2));
  for (uint32_t i = g2; i < text; ++i) expected.append(" ").append(N('A', i));
  expected.append(" ").append(N('E', text));
  EXPECT_EQ(Walk("Graphic *", chain), expected);
}

TEST_F(EngineWalkTest, TargetsInsideAContainerOnly) {
  CdBuilder b;
  b.Link(1);
  b.TableBegin().Cell(0, 0).Link(2).Cell(0, 1).Link(3).TableEnd();
  b.Link(4);
  RecordChain chain(b.Records());
  const uint32_t l2 = chain.Nth(SIG_CD_LINK2, 2), l3 = chain.Nth(SIG_CD_LINK2, 3);
  EXPECT_EQ(Walk("Table 1; Doclink *", chain), N('S', l2) + " " + N('A', l2) + " " + N('E', l2) + " " +
                                                   N('S', l3) + " " + N('A', l3) + " " + N('E', l3));
  // Inside the table: from its first inner record to its end, which is outside the target.
  std::string inside = Walk("Inside Table 1", chain);
  EXPECT_EQ(inside.substr(0, inside.find(' ')), N('S', l2));
  EXPECT_EQ(inside.substr(inside.rfind(' ') + 1), N('E', chain.Nth(SIG_CD_TABLEEND)));
  EXPECT_EQ(inside.find(N('A', chain.Nth(SIG_CD_TABLEEND))), std::string::npos);
}

TEST_F(EngineWalkTest, OnlyARecordAtTheElementsLevelEndsIt) {
  // 1 TB, 2 C, 3 T, 4 nested TB, 5 nested C, 6 T, 7 nested TE, 8 T, 9 TE, 10 T
  CdBuilder t;
  t.TableBegin().Cell(0, 0).Text("a").TableBegin(0, 0, true).Cell(testkit::CellSpec{}, true).Text("in");
  t.TableEnd(true).Text("b").TableEnd().Text("tail");
  RecordChain tables(t.Records());
  ASSERT_EQ(tables.size(), 10u);
  EXPECT_EQ(Walk("Table 1", tables), "S1 A1 A2 A3 A4 A5 A6 A7 A8 A9 E9");
  // A text run inside the nested table is not at the level of the first table's texts.
  EXPECT_EQ(Walk("Table 1; Text 3", tables), "S8 A8 E8");
  // A column ends at a cell of its own table only.
  EXPECT_EQ(Walk("Table 1; Column 1", tables), "S2 A2 A3 A4 A5 A6 A7 A8 E9");

  // 1 HB, 2 T, 3 HB, 4 T, 5 HE, 6 T, 7 HE, 8 T
  CdBuilder h;
  h.HotspotBegin(4, 0, "outer").Text("a").HotspotBegin(1, 0, "inner").Text("b").HotspotEnd().Text("c").HotspotEnd();
  h.Text("tail");
  RecordChain hotspots(h.Records());
  ASSERT_EQ(hotspots.size(), 8u);
  const std::string outer = Walk("Hotspot 1", hotspots);
  EXPECT_EQ(outer.substr(outer.rfind(' ') + 1), "E7") << outer;
}

TEST_F(EngineWalkTest, RecordsThatBelongToTheElementBeforeThemAreNotCountedAgain) {
  // A pre-table record and the table begin after it are one table.
  // 1 PTB, 2 TB, 3 C, 4 T, 5 TE, 6 TB, 7 C, 8 T, 9 TE
  CdBuilder t;
  t.PreTableBegin(1, 1).TableBegin().Cell(0, 0).Text("one").TableEnd();
  t.TableBegin().Cell(0, 0).Text("two").TableEnd();
  RecordChain tables(t.Records());
  ASSERT_EQ(tables.size(), 9u);
  EXPECT_EQ(Walk("Table 2", tables), "S6 A6 A7 A8 A9 E9");
  // A text effect and the text after it are one run.
  CdBuilder e;
  e.Record(SIG_CD_TEXTEFFECT, std::string(8, '\0')).Text("a").Text("b");
  RecordChain effect(e.Records());
  ASSERT_EQ(effect.size(), 3u);
  EXPECT_EQ(Walk("Text 2", effect), "S3 A3 E3");
}

TEST_F(EngineWalkTest, WorkerStatusEndsTheWalk) {
  CdBuilder b;
  b.Paragraph().Text("a").Paragraph().Text("b");
  RecordChain chain(b.Records());
  Recorder failing;
  failing.fail_worker = 'A';
  failing.fail_record = 2;
  failing.fail_status = 1027;
  NotesStatus status = 0;
  EXPECT_EQ(Walk("Paragraph *", chain, &failing, &status), "S1 A1 A2");
  EXPECT_EQ(status, 1027);

  Recorder early;
  early.fail_worker = 'S';
  early.fail_record = 3;
  early.fail_status = kChunkWalkStopEarly;
  // Stopping early counts as success; the target still open then ends as at the end of the item.
  EXPECT_EQ(Walk("Paragraph *", chain, &early, &status), "S1 A1 A2 E3 S3 E*");
  EXPECT_EQ(status, 0);
}

TEST_F(EngineWalkTest, ExtraClausesNarrowTheRunOnly) {
  RecordChain chain(ThreeTables());
  NotesStatus status = 99;
  EXPECT_EQ(Walk("Table 2", chain, nullptr, &status, "Row 3"), RowTrace(chain, 2, 2, 3, chain.Nth(SIG_CD_TABLEEND, 2)));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(definition_after_, "Table 2");  // the chunk's own definition is not changed
}

}  // namespace
