// Building an item paragraph by paragraph: N AppendText (1 KB) + AppendParagraph pairs on one Everything chunk of a
// stored item (no CacheRecords), then Save, for N = 1,000 and 10,000, through libzelto.so as a user calls it.
// The floor is the store doing only its part of the same work: the same values (the records the build stored,
// packed as the record writer packs them) appended to a new note and saved in one go. Both results are read back
// and checked equal. Counters: "ours_s" (N = 10,000), "tool_s" (the floor at 10,000), "ratio" = ours / floor (the
// goal is at most 3), "growth" = time(10,000) / time(1,000) (at most 11 for a linear build). On a shared machine the
// wall times wander; the same build is also timed in the thread's CPU time ("cpu_growth"), and the CPU time of the
// last 1,000 pairs of the 10,000 is set against that of the first 1,000 ("last_vs_first_1000": about 1 when each
// append costs what it adds, whatever the item's size).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The calling thread's CPU time in seconds.
double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("bench-pairs") {}
};

// Every value of the item, type word included.
std::vector<std::string> StoredValues(DBHANDLE db, NOTEID id) {
  std::vector<std::string> values;
  NOTEHANDLE note = NULLHANDLE;
  if (NotesOpenNote(db, id, 0, &note) != 0) return values;
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  for (NotesStatus st = NotesGetItemInfo(note, "Body", &item, nullptr, &value, &length); st == 0;
       st = NotesGetNextItemInfo(note, item, "Body", &item, nullptr, &value, &length)) {
    const char* p = static_cast<const char*>(NotesLockHandle(value.pool));
    values.emplace_back(p != nullptr ? p + value.block : "", p != nullptr ? length : 0);
    NotesUnlockHandle(value.pool);
  }
  NotesCloseNote(note);
  return values;
}

struct Result {
  double ours = -1, floor = -1, appends = -1;  // appends: the pairs alone, before the save
  double ours_cpu = -1;                        // the build in the thread's CPU time
  double first_block = -1, last_block = -1;    // CPU time of the first and the last 1,000 pairs
};

Result BuildPairs(int pairs) {
  Result r;
  DataDir dir;
  DBHANDLE db = NULLHANDLE;
  if (PlatformCreateDatabase("pairs.nsf", "pairs", nullptr) != 0 || NotesOpenDatabase("pairs.nsf", &db) != 0) return r;
  NOTEHANDLE note = NULLHANDLE;
  NOTEID id = 0;
  NotesCreateNote(db, &note);
  NotesUpdateNote(note, 0);
  NotesGetNoteHeader(note, 1, &id);
  NotesCloseNote(note);
  const std::string line(1024, 'x');
  {
    LSXLsiSession session;
    auto start = Clock::now();
    const double cpuStart = ThreadCpu();
    auto* item = new ZeltoRTItem(&session);
    bool ok = item->Connect(nullptr, "pairs.nsf", id, "Body", 1, nullptr) == 0;
    ZeltoRTChunk* chunk = ok ? item->DefineChunk("Everything") : nullptr;
    double blockStart = ThreadCpu();
    for (int i = 0; chunk != nullptr && ok && i < pairs; ++i) {
      ok = chunk->AppendText(line.data(), static_cast<uint16_t>(line.size()), nullptr) == 0 &&
           chunk->AppendParagraph(nullptr, nullptr, nullptr, 0) == 0;
      if ((i + 1) % 1000 == 0) {
        const double now = ThreadCpu();
        if (i + 1 == 1000) r.first_block = now - blockStart;
        r.last_block = now - blockStart;
        blockStart = now;
      }
    }
    r.appends = std::chrono::duration<double>(Clock::now() - start).count();
    ok = ok && chunk != nullptr && item->Save() == 0;
    delete item;
    if (!ok) {
      NotesCloseDatabase(db);
      return r;
    }
    r.ours = std::chrono::duration<double>(Clock::now() - start).count();
    r.ours_cpu = ThreadCpu() - cpuStart;
  }
  const std::vector<std::string> built = StoredValues(db, id);
  // The floor: the same values into a new note, saved in one go.
  auto start = Clock::now();
  NOTEID floorId = 0;
  bool ok = NotesCreateNote(db, &note) == 0;
  for (const std::string& v : built)
    ok = ok && NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)) == 0;
  ok = ok && NotesUpdateNote(note, 0) == 0;
  NotesGetNoteHeader(note, 1, &floorId);
  NotesCloseNote(note);
  r.floor = std::chrono::duration<double>(Clock::now() - start).count();
  // Both hold the same records; the build holds every pair.
  size_t bytes = 0;
  for (const std::string& v : built) bytes += v.size();
  if (!ok || StoredValues(db, floorId) != built || bytes < static_cast<size_t>(pairs) * (line.size() + 8)) r.ours = -1;
  NotesCloseDatabase(db);
  return r;
}

void BM_BuildItemByPairs(benchmark::State& state) {
  Result small, large;
  for (auto _ : state) {
    // The best of three runs of each size: the machine may be shared.
    small.ours = small.floor = large.ours = large.floor = small.appends = large.appends = 1e9;
    small.ours_cpu = large.ours_cpu = large.first_block = large.last_block = 1e9;
    for (int turn = 0; turn < 3; ++turn) {
      const Result s = BuildPairs(1000), l = BuildPairs(10000);
      if (s.ours < 0 || l.ours < 0) {
        small.ours = -1;
        break;
      }
      small.appends = std::min(small.appends, s.appends);
      large.appends = std::min(large.appends, l.appends);
      small.ours = std::min(small.ours, s.ours);
      small.floor = std::min(small.floor, s.floor);
      large.ours = std::min(large.ours, l.ours);
      large.floor = std::min(large.floor, l.floor);
      small.ours_cpu = std::min(small.ours_cpu, s.ours_cpu);
      large.ours_cpu = std::min(large.ours_cpu, l.ours_cpu);
      large.first_block = std::min(large.first_block, l.first_block);
      large.last_block = std::min(large.last_block, l.last_block);
    }
    state.SetIterationTime(large.ours > 0 ? large.ours : 1);
  }
  if (small.ours < 0) {
    state.SkipWithError("build, save or check failed");
    return;
  }
  benchkit::ReportRow(state, "10,000 AppendText (1 KB) + AppendParagraph pairs, then Save (floor: the values saved in one go)",
                      large.ours, large.floor, large.ours / small.ours);
  state.counters["n_s"] = small.ours;
  state.counters["floor_n_s"] = small.floor;
  state.counters["appends_s"] = large.appends;
  state.counters["appends_growth"] = large.appends / small.appends;
  state.counters["cpu_s"] = large.ours_cpu;
  state.counters["cpu_growth"] = large.ours_cpu / small.ours_cpu;
  state.counters["last_vs_first_1000"] = large.last_block / large.first_block;
}

}  // namespace

BENCHMARK(BM_BuildItemByPairs)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
