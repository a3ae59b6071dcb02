// A program linked to the build's static archive the ordinary way (not whole-archive): the linker takes only the
// objects the program refers to, so the folders above the ones it calls are not there and their hook entries stay
// null. It makes a session, connects an item of a note, defines a chunk, edits through it (the engine is not
// linked: 257, nothing changed) and deletes chunk, item and session in both orders: the sanitizers must stay quiet.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "chunk/rtchunki.h"
#include "platform/host.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "static-session-data";
  ::mkdir(dir.c_str(), 0755);
  const std::string ini = dir + "/notes.ini";
  std::ofstream(ini, std::ios::trunc) << "[Notes]\nDirectory=" << dir << "\n";
  ::setenv("ZELTO_INI", ini.c_str(), 1);
  HostSetIniPath(nullptr);

  const char* database = "static.nsf";
  std::remove((dir + "/" + database).c_str());
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NOTEID noteId = 0;
  Expect(PlatformCreateDatabase(database, "Static", nullptr) == 0 && NotesOpenDatabase(database, &db) == 0 &&
             NotesCreateNote(db, &note) == 0 && NotesUpdateNote(note, 0) == 0,
         "a database and a note are made");
  NotesGetNoteHeader(note, 1, &noteId);
  NotesCloseNote(note);
  NotesCloseDatabase(db);

  for (int order = 0; order < 3; ++order) {
    auto* session = new LSXLsiSession();
    auto* item = new ZeltoRTItem(session);
    Expect(item->Connect(nullptr, database, noteId, "Body", 1, nullptr) == 0, "the item connects");
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    Expect(chunk != nullptr, "a chunk is defined");
    if (chunk != nullptr) {
      // Without the editing engine an edit answers 257 and changes nothing.
      Expect(chunk->AppendText("text", 4, nullptr) == 257, "an edit without the engine answers 257");
    }
    // 0: chunk, item, session; 1: item (its chunks go with it), session; 2: the session takes everything left.
    if (order == 0) delete chunk;
    if (order <= 1) delete item;
    delete session;
  }
  std::printf(failures == 0 ? "Done: clean\n" : "Done: %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
