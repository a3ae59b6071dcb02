// The engine's chunk property actions: the workers of the low action codes that read and write text runs, section
// titles, buttons, hotspots, anchors, link data, paragraph styles, hide-when and action formulas, row labels,
// target frames, pass-through brackets and resource names, listed code by code in the executor's table.
// Each runs once per record of a target; a read leaves its answer in a session buffer or result slot and sets the
// run's found flag, so a read answers from the first record that has the value.
#pragma once

struct executorworkers_info;

// Lists every worker of this family in the executor's table.
void ListPropertyWorkers(executorworkers_info* table);
