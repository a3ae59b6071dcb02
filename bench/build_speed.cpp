// Building an item as a user's program builds it: `zelto_build DATABASE N` (bench/programs: libzelto.so and its
// installed headers; a new database and note, N paragraphs appended through the "Everything" chunk, each a text
// and a new paragraph, a table of 2 rows and 3 columns after every 100th and a link after every 250th, then one
// save), a whole process.
//   TablesAndLinks  1,000, 10,000 and 100,000 paragraphs. The row is the 100,000 against the store floor of its
//                   save: the `sqlite3` shell writing a copy of the saved item's values with the store's settings in
//                   one durable transaction (SavedBodyFloor). Growth = 100,000 / 10,000 (cpu_growth) and
//                   10,000 / 1,000 (cpu_growth_small), both at most 11 when the build is linear; the peak resident
//                   set of each size beside (peak_rss_mb_*), with the size of the saved item (item_mb_*).
// Each size runs kRuns times; the fastest run counts, on processor time (by which the row is judged) and the wall
// clock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "platform/store/store.h"
#include "process_timer.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kRuns = 3;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("build") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

// The note id zelto_build printed ("note N"), or 0.
unsigned long NoteOf(const std::string& out) {
  const std::string text = benchkit::ReadFile(out);
  return text.rfind("note ", 0) == 0 ? std::strtoul(text.c_str() + 5, nullptr, 10) : 0;
}

// The bytes of the note's saved "Body" values, as the `sqlite3` shell reads them; -1 when it cannot.
double ItemBytes(const std::string& dir, const std::string& database, unsigned long id) {
  const std::string out = dir + "/bytes.txt";
  benchkit::RunProcess({"sqlite3", dir + "/" + database, "SELECT sum(length(value)) FROM items WHERE note_id = " +
                                                             std::to_string(id) + " AND name_fold = 'body';"},
                       out);
  const std::string text = benchkit::ReadFile(out);
  return text.empty() ? -1 : std::strtod(text.c_str(), nullptr);
}

void BM_TablesAndLinks(benchmark::State& state) {
  const std::string program = benchkit::SelfPath().substr(0, benchkit::SelfPath().rfind('/') + 1) + "zelto_build";
  DataDir data;
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("the sqlite3 shell is missing");
    return;
  }
  const int sizes[3] = {1000, 10000, 100000};
  benchkit::Fastest ours[3], floor;
  long peakKb[3] = {0, 0, 0};
  double itemBytes[3] = {0, 0, 0};
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      for (int run = 0; run < kRuns; ++run) {
        const std::string db = "build" + std::to_string(sizes[i]) + "_" + std::to_string(run) + ".nsf";
        const benchkit::ProcessRun r = benchkit::RunProcess({program, db, std::to_string(sizes[i])}, data.dir + "/out.txt");
        ours[i].Add(r);
        const unsigned long id = NoteOf(data.dir + "/out.txt");
        if (ours[i].failed || id == 0) {
          state.SkipWithError("a build failed");
          return;
        }
        if (peakKb[i] == 0 || r.max_rss_kb < peakKb[i]) peakKb[i] = r.max_rss_kb;
        if (run == 0) itemBytes[i] = ItemBytes(data.dir, db, id);
        if (i == 2 && run == 0) floor = benchkit::SavedBodyFloor(data.dir, db, id, kRuns);
        if (floor.failed) {
          state.SkipWithError("the store floor failed");
          return;
        }
      }
    }
    state.SetIterationTime(ours[2].wall);
  }
  benchkit::ReportCpuRow(state, "build 100,000 paragraphs, a table every 100, a link every 250, + save (process) "
                         "vs the durable store write of the saved item", ours[1], ours[2], floor, true);
  state.counters["cpu_growth_small"] = ours[1].cpu / ours[0].cpu;
  state.counters["ours_cpu_s_1k"] = ours[0].cpu;
  state.counters["ours_cpu_s_10k"] = ours[1].cpu;
  const char* const names[3] = {"1k", "10k", "100k"};
  for (int i = 0; i < 3; ++i) {
    state.counters[std::string("peak_rss_mb_") + names[i]] = static_cast<double>(peakKb[i]) / 1024.0;
    state.counters[std::string("item_mb_") + names[i]] = itemBytes[i] / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_TablesAndLinks)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
