// The attachment icon drawer: a picture with its caption below, as a GIF in the caller's buffer.
//
// The picture is a 32 x 32 page coloured and labelled by the file extension (drawn only with the icon flag), or the
// caller's own image given as "CUSTOM," followed by its base64 (GIF, JPEG, PNG or BMP, decoded only within bounds and shown at most 128 pixels
// a side). The caption is wrapped below it, through FreeType when font names a readable font file, otherwise in
// libgd's bitmap fonts (chosen by the point size). The same arguments always give the same bytes.
#pragma once

#include <cstdint>

#include "platform/api.h"

// Largest custom picture decoded (width x height) and the largest side of a drawn icon.
constexpr uint32_t kIconMaxCustomPixels = 1024u * 1024u;
constexpr uint32_t kIconMaxSide = 2048;

extern "C" {

// customIcon: null, "" or "CUSTOM,"+base64. caption: UTF-8 text or null. *length: the capacity of buffer on entry,
// the GIF's length on return. iconFlag: non-zero draws the extension's page above the caption; 0 draws the caption
// alone (a custom picture, being the caller's own, is drawn either way). pointSize: the caption's size (6-72 used). extension: the file extension (with or without its "."), or null. colour: the
// caption colour, "rgba(r,g,b,a)", "rgb(r,g,b)" or "#rrggbb", or null for black. font: a font file, or null/"".
// width/height (may be null): the picture's size. 0 when a whole GIF is in buffer; ERR_BUFFER_SMALL when it does
// not fit (nothing is written then), ERR_BAD_DATA for a custom icon that cannot be decoded, ERR_BAD_ARGUMENT for
// a null buffer or length and for nothing to draw (icon flag 0, no custom picture, empty caption), ERR_TOO_LARGE when
// the icon would exceed kIconMaxSide, or the status set by HostFailIconDrawing.
PLATFORM_API NotesStatus AnnotateGifToBuffer(const char* customIcon, const char* caption, void* buffer,
                                             uint32_t* length, int iconFlag, uint32_t pointSize,
                                             const char* extension, const char* colour, const char* font,
                                             uint16_t* width, uint16_t* height);

// Test hook of the host: while a non-zero status is set, every AnnotateGifToBuffer call answers it and draws
// nothing (the buffer and the outputs stay untouched); 0 ends the failure.
PLATFORM_API void HostFailIconDrawing(NotesStatus status);

}  // extern "C"
