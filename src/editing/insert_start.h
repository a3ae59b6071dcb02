// The start and end workers' insertion families: the records of the append and insert operations before a target
// (insert mode) or after it (append mode), the wrapping openings and closings, the queries decided at a target's
// first or last record, the paragraph actions and the renders at a target's end. The executor's InsertAtChunkStart
// and InsertAtChunkEnd hand every action they do not answer themselves to these.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct alter_info;

// At a target's first record, after the untouched records were written. 0 goes on, 546 ends the walk as success,
// anything else ends the run.
NotesStatus InsertStartFamilies(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);

// At the record where a target closes (or the item's default text header for a target open at the item's end).
NotesStatus InsertEndFamilies(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);
