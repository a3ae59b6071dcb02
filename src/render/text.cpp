// Text runs and the character-level helpers of the renderer.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text/charset.h"
#include "render/closetag.h"
#include "render/itemstylemap.h"
#include "render/output.h"
#include "render/outputstage.h"
#include "render/tablemodel.h"
#include "render/walker.h"
#include "session/log.h"

namespace {

struct entity_row {
  const char* name;
  uint32_t code_point;
};
const entity_row kEntities[] = {
#include "render/entities.inc"
};
constexpr size_t kEntityCount = sizeof kEntities / sizeof kEntities[0];
static_assert(kEntityCount == 252);

// Symbol-font rows: the font's character code, the named text (or null) and the numeric text.
struct symbol_row {
  uint8_t code;
  const char* named;
  const char* numeric;
};
#include "render/symbolfonts.inc"
#include "session/nocase.h"

struct symbol_table {
  const symbol_row* rows;
  size_t count;
};
// Each table ends with a row of code 0, which the sorted look-up leaves out.
#define ROWS(t) t, sizeof t / sizeof t[0] - 1
const symbol_table kSymbolTables[5] = {
    {ROWS(kWingdings)}, {ROWS(kWingdings2)}, {ROWS(kWingdings3)},
    {ROWS(kWebdings)},
    {ROWS(kSymbol)},
};
#undef ROWS

// Printable ASCII is one byte without asking the character set (RenderCharBytes answers the same).
uint16_t CharBytes(const uint8_t* p, uint32_t left) {
  if (left != 0 && p[0] >= 0x20 && p[0] < 0x80) return 1;
  return RenderCharBytes(p, left);
}

// The UTF-8 form of one LMBCS character; false when it has none.
bool ToUtf8(const uint8_t* p, uint16_t n, uint8_t out[8], uint16_t* outLength) {
  uint16_t cap = 8;
  const NotesStatus st = NotesTranslateCharset(p, n, out, &cap, kTranslateLmbcsToUtf8, NotesGetLmbcsCharset());
  *outLength = cap;
  return st == NOERROR && cap > 0 && !(cap == 1 && out[0] == '?' && !(n == 1 && p[0] == '?'));
}

bool IsUrlChar(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("_-#,.?!=/\\%@';&", c) != nullptr;
}

bool IsAlnum(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char* AnchorStart(render_info* ri) { return static_cast<char*>(ri->settings.pending_anchor); }

// Drops an anchor that a flush left behind the write position.
void ClearStaleAnchor(render_info* ri) {
  char* a = AnchorStart(ri);
  if (a != nullptr && (ri->run.streams.pos3 == nullptr || a > ri->run.streams.pos3 ||
                       a < ri->settings.output_buffer))
    ri->settings.pending_anchor = nullptr;
}

// '&' that does not begin a character reference.
bool IsBareAmpersand(const std::string& s, size_t i) {
  size_t j = i + 1;
  if (j < s.size() && s[j] == '#') ++j;
  const size_t start = j;
  while (j < s.size() && IsAlnum(static_cast<uint8_t>(s[j]))) ++j;
  return !(j > start && j < s.size() && s[j] == ';');
}

}  // namespace

// Closes an automatic link: its collected text becomes the target and the text of the element, each "&" that
// does not begin a reference written as "&amp;" in both.
void CloseAutoLink(render_info* ri) {
  ClearStaleAnchor(ri);
  char* anchor = AnchorStart(ri);
  ri->settings.pending_anchor = nullptr;
  if (anchor == nullptr) return;
  SyncOutputEnd(ri);
  std::string target(anchor, ri->run.streams.pos3 - anchor);
  std::string escaped;
  for (size_t i = 0; i < target.size(); ++i)
    escaped += (target[i] == '&' && IsBareAmpersand(target, i)) ? std::string("&amp;") : std::string(1, target[i]);
  ri->run.streams.pos3 = anchor;
  *anchor = '\0';
  ri->run.output_length = RenderOutputUsed(ri);
  std::string tail = escaped + "\">" + escaped + "</a>";
  if (RenderOutputAppend(ri, tail.data(), static_cast<uint32_t>(tail.size())) != NOERROR) {
    ri->run.streams.overflow = 1;
    RenderOutputAppend(ri, "\"></a>", 6);
  }
}

int IsBlankText(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t') return 0;
  return 1;
}

void WriteLineBreak(render_info* ri, int clearing) {
  SyncOutputEnd(ri);
  const bool html = ri->settings.output_kind == kOutputHtml401;
  if (!(clearing && ri->settings.clear_break_pending)) {
    Put(ri, html ? "<br>" : "<br />");
    return;
  }
  ri->settings.clear_break_pending = 0;
  if (!HasOpt(ri->settings.option_flags1, kOptStandardFontTags))
    Put(ri, html ? "<br style=\"clear:both;\">" : "<br style=\"clear:both;\"/>");
  else
    Put(ri, html ? "<br clear=\"all\">" : "<br clear=\"all\"/>");
  if (HasOpt(ri->settings.option_flags4, kOptLogImprovements)) ri->settings.improvement_count++;
}

uint32_t DecodeUTF8Char(const uint8_t* b, uint16_t length) {
  if (b == nullptr || length == 0) return 0;
  const uint8_t c = b[0];
  int trailing = c < 0xC0 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  if (trailing + 1 > length) return 0;
  static const uint32_t kOffsets[4] = {0, 0x3080, 0xE2080, 0x3C82080};
  uint32_t cp = 0;
  for (int i = 0; i <= trailing; ++i) cp = (cp << 6) + b[i];
  return cp - kOffsets[trailing];
}

void WriteNumericCharRef(const uint8_t* bytes, uint16_t length, std::string& out) {
  const uint32_t cp = DecodeUTF8Char(bytes, length);
  // A control character, a surrogate half, U+FFFE/U+FFFF or a value past U+10FFFF is no character of an (X)HTML
  // document (an XML parser stops at its reference): the same stand-in as for the controls.
  if (cp < 32 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) {
    out += '?';
    return;
  }
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "&#%lu;", static_cast<unsigned long>(cp));
  out += buffer;
}

