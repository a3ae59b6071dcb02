// GraphicStorage as a user runs it, whole process against whole process: this program started again with
// "--store DB NOTEID" (connect the item, set the first graphic's GraphicStorage to "storage", save, set it to
// "inline", save) against `cp` of a file of the same bytes, for graphics of 5 and 50 MB of image data. The row
// reports the 50 MB times, the ratio (goal at most 3) and our growth time(50 MB) / time(5 MB) (goal at most 11).
// Checked on every run of ours (outside the timed process): the item's records after the round trip are those it
// started with. "--phases N" runs one round trip of N MB in process and prints the time of each step; "--note DB N"
// makes a note of an N MB graphic (for runs by hand).
// The row's store_floor_s is the store's own least work for the same bytes, timed the same way (a whole process):
// the sqlite3 shell moving the image's bytes, kept as one value of a database with our store's settings (16 KB
// pages, WAL, synchronous FULL, page cache), into another table and back, one transaction each way (as our side writes the
// graphic out as an attachment and back into the text); floor_ratio is that floor over the tool's time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_records.h"
#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/noise.h"
#include "testkit/scratchdir.h"
#include "testkit/storebuilder.h"

namespace {

using benchkit::NewNote;

constexpr int kRuns = 3;
constexpr size_t kValueLimit = 40000;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("graphicstore") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

// Image bytes that do not repeat.
std::string Noise(size_t bytes) { return testkit::NoiseBytes(bytes, 2463534242u); }

// The item's values: a paragraph, the graphic, a paragraph; split between records, each value below kValueLimit.
std::vector<std::string> GraphicValues(const std::string& image) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Paragraph().Text("photo").Paragraph();
  b.Graphic(2, 1000, 800, image).Paragraph().Text("after");
  const std::vector<uint8_t> records = b.Records();
  const std::vector<size_t>& offsets = b.Offsets();
  std::vector<std::string> values(1);
  for (size_t i = 0; i < offsets.size(); ++i) {
    const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : records.size();
    if (values.back().size() + (end - offsets[i]) > kValueLimit) values.emplace_back();
    values.back().append(records.begin() + static_cast<long>(offsets[i]), records.begin() + static_cast<long>(end));
  }
  return values;
}

// The records of the stored "Body", values joined without their type words.
std::string StoredRecords(const char* database, NOTEID id) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::string out;
  if (NotesOpenDatabase(database, &db) != 0) return out;
  if (NotesOpenNote(db, id, 0, &note) == 0) {
    for (const std::vector<uint8_t>& v : testkit::ReadItemValues(note, "Body")) out.append(v.begin() + 2, v.end());
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  return out;
}

// ---- our side ----

int StoreAndInline(const char* database, NOTEID id) {
  const bool phases = std::getenv("GRAPHIC_STORAGE_PHASES") != nullptr;
  auto t = std::chrono::steady_clock::now();
  auto phase = [&](const char* what) {
    const auto now = std::chrono::steady_clock::now();
    if (phases) std::fprintf(stderr, "%s %.3f s\n", what, std::chrono::duration<double>(now - t).count());
    t = now;
  };
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);
  NotesStatus status = item->Connect(nullptr, database, id, "Body", 0, nullptr);
  for (const char* value : {"storage", "inline"}) {
    ZeltoRTChunk* graphic = status == 0 ? item->DefineChunk("Graphic 1") : nullptr;
    if (graphic == nullptr) {
      status = status != 0 ? status : 263;
      break;
    }
    graphic->status = 0;
    graphic->SetPropertyText("GraphicStorage", value, static_cast<uint16_t>(std::strlen(value)));
    status = graphic->status;
    phase(value);
    if (status == 0) status = item->Save();
    phase("save");
    if (status != 0) break;
  }
  delete item;
  if (status != 0) {
    std::printf("GraphicStorage %u\n", status);
    return 4;
  }
  return 0;
}

// ---- the rows ----

std::string g_self;
std::map<std::string, double> g_best;
const struct {
  const char* name;
  size_t bytes;
} kSizes[] = {{"5mb", 5u << 20}, {"50mb", 50u << 20}};

enum class Side { kOurs, kTool, kFloor };

// The floor's database: the image as the one value of "items", an empty "objects" (made outside the timed run).
bool MakeFloorDatabase(const std::string& db, const std::string& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  return benchkit::RunProcess({"sqlite3", db,
                               "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; CREATE TABLE items(b BLOB);"
                               " CREATE TABLE objects(b BLOB); INSERT INTO items VALUES(readfile('" + file + "'));"})
             .seconds >= 0;
}

