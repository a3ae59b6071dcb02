// Row exports of a collection as a user runs them, whole process against whole process:
//   CSV   `zelto_rows <db> csv <file> Subject,Form,Author,Category,Status,Region`
//   JSON  `zelto_rows <db> json <file> ... IncludeUNID=No`
// against the store floor: the `sqlite3` shell selecting the same six items of every document from the store's own
// file (`-csv`, `-json`), a whole process on the same database with the store's settings (page cache). The outputs must be the
// same: the same rows and values as Python's csv and json modules read them back. Each side runs three times, alternating, at 10,000 and 100,000
// documents; the fastest run counts. Counters: ours_s and tool_s at 100,000, ratio = ours / floor,
// growth = time(100,000) / time(10,000), all on the wall clock; the same on processor time (user and system, the
// steadier figure on a loaded machine): ours_cpu_s, tool_cpu_s, cpu_ratio, cpu_growth; and the peak resident memory of
// each side at 100,000 (ours_peak_mb, tool_peak_mb).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kRuns = 3;
constexpr char kFields[] = "Subject,Form,Author,Category,Status,Region";
const char* const kItems[] = {"Subject", "Form", "Author", "Category", "Status", "Region"};

// ZELTO_ROWS_KEEP=<folder>: the data directory is copied there at the end (to compare the outputs by hand).
struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("rows") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
  ~DataDir() {
    if (const char* keep = std::getenv("ZELTO_ROWS_KEEP")) benchkit::RunProcess({"cp", "-r", dir, keep});
  }
};

// n documents with six text items (one with a comma and quotation marks now and then).
bool FillDatabase(const std::string& name, int n) {
  if (PlatformCreateDatabase(name.c_str(), "bench", nullptr) != 0) return false;
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(name.c_str(), &db) != 0) return false;
  const char* words[] = {"alpha", "budget", "gamma", "delta", "memo", "plan", "quarterly", "revenue"};
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    NOTEHANDLE h = NULLHANDLE;
    if (NotesCreateNote(db, &h) != 0) return false;
    for (int k = 0; k < 6 && ok; ++k) {
      std::string v = std::string(words[(i + k) % 8]) + " " + std::to_string(i * 7 + k);
      if (k == 0 && i % 10 == 0) v += ", with \"quotes\"";
      ok = NotesSetItemText(h, kItems[k], v.c_str(), 0xFFFF) == 0;
    }
    ok = ok && NotesUpdateNote(h, 0) == 0;
    NotesCloseNote(h);
  }
  NotesCloseDatabase(db);
  return ok;
}

std::string FloorSql() {
  // The query; the shell runs it with the store's settings (StoreShell).
  std::string sql = "SELECT ";
  for (int k = 0; k < 6; ++k) {
    std::string fold = kItems[k];
    for (char& c : fold) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    sql += std::string(k ? ", " : "") + "(SELECT CAST(i.value AS TEXT) FROM items i WHERE i.note_id = n.note_id AND "
           "i.name_fold = '" + fold + "') AS " + kItems[k];
  }
  return sql + " FROM notes n WHERE n.note_class = 1 ORDER BY n.note_id;";
}

