// The chunk's change, repair and query methods as the engine sees them: each method's action code, numbers and
// texts, what it refuses without a call, and the state around the call, recorded by an engine double.
#include "chunk/hooks.h"
#include "editing/engine_fixture.h"

#include <functional>
#include <string>

#include "richtext/cdwriter.h"

namespace enginetest {
namespace change_calls_test {
namespace {

// Runs chunk methods against an engine double that records each call and can leave an answer in
// the session. One table pairs methods with the single call they must make, or with none, each on
// a new chunk. The separate tests cover what a row cannot show: several calls in order, state that
// may exist only while a call runs, and results read back from the session. For that the double
// copies such state during the call into the vector behind g_calls, which SetUp sets together with
// the hook and TearDown clears.
struct Call {
  AlterActionCode action;
  uint32_t n1, n2, n3, n4;
  std::string text, buffer;
  bool extra;            // an extra definition came with the call
  bool source_is_self;   // the source chunk is the chunk itself
  int repair;            // repair_mode during the call
  std::string options;   // the session's current_options during the call
  std::string label0;    // the session's first row label during the call
  bool located;          // an answer for the locate action was left in the result slots
};

std::vector<Call>* g_calls = nullptr;
// Once set, it answers each later call too, until a test changes it or SetUp resets it.
const char* g_answer = nullptr;  // left in the session's shared text by the double

NotesStatus RecordingEngine(ZeltoRTChunk* chunk, NOTEHANDLE, const char*, AlterActionCode action, uint32_t n1,
                            uint32_t n2, uint32_t n3, uint32_t n4, const char* text, char* buffer, const char*,
                            chunkdef_info* extra, ZeltoRTChunk* source) {
  LSXLsiSession* s = chunk->session;
  // For these two actions the buffer is not taken as text: making a string of it would read on to
  // a zero byte that need not be there.
  const bool pointerBuffer = action == 73 || action == 76;
  // Recorded before any answer is written below, so the record shows the state as the method
  // prepared it. Null texts are stored as empty strings.
  g_calls->push_back({action, n1, n2, n3, n4, text ? text : "", (buffer && !pointerBuffer) ? buffer : "",
                      extra != nullptr, source == chunk, repair_mode,
                      s->globals->current_options ? s->globals->current_options : "",
                      s->globals->row_labels[0] ? s->globals->row_labels[0] : "", false});
  // AppendRow first asks for the position of a row and then passes these two numbers on as n1 and
  // n2 of its own call.
  if (action == kAlterLocate) {
    s->globals->result_count = 6;
    s->globals->result_last = 8;
  }
  if (g_answer != nullptr) {
    std::strcpy(s->shared_text, g_answer);
    // The session keeps the length apart from the text, so both have to be set for the answer to
    // be consistent.
    s->text_length = static_cast<uint16_t>(std::strlen(g_answer));
  }
  return 0;
}

class ChangeCallsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    testkit::CdBuilder b;
    // The item holds one text paragraph, yet tests define "Table 1" and "Section 1" on it: they
    // check the calls made, not a table that was found.
    b.PabDefinition(1).PabReference(1).Text("x");
    MakeItem(b.Records());
    saved_ = chunk_hooks.alter_engine;
    g_calls = &calls_;
    g_answer = nullptr;
    chunk_hooks.alter_engine = &RecordingEngine;
  }
  void TearDown() override {
    chunk_hooks.alter_engine = saved_;
    g_calls = nullptr;
    g_answer = nullptr;
    EngineTest::TearDown();
  }
  AlterRichTextInternalFn saved_ = nullptr;
  std::vector<Call> calls_;
};

// One row: the method run on a chunk, its result, and the one call it makes (action 0: no call at all).
struct Row {
  const char* what;
  const char* definition;
  // Status codes and comparisons share one column: where the lambda compares a returned pointer or
  // text, a result of 1 means that the comparison held, not that the method failed.
  std::function<long(ZeltoRTChunk*)> run;
  long result;
  AlterActionCode action;
  uint32_t n1, n2, n3;
  const char* text;
  const char* buffer;
};

TEST_F(ChangeCallsTest, EachMethodMakesItsCall) {
  // Expected numbers follow from the arguments. RemoveLinks(0x10005) arrives as 5, the low 16
  // bits; SetText and RemoveFields pass the lengths of "new" and "A,B", 3 each. ReplaceTextQuick
  // sends its third argument as the text and its first as the buffer. GetEncodedValue(0, 7, 9)
  // asks with 4096 and drops the 7 and 9, while 100 makes no call. Action 0 does not imply an
  // error status: SetText with an empty definition returns 0 and still calls nothing.
  const Row rows[] = {
      {"scope NONTEXT", "Everything", [](ZeltoRTChunk* c) { return c->ReplaceTextQuick("a", 1, "b", 1, "NONTEXT"); },
       0, 2392, 1, 1, 2, "b", "a"},
      {"scope EVERYTHING", "Everything",
       [](ZeltoRTChunk* c) { return c->ReplaceTextQuick("a", 1, "b", 1, "EVERYTHING"); }, 0, 2392, 1, 1, 31, "b",
       "a"},
      {"scope TEXT URL", "Everything",
       [](ZeltoRTChunk* c) { return c->ReplaceTextQuick("a", 1, "b", 1, "TEXT URL"); }, 0, 2392, 1, 1, 17, "b", "a"},
      {"scope empty", "Everything", [](ZeltoRTChunk* c) { return c->ReplaceTextQuick("a", 1, "b", 1, ""); }, 0, 2392,
       1, 1, 1, "b", "a"},
      {"encoded 100", "Everything", [](ZeltoRTChunk* c) { return c->GetEncodedValue(100, 1, 2) == nullptr ? 1L : 0L; },
       1, 0, 0, 0, 0, "", ""},
      {"encoded 65535", "Everything", [](ZeltoRTChunk* c) { return c->GetEncodedValue(65535, 1, 2) == nullptr; }, 1,
       2825, 65341, 1, 2, "", ""},
      {"encoded 0", "Everything", [](ZeltoRTChunk* c) { return c->GetEncodedValue(0, 7, 9) == nullptr; }, 1, 2825,
       4096, 0, 0, "", ""},
      {"border top", "Everything", [](ZeltoRTChunk* c) { return c->GetCellBorder("top")[0] == '\0'; }, 1, 2407, 3, 0,
       0, "", ""},
      {"border Bottom", "Everything", [](ZeltoRTChunk* c) { return c->GetCellBorder("Bottom")[0] == '\0'; }, 1, 2407,
       4, 0, 0, "", ""},
      {"border none", "Everything", [](ZeltoRTChunk* c) { return c->GetCellBorder(nullptr)[0] == '\0'; }, 1, 2407, 0,
       0, 0, "", ""},
      {"html foo", "Everything", [](ZeltoRTChunk* c) { return std::string(c->GetHTMLValue("foo", "Cell")) == ""; }, 1,
       0, 0, 0, 0, "", ""},
      {"html id", "Everything", [](ZeltoRTChunk* c) { return std::string(c->GetHTMLValue("id", "Cell")) == ""; }, 1,
       2421, 2, 2, 0, "id", ""},
      {"html STYLE table", "Everything",
       [](ZeltoRTChunk* c) { return std::string(c->GetHTMLValue("STYLE", "Table")) == ""; }, 1, 2421, 4, 1, 0,
       "STYLE", ""},
      {"ole no path", "Everything", [](ZeltoRTChunk* c) { return c->ExtractOLEFile(nullptr, "x"); }, 1028, 0, 0, 0, 0,
       "", ""},
      {"ole path", "Everything", [](ZeltoRTChunk* c) { return c->ExtractOLEFile("/tmp/o.bin", "x"); }, 0, 2826, 0, 0,
       0, "/tmp/o.bin", "x"},
      {"sort on a section", "Section 1", [](ZeltoRTChunk* c) { return c->SortByRow(1, 0, 0, 0, nullptr); }, 20020, 0,
       0, 0, 0, "", ""},
      {"mime switch empty", "Everything", [](ZeltoRTChunk* c) { return c->SwitchRTFieldToNotSaveAsMIME(""); }, 1028,
       0, 0, 0, 0, "", ""},
      {"mime switch", "Everything", [](ZeltoRTChunk* c) { return c->SwitchRTFieldToNotSaveAsMIME("Body"); }, 0, 72, 4,
       0, 0, "Body", ""},
      {"remove hotspots", "Everything", [](ZeltoRTChunk* c) { return c->RemoveHotspots(); }, 0, 2389, 0, 0, 0, "", ""},
      {"remove links", "Everything", [](ZeltoRTChunk* c) { return c->RemoveLinks(0x10005); }, 0, 2390, 5, 0, 0, "",
       ""},
      {"remove sections", "Everything", [](ZeltoRTChunk* c) { return c->RemoveSections(); }, 0, 2391, 0, 0, 0, "", ""},
      {"remove fields", "Everything", [](ZeltoRTChunk* c) { return c->RemoveFields("A,B", 0); }, 0, 2430, 3, 0, 0,
       "A,B", ""},
      {"set text", "Everything", [](ZeltoRTChunk* c) { return c->SetText("Paragraph 2", "new", 0, "o"); }, 0, 10, 2332,
       3, 0, "new", "o"},
      {"set text no definition", "Everything", [](ZeltoRTChunk* c) { return c->SetText("", "new", 0, "o"); }, 0, 0, 0,
       0, 0, "", ""},
      {"table properties", "Table 1", [](ZeltoRTChunk* c) { return c->GetTableProperties("TableColor")[0] == '\0'; },
       1, 2414, 7, 0, 0, "", ""},
      {"statistic", "Everything", [](ZeltoRTChunk* c) { return static_cast<long>(c->GetRichTextStat(3)); }, 0, 77, 3,
       0, 0, "", ""},
      {"zip without archive", "Everything", [](ZeltoRTChunk* c) { return c->AddImageToZip(nullptr, "a.gif"); }, 0, 0,
       0, 0, 0, "", ""},
      {"export without path", "Everything", [](ZeltoRTChunk* c) { return c->ExportGraphic(nullptr, "x"); }, 1028, 0, 0,
       0, 0, "", ""},
      {"expand definitions", "Everything",
       [](ZeltoRTChunk* c) {
         // The row checks only the call here, so the lambda supplies the 0 itself.
         c->ExpandPabDefs("All");
         return 0L;
       },
       0, 69, 0, 0, 0, "All", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ZeltoRTChunk* chunk = Define(r.definition);
    ASSERT_NE(chunk, nullptr);
    // Cleared after Define and just before the method runs, so the count below belongs to this
    // row's method alone.
    calls_.clear();
    EXPECT_EQ(r.run(chunk), r.result);
    if (r.action == 0) {
      EXPECT_TRUE(calls_.empty());
      continue;
    }
    // An assertion and not an expectation, because calls_[0] must exist for the checks that
    // follow. The table does not compare n4.
    ASSERT_EQ(calls_.size(), 1u);
    const Call& c = calls_[0];
    EXPECT_EQ(c.action, r.action);
    EXPECT_EQ(c.n1, r.n1);
    EXPECT_EQ(c.n2, r.n2);
    EXPECT_EQ(c.n3, r.n3);
    EXPECT_EQ(c.text, r.text);
    EXPECT_EQ(c.buffer, r.buffer);
    delete chunk;
  }
}

TEST_F(ChangeCallsTest, RepairModeOnlyAroundTheRepairCall) {
  ZeltoRTChunk* chunk = Define("Everything");
  session_->globals->result_count = 0x10007;
  EXPECT_EQ(chunk->Fixup(10, "o"), 0);  // result_count cleared before the call
  ASSERT_EQ(calls_.size(), 1u);
  // Mode 10 goes out under action 2362, with 2828 as its number and repair_mode off. Mode 3,
  // below, is sent as action 2828 itself, with repair_mode on.
  EXPECT_EQ(calls_[0].action, 2362);
  EXPECT_EQ(calls_[0].n1, 2828u);
  EXPECT_EQ(calls_[0].repair, 0);
  EXPECT_EQ(chunk->Fixup(3, nullptr), 0);
  EXPECT_EQ(calls_[1].action, 2828);
  EXPECT_EQ(calls_[1].n1, 3u);
  EXPECT_EQ(calls_[1].repair, 1);
  chunk->FixupGraphics(1, "x");
  chunk->VerifyGraphics(2);
  EXPECT_EQ(calls_[2].action, 2822);
  EXPECT_EQ(calls_[2].repair, 1);
  EXPECT_EQ(calls_[3].action, 2823);
  EXPECT_EQ(calls_[3].repair, 1);
  // The flag is shared by all chunks, so a repair call that left it at 1 would change the calls
  // that follow.
  EXPECT_EQ(repair_mode, 0);
}

TEST_F(ChangeCallsTest, StagedOptionsLiveForTheCallOnly) {
  ZeltoRTChunk* chunk = Define("Everything");
  // Only the low 16 bits of the number reach the engine: 0x20003 becomes 3.
  EXPECT_EQ(chunk->RefreshAttachmentIcon(0x20003, "Icon=Yes"), 0);
  EXPECT_EQ(chunk->RenameAttachment("b.txt", 1, "Keep=1"), 0);
  EXPECT_EQ(chunk->ResetGraphicDimensions(2, ""), 0);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].action, 2814);
  EXPECT_EQ(calls_[0].n1, 3u);
  EXPECT_EQ(calls_[0].options, "Icon=Yes");
  EXPECT_EQ(calls_[1].action, 2815);
  EXPECT_EQ(calls_[1].buffer, "b.txt");
  EXPECT_EQ(calls_[1].options, "Keep=1");
  EXPECT_EQ(calls_[2].action, 2827);
  EXPECT_EQ(calls_[2].options, "");
  EXPECT_EQ(session_->globals->current_options, nullptr);
  // The editor switch hands back the first scratch buffer.
  std::strcpy(session_->scratch1, "editor");
  // Room for a whole scratch buffer, since the method copies its answer out of one.
  char out[kScratchSize] = "";
  EXPECT_EQ(chunk->SwitchRTFieldsToHTMLEditor(1, "a=b", out), 0);
  EXPECT_EQ(calls_.back().action, 71);
  EXPECT_STREQ(out, "editor");
}