const char* LmbcsToEntityName(const uint8_t* bytes, uint16_t length, char numeric[16]) {
  numeric[0] = '\0';
  uint8_t utf8[8];
  uint16_t n = 0;
  if (!ToUtf8(bytes, length, utf8, &n)) return nullptr;
  const uint32_t cp = DecodeUTF8Char(utf8, n);
  const entity_row* end = kEntities + kEntityCount;
  const entity_row* row =
      std::lower_bound(kEntities, end, cp, [](const entity_row& r, uint32_t v) { return r.code_point < v; });
  if (row == end || row->code_point != cp) return nullptr;
  // These five have no LMBCS form of their own in the table: they are written by the renderer's own rules.
  static const char* const kNoForm[] = {"nbsp", "quot", "amp", "lt", "gt"};
  for (const char* f : kNoForm)
    if (std::strcmp(row->name, f) == 0) return nullptr;
  if (cp != 0) std::snprintf(numeric, 16, "#%u", static_cast<unsigned>(cp));
  return row->name;
}

const char* LmbcsGroupEntityName(uint8_t code, uint16_t group, int preferNamed) {
  if (group < 1 || group > 5) return nullptr;
  const symbol_table& t = kSymbolTables[group - 1];
  const symbol_row* end = t.rows + t.count;
  const symbol_row* row =
      std::lower_bound(t.rows, end, code, [](const symbol_row& r, uint8_t v) { return r.code < v; });
  if (row != end && row->code == code) return preferNamed && row->named != nullptr ? row->named : row->numeric;
  return code == 0x20 && preferNamed ? "nbsp" : nullptr;
}

void EscapeTextToHTML(uint16_t csid, const char* text, uint16_t length, std::string& out, int dropLineEnds,
                      int nbspSpaces, int rawAscii) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  for (uint32_t i = 0; i < length;) {
    const uint16_t n = CharBytes(p + i, length - i);
    const uint8_t c = p[i];
    if (n == 1 && c < 0x80) {
      if (rawAscii) out += static_cast<char>(c);
      else if (c == '\t') out += ' ';
      else if (c == ' ' && nbspSpaces) out += "&#160;";
      else if (c == '"') out += "&quot;";
      else if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else if ((c == '\r' || c == '\n') && dropLineEnds) {
      } else if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) {
        // control bytes are no text
      } else out += static_cast<char>(c);
      i += n;
      continue;
    }
    if (csid != CSID_UTF8) {
      char numeric[16];
      LmbcsToEntityName(p + i, n, numeric);
      if (numeric[0] != '\0') {
        out += '&';
        out += numeric;
        out += ';';
        i += n;
        continue;
      }
    }
    uint8_t utf8[8];
    uint16_t u = 0;
    if (ToUtf8(p + i, n, utf8, &u)) {
      if (csid == CSID_UTF8) out.append(reinterpret_cast<const char*>(utf8), u);
      else WriteNumericCharRef(utf8, u, out);
    } else {
      out += csid == CSID_UTF8 ? "\xEF\xBF\xBD" : "&#65533;";  // a damaged character
    }
    i += n;
  }
}

