// The image-segment readers over a record list: the payload of each segment record from byte 10, its length the
// word at byte 6.
#pragma once

#include <cstdint>

struct cdrecord_info;

// A window of up to `wanted` bytes of the segments' payload at *node / *position (copied into scratch when it
// spans two segments); the number of bytes in the window, 0 at the end.
uint16_t GetImageSegmentWindow(uint16_t wanted, cdrecord_info** node, uint32_t* position, const uint8_t** window,
                               uint8_t* scratch);
// The next 64 payload bytes into block; the number read.
uint16_t ReadImageSegmentBlock(cdrecord_info** node, uint32_t* position, uint8_t block[64]);
