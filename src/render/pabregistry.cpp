/*
 * Keeps a run's paragraph definitions in two stores and answers look-ups on them. CollectPABNodes
 * fills an array from a record chain, which FindGoverningPAB and GetAlignAttribute search through
 * LatestDefinition by id and position; RegisterPABDefinition fills a registry that is searched by
 * id alone. Look-ups in both stores take the id through the remap pairs first, while the hidden,
 * hide-formula and hide-flag lists compare ids as they are given. Sorted orders and recent answers
 * are kept in the run and written even through a const context, so two threads cannot look things
 * up in one context at the same time.
 */
#include "render/pabregistry.h"

#include <algorithm>
#include <cstring>

#include "editing/pabconsolidate.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "session/lsxsessi.h"

namespace {

constexpr const char* kLabel = "pabreg";
constexpr uint16_t kSigPabDefinition = 0xFF82;
constexpr uint16_t kSigStyleName = 0xA6;
constexpr uint16_t kSigPabReference = 0x83;

// Reads a word of the record, or 0 when the record does not reach to offset + 2. A short record
// therefore looks the same as one that holds 0.
uint16_t Word(cdnode n, uint32_t offset) {
  if (n == nullptr || n->data == nullptr || n->length < offset + 2) return 0;
  return le::U16(n->data, offset);
}

// Up to this many collected definitions (or remap pairs) a look-up scans them; past it, it searches their order
// by id.
constexpr uint16_t kScannedDefinitions = 64;

// The remap pairs ordered by from id, then pair index, made when the pairs changed; false when the order cannot
// be had (the look-up then scans the pairs).
bool OrderRemapPairs(renderrun_info& r) {
  // The order counts as current while the from table's address and the pair count are unchanged.
  // Code that rewrites pairs in place under the same count must also clear pab_remap_order_of, or
  // look-ups go on using the old order.
  if (r.pab_remap_order != nullptr && r.pab_remap_order_of == r.pab_remap_from &&
      r.pab_remap_order_count == r.pab_remap_count)
    return true;
  if (r.pab_remap_order != nullptr) TrackedFree(r.session, __LINE__, kLabel, r.pab_remap_order);
  // Cleared before the allocation, so that a failure leaves nothing that describes an order no
  // longer there.
  r.pab_remap_order_of = nullptr;
  r.pab_remap_order_count = 0;
  r.pab_remap_order =
      static_cast<uint32_t*>(TrackedAlloc(r.session, __LINE__, kLabel, sizeof(uint32_t) * r.pab_remap_count, 0));
  if (r.pab_remap_order == nullptr) return false;
  // Each key packs the from id above the pair index: from id 5 in pair 2 gives 0x00050002. Sorting
  // the plain numbers then groups equal ids and keeps their pairs in table order.
  for (uint16_t i = 0; i < r.pab_remap_count; ++i) r.pab_remap_order[i] = uint32_t{r.pab_remap_from[i]} << 16 | i;
  std::sort(r.pab_remap_order, r.pab_remap_order + r.pab_remap_count);
  r.pab_remap_order_of = r.pab_remap_from;
  r.pab_remap_order_count = r.pab_remap_count;
  return true;
}

}  // namespace

uint16_t PabDefinitionId(cdnode d) { return Word(d, 4); }
uint16_t PabDefinitionFlags(cdnode d) { return Word(d, 62); }