TEST_F(ChangeCallsTest, ConstantTableOptionsStayWhole) {
  static const char kOptions[] = "BorderStyle=Solid BorderColor=Red";
  ZeltoRTChunk* chunk = Define("Table 1");
  // The length ends the text after "BorderStyle=Solid", 11 + 1 + 5 = 17 bytes. The method has to
  // cut a copy: a zero written into the caller's text would change a constant, which may lie in
  // read-only memory.
  EXPECT_EQ(chunk->ChangeTable(kOptions, 17), 0);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].action, 2413);
  EXPECT_EQ(calls_[0].text, "BorderStyle=Solid");
  EXPECT_STREQ(kOptions, "BorderStyle=Solid BorderColor=Red");
  // A length beyond the text reads no further than its end.
  EXPECT_EQ(chunk->ChangeTable("Width=1", 500), 0);
  EXPECT_EQ(calls_[1].text, "Width=1");
  // A length of 0 means that there is nothing to change; it does not ask the method to measure the
  // text.
  EXPECT_EQ(chunk->ChangeTable("Width=1", 0), 0);
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(ChangeCallsTest, SortByRowKeysAndOrder) {
  ZeltoRTChunk* chunk = Define("Table 1");
  // Two keys make four calls, a gathering (11) and a sort (2396) for each. Sorting by the lesser
  // key first gives the combined order only if the later sort leaves rows with equal keys in their
  // places.
  EXPECT_EQ(chunk->SortByRow(2, 4, 1, 1, "SortBy=rowlabel SecondaryCol3=5 SecondaryNumeric3=yes TitleRows=2"), 0);
  ASSERT_EQ(calls_.size(), 4u);
  // The secondary key first, then the primary one; each gathers the keys and sorts all rows.
  EXPECT_EQ(calls_[0].action, 11);
  EXPECT_EQ(calls_[0].n1, 4u);  // column 5, counted from 0
  // n2 is the method's second argument, 4, and n3 comes from TitleRows=2.
  EXPECT_EQ(calls_[0].n2, 4u);
  EXPECT_EQ(calls_[0].n3, 2u);
  EXPECT_EQ(calls_[0].buffer, "TabLabel");
  EXPECT_EQ(calls_[1].action, 2396);
  EXPECT_EQ(calls_[1].text, "Numeric");
  EXPECT_TRUE(calls_[1].extra);
  EXPECT_TRUE(calls_[1].source_is_self);
  EXPECT_EQ(calls_[2].n1, 1u);
  // Both flags of the primary key are set, hence two words; the secondary key asked only for a
  // numeric sort.
  EXPECT_EQ(calls_[3].text, "Reverse Numeric");
  calls_.clear();
  EXPECT_EQ(chunk->SortByRow(1, 3, 0, 0, "TitleRows=0"), 0);
  EXPECT_EQ(calls_[0].n2, 0u);  // no title rows: n is 0 too
  EXPECT_EQ(calls_[0].n3, 0u);
  // Without a SortBy setting the keys are the rows' text, where SortBy=rowlabel asked for
  // "TabLabel".
  EXPECT_EQ(calls_[0].buffer, "TEXT");
  EXPECT_EQ(calls_[1].text, "");
}

