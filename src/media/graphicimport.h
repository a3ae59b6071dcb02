// Inline graphics of rich text from image bytes or image files: a CDGRAPHIC, a CDIMAGEHEADER, for PNG the extended
// image header, the bytes in CDIMAGESEGMENTs of at most 10,240 bytes, and the optional alternate text, border,
// extra attributes and alignment records, bracketed by CDBEGIN/CDEND when any is given.
//
// The image is measured (the platform's image reader) before anything is written, so an image that is refused
// writes nothing.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "richtext/cdwriter.h"

class LSXLsiSession;
struct editrun_info;
struct cdrecord_info;

// A writing context: the session, then the writer through which records go. An editing run (richtext/editrun.h)
// has this shape, so either may be given where a context is asked for.
struct graphicwriter_info {
  LSXLsiSession* session;
  cdwriter_info writer;
};

struct graphicoptions_info {
  const char* alt_text = nullptr;
  const char* alignment = nullptr;  // "left"/"right" float, else "top", "middle", "bottom" vertical alignment
  const char* hspace = nullptr;
  const char* vspace = nullptr;
  const char* border = nullptr;     // border width text
  // Border style text (the Border*, Outer* and Padding* options), applied to the border record by the file writer
  // only; it also opens the CDBEGIN/CDEND bracket there.
  const char* border_style = nullptr;
};

// Image types 1 GIF, 2 JPEG, 3 PNG (others: 1028). 263 for fewer than 10 bytes; 257 when the image has no size
// (its decoder refuses it); else the status of the last record written. width/height 0: the image's own.
NotesStatus InsertGraphicFromBuffer(const void* bytes, uint32_t length, uint16_t type, cdwriter_info* writer,
                                    uint16_t width, uint16_t height, const graphicoptions_info* options,
                                    int bracketOpen);
// A picture given as base64 text, read as Base64Decode reads it: the number of its bytes (size: Base64DecodedSize
// of the text), and the kind its start shows (1 GIF, 2 JPEG, 3 PNG, 4 BMP; 0 when it shows none or has no size).
// False for a null text.
struct base64picture_info {
  const char* text = nullptr;
  uint32_t text_length = 0;
  uint32_t size = 0;
  uint16_t type = 0;
};
bool ReadBase64Picture(const char* text, uint32_t length, uint32_t size, base64picture_info* picture);
// The picture written as InsertGraphicFromBuffer writes its bytes, as type (1-3), decoded straight into the segment
// records from its text: the bytes are never held whole (unless its start tells no size, when they are decoded into
// memory first). Statuses as InsertGraphicFromBuffer's.
NotesStatus InsertGraphicFromBase64(const base64picture_info& picture, uint16_t type, cdwriter_info* writer,
                                    uint16_t width, uint16_t height, const graphicoptions_info* options,
                                    int bracketOpen);
// The same from a file: 259 when it cannot be opened or read. Unlike the other writers it applies the border style
// text: its border record starts from style 1 and the width text's widths, with no colour of its own, and the style
// text's options then change it (widths stay unless an option replaces them).
NotesStatus InsertGraphicFromFile(const char* path, uint16_t type, cdwriter_info* writer, uint16_t width,
                                  uint16_t height, const graphicoptions_info* options);

// Width and height of a GIF from its logical screen descriptor (bytes 6-9, little-endian). A width or height of 0
// on entry becomes 100; bytes that do not begin with "GIF", or fewer than 10 of them, leave the sizes so. 1028
// when a size pointer is null.
NotesStatus GetGIFDimensions(const void* bytes, uint32_t length, uint16_t* width, uint16_t* height);

// Creates or truncates the file (owner read and write) and writes the bytes. 0; 1028 when the file cannot be
// created or the bytes are not all written (a partial file is removed).
NotesStatus WriteBufferToFile(const char* path, const void* bytes, uint32_t length);

// The graphic converter's output routine for files: the whole converted image at once into the file named by
// context (a path). As WriteBufferToFile.
NotesStatus WriteConvertedGraphicToFile(void* context, const void* bytes, uint32_t length, void* unused);

// The graphic of a "$FILE" attachment of the note (types 1-3; others 1028) through the context's writer. The bytes
// are the attachment's as the platform extracts them, and the image header counts the bytes actually read. The
// bracket is written when an alternate text, alignment, hspace or vspace is given (not null); a given width or
// height becomes the CDGRAPHIC's destination size in pixels. The image's own size is used; one its decoder refuses
// is 100 x 100 (or the given width and height when both are). 1028 when no attachment has the name; the status of
// a failing read (logged); else the status of the last record written.
NotesStatus InsertGraphicFromAttachment(DBHANDLE db, NOTEHANDLE note, const char* name, uint16_t type,
                                        void* context, uint16_t width, uint16_t height,
                                        const graphicoptions_info* options);

// The stored bitmap that begins at first (a bitmap header not after a storage link, with its segments and tables)
// converted to GIF by the platform's graphic converter: into the file at path, or as a GIF image header and
// segments through the context's writer (ConvertBitmapToImage; the caller has written the CDGRAPHIC). Every
// failing step is reported to the host ("VEXIL: " and the status text) and the first failing status is returned.
// 1028 when first is no convertible bitmap (for an image also when it has no segment); a transparency table is
// skipped in a file conversion and is a failure for an image.
NotesStatus ConvertBitmapToFile(void* context, const char* path, cdrecord_info* first);
NotesStatus ConvertBitmapToImage(void* context, cdrecord_info* first);
// The converter's output routine for records: the GIF image header (its own size, 100 x 100 when it has none)
// and its segments through the context's writer.
NotesStatus AppendConvertedGraphic(void* context, const void* bytes, uint32_t length, void* unused);

// The image type of a file name's extension: 1 ".gif", 3 ".png", 2 ".jpg"/".jpeg"; 0 otherwise.
uint16_t ImageTypeOfName(const char* path);

// The first route of the file import at a chunk (action 2352, editing/cdfile.h): an image file (by its name's
// extension) when the chunk's item imports native images. *handled is 0, and nothing written, otherwise.
NotesStatus InsertNativeImageFile(editrun_info* ai, int* handled);
