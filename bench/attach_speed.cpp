// Attachments as a user's program adds them: `zelto_road attach DATABASE NOTEID Body FILE [N]` (bench/programs:
// libzelto.so and its installed headers; connect the item, append the file as an attachment hotspot with its
// drawn icon, save the note), a whole process.
//   AppendFileAttachment  a disk file of 10 and 100 MB attached to a stored note, against the store floor:
//                         bench/floors/attach_write, a bare SQLite program storing the 100 MB as the object's rows of
//                         a new store database (1 MB rows bound straight from the mapped file) in one durable
//                         transaction with the store's settings (WAL, synchronous=FULL, 16 KB pages), without the
//                         copy of the log into the database file that SQLite makes afterwards. Beside it the store's
//                         own write (store_write_cpu_s, store_write_s): the same program making that copy as the
//                         store's connection does, so that the file ends as ours; and `cp` of the file (cp_cpu_s,
//                         cp_s). Growth = ours at 100 MB / ours at 10 MB.
//   SameNamedAttachments  one 4 KB file attached 100 and 1,000 times in one edit (CacheRecords); each copy needs a
//                         name of its own ("Att<n>.txt"), so this is the cost of finding free names as the note
//                         fills (growth: linear in N, at most 11). Against the store floor: the `sqlite3` shell
//                         writing the rows our run of 1,000 left (objects, their data, the note's items) into the
//                         database as it was before, in one durable transaction with the store's settings; its
//                         database is checked to end as ours did. Checked once: the saved note holds N
//                         attachments of N different names.
// Each side runs kRuns times, in turn; the fastest run counts, on processor time (by which the row is judged) and
// the wall clock.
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

// One run of floor_attach_write (with "checkpoint": the store's own write) storing the file of `bytes` bytes in a new
// store database of its own; failed unless it stored them all, in rows of 1 MB.
benchkit::ProcessRun StoreWrite(const std::string& dir, const std::string& file, size_t bytes, bool checkpoint,
                                int run) {
  benchkit::ProcessRun r;
  const std::string db = "floor" + std::to_string(run) + ".nsf", out = dir + "/floor.txt";
  if (PlatformCreateDatabase(db.c_str(), "bench", nullptr) != 0) return r;
  std::vector<std::string> argv = {benchkit::SelfPath().substr(0, benchkit::SelfPath().rfind('/') + 1) +
                                       "floor_attach_write",
                                   dir + "/" + db, file, "1"};
  if (checkpoint) argv.push_back("checkpoint");
  r = benchkit::RunProcess(argv, out);
  const std::string expected = std::to_string((bytes + (1u << 20) - 1) >> 20) + " " + std::to_string(bytes) + "\n";
  if (r.seconds >= 0 && benchkit::ReadFile(out) != expected) r.seconds = -1;
  for (const char* end : {"", "-wal", "-shm"}) std::remove((dir + "/" + db + end).c_str());
  return r;
}

void BM_AppendFileAttachment(benchmark::State& state) {
  const std::string road = benchkit::SelfPath().substr(0, benchkit::SelfPath().rfind('/') + 1) + "zelto_road";
  DataDir data;
  const size_t sizes[2] = {10u << 20, 100u << 20};
  benchkit::Fastest ours[2], floor, store, tool;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      const std::string file = data.dir + "/data" + std::to_string(i) + ".bin";
      WriteData(file, sizes[i]);
      for (int run = 0; run < kRuns; ++run) {
        // A fresh note each run: every run attaches the file once.
        const std::string db = "attach" + std::to_string(i) + "_" + std::to_string(run) + ".nsf";
        const NOTEID id = StoreNote(db.c_str());
        ours[i].Add(benchkit::RunProcess({road, "attach", db, std::to_string(id), "Body", file}));
        if (i == 0) continue;
        floor.Add(StoreWrite(data.dir, file, sizes[i], false, run));
        store.Add(StoreWrite(data.dir, file, sizes[i], true, run));
        tool.Add(benchkit::RunProcess({"cp", file, data.dir + "/copy.bin"}));
      }
    }
    state.SetIterationTime(ours[1].wall > 0 ? ours[1].wall : 0);
  }
  if (ours[0].failed || ours[1].failed || floor.failed || store.failed || tool.failed) {
    state.SkipWithError("a run failed");
    return;
  }
  benchkit::ReportCpuRow(state, "attach a 100 MB file + save (process) vs its durable write to the store's log",
                         ours[0], ours[1], floor, true);
  state.counters["store_write_cpu_s"] = store.cpu;
  state.counters["store_write_s"] = store.wall;
  state.counters["ours_vs_store_write_cpu"] = ours[1].cpu / store.cpu;
  state.counters["cp_cpu_s"] = tool.cpu;
  state.counters["cp_s"] = tool.wall;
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

