// Real pages imported as a user imports them, and the memory of a large page.
//   Pages    the 20 HTML pages of Debian's libffi8 manual (/usr/share/doc/libffi8/html), each imported into a note
//            of its own and saved, by bench/programs/zelto_htmlpages (libzelto.so and its installed headers, one
//            process), against the `tidy` program converting the same files ("tidy -q -asxml", one process for all
//            of them). Growth: the pages ten times over (200 notes, 200 files) against once.
//   Memory   a page of 1,000,000 "<p>x</p>" (about 9 MB) imported and saved by bench/programs/zelto_htmlimport,
//            against the parser alone (this program started with "--parse": tidyParseBuffer and tidyCleanAndRepair
//            of the same file, no output) as a whole process; the peak resident sizes of both, and their ratio.
// Each side's processor time (user and system, least of the runs) is reported beside the wall clock: ours_cpu_s,
// tool_cpu_s, cpu_ratio and cpu_growth. Checked: every import answers 0 and each saved item holds a word of its
// page's body, which the peer's output holds too.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_records.h"
#include "platform/store/store.h"
#include "process_timer.h"
#include "testkit/scratchdir.h"
#include "testkit/storebuilder.h"

namespace {

constexpr int kRuns = 3;
constexpr char kPagesFolder[] = "/usr/share/doc/libffi8/html";

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("htmlimportpages") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

std::string g_self;
std::string g_folder;  // where the user programs of this build are

struct Times {
  double wall = -1;
  double cpu = -1;
  long peak_kb = 0;
  void Take(const benchkit::ProcessRun& r) {
    if (wall < 0 || r.seconds < wall) wall = r.seconds;
    if (cpu < 0 || r.cpu_seconds < cpu) cpu = r.cpu_seconds;
    peak_kb = std::max(peak_kb, r.max_rss_kb);
  }
};

// The parser alone: parse and clean-up of the file, nothing written.
int ParseOnly(const char* path) {
  const std::string html = benchkit::ReadFile(path);
  TidyDoc doc = tidyCreate();
  tidyOptSetBool(doc, TidyQuiet, yes);
  tidyOptSetBool(doc, TidyShowWarnings, no);
  tidyOptSetBool(doc, TidyForceOutput, yes);
  tidySetCharEncoding(doc, "utf8");
  TidyBuffer input, errors;
  tidyBufInit(&input);
  tidyBufInit(&errors);
  tidySetErrorBuffer(doc, &errors);
  tidyBufAppend(&input, const_cast<char*>(html.data()), static_cast<uint>(html.size()));
  int rc = tidyParseBuffer(doc, &input);
  if (rc >= 0) rc = tidyCleanAndRepair(doc);
  const bool whole = tidyGetBody(doc) != nullptr && tidyGetChild(tidyGetBody(doc)) != nullptr;
  tidyBufFree(&input);
  tidyBufFree(&errors);
  tidyRelease(doc);
  return rc >= 0 && whole ? 0 : 1;
}

// A word of the page's body text (the first of eight letters or more outside tags), to find in both outputs.
std::string BodyWord(const std::string& html) {
  size_t at = html.find("<body");
  if (at == std::string::npos) return "";
  bool inTag = false;
  std::string word;
  for (; at < html.size(); ++at) {
    const char c = html[at];
    if (c == '<') inTag = true;
    if (!inTag && std::isalpha(static_cast<unsigned char>(c))) {
      word += c;
      continue;
    }
    if (word.size() >= 8) return word;
    word.clear();
    if (c == '>') inTag = false;
  }
  return word.size() >= 8 ? word : "";
}

NOTEID NewNote(const std::string& database) {
  return benchkit::SaveNewNote(database, [](NOTEHANDLE note) {
    NotesSetItemText(note, "Subject", "page", 0xFFFF);
    return true;
  });
}

struct Page {
  std::string path;
  std::string word;
};

std::vector<Page> Pages() {
  std::vector<Page> pages;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kPagesFolder, ec)) {
    const std::string path = e.path().string();
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".html") == 0)
      pages.push_back({path, BodyWord(benchkit::ReadFile(path))});
  }
  std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.path < b.path; });
  return pages;
}

