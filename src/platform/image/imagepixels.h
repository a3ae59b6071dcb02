// Pixels of an image in memory through libgd, for the platform's own modules (icon drawer, import filters, graphic
// converter). The image is measured by the image reader first, so its width x height is bounded before any
// decoder allocates.
#pragma once

#include <gd.h>

#include <cstdint>

namespace zelto_platform {

// The decoded image (palette or true colour), or null when the reader refuses the bytes, width x height exceeds
// maxPixels or the decoder fails. type (may be null) receives the image type of the reader (1-4).
gdImagePtr DecodeImageBounded(const void* bytes, uint32_t length, uint64_t maxPixels, uint16_t* type);

// The bytes of a GIF of the image (libgd's encoder; the same image gives the same bytes). Empty on failure.
bool EncodeGif(gdImagePtr image, void** bytes, int* size);

// libgd's error messages go nowhere (a damaged image is answered by a status, not by text on stderr).
void QuietImageErrors();

}  // namespace zelto_platform
