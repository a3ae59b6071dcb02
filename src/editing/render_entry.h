// The renderer as the editing engine uses it: the render action (2419) and the render preparation (89) call the
// renderer through these entry points, installed by the render code when it is linked in. Until they are
// installed, both actions end with 257 and leave the item as it was.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct alter_info;
struct execframe_info;

struct renderentry_points {
  // Before the walk of a 2419 run: the paragraph definitions and style names of the item into the chunk's render
  // context; severalTargets marks a render of several targets into one output (extra clauses given).
  NotesStatus (*prepare)(alter_info* ai, int severalTargets);
  // Each record of a target of 2419 or 89 (the executor's part).
  NotesStatus (*target_record)(alter_info* ai, execframe_info* frame);
  // The end of a target: the render itself.
  NotesStatus (*target_end)(alter_info* ai);
  // After the walk of a 2419 run that rendered several targets: finishes the output; status is the run's so far.
  NotesStatus (*finish)(alter_info* ai, NotesStatus status);
};

// Installs the entry points (null removes them). Process-wide; set once when the renderer is linked in.
void SetRenderEntryPoints(const renderentry_points* entries);
const renderentry_points* GetRenderEntryPoints();
// Installs the renderer's own entry points (defined by the render code).
void InstallRenderEntryPoints();
