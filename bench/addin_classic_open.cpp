// A classic web open as a web server runs it: emhost, the host process of the build, loads libzelto.so as its
// add-in (notes.ini "HostAddins=") with classic editing enabled for the database, opens each of 1,000 and 10,000
// stored documents (the add-in's open worker renders Body into BodyWeb) and prints BodyWeb. The peer is a user's
// program doing the same work without the add-in (bench/programs/zelto_webrender: open, render Body into BodyWeb
// with the item's HTML export and the worker's own option text, print BodyWeb). Both are whole processes on the
// same database; every document's BodyWeb must be the same on both sides. Beside the rows, the store floor: the
// `sqlite3` shell reading every document's rows (notes and items) of the same file with the store's page cache, the
// least the opens' own reads cost any program.
// Each side runs seven times at 1,000 and five times at 10,000, taken in turn; the fastest run counts.
// ZELTO_CLASSIC_KEEP=<folder>: the data directory is copied there at the end (to compare the outputs by hand).
// Counters: ours_s, tool_s (the peer), ratio = ours / peer, growth = ours at 10,000 / ours at 1,000, and
// store_floor_s with floor_ratio = floor / peer; the same for the processes' user and system time (ours_cpu_s,
// tool_cpu_s, cpu_ratio, cpu_growth).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "addin/addin.h"
#include "chunk/rtchunki.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/scratchdir.h"

namespace {

constexpr char kDatabase[] = "b/classic.nsf";

std::string g_options;
void Capture(const addinconversion_info* call) {
  if (std::string(call->operation) == "ConvertToHTML") g_options = call->options;
}

// A data directory whose notes.ini loads libzelto.so into emhost and enables classic editing for folder b/.
struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("addinclassic") {
    ::mkdir((dir + "/b").c_str(), 0700);
    const std::string self = benchkit::SelfPath();
    std::ofstream ini(dir + "/notes.ini", std::ios::app);
    ini << "StoreDurability=normal\nHostAddins=" << self.substr(0, self.rfind('/')) << "/../libzelto.so\n"
        << "DrovantixClassicEnabled=1\nDrovantixClassic1=<b/>;*\n";
    ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1);  // the two sides' notes.ini
  }
  ~DataDir() {
    ::unsetenv("ZELTO_INI");
    if (const char* keep = std::getenv("ZELTO_CLASSIC_KEEP")) benchkit::RunProcess({"cp", "-r", dir, keep});
  }
};

// count documents, each with a Body of four paragraphs (one in bold); their note ids.
bool Fill(int count, std::vector<NOTEID>* ids) {
  if (PlatformCreateDatabase(kDatabase, "Bench", nullptr) != NOERROR) return false;
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(kDatabase, &db) != NOERROR) return false;
  auto session = std::make_unique<LSXLsiSession>();
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    if (NotesCreateNote(db, &note) != NOERROR) break;
    NotesSetItemText(note, "Form", "Memo", 0xFFFF);
    NotesSetItemText(note, "Subject", ("Document " + std::to_string(i)).c_str(), 0xFFFF);
    {
      ZeltoRTItem item(session.get());
      item.ConnectBackend(note, "Body", 1);
      ZeltoRTChunk* c = item.default_chunk;
      ok = c != nullptr;
      for (int p = 0; ok && p < 4; ++p) {
        const std::string text = "Paragraph " + std::to_string(p) + " of document " + std::to_string(i) +
                                 ", with some words to render and a few more words after them.";
        c->AppendText(text.c_str(), static_cast<uint16_t>(text.size()), p == 1 ? "+BOLD" : nullptr);
        c->AppendParagraph(nullptr, nullptr, nullptr, 0);
      }
      ok = ok && item.Commit() == NOERROR;
    }
    NOTEID id = 0;
    ok = ok && NotesUpdateNote(note, 0) == NOERROR && NotesGetNoteHeader(note, kNoteFieldId, &id) == NOERROR;
    NotesCloseNote(note);
    ids->push_back(id);
  }
  // The worker's option text for these documents, as its conversion hook reports it (one open in this process).
  if (ok) {
    ::setenv("ZELTO_PROCESS_IMAGE", "/opt/zelto/http.bin", 1);
    ok = MainEntryPoint() == NOERROR;
    SetAddInConversionHook(Capture);
    NOTEHANDLE note = NULLHANDLE;
    ok = ok && NotesOpenNote(db, ids->front(), 0, &note) == NOERROR;
    if (note != NULLHANDLE) NotesCloseNote(note);
    SetAddInConversionHook(nullptr);
    AddInProcessDetach();
    ::unsetenv("ZELTO_PROCESS_IMAGE");
    ok = ok && !g_options.empty();
  }
  NotesCloseDatabase(db);
  return ok;
}

// BodyWeb of each document from emhost's output ("t0 text 0 <text>" lines).
std::string HostTexts(const std::string& output) {
  std::istringstream in(output);
  std::string texts;
  const std::string mark = "t0 text 0 ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(mark, 0) == 0) texts += line.substr(mark.size()) + "\n";
  return texts;
}

