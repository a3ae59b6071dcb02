// The graphic converter: a stored bitmap in the platform's own form, fed record by record, turned into one GIF.
//
// The bitmap form (see CDBITMAPHEADER in records/cdrecords.h): a bitmap header (0x95) with the width, height and 8
// or 24 bits per pixel; for 8 bits a colour table (0x97) of ColorCount COLOR_VALUEs; then bitmap segments (0x96)
// each holding ScanLines whole rows, top row first, of 1 byte (colour index) or 3 bytes (red, green, blue) per
// pixel, every row padded to an even byte count. A pattern table (0x98) is accepted and not used; a transparency
// table (0xC5) is refused with ERR_CONVERTER_TRANSPARENCY. Records are given whole, header included.
//
// The GIF keeps the colour table of an 8-bit bitmap, and the exact colours of a 24-bit one that has at most 256 of
// them; other 24-bit bitmaps are reduced to 256 colours. The output routine receives the whole GIF in one call.
#pragma once

#include <cstdint>

#include "platform/api.h"

extern "C" {

// The converter's output routine: the whole GIF (context as given to NotesGraphicConvert; reserved is null).
typedef NotesStatus (*NotesGraphicOutput)(void* context, const void* bytes, uint32_t length, void* reserved);

// Feeds one record. *converter 0 makes a new converter (its handle is stored there). ERR_BAD_ARGUMENT for a null
// handle pointer or record, or a signature other than the five above; ERR_BAD_DATA for a record that does not fit
// its length or the bitmap (a segment before the header, rows beyond the height, a second header, a header that
// is not 8 or 24 bits or has a side of 0); ERR_INVALID_HANDLE for an unknown converter.
PLATFORM_API NotesStatus NotesGraphicAddRecord(uint32_t* converter, uint16_t signature, const void* record,
                                               uint32_t length);

// Converts what was fed and calls output once with the GIF; its status is returned. ERR_BAD_DATA when the header
// or some rows are missing, or a colour index lies outside the colour table; ERR_INVALID_HANDLE for an unknown
// converter; ERR_BAD_ARGUMENT without an output routine.
PLATFORM_API NotesStatus NotesGraphicConvert(uint32_t converter, uint32_t reserved1, uint32_t reserved2,
                                             NotesGraphicOutput output, void* context);

// Frees the converter and sets *converter to 0. ERR_INVALID_HANDLE for an unknown converter.
PLATFORM_API NotesStatus NotesGraphicFree(uint32_t* converter);

}  // extern "C"
