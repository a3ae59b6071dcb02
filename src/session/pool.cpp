// The session's tracked memory pool: size classes, reuse, release, trim and the end-of-session report.
#include "session/pool.h"

#include <sys/mman.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include <sanitizer/asan_interface.h>  // marks spare headers unreadable in checked builds; no-op otherwise

#include "session/log.h"

// Lookup tables over a session's block list, so that taking, freeing and inserting a block cost the same with 16
// blocks or 16,000. Everything a free and a take touch sits in a few dense arrays: the headers themselves (carved
// from slabs), an open-addressing table from data pointer to header, and per size class a heap of its free blocks
// ordered by creation (the newest, which stands first in the list, on top). Only creating, trimming and heap blocks
// above the platform segment use ordered maps.
struct pool_index {
  struct Slot {
    const void* data;
    memblock_info* block;
  };
  using FreeSet = std::set<std::pair<uint64_t, memblock_info*>, std::greater<>>;
  static constexpr int kSmallClasses = 20;

  ~pool_index() {
    std::free(slots);
    for (memblock_info* slab : slabs) std::free(slab);
  }

  // data pointer -> block; capacity a power of two, at most half full; empty slots have a null data pointer
  Slot* slots = nullptr;
  uint64_t mask = 0;
  int shift = 64;
  uint64_t used = 0;
  // header slabs and the headers not in use, chained through next
  std::vector<memblock_info*> slabs;
  memblock_info* spare = nullptr;
  // the first block of each size (where a new block of that size goes) and the list's last block
  std::map<uint32_t, memblock_info*> heads;
  memblock_info* tail = nullptr;
  // free blocks of the platform size classes: a max-heap by serial per class (the serial is kept beside the
  // block, so that ordering the heap reads no header)
  struct Free {
    uint64_t serial;
    memblock_info* block;
  };
  std::vector<Free> small_free[kSmallClasses];
  // free heap blocks per size, newest first, and how many there are
  std::map<uint32_t, FreeSet> large_free;
  uint64_t large_free_count = 0;
  uint64_t next_serial = 0;
};

