// floor_record_roundtrip: the floor beside the record-road benchmark's load + write back row: the least a user's
// load of an item's records into memory and save of the unchanged note can cost with the record node as it is
// (richtext/cdlist.h: 48 bytes, a node per record, reading its record where it lies in a copy of its value). A program
// linked to libzelto.so as the user's program is (the same libraries loaded and relocated at its start; none of its
// functions called) that, with the SQLite library and the store's settings (large values pass through a page cache
// of 256 KB, as the store reads and compares them):
//   - reads every value of the item, in one read transaction, into one block of memory it keeps (a mapping advised
//     for huge pages and made present in one step), each through one blob read;
//   - makes a node for each record of them in the record arena's way (2 MB mappings, advised for huge pages and made
//     present in one step, nodes carved one after another), reading the record where it lies, and links it;
//   - saves: in one durable write transaction, reads every value back and compares it with its copy, and writes the
//     note's row (its sequence number), as a save that finds every value unchanged writes only that row;
//   - frees every node and the copies.
// No parsing beyond the record headers, no side records, no write-back of the values.
//
//   floor_record_roundtrip DATABASE-FILE NOTEID ITEM
//
// Prints the number of nodes made, of values found unchanged and of values. Exit status 0 on success, 1 on failure.
#include <sqlite3.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "richtext/cdlist.h"

namespace {

static_assert(sizeof(cdrecord_info) == 48);

constexpr size_t kHugePage = 2u << 20;

// `size` bytes of fresh memory starting on a huge page, advised for huge pages and made present, or null.
uint8_t* MapPresent(size_t size) {
  const size_t span = size + kHugePage;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > start) ::munmap(p, aligned - start);
  const uintptr_t end = aligned + ((size + 4095) & ~size_t{4095});
  if (start + span > end) ::munmap(reinterpret_cast<void*>(end), start + span - end);
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_POPULATE_WRITE);
#endif
  return reinterpret_cast<uint8_t*>(aligned);
}