TEST_F(ChangeCallsTest, RowLabelsAreCopiedWholeForTheRowCall) {
  ZeltoRTChunk* chunk = Define("Table 1");
  // The first label has 9 characters but 11 bytes in UTF-8, as each accented letter takes two; a
  // copy measured in characters would lose its last two bytes. The null and the empty entry leave
  // gaps before the fourth label.
  const char* labels[20] = {"\xc3\xa9t\xc3\xa9 label", nullptr, "", "third"};
  EXPECT_EQ(chunk->AppendRow(0, 2, labels), 0);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].action, kAlterLocate);
  EXPECT_TRUE(calls_[0].extra);  // "Row 2" of the table
  EXPECT_EQ(calls_[1].action, 2355);
  EXPECT_EQ(calls_[1].n1, 6u);  // the located row
  EXPECT_EQ(calls_[1].n2, 8u);
  EXPECT_EQ(calls_[1].label0, "\xc3\xa9t\xc3\xa9 label");  // measured in bytes: whole
  EXPECT_EQ(session_->globals->row_labels[0], nullptr);
  // Slot 3 comes after the gaps, so this check would catch a clean-up that stops at the first
  // empty slot.
  EXPECT_EQ(session_->globals->row_labels[3], nullptr);
  // With n not 0 the labels are not handed over.
  EXPECT_EQ(chunk->AppendRow(1, 2, labels), 0);
  // Each AppendRow makes two calls, so record 2 is the second locate and record 3 its row call.
  EXPECT_EQ(calls_[3].label0, "");
  EXPECT_EQ(calls_[3].n3, 1u);
}

