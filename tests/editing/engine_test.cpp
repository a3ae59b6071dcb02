// The editing engine's driver on items of the store: the modify rule over every code, queries and rewriting runs,
// the interrupt hook, invalid records, the wiki delimiters, the sort preparation, the text-run merge pass, the
// commit status, the pending-record replay and the hotspot signature tests.
#include "chunk/hooks.h"
#include "editing/engine_fixture.h"

#include <set>

#include "editing/actions.h"
#include "richtext/itemcopy.h"
#include "richtext/writeback.h"

namespace enginetest {
namespace {

// ---- the modify rule ----

TEST(ActionModifyTable, EveryCodeFollowsTheRule) {
  // Codes from 2351 to 2449 count as modifying unless listed here: 2365 is listed and gives 0,
  // while 2366 is not and gives 1.
  const std::set<int> queryEdits = {2365, 2367, 2368, 2369, 2370, 2371, 2398, 2400, 2401, 2402, 2403, 2407,
                                    2408, 2414, 2418, 2419, 2420, 2421, 2427, 2431, 2432, 2435, 2436, 2444};
  const std::set<int> queryEdits2 = {2804, 2818, 2823, 2825, 2826};
  // Outside the two edit bands the default turns round: a code is a query unless this set names
  // it, so 89 gives 1 and 74 gives 0.
  const std::set<int> rewritingLow = {4,  6,  8,  10, 17, 21, 23, 25, 30, 32, 34, 40,
                                      42, 44, 48, 49, 54, 55, 68, 69, 71, 72, 88, 89};
  // The loop runs through the whole 16-bit range, so the gaps between the bands are checked as
  // well: 2349, 2350, 2450 and 2600 fall through to the last branch and must be queries.
  for (int code = 0; code <= 0xFFFF; ++code) {
    uint32_t expected;
    if ((code >= 2301 && code <= 2348) || (code >= 2601 && code <= 2657)) expected = 0;
    else if (code >= 2351 && code <= 2449) expected = queryEdits.count(code) ? 0 : 1;
    else if (code >= 2801 && code <= 2829) expected = queryEdits2.count(code) ? 0 : 1;
    else expected = rewritingLow.count(code) ? 1 : 0;  // codes above 2829 included: queries
    ASSERT_EQ(AlterActionModifies(static_cast<AlterActionCode>(code), 0), expected) << code;
  }
  // Codes 2386 and 2819 take their answer from the action named in n1: 2386 with 2804 is a query,
  // with 2801 it modifies. With itself in n1, or with the 0 of the loop above, 2386 counts as
  // modifying.
  struct Case {
    AlterActionCode code;
    uint32_t n1;
    uint32_t modifies;
  } cases[] = {{2365, 0, 0}, {2366, 0, 1}, {2386, 2804, 0}, {2386, 2801, 1}, {2386, 2386, 1}, {89, 0, 1},
               {2419, 0, 0}, {2600, 0, 0}, {2819, 2818, 0}, {2819, 2817, 1}, {2824, 0, 1}, {74, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(AlterActionModifies(c.code, c.n1), c.modifies) << c.code << "/" << c.n1;
  // A row's position plus the first code of its table must equal the row's code, so that row 14 of
  // the first table is 2365. A row left out or put in the wrong place shifts the rows behind it
  // and fails here.
  for (int i = 0; i < kActionModifyRows; ++i) EXPECT_EQ(action_modify_table[i].code, 2351 + i);
  for (int i = 0; i < kActionModifyRows2; ++i) EXPECT_EQ(action_modify_table2[i].code, 2801 + i);
}

// ---- runs on stored items ----

TEST_F(EngineTest, SessionInstallsTheEngine) { EXPECT_EQ(chunk_hooks.alter_engine, &AlterRichTextInternal); }

TEST_F(EngineTest, QueryWithoutTargetSucceedsAndChangesNothing) {
  // The item holds paragraphs and text but no table, so "Table 1" matches nothing. A missing
  // target is reported by Exists as 0 and is not an error: the status stays 0.
  MakeItem(TextParagraphs(3));
  const auto before = OpenValues();
  ZeltoRTChunk* chunk = Define("Table 1");
  EXPECT_EQ(chunk->Exists(), 0);
  EXPECT_EQ(chunk->status, 0);
  chunk->AlterRichText(2400, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // a query code without worker
  EXPECT_EQ(chunk->status, 0);
  chunk->AlterRichText(3000, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // above 2829: a query too
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(item_->modified, 0);
  EXPECT_EQ(OpenValues(), before);
}

TEST_F(EngineTest, RewritingRunReemitsEveryRecordAndCommits) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("First").Paragraph().Text("Second", testkit::Font(kFaceSwiss, 12, 1));
  b.TextColor(255, 0, 0).Text("red").Paragraph().Text("end");
  MakeItem(b.Records());
  const auto stored = StoredValues();
  // Each round starts from what the round before committed, so a record changed slightly by one
  // run would also reach the later comparisons.
  for (AlterActionCode code : {2824, 2400 + 10, 2829}) {  // rewriting codes that no worker acts on
    ZeltoRTChunk* chunk = Define("Table 1");
    chunk->AlterRichText(code, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0) << code;
    EXPECT_EQ(OpenValues(), stored) << code;  // committed into the note, byte for byte
    delete chunk;
  }
  // The rounds compared the open note in memory; the forced update and the fresh read now show
  // that the stored form is the same too.
  ASSERT_EQ(NotesUpdateNote(item_->note, kUpdateForce), 0);
  EXPECT_EQ(StoredValues(), stored);
}

TEST_F(EngineTest, PrepareAppendDoesNotWalk) {
  testkit::CdBuilder b;
  b.PabDefinition(7).PabReference(7).Text("x").PabDefinition(12).PabReference(12).Text("y");
  MakeItem(b.Records());
  int polls = 0;
  // The hook is a lambda without captures, so it can reach the local counter only through a static
  // pointer. TearDown clears the hook.
  static int* s_polls;
  s_polls = &polls;
  UserInterruptHook = [] { ++*s_polls; return uint16_t{0}; };
  ZeltoRTChunk* chunk = Define("Table 1");
  chunk->AlterRichText(kActionPrepareAppend, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(polls, 0);
  // The answer is the id of the second of the two definitions (7, then 12), found although the
  // hook was not called once for a record.
  EXPECT_EQ(session_->globals->result_pabid, 12);
  chunk->AlterRichText(2400, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The ordinary query proves that the hook was in place all along. The item has six records, so
  // the poll at record 1 is the only one; the next would come at record 101.
  EXPECT_EQ(polls, 1);  // record 1 polls the hook
}

// Number of the record the running walk is at: the run's context is the session's one "alterrt" block.
uint32_t RunningRecord(LSXLsiSession* session) {
  // The context is found by its block label, and the cast relies on no other kind of block
  // carrying that label. With no run in progress the search ends at 0.
  for (memblock_info* b = session->globals->blocks; b != nullptr; b = b->next)
    if (std::strcmp(b->label, "alterrt") == 0) return static_cast<alter_info*>(b->data)->record_counter;
  return 0;
}

TEST_F(EngineTest, InterruptAtRecord101EndsTheRunAndKeepsTheNote) {
  MakeItem(TextParagraphs(100));  // 202 records
  const auto stored = StoredValues();
  static int s_calls;
  static LSXLsiSession* s_session;
  static std::vector<uint32_t> s_polled;
  // Statics outlive the test body, so they are set again here; a repeated run in the same process
  // would otherwise begin with old counts and records.
  s_calls = 0;
  s_session = session_;
  s_polled.clear();
  // Answers non-zero first at its call for record 101; the records it is called for are kept.
  UserInterruptHook = [] {
    ++s_calls;
    s_polled.push_back(RunningRecord(s_session));
    // At the first call the running record is 1 and the answer is 0, so the walk goes on; at the
    // second it is 101 and the answer is 1. The poll that record 201 would bring is therefore not
    // reached.
    return static_cast<uint16_t>(s_polled.back() >= 101 ? 1 : 0);
  };
  ZeltoRTChunk* chunk = Define("Table 1");
  chunk->AlterRichText(2824, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 257);
  EXPECT_EQ(s_calls, 2);
  EXPECT_EQ(s_polled, (std::vector<uint32_t>{1, 101}));  // polled every 100 records
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "VEXIL: Interrupted by user!");
  EXPECT_EQ(OpenValues(), stored);
  // The records written before the interrupt are dropped with their output list, so the next run
  // on this item cannot pick up half a result.
  EXPECT_EQ(item_->state->output, nullptr);
  EXPECT_NE(item_->state->loaded, nullptr);  // the cached list is kept
  EXPECT_EQ(StoredValues(), stored);
}

// A query on a chunk with a target: the driver succeeds and leaves 1298 (nothing changed) in the chunk's status,
// which the chunk then turns into 0 without saving.
TEST_F(EngineTest, QueryWithATargetLeaves1298InTheChunk) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("x").Paragraph().TableBegin().Cell(0, 0).Text("a").TableEnd();
  b.Paragraph().Text("y");
  MakeItem(b.Records());
  const auto stored = StoredValues();
  ZeltoRTChunk* chunk = Define("Table 1");
  ASSERT_EQ(chunk->Exists(), 1);
  // Result and status are cleared first, so what is checked below must come from this call. The
  // driver is called directly here because AlterRichText on the chunk would already have turned
  // the 1298 into 0.
  session_->globals->result_type = 0;
  chunk->status = 0;
  EXPECT_EQ(AlterRichTextInternal(chunk, item_->note, "Body", kActionRecordType, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                  nullptr, nullptr),
            0);
  EXPECT_EQ(chunk->status, 1298);
  EXPECT_EQ(session_->globals->result_type, SIG_CD_TABLEBEGIN);  // the query did reach the target
  // Cleared again, since the value left by the direct call would let the second check pass without
  // the query reaching the table.
  session_->globals->result_type = 0;
  chunk->AlterRichText(kActionRecordType, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(session_->globals->result_type, SIG_CD_TABLEBEGIN);
  EXPECT_EQ(item_->modified, 0);
  EXPECT_EQ(OpenValues(), stored);
}

// InsideHotspot answers yes for a target inside a hotspot (either begin record) and no outside one. The item ends
// on a V4 hotspot begin and starts with a hotspot: the second of two runs in a row must still count the first
// hotspot, its first record seeing no previous signature (none is carried over from the run before).
TEST_F(EngineTest, InsideHotspotAnswersYesOnlyInsideAHotspot) {
  testkit::CdBuilder b;
  // The explicit length 2 keeps the zero byte behind the letter as part of the hotspot's data; a
  // string made from the plain literal would end before it.
  b.HotspotBegin(11, 0, std::string("a\0", 2)).HorizontalRule().HotspotEnd();
  b.PabDefinition(1).PabReference(1).Paragraph().HorizontalRule();
  b.Paragraph().HotspotBegin(11, 0, std::string("b\0", 2), SIG_CD_V4HOTSPOTBEGIN).HorizontalRule();
  b.HotspotEnd(SIG_CD_V4HOTSPOTEND);
  b.Paragraph().Text("end").HotspotBegin(11, 0, std::string("c\0", 2), SIG_CD_V4HOTSPOTBEGIN);
  MakeItem(b.Records());
  // HR 1 lies in the opening hotspot, HR 2 between the hotspots and HR 3 in the V4 one. HR 1 is
  // asked twice in a row and once more after HR 3, so each repeat follows a walk over the same
  // item.
  const struct {
    const char* chunk;
    int32_t inside;
  } cases[] = {{"HR 1", 1}, {"HR 1", 1}, {"HR 2", 0}, {"HR 3", 1}, {"HR 1", 1}};
  for (const auto& c : cases) {
    ZeltoRTChunk* chunk = Define(c.chunk);
    // The answer is read from a session-wide counter, so it must start at 0 for each chunk;
    // otherwise the 1 from HR 1 could still stand when HR 2 is asked.
    session_->globals->match_count = 0;
    chunk->AlterRichText(kActionInsideHotspot, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0) << c.chunk;
    EXPECT_EQ(session_->globals->match_count, c.inside) << c.chunk;
    delete chunk;
  }
  EXPECT_EQ(OpenValues(), StoredValues());
}

// A cached list of the given records (numbered from 1) in place of the item's loaded list.
void ReplaceCachedList(ZeltoRTItem* item, const std::vector<Bytes>& records, const std::vector<uint16_t>& sigs) {
  // The old list is destroyed before the pointer to it is replaced. The new one borrows the item's
  // note handle and name pointer without copying them, so it must not outlive the item.
  DestroyRecordList(item->session, item->state->loaded);
  auto* list = static_cast<cdlist_info*>(TrackedAlloc(item->session, __LINE__, "enginetest", sizeof(cdlist_info), 1));
  list->note = item->note;
  list->item_name = item->item_name;
  cdrecord_info* last = nullptr;
  for (size_t i = 0; i < records.size(); ++i) {
    // The signature comes from the parallel vector and is not decoded from the bytes, which lets a
    // test cache records that reading a stored item might refuse. `sigs` needs an entry for each
    // record.
    cdrecord_info* node = NewRecordNode(records[i].data(), sigs[i], static_cast<uint32_t>(records[i].size()));
    node->number = static_cast<uint32_t>(i + 1);
    if (last) InsertRecordNodeAfter(last, node);
    else list->first = node;
    last = node;
  }
  item->state->loaded = list;
}

TEST_F(EngineTest, InvalidRecordsEndARewritingRunWithTwoLogLines) {
  MakeItem(TextParagraphs(1));
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteHeader(item_->note, kNoteFieldOriginatorId, &oid), 0);
  char unid[64];
  // The expected second log line names the note by its originator id: four 32-bit words, file part
  // before note part and the higher word of each first, giving 32 hex digits.
  std::snprintf(unid, sizeof unid, "Error in note %08X%08X%08X%08X!", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  const auto stored = StoredValues();
  Bytes text = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  // The record is 0x10001 bytes, which is the 65537 of the expected message. That does not fit a
  // 16-bit length, so the length is written as a 32-bit value at offset 2.
  Bytes longRecord(0x10001, 0);
  longRecord[0] = 0x7C;  // a long-form record
  le::PutU32(longRecord.data(), 2, 0x10001);
  Bytes lowType = {0x51, 4, 0, 0};
  struct Case {
    Bytes record;
    uint16_t signature;
    const char* line;
  } cases[] = {{longRecord, 0x7C, "Invalid RT record length of 65537"}, {lowType, 0x51, "Invalid RT record type of 81"}};
  for (const Case& c : cases) {
    ClearCaptures();
    // The bad record stands between two valid text runs, so the run has already accepted one
    // record when it fails, and the note must still keep its old values.
    ReplaceCachedList(item_, {text, c.record, text}, {0xFF85, c.signature, 0xFF85});
    ZeltoRTChunk* chunk = Define("Table 1");
    chunk->AlterRichText(2824, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 257);
    ASSERT_GE(LogLines().size(), 2u);
    // Only the beginning of the line is compared, as more text may follow the number; the second
    // line must match in full.
    EXPECT_EQ(LogLines()[0].rfind(c.line, 0), 0u) << LogLines()[0];
    EXPECT_EQ(LogLines()[1], unid);
    EXPECT_EQ(OpenValues(), stored);
    // A query walks the same records without complaint.
    ClearCaptures();
    chunk->AlterRichText(2400, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(CountLogStartingWith("Invalid RT record"), 0u);
    delete chunk;
  }
}

TEST_F(EngineTest, FailedCommitIsTheRunsStatus) {
  MakeItem(TextParagraphs(2));
  ZeltoRTChunk* chunk = Define("Table 1");
  HostFailItemAppend(1, 0x0107);  // the commit's first append
  chunk->AlterRichText(2824, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The fault is switched off before the check, so that it cannot hit an append made later by the
  // teardown or another test.
  HostFailItemAppend(0, 0);
  EXPECT_EQ(chunk->status, 0x0107);
}

TEST_F(EngineTest, RewritingRunWithoutRecordsWritesNothing) {
  MakeItem(TextParagraphs(2));
  const auto stored = StoredValues();
  item_->state->container_mode = kContainerMimeInPlace;  // a MIME item with no converted records
  ZeltoRTChunk* chunk = Define("Everything");
  chunk->AlterRichText(2824, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(item_->state->loaded, nullptr);
  EXPECT_EQ(item_->state->output, nullptr);
  // The chunk covers the whole item, yet with no records there is nothing to commit. Writing the
  // empty result would have cost the note its two paragraphs.
  EXPECT_EQ(OpenValues(), stored);
}

TEST(WikiDelimiters, FourCharactersOrTheDefault) {
  // The value is split in the middle, two characters for each side, and quotes round it do not
  // count: '<{}>' gives "<{" and "}>". Two characters or six are refused as a whole and give the
  // default pair, as does a missing or null option string.
  struct Case {
    const char* options;
    const char* open;
    const char* close;
  } cases[] = {{"WikiDelimiters=[[]]", "[[", "]]"}, {"X=1 WikiDelimiters='<{}>' Y=2", "<{", "}>"},
               {"WikiDelimiters=[]", "((", "))"},   {"WikiDelimiters=[[[]]]", "((", "))"},
               {"", "((", "))"},                    {nullptr, "((", "))"}};
  for (const Case& c : cases) {
    char open[3], close[3];
    ReadWikiDelimiters(c.options, open, close);
    EXPECT_STREQ(open, c.open) << (c.options ? c.options : "(none)");
    EXPECT_STREQ(close, c.close) << (c.options ? c.options : "(none)");
  }
}

TEST_F(EngineTest, SortWithOnlyEmptyKeysReturns1026AndWalksNothing) {
  MakeItem(TextParagraphs(2));
  ZeltoRTChunk* chunk = Define("Table 1");
  // Two inputs leave nothing to sort and must give the same status: a single row that does have a
  // key, and three rows without one.
  for (int rows : {1, 3}) {
    auto* keys = static_cast<chunksortkey_info*>(
        TrackedAlloc(session_, __LINE__, "enginetest", sizeof(chunksortkey_info) * rows, 1));
    for (int i = 0; i < rows; ++i) keys[i] = {static_cast<uint32_t>(i + 1), nullptr, 0, 0};
    if (rows == 1) keys[0].key = TrackedStrDup(session_, __LINE__, "enginetest", "key", 0);
    chunk->state->sortkeys = keys;
    chunk->state->sortkey_count = static_cast<uint16_t>(rows);
    static int s_polls;
    // A walk would call the hook at its first record, so a count of 0 shows that the run ended
    // while still preparing the sort.
    s_polls = 0;
    UserInterruptHook = [] { ++s_polls; return uint16_t{0}; };
    chunk->AlterRichText(kActionSortByRow, 0, 0, 0, 0, "NUMERIC", nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 1026) << rows;
    EXPECT_EQ(s_polls, 0);
    // The refused run did not take the rows, so they are freed here through the chunk's state.
    // Clearing it also affects the parsed definition, which is why the clauses are set anew for
    // the next round.
    ClearChunkState(session_, chunk->state);  // the rows stayed with the chunk
    chunk->state->clauses = ParseChunkDefinition(session_, nullptr, "Table 1");
  }
  // Rows with keys are taken by the run and freed by it.
  auto* keys =
      static_cast<chunksortkey_info*>(TrackedAlloc(session_, __LINE__, "enginetest", sizeof(chunksortkey_info) * 2, 1));
  keys[0] = {1, TrackedStrDup(session_, __LINE__, "enginetest", "b", 0), 1, 0};
  keys[1] = {2, TrackedStrDup(session_, __LINE__, "enginetest", "a", 0), 1, 0};
  chunk->state->sortkeys = keys;
  chunk->state->sortkey_count = 2;
  chunk->AlterRichText(kActionSortByRow, 0, 0, 0, 0, "reverse", nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  // The pointer and the count must both be reset once the run has freed the rows; a chunk still
  // holding them would free them a second time when it is deleted.
  EXPECT_EQ(chunk->state->sortkeys, nullptr);
  EXPECT_EQ(chunk->state->sortkey_count, 0);
}

TEST_F(EngineTest, WorkBuffersOfAction2416AreReleased) {
  MakeItem(TextParagraphs(1));
  ZeltoRTChunk* chunk = Define("Table 1");
  chunk->AlterRichText(kActionWorkBuffers, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  // A slot that is not 0 after the run would still refer to a work buffer that the run should have
  // given back.
  for (uintptr_t slot : chunk->state->slots) EXPECT_EQ(slot, 0u);
}

// ---- the text-run merge pass (action 49) ----

TEST_F(EngineTest, TextMergeRemovesOnlyCompleteEmptyBrackets) {
  // The complete bracket goes with its four records (begin, empty run, colour, end), so ten
  // records become six. The runs "a" and "b" then lie side by side but stay two runs. In the other
  // item the nine records stay, including the empty run after the open begin.
  testkit::CdBuilder ok;
  ok.PabDefinition(1).PabReference(1).Text("a").Begin(SIG_CD_TEXT).Text("").TextColor(1, 2, 3).End(SIG_CD_TEXT);
  ok.Text("b").Paragraph().Text("c");
  testkit::CdBuilder open;  // the bracket never closes: nothing after it may go
  open.PabDefinition(1).PabReference(1).Text("a").Begin(SIG_CD_TEXT).Text("").Paragraph().Text("b");
  open.Paragraph().Text("c");
  struct Case {
    Bytes records;
    std::vector<uint16_t> after;
  } cases[] = {
      {ok.Records(), {0xFF82, 0x83, 0xFF85, 0xFF85, 0x81, 0xFF85}},
      {open.Records(), {0xFF82, 0x83, 0xFF85, 0xDD, 0xFF85, 0x81, 0xFF85, 0x81, 0xFF85}},
  };
  for (const Case& c : cases) {
    // Each case needs its own note and item, and MakeItem overwrites the pointer to the item, so
    // the old one must be closed and deleted first. In the first round there is none and the call
    // returns at once.
    DropItem();
    MakeItem(c.records);
    item_->auto_merge_text = 1;
    item_->cache_records = 1;  // keep the result in memory
    ZeltoRTChunk* chunk = Define("Table 1");
    chunk->AlterRichText(kActionTextMerge, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(CachedSignatures(), c.after);
  }
}

TEST_F(EngineTest, TextMergeDropsEmptyRunsBesideText) {
  testkit::CdBuilder b;
  // One empty run stands before the text and one after it; both go, and the seven records become
  // five.
  b.PabDefinition(1).PabReference(1).Text("").Text("a").Text("").Paragraph().Text("b");
  MakeItem(b.Records());
  item_->cache_records = 1;
  ZeltoRTChunk* chunk = Define("Table 1");
  chunk->AlterRichText(kActionTextMerge, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(CachedSignatures(), (std::vector<uint16_t>{0xFF82, 0x83, 0xFF85, 0x81, 0xFF85}));
}

// Right-to-left runs (CDBIDI_TEXT) merge as CDTEXT runs do, each kind only with its own: each item with its runs of
// either kind ('@'), saved and read back, gives the same records of that kind; runs of the two kinds side by side
// stay as they are. (The empty plain run an item may end with is left out.)
TEST_F(EngineTest, TextMergeJoinsRunsOfOneKindOnly) {
  // The last three rows name their kinds outright. In them an empty run or a complete bracket that
  // would vanish among its own kind stays, because the neighbouring text is of the other kind.
  const struct {
    const char* item;
    const char* want;
  } cases[] = {
      {"@'' @'a' @'' | @'b' @''", "@'a' | @'b'"},
      {"@'a' [@ @'' c @] @'b'", "@'a' @'b'"},
      {"[@ @'' c @] @'a'", "@'a'"},
      {"t'' b'a' t'' | b'' t'b' b''", "t'' b'a' t'' | b'' t'b' b''"},
      {"b'a' [t t'' c t] b'b'", "b'a' [t t'' c t] b'b'"},
      {"t'a' [b b'' c b] t'b'", "t'a' [b b'' c b] t'b'"},
  };
  for (uint16_t kind : {SIG_CD_TEXT, SIG_CD_BIDI_TEXT}) {
    for (const auto& c : cases) {
      DropItem();
      MakeItem(BuildRunWords(KindWords(c.item, kind), kind));
      item_->auto_merge_text = 1;
      ZeltoRTChunk* chunk = Define("Everything");
      chunk->AlterRichText(kActionTextMerge, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(chunk->status, 0);
      Save();
      EXPECT_EQ(DropClosingRun(RunWords(StoredRecords())), KindWords(c.want, kind)) << c.item << " kind " << kind;
      // The saved item is also rendered to XHTML and validated, which shows that the merged
      // records still form a page and not merely the expected sequence.
      const testkit::StoredRender page =
          testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "XHTML 1.0", "");
      EXPECT_EQ(page.status, 0);
      EXPECT_TRUE(page.validation.valid) << page.validation.messages << page.text;
    }
  }
}

// ---- pending-record replay ----

class PendingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeItem(TextParagraphs(1));
    // The run context is built by hand, without the driver, and starts zeroed. ClearWriter has to
    // come before the item and note are set, and the output segment is opened last, once the
    // writer knows where it belongs.
    ai_ = static_cast<alter_info*>(std::calloc(1, sizeof(alter_info)));
    ai_->session = session_;
    ClearWriter(&ai_->writer, session_);
    ai_->writer.item = item_;
    ai_->writer.note = item_->note;
    ai_->modifies = 1;
    ASSERT_EQ(OpenOutputSegment(&ai_->writer), 0);
  }
  void TearDown() override {
    // The pending list was allocated through the session, so it has to be destroyed before the
    // base class deletes the session.
    DestroyRecordList(session_, pending_);
    std::free(ai_);
    EngineTest::TearDown();
  }
  void SetPending(const Bytes& records) {
    pending_ = static_cast<cdlist_info*>(TrackedAlloc(session_, __LINE__, "enginetest", sizeof(cdlist_info), 1));
    CdHeader h;
    cdrecord_info* last = nullptr;
    // Records start at even offsets, so the step uses the padded length of the header just
    // decoded, while the node gets the true one: the run "abc" has 8 + 3 = 11 bytes and the next
    // record begins 12 further on.
    for (size_t off = 0; off < records.size(); off += CdPaddedLength(h.length)) {
      ASSERT_TRUE(CdDecodeHeader(records.data() + off, records.size() - off, &h));
      cdrecord_info* node = NewRecordNode(records.data() + off, h.signature, h.length);
      if (last) InsertRecordNodeAfter(last, node);
      else pending_->first = node;
      last = node;
    }
    // Replay starts from this node, so it is set after the list has been linked; an empty input
    // leaves it null.
    ai_->pending_start = pending_->first;
  }
  std::vector<std::string> Output() const {
    std::vector<std::string> out;
    // An output that has not been created reads as an empty list. Text runs show what follows
    // their 8-byte header, other records their signature in hex.
    for (cdrecord_info* n = item_->state->output ? item_->state->output->first : nullptr; n; n = n->next) {
      char text[16];
      if (n->signature == SIG_CD_TEXT)
        out.push_back("T:" + std::string(reinterpret_cast<const char*>(n->data) + 8, n->length - 8));
      else
        out.push_back((std::snprintf(text, sizeof text, "%X", n->signature), text));
    }
    return out;
  }
  alter_info* ai_ = nullptr;
  cdlist_info* pending_ = nullptr;
};

TEST_F(PendingTest, ThreePiecesGiveThreeCompleteBrackets) {
  testkit::CdBuilder b;
  b.Begin(SIG_CD_TEXT).TextColor(255, 0, 0).Text("abc").End(SIG_CD_TEXT);
  SetPending(b.Records());
  const uint8_t header[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  // Each call replays the pending list from its start and puts the piece in place of "abc". Three
  // pieces thus give three times begin, colour, text and end, 12 records, and none of the brackets
  // is left open.
  for (const char* piece : {"a", "b", "c"}) EXPECT_EQ(WriteTextRunInPending(piece, 1, header, ai_), 0);
  const std::vector<std::string> bracket = {"DD", "D2", "T:a", "DE", "DD", "D2", "T:b", "DE", "DD", "D2", "T:c", "DE"};
  EXPECT_EQ(Output(), bracket);
}

TEST_F(PendingTest, TextEffectComesBeforeTheRunAndNothingAfter) {
  testkit::CdBuilder b;
  b.Record(SIG_CD_TEXTEFFECT, {1, 0, 0, 10}).Text("abc").Paragraph();
  SetPending(b.Records());
  // The text effect is copied because it precedes the run, and "ab" replaces the pending "abc".
  // The paragraph behind the run is not written, as no bracket is open that would need closing.
  EXPECT_EQ(WriteTextRunInPending("ab", 2, nullptr, ai_), 0);
  EXPECT_EQ(Output(), (std::vector<std::string>{"FFC3", "T:ab"}));
}

TEST_F(PendingTest, PendingEndWritesTheCurrentTextInsideItsBracket) {
  testkit::CdBuilder b;
  b.Begin(SIG_CD_TEXT).TextColor(0, 0, 255).Text("whole").End(SIG_CD_TEXT);
  SetPending(b.Records());
  // No piece is passed here, so the text written is that of the pending run itself.
  EXPECT_EQ(WriteTextRunInPendingEnd(nullptr, ai_), 0);
  EXPECT_EQ(Output(), (std::vector<std::string>{"DD", "D2", "T:whole", "DE"}));
}

// ---- the executor frame ----

TEST_F(PendingTest, ExecutorDropsSkippedRecordsAndWritesTheRest) {
  testkit::CdBuilder b;
  b.Text("three").Text("four").Text("five");
  SetPending(b.Records());
  cdrecord_info* nodes[3] = {pending_->first, pending_->first->next, pending_->first->next->next};
  // The numbers 3, 4 and 5 are set by hand because the executor compares them with skip_through:
  // with 3 there, record 3 is dropped, while record 4 is past the limit and is written.
  for (int i = 0; i < 3; ++i) nodes[i]->number = static_cast<uint32_t>(3 + i);
  struct Case {
    AlterActionCode action;
    int32_t modifies;
    uint32_t skip;
    int node;
    std::vector<std::string> output;
    uint16_t modified;
  } cases[] = {
      {2400, 1, 3, 0, {}, 1},               // dropped: the item is marked modified
      {2372, 1, 3, 0, {}, 0},               // dropped by a highlight: not marked
      {2400, 1, 3, 1, {"T:four"}, 0},       // past the skip-through: written, skip-through reset
      {2400, 0, 0, 2, {}, 0},               // a query run writes nothing
  };
  for (const Case& c : cases) {
    // The output of the case before is destroyed and the writer cleared and reopened, so that
    // "T:four" from the third case cannot show up in the fourth and the writer keeps no reference
    // to the freed list.
    DestroyRecordList(session_, item_->state->output);
    item_->state->output = nullptr;
    ClearWriter(&ai_->writer, session_);
    ai_->writer.item = item_;
    ASSERT_EQ(OpenOutputSegment(&ai_->writer), 0);
    item_->modified = 0;
    ai_->action = c.action;
    ai_->modifies = c.modifies;
    ai_->skip_through = c.skip;
    // Set before every case so that the check below shows the executor resetting it whether the
    // record is dropped, written or merely passed by a query.
    ai_->start_insertion = 1;
    ai_->current_node = nodes[c.node];
    EXPECT_EQ(PerformAlterAction(nodes[c.node]->data, nodes[c.node]->signature, nodes[c.node]->length, ai_), 0);
    EXPECT_EQ(Output(), c.output) << c.action << "/" << c.node;
    EXPECT_EQ(item_->modified, c.modified) << c.action << "/" << c.node;
    EXPECT_EQ(ai_->start_insertion, 0);
    if (c.node == 1) {
      EXPECT_EQ(ai_->skip_through, 0u);
    }
  }
}

TEST(HotspotSignatures, BeginEndAndNeither) {
  for (uint16_t s : {0xFF74, 0xFF7E, 0xFFA9, 0xFFAD}) {
    EXPECT_EQ(IsHotspotBeginSignature(s), 1) << s;
    EXPECT_EQ(IsHotspotSignature(s), 1) << s;
  }
  for (uint16_t s : {0x7F, 0xAA, 0xAE}) {
    EXPECT_EQ(IsHotspotEndSignature(s), 1) << s;
    EXPECT_EQ(IsHotspotSignature(s), 1) << s;
  }
  // The full 16 bits decide, not the low byte: 0xAA and 0xAE are ends but 0xFFAA and 0xFFAE are
  // not, and 0x7E, 0xA9 and 0xAD lack the high byte of the begin records.
  for (uint16_t s : {0xFFAB, 0xFF85, 0xFFAA, 0xFFAE, 0x7E, 0xA9, 0xAD, 0}) EXPECT_EQ(IsHotspotSignature(s), 0) << s;
}

}  // namespace
}  // namespace enginetest
