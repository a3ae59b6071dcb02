// Form-field records from outside bytes: the display text of a field for a note (GetFieldDisplayText) and the
// field-events builder (AttachFieldEvents through the field-events action) over the same CDFIELD record.
// Input: byte 0 flags (bit 0: the note has an item of the field's name; bits 1-2: its type, text, text list,
// number list or time list; bit 3: store the computed value; bit 4: mode "Raw" instead of "Add"; bit 5: the
// formula context is rewritten), byte 1 unused; then [u16 length][CDFIELD record],
// [u16 length][item value], and the rest is one event text of the field.
// Checked: no read outside the record or the value (each an exact-size copy, the record's own length word
// mutated freely), a status of 0, a display text within the shared buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "builders/fielddisplay.h"
#include "builders/fieldevents.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/insert_start_builders.h"
#include "fuzz_store.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

std::string g_record;  // the CDFIELD the field operation prepared
const char* g_mode = "Add";

NotesStatus PreparedField(alter_info* ai) {
  chunkstate_info* state = ai->chunk->state;
  DHANDLE handle = NULLHANDLE;
  if (NotesAllocHandle(0x8000, kWorkBufferSize, &handle) != 0) return 263;
  auto* data = static_cast<uint8_t*>(NotesLockHandle(handle));
  std::memcpy(data, g_record.data(), g_record.size() < kWorkBufferSize ? g_record.size() : kWorkBufferSize);
  state->slots[0] = handle;
  state->slots[1] = reinterpret_cast<uintptr_t>(data);
  const NotesStatus status = AttachFieldEvents(nullptr, "", 1, g_mode, ai);
  NotesUnlockHandle(handle);
  NotesFreeHandle(handle);
  state->slots[0] = state->slots[1] = 0;
  return status;
}

std::string Take(const uint8_t* data, size_t size, size_t* at) {
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  if (!fuzzkit::NextChunk(data, size, at, &bytes, &n)) {
    *at = size;
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzkit::NoteStore* store = new fuzzkit::NoteStore("fielddisplay");
  static insertbuilders_info builders = [] {
    insertbuilders_info b{};
    b.field_events = &PreparedField;
    return b;
  }();
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  size_t at = 2;
  g_record = Take(data, size, &at);
  const std::string value = Take(data, size, &at);
  const std::string event(reinterpret_cast<const char*>(data) + at, size - at);

  NOTEHANDLE note = NULLHANDLE;
  if (NotesCreateNote(store->db, &note) != 0) return 0;
  testkit::CdBuilder body;
  body.Paragraph().Text("field");
  const std::vector<uint8_t> records = body.Records();
  NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, records.data(), static_cast<DWORD>(records.size()));

  // The field's name as its record gives it (when the parts lie inside), for the item of that name.
  std::string name = "F";
  if (g_record.size() >= 36) {
    const auto* r = reinterpret_cast<const uint8_t*>(g_record.data());
    const size_t start = 36u + le::U16(r, 22) + le::U16(r, 24) + le::U16(r, 28);
    const size_t n = le::U16(r, 30);
    if (start + n <= g_record.size() && n > 0 && n < 64) name = std::string(g_record, start, n);
    name.resize(strnlen(name.c_str(), name.size()));
    if (name.empty()) name = "F";
  }
  static const NotesItemType kTypes[4] = {TYPE_TEXT, TYPE_TEXT_LIST, TYPE_NUMBER_RANGE, TYPE_TIME_RANGE};
  if (flags & 1) NotesAppendItem(note, 0, name.c_str(), kTypes[(flags >> 1) & 3], value.data(),
                                 static_cast<DWORD>(value.size()));

  LSXLsiSession* session = store->session;
  {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[g_record.empty() ? 1 : g_record.size()]);
    std::memcpy(exact.get(), g_record.data(), g_record.size());
    cdrecord_info node{};
    node.signature = SIG_CD_FIELD;
    node.length = static_cast<uint32_t>(g_record.size());
    node.data = exact.get();
    alter_info* ai = new alter_info{};
    ai->n3 = (flags & 0x20) ? 0xBF : 0;
    if (GetFieldDisplayText(session, ai, note, &node, nullptr, nullptr, nullptr, (flags & 8) ? 1 : 0) != 0) Fail();
    if (session->text_length > kSharedTextSize - 1) Fail();
    delete ai;
  }

  ZeltoRTItem* item = new ZeltoRTItem(session);
  item->note = note;
  item->item_name = strdup("Body");
  item->connected = 1;
  item->state->borrowed_handles = 1;
  g_mode = (flags & 0x10) ? "Raw" : "Add";
  if (ZeltoRTChunk* chunk = item->DefineChunk("Paragraph 1")) {
    if (!event.empty()) chunk->SetEventRetString(1, event.data(), static_cast<uint16_t>(event.size() & 0x7FFF));
    // The run's field-events entry hands the builder the fuzzed record.
    AlterRichTextWithBuilders(chunk, note, "Body", 2411, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                              &builders);
  }
  delete item;
  NotesCloseNote(note);
  session->text_length = 0;
  return 0;
}
