// Speed of the note store against SQLite doing the same work on the same schema, both in process: saving 10,000
// notes of 20 items each (one transaction per note) and reading them all back after a reopen, through the store's
// API on one side and the same SQL through libsqlite3 (sqlite3_exec) on the other. The row: ours_s, tool_s, ratio,
// and growth (1,000 -> 10,000 notes). A fresh process reading one item is timed in record_road.cpp.
#include <sqlite3.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kItems = 20;

// A scratch data directory /tmp/zelto-bench-XXXXXX with its notes.ini.
struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("bench") {}
};

// Runs a script through libsqlite3 on a new database; seconds taken, negative on failure.
double RunSql(const std::string& db, const std::string& script) {
  auto start = Clock::now();
  sqlite3* handle = nullptr;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) {
    sqlite3_close(handle);
    return -1;
  }
  size_t rows = 0;
  auto count = [](void* n, int, char**, char**) {
    ++*static_cast<size_t*>(n);
    return 0;
  };
  const int rc = sqlite3_exec(handle, script.c_str(), count, &rows, nullptr);
  sqlite3_close(handle);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  return rc == SQLITE_OK && rows > 0 ? s : -1;
}

const char kSchema[] =
    "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n"  // as the store saves by default
    "PRAGMA cache_size=-65536;\n"  // as the store reads
    "CREATE TABLE notes(note_id INTEGER PRIMARY KEY, unid BLOB NOT NULL UNIQUE, seq INTEGER NOT NULL, seq_time BLOB,"
    " note_class INTEGER NOT NULL, modified BLOB, parent_unid BLOB, title_fold TEXT, design_flags TEXT);\n"
    "CREATE TABLE items(note_id INTEGER NOT NULL, ord INTEGER NOT NULL, name BLOB NOT NULL, name_fold TEXT NOT NULL,"
    " flags INTEGER NOT NULL, type INTEGER NOT NULL, value BLOB, PRIMARY KEY(note_id, ord)) WITHOUT ROWID;\n";

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string UnidHex(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032X", n);
  return buf;
}

std::string ItemName(int i) { return "Item" + std::to_string(i); }
std::string ItemText(int note, int i) {
  return "Value " + std::to_string(i) + " of note " + std::to_string(note) + " with some text";
}

// Store and SQLite seconds for `notes` notes; a negative value when a side failed.
void SaveAndReopen(int kNotes, double* storeOut, double* sqlOut) {
  *storeOut = *sqlOut = -1;
  {
    DataDir data;
    // --- the store ---
    auto start = Clock::now();
    if (PlatformCreateDatabase("bench.nsf", "Bench", nullptr) != NOERROR) {
      return;
    }
    DBHANDLE db = NULLHANDLE;
    NotesOpenDatabase("bench.nsf", &db);
    std::vector<NOTEID> ids;
    ids.reserve(kNotes);
    for (int n = 0; n < kNotes; ++n) {
      NOTEHANDLE note = NULLHANDLE;
      NotesCreateNote(db, &note);
      for (int i = 0; i < kItems; ++i) {
        std::string text = ItemText(n, i);
        NotesAppendItem(note, kItemSummary, ItemName(i).c_str(), TYPE_TEXT, text.data(),
                        static_cast<DWORD>(text.size()));
      }
      if (NotesUpdateNote(note, 0) != NOERROR) {
        return;
      }
      NOTEID id = 0;
      NotesGetNoteHeader(note, kNoteFieldId, &id);
      ids.push_back(id);
      NotesCloseNote(note);
    }
    NotesCloseDatabase(db);
    NotesOpenDatabase("bench.nsf", &db);
    size_t bytes = 0;
    for (NOTEID id : ids) {
      NOTEHANDLE note = NULLHANDLE;
      NotesOpenNote(db, id, 0, &note);
      NotesBlockRef item{}, value{};
      DWORD len = 0;
      NotesStatus st = NotesGetItemInfo(note, nullptr, &item, nullptr, &value, &len);
      while (st == NOERROR) {
        bytes += len;
        st = NotesGetNextItemInfo(note, item, nullptr, &item, nullptr, &value, &len);
      }
      NotesCloseNote(note);
    }
    NotesCloseDatabase(db);
    double storeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(bytes);

    // --- libsqlite3: the same rows, one transaction per note, then every note's items read ---
    std::string script;
    {
      std::ostringstream out;
      out << kSchema;
      for (int n = 0; n < kNotes; ++n) {
        int id = 4 * (n + 1);
        out << "BEGIN IMMEDIATE;\nINSERT INTO notes VALUES(" << id << ",X'" << UnidHex(n) << "',1,X'0000000000000000',1,X'0000000000000000',NULL,NULL,NULL);\n";
        for (int i = 0; i < kItems; ++i) {
          std::string name = ItemName(i);
          out << "INSERT INTO items VALUES(" << id << "," << i << ",X'" << Hex(name) << "','item" << i << "',4,1280,X'"
              << Hex(ItemText(n, i)) << "');\n";
        }
        out << "COMMIT;\n";
      }
      for (int n = 0; n < kNotes; ++n) {
        out << "SELECT name, flags, type, length(value) FROM items WHERE note_id = " << 4 * (n + 1)
            << " ORDER BY ord;\n";
      }
      script = out.str();
    }
    *sqlOut = RunSql(data.dir + "/sql.db", script);
    *storeOut = storeSeconds;
  }
}

void BM_SaveAndReopen10kNotes(benchmark::State& state) {
  double ours[2] = {}, tool[2] = {};
  for (auto _ : state) {
    SaveAndReopen(1000, &ours[0], &tool[0]);
    SaveAndReopen(10000, &ours[1], &tool[1]);
    state.SetIterationTime(ours[1] > 0 ? ours[1] : 1);
  }
  if (ours[0] < 0 || ours[1] < 0 || tool[0] < 0 || tool[1] < 0) {
    state.SkipWithError("a side failed");
    return;
  }
  benchkit::ReportRow(state, "save 10,000 notes of 20 items and read them back vs libsqlite3", ours[1], tool[1],
                      ours[1] / ours[0]);
}
BENCHMARK(BM_SaveAndReopen10kNotes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
