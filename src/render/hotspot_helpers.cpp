// Attribute texts, addresses and formula results of the hotspot and link writers.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/records/le.h"
#include "platform/text/charset.h"
#include "platform/time/timetext.h"
#include "builders/formulacontext.h"
#include "render/hotspot_internal.h"
#include "render/output.h"
#include "render/walker.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/lsxsessi.h"
#include "session/property.h"

namespace hotspot_detail {

// Prepares the strings that the hotspot, link and image map writers put into markup, and evaluates
// the formulas behind them. AttrText and AddressAttr escape LMBCS input into a new string, the
// first for the output character set, the second as pure ASCII. FormulaToText copies a compiled
// formula, evaluates it and passes the raw value to ResultText, which chooses the text form by the
// leading type word; that text comes back unescaped, so it has to be escaped before it goes into
// markup. TakeBackOutput works on the render output itself and shortens what has been written.
std::string AttrText(const render_info* ri, const char* text, size_t length, Breaks breaks) {
  std::string out;
  if (text == nullptr) return out;
  const uint16_t csid = ri != nullptr ? ri->settings.output_csid : 0;
  size_t start = 0;
  auto flush = [&](size_t end) {
    size_t at = start;
    while (at < end) {
      // The escaper takes a 16-bit length, so a long stretch goes in pieces: 130000 bytes are
      // passed as 60000, 60000 and 10000.
      const size_t piece = end - at > 60000 ? 60000 : end - at;
      std::string escaped;
      EscapeTextToHTML(csid, text + at, static_cast<uint16_t>(piece), escaped, 1, 0, 0);
      for (char c : escaped)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
      at += piece;
    }
  };
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n' && c != '\0') continue;
    flush(i);
    // The LF of a CR LF pair is skipped so that the pair gives one break; LF followed by CR gives
    // two.
    if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
    if (breaks == Breaks::kCrLf) out += "&#13;&#10;";
    else if (breaks == Breaks::kLf) out += "&#10;";
    start = i + 1;
  }
  flush(length);
  return out;
}

std::string AddressAttr(const char* text, size_t length, bool urlEncode) {
  // Characters beyond ASCII are written as the percent-escaped bytes of their UTF-8 form: the address is ASCII in
  // any output character set.
  std::string utf8;
  bool plain = true;
  for (size_t i = 0; i < length && plain; ++i) plain = static_cast<unsigned char>(text[i]) < 0x80;
  if (!plain) {
    for (size_t done = 0; done < length;) {
      size_t take = 0;
      // The piece grows by whole characters until it reaches 8000 bytes, so no multi-byte
      // character is split between two translations.
      while (done + take < length && take < 8000) take += RenderCharBytes(reinterpret_cast<const uint8_t*>(text) +
                                                                               done + take,
                                                                           static_cast<uint32_t>(length - done - take));
      // Three output bytes per input byte plus a reserve; at about 8000 input bytes this stays
      // near 24016, well within the 16-bit size passed to the translation.
      std::string piece(take * 3 + 16, '\0');
      uint16_t produced = static_cast<uint16_t>(piece.size());
      if (NotesTranslateCharset(text + done, static_cast<uint16_t>(take), piece.data(), &produced,
                                kTranslateLmbcsToUtf8, NotesGetLmbcsCharset()) != NOERROR)
        produced = 0;
      utf8.append(piece.data(), produced);
      done += take;
    }
    // From here text points into utf8, which is declared outside this block because the loop below
    // still reads it.
    text = utf8.data();
    length = utf8.size();
  }
  std::string out;
  // A percent sign passes unchanged, so escapes already in the address are not doubled. With
  // urlEncode the address a\b c becomes a/b%20c; the UTF-8 bytes C3 A9 become %C3%A9 in either
  // mode.
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (urlEncode && c == '\\') out += '/';
    else if (urlEncode && c == ' ') out += "%20";
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&#39;";
    else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      out += "%" + std::string(1, "0123456789ABCDEF"[(c >> 4) & 0xF]) + "0123456789ABCDEF"[c & 0xF];
    else out += c;
  }
  return out;
}

