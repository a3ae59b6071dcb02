// The chunk object: definition on an item, sub-chunks, zoom, navigation, counting, existence, removal, the road
// into the editing engine and the renderer's events.
//
// The navigation and counting tests here run on an engine double (installed in place of the real editing engine)
// that answers the existence query for "Table n" and "Table n; Row m" from a table of row counts. They show the
// chunk's own steps (which instance it asks for, what it does with the answers), not the engine's matching; the
// same operations through the real engine on stored items are in tests/editing/walk_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chunk/hooks.h"
#include "chunk/rtchunki.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

struct EngineCall {
  AlterActionCode action;
  uint32_t n1;
  std::string extra;  // canonical text of the extra clauses, empty when none
  uint32_t simple;    // the chunk's simple-definition flag during the run
};

// The engine double's item: rows of each table, in order. Answers action 1 / 2315 from it.
std::vector<int> g_tables;
std::vector<EngineCall> g_calls;
NotesStatus g_result = 0;  // answer to every other action

bool TargetExists(const chunkdef_info* clauses) {
  const chunkdef_info* table = clauses;
  if (!table || table->kind != CHUNK_TABLE) return false;
  auto tableExists = [](uint32_t n) { return n >= 1 && n <= g_tables.size(); };
  if (table->instance_count == 0) return !g_tables.empty();
  uint32_t t = table->instance_start[0];
  if (!tableExists(t)) return false;
  const chunkdef_info* row = table->next;
  if (!row) return true;
  if (row->kind != CHUNK_ROW || row->next) return false;
  if (row->instance_count == 0) return g_tables[t - 1] > 0;
  return row->instance_start[0] >= 1 && row->instance_start[0] <= static_cast<uint32_t>(g_tables[t - 1]);
}

NotesStatus FakeEngine(ZeltoRTChunk* chunk, NOTEHANDLE, const char*, AlterActionCode action, uint32_t n1, uint32_t,
                       uint32_t, uint32_t, const char*, char*, const char* third, chunkdef_info* extra,
                       ZeltoRTChunk*) {
  EXPECT_EQ(third, nullptr);
  EngineCall call{action, n1, "", chunk->state->simple};
  if (extra) {
    char text[kChunkDefinitionBufferSize];
    PrintChunkDefinition(extra, text, sizeof text);
    call.extra = text;
  }
  g_calls.push_back(call);
  if (action == kAlterLocate && n1 == kLocateExists) {
    // The run sees the chunk's clauses, then the extra ones.
    chunkdef_info* last = LastChunkClause(chunk->state->clauses);
    if (last) last->next = extra;
    bool found = TargetExists(chunk->state->clauses);
    if (last) last->next = nullptr;
    if (!found) return kAlterQueryUnchanged;
    chunk->session->globals->query_result1 = 1;
    return 0;
  }
  if (action == kAlterLocate && n1 == kLocateHighestInstance) {
    // One counting walk: the highest instance of the last clause (tables, or rows of the tables named).
    chunkdef_info* last = LastChunkClause(chunk->state->clauses);
    if (last) last->next = extra;
    const chunkdef_info* table = chunk->state->clauses;
    uint32_t highest = 0;
    if (table && table->kind == CHUNK_TABLE && !table->next) {
      highest = static_cast<uint32_t>(g_tables.size());
    } else if (table && table->kind == CHUNK_TABLE && table->next->kind == CHUNK_ROW) {
      for (size_t t = 1; t <= g_tables.size(); ++t)
        if (table->instance_count == 0 || table->instance_start[0] == t)
          highest = std::max(highest, static_cast<uint32_t>(g_tables[t - 1]));
    }
    if (last) last->next = nullptr;
    chunk->session->globals->result_count = highest;
    return kAlterQueryUnchanged;
  }
  if (action == kAlterLocate && n1 == kLocateRange && g_result == 0) {
    chunk->session->globals->result_count = 5;
    chunk->session->globals->result_last = 9;
  }
  return g_result;
}

class ChunkTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    session_ = new LSXLsiSession();
    item_ = new ZeltoRTItem(session_);
    item_->connected = 1;
    item_->state->container_mode = kContainerMimeInPlace;  // the engine runs without a note
    g_tables = {2, 4, 1};
    g_calls.clear();
    g_result = 0;
    chunk_hooks.alter_engine = FakeEngine;
  }
  void TearDown() override {
    chunk_hooks.alter_engine = nullptr;
    delete session_;  // deletes the item and every chunk still registered
    ZeltoTest::TearDown();
  }

  ZeltoRTChunk* Define(const char* text) {
    ZeltoRTChunk* chunk = item_->DefineChunk(text);
    EXPECT_NE(chunk, nullptr) << text;
    return chunk;
  }
  static std::string Clauses(const ZeltoRTChunk* chunk) {
    char text[kChunkDefinitionBufferSize];
    PrintChunkDefinition(chunk->state->clauses, text, sizeof text);
    return text;
  }

  LSXLsiSession* session_ = nullptr;
  ZeltoRTItem* item_ = nullptr;
};

TEST_F(ChunkTest, DefineChunkStoresTheCanonicalTextAndRegistersTheChunk) {
  ZeltoRTChunk* chunk = Define("contains table 2;row 1-3");
  ASSERT_NE(chunk, nullptr);
  EXPECT_STREQ(chunk->definition, "Table 2; Row 1-3");
  EXPECT_EQ(chunk->last_kind, CHUNK_ROW);
  EXPECT_EQ(chunk->state->tag, kChunkStateTag);
  EXPECT_EQ(chunk->state->simple, 0u);
  EXPECT_EQ(chunk->accent_sensitive, 1);
  EXPECT_EQ(chunk->append, 1u);
  EXPECT_EQ(chunk->item, item_);
  EXPECT_EQ(session_->chunks, chunk);

  ZeltoRTChunk* other = Define("Table 2; Row 3");
  EXPECT_EQ(other->state->simple, 1u);
  EXPECT_EQ(session_->chunks, other);
  delete other;  // unlinks itself
  EXPECT_EQ(session_->chunks, chunk);
}

TEST_F(ChunkTest, DefineChunkRefusesBadDefinitionsWith1028AndNoChunk) {
  std::string longText = "Table 1" + std::string(4993, ' ');  // 5,000 characters
  std::string instances = "Table 1";
  for (int i = 2; i <= 101; ++i) instances.append(",").append(std::to_string(i));
  std::string growing;  // parses, but its canonical text is longer than 4,095 characters
  while (growing.size() + 12 <= 4095) growing += "end table 1;";
  for (const std::string& text : {std::string("Table"), std::string("Row 2"), longText, instances, growing}) {
    item_->last_status = 0;
    EXPECT_EQ(item_->DefineChunk(text.c_str()), nullptr) << text.substr(0, 40);
    EXPECT_EQ(item_->last_status, kChunkBadDefinition);
  }
  EXPECT_EQ(session_->chunks, nullptr);

  item_->connected = 0;
  EXPECT_EQ(item_->DefineChunk("Table 1"), nullptr);
}

