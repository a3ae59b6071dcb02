// floor_attach_write: the least storing an attachment's bytes costs any program on the store: a bare SQLite program
// (no other library) that opens the store's database file with the store's settings (the write-ahead log and the
// 16 KB pages the file keeps, synchronous=FULL, the store's page cache) and, in one transaction, adds the object's
// row and its bytes in rows of 1 MB as the store keeps them, each bound straight from the file mapped into memory
// (no copy of its own), and commits: the log written and synced, the bytes stored and durable.
//
//   floor_attach_write DATABASE-FILE FILE OBJECTID [checkpoint]
//
// Without "checkpoint" the copy of the log into the database file, which SQLite makes when the log passes 1,000
// pages and when the last connection closes, is left out (the bytes are durable without it: the floor). With it that
// copy is made as the store's connection makes it, and the database file ends as the store leaves it: the store's
// own write of the bytes. Prints the object's rows and bytes as stored. Exit status 0 when the commit succeeded.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr size_t kChunk = size_t{1} << 20;

bool Step(sqlite3_stmt* s) {
  const bool done = s != nullptr && sqlite3_step(s) == SQLITE_DONE;
  sqlite3_reset(s);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "checkpoint") == 0)) {
    std::fprintf(stderr, "usage: floor_attach_write DATABASE-FILE FILE OBJECTID [checkpoint]\n");
    return 1;
  }
  const bool checkpoint = argc == 5;
  const sqlite3_int64 objectId = std::strtoll(argv[3], nullptr, 0);
  const int fd = ::open(argv[2], O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
  const size_t size = static_cast<size_t>(st.st_size);
  const char* bytes = nullptr;
  if (size > 0) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) return 1;
    bytes = static_cast<const char*>(map);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) return 1;
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=OFF",
                          "PRAGMA cache_size=-65536"})
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (!checkpoint) {
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* object = nullptr;
  sqlite3_stmt* data = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO objects(object_id, note_id, object_type, object_class, compression, file_size,"
                          " size) VALUES(?, 0, 0, 0, 0, ?, ?)",
                          -1, &object, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db, "INSERT INTO object_data(object_id, chunk, data) VALUES(?, ?, ?)", -1, &data,
                          nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_int64(object, 1, objectId);
    sqlite3_bind_int64(object, 2, static_cast<sqlite3_int64>(size));
    sqlite3_bind_int64(object, 3, static_cast<sqlite3_int64>(size));
    ok = Step(object);
  }
  for (size_t start = 0, chunk = 0; ok && start < size; start += kChunk, ++chunk) {
    const size_t n = size - start < kChunk ? size - start : kChunk;
    sqlite3_bind_int64(data, 1, objectId);
    sqlite3_bind_int64(data, 2, static_cast<sqlite3_int64>(chunk));
    sqlite3_bind_blob(data, 3, bytes + start, static_cast<int>(n), SQLITE_STATIC);
    ok = Step(data);
  }
  sqlite3_finalize(object);
  sqlite3_finalize(data);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  // What was stored (the lengths come from the rows' headers, not from reading the bytes again).
  sqlite3_stmt* stored = nullptr;
  long long rows = -1, total = -1;
  if (ok && sqlite3_prepare_v2(db, "SELECT count(*), sum(length(data)) FROM object_data WHERE object_id = ?", -1,
                               &stored, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(stored, 1, objectId);
    if (sqlite3_step(stored) == SQLITE_ROW) {
      rows = sqlite3_column_int64(stored, 0);
      total = sqlite3_column_int64(stored, 1);
    }
  }
  sqlite3_finalize(stored);
  ok = sqlite3_close(db) == SQLITE_OK && ok;
  if (!ok || rows < 0) return 1;
  std::printf("%lld %lld\n", rows, total);
  return 0;
}
