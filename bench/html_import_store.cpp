// HTML imported into a saved item as a user runs it (bench/programs/zelto_htmlimport, which links libzelto.so and
// its installed headers: a session, the note's "Body" connected, ZeltoRTChunk::AppendHTML of the file's text, Save),
// taking turns with the peer plus the store floor: the `tidy` program converting the same file ("tidy -q -asxml",
// a whole process) plus the `sqlite3` shell storing the saved item's bytes with the store's settings (one durable
// transaction writing a copy of the item's values and changing the note's row). tool_s is that sum; store_floor_s
// shows the shell alone.
//   Text     generated documents of 1 MB and 10 MB: headings, paragraphs with font runs and colours, a style sheet
//            of 500 rules; growth time(10 MB) / time(1 MB).
//   Tables   our renderer's HTML of a table of 25 and of 250 rows of 64 columns with row and column spans and
//            borders; growth time(250 rows) / time(25 rows).
// Beside the wall-clock row each side's processor time (user and system, least of the runs) is reported: ours_cpu_s,
// tool_cpu_s (peer plus floor), cpu_ratio and cpu_growth.
// Each import is checked: it answers 0 and the saved item holds the document's last text; the peer's output holds
// it too.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "bench_records.h"
#include "process_timer.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/scratchdir.h"
#include "testkit/storebuilder.h"

