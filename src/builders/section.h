// Collapsible sections: the opening records (a paragraph under a left-justified definition, the section's hotspot
// begin and its title bar with style, expand rules, font and colour) and the insertion entries that wrap a target
// in a section.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "platform/records/types.h"

struct editrun_info;

// Writes the opening records of a section whose title is the run's first text (ai->str1, may be null; cut to what
// one title bar holds). The section options are the session's auxiliary option text (none: style 1 and nothing
// else read): "BorderStyle=" ("#n", "None", "PostReply", "Single", "Double", "Triple", "TWO...", "Shadow", "Box",
// "Caption", "WindowCaption", "Gradient", "TAB", "DIAGTAB"), "ExpandPreview=", "ExpandEditing=", "ExpandReading=",
// "ExpandPrinting=" ("Auto-Expand" / "Auto-Collapse"), "Expanded=", "BorderInvisible=", "PreviewOnly=",
// "EditorsOnly=", "TitleHiddenExpanded=" ("Yes") and "BorderColor=". titleFont (may be null) becomes the item's
// current font; titleColour (0x00BBGGRR) is the bar's colour when no "BorderColor=" gives one. The run's font
// settings are applied to the bar's font. The caller writes the contents and closes the section.
// Returns 0 or the status of the first failing write.
NotesStatus WriteCollapsibleSection(editrun_info* ai, const FONTID* titleFont, uint32_t titleColour);

// Insertion entries of 2404: at a target's start the section opening (after an empty run when the record before
// the current one is not a text run), at its end the hotspot end, the paragraph record, the current paragraph
// reference and an empty run in the item's font.
NotesStatus InsertWrapSectionOpenEntry(editrun_info* ai);
NotesStatus InsertWrapSectionCloseEntry(editrun_info* ai);
