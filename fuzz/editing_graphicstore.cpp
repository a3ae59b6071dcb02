// The reader of graphics kept as attachments over an object from outside bytes: the note's "Body" holds a graphic
// whose storage link names the attachment "Stored", and the attachment holds the input. "inline" must refuse a
// damaged object (the attachment and the item kept) and never read past what the segments hold. Oracle: an object
// it accepted is stored again ("storage") and read back ("inline"), which gives the very same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "fuzz_store.h"
#include "media/attachments.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"
#include "testkit/storebuilder.h"

namespace {

fuzzkit::NoteStore& TheStore() {
  static fuzzkit::NoteStore store("graphicstore");
  return store;
}

std::string BodyRecords(NOTEHANDLE note) {
  std::string out;
  for (const std::vector<uint8_t>& v : testkit::ReadItemValues(note, "Body")) out.append(v.begin() + 2, v.end());
  return out;
}

NotesStatus SetStorage(ZeltoRTItem* item, const char* value) {
  ZeltoRTChunk* chunk = item->DefineChunk("Graphic 1");
  if (chunk == nullptr) return 263;
  chunk->status = 0;
  chunk->SetPropertyText("GraphicStorage", value, static_cast<uint16_t>(std::strlen(value)));
  return chunk->status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzkit::NoteStore& store = TheStore();
  if (store.note == NULLHANDLE || size > (1u << 20)) return 0;
  // The note: the graphic left by a store, and the object.
  while (NotesDeleteItem(store.note, "$FILE") == 0) {
  }
  testkit::CdBuilder b;
  uint8_t link[28] = {};
  link[0] = 1;   // an object of the note
  link[2] = 1;   // load type
  link[6] = 6;   // the name's length
  std::memcpy(link + 20, "Stored", 6);
  b.PabDefinition(1).PabReference(1).Paragraph();
  b.Struct(SIG_CD_GRAPHIC, CDGRAPHIC{});
  b.Record(SIG_CD_STORAGELINK, link, 26);
  b.Struct(SIG_CD_BITMAPHEADER, CDBITMAPHEADER{});
  b.Paragraph().Text("after");
  const std::vector<uint8_t> records = b.Records();
  NotesDeleteItem(store.note, "Body");
  NotesAppendItem(store.note, 0, "Body", TYPE_COMPOSITE, records.data(), static_cast<DWORD>(records.size()));
  if (CreateAttachmentBFB(store.db, store.note, "Stored", data, static_cast<uint32_t>(size)) != 0) return 0;

  ZeltoRTItem* item = new ZeltoRTItem(store.session);
  item->db = store.db;
  item->note = store.note;
  item->item_name = ::strdup("Body");
  item->connected = 1;
  item->cache_records = 0;
  item->state->borrowed_handles = 1;
  const std::string before = BodyRecords(store.note);
  const NotesStatus status = SetStorage(item, "inline");
  if (status != 0) {
    // Refused: the item and the attachment stay as they were.
    if (BodyRecords(store.note) != before) std::abort();
    if (FindAttachmentItem(store.note, "Stored", 0, nullptr, nullptr) != 0) std::abort();
  } else {
    const std::string inlined = BodyRecords(store.note);
    if (SetStorage(item, "storage") == 0 && SetStorage(item, "inline") == 0 && BodyRecords(store.note) != inlined)
      std::abort();
  }
  item->note = NULLHANDLE;
  item->db = NULLHANDLE;
  delete item;
  return 0;
}
