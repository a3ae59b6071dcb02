// The chunk object and the clause walk through the real engine, on items in the store: target navigation and
// counting, existence, the record range of targets, and rewriting runs that keep every record whatever the chunk.
#include "editing/engine_fixture.h"

#include "editing/actions.h"
#include "platform/store/store.h"

namespace enginetest {
namespace {

using testkit::CdBuilder;

// Three tables of 2, 4 and 1 rows of two cells, a horizontal rule between the first two, text around them.
class WalkTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("Before");
    Table(b, 2, 1);
    b.Paragraph().HorizontalRule().Paragraph().Text("Between");
    Table(b, 4, 10);
    b.Paragraph().Text("Middle");
    Table(b, 1, 20);
    b.Paragraph().Text("After");
    signatures_ = b.Signatures();
    records_ = b.Records();
    MakeItem(records_);
  }

  static void Table(CdBuilder& b, int rows, int label) {
    b.Paragraph().TableBegin();
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 2; ++c) b.Cell(static_cast<uint8_t>(r), static_cast<uint8_t>(c)).Text(std::to_string(label + r * 2 + c));
    b.TableEnd();
  }

  // Record number (from 1) of the n-th record (from 1) with the signature.
  uint32_t NthRecord(uint16_t signature, int n) const {
    for (size_t i = 0; i < signatures_.size(); ++i)
      if (signatures_[i] == signature && --n == 0) return static_cast<uint32_t>(i + 1);
    return 0;
  }

  std::vector<uint16_t> signatures_;
  Bytes records_;
};

TEST_F(WalkTest, NextPreviousAndLastTargetOnTheStoredItem) {
  ZeltoRTChunk* chunk = Define("Table 2");
  EXPECT_EQ(chunk->GetNextTarget(), 1);
  EXPECT_STREQ(chunk->definition, "Table 3");
  EXPECT_EQ(chunk->GetNextTarget(), 0);
  EXPECT_STREQ(chunk->definition, "Table 4");

  ZeltoRTChunk* second = Define("Table 2");
  EXPECT_EQ(second->GetPreviousTarget(), 1);
  EXPECT_STREQ(second->definition, "Table 1");
  EXPECT_EQ(second->GetPreviousTarget(), 0);
  EXPECT_STREQ(second->definition, "Table 0");

  ZeltoRTChunk* first = Define("Table 1");
  EXPECT_EQ(first->GetLastTarget(), 1);
  EXPECT_STREQ(first->definition, "Table 3");

  ZeltoRTChunk* row = Define("Table 2; Row 3");
  EXPECT_EQ(row->GetNextTarget(), 1);
  EXPECT_STREQ(row->definition, "Table 2; Row 4");
  EXPECT_EQ(row->GetNextTarget(), 0);
  EXPECT_EQ(OpenValues(), StoredValues());  // navigation only reads
}

TEST_F(WalkTest, CountsAndExistence) {
  struct Case {
    const char* chunk;
    const char* kind;
    int32_t count;
  } counts[] = {{"Table 2", "Row", 4}, {"Table 1", "Row", 2}, {"Table 3", "Row", 1}, {"Everything", "Table", 3},
                {"Everything", "HR", 1}};
  for (const Case& c : counts) {
    ZeltoRTChunk* chunk = Define(c.chunk);
    EXPECT_EQ(chunk->GetCount(c.kind), c.count) << c.chunk << " / " << c.kind;
    EXPECT_STREQ(chunk->definition, c.chunk);
    delete chunk;
  }
  struct Exists {
    const char* chunk;
    int exists;
  } exists[] = {{"Table 3", 1}, {"Table 4", 0}, {"Table 2; Row 4", 1}, {"Table 1; Row 3", 0}, {"HR 1", 1},
                {"HR 2", 0},    {"Graphic 1", 0}};
  for (const Exists& e : exists) {
    ZeltoRTChunk* chunk = Define(e.chunk);
    EXPECT_EQ(chunk->Exists(), e.exists) << e.chunk;
    EXPECT_EQ(chunk->status, 0) << e.chunk;
    delete chunk;
  }
}

