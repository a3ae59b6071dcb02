// Rich text to XHTML against Markdown to HTML, both in-process: an item of paragraphs with font runs and bulleted
// lists (about 5 MB of records at 50,000 paragraphs) rendered by the walker into a file, against libmd4c-html
// (md_html) and cmark on Markdown of the same words, paragraphs, emphasis and lists, written to a file the same
// way; afterwards both outputs are checked to hold the same words, list items and bold stretches. Reports the
// HTML bytes per second of each, ratio = md4c time / our time for the same words (ours should be
// at least 0.8 of md4c's speed in bytes), and growth = our time at 10n / our time at n. Every side runs fifteen times
// in turns and its best time counts. Two more rows time what a user runs: the same item saved in a note of the store,
// connected and rendered into a file, streamed by GenerateHTML or through RenderChunkText's string, against md4c;
// their growth is the time at 50,000 paragraphs against the time at 5,000. Beside their times, the processor time of
// each side (the thread's, best of the turns): ours_cpu_s, md4c_cpu_s, cpu_ratio and cpu_growth, which a loaded
// machine disturbs less than the wall clock. And the work in ours that md4c has none of: the store load of the item
// alone (load_s, load_cpu_s) and the bytes our document has beyond md4c's (extra_bytes_s, extra_bytes_cpu_s:
// writing ours less writing md4c's, in the same pieces), with the ratios left once both are taken off our time.
#include <benchmark/benchmark.h>
#include <cmark.h>
#include <md4c-html.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_records.h"
#include "bench_render.h"
#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "render/render.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "process_timer.h"
#include "render/context.h"
#include "render/pabregistry.h"
#include "render/walker.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/recordlist.h"
#include "testkit/scratchdir.h"

namespace {

const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
                              "india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"};

// Paragraph i: 12 words; every third paragraph has a bold run; paragraphs 4k+1 and 4k+2 are bullets.
std::string Words(size_t i, int from, int count) {
  std::string s;
  for (int w = 0; w < count; ++w) {
    if (!s.empty()) s += ' ';
    s += kWords[(i * 7 + from + w) % 16];
  }
  return s;
}
bool Bullet(size_t i) { return i % 4 == 1 || i % 4 == 2; }

testkit::CdBuilder Builder(size_t paragraphs) {
  testkit::CdBuilder b;
  b.PabDefinition(1);
  b.PabDefinition(2, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
  for (size_t i = 0; i < paragraphs; ++i) {
    b.Paragraph().PabReference(Bullet(i) ? 2 : 1);
    if (i % 3 == 0) {
      b.Text(Words(i, 0, 4) + " ");
      b.Text(Words(i, 4, 3), testkit::Font(kFaceSwiss, 10, kFontBold));
      b.Text(" " + Words(i, 7, 5));
    } else {
      b.Text(Words(i, 0, 12));
    }
  }
  return b;
}

std::vector<uint8_t> Records(size_t paragraphs) { return Builder(paragraphs).Records(); }

std::string Markdown(size_t paragraphs) {
  std::string md;
  for (size_t i = 0; i < paragraphs; ++i) {
    std::string line = i % 3 == 0 ? Words(i, 0, 4) + " **" + Words(i, 4, 3) + "** " + Words(i, 7, 5) : Words(i, 0, 12);
    if (Bullet(i)) {
      md += "- " + line + "\n";
      if (!Bullet(i + 1)) md += "\n";
    } else {
      md += line + "\n\n";
    }
  }
  return md;
}

using benchkit::RenderOnce;
using benchkit::Seconds;

// Processor time of this thread (on a loaded machine steadier than the wall clock).
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
    std::fclose(f);
  }
  return text;
}