void Export(benchmark::State& state, const char* format) {
  if (!benchkit::HaveProgram("sqlite3")) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  const bool json = std::string(format) == "json";
  const std::string self = benchkit::SelfPath();
  const std::string program = self.substr(0, self.rfind('/') + 1) + "zelto_rows";
  DataDir data;
  benchkit::RunProcess({"sh", "-c", "echo StoreDurability=normal >> " + data.dir + "/notes.ini"});
  double ours[2] = {-1, -1}, floor[2] = {-1, -1}, oursCpu[2] = {-1, -1}, floorCpu[2] = {-1, -1};
  double oursPeak[2] = {-1, -1}, floorPeak[2] = {-1, -1};  // the least peak resident memory of the runs, MB
  auto keepLeast = [](double* best, double s) {
    if (s >= 0 && (*best < 0 || s < *best)) *best = s;
  };
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int n = scale == 0 ? 10000 : (std::getenv("ZELTO_ROWS_SMALL") != nullptr ? 20000 : 100000);
      const std::string db = "rows" + std::to_string(n) + ".nsf";
      if (!FillDatabase(db, n)) {
        state.SkipWithError("fill failed");
        return;
      }
      const std::string path = data.dir + "/" + db;
      const std::string oursOut = data.dir + (json ? "/ours.json" : "/ours.csv");
      const std::string toolOut = data.dir + "/tool.txt";
      std::vector<std::string> ourArgs = {program, db, format, oursOut, kFields};
      if (json) ourArgs.push_back("IncludeUNID=No");
      const std::vector<std::string> toolArgs =
          benchkit::StoreShell(path, FloorSql(), {json ? "-json" : "-csv"});
      for (int r = 0; r < kRuns; ++r) {
        const benchkit::ProcessRun mine = benchkit::RunProcess(ourArgs, "/dev/null");
        const double s = mine.seconds;
        if (s < 0) ours[scale] = -2;
        else if (ours[scale] != -2 && (ours[scale] < 0 || s < ours[scale])) ours[scale] = s;
        if (s >= 0) keepLeast(&oursCpu[scale], mine.cpu_seconds);
        if (s >= 0) keepLeast(&oursPeak[scale], static_cast<double>(mine.max_rss_kb) / 1024.0);
        const benchkit::ProcessRun tool = benchkit::RunProcess(toolArgs, toolOut);
        if (tool.seconds < 0) floor[scale] = -2;
        else if (floor[scale] != -2) keepLeast(&floor[scale], tool.seconds);
        if (tool.seconds >= 0) keepLeast(&floorCpu[scale], tool.cpu_seconds);
        if (tool.seconds >= 0) keepLeast(&floorPeak[scale], static_cast<double>(tool.max_rss_kb) / 1024.0);
      }
      // A side that did not run or did not exit 0 is named as such: its output is missing or cut short, and the
      // comparison below would call that a difference.
      if (ours[scale] < 0) {
        state.SkipWithError(("zelto_rows failed or is missing (" + program + ")").c_str());
        return;
      }
      if (floor[scale] < 0) {
        state.SkipWithError("the sqlite3 shell failed");
        return;
      }
      // The same documents and values, as the standard readers give them back (the export's text values are
      // HTML text: unescaped before the comparison).
      const char* compare =
          json ? "import json,sys,html\n"
                 "a=json.load(open(sys.argv[1]))['vexil-results']['documents']\n"
                 "a=[{k: html.unescape(v) for k, v in d.items()} for d in a]\n"
                 "b=json.load(open(sys.argv[2]))\n"
                 "sys.exit(0 if a == b else 1)"
               : "import csv,sys,html\n"
                 "a=[[html.unescape(c) for c in r] for r in csv.reader(open(sys.argv[1], newline=''))]\n"
                 "b=list(csv.reader(open(sys.argv[2], newline='')))\n"
                 "sys.exit(0 if a == b and len(a) > 0 else 1)";
      const bool same =
          benchkit::RunProcess({"/usr/bin/python3", "-c", compare, oursOut, toolOut}).seconds >= 0;
      if (!same) {
        state.SkipWithError("outputs differ");
        return;
      }
    }
    state.SetIterationTime(ours[1] > 0 ? ours[1] : 0);
  }
  const std::string work = std::string("row export to ") + (json ? "JSON" : "CSV") +
                           ", 100,000 docs x 6 items vs sqlite3 shell floor";
  benchkit::ReportRow(state, work, ours[1], floor[1], ours[0] > 0 && ours[1] > 0 ? ours[1] / ours[0] : 0);
  state.counters["tool_is_floor"] = 1;
  if (oursCpu[0] > 0 && oursCpu[1] > 0 && floorCpu[1] > 0) {
    state.counters["ours_cpu_s"] = oursCpu[1];
    state.counters["tool_cpu_s"] = floorCpu[1];
    state.counters["cpu_ratio"] = oursCpu[1] / floorCpu[1];
    state.counters["cpu_growth"] = oursCpu[1] / oursCpu[0];
  }
  if (oursPeak[1] > 0 && floorPeak[1] > 0) {
    state.counters["ours_peak_mb"] = oursPeak[1];
    state.counters["tool_peak_mb"] = floorPeak[1];
  }
}

void BM_RowExportCsv(benchmark::State& state) { Export(state, "csv"); }
void BM_RowExportJson(benchmark::State& state) { Export(state, "json"); }
BENCHMARK(BM_RowExportCsv)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowExportJson)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
