#include "render/render.h"

#include <cstring>
#include <vector>

#include "chunk/rtchunki.h"
#include "editing/actions.h"
#include "render/context.h"
#include "render/renderinfo.h"

namespace {

// Flush size of a render into the caller's string: text beyond three quarters of it leaves the buffer.
constexpr uint32_t kCallerTextFlush = 16351;

NotesStatus AppendToCallerText(void* context, const char* text, uint32_t length) {
  auto* out = static_cast<std::string*>(context);
  try {
    out->append(text, length);
  } catch (...) {
    return ERR_MEMORY;
  }
  return NOERROR;
}

}  // namespace

NotesStatus RenderChunkText(ZeltoRTChunk* chunk, const char* doctype, const char* options, std::string* text) {
  if (text != nullptr) text->clear();
  if (chunk == nullptr || chunk->session == nullptr || chunk->item == nullptr || chunk->state == nullptr ||
      text == nullptr)
    return 257;
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  NotesStatus status = AcquireRenderContext(chunk->session, &owned, 0, doctype, options, 0, nullptr, &ri);
  if (status != 0) return status;
  rendersettings_info& s = ri->settings;
  // Exports of data formats are not built: their options answer 257 and nothing is written.
  if (s.export_flags & (kExportJSON | kExportCSV | kExportXML | kExportICS)) {
    ReleaseRenderContext(chunk->session, &owned);
    return 257;
  }
  std::vector<char> buffer(kRenderOutputSize, '\0');
  std::string start;
  const bool fragment = (s.option_flags1 & kOptFragment) != 0;
  if (!fragment && s.output_kind == kOutputXhtml10)
    start = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title></title>";
  else if (!fragment && s.output_kind == kOutputHtml401)
    start = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
            "\"http://www.w3.org/TR/html4/loose.dtd\">\n<html><head><title></title>";
  std::memcpy(buffer.data(), start.data(), start.size());
  s.output_buffer = buffer.data();
  ri->run.streams.pos3 = buffer.data() + start.size();
  // The text streams into the caller's string through the output stage, flush by flush.
  if (s.flush_size == 0 || s.flush_size > kCallerTextFlush) s.flush_size = kCallerTextFlush;
  // Plain text is written in LMBCS; the output stage gives it the output character set. The HTML writers
  // write each character in the output character set already.
  const uint32_t flags1 = s.option_flags1;
  if (s.output_kind == kOutputPlain) s.option_flags1 |= kOptTranslation;
  s.text_target = &AppendToCallerText;
  s.text_target_context = text;
  render_info* before = chunk->state->render;
  chunk->state->render = ri;
  chunk->AlterRichText(kActionRender, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  status = chunk->status;
  chunk->state->render = before;
  // Text the output stage did not hand on (a target that failed) is the end of the text.
  if (ri->run.streams.pos3 != nullptr && ri->run.streams.pos3 > buffer.data())
    text->append(buffer.data(), std::strlen(buffer.data()));
  s.text_target = nullptr;
  s.text_target_context = nullptr;
  s.option_flags1 = flags1;
  s.output_buffer = nullptr;
  ReleaseRenderContext(chunk->session, &owned);
  return status;
}
