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

// Block type of every allocation the library asks for.
constexpr uint16_t kMemBlockType = 0x8000;

extern "C" {

// ---- status texts ----
// Copies the text of an error number (masked with 0x3FFF) into buffer (at most size-1 bytes, always terminated)
// and returns its length. module 0 means the platform's own texts.
PLATFORM_API uint16_t NotesErrorText(uint32_t module, NotesStatus error, char* buffer, uint16_t size);

// ---- handle memory ----
PLATFORM_API NotesStatus NotesAllocHandle(uint16_t blockType, uint32_t size, DHANDLE* handle);
PLATFORM_API void* NotesLockHandle(DHANDLE handle);
PLATFORM_API BOOL NotesUnlockHandle(DHANDLE handle);
PLATFORM_API NotesStatus NotesFreeHandle(DHANDLE handle);
PLATFORM_API NotesStatus NotesReallocHandle(DHANDLE handle, uint32_t newSize);
PLATFORM_API uint32_t NotesHandleSize(DHANDLE handle);

// ---- pool memory ----
using MEMBLOCK = uint32_t;
PLATFORM_API NotesStatus NotesAllocMemoryBlock(uint16_t blockType, uint32_t size, MEMBLOCK* block);
PLATFORM_API void* NotesLockMemoryBlock(MEMBLOCK block);
PLATFORM_API BOOL NotesUnlockMemoryBlock(MEMBLOCK block);
PLATFORM_API NotesStatus NotesFreeMemoryBlock(MEMBLOCK block);

// ---- notes.ini ----
PLATFORM_API long NotesIniGetNumber(const char* name);
PLATFORM_API uint16_t NotesIniGetText(const char* name, char* buffer, uint16_t size);
PLATFORM_API NotesStatus NotesIniSetText(const char* name, const char* value);
PLATFORM_API NotesStatus NotesIniSetNumber(const char* name, long value);

// ---- log and host messages ----
// One log line from a printf format; a non-zero status appends ": " and the status's text.
PLATFORM_API void NotesLogText(const char* format, NotesStatus status, ...) __attribute__((format(printf, 1, 3)));
PLATFORM_API void NotesLogTextV(const char* format, NotesStatus status, va_list args);

// The host's status-message routine: called with (text, 6), returns a 16-bit answer.
using NotesMessageRoutine = uint16_t (*)(const char* text, uint16_t kind);
// kind 3 asks for the status-message routine; the answer is null when the host installed none.
PLATFORM_API NotesMessageRoutine NotesGetMessageHandler(uint16_t kind);

}  // extern "C"
