// Reads a database file with SQL directly, past the platform: for tests that check what the store wrote.
#pragma once

#include <string>
#include <vector>

namespace testkit {

// Runs the SQL on the file; the rows it gives, columns joined by "|" (NULL for a null). A failure to open or run
// fails the calling test.
std::vector<std::string> SqlRows(const std::string& path, const char* sql);

}  // namespace testkit
