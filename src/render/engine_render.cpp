// The renderer's entry points for the editing engine: the render action (2419) renders each target of a chunk
// through the chunk's render context; the render preparation (89) waits for the rich-text target of the output.
#include <cstring>

#include "chunk/rtchunki.h"
#include "editing/actions.h"
#include "editing/alterinfo.h"
#include "editing/render_entry.h"
#include "platform/store/store.h"
#include "render/pabregistry.h"
#include "render/walker.h"

namespace {

render_info* ChunkRender(const alter_info* ai) {
  return ai != nullptr && ai->chunk != nullptr && ai->chunk->state != nullptr ? ai->chunk->state->render : nullptr;
}

void ReadReplicaId(alter_info* ai, render_info* ri) {
  DBHANDLE db = NULLHANDLE;
  NotesReplicaInfo info{};
  if (ai->note != NULLHANDLE && NotesGetNoteHeader(ai->note, 0, &db) == NOERROR &&
      NotesGetReplicaInfo(db, &info) == NOERROR)
    std::memcpy(ri->settings.replica_id, &info.ID, sizeof ri->settings.replica_id);
}

NotesStatus Prepare(alter_info* ai, int severalTargets) {
  render_info* ri = ChunkRender(ai);
  if (ri == nullptr || ri->settings.output_buffer == nullptr) return kRenderFailed;  // no render context
  ri->settings.several_targets = severalTargets ? 1 : 0;
  return CollectPABNodes(ri, ai->list != nullptr ? ai->list->first : nullptr);
}

NotesStatus TargetRecord(alter_info* ai) {
  render_info* ri = ChunkRender(ai);
  if (ri == nullptr) return kRenderFailed;
  if (ai->render_start == nullptr) ai->render_start = ai->current_node;
  ri->run.end_node = ai->current_node;
  return NOERROR;
}

NotesStatus TargetEnd(alter_info* ai) {
  render_info* ri = ChunkRender(ai);
  // Writing the render back into rich text needs the rich-text target of the output stage.
  if (ri == nullptr || ai->action == kActionGenerateXML) return kRenderFailed;
  if (ai->render_start == nullptr) return NOERROR;  // an empty target
  ri->run.current_node = ai->render_start;
  ri->run.rt_item = ai->chunk->item;
  ReadReplicaId(ai, ri);
  const NotesStatus status =
      PrXMLStr(ri, 0, 0, ri->settings.several_targets ? kWalkLeaveOpen : kWalkRenderAndFinish);
  ai->render_start = nullptr;
  return status;
}

NotesStatus Finish(alter_info* ai, NotesStatus status) {
  render_info* ri = ChunkRender(ai);
  if (ri == nullptr || !ri->settings.several_targets) return status;
  ri->settings.several_targets = 0;
  ReadReplicaId(ai, ri);
  return PrXMLStr(ri, 0, 0, kWalkFinishOnly);
}

const renderentry_points kEntries = {&Prepare, &TargetRecord, &TargetEnd, &Finish};

}  // namespace

void InstallRenderEntryPoints() { SetRenderEntryPoints(&kEntries); }
