#include "render/pabregistry.h"

#include "editing/pabconsolidate.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "session/lsxsessi.h"

namespace {

constexpr const char* kLabel = "pabreg";
constexpr uint16_t kSigPabDefinition = 0xFF82;
constexpr uint16_t kSigStyleName = 0xA6;
constexpr uint16_t kSigPabReference = 0x83;

uint16_t Word(cdnode n, uint32_t offset) {
  if (n == nullptr || n->data == nullptr || n->length < offset + 2) return 0;
  return le::U16(n->data, offset);
}

}  // namespace

uint16_t PabDefinitionId(cdnode d) { return Word(d, 4); }
uint16_t PabDefinitionFlags(cdnode d) { return Word(d, 62); }

uint16_t RemapPABIDThroughPairs(const render_info* ri, uint16_t id) {
  if (ri == nullptr || ri->run.pab_remap_count == 0) return id;
  pabconsolidation_info view{};
  view.from_ids = ri->run.pab_remap_from;
  view.to_ids = ri->run.pab_remap_to;
  view.pair_count = ri->run.pab_remap_count;
  return RemapConsolidatedPABID(&view, id);
}

int IsListedPABID(const render_info* ri, uint16_t id) {
  for (uint16_t i = 0; i < ri->run.hidden_pab_count && i < kRenderPabIdLists; ++i)
    if (ri->run.hidden_pab_ids[i] == id) return 1;
  return 0;
}

int FindHideFormulaPABID(const render_info* ri, uint16_t id, uint16_t* index) {
  for (uint16_t i = 0; i < ri->run.hide_formula_count && i < kRenderPabIdLists; ++i) {
    if (ri->run.hide_formula_pab_ids[i] == id) {
      if (index != nullptr) *index = i;
      return 1;
    }
  }
  return 0;
}

int IsFlaggedPABID(const render_info* ri, uint16_t id) {
  for (uint16_t i = 0; i < ri->run.hide_flag_count && i < kRenderPabIdLists; ++i)
    if (ri->run.hide_flag_pab_ids[i] == id) return 1;
  return 0;
}

void AddHiddenPABID(render_info* ri, uint16_t id) {
  if (ri->run.hidden_pab_count >= kPabIdListLimit || IsListedPABID(ri, id)) return;
  ri->run.hidden_pab_ids[ri->run.hidden_pab_count++] = id;
}

void AddHideFormulaPABID(render_info* ri, uint16_t id, int32_t result) {
  if (ri->run.hide_formula_count >= kPabIdListLimit) return;
  ri->run.hide_formula_pab_ids[ri->run.hide_formula_count] = id;
  ri->run.hide_formula_results[ri->run.hide_formula_count++] = result != 0 ? 1 : 0;
}

void AddHideFlagPABID(render_info* ri, uint16_t id) {
  if (ri->run.hide_flag_count >= kPabIdListLimit) return;
  ri->run.hide_flag_pab_ids[ri->run.hide_flag_count++] = id;
}

void RegisterPABDefinition(render_info* ri, cdnode definition) {
  if (ri == nullptr || definition == nullptr) return;
  for (auto& e : ri->run.pab_kept.registered) e = {};
  for (cdnode& slot : ri->run.pab_registry) {
    if (slot == definition) return;
    if (slot == nullptr) {
      slot = definition;
      return;
    }
  }
}

namespace {
// The first registered definition of the id (null: none), kept per id until a definition is registered.
cdnode FirstRegistered(const render_info* ri, uint16_t id) {
  const uint16_t want = RemapPABID(ri, id);
  auto& kept = const_cast<render_info*>(ri)->run.pab_kept.registered[want & 3];
  if (kept.known && kept.id == want) return kept.definition;
  cdnode found = nullptr;
  for (cdnode slot : ri->run.pab_registry) {
    if (slot == nullptr) break;
    if (PabDefinitionId(slot) == want) {
      found = slot;
      break;
    }
  }
  kept = {found, want, true};
  return found;
}

cdnode FindRegistered(const render_info* ri, uint16_t id, uint16_t flag) {
  const cdnode slot = FirstRegistered(ri, id);
  return slot != nullptr && (flag == 0 || (PabDefinitionFlags(slot) & flag)) ? slot : nullptr;
}
}  // namespace