// A count polls the caller's interrupt hook every hundred records as every walk does, fails when it interrupts, and
// leaves the item's default text header at the last text run's, as any run over the whole item does.
TEST_F(WalkTest, ACountPollsTheInterruptHookAndKeepsTheLastTextHeader) {
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("first");
  for (int i = 0; i < 149; ++i) b.Paragraph().Text("p" + std::to_string(i));
  b.Text("last", testkit::Font(kFaceMonospace, 14, kFontBold, 3));
  DropItem();
  MakeItem(b.Records());
  static int polls;
  static int interruptAt;
  UserInterruptHook = []() -> uint16_t { return ++polls == interruptAt ? 1 : 0; };
  const struct {
    int interrupt_at;  // the poll that interrupts, 0 none
    int32_t count;
    NotesStatus status;
    int polls;  // at records 1, 101, 201, ... of 302
  } cases[] = {{2, 0, 257, 2}, {1, 0, 257, 1}, {0, 150, 0, 4}};
  for (const auto& c : cases) {
    polls = 0;
    interruptAt = c.interrupt_at;
    ZeltoRTChunk* all = Define("Everything");
    EXPECT_EQ(all->GetCount("Paragraph"), c.count) << c.interrupt_at;
    EXPECT_EQ(all->status, c.status) << c.interrupt_at;
    EXPECT_EQ(polls, c.polls) << c.interrupt_at;
    delete all;
  }
  UserInterruptHook = nullptr;
  ExpectLastRunHeaderKept();
}

TEST_F(WalkTest, LocateGivesTheRecordRangeOfTheTargets) {
  struct Case {
    const char* chunk;
    uint32_t first;
    uint32_t last;
  } cases[] = {
      {"Table 2", NthRecord(SIG_CD_TABLEBEGIN, 2), NthRecord(SIG_CD_TABLEEND, 2)},
      {"HR 1", NthRecord(SIG_CD_HORIZONTALRULE, 1), NthRecord(SIG_CD_HORIZONTALRULE, 1)},
      {"Table 4", 0, 0},
      {"Everything", 1, static_cast<uint32_t>(signatures_.size())},
  };
  for (const Case& c : cases) {
    ZeltoRTChunk* chunk = Define(c.chunk);
    uint32_t first = 99, last = 99;
    EXPECT_EQ(LocateChunk(chunk, &first, &last), 0) << c.chunk;
    // A target's range runs from its first record; the last is the last record the target's workers saw.
    EXPECT_EQ(first, c.first) << c.chunk;
    if (c.first != 0) {
      EXPECT_GE(last, c.first) << c.chunk;
      EXPECT_LE(last, c.last) << c.chunk;
    } else {
      EXPECT_EQ(last, 0u) << c.chunk;
    }
    delete chunk;
  }
}

TEST_F(WalkTest, ClauseWalkCasesThroughTheEngine) {
  const uint32_t cellRow1Col1 = NthRecord(SIG_CD_TABLECELL, 4);  // table 1: cells (0,0) (0,1) (1,0) (1,1)
  struct Case {
    const char* chunk;
    uint32_t first;  // record where the first target opens, 0 for none
  } cases[] = {
      {"Table 1; Row 2; Column 2", cellRow1Col1},
      {"After Table 1", NthRecord(SIG_CD_TABLEEND, 1) + 1},
      {"Before Paragraph 1", 0},
      {"Table 2-3", NthRecord(SIG_CD_TABLEBEGIN, 2)},
      {"Table *; Row 3", NthRecord(SIG_CD_TABLECELL, 4 + 4 + 1)},  // row 3 of every table: first in table 2
      {"Table 1; Row 5", 0},
  };
  for (const Case& c : cases) {
    ZeltoRTChunk* chunk = Define(c.chunk);
    uint32_t first = 99, last = 99;
    EXPECT_EQ(LocateChunk(chunk, &first, &last), 0) << c.chunk;
    EXPECT_EQ(first, c.first) << c.chunk;
    EXPECT_EQ(chunk->Exists(), c.first != 0 ? 1 : 0) << c.chunk;
    delete chunk;
  }
  // Two targets: the range reaches into the second.
  ZeltoRTChunk* both = Define("Table 2-3");
  uint32_t first = 0, last = 0;
  LocateChunk(both, &first, &last);
  EXPECT_GE(last, NthRecord(SIG_CD_TABLEBEGIN, 3));
}

