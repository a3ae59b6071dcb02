// floor_record_roundtrip: the least a load of an item's records into memory and the save of the unchanged note
// cost any program on the store: a bare SQLite program (no other library) that opens the database file with the
// store's settings (synchronous=FULL, large values read through a page cache of 256 KB; the file keeps WAL and its
// page size) and, in one durable write transaction, reads every value of the item (incremental blob reads into one
// buffer it reuses: a save that finds every value unchanged needs no more of them than that) and writes the note's
// row (its sequence number), as such a save writes only that row.
//
//   floor_record_roundtrip DATABASE-FILE NOTEID ITEM
//
// Prints the number of values and their bytes. Exit status 0 on success, 1 on failure.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor_record_roundtrip DATABASE-FILE NOTEID ITEM\n");
    return 1;
  }
  const sqlite3_int64 id = std::strtoll(argv[2], nullptr, 0);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  if (!Exec(db, "PRAGMA cache_size=-256; PRAGMA synchronous=FULL; BEGIN IMMEDIATE")) return 1;
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT item_id, length(value) FROM items WHERE note_id = ? AND name_fold = lower(?) "
                         "ORDER BY ord",
                         -1, &rows, nullptr) != SQLITE_OK)
    return 1;
  sqlite3_bind_int64(rows, 1, id);
  sqlite3_bind_text(rows, 2, argv[3], -1, SQLITE_STATIC);
  std::vector<sqlite3_int64> ids;
  std::vector<size_t> sizes;
  size_t bytes = 0;
  while (sqlite3_step(rows) == SQLITE_ROW) {
    ids.push_back(sqlite3_column_int64(rows, 0));
    sizes.push_back(static_cast<size_t>(sqlite3_column_int64(rows, 1)));
    bytes += sizes.back();
  }
  sqlite3_finalize(rows);
  if (ids.empty()) return 1;
  std::vector<uint8_t> buffer;
  sqlite3_blob* blob = nullptr;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (buffer.size() < sizes[i]) buffer.resize(sizes[i]);
    if ((blob == nullptr ? sqlite3_blob_open(db, "main", "items", "value", ids[i], 0, &blob)
                         : sqlite3_blob_reopen(blob, ids[i])) != SQLITE_OK ||
        sqlite3_blob_read(blob, buffer.data(), static_cast<int>(sizes[i]), 0) != SQLITE_OK)
      return 1;
  }
  if (blob != nullptr) sqlite3_blob_close(blob);
  sqlite3_stmt* note = nullptr;
  if (sqlite3_prepare_v2(db, "UPDATE notes SET seq = seq + 1 WHERE note_id = ?", -1, &note, nullptr) != SQLITE_OK)
    return 1;
  sqlite3_bind_int64(note, 1, id);
  const bool written = sqlite3_step(note) == SQLITE_DONE && sqlite3_changes(db) == 1;
  sqlite3_finalize(note);
  if (!written || !Exec(db, "COMMIT")) return 1;
  sqlite3_close(db);
  std::printf("%zu %zu\n", ids.size(), bytes);
  return 0;
}