namespace {

// The character loop of one text record of a run.
struct run_state {
  render_info* ri;
  FONTID font;
  bool bidi;
  uint16_t tab_column = 0;
  // The record's text is followed, in the same run, by text that begins with a character other than a blank: a
  // blank that ends the record stands between two characters of the element and is written as it is.
  bool word_follows = false;
  // The record's text begins a line: it opens its paragraph, or the text before it ends in a line break.
  bool line_start = false;
};

void FlushWhenPast(render_info* ri, uint32_t adding) {
  const uint32_t fs = ri->settings.flush_size;
  if (fs != 0 && RenderFlushThreshold(fs) < RenderOutputUsed(ri) + (adding & 0xFFFF)) {
    // An open link is closed before the text under it leaves the buffer.
    if (ri->settings.pending_anchor != nullptr) CloseAutoLink(ri);
    RunOutputStage(ri, 0);
  }
}

void WriteEntity(render_info* ri, const char* name) {
  std::string s = "&";
  s += name;
  s += ';';
  Put(ri, s);
}

// One non-ASCII character without an entity.
void WriteConverted(render_info* ri, const uint8_t* p, uint16_t n) {
  uint8_t utf8[8];
  uint16_t u = 0;
  std::string out;
  // A group byte before an ASCII character (or bytes without a translation) must still come out as text: markup
  // characters become references and control bytes are dropped.
  const bool utf8Out = ri->settings.output_csid == CSID_UTF8;
  const auto asText = [&out](const uint8_t* b, uint16_t len) {
    for (uint16_t k = 0; k < len; ++k) {
      const char ch = static_cast<char>(b[k]);
      if (ch == '<') out += "&lt;";
      else if (ch == '>') out += "&gt;";
      else if (ch == '&') out += "&amp;";
      else if (ch == '"') out += "&quot;";
      else if (b[k] >= 0x20 || ch == '\t' || ch == '\n' || ch == '\r') out += ch;
    }
  };
  // With translation on, the output stage turns the buffer from LMBCS into UTF-8 itself: the character stays LMBCS
  // here (translated twice it would come out as other characters).
  const bool translated = HasOpt(ri->settings.option_flags1, kOptTranslation);
  if (ToUtf8(p, n, utf8, &u)) {
    const bool control = u == 1 && utf8[0] < 0x20;  // dropped below, translated or not
    if (utf8Out && translated && !control) out.assign(reinterpret_cast<const char*>(p), n);
    else if (utf8Out) asText(utf8, u);
    else WriteNumericCharRef(utf8, u, out);
  } else if (n == 3 && p[0] == 0x14 && p[1] == 0x20 && p[2] == 0xAC) {
    out = "&euro;";
  } else if (n == 2 && p[0] == 0x01 && p[1] == 0x76 &&
             !HasOpt(ri->settings.option_flags2, kOptNoExtendedSpecialCharacters)) {
    out = "&trade;";
  } else if (std::any_of(p, p + n, [](uint8_t b) { return b >= 0x80; })) {
    out = utf8Out ? "\xEF\xBF\xBD" : "&#65533;";  // a damaged character
  } else {
    asText(p, n);
  }
  Put(ri, out);
}

// Whether the line break at the end of a record text is followed by a new paragraph, and what goes before it.
// A break that ends a table cell's text gets a second one as well: a browser shows no line after a cell's last
// break, so without it the cell would show one line fewer than it holds.
void LineBreakLookAhead(render_info* ri, cdrecord_info* record, uint32_t textLength) {
  for (cdrecord_info* m = record->next; m != nullptr; m = m->next) {
    const uint16_t s = m->signature;
    if (IsTextSig(s) && m->length <= 8) continue;
    // (A paragraph definition written before the next paragraph shows nothing.)
    if (s == 0xDE || s == 0xD2 || s == 0xFFC3 || s == 0x57 || s == 0xFF82) continue;
    if (IsTableCellRecord(m) || IsTableEndRecord(m)) {
      WriteLineBreak(ri, 0);
      return;
    }
    if (s != 0x81) return;
    cdrecord_info* before = record->previous;
    const bool afterHotspot = (before != nullptr && before->signature == 0xDE && RecU16(before, 4) == 0xAE) ||
                              (before != nullptr && before->previous != nullptr &&
                               before->previous->signature == 0xDE && RecU16(before->previous, 4) == 0xAE);
    // The text before the break, also when it closes a bracket with its colour (an imported run).
    const cdrecord_info* text = before;
    while (text != nullptr && (text->signature == 0xD2 || (text->signature == 0xDE && IsTextSig(RecU16(text, 4)))))
      text = text->previous;
    if (textLength == 1 && afterHotspot) {
      Put(ri, ri->run.nbsp_text != nullptr ? ri->run.nbsp_text : "&nbsp;");
      WriteLineBreak(ri, 0);
    } else if (textLength == 1 && (text == nullptr || !IsTextSig(text->signature) || text->length <= 8)) {
      Put(ri, ri->run.nbsp_text != nullptr ? ri->run.nbsp_text : "&nbsp;");
    } else {
      WriteLineBreak(ri, 0);
    }
    return;
  }
}

void WriteTab(run_state& rs, const uint8_t* text, uint32_t length) {
  render_info* ri = rs.ri;
  const uint16_t w = ri->settings.tab_width;
  int count;
  if (w == 0) {
    Put(ri, " ");
    rs.tab_column = 0;
    return;
  }
  if (w <= 2) {
    count = w;
  } else if (ri->run.mail_header_tabs && ((length >= 6 && (std::memcmp(text, "From:", 5) == 0 ||
                                                            std::memcmp(text, "Date:", 5) == 0)))) {
    count = 5;
  } else if (ri->run.mail_header_tabs && length >= 4 && std::memcmp(text, "To:", 3) == 0) {
    count = 6;
  } else if (ri->run.mail_header_tabs && length >= 8 && std::memcmp(text, "Subject:", 8) == 0) {
    count = 4;
  } else {
    count = (w - rs.tab_column < 2) ? 2 * w - rs.tab_column : w - rs.tab_column;
  }
  std::string s;
  for (int i = 0; i < count; ++i) s += "&#8195;";
  Put(ri, s);
  rs.tab_column = 0;
}

void StepColumn(run_state& rs, uint8_t last) {
  const uint16_t w = rs.ri->settings.tab_width;
  if (w > 2 && last != '\t') {
    if (++rs.tab_column >= w) rs.tab_column = 0;
  }
}

// StepColumn for count characters that are not tabs.
void StepColumns(run_state& rs, uint32_t count) {
  const uint16_t w = rs.ri->settings.tab_width;
  if (w > 2) rs.tab_column = static_cast<uint16_t>((rs.tab_column + count) % w);
}

// Bytes a text stretch may hold without a reference: printable ASCII but the blank and the markup characters.
struct OrdinaryBytes {
  bool on[256] = {};
  constexpr OrdinaryBytes() {
    for (int c = 0x21; c < 0x7F; ++c) on[c] = c != '"' && c != '&' && c != '<' && c != '>';  // DEL is a control
  }
};
constexpr OrdinaryBytes kOrdinary;

// The end of the stretch of ordinary bytes that starts at i (text[i] itself ordinary). Without joining the
// stretch is the one byte. With it, single blanks join the stretch where they would be written as they are: always
// when blanks are kept plain; under "PreserveSpaces" a blank between two words (a doubled or final blank, or any
// in a monospace font, becomes a run of non-breaking spaces and ends the stretch). The joined words and blanks
// come out as if written one by one: the stretch stops where a flush would have come between them or where the
// next piece would not fit in the output buffer.
uint32_t OrdinaryStretchEnd(render_info* ri, const uint8_t* text, uint32_t i, uint32_t length, bool join,
                            bool preserveSpaces, bool monospace) {
  const bool anchor = ri->settings.pending_anchor != nullptr;
  // The end of the ordinary bytes from j on, blanks among them when withBlanks.
  auto scan = [&](uint32_t j, bool withBlanks) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: below 0x21 (0x20 with blanks) or from 0x80 (negative as signed bytes), DEL, or a
    // markup character.
    const __m128i low = _mm_set1_epi8(withBlanks ? 0x20 : 0x21), quote = _mm_set1_epi8('"'),
                  amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                  del = _mm_set1_epi8(0x7F);
    auto stops = [&](uint32_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpeq_epi8(v, quote)),
                                                     _mm_cmpeq_epi8(v, del)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, amp),
                                                     _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
      return static_cast<unsigned>(_mm_movemask_epi8(stop));
    };
    while (j + 16 <= length) {
      const unsigned mask = stops(j);
      if (mask != 0) return j + static_cast<uint32_t>(__builtin_ctz(mask));
      j += 16;
    }
    // The last bytes: the sixteen that end the text, those before j left out.
    if (j < length && length >= 16) {
      const uint32_t at = length - 16;
      const unsigned mask = stops(at) & (0xFFFFu << (j - at)) & 0xFFFFu;
      return mask != 0 ? at + static_cast<uint32_t>(__builtin_ctz(mask)) : length;
    }
