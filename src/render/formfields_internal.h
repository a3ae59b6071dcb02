// Helpers shared by the form writers (fields, keywords, buttons, controls, views).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "render/renderinfo.h"
#include "render/writertable.h"

struct cdrecord_info;

namespace formrender {

// Byte length of the LMBCS character at p (1 for a byte that does not begin a known sequence).
uint16_t CharLength(const uint8_t* p, size_t left);
// The length of the text cut to at most limit bytes at a whole character.
size_t CutAtCharacter(const char* text, size_t length, size_t limit);
// LMBCS text as HTML for an attribute value or element text: markup characters escaped, line breaks as
// character references.
std::string Escaped(render_info* ri, const char* text, size_t length);
std::string Escaped(render_info* ri, const std::string& text);
// " class=\"duderu-field\"" with "OpenFormElement=", else "".
const char* ClassPart(const render_info* ri);
// The end of an empty element: " />" in XHTML, ">" in HTML.
const char* EmptyTagEnd(const render_info* ri);
// Whole pixels of a twips length.
int TwipsToPixels(uint32_t twips);
// Runs the flush step when the buffered output is past three quarters of the flush size.
void FlushWhenPast(render_info* ri);
// The colour value (flags, red, green, blue) of a colour record, or null when the record is too short.
const uint8_t* ColorValueOf(const cdrecord_info* n);

}  // namespace formrender

// The field and keyword writers (part of ListFormWriters).
void ListFieldWriters(RenderWriterFn* table);
