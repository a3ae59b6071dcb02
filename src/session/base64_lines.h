// The line machinery of the base64 encoders (base64.cpp), shared with the encoders of data held elsewhere (the
// image data of a record chain, media/imagechain.cpp): a line layout per line kind, the destinations (a buffer, a
// file, the render output, a named session cache) and the whole-line and tail-line writers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "session/base64.h"

namespace base64detail {

// Layout of one whole line.
struct Layout {
  uint32_t chars;       // characters per whole line
  uint32_t bytes;       // input bytes per whole line
  char end[3];          // line end
  uint32_t end_length;
  bool blank;           // one blank after every whole line
  bool escape;          // JSON-escape every line
};

// The whole-line layout of a line kind (blanks: the blank of kind 2 after every whole line).
Layout WholeLineLayout(Base64LineKind kind, int32_t lines, bool blanks);
// Number of "/" (sextet 63) the encoding of the bytes holds; count is a multiple of 3 except for the last call.
uint64_t CountSlashes(const uint8_t* data, uint32_t count);
// Length of the encoding of count bytes in this layout, without the escapes of "/".
uint64_t LayoutLength(const Layout& l, uint64_t count, bool escape);

// Where the lines go.
struct Sink {
  char* out = nullptr;  // buffer, written from 0 at count, kept terminated
  uint32_t capacity = 0;
  uint32_t count = 0;
  FILE* file = nullptr;
  render_info* context = nullptr;
  uint32_t flush_half = 0;  // pass to the render output when more than this is buffered (0: never)
  LSXLsiSession* session = nullptr;  // cache destination: gathered in the session's shared text
  const char* cache = nullptr;
  uint32_t handed = 0;
};

// Hands the text gathered in the session's shared text to the sink's cache.
void HandOver(Sink& s);
// Encodes `lines` whole lines from data.
void WholeLines(Sink& s, const Layout& l, const uint8_t* data, uint32_t lines);
// Encodes the tail (fewer bytes than a line, at least one) as the last line: no blank after it.
void TailLine(Sink& s, const Layout& l, const uint8_t* data, uint32_t count);
// Fills the pair table on first use.
void EnsurePairTable();
// Whether the renderer's output stage is in the session's hook table (both entries).
bool HaveRenderStage();

}  // namespace base64detail
