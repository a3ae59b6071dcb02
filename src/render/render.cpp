#include "render/render.h"

#include <cstring>
#include <vector>

#include "chunk/rtchunki.h"
#include "editing/actions.h"
#include "render/context.h"
#include "render/renderinfo.h"

NotesStatus RenderChunkText(ZeltoRTChunk* chunk, const char* doctype, const char* options, std::string* text) {
  if (text != nullptr) text->clear();
  if (chunk == nullptr || chunk->session == nullptr || chunk->item == nullptr || chunk->state == nullptr ||
      text == nullptr)
    return 257;
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  NotesStatus status = AcquireRenderContext(chunk->session, &owned, 0, doctype, options, 0, nullptr, &ri);
  if (status != 0) return status;
  std::vector<char> buffer(kRenderOutputSize, '\0');
  std::string start;
  const bool fragment = (ri->settings.option_flags1 & kOptFragment) != 0;
  if (!fragment && ri->settings.output_kind == kOutputXhtml10)
    start = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title></title>";
  else if (!fragment && ri->settings.output_kind == kOutputHtml401)
    start = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
            "\"http://www.w3.org/TR/html4/loose.dtd\">\n<html><head><title></title>";
  std::memcpy(buffer.data(), start.data(), start.size());
  ri->settings.output_buffer = buffer.data();
  ri->run.streams.pos3 = buffer.data() + start.size();
  ri->settings.flush_size = 0;  // the whole text stays in the buffer
  render_info* before = chunk->state->render;
  chunk->state->render = ri;
  chunk->AlterRichText(kActionRender, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  status = chunk->status;
  chunk->state->render = before;
  text->assign(buffer.data());
  ri->settings.output_buffer = nullptr;
  ReleaseRenderContext(chunk->session, &owned);
  return status;
}
