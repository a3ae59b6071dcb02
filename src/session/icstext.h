// iCalendar content lines: folding at 75 octets without splitting a UTF-8 character, TEXT values escaped, and
// parameter values cleaned of what would end them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Octets a content line may hold before its line end.
constexpr uint32_t kIcsLineOctets = 75;

// Octets of the UTF-8 character this byte starts: 2 to 4 for a lead byte, 0 for a continuation byte, 1 otherwise.
uint32_t Utf8CharOctets(unsigned char byte);

// True when `width` more octets on a line that holds `column` would pass kIcsLineOctets: a fold (CR LF and a
// blank) goes first.
inline bool IcsNeedsFold(uint32_t column, uint32_t width) { return column + width > kIcsLineOctets; }

// Appends text to out as the continuation of a content line that holds *column octets, folding before any
// character that would not fit (never inside one); *column is updated.
void AppendIcsFolded(std::string& out, std::string_view text, uint32_t* column);

// Appends one whole content line, folded, with its CR LF.
void AppendIcsLine(std::string& out, std::string_view line);

// A TEXT value: '\\', ';' and ',' escaped with a backslash, each line break (CR LF, CR or LF) as "\n", other
// control characters dropped.
std::string EscapeIcsText(std::string_view text);

// A parameter value: CR, LF, the other control characters and double quotes removed.
std::string CleanIcsParameter(std::string_view text);

// The platform's zone setting "Z=" (hours west of UTC; a zone with minutes carries them in the hundreds: "5" is
// five hours west, "-3005" five and a half hours east) as minutes east of UTC in *minutesEast. False, and 0, for a
// value without digits, with more than four digits, with minutes past 59 or an offset beyond 14 hours.
bool ReadZoneSetting(std::string_view value, int32_t* minutesEast);
