// Rendering a chunk's content as a document: the chunk's targets through the render action, into one text.
#pragma once

#include <string>

#include "platform/api.h"
#include "session/export.h"

class ZeltoRTChunk;

// Renders the chunk's content with the conversion options into text: doctype "XHTML 1.0", "HTML" or "Plain
// Text". A full HTML or XHTML document gets its document type, html, head and title before the rendered head and
// body (a "Generation=Fragment" render is the body content only). 0, or the status of the render (257 when the
// chunk has no item; 263 when the text does not fit the 65,406-byte output).
ZELTO_API NotesStatus RenderChunkText(ZeltoRTChunk* chunk, const char* doctype, const char* options,
                                      std::string* text);
