// Process-wide cache of iconv converters, shared by the LMBCS codec and the character-set roles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// One character of a decoded text: its code point (0xFFFFFFFF when damaged) and the bytes it took. Escape and
// shift sequences count with the character that follows them (a trailing one with the character before it).
struct DecodedChar {
  char32_t cp;
  size_t bytes;
};

// Decodes a whole text of the iconv set `from` with one converter state, so that stateful sets (ISO-2022-JP,
// UTF-7) keep their shift state from one character to the next. A damaged byte is one damaged character; a text
// cut short ends with one damaged character holding the rest. False when the set is unknown.
bool DecodeText(const char* from, const uint8_t* in, size_t inLen, std::vector<DecodedChar>* out);

// Encodes code points into the iconv set `to` with one converter state, ending in the set's initial state (for
// ISO-2022-JP the closing escape). A code point without a form (or 0xFFFFFFFF) is written as "?". ends[i]
// receives the output length after character i, the points where the text may be cut. False when the set is
// unknown.
bool EncodeText(const char* to, const char32_t* cps, size_t count, std::string* out, std::vector<size_t>* ends);

}  // namespace zelto_platform::iconvcache