struct Best {
  double ours = -1, peer = -1, floor = -1;
  double ours_cpu = -1, peer_cpu = -1;
};
std::map<int, Best> g_best;

void Keep(double seconds, double* best) {
  if (seconds >= 0 && (*best < 0 || seconds < *best)) *best = seconds;
}

void Run(benchmark::State& state, int count) {
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  const std::string self = benchkit::SelfPath();
  const std::string peerProgram = self.substr(0, self.rfind('/') + 1) + "zelto_webrender";
  const std::string host = benchkit::ToolPath("emhost");
  for (auto _ : state) {
    DataDir data;
    std::vector<NOTEID> ids;
    if (!Fill(count, &ids)) {
      state.SkipWithError("the documents could not be made");
      return;
    }
    std::ofstream script(data.dir + "/open.script"), idList(data.dir + "/ids.txt"),
        options(data.dir + "/options.txt", std::ios::binary);
    script << "db " << kDatabase << "\n";
    for (NOTEID id : ids) {
      script << "open " << id << "\ntext BodyWeb\n";
      idList << id << "\n";
    }
    options << g_options;
    script.close();
    idList.close();
    options.close();
    const std::string floorSql =
        "SELECT count(DISTINCT n.note_id), sum(length(i.value)) FROM notes n JOIN items i "
        "ON i.note_id = n.note_id WHERE n.note_class = 1;";
    const std::string floorOut = data.dir + "/floor.txt";
    if (benchkit::RunProcess(benchkit::StoreShell(data.dir + "/" + kDatabase, floorSql), floorOut).seconds < 0 ||
        benchkit::ReadFile(floorOut).rfind(std::to_string(count) + "|", 0) != 0) {
      state.SkipWithError("the floor's query failed");
      return;
    }
    const std::string floorAnswer = benchkit::ReadFile(floorOut);
    const std::vector<std::string> ourArgs = {host, "--image", "/opt/zelto/http.bin", data.dir + "/open.script"};
    const std::vector<std::string> peerArgs = {peerProgram, kDatabase, data.dir + "/ids.txt",
                                               data.dir + "/options.txt"};
    Best& best = g_best[count];
    const int runs = count >= 10000 ? 5 : 7;
    for (int r = 0; r < runs; ++r) {
      const benchkit::ProcessRun ours = benchkit::RunProcess(ourArgs, data.dir + "/ours.txt");
      const benchkit::ProcessRun peer = benchkit::RunProcess(peerArgs, data.dir + "/peer.txt");
      Keep(ours.seconds, &best.ours);
      Keep(peer.seconds, &best.peer);
      if (ours.seconds >= 0) Keep(ours.cpu_seconds, &best.ours_cpu);
      if (peer.seconds >= 0) Keep(peer.cpu_seconds, &best.peer_cpu);
      Keep(benchkit::BestOfShell(1, data.dir + "/" + kDatabase, floorSql, floorAnswer, floorOut), &best.floor);
      if (best.ours < 0 || best.peer < 0) {
        state.SkipWithError("a run failed");
        return;
      }
    }
    const std::string ours = HostTexts(benchkit::ReadFile(data.dir + "/ours.txt"));
    const std::string peer = benchkit::ReadFile(data.dir + "/peer.txt");
    if (ours.empty() || ours != peer || std::count(ours.begin(), ours.end(), '\n') != count ||
        ours.find("Paragraph 1 of document") == std::string::npos) {
      state.SkipWithError("the two sides' BodyWeb differ");
      return;
    }
    state.SetIterationTime(best.ours);
  }
  const Best& best = g_best[count];
  const double growth = count == 10000 && g_best[1000].ours > 0 ? best.ours / g_best[1000].ours : 0;
  benchkit::ReportRow(state,
                      "classic web open through emhost of " + std::to_string(count) +
                          " documents (Body rendered into BodyWeb), against a program rendering them with the "
                          "item's HTML export",
                      best.ours, best.peer, growth);
  benchkit::ReportStoreFloor(state, best.floor, best.peer);
  state.counters["tool_is_floor"] = 0;
  // The processes' own time (user and system), which the machine's load moves far less than the wall clock.
  if (best.ours_cpu > 0 && best.peer_cpu > 0) {
    state.counters["ours_cpu_s"] = best.ours_cpu;
    state.counters["tool_cpu_s"] = best.peer_cpu;
    state.counters["cpu_ratio"] = best.ours_cpu / best.peer_cpu;
    if (count == 10000 && g_best[1000].ours_cpu > 0) state.counters["cpu_growth"] = best.ours_cpu / g_best[1000].ours_cpu;
  }
}

void BM_ClassicOpen1000(benchmark::State& state) { Run(state, 1000); }
void BM_ClassicOpen10000(benchmark::State& state) { Run(state, 10000); }
BENCHMARK(BM_ClassicOpen1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassicOpen10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
