// UTF-7 (RFC 2152) read into code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/text/iconv_cache.h"

namespace zelto_platform::utf7 {

// True when the iconv name is one of UTF-7's.
bool IsUtf7Name(const char* iconvName);

// Decodes a whole UTF-7 text as the common decoders read it: ASCII other than "+" stands for itself, "+-" is "+",
// and "+" opens a run of modified base64 of UTF-16 units that the first other byte closes (a "-" there is taken with
// the run). An ill-formed sequence becomes one U+FFFD and reading goes on at the next byte: "+" before a byte that is
// neither base64 nor "-" (the two bytes), a run closed with bits of a unit left over or with padding bits that are
// not zero (the run and the byte that closed it), a run cut short by the end of the text, and a byte of 0x80 or
// more. A surrogate without its partner is U+FFFD too. Shift bytes count with the character after them (those at the
// end with the one before them); a text without characters gives none.
void Decode(const uint8_t* in, size_t inLen, std::vector<iconvcache::DecodedChar>* out);

}  // namespace zelto_platform::utf7
