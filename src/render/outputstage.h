// The output stage of a render context: the text in the output buffer is encoded for its format and delivered to
// one target (the zip entry, the caller's file, a numbered part file, the text callback) or left in the buffer.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "render/output.h"
#include "render/renderinfo.h"

// The three steps of the output stage over the context's output buffer: translation into the output character set,
// encoding for the format, delivery to the target (final: the last delivery of the render).
NotesStatus TranslateOutputBuffer(render_info* context, int unused);
NotesStatus EncodeOutputBuffer(render_info* context, int unused);
NotesStatus FlushOutputBuffer(render_info* context, int final);

// The encodings EncodeOutputBuffer serves.
constexpr uint32_t kExportNumericReferences = 0x2;
constexpr uint32_t kExportUnchanged = 0x4;
constexpr uint32_t kExportEncodingMask = 0x123F;

// Text of one run of the rich-text target: longer output is written as several text runs.
constexpr uint32_t kRichTextRunLimit = 64886;  // a record of 64,894 bytes with its header

// Flush threshold of a flush size: text beyond three quarters of it is flushed (0: never).
inline uint32_t RenderFlushThreshold(uint32_t flushSize) {
  return flushSize == 0 ? 0 : ((flushSize + 4) >> 2) * 3;
}
// The flush step: the pending anchor, translation, encoding, flush. The status of the first step that failed.
NotesStatus RunOutputStage(render_info* ri, int final);
// CheckRenderOutput past its common case (the text is below the flush threshold).
NotesStatus CheckRenderOutputFull(render_info* ri);
// The walker's check after a record: with a flush size, runs the flush step when the text is past the threshold;
// without one, 263 when fewer than 500 bytes of the buffer are left. 0 otherwise, or the flush step's status.
// Asked after every record: the common case is answered here.
inline NotesStatus CheckRenderOutput(render_info* ri) {
  if (ri != nullptr && ri->settings.flush_size != 0 &&
      RenderOutputUsed(ri) <= RenderFlushThreshold(ri->settings.flush_size))
    return NOERROR;
  return CheckRenderOutputFull(ri);
}
// Closes the anchor left open by a link writer: the text since pending_anchor becomes the link target and its text.
void CloseAnchorWithText(render_info* ri);

// A piece of text to the collection's own text callback (render/hooks.h); 257 without a collection or the entry.
NotesStatus RaiseCollectionText(void* collection, const char* text, uint16_t length);
constexpr uint16_t kFieldCutMarker = 0x4E42;