namespace {

constexpr uint32_t kTrimFreeBlocks = 1500;
constexpr uint64_t kTrimFreeBytes = 3270300;
constexpr uint64_t kTrimCutoffBytes = 1962180;
constexpr uint32_t kReuseScanLimit = 100;
constexpr uintptr_t kNearMissBytes = 100;
constexpr char kAllocErrorText[] = "Vexil: Memory allocation error";
constexpr uint32_t kHeadersPerSlab = 256;
constexpr uint64_t kFirstTableSize = 64;

// Writable static storage: callers must not change it, and its terminator is written again on every hand-out.
char g_emptyText[2] = {0, 0};
uint32_t g_failHeap = 0;

bool IsFree(const memblock_info* b) { return b->label[0] == '\0'; }

// The session's lookup tables, made on first use; null only when memory for them cannot be had.
pool_index* Index(sessionglobals_info* g) {
  if (g->pool_lookup == nullptr) g->pool_lookup = new (std::nothrow) pool_index();
  return g->pool_lookup;
}

// ---- headers ----

// A zeroed header from the slabs; null when no slab can be had.
memblock_info* NewHeader(pool_index* x) {
  if (x->spare == nullptr) {
    auto* slab = static_cast<memblock_info*>(std::malloc(sizeof(memblock_info) * kHeadersPerSlab));
    if (slab == nullptr) return nullptr;
    try {
      x->slabs.push_back(slab);
    } catch (...) {
      std::free(slab);
      return nullptr;
    }
    for (uint32_t i = kHeadersPerSlab; i-- > 0;) {
      slab[i].next = x->spare;
      x->spare = &slab[i];
      ASAN_POISON_MEMORY_REGION(&slab[i], sizeof(memblock_info));
    }
  }
  memblock_info* b = x->spare;
  ASAN_UNPOISON_MEMORY_REGION(b, sizeof(memblock_info));
  x->spare = b->next;
  std::memset(static_cast<void*>(b), 0, sizeof *b);
  return b;
}

// Puts a header back on the spare chain; it is unreadable (under the address checker) until it is handed out again.
void DeleteHeader(pool_index* x, memblock_info* b) {
  b->next = x->spare;
  x->spare = b;
  ASAN_POISON_MEMORY_REGION(b, sizeof(memblock_info));
}

// ---- data pointer -> block ----

uint64_t SlotOf(const pool_index* x, const void* data) {
  return (reinterpret_cast<uintptr_t>(data) >> 4) * 0x9E3779B97F4A7C15ull >> x->shift;
}

memblock_info* FindData(const pool_index* x, const void* data) {
  if (x->slots == nullptr) return nullptr;
  for (uint64_t i = SlotOf(x, data);; i = (i + 1) & x->mask) {
    const pool_index::Slot& s = x->slots[i];
    if (s.data == data) return s.block;
    if (s.data == nullptr) return nullptr;
  }
}

void PlaceData(pool_index* x, const void* data, memblock_info* b) {
  uint64_t i = SlotOf(x, data);
  while (x->slots[i].data != nullptr && x->slots[i].data != data) i = (i + 1) & x->mask;
  if (x->slots[i].data == nullptr) ++x->used;
  x->slots[i] = {data, b};
}

// Makes room for one more entry; false when the larger table cannot be had.
bool ReserveData(pool_index* x) {
  if (x->slots != nullptr && (x->used + 1) * 2 <= x->mask + 1) return true;
  const uint64_t size = x->slots == nullptr ? kFirstTableSize : (x->mask + 1) * 2;
  auto* fresh = static_cast<pool_index::Slot*>(std::calloc(size, sizeof(pool_index::Slot)));
  if (fresh == nullptr) return false;
  pool_index::Slot* old = x->slots;
  const uint64_t oldSize = old == nullptr ? 0 : x->mask + 1;
  x->slots = fresh;
  x->mask = size - 1;
  x->shift = 64 - std::countr_zero(size);
  x->used = 0;
  for (uint64_t i = 0; i < oldSize; ++i)
    if (old[i].data != nullptr) PlaceData(x, old[i].data, old[i].block);
  std::free(old);
  return true;
}

// Records the block of its data pointer; false when the table cannot grow.
bool IndexData(sessionglobals_info* g, memblock_info* b) {
  if (b->data == nullptr || b->backing == kBackingConstant) return true;
  pool_index* x = Index(g);
  if (x == nullptr || !ReserveData(x)) return false;
  PlaceData(x, b->data, b);
  return true;
}

void UnindexData(sessionglobals_info* g, memblock_info* b) {
  pool_index* x = g->pool_lookup;
  if (b->data == nullptr || x == nullptr || x->slots == nullptr) return;
  uint64_t i = SlotOf(x, b->data);
  while (x->slots[i].data != b->data) {
    if (x->slots[i].data == nullptr) return;
    i = (i + 1) & x->mask;
  }
  if (x->slots[i].block != b) return;
  // Backward shift: later entries of the same run move up, so that no search stops early at the hole.
  for (uint64_t hole = i, j = (i + 1) & x->mask;; j = (j + 1) & x->mask) {
    if (x->slots[j].data == nullptr) {
      x->slots[hole] = {nullptr, nullptr};
      break;
    }
    const uint64_t home = SlotOf(x, x->slots[j].data);
    // the entry at j may fill the hole when its home does not lie cyclically in (hole, j]
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!stays) {
      x->slots[hole] = x->slots[j];
      hole = j;
    }
  }
  --x->used;
}

// ---- free blocks ----

// Block sizes of the platform size classes, and the place of a size among them (-1 for any other size).
constexpr uint32_t kSmallSizes[pool_index::kSmallClasses] = {32,    128,   256,   512,   1024,  1536,  2048,
                                                             2560,  3072,  3584,  4096,  6144,  8192,  10240,
                                                             12288, 14336, 16384, 32768, 49152, kPoolSegmentMax};

int SmallClass(uint32_t size) {
  int c;
  if (size <= 256) c = size == 32 ? 0 : size == 128 ? 1 : 2;
  else if (size <= 4096) c = 2 + static_cast<int>(size / 512);
  else if (size <= 16384) c = 8 + static_cast<int>(size / 2048);
  else c = size <= 32768 ? 17 : size <= 49152 ? 18 : 19;
  return kSmallSizes[c] == size ? c : -1;
}

using FreeHeap = std::vector<pool_index::Free>;

void HeapSet(FreeHeap& h, size_t i, pool_index::Free f) {
  h[i] = f;
  f.block->free_slot = static_cast<uint32_t>(i);
}

