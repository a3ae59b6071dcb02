#include "richtext/cdlist.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "session/lsxsessi.h"

namespace {

// ---- the record arena ----
// Nodes, their record copies and side records of the loader and the record writer are carved out of 64 KB chunks
// (one allocation for hundreds of records). A chunk counts what still lives in it, plus one while it is the
// thread's chunk to carve from, and is given back when that count reaches zero (while it is the thread's chunk, the
// thread holds a large bias instead and counts the blocks it carves on its own, without an atomic operation each;
// it settles the count when it moves to another chunk); so every node is still freed on its
// own (FreeRecordNode) and may move between lists. The registry of chunk ranges tells whether a pointer lies in a
// chunk at all (a node of the general heap does not).
//
// While a thread loads a large list (SetRecordArenaLarge), its new chunks are instead mappings of 2 MB of their own,
// aligned to and advised for huge pages: the first touch of each costs one fault instead of 512, and memory fresh
// from the system needs no clearing. Such a chunk goes back to the system when its last block is freed, so a list
// freed from its head (the round trip writes and frees in order) gives its memory back as it goes.
constexpr size_t kArenaChunkSize = 64 * 1024;
constexpr size_t kArenaHeader = 16;
constexpr size_t kArenaLargest = 8 * 1024;  // larger blocks come from the general heap
constexpr size_t kMappedChunkSize = 2u << 20;

// Chunks of 64 KB come from the general heap: they fill the room that freed value blocks and the chunks of earlier
// lists leave there (memory already in the process, without new faults), where chunks of their own alignment on
// fresh pages would add to the process what the heap still holds.

constexpr uint16_t kChunkMapped = 0x0001;  // a mapping of its own (munmap, or kept memory when a list's end frees it)

struct ArenaChunk {
  std::atomic<uint32_t> live;
  uint32_t used;
  uint32_t size;
  uint16_t flags;
};
static_assert(sizeof(ArenaChunk) <= kArenaHeader);

struct ArenaRegistry {
  std::mutex mutex;
  std::map<uintptr_t, ArenaChunk*> chunks;  // by start address
};

ArenaRegistry& Registry() {
  // Lives as long as the process, also during static destruction: made once in static storage and never destroyed.
  // (Not a heap block: a host that unloads the library would find that block leaked.)
  alignas(ArenaRegistry) static unsigned char storage[sizeof(ArenaRegistry)];
  static ArenaRegistry* registry = new (storage) ArenaRegistry;
  return *registry;
}

// Counts the chunks given back. A thread remembers the last chunk it found a block in, with this count at that
// time: while the count is unchanged no chunk was given back, so the range is still that chunk's and a pointer
// inside it is a block of it (found without the registry's lock).
std::atomic<uint64_t> g_chunksGone{0};
struct LastChunk {
  uintptr_t start = 0;
  size_t size = 0;
  ArenaChunk* chunk = nullptr;
  uint64_t gone = 0;
};
thread_local LastChunk t_last;
thread_local bool t_large = false;
// While the thread frees a whole list (FreeRecordList): a mapped chunk whose last block goes is kept memory for the
// next large list (PlatformKeepMemory), not given back to the system. Elsewhere (nodes freed as a write-back goes,
// while it makes memory of its own) it goes back at once.
thread_local bool t_keep = false;
thread_local bool t_kept_first = false;  // SetRecordArenaKeptFirst
thread_local bool t_took_kept = false;   // a whole kept span was taken since t_kept_first was set

// Kept memory of an earlier use (*stale: its bytes are not cleared; *size up to 2 MB), else 2 MB of fresh memory
// aligned to 2 MB and advised for huge pages; null when memory runs out.
void* MapChunk(bool* stale, size_t* size) {
  if (void* kept = PlatformTakeKeptMemory(size)) {
    *stale = true;
    return kept;
  }
  *stale = false;
  *size = kMappedChunkSize;
  const size_t span = 2 * kMappedChunkSize;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kMappedChunkSize - 1) & ~uintptr_t{kMappedChunkSize - 1};
  if (aligned > start) ::munmap(p, aligned - start);
  const uintptr_t end = aligned + kMappedChunkSize;
  if (start + span > end) ::munmap(reinterpret_cast<void*>(end), start + span - end);
  ::madvise(reinterpret_cast<void*>(aligned), kMappedChunkSize, MADV_HUGEPAGE);  // a hint only
#ifdef MADV_POPULATE_WRITE
  // Made present in one step (the chunk is carved whole): where no huge page is free at once, the kernel's search
  // for one on the first touch stalled the load several times over on a busy system, more often than this.
  ::madvise(reinterpret_cast<void*>(aligned), kMappedChunkSize, MADV_POPULATE_WRITE);  // a hint only
#endif
  return reinterpret_cast<void*>(aligned);
}

