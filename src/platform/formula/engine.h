// Platform-internal side of the formula roles: evaluation against any item source (notes of the store, notes held
// in memory, no note), used by the roles themselves, the search and view modules and the tests.
#pragma once

#include <memory>

#include "platform/api.h"
#include "platform/formula/eval.h"
#include "platform/formula/formula.h"

namespace zelto::formula {

// Evaluates a started computation against `source` (may be null: no note). result (may be null) receives a new
// memory handle with the value in the result layout, resultLength its length, selected the selection.
NotesStatus EvaluateWithSource(FORMULAHANDLE compute, ItemSource* source, DHANDLE* result, DWORD* resultLength,
                               bool* selected);

// The item source of an open note of the store; note 0 gives none (null source, status 0). An unknown note
// handle gives ERR_INVALID_HANDLE.
std::unique_ptr<ItemSource> OpenNoteSource(NOTEHANDLE note, NotesStatus* status);

}  // namespace zelto::formula
