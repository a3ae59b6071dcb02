// The clause walk over records from outside bytes: the records are stored as the "Body" item of a note and read
// back by the item loader, then walked with a chunk definition taken from the input, with workers that check the
// walk's promises (a start only outside a target, actions and the end only inside one).
// Input: byte 0 flags (bit 0 convert text, bits 1-7 pick a kind when the definition does not parse), byte 1 a
// seed for the font spec of FONT / NOTFONT clauses, then the definition text up to a '\n', then values
// as chunks of [u16 length][bytes] (each without its type word), as for the loader's fuzz target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chunk/chunkdef.h"
#include "chunk/clausewalk.h"
#include "chunk/match.h"
#include "fuzz_store.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"

namespace {

fuzzkit::NoteStore& TheStore() {
  static fuzzkit::NoteStore store("walk");
  return store;
}

NotesStatus CheckStart(uint8_t* record, uint16_t, uint32_t length, chunkrun_info* run) {
  // The walk sets the in-target flag before it asks for the start work; it never starts a target twice.
  if (!run->in_target || record == nullptr) std::abort();
  if (run->current != nullptr && (run->current->data != record || run->current->length != length)) std::abort();
  return 0;
}
NotesStatus CheckAction(uint8_t* record, uint16_t, uint32_t, chunkrun_info* run) {
  if (!run->in_target || record == nullptr || run->current == nullptr) std::abort();
  return 0;
}
NotesStatus CheckEnd(uint8_t* record, uint16_t, uint32_t, chunkrun_info* run) {
  // The target is still open while its end work runs.
  if (!run->in_target || record == nullptr) std::abort();
  return 0;
}
const chunkworkers_info kCheckingWorkers = {CheckStart, CheckAction, CheckEnd};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzzkit::NoteStore& store = TheStore();
  if (store.note == NULLHANDLE) return 0;
  const uint8_t flags = data[0];
  const uint8_t fontSeed = data[1];

  size_t at = 2;
  std::string definition;
  while (at < size && data[at] != '\n' && definition.size() < 300) definition.push_back(static_cast<char>(data[at++]));
  if (at < size && data[at] == '\n') ++at;
  definition = definition.c_str();  // a definition ends at its first NUL

  fuzzkit::StoreBody(store.note, data, size, at, TYPE_COMPOSITE);

  uint32_t simple = 0;
  chunkdef_info* clauses = ParseChunkDefinition(nullptr, nullptr, definition.c_str(), &simple);
  if (clauses == nullptr) {
    const int kind = 1 + (flags >> 1) % 46;
    std::string fallback = std::string(GetChunkKindName(kind, "Table")) + ((flags & 0x80) ? " *" : " 2");
    clauses = ParseChunkDefinition(nullptr, nullptr, fallback.c_str(), &simple);
    if (clauses == nullptr) return 0;
  }
  for (chunkdef_info* c = clauses; c != nullptr; c = c->next) {
    for (size_t i = 0; i < sizeof c->font_spec; ++i) c->font_spec[i] = static_cast<uint8_t>(fontSeed * (i + 1));
    for (size_t i = 0; i < sizeof c->font_mask; i += 4) c->font_mask[i] = (fontSeed >> (i / 4)) & 1;
  }

  ZeltoRTItem item(store.session);
  item.db = store.db;
  item.note = store.note;
  item.item_name = ::strdup("Body");
  item.state->borrowed_handles = 1;

  cdlist_info* loaded = LoadRecordList(&item, flags & 1, NULLHANDLE, nullptr);
  if (loaded != nullptr) {
    chunkrun_info run;
    BeginChunkRun(&run, clauses, nullptr, simple, &kCheckingWorkers, nullptr);
    WalkChunkRecords(&run, loaded->first);
    EndChunkRun(&run);
    if (run.in_target) std::abort();  // the end of the item closes an open target
    DestroyRecordList(store.session, loaded);
  }
  FreeChunkDefinition(clauses);
  item.note = NULLHANDLE;
  item.db = NULLHANDLE;
  return 0;
}
