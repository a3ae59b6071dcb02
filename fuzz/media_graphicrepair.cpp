// Graphic verification and repair over records from outside bytes: the first byte chooses the run (verify or
// repair) and its level, the rest is cut into records as the loader would. Every node holds only the bytes it
// really has; the group scan, the checks and the rebuilt records must stay inside them whatever the headers and
// segments claim. A repair run is followed by a verify run over the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_item.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "platform/records/cdrecords.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LSXLsiSession* session = new LSXLsiSession();
  if (size < 2) return 0;
  ZeltoRTItem* item = fuzzkit::CachedItem(session, data, size, 1, "fuzzrepair");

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
