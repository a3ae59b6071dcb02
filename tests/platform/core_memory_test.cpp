// Memory handles and pool memory of the platform core.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/memory.h"
#include "platform/host.h"

namespace {

TEST(CoreMemory, HandleRoundTripAndZeroFill) {
  const uint32_t live = HostLiveMemoryHandles();
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(NotesAllocHandle(kMemBlockType, 70000, &h), NOERROR);  // above 64 KB works
  EXPECT_NE(h, NULLHANDLE);
  EXPECT_EQ(NotesHandleSize(h), 70000u);
  auto* p = static_cast<unsigned char*>(NotesLockHandle(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[69999], 0);
  p[10] = 7;
  EXPECT_EQ(NotesUnlockHandle(h), 1);
  EXPECT_EQ(NotesUnlockHandle(h), 0);  // not locked any more
  EXPECT_EQ(HostLiveMemoryHandles(), live + 1);
  EXPECT_EQ(NotesFreeHandle(h), NOERROR);
  EXPECT_EQ(HostLiveMemoryHandles(), live);
}

TEST(CoreMemory, UnknownFreedAndWrongKindHandlesGiveAStatus) {
  DHANDLE h = NULLHANDLE;
  MEMBLOCK b = 0;
  ASSERT_EQ(NotesAllocHandle(kMemBlockType, 16, &h), NOERROR);
  ASSERT_EQ(NotesAllocMemoryBlock(kMemBlockType, 16, &b), NOERROR);
  // a handle is not a memory block and the other way round
  EXPECT_EQ(NotesLockMemoryBlock(h), nullptr);
  EXPECT_EQ(NotesFreeMemoryBlock(h), ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesLockHandle(b), nullptr);
  EXPECT_EQ(NotesFreeHandle(b), ERR_INVALID_HANDLE);
  EXPECT_NE(NotesLockMemoryBlock(b), nullptr);
  EXPECT_EQ(NotesUnlockMemoryBlock(b), 1);
  EXPECT_EQ(NotesFreeMemoryBlock(b), NOERROR);
  EXPECT_EQ(NotesFreeHandle(h), NOERROR);
  for (DHANDLE gone : {h, b, NULLHANDLE, 0xFFFFFFF0u}) {
    EXPECT_EQ(NotesLockHandle(gone), nullptr);
    EXPECT_EQ(NotesUnlockHandle(gone), 0);
    EXPECT_EQ(NotesFreeHandle(gone), ERR_INVALID_HANDLE);
    EXPECT_EQ(NotesFreeMemoryBlock(gone), ERR_INVALID_HANDLE);
    EXPECT_EQ(NotesReallocHandle(gone, 10), ERR_INVALID_HANDLE);
    EXPECT_EQ(NotesHandleSize(gone), 0u);
  }
  EXPECT_EQ(NotesAllocHandle(kMemBlockType, 16, nullptr), ERR_BAD_ARGUMENT);
}

TEST(CoreMemory, NumbersAreNeverReused) {
  DHANDLE first = NULLHANDLE, second = NULLHANDLE;
  ASSERT_EQ(NotesAllocHandle(kMemBlockType, 8, &first), NOERROR);
  ASSERT_EQ(NotesFreeHandle(first), NOERROR);
  ASSERT_EQ(NotesAllocHandle(kMemBlockType, 8, &second), NOERROR);
  EXPECT_GT(second, first);
  EXPECT_EQ(NotesFreeHandle(first), ERR_INVALID_HANDLE);  // the old number stays dead
  EXPECT_EQ(NotesFreeHandle(second), NOERROR);
}

TEST(CoreMemory, ReallocKeepsDataZeroFillsGrowthAndRefusesWhileLocked) {
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(NotesAllocHandle(kMemBlockType, 4, &h), NOERROR);
  std::memcpy(NotesLockHandle(h), "abcd", 4);
  EXPECT_EQ(NotesReallocHandle(h, 100), ERR_HANDLE_LOCKED);
  NotesUnlockHandle(h);
  ASSERT_EQ(NotesReallocHandle(h, 100000), NOERROR);
  auto* p = static_cast<unsigned char*>(NotesLockHandle(h));
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  EXPECT_EQ(p[4], 0);
  EXPECT_EQ(p[99999], 0);
  NotesUnlockHandle(h);
  EXPECT_EQ(NotesHandleSize(h), 100000u);
  EXPECT_EQ(NotesFreeHandle(h), NOERROR);
}

namespace {

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

TEST(CoreMemory, ALargeZeroFilledHandleWrittenInPlacesHoldsOnlyThosePages) {
  // Where the system gives every large mapping huge pages anyway, resident memory says nothing about the block.
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(thp, mode);
  if (mode.find("[always]") != std::string::npos) GTEST_SKIP() << "huge pages for every mapping";
  constexpr uint32_t kSize = 64u << 20;
  const long before = ResidentKb();
  ASSERT_GT(before, 0);
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(NotesAllocHandle(kMemBlockType, kSize, &h), NOERROR);
  auto* p = static_cast<unsigned char*>(NotesLockHandle(h));
  for (uint32_t at = 0; at < kSize; at += 1u << 20) p[at] = 1;
  const long added = ResidentKb() - before;
  EXPECT_EQ(p[kSize - 1], 0);
  NotesUnlockHandle(h);
  EXPECT_EQ(NotesFreeHandle(h), NOERROR);
  EXPECT_LT(added, 8 * 1024) << "KB made present by 64 writes";
}

// Blocks made together: under a megabyte each is a heap block; from a megabyte they share one mapping. Either
// way each keeps its own bytes, size, spare zero byte, resize and free, and the last free gives everything back.
TEST(CoreMemory, BlocksMadeTogetherLiveAndDieOneByOne) {
  const uint32_t live = HostLiveMemoryHandles();
  for (const uint32_t each : {3000u, 30750u}) {  // 40 blocks: 120 KB (heap), 1.2 MB (one mapping)
    SCOPED_TRACE(each);
    std::vector<uint32_t> sizes(40, each);
    sizes[3] = 0;
    sizes[7] = 1;
    sizes[9] = 200000;  // its whole pages go back when it is freed before the others
    std::vector<DHANDLE> h(sizes.size(), 99);
    ASSERT_EQ(zelto_platform::AllocMemoryToFillTogether(zelto_platform::MemKind::Handle, sizes.data(), sizes.size(),
                                                        h.data()),
              NOERROR);
    EXPECT_EQ(HostLiveMemoryHandles(), live + sizes.size());
    for (size_t i = 0; i < h.size(); ++i) {
      EXPECT_EQ(NotesHandleSize(h[i]), sizes[i]);
      auto* p = static_cast<unsigned char*>(NotesLockHandle(h[i]));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p[sizes[i]], 0) << "spare byte of block " << i;
      std::memset(p, static_cast<int>(i + 1), sizes[i]);
      NotesUnlockHandle(h[i]);
    }
    auto intact = [&](size_t i) {  // as written, up to the size it was made with
      auto* p = static_cast<unsigned char*>(NotesLockHandle(h[i]));
      bool same = p != nullptr;
      for (uint32_t k = 0; same && k < std::min(NotesHandleSize(h[i]), sizes[i]); ++k) same = p[k] == static_cast<unsigned char>(i + 1);
      NotesUnlockHandle(h[i]);
      return same;
    };
    for (size_t i = 0; i < h.size(); ++i) EXPECT_TRUE(intact(i)) << "block " << i;
    // Free every other block, the large one first; resize two (one grows, one shrinks): the rest stay as written.
    EXPECT_EQ(NotesFreeHandle(h[9]), NOERROR);
    for (size_t i = 0; i < h.size(); i += 2) EXPECT_EQ(NotesFreeHandle(h[i]), NOERROR);
    ASSERT_EQ(NotesReallocHandle(h[1], each + 5000), NOERROR);
    ASSERT_EQ(NotesReallocHandle(h[5], 10), NOERROR);
    auto* grown = static_cast<unsigned char*>(NotesLockHandle(h[1]));
    EXPECT_EQ(grown[each - 1], 2);
    EXPECT_EQ(grown[each], 0);
    EXPECT_EQ(grown[each + 4999], 0);
    NotesUnlockHandle(h[1]);
    for (size_t i = 1; i < h.size(); i += 2) {
      if (i != 9) EXPECT_TRUE(intact(i)) << "block " << i;
    }
    EXPECT_EQ(NotesFreeHandle(h[9]), ERR_INVALID_HANDLE);
    for (size_t i = 1; i < h.size(); i += 2) {
      if (i != 9) EXPECT_EQ(NotesFreeHandle(h[i]), NOERROR);
    }
    EXPECT_EQ(HostLiveMemoryHandles(), live);
  }
  // All or nothing: a forced failure of one block leaves no handle made.
  std::vector<uint32_t> sizes(64, 30750u);
  std::vector<DHANDLE> h(sizes.size(), 99);
  HostFailNextAllocations(1);
  EXPECT_EQ(zelto_platform::AllocMemoryToFillTogether(zelto_platform::MemKind::Handle, sizes.data(), sizes.size(),
                                                      h.data()),
            ERR_MEMORY);
  EXPECT_EQ(std::count(h.begin(), h.end(), NULLHANDLE), static_cast<long>(h.size()));
  EXPECT_EQ(HostLiveMemoryHandles(), live);
  HostFailNextAllocations(0);
}

// The pages of blocks made together go back to the system as the blocks are freed, a few hundred KB at a time when
// they are freed in turn (a note's values), while the blocks still live keep theirs and their bytes.
TEST(CoreMemory, FreedBlocksMadeTogetherGiveTheirPagesBack) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<uint32_t> sizes(64, 30750u);  // 1.9 MB: one mapping of small pages
  std::vector<DHANDLE> h(sizes.size());
  ASSERT_EQ(zelto_platform::AllocMemoryToFillTogether(zelto_platform::MemKind::Handle, sizes.data(), sizes.size(),
                                                      h.data()),
            NOERROR);
  std::vector<unsigned char*> at(h.size());
  for (size_t i = 0; i < h.size(); ++i) {
    at[i] = static_cast<unsigned char*>(NotesLockHandle(h[i]));
    std::memset(at[i], static_cast<int>(i + 1), sizes[i]);
    NotesUnlockHandle(h[i]);
  }
  // Of the pages wholly inside blocks first..last: how many are present, and how many there are.
  auto present = [&](size_t first, size_t last) {
    const uintptr_t from = (reinterpret_cast<uintptr_t>(at[first]) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(at[last]) + sizes[last]) & ~(page - 1);
    std::vector<unsigned char> in((to - from) / page);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(from), to - from, in.data()), 0);
    const auto n = std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; });
    return std::pair<size_t, size_t>(static_cast<size_t>(n), in.size());
  };
  const auto [freed, freedPages] = present(0, 39);
  ASSERT_GT(freedPages, 250u);
  EXPECT_EQ(freed, freedPages);
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(NotesFreeHandle(h[i]), NOERROR);
  EXPECT_LE(present(0, 39).first, (256u << 10) / page) << "of " << freedPages << " pages of the 40 blocks freed";
  const auto [kept, keptPages] = present(41, 63);
  EXPECT_EQ(kept, keptPages);
  for (size_t i = 40; i < h.size(); ++i) {
    auto* p = static_cast<unsigned char*>(NotesLockHandle(h[i]));
    ASSERT_EQ(p, at[i]);
    EXPECT_EQ(std::count(p, p + sizes[i], static_cast<unsigned char>(i + 1)), static_cast<long>(sizes[i])) << i;
    NotesUnlockHandle(h[i]);
    EXPECT_EQ(NotesFreeHandle(h[i]), NOERROR);
  }
}

