// How soon formulas that would take unbounded memory or time stop with the budget status (target: within a
// second each, with the default budget of 64 MB of live values and 10,000,000 steps):
//   - 40 variables holding the same 4 MB text;
//   - a list of numbers doubled until it holds millions, then @Unique of it.
// Counters (bench_table.py): "ours_s" the time of the formula, "peak_mb" the process's peak resident memory after
// it, "status" the status it ended with (3026 expected).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "platform/api.h"
#include "platform/formula/formula.h"

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string Copies() {
  std::string f = "t := \"0123456789abcdef\";" + Repeat(" t := t + t;", 18);
  for (int i = 1; i <= 40; ++i) f += " v" + std::to_string(i) + " := t;";
  return f + " @Length(v40)";
}

std::string Doubling() {
  return "l := 0;" + Repeat(" l := l : (l + @Elements(l));", 24) + " @Elements(@Unique(l))";
}

void Run(benchmark::State& state, const std::string& formula, const char* label) {
  for (auto _ : state) {
    DHANDLE compiled = NULLHANDLE;
    WORD length = 0;
    NotesStatus st = NotesCompileFormula(formula.data(), static_cast<DWORD>(formula.size()), &compiled, &length,
                                         nullptr);
    FORMULAHANDLE compute = 0;
    if (st == 0) {
      st = NotesFormulaBegin(0, NotesLockHandle(compiled), length, &compute);
      NotesUnlockHandle(compiled);
    }
    if (compiled) NotesFreeHandle(compiled);
    if (st != 0) {
      state.SkipWithError("the formula does not compile");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    DHANDLE result = NULLHANDLE;
    DWORD resultLength = 0;
    st = NotesFormulaEvaluate(compute, NULLHANDLE, &result, &resultLength, nullptr, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result) NotesFreeHandle(result);
    char why[256] = "";
    NotesFormulaLastError(why, sizeof why);
    NotesFormulaEnd(compute);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.SetIterationTime(seconds);
    state.SetLabel(std::string(label) + ": " + why);
    state.counters["ours_s"] = seconds;
    state.counters["peak_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["status"] = st;
    state.counters["bytes"] = static_cast<double>(formula.size());
  }
}

void BM_FormulaBudgetCopies(benchmark::State& state) {
  Run(state, Copies(), "40 variables of one 4 MB text stop with the budget status (target < 1 s)");
}
BENCHMARK(BM_FormulaBudgetCopies)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FormulaBudgetUniqueOfDoubledList(benchmark::State& state) {
  Run(state, Doubling(), "a list doubled to millions, then @Unique, stops with the budget status (target < 1 s)");
}
BENCHMARK(BM_FormulaBudgetUniqueOfDoubledList)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
