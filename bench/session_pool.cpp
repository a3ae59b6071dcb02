// Growth of the session's pool and caches, in process, each beside the C library doing the same work:
//   TrackedFree  free and take again every one of n live blocks of mixed sizes (n = 1,600 and 16,000) through the
//                tracked pool, against free/malloc of the same sizes; growth is time(16,000) / time(1,600), and
//                per_op_16_vs_16000 compares one free and take with 16 and with 16,000 blocks live;
//   CacheFill    100 MB and 1 GB appended to one named cache in 64 KB pieces, then read back and freed, against the
//                same bytes copied into 64 KB malloc blocks, summed and freed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "process_timer.h"
#include "session/cache.h"
#include "session/lsxsessi.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kSizes[] = {24, 100, 300, 2000, 5000, 20000, 65406};
constexpr int kSizeCount = sizeof kSizes / sizeof kSizes[0];

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds to free and take again every live block, `rounds` times; live blocks are made first.
template <typename Take, typename Give>
double Cycle(int live, int rounds, Take take, Give give) {
  std::vector<void*> held(static_cast<size_t>(live));
  for (int i = 0; i < live; ++i) held[i] = take(kSizes[i % kSizeCount]);
  const auto start = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < live; ++i) {
      const int slot = (i * 7919) % live;  // a scattered order
      give(held[slot]);
      held[slot] = take(kSizes[slot % kSizeCount]);
      static_cast<char*>(held[slot])[0] = 1;
    }
  }
  const double s = Seconds(start);
  for (void* p : held) give(p);
  return s;
}

void BM_TrackedFree(benchmark::State& state) {
  double ours[2] = {}, tool[2] = {}, perOp[2] = {}, toolPerOp[2] = {};
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int live = scale == 0 ? 1600 : 16000;
      auto session = std::make_unique<LSXLsiSession>();
      LSXLsiSession* s = session.get();
      auto take = [s](uint32_t n) { return TrackedAlloc(s, __LINE__, "bench", n, 0); };
      auto give = [s](void* p) { TrackedFree(s, __LINE__, "bench", p); };
      ours[scale] = Cycle(live, 3, take, give);
      tool[scale] = Cycle(live, 3, [](uint32_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
      // one free and take with 16 or 16,000 blocks live
      auto fresh = std::make_unique<LSXLsiSession>();
      LSXLsiSession* f = fresh.get();
      const int few = scale == 0 ? 16 : 16000;
      perOp[scale] = Cycle(few, 160000 / few, [f](uint32_t n) { return TrackedAlloc(f, __LINE__, "bench", n, 0); },
                           [f](void* p) { TrackedFree(f, __LINE__, "bench", p); }) /
                     (static_cast<double>(few) * (160000 / few));
      toolPerOp[scale] = Cycle(few, 160000 / few, [](uint32_t n) { return std::malloc(n); },
                               [](void* p) { std::free(p); }) /
                         (static_cast<double>(few) * (160000 / few));
    }
    state.SetIterationTime(ours[1]);
  }
  benchkit::ReportRow(state, "free + take all of 16,000 live blocks vs free/malloc", ours[1], tool[1],
                      ours[1] / ours[0]);
  // (one block's cost with 16 and with 16,000 live: memory caches make both sides grow; the pool's walk no more)
  state.counters["per_op_16_vs_16000"] = perOp[1] / perOp[0];
  state.counters["tool_per_op_16_vs_16000"] = toolPerOp[1] / toolPerOp[0];
}
BENCHMARK(BM_TrackedFree)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CacheFill(benchmark::State& state) {
  const std::string piece(64 * 1024, 'q');
  double ours[2] = {}, tool[2] = {};
  bool same = true;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const size_t total = (scale == 0 ? 100u : 1000u) * 1024 * 1024;
      {
        LSXLsiSession session;
        const auto start = Clock::now();
        size_t stored = 0;
        for (size_t done = 0; done < total; done += piece.size())
          stored += session.CopyToCachedStuff(static_cast<uint32_t>(piece.size()), "bench", piece.data(), 0);
        uint64_t sum = 0;
        for (cachedstuff_info* s = session.GetNextCache("bench", nullptr); s; s = session.GetNextCache("bench", s))
          sum += s->data[s->used - 1];
        session.CleanUpCachedStuff("bench");
        ours[scale] = Seconds(start);
        if (stored != total || sum == 0) same = false;
      }
      {
        const auto start = Clock::now();
        std::vector<char*> blocks;
        for (size_t done = 0; done < total; done += piece.size()) {
          char* b = static_cast<char*>(std::calloc(1, piece.size()));
          std::memcpy(b, piece.data(), piece.size());
          blocks.push_back(b);
        }
        uint64_t sum = 0;
        for (char* b : blocks) sum += b[piece.size() - 1];
        for (char* b : blocks) std::free(b);
        benchmark::DoNotOptimize(sum);
        tool[scale] = Seconds(start);
      }
    }
    state.SetIterationTime(ours[1]);
  }
  if (!same) {
    state.SkipWithError("the cache did not hold every byte");
    return;
  }
  benchkit::ReportRow(state, "fill a cache with 1 GB in 64 KB pieces vs calloc + memcpy", ours[1], tool[1],
                      ours[1] / ours[0]);
  state.counters["tool_growth"] = tool[1] / tool[0];
}
BENCHMARK(BM_CacheFill)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
