/*
 * Makes the render contexts that conversions run in, and reuses them in two ways.
 * AcquireRenderContextPreset hands out a new context or the one cached in the session's globals,
 * which is reset and given the new option text and document type. AcquireRepeatedRenderContext
 * keeps a few contexts per session together with a byte copy taken right after the option pass,
 * and puts a matching one back to that copy. Both build through MakeContext, and both set the
 * caller's owned pointer only when the caller has to release the context. The kept contexts stay
 * until ReleaseRepeatedRenderContexts, which needs the session still alive.
 */
#include "render/context.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "render/closetag.h"
#include "render/convopts.h"
#include "platform/inichange.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

constexpr const char* kLabel = "rcontext";

// Works from the settings alone, so a reused context gets back the paragraph and direction values
// MakeContext saved there, whatever the last conversion did to the run.
void Derive(render_info* ri) {
  ri->run.nbsp_text = (ri->settings.option_flags3 & kOptUseXMLEntities) ? "&#160;" : "&nbsp;";
  ri->run.newline_on_paragraph = ri->settings.derived_newline_on_paragraph;
  ri->run.direction_set = ri->settings.derived_direction_set;
}

// The old text is freed before the new one is copied, so options must not point into the context's
// own option text. Null options leave the field null and succeed; after a failed copy the field is
// null too, not dangling.
NotesStatus SetOptionText(LSXLsiSession* session, render_info* ri, const char* options) {
  char*& text = ri->settings.option_text;
  if (text != nullptr) TrackedFree(session, __LINE__, kLabel, text);
  text = nullptr;
  if (options == nullptr) return NOERROR;
  text = TrackedStrDup(session, __LINE__, kLabel, options, 0);
  return text != nullptr ? NOERROR : ERR_MEMORY;
}


// A zero-filled context with the presets, filled by the option pass; its option text set.
NotesStatus MakeContext(LSXLsiSession* session, int32_t mime, const char* doctype, const char* options, int32_t toFile,
                        const char* fileName, RenderPresetFn preset, const void* argument, render_info** made) {
  *made = nullptr;
  auto* ri = static_cast<render_info*>(TrackedAlloc(session, __LINE__, kLabel, sizeof(render_info), 1));
  if (ri == nullptr) return ERR_MEMORY;
  // The preset comes before the option pass, which therefore starts from the preset's values and
  // can replace them.
  if (preset != nullptr) preset(ri, argument);
  NotesStatus status = ProcessConversionOptions(session, ri, mime, doctype, options, toFile, fileName);
  if (status == NOERROR) status = SetOptionText(session, ri, options);
  // A failed option pass may already have attached things to the context: they are cleaned up
  // while the context can still be read, then the block itself goes.
  if (status != NOERROR) {
    session->CleanupXMLProperties(ri);
    TrackedFree(session, __LINE__, kLabel, ri);
    return status;
  }
  // Saved in the settings because the run's own values may change during a conversion; Derive
  // copies them back from here. These two lines must therefore come before the call of Derive
  // below.
  ri->settings.derived_newline_on_paragraph = ri->run.newline_on_paragraph;
  ri->settings.derived_direction_set = ri->run.direction_set;
  if (ri->run.nbsp_text == nullptr) Derive(ri);
  *made = ri;
  return NOERROR;
}

// ---- contexts kept for repeated conversions ----

struct RepeatedContext {
  // The first seven fields are the arguments the context was made from and serve as its key. Texts
  // are compared by content, preset and argument by address only.
  int32_t mime = 0;
  int32_t to_file = 0;
  std::string doctype, options, file_name;
  RenderPresetFn preset = nullptr;
  const void* argument = nullptr;
  // Null and empty texts are both stored as "", so the bits keep them apart: null options with a
  // null file name give 2 | 4 = 6, while two empty texts give 0.
  int absent = 0;  // which of doctype, options and file name were null
  uint64_t ini_generation = 0;
  // Owned by this entry and freed with FreeContext; conversions work directly in it.
  render_info* ri = nullptr;
  // Its pointers are the same ones as in ri. It serves for comparing and copying back; what they
  // point at is released through ri.
  std::unique_ptr<render_info> made;  // the context as the option pass left it
  // The stretches of `made` that hold other bytes than zero (offset, length), in order: the rest is cleared on a
  // restore, not copied.
  std::vector<std::pair<uint32_t, uint32_t>> filled;
};

