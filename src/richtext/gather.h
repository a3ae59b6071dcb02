// Gathering note ids from a view or a selection formula for the other subsystems, and the visible columns of a
// view for the embedded-view renderer.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "platform/search/search.h"

class LSXLsiSession;

// Process-wide array of note ids in view order, filled by GetNoteIDTable when asked for (at most
// kMaxNoteIdArray ids in a 65,400-byte block). The caller owns it after a successful call and releases it with
// ReleaseNoteIdArray (which also sets the pointer and the count back to 0). Unguarded: one caller at a time.
extern uint32_t* NoteIdArray;
extern uint16_t NoteIdArrayCount;
constexpr uint16_t kMaxNoteIdArray = 16350;
void ReleaseNoteIdArray();

// Turns a view (optionally by key, or by the response thread of *threadNoteId) or a selection formula ("SELECT "
// with "@" or "="; "SELECT @All" is every document) into a new ID table in *idTable, which the caller frees. With
// wantArray 1 the ids also go into NoteIdArray (category rows never), at most kMaxNoteIdArray of them; a view read
// stops there. The view is kept open as the session's cached view and reused by later calls for the same database
// and view. A key or thread that matches nothing gives an empty table and 0. Returns 0 or the status; on failure
// nothing is handed out. A view that is not found is logged as "%s: View '%s' not found".
NotesStatus GetNoteIDTable(LSXLsiSession* session, DBHANDLE db, const char* viewOrFormula, const char* key,
                           const NOTEID* threadNoteId, DHANDLE* idTable, int wantArray);

// A selection formula: "SELECT " (any case) and a text holding "@" or "=".
bool IsSelectionFormula(const char* text);
// Row number (from 0, category rows counted) of the note in the view; *found false when it has no row.
NotesStatus FindThreadRoot(HCOLLECTION view, NOTEID root, DWORD* row, bool* found);

// Search routine of GetNoteIDTable: context is the address of the ID table handle; inserts the note id of every
// selected note.
NotesStatus AddMatchToIDTable(void* context, const NotesSearchMatch* match, const void* summary);

// One visible column of a view.
struct viewcolumn_info {
  char item_name[64];
  char title[64];
  char* formula;         // column formula as text (session pool), or null
  char* constant_value;  // constant value bytes and a NUL (session pool), or null
  uint16_t width;        // display width x 4
  uint32_t font;         // font id
  viewcolumn_info* next;
};

// The visible columns of the view (icon, response-only and totals columns left out), or null. The view's title
// font id is stored in the first 4 bytes of the 16-byte caller record. wantFormulas: also the formula and constant
// texts. Failures are reported to the host and give null.
viewcolumn_info* ReadViewColumns(LSXLsiSession* session, DBHANDLE db, const char* viewName, void* callerRecord,
                                 int wantFormulas);
// Releases the list with its texts.
void FreeViewColumns(LSXLsiSession* session, viewcolumn_info* first);