TEST_F(WalkTest, PropertyIdsAsActionCodesAnswerAtTheTargetsFirstRecord) {
  ZeltoRTChunk* cell = Define("Table 2; Row 3; Column 2");
  struct Case {
    AlterActionCode code;
    const char* answer;
  } cases[] = {{kActionTargetColumn, "2"}, {kActionTargetRow, "3"}, {kActionCellIsMerged, "FALSE"}};
  for (const Case& c : cases) {
    session_->scratch3[0] = '\0';
    cell->AlterRichText(c.code, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(cell->status, 0) << c.code;
    EXPECT_STREQ(session_->scratch3, c.answer) << c.code;
  }
  ZeltoRTChunk* rule = Define("HR 1");
  session_->globals->result_type = 0;
  rule->AlterRichText(kActionRecordType, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(session_->globals->result_type, SIG_CD_HORIZONTALRULE);
  session_->globals->match_count = 0;
  rule->AlterRichText(kActionInsideHotspot, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(session_->globals->match_count, 0);  // not inside a hotspot
  EXPECT_EQ(OpenValues(), StoredValues());
}

// A rewriting action acts on exactly the records of its target: the removal of "Table 2" takes out the table's
// records from its begin to its end and keeps every other record. When the item cannot be written back (a fault of
// the platform's item append), the run answers that status and the stored note is unchanged.
TEST_F(WalkTest, ARewritingActionActsOnTheTargetsRecordsOnly) {
  const auto stored = StoredValues();
  ZeltoRTChunk* failing = Define("Table 2");
  HostFailItemAppend(1, 263);
  EXPECT_EQ(failing->Remove(), 263);
  HostFailItemAppend(0, 0);
  EXPECT_EQ(StoredValues(), stored);
  delete failing;

  DropItem();
  MakeItem(records_);
  ZeltoRTChunk* chunk = Define("Table 2");
  EXPECT_EQ(chunk->Remove(), 0);
  EXPECT_EQ(item_->modified, 1);
  const uint32_t begin = NthRecord(SIG_CD_TABLEBEGIN, 2), end = NthRecord(SIG_CD_TABLEEND, 2);
  std::vector<uint16_t> expected;
  for (uint32_t i = 0; i < signatures_.size(); ++i)
    if (i + 1 < begin || i + 1 > end) expected.push_back(signatures_[i]);
  item_->cache_records = 1;  // read the committed item back into memory
  DestroyRecordList(session_, item_->state->loaded);
  item_->state->loaded = nullptr;
  chunk->AlterRichText(2400, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(CachedSignatures(), expected);
}

// The start and end of a target through the real driver: an inserted text lands right before the target's first
// record and an appended one right after its last, for a single-record target and for a table; every other record
// stays in its order (the insertion brings its own paragraph records, which are not counted here).
TEST_F(WalkTest, InsertionsLandAtTheTargetsFirstAndAfterItsLastRecord) {
  const uint32_t hr = NthRecord(SIG_CD_HORIZONTALRULE, 1);
  const uint32_t begin = NthRecord(SIG_CD_TABLEBEGIN, 3), end = NthRecord(SIG_CD_TABLEEND, 3);
  auto paragraphRecord = [](uint16_t signature) {
    return signature == SIG_CD_PABDEFINITION || signature == SIG_CD_PABREFERENCE || signature == SIG_CD_PARAGRAPH;
  };
  struct Case {
    const char* chunk;
    bool append;
    uint32_t before;  // records of the item before the inserted text
  } cases[] = {{"HR 1", false, hr - 1}, {"HR 1", true, hr}, {"Table 3", false, begin - 1}, {"Table 3", true, end}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chunk) + (c.append ? " append" : " insert"));
    DropItem();
    MakeItem(records_);
    ZeltoRTChunk* chunk = Define(c.chunk);
    EXPECT_EQ(c.append ? chunk->AppendText("mark", 4, nullptr) : chunk->InsertText("mark", 4, nullptr), 0);
    Save();
    const auto stored = StoredRecords();
    std::vector<uint16_t> got, want;
    size_t before = 0;
    bool marked = false;
    for (const auto& r : stored) {
      if (r.signature == SIG_CD_TEXT && r.Text() == "mark") {
        marked = true;
        continue;
      }
      if (paragraphRecord(r.signature)) continue;
      got.push_back(r.signature);
      if (!marked) ++before;
    }
    size_t wantBefore = 0;
    for (uint32_t i = 0; i < signatures_.size(); ++i) {
      if (paragraphRecord(signatures_[i])) continue;
      want.push_back(signatures_[i]);
      if (i < c.before) ++wantBefore;
    }
    ASSERT_TRUE(marked) << DumpRecords(stored);
    EXPECT_EQ(before, wantBefore) << DumpRecords(stored);
    EXPECT_EQ(got, want) << DumpRecords(stored);
    delete chunk;
  }
}

TEST_F(WalkTest, RewritingRunsKeepEveryRecordWhateverTheTargets) {
  const auto stored = StoredValues();
  for (const char* definition : {"Everything", "Table 2", "Table *", "Table 1; Row 2", "HR 1", "Table 9",
                                 "After Table 1", "Before Table 3", "Table 2; Row 2; Column 2"}) {
    ZeltoRTChunk* chunk = Define(definition);
    chunk->AlterRichText(2824, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0) << definition;
    EXPECT_EQ(OpenValues(), stored) << definition;
    delete chunk;
  }
}

}  // namespace
}  // namespace enginetest
