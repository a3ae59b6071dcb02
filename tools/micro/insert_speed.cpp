// Speed of the chunk's insertion and replacement on items of the embedded store.
//
// BM_AppendTextToItem/N: one AppendText at the end of an item that already holds N paragraphs (the run re-emits
// the item's records and commits it). Time must grow linearly with N: compare "paragraphs_per_s" across the sizes.
// BM_AppendTextParagraphs: N AppendText + AppendNewLines calls into an item held in memory (CacheRecords), then
// one save, for N = 1,000 and 10,000: the row's growth is time(10,000) / time(1,000).
// BM_InsertTextEveryText: one InsertText on the chunk "Text *" of an item of 2,000 and 20,000 paragraphs (one target
// a paragraph, each separated from the next by untouched records), in process; the row's growth is
// time(20,000) / time(2,000) (no tool: the whole-process comparisons are those of record_road.cpp).
// BM_AppendParagraphCalls: 1,000 and 10,000 single AppendParagraph + AppendText calls on a cached item, then one
// save; the row's growth is time(10,000) / time(1,000), and the tool is stdio appending the 10,000 lines to a file
// one call at a time (open for append, write, close).
// BM_ReplaceTextQuick: ReplaceTextQuick of a word in an item of 1 and 10 MB of text, in process; the row's growth
// is time(10 MB) / time(1 MB). The comparison with sed, whole process against whole process, is the Replace of
// record_road.cpp.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_records.h"
#include "chunk/rtchunki.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/scratchdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A scratch data directory /tmp/zelto-bench-XXXXXX with its notes.ini.
struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("bench") {}
};

// Values of `paragraphs` paragraphs (a paragraph record and a run of `line` each), at most 40,000 bytes a value.
std::vector<std::string> MakeValues(int paragraphs, const std::string& line) {
  benchkit::ValuePacker packer;
  const std::string paragraph = std::string("\x81\x02", 2) + benchkit::TextRecord(line);
  for (int i = 0; i < paragraphs; ++i) packer.Add(paragraph);
  return packer.Finish();
}

struct StoredNote {
  DBHANDLE db = NULLHANDLE;
  NOTEID id = 0;
  bool ok = false;
  StoredNote(const std::vector<std::string>& values) {
    if (PlatformCreateDatabase("bench.nsf", "bench", nullptr) != 0) return;
    NotesOpenDatabase("bench.nsf", &db);
    NOTEHANDLE note = NULLHANDLE;
    if (NotesCreateNote(db, &note) != 0) return;
    for (const std::string& v : values)
      NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size()));
    ok = NotesUpdateNote(note, 0) == 0;
    NotesGetNoteHeader(note, 1, &id);
    NotesCloseNote(note);
  }
  ~StoredNote() {
    if (db != NULLHANDLE) NotesCloseDatabase(db);
  }
};

