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
// both at most 11 when the loop is linear in its work (for the inserts and removals the item is 10x larger). Each row
// is against the store floor of its save at the largest size (sized_runs.h). Each size runs twice; the fastest run
// counts.
#include <benchmark/benchmark.h>

#include <string>

#include "sized_runs.h"

namespace {

struct Kind {
  const char* benchmark;
  const char* kind;  // the program's name of the edit
  const int* sizes;
  const char* work;
};

constexpr int kParagraphs[3] = {1000, 10000, 100000};
constexpr int kCalls[3] = {100, 1000, 10000};
constexpr Kind kKinds[] = {
    {"BM_Pictures", "picture", kParagraphs, "100,000 paragraphs, a picture every 10, + save"},
    {"BM_Buttons", "button", kParagraphs, "100,000 paragraphs, a button every 10, + save"},
    {"BM_Attachments", "attach", kCalls, "10,000 attachments with distinct names, + save"},
    {"BM_AppendHTML", "html", kCalls, "10,000 AppendHTML of a 4 KB page, + save"},
    {"BM_Inserts", "insert", kParagraphs, "200 inserts in the middle of 100,000 paragraphs, + save"},
    {"BM_Removals", "remove", kParagraphs, "200 removals in the middle of 100,000 paragraphs, + save"},
};

void RunKind(benchmark::State& state, const Kind& k) {
  benchkit::DataDir data("edits");
  benchkit::SizedRuns r;
  r.program = "zelto_edits";
  r.args = {k.kind};
  r.prefix = k.kind;
  for (int i = 0; i < 3; ++i) {
    r.sizes[i] = k.sizes[i];
    r.labels[i] = std::to_string(k.sizes[i]);
  }
  r.runs = 2;
  r.failure = "a loop of edits failed";
  if (r.Run(state, data)) r.Report(state, k.work);
}

const bool kRegistered = [] {
  for (const Kind& k : kKinds)
    benchmark::RegisterBenchmark(k.benchmark, [&k](benchmark::State& state) { RunKind(state, k); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
