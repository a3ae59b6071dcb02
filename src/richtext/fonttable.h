// The item's font table: the face table kept in rtitem_info (eight standard entries, then the faces of the note's
// "$Fonts" item), adding faces to "$Fonts" by name, merging another note's font table with a remapping of face
// ids, listing the faces (plain and as an RTF font table), and the item's style-mapping lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

constexpr uint16_t kSigFontTable = 0xFF8B;
constexpr uint16_t kMaxNoteFaces = 246;          // faces of "$Fonts" kept after the eight standard entries
constexpr uint8_t kNoFaceId = 255;
constexpr uint8_t kFirstAddedFaceId = 5;
constexpr size_t kFaceNameMax = 31;              // characters of a face name (without its terminator)

// The canonical spellings of face names: a face added under another spelling of one of them takes this one.
inline constexpr const char* kCanonicalFaceNames[] = {
    "Arial",           "Arial Black",  "Comic Sans MS", "Courier New", "Georgia",        "Impact",
    "Lucida Console",  "Lucida Sans Unicode", "Palatino Linotype", "Tahoma", "Times New Roman", "Trebuchet MS",
    "Verdana",         "Symbol",       "MS Sans Serif", "MS Serif",
};

// The font-table operations are methods of ZeltoRTItem (richtext/rtitemi.h): InitialFontTable, RecordFontFaces,
// AddToFontTable, DefineFont, MergeFontTables, MergeWithCDFONTTABLE, MapFontTable, FindFaceByID, ListFontFaces,
// ListFontFacesAsRTF, CreateInternalStyleMapping, GetStyleMappingByFontID and ClearStyleMappings. The merges fill
// the session's font-id remapping (fontremap_info in sessionglobals_info).

// The session's font-id remapping, or null when the session has no globals.
fontremap_info* SessionFontRemap(LSXLsiSession* session);
