// A classic web open: the add-in's open worker renders each opened document's Body into BodyWeb, for 1,000 and
// 10,000 documents of one database opened by a web process, against rendering the same items with the item's HTML
// export (the same option text, into the same item) in the same run. Both sides run in this process, in rounds
// taken in turn; the best round of each counts. The rendered BodyWeb of a document is checked equal on both sides.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <memory>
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

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string g_options;
void Capture(const addinconversion_info* call) {
  if (std::string(call->operation) == "ConvertToHTML") g_options = call->options;
}

std::string BodyWebText(NOTEHANDLE note) {
  std::string text(65000, '\0');
  text.resize(NotesItemToText(note, "BodyWeb", text.data(), static_cast<WORD>(text.size()), '\n'));
  return text;
}

// Opens every document (the add-in renders it when started) and closes it; the BodyWeb of the first one.
double OpenAll(DBHANDLE db, const std::vector<NOTEID>& ids, std::string* first) {
  const auto start = Clock::now();
  for (size_t i = 0; i < ids.size(); ++i) {
    NOTEHANDLE n = NULLHANDLE;
    if (NotesOpenNote(db, ids[i], 0, &n) != NOERROR) return -1;
    if (i == 0 && first != nullptr) *first = BodyWebText(n);
    NotesCloseNote(n);
  }
  return Since(start);
}

// The same work without the add-in: open, render Body into BodyWeb with the worker's option text, close.
double RenderAll(LSXLsiSession* session, DBHANDLE db, const std::vector<NOTEID>& ids, std::string* first) {
  const auto start = Clock::now();
  for (size_t i = 0; i < ids.size(); ++i) {
    NOTEHANDLE n = NULLHANDLE;
    if (NotesOpenNote(db, ids[i], 0, &n) != NOERROR) return -1;
    {
      ZeltoRTItem item(session);
      item.ConnectBackend(n, "Body", 1);
      item.auto_merge_text = 1;
      item.ConvertToHTML("BodyWeb", "HTML", g_options.c_str(), static_cast<uint16_t>(g_options.size()), nullptr);
    }
    if (i == 0 && first != nullptr) *first = BodyWebText(n);
    NotesCloseNote(n);
  }
  return Since(start);
}

double g_small = 0;

void Run(benchmark::State& state, int count) {
  for (auto _ : state) {
    testkit::ScratchDir data("addinclassic");
    ::mkdir((data.dir + "/b").c_str(), 0700);
    ::setenv("ZELTO_PROCESS_IMAGE", "/opt/zelto/http.bin", 1);
    NotesIniSetText("DrovantixClassicEnabled", "1");
    NotesIniSetText("DrovantixClassic1", "<b/>;*");
    auto session = std::make_unique<LSXLsiSession>();
    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEID> ids;
    if (PlatformCreateDatabase("b/classic.nsf", "Bench", nullptr) != NOERROR ||
        NotesOpenDatabase("b/classic.nsf", &db) != NOERROR) {
      state.SkipWithError("no database");
      return;
    }
    for (int i = 0; i < count; ++i) {
      NOTEHANDLE note = NULLHANDLE;
      NotesCreateNote(db, &note);
      NotesSetItemText(note, "Form", "Memo", 0xFFFF);
      {
        ZeltoRTItem item(session.get());
        item.ConnectBackend(note, "Body", 1);
        ZeltoRTChunk* c = item.default_chunk;
        for (int p = 0; p < 4; ++p) {
          const std::string text = "Paragraph " + std::to_string(p) + " of document " + std::to_string(i) +
                                   ", with some words to render and a few more words after them.";
          c->AppendText(text.c_str(), static_cast<uint16_t>(text.size()), p == 1 ? "+BOLD" : nullptr);
          c->AppendParagraph(nullptr, nullptr, nullptr, 0);
        }
        item.Commit();
      }
      NotesUpdateNote(note, 0);
      NOTEID id = 0;
      NotesGetNoteHeader(note, kNoteFieldId, &id);
      NotesCloseNote(note);
      ids.push_back(id);
    }
    double with = 1e9, without = 1e9;
    std::string ours, peer;
    bool failed = false;
    for (int round = 0; round < kRounds; ++round) {
      failed = failed || MainEntryPoint() != NOERROR;
      SetAddInConversionHook(Capture);
      const double a = OpenAll(db, ids, &ours);
      SetAddInConversionHook(nullptr);
      AddInProcessDetach();
      const double b = RenderAll(session.get(), db, ids, &peer);
      failed = failed || a < 0 || b < 0 || ours.empty() || ours != peer;
      if (a < with) with = a;
      if (b < without) without = b;
    }
    NotesCloseDatabase(db);
    ::unsetenv("ZELTO_PROCESS_IMAGE");
    if (failed) {
      state.SkipWithError("an open failed, or the two renderings differ");
      return;
    }
    state.SetIterationTime(with);
    double growth = 0;
    if (count == 1000) g_small = with;
    else if (g_small > 0) growth = with / g_small;
    benchkit::ReportRow(state,
                        "classic web open of " + std::to_string(count) +
                            " documents (Body rendered into BodyWeb), against the item's HTML export of them",
                        with, without, growth);
  }
}

void BM_ClassicOpen1000(benchmark::State& state) { Run(state, 1000); }
void BM_ClassicOpen10000(benchmark::State& state) { Run(state, 10000); }
BENCHMARK(BM_ClassicOpen1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassicOpen10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
