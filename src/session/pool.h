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
// Test hook: the next `count` heap blocks of the pool fail as if the heap were exhausted (0 clears it).
void PoolFailNextHeapAllocations(uint32_t count);
