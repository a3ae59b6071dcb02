// Memory handles and pool memory.
#include "platform/core/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/host.h"

namespace zelto_platform {
namespace {

struct MemEntry {
  MemKind kind;
  uint32_t size;
  uint32_t locks;
  uint32_t touches;  // locks and resizes since the block was made
  unsigned char* bytes;
  void* object;
  void (*cleanup)(void*);
};

struct MemTable {
  std::mutex mutex;
  std::unordered_map<uint32_t, MemEntry> entries;
  uint32_t next = 1;
};

MemTable& Table() {
  static MemTable* table = new MemTable;  // lives for the whole process, also during static destruction
  return *table;
}

std::atomic<uint32_t> g_failNext{0};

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

NotesStatus FreeEntry(uint32_t handle, bool poolBlock) {
  MemEntry entry;
  {
    MemTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    MemEntry* e = Find(t, handle, poolBlock);
    if (e == nullptr) return ERR_INVALID_HANDLE;
    entry = *e;
    t.entries.erase(handle);
  }
  if (entry.cleanup != nullptr && entry.object != nullptr) entry.cleanup(entry.object);
  std::free(entry.bytes);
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
  if (TakeForcedFailure()) return ERR_MEMORY;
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
  t.entries[id] = MemEntry{kind, size, 0, 0, bytes, nullptr, nullptr};
  *handle = id;
  return NOERROR;
}

}  // namespace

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

PLATFORM_API NotesStatus NotesReallocHandle(DHANDLE handle, uint32_t newSize) {
  if (TakeForcedFailure()) return ERR_MEMORY;
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  MemEntry* e = Find(t, handle, false);
  if (e == nullptr) return ERR_INVALID_HANDLE;
  if (e->locks != 0) return ERR_HANDLE_LOCKED;  // a locked pointer must stay valid
  unsigned char* bytes = static_cast<unsigned char*>(std::realloc(e->bytes, static_cast<size_t>(newSize) + 1));
  if (bytes == nullptr) return ERR_MEMORY;
  if (newSize > e->size) {
    AdviseHuge(bytes, newSize);
    std::memset(bytes + e->size, 0, static_cast<size_t>(newSize - e->size) + 1);
  }
  bytes[newSize] = 0;
  e->bytes = bytes;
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

PLATFORM_API uint32_t HostLiveMemoryHandles(void) {
  MemTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return static_cast<uint32_t>(t.entries.size());
}

}  // extern "C"
