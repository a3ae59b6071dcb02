// Folder platform/: our implementation of the platform's C API, the role-named operations over the embedded note
// store, built as libzelto_platform.so. It uses nothing of the library above it.
//
// Core conventions of the platform layer: the status word, handles, block references, memory, notes.ini,
// the log and the host's message routine. Every other platform header includes this one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Roles of the platform are the exported surface of libzelto_platform.so.
#define PLATFORM_API __attribute__((visibility("default")))

// 16-bit result of every platform operation: 0 success; the error number is status & 0x3FFF.
using NotesStatus = uint16_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using BOOL = int;

// Memory, database, note and other handles: small positive integers from process-wide tables, never reused.
using MEMHANDLE = uint32_t;
using DHANDLE = uint32_t;
using DBHANDLE = uint32_t;
using NOTEHANDLE = uint32_t;
using NOTEID = uint32_t;
using HCOLLECTION = uint16_t;
constexpr uint32_t NULLHANDLE = 0;

// A memory handle plus a 16-bit offset into its block (item references, value references).
struct NotesBlockRef {
  DHANDLE pool;
  uint32_t block;  // offset into the block; the platform never stores more than 16 bits here
};

using NotesItemType = uint16_t;

constexpr NotesStatus ErrorNumber(NotesStatus s) { return static_cast<NotesStatus>(s & 0x3FFF); }

// ---- status numbers ----
// Every status the platform returns has a text from NotesErrorText. The platform never sets the two top bits.
// Numbers the library relies on:
constexpr NotesStatus NOERROR = 0;
constexpr NotesStatus ERR_FILE_OPEN = 257;          // a file cannot be opened / generic failure of an operation
constexpr NotesStatus ERR_ITEM_EXISTS = 260;        // the target item exists already (an export does not replace it)
constexpr NotesStatus ERR_MEMORY = 263;             // insufficient memory (also: output buffer full)
constexpr NotesStatus ERR_FILE_STAT = 269;          // a file's status cannot be read
constexpr NotesStatus ERR_ITEM_NOT_FOUND = 546;     // item not found / no further item
constexpr NotesStatus ERR_EM_CONTINUE = 725;        // an Extension Manager handler lets the operation go on
constexpr NotesStatus ERR_NOT_FOUND = 1028;         // entry not found (design note, view key, ...)
constexpr NotesStatus ERR_CONVERTER_TRANSPARENCY = 1173;  // graphic converter refuses a transparency table
constexpr NotesStatus ERR_ENUM_END = 1540;          // end of a rich-text enumeration (callers treat it as success)
constexpr NotesStatus ERR_EM_HANDLED = 10672;       // the update handler took over the operation
// The platform's own failures (3001..3099). Store, formula and other platform modules use these.
constexpr NotesStatus ERR_INVALID_HANDLE = 3001;    // unknown, freed or closed handle, or a handle of another kind
constexpr NotesStatus ERR_BAD_ARGUMENT = 3002;      // null pointer, zero size or a value out of range
constexpr NotesStatus ERR_BAD_PATH = 3003;          // path empty, too long, or leaving the data directory
constexpr NotesStatus ERR_DB_NOT_FOUND = 3004;      // no database file at that path
constexpr NotesStatus ERR_DB_EXISTS = 3005;         // a database file already exists at that path
constexpr NotesStatus ERR_NOTE_NOT_FOUND = 3006;    // no note with that ID or UNID
constexpr NotesStatus ERR_NOTE_DELETED = 3007;      // the note has been deleted
constexpr NotesStatus ERR_STORE = 3008;             // the note store failed (SQLite error)
constexpr NotesStatus ERR_STORE_BUSY = 3009;        // the note store stayed locked by another writer
constexpr NotesStatus ERR_INI_WRITE = 3010;         // notes.ini cannot be written
constexpr NotesStatus ERR_TOO_LARGE = 3011;         // a value or block is larger than allowed
constexpr NotesStatus ERR_BAD_DATA = 3012;          // damaged stored data (record, value or object)
constexpr NotesStatus ERR_BUFFER_SMALL = 3013;      // the caller's buffer is too small
constexpr NotesStatus ERR_FORMULA_SYNTAX = 3014;    // formula cannot be compiled
constexpr NotesStatus ERR_FORMULA_EVAL = 3015;      // formula evaluation failed
constexpr NotesStatus ERR_NOT_SUPPORTED = 3016;     // operation not supported by the embedded platform
constexpr NotesStatus ERR_READ_ONLY = 3017;         // database opened read-only
constexpr NotesStatus ERR_CHARSET = 3018;           // unknown or unsupported character set
constexpr NotesStatus ERR_VIEW_NOT_FOUND = 3019;    // no view or folder of that name
constexpr NotesStatus ERR_OBJECT_NOT_FOUND = 3020;  // no attachment or object of that name or id
constexpr NotesStatus ERR_IO = 3021;                // reading or writing a file failed
constexpr NotesStatus ERR_BAD_NAME = 3022;          // an invalid name (item, design element, file)
constexpr NotesStatus ERR_HANDLES_EXHAUSTED = 3023; // a handle table ran out of numbers
constexpr NotesStatus ERR_STRUCT_TYPE = 3024;       // unknown on-disk structure type
constexpr NotesStatus ERR_HANDLE_LOCKED = 3025;     // the block is still locked (cannot be reallocated)
constexpr NotesStatus ERR_FORMULA_LIMIT = 3026;     // formula went past its memory or step budget
constexpr NotesStatus ERR_TIMED_OUT = 3027;         // a wait for a shared object ran past its limit

