// Graphics in rich text:
//   Insert  InsertGraphicFromFile as a user runs it, whole process against whole process: this program started
//           again with "--insert DB NOTEID FILE" (connect the item, AppendGraphic of the file, save the note)
//           against `cp FILE COPY`, for JPEGs of about 1, 10 and 100 MB made by ImageMagick (noise at quality 100).
//           The row reports the 100 MB times, the ratio and our growth time(100 MB) / time(10 MB). Checked once:
//           the stored graphic exported back (ExportGraphicToFile) equals the file. The row's store_floor_s is the
//           store's own least work for the same bytes, timed the same way (a whole process): the sqlite3 shell
//           writing the 100 MB file as one value into a new database with our store's settings (16 KB pages, WAL,
//           synchronous FULL, page cache); floor_ratio is that floor over the tool's time.
//   Fixup   FixupGraphics over an item of 1,000 and 10,000 graphics whose image headers count one segment too
//           many, in process (connect, repair, save); the row's growth is time(10,000) / time(1,000). Checked
//           once: the repair counts every graphic and a verify run afterwards finds none.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_records.h"
#include "chunk/rtchunki.h"
#include "media/imageexport.h"
#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

using benchkit::NewNote;

constexpr int kRuns = 3;
constexpr size_t kValueLimit = 40000;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("graphic") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

std::string Records(const testkit::CdBuilder& b) {
  const std::vector<uint8_t> r = b.Records();
  return std::string(r.begin(), r.end());
}

// ---- our side of the insert ----

int Insert(const char* database, NOTEID id, const char* file) {
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);
  NotesStatus status = item->Connect(nullptr, database, id, "Body", 0, nullptr);
  if (status != 0) {
    std::printf("connect %u\n", status);
    return 2;
  }
  item->import_native_images = 1;
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  if (all == nullptr) return 3;
  const auto t0 = std::chrono::steady_clock::now();
  status = all->AppendGraphic(nullptr, file, nullptr);
  const auto t1 = std::chrono::steady_clock::now();
  if (status == 0) status = item->Save();
  if (std::getenv("GRAPHIC_SPEED_PHASES") != nullptr)
    std::fprintf(stderr, "append %.3f s, save %.3f s\n", std::chrono::duration<double>(t1 - t0).count(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());
  delete item;
  if (status != 0) std::printf("insert %u\n", status);
  return status == 0 ? 0 : 4;
}

int Export(const char* database, NOTEID id, const char* out) {
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);
  if (item->Connect(nullptr, database, id, "Body", 0, nullptr) != 0) return 2;
  cdlist_info* list = LoadRecordList(item, 0, NULLHANDLE, nullptr);
  cdrecord_info* graphic = list != nullptr ? list->first : nullptr;
  while (graphic != nullptr && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->next;
  struct {
    LSXLsiSession* session;
  } context{&session};  // the exporter's context: a record whose first member is the session
  const NotesStatus status = graphic != nullptr ? ExportGraphicToFile(&context, out, graphic) : 263;
  if (list != nullptr) DestroyRecordList(&session, list);
  delete item;
  return status == 0 ? 0 : 3;
}

// ---- the insert rows ----

std::string g_self;
std::map<std::string, double> g_best;

const struct {
  const char* name;
  int side;
} kJpegs[] = {{"1mb", 600}, {"10mb", 1900}, {"100mb", 6000}};

bool MakeJpegs() {
  for (const auto& j : kJpegs) {
    const std::string file = std::string("photo-") + j.name + ".jpg";
    if (::access(file.c_str(), R_OK) == 0) continue;
    const std::string size = std::to_string(j.side) + "x" + std::to_string(j.side);
    if (benchkit::RunProcess({"convert", "-size", size, "xc:", "+noise", "Random", "-quality", "100", file}).seconds <
        0)
      return false;
  }
  return true;
}

