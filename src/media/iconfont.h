// The font file and point size of an attachment icon's caption: from the options or notes.ini when set, else from
// the script of the caption's first multi-byte LMBCS character (Thai, Japanese, Korean, Chinese).
#pragma once

#include <cstddef>
#include <cstdint>

class LSXLsiSession;

// Capacity of the font buffer: the longest font path kept (63 characters) and its terminator.
constexpr size_t kIconFontSize = 64;

// The Linux font files that stand for the usual caption fonts: a Unicode sans by default, a CJK font for LMBCS
// groups 16-19, a Thai font for group 11. The icon drawer falls back to its bitmap font when one is missing.
extern const char* const kIconFontDefault;
extern const char* const kIconFontCJK;
extern const char* const kIconFontThai;

// caption: LMBCS text or null; options: option text or null; font: kIconFontSize bytes.
// full set: the font from "IconFont=" (notes.ini "DrovantixIconFont" when the option is absent), cut to 63
// characters, else the caption's font or the default; the point size from "IconPtSize=" ("DrovantixIconPtSize"),
// 8-72, 12 when absent, 0 or no number. full 0: the buffer is changed only when the caption's script has a font of
// its own, and the point size is left alone. 0 when font or pointSize is null, else 1.
int GetIconCaptionFont(LSXLsiSession* session, const char* caption, const char* options, int full, char* font,
                       uint32_t* pointSize);
