// Paragraph-definition consolidation: referenced definitions sorted into classes of equivalent ones, and the
// references of the loaded list remapped to each class's first id.
#include "editing/pabconsolidate.h"

#include <algorithm>
#include <cstring>
#include <tuple>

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
  else if (c->definitions != nullptr) TrackedFree(session, __LINE__, kLabel, c->definitions);
  c->definition_block = nullptr;
  c->definitions = nullptr;
  c->definition_count = 0;
  c->definition_capacity = 0;
}

// Appends a definition to the table, moving the table out of its pooled block into a larger array when it is
// full; false when the larger array cannot be had (the table stays as it was).
bool AppendDefinition(LSXLsiSession* session, pabconsolidation_info* c, cdrecord_info* node) {
  if (c->definition_count >= c->definition_capacity) {
    if (c->definition_capacity >= kConsolidationLimit) return false;
    uint32_t capacity = c->definition_capacity * 2u;
    if (capacity > kConsolidationLimit) capacity = kConsolidationLimit;
    auto* grown = static_cast<cdrecord_info**>(
        TrackedAlloc(session, __LINE__, kLabel, static_cast<uint32_t>(sizeof(cdrecord_info*) * capacity), 0));
    if (grown == nullptr) return false;
    std::memcpy(grown, c->definitions, sizeof(cdrecord_info*) * c->definition_count);
    const uint16_t count = c->definition_count;
    FreeTable(session, c);
    c->definitions = grown;
    c->definition_count = count;
    c->definition_capacity = capacity;
  }
  c->definitions[c->definition_count++] = node;
  return true;
}

// The working memory of one consolidation, freed together.
struct Scratch {
  LSXLsiSession* session;
  uint32_t* last_reference = nullptr;  // per PAB id: position (from 1) of the last paragraph reference naming it
  uint8_t* ids = nullptr;              // per PAB id, one bit: taken into the table, later: a from id of a pair
  PabFields* fields = nullptr;         // per table entry
  uint32_t* order = nullptr;           // table entries by comparison key, left and first-line margin, position
  uint32_t* group_of = nullptr;        // per table entry: its group (run of equal key and margins in order)
  uint32_t* group_start = nullptr;     // per group: first position in order
  uint32_t* group_live = nullptr;      // per group: end of its entries not yet paired (a prefix of the group)
  uint32_t* key_groups = nullptr;      // per group: the first and 1 + the last group of its key
  uint32_t* left_groups = nullptr;     // per group: the first and 1 + the last group of its key and left margin
  // The same for groups of equal key and first-line margin.
  uint32_t* by_first_line = nullptr;
  uint32_t* first_line_group_of = nullptr;
  uint32_t* first_line_group_start = nullptr;
  uint32_t* first_line_group_live = nullptr;
  uint32_t* matched = nullptr;         // the entries an entry takes as its class
  uint16_t* remap = nullptr;           // per PAB id: the id it maps to
  explicit Scratch(LSXLsiSession* s) : session(s) {}
  ~Scratch() {
    void* blocks[] = {last_reference, ids,         fields,        order,
                      group_of,       group_start, group_live,    key_groups,
                      left_groups,    by_first_line, first_line_group_of, first_line_group_start,
                      first_line_group_live, matched, remap};
    for (void* b : blocks)
      if (b != nullptr) TrackedFree(session, __LINE__, kLabel, b);
  }
  template <typename T>
  bool Make(T** to, uint32_t count, int zero) {
    *to = static_cast<T*>(TrackedAlloc(session, __LINE__, kLabel, static_cast<uint32_t>(sizeof(T) * count), zero));
    return *to != nullptr;
  }
};

bool HasBit(const uint8_t* bits, uint16_t id) { return (bits[id >> 3] >> (id & 7)) & 1; }
void SetBit(uint8_t* bits, uint16_t id) { bits[id >> 3] = static_cast<uint8_t>(bits[id >> 3] | 1u << (id & 7)); }