// More than the blocks (8 bytes or more each) and the references a chunk can ever have.
constexpr uint32_t kCurrentBias = 1u << 30;

void DropChunkReference(ArenaChunk* chunk, uint32_t count = 1) {
  if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) != count) return;
  {
    ArenaRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.chunks.erase(reinterpret_cast<uintptr_t>(chunk));
    g_chunksGone.fetch_add(1, std::memory_order_acq_rel);
  }
  const bool mapped = (chunk->flags & kChunkMapped) != 0;
  const size_t size = chunk->size;
  chunk->~ArenaChunk();
  if (!mapped) std::free(chunk);
  else if (!t_keep || !PlatformKeepMemory(chunk, size)) ::munmap(chunk, size);
}

// The thread's chunk to carve from: it holds kCurrentBias of the chunk's count, less one for each block carved.
// Nothing to construct or destroy, so that reaching it costs no check of its own (it is reached for every block);
// t_current_exit gives the chunk back when the thread ends.
struct CurrentChunk {
  ArenaChunk* chunk = nullptr;
  uint32_t carved = 0;
  bool stale = false;  // the chunk is kept memory: each block is cleared as it is carved
  void Leave() {
    if (chunk != nullptr) DropChunkReference(chunk, kCurrentBias - carved);
    chunk = nullptr;
    carved = 0;
    stale = false;
  }
};
thread_local CurrentChunk t_current;
struct CurrentChunkExit {
  bool armed = false;
  ~CurrentChunkExit() { t_current.Leave(); }
};
thread_local CurrentChunkExit t_current_exit;  // armed by the first chunk the thread carves from

// A new chunk becomes the thread's chunk to carve from (`current`, the thread's), and the first block of `bytes` is
// carved from it; null when memory runs out.
__attribute__((noinline)) void* CarveFromNewChunk(CurrentChunk& current, size_t bytes) {
  bool stale = false;
  size_t mappedSize = 0;
  void* memory = t_large ? MapChunk(&stale, &mappedSize) : nullptr;
  if (memory == nullptr && t_kept_first) {
    // In a process that loads large lists one after the other (this load took kept memory), the rest of the list
    // takes a large chunk even when none is kept: its end keeps that chunk for the next load, which then needs no
    // fresh memory at all (the heap's small chunks would fault in their pages anew each time).
    if (t_took_kept) memory = MapChunk(&stale, &mappedSize);
    else stale = (memory = PlatformTakeKeptMemory(&mappedSize)) != nullptr;
  }
  // A whole span kept: memory of an earlier list's end (a piece of one may be room a value read made present and
  // did not take, also in a process's first load).
  if (stale && mappedSize == kMappedChunkSize) t_took_kept = true;
  const bool mapped = memory != nullptr;
  const size_t size = mapped ? mappedSize : kArenaChunkSize;
  // A chunk of the heap is cleared whole when it is made (the heap clears only memory it had handed out before;
  // fresh pages are zero already), not one block at a time as it is carved.
  if (!mapped) memory = std::calloc(1, size);
  if (memory == nullptr) return nullptr;
  auto* fresh = new (memory) ArenaChunk;
  fresh->live.store(kCurrentBias, std::memory_order_relaxed);  // the thread's reference
  fresh->used = kArenaHeader;
  fresh->size = static_cast<uint32_t>(size);
  fresh->flags = mapped ? kChunkMapped : 0;
  try {
    ArenaRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.chunks.emplace(reinterpret_cast<uintptr_t>(fresh), fresh);
  } catch (...) {
    fresh->~ArenaChunk();
    if (mapped) ::munmap(memory, size);
    else std::free(memory);
    return nullptr;
  }
  t_current_exit.armed = true;
  current.Leave();
  current.chunk = fresh;
  current.stale = stale;
  void* p = reinterpret_cast<uint8_t*>(fresh) + fresh->used;
  fresh->used += static_cast<uint32_t>(bytes);
  current.carved = 1;
  if (stale) std::memset(p, 0, bytes);
  return p;
}

