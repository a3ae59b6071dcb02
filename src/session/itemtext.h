// Text between LMBCS and other character sets, and the whole text or file bytes of an item.
#pragma once

#include <cstdint>

#include "platform/api.h"

class LSXLsiSession;

constexpr uint16_t kTextTerminated = 65535;

// LMBCS text (length in bytes, kTextTerminated: up to its NUL) into buffer (size bytes) in the character set of
// csid. Falls back to a plain copy when the set cannot be loaded or the text cannot be measured. The buffer is
// always terminated (when size is not 0); the result is the length written. mode has no effect.
uint16_t TranslateFromLMBCS(LSXLsiSession* session, const char* text, uint16_t length, char* buffer, uint16_t size,
                            uint16_t csid, int32_t mode);
// Text in the character set of csid (length in characters, kTextTerminated: up to its NUL) into LMBCS, as above.
uint16_t TranslateToLMBCS(LSXLsiSession* session, const char* text, uint16_t length, char* buffer, uint16_t size,
                          uint16_t csid);

// Reads every item of the name in the note: the text of its text runs (a blank per paragraph with paragraphs set),
// or with fileMode the bytes of its file segments, into one heap buffer (*buffer, which the caller owns and frees
// with std::free; reused when *length says it is large enough). *length gets the length. With stripComments the
// closed /* */ comments are removed; with flatten NUL, CR, LF and tab become blanks; both drop trailing blanks.
// 0 (also when the note has no such item: buffer and length unchanged); 257 an item of the name is not rich text;
// 263 no buffer; a platform status. File bytes beyond the size the file header declares are not taken: they are
// logged as a damaged record.
NotesStatus ExtractItemText(NOTEHANDLE note, const char* itemName, char** buffer, uint32_t* length,
                            int32_t paragraphs, int32_t fileMode, int32_t flatten, int32_t stripComments);
