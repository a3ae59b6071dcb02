// The stored-item rows of the XHTML render benchmark: a saved item of n paragraphs rendered from the store into an
// XHTML file (load included), against md4c on the Markdown of the same words, both in this process, in turns.
// Written against the installed headers only, so that the same row runs in a program linked to libzelto.so (what a
// user runs) and in one linked to the static archive (to show what the shared library costs).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "chunk/rtchunki.h"
#include "platform/store/store.h"
#include "process_timer.h"
#include "render/render.h"
#include "render_markdown.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace benchkit {

inline constexpr char kStoredRenderOptions[] = "Generation=Document MoveStylesInline=No";

// The saved item connected (its records loaded from the store) and rendered into a file, either streamed into the
// file by ZeltoRTChunk::GenerateHTML (toFile) or rendered into a string by RenderChunkText and then written. Wall
// seconds of it all; *bytes the bytes written (-1 on a failure), *cpu the thread's processor time.
inline double StoredRenderOnce(LSXLsiSession* session, const char* database, NOTEID id, const std::string& path,
                               long* bytes, bool toFile, double* cpu, const char* options = kStoredRenderOptions) {
  // The output file is opened (and the last turn's document truncated) before the clocks start, as md4c's is.
  FILE* out = std::fopen(path.c_str(), "wb");
  const double c0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto* item = new ZeltoRTItem(session);
  NotesStatus st = out != nullptr ? item->Connect(nullptr, database, id, "Body", 0, nullptr) : 257;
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
  const double s = SecondsSince(t0);
  *cpu = ThreadCpuSeconds() - c0;
  *bytes = out != nullptr && st == 0 ? std::ftell(out) : -1;
  if (out != nullptr) std::fclose(out);
  delete item;
  return s;
}

// The saved items of the rows: the database (relative to the data directory) and the notes of n / 10 and n
// paragraphs (0 when not made).
struct StoredRenderItems {
  std::string database;
  NOTEID small = 0;
  NOTEID large = 0;
};

// The row: the item of n paragraphs (state.range(0)) from the store to an XHTML file, against md4c on the Markdown of
// the same words; growth is the time at n against the time at n / 10. Best of seven turns each, wall and thread
// processor time; the documents are written into files in folder dir and checked to hold the same text. The row is
// judged as it is: our time holds the store load and every byte of our document, which md4c does not pay. The label
// ends with `linked`, the library the program runs (a user's libzelto.so, or the static archive of the diagnostic
// measure).
inline void StoredRenderRow(benchmark::State& state, LSXLsiSession* session, const StoredRenderItems& items,
                            const std::string& dir, const std::string& linked) {
  const size_t n = static_cast<size_t>(state.range(0));
  const bool toFile = state.range(1) != 0;
  if (items.small == 0 || items.large == 0) {
    state.SkipWithError("the stored items were not made");
    return;
  }
  const char* database = items.database.c_str();
  const std::string md = RenderMarkdown(n);
  const std::string path = dir + "/ours.html", smallPath = dir + "/ours-small.html", mdPath = dir + "/md4c.html";
  double ours = 0, oursSmall = 0, md4c = 0;
  double oursCpu = 0, oursSmallCpu = 0, md4cCpu = 0, cpu = 0;
  long oursBytes = 0, mdBytes = 0, smallBytes = 0;
  bool failed = false;
  for (auto _ : state) {
    // The sides take turns, so that a busy moment of the machine falls on all alike.
    for (int i = 0; i < 7 && !failed; ++i) {
      KeepBest(ours, StoredRenderOnce(session, database, items.large, path, &oursBytes, toFile, &cpu));
      KeepBest(oursCpu, cpu);
      KeepBest(oursSmall, StoredRenderOnce(session, database, items.small, smallPath, &smallBytes, toFile, &cpu));
      KeepBest(oursSmallCpu, cpu);
      KeepBest(md4c, Md4cOnce(md, mdPath, &mdBytes, &cpu));
      KeepBest(md4cCpu, cpu);
      failed = oursBytes <= 0 || smallBytes <= 0 || mdBytes <= 0;
    }
    state.SetIterationTime(ours);
  }
  if (failed) {
    state.SkipWithError("a render failed");
    return;
  }
  // The work was the same: each document of ours holds the text and structure md4c's holds for the same words.
  const std::string oursText = FileText(path), mdText = FileText(mdPath), smallMdPath = dir + "/md4c-small.html";
  long b = 0;
  Md4cOnce(RenderMarkdown(n / 10), smallMdPath, &b);
  std::string why;
  if (!SameDocument(oursText, mdText, &why) || !SameDocument(FileText(smallPath), FileText(smallMdPath), &why)) {
    state.SkipWithError(("the outputs do not match: " + why).c_str());
    return;
  }
  ReportRow(state,
            "saved item of " + std::to_string(n) + " paragraphs to an XHTML file " +
                (toFile ? "(GenerateHTML into the file)" : "(RenderChunkText, then written)") + " vs md4c, " + linked,
            ours, md4c, ours / oursSmall);
  state.counters["ours_MB"] = oursBytes / 1048576.0;
  state.counters["md4c_MB"] = mdBytes / 1048576.0;
  // The same by processor time (the thread's, system time included), best of the turns each.
  state.counters["ours_cpu_s"] = oursCpu;
  state.counters["md4c_cpu_s"] = md4cCpu;
  state.counters["tool_cpu_s"] = md4cCpu;
  state.counters["cpu_ratio"] = oursCpu / md4cCpu;
  state.counters["cpu_growth"] = oursCpu / oursSmallCpu;
  state.counters["tool_is_floor"] = 0;
}

