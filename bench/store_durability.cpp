// Cost of durable saves: 10,000 notes saved one NotesUpdateNote at a time and copied in one bulk copy, with the
// store's durability "full" (every commit reaches the disk) against "normal", next to the sqlite3 shell doing the
// same inserts with PRAGMA synchronous=FULL (one transaction per note) in one run.
// Counters: "full_s", "normal_s", "ratio" (full / normal) for the store; "sqlite3_full_s" and "vs_sqlite3"
// (store full / sqlite3 full) for the saves one at a time. The bulk copy under "full" should cost at most 1.5
// times the same copy under "normal". Run it on a disk-backed /tmp: on a RAM disk both levels cost the same.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNotes = 10000;
constexpr int kItems = 5;

std::string ItemText(int note, int i) {
  return "Value " + std::to_string(i) + " of note " + std::to_string(note) + " with some text";
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Saves kNotes notes one NotesUpdateNote at a time into a new database; seconds, negative on failure.
double SaveOneByOne(const char* path, std::vector<NOTEID>* ids) {
  if (PlatformCreateDatabase(path, "Bench", nullptr) != NOERROR) return -1;
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(path, &db) != NOERROR) return -1;
  const auto start = Clock::now();
  for (int n = 0; n < kNotes; ++n) {
    NOTEHANDLE note = NULLHANDLE;
    NotesCreateNote(db, &note);
    for (int i = 0; i < kItems; ++i) {
      const std::string text = ItemText(n, i);
      NotesSetItemText(note, ("Item" + std::to_string(i)).c_str(), text.c_str(), static_cast<WORD>(text.size()));
    }
    if (NotesUpdateNote(note, 0) != NOERROR) return -1;
    NOTEID id = 0;
    NotesGetNoteHeader(note, kNoteFieldId, &id);
    if (ids) ids->push_back(id);
    NotesCloseNote(note);
  }
  const double s = Since(start);
  NotesCloseDatabase(db);
  return s;
}

// Copies the notes of `from` into a new database in one call; seconds, negative on failure.
double BulkCopy(const char* from, const std::vector<NOTEID>& ids, const char* to) {
  if (PlatformCreateDatabase(to, "Copy", nullptr) != NOERROR) return -1;
  DBHANDLE src = NULLHANDLE, dst = NULLHANDLE;
  if (NotesOpenDatabase(from, &src) != NOERROR || NotesOpenDatabase(to, &dst) != NOERROR) return -1;
  const auto start = Clock::now();
  NotesStatus st = PlatformCopyNotes(src, ids.data(), static_cast<uint32_t>(ids.size()), dst, nullptr);
  const double s = Since(start);
  NotesCloseDatabase(dst);
  NotesCloseDatabase(src);
  return st == NOERROR ? s : -1;
}

void UseDurability(const char* value) { NotesIniSetText("StoreDurability", value); }

void BM_SaveOneAtATime(benchmark::State& state) {
  const bool haveCli = std::system("command -v sqlite3 >/dev/null 2>&1") == 0;
  for (auto _ : state) {
    testkit::ScratchDir data("durable");
    UseDurability("full");
    const double full = SaveOneByOne("full.nsf", nullptr);
    UseDurability("normal");
    const double normal = SaveOneByOne("normal.nsf", nullptr);
    if (full < 0 || normal < 0) {
      state.SkipWithError("save failed");
      return;
    }
    state.SetIterationTime(full);
    state.counters["full_s"] = full;
    state.counters["normal_s"] = normal;
    state.counters["ratio"] = full / normal;
    if (haveCli) {
      // The same rows through the shell, one transaction per note, synchronous=FULL, in one run.
      const std::string script = data.dir + "/inserts.sql";
      {
        std::ofstream out(script);
        out << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n"
               "CREATE TABLE notes(note_id INTEGER PRIMARY KEY, unid BLOB NOT NULL UNIQUE, seq INTEGER NOT NULL);\n"
               "CREATE TABLE items(note_id INTEGER NOT NULL, ord INTEGER NOT NULL, name BLOB NOT NULL,"
               " value BLOB, PRIMARY KEY(note_id, ord)) WITHOUT ROWID;\n";
        for (int n = 0; n < kNotes; ++n) {
          out << "BEGIN IMMEDIATE;\nINSERT INTO notes VALUES(" << 4 * (n + 1) << ", randomblob(16), 1);\n";
          for (int i = 0; i < kItems; ++i)
            out << "INSERT INTO items VALUES(" << 4 * (n + 1) << "," << i << ",'Item" << i << "','"
                << ItemText(n, i) << "');\n";
          out << "COMMIT;\n";
        }
      }
      const std::string cmd = "sqlite3 -batch '" + data.dir + "/cli.db' < '" + script + "' > /dev/null";
      const auto start = Clock::now();
      const int rc = std::system(cmd.c_str());
      const double cli = Since(start);
      if (rc == 0) {
        state.counters["sqlite3_full_s"] = cli;
        state.counters["vs_sqlite3"] = full / cli;
      }
    }
  }
}
BENCHMARK(BM_SaveOneAtATime)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BulkCopy(benchmark::State& state) {
  for (auto _ : state) {
    testkit::ScratchDir data("durable");
    UseDurability("normal");
    std::vector<NOTEID> ids;
    if (SaveOneByOne("source.nsf", &ids) < 0) {
      state.SkipWithError("save failed");
      return;
    }
    UseDurability("full");
    const double full = BulkCopy("source.nsf", ids, "copy-full.nsf");
    UseDurability("normal");
    const double normal = BulkCopy("source.nsf", ids, "copy-normal.nsf");
    if (full < 0 || normal < 0) {
      state.SkipWithError("copy failed");
      return;
    }
    state.SetIterationTime(full);
    state.counters["full_s"] = full;
    state.counters["normal_s"] = normal;
    state.counters["ratio"] = full / normal;
  }
}
BENCHMARK(BM_BulkCopy)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
