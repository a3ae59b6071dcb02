// The style-sheet parser of the HTML import: CSS text into the style-sheet model (session/cssmodel.h) and back.
#pragma once

#include <cstdint>
#include <string>

#include "session/cssmodel.h"

// Reads CSS text (at most `length` bytes; it stops early at a zero byte) and adds its rules to *sheet, creating the
// sheet when there is none yet (also for an empty text). A selector group gives every selector of the group the
// block; a repeated selector adds its block to the rule it repeats (one blank between). Selectors are made of
// compounds (an element name or "*", "#id", ".class", attribute forms in brackets, ":before" / ":after") joined
// by blanks (descendant) or ">" (child). Whatever it cannot read (another pseudo-class, another combinator, a
// selector over 4,095 characters, a name over 127, a block over 4,096 bytes for a new rule) leaves no trace.
// Comments, "<!-- -->" wrappers and at-rules are skipped. 0; 263 only when no sheet could be made.
uint16_t ParseStyleSheet(csssheet_info** sheet, const char* text, uint32_t length);
// The sheet as CSS text in a canonical form that parses back to the same sheet: one rule a line, element list
// first, then ids, then classes.
std::string PrintCssSheet(const csssheet_info* sheet);
