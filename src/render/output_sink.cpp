#include <cstring>

#include "render/output.h"

#include "platform/text/charset.h"

uint32_t RenderOutputCapacity(const render_info* ri) {
  return ri->run.output_capacity != 0 ? ri->run.output_capacity : kRenderOutputSize;
}

uint32_t RenderOutputUsed(const render_info* ri) {
  const char* begin = ri->settings.output_buffer;
  const char* end = ri->run.streams.pos3;
  if (begin == nullptr || end == nullptr || end < begin) return 0;
  return static_cast<uint32_t>(end - begin);
}

NotesStatus RenderOutputAppend(render_info* ri, const char* text, uint32_t length) {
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

NotesStatus RenderOutputAppend(render_info* ri, const char* text) {
  return text == nullptr ? NOERROR : RenderOutputAppend(ri, text, static_cast<uint32_t>(std::strlen(text)));
}

uint16_t RenderCharBytes(const uint8_t* p, uint32_t left) {
  if (left == 0) return 0;
  if (p[0] >= 0x20 && p[0] < 0x80) return 1;  // group bytes below 0x20 lead longer characters
  uint16_t bytes = 1;
  if (NotesCharBytes(NotesGetLmbcsCharset(), p, static_cast<uint16_t>(left > 8 ? 8 : left), 1, &bytes) != NOERROR)
    return 1;
  if (bytes == 0 || bytes > 6) bytes = 1;
  return static_cast<uint16_t>(bytes < left ? bytes : left);
}
