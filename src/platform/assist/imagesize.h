// The pixel size of the picture an address names. The library itself fetches nothing over the network: without a
// reader installed by the host (platform/host.h, HostSetImageSizeReader) every size stays 0.
#pragma once

#include <cstdint>

#include "platform/api.h"

extern "C" {

// Fills width and height (either may be null) with the picture's size in pixels when the installed reader tells
// it; a side that cannot be told is left as it was. 0 when a reader gave a size, else ERR_NOT_FOUND (no reader,
// a null or empty address, or the reader could not tell); the outputs are touched only on success.
PLATFORM_API NotesStatus GetImageSizeFromURL(const char* url, uint16_t* width, uint16_t* height);

}  // extern "C"
