// NotesEnumCdBuffer: walks the records of one rich-text value.
#pragma once

#include <cstdint>

#include "platform/api.h"

// Called once per record, in order: the record's first byte, its signature (as decoded from the header form),
// its whole length (header included) and the caller's context. A non-zero result ends the walk and is returned
// by the enumerator as it is (callers treat ERR_ITEM_NOT_FOUND and ERR_ENUM_END as a normal end).
using NotesCdRecordCallback = NotesStatus (*)(const uint8_t* record, uint16_t signature, uint32_t length,
                                              void* context);

extern "C" {

// `value` is one item value as stored: the 16-bit type word (1 for rich text; not checked) followed by records;
// `length` counts the type word. Records of odd length are followed by one pad byte (a missing final pad byte
// and a single stray byte at the very end are accepted). Returns 0 after the last record, the callback's first
// non-zero status, ERR_BAD_ARGUMENT for a null value/callback or a value shorter than its type word, and
// ERR_BAD_DATA when a record's header or length does not fit inside the value, or a length is shorter than its
// header: the walk stops there and no byte past `value + length` is read.
PLATFORM_API NotesStatus NotesEnumCdBuffer(const void* value, uint32_t length, NotesCdRecordCallback callback,
                                           void* context);

// The same walk over bare records (no type word in front), e.g. a record list built in memory.
PLATFORM_API NotesStatus NotesEnumCdRecords(const void* records, uint32_t length, NotesCdRecordCallback callback,
                                            void* context);

// The same walk over an item value given by its block reference (a value ref of NotesGetItemInfo): the handle is
// locked for the walk and unlocked after it. A value that does not lie inside its block gives ERR_BAD_DATA, an
// unknown handle ERR_INVALID_HANDLE.
PLATFORM_API NotesStatus NotesEnumCdBlock(NotesBlockRef value, uint32_t length, NotesCdRecordCallback callback,
                                          void* context);

// The same walk over a CD file: a disk file holding the type word 1 and records in stored form. "\\" in the
// path counts as "/". Returns ERR_FILE_OPEN when the file cannot be opened, ERR_IO when it cannot be read,
// ERR_TOO_LARGE above 256 MB, ERR_BAD_DATA below 2 bytes, otherwise what NotesEnumCdBuffer returns for the file's bytes.
PLATFORM_API NotesStatus NotesEnumCdFile(const char* path, NotesCdRecordCallback callback, void* context);

}  // extern "C"
