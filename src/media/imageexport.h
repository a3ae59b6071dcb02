// Image data out of rich text and out of image resource design notes, and inline graphics into image resources.
//
// The image of a record chain is the first bitmap header (0x95) or CDIMAGEHEADER (0x7D) met walking forward from
// the given node; a CDTEXT, CDPARAGRAPH or CDPABREFERENCE met first means there is none. An image header is usable
// when a CDIMAGESEGMENT follows it, directly or after the extended image header (0x52, written for PNG); its data
// is the payload of the consecutive segments, each taken as its DataSize bounded by its own record.
//
// Image resources: design notes of class 4 whose "$Flags" hold "i", the graphic's records in "$ImageData" items.
// Image readers (file and base64) skip a PNG's extended header; the resource writer copies it with the graphic.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/api.h"
#include "session/base64.h"

class LSXLsiSession;
struct cdrecord_info;
struct render_info;

// Writes the image data to the file (created or truncated, owner read and write). context is any record whose
// first member is the session (alter_info, a render context's owner); a bitmap goes to the graphic converter
// (ConvertBitmapToFile), which answers 257 while it is not part of the build. 0; 1028 for no usable image or a
// file that cannot be created or written whole (a partial file is removed).
NotesStatus ExportGraphicToFile(void* context, const char* path, cdrecord_info* first);

// Copies the image data of the first image header into buffer, which holds size + 1 bytes, and terminates it.
// Returns size when the data is exactly size bytes; otherwise 0 with the buffer's first size + 1 bytes zeroed
// (also for a missing argument or no image).
uint32_t CopyImageDataToBuffer(cdrecord_info* first, uint8_t* buffer, uint32_t size);

// Writes the image data of the named image resource to the file. 0; 263 when no item object can be made; 1028
// when the resource cannot be connected or holds no usable image, or the file cannot be written.
NotesStatus ExportImageResourceToFile(LSXLsiSession* session, const char* server, const char* databasePath,
                                      const char* name, const char* path);

// The named image resource of the database as base64 behind prefix (may be null). With a file, the prefix and the
// text go to the file and the result is null. Otherwise a new buffer holding them, terminated; *length (when
// given) receives the number of characters the encoder produced (prefix excluded). When heapAllowed is given it is
// set to 0, and to 1 when the buffer is above 64,893 bytes and comes from the system heap (std::free it); else the
// buffer is the session pool's (TrackedFree). Null on every failure. context: the render context whose output
// takes the text in flush-sized pieces, or null.
char* EncodeImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, FILE* file, uint32_t* length,
                          int* heapAllowed, const char* prefix, Base64LineKind kind, int32_t lines,
                          render_info* context);

// Frees a buffer of EncodeImageResource by its heap flag.
void FreeEncodedImageResource(LSXLsiSession* session, char* buffer, int heap);

// Makes an image resource named name from the graphic at first: a CDGRAPHIC followed by a CDIMAGEHEADER, the
// extended image header when present, and CDIMAGESEGMENTs (else 1028). An existing resource of that name is kept
// with status 0 unless replace is set; then it is deleted only after the new one is saved. The copied CDGRAPHIC
// loses its destination size and resize word. 0, or the first failing status of the note store.
NotesStatus CreateImageResourceFromGraphic(const char* name, cdrecord_info* first, DBHANDLE db, int replace);
