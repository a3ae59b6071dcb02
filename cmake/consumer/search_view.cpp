// A user's program on the installed headers alone: saves documents and a design note in a fresh database, finds
// the documents by full text and by selection (search.h, idtable.h), and reads the design collection (view.h).
// Prints "Done: " when every answer is the expected one; otherwise says what differed and exits with 1.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/host.h"
#include "platform/idtable/idtable.h"
#include "platform/records/types.h"
#include "platform/search/search.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "platform/view/view.h"

namespace {

int failures = 0;

// A failed check is counted and the run goes on, so one run reports every answer that differs;
// main turns a nonzero count into exit status 1.
void Expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

// Gives the saved note's id, or 0 when the note could not be created or updated.
NOTEID Save(DBHANDLE db, WORD noteClass, const char* name, const char* text) {
  NOTEHANDLE note = NULLHANDLE;
  NOTEID id = 0;
  if (NotesCreateNote(db, &note) != 0) return 0;
  NotesSetNoteHeader(note, 3, &noteClass);
  NotesAppendItem(note, 0x0004, name, TYPE_TEXT, text, static_cast<DWORD>(std::strlen(text)));
  // The id is read only after a successful update, so a failed one leaves 0 for the caller to see.
  // The note is closed either way.
  if (NotesUpdateNote(note, 0) == 0) NotesGetNoteHeader(note, 1, &id);
  NotesCloseNote(note);
  return id;
}

// The context is main's int counter; only matches flagged as selected add to it.
NotesStatus CountMatch(void* context, const NotesSearchMatch* match, const void* /*summary*/) {
  if (match->SERetFlags & kSearchMatchSelected) ++*static_cast<int*>(context);
  return 0;
}

}  // namespace

int main() {
  char cwd[4096];
  std::string dir = std::string(::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".") + "/search-view-data";
  ::mkdir(dir.c_str(), 0755);
  std::string ini = dir + "/notes.ini";
  std::ofstream(ini, std::ios::trunc) << "[Notes]\nDirectory=" << dir << "\n";
  ::setenv("ZELTO_INI", ini.c_str(), 1);
  HostSetIniPath(nullptr);
  // The counts checked below hold only for a database with exactly the three notes saved here, so
  // one left by an earlier run is deleted first.
  std::remove((dir + "/search.nsf").c_str());
  DBHANDLE db = NULLHANDLE;
  if (PlatformCreateDatabase("search.nsf", "Search", nullptr) != 0 || NotesOpenDatabase("search.nsf", &db) != 0) {
    std::printf("FAILED: no database in %s\n", dir.c_str());
    return 1;
  }
  NOTEID first = Save(db, 1, "Subject", "Haselnuss und Mandel");
  NOTEID second = Save(db, 1, "Subject", "Walnuss");
  NOTEID design = Save(db, 8, "$TITLE", "Overview");
  Expect(first != 0 && second != 0 && design != 0, "notes saved");

  // Full text: the first document only, as an ID table.
  DHANDLE search = NULLHANDLE, results = NULLHANDLE;
  DWORD matches = 0;
  Expect(NotesOpenTextSearch(&search) == 0, "NotesOpenTextSearch");
  // The query is lower case while the stored word is "Mandel", so the single match also shows that
  // case is ignored.
  Expect(NotesRunTextSearch(db, search, "mandel", kFtSearchIdTable, 0, &results, &matches) == 0, "full-text search");
  Expect(matches == 1 && NotesCountIds(results) == 1 && NotesIsIdInTable(results, first), "full-text answer");
  if (results != NULLHANDLE) NotesFreeHandle(results);
  // The opening quote is never closed, so the query must be refused, and no result table is asked
  // for.
  Expect(NotesRunTextSearch(db, search, "\"Walnuss", 0, 0, nullptr, &matches) == ERR_FT_QUERY, "query refused");
  NotesCloseTextSearch(search);

  // Every document (no formula): the two documents, not the design note.
  int selected = 0;
  // The mask 0x0001 equals the class given to the two documents; the design note was saved with
  // class 8 and stays out.
  Expect(NotesSearchDatabase(db, nullptr, 0, 0, 0x0001, nullptr, &CountMatch, &selected, nullptr) == 0 &&
             selected == 2,
         "NotesSearchDatabase");

  // The design collection lists the design note with its title.
  HCOLLECTION collection = 0;
  Expect(NotesOpenView(db, db, 0xFFFF0020u, 0, &collection) == 0, "NotesOpenView");
  COLLECTIONPOSITION position{};
  position.Tumbler[0] = 1;
  DHANDLE buffer = NULLHANDLE;
  DWORD length = 0, returned = 0;
  WORD signal = 0;
  Expect(NotesReadViewEntries(collection, &position, kNavigateCurrent, 0, kNavigateNext, kReturnAll,
                              kReadMaskNoteId | kReadMaskSummary, &buffer, &length, nullptr, &returned,
                              &signal) == 0,
         "NotesReadViewEntries");
  bool found = false;
  if (buffer != NULLHANDLE) {
    const auto* row = static_cast<const uint8_t*>(NotesLockHandle(buffer));
    const uint8_t* end = row + length;
    // Entries are packed: a 4-byte note id, then a summary whose first two bytes hold its length,
    // those two included. A summary of 30 bytes thus moves row on by 34.
    for (DWORD i = 0; i < returned && row + 6 <= end; ++i) {
      NOTEID id = 0;
      WORD summaryLength = 0;
      // Entries vary in length, so a field may sit at an unaligned address; memcpy reads it
      // without a misaligned access.
      std::memcpy(&id, row, 4);
      std::memcpy(&summaryLength, row + 4, 2);
      const void* value = nullptr;
      WORD valueLength = 0;
      // Two bytes precede the value's text, so "Overview" with its 8 characters is expected as 10
      // bytes and compared from offset 2.
      if (id == design && NotesFindSummaryValue(row + 4, "$TITLE", &value, &valueLength) && valueLength == 2 + 8 &&
          std::memcmp(static_cast<const uint8_t*>(value) + 2, "Overview", 8) == 0)
        found = true;
      row += 4 + summaryLength;
    }
    // row and value point into this buffer, so only the flag found is used from here on.
    NotesUnlockHandle(buffer);
    NotesFreeHandle(buffer);
  }
  Expect(found, "the design note's title in the design collection");
  NotesCloseView(collection);
  NotesCloseDatabase(db);
  if (failures != 0) return 1;
  std::printf("Done: search and view answered\n");
  return 0;
}