namespace {

std::string TimeText(const TIMEDATE& t) {
  // The buffer is zeroed and three bytes larger than the limit given to the call, so the text is
  // terminated without using the returned length.
  char b[84] = {};
  uint16_t n = 0;
  NotesTimeToText(nullptr, nullptr, &t, b, 81, &n);
  return b;
}

// The text of a formula result value (type word first).
std::string ResultText(const uint8_t* p, DWORD length) {
  if (length < 2) return {};
  const uint16_t type = le::U16(p, 0);
  const uint8_t* v = p + 2;
  const size_t n = length - 2;
  char b[64];
  switch (type) {
    case 0x500:
      return std::string(reinterpret_cast<const char*>(v), n);
    case 0x501: {
      std::vector<char> joined(kSharedTextSize + 1, '\0');
      const uint16_t got = JoinTextList(v, joined.data(), ";", static_cast<uint16_t>(kSharedTextSize));
      if (got > kSharedTextSize) return {};
      return std::string(joined.data(), std::strlen(joined.data()));
    }
    case 0x300:
    case 0x301: {
      // A number range has four bytes ahead of its first number, so it needs at least 12 bytes
      // after the type word, a single number 8.
      const size_t at = type == 0x300 ? 0 : 4;
      if (n < at + 8) return {};
      double d;
      // Copied bytewise because the value follows a two-byte type word and need not be aligned for
      // a double.
      std::memcpy(&d, v + at, 8);
      FormatC(b, sizeof b, "%g", d);
      return b;
    }
    case 0x400: {
      if (n < 8) return {};
      TIMEDATE t{};
      t.Innards[0] = le::U32(v, 0);
      t.Innards[1] = le::U32(v, 4);
      return TimeText(t);
    }
    case 0x401: {
      if (n < 4) return {};
      // Two counts, then the single times of 8 bytes, then the pairs of 16. Two times and one pair
      // take 4 + 16 + 16 = 36 bytes; a shorter value gives just the entries that fit.
      const uint16_t times = le::U16(v, 0), pairs = le::U16(v, 2);
      std::string out;
      size_t at = 4;
      for (uint16_t i = 0; i < times && at + 8 <= n; ++i, at += 8) {
        TIMEDATE t{};
        t.Innards[0] = le::U32(v, at);
        t.Innards[1] = le::U32(v, at + 4);
        if (!out.empty()) out += ";";
        out += TimeText(t);
      }
      for (uint16_t i = 0; i < pairs && at + 16 <= n; ++i, at += 16) {
        TIMEDATE_PAIR pair{};
        pair.Lower.Innards[0] = le::U32(v, at);
        pair.Lower.Innards[1] = le::U32(v, at + 4);
        pair.Upper.Innards[0] = le::U32(v, at + 8);
        pair.Upper.Innards[1] = le::U32(v, at + 12);
        char pb[168] = {};
        uint16_t pn = 0;
        NotesTimePairToText(nullptr, nullptr, &pair, pb, 164, &pn);
        if (!out.empty()) out += ";";
        out += pb;
      }
      return out;
    }
    default:
      return {};
  }
}

}  // namespace

NotesStatus FormulaToText(render_info* ri, const uint8_t* formula, size_t length, std::string& text) {
  text.clear();
  if (formula == nullptr || length == 0) return NOERROR;
  if (length > kSharedTextSize - 1) length = kSharedTextSize - 1;
  std::vector<char> buffer(kSharedTextSize, '\0');
  // The formula is evaluated from a private copy, since the context rewrite below changes the
  // bytes in place and may change their length.
  std::memcpy(buffer.data(), formula, length);
  uint16_t used = static_cast<uint16_t>(length);
  const uint32_t context = ri->settings.formula_true_flags & kFormulaContextMask;
  ZeltoRTItem* item = ri->run.rt_item;
  if (context != 0)
    used = RewriteFormulaContext(item != nullptr && item->item_name != nullptr ? item->item_name : "", context, 0,
                                 buffer.data(), used, kSharedTextSize);
  FORMULAHANDLE compute = 0;
  NotesStatus st = NotesFormulaBegin(0, buffer.data(), used, &compute);
  // Once the formula has been started there is no early return, because the compute handle has to
  // reach NotesFormulaEnd.
  if (st != NOERROR) return st;
  const NOTEHANDLE note = item != nullptr ? item->eval_note : NULLHANDLE;
  DHANDLE result = NULLHANDLE;
  DWORD resultLength = 0;
  // A failed evaluation is not reported: text stays empty and the status returned is that of
  // NotesFormulaEnd.
  if (NotesFormulaEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) == NOERROR &&
      result != NULLHANDLE) {
    const auto* p = static_cast<const uint8_t*>(NotesLockHandle(result));
    if (p != nullptr) {
      text = ResultText(p, resultLength);
      NotesUnlockHandle(result);
    }
    NotesFreeHandle(result);
  }
  st = NotesFormulaEnd(compute);
  // A text result may hold NUL bytes and is cut at the first one here; FormulaResultText returns
  // such a text in full.
  const size_t z = text.find('\0');
  if (z != std::string::npos) text.resize(z);
  return st;
}

std::string FormulaResultText(const uint8_t* result, DWORD length) { return ResultText(result, length); }

void TakeBackOutput(render_info* ri, size_t n) {
  // The write position has to be current before the used count is read and the position is moved
  // back. With 10 bytes used, taking back 3 leaves 7 and a new terminator; asking for 11 changes
  // nothing.
  SyncOutputEnd(ri);
  const uint32_t used = RenderOutputUsed(ri);
  if (n > used) return;
  ri->run.streams.pos3 -= n;
  *ri->run.streams.pos3 = '\0';
  ri->run.output_length = RenderOutputUsed(ri);
}

}  // namespace hotspot_detail
