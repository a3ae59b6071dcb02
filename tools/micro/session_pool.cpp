// Growth of the session's pool and caches, in process, each beside the C library doing the same work:
//   TrackedFree  160,000 frees and takes of blocks of mixed sizes through the tracked pool, with 16 and with 16,000
//                blocks live, against free/malloc of the same sizes; growth is time(16,000 live) / time(16 live)
//                for the same number of operations: a pool that looked through its blocks on every free would
//                grow with the blocks (a thousandfold), one that finds a block at once only by what the caches
//                hold. Beside it, all_growth: time to free and take every live block once at 1,600 and 16,000
//                live blocks (ten times the work), with the C library's own (tool_all_growth);
//   CacheFill    100 MB and 1 GB appended to one named cache in 64 KB pieces, then read back and freed, against the
//                same bytes copied into 64 KB calloc blocks, summed and freed. Every fill runs in a fresh process
//                of this program (started again with "--fill ours|tool MB"), so that each side at each size pays
//                for memory the process never touched, as a user's first fill does: the row. The same process
//                then keeps what it frees mapped and fills again on that memory (warm_ours_s, warm_tool_s,
//                warm_growth, tool_warm_growth): the pool's own work without the first touch of fresh pages.
// The machine is shared: every figure is the median of several turns in which ours and the tool alternate, and the
// load average at the start is reported beside them.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "process_timer.h"
#include "session/cache.h"
#include "session/lsxsessi.h"
#include "testkit/scratchdir.h"

namespace {

constexpr uint32_t kSizes[] = {24, 100, 300, 2000, 5000, 20000, 65406};
constexpr int kSizeCount = sizeof kSizes / sizeof kSizes[0];

// This thread's processor time in seconds (user and system, page faults included): on a shared machine the wall
// clock would also count the time other processes held the processor.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Seconds(double start) { return Now() - start; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Seconds to free and take again every live block, `rounds` times; live blocks are made and written first, so
// that neither side's timing counts the first touch of fresh pages.
template <typename Take, typename Give>
double Cycle(int live, int rounds, Take take, Give give) {
  std::vector<void*> held(static_cast<size_t>(live));
  for (int i = 0; i < live; ++i) {
    held[i] = take(kSizes[i % kSizeCount]);
    static_cast<char*>(held[i])[0] = 1;
  }
  const double start = Now();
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

constexpr int kTurns = 5;
constexpr int kRounds = 10;
constexpr int kOps = 160000;

// Seconds per free + take with `live` blocks held, about `ops` operations in all.
template <typename Take, typename Give>
double PerOp(int live, int ops, Take take, Give give) {
  return Cycle(live, ops / live, take, give) / (static_cast<double>(live) * (ops / live));
}

void BM_TrackedFree(benchmark::State& state) {
  // [scale]: 0 with the fewer blocks live, 1 with ten (growth) or a thousand (per operation) times more
  std::vector<double> ours[2], tool[2], perOp[2], toolPerOp[2];
  const double load = LoadAverage();
  auto malloc_ = [](uint32_t n) { return std::malloc(n); };
  auto free_ = [](void* p) { std::free(p); };
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      for (int scale = 0; scale < 2; ++scale) {
        const int live = scale == 0 ? 1600 : 16000;
        {
          auto session = std::make_unique<LSXLsiSession>();
          LSXLsiSession* s = session.get();
          ours[scale].push_back(Cycle(
              live, kRounds, [s](uint32_t n) { return TrackedAlloc(s, __LINE__, "bench", n, 0); },
              [s](void* p) { TrackedFree(s, __LINE__, "bench", p); }));
        }
        tool[scale].push_back(Cycle(live, kRounds, malloc_, free_));
        // one free and take with 16 or 16,000 blocks live
        const int few = scale == 0 ? 16 : 16000;
        {
          auto session = std::make_unique<LSXLsiSession>();
          LSXLsiSession* s = session.get();
          perOp[scale].push_back(PerOp(
              few, kOps, [s](uint32_t n) { return TrackedAlloc(s, __LINE__, "bench", n, 0); },
              [s](void* p) { TrackedFree(s, __LINE__, "bench", p); }));
        }
        toolPerOp[scale].push_back(PerOp(few, kOps, malloc_, free_));
      }
    }
    state.SetIterationTime(Median(perOp[1]) * kOps);
  }
  const double p0 = Median(perOp[0]), p1 = Median(perOp[1]), tp0 = Median(toolPerOp[0]), tp1 = Median(toolPerOp[1]);
  benchkit::ReportRow(state, "160,000 free + take with 16 / 16,000 blocks live vs free/malloc", p1 * kOps,
                      tp1 * kOps, p1 / p0);
  state.counters["tool_growth"] = tp1 / tp0;
  // Freeing and taking every live block grows faster than the blocks on both sides: 16,000 of these blocks hold
  // about 212 MB (1,600 about 21 MB), more than the processor's caches and address translation keep close, and
  // every free and take reaches a block far from the last. The timed loops take no page fault on either side; the
  // pool's work per block is the same at every size (one slot of its table, one header, the top of a heap), but
  // its headers and table (about 120 bytes a block) leave the caches too.
  const double o0 = Median(ours[0]), o1 = Median(ours[1]), t0 = Median(tool[0]), t1 = Median(tool[1]);
  state.counters["all_ours_s"] = o1;
  state.counters["all_tool_s"] = t1;
  state.counters["all_growth"] = o1 / o0;
  state.counters["tool_all_growth"] = t1 / t0;
  state.counters["load"] = load;
}
BENCHMARK(BM_TrackedFree)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Seconds to append `total` bytes to one cache in 64 KB pieces, read a byte of each segment and free them.
double FillCache(size_t total, const std::string& piece, bool* complete) {
  LSXLsiSession session;
  const double start = Now();
  size_t stored = 0;
  for (size_t done = 0; done < total; done += piece.size())
    stored += session.CopyToCachedStuff(static_cast<uint32_t>(piece.size()), "bench", piece.data(), 0);
  uint64_t sum = 0;
  for (cachedstuff_info* s = session.GetNextCache("bench", nullptr); s; s = session.GetNextCache("bench", s))
    sum += s->data[s->used - 1];
  session.CleanUpCachedStuff("bench");
  ZeltoFreeUpExcess(&session, 1, 0);  // the memory goes back as the tool's free does
  const double seconds = Seconds(start);
  *complete = stored == total && sum != 0;
  return seconds;
}