namespace {

constexpr int kRuns = 3;

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("htmlimportstore") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

std::string g_ours;  // bench/zelto_htmlimport of this build

// A document of about `bytes` bytes; its last paragraph holds the text "the end of it".
std::string TextDocument(size_t bytes) {
  static const char* const kColours[] = {"red", "#0000ff", "green", "#884400", "rgb(10,120,200)"};
  static const char* const kFaces[] = {"Arial", "Georgia", "Courier New", "Verdana", "Times New Roman"};
  std::string html = "<html><head><title>Generated</title><style>";
  for (int i = 0; i < 500; ++i)
    html += ".c" + std::to_string(i) + " { color: " + kColours[i % 5] + "; font-size: " + std::to_string(8 + i % 12) +
            "pt; margin-left: " + std::to_string(i % 30) + "px }\n";
  html += "</style></head><body>";
  for (int i = 0; html.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    if (i % 20 == 0) html += "<h2>Chapter " + n + "</h2>";
    html += "<p class=\"c" + std::to_string(i % 500) + "\" style=\"text-align:" + (i % 3 == 0 ? "center" : "left") +
            "\">Paragraph " + n + " has <b>bold</b>, <i>italic</i> and <font face=\"" + kFaces[i % 5] +
            "\" size=\"" + std::to_string(1 + i % 7) + "\" color=\"" + kColours[(i + 2) % 5] +
            "\">font runs</font> with <span style=\"color:" + kColours[i % 5] + "; font-size:" +
            std::to_string(9 + i % 9) + "pt\">coloured words</span> in them.</p>";
  }
  return html + "<p>the end of it</p></body></html>";
}

// A table of `rows` rows of 64 columns with spans and borders, as plain HTML (rendered by our renderer below).
std::string TableSource(int rows) {
  std::string html = "<table border=\"1\" style=\"border-collapse:collapse\">";
  for (int r = 0; r < rows; ++r) {
    html += "<tr>";
    for (int c = 0; c < 64; ++c) {
      if (r % 5 == 1 && c == 0) continue;  // covered by the row span above
      std::string attrs;
      if (r % 5 == 0 && c == 0) attrs = " rowspan=\"2\" bgcolor=\"yellow\"";
      if (r % 7 == 3 && c == 10) attrs = " colspan=\"2\" style=\"border-top:3px solid red\"";
      if (r % 7 == 3 && c == 11) continue;
      html += "<td" + attrs + ">r" + std::to_string(r) + "c" + std::to_string(c) + "</td>";
    }
    html += "</tr>";
  }
  return html + "</table><p>the end of it</p>";
}

NOTEID NewNote(const std::string& database) {
  return benchkit::SaveNewNote(database, [](NOTEHANDLE note) {
    NotesSetItemText(note, "Subject", "imported", 0xFFFF);
    return true;
  });
}

// Wall clock and processor time (user and system) of a side, each the least of its runs.
struct Times {
  double wall = -1;
  double cpu = -1;
  void Take(const benchkit::ProcessRun& r) {
    if (wall < 0 || r.seconds < wall) wall = r.seconds;
    if (cpu < 0 || r.cpu_seconds < cpu) cpu = r.cpu_seconds;
  }
};

// One size: ours (fastest of kRuns imports, each into a fresh note), the peer and the floor. False on a failure.
bool Measure(const DataDir& data, const std::string& html, const std::string& name, Times* ours, Times* peer,
             Times* floor) {
  const std::string htmlPath = data.dir + "/" + name + ".html", peerOut = data.dir + "/" + name + ".tidy.html";
  std::ofstream(htmlPath, std::ios::binary) << html;
  const std::string database = name + ".nsf";
  *ours = *peer = Times{};
  NOTEID id = 0;
  for (int i = 0; i < kRuns; ++i) {
    id = NewNote(database);
    if (id == 0) return false;
    const benchkit::ProcessRun o = benchkit::RunProcess({g_ours, database, std::to_string(id), htmlPath});
    // tidy answers 1 for a document with warnings: only 2 and above (errors, or no output) fail the run.
    const benchkit::ProcessRun p = benchkit::RunProcess({"tidy", "-q", "-asxml", htmlPath}, peerOut, 1);
    if (o.seconds < 0 || p.seconds < 0) return false;
    ours->Take(o);
    peer->Take(p);
  }
  if (!benchkit::StoredBodyHolds(database, id, "the end of it")) return false;
  if (!benchkit::HoldsWords(benchkit::ReadFile(peerOut), "the end of it")) return false;
  const benchkit::Fastest f = benchkit::SavedBodyFloor(data.dir, database, id, kRuns);
  floor->wall = f.wall;
  floor->cpu = f.cpu;
  return floor->wall > 0;
}

// The row in wall clock; beside it the same figures in processor time, steadier on a loaded machine.
void Report(benchmark::State& state, const char* work, const Times* ours, const Times& peer, const Times& floor) {
  const double tool = peer.wall + floor.wall;
  benchkit::ReportRow(state, work, ours[1].wall, tool, ours[0].wall > 0 ? ours[1].wall / ours[0].wall : 0);
  benchkit::ReportStoreFloor(state, floor.wall, tool);
  state.counters["tool_is_floor"] = 0;
  state.counters["tidy_s"] = peer.wall;
  state.counters["ours_small_s"] = ours[0].wall;
  const double toolCpu = peer.cpu + floor.cpu;
  state.counters["ours_cpu_s"] = ours[1].cpu;
  state.counters["tool_cpu_s"] = toolCpu;
  if (toolCpu > 0) state.counters["cpu_ratio"] = ours[1].cpu / toolCpu;
  if (ours[0].cpu > 0) state.counters["cpu_growth"] = ours[1].cpu / ours[0].cpu;
}

void BM_ImportHtmlText(benchmark::State& state) {
  DataDir data;
  if (!benchkit::HaveProgram("tidy") || !benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("the tidy program or the sqlite3 shell is missing");
    return;
  }
  Times ours[2], peer, floor;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      Times p, f;
      const size_t bytes = (scale == 0 ? 1u : 10u) * 1024 * 1024;
      if (!Measure(data, TextDocument(bytes), "text" + std::to_string(scale), &ours[scale], &p, &f)) {
        state.SkipWithError("an import or its check failed");
        return;
      }
      if (scale == 1) {
        peer = p;
        floor = f;
      }
    }
    state.SetIterationTime(ours[1].wall);
  }
  Report(state, "import 10 MB HTML into a saved item vs tidy -q -asxml plus sqlite3 storing the item",
         ours, peer, floor);
}
BENCHMARK(BM_ImportHtmlText)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Our renderer's HTML of the table (imported into a scratch note, rendered as HTML).
std::string RenderedTable(const DataDir& data, int rows) {
  const std::string database = "source" + std::to_string(rows) + ".nsf";
  const NOTEID id = NewNote(database);
  LSXLsiSession session;
  ZeltoRTItem item(&session);
  if (id == 0 || item.Connect("", database.c_str(), id, "Body", 1, nullptr) != 0) return "";
  ZeltoRTChunk* chunk = item.DefineChunk("Everything");
  if (chunk == nullptr || chunk->AppendHTML("INLINE", TableSource(rows).c_str(), nullptr) != 0) return "";
  // Through a file: a document this large outgrows the output buffer.
  const std::string path = data.dir + "/rendered" + std::to_string(rows) + ".html";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return "";
  char* html = chunk->GenerateHTML("", "HTML", "", 0, nullptr, file, nullptr, nullptr);
  std::string rest = html != nullptr ? html : "";
  if (html != nullptr) session.ZeltoDeallocPtr(html);
  std::fclose(file);
  return benchkit::ReadFile(path) + rest;
}

void BM_ImportHtmlTables(benchmark::State& state) {
  DataDir data;
  if (!benchkit::HaveProgram("tidy") || !benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("the tidy program or the sqlite3 shell is missing");
    return;
  }
  Times ours[2], peer, floor;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int rows = scale == 0 ? 25 : 250;
      const std::string html = RenderedTable(data, rows);
      Times p, f;
      if (html.find("r" + std::to_string(rows - 1) + "c63") == std::string::npos) {
        state.SkipWithError(("the render of the table failed: " + std::to_string(html.size()) + " bytes").c_str());
        return;
      }
      if (!Measure(data, html, "table" + std::to_string(rows), &ours[scale], &p, &f)) {
        state.SkipWithError("an import or its check failed");
        return;
      }
      if (scale == 1) {
        peer = p;
        floor = f;
      }
    }
    state.SetIterationTime(ours[1].wall);
  }
  Report(state, "import rendered table 250x64 with spans and borders vs tidy -q -asxml plus sqlite3 storing the item", ours,
         peer, floor);
}
BENCHMARK(BM_ImportHtmlTables)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  std::string self = benchkit::SelfPath();
  if (self.empty()) self = argv[0];
  g_ours = self.substr(0, self.rfind('/')) + "/zelto_htmlimport";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
