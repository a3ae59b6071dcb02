// The record-writing side of an editing run (editrun.h).
#include "richtext/editrun.h"

#include <cstring>

#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/hooks.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

// Builds the small records of an editing run in its buffers and hands them to the run's writer
// through WriteRunRecord, which also carries back the write status. The shared state is
// editrun_info: a definition search fills current_pab, and WriteCurrentDefinition later emits what
// that buffer holds. Item lookups choose between the chunk's item and the writer's, and the
// definition searches walk the list found through them. A hide record takes its formula from the
// session's shared text, so that text must be in place before the record is written.
int32_t table_hide_formula = 0;
int32_t table_relative_widths = 0;

namespace {

constexpr const char* kLabel = "editrun";
constexpr uint16_t kSigPabDefinition = 0xFF82;
constexpr uint32_t kHideHead = 14;

// The id occupies bytes 4 and 5, hence the minimum of 6 bytes. A shorter record gives 0, which can
// never raise a running maximum.
uint16_t PabId(const cdrecord_info* node) {
  return (node->data != nullptr && node->length >= 6) ? le::U16(node->data, 4) : 0;
}

// An equal id replaces the one kept, so among duplicates the last one walked wins. Walking ids 3,
// 7, 5 with any id wanted keeps 7.
bool TakeDefinition(const cdrecord_info* node, uint16_t wanted, editrun_info* ai) {
  if (node->signature != kSigPabDefinition || node->data == nullptr || node->length < 6) return false;
  uint16_t id = PabId(node);
  if (wanted != kAnyPabId && id != wanted) return false;
  if (id < le::U16(ai->current_pab, 4)) return false;
  uint32_t take = node->length < kPabRecordSize ? node->length : kPabRecordSize;
  // Clearing first keeps the tail of a longer, earlier definition from surviving behind a shorter
  // one.
  std::memset(ai->current_pab, 0, kPabRecordSize);
  std::memcpy(ai->current_pab, node->data, take);
  return true;
}

// Id 0 lets a definition with any id pass the not-below test in TakeDefinition.
void DefaultDefinition(uint8_t* pab) {
  le::PutU16(pab, 0, kSigPabDefinition);
  le::PutU16(pab, 2, NotesOdsLength(ODS_CDPABDEFINITION));
  le::PutU16(pab, 4, 0);    // id
  le::PutU16(pab, 6, 0);    // justification
  le::PutU16(pab, 8, 0);    // line spacing
  le::PutU16(pab, 10, 0);   // spacing before
  le::PutU16(pab, 12, 0);   // spacing after
  le::PutU16(pab, 14, 1440);
  le::PutU16(pab, 16, 0);
  le::PutU16(pab, 18, 1440);
  le::PutU16(pab, 20, 0);   // tab count
  le::PutU16(pab, 22, 720); // tab interval
  le::PutU16(pab, 62, 0);   // flags
}

// A length that reaches the shared buffer's size counts as no formula, so the later copy stays
// within that buffer.
uint32_t FormulaLength(const editrun_info* ai) {
  const LSXLsiSession* s = ai->session;
  return (s != nullptr && s->text_length < kSharedTextSize) ? s->text_length : 0;
}

}  // namespace

runchunk_info RunChunkOf(const editrun_info* ai) {
  runchunk_info view{};
  if (ai != nullptr && ai->chunk != nullptr && richtext_hooks.view_chunk != nullptr)
    richtext_hooks.view_chunk(ai->chunk, &view);
  return view;
}

ZeltoRTItem* ItemOfRun(const editrun_info* ai) {
  if (ai == nullptr) return nullptr;
  // A run with a chunk gets the chunk's item even when that is null; BuilderItemOfRun falls back
  // to the writer's instead.
  return ai->chunk != nullptr ? RunChunkOf(ai).item : ai->writer.item;
}

ZeltoRTItem* BuilderItemOfRun(const editrun_info* ai) {
  if (ZeltoRTItem* item = RunChunkOf(ai).item) return item;
  return ai->writer.item;
}

const cdlist_info* RunCachedList(const editrun_info* ai) {
  if (ai->list != nullptr) return ai->list;
  ZeltoRTItem* item = BuilderItemOfRun(ai);
  return (item != nullptr && item->state != nullptr) ? item->state->loaded : nullptr;
}

void MarkItemModified(editrun_info* ai) {
  if (ai->writer.item != nullptr) ai->writer.item->modified = 1;
}

uint16_t DefinitionWriteLength(uint8_t* definition) {
  uint16_t own = le::U16(definition, 2);
  if (own < kPabLength || own > kPabRecordSize) {
    own = kPabRecordSize;
    le::PutU16(definition, 2, own);
  }
  return own;
}

uint32_t CallerTextLength(const char* text, uint32_t declared, uint32_t limit) {
  if (text == nullptr) return 0;
  // Capping before the scan keeps strnlen from reading past the limit: "abcdef" declared as 10
  // with limit 4 gives 4.
  if (declared > limit) declared = limit;
  return static_cast<uint32_t>(strnlen(text, declared));
}

