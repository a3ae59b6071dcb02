// Memory handles and pool memory.
#include "platform/core/memory.h"

#include <sanitizer/asan_interface.h>  // marks a region's spare bytes unreadable in checked builds; no-op otherwise
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/host.h"

namespace zelto_platform {

// One mapping holding the bytes of several blocks made together (AllocMemoryToFillTogether, BlocksInTurn): made
// present in one step instead of a fault per page. It is unmapped when the last of its blocks is freed or moved
// out by a resize (a BlocksInTurn still adding to it counts as one of its blocks).
struct Region {
  unsigned char* base;
  size_t length;
  uint32_t live;  // blocks still in it
  // A run of freed blocks lying side by side whose pages have not gone back to the system yet.
  uintptr_t freedFrom = 0, freedTo = 0;
  bool gaveBack = false;  // some of its pages went back to the system (they are no longer present)
};

namespace {

struct MemEntry {
  MemKind kind;
  uint32_t size;
  uint32_t locks;
  uint32_t touches;  // locks and resizes since the block was made
  unsigned char* bytes;
  void* object;
  void (*cleanup)(void*);
  Region* region;  // the mapping holding `bytes`, or null for a block of the heap
};

struct MemTable {
  std::mutex mutex;
  std::unordered_map<uint32_t, MemEntry> entries;
  uint32_t next = 1;
  uint64_t live = 0;  // bytes of the entries' blocks
};

MemTable& Table() {
  static MemTable* table = new MemTable;  // lives for the whole process, also during static destruction
  return *table;
}

std::atomic<uint32_t> g_failNext{0};
std::atomic<uint64_t> g_memoryLimit{0};  // HostLimitMemory: 0, or the bytes the live blocks may come to

// Whether `more` bytes would take the live blocks past the limit a test set; caller holds the mutex.
bool PastLimitLocked(const MemTable& t, uint64_t more) {
  const uint64_t limit = g_memoryLimit.load();
  return limit != 0 && t.live + more > limit;
}

bool PastLimit(uint64_t more) {
  if (g_memoryLimit.load() == 0) return false;
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return PastLimitLocked(t, more);
}

bool TakeForcedFailure() {
  uint32_t n = g_failNext.load();
  while (n > 0) {
    if (g_failNext.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// Looks up a live entry of an allowed kind; caller holds the mutex.
MemEntry* Find(MemTable& t, uint32_t handle, bool poolBlock) {
  if (handle == NULLHANDLE) return nullptr;
  auto it = t.entries.find(handle);
  if (it == t.entries.end()) return nullptr;
  bool isPool = it->second.kind == MemKind::PoolBlock;
  return isPool == poolBlock ? &it->second : nullptr;
}

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Offset of each block in a region: 16-byte aligned as the heap's blocks are; checked builds leave an unreadable
// gap behind each block's spare byte, so a read or write past the block is caught as it is on the heap.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kRegionGap = 32;
#else
constexpr size_t kRegionGap = 0;
#endif

size_t SlotSize(uint32_t size) { return ((static_cast<size_t>(size) + 1 + 15) & ~size_t{15}) + kRegionGap; }

// ---- kept memory ----
// Present memory that a use gave up, kept for the next: a process that reads and frees large items one after the
// other would otherwise map, clear and give back the same memory for each (the system clears every page it hands
// out, and makes it present a fault or a step at a time). Kept in pieces of at most 2 MB that do not cross a 2 MB
// boundary: whole spans (2 MB on a 2 MB boundary) for blocks made in turn, any piece for the record arena. At most
// kKeptLimit bytes are kept (as much as the C library keeps at most after a large free), and after each release
// (PlatformFreeHandlesTogether) no more than the largest of the last kKeptHistory releases gave: memory a process
// stopped needing goes back within a few uses.
constexpr size_t kSpan = size_t{2} << 20;
constexpr size_t kKeptLimit = size_t{64} << 20;
constexpr size_t kKeptPieces = 96;
constexpr size_t kKeptSmallest = size_t{64} << 10;  // smaller pieces are not worth keeping
constexpr size_t kKeptHistory = 8;

struct KeptPiece {
  unsigned char* at;
  size_t length;
};

struct KeptMemory {
  std::mutex mutex;
  KeptPiece pieces[kKeptPieces] = {};  // the oldest first
  size_t count = 0;
  size_t bytes = 0;
  size_t given = 0;                   // bytes given since the last release ended (kept or not)
  size_t history[kKeptHistory] = {};  // bytes given by each of the last releases
  size_t next = 0;
};

KeptMemory& Kept() {
  static KeptMemory* kept = new KeptMemory;  // lives for the whole process, also during static destruction
  return *kept;
}

bool WholeSpan(const KeptPiece& p) {
  return p.length == kSpan && (reinterpret_cast<uintptr_t>(p.at) & (kSpan - 1)) == 0;
}

// A kept piece: a whole span when `span`, else any (pieces that are no whole span first, the newest first); length
// 0 when none.
KeptPiece TakeKept(bool span) {
  KeptMemory& k = Kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  size_t found = k.count;
  for (size_t i = k.count; i-- > 0;) {
    const bool whole = WholeSpan(k.pieces[i]);
    if (span ? whole : !whole) {
      found = i;
      break;
    }
    if (!span && found == k.count) found = i;
  }
  if (found == k.count) return KeptPiece{nullptr, 0};
  const KeptPiece piece = k.pieces[found];
  std::memmove(k.pieces + found, k.pieces + found + 1, (k.count - found - 1) * sizeof(KeptPiece));
  --k.count;
  k.bytes -= piece.length;
  return piece;
}

// Keeps present memory (page-aligned, at most 2 MB, within one span); false when kept memory is full or the piece
// too small: it stays the caller's.
bool KeepPiece(void* at, size_t length) {
  KeptMemory& k = Kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.given += length;
  if (k.bytes + length > kKeptLimit) return false;
  auto* bytes = static_cast<unsigned char*>(at);
  // A piece next to a kept one in the same span joins it (the two parts of a span used by two owners make it whole
  // again, for blocks made in turn).
  for (size_t i = 0; i < k.count; ++i) {
    KeptPiece& p = k.pieces[i];
    const bool after = p.at + p.length == bytes, before = bytes + length == p.at;
    if (!after && !before) continue;
    const uintptr_t from = reinterpret_cast<uintptr_t>(after ? p.at : bytes);
    if ((from & ~uintptr_t{kSpan - 1}) != ((from + p.length + length - 1) & ~uintptr_t{kSpan - 1})) continue;
    ASAN_UNPOISON_MEMORY_REGION(at, length);
    if (before) p.at = bytes;
    p.length += length;
    k.bytes += length;
    return true;
  }
  if (length < kKeptSmallest || k.count == kKeptPieces) return false;
  ASAN_UNPOISON_MEMORY_REGION(at, length);
  k.pieces[k.count++] = KeptPiece{bytes, length};
  k.bytes += length;
  return true;
}

// Keeps [from, to) (page-aligned, present) in pieces along the 2 MB boundaries; what kept memory does not take is
// unmapped.
void KeepRange(uintptr_t from, uintptr_t to) {
  while (from < to) {
    const uintptr_t end = std::min((from + kSpan) & ~uintptr_t{kSpan - 1}, to);
    if (!KeepPiece(reinterpret_cast<void*>(from), end - from)) ::munmap(reinterpret_cast<void*>(from), end - from);
    from = end;
  }
}

// The end of a release: the bytes it gave count for the next few, and kept pieces beyond the largest of them go
// back to the system (the oldest first).
void SettleKeptMemory() {
  KeptPiece surplus[kKeptPieces];
  size_t n = 0;
  {
    KeptMemory& k = Kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.history[k.next] = k.given;
    k.next = (k.next + 1) % kKeptHistory;
    k.given = 0;
    size_t bound = 0;
    for (size_t h : k.history) bound = std::max(bound, h);
    while (n < k.count && k.bytes > bound) {
      surplus[n] = k.pieces[n];
      k.bytes -= surplus[n].length;
      ++n;
    }
    std::memmove(k.pieces, k.pieces + n, (k.count - n) * sizeof(KeptPiece));
    k.count -= n;
  }
  for (size_t i = 0; i < n; ++i) ::munmap(surplus[i].at, surplus[i].length);
}

// Drops one hold on the region (a block or a BlocksInTurn); the last unmaps it, or with `keep` keeps its memory
// (when all its pages are still present). Caller holds the table's mutex.
void DropRegion(Region* region, bool keep = false) {
  if (--region->live != 0) return;
  ASAN_UNPOISON_MEMORY_REGION(region->base, region->length);
  const uintptr_t at = reinterpret_cast<uintptr_t>(region->base);
  if (keep && !region->gaveBack) KeepRange(at, at + region->length);
  else if (region->length != 0) ::munmap(region->base, region->length);
  delete region;
}

// Freed blocks of a region lying side by side give their pages back together once they come to this many bytes:
// one call for a run of blocks instead of one each (a note's values freed in turn), and no call at all for the
// blocks freed last, which go with the mapping.
constexpr size_t kGiveBackRun = 256u << 10;

// Gives the whole pages of the region's run of freed blocks back to the system. The run then starts on the page
// where it ended: the bytes of that page it holds go back with the next blocks freed after it.
void GiveBackRun(Region* region) {
  const uintptr_t page = PageSize();
  const uintptr_t from = (region->freedFrom + page - 1) & ~(page - 1);
  const uintptr_t to = region->freedTo & ~(page - 1);
  if (to <= from) return;
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  region->freedFrom = to;
  region->gaveBack = true;
}

// Gives back the bytes of a block (size `size`, spare byte included in what was made). A block of a region is
// marked unreadable and its whole pages go back to the system soon, whatever its size: a note's values are freed
// one by one while the values replacing them are made (a save), and pages kept until the region goes would hold
// the note's size twice. At most kGiveBackRun bytes of freed blocks side by side wait to go back together. The
// region goes when it was the last block. `together` (a block of PlatformFreeHandlesTogether): a region whose last
// block it is keeps its memory, and a run of freed blocks waits for the end of the release to go back (the release
// may free the region's other blocks too). Caller holds the table's mutex when the block is in a region.
void ReleaseBytes(unsigned char* bytes, uint32_t size, Region* region, bool together = false) {
  if (region == nullptr) {
    std::free(bytes);
    return;
  }
  if (region->live == 1) {
    DropRegion(region, together);
    return;
  }
  --region->live;
  ASAN_POISON_MEMORY_REGION(bytes, static_cast<size_t>(size) + 1);
  const uintptr_t from = reinterpret_cast<uintptr_t>(bytes), to = from + SlotSize(size);
  if (region->freedTo == from) {
    region->freedTo = to;
  } else if (region->freedFrom == to) {
    region->freedFrom = from;
  } else {
    GiveBackRun(region);
    region->freedFrom = from;
    region->freedTo = to;
  }
  if (!together && region->freedTo - region->freedFrom >= kGiveBackRun) GiveBackRun(region);
}

NotesStatus FreeEntry(uint32_t handle, bool poolBlock) {
  MemEntry entry;
  {
    MemTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    MemEntry* e = Find(t, handle, poolBlock);
    if (e == nullptr) return ERR_INVALID_HANDLE;
    entry = *e;
    t.entries.erase(handle);
    t.live -= entry.size;
    if (entry.region != nullptr) ReleaseBytes(entry.bytes, entry.size, entry.region);
  }
  if (entry.cleanup != nullptr && entry.object != nullptr) entry.cleanup(entry.object);
  if (entry.region == nullptr) ReleaseBytes(entry.bytes, entry.size, nullptr);
  return NOERROR;
}

void* LockEntry(uint32_t handle, bool poolBlock) {
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  MemEntry* e = Find(t, handle, poolBlock);
  if (e == nullptr) return nullptr;
  e->locks++;
  e->touches++;
  return e->bytes;
}

BOOL UnlockEntry(uint32_t handle, bool poolBlock) {
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  MemEntry* e = Find(t, handle, poolBlock);
  if (e == nullptr || e->locks == 0) return 0;
  e->locks--;
  return 1;
}

}  // namespace

namespace {

// A block to be filled whole this large has its pages made present in one step before it is written: fresh
// pages cost one fault each otherwise, and on many systems a fault costs more than filling the page.
constexpr uint32_t kPopulateFrom = 32u << 10;

void Populate(unsigned char* bytes, uint32_t size) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // a hint only
#else
  (void)bytes;
  (void)size;
#endif
}

// A block this large that its caller fills whole asks for huge pages: it is made present in a few faults instead
// of one per small page. A zero-filled block does not: its caller may write a few places of it only, and each
// place written would make a whole huge page present (a 64 MB block written once per megabyte held 40 MB instead
// of 256 KB).
constexpr size_t kHugeFrom = 4u << 20;

void AdviseHuge(unsigned char* bytes, size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < kHugeFrom) return;
  constexpr uintptr_t huge = 2u << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes) + huge - 1) & ~(huge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(huge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a hint only
#else
  (void)bytes;
  (void)size;
#endif
}

NotesStatus NewEntry(MemKind kind, uint32_t size, bool clear, DHANDLE* handle, bool populate = true) {
  if (handle == nullptr) return ERR_BAD_ARGUMENT;
  *handle = NULLHANDLE;
  if (TakeForcedFailure() || PastLimit(size)) return ERR_MEMORY;
  // One spare byte keeps a zero-size block addressable.
  unsigned char* bytes = static_cast<unsigned char*>(clear ? std::calloc(static_cast<size_t>(size) + 1, 1)
                                                           : std::malloc(static_cast<size_t>(size) + 1));
  if (bytes == nullptr) return ERR_MEMORY;
  if (!clear) {
    AdviseHuge(bytes, size);
    bytes[size] = 0;
    if (populate && size >= kPopulateFrom) Populate(bytes, size);
  }
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.next == 0) {  // the 32-bit counter is used up: never hand out a number twice
    std::free(bytes);
    return ERR_HANDLES_EXHAUSTED;
  }
  uint32_t id = t.next++;
  t.entries[id] = MemEntry{kind, size, 0, 0, bytes, nullptr, nullptr, nullptr};
  t.live += size;
  *handle = id;
  return NOERROR;
}

// Blocks made together take one region when they come to this many bytes: below it the heap's blocks cost a few
// hundred faults at most.
constexpr size_t kRegionFrom = 1u << 20;

}  // namespace

NotesStatus AllocMemoryToFillTogether(MemKind kind, const uint32_t* sizes, size_t count, DHANDLE* handles) {
  if (handles == nullptr || (sizes == nullptr && count != 0)) return ERR_BAD_ARGUMENT;
  for (size_t i = 0; i < count; ++i) handles[i] = NULLHANDLE;
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += SlotSize(sizes[i]);
  if (total < kRegionFrom || count < 2) {
    for (size_t i = 0; i < count; ++i) {
      const NotesStatus st = NewEntry(kind, sizes[i], false, &handles[i]);
      if (st == NOERROR) continue;
      for (size_t j = 0; j < i; ++j) FreeEntry(handles[j], kind == MemKind::PoolBlock);
      for (size_t j = 0; j < i; ++j) handles[j] = NULLHANDLE;
      return st;
    }
    return NOERROR;
  }
  // Each block takes its turn at the forced-failure hook, as when they are made one by one.
  for (size_t i = 0; i < count; ++i) {
    if (TakeForcedFailure()) return ERR_MEMORY;
  }
  uint64_t all = 0;
  for (size_t i = 0; i < count; ++i) all += sizes[i];
  if (PastLimit(all)) return ERR_MEMORY;
  // As for one large block: huge pages where the system has them from kHugeFrom on (a few faults for the region
  // and a few mappings to end). The region starts on a huge page and ends on a small one: its last piece takes
  // small pages rather than a whole huge page that the system would clear for nothing.
  constexpr size_t huge = size_t{2} << 20;
  const size_t page = PageSize();
  const size_t length = (total + page - 1) & ~(page - 1);
  const size_t slack = total >= kHugeFrom ? huge : 0;
  void* mapped = ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return ERR_MEMORY;
  unsigned char* base = static_cast<unsigned char*>(mapped);
  if (slack != 0) {
    const uintptr_t raw = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (raw + huge - 1) & ~(huge - 1);
    if (aligned > raw) ::munmap(mapped, aligned - raw);
    if (raw + slack > aligned) ::munmap(reinterpret_cast<void*>(aligned + length), raw + slack - aligned);
    base = reinterpret_cast<unsigned char*>(aligned);
  }
  AdviseHuge(base, length);
  Populate(base, static_cast<uint32_t>(total < 0xFFFFFFFFu ? total : 0xFFFFFFFFu));
  ASAN_POISON_MEMORY_REGION(base, length);
  auto* region = new (std::nothrow) Region{base, length, static_cast<uint32_t>(count)};
  if (region == nullptr) {
    ASAN_UNPOISON_MEMORY_REGION(base, length);
    ::munmap(base, length);
    return ERR_MEMORY;
  }
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.next == 0 || static_cast<uint64_t>(t.next) + count - 1 > 0xFFFFFFFFull) {  // never hand out a number twice
    ASAN_UNPOISON_MEMORY_REGION(base, length);
    ::munmap(base, length);
    delete region;
    return ERR_HANDLES_EXHAUSTED;
  }
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned char* bytes = base + at;
    ASAN_UNPOISON_MEMORY_REGION(bytes, static_cast<size_t>(sizes[i]) + 1);
    bytes[sizes[i]] = 0;
    const uint32_t id = t.next++;
    t.entries[id] = MemEntry{kind, sizes[i], 0, 0, bytes, nullptr, nullptr, region};
    t.live += sizes[i];
    handles[i] = id;
    at += SlotSize(sizes[i]);
  }
  return NOERROR;
}