// The stretches of the context that are not all zero, in 64-byte steps; stretches less than 256 bytes apart are
// taken as one.
std::vector<std::pair<uint32_t, uint32_t>> FilledStretches(const render_info& ri) {
  constexpr size_t kStep = 64, kJoin = 256;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&ri);
  const size_t size = sizeof ri;
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (size_t at = 0; at < size; at += kStep) {
    // The last step is shorter when the size is no multiple of 64.
    const size_t n = size - at < kStep ? size - at : kStep;
    bool zero = true;
    for (size_t i = 0; i < n && zero; ++i) zero = bytes[at + i] == 0;
    if (zero) continue;
    // With bytes set in 0-63 and 256-319 the gap is 256 - 64 = 192, so the stretch grows to (0,
    // 320). Were the second block at 320, the gap would be 256 and a new stretch would start.
    if (!out.empty() && at - (out.back().first + out.back().second) < kJoin)
      out.back().second = static_cast<uint32_t>(at + n - out.back().first);
    else
      out.emplace_back(static_cast<uint32_t>(at), static_cast<uint32_t>(n));
  }
  return out;
}

// Sets the context to `made`: its filled stretches copied, the rest cleared.
void CopyBack(render_info* ri, const render_info& made, const std::vector<std::pair<uint32_t, uint32_t>>& filled) {
  auto* to = reinterpret_cast<unsigned char*>(ri);
  const auto* from = reinterpret_cast<const unsigned char*>(&made);
  // The end of what has been set so far. The stretches must be in ascending order without overlap,
  // or offset - at would wrap around. For (0, 320) and (1024, 64): 0-319 copied, 320-1023 cleared,
  // 1024-1087 copied, the rest cleared after the loop.
  size_t at = 0;
  for (const auto& [offset, length] : filled) {
    std::memset(to + at, 0, offset - at);
    std::memcpy(to + offset, from + offset, length);
    at = offset + length;
  }
  // With no stretches at all this clears the whole context.
  std::memset(to + at, 0, sizeof made - at);
}

struct RepeatedContexts {
  // Oldest first: new entries go to the back and the front one is dropped when the list is full.
  std::vector<RepeatedContext> list;
};

// The kept contexts of each session (a session is used by one thread at a time; the table is shared). The table
// exists only while a session keeps contexts: nothing stays behind once the sessions have ended.
using RepeatedTable = std::unordered_map<const LSXLsiSession*, std::unique_ptr<RepeatedContexts>>;
// Guards the table and the pointer to it, not the lists inside, which are used without the lock.
std::mutex g_repeated_mutex;
RepeatedTable* g_repeated = nullptr;

// Null when the session has no list and make is false. The pointer is used after the lock is
// released: each list is a heap object of its own, so it stays put when other sessions come or go.
RepeatedContexts* RepeatedOf(const LSXLsiSession* session, bool make) {
  std::lock_guard<std::mutex> lock(g_repeated_mutex);
  if (g_repeated == nullptr) {
    if (!make) return nullptr;
    g_repeated = new RepeatedTable;
  }
  auto it = g_repeated->find(session);
  if (it != g_repeated->end()) return it->second.get();
  if (!make) return nullptr;
  return g_repeated->emplace(session, std::make_unique<RepeatedContexts>()).first->second.get();
}

// How many RepeatedRenderScope objects are alive on this thread; scopes may nest.
thread_local int t_repeated_scopes = 0;
// Set once a conversion in the outermost scope of this thread looked whether notes.ini changed: the scope's later
// conversions take the loads counted since (settings written in the meantime) without looking at the file again.
thread_local bool t_scope_ini_seen = false;

