// Paragraph-definition consolidation: referenced definitions sorted into classes of equivalent ones, and the
// references of the loaded list remapped to each class's first id.
#include "editing/pabconsolidate.h"

#include <cstring>

#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/recfield.h"
#include "platform/records/cdrecords.h"
#include "richtext/cdlist.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

constexpr const char* kLabel = "pabconsolidate";

// Fields of a paragraph definition that take part in the comparison.
struct PabFields {
  uint32_t record_length;  // bytes the node really holds
  uint16_t length_word, id, justify, spacing, before, after, left, right, first_line, flags, flags2;
  uint16_t left_offset, left_percent, first_offset, first_percent, right_offset, right_percent;
};

PabFields ReadPab(const cdrecord_info* node) {
  RecordView v(node->data, node->length);
  PabFields p{};
  p.record_length = node->length;
  p.length_word = v.U16(2);
  p.id = v.U16(4);
  p.justify = v.U16(6);
  p.spacing = v.U16(8);
  p.before = v.U16(10);
  p.after = v.U16(12);
  p.left = v.U16(14);
  p.right = v.U16(16);
  p.first_line = v.U16(18);
  p.flags = v.U16(62);
  p.flags2 = v.U16(68);
  p.left_offset = v.U16(kPabExtLeftOffset);
  p.left_percent = v.U16(kPabExtLeftPercent);
  p.first_offset = v.U16(kPabExtFirstLineOffset);
  p.first_percent = v.U16(kPabExtFirstLinePercent);
  p.right_offset = v.U16(kPabExtRightOffset);
  p.right_percent = v.U16(kPabExtRightPercent);
  return p;
}

bool IsZeroOrInch(uint16_t v) { return v == 0 || v == 1440; }

// Rule of a margin that may be given as "the default": the two differ unless one uses the default and the other's
// value is 0 or 1,440.
bool MarginsDiffer(uint16_t f, uint16_t m, bool dF, bool dM) {
  if (f == m) return false;
  if (!dF && !dM) return true;
  return (!dF || !IsZeroOrInch(m)) && (!dM || !IsZeroOrInch(f));
}

// The extension rule of the left (bits 0x0004/0x0008) or first-line (0x0010/0x0020) margin.
bool ExtensionsDiffer(const PabFields& F, const PabFields& M, uint16_t offsetBit, uint16_t percentBit,
                      uint16_t fOffset, uint16_t mOffset, uint16_t fPercent, uint16_t mPercent, bool dF, bool dM) {
  if (F.flags2 & offsetBit) {
    if ((M.flags2 & offsetBit) && fOffset != mOffset) {
      if (MarginsDiffer(fOffset, mOffset, dF, dM)) return true;
    } else if (M.flags2 & percentBit) {
      if ((dF || IsZeroOrInch(fOffset)) && mPercent != 0 && !dM) return true;
    }
  }
  if (F.flags2 & percentBit) {
    if ((M.flags2 & percentBit) && fPercent != mPercent) {
      if ((!dF && !dM) || ((!dF || mPercent != 0) && (!dM || fPercent != 0))) return true;
    } else if (M.flags2 & offsetBit) {
      if ((dF || fPercent == 0) && !IsZeroOrInch(mOffset) && !dM) return true;
    }
  }
  return false;
}

bool InList(const uint16_t* list, uint16_t count, uint16_t id) {
  for (uint16_t i = 0; i < count; ++i)
    if (list[i] == id) return true;
  return false;
}

