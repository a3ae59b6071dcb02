// ExportToHTML of a saved item of text paragraphs into a file, as a user runs it (this program started again with
// "--export": a session, the item connected from the store, ExportToHTML), against the floor of that work, the
// render road alone ("--road": the same item loaded from the store and the render action 2419 into the same kind of
// file, without the document frame and the export's own steps). Both are whole processes, taking turns, best of
// five each; the body each writes is checked equal. The row is at 50,000 paragraphs with the growth
// time(50,000) / time(5,000) of our side.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "editing/actions.h"
#include "export/outfile.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "bench_records.h"
#include "process_timer.h"
#include "render/context.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kLarge = 50000;
constexpr int kSmall = 5000;
constexpr const char* kOptions = "Generation=Document";

struct DataDir : testkit::ScratchDir {
  DataDir() : testkit::ScratchDir("exporthtml") { ::setenv("ZELTO_INI", (dir + "/notes.ini").c_str(), 1); }
};

// A note whose "Body" holds `paragraphs` paragraphs of text.
NOTEID StoreParagraphs(const std::string& database, int paragraphs) {
  benchkit::ValuePacker packer;
  for (int i = 0; i < paragraphs; ++i) {
    testkit::CdBuilder b;
    if (i > 0) b.Paragraph();
    b.Text("Paragraph " + std::to_string(i) + " of the exported item, with some words & a <tag> in it.");
    const auto r = b.Records();
    packer.Add(std::string(r.begin(), r.end()));
  }
  return benchkit::NewNote(database, packer.Finish());
}

// The user's program: the item from the store, exported.
int Export(const char* database, const char* id, const char* out) {
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);
  if (item->Connect("", database, static_cast<NOTEID>(std::strtoul(id, nullptr, 10)), "Body", 0, nullptr) != 0)
    return 2;
  return item->ExportToHTML(out, "HTML", kOptions, 0, nullptr) == 0 ? 0 : 3;
}

// The floor: the same item from the store through the render action into the same kind of file.
int Road(const char* database, const char* id, const char* out) {
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);
  if (item->Connect("", database, static_cast<NOTEID>(std::strtoul(id, nullptr, 10)), "Body", 0, nullptr) != 0)
    return 2;
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  if (chunk == nullptr || AcquireRenderContext(&session, &owned, 0, "HTML", kOptions, 1, out, &ri) != 0) return 3;
  std::vector<char> buffer(kRenderOutputSize, '\0');
  std::FILE* f = OpenExportFile(out, "w");
  if (f == nullptr) return 4;
  ri->settings.output_buffer = buffer.data();
  ri->run.streams.pos3 = buffer.data();
  ri->run.caller_file = f;
  chunk->state->render = ri;
  chunk->AlterRichText(kActionRender, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  chunk->state->render = nullptr;
  const int rc = chunk->status == 0 && std::fclose(f) == 0 ? 0 : 5;
  ri->run.caller_file = nullptr;
  ri->settings.output_buffer = nullptr;
  ReleaseRenderContext(&session, &owned);
  return rc;
}

// The body of a document: from "<body" up to "</body>" (or the end).
std::string Body(const std::string& html) {
  const size_t from = html.find("<body");
  if (from == std::string::npos) return std::string();
  const size_t to = html.find("</body>", from);
  return html.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

std::string g_self;

void BM_ExportToHTML(benchmark::State& state) {
  DataDir data;
  double ours[2] = {-1, -1};
  double floor = -1;
  for (auto _ : state) {
    for (int scale = 0; scale < 2; ++scale) {
      const int n = scale == 0 ? kSmall : kLarge;
      const std::string db = "export" + std::to_string(n) + ".nsf";
      const std::string id = std::to_string(StoreParagraphs(db, n));
      const std::string exported = data.dir + "/export.htm", road = data.dir + "/road.htm";
      for (int i = 0; i < 5; ++i) {
        const double o = benchkit::BestOf(1, {g_self, "--export", db, id, exported});
        if (o > 0 && (ours[scale] < 0 || o < ours[scale])) ours[scale] = o;
        if (scale == 0) continue;
        const double f = benchkit::BestOf(1, {g_self, "--road", db, id, road});
        if (f > 0 && (floor < 0 || f < floor)) floor = f;
      }
      if (scale == 1) {
        const std::string a = Body(benchkit::ReadFile(exported)), b = Body(benchkit::ReadFile(road));
        if (a.empty() || a != b || a.find("Paragraph " + std::to_string(n - 1)) == std::string::npos) ours[1] = -1;
        state.counters["document_bytes"] = static_cast<double>(benchkit::ReadFile(exported).size());
      }
    }
    state.SetIterationTime(ours[1] > 0 ? ours[1] : 0);
  }
  const double growth = ours[0] > 0 && ours[1] > 0 ? ours[1] / ours[0] : 0;
  benchkit::ReportRow(state, "ExportToHTML of 50,000 stored paragraphs vs the render road alone", ours[1], floor,
                      growth);
}
BENCHMARK(BM_ExportToHTML)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--export") == 0) return Export(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "--road") == 0) return Road(argv[2], argv[3], argv[4]);
  g_self = benchkit::SelfPath();
  if (g_self.empty()) g_self = argv[0];
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