// The fields two definitions must share to be equivalent (every rule of Different that asks for equal values):
// entries whose keys differ are never paired, so each entry is compared only with the entries of its own key.
auto ComparisonKey(const PabFields& p, uint32_t optionWord) {
  const uint16_t flagBits = 0x1400 | 0x0800 | 0x0001 | ((optionWord & kRenderOptionStrictPab) ? 0xEA70 : 0);
  return std::tuple(p.length_word, p.justify, p.spacing, p.before, p.after, p.right,
                    static_cast<uint16_t>(p.flags & flagBits), static_cast<uint16_t>(p.flags2 & 0x3802));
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
  c->definition_capacity = blockBytes < 8196 ? blockBytes / 4 : kConsolidationCapacity;
  cdrecord_info* const first = list != nullptr ? list->first : nullptr;
  Scratch scratch(session);
  auto fail = [session, c]() -> NotesStatus {
    FreeTable(session, c);
    FreeIdArrays(session, c);
    c->hide_count = 0;
    return 263;
  };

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
  // 4. Referenced definitions, in record order, one per id. A definition is referenced when the last reference
  // to its id comes after it.
  if (!scratch.Make(&scratch.last_reference, 65536, 1) || !scratch.Make(&scratch.ids, 65536 / 8, 1)) return fail();
  uint32_t at = 0;
  for (cdrecord_info* n = first; n != nullptr; n = n->next) {
    ++at;
    if (n->signature == SIG_CD_PABREFERENCE) scratch.last_reference[RecordView(n->data, n->length).U16(2)] = at;
  }
  at = 0;
  for (cdrecord_info* n = first; n != nullptr && c->definition_count < kConsolidationLimit; n = n->next) {
    ++at;
    if (n->signature != SIG_CD_PABDEFINITION) continue;
    const uint16_t id = RecordView(n->data, n->length).U16(4);
    if (scratch.last_reference[id] <= at || HasBit(scratch.ids, id)) continue;
    if (!AppendDefinition(session, c, n)) return fail();
    SetBit(scratch.ids, id);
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
  if (c->from_ids == nullptr || c->to_ids == nullptr) return fail();
  // 7. Pairing. Each entry not paired yet, in order, is paired with itself and takes as its class every later
  // entry not paired yet that is equivalent to it. Only the entries of its own comparison key can be equivalent to
  // it, and of those, when its left margin is neither 0 nor 1,440 nor the default, only the ones of the same left
  // margin (the same for the first-line margin): those are the ones looked at, in groups of the same key and
  // margins, and an entry leaves a group once paired. The work grows with the entries times the classes of a
  // group, not with the square of the entries.
  if (!scratch.Make(&scratch.fields, count, 1) || !scratch.Make(&scratch.order, count, 0) ||
      !scratch.Make(&scratch.group_of, count, 0) || !scratch.Make(&scratch.group_start, count, 0) ||
      !scratch.Make(&scratch.group_live, count, 0) || !scratch.Make(&scratch.key_groups, count * 2u, 0) ||
      !scratch.Make(&scratch.left_groups, count * 2u, 0) || !scratch.Make(&scratch.matched, count, 0) ||
      !scratch.Make(&scratch.by_first_line, count, 0) || !scratch.Make(&scratch.first_line_group_of, count, 0) ||
      !scratch.Make(&scratch.first_line_group_start, count, 0) ||
      !scratch.Make(&scratch.first_line_group_live, count, 0))
    return fail();
  PabFields* const fields = scratch.fields;
  for (uint16_t i = 0; i < count; ++i) fields[i] = ReadPab(c->definitions[i]);
  for (uint32_t i = 0; i < count; ++i) scratch.order[i] = i;
  const uint32_t optionWord = c->option_word;
  auto sameKey = [fields, optionWord](uint32_t x, uint32_t y) {
    return ComparisonKey(fields[x], optionWord) == ComparisonKey(fields[y], optionWord);
  };
  std::sort(scratch.order, scratch.order + count, [fields, optionWord](uint32_t x, uint32_t y) {
    const auto kx = ComparisonKey(fields[x], optionWord), ky = ComparisonKey(fields[y], optionWord);
    if (kx != ky) return kx < ky;
    return std::tuple(fields[x].left, fields[x].first_line, x) < std::tuple(fields[y].left, fields[y].first_line, y);
  });
  // Groups, and the ranges of groups of one key and of one key and left margin.
  uint32_t groups = 0, keyFirst = 0, leftFirst = 0;
  auto closeRange = [&groups](uint32_t* ranges, uint32_t first) {
    for (uint32_t g = first; g < groups; ++g) ranges[2 * g] = first, ranges[2 * g + 1] = groups;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = scratch.order[i], previous = i > 0 ? scratch.order[i - 1] : 0;
    const bool newKey = i == 0 || !sameKey(entry, previous);
    const bool newLeft = newKey || fields[entry].left != fields[previous].left;
    if (newLeft || fields[entry].first_line != fields[previous].first_line) {
      if (newLeft) closeRange(scratch.left_groups, leftFirst), leftFirst = groups;
      if (newKey) closeRange(scratch.key_groups, keyFirst), keyFirst = groups;
      scratch.group_start[groups++] = i;
    }
    scratch.group_of[entry] = groups - 1;
    scratch.group_live[groups - 1] = i + 1;
  }
  closeRange(scratch.left_groups, leftFirst);
  closeRange(scratch.key_groups, keyFirst);
  // The groups of equal key and first-line margin.
  for (uint32_t i = 0; i < count; ++i) scratch.by_first_line[i] = i;
  std::sort(scratch.by_first_line, scratch.by_first_line + count, [fields, optionWord](uint32_t x, uint32_t y) {
    const auto kx = ComparisonKey(fields[x], optionWord), ky = ComparisonKey(fields[y], optionWord);
    if (kx != ky) return kx < ky;
    return std::tuple(fields[x].first_line, x) < std::tuple(fields[y].first_line, y);
  });
  for (uint32_t i = 0, firstLineGroups = 0; i < count; ++i) {
    const uint32_t entry = scratch.by_first_line[i], previous = i > 0 ? scratch.by_first_line[i - 1] : 0;
    if (i == 0 || !sameKey(entry, previous) || fields[entry].first_line != fields[previous].first_line)
      scratch.first_line_group_start[firstLineGroups++] = i;
    scratch.first_line_group_of[entry] = firstLineGroups - 1;
    scratch.first_line_group_live[firstLineGroups - 1] = i + 1;
  }
  uint8_t* const paired = scratch.ids;  // from here on: the ids paired (each one a from id)
  std::memset(paired, 0, 65536 / 8);
  auto addPair = [c, paired](uint16_t from, uint16_t to) {
    c->from_ids[c->pair_count] = from;
    c->to_ids[c->pair_count] = to;
    c->pair_count += 1;
    SetBit(paired, from);
  };
  // The later entries of group g (of order, with its starts and live ends) not paired yet that are equivalent to m
  // go to matched; the ones paired now or before leave the group.
  uint32_t matchedCount = 0;
  auto takeFrom = [&](uint32_t* order, const uint32_t* start, uint32_t* live, uint32_t g, uint32_t m) {
    uint32_t* const end = order + live[g];
    uint32_t* const from = std::upper_bound(order + start[g], end, m);
    uint32_t* keep = from;
    for (uint32_t* k = from; k != end; ++k) {
      const uint32_t F = *k;
      if (HasBit(paired, fields[F].id)) continue;
      if (!Different(fields[F], fields[m], c)) {
        scratch.matched[matchedCount++] = F;
        SetBit(paired, fields[F].id);  // (its pair follows below)
        continue;
      }
      *keep++ = F;
    }
    live[g] = static_cast<uint32_t>(keep - order);
  };
  for (uint32_t m = 0; m < count; ++m) {
    const PabFields& M = fields[m];
    if (HasBit(paired, M.id)) continue;
    addPair(M.id, M.id);
    // A list, a definition with the hide-when flag or a hide record is equivalent to none (and every entry of a
    // list's key is a list).
    if ((M.flags & 0x1C00) || InList(c->hide_ids, c->hide_count, M.id)) continue;
    // A margin neither 0 nor 1,440 nor the default is equivalent only to the same margin.
    matchedCount = 0;
    const uint32_t g = scratch.group_of[m];
    const bool ownLeft = !(M.flags2 & 0x0100) && !IsZeroOrInch(M.left);
    const bool ownFirstLine = !(M.flags2 & 0x0200) && !IsZeroOrInch(M.first_line);
    if (ownLeft && ownFirstLine) {
      takeFrom(scratch.order, scratch.group_start, scratch.group_live, g, m);
    } else if (ownFirstLine) {
      takeFrom(scratch.by_first_line, scratch.first_line_group_start, scratch.first_line_group_live,
               scratch.first_line_group_of[m], m);
    } else {
      const uint32_t* const range = ownLeft ? scratch.left_groups + 2 * g : scratch.key_groups + 2 * g;
      for (uint32_t k = range[0]; k < range[1]; ++k)
        takeFrom(scratch.order, scratch.group_start, scratch.group_live, k, m);
      std::sort(scratch.matched, scratch.matched + matchedCount);
    }
    for (uint32_t i = 0; i < matchedCount; ++i) addPair(fields[scratch.matched[i]].id, M.id);
  }
  // 8.
  c->hide_count = 0;
  if (c->pair_count == 0) return 0;
  // 9. Remap the references of the loaded list, through a table of every id (the pairs themselves when it cannot
  // be had).
  if (scratch.Make(&scratch.remap, 65536, 0)) {
    for (uint32_t id = 0; id < 65536; ++id) scratch.remap[id] = static_cast<uint16_t>(id);
    for (uint16_t i = c->pair_count; i > 0; --i) scratch.remap[c->from_ids[i - 1]] = c->to_ids[i - 1];
  }
  const uint16_t* const table = scratch.remap;
  auto remap = [c, table](cdrecord_info* n, size_t offset) {
    if (!le::Fits(n->length, offset, 2)) return;
    const uint16_t id = le::U16(n->data, offset);
    le::PutU16(n->data, offset, table != nullptr ? table[id] : RemapConsolidatedPABID(c, id));
  };
  for (cdrecord_info* n = first; n != nullptr; n = n->next) {
    switch (n->signature) {
      case SIG_CD_PABREFERENCE: remap(n, 2); break;
      case SIG_CD_PABHIDE: remap(n, 4); break;
      case SIG_CD_PABFORMREF:
        remap(n, 2);
        remap(n, 4);
        break;
      case SIG_CD_STYLENAME: remap(n, 6); break;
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
