// The LMBCS codec of the platform, for platform modules, the test kit and tools.
//
// Byte form (what this platform writes; it reads every form listed):
//   0x00                 NUL; inside item text it is a line break.
//   0x09 0x0A 0x0D 0x19  tab, line feed, carriage return, 0x19: single bytes.
//   0x20..0x7F           ASCII.
//   0x80..0xFF           group 1 (code page 850) in one byte: c is the same character as 0x01 c.
//   0x01 c               group 1: c >= 0x80 as above; c < 0x80 the group's extra characters (0x01 0x07 bullet,
//                        0x01 0x26 / 0x01 0x38 double quotes, 0x01 0x28 ellipsis, 0x01 0x29 / 0x2A dashes,
//                        0x01 0x76 trade mark, ...).
//   0x02..0x06, 0x08 c   read only: Greek (851), Hebrew (1255), Arabic (1256), Cyrillic (1251), Latin-2 (852),
//                        Turkish (1254), c >= 0x80.
//   0x0B c               Thai (code page 874).
//   0x0F c               control characters: c - 0x20 for c in 0x20..0x3F, c itself for 0x80..0x9F.
//   0x10 a [b]           Japanese (code page 932): two bytes after the group byte when a is a lead byte; a
//                        one-byte character of the page (half-width katakana) is written 0x10 0x10 a (the group
//                        byte twice, as other LMBCS writers do) and also read as 0x10 a.
//   0x11 a [b]           Korean (code page 949).
//   0x12 a [b], 0x13 ..  read only: traditional Chinese (950), simplified Chinese (936).
//   0x14 h l             any other UTF-16 unit, high byte first; a unit whose low byte is 0 is written 0x14 0xF6 h
//                        so that no multibyte character holds a NUL byte. Characters beyond U+FFFF are two such
//                        units (a surrogate pair), each a character of its own for counting.
//   Other bytes below 0x20 (0x07, 0x0C, 0x0E, 0x15..0x18, 0x1A..0x1F) are read as one-byte controls.
// Writing: ASCII; group 1 in one byte, then its extra characters; other controls in group 0x0F; kana, CJK
// ideographs and full-width forms in group 0x10; Hangul in 0x11; Thai in 0x0B; everything else in 0x14.
// U+F600..U+F6FF (private use) and the non-characters U+FFFE and U+FFFF have no form and are written as "?".
// Read also: the forms other LMBCS writers give a few characters in groups 1, 2, 6 and 0x0B (extra characters on
// low bytes, private-use characters) and the user-defined areas of code pages 932 and 950 (private use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto_platform::lmbcs {

// Marker of a byte sequence without a character (unassigned or damaged).
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Byte length of the character at p (1..3), never more than avail; 0 only when avail is 0. The one measure of
// LMBCS characters for the whole platform.
size_t CharLength(const uint8_t* p, size_t avail);

// True when a character of more than one byte starts with this byte.
bool IsLeadByte(uint8_t b);

// Decodes the character at p: returns its byte length (as CharLength) and stores its code point, or kInvalid.
// A surrogate unit is returned as it is (see DecodeString for pairs).
size_t DecodeChar(const uint8_t* p, size_t avail, char32_t* cp);
// The character of group 1 written as the group byte 0x01 and `byte` (0x80 to 0xFF), or kInvalid: what DecodeChar
// gives for those two bytes.
char32_t Group1HighChar(uint8_t byte);
// The character of a byte from 0x80 to 0xFF standing alone (group 1 without its group byte): what DecodeChar gives.
char32_t DefaultGroupChar(uint8_t byte);

// Appends the LMBCS form of cp; false (and "?" appended) when cp has no form.
bool EncodeChar(char32_t cp, std::string& out);
// The one-byte form of a Latin-1 character from U+00A0 to U+00FF (what EncodeChar writes for it).
uint8_t Latin1Form(char32_t cp);

// Whole texts; invalid or unmappable characters become "?". Surrogate pairs are joined and split.
std::string FromUtf8(std::string_view utf8);
std::string ToUtf8(std::string_view lmbcs);
// ToUtf8 appending to out.
void AppendUtf8(std::string_view lmbcs, std::string& out);

// Code points of an LMBCS text, one per character (pairs joined), kInvalid for damaged characters.
std::u32string DecodeString(std::string_view lmbcs);

// UTF-8 helpers shared with the character-set roles.
size_t Utf8CharLength(const uint8_t* p, size_t avail);
size_t Utf8Decode(const uint8_t* p, size_t avail, char32_t* cp);  // kInvalid for a damaged sequence
void Utf8Append(char32_t cp, std::string& out);

}  // namespace zelto_platform::lmbcs