const char kFloorMoves[] =
    "PRAGMA synchronous=FULL;"
    " BEGIN; INSERT INTO objects SELECT b FROM items; DELETE FROM items; COMMIT;"
    " BEGIN; INSERT INTO items SELECT b FROM objects; DELETE FROM objects; COMMIT;";

void BM_Storage(benchmark::State& state, std::string name, size_t bytes, Side side) {
  const bool ours = side == Side::kOurs;
  DataDir data;
  const std::string image = Noise(bytes);
  const std::vector<std::string> values = GraphicValues(image);
  const std::string file = data.dir + "/image.bin";
  std::ofstream(file, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  double best = -1;
  int round = 0;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      std::vector<std::string> args;
      std::string db, before;
      NOTEID id = 0;
      if (ours) {
        db = "store-" + name + "-" + std::to_string(round++) + ".nsf";
        id = NewNote(db, values);
        before = StoredRecords(db.c_str(), id);
        args = {g_self, "--store", db, std::to_string(id)};
      } else if (side == Side::kFloor) {
        const std::string floorDb = data.dir + "/floor.db";
        if (!MakeFloorDatabase(floorDb, file)) {
          state.SkipWithError("the sqlite3 shell failed");
          return;
        }
        args = benchkit::StoreShell(floorDb, kFloorMoves);
      } else {
        args = {"cp", file, data.dir + "/copy.bin"};
      }
      const benchkit::ProcessRun r = benchkit::RunProcess(args);
      // Checked outside the timed run: the records come back whole (compared joined, as the values may split
      // them differently); the floor's bytes are back in their table.
      bool whole = !ours || (r.seconds >= 0 && StoredRecords(db.c_str(), id) == before);
      if (side == Side::kFloor && r.seconds >= 0) {
        whole = benchkit::RunProcess({"sqlite3", data.dir + "/floor.db",
                                      "SELECT CASE WHEN (SELECT sum(length(b)) FROM items) = " +
                                          std::to_string(bytes) + " AND (SELECT count(*) FROM objects) = 0"
                                          " THEN 1 ELSE abs(-9223372036854775807 - 1) END;"})
                    .seconds >= 0;
      }
      if (!db.empty()) std::remove(db.c_str());
      if (r.seconds < 0 || !whole) {
        state.SkipWithError(r.seconds < 0 ? "the program failed" : "the records differ after the round trip");
        return;
      }
      if (best < 0 || r.seconds < best) best = r.seconds;
    }
    state.SetIterationTime(best);
  }
  g_best[name + (ours ? "/ours" : side == Side::kFloor ? "/floor" : "/tool")] = best;
}

void BM_StorageRow(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(0);
  benchkit::ReportRow(state, "GraphicStorage storage+inline: 50 MB graphic (growth from 5 MB), vs cp",
                      g_best["50mb/ours"], g_best["50mb/tool"], g_best["50mb/ours"] / g_best["5mb/ours"]);
  state.counters["ratio_5mb"] = g_best["5mb/ours"] / g_best["5mb/tool"];
  benchkit::ReportStoreFloor(state, g_best["50mb/floor"], g_best["50mb/tool"]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--store")
    return StoreAndInline(argv[2], static_cast<NOTEID>(std::strtoul(argv[3], nullptr, 10)));
  if (argc == 4 && std::string(argv[1]) == "--note") {  // a note of an N MB graphic, for runs by hand
    std::printf("%u\n", NewNote(argv[2], GraphicValues(Noise(std::strtoul(argv[3], nullptr, 10) << 20))));
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--phases") {  // one in-process run, its phases on standard error
    ::setenv("GRAPHIC_STORAGE_PHASES", "1", 1);
    DataDir data;
    const NOTEID id = NewNote("phases.nsf", GraphicValues(Noise(std::strtoul(argv[2], nullptr, 10) << 20)));
    return StoreAndInline("phases.nsf", id);
  }
  g_self = benchkit::SelfPath();
  for (const auto& s : kSizes) {
    benchmark::RegisterBenchmark((std::string("GraphicStorage/") + s.name + "/ours").c_str(), BM_Storage, s.name,
                                 s.bytes, Side::kOurs)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("GraphicStorage/") + s.name + "/cp").c_str(), BM_Storage, s.name,
                                 s.bytes, Side::kTool)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  if (benchkit::HaveProgram("sqlite3"))
    benchmark::RegisterBenchmark("GraphicStorage/50mb/floor", BM_Storage, std::string("50mb"), size_t{50} << 20,
                                 Side::kFloor)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  else
    std::fprintf(stderr, "no sqlite3 shell (Debian package sqlite3): the row has no store floor\n");
  benchmark::RegisterBenchmark("GraphicStorage/row", BM_StorageRow)->UseManualTime()->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
