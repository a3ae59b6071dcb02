// The actions whose worker may be missing: each reaches it through the executor's table (executor.h) or an entry
// of the run's insertion builders (insert_start_builders.h). A run whose worker is not there ends with 257 before
// the walk, so the item keeps its records and no answer place is filled.
#pragma once

#include <cstdint>

#include "chunk/alteraction.h"
#include "editing/executor.h"

struct insertbuilders_info;

// True when the action (with its first number) goes to a worker that is not there: the executor's, or an entry of
// the run's insertion builders (null: the library's, which has every entry).
bool AlterActionWorkerMissing(AlterActionCode action, uint32_t n1, const insertbuilders_info* builders = nullptr);
