// The writer table of the walk: which writer a record goes to (signature -> slot), and the slots the writers call
// each other through. A slot whose writer is not built yet writes nothing, steps over its record as an unlisted
// signature is stepped over, and logs one debug line naming itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "render/renderinfo.h"

enum class RenderSlot : uint8_t {
  kSkip,               // stepped over, nothing written
  kTextProperties,     // 0xFF68
  kHotspot,            // hotspot begin records
  kText,               // CDTEXT, CDBIDI_TEXT
  kField,
  kKeyword,
  kDocumentLink,
  kSectionBar,
  kHorizontalRule,
  kAnchor,
  kPassthrough,
  kTableBegin,         // CDPRETABLEBEGIN, CDTABLEBEGIN and its nested form
  kTableCell,
  kTableEnd,
  kBlockEnd,           // CDEND
  kLanguageEnd,
  kLanguageBegin,
  kHotspotEnd,
  kParagraph,
  kParagraphReference,
  kGraphic,
  kLayout,
  kBegin,              // CDBEGIN
  // Slots the writers call each other through.
  kTable,
  kCell,
  kSectionClose,
  kImageMap,
  kLayer,
  kButton,
  kEmbeddedControl,
  kEmbeddedView,
  kPrologueSurvey,
  kCount
};

// A writer: renders the context's current node (and what belongs to it) and leaves current_node on the next node
// to render. Its status stops the walk when not 0.
using RenderWriterFn = NotesStatus (*)(render_info* ri, uint16_t nestedDatatype, uint16_t nestingLevel);

struct renderroute_info {
  uint16_t signature;
  RenderSlot slot;
};
// The routing, one row per signature.
extern const renderroute_info render_routes[];
extern const size_t render_route_count;

// The slot of a signature; kSkip for a signature not listed.
RenderSlot RenderSlotOf(uint16_t signature);
// The name of a slot, as the not-yet line gives it.
const char* RenderSlotName(RenderSlot slot);

// The writer of a slot: one constant table, made once from the lists of the files that hold the writers (each
// file's List...Writers, gathered by ListRenderWriters in dispatch.cpp); a slot no file lists has the not-yet
// writer.
RenderWriterFn GetRenderWriter(RenderSlot slot);
// A file's list puts its writers in the table through this.
inline void ListRenderWriter(RenderWriterFn* table, RenderSlot slot, RenderWriterFn writer) {
  if (slot < RenderSlot::kCount && slot != RenderSlot::kSkip) table[static_cast<size_t>(slot)] = writer;
}
// Calls a slot's writer with the context.
NotesStatus CallRenderWriter(RenderSlot slot, render_info* ri, uint16_t nestedDatatype, uint16_t nestingLevel);

// Dispatches the context's current node by its signature. No current node: 0, nothing done.
NotesStatus DispatchRenderRecord(render_info* ri, uint16_t nestedDatatype, uint16_t nestingLevel);
