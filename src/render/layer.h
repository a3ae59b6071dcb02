// Layers and layout regions: content placed at fixed positions. A layer (CDBEGIN ... CDEND of 0x6C) becomes one
// positioned div with its content inside; a layout region (CDLAYOUT ... CDLAYOUTEND) a relatively positioned div
// holding one absolutely positioned div per field, graphic and text box.
#pragma once

#include <cstdint>
#include <string>

#include "platform/api.h"
#include "platform/records/types.h"
#include "render/renderinfo.h"
#include "render/writertable.h"

// Renders the layer whose CDBEGIN (or layer record) is current_node and leaves current_node after the layer.
// The status of the content's walk, or 0. Another record, or none: nothing written, 0.
NotesStatus PXMLL(render_info* ri, uint16_t bracketSignature, uint16_t nestingLevel);

// Renders the layout region whose CDLAYOUT is current_node and leaves current_node after its CDLAYOUTEND (none at
// the end of the list). The status of the last element writer called, or 0. Another record: nothing, 0.
NotesStatus ProcessXMLLayout(render_info* ri, uint16_t nestingLevel);

// The CSS declarations of a font as a run would write them (built only: nothing is written, closed or pushed, and
// the run state is kept). Empty when the font needs none.
std::string FontDeclarationsOf(render_info* ri, FONTID font, int rightToLeft);

// Lists the layer and layout writers in the writer table.
void ListLayerWriters(RenderWriterFn* table);
