// The renderer's entry points for the editing engine: the render action (2419) renders each target of a chunk
// through the chunk's render context; the render preparation (89) waits for the rich-text target of the output.
#include <cstring>

#include "chunk/chunkdef.h"
#include "chunk/rtchunki.h"
#include "editing/actions.h"
#include "editing/alterinfo.h"
#include "editing/executor.h"
#include "editing/pabconsolidate.h"
#include "editing/hooks.h"
#include "platform/store/store.h"
#include "render/pabregistry.h"
#include "render/walker.h"
#include "session/lsxsessi.h"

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

// Whether the clauses can name more than one target: a range, a list or every instance of an element (an
// Everything clause is the one target it stands in). Rows and columns of a table are parts of a table, each
// rendered and finished on its own as before.
bool MayNameSeveralTargets(const chunkdef_info* clause) {
  const chunkdef_info* last = clause;
  while (last != nullptr && last->next != nullptr) last = last->next;
  if (last != nullptr && (last->kind == CHUNK_ROW || last->kind == CHUNK_COLUMN)) return false;
  for (; clause != nullptr; clause = clause->next) {
    if (clause->relation == CHUNK_REL_EVERYTHING) continue;
    if (clause->instance_count != 1 || clause->range_end[0] > clause->instance_start[0]) return true;
  }
  return false;
}

NotesStatus Prepare(alter_info* ai, int severalTargets) {
  render_info* ri = ChunkRender(ai);
  if (ri == nullptr || ri->settings.output_buffer == nullptr) return kRenderFailed;  // no render context
  // The targets of one chunk make one document: each is rendered into it and the document is finished once.
  ri->settings.several_targets = severalTargets || MayNameSeveralTargets(ai->first_clause) ? 1 : 0;
  const chunkdef_info* clause = ai->first_clause;
  while (clause != nullptr && clause->next != nullptr) clause = clause->next;
  ri->settings.chunk_kind = clause != nullptr ? static_cast<uint16_t>(clause->kind) : 0;
  return CollectPABNodes(ri, ai->list != nullptr ? ai->list->first : nullptr);
}

NotesStatus TargetRecord(alter_info* ai, execframe_info* frame) {
  render_info* ri = ChunkRender(ai);
  if (ri == nullptr) return kRenderFailed;
  if (ai->render_start == nullptr) ai->render_start = ai->current_node;
  ri->run.end_node = ai->current_node;
  if (ai->action == kActionGenerateXML) {
    cdrecord_info* n = ai->current_node;
    if (ai->n1 == 1) {
      frame->emit_length = 0;  // the target is replaced by its rendering
    } else if (n != nullptr && n->signature == 0xFF82 && n->length >= 70) {
      n->data[68] = static_cast<uint8_t>(n->data[68] | 0x01);
      MarkItemModified(ai);
    }
  }
  return NOERROR;
}

NotesStatus TargetEnd(alter_info* ai) {
  render_info* ri = ChunkRender(ai);
  if (ri == nullptr) return kRenderFailed;
  if (ai->render_start == nullptr) return NOERROR;  // an empty target
  ri->run.current_node = ai->render_start;
  ri->run.rt_item = ai->chunk->item;
  ri->run.rt_chunk = ai->chunk;
  ReadReplicaId(ai, ri);
  if (ai->action == kActionGenerateXML) {
    // Definitions that look the same on a page become one: the loaded list's references name the first of each
    // class, and the context maps the others to it.
    pabconsolidation_info consolidation{};
    const NotesStatus consolidated = ConsolidatePABDefinitions(ai, &consolidation);
    if (consolidated != NOERROR) {
      ReleasePABConsolidation(ai->session, &consolidation);
      return consolidated;
    }
    if (consolidation.pair_count != 0) {
      if (ri->run.pab_remap_from != nullptr) TrackedFree(ai->session, __LINE__, "rengine", ri->run.pab_remap_from);
      if (ri->run.pab_remap_to != nullptr) TrackedFree(ai->session, __LINE__, "rengine", ri->run.pab_remap_to);
      ri->run.pab_remap_from = consolidation.from_ids;  // the context frees them with its reset
      ri->run.pab_remap_to = consolidation.to_ids;
      ri->run.pab_remap_count = consolidation.pair_count;
      ri->run.pab_order_nodes = 0;  // ids ordered under the former pairs are ordered again
      ri->run.pab_remap_order_of = nullptr;  // and so are the pairs
      for (auto& e : ri->run.pab_kept.governing) e = {};
      consolidation.from_ids = nullptr;
      consolidation.to_ids = nullptr;
      consolidation.pair_count = 0;
    }
    ReleasePABConsolidation(ai->session, &consolidation);
    // The rendering goes back into the item as passthrough HTML through this run's writer.
    if (ri->run.pab_nodes == nullptr || ri->run.pab_node_count == 0) {
      const NotesStatus collected = CollectPABNodes(ri, ai->list != nullptr ? ai->list->first : nullptr);
      if (collected != NOERROR) return collected;
    }
    ri->settings.rich_text_writer = &ai->writer;
    ri->run.html_into_rich_text = static_cast<uint16_t>(ai->n1);
    const NotesStatus status = PrXMLStr(ri, 0, 0, kWalkRenderAndFinish);
    ri->settings.rich_text_writer = nullptr;
    ri->run.html_into_rich_text = 0;
    ai->render_start = nullptr;
    ai->first_untouched = 0xFFFFFFFF;
    ai->found = 1;
    MarkItemModified(ai);
    return status;
  }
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

// The renderer's part of the engine's hook table, filled when the library is loaded.
const struct RenderEntryInstaller {
  RenderEntryInstaller() { editing_hooks.render = {&Prepare, &TargetRecord, &TargetEnd, &Finish}; }
} g_render_entry_installer;

}  // namespace
