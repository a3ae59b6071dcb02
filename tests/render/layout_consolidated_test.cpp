// A hidden layout element stays hidden when the render preparation has consolidated look-alike paragraph
// definitions: the element's definition keeps its own id, which the hidden list knows by its consolidated one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../editing/engine_fixture.h"
#include "editing/actions.h"
#include "render/context.h"
#include "render/renderinfo.h"

using enginetest::EngineTest;
using testkit::CdBuilder;

namespace {

// Gives a chunk a render context that the test acquires itself. Attach needs a defined chunk and
// has to run before the generation.
class LayoutConsolidatedTest : public EngineTest {
 protected:
  void TearDown() override {
    if (ri_ != nullptr) {
      // The output memory belongs to buffer_, so the pointer is taken back before the context is
      // released. The release uses session_ and therefore comes before the base class's TearDown.
      ri_->settings.output_buffer = nullptr;
      ReleaseRenderContext(session_, &owned_);
    }
    EngineTest::TearDown();
  }
  void Attach(ZeltoRTChunk* chunk, const char* options) {
    ASSERT_EQ(AcquireRenderContext(session_, &owned_, 0, "XHTML 1.0", options, 0, nullptr, &ri_), 0);
    buffer_.assign(kRenderOutputSize, '\0');
    ri_->settings.output_buffer = buffer_.data();
    // Writing starts at the first byte of the buffer, so pos3 has to be set together with
    // output_buffer.
    ri_->run.streams.pos3 = buffer_.data();
    chunk->state->render = ri_;
  }
  render_info* owned_ = nullptr;
  render_info* ri_ = nullptr;
  std::vector<char> buffer_;
};

CDLAYOUTELEMENT Graphic(uint16_t left) {
  CDLAYOUTELEMENT e{};
  e.Left = left;
  e.Width = 1440;
  e.Height = 1440;
  e.FontID = testkit::Font();
  return e;
}

TEST_F(LayoutConsolidatedTest, HiddenGraphicElementAfterConsolidation) {
  constexpr uint16_t kHiddenRead = 0x0010;
  CdBuilder b;
  // Definitions 5 and 6 look the same (both hidden when reading): 6 becomes 5.
  b.PabDefinition(1, kPabJustifyCenter).PabDefinition(5, kPabJustifyLeft, 1440, 0, 1440, kHiddenRead);
  b.PabDefinition(6, kPabJustifyLeft, 1440, 0, 1440, kHiddenRead);
  b.Paragraph().PabReference(1).Text("before");
  CDLAYOUT region{};
  region.Left = 1440;
  region.Width = 7200;
  region.Height = 2880;
  b.Struct(SIG_CD_LAYOUT, region);
  b.Struct(SIG_CD_LAYOUTGRAPHIC, Graphic(1440));
  // The definition stands inside the element with no reference behind it, so the element carries
  // id 6. After consolidation the hidden list knows 5, and a lookup with plain 6 would miss it and
  // let hidden-text through.
  b.PabDefinition(6, kPabJustifyLeft, 1440, 0, 1440, kHiddenRead).Text("hidden-text");
  b.Struct(SIG_CD_LAYOUTGRAPHIC, Graphic(2880));
  b.PabDefinition(1, kPabJustifyCenter).Text("shown-text");
  b.Record(SIG_CD_LAYOUTEND, std::string(16, '\0'));
  b.Paragraph().PabReference(5).Text("five").Paragraph().PabReference(6).Text("six");
  b.Paragraph().PabReference(1).Text("end");
  MakeItem(b.Records());
  ZeltoRTChunk* chunk = Define("Everything");
  Attach(chunk, "Generation=Fragment RespectHiddenFormulas=Yes ConsolidatePABIDS=Yes");
  chunk->AlterRichText(kActionGenerateXML, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  Save();
  std::string html;
  // The markup is read back from the saved records, joined so that a search also finds text split
  // between two of them.
  for (const auto& r : StoredRecords()) html += r.Text();
  EXPECT_NE(html.find("shown-text"), std::string::npos) << html;
  EXPECT_EQ(html.find("hidden-text"), std::string::npos) << html;
  size_t divs = 0;
  // The one div expected belongs to the graphic at 2880; a second would mean that the hidden
  // element lost its text but kept its box.
  for (size_t p = html.find("RTLayoutImg"); p != std::string::npos; p = html.find("RTLayoutImg", p + 1)) ++divs;
  EXPECT_EQ(divs, 1u) << html;
}

}  // namespace
