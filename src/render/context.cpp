#include "render/context.h"

#include <strings.h>

#include <cstring>

#include "render/closetag.h"
#include "render/convopts.h"
#include "session/lsxsessi.h"
#include "session/property.h"

namespace {

constexpr const char* kLabel = "rcontext";

void Derive(render_info* ri) {
  ri->run.nbsp_text = (ri->settings.option_flags3 & kOptUseXMLEntities) ? "&#160;" : "&nbsp;";
  ri->run.newline_on_paragraph = ri->settings.derived_newline_on_paragraph;
  ri->run.direction_set = ri->settings.derived_direction_set;
}

NotesStatus SetOptionText(LSXLsiSession* session, render_info* ri, const char* options) {
  char*& text = ri->settings.option_text;
  if (text != nullptr) TrackedFree(session, __LINE__, kLabel, text);
  text = nullptr;
  if (options == nullptr) return NOERROR;
  text = TrackedStrDup(session, __LINE__, kLabel, options, 0);
  return text != nullptr ? NOERROR : ERR_MEMORY;
}

}  // namespace

void SetRenderDocumentType(render_info* ri, const char* doctype) {
  rendersettings_info& s = ri->settings;
  s.output_kind = kOutputHtml401;
  s.empty_tag_suffix = "";
  if (doctype == nullptr || doctype[0] == '\0' || strcasecmp(doctype, "HTML") == 0 ||
      strncasecmp(doctype, "HTML 4.01", 9) == 0) {
    s.output_kind = kOutputHtml401;
  } else if (strncasecmp(doctype, "XHTML 1.0", 9) == 0 || strcasecmp(doctype, "XHTML") == 0) {
    s.output_kind = kOutputXhtml10;
    s.empty_tag_suffix = " /";
  } else if (strcasecmp(doctype, "Plain Text") == 0 || strcasecmp(doctype, "Passthrough") == 0) {
    s.output_kind = kOutputPlain;
  }
}

NotesStatus AcquireRenderContext(LSXLsiSession* session, render_info** owned, int32_t mime, const char* doctype,
                                 const char* options, int32_t toFile, const char* fileName, render_info** context) {
  return AcquireRenderContextPreset(session, owned, mime, doctype, options, toFile, fileName, nullptr, nullptr, 0,
                                    nullptr, context);
}

NotesStatus AcquireRenderContextPreset(LSXLsiSession* session, render_info** owned, int32_t mime, const char* doctype,
                                       const char* options, int32_t toFile, const char* fileName,
                                       RenderPresetFn preset, const void* argument, int fresh, int* newContext,
                                       render_info** context) {
  if (newContext != nullptr) *newContext = 0;
  if (context == nullptr) return ERR_MEMORY;
  *context = nullptr;
  if (session == nullptr || session->globals == nullptr) return ERR_MEMORY;
  render_info* kept = fresh ? nullptr : session->globals->cached_render;
  if (kept != nullptr) {
    session->ResetXMLProperties(kept);
    kept->run.session = session;
    if (SetOptionText(session, kept, options) != NOERROR) return ERR_MEMORY;
    SetRenderDocumentType(kept, doctype);
    char word[16];
    if (GetPropertyYesNo(options, "ICS=", word, 0))
      kept->settings.export_flags =
          (kept->settings.export_flags & ~(kExportCSV | kExportJSON | kExportFormulaLanguage)) | kExportICS;
    else
      kept->settings.export_flags &= ~kExportICS;
    Derive(kept);
    *context = kept;
    return NOERROR;
  }
  auto* ri = static_cast<render_info*>(TrackedAlloc(session, __LINE__, kLabel, sizeof(render_info), 1));
  if (ri == nullptr) return ERR_MEMORY;
  if (preset != nullptr) preset(ri, argument);
  NotesStatus status = ProcessConversionOptions(session, ri, mime, doctype, options, toFile, fileName);
  if (status == NOERROR) status = SetOptionText(session, ri, options);
  if (status != NOERROR) {
    session->CleanupXMLProperties(ri);
    TrackedFree(session, __LINE__, kLabel, ri);
    return status;
  }
  ri->settings.derived_newline_on_paragraph = ri->run.newline_on_paragraph;
  ri->settings.derived_direction_set = ri->run.direction_set;
  if (ri->run.nbsp_text == nullptr) Derive(ri);
  char word[16];
  if (newContext != nullptr) *newContext = 1;
  if (!fresh && GetPropertyYesNo(options, "CacheContext=", word, 0)) {
    session->globals->cached_render = ri;
  } else if (owned != nullptr) {
    *owned = ri;
  }
  *context = ri;
  return NOERROR;
}

void ReleaseRenderContext(LSXLsiSession* session, render_info** owned) {
  if (session == nullptr || owned == nullptr || *owned == nullptr) return;
  render_info* ri = *owned;
  *owned = nullptr;
  if (session->globals != nullptr && session->globals->cached_render == ri) {
    session->ResetXMLProperties(ri);
    return;
  }
  session->CleanupXMLProperties(ri);
  TrackedFree(session, __LINE__, kLabel, ri);
}
