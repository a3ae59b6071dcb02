// The bounded scratch stream of the renderer: the working texts stream_1 and stream_2 of a render context and
// every name, path and style text a writer builds. It grows as text is added, up to kScratchStreamLimit bytes with
// its terminator; an append that would pass that fails whole with 263 and leaves the text as it was.
// A zero-filled stream is the empty stream; ScratchFree gives its block back (the context's reset does that for
// stream_1 and stream_2).
#pragma once

#include <cstdint>

#include "platform/api.h"

constexpr uint32_t kScratchStreamLimit = 65406;

struct scratchstream_info {
  char* data;         // heap block, terminated text; null while empty
  uint32_t length;    // bytes of text
  uint32_t capacity;  // bytes of the block
};

// 0; 263 when the text would pass the limit or memory is short (nothing is added).
NotesStatus ScratchAppend(scratchstream_info* stream, const char* text, uint32_t length);
NotesStatus ScratchAppend(scratchstream_info* stream, const char* text);  // null: nothing, 0
NotesStatus ScratchPrintf(scratchstream_info* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text ("" when empty); valid until the next change.
const char* ScratchText(const scratchstream_info* stream);
// Empties the text and keeps the block.
void ScratchClear(scratchstream_info* stream);
// Cuts the text back to length bytes (a longer length does nothing).
void ScratchTruncate(scratchstream_info* stream, uint32_t length);
// Frees the block; the stream is empty again.
void ScratchFree(scratchstream_info* stream);
