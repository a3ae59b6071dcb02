// The HTML import's parse: ParseHtmlBuffer with "clean" (the parser, the copy into our tree, our passes) against the
// parser alone doing its parse and clean-up (tidyParseBuffer and tidyCleanAndRepair with the same settings) on the
// same documents, in one process: generated documents of 1 and 10 MB, and the HTML pages of Debian's sqlite3-doc,
// git-doc and cmake-doc. Each document's tree is checked equal to the parser's own before timing. Rows report
// ours / tool, and the growth time(10 MB) / time(1 MB). A second row times the cascade: every element of a
// document asks for five properties over sheets of 1,000 and 10,000 rules (growth of the 10,000 over the 1,000).
#include <benchmark/benchmark.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "process_timer.h"
#include "import/csscascade.h"
#include "import/cssparse.h"
#include "import/htmlimport.h"
#include "session/lsxsessi.h"
#include "testkit/tidyoracle.h"

namespace {

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A document of about `bytes` bytes: sections of headings, styled paragraphs, lists, tables, spans and a few
// presentational elements that the clean-up turns into rules; well-formed, so that both sides spend their time
// parsing rather than reporting.
std::string Generated(size_t bytes) {
  std::string html =
      "<!DOCTYPE html><html><head><title>Generated</title><style>p.note{color:red}</style></head><body>";
  for (int i = 0; html.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    html += "<h2 id=\"h" + n + "\">Section " + n + "</h2><p class=\"note\" style=\"margin-left:" +
            std::to_string(i % 40) + "px\">Paragraph " + n + " with <b>bold</b>, <i>italic</i> text &amp; an "
            "entity&nbsp;or two, <span class=\"s\">one</span> <span class=\"s\">two</span>.</p><ul><li>first</li>"
            "<li>second <a href=\"x" + n + ".html\">link</a></li></ul><table border=\"1\"><tr><td>a" + n +
            "</td><td>b</td></tr><tr><td colspan=\"2\"><div><p>wrapped " + n + "</p></div></td></tr></table>";
    if (i % 10 == 0) html += "<center>centred " + n + "</center>";
  }
  return html + "</body></html>";
}

std::vector<std::string> CorpusPages() {
  std::vector<std::string> pages;
  for (const char* folder : {"/usr/share/doc/sqlite3", "/usr/share/doc/git-doc", "/usr/share/doc/cmake-doc/html"}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string path = it->path().string();
      if (path.size() < 5 || path.compare(path.size() - 5, 5, ".html") != 0) continue;
      std::ifstream in(path, std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      pages.push_back(s.str());
    }
  }
  return pages;
}

LSXLsiSession* Session() {
  static std::unique_ptr<LSXLsiSession> session = std::make_unique<LSXLsiSession>();
  return session.get();
}

bool Ours(const std::string& html) {
  htmlimport_info* info = NewHtmlImportInfo(Session());
  const bool ok = ParseHtmlBuffer(html.data(), static_cast<uint32_t>(html.size()), "clean", 1, info, nullptr) == 0 &&
                  info->document != nullptr;
  FreeHtmlImportInfo(info);
  return ok;
}

bool Tool(const std::string& html, const htmlparseoptions_info& options) {
  TidyDoc doc = tidyCreate();
  SetParserOptions(doc, options);
  TidyBuffer input;
  tidyBufInit(&input);
  tidyBufAppend(&input, const_cast<char*>(html.data()), static_cast<uint>(html.size()));
  const int rc = tidyParseBuffer(doc, &input);
  tidyCleanAndRepair(doc);
  tidyBufFree(&input);
  tidyRelease(doc);
  return rc >= 0;
}

// Fastest of five turns of each side, the sides taking turns.
void Measure(const std::vector<std::string>& docs, double* ours, double* tool) {
  htmlparseoptions_info options;
  ReadParseWords("clean", 1, &options);
  *ours = *tool = -1;
  for (int turn = 0; turn < 5; ++turn) {
    double start = ThreadSeconds();
    for (const std::string& d : docs) benchmark::DoNotOptimize(Ours(d));
    const double o = ThreadSeconds() - start;
    start = ThreadSeconds();
    for (const std::string& d : docs) benchmark::DoNotOptimize(Tool(d, options));
    const double t = ThreadSeconds() - start;
    if (*ours < 0 || o < *ours) *ours = o;
    if (*tool < 0 || t < *tool) *tool = t;
  }
}

bool TreesEqual(const std::vector<std::string>& docs) {
  htmlparseoptions_info options;
  ReadParseWords("clean", 1, &options);
  for (const std::string& d : docs) {
    const std::string ours = testkit::ImportTreeDump(d, options);
    if (ours.empty() || ours != testkit::TidyTreeDump(d, options)) return false;
  }
  return true;
}

void BM_ParseGenerated(benchmark::State& state) {
  const std::vector<std::string> small{Generated(1 << 20)};
  const std::vector<std::string> large{Generated(10 << 20)};
  if (!TreesEqual(small) || !TreesEqual(large)) {
    state.SkipWithError("the import's tree differs from the parser's");
    return;
  }
  double ours[2], tool[2];
  for (auto _ : state) {
    Measure(small, &ours[0], &tool[0]);
    Measure(large, &ours[1], &tool[1]);
    state.SetIterationTime(ours[1]);
  }
  state.counters["tool_growth"] = tool[1] / tool[0];
  benchkit::ReportRow(state, "ParseHtmlBuffer \"clean\" 10 MB generated vs parse + clean-up alone (in process)",
                      ours[1], tool[1], ours[1] / ours[0]);
}

void BM_ParseDocs(benchmark::State& state) {
  const std::vector<std::string> pages = CorpusPages();
  if (pages.empty() || !TreesEqual(pages)) {
    state.SkipWithError("no pages, or the import's tree differs from the parser's");
    return;
  }
  double ours = 0, tool = 0;
  for (auto _ : state) {
    Measure(pages, &ours, &tool);
    state.SetIterationTime(ours);
  }
  benchkit::ReportRow(state,
                      "ParseHtmlBuffer \"clean\" " + std::to_string(pages.size()) +
                          " doc pages vs parse + clean-up alone (in process)",
                      ours, tool, 0);
}

// Lookups of five properties on every element of a document over a sheet of `rules` rules.
double Cascade(int rules) {
  std::string css;
  for (int i = 0; i < rules; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: css += "#id" + n + " { color: red; margin-left: " + n + "px }\n"; break;
      case 1: css += ".c" + n + " { border: 1px solid #00" + std::to_string(i % 10) + " }\n"; break;
      case 2: css += "div .c" + n + " { padding: 1px 2px }\n"; break;
      default: css += "p[title=t" + n + "] { background: url(x" + n + ".gif) no-repeat }\n"; break;
    }
  }
  csssheet_info* sheet = nullptr;
  ParseStyleSheet(&sheet, css.data(), static_cast<uint32_t>(css.size()));
  std::string html = "<html><body>";
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string((i * 7) % rules);
    html += "<div class='c" + n + " k'><p id=id" + n + " class=c" + std::to_string((i * 13) % rules) + " title=t" +
            n + ">x</p></div>";
  }
  html += "</body></html>";
  htmlimport_info* info = NewHtmlImportInfo(Session());
  ParseHtmlBuffer(html.data(), static_cast<uint32_t>(html.size()), "indent", 1, info, nullptr);
  double best = -1;
  for (int turn = 0; turn < 5; ++turn) {
    const double start = ThreadSeconds();
    for (htmlnode_info* n = info->document; n != nullptr; n = NextNodeInTree(n, nullptr)) {
      if (!IsElementNode(n)) continue;
      for (const char* p : {"color", "margin-left", "border-top-width", "padding-left", "background-image"}) {
        int owned = 0;
        const char* v = GetCssProperty(n, p, &owned, sheet, nullptr);
        benchmark::DoNotOptimize(v);
        if (owned) FreeCssValue(v);
      }
    }
    const double t = ThreadSeconds() - start;
    if (best < 0 || t < best) best = t;
  }
  FreeHtmlImportInfo(info);
  FreeCssSheet(sheet);
  return best;
}

void BM_Cascade(benchmark::State& state) {
  double small = 0, large = 0;
  for (auto _ : state) {
    small = Cascade(1000);
    large = Cascade(10000);
    state.SetIterationTime(large);
  }
  benchkit::ReportRow(state, "cascade: 5 properties x 6,000 elements over 10,000 rules (growth over 1,000)", large,
                      0, large / small);
}

}  // namespace

BENCHMARK(BM_ParseGenerated)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDocs)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cascade)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
