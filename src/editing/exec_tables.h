// The executor's table actions (the tables family): AppendRow in append mode (2355), the row drop of the sorts
// (2396, 2397), CellColor (2394), cell borders from a text (2393), merging and unmerging cells (2405, 2406),
// GetCellBorder (2407), ChangeTable (2413), GetTableProperties (2414), GetHTMLValue (2421) and the HTML attribute
// write (2422).
#pragma once

#include "editing/executor.h"

// Lists the tables family's handler in the executor's table.
void ListTableActions(executorworkers_info* table);

// The describing action of GetTableProperties (2414, exec_tables_describe.cpp).
NotesStatus DescribeTableAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                execframe_info* frame);
