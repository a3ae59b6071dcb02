// EPUB 3 books of a collection as a user makes them (`zelto_collepub <db> Subject <book>`, a whole process) from
// 1,000 and 10,000 one-page documents saved in the store: documents per second and the growth
// time(10,000) / time(1,000), against the store floor (the sqlite3 shell reading the same documents' "Subject" and
// "Body" values from the store's own file, with the store's settings), taking turns; fastest of the runs on processor
// time (by which the row is judged) and the wall clock.
// Each book is checked: it reads back with Python's zipfile, holds one chapter per document, "mimetype" first.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "bench_documents.h"
#include "process_timer.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kRuns = 3;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("collepub") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

// "<chapters> <first entry> <compression of the first>" of a book, by Python's zipfile.
std::string BookSummary(const std::string& book) {
  const std::string out = book + ".txt";
  benchkit::RunProcess({"/usr/bin/python3", "-c",
                        "import zipfile,sys,re\n"
                        "z=zipfile.ZipFile(sys.argv[1]); i=z.infolist(); assert z.testzip() is None\n"
                        "print(len([x for x in i if re.fullmatch(r'EPUB/xhtml/[0-9A-F]{32}\\.xhtml', x.filename)]),"
                        " i[0].filename, i[0].compress_type)",
                        book},
                       out);
  return benchkit::ReadFile(out);
}

void BM_CollectionEpub(benchmark::State& state) {
  const std::string self = benchkit::SelfPath();
  const std::string program = self.substr(0, self.rfind('/') + 1) + "zelto_collepub";
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  DataDir data;
  benchmark::DoNotOptimize(data.dir);
  benchkit::RunProcess({"sh", "-c", "echo StoreDurability=normal >> " + data.dir + "/notes.ini"});
  double ours[2] = {-1, -1}, oursCpu[2] = {-1, -1};
  benchkit::Fastest floor;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int n = scale == 0 ? 1000 : 10000;
      const std::string db = "book" + std::to_string(n) + ".nsf";
      if (!benchkit::FillSmallDocuments(db, n, 100000)) {
        state.SkipWithError("fill failed");
        return;
      }
      const std::string book = data.dir + "/book" + std::to_string(n) + ".epub";
      for (int r = 0; r < kRuns; ++r) {
        const benchkit::ProcessRun run = benchkit::RunProcess({program, db, "Subject", book});
        const double s = run.seconds;
        if (s < 0) {
          state.SkipWithError("zelto_collepub failed");
          return;
        }
        if (ours[scale] < 0 || s < ours[scale]) ours[scale] = s;
        if (run.cpu_seconds > 0 && (oursCpu[scale] < 0 || run.cpu_seconds < oursCpu[scale]))
          oursCpu[scale] = run.cpu_seconds;
      }
      if (BookSummary(book) != std::to_string(n) + " mimetype 0\n") {
        state.SkipWithError(("book not as expected: " + BookSummary(book)).c_str());
        return;
      }
      if (scale == 1) {
        // Every value loaded (a value is loaded whole to be compared; a length alone would read only the row).
        const std::string sql =
            "SELECT count(*) FROM items i JOIN notes n ON n.note_id = i.note_id "
            "WHERE n.note_class = 1 AND i.name_fold IN ('subject', 'body') AND i.value != x'';";
        for (int r = 0; r < kRuns; ++r) floor.Add(benchkit::RunProcess(benchkit::StoreShell(data.dir + "/" + db, sql)));
      }
    }
    state.SetIterationTime(ours[1] > 0 ? ours[1] : 0);
  }
  state.counters["docs_per_s"] = ours[1] > 0 ? 10000 / ours[1] : 0;
  // The process's user and system time: on a loaded machine steadier than the wall clock.
  if (oursCpu[0] > 0 && oursCpu[1] > 0) {
    state.counters["ours_cpu_s"] = oursCpu[1];
    state.counters["cpu_growth"] = oursCpu[1] / oursCpu[0];
  }
  if (floor.failed) {
    state.SkipWithError("the store floor failed");
    return;
  }
  benchkit::ReportRow(state, "EPUB 3 book of a collection of 10,000 one-page docs (process) vs its store reads",
                      ours[1], floor.wall, ours[0] > 0 ? ours[1] / ours[0] : 0);
  state.counters["tool_cpu_s"] = floor.cpu;
  if (oursCpu[1] > 0) state.counters["cpu_ratio"] = oursCpu[1] / floor.cpu;
  state.counters["tool_is_floor"] = 1;
}

BENCHMARK(BM_CollectionEpub)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
