// Pieces of the item export drivers that the other item exports share.
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;
class ZeltoRTChunk;
class ZeltoRTItem;

// The text callback that appends each piece to the session's "ActOnText" cache (the default of the item exports).
uint16_t ActOnTextCallback(ZeltoRTChunk* chunk, const char* text, uint16_t length);
// The text callback that appends each piece as text to the session's receiving chunk.
uint16_t AppendHtmlToItemCallback(ZeltoRTChunk* chunk, const char* text, uint16_t length);
// The item's record list, committed or loaded, and its default chunk; false (last status 263, own error 20014) when
// there is no list, false also when no default chunk can be made.
bool ReadyRecords(ZeltoRTItem* item);
