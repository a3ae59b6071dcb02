// The one harness of the whole-process comparisons: our side (a user's program of bench/programs, linked to
// libzelto.so) and the peer or floor are started the same way (posix_spawn, no shell, standard output to a file),
// timed the same way (processor time, user and system, and the wall clock from spawn to exit), and both must exit 0.
// Also the table counters every benchmark reports, which `make bench` gathers into one table: ours_cpu_s |
// tool_cpu_s | cpu_ratio | cpu_growth (processor time at 10n / at n), the wall-clock ours_s | tool_s | ratio |
// growth beside, and tool_is_floor (1: the other side is the floor of the work, which must cost less than ours;
// 0: a peer doing the same work).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace benchkit {

struct ProcessRun {
  double seconds = -1;  // negative: did not start, or did not exit 0
  long max_rss_kb = 0;
  double cpu_seconds = -1;  // user and system time of the process (on a loaded machine steadier than the wall clock)
};

// Runs argv[0] (looked up on PATH) with standard output into outPath and standard error into /dev/null. An exit
// status up to highestOk counts as success (`tidy` answers 1 for a document it only warned about).
inline ProcessRun RunProcess(const std::vector<std::string>& argv, const std::string& outPath = "/dev/null",
                             int highestOk = 0) {
  ProcessRun result;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return result;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) > highestOk) return result;
  result.seconds = seconds;
  result.max_rss_kb = usage.ru_maxrss;
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return result;
}

// Fastest of `runs` runs; negative when any run fails.
inline double BestOf(int runs, const std::vector<std::string>& argv, const std::string& outPath = "/dev/null") {
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    const ProcessRun r = RunProcess(argv, outPath);
    if (r.seconds < 0) return -1;
    if (best < 0 || r.seconds < best) best = r.seconds;
  }
  return best;
}

// A tools/ program of this build (the benchmarks live in <build>/bench, the tools in <build>/tools).
inline std::string ToolPath(const char* name) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));
  return path + "/../tools/" + name;
}

// The path of the running benchmark program (it starts itself again as the timed process); empty when unknown.
inline std::string SelfPath() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

inline bool HaveProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether `text` holds `words` once every run of white space in it is one blank (a converter such as `tidy` may
// break a line between two words).
inline bool HoldsWords(const std::string& text, const std::string& words) {
  std::string flat;
  flat.reserve(text.size());
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (!blank) flat += c;
    else if (flat.empty() || flat.back() != ' ') flat += ' ';
  }
  return flat.find(words) != std::string::npos;
}

// What the store sets on every connection it opens that bears on a floor's reads: a page cache of 64 MB. A
// database the store made keeps WAL and its page size in the file; a floor that writes sets synchronous as the
// store's saves do.
inline constexpr char kStoreConnection[] = "PRAGMA cache_size=-65536;";

// The `sqlite3` shell's arguments running `sql` on `database` opened as the store opens it (kStoreConnection first;
// a later pragma in `sql` overrides). The shell answers the map's size as a row, so the settings run with the output
// sent to /dev/null and the output is `sql`'s alone. `options` (e.g. "-json") go before the database.
inline std::vector<std::string> StoreShell(const std::string& database, const std::string& sql,
                                           const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {"sqlite3"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {database, ".output /dev/null", kStoreConnection, ".output stdout", sql});
  return argv;
}

// The `sqlite3` shell as a whole process running `sql` on `database` with the store's settings (StoreShell;
// standard output into outPath), fastest of `runs`: negative when the shell is missing, a run fails or prints
// anything but `expected`, the answer that shows the work was done.
inline double BestOfShell(int runs, const std::string& database, const std::string& sql, const std::string& expected,
                          const std::string& outPath) {
  if (!HaveProgram("sqlite3")) return -1;
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    const ProcessRun r = RunProcess(StoreShell(database, sql), outPath);
    if (r.seconds < 0 || ReadFile(outPath) != expected) return -1;
    if (best < 0 || r.seconds < best) best = r.seconds;
  }
  return best;
}

