// Speed of the property-string readers, in process on both sides: 50 settings read out of a 4,000-character option
// string with GetPropertyString, against the C library doing the same finding and copying (strcasestr for the name
// at a setting's start, then the value up to its blank or closing quote) on the same text. Both results are compared
// before anything is timed. The row: ours_s and tool_s per pass over the 50 settings, ratio, and growth (the same
// 50 reads over 400 and 4,000 characters of option text).
#include <benchmark/benchmark.h>
#include <strings.h>

#include <chrono>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "process_timer.h"
#include "session/lsxsessi.h"
#include "session/property.h"

namespace {

constexpr size_t kOptionLength = 4000;
constexpr int kSettings = 50;

// 50 settings of mixed forms (plain, quoted, yes/no, numbers), padded with unrelated settings to 4,000 characters.
std::string MakeOptionText(std::vector<std::string>* names) {
  std::string text;
  for (int i = 0; i < kSettings; ++i) {
    const std::string name = "Setting" + std::to_string(i) + "=";
    names->push_back(name);
    switch (i % 4) {
      case 0: text += name + "plain" + std::to_string(i) + " "; break;
      case 1: text += name + "'quoted value " + std::to_string(i) + "' "; break;
      case 2: text += name + (i % 8 == 2 ? "Yes " : "No "); break;
      default: text += name + std::to_string(i * 37) + " "; break;
    }
    // Names that only look alike: inside other names or behind quotes.
    text += "Other" + name + "x ";
  }
  for (int pad = 0; text.size() < kOptionLength; ++pad) text += "Padding" + std::to_string(pad) + "=abcdefgh ";
  text.resize(kOptionLength);
  return text;
}

// The C library's reading of one setting: the name where it starts a setting, its value quoted or up to a blank.
bool LibcRead(const char* text, const std::string& name, char* out, size_t limit) {
  const char* p = text;
  while ((p = strcasestr(p, name.c_str())) != nullptr) {
    if (p == text || !(std::isalnum(static_cast<unsigned char>(p[-1])) || std::strchr("'\"|~", p[-1]) != nullptr))
      break;
    ++p;
  }
  if (p == nullptr) return false;
  p += name.size();
  const char quote = std::strchr("'\"|~", *p) != nullptr && *p != '\0' ? *p : '\0';
  if (quote != '\0') ++p;
  const char* end = quote != '\0' ? std::strchr(p, quote) : std::strchr(p, ' ');
  size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
  if (n > limit) n = limit;
  std::memcpy(out, p, n);
  out[n] = '\0';
  return true;
}

template <typename F>
double Fastest(int rounds, F&& f) {
  double best = -1;
  for (int i = 0; i < 7; ++i) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    if (best < 0 || s < best) best = s;
  }
  return best;
}

void BM_ReadSettings(benchmark::State& state) {
  double ours[2] = {}, tool[2] = {};
  bool same = true;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      std::vector<std::string> names;
      std::string text = MakeOptionText(&names);
      if (scale == 0) text.resize(kOptionLength / 10);  // a tenth of the text; the names it lacks are looked for too
      char ourValue[kPropertyStringLimit + 1], libcValue[kPropertyStringLimit + 1];
      for (const auto& name : names) {
        const bool a = GetPropertyString(text.c_str(), name.c_str(), ourValue) != 0;
        const bool b = LibcRead(text.c_str(), name, libcValue, kPropertyStringLimit);
        if (a != b || (a && std::strcmp(ourValue, libcValue) != 0)) same = false;
      }
      const int rounds = scale == 0 ? 20000 : 2000;
      ours[scale] = Fastest(rounds, [&] {
        for (const auto& name : names) benchmark::DoNotOptimize(GetPropertyString(text.c_str(), name.c_str(), ourValue));
      });
      tool[scale] = Fastest(rounds, [&] {
        for (const auto& name : names)
          benchmark::DoNotOptimize(LibcRead(text.c_str(), name, libcValue, kPropertyStringLimit));
      });
    }
    state.SetIterationTime(ours[1]);
  }
  if (!same) {
    state.SkipWithError("the two readers disagree");
    return;
  }
  benchkit::ReportRow(state, "read 50 settings from 4,000 characters vs strcasestr (in process)", ours[1], tool[1],
                      ours[1] / ours[0]);
}
BENCHMARK(BM_ReadSettings)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
