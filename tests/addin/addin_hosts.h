// Test hosts for the add-in: emhost processes that load libzelto.so and the recording note worker
// (addins/recworker.cpp), each with a notes.ini of its own, run side by side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
  using Clock = std::chrono::steady_clock;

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
  ~Host() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::string& dir() const { return dir_; }

  // Starts emhost on the script (image: the module name, empty for none).
  void Start(const std::string& script, const std::string& image, std::vector<std::string> args = {}) {
    const std::string scriptPath = dir_ + "/host.script";
    std::ofstream(scriptPath) << script;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> all = {BinaryDir() + "/tools/emhost"};
    if (!image.empty()) all.insert(all.end(), {"--image", image});
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(scriptPath);
    const std::string ini = dir_ + "/notes.ini";
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("ZELTO_INI", ini.c_str(), 1);
      ::dup2(out[1], 1);
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
  }
  // Reads the output until it holds text (true) or the time runs out or the output ends (false).
  bool WaitFor(const std::string& text, int ms = 60000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (output_.find(text) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || fd_ < 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<size_t>(n));
    }
  }
  // Waits for the end of the process: true when it exited with 0.
  bool Finish() {
    Wait();
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }
  void Kill() { ::kill(pid_, SIGKILL); }
  // Milliseconds from the start to the end of the process.
  long ElapsedMs() const { return static_cast<long>(elapsed_); }

  const std::string& Output() const { return output_; }
  std::vector<std::string> WorkerLines() const { return ReadLines(dir_ + "/worker.log"); }
  std::string Log() const { return ReadText(dir_ + "/log.txt"); }

 private:
  void Wait() {
    if (status_ >= 0 || pid_ <= 0) return;
    WaitFor("\x01", 120000);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = st;
    elapsed_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
  }

  std::string dir_;
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  long long elapsed_ = 0;
  Clock::time_point started_;
  std::string output_;
};

}  // namespace addin_hosts
