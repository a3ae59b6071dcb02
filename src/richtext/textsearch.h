// Text-run search and replace: FindWildcardText finds a pattern in one LMBCS text with the chunk's search options
// (case and accent sensitivity, whole words, the wildcards "*" and "?"); ReplaceWildcardText replaces every match
// inside the text of one text run for the editing engine's replace actions.
#pragma once

#include <cstdint>

#include "platform/api.h"
#include "platform/text/charset.h"


// Replace action whose replacement length is the matched length.
constexpr uint16_t kAlterReplaceMatchedLength = 2399;

// Byte offset of the first match of pattern in text, or -1. matchedLength (may be null) receives the bytes the
// match covers. regularExpression is accepted and not used. info: the LMBCS character-set information.
int32_t FindWildcardText(const char* text, uint16_t textLength, const char* pattern, uint16_t patternLength,
                         int wildcards, int caseSensitive, int accentSensitive, int wholeWords,
                         int regularExpression, uint16_t* matchedLength, NotesCharsetInfo info);

// The search options of one replace.
struct textreplace_options {
  int wildcards;
  int case_sensitive;
  int accent_sensitive;
  int whole_words;
  int regular_expression;
  NotesCharsetInfo charset;
};

// Replaces every match of find in text by replacement into out (capacity bytes, the result zero-terminated).
// With useMatchedLength the replacement length is the matched length, cut to the replacement's own length.
// matchCopy (may be null) receives each match, zero-terminated, cut to matchCapacity - 1 bytes.
// Returns 0 and the result length in *outLength, or 263 when the result and its terminator do not fit: out then
// holds nothing usable and the caller leaves the run unchanged.
NotesStatus ReplaceWildcardTextInto(const char* text, uint16_t textLength, const char* find, uint16_t findLength,
                                    const char* replacement, uint16_t replacementLength, int useMatchedLength,
                                    const textreplace_options& options, char* out, uint32_t capacity,
                                    uint32_t* outLength, char* matchCopy, uint32_t matchCapacity);
