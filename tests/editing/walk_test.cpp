// The chunk object and the clause walk through the real engine, on items in the store: target navigation and
// counting, existence, the record range of targets, and rewriting runs that keep every record whatever the chunk.
#include "editing/engine_fixture.h"

#include "editing/actions.h"
#include "editing/executor.h"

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
    MakeItem(b.Records());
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

TEST_F(WalkTest, LocateGivesTheRecordRangeOfTheTargets) {
  struct Case {
    const char* chunk;
    uint32_t first;
    uint32_t last;
  } cases[] = {
      {"Table 2", NthRecord(SIG_CD_TABLEBEGIN, 2), NthRecord(SIG_CD_TABLEEND, 2)},
      {"HR 1", NthRecord(SIG_CD_HORIZONTALRULE, 1), NthRecord(SIG_CD_HORIZONTALRULE, 1)},
      {"Table 4", 0, 0},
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

// A family handler sees exactly the records of the targets; what it drops leaves the item, what it fails ends
// the run with nothing changed.
TEST_F(WalkTest, FamilyHandlersActOnTheTargetsRecordsOnly) {
  static std::vector<uint16_t> s_seen;
  s_seen.clear();
  SetExecutorFamily(ExecutorFamily::kGraphics, [](uint8_t*, uint16_t sig, uint32_t, alter_info*, execframe_info* f) {
    s_seen.push_back(sig);
    if (sig == SIG_CD_TEXT) f->emit_length = 0;  // drop the text runs of the target
    return NotesStatus{0};
  });
  ZeltoRTChunk* chunk = Define("Table 2");
  chunk->AlterRichText(2430, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  const uint32_t begin = NthRecord(SIG_CD_TABLEBEGIN, 2), end = NthRecord(SIG_CD_TABLEEND, 2);
  EXPECT_EQ(s_seen, std::vector<uint16_t>(signatures_.begin() + begin - 1, signatures_.begin() + end));
  EXPECT_EQ(item_->modified, 1);
  std::vector<uint16_t> expected;
  for (uint32_t i = 0; i < signatures_.size(); ++i)
    if (!(i + 1 >= begin && i + 1 <= end && signatures_[i] == SIG_CD_TEXT)) expected.push_back(signatures_[i]);
  item_->cache_records = 1;  // read the committed item back into memory
  DestroyRecordList(session_, item_->state->loaded);
  item_->state->loaded = nullptr;
  chunk->AlterRichText(2400, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(CachedSignatures(), expected);

  const auto before = OpenValues();
  SetExecutorFamily(ExecutorFamily::kGraphics, [](uint8_t*, uint16_t, uint32_t, alter_info*, execframe_info* f) {
    f->return_now = 1;
    return NotesStatus{263};
  });
  item_->cache_records = 0;
  chunk->AlterRichText(2430, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  SetExecutorFamily(ExecutorFamily::kGraphics, nullptr);
  EXPECT_EQ(chunk->status, 263);
  EXPECT_EQ(OpenValues(), before);
}

// The order of the workers through the real driver: a single-record target gets start, action and end on that
// record; a table target gets start at its begin, the action on each of its records, and end at its last record.
TEST_F(WalkTest, WorkersRunInOrderOnTheTargetsRecords) {
  static std::vector<std::string> s_calls;
  auto name = [](char kind, alter_info* ai) { return kind + std::to_string(ai->record_counter); };
  static decltype(name) s_name = name;
  SetInsertAtStartWorker([](uint8_t*, uint16_t, uint32_t, alter_info* ai) {
    s_calls.push_back(s_name('S', ai));
    return NotesStatus{0};
  });
  SetInsertAtEndWorker([](uint8_t*, uint16_t, uint32_t, alter_info* ai) {
    s_calls.push_back(s_name('E', ai));
    return NotesStatus{0};
  });
  SetExecutorFamily(ExecutorFamily::kGraphics, [](uint8_t*, uint16_t, uint32_t, alter_info* ai, execframe_info*) {
    s_calls.push_back(s_name('X', ai));
    return NotesStatus{0};
  });
  const auto stored = StoredValues();
  const uint32_t hr = NthRecord(SIG_CD_HORIZONTALRULE, 1);
  const uint32_t begin = NthRecord(SIG_CD_TABLEBEGIN, 3), end = NthRecord(SIG_CD_TABLEEND, 3);
  std::vector<std::string> table = {std::string("S") + std::to_string(begin)};
  for (uint32_t r = begin; r <= end; ++r) table.push_back(std::string("X") + std::to_string(r));
  table.push_back(std::string("E") + std::to_string(end));
  struct Case {
    const char* chunk;
    std::vector<std::string> calls;
  } cases[] = {{"HR 1", {std::string("S") + std::to_string(hr), std::string("X") + std::to_string(hr),
                         std::string("E") + std::to_string(hr)}},
               {"Table 3", table}};
  for (const Case& c : cases) {
    s_calls.clear();
    ZeltoRTChunk* chunk = Define(c.chunk);
    chunk->AlterRichText(2430, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // rewriting, no built worker
    EXPECT_EQ(chunk->status, 0) << c.chunk;
    EXPECT_EQ(s_calls, c.calls) << c.chunk;
    EXPECT_EQ(OpenValues(), stored) << c.chunk;
    delete chunk;
  }
  SetInsertAtStartWorker(nullptr);
  SetInsertAtEndWorker(nullptr);
  SetExecutorFamily(ExecutorFamily::kGraphics, nullptr);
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