// ---- time ----
// Two 32-bit words: [0] hundredths of a second since midnight UTC, [1] day number in the low 24 bits with zone and
// daylight-saving bits in the high byte. All zero is the platform's minimum time.
struct TIMEDATE {
  DWORD Innards[2];
};
constexpr WORD TIMEDATE_MINIMUM = 0;
constexpr WORD TIMEDATE_MAXIMUM = 1;
constexpr WORD TIMEDATE_WILDCARD = 2;

// Block type of every allocation the library asks for.
constexpr uint16_t kMemBlockType = 0x8000;

extern "C" {

// ---- status texts ----
// Copies the text of an error number (masked with 0x3FFF) into buffer (at most size-1 bytes, always terminated)
// and returns its length. module 0 means the platform's own texts.
PLATFORM_API uint16_t NotesErrorText(uint32_t module, NotesStatus error, char* buffer, uint16_t size);

// ---- handle memory ----
// Blocks are zero-filled, of any size (also above 64 KB). Lock gives the data pointer (null for an unknown, freed
// or wrong-kind handle) and counts the locks; Unlock gives 1, or 0 when the handle is unknown or not locked; Free
// frees a block whether locked or not, and ERR_INVALID_HANDLE for an unknown one. Realloc needs an unlocked block.
// Memory blocks (MEMBLOCK) come from the same table but are reached only through the ...MemoryBlock roles.
PLATFORM_API NotesStatus NotesAllocHandle(uint16_t blockType, uint32_t size, DHANDLE* handle);
PLATFORM_API void* NotesLockHandle(DHANDLE handle);
PLATFORM_API BOOL NotesUnlockHandle(DHANDLE handle);
PLATFORM_API NotesStatus NotesFreeHandle(DHANDLE handle);
PLATFORM_API NotesStatus NotesReallocHandle(DHANDLE handle, uint32_t newSize);
PLATFORM_API uint32_t NotesHandleSize(DHANDLE handle);
// Frees the handles as NotesFreeHandle does (unknown ones are passed over), as one release: the end of a whole
// use, such as a loaded item's record list given up. A large mapping whose blocks all go here keeps its pages for
// the next large reads and records instead of giving them back to the system (kept memory: at most 64 MB in the
// process, and no more than the largest of the last few such releases gave); pages of freed blocks of a mapping
// that still has others go back to the system as after NotesFreeHandle. Kept memory that the use since the
// previous release did not need goes back here.
PLATFORM_API void PlatformFreeHandlesTogether(const DHANDLE* handles, uint32_t count);
// Kept memory for a caller that carves blocks out of it and clears or fills each: a piece of at most 2 MB that
// does not cross a 2 MB boundary, present, with the bytes an earlier use left; *length its bytes. Null (and 0) when
// none is kept. The caller gives it back by PlatformKeepMemory or munmap.
PLATFORM_API void* PlatformTakeKeptMemory(size_t* length);
// Memory of the caller's own mapping whose use has ended (page-aligned, within one 2 MB span), kept for the next use
// (true: the platform holds it now) while kept memory has room; false: it stays the caller's to unmap.
PLATFORM_API BOOL PlatformKeepMemory(void* at, size_t length);

// ---- pool memory ----
using MEMBLOCK = uint32_t;
PLATFORM_API NotesStatus NotesAllocMemoryBlock(uint16_t blockType, uint32_t size, MEMBLOCK* block);
PLATFORM_API void* NotesLockMemoryBlock(MEMBLOCK block);
PLATFORM_API BOOL NotesUnlockMemoryBlock(MEMBLOCK block);
PLATFORM_API NotesStatus NotesFreeMemoryBlock(MEMBLOCK block);

// ---- notes.ini ----
PLATFORM_API long NotesIniGetNumber(const char* name);
PLATFORM_API uint16_t NotesIniGetText(const char* name, char* buffer, uint16_t size);
// Setting names compare without regard to ASCII case; the first occurrence wins. A number is 0 when unset or not a
// number; a text is empty when unset. Writing rewrites the file atomically; a null value removes the setting; a
// name with "=", ";", "[" or a line break, or a value with a line break, is refused with ERR_BAD_ARGUMENT.
PLATFORM_API NotesStatus NotesIniSetText(const char* name, const char* value);
PLATFORM_API NotesStatus NotesIniSetNumber(const char* name, long value);
// Rereads notes.ini from its file now (it is also reread by itself when the file changes).
PLATFORM_API NotesStatus NotesIniReload(void);

// ---- log and host messages ----
// One log line from a printf format; a non-zero status appends ": " and the status's text.
// The status is taken at full int width: a 16-bit parameter right before "..." cannot anchor va_start.
PLATFORM_API void NotesLogText(const char* format, unsigned int status, ...) __attribute__((format(printf, 1, 3)));
PLATFORM_API void NotesLogTextV(const char* format, NotesStatus status, va_list args);

// The host's status-message routine: called with (text, 6), returns a 16-bit answer.
using NotesMessageRoutine = uint16_t (*)(const char* text, uint16_t kind);
// kind 3 asks for the status-message routine; the answer is null when the host installed none.
PLATFORM_API NotesMessageRoutine NotesGetMessageHandler(uint16_t kind);
// Non-zero when the host asked its task to stop (HostRequestTaskStop); long loops ask it now and then.
PLATFORM_API BOOL NotesTaskShouldStop(void);

// ---- time constants ----
// type 0 the minimum time (all zero), 1 the maximum time (last hundredth of day 0xFFFFFF), 2 the wildcard (both
// words 0xFFFFFFFF: no date and no time of day); any other type gives ERR_BAD_ARGUMENT.
PLATFORM_API NotesStatus NotesTimeConstant(WORD type, TIMEDATE* result);

}  // extern "C"
