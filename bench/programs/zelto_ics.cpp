// zelto_ics: a user's program that writes stored calendar notes into one iCalendar (VCALENDAR) file, each note's
// zone block once, through one zone list. It links libzelto.so and uses only its installed headers.
//
//   zelto_ics DATABASE IDS OUTPUT   DATABASE relative to the data directory (notes.ini, ZELTO_INI); IDS a file of
//                                   note ids, one a line (decimal or 0x hex); OUTPUT the .ics file written
//   zelto_ics --open DATABASE IDS   only opens and closes each note through the store (what any export of
//                                   these notes pays the store)
//
// Exit status 0 on success; otherwise the reason is printed on standard error and the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "export/icszones.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

bool ReadIds(const char* path, std::vector<NOTEID>* ids) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  char line[64];
  bool ok = true;
  while (ok && std::fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '\n' || line[0] == '\0') continue;
    char* end = nullptr;
    const unsigned long id = std::strtoul(line, &end, 0);
    ok = end != line && (*end == '\n' || *end == '\0') && id != 0 && id <= 0xFFFFFFFFul;
    if (ok) ids->push_back(static_cast<NOTEID>(id));
  }
  std::fclose(f);
  return ok;
}

int Fail(const char* what, unsigned status) {
  std::fprintf(stderr, "zelto_ics: %s (status %u)\n", what, status);
  return 1;
}

int OpenOnly(DBHANDLE db, const std::vector<NOTEID>& ids) {
  for (NOTEID id : ids) {
    NOTEHANDLE note = NULLHANDLE;
    if (const NotesStatus st = NotesOpenNote(db, id, 0, &note); st != 0) return Fail("a note could not be opened", st);
    NotesCloseNote(note);
  }
  return 0;
}

int Export(DBHANDLE db, const std::vector<NOTEID>& ids, const char* output) {
  std::FILE* out = std::fopen(output, "wb");
  if (out == nullptr) return Fail("the output could not be created", 0);
  LSXLsiSession session;
  timezone_ics_info* zones = nullptr;  // built from the first note with a zone, kept for the whole object
  int header = 1;
  int rc = 0;
  for (size_t i = 0; i < ids.size() && rc == 0; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    if (const NotesStatus st = NotesOpenNote(db, ids[i], 0, &note); st != 0) {
      rc = Fail("a note could not be opened", st);
      break;
    }
    auto* item = new ZeltoRTItem(&session);
    if (const NotesStatus st = item->ConnectBackend(note, "Body", 0); st != 0) rc = Fail("no Body item", st);
    if (rc == 0 && zones == nullptr) zones = BuildIcsTimeZone(&session, db, note);
    if (rc == 0) {
      const NotesStatus st = item->GenerateICSForRTItem(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, out,
                                                        &header, zones, i + 1 == ids.size());
      if (st != 0) rc = Fail("the export failed", st);
    }
    delete item;
    NotesCloseNote(note);
  }
  FreeIcsTimeZone(&session, zones);
  if (std::fclose(out) != 0 && rc == 0) rc = Fail("the output could not be written", 0);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const bool openOnly = argc == 4 && std::strcmp(argv[1], "--open") == 0;
  if (argc != 4) {
    std::fprintf(stderr, "usage: zelto_ics DATABASE IDS OUTPUT | zelto_ics --open DATABASE IDS\n");
    return 1;
  }
  const char* database = openOnly ? argv[2] : argv[1];
  std::vector<NOTEID> ids;
  if (!ReadIds(openOnly ? argv[3] : argv[2], &ids)) return Fail("the note ids could not be read", 0);
  DBHANDLE db = NULLHANDLE;
  if (const NotesStatus st = NotesOpenDatabase(database, &db); st != 0)
    return Fail("the database could not be opened", st);
  const int rc = openOnly ? OpenOnly(db, ids) : Export(db, ids, argv[3]);
  NotesCloseDatabase(db);
  return rc;
}
