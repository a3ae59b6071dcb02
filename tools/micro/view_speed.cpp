// Speed of views and full-text search against SQLite doing the same work in the same process:
//   - opening a view "Subject sorted; Categories categorized; Date descending" over 10,000 and 100,000 documents
//     and reading every row, against SELECT ... ORDER BY over a table of the same values (each side seven times in
//     the same run, alternating; medians compared);
//   - one full-text query over 100,000 documents, against the same FTS5 query on a table of the same texts (each
//     side seven times, alternating; medians compared).
// Counters (bench_table.py): "ours_s" and "tool_s" at 100,000 documents, "ratio" = ours / tool, "growth" =
// time(100,000) / time(10,000); the 10,000-document times as "ours_10k_s" and "tool_10k_s". Times are wall times;
// the medians of each side's thread CPU time are given too ("ours_cpu_s", "tool_cpu_s", "ratio_cpu"), since on a
// shared machine the wall times also hold the time the thread waited for a processor.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/idtable/idtable.h"
#include "platform/records/le.h"
#include "platform/search/search.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "platform/view/format.h"
#include "platform/view/view.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread, in seconds.
double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Wall and thread CPU time of one turn.
struct Turn {
  double wall = -1, cpu = -1;
};

struct Stopwatch {
  Clock::time_point wall = Clock::now();
  double cpu = ThreadCpu();
  Turn Stop() const {
    return Turn{std::chrono::duration<double>(Clock::now() - wall).count(), ThreadCpu() - cpu};
  }
};

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("bench") {}
};

struct Doc {
  std::string subject, category, text;
  uint32_t w0, w1;
};

std::vector<Doc> MakeDocs(int n) {
  std::mt19937 rng(3);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "quarterly", "revenue", "plan", "budget", "memo", "note"};
  std::vector<Doc> docs;
  for (int i = 0; i < n; ++i) {
    Doc d;
    d.subject = std::string(words[rng() % 10]) + " " + std::to_string(rng() % 1000);
    d.category = words[rng() % 10];
    d.w0 = rng() % 8640000;
    d.w1 = 2460000 + rng() % 400;
    for (int k = 0; k < 12; ++k) d.text += std::string(words[rng() % 10]) + (k % 5 == 4 ? "x " : " ");
    docs.push_back(d);
  }
  return docs;
}

void Append(NOTEHANDLE h, const char* name, NotesItemType type, const std::string& value) {
  NotesAppendItem(h, kItemSummary, name, type, value.data(), static_cast<DWORD>(value.size()));
}

bool FillStore(DBHANDLE db, const std::vector<Doc>& docs) {
  for (const Doc& d : docs) {
    NOTEHANDLE h = NULLHANDLE;
    if (NotesCreateNote(db, &h) != 0) return false;
    Append(h, "Subject", TYPE_TEXT, d.subject);
    Append(h, "Categories", TYPE_TEXT, d.category);
    TIMEDATE t{{d.w0, d.w1}};
    Append(h, "Date", TYPE_TIME, std::string(reinterpret_cast<const char*>(&t), sizeof t));
    Append(h, "Text", TYPE_TEXT, d.text);
    NotesStatus st = NotesUpdateNote(h, 0);
    NotesCloseNote(h);
    if (st != 0) return false;
  }
  // The view note.
  zelto_platform::view::ViewDesign design;
  for (auto [item, flags] : {std::pair{"Subject", kColumnSorted}, std::pair{"Categories", kColumnCategory},
                             std::pair{"Date", static_cast<uint16_t>(kColumnSorted | kColumnDescending)}}) {
    zelto_platform::view::ColumnDesign c;
    c.item = item;
    c.flags1 = flags;
    design.columns.push_back(c);
  }
  std::string format = zelto_platform::view::BuildViewFormat(design);
  NOTEHANDLE h = NULLHANDLE;
  NotesCreateNote(db, &h);
  WORD cls = kNoteClassView;
  NotesSetNoteHeader(h, kNoteFieldClass, &cls);
  NotesSetItemText(h, "$TITLE", "ByAll", 0xFFFF);
  Append(h, "$ViewFormat", TYPE_VIEW_FORMAT, format);
  NotesStatus st = NotesUpdateNote(h, 0);
  NotesCloseNote(h);
  return st == 0;
}

