// The note save's side of the objects table: what NotesUpdateNote and NotesCloseNote call.
#pragma once

#include "platform/store/store_internal.h"

namespace store {

// Inside the save's open transaction, after the note's rows were written under noteId: binds every object that
// the note's live "$FILE" and "$OLEOBJINFO" items name (and that no other note owns) to the note, and deletes the
// objects of the note, and the unbound ones attached through this handle, that no item names any more.
NotesStatus BindNoteObjects(Connection* conn, NOTEHANDLE handle, const Note& note, NOTEID noteId);
// When a note handle closes: deletes the objects attached through it that no save has bound. The caller holds
// Mutex().
void ReleaseNoteObjects(NOTEHANDLE handle);

}  // namespace store
