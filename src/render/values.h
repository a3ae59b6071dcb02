// Values as HTML: field values and formula results escaped for element text and attribute values, the attributes
// of a CDIDNAME record, the language tag of a note's text properties and the page colour of a note.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/api.h"
#include "render/renderinfo.h"

struct cdrecord_info;

// Flags of FormatFieldValueHTML / AppendFieldValueHTML.
constexpr uint32_t kValueDropLineBreaks = 0x01;    // CR and LF are left out
constexpr uint32_t kValueNbspSpaces = 0x02;        // every blank becomes nbsp_text
constexpr uint32_t kValueIsFormula = 0x04;         // the text is a compiled formula, evaluated on the item's note
constexpr uint32_t kValueKeepAmpersands = 0x08;    // "&" stays as it is
constexpr uint32_t kValueMayFlush = 0x10;          // the value may be flushed out of the buffer on its way
constexpr uint32_t kValueLineBreaks = 0x20;        // a line break becomes a break element
constexpr uint32_t kValueBreakAsReferences = 0x40;  // ... or "&#13;&#10;" with this flag
constexpr uint32_t kValueKeepBlanks = 0x80;         // blanks and tabs stay as they are (text a reader keeps as is)

// The HTML text of the value (LMBCS text of `length` bytes, or a compiled formula) into destination, a text of
// capacity bytes with its terminator. A formula that cannot be evaluated gives the empty text. 0; 263 when the
// HTML does not fit (the destination then holds the whole escapes that fit).
NotesStatus FormatFieldValueHTML(render_info* ri, const char* text, uint16_t length, char* destination,
                                 size_t capacity, uint32_t flags);

// The same, written at the end of the render output (kValueKeepAmpersands is ignored; the value may be flushed
// out of the buffer when the context has a flush size). 0, or 263 when the output refused the text.
NotesStatus AppendFieldValueHTML(render_info* ri, const char* text, uint32_t length, uint32_t flags);

// Writes the id, name, class, style, title and other attributes of a CDIDNAME record (0xFF7A, 0xFF7B) onto the
// element whose opening tag is open at the end of the output. replacement: the caller's text for the other
// attributes (null: the record's). styleDestination: when given (with its capacity), the style is formatted there
// for the caller to merge into its own style attribute instead of being written. A record whose lengths do not
// add up within it writes nothing. 0, or 263 when the output refused the text.
NotesStatus WriteHTMLAttributes(const cdrecord_info* idName, render_info* ri, const char* replacement,
                                char* styleDestination, size_t styleCapacity);

// The language tag of the text-properties entry `id` in the note's "$TextProperties" item, lower case, into
// destination (capacity bytes with the terminator). 0; 546 without a note, item or entry; 257 when the item is
// not rich text; the destination is left as it is on every status but 0.
NotesStatus GetTextLanguageTag(NOTEHANDLE note, uint32_t id, char* destination, size_t capacity);

// The page colour of the note as "#rrggbb" ("#ffffff" without "$PaperColorEx").
void GetPaperColorText(NOTEHANDLE note, char text[8]);
