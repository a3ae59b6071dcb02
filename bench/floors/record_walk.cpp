// floor_record_walk: the least a count of an item's paragraphs costs any program on the store: a bare SQLite
// program (no other library) that opens the database file with the store's settings for large values (they pass
// through a page cache of 256 KB, as the store reads them), reads every value of the item in one read transaction
// into one buffer it reuses (incremental blob reads) and steps from record header to record header through each,
// counting the records and the paragraph records.
//
//   floor_record_walk DATABASE-FILE NOTEID ITEM
//
// Prints the number of records and of paragraph records. Exit status 0 on success, 1 on failure.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor_record_walk DATABASE-FILE NOTEID ITEM\n");
    return 1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  sqlite3_exec(db, "PRAGMA cache_size=-256; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT item_id FROM items WHERE note_id = ? AND name_fold = lower(?) ORDER BY ord", -1,
                         &rows, nullptr) != SQLITE_OK)
    return 1;
  sqlite3_bind_int64(rows, 1, std::strtoll(argv[2], nullptr, 0));
  sqlite3_bind_text(rows, 2, argv[3], -1, SQLITE_STATIC);
  std::vector<sqlite3_int64> ids;
  while (sqlite3_step(rows) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(rows, 0));
  sqlite3_finalize(rows);
  unsigned long records = 0, paragraphs = 0;
  bool ok = !ids.empty();
  sqlite3_blob* blob = nullptr;
  std::vector<uint8_t> buffer;
  for (size_t i = 0; ok && i < ids.size(); ++i) {
    ok = (blob == nullptr ? sqlite3_blob_open(db, "main", "items", "value", ids[i], 0, &blob)
                          : sqlite3_blob_reopen(blob, ids[i])) == SQLITE_OK;
    if (!ok) break;
    const size_t size = static_cast<size_t>(sqlite3_blob_bytes(blob));
    if (buffer.size() < size) buffer.resize(size);
    ok = sqlite3_blob_read(blob, buffer.data(), static_cast<int>(size), 0) == SQLITE_OK;
    const uint8_t* value = buffer.data();
    for (size_t at = 0; ok && at + 2 <= size;) {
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
  if (blob != nullptr) sqlite3_blob_close(blob);
  sqlite3_close(db);
  if (!ok) return 1;
  std::printf("%lu %lu\n", records, paragraphs);
  return 0;
}