void BM_Insert(benchmark::State& state, std::string name, bool ours) {
  const std::string file = "photo-" + name + ".jpg";
  double best = -1;
  int round = 0;
  for (auto _ : state) {
    std::vector<std::string> args;
    if (ours) {
      // A fresh note each time, made outside the timed run.
      const std::string db = "insert-" + name + "-" + std::to_string(round++) + ".nsf";
      const NOTEID id = NewNote(db, {Records(testkit::CdBuilder().Paragraph().Text("photo"))});
      args = {g_self, "--insert", db, std::to_string(id), file};
    } else {
      args = {"cp", file, "copy-" + name + ".jpg"};
    }
    const benchkit::ProcessRun r = benchkit::RunProcess(args);
    if (r.seconds < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    if (best < 0 || r.seconds < best) best = r.seconds;
    if (ours) std::remove(args[2].c_str());
  }
  g_best[name + (ours ? "/ours" : "/tool")] = best;
}

// The store floor: the sqlite3 shell storing the file's bytes with the settings of our store's databases, a new
// database each run (removed outside the timed run).
void BM_Floor(benchmark::State& state, std::string name) {
  const std::string file = "photo-" + name + ".jpg";
  const std::string db = "floor-" + name + ".db";
  // The shell answers the journal mode and the length stored: the bytes were all written.
  const std::string sql = "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                          " CREATE TABLE t(b BLOB); INSERT INTO t VALUES(readfile('" + file + "'));"
                          " SELECT length(b) FROM t;";
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    state.SkipWithError("no file");
    return;
  }
  const std::string expected = "wal\n" + std::to_string(info.st_size) + "\n";
  double best = -1;
  for (auto _ : state) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    const benchkit::ProcessRun r = benchkit::RunProcess(benchkit::StoreShell(db, sql), "floor.out");
    if (r.seconds < 0 || benchkit::ReadFile("floor.out") != expected) {
      state.SkipWithError("the sqlite3 shell failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    if (best < 0 || r.seconds < best) best = r.seconds;
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  g_best[name + "/floor"] = best;
}

void BM_InsertRow(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(0);
  benchkit::ReportRow(state, "InsertGraphicFromFile: 100 MB JPEG (growth from 10 MB), vs cp", g_best["100mb/ours"],
                      g_best["100mb/tool"], g_best["100mb/ours"] / g_best["10mb/ours"]);
  state.counters["ratio_1mb"] = g_best["1mb/ours"] / g_best["1mb/tool"];
  state.counters["ratio_10mb"] = g_best["10mb/ours"] / g_best["10mb/tool"];
  benchkit::ReportStoreFloor(state, g_best["100mb/floor"], g_best["100mb/tool"]);
}

bool CheckInsert() {
  for (const auto& j : kJpegs) {
    const std::string file = std::string("photo-") + j.name + ".jpg";
    const std::string db = std::string("check-") + j.name + ".nsf";
    const NOTEID id = NewNote(db, {Records(testkit::CdBuilder().Paragraph().Text("photo"))});
    const std::string out = std::string("back-") + j.name + ".jpg";
    const char* failed = nullptr;
    if (id == 0) failed = "the note";
    else if (benchkit::RunProcess({g_self, "--insert", db, std::to_string(id), file}, "insert.out").seconds < 0)
      failed = "insert";
    else if (benchkit::RunProcess({g_self, "--export", db, std::to_string(id), out}).seconds < 0) failed = "export";
    else if (benchkit::RunProcess({"cmp", file, out}).seconds < 0) failed = "cmp";
    if (failed != nullptr) {
      std::fprintf(stderr, "%s: %s failed (%s): the stored graphic is not the file\n", j.name, failed,
                   benchkit::ReadFile("insert.out").c_str());
      return false;
    }
    std::remove(db.c_str());
    std::remove(out.c_str());
  }
  return true;
}

// ---- the repair ----

// An item of `count` graphics, each announcing 3 segments and holding 2, between text paragraphs.
std::vector<std::string> DefectiveGraphics(int count) {
  std::vector<std::string> values(1);
  std::string first = "GIF89a";
  first += std::string("\x04\x00\x03\x00", 4);
  first.resize(400, 'g');
  const std::string second(400, 's');
  for (int i = 0; i < count; ++i) {
    testkit::CdBuilder b;
    b.Paragraph().Text("graphic " + std::to_string(i));
    CDGRAPHIC g{};
    g.Version = 2;
    b.Struct(SIG_CD_GRAPHIC, g);
    CDIMAGEHEADER ih{};
    ih.ImageType = 1;
    ih.Width = 4;
    ih.Height = 3;
    ih.ImageDataSize = 800;
    ih.SegCount = 3;
    b.Struct(SIG_CD_IMAGEHEADER, ih);
    const std::string* parts[] = {&first, &second};
    for (const std::string* data : parts) {
      CDIMAGESEGMENT s{};
      s.DataSize = s.SegSize = 400;
      b.Struct(SIG_CD_IMAGESEGMENT, s, *data);
    }
    const std::string r = Records(b);
    if (values.back().size() + r.size() > kValueLimit) values.emplace_back();
    values.back() += r;
  }
  return values;
}

struct Repair {
  uint16_t fixed = 0, left = 0;
  NotesStatus status = 0;
};

Repair RunFixup(const std::string& db, NOTEID id) {
  Repair r;
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);
  r.status = item->Connect(nullptr, db.c_str(), id, "Body", 0, nullptr);
  if (r.status == 0) {
    if (ZeltoRTChunk* all = item->DefineChunk("Everything")) {
      r.fixed = all->FixupGraphics(0, nullptr);
      r.status = item->Save();
      r.left = all->VerifyGraphics(0);
    }
  }
  delete item;
  return r;
}

std::map<int, double> g_fixup;

void BM_Fixup(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<std::string> values = DefectiveGraphics(count);
  double best = -1;
  int round = 0;
  for (auto _ : state) {
    const std::string db = "fixup-" + std::to_string(count) + "-" + std::to_string(round++) + ".nsf";
    const NOTEID id = NewNote(db, values);
    LSXLsiSession session;
    const auto start = std::chrono::steady_clock::now();
    auto* item = new ZeltoRTItem(&session);
    NotesStatus status = item->Connect(nullptr, db.c_str(), id, "Body", 0, nullptr);
    ZeltoRTChunk* all = status == 0 ? item->DefineChunk("Everything") : nullptr;
    const uint16_t fixed = all != nullptr ? all->FixupGraphics(0, nullptr) : 0;
    if (all != nullptr) status = item->Save();
    delete item;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::remove(db.c_str());
    if (status != 0 || fixed != static_cast<uint16_t>(count)) {
      state.SkipWithError("the repair failed");
      return;
    }
    state.SetIterationTime(seconds);
    if (best < 0 || seconds < best) best = seconds;
  }
  g_fixup[count] = best;
  state.counters["graphics_per_s"] = count / best;
}

void BM_FixupRow(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(0);
  benchkit::ReportRow(state, "FixupGraphics: 10,000 graphics (growth from 1,000)", g_fixup[10000], 0,
                      g_fixup[10000] / g_fixup[1000]);
}

bool CheckFixup() {
  const NOTEID id = NewNote("fixup-check.nsf", DefectiveGraphics(100));
  const Repair r = RunFixup("fixup-check.nsf", id);
  std::remove("fixup-check.nsf");
  if (r.status != 0 || r.fixed != 100 || r.left != 0) {
    std::fprintf(stderr, "the repair check failed: status %u, %u fixed, %u left\n", r.status, r.fixed, r.left);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--insert") == 0)
    return Insert(argv[2], static_cast<NOTEID>(std::strtoul(argv[3], nullptr, 10)), argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "--note") == 0) {  // a note to insert into, for runs by hand
    std::printf("%u\n", NewNote(argv[2], {Records(testkit::CdBuilder().Paragraph().Text("photo"))}));
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "--export") == 0)
    return Export(argv[2], static_cast<NOTEID>(std::strtoul(argv[3], nullptr, 10)), argv[4]);
  if (!benchkit::HaveProgram("convert")) {
    std::fprintf(stderr, "ImageMagick's convert is needed (Debian package imagemagick)\n");
    return 1;
  }
  DataDir data;
  if (data.dir.empty() || ::chdir(data.dir.c_str()) != 0) return 1;
  g_self = benchkit::SelfPath();
  if (g_self.empty()) return 1;
  if (!MakeJpegs() || !CheckInsert() || !CheckFixup()) return 1;

  for (const auto& j : kJpegs)
    for (bool ours : {true, false})
      benchmark::RegisterBenchmark((std::string("insert/") + (ours ? "zelto/" : "cp/") + j.name).c_str(), BM_Insert,
                                   std::string(j.name), ours)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(kRuns);
  if (benchkit::HaveProgram("sqlite3"))
    benchmark::RegisterBenchmark("insert/floor/100mb", BM_Floor, std::string("100mb"))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kRuns);
  else
    std::fprintf(stderr, "no sqlite3 shell (Debian package sqlite3): the row has no store floor\n");
  benchmark::RegisterBenchmark("row/insert", BM_InsertRow)->UseManualTime()->Iterations(1);
  benchmark::RegisterBenchmark("fixup", BM_Fixup)
      ->Arg(1000)
      ->Arg(10000)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kRuns);
  benchmark::RegisterBenchmark("row/fixup", BM_FixupRow)->UseManualTime()->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
