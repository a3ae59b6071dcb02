/*
 * Runs one SQL text on a database file through its own SQLite connection and gathers each row as a
 * line of text.
 */
#include "testkit/sqlrows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace testkit {

std::vector<std::string> SqlRows(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Waits up to 10 seconds for a lock held by another connection before failing as busy.
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  // Called once per row; returning 0 lets sqlite3_exec go on. Values 1, null, x give "1|NULL|x".
  auto row = [](void* out, int n, char** values, char**) {
    std::string line;
    for (int i = 0; i < n; ++i) line += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
    static_cast<std::vector<std::string>*>(out)->push_back(line);
    return 0;
  };
  EXPECT_EQ(sqlite3_exec(db, sql, row, &rows, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
  return rows;
}

}  // namespace testkit
