// The property family's table, statistics and sort-key workers: the record range of FirstRecord (code 1), the
// target and table-row sort keys (2 and 11), fit to window (33 read, 34 write), the margins of one cell (35), the
// margin extremes (36), the cell colour read (38), the text statistics (77), the text and rich-text lengths (82,
// 83), and ContainsSomething (2304, a family of its own).
#pragma once

struct executorworkers_info;

#include <cstdint>

#include "platform/api.h"
#include "richtext/cdwriter.h"

struct alter_info;
struct execframe_info;

// The run's table state of these workers and of the table actions (one per alter_info, zero at the run's start).
struct tablerun_info {
  int32_t started;                        // the run's first record was seen (per-run resets done)
  int32_t target_depth;                   // table depth of the sort target (code 11), 0 until its first cell
  uint32_t sort_capacity;                 // rows the run's sort-row array has room for (code 11)
  uint32_t key_columns;                   // columns of the sort target's cells seen (code 11)
  uint16_t right_margin_max;              // code 36; 0 none yet
  uint16_t left_margin_min;               // code 36; 0 none yet
  uint8_t fit_to_window[kWriterLevels + 1];  // code 34, per table depth
  uint16_t right_edge[kWriterLevels + 1];    // code 34, per table depth
  int32_t merged_cell;                    // 2405: the bottom-right cell of the rectangle was written
  uint8_t merge_definition[90];           // 2405: the merged cell's paragraph definition
  uint32_t describe_written[32];          // 2414: the describers' written flags, one per property index
  int32_t attribute_bracket;              // 2414: inside a CDBEGIN naming a pre-table record
  uint32_t seen;                          // 2413: records of the target seen so far (counted to 2)
  uint16_t previous[2];                   // 2413: signatures of the two records before the current one
};

// Lists the workers of codes 1 (FirstRecord), 2, 11, 33 to 36, 38, 77, 82 and 83, and the ContainsSomething
// family's handler, in the executor's table.
void ListTableStatWorkers(executorworkers_info* table);

// The end worker's part of code 36: the kept margin extreme in inches ("%5.3f") into the third scratch buffer,
// the largest right margin for N1 2604, else the smallest left margin. Returns 0.
NotesStatus WriteMarginExtremeText(alter_info* ai);

// A copy of the record (a tracked block the frame releases) that the frame emits in place of the record, so that
// the walked list keeps its bytes; null when no block is had.
uint8_t* EmitRecordCopy(const uint8_t* record, uint32_t length, alter_info* ai, execframe_info* frame);

// The cell colour read (code 38) as text into the session's shared text: "#rrggbb" from the RGB value when it is
// not 0, else the palette colour in the same form.
void FormatCellColorRead(alter_info* ai);