// The notes.ini generation a kept context is checked against.
uint64_t IniGenerationForScope() {
  if (t_repeated_scopes > 0 && t_scope_ini_seen) return PlatformIniGenerationLoaded();
  const uint64_t generation = PlatformIniGeneration();
  // Set only inside a scope: outside one no destructor would clear it, and the next scope would
  // start without looking at the file.
  if (t_repeated_scopes > 0) t_scope_ini_seen = true;
  return generation;
}

// Per session. A hit does not move its entry, so the one dropped is the oldest made, not the least
// recently used.
constexpr size_t kRepeatedContexts = 4;

std::string Text(const char* text) { return text != nullptr ? text : ""; }
int Absent(const char* doctype, const char* options, const char* fileName) {
  return (doctype == nullptr ? 1 : 0) | (options == nullptr ? 2 : 0) | (fileName == nullptr ? 4 : 0);
}

void FreeContext(LSXLsiSession* session, render_info* ri) {
  session->CleanupXMLProperties(ri);
  TrackedFree(session, __LINE__, kLabel, ri);
}

// What the last conversion left is freed and the context set back to what the option pass made; false (nothing
// restored) when the conversion freed or replaced something the option pass made.
bool Restore(LSXLsiSession* session, RepeatedContext& kept) {
  render_info* ri = kept.ri;
  render_info* made = kept.made.get();
  // The run is overwritten from the kept copy below: only what it owns is freed here.
  ReleaseRenderRun(session, ri);
  rendersettings_info& now = ri->settings;
  const rendersettings_info& then = made->settings;
  // Compared by address. Even a pointer that was null and is now set counts as a difference, since
  // copying back would lose it unfreed.
  if (now.resource_db != then.resource_db || now.named_styles != then.named_styles ||
      now.style_sheet != then.style_sheet || now.output_buffer != then.output_buffer)
    return false;
  // Each slot is the address of one owned text field inside now.
  char** slots[kOwnedSettingsTexts];
  const int n = OwnedSettingsTexts(&now, slots);
  const auto* base = reinterpret_cast<const char*>(&now);
  for (int i = 0; i < n; ++i) {
    // Both settings have the same layout, so the slot's distance from the start of now finds the
    // same field in then.
    const size_t at = static_cast<size_t>(reinterpret_cast<const char*>(slots[i]) - base);
    char* const before = *reinterpret_cast<char* const*>(reinterpret_cast<const char*>(&then) + at);
    // This pass only checks, so that a refusal leaves all texts in place for the caller to free
    // with the context. Null before and set now is allowed, as the next pass frees it; a text the
    // option pass made must still be the same pointer.
    if (*slots[i] != before && before != nullptr) return false;
  }
  for (int i = 0; i < n; ++i) {
    const size_t at = static_cast<size_t>(reinterpret_cast<const char*>(slots[i]) - base);
    char* const before = *reinterpret_cast<char* const*>(reinterpret_cast<const char*>(&then) + at);
    if (*slots[i] != before) FreeSettingsText(session, slots[i]);  // filled by the conversion
  }
  // Comes after the frees, because it overwrites the fields that still hold the freed pointers.
  CopyBack(ri, *made, kept.filled);
  ri->run.session = session;
  return true;
}

// Whether the run part of a context the option pass made holds nothing of its own (it can be copied back).
bool RunIsPlain(const renderrun_info& run) {
  // The kept copy is bytewise and Restore releases the run before copying it back, so an owned
  // pointer in the run would come back dangling. A new owning field in the run has to be tested
  // here as well.
  if (run.stream_1.data != nullptr || run.stream_2.data != nullptr || run.pab_nodes != nullptr ||
      run.pab_order != nullptr || run.pab_remap_from != nullptr || run.pab_remap_to != nullptr ||
      run.pab_remap_order != nullptr || run.pab_class_texts != nullptr || run.pab_class_ids != nullptr ||
      run.pab_class_first != nullptr || run.pab_registry != nullptr || run.pab_registry_next != nullptr ||
      run.pab_registry_first != nullptr || run.wiki_resolver != nullptr ||
      run.pending_close_tags != nullptr || run.spare_close_tags != nullptr || run.anchor_ids != nullptr ||
      run.part_file != nullptr || run.caller_file != nullptr)
    return false;
  for (const char* t : run.intern_table)
    if (t != nullptr) return false;
  for (const char* t : run.border_class_texts)
    if (t != nullptr) return false;
  return true;
}
}  // namespace

