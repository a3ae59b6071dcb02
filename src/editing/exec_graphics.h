// The engine's element actions on graphics, fields and targets, listed as per-code workers: 2367 exports the
// chunk's first image to a file, 2416 re-writes form fields with their events, 2430 removes form fields, 2436
// describes the properties of the chunk's target as option text and 2437 sets them from option text.
#pragma once

struct executorworkers_info;

// Lists the workers of 2367, 2416, 2430, 2436 and 2437 in the executor's table.
void ListGraphicActionWorkers(executorworkers_info* table);
// The workers of 2436 and 2437 (exec_targetprops.cpp), listed by ListGraphicActionWorkers.
void ListTargetPropertyWorkers(executorworkers_info* table);
