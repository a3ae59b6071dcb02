// Cost of the Extension Manager and of the named mutex, in one run:
// - 100,000 note opens and closes with a do-nothing after-open handler registered (ours) against the same opens
//   with no handler (tool): the ratio is what a registered add-in costs every open; target 1.05 or less.
// - a cycle of the named mutex (create, wait, release, close; ours) against a lock file opened, flock'd, unlocked
//   and closed (tool); target 4 or less.
// Each side runs in rounds taken in turn, and the best round of each counts, so both meet the same machine load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/em/em.h"
#include "platform/kernel/kernel.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOpens = 100000;
constexpr int kRounds = 5;
constexpr int kCycles = 20000;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

NotesStatus Nothing(EMRecord*) { return ERR_EM_CONTINUE; }

// kOpens opens and closes of one note, split over the rounds; seconds, negative on failure.
double Opens(DBHANDLE db, NOTEID id, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    NOTEHANDLE n = NULLHANDLE;
    if (NotesOpenNote(db, id, 0, &n) != NOERROR) return -1;
    NotesCloseNote(n);
  }
  return Since(start);
}

void BM_OpenWithAfterHook(benchmark::State& state) {
  for (auto _ : state) {
    testkit::ScratchDir data("emopen");
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (PlatformCreateDatabase("em.nsf", "Bench", nullptr) != NOERROR || NotesOpenDatabase("em.nsf", &db) != NOERROR ||
        NotesCreateNote(db, &note) != NOERROR) {
      state.SkipWithError("no database");
      return;
    }
    for (int i = 0; i < 8; ++i) {
      const std::string name = "Item" + std::to_string(i), text = "Some text of item " + std::to_string(i);
      NotesSetItemText(note, name.c_str(), text.c_str(), static_cast<WORD>(text.size()));
    }
    NotesUpdateNote(note, 0);
    NOTEID id = 0;
    NotesGetNoteHeader(note, kNoteFieldId, &id);
    NotesCloseNote(note);
    WORD rid = 0;
    NotesCreateRecursionId(&rid);
    double hooked = 1e9, bare = 1e9;
    bool failed = false;
    for (int round = 0; round < kRounds; ++round) {
      const double b = Opens(db, id, kOpens);
      HEMREGISTRATION r = 0;
      failed = failed || NotesRegisterHook(EM_NSFNOTEOPEN, EM_REG_AFTER, Nothing, rid, &r) != NOERROR;
      const double h = Opens(db, id, kOpens);
      NotesDeregisterHook(r);
      failed = failed || b < 0 || h < 0;
      if (b < bare) bare = b;
      if (h < hooked) hooked = h;
    }
    NotesCloseDatabase(db);
    if (failed) {
      state.SkipWithError("open failed");
      return;
    }
    state.SetIterationTime(hooked);
    benchkit::ReportRow(state, "100,000 note opens with a do-nothing after-hook, against none", hooked, bare, 0);
  }
}
BENCHMARK(BM_OpenWithAfterHook)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double MutexCycles(const char* name) {
  const auto start = Clock::now();
  for (int i = 0; i < kCycles; ++i) {
    KERNELMUTEX m = 0;
    BOOL created = 0;
    if (KernelMutexCreate(name, 1, &created, &m) != NOERROR) return -1;
    if (!created && KernelMutexWait(m, 1000) != kKernelWaitAcquired) return -1;
    KernelMutexRelease(m);
    KernelMutexClose(m);
  }
  return Since(start);
}

double FlockCycles(const std::string& path) {
  const auto start = Clock::now();
  for (int i = 0; i < kCycles; ++i) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return -1;
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
  return Since(start);
}

void BM_MutexCycle(benchmark::State& state) {
  for (auto _ : state) {
    testkit::ScratchDir data("emmutex");
    const std::string name = "zelto-bench-" + std::to_string(::getpid());
    // One handle kept open, as a host whose other threads hold the add-in's mutex open: each cycle then opens the
    // existing mutex and waits for it.
    KERNELMUTEX keep = 0;
    BOOL created = 0;
    KernelMutexCreate(name.c_str(), 0, &created, &keep);
    double ours = 1e9, tool = 1e9;
    bool failed = keep == 0;
    for (int round = 0; round < kRounds; ++round) {
      const double o = MutexCycles(name.c_str());
      const double t = FlockCycles(data.dir + "/lockfile");
      failed = failed || o < 0 || t < 0;
      if (o < ours) ours = o;
      if (t < tool) tool = t;
    }
    KernelMutexClose(keep);
    ::unlink(("/dev/shm/zelto-mutex." + name + ".guard").c_str());
    if (failed) {
      state.SkipWithError("mutex failed");
      return;
    }
    state.SetIterationTime(ours);
    benchkit::ReportRow(state, "20,000 named-mutex cycles (create, wait, release, close), against open+flock+close",
                        ours, tool, 0);
  }
}
BENCHMARK(BM_MutexCycle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
