#include "chunk/rtitem_chunks.h"

#include "chunk/rtchunki.h"
#include "richtext/editrun.h"
#include "richtext/hooks.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"

static_assert(kRunEventStrings == kEventStringSlots && kRunStateSlots == sizeof(chunkstate_info::slots) / sizeof(uintptr_t),
              "an editing run's view of its chunk has the chunk's shape");

namespace {

// The first chunk of the session, other than `except`, that belongs to the item.
ZeltoRTChunk* FindChunkOfItem(ZeltoRTItem* item, ZeltoRTChunk* except) {
  if (item->session == nullptr) return nullptr;
  for (SessionLinked* link = item->session->chunks; link != nullptr; link = link->session_next) {
    auto* chunk = dynamic_cast<ZeltoRTChunk*>(link);
    if (chunk != nullptr && chunk != except && chunk->item == item) return chunk;
  }
  return nullptr;
}

// Each destruction changes the session's list, so the walk starts again after every one.
void DestroyOtherChunks(ZeltoRTItem* item, ZeltoRTChunk* except) {
  while (ZeltoRTChunk* chunk = FindChunkOfItem(item, except)) delete chunk;
}

// A width or height that is 0 receives the graphic's size in pixels (the chunk's number properties).
void MeasureChunkGraphic(ZeltoRTChunk* chunk, uint16_t* width, uint16_t* height) {
  if (*width == 0) *width = static_cast<uint16_t>(WholeWithin(chunk->GetPropertyNumber("GraphicWidth"), 0, 65535));
  if (*height == 0) *height = static_cast<uint16_t>(WholeWithin(chunk->GetPropertyNumber("GraphicHeight"), 0, 65535));
}

// The places of the chunk an editing run's writers may touch (richtext/editrun.h).
void ViewRunChunk(ZeltoRTChunk* chunk, runchunk_info* view) {
  view->item = chunk->item;
  view->own_error = &chunk->own_error;
  view->link_kind = &chunk->link_kind;
  view->event_strings = chunk->event_strings;
  view->state_slots = chunk->state != nullptr ? chunk->state->slots : nullptr;
}

}  // namespace

void DestroyItemChunks(ZeltoRTItem* item) {
  if (item == nullptr) return;
  ZeltoRTChunk* chunk = item->default_chunk;
  item->default_chunk = nullptr;
  delete chunk;
  DestroyOtherChunks(item, nullptr);
}

void DetachItemChunks(ZeltoRTItem* item) {
  if (item == nullptr) return;
  ZeltoRTChunk* keep = item->default_chunk;
  if (keep != nullptr && keep->item != nullptr) keep->DetachFromItem();
  DestroyOtherChunks(item, keep);
}

// The default chunk "Everything" on this item, made anew when there is none or it is no longer on the item.
void EnsureDefaultChunk(ZeltoRTItem* item) {
  if (item->default_chunk != nullptr && item->default_chunk->item == item) return;
  ZeltoRTChunk* old = item->default_chunk;
  item->default_chunk = nullptr;
  delete old;
  item->default_chunk = item->DefineChunk("Everything");
}

void MeasureItemGraphic(ZeltoRTItem* item, uint16_t* width, uint16_t* height) {
  if (ZeltoRTChunk* chunk = item->DefineChunk("Graphic 1")) {
    MeasureChunkGraphic(chunk, width, height);
    delete chunk;
  }
}

void InstallItemChunkHooks() {
  richtext_hooks.delete_chunk = [](ZeltoRTChunk* chunk) { delete chunk; };
  richtext_hooks.ensure_default_chunk = EnsureDefaultChunk;
  richtext_hooks.destroy_item_chunks = DestroyItemChunks;
  richtext_hooks.detach_item_chunks = DetachItemChunks;
  richtext_hooks.measure_graphic = MeasureItemGraphic;
  richtext_hooks.view_chunk = ViewRunChunk;
}