TEST_F(ChunkTest, NextAndPreviousTargetMoveTheLastClause) {
  ZeltoRTChunk* chunk = Define("Table 2");
  EXPECT_EQ(chunk->GetNextTarget(), 1);  // a third table exists
  EXPECT_STREQ(chunk->definition, "Table 3");
  EXPECT_EQ(chunk->GetNextTarget(), 0);
  EXPECT_STREQ(chunk->definition, "Table 4");

  ZeltoRTChunk* first = Define("Table 1");
  EXPECT_EQ(first->GetPreviousTarget(), 0);
  EXPECT_STREQ(first->definition, "Table 0");

  ZeltoRTChunk* range = Define("Table 2-4");
  range->GetNextTarget();
  EXPECT_STREQ(range->definition, "Table 3-5");
  range->GetPreviousTarget();
  EXPECT_STREQ(range->definition, "Table 2-4");

  ZeltoRTChunk* row = Define("Table 2; Row 3");
  EXPECT_EQ(row->GetNextTarget(), 1);
  EXPECT_STREQ(row->definition, "Table 2; Row 4");
  EXPECT_EQ(row->GetNextTarget(), 0);

  ZeltoRTChunk* every = Define("Table *");
  g_calls.clear();
  EXPECT_EQ(every->GetNextTarget(), 0);
  EXPECT_EQ(every->GetPreviousTarget(), 0);
  EXPECT_EQ(every->GetLastTarget(), 0);
  EXPECT_STREQ(every->definition, "Table *");
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ChunkTest, LastTargetRunsToTheLastExistingInstance) {
  ZeltoRTChunk* chunk = Define("Table 1");
  EXPECT_EQ(chunk->GetLastTarget(), 1);
  EXPECT_STREQ(chunk->definition, "Table 3");
  EXPECT_EQ(session_->globals->query_result1, 0);  // cleared at the end

  g_tables.clear();
  ZeltoRTChunk* none = Define("Table 1");
  EXPECT_EQ(none->GetLastTarget(), 0);
  EXPECT_STREQ(none->definition, "Table 0");
}

TEST_F(ChunkTest, GetCountCountsAndLeavesTheChunkAsItWas) {
  ZeltoRTChunk* chunk = Define("Table 2");
  uint32_t simpleBefore = chunk->state->simple;
  EXPECT_EQ(chunk->GetCount("Row"), 4);
  EXPECT_STREQ(chunk->definition, "Table 2");
  EXPECT_EQ(Clauses(chunk), "Table 2");
  EXPECT_EQ(chunk->last_kind, CHUNK_TABLE);
  EXPECT_EQ(chunk->state->simple, simpleBefore);
  // The count ran once, with the temporary Row clause appended to the chunk's own list.
  EXPECT_EQ(g_calls.size(), 1u);

  EXPECT_EQ(Define("Table 3")->GetCount("Row"), 1);
  EXPECT_EQ(Define("Table 4")->GetCount("Row"), 0);
  EXPECT_EQ(chunk->GetCount("Bogus"), -1);
  EXPECT_EQ(chunk->GetCount("Row *"), 0);  // every instance: nothing to count
  EXPECT_EQ(Clauses(chunk), "Table 2");
}

TEST_F(ChunkTest, ZoomInTwiceAndZoomOutRestoresTheDefinition) {
  ZeltoRTChunk* chunk = Define("Table 2");
  chunk->ZoomOut();  // without a zoom: nothing
  EXPECT_STREQ(chunk->definition, "Table 2");

  EXPECT_EQ(chunk->ZoomIn("Row 3"), 1);
  EXPECT_STREQ(chunk->definition, "Table 2; Row 3");
  EXPECT_EQ(chunk->last_kind, CHUNK_ROW);
  EXPECT_EQ(chunk->ZoomIn("Column 1-2"), 1);
  EXPECT_STREQ(chunk->definition, "Table 2; Row 3; Column 1-2");
  EXPECT_EQ(chunk->state->simple, 0u);
  EXPECT_EQ(chunk->ZoomIn("Bogus 1"), 0);
  EXPECT_STREQ(chunk->definition, "Table 2; Row 3; Column 1-2");

  chunk->ZoomOut();
  EXPECT_STREQ(chunk->definition, "Table 2");
  EXPECT_EQ(Clauses(chunk), "Table 2");
  EXPECT_EQ(chunk->last_kind, CHUNK_TABLE);
  EXPECT_EQ(chunk->state->simple, 1u);
  EXPECT_EQ(chunk->saved_definition, nullptr);

  // A failed first zoom still enters the zoomed state; ZoomOut leaves it.
  EXPECT_EQ(chunk->ZoomIn("Row"), 0);
  EXPECT_STREQ(chunk->saved_definition, "Table 2");
  chunk->ZoomOut();
  EXPECT_EQ(chunk->saved_definition, nullptr);
  EXPECT_STREQ(chunk->definition, "Table 2");
}

