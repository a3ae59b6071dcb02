// A temporary data directory for the programs that run outside the test fixture (fuzz targets, benchmarks): made
// under /tmp, with a notes.ini whose Directory= names it, set as the host's notes.ini, and removed at the end.
#pragma once

#include <string>

namespace testkit {

class ScratchDir {
 public:
  // Makes /tmp/zelto-<name>-XXXXXX; `dir` stays empty (and no notes.ini is set) when that fails.
  explicit ScratchDir(const char* name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string dir;
};

}  // namespace testkit
