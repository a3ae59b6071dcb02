// The few operations of the body walker that the table, list and section conversions use: the current paragraph
// reference id, the definition id counter and the empty text run of the walker.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct alter_info;
struct htmlimport_info;

// The id of the paragraph definition the walker's current reference names.
uint16_t WalkerPabRefId(const alter_info* ai);
void SetWalkerPabRefId(alter_info* ai, uint16_t id);
// The next paragraph-definition id of the run (the counter advances).
uint16_t NextPabId(alter_info* ai);
// An empty text run in the item's text font at the import's insertion point.
NotesStatus AppendEmptyRun(alter_info* ai, htmlimport_info* info);
