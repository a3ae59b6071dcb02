#include <cstring>

#include "render/output.h"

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
