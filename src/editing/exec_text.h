// The executor's text, font, paragraph and removal actions: ContainsText (2305), the font actions (2363, 2372, 2368),
// found-text highlight and replacement (2373, 2392, 2399) with their non-text scopes, the text search (2398), the
// removal of text colour brackets (2387, 2388), ChangeParagraph (2364) and Remove (2366). Text runs go to
// AlterBracketedText; what this file decides is which records go there and what becomes of the others.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct alter_info;

// Longest obsolete-definition list of one run, and the messages when it is full.
constexpr uint32_t kObsoletePabLimit = 1000;
inline constexpr const char kObsoletePabFull[] = "VEXIL: Unable to save additional obsoleted PAB definitions.";
inline constexpr const char kDeletedPabFull[] = "VEXIL: Unable to save additional deleted PAB definitions.";

// Called by the executor for the records of a target. *emitLength becomes 0 when the record is dropped from the
// executor's emission (the action wrote what replaces it, or removed it). Returns the record's status.
NotesStatus PerformTextAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              uint32_t* emitLength);

// 1 when the code is one of this file's actions.
int IsTextActionCode(uint16_t action);

// Puts a 90-byte zero-padded copy of a paragraph definition in the run's obsolete-definition list (the record
// writer emits it before the first reference that names its id). 0; 1 when the list is full (the message is passed
// to the host); or 263.
NotesStatus SaveObsoletePab(alter_info* ai, const uint8_t* definition, uint32_t length, const char* fullMessage);
// Saves the definition (length bytes) in the run's obsolete list and gives it the new id pab_id_base + the count
// before + 2 (also into *newId); with the list full (message passed) the definition and *newId (0) stay. 0 or 263.
NotesStatus RenumberDefinition(alter_info* ai, uint8_t* definition, uint32_t length, uint16_t* newId);
// The number of definitions in the run's list.
uint32_t ObsoletePabCount(const alter_info* ai);

// The engine's replace: find text and length are the action's second text and second number (0: the text's
// length), the replacement its first text and first number (0: the text's length; the matched length for action
// 2399, at most the replacement's length); wildcards from the run, the other options from the target chunk. The
// result goes, zero-terminated, into out (null: the session's second scratch buffer, 4,096 bytes), each match into
// the session's first scratch buffer. Returns the result length, or -1 when the result would not fit: the run is
// then to be left unchanged.
int32_t ReplaceWildcardText(const char* text, uint16_t textLength, alter_info* ai, char* out = nullptr,
                            uint32_t capacity = 0);
