// Text-list and UNID-list joiners.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "session/property.h"

namespace {

// A platform text list value: u16 count, u16 lengths, the texts (little-endian, no type word).
std::vector<uint8_t> TextList(const std::vector<std::string>& entries) {
  std::vector<uint8_t> out;
  auto put16 = [&](size_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(entries.size());
  for (const auto& e : entries) put16(e.size());
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

TEST(PropertyJoin, JoinsWhileEntriesFit) {
  const auto abc = TextList({"a", "b", "c"});
  struct Case {
    const char* separator;
    uint16_t size;
    uint16_t length;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, 64, 5, "a;b;c"},  // default separator
      {nullptr, 6, 5, "a;b;c"},   // just enough: the last separator's room is needed while joining
      {nullptr, 5, 3, "a;b"},     // too small for the third entry
      {nullptr, 2, 1, "a"},
      {nullptr, 1, 0, ""},
      {", ", 64, 7, "a, b, c"},
      {"</x>\n<x>", 64, 19, "a</x>\n<x>b</x>\n<x>c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.separator ? c.separator : "(null)") + " size " + std::to_string(c.size));
    std::vector<char> buffer(c.size + 8, '#');
    EXPECT_EQ(JoinTextList(abc.data(), buffer.data(), c.separator, c.size), c.length);
    EXPECT_STREQ(buffer.data(), c.text);
    EXPECT_EQ(buffer[c.size], '#');  // nothing past the given size
  }

  // An empty separator joins with one NUL byte.
  char joined[16];
  ASSERT_EQ(JoinTextList(abc.data(), joined, "", sizeof joined), 5);
  EXPECT_EQ(std::memcmp(joined, "a\0b\0c", 6), 0);

  // An empty list, and a list of one empty entry, give the empty text.
  const auto none = TextList({});
  const auto blank = TextList({""});
  std::strcpy(joined, "old");
  EXPECT_EQ(JoinTextList(none.data(), joined, nullptr, sizeof joined), 0);
  EXPECT_STREQ(joined, "");
  EXPECT_EQ(JoinTextList(blank.data(), joined, nullptr, sizeof joined), 0);
  EXPECT_STREQ(joined, "");

  uint16_t length = 99;
  EXPECT_EQ(JoinTextListStatus(abc.data(), joined, ";", sizeof joined, &length), 0);
  EXPECT_EQ(length, 5);
}

TEST(PropertyJoin, UnidListIsBoundedByTheBuffer) {
  // Two UNIDs: words File.0, File.1, Note.0, Note.1 (little-endian).
  std::vector<uint8_t> list = {2, 0};
  const uint32_t words[2][4] = {{0x11111111, 0x22222222, 0x33333333, 0x44444444},
                                {0xA0B0C0D0, 0x01020304, 0xDEADBEEF, 0x00000001}};
  for (const auto& unid : words)
    for (uint32_t w : unid)
      for (int b = 0; b < 4; ++b) list.push_back(static_cast<uint8_t>(w >> (8 * b)));

  const std::string first = "22222222111111114444444433333333";
  const std::string second = "01020304A0B0C0D000000001DEADBEEF";
  std::vector<char> buffer(200, '#');
  EXPECT_EQ(FormatUNIDList(list.data(), buffer.data(), nullptr, 200), 65u);
  EXPECT_EQ(std::string(buffer.data()), first + "," + second);
  EXPECT_EQ(FormatUNIDList(list.data(), buffer.data(), "];[", 200), 67u);
  EXPECT_EQ(std::string(buffer.data()), first + "];[" + second);

  // Room for one UNID only: the text holds the first, terminated, and nothing is written past the size.
  std::fill(buffer.begin(), buffer.end(), '#');
  EXPECT_EQ(FormatUNIDList(list.data(), buffer.data(), ",", 40), 32u);
  EXPECT_EQ(std::string(buffer.data()), first);
  EXPECT_EQ(buffer[40], '#');
  EXPECT_EQ(FormatUNIDList(list.data(), buffer.data(), ",", 66), 65u);  // both, exactly
  EXPECT_EQ(FormatUNIDList(list.data(), buffer.data(), ",", 65), 32u);
  EXPECT_EQ(FormatUNIDList(list.data(), buffer.data(), ",", 10), 0u);
  EXPECT_STREQ(buffer.data(), "");

  const std::vector<uint8_t> empty = {0, 0};
  EXPECT_EQ(FormatUNIDList(empty.data(), buffer.data(), ",", 200), 0u);
  EXPECT_STREQ(buffer.data(), "");
}

}  // namespace
