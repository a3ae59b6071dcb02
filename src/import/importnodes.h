// Record nodes of the HTML import: text runs and the begin and end brackets the walkers link at the import's record
// cursor (htmlimport_info::records), and the paragraph text counter every text run feeds.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "session/recordheader.h"

struct cdrecord_info;
struct htmlimport_info;

// Longest text one run holds: the longest record a reader of the stored item takes whole (one byte less than
// kRecordCutLength, the length it reads as a damaged record), less the 8 header bytes.
constexpr uint32_t kMaxRunText = kRecordCutLength - 1 - 8;

// A new text-run node, not linked: CDTEXT, or CDBIDI_TEXT with `bidi`; its font the header's bytes 4 to 7 (face 1,
// no attributes, colour 0 and the import's base point size without one). Null when memory runs out (logged) or the
// text is longer than one run holds.
cdrecord_info* MakeTextRunNode(htmlimport_info* info, const char* text, uint32_t length, const uint8_t* header8,
                               int bidi);
// Adds the text length plus 20 to the paragraph text counter and links text runs at the cursor (bidirectional
// when info->rtl_text is set); a text longer than one run holds goes on in further runs with the same font, each
// ending on a whole LMBCS character.
// 0, or 263 when a node could not be made (nothing more is linked then).
NotesStatus AppendTextRunNode(const char* text, uint32_t length, const uint8_t* header8, htmlimport_info* info);
// The six-byte CDBEGIN / CDEND naming `signature`, linked at the cursor: 0 or 263.
NotesStatus AppendBeginNode(uint16_t signature, uint16_t version, htmlimport_info* info);
NotesStatus AppendEndNode(uint16_t signature, uint16_t version, htmlimport_info* info);
// Test hook: the nth text-run node made from now on cannot be made (as when memory runs out); 0 clears it.
void ImportFailTextRunNodeAt(uint32_t nth);
// Links a node at the cursor (the insertion rule of AppendRecordNode).
void LinkImportNode(htmlimport_info* info, cdrecord_info* node);