// Blocks made in turn (sizes learnt one by one) keep the contract of blocks made together: own bytes, spare zero
// byte, resize and free on their own, also before the maker ends; a block larger than the room reserved at a time
// gets a mapping of its own; a forced failure makes no handle; everything goes with the last free.
TEST(CoreMemory, BlocksMadeInTurnLiveAndDieOneByOne) {
  const uint32_t live = HostLiveMemoryHandles();
  std::vector<uint32_t> sizes(40, 30750u);
  sizes[3] = 0;
  sizes[7] = 1;
  sizes[9] = 200000;
  sizes[20] = (64u << 20) + 5;  // more than one reservation: a mapping of its own, the next blocks another
  std::vector<DHANDLE> h(sizes.size(), NULLHANDLE);
  auto fill = [&](size_t i) {
    auto* p = static_cast<unsigned char*>(NotesLockHandle(h[i]));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[sizes[i]], 0) << "spare byte of block " << i;
    std::memset(p, static_cast<int>(i + 1), sizes[i]);
    NotesUnlockHandle(h[i]);
  };
  auto intact = [&](size_t i) {
    auto* p = static_cast<unsigned char*>(NotesLockHandle(h[i]));
    const uint32_t n = std::min(NotesHandleSize(h[i]), sizes[i]);
    const bool same = p != nullptr && std::count(p, p + n, static_cast<unsigned char>(i + 1)) == n;
    NotesUnlockHandle(h[i]);
    return same;
  };
  {
    zelto_platform::BlocksInTurn turn(zelto_platform::MemKind::Handle);
    for (size_t i = 0; i < h.size(); ++i) {
      ASSERT_EQ(turn.Add(sizes[i], &h[i]), NOERROR) << i;
      EXPECT_EQ(NotesHandleSize(h[i]), sizes[i]);
      fill(i);
      if (i == 10) {  // before the maker ends: one freed, one grown out of the mapping
        EXPECT_EQ(NotesFreeHandle(h[9]), NOERROR);
        ASSERT_EQ(NotesReallocHandle(h[5], 40000), NOERROR);
        auto* grown = static_cast<unsigned char*>(NotesLockHandle(h[5]));
        EXPECT_EQ(grown[30749], 6);
        EXPECT_EQ(grown[30750], 0);
        EXPECT_EQ(grown[40000], 0);
        NotesUnlockHandle(h[5]);
      }
    }
    HostFailNextAllocations(1);
    DHANDLE failed = 99;
    EXPECT_EQ(turn.Add(100, &failed), ERR_MEMORY);
    EXPECT_EQ(failed, NULLHANDLE);
    HostFailNextAllocations(0);
  }  // ends: the room no block took goes back
  EXPECT_EQ(HostLiveMemoryHandles(), live + sizes.size() - 1);
  for (size_t i = 0; i < h.size(); ++i) {
    if (i != 9) EXPECT_TRUE(intact(i)) << "block " << i;
  }
  EXPECT_EQ(NotesFreeHandle(h[9]), ERR_INVALID_HANDLE);
  for (size_t i = 0; i < h.size(); ++i) {
    if (i != 9) EXPECT_EQ(NotesFreeHandle(h[i]), NOERROR);
  }
  EXPECT_EQ(HostLiveMemoryHandles(), live);
  // A maker whose blocks are all freed before it ends, and one that made none.
  zelto_platform::BlocksInTurn turn(zelto_platform::MemKind::Handle);
  ASSERT_EQ(turn.Add(30750u, &h[0]), NOERROR);
  EXPECT_EQ(NotesFreeHandle(h[0]), NOERROR);
  turn.End();
  turn.End();
  EXPECT_EQ(HostLiveMemoryHandles(), live);
}

