// Database, note and design-element access: opening a database by server and path, a note by note ID or universal
// ID, a design element by name, class and design-flag pattern (optionally as an unsaved copy under a new, unique
// name), design lookups by kind, the creation of design notes, and closing what was opened.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "platform/records/types.h"

class LSXLsiSession;
struct rtitem_attachment_key;

// Lengths of names.
constexpr uint16_t kDbPathBufferSize = 257;   // 256 characters
constexpr uint16_t kCopyNameMax = 63;         // name of a copy under a new name
constexpr int kCopyNameCandidates = 9998;     // "%s%d" with 1 .. 9998

// Design-flag patterns of the finders.
extern const char kFormFlagPattern[];           // "-FQMUGXWy#i:|@0nK;g~%z^"
extern const char kCustomControlFlagPattern[];  // "*g;"
extern const char kXPageFlagPattern[];          // "+g-K[];`"
extern const char kDuderuScriptLibFlagPattern[]; // "(+s-jh.*"
extern const char kPageFlagPattern[];           // "(+-*W"
extern const char kStyleSheetFlagPattern[];     // "+="
extern const char kSubformFlagPattern[];        // "(+U-40n*"
extern const char kThemeFlagPattern[];          // "*~Cg"
extern const char kViewFlagPattern[];           // "-G40n^"

// Status of CreateDesignElementNote when the element exists and overwrite is off (nothing is changed).
constexpr NotesStatus kDesignElementExists = 20030;
// Status of CreateDesignElementNote for a kind that is none of the six.
constexpr NotesStatus kDesignKindUnknown = 259;

// Note class a design lookup or creation uses for a flag pattern: field for exactly "*", form otherwise.
uint16_t DesignClassForPattern(const char* pattern);

NotesStatus OpenDatabaseByName(LSXLsiSession* session, const char* server, const char* path, DBHANDLE* db);
// Opens the design element designName (when given) or the note noteId; with newName an unsaved copy (see the
// implementation). key (may be null) receives the attachment key of a decrypted note.
NotesStatus OpenNoteOrDesignElement(LSXLsiSession* session, DBHANDLE db, NOTEID noteId, const char* designName,
                                    const char* flagPattern, const char* newName, NOTEHANDLE* note, DWORD openFlags,
                                    int decrypt, rtitem_attachment_key* key);
// Both; when the note cannot be opened the database is closed and both handles are null.
NotesStatus OpenDatabaseAndNote(LSXLsiSession* session, const char* server, const char* path, NOTEID noteId,
                                const char* designName, const char* flagPattern, const char* newName, DBHANDLE* db,
                                NOTEHANDLE* note, DWORD openFlags, int decrypt, rtitem_attachment_key* key);
NotesStatus OpenNoteByUNID(LSXLsiSession* session, DBHANDLE db, const UNIVERSALNOTEID* unid, NOTEHANDLE* note,
                           WORD openFlags, int decrypt, rtitem_attachment_key* key);
// The item's data type word, 0 when the note has no item of the name.
NotesItemType GetItemDataType(NOTEHANDLE note, const char* itemName);
// Closes the note (when not 0), then the database (when not 0). Returns 0.
NotesStatus CloseNoteAndDatabase(DBHANDLE db, NOTEHANDLE note);
// A new memory block of `size` bytes, locked, its address in *p. When it cannot be locked it is freed again and
// the answer is ERR_MEMORY.
NotesStatus AllocLockedBlock(uint32_t size, DHANDLE* handle, uint8_t** p);

// Design finders: 1 and the note ID stored (noteId may be null) when found, else 0.
int FindCustomControl(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FindXPage(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FindForm(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FindDuderuScriptLibrary(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FindJavaScriptLibrary(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId, int client);
int FindPage(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FindSharedField(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FindStyleSheet(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FindSubform(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FindTheme(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);
int FindView(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* noteId);

// Creates the design note of a "Form", "Subform", "Page", "Shared Field", "Image Resource" or "File Resource"
// (kind compared without regard to case). Returns the save's status; the open status when the database cannot be
// opened; kDesignElementExists when the element exists and overwrite is 0; the creation status when the note
// cannot be made; kDesignKindUnknown (259) for another kind.
NotesStatus CreateDesignElementNote(LSXLsiSession* session, const char* kind, const char* server, const char* path,
                                    const char* designName, const char* flagPattern, const char* itemName,
                                    int overwrite);
