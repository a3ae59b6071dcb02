// EPUB 3 books of a collection as a user makes them (`zelto_collepub <db> Subject <book>`, a whole process) from
// 1,000 and 10,000 one-page documents saved in the store: documents per second and the growth
// time(10,000) / time(1,000), with the store floor beside (the sqlite3 shell reading the same documents' items from
// the store's own file).
// Each book is checked: it reads back with Python's zipfile, holds one chapter per document, "mimetype" first.
// Second row, the archive stage: the entries of the 10,000-document book packed again by our zip archive object and
// by minizip's zip writer (the library behind the `minizip` tool), both in this process, same entries in the same
// order, deflate at zlib's default level; both archives are read back and checked to hold the same entries with the
// same bytes. Fastest of three runs each.
#include <benchmark/benchmark.h>
#include <minizip/zip.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "media/zipstorage.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kRuns = 3;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("collepub") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

// n documents, each a "Subject" and a one-paragraph "Body".
bool FillDatabase(const std::string& name, int n) {
  if (PlatformCreateDatabase(name.c_str(), "bench", nullptr) != 0) return false;
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(name.c_str(), &db) != 0) return false;
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    testkit::CdBuilder b;
    b.Text("Page " + std::to_string(i) + ": the quarterly plan, its budget and the revenue of the region.");
    const std::vector<uint8_t> body = b.Records();
    NOTEHANDLE h = NULLHANDLE;
    if (NotesCreateNote(db, &h) != 0) return false;
    const std::string subject = "Document " + std::to_string(100000 + i);
    ok = NotesSetItemText(h, "Subject", subject.c_str(), 0xFFFF) == 0 &&
         NotesAppendItem(h, 0, "Body", TYPE_COMPOSITE, body.data() + 2, static_cast<DWORD>(body.size() - 2)) == 0 &&
         NotesUpdateNote(h, 0) == 0;
    NotesCloseNote(h);
  }
  NotesCloseDatabase(db);
  return ok;
}

// "<chapters> <first entry> <compression of the first>" of a book, by Python's zipfile.
std::string BookSummary(const std::string& book) {
  const std::string out = book + ".txt";
  benchkit::RunProcess({"/usr/bin/python3", "-c",
                        "import zipfile,sys,re\n"
                        "z=zipfile.ZipFile(sys.argv[1]); i=z.infolist(); assert z.testzip() is None\n"
                        "print(len([x for x in i if re.fullmatch(r'EPUB/xhtml/[0-9A-F]{32}\\.xhtml', x.filename)]),"
                        " i[0].filename, i[0].compress_type)",
                        book},
                       out);
  return benchkit::ReadFile(out);
}

void BM_CollectionEpub(benchmark::State& state) {
  const std::string self = benchkit::SelfPath();
  const std::string program = self.substr(0, self.rfind('/') + 1) + "zelto_collepub";
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  DataDir data;
  benchmark::DoNotOptimize(data.dir);
  benchkit::RunProcess({"sh", "-c", "echo StoreDurability=normal >> " + data.dir + "/notes.ini"});
  double ours[2] = {-1, -1}, oursCpu[2] = {-1, -1}, floor = -1;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int n = scale == 0 ? 1000 : 10000;
      const std::string db = "book" + std::to_string(n) + ".nsf";
      if (!FillDatabase(db, n)) {
        state.SkipWithError("fill failed");
        return;
      }
      const std::string book = data.dir + "/book" + std::to_string(n) + ".epub";
      for (int r = 0; r < kRuns; ++r) {
        const benchkit::ProcessRun run = benchkit::RunProcess({program, db, "Subject", book});
        const double s = run.seconds;
        if (s < 0) {
          state.SkipWithError("zelto_collepub failed");
          return;
        }
        if (ours[scale] < 0 || s < ours[scale]) ours[scale] = s;
        if (run.cpu_seconds > 0 && (oursCpu[scale] < 0 || run.cpu_seconds < oursCpu[scale]))
          oursCpu[scale] = run.cpu_seconds;
      }
      if (BookSummary(book) != std::to_string(n) + " mimetype 0\n") {
        state.SkipWithError(("book not as expected: " + BookSummary(book)).c_str());
        return;
      }
      if (scale == 1) {
        const std::string sql =
            "SELECT i.name_fold, length(i.value) FROM items i JOIN notes n ON n.note_id = i.note_id "
            "WHERE n.note_class = 1 AND i.name_fold IN ('subject', 'body') ORDER BY n.note_id;";
        for (int r = 0; r < kRuns; ++r) {
          const double t = benchkit::RunProcess(benchkit::StoreShell(data.dir + "/" + db, sql)).seconds;
          if (t >= 0 && (floor < 0 || t < floor)) floor = t;
        }
      }
    }
    state.SetIterationTime(ours[1] > 0 ? ours[1] : 0);
  }
  state.counters["docs_per_s"] = ours[1] > 0 ? 10000 / ours[1] : 0;
  // The process's user and system time: on a loaded machine steadier than the wall clock.
  if (oursCpu[0] > 0 && oursCpu[1] > 0) {
    state.counters["ours_cpu_s"] = oursCpu[1];
    state.counters["cpu_growth"] = oursCpu[1] / oursCpu[0];
  }
  benchkit::ReportRow(state, "EPUB 3 book of a collection, 10,000 one-page docs vs sqlite3 shell floor", ours[1], floor,
                      ours[0] > 0 ? ours[1] / ours[0] : 0);
  benchkit::ReportStoreFloor(state, floor, floor);
}

