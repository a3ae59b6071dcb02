// Speed of AppendRTItem: another note's item of mixed records (1 MB and 10 MB) appended to a short item and
// committed, against the loader round trip of the same item (its records loaded, written through the record
// writer and committed as the target note's item). Both in process, through the same store.
//
// Counters per size: "merge_s" and "load_write_s" (mean per iteration) and "merge_vs_load_write" (their ratio;
// target at most 2). Growth: merge_s of 10 MB / merge_s of 1 MB (target at most 11).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_records.h"
#include "chunk/rtchunki.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "richtext/writeback.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kValueLimit = 40000;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("bench") {}
};

// Values of mixed records, about `size` bytes in all; the blocks use 20 paragraph definitions in turn.
std::vector<std::vector<uint8_t>> MixedValues(size_t size) {
  std::vector<std::vector<uint8_t>> values;
  size_t total = 0;
  for (uint16_t i = 0; total < size; ++i) {
    std::vector<uint8_t> records = benchkit::MixedBlock(static_cast<uint16_t>(1 + i % 20));
    if (values.empty() || values.back().size() + records.size() > kValueLimit) values.emplace_back();
    values.back().insert(values.back().end(), records.begin(), records.end());
    total += records.size();
  }
  return values;
}

ZeltoRTItem* ItemOf(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note) {
  auto* item = new ZeltoRTItem(session);
  item->db = db;
  item->note = note;
  item->item_name = strdup("Body");
  item->connected = 1;
  item->state->borrowed_handles = 1;
  return item;
}

// The target's item: one short paragraph.
void ResetTarget(NOTEHANDLE target) {
  NotesDeleteItem(target, "Body");
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("Target text.");
  const std::vector<uint8_t> v = b.Value();
  NotesAppendItem(target, 0, "Body", TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2));
}

void BM_AppendRTItem(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) * 1024 * 1024;
  DataDir dir;
  if (PlatformCreateDatabase("bench.nsf", "bench", nullptr) != 0) {
    state.SkipWithError("database");
    return;
  }
  DBHANDLE db = NULLHANDLE;
  NotesOpenDatabase("bench.nsf", &db);
  NOTEHANDLE source = NULLHANDLE, target = NULLHANDLE;
  NotesCreateNote(db, &source);
  for (const std::vector<uint8_t>& v : MixedValues(size))
    NotesAppendItem(source, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size()));
  NotesUpdateNote(source, 0);
  NotesCreateNote(db, &target);

  LSXLsiSession session;
  double mergeTotal = 0, baseTotal = 0;
  for (auto _ : state) {
    // The loader round trip: the source's records loaded, every one through the record writer, and the output
    // committed as the target's item.
    ResetTarget(target);
    auto start = Clock::now();
    {
      ZeltoRTItem* item = ItemOf(&session, db, target);
      cdlist_info* loaded = LoadRecordList(item, 0, source, "Body");
      bool ok = loaded != nullptr;
      auto writer = std::make_unique<cdwriter_info>();
      ClearWriter(writer.get(), &session);
      writer->item = item;
      writer->note = target;
      writer_last_signature = 0;
      ok = ok && OpenOutputSegment(writer.get()) == 0;
      for (cdrecord_info* n = loaded != nullptr ? loaded->first : nullptr; ok && n != nullptr; n = n->next) {
        writer->source = n;  // an unchanged record lends its bytes to the output
        ok = WriteCDRecord(n->data, n->signature, n->length, writer.get()) == 0;
      }
      writer->source = nullptr;
      CloseOutputSegment(writer.get());
      if (item->state->output != nullptr && loaded != nullptr) AdoptValueCopies(item->state->output, loaded);
      if (loaded != nullptr) DestroyRecordList(&session, loaded);
      DestroyRecordList(&session, item->state->loaded);
      item->state->loaded = item->state->output;
      item->state->output = nullptr;
      if (ok) ok = item->Commit() == 0;
      delete item;
      if (!ok) state.SkipWithError("round trip");
    }
    const double base = std::chrono::duration<double>(Clock::now() - start).count();

    // The merge: the source item appended to the target's item, committed.
    ResetTarget(target);
    start = Clock::now();
    {
      ZeltoRTItem* from = ItemOf(&session, db, source);
      ZeltoRTItem* item = ItemOf(&session, db, target);
      ZeltoRTChunk* chunk = item->DefineChunk("Everything");
      if (chunk == nullptr || chunk->AppendRTItem(from) != 0) state.SkipWithError("merge");
      delete item;
      delete from;
    }
    const double merge = std::chrono::duration<double>(Clock::now() - start).count();
    // The merge's result: every value of the target's item, in bytes (checked against the source's size).
    size_t merged = 0;
    NotesBlockRef valueItem{}, value{};
    DWORD length = 0;
    for (NotesStatus st = NotesGetItemInfo(target, "Body", &valueItem, nullptr, &value, &length); st == 0;
         st = NotesGetNextItemInfo(target, valueItem, "Body", &valueItem, nullptr, &value, &length))
      merged += length;
    if (merged < size) state.SkipWithError("merged item too short");
    state.SetIterationTime(merge);
    mergeTotal += merge;
    baseTotal += base;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["merge_s"] = n > 0 ? mergeTotal / n : 0;
  state.counters["load_write_s"] = n > 0 ? baseTotal / n : 0;
  state.counters["merge_vs_load_write"] = baseTotal > 0 ? mergeTotal / baseTotal : 0;
  NotesCloseNote(target);
  NotesCloseNote(source);
  NotesCloseDatabase(db);
}

BENCHMARK(BM_AppendRTItem)->Arg(1)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
