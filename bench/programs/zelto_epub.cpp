// zelto_epub: a user's program that makes an EPUB book of a stored note's rich text, attaches it to the note and
// saves the note. It links libzelto.so and uses only its installed headers.
//
//   zelto_epub DATABASE NOTEID [ITEM]    DATABASE relative to the data directory (notes.ini, ZELTO_INI),
//                                        NOTEID in decimal or 0x hex, ITEM "Body" unless given
//
// Exit status 0 on success; otherwise the reason is printed on standard error and the exit status is 1.
#include <cstdio>
#include <cstdlib>

#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: zelto_epub DATABASE NOTEID [ITEM]\n");
    return 1;
  }
  char* end = nullptr;
  const unsigned long noteId = std::strtoul(argv[2], &end, 0);
  if (end == argv[2] || *end != '\0' || noteId == 0 || noteId > 0xFFFFFFFFul) {
    std::fprintf(stderr, "zelto_epub: %s is not a note id\n", argv[2]);
    return 1;
  }
  LSXLsiSession session;
  auto* item = new ZeltoRTItem(&session);  // the session deletes what is left of it at its end
  NotesStatus status = item->Connect(nullptr, argv[1], static_cast<NOTEID>(noteId), argc > 3 ? argv[3] : "Body",
                                     0, nullptr);
  if (status != 0) {
    std::fprintf(stderr, "zelto_epub: the item could not be read (status %u)\n", status);
    return 1;
  }
  status = item->ExportToEPub("book.epub", "XHTML", "", 0, nullptr);
  if (status != 0) {
    std::fprintf(stderr, "zelto_epub: the book could not be made (status %u)\n", status);
    return 1;
  }
  status = item->Save();
  if (status != 0) {
    std::fprintf(stderr, "zelto_epub: the note could not be saved (status %u)\n", status);
    return 1;
  }
  delete item;
  return 0;
}
