// The executor's per-code workers of the image-map area and the graphic repair (see exec_builders.h).
#include "editing/exec_builders.h"

#include <initializer_list>

#include "builders/imagemap.h"
#include "editing/alterinfo.h"
#include "editing/executor.h"
#include "editing/pending_workers.h"
#include "media/graphicrepair.h"

namespace {

constexpr AlterActionCode kImageMapAction = 2447;
constexpr AlterActionCode kRepairAction = 2822;
constexpr AlterActionCode kVerifyAction = 2823;

// Work done below the engine on one record; *consumed: the record itself was written (or dropped) there.
using RecordWorkFn = NotesStatus (*)(uint8_t* record, uint16_t signature, uint32_t length, editrun_info* ai,
                                     bool* consumed);

// The executor's worker of such work: a consumed record leaves the executor's emission.
template <RecordWorkFn Work>
NotesStatus ExecutorWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                           execframe_info* frame) {
  bool consumed = false;
  const NotesStatus status = Work(record, signature, length, ai, &consumed);
  if (consumed) frame->emit_length = 0;
  return status;
}

}  // namespace

void ListBuilderWorkers(executorworkers_info* table) {
  table->code[kImageMapAction] = ExecutorWorker<ImageMapAtGraphicEnd>;
  for (AlterActionCode code : {kRepairAction, kVerifyAction}) table->code[code] = ExecutorWorker<RepairGraphicRecord>;
}


