// The session's writer table, kept in the session's globals and used by the record writer (richtext/cdwriter.h).
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;

// The session's writer table: paragraph definitions the editing engine put aside, each a complete record
// (signature word, 16-bit length at byte 2, paragraph id at byte 4). The table owns its copies until the writer
// emits them before their first reference, a written definition of the same id replaces them, or
// ClearWriterTable frees them.
uint32_t WriterTableCapacity();
// Puts a copy of the definition at the end of the table: 0, 263 (no memory) or 263 when the table is full.
NotesStatus AddToWriterTable(LSXLsiSession* session, const void* definition, uint32_t length);
uint32_t WriterTableCount(const LSXLsiSession* session);
// The entry at index (a heap copy of the definition), or null.
uint8_t* WriterTableEntry(const LSXLsiSession* session, uint32_t index);
void ClearWriterTable(LSXLsiSession* session);
// Sets the entry at index (no bounds check: index below the capacity) and removes the entry at index, moving the
// later ones up (the count follows; trailing empty entries are dropped).
void SetWriterTableEntry(LSXLsiSession* session, uint32_t index, uint8_t* value);
void RemoveWriterTableEntry(LSXLsiSession* session, uint32_t index);
