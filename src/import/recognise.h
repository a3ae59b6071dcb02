// Recognisers of the markup our own HTML renderer writes for rich-text elements that plain HTML lacks: collapsible
// sections, tabbed tables, caption tables and click tables. When such HTML comes back (edited in a browser), the
// walkers rebuild the native element from the shape these recognise. Also: where a cell's records were emitted in
// the import's record list, and the tab-label font taken from a span's inline CSS.
#pragma once

#include <cstdint>

#include "import/htmldom.h"
#include "platform/api.h"
#include "platform/records/types.h"

struct htmlimport_info;
struct editrun_info;

// Title and text buffer sizes of the recognisers.
constexpr uint32_t kRecogniseLabelSize = 128;   // tab titles and caption texts
constexpr uint32_t kSectionTextSize = 64;       // first and third section texts
constexpr uint32_t kSectionTitleSize = 100;     // section title

// A table whose class names our click tables (case kept).
int IsClickTable(const htmlimport_info* info, const htmlnode_info* element);

// A caption table (element: table, row or colgroup). caption (kRecogniseLabelSize, may be null) receives the
// caption's text and *span (may be null; cleared first) the caption's span.
int RecognizeCaptionTable(const htmlimport_info* info, htmlnode_info* element, char* caption, htmlnode_info** span);
// A row (or table / colgroup standing for one) holding a tab strip; title and span as above.
int RecognizeTabbedTable(const htmlimport_info* info, htmlnode_info* element, char* title, htmlnode_info** span);
// A row of a tabbed table: its id holds "ttbl" and "row" and it has a title (copied, at most 127 bytes, LMBCS).
int RecognizeTabbedTableRow(const htmlimport_info* info, htmlnode_info* element, char* title);
// A table carrying its own tab marker (not one of a nested table); title may be null.
int RecognizeTabbedTableLabel(const htmlimport_info* info, htmlnode_info* table, char* title);
inline int IsTabStripTable(const htmlimport_info* info, htmlnode_info* table) {
  return RecognizeTabbedTableLabel(info, table, nullptr);
}

// A collapsible section as our renderer writes it (a div, or a table standing first in such a div). The three
// text outputs may be null (recognition only): first (kSectionTextSize), title (kSectionTitleSize), third
// (kSectionTextSize). *titleFont (may be null) is the section state, preset by the caller; *colour (may be null)
// receives 0x00BBGGRR of the header's colour when it names one.
int RecognizeSection(htmlimport_info* info, htmlnode_info* element, char* first, char* title, char* third,
                     FONTID* titleFont, uint32_t* colour);

// Row and column of a cell (or the first cell of a row) in the table's grid at the import's current table level,
// the tab-strip and caption rows left out as the flags say. 1 when found.
int FindEmittedTableCellPosition(htmlimport_info* info, htmlnode_info* element, uint8_t* row, uint8_t* column,
                                 int skipTabRows, int skipCaptionRows);
// The last record emitted inside that cell (null when the cell is not among the table's records). The table's
// cell records are indexed once per table; the index is dropped with ForgetTableCellIndex (the table's end) or
// when the import ends.
cdrecord_info* FindEmittedTableCell(htmlimport_info* info, htmlnode_info* element, int skipTabRows,
                                    int skipCaptionRows);
void ForgetTableCellIndex(htmlimport_info* info, const htmlnode_info* table);

// FONTID and colour (flags, red, green, blue in a COLOR_VALUE-like 0x00BBGGRR with flags kept apart) from the
// element's inline CSS. With startFresh the font starts as face 1, size 10. ai gives the item whose font table
// receives new faces (may be null: unknown faces keep the face).
void FontIdFromCss(editrun_info* ai, htmlimport_info* info, htmlnode_info* element, FONTID* font, uint32_t* colour,
                   uint16_t* colourFlags, int startFresh);

// The face id of a CSS family name among the standard faces ("sans-serif", "Courier" ...), -1 for another name.
int StandardFaceOfFamily(const char* family);
