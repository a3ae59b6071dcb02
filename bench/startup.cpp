// Start-up, as whole processes: a program linking libzelto.so that opens a session and exits (bench/programs/
// zelto_start.cpp) against the sqlite3 shell opening an in-memory database and running `.quit`. Both start in turns:
// 21 rounds of 20 starts each, the row giving the median over the rounds of the mean wall time of a start. A start
// takes a few milliseconds, which a loaded machine stretches unevenly; the processes' user and system time is
// steadier: ours_cpu_s, tool_cpu_s and cpu_ratio (medians the same way). The count of shared libraries the program
// maps is shown beside the row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "process_timer.h"

namespace {

std::string g_dir;

void BM_Startup(benchmark::State& state) {
  const std::string self = benchkit::SelfPath();
  const std::string ours = self.substr(0, self.rfind('/')) + "/zelto_start";
  const std::string out = g_dir + "/out.txt";
  if (benchkit::RunProcess({ours}, out).seconds < 0 || benchkit::ReadFile(out).rfind("session ", 0) != 0) {
    state.SkipWithError("zelto_start did not open a session");
    return;
  }
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 shell");
    return;
  }
  constexpr int kRounds = 21, kStarts = 20;
  std::vector<double> oursWall, toolWall, oursCpu, toolCpu;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double o = 0, t = 0, oc = 0, tc = 0;
      bool failed = false;
      for (int i = 0; i < kStarts; ++i) {
        const benchkit::ProcessRun a = benchkit::RunProcess({ours});
        const benchkit::ProcessRun b = benchkit::RunProcess({"sqlite3", ":memory:", ".quit"});
        if (a.seconds < 0 || b.seconds < 0) failed = true;
        o += a.seconds;
        t += b.seconds;
        oc += a.cpu_seconds;
        tc += b.cpu_seconds;
      }
      if (failed) continue;
      oursWall.push_back(o / kStarts);
      toolWall.push_back(t / kStarts);
      oursCpu.push_back(oc / kStarts);
      toolCpu.push_back(tc / kStarts);
    }
  }
  if (oursWall.empty()) {
    state.SkipWithError("a start failed in every round");
    return;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  benchkit::ReportRow(state, "start a session and exit vs sqlite3 :memory: .quit", median(oursWall),
                      median(toolWall), 0);
  state.counters["ours_cpu_s"] = median(oursCpu);
  state.counters["tool_cpu_s"] = median(toolCpu);
  state.counters["tool_is_floor"] = 1;
  if (median(toolCpu) > 0) state.counters["cpu_ratio"] = median(oursCpu) / median(toolCpu);
  // The shared objects the program maps (the program itself and the dynamic loader included).
  const std::string maps = g_dir + "/libs.txt";
  benchkit::RunProcess({"sh", "-c", "LD_TRACE_LOADED_OBJECTS=1 " + ours + " | wc -l"}, maps);
  state.counters["libraries"] = std::atof(benchkit::ReadFile(maps).c_str());
}
BENCHMARK(BM_Startup)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/zelto-bench-XXXXXX";
  g_dir = mkdtemp(dir) != nullptr ? dir : "/tmp";
  std::ofstream(g_dir + "/notes.ini") << "[Notes]\nDirectory=" << g_dir << "\n";
  ::setenv("ZELTO_INI", (g_dir + "/notes.ini").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* name : {"out.txt", "libs.txt", "notes.ini", "log.txt"}) std::remove((g_dir + "/" + name).c_str());
  rmdir(g_dir.c_str());
  return 0;
}
