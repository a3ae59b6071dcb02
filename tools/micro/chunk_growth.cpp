// Growth of chunk queries with the item's size, through the engine on stored items of 4,800 and 48,000 records
// (paragraphs of a paragraph record, a reference to a plain or a bullet definition, and a text run):
//   - "Text ID 'x' *": no text run carries an identifier, so every run asks for the nearest identifier record;
//   - "BulletList *": every paragraph asks for the definition its reference names;
//   - GetCount("Paragraph") on "Everything".
// The standard road for the same item is loading its record list (LoadRecordList), timed the same way. Counters:
// "n_s" and "ours_s" (fastest of five runs at 4,800 and at 48,000 records), "tool_s" (the load at 48,000),
// "ratio" = ours / tool, "growth" = time(10n) / time(n), which stays near 10 for a walk that is linear (at most 12
// is the goal), and "tool_growth", the same for the load alone (what the machine's caches make of 10x the data).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_records.h"
#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSmall = 4800;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("bench-chunk") {}
};

// The item's records, packed into values of at most 40,000 bytes.
std::vector<std::string> MakeValues(int records) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabDefinition(2, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
  for (int p = 0; b.Count() + 3 <= static_cast<size_t>(records); ++p)
    b.Paragraph().PabReference(p % 2 ? 2 : 1).Text("Paragraph " + std::to_string(p));
  return benchkit::PackedValues(b);
}

NOTEHANDLE StoreNote(DBHANDLE db, int records) {
  NOTEHANDLE note = NULLHANDLE;
  NotesCreateNote(db, &note);
  for (const std::string& v : MakeValues(records))
    NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size()));
  NotesUpdateNote(note, 0);
  return note;
}

ZeltoRTItem* Connect(LSXLsiSession* session, NOTEHANDLE note) {
  ZeltoRTItem* item = new ZeltoRTItem(session);
  item->note = note;
  item->item_name = strdup("Body");
  item->connected = 1;
  item->state->borrowed_handles = 1;
  return item;
}

// Fastest of five runs of `work` on a freshly connected item (its records loaded by the work itself), after one
// run that is not timed (the process's heap grows there).
double Fastest(LSXLsiSession* session, NOTEHANDLE note, const std::function<bool(ZeltoRTItem*)>& work,
               bool* ok) {
  double best = -1;
  for (int i = 0; i < 6; ++i) {
    ZeltoRTItem* item = Connect(session, note);
    auto start = Clock::now();
    if (!work(item)) *ok = false;
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    delete item;
    if (i > 0 && (best < 0 || s < best)) best = s;
  }
  return best;
}

void Growth(benchmark::State& state, const char* label, const std::function<bool(ZeltoRTItem*)>& query) {
  state.SetLabel(label);
  DataDir dir;
  if (PlatformCreateDatabase("bench.nsf", "bench", nullptr) != 0) {
    state.SkipWithError("database");
    return;
  }
  DBHANDLE db = NULLHANDLE;
  NotesOpenDatabase("bench.nsf", &db);
  NOTEHANDLE small = StoreNote(db, kSmall);
  NOTEHANDLE large = StoreNote(db, kSmall * 10);
  LSXLsiSession session;
  auto load = [](ZeltoRTItem* item) {
    cdlist_info* list = LoadRecordList(item, 0, NULLHANDLE, nullptr);
    bool ok = list != nullptr;
    DestroyRecordList(item->session, list);
    return ok;
  };
  bool ok = true;
  double n = 0, tenN = 0, loadN = 0, loadTenN = 0;
  for (auto _ : state) {
    n = Fastest(&session, small, query, &ok);
    tenN = Fastest(&session, large, query, &ok);
    loadN = Fastest(&session, small, load, &ok);
    loadTenN = Fastest(&session, large, load, &ok);
    state.SetIterationTime(tenN);
  }
  if (!ok) state.SkipWithError("query failed");
  state.counters["n_s"] = n;
  state.counters["ours_s"] = tenN;
  state.counters["tool_s"] = loadTenN;
  state.counters["growth"] = n > 0 ? tenN / n : 0;
  state.counters["ratio"] = loadTenN > 0 ? tenN / loadTenN : 0;
  state.counters["tool_growth"] = loadN > 0 ? loadTenN / loadN : 0;
  NotesCloseNote(small);
  NotesCloseNote(large);
  NotesCloseDatabase(db);
}

void BM_TextIdEveryInstance(benchmark::State& state) {
  Growth(state, "\"Text ID 'x' *\" exists, 48,000 records, vs loading the item", [](ZeltoRTItem* item) {
    ZeltoRTChunk* chunk = item->DefineChunk("Text ID 'x' *");
    return chunk != nullptr && chunk->Exists() == 0 && chunk->status == 0;
  });
}
BENCHMARK(BM_TextIdEveryInstance)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BulletListEveryInstance(benchmark::State& state) {
  Growth(state, "\"BulletList *\" located, 48,000 records, vs loading the item", [](ZeltoRTItem* item) {
    ZeltoRTChunk* chunk = item->DefineChunk("BulletList *");
    uint32_t first = 0, last = 0;
    return chunk != nullptr && LocateChunk(chunk, &first, &last) == 0 && first != 0;
  });
}
BENCHMARK(BM_BulletListEveryInstance)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CountParagraphs(benchmark::State& state) {
  Growth(state, "GetCount(\"Paragraph\"), 48,000 records, vs loading the item", [](ZeltoRTItem* item) {
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    return chunk != nullptr && chunk->GetCount("Paragraph") > 1000;
  });
}
BENCHMARK(BM_CountParagraphs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
