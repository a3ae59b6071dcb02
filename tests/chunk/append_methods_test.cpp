// The chunk's append, insert and change methods as the engine sees them: each method's action code, numbers and
// texts, and what it stages in the session, recorded by an engine double.
#include "chunk/hooks.h"
#include "editing/engine_fixture.h"

#include <string>

namespace enginetest {
namespace {

// Swaps the engine hook for a function that copies its arguments and the session's state into a
// vector, so the tests can check what a chunk method asks for without running the engine. SetUp
// points g_calls at the fixture's vector and installs the double; a test then calls methods on
// chunk_ and reads the records through Last() or calls_. The copies are taken inside the call
// because staged state, such as the compiled formula and the link slots, is cleared once the call
// is over.
struct Call {
  AlterActionCode action;
  uint32_t n1, n2, n3, n4;
  std::string text, buffer;
  uint16_t staged_length;
  std::string staged;     // the session's shared text as the engine found it
  std::string slots[6];   // the chunk's link-parameter slots during the call
  uint32_t append;
};

// The double is a free function, so it reaches the running fixture's calls_ only through this
// pointer.
std::vector<Call>* g_calls = nullptr;
const char* g_answer = nullptr;  // written into the first scratch buffer by the double

NotesStatus RecordingEngine(ZeltoRTChunk* chunk, NOTEHANDLE, const char*, AlterActionCode action, uint32_t n1,
                            uint32_t n2, uint32_t n3, uint32_t n4, const char* text, char* buffer, const char*,
                            chunkdef_info*, ZeltoRTChunk*) {
  Call c{action, n1, n2, n3, n4, text ? text : "", buffer ? buffer : "", chunk->session->text_length, {}, {},
         chunk->append};
  // Copied by length and not up to a zero byte, since a compiled formula is binary data.
  c.staged.assign(chunk->session->shared_text, chunk->session->text_length);
  for (int i = 0; i < 6; ++i) c.slots[i] = chunk->event_strings[i] ? chunk->event_strings[i] : "";
  g_calls->push_back(c);
  if (g_answer != nullptr) std::strcpy(chunk->session->scratch1, g_answer);
  // Success every time, so an error status seen by a test was decided by the method itself.
  return 0;
}

class AppendMethodsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("x");
    MakeItem(b.Records());
    chunk_ = Define("Everything");
    // Saved before the hook is replaced; the other way round, TearDown would put the double back.
    saved_ = chunk_hooks.alter_engine;
    g_calls = &calls_;
    g_answer = nullptr;
    chunk_hooks.alter_engine = &RecordingEngine;
  }
  void TearDown() override {
    chunk_hooks.alter_engine = saved_;
    g_calls = nullptr;
    EngineTest::TearDown();
  }
  // The reference points into calls_, so it may dangle after the next engine call, whose push_back
  // can move the records. There must be at least one record.
  const Call& Last() const { return calls_.back(); }
  ZeltoRTChunk* chunk_ = nullptr;
  AlterRichTextInternalFn saved_ = nullptr;
  std::vector<Call> calls_;
};

TEST_F(AppendMethodsTest, TextNewLinesTabsAnchorPageBreak) {
  // With this flag set, one AppendText makes two engine calls and leaves the flag at 0.
  item_->state->merge_request = 1;
  EXPECT_EQ(chunk_->AppendText("abc", 3, "RED"), 0);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].action, 2361);
  EXPECT_EQ(calls_[0].n2, 3u);
  EXPECT_EQ(calls_[0].text, "abc");
  EXPECT_EQ(calls_[0].buffer, "RED");
  EXPECT_EQ(calls_[1].action, 49);  // the pending text-run merge
  EXPECT_EQ(item_->state->merge_request, 0u);
  // Inserting uses the same action code as appending; the engine tells them apart by the chunk's
  // append field, which keeps its 0 after the call.
  EXPECT_EQ(chunk_->InsertText("d", 1, nullptr), 0);
  EXPECT_EQ(Last().action, 2361);
  EXPECT_EQ(Last().append, 0u);
  EXPECT_EQ(chunk_->AppendNewLines(5, 1), 0);
  EXPECT_EQ(Last().action, 2354);
  EXPECT_EQ(Last().n1, 5u);
  EXPECT_EQ(Last().n2, 1u);
  EXPECT_EQ(Last().append, 0u);  // still inserting
  EXPECT_EQ(chunk_->AppendTabs(4), 0);
  EXPECT_EQ(Last().action, 2360);
  EXPECT_EQ(chunk_->AppendAnchor("here", 4), 0);
  EXPECT_EQ(Last().action, 2351);
  EXPECT_EQ(Last().n2, 4u);
  EXPECT_EQ(chunk_->AppendPageBreak(), 0);
  EXPECT_EQ(Last().action, 2409);
}

