// Renders records saved in a note with the hotspot writers: the walk of walk_fixture.h, with a chunk of the item
// (its callbacks are the caller's), a hook that sets what a document driver sets (EPUB chapter, collection), and
// validation of the documents in both document types.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "render/hotspot.h"
#include "testkit/validator.h"
#include "walk_fixture.h"

class HotspotRenderTest : public RenderWalkTest {
 protected:
  using Hook = std::function<void(render_info*)>;

  // The chunk whose callbacks the render raises.
  ZeltoRTChunk* MakeChunk() {
    if (chunk == nullptr) chunk = new ZeltoRTChunk(session_, nullptr);
    return chunk;
  }

  // Renders the records as a fragment; the chunk (when made) is the render's chunk.
  Rendered RenderWith(const std::vector<uint8_t>& records, const std::string& options, const Hook& hook = {},
                      const char* doctype = "XHTML 1.0", const std::string& start = "") {
    return RenderItemWith(LoadItem(records), options, hook, doctype, start);
  }

  Rendered RenderItemWith(ZeltoRTItem* item, const std::string& options, const Hook& hook = {},
                          const char* doctype = "XHTML 1.0", const std::string& start = "") {
    last_item = item;
    render_info* owned = nullptr;
    render_info* ri = nullptr;
    Rendered r;
    EXPECT_EQ(AcquireRenderContext(session_, &owned, 0, doctype, options.c_str(), 0, nullptr, &ri), 0);
    if (ri == nullptr) return r;
    std::vector<char> buffer(kRenderOutputSize, '\0');
    ri->settings.output_buffer = buffer.data();
    ri->run.streams.pos3 = buffer.data();
    std::memcpy(buffer.data(), start.data(), start.size());
    ri->run.streams.pos3 += start.size();
    ri->run.rt_item = item;
    ri->run.rt_chunk = chunk;
    if (chunk != nullptr) chunk->item = item;
    cdlist_info* list = item->state->loaded;
    ri->run.current_node = list != nullptr ? list->first : nullptr;
    cdrecord_info* last = ri->run.current_node;
    while (last != nullptr && last->next != nullptr) last = last->next;
    ri->run.end_node = last;
    CollectPABNodes(ri, ri->run.current_node);
    if (hook) hook(ri);
    r.status = PrXMLStr(ri, 0, 0, kWalkRenderAndFinish);
    r.text = delivered + std::string(buffer.data());
    ri->settings.output_buffer = nullptr;
    ReleaseRenderContext(session_, &owned);
    if (chunk != nullptr) chunk->item = nullptr;
    return r;
  }

  // The fragment's text.
  std::string Html(const testkit::CdBuilder& b, const std::string& options = "", const Hook& hook = {}) {
    const auto r = RenderWith(b.Records(), "Generation=Fragment " + options, hook);
    EXPECT_EQ(r.status, 0);
    return r.text;
  }

  // The same records as whole documents: both pass their validators.
  void ExpectValid(const testkit::CdBuilder& b, const std::string& options = "", const Hook& hook = {}) {
    const std::string base = "Generation=Document MoveStylesInline=No ";
    const auto x = RenderWith(b.Records(), base + options, hook, "XHTML 1.0", kXhtmlStart);
    const auto vx = testkit::ValidateXhtml10(x.text);
    EXPECT_TRUE(vx.valid) << vx.messages << "\n" << x.text;
    const auto h = RenderWith(b.Records(), base + options, hook, "HTML", kHtmlStart);
    const auto vh = testkit::ValidateHtml401(h.text);
    EXPECT_TRUE(vh.valid) << vh.messages << "\n" << h.text;
  }

  void TearDown() override {
    chunk = nullptr;
    RenderWalkTest::TearDown();
  }

  ZeltoRTChunk* chunk = nullptr;  // owned by the session
  ZeltoRTItem* last_item = nullptr;
  std::string delivered;
};
