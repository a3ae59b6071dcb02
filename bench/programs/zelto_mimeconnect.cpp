// A program a user could write with libzelto.so and its installed headers: opens a stored note whose "Body" is
// native MIME and connects an item to it, which makes the body rich text; with --save the note is stored.
//   zelto_mimeconnect <database> <note id> [--save]
// Exit status 0 when the connect answers 0 and the item is rich text (and the save answers 0).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--save") != 0)) {
    std::fprintf(stderr, "usage: zelto_mimeconnect <database> <note id> [--save]\n");
    return 2;
  }
  int rc = 0;
  LSXLsiSession session;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (NotesOpenDatabase(argv[1], &db) != 0) return 3;
  if (NotesOpenNote(db, static_cast<NOTEID>(std::strtoul(argv[2], nullptr, 10)), 0, &note) != 0) {
    NotesCloseDatabase(db);
    return 3;
  }
  {
    ZeltoRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 0) != 0 || !item.connected) rc = 4;
    else if (argc == 4 && NotesUpdateNote(note, kUpdateForce) != 0) rc = 5;
  }
  NotesCloseNote(note);
  NotesCloseDatabase(db);
  return rc;
}
