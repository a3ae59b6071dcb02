// Platform-internal: the process-wide table of memory handles. Handle memory (NotesAllocHandle), pool memory
// (NotesAllocMemoryBlock) and the platform's other handle-backed buffers (text lists, ID tables, formula results,
// view and lookup buffers) live in this one table; numbers start at 1, grow, and are never reused in the process.
#pragma once

#include "platform/api.h"

namespace zelto_platform {

enum class MemKind : uint16_t {
  Handle = 0,     // NotesAllocHandle
  PoolBlock = 1,  // NotesAllocMemoryBlock (only the NotesXxxMemoryBlock roles reach it)
  TextList = 2,
  IdTable = 3,
  FormulaResult = 4,
  ViewBuffer = 5,
  LookupBuffer = 6,
  Other = 7,
};

// Allocates a zero-filled block of the kind; honours the host's forced-failure hook. Any size (also above 64 KB).
NotesStatus AllocMemory(MemKind kind, uint32_t size, DHANDLE* handle);
// As AllocMemory for a caller that writes all `size` bytes before anything reads them: the bytes are not cleared
// first (the spare byte behind them is). A large block is made present in one step unless `populate` is false (for
// a caller whose blocks mostly take the place of blocks it just freed: their pages are present already, and the
// step would only walk them).
NotesStatus AllocMemoryToFill(MemKind kind, uint32_t size, DHANDLE* handle, bool populate = true);
// As AllocMemoryToFill for `count` blocks of the given sizes at once (a note's values read together): when they
// come to a megabyte or more they share one mapping made present in one step. Each block keeps its own handle and
// is freed or resized on its own; a freed block's whole pages go back to the system at once, and the mapping goes
// when its last block does. All or nothing: on failure every handle is NULLHANDLE.
NotesStatus AllocMemoryToFillTogether(MemKind kind, const uint32_t* sizes, size_t count, DHANDLE* handles);

struct Region;

// Blocks made together as AllocMemoryToFillTogether's when their sizes come one at a time (a large note's values
// read as its rows come): each takes the next room of one mapping, made present a huge page at a time ahead of the
// blocks (kept memory moved in first), and End gives back the room no block took. Each block lives, is resized and
// is freed on its own as one made by AllocMemoryToFillTogether, also before End.
class BlocksInTurn {
 public:
  explicit BlocksInTurn(MemKind kind) : kind_(kind) {}
  ~BlocksInTurn() { End(); }
  BlocksInTurn(const BlocksInTurn&) = delete;
  BlocksInTurn& operator=(const BlocksInTurn&) = delete;

  // The next block: `size` bytes for its caller to fill whole (not cleared; the spare byte behind them is).
  // Honours the forced-failure hook as AllocMemoryToFill does.
  NotesStatus Add(uint32_t size, DHANDLE* handle);
  // No more blocks: the room none took goes back to the system (room made present in kept memory's place is kept
  // instead). Add after End starts another mapping.
  void End();

 private:
  MemKind kind_;
  Region* region_ = nullptr;
  size_t used_ = 0;     // bytes of the mapping its blocks took
  size_t present_ = 0;  // bytes of the mapping made present
  bool tookKept_ = false;  // some of it is kept memory of an earlier use
};
// Kind of a live handle; ERR_INVALID_HANDLE when it is not live.
NotesStatus MemoryKind(DHANDLE handle, MemKind* kind);
// Attaches an object that is destroyed by cleanup(object) when the handle is freed (an ID table's set, ...).
// Replaces an earlier attachment without destroying it.
NotesStatus AttachToMemory(DHANDLE handle, void* object, void (*cleanup)(void*));
// The attached object, or null.
void* AttachedObject(DHANDLE handle);
// How a live handle's bytes are held: *locks, the locks not yet undone; *touches, how many times it was ever locked
// or resized (a caller that sees the same count twice knows nobody reached its bytes in between). ERR_INVALID_HANDLE
// when it is not live.
NotesStatus MemoryUse(DHANDLE handle, uint32_t* locks, uint32_t* touches);

}  // namespace zelto_platform
