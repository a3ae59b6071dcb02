// Cost of durable saves: 10,000 notes saved one NotesUpdateNote at a time and copied in one bulk copy, with the
// store's durability "full" (every commit reaches the disk) against "normal". The saves one at a time stand next to
// SQLite doing the same inserts with PRAGMA synchronous=FULL, one transaction per note, in one run of a script
// (in process through libsqlite3, as the store). Rows: ours_s (full), tool_s (SQLite, full), ratio; the counters
// normal_s and full_vs_normal give the cost of durability. The bulk copy under "full" should cost at most 1.5
// times the same copy under "normal". Run it on a disk-backed /tmp: on a RAM disk both levels cost the same.
#include <sqlite3.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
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

// The same inserts through libsqlite3 on a new database: one script, one transaction per note; seconds, negative
// on failure.
double SqliteInserts(const std::string& path) {
  std::ostringstream script;
  script << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n"
            "CREATE TABLE notes(note_id INTEGER PRIMARY KEY, unid BLOB NOT NULL UNIQUE, seq INTEGER NOT NULL);\n"
            "CREATE TABLE items(note_id INTEGER NOT NULL, ord INTEGER NOT NULL, name BLOB NOT NULL,"
            " value BLOB, PRIMARY KEY(note_id, ord)) WITHOUT ROWID;\n";
  for (int n = 0; n < kNotes; ++n) {
    script << "BEGIN IMMEDIATE;\nINSERT INTO notes VALUES(" << 4 * (n + 1) << ", randomblob(16), 1);\n";
    for (int i = 0; i < kItems; ++i)
      script << "INSERT INTO items VALUES(" << 4 * (n + 1) << "," << i << ",'Item" << i << "','" << ItemText(n, i)
             << "');\n";
    script << "COMMIT;\n";
  }
  const std::string sql = script.str();
  const auto start = Clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK ? Since(start) : -1;
}

void BM_SaveOneAtATime(benchmark::State& state) {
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
    const double tool = SqliteInserts(data.dir + "/sqlite.db");
    if (tool < 0) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
    state.SetIterationTime(full);
    benchkit::ReportRow(state, "save 10,000 notes one at a time, durability full", full, tool, 0);
    state.counters["normal_s"] = normal;
    state.counters["full_vs_normal"] = full / normal;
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
    benchkit::ReportRow(state, "copy 10,000 notes in one call, durability full", full, 0, 0);
    state.counters["normal_s"] = normal;
    state.counters["full_vs_normal"] = full / normal;
  }
}
BENCHMARK(BM_BulkCopy)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