// Clears the first `clear` bytes of a block just carved from a chunk of kept memory (in the cache lines its caller
// writes next). A short block is cleared as a fixed 64 bytes where the chunk has them (the bytes past the block are
// not carved yet, and each block is cleared as it is carved): stores in place, no call.
inline void ClearCarved(const ArenaChunk* chunk, void* p, size_t bytes, size_t clear) {
  constexpr size_t kShort = 64;
  if (clear <= kShort && chunk->used - bytes + kShort <= chunk->size) std::memset(p, 0, kShort);
  else std::memset(p, 0, clear);
}

// Bytes from the thread's chunk (8-aligned, as nodes and side records need), the first `clear` of them cleared (the
// caller writes the rest), or null when it is too large or memory runs out.
void* ArenaAllocate(size_t bytes, size_t clear) {
  bytes = (bytes + 7) & ~size_t{7};
  if (bytes > kArenaLargest) return nullptr;
  CurrentChunk& current = t_current;
  ArenaChunk* chunk = current.chunk;
  if (__builtin_expect(chunk == nullptr || chunk->used + bytes > chunk->size, 0)) {
    return CarveFromNewChunk(current, bytes);
  }
  void* p = reinterpret_cast<uint8_t*>(chunk) + chunk->used;
  chunk->used += static_cast<uint32_t>(bytes);
  current.carved += 1;
  if (current.stale) ClearCarved(chunk, p, bytes, clear);
  return p;
}

// The chunk holding the address of a live block, or null when the address is in no chunk.
ArenaChunk* FindChunk(uintptr_t at) {
  LastChunk& last = t_last;
  if (last.chunk != nullptr && at >= last.start && at < last.start + last.size &&
      last.gone == g_chunksGone.load(std::memory_order_acquire)) {
    return last.chunk;
  }
  ArenaRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.chunks.upper_bound(at);
  if (it == r.chunks.begin()) return nullptr;
  --it;
  if (at >= it->first + it->second->size) return nullptr;
  last = LastChunk{it->first, it->second->size, it->second, g_chunksGone.load(std::memory_order_acquire)};
  return it->second;
}

// Gives back a block of the arena; false (nothing done) when p is not one.
bool ArenaRelease(void* p) {
  if (p == nullptr) return false;
  const auto at = reinterpret_cast<uintptr_t>(p);
  ArenaChunk* chunk = FindChunk(at);
  if (chunk == nullptr) return false;
  DropChunkReference(chunk);  // p itself keeps the chunk alive until here
  return true;
}

// Takes one more reference on the chunk that holds p; false when p is not in the arena.
bool ArenaRetain(const void* p) {
  if (p == nullptr) return false;
  ArenaChunk* chunk = FindChunk(reinterpret_cast<uintptr_t>(p));
  if (chunk == nullptr) return false;
  chunk->live.fetch_add(1, std::memory_order_relaxed);  // p keeps the chunk alive meanwhile
  return true;
}

void FreeBlock(void* p) {
  if (p != nullptr && !ArenaRelease(p)) std::free(p);
}

