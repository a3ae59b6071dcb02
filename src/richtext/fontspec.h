// Font specs: free-form font texts ("Arial 12 +BOLD", "COLOR5 14", "BLUE +UNDERLINE", "-EMBOSS") parsed
// into a font spec plus the flags telling which parts were given, applied to the FONTID (and colour value) of
// new or existing text runs, tested against runs, and the FONTID of a run described back as text.
//
// Nothing here keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "platform/records/types.h"
#include "session/export.h"

class ZeltoRTItem;

#pragma pack(push, 1)
// One parsed font text. The first four fields lie in the order of the platform FONTID. Packed: chunk clauses keep
// a copy in a 26-byte field and the flags in a 36-byte field.
struct fontspec_info {
  uint8_t face;              // face id
  uint8_t attributes;        // attribute bits that replace the run's attributes
  uint8_t color;             // palette colour index
  uint8_t size;              // point size
  uint8_t attributes_add;    // bits OR-ed into the run's attributes ("+")
  uint8_t attributes_remove; // bits cleared from the run's attributes ("-")
  uint16_t effects_add;      // colour-flag bits (highlights, system colour) to add
  uint16_t effects_remove;   // colour-flag bits to remove
  uint32_t rgb;              // 0x00BBGGRR; 0 when the colour was given only as a palette index
  COLOR_VALUE color_value;   // flags word, then red, green, blue and a zero byte
};

// Which parts of the matching fontspec_info were given: each 1 or 0; a part whose flag is 0 is ignored.
struct fontspecflags_info {
  uint32_t face;
  uint32_t size;
  uint32_t color;
  uint32_t attributes;         // exact attributes given
  uint32_t attributes_add;
  uint32_t attributes_remove;
  uint32_t effects_set;
  uint32_t effects_add;
  uint32_t effects_remove;
};
#pragma pack(pop)
static_assert(sizeof(fontspec_info) == 20 && offsetof(fontspec_info, rgb) == 10);
static_assert(offsetof(fontspec_info, color_value) == 14);
static_assert(sizeof(fontspecflags_info) == 36);

// Attribute bits of a FONTID and the three effects that share bits with superscript and subscript.
constexpr uint8_t kFontAttrBold = 0x01;
constexpr uint8_t kFontAttrItalic = 0x02;
constexpr uint8_t kFontAttrUnderline = 0x04;
constexpr uint8_t kFontAttrStrike = 0x08;
constexpr uint8_t kFontAttrSuperscript = 0x10;
constexpr uint8_t kFontAttrSubscript = 0x20;
constexpr uint8_t kFontAttrEffect = 0x80;
constexpr uint8_t kFontAttrShadow = 0x80;   // (attributes & 0xB0) == 0x80
constexpr uint8_t kFontAttrEmboss = 0x90;   // (attributes & 0x90) == 0x90
constexpr uint8_t kFontAttrExtrude = 0xA0;  // (attributes & 0xA0) == 0xA0

// Colour-flag bits of a text run's COLOR_VALUE.
constexpr uint16_t kRunColorRGB = 0x0001;
constexpr uint16_t kRunColorNone = 0x0004;
constexpr uint16_t kRunColorSystem = 0x0008;
constexpr uint16_t kRunHighlightYellow = 0x8000;
constexpr uint16_t kRunHighlightPink = 0x4000;
constexpr uint16_t kRunHighlightBlue = 0x2000;
constexpr uint16_t kRunHighlightMask = 0xF000;

// Chunk property ids that DescribeFontID answers.
constexpr uint16_t kFontPropertyFont = 2317;
constexpr uint16_t kFontPropertyColor = 2318;
constexpr uint16_t kFontPropertyFace = 2319;
constexpr uint16_t kFontPropertyPointSize = 2328;
constexpr uint16_t kFontPropertyAttributes = 2333;

// Longest text DescribeFontID writes, terminator included.
constexpr size_t kFontDescriptionSize = 256;

// Parses the first text into spec[0]/flags[0] and the second (may be null) into spec[1]/flags[1]; the item's face
// table supplies the face names (item may be null: no face names then). Both pairs are cleared first; an absent
// or empty text leaves its half cleared. 0, or 0x404 when the first text is null.
ZELTO_API NotesStatus ParseFontString(const char* first, const char* second, ZeltoRTItem* item, fontspec_info spec[2],
                                      fontspecflags_info flags[2]);

// A font text that names a face the item's font table does not hold yet ("Arial 12" on a note without "$Fonts"):
// the face is added to the note's "$Fonts" (ZeltoRTItem::DefineFont), so that ParseFontString then finds it. The
// face name is a canonical face name found in the text, else the words of the text that are no size, colour,
// style word or generic family. Returns the face id, or 0 when nothing was added (no item, not connected, no
// face named, or the face is already in the table).
ZELTO_API uint8_t AddFontTextFace(ZeltoRTItem* item, const char* text);

// Applies a font spec to the FONTID of a new run: face, size, colour (palette index into the FONTID and the
// rgb into *color), effects set (*colorFlags becomes the highlight bits), exact attributes, added and removed
// attributes. color and colorFlags may be null. Returns 0.
ZELTO_API NotesStatus ApplyFontSpec(FONTID* font, uint32_t* color, uint16_t* colorFlags, const fontspec_info* spec,
                                    const fontspecflags_info* flags);

// Applies a font spec to an existing run: its FONTID and its COLOR_VALUE (runColor may be null). Sets
// *needsColor when the run must carry a colour value afterwards (without a run colour value and with an rgb, the
// spec's own color_value is filled in for the caller to write) and *hasEffect when the resulting
// attributes hold an effect. A removal never destroys a different effect or script setting sharing its bits.
// Returns 0.
ZELTO_API NotesStatus ApplyFontSpecToTextRun(FONTID* font, COLOR_VALUE* runColor, uint32_t* needsColor,
                                             uint32_t* hasEffect, fontspec_info* spec, const fontspecflags_info* flags);

// 1 when the FONTID matches every given part of the font spec, else 0.
ZELTO_API int MatchFontSpec(FONTID font, const fontspec_info* spec, const fontspecflags_info* flags);

// As MatchFontSpec, comparing the run's colour (runColor may be null) and highlights as well.
ZELTO_API int MatchFontSpecWithColor(FONTID font, const COLOR_VALUE* runColor, const fontspec_info* spec,
                                     const fontspecflags_info* flags);

// Writes the FONTID as text into out (capacity outSize, always terminated when outSize > 0): the parts the
// property id selects (kFontProperty*). colorRecord is the record carrying the run's COLOR_VALUE (a two-byte
// header, then the COLOR_VALUE: at least 8 bytes) or null. Returns 0.
ZELTO_API NotesStatus DescribeFontID(FONTID font, const uint8_t* colorRecord, ZeltoRTItem* item, char* out,
                                     size_t outSize, uint16_t propertyId);

// The palette colour of an index as "#rrggbb" (the 16 basic colours as the platform writes them, indexes 16-239
// from the palette, any other "#000000"). out holds at least 8 bytes.
ZELTO_API void FormatPaletteColorHex(uint16_t index, char* out);
