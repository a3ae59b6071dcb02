// Zip archives as whole processes against the standard tools doing the same work on the same files:
//   - an archive built in memory (ZipCreate, ZipAddFile per file, ZipCloseWriter) and written to disk, against
//     `minizip` making the same archive (deflate at the default level on both sides), from 1,000 files of 100 KB
//     and from one 100 MB file;
//   - ZipLoadFromFile, ZipOpenReader, ZipListEntries and ZipExtractAll of the tool's archive into an empty folder,
//     against `miniunzip -o ARCHIVE -d FOLDER`;
//   - growth: both jobs over 1,000 and 10,000 files of 1 KB, time(10n) / time(n).
// Our side is this program started again with "--zip OUT FILE..." or "--unzip ARCHIVE FOLDER". The results are
// checked once before timing: `unzip -t` accepts our archives and both extractions equal the source files.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_text.h"
#include "zip_sides.h"
#include "process_timer.h"
#include "testkit/scratchdir.h"

namespace {

// ---- our side ----

int OurZip(const char* out, int count, char** files) {
  return benchkit::ZipFilesTo(out, std::vector<std::string>(files, files + count));
}

int OurUnzip(const char* archive, const char* folder) { return benchkit::UnzipInto(archive, folder); }

// ---- the inputs ----

struct Set {
  std::string name;
  std::vector<std::string> files;  // relative to the scratch folder, the working folder of every run
};

std::string g_self;
std::map<std::string, Set> g_sets;
std::map<std::string, double> g_best;  // "<job>/<side>/<set>" -> fastest run in seconds


Set MakeSet(std::mt19937_64& rng, const std::string& name, int count, size_t size) {
  Set set{name, {}};
  ::mkdir(name.c_str(), 0755);
  for (int i = 0; i < count; ++i) {
    const std::string path = name + "/f" + std::to_string(i) + ".txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    const std::string bytes = benchkit::TextLikeBytes(rng, size);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    set.files.push_back(path);
  }
  return set;
}

std::vector<std::string> Command(const std::string& job, bool ours, const Set& set) {
  if (job == "zip") {
    std::vector<std::string> args = ours ? std::vector<std::string>{g_self, "--zip", "ours-" + set.name + ".zip"}
                                         : std::vector<std::string>{"minizip", "-o", "tool-" + set.name + ".zip"};
    args.insert(args.end(), set.files.begin(), set.files.end());
    return args;
  }
  const std::string folder = (ours ? "x-ours-" : "x-tool-") + set.name;
  ::mkdir(folder.c_str(), 0755);
  if (ours) return {g_self, "--unzip", "tool-" + set.name + ".zip", folder + "/"};
  return {"miniunzip", "-o", "tool-" + set.name + ".zip", "-d", folder};
}

void BM_Run(benchmark::State& state, std::string job, bool ours, std::string set) {
  const std::vector<std::string> args = Command(job, ours, g_sets[set]);
  double best = -1;
  for (auto _ : state) {
    const benchkit::ProcessRun r = benchkit::RunProcess(args);
    if (r.seconds < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    if (best < 0 || r.seconds < best) best = r.seconds;
  }
  g_best[job + (ours ? "/ours/" : "/tool/") + set] = best;
}

// The table rows, from the fastest runs.
void BM_Row(benchmark::State& state, std::string job, std::string set, std::string label) {
  for (auto _ : state) state.SetIterationTime(0);
  const double ours = g_best[job + "/ours/" + set], tool = g_best[job + "/tool/" + set];
  double growth = 0;
  if (set == "small10k") growth = ours / g_best[job + "/ours/small1k"];
  benchkit::ReportRow(state, label, ours, tool, growth);
  if (set == "small10k") state.counters["tool_growth"] = tool / g_best[job + "/tool/small1k"];
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Our archives pass `unzip -t` and hold the files; both extractions equal the source files.
bool Check() {
  for (const auto& [name, set] : g_sets) {
    for (const std::string& job : {std::string("zip"), std::string("unzip")})
      for (bool ours : {false, true})
        if (benchkit::RunProcess(Command(job, ours, set)).seconds < 0) {
          std::fprintf(stderr, "%s %s %s failed\n", job.c_str(), ours ? "ours" : "tool", name.c_str());
          return false;
        }
    if (!Shell("unzip -tqq ours-" + name + ".zip") || !Shell("mkdir -p y-" + name + " && cd y-" + name +
                                                                 " && unzip -qo ../ours-" + name + ".zip") ||
        !Shell("diff -r " + name + " y-" + name + "/" + name) || !Shell("diff -r " + name + " x-ours-" + name + "/" + name) ||
        !Shell("diff -r " + name + " x-tool-" + name + "/" + name)) {
      std::fprintf(stderr, "%s: results differ\n", name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--zip") == 0) return OurZip(argv[2], argc - 3, argv + 3);
  if (argc == 4 && std::strcmp(argv[1], "--unzip") == 0) return OurUnzip(argv[2], argv[3]);
  if (!benchkit::HaveProgram("minizip") || !benchkit::HaveProgram("miniunzip")) {
    std::fprintf(stderr, "minizip and miniunzip are needed (Debian package minizip)\n");
    return 1;
  }
  testkit::ScratchDir scratch("zip");
  if (scratch.dir.empty() || ::chdir(scratch.dir.c_str()) != 0) return 1;
  g_self = benchkit::SelfPath();
  if (g_self.empty()) return 1;
  std::mt19937_64 rng(2026);
  g_sets["files"] = MakeSet(rng, "files", 1000, 100 * 1024);
  g_sets["big"] = MakeSet(rng, "big", 1, 100u << 20);
  g_sets["small1k"] = MakeSet(rng, "small1k", 1000, 1024);
  g_sets["small10k"] = MakeSet(rng, "small10k", 10000, 1024);
  if (!Check()) return 1;

  const std::vector<std::string> sets = {"files", "big", "small1k", "small10k"};
  for (const std::string& job : {std::string("zip"), std::string("unzip")})
    for (const std::string& set : sets)
      for (bool ours : {true, false})
        benchmark::RegisterBenchmark((job + (ours ? "/zelto/" : "/tool/") + set).c_str(), BM_Run, job, ours, set)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(set == "big" || set == "files" ? 3 : 5);
  const struct {
    const char* job;
    const char* set;
    const char* label;
  } rows[] = {{"zip", "files", "zip: 1,000 files of 100 KB, vs minizip"},
              {"zip", "big", "zip: one 100 MB file, vs minizip"},
              {"zip", "small10k", "zip: 10,000 files of 1 KB (growth from 1,000), vs minizip"},
              {"unzip", "files", "ZipExtractAll: 1,000 files of 100 KB, vs miniunzip"},
              {"unzip", "big", "ZipExtractAll: one 100 MB file, vs miniunzip"},
              {"unzip", "small10k", "ZipExtractAll: 10,000 files of 1 KB (growth from 1,000), vs miniunzip"}};
  for (const auto& r : rows)
    benchmark::RegisterBenchmark((std::string("row/") + r.job + "/" + r.set).c_str(), BM_Row, std::string(r.job),
                                 std::string(r.set), std::string(r.label))
        ->UseManualTime()
        ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
