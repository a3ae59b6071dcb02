// The hide-formula write at a target's start, the sort rows' spans, and the table depth the row actions fix, on
// stored items.
#include "editing/engine_fixture.h"

#include <cstdio>
#include <string>

#include "editing/insert_start_builders.h"
#include "editing/insert_start_hide.h"
#include "richtext/itemcopy.h"

namespace enginetest {
namespace insert_hide_test {
namespace {

constexpr uint16_t kHideFlag = 0x0800;
constexpr char kFormula[] = "compiled";  // the bytes of a compiled formula: the engine copies them as they are

struct Rec {
  uint16_t signature;
  Bytes bytes;
};

class HideTest : public EngineTest {
 protected:
  std::vector<Rec> Stored() const {
    return StoredRecords<Rec>();
  }
  // One short token per record: D<id>[h] definition (h: hide flag), H<id> hide record, R<id> reference, P paragraph,
  // 'text', T table begin, E table end, C cell, B/Z hotspot begin/end, other signatures in hex.
  static std::string Dump(const std::vector<Rec>& recs) {
    std::string s;
    char t[40];
    for (const Rec& r : recs) {
      const uint8_t* d = r.bytes.data();
      switch (r.signature) {
        case SIG_CD_PABDEFINITION:
          std::snprintf(t, sizeof t, "D%u%s", le::U16(d, 4), (le::U16(d, 62) & kHideFlag) ? "h" : "");
          break;
        case SIG_CD_PABHIDE: std::snprintf(t, sizeof t, "H%u", le::U16(d, 4)); break;
        case SIG_CD_PABREFERENCE: std::snprintf(t, sizeof t, "R%u", le::U16(d, 2)); break;
        case SIG_CD_PARAGRAPH: std::snprintf(t, sizeof t, "P"); break;
        case SIG_CD_TEXT:
          std::snprintf(t, sizeof t, "'%.*s'", static_cast<int>(r.bytes.size() - 8), reinterpret_cast<const char*>(d + 8));
          break;
        case SIG_CD_TABLEBEGIN: std::snprintf(t, sizeof t, "T"); break;
        case SIG_CD_TABLEEND: std::snprintf(t, sizeof t, "E"); break;
        case SIG_CD_TABLECELL: std::snprintf(t, sizeof t, "C"); break;
        case SIG_CD_HOTSPOTBEGIN: std::snprintf(t, sizeof t, "B"); break;
        case SIG_CD_HOTSPOTEND: std::snprintf(t, sizeof t, "Z"); break;
        default: std::snprintf(t, sizeof t, "%04X", r.signature); break;
      }
      s.append(t).append(" ");
    }
    return s;
  }
  void SetFormula(const char* formula) {
    session_->text_length = static_cast<uint16_t>(std::strlen(formula));
    std::memcpy(session_->shared_text, formula, session_->text_length);
  }
  // Runs action 25 on the target of `definition` with the formula and returns the saved item's records.
  std::vector<Rec> WriteHideFormula(const Bytes& records, const char* definition, const char* formula) {
    MakeItem(records);
    ZeltoRTChunk* chunk = Define(definition);
    if (chunk == nullptr) return {};
    SetFormula(formula);
    chunk->AlterRichText(25, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(NotesUpdateNote(item_->note, kUpdateForce), 0);
    return Stored();
  }
};

Bytes TwoParagraphs() {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("one").Paragraph().PabReference(1).Text("two");
  return b.Records();
}

TEST_F(HideTest, AParagraphGetsADefinitionWithTheFormula) {
  auto recs = WriteHideFormula(TwoParagraphs(), "Text 2", kFormula);
  // Highest id 1, so the base is raised to 2 and the definition takes 2 + 0 saved definitions + 2.
  EXPECT_EQ(Dump(recs), "D1 R1 'one' P R1 D4h H4 R4 '' 'two' ") << Dump(recs);
  for (const Rec& r : recs)
    if (r.signature == SIG_CD_PABHIDE) {
      ASSERT_EQ(r.bytes.size(), 14u + 8u);
      EXPECT_EQ(std::string(r.bytes.begin() + 14, r.bytes.end()), kFormula);
    }
  EXPECT_EQ(item_->modified, 1);
}

TEST_F(HideTest, RemovingTheFormulaWritesNoHideRecordAndClearsTheFlag) {
  // A paragraph whose definition has the flag: at the definition itself the flag is cleared in place.
  testkit::CdBuilder b;
  b.PabDefinition(1, kPabJustifyLeft, 1440, 0, 1440, kHideFlag).PabReference(1).Text("one");
  auto recs = WriteHideFormula(b.Records(), "Everything", "");
  EXPECT_EQ(Dump(recs), "D1 R1 'one' ");

  // At any other record the new definition does not claim a formula it does not have.
  DropItem();
  recs = WriteHideFormula(TwoParagraphs(), "Text 2", "");
  EXPECT_EQ(Dump(recs), "D1 R1 'one' P R1 D4 R4 '' 'two' ");
}

TEST_F(HideTest, TargetsStartingAtAParagraphBreakACellOrADefinitionGetNothingInFrontOfThem) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("one").Paragraph().PabReference(1).Text("two").Paragraph();
  b.TableBegin().Cell(0, 0).PabReference(1).Text("r1").Cell(1, 0).PabReference(1).Text("r2").TableEnd();
  b.Paragraph().PabReference(1).Text("after");
  // Nothing is written in front of the target; the executor gives the target's own paragraph a definition with the
  // formula (a new id in a restricted chunk, so the paragraphs outside keep theirs).
  struct Case {
    const char* definition;
    const char* records;
  } cases[] = {
      {"Paragraph 2", "D1 R1 'one' P D3h H3 R3 'two' P T C R1 'r1' C R1 'r2' E P R1 'after' "},
      {"Table 1; Row 2", "D1 R1 'one' P R1 'two' P T C R1 'r1' C D4h H4 R4 'r2' E P R1 'after' "},
      {"Everything", "D1h H1 R1 'one' P R1 'two' P T C R1 'r1' C R1 'r2' E P R1 'after' "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    DropItem();
    EXPECT_EQ(Dump(WriteHideFormula(b.Records(), c.definition, kFormula)), c.records);
  }
}

TEST_F(HideTest, AtATableTheParagraphBreakJustWrittenIsTakenBack) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
  b.TableBegin().Cell(0, 0).PabReference(1).Text("cell").TableEnd();
  b.Paragraph().PabReference(1).Text("after");
  auto recs = WriteHideFormula(b.Records(), "Table 1", kFormula);
  // The writer puts its own paragraph record back in front of the table begin.
  const std::string dump = Dump(recs);
  EXPECT_NE(dump.find("'before' D4h H4 R4 '' P T "), std::string::npos) << dump;
}

TEST_F(HideTest, AtAHotspotTheEmptyParagraphJustWrittenIsTakenBack) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").Paragraph().PabReference(1).Text("");
  b.HotspotBegin(1, 0, "x").Text("link").HotspotEnd().Text("after");
  auto recs = WriteHideFormula(b.Records(), "Hotspot 1", kFormula);
  const std::string dump = Dump(recs);
  EXPECT_NE(dump.find("'before' P D4h H4 R4 '' B 'link' Z"), std::string::npos) << dump;
}

TEST_F(HideTest, TakeBackOnlyRemovesTheLastRecordOfThatKind) {
  MakeItem(TwoParagraphs());
  cdwriter_info w;
  ClearWriter(&w, session_);
  w.item = item_;
  ASSERT_EQ(OpenOutputSegment(&w), 0);
  EXPECT_FALSE(WriterOutputHoldsMoreThan(&w, 0));
  EXPECT_FALSE(WriterTakeBackLast(&w, SIG_CD_TEXT, 8));
  const uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4, 1, 0};
  ASSERT_EQ(WriteCDRecord(reference, SIG_CD_PABREFERENCE, 4, &w), 0);
  ASSERT_EQ(WriteTextRun("", 0, nullptr, &w), 0);
  EXPECT_TRUE(WriterOutputHoldsMoreThan(&w, 11));
  EXPECT_FALSE(WriterOutputHoldsMoreThan(&w, 12));
  EXPECT_FALSE(WriterTakeBackLast(&w, SIG_CD_PABREFERENCE, 4));  // not the last one
  EXPECT_TRUE(WriterTakeBackLast(&w, SIG_CD_TEXT, 8));
  // The writer no longer drops an empty run as following another.
  EXPECT_EQ(w.last_record_kind, kWriterKindOther);
  ASSERT_EQ(WriteTextRun("", 0, nullptr, &w), 0);
  EXPECT_TRUE(WriterTakeBackLast(&w, SIG_CD_TEXT, 0));
  EXPECT_TRUE(WriterTakeBackLast(&w, SIG_CD_PABREFERENCE, 4));
  EXPECT_EQ(WriterOutputLast(&w), nullptr);
  EXPECT_EQ(item_->state->output->first, nullptr);
  CloseOutputSegment(&w);
}

// ---- sort rows and the row actions' table depth ----

// Three paragraphs "a", "b1" "b2" and "c" to sort.
Bytes ThreeSortParagraphs() {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("a").Paragraph();
  b.PabReference(1).Text("b1").Text("b2").Paragraph();
  b.PabReference(1).Text("c");
  return b.Records();
}

TEST_F(HideTest, EachSortRowSpansItsTarget) {
  MakeItem(ThreeSortParagraphs());
  ZeltoRTChunk* chunk = Define("Paragraph *");
  ASSERT_NE(chunk, nullptr);
  chunk->AlterRichText(2, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  ASSERT_EQ(chunk->state->sortkey_count, 3);
  std::string spans;
  for (uint16_t i = 0; i < chunk->state->sortkey_count; ++i)
    spans += std::to_string(chunk->state->sortkeys[i].row) + "-" + std::to_string(chunk->state->sortkeys[i].last_row) +
             " ";
  // A paragraph closes at the paragraph record that opens the next one; the last runs to the item's last record.
  EXPECT_EQ(spans, "1-4 4-8 8-10 ");
}

struct MergeCall {
  uint32_t counter, first, last;
};
std::vector<MergeCall> g_merges;
NotesStatus FakeMerge(alter_info* ai) {
  g_merges.push_back({ai->record_counter, ai->range_first, ai->range_last});
  return 0;
}

Bytes TwoRowTable() {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
  b.TableBegin().Cell(0, 0).PabReference(1).Text("r1").Cell(1, 0).PabReference(1).Text("r2").TableEnd();
  b.Paragraph().PabReference(1).Text("after");
  return b.Records();
}

TEST_F(HideTest, AppendRowCopiesTheRowsOnlyAtTheDepthOfTheRows) {
  static insertbuilders_info builders{};
  builders.merge = &FakeMerge;
  ScopedInsertBuilders installed(&builders);
  struct Case {
    const char* definition;
    int append;
    size_t merges;
    uint32_t counter;  // record number at which the rows are copied
  } cases[] = {
      {"Table 1; Row 2", 0, 1, 9},  // before the row: at its cell
      {"Table 1", 0, 0, 0},         // a table's rows lie one level below the table begin
      {"Table 1; Row 1", 1, 1, 9},  // after the row: where the next row begins
      {"Table 1; Row 2", 1, 1, 12}, // after the last row: at the table end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.definition) + (c.append ? " append" : " insert"));
    DropItem();
    g_merges.clear();
    MakeItem(TwoRowTable());
    ZeltoRTChunk* chunk = Define(c.definition);
    ASSERT_NE(chunk, nullptr);
    chunk->append = c.append;
    session_->globals->result_count = 7;  // the range the locate run recorded
    session_->globals->result_last = 9;
    chunk->AlterRichText(2355, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    ASSERT_EQ(g_merges.size(), c.merges);
    if (c.merges == 0) continue;
    EXPECT_EQ(g_merges[0].counter, c.counter);
    EXPECT_EQ(g_merges[0].first, 7u);
    EXPECT_EQ(g_merges[0].last, 9u);
  }
}

TEST_F(HideTest, SortedRowsAreCopiedWithTheSpansTheRowsRecorded) {
  static insertbuilders_info builders{};
  builders.merge = &FakeMerge;
  ScopedInsertBuilders installed(&builders);
  MakeItem(ThreeSortParagraphs());
  ZeltoRTChunk* chunk = Define("Paragraph *");
  ASSERT_NE(chunk, nullptr);
  chunk->AlterRichText(2, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->state->sortkey_count, 3);
  const char* keys[] = {"c", "a", "b"};  // the keys a key action would give the rows
  for (int i = 0; i < 3; ++i) {
    chunk->state->sortkeys[i].key = TrackedStrDup(session_, __LINE__, "hidetest", keys[i], 0);
    chunk->state->sortkeys[i].key_length = 1;
  }
  g_merges.clear();
  chunk->AlterRichText(2396, 0, 0, 0, 0, nullptr, nullptr, nullptr, chunk);
  EXPECT_EQ(chunk->status, 0);
  std::string ranges;
  for (const MergeCall& m : g_merges) ranges += std::to_string(m.first) + "-" + std::to_string(m.last) + " ";
  EXPECT_EQ(ranges, "4-8 8-10 1-4 ");
}

// The row label goes to the rows at the depth of the target's table: on a nested table, its second column's cell
// gets the label and the outer table's second column keeps none.
TEST_F(HideTest, RowLabelWriteFixesTheTableDepthAtTheTargetStart) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
  b.TableBegin().Cell(0, 0).PabReference(1);
  testkit::CellSpec first, second;
  second.column = 1;
  b.TableBegin(0, 0, true).Cell(first, true).Text("inner a").Cell(second, true).Text("inner b").TableEnd(true);
  b.Cell(0, 1).Text("outer b").TableEnd();
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Table 2");
  ASSERT_NE(chunk, nullptr);
  chunk->AlterRichText(42, 0, 5, 0, 0, "label", nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  Save();
  const auto recs = StoredRecords();
  size_t label = recs.size(), innerB = recs.size(), outerB = recs.size(), labels = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].signature == SIG_CD_TABLELABEL) {
      label = i;
      ++labels;
    }
    if (recs[i].Text() == "inner b") innerB = i;
    if (recs[i].Text() == "outer b") outerB = i;
  }
  ASSERT_EQ(labels, 1u) << DumpRecords(recs);
  EXPECT_LT(label, innerB) << DumpRecords(recs);
  EXPECT_EQ(recs[label + 1].signature, SIG_CD_NESTEDTABLECELL) << DumpRecords(recs);
  EXPECT_LT(innerB, outerB);
}

}  // namespace
}  // namespace insert_hide_test
}  // namespace enginetest