TEST_F(ChunkTest, SubChunkCopiesClausesWithoutTheirTexts) {
  ZeltoRTChunk* chunk = Define("Section Name 'Intro' 2");
  ZeltoRTChunk* sub = chunk->DefineSubChunk("Paragraph 1");
  ASSERT_NE(sub, nullptr);
  EXPECT_STREQ(sub->definition, "Section 2; Paragraph 1");
  EXPECT_EQ(sub->state->clauses->text, nullptr);
  EXPECT_EQ(sub->state->clauses->qualifier, 0);
  EXPECT_EQ(sub->last_kind, CHUNK_PARAGRAPH);
  EXPECT_EQ(sub->item, item_);
  EXPECT_STREQ(chunk->definition, "Section Name \"Intro\" 2");

  ZeltoRTChunk* table = Define("Table 1");
  ZeltoRTChunk* row = table->DefineSubChunk("Row 2");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state->simple, 1u);
  table->status = 77;
  EXPECT_EQ(table->DefineSubChunk("Inside Table 1; Row 2"), nullptr);
  EXPECT_EQ(table->status, 77);
}

TEST_F(ChunkTest, AlterRichTextHandsTheRunToTheEngine) {
  ZeltoRTChunk* chunk = Define("Table 1");
  chunk->AlterRichText(2366, 0, 0, 0, 0, nullptr, nullptr, "Row 2", nullptr);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].action, 2366);
  EXPECT_EQ(g_calls[0].extra, "Row 2");
  EXPECT_EQ(g_calls[0].simple, 1u);
  EXPECT_EQ(Clauses(chunk), "Table 1");  // the chunk's own list is not changed

  chunk->AlterRichText(2366, 0, 0, 0, 0, nullptr, nullptr, "Row 2-3", nullptr);
  EXPECT_EQ(g_calls.back().simple, 0u);  // narrowed by a range: not simple for that run
  EXPECT_EQ(chunk->state->simple, 1u);   // and restored afterwards

  chunk->AlterRichText(2366, 0, 0, 0, 0, nullptr, nullptr, "Bogus", nullptr);
  EXPECT_EQ(g_calls.back().extra, "");  // an extra text that does not parse is ignored
  EXPECT_EQ(chunk->status, 0);

  g_result = kAlterQueryUnchanged;
  chunk->AlterRichText(77, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  g_result = 3012;
  chunk->AlterRichText(77, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 3012);

  chunk_hooks.alter_engine = nullptr;
  chunk->AlterRichText(77, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, kAlterNoEngine);

  chunk->DetachFromItem();
  chunk->AlterRichText(77, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 551);
  EXPECT_EQ(chunk->definition, nullptr);
}

TEST_F(ChunkTest, ExistsAndRemove) {
  EXPECT_EQ(Define("Table 3")->Exists(), 1);
  ZeltoRTChunk* missing = Define("Table 4");
  item_->last_status = 9;
  EXPECT_EQ(missing->Exists(), 0);
  EXPECT_EQ(missing->status, 0);
  EXPECT_EQ(item_->last_status, 0);

  g_calls.clear();
  EXPECT_EQ(missing->Remove(), 0);
  ASSERT_EQ(g_calls.size(), 1u);  // no note, so no "$FILE" item: only the content is removed
  EXPECT_EQ(g_calls[0].action, kAlterRemoveContent);
  g_result = 3012;
  EXPECT_EQ(missing->Remove(), 3012);
}

TEST_F(ChunkTest, LocateReadsTheRecordRangeThroughTheLocateAction) {
  ZeltoRTChunk* chunk = Define("Table 1");
  uint32_t first = 1, last = 1;
  EXPECT_EQ(LocateChunk(chunk, &first, &last), 0);
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(last, 9u);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].action, kAlterLocate);
  EXPECT_EQ(g_calls[0].n1, kLocateRange);
  g_result = 3012;
  EXPECT_EQ(LocateChunk(chunk, &first, &last), 3012);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 0u);
}

