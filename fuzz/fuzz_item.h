// A rich-text item with no note, its records cached from fuzz input: the editing and media targets run on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace fuzzkit {

// A new "Body" item whose loaded list holds the records read from data[at, size) (a record running past the input is
// cut to it). Nothing is committed: the item has no note.
inline ZeltoRTItem* CachedItem(LSXLsiSession* session, const uint8_t* data, size_t size, size_t at, const char* tag) {
  ZeltoRTItem* item = new ZeltoRTItem(session);
  item->item_name = strdup("Body");
  item->connected = 1;
  item->cache_records = 1;
  auto* list = static_cast<cdlist_info*>(TrackedAlloc(session, __LINE__, tag, sizeof(cdlist_info), 1));
  cdrecord_info* last = nullptr;
  uint32_t number = 0;
  while (list != nullptr && at + 2 <= size) {
    CdHeader h;
    if (!CdDecodeHeader(data + at, size - at, &h)) break;
    uint32_t length = h.length < h.header_size ? h.header_size : h.length;
    if (length > size - at) length = static_cast<uint32_t>(size - at);
    cdrecord_info* node = NewRecordNode(data + at, h.signature, length);
    if (node == nullptr) break;
    node->number = ++number;
    if (last) InsertRecordNodeAfter(last, node);
    else list->first = node;
    last = node;
    at += CdPaddedLength(length);
  }
  if (list != nullptr) item->state->loaded = list;
  return item;
}

}  // namespace fuzzkit
