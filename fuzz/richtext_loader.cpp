// The item loader on outside bytes, and the loaded list through the record writer.
// Input: byte 0 flags (bit 0 convert text, bit 1 repair mode, bit 2 raw copy, bits 3-4 value type: rich text,
// MIME part in place, MIME part, text), then values as chunks of [u16 length][bytes] (each without its type word).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_store.h"
#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"

namespace {

fuzzkit::NoteStore& TheStore() {
  static fuzzkit::NoteStore store("loader");
  return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzkit::NoteStore& store = TheStore();
  if (store.note == NULLHANDLE) return 0;
  const uint8_t flags = data[0];
  static const NotesItemType kTypes[] = {TYPE_COMPOSITE, TYPE_MIME_PART, TYPE_MIME_PART, TYPE_TEXT};
  const NotesItemType type = kTypes[(flags >> 3) & 3];

  fuzzkit::StoreBody(store.note, data, size, 1, type);

  ZeltoRTItem item(store.session);
  item.db = store.db;
  item.note = store.note;
  item.item_name = ::strdup("Body");
  item.state->borrowed_handles = 1;
  if (((flags >> 3) & 3) == 1) item.state->container_mode = kContainerMimeInPlace;

  cdlist_info* loaded = LoadRecordList(&item, flags & 1, NULLHANDLE, nullptr);
  if (loaded != nullptr) {
    auto writer = std::make_unique<cdwriter_info>();
    ClearWriter(writer.get(), store.session);
    writer->item = &item;
    writer->note = store.note;
    writer->raw_copy = (flags & 4) ? 1 : 0;
    writer->border_carry = (flags & 0x20) ? 1 : 0;
    repair_mode = (flags & 2) ? 1 : 0;
    if (OpenOutputSegment(writer.get()) == 0) {
      for (cdrecord_info* n = loaded->first; n != nullptr; n = n->next) {
        WriteCDRecord(n->data, n->signature, n->length, writer.get());
      }
      CloseOutputSegment(writer.get());
    }
    ReleaseOutputBuffers(writer.get(), 0);
    repair_mode = 0;
    DestroyRecordList(store.session, loaded);
  }
  ClearWriterTable(store.session);
  writer_last_signature = 0;
  item.note = NULLHANDLE;
  item.db = NULLHANDLE;
  return 0;
}
