// Loops of edits on one item as a user's program writes them: `zelto_edits DATABASE KIND N` (bench/programs:
// libzelto.so and its installed headers; a new database and note, the edits through chunks of its "Body", then one
// save), a whole process. One row a kind of edit:
//   Pictures     N paragraphs, a picture after every 10th                       N = 1,000, 10,000, 100,000
//   Buttons      N paragraphs, a button hotspot after every 10th                 N = 1,000, 10,000, 100,000
//   Attachments  N attachments with distinct names                               N = 100, 1,000, 10,000
//   AppendHTML   N imports of one 4 KB page                                      N = 100, 1,000, 10,000
//   Inserts      200 texts inserted in the middle of an item of N paragraphs     N = 1,000, 10,000, 100,000
//   Removals     200 paragraphs removed from the middle of an item of N          N = 1,000, 10,000, 100,000
// An edit costs what it changes: growth = largest / middle (cpu_growth) and middle / smallest (cpu_growth_small),
// both at most 11 when the loop is linear in its work (for the inserts and removals the item is 10x larger and each
// edit walks it: 10x the work). Each row is against the store floor of its save at the largest size: the `sqlite3`
// shell writing a copy of the saved item's values with the store's settings in one durable transaction
// (SavedBodyFloor). The peak resident set of each size beside (peak_rss_mb_*), with the size of the saved item
// (item_mb_*). Each size runs kRuns times; the fastest run counts, on processor time and on the wall clock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "platform/store/store.h"
#include "process_timer.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kRuns = 2;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("edits") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

// The note id zelto_edits printed ("note N"), or 0.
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

void RunKind(benchmark::State& state, const char* kind, const int (&sizes)[3], const std::string& work) {
  const std::string program = benchkit::SelfPath().substr(0, benchkit::SelfPath().rfind('/') + 1) + "zelto_edits";
  DataDir data;
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("the sqlite3 shell is missing");
    return;
  }
  benchkit::Fastest ours[3], floor;
  long peakKb[3] = {0, 0, 0};
  double itemBytes[3] = {0, 0, 0};
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      for (int run = 0; run < kRuns; ++run) {
        const std::string db = std::string(kind) + std::to_string(sizes[i]) + "_" + std::to_string(run) + ".nsf";
        const benchkit::ProcessRun r =
            benchkit::RunProcess({program, db, kind, std::to_string(sizes[i])}, data.dir + "/out.txt");
        ours[i].Add(r);
        const unsigned long id = NoteOf(data.dir + "/out.txt");
        if (ours[i].failed || id == 0) {
          state.SkipWithError("a loop of edits failed");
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
  benchkit::ReportCpuRow(state, work + " (process) vs the durable store write of the saved item", ours[1], ours[2],
                         floor, true);
  state.counters["cpu_growth_small"] = ours[1].cpu / ours[0].cpu;
  for (int i = 0; i < 3; ++i) {
    const std::string size = std::to_string(sizes[i]);
    state.counters["ours_cpu_s_" + size] = ours[i].cpu;
    state.counters["peak_rss_mb_" + size] = static_cast<double>(peakKb[i]) / 1024.0;
    state.counters["item_mb_" + size] = itemBytes[i] / (1024.0 * 1024.0);
  }
}

constexpr int kParagraphs[3] = {1000, 10000, 100000};
constexpr int kCalls[3] = {100, 1000, 10000};

void BM_Pictures(benchmark::State& state) {
  RunKind(state, "picture", kParagraphs, "100,000 paragraphs, a picture every 10, + save");
}
void BM_Buttons(benchmark::State& state) {
  RunKind(state, "button", kParagraphs, "100,000 paragraphs, a button every 10, + save");
}
void BM_Attachments(benchmark::State& state) {
  RunKind(state, "attach", kCalls, "10,000 attachments with distinct names, + save");
}
void BM_AppendHTML(benchmark::State& state) {
  RunKind(state, "html", kCalls, "10,000 AppendHTML of a 4 KB page, + save");
}
void BM_Inserts(benchmark::State& state) {
  RunKind(state, "insert", kParagraphs, "200 inserts in the middle of 100,000 paragraphs, + save");
}
void BM_Removals(benchmark::State& state) {
  RunKind(state, "remove", kParagraphs, "200 removals in the middle of 100,000 paragraphs, + save");
}
BENCHMARK(BM_Pictures)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Buttons)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Attachments)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendHTML)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inserts)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Removals)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
