// Direct scans of an item's loaded records for the first element of a kind whose name or text matches: the
// instance number (counted as the chunk definitions count elements of the kind), without the clause walk.
#pragma once

#include <cstdint>

#include "richtext/fontspec.h"
#include "platform/records/types.h"

class ZeltoRTChunk;

// Window of record numbers: mode 0 looks after the high bound, mode 1 inside the bounds (both included).
constexpr int kScanAfterWindow = 0;
constexpr int kScanInsideWindow = 1;

// The first Table or Layer whose CDIDNAME identifier, or Button whose label, matches name (nameLength bytes, 0: its
// own length) under matchMode (0 any, 1 whole, 2 starts, 3 ends, 4 contains) and the chunk's search options.
// 0 for a zero bound, another kind, an item with no loaded records, or no match.
uint32_t ScanForNamedChunk(ZeltoRTChunk* chunk, int windowMode, uint32_t low, uint32_t high, const char* name,
                           uint16_t nameLength, uint16_t matchMode, int kind, void* extra);

// The first text run inside the window whose font (with its bracket's colour) passes spec and mask (a null spec
// passes every font), and, for match modes 1 (whole) to 4 (contains), whose text holds the search text under the
// chunk's search options. CDTEXT and right-to-left CDBIDI_TEXT runs are counted as one series, as "Text N" counts
// them. 0 for a zero bound or no match.
uint32_t ScanForTextChunk(ZeltoRTChunk* chunk, int windowMode, uint32_t low, uint32_t high, const char* text,
                          uint16_t textLength, uint16_t matchMode, const fontspec_info* spec,
                          const fontspecflags_info* mask);