// Frees blocks as FreeBlock does, but blocks of one chunk freed one after the other (the nodes of a list freed from
// its head) settle the chunk's count once for the run of them. The chunk stays until the run is settled: Flush (or
// the end of the object) gives the run back.
class ReleaseRun {
 public:
  ReleaseRun() = default;
  ReleaseRun(const ReleaseRun&) = delete;
  ReleaseRun& operator=(const ReleaseRun&) = delete;
  ~ReleaseRun() { Flush(); }

  void Free(void* p) {
    if (p == nullptr) return;
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (chunk_ != nullptr && at >= start_ && at < end_) {  // the run's chunk is alive: p is a block of it
      ++count_;
      return;
    }
    ArenaChunk* chunk = FindChunk(at);
    if (chunk == nullptr) {
      std::free(p);
      return;
    }
    Flush();
    chunk_ = chunk;
    start_ = reinterpret_cast<uintptr_t>(chunk);
    end_ = start_ + chunk->size;
    count_ = 1;
  }
  // Counts p (a block whose chunk the run settles now) and answers true; false (nothing done) when p lies
  // elsewhere: Free takes it then.
  bool FreeInChunk(const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    if (at - start_ >= end_ - start_) return false;  // also with no chunk: the range is empty
    ++count_;
    return true;
  }
  void Flush() {
    if (chunk_ != nullptr) DropChunkReference(chunk_, count_);
    chunk_ = nullptr;
    start_ = end_ = 0;
    count_ = 0;
  }

 private:
  ArenaChunk* chunk_ = nullptr;
  uintptr_t start_ = 0;
  uintptr_t end_ = 0;
  uint32_t count_ = 0;
};

// The run of frees the thread has not settled yet: nodes freed one by one (RemoveRecordNode, FreeRecordNode) in the
// order they were carved settle their chunk's count once for the run, not once each (an atomic operation that
// would otherwise cost more than the rest of the free). The chunk of an unsettled run stays until the thread frees
// a block of another chunk or ends: at most one chunk held a little longer per thread.
thread_local ReleaseRun t_pending;

constexpr const char* kLabel = "cdlist";
// How far ahead of the node it frees FreeRecordNodes asks for memory (a few nodes with their side records).
constexpr size_t kFreePrefetchAhead = 512;
// Label of the HTML import's source, used in AppendRecordNode's out-of-memory line (the import is its caller).
constexpr const char* kImportLabel = "htmlimp";

bool PointsInto(const uint8_t* p, const uint8_t* start, uint32_t length) {
  return p != nullptr && start != nullptr && p >= start && p <= start + length;
}

uint8_t* InlineData(cdrecord_info* node) {
  return reinterpret_cast<uint8_t*>(node) + sizeof(cdrecord_info);
}

// Frees a segment's copy or buffer once, clearing every header pointer that points into it. With `together`, a
// block of the note's is handed to it to be freed with the list's others (its handle appended) instead.
void FreeSegment(LSXLsiSession* session, cdlist_info* list, cdsegment_info* seg,
                 std::vector<DHANDLE>* together = nullptr) {
  uint8_t* block = seg->start != nullptr ? seg->start : seg->cursor;
  if (block != nullptr) {
    // A header pointer anywhere inside this copy would otherwise be freed a second time by FreeRecordList.
    uint32_t span = seg->length;
    if (PointsInto(list->value_start, block, span) || list->value_start == seg->cursor) list->value_start = nullptr;
    if (PointsInto(list->value_cursor, block, span) || list->value_cursor == seg->cursor) list->value_cursor = nullptr;
    if (seg->handle != NULLHANDLE) {
      NotesUnlockHandle(seg->handle);
      bool later = together != nullptr;
      if (later) {
        try {
          together->push_back(seg->handle);
        } catch (...) {
          later = false;
        }
      }
      if (!later) NotesFreeHandle(seg->handle);
      seg->handle = NULLHANDLE;
    } else if (!(seg->flags & kSegmentSharesCopy)) {
      TrackedFree(session, __LINE__, kLabel, block);
    }
  }
  seg->start = nullptr;
  seg->cursor = nullptr;
  if (list->last_segment == seg) list->last_segment = nullptr;
  TrackedFree(session, __LINE__, kLabel, seg);
}

}  // namespace

