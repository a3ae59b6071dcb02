// Which actions go to a worker of the executor's table or an entry of the insertion builders.
#include "editing/pending_workers.h"

#include "editing/insert_start_builders.h"

namespace {

// Whether the action goes to a worker of the executor's table.
bool GoesToExecutorWorker(AlterActionCode action) {
  switch (action) {
    // tables: change, cell borders, HTML attributes, table properties
    case 2407: case 2413: case 2414: case 2421:
    // hotspots, links and sections removed; the link fix-up
    case 2362: case 2389: case 2390: case 2391:
    // fields removed, target properties, graphic export
    case 2367: case 2430: case 2436:
    // graphics and attachments: bitmaps, icons, renames, fix-ups, checks, encoded values, sizes
    case 2807: case 2814: case 2815: case 2822: case 2823: case 2825: case 2827: case 2828:
    // sort keys, bitmaps inline, paragraph definitions, editor switches, zip entries, statistics, note rendering
    case 11: case 68: case 69: case 71: case 72: case 73: case 76: case 77: case 88:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool AlterActionWorkerMissing(AlterActionCode action, uint32_t, const insertbuilders_info* builders) {
  if (GoesToExecutorWorker(action)) return ExecutorWorkerOf(action) == nullptr;
  if (builders == nullptr) builders = &LibraryInsertBuilders();
  switch (action) {
    case 2359: case 2443:  // the table builder
      return builders->table == nullptr;
    // (the row move of a sort, 2396, is reached only when there are rows to sort: its run answers 1026 or 257)
    case 2355: case 2356: case 2357: case 2358: case 2808: case 2809:  // the merge engine
      return builders->merge == nullptr;
    case 2352:  // the file import
      return builders->import_file == nullptr;
    default:
      return false;
  }
}
