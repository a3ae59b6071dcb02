// setup_readme_items: makes the notes of the render row on items built the README's way, before anything is timed.
//
//   setup_readme_items INI DATABASE N [N ...]
//
// With INI as notes.ini, makes DATABASE (relative to the data directory; it must not exist yet) and saves in it one
// note per N whose "Body" is built as a user builds rich text: an item connected to the new note's missing "Body"
// (made blank), the chunk "Everything", and for each of N paragraphs its words appended with AppendText and closed
// with AppendParagraph, then the item saved. Paragraph i holds the words of bench/render_markdown.h, its bold stretch
// in the font "+BOLD" and the words after it in "-BOLD" (a font given stays for the texts after it); no bullets.
// Prints "N NOTEID" for each, one a line, in the order given. Exit status 0 when every note was saved; otherwise the
// failing step is printed on standard error and the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/host.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "render_markdown.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

NotesStatus Append(ZeltoRTChunk* chunk, const std::string& text, const char* font) {
  return chunk->AppendText(text.data(), static_cast<uint16_t>(text.size()), font);
}

// The note of n paragraphs; its id, 0 on a failure.
NOTEID MakeNote(LSXLsiSession* session, const char* database, size_t paragraphs) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NOTEID id = 0;
  if (NotesOpenDatabase(database, &db) != 0) return 0;
  if (NotesCreateNote(db, &note) == 0) {
    NotesAppendItem(note, 0, "Subject", TYPE_TEXT, "README", 6);
    if (NotesUpdateNote(note, 0) != 0 || NotesGetNoteHeader(note, kNoteFieldId, &id) != 0) id = 0;
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);
  if (id == 0) return 0;
  auto* item = new ZeltoRTItem(session);
  NotesStatus status = item->Connect(nullptr, database, id, "Body", 1, nullptr);
  ZeltoRTChunk* all = status == 0 ? item->DefineChunk("Everything") : nullptr;
  if (all == nullptr) status = 257;
  for (size_t i = 0; i < paragraphs && status == 0; ++i) {
    if (benchkit::BoldParagraph(i)) {
      status = Append(all, benchkit::ParagraphWords(i, 0, 4) + " ", nullptr);
      if (status == 0) status = Append(all, benchkit::ParagraphWords(i, 4, 3), "+BOLD");
      if (status == 0) status = Append(all, " " + benchkit::ParagraphWords(i, 7, 5), "-BOLD");
    } else {
      status = Append(all, benchkit::ParagraphWords(i, 0, 12), nullptr);
    }
    if (status == 0) status = all->AppendParagraph(nullptr, nullptr, nullptr, 0);
  }
  if (status == 0) status = item->Save();
  delete item;
  if (status != 0) std::fprintf(stderr, "setup_readme_items: building the note failed with status %u\n", status);
  return status == 0 ? id : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: setup_readme_items INI DATABASE N [N ...]\n");
    return 1;
  }
  HostSetIniPath(argv[1]);
  if (const NotesStatus st = PlatformCreateDatabase(argv[2], "bench", nullptr); st != 0) {
    std::fprintf(stderr, "setup_readme_items: making %s failed with status %u\n", argv[2], st);
    return 1;
  }
  std::vector<std::pair<unsigned long, NOTEID>> made;
  {
    LSXLsiSession session;
    for (int i = 3; i < argc; ++i) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[i], &end, 10);
      const NOTEID id = end != argv[i] && *end == '\0' && n > 0 ? MakeNote(&session, argv[2], n) : 0;
      if (id == 0) {
        std::fprintf(stderr, "setup_readme_items: the item of %s paragraphs was not saved\n", argv[i]);
        return 1;
      }
      made.emplace_back(n, id);
    }
  }
  for (const auto& [n, id] : made) std::printf("%lu %u\n", n, static_cast<unsigned>(id));
  return 0;
}
