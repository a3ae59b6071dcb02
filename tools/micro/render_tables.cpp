// Tables to XHTML against a Markdown pipe table to HTML, both in-process: a table of n rows x 64 columns with 2x2
// merged regions and cell borders rendered by the walker into a file, against cmark-gfm (table extension) on a
// pipe table of the same cells and texts, written to a file the same way. Reports growth = our time at 250 rows /
// our time at 25 rows (the per-cell walks must stay linear: at most 11) and ratio = our time / cmark-gfm's.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/records/cdrecords.h"
#include "bench_render.h"
#include "process_timer.h"
#include "render/context.h"
#include "render/pabregistry.h"
#include "render/walker.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/recordlist.h"
#include "testkit/scratchdir.h"

namespace {

constexpr int kColumns = 64;

std::string CellText(int r, int c) { return "r" + std::to_string(r) + "c" + std::to_string(c) + " text"; }

// A 2x2 region at every fourth column of every fourth row pair: (r, c) .. (r+1, c+1), owned at (r+1, c+1).
bool InRegion(int r, int c) { return (r % 4) < 2 && (c % 4) < 2; }

std::vector<uint8_t> Records(int rows) {
  testkit::CdBuilder b;
  b.PabDefinition(1);
  b.Paragraph().PabReference(1).Text("before");
  b.PreTableBegin(static_cast<uint8_t>(rows), kColumns);
  b.TableBegin();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      CDTABLECELL cell{};
      cell.Row = static_cast<uint8_t>(r);
      cell.Column = static_cast<uint8_t>(c);
      cell.LeftMargin = static_cast<uint16_t>(c * 360);
      cell.RightMargin = static_cast<uint16_t>((c + 1) * 360);
      cell.RowSpan = cell.ColumnSpan = 1;
      cell.Flags = 0x02;
      cell.v42Border = static_cast<uint16_t>(0x1111 + ((r + c) % 3 == 0 ? 0x1000 : 0));
      bool content = true;
      if (InRegion(r, c)) {
        const bool first = r % 4 == 0 && c % 4 == 0, owner = r % 4 == 1 && c % 4 == 1;
        if (owner) {
          cell.RowSpan = cell.ColumnSpan = 2;
          cell.LeftMargin = static_cast<uint16_t>((c - 1) * 360);
        } else {
          cell.Flags |= first ? 0x08 : (r % 4 == 0 ? 0x04 : 0x08);
          content = false;
        }
      }
      b.Struct(SIG_CD_TABLECELL, cell);
      if (content) b.Paragraph().PabReference(1).Text(CellText(r, c));
    }
  b.TableEnd();
  b.Paragraph().PabReference(1).Text("after");
  return b.Records();
}

std::string PipeTable(int rows) {
  std::string md = "before\n\n";
  for (int r = -1; r < rows; ++r) {
    if (r == 0) {
      md += "|";
      for (int c = 0; c < kColumns; ++c) md += "---|";
      md += "\n";
    }
    md += "|";
    for (int c = 0; c < kColumns; ++c) {
      const int row = r < 0 ? 0 : r;
      md += (r < 0 ? "h" + std::to_string(c) : CellText(row, c)) + "|";
    }
    md += "\n";
  }
  return md + "\nafter\n";
}

using benchkit::RenderOnce;
using benchkit::Seconds;

double CmarkGfmOnce(const std::string& md, const std::string& path, long* bytes) {
  cmark_gfm_core_extensions_ensure_registered();
  FILE* out = std::fopen(path.c_str(), "wb");
  const auto t0 = std::chrono::steady_clock::now();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("table"));
  cmark_parser_feed(parser, md.data(), md.size());
  cmark_node* doc = cmark_parser_finish(parser);
  char* html = cmark_render_html(doc, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  std::fwrite(html, 1, std::strlen(html), out);
  std::fflush(out);
  const double s = Seconds(t0);
  *bytes = std::ftell(out);
  std::free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  std::fclose(out);
  return s;
}

void BM_RenderTables(benchmark::State& state) {
  testkit::ScratchDir scratch("bench-tables");
  LSXLsiSession session;
  const int rows = static_cast<int>(state.range(0));
  const std::vector<uint8_t> small = Records(rows / 10), large = Records(rows);
  const std::string md = PipeTable(rows), mdSmall = PipeTable(rows / 10);
  const std::string path = scratch.dir + "/out.html";
  // The best of the iterations for each (the small render takes a few milliseconds: the best of five each time).
  double ours = 1e9, oursSmall = 1e9, gfm = 1e9, gfmSmall = 1e9;
  long oursBytes = 0, gfmBytes = 0, b = 0;
  for (auto _ : state) {
    for (int k = 0; k < 5; ++k) oursSmall = std::min(oursSmall, RenderOnce(&session, small, path, &b));
    const double t = RenderOnce(&session, large, path, &oursBytes);
    ours = std::min(ours, t);
    gfm = std::min(gfm, CmarkGfmOnce(md, path, &gfmBytes));
    long small = 0;
    for (int k = 0; k < 5; ++k) gfmSmall = std::min(gfmSmall, CmarkGfmOnce(mdSmall, path, &small));
    state.SetIterationTime(t);
  }
  if (oursBytes <= 0 || gfmBytes <= 0 || b <= 0) {
    state.SkipWithError("a render failed");
    return;
  }
  benchkit::ReportRow(state, "render a " + std::to_string(rows) + "x64 table to XHTML vs cmark-gfm", ours, gfm,
                      oursSmall > 0 ? ours / oursSmall : 0);
  state.counters["ours_small_s"] = oursSmall;
  // The same growth of the reference tool, for judging the machine's own non-linearity (caches, load).
  state.counters["tool_growth"] = gfmSmall > 0 ? gfm / gfmSmall : 0;
  state.counters["ours_bytes"] = static_cast<double>(oursBytes);
  state.counters["gfm_bytes"] = static_cast<double>(gfmBytes);
}
BENCHMARK(BM_RenderTables)->Arg(250)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
