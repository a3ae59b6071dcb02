// The HTML pages of Debian's documentation packages that the HTML tests read in place (never copied), split into
// shards that run as test cases of their own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace docpages {

struct Shard {
  const char* folder;
  int shard;
};

// The ".html" files below the folder, sorted.
inline std::vector<std::string> Pages(const char* folder) {
  std::vector<std::string> pages;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".html") == 0 && it->is_regular_file(ec))
      pages.push_back(path);
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

// `count` shards of each of the three folders.
inline std::vector<Shard> Shards(int count) {
  std::vector<Shard> shards;
  for (const char* folder : {"/usr/share/doc/sqlite3", "/usr/share/doc/git-doc", "/usr/share/doc/cmake-doc/html"})
    for (int s = 0; s < count; ++s) shards.push_back({folder, s});
  return shards;
}

// The test name of a shard: its package and number.
inline std::string ShardName(const ::testing::TestParamInfo<Shard>& info) {
  std::string name = std::filesystem::path(info.param.folder).filename().string();
  if (name == "html") name = "cmake";
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name + "_" + std::to_string(info.param.shard);
}

}  // namespace docpages
