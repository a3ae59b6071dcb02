// A view sorted by a text column of words in many scripts, as a user reads it, whole process against whole
// process (process_timer.h): `zelto_rt view` opens the view "ByName" ("Subject sorted") over n documents of the
// store and prints every row's note id in view order; against it the store floor of this work, the `sqlite3` shell
// on the same database reading every document's "Subject" value and printing the note ids ordered by a stored
// collation key (a table of the keys, made beside the store's tables: the order computed once and kept). Both
// outputs must be the same lines. Runs at 10,000 and 100,000 documents: ours_s and tool_s (the floor) at 100,000
// (fastest of three runs each), ratio = ours / floor, growth = ours(100,000) / ours(10,000).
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
  const std::string zrt = benchkit::ToolPath("zelto_rt");
  DataDir data;
  double ours[2] = {-1, -1}, floor = -1;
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
      const std::string out = data.dir + "/ours.txt";
      ours[k] = benchkit::BestOf(kRuns, {zrt, "view", name, "ByName"}, out);
      const std::string rows = benchkit::ReadFile(out);
      if (ours[k] < 0 || static_cast<size_t>(std::count(rows.begin(), rows.end(), '\n')) != ids.size()) {
        state.SkipWithError("zelto_rt view failed");
        return;
      }
      if (k == 1) {
        // Every document's value read (a value is loaded whole to be compared), in the stored key's order.
        floor = benchkit::BestOfShell(kRuns, data.dir + "/" + name,
                                      "SELECT i.note_id FROM items i JOIN sort_key k ON k.note_id = i.note_id"
                                      " WHERE i.name_fold = 'subject' AND i.value != x'' ORDER BY k.key, i.note_id;",
                                      rows, data.dir + "/floor.txt");
        if (floor < 0) {
          state.SkipWithError("the shell's rows differ from the view's");
          return;
        }
      }
    }
    state.SetIterationTime(ours[1]);
  }
  benchkit::ReportRow(state, "view of 100,000 notes sorted by a text of many scripts vs sqlite3 by stored key (floor)",
                      ours[1], floor, ours[1] / ours[0]);
  benchkit::ReportStoreFloor(state, floor, floor);
  state.counters["ours_10k_s"] = ours[0];
}
BENCHMARK(BM_ViewByCollation)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
