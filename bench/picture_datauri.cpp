// A picture stored in a note, written inline as a data URI, as whole processes against the standard tool on the
// same bytes: bench/programs/zelto_picture (a user's program linking libzelto.so) opens the note in the store and
// renders its rich text ("DataImages=Max") to standard output, against `base64 -w0` of the picture's file. The
// outputs are compared once before timing (the data URI's text equals the tool's). Pictures of 0.5 and 5 MB give
// the growth time(10n) / time(n) of our side. Ours, the tool and the floor run in turns, 11 rounds; each figure is
// the median of its runs. The speed and the growth are also given with each side's cost of starting a process (a
// run on a one-byte picture) taken off. Beside the row, the store floor: the sqlite3 shell reading the picture's
// item rows (its page cache set as the store sets it for large values), a whole process like both
// sides. And a model of our side, not a floor: a bare SQLite program (bench/models/picture_copy) that reads the
// note's values from the store's file into a buffer made the way our render makes its arena (copy_model_*), or reads
// them and writes them as base64 (copy_encode_model_*). On a loaded machine the processes' user and system time is
// steadier than the wall clock: ours_cpu_s, tool_cpu_s, cpu_ratio, floor_cpu_s, cpu_growth.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "process_timer.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"
#include "testkit/storebuilder.h"

namespace {

constexpr size_t kLarge = 5u << 20;
constexpr size_t kSmall = kLarge / 10;

std::string g_ours;   // bench/zelto_picture of this build
std::string g_model;  // bench/model_picture_copy of this build
std::string g_dir;   // the data directory
constexpr const char* kDatabase = "pictures.nsf";

// The picture's file, and a note of the database holding it in "Body" (its id in `note`).
std::string FileOf(size_t size, std::string* note) {
  const std::string path = g_dir + "/picture_" + std::to_string(size) + ".png";
  std::mt19937 rng(11);
  std::string data = "\x89PNG\r\n\x1a\n";
  data.resize(size < data.size() ? size : data.size());
  data.reserve(size);
  while (data.size() < size) data += static_cast<char>(rng() & 0xFF);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(kDatabase, &db) != 0) return path;
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Graphic(kImagePNG, 640, 480, data);
  const std::vector<uint8_t> records = b.Records();
  testkit::NoteBuilder builder(db);
  builder.RichTextValues("Body", std::string_view(reinterpret_cast<const char*>(records.data()), records.size()));
  *note = std::to_string(builder.Save());
  NotesCloseDatabase(db);
  return path;
}

// The data URI's text in our output equals the tool's output.
bool SameText(const std::string& path, const std::string& note) {
  const std::string ours = g_dir + "/ours.htm", tool = g_dir + "/tool.b64";
  if (benchkit::RunProcess({g_ours, kDatabase, note}, ours).seconds < 0) return false;
  if (benchkit::RunProcess({"base64", "-w0", path}, tool).seconds < 0) return false;
  const std::string html = benchkit::ReadFile(ours);
  const size_t at = html.find("base64,");
  if (at == std::string::npos) return false;
  const size_t end = html.find('"', at);
  return html.substr(at + 7, end - at - 7) == benchkit::ReadFile(tool);
}

