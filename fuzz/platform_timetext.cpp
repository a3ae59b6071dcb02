// The text of stored times and numbers, from outside settings, formats and values (any double, NaN and infinities
// too): nothing is written past the buffer (exact-size heap buffers), the text is terminated with its length
// answered, a text cut to a small buffer is the start of the whole one; a finite number in the default form reads
// back as the same value.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/time/timetext.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

struct Input {
  INTLFORMAT intl;
  TFMT tfmt;
  NFMT nfmt;
  TIMEDATE time;
  TIMEDATE_PAIR pair;
  double number;
  NotesExtTimeFormat ext;
  uint8_t small;
  uint8_t which;  // bit 0: settings of the input (else the defaults); bit 1: formats of the input
};

// What `write` writes into a heap buffer of exactly `size` bytes; checks the length and the terminator.
template <class Write>
std::string Written(uint16_t size, NotesStatus* status, Write write) {
  std::unique_ptr<char[]> out(new char[size]);
  std::memset(out.get(), 'x', size);
  uint16_t length = 0xFFFF;
  *status = write(out.get(), size, &length);
  if (*status != 0 && *status != ERR_BUFFER_SMALL) return std::string();
  if (length >= size || out[length] != '\0' || std::strlen(out.get()) != length) Fail();
  return std::string(out.get(), length);
}

// Every text of the input into a buffer of `size` bytes, one after another in *texts.
void AllTexts(const Input& in, const INTLFORMAT* intl, const TFMT* tfmt, const NFMT* nfmt, uint16_t size,
              std::string texts[4], NotesStatus status[4]) {
  texts[0] = Written(size, &status[0], [&](char* b, uint16_t n, uint16_t* l) {
    return NotesTimeToText(intl, tfmt, &in.time, b, n, l);
  });
  texts[1] = Written(size, &status[1], [&](char* b, uint16_t n, uint16_t* l) {
    return NotesTimePairToText(intl, tfmt, &in.pair, b, n, l);
  });
  texts[2] = Written(size, &status[2], [&](char* b, uint16_t n, uint16_t* l) {
    return NotesNumberToText(intl, nfmt, in.number, b, n, l);
  });
  status[3] = 1;
  NotesTzFormatHandle h = 0;
  if (NotesTzFormatBegin(&in.ext, &h) == 0) {
    texts[3] = Written(size, &status[3], [&](char* b, uint16_t n, uint16_t* l) {
      return NotesTzFormatTime(h, intl, &in.time, b, n, l);
    });
    NotesTzFormatEnd(h);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (size < sizeof in) return 0;
  std::memcpy(&in, data, sizeof in);
  const INTLFORMAT* intl = (in.which & 1) ? &in.intl : nullptr;
  const TFMT* tfmt = (in.which & 2) ? &in.tfmt : nullptr;
  const NFMT* nfmt = (in.which & 2) ? &in.nfmt : nullptr;
  std::string whole[4], cut[4];
  NotesStatus wholeStatus[4], cutStatus[4];
  AllTexts(in, intl, tfmt, nfmt, 1024, whole, wholeStatus);
  AllTexts(in, intl, tfmt, nfmt, static_cast<uint16_t>(1 + in.small % 48), cut, cutStatus);
  for (int i = 0; i < 4; ++i) {
    if (wholeStatus[i] != 0 || (cutStatus[i] != 0 && cutStatus[i] != ERR_BUFFER_SMALL)) continue;
    if (whole[i].compare(0, cut[i].size(), cut[i]) != 0) Fail();
    if (cutStatus[i] == 0 && cut[i] != whole[i]) Fail();
  }
  // The default form of a finite number reads back as the same value; any number has a text.
  const std::string text = zelto_platform::timetext::NumberText(in.number);
  if (std::isfinite(in.number)) {
    double back = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || back != in.number) Fail();
  }
  zelto_platform::timetext::TimeText(in.time);
  return 0;
}