TEST_F(AppendMethodsTest, ParagraphsStageTheCompiledHideFormula) {
  EXPECT_EQ(chunk_->InsertParagraph("Justify='Center'", nullptr, "@True", 5), 0);
  EXPECT_EQ(Last().action, 2417);
  EXPECT_EQ(Last().append, 0u);
  EXPECT_GT(Last().staged_length, 0);
  EXPECT_EQ(session_->text_length, 0);  // not left for later operations
  // A plain append after the insert has to set the append field back to 1, and without a formula
  // nothing is staged.
  EXPECT_EQ(chunk_->AppendParagraph(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(Last().append, 1u);
  EXPECT_EQ(Last().staged_length, 0);
  const size_t before = calls_.size();
  EXPECT_EQ(chunk_->AppendParagraph(nullptr, nullptr, "@If(", 4), 257);  // does not compile: no engine call
  EXPECT_EQ(calls_.size(), before);
}

TEST_F(AppendMethodsTest, HotspotStagingAndRefusals) {
  EXPECT_EQ(chunk_->AppendHotspot("BUTTON DUDERUSCRIPT", "Print 1", 7, "opts", nullptr, 0), 0);
  const Call& c = Last();
  EXPECT_EQ(c.action, 2423);
  // No label was given, so the default text goes out as the buffer and n4 is its length: 6 + 1 + 7
  // = 14.
  EXPECT_EQ(c.n4, 14u);
  EXPECT_EQ(c.buffer, "Action Hotspot");
  EXPECT_EQ(c.text, "opts");
  EXPECT_EQ(session_->globals->hotspot_type, 3);
  // The generated module is still in the shared text after the call, and n3 is its length in
  // bytes.
  std::string module(session_->shared_text, c.n3);
  EXPECT_EQ(module.rfind("'++DuderuScript Development Environment:2:5:(Options):0:66\n", 0), 0u);
  const std::string tail = "Sub Click(Source As Button)\nPrint 1\nEnd Sub";
  ASSERT_GE(module.size(), tail.size());
  // The given statement has no sub around it, so the method wraps it in a Click sub.
  EXPECT_EQ(module.substr(module.size() - tail.size()), tail);
  // Code that has its own Click sub is taken as it is.
  EXPECT_EQ(chunk_->AppendHotspot("button duderuscript", "Sub Click\nEnd Sub", 17, nullptr, "Go", 2), 0);
  module.assign(session_->shared_text, Last().n3);
  EXPECT_EQ(module.substr(module.size() - 17), "Sub Click\nEnd Sub");
  EXPECT_EQ(Last().buffer, "Go");
  const size_t before = calls_.size();
  EXPECT_EQ(chunk_->AppendHotspot("POPUP JAVASCRIPT", "x", 1, nullptr, nullptr, 0), 1028);
  EXPECT_EQ(chunk_->AppendHotspot("SUBFORM", "x", 1, nullptr, nullptr, 0), 1028);
  EXPECT_EQ(calls_.size(), before);
  EXPECT_EQ(chunk_->own_error, 20017);
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[1], "Vexil: Attempt to add subform to data document failed");
}

TEST_F(AppendMethodsTest, LayerLinkGraphicHtml) {
  EXPECT_EQ(chunk_->AppendLayer(nullptr, "", nullptr, nullptr, 7, "t1", "more", nullptr, 0), 0);
  EXPECT_EQ(Last().action, 2442);
  EXPECT_EQ(Last().n1, 7u);
  // The first four arguments, null or empty, each take a default, and the further text follows
  // after a semicolon.
  EXPECT_EQ(Last().buffer, "auto;auto;250px;150px;more");  // width before height
  EXPECT_EQ(chunk_->AppendLink(nullptr, 1, "http://x", "a", "b", "c", 2, "d", 3, "e", 4), 0);
  EXPECT_EQ(Last().action, 2353);
  EXPECT_EQ(chunk_->link_kind, 4);
  EXPECT_EQ(Last().slots[0], "http://x");
  EXPECT_EQ(Last().slots[5], "e");
  EXPECT_EQ(chunk_->event_strings[0], nullptr);  // cleared after the call
  EXPECT_EQ(chunk_->AppendGraphic("url", "http://i", "o"), 0);
  EXPECT_EQ(Last().action, 2438);
  EXPECT_EQ(Last().n1, 2u);
  EXPECT_EQ(chunk_->AppendGraphic(nullptr, "/tmp/a.gif", "AltText=x"), 0);
  EXPECT_EQ(Last().action, 2352);
  EXPECT_EQ(Last().n4, 1u);
  EXPECT_EQ(session_->globals->current_options, nullptr);
  EXPECT_EQ(chunk_->AppendHTML("Inline", "<b>x</b>", "opts"), 0);
  EXPECT_EQ(Last().action, 2448);
  EXPECT_EQ(Last().n1, 3u);
  const size_t before = calls_.size();
  // A result of 0 does not prove that something was appended: this kind returns 0 without an
  // engine call.
  EXPECT_EQ(chunk_->AppendHTML("URL", "x", nullptr), 0);
  EXPECT_EQ(calls_.size(), before);
}

TEST_F(AppendMethodsTest, ChangeMethods) {
  struct Scope {
    const char* text;
    uint32_t flags;
  };
  // The words combine as bits: TEXT is 1 and URL adds 16, giving 17; FORMULA and HIDEWHEN give 12;
  // EVERYTHING is 1 + 2 + 4 + 8 + 16 = 31. Null and empty mean TEXT. NONTEXT contains the letters
  // of TEXT but must not set bit 1, and it wins when both words are given.
  const Scope scopes[] = {{nullptr, 1},       {"", 1},           {"NONTEXT", 2},       {"TEXT", 1},
                          {"TEXT URL", 17},   {"EVERYTHING", 31}, {"NONTEXT TEXT", 2}, {"FORMULA HIDEWHEN", 12}};
  for (const Scope& s : scopes) {
    EXPECT_EQ(chunk_->ReplaceTextQuick("a", 1, "b", 1, s.text), 0);
    EXPECT_EQ(Last().action, 2392);
    EXPECT_EQ(Last().n3, s.flags) << (s.text ? s.text : "(none)");
  }
  EXPECT_EQ(chunk_->ReplaceTextQuick(nullptr, 1, "b", 1, nullptr), 20017);
  EXPECT_EQ(chunk_->HighlightText("abcdef", 0), 0);
  EXPECT_EQ(Last().action, 2373);
  EXPECT_EQ(Last().n2, 6u);
  EXPECT_EQ(Last().buffer, "abcdef");
  EXPECT_EQ(chunk_->HighlightText(nullptr, 0), 20017);
  // The result is read from what the engine leaves in the first scratch buffer: 0 when the double
  // writes nothing, 1 when it writes "1".
  EXPECT_EQ(chunk_->FontInUse("Arial"), 0);
  g_answer = "1";
  EXPECT_EQ(chunk_->FontInUse("Arial"), 1);
  EXPECT_EQ(Last().action, 2368);
  g_answer = nullptr;
  EXPECT_EQ(chunk_->ChangeFont("RED", "BLUE", 1), 0);
  EXPECT_EQ(Last().action, 2363);
  EXPECT_EQ(Last().n1, 1u);
  EXPECT_EQ(chunk_->Highlight(0), 0);
  EXPECT_EQ(Last().action, 2372);
  EXPECT_EQ(chunk_->ChangeParagraph("Justify='Right'", nullptr, 0), 0);
  EXPECT_EQ(Last().action, 2364);
  const size_t before = calls_.size();
  // With both texts null there is nothing to change, which counts as success and not as a bad
  // argument.
  EXPECT_EQ(chunk_->ChangeFont(nullptr, nullptr, 0), 0);
  EXPECT_EQ(chunk_->ChangeParagraph(nullptr, nullptr, 0), 0);
  EXPECT_EQ(calls_.size(), before);
}

}  // namespace
}  // namespace enginetest
