// floor_value_read: the least a copy of an item's stored value into a file costs any program on the store: a bare
// SQLite program (no other library) that opens the database file with the store's settings for large values (they
// pass through a page cache of 256 KB, as the store reads them) and writes the bytes of the item's first value to
// standard output, read in pieces of 64 KB into one buffer it reuses (incremental blob reads; little fresh memory).
//
//   floor_value_read DATABASE-FILE NOTEID ITEM
//
// Exit status 0 when every byte was written, 1 on failure.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor_value_read DATABASE-FILE NOTEID ITEM\n");
    return 1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA cache_size=-256; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* row = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT item_id FROM items WHERE note_id = ? AND name_fold = lower(?) ORDER BY ord LIMIT 1", -1,
                         &row, nullptr) != SQLITE_OK)
    return 1;
  sqlite3_bind_int64(row, 1, std::strtoll(argv[2], nullptr, 0));
  sqlite3_bind_text(row, 2, argv[3], -1, SQLITE_STATIC);
  const bool found = sqlite3_step(row) == SQLITE_ROW;
  const sqlite3_int64 id = found ? sqlite3_column_int64(row, 0) : 0;
  sqlite3_finalize(row);
  sqlite3_blob* blob = nullptr;
  if (!found || sqlite3_blob_open(db, "main", "items", "value", id, 0, &blob) != SQLITE_OK) return 1;
  const int size = sqlite3_blob_bytes(blob);
  std::vector<char> buffer(64 << 10);
  bool ok = true;
  for (int at = 0; ok && at < size; at += static_cast<int>(buffer.size())) {
    const int n = size - at < static_cast<int>(buffer.size()) ? size - at : static_cast<int>(buffer.size());
    ok = sqlite3_blob_read(blob, buffer.data(), n, at) == SQLITE_OK &&
         std::fwrite(buffer.data(), 1, static_cast<size_t>(n), stdout) == static_cast<size_t>(n);
  }
  sqlite3_blob_close(blob);
  sqlite3_close(db);
  return ok && std::fflush(stdout) == 0 ? 0 : 1;
}
