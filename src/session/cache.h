// Named output caches: chains of fixed-size segments from the session's memory pool, kept in one list per session
// in creation order (LSXLsiSession::CreateCachedStuff and its companions, declared in session/lsxsessi.h).
#pragma once

#include <cstdint>

#include "session/lsxsessi.h"

// Longest cache name; longer names are cut to this many characters, both when stored and when looked up.
constexpr int kCacheNameMax = 15;
// Segment sizes: the usual one, and that of the "ActOnText" cache (the default text output callback).
constexpr uint32_t kCacheSegmentSize = 65406;
constexpr uint32_t kActOnTextSegmentSize = 16351;
inline constexpr const char kActOnTextCacheName[] = "ActOnText";

// One segment of a named cache.
struct cachedstuff_info {
  uint32_t capacity;             // size of data in bytes
  uint32_t used;                 // bytes filled
  int32_t closed;                // 1: nothing more is appended to this segment
  uint16_t kind;                 // 0 appended segment; the caller's non-zero kind for a whole-copy entry
  char name[kCacheNameMax + 1];  // cache name, zero-padded to 16 bytes, compared case-sensitively
  uint8_t* data;                 // zero-filled tracked allocation labelled with the cache name
  cachedstuff_info* next;        // next segment of the session's list
};