TEST_F(ChangeCallsTest, TextAnswersAreCopiedAndCut) {
  ZeltoRTChunk* chunk = Define("Everything");
  g_answer = "Paragraph text";
  char buffer[8];
  // The 14-byte answer is cut to 7 bytes plus the closing zero, and the result counts the bytes
  // copied, not the full length.
  EXPECT_EQ(chunk->GetText("Paragraph 1", buffer, sizeof buffer, 0, nullptr), 7u);
  EXPECT_STREQ(buffer, "Paragra");
  EXPECT_EQ(calls_.back().action, 9);
  EXPECT_EQ(calls_.back().n1, 2332u);
  EXPECT_TRUE(calls_.back().extra);
  // A size of 0 leaves no room even for the closing zero, so this case has to be handled before
  // computing size - 1.
  EXPECT_EQ(chunk->GetText("Paragraph 1", buffer, 0, 0, nullptr), 0u);
  g_answer = "0123456789abcdef0123456789abcdef";
  // 32 hexadecimal digits and the closing zero.
  char digest[33];
  EXPECT_EQ(chunk->GetTextMD5(digest), 0);
  EXPECT_EQ(calls_.back().action, 80);
  EXPECT_EQ(calls_.back().n1, 2650u);
  EXPECT_STREQ(digest, g_answer);
  EXPECT_EQ(chunk->GetRichTextMD5(digest), 0);
  EXPECT_EQ(calls_.back().action, 81);
  // The target properties answer one setting of the engine's option text.
  g_answer = "TableColor=red BorderWidth=2";
  EXPECT_STREQ(chunk->GetTargetProperties("Tables", "BorderWidth"), "2");
  EXPECT_EQ(calls_.back().action, 2436);
  EXPECT_EQ(calls_.back().n2, static_cast<uint32_t>(CHUNK_TABLE));
  EXPECT_STREQ(chunk->GetTargetProperties("Tables", "Missing"), "");
  // Without a name the whole option text comes back; a name that is not in it gives an empty
  // string, as above.
  EXPECT_STREQ(chunk->GetTargetProperties("Tables", nullptr), "TableColor=red BorderWidth=2");
}