void SetRenderDocumentType(render_info* ri, const char* doctype) {
  rendersettings_info& s = ri->settings;
  // These defaults also stand for a text none of the branches knows. The suffix is set again
  // because a reused context may still carry " /" from an XHTML conversion.
  s.output_kind = kOutputHtml401;
  s.empty_tag_suffix = "";
  // The nine-character comparison takes whatever follows "HTML 4.01", such as "HTML 4.01
  // Transitional"; plain "HTML" must match in full.
  if (doctype == nullptr || doctype[0] == '\0' || NoCaseCmp(doctype, "HTML") == 0 ||
      NoCaseCmpN(doctype, "HTML 4.01", 9) == 0) {
    s.output_kind = kOutputHtml401;
  } else if (NoCaseCmpN(doctype, "XHTML 1.0", 9) == 0 || NoCaseCmp(doctype, "XHTML") == 0) {
    s.output_kind = kOutputXhtml10;
    s.empty_tag_suffix = " /";
  } else if (NoCaseCmp(doctype, "Plain Text") == 0 || NoCaseCmp(doctype, "Passthrough") == 0) {
    s.output_kind = kOutputPlain;
  }
}

NotesStatus AcquireRenderContext(LSXLsiSession* session, render_info** owned, int32_t mime, const char* doctype,
                                 const char* options, int32_t toFile, const char* fileName, render_info** context) {
  return AcquireRenderContextPreset(session, owned, mime, doctype, options, toFile, fileName, nullptr, nullptr, 0,
                                    nullptr, context);
}

// When the cached context is reused, mime, toFile, fileName, preset and argument have no effect,
// and *owned is left as it was. *newContext becomes 1 only when a context was built.
NotesStatus AcquireRenderContextPreset(LSXLsiSession* session, render_info** owned, int32_t mime, const char* doctype,
                                       const char* options, int32_t toFile, const char* fileName,
                                       RenderPresetFn preset, const void* argument, int fresh, int* newContext,
                                       render_info** context) {
  if (newContext != nullptr) *newContext = 0;
  if (context == nullptr) return ERR_MEMORY;
  *context = nullptr;
  if (session == nullptr || session->globals == nullptr) return ERR_MEMORY;
  // With fresh set the cached context is neither used here nor replaced further down.
  render_info* kept = fresh ? nullptr : session->globals->cached_render;
  if (kept != nullptr) {
    session->ResetXMLProperties(kept);
    kept->run.session = session;
    if (SetOptionText(session, kept, options) != NOERROR) return ERR_MEMORY;
    SetRenderDocumentType(kept, doctype);
    char word[16];
    // The option pass is not run again for a cached context, so the ICS choice is worked out here.
    // Turning it on clears the three other export bits; turning it off clears only its own and
    // leaves the others as they are.
    if (GetPropertyYesNo(options, "ICS=", word, 0))
      kept->settings.export_flags =
          (kept->settings.export_flags & ~(kExportCSV | kExportJSON | kExportFormulaLanguage)) | kExportICS;
    else
      kept->settings.export_flags &= ~kExportICS;
    Derive(kept);
    *context = kept;
    return NOERROR;
  }
  render_info* ri = nullptr;
  if (NotesStatus status = MakeContext(session, mime, doctype, options, toFile, fileName, preset, argument, &ri);
      status != NOERROR)
    return status;
  char word[16];
  if (newContext != nullptr) *newContext = 1;
  // The slot was found empty above when fresh is not set, so no earlier context is overwritten. A
  // context stored here is not given to owned: it belongs to the session.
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
  // The cached context outlives its user: it is only reset, ready for the next acquire.
  if (session->globals != nullptr && session->globals->cached_render == ri) {
    session->ResetXMLProperties(ri);
    return;
  }
  session->CleanupXMLProperties(ri);
  TrackedFree(session, __LINE__, kLabel, ri);
}

