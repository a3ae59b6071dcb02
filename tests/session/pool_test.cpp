// The session's tracked memory pool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "session/pool.h"
#include "session/session_fixture.h"
#include "testkit/fixture.h"

namespace {

class PoolTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ClearCaptures();
  }
  size_t BlockCount() const {
    size_t n = 0;
    for (memblock_info* b = session->globals->blocks; b != nullptr; b = b->next) ++n;
    return n;
  }
  bool SortedLargestFirst() const {
    for (memblock_info* b = session->globals->blocks; b != nullptr && b->next != nullptr; b = b->next) {
      if (b->size < b->next->size) return false;
    }
    return true;
  }
};

TEST_F(PoolTest, SizeClassesReuseAndHeapBlocks) {
  struct Case {
    uint32_t request;
    uint32_t block;
    uint16_t backing;
  };
  const Case cases[] = {
      {2, 32, kBackingPool},          {32, 32, kBackingPool},         {33, 128, kBackingPool},
      {128, 128, kBackingPool},       {129, 256, kBackingPool},       {256, 256, kBackingPool},
      {257, 512, kBackingPool},       {4096, 4096, kBackingPool},     {4097, 6144, kBackingPool},
      {16384, 16384, kBackingPool},   {16385, 32768, kBackingPool},   {49152, 49152, kBackingPool},
      {49153, 65406, kBackingPool},   {65406, 65406, kBackingPool},   {65407, 65536, kBackingHeap},
      {100000, 114688, kBackingHeap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    memblock_info* b = AllocTrackedBlockLarge(session.get(), __LINE__, "pooltest", c.request, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, c.block);
    EXPECT_EQ(b->backing, c.backing);
    EXPECT_EQ(b->segment, c.block <= 65406 ? 1u : 0u);
    EXPECT_STREQ(b->label, "pooltest");
    const uint32_t uses = b->uses;
    void* data = b->data;
    ReleaseTrackedBlock(session.get(), b);
    EXPECT_EQ(b->label[0], '\0');
    EXPECT_EQ(b->line, 0);
    // the same class again: the same block, taken once more, still locked
    memblock_info* again = AllocTrackedBlockLarge(session.get(), __LINE__, "pooltest", c.request, 0);
    EXPECT_EQ(again, b);
    EXPECT_EQ(again->uses, uses + 1);
    EXPECT_EQ(again->data, data);
    ReleaseTrackedBlock(session.get(), again);
  }
  EXPECT_TRUE(SortedLargestFirst());
  EXPECT_TRUE(LogLines().empty());

  // A free 65,536-byte heap block is not taken for a platform-sized request, but is for its own size.
  memblock_info* heap = nullptr;
  for (memblock_info* b = session->globals->blocks; b != nullptr; b = b->next) {
    if (b->size == 65536) heap = b;
  }
  ASSERT_NE(heap, nullptr);
  memblock_info* seg = AllocTrackedBlockLarge(session.get(), 1, "pooltest", 49153, 0);
  EXPECT_NE(seg, heap);
  EXPECT_EQ(seg->size, 65406u);
  EXPECT_EQ(AllocTrackedBlockLarge(session.get(), 1, "pooltest", 65536, 0), heap);
  // a large request without an exact fit takes the smallest free block of at most twice its size
  memblock_info* big = AllocTrackedBlockLarge(session.get(), 1, "pooltest", 120000, 0);  // 131,072
  ReleaseTrackedBlock(session.get(), big);
  memblock_info* smaller = AllocTrackedBlockLarge(session.get(), 1, "pooltest", 100000, 0);  // 114,688 again
  ReleaseTrackedBlock(session.get(), smaller);
  EXPECT_EQ(AllocTrackedBlockLarge(session.get(), 1, "pooltest", 70000, 0), smaller);  // wants 81,920
  // the half is compared with the request itself, not its rounded size: 131,072 is more than twice 65,407, so a
  // new block is made; for a request of 65,536 it is exactly twice and fits
  memblock_info* fresh = AllocTrackedBlockLarge(session.get(), 1, "pooltest", 65407, 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh != heap && fresh != big && fresh != smaller);
  EXPECT_EQ(fresh->size, 65536u);
  EXPECT_EQ(fresh->uses, 1u);
  EXPECT_EQ(AllocTrackedBlockLarge(session.get(), 1, "pooltest", 65536, 0), big);
  EXPECT_TRUE(SortedLargestFirst());
}

TEST_F(PoolTest, RejectedRequestsAndLargeRounding) {
  EXPECT_EQ(TrackedAlloc(session.get(), 1, "pooltest", 0, 0), nullptr);
  EXPECT_EQ(TrackedAlloc(nullptr, 1, "pooltest", 10, 0), nullptr);
  EXPECT_EQ(TrackedAlloc(session.get(), 1, nullptr, 10, 0), nullptr);
  EXPECT_EQ(PoolLargeSize(65407), 65536u);
  EXPECT_EQ(PoolLargeSize(4294950000u), 4294950912u);  // within 16,384 of the top: multiples of 2,048
  EXPECT_EQ(PoolLargeSize(4294967253u), 4294967254u);  // the largest accepted request: served in full, even
  // A request above that cannot be served in full: it is refused, never answered with a shorter block.
  EXPECT_EQ(PoolLargeSize(4294967254u), 0u);
  EXPECT_EQ(PoolLargeSize(4294967295u), 0u);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(session->ZeltoAllocPtr(1, "pooltest", 0xFFFFFFFFu, 0), nullptr);
  EXPECT_EQ(TrackedAlloc(session.get(), 7, "pooltest", 4294967254u, 0), nullptr);
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("Vexil: Memory allocation error at 7 in pooltest"), std::string::npos);
}

