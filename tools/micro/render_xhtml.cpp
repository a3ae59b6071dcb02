// Diagnostic rows, linked to the static archive. First the walker alone: an item of paragraphs with font runs and
// bulleted lists (about 5 MB of records at 50,000 paragraphs), its records handed to the walker in memory (no store,
// no document driver) and rendered into a file, against libmd4c-html (md_html) and cmark on Markdown of the same
// words, paragraphs, emphasis and lists, written to a file the same way; afterwards both outputs are checked to hold
// the same words, list items and bold stretches. Reports the HTML bytes per second of each and rate_vs_md4c (ours
// against md4c's), ratio = our time / md4c's, and growth = our time at 10n / our time at n. Every side runs fifteen
// times in turns and its best time counts.
//
// The rows of what a user runs, the item saved in a note of the store and rendered into a file, are timed by
// bench_render_stored (bench/user), a program linked to libzelto.so. The same rows run here too, linked to the static
// archive, as a diagnostic of what the shared library costs (bench/render_stored.h; the counters are described
// there); here the store load is also timed alone as the loader's own call (load_records_only_s,
// load_records_only_cpu_s), beside the exported road the rows take.
#include <benchmark/benchmark.h>
#include <cmark.h>
#include <md4c-html.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_render.h"
#include "process_timer.h"
#include "render_item.h"
#include "render_markdown.h"
#include "render_stored.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/scratchdir.h"

namespace {

std::vector<uint8_t> Records(size_t paragraphs) { return benchkit::RenderItemBuilder(paragraphs).Records(); }

using benchkit::Md4cOnce;
using benchkit::RenderOnce;
using benchkit::Seconds;

double CmarkOnce(const std::string& md, const std::string& path, long* bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  const auto t0 = std::chrono::steady_clock::now();
  char* html = cmark_markdown_to_html(md.data(), md.size(), CMARK_OPT_DEFAULT);
  std::fwrite(html, 1, std::strlen(html), out);
  std::fflush(out);
  const double s = Seconds(t0);
  *bytes = std::ftell(out);
  std::free(html);
  std::fclose(out);
  return s;
}

void BM_RenderXhtml(benchmark::State& state) {
  testkit::ScratchDir scratch("bench-render");
  LSXLsiSession session;
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> small = Records(n / 10), large = Records(n);
  const std::string md = benchkit::RenderMarkdown(n);
  // Each side writes a file of its own, so that no side truncates or waits on the pages another side wrote.
  const std::string path = scratch.dir + "/ours.html", smallPath = scratch.dir + "/ours-small.html",
                    mdPath = scratch.dir + "/md4c.html", cmarkPath = scratch.dir + "/cmark.html";
  double ours = 0, oursSmall = 0, md4c = 0, cmark = 0;
  long oursBytes = 0, mdBytes = 0, cmBytes = 0, b = 0;
  for (auto _ : state) {
    // The renderers take turns, so that a busy moment of the machine falls on all alike; best of fifteen
    // each (the machine is shared: fewer turns let one busy stretch decide a side's time).
    auto best = [](double& keep, double t) {
      if (t > 0 && (keep <= 0 || t < keep)) keep = t;
    };
    for (int i = 0; i < 15; ++i) {
      best(ours, RenderOnce(&session, large, path, &oursBytes));
      best(oursSmall, RenderOnce(&session, small, smallPath, &b));
      best(md4c, Md4cOnce(md, mdPath, &mdBytes));
      best(cmark, CmarkOnce(md, cmarkPath, &cmBytes));
    }
    state.SetIterationTime(ours);
  }
  if (oursBytes <= 0 || mdBytes <= 0) {
    state.SkipWithError("a render failed");
    return;
  }
  // The work was the same: both documents hold the same text and structure.
  std::string why;
  if (!benchkit::SameDocument(benchkit::FileText(path), benchkit::FileText(mdPath), &why)) {
    state.SkipWithError(("the outputs do not match: " + why).c_str());
    return;
  }
  // Bytes per second of HTML written, ours against md4c's.
  const double oursRate = oursBytes / ours, mdRate = mdBytes / md4c;
  benchkit::ReportRow(state,
                      "render " + std::to_string(large.size() >> 20) +
                          " MB of records to XHTML vs md4c (walker alone, diagnostic)",
                      ours, md4c, oursSmall > 0 ? ours / oursSmall : 0);
  state.counters["ours_Bps"] = oursRate;
  state.counters["md4c_Bps"] = mdRate;
  state.counters["cmark_Bps"] = cmBytes / cmark;
  state.counters["rate_vs_md4c"] = oursRate / mdRate;
  state.counters["item_MB"] = large.size() / 1048576.0;
}
BENCHMARK(BM_RenderXhtml)->Arg(50000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The store load of the item alone, as the loader's own call: the item connected and its records loaded (and
// freed). Wall seconds (0 on a failure); *cpu the thread's processor time.
double LoadRecordsOnce(LSXLsiSession* session, const char* database, NOTEID id, double* cpu) {
  const double c0 = benchkit::ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto* item = new ZeltoRTItem(session);
  bool loaded = false;
  if (item->Connect(nullptr, database, id, "Body", 0, nullptr) == 0 && item->DefineChunk("Everything") != nullptr &&
      item->state != nullptr && item->state->loaded == nullptr) {
    item->state->loaded = LoadRecordList(item, 0, NULLHANDLE, nullptr);
    loaded = item->state->loaded != nullptr;
  }
  delete item;
  const double s = Seconds(t0);
  *cpu = benchkit::ThreadCpuSeconds() - c0;
  return loaded ? s : 0;
}

// Diagnostic: the rows of bench_render_stored in a program linked to the static archive, on the same notes.
void BM_StaticArchiveStoredXhtml(benchmark::State& state) {
  testkit::ScratchDir scratch("bench-render-stored");
  const size_t n = static_cast<size_t>(state.range(0));
  benchkit::StoredRenderItems items{"bench.nsf"};
  if (PlatformCreateDatabase("bench.nsf", "bench", nullptr) == 0) {
    DBHANDLE db = NULLHANDLE;
    if (NotesOpenDatabase("bench.nsf", &db) == 0) {
      items.small = benchkit::StoreRenderItem(db, n / 10);
      items.large = benchkit::StoreRenderItem(db, n);
      NotesCloseDatabase(db);
    }
  }
  LSXLsiSession session;
  benchkit::StoredRenderRow(state, &session, items, scratch.dir, "static archive (diagnostic)");
  if (state.error_occurred()) return;
  double load = 0, loadCpu = 0, cpu = 0;
  for (int i = 0; i < 7; ++i) {
    benchkit::KeepBest(load, LoadRecordsOnce(&session, "bench.nsf", items.large, &cpu));
    benchkit::KeepBest(loadCpu, cpu);
  }
  state.counters["load_records_only_s"] = load;
  state.counters["load_records_only_cpu_s"] = loadCpu;
}
BENCHMARK(BM_StaticArchiveStoredXhtml)
    ->Args({50000, 1})
    ->Args({50000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