namespace {

// Room a BlocksInTurn reserves for its blocks at a time (address space only until blocks take it); a block larger
// than that gets a mapping of its own size.
constexpr size_t kInTurnReserve = size_t{64} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

// Maps `length` bytes (a multiple of kHugePage) starting on a huge page, not yet present; null when that fails.
unsigned char* MapOnHugePage(size_t length) {
  void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (raw + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > raw) ::munmap(mapped, aligned - raw);
  if (raw + kHugePage > aligned) ::munmap(reinterpret_cast<void*>(aligned + length), raw + kHugePage - aligned);
  return reinterpret_cast<unsigned char*>(aligned);
}

}  // namespace

NotesStatus BlocksInTurn::Add(uint32_t size, DHANDLE* handle) {
  if (handle == nullptr) return ERR_BAD_ARGUMENT;
  *handle = NULLHANDLE;
  if (TakeForcedFailure() || PastLimit(size)) return ERR_MEMORY;
  const size_t slot = SlotSize(size);
  if (region_ != nullptr && used_ + slot > region_->length) End();
  if (region_ == nullptr) {
    // Where address space is counted as memory (strict overcommit), a mapping of the block's size alone.
    const size_t fits = (slot + kHugePage - 1) & ~(kHugePage - 1);
    size_t length = fits > kInTurnReserve ? fits : kInTurnReserve;
    unsigned char* base = MapOnHugePage(length);
    if (base == nullptr && length != fits) base = MapOnHugePage(length = fits);
    if (base == nullptr) return ERR_MEMORY;
    AdviseHuge(base, length);
    region_ = new (std::nothrow) Region{base, length, 1};  // the hold of this BlocksInTurn
    if (region_ == nullptr) {
      ::munmap(base, length);
      return ERR_MEMORY;
    }
    used_ = present_ = 0;
  }
  unsigned char* bytes = region_->base + used_;
  // Present ahead of the blocks a huge page at a time: a few steps instead of a fault per page. Kept memory comes
  // first: a kept span is moved into place whole (its pages, no copy and nothing to clear, as every block is
  // written whole by its caller).
  if (used_ + slot > present_) {
    const size_t to = std::min((used_ + slot + kHugePage - 1) & ~(kHugePage - 1), region_->length);
    while (present_ + kHugePage <= to) {
      void* span = TakeKept(true).at;
      if (span == nullptr) break;
      if (::mremap(span, kHugePage, kHugePage, MREMAP_MAYMOVE | MREMAP_FIXED, region_->base + present_) ==
          MAP_FAILED) {
        ::munmap(span, kHugePage);
        break;
      }
      ASAN_POISON_MEMORY_REGION(region_->base + present_, kHugePage);
      present_ += kHugePage;
      tookKept_ = true;
    }
    if (to > present_) {
      Populate(region_->base + present_, static_cast<uint32_t>(to - present_));
      ASAN_POISON_MEMORY_REGION(region_->base + present_, to - present_);
      present_ = to;
    }
  }
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.next == 0) return ERR_HANDLES_EXHAUSTED;  // never hand out a number twice
  ASAN_UNPOISON_MEMORY_REGION(bytes, static_cast<size_t>(size) + 1);
  bytes[size] = 0;
  const uint32_t id = t.next++;
  t.entries[id] = MemEntry{kind_, size, 0, 0, bytes, nullptr, nullptr, region_};
  t.live += size;
  region_->live++;
  used_ += slot;
  *handle = id;
  return NOERROR;
}

