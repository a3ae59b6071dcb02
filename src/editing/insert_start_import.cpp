// AppendHTML at a target through the import entry points.
#include "editing/insert_start_import.h"

#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/hooks.h"
#include "editing/insert_start.h"
#include "richtext/rtitemi.h"
#include "session/cache.h"
#include "session/lsxsessi.h"

namespace {

// Runs one of three import entry points, chosen by n1, and settles the outcome in one place: a
// failure leaves an error code on the run or its chunk, a success marks the item modified. An
// entry point that is not filled ends the call with kAlterFailed before that, and an unknown n1
// returns 0 with the item unmarked.
constexpr const char* kContextCache = "CONTEXT8";

}  // namespace

NotesStatus InsertHtml(alter_info* ai) {
  const htmlimport_entrypoints& import = editing_hooks.html_import;
  const char* options = ai->str2;
  NotesStatus status = 0;
  switch (ai->n1) {
    case 1:
      // A file (the session's zip package, when one is open, is read by the import from its own entry list).
      if (import.import_file == nullptr) return kAlterFailed;
      status = import.import_file(ai->str1, options, ai);
      break;
    case 3: {
      if (import.import_text == nullptr) return kAlterFailed;
      const cachedstuff_info* cache = ai->session->GetNextCache(kContextCache, nullptr);
      // A cached parse counts only when it has data and a used size above 0; otherwise the text is
      // parsed anew.
      const bool kept = cache != nullptr && cache->data != nullptr && cache->used != 0;
      status = import.import_text(ai->str1, 0, options, ai, kept ? cache->data : nullptr,
                                     kept ? kImportConvertKeptParse : kImportParseAndConvert);
      if (status == kImportTablesTooDeep) ai->own_error = static_cast<uint16_t>(kImportTablesTooDeep);
      break;
    }
    case 4: {
      if (import.import_rich_text == nullptr) return kAlterFailed;
      ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
      cdlist_info* list = item != nullptr && item->state != nullptr ? item->state->loaded : nullptr;
      status = import.import_rich_text(list, list != nullptr ? list->first_segment : nullptr, options, ai);
      break;
    }
    default:
      return 0;
  }
  if (status != 0) {
    // An error already noted, such as the one for tables too deep, is more exact and stays.
    if (ai->own_error == 0 && (ai->chunk == nullptr || ai->chunk->own_error == 0))
      ai->own_error = kImportFailedError;
    return status;
  }
  MarkItemModified(ai);
  return 0;
}
