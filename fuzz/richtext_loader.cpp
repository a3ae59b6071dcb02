// The item loader on outside bytes, the loaded list through the record writer and the write-back, and the item read
// again: the round trip must give the records back.
// Input: byte 0 flags (bit 0 convert text, bit 1 repair mode, bit 2 raw copy, bits 3-4 value type: rich text,
// MIME part in place, MIME part, text; bit 5 border carry), then values as chunks of [u16 length][bytes] (each
// without its type word).
//
// Oracle, for rich text read whole (load status 0) and written without a refusal:
// the item read back holds exactly the records the writer put out (none when they total 2 bytes or less), every
// written record's header says the length of its bytes, and every record of a kind the writer leaves alone (in raw
// copy mode nearly all kinds, see WriterTouches) comes back unchanged and in order. A broken oracle aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_store.h"
#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "richtext/writeback.h"

namespace {

fuzzkit::NoteStore& TheStore() {
  static fuzzkit::NoteStore store("loader");
  return store;
}

using Records = std::vector<std::string>;

Records RecordsOf(const cdlist_info* list) {
  Records out;
  for (const cdrecord_info* n = list != nullptr ? list->first : nullptr; n != nullptr; n = n->next)
    out.emplace_back(reinterpret_cast<const char*>(n->data), n->length);
  return out;
}

uint16_t Signature(const std::string& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(r.data());
  const uint8_t high = p[1];
  return high == 0x00 || high == 0xFF ? static_cast<uint16_t>(p[0] | (high << 8)) : p[0];
}

// The kinds the writer may change, drop or insert: in every mode it drops 0xFF68 records and an empty text run
// after an empty one, and folds two paragraph references in a row into one; its structural pass also rewrites
// paragraph definitions, table begins and cells and puts a paragraph record in front of a table.
bool WriterTouches(const std::string& r, bool raw) {
  switch (Signature(r)) {
    case 0x83: case 0xFF68:
      return true;
    case 0xFF85:
      return r.size() <= 8;
    case 0xFF82: case 0xA3: case 0xCF: case 0xA4: case 0xD0:
      return !raw;
    case 0x81:
      return !raw && r.size() == 2;
    default:
      return false;
  }
}

Records Untouched(const Records& records, bool raw) {
  Records out;
  for (const std::string& r : records)
    if (!WriterTouches(r, raw)) out.push_back(r);
  return out;
}

bool HeaderAgrees(const std::string& r) {
  uint32_t length = 0;
  uint16_t signature = 0;
  if (r.size() < 2 || r.size() < RecordHeaderSize(reinterpret_cast<const uint8_t*>(r.data()))) return false;
  NotesStatus st = ReadRecordHeader(reinterpret_cast<const uint8_t*>(r.data()), &length, &signature);
  return st == 0 && length == r.size();
}

size_t StoredBytes(const Records& records) {
  size_t n = 0;
  for (const std::string& r : records) n += r.size() + (r.size() & 1u);
  return n;
}

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "round trip broken: %s\n", what);
  std::abort();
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

  const bool raw = (flags & 4) != 0;
  cdlist_info* loaded = LoadRecordList(&item, flags & 1, NULLHANDLE, nullptr);
  if (loaded != nullptr) {
    auto writer = std::make_unique<cdwriter_info>();
    ClearWriter(writer.get(), store.session);
    writer->item = &item;
    writer->note = store.note;
    writer->raw_copy = raw ? 1 : 0;
    writer->border_carry = (flags & 0x20) ? 1 : 0;
    repair_mode = (flags & 2) ? 1 : 0;
    bool refused = false;
    NotesStatus st = OpenOutputSegment(writer.get());
    if (st == 0) {
      for (cdrecord_info* n = loaded->first; n != nullptr; n = n->next) {
        if (WriteCDRecord(n->data, n->signature, n->length, writer.get()) != 0) refused = true;
      }
      CloseOutputSegment(writer.get());
    } else {
      refused = true;
    }
    repair_mode = 0;
    const bool oracle = type == TYPE_COMPOSITE && loaded->load_status == 0 && !refused && item.state->output != nullptr;
    if (oracle) {
      const Records in = RecordsOf(loaded);
      const Records out = RecordsOf(item.state->output);
      NotesDeleteItem(store.note, "Body");
      if (WriteRecordListToItem(item.state->output, &item) != 0) Broken("write-back failed");
      cdlist_info* again = LoadRecordList(&item, 0, NULLHANDLE, nullptr);
      if (again == nullptr) Broken("no list read back");
      if (again->load_status != 0) Broken("the written item does not read back whole");
      const Records back = RecordsOf(again);
      DestroyRecordList(store.session, again);
      const Records expected = StoredBytes(out) <= 2 ? Records{} : out;
      if (back != expected) Broken("records read back differ from the records written");
      for (const std::string& r : out)
        if (!HeaderAgrees(r)) Broken("a written record's header disagrees with its length");
      if (Untouched(in, raw) != Untouched(out, raw)) Broken("the writer changed records it leaves alone");
    }
    ReleaseOutputBuffers(writer.get(), 0);
    DestroyRecordList(store.session, loaded);
  }
  ClearWriterTable(store.session);
  writer_last_signature = 0;
  item.note = NULLHANDLE;
  item.db = NULLHANDLE;
  return 0;
}
