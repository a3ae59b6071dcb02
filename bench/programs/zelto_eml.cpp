// zelto_eml: a saved note's rich text written as a MIME message, as a user's program does it: it links libzelto.so
// and uses only its installed headers.
//
//   zelto_eml DATABASE NOTEID ITEM OUT.eml   connect the note's item from the store and export it with its
//                                            attachments and pictures to OUT.eml (HTML body)
//
// DATABASE is relative to the data directory (notes.ini, ZELTO_INI); NOTEID is decimal or 0x hex. Exit status 0 on
// success; otherwise the failing status is printed on standard error and the exit status is 1.
#include <cstdio>
#include <cstdlib>

#include "platform/host.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zelto_eml DATABASE NOTEID ITEM OUT.eml\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long noteId = std::strtoul(argv[2], &end, 0);
  if (end == argv[2] || *end != '\0' || noteId == 0 || noteId > 0xFFFFFFFFul) {
    std::fprintf(stderr, "zelto_eml: %s is not a note id\n", argv[2]);
    return 2;
  }
  HostSetLogEcho(0);
  LSXLsiSession session;
  ZeltoRTItem item(&session);
  NotesStatus status = item.Connect("", argv[1], static_cast<NOTEID>(noteId), argv[3], 0, nullptr);
  if (status == 0) status = item.ExportToMIME(argv[4], nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  if (status != 0) {
    std::fprintf(stderr, "zelto_eml: failed with status %u\n", static_cast<unsigned>(status));
    return 1;
  }
  return 0;
}
