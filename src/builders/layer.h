// Positioned layers: the layer bracket, its HTML attributes, position and box size, an optional background (image
// resource, colour, repeat mode), one paragraph under a new paragraph definition (with the hide formula the
// operation compiled into the session, when there is one), the layer's text, and the closing bracket.
#pragma once

#include "platform/api.h"

struct editrun_info;

// Appends one layer. The position text holds up to four lengths separated by semicolons (top, left, width,
// height; empty runs are skipped, a missing one keeps its default); it may be null. Options: "LayerHTML..." (the
// attribute keys of the prefix "Layer"), "Scheme="/"position=", "top=", "left=", "bottom=", "right=",
// "BrowserLeftOffset=", "BrowserRightOffset=", "width=", "height=", "BackgroundImage="/"background-image=",
// "BackgroundServer=", "BackgroundFilePath=", "BackgroundReplica=" (exactly 16 hexadecimal digits),
// "TempOption=", "BackgroundRepeat=", "BackgroundColor="/"background-color=", "TextFont=", "Text=".
// Returns 0, or the status of the first failing write.
NotesStatus BuildLayer(uint16_t zIndex, editrun_info* ai, const char* options, const char* position);

// Insertion entry of 2442: BuildLayer(N1, str1 as the options, str2 as the position text).
NotesStatus InsertLayerEntry(editrun_info* ai);
