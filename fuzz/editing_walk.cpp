// Runs of the editing engine over records from outside bytes: a query run, a rewriting run and the text-run merge
// pass, each with one of a few chunk definitions, over a record list cut from the input. Every node holds only the
// bytes it really has, as the loader guarantees; the engine must stay inside them whatever the records claim. The
// chunk's property reads (one property chosen by the input, as text and as a number) run over the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chunk/chunkprops.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "platform/records/cdrecords.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LSXLsiSession* session = new LSXLsiSession();
  static const char* const kDefinitions[] = {"Table 1", "Everything", "Text 1", "Hotspot 1", "Table 1; Row 2",
                                             "Paragraph 2", "Graphic *", "Section 1"};
  static const AlterActionCode kActions[] = {2400, 2824, 49, 1, 2366};
  if (size < 2) return 0;
  ZeltoRTItem* item = new ZeltoRTItem(session);
  item->item_name = strdup("Body");
  item->connected = 1;
  item->cache_records = 1;     // nothing is committed: the item has no note
  item->auto_merge_text = 1;

  auto* list = static_cast<cdlist_info*>(TrackedAlloc(session, __LINE__, "fuzzwalk", sizeof(cdlist_info), 1));
  cdrecord_info* last = nullptr;
  uint32_t number = 0;
  size_t at = 2;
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

  ZeltoRTChunk* chunk = item->DefineChunk(kDefinitions[data[1] % (sizeof kDefinitions / sizeof kDefinitions[0])]);
  if (chunk != nullptr) {
    AlterActionCode action = kActions[data[0] % (sizeof kActions / sizeof kActions[0])];
    uint32_t n1 = (data[0] & 0x80) ? 2315 : 0;
    // The stored item is absent: the run goes straight to the engine, as for a MIME item kept in place.
    item->state->container_mode = kContainerMimeInPlace;
    chunk->AlterRichText(action, n1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (size > 2) {
      const property_info* row = &ChunkPropertyTable()[data[2] % kChunkPropertyCount];
      static char text[4096];
      chunk->GetPropertyText(row->name, text, sizeof text - 1);
      chunk->GetPropertyNumber(row->name);
    }
  }
  delete item;
  return 0;
}
