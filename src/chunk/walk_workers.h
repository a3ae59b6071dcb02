// The editing engine's three workers as the clause walk calls them. The engine installs its own entry points in
// the run's worker table (chunkrun_info::workers); an empty slot does nothing and lets the walk go on, so the walk
// runs on its own (tests, queries) before and without the engine.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct chunkrun_info;

// (record bytes, signature, length, run) -> 0 to go on; any other status ends the walk with it.
using ChunkWorkerFn = NotesStatus (*)(uint8_t* record, uint16_t signature, uint32_t length, chunkrun_info* run);

struct chunkworkers_info {
  ChunkWorkerFn insert_at_start;  // InsertAtChunkStart: a target begins at this record
  ChunkWorkerFn perform_action;   // PerformAlterAction: a record inside an open target
  ChunkWorkerFn insert_at_end;    // InsertAtChunkEnd: a target ends at this record
};

// Calls a worker slot; an empty slot returns 0.
inline NotesStatus CallChunkWorker(ChunkWorkerFn worker, uint8_t* record, uint16_t signature, uint32_t length,
                                   chunkrun_info* run) {
  return worker != nullptr ? worker(record, signature, length, run) : 0;
}
