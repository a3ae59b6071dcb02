// Speed of the note store against the sqlite3 command-line tool doing the same work on the same schema:
//   - saving 10,000 notes of 20 items each (one transaction per note) and reading them all back after a reopen;
//   - reading one 1 MB rich-text item.
// Each benchmark times both sides once per iteration and reports them with the ratio store / sqlite3
// (counters "store_s", "sqlite3_s", "ratio"). Without a sqlite3 program on the PATH the benchmark is skipped.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNotes = 10000;
constexpr int kItems = 20;

// A scratch data directory /tmp/zelto-bench-XXXXXX with its notes.ini.
struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("bench") {}
};

bool HaveSqliteCli() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }

// Runs sqlite3 on a database with a script file; seconds taken, negative on failure.
double RunCli(const std::string& db, const std::string& script) {
  std::string cmd = "sqlite3 -batch '" + db + "' < '" + script + "' > /dev/null";
  auto start = Clock::now();
  int rc = std::system(cmd.c_str());
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  return rc == 0 ? s : -1;
}

const char kSchema[] =
    "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n"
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

void BM_SaveAndReopen10kNotes(benchmark::State& state) {
  if (!HaveSqliteCli()) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  for (auto _ : state) {
    DataDir data;
    // --- the store ---
    auto start = Clock::now();
    if (PlatformCreateDatabase("bench.nsf", "Bench", nullptr) != NOERROR) {
      state.SkipWithError("create failed");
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
        state.SkipWithError("save failed");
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

    // --- sqlite3 on the command line: the same rows, one transaction per note, then every note's items read ---
    std::string script = data.dir + "/cli.sql";
    {
      std::ofstream out(script);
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
    }
    double cliSeconds = RunCli(data.dir + "/cli.db", script);
    if (cliSeconds < 0) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
    state.SetIterationTime(storeSeconds);
    state.counters["store_s"] = storeSeconds;
    state.counters["sqlite3_s"] = cliSeconds;
    state.counters["ratio"] = storeSeconds / cliSeconds;
  }
}
BENCHMARK(BM_SaveAndReopen10kNotes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReadOneMegabyteRichTextItem(benchmark::State& state) {
  if (!HaveSqliteCli()) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  DataDir data;
  // One rich-text value of 1 MB: text records of 8,000 characters each.
  std::string records;
  while (records.size() < 1024 * 1024) {
    std::string rec(8 + 8000, 'a');
    le::PutU16(rec.data(), 0, 0xFF85);
    le::PutU16(rec.data(), 2, static_cast<uint16_t>(rec.size()));
    records += rec;
  }
  PlatformCreateDatabase("big.nsf", "Big", nullptr);
  DBHANDLE db = NULLHANDLE;
  NotesOpenDatabase("big.nsf", &db);
  NOTEHANDLE note = NULLHANDLE;
  NotesCreateNote(db, &note);
  NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, records.data(), static_cast<DWORD>(records.size()));
  NotesUpdateNote(note, 0);
  NOTEID id = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  NotesCloseNote(note);
  NotesCloseDatabase(db);

  // The same row for the command line, written once; the read script selects the whole value into a file.
  const std::string cliDb = data.dir + "/cli.db";
  {
    std::ofstream out(data.dir + "/load.sql");
    out << kSchema << "INSERT INTO items VALUES(4,0,X'426F6479','body',0,1,X'" << Hex(records) << "');\n";
  }
  RunCli(cliDb, data.dir + "/load.sql");
  std::ofstream(data.dir + "/read.sql") << "SELECT writefile('" << data.dir
                                        << "/out.bin', value) FROM items WHERE note_id = 4 AND ord = 0;\n";
  const int kReads = 20;
  for (auto _ : state) {
    auto start = Clock::now();
    size_t sum = 0;
    for (int r = 0; r < kReads; ++r) {
      NotesOpenDatabase("big.nsf", &db);
      NotesOpenNote(db, id, 0, &note);
      NotesBlockRef value{};
      DWORD len = 0;
      NotesGetItemInfo(note, "Body", nullptr, nullptr, &value, &len);
      const char* p = static_cast<const char*>(NotesLockHandle(value.pool));
      std::string copy(p, len);  // the reader takes the bytes, as the command line writes them out
      sum += copy.size();
      NotesUnlockHandle(value.pool);
      NotesCloseNote(note);
      NotesCloseDatabase(db);
    }
    double storeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(sum);
    double cliSeconds = 0;
    for (int r = 0; r < kReads; ++r) {
      double s = RunCli(cliDb, data.dir + "/read.sql");
      if (s < 0) {
        state.SkipWithError("sqlite3 failed");
        return;
      }
      cliSeconds += s;
    }
    state.SetIterationTime(storeSeconds / kReads);
    state.counters["store_s"] = storeSeconds / kReads;
    state.counters["sqlite3_s"] = cliSeconds / kReads;
    state.counters["ratio"] = storeSeconds / cliSeconds;
  }
}
BENCHMARK(BM_ReadOneMegabyteRichTextItem)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