// A kept context is not reported through owned and must not be released by the caller. It is good
// until a later call restores it for the same arguments or drops it from the list.
NotesStatus AcquireRepeatedRenderContext(LSXLsiSession* session, render_info** owned, int32_t mime,
                                         const char* doctype, const char* options, int32_t toFile,
                                         const char* fileName, RenderPresetFn preset, const void* argument,
                                         render_info** context) {
  if (context == nullptr) return ERR_MEMORY;
  *context = nullptr;
  if (session == nullptr || session->globals == nullptr) return ERR_MEMORY;
  RepeatedContexts* list = RepeatedOf(session, false);
  // Taken before the option pass runs, so a change of the file during that pass leaves the entry
  // with the older number and the next look makes it anew.
  const uint64_t generation = IniGenerationForScope();
  if (list != nullptr) {
    for (size_t i = 0; i < list->list.size(); ++i) {
      RepeatedContext& k = list->list[i];
      if (k.mime != mime || k.to_file != toFile || k.preset != preset || k.argument != argument ||
          k.absent != Absent(doctype, options, fileName) ||
          k.doctype != Text(doctype) || k.options != Text(options) || k.file_name != Text(fileName))
        continue;
      // Restore is tried only when the generation agrees. If either fails, the entry is freed and
      // removed and a new context is built below, which keeps at most one entry for each set of
      // arguments.
      if (k.ini_generation == generation && Restore(session, k)) {
        *context = k.ri;
        return NOERROR;
      }
      FreeContext(session, k.ri);
      list->list.erase(list->list.begin() + static_cast<long>(i));
      break;
    }
  }
  render_info* ri = nullptr;
  if (NotesStatus status = MakeContext(session, mime, doctype, options, toFile, fileName, preset, argument, &ri);
      status != NOERROR)
    return status;
  *context = ri;
  if (!RunIsPlain(ri->run)) {  // not kept: the caller releases it
    if (owned != nullptr) *owned = ri;
    return NOERROR;
  }
  if (list == nullptr) list = RepeatedOf(session, true);
  // With A, B, C and D kept, a fifth context E frees A, even if A was the last one used.
  if (list->list.size() >= kRepeatedContexts) {
    FreeContext(session, list->list.front().ri);
    list->list.erase(list->list.begin());
  }
  RepeatedContext k;
  k.mime = mime;
  k.to_file = toFile;
  k.doctype = Text(doctype);
  k.options = Text(options);
  k.file_name = Text(fileName);
  k.preset = preset;
  k.argument = argument;
  k.absent = Absent(doctype, options, fileName);
  k.ini_generation = generation;
  k.ri = ri;
  k.made = std::make_unique<render_info>();
  // Must happen before the caller gets the context, while it holds just what the preset and the
  // option pass put there.
  std::memcpy(static_cast<void*>(k.made.get()), ri, sizeof *ri);
  k.filled = FilledStretches(*k.made);
  list->list.push_back(std::move(k));
  return NOERROR;
}

// Has to run before the session is destroyed: freeing the contexts needs it, and the table is
// keyed by its address, so a later session at that address would find the old list.
void ReleaseRepeatedRenderContexts(LSXLsiSession* session) {
  if (session == nullptr) return;
  std::unique_ptr<RepeatedContexts> list;
  {
    std::lock_guard<std::mutex> lock(g_repeated_mutex);
    if (g_repeated == nullptr) return;
    auto it = g_repeated->find(session);
    if (it == g_repeated->end()) return;
    // Moved out under the lock so that the contexts can be freed after it is released.
    list = std::move(it->second);
    g_repeated->erase(it);
    if (g_repeated->empty()) {
      delete g_repeated;
      g_repeated = nullptr;
    }
  }
  for (RepeatedContext& k : list->list) FreeContext(session, k.ri);
}

RepeatedRenderScope::RepeatedRenderScope() { ++t_repeated_scopes; }
RepeatedRenderScope::~RepeatedRenderScope() {
  // Only the end of the outermost scope clears the flag; an inner scope leaves the outer one's
  // look at the file in force.
  if (--t_repeated_scopes == 0) t_scope_ini_seen = false;
}
bool InRepeatedRenderScope() { return t_repeated_scopes > 0; }
