// Folder chunk/: the chunk class and its definition language; every chunk operation goes to the editing engine as
// an action code (this file). It may use richtext/ and what lies below it.
//
// The road from a chunk operation into the editing engine: the action-code type, the action codes the chunk object
// itself sends, and the engine's entry point.
#pragma once

#include <cstdint>

#include "platform/api.h"

class ZeltoRTChunk;
struct chunkdef_info;

// 16-bit action code of a chunk operation; the numbers, text and buffer of a run mean what the code says.
using AlterActionCode = uint16_t;

// Action 1 locates the chunk; its first number chooses what it does.
constexpr AlterActionCode kAlterLocate = 1;
constexpr uint32_t kLocateRange = 0;               // first and last record numbers into result_count / result_last
constexpr uint32_t kLocateRangeAlt = 2427;          // the same
constexpr uint32_t kLocateExists = 2315;            // sets the first query-result word at the first target
constexpr uint32_t kLocateRemoveAttachments = 2321;  // removes the attachments inside the chunk
// The highest instance number the chunk's last clause counts in one walk, into result_count (counting and the last
// target in one pass). Not a property id.
constexpr uint32_t kLocateHighestInstance = 0x10000u + 2315u;
// Action 2366 removes the chunk's content.
constexpr AlterActionCode kAlterRemoveContent = 2366;

// Status of a query that changed nothing; a chunk turns it into 0 and does not save the note.
constexpr NotesStatus kAlterQueryUnchanged = 1298;
// Status of a chunk operation while no editing engine is linked in.
constexpr NotesStatus kAlterNoEngine = 257;

// The editing engine's entry point: (chunk, note handle, item name, action, four numbers, text, buffer, third text
// (always null from a chunk), extra clause list or null, source chunk or null) -> 0 success, 1298 a query that
// changed nothing, 1028 without a chunk, otherwise the status of the failing step. The extra clause list stays the
// caller's. Answers travel back through the session's result fields.
using AlterRichTextInternalFn = NotesStatus (*)(ZeltoRTChunk* chunk, NOTEHANDLE note, const char* itemName,
                                                AlterActionCode action, uint32_t n1, uint32_t n2, uint32_t n3,
                                                uint32_t n4, const char* text, char* buffer, const char* thirdText,
                                                chunkdef_info* extra, ZeltoRTChunk* source);

// The engine that ZeltoRTChunk::AlterRichText hands its runs to is the chunk's hook table's `alter_engine`
// (chunk/hooks.h). Until one is filled in every chunk operation that needs the engine ends with status 257 and
// changes nothing.
