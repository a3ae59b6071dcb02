// Gathering and sorting a document collection as a user runs it, whole process against whole process:
//   Formula  `zelto_collect <db> formula "SELECT @All" Subject` (every document gathered by the selection formula,
//            titled from its "Subject" item and sorted by title, the titles printed in order);
//   View     `zelto_collect <db> view BySubject Subject` (the same through a sorted view);
// against the store floor: the `sqlite3` shell selecting the same "Subject" items of the documents from the
// store's own file and ordering them the same way (without regard to case, then by note id), a whole process on
// the same database with the store's settings. Both outputs must be the same lines. Each side runs three times,
// alternating, at 10,000 and 100,000 documents; the fastest run counts. Counters: ours_s and tool_s at 100,000,
// ratio = ours / floor, growth = time(100,000) / time(10,000), all by the wall clock; the same by the processes'
// user and system time (ours_cpu_s, tool_cpu_s, cpu_ratio, cpu_growth), steadier on a loaded machine; and the peak
// resident memory of each side at 100,000 (ours_peak_mb, tool_peak_mb).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "testkit/scratchdir.h"
#include "testkit/viewbuilder.h"

namespace {

constexpr int kRuns = 3;

// ZELTO_COLLECT_KEEP=<folder>: the data directory is copied there at the end (to run zelto_collect by hand).
struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("collect") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
  ~DataDir() {
    if (const char* keep = std::getenv("ZELTO_COLLECT_KEEP")) benchkit::RunProcess({"cp", "-r", dir, keep});
  }
};

// n documents with a lower-case "Subject" (some alike), and the view "BySubject".
bool FillDatabase(const std::string& name, int n) {
  if (PlatformCreateDatabase(name.c_str(), "bench", nullptr) != 0) return false;
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(name.c_str(), &db) != 0) return false;
  std::mt19937 rng(7);
  const char* words[] = {"alpha", "budget", "gamma", "delta", "memo", "plan", "quarterly", "revenue"};
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    NOTEHANDLE h = NULLHANDLE;
    if (NotesCreateNote(db, &h) != 0) return false;
    const std::string subject = std::string(words[rng() % 8]) + " " + std::to_string(rng() % (n / 2 + 1));
    ok = NotesSetItemText(h, "Subject", subject.c_str(), 0xFFFF) == 0 && NotesSetItemText(h, "Form", "Memo", 4) == 0 &&
         NotesUpdateNote(h, 0) == 0;
    NotesCloseNote(h);
  }
  ok = ok && testkit::MakeView(db, "BySubject", "Subject sorted") != 0;
  NotesCloseDatabase(db);
  return ok;
}

void Gather(benchmark::State& state, const char* mode, const char* text) {
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  const std::string self = benchkit::SelfPath();
  const std::string program = self.substr(0, self.rfind('/') + 1) + "zelto_collect";
  DataDir data;
  // Saves of the fill need not reach the disk one by one; the timed work only reads.
  benchkit::RunProcess({"sh", "-c", "echo StoreDurability=normal >> " + data.dir + "/notes.ini"});
  // Fastest wall and fastest CPU time of each side at each size (negative: not measured or a run failed).
  struct best {
    double wall = -1, cpu = -1;
    long peak_kb = -1;  // the least peak resident memory of the runs
    void Add(const benchkit::ProcessRun& r) {
      if (r.seconds < 0 || wall == -2) {
        wall = cpu = -2;
        return;
      }
      if (wall < 0 || r.seconds < wall) wall = r.seconds;
      if (cpu < 0 || r.cpu_seconds < cpu) cpu = r.cpu_seconds;
      if (peak_kb < 0 || r.max_rss_kb < peak_kb) peak_kb = r.max_rss_kb;
    }
  };
  best ours[2], floor[2];
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int n = scale == 0 ? 10000 : 100000;
      const std::string db = "collect" + std::to_string(n) + ".nsf";
      if (!FillDatabase(db, n)) {
        state.SkipWithError("fill failed");
        return;
      }
      const std::string path = data.dir + "/" + db;
      // The query, with the store's settings (StoreShell).
      const std::string sql =
          "SELECT CAST(i.value AS TEXT) FROM items i JOIN notes n ON n.note_id = i.note_id WHERE n.note_class = 1 "
          "AND i.name_fold = 'subject' ORDER BY CAST(i.value AS TEXT) COLLATE NOCASE, n.note_id;";
      const std::string oursOut = data.dir + "/ours.txt", toolOut = data.dir + "/tool.txt";
      for (int r = 0; r < kRuns; ++r) {
        ours[scale].Add(benchkit::RunProcess({program, db, mode, text, "Subject"}, oursOut));
        floor[scale].Add(benchkit::RunProcess(benchkit::StoreShell(path, sql), toolOut));
      }
      if (ours[scale].wall < 0 || floor[scale].wall < 0) {
        state.SkipWithError("a run failed");
        return;
      }
      if (benchkit::ReadFile(oursOut) != benchkit::ReadFile(toolOut)) {
        state.SkipWithError("outputs differ");
        return;
      }
    }
    state.SetIterationTime(ours[1].wall);
  }
  if (ours[0].cpu > 0 && ours[1].cpu > 0 && floor[1].cpu > 0) {
    state.counters["ours_cpu_s"] = ours[1].cpu;
    state.counters["tool_cpu_s"] = floor[1].cpu;
    state.counters["cpu_ratio"] = ours[1].cpu / floor[1].cpu;
    state.counters["cpu_growth"] = ours[1].cpu / ours[0].cpu;
  }
  // Peak resident memory of each side at 100,000 documents, beside each other.
  if (ours[1].peak_kb > 0 && floor[1].peak_kb > 0) {
    state.counters["ours_peak_mb"] = static_cast<double>(ours[1].peak_kb) / 1024.0;
    state.counters["tool_peak_mb"] = static_cast<double>(floor[1].peak_kb) / 1024.0;
  }
  const std::string work = std::string("gather by ") + mode + " + sort by title, 100,000 docs vs sqlite3 shell floor";
  benchkit::ReportRow(state, work, ours[1].wall, floor[1].wall, ours[1].wall / ours[0].wall);
  state.counters["tool_is_floor"] = 1;
}

void BM_CollectionByFormula(benchmark::State& state) { Gather(state, "formula", "SELECT @All"); }
void BM_CollectionByView(benchmark::State& state) { Gather(state, "view", "BySubject"); }
BENCHMARK(BM_CollectionByFormula)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectionByView)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
