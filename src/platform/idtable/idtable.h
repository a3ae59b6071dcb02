// ID tables: sets of note ids held in memory handles of the core (freed with NotesFreeHandle like every other
// platform handle). Ids are kept in ascending order; a scan walks them from the smallest.
#pragma once

#include "platform/api.h"

extern "C" {

// idSize must be 4 (32-bit note ids); anything else gives ERR_BAD_ARGUMENT.
PLATFORM_API NotesStatus NotesCreateIdTable(WORD idSize, DHANDLE* table);
// Adds an id; *inserted (may be null) is FALSE when the id was already there (status 0 all the same).
PLATFORM_API NotesStatus NotesInsertId(DHANDLE table, NOTEID id, BOOL* inserted);
// Removes an id; *deleted (may be null) is FALSE when it was not there.
PLATFORM_API NotesStatus NotesDeleteId(DHANDLE table, NOTEID id, BOOL* deleted);
// first TRUE: the smallest id; FALSE: the next id above the one this table's scan gave last. TRUE while an id was
// given; FALSE at the end, for an empty table or for a handle that is not an ID table.
PLATFORM_API BOOL NotesScanIdTable(DHANDLE table, BOOL first, NOTEID* id);
// Number of ids; 0 for a handle that is not an ID table.
PLATFORM_API DWORD NotesCountIds(DHANDLE table);
// TRUE when the table holds the id.
PLATFORM_API BOOL NotesIsIdInTable(DHANDLE table, NOTEID id);

}  // extern "C"
