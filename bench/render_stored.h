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
                               long* bytes, bool toFile, double* cpu) {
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
    char* rest = chunk->GenerateHTML("", "XHTML 1.0", kStoredRenderOptions, 0, nullptr, out, nullptr, nullptr,
                                     nullptr);
    st = chunk->status;
    if (rest != nullptr) {
      std::fwrite(rest, 1, std::strlen(rest), out);
      session->ZeltoDeallocPtr(rest);
    }
  } else {
    std::string html;
    st = RenderChunkText(chunk, "XHTML 1.0", kStoredRenderOptions, &html);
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

// The part of a stored render that md4c has no counterpart of: the item connected and its records loaded from the
// store (and freed), nothing rendered. The load is the chunk's preparation before an append (action 37): it loads
// the item's records and looks up the highest paragraph-definition id, two passes over the nodes, and changes
// nothing. Wall seconds (0 on a failure); *cpu the thread's processor time.
inline double StoredLoadOnce(LSXLsiSession* session, const char* database, NOTEID id, double* cpu) {
  constexpr AlterActionCode kPrepareAppend = 37;
  const double c0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto* item = new ZeltoRTItem(session);
  bool loaded = false;
  if (item->Connect(nullptr, database, id, "Body", 0, nullptr) == 0) {
    if (ZeltoRTChunk* chunk = item->DefineChunk("Everything")) {
      chunk->AlterRichText(kPrepareAppend, 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      loaded = chunk->status == 0 && item->state != nullptr && item->state->loaded != nullptr;
    }
  }
  delete item;
  const double s = SecondsSince(t0);
  *cpu = ThreadCpuSeconds() - c0;
  return loaded ? s : 0;
}

// Writing a document's bytes into a file in the pieces the render delivers (its flush mark for XHTML, each piece
// flushed). Wall seconds; *cpu the thread's processor time.
inline double WritePiecesOnce(const std::string& text, const std::string& path, double* cpu) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  const double c0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  constexpr size_t kPiece = 12264;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    std::fwrite(text.data() + at, 1, text.size() - at < kPiece ? text.size() - at : kPiece, out);
    std::fflush(out);
  }
  const double s = SecondsSince(t0);
  *cpu = ThreadCpuSeconds() - c0;
  std::fclose(out);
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
// processor time; the documents are written into files in folder dir and checked to hold the same text. Beside the
// row: the store load of the item alone (load_s, load_cpu_s), the bytes our document has beyond md4c's
// (extra_bytes_s, extra_bytes_cpu_s: writing ours less writing md4c's, in the same pieces), and the ratios left
// once both are taken off our time. The label ends with `linked`, the library the program runs (a user's libzelto.so,
// or the static archive of the diagnostic row).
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
  // What md4c does not do at all, best of seven turns each: the store load of the item, and the bytes our document
  // has beyond md4c's (writing ours less writing as many bytes as md4c's, in the same pieces).
  double load = 0, loadCpu = 0, writeOurs = 0, writeOursCpu = 0, writeMd = 0, writeMdCpu = 0;
  for (int i = 0; i < 7; ++i) {
    const double l = StoredLoadOnce(session, database, items.large, &cpu);
    if (l <= 0) {
      state.SkipWithError("the store load alone failed");
      return;
    }
    KeepBest(load, l);
    KeepBest(loadCpu, cpu);
    KeepBest(writeOurs, WritePiecesOnce(oursText, dir + "/write-ours", &cpu));
    KeepBest(writeOursCpu, cpu);
    KeepBest(writeMd, WritePiecesOnce(mdText, dir + "/write-md4c", &cpu));
    KeepBest(writeMdCpu, cpu);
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
  state.counters["load_s"] = load;
  state.counters["load_cpu_s"] = loadCpu;
  state.counters["extra_bytes_s"] = writeOurs - writeMd;
  state.counters["extra_bytes_cpu_s"] = writeOursCpu - writeMdCpu;
  // The ratios of what is left once both are taken off our time.
  const double rest = ours - load - (writeOurs - writeMd), restCpu = oursCpu - loadCpu - (writeOursCpu - writeMdCpu);
  state.counters["ratio_without_load_and_extra_bytes"] = rest / md4c;
  state.counters["cpu_ratio_without_load_and_extra_bytes"] = restCpu / md4cCpu;
}

}  // namespace benchkit
