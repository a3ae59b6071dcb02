// A table row appended with labels (AppendRow with no contents, action 2355 with N3 0): which records of the copied
// row the merge writes, and what the per-column option strings of the session (its row labels, one per column)
// put into the new row's cells: background colour and vertical alignment of the cell, the cell text with its font,
// the row height, tab label and row name (column 0), a background image, a cell colour record and the cell's HTML
// attributes.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct alter_info;

// The merge's start of a row with labels (the row state is the merge's: its three row flags, the row nesting and
// the current cell column): the three row flags set, the nesting cleared.
void BeginAppendedRow(alter_info* ai);

// A cell of the copied row (the merge's copy of it, after its check that the cell spans no rows): the column's
// option string sets the cell's background colour and vertical alignment in these bytes. Returns 0.
NotesStatus ApplyAppendedRowCell(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);

// One record of the copied row. *keep tells whether the merge writes the record itself (a cell, the cell's first
// paragraph record and paragraph reference); the cell's first text run is replaced here by the column's text and
// settings, and everything else is dropped. Returns the status of the last write made here (a failing write does not stop the following
// steps of a cell text), 0 when none.
NotesStatus FilterAppendedRowRecord(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                    bool* keep);
