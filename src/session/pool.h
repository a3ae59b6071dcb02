// Session memory pool: internals shared by the session and the tests.
#pragma once

#include <cstdint>

#include "session/lsxsessi.h"

// Size class of a request of at most 65,406 bytes (0 for 0; 1 for the constant block).
uint32_t PoolSizeClass(uint32_t size);
// Rounded size of a heap request above 65,406 bytes.
uint32_t PoolLargeSize(uint32_t size);
// The shared empty text that every one-byte request returns.
char* PoolEmptyText();
// Takes a block of at least `size` bytes that starts with `count` bytes copied from `bytes` (count <= size) and is
// zero from there to the end of the block: the same block and contents as a zero-filled take followed by the copy,
// without clearing the bytes that the copy writes at once. Null as for AllocTrackedBlockLarge.
memblock_info* AllocTrackedBlockFilled(LSXLsiSession* session, int line, const char* label, uint32_t size,
                                       const void* bytes, uint32_t count);
// Test hook: the next `count` heap blocks of the pool fail as if the heap were exhausted (0 clears it).
void PoolFailNextHeapAllocations(uint32_t count);
