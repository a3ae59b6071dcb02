// Speed of the chunk's insertion and replacement on items of the embedded store.
//
// BM_AppendTextToItem/N: one AppendText at the end of an item that already holds N paragraphs (the run re-emits
// the item's records and commits it). Time must grow linearly with N: compare "paragraphs_per_s" across the sizes.
// BM_AppendTextParagraphs/N: N AppendText + AppendNewLines calls into an item held in memory (CacheRecords), then
// one save: each call walks the item once, so this road is quadratic in N by the engine's design; it is reported
// for scale.
// BM_InsertTextEveryText/N: InsertText on "Text *" over N paragraphs (N targets): linear, against sed putting the
// text in front of every line of a text file. BM_AppendParagraphCalls/N: N single AppendParagraph + AppendText calls
// on an item kept in memory, then one save: linear, against N appends of a line to a file through stdio.
// BM_ReplaceTextQuick/MB: ReplaceTextQuick of a word in an item of that many megabytes of text, against sed doing
// the same replacement on a text file of the same size ("sed_s", "ratio" = engine / sed). Time must grow linearly:
// compare "bytes_per_s" across the sizes.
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

void BM_AppendTextParagraphs(benchmark::State& state) {
  const int paragraphs = static_cast<int>(state.range(0));
  DataDir dir;
  StoredNote stored(MakeValues(1, "First."));
  if (!stored.ok) {
    state.SkipWithError("store");
    return;
  }
  LSXLsiSession session;
  for (auto _ : state) {
    auto* item = new ZeltoRTItem(&session);
    item->Connect(nullptr, "bench.nsf", stored.id, "Body", 0, nullptr);
    item->cache_records = 1;  // kept in memory until the save
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    auto start = Clock::now();
    for (int i = 0; i < paragraphs; ++i) {
      chunk->AppendText("A paragraph appended through the chunk.", 39, nullptr);
      chunk->AppendNewLines(1, 0);
    }
    item->Save();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    delete item;
  }
}

// BM_InsertTextEveryText/N: one InsertText on the chunk "Text *" of an item of N paragraphs: N targets, each
// separated from the next by untouched records. Time must grow linearly: time(10n)/time(n) is "growth" on the
// larger size, against the same work done by sed (a line inserted before every line of a text file).
void BM_InsertTextEveryText(benchmark::State& state) {
  const int paragraphs = static_cast<int>(state.range(0));
  DataDir dir;
  StoredNote stored(MakeValues(paragraphs, "A line of text in a paragraph of the item."));
  if (!stored.ok) {
    state.SkipWithError("store");
    return;
  }
  const std::string file = dir.dir + "/lines.txt";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < paragraphs; ++i) out << "A line of text in a paragraph of the item.\n";
  }
  const std::string command = "sed 's/^/New. /' '" + file + "' > '" + dir.dir + "/out.txt'";
  LSXLsiSession session;
  double engineTotal = 0, sedTotal = 0;
  for (auto _ : state) {
    auto* item = new ZeltoRTItem(&session);
    item->Connect(nullptr, "bench.nsf", stored.id, "Body", 0, nullptr);
    item->cache_records = 1;  // the run alone is timed, not the write-back of the item
    ZeltoRTChunk* chunk = item->DefineChunk("Text *");
    auto start = Clock::now();
    NotesStatus st = chunk->InsertText("New. ", 5, nullptr);
    double engine = std::chrono::duration<double>(Clock::now() - start).count();
    if (st != 0) state.SkipWithError("insert");
    delete item;
    start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("sed");
    sedTotal += std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(engine);
    engineTotal += engine;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["targets_per_s"] = engineTotal > 0 ? paragraphs * n / engineTotal : 0;
  state.counters["engine_s"] = n > 0 ? engineTotal / n : 0;
  state.counters["sed_s"] = n > 0 ? sedTotal / n : 0;
  state.counters["ratio"] = sedTotal > 0 ? engineTotal / sedTotal : 0;
}