cdrecord_info* InitRecordNode(cdrecord_info* node) {
  if (node == nullptr) return nullptr;
  uint16_t flags = node->flags;
  std::memset(node, 0, sizeof(*node));
  node->flags = flags;
  return node;
}

cdrecord_info* InitRecordNodeWithBuffer(cdrecord_info* node, uint16_t signature, uint32_t length, uint32_t clear) {
  if (node == nullptr) return nullptr;
  node->number += 1;
  node->signature = signature;
  node->length = length;
  node->flags = kRecordOwnsData;
  node->data = InlineData(node);
  if (clear > 0) std::memset(node->data, 0, clear);
  return node;
}

void InsertRecordNodeAfter(cdrecord_info* node, cdrecord_info* added) {
  if (node == nullptr || added == nullptr) return;
  added->next = node->next;
  added->previous = node;
  if (node->next != nullptr) node->next->previous = added;
  node->next = added;
}

void InsertRecordNodeBefore(cdrecord_info* node, cdrecord_info* added) {
  if (node == nullptr || added == nullptr) return;
  added->previous = node->previous;
  added->next = node;
  if (node->previous != nullptr) node->previous->next = added;
  node->previous = added;
}

void DeleteRecordNode(cdrecord_info* node, int freeFlag) {
  if (node != nullptr && (freeFlag & 1)) FreeBlock(node);
}

cdrecord_info* NewRecordNode(const void* record, uint16_t signature, uint32_t length) {
  auto* node = static_cast<cdrecord_info*>(std::calloc(1, sizeof(cdrecord_info)));
  if (node == nullptr) return nullptr;
  size_t size = (length & 1u) ? size_t(length) + 1 : size_t(length);
  // Cleared only where the record does not fill it: a large record is written once, not cleared first.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  if (copy == nullptr) {
    std::free(node);
    return nullptr;
  }
  const size_t filled = record != nullptr ? length : 0;
  if (filled > 0) std::memcpy(copy, record, filled);
  std::memset(copy + filled, 0, (size > 0 ? size : 1) - filled);
  node->signature = signature;
  node->length = length;
  node->data = copy;
  node->flags = kRecordOwnsData;
  return node;
}

cdrecord_info* NewArenaRecordNode(const void* record, uint16_t signature, uint32_t length) {
  const size_t size = (length & 1u) ? size_t(length) + 1 : size_t(length);
  auto* node = sizeof(cdrecord_info) + size <= kArenaLargest
                   ? static_cast<cdrecord_info*>(ArenaAllocate(
                         sizeof(cdrecord_info) + size,
                         // the record's copy is written whole below (its pad byte too)
                         record != nullptr && length > 0 ? sizeof(cdrecord_info) : sizeof(cdrecord_info) + size))
                   : nullptr;
  if (node == nullptr) return NewRecordNode(record, signature, length);
  uint8_t* copy = InlineData(node);
  if (record != nullptr && length > 0) std::memcpy(copy, record, length);
  if (size > length) copy[length] = 0;
  node->signature = signature;
  node->length = length;
  node->data = copy;
  node->flags = kRecordOwnsData;
  return node;
}

void* NewArenaSide(size_t size) {
  void* p = ArenaAllocate(size, size);
  return p != nullptr ? p : std::calloc(1, size);
}

void RecordNodeRun::Settle() {
  if (current_ == nullptr) return;
  auto& current = *static_cast<CurrentChunk*>(current_);
  ArenaChunk* chunk = current.chunk;
  chunk->used = static_cast<uint32_t>(next_ - reinterpret_cast<uintptr_t>(chunk));
  current.carved += static_cast<uint32_t>((next_ - start_) / sizeof(cdrecord_info));
  current_ = nullptr;
  next_ = end_ = start_ = 0;
}

