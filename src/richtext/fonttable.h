// The item's font table: the face table kept in rtitem_info (eight standard entries, then the faces of the note's
// "$Fonts" item), adding faces to "$Fonts" by name, merging another note's font table with a remapping of face
// ids, listing the faces (plain and as an RTF font table), and the item's style-mapping lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "richtext/rtitemi.h"

constexpr uint16_t kSigFontTable = 0xFF8B;
constexpr uint16_t kMaxNoteFaces = 246;          // faces of "$Fonts" kept after the eight standard entries
constexpr uint8_t kNoFaceId = 255;
constexpr uint8_t kFirstAddedFaceId = 5;
constexpr size_t kFaceNameMax = 31;              // characters of a face name (without its terminator)
constexpr uint16_t kFontRemapSize = 255;

// Renumbering of face ids after a merge: by the position of a face in the other table, its id there and its id
// in this note (255 while unknown). changed_position is 0 when no id changes, else one more than the position of
// the last face whose id differs.
struct fontremap_info {
  uint16_t changed_position;
  uint8_t old_ids[kFontRemapSize];
  uint8_t new_ids[kFontRemapSize];
};

// The session's font-id remapping, written by every merge and read by the code that copies text records from the
// other note. One per session, kept until the process ends.
fontremap_info* SessionFontRemap(LSXLsiSession* session);

// Loads the face table from the note's "$Fonts": 0 (also when there is none: the eight standard entries), 257 for
// a "$Fonts" of another data type (the table is left as it is), or the status of reading the value.
NotesStatus InitialFontTable(ZeltoRTItem* item);

// Rebuilds the face table from a CDFONTTABLE record in stored form of `length` bytes (null: the standard entries
// only). At most 246 faces are taken, and never more than the record holds. Returns 0.
NotesStatus RecordFontFaces(ZeltoRTItem* item, const void* table, uint32_t length);

// The face id of a font name, adding the face to the note's "$Fonts" when missing. The CSS generic families give
// their standard faces; other names are cleaned (letters, digits and blanks, at most 31) and spelt as the
// canonical face names. 0 (the default face) for an empty name, when the note's table is full (the next id would
// be 255 or more), when "$Fonts" cannot be read or written, or when memory runs out.
uint8_t AddToFontTable(ZeltoRTItem* item, const char* name, uint8_t family);

// AddToFontTable with family 0 when the item is connected, otherwise 0.
uint8_t DefineFont(ZeltoRTItem* item, const char* name);

// Merges the other note's "$Fonts" into this note's; the remapping (null: the session's) is filled. 0, 257 for a
// "$Fonts" of another data type, 263 when memory runs out, or the status of a platform call.
NotesStatus MergeFontTables(ZeltoRTItem* item, NOTEHANDLE other, fontremap_info* remap = nullptr);

// Merges a CDFONTTABLE record in stored form of `length` bytes into this note's "$Fonts" (the 16-bit number is
// not used). Results as MergeFontTables.
NotesStatus MergeWithCDFONTTABLE(ZeltoRTItem* item, const void* table, uint16_t unused, uint32_t length,
                                 fontremap_info* remap = nullptr);

// Does nothing; 0.
NotesStatus MapFontTable(ZeltoRTItem* item, const char* text, uint16_t word, uint32_t number, void* pointer);

// 1 and the face name (leading blanks removed) of the first entry with that id, or 0 and an empty text. out
// holds at least 32 bytes.
int FindFaceByID(const ZeltoRTItem* item, uint8_t id, char* out);

// Every face name in table order joined by "," into out (capacity outSize; cut when it does not fit). 1.
int ListFontFaces(const ZeltoRTItem* item, char* out, size_t outSize);

// The faces as an RTF font table into out (capacity outSize; cut when it does not fit). With wingdings given, it
// receives the RTF font number of the Wingdings face (3 when the table has none, which is then added as \f3). 1.
int ListFontFacesAsRTF(const ZeltoRTItem* item, char* out, size_t outSize, uint16_t* wingdings);

// Appends an internal mapping (flags 0x10) with the FONTID (as its 32-bit number) and the two texts (cut to 127
// and 31 characters) to the item's internal list. Nothing happens when memory runs out.
void CreateInternalStyleMapping(ZeltoRTItem* item, const char* first, const char* second, uint32_t fontId);

// The first node of the chosen list (which != 0 the internal list, 0 the renderer list) with flags 4 or 0x10 and
// the same FONTID, or null.
_StyleMapping_Info* GetStyleMappingByFontID(ZeltoRTItem* item, uint32_t fontId, int which);
