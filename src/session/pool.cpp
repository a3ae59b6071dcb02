// The session's tracked memory pool: size classes, reuse, release, trim and the end-of-session report.
#include "session/pool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>

#include "session/log.h"

// Lookup tables over a session's block list, so that taking, freeing and inserting a block cost the same with 16
// blocks or 16,000: the block of a data pointer, the first block of each size (where a new block of that size goes),
// the list's last block, and the free blocks of each size in list order (newest first).
struct pool_index {
  using FreeSet = std::set<std::pair<uint64_t, memblock_info*>, std::greater<>>;
  std::unordered_map<const void*, memblock_info*> by_data;
  std::map<uint32_t, memblock_info*> heads;
  memblock_info* tail = nullptr;
  std::map<uint32_t, FreeSet> free_by_size;
  uint64_t next_serial = 0;
};

namespace {

constexpr uint32_t kTrimFreeBlocks = 1500;
constexpr uint64_t kTrimFreeBytes = 3270300;
constexpr uint64_t kTrimCutoffBytes = 1962180;
constexpr uint32_t kReuseScanLimit = 100;
constexpr uintptr_t kNearMissBytes = 100;
constexpr char kAllocErrorText[] = "Vexil: Memory allocation error";

// Writable static storage: callers must not change it, and its terminator is written again on every hand-out.
char g_emptyText[2] = {0, 0};
uint32_t g_failHeap = 0;

bool IsFree(const memblock_info* b) { return b->label[0] == '\0'; }

// The session's lookup tables, made on first use; null only when memory for them cannot be had.
pool_index* Index(sessionglobals_info* g) {
  if (g->pool_lookup == nullptr) g->pool_lookup = new (std::nothrow) pool_index();
  return g->pool_lookup;
}

void IndexData(memblock_info* b) {
  if (b->data == nullptr || b->backing == kBackingConstant || b->session == nullptr) return;
  if (pool_index* x = Index(b->session->globals)) x->by_data[b->data] = b;
}

void UnindexData(memblock_info* b) {
  if (b->data == nullptr || b->session == nullptr || b->session->globals->pool_lookup == nullptr) return;
  auto& map = b->session->globals->pool_lookup->by_data;
  auto it = map.find(b->data);
  if (it != map.end() && it->second == b) map.erase(it);
}

void IndexFree(memblock_info* b) {
  if (pool_index* x = Index(b->session->globals)) x->free_by_size[b->size].emplace(b->serial, b);
}

void UnindexFree(memblock_info* b) {
  pool_index* x = b->session->globals->pool_lookup;
  if (x == nullptr) return;
  auto it = x->free_by_size.find(b->size);
  if (it == x->free_by_size.end()) return;
  it->second.erase({b->serial, b});
  if (it->second.empty()) x->free_by_size.erase(it);
}

// The newest free block of exactly the size, or null.
memblock_info* NewestFree(pool_index* x, uint32_t size) {
  auto it = x->free_by_size.find(size);
  return it != x->free_by_size.end() ? it->second.begin()->second : nullptr;
}

// Free blocks larger than the size, counted up to limit + 1.
uint32_t FreeLargerThan(pool_index* x, uint32_t size, uint32_t limit) {
  uint32_t n = 0;
  for (auto it = x->free_by_size.rbegin(); it != x->free_by_size.rend() && it->first > size && n <= limit; ++it)
    n += static_cast<uint32_t>(it->second.size());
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

// Gives a block's memory back by its backing and deletes the header.
void DestroyBlock(memblock_info* b) {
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
  std::free(b);
}

// Links a new block before the first block whose size is not greater than its own.
void InsertSorted(sessionglobals_info* g, memblock_info* block) {
  pool_index* x = Index(g);
  memblock_info* before = nullptr;
  if (x != nullptr) {
    auto it = x->heads.upper_bound(block->size);  // groups of larger sizes start here
    if (it != x->heads.begin()) before = std::prev(it)->second;  // head of the largest size not above this one
  } else {
    before = g->blocks;
    while (before != nullptr && before->size > block->size) before = before->next;
  }
  memblock_info* after = before != nullptr ? before->prev : (x != nullptr ? x->tail : nullptr);
  if (x == nullptr && before == nullptr) {
    after = g->blocks;
    while (after != nullptr && after->next != nullptr) after = after->next;
  }
  block->prev = after;
  block->next = before;
  if (after != nullptr) after->next = block;
  else g->blocks = block;
  if (before != nullptr) before->prev = block;
  if (x != nullptr) {
    if (before == nullptr) x->tail = block;
    x->heads[block->size] = block;
  }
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

// Unlinks a block from the list and the tables and gives its memory back.
void DropBlock(sessionglobals_info* g, memblock_info* b) {
  if (IsFree(b)) UnindexFree(b);
  UnindexData(b);
  Unlink(g, b);
  DestroyBlock(b);
}

void ReportFailure(int line, const char* label) {
  NotesLogText("Vexil: Memory allocation error at %d in %s", ERR_MEMORY, line, label);
  ReportHostMessage(kAllocErrorText);
}

// Takes a block for a holder: records it, locks platform memory that is unlocked, zero-fills when asked.
// False when the memory cannot be locked (the block is then left free).
bool TakeBlock(LSXLsiSession* session, memblock_info* b, int line, const char* label, int zero) {
  b->session = session;
  if (b->data == nullptr) {
    if (b->backing == kBackingHandle) b->data = NotesLockHandle(b->handle);
    else if (b->backing == kBackingPool) b->data = NotesLockMemoryBlock(b->handle);
    if (b->data == nullptr) return false;
    if (b->next != nullptr || b->prev != nullptr || session->globals->blocks == b) IndexData(b);
  }
  if (IsFree(b) && (b->next != nullptr || b->prev != nullptr || session->globals->blocks == b)) UnindexFree(b);
  b->line = static_cast<uint16_t>(line);
  SetLabel(b, label);
  // Platform memory comes zero-filled from the platform: a block taken for the first time needs no second pass.
  const bool freshPlatformMemory = b->uses == 0 && (b->backing == kBackingHandle || b->backing == kBackingPool);
  b->uses++;
  if (zero && !freshPlatformMemory) std::memset(b->data, 0, b->size);
  return true;
}

// A new free-standing block of the size; null (after its log line and message) when the memory cannot be had.
memblock_info* CreateBlock(LSXLsiSession* session, uint32_t size) {
  sessionglobals_info* g = session->globals;
  if (size & 1u) ++size;
  memblock_info* b = static_cast<memblock_info*>(std::calloc(1, sizeof(memblock_info)));
  if (b == nullptr) return nullptr;
  b->size = size;
  b->session = session;
  if (pool_index* x = Index(g)) b->serial = ++x->next_serial;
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
      std::free(b);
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
    }
    if (b->data == nullptr) {
      NotesLogText("%s: Unable to successfully allocate %lu bytes of memory", ERR_MEMORY, ProductName(session),
                   static_cast<unsigned long>(size));
      ReportHostMessage(kAllocErrorText);
      std::free(b);
      return nullptr;
    }
  }
  return b;
}

// Creates, takes and links a new block; null with the failure lines when that is not possible.
memblock_info* NewTakenBlock(LSXLsiSession* session, uint32_t size, int line, const char* label, int zero) {
  memblock_info* b = CreateBlock(session, size);
  if (b != nullptr && !TakeBlock(session, b, line, label, zero)) {
    DestroyBlock(b);
    b = nullptr;
  }
  if (b == nullptr) {
    ReportFailure(line, label);
    return nullptr;
  }
  InsertSorted(session->globals, b);
  IndexData(b);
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
    if (TakeBlock(session, found, line, label, zero)) return found;
    ReportFailure(line, label);
    return nullptr;
  }
  if (cls >= 128 && FreeLargerThan(x, cls, kReuseScanLimit) > kReuseScanLimit) ZeltoFreeUpExcess(session, 1, 0);
  return NewTakenBlock(session, cls, line, label, zero);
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
    auto it = x->free_by_size.upper_bound(want);
    if (it != x->free_by_size.end() && it->first / 2 <= size) chosen = std::prev(it->second.end())->second;
  }
  if (chosen != nullptr) {
    if (TakeBlock(session, chosen, line, label, zero)) return chosen;
    ReportFailure(line, label);
    return nullptr;
  }
  return NewTakenBlock(session, want, line, label, zero);
}

