// Collapsible sections: a section bar (CDBAR) becomes a custom opening and closing text, an expand/collapse block
// pair driven by the fixed expandCollapseSection script, or a rich header (eleven border kinds) with a content div;
// the section's content renders after it and is closed at its hotspot's end.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "render/renderinfo.h"
#include "render/writertable.h"

struct cdrecord_info;

// Writes the section of the bar at current_node and leaves current_node on the record after the bar.
// fromHotspot: the hotspot writer meets the bar (its own variant of the markup); v4Hotspot: that hotspot began
// with a CDV4HOTSPOTBEGIN. Always 0.
NotesStatus WriteSectionBar(render_info* ri, int fromHotspot, int v4Hotspot);

// A section hotspot begins (its begin record at begin, hotspot_level already raised): the first bar after it,
// before the next hotspot end, is remembered at the current level.
void RememberSectionBar(render_info* ri, cdrecord_info* begin);

// At a hotspot end, before hotspot_level is lowered: a rich section of this level closes what its content left
// open inside the current cell, then its content div and wrapper.
void CloseRichSection(render_info* ri);

// At a hotspot end, before hotspot_level is lowered: the script-driven blocks of this level close their content
// divs (blocks of enclosing levels stay open). fromHotspot: the hotspot writer's rule (script form only);
// otherwise the walker's (also the rich form, not while a link is open).
void CloseSectionBlocks(render_info* ri, int fromHotspot);

// Lists the section bar and section close writers in the writer table.
void ListSectionWriters(RenderWriterFn* table);
