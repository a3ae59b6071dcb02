// The chunk's named properties: one property_info row per name, in ascending order of name compared without
// regard to case. The getters and setters are methods of ZeltoRTChunk (rtchunki.h): GetPropertyInternal,
// GetPropertyNumber, both GetPropertyText forms, SetPropertyNumber and SetPropertyText.
//
// A row without its own handler is read by one run of the editing engine (its get action, first number = the
// row's id) and the answer is taken from the row's result place (codes below); a write is one run of its set
// action. When the engine has no worker for the action the run ends with 257 before it walks: the getter then
// delivers an empty text and the number 0, the setter answers 0, the chunk's status is 257 and the item is as it
// was.
#pragma once

#include <cstdint>

#include "richtext/itemprops.h"

constexpr int kChunkPropertyCount = 86;

// Result places of the chunk's rows.
enum ChunkResultPlace : uint16_t {
  kPlaceSharedText = 0,   // the session's shared text and its length word
  kPlaceScratch1 = 1,     // the session's first scratch buffer
  kPlaceScratch3 = 3,     // the session's third scratch buffer
  kPlaceScratch1Bool = 11,  // first scratch buffer; as a number 1 for "TRUE" (any case), else 0
  kPlaceScratch3Bool = 13,  // third scratch buffer; the same
  kPlaceFlag = 14,        // result_flag ("%u")
  kPlaceCount = 15,       // result_count ("%ld")
  kPlaceLast = 16,        // result_last ("%ld")
  kPlaceOption = 17,      // the chunk's own search option ("%f")
  kPlaceType = 18,        // result_type ("%ld")
  kPlaceScratch3Number = 19,  // third scratch buffer; as a number its leading decimal value
  kPlacePabId = 20,       // result_pabid ("%ld")
};

// The 86 rows and the row whose name is null.
const property_info* ChunkPropertyTable();

// The row whose name equals `name` ignoring case, by the getter's sorted search (it stops at the first row that
// sorts after the name); null when none.
const property_info* FindChunkPropertyRow(const char* name);
