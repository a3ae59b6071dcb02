// The note save's side of the objects table: what NotesUpdateNote and NotesCloseNote call.
#pragma once

#include "platform/store/store_internal.h"

namespace store {

// Inside the save's open transaction, after the note's rows were written under noteId: binds every object that
// the note's live "$FILE" and "$OLEOBJINFO" items name (and that no other note owns) to the note, and deletes the
// objects of the note, and the unbound ones attached through this handle, that no item names any more.
NotesStatus BindNoteObjects(Connection* conn, NOTEHANDLE handle, const Note& note, NOTEID noteId);
// Inside the save's open transaction, before the note's rows are written: every object that the note's items name
// and that belongs to another note (or, with source set to another database's connection, lies in that database)
// is copied into a new object of conn, and the item is changed to name the copy. So a saved copy of a note owns
// its attachments and never loses them to the original.
NotesStatus PrepareNoteObjects(Connection* conn, Note* note, Connection* source);
// Before objects are deleted, inside the caller's transaction: keeps the highest object id the file holds in
// db_info "object_high", which a new object's id always passes, so that no id is given again.
NotesStatus KeepObjectHigh(Connection* conn);
// When a note handle closes: deletes the objects attached through it that no save has bound. The caller holds
// Mutex().
void ReleaseNoteObjects(NOTEHANDLE handle);

}  // namespace store