// true when the two definitions must stay apart (F compared with m).
bool Different(const PabFields& F, const PabFields& M, const pabconsolidation_info* c) {
  // 1.
  if ((F.flags & 0x1400) && (M.flags & 0x1400)) return true;
  // 2.
  if (F.length_word != M.length_word || F.justify != M.justify || F.spacing != M.spacing || F.before != M.before ||
      F.after != M.after)
    return true;
  if ((F.flags & 0x0800) || (M.flags & 0x0800)) return true;
  if (InList(c->hide_ids, c->hide_count, F.id) || InList(c->hide_ids, c->hide_count, M.id)) return true;
  // 3.
  if (F.flags != M.flags || F.flags2 != M.flags2) {
    if ((F.flags ^ M.flags) & 0x1400) return true;
    if ((F.flags2 ^ M.flags2) & 0x3802) return true;
    if ((c->option_word & kRenderOptionStrictPab) && ((F.flags ^ M.flags) & 0xEA70)) return true;
  }
  const bool dFL = (F.flags2 & 0x0100) != 0, dML = (M.flags2 & 0x0100) != 0;
  const bool dFF = (F.flags2 & 0x0200) != 0, dMF = (M.flags2 & 0x0200) != 0;
  // 4-6.
  if (MarginsDiffer(F.left, M.left, dFL, dML)) return true;
  if (MarginsDiffer(F.first_line, M.first_line, dFF, dMF)) return true;
  if (F.right != M.right) return true;
  // 7-9: the extension of records longer than 70 bytes.
  if (F.record_length > kPabLength) {
    if (ExtensionsDiffer(F, M, 0x0004, 0x0008, F.left_offset, M.left_offset, F.left_percent, M.left_percent, dFL,
                         dML))
      return true;
    if (ExtensionsDiffer(F, M, 0x0010, 0x0020, F.first_offset, M.first_offset, F.first_percent, M.first_percent,
                         dFF, dMF))
      return true;
    if (F.flags2 & 0x0040) {
      if (F.right_offset != M.right_offset && (F.right_offset != 0 || M.right_offset != 0)) return true;
    } else if (F.flags2 & 0x0080) {
      auto between = [](uint16_t v) { return v >= 1 && v <= 99; };
      if (F.right_percent != M.right_percent && (between(F.right_percent) || between(M.right_percent))) return true;
    }
    if ((F.flags2 & 0x0040) && F.right != M.right && (F.right != 0 || M.right != 0)) return true;
  }
  // 10.
  return ((F.flags ^ M.flags) & 0x0001) != 0;
}

void FreeIdArrays(LSXLsiSession* session, pabconsolidation_info* c) {
  if (c->from_ids != nullptr) TrackedFree(session, __LINE__, kLabel, c->from_ids);
  if (c->to_ids != nullptr) TrackedFree(session, __LINE__, kLabel, c->to_ids);
  c->from_ids = nullptr;
  c->to_ids = nullptr;
  c->pair_count = 0;
}

void FreeTable(LSXLsiSession* session, pabconsolidation_info* c) {
  if (c->definition_block != nullptr) ReleaseTrackedBlock(session, c->definition_block);
  c->definition_block = nullptr;
  c->definitions = nullptr;
  c->definition_count = 0;
}

void Remap(uint8_t* data, uint32_t length, size_t offset, const pabconsolidation_info* c) {
  if (!le::Fits(length, offset, 2)) return;
  le::PutU16(data, offset, RemapConsolidatedPABID(c, le::U16(data, offset)));
}

}  // namespace

uint16_t RemapConsolidatedPABID(const pabconsolidation_info* c, uint16_t id) {
  if (c == nullptr || c->from_ids == nullptr || c->to_ids == nullptr) return id;
  for (uint16_t i = 0; i < c->pair_count; ++i)
    if (c->from_ids[i] == id) return c->to_ids[i];
  return id;
}

void ReleasePABConsolidation(LSXLsiSession* session, pabconsolidation_info* c) {
  if (c == nullptr) return;
  FreeTable(session, c);
  FreeIdArrays(session, c);
  c->hide_count = 0;
}

