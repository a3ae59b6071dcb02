// A 1 GB archive of 10,000 entries (100 folders of 100 files of 105 KB of text-like bytes), as whole processes
// against the standard Info-ZIP tools doing the same work:
//   - writing: this program started as "--zipdir OUT FOLDER" (ZipCreate, ZipAddFile for every file below the
//     folder, ZipCloseWriter, the archive written to disk) against `zip -q -r OUT FOLDER` (both deflate at the
//     default level);
//   - extracting the tool's archive into an empty folder: "--unzip ARCHIVE FOLDER/" (ZipLoadFromFile,
//     ZipOpenReader, ZipListEntries, ZipExtractAll) against `unzip -q ARCHIVE -d FOLDER`.
// Goal for both rows: ratio at most 1.5. Checked once before timing: `unzip -t` accepts our archive and both
// extractions, and the contents of our archive, equal the source folder (diff -r).
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::vector<std::string>* g_found = nullptr;
int Found(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_F) g_found->push_back(path);
  return 0;
}

int OurZip(const char* out, const char* folder) {
  std::vector<std::string> files;
  g_found = &files;
  if (::nftw(folder, Found, 32, FTW_PHYS) != 0) return 2;
  std::sort(files.begin(), files.end());
  return benchkit::ZipFilesTo(out, files);
}

int OurUnzip(const char* archive, const char* folder) { return benchkit::UnzipInto(archive, folder); }

// ---- the input ----

constexpr int kFolders = 100, kFilesPerFolder = 100;
constexpr size_t kFileSize = 105 * 1024;  // 10,000 of them: about 1 GB


// The files: windows of a 32 MB text at offsets of their own, so no two files are alike.
bool MakeInput() {
  std::mt19937_64 rng(2026);
  const std::string text = benchkit::TextLikeBytes(rng, 32u << 20);
  ::mkdir("gb", 0755);
  for (int d = 0; d < kFolders; ++d) {
    const std::string folder = "gb/d" + std::to_string(d);
    ::mkdir(folder.c_str(), 0755);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      const size_t at = static_cast<size_t>(rng() % (text.size() - kFileSize));
      FILE* f = std::fopen((folder + "/f" + std::to_string(i) + ".txt").c_str(), "wb");
      if (f == nullptr || std::fwrite(text.data() + at, 1, kFileSize, f) != kFileSize) return false;
      std::fclose(f);
    }
  }
  return true;
}

std::string g_self;
std::map<std::string, double> g_best;

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::vector<std::string> Command(const std::string& job, bool ours) {
  if (job == "zip")
    return ours ? std::vector<std::string>{g_self, "--zipdir", "ours.zip", "gb"}
                : std::vector<std::string>{"zip", "-q", "-r", "tool.zip", "gb"};
  return ours ? std::vector<std::string>{g_self, "--unzip", "tool.zip", "x-ours/"}
              : std::vector<std::string>{"unzip", "-q", "tool.zip", "-d", "x-tool"};
}

// Before each run: no archive of the side's own (zip would add to it), an empty folder to extract into.
bool Prepare(const std::string& job, bool ours) {
  if (job == "zip") return Shell(std::string("rm -f ") + (ours ? "ours.zip" : "tool.zip"));
  const std::string folder = ours ? "x-ours" : "x-tool";
  return Shell("rm -rf " + folder + " && mkdir " + folder);
}

void BM_Run(benchmark::State& state, std::string job, bool ours) {
  const std::vector<std::string> args = Command(job, ours);
  double best = -1;
  for (auto _ : state) {
    if (!Prepare(job, ours)) {
      state.SkipWithError("cannot prepare the run");
      return;
    }
    const benchkit::ProcessRun r = benchkit::RunProcess(args);
    if (r.seconds < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    if (best < 0 || r.seconds < best) best = r.seconds;
  }
  g_best[job + (ours ? "/ours" : "/tool")] = best;
}

void BM_Row(benchmark::State& state, std::string job, std::string label) {
  for (auto _ : state) state.SetIterationTime(0);
  benchkit::ReportRow(state, label, g_best[job + "/ours"], g_best[job + "/tool"], 0);
}

bool Check() {
  for (const std::string job : {"zip", "unzip"})
    for (bool ours : {false, true})
      if (!Prepare(job, ours) || benchkit::RunProcess(Command(job, ours)).seconds < 0) {
        std::fprintf(stderr, "%s %s failed\n", job.c_str(), ours ? "ours" : "tool");
        return false;
      }
  if (!Shell("unzip -tqq ours.zip") || !Shell("rm -rf y && mkdir y && cd y && unzip -q ../ours.zip") ||
      !Shell("diff -r gb y/gb") || !Shell("diff -r gb x-ours/gb") || !Shell("diff -r gb x-tool/gb")) {
    std::fprintf(stderr, "results differ\n");
    return false;
  }
  return Shell("rm -rf y");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--zipdir") == 0) return OurZip(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--unzip") == 0) return OurUnzip(argv[2], argv[3]);
  if (!benchkit::HaveProgram("zip") || !benchkit::HaveProgram("unzip")) {
    std::fprintf(stderr, "zip and unzip are needed (Debian packages zip and unzip)\n");
    return 1;
  }
  testkit::ScratchDir scratch("zipgb");
  if (scratch.dir.empty() || ::chdir(scratch.dir.c_str()) != 0) return 1;
  g_self = benchkit::SelfPath();
  if (g_self.empty() || !MakeInput() || !Check()) return 1;
  for (const std::string job : {"zip", "unzip"})
    for (bool ours : {true, false})
      benchmark::RegisterBenchmark((job + (ours ? "/zelto" : "/tool")).c_str(), BM_Run, job, ours)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
  benchmark::RegisterBenchmark("row/zip", BM_Row, std::string("zip"),
                               std::string("zip: 1 GB in 10,000 files, vs zip -q -r (processes)"))
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("row/unzip", BM_Row, std::string("unzip"),
                               std::string("ZipExtractAll: 1 GB of 10,000 entries, vs unzip -q (processes)"))
      ->UseManualTime()
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