#endif
    while (j < length && ((withBlanks && text[j] == ' ') || kOrdinary.on[text[j]])) ++j;
    return j;
  };
  auto wordEnd = [&](uint32_t j) {
    if (anchor) {
      while (j < length && kOrdinary.on[text[j]] && IsUrlChar(text[j])) ++j;
      return j;
    }
    return scan(j, false);
  };
  if (!join) return i + 1;
  if (anchor || monospace) return wordEnd(i + 1);
  // Without an open link the first word ends at the first byte that is not ordinary: the bytes before it hold no
  // blank, so the scans with blanks may start right after i.
  const uint32_t first = i + 1;
  // Blanks written as they are: the whole stretch of words and blanks.
  if (!preserveSpaces) return scan(first, true);
  SyncOutputEnd(ri);
  const uint64_t used = RenderOutputUsed(ri), capacity = RenderOutputCapacity(ri);
  const uint32_t fs = ri->settings.flush_size;
  const uint64_t threshold = fs != 0 ? RenderFlushThreshold(fs) : UINT64_MAX;
  {
    // At once: the words and single blanks up to the first doubled blank, the last blank or another stop. When
    // that end needs neither a flush nor more room, the loop below would reach it word by word.
    const uint32_t e = scan(first, true);
    uint32_t end = e;
    uint32_t p = first;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    while (p + 17 <= e) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + 1));
      const unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, blank), _mm_cmpeq_epi8(b, blank))));
      if (mask != 0) {
        end = p + static_cast<uint32_t>(__builtin_ctz(mask));
        break;
      }
      p += 16;
    }
    // The last pairs: the sixteen that end at e, those before p left out.
    if (end == e && p + 1 < e && e >= 17) {
      const uint32_t at = e - 17;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 1));
      const unsigned mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, blank), _mm_cmpeq_epi8(b, blank)))) &
          (0xFFFFu << (p - at)) & 0xFFFFu;
      if (mask != 0) end = at + static_cast<uint32_t>(__builtin_ctz(mask));
      p = e;
    }
#endif
    if (end == e) {
      for (; p + 1 < e; ++p)
        if (text[p] == ' ' && text[p + 1] == ' ') {
          end = p;
          break;
        }
    }
    if (end == e && e > first && text[e - 1] == ' ') end = e - 1;
    if (used + (end - i) <= threshold && used + (end - i) + 1 <= capacity) return end;
  }
  uint32_t j = wordEnd(first);
  while (j + 1 < length && text[j] == ' ' && kOrdinary.on[text[j + 1]] &&
         !(anchor && !IsUrlChar(text[j + 1]))) {
    // The word so far, then the blank, each followed by the flush check; the next word must fit.
    if (used + (j - i) > threshold || used + (j + 1 - i) > threshold) break;
    const uint32_t next = wordEnd(j + 2);
    if (used + (next - i) + 1 > capacity) break;
    j = next;
  }
  return j;
}

// Whether the text holds ordinary bytes and blanks alone, and with noDoubled no two blanks in a row.
bool PlainText(const uint8_t* text, uint32_t length, bool noDoubled) {
#if defined(__SSE2__)
  if (length >= 17) {
    // Sixteen bytes at a time, and the pairs they begin; the last look ends at the text's end and may go over
    // bytes already seen.
    const __m128i low = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), amp = _mm_set1_epi8('&'),
                  lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), del = _mm_set1_epi8(0x7F),
                  blank = _mm_set1_epi8(' ');
    const __m128i pairs = noDoubled ? _mm_set1_epi8(-1) : _mm_setzero_si128();
    auto stops = [&](__m128i v) {
      return _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpeq_epi8(v, quote)),
                                       _mm_cmpeq_epi8(v, del)),
                          _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
    };
    // The bytes from at (last: from at + 1) and the pairs they begin.
    auto bad = [&](uint32_t at, bool last) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 1));
      const __m128i doubled = _mm_and_si128(pairs, _mm_and_si128(_mm_cmpeq_epi8(a, blank), _mm_cmpeq_epi8(b, blank)));
      return _mm_movemask_epi8(_mm_or_si128(stops(last ? b : a), doubled)) != 0;
    };
    for (uint32_t j = 0; j + 17 <= length; j += 16)
      if (bad(j, false)) return false;
    return !bad(length - 17, true);
  }
#endif
  for (uint32_t j = 0; j < length; ++j) {
    if (text[j] == ' ') {
      if (noDoubled && j + 1 < length && text[j + 1] == ' ') return false;
    } else if (!kOrdinary.on[text[j]]) {
      return false;
    }
  }
  return true;
}

