// floor_record_walk: the least a count of an item's paragraphs costs any program on the store: a bare SQLite
// program (no other library) that opens the database file with the store's page cache, reads every value of the
// item in one read transaction and steps from record header to record header through each, counting the records
// and the paragraph records. Nothing is kept or copied past its row.
//
//   floor_record_walk DATABASE-FILE NOTEID ITEM
//
// Prints the number of records and of paragraph records. Exit status 0 on success, 1 on failure.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  unsigned long records = 0, paragraphs = 0;
  bool ok = true;
  int step = SQLITE_DONE;
  while (ok && (step = sqlite3_step(rows)) == SQLITE_ROW) {
    const auto* value = static_cast<const uint8_t*>(sqlite3_column_blob(rows, 0));
    const size_t size = static_cast<size_t>(sqlite3_column_bytes(rows, 0));
    for (size_t at = 0; at + 2 <= size;) {
      const unsigned low = value[at], high = value[at + 1];
      size_t length = high;
      if (high == 0xFF) {
        length = at + 4 <= size ? value[at + 2] | (value[at + 3] << 8) : 0;
      } else if (high == 0) {
        length = at + 6 <= size ? value[at + 2] | (value[at + 3] << 8) | (value[at + 4] << 16) |
                                      (static_cast<size_t>(value[at + 5]) << 24)
                                : 0;
      }
      if (length < 2 || at + length > size) {
        ok = false;
        break;
      }
      ++records;
      paragraphs += low == 0x81;
      at += length + (length & 1);
    }
  }
  if (step != SQLITE_DONE) ok = false;
  sqlite3_finalize(rows);
  sqlite3_close(db);
  if (!ok) return 1;
  std::printf("%lu %lu\n", records, paragraphs);
  return 0;
}
