// ExportToEPub of a saved item with 200 pictures (50 MB of JPEG) as a user runs it (bench/programs/zelto_epub, which
// links libzelto.so: a session, the item connected from the store, the book made and attached, the note saved), against
// pandoc (Debian's) making an EPUB 2 book from the same chapter's XHTML and picture files (taken from our book), both
// whole processes taking turns, fastest of three. The pictures of both books are checked equal (same bytes, same
// number). Beside the row, the store floor: the sqlite3 shell reading the item's rows, which hold the pictures. The
// growth is time(200 pictures) / time(20 pictures) of our side. The processes' user and system time is reported beside
// (ours_cpu_s, tool_cpu_s, cpu_ratio, cpu_growth).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_records.h"
#include "media/attachments.h"
#include "media/zipstorage.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kLarge = 200;
constexpr int kSmall = 20;
constexpr int kRuns = 3;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("exportepub") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

std::vector<std::string> g_pictures;  // four different JPEG pictures of about 250 KB

// A note whose "Body" holds `count` pictures, one paragraph each; the id (0 on failure).
NOTEID StorePictures(const std::string& database, int count) {
  testkit::CdBuilder b;
  b.PabDefinition(1);
  for (int i = 0; i < count; ++i) {
    if (i > 0) b.Paragraph();
    b.PabReference(1).Text("Picture " + std::to_string(i) + " ");
    b.Graphic(2, 460, 330, g_pictures[static_cast<size_t>(i) % g_pictures.size()]);
  }
  return benchkit::NewNote(database, benchkit::PackedValues(b));
}

// The book attached to the saved note, written to path.
bool ExtractBook(const std::string& database, NOTEID id, const std::string& path) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (NotesOpenDatabase(database.c_str(), &db) != 0) return false;
  bool ok = NotesOpenNote(db, id, 0, &note) == 0;
  NotesBlockRef ref{};
  FILEOBJECT object{};
  ok = ok && FindAttachmentItem(note, "Drovantix.epub", 0, &ref, &object) == 0 &&
       NotesExtractFile(note, ref, path.c_str(), nullptr) == 0;
  if (note != NULLHANDLE) NotesCloseNote(note);
  NotesCloseDatabase(db);
  return ok;
}

// The entries of an archive file whose names end with one of the extensions: name and bytes.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& path, const char* ext) {
  std::vector<std::pair<std::string, std::string>> out;
  zipstorage zip(nullptr);
  if (ZipLoadFromFile(&zip, path.c_str()) != 0 || ZipOpenReader(&zip) != 0) return out;
  for (zipentry_info* e = ZipListEntries(&zip); e != nullptr; e = e->next) {
    const std::string name = e->name != nullptr ? e->name : "";
    if (name.size() < std::strlen(ext) || name.compare(name.size() - std::strlen(ext), std::string::npos, ext) != 0)
      continue;
    if (ZipReadEntry(&zip, e, 1) != 0) continue;
    out.emplace_back(name, std::string(reinterpret_cast<const char*>(GetZipEntryData(e)), e->length));
    ReleaseZipEntryData(e);
  }
  return out;
}

// The pictures of a book, sorted: equal lists mean the same pictures the same number of times.
std::vector<std::string> Pictures(const std::string& path) {
  std::vector<std::string> out;
  for (auto& e : Entries(path, ".jpg")) out.push_back(std::move(e.second));
  std::sort(out.begin(), out.end());
  return out;
}

// The peer's input: the chapter and the pictures of our book, unpacked as files (the chapter under text/, where its
// "../images/" references lead). The chapter's path, or empty.
std::string UnpackChapter(const std::string& book, const std::string& folder) {
  std::string chapter;
  std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/text' '" + folder + "/images'").c_str());
  for (const auto& e : Entries(book, "")) {
    const bool page = e.first.rfind("text/", 0) == 0 && e.first.find('/', 5) == std::string::npos &&
                      e.first.size() > 5 && e.first.compare(e.first.size() - 5, 5, ".html") == 0;
    if (!page && e.first.rfind("images/", 0) != 0) continue;
    const std::string path = folder + "/" + e.first;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return {};
    std::fwrite(e.second.data(), 1, e.second.size(), f);
    std::fclose(f);
    if (page) chapter = path;
  }
  return chapter;
}

std::string g_ours;  // bench/zelto_epub of this build

