// Loading and writing back a 10 MB rich-text item of mixed records: LoadRecordList, every node through
// WriteCDRecord, and the write-back of the output list into the note (Commit), in process and without a tool (the
// comparison with `cp`, whole process against whole process, is the RoundTrip of record_road.cpp). Counters: ours_s
// (fastest round trip) and peak_mem_ratio (peak resident memory added during one round trip / the item's size).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "bench_records.h"
#include "process_timer.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

constexpr size_t kItemSize = 10u * 1024 * 1024;
constexpr size_t kValueLimit = 48000;

// Values of mixed records (paragraphs, definitions, text, tables, hotspots, graphics), each below the write-back's
// value limit, about kItemSize bytes in all.
std::vector<std::vector<uint8_t>> MixedValues(size_t* total) {
  std::vector<std::vector<uint8_t>> values;
  *total = 0;
  testkit::CdBuilder b;
  uint16_t id = 1;
  while (*total < kItemSize) {
    std::vector<uint8_t> records = benchkit::MixedBlock(id);
    id = static_cast<uint16_t>(id % 60000 + 1);
    if (values.empty() || values.back().size() + records.size() > kValueLimit) values.emplace_back();
    values.back().insert(values.back().end(), records.begin(), records.end());
    *total += records.size();
  }
  return values;
}

long ReadStatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  }
  return 0;
}

// Resets the peak resident size (VmHWM) to the current one.
void ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

struct Bench {
  testkit::ScratchDir scratch{"bench-loader"};
  const std::string& dir = scratch.dir;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  LSXLsiSession* session = nullptr;
  size_t size = 0;
  std::string file;

  Bench() {
    HostSetLogEcho(0);
    PlatformCreateDatabase("bench.nsf", "bench", nullptr);
    NotesOpenDatabase("bench.nsf", &db);
    NotesCreateNote(db, &note);
    std::vector<std::vector<uint8_t>> values = MixedValues(&size);
    std::ofstream bytes(dir + "/item.bin", std::ios::binary);
    for (const auto& v : values) {
      NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size()));
      bytes.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
    }
    file = dir + "/item.bin";
    session = new LSXLsiSession();
  }
  ~Bench() {
    delete session;
    NotesCloseNote(note);
    NotesCloseDatabase(db);
  }

  // One round trip: load, write every record, commit the output list back into the note.
  bool RoundTrip() {
    ZeltoRTItem item(session);
    item.db = db;
    item.note = note;
    item.item_name = ::strdup("Body");
    item.state->borrowed_handles = 1;
    bool ok = false;
    cdlist_info* loaded = LoadRecordList(&item, 0, NULLHANDLE, nullptr);
    if (loaded != nullptr) {
      auto writer = std::make_unique<cdwriter_info>();
      ClearWriter(writer.get(), session);
      writer->item = &item;
      writer->note = note;
      writer_last_signature = 0;
      ok = OpenOutputSegment(writer.get()) == 0;
      // An unchanged record lends its bytes to the output; its loaded node is freed once written.
      loaded->current = nullptr;
      while (ok && loaded->first != nullptr) {
        cdrecord_info* n = loaded->first;
        writer->source = n;
        ok = WriteCDRecord(n->data, n->signature, n->length, writer.get()) == 0;
        writer->source = nullptr;
        loaded->first = RemoveRecordNode(n);
      }
      CloseOutputSegment(writer.get());
      if (item.state->output != nullptr) AdoptValueCopies(item.state->output, loaded);
      DestroyRecordList(session, loaded);
      item.state->loaded = item.state->output;
      item.state->output = nullptr;
      if (ok) ok = item.Commit() == 0;
    }
    item.note = NULLHANDLE;
    item.db = NULLHANDLE;
    return ok;
  }

};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void BM_LoadAndWriteBack(benchmark::State& state) {
  Bench& b = TheBench();
  double total = 0, best = -1;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!b.RoundTrip()) {
      state.SkipWithError("round trip failed");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += s;
    if (best < 0 || s < best) best = s;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.size));
  benchkit::ReportRow(state, "in-process load + write back of a 10 MB item", best, 0, 0);
  // Peak memory of one more round trip.
  ResetPeak();
  const long before = ReadStatusKb("VmRSS:");
  b.RoundTrip();
  const long peak = ReadStatusKb("VmHWM:");
  state.counters["peak_mem_ratio"] = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(b.size);
  state.counters["item_mb"] = static_cast<double>(b.size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadAndWriteBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
