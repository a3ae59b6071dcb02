// Building an item as a user's program builds it: `zelto_build DATABASE N` (bench/programs: libzelto.so and its
// installed headers; a new database and note, N paragraphs appended through the "Everything" chunk, each a text
// and a new paragraph, a table of 2 rows and 3 columns after every 100th and a link after every 250th, then one
// save), a whole process.
//   TablesAndLinks  1,000, 10,000 and 100,000 paragraphs. The row is the 100,000 against the store floor of its
//                   save (sized_runs.h: growth per 10x, peak resident set and saved item of each size).
// Each size runs three times; the fastest run counts.
#include <benchmark/benchmark.h>

#include "sized_runs.h"

namespace {

void BM_TablesAndLinks(benchmark::State& state) {
  benchkit::DataDir data("build");
  benchkit::SizedRuns r;
  r.program = "zelto_build";
  r.prefix = "build";
  r.sizes[0] = 1000, r.sizes[1] = 10000, r.sizes[2] = 100000;
  r.labels[0] = "1k", r.labels[1] = "10k", r.labels[2] = "100k";
  r.runs = 3;
  r.failure = "a build failed";
  if (r.Run(state, data))
    r.Report(state, "build 100,000 paragraphs, a table every 100, a link every 250, + save");
}
BENCHMARK(BM_TablesAndLinks)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
