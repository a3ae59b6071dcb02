// The actions whose workers come with later builders, executors and importers. Each such action reaches its worker
// through a hook: an executor family handler, a per-code worker (property codes and edit codes), or an entry of the
// insertion builders (insert_start_builders.h). A run whose worker is not installed ends with 257 before the walk,
// so the item keeps its records and no answer place is filled; a worker that lands installs itself and the same
// run goes through.
#pragma once

#include <cstdint>

#include "chunk/alteraction.h"
#include "editing/executor.h"

// Per-code workers of the edit actions (codes 95 and above) that the executor calls when no family handler is
// installed for the code's family. Installing null removes a worker; codes outside 95 to 2829 are ignored.
void SetEditActionWorker(AlterActionCode code, ExecutorActionFn worker);
ExecutorActionFn GetEditActionWorker(AlterActionCode code);

// True when the action (with its first number) goes to a worker that is not in place.
bool AlterActionWorkerMissing(AlterActionCode action, uint32_t n1);
