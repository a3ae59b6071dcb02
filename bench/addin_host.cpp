// What the add-in costs a host for the documents it leaves alone: emhost, the host process of the build, opens,
// changes and saves one document of a database that matches no template N times, as a web server with the add-in
// loaded (notes.ini "HostAddins=" libzelto.so, classic and XPages editing enabled, the lock on with
// "DrovantixSemaphoreWait=30"), against the same host running the same script without add-ins. Every open and save
// raises the add-in's events: its handler takes the lock, asks the enable decision and lets the host go on. Both are
// whole processes on the same database; both must answer every operation alike.
// Counters: ours_s, tool_s (the host without the add-in), ratio, growth (3,000 against 300), and the same for the
// processes' user and system time (ours_cpu_s, tool_cpu_s, cpu_ratio, cpu_growth). Each side runs five times, taken
// in turn; the fastest run counts.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process_timer.h"

namespace {

constexpr char kDatabase[] = "plain.nsf";

// A data directory under /tmp whose notes.ini loads libzelto.so into emhost, removed at exit.
struct Data {
  Data() {
    char pattern[] = "/tmp/zelto-bench-addin-host-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir = pattern;
    const std::string self = benchkit::SelfPath();
    std::ofstream(dir + "/notes.ini") << "[Notes]\nDirectory=" << dir << "\nHostAddins="
                                      << self.substr(0, self.rfind('/')) << "/../libzelto.so\n"
                                      << "DrovantixSemaphoreWait=30\nDrovantixClassicEnabled=1\n"
                                      << "DrovantixClassic1=DiscussionT\nDrovantixXPagesEnabled=1\n"
                                      << "DrovantixXPage1=<apps/>;*;Body\n";
    ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1);
    ::setenv("ZELTO_PROCESS_IMAGE", "/opt/zelto/http.bin", 1);
  }
  ~Data() {
    ::unsetenv("ZELTO_INI");
    ::unsetenv("ZELTO_PROCESS_IMAGE");
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

// The host's answers without the words that differ between processes (handles).
std::string Answers(const std::string& output) {
  std::istringstream in(output);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("host ", 0) == 0) continue;  // the host's own start lines (the add-ins it loaded)
    std::istringstream words(line);
    for (std::string w; words >> w;)
      if (w.rfind("note=", 0) != 0 && w.rfind("db=", 0) != 0) out += w + " ";
    out += "\n";
  }
  return out;
}

void AddinHost(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Data data;
  const std::string host = benchkit::ToolPath("emhost");
  std::string id;
  {
    const std::string made = data.dir + "/made.txt";
    std::ofstream(data.dir + "/make.script") << "create " << kDatabase << "\ndb " << kDatabase
                                             << "\nnew\nset Subject plain\nupdate\n";
    if (benchkit::RunProcess({host, "--no-addins", data.dir + "/make.script"}, made).seconds < 0) {
      state.SkipWithError("the database could not be made");
      return;
    }
    const std::string out = benchkit::ReadFile(made);
    const size_t at = out.rfind(" id=");
    if (at == std::string::npos) {
      state.SkipWithError("no note id");
      return;
    }
    id = out.substr(at + 4, out.find_first_of(" \n", at + 4) - at - 4);
  }
  auto scriptFor = [&](int count) {
    const std::string path = data.dir + "/run" + std::to_string(count) + ".script";
    std::ofstream(path) << "db " << kDatabase << "\nloop " << count << "\nopen " << id
                        << "\nset Subject changed\nupdate\nclose\nend\n";
    return path;
  };
  struct Side {
    benchkit::ProcessRun best;
    std::string output;
  };
  // The fastest of five runs of each side, taken in turn; both must answer alike.
  auto measure = [&](int count, Side* ours, Side* peer) {
    const std::string script = scriptFor(count);
    for (int round = 0; round < 5; ++round) {
      const benchkit::ProcessRun a = benchkit::RunProcess({host, script}, data.dir + "/ours.txt");
      const benchkit::ProcessRun b = benchkit::RunProcess({host, "--no-addins", script}, data.dir + "/peer.txt");
      if (a.seconds < 0 || b.seconds < 0) return false;
      if (ours->best.cpu_seconds < 0 || a.cpu_seconds < ours->best.cpu_seconds) ours->best = a;
      if (peer->best.cpu_seconds < 0 || b.cpu_seconds < peer->best.cpu_seconds) peer->best = b;
      ours->output = Answers(benchkit::ReadFile(data.dir + "/ours.txt"));
      peer->output = Answers(benchkit::ReadFile(data.dir + "/peer.txt"));
      if (ours->output != peer->output) return false;
    }
    return true;
  };
  for (auto _ : state) {
    Side ours, peer, oursSmall, peerSmall;
    if (!measure(n, &ours, &peer) || !measure(n / 10, &oursSmall, &peerSmall)) {
      state.SkipWithError("a host failed, or the two hosts answered differently");
      return;
    }
    // The add-in saw every event: its log line of the start is there.
    if (benchkit::ReadFile(data.dir + "/log.txt").find("started") == std::string::npos) {
      state.SkipWithError("the add-in was not loaded");
      return;
    }
    benchkit::ReportRow(state,
                        std::to_string(n) + " opens and saves of an ignored document, emhost with the add-in "
                                            "(lock on) / without",
                        ours.best.seconds, peer.best.seconds, ours.best.seconds / oursSmall.best.seconds);
    state.counters["ours_cpu_s"] = ours.best.cpu_seconds;
    state.counters["tool_cpu_s"] = peer.best.cpu_seconds;
    state.counters["cpu_ratio"] = ours.best.cpu_seconds / peer.best.cpu_seconds;
    state.counters["cpu_growth"] = ours.best.cpu_seconds / oursSmall.best.cpu_seconds;
  }
}

BENCHMARK(AddinHost)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
