// The chunk object: construction and destruction, the road into the editing engine, sub-chunks, zoom, target
// navigation, counting, existence, removal and the events of the renderer.
#include "chunk/rtchunki.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "chunk/hooks.h"
#include "chunk/rtitem_chunks.h"
#include "platform/store/store.h"
#include "richtext/itemcopy.h"
#include "richtext/rtitemi.h"

namespace {

char* CopyText(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* copy = new (std::nothrow) char[n + 1];
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

void ClearQueryWords(LSXLsiSession* session) {
  if (session && session->globals) {
    session->globals->query_result1 = 0;
    session->globals->query_result2 = 0;
  }
}

// Copies relation, kind and the used instance entries of every clause (no quoted texts, qualifiers or flags).
// Returns false when memory runs out (nothing is left allocated then).
bool CopyClausesWithoutText(const chunkdef_info* from, chunkdef_info** head) {
  *head = nullptr;
  chunkdef_info* tail = nullptr;
  for (const chunkdef_info* c = from; c; c = c->next) {
    chunkdef_info* copy = new (std::nothrow) chunkdef_info{};
    if (!copy) {
      FreeChunkDefinition(*head);
      *head = nullptr;
      return false;
    }
    copy->relation = c->relation;
    copy->kind = c->kind;
    copy->instance_count = c->instance_count;
    uint32_t n = c->instance_count < kChunkMaxInstances ? c->instance_count : kChunkMaxInstances;
    for (uint32_t i = 0; i < n; ++i) {
      copy->instance_start[i] = c->instance_start[i];
      copy->range_end[i] = c->range_end[i];
    }
    if (tail) tail->next = copy; else *head = copy;
    tail = copy;
  }
  return true;
}

// Appends `extra` to the list held in `*head`.
void AppendClauses(chunkdef_info** head, chunkdef_info* extra) {
  chunkdef_info* last = LastChunkClause(*head);
  if (last) last->next = extra; else *head = extra;
}

// Hexadecimal value of at most `max` characters of text, stopping at the first character that is not a hex digit.
uint32_t ReadHex(const char* text, size_t max) {
  uint32_t value = 0;
  for (size_t i = 0; i < max && text[i]; ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else break;
    value = (value << 4) | digit;
  }
  return value;
}

// Replica id from a link's replica text: "xxxxxxxx:yyyyyyyy" (the words after and before the colon), or a text
// of at least 18 characters beginning with "_" and holding a colon (characters 3-10 and 11-18). Zero otherwise.
void DecodeReplicaText(const char* text, TIMEDATE* id) {
  id->Innards[0] = id->Innards[1] = 0;
  if (!text) return;
  size_t len = std::strlen(text);
  if (std::strchr(text, ':') == nullptr) return;
  if (len == 16 || len == 17) {
    id->Innards[0] = ReadHex(text + 9, len - 9);
    id->Innards[1] = ReadHex(text, 8);
  } else if (len >= 18 && text[0] == '_') {
    id->Innards[0] = ReadHex(text + 10, 8);
    id->Innards[1] = ReadHex(text + 2, 8);
  }
}

// UNID from a text of exactly 32 hexadecimal characters; zero otherwise.
void DecodeUnidText(const char* text, UNIVERSALNOTEID* unid) {
  std::memset(unid, 0, sizeof(*unid));
  if (!text || std::strlen(text) != 32) return;
  unid->File.Innards[1] = ReadHex(text, 8);
  unid->File.Innards[0] = ReadHex(text + 8, 8);
  unid->Note.Innards[1] = ReadHex(text + 16, 8);
  unid->Note.Innards[0] = ReadHex(text + 24, 8);
}

uint16_t Length16(const char* text) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

// Presence test of an item in a note.
bool ItemPresent(NOTEHANDLE note, const char* name) {
  if (!note || !name) return false;
  return NotesGetItemInfo(note, name, nullptr, nullptr, nullptr, nullptr) == 0;
}

}  // namespace

chunkhooks_info chunk_hooks{};

// ---------------------------------------------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------------------------------------------

// The item's ties to its chunks are in place wherever the chunk class is linked, with or without the editing engine
// (a program that links the static archive gets only the objects it refers to): an item that ends takes its chunks
// along, so no chunk is left pointing at it.
namespace {
const bool g_item_chunk_hooks = (InstallItemChunkHooks(), true);
}  // namespace

ZeltoRTChunk::ZeltoRTChunk(LSXLsiSession* s, ZeltoRTItem* i)
    : session(s),
      item(i),
      definition(nullptr),
      saved_definition(nullptr),
      last_kind(0),
      status(0),
      own_error(0),
      accent_sensitive(1),
      case_sensitive(0),
      regular_expression(0),
      search_word_boundaries(0),
      set_implied_properties(0),
      text_wildcards(0),
      append(1),
      link_kind(0),
      event_strings{},
      state(new chunkstate_info{}) {
  state->tag = kChunkStateTag;
  if (session) session->AddToRTCHUNKList(this);
}

ZeltoRTChunk::~ZeltoRTChunk() {
  if (item && item->default_chunk == this) item->default_chunk = nullptr;
  delete[] definition;
  delete[] saved_definition;
  for (uint16_t t = 1; t <= kEventStringSlots; ++t) CleanupEventRetString(t);
  ClearChunkState(session, state);
  delete state;
  if (session) session->RemoveFromRTCHUNKList(this);
}

void ClearChunkState(LSXLsiSession* session, chunkstate_info* state) {
  if (!state) return;
  FreeChunkDefinition(state->clauses);
  for (chunkimport_node* node = state->import_list; node;) {
    chunkimport_node* next = node->next;
    for (char* b : node->buffers) std::free(b);
    delete node;
    node = next;
  }
  if (state->sortkeys && session) {
    for (uint32_t i = 0; i < state->sortkey_count; ++i)
      if (state->sortkeys[i].key) TrackedFree(session, __LINE__, "rtchunk", state->sortkeys[i].key);
    TrackedFree(session, __LINE__, "rtchunk", state->sortkeys);
  }
  *state = chunkstate_info{};
  state->tag = kChunkStateTag;
}

void ZeltoRTChunk::DetachFromItem() {
  item = nullptr;
  FreeChunkDefinition(state->clauses);
  state->clauses = nullptr;
  delete[] definition;
  definition = nullptr;
  delete[] saved_definition;
  saved_definition = nullptr;
  for (uint16_t t = 1; t <= kEventStringSlots; ++t) CleanupEventRetString(t);
}

// ---------------------------------------------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------------------------------------------

NotesStatus ZeltoRTChunk::CalculateDefinition(const chunkdef_info* list, char* out) {
  return PrintChunkDefinition(list, out, kChunkDefinitionBufferSize);
}

void ZeltoRTChunk::SetLastKindFromClauses() {
  const chunkdef_info* last = LastChunkClause(state->clauses);
  last_kind = last ? last->kind : static_cast<int16_t>(CHUNK_EVERYTHING);
}

bool ZeltoRTChunk::Reprint() {
  char* buffer = session ? session->scratch1 : nullptr;
  char local[kChunkDefinitionBufferSize];
  if (!buffer) buffer = local;
  if (CalculateDefinition(state->clauses, buffer) != 0) {
    status = kChunkBadDefinition;
    return false;
  }
  char* copy = CopyText(buffer);
  if (!copy) {
    status = ERR_MEMORY;
    return false;
  }
  delete[] definition;
  definition = copy;
  return true;
}

ZeltoRTChunk* ZeltoRTItem::DefineChunk(const char* text) {
  if (!connected) return nullptr;
  ZeltoRTChunk* chunk = new (std::nothrow) ZeltoRTChunk(session, this);
  if (!chunk) return nullptr;
  chunk->state->clauses = ParseChunkDefinition(session, nullptr, text, &chunk->state->simple);
  if (!chunk->state->clauses || !chunk->Reprint()) {
    last_status = kChunkBadDefinition;
    delete chunk;
    return nullptr;
  }
  const chunkdef_info* last = LastChunkClause(chunk->state->clauses);
  chunk->last_kind = last->kind;
  return chunk;
}

ZeltoRTChunk* ZeltoRTChunk::DefineSubChunk(const char* text) {
  if (!item) return nullptr;
  ZeltoRTChunk* sub = new (std::nothrow) ZeltoRTChunk(session, item);
  if (!sub) return nullptr;
  chunkdef_info* copied = nullptr;
  if (!CopyClausesWithoutText(state->clauses, &copied)) {
    delete sub;
    return nullptr;
  }
  sub->state->clauses = copied;
  uint32_t parsedSimple = 1;
  chunkdef_info* parsed = ParseChunkDefinition(session, LastChunkClause(copied), text, &parsedSimple);
  if (!parsed) {
    delete sub;
    return nullptr;
  }
  sub->state->simple = (state->simple && parsedSimple) ? 1 : 0;
  AppendClauses(&sub->state->clauses, parsed);
  sub->SetLastKindFromClauses();
  if (!sub->Reprint()) {
    delete sub;
    return nullptr;
  }
  return sub;
}

int ZeltoRTChunk::ZoomIn(const char* text) {
  if (!saved_definition) {
    // Printed into a buffer of its own: the caller's text may live in the session's scratch buffer.
    char buffer[kChunkDefinitionBufferSize];
    if (CalculateDefinition(state->clauses, buffer) == 0)
      saved_definition = CopyText(buffer);
    else
      saved_definition = CopyText(definition ? definition : "");
  }
  uint32_t parsedSimple = 1;
  chunkdef_info* parsed = ParseChunkDefinition(session, LastChunkClause(state->clauses), text, &parsedSimple);
  if (!parsed) return 0;
  uint32_t oldSimple = state->simple;
  state->simple = (oldSimple && parsedSimple) ? 1 : 0;
  chunkdef_info* oldLast = LastChunkClause(state->clauses);
  AppendClauses(&state->clauses, parsed);
  if (!Reprint()) {
    // The narrowed definition does not fit: take the clauses back off.
    if (oldLast) oldLast->next = nullptr; else state->clauses = nullptr;
    FreeChunkDefinition(parsed);
    state->simple = oldSimple;
    return 0;
  }
  SetLastKindFromClauses();
  return 1;
}

void ZeltoRTChunk::ZoomOut() {
  if (!saved_definition) return;
  if (!definition || std::strcmp(definition, saved_definition) != 0) {
    uint32_t simple = 1;
    chunkdef_info* fresh = ParseChunkDefinition(session, nullptr, saved_definition, &simple);
    if (fresh) {
      FreeChunkDefinition(state->clauses);
      state->clauses = fresh;
      state->simple = simple;
      Reprint();
      SetLastKindFromClauses();
    }
  }
  delete[] saved_definition;
  saved_definition = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// The road into the editing engine
// ---------------------------------------------------------------------------------------------------------------

void ZeltoRTChunk::AlterRichText(AlterActionCode action, uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4,
                                 const char* text, char* buffer, const char* extraDefinition, ZeltoRTChunk* source) {
  status = 0;
  if (!item) {
    status = 551;  // the chunk's item has dropped its ties to its note
    return;
  }
  if (item->state) client_preference = static_cast<int>(item->state->client_preference);

  // Records held in memory are the item's (asking the note would first write appends still pending into it).
  bool present = (item->state != nullptr && item->state->loaded != nullptr) || ItemPresent(item->note, item->item_name);
  bool mimeInPlace = item->state && item->state->container_mode == kContainerMimeInPlace;
  if (present || mimeInPlace) {
    uint32_t savedSimple = state->simple;
    chunkdef_info* extra = nullptr;
    if (extraDefinition && *extraDefinition) {
      uint32_t extraSimple = 1;
      extra = ParseChunkDefinition(session, LastChunkClause(state->clauses), extraDefinition, &extraSimple);
      if (extra) state->simple = (savedSimple && extraSimple) ? 1 : 0;
    }
    NotesStatus result = kAlterNoEngine;
    if (chunk_hooks.alter_engine)
      result = chunk_hooks.alter_engine(this, item->note, item->item_name, action, n1, n2, n3, n4, text, buffer,
                                        nullptr, extra, source);
    FreeChunkDefinition(extra);
    state->simple = savedSimple;
    if (result == kAlterQueryUnchanged || status == kAlterQueryUnchanged) {
      status = 0;  // a query that changed nothing: nothing to save
      return;
    }
    if (result != 0) {
      status = result;
      return;
    }
  }
  if (status == 0 && item->auto_save && item->note) NotesUpdateNote(item->note, kUpdateForce);
}

void ZeltoRTChunk::AlterMIME(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, const char*, char*,
                             const char* extraDefinition, ZeltoRTChunk*) {
  status = 0;
  if (!item) {
    status = 551;
    return;
  }
  bool present = ItemPresent(item->note, item->item_name);
  bool mimeInPlace = item->state && item->state->container_mode == kContainerMimeInPlace;
  if ((present || mimeInPlace) && extraDefinition && *extraDefinition)
    FreeChunkDefinition(ParseChunkDefinition(session, LastChunkClause(state->clauses), extraDefinition, nullptr));
  if (status == 0 && item->auto_save && item->note) NotesUpdateNote(item->note, kUpdateForce);
}

// ---------------------------------------------------------------------------------------------------------------
// Navigation, counting, existence and removal
// ---------------------------------------------------------------------------------------------------------------

bool ZeltoRTChunk::QueryExists() {
  ClearQueryWords(session);
  AlterRichText(kAlterLocate, kLocateExists, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return session && session->globals && session->globals->query_result1 != 0;
}

int ZeltoRTChunk::GetNextTarget(int32_t) {
  chunkdef_info* last = LastChunkClause(state->clauses);
  if (!last || last->instance_count == 0) return 0;
  uint32_t n = last->instance_count < kChunkMaxInstances ? last->instance_count : kChunkMaxInstances;
  for (uint32_t i = 0; i < n; ++i) {
    if (last->instance_start[i] == UINT32_MAX) continue;
    ++last->instance_start[i];
    if (last->range_end[i] >= last->instance_start[i] && last->range_end[i] != UINT32_MAX) ++last->range_end[i];
  }
  ClearQueryWords(session);
  if (!Reprint()) return 0;
  return QueryExists() ? 1 : 0;
}

int ZeltoRTChunk::GetPreviousTarget(int32_t) {
  chunkdef_info* last = LastChunkClause(state->clauses);
  if (!last || last->instance_count == 0) return 0;
  uint32_t n = last->instance_count < kChunkMaxInstances ? last->instance_count : kChunkMaxInstances;
  for (uint32_t i = 0; i < n; ++i) {
    if (last->instance_start[i] != 0) --last->instance_start[i];
    if (last->range_end[i] != 0 && last->range_end[i] >= last->instance_start[i]) --last->range_end[i];
  }
  ClearQueryWords(session);
  if (!Reprint()) return 0;
  return QueryExists() ? 1 : 0;
}

namespace {

// Whether an entry list names an existing instance when instances 1 to `highest` exist (the count of one walk).
bool EntriesExist(const chunkdef_info* c, uint32_t n, uint32_t highest) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t start = c->instance_start[i];
    const uint32_t end = c->range_end[i] > start ? c->range_end[i] : start;
    if (end >= 1 && start <= highest) return true;
  }
  return false;
}

}  // namespace

uint32_t ZeltoRTChunk::HighestInstance(chunkdef_info* last) {
  // One walk with the last clause naming every instance: the highest number its elements reach.
  const uint32_t savedCount = last->instance_count;
  const uint32_t savedSimple = state->simple;
  last->instance_count = 0;
  state->simple = 0;
  if (session && session->globals) session->globals->result_count = 0;
  AlterRichText(kAlterLocate, kLocateHighestInstance, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  last->instance_count = savedCount;
  state->simple = savedSimple;
  return (status == 0 && session && session->globals) ? session->globals->result_count : 0;
}

int ZeltoRTChunk::GetLastTarget(int32_t) {
  chunkdef_info* last = LastChunkClause(state->clauses);
  if (!last || last->instance_count == 0) return 0;
  uint32_t n = last->instance_count < kChunkMaxInstances ? last->instance_count : kChunkMaxInstances;
  // The instances that exist come from one counting walk; the starts move as one existence query after another
  // would move them (up while a target exists, then down to the last one that exists), and one real query answers.
  const uint32_t highest = HighestInstance(last);
  do {
    for (uint32_t i = 0; i < n; ++i)
      if (last->instance_start[i] != UINT32_MAX) ++last->instance_start[i];
  } while (last->instance_start[0] != UINT32_MAX && EntriesExist(last, n, highest));
  bool found = false;
  while (!found) {
    for (uint32_t i = 0; i < n; ++i)
      if (last->instance_start[i] != 0) --last->instance_start[i];
    if (last->instance_start[0] == 0) break;
    found = EntriesExist(last, n, highest);
  }
  if (found) found = QueryExists();
  ClearQueryWords(session);
  if (!Reprint()) return 0;
  return found ? 1 : 0;
}

int32_t ZeltoRTChunk::GetCount(const char* kindText) {
  if (!kindText) return -1;
  int16_t savedKind = last_kind;
  uint32_t savedSimple = state->simple;

  // The kind text followed by " 1", in the session's second scratch buffer.
  char local[kChunkDefinitionBufferSize];
  char* buffer = session ? session->scratch2 : local;
  size_t len = std::strlen(kindText);
  if (len + 2 > kChunkDefinitionBufferSize - 1) return -1;
  std::memmove(buffer, kindText, len);  // the kind text may already be in that buffer
  std::memcpy(buffer + len, " 1", 3);

  chunkdef_info* oldLast = LastChunkClause(state->clauses);
  uint32_t parsedSimple = 1;
  chunkdef_info* parsed = ParseChunkDefinition(session, oldLast, buffer, &parsedSimple);
  if (!parsed) return -1;
  state->simple = (savedSimple && parsedSimple) ? 1 : 0;

  uint32_t oldFirstStart = oldLast ? oldLast->instance_start[0] : 0;
  AppendClauses(&state->clauses, parsed);
  chunkdef_info* newLast = LastChunkClause(parsed);
  last_kind = newLast->kind;

  // Instances are counted from 1 without gaps in record order, so the highest number the new clause reaches in one
  // walk is the count.
  int32_t result = 0;
  if (newLast->instance_count != 0) {
    const uint32_t highest = HighestInstance(newLast);
    result = highest > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(highest);
  }

  if (oldLast) oldLast->next = nullptr; else state->clauses = nullptr;
  FreeChunkDefinition(parsed);
  if (oldLast) oldLast->instance_start[0] = oldFirstStart;
  last_kind = savedKind;
  state->simple = savedSimple;
  return result;
}

NotesStatus LocateChunk(ZeltoRTChunk* chunk, uint32_t* first, uint32_t* last) {
  if (first) *first = 0;
  if (last) *last = 0;
  if (!chunk) return kChunkBadDefinition;
  LSXLsiSession* session = chunk->session;
  if (session && session->globals) {
    session->globals->result_count = 0;
    session->globals->result_last = 0;
  }
  chunk->AlterRichText(kAlterLocate, kLocateRange, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (chunk->status == 0 && session && session->globals) {
    if (first) *first = session->globals->result_count;
    if (last) *last = session->globals->result_last;
  }
  return chunk->status;
}

int ZeltoRTChunk::Exists() {
  bool found = QueryExists();
  status = 0;
  if (item) item->last_status = 0;
  return found ? 1 : 0;
}

NotesStatus ZeltoRTChunk::Remove() {
  status = 0;
  ClearQueryWords(session);
  if (item && ItemPresent(item->note, "$FILE")) {
    AlterRichText(kAlterLocate, kLocateRemoveAttachments, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The content is only removed when its attachments could be removed first.
    if (status != 0) return status;
  }
  AlterRichText(kAlterRemoveContent, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

// ---------------------------------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------------------------------

void ZeltoRTChunk::SetEventRetString(uint16_t type, const char* text, uint16_t length) {
  CleanupEventRetString(type);
  if (type >= 1 && type <= kEventStringSlots) {
    // The text given ends at its terminating zero even when the length says more.
    if (!text) length = 0;
    else length = static_cast<uint16_t>(strnlen(text, length));
    char* copy = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (!copy) return;
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    event_strings[type - 1] = copy;
  } else {
    link_kind = static_cast<uint16_t>(link_kind - 1);
  }
}

void ZeltoRTChunk::CleanupEventRetString(uint16_t type) {
  if (type < 1 || type > kEventStringSlots) return;
  delete[] event_strings[type - 1];
  event_strings[type - 1] = nullptr;
}

void ZeltoRTChunk::RaiseActOnText(const char* text, uint16_t length) {
  if (state->text_callback) state->text_callback(this, text, length);
}

void ZeltoRTChunk::RaiseQueryExportNames(const char* kindText, const char* name1, const char* name2) {
  if (state->names_callback) state->names_callback(this, kindText, name1, name2);
}

void ZeltoRTChunk::RaiseQueryLinkData(const char*, uint16_t, uint16_t linkType, const char* replicaText,
                                      const char* viewUnidText, const char* noteUnidText, const char* text1,
                                      const char* text2, const char* text3) {
  // The answer slots are emptied first, so that a callback that does not answer leaves no earlier answer behind.
  for (uint16_t slot = 1; slot <= 3; ++slot) CleanupEventRetString(slot);
  if (!state->link_callback) return;
  TIMEDATE replica;
  UNIVERSALNOTEID view;
  UNIVERSALNOTEID note;
  DecodeReplicaText(replicaText, &replica);
  DecodeUnidText(viewUnidText, &view);
  DecodeUnidText(noteUnidText, &note);
  state->link_callback(this, linkType, replicaText, Length16(replicaText), &replica, &view, &note, text1,
                       Length16(text1), text2, Length16(text2), text3, Length16(text3));
}

int ZeltoRTChunk::RaiseReplaceHTMLScripting(const char*, const char*, const char*, const char*, const char*) {
  return 0;
}
