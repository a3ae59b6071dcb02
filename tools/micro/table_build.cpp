// Building tables: AppendTable of 25 and 250 rows by 64 columns, every column with its options (text, colour,
// vertical alignment, row height, HTML attributes), on an item of the embedded store held in memory, against writing
// the same records with WriteCDRecord alone (the records the table run produced, handed to a fresh writer in order),
// both in process. Counters: ours_s and tool_s for 250 rows, their ratio, and the growth time(250) / time(25).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_records.h"
#include "chunk/rtchunki.h"
#include "platform/host.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "richtext/cdwriter.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 15;

struct Record {
  uint16_t signature;
  std::vector<uint8_t> bytes;
};

struct Store {
  testkit::ScratchDir dir{"bench-table"};
  DBHANDLE db = NULLHANDLE;
  NOTEID id = 0;
  bool ok = false;
  Store() {
    HostSetLogEcho(0);
    if (PlatformCreateDatabase("bench.nsf", "bench", nullptr) != 0) return;
    NotesOpenDatabase("bench.nsf", &db);
    NOTEHANDLE note = NULLHANDLE;
    if (NotesCreateNote(db, &note) != 0) return;
    benchkit::ValuePacker packer;
    packer.Add(std::string("\x81\x02", 2) + benchkit::TextRecord("Before the table."));
    for (const std::string& v : packer.Finish())
      NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size()));
    ok = NotesUpdateNote(note, 0) == 0;
    NotesGetNoteHeader(note, 1, &id);
    NotesCloseNote(note);
  }
  ~Store() {
    if (db != NULLHANDLE) NotesCloseDatabase(db);
  }
};

Store& TheStore() {
  static Store store;
  return store;
}

// Seconds of one AppendTable of `rows` x 64 on the item in memory; the records of the item afterwards into *out.
double AppendTable(uint16_t rows, std::vector<Record>* out) {
  Store& store = TheStore();
  if (!store.ok) return -1;
  static const std::string kColumn =
      "Text='A cell of the table' CellColor=yellow VertAlign=Center RowHeight=0.3 CellHTMLClass=cell";
  const char* columns[64];
  for (const char*& c : columns) c = kColumn.c_str();
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);
  item->Connect(nullptr, "bench.nsf", store.id, "Body", 0, nullptr);
  item->cache_records = 1;
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  chunk->FontInUse("Verdana");  // a query loads the item's records first: only the table run is timed
  const auto start = Clock::now();
  const NotesStatus st = chunk->AppendTable(rows, 64, 0, "TableName=bench RowCycleMilliseconds=500", columns);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (out != nullptr && item->state->loaded != nullptr) {
    out->clear();
    for (const cdrecord_info* n = item->state->loaded->first; n != nullptr; n = n->next)
      out->push_back({n->signature, std::vector<uint8_t>(n->data, n->data + n->length)});
  }
  delete item;
  return st == 0 ? s : -1;
}

// Seconds of writing the records with WriteCDRecord alone into a fresh item's output.
double WriteRecords(const std::vector<Record>& records) {
  Store& store = TheStore();
  LSXLsiSession session;
  ZeltoRTItem item(&session);
  item.Connect(nullptr, "bench.nsf", store.id, "Body", 0, nullptr);
  auto writer = std::make_unique<cdwriter_info>();
  ClearWriter(writer.get(), &session);
  writer->item = &item;
  writer->note = item.note;
  writer_last_signature = 0;
  const auto start = Clock::now();
  bool ok = OpenOutputSegment(writer.get()) == 0;
  for (const Record& r : records) {
    if (!ok) break;
    ok = WriteCDRecord(r.bytes.data(), r.signature, static_cast<uint32_t>(r.bytes.size()), writer.get()) == 0;
  }
  CloseOutputSegment(writer.get());
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? s : -1;
}

void BM_AppendTable64Columns(benchmark::State& state) {
  double ours[2] = {}, tool = 0;
  for (auto _ : state) {
    // The best of fifteen runs of each, in turns: the machine may be shared and the first runs grow the arena.
    ours[0] = ours[1] = tool = 1e9;
    for (int r = 0; r < kRuns; ++r) {
      std::vector<Record> records;
      const double small = AppendTable(25, nullptr);
      const double large = AppendTable(250, &records);
      const double alone = WriteRecords(records);
      if (small < 0 || large < 0 || alone < 0) {
        state.SkipWithError("table or write failed");
        return;
      }
      if (small < ours[0]) ours[0] = small;
      if (large < ours[1]) ours[1] = large;
      if (alone < tool) tool = alone;
    }
    state.SetIterationTime(ours[1]);
  }
  benchkit::ReportRow(state, "AppendTable 250 x 64 with options in every column vs WriteCDRecord of its records",
                      ours[1], tool, ours[1] / ours[0]);
}
BENCHMARK(BM_AppendTable64Columns)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
