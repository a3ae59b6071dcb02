// Named output caches: segment sizes, appending, whole-copy entries, names, copying out and clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "session/cache.h"
#include "session/lsxsessi.h"
#include "session/session_fixture.h"
#include "testkit/fixture.h"

namespace {

class CacheTest : public SessionTest {
 protected:
  std::vector<uint32_t> SegmentCapacities(const char* name) {
    std::vector<uint32_t> out;
    for (cachedstuff_info* s = session->GetNextCache(name, nullptr); s; s = session->GetNextCache(name, s))
      out.push_back(s->capacity);
    return out;
  }
  std::vector<uint32_t> SegmentUse(const char* name) {
    std::vector<uint32_t> out;
    for (cachedstuff_info* s = session->GetNextCache(name, nullptr); s; s = session->GetNextCache(name, s))
      out.push_back(s->used);
    return out;
  }
  static std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
  }
};

TEST_F(CacheTest, LargeAppendFillsSegmentsInOrder) {
  const std::string bytes = Pattern(100000);
  EXPECT_EQ(session->CopyToCachedStuff(100000, "x", bytes.data(), 0), 100000u);
  EXPECT_EQ(SegmentCapacities("x"), (std::vector<uint32_t>{65406, 65406}));
  EXPECT_EQ(SegmentUse("x"), (std::vector<uint32_t>{65406, 34594}));
  EXPECT_EQ(session->LengthOfCachedStuff("x"), 100000u);

  // Further appends go on in the open segment, then into new ones; copying out gives the bytes in order.
  const std::string more = Pattern(40000);
  EXPECT_EQ(session->CopyToCachedStuff(40000, "x", more.data(), 0), 40000u);
  EXPECT_EQ(SegmentUse("x"), (std::vector<uint32_t>{65406, 65406, 9188}));
  std::string out(140000, '\0');
  EXPECT_EQ(session->CopyFromCachedStuff(140000, "x", out.data()), 140000u);
  EXPECT_EQ(out, bytes + more);

  // A short buffer gets the first bytes, unterminated.
  char small[11];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(session->CopyFromCachedStuff(10, "x", small), 10u);
  EXPECT_EQ(std::string(small, 10), bytes.substr(0, 10));
  EXPECT_EQ(small[10], '#');
}

TEST_F(CacheTest, ActOnTextSegmentsAndCaseSensitiveNames) {
  const std::string bytes = Pattern(20000);
  EXPECT_EQ(session->CopyToCachedStuff(20000, "ActOnText", bytes.data(), 0), 20000u);
  EXPECT_EQ(SegmentCapacities("ActOnText"), (std::vector<uint32_t>{16351, 16351}));
  EXPECT_EQ(SegmentUse("ActOnText"), (std::vector<uint32_t>{16351, 3649}));

  EXPECT_EQ(session->CopyToCachedStuff(20000, "actontext", bytes.data(), 0), 20000u);
  EXPECT_EQ(SegmentCapacities("actontext"), (std::vector<uint32_t>{65406}));
  EXPECT_EQ(session->LengthOfCachedStuff("ActOnText"), 20000u);
  EXPECT_EQ(session->LengthOfCachedStuff("actontext"), 20000u);

  // GetCacheBuffer: a small request for "ActOnText" gets its own size, a larger one the usual size.
  EXPECT_EQ(session->GetCacheBuffer(20000, "ActOnText")->capacity, 65406u);
  cachedstuff_info* small = session->GetCacheBuffer(12000, "ActOnText");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->capacity - small->used, 65406u);  // the last segment of the name with room
}

TEST_F(CacheTest, WholeCopyEntryCountsItsTerminator) {
  EXPECT_EQ(session->CopyToCachedStuff(5, "w", "12345", 0), 5u);
  EXPECT_EQ(session->CopyToCachedStuff(10, "w", "0123456789", 3), 10u);
  EXPECT_EQ(session->LengthOfCachedStuff("w"), 16u);
  cachedstuff_info* first = session->GetNextCache("w", nullptr);
  cachedstuff_info* entry = session->GetNextCache("w", first);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(first->closed, 1);  // the entry closed the earlier segment
  EXPECT_EQ(entry->capacity, 11u);
  EXPECT_EQ(entry->used, 11u);
  EXPECT_EQ(entry->kind, 3);
  EXPECT_EQ(entry->closed, 1);

  char out[32];
  EXPECT_EQ(session->CopyFromCachedStuff(sizeof out, "w", out), 16u);
  EXPECT_EQ(std::memcmp(out, "123450123456789", 16), 0);  // includes the entry's NUL

  // A later append starts a new segment after the entry.
  EXPECT_EQ(session->CopyToCachedStuff(3, "w", "abc", 0), 3u);
  cachedstuff_info* after = session->GetNextCache("w", entry);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->capacity, 65406u);
  EXPECT_EQ(after->used, 3u);
  EXPECT_EQ(session->LengthOfCachedStuff("w"), 19u);
}

