// The one image reader of the platform: the type and pixel size of an image in memory, taken from the decoders'
// own header readers (giflib, libpng, libjpeg-turbo) and from the BMP info header. An image its decoder refuses has
// no size.
#pragma once

#include <cstdint>

#include "platform/api.h"

constexpr uint16_t kImageTypeGIF = 1;
constexpr uint16_t kImageTypeJPEG = 2;
constexpr uint16_t kImageTypePNG = 3;
constexpr uint16_t kImageTypeBMP = 4;

// Largest width or height an image may have (rich text keeps sizes in 16-bit words).
constexpr uint32_t kImageMaxSide = 65535;

extern "C" {

// Type (1 GIF, 2 JPEG, 3 PNG, 4 BMP), width and height of the image bytes (any output may be null). 0; 257 when
// the type is none of them, the decoder refuses the header, or a side is 0 or above 65,535.
PLATFORM_API NotesStatus NotesImageMeasure(const void* bytes, uint32_t length, uint16_t* type, uint32_t* width,
                                           uint32_t* height);

}  // extern "C"
