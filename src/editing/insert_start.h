// The start and end workers' insertion families: the records of the append and insert operations before a target
// (insert mode) or after it (append mode), the wrapping openings and closings, the queries decided at a target's
// first or last record, the paragraph actions and the renders at a target's end. The executor's InsertAtChunkStart
// and InsertAtChunkEnd hand every action they do not answer themselves to these.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "richtext/editrun.h"

struct alter_info;

// At a target's first record, after the untouched records were written. 0 goes on, 546 ends the walk as success,
// anything else ends the run.
NotesStatus InsertStartFamilies(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);

// At the record where a target closes (or the item's default text header for a target open at the item's end).
NotesStatus InsertEndFamilies(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);

// Pieces shared by the two workers (and the run's own writes of richtext/editrun.h).
bool InsertMode(const alter_info* ai);                 // the chunk inserts before its targets (append flag 0)
// A new run's font: with the item's permanent pen on, or a font text in str2, the run's font spec is applied to the
// header's FONTID and its colour and highlight bits go to *colour and *colourFlags (else both are 0). True when the
// run needs a colour bracket.
bool ApplyRunFont(const alter_info* ai, uint8_t header[8], uint32_t* colour, uint16_t* colourFlags);
NotesStatus WriteInsertedText(alter_info* ai);         // AppendText's text, font and colour bracket
NotesStatus WriteLinesOrTabs(alter_info* ai);
NotesStatus WriteAnchor(alter_info* ai);
NotesStatus WritePageBreak(alter_info* ai);
NotesStatus WriteNewParagraph(alter_info* ai, bool atEnd);
void TakeRecordedRowRange(alter_info* ai);        // AppendRow's recorded row range into the run's range
NotesStatus WriteHtmlBracket(alter_info* ai, uint16_t signature);  // a pass-through HTML bracket record
