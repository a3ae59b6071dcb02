// floor_record_walk: the floor beside the record-road benchmark's walk row: the least that walk can cost with the
// record node as it is (richtext/cdlist.h: 48 bytes, a node per record). A program linked to libzelto.so as the
// user's program is (the same libraries loaded and relocated at its start; none of its functions called) that reads
// every value of the item as the store floor does (the SQLite library, the store's cache setting, one step per
// value) and, for each record in it, makes a node in the record arena's way (2 MB mappings aligned to 2 MB, advised
// for huge pages and made present in one step, nodes carved one after another), links it, then walks the chain
// once and frees every node, each chunk given back to the system when its last node goes. No parsing beyond the
// record headers, no matching.
//
//   floor_record_walk DATABASE-FILE NOTEID ITEM
//
// Prints the number of nodes walked and of paragraph records among them. Exit status 0 on success, 1 on failure.
#include <sqlite3.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "richtext/cdlist.h"

namespace {

static_assert(sizeof(cdrecord_info) == 48);

constexpr size_t kChunkSize = 2u << 20;
constexpr size_t kChunkHeader = 16;

struct Chunk {
  uint32_t live;  // nodes not freed yet
  uint32_t used;
};

// 2 MB of fresh memory aligned to 2 MB, advised for huge pages and made present, or null.
Chunk* MapChunk() {
  const size_t span = 2 * kChunkSize;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kChunkSize - 1) & ~uintptr_t{kChunkSize - 1};
  if (aligned > start) ::munmap(p, aligned - start);
  const uintptr_t end = aligned + kChunkSize;
  if (start + span > end) ::munmap(reinterpret_cast<void*>(end), start + span - end);
  ::madvise(reinterpret_cast<void*>(aligned), kChunkSize, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  ::madvise(reinterpret_cast<void*>(aligned), kChunkSize, MADV_POPULATE_WRITE);
#endif
  auto* chunk = reinterpret_cast<Chunk*>(aligned);
  chunk->live = 0;
  chunk->used = kChunkHeader;
  return chunk;
}

Chunk* g_current = nullptr;

cdrecord_info* NewNode() {
  if (g_current == nullptr || g_current->used + sizeof(cdrecord_info) > kChunkSize) {
    g_current = MapChunk();
    if (g_current == nullptr) return nullptr;
  }
  auto* node = reinterpret_cast<cdrecord_info*>(reinterpret_cast<uint8_t*>(g_current) + g_current->used);
  g_current->used += sizeof(cdrecord_info);
  g_current->live += 1;
  return node;  // fresh from the system: zero
}

void FreeNode(cdrecord_info* node) {
  auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(node) & ~uintptr_t{kChunkSize - 1});
  if (--chunk->live == 0 && chunk != g_current) ::munmap(chunk, kChunkSize);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor_record_walk DATABASE-FILE NOTEID ITEM\n");
    return 1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT value FROM items WHERE note_id = ? AND name_fold = lower(?) ORDER BY ord", -1,
                         &rows, nullptr) != SQLITE_OK)
    return 1;
  sqlite3_bind_int64(rows, 1, std::strtoll(argv[2], nullptr, 0));
  sqlite3_bind_text(rows, 2, argv[3], -1, SQLITE_STATIC);
  cdrecord_info* first = nullptr;
  cdrecord_info* last = nullptr;
  uint32_t number = 0;
  bool ok = true;
  int step;
  while (ok && (step = sqlite3_step(rows)) == SQLITE_ROW) {
    const auto* value = static_cast<const uint8_t*>(sqlite3_column_blob(rows, 0));
    const size_t size = static_cast<size_t>(sqlite3_column_bytes(rows, 0));
    // The value's records (the store keeps the type apart); their bytes are not kept past the row (no node reads
    // them).
    for (size_t at = 0; ok && at + 2 <= size;) {
      uint16_t signature;
      std::memcpy(&signature, value + at, 2);
      size_t length = signature >> 8;
      if ((signature >> 8) == 0xFF) {
        uint16_t word = 0;
        if (at + 4 <= size) std::memcpy(&word, value + at + 2, 2);
        length = word;
      } else if ((signature >> 8) == 0) {
        uint32_t dword = 0;
        if (at + 6 <= size) std::memcpy(&dword, value + at + 2, 4);
        length = dword;
      } else {
        signature &= 0xFF;
      }
      if (length < 2 || at + length > size) {
        ok = false;
        break;
      }
      cdrecord_info* node = NewNode();
      if (node == nullptr) {
        ok = false;
        break;
      }
      node->signature = signature;
      node->length = static_cast<uint32_t>(length);
      node->number = ++number;
      node->data = const_cast<uint8_t*>(value + at);
      node->previous = last;
      if (last != nullptr) last->next = node;
      else first = node;
      last = node;
      at += length + (length & 1);
    }
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);
  if (!ok) return 1;
  // The walk: every node once, as a count reads it.
  uint32_t walked = 0, paragraphs = 0;
  for (const cdrecord_info* n = first; n != nullptr && n->length != 0; n = n->next) {
    ++walked;
    paragraphs += n->signature == 0x81;
  }
  for (cdrecord_info* n = first; n != nullptr;) {
    cdrecord_info* next = n->next;
    FreeNode(n);
    n = next;
  }
  if (g_current != nullptr && g_current->live == 0) ::munmap(g_current, kChunkSize);
  std::printf("%u %u\n", walked, paragraphs);
  return 0;
}
