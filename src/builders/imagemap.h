// Image maps of graphics: after a graphic's records, a map bracket holding a map element and one area bracket per
// clickable region (shape, coordinates, HTML attributes, a URL link or a click formula, a target frame).
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;
struct editrun_info;

constexpr uint32_t kImageMapMaxPoints = 100;
constexpr uint32_t kImageMapBlockSize = 2 + 8 * kImageMapMaxPoints;  // the largest coordinate block

// Fills the coordinate block (kImageMapBlockSize bytes) of an area and returns its length: 16 for a rectangle or
// circle (left, top, right, bottom as 32-bit values), 2 + 8 per point for a polygon ("poly" in the shape text: a
// 16-bit count, then 32-bit x and y per point), 0 for a polygon without a valid point. The coordinates come from
// an HTML "coords" text, else from the options: "left=", "top=", "width=", "right=", "height=", "bottom=", or
// "NumPoints=" with "x1=", "y1=" ... for a polygon.
uint32_t ParseImageMapArea(LSXLsiSession* session, const char* shape, const char* coords, const char* options,
                           uint8_t* block);

// Writes one area of an image map (opening the map, or joining the map at the anchor). The shape text names
// "default", "rect", "circle" or "poly" (anywhere, any case); coords, url, id and target may be null. The chunk
// operation passes none of them and both flags set; the area's coordinates, attributes ("Hotspot" HTML keys) and
// "TabIndex=" then come from the options, and the click formula from the session (code kind 1: the compiled
// formula at the start of the session's shared text). Returns 0x404 without a record to anchor the map to, or
// when a record would be too long (nothing written then); else the status of the first failing or the last write.
NotesStatus BuildImageMapHotspots(const char* shape, const char* coords, const char* url, const char* id,
                                  const char* target, int firstArea, int lastArea, const char* options,
                                  uint32_t optionLength, editrun_info* ai);

// Action 2447 (SetImageHotspot): the executor's per-code work (editing/exec_builders.h installs it), and the end
// worker's addition when the executor found no graphic end to add the area at (the area after the target).
// ImageMapAtGraphicEnd acts once a run, at the CDEND that closes the graphic (a new map opens after it, or the map
// that follows it is written again with the area) or at the CDEND of a map the walk reaches first (the area joins
// it, before its end); *consumed then tells that the record itself was written here.
NotesStatus ImageMapAtGraphicEnd(uint8_t* record, uint16_t signature, uint32_t length, editrun_info* ai,
                                 bool* consumed);
NotesStatus ImageMapAtTargetEnd(editrun_info* ai);