uint16_t RemapPABIDThroughPairs(const render_info* ri, uint16_t id) {
  if (ri == nullptr || ri->run.pab_remap_count == 0) return id;
  auto& r = const_cast<render_info*>(ri)->run;
  if (r.pab_remap_count > kScannedDefinitions && r.pab_remap_from != nullptr && r.pab_remap_to != nullptr &&
      OrderRemapPairs(r)) {
    // The first pair whose from id is the id.
    const uint32_t* const end = r.pab_remap_order + r.pab_remap_order_count;
    // The id with a zero index is the lowest key the id can have, so for id 5 the search for
    // 0x00050000 lands on its lowest pair, or on a greater id when it has none. That is why the id
    // is compared again below.
    const uint32_t* k = std::lower_bound(static_cast<const uint32_t*>(r.pab_remap_order), end, uint32_t{id} << 16);
    return k != end && *k >> 16 == id ? r.pab_remap_to[*k & 0xFFFF] : id;
  }
  // The view only borrows the run's arrays for this one call.
  pabconsolidation_info view{};
  view.from_ids = ri->run.pab_remap_from;
  view.to_ids = ri->run.pab_remap_to;
  view.pair_count = ri->run.pab_remap_count;
  return RemapConsolidatedPABID(&view, id);
}

// The id is not remapped here: it must be in the same form as the ids that were added.
int IsListedPABID(const render_info* ri, uint16_t id) {
  for (uint16_t i = 0; i < ri->run.hidden_pab_count && i < kRenderPabIdLists; ++i)
    if (ri->run.hidden_pab_ids[i] == id) return 1;
  return 0;
}

// Gives the first entry of the id, so for an id added twice the earlier result is the one found.
// The index is left untouched when there is no match.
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
  // The count goes up only here, after the id is stored, so that the id and its result share one
  // index. Any nonzero result is stored as 1.
  ri->run.hide_formula_results[ri->run.hide_formula_count++] = result != 0 ? 1 : 0;
}

void AddHideFlagPABID(render_info* ri, uint16_t id) {
  if (ri->run.hide_flag_count >= kPabIdListLimit) return;
  ri->run.hide_flag_pab_ids[ri->run.hide_flag_count++] = id;
}

namespace {
// Room for one more registered definition; false when the storage cannot be had or grown.
bool MakeRoomForRegistry(render_info* ri) {
  renderrun_info& r = ri->run;
  if (r.pab_registry_first == nullptr) {
    r.pab_registry_first =
        static_cast<uint16_t*>(TrackedAlloc(r.session, __LINE__, kLabel, sizeof(uint16_t) * kRenderPabIds, 1));
    if (r.pab_registry_first == nullptr) return false;
  }
  if (r.pab_registry_count < r.pab_registry_capacity) return true;
  // Doubling always gains room here: the caller turns away a full registry first, so a capacity
  // cut to the limit is still above the count.
  uint32_t capacity = r.pab_registry_capacity != 0 ? r.pab_registry_capacity * 2 : kRenderPabRegistry;
  if (capacity > kRenderPabRegistryLimit) capacity = kRenderPabRegistryLimit;
  auto* nodes = static_cast<cdnode*>(TrackedAlloc(r.session, __LINE__, kLabel, sizeof(cdnode) * capacity, 0));
  auto* next = static_cast<uint16_t*>(TrackedAlloc(r.session, __LINE__, kLabel, sizeof(uint16_t) * capacity, 0));
  // Both arrays must be there before either old one is given up. If one allocation fails, the
  // other is released and the registry stays as it was.
  if (nodes == nullptr || next == nullptr) {
    if (nodes != nullptr) TrackedFree(r.session, __LINE__, kLabel, nodes);
    if (next != nullptr) TrackedFree(r.session, __LINE__, kLabel, next);
    return false;
  }
  if (r.pab_registry != nullptr) {
    std::memcpy(nodes, r.pab_registry, sizeof(cdnode) * r.pab_registry_count);
    std::memcpy(next, r.pab_registry_next, sizeof(uint16_t) * r.pab_registry_count);
    TrackedFree(r.session, __LINE__, kLabel, r.pab_registry);
    TrackedFree(r.session, __LINE__, kLabel, r.pab_registry_next);
  }
  r.pab_registry = nodes;
  r.pab_registry_next = next;
  r.pab_registry_capacity = capacity;
  return true;
}
}  // namespace

