// Many files of one name attached in one edit, as a whole process (`zelto_rt attach DATABASE NOTEID Body FILE N`:
// connect the item, keep its records in memory (CacheRecords), append the same 4 KB file N times at its end as
// attachment hotspots with their drawn icons, save the note): N = 100 and N = 1,000. Each copy needs a name of its own ("Att<n>.txt"), so this is the cost of finding
// free names as the note fills. Counters: "ours_s" (N = 1,000), "small_s" (N = 100) and "growth" = time(1,000) /
// time(100) (goal at most 11: linear in N). The result is checked once: the saved note holds N attachments of N
// different names.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "media/attachments.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "testkit/cdbuilder.h"
#include "testkit/noise.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kRuns = 3;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("attachnames") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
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

// The number of different attachment names (without regard to case) of the stored note, or -1.
long DistinctNames(const char* database, NOTEID id) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (NotesOpenDatabase(database, &db) != 0) return -1;
  long result = -1;
  if (NotesOpenNote(db, id, 0, &note) == 0) {
    std::vector<std::string> names;
    if (ListAttachmentNames(note, &names) == 0) {
      std::set<std::string> folded;
      for (std::string n : names) {
        for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        folded.insert(n);
      }
      result = folded.size() == names.size() ? static_cast<long>(names.size()) : -1;
    }
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  return result;
}

void BM_SameNamedAttachments(benchmark::State& state) {
  const std::string zrt = benchkit::ToolPath("zelto_rt");
  DataDir data;
  const std::string file = data.dir + "/Same Name.txt";
  std::ofstream(file, std::ios::binary) << testkit::NoiseBytes(4096, 88172645u);
  const int counts[2] = {100, 1000};
  double best[2] = {-1, -1};
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      for (int run = 0; run < kRuns; ++run) {
        const std::string db = "names" + std::to_string(counts[i]) + "_" + std::to_string(run) + ".nsf";
        const NOTEID id = StoreNote(db.c_str());
        const benchkit::ProcessRun r =
            benchkit::RunProcess({zrt, "attach", db, std::to_string(id), "Body", file, std::to_string(counts[i])});
        if (r.seconds < 0 || (run == 0 && DistinctNames(db.c_str(), id) != counts[i])) {
          state.SkipWithError("a run failed or gave names that are not all different");
          return;
        }
        if (best[i] < 0 || r.seconds < best[i]) best[i] = r.seconds;
      }
    }
    state.SetIterationTime(best[1]);
  }
  benchkit::ReportRow(state, "AppendFileAttachment of one name 1,000 times in one edit (growth from 100)", best[1], 0,
                      best[1] / best[0]);
  state.counters["small_s"] = best[0];
}
BENCHMARK(BM_SameNamedAttachments)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
