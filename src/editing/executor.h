// The executor frame's dispatch: each action code goes to the worker the file that builds it lists (or to its
// family's handler), so the frame and the families live in separate files. A code without a worker keeps its
// records unchanged.
#pragma once

#include <cstdint>

#include "editing/alterinfo.h"

struct memblock_info;

// Families of the executor's dispatch (the action Parts that build them in brackets).
enum class ExecutorFamily : uint8_t {
  kProperty = 0,       // codes 1 to 94 (property and utility actions)
  kContainsSomething,  // 2304
  kText,               // 2305, 2363, 2364, 2366, 2368, 2372, 2373, 2387, 2388, 2392, 2398, 2399
  kLinks,              // 2362, 2385, 2386, 2389, 2390, 2391
  kTables,             // 2355, 2393, 2394, 2396, 2397, 2405, 2406, 2407, 2413, 2414, 2421, 2422
  kGraphics,           // 2367, 2416, 2419, 2430, 2436, 2437, 2447
  kActions2644,        // 2644 to 2828
  kCount,
};

// Per-call state of the executor that a family may change.
struct execframe_info {
  const uint8_t* emit;      // bytes to emit for this record (the record itself at first)
  uint32_t emit_length;     // 0 drops the record
  memblock_info* release;   // a tracked block with a rebuilt copy, released when the call ends
  int32_t return_now;       // 1: the call returns the handler's status at once (no emission)
};

// A family's action on one record inside a target; returns the status of its last step.
using ExecutorActionFn = NotesStatus (*)(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                         execframe_info* frame);

ExecutorFamily ExecutorFamilyOf(AlterActionCode code, bool* handled);

// The engine's workers: the handler of a family that takes every code of its family (the tables, ContainsSomething)
// and the worker of each code (the property and utility codes 1 to 94, the edit codes 95 to 2829). Made once, from
// the lists of the files that build them (the List...Workers functions), and constant after. A family's handler
// takes precedence over the per-code workers of its codes; both take precedence over the family's built-in
// actions (the text actions of exec_text.h).
constexpr AlterActionCode kPropertyCodeFirst = 1;
constexpr AlterActionCode kPropertyCodeLast = 94;
constexpr AlterActionCode kEditCodeLast = 2829;
struct executorworkers_info {
  ExecutorActionFn family[static_cast<int>(ExecutorFamily::kCount)];
  ExecutorActionFn code[kEditCodeLast + 1];
};
const executorworkers_info& ExecutorWorkers();
// The worker a record of this code's run goes to: its family's handler, else the code's own worker; null when
// neither is built (or the code is not one the executor dispatches).
ExecutorActionFn ExecutorWorkerOf(AlterActionCode code);

// Whether the engine holds the workers a run of this code needs. A property or utility code whose executor worker
// is not built yet (none listed for the code and no family handler for its family) is not ready: the driver
// ends such a run with 257 before it walks, so the item and every answer place stay as they were. Codes no worker
// acts on (0, 3, 4, 28, 45 to 47, 54, 57 to 60, 62, 64, 74, 75, 84, 2315), codes the frame, the start and end
// workers or the driver answer themselves, and every edit code are ready.
bool AlterActionWorkerReady(AlterActionCode code);

// Whether the removal of a chunk keeps a record: an INSIDE first clause keeps its container's own records (the
// kind's content signatures). The attachment removal before it follows the same rule.
bool RemovalKeepsRecord(const alter_info* ai, uint16_t signature);

// A windowed walk passes a record (the walk, and the untouched records written after it): the uses of paragraph ids
// the edit before counted for the rest of the list no longer count it (see MoveTail).
void PassPabUses(alter_info* ai, const cdrecord_info* node);
// Frees the uses the run holds.
void DropPabUses(alter_info* ai);