// A quoted text keeps its quote characters through the canonical text: the printer quotes with a character the
// text does not hold, so a zoom in and out (which parses the canonical text again) gives the same text back.
TEST_F(ChunkTest, QuotedTextsWithQuoteCharactersSurviveZoomInAndOut) {
  struct Case {
    const char* definition;
    const char* canonical;
    const char* text;
  } cases[] = {
      {"Text |say \"hi\"| 1", "Text 'say \"hi\"' 1", "say \"hi\""},
      {"Text |say \"hi\", it's| 2", "Text |say \"hi\", it's| 2", "say \"hi\", it's"},
      {"Text Substring \"a|b'c\" *", "Text Substring \"a|b'c\" *", "a|b'c"},
      {"Text Starts 'x\"y|z' 1", "Text Starts 'x\"y|z' 1", "x\"y|z"},
  };
  for (const Case& c : cases) {
    ZeltoRTChunk* chunk = Define(c.definition);
    ASSERT_NE(chunk, nullptr) << c.definition;
    EXPECT_STREQ(chunk->definition, c.canonical) << c.definition;
    ASSERT_EQ(chunk->ZoomIn("Paragraph 1"), 1) << c.definition;
    chunk->ZoomOut();
    EXPECT_STREQ(chunk->definition, c.canonical) << c.definition;
    ASSERT_NE(chunk->state->clauses, nullptr);
    EXPECT_STREQ(chunk->state->clauses->text, c.text) << c.definition;
  }
}

TEST_F(ChunkTest, TextsInTheSessionScratchBuffersAreReadBeforeTheyAreReused) {
  ZeltoRTChunk* chunk = Define("Table 2");
  std::strcpy(session_->scratch1, "Row 2");
  EXPECT_EQ(chunk->ZoomIn(session_->scratch1), 1);
  EXPECT_STREQ(chunk->definition, "Table 2; Row 2");
  chunk->ZoomOut();
  std::strcpy(session_->scratch2, "Row");
  EXPECT_EQ(chunk->GetCount(session_->scratch2), 4);
}

TEST_F(ChunkTest, EventReturnStrings) {
  ZeltoRTChunk* chunk = Define("Everything");
  chunk->SetEventRetString(3, "first", 5);
  chunk->SetEventRetString(3, "second-and-more", 6);
  EXPECT_STREQ(chunk->event_strings[2], "second");
  chunk->SetEventRetString(1, nullptr, 4);
  EXPECT_STREQ(chunk->event_strings[0], "");
  // A length beyond the text's end takes the text only (no read past it).
  const char* shortText = "ab";
  chunk->SetEventRetString(2, shortText, 40);
  EXPECT_STREQ(chunk->event_strings[1], "ab");
  chunk->SetEventRetString(7, "x", 1);
  EXPECT_EQ(chunk->link_kind, 0xFFFF);
  chunk->link_kind = 4;
  chunk->SetEventRetString(0, "x", 1);
  EXPECT_EQ(chunk->link_kind, 3);
  chunk->CleanupEventRetString(3);
  EXPECT_EQ(chunk->event_strings[2], nullptr);
  chunk->CleanupEventRetString(9);  // nothing
}

struct LinkEvent {
  ZeltoRTChunk* chunk;
  uint16_t linkType;
  std::string replica;
  uint16_t replicaLength;
  TIMEDATE replicaId;
  UNIVERSALNOTEID view;
  UNIVERSALNOTEID note;
  uint16_t lengths[3];
  int calls = 0;
};
LinkEvent g_link;

uint16_t OnLinkData(ZeltoRTChunk* chunk, uint16_t linkType, const char* replica, uint16_t replicaLength,
                    TIMEDATE* replicaId, UNIVERSALNOTEID* view, UNIVERSALNOTEID* note, const char*, uint16_t l1,
                    const char*, uint16_t l2, const char*, uint16_t l3) {
  g_link.chunk = chunk;
  g_link.linkType = linkType;
  g_link.replica = replica ? replica : "";
  g_link.replicaLength = replicaLength;
  g_link.replicaId = *replicaId;
  g_link.view = *view;
  g_link.note = *note;
  g_link.lengths[0] = l1;
  g_link.lengths[1] = l2;
  g_link.lengths[2] = l3;
  ++g_link.calls;
  return 0;
}