// The words of an HTML text in order: tags dropped, non-breaking spaces as blanks, blanks folded.
std::string Words(const std::string& html) {
  std::string words;
  bool blank = true;
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      const size_t end = html.find('>', i);
      i = end == std::string::npos ? html.size() : end + 1;
      if (!blank) words += ' ';  // a block or line end between words
      blank = true;
      continue;
    }
    const bool nbsp = html.compare(i, 6, "&nbsp;") == 0;
    const char c = nbsp ? ' ' : html[i];
    i += nbsp ? 6 : 1;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      if (!blank) words += ' ';
      blank = true;
    } else {
      words += c;
      blank = false;
    }
  }
  if (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Both sides wrote the same document: the same words in the same order, as many list items and bold stretches.
// Tags split words differently (a bold run may end without a blank), so the words are compared without blanks.
bool SameDocument(const std::string& ours, const std::string& theirs, std::string* why) {
  const size_t body = ours.find("<body");
  std::string a = Words(body == std::string::npos ? ours : ours.substr(body)), b = Words(theirs);
  std::erase(a, ' ');
  std::erase(b, ' ');
  if (a != b) {
    *why = "the words differ";
    return false;
  }
  // Bold is <b>, or <strong> when the export presets ask for accessible markup.
  if (Count(ours, "<li") != Count(theirs, "<li>") ||
      Count(ours, "<b>") + Count(ours, "<strong>") != Count(theirs, "<strong>")) {
    *why = "list items or bold stretches differ";
    return false;
  }
  return true;
}

void WriteChunk(const MD_CHAR* text, MD_SIZE size, void* file) { std::fwrite(text, 1, size, static_cast<FILE*>(file)); }

double Md4cOnce(const std::string& md, const std::string& path, long* bytes, double* cpu = nullptr) {
  FILE* out = std::fopen(path.c_str(), "wb");
  const double c0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  md_html(md.data(), static_cast<MD_SIZE>(md.size()), &WriteChunk, out, 0, 0);
  std::fflush(out);
  const double s = Seconds(t0);
  if (cpu != nullptr) *cpu = ThreadCpuSeconds() - c0;
  *bytes = std::ftell(out);
  std::fclose(out);
  return s;
}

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
  const std::string md = Markdown(n);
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
  if (!SameDocument(ReadFile(path), ReadFile(mdPath), &why)) {
    state.SkipWithError(("the outputs do not match: " + why).c_str());
    return;
  }
  // Bytes per second of HTML written, ours against md4c's.
  const double oursRate = oursBytes / ours, mdRate = mdBytes / md4c;
  benchkit::ReportRow(state, "render " + std::to_string(large.size() >> 20) + " MB of records to XHTML vs md4c", ours, md4c,
            oursSmall > 0 ? ours / oursSmall : 0);
  state.counters["ours_Bps"] = oursRate;
  state.counters["md4c_Bps"] = mdRate;
  state.counters["cmark_Bps"] = cmBytes / cmark;
  state.counters["rate_vs_md4c"] = oursRate / mdRate;
  state.counters["item_MB"] = large.size() / 1048576.0;
}
BENCHMARK(BM_RenderXhtml)->Arg(50000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The item saved in a note of the store; its note id (0 on a failure).
NOTEID StoreItem(DBHANDLE db, size_t paragraphs) {
  NOTEHANDLE note = NULLHANDLE;
  if (NotesCreateNote(db, &note) != 0) return 0;
  for (const std::string& v : benchkit::PackedValues(Builder(paragraphs)))
    NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, v.data(), static_cast<DWORD>(v.size()));
  NOTEID id = 0;
  if (NotesUpdateNote(note, 0) != 0 || NotesGetNoteHeader(note, 1, &id) != 0) id = 0;
  NotesCloseNote(note);
  return id;
}

