// Pixels of an image in memory through libgd, for the platform's own modules (icon drawer, import filters, graphic
// converter). The image is measured by the image reader first, so its width x height is bounded before any
// decoder allocates.
#pragma once

#include <gd.h>

#include <cstdint>
#include <string>

#include "platform/image/bmpdecode.h"

namespace zelto_platform {

// The decoded image (palette or true colour), or null when the reader refuses the bytes, width x height exceeds
// maxPixels or the decoder fails. type (may be null) receives the image type of the reader (1-4).
gdImagePtr DecodeImageBounded(const void* bytes, uint32_t length, uint64_t maxPixels, uint16_t* type);

// A libgd image of decoded BMP pixels: a palette image for a colour table, else true colour with the alpha kept
// (libgd holds 7 bits of it). Null when libgd cannot make it.
gdImagePtr GdImageOf(const BmpImage& bmp);
// BMP bytes decoded by the platform's own BMP decoder (bytes it does not take as a BMP by libgd's reader); null
// when refused.
gdImagePtr BmpToGd(const uint8_t* bytes, uint32_t length, uint64_t maxPixels);

// A PNG (8 bits per channel, red, green, blue and alpha) of the pixels, top row first. False on failure.
bool EncodePngRgba(const uint8_t* rgba, uint32_t width, uint32_t height, std::string* out);

// The bytes of a GIF of the image (libgd's encoder; the same image gives the same bytes). Empty on failure.
bool EncodeGif(gdImagePtr image, void** bytes, int* size);

// libgd's error messages go nowhere (a damaged image is answered by a status, not by text on stderr).
void QuietImageErrors();

}  // namespace zelto_platform
