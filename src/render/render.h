// Rendering a chunk's content as a document into one text, through the chunk document driver (src/export/).
#pragma once

#include <cstdio>
#include <string>

#include "platform/api.h"
#include "session/export.h"

class ZeltoRTChunk;

// Renders the chunk's content with the conversion options into text: doctype "XHTML 1.0", "HTML" or "Plain
// Text". The document is written by the chunk document driver, as ZeltoRTChunk::GenerateHTML writes it but with
// the options as given: a full HTML or XHTML document ("Generation=Document") gets its document type, html, the
// generator comment, head and title ("Title=", else the note's "Title" or "Subject") before the rendered head and
// body; "Preface=", "Postscript=", "Doctype=", "OpeningTag=", "HeadTag=" and "Capsule=" apply. A "Generation=
// Fragment" render, the default, is the body content only.
//
// Output of any size: the render flushes its working buffer into *text piece by piece, so the text grows with
// the item (memory about the size of the result); pictures follow "DataImages=" whatever their size. Plain text
// comes in the output character set ("Charset=", "CharsetNum="); the HTML types write each character in it or as
// a character reference. "ICS=" gives the text folded and escaped as iCalendar text. 0, or the status of the render
// (257 when the chunk has no item, and for the data formats "JSON=", "CSV=", "XML=", which this call does not write;
// 263 when memory runs out). On a failure *text holds what was rendered before it.
ZELTO_API NotesStatus RenderChunkText(ZeltoRTChunk* chunk, const char* doctype, const char* options,
                                      std::string* text);

// The same render written to an open file as it is made, so that the document is never held whole in memory
// (standard output of a program, a file of any size): the file gets exactly the text RenderChunkText gives, and
// is flushed at the end. 0, a status of the render as above, or 3021 when writing the file failed (what was written
// before stays); 257 also for a null file.
ZELTO_API NotesStatus RenderChunkToFile(ZeltoRTChunk* chunk, const char* doctype, const char* options,
                                        std::FILE* file);