void DefaultTextHeader(const editrun_info* ai, uint8_t header[8]) {
  const ZeltoRTItem* item = ai->writer.item != nullptr ? ai->writer.item : RunChunkOf(ai).item;
  if (item != nullptr && item->state != nullptr) {
    std::memcpy(header, &item->state->default_text_header, 8);
  } else {
    std::memset(header, 0, 8);
    header[4] = 1;
    header[7] = 10;
  }
  // Written after the copy, so signature and length are right whatever the item's stored header
  // holds.
  le::PutU16(header, 0, SIG_CD_TEXT);
  le::PutU16(header, 2, 8);
}

NotesStatus WriteParagraphRecord(editrun_info* ai) {
  return WriteRunRecord(ai, ai->paragraph_record, SIG_CD_PARAGRAPH, 2);
}

// The reference has its own buffer and is not derived from current_pab, so whoever changes the
// definition's id must update both.
NotesStatus WriteCurrentReference(editrun_info* ai) {
  return WriteRunRecord(ai, ai->current_pab_reference, SIG_CD_PABREFERENCE, 4);
}

NotesStatus WriteCurrentDefinition(editrun_info* ai) {
  return WriteRunRecord(ai, ai->current_pab, SIG_CD_PABDEFINITION, DefinitionWriteLength(ai->current_pab));
}

uint16_t PabIdBase(editrun_info* ai) {
  // Without a list the scanned mark stays unset, so a later call that has one can still look.
  if (ai->pab_id_base == 0 && !ai->pab_id_base_scanned && ai->list != nullptr) {
    ai->pab_id_base_scanned = 1;  // once a run: an item without definitions is not scanned again at each target
    uint16_t highest = 0;
    for (const cdrecord_info* n = ai->list->first; n != nullptr; n = n->next)
      if (n->signature == SIG_CD_PABDEFINITION) {
        uint16_t id = PabId(n);
        if (id > highest) highest = id;
      }
    ai->pab_id_base = highest;
  }
  return ai->pab_id_base;
}

int WriterLevel(const editrun_info* ai) {
  const int level = ai->writer.table_level;
  return level < 0 ? 0 : (level > kWriterMaxLevel ? kWriterMaxLevel : level);
}

NotesStatus WriteHideRecord(editrun_info* ai, uint16_t id) {
  const uint32_t formula = FormulaLength(ai);
  // Rounds up to an even size: a 5-byte formula gives 20, a 4-byte one 18.
  const uint32_t size = (formula + kHideHead + 1) & ~1u;
  memblock_info* block = AllocTrackedBlock(ai->session, __LINE__, kLabel, size, 1);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) ReleaseTrackedBlock(ai->session, block);
    return kRunNoMemory;
  }
  auto* hide = static_cast<uint8_t*>(block->data);
  std::memset(hide, 0, size);
  le::PutU16(hide, 0, SIG_CD_PABHIDE);
  le::PutU16(hide, 2, static_cast<uint16_t>(size));
  le::PutU16(hide, 4, id);
  if (formula != 0) std::memcpy(hide + kHideHead, ai->session->shared_text, formula);
  NotesStatus status = WriteRunRecord(ai, hide, SIG_CD_PABHIDE, size);
  // Released before the status is tested, so a failed write does not leak the block; the run's
  // hide fields change only after success.
  ReleaseTrackedBlock(ai->session, block);
  if (status != 0) return status;
  ai->hide_pab_id = id;
  ai->hide_written = 1;
  return 0;
}

NotesStatus InitCurrentPABDefinition(uint16_t pabId, uint16_t mode, editrun_info* ai) {
  if (ai == nullptr) return 0;
  ai->pab_id_base = pabId;
  DefaultDefinition(ai->current_pab);
  const cdlist_info* list = RunCachedList(ai);
  if (list == nullptr || list->first == nullptr) return 0;

  // A search from the current node starts at the list's end when the run has no current node.
  if (mode & kPabSearchBackwards) {
    const cdrecord_info* node = (mode & kPabSearchFromCurrent) ? ai->current_node : nullptr;
    if (node == nullptr) {
      node = list->first;
      while (node->next != nullptr) node = node->next;
    }
    for (; node != nullptr; node = node->previous) {
      if (TakeDefinition(node, pabId, ai) && (mode & kPabSearchFirstOnly)) break;
    }
  }
  // With first-only set, the forward pass runs only if the backward pass left id 0; otherwise it
  // can still replace the kept definition with one of an equal or higher id.
  if ((mode & kPabSearchForwards) && (le::U16(ai->current_pab, 4) == 0 || !(mode & kPabSearchFirstOnly))) {
    const cdrecord_info* node = (mode & kPabSearchFromCurrent) ? ai->current_node : nullptr;
    if (node == nullptr) node = list->first;
    for (; node != nullptr; node = node->next) {
      if (TakeDefinition(node, pabId, ai) && (mode & kPabSearchFirstOnly)) break;
    }
  }
  return 0;
}

void FindHighestPABID(editrun_info* ai) {
  if (ai == nullptr) return;
  const cdlist_info* list = RunCachedList(ai);
  if (list == nullptr) return;
  const cdrecord_info* counted = ai->pab_counted_through;
  // The marked node is already counted, so the walk starts after it.
  for (const cdrecord_info* node = counted != nullptr ? counted->next : list->first; node != nullptr;
       node = node->next) {
    if (node->signature != kSigPabDefinition) continue;
    uint16_t id = PabId(node);
    if (id > ai->highest_pab_id) ai->highest_pab_id = id;
  }
}