// The same bytes copied into zero-filled 64 KB blocks, a byte of each read, all freed.
double FillBlocks(size_t total, const std::string& piece, bool* complete) {
  const double start = Now();
  std::vector<char*> blocks;
  for (size_t done = 0; done < total; done += piece.size()) {
    char* b = static_cast<char*>(std::calloc(1, piece.size()));
    if (b == nullptr) break;
    std::memcpy(b, piece.data(), piece.size());
    benchmark::DoNotOptimize(b);  // the copy must really happen
    benchmark::ClobberMemory();
    blocks.push_back(b);
  }
  uint64_t sum = 0;
  for (char* b : blocks) sum += b[piece.size() - 1];
  for (char* b : blocks) std::free(b);
  benchmark::DoNotOptimize(sum);
  const double seconds = Seconds(start);
  *complete = blocks.size() * piece.size() >= total && sum != 0;
  return seconds;
}

// The child's side of CacheFill: one side's fill of `megabytes` MB in this fresh process, on memory it never
// touched; then, once the process keeps what it frees (and has touched that much memory again, untimed, when the
// first fill gave it back), the same fill timed on that memory. Prints both times; exit status 1 when a fill did
// not hold every byte.
int FillChild(const char* side, const char* megabytes) {
  const size_t total = std::strtoul(megabytes, nullptr, 10) * 1024 * 1024;
  const std::string piece(64 * 1024, 'q');
  const bool ours = std::strcmp(side, "ours") == 0;
  auto fill = [&](bool* complete) {
    return ours ? FillCache(total, piece, complete) : FillBlocks(total, piece, complete);
  };
  bool complete = false;
  const double cold = fill(&complete);
  if (total == 0 || !complete) return 1;
  mallopt(M_TRIM_THRESHOLD, INT_MAX);  // what is freed from here on stays mapped
  if (mallinfo2().arena < total) fill(&complete);  // the first fill gave its memory back: touch it again
  const double warm = fill(&complete);
  if (!complete) return 1;
  std::printf("%.9f %.9f\n", cold, warm);
  return 0;
}

std::string g_self;

// One fill in a fresh process of this program: {cold, warm} seconds, or false when it failed.
bool RunFill(const std::string& dir, const char* side, size_t megabytes, double* cold, double* warm) {
  const std::string out = dir + "/fill.txt";
  if (benchkit::RunProcess({g_self, "--fill", side, std::to_string(megabytes)}, out).seconds < 0) return false;
  return std::sscanf(benchkit::ReadFile(out).c_str(), "%lf %lf", cold, warm) == 2;
}

constexpr int kFillTurns = 3;

void BM_CacheFill(benchmark::State& state) {
  testkit::ScratchDir dir("pool");
  // [scale]: 0 for 100 MB, 1 for 1 GB
  std::vector<double> ours[2], tool[2], oursWarm[2], toolWarm[2];
  const double load = LoadAverage();
  bool done = !dir.dir.empty();
  for (auto _ : state) {
    for (int turn = 0; turn < kFillTurns && done; ++turn) {
      for (int scale = 0; scale < 2 && done; ++scale) {
        const size_t megabytes = scale == 0 ? 100 : 1000;
        for (int k = 0; k < 2 && done; ++k) {
          const bool oursNow = (k == 0) == (turn % 2 == 0);  // who goes first alternates
          double cold = 0, warm = 0;
          done = RunFill(dir.dir, oursNow ? "ours" : "tool", megabytes, &cold, &warm);
          (oursNow ? ours : tool)[scale].push_back(cold);
          (oursNow ? oursWarm : toolWarm)[scale].push_back(warm);
        }
      }
    }
    state.SetIterationTime(done ? Median(ours[1]) : 0);
  }
  if (!done) {
    state.SkipWithError("a fill failed or did not hold every byte");
    return;
  }
  const double o0 = Median(ours[0]), o1 = Median(ours[1]), t0 = Median(tool[0]), t1 = Median(tool[1]);
  benchkit::ReportRow(state, "fill a cache with 1 GB in 64 KB pieces vs calloc + memcpy", o1, t1, o1 / o0);
  state.counters["tool_growth"] = t1 / t0;
  const double w0 = Median(oursWarm[0]), w1 = Median(oursWarm[1]);
  const double tw0 = Median(toolWarm[0]), tw1 = Median(toolWarm[1]);
  state.counters["warm_ours_s"] = w1;
  state.counters["warm_tool_s"] = tw1;
  state.counters["warm_growth"] = w1 / w0;
  state.counters["tool_warm_growth"] = tw1 / tw0;
  state.counters["load"] = load;
}
BENCHMARK(BM_CacheFill)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fill") == 0) return FillChild(argv[2], argv[3]);
  g_self = benchkit::SelfPath();
  if (g_self.empty()) g_self = argv[0];
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