void SiftUp(FreeHeap& h, size_t i) {
  const pool_index::Free f = h[i];
  while (i > 0 && f.serial > h[(i - 1) / 2].serial) {
    HeapSet(h, i, h[(i - 1) / 2]);
    i = (i - 1) / 2;
  }
  HeapSet(h, i, f);
}

void SiftDown(FreeHeap& h, size_t i) {
  const pool_index::Free f = h[i];
  for (;;) {
    size_t c = 2 * i + 1;
    if (c >= h.size()) break;
    if (c + 1 < h.size() && h[c + 1].serial > h[c].serial) ++c;
    if (h[c].serial <= f.serial) break;
    HeapSet(h, i, h[c]);
    i = c;
  }
  HeapSet(h, i, f);
}

void HeapRemove(FreeHeap& h, memblock_info* b) {
  const size_t i = b->free_slot;
  if (i >= h.size() || h[i].block != b) return;
  const pool_index::Free last = h.back();
  h.pop_back();
  if (last.block == b) return;
  HeapSet(h, i, last);
  SiftUp(h, i);
  SiftDown(h, last.block->free_slot);
}

// Files a block that became free; false when the memory for the entry cannot be had.
bool IndexFree(sessionglobals_info* g, memblock_info* b) {
  pool_index* x = Index(g);
  if (x == nullptr) return false;
  try {
    const int c = SmallClass(b->size);
    if (c >= 0) {
      x->small_free[c].push_back({b->serial, b});
      SiftUp(x->small_free[c], x->small_free[c].size() - 1);
    } else {
      x->large_free[b->size].emplace(b->serial, b);
      ++x->large_free_count;
    }
  } catch (...) {
    return false;
  }
  return true;
}

void UnindexFree(sessionglobals_info* g, memblock_info* b) {
  pool_index* x = g->pool_lookup;
  if (x == nullptr) return;
  const int c = SmallClass(b->size);
  if (c >= 0) {
    HeapRemove(x->small_free[c], b);
    return;
  }
  auto it = x->large_free.find(b->size);
  if (it == x->large_free.end()) return;
  if (it->second.erase({b->serial, b}) != 0) --x->large_free_count;
  if (it->second.empty()) x->large_free.erase(it);
}

// The newest free block of exactly the size, or null.
memblock_info* NewestFree(pool_index* x, uint32_t size) {
  const int c = SmallClass(size);
  if (c >= 0) return x->small_free[c].empty() ? nullptr : x->small_free[c].front().block;
  auto it = x->large_free.find(size);
  return it != x->large_free.end() ? it->second.begin()->second : nullptr;
}

// Free blocks larger than a platform size class (every free heap block is larger than any of them).
uint64_t FreeLargerThan(pool_index* x, uint32_t size) {
  uint64_t n = x->large_free_count;
  for (int c = pool_index::kSmallClasses - 1; c >= 0 && kSmallSizes[c] > size; --c) n += x->small_free[c].size();
  return n;
}

const char* ProductName(LSXLsiSession* session) {
  return session->product_name[0] != '\0' ? session->product_name : kZeltoProductName;
}

void SetLabel(memblock_info* b, const char* label) {
  std::memset(b->label, 0, sizeof b->label);
  if (label == nullptr || *label == '\0') label = "?";  // an empty label would mark the block free
  std::strncpy(b->label, label, sizeof b->label - 1);
}

// Gives a block's memory back by its backing (the header stays).
void FreeBlockMemory(memblock_info* b) {
  switch (b->backing) {
    case kBackingHandle:
      if (b->data != nullptr) NotesUnlockHandle(b->handle);
      NotesFreeHandle(b->handle);
      break;
    case kBackingPool:
      if (b->data != nullptr) NotesUnlockMemoryBlock(b->handle);
      NotesFreeMemoryBlock(b->handle);
      break;
    case kBackingHeap:
      std::free(b->data);
      break;
    default:  // the constant block owns no memory
      break;
  }
  b->data = nullptr;
}

// Links a new block before the first block whose size is not greater than its own.
void InsertSorted(sessionglobals_info* g, pool_index* x, memblock_info* block) {
  memblock_info* before = nullptr;
  auto it = x->heads.upper_bound(block->size);                // groups of larger sizes start here
  if (it != x->heads.begin()) before = std::prev(it)->second;  // head of the largest size not above this one
  auto head = x->heads.try_emplace(block->size, block).first;  // the one step that may throw: before any change
  head->second = block;
  memblock_info* after = before != nullptr ? before->prev : x->tail;
  block->prev = after;
  block->next = before;
  if (after != nullptr) after->next = block;
  else g->blocks = block;
  if (before != nullptr) before->prev = block;
  else x->tail = block;
}