void ReleaseTrackedBlock(LSXLsiSession* session, memblock_info* block) {
  if (block == nullptr || block->backing == kBackingConstant) return;
  const bool wasInUse = !IsFree(block);
  block->line = 0;
  std::memset(block->label, 0, sizeof block->label);
  if (wasInUse && block->session != nullptr && block->session->globals != nullptr) IndexFree(block);
  sessionglobals_info* g = session != nullptr ? session->globals : nullptr;
  bool keepLocked = g == nullptr || g->keep_locked != 0;
  if (!keepLocked && block->data != nullptr &&
      (block->backing == kBackingHandle || block->backing == kBackingPool)) {
    UnindexData(block);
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
    auto it = x->by_data.find(ptr);
    if (it != x->by_data.end()) {
      ReleaseTrackedBlock(session, it->second);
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
  if (g->constant_block != nullptr) {
    DestroyBlock(g->constant_block);
    g->constant_block = nullptr;
  }
  memblock_info* b = g->blocks;
  g->blocks = nullptr;
  delete g->pool_lookup;
  g->pool_lookup = nullptr;
  while (b != nullptr) {
    memblock_info* next = b->next;
    if (!IsFree(b)) {
      NotesLogText("ZeltoDeallocate all: Freeing item of size %ld allocated at line %d in file %s", NOERROR,
                   static_cast<long>(b->size), static_cast<int>(b->line), b->label);
    }
    DestroyBlock(b);
    b = next;
  }
}

void* LSXLsiSession::ZeltoAllocPtr(int line, const char* label, uint32_t size, int zero) {
  return TrackedAlloc(this, line, label, size, zero);
}

void LSXLsiSession::ZeltoDeallocPtr(void* ptr) { TrackedFree(this, __LINE__, "lsxsessi", ptr); }
