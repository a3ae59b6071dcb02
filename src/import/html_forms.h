// Form fields and positioned layers of the HTML import: input and textarea elements become edit controls of rich
// text (a hotspot holding the field's text, its size and colours, and the control), positioned elements layers.
#pragma once

#include "import/htmldom.h"
#include "platform/api.h"

struct alter_info;
struct htmlimport_info;

// One input or textarea element as an edit control at the import's cursor: the status of the last record
// operation; 0 and nothing written for any other element. The import's open link hotspot state is left as found.
NotesStatus ConvertFormField(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth);
// One positioned element as a layer: the layer builder's status, 263 when its option text cannot be had.
NotesStatus ConvertPositionedLayer(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth);

// The walker's entries: a field's own text is not walked again (kWalkSkip); a layer's children are.
int ImportFormFieldEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth);
int ImportLayerEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth);