void Unlink(sessionglobals_info* g, memblock_info* block) {
  if (pool_index* x = g->pool_lookup) {
    auto it = x->heads.find(block->size);
    if (it != x->heads.end() && it->second == block) {
      if (block->next != nullptr && block->next->size == block->size) it->second = block->next;
      else x->heads.erase(it);
    }
    if (x->tail == block) x->tail = block->prev;
  }
  if (block->prev != nullptr) block->prev->next = block->next;
  else if (g->blocks == block) g->blocks = block->next;
  if (block->next != nullptr) block->next->prev = block->prev;
  block->next = block->prev = nullptr;
}

// Unlinks a block from the list and the tables, gives its memory back and drops its header.
void DropBlock(sessionglobals_info* g, memblock_info* b) {
  if (IsFree(b)) UnindexFree(g, b);
  UnindexData(g, b);
  Unlink(g, b);
  FreeBlockMemory(b);
  DeleteHeader(g->pool_lookup, b);
}

void ReportFailure(int line, const char* label) {
  NotesLogText("Vexil: Memory allocation error at %d in %s", ERR_MEMORY, line, label);
  ReportHostMessage(kAllocErrorText);
}

// Takes a block for a holder: records it, locks platform memory that is unlocked, zero-fills when asked. A block
// of the list leaves the free blocks. False when the memory cannot be locked or filed (the block is then left free).
bool TakeBlock(LSXLsiSession* session, memblock_info* b, bool listed, int line, const char* label, int zero) {
  sessionglobals_info* g = session->globals;
  b->session = session;
  if (b->data == nullptr) {
    if (b->backing == kBackingHandle) b->data = NotesLockHandle(b->handle);
    else if (b->backing == kBackingPool) b->data = NotesLockMemoryBlock(b->handle);
    if (b->data == nullptr) return false;
    if (listed && !IndexData(g, b)) {
      if (b->backing == kBackingHandle) NotesUnlockHandle(b->handle);
      else NotesUnlockMemoryBlock(b->handle);
      b->data = nullptr;
      return false;
    }
  }
  if (listed && IsFree(b)) UnindexFree(g, b);
  b->line = static_cast<uint16_t>(line);
  SetLabel(b, label);
  // Platform memory comes zero-filled from the platform: a block taken for the first time needs no second pass.
  const bool freshPlatformMemory = b->uses == 0 && (b->backing == kBackingHandle || b->backing == kBackingPool);
  b->uses++;
  if (zero && !freshPlatformMemory) std::memset(b->data, 0, b->size);
  return true;
}

// A new free-standing block of the size; null (after its log line and message) when the memory cannot be had.
// A heap block of several megabytes (an archive being built, a whole file) asks for huge pages, so that filling it
// takes a few page faults instead of one per small page.
void AdviseHugePages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr size_t kFrom = 4u << 20;
  constexpr uintptr_t kHuge = 2u << 20;
  if (data == nullptr || size < kFrom) return;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint only
#else
  (void)data;
  (void)size;
#endif
}

memblock_info* CreateBlock(LSXLsiSession* session, pool_index* x, uint32_t size) {
  sessionglobals_info* g = session->globals;
  if (size & 1u) ++size;
  memblock_info* b = NewHeader(x);
  if (b == nullptr) return nullptr;
  b->size = size;
  b->session = session;
  b->serial = ++x->next_serial;
  if (size <= kPoolSegmentMax) {
    b->segment = 1;
    NotesStatus status;
    if (g->old_memory_model) {
      b->backing = kBackingHandle;
      status = NotesAllocHandle(kMemBlockType, size, &b->handle);
      if (status != NOERROR) {
        NotesLogText("%s: Unable to allocate %lu bytes of memory.", status, ProductName(session),
                     static_cast<unsigned long>(size));
      }
    } else {
      b->backing = kBackingPool;
      status = NotesAllocMemoryBlock(kMemBlockType, size, &b->handle);
      if (status != NOERROR) {
        NotesLogText("%s: Unable to allocate %lu bytes of memory", status, ProductName(session),
                     static_cast<unsigned long>(size));
      }
    }
    if (status != NOERROR) {
      ReportHostMessage(kAllocErrorText);
      DeleteHeader(x, b);
      return nullptr;
    }
  } else {
    b->backing = kBackingHeap;
    b->segment = 0;
    if (g_failHeap > 0) {
      --g_failHeap;
      b->data = nullptr;
    } else {
      b->data = std::malloc(size);
      AdviseHugePages(b->data, size);
    }
    if (b->data == nullptr) {
      NotesLogText("%s: Unable to successfully allocate %lu bytes of memory", ERR_MEMORY, ProductName(session),
                   static_cast<unsigned long>(size));
      ReportHostMessage(kAllocErrorText);
      DeleteHeader(x, b);
      return nullptr;
    }
  }
  return b;
}

