// Runs of the editing engine over records from outside bytes: a query run, a rewriting run and the text-run merge
// pass, each with one of a few chunk definitions, over a record list cut from the input. Every node holds only the
// bytes it really has, as the loader guarantees; the engine must stay inside them whatever the records claim. The
// chunk's property reads (one property chosen by the input, as text and as a number) run over the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_item.h"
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
  ZeltoRTItem* item = fuzzkit::CachedItem(session, data, size, 2, "fuzzwalk");
  item->auto_merge_text = 1;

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