sqlite3* FillSqlite(const std::string& path, const std::vector<Doc>& docs) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE d(id INTEGER PRIMARY KEY, subject TEXT, category TEXT, day INTEGER, ticks INTEGER);"
               "CREATE VIRTUAL TABLE f USING fts5(body); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_stmt* f = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO d VALUES(?, ?, ?, ?, ?)", -1, &s, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO f(rowid, body) VALUES(?, ?)", -1, &f, nullptr);
  int id = 4;
  for (const Doc& d : docs) {
    sqlite3_bind_int(s, 1, id);
    sqlite3_bind_text(s, 2, d.subject.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, d.category.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 4, d.w1);
    sqlite3_bind_int64(s, 5, d.w0);
    sqlite3_step(s);
    sqlite3_reset(s);
    std::string body = d.subject + "\n" + d.category + "\n" + d.text;
    sqlite3_bind_int(f, 1, id);
    sqlite3_bind_text(f, 2, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(f);
    sqlite3_reset(f);
    id += 4;
  }
  sqlite3_finalize(s);
  sqlite3_finalize(f);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

constexpr int kRounds = 7;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Turn TimeView(DBHANDLE db, NOTEID viewId, size_t* rows) {
  Stopwatch watch;
  HCOLLECTION view = 0;
  if (NotesOpenView(db, db, viewId, 0, &view) != 0) return Turn();
  COLLECTIONPOSITION pos{};
  pos.Tumbler[0] = 1;
  *rows = 0;
  for (bool first = true;; first = false) {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    WORD signal = 0;
    NotesReadViewEntries(view, &pos, first ? 0 : 1, first ? 0 : 1, kNavigateNext, kReturnAll,
                         kReadMaskNoteId | kReadMaskIndentLevel, &buffer, nullptr, nullptr, &returned, &signal);
    if (buffer) NotesFreeHandle(buffer);
    *rows += returned;
    if ((signal & kSignalMoreToDo) == 0) break;
  }
  NotesCloseView(view);
  return watch.Stop();
}

Turn TimeSqliteOrder(sqlite3* db, size_t* rows) {
  Stopwatch watch;
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id FROM d ORDER BY subject COLLATE NOCASE, category COLLATE NOCASE, day DESC, ticks DESC, id",
                     -1, &q, nullptr);
  *rows = 0;
  while (sqlite3_step(q) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int(q, 0));
    ++*rows;
  }
  sqlite3_finalize(q);
  return watch.Stop();
}

// Medians of the wall and CPU times of turns.
Turn MedianOf(const std::vector<Turn>& turns) {
  std::vector<double> wall, cpu;
  for (const Turn& t : turns) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  return Turn{Median(wall), Median(cpu)};
}