TEST_F(ChunkTest, QueryLinkDataDecodesReplicaAndUnids) {
  ZeltoRTChunk* chunk = Define("Everything");
  chunk->RaiseQueryLinkData("", 0, 0, "85255B42:005A8F5B", nullptr, nullptr, nullptr, nullptr, nullptr);
  g_link = {};
  chunk->state->link_callback = OnLinkData;

  chunk->RaiseQueryLinkData("", 0, 2, "85255B42:005a8f5b", "0123456789ABCDEF0011223344556677",
                            "FEDCBA98765432100000000100000002", "one", nullptr, "three");
  ASSERT_EQ(g_link.calls, 1);
  EXPECT_EQ(g_link.chunk, chunk);
  EXPECT_EQ(g_link.linkType, 2);
  EXPECT_EQ(g_link.replicaLength, 17);
  EXPECT_EQ(g_link.replicaId.Innards[1], 0x85255B42u);
  EXPECT_EQ(g_link.replicaId.Innards[0], 0x005A8F5Bu);
  EXPECT_EQ(g_link.view.File.Innards[1], 0x01234567u);
  EXPECT_EQ(g_link.view.File.Innards[0], 0x89ABCDEFu);
  EXPECT_EQ(g_link.view.Note.Innards[1], 0x00112233u);
  EXPECT_EQ(g_link.view.Note.Innards[0], 0x44556677u);
  EXPECT_EQ(g_link.note.File.Innards[1], 0xFEDCBA98u);
  EXPECT_EQ(g_link.note.Note.Innards[0], 0x00000002u);
  EXPECT_EQ(g_link.lengths[0], 3);
  EXPECT_EQ(g_link.lengths[1], 0);
  EXPECT_EQ(g_link.lengths[2], 5);

  // The underscore form; texts that qualify for nothing give zero ids.
  chunk->RaiseQueryLinkData("", 0, 0, "_:85255B42005A8F5B", "0123456789ABCDEF001122334455667",
                            "not hex at all, thirty-two chars", nullptr, nullptr, nullptr);
  EXPECT_EQ(g_link.replicaId.Innards[1], 0x85255B42u);
  EXPECT_EQ(g_link.replicaId.Innards[0], 0x005A8F5Bu);
  EXPECT_EQ(g_link.view.File.Innards[0], 0u);
  EXPECT_EQ(g_link.view.Note.Innards[1], 0u);
  EXPECT_EQ(g_link.note.File.Innards[1], 0u);
  chunk->RaiseQueryLinkData("", 0, 0, "85255B42005A8F5B", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_link.replicaId.Innards[1], 0u);  // no colon
  chunk->RaiseQueryLinkData("", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_link.replicaLength, 0);
  EXPECT_EQ(g_link.calls, 4);
}

std::vector<std::string> g_events;
uint16_t OnText(ZeltoRTChunk*, const char* text, uint16_t length) {
  g_events.emplace_back(text, length);
  return 1;
}
uint16_t OnNames(ZeltoRTChunk*, const char* kind, const char* n1, const char* n2) {
  g_events.push_back(std::string(kind) + "|" + n1 + "|" + n2);
  return 1;
}

TEST_F(ChunkTest, TextAndExportNameEventsReachTheCallbacks) {
  ZeltoRTChunk* chunk = Define("Everything");
  g_events.clear();
  chunk->RaiseActOnText("ignored", 7);
  chunk->RaiseQueryExportNames("File", "a", "b");
  EXPECT_TRUE(g_events.empty());
  chunk->state->text_callback = OnText;
  chunk->state->names_callback = OnNames;
  chunk->RaiseActOnText("hello world", 5);
  chunk->RaiseQueryExportNames("File", "a.txt", "b.txt");
  EXPECT_EQ(g_events, (std::vector<std::string>{"hello", "File|a.txt|b.txt"}));
  EXPECT_EQ(chunk->RaiseReplaceHTMLScripting("a", "b", "c", "d", "e"), 0);
}

