// Graphic verification and repair over records from outside bytes: the first byte chooses the run (verify or
// repair) and its level, the rest is cut into records as the loader would. Every node holds only the bytes it
// really has; the group scan, the checks and the rebuilt records must stay inside them whatever the headers and
// segments claim. A repair run is followed by a verify run over the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "platform/records/cdrecords.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LSXLsiSession* session = new LSXLsiSession();
  if (size < 2) return 0;
  ZeltoRTItem* item = new ZeltoRTItem(session);
  item->item_name = strdup("Body");
  item->connected = 1;
  item->cache_records = 1;  // nothing is committed: the item has no note

  auto* list = static_cast<cdlist_info*>(TrackedAlloc(session, __LINE__, "fuzzrepair", sizeof(cdlist_info), 1));
  cdrecord_info* last = nullptr;
  uint32_t number = 0;
  size_t at = 1;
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

  if (ZeltoRTChunk* chunk = item->DefineChunk("Everything")) {
    item->state->container_mode = kContainerMimeInPlace;
    const uint16_t level = data[0] & 3;
    if (data[0] & 0x80) chunk->SetEventRetString(1, "", 0);
    if (data[0] & 0x40) {
      chunk->FixupGraphics(level, nullptr);
      chunk->VerifyGraphics(level);
    } else {
      chunk->VerifyGraphics(level);
    }
  }
  delete item;
  return 0;
}