cdrecord_info* RecordNodeRun::Refill() {
  Settle();
  // One node carved the usual way (a new chunk when the thread's is full), then the rest of its chunk as room.
  static_assert(sizeof(cdrecord_info) % 8 == 0);
  auto* node = static_cast<cdrecord_info*>(ArenaAllocate(sizeof(cdrecord_info), 0));
  if (node == nullptr) return nullptr;
  CurrentChunk& current = t_current;
  ArenaChunk* chunk = current.chunk;
  const auto base = reinterpret_cast<uintptr_t>(chunk);
  start_ = next_ = base + chunk->used;
  end_ = base + chunk->size;
  current_ = &current;
  return node;
}

bool SetRecordArenaLarge(bool large) {
  const bool was = t_large;
  t_large = large;
  return was;
}

bool SetRecordArenaKeptFirst(bool kept) {
  const bool was = t_kept_first;
  t_kept_first = kept;
  if (kept && !was) t_took_kept = false;
  return was;
}

void LeaveLargeRecordChunk() {
  CurrentChunk& current = t_current;
  if (current.chunk != nullptr && (current.chunk->flags & kChunkMapped) != 0) current.Leave();
}

NotesStatus AppendRecordNode(const void* record, uint16_t signature, uint32_t length, cdcursor_info* cursor) {
  cdrecord_info* node = NewRecordNode(record, signature, length);
  if (node == nullptr) {
    NotesLogText("Out of memory at %d in %s", 263, __LINE__, kImportLabel);
    return 263;
  }
  if (cursor == nullptr) {
    FreeRecordNode(node);
    return 0;
  }
  LinkRecordNodeAtCursor(cursor, node);
  return 0;
}

void LinkRecordNodeAtCursor(cdcursor_info* cursor, cdrecord_info* node) {
  if (cursor->insertion != nullptr) {
    InsertRecordNodeAfter(cursor->insertion, node);
    cursor->insertion = node;
    if (cursor->tail != nullptr) {
      while (cursor->tail->next != nullptr) cursor->tail = cursor->tail->next;
    } else {
      cursor->tail = node;
      cursor->head = node;
      while (cursor->head->previous != nullptr) cursor->head = cursor->head->previous;
    }
  } else if (cursor->tail != nullptr) {
    while (cursor->tail->next != nullptr) cursor->tail = cursor->tail->next;
    InsertRecordNodeAfter(cursor->tail, node);
    cursor->tail = node;
  } else {
    cursor->tail = node;
    cursor->head = node;
  }
  cursor->last = node;
}

void SettleRecordNumbers(cdlist_info* list) {
  if (list == nullptr || list->renumber_from == nullptr) return;
  const uint32_t shift = list->renumber_shift;
  for (cdrecord_info* n = list->renumber_from; n != nullptr; n = n->next) n->number += shift;
  list->renumber_from = nullptr;
  list->renumber_shift = 0;
}

uint32_t SettledNumberOf(cdlist_info* list, const cdrecord_info* from, cdrecord_info* node) {
  if (node == nullptr) return 0;
  if (list == nullptr || list->renumber_from == nullptr) return node->number;
  if (from == nullptr) from = list->first;
  // Settled numbers are a head of the list: `node` keeps an older number only when renumber_from lies at or before
  // it, that is between `from` and it.
  const cdrecord_info* n = from;
  while (n != nullptr && n != node && n != list->renumber_from) n = n->next;
  if (n == nullptr || n != list->renumber_from) return node->number;
  const uint32_t shift = list->renumber_shift;
  cdrecord_info* m = list->renumber_from;
  for (; m != nullptr; m = m->next) {
    m->number += shift;
    if (m == node) break;
  }
  list->renumber_from = m != nullptr ? m->next : nullptr;
  if (list->renumber_from == nullptr) list->renumber_shift = 0;
  return node->number;
}

