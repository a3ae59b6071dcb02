// The start of the programs that time work on a note's "Body": a new database with one note, and its "Body"
// connected as a user's program connects it, with the chunk over all of it.
#pragma once

#include <cstring>

#include "chunk/rtchunki.h"
#include "platform/api.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

// Creates the database (relative to the data directory) titled `title` and one note in it with the Subject given;
// *id is the note's. 0, or the status of the step named in *step ("database" or "note").
inline NotesStatus NewNote(const char* database, const char* title, const char* subject, NOTEID* id,
                           const char** step) {
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  *step = "database";
  NotesStatus status = PlatformCreateDatabase(database, title, nullptr);
  if (status == 0) status = NotesOpenDatabase(database, &db);
  if (status != 0) return status;
  *step = "note";
  status = NotesCreateNote(db, &note);
  if (status == 0) status = NotesAppendItem(note, 0, "Subject", TYPE_TEXT, subject, static_cast<WORD>(std::strlen(subject)));
  if (status == 0) status = NotesUpdateNote(note, 0);
  if (status == 0) status = NotesGetNoteHeader(note, kNoteFieldId, id);
  if (note != NULLHANDLE) NotesCloseNote(note);
  NotesCloseDatabase(db);
  return status;
}

// The note's "Body" connected in the session (which deletes what is left of the item at its end), and the
// "Everything" chunk of it. 0, or the status of the step named in *step ("connect" or "chunk").
inline NotesStatus ConnectBody(LSXLsiSession& session, const char* database, NOTEID id, ZeltoRTItem** item,
                               ZeltoRTChunk** all, const char** step) {
  *step = "connect";
  *item = new ZeltoRTItem(&session);
  const NotesStatus status = (*item)->Connect(nullptr, database, id, "Body", 1, nullptr);
  if (status != 0) return status;
  *step = "chunk";
  *all = (*item)->DefineChunk("Everything");
  return *all != nullptr ? 0 : 257;
}

// The two steps together, as the programs start: a new note in a new database and its "Body" connected. 0, or the
// status of the step named in *step.
inline NotesStatus NewNoteBody(LSXLsiSession& session, const char* database, const char* title, const char* subject,
                               NOTEID* id, ZeltoRTItem** item, ZeltoRTChunk** all, const char** step) {
  const NotesStatus status = NewNote(database, title, subject, id, step);
  return status != 0 ? status : ConnectBody(session, database, *id, item, all, step);
}
