// Test hosts for the add-in: emhost processes that load libzelto.so and the recording note worker
// (addins/recworker.cpp), each with a notes.ini of its own, run side by side.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/childprocess.h"

namespace addin_hosts {

inline std::string BinaryDir() {
  const char* dir = std::getenv("ZELTO_TEST_BINARY_DIR");
  return dir != nullptr ? dir : ".";
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The objects of the add-in's mutex left in the shared-memory folder under the scope.
inline std::vector<std::string> ScopeObjects(const std::string& scope) {
  std::vector<std::string> found;
  const std::string prefix = "zelto-mutex." + scope + ".";
  if (DIR* dir = ::opendir("/dev/shm")) {
    while (const dirent* e = ::readdir(dir))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
    ::closedir(dir);
  }
  return found;
}

// One host: a folder of its own (data directory, notes.ini, log, worker log) and an emhost process.
class Host {
 public:
  using Clock = testkit::ChildProcess::Clock;

  // dir: an empty folder to use; ini: the settings besides the add-ins, the data directory and the logs.
  // testAddin: the test add-in loaded after libzelto.so ("recworker", "traceworker"; empty: none).
  Host(const std::string& dir, const std::map<std::string, std::string>& ini, bool withAddin = true,
       const std::string& testAddin = "recworker", const std::string& dataDir = "")
      : dir_(dir), data_(dataDir.empty() ? dir : dataDir) {
    ::mkdir(dir.c_str(), 0700);
    std::ofstream out(dir + "/notes.ini");
    out << "[Notes]\nDirectory=" << (dataDir.empty() ? dir : dataDir) << "\nStoreDurability=normal\nRecWorkerLog="
        << dir << "/worker.log\nTraceWorkerLog=" << dir << "/trace.log\nConversionLog=" << dir
        << "/conversions.log\n";
    if (withAddin) {
      out << "HostAddins=" << BinaryDir() << "/libzelto.so";
      if (!testAddin.empty()) out << "," << BinaryDir() << "/tests/addins/libzelto_test_" << testAddin << ".so";
      out << "\n";
    }
    for (const auto& [name, value] : ini) out << name << "=" << value << "\n";
  }

  const std::string& dir() const { return dir_; }

  // Starts emhost on the script (image: the module name, empty for none).
  void Start(const std::string& script, const std::string& image, std::vector<std::string> args = {}) {
    const std::string scriptPath = dir_ + "/host.script";
    std::ofstream(scriptPath) << script;
    std::vector<std::string> all = {BinaryDir() + "/tools/emhost"};
    if (!image.empty()) all.insert(all.end(), {"--image", image});
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(scriptPath);
    child_.Start(all, {{"ZELTO_INI", dir_ + "/notes.ini"}});
  }
  // Reads the output until it holds text (true) or the time runs out or the output ends (false).
  bool WaitFor(const std::string& text, int ms = 60000) { return child_.WaitFor(text, ms); }
  // Waits for the end of the process: true when it exited with 0.
  bool Finish() { return child_.ExitedWell(); }
  void Kill() { child_.Kill(); }
  // Milliseconds from the start to the end of the process.
  long ElapsedMs() const { return child_.ElapsedMs(); }

  const std::string& Output() const { return child_.Output(); }
  std::vector<std::string> WorkerLines() const { return ReadLines(dir_ + "/worker.log"); }
  std::vector<std::string> TraceLines() const { return ReadLines(dir_ + "/trace.log"); }
  // What the note workers handed to their conversions (the trace worker's "ConversionLog=").
  std::vector<std::string> ConversionLines() const { return ReadLines(dir_ + "/conversions.log"); }
  // The log of the data directory (shared by the hosts that share it).
  std::string Log() const { return ReadText(data_ + "/log.txt"); }

 private:
  std::string dir_;
  std::string data_;
  testkit::ChildProcess child_;
};

}  // namespace addin_hosts
