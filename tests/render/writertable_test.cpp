#include "render/writertable.h"

#include <vector>

#include "render_fixture.h"
#include "richtext/cdlist.h"

namespace {

RenderSlot g_reached = RenderSlot::kCount;

template <RenderSlot slot>
NotesStatus Record(render_info* ri, uint16_t, uint16_t) {
  g_reached = slot;
  ri->run.current_node = ri->run.current_node->next;
  return NOERROR;
}

template <size_t... I>
void InstallRecorders(std::index_sequence<I...>) {
  (SetRenderWriter(static_cast<RenderSlot>(I), &Record<static_cast<RenderSlot>(I)>), ...);
}

class WriterTableTest : public RenderTest {
 protected:
  void TearDown() override {
    ResetRenderWriters();
    RenderTest::TearDown();
  }
  NotesStatus DispatchOne(uint16_t signature, cdrecord_info* next = nullptr) {
    node = cdrecord_info{};
    node.signature = signature;
    node.next = next;
    context->run.current_node = &node;
    return DispatchRenderRecord(context.get(), 0, 0);
  }
  cdrecord_info node{};
};

TEST_F(WriterTableTest, EverySignatureReachesItsSlot) {
  InstallRecorders(std::make_index_sequence<static_cast<size_t>(RenderSlot::kCount)>());
  for (size_t i = 0; i < render_route_count; ++i) {
    const renderroute_info& r = render_routes[i];
    SCOPED_TRACE(r.signature);
    g_reached = RenderSlot::kCount;
    EXPECT_EQ(DispatchOne(r.signature), 0);
    if (r.slot == RenderSlot::kSkip) {
      EXPECT_EQ(g_reached, RenderSlot::kCount);
    } else {
      EXPECT_EQ(g_reached, r.slot);
    }
    EXPECT_EQ(context->run.current_node, nullptr);
  }
  EXPECT_EQ(RenderSlotOf(0xFF85), RenderSlot::kText);
  EXPECT_EQ(RenderSlotOf(0xDE), RenderSlot::kBlockEnd);
  EXPECT_EQ(RenderSlotOf(0x1234), RenderSlot::kSkip);
}

TEST_F(WriterTableTest, NotYetSlotsStepOverAndNameThemselves) {
  SetDebugLevel(1);
  cdrecord_info after{};
  const std::string before = Output();
  ClearCaptures();
  EXPECT_EQ(DispatchOne(0xFFC9, &after), 0);
  EXPECT_EQ(context->run.current_node, &after);
  EXPECT_EQ(Output(), before);
  EXPECT_EQ(CountLogContaining("horizontal rule writer is not available"), 1u);
  EXPECT_EQ(DispatchOne(0x1234, &after), 0);  // unlisted: stepped over silently
  EXPECT_EQ(context->run.current_node, &after);
  EXPECT_EQ(CountLogContaining("not available"), 1u);
}

}  // namespace
