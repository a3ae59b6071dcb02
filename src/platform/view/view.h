// Views and collections.
//
// A view is a design note of class 8 with "$TITLE" (name|aliases), "$Flags", "$FORMULA" (a compiled selection
// formula, type 0x0600; absent: every document) and "$ViewFormat" (format.h). Opening it builds an index once for
// the handle; NotesRefreshView builds it again from the stored notes. Until then the index shows the documents as
// they were when it was built.
//
// The index:
// - documents (class 1) the selection formula selects; a formula that fails on a document leaves it out;
// - column values from the column's formula, else from the item of the column's item name (summary items only);
// - rows sorted by the sorted columns in column order (ascending or descending each; numbers before times before
//   texts), then by note id. Texts sort by the Unicode collation (ICU's root collation, text/collation.h): digits
//   before letters, scripts in Unicode's order (Latin, Greek, Cyrillic, ..., kana, Han), an accented letter right
//   after its plain one; case never counts ("ärger" and "Ärger" are equal and form one category), accents do
//   ("arger" < "ärger"). The order is made whenever a view is opened or refreshed, so views saved before sort the
//   same way;
// - a column flagged kColumnMultiple or categorized whose value is a list gives one entry per value (the first
//   such column); other lists sort by their first value;
// - category rows for each categorized column, in column order: a new category row wherever the values of the
//   sorted columns up to and including that column change from the entry before; a category row's note id is
//   0x80000000 | n, its UNID zero, its class 0, its summary the category value under the column's item name;
// - with the view's hierarchy flag, responses ("$REF" naming a document of the view) follow their parent one
//   level deeper, sorted the same way; a response whose parent is not in the view is a main document;
// - the design collection (note id 0xFFFF0020) lists every note that is not a document, in note-id order, with
//   the summary items "$TITLE", "$Comment" and "$Flags".
//
// Positions are tumblers: Level (0 = top), Tumbler[0..Level] the row numbers from 1 at each level. Level 0 with
// Tumbler[0] = 0 is the place before the first row. Navigators: 0 the current row, 1 the next row in display
// order, 0x0011 all descendants (the rows after the start that lie below the row where the position stood before
// the skip; the position returned remembers that row in MinLevel so that a further read continues below it).
//
// Read buffers hold, per row and in this order, the fields of the mask: 0x0001 note id (u32), 0x0002 UNID (16
// bytes), 0x0004 note class (u16), 0x0080 indent level (u16), 0x8000 summary (u16 total length first, see
// NotesFindSummaryValue). A buffer holds at most about 64 KB; when rows it was asked for do not fit, the read
// stops after the last whole row and sets the signal 0x0020. Other mask bits are ignored.
//
// Collection handles are 16-bit numbers, never 0, never reused while open.
#pragma once

#include "platform/api.h"
#include "platform/records/types.h"

constexpr WORD kNavigateCurrent = 0x0000;
constexpr WORD kNavigateNext = 0x0001;
constexpr WORD kNavigateAllDescendants = 0x0011;
constexpr DWORD kReadMaskNoteId = 0x0001;
constexpr DWORD kReadMaskUnid = 0x0002;
constexpr DWORD kReadMaskNoteClass = 0x0004;
constexpr DWORD kReadMaskIndentLevel = 0x0080;
constexpr DWORD kReadMaskSummary = 0x8000;
constexpr WORD kSignalMoreToDo = 0x0020;
constexpr WORD kFindByKey = 0x0002;
constexpr DWORD kReturnAll = 0xFFFFFFFFu;
// Largest buffer NotesReadViewEntries fills.
constexpr DWORD kViewBufferCap = 64000;

extern "C" {

// viewDb holds the view note, dataDb the documents (the same database here: both must be open handles).
// flags: 0. ERR_NOT_FOUND when viewId names no view note.
PLATFORM_API NotesStatus NotesOpenView(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewId, DWORD flags,
                                       HCOLLECTION* collection);
PLATFORM_API NotesStatus NotesCloseView(HCOLLECTION collection);
PLATFORM_API NotesStatus NotesRefreshView(HCOLLECTION collection);
// Every out pointer may be null. *buffer is a memory handle (NULLHANDLE when no row was returned) that the caller
// frees; *bufferLength its used length.
PLATFORM_API NotesStatus NotesReadViewEntries(HCOLLECTION collection, COLLECTIONPOSITION* position, WORD skipNavigator,
                                              DWORD skipCount, WORD returnNavigator, DWORD returnCount, DWORD readMask,
                                              DHANDLE* buffer, DWORD* bufferLength, DWORD* skipped, DWORD* returned,
                                              WORD* signal);
// flags kFindByKey: the first row (of the document rows below the categories) whose first sorted column equals
// key in the collation by which the view sorts (any case form of the key finds the row, in every script; accents
// must match); *matches is the number of rows from it through the last such row. In the design collection the key
// is compared with each design note's whole "$TITLE" the same way. ERR_NOT_FOUND when none (position left as it
// was).
PLATFORM_API NotesStatus NotesFindViewEntryByName(HCOLLECTION collection, const char* key, WORD flags,
                                                  COLLECTIONPOSITION* position, DWORD* matches);
// A value of a summary buffer by item name (without regard to ASCII case): *value points at its type word, *length
// counts the type word. FALSE when absent or when the buffer is damaged.
PLATFORM_API BOOL NotesFindSummaryValue(const void* summary, const char* name, const void** value, WORD* length);
// The database, view note id and row count of an open collection; any out pointer may be null.
PLATFORM_API NotesStatus NotesGetCollectionInfo(HCOLLECTION collection, DBHANDLE* db, NOTEID* viewId, DWORD* rows);

}  // extern "C"
