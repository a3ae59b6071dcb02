// The renderer as the editing engine uses it: the render action (2419) and the render preparation (89) call the
// renderer through these entry points, the `render` part of the engine's hook table (editing/hooks.h) that the
// render code fills when the library is loaded. Until they are filled, both actions end with 257 and leave the
// item as it was.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct alter_info;
struct execframe_info;

struct renderentry_points {
  // Before the walk of a 2419 run: the paragraph definitions and style names of the item into the chunk's render
  // context; severalTargets marks a render of several targets into one output (extra clauses given).
  NotesStatus (*prepare)(alter_info* ai, int severalTargets);
  // Each record of a target of 2419 or 89 (the executor's part): the target's records run from the first record
  // handed to the last. A 2419 run over the whole item hands only its first and last records (the renderer walks
  // the records between itself).
  NotesStatus (*target_record)(alter_info* ai, execframe_info* frame);
  // The end of a target: the render itself.
  NotesStatus (*target_end)(alter_info* ai);
  // After the walk of a 2419 run that rendered several targets: finishes the output; status is the run's so far.
  NotesStatus (*finish)(alter_info* ai, NotesStatus status);
};