void BM_PictureDataUri(benchmark::State& state) {
  std::string largeNote, smallNote, tinyNote;
  const std::string large = FileOf(kLarge, &largeNote), small = FileOf(kSmall, &smallNote);
  const std::string tiny = FileOf(1, &tinyNote);
  if (!SameText(large, largeNote) || !SameText(tiny, tinyNote)) {
    state.SkipWithError("the data URI differs from base64 -w0");
    return;
  }
  // Every byte of the picture's item rows read (written to /dev/null): at least the picture's bytes; through the
  // small page cache the store reads a large note's values with.
  const std::string floorSql = "PRAGMA cache_size=-256; "
                               "SELECT sum(writefile('/dev/null', value)) >= " + std::to_string(kLarge) +
                               " FROM items WHERE note_id = " + largeNote + " AND name_fold = 'body';";
  const std::string floorOut = g_dir + "/floor.out";
  // The model reads every value of the note (at least the picture's bytes) and, encoding, writes their text: 4
  // characters for every 3 bytes and for the last 1 or 2.
  const std::string database = g_dir + "/" + kDatabase;
  const std::vector<std::string> copyModel = {g_model, database, largeNote},
                                 encodeModel = {g_model, database, largeNote, "encode"};
  const bool copyRead = benchkit::RunProcess(copyModel, floorOut).seconds > 0;
  const unsigned long long valueBytes = copyRead ? std::strtoull(benchkit::ReadFile(floorOut).c_str(), nullptr, 10) : 0;
  const bool copyRuns = valueBytes >= kLarge;
  const bool encodeRuns = copyRuns && benchkit::RunProcess(encodeModel, floorOut).seconds > 0 &&
                          benchkit::ReadFile(floorOut).size() == (valueBytes + 2) / 3 * 4;
  constexpr int kRounds = 11;
  std::vector<double> oursRuns, toolRuns, floorRuns, smallRuns, oursCpuRuns, toolCpuRuns, floorCpuRuns, smallCpuRuns;
  std::vector<double> oursStartRuns, toolStartRuns, copyCpuRuns, copyRunsWall, encodeCpuRuns, encodeRunsWall;
  auto keep = [](double value, std::vector<double>* runs) {
    if (value > 0) runs->push_back(value);
  };
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      const benchkit::ProcessRun o = benchkit::RunProcess({g_ours, kDatabase, largeNote});
      const benchkit::ProcessRun t = benchkit::RunProcess({"base64", "-w0", large});
      const benchkit::ProcessRun f = benchkit::RunProcess(benchkit::StoreShell(g_dir + "/" + kDatabase, floorSql), floorOut);
      const benchkit::ProcessRun m = benchkit::RunProcess({g_ours, kDatabase, smallNote});
      keep(o.seconds, &oursRuns);
      keep(o.cpu_seconds, &oursCpuRuns);
      keep(t.seconds, &toolRuns);
      keep(t.cpu_seconds, &toolCpuRuns);
      if (f.seconds > 0 && benchkit::ReadFile(floorOut) == "1\n") {
        keep(f.seconds, &floorRuns);
        keep(f.cpu_seconds, &floorCpuRuns);
      }
      keep(m.seconds, &smallRuns);
      keep(m.cpu_seconds, &smallCpuRuns);
      if (copyRuns) {
        const benchkit::ProcessRun c = benchkit::RunProcess(copyModel);
        keep(c.seconds, &copyRunsWall);
        keep(c.cpu_seconds, &copyCpuRuns);
      }
      if (encodeRuns) {
        const benchkit::ProcessRun e = benchkit::RunProcess(encodeModel);
        keep(e.seconds, &encodeRunsWall);
        keep(e.cpu_seconds, &encodeCpuRuns);
      }
      keep(benchkit::RunProcess({g_ours, kDatabase, tinyNote}).seconds, &oursStartRuns);
      keep(benchkit::RunProcess({"base64", "-w0", tiny}).seconds, &toolStartRuns);
    }
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double ours = median(oursRuns), tool = median(toolRuns), floor = median(floorRuns);
  const double oursSmall = median(smallRuns), oursStart = median(oursStartRuns), toolStart = median(toolStartRuns);
  const double oursCpu = median(oursCpuRuns), toolCpu = median(toolCpuRuns), floorCpu = median(floorCpuRuns);
  const double oursSmallCpu = median(smallCpuRuns);
  benchkit::ReportRow(state, "5 MB PNG as a data URI", ours, tool, oursSmall > 0 ? ours / oursSmall : 0);
  benchkit::ReportStoreFloor(state, floor, tool);
  state.counters["tool_is_floor"] = 0;
  if (ours > 0 && tool > 0) state.counters["speed_vs_tool"] = tool / ours;
  if (oursCpu > 0 && toolCpu > 0) {
    state.counters["ours_cpu_s"] = oursCpu;
    state.counters["tool_cpu_s"] = toolCpu;
    state.counters["cpu_ratio"] = oursCpu / toolCpu;
    if (oursSmallCpu > 0) state.counters["cpu_growth"] = oursCpu / oursSmallCpu;
  }
  if (floorCpu > 0) state.counters["floor_cpu_s"] = floorCpu;
  if (floorCpu > 0 && toolCpu > 0) state.counters["floor_cpu_ratio"] = floorCpu / toolCpu;
  const double copyCpu = median(copyCpuRuns), encodeCpu = median(encodeCpuRuns);
  const double copyWall = median(copyRunsWall), encodeWall = median(encodeRunsWall);
  if (copyCpu > 0 && toolCpu > 0) {
    state.counters["copy_model_cpu_s"] = copyCpu;
    state.counters["copy_model_cpu_ratio"] = copyCpu / toolCpu;
    state.counters["copy_model_ratio"] = copyWall / tool;
  }
  if (encodeCpu > 0 && toolCpu > 0) {
    state.counters["copy_encode_model_cpu_s"] = encodeCpu;
    state.counters["copy_encode_model_cpu_ratio"] = encodeCpu / toolCpu;
    state.counters["copy_encode_model_ratio"] = encodeWall / tool;
  }
  // The same with each side's cost of starting a process (a one-byte picture) taken off.
  state.counters["ours_start_s"] = oursStart;
  state.counters["tool_start_s"] = toolStart;
  const double oursWork = ours - oursStart, toolWork = tool - toolStart, smallWork = oursSmall - oursStart;
  if (oursWork > 0 && toolWork > 0) state.counters["work_speed_vs_tool"] = toolWork / oursWork;
  if (oursWork > 0 && smallWork > 0) state.counters["work_growth"] = oursWork / smallWork;
}
BENCHMARK(BM_PictureDataUri)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string self = benchkit::SelfPath();
  g_ours = self.substr(0, self.rfind('/')) + "/zelto_picture";
  g_model = self.substr(0, self.rfind('/')) + "/model_picture_copy";
  testkit::ScratchDir data("picture");
  if (data.dir.empty()) return 1;
  ::setenv("ZELTO_INI", (data.dir + "/notes.ini").c_str(), 1);
  g_dir = data.dir;
  if (PlatformCreateDatabase(kDatabase, "pictures", nullptr) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
