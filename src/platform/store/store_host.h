// Host-side API of the note store: what a host process or a test uses around the library. The library itself
// never calls these.
#pragma once

#include "platform/api.h"
#include "platform/records/types.h"

extern "C" {

// Creates a new, empty database file at path (relative to the data directory, or absolute), with its title and
// replica id (null: a fresh one). Missing parent folders are created. ERR_DB_EXISTS when a file is already there.
PLATFORM_API NotesStatus PlatformCreateDatabase(const char* path, const char* title, const TIMEDATE* replicaId);

// Test hook: called at named points inside the store's write transactions, with the transaction open:
// "update:note-written" (note row written, items not yet), "update:items-written" (all rows written, before the
// commit), "delete:rows-deleted". Null removes the hook. A test kills its child process from here.
using PlatformStoreHook = void (*)(const char* point, void* context);
PLATFORM_API void PlatformSetStoreHook(PlatformStoreHook hook, void* context);

// Attaches the disk file at path to the note as a "$FILE" item whose object is kept zlib-compressed, with
// compression type compressionType (not 0) and the file's own size in the file object. storedSize 0 keeps the
// compressed stream as it is; a larger value pads the stored object to that size (NotesGetObjectSize reports it),
// so a recorded compressed size that is wrong can be made. Extraction inflates the object. ERR_BAD_ARGUMENT for a
// compression type of 0 or a stored size below the stream's length.
PLATFORM_API NotesStatus PlatformAttachFileCompressed(NOTEHANDLE note, const char* path, const char* attachmentName,
                                                     WORD compressionType, DWORD storedSize);
// Piece size of NotesExtractFileToCallback (0: the default, kExtractPieceSize).
PLATFORM_API void PlatformSetExtractPieceSize(DWORD size);
// Test hook: the next count extractions to a file (NotesExtractFile, NotesExtractFileWithFlags) fail with ERR_IO
// without writing; 0 clears it.
PLATFORM_API void PlatformFailFileExtractions(DWORD count);
// Test hook: the next count extractions to a callback (NotesExtractFileToCallback) fail with ERR_IO before a byte
// is handed over; 0 clears it.
PLATFORM_API void PlatformFailCallbackExtractions(DWORD count);

// Test hook: the next count calls of NotesAttachFile fail with ERR_IO without attaching; 0 clears it.
PLATFORM_API void PlatformFailFileAttachments(DWORD count);

// Test hook: the next count calls of NotesCopyNoteToDatabase fail with ERR_IO without copying; 0 clears it.
PLATFORM_API void PlatformFailNoteCopies(DWORD count);
// Test hook: the next count calls of NotesDeleteNote fail with ERR_IO without deleting; 0 clears it.
PLATFORM_API void PlatformFailNoteDeletes(DWORD count);

// Test hook: after count more successful NotesWriteObject calls, the next one fails with ERR_IO without writing
// (and clears the hook). kNoWriteFailure clears it.
constexpr DWORD kNoWriteFailure = 0xFFFFFFFFu;
PLATFORM_API void PlatformFailObjectWriteAfter(DWORD count);

// Test hook: the number of item slots an open note has, deleted items included (0: the standard 65,535).
PLATFORM_API void PlatformSetNoteItemSlots(DWORD slots);

// Number of database and note handles open in this process.
PLATFORM_API uint32_t PlatformOpenStoreHandles(void);

// The durability of saves on the database's connection: the store's SQLite "synchronous" level, 2 when every
// commit reaches the disk before a save reports success (notes.ini StoreDurability=full, the default), 1 with
// StoreDurability=normal.
PLATFORM_API NotesStatus PlatformGetStoreSynchronous(DBHANDLE db, int* level);

// Copies `count` notes of the source database into the target as NotesCopyNoteToDatabase copies one (the UNID is
// kept; a target note of the same UNID is replaced), all in one transaction: either every note is copied or, on
// the first failure, none, and that failure is returned. newIds (optional, count entries) receives the target's
// note ids. Durability is paid once per call, not once per note.
PLATFORM_API NotesStatus PlatformCopyNotes(DBHANDLE sourceDb, const NOTEID* noteIds, uint32_t count,
                                           DBHANDLE targetDb, NOTEID* newIds);

}  // extern "C"
