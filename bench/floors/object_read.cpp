// floor_object_read: the least reading a stored object's bytes costs any program on the store: a bare SQLite
// program (no other library) that opens the database file with the store's settings for large values (a page cache
// of 256 KB) and reads every chunk row of the object in pieces of 64 KB into one buffer it reuses (incremental blob
// reads), then prints the number of bytes read.
//
//   floor_object_read DATABASE-FILE OBJECTID
//
// Exit status 0 when every chunk was read, 1 on failure.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_object_read DATABASE-FILE OBJECTID\n");
    return 1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA cache_size=-256; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid FROM object_data WHERE object_id = ? ORDER BY chunk", -1, &rows,
                         nullptr) != SQLITE_OK)
    return 1;
  sqlite3_bind_int64(rows, 1, std::strtoll(argv[2], nullptr, 0));
  std::vector<char> buffer(64 << 10);
  long long total = 0;
  bool ok = true;
  while (ok && sqlite3_step(rows) == SQLITE_ROW) {
    sqlite3_blob* blob = nullptr;
    ok = sqlite3_blob_open(db, "main", "object_data", "data", sqlite3_column_int64(rows, 0), 0, &blob) == SQLITE_OK;
    const int size = ok ? sqlite3_blob_bytes(blob) : 0;
    for (int at = 0; ok && at < size; at += static_cast<int>(buffer.size())) {
      const int n = size - at < static_cast<int>(buffer.size()) ? size - at : static_cast<int>(buffer.size());
      ok = sqlite3_blob_read(blob, buffer.data(), n, at) == SQLITE_OK;
      total += n;
    }
    if (blob != nullptr) sqlite3_blob_close(blob);
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);
  if (!ok) return 1;
  std::printf("%lld\n", total);
  return 0;
}