// Creates, takes and links a new block; null with the failure lines when that is not possible.
memblock_info* NewTakenBlock(LSXLsiSession* session, pool_index* x, uint32_t size, int line, const char* label,
                             int zero) {
  sessionglobals_info* g = session->globals;
  memblock_info* b = CreateBlock(session, x, size);
  if (b != nullptr) {
    bool linked = false;
    try {
      if (TakeBlock(session, b, false, line, label, zero) && IndexData(g, b)) {
        InsertSorted(g, x, b);  // throws, if at all, before it changes the list
        linked = true;
      }
    } catch (...) {
    }
    if (!linked) {
      UnindexData(g, b);
      FreeBlockMemory(b);
      DeleteHeader(x, b);
      b = nullptr;
    }
  }
  if (b == nullptr) {
    ReportFailure(line, label);
    return nullptr;
  }
  return b;
}

memblock_info* TakeConstant(LSXLsiSession* session, int line, const char* label) {
  sessionglobals_info* g = session->globals;
  if (g->constant_block == nullptr) {
    memblock_info* b = static_cast<memblock_info*>(std::calloc(1, sizeof(memblock_info)));
    if (b == nullptr) {
      ReportFailure(line, label);
      return nullptr;
    }
    b->size = 1;
    b->backing = kBackingConstant;
    std::strcpy(b->label, "*CONSTANT");
    b->session = session;
    g->constant_block = b;
  }
  memblock_info* b = g->constant_block;
  g_emptyText[0] = '\0';
  b->data = g_emptyText;
  b->uses++;
  b->line = static_cast<uint16_t>(line);
  return b;
}

bool Usable(LSXLsiSession* session, const char* label, uint32_t size) {
  return session != nullptr && session->globals != nullptr && label != nullptr && size != 0;
}

}  // namespace

uint32_t PoolSizeClass(uint32_t n) {
  if (n <= 1) return n;
  if (n <= 32) return 32;
  if (n <= 256) return (n + 127) / 128 * 128;
  if (n <= 4096) return (n + 511) / 512 * 512;
  if (n <= 16384) return (n + 2047) / 2048 * 2048;
  if (n <= 49152) return (n + 16383) / 16384 * 16384;
  return kPoolSegmentMax;
}

uint32_t PoolLargeSize(uint32_t n) {
  if (n > kPoolRequestMax) return 0;  // cannot be served in full
  uint64_t r = (static_cast<uint64_t>(n) + 16383) / 16384 * 16384;
  if (r > UINT32_MAX) r = (static_cast<uint64_t>(n) + 2047) / 2048 * 2048;
  if (r > UINT32_MAX) r = (static_cast<uint64_t>(n) + 1) / 2 * 2;  // the last bytes below the cap: made even
  return static_cast<uint32_t>(r);
}

char* PoolEmptyText() { return g_emptyText; }

void PoolFailNextHeapAllocations(uint32_t count) { g_failHeap = count; }

memblock_info* AllocTrackedBlock(LSXLsiSession* session, int line, const char* label, uint32_t size, int zero) {
  if (!Usable(session, label, size)) return nullptr;
  if (size > kPoolSegmentMax) return AllocTrackedBlockLarge(session, line, label, size, zero);
  if (size == 1) {
    memblock_info* c = TakeConstant(session, line, label);
    if (c != nullptr && zero) g_emptyText[0] = '\0';
    return c;
  }
  uint32_t cls = PoolSizeClass(size);
  pool_index* x = Index(session->globals);
  if (x == nullptr) {
    ReportFailure(line, label);
    return nullptr;
  }
  // The first free block of the class in list order; failing that, the free blocks a walk from the head would
  // have passed are those of the larger sizes.
  if (memblock_info* found = NewestFree(x, cls)) {
    if (TakeBlock(session, found, true, line, label, zero)) return found;
    ReportFailure(line, label);
    return nullptr;
  }
  if (cls >= 128 && FreeLargerThan(x, cls) > kReuseScanLimit) ZeltoFreeUpExcess(session, 1, 0);
  return NewTakenBlock(session, x, cls, line, label, zero);
}