// Entries of one id form a chain through pab_registry_next, starting at pab_registry_first. Links
// hold the entry index plus 1 so that 0 can mean the end: the first entry ever registered, index
// 0, is linked as 1.
NotesStatus RegisterPABDefinition(render_info* ri, cdnode definition) {
  if (ri == nullptr || definition == nullptr) return NOERROR;
  renderrun_info& r = ri->run;
  // A kept answer may say that an id has no definition, which this registration can make untrue.
  for (auto& e : r.pab_kept.registered) e = {};
  // The entries of the definition's id, in the order registered: the node itself is kept once.
  const uint16_t id = PabDefinitionId(definition);
  uint16_t tail = 0;  // 1 + the last entry of the id
  if (r.pab_registry_first != nullptr) {
    for (uint16_t e = r.pab_registry_first[id]; e != 0; e = r.pab_registry_next[e - 1]) {
      // Nodes are compared by address, so different nodes with the same id each get an entry.
      if (r.pab_registry[e - 1] == definition) return NOERROR;
      tail = e;
    }
  }
  // A definition that finds the registry full is dropped without an error. The check stands before
  // the growth, which relies on it.
  if (r.pab_registry_count >= kRenderPabRegistryLimit) return NOERROR;
  if (!MakeRoomForRegistry(ri)) return ERR_MEMORY;
  const uint16_t entry = r.pab_registry_count++;
  r.pab_registry[entry] = definition;
  r.pab_registry_next[entry] = 0;
  (tail != 0 ? r.pab_registry_next[tail - 1] : r.pab_registry_first[id]) = static_cast<uint16_t>(entry + 1);
  return NOERROR;
}