// The entries of a book, in order: name, bytes, stored.
struct entry_bytes {
  std::string name;
  std::string bytes;
  bool stored;
};

std::vector<entry_bytes> ReadEntries(const std::string& dir, const std::string& book) {
  std::vector<entry_bytes> out;
  const std::string folder = dir + "/unpacked";
  benchkit::RunProcess({"sh", "-c", "rm -rf '" + folder + "' && mkdir -p '" + folder + "' && cd '" + folder +
                                        "' && unzip -q '" + book + "'"});
  const std::string list = dir + "/list.txt";
  benchkit::RunProcess({"unzip", "-Z1", book}, list);
  const std::string names = benchkit::ReadFile(list);
  for (size_t start = 0, at; (at = names.find('\n', start)) != std::string::npos; start = at + 1) {
    const std::string name = names.substr(start, at - start);
    if (name.empty() || name.back() == '/') continue;
    out.push_back({name, benchkit::ReadFile(folder + "/" + name), name == "mimetype"});
  }
  return out;
}

bool PackOurs(const std::vector<entry_bytes>& entries, const std::string& path) {
  LSXLsiSession session;
  zipstorage zip(&session);
  if (ZipCreate(&zip, 0, nullptr) != 0) return false;
  for (const entry_bytes& e : entries)
    if (ZipAddEntry(&zip, e.name.c_str(), e.bytes.data(), static_cast<uint32_t>(e.bytes.size()), 1, 1, e.stored ? 1 : 0) != 0)
      return false;
  if (ZipCloseWriter(&zip) != 0) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(zip.buffer, 1, zip.used, f) == zip.used;
  return std::fclose(f) == 0 && ok;
}

bool PackMinizip(const std::vector<entry_bytes>& entries, const std::string& path) {
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (z == nullptr) return false;
  bool ok = true;
  for (const entry_bytes& e : entries) {
    zip_fileinfo info{};
    ok = ok && zipOpenNewFileInZip64(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     e.stored ? 0 : Z_DEFLATED, e.stored ? 0 : Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(z, e.bytes.data(), static_cast<unsigned>(e.bytes.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(z) == ZIP_OK;
  }
  return zipClose(z, nullptr) == ZIP_OK && ok;
}

// "name size crc" of every entry of an archive, by Python's zipfile.
std::string Listing(const std::string& archive) {
  const std::string out = archive + ".list";
  benchkit::RunProcess({"/usr/bin/python3", "-c",
                        "import zipfile,sys\n"
                        "z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None\n"
                        "for i in z.infolist(): print(i.filename, i.file_size, i.CRC)",
                        archive},
                       out);
  return benchkit::ReadFile(out);
}

void BM_CollectionEpubArchiveStage(benchmark::State& state) {
  const std::string self = benchkit::SelfPath();
  const std::string program = self.substr(0, self.rfind('/') + 1) + "zelto_collepub";
  DataDir data;
  benchkit::RunProcess({"sh", "-c", "echo StoreDurability=normal >> " + data.dir + "/notes.ini"});
  double ours = -1, tool = -1;
  for (auto _ : state) {
    if (!FillDatabase("pack.nsf", 10000)) {
      state.SkipWithError("fill failed");
      return;
    }
    const std::string book = data.dir + "/pack.epub";
    if (benchkit::RunProcess({program, "pack.nsf", "Subject", book}).seconds < 0) {
      state.SkipWithError("zelto_collepub failed");
      return;
    }
    const std::vector<entry_bytes> entries = ReadEntries(data.dir, book);
    const std::string a = data.dir + "/ours.zip", b = data.dir + "/minizip.zip";
    for (int r = 0; r < kRuns; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      if (!PackOurs(entries, a)) {
        state.SkipWithError("our packing failed");
        return;
      }
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      t0 = std::chrono::steady_clock::now();
      if (!PackMinizip(entries, b)) {
        state.SkipWithError("minizip packing failed");
        return;
      }
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (ours < 0 || s < ours) ours = s;
      if (tool < 0 || t < tool) tool = t;
    }
    const std::string la = Listing(a), lb = Listing(b);
    if (la.empty() || la != lb) {
      state.SkipWithError("the two archives differ");
      return;
    }
    state.counters["entries"] = static_cast<double>(entries.size());
    state.SetIterationTime(ours);
  }
  benchkit::ReportRow(state, "EPUB archive stage: the 10,000-doc book's entries packed, vs minizip's zip writer", ours,
                      tool, 0);
}

BENCHMARK(BM_CollectionEpub)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectionEpubArchiveStage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
