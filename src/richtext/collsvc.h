// What the rich-text item needs of the document collections: the design-collection refresh after a design element
// is saved, and the view-to-ID-table reader of link matching (defined with the collections).
#pragma once

#include "platform/api.h"

class LSXLsiSession;

// Opens the database's design collection, refreshes it and closes it. Returns 0 or the first failing status.
NotesStatus RefreshDesignCollection(DBHANDLE db);

// Gathers the note IDs of the documents of a view (view name, no key or formula) into a platform ID table (handle in
// *idTable; the caller frees it with NotesFreeHandle) and, when wantArray is 1, into the process-wide array of view
// note IDs in view order (at most 16,350). The opened view stays in the session's open-view word; the caller closes
// it with NotesCloseView. A view that is not found is logged as "%s: View '%s' not found". Returns 0 or a status.
// Defined by the collection subsystem.
NotesStatus GetNoteIDTable(LSXLsiSession* session, DBHANDLE db, const char* viewName, const char* key,
                           const char* formula, DHANDLE* idTable, int wantArray);