// The pages `copies` times over: ours into a note each (one process), the peer on the same list of files.
bool MeasurePages(const DataDir& data, const std::vector<Page>& pages, int copies, Times* ours, Times* peer) {
  const std::string database = "pages" + std::to_string(copies) + ".nsf";
  std::vector<std::string> files;
  for (int c = 0; c < copies; ++c)
    for (const Page& p : pages) files.push_back(p.path);
  const std::string peerOut = data.dir + "/tidy" + std::to_string(copies) + ".xhtml";
  // tidy answers 1 for a page with warnings: only 2 and above (errors, or no output) fail the run.
  std::vector<std::string> tidy = {"sh", "-c", "tidy -q -asxml \"$@\"; [ $? -le 1 ]", "tidy"};
  tidy.insert(tidy.end(), files.begin(), files.end());
  std::vector<NOTEID> ids;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<std::string> argv = {g_folder + "/zelto_htmlpages", database};
    ids.clear();
    for (const std::string& f : files) {
      const NOTEID id = NewNote(database);
      if (id == 0) return false;
      ids.push_back(id);
      argv.push_back(std::to_string(id) + "=" + f);
    }
    const benchkit::ProcessRun o = benchkit::RunProcess(argv);
    const benchkit::ProcessRun p = benchkit::RunProcess(tidy, peerOut);
    if (o.seconds < 0 || p.seconds < 0) return false;
    ours->Take(o);
    peer->Take(p);
  }
  const std::string peerText = benchkit::ReadFile(peerOut);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& word = pages[i % pages.size()].word;
    if (word.empty()) continue;
    if (!benchkit::StoredBodyHolds(database, ids[i], word) || peerText.find(word) == std::string::npos) return false;
  }
  return true;
}

void BM_ImportRealPages(benchmark::State& state) {
  DataDir data;
  const std::vector<Page> pages = Pages();
  if (pages.size() < 20 || !benchkit::HaveProgram("tidy")) {
    state.SkipWithError("the pages of libffi8 or the tidy program are missing");
    return;
  }
  const std::vector<Page> twenty(pages.begin(), pages.begin() + 20);
  Times ours[2], peer[2];
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      if (!MeasurePages(data, twenty, scale == 0 ? 1 : 10, &ours[scale], &peer[scale])) {
        state.SkipWithError("an import, its save or its check failed");
        return;
      }
    }
    state.SetIterationTime(ours[0].wall);
  }
  benchkit::ReportRow(state, "import 20 real pages into 20 saved notes vs tidy -q -asxml on the same files",
                      ours[0].wall, peer[0].wall, ours[1].wall / ours[0].wall);
  state.counters["ours_cpu_s"] = ours[0].cpu;
  state.counters["tool_cpu_s"] = peer[0].cpu;
  if (peer[0].cpu > 0) state.counters["cpu_ratio"] = ours[0].cpu / peer[0].cpu;
  state.counters["tool_is_floor"] = 0;
  if (ours[0].cpu > 0) state.counters["cpu_growth"] = ours[1].cpu / ours[0].cpu;
  state.counters["ours_200_s"] = ours[1].wall;
  state.counters["tool_200_s"] = peer[1].wall;
}
BENCHMARK(BM_ImportRealPages)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ImportPeakMemory(benchmark::State& state) {
  DataDir data;
  const std::string path = data.dir + "/million.html";
  {
    std::string html = "<html><head><title>t</title></head><body>\n";
    html.reserve(9'100'000);
    for (int i = 0; i < 1'000'000; ++i) html += "<p>x</p>\n";
    html += "<p>the end of it</p></body></html>\n";
    std::ofstream(path, std::ios::binary) << html;
  }
  const std::string database = "million.nsf";
  Times ours, peer;
  NOTEID id = 0;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      id = NewNote(database);
      const benchkit::ProcessRun o =
          benchkit::RunProcess({g_folder + "/zelto_htmlimport", database, std::to_string(id), path});
      const benchkit::ProcessRun p = benchkit::RunProcess({g_self, "--parse", path});
      if (id == 0 || o.seconds < 0 || p.seconds < 0) {
        state.SkipWithError("an import or the parse failed");
        return;
      }
      ours.Take(o);
      peer.Take(p);
    }
    if (!benchkit::StoredBodyHolds(database, id, "the end of it")) {
      state.SkipWithError("the saved item lacks the page's last text");
      return;
    }
    state.SetIterationTime(ours.wall);
  }
  benchkit::ReportRow(state, "import 1,000,000 <p> (9 MB) into a saved item vs libtidy parse+clean alone",
                      ours.wall, peer.wall, 0);
  state.counters["ours_cpu_s"] = ours.cpu;
  state.counters["tool_cpu_s"] = peer.cpu;
  if (peer.cpu > 0) state.counters["cpu_ratio"] = ours.cpu / peer.cpu;
  state.counters["tool_is_floor"] = 0;
  state.counters["ours_peak_mb"] = static_cast<double>(ours.peak_kb) / 1024;
  state.counters["tool_peak_mb"] = static_cast<double>(peer.peak_kb) / 1024;
  if (peer.peak_kb > 0) state.counters["peak_ratio"] = static_cast<double>(ours.peak_kb) / peer.peak_kb;
}
BENCHMARK(BM_ImportPeakMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--parse") == 0) return ParseOnly(argv[2]);
  g_self = benchkit::SelfPath();
  if (g_self.empty()) g_self = argv[0];
  g_folder = g_self.substr(0, g_self.rfind('/'));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