void BM_AppendTextToItem(benchmark::State& state) {
  const int paragraphs = static_cast<int>(state.range(0));
  DataDir dir;
  StoredNote stored(MakeValues(paragraphs, "A line of text in a paragraph of the item."));
  if (!stored.ok) {
    state.SkipWithError("store");
    return;
  }
  LSXLsiSession session;
  double total = 0;
  for (auto _ : state) {
    auto* item = new ZeltoRTItem(&session);
    item->Connect(nullptr, "bench.nsf", stored.id, "Body", 0, nullptr);
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    auto start = Clock::now();
    NotesStatus st = chunk->AppendText("Appended.", 9, nullptr);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (st != 0) state.SkipWithError("append");
    state.SetIterationTime(s);
    total += s;
    delete item;  // the note in memory is dropped: every iteration starts from the stored item
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["paragraphs_per_s"] = total > 0 ? paragraphs * n / total : 0;
}

// An item of one paragraph in a scratch database, connected and kept in memory until the save (CacheRecords), with
// its Everything chunk.
struct CachedItem {
  DataDir dir;
  StoredNote stored{MakeValues(1, "First.")};
  LSXLsiSession session;
  ZeltoRTItem* item = nullptr;
  ZeltoRTChunk* chunk = nullptr;
  CachedItem() {
    if (!stored.ok) return;
    item = new ZeltoRTItem(&session);
    item->Connect(nullptr, "bench.nsf", stored.id, "Body", 0, nullptr);
    item->cache_records = 1;
    chunk = item->DefineChunk("Everything");
  }
  ~CachedItem() { delete item; }
};

// Seconds of N appends and the save.
double AppendParagraphs(int paragraphs) {
  CachedItem cached;
  ZeltoRTChunk* chunk = cached.chunk;
  ZeltoRTItem* item = cached.item;
  if (chunk == nullptr) return -1;
  auto start = Clock::now();
  for (int i = 0; i < paragraphs; ++i) {
    if (chunk->AppendText("A paragraph appended through the chunk.", 39, nullptr) != 0 ||
        chunk->AppendNewLines(1, 0) != 0)
      return -1;
  }
  if (item->Save() != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_AppendTextParagraphs(benchmark::State& state) {
  double t[2] = {};
  for (auto _ : state) {
    t[0] = AppendParagraphs(1000);
    t[1] = AppendParagraphs(10000);
    state.SetIterationTime(t[1] > 0 ? t[1] : 1);
  }
  if (t[0] < 0 || t[1] < 0) {
    state.SkipWithError("append or save failed");
    return;
  }
  benchkit::ReportRow(state, "10,000 x (AppendText + AppendNewLines) on a cached item, then save", t[1], 0,
                      t[1] / t[0]);
}

// Seconds of one InsertText on "Text *" over an item of that many paragraphs (the run alone: the records are loaded
// by a query before, and the item is kept in memory, so neither the load nor a write-back is timed).
double InsertBeforeEveryText(int paragraphs) {
  DataDir dir;
  StoredNote stored(MakeValues(paragraphs, "A line of text in a paragraph of the item."));
  if (!stored.ok) return -1;
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);
  item->Connect(nullptr, "bench.nsf", stored.id, "Body", 0, nullptr);
  item->cache_records = 1;
  ZeltoRTChunk* chunk = item->DefineChunk("Text *");
  chunk->FontInUse("Verdana");  // a query loads the item's records first: only the edit is timed
  auto start = Clock::now();
  const NotesStatus st = chunk->InsertText("New. ", 5, nullptr);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  delete item;
  return st == 0 ? s : -1;
}

void BM_InsertTextEveryText(benchmark::State& state) {
  double t[2] = {};
  for (auto _ : state) {
    // The best of three runs of each size: the machine may be shared.
    t[0] = t[1] = 1e9;
    for (int r = 0; r < 3; ++r) {
      const double small = InsertBeforeEveryText(2000), large = InsertBeforeEveryText(20000);
      if (small < 0 || large < 0) {
        t[0] = t[1] = -1;
        break;
      }
      if (small < t[0]) t[0] = small;
      if (large < t[1]) t[1] = large;
    }
    state.SetIterationTime(t[1] > 0 ? t[1] : 1);
  }
  if (t[0] < 0 || t[1] < 0) {
    state.SkipWithError("insert failed");
    return;
  }
  benchkit::ReportRow(state, "InsertText on \"Text *\" over 20,000 paragraphs (in process)", t[1], 0, t[1] / t[0]);
}

// Seconds of that many AppendParagraph + AppendText calls on a cached item and the save.
double AppendParagraphCalls(int calls) {
  CachedItem cached;
  ZeltoRTChunk* chunk = cached.chunk;
  if (chunk == nullptr) return -1;
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (chunk->AppendParagraph(nullptr, nullptr, nullptr, 0) != 0 ||
        chunk->AppendText("A paragraph appended through the chunk.", 39, nullptr) != 0)
      return -1;
  }
  const NotesStatus saved = cached.item->Save();
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  return saved == 0 ? s : -1;
}

// Seconds of that many lines appended to a file one call at a time through stdio.
double StdioAppendCalls(int calls) {
  DataDir dir;
  const std::string file = dir.dir + "/appended.txt";
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    std::FILE* f = std::fopen(file.c_str(), "a");
    if (f == nullptr) return -1;
    std::fputs("A paragraph appended through the chunk.\n", f);
    std::fclose(f);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_AppendParagraphCalls(benchmark::State& state) {
  double t[2] = {}, tool = 0;
  for (auto _ : state) {
    // The best of three runs of each size: the machine may be shared.
    t[0] = t[1] = 1e9;
    for (int r = 0; r < 3 && t[0] >= 0 && t[1] >= 0; ++r) {
      const double small = AppendParagraphCalls(1000), large = AppendParagraphCalls(10000);
      t[0] = small < 0 ? -1 : (small < t[0] ? small : t[0]);
      t[1] = large < 0 ? -1 : (large < t[1] ? large : t[1]);
    }
    tool = StdioAppendCalls(10000);
    state.SetIterationTime(t[1] > 0 ? t[1] : 1);
  }
  if (t[0] < 0 || t[1] < 0) {
    state.SkipWithError("append or save failed");
    return;
  }
  benchkit::ReportRow(state, "10,000 single AppendParagraph + AppendText calls on a cached item, then save", t[1],
                      tool, t[1] / t[0]);
}

// Seconds of one ReplaceTextQuick over an item of that many megabytes.
double ReplaceIn(int megabytes) {
  DataDir dir;
  const std::string line = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi";
  const int paragraphs = megabytes * 1024 * 1024 / static_cast<int>(line.size() + 1);
  StoredNote stored(MakeValues(paragraphs, line));
  if (!stored.ok) return -1;
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);
  item->Connect(nullptr, "bench.nsf", stored.id, "Body", 0, nullptr);
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  auto start = Clock::now();
  const NotesStatus st = chunk->ReplaceTextQuick("gamma", 5, "GAMMA", 5, "TEXT");
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  delete item;
  return st == 0 ? s : -1;
}

void BM_ReplaceTextQuick(benchmark::State& state) {
  double t[2] = {};
  for (auto _ : state) {
    t[0] = ReplaceIn(1);
    t[1] = ReplaceIn(10);
    state.SetIterationTime(t[1] > 0 ? t[1] : 1);
  }
  if (t[0] < 0 || t[1] < 0) {
    state.SkipWithError("replace failed");
    return;
  }
  benchkit::ReportRow(state, "in-process ReplaceTextQuick over 10 MB", t[1], 0, t[1] / t[0]);
}

BENCHMARK(BM_AppendTextToItem)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AppendTextParagraphs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertTextEveryText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendParagraphCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReplaceTextQuick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