memblock_info* AllocTrackedBlockLarge(LSXLsiSession* session, int line, const char* label, uint32_t size,
                                      int zero) {
  if (!Usable(session, label, size)) return nullptr;
  if (size <= kPoolSegmentMax) return AllocTrackedBlock(session, line, label, size, zero);
  uint32_t want = PoolLargeSize(size);
  pool_index* x = Index(session->globals);
  if (want == 0 || x == nullptr) {  // a request no block can hold in full is refused
    ReportFailure(line, label);
    return nullptr;
  }
  // The free block of exactly the size that stands first; else the smallest free block larger than that whose
  // half is not greater than the request (of the blocks of that size, the last in the list).
  memblock_info* chosen = NewestFree(x, want);
  if (chosen == nullptr) {
    auto it = x->large_free.upper_bound(want);
    if (it != x->large_free.end() && it->first / 2 <= size) chosen = std::prev(it->second.end())->second;
  }
  if (chosen != nullptr) {
    if (TakeBlock(session, chosen, true, line, label, zero)) return chosen;
    ReportFailure(line, label);
    return nullptr;
  }
  return NewTakenBlock(session, x, want, line, label, zero);
}

memblock_info* AllocTrackedBlockFilled(LSXLsiSession* session, int line, const char* label, uint32_t size,
                                       const void* bytes, uint32_t count) {
  if (count > size || (count != 0 && bytes == nullptr)) return nullptr;
  memblock_info* b = AllocTrackedBlockLarge(session, line, label, size, 0);
  if (b == nullptr) return nullptr;
  if (b->backing == kBackingConstant) {
    g_emptyText[0] = '\0';
    return b;
  }
  if (count != 0) std::memcpy(b->data, bytes, count);
  // Platform memory taken for the first time is zero already.
  const bool fresh = b->uses == 1 && (b->backing == kBackingHandle || b->backing == kBackingPool);
  if (!fresh && count < b->size) std::memset(static_cast<uint8_t*>(b->data) + count, 0, b->size - count);
  return b;
}

void ReleaseTrackedBlock(LSXLsiSession* session, memblock_info* block) {
  if (block == nullptr || block->backing == kBackingConstant) return;
  const bool wasInUse = !IsFree(block);
  block->line = 0;
  std::memset(block->label, 0, sizeof block->label);
  sessionglobals_info* owner = block->session != nullptr ? block->session->globals : nullptr;
  // (should the entry not fit, the block is simply not reused: it stays listed and goes with the next trim)
  if (wasInUse && owner != nullptr) IndexFree(owner, block);
  sessionglobals_info* g = session != nullptr ? session->globals : nullptr;
  bool keepLocked = g == nullptr || g->keep_locked != 0;
  if (!keepLocked && owner != nullptr && block->data != nullptr &&
      (block->backing == kBackingHandle || block->backing == kBackingPool)) {
    UnindexData(owner, block);
    if (block->backing == kBackingHandle) NotesUnlockHandle(block->handle);
    else NotesUnlockMemoryBlock(block->handle);
    block->data = nullptr;
  }
}

void* TrackedAlloc(LSXLsiSession* session, int line, const char* label, uint32_t size, int zero) {
  memblock_info* b = AllocTrackedBlockLarge(session, line, label, size, zero);
  return b != nullptr ? b->data : nullptr;
}

char* TrackedStrDup(LSXLsiSession* session, int line, const char* label, const char* text, uint32_t count) {
  if (text == nullptr) return nullptr;
  if (count == 0) {
    size_t len = std::strlen(text);
    if (len >= kPoolRequestMax) return nullptr;
    count = static_cast<uint32_t>(len);
  }
  if (count >= kPoolRequestMax) return nullptr;
  memblock_info* b = AllocTrackedBlockLarge(session, line, label, count + 1, 0);
  if (b == nullptr) return nullptr;
  char* out = static_cast<char*>(b->data);
  if (b->backing == kBackingConstant) {
    out[0] = '\0';
    return out;
  }
  size_t len = strnlen(text, count);
  std::memcpy(out, text, len);
  std::memset(out + len, 0, static_cast<size_t>(count) - len + 1);
  return out;
}

