// The rendered item's own style mappings (its renderer list): markup that stands in for the renderer's own around
// text runs of a font and around paragraphs of a style name or definition.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "render/renderinfo.h"

// Whether the run's item has a renderer list, looked up in the item and kept for the run.
bool LookUpRendererList(const render_info* ri);

// True when the rendered item has renderer mappings or one of them is open (a cheap test for the hot paths).
inline bool HasItemStyleMappings(const render_info* ri) {
  const renderrun_info& r = ri->run;
  if (r.open_style_mapping_count != 0 || r.style_mapping_in_force != nullptr) return true;
  if (r.pab_kept.renderer_known && r.pab_kept.renderer_item == r.rt_item) return r.pab_kept.renderer_list;
  return LookUpRendererList(ri);
}

// Brings the open run mappings up to date for a run (or button label) of this font: open mappings the font no
// longer matches are closed (with the mappings opened inside them), matching mappings of the item's renderer list
// that are not open yet are opened (at most 10 open).
void UpdateRunStyleMappings(render_info* ri, FONTID font);

// True when the paragraph's mapping in force keeps the runs from writing font tags (its flag 0x20).
bool StyleMappingSuppressesFontTags(const render_info* ri);

// The mapping step of a paragraph reference (ref, its remapped id): closes the mapping in force as the paragraph
// change asks, then takes the first mapping of the item's renderer list that fits the paragraph and writes its
// texts. True when a mapping was taken (the paragraph then writes no element of its own).
bool ApplyParagraphStyleMapping(render_info* ri, cdrecord_info* ref, uint16_t id);
