// Our side of the archive benchmarks, as the programs run it: an archive built in memory from disk files and
// written to disk, and an archive file extracted into a folder. Exit statuses: 0 done, else the failing step.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "media/zipstorage.h"

namespace benchkit {

inline int ZipFilesTo(const char* out, const std::vector<std::string>& files) {
  zipstorage zip(nullptr);
  if (ZipCreate(&zip, 0, nullptr) != 0) return 2;
  for (const std::string& file : files)
    if (ZipAddFile(nullptr, &zip, file.c_str(), file.c_str()) != 0) return 3;
  if (ZipCloseWriter(&zip) != 0) return 4;
  FILE* f = std::fopen(out, "wb");
  if (f == nullptr) return 5;
  const bool ok = std::fwrite(zip.buffer, 1, zip.used, f) == zip.used;
  return std::fclose(f) == 0 && ok ? 0 : 6;
}

inline int UnzipInto(const char* archive, const char* folder) {
  zipstorage zip(nullptr);
  if (ZipLoadFromFile(&zip, archive) != 0 || ZipOpenReader(&zip) != 0 || ZipListEntries(&zip) == nullptr) return 2;
  return ZipExtractAll(&zip, 0, folder) == 0 ? 0 : 3;
}

}  // namespace benchkit
