// The item's internal style mappings made by the document frame: the opening and closing tags of each font.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "platform/records/types.h"
#include "render/renderinfo.h"

// The status of a font whose tags could not be built.
constexpr NotesStatus kRenderNotBuilt = 257;

// Records the tags of the font on the rendered item unless it has them already (the writer's state is kept).
NotesStatus RecordStyleMapping(render_info* ri, FONTID font, const uint8_t* textColor, int rightToLeft);

// Records the tags of every font of the stretch's text runs (a CDTEXTEFFECT gives the font of the next run).
NotesStatus RecordStyleMappings(render_info* ri);
