// The merge engine over records from outside bytes: a chunk of the item (chosen by the input) located, then copied
// into the same item at the end or before the target of another chunk, with a paragraph-id base from the input.
// The merge rewrites paragraph ids, table-cell definitions, faces and link records of whatever the records claim;
// it must stay inside each record and write only records the writer takes.
#include <cstddef>
#include <cstdint>

#include "fuzz_item.h"
#include "chunk/alteraction.h"
#include "chunk/rtchunki.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LSXLsiSession* session = new LSXLsiSession();
  static const char* const kDefinitions[] = {"Everything", "Paragraph 2", "Table 1", "Table 1; Row 2", "Text 1",
                                             "Section 1", "Hotspot 1", "Graphic 1"};
  constexpr size_t kCount = sizeof kDefinitions / sizeof kDefinitions[0];
  if (size < 3) return 0;
  ZeltoRTItem* item = fuzzkit::CachedItem(session, data, size, 3, "fuzzmerge");
  item->state->container_mode = kContainerMimeInPlace;
  ZeltoRTChunk* source = item->DefineChunk(kDefinitions[data[0] % kCount]);
  ZeltoRTChunk* target = item->DefineChunk(kDefinitions[data[1] % kCount]);
  if (source != nullptr && target != nullptr) {
    source->AlterRichText(kAlterLocate, kLocateRange, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    target->append = data[2] & 1;
    const uint32_t base = (data[2] & 2) ? static_cast<uint32_t>(data[2] >> 2) : 0;
    target->AlterRichText(2356, base, 0, 0, 0, nullptr, nullptr, nullptr, source);
  }
  delete item;
  return 0;
}
