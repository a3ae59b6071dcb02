// The import's working state for tables, lists and the other structures of the body (made on first use, released
// with the import record): per-level table widths, the index of each open table's cell records, and the hotspots
// that abbr and acronym elements opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/htmlimport.h"

struct tablecellindex_info {
  const htmlnode_info* table = nullptr;
  std::vector<cdrecord_info*> cells;  // kImportGridRows x kImportGridColumns, row-major; null: no such cell
};

struct structstate_info {
  uint16_t table_widths[kImportTableLevels] = {};                      // twips per level
  uint16_t column_widths[kImportTableLevels][kImportGridColumns] = {};  // twips per level and column
  uint32_t fit_to_window = 0;       // the table being converted fits the window (width 100%)
  uint32_t second_layout = 0;       // the table builder's other layout switch (cleared per table)
  std::string caption;              // the caption of the table being converted, in LMBCS (empty: none)
  std::vector<tablecellindex_info> cell_indexes;  // open tables
  std::vector<const htmlnode_info*> open_popups;  // abbr / acronym elements whose hotspot is open
  uint32_t attachments_placed = 0;
  // The paragraph definition in force where the outermost list began (when the import's records hold none).
  uint8_t before_list[90] = {};
  uint16_t before_list_id = 0;
  uint32_t have_before_list = 0;
  // The list took over the record of that definition (its cell's) and changed it into its own: what follows the
  // list needs a copy of it as it stood, under an id of its own.
  uint32_t before_list_taken = 0;
};

// The state of the import (made when first asked; null when memory runs out).
structstate_info* StructStateOf(htmlimport_info* info);
void FreeStructState(htmlimport_info* info);

// The cell index of a table (made empty when the table has none yet).
tablecellindex_info* CellIndexFor(structstate_info* state, const htmlnode_info* table);
void DropCellIndex(structstate_info* state, const htmlnode_info* table);