// Blocks of a mapping freed together (the end of a list) leave its memory kept for the next blocks made in turn,
// which take it instead of fresh memory and get the sizes, spare bytes and contents of their own. A release that
// leaves blocks of a mapping alive gives the freed blocks' pages back and keeps nothing of it, as one by one.
// Kept memory is at most 64 MB, and releases that need none give it back within a few.
TEST(CoreMemory, BlocksFreedTogetherKeepTheirMemoryForTheNextBlocks) {
  auto drain = [] {
    for (int i = 0; i < 9; ++i) PlatformFreeHandlesTogether(nullptr, 0);
  };
  drain();
  ASSERT_EQ(HostKeptMemory(), 0u);
  const uint32_t live = HostLiveMemoryHandles();
  constexpr uint32_t kSize = 30750;
  auto make = [](std::vector<DHANDLE>& h, int seed) {
    zelto_platform::BlocksInTurn turn(zelto_platform::MemKind::Handle);
    h.assign(200, NULLHANDLE);  // about 6 MB
    for (size_t i = 0; i < h.size(); ++i) {
      ASSERT_EQ(turn.Add(kSize, &h[i]), NOERROR);
      auto* p = static_cast<unsigned char*>(NotesLockHandle(h[i]));
      EXPECT_EQ(p[kSize], 0) << "spare byte of block " << i;
      std::memset(p, static_cast<int>(seed + i), kSize);
      NotesUnlockHandle(h[i]);
    }
  };
  auto intact = [](DHANDLE h, unsigned char c) {
    auto* p = static_cast<unsigned char*>(NotesLockHandle(h));
    const bool same = p != nullptr && NotesHandleSize(h) == kSize && std::count(p, p + kSize, c) == kSize && p[kSize] == 0;
    NotesUnlockHandle(h);
    return same;
  };
  std::vector<DHANDLE> first, second;
  make(first, 1);
  PlatformFreeHandlesTogether(first.data(), static_cast<uint32_t>(first.size()));
  EXPECT_EQ(HostLiveMemoryHandles(), live);
  const uint64_t kept = HostKeptMemory();
  EXPECT_GE(kept, 4u << 20);
  make(second, 7);
  EXPECT_LT(HostKeptMemory(), kept) << "the second blocks took kept memory";
  for (size_t i = 0; i < second.size(); ++i) EXPECT_TRUE(intact(second[i], static_cast<unsigned char>(7 + i))) << i;

  // The first half freed together (an unknown handle among them is passed over): their pages go back.
  const uint64_t before = HostKeptMemory();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* from = static_cast<unsigned char*>(NotesLockHandle(second[0]));
  NotesUnlockHandle(second[0]);
  std::vector<DHANDLE> half(second.begin(), second.begin() + 100);
  half.push_back(first[0]);
  PlatformFreeHandlesTogether(half.data(), static_cast<uint32_t>(half.size()));
  EXPECT_EQ(HostKeptMemory(), before);
  const uintptr_t start = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
  const size_t length = 99 * (kSize + 1) & ~(page - 1);
  std::vector<unsigned char> in(length / page);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(start), length, in.data()), 0);
  EXPECT_LE(std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }),
            static_cast<long>((256u << 10) / page))
      << "pages of the freed blocks still present";
  for (size_t i = 100; i < second.size(); ++i) {
    EXPECT_TRUE(intact(second[i], static_cast<unsigned char>(7 + i))) << i;
    EXPECT_EQ(NotesFreeHandle(second[i]), NOERROR);
  }
  EXPECT_EQ(HostLiveMemoryHandles(), live);
  EXPECT_EQ(HostKeptMemory(), before) << "blocks freed one by one keep nothing";

  // 34 blocks of 2 MB made together and freed together: up to 64 MB kept, the rest given back; then releases that need
  // nothing give it all back.
  std::vector<uint32_t> sizes(34, 2u << 20);
  std::vector<DHANDLE> big(sizes.size());
  ASSERT_EQ(zelto_platform::AllocMemoryToFillTogether(zelto_platform::MemKind::Handle, sizes.data(), sizes.size(),
                                                      big.data()),
            NOERROR);
  PlatformFreeHandlesTogether(big.data(), static_cast<uint32_t>(big.size()));
  EXPECT_LE(HostKeptMemory(), 64u << 20);
  EXPECT_GT(HostKeptMemory(), 62u << 20);
  EXPECT_EQ(HostLiveMemoryHandles(), live);
  drain();
  EXPECT_EQ(HostKeptMemory(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// In checked builds a byte past a block of a shared mapping, or a freed block, is caught as on the heap.
TEST(CoreMemoryDeathTest, BytesOutsideABlockMadeTogetherAreCaught) {
  std::vector<uint32_t> sizes(40, 30750u);
  std::vector<DHANDLE> h(sizes.size());
  ASSERT_EQ(zelto_platform::AllocMemoryToFillTogether(zelto_platform::MemKind::Handle, sizes.data(), sizes.size(),
                                                      h.data()),
            NOERROR);
  auto* p = static_cast<volatile unsigned char*>(NotesLockHandle(h[0]));
  EXPECT_DEATH(p[30752] = 1, "");
  NotesUnlockHandle(h[0]);
  NotesFreeHandle(h[0]);
  EXPECT_DEATH((void)p[100], "");
  for (size_t i = 1; i < h.size(); ++i) NotesFreeHandle(h[i]);
  // The same for blocks made in turn, the last one also before the room behind it is given back.
  zelto_platform::BlocksInTurn turn(zelto_platform::MemKind::Handle);
  ASSERT_EQ(turn.Add(30750u, &h[0]), NOERROR);
  ASSERT_EQ(turn.Add(30750u, &h[1]), NOERROR);
  p = static_cast<volatile unsigned char*>(NotesLockHandle(h[1]));
  EXPECT_DEATH(p[30752] = 1, "");
  NotesUnlockHandle(h[1]);
  turn.End();
  NotesFreeHandle(h[0]);
  EXPECT_DEATH((void)p[-100], "");
  NotesFreeHandle(h[1]);
}
#endif

TEST(CoreMemory, ForcedFailuresAndAttachedObjects) {
  HostFailNextAllocations(2);
  DHANDLE h = 77;
  MEMBLOCK b = 77;
  EXPECT_EQ(NotesAllocHandle(kMemBlockType, 8, &h), ERR_MEMORY);
  EXPECT_EQ(h, NULLHANDLE);
  EXPECT_EQ(NotesAllocMemoryBlock(kMemBlockType, 8, &b), ERR_MEMORY);
  ASSERT_EQ(NotesAllocHandle(kMemBlockType, 8, &h), NOERROR);  // the hook is used up

  static int cleaned = 0;
  int object = 5;
  ASSERT_EQ(zelto_platform::AttachToMemory(h, &object, [](void* o) { cleaned = *static_cast<int*>(o); }),
            NOERROR);
  EXPECT_EQ(zelto_platform::AttachedObject(h), &object);
  zelto_platform::MemKind kind;
  EXPECT_EQ(zelto_platform::MemoryKind(h, &kind), NOERROR);
  EXPECT_EQ(kind, zelto_platform::MemKind::Handle);
  EXPECT_EQ(NotesFreeHandle(h), NOERROR);
  EXPECT_EQ(cleaned, 5);
  HostFailNextAllocations(0);
}

TEST(CoreMemory, ThreadsGetDistinctHandles) {
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<DHANDLE>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < kEach; ++i) {
        DHANDLE h = NULLHANDLE;
        if (NotesAllocHandle(kMemBlockType, 64, &h) != NOERROR) return;
        static_cast<unsigned char*>(NotesLockHandle(h))[63] = static_cast<unsigned char>(t);
        NotesUnlockHandle(h);
        seen[t].push_back(h);
        if (i % 2 == 0) NotesFreeHandle(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<DHANDLE> all;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
    all.insert(seen[t].begin(), seen[t].end());
    for (size_t i = 1; i < seen[t].size(); i += 2) {
      EXPECT_EQ(static_cast<unsigned char*>(NotesLockHandle(seen[t][i]))[63], t);
      NotesUnlockHandle(seen[t][i]);
      NotesFreeHandle(seen[t][i]);
    }
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
