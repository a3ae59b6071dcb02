// A child process the multi-process tests start: its standard output read through a pipe, waited for with a time
// limit, killed when the test ends early.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess() = default;
  ~ChildProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (fd_ >= 0) ::close(fd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with the environment variables given set in the child.
  void Start(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      ::dup2(out[1], 1);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
  }
  // Reads output until it holds text (true) or the time runs out or the output ends (false).
  bool WaitFor(const std::string& text, int ms = 20000) {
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
  // Waits for the process (draining its output); its wait status.
  int Wait() {
    if (status_ >= 0 || pid_ <= 0) return status_;
    WaitFor("\x01", 120000);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = st;
    elapsed_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    return st;
  }
  bool ExitedWell() {
    const int st = Wait();
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  bool Killed() {
    const int st = Wait();
    return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
  }
  void Kill() { ::kill(pid_, SIGKILL); }
  const std::string& Output() const { return output_; }
  // Milliseconds from the start to the end of the process (after Wait).
  long ElapsedMs() const { return static_cast<long>(elapsed_ms_); }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  long long elapsed_ms_ = 0;
  Clock::time_point started_;
  std::string output_;
};

}  // namespace testkit
