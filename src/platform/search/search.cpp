// The formula search over a database's notes.
#include "platform/search/search.h"

#include <cstring>

#include "platform/formula/formula.h"
#include "platform/time/timedate.h"
#include "platform/store/store.h"
#include "platform/view/docscan.h"

using namespace zelto_platform::view;

namespace {

// True only when t is strictly later: the low 24 bits of Innards[1] decide first, then Innards[0].
// The top byte is masked off so that it cannot affect the order; equal times give false.
bool After(const TIMEDATE& t, const TIMEDATE& since) {
  uint32_t td = t.Innards[1] & 0xFFFFFF, sd = since.Innards[1] & 0xFFFFFF;
  if (td != sd) return td > sd;
  return t.Innards[0] > since.Innards[0];
}

// Puts the type in front of the value, low byte first: 0x0500 becomes the bytes 00 05.
std::string WithType(NotesItemType type, const std::string& value) {
  std::string out(2, '\0');
  out[0] = static_cast<char>(type & 0xFF);
  out[1] = static_cast<char>(type >> 8);
  return out + value;
}

}  // namespace

extern "C" {

PLATFORM_API NotesStatus NotesSearchDatabase(DBHANDLE db, const void* formula, DWORD formulaLength, WORD flags,
                                             WORD noteClassMask, const TIMEDATE* since, NotesSearchRoutine routine,
                                             void* context, TIMEDATE* until) {
  if (routine == nullptr) return ERR_BAD_ARGUMENT;
  const bool summaries = (flags & kSearchNoSummary) == 0;
  // until is written before since is read, so the two must not point to the same TIMEDATE.
  if (until) NotesCurrentTime(until);
  FORMULAHANDLE compute = 0;
  if (formula != nullptr) {
    NotesStatus st = NotesFormulaBegin(0, formula, formulaLength, &compute);
    if (st != NOERROR) return st;
  }
  const bool useSince = since != nullptr && (since->Innards[0] != 0 || since->Innards[1] != 0);
  const std::string dbPath = DatabasePath(db);
  // Built once and shared by all matches, so a routine that wants no summary still gets a valid
  // buffer.
  const std::string none = BuildSummary({});
  NotesStatus st = ScanNotes(db, noteClassMask, false, compute != 0 || summaries, true,
                             [&](std::vector<ScannedNote>& batch) -> NotesStatus {
    for (const ScannedNote& n : batch) {
      // The cheap date test comes first and spares unchanged notes the formula evaluation.
      if (useSince && !After(n.modified, *since)) continue;
      if (compute != 0) {
        bool selected = false;
        if (!EvaluateOn(compute, n, dbPath, nullptr, &selected) || !selected) continue;
      }
      std::string summary;
      if (summaries) {
        std::vector<std::pair<std::string, std::string>> items;
        for (const ScannedItem& item : n.items) items.emplace_back(item.name, WithType(item.type, item.value));
        summary = BuildSummary(items);
      }
      // Binds without copying; summary ends with this pass of the loop, so the routine may use the
      // pointer only during its call.
      const std::string& given = summaries ? summary : none;
      NotesSearchMatch match{};
      match.NoteID = n.id;
      match.OriginatorID = n.oid;
      match.NoteClass = n.noteClass;
      match.SERetFlags = kSearchMatchSelected;
      match.SummaryLength = static_cast<DWORD>(given.size());
      NotesStatus r = routine(context, &match, given.data());
      if (r != NOERROR) return r;
    }
    return NOERROR;
  });
  // A return inside the lambda leaves only the lambda, so the formula handle is also released when
  // the routine stops the search.
  if (compute != 0) NotesFormulaEnd(compute);
  return st;
}

}  // extern "C"
