// New tables: the paragraph that holds the table, its own paragraph definition when margins are asked for, the
// pre-table records (tab labels, border, border image, HTML attributes), the table begin, every cell with its
// paragraph definition, text, row label, row height, colour, background image and HTML attributes, the animation
// timer and the table end, followed by the paragraph and an empty run in the item's current font.
#pragma once

#include "platform/api.h"

struct editrun_info;

constexpr uint16_t kTableMaxColumns = 64;
constexpr uint16_t kTableMaxRows = 255;
// Paragraphs of a cell start this far (twips) inside its left edge; their margins are page positions.
constexpr uint16_t kCellInset = 40;

// Writes a table of `columns` (1-64) by `rows` (1-255) through the run's writer. The table options are the run's
// first text (ai->str1, may be null); the column widths, the total width, the column sizing flags and the option
// text of each column (the first 20) come from the session as ZeltoRTChunk::AppendTable leaves them, with the
// process-wide fit flag and hide-formula flag (the compiled formula in the session's shared text).
//
// Table options: "TableMarginLeft=", "TableMarginRight=", "TableWidth=", "ColumnSpacing=", "RowSpacing=",
// "CellBorder=", "RowCycleMilliseconds=", the tab keys ("TabIndent=", "TabFont=", "TabsEqual="), the border keys,
// "BorderImage=" with "BorderServer=", "BorderFilePath=" and "BorderReplica=", "TableName=", the "TableHTML" keys
// and the table properties of ParseTableProperties. Column options: "Text=" (else the whole option text is the
// cell's text), "CellColor=", "TextFont=" (stays in force for later cells and the text after the table),
// "VertAlign=", "RowHeight=", "TabLabel=", "RowName=", "BackgroundImage=" (with the cell-background keys of the
// graphic builder) and the "CellHTML" keys.
//
// Returns 0; 1028 for counts out of range (nothing written); 0x404 when a pre-table record would be longer than the
// writer takes (nothing written); else the status of the first failing write, the table end's included.
NotesStatus BuildTable(uint16_t columns, uint16_t rows, editrun_info* ai);

// Insertion entry of 2359 and 2443: BuildTable(N1 columns, N2 rows).
NotesStatus InsertTableEntry(editrun_info* ai);