void BM_ViewOpenAndReadAll(benchmark::State& state) {
  for (auto _ : state) {
    Turn zelto[2], sqlite[2];
    int sizes[2] = {10000, 100000};
    for (int k = 0; k < 2; ++k) {
      DataDir dir;
      NotesIniSetText("StoreDurability", "normal");  // filling only: the timed reads do not depend on it
      std::vector<Doc> docs = MakeDocs(sizes[k]);
      DBHANDLE db = NULLHANDLE;
      if (PlatformCreateDatabase("view.nsf", "View bench", nullptr) != 0 || NotesOpenDatabase("view.nsf", &db) != 0 ||
          !FillStore(db, docs)) {
        state.SkipWithError("store set-up failed");
        return;
      }
      NOTEID viewId = 0;
      NotesFindDesignNote(db, "ByAll", kNoteClassView, &viewId);
      sqlite3* lite = FillSqlite(dir.dir + "/plain.sqlite", docs);
      // Each side kRounds times, alternating; the medians are compared.
      size_t ours = 0, theirs = 0;
      std::vector<Turn> a, b;
      bool failed = false;
      for (int r = 0; r < kRounds; ++r) {
        a.push_back(TimeView(db, viewId, &ours));
        b.push_back(TimeSqliteOrder(lite, &theirs));
        failed = failed || a.back().wall < 0;
      }
      zelto[k] = MedianOf(a);
      sqlite[k] = MedianOf(b);
      sqlite3_close(lite);
      NotesCloseDatabase(db);
      if (failed || theirs != docs.size() || ours < docs.size()) {
        state.SkipWithError("rows differ");
        return;
      }
    }
    state.SetIterationTime(zelto[1].wall);
    state.SetLabel("open a sorted, categorized view of 100,000 documents and read every row vs ORDER BY");
    state.counters["ours_10k_s"] = zelto[0].wall;
    state.counters["tool_10k_s"] = sqlite[0].wall;
    state.counters["ours_s"] = zelto[1].wall;
    state.counters["tool_s"] = sqlite[1].wall;
    state.counters["ratio"] = zelto[1].wall / sqlite[1].wall;
    state.counters["growth"] = zelto[1].wall / zelto[0].wall;
    state.counters["ours_cpu_s"] = zelto[1].cpu;
    state.counters["tool_cpu_s"] = sqlite[1].cpu;
    state.counters["ratio_cpu"] = zelto[1].cpu / sqlite[1].cpu;
    state.counters["growth_cpu"] = zelto[1].cpu / zelto[0].cpu;
  }
}
BENCHMARK(BM_ViewOpenAndReadAll)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FullTextQuery100k(benchmark::State& state) {
  for (auto _ : state) {
    DataDir dir;
    NotesIniSetText("StoreDurability", "normal");  // filling only: the timed query does not depend on it
    std::vector<Doc> docs = MakeDocs(100000);
    DBHANDLE db = NULLHANDLE;
    if (PlatformCreateDatabase("ft.nsf", "Full-text bench", nullptr) != 0 || NotesOpenDatabase("ft.nsf", &db) != 0 ||
        !FillStore(db, docs)) {
      state.SkipWithError("store set-up failed");
      return;
    }
    sqlite3* lite = FillSqlite(dir.dir + "/plain.sqlite", docs);
    const char* query = "quarterly AND revenu*";
    std::vector<Turn> a, b;
    DWORD matches = 0, theirs = 0;
    for (int r = 0; r < kRounds; ++r) {
      Stopwatch ours;
      DHANDLE search = NULLHANDLE, table = NULLHANDLE;
      matches = 0;
      NotesOpenTextSearch(&search);
      NotesRunTextSearch(db, search, query, kFtSearchIdTable, 0, &table, &matches);
      NotesCloseTextSearch(search);
      if (table) NotesFreeHandle(table);
      a.push_back(ours.Stop());
      Stopwatch tool;
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(lite, "SELECT rowid FROM f WHERE f MATCH '\"quarterly\" AND \"revenu\" *' ORDER BY rowid", -1,
                         &q, nullptr);
      theirs = 0;
      while (sqlite3_step(q) == SQLITE_ROW) ++theirs;
      sqlite3_finalize(q);
      b.push_back(tool.Stop());
    }
    const Turn ours = MedianOf(a), lite_s = MedianOf(b);
    sqlite3_close(lite);
    NotesCloseDatabase(db);
    if (theirs != matches) {
      state.SkipWithError("results differ");
      return;
    }
    state.SetIterationTime(ours.wall);
    state.SetLabel("full-text query over 100,000 documents vs the same FTS5 query");
    state.counters["ours_s"] = ours.wall;
    state.counters["tool_s"] = lite_s.wall;
    state.counters["ratio"] = ours.wall / lite_s.wall;
    state.counters["ours_cpu_s"] = ours.cpu;
    state.counters["tool_cpu_s"] = lite_s.cpu;
    state.counters["ratio_cpu"] = ours.cpu / lite_s.cpu;
    state.counters["matches"] = matches;
    // The first query also brings the index up to date with the documents saved before it (the saves leave
    // their entries to the next search): shown apart, not in the median.
    state.counters["first_query_s"] = a.front().wall;
  }
}
BENCHMARK(BM_FullTextQuery100k)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
