// The render of a document through its form (ZeltoRTItem::RenderNoteBackend, formrender.cpp): the flag word of
// the form's evaluation.
#pragma once

#include <cstdint>

// The flag word the form's evaluation gets from the option "FormulaTrue=": 0 without the option; 0xBF for "all";
// otherwise 0x01, with 0x02 "new", 0x04 "load", 0x08 "calc" or "comput", 0x10 "mail", 0x20 "save", 0x30 "edit" and
// 0x80 "this" (each word found anywhere in the value, in any case); "none" gives 0x01 alone.
uint16_t FormulaTrueFlags(const char* options);
