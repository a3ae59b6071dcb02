// Speed of a rewriting run of the editing engine that keeps every record (the chunk has no target, so every record
// is re-emitted through the record writer and the item is committed), over items of 10,000, 100,000 and 1,000,000
// records, against the standard road for the same item without a chunk: loading its record list and writing it
// back (LoadRecordList + WriteRecordListToItem).
//
// Counters: "records_per_s" of the engine run, "engine_s" and "load_write_s" per iteration, and "engine_vs_load_write" engine /
// load-and-write. Time must grow linearly with the record count: compare records_per_s across the three sizes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_records.h"
#include "chunk/rtchunki.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "richtext/writeback.h"
#include "session/lsxsessi.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A scratch data directory /tmp/zelto-bench-XXXXXX with its notes.ini.
struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("bench") {}
};

// Values of `records` records: a paragraph record and a short text run, alternating; each value holds at most
// 40,000 bytes of records.
std::vector<std::string> MakeValues(int records) {
  benchkit::ValuePacker packer;
  for (int i = 0; i < records; ++i) {
    if (i % 2 == 0) {
      packer.Add(std::string("\x81\x02", 2));
    } else {
      char text[16];
      int n = std::snprintf(text, sizeof text, "Run %07d", i);
      packer.Add(benchkit::TextRecord(std::string(text, n)));
    }
  }
  return packer.Finish();
}

void BM_RewriteKeepingEveryRecord(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  DataDir dir;
  if (PlatformCreateDatabase("bench.nsf", "bench", nullptr) != 0) {
    state.SkipWithError("database");
    return;
  }
  DBHANDLE db = NULLHANDLE;
  NotesOpenDatabase("bench.nsf", &db);
  NOTEHANDLE note = NULLHANDLE;
  NotesCreateNote(db, &note);
  for (const std::string& v : MakeValues(records))
    NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size()));
  NotesUpdateNote(note, 0);

  LSXLsiSession session;
  double engineTotal = 0, baseTotal = 0;
  for (auto _ : state) {
    // The standard road: load the item's records and write them back.
    auto start = Clock::now();
    {
      ZeltoRTItem* item = new ZeltoRTItem(&session);
      item->note = note;
      item->item_name = strdup("Body");
      item->connected = 1;
      item->state->borrowed_handles = 1;
      cdlist_info* list = LoadRecordList(item, 0, NULLHANDLE, nullptr);
      NotesDeleteItem(note, "Body");
      NotesStatus st = WriteRecordListToItem(list, item);
      DestroyRecordList(&session, list);
      delete item;
      if (st != 0) state.SkipWithError("write-back");
    }
    double base = std::chrono::duration<double>(Clock::now() - start).count();

    // The engine: a rewriting run that keeps every record, then its commit.
    start = Clock::now();
    {
      ZeltoRTItem* item = new ZeltoRTItem(&session);
      item->note = note;
      item->item_name = strdup("Body");
      item->connected = 1;
      item->state->borrowed_handles = 1;
      ZeltoRTChunk* chunk = item->DefineChunk("Table 1");
      chunk->AlterRichText(2824, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      if (chunk->status != 0) state.SkipWithError("engine run");
      delete item;
    }
    double engine = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(engine);
    engineTotal += engine;
    baseTotal += base;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["records_per_s"] = n > 0 && engineTotal > 0 ? records * n / engineTotal : 0;
  state.counters["engine_s"] = n > 0 ? engineTotal / n : 0;
  state.counters["load_write_s"] = n > 0 ? baseTotal / n : 0;
  state.counters["engine_vs_load_write"] = baseTotal > 0 ? engineTotal / baseTotal : 0;
  NotesCloseNote(note);
  NotesCloseDatabase(db);
}

BENCHMARK(BM_RewriteKeepingEveryRecord)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(
    benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
