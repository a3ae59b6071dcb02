// Speed of the clause walk over an item of 1,000,000 records (paragraphs of text and 3x2 tables):
//   - counting the targets of "Paragraph *";
//   - finding "Table 500; Row 3; Column 2" (a simple definition: matching stops after the target, the walk goes on).
// In process and without a tool: each reports records per second and its fastest time as the row's ours_s. The
// comparison with `grep -c`, whole process against whole process, is the Walk of record_road.cpp.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_records.h"
#include "chunk/chunkdef.h"
#include "chunk/clausewalk.h"
#include "platform/records/cdrecords.h"
#include "richtext/cdlist.h"
#include "process_timer.h"
#include "testkit/cdbuilder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kRecords = 1000000;

// The item: blocks of one 3x2 table (14 records) and 50 paragraphs of one text run each.
struct Item {
  std::vector<cdrecord_info*> nodes;
  size_t bytes = 0;
  uint32_t paragraphs = 0;  // CDPARAGRAPH records

  Item() {
    const std::vector<uint8_t> records = benchkit::WalkBlock();
    cdrecord_info* previous = nullptr;
    while (nodes.size() < kRecords) {
      for (size_t off = 0; off < records.size() && nodes.size() < kRecords;) {
        CdHeader h;
        CdDecodeHeader(records.data() + off, records.size() - off, &h);
        cdrecord_info* n = NewRecordNode(records.data() + off, h.signature, h.length);
        n->number = static_cast<uint32_t>(nodes.size() + 1);
        n->previous = previous;
        if (previous != nullptr) previous->next = n;
        previous = n;
        nodes.push_back(n);
        if (h.signature == SIG_CD_PARAGRAPH) ++paragraphs;
        bytes += CdPaddedLength(h.length);
        off += CdPaddedLength(h.length);
      }
    }
  }
  ~Item() {
    for (cdrecord_info* n : nodes) FreeRecordNode(n);
  }
};

Item& TheItem() {
  static Item item;
  return item;
}

uint32_t g_targets = 0;
NotesStatus CountStart(uint8_t*, uint16_t, uint32_t, chunkrun_info*) {
  ++g_targets;
  return 0;
}
const chunkworkers_info kCounting = {CountStart, nullptr, nullptr};

void WalkDefinition(benchmark::State& state, const char* definition, uint32_t expectedTargets) {
  Item& item = TheItem();
  uint32_t simple = 0;
  chunkdef_info* clauses = ParseChunkDefinition(nullptr, nullptr, definition, &simple);
  double best = -1;
  for (auto _ : state) {
    g_targets = 0;
    auto start = Clock::now();
    chunkrun_info run;
    BeginChunkRun(&run, clauses, nullptr, simple, &kCounting, nullptr);
    NotesStatus status = WalkChunkRecords(&run, item.nodes.front());
    EndChunkRun(&run);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (best < 0 || s < best) best = s;
    benchmark::DoNotOptimize(status);
  }
  FreeChunkDefinition(clauses);
  if (g_targets != expectedTargets) state.SkipWithError("unexpected number of targets");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * item.nodes.size()));
  state.counters["targets"] = g_targets;
  state.counters["walk_s"] = best;
  state.counters["item_MB"] = static_cast<double>(item.bytes) / 1e6;
  benchkit::ReportRow(state, std::string("in-process walk of 1M records: ") + definition, best, 0, 0);
}

void BM_CountParagraphs(benchmark::State& state) {
  // One per CDPARAGRAPH, and paragraph 1 at the item's first record (a table begin).
  WalkDefinition(state, "Paragraph *", TheItem().paragraphs + 1);
}
BENCHMARK(BM_CountParagraphs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindTableRowColumn(benchmark::State& state) {
  WalkDefinition(state, "Table 500; Row 3; Column 2", 1);
}
BENCHMARK(BM_FindTableRowColumn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