TEST_F(CacheTest, LongNamesAreCutBothWays) {
  const char* longName = "ExportOutputCacheOne";  // 20 characters
  EXPECT_EQ(session->CopyToCachedStuff(4, longName, "data", 0), 4u);
  cachedstuff_info* s = session->GetNextCache(longName, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "ExportOutputCac");
  EXPECT_EQ(session->CachedStuffExists(longName), 1);
  EXPECT_EQ(session->CachedStuffExists("ExportOutputCac"), 1);
  EXPECT_EQ(session->LengthOfCachedStuff("ExportOutputCacheTwo"), 4u);  // same first 15 characters
  EXPECT_EQ(session->CachedStuffExists("ExportOutputCa"), 0);
  session->CleanUpCachedStuff(longName);
  EXPECT_EQ(session->CachedStuffExists("ExportOutputCac"), 0);
}

TEST_F(CacheTest, GetCacheBufferAndCleanUp) {
  // A request larger than a segment gets a segment with that much room.
  cachedstuff_info* big = session->GetCacheBuffer(70000, "g");
  ASSERT_NE(big, nullptr);
  EXPECT_GE(big->capacity, 70000u);
  std::memset(big->data, 'x', 70000);
  big->used = 70000;

  cachedstuff_info* second = session->GetCacheBuffer(100, "g");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, big);
  EXPECT_EQ(session->GetCacheBuffer(100, "g"), second);  // the last one with room
  cachedstuff_info* named = session->CreateCachedStuff(50, nullptr);
  ASSERT_NE(named, nullptr);
  EXPECT_STREQ(named->name, "n/a");

  EXPECT_EQ(session->CopyToCachedStuff(3, "other", "abc", 0), 3u);
  session->CleanUpPartialCachedStuff(big);
  EXPECT_EQ(session->GetNextCache("g", nullptr), second);
  session->CleanUpCachedStuff("g");
  EXPECT_EQ(session->CachedStuffExists("g"), 0);
  EXPECT_EQ(session->LengthOfCachedStuff("other"), 3u);
  session->CleanUpCachedStuff(nullptr);
  EXPECT_EQ(session->CachedStuffExists("other"), 0);
  EXPECT_EQ(session->CachedStuffExists("n/a"), 0);
}

TEST_F(CacheTest, AppendingStopsWhenNoSegmentCanBeHad) {
  // The session starts with one free 65,406-byte block: the first segment needs no platform memory, the second
  // does and is refused.
  const std::string bytes = Pattern(100000);
  HostFailNextAllocations(1000);
  const uint32_t stored = session->CopyToCachedStuff(100000, "x", bytes.data(), 0);
  HostFailNextAllocations(0);
  EXPECT_EQ(stored, 65406u);
  EXPECT_GE(CountLogContaining("Memory allocation error"), 1u);
  EXPECT_EQ(SegmentUse("x"), (std::vector<uint32_t>{65406}));
  EXPECT_EQ(session->CopyToCachedStuff(100000 - stored, "x", bytes.data() + stored, 0), 100000u - stored);
  std::string out(100000, '\0');
  EXPECT_EQ(session->CopyFromCachedStuff(100000, "x", out.data()), 100000u);
  EXPECT_EQ(out, bytes);
}

TEST_F(CacheTest, NullAndEmptyArgumentsDoNothing) {
  char out[4];
  EXPECT_EQ(session->CopyToCachedStuff(0, "x", "a", 0), 0u);
  EXPECT_EQ(session->CopyToCachedStuff(1, nullptr, "a", 0), 0u);
  EXPECT_EQ(session->CopyToCachedStuff(1, "x", nullptr, 0), 0u);
  EXPECT_EQ(session->GetCacheBuffer(0, "x"), nullptr);
  EXPECT_EQ(session->GetCacheBuffer(1, nullptr), nullptr);
  EXPECT_EQ(session->CachedStuffExists(nullptr), 0);
  EXPECT_EQ(session->CachedStuffExists(""), 0);
  EXPECT_EQ(session->LengthOfCachedStuff("nothing"), 0u);
  EXPECT_EQ(session->CopyFromCachedStuff(4, "nothing", out), 0u);
  EXPECT_EQ(session->CopyFromCachedStuff(0, "x", out), 0u);
  session->CleanUpPartialCachedStuff(nullptr);
  // A one-byte segment is the caller's own memory, not the pool's shared empty text.
  cachedstuff_info* one = session->CreateCachedStuff(1, "one");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(session->CopyToCachedStuff(1, "one", "z", 0), 1u);
  EXPECT_EQ(one->used, 1u);
  EXPECT_EQ(one->data[0], 'z');
}