TEST_F(PoolTest, OneByteRequestsShareTheConstantEmptyText) {
  char* a = static_cast<char*>(TrackedAlloc(session.get(), 1, "pooltest", 1, 1));
  char* dup = TrackedStrDup(session.get(), 2, "pooltest", "", 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, dup);
  EXPECT_EQ(a, PoolEmptyText());
  memblock_info* constant = session->globals->constant_block;
  ASSERT_NE(constant, nullptr);
  EXPECT_STREQ(constant->label, "*CONSTANT");
  EXPECT_EQ(constant->backing, kBackingConstant);
  EXPECT_EQ(constant->uses, 2u);
  // a caller that writes into it does not change what the next empty copy sees
  a[0] = 'x';
  EXPECT_STREQ(TrackedStrDup(session.get(), 3, "pooltest", "", 0), "");
  const size_t blocks = BlockCount();
  TrackedFree(session.get(), 4, "pooltest", dup);  // ignored, logs nothing
  EXPECT_EQ(BlockCount(), blocks);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(PoolTest, StrDupCopiesAtMostCountAndStopsAtNul) {
  char* whole = TrackedStrDup(session.get(), 1, "pooltest", "hello", 0);
  EXPECT_STREQ(whole, "hello");
  char* part = TrackedStrDup(session.get(), 1, "pooltest", "hello", 3);
  EXPECT_STREQ(part, "hel");
  const char withNul[] = {'a', '\0', 'b', 'c'};
  char* early = TrackedStrDup(session.get(), 1, "pooltest", withNul, 4);
  EXPECT_EQ(std::memcmp(early, "a\0\0\0\0", 5), 0);
  EXPECT_EQ(TrackedStrDup(session.get(), 1, "pooltest", nullptr, 0), nullptr);
  std::string longText(70000, 'q');
  char* big = TrackedStrDup(session.get(), 1, "pooltest", longText.c_str(), 0);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(std::string(big), longText);
}

TEST_F(PoolTest, FreeingAnUnknownPointerIsLoggedNotPerformed) {
  memblock_info* b = AllocTrackedBlock(session.get(), 42, "pooltest", 32, 0);
  ASSERT_NE(b, nullptr);
  char* inside = static_cast<char*>(b->data) + 10;
  TrackedFree(session.get(), 77, "caller", inside);
  ASSERT_EQ(LogLines().size(), 2u);
  EXPECT_EQ(LogLines()[0],
            "At line 77 in file caller, attempted to deallocate a pointer not allocated through system.");
  EXPECT_EQ(LogLines()[1], "1) Might be related to item of size 32 allocated at line 42 in file pooltest");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "Attempted to deallocate a pointer not allocated through system.");
  EXPECT_STREQ(b->label, "pooltest");  // still in use
  EXPECT_EQ(b->line, 42);

  // a pointer far from every block gets the refusal alone; a double free with keep-locked on changes nothing
  ClearCaptures();
  int local = 0;
  TrackedFree(session.get(), 78, "caller", &local);
  EXPECT_EQ(LogLines().size(), 1u);
  ClearCaptures();
  TrackedFree(session.get(), 79, "caller", b->data);
  TrackedFree(session.get(), 80, "caller", b->data);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(b->label[0], '\0');
}

