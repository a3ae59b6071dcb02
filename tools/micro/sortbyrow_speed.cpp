// SortByRow on stored tables of 100 and 1,000 rows of two columns (column 0 holds the key), each run on a freshly
// opened note. The standard road for the same item is loading its record list and writing it back through the
// record writer (the loader round trip), timed the same way. Counters: "n_s" and "ours_s" (fastest of five runs at
// 100 and at 1,000 rows), "tool_s" (the round trip at 1,000 rows), "ratio" = ours / tool, "growth" =
// time(10n) / time(n) (at most 15 is the goal), and "tool_growth", the same for the round trip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_records.h"
#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSmall = 100;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("bench-sortbyrow") {}
};

// A table of `rows` rows; the keys are a fixed shuffle of the row numbers.
std::vector<std::string> MakeValues(int rows) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("table").TableBegin();
  for (int r = 0; r < rows; ++r) {
    b.Cell(static_cast<uint8_t>(r), 0).Text("key " + std::to_string(100000 + (r * 7919) % rows));
    b.Cell(static_cast<uint8_t>(r), 1).Text("value of row " + std::to_string(r));
  }
  b.TableEnd().Text("after");
  return benchkit::PackedValues(b);
}

NOTEID StoreNote(DBHANDLE db, int rows) {
  NOTEHANDLE note = NULLHANDLE;
  NotesCreateNote(db, &note);
  for (const std::string& v : MakeValues(rows))
    NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size()));
  NotesUpdateNote(note, 0);
  NOTEID id = 0;
  NotesGetNoteHeader(note, kNoteFieldId, &id);
  NotesCloseNote(note);
  return id;
}

// Fastest of five runs of `work` on the note opened afresh, after one run that is not timed.
double Fastest(LSXLsiSession* session, DBHANDLE db, NOTEID id, const std::function<bool(ZeltoRTItem*)>& work,
               bool* ok) {
  double best = -1;
  for (int i = 0; i < 6; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    if (NotesOpenNote(db, id, 0, &note) != 0) {
      *ok = false;
      return 0;
    }
    ZeltoRTItem* item = new ZeltoRTItem(session);
    item->note = note;
    item->item_name = strdup("Body");
    item->connected = 1;
    item->state->borrowed_handles = 1;
    auto start = Clock::now();
    if (!work(item)) *ok = false;
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    delete item;
    NotesCloseNote(note);
    if (i > 0 && (best < 0 || s < best)) best = s;
  }
  return best;
}

// The sort's result, checked once: the note's table sorted afresh and read back holds every row once, the keys in
// ascending order, each still with its own value ("key K" belongs to "value of row r" when K = 100000 + r*7919 %
// rows).
bool SortedCorrectly(LSXLsiSession* session, DBHANDLE db, NOTEID id, int rows) {
  NOTEHANDLE note = NULLHANDLE;
  if (NotesOpenNote(db, id, 0, &note) != 0) return false;
  bool ok = false;
  {
    ZeltoRTItem* item = new ZeltoRTItem(session);
    item->note = note;
    item->item_name = strdup("Body");
    item->connected = 1;
    item->state->borrowed_handles = 1;
    ZeltoRTChunk* chunk = item->DefineChunk("Table 1");
    const bool sorted = chunk != nullptr && chunk->SortByRow(1, 0, 0, 0, nullptr) == 0;
    delete item;
    ZeltoRTItem* reader = new ZeltoRTItem(session);
    reader->note = note;
    reader->item_name = strdup("Body");
    reader->connected = 1;
    reader->state->borrowed_handles = 1;
    cdlist_info* list = LoadRecordList(reader, 0, NULLHANDLE, nullptr);
    std::vector<std::string> texts;
    for (cdrecord_info* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next)
      if (n->signature == SIG_CD_TEXT && n->length > 8)
        texts.emplace_back(reinterpret_cast<const char*>(n->data) + 8, n->length - 8);
    if (list != nullptr) DestroyRecordList(session, list);
    delete reader;
    int seen = 0;
    long previous = -1;
    std::vector<bool> rowSeen(static_cast<size_t>(rows), false);
    ok = sorted;
    for (size_t i = 0; ok && i < texts.size(); ++i) {
      if (texts[i].rfind("key ", 0) != 0) continue;
      const long key = std::strtol(texts[i].c_str() + 4, nullptr, 10);
      ok = i + 1 < texts.size() && texts[i + 1].rfind("value of row ", 0) == 0 && key > previous;
      if (!ok) break;
      const long row = std::strtol(texts[i + 1].c_str() + 13, nullptr, 10);
      ok = row >= 0 && row < rows && !rowSeen[static_cast<size_t>(row)] && key == 100000 + (row * 7919) % rows;
      if (ok) rowSeen[static_cast<size_t>(row)] = true;
      previous = key;
      ++seen;
    }
    ok = ok && seen == rows;
  }
  NotesCloseNote(note);
  return ok;
}