cdrecord_info* NextRecordNode(const cdlist_info* list, const cdrecord_info* node) {
  if (list == nullptr) return nullptr;
  if (node == nullptr) return list->first;
  return node->next;
}

cdrecord_info* PreviousRecordNode(const cdlist_info* list, const cdrecord_info* node) {
  if (list == nullptr || node == nullptr) return nullptr;
  return node->previous;
}

namespace {

// Frees what the node owns and the node. `clear`: its pointers are cleared first (a node freed on its own); a
// whole list being freed leaves them, as nothing reads its nodes again (no write to memory about to be given back).
void FreeRecordNodeIn(cdrecord_info* node, ReleaseRun& run, bool clear = true) {
  if (node->extra != nullptr) {
    if (node->signature == kSigText && (node->flags & kRecordOwnsText)) {
      std::free(static_cast<cdtextview_info*>(node->extra)->text);
    }
    run.Free(node->extra);
    if (clear) node->extra = nullptr;
  }
  // A record placed inside the node's own allocation (InitRecordNodeWithBuffer, the arena) goes with the node.
  if ((node->flags & kRecordOwnsData) && node->data != nullptr && node->data != InlineData(node)) {
    run.Free(node->data);
  }
  if (clear) node->data = nullptr;
  run.Free(node);
}

}  // namespace

void FreeRecordNode(cdrecord_info* node) {
  if (node == nullptr) return;
  FreeRecordNodeIn(node, t_pending);
}

cdrecord_info* RemoveRecordNode(cdrecord_info* node) {
  if (node == nullptr) return nullptr;
  cdrecord_info* next = node->next;
  if (node->previous != nullptr) node->previous->next = next;
  if (next != nullptr) next->previous = node->previous;
  node->next = node->previous = nullptr;
  FreeRecordNode(node);
  return next;
}

cdrecord_info* NewLentRecordNode(cdrecord_info* source) {
  if (source == nullptr || source->data == nullptr || (source->flags & kRecordLent)) return nullptr;
  const bool inline_or_arena = (source->flags & kRecordOwnsData) != 0;
  // Bytes the source owns must be arena bytes (they then get a reference of their own); bytes it does not own lie
  // in its list's value copy.
  if (inline_or_arena && !ArenaRetain(source->data)) return nullptr;
  auto* node = static_cast<cdrecord_info*>(NewArenaSide(sizeof(cdrecord_info)));
  if (node == nullptr) {
    if (inline_or_arena) FreeBlock(source->data);
    return nullptr;
  }
  node->signature = source->signature;
  node->length = source->length;
  node->data = source->data;
  node->flags = static_cast<uint16_t>(kRecordBorrowed | (inline_or_arena ? kRecordOwnsData : 0));
  source->flags |= kRecordLent;
  return node;
}

bool OwnRecordBytes(cdrecord_info* node) {
  if (node == nullptr || !(node->flags & kRecordBorrowed)) return true;
  const size_t size = (node->length & 1u) ? size_t(node->length) + 1 : size_t(node->length);
  auto* copy = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  if (copy == nullptr) return false;
  if (node->length > 0) std::memcpy(copy, node->data, node->length);
  if (size > node->length) copy[node->length] = 0;
  if (node->flags & kRecordOwnsData) FreeBlock(node->data);  // the arena reference taken when it was lent
  node->data = copy;
  node->flags = static_cast<uint16_t>((node->flags & ~kRecordBorrowed) | kRecordOwnsData);
  return true;
}

