/*
 * Creates the import's structure state on first request and releases it through FreeStructState,
 * and keeps in it one cell-record index per table, found by the address of the table's node.
 */
#include "import/structstate.h"

#include <new>

structstate_info* StructStateOf(htmlimport_info* info) {
  if (info == nullptr) return nullptr;
  if (info->structure == nullptr) info->structure = new (std::nothrow) structstate_info();
  return info->structure;
}

void FreeStructState(htmlimport_info* info) {
  if (info == nullptr) return;
  delete info->structure;
  info->structure = nullptr;
}

tablecellindex_info* CellIndexFor(structstate_info* state, const htmlnode_info* table) {
  if (state == nullptr) return nullptr;
  for (tablecellindex_info& i : state->cell_indexes)
    if (i.table == table) return &i;
  // Adding an index can move the others in the vector, so a pointer from an earlier call may not
  // outlast this one.
  state->cell_indexes.emplace_back();
  tablecellindex_info& i = state->cell_indexes.back();
  i.table = table;
  i.cells.assign(static_cast<size_t>(kImportGridRows) * kImportGridColumns, nullptr);
  return &i;
}

void DropCellIndex(structstate_info* state, const htmlnode_info* table) {
  if (state == nullptr) return;
  for (size_t k = 0; k < state->cell_indexes.size(); ++k)
    if (state->cell_indexes[k].table == table) {
      state->cell_indexes.erase(state->cell_indexes.begin() + static_cast<std::ptrdiff_t>(k));
      return;
    }
}
