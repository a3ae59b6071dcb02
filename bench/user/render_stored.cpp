// A saved item of rich text rendered from the store to an XHTML file, as a user's program does it: this program
// links libzelto.so and includes only its installed headers. Against md4c rendering Markdown of the same words in
// the same process, in turns (bench/render_stored.h). The notes are made before anything is timed by
// setup_render_items and setup_readme_items (bench/setup), which may use the test kit; this program only reads them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "process_timer.h"
#include "render_stored.h"
#include "session/lsxsessi.h"

namespace {

// A data directory of this run under /tmp (notes.ini names it; set as the host's notes.ini), removed at exit.
class DataDir {
 public:
  DataDir() {
    char pattern[] = "/tmp/zelto-bench-render-stored-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir = pattern;
    ini = dir + "/notes.ini";
    std::ofstream(ini) << "[Notes]\nDirectory=" << dir << "\n";
    HostSetIniPath(ini.c_str());
  }
  ~DataDir() {
    if (dir.empty()) return;
    HostSetIniPath(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;

  std::string dir, ini;
};

DataDir& Data() {
  static DataDir data;
  return data;
}

// The notes of n / 10 and n paragraphs, made once per n and setup program (setup_render_items, or
// setup_readme_items for the items built the README's way) in a database of their own.
benchkit::StoredRenderItems Items(size_t n, const char* program = "setup_render_items") {
  static std::map<std::pair<std::string, size_t>, benchkit::StoredRenderItems> made;
  const auto key = std::make_pair(std::string(program), n);
  if (auto it = made.find(key); it != made.end()) return it->second;
  benchkit::StoredRenderItems& items = made[key];
  const DataDir& data = Data();
  if (data.dir.empty()) return items;
  const std::string self = benchkit::SelfPath();
  const std::string setup = self.substr(0, self.rfind('/')) + "/" + program;
  const std::string database = std::string(program) + "-" + std::to_string(n) + ".nsf";
  const std::string listing = data.dir + "/made.txt";
  if (benchkit::RunProcess({setup, data.ini, database, std::to_string(n / 10), std::to_string(n)}, listing).seconds <
      0)
    return items;
  std::istringstream lines(benchkit::ReadFile(listing));
  unsigned long paragraphs = 0, id = 0;
  NOTEID small = 0, large = 0;
  while (lines >> paragraphs >> id) (paragraphs == n ? large : small) = static_cast<NOTEID>(id);
  items = {database, small, large};
  return items;
}

void BM_RenderStoredXhtml(benchmark::State& state) {
  const benchkit::StoredRenderItems items = Items(static_cast<size_t>(state.range(0)));
  if (Data().dir.empty()) {
    state.SkipWithError("no data directory");
    return;
  }
  const std::string out = Data().dir + "/out";
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  LSXLsiSession session;
  benchkit::StoredRenderRow(state, &session, items, out, "libzelto.so");
}
BENCHMARK(BM_RenderStoredXhtml)
    ->Args({50000, 1})
    ->Args({50000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// An item built the README's way, 1,000 against 10,000 paragraphs, streamed into a file by GenerateHTML.
void BM_RenderReadmeItem(benchmark::State& state) {
  const benchkit::StoredRenderItems items = Items(static_cast<size_t>(state.range(0)), "setup_readme_items");
  if (Data().dir.empty()) {
    state.SkipWithError("no data directory");
    return;
  }
  const std::string out = Data().dir + "/out";
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  LSXLsiSession session;
  benchkit::ReadmeRenderRow(state, &session, items, out);
}
BENCHMARK(BM_RenderReadmeItem)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
