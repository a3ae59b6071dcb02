// A view sorted by a text column of words in many scripts, as a user reads it, whole process against the floor of
// the work (process_timer.h): `zelto_road view` (bench/programs: libzelto.so and its installed headers) opens the
// view "ByName" ("Subject sorted") over n documents of the store and prints every row's note id in view order;
// against it the floor, the `sqlite3` shell on the same database printing the note ids ordered by a stored
// collation key (a table of the keys, made beside the store's tables: the order computed once and kept), with the
// store's settings. Both outputs must be the same lines. Runs at 10,000 and 100,000 documents, each side three
// times in turn, the fastest counting: ours and the floor at 100,000 on processor time (by which the row is judged)
// and the wall clock, growth = ours(100,000) / ours(10,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "platform/text/collation.h"
#include "platform/text/lmbcs.h"
#include "platform/view/format.h"
#include "platform/view/view.h"
#include "process_timer.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kRuns = 3;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("collate") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

// Subjects mixing Latin with accents, Cyrillic, Greek, CJK, digits and case.
std::vector<std::string> Subjects(size_t n) {
  const char* words[] = {"Ärger", "ärger", "arger", "école", "Ecole", "Москва", "москва", "Цена", "ёлка", "Ящик",
                         "Αθήνα", "ΑΘΗΝΑ", "東京", "大阪", "ソウル", "서울", "zebra", "Zebra", "über", "Œuvre",
                         "ñandú", "Ångström", "42", "007", "naïve"};
  std::mt19937 rng(11);
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    out.push_back(zelto_platform::lmbcs::FromUtf8(std::string(words[rng() % 25]) + " " +
                                                  words[rng() % 25] + " " + std::to_string(rng() % 10000)));
  return out;
}

// A database of the documents and the view; the note ids of the documents in *ids.
bool MakeStore(const std::string& name, const std::vector<std::string>& subjects, std::vector<NOTEID>* ids) {
  if (PlatformCreateDatabase(name.c_str(), "bench", nullptr) != 0) return false;
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(name.c_str(), &db) != 0) return false;
  bool ok = true;
  for (const std::string& s : subjects) {
    NOTEHANDLE h = NULLHANDLE;
    if (NotesCreateNote(db, &h) != 0) return false;
    NotesAppendItem(h, kItemSummary, "Subject", TYPE_TEXT, s.data(), static_cast<DWORD>(s.size()));
    NOTEID id = 0;
    ok = ok && NotesUpdateNote(h, 0) == 0;
    NotesGetNoteHeader(h, kNoteFieldId, &id);
    NotesCloseNote(h);
    ids->push_back(id);
  }
  zelto_platform::view::ViewDesign design;
  zelto_platform::view::ColumnDesign c;
  c.item = "Subject";
  c.flags1 = kColumnSorted;
  design.columns.push_back(c);
  const std::string format = zelto_platform::view::BuildViewFormat(design);
  NOTEHANDLE h = NULLHANDLE;
  NotesCreateNote(db, &h);
  WORD cls = kNoteClassView;
  NotesSetNoteHeader(h, kNoteFieldClass, &cls);
  NotesSetItemText(h, "$TITLE", "ByName", 0xFFFF);
  NotesAppendItem(h, kItemSummary, "$ViewFormat", TYPE_VIEW_FORMAT, format.data(), static_cast<DWORD>(format.size()));
  ok = ok && NotesUpdateNote(h, 0) == 0;
  NotesCloseNote(h);
  NotesCloseDatabase(db);
  return ok;
}

// The floor's table beside the store's: each document's collation key, stored.
bool AddKeys(const std::string& path, const std::vector<std::string>& subjects, const std::vector<NOTEID>& ids) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db, "CREATE TABLE sort_key(note_id INTEGER PRIMARY KEY, key BLOB NOT NULL); BEGIN", nullptr,
                         nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO sort_key VALUES(?, ?)", -1, &s, nullptr);
  for (size_t i = 0; ok && i < ids.size(); ++i) {
    const std::string key = zelto_platform::collation::Key(subjects[i]);
    sqlite3_bind_int64(s, 1, ids[i]);
    sqlite3_bind_blob(s, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

void BM_ViewByCollation(benchmark::State& state) {
  const std::string road = benchkit::SelfPath().substr(0, benchkit::SelfPath().rfind('/') + 1) + "zelto_road";
  DataDir data;
  benchkit::Fastest ours[2], floor;
  for (auto _ : state) {
    const size_t sizes[2] = {10000, 100000};
    for (int k = 0; k < 2; ++k) {
      const std::string name = "collate" + std::to_string(k) + ".nsf";
      const std::vector<std::string> subjects = Subjects(sizes[k]);
      std::vector<NOTEID> ids;
      NotesIniSetText("StoreDurability", "normal");  // filling only
      if (!MakeStore(name, subjects, &ids) || !AddKeys(data.dir + "/" + name, subjects, ids)) {
        state.SkipWithError("store set-up failed");
        return;
      }
      NotesIniSetText("StoreDurability", "full");  // the user's default for the timed runs
      const std::string out = data.dir + "/ours.txt", floorOut = data.dir + "/floor.txt";
      const std::string sql = "SELECT note_id FROM sort_key ORDER BY key, note_id;";
      std::string rows;
      for (int r = 0; r < kRuns; ++r) {
        ours[k].Add(benchkit::RunProcess({road, "view", name, "ByName"}, out));
        if (r == 0) rows = benchkit::ReadFile(out);
        if (ours[k].failed || static_cast<size_t>(std::count(rows.begin(), rows.end(), '\n')) != ids.size()) {
          state.SkipWithError("zelto_road view failed");
          return;
        }
        if (k == 0) continue;
        benchkit::ProcessRun f = benchkit::RunProcess(benchkit::StoreShell(data.dir + "/" + name, sql), floorOut);
        if (f.seconds >= 0 && benchkit::ReadFile(floorOut) != rows) {
          state.SkipWithError("the shell's rows differ from the view's");
          return;
        }
        floor.Add(f);
      }
    }
    state.SetIterationTime(ours[1].wall > 0 ? ours[1].wall : 0);
  }
  if (floor.failed) {
    state.SkipWithError("the floor failed");
    return;
  }
  benchkit::ReportCpuRow(state, "view of 100,000 notes sorted by a text of many scripts (process) vs stored keys read",
                         ours[0], ours[1], floor, true);
}
BENCHMARK(BM_ViewByCollation)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
