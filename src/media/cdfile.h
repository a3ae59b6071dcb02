// CD files (the records an editor import filter writes, type word 1 then records in stored form) appended at the
// output position of an editing run, and the FONTID field of the records that carry one.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct editrun_info;

constexpr uint16_t kErrorCDFileAppend = 20029;  // the chunk's own error after a failed append

// Appends the records of the CD file through the run's writer: its font table merged into the item's (faces of
// its text runs remapped), its paragraph-definition ids moved above the item's (the session's paragraph-id base +
// 125 is added). 0, the status of reading the file, or the first failing status of a record; on failure the
// chunk's own error is 20029. The file is left in place.
NotesStatus AppendCDFile(const char* path, editrun_info* ai);
// The same for the bytes of a CD file held in memory.
NotesStatus AppendCDBytes(const void* bytes, uint32_t length, editrun_info* ai);

// The per-record routine of AppendCDFile (context: the run's editrun_info).
NotesStatus CDFileRecordCallback(const uint8_t* record, uint16_t signature, uint32_t length, void* context);

// The FONTID of a record that carries one (CDTEXT, CDSTYLENAME, CDFIELD, ...), 0 for any other signature or a
// record too short to hold it.
uint32_t GetRecordFontID(uint16_t signature, const uint8_t* record, uint32_t length);
// Stores the FONTID at its place; other signatures and records too short to hold it are left untouched.
void SetRecordFontID(uint16_t signature, uint8_t* record, uint32_t length, uint32_t fontId);
