// Session pool speed: a working-buffer pattern (take, use, give back) of mixed sizes through the session's tracked
// pool, against the C library's malloc/free doing the same. Reports allocations per second for both.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "session/lsxsessi.h"

namespace {

constexpr uint32_t kSizes[] = {24, 100, 300, 2000, 5000, 20000, 65406};
constexpr int kSizeCount = sizeof kSizes / sizeof kSizes[0];
constexpr int kHeld = 16;  // buffers held at once

void BM_TrackedPool(benchmark::State& state) {
  auto session = std::make_unique<LSXLsiSession>();
  void* held[kHeld] = {};
  int i = 0;
  for (auto _ : state) {
    int slot = i % kHeld;
    TrackedFree(session.get(), __LINE__, "bench", held[slot]);
    held[slot] = TrackedAlloc(session.get(), __LINE__, "bench", kSizes[i % kSizeCount], 0);
    static_cast<char*>(held[slot])[0] = 1;
    benchmark::DoNotOptimize(held[slot]);
    ++i;
  }
  for (void* p : held) TrackedFree(session.get(), __LINE__, "bench", p);
  state.SetItemsProcessed(state.iterations());
}

void BM_Malloc(benchmark::State& state) {
  void* held[kHeld] = {};
  int i = 0;
  for (auto _ : state) {
    int slot = i % kHeld;
    std::free(held[slot]);
    held[slot] = std::malloc(kSizes[i % kSizeCount]);
    static_cast<char*>(held[slot])[0] = 1;
    benchmark::DoNotOptimize(held[slot]);
    ++i;
  }
  for (void* p : held) std::free(p);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_TrackedPool);
BENCHMARK(BM_Malloc);
BENCHMARK_MAIN();
