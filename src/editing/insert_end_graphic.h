// The end worker's part of the graphic and layer settings (2437), at the end of each target. For a graphic (N1 15
// or 4) the options of str1 add, each only when neither the executor (its marks in the run) nor
// the look back from the target's end to its CDGRAPHIC met that record: a
// CDALTTEXT ("AltText="), a CDCAPTION ("Caption=", with "CaptionPosition=" and "CaptionFont="), a CDIDNAME (the
// "GraphicHTML..." values), a CDBORDERINFO (the Border options, and "Outer" for N1 15), and the CDEND of a CDBEGIN
// the executor opened for the graphic. For a layer (N1 29) a CDIDNAME of the "LayerHTML..." values. Returns 0, 263
// when no block is had for a record, or the status of the first failing write.
#pragma once

#include "editing/alterinfo.h"

#include <cstdint>

NotesStatus GraphicSettingsAtTargetEnd(uint8_t* record, alter_info* ai);