// What a user runs: the saved item connected (its records loaded from the store) and rendered into a file, either
// streamed into the file by ZeltoRTChunk::GenerateHTML (toFile) or rendered into a string by RenderChunkText and
// then written. The seconds of it all; *bytes the bytes written (-1 on a failure).
double StoredRenderOnce(LSXLsiSession* session, NOTEID id, const std::string& path, long* bytes, bool toFile,
                        double* cpu = nullptr) {
  const char* options = "Generation=Document MoveStylesInline=No";
  // The output file is opened (and the last turn's document truncated) before the clocks start, as md4c's is.
  FILE* out = std::fopen(path.c_str(), "wb");
  const double c0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto* item = new ZeltoRTItem(session);
  NotesStatus st = out != nullptr ? item->Connect(nullptr, "bench.nsf", id, "Body", 0, nullptr) : 257;
  ZeltoRTChunk* chunk = st == 0 ? item->DefineChunk("Everything") : nullptr;
  if (chunk == nullptr) {
    st = 257;
  } else if (toFile) {
    // The document goes into the file as it is rendered; what the driver keeps after the render comes back.
    char* rest = chunk->GenerateHTML("", "XHTML 1.0", options, 0, nullptr, out, nullptr, nullptr, nullptr);
    st = chunk->status;
    if (rest != nullptr) {
      std::fwrite(rest, 1, std::strlen(rest), out);
      session->ZeltoDeallocPtr(rest);
    }
  } else {
    std::string html;
    st = RenderChunkText(chunk, "XHTML 1.0", options, &html);
    std::fwrite(html.data(), 1, html.size(), out);
  }
  if (out != nullptr) std::fflush(out);
  const double s = Seconds(t0);
  if (cpu != nullptr) *cpu = ThreadCpuSeconds() - c0;
  *bytes = out != nullptr && st == 0 ? std::ftell(out) : -1;
  if (out != nullptr) std::fclose(out);
  delete item;
  return s;
}

// The part of a stored render that md4c has no counterpart of: the item connected and its records loaded from the
// store (and freed), nothing rendered. Seconds; *cpu the thread's processor time.
double StoredLoadOnce(LSXLsiSession* session, NOTEID id, double* cpu) {
  const double c0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto* item = new ZeltoRTItem(session);
  if (item->Connect(nullptr, "bench.nsf", id, "Body", 0, nullptr) == 0 && item->DefineChunk("Everything") != nullptr &&
      item->state != nullptr && item->state->loaded == nullptr)
    item->state->loaded = LoadRecordList(item, 0, NULLHANDLE, nullptr);
  delete item;
  const double s = Seconds(t0);
  *cpu = ThreadCpuSeconds() - c0;
  return s;
}

// Writing a document's bytes into a file in the pieces the render delivers (its flush mark for XHTML, each piece
// flushed). Seconds; *cpu the thread's processor time.
double WritePiecesOnce(const std::string& text, const std::string& path, double* cpu) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  const double c0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  constexpr size_t kPiece = 12264;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    std::fwrite(text.data() + at, 1, text.size() - at < kPiece ? text.size() - at : kPiece, out);
    std::fflush(out);
  }
  const double s = Seconds(t0);
  *cpu = ThreadCpuSeconds() - c0;
  std::fclose(out);
  return s;
}

