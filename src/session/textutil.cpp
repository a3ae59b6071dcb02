// Helpers over the platform's text roles.
#include "session/textutil.h"

// Translates LMBCS text longer than one platform call can take, piece by piece. Each piece ends
// before the last character counted in the first 65534 bytes, since the cut there may have split
// it; if counting fails, the full 65534 bytes are taken.
uint16_t LmbcsPieceLength(NotesCharsetInfo lmbcs, const uint8_t* text, uint32_t available) {
  if (available <= kTextPieceMax) return static_cast<uint16_t>(available);
  uint16_t chars = 0;
  uint16_t bytes = 0;
  if (NotesCountChars(lmbcs, text, kTextPieceMax, &chars) == 0 && chars > 1 &&
      NotesCharBytes(lmbcs, text, kTextPieceMax, static_cast<uint16_t>(chars - 1), &bytes) == 0 && bytes > 0)
    return bytes;
  return static_cast<uint16_t>(kTextPieceMax);
}

NotesStatus TranslateLmbcsBounded(NotesCharsetInfo lmbcs, NotesCharsetInfo info, const uint8_t* text,
                                  uint32_t length, uint8_t* destination, uint32_t capacity, uint32_t* written) {
  *written = 0;
  uint32_t offset = 0;
  while (offset < length) {
    const uint16_t take = LmbcsPieceLength(lmbcs, text + offset, length - offset);
    const uint32_t room = capacity - *written;
    // Checked only while text remains, so text that fills the buffer exactly still returns 0.
    if (room == 0) return ERR_BUFFER_SMALL;
    uint16_t out = static_cast<uint16_t>(room < kTextPieceMax ? room : kTextPieceMax);
    const uint16_t cap = out;
    const NotesStatus status =
        NotesTranslateCharset(text + offset, take, destination + *written, &out, kTranslateLmbcsToSet, info);
    // Counted before the status is looked at, so *written includes what a failing call wrote.
    if (out > cap) out = cap;
    *written += out;
    if (status) return status;
    offset += take;
  }
  return 0;
}
