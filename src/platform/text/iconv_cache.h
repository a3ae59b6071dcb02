// Process-wide cache of iconv converters, shared by the LMBCS codec and the character-set roles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto_platform::iconvcache {

// Converts in[0..inLen) from one iconv character set to another with a cached converter (reset before use and
// flushed after). Returns false when the converter cannot be opened or the input is not fully converted;
// *outLen receives the bytes written either way.
bool Convert(const char* from, const char* to, const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap,
             size_t* outLen);

// True when iconv knows both character sets.
bool Available(const char* from, const char* to);

// Length of the first character of in[0..inLen) in the iconv set `from` (1 when it is damaged, the whole rest
// when it is cut short), and its code point (0xFFFFFFFF when damaged). 0 only for an empty input.
size_t DecodeOne(const char* from, const uint8_t* in, size_t inLen, char32_t* cp);

// Writes the form of cp in the iconv set `to`; false when it has none or does not fit.
bool EncodeOne(const char* to, char32_t cp, uint8_t* out, size_t outCap, size_t* outLen);

}  // namespace zelto_platform::iconvcache