// A record text of words and blanks alone, written as the character loop below would write it but in one append:
// false (nothing written) when the text is not of that shape, or when a flush or a full buffer would come within
// it. The loop writes a stretch of words and single blanks at once; before it a leading blank, after it (under
// "PreserveSpaces") a final blank as a non-breaking space, each followed by the flush check.
bool WritePlainRecord(run_state& rs, const uint8_t* text, uint32_t length) {
  render_info* ri = rs.ri;
  const rendersettings_info& s = ri->settings;
  if (length == 0 || s.symbol_font_group != 0 || s.pending_anchor != nullptr ||
      HasOpt(s.option_flags1, kOptMakeURLHotspots) || rs.font.Face == kFaceMonospace)
    return false;
  const bool preserveSpaces = HasOpt(s.option_flags1, kOptPreserveSpaces);
  if (!PlainText(text, length, preserveSpaces)) return false;
  // The leading blanks (one at most under "PreserveSpaces", where a blank alone is not written as it is).
  uint32_t lead = 0;
  while (lead < length && text[lead] == ' ') ++lead;
  if (lead == length || (preserveSpaces && lead != 0 && (lead + 1 == length || rs.line_start))) return false;
  const bool finalBlank = preserveSpaces && text[length - 1] == ' ' && !rs.word_follows;
  const uint32_t body = finalBlank ? length - 1 : length;
  SyncOutputEnd(ri);
  const uint64_t used = RenderOutputUsed(ri), capacity = RenderOutputCapacity(ri);
  const uint32_t fs = s.flush_size;
  if (fs != 0 && used + body > RenderFlushThreshold(fs)) return false;
  if (used + body + 1 > capacity) return false;
  RenderOutputAppend(ri, reinterpret_cast<const char*>(text), body);
  if (finalBlank) Put(ri, ri->run.nbsp_text != nullptr ? ri->run.nbsp_text : "&nbsp;");
  FlushWhenPast(ri, 0);
  return true;
}

void WalkRecordText(run_state& rs, cdrecord_info* record, const uint8_t* text, uint32_t length) {
  if (!rs.ri->run.streams.overflow && WritePlainRecord(rs, text, length)) return;
  render_info* ri = rs.ri;
  const rendersettings_info& s = ri->settings;
  const bool xmlEntities = HasOpt(s.option_flags3, kOptUseXMLEntities);
  const bool preserveSpaces = HasOpt(s.option_flags1, kOptPreserveSpaces);
  const bool autoLinks = HasOpt(s.option_flags1, kOptMakeURLHotspots);
  const char* nbsp = ri->run.nbsp_text != nullptr ? ri->run.nbsp_text : "&nbsp;";
  rs.tab_column = 0;
  for (uint32_t i = 0; i < length;) {
    if (ri->run.streams.overflow) return;
    const uint8_t c = text[i];
    // Line breaks inside an open link that the link should not show.
    if (c == 0 && ri->settings.pending_anchor != nullptr &&
        (i + 1 == length || !(text[i + 1] == ' ' || text[i + 1] == 0 || IsAlnum(text[i + 1])))) {
      ++i;
      continue;
    }
    const uint16_t n = CharBytes(text + i, length - i);
    // Entities.
    const char* entity = nullptr;
    char numeric[16] = "";
    if (n == 1 && c >= 0x21 && ri->settings.symbol_font_group != 0)
      entity = LmbcsGroupEntityName(c, ri->settings.symbol_font_group, !xmlEntities);
    if (entity == nullptr && !(xmlEntities && s.output_csid == CSID_UTF8) && (n > 1 || c >= 0x80)) {
      entity = LmbcsToEntityName(text + i, n, numeric);
      if (entity != nullptr && xmlEntities && numeric[0] != '\0') entity = numeric;
    }
    if (entity != nullptr) {
      WriteEntity(ri, entity);
      StepColumn(rs, text[i + n - 1]);
      i += n;
      FlushWhenPast(ri, 0);
      continue;
    }
    if (n > 1 || c >= 0x80) {
      WriteConverted(ri, text + i, n);
      StepColumn(rs, text[i + n - 1]);
      i += n;
      FlushWhenPast(ri, 0);
      continue;
    }
    ClearStaleAnchor(ri);
    const bool linkOpen = ri->settings.pending_anchor != nullptr;
    switch (c) {
      case 0:
        if (linkOpen) CloseAutoLink(ri);
        if (i + 1 == length && length > 0) LineBreakLookAhead(ri, record, length);
        WriteLineBreak(ri, 0);
        if (s.table_level < kRenderTableLevels) ri->settings.break_owed[s.table_level] = 0;
        break;
      case '\t':
        if (linkOpen) CloseAutoLink(ri);
        WriteTab(rs, text, length);
        ++i;
        FlushWhenPast(ri, 0);
        continue;
      case ' ': {
        if (linkOpen) CloseAutoLink(ri);
        // Blanks that open a line (a paragraph or the text after a line break) or end one (before a line break)
        // would be dropped by a browser as the line's leading or trailing white space: under "PreserveSpaces" they
        // are kept as non-breaking spaces.
        const bool lineStart = i == 0 ? rs.line_start : text[i - 1] == 0;
        const bool lineEnd = i + 1 < length && text[i + 1] == 0;
        const bool asNbsp = preserveSpaces && ((i + 1 < length && text[i + 1] == ' ') ||
                                               (i + 1 == length && !rs.word_follows) ||
                                               rs.font.Face == kFaceMonospace || lineStart || lineEnd);
        if (asNbsp) {
          std::string run;
          while (i < length && text[i] == ' ') {
            run += nbsp;
            ++i;
          }
          Put(ri, run);
          StepColumn(rs, ' ');
          FlushWhenPast(ri, 0);
          continue;
        }
        Put(ri, " ");
        break;
      }
      case '"':
        if (linkOpen) CloseAutoLink(ri);
        Put(ri, "&quot;");
        break;
      case '&':
        Put(ri, linkOpen ? "&" : "&amp;");
        break;
      case '<':
        if (linkOpen) CloseAutoLink(ri);
        Put(ri, "&lt;");
        break;
      case '>':
        if (linkOpen) CloseAutoLink(ri);
        Put(ri, "&gt;");
        break;
      default: {
        if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F) {  // control bytes are no text of either type
          ++i;
          continue;
        }
        const uint32_t left = length - i;
        if (!linkOpen && autoLinks && left > 10 && (c == 'h' || c == 'H' || c == 'm' || c == 'M' || c == 's' ||
                                                   c == 'S')) {
          size_t scheme = 0;
          const bool inHotspot = ri->run.hotspot_level != 0;
          const std::string_view rest(reinterpret_cast<const char*>(text + i), left);
          if (!inHotspot && StartsNoCase(rest, "http://")) scheme = 7;
          else if (!inHotspot && StartsNoCase(rest, "https://")) scheme = 8;
          else if (!inHotspot && StartsNoCase(rest, "mailto:")) scheme = 7;
          else if (StartsNoCase(rest, "skype:")) scheme = 6;
          if (scheme != 0 && !(left > scheme && IsAlnum(text[i + scheme]))) scheme = 0;
          if (scheme != 0) {
            const uint32_t fs = ri->settings.flush_size;
            const uint32_t used = RenderOutputUsed(ri);
            if (fs != 0 && ((fs < 1024 && used != 0) || ((fs + 2) >> 1) < used)) RunOutputStage(ri, 0);
            std::string extra;
            if (scheme != 6 && !(scheme == 7 && (c == 'm' || c == 'M')))
              extra = OptionValue(ri, "ExtraURLHotspotParams=", 1023);
            if (!extra.empty()) {
              std::string open = "<a ";
              open += extra;
              open += " href=\"";
              Put(ri, open);
            } else {
              Put(ri, "<a href=\"");
            }
            SyncOutputEnd(ri);
            char* anchor = ri->run.streams.pos3;
            Put(ri, std::string_view(reinterpret_cast<const char*>(text + i), scheme));
            if (!ri->run.streams.overflow) ri->settings.pending_anchor = anchor;
            for (size_t k = 0; k < scheme; ++k) StepColumn(rs, text[i + k]);
            i += scheme;
            FlushWhenPast(ri, 0);
            continue;
          }
        }
        if (linkOpen && !IsUrlChar(c)) CloseAutoLink(ri);
        // A stretch of ordinary bytes goes out at once.
        const uint32_t j = OrdinaryStretchEnd(ri, text, i, length, !autoLinks, preserveSpaces,
                                              rs.font.Face == kFaceMonospace);
        Put(ri, std::string_view(reinterpret_cast<const char*>(text + i), j - i));
        StepColumns(rs, j - i);
        i = j;
        FlushWhenPast(ri, 0);
        continue;
      }
    }
    StepColumn(rs, c);
    ++i;
    FlushWhenPast(ri, 0);
  }
}