// A saved item of n paragraphs from the store to an XHTML file, against md4c on the Markdown of the same words;
// growth is the time at n against the time at n / 10. Times, best of seven turns each.
void BM_RenderStoredXhtml(benchmark::State& state) {
  testkit::ScratchDir scratch("bench-render-stored");
  const size_t n = static_cast<size_t>(state.range(0));
  const bool toFile = state.range(1) != 0;
  if (PlatformCreateDatabase("bench.nsf", "bench", nullptr) != 0) {
    state.SkipWithError("database");
    return;
  }
  DBHANDLE db = NULLHANDLE;
  NotesOpenDatabase("bench.nsf", &db);
  const NOTEID small = StoreItem(db, n / 10), large = StoreItem(db, n);
  NotesCloseDatabase(db);
  LSXLsiSession session;
  const std::string md = Markdown(n);
  const std::string path = scratch.dir + "/ours.html", smallPath = scratch.dir + "/ours-small.html",
                    mdPath = scratch.dir + "/md4c.html";
  double ours = 0, oursSmall = 0, md4c = 0;
  double oursCpu = 0, oursSmallCpu = 0, md4cCpu = 0, cpu = 0;
  long oursBytes = 0, mdBytes = 0, b = 0;
  for (auto _ : state) {
    auto best = [](double& keep, double t) {
      if (t > 0 && (keep <= 0 || t < keep)) keep = t;
    };
    for (int i = 0; i < 7; ++i) {
      best(ours, StoredRenderOnce(&session, large, path, &oursBytes, toFile, &cpu));
      best(oursCpu, cpu);
      best(oursSmall, StoredRenderOnce(&session, small, smallPath, &b, toFile, &cpu));
      best(oursSmallCpu, cpu);
      best(md4c, Md4cOnce(md, mdPath, &mdBytes, &cpu));
      best(md4cCpu, cpu);
    }
    state.SetIterationTime(ours);
  }
  if (small == 0 || large == 0 || oursBytes <= 0 || b <= 0 || mdBytes <= 0) {
    state.SkipWithError("a render failed");
    return;
  }
  const std::string oursText = ReadFile(path), mdText = ReadFile(mdPath);
  std::string why;
  if (!SameDocument(oursText, mdText, &why)) {
    state.SkipWithError(("the outputs do not match: " + why).c_str());
    return;
  }
  // What md4c does not do at all, best of seven turns each: the store load of the item, and the bytes our document
  // has beyond md4c's (writing ours less writing as many bytes as md4c's, in the same pieces).
  double load = 0, loadCpu = 0, writeOurs = 0, writeOursCpu = 0, writeMd = 0, writeMdCpu = 0;
  for (int i = 0; i < 7; ++i) {
    auto best = [](double& keep, double t) {
      if (t > 0 && (keep <= 0 || t < keep)) keep = t;
    };
    best(load, StoredLoadOnce(&session, large, &cpu));
    best(loadCpu, cpu);
    best(writeOurs, WritePiecesOnce(oursText, scratch.dir + "/write-ours", &cpu));
    best(writeOursCpu, cpu);
    best(writeMd, WritePiecesOnce(mdText, scratch.dir + "/write-md4c", &cpu));
    best(writeMdCpu, cpu);
  }
  benchkit::ReportRow(state,
                      "saved item of " + std::to_string(n) + " paragraphs to an XHTML file " +
                          (toFile ? "(GenerateHTML into the file)" : "(RenderChunkText, then written)") + " vs md4c",
                      ours, md4c, oursSmall > 0 ? ours / oursSmall : 0);
  state.counters["ours_MB"] = oursBytes / 1048576.0;
  state.counters["md4c_MB"] = mdBytes / 1048576.0;
  // The same by processor time (the thread's, system time included), best of the turns each.
  if (oursCpu > 0 && md4cCpu > 0) {
    state.counters["ours_cpu_s"] = oursCpu;
    state.counters["md4c_cpu_s"] = md4cCpu;
    state.counters["cpu_ratio"] = oursCpu / md4cCpu;
  }
  if (oursCpu > 0 && oursSmallCpu > 0) state.counters["cpu_growth"] = oursCpu / oursSmallCpu;
  state.counters["load_s"] = load;
  state.counters["load_cpu_s"] = loadCpu;
  state.counters["extra_bytes_s"] = writeOurs - writeMd;
  state.counters["extra_bytes_cpu_s"] = writeOursCpu - writeMdCpu;
  // The ratios of what is left once both are taken off our time.
  const double rest = ours - load - (writeOurs - writeMd), restCpu = oursCpu - loadCpu - (writeOursCpu - writeMdCpu);
  if (md4c > 0) state.counters["ratio_without_load_and_extra_bytes"] = rest / md4c;
  if (md4cCpu > 0) state.counters["cpu_ratio_without_load_and_extra_bytes"] = restCpu / md4cCpu;
}
BENCHMARK(BM_RenderStoredXhtml)
    ->Args({50000, 1})
    ->Args({50000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
