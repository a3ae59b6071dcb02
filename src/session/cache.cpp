// Named output caches: creation, appending, lookup, copying out and clean-up. The translating and item-writing
// readers are in cache_text.cpp.
#include "session/cache.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "session/pool.h"

// Lookup tables over the session's segment list, so that appending costs the same however many segments exist:
// the list's last segment, and per name its open segments in list order and its last segment.
struct cache_index {
  struct Name {
    std::vector<cachedstuff_info*> open;
    cachedstuff_info* last = nullptr;
  };
  cachedstuff_info* tail = nullptr;
  std::unordered_map<std::string, Name> names;
};

namespace {

// A cache name as stored and compared: cut to 15 characters; a null name is "n/a".
// Stored names are zero-padded to their full 16 bytes, so that they compare as fixed-size blocks.
struct CacheKey {
  char text[kCacheNameMax + 1] = {};
  explicit CacheKey(const char* name) {
    if (!name) name = "n/a";
    size_t n = 0;
    while (n < static_cast<size_t>(kCacheNameMax) && name[n]) ++n;
    std::memcpy(text, name, n);
  }
  bool Names(const cachedstuff_info* segment) const {
    return std::memcmp(segment->name, text, sizeof text) == 0;
  }
  bool IsActOnText() const { return std::strcmp(text, kActOnTextCacheName) == 0; }
};

uint32_t AppendSegmentSize(const CacheKey& key) {
  return key.IsActOnText() ? kActOnTextSegmentSize : kCacheSegmentSize;
}

std::string KeyOf(const char* stored) { return std::string(stored, strnlen(stored, kCacheNameMax + 1)); }

// The tables of a session, rebuilt from the list when they are missing.
cache_index* Index(sessionglobals_info* g) {
  if (g->cache_lookup != nullptr) return g->cache_lookup;
  auto* x = new (std::nothrow) cache_index();
  if (x == nullptr) return nullptr;
  try {
    for (cachedstuff_info* s = g->caches; s; s = s->next) {
      cache_index::Name& n = x->names[KeyOf(s->name)];
      if (!s->closed) n.open.push_back(s);
      n.last = s;
      x->tail = s;
    }
  } catch (...) {
    delete x;
    return nullptr;
  }
  g->cache_lookup = x;
  return x;
}

void DropIndex(sessionglobals_info* g) {
  delete g->cache_lookup;
  g->cache_lookup = nullptr;
}

// The last segment of the name that is not closed, or null.
cachedstuff_info* LastOpen(cache_index* x, const CacheKey& key) {
  auto it = x->names.find(KeyOf(key.text));
  if (it == x->names.end()) return nullptr;
  auto& open = it->second.open;
  while (!open.empty() && open.back()->closed) open.pop_back();  // closed by a caller since
  return open.empty() ? nullptr : open.back();
}

// A new segment of the name at the end of the list, whose buffer starts with `count` bytes of `bytes` and is zero
// after them; null when the buffer cannot be allocated (the segment is then not kept).
cachedstuff_info* AddSegment(LSXLsiSession* session, uint32_t capacity, const CacheKey& key, const void* bytes,
                             uint32_t count) {
  sessionglobals_info* globals = session->globals;
  auto* segment = new (std::nothrow) cachedstuff_info{};
  if (!segment) return nullptr;
  std::memcpy(segment->name, key.text, sizeof segment->name);
  // The pool answers a one-byte request with its shared constant text, which must never be written: a segment
  // always gets at least two bytes of its own.
  const uint32_t request = capacity < 2 ? 2 : capacity;
  memblock_info* block =
      AllocTrackedBlockFilled(session, __LINE__, key.text[0] ? key.text : "n/a", request, bytes, count);
  if (!block) {
    delete segment;
    return nullptr;
  }
  segment->data = static_cast<uint8_t*>(block->data);
  segment->capacity = capacity;
  segment->used = count;
  cache_index* x = Index(globals);
  if (x != nullptr) {
    try {
      cache_index::Name& n = x->names[KeyOf(segment->name)];
      n.open.push_back(segment);
      n.last = segment;
    } catch (...) {
      DropIndex(globals);
      x = nullptr;
    }
  }
  if (x != nullptr && x->tail != nullptr) {
    x->tail->next = segment;
  } else {
    cachedstuff_info** tail = &globals->caches;
    while (*tail) tail = &(*tail)->next;
    *tail = segment;
  }
  if (x != nullptr) x->tail = segment;
  return segment;
}

}  // namespace

cachedstuff_info* LSXLsiSession::CreateCachedStuff(uint32_t capacity, const char* name) {
  if (!globals || capacity == 0) return nullptr;
  return AddSegment(this, capacity, CacheKey(name), nullptr, 0);
}

