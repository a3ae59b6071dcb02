// A picture written inline as a data URI, as whole processes against the standard tool on the same bytes:
// tools/zelto_datauri reads the file into one PNG picture's records (CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENTs)
// and renders them ("DataImages=Max", flush size 16,351, the flushed text to standard output), against
// `base64 -w0` of the same file. The outputs are compared once before timing (the data URI's text equals the
// tool's). Pictures of 0.5 and 5 MB give the growth time(10n) / time(n) of our side. Ours and the tool run in turns,
// best of five each. The speed and the growth are also given with each side's cost of starting a process (a run on
// a one-byte picture) taken off.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "process_timer.h"

namespace {

constexpr size_t kLarge = 5u << 20;
constexpr size_t kSmall = kLarge / 10;

std::string g_ours;  // tools/zelto_datauri of this build
std::string g_dir;

std::string FileOf(size_t size) {
  const std::string path = g_dir + "/picture_" + std::to_string(size) + ".png";
  if (access(path.c_str(), R_OK) == 0) return path;
  std::mt19937 rng(11);
  std::string data = "\x89PNG\r\n\x1a\n";
  data.reserve(size);
  while (data.size() < size) data += static_cast<char>(rng() & 0xFF);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  return path;
}

// The data URI's text in our output equals the tool's output.
bool SameText(const std::string& path) {
  const std::string ours = g_dir + "/ours.htm", tool = g_dir + "/tool.b64";
  if (benchkit::RunProcess({g_ours, path}, ours).seconds < 0) return false;
  if (benchkit::RunProcess({"base64", "-w0", path}, tool).seconds < 0) return false;
  const std::string html = benchkit::ReadFile(ours);
  const size_t at = html.find("base64,");
  if (at == std::string::npos) return false;
  const size_t end = html.find('"', at);
  return html.substr(at + 7, end - at - 7) == benchkit::ReadFile(tool);
}

void BM_PictureDataUri(benchmark::State& state) {
  const std::string large = FileOf(kLarge), small = FileOf(kSmall);
  if (!SameText(large)) {
    state.SkipWithError("the data URI differs from base64 -w0");
    return;
  }
  const std::string tiny = FileOf(1);
  double ours = -1, tool = -1, oursSmall = -1, oursStart = -1, toolStart = -1;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      const double o = benchkit::BestOf(1, {g_ours, large});
      const double t = benchkit::BestOf(1, {"base64", "-w0", large});
      if (o > 0 && (ours < 0 || o < ours)) ours = o;
      if (t > 0 && (tool < 0 || t < tool)) tool = t;
    }
    oursSmall = benchkit::BestOf(5, {g_ours, small});
    oursStart = benchkit::BestOf(5, {g_ours, tiny});
    toolStart = benchkit::BestOf(5, {"base64", "-w0", tiny});
  }
  benchkit::ReportRow(state, "5 MB PNG as a data URI", ours, tool, oursSmall > 0 ? ours / oursSmall : 0);
  if (ours > 0 && tool > 0) state.counters["speed_vs_tool"] = tool / ours;
  // The same with each side's cost of starting a process (a one-byte picture) taken off.
  const double oursWork = ours - oursStart, toolWork = tool - toolStart, smallWork = oursSmall - oursStart;
  if (oursWork > 0 && toolWork > 0) state.counters["work_speed_vs_tool"] = toolWork / oursWork;
  if (oursWork > 0 && smallWork > 0) state.counters["work_growth"] = oursWork / smallWork;
}
BENCHMARK(BM_PictureDataUri)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  g_ours = benchkit::ToolPath("zelto_datauri");
  char dir[] = "/tmp/zelto-bench-XXXXXX";
  g_dir = mkdtemp(dir) != nullptr ? dir : "/tmp";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* name : {"ours.htm", "tool.b64"}) std::remove((g_dir + "/" + name).c_str());
  for (size_t size : {kLarge, kSmall, size_t{1}}) std::remove((g_dir + "/picture_" + std::to_string(size) + ".png").c_str());
  rmdir(g_dir.c_str());
  return 0;
}