// What a database holds of the note's items and of objects, as the `sqlite3` shell answers it: the count and bytes
// of the note's item values, and the count and bytes of the object rows and their data.
std::string StoredSummary(const std::string& note) {
  return "SELECT count(*), sum(length(value)) FROM items WHERE note_id = " + note +
         "; SELECT count(*), sum(size) FROM objects; SELECT count(*), sum(length(data)) FROM object_data;";
}

// The store floor of the attachments: the `sqlite3` shell writing, into a database as it was before our run (the
// note with its two paragraphs), the very rows our run left (objects, their data, the note's items) in one
// durable transaction with the store's settings, the note's row changed. Its database ends as ours did: the
// answer (StoredSummary) must be ours. Failed on a mismatch.
benchkit::ProcessRun AttachFloor(const std::string& dir, const std::string& ours, const std::string& note, int run) {
  const std::string db = "namesfloor" + std::to_string(run) + ".nsf";
  benchkit::ProcessRun r;
  if (std::to_string(StoreNote(db.c_str())) != note) return r;
  const std::string expected = dir + "/expected.txt", out = dir + "/floor.txt";
  benchkit::RunProcess({"sqlite3", dir + "/" + ours, StoredSummary(note)}, expected);
  const std::string sql = "ATTACH '" + dir + "/" + ours + "' AS done; PRAGMA synchronous=FULL; BEGIN IMMEDIATE; "
                          "INSERT INTO objects SELECT * FROM done.objects; "
                          "INSERT INTO object_data SELECT * FROM done.object_data; "
                          "DELETE FROM items WHERE note_id = " + note + "; "
                          "INSERT INTO items SELECT * FROM done.items WHERE note_id = " + note + "; "
                          "UPDATE notes SET seq = seq + 1 WHERE note_id = " + note + "; COMMIT; DETACH done; " +
                          StoredSummary(note);
  r = benchkit::RunProcess(benchkit::StoreShell(dir + "/" + db, sql), out);
  if (benchkit::ReadFile(expected).empty() || benchkit::ReadFile(out) != benchkit::ReadFile(expected)) r.seconds = -1;
  for (const char* end : {"", "-wal", "-shm"}) std::remove((dir + "/" + db + end).c_str());
  return r;
}

void BM_SameNamedAttachments(benchmark::State& state) {
  const std::string road = benchkit::SelfPath().substr(0, benchkit::SelfPath().rfind('/') + 1) + "zelto_road";
  DataDir data;
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("the sqlite3 shell is missing");
    return;
  }
  const std::string file = data.dir + "/Same Name.txt";
  std::ofstream(file, std::ios::binary) << testkit::NoiseBytes(4096, 88172645u);
  const int counts[2] = {100, 1000};
  benchkit::Fastest best[2], floor;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      for (int run = 0; run < kRuns; ++run) {
        const std::string db = "names" + std::to_string(counts[i]) + "_" + std::to_string(run) + ".nsf";
        const NOTEID id = StoreNote(db.c_str());
        best[i].Add(
            benchkit::RunProcess({road, "attach", db, std::to_string(id), "Body", file, std::to_string(counts[i])}));
        if (best[i].failed || (run == 0 && DistinctNames(db.c_str(), id) != counts[i])) {
          state.SkipWithError("a run failed or gave names that are not all different");
          return;
        }
        if (i == 1) floor.Add(AttachFloor(data.dir, db, std::to_string(id), run));
        if (floor.failed) {
          state.SkipWithError("the store floor failed or its database differs from ours");
          return;
        }
      }
    }
    state.SetIterationTime(best[1].wall);
  }
  benchkit::ReportCpuRow(state, "attach one name 1,000 times in one edit + save (process) vs the same rows' durable "
                         "store write", best[0], best[1], floor, true);
}
BENCHMARK(BM_SameNamedAttachments)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
