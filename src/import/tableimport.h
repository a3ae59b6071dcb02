// HTML tables into rich-text tables. A table is measured (rows, columns, span grid, column widths) and its whole
// skeleton written at once (ConvertTable): the paragraph that holds it, the pre-table records, the table begin,
// every cell with an empty paragraph, and the table end. The body walker then visits the rows and cells; each cell
// entry moves the insertion point behind its cell record, completes the cell from the HTML and CSS (alignment,
// borders, vertical alignment, background, header scope, tab label) and lets the cell's content land there.
//
// Tables larger than the rich-text grid (255 rows, 64 columns) are reshaped first: rows past the 255th go on in a
// further table with the same attributes (row spans cut at the boundary), and cells past the 64th column are
// appended into the row's 64th cell with their content kept. Spans never reach past the table or the grid.
#pragma once

#include <cstdint>

#include "import/htmldom.h"
#include "platform/api.h"

struct alter_info;
struct htmlimport_info;

// Results of the walker entries.
constexpr int kEntryWalk = 0;   // walk the children, then the closing step
constexpr int kEntrySkip = 1;   // go on with the next sibling (no children, no closing step)
constexpr int kEntryLeave = 2;  // leave the current sibling list

// ---- measuring ----
void CountRowCells(htmlnode_info* first, uint8_t* smallestRowSpan, uint8_t* largestRowSpan, uint8_t* cells);
void CountTableRowsColumns(htmlimport_info* info, htmlnode_info* first, uint32_t* rows, uint32_t* columns);
void BuildSpanGrid(htmlimport_info* info, htmlnode_info* first);
// *pageSized (when given) tells whether the page gave every column a width of its own in a length (no percentage);
// given (when not null, kImportGridColumns entries) which columns the page gave a width.
void ComputeColumnWidths(htmlimport_info* info, htmlnode_info* table, uint32_t columns, bool* pageSized = nullptr,
                         bool* given = nullptr);
// Reshapes a table that exceeds the grid and clamps its spans (see above). Returns 1 when it changed the tree.
int FitTableToGrid(htmlimport_info* info, htmlnode_info* table);

// ---- the skeleton ----
// The space the table's record keeps between every cell's edge and its content, in twips (its
// V4HorizInterCellSpace and V4VertInterCellSpace): the options cellspacing= and cellpadding=, else the table's
// attributes, the first cell's own padding-right and padding-top overriding them.
void InterCellSpaces(const htmlimport_info* info, const char* options, htmlnode_info* table, uint16_t* horizontal,
                     uint16_t* vertical);
NotesStatus ConvertTable(uint32_t columns, uint32_t rows, htmlimport_info* info, alter_info* ai,
                         htmlnode_info* table, int depth);

// ---- neighbouring cells ----
htmlnode_info* NextCellElement(htmlnode_info* node);
htmlnode_info* PreviousCellElement(htmlnode_info* node);
htmlnode_info* CellElementAbove(htmlnode_info* node);
htmlnode_info* CellElementBelow(htmlnode_info* node);

// ---- walker entries ----
int ImportTableEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* table, int depth);
void ImportTableClosing(alter_info* ai, htmlimport_info* info, htmlnode_info* table, int depth);
int ImportRowEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* row, int depth);
int ImportCellEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* cell, int depth);
