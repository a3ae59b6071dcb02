// Text translation speed, in process on both sides: LMBCS <-> UTF-8 through NotesTranslateCharset, against glibc's
// iconv doing the same job between Windows-1252 and UTF-8 on the same Western European text (every character of it
// exists in both character sets). Both results are checked in full before anything is timed: iconv must consume
// the whole input, and each side's output must be the expected text; a partial conversion fails the benchmark.
// Each reports the row of the table: ours_s, tool_s, ratio and growth (6,000 -> 60,000 bytes of UTF-8).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <time.h>

#include <string>
#include <vector>

#include "platform/text/charset.h"
#include "platform/text/lmbcs.h"
#include "process_timer.h"

namespace {

// About `size` bytes of mixed ASCII and accented Latin text with a few euro signs, quotes and dashes.
std::string SampleUtf8(size_t size) {
  const std::string line =
      "Grüße aus Köln – the café's “menu” lists crème brûlée for 12 € … naïve façade, déjà vu, señor. ";
  std::string text;
  while (text.size() + line.size() < size) text += line;
  return text;
}

// A converter of iconv, opened once; Convert gives the whole text, or false when iconv stops early.
struct IconvSide {
  iconv_t cd;
  std::vector<char> out = std::vector<char>(4 * 65536);
  size_t length = 0;
  IconvSide(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~IconvSide() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
  bool Convert(const std::string& in) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    length = out.size() - outLeft;
    return rc != static_cast<size_t>(-1) && inLeft == 0;
  }
  std::string Text() const { return std::string(out.data(), length); }
};

std::string Iconv(const char* to, const char* from, const std::string& in) {
  IconvSide side(to, from);
  return side.ok() && side.Convert(in) ? side.Text() : std::string();
}

// Our side, with its output buffer kept: Convert gives the whole text, or false when it fails or is cut.
struct OurSide {
  std::vector<char> out = std::vector<char>(65535);
  uint16_t length = 0;
  bool Convert(const std::string& in, uint16_t control, NotesCharsetInfo info) {
    length = static_cast<uint16_t>(out.size());
    return NotesTranslateCharset(in.data(), static_cast<uint16_t>(in.size()), out.data(), &length, control,
                                 info) == 0;
  }
  std::string Text() const { return std::string(out.data(), length); }
};

// Seconds of this thread's processor time per call of f, over `rounds` calls (on a shared machine the wall clock
// also counts the time others held the processor).
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename F>
double Time(int rounds, F&& f) {
  const double start = ThreadSeconds();
  for (int r = 0; r < rounds; ++r) f();
  return (ThreadSeconds() - start) / rounds;
}

// The fastest of several turns of each side, the two sides taking turns, so that both meet the same moments of a
// busy machine.
template <typename F, typename G>
void FastestOfTurns(int rounds, F&& ours, G&& tool, double* oursBest, double* toolBest) {
  *oursBest = *toolBest = -1;
  for (int turn = 0; turn < 9; ++turn) {
    const double o = Time(rounds, ours);
    const double t = Time(rounds, tool);
    if (*oursBest < 0 || o < *oursBest) *oursBest = o;
    if (*toolBest < 0 || t < *toolBest) *toolBest = t;
  }
}

// direction 0: UTF-8 -> the 8-bit set (LMBCS / Windows-1252); 1: back to UTF-8.
void Run(benchmark::State& state, int direction) {
  NotesCharsetInfo utf8 = 0;
  NotesLoadCharset(CSID_UTF8, &utf8);
  double ours[2] = {}, tool[2] = {};
  bool checked = true;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const std::string text = SampleUtf8(scale == 0 ? 6000 : 60000);
      const std::string lmbcs = zelto_platform::lmbcs::FromUtf8(text);
      const std::string cp1252 = Iconv("WINDOWS-1252", "UTF-8", text);
      const std::string ourIn = direction == 0 ? text : lmbcs;
      const std::string toolIn = direction == 0 ? text : cp1252;
      const std::string ourWant = direction == 0 ? lmbcs : text;
      const std::string toolWant = direction == 0 ? cp1252 : text;
      const uint16_t control = direction == 0 ? kTranslateSetToLmbcs : kTranslateLmbcsToUtf8;
      const NotesCharsetInfo info = direction == 0 ? utf8 : 0;
      const char* to = direction == 0 ? "WINDOWS-1252" : "UTF-8";
      const char* from = direction == 0 ? "UTF-8" : "WINDOWS-1252";
      OurSide our;
      IconvSide iconvSide(to, from);
      if (cp1252.empty() || !iconvSide.ok() || !our.Convert(ourIn, control, info) || our.Text() != ourWant ||
          !iconvSide.Convert(toolIn) || iconvSide.Text() != toolWant) {
        checked = false;
        break;
      }
      const int rounds = scale == 0 ? 2000 : 200;
      FastestOfTurns(
          rounds, [&] { benchmark::DoNotOptimize(our.Convert(ourIn, control, info)); },
          [&] { benchmark::DoNotOptimize(iconvSide.Convert(toolIn)); }, &ours[scale], &tool[scale]);
    }
    state.SetIterationTime(ours[1]);
  }
  NotesUnloadCharset(utf8);
  if (!checked) {
    state.SkipWithError("a translation was not complete or not the expected text");
    return;
  }
  benchkit::ReportRow(state,
                      direction == 0 ? "translate 60 KB UTF-8 -> LMBCS vs iconv UTF-8 -> CP1252 (in process)"
                                     : "translate 60 KB LMBCS -> UTF-8 vs iconv CP1252 -> UTF-8 (in process)",
                      ours[1], tool[1], ours[1] / ours[0]);
}

void BM_TranslateFromUtf8(benchmark::State& state) { Run(state, 0); }
void BM_TranslateToUtf8(benchmark::State& state) { Run(state, 1); }
BENCHMARK(BM_TranslateFromUtf8)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranslateToUtf8)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
