// Second row: many files of one name attached in one edit, as a whole process (`zelto_rt attach DATABASE NOTEID Body
// FILE N`: connect the item, keep its records in memory (CacheRecords), append the same 4 KB file N times at its
// end as attachment hotspots with their drawn icons, save the note): N = 100 and N = 1,000. Each copy needs a name
// of its own ("Att<n>.txt"), so this is the cost of finding free names as the note fills. Counters: "ours_s"
// (N = 1,000), "small_s" (N = 100) and "growth" = time(1,000) / time(100) (goal at most 11: linear in N). Checked
// once: the saved note holds N attachments of N different names.
//
// AppendFileAttachment of a disk file of 1, 10 and 100 MB to a stored note, as a whole process (`zelto_rt attach`:
// connect the item, append the file as an attachment hotspot with its drawn icon, save the note), against `cp` of
// the same file into the data directory. Counters: "ours_s" (100 MB), "tool_s" (cp of 100 MB), "ratio"
// = ours / tool (goal at most 3), "growth" = time(100 MB) / time(10 MB) (goal at most 11; the 1 MB run is shown
// as "small_s"). Beside them the store floor (process_timer.h): the `sqlite3` shell writing the 100 MB into a new
// store database in 1 MB rows of object_data, in one durable transaction, as "store_floor_s" and "floor_ratio"
// = floor / tool.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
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
  const std::string block = testkit::NoiseBytes(1 << 20, 2463534242u);
  for (size_t written = 0; written < bytes; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
}

// The store floor of an attachment: the file's bytes written into object_data of a new database of the store (its
// page size, WAL) in rows of 1 MB, as the store keeps them, in one transaction committed with the store's
// synchronous=FULL; fastest of `runs`, each into a database of its own. The file is first cut into 1 MB files so
// that the shell reads each byte once, as our side does. Negative when a run fails; the answer is the row count.
double StoreFloor(int runs, const std::string& dir, const std::string& file, size_t bytes) {
  constexpr size_t kRow = 1u << 20;
  std::ifstream in(file, std::ios::binary);
  std::string piece(kRow, '\0');
  std::string values;
  size_t rows = 0;
  for (size_t done = 0; done < bytes; done += kRow, ++rows) {
    const size_t n = std::min(kRow, bytes - done);
    if (!in.read(piece.data(), static_cast<std::streamsize>(n))) return -1;
    const std::string path = dir + "/piece" + std::to_string(rows) + ".bin";
    std::ofstream(path, std::ios::binary).write(piece.data(), static_cast<std::streamsize>(n));
    values += std::string(rows == 0 ? "" : ",") + "(1, " + std::to_string(rows) + ", readfile('" + path + "'))";
  }
  const std::string sql = "PRAGMA synchronous=FULL; BEGIN IMMEDIATE; INSERT INTO object_data(object_id, chunk, data) "
                          "VALUES" + values + "; COMMIT; SELECT count(*) FROM object_data;";
  double best = -1;
  for (int run = 0; run < runs; ++run) {
    const std::string db = "floor" + std::to_string(run) + ".nsf";
    if (PlatformCreateDatabase(db.c_str(), "bench", nullptr) != 0) return -1;
    const double s = benchkit::BestOfShell(1, dir + "/" + db, sql, std::to_string(rows) + "\n", dir + "/floor.txt");
    for (const char* end : {"", "-wal", "-shm"}) std::remove((dir + "/" + db + end).c_str());
    if (s < 0) return -1;
    if (best < 0 || s < best) best = s;
  }
  for (size_t i = 0; i < rows; ++i) std::remove((dir + "/piece" + std::to_string(i) + ".bin").c_str());
  return best;
}

void BM_AppendFileAttachment(benchmark::State& state) {
  const std::string zrt = benchkit::ToolPath("zelto_rt");
  DataDir data;
  const size_t sizes[3] = {1u << 20, 10u << 20, 100u << 20};
  double ours[3] = {}, tool = 0, storeFloor = -1;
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
      if (i == 2) {
        tool = benchkit::BestOf(kRuns, {"cp", file, data.dir + "/copy.bin"});
        storeFloor = StoreFloor(kRuns, data.dir, file, sizes[i]);
      }
    }
    state.SetIterationTime(ours[2] > 0 ? ours[2] : 0);
  }
  if (ours[0] < 0 || ours[1] < 0 || ours[2] < 0 || tool < 0) {
    state.SkipWithError("a run failed");
    return;
  }
  benchkit::ReportRow(state, "AppendFileAttachment 100 MB vs cp (processes)", ours[2], tool, ours[2] / ours[1]);
  state.counters["small_s"] = ours[0];
  benchkit::ReportStoreFloor(state, storeFloor, tool);
}
BENCHMARK(BM_AppendFileAttachment)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
