/*
 * Appends C strings to the render output, null counting as nothing to add, and measures LMBCS
 * characters without ever reporting more bytes than are left.
 */
#include <cstring>

#include "render/output.h"

#include "platform/text/charset.h"

NotesStatus RenderOutputAppend(render_info* ri, const char* text) {
  return text == nullptr ? NOERROR : RenderOutputAppend(ri, text, static_cast<uint32_t>(std::strlen(text)));
}

uint16_t RenderCharBytes(const uint8_t* p, uint32_t left) {
  // A caller stepping by the result must stop at 0 itself.
  if (left == 0) return 0;
  if (p[0] >= 0x20 && p[0] < 0x80) return 1;  // group bytes below 0x20 lead longer characters
  uint16_t bytes = 1;
  if (NotesCharBytes(NotesGetLmbcsCharset(), p, static_cast<uint16_t>(left > 8 ? 8 : left), 1, &bytes) != NOERROR)
    return 1;
  if (bytes == 0 || bytes > 6) bytes = 1;
  return static_cast<uint16_t>(bytes < left ? bytes : left);
}
