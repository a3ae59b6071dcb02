// HTML pages of a collection as a user writes them (`zelto_collpages <db> Subject <pages.html>`, a whole process):
// one page per small saved document, every page staged and named together at the end of the run. Sizes 10,000 and
// 100,000 documents (ZELTO_PAGES_SMALL=1000 measures 1,000 and 10,000 instead); the row is judged by the growth of
// the processor time for 10x the documents, which must stay near 10 (the staging finds a file by name in constant
// time and names the files in one pass), against the store floor (the sqlite3 shell reading the same documents'
// "Subject" and "Body" values from the store's own file, with the store's settings); fastest of the runs.
// Each run is checked: one page per document, each holding its document's text.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "bench_documents.h"
#include "process_timer.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kRuns = 2;

// ZELTO_PAGES_KEEP=<folder>: the data directory is copied there at the end (to run zelto_collpages by hand).
struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("collpages") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
  ~DataDir() {
    if (const char* keep = std::getenv("ZELTO_PAGES_KEEP")) benchkit::RunProcess({"cp", "-r", dir, keep});
  }
};

// "<pages> <pages holding 'quarterly plan'> <temporaries left>" of an output folder.
std::string FolderSummary(const std::string& folder) {
  const std::string out = folder + ".txt";
  benchkit::RunProcess({"sh", "-c",
                        "cd '" + folder + "' && echo $(ls | grep -c '^pages_[0-9A-F]\\{32\\}\\.html$')"
                        " $(find . -name 'pages_*.html' -print0 | xargs -0 grep -l 'quarterly plan' | wc -l)"
                        " $(ls -a | grep -c '^\\.zelto')"},
                       out);
  return benchkit::ReadFile(out);
}

void BM_CollectionPages(benchmark::State& state) {
  const std::string self = benchkit::SelfPath();
  const std::string program = self.substr(0, self.rfind('/') + 1) + "zelto_collpages";
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  const char* smallEnv = std::getenv("ZELTO_PAGES_SMALL");
  const int small = smallEnv != nullptr && std::atoi(smallEnv) > 0 ? std::atoi(smallEnv) : 10000;
  DataDir data;
  benchkit::RunProcess({"sh", "-c", "echo StoreDurability=normal >> " + data.dir + "/notes.ini"});
  double ours[2] = {-1, -1}, oursCpu[2] = {-1, -1};
  benchkit::Fastest floor;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int n = scale == 0 ? small : small * 10;
      const std::string db = "pages" + std::to_string(n) + ".nsf";
      if (!benchkit::FillSmallDocuments(db, n, 1000000)) {
        state.SkipWithError("fill failed");
        return;
      }
      for (int r = 0; r < kRuns; ++r) {
        // A fresh folder each run: the pages are new files, as on a first export.
        const std::string folder = data.dir + "/out" + std::to_string(n) + "-" + std::to_string(r);
        benchkit::RunProcess({"mkdir", "-p", folder});
        const benchkit::ProcessRun run = benchkit::RunProcess({program, db, "Subject", folder + "/pages.html"});
        if (run.seconds < 0) {
          // Its message, from a run that keeps it.
          const std::string said = folder + ".err";
          benchkit::RunProcess({"sh", "-c", "'" + program + "' '" + db + "' Subject '" + folder + "/pages.html' 2>&1"},
                               said, 255);
          state.SkipWithError(("zelto_collpages failed: " + benchkit::ReadFile(said)).c_str());
          return;
        }
        if (ours[scale] < 0 || run.seconds < ours[scale]) ours[scale] = run.seconds;
        if (run.cpu_seconds > 0 && (oursCpu[scale] < 0 || run.cpu_seconds < oursCpu[scale]))
          oursCpu[scale] = run.cpu_seconds;
        const std::string summary = FolderSummary(folder);
        const std::string expected = std::to_string(n) + " " + std::to_string(n) + " 0\n";
        if (summary != expected) {
          state.SkipWithError(("pages not as expected: " + summary).c_str());
          return;
        }
        benchkit::RunProcess({"rm", "-rf", folder});
      }
      if (scale == 1) {
        const std::string sql =
            "SELECT count(*) FROM items i JOIN notes n ON n.note_id = i.note_id "
            "WHERE n.note_class = 1 AND i.name_fold IN ('subject', 'body') AND i.value != x'';";
        for (int r = 0; r < kRuns; ++r) floor.Add(benchkit::RunProcess(benchkit::StoreShell(data.dir + "/" + db, sql)));
      }
    }
    state.SetIterationTime(ours[1] > 0 ? ours[1] : 0);
  }
  state.counters["docs_per_s"] = ours[1] > 0 ? small * 10 / ours[1] : 0;
  state.counters["docs"] = small * 10;
  if (oursCpu[0] > 0 && oursCpu[1] > 0) {
    state.counters["ours_cpu_s"] = oursCpu[1];
    state.counters["small_cpu_s"] = oursCpu[0];
    state.counters["cpu_growth"] = oursCpu[1] / oursCpu[0];
  }
  if (floor.failed) {
    state.SkipWithError("the store floor failed");
    return;
  }
  benchkit::ReportRow(state,
                      "HTML pages of a collection of " + std::to_string(small * 10) +
                          " small docs (process) vs its store reads",
                      ours[1], floor.wall, ours[0] > 0 ? ours[1] / ours[0] : 0);
  state.counters["tool_cpu_s"] = floor.cpu;
  if (oursCpu[1] > 0) state.counters["cpu_ratio"] = oursCpu[1] / floor.cpu;
  state.counters["tool_is_floor"] = 1;
}

BENCHMARK(BM_CollectionPages)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
