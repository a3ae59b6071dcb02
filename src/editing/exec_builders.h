// The executor's per-code workers whose work lies in the folders below the engine: the image-map area of action
// 2447 (builders/imagemap.h) and the graphic repair and verify of actions 2822 and 2823 (media/graphicrepair.h).
// Those folders do the work on the run's writers' part (richtext/editrun.h); the workers here hand the record to
// them and drop it from the executor's emission when they wrote it themselves.
#pragma once

struct executorworkers_info;

// Lists the workers of action 2447 (the image map) and of 2822 and 2823 (the graphic repairs) in the executor's
// table.
void ListBuilderWorkers(executorworkers_info* table);
