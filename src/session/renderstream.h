// The three text streams of a render context and their writers. The render context (render_info) embeds one
// renderstreams_info; the renderer resets the streams where it begins an element.
#pragma once

#include <cstdint>

constexpr uint32_t kRenderStreamSize = 4096;     // streams 1 and 2
constexpr uint32_t kRenderOutputSize = 65406;    // stream 3: the render output area

// Output kinds of a render context.
constexpr uint16_t kOutputPlain = 0;
constexpr uint16_t kOutputHtml401 = 2;
constexpr uint16_t kOutputXhtml10 = 4;

struct renderstreams_info {
  char stream1[kRenderStreamSize];  // attribute text of the element being built
  char* pos1;
  char stream2[kRenderStreamSize];  // a second working text
  char* pos2;
  char* pos3;                       // write position in the render output area
  char* output;                     // the render output area, kRenderOutputSize bytes (owned by the context)
  uint16_t output_kind;             // kOutput...
  uint16_t overflow;                // set when a write was cut short at the end of its stream's area
};

// Puts the write position at the start of the stream's area; a size of 0 or above the area's size makes the area
// the empty text, any other size zero-fills that many bytes. Another stream number does nothing.
void ResetRenderStream(renderstreams_info* rs, int stream, uint32_t size);
// Formats at the write position and moves it to the new end.
void RenderPrintf(renderstreams_info* rs, int stream, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Appends the text at the end of the stream's text (null: nothing) and moves the write position there.
void RenderAppend(renderstreams_info* rs, int stream, const char* text);
// Copies the text at the write position (null: nothing) and moves it to the new end.
void RenderCopy(renderstreams_info* rs, int stream, const char* text);
// Writes an opening tag to stream 3: the name, a blank and the attributes, a blank and style="...", and for an
// empty element a slash before the closing bracket unless the output is HTML 4.01. An empty name writes nothing.
void RenderOpenTag(renderstreams_info* rs, const char* tag, const char* attributes, const char* style, int empty);
// Writes "</tag>" to stream 3; an empty or null name writes nothing.
void RenderCloseTag(renderstreams_info* rs, const char* tag);
