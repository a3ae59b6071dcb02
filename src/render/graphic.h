// Pictures of the record stream as img elements: their source (inline data, message parts, server URLs, files
// saved beside the output, image resources), sizes, borders, alignment, alternate texts and image maps.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "render/renderinfo.h"
#include "render/writertable.h"

class LSXLsiSession;

// Renders the picture whose CDGRAPHIC is the current node (or a CDBEGIN bracketing one) as one img element, with its
// image map before it. signature: the enclosing block's (unused); nestingLevel: passed on, plus one, to the image
// map. current_node is left on the CDGRAPHIC, except where the picture is skipped or suppressed (then on the last
// record of the picture). 0; 263 when a work block cannot be had; otherwise the status of the last failing save,
// export, lookup or flush, while the element is complete.
NotesStatus PXMLGr(render_info* ri, uint16_t signature, uint16_t nestingLevel);

// The path (relative to the data directory) of the database with this replica id (two 32-bit words, the first the
// low one) into path (at least 256 bytes). 257 for a null argument. When the lookup fails the path is
// "__%08X%08X.nsf" of the second and the first word and the failure's status is returned.
NotesStatus LocateReplicaPath(LSXLsiSession* session, const uint8_t replicaId[8], char* path);

// Lists the graphics writer in the writer table.
void ListGraphicWriters(RenderWriterFn* table);