TEST_F(CacheTest, InterleavedNamesAndCleanUpKeepEachChainInOrder) {
  // Two names appended in turns, one segment of a third name removed in between, a caller closing a segment, and
  // a whole-copy entry: every reader still sees each name's bytes in order and appends land after the right one.
  std::string a, b;
  for (int round = 0; round < 300; ++round) {
    const std::string pa = Pattern(700 + round), pb = Pattern(1300 + round * 3);
    ASSERT_EQ(session->CopyToCachedStuff(static_cast<uint32_t>(pa.size()), "a", pa.data(), 0), pa.size());
    ASSERT_EQ(session->CopyToCachedStuff(static_cast<uint32_t>(pb.size()), "b", pb.data(), 0), pb.size());
    a += pa;
    b += pb;
    if (round == 100) {
      cachedstuff_info* third = session->CreateCachedStuff(50, "c");
      ASSERT_NE(third, nullptr);
      session->CleanUpPartialCachedStuff(third);
    }
    if (round == 150) session->CleanUpCachedStuff("c");
  }
  EXPECT_EQ(session->LengthOfCachedStuff("a"), a.size());
  EXPECT_EQ(session->LengthOfCachedStuff("b"), b.size());
  std::string out(b.size(), '\0');
  EXPECT_EQ(session->CopyFromCachedStuff(static_cast<uint32_t>(out.size()), "b", out.data()), b.size());
  EXPECT_EQ(out, b);

  // A segment closed by the caller takes no more bytes: the next append opens a new segment.
  cachedstuff_info* last = nullptr;
  for (cachedstuff_info* s = session->GetNextCache("a", nullptr); s; s = session->GetNextCache("a", s)) last = s;
  ASSERT_NE(last, nullptr);
  const uint32_t usedBefore = last->used;
  last->closed = 1;
  ASSERT_EQ(session->CopyToCachedStuff(3, "a", "xyz", 0), 3u);
  EXPECT_EQ(last->used, usedBefore);
  a += "xyz";
  // A whole-copy entry closes the chain; later appends start after it.
  ASSERT_EQ(session->CopyToCachedStuff(4, "a", "WHOL", 7), 4u);
  ASSERT_EQ(session->CopyToCachedStuff(2, "a", "zz", 0), 2u);
  a += std::string("WHOL\0", 5) + "zz";
  out.assign(a.size(), '\0');
  EXPECT_EQ(session->CopyFromCachedStuff(static_cast<uint32_t>(out.size()), "a", out.data()), a.size());
  EXPECT_EQ(out, a);

  // Everything freed, then used again from scratch.
  session->CleanUpCachedStuff(nullptr);
  EXPECT_EQ(session->CachedStuffExists("a"), 0);
  ASSERT_EQ(session->CopyToCachedStuff(3, "b", "new", 0), 3u);
  EXPECT_EQ(SegmentUse("b"), (std::vector<uint32_t>{3}));
}

}  // namespace

namespace {

// A segment made for bytes written at once may reuse a block that held other bytes: everything after the written
// bytes is still zero, as in a freshly cleared buffer.
TEST_F(CacheTest, ReusedBlocksAreZeroAfterTheBytesWritten) {
  struct Case {
    const char* name;
    uint32_t count;
    uint16_t kind;
    uint32_t used;   // whole-copy entries count their terminator
    uint32_t block;  // the pool block the segment lies in
  };
  const Case cases[] = {{"plain", 10, 0, 10, 65406},       {kActOnTextCacheName, 300, 0, 300, 16384},
                        {"whole", 20000, 7, 20001, 32768}, {"full", 65406, 0, 65406, 65406},
                        {"heap", 70000, 3, 70001, 81920}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* dirty = TrackedAlloc(session.get(), 1, "dirty", c.block, 0);  // left free with other bytes in it
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAB, c.block);
    TrackedFree(session.get(), 2, "dirty", dirty);

    const std::string bytes = Pattern(c.count);
    ASSERT_EQ(session->CopyToCachedStuff(c.count, c.name, bytes.data(), c.kind), c.count);
    cachedstuff_info* s = session->GetNextCache(c.name, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data, dirty);  // the same block again
    EXPECT_EQ(s->used, c.used);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), c.count), bytes);
    EXPECT_TRUE(std::all_of(s->data + c.count, s->data + c.block, [](uint8_t b) { return b == 0; }));
    session->CleanUpCachedStuff(nullptr);
  }
}

}  // namespace
