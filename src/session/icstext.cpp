// iCalendar content lines.
#include "session/icstext.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Bytes from 0xF8 up start no valid character but count as one octet, so only a continuation byte
// gives 0; AppendIcsFolded relies on that to tell the bytes that belong to a character already
// begun.
uint32_t Utf8CharOctets(unsigned char byte) {
  if (byte < 0x80) return 1;
  if (byte < 0xC0) return 0;
  if (byte < 0xE0) return 2;
  if (byte < 0xF0) return 3;
  if (byte < 0xF8) return 4;
  return 1;
}

void AppendIcsFolded(std::string& out, std::string_view text, uint32_t* column) {
  size_t i = 0;
  while (i < text.size()) {
    // ASCII bytes that fit on the line go at once.
    if (static_cast<unsigned char>(text[i]) < 0x80 && *column < kIcsLineOctets) {
      // The run is cut at the room left: at column 70 with 20 ASCII bytes waiting, 5 go out, and
      // the next round finds column 75 and folds below.
      const size_t limit = std::min<size_t>(text.size() - i, kIcsLineOctets - *column);
      size_t n = 1;
      // The first byte was tested above, so the count starts at 1; n + 8 <= limit keeps each load
      // inside the text.
      for (uint64_t word; n + 8 <= limit; n += 8) {  // eight bytes at a time while none has its high bit set
        std::memcpy(&word, text.data() + i + n, 8);
        if ((word & 0x8080808080808080u) != 0) break;
      }
      while (n < limit && static_cast<unsigned char>(text[i + n]) < 0x80) ++n;
      out.append(text.data() + i, n);
      *column += static_cast<uint32_t>(n);
      i += n;
      continue;
    }
    uint32_t width = Utf8CharOctets(static_cast<unsigned char>(text[i]));
    if (width == 0) width = 1;  // a stray continuation byte stands alone
    // A character cut short by the end of the text, or holding a byte that does not continue it, is as long as
    // its bytes that do.
    uint32_t have = 1;
    while (have < width && i + have < text.size() &&
           Utf8CharOctets(static_cast<unsigned char>(text[i + have])) == 0)
      ++have;
    // A character moves as a whole: at column 74 a two-octet one goes to the next line. The blank
    // of the fold counts as that line's first octet.
    if (IcsNeedsFold(*column, have) && *column > 1) {
      out += "\r\n ";
      *column = 1;
    }
    out.append(text.data() + i, have);
    *column += have;
    i += have;
  }
}

// Line ends inside the text are copied as they are, so values have to be escaped or cleaned
// beforehand.
void AppendIcsLine(std::string& out, std::string_view line) {
  uint32_t column = 0;
  AppendIcsFolded(out, line, &column);
  out += "\r\n";
}

std::string EscapeIcsText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == ';' || c == ',') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\r' || c == '\n') {
      out += "\\n";
      // CR LF is one break and gives a single "\n".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c < 0x20 || c == 0x7F) {
      continue;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string CleanIcsParameter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '"') continue;
    out += ch;
  }
  return out;
}

bool ReadZoneSetting(std::string_view value, int32_t* minutesEast) {
  if (minutesEast != nullptr) *minutesEast = 0;
  size_t i = 0;
  bool west = true;
  // Without a sign the hours count west, as with "+"; only "-" means east.
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) west = value[i++] == '+';
  int32_t number = 0;
  size_t digits = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
    if (digits == 4) return false;
    number = number * 10 + (value[i] - '0');
  }
  if (digits == 0) return false;
  // "-3005" splits into 5 hours and 30 minutes, 330 in all, and the "-" makes it +330 east. Text
  // after the digits is ignored.
  const int32_t hours = number % 100, minutes = number / 100;
  const int32_t total = hours * 60 + minutes;
  if (minutes > 59 || total > 14 * 60) return false;
  if (minutesEast != nullptr) *minutesEast = west ? -total : total;
  return true;
}