void BM_SortByRow(benchmark::State& state) {
  state.SetLabel("SortByRow on 100 and 1,000 rows vs the loader round trip");
  DataDir dir;
  if (PlatformCreateDatabase("bench.nsf", "bench", nullptr) != 0) {
    state.SkipWithError("database");
    return;
  }
  DBHANDLE db = NULLHANDLE;
  NotesOpenDatabase("bench.nsf", &db);
  const NOTEID small = StoreNote(db, kSmall);
  const NOTEID large = StoreNote(db, kSmall * 10);
  LSXLsiSession session;
  auto sort = [](ZeltoRTItem* item) {
    ZeltoRTChunk* chunk = item->DefineChunk("Table 1");
    return chunk != nullptr && chunk->SortByRow(1, 0, 0, 0, nullptr) == 0;
  };
  // Load every record, write each through the record writer, commit the output list back into the note.
  auto roundTrip = [&session](ZeltoRTItem* item) {
    cdlist_info* loaded = LoadRecordList(item, 0, NULLHANDLE, nullptr);
    if (loaded == nullptr) return false;
    auto writer = std::make_unique<cdwriter_info>();
    ClearWriter(writer.get(), &session);
    writer->item = item;
    writer->note = item->note;
    writer_last_signature = 0;
    bool ok = OpenOutputSegment(writer.get()) == 0;
    for (cdrecord_info* n = loaded->first; ok && n != nullptr; n = n->next) {
      writer->source = n;
      ok = WriteCDRecord(n->data, n->signature, n->length, writer.get()) == 0;
    }
    writer->source = nullptr;
    CloseOutputSegment(writer.get());
    if (item->state->output != nullptr) AdoptValueCopies(item->state->output, loaded);
    DestroyRecordList(&session, loaded);
    item->state->loaded = item->state->output;
    item->state->output = nullptr;
    return ok && item->Commit() == 0;
  };
  bool ok = true;
  double n = 0, tenN = 0, toolN = 0, toolTenN = 0;
  for (auto _ : state) {
    n = Fastest(&session, db, small, sort, &ok);
    tenN = Fastest(&session, db, large, sort, &ok);
    toolN = Fastest(&session, db, small, roundTrip, &ok);
    toolTenN = Fastest(&session, db, large, roundTrip, &ok);
    state.SetIterationTime(tenN);
  }
  if (!SortedCorrectly(&session, db, small, kSmall) || !SortedCorrectly(&session, db, large, kSmall * 10)) ok = false;
  if (!ok) state.SkipWithError("sort failed or sorted wrongly");
  state.counters["n_s"] = n;
  state.counters["ours_s"] = tenN;
  state.counters["tool_s"] = toolTenN;
  state.counters["growth"] = n > 0 ? tenN / n : 0;
  state.counters["ratio"] = toolTenN > 0 ? tenN / toolTenN : 0;
  state.counters["tool_growth"] = toolN > 0 ? toolTenN / toolN : 0;
  NotesCloseDatabase(db);
}
BENCHMARK(BM_SortByRow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
