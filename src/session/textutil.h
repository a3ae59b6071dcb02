// Small helpers over the platform's text roles, shared by the caches and the property joiners.
#pragma once

#include <cstdint>

#include "platform/text/charset.h"

// Largest piece of text handed to one platform text call (lengths there are 16-bit, 0xFFFF meaning "terminated").
constexpr uint32_t kTextPieceMax = 0xFFFE;

// Source bytes of [text, text + available) to hand to one call: all of them when they fit kTextPieceMax, otherwise
// the whole LMBCS characters within kTextPieceMax bytes.
uint16_t LmbcsPieceLength(NotesCharsetInfo lmbcs, const uint8_t* text, uint32_t available);

// Translates length bytes of LMBCS text with control 0x90 into the character set of info, writing at most
// capacity bytes to destination (unterminated); *written gets the bytes written. 0, or ERR_BUFFER_SMALL when the
// text did not fit (the whole characters that fit are written), or the platform's status.
NotesStatus TranslateLmbcsBounded(NotesCharsetInfo lmbcs, NotesCharsetInfo info, const uint8_t* text,
                                  uint32_t length, uint8_t* destination, uint32_t capacity, uint32_t* written);
