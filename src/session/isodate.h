// Dates of the document exports as text: ISO 8601 in eight styles, the RFC 822 form and the log stamp.
#pragma once

#include <cstdint>

#include "platform/api.h"

// Room the date texts need, terminator included.
constexpr uint16_t kIsoDateBufferSize = 40;

// Writes the time into buffer (kIsoDateBufferSize bytes) in a style and stores the text's length:
//   0 "2026-12-14T05:11:07.25+01:00"   1 "20261214T051107+0100"   2 "2026-12-14"   3 "20261214"
//   4 "2026-12-14T04:11:07.25Z" (UTC)  5 "20261214T041107Z" (UTC) 6 "20261214T051107" (local, no zone)
//   7 "2026-12-14T04:11:07Z" (UTC)     99 "Mon, 14 Dec 2026 05:11:07 +0100" (RFC 822)
// Local fields are those of the value's own zone. Returns 1, or 0 (nothing written) for a null time, buffer or
// length, another style, or a time the platform cannot break down (a date without a time of day gives its date
// in styles 2 and 3, and the time 12:00:00 in style 99).
int FormatIsoDateTime(const TIMEDATE* time, char* buffer, uint16_t* length, int style);

// The RFC 822 date of the time in its own zone into output (kIsoDateBufferSize bytes): "Sun,  5 Jan 2025 09:30:00
// +0530" (the day padded with a blank; a date without a time of day is given 12:00:00). 1; 0 (output emptied) for a
// null argument or a time the platform cannot break down.
int FormatRfc822Date(const TIMEDATE* time, char* output);

// The log stamp of the time in its own zone: year and clock time, "2025 09:30:00.25" (no month or day; a date
// without a time of day is given 12:00:00.00). Output and results as FormatRfc822Date.
int FormatYearTimeStamp(const TIMEDATE* time, char* output);
