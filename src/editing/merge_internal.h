// The working state of one merge and the carrying of the objects copied records name (merge_objects.cpp).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/api.h"

struct alter_info;
struct cdrecord_info;

// Lives on the stack of MergeRichText; the run's alter_info points at it while the merge runs.
struct mergecontext_info {
  std::unordered_map<uint16_t, uint16_t> pab_map;  // source paragraph id -> target id (grows as needed)
  std::vector<const cdrecord_info*> target_definitions;
  bool target_definitions_read = false;
  std::vector<uint8_t> record;  // the record being rewritten
  std::vector<uint8_t> built;   // a record built in its place
  const uint8_t* original = nullptr;  // the source bytes of the record being rewritten
  bool lend = false;                  // unchanged records may lend their bytes to the output list
  bool stashed = false;               // field records wait in the chunk's work buffers
};

// After a copied record was handled: a link by index becomes a link that carries its NOTELINK; an OLE object or
// an attachment a record names is copied into the target note; a field is written with its events. 0, or the
// status that ends the merge (546 for an object the source note does not hold counts as success).
NotesStatus CarryNamedObjects(alter_info* ai, mergecontext_info* ctx, std::vector<uint8_t>& record,
                              uint16_t signature);

// Frees the field work buffers a merge filled and not used.
void ReleaseFieldSlots(alter_info* ai);
