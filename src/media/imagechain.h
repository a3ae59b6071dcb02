// The image data of a record chain (an image header 0x7D, optionally the extended header 0x52, then the segments
// 0x7C) and of a named image resource of a database: its first segment and declared size, its base64 encodings
// (lengths, into a buffer, a file, the render output or a named session cache) and its MD5 digest.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/api.h"
#include "session/base64.h"
#include "session/md5.h"

struct cdrecord_info;
struct cdlist_info;
struct render_info;
class LSXLsiSession;
class ZeltoRTItem;

namespace base64detail {
// The image that starts at this header node: a 0x7D followed by a segment (0x7C), or by a 0x52 and then a
// segment. Gives the first segment node, or null when the node does not start an image so.
cdrecord_info* FirstImageSegment(const cdrecord_info* header);
// The image's declared data size: byte 4 of the second image header when present, else byte 12 of the header.
uint32_t DeclaredImageSize(const cdrecord_info* header);
// The first image of a named image resource: the resource's "$ImageData" record list and its first image header.
struct ImageResource {
  ZeltoRTItem* item = nullptr;
  NOTEHANDLE note = NULLHANDLE;
  cdlist_info* list = nullptr;
  cdrecord_info* header = nullptr;
};
// 0; the status of the design lookup, the open or the connect; 546 without a record list or an image header.
// CloseImageResource releases everything on every path.
NotesStatus OpenImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, ImageResource* r);
void CloseImageResource(LSXLsiSession* session, ImageResource* r);
}  // namespace base64detail

// Whether the segments of the image that starts at this header fall short of the data size or the segment count its
// header records: a part of the item that held some of them is gone, and what is left is no whole picture. More
// bytes or segments than recorded are not short. False for a node that does not start an image with segments.
bool ImageSegmentsFallShort(const cdrecord_info* header);

// Base64EncodedLength of the declared data size of the image that starts at this image header node; 0 when the node
// is not an image header (0x7D) or nothing follows it.
uint32_t Base64ImageEncodedLength(const cdrecord_info* header, uint16_t lfFlag, int32_t lines);
// Exact length of what Base64EncodeImageChain writes for the image at this header with this kind, without a render
// context; 0 when the node does not start an image.
uint64_t Base64ImageExactLength(const cdrecord_info* header, Base64LineKind kind, int32_t lines);
// The same for the first image of the named image resource of the database; 0 on any failure.
uint32_t EncodeImageResourceLength(LSXLsiSession* session, DBHANDLE db, const char* name, uint16_t lfFlag,
                                   int32_t lines);

// Encodes the image data of the image that starts at this header (0x7D, optionally 0x52, then segments): the
// payload of every consecutive segment. Destinations as Base64EncodeBuffer. With a context whose flush size is not 0
// (and an installed render stage), whenever the buffer holds more than half the flush size after a line, its text
// is passed to the render output and the buffer starts again; the result is the count still in the buffer.
uint32_t Base64EncodeImageChain(char* output, uint32_t capacity, cdrecord_info* header, FILE* file,
                                Base64LineKind kind, int32_t lines, render_info* context);

// Cache encoder of an image's data (see the cache encoders of session/base64.h); lays lines out as the whole-line
// encoders, without the blanks of kind 2.
uint32_t Base64EncodeImageResource(LSXLsiSession* session, const char* cacheName, cdrecord_info* header,
                                   Base64LineKind kind, int32_t lines);

// Exactly the declared size's worth of the image's data: zeros stand for bytes the segments lack, bytes beyond are
// ignored. 257 when the node does not start an image.
NotesStatus MD5OfImageChain(cdrecord_info* header, char* out);
NotesStatus MD5OfImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, char* out);
