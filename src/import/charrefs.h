// Character references written without their ";", read as browsers read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The code point of the longest of the legacy character reference names (the ones HTML reads without a ";", as
// "copy" or "AElig") that `name` begins with, and that name's length in *length; 0 when none does.
uint32_t LegacyReferenceAt(const char* name, size_t size, size_t* length);

// The markup that stands for a reference "&" + `name` (the ASCII letters and digits after the "&", at most 32)
// followed by the character `next` (-1 at the end of the input), read as browsers read it: a legacy name without
// ";" is its character ("&copy2023" is the copyright sign and "2023"), except in an attribute value where a letter,
// digit or "=" follows it ("?a=1&copy=2" stays as written); another name without ";" is no reference at all
// ("&hellip" stays as written), nor is an "&" followed by no name ("&;" stays as written). *skip is the number of
// input characters from the "&" that `out` stands for. False where the reference is left to the parser as written
// (a name with its ";", or a numeric reference).
bool ReadReferenceAsBrowsers(const std::string& name, int next, bool inAttribute, uint32_t* skip, std::string* out);

// The character a numeric reference to `number` stands for, as browsers read it: U+FFFD for 0, a surrogate and a
// number past U+10FFFF; the windows-1252 character of a number from 0x80 to 0x9F that names one there; else the
// number itself.
uint32_t NumericReferenceCharacter(uint64_t number);

// The digits of a numeric reference ("&#65", "&#x41"), read one character at a time: Add takes a character and
// answers whether it was a digit of the reference (its value grows no further than 0x110000, past the last code
// point, however many digits follow).
struct ReferenceDigits {
  bool hex = false;
  uint64_t number = 0;
  uint32_t count = 0;
  bool Add(int c);
};

// Whether a character written as a reference is a control character that shows as nothing: the C0 controls but the
// blanks HTML reads (tab, line feed, form feed, carriage return), DEL, and the C1 controls windows-1252 has no
// letter for. Browsers show none of them, and a rendering could only write them as a stand-in.
bool IsUnshownControl(uint32_t code);

// The text (UTF-8) with its character references read as browsers read them in the text of a page: names of the
// standard's table with their ";", the legacy names without it, numeric references with or without it. A control
// character (IsUnshownControl) written as a reference is left out, and a tab or form feed so written is a blank
// (in text whose blanks run together).
std::string DecodeCharacterReferences(const char* text, size_t length);
