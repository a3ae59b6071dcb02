#include "richtext/rtitem_chunks.h"

#include "chunk/rtchunki.h"
#include "richtext/rtitemi.h"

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
