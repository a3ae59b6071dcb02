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

NotesStatus ImageMapAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                           execframe_info* frame) {
  bool consumed = false;
  const NotesStatus status = ImageMapAtGraphicEnd(record, signature, length, ai, &consumed);
  if (consumed) frame->emit_length = 0;
  return status;
}

NotesStatus RepairWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                         execframe_info* frame) {
  bool consumed = false;
  const NotesStatus status = RepairGraphicRecord(record, signature, length, ai, &consumed);
  if (consumed) frame->emit_length = 0;
  return status;
}

}  // namespace

void RegisterImageMapWorkers() {
  if (GetEditActionWorker(kImageMapAction) == nullptr) SetEditActionWorker(kImageMapAction, ImageMapAction);
}

void InstallGraphicRepairWorkers() {
  for (AlterActionCode code : {kRepairAction, kVerifyAction})
    if (GetEditActionWorker(code) == nullptr) SetEditActionWorker(code, RepairWorker);
}
