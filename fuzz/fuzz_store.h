// The note store the item fuzz targets share: a scratch data directory with one database holding one open note,
// and a session; made on first use and kept for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/host.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "session/lsxsessi.h"
#include "testkit/scratchdir.h"

namespace fuzzkit {

struct NoteStore {
  testkit::ScratchDir scratch;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  LSXLsiSession* session = nullptr;

  // The data directory is /tmp/zelto-fuzz-<name>-XXXXXX; the database <name>.nsf.
  explicit NoteStore(const std::string& name) : scratch(("fuzz-" + name).c_str()) {
    HostSetLogEcho(0);
    const std::string file = name + ".nsf";
    PlatformCreateDatabase(file.c_str(), name.c_str(), nullptr);
    NotesOpenDatabase(file.c_str(), &db);
    NotesCreateNote(db, &note);
    session = new LSXLsiSession();
  }
  ~NoteStore() {
    delete session;
    if (note != NULLHANDLE) NotesCloseNote(note);
    if (db != NULLHANDLE) NotesCloseDatabase(db);
  }
  NoteStore(const NoteStore&) = delete;
  NoteStore& operator=(const NoteStore&) = delete;
};

// Replaces the note's "Body" item with the values in data[at, size): chunks of [u16 length][bytes], each stored
// as one value of `type` (a chunk longer than what is left is cut to it).
inline void StoreBody(NOTEHANDLE note, const uint8_t* data, size_t size, size_t at, NotesItemType type) {
  NotesDeleteItem(note, "Body");
  const uint8_t* value = nullptr;
  size_t n = 0;
  while (NextChunk(data, size, &at, &value, &n)) NotesAppendItem(note, 0, "Body", type, value, static_cast<DWORD>(n));
}

// Appends `records` to the note as its rich-text "Body", saves the note and closes it: the saved note's id, or 0
// when the save fails.
inline NOTEID SaveWithBody(NOTEHANDLE note, const std::vector<uint8_t>& records) {
  NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, records.data(), static_cast<DWORD>(records.size()));
  NOTEID id = 0;
  if (NotesUpdateNote(note, 0) == 0) NotesGetNoteHeader(note, kNoteFieldId, &id);
  NotesCloseNote(note);
  return id;
}

// What `write` writes to the stream it is handed, in *out; write's status.
template <class Write>
NotesStatus WrittenToMemory(Write write, std::string* out) {
  char* memory = nullptr;
  size_t length = 0;
  std::FILE* f = open_memstream(&memory, &length);
  const NotesStatus status = write(f);
  std::fclose(f);
  out->assign(memory != nullptr ? memory : "", length);
  std::free(memory);
  return status;
}

}  // namespace fuzzkit
