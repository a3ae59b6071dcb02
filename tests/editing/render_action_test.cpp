// The render action (2419) on stored items: the chunk's targets rendered through its render context.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "editing/actions.h"
#include "engine_fixture.h"
#include "render/context.h"
#include "render/render.h"
#include "render/renderinfo.h"
#include "testkit/cdbuilder.h"
#include "testkit/validator.h"

using enginetest::EngineTest;
using testkit::CdBuilder;

namespace {

// What stands in the output buffer before a render: a document whose head is still open. The
// rendering has to continue from there, and the validator then judges both parts as one document.
constexpr const char* kStart =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>";

// Attach lends the test's own buffer to a render context and hangs that context on the chunk; the
// action then writes into the buffer and Output reads it back.
class RenderActionTest : public EngineTest {
 protected:
  void TearDown() override {
    // A test that never attached a context, or has already released it, leaves this null. The
    // buffer is taken out of the context first, because its memory belongs to the vector and must
    // not be touched by the release. All this comes before the base TearDown, as the release needs
    // the session.
    if (ri_ != nullptr) {
      ri_->settings.output_buffer = nullptr;
      ReleaseRenderContext(session_, &owned_);
    }
    EngineTest::TearDown();
  }
  // The chunk's render context, prepared by the option stage as the export entry points prepare it.
  void Attach(ZeltoRTChunk* chunk, const char* options) {
    ASSERT_EQ(AcquireRenderContext(session_, &owned_, 0, "XHTML 1.0", options, 0, nullptr, &ri_), 0);
    // Zero-filling gives Output its end mark: it reads up to the first zero byte, and the start
    // text is copied in without a terminator.
    buffer_.assign(kRenderOutputSize, '\0');
    ri_->settings.output_buffer = buffer_.data();
    std::string start = kStart;
    std::copy(start.begin(), start.end(), buffer_.begin());
    // The write position is moved behind the start text, so the render appends to it and does not
    // overwrite it.
    ri_->run.streams.pos3 = buffer_.data() + start.size();
    chunk->state->render = ri_;
  }
  std::string Output() const { return std::string(buffer_.data()); }

