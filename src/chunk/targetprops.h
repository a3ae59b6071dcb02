// The per-kind lists of target property names read by the table and target property getters.
#pragma once

#include <cstdint>

struct targetprops_info {
  uint16_t kind;
  uint16_t count;
  const char* const* names;  // null when the kind has no list; single entries may be null
};

// The row of a kind (0 to 42, 45 and 46), or null for any other kind.
const targetprops_info* TargetPropertyNames(uint16_t kind);

// The position of name (ignoring case) in the kind's list; the list's count when the kind has no list, when name
// is null or empty, or when the list does not hold it (0 for a kind without a row).
uint16_t GetTargetPropertyIndex(uint16_t kind, const char* name);
