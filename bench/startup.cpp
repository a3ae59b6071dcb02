// Start-up, as whole processes: a program linking libzelto.so that opens a session and exits (bench/programs/
// zelto_start.cpp) against the sqlite3 shell opening an in-memory database and running `.quit`. Both start in turns,
// fastest of 20 runs each. The count of shared libraries the program maps is shown beside the row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
  double best = -1, tool = -1;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      const double o = benchkit::BestOf(1, {ours});
      const double t = benchkit::BestOf(1, {"sqlite3", ":memory:", ".quit"});
      if (o > 0 && (best < 0 || o < best)) best = o;
      if (t > 0 && (tool < 0 || t < tool)) tool = t;
    }
  }
  benchkit::ReportRow(state, "start a session and exit vs sqlite3 :memory: .quit", best, tool, 0);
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
