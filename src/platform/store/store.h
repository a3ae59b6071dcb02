// The embedded note store: databases, notes, items, text lists and design lookup.
//
// A database is one SQLite file below the data directory. Notes and their items are loaded into memory when a
// note is opened and written back in one transaction by NotesUpdateNote. Item values live in memory handles of
// the platform core (NotesAllocHandle): the value reference of an item is (value handle, offset 0) and the block
// starts with the item's type word, so NotesLockHandle(value.pool) + value.block points at the type word and the
// value length counts the type word too.
//
// Handles: database and note handles are small positive integers from one process-wide counter, never reused in
// the process. A closed or unknown handle answers ERR_INVALID_HANDLE, never a crash.
//
// Conventions of this store (decisions of its own):
// - Server names are accepted and ignored: "server!!file" opens file. Paths use "/" (a "\" is taken as "/") and
//   are relative to the data directory unless absolute; a relative path may not leave the data directory.
// - Opening a directory gives a handle that only NotesLocateByReplicaId and NotesCloseDatabase accept.
// - Note ids are multiples of 4 and never reused in a database. Notes are never encrypted; deletions leave no
//   stubs. NotesCopyNoteToDatabase keeps the UNID and replaces a live note of the same UNID in the target.
// - NotesUpdateNote without the force flag refuses (ERR_NOTE_CONFLICT) when the stored note was saved by someone
//   else after this handle read it; with the force flag the last save wins. A note opened with the summary-only
//   flag cannot be saved (ERR_NOTE_INCOMPLETE): saving it would drop its other items.
// - Item names compare without regard to ASCII case. NotesDeleteItem removes every item of the name.
#pragma once

#include "platform/api.h"
#include "platform/records/types.h"

// Statuses of this store beyond the core's list (texts in the core's table when it has them).
constexpr NotesStatus ERR_NOTE_CONFLICT = 3040;    // the note was saved by someone else since it was opened
constexpr NotesStatus ERR_NOTE_INCOMPLETE = 3041;  // the note was opened with summary items only
constexpr NotesStatus ERR_LIST_FULL = 3042;        // the text list has no room for the entry
constexpr NotesStatus ERR_NOT_DATABASE = 3043;     // the file is not a database of this store
constexpr NotesStatus ERR_DIRECTORY_HANDLE = 3044; // the handle is a directory, not a database

// Replica information: the first 8 bytes are the replica id.
#pragma pack(push, 1)
struct NotesReplicaInfo {
  TIMEDATE ID;
  uint16_t Flags;
  uint16_t CutoffInterval;
  TIMEDATE Cutoff;
};
#pragma pack(pop)
static_assert(sizeof(NotesReplicaInfo) == 20);

// Size of the buffer NotesGetDatabaseInfo fills; fields of NotesParseDatabaseInfo.
constexpr uint16_t kDbInfoSize = 128;
constexpr uint16_t kDbInfoTitle = 0;
constexpr uint16_t kDbInfoCategories = 1;
constexpr uint16_t kDbInfoClass = 2;
constexpr uint16_t kDbInfoDesignClass = 3;

// Path buffers of the store roles hold at least kMaxPath bytes (255 characters and the terminating NUL).
constexpr uint16_t kMaxPath = 256;
// A net path built by NotesBuildNetPath goes into a buffer of at least 257 bytes.
constexpr uint16_t kMaxNetPath = 257;

// Callback of NotesScanItems: two words the platform passes as 0, the item name (not terminated) and its length,
// the value (starting with its type word) and its length. A non-zero result stops the scan and is returned.
using NotesItemScanRoutine = NotesStatus (*)(WORD spare, WORD itemFlags, const char* name, WORD nameLength,
                                             const void* value, DWORD valueLength, void* context);

