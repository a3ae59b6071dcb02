#include "render/writertable.h"

#include <vector>

#include "render_fixture.h"
#include "richtext/cdlist.h"

namespace {

class WriterTableTest : public RenderTest {
 protected:
  NotesStatus DispatchOne(uint16_t signature, cdrecord_info* next = nullptr) {
    node = cdrecord_info{};
    node.signature = signature;
    node.next = next;
    context->run.current_node = &node;
    return DispatchRenderRecord(context.get(), 0, 0);
  }
  cdrecord_info node{};
};

// Every routed signature goes to its slot, and every slot a route names has its writer in the table (only the
// CDBEGIN slot is not built); the slots the writers call each other through have theirs too.
TEST_F(WriterTableTest, EverySignatureReachesItsSlotAndItsWriter) {
  const RenderWriterFn notYet = GetRenderWriter(RenderSlot::kBegin);
  for (size_t i = 0; i < render_route_count; ++i) {
    const renderroute_info& r = render_routes[i];
    SCOPED_TRACE(r.signature);
    EXPECT_EQ(RenderSlotOf(r.signature), r.slot);
    if (r.slot != RenderSlot::kSkip && r.slot != RenderSlot::kBegin) {
      EXPECT_NE(GetRenderWriter(r.slot), nullptr);
      EXPECT_NE(GetRenderWriter(r.slot), notYet);
    }
  }
  for (RenderSlot slot : {RenderSlot::kTable, RenderSlot::kCell, RenderSlot::kSectionClose, RenderSlot::kImageMap,
                          RenderSlot::kLayer, RenderSlot::kButton, RenderSlot::kEmbeddedControl,
                          RenderSlot::kEmbeddedView, RenderSlot::kPrologueSurvey})
    EXPECT_NE(GetRenderWriter(slot), notYet) << RenderSlotName(slot);
  EXPECT_EQ(RenderSlotOf(0xFF85), RenderSlot::kText);
  EXPECT_EQ(RenderSlotOf(0xDE), RenderSlot::kBlockEnd);
  EXPECT_EQ(RenderSlotOf(0x1234), RenderSlot::kSkip);
}

TEST_F(WriterTableTest, NotYetSlotsStepOverAndNameThemselves) {
  SetDebugLevel(1);
  cdrecord_info after{};
  const std::string before = Output();
  ClearCaptures();
  EXPECT_EQ(DispatchOne(0xDD, &after), 0);  // CDBEGIN: its writer is not built
  EXPECT_EQ(context->run.current_node, &after);
  EXPECT_EQ(Output(), before);
  EXPECT_EQ(CountLogContaining("begin writer is not available"), 1u);
  for (uint16_t unlisted : {0x1234, 0xFF01, 0x0001}) {  // stepped over silently
    EXPECT_EQ(DispatchOne(unlisted, &after), 0) << unlisted;
    EXPECT_EQ(context->run.current_node, &after) << unlisted;
  }
  EXPECT_EQ(CountLogContaining("not available"), 1u);
}

}  // namespace
