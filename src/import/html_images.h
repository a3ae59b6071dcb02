// Images of the HTML import: img and v:imagedata elements become graphics (from the session's archive, data:
// addresses, inline images of a MIME message, image resources, files of the editor's html directory, attachments,
// the item's own graphics) or graphics that refer to their picture by its address, followed by the hotspots of the
// image map the element names.
#pragma once

#include "import/htmldom.h"
#include "platform/api.h"

struct alter_info;
struct htmlimport_info;

// Converts one img or v:imagedata element at the import's cursor. The status of the last record write or builder
// call, 0 when nothing was written; a failed record write is also kept in info->status (it ends the import).
NotesStatus ConvertImage(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth);

// The walker's entry for img and v:imagedata.
int ImportImageEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* element, int depth);