  // The slot that acquire fills and release is given. The pointer below is the one the tests work
  // with, and it also marks that there is a context to release.
  render_info* owned_ = nullptr;
  render_info* ri_ = nullptr;
  std::vector<char> buffer_;
};

CdBuilder ThreeParagraphs() {
  CdBuilder b;
  // The paragraph record ahead of the first reference makes an empty first paragraph. "alpha" is
  // therefore paragraph 2 and "delta" paragraph 4, and the plain text output starts with a line
  // break.
  b.PabDefinition(1).Paragraph().PabReference(1).Text("alpha").Paragraph().PabReference(1).Text("beta & gamma")
      .Paragraph().PabReference(1).Text("delta");
  return b;
}

// Keeps styles and font settings out of the markup, so that a paragraph can be compared as a bare
// <div align='left'>.
const char* kOptions = "Generation=Document MoveStylesInline=No ForceFontFace=No ForceFontSize=No ForceFontColor=No";

TEST_F(RenderActionTest, EverythingRendersOneDocument) {
  MakeItem(ThreeParagraphs().Records());
  ZeltoRTChunk* chunk = Define("Everything");
  Attach(chunk, kOptions);
  chunk->AlterRichText(kActionRender, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  const std::string out = Output();
  EXPECT_NE(out.find("<div align='left'>beta &amp; gamma</div>"), std::string::npos) << out;
  // "</body></html>" has 14 characters, so this holds only if the document ends with it and
  // nothing is written after the closing tags.
  EXPECT_EQ(out.rfind("</body></html>"), out.size() - 14) << out;
  const auto v = testkit::ValidateXhtml10(out);
  EXPECT_TRUE(v.valid) << v.messages << "\n" << out;
  // The stored item is unchanged by a render.
  EXPECT_EQ(StoredValues().size(), 1u);
}

TEST_F(RenderActionTest, SeveralTargetsMakeOneDocument) {
  MakeItem(ThreeParagraphs().Records());
  ZeltoRTChunk* chunk = Define("Everything");
  Attach(chunk, kOptions);
  // The target definition passed with the action selects three paragraphs, and all of them must
  // land in one frame.
  chunk->AlterRichText(kActionRender, 0, 0, 0, 0, nullptr, nullptr, "Paragraph 2-4", nullptr);
  EXPECT_EQ(chunk->status, 0);
  const std::string out = Output();
  // The first and the last match being the same means there is just one body tag.
  EXPECT_EQ(out.find("<body"), out.rfind("<body")) << out;  // one frame
  EXPECT_NE(out.find("alpha"), std::string::npos) << out;
  EXPECT_NE(out.find("delta"), std::string::npos) << out;
  EXPECT_EQ(out.rfind("</html>"), out.size() - 7) << out;
  const auto v = testkit::ValidateXhtml10(out);
  EXPECT_TRUE(v.valid) << v.messages << "\n" << out;
}

TEST_F(RenderActionTest, FailingFinalFlushIsReported) {
  MakeItem(ThreeParagraphs().Records());
  ZeltoRTChunk* chunk = Define("Everything");
  Attach(chunk, kOptions);
  // On Linux this device opens normally and fails every write for lack of space. Output buffered
  // by stdio meets that error at the flush, so the failure has to be picked up there.
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  ri_->run.caller_file = full;
  chunk->AlterRichText(kActionRender, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(chunk->status, 0);
  // The context must let go of the file before it is closed, since the release in TearDown comes
  // later.
  ri_->run.caller_file = nullptr;
  std::fclose(full);
}

// A render of the whole item polls the caller's interrupt hook every hundred records as every walk does (an
// interrupted render writes nothing), renders up to the item's last record (of an item of one record too), and
// leaves the item's default text header at its last text run's.
TEST_F(RenderActionTest, AWholeItemRenderPollsTheInterruptHookAndEndsAtTheLastRecord) {
  CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("first");
  // Three records before the loop, two in each of its 149 rounds and one after it make 302, which
  // gives polls at records 1, 101, 201 and 301.
  for (int i = 0; i < 149; ++i) b.Paragraph().Text("p" + std::to_string(i));
  b.Text("last", testkit::Font(kFaceMonospace, 14, kFontBold, 3));
  // Static, because the hook is a plain function pointer and a lambda that captures locals cannot
  // be converted to one.
  static int polls;
  static int interruptAt;
  // Counting starts at 1, so an interrupt_at of 0 is never reached and the render runs through.
  UserInterruptHook = []() -> uint16_t { return ++polls == interruptAt ? 1 : 0; };
  const struct {
    const char* item;     // "long": the 302 records above; "one": a single text run
    int interrupt_at;     // the poll that interrupts, 0 none
    NotesStatus status;
    int polls;            // at records 1, 101, 201, 301
    // "p148last" is two runs: no paragraph record stands between them, so they join once the tags
    // are dropped. Null marks the interrupted cases.
    const char* last;     // the item's last text, in the document
  } cases[] = {{"long", 1, 257, 1, nullptr}, {"long", 2, 257, 2, nullptr}, {"long", 4, 257, 4, nullptr},
               {"long", 0, 0, 4, "p148last"}, {"one", 0, 0, 1, "solo"}};
  for (const auto& c : cases) {
    DropItem();
    MakeItem(std::string(c.item) == "long" ? b.Records() : CdBuilder().Text("solo").Records());
    // The counters start again for each case, and polls made from here on, by Define too, count
    // towards the expected number.
    polls = 0;
    interruptAt = c.interrupt_at;
    ZeltoRTChunk* chunk = Define("Everything");
    Attach(chunk, kOptions);
    chunk->AlterRichText(kActionRender, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, c.status) << c.item << " " << c.interrupt_at;
    EXPECT_EQ(polls, c.polls) << c.item << " " << c.interrupt_at;
    const std::string out = Output();
    if (c.last == nullptr) {
      // The text of the very first paragraph is enough to look for: it must be absent even when
      // the interrupt comes at the fourth poll, after some 300 records.
      EXPECT_EQ(out.find("first"), std::string::npos) << out;
    } else {
      std::string words;  // the text of the body, tags and blanks dropped
      // Starting at the body tag keeps the title in the head out of the collected words.
      for (size_t i = out.find("<body"); i < out.size(); ++i) {
        if (out[i] == '<') i = out.find('>', i);
        else if (!std::isspace(static_cast<unsigned char>(out[i]))) words += out[i];
      }
      const size_t n = std::strlen(c.last);
      // The size is compared first, since the subtraction would wrap around for a shorter text.
      EXPECT_TRUE(words.size() >= n && words.compare(words.size() - n, n, c.last) == 0) << c.last << "\n" << out;
      const auto v = testkit::ValidateXhtml10(out);
      EXPECT_TRUE(v.valid) << v.messages << "\n" << out;
    }
    // The next round acquires a new context, so this one is released here in the same order as in
    // TearDown. Setting the pointer to null keeps TearDown from releasing it a second time.
    ri_->settings.output_buffer = nullptr;
    ReleaseRenderContext(session_, &owned_);
    ri_ = nullptr;
  }
  // The hook is global and would go on counting, or interrupting, in whatever runs next.
  UserInterruptHook = nullptr;
  // The last text run of the long item is its header.
  DropItem();
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  Attach(chunk, kOptions);
  chunk->AlterRichText(kActionRender, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  ExpectLastRunHeaderKept();
}

TEST_F(RenderActionTest, WithoutRenderContextTheActionFails) {
  MakeItem(ThreeParagraphs().Records());
  ZeltoRTChunk* chunk = Define("Everything");
  chunk->AlterRichText(kActionRender, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // No Attach was made, so the chunk has no context. The status is the same 257 that an
  // interrupted render gives.
  EXPECT_EQ(chunk->status, 257);
}

}  // namespace

namespace {

TEST_F(RenderActionTest, ChunkTextAsDocument) {
  MakeItem(ThreeParagraphs().Records());
  ZeltoRTChunk* chunk = Define("Everything");
  std::string text;
  // This entry point needs no Attach: it fills the string passed to it. The three calls use the
  // same chunk one after another, so none may leave it unfit for the next.
  EXPECT_EQ(RenderChunkText(chunk, "XHTML 1.0", "Generation=Document", &text), 0);
  EXPECT_NE(text.find("beta &amp; gamma"), std::string::npos) << text;
  const auto v = testkit::ValidateXhtml10(text);
  EXPECT_TRUE(v.valid) << v.messages << "\n" << text;
  std::string html;
  EXPECT_EQ(RenderChunkText(chunk, "HTML", "Generation=Document", &html), 0);
  const auto h = testkit::ValidateHtml401(html);
  EXPECT_TRUE(h.valid) << h.messages << "\n" << html;
  std::string plain;
  EXPECT_EQ(RenderChunkText(chunk, "Plain Text", "", &plain), 0);
  // Each paragraph record gives one line break, including the empty first paragraph, and the
  // ampersand stays as it is because plain text needs no escaping.
  EXPECT_EQ(plain, "\r\nalpha\r\nbeta & gamma\r\ndelta") << plain;
}

}  // namespace

namespace {

TEST_F(RenderActionTest, RenderPreparationWritesTheHtmlBackAsRichText) {
  MakeItem(ThreeParagraphs().Records());
  ZeltoRTChunk* chunk = Define("Everything");
  Attach(chunk, "Generation=Fragment MoveStylesInline=No ForceFontFace=No ForceFontSize=No ForceFontColor=No");
  // Attach has already put the start text into the buffer. It is wiped and the write position set
  // back to the beginning, or that text would become part of what is written back.
  buffer_.assign(kRenderOutputSize, '\0');  // a fragment: nothing before the rendering
  ri_->run.streams.pos3 = buffer_.data();
  chunk->AlterRichText(kActionGenerateXML, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  Save();
  const auto records = StoredRecords();
  std::vector<uint16_t> sigs;
  std::string html;
  for (const auto& r : records) {
    sigs.push_back(r.signature);
    // The HTML may be split over several runs at any point, so the texts are joined before they
    // are compared.
    html += r.Text();
  }
  // paragraph, (definition), reference, HTML begin, the HTML as runs, HTML end.
  ASSERT_GE(sigs.size(), 5u);
  EXPECT_EQ(sigs.front(), SIG_CD_PARAGRAPH & 0xFF);
  size_t begin = 0;
  while (begin < sigs.size() && sigs[begin] != SIG_CD_HTMLBEGIN) ++begin;
  // Without this check a missing begin record would leave the index at the end of the list, and
  // the search for the end record would mean nothing.
  ASSERT_LT(begin, sigs.size());
  EXPECT_EQ(sigs[begin - 1], SIG_CD_PABREFERENCE & 0xFF);
  size_t end = begin;
  while (end < sigs.size() && sigs[end] != SIG_CD_HTMLEND) ++end;
  ASSERT_LT(end, sigs.size());
  for (size_t i = begin + 1; i < end; ++i) EXPECT_EQ(sigs[i], SIG_CD_TEXT) << i;
  // After the block only the engine's closing empty text run.
  EXPECT_LE(sigs.size() - end, 2u);
  // The empty first paragraph leaves no div, and an exact comparison of all texts also shows that
  // no original run remains beside the HTML.
  EXPECT_EQ(html, "<div align='left'>alpha</div><div align='left'>beta &amp; gamma</div>"
                  "<div align='left'>delta</div>");
}

TEST_F(RenderActionTest, RenderPreparationConsolidatesLookAlikeDefinitions) {
  // Definitions 1 and 2 look the same; 3 is centred. Every paragraph names its own.
  CdBuilder b;
  for (uint16_t id : {1, 2, 3}) {
    // Zero-initialised, so that definitions 1 and 2 differ in nothing but their id; a stray byte
    // elsewhere could keep them from being seen as alike.
    CDPABDEFINITION d{};
    d.PABID = id;
    d.JustifyMode = id == 3 ? kPabJustifyCenter : kPabJustifyLeft;
    d.LeftMargin = d.FirstLineLeftMargin = 1440;
    d.ParagraphSpacingBefore = 1;
    b.Struct(SIG_CD_PABDEFINITION, d);
  }
  b.Paragraph().PabReference(1).Text("one").Paragraph().PabReference(2).Text("two").Paragraph().PabReference(3)
      .Text("three");
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  Attach(chunk, kOptions);
  chunk->AlterRichText(kActionGenerateXML, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  Save();
  std::string html;
  for (const auto& r : StoredRecords()) html += r.Text();
  EXPECT_NE(html.find("class=\"pabid1\">one"), std::string::npos) << html;
  // Paragraph "two" named definition 2, yet it must come out with the class of 1, the definition
  // it was merged into.
  EXPECT_NE(html.find("class=\"pabid1\">two"), std::string::npos) << html;
  // The dropped id may not appear anywhere in the HTML, neither as a class on a paragraph nor in a
  // style rule.
  EXPECT_EQ(html.find("pabid2"), std::string::npos) << html;
  EXPECT_NE(html.find(">three"), std::string::npos) << html;
}

}  // namespace