void BlocksInTurn::End() {
  if (region_ == nullptr) return;
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  const size_t page = PageSize();
  const size_t keep = (used_ + page - 1) & ~(page - 1);
  if (keep < region_->length) {
    // Where the blocks took kept memory (a process that reads large notes one after the other), the room made
    // present ahead of them and not taken is kept too: with the rest of its span, kept when the blocks go
    // together, it makes a whole span again. Otherwise it goes back to the system.
    ASAN_UNPOISON_MEMORY_REGION(region_->base + keep, region_->length - keep);
    const uintptr_t base = reinterpret_cast<uintptr_t>(region_->base);
    const size_t present = tookKept_ ? std::max(present_, keep) : keep;
    if (present > keep) KeepRange(base + keep, base + present);
    if (region_->length > present) ::munmap(region_->base + present, region_->length - present);
    region_->length = keep;
  }
  DropRegion(region_);
  region_ = nullptr;
  used_ = present_ = 0;
  tookKept_ = false;
}

NotesStatus AllocMemory(MemKind kind, uint32_t size, DHANDLE* handle) { return NewEntry(kind, size, true, handle); }

NotesStatus AllocMemoryToFill(MemKind kind, uint32_t size, DHANDLE* handle, bool populate) {
  return NewEntry(kind, size, false, handle, populate);
}

