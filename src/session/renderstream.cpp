// Render streams. Every write is bounded by the room left in its stream's area: a longer text is cut, the stream
// stays terminated, and the overflow flag tells the renderer.
#include "session/renderstream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Keeps three text areas, each with its own write position, and builds tags in the third. A writer
// first gets a StreamView from View, which checks the stream number and repairs the position, then
// writes through it. Since pos points at the position field in renderstreams_info, storing through
// it moves the stream itself. Nothing here clears the overflow flag, so it stays set across later
// writes and resets.
struct StreamView {
  char* area;
  char** pos;
  uint32_t size;
};

bool View(renderstreams_info* rs, int stream, StreamView* v) {
  if (rs == nullptr) return false;
  switch (stream) {
    case 1:
      *v = {rs->stream1, &rs->pos1, kRenderStreamSize};
      break;
    case 2:
      *v = {rs->stream2, &rs->pos2, kRenderStreamSize};
      break;
    case 3:
      if (rs->output == nullptr) return false;
      *v = {rs->output, &rs->pos3, kRenderOutputSize};
      break;
    default:
      return false;
  }
  // A position outside the area (not yet set) starts at the area's text end.
  if (*v->pos == nullptr || *v->pos < v->area || *v->pos >= v->area + v->size) {
    *v->pos = v->area + strnlen(v->area, v->size - 1);
  }
  return true;
}

// Writes len bytes at the position, cut to the room left, and terminates.
void Put(renderstreams_info* rs, StreamView& v, char* at, const char* text, size_t len) {
  // One byte is held back for the terminator: 10 bytes before the area's end, 9 bytes of text fit.
  // View keeps the position inside the area, so this cannot go below zero.
  size_t room = static_cast<size_t>(v.area + v.size - 1 - at);
  if (len > room) {
    len = room;
    rs->overflow = 1;
  }
  // The text may overlap the destination, which memcpy would not allow.
  std::memmove(at, text, len);
  at[len] = '\0';
  *v.pos = at + len;
}

}  // namespace

void ResetRenderStream(renderstreams_info* rs, int stream, uint32_t size) {
  StreamView v;
  if (!View(rs, stream, &v)) return;
  *v.pos = v.area;
  if (size == 0 || size > v.size) {
    v.area[0] = '\0';
  } else {
    std::memset(v.area, 0, size);
  }
}

void RenderPrintf(renderstreams_info* rs, int stream, const char* format, ...) {
  StreamView v;
  if (format == nullptr || !View(rs, stream, &v)) return;
  char* at = *v.pos;
  size_t room = static_cast<size_t>(v.area + v.size - at);
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(at, room, format, args);
  va_end(args);
  if (n < 0) {
    at[0] = '\0';
    return;
  }
  // vsnprintf returns the length the whole text needed, not what it stored. With a room of 10,
  // terminator included, and 25 characters, n becomes 9, so the position lands on the terminator.
  if (static_cast<size_t>(n) >= room) {
    rs->overflow = 1;
    n = static_cast<int>(room - 1);
  }
  *v.pos = at + n;
}

void RenderAppend(renderstreams_info* rs, int stream, const char* text) {
  StreamView v;
  if (text == nullptr || !View(rs, stream, &v)) return;
  // The position may stand before the end of the text, so the end is sought from there; RenderCopy
  // instead overwrites from the position.
  char* end = *v.pos + strnlen(*v.pos, static_cast<size_t>(v.area + v.size - 1 - *v.pos));
  Put(rs, v, end, text, std::strlen(text));
}

void RenderCopy(renderstreams_info* rs, int stream, const char* text) {
  StreamView v;
  if (text == nullptr || !View(rs, stream, &v)) return;
  Put(rs, v, *v.pos, text, std::strlen(text));
}

void RenderOpenTag(renderstreams_info* rs, const char* tag, const char* attributes, const char* style, int empty) {
  if (rs == nullptr || tag == nullptr || *tag == '\0') return;
  bool hasAttributes = attributes != nullptr && *attributes != '\0';
  bool hasStyle = style != nullptr && *style != '\0';
  bool slash = empty != 0 && rs->output_kind != kOutputHtml401;
  RenderPrintf(rs, 3, "<%s%s%s%s%s%s%s>", tag, hasAttributes ? " " : "", hasAttributes ? attributes : "",
               hasStyle ? " style=\"" : "", hasStyle ? style : "", hasStyle ? "\"" : "", slash ? "/" : "");
}

void RenderCloseTag(renderstreams_info* rs, const char* tag) {
  if (rs == nullptr || tag == nullptr || *tag == '\0') return;
  RenderPrintf(rs, 3, "</%s>", tag);
}