cdnode FindRegisteredPABDefinition(const render_info* ri, uint16_t id) { return FindRegistered(ri, id, 0); }
cdnode FindNumberedListPAB(const render_info* ri, uint16_t id) { return FindRegistered(ri, id, kPabFlagNumbered); }
cdnode FindBulletListPAB(const render_info* ri, uint16_t id) { return FindRegistered(ri, id, kPabFlagBullet); }

void FindListPABs(const render_info* ri, uint16_t id, cdnode* numbered, cdnode* bulleted) {
  // The first registered definition of the id answers both (FindRegistered stops at it).
  const cdnode d = FindRegistered(ri, id, 0);
  const uint16_t flags = d != nullptr ? PabDefinitionFlags(d) : 0;
  *numbered = (flags & kPabFlagNumbered) ? d : nullptr;
  *bulleted = *numbered == nullptr && (flags & kPabFlagBullet) ? d : nullptr;
}

const char* GetAlignAttribute(const render_info* ri, uint16_t id, int defaultLeft) {
  const char* result = defaultLeft ? " align='left'" : "";
  if (ri == nullptr || ri->run.current_node == nullptr || ri->run.pab_nodes == nullptr) return result;
  const uint16_t want = RemapPABID(ri, id);
  const uint32_t here = ri->run.current_node->number;
  for (uint16_t i = ri->run.pab_node_count; i >= 1 && i < kRenderPabNodes; --i) {
    cdnode d = ri->run.pab_nodes[i];
    if (d == nullptr || d->number > here || RemapPABID(ri, PabDefinitionId(d)) != want) continue;
    const uint16_t justification = Word(d, 6);
    if (justification == 1) return " align='right'";
    if (justification == 3) return " align='center'";
    return result;
  }
  return result;
}

NotesStatus CollectPABNodes(render_info* ri, cdnode first) {
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  if (ri->run.pab_nodes == nullptr) {
    ri->run.pab_nodes = static_cast<cdnode*>(
        TrackedAlloc(ri->run.session, __LINE__, kLabel, sizeof(cdnode) * kRenderPabNodes, 1));
    if (ri->run.pab_nodes == nullptr) return ERR_MEMORY;
  }
  for (auto& e : ri->run.pab_kept.governing) e = {};
  uint16_t& styles = ri->settings.style_name_count;
  if (styles < kRenderStyleNames) {
    ri->run.style_name_nodes[styles] = nullptr;
    ++styles;
  }
  for (cdnode n = first; n != nullptr; n = n->next) {
    if (n->signature == kSigPabDefinition && ri->run.pab_node_count < kRenderPabNodes - 1) {
      ri->run.pab_nodes[++ri->run.pab_node_count] = n;
    } else if (n->signature == kSigStyleName && styles < kRenderStyleNames - 1) {
      ri->run.style_name_nodes[++styles] = n;
    }
  }
  return NOERROR;
}

uint16_t FindGoverningPAB(const render_info* ri, cdnode reference) {
  if (ri == nullptr || reference == nullptr || ri->run.pab_nodes == nullptr) return 0;
  if (reference->signature != kSigPabReference) return 0;
  const uint16_t want = RemapPABID(ri, Word(reference, 2));
  const uint32_t at = reference->number;
  const renderrun_info& r = ri->run;
  auto& kept = const_cast<render_info*>(ri)->run.pab_kept.governing[want & 3];
  if (kept.known && kept.id == want && kept.count == r.pab_node_count && kept.remap == r.pab_remap_from &&
      kept.remap_count == r.pab_remap_count && kept.from <= at && at < kept.to)
    return kept.index;
  // The latest definition of the id at or before the reference governs it; the answer holds for the references
  // up to the first later definition of the id.
  uint16_t index = 0;
  uint32_t to = UINT32_MAX;
  for (uint16_t i = r.pab_node_count; i >= 1 && i < kRenderPabNodes; --i) {
    cdnode d = r.pab_nodes[i];
    if (d == nullptr || RemapPABID(ri, PabDefinitionId(d)) != want) continue;
    if (d->number > at) {
      if (d->number < to) to = d->number;
      continue;
    }
    index = i;
    break;
  }
  const uint32_t from = index != 0 ? r.pab_nodes[index]->number : 0;
  kept = {r.pab_remap_from, from, to, r.pab_remap_count, r.pab_node_count, want, index, true};
  return index;
}