NotesStatus MemoryKind(DHANDLE handle, MemKind* kind) {
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(handle);
  if (handle == NULLHANDLE || it == t.entries.end()) return ERR_INVALID_HANDLE;
  if (kind != nullptr) *kind = it->second.kind;
  return NOERROR;
}

NotesStatus AttachToMemory(DHANDLE handle, void* object, void (*cleanup)(void*)) {
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(handle);
  if (handle == NULLHANDLE || it == t.entries.end()) return ERR_INVALID_HANDLE;
  it->second.object = object;
  it->second.cleanup = cleanup;
  return NOERROR;
}

NotesStatus MemoryUse(DHANDLE handle, uint32_t* locks, uint32_t* touches) {
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(handle);
  if (handle == NULLHANDLE || it == t.entries.end()) return ERR_INVALID_HANDLE;
  if (locks != nullptr) *locks = it->second.locks;
  if (touches != nullptr) *touches = it->second.touches;
  return NOERROR;
}

void* AttachedObject(DHANDLE handle) {
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(handle);
  return it == t.entries.end() ? nullptr : it->second.object;
}

}  // namespace zelto_platform

using namespace zelto_platform;

extern "C" {

PLATFORM_API NotesStatus NotesAllocHandle(uint16_t /*blockType*/, uint32_t size, DHANDLE* handle) {
  return AllocMemory(MemKind::Handle, size, handle);
}

PLATFORM_API void* NotesLockHandle(DHANDLE handle) { return LockEntry(handle, false); }

PLATFORM_API BOOL NotesUnlockHandle(DHANDLE handle) { return UnlockEntry(handle, false); }

PLATFORM_API NotesStatus NotesFreeHandle(DHANDLE handle) { return FreeEntry(handle, false); }

PLATFORM_API void PlatformFreeHandlesTogether(const DHANDLE* handles, uint32_t count) {
  // Under one hold of the table: the regions the release leaves alive give back their runs of freed blocks at its
  // end, as they would have block by block; a region it ends keeps its memory.
  std::vector<MemEntry> done;
  std::vector<Region*> touched;
  if (handles != nullptr && count != 0) {
    try {
      done.reserve(count);
      touched.reserve(count);
    } catch (...) {
      for (uint32_t i = 0; i < count; ++i) NotesFreeHandle(handles[i]);
      SettleKeptMemory();
      return;
    }
    MemTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (uint32_t i = 0; i < count; ++i) {
      MemEntry* e = Find(t, handles[i], false);
      if (e == nullptr) continue;
      done.push_back(*e);
      t.entries.erase(handles[i]);
      t.live -= done.back().size;
      Region* region = done.back().region;
      if (region == nullptr) continue;
      const bool last = region->live == 1;
      ReleaseBytes(done.back().bytes, done.back().size, region, true);
      if (last) {
        touched.erase(std::remove(touched.begin(), touched.end(), region), touched.end());
      } else if (std::find(touched.begin(), touched.end(), region) == touched.end()) {
        touched.push_back(region);
      }
    }
    for (Region* region : touched) {
      if (region->freedTo - region->freedFrom >= kGiveBackRun) GiveBackRun(region);
    }
  }
  for (const MemEntry& e : done) {
    if (e.cleanup != nullptr && e.object != nullptr) e.cleanup(e.object);
    if (e.region == nullptr) ReleaseBytes(e.bytes, e.size, nullptr);
  }
  SettleKeptMemory();
}

PLATFORM_API void* PlatformTakeKeptMemory(size_t* length) {
  const KeptPiece piece = TakeKept(false);
  if (length != nullptr) *length = piece.length;
  return piece.at;
}

PLATFORM_API BOOL PlatformKeepMemory(void* at, size_t length) {
  const uintptr_t from = reinterpret_cast<uintptr_t>(at);
  const size_t page = PageSize();
  if (at == nullptr || length == 0 || (from & (page - 1)) != 0 || (length & (page - 1)) != 0 ||
      ((from + length - 1) & ~uintptr_t{kSpan - 1}) != (from & ~uintptr_t{kSpan - 1}))
    return 0;
  return KeepPiece(at, length) ? 1 : 0;
}

PLATFORM_API NotesStatus NotesReallocHandle(DHANDLE handle, uint32_t newSize) {
  if (TakeForcedFailure()) return ERR_MEMORY;
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  MemEntry* e = Find(t, handle, false);
  if (e == nullptr) return ERR_INVALID_HANDLE;
  if (e->locks != 0) return ERR_HANDLE_LOCKED;  // a locked pointer must stay valid
  if (newSize > e->size && PastLimitLocked(t, newSize - e->size)) return ERR_MEMORY;
  unsigned char* bytes = nullptr;
  if (e->region != nullptr) {  // the block moves to the heap
    bytes = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(newSize) + 1));
    if (bytes == nullptr) return ERR_MEMORY;
    std::memcpy(bytes, e->bytes, newSize < e->size ? newSize : e->size);
    ReleaseBytes(e->bytes, e->size, e->region);
    e->region = nullptr;
  } else {
    bytes = static_cast<unsigned char*>(std::realloc(e->bytes, static_cast<size_t>(newSize) + 1));
  }
  if (bytes == nullptr) return ERR_MEMORY;
  if (newSize > e->size) {
    AdviseHuge(bytes, newSize);
    std::memset(bytes + e->size, 0, static_cast<size_t>(newSize - e->size) + 1);
  }
  bytes[newSize] = 0;
  e->bytes = bytes;
  t.live = t.live - e->size + newSize;
  e->size = newSize;
  e->touches++;
  return NOERROR;
}

