// The hide-formula write at a target's first record, and the take-back of records the run's writer has just put in
// the item's output list (the hide-formula write removes a paragraph break or an empty paragraph it is about to
// replace).
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "richtext/editrun.h"

struct alter_info;
struct cdrecord_info;
struct cdwriter_info;

// The record the writer appended last to the item's output list, or null (nothing written, or a writer that
// appends to a cursor).
cdrecord_info* WriterOutputLast(const cdwriter_info* writer);
// True when the records of the output list (pad bytes counted) add up to more than `bytes`; it looks back from the
// last record only as far as it needs to.
bool WriterOutputHoldsMoreThan(const cdwriter_info* writer, uint32_t bytes);
// Takes the last record out of the output list when it has this signature (and, when `length` is not 0, this
// length); the writer's record of what it wrote last follows the record now last. True when one was taken.
bool WriterTakeBackLast(cdwriter_info* writer, uint16_t signature, uint32_t length);

// The definition the writer keeps for the current column of its table level, or null when it holds none.
const uint8_t* SavedColumnDefinition(const alter_info* ai);

// Action 25 (write HideFormula) at a target's first record.
NotesStatus WriteHideFormulaStart(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai);
