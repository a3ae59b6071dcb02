// The bounded scratch stream: it grows up to 65,406 bytes with its terminator; an append past that fails whole.
#include "render/scratch.h"

#include <gtest/gtest.h>

#include <string>

#include "render/context.h"
#include "testkit/renderharness.h"

namespace {

TEST(ScratchStream, GrowsToTheLimitAndRefusesWholeAppendsPastIt) {
  struct Case {
    const char* name;
    uint32_t before;   // bytes already in the stream
    uint32_t append;   // bytes appended
    NotesStatus status;
  };
  const Case cases[] = {
      {"empty to the limit", 0, kScratchStreamLimit - 1, 0},
      {"one byte past", 0, kScratchStreamLimit, 263},
      {"growing over many blocks", 1000, kScratchStreamLimit - 1001, 0},
      {"past by one after text", 1000, kScratchStreamLimit - 1000, 263},
      {"nothing", 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratchstream_info s{};
    ASSERT_EQ(ScratchAppend(&s, std::string(c.before, 'a').c_str()), 0);
    EXPECT_EQ(ScratchAppend(&s, std::string(c.append, 'b').data(), c.append), c.status);
    const uint32_t expected = c.status == 0 ? c.before + c.append : c.before;
    EXPECT_EQ(s.length, expected);
    EXPECT_EQ(std::string(ScratchText(&s)), std::string(c.before, 'a') + std::string(expected - c.before, 'b'));
    EXPECT_LE(s.capacity, kScratchStreamLimit);
    ScratchFree(&s);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_STREQ(ScratchText(&s), "");
  }
}

TEST(ScratchStream, FormattedTextAndCutting) {
  scratchstream_info s{};
  ASSERT_EQ(ScratchPrintf(&s, "<td width=\"%d\">", 42), 0);
  ASSERT_EQ(ScratchAppend(&s, "x"), 0);
  EXPECT_STREQ(ScratchText(&s), "<td width=\"42\">x");
  ScratchTruncate(&s, 4);
  EXPECT_STREQ(ScratchText(&s), "<td ");
  const std::string big(kScratchStreamLimit, 'z');
  EXPECT_EQ(ScratchPrintf(&s, "%s", big.c_str()), 263);
  EXPECT_STREQ(ScratchText(&s), "<td ");
  ScratchClear(&s);
  EXPECT_EQ(s.length, 0u);
  EXPECT_STREQ(ScratchText(&s), "");
  ScratchFree(&s);
}

class ScratchContextTest : public testkit::RenderHarness {};

TEST_F(ScratchContextTest, TheContextsResetFreesItsStreams) {
  ASSERT_EQ(Prepare("CacheContext=Yes", "HTML"), 0);
  ASSERT_EQ(ScratchAppend(&ri->run.stream_1, std::string(5000, 's').c_str()), 0);
  ASSERT_EQ(ScratchPrintf(&ri->run.stream_2, "%s", "style"), 0);
  // The kept context is reset for the next call: the streams are empty and their blocks given back (the
  // sanitizer's leak check would report them otherwise).
  render_info* owned = nullptr;
  render_info* second = nullptr;
  ASSERT_EQ(AcquireRenderContext(session.get(), &owned, 0, "HTML", "", 0, nullptr, &second), 0);
  EXPECT_EQ(second, ri);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(ri->run.stream_1.data, nullptr);
  EXPECT_STREQ(ScratchText(&ri->run.stream_2), "");
  ASSERT_EQ(ScratchAppend(&ri->run.stream_1, "again"), 0);
}

}  // namespace
