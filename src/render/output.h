// The render output sink: the one checked append into a context's output buffer (stream 3).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/api.h"
#include "render/renderinfo.h"

// Capacity of the context's output buffer: output_capacity when the caller gave a buffer, else 65,406.
inline uint32_t RenderOutputCapacity(const render_info* ri) {
  return ri->run.output_capacity != 0 ? ri->run.output_capacity : kRenderOutputSize;
}
// Bytes of text in the output buffer.
inline uint32_t RenderOutputUsed(const render_info* ri) {
  const char* begin = ri->settings.output_buffer;
  const char* end = ri->run.streams.pos3;
  if (begin == nullptr || end == nullptr || end < begin) return 0;
  return static_cast<uint32_t>(end - begin);
}
// Appends length bytes at the output end and keeps the text terminated. 0; 263 (nothing written) when the text
// and its terminator do not fit or there is no output buffer.
inline NotesStatus RenderOutputAppend(render_info* ri, const char* text, uint32_t length) {
  if (ri == nullptr || ri->settings.output_buffer == nullptr) return ERR_MEMORY;
  if (ri->run.streams.pos3 == nullptr) ri->run.streams.pos3 = ri->settings.output_buffer;
  const uint64_t used = RenderOutputUsed(ri);
  if (used + length + 1 > RenderOutputCapacity(ri)) return ERR_MEMORY;
  if (length != 0) std::memcpy(ri->run.streams.pos3, text, length);
  ri->run.streams.pos3 += length;
  *ri->run.streams.pos3 = '\0';
  ri->run.output_length = static_cast<uint32_t>(used + length);
  return NOERROR;
}
NotesStatus RenderOutputAppend(render_info* ri, const char* text);

// Bytes of the LMBCS character at p (left bytes available, at least 1 when left is not 0): a surrogate pair is one
// character of six bytes; a damaged character counts one byte.
uint16_t RenderCharBytes(const uint8_t* p, uint32_t left);