void BM_ExportToEPub(benchmark::State& state) {
  DataDir data;
  if (!benchkit::HaveProgram("pandoc") || !benchkit::HaveProgram("convert")) {
    state.SkipWithError("pandoc or convert (ImageMagick) is missing");
    return;
  }
  for (int i = 0; g_pictures.size() < 4; ++i) {
    const std::string file = data.dir + "/p" + std::to_string(i) + ".jpg";
    std::system(("convert -size 460x330 xc: -seed " + std::to_string(i + 1) + " +noise Random -quality 90 '" +
                 file + "'").c_str());
    g_pictures.push_back(benchkit::ReadFile(file));
    if (g_pictures.back().empty()) {
      state.SkipWithError("convert made no picture");
      return;
    }
  }
  double ours[2] = {-1, -1}, oursCpu[2] = {-1, -1};
  double peer = -1, peerCpu = -1, floor = -1;
  auto keep = [](double value, double* best) {
    if (value > 0 && (*best < 0 || value < *best)) *best = value;
  };
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int n = scale == 0 ? kSmall : kLarge;
      const std::string db = "epub" + std::to_string(n) + ".nsf";
      const NOTEID id = StorePictures(db, n);
      const std::string book = data.dir + "/ours" + std::to_string(n) + ".epub";
      const std::string peerBook = data.dir + "/peer" + std::to_string(n) + ".epub";
      std::string chapter;
      for (int i = 0; i < kRuns; ++i) {
        const benchkit::ProcessRun o = benchkit::RunProcess({g_ours, db, std::to_string(id)});
        if (o.seconds < 0) {
          state.SkipWithError("the export failed");
          return;
        }
        keep(o.seconds, &ours[scale]);
        keep(o.cpu_seconds, &oursCpu[scale]);
        if (scale == 0) continue;
        if (chapter.empty()) {
          if (!ExtractBook(db, id, book)) {
            state.SkipWithError("no book attached");
            return;
          }
          chapter = UnpackChapter(book, data.dir + "/peer");
        }
        const std::string textDir = chapter.substr(0, chapter.rfind('/'));
        const benchkit::ProcessRun p = benchkit::RunProcess(
            {"pandoc", "-f", "html", "-t", "epub2", "--resource-path=" + textDir, "-o", peerBook, chapter});
        keep(p.seconds, &peer);
        keep(p.cpu_seconds, &peerCpu);
      }
      if (scale == 1) {
        const std::vector<std::string> a = Pictures(book), b = Pictures(peerBook);
        if (a.size() != static_cast<size_t>(n) || a != b) {
          state.SkipWithError("the books do not hold the same pictures");
          return;
        }
        state.counters["book_bytes"] = static_cast<double>(benchkit::ReadFile(book).size());
        // Every byte of the item's rows read (written to /dev/null): at least the pictures' bytes.
        size_t pictureBytes = 0;
        for (int i = 0; i < n; ++i) pictureBytes += g_pictures[static_cast<size_t>(i) % g_pictures.size()].size();
        const std::string sql = "SELECT sum(writefile('/dev/null', value)) >= " + std::to_string(pictureBytes) +
                                " FROM items WHERE note_id = " + std::to_string(id) + " AND name_fold = 'body';";
        floor = benchkit::BestOfShell(kRuns, data.dir + "/" + db, sql, "1\n", data.dir + "/floor.out");
      }
    }
    state.SetIterationTime(ours[1] > 0 ? ours[1] : 0);
  }
  const double growth = ours[0] > 0 && ours[1] > 0 ? ours[1] / ours[0] : 0;
  benchkit::ReportRow(state, "ExportToEPub + Save of 200 stored pictures (50 MB) vs pandoc -t epub2", ours[1], peer,
                      growth);
  benchkit::ReportStoreFloor(state, floor, peer);
  state.counters["tool_is_floor"] = 0;
  // User and system time of both processes: on a loaded machine steadier than the wall clock.
  if (oursCpu[1] > 0 && peerCpu > 0) {
    state.counters["ours_cpu_s"] = oursCpu[1];
    state.counters["tool_cpu_s"] = peerCpu;
    state.counters["cpu_ratio"] = oursCpu[1] / peerCpu;
    if (oursCpu[0] > 0) state.counters["cpu_growth"] = oursCpu[1] / oursCpu[0];
  }
}
BENCHMARK(BM_ExportToEPub)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string self = benchkit::SelfPath();
  g_ours = self.substr(0, self.rfind('/')) + "/zelto_epub";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
