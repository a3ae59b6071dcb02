// Test hosts for the add-in: emhost processes that load libzelto.so and the recording note worker
// (addins/recworker.cpp), each with a notes.ini of its own, run side by side.
#pragma once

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

// One host: a folder of its own (data directory, notes.ini, log, worker log) and an emhost process.
class Host {
 public:
  using Clock = testkit::ChildProcess::Clock;

  // dir: an empty folder to use; ini: the settings besides the add-ins, the data directory and the logs.
  Host(const std::string& dir, const std::map<std::string, std::string>& ini, bool withAddin = true) : dir_(dir) {
    ::mkdir(dir.c_str(), 0700);
    std::ofstream out(dir + "/notes.ini");
    out << "[Notes]\nDirectory=" << dir << "\nStoreDurability=normal\nRecWorkerLog=" << dir << "/worker.log\n";
    if (withAddin)
      out << "HostAddins=" << BinaryDir() << "/libzelto.so," << BinaryDir()
          << "/tests/addins/libzelto_test_recworker.so\n";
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
  std::string Log() const { return ReadText(dir_ + "/log.txt"); }

 private:
  std::string dir_;
  testkit::ChildProcess child_;
};

}  // namespace addin_hosts