PLATFORM_API uint32_t NotesHandleSize(DHANDLE handle) {
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  MemEntry* e = Find(t, handle, false);
  return e == nullptr ? 0 : e->size;
}

PLATFORM_API NotesStatus NotesAllocMemoryBlock(uint16_t /*blockType*/, uint32_t size, MEMBLOCK* block) {
  return AllocMemory(MemKind::PoolBlock, size, block);
}

PLATFORM_API void* NotesLockMemoryBlock(MEMBLOCK block) { return LockEntry(block, true); }

PLATFORM_API BOOL NotesUnlockMemoryBlock(MEMBLOCK block) { return UnlockEntry(block, true); }

PLATFORM_API NotesStatus NotesFreeMemoryBlock(MEMBLOCK block) { return FreeEntry(block, true); }

PLATFORM_API void HostFailNextAllocations(uint32_t count) { g_failNext.store(count); }

PLATFORM_API void HostLimitMemory(uint64_t bytes) { g_memoryLimit.store(bytes); }

PLATFORM_API uint64_t HostLiveMemoryBytes(void) {
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.live;
}

PLATFORM_API uint64_t HostKeptMemory(void) {
  KeptMemory& k = Kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  return k.bytes;
}

PLATFORM_API uint32_t HostLiveMemoryHandles(void) {
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return static_cast<uint32_t>(t.entries.size());
}

}  // extern "C"
