// Character sets by the names mail, web pages and options give them, and whole texts read from them: the one place
// where the import, the MIME export and the row exports turn a character-set name into a set the platform loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/api.h"

// The platform's id of the character set a name stands for: the library's own names (CharsetToCSID), then the
// names mail programs write for the same sets ("Shift_JIS", "ISO-8859-7", "KOI8-R" ...), then any set the C
// library's converter knows by that name (ISO-8859-15, windows-1253, KOI8-U, UTF-16 ...; such an id holds only
// within the process). defaultCsid when nobody knows the name.
uint16_t CharsetIdOfName(const char* name, uint16_t defaultCsid);

// True when the set writes ASCII letters, digits, blanks, line ends and the markup and separator characters as
// those very bytes, so that text in it can be read and written byte by byte around them. UTF-16, UTF-32, UTF-7
// and EBCDIC sets are not such sets; false too for a set that cannot be loaded.
bool CharsetKeepsAscii(uint16_t csid);

// True when the byte 0xA0 alone is a no-break space in the set (ISO-8859-x, windows-125x; not KOI8, where it is a
// box-drawing letter, nor a set of several bytes a character).
bool CharsetReadsA0AsNbsp(uint16_t csid);

// The whole text, of any length, from the set of csid into UTF-8. In a UTF-16 or UTF-32 set a byte order mark at
// the start decides the order of the whole text and is dropped (text named without its order and without a mark
// is big-endian); text in a set with shift states is read in pieces that end at line ends. Bytes the set cannot
// read become "?".
// 0, or 257 when the set cannot be loaded (out then empty).
NotesStatus CharsetTextToUtf8(uint16_t csid, const char* text, size_t length, std::string* out);