void AdoptValueCopies(cdlist_info* to, cdlist_info* from) {
  if (to == nullptr || from == nullptr || to == from) return;
  auto take = [&](cdsegment_info* seg) {
    uint8_t* block = seg->start != nullptr ? seg->start : seg->cursor;
    // The header pointers of `from` no longer own what moves.
    if (block != nullptr) {
      if (PointsInto(from->value_start, block, seg->length) || from->value_start == seg->cursor)
        from->value_start = nullptr;
      if (PointsInto(from->value_cursor, block, seg->length) || from->value_cursor == seg->cursor)
        from->value_cursor = nullptr;
    }
    seg->next = to->held;
    to->held = seg;
  };
  while (from->first_segment != nullptr) {
    cdsegment_info* seg = from->first_segment;
    from->first_segment = seg->next;
    if (from->last_segment == seg) from->last_segment = nullptr;
    take(seg);
  }
  // Segments no longer reachable from the head still hang off the tail (see FreeRecordNodes).
  while (from->last_segment != nullptr) {
    cdsegment_info* seg = from->last_segment;
    from->last_segment = seg->next;
    take(seg);
  }
  while (from->held != nullptr) {
    cdsegment_info* seg = from->held;
    from->held = seg->next;
    take(seg);
  }
}

namespace {

// FreeRecordNodes; with `together` (the whole list goes) the memory of its end is kept for the next list: the note's
// blocks it holds are freed as one release and its mapped chunks are kept (see t_keep).
void FreeNodesAndSegments(LSXLsiSession* session, cdlist_info* list, std::vector<DHANDLE>* together) {
  {
    struct KeepScope {
      bool was;
      explicit KeepScope(bool keep) : was(t_keep) { t_keep = keep; }
      ~KeepScope() { t_keep = was; }
    } keep(together != nullptr);
    ReleaseRun run;
    cdrecord_info* node = list->first;
    list->first = nullptr;
    while (node != nullptr) {
      cdrecord_info* next = node->next;
      // Nodes of the arena lie in the order they were made, mostly the list's order: the memory a few nodes on is
      // asked for early (a wrong guess costs nothing), so the walk does not wait on each node in turn.
      __builtin_prefetch(reinterpret_cast<const char*>(node) + kFreePrefetchAhead);
      // Most nodes own nothing but themselves and lie in the chunk of the one before: counted and done.
      if (node->extra != nullptr || (node->flags & kRecordOwnsData) != 0 || !run.FreeInChunk(node)) {
        FreeRecordNodeIn(node, run, false);
      }
      node = next;
    }
  }
  while (list->first_segment != nullptr) {
    cdsegment_info* seg = list->first_segment;
    list->first_segment = seg->next;
    FreeSegment(session, list, seg, together);
  }
  // Segments no longer reachable from the head (a chain whose head was cut) still hang off the tail.
  while (list->last_segment != nullptr) {
    cdsegment_info* seg = list->last_segment;
    list->last_segment = seg->next;
    FreeSegment(session, list, seg, together);
  }
  while (list->held != nullptr) {
    cdsegment_info* seg = list->held;
    list->held = seg->next;
    FreeSegment(session, list, seg, together);
  }
  list->current = nullptr;
  list->renumber_from = nullptr;
  list->renumber_shift = 0;
  std::free(list->engine_pab_uses);
  list->engine_pab_uses = nullptr;
}

}  // namespace

NotesStatus FreeRecordNodes(LSXLsiSession* session, cdlist_info* list) {
  if (list != nullptr) FreeNodesAndSegments(session, list, nullptr);
  return 0;
}

NotesStatus FreeRecordList(LSXLsiSession* session, cdlist_info* list) {
  if (list == nullptr) return 0;
  std::vector<DHANDLE> together;
  FreeNodesAndSegments(session, list, &together);
  PlatformFreeHandlesTogether(together.data(), static_cast<uint32_t>(together.size()));
  const NotesStatus status = 0;
  uint8_t* start = list->value_start;
  uint8_t* cursor = list->value_cursor;
  list->value_start = nullptr;
  list->value_cursor = nullptr;
  if (start != nullptr) TrackedFree(session, __LINE__, kLabel, start);
  // A cursor inside the copy just freed is no allocation of its own.
  if (cursor != nullptr && !(start != nullptr && PointsInto(cursor, start, list->value_length))) {
    TrackedFree(session, __LINE__, kLabel, cursor);
  }
  return status;
}
