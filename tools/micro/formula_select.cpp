// Selection-formula speed: a SELECT formula evaluated over 100,000 notes held in memory, against SQLite
// evaluating the same condition over the same rows in one table. Reports notes per second for both and the ratio.
//
//   formula: SELECT Form = "Memo" & Priority > 2; ""
//   SQLite:  SELECT count(*) FROM notes WHERE form = 'Memo' COLLATE NOCASE AND priority > 2
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/formula/engine.h"
#include "platform/formula/formula.h"
#include "platform/formula/memory_note.h"

namespace {

// Dividing items by seconds in main gives notes per second because both loops add this number for
// one full pass.
constexpr int kNotes = 100000;
// Three of the six spellings are Memo once case is ignored, so about half the rows pass the form
// test. Priority is drawn from 0 to 4 and only 3 and 4 exceed 2, so about 1/2 * 2/5 = 20% pass
// both tests, near 20,000 of 100,000 rows.
const char* const kForms[] = {"Memo", "memo", "Reply", "Task", "MEMO", "Appointment"};

struct Row {
  std::string form;
  double priority;
  std::string subject;
};

// Built on first use and kept until the program ends. The fixed seed gives the same rows in every
// run, and both sides draw on this one vector.
const std::vector<Row>& Rows() {
  static std::vector<Row> rows = [] {
    std::vector<Row> r;
    std::mt19937 rng(42);
    r.reserve(kNotes);
    for (int i = 0; i < kNotes; ++i)
      r.push_back(Row{kForms[rng() % 6], static_cast<double>(rng() % 5), "Subject " + std::to_string(i)});
    return r;
  }();
  return rows;
}

std::vector<zelto::formula::MemoryNote>& Notes() {
  static std::vector<zelto::formula::MemoryNote> notes = [] {
    std::vector<zelto::formula::MemoryNote> n(kNotes);
    const auto& rows = Rows();
    for (int i = 0; i < kNotes; ++i) {
      n[i].AddText("Subject", rows[i].subject);
      n[i].AddText("Form", rows[i].form);
      n[i].AddNumber("Priority", rows[i].priority);
      // The formula does not read this list, and the SQLite table has no column for it.
      n[i].AddTextList("Categories", {"one", "two"});
    }
    return n;
  }();
  return notes;
}

// Totals add up over the calls the library makes while it settles on an iteration count, so items
// / seconds is an average over those calls too. The selected count is that of the last pass.
struct Rate {
  double items = 0, seconds = 0;
  int64_t selected = 0;
};
Rate g_formula, g_sqlite;

void BM_FormulaSelect(benchmark::State& state) {
  const char* text = "SELECT Form = \"Memo\" & Priority > 2; \"\"";
  DHANDLE compiled = NULLHANDLE;
  WORD len = 0;
  if (NotesCompileFormula(text, static_cast<DWORD>(std::strlen(text)), &compiled, &len, nullptr) != NOERROR) {
    state.SkipWithError("compile failed");
    return;
  }
  FORMULAHANDLE compute = 0;
  // The loop needs only compute, so the compiled handle is unlocked and freed as soon as the begin
  // call returns.
  NotesFormulaBegin(0, NotesLockHandle(compiled), len, &compute);
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  auto& notes = Notes();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int64_t count = 0;
    for (auto& note : notes) {
      bool selected = false;
      // The outcome is taken from the selected flag, which adds 0 or 1 to the count.
      zelto::formula::EvaluateWithSource(compute, &note, nullptr, nullptr, &selected);
      count += selected;
    }
    benchmark::DoNotOptimize(count);
    g_formula.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_formula.items += kNotes;
    g_formula.selected = count;
  }
  state.SetItemsProcessed(state.iterations() * kNotes);
  NotesFormulaEnd(compute);
}
BENCHMARK(BM_FormulaSelect)->Unit(benchmark::kMillisecond);

void BM_SqliteSelect(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE notes(id INTEGER PRIMARY KEY, form TEXT, priority REAL, subject TEXT)", nullptr,
               nullptr, nullptr);
  // One transaction around the inserts spares SQLite a commit per row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO notes(form, priority, subject) VALUES(?, ?, ?)", -1, &ins, nullptr);
  for (const Row& r : Rows()) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds because the strings
    // live in the static vector of Rows().
    sqlite3_bind_text(ins, 1, r.form.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 2, r.priority);
    sqlite3_bind_text(ins, 3, r.subject.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM notes WHERE form = 'Memo' COLLATE NOCASE AND priority > 2", -1, &q,
                     nullptr);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // A count without GROUP BY yields exactly one row, so a single step does the whole scan. The
    // column must be read before the reset.
    sqlite3_step(q);
    int64_t count = sqlite3_column_int64(q, 0);
    sqlite3_reset(q);
    benchmark::DoNotOptimize(count);
    g_sqlite.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_sqlite.items += kNotes;
    g_sqlite.selected = count;
  }
  state.SetItemsProcessed(state.iterations() * kNotes);
  sqlite3_finalize(q);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteSelect)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // This builds Rows() as well, so neither side pays for it inside a benchmark.
  Notes();  // build the data before timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark filter can leave one side without time, and the ratio would then divide by zero.
  if (g_formula.seconds > 0 && g_sqlite.seconds > 0) {
    // The ratio is s / f: 2,000,000 rows/s against 1,000,000 notes/s prints 2.00, meaning SQLite
    // is twice as fast.
    double f = g_formula.items / g_formula.seconds, s = g_sqlite.items / g_sqlite.seconds;
    std::printf("formula: %.0f notes/s (%lld selected)\nsqlite:  %.0f rows/s (%lld selected)\n"
                "ratio sqlite/formula: %.2f\n",
                f, static_cast<long long>(g_formula.selected), s, static_cast<long long>(g_sqlite.selected), s / f);
  }
  return 0;
}
