// Attachments and other objects of the embedded note store.
//
// An object is a row of the database's objects table: its id, the note that owns it, its type, class,
// compression and size, and its bytes. A file attachment is an object plus a "$FILE" item of the note (type word
// 3, FILEOBJECT, the attachment name); an OLE object is an object plus a "$OLEOBJINFO" item (type word 1, one
// CDOLEOBJINFO record, then its file-object name, description, item name and text-index name).
//
// Life of an object (decisions of this store):
// - NotesAttachFile, NotesAttachOleObject and NotesAllocObject write the bytes at once, owned by no note yet
//   (note id 0). The save of the note (NotesUpdateNote) binds, in its own transaction, every object its "$FILE"
//   and "$OLEOBJINFO" items name to the note, and deletes the objects of the note that no item names any more.
//   So a detach (NotesDetachFile, NotesRemoveOleObject) takes effect with the save, like every other item change.
// - Objects attached through a note handle that is closed without saving are deleted when the handle closes.
// - Compression: NotesAttachFile keeps objects as given (compression type 0; its encoding argument is accepted and
//   not used). The host call PlatformAttachFileCompressed (store_host.h) keeps one as a zlib stream with a non-zero
//   compression type; NotesReadObject and NotesGetObjectSize see the stored stream, the extractions the file. There is no encryption: decryption keys are accepted and not used.
#pragma once

#include "platform/api.h"
#include "platform/records/cdrecords.h"
#include "platform/records/types.h"

// Object types of the objects table and of FILEOBJECT.ObjectType (chosen).
constexpr uint16_t kObjectTypeFile = 0;
constexpr uint16_t kObjectTypeOle = 2;
constexpr uint16_t kObjectTypeAny = 0xFFFF;  // NotesGetObjectSize: any type
// NotesReadObject: read up to the end.
constexpr uint32_t kObjectReadAll = 0xFFFFFFFFu;
// Pieces handed to the callback of NotesExtractFileToCallback.
constexpr uint32_t kExtractPieceSize = 16384;
// Extraction flag (chosen bit): the attachment must be read whole, or not at all. Its object must belong to this
// note (or to no note yet: attached and not saved), the "$FILE"'s compression type and the object's must agree,
// and the file must be exactly the FileSize the "$FILE" records; otherwise ERR_BAD_DATA before any byte is handed
// out. Without it an extraction hands out what the object holds, whatever the "$FILE" records.
constexpr uint32_t kExtractWhole = 0x10000;
// Byte offset, inside a "$OLEOBJINFO" record, of the 32-bit id of the object it describes (chosen: the first
// reserved words of CDOLEOBJINFO).
constexpr size_t kOleInfoObjectIdOffset = 36;
// Largest object this store accepts.
constexpr uint32_t kMaxObjectSize = 256u * 1024 * 1024;

// Receives the bytes of an attachment in order; a non-zero answer stops the extraction and is returned.
using NotesExtractCallback = NotesStatus (*)(const void* data, DWORD length, void* context);

extern "C" {

// Reads the disk file at path and attaches it to the note: a new object and an item named itemName (itemNameLength
// bytes, usually "$FILE") holding the file object and attachmentName (null or empty: the last part of path).
PLATFORM_API NotesStatus NotesAttachFile(NOTEHANDLE note, const char* itemName, WORD itemNameLength,
                                         const char* path, const char* attachmentName, WORD encoding);
// Writes the attachment named by the "$FILE" item (an item ref of this note) into the file at path (created or
// truncated, mode 0600 when created).
PLATFORM_API NotesStatus NotesExtractFile(NOTEHANDLE note, NotesBlockRef item, const char* path, const void* key);
PLATFORM_API NotesStatus NotesExtractFileWithFlags(NOTEHANDLE note, NotesBlockRef item, const char* path,
                                                   const void* key, DWORD flags);
// Hands the attachment's bytes to the callback in pieces of at most kExtractPieceSize bytes.
PLATFORM_API NotesStatus NotesExtractFileToCallback(NOTEHANDLE note, NotesBlockRef item, const void* key,
                                                    DWORD flags, NotesExtractCallback callback, void* context);
// Appends a "$FILE" item from a memory block that holds the value (type word 3, FILEOBJECT, the name; valueLength
// counts them all). The object the FILEOBJECT names must exist in the note's database; the note's save binds it
// to the note in the save's transaction, as with NotesAttachFile. The store takes the block in every case (it frees
// it when the append fails). ERR_BAD_DATA for a value that is not such a file object.
PLATFORM_API NotesStatus NotesAppendObjectItem(NOTEHANDLE note, WORD itemFlags, const char* name, DHANDLE block,
                                               DWORD valueLength);
// Removes the "$FILE" item; its object goes with the next save of the note.
PLATFORM_API NotesStatus NotesDetachFile(NOTEHANDLE note, NotesBlockRef item);

// Objects by id. NotesReadObject gives a new memory handle (the caller frees it) with length bytes from offset
// (kObjectReadAll: to the end); a range beyond the object is ERR_BAD_ARGUMENT.
PLATFORM_API NotesStatus NotesReadObject(DBHANDLE db, DWORD objectId, DWORD offset, DWORD length, DHANDLE* handle);
PLATFORM_API NotesStatus NotesGetObjectSize(DBHANDLE db, DWORD objectId, WORD objectType, DWORD* size);
// A new zero-filled object of the size (class 1: a file); it belongs to the note whose item names it when that
// note is saved.
PLATFORM_API NotesStatus NotesAllocObject(DBHANDLE db, DWORD size, WORD objectClass, WORD privileges,
                                          DWORD* objectId);
// Writes length bytes of the block (from its start) into the object at offset; the range must lie in the object.
PLATFORM_API NotesStatus NotesWriteObject(DBHANDLE db, DWORD objectId, DHANDLE handle, DWORD offset, DWORD length);
PLATFORM_API NotesStatus NotesFreeObject(DBHANDLE db, DWORD objectId);

// OLE objects, kept as opaque objects. classId: 16 bytes (null: zero); flags: only 0x1 and 0x4 are kept.
PLATFORM_API NotesStatus NotesAttachOleObject(NOTEHANDLE note, const char* path, const char* objectName,
                                              const char* description, const char* itemName, const void* classId,
                                              WORD displayFormat, DWORD flags);
PLATFORM_API NotesStatus NotesExtractOleObject(NOTEHANDLE note, const char* objectName, const char* path);
// Removes the "$OLEOBJINFO" entry of that name (the object goes with the next save). flags are not used.
PLATFORM_API NotesStatus NotesRemoveOleObject(NOTEHANDLE note, const char* objectName, WORD flags);

}  // extern "C"
