// What the add-in costs every note open of a web process: 100,000 opens and closes of a document in a database
// that matches no recognised template, with the add-in started (its handler, the lock setting and an open worker
// that asks the enable decision, as the note-open worker does first) against the same opens without it, in one
// run. Rows: the lock off ("DrovantixSemaphoreWait" 0; target 1.3 or less) and the lock on (5 seconds; reported).
// Each side runs in rounds taken in turn, and the best round of each counts, so both meet the same machine load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "addin/addin.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOpens = 100000;
constexpr int kRounds = 5;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Opens(DBHANDLE db, NOTEID id) {
  const auto start = Clock::now();
  for (int i = 0; i < kOpens; ++i) {
    NOTEHANDLE n = NULLHANDLE;
    if (NotesOpenNote(db, id, 0, &n) != NOERROR) return -1;
    NotesCloseNote(n);
  }
  return Since(start);
}

long g_enabled = 0;

NotesStatus Decide(void*, DBHANDLE db, NOTEHANDLE note, char* client, int32_t, DWORD flags, WORD) {
  g_enabled += NoteIsDrovantixEditEnabled(db, note, client, flags);
  return NOERROR;
}

void Run(benchmark::State& state, const char* wait, const char* label) {
  for (auto _ : state) {
    testkit::ScratchDir data("addinopen");
    ::setenv("ZELTO_PROCESS_IMAGE", "/opt/zelto/http.bin", 1);
    NotesIniSetText("DrovantixXPagesEnabled", "1");
    NotesIniSetText("DrovantixClassicEnabled", "1");
    NotesIniSetText("DrovantixXPage1", "<apps/>;*;Body");
    NotesIniSetText("DrovantixClassic1", "DiscussionT");
    NotesIniSetText("DrovantixSemaphoreWait", wait);
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (PlatformCreateDatabase("plain.nsf", "Bench", nullptr) != NOERROR ||
        NotesOpenDatabase("plain.nsf", &db) != NOERROR || NotesCreateNote(db, &note) != NOERROR) {
      state.SkipWithError("no database");
      return;
    }
    NotesSetItemText(note, "Form", "Memo", 0xFFFF);
    NotesSetItemText(note, "Subject", "Nothing to convert here", 0xFFFF);
    NotesUpdateNote(note, 0);
    NOTEID id = 0;
    NotesGetNoteHeader(note, kNoteFieldId, &id);
    NotesCloseNote(note);
    // the lock setting is read again after a second
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const addinworkers_info workers{Decide, nullptr};
    double with = 1e9, without = 1e9;
    bool failed = false;
    for (int round = 0; round < kRounds; ++round) {
      const double b = Opens(db, id);
      failed = failed || MainEntryPoint() != NOERROR;
      SetAddInWorkers(&workers);
      const double a = Opens(db, id);
      SetAddInWorkers(nullptr);
      AddInProcessDetach();
      failed = failed || a < 0 || b < 0;
      if (a < with) with = a;
      if (b < without) without = b;
    }
    NotesCloseDatabase(db);
    ::unsetenv("ZELTO_PROCESS_IMAGE");
    if (failed || g_enabled != 0) {
      state.SkipWithError("open failed, or a document was enabled");
      return;
    }
    state.SetIterationTime(with);
    benchkit::ReportRow(state, label, with, without, 0);
  }
}

void BM_AddinOpenLockOff(benchmark::State& state) {
  Run(state, "0", "100,000 opens in a web process with the add-in (lock off), against without it");
}
void BM_AddinOpenLockOn(benchmark::State& state) {
  Run(state, "5", "100,000 opens in a web process with the add-in (lock 5 s), against without it");
}
BENCHMARK(BM_AddinOpenLockOff)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddinOpenLockOn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
