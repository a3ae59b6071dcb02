// The Markdown side of the XHTML render benchmarks, and what both sides share: the words of the item (paragraph i of
// the rich-text item and of the Markdown hold the same words, bold stretch and list place), md4c's render into a
// file, and the check that two documents hold the same text. Uses neither the library nor the test kit, so that
// programs linked to the static archive and programs linked to libzelto.so compare alike.
#pragma once

#include <md4c-html.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace benchkit {

inline const char* const kRenderWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
                                           "india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"};

// Paragraph i: 12 words; every third paragraph has a bold run (words 4..6); paragraphs 4k+1 and 4k+2 are bullets.
inline std::string ParagraphWords(size_t i, int from, int count) {
  std::string s;
  for (int w = 0; w < count; ++w) {
    if (!s.empty()) s += ' ';
    s += kRenderWords[(i * 7 + from + w) % 16];
  }
  return s;
}
inline bool BulletParagraph(size_t i) { return i % 4 == 1 || i % 4 == 2; }
inline bool BoldParagraph(size_t i) { return i % 3 == 0; }

// The Markdown of the same paragraphs (without bullets: of an item that has none).
inline std::string RenderMarkdown(size_t paragraphs, bool bullets = true) {
  std::string md;
  for (size_t i = 0; i < paragraphs; ++i) {
    const std::string line = BoldParagraph(i) ? ParagraphWords(i, 0, 4) + " **" + ParagraphWords(i, 4, 3) + "** " +
                                                    ParagraphWords(i, 7, 5)
                                              : ParagraphWords(i, 0, 12);
    if (bullets && BulletParagraph(i)) {
      md += "- " + line + "\n";
      if (!BulletParagraph(i + 1)) md += "\n";
    } else {
      md += line + "\n\n";
    }
  }
  return md;
}

inline double SecondsSince(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of this thread, system time included (on a loaded machine steadier than the wall clock).
inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline std::string FileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
    std::fclose(f);
  }
  return text;
}

// The words of an HTML text in order: tags dropped, non-breaking spaces as blanks, blanks folded.
inline std::string HtmlWords(const std::string& html) {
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

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Both sides wrote the same document: the same words in the same order, as many list items and bold stretches.
// Tags split words differently (a bold run may end without a blank), so the words are compared without blanks.
inline bool SameDocument(const std::string& ours, const std::string& theirs, std::string* why) {
  const size_t body = ours.find("<body");
  std::string a = HtmlWords(body == std::string::npos ? ours : ours.substr(body)), b = HtmlWords(theirs);
  std::erase(a, ' ');
  std::erase(b, ' ');
  if (a.empty() || a != b) {
    *why = a.empty() ? "no words" : "the words differ";
    return false;
  }
  // Bold is <b>, or <strong> when the export presets ask for accessible markup.
  if (CountOf(ours, "<li") != CountOf(theirs, "<li>") ||
      CountOf(ours, "<b>") + CountOf(ours, "<strong>") != CountOf(theirs, "<strong>")) {
    *why = "list items or bold stretches differ";
    return false;
  }
  return true;
}

inline void WriteMd4cPiece(const MD_CHAR* text, MD_SIZE size, void* file) {
  std::fwrite(text, 1, size, static_cast<FILE*>(file));
}

// md4c renders the Markdown into the file at path (opened and truncated before the clocks start). Wall seconds;
// *bytes the bytes written, *cpu (when given) the thread's processor time.
inline double Md4cOnce(const std::string& md, const std::string& path, long* bytes, double* cpu = nullptr) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    *bytes = -1;
    return 0;
  }
  const double c0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = md_html(md.data(), static_cast<MD_SIZE>(md.size()), &WriteMd4cPiece, out, 0, 0);
  std::fflush(out);
  const double s = SecondsSince(t0);
  if (cpu != nullptr) *cpu = ThreadCpuSeconds() - c0;
  *bytes = rc == 0 ? std::ftell(out) : -1;
  std::fclose(out);
  return s;
}

// Keeps the least positive time of the turns.
inline void KeepBest(double& keep, double t) {
  if (t > 0 && (keep <= 0 || t < keep)) keep = t;
}

}  // namespace benchkit