extern "C" {

// ---- databases ----
PLATFORM_API NotesStatus NotesOpenDatabase(const char* path, DBHANDLE* db);
PLATFORM_API NotesStatus NotesCloseDatabase(DBHANDLE db);
// A second, independent handle on the same database.
PLATFORM_API NotesStatus NotesReopenDatabase(DBHANDLE db, DBHANDLE* newDb);
// "server!!file" when a server is given, else the file alone; out holds at least kMaxNetPath bytes. port is ignored.
PLATFORM_API NotesStatus NotesBuildNetPath(const char* port, const char* server, const char* file, char* out);
// Splits "server!!file" (server empty when there is no "!!"); each out buffer (may be null) holds kMaxNetPath bytes.
PLATFORM_API NotesStatus NotesParseNetPath(const char* netPath, char* server, char* file);
// canonical: the path as the data directory names it (relative when the file lies below it); expanded: the full
// path. Each buffer (may be null) holds at least kMaxPath bytes.
PLATFORM_API NotesStatus NotesGetDatabasePath(DBHANDLE db, char* canonical, char* expanded);
PLATFORM_API NotesStatus NotesGetDatabaseId(DBHANDLE db, TIMEDATE* id);
PLATFORM_API NotesStatus NotesGetReplicaInfo(DBHANDLE db, NotesReplicaInfo* info);
// Looks for the database with this replica id below an opened directory (the data directory, sub-folders up to
// four levels deep); path receives its path relative to the data directory, at most size-1 bytes.
PLATFORM_API NotesStatus NotesLocateByReplicaId(DBHANDLE directory, const TIMEDATE* replicaId, char* path, WORD size);
// index is 0x8000 | note class: the note of that class marked as the default one (0x8010: the icon note, the
// first icon note when none is marked). ERR_NOT_FOUND when the database has none.
PLATFORM_API NotesStatus NotesGetSpecialNoteId(DBHANDLE db, WORD index, NOTEID* noteId);
// Fills kDbInfoSize bytes: title, categories, class and design class separated by newlines.
PLATFORM_API NotesStatus NotesGetDatabaseInfo(DBHANDLE db, char* info);
PLATFORM_API NotesStatus NotesParseDatabaseInfo(const char* info, WORD what, char* buffer, WORD size);
// The data directory into path (at least kMaxPath bytes); returns its length, 0 when it does not fit.
PLATFORM_API WORD NotesGetDataDirectory(char* path);
// The program directory: empty on this platform. Returns 0.
PLATFORM_API WORD NotesGetProgramDirectory(char* path);

// ---- notes ----
PLATFORM_API NotesStatus NotesOpenNote(DBHANDLE db, NOTEID noteId, WORD flags, NOTEHANDLE* note);
// sinceSequence and sinceTime are accepted for the hook's sake and not used.
PLATFORM_API NotesStatus NotesOpenNoteWithOptions(DBHANDLE db, NOTEID noteId, DWORD flags, DWORD sinceSequence,
                                                  const TIMEDATE* sinceTime, NOTEHANDLE* note);
PLATFORM_API NotesStatus NotesOpenNoteByUnid(DBHANDLE db, const UNIVERSALNOTEID* unid, WORD flags, NOTEHANDLE* note);
PLATFORM_API NotesStatus NotesCloseNote(NOTEHANDLE note);
// A new note of class document with note id 0 and a fresh originator id; it reaches the database when saved.
PLATFORM_API NotesStatus NotesCreateNote(DBHANDLE db, NOTEHANDLE* note);
// Writes the note, its header and all its items in one transaction. flags: kUpdateForce (1) and bits ignored here.
PLATFORM_API NotesStatus NotesUpdateNote(NOTEHANDLE note, WORD flags);
PLATFORM_API NotesStatus NotesDeleteNote(DBHANDLE db, NOTEID noteId, WORD flags);
// An in-memory copy of an open note: same database, note id and originator id, items copied.
PLATFORM_API NotesStatus NotesCopyNote(NOTEHANDLE note, NOTEHANDLE* copy);
// Copies a stored note into another database, keeping its UNID. The id arguments are accepted and not needed;
// newNoteId and newClass may be null.
PLATFORM_API NotesStatus NotesCopyNoteToDatabase(DBHANDLE sourceDb, const TIMEDATE* sourceDbId,
                                                 const TIMEDATE* sourceReplicaId, NOTEID noteId, DBHANDLE targetDb,
                                                 const TIMEDATE* targetDbId, const TIMEDATE* targetReplicaId,
                                                 NOTEID* newNoteId, WORD* newClass);
// Header fields (records/types.h): 0 database handle (DBHANDLE), 1 note id (NOTEID), 2 originator id
// (ORIGINATORID), 3 class (WORD), 4 modification time (TIMEDATE), 12 response id table (DHANDLE of the core's
// id table when the note was opened with kOpenResponseIdTable and the core provides id tables, else 0).
PLATFORM_API NotesStatus NotesGetNoteHeader(NOTEHANDLE note, WORD field, void* out);
// Settable fields: 1 note id, 2 originator id, 3 class, 4 modification time.
PLATFORM_API NotesStatus NotesSetNoteHeader(NOTEHANDLE note, WORD field, const void* value);
// Any out pointer may be null.
PLATFORM_API NotesStatus NotesGetNoteInfo(DBHANDLE db, NOTEID noteId, ORIGINATORID* oid, TIMEDATE* modified,
                                          WORD* noteClass);
PLATFORM_API NotesStatus NotesGetNoteInfoByUnid(DBHANDLE db, const UNIVERSALNOTEID* unid, NOTEID* noteId,
                                                ORIGINATORID* oid, TIMEDATE* modified, WORD* noteClass);
PLATFORM_API NotesStatus NotesNewOriginatorId(DBHANDLE db, ORIGINATORID* oid);
PLATFORM_API BOOL NotesIsNoteSealed(NOTEHANDLE note);
PLATFORM_API NotesStatus NotesDecryptNote(NOTEHANDLE note, WORD flags, void* attachmentKey);
PLATFORM_API NotesStatus NotesPrepareDesignNote(NOTEHANDLE note);
PLATFORM_API NotesStatus NotesCompileNoteScript(DBHANDLE db, NOTEHANDLE note, void* reserved);
PLATFORM_API NotesStatus NotesFinishUpdatedNote(NOTEHANDLE note);
// Deletes the profile documents of that name: the notes whose "$ProfileName" text equals it (without regard to
// ASCII case). ERR_NOT_FOUND when there is none.
PLATFORM_API NotesStatus NotesDeleteProfile(DBHANDLE db, const char* profileName);

// ---- items ----
// name null: the first item of the note. Every out pointer may be null (all null: a presence test).
PLATFORM_API NotesStatus NotesGetItemInfo(NOTEHANDLE note, const char* name, NotesBlockRef* item, NotesItemType* type,
                                          NotesBlockRef* value, DWORD* valueLength);
// The next item after previous (an item ref of this note) with that name; name null: the next item of any name.
PLATFORM_API NotesStatus NotesGetNextItemInfo(NOTEHANDLE note, NotesBlockRef previous, const char* name,
                                              NotesBlockRef* item, NotesItemType* type, NotesBlockRef* value,
                                              DWORD* valueLength);
// name receives at most nameSize-1 bytes, always terminated; every out pointer may be null.
PLATFORM_API NotesStatus NotesQueryItem(NotesBlockRef item, char* name, WORD nameSize, WORD* nameLength,
                                        WORD* itemFlags, NotesItemType* type, NotesBlockRef* value, DWORD* valueLength);
// value is the value without its type word. An existing name gets one more value.
PLATFORM_API NotesStatus NotesAppendItem(NOTEHANDLE note, WORD itemFlags, const char* name, NotesItemType type,
                                         const void* value, DWORD valueLength);
// Test hook: the nth append of an item value from now (1: the next one; NotesAppendItem and
// NotesAppendItemFromBlock both count) fails with status and appends nothing (a block handed over is freed); 0
// clears the hook.
PLATFORM_API void HostFailItemAppend(uint32_t nth, NotesStatus status);
// Test hook: `watcher` is called with `context` at the start of every NotesAppendItem and NotesAppendItemFromBlock
// call from now on (before the store looks at the note, outside its lock, so it may call the platform's memory
// operations); null removes it.
using HostItemAppendWatcher = void (*)(void* context);
PLATFORM_API void HostWatchItemAppend(HostItemAppendWatcher watcher, void* context);
// block starts with the type word; valueLength counts it. The store takes the block in every case (it frees it
// when the append fails); a block much larger than valueLength is shrunk to it.
PLATFORM_API NotesStatus NotesAppendItemFromBlock(NOTEHANDLE note, WORD itemFlags, const char* name, DHANDLE block,
                                                  DWORD valueLength);
// A new block of `size` bytes for NotesAppendItemFromBlock, locked once (*bytes; unlock it before handing it
// over), for a caller that writes every byte it will hand over: the bytes are not cleared first. ERR_MEMORY when
// memory runs out, ERR_TOO_LARGE above the largest value the store keeps.
PLATFORM_API NotesStatus PlatformAllocValueBlock(DWORD size, DHANDLE* block, void** bytes);
// Gives up the memory of the item's value (a reader that has just made a copy of its own, through one lock of
// the value's block, no longer needs it there): the store reads the value again from the database when it is
// asked for (by a value reference, a text or a save), through a new block. Done only when the value is the one
// read from the database and nobody else locked or resized its block since; true when done. A value reference
// taken before answers no bytes afterwards (its block is freed). Reading it again fails with ERR_NOTE_CONFLICT
// once the stored note was saved by another handle.
PLATFORM_API BOOL PlatformReleaseItemValue(NOTEHANDLE note, NotesBlockRef item);
// Hands the memory of the item's value over to the caller instead of copying it: the block (type word, then the
// value) becomes the caller's, who frees it with NotesFreeHandle, and the item reads its value again from the
// database when it is asked for, as after PlatformReleaseItemValue. Done only when the value is the one read from
// the database and nobody locked or resized its block since; NULLHANDLE (nothing changed) otherwise.
PLATFORM_API DHANDLE PlatformTakeItemValue(NOTEHANDLE note, NotesBlockRef item);
// A routine the store calls before a role reads items of a note by name (NotesGetItemInfo, NotesGetItemText,
// NotesItemToText, with that name) or reads or saves all of them (NotesScanItems, NotesUpdateNote, with a null
// name), outside the store's lock: the rich-text library installs one that first writes into the note the
// records of an item it holds in memory, so that every reader of the note sees them. Null removes it.
// The store calls it too before a role adds, deletes or replaces items of a name (NotesAppendItem,
// NotesAppendItemFromBlock, NotesDeleteItem, NotesDeleteItemByBlock, NotesCopyItemToNote, NotesSetItemText and the
// other setters), so that a change comes after the records held in memory, as it was made.
using PlatformItemReadHook = void (*)(NOTEHANDLE note, const char* name);
PLATFORM_API void PlatformSetItemReadHook(PlatformItemReadHook hook);
// The change stamp of the items of a name in an open note: it changes whenever an item of that name is added,
// deleted or replaced through the store's roles, and never comes back (stamps only grow, over every note of the
// process); a holder of the items' records in memory compares it with the stamp it read them at. 0 for a handle
// that is not an open note or a null name.
PLATFORM_API uint64_t PlatformItemStamp(NOTEHANDLE note, const char* name);
// ERR_ITEM_NOT_FOUND when the note has no item of the name.
PLATFORM_API NotesStatus NotesDeleteItem(NOTEHANDLE note, const char* name);
PLATFORM_API NotesStatus NotesDeleteItemByBlock(NOTEHANDLE note, NotesBlockRef item);
// Appends a copy of the item (name, flags, type, value) to the destination note.
PLATFORM_API NotesStatus NotesCopyItemToNote(NotesBlockRef item, NOTEHANDLE destination);
// Text of a text item or the first entry of a text list (numbers and times as NotesItemToText writes them);
// at most size-1 bytes, always terminated. Returns the length, 0 when absent.
PLATFORM_API WORD NotesGetItemText(NOTEHANDLE note, const char* name, char* buffer, WORD size);
// Any item as text: list entries joined by separator, rich text as its plain text (paragraphs joined by
// separator too). At most size-1 bytes, always terminated. Returns the length.
PLATFORM_API WORD NotesItemToText(NOTEHANDLE note, const char* name, char* buffer, WORD size, char separator);
// Replace every item of the name by one text item; length 0xFFFF: text is NUL-terminated. Summary flag set.
PLATFORM_API NotesStatus NotesSetItemText(NOTEHANDLE note, const char* name, const char* text, WORD length);
PLATFORM_API NotesStatus NotesSetItemTextNonSummary(NOTEHANDLE note, const char* name, const char* text, WORD length);
PLATFORM_API NotesStatus NotesSetItemNumber(NOTEHANDLE note, const char* name, double number);
// True when the note has a number item of the name (the first entry of a number list counts).
PLATFORM_API BOOL NotesGetItemNumber(NOTEHANDLE note, const char* name, double* number);
PLATFORM_API NotesStatus NotesScanItems(NOTEHANDLE note, NotesItemScanRoutine routine, void* context);

// ---- text list items ----
// Replace every item of the name by a text list with one entry (summary).
PLATFORM_API NotesStatus NotesCreateTextList(NOTEHANDLE note, const char* name, const char* text, WORD length);
// Adds an entry at the end; creates the item when absent, turns a text item into a list. A duplicate (same bytes)
// is skipped with status 0 unless allowDuplicates.
PLATFORM_API NotesStatus NotesAppendTextListEntry(NOTEHANDLE note, const char* name, const char* text, WORD length,
                                                  BOOL allowDuplicates);
// Entries of a text list; a text item counts 1; 0 when absent or of another type.
PLATFORM_API WORD NotesCountTextListEntries(NOTEHANDLE note, const char* name);
PLATFORM_API WORD NotesGetTextListEntry(NOTEHANDLE note, const char* name, WORD index, char* buffer, WORD size);

// ---- text lists in memory handles ----
// List layout: [type word 0x0501 when prefix] u16 count, count x u16 lengths, the texts. The block is allocated for
// `entries` empty entries and `textSize` bytes of text; the list never grows beyond that block (NotesAddTextListEntry
// answers ERR_LIST_FULL). *list receives the locked block (may be null: then it is left unlocked).
PLATFORM_API NotesStatus NotesAllocTextList(WORD entries, WORD textSize, BOOL prefix, DHANDLE* handle, void** list,
                                            WORD* listSize);
// Inserts an entry at index entry (entry == count appends). listSize (may be null) receives the new value size.
PLATFORM_API NotesStatus NotesAddTextListEntry(DHANDLE handle, BOOL prefix, WORD* listSize, WORD entry,
                                               const char* text, WORD length);
// Entry index of a list value (prefix: the value starts with its type word). *text points into the list.
PLATFORM_API NotesStatus NotesGetListText(const void* list, BOOL prefix, WORD index, char** text, WORD* length);

// ---- design lookup ----
// A design note of the class (the default flag 0x8000 ignored) whose "$TITLE" or one of its "|" aliases equals
// name without regard to ASCII case. The lowest note id wins. ERR_NOT_FOUND (1028) when there is none.
PLATFORM_API NotesStatus NotesFindDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* noteId);
// The same, restricted to notes whose "$Flags" matches pattern (see DesignFlagsMatch in design.cpp); options 0.
PLATFORM_API NotesStatus NotesFindDesignNoteByFlags(DBHANDLE db, const char* name, WORD noteClass, const char* pattern,
                                                    NOTEID* noteId, DWORD options);
// There are no private design notes: always ERR_NOT_FOUND.
PLATFORM_API NotesStatus NotesFindPrivateDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* noteId);

}  // extern "C"

// The flag-pattern rule of NotesFindDesignNoteByFlags, exposed for tests and other platform modules.
PLATFORM_API bool DesignFlagsMatch(const char* pattern, const char* flags);
