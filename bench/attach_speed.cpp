// AppendFileAttachment of a disk file of 1, 10 and 100 MB to a stored note, as a whole process (`zelto_rt attach`:
// connect the item, append the file as an attachment hotspot with its drawn icon, save the note), against `cp` of
// the same file into the data directory. Counters: "ours_s" (100 MB), "tool_s" (cp of 100 MB), "ratio"
// = ours / tool (goal at most 3), "growth" = time(100 MB) / time(10 MB) (goal at most 11; the 1 MB run is shown
// as "small_s").
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kRuns = 3;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("attach") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

// A database holding one note with a two-paragraph "Body".
NOTEID StoreNote(const char* database) {
  if (PlatformCreateDatabase(database, "bench", nullptr) != 0) return 0;
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Paragraph().Text("Report").Paragraph().Text("Attached below:");
  const std::vector<uint8_t> records = b.Records();
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NOTEID id = 0;
  if (NotesOpenDatabase(database, &db) != 0) return 0;
  if (NotesCreateNote(db, &note) == 0) {
    NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, records.data(), static_cast<DWORD>(records.size()));
    if (NotesUpdateNote(note, 0) == 0) NotesGetNoteHeader(note, kNoteFieldId, &id);
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  return id;
}

// A file of `bytes` bytes that does not compress to nothing.
void WriteData(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint32_t x = 2463534242u;
  for (char& c : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  for (size_t written = 0; written < bytes; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
}

void BM_AppendFileAttachment(benchmark::State& state) {
  const std::string zrt = benchkit::ToolPath("zelto_rt");
  DataDir data;
  const size_t sizes[3] = {1u << 20, 10u << 20, 100u << 20};
  double ours[3] = {}, tool = 0;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      const std::string file = data.dir + "/data" + std::to_string(i) + ".bin";
      WriteData(file, sizes[i]);
      ours[i] = -1;
      for (int run = 0; run < kRuns; ++run) {
        // A fresh note each run: every run attaches the file once.
        const std::string db = "attach" + std::to_string(i) + "_" + std::to_string(run) + ".nsf";
        const NOTEID id = StoreNote(db.c_str());
        const benchkit::ProcessRun r = benchkit::RunProcess({zrt, "attach", db, std::to_string(id), "Body", file});
        if (r.seconds < 0) {
          ours[i] = -1;
          break;
        }
        if (ours[i] < 0 || r.seconds < ours[i]) ours[i] = r.seconds;
      }
      if (i == 2) tool = benchkit::BestOf(kRuns, {"cp", file, data.dir + "/copy.bin"});
    }
    state.SetIterationTime(ours[2] > 0 ? ours[2] : 0);
  }
  if (ours[0] < 0 || ours[1] < 0 || ours[2] < 0 || tool < 0) {
    state.SkipWithError("a run failed");
    return;
  }
  benchkit::ReportRow(state, "AppendFileAttachment 100 MB vs cp (processes)", ours[2], tool, ours[2] / ours[1]);
  state.counters["small_s"] = ours[0];
}
BENCHMARK(BM_AppendFileAttachment)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
