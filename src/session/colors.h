// Colours and character-set names: colour texts of options, font texts and HTML (palette words, the named colours,
// #rrggbb and #rgb, bare hexadecimal digits, rgb() and rgba(), "transparent", "COLORn") read into the platform's
// colour value and palette index, palette colours written back as names, rgb() or #rrggbb, the page colour of a
// form, and MIME character-set names mapped to the platform's character-set ids.
//
// Colour values are 0x00BBGGRR (red in the low byte). Nothing here keeps state; the name set of the basic colours
// and the meaning of the word GREEN follow the process-wide client_preference (1 Notes client, 0 web).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "platform/records/types.h"
#include "session/export.h"

// The client preference of the item constructed last / the running chunk operation (1 Notes client, 0 web); set
// by the rich-text item, read by the colour names. Process-wide, unguarded.
extern ZELTO_API int client_preference;

// Number of palette entries; indexes 0 to 15 are the basic colours.
constexpr uint16_t kPaletteSize = 240;

// Colour flags the parsers report.
constexpr uint16_t kColorFlagRGB = 0x0001;
constexpr uint16_t kColorFlagNone = 0x0004;
constexpr uint16_t kColorFlagSystem = 0x0008;
constexpr uint16_t kColorFlagGradient = 0x0010;

// Styles of FormatNotesColor and FormatColorText.
constexpr int kColorStyleName = 0;
constexpr int kColorStyleRgb = 1;
constexpr int kColorStyleHex = 2;

// The platform's 240-colour palette.
extern ZELTO_API const uint32_t palette_colors[kPaletteSize];

// One row of the named colours: name, six hexadecimal digits (#rrggbb without "#"), palette index.
struct named_color_info {
  const char* name;
  const char* digits;
  uint16_t index;
};
// 143 rows, ended by a row with a null name.
extern ZELTO_API const named_color_info named_color_table[];

// One row of the character-set names: the platform's character-set id and up to 8 names (a null pointer ends them).
struct charset_row_info {
  uint16_t csid;
  const char* names[8];
};
// 60 rows, ended by a row without names.
extern ZELTO_API const charset_row_info charset_table[];

// The palette index of a colour value, 0 when the palette has none.
ZELTO_API uint16_t PaletteIndexOfColor(uint32_t value);

// The character-set id of a MIME character-set name (exact names without regard to case, then the Windows code
// pages 1252, 1251 and 1250 found inside a longer name), or defaultCsid.
ZELTO_API uint16_t CharsetToCSID(const char* name, uint16_t defaultCsid);

// 1 when the first count characters (count 0: the whole text; never past its end) are hexadecimal digits, else 0.
ZELTO_API int IsHexText(const char* text, uint16_t count);

// The colour value of a colour text; flags (may be null) receives 1 (RGB), 4 (transparent), 5 (an rgba() colour
// under 10 percent opacity, value 0) or 9 (the system colour #f0f0f0). rgb() components are held to 0..255.
ZELTO_API uint32_t ParseColorValue(const char* text, uint16_t* flags);

// 0, or 1028 when the text names no colour. index and value are always written (0 for an unknown text; the word
// WINDOWTEXT keeps the index passed in); flags (may be null) only by the value forms and by "transparent".
ZELTO_API NotesStatus ParseColorName(const char* text, uint16_t* index, uint32_t* value, uint16_t* flags);

// The first occurrence of word in text without regard to ASCII case, when neither preceded nor followed by an
// ASCII letter; else null. FindWordStart tests only the preceding character.
ZELTO_API const char* FindWholeWordAlpha(const char* text, const char* word);
ZELTO_API const char* FindWordStart(const char* text, const char* word);

// Writes the colour of a palette index in a style (0 names, 1 rgb(), 2 #rrggbb) into buffer of size bytes, cut to
// fit and always terminated when size > 0.
ZELTO_API void FormatNotesColor(uint16_t index, char* buffer, size_t size, int style);

// As FormatNotesColor, but a colour record (may be null: signature byte, length byte, flags word, red, green, blue,
// a spare byte; with a length above 8 and the gradient flag a second flags word and red, green, blue follow) can
// carry an RGB colour and a gradient. The record is read within its length byte.
ZELTO_API void FormatColorText(uint16_t index, const uint8_t* record, char* buffer, size_t size, int style);

// The page colour of a form note as "#rrggbb" into buffer (at least 8 bytes); "#ffffff" without "$Info" or with
// one too short to hold its document record.
ZELTO_API void GetFormPaperColorText(NOTEHANDLE note, char* buffer);

// The page colour of a form note: the palette index (1 by default) and the colour value (no colour by default).
// Returns the status of reading "$Info" (546 without a note or without the item).
ZELTO_API NotesStatus GetFormPaperColor(NOTEHANDLE note, uint16_t* index, COLOR_VALUE* value);
