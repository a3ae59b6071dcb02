/*
 * Makes a temporary directory whose own notes.ini names it as the data directory, and takes both
 * away again when the object goes.
 */
#include "testkit/scratchdir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/host.h"

namespace testkit {

ScratchDir::ScratchDir(const char* name) {
  const std::string pattern = std::string("/tmp/zelto-") + name + "-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return;
  dir = buffer.data();
  const std::string ini = dir + "/notes.ini";
  std::ofstream(ini) << "[Notes]\nDirectory=" << dir << "\n";
  HostSetIniPath(ini.c_str());
}

ScratchDir::~ScratchDir() {
  if (dir.empty()) return;
  HostSetIniPath(nullptr);
  // With an error code, remove_all reports failure without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace testkit