// The options of the row on items built the README's way: those of its example. RenderChunkText takes its options as
// they are given, GenerateHTML on top of its presets; the presets that bear on such an item (hidden paragraphs
// respected, accessible markup) are spelled out for RenderChunkText, so that both write the same document.
inline constexpr char kReadmeRenderOptions[] = "Generation=Document";
inline constexpr char kReadmeRenderTextOptions[] = "Generation=Document RespectHiddenFormulas=Yes WAICompliant=Yes";

// The row on an item built the README's way (bench/setup/readme_items.cpp: AppendText and AppendParagraph for each
// paragraph, saved): the saved item of n paragraphs (state.range(0)) connected and streamed into an XHTML file by
// ZeltoRTChunk::GenerateHTML, against md4c on the Markdown of the same words; growth is the time at n against the
// time at n / 10. Best of five turns each. Each document is checked byte for byte against the one RenderChunkText
// makes of the same chunk, and for its words against md4c's.
inline void ReadmeRenderRow(benchmark::State& state, LSXLsiSession* session, const StoredRenderItems& items,
                            const std::string& dir) {
  const size_t n = static_cast<size_t>(state.range(0));
  if (items.small == 0 || items.large == 0) {
    state.SkipWithError("the stored items were not made");
    return;
  }
  const char* database = items.database.c_str();
  const std::string md = RenderMarkdown(n, false);
  const std::string path = dir + "/readme.html", smallPath = dir + "/readme-small.html", mdPath = dir + "/md4c.html";
  double ours = 0, oursSmall = 0, md4c = 0;
  double oursCpu = 0, oursSmallCpu = 0, md4cCpu = 0, cpu = 0;
  long oursBytes = 0, mdBytes = 0, smallBytes = 0;
  bool failed = false;
  for (auto _ : state) {
    for (int i = 0; i < 5 && !failed; ++i) {
      KeepBest(ours, StoredRenderOnce(session, database, items.large, path, &oursBytes, true, &cpu,
                                      kReadmeRenderOptions));
      KeepBest(oursCpu, cpu);
      KeepBest(oursSmall, StoredRenderOnce(session, database, items.small, smallPath, &smallBytes, true, &cpu,
                                           kReadmeRenderOptions));
      KeepBest(oursSmallCpu, cpu);
      KeepBest(md4c, Md4cOnce(md, mdPath, &mdBytes, &cpu));
      KeepBest(md4cCpu, cpu);
      failed = oursBytes <= 0 || smallBytes <= 0 || mdBytes <= 0;
    }
    state.SetIterationTime(ours);
  }
  if (failed) {
    state.SkipWithError("a render failed");
    return;
  }
  // The same documents as RenderChunkText's, byte for byte, and the words md4c writes for the same paragraphs.
  const std::string textPath = dir + "/readme-text.html", smallTextPath = dir + "/readme-small-text.html";
  const std::string smallMdPath = dir + "/md4c-small.html";
  long b = 0;
  double textCpu = 0;
  StoredRenderOnce(session, database, items.large, textPath, &b, false, &textCpu, kReadmeRenderTextOptions);
  StoredRenderOnce(session, database, items.small, smallTextPath, &b, false, &cpu, kReadmeRenderTextOptions);
  Md4cOnce(RenderMarkdown(n / 10, false), smallMdPath, &b);
  const std::string oursText = FileText(path), oursSmallText = FileText(smallPath);
  if (oursText != FileText(textPath) || oursSmallText != FileText(smallTextPath)) {
    state.SkipWithError("GenerateHTML into a file wrote other bytes than RenderChunkText");
    return;
  }
  std::string why;
  if (!SameDocument(oursText, FileText(mdPath), &why) || !SameDocument(oursSmallText, FileText(smallMdPath), &why)) {
    state.SkipWithError(("the outputs do not match: " + why).c_str());
    return;
  }
  ReportRow(state,
            "item of " + std::to_string(n) + " paragraphs built the README's way, saved, to an XHTML file by "
            "GenerateHTML (bytes = RenderChunkText's) vs md4c, libzelto.so",
            ours, md4c, ours / oursSmall);
  state.counters["ours_MB"] = oursBytes / 1048576.0;
  state.counters["md4c_MB"] = mdBytes / 1048576.0;
  state.counters["ours_cpu_s"] = oursCpu;
  state.counters["tool_cpu_s"] = md4cCpu;
  state.counters["cpu_ratio"] = oursCpu / md4cCpu;
  state.counters["cpu_growth"] = oursCpu / oursSmallCpu;
  state.counters["render_text_cpu_s"] = textCpu;  // RenderChunkText of the same item, once
  state.counters["tool_is_floor"] = 0;
}

}  // namespace benchkit
