// A temporary data directory for the programs that run outside the test fixture (fuzz targets, benchmarks): made
// under /tmp, with a notes.ini whose Directory= names it, set as the host's notes.ini, and removed at the end.
#pragma once

#include <cstdlib>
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

// Points TMPDIR at a folder for the length of a scope.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& dir) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (had_) ::setenv("TMPDIR", old_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace testkit
