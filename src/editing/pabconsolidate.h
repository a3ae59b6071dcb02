// Paragraph-definition consolidation before a render: the referenced CDPABDEFINITION records of an item are sorted
// into classes of definitions that look the same on a web page, every definition is mapped to the id of its class's
// first definition, and every paragraph reference, hide record, form reference and style name of the loaded list
// is made to name that id. Works on the item's loaded record list in memory; no stored item changes.
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;
struct alter_info;
struct cdlist_info;
struct cdrecord_info;
struct memblock_info;

constexpr uint16_t kHideFormulaListSize = 511;
constexpr uint32_t kConsolidationBlockSize = 65406;
constexpr uint32_t kConsolidationCapacity = 2048;  // definitions the pooled block takes; the table then grows
constexpr uint32_t kConsolidationLimit = 65535;     // definitions a 16-bit count can hold
// Render option bit that makes the comparison stricter (flags bits 0xEA70 must agree too).
constexpr uint32_t kRenderOptionStrictPab = 0x2000;

// The consolidation fields of a render context.
struct pabconsolidation_info {
  memblock_info* definition_block;   // pooled block holding the definition table (null once the table grew)
  cdrecord_info** definitions;       // nodes of the referenced definitions, in record order; an owned array
                                     // of definition_capacity entries when it grew out of the block
  uint16_t definition_count;
  uint32_t definition_capacity;
  uint16_t hide_ids[kHideFormulaListSize];  // PAB ids that have a CDPABHIDE
  uint32_t hide_results[kHideFormulaListSize];
  uint16_t hide_count;               // 0 again when the consolidation ends
  uint16_t* from_ids;                // session pool arrays of definition_count entries
  uint16_t* to_ids;
  uint16_t pair_count;
  uint32_t option_word;              // render options (kRenderOptionStrictPab)
};

// Consolidates the definitions of the loaded list (up to 65,535 of them). 0, or 263 when memory cannot be had (the
// context is then left without tables). A previous definition table and id arrays of the context are released
// first.
NotesStatus ConsolidatePABDefinitionsInList(LSXLsiSession* session, cdlist_info* list,
                                            pabconsolidation_info* context);

// The same on the item of the run's chunk.
NotesStatus ConsolidatePABDefinitions(alter_info* ai, pabconsolidation_info* context);

// The id mapped through the pairs (the id itself without a pair).
uint16_t RemapConsolidatedPABID(const pabconsolidation_info* context, uint16_t id);

// Releases the definition table and the id arrays (after the rendering).
void ReleasePABConsolidation(LSXLsiSession* session, pabconsolidation_info* context);