namespace {
// The first registered definition of the id (null: none), kept per id until a definition is registered.
cdnode FirstRegistered(const render_info* ri, uint16_t id) {
  const uint16_t want = RemapPABID(ri, id);
  // Four slots chosen by the low two bits of the id: ids 5 and 9 share slot 1 and displace each
  // other. The slot is keyed by the remapped id, so a change of the remap pairs cannot make it
  // answer for the wrong id.
  auto& kept = const_cast<render_info*>(ri)->run.pab_kept.registered[want & 3];
  if (kept.known && kept.id == want) return kept.definition;
  const renderrun_info& r = ri->run;
  const uint16_t entry = r.pab_registry_first != nullptr ? r.pab_registry_first[want] : 0;
  const cdnode found = entry != 0 ? r.pab_registry[entry - 1] : nullptr;
  // A miss is kept too, with a null definition, so known is what tells a kept miss from an empty
  // slot.
  kept = {found, want, true};
  return found;
}

// Tests the flag on the id's first definition alone: when that one lacks it the answer is null,
// even if a later definition of the same id has it.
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

namespace {
// Room for entry count + 1 of the collected nodes (entry 0 stays unused); false when the storage cannot be had.
bool MakeRoomForNodes(render_info* ri, uint32_t count) {
  renderrun_info& r = ri->run;
  // The count must stay below the capacity because it is itself the index to be written: a
  // capacity of 4 holds indexes 0 to 3, so index 3 fits and index 4 makes it grow.
  if (r.pab_nodes != nullptr && count < r.pab_node_capacity) return true;
  uint32_t capacity = r.pab_nodes != nullptr && r.pab_node_capacity != 0 ? r.pab_node_capacity : kRenderPabNodes;
  while (capacity <= count) capacity *= 2;
  // The extra place is for the unused entry 0, so the highest index allowed still fits.
  if (capacity > kRenderPabNodeLimit + 1u) capacity = kRenderPabNodeLimit + 1u;
  auto* grown = static_cast<cdnode*>(TrackedAlloc(r.session, __LINE__, kLabel, sizeof(cdnode) * capacity, 1));
  if (grown == nullptr) return false;
  if (r.pab_nodes != nullptr) {
    // The whole old capacity is copied, which takes in the unused entry 0 without needing the node
    // count.
    if (r.pab_node_capacity != 0) std::memcpy(grown, r.pab_nodes, sizeof(cdnode) * r.pab_node_capacity);
    TrackedFree(r.session, __LINE__, kLabel, r.pab_nodes);
  }
  r.pab_nodes = grown;
  r.pab_node_capacity = capacity;
  return true;
}

// The order of the collected definitions by remapped id, then index, made when the nodes or the remap pairs
// changed; false when there are few definitions or the order cannot be had (the look-up then scans).
bool OrderByID(const render_info* ri) {
  auto& r = const_cast<render_info*>(ri)->run;
  if (r.pab_node_count <= kScannedDefinitions) return false;
  // Besides the node count this compares the remap table's address and size, because the keys hold
  // remapped ids and go stale when the pairs change.
  if (r.pab_order != nullptr && r.pab_order_nodes == r.pab_node_count && r.pab_order_remap == r.pab_remap_from &&
      r.pab_order_remap_count == r.pab_remap_count)
    return true;
  if (r.pab_order != nullptr) TrackedFree(r.session, __LINE__, kLabel, r.pab_order);
  r.pab_order = static_cast<uint32_t*>(
      TrackedAlloc(r.session, __LINE__, kLabel, sizeof(uint32_t) * r.pab_node_count, 0));
  if (r.pab_order == nullptr) return false;
  uint16_t count = 0;
  bool numbered = true;
  uint32_t last = 0;
  for (uint32_t i = 1; i <= r.pab_node_count; ++i) {
    const cdnode d = r.pab_nodes[i];
    if (d == nullptr) continue;
    // Notes whether node numbers never fall as the index rises. Only then are the definitions of
    // one id, sorted by index, also sorted by number, which the binary search in LatestDefinition
    // depends on.
    numbered = numbered && d->number >= last;
    last = d->number;
    r.pab_order[count++] = static_cast<uint32_t>(RemapPABID(ri, PabDefinitionId(d))) << 16 | i;
  }
  std::sort(r.pab_order, r.pab_order + count);
  // Can be less than the node count, as null nodes get no key.
  r.pab_order_count = count;
  r.pab_order_nodes = r.pab_node_count;
  r.pab_order_remap = r.pab_remap_from;
  r.pab_order_remap_count = r.pab_remap_count;
  r.pab_order_numbered = numbered;
  return true;
}
}  // namespace

// Walks the id's definitions from the highest index down, passing those numbered after at and
// noting the lowest such number in *to. With definitions 1, 2 and 3 of an id numbered 10, 30 and
// 50, at 35 gives index 2 and *to 50; at 5 gives 0 and *to 10.
uint16_t LatestDefinition(const render_info* ri, uint16_t want, uint32_t at, uint32_t* to) {
  const renderrun_info& r = ri->run;
  *to = UINT32_MAX;
  if (r.pab_nodes == nullptr) return 0;
  if (!OrderByID(ri)) {
    for (uint16_t i = r.pab_node_count; i >= 1; --i) {
      cdnode d = r.pab_nodes[i];
      if (d == nullptr || RemapPABID(ri, PabDefinitionId(d)) != want) continue;
      if (d->number > at) {
        if (d->number < *to) *to = d->number;
        continue;
      }
      return i;
    }
    return 0;
  }
  const uint32_t* const end = r.pab_order + r.pab_order_count;
  const uint32_t* lo = std::lower_bound(static_cast<const uint32_t*>(r.pab_order), end, uint32_t{want} << 16);
  // The index part 0xFFFF is the highest possible, so lo to hi spans every key of the id.
  const uint32_t* hi = std::upper_bound(lo, end, uint32_t{want} << 16 | 0xFFFF);
  auto node = [&r](const uint32_t* k) { return r.pab_nodes[*k & 0xFFFF]; };
  if (r.pab_order_numbered) {
    // The definitions of the id numbered at or before at come first.
    const uint32_t* after = std::partition_point(lo, hi, [&](const uint32_t& k) { return node(&k)->number <= at; });
    if (after != hi) *to = node(after)->number;
    return after != lo ? static_cast<uint16_t>(after[-1] & 0xFFFF) : 0;
  }
  // The numbers are out of order, so the keys of the id are walked backwards just as the scan
  // above walks the nodes.
  for (const uint32_t* k = hi; k != lo;) {
    --k;
    if (node(k)->number > at) {
      if (node(k)->number < *to) *to = node(k)->number;
      continue;
    }
    return static_cast<uint16_t>(*k & 0xFFFF);
  }
  return 0;
}

// Returns a string literal, so the caller has nothing to release. Only values 1 and 3 of the word
// at offset 6 have a text of their own; any other value, or no definition before the current node,
// gives the default.
const char* GetAlignAttribute(const render_info* ri, uint16_t id, int defaultLeft) {
  const char* result = defaultLeft ? " align='left'" : "";
  if (ri == nullptr || ri->run.current_node == nullptr || ri->run.pab_nodes == nullptr) return result;
  uint32_t to = 0;
  const uint16_t i = LatestDefinition(ri, RemapPABID(ri, id), ri->run.current_node->number, &to);
  if (i == 0) return result;
  const uint16_t justification = Word(ri->run.pab_nodes[i], 6);
  if (justification == 1) return " align='right'";
  if (justification == 3) return " align='center'";
  return result;
}

NotesStatus CollectPABNodes(render_info* ri, cdnode first) {
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  if (ri->run.pab_nodes == nullptr && !MakeRoomForNodes(ri, ri->run.pab_node_count + 1u)) return ERR_MEMORY;
  for (auto& e : ri->run.pab_kept.governing) e = {};
  // Zero never matches here, since an order is only used for more than 64 nodes.
  ri->run.pab_order_nodes = 0;  // the order is made again at the next look-up
  uint16_t& styles = ri->settings.style_name_count;
  if (styles < kRenderStyleNames) {
    ri->run.style_name_nodes[styles] = nullptr;
    ++styles;
  }
  NotesStatus status = NOERROR;
  for (cdnode n = first; n != nullptr; n = n->next) {
    if (n->signature == kSigPabDefinition && ri->run.pab_node_count < kRenderPabNodeLimit) {
      if (!MakeRoomForNodes(ri, ri->run.pab_node_count + 1u)) {
        status = ERR_MEMORY;
        // The walk goes on after a failed growth so that style names further along the chain are
        // still collected.
        continue;
      }
      ri->run.pab_nodes[++ri->run.pab_node_count] = n;
    } else if (n->signature == kSigStyleName && styles < kRenderStyleNames - 1) {
      ri->run.style_name_nodes[++styles] = n;
    }
  }
  return status;
}

uint16_t FindGoverningPAB(const render_info* ri, cdnode reference) {
  if (ri == nullptr || reference == nullptr || ri->run.pab_nodes == nullptr) return 0;
  if (reference->signature != kSigPabReference) return 0;
  const uint16_t want = RemapPABID(ri, Word(reference, 2));
  const uint32_t at = reference->number;
  const renderrun_info& r = ri->run;
  auto& kept = const_cast<render_info*>(ri)->run.pab_kept.governing[want & 3];
  // The node count and the remap table are part of the match, since a new definition or changed
  // pairs could give the id another governing definition.
  if (kept.known && kept.id == want && kept.count == r.pab_node_count && kept.remap == r.pab_remap_from &&
      kept.remap_count == r.pab_remap_count && kept.from <= at && at < kept.to)
    return kept.index;
  // The latest definition of the id at or before the reference governs it; the answer holds for the references
  // up to the first later definition of the id.
  uint32_t to = UINT32_MAX;
  const uint16_t index = LatestDefinition(ri, want, at, &to);
  // With no governing definition the range starts at 0, so the kept answer "none" covers
  // everything before the id's first definition. For definitions numbered 10 and 50, a reference
  // at 35 keeps the range 10 to 49, and one at 5 keeps 0 to 9.
  const uint32_t from = index != 0 ? r.pab_nodes[index]->number : 0;
  kept = {r.pab_remap_from, from, to, r.pab_remap_count, r.pab_node_count, want, index, true};
  return index;
}