NotesStatus ConsolidatePABDefinitionsInList(LSXLsiSession* session, cdlist_info* list, pabconsolidation_info* c) {
  if (c == nullptr || session == nullptr) return 263;
  // 1-2.
  ReleasePABConsolidation(session, c);
  memblock_info* block = AllocTrackedBlockLarge(session, __LINE__, kLabel, kConsolidationBlockSize, 0);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) ReleaseTrackedBlock(session, block);
    ZeltoFreeUpExcess(session, 1, 4096);
    block = AllocTrackedBlock(session, __LINE__, kLabel, kConsolidationBlockSize, 0);
    if (block == nullptr || block->data == nullptr) {
      if (block != nullptr) ReleaseTrackedBlock(session, block);
      return 263;
    }
  }
  c->definition_block = block;
  c->definitions = static_cast<cdrecord_info**>(static_cast<void*>(block->data));
  const uint32_t blockBytes = kConsolidationBlockSize;
  const uint32_t capacity = blockBytes < 8196 ? blockBytes / 4 : kConsolidationCapacity;
  cdrecord_info* const first = list != nullptr ? list->first : nullptr;

  // 3. Hide-formula list.
  for (cdrecord_info* n = first; n != nullptr; n = n->next) {
    if (n->signature != SIG_CD_PABHIDE) continue;
    if (c->hide_count < kHideFormulaListSize) {
      c->hide_ids[c->hide_count] = RecordView(n->data, n->length).U16(4);
      c->hide_results[c->hide_count] = 0;
      c->hide_count += 1;
    }
    if (n->next == nullptr) break;
    n = n->next;  // the node after a hide record is skipped
  }
  // 4. Referenced definitions, in record order, one per id.
  for (cdrecord_info* n = first; n != nullptr && c->definition_count < capacity; n = n->next) {
    if (n->signature != SIG_CD_PABDEFINITION) continue;
    const uint16_t id = RecordView(n->data, n->length).U16(4);
    bool referenced = false;
    for (cdrecord_info* r = n->next; r != nullptr && !referenced; r = r->next)
      referenced = r->signature == SIG_CD_PABREFERENCE && RecordView(r->data, r->length).U16(2) == id;
    if (!referenced) continue;
    bool known = false;
    for (uint16_t i = 0; i < c->definition_count && !known; ++i)
      known = RecordView(c->definitions[i]->data, c->definitions[i]->length).U16(4) == id;
    if (!known) c->definitions[c->definition_count++] = n;
  }
  // 5.
  if (c->definition_count == 0) {
    FreeTable(session, c);
    c->hide_count = 0;
    return 0;
  }
  // 6.
  const uint16_t count = c->definition_count;
  c->from_ids = static_cast<uint16_t*>(TrackedAlloc(session, __LINE__, kLabel, count * 2u, 1));
  c->to_ids = static_cast<uint16_t*>(TrackedAlloc(session, __LINE__, kLabel, count * 2u, 1));
  if (c->from_ids == nullptr || c->to_ids == nullptr) {
    FreeTable(session, c);
    FreeIdArrays(session, c);
    c->hide_count = 0;
    return 263;
  }
  // 7. Pairing.
  PabFields* fields = static_cast<PabFields*>(TrackedAlloc(session, __LINE__, kLabel, sizeof(PabFields) * count, 1));
  if (fields == nullptr) {
    FreeTable(session, c);
    FreeIdArrays(session, c);
    c->hide_count = 0;
    return 263;
  }
  for (uint16_t i = 0; i < count; ++i) fields[i] = ReadPab(c->definitions[i]);
  auto isFrom = [c](uint16_t id) { return InList(c->from_ids, c->pair_count, id); };
  auto isPaired = [c](uint16_t id) {
    return InList(c->from_ids, c->pair_count, id) || InList(c->to_ids, c->pair_count, id);
  };
  auto addPair = [c](uint16_t from, uint16_t to) {
    c->from_ids[c->pair_count] = from;
    c->to_ids[c->pair_count] = to;
    c->pair_count += 1;
  };
  const uint32_t last = count - 1u;
  uint32_t E = 0;
  for (uint32_t m = 0; m <= last && E <= last; ++m) {
    if (m < E) m = E;
    if (m > last) break;
    const uint16_t idm = fields[m].id;
    if (!isPaired(idm) && c->pair_count < count) {
      addPair(idm, idm);
      if (m >= E) E = m + 1;
    }
    for (uint32_t F = m + 1; F <= last && c->pair_count < capacity; ++F) {
      if (F < E) F = E;
      if (F > last) break;
      const uint16_t idF = fields[F].id;
      if (isPaired(idF)) {
        if (E == F) E = F + 1;
        continue;
      }
      if (idF != idm && !Different(fields[F], fields[m], c) && c->pair_count < count) {
        addPair(idF, idm);
        if (E == F) E = F + 1;
        while (E <= last && isFrom(fields[E].id)) ++E;
      }
    }
    if (m > E) E = m;
  }
  TrackedFree(session, __LINE__, kLabel, fields);
  // 8.
  c->hide_count = 0;
  if (c->pair_count == 0) return 0;
  // 9. Remap the references of the loaded list.
  for (cdrecord_info* n = first; n != nullptr; n = n->next) {
    switch (n->signature) {
      case SIG_CD_PABREFERENCE: Remap(n->data, n->length, 2, c); break;
      case SIG_CD_PABHIDE: Remap(n->data, n->length, 4, c); break;
      case SIG_CD_PABFORMREF:
        Remap(n->data, n->length, 2, c);
        Remap(n->data, n->length, 4, c);
        break;
      case SIG_CD_STYLENAME: Remap(n->data, n->length, 6, c); break;
      default: break;
    }
  }
  return 0;
}

NotesStatus ConsolidatePABDefinitions(alter_info* ai, pabconsolidation_info* c) {
  if (ai == nullptr || ai->chunk == nullptr || ai->chunk->item == nullptr || ai->chunk->item->state == nullptr)
    return ConsolidatePABDefinitionsInList(ai != nullptr ? ai->session : nullptr, nullptr, c);
  return ConsolidatePABDefinitionsInList(ai->session, ai->chunk->item->state->loaded, c);
}