bool ContinuesRun(const cdrecord_info* a, const cdrecord_info* b) {
  return b != nullptr && a->signature == b->signature && FontEqual(RecFont(a, 4), RecFont(b, 4));
}

// The last byte of the text before a run in the same paragraph, past font changes, colours, the end of a link and
// the paragraph's border: kParagraphStart when the run opens its paragraph (or the item), -1 when something other
// than text comes first.
constexpr int kParagraphStart = -2;
int LastByteBeforeRun(const cdrecord_info* record) {
  for (const cdrecord_info* p = record->previous; p != nullptr; p = p->previous) {
    const uint16_t s = p->signature;
    if (IsTextSig(s)) {
      if (p->length <= 8 || p->data == nullptr) continue;
      return p->data[p->length - 1];
    }
    if (s == 0x81 || s == 0x83) return kParagraphStart;
    if (s != 0xDD && s != 0xDE && s != 0xD2 && s != 0xFFC3 && s != 0xAE && s != 0xFFFC) return -1;
  }
  return kParagraphStart;
}

// Records that write nothing after a run before the next run of its font: an empty run of that font, and the
// next run's colour bracket begin (not the run's own bracket end, which may close an element at the blank).
bool QuietAfterRun(const cdrecord_info* run, const cdrecord_info* m) {
  return (ContinuesRun(run, m) && m->length <= 8) || (m->signature == 0xDD && IsTextSig(RecU16(m, 4)));
}

// The next run after a run's own colour bracket, when that run is of the same font and the same colour: its text
// goes on in the same tags, so nothing closes between them (null otherwise).
const cdrecord_info* RunOfSameLookAfterBracket(const cdrecord_info* run, const cdrecord_info* m, const uint8_t* color) {
  while (m != nullptr && m->signature == 0xD2) m = m->next;  // the run's colour
  if (color == nullptr || m == nullptr || m->signature != 0xDE || m->next == nullptr || m->next->signature != 0xDD)
    return nullptr;
  const cdrecord_info* next = m->next->next;
  if (next == nullptr || !ContinuesRun(run, next)) return nullptr;
  for (const cdrecord_info* c = next->next; c != nullptr; c = c->next) {
    if (IsTextSig(c->signature)) continue;
    if (c->signature != 0xD2 || c->length < 7) return nullptr;
    return std::memcmp(c->data + 2, color, 5) == 0 ? next : nullptr;
  }
  return nullptr;
}