TEST_F(PoolTest, SessionEndReportsBlocksInUseAndFreesAll) {
  const uint32_t handlesBefore = HostLiveMemoryHandles();
  ASSERT_NE(AllocTrackedBlock(session.get(), 10, "alpha", 100, 0), nullptr);
  ASSERT_NE(TrackedAlloc(session.get(), 20, "beta", 70000, 0), nullptr);
  void* freed = TrackedAlloc(session.get(), 30, "gamma", 500, 0);
  TrackedFree(session.get(), 31, "gamma", freed);
  ZeltoDeallocate(session.get(), 0);
  EXPECT_EQ(session->globals->blocks, nullptr);
  EXPECT_EQ(session->globals->constant_block, nullptr);
  ASSERT_EQ(LogLines().size(), 2u);
  EXPECT_EQ(LogLines()[0], "ZeltoDeallocate all: Freeing item of size 81920 allocated at line 20 in file beta");
  EXPECT_EQ(LogLines()[1], "ZeltoDeallocate all: Freeing item of size 128 allocated at line 10 in file alpha");
  EXPECT_EQ(HostLiveMemoryHandles(), handlesBefore - 1);  // the session's first 65,406-byte block went too
}

TEST_F(PoolTest, DeallocateOnlyWhenInUse) {
  ZeltoDeallocate(session.get(), 1);  // only the free starting block: nothing happens
  EXPECT_EQ(BlockCount(), 1u);
  AllocTrackedBlock(session.get(), 5, "held", 40, 0);
  ZeltoDeallocate(session.get(), 1);
  EXPECT_EQ(BlockCount(), 0u);
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(PoolTest, PlatformFailureGivesNullAndTheLogLines) {
  for (int oldModel = 0; oldModel <= 1; ++oldModel) {
    SCOPED_TRACE(oldModel);
    ClearCaptures();
    session->globals->old_memory_model = oldModel;
    const size_t blocks = BlockCount();
    HostFailNextAllocations(1);
    EXPECT_EQ(TrackedAlloc(session.get(), 99, "failing", 300, 0), nullptr);
    EXPECT_EQ(BlockCount(), blocks);  // the header never joined the list
    ASSERT_EQ(LogLines().size(), 2u);
    EXPECT_EQ(LogLines()[0], oldModel ? "Zelto: Unable to allocate 512 bytes of memory.: Insufficient memory"
                                      : "Zelto: Unable to allocate 512 bytes of memory: Insufficient memory");
    EXPECT_EQ(LogLines()[1], "Vexil: Memory allocation error at 99 in failing: Insufficient memory");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Vexil: Memory allocation error", "Vexil: Memory allocation error"}));
    // the next request works again
    EXPECT_NE(TrackedAlloc(session.get(), 100, "failing", 300, 0), nullptr);
  }
  ClearCaptures();
  PoolFailNextHeapAllocations(1);
  EXPECT_EQ(TrackedAlloc(session.get(), 101, "heap", 70000, 0), nullptr);
  ASSERT_EQ(LogLines().size(), 2u);
  EXPECT_EQ(LogLines()[0], "Zelto: Unable to successfully allocate 81920 bytes of memory: Insufficient memory");
  EXPECT_EQ(LogLines()[1], "Vexil: Memory allocation error at 101 in heap: Insufficient memory");
}

TEST_F(PoolTest, OldModelAndReleasedMemoryUsePlatformHandles) {
  session->globals->old_memory_model = 1;
  session->globals->keep_locked = 0;
  memblock_info* b = AllocTrackedBlock(session.get(), 1, "oldmodel", 200, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->backing, kBackingHandle);
  EXPECT_NE(NotesHandleSize(b->handle), 0u);
  ReleaseTrackedBlock(session.get(), b);
  EXPECT_EQ(b->data, nullptr);  // unlocked while free
  memblock_info* again = AllocTrackedBlock(session.get(), 2, "oldmodel", 150, 0);
  EXPECT_EQ(again, b);
  EXPECT_NE(again->data, nullptr);
}

TEST_F(PoolTest, TrimFreesFreeBlocksAndKeepsHeldOnes) {
  memblock_info* held = AllocTrackedBlock(session.get(), 1, "held", 5000, 0);
  for (int i = 0; i < 5; ++i) {
    memblock_info* b = AllocTrackedBlock(session.get(), 1, "temp", 5000, 0);
    (void)b;
  }
  for (memblock_info* b = session->globals->blocks; b != nullptr; b = b->next) {
    if (b != held) ReleaseTrackedBlock(session.get(), b);
  }
  ZeltoFreeUpExcess(session.get(), 0, 0);  // below every threshold: nothing goes
  EXPECT_EQ(BlockCount(), 7u);
  ZeltoFreeUpExcess(session.get(), 1, 0);
  ASSERT_EQ(BlockCount(), 1u);
  EXPECT_EQ(session->globals->blocks, held);
}

TEST_F(PoolTest, UnforcedTrimStartsAboveTheFreeByteThreshold) {
  // 30 free blocks of 65,406 bytes are exactly 1,962,180 bytes: kept; one more and every free block goes.
  for (int freeBlocks : {30, 31}) {
    SCOPED_TRACE(freeBlocks);
    ZeltoDeallocate(session.get(), 0);
    memblock_info* held = AllocTrackedBlock(session.get(), 1, "held", 100, 0);
    std::vector<memblock_info*> blocks;
    for (int i = 0; i < freeBlocks; ++i) blocks.push_back(AllocTrackedBlock(session.get(), 1, "big", 65406, 0));
    for (memblock_info* b : blocks) ReleaseTrackedBlock(session.get(), b);
    ZeltoFreeUpExcess(session.get(), 0, 0);
    EXPECT_EQ(BlockCount(), freeBlocks == 30 ? 31u : 1u);
    EXPECT_EQ(session->globals->blocks->size, freeBlocks == 30 ? 65406u : 128u);
    EXPECT_STREQ(held->label, "held");
  }
}

TEST_F(PoolTest, ManyFreeBlocksPassedTriggerAForcedTrim) {
  // 102 free blocks of 512 bytes lie before the first 256-byte block: the next 256-byte request trims them.
  std::vector<memblock_info*> blocks;
  for (int i = 0; i < 102; ++i) blocks.push_back(AllocTrackedBlock(session.get(), 1, "many", 512, 0));
  for (memblock_info* b : blocks) ReleaseTrackedBlock(session.get(), b);
  ReleaseTrackedBlock(session.get(), nullptr);
  ASSERT_NE(AllocTrackedBlock(session.get(), 2, "one", 256, 0), nullptr);
  EXPECT_EQ(BlockCount(), 1u);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(PoolTest, ExportedPointerFace) {
  void* p = session->ZeltoAllocPtr(12, "caller", 64, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[63], 0);
  session->ZeltoDeallocPtr(p);
  EXPECT_TRUE(LogLines().empty());
  session->ZeltoDeallocPtr(static_cast<char*>(p) + 1);
  ASSERT_GE(LogLines().size(), 1u);
  EXPECT_NE(LogLines()[0].find("in file lsxsessi, attempted to deallocate"), std::string::npos);
}

TEST_F(PoolTest, ManyLiveBlocksAreFreedAndReusedByTheirOwnPointers) {
  // Thousands of blocks of mixed sizes, freed in a scattered order and taken again: every free finds its block,
  // the list stays sorted, and a freed class is served from a block of that class without a new one.
  constexpr int kCount = 1600;
  const uint32_t sizes[] = {20, 100, 300, 2000, 5000, 20000, 65406, 70000};
  std::vector<void*> held(kCount);
  for (int i = 0; i < kCount; ++i) held[i] = TrackedAlloc(session.get(), i, "many", sizes[i % 8], 0);
  const size_t blocks = BlockCount();
  for (int i = 0; i < kCount; i += 7) TrackedFree(session.get(), 1, "many", held[(i * 13) % kCount]);
  EXPECT_TRUE(LogLines().empty());
  for (int i = 0; i < kCount; i += 7) {
    const int slot = (i * 13) % kCount;
    held[slot] = TrackedAlloc(session.get(), 2, "many", sizes[slot % 8], 0);
    ASSERT_NE(held[slot], nullptr);
  }
  EXPECT_EQ(BlockCount(), blocks);
  EXPECT_TRUE(SortedLargestFirst());
  for (void* p : held) TrackedFree(session.get(), 3, "many", p);
  EXPECT_TRUE(LogLines().empty());
  for (memblock_info* b = session->globals->blocks; b != nullptr; b = b->next) EXPECT_EQ(b->label[0], '\0');
}

TEST_F(PoolTest, FreeBlocksOfAClassAreTakenInListOrder) {
  // Five blocks of one class, released in a mixed order: each take gets the free block that stands first in the
  // list, the newest one, whatever the order of release; blocks of other classes in between change nothing.
  memblock_info* made[5];
  for (memblock_info*& b : made) {
    b = AllocTrackedBlock(session.get(), 1, "order", 600, 0);
    ASSERT_NE(AllocTrackedBlock(session.get(), 1, "other", 3000, 0), nullptr);
  }
  for (int i : {1, 3, 0, 4, 2}) ReleaseTrackedBlock(session.get(), made[i]);
  for (int i = 4; i >= 0; --i) {
    memblock_info* first = nullptr;  // the walk the rule describes
    for (memblock_info* b = session->globals->blocks; b != nullptr && first == nullptr; b = b->next)
      if (b->size == 1024 && b->label[0] == '\0') first = b;
    memblock_info* taken = AllocTrackedBlock(session.get(), 2, "order", 1000, 0);
    EXPECT_EQ(taken, first);
    EXPECT_EQ(taken, made[i]);
  }
  EXPECT_TRUE(SortedLargestFirst());
}

TEST_F(PoolTest, BlocksStayFoundAfterOthersAreTrimmed) {
  // Several thousand blocks, every other one freed and trimmed away: each block still held is found by its pointer
  // (freed without a refusal), and a pointer the pool gave back is refused.
  constexpr int kCount = 5000;
  const uint32_t sizes[] = {20, 100, 300, 2000, 5000};
  std::vector<void*> held(kCount);
  for (int i = 0; i < kCount; ++i) held[i] = TrackedAlloc(session.get(), i, "many", sizes[i % 5], 0);
  for (int i = 0; i < kCount; i += 2) TrackedFree(session.get(), 1, "many", held[i]);
  ZeltoFreeUpExcess(session.get(), 1, 0);
  EXPECT_EQ(BlockCount(), static_cast<size_t>(kCount / 2));
  EXPECT_TRUE(LogLines().empty());
  for (int i = 1; i < kCount; i += 2) TrackedFree(session.get(), 2, "many", held[i]);
  EXPECT_TRUE(LogLines().empty());
  for (memblock_info* b = session->globals->blocks; b != nullptr; b = b->next) EXPECT_EQ(b->label[0], '\0');
  // taken again, the freed blocks come back without new ones; a block that was trimmed is not known any more
  for (int i = 1; i < kCount; i += 2) held[i] = TrackedAlloc(session.get(), 3, "many", sizes[i % 5], 0);
  EXPECT_EQ(BlockCount(), static_cast<size_t>(kCount / 2));
  for (int i = 1; i < kCount; i += 2) TrackedFree(session.get(), 4, "many", held[i]);
  ZeltoFreeUpExcess(session.get(), 1, 0);
  EXPECT_EQ(BlockCount(), 0u);
  ClearCaptures();
  TrackedFree(session.get(), 5, "many", held[1]);  // compared only, never read
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_EQ(LogLines()[0], "At line 5 in file many, attempted to deallocate a pointer not allocated through system.");
}

}  // namespace