// Beside a row, the store floor: the least the note store's own reads and writes cost any program (the `sqlite3`
// shell, a whole process like both sides, doing only that I/O on the same database), and that floor against the
// row's tool. The row's own figures are not touched; no floor (negative) reports nothing.
inline void ReportStoreFloor(benchmark::State& state, double floor, double tool) {
  if (floor <= 0) return;
  state.counters["store_floor_s"] = floor;
  if (tool > 0) state.counters["floor_ratio"] = floor / tool;
}

// The row of the table: what was done, our time, the tool's time (0: no tool), growth (0: not measured).
inline void ReportRow(benchmark::State& state, const std::string& work, double ours, double tool, double growth) {
  state.SetLabel(work);
  state.counters["ours_s"] = ours;
  if (tool > 0) {
    state.counters["tool_s"] = tool;
    state.counters["ratio"] = ours / tool;
  }
  if (growth > 0) state.counters["growth"] = growth;
}

// The fastest of several runs of one side, on the wall clock and on processor time; failed once a run failed.
struct Fastest {
  double wall = -1, cpu = -1;
  bool failed = false;
  void Add(const ProcessRun& r) {
    if (r.seconds < 0) failed = true;
    if (failed) {
      wall = cpu = -1;
      return;
    }
    if (wall < 0 || r.seconds < wall) wall = r.seconds;
    if (cpu < 0 || r.cpu_seconds < cpu) cpu = r.cpu_seconds;
  }
};

// The row of the table judged by processor time: ours and the other side at the larger size, ours at the smaller
// (for the growth), the wall clock beside. `floor` says whether the other side is the floor of the work (the
// least the store's reads and writes cost: never more than ours) or a peer doing the same work.
inline void ReportCpuRow(benchmark::State& state, const std::string& work, const Fastest& oursSmall,
                         const Fastest& ours, const Fastest& other, bool floor) {
  ReportRow(state, work, ours.wall, other.wall, oursSmall.wall > 0 ? ours.wall / oursSmall.wall : 0);
  state.counters["ours_cpu_s"] = ours.cpu;
  if (other.cpu > 0) {
    state.counters["tool_cpu_s"] = other.cpu;
    state.counters["cpu_ratio"] = ours.cpu / other.cpu;
  }
  if (oursSmall.cpu > 0) state.counters["cpu_growth"] = ours.cpu / oursSmall.cpu;
  state.counters["tool_is_floor"] = floor ? 1 : 0;
}

// The store floor of a work that saves a note's "Body" (an import): the `sqlite3` shell, with the store's settings,
// writing a copy of the saved item's values in one durable transaction and changing the note's row, fastest of
// `runs`. Its answer, the number of values copied, must be the item's; failed when the shell is missing or a run
// fails.
inline Fastest SavedBodyFloor(const std::string& dir, const std::string& database, unsigned long id, int runs) {
  Fastest t;
  if (!HaveProgram("sqlite3")) {
    t.failed = true;
    return t;
  }
  const std::string where = " WHERE note_id = " + std::to_string(id) + " AND name_fold = 'body'";
  const std::string count = dir + "/count.txt";
  RunProcess({"sqlite3", dir + "/" + database, "SELECT count(*) FROM items" + where + ";"}, count);
  const std::string expected = ReadFile(count);
  const std::string sql = "PRAGMA synchronous=FULL; BEGIN IMMEDIATE; DROP TABLE IF EXISTS floor_copy; "
                          "CREATE TABLE floor_copy AS SELECT value FROM items" + where +
                          "; UPDATE notes SET seq = seq + 1 WHERE note_id = " + std::to_string(id) +
                          "; COMMIT; SELECT count(*) FROM floor_copy;";
  for (int i = 0; i < runs; ++i) {
    ProcessRun r = RunProcess(StoreShell(dir + "/" + database, sql), dir + "/floor.txt");
    if (expected.empty() || ReadFile(dir + "/floor.txt") != expected) r.seconds = -1;
    t.Add(r);
  }
  return t;
}

}  // namespace benchkit