void RenderRun(render_info* ri, cdrecord_info* record, bool blank, int blankAsBreak) {
  FONTID font = RecFont(record, 4);
  cdrecord_info* prev = record->previous;
  if (prev != nullptr && prev->signature == 0xFFC3) font = RecFont(prev, 4);
  else if (prev != nullptr && prev->signature == 0xDD && prev->previous != nullptr &&
           prev->previous->signature == 0xFFC3)
    font = RecFont(prev->previous, 4);
  if (DebugLevel > 2) LogTraceAbove(2, "ProcessXMLText - About to check color value");
  // The run's colour record.
  const uint8_t* color = nullptr;
  cdrecord_info* back = record->previous;
  while (back != nullptr && IsTextSig(back->signature)) back = back->previous;
  if (back != nullptr && back->signature == 0xDD) {
    for (cdrecord_info* m = record->next; m != nullptr; m = m->next) {
      if (IsTextSig(m->signature)) continue;
      if (m->signature != 0xD2) break;
      if (m->length >= 7) color = m->data + 2;
    }
  } else if (record->next != nullptr && record->next->signature == 0xD2 && record->next->length >= 7) {
    color = record->next->data + 2;
  }
  const bool bidi = record->signature == 0xFFE4;
  const bool mappings = HasItemStyleMappings(ri);
  if (mappings) UpdateRunStyleMappings(ri, font);
  SyncOutputEnd(ri);
  const size_t mark = RenderOutputUsed(ri);
  if (!mappings || !StyleMappingSuppressesFontTags(ri))
    WriteFontRunTags(font, color, ri, 0, 0, bidi ? 1 : 0, blank ? 1 : 0);
  TakeBackRepeatedTags(ri, mark);
  run_state rs{ri, font, bidi};
  cdrecord_info* n = record;
  // The run's text so far ends in a character other than a blank (at its start: the text before it does, so that
  // a blank alone between two words in other runs is written as a blank, as it would be at the start of the text
  // after it), or in a line break (at its start: the run opens its paragraph or follows a line break).
  const int before = LastByteBeforeRun(record);
  bool afterWord = before > 0 && before != ' ' && before != '\t';
  bool afterBreak = before == 0 || before == kParagraphStart;
  for (;;) {
    const uint8_t* text = n->length > 8 ? n->data + 8 : nullptr;
    uint32_t length = n->length > 8 ? n->length - 8 : 0;
    static const uint8_t kBreak[1] = {0};
    if (blankAsBreak && IsBlankText(reinterpret_cast<const char*>(text), length)) {
      text = kBreak;
      length = 1;
    }
    if (length != 0 && ri->settings.table_level < kRenderTableLevels)
      ri->settings.break_owed[ri->settings.table_level] = 0;
    FlushWhenPast(ri, length);
    rs.word_follows = false;
    rs.line_start = afterBreak;
    const bool wordBefore = length > 1 ? text[length - 2] != ' ' && text[length - 2] != 0 : afterWord;
    if (!blankAsBreak && length != 0 && text[length - 1] == ' ' && wordBefore) {
      const cdrecord_info* m = n->next;
      while (m != nullptr && !PastEnd(ri, m) && QuietAfterRun(n, m)) m = m->next;
      if (m != nullptr && !PastEnd(ri, m))
        if (const cdrecord_info* same = RunOfSameLookAfterBracket(n, m, color); same != nullptr && !PastEnd(ri, same))
          m = same;
      rs.word_follows = m != nullptr && !PastEnd(ri, m) && ContinuesRun(n, m) && m->length > 8 &&
                        m->data[8] != ' ' && m->data[8] != 0 && m->data[8] != '\t';
    }
    if (text != nullptr) WalkRecordText(rs, n, text, length);
    if (length != 0) {
      afterWord = text[length - 1] != ' ' && text[length - 1] != 0;
      afterBreak = text[length - 1] == 0;
    }
    ClearStaleAnchor(ri);
    while (n->next != nullptr && ContinuesRun(n, n->next) && n->next->length <= 8 && !PastEnd(ri, n->next))
      n = n->next;
    ri->run.current_node = n;
    cdrecord_info* next = n->next;
    const bool continues = next != nullptr && !PastEnd(ri, next) && ContinuesRun(n, next);
    if (ri->settings.pending_anchor != nullptr && !(continues && next->length > 8)) {
      CloseAutoLink(ri);
    } else if (ri->settings.pending_note[0] != '\0') {
      std::string note(ri->settings.pending_note, strnlen(ri->settings.pending_note, sizeof ri->settings.pending_note));
      std::string escaped;
      EscapeTextToHTML(ri->settings.output_csid, note.data(), static_cast<uint16_t>(note.size()), escaped, 1, 0, 0);
      if (HasPendingCloseTag(ri, "</i>", 0)) Put(ri, escaped);
      else Put(ri, "<i>" + escaped + "</i>");
      std::memset(ri->settings.pending_note, 0, sizeof ri->settings.pending_note);
    }
    if (!continues) break;
    n = next;
    ri->run.current_node = n;
  }
  if (ri->settings.pending_anchor != nullptr) CloseAutoLink(ri);
  if (const closetag_info* top = PendingCloseTagTop(ri); top != nullptr && (top->kinds & kCloseInlineKinds) != 0)
    CloseRunInlineTags(ri);
}

}  // namespace

