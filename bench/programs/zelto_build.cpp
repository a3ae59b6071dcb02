// zelto_build: an item built as a user's program builds it (libzelto.so and its installed headers only).
//
//   zelto_build DATABASE PARAGRAPHS [TABLE_EVERY [LINK_EVERY [SAVE_EVERY]]]
//
// Creates the database (relative to the data directory, notes.ini through ZELTO_INI) and one note in it, connects
// its "Body" and appends PARAGRAPHS paragraphs through the "Everything" chunk: each a text (AppendText) and a new
// paragraph (AppendParagraph); after every TABLE_EVERY-th paragraph a table of 2 rows and 3 columns (AppendTable),
// after every LINK_EVERY-th a link to a web page (AppendLink); 0 leaves them out (defaults 100 and 250). The note is
// saved at the end, and after every SAVE_EVERY-th paragraph besides (0, the default: only at the end).
// Prints "note N", the note's id, and "peak_rss_bytes N", the resident set at its highest (VmHWM). Exit status 0
// on success; otherwise the failing call, the paragraph it was at and its status go to standard error, exit 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/store/store_host.h"

#include "newnote.h"
#include "procstatus.h"

namespace {

int Fail(const char* what, long at, unsigned status) {
  std::fprintf(stderr, "zelto_build: %s at paragraph %ld failed with status %u\n", what, at, status);
  return 1;
}

long Number(const char* text, long fallback) {
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && n >= 0 ? n : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 6) {
    std::fprintf(stderr, "usage: zelto_build DATABASE PARAGRAPHS [TABLE_EVERY [LINK_EVERY [SAVE_EVERY]]]\n");
    return 2;
  }
  const long paragraphs = Number(argv[2], 0), tableEvery = Number(argc > 3 ? argv[3] : nullptr, 100),
             linkEvery = Number(argc > 4 ? argv[4] : nullptr, 250), saveEvery = Number(argc > 5 ? argv[5] : nullptr, 0);
  if (paragraphs < 1 || tableEvery < 0 || linkEvery < 0 || saveEvery < 0) {
    std::fprintf(stderr, "zelto_build: the counts are whole numbers, PARAGRAPHS at least 1\n");
    return 2;
  }
  HostSetLogEcho(0);
  const char* database = argv[1];
  NOTEID id = 0;
  const char* step = "";
  LSXLsiSession session;
  ZeltoRTItem* item = nullptr;
  ZeltoRTChunk* all = nullptr;
  NotesStatus status = NewNoteBody(session, database, "build", "Built", &id, &item, &all, &step);
  if (status != 0) return Fail(step, 0, status);
  const char* const columns[3] = {"Width=1.5in", "Width=2in", "Width=2.5in"};
  char text[96];
  char url[96];
  for (long i = 1; i <= paragraphs; ++i) {
    const int n = std::snprintf(text, sizeof text, "Paragraph %ld of the built item, with a few words in it.", i);
    if ((status = all->AppendText(text, static_cast<uint16_t>(n), nullptr)) != 0) return Fail("AppendText", i, status);
    if ((status = all->AppendParagraph(nullptr, nullptr, nullptr, 0)) != 0) return Fail("AppendParagraph", i, status);
    if (tableEvery != 0 && i % tableEvery == 0) {
      status = all->AppendTable(2, 3, 0, nullptr, columns);
      if (status != 0) return Fail("AppendTable", i, status);
    }
    if (linkEvery != 0 && i % linkEvery == 0) {
      std::snprintf(url, sizeof url, "https://example.org/page/%ld.html", i);
      status = all->AppendLink("the page", 8, url, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
      if (status == 0) status = all->status;
      if (status != 0) return Fail("AppendLink", i, status);
    }
    if (saveEvery != 0 && i % saveEvery == 0 && (status = item->Save()) != 0) return Fail("Save", i, status);
  }
  if ((status = item->Save()) != 0) return Fail("Save", paragraphs, status);
  delete item;
  std::printf("note %u\npeak_rss_bytes %ld\n", static_cast<unsigned>(id), StatusKb("VmHWM:") * 1024);
  return 0;
}