// With a real note: the presence test of the item decides whether the engine runs at all, and AutoSave saves the
// note after a run that succeeded and changed something.
class ChunkNoteTest : public ChunkTest {
 protected:
  void SetUp() override {
    ChunkTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("chunks.nsf");
  }
  void TearDown() override {
    item_->note = 0;
    if (note_) NotesCloseNote(note_);
    db_.reset();
    ChunkTest::TearDown();
  }
  // A saved note with a rich-text "Body" (and a "$FILE" item when asked), kept open and lent to the item.
  void OpenNote(bool withFile) {
    testkit::NoteBuilder builder = db_->Note();
    std::vector<uint8_t> records = testkit::BuildCdRecords("P T'abc'");
    builder.Text("Subject", "x").RichText("Body", std::string(records.begin(), records.end()));
    if (withFile) builder.Text("$FILE", "a.txt");
    note_id_ = builder.Save();
    ASSERT_NE(note_id_, 0u);
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note_), 0);
    item_->state->container_mode = kContainerRichText;
    item_->state->borrowed_handles = 1;
    item_->note = note_;
    item_->item_name = strdup("Body");
  }
  // Whether the stored note (read afresh) has the item.
  bool StoredHas(const char* name) {
    NOTEHANDLE fresh = 0;
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &fresh), 0);
    bool has = NotesGetItemInfo(fresh, name, nullptr, nullptr, nullptr, nullptr) == 0;
    NotesCloseNote(fresh);
    return has;
  }

  std::unique_ptr<testkit::TestDb> db_;
  NOTEID note_id_ = 0;
  NOTEHANDLE note_ = 0;
};

TEST_F(ChunkNoteTest, ItemMissingFromTheNoteRunsNothingAndSucceeds) {
  OpenNote(false);
  ZeltoRTChunk* chunk = Define("Table 1");
  chunk->AlterRichText(2366, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_calls.size(), 1u);

  std::free(item_->item_name);
  item_->item_name = strdup("Missing");
  chunk->AlterRichText(2366, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(chunk->status, 0);
}

TEST_F(ChunkNoteTest, AutoSaveSavesOnlyAfterARunThatSucceededAndChanged) {
  OpenNote(false);
  item_->auto_save = 1;
  ZeltoRTChunk* chunk = Define("Table 1");

  ASSERT_EQ(NotesAppendItem(note_, 0, "Marker1", TYPE_TEXT, "m", 1), 0);
  g_result = kAlterQueryUnchanged;
  chunk->AlterRichText(2366, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_FALSE(StoredHas("Marker1"));

  g_result = 3012;
  chunk->AlterRichText(2366, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 3012);
  EXPECT_FALSE(StoredHas("Marker1"));

  g_result = 0;
  chunk->AlterRichText(2366, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_TRUE(StoredHas("Marker1"));

  ASSERT_EQ(NotesAppendItem(note_, 0, "Marker2", TYPE_TEXT, "m", 1), 0);
  chunk->AlterMIME(0, 0, 0, 0, 0, nullptr, nullptr, "Row 1", nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_TRUE(StoredHas("Marker2"));
  EXPECT_EQ(g_calls.size(), 3u);  // AlterMIME runs nothing
}

TEST_F(ChunkNoteTest, RemoveTakesTheAttachmentsOutFirst) {
  OpenNote(true);
  ZeltoRTChunk* chunk = Define("Table 1");
  EXPECT_EQ(chunk->Remove(), 0);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].action, kAlterLocate);
  EXPECT_EQ(g_calls[0].n1, kLocateRemoveAttachments);
  EXPECT_EQ(g_calls[1].action, kAlterRemoveContent);

  // When the attachments cannot be removed, the content stays too and the failure is reported.
  g_calls.clear();
  g_result = 3012;
  EXPECT_EQ(chunk->Remove(), 3012);
  EXPECT_EQ(g_calls.size(), 1u);
}

}  // namespace
