// Speed of the property-string readers and of filling a named cache, each against a standard tool doing
// comparable work on the same bytes:
//   ReadSettings: 50 settings read out of a 4,000-character option string, a million times, against
//                 `grep -c` over the same option text repeated to 100 MB (one case-insensitive pattern).
//   FillCache:    100 MB appended to one cache in 64 KB pieces, then freed, against `cat` of a 100 MB file to
//                 /dev/null.
// Each reports "ratio": our time per byte divided by the tool's time per byte (below 1: faster than the tool).
// Run: build/bench/bench/bench_property_speed (from a scratch folder: the session writes its log there)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "session/cache.h"
#include "session/lsxsessi.h"
#include "session/property.h"

namespace {

constexpr size_t kOptionLength = 4000;
constexpr int kSettings = 50;
constexpr size_t kToolBytes = 100u * 1024 * 1024;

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

// Writes `bytes` bytes made of copies of `line` (each ended by a line feed) to a new temporary file.
std::string WriteTempFile(const std::string& line, size_t bytes) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/zelto_bench_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += line + "\n";
  for (size_t done = 0; done < bytes; done += chunk.size())
    if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
  close(fd);
  return path;
}

// Seconds a shell command takes (best of three runs, so a cold cache does not count).
double TimeCommand(const std::string& command) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

double FileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const double size = static_cast<double>(std::ftell(f));
  std::fclose(f);
  return size;
}

// Seconds per byte of a tool over a 100 MB file of `line`, measured once per process.
double ToolSecondsPerByte(const std::string& line, const std::string& commandPrefix) {
  const std::string path = WriteTempFile(line, kToolBytes);
  if (path.empty()) return 0;
  const double seconds = TimeCommand(commandPrefix + " '" + path + "' > /dev/null");
  const double bytes = FileSize(path);
  std::remove(path.c_str());
  return bytes > 0 ? seconds / bytes : 0;
}

void ReadSettings(benchmark::State& state) {
  std::vector<std::string> names;
  const std::string text = MakeOptionText(&names);
  static const double grepPerByte = ToolSecondsPerByte(text, "grep -c -i 'Setting49='");
  char buffer[kPropertyStringLimit + 1];
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(GetPropertyString(text.c_str(), name.c_str(), buffer));
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Work counted as 50 passes over the option text per iteration, the bytes grep would read for 50 searches.
  const double bytes = static_cast<double>(state.iterations()) * kSettings * text.size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["grep_s_per_byte"] = grepPerByte;
  state.counters["ratio"] = grepPerByte > 0 ? seconds / (bytes * grepPerByte) : 0;
}
BENCHMARK(ReadSettings)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1000000);

void FillCache(benchmark::State& state) {
  static const double catPerByte = ToolSecondsPerByte(std::string(1023, 'c'), "cat");
  LSXLsiSession session;
  std::string piece(64 * 1024, 'q');
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t done = 0; done < kToolBytes; done += piece.size())
      session.CopyToCachedStuff(static_cast<uint32_t>(piece.size()), "bench", piece.data(), 0);
    benchmark::DoNotOptimize(session.LengthOfCachedStuff("bench"));
    session.CleanUpCachedStuff("bench");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double bytes = static_cast<double>(state.iterations()) * kToolBytes;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["cat_s_per_byte"] = catPerByte;
  state.counters["ratio"] = catPerByte > 0 ? seconds / (bytes * catPerByte) : 0;
}
BENCHMARK(FillCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