// BM_AppendParagraphCalls/N: N single AppendParagraph calls (each with its text) on an item kept in memory
// (CacheRecords), then one save. Each call walks only what the previous one added, so time must grow linearly
// with N: compare "calls_per_s" across the sizes. Reference ("stdio_s", "ratio"): the same N lines appended one
// call at a time to a text file through stdio (open for append, write the line, close).
void BM_AppendParagraphCalls(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  DataDir dir;
  StoredNote stored(MakeValues(1, "First."));
  if (!stored.ok) {
    state.SkipWithError("store");
    return;
  }
  LSXLsiSession session;
  const std::string file = dir.dir + "/appended.txt";
  double total = 0, stdioTotal = 0;
  for (auto _ : state) {
    std::remove(file.c_str());
    auto stdioStart = Clock::now();
    for (int i = 0; i < calls; ++i) {
      std::FILE* f = std::fopen(file.c_str(), "a");
      if (f == nullptr) break;
      std::fputs("\nA paragraph appended through the chunk.", f);
      std::fclose(f);
    }
    stdioTotal += std::chrono::duration<double>(Clock::now() - stdioStart).count();
    auto* item = new ZeltoRTItem(&session);
    item->Connect(nullptr, "bench.nsf", stored.id, "Body", 0, nullptr);
    item->cache_records = 1;  // kept in memory until the save
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      if (chunk->AppendParagraph(nullptr, nullptr, nullptr, 0) != 0 ||
          chunk->AppendText("A paragraph appended through the chunk.", 39, nullptr) != 0) {
        state.SkipWithError("append");
        break;
      }
    }
    if (item->Save() != 0) state.SkipWithError("save");
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
    delete item;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["calls_per_s"] = total > 0 ? calls * n / total : 0;
  state.counters["engine_s"] = n > 0 ? total / n : 0;
  state.counters["stdio_s"] = n > 0 ? stdioTotal / n : 0;
  state.counters["ratio"] = stdioTotal > 0 ? total / stdioTotal : 0;
}

void BM_ReplaceTextQuick(benchmark::State& state) {
  const int megabytes = static_cast<int>(state.range(0));
  DataDir dir;
  const std::string line = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi";
  const int paragraphs = megabytes * 1024 * 1024 / static_cast<int>(line.size() + 1);
  StoredNote stored(MakeValues(paragraphs, line));
  if (!stored.ok) {
    state.SkipWithError("store");
    return;
  }
  // The same text as a file, one line a paragraph, for sed.
  const std::string file = dir.dir + "/text.txt";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < paragraphs; ++i) out << line << '\n';
  }
  const std::string command = "sed 's/gamma/GAMMA/g' '" + file + "' > '" + dir.dir + "/out.txt'";
  LSXLsiSession session;
  double engineTotal = 0, sedTotal = 0;
  for (auto _ : state) {
    auto* item = new ZeltoRTItem(&session);
    item->Connect(nullptr, "bench.nsf", stored.id, "Body", 0, nullptr);
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    auto start = Clock::now();
    NotesStatus st = chunk->ReplaceTextQuick("gamma", 5, "GAMMA", 5, "TEXT");
    double engine = std::chrono::duration<double>(Clock::now() - start).count();
    if (st != 0) state.SkipWithError("replace");
    delete item;
    start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("sed");
    double sed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(engine);
    engineTotal += engine;
    sedTotal += sed;
  }
  const double n = static_cast<double>(state.iterations());
  const double bytes = static_cast<double>(paragraphs) * (line.size() + 1);
  state.counters["bytes_per_s"] = engineTotal > 0 ? bytes * n / engineTotal : 0;
  state.counters["engine_s"] = n > 0 ? engineTotal / n : 0;
  state.counters["sed_s"] = n > 0 ? sedTotal / n : 0;
  state.counters["ratio"] = sedTotal > 0 ? engineTotal / sedTotal : 0;
}

BENCHMARK(BM_AppendTextToItem)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AppendTextParagraphs)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertTextEveryText)->Arg(2000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AppendParagraphCalls)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReplaceTextQuick)->Arg(1)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
