// The texts of named items of many notes read at once: the bulk form of NotesItemToText and NotesGetItemText.
#pragma once

#include "platform/api.h"
#include "platform/records/types.h"

// One item NotesReadItemTexts reads of each note, by name: as NotesItemToText reads it with `separator`, or (first
// TRUE) as NotesGetItemText does.
struct NotesItemTextSpec {
  const char* name;
  char separator;
  BOOL first;
};
// Called for each note found: the place of its UNID in the caller's array, its note id, and per spec the text (not
// terminated, valid during the call; length 0 when the note has no item of the name or it gives no text). A
// non-zero result ends the read and is returned.
using NotesItemTextRoutine = NotesStatus (*)(void* context, DWORD index, NOTEID noteId, const char* const* texts,
                                             const WORD* lengths);

extern "C" {

// For callers that read the same items of many notes: the notes named by `count` UNIDs are read in one state of
// the database, and each spec's text of each is what NotesItemToText or NotesGetItemText give on the note opened by
// its UNID (at most size-1 bytes, cut as they cut). The routine runs, outside the store's lock, in note-id order,
// once for every place in the array that names a live note the store can read; a UNID that names none
// (NotesOpenNoteByUnid fails on it) is passed over. Raises no open events.
PLATFORM_API NotesStatus NotesReadItemTexts(DBHANDLE db, const UNIVERSALNOTEID* unids, DWORD count,
                                            const NotesItemTextSpec* specs, WORD specCount, WORD size,
                                            NotesItemTextRoutine routine, void* context);

}  // extern "C"