namespace {

// EmitPendingCloseTags(ri, tag, 1, 1, 0, 0) for the inline tag of the kind.
void EmitInlineClose(render_info* ri, uint32_t kind) {
  switch (kind) {
    case kCloseFont: EmitPendingCloseTags(ri, kTagFont, 1, 1); break;
    case kCloseStrong: EmitPendingCloseTags(ri, kTagStrong, 1, 1); break;
    case kCloseB: EmitPendingCloseTags(ri, kTagB, 1, 1); break;
    case kCloseEm: EmitPendingCloseTags(ri, kTagEm, 1, 1); break;
    case kCloseI: EmitPendingCloseTags(ri, kTagI, 1, 1); break;
    case kCloseU: EmitPendingCloseTags(ri, kTagU, 1, 1); break;
    case kCloseS: EmitPendingCloseTags(ri, kTagS, 1, 1); break;
    case kCloseStrike: EmitPendingCloseTags(ri, kTagStrike, 1, 1); break;
    case kCloseSup: EmitPendingCloseTags(ri, kTagSup, 1, 1); break;
    case kCloseSub: EmitPendingCloseTags(ri, kTagSub, 1, 1); break;
    default: break;
  }
}

}  // namespace

void CloseRunInlineTags(render_info* ri) {
  // The kinds in the order their tags are closed.
  static constexpr uint32_t kKinds[] = {kCloseFont, kCloseStrong, kCloseB,      kCloseEm,  kCloseI,
                                        kCloseU,    kCloseS,      kCloseStrike, kCloseSup, kCloseSub};
  // Which of them are pending: most runs leave none.
  auto pendingSet = [ri]() {
    const closetag_info* top = PendingCloseTagTop(ri);
    return top != nullptr ? top->kinds & kCloseInlineKinds : 0;
  };
  uint32_t set = pendingSet();
  for (const uint32_t kind : kKinds) {
    if (set == 0) break;
    if ((set & kind) == 0) continue;
    SyncOutputEnd(ri);
    EmitInlineClose(ri, kind);
    SyncOutputEnd(ri);
    set = pendingSet();  // the close may have taken others with it
  }
}

NotesStatus ProcessXMLText(render_info* ri, uint16_t nested, int blankAsBreak) {
  if (ri == nullptr) return NOERROR;
  cdrecord_info* n = ri->run.current_node;
  if (n != nullptr && DebugLevel > 2)  // the trace lines of every record cost a call each unless asked for
    LogTraceAbove(2, "ProcessXMLText - IN record_type=%ld, record_length=%ld", static_cast<long>(n->signature),
                  static_cast<long>(n->length));
  if (n == nullptr) return NOERROR;
  bool beganOnBracket = false;
  if (n->signature == 0xDD) {
    beganOnBracket = true;
    n = n->next;
    ri->run.current_node = n;
    if (n == nullptr) return NOERROR;
  }
  cdrecord_info* const first = n;
  while (n != nullptr && !IsTextSig(n->signature) && n->signature != 0xDE && !PastEnd(ri, n) && n->next != nullptr)
    n = n->next;
  ri->run.current_node = n;
  // Whether the paragraph holds no text: asked only when the record has none of its own.
  bool blank = !(IsTextSig(n->signature) && n->length > 8);
  if (blank) {
    for (cdrecord_info* m = first->previous; m != nullptr; m = m->previous) {
      if (IsTextSig(m->signature) && m->length > 8) {
        blank = false;
        break;
      }
      if (m->signature == 0x83) break;
    }
  }
  if (blank) {
    for (cdrecord_info* m = n->next; m != nullptr; m = m->next) {
      const uint16_t s = m->signature;
      if (IsTextSig(s) && m->length > 8) {
        blank = false;
        break;
      }
      if (s == 0x83) break;
      if (s == 0xA4 || s == 0xD0 || s == 0xA5 || s == 0xD1 || s == 0xA3 || s == 0xCF || s == 0xAE || s == 0xAA ||
          s == 0x7F || s == 0xFFC9 || s == 0x99) {
        blank = false;
        if ((s == 0xA4 || s == 0xD0 || s == 0xA5 || s == 0xD1) && n->length == 8 && n->previous != nullptr &&
            n->previous->signature == 0x83) {
          WriteLineBreak(ri, 0);
          if (ri->settings.table_level < kRenderTableLevels) ri->settings.break_owed[ri->settings.table_level] = 0;
        }
        break;
      }
    }
  }
  SyncOutputEnd(ri);
  if (IsTextSig(n->signature)) {
    if (n->length > 8) blank = false;
    if (n->length > 8 || blank || ri->run.substitute_text_active) RenderRun(ri, n, blank, blankAsBreak);
    if (ri->run.current_node != nullptr) ri->run.current_node = ri->run.current_node->next;
  }
  // Finishing.
  if (nested == 0xFF85 || nested == 0xFFE4) {
    cdrecord_info* m = ri->run.current_node;
    while (m != nullptr && m->signature != 0xDE) m = m->next;
    ri->run.current_node = m;
  }
  if (HasPendingCloseTag(ri, kTagSpan, 0)) CloseRunSpan(ri);
  if (DebugLevel > 2) LogTraceAbove(2, "ProcessXMLText - OUT");
  if (beganOnBracket && ri->run.current_node != nullptr && ri->run.current_node->signature == 0xDE)
    ri->run.current_node = ri->run.current_node->next;
  return NOERROR;
}

void TakeBackRepeatedTags(render_info* ri, size_t mark) {
  SyncOutputEnd(ri);
  const size_t written = RenderOutputUsed(ri) - mark;
  char* base = ri->settings.output_buffer;
  if (written == 0 || written > mark || base[mark] != base[mark - written] ||
      std::memcmp(base + mark, base + mark - written, written) != 0)
    return;
  if (std::string_view(base + mark, written).find("<font") != std::string_view::npos)
    EmitPendingCloseTags(ri, "</font>", 0, 1, 0, 0);
  std::memset(base + mark, 0, written);
  ri->run.streams.pos3 = base + mark;
  ri->run.output_length = static_cast<uint32_t>(mark);
}