struct Value {
  sqlite3_int64 row;
  size_t size;
  uint8_t* bytes;
};

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The item's rows (row id and length), in their order.
bool Rows(sqlite3* db, sqlite3_int64 note, const char* item, std::vector<Value>* values) {
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT item_id, length(value) FROM items WHERE note_id = ? AND name_fold = lower(?) "
                         "ORDER BY ord",
                         -1, &rows, nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_int64(rows, 1, note);
  sqlite3_bind_text(rows, 2, item, -1, SQLITE_STATIC);
  int step;
  while ((step = sqlite3_step(rows)) == SQLITE_ROW)
    values->push_back(Value{sqlite3_column_int64(rows, 0), static_cast<size_t>(sqlite3_column_int64(rows, 1)), nullptr});
  sqlite3_finalize(rows);
  return step == SQLITE_DONE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor_record_roundtrip DATABASE-FILE NOTEID ITEM\n");
    return 1;
  }
  const sqlite3_int64 note = std::strtoll(argv[2], nullptr, 0);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  bool ok = Exec(db, "PRAGMA cache_size=-65536; PRAGMA synchronous=FULL");

  // The load: every value into one block kept in memory.
  std::vector<Value> values;
  ok = ok && Exec(db, "BEGIN") && Rows(db, note, argv[3], &values) && Exec(db, "PRAGMA cache_size=-256");
  size_t total = 0;
  for (const Value& v : values) total += v.size;
  uint8_t* copies = ok && total > 0 ? MapPresent(total) : nullptr;
  ok = ok && copies != nullptr;
  sqlite3_blob* blob = nullptr;
  size_t at = 0;
  for (Value& v : values) {
    if (!ok) break;
    v.bytes = copies + at;
    at += v.size;
    ok = (blob != nullptr ? sqlite3_blob_reopen(blob, v.row)
                          : sqlite3_blob_open(db, "main", "items", "value", v.row, 0, &blob)) == SQLITE_OK &&
         sqlite3_blob_read(blob, v.bytes, static_cast<int>(v.size), 0) == SQLITE_OK;
  }
  if (blob != nullptr) sqlite3_blob_close(blob);
  blob = nullptr;
  ok = Exec(db, "COMMIT") && ok;

  // A node per record, reading it where it lies.
  std::vector<uint8_t*> chunks;
  size_t used = kHugePage;
  cdrecord_info* first = nullptr;
  cdrecord_info* last = nullptr;
  uint32_t number = 0;
  for (const Value& v : values) {
    for (size_t r = 0; ok && r + 2 <= v.size;) {
      const uint8_t* record = v.bytes + r;
      uint16_t signature;
      std::memcpy(&signature, record, 2);
      size_t length = signature >> 8;
      if ((signature >> 8) == 0xFF) {
        uint16_t word = 0;
        if (r + 4 <= v.size) std::memcpy(&word, record + 2, 2);
        length = word;
      } else if ((signature >> 8) == 0) {
        uint32_t dword = 0;
        if (r + 6 <= v.size) std::memcpy(&dword, record + 2, 4);
        length = dword;
      } else {
        signature &= 0xFF;
      }
      if (length < 2 || r + length > v.size) {
        ok = false;
        break;
      }
      if (used + sizeof(cdrecord_info) > kHugePage) {
        uint8_t* chunk = MapPresent(kHugePage);
        if (chunk == nullptr) {
          ok = false;
          break;
        }
        chunks.push_back(chunk);
        used = 0;
      }
      auto* node = reinterpret_cast<cdrecord_info*>(chunks.back() + used);  // fresh from the system: zero
      used += sizeof(cdrecord_info);
      node->signature = signature;
      node->length = static_cast<uint32_t>(length);
      node->number = ++number;
      node->data = const_cast<uint8_t*>(record);
      node->flags = kRecordBorrowed;
      node->previous = last;
      if (last != nullptr) last->next = node;
      else first = node;
      last = node;
      r += length + (length & 1);
    }
  }

  // The save of the unchanged note: every value read back and compared, the note's row written, durably.
  std::vector<Value> stored;
  ok = ok && Exec(db, "BEGIN IMMEDIATE") && Rows(db, note, argv[3], &stored) && stored.size() == values.size();
  std::vector<uint8_t> scratch;
  size_t same = 0;
  for (size_t k = 0; ok && k < stored.size(); ++k) {
    scratch.resize(stored[k].size);
    ok = stored[k].size == values[k].size &&
         (blob != nullptr ? sqlite3_blob_reopen(blob, stored[k].row)
                          : sqlite3_blob_open(db, "main", "items", "value", stored[k].row, 0, &blob)) == SQLITE_OK &&
         sqlite3_blob_read(blob, scratch.data(), static_cast<int>(scratch.size()), 0) == SQLITE_OK;
    same += ok && std::memcmp(scratch.data(), values[k].bytes, values[k].size) == 0;
  }
  if (blob != nullptr) sqlite3_blob_close(blob);
  if (ok) {
    sqlite3_stmt* update = nullptr;
    ok = sqlite3_prepare_v2(db, "UPDATE notes SET seq = seq + 1 WHERE note_id = ?", -1, &update, nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_bind_int64(update, 1, note);
      ok = sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db) == 1;
    }
    sqlite3_finalize(update);
  }
  ok = ok ? Exec(db, "COMMIT") : (Exec(db, "ROLLBACK"), false);
  sqlite3_close(db);

  uint32_t made = 0;
  for (const cdrecord_info* n = first; n != nullptr; n = n->next) ++made;
  for (uint8_t* chunk : chunks) ::munmap(chunk, kHugePage);
  if (copies != nullptr) ::munmap(copies, (total + 4095) & ~size_t{4095});
  if (!ok) return 1;
  std::printf("%u %zu %zu\n", made, same, values.size());
  return 0;
}
