// The paragraph definitions of a run: the collected definition and style-name nodes, the remap of consolidated
// ids, the hidden, hide-formula and hide-flag id lists and the registry of list definitions, with their lookups.
// The collected definitions and the registry grow with the item (up to 65,535); every other list has a fixed size,
// and what finds its list full is not kept.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "platform/records/cdrecords.h"  // kPabFlagBullet, kPabFlagNumbered
#include "render/renderinfo.h"

constexpr uint16_t kPabFlagHiddenRead = 0x0010;
constexpr uint16_t kPabFlagHiddenPrint = 0x0040;
constexpr uint16_t kPabFlagHideFormula = 0x0800;
constexpr uint16_t kPabFlagHiddenNotes = 0x8000;
constexpr uint16_t kPabIdListLimit = 511;

// The id through the remap pairs (the id itself without a matching pair).
uint16_t RemapPABIDThroughPairs(const render_info* ri, uint16_t id);
inline uint16_t RemapPABID(const render_info* ri, uint16_t id) {
  return ri == nullptr || ri->run.pab_remap_count == 0 ? id : RemapPABIDThroughPairs(ri, id);
}
int IsListedPABID(const render_info* ri, uint16_t id);
int FindHideFormulaPABID(const render_info* ri, uint16_t id, uint16_t* index = nullptr);
int IsFlaggedPABID(const render_info* ri, uint16_t id);
void RegisterPABDefinition(render_info* ri, cdnode definition);
cdnode FindRegisteredPABDefinition(const render_info* ri, uint16_t id);
cdnode FindNumberedListPAB(const render_info* ri, uint16_t id);
cdnode FindBulletListPAB(const render_info* ri, uint16_t id);
// FindNumberedListPAB's and FindBulletListPAB's answers in one look-up: *bulleted only when *numbered is null.
void FindListPABs(const render_info* ri, uint16_t id, cdnode* numbered, cdnode* bulleted);
const char* GetAlignAttribute(const render_info* ri, uint16_t id, int defaultLeft);

// Collects the definition and style-name nodes of a record chain (the render action's pass). 0; 263 when the node
// storage cannot be had or grown (the definitions after that are not collected).
NotesStatus CollectPABNodes(render_info* ri, cdnode first);
// The index in pab_nodes of the definition governing a paragraph reference node (0: none): the latest one before
// it with the same remapped id.
uint16_t FindGoverningPAB(const render_info* ri, cdnode reference);
// The index in pab_nodes of the latest collected definition of the remapped id want numbered at or before at (0:
// none); *to is the number of the first later definition of it (UINT32_MAX: none).
uint16_t LatestDefinition(const render_info* ri, uint16_t want, uint32_t at, uint32_t* to);
// Adds to the id lists (each stops at 511 entries; the hidden list keeps an id once).
void AddHiddenPABID(render_info* ri, uint16_t id);
void AddHideFormulaPABID(render_info* ri, uint16_t id, int32_t result);
void AddHideFlagPABID(render_info* ri, uint16_t id);
// A definition node's PAB id and flags word (0 for a short or missing record).
uint16_t PabDefinitionId(cdnode definition);
uint16_t PabDefinitionFlags(cdnode definition);
