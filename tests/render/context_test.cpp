/*
 * Follows a render context from AcquireRenderContext through use to release, checking what
 * survives a reset or a reuse. A context lands in the caller's owner slot or, with
 * "CacheContext=Yes", in the session's globals, where the next acquire finds it. An owned context
 * goes back through ReleaseRenderContext and the cached one through CleanupXMLProperties(nullptr),
 * after which no block may be in use.
 */
#include "render/context.h"

#include <cstring>
#include <vector>

#include "render/closetag.h"
#include "render_fixture.h"

namespace {

class ContextTest : public RenderTest {};

TEST_F(ContextTest, ResetZeroesTheRunPartAndKeepsTheSettings) {
  render_info* ri = nullptr;
  ASSERT_EQ(AcquireRenderContext(session.get(), &ri, 0, "HTML", "StandardFontTags=Yes", 0, nullptr, &ri), 0);
  ASSERT_NE(ri, nullptr);
  // A plain field, a pool block and a pending close tag are left behind, so the reset has to free
  // memory as well as zero it.
  ri->run.table_open = 1;
  ri->run.list_level = 3;
  ri->run.pab_nodes = static_cast<cdnode*>(TrackedAlloc(session.get(), __LINE__, "t", 64, 1));
  ASSERT_EQ(PushPendingCloseTag(ri, "</p>"), 0);
  std::vector<char> before(sizeof(rendersettings_info));
  // The byte copy includes pointers, so the later compare also fails if a settings text was
  // reallocated.
  std::memcpy(before.data(), &ri->settings, before.size());
  session->ResetXMLProperties(ri);
  const renderrun_info zero{};
  EXPECT_EQ(std::memcmp(&ri->run, &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&ri->settings, before.data(), before.size()), 0);
  ReleaseRenderContext(session.get(), &ri);
  EXPECT_EQ(BlocksInUse(), 0);
}

TEST_F(ContextTest, CachedContextKeepsTheFirstSettingsAndTakesTheNewCallsText) {
  render_info* owned = nullptr;
  render_info* first = nullptr;
  ASSERT_EQ(AcquireRenderContext(session.get(), &owned, 0, "HTML", "CacheContext=Yes StandardFontTags=Yes", 0,
                                 nullptr, &first),
            0);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(session->globals->cached_render, first);
  EXPECT_NE(first->settings.option_flags1 & kOptStandardFontTags, 0u);
  ASSERT_EQ(PushPendingCloseTag(first, "</body>"), 0);

  render_info* second = nullptr;
  ASSERT_EQ(AcquireRenderContext(session.get(), &owned, 0, "XHTML", "StandardFontTags=No HeadTag=<meta>", 0,
                                 nullptr, &second),
            0);
  EXPECT_EQ(second, first);
  // The flag keeps the first call's value although the new text says No, while option text and
  // output kind follow the second call.
  EXPECT_NE(second->settings.option_flags1 & kOptStandardFontTags, 0u);
  EXPECT_STREQ(second->settings.option_text, "StandardFontTags=No HeadTag=<meta>");
  EXPECT_EQ(second->settings.output_kind, kOutputXhtml10);
  EXPECT_STREQ(second->settings.empty_tag_suffix, " /");
  ASSERT_NE(second->run.nbsp_text, nullptr);
  EXPECT_STREQ(second->run.nbsp_text, "&nbsp;");
  EXPECT_EQ(PendingCloseTagTop(second), nullptr);

  session->CleanupXMLProperties(nullptr);
  EXPECT_EQ(session->globals->cached_render, nullptr);
  EXPECT_EQ(BlocksInUse(), 0);
}

TEST_F(ContextTest, ChunkOwnedContextIsReleasedWhole) {
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  ASSERT_EQ(AcquireRenderContext(session.get(), &owned, 0, "Plain Text", "AddNewlines=CRLF", 0, nullptr, &ri), 0);
  EXPECT_EQ(owned, ri);
  EXPECT_EQ(ri->settings.output_kind, kOutputPlain);
  ASSERT_EQ(PushPendingCloseTag(ri, "</p>"), 0);
  ReleaseRenderContext(session.get(), &owned);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(BlocksInUse(), 0);
}

}  // namespace