TEST_F(ChangeCallsTest, BitmapConversionSteps) {
  ZeltoRTChunk* chunk = Define("Everything");
  chunk->ConvertBitmaps("B");
  ASSERT_EQ(calls_.size(), 1u);  // no "$FILE" item: nothing to bring inline
  EXPECT_EQ(calls_[0].action, 2807);
  EXPECT_EQ(calls_[0].text, "B");
  // With this item on the note, ConvertBitmaps makes an extra call first, action 68 with "inline",
  // and converts only after that.
  ASSERT_EQ(NotesSetItemText(item_->note, "$FILE", "x", 1), 0);
  calls_.clear();
  chunk->ConvertBitmaps(nullptr);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].action, 68);
  EXPECT_EQ(calls_[0].n1, 2367u);
  EXPECT_EQ(calls_[0].text, "inline");
  EXPECT_EQ(calls_[1].action, 2807);
  calls_.clear();
  EXPECT_EQ(chunk->ExportGraphic("/tmp/g.gif", "Type=GIF"), 0);
  // The export itself comes last, after three preparing calls, so its record is at index 3.
  ASSERT_EQ(calls_.size(), 4u);
  EXPECT_EQ(calls_[3].action, 2367);
  EXPECT_EQ(calls_[3].text, "/tmp/g.gif");
  EXPECT_EQ(calls_[3].buffer, "Type=GIF");
}

}  // namespace
}  // namespace change_calls_test
}  // namespace enginetest