uint32_t LSXLsiSession::CopyToCachedStuff(uint32_t count, const char* name, const void* bytes, uint16_t kind) {
  if (!globals || !name || !bytes || count == 0) return 0;
  const CacheKey key(name);
  const auto* source = static_cast<const uint8_t*>(bytes);

  if (kind != 0) {
    // Whole-copy entry: earlier segments of the name are closed, so later appends start after this entry.
    if (cache_index* x = Index(globals)) {
      auto it = x->names.find(KeyOf(key.text));
      if (it != x->names.end()) {
        for (cachedstuff_info* s : it->second.open) s->closed = 1;
        it->second.open.clear();
      }
    } else {
      for (cachedstuff_info* s = globals->caches; s; s = s->next)
        if (key.Names(s)) s->closed = 1;
    }
    if (count < UINT32_MAX) {
      if (cachedstuff_info* entry = AddSegment(this, count + 1, key, source, count)) {  // zero after the bytes
        entry->used = count + 1;
        entry->closed = 1;
        entry->kind = kind;
        return count;
      }
    }
  }

  // Target: the last open segment of the name, when it has room; otherwise a new one. No open segment of the name
  // follows the target, so the rest goes into new segments at the end of the list.
  cachedstuff_info* target = nullptr;
  if (cache_index* x = Index(globals)) {
    target = LastOpen(x, key);
  } else {
    for (cachedstuff_info* s = globals->caches; s; s = s->next)
      if (key.Names(s) && !s->closed) target = s;
  }
  uint32_t stored = 0;
  cachedstuff_info* s = target && target->used < target->capacity ? target : nullptr;
  while (stored < count) {
    if (!s) {  // a new segment, filled as it is made
      const uint32_t capacity = AppendSegmentSize(key);
      const uint32_t take = count - stored < capacity ? count - stored : capacity;
      if (!AddSegment(this, capacity, key, source + stored, take)) break;
      stored += take;
      continue;
    }
    const uint32_t room = s->capacity - s->used;
    const uint32_t take = count - stored < room ? count - stored : room;
    std::memcpy(s->data + s->used, source + stored, take);
    s->used += take;
    stored += take;
    s = nullptr;
  }
  return stored;
}

cachedstuff_info* LSXLsiSession::GetCacheBuffer(uint32_t count, const char* name) {
  if (!globals || !name || count == 0) return nullptr;
  const CacheKey key(name);
  cachedstuff_info* found = nullptr;
  cache_index* x = Index(globals);
  if (x) {  // the usual answer, the name's last segment, needs no walk
    auto it = x->names.find(KeyOf(key.text));
    if (it != x->names.end() && it->second.last && it->second.last->capacity - it->second.last->used >= count)
      return it->second.last;
  }
  for (cachedstuff_info* s = globals->caches; s; s = s->next)
    if (key.Names(s) && s->capacity - s->used >= count) found = s;
  if (found) return found;
  uint32_t capacity = (key.IsActOnText() && count <= kActOnTextSegmentSize) ? kActOnTextSegmentSize
                                                                             : kCacheSegmentSize;
  // A caller asking for more than a segment gets a segment that really has that room.
  if (capacity < count) capacity = count;
  return CreateCachedStuff(capacity, key.text);
}

cachedstuff_info* LSXLsiSession::GetNextCache(const char* name, cachedstuff_info* segment) {
  if (!globals || !name) return nullptr;
  const CacheKey key(name);
  for (cachedstuff_info* s = segment ? segment->next : globals->caches; s; s = s->next)
    if (key.Names(s)) return s;
  return nullptr;
}

int LSXLsiSession::CachedStuffExists(const char* name) {
  if (!name || !*name) return 0;
  return GetNextCache(name, nullptr) ? 1 : 0;
}

uint32_t LSXLsiSession::LengthOfCachedStuff(const char* name) {
  uint32_t length = 0;
  for (cachedstuff_info* s = GetNextCache(name, nullptr); s; s = GetNextCache(name, s)) length += s->used;
  return length;
}

uint32_t LSXLsiSession::CopyFromCachedStuff(uint32_t bufferSize, const char* name, void* buffer) {
  if (!buffer || bufferSize == 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  for (cachedstuff_info* s = GetNextCache(name, nullptr); s && copied < bufferSize; s = GetNextCache(name, s)) {
    if (!s->capacity || !s->used || !s->data) continue;
    const uint32_t room = bufferSize - copied;
    const uint32_t take = s->used <= room ? s->used : room;
    std::memcpy(out + copied, s->data, take);
    copied += take;
  }
  return copied;
}

void LSXLsiSession::CleanUpCachedStuff(const char* name) {
  if (!globals) return;
  const CacheKey key(name);
  cachedstuff_info** link = &globals->caches;
  while (cachedstuff_info* s = *link) {
    if (name && !key.Names(s)) {
      link = &s->next;
      continue;
    }
    *link = s->next;
    TrackedFree(this, __LINE__, "cache", s->data);
    delete s;
  }
  DropIndex(globals);  // rebuilt from the list on the next use
}

void LSXLsiSession::CleanUpPartialCachedStuff(cachedstuff_info* segment) {
  if (!globals || !segment) return;
  for (cachedstuff_info** link = &globals->caches; *link; link = &(*link)->next) {
    if (*link != segment) continue;
    *link = segment->next;
    TrackedFree(this, __LINE__, "cache", segment->data);
    delete segment;
    DropIndex(globals);
    return;
  }
}