void TrackedFree(LSXLsiSession* session, int line, const char* label, void* ptr) {
  if (ptr == nullptr || ptr == g_emptyText || session == nullptr || session->globals == nullptr) return;
  sessionglobals_info* g = session->globals;
  if (pool_index* x = g->pool_lookup) {
    if (memblock_info* b = FindData(x, ptr)) {
      ReleaseTrackedBlock(session, b);
      return;
    }
  }
  if (label == nullptr) label = "";
  NotesLogText("At line %d in file %s, attempted to deallocate a pointer not allocated through system.", NOERROR,
               line, label);
  ReportHostMessage("Attempted to deallocate a pointer not allocated through system.");
  uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  int n = 0;
  for (memblock_info* b = g->blocks; b != nullptr; b = b->next) {
    if (b->data == nullptr) continue;
    uintptr_t start = reinterpret_cast<uintptr_t>(b->data);
    if (start < p && start + b->size + kNearMissBytes >= p) {
      NotesLogText("%d) Might be related to item of size %ld allocated at line %d in file %s", NOERROR, ++n,
                   static_cast<long>(b->size), static_cast<int>(b->line), b->label);
    }
  }
}

void ZeltoFreeUpExcess(LSXLsiSession* session, int force, uint32_t cutoff) {
  if (session == nullptr || session->globals == nullptr) return;
  sessionglobals_info* g = session->globals;
  uint64_t freeCount = 0, freeBytes = 0, cutBytes = 0;
  if (!force) {
    for (memblock_info* b = g->blocks; b != nullptr; b = b->next) {
      if (IsFree(b)) {
        ++freeCount;
        freeBytes += b->size;
        if (cutoff != 0 && b->size >= cutoff) cutBytes += b->size;
      }
      if (cutBytes > kTrimCutoffBytes || freeCount > kTrimFreeBlocks || freeBytes > kTrimFreeBytes) break;
    }
    if (cutoff != 0 && cutBytes > kTrimCutoffBytes) {
      memblock_info* b = g->blocks;
      while (b != nullptr) {
        memblock_info* next = b->next;
        if (IsFree(b)) {
          freeCount = freeCount > 0 ? freeCount - 1 : 0;
          freeBytes = freeBytes > b->size ? freeBytes - b->size : 0;
          bool enoughCut = b->size >= cutoff && cutBytes < b->size + kTrimCutoffBytes;
          bool fewEnough = freeCount < kTrimFreeBlocks && freeBytes < kTrimFreeBytes;
          if (enoughCut || fewEnough) break;
          DropBlock(g, b);
        }
        b = next;
      }
    }
  }
  if (force || freeCount > kTrimFreeBlocks || freeBytes > kTrimCutoffBytes) {
    memblock_info* b = g->blocks;
    while (b != nullptr) {
      memblock_info* next = b->next;
      if (IsFree(b)) DropBlock(g, b);
      b = next;
    }
  }
}

void ZeltoDeallocate(LSXLsiSession* session, int onlyWhenInUse) {
  if (session == nullptr || session->globals == nullptr) return;
  sessionglobals_info* g = session->globals;
  if (onlyWhenInUse) {
    bool inUse = false;
    for (memblock_info* b = g->blocks; b != nullptr && !inUse; b = b->next) inUse = !IsFree(b);
    if (!inUse) return;
  }
  std::free(g->constant_block);  // owns no memory of its own
  g->constant_block = nullptr;
  memblock_info* b = g->blocks;
  g->blocks = nullptr;
  while (b != nullptr) {
    memblock_info* next = b->next;
    if (!IsFree(b)) {
      NotesLogText("ZeltoDeallocate all: Freeing item of size %ld allocated at line %d in file %s", NOERROR,
                   static_cast<long>(b->size), static_cast<int>(b->line), b->label);
    }
    FreeBlockMemory(b);
    b = next;
  }
  delete g->pool_lookup;  // with it go the headers
  g->pool_lookup = nullptr;
}

void* LSXLsiSession::ZeltoAllocPtr(int line, const char* label, uint32_t size, int zero) {
  return TrackedAlloc(this, line, label, size, zero);
}

void LSXLsiSession::ZeltoDeallocPtr(void* ptr) { TrackedFree(this, __LINE__, "lsxsessi", ptr); }
