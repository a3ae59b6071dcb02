// Which actions wait for a worker, and the per-code table of edit-action workers.
#include "editing/pending_workers.h"

#include "editing/insert_start_builders.h"
#include "editing/merge.h"

namespace {

constexpr AlterActionCode kEditCodeFirst = 95;
constexpr AlterActionCode kEditCodeLast = 2829;

ExecutorActionFn g_edit_workers[kEditCodeLast + 1] = {};

// The hook an action waits for.
enum class Hook : uint8_t {
  kNone,        // the engine or a built worker answers the action
  kExecutor,    // the executor family of the code, or a per-code worker
  kTable,       // the table builder
  kMerge,       // the merge engine
  kImportFile,  // the file import
};

Hook HookOf(AlterActionCode action) {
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
      return Hook::kExecutor;
    case 2359: case 2443:
      return Hook::kTable;
    // (the row move of a sort, 2396, is reached only when there are rows to sort: its run answers 1026 or 257)
    // (the rows of AppendRow are copied by the merge engine at the row's place)
    case 2355: case 2356: case 2357: case 2358: case 2808: case 2809:
      return Hook::kMerge;
    case 2352:
      return Hook::kImportFile;
    default:
      return Hook::kNone;
  }
}

bool ExecutorWorkerInstalled(AlterActionCode action) {
  bool handled = false;
  ExecutorFamily family = ExecutorFamilyOf(action, &handled);
  if (handled && GetExecutorFamily(family) != nullptr) return true;
  if (family == ExecutorFamily::kProperty) return GetPropertyActionWorker(action) != nullptr;
  return GetEditActionWorker(action) != nullptr;
}

}  // namespace

void SetEditActionWorker(AlterActionCode code, ExecutorActionFn worker) {
  if (code >= kEditCodeFirst && code <= kEditCodeLast) g_edit_workers[code] = worker;
}

ExecutorActionFn GetEditActionWorker(AlterActionCode code) {
  return code >= kEditCodeFirst && code <= kEditCodeLast ? g_edit_workers[code] : nullptr;
}

bool AlterActionWorkerMissing(AlterActionCode action, uint32_t) {
  const insertbuilders_info* builders = GetInsertBuilders();
  switch (HookOf(action)) {
    case Hook::kExecutor: return !ExecutorWorkerInstalled(action);
    case Hook::kTable: return builders == nullptr || builders->table == nullptr;
    case Hook::kMerge:
      // The library's merge copies rows with the row append's hooks.
      return builders == nullptr || builders->merge == nullptr ||
             (action == 2355 && builders->merge == &InsertMergeEntry && !MergeRowHooksInstalled());
    case Hook::kImportFile: return builders == nullptr || builders->import_file == nullptr;
    case Hook::kNone: break;
  }
  return false;
}
