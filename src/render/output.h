// The render output sink: the one checked append into a context's output buffer (stream 3).
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "render/renderinfo.h"

// Capacity of the context's output buffer: output_capacity when the caller gave a buffer, else 65,406.
uint32_t RenderOutputCapacity(const render_info* ri);
// Bytes of text in the output buffer.
uint32_t RenderOutputUsed(const render_info* ri);
// Appends length bytes at the output end and keeps the text terminated. 0; 263 (nothing written) when the text
// and its terminator do not fit or there is no output buffer.
NotesStatus RenderOutputAppend(render_info* ri, const char* text, uint32_t length);
NotesStatus RenderOutputAppend(render_info* ri, const char* text);

// Bytes of the LMBCS character at p (left bytes available, at least 1 when left is not 0): a surrogate pair is one
// character of six bytes; a damaged character counts one byte.
uint16_t RenderCharBytes(const uint8_t* p, uint32_t left);
