// The table model of the renderer: how the records of a rich-text table are walked (next and previous cell, the
// table end, the owner of a merged region, row starts, fully covered rows, the border a neighbour draws on a shared
// edge, hidden tables, header content flags) and the colour arithmetic of cell backgrounds. Nothing here writes
// output or allocates; only IsTableHidden moves the caller's node.
#pragma once

#include <cstdint>
#include <string>

#include "platform/api.h"
#include "render/renderinfo.h"
#include "richtext/cdlist.h"

// Signatures of the table structure records, outer and nested forms.
inline bool IsTableBeginRecord(const cdrecord_info* n) {
  return n != nullptr && (n->signature == 0xA3 || n->signature == 0xCF);
}
inline bool IsTableCellRecord(const cdrecord_info* n) {
  return n != nullptr && (n->signature == 0xA4 || n->signature == 0xD0);
}
inline bool IsTableEndRecord(const cdrecord_info* n) {
  return n != nullptr && (n->signature == 0xA5 || n->signature == 0xD1);
}

// Cell fields (short records read as 0).
uint8_t CellRow(const cdrecord_info* cell);
uint8_t CellColumn(const cdrecord_info* cell);
uint8_t CellFlags(const cdrecord_info* cell);
uint8_t CellRowSpan(const cdrecord_info* cell);     // at least 1
uint8_t CellColumnSpan(const cdrecord_info* cell);  // at least 1
// The cell's border width on an edge (mask 0x000F left, 0x00F0 right, 0x0F00 top, 0xF000 bottom): the 4-bit word
// with the cell's flag 0x02, else the 2-bit byte.
int CellBorderWidth(const cdrecord_info* cell, uint16_t edgeMask);

// Border edges.
constexpr uint16_t kEdgeLeft = 0x000F;
constexpr uint16_t kEdgeRight = 0x00F0;
constexpr uint16_t kEdgeTop = 0x0F00;
constexpr uint16_t kEdgeBottom = 0xF000;

cdrecord_info* FindNextCell(render_info* ri, cdrecord_info* cell);
cdrecord_info* FindPreviousCell(render_info* ri, cdrecord_info* cell, int acceptTableEnd);
cdrecord_info* FindTableEnd(render_info* ri, cdrecord_info* node);
cdrecord_info* FindSpanningCell(render_info* ri, cdrecord_info* cell);
int IsSpanningCellOf(render_info* ri, cdrecord_info* position, cdrecord_info* candidate);
// 1 for a covered cell that lies in the region of no spanning cell of its table (a damaged table): it is written as
// a cell of its own, so that its text is not lost.
int IsOutsideEveryRegion(render_info* ri, cdrecord_info* cell);
int IsFirstCellOfRow(render_info* ri, cdrecord_info* cell);
int IsRowFullyCovered(render_info* ri, cdrecord_info* cell);
// 0 when the neighbour's facing border differs from width (its width in *neighbourWidth), 1 otherwise.
int GetNeighbourCellBorder(render_info* ri, cdrecord_info* cell, uint16_t edgeMask, int width, int* neighbourWidth,
                           int lookThrough);
// With "RespectHiddenFormulas=": 1 when every paragraph of the table at *node is hidden (*node then moves past the
// table's end); a table without paragraph references is visible. 0 otherwise.
int IsTableHidden(render_info* ri, cdrecord_info** node);
// 1 when every column (at most 64) of the pre-table record has its fixed-width bit.
int AreAllColumnsFixed(const cdrecord_info* pretable);
// The first header flag word (bit 0x1 header row, 0x2 row header) of the cell whose records start at node.
uint32_t GetCellContentFlags(render_info* ri, cdrecord_info* node);

// ---- colours (24-bit values, red in the low byte) ----
// The page colour of a note ("$PaperColorEx"), white without one.
uint32_t GetPaperColorValue(NOTEHANDLE note);
void SplitColorValue(uint32_t color, unsigned* red, unsigned* green, unsigned* blue);
double ColorContrastRatio(unsigned r1, unsigned g1, unsigned b1, unsigned r2, unsigned g2, unsigned b2);
// A colour value record (flags, red, green, blue) as CSS: "rgb(...)" or, transparent, "rgba(...,0)" for no colour.
std::string FormatColorCSS(const uint8_t* colorValue, int transparent, uint32_t pageColor);
// The colour a colour value record stands for (no colour: the page colour; system colour: 0xF0F0F0).
uint32_t ResolveColorValue(const uint8_t* colorValue, uint32_t pageColor);
double CellColorContrast(const uint8_t* a, const uint8_t* b, uint32_t pageColor);
double ColorContrastWithRecord(uint32_t color, const uint8_t* record, uint32_t pageColor);
