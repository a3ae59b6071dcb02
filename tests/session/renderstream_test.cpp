// Render streams and tag writers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "session/renderstream.h"

namespace {

// Stream 3 writes into the separately allocated output area, so that pointer has to be in place
// before the loop resets the three streams.
struct Streams {
  Streams() {
    rs = std::make_unique<renderstreams_info>();
    output = std::make_unique<char[]>(kRenderOutputSize);
    std::memset(rs.get(), 0, sizeof(renderstreams_info));
    rs->output = output.get();
    for (int s = 1; s <= 3; ++s) ResetRenderStream(rs.get(), s, 0);
  }
  std::unique_ptr<renderstreams_info> rs;
  std::unique_ptr<char[]> output;
};

// The attributes go into the tag as given, while a style is wrapped in style="...". With `empty`
// set, XHTML and plain output end the tag in "/>" but HTML 4.01 keeps a bare ">". A null or empty
// tag name writes nothing, for opening and closing alike.
TEST(RenderStream, OpenAndCloseTags) {
  struct Case {
    uint16_t kind;
    const char* tag;
    const char* attributes;
    const char* style;
    int empty;
    const char* expected;
  };
  const Case cases[] = {
      {kOutputXhtml10, "p", "class='x'", nullptr, 1, "<p class='x'/>"},
      {kOutputHtml401, "p", "class='x'", nullptr, 1, "<p class='x'>"},
      {kOutputXhtml10, "div", nullptr, "color:red", 0, "<div style=\"color:red\">"},
      {kOutputXhtml10, "td", "", "", 0, "<td>"},
      {kOutputPlain, "br", nullptr, nullptr, 1, "<br/>"},
      {kOutputHtml401, "span", "id=\"a\"", "b:c", 0, "<span id=\"a\" style=\"b:c\">"},
      {kOutputXhtml10, "", "class='x'", nullptr, 1, ""},
      {kOutputXhtml10, nullptr, nullptr, nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    Streams s;
    s.rs->output_kind = c.kind;
    RenderOpenTag(s.rs.get(), c.tag, c.attributes, c.style, c.empty);
    EXPECT_STREQ(s.output.get(), c.expected);
    // The position ends on the terminating zero, so the next write would continue the text there.
    EXPECT_EQ(s.rs->pos3, s.output.get() + std::strlen(c.expected));
  }
  Streams s;
  RenderCloseTag(s.rs.get(), "p");
  RenderCloseTag(s.rs.get(), "");
  RenderCloseTag(s.rs.get(), nullptr);
  EXPECT_STREQ(s.output.get(), "</p>");
}

// "a=5" takes 3 characters and " b" and " c" 2 each, hence the position at 7. Null text adds
// nothing, and the stream numbers 0 and 4 are ignored without raising the overflow flag.
TEST(RenderStream, WritersMoveThePositionToTheEnd) {
  Streams s;
  RenderPrintf(s.rs.get(), 1, "a=%d", 5);
  RenderAppend(s.rs.get(), 1, " b");
  RenderCopy(s.rs.get(), 1, " c");
  RenderAppend(s.rs.get(), 1, nullptr);
  RenderCopy(s.rs.get(), 1, nullptr);
  EXPECT_STREQ(s.rs->stream1, "a=5 b c");
  EXPECT_EQ(s.rs->pos1, s.rs->stream1 + 7);
  RenderAppend(s.rs.get(), 2, "second");
  EXPECT_STREQ(s.rs->stream2, "second");
  RenderPrintf(s.rs.get(), 4, "ignored");
  RenderAppend(s.rs.get(), 0, "ignored");
  EXPECT_EQ(s.rs->overflow, 0);
}

TEST(RenderStream, ResetZeroFillsOrEmpties) {
  Streams s;
  std::memset(s.output.get(), 'x', kRenderOutputSize);
  ResetRenderStream(s.rs.get(), 3, 70000);  // above the area: emptied, not zero-filled
  EXPECT_EQ(s.output[0], '\0');
  EXPECT_EQ(s.output[1], 'x');
  EXPECT_EQ(s.rs->pos3, s.output.get());
  std::memset(s.rs->stream1, 'y', kRenderStreamSize);
  // A count within the area clears just that many bytes: 0 to 99 become zero and byte 100 keeps
  // its 'y'.
  ResetRenderStream(s.rs.get(), 1, 100);
  EXPECT_EQ(s.rs->stream1[99], '\0');
  EXPECT_EQ(s.rs->stream1[100], 'y');
  EXPECT_EQ(s.rs->pos1, s.rs->stream1);
}

TEST(RenderStream, WritesStopAtTheEndOfTheArea) {
  Streams s;
  std::string longText(5000, 'z');
  RenderAppend(s.rs.get(), 1, longText.c_str());
  EXPECT_EQ(std::strlen(s.rs->stream1), kRenderStreamSize - 1);
  EXPECT_EQ(s.rs->overflow, 1);
  RenderPrintf(s.rs.get(), 1, "%s", "more");
  EXPECT_EQ(std::strlen(s.rs->stream1), kRenderStreamSize - 1);
  // Cleared by hand, so that the 1 expected below can come only from the write to stream 2.
  s.rs->overflow = 0;
  RenderPrintf(s.rs.get(), 2, "%s", longText.c_str());
  EXPECT_EQ(std::strlen(s.rs->stream2), kRenderStreamSize - 1);
  EXPECT_EQ(s.rs->pos2, s.rs->stream2 + kRenderStreamSize - 1);
  EXPECT_EQ(s.rs->overflow, 1);
}

}  // namespace
