// Making, keeping and releasing the render context of a conversion.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "render/renderinfo.h"

class LSXLsiSession;

// The context of a new conversion. When the session keeps a context ("CacheContext=" of an earlier call), it is
// reset and reused: its parsed settings stay, the new call gives its option text, document type and "ICS=", and
// nbsp_text, newline_on_paragraph and direction_set are derived again from the kept settings. Otherwise a
// zero-filled context is made and filled by the option pass; it is kept by the session when the options have
// "CacheContext=" Yes, else it is stored in *owned (the chunk's slot). 0; 263 when memory is short (nothing made).
NotesStatus AcquireRenderContext(LSXLsiSession* session, render_info** owned, int32_t mime, const char* doctype,
                                 const char* options, int32_t toFile, const char* fileName, render_info** context);
// The same with the caller's presets written into a new context before the option pass (so that an option can
// change them), and with newContext (may be null) set to whether the context was made by this call. fresh: never
// use or keep the session's context.
using RenderPresetFn = void (*)(render_info* context, const void* argument);
NotesStatus AcquireRenderContextPreset(LSXLsiSession* session, render_info** owned, int32_t mime, const char* doctype,
                                       const char* options, int32_t toFile, const char* fileName,
                                       RenderPresetFn preset, const void* argument, int fresh, int* newContext,
                                       render_info** context);
// Releases what a context owns and the context itself, unless the session keeps it (then it is only reset).
void ReleaseRenderContext(LSXLsiSession* session, render_info** owned);
// Sets the document type's output kind and empty-element suffix.
void SetRenderDocumentType(render_info* ri, const char* doctype);
// A context for a conversion that a caller repeats with the same inputs (an export writing many notes alike): the
// option pass runs once and the session keeps what it made; a later call with the same kind, document type, option
// text, file arguments, presets (function and argument) and notes.ini gets a context set back to exactly that, after
// what the last conversion left in it is freed. The session keeps it: *owned stays null and releasing through
// ReleaseRenderContext leaves it alone. A context that cannot be set back that way (its option pass opened files or
// made blocks of its run) is not kept and goes to *owned. 0; 263 when memory is short.
NotesStatus AcquireRepeatedRenderContext(LSXLsiSession* session, render_info** owned, int32_t mime,
                                         const char* doctype, const char* options, int32_t toFile,
                                         const char* fileName, RenderPresetFn preset, const void* argument,
                                         render_info** context);
// Frees the contexts kept for repeated conversions (the session's end).
void ReleaseRepeatedRenderContexts(LSXLsiSession* session);
// While one lives on a thread, the conversions there that offer it take their contexts through
// AcquireRepeatedRenderContext (a writer that renders many notes with the same options opens one around each).
// Scopes nest; within the outermost one the file notes.ini is looked at once (by its first such conversion), so a
// writer that makes several conversions of one object opens a scope around all of them.
class RepeatedRenderScope {
 public:
  RepeatedRenderScope();
  ~RepeatedRenderScope();
  RepeatedRenderScope(const RepeatedRenderScope&) = delete;
  RepeatedRenderScope& operator=(const RepeatedRenderScope&) = delete;
};
bool InRepeatedRenderScope();
