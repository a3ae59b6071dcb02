/*
 * Turns LMBCS field text, formula results and a record's attribute texts into escaped HTML, and
 * reads a language tag and a page colour from a note. A value first passes through ValueText,
 * which evaluates it when it is a compiled formula, then through EscapeValue, which writes
 * entities, converted characters and breaks into a growing string. One entry point copies that
 * string into a caller's buffer, the other hands it piece by piece to the render output. The
 * attribute writer sends name, class, style and title through these two. The note readers stand
 * apart and need just the note handle.
 */
#include "render/values.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "builders/formulacontext.h"
#include "render/output.h"
#include "render/docids.h"
#include "session/escape.h"
#include "render/outputstage.h"
#include "render/walker.h"
#include "richtext/cdlist.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "session/property.h"

namespace {

// Bounds the compiled formula, the room for its rewriting and the result. It stays below 65536, so
// the casts of formula sizes to uint16_t in ValueText lose nothing.
constexpr uint32_t kFormulaValueLimit = 65341;

// EscapeValue moves ahead by this count, so it has to be at least 1 for the loop to end; left
// keeps the measured character inside the value.
uint16_t CharLength(const uint8_t* p, uint32_t left) { return RenderCharBytes(p, left); }

// One non-ASCII LMBCS character without an entity.
void Converted(const render_info* ri, const uint8_t* p, uint16_t n, std::string& out) {
  uint8_t utf8[8];
  uint16_t cap = 8;
  // cap goes in as the room in utf8 and is read afterwards as the number of bytes made. A lone "?"
  // counts as a failed translation, so the fallbacks below get their chance.
  const bool ok = NotesTranslateCharset(p, n, utf8, &cap, kTranslateLmbcsToUtf8, NotesGetLmbcsCharset()) ==
                      NOERROR &&
                  cap > 0 && !(cap == 1 && utf8[0] == '?');
  if (ok && cap == 1 && utf8[0] < 0x20) {
    out += '?';  // a control character is no text of a document, whatever the output character set
  } else if (ok) {
    // With translation on, the output stage turns the LMBCS text into UTF-8 itself.
    if (ri->settings.output_csid == CSID_UTF8 && HasOpt(ri->settings.option_flags1, kOptTranslation))
      out.append(reinterpret_cast<const char*>(p), n);
    else if (ri->settings.output_csid == CSID_UTF8) out.append(reinterpret_cast<const char*>(utf8), cap);
    else WriteNumericCharRef(utf8, cap, out);
  } else if (n == 3 && p[0] == 0x14 && p[1] == 0x20 && p[2] == 0xAC) {
    // Reached when the translation gave nothing usable: the two bytes after 0x14 are the code
    // point 20AC, the euro sign, so the name can be written without a table.
    out += "&euro;";
  } else if (n == 2 && p[0] == 0x01 && p[1] == 0x76 &&
             !HasOpt(ri->settings.option_flags2, kOptNoExtendedSpecialCharacters)) {
    out += "&trade;";
  } else if (n > 1 || p[0] >= 0x80) {
    out += ri->settings.output_csid == CSID_UTF8 ? "\xEF\xBF\xBD" : "&#65533;";  // a damaged character
  } else {
    out.append(reinterpret_cast<const char*>(p), n);
  }
}

// The value's text: the text itself, or the result of the compiled formula on the item's note (empty when the
// formula cannot be evaluated).
std::string ValueText(render_info* ri, const char* text, uint32_t length, bool formula) {
  if (!formula) return std::string(text, length);
  if (length == 0) return {};
  // The formula is copied because the context rewrite below changes it, and the caller's text is
  // const.
  std::string compiled(text, std::min<uint32_t>(length, kFormulaValueLimit));
  const uint32_t flags = ri->settings.formula_true_flags;
  if (flags & kFormulaContextMask) {
    const char* name = ri->run.rt_item != nullptr ? ri->run.rt_item->item_name : nullptr;
    std::string room = compiled;
    // The rewrite happens in place and may lengthen the formula, so the copy is first grown to the
    // full limit; the returned count then says how much of it is the new formula.
    room.resize(kFormulaValueLimit);
    const uint16_t n = RewriteFormulaContext(name, flags, 0, room.data(), static_cast<uint16_t>(compiled.size()),
                                             kFormulaValueLimit);
    compiled.assign(room.data(), n);
  }
  NOTEHANDLE note = NULLHANDLE;
  // eval_note goes before the item's own note, so a formula can run against another document than
  // the one holding the text. Without an item the handle stays null.
  if (ri->run.rt_item != nullptr)
    note = ri->run.rt_item->eval_note != NULLHANDLE ? ri->run.rt_item->eval_note : ri->run.rt_item->note;
  std::string result(kFormulaValueLimit + 1, '\0');
  uint16_t type = 0;
  if (EvaluateFormulaText(ri->run.session, note, compiled.data(), static_cast<uint16_t>(compiled.size()), 0, &type,
                          result.data(), static_cast<uint32_t>(result.size()), 0, 0, 1) != NOERROR)
    return {};  // never the compiled bytes
  // The buffer was made at full size and filled with zeros, so the result ends at its first zero
  // byte.
  result.resize(std::strlen(result.c_str()));
  return result;
}

// A collected CSV or JSON export drops line breaks even when the caller did not ask for it; the
// export flags alone, without a collection, do not.
bool DropsLineBreaks(const render_info* ri, uint32_t flags) {
  if (flags & kValueDropLineBreaks) return true;
  return ri->run.export_collection != nullptr && (ri->settings.export_flags & (kExportCSV | kExportJSON)) != 0;
}

// Escapes the value; `checkpoint` is called every 100 characters with the text made so far.
template <class Checkpoint>
void EscapeValue(render_info* ri, const std::string& value, uint32_t flags, std::string& out, Checkpoint checkpoint) {
  const rendersettings_info& s = ri->settings;
  const auto* p = reinterpret_cast<const uint8_t*>(value.data());
  const uint32_t n = static_cast<uint32_t>(value.size());
  const bool dropBreaks = DropsLineBreaks(ri, flags);
  // The caller's flag turns every blank into nbsp, while the option only touches blanks a browser
  // would collapse. Both lead to the same branch below, which tells them apart again.
  const bool spaces = (flags & kValueNbspSpaces) || HasOpt(s.option_flags1, kOptPreserveSpaces);
  const bool keepAmp = (flags & kValueKeepAmpersands) != 0;
  const bool xmlEntities = HasOpt(s.option_flags3, kOptUseXMLEntities);
  const char* nbsp = ri->run.nbsp_text != nullptr ? ri->run.nbsp_text : "&nbsp;";
  for (uint32_t i = 0; i < n;) {
    // The test is on the byte offset at the start of a character, so a multibyte character or a
    // run of blanks that jumps over 200 moves the call to a later multiple. The checkpoint may
    // empty out, so nothing in this loop may look back at text already made.
    if (i % 100 == 0) checkpoint(out);
    const uint8_t c = p[i];
    const uint16_t w = CharLength(p + i, n - i);
    const char* entity = nullptr;
    char numeric[16] = "";
    // With a symbol font the byte stands for a glyph, not a letter, so this lookup comes before
    // the others. It starts at 0x21 to leave the blank to the rules for spaces below.
    if (w == 1 && c >= 0x21 && s.symbol_font_group != 0)
      entity = LmbcsGroupEntityName(c, s.symbol_font_group, !xmlEntities);
    // XML entities with UTF-8 output skip the lookup: the character is then written as itself by
    // Converted. In the other XML case the numeric form replaces the name, since XML predefines
    // only five names.
    if (entity == nullptr && !(xmlEntities && s.output_csid == CSID_UTF8) && (w > 1 || c >= 0x80)) {
      entity = LmbcsToEntityName(p + i, w, numeric);
      if (entity != nullptr && xmlEntities && numeric[0] != '\0') entity = numeric;
    }
    if (entity != nullptr) {
      out += '&';
      out += entity;
      out += ';';
      i += w;
      continue;
    }
    if (w > 1 || c >= 0x80) {
      Converted(ri, p + i, w, out);
      i += w;
      continue;
    }
    // Only single bytes below 0x80 without an entity get here.
    switch (c) {
      case '\t':
        if (flags & kValueKeepBlanks) {
          out += '\t';
        } else if (s.tab_width == 0) {
          out += ' ';
        } else {
          // A tab width of 4 gives four nbsp texts; width 0 gave one plain blank above.
          for (uint16_t t = 0; t < s.tab_width; ++t) out += nbsp;
        }
        break;
      case ' ':
        // Under the option alone, "a b" keeps its blank, "a  b" gets two nbsp and "a " gets one,
        // because only a blank before another blank or at the end starts the run. Kept ampersands
        // or kept blanks switch this off.
        if (spaces && !keepAmp && !(flags & kValueKeepBlanks) &&
            ((flags & kValueNbspSpaces) || (i + 1 < n && p[i + 1] == ' ') || i + 1 == n)) {
          while (i < n && p[i] == ' ') {
            out += nbsp;
            ++i;
          }
          // i already stands behind the run, so the increment at the loop's end must be skipped.
          continue;
        }
        out += ' ';
        break;
      // Quotes are escaped in element text too, which lets the same output stand inside a
      // double-quoted attribute.
      case '"': out += "&quot;"; break;
      case '&': out += keepAmp ? "&" : "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r':
      case '\n':
        if (dropBreaks) break;
        if (flags & (kValueLineBreaks | kValueBreakAsReferences)) {
          out += (flags & kValueBreakAsReferences) ? "&#13;&#10;" : IsXhtml(ri) ? "<br />" : "<br>";
          // A CR and LF pair, in either order, makes one break, while two equal characters make
          // two: "\r\n" gives one, "\n\n" gives two.
          if (i + 1 < n && (p[i + 1] == '\r' || p[i + 1] == '\n') && p[i + 1] != c) ++i;
        } else {
          out += static_cast<char>(c);
        }
        break;
      case 0:
        break;
      default:
        if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);  // control bytes are no text
    }
    ++i;
  }
}

// The text of an escaped value fitting capacity - 1 bytes, cut before the entity or reference it would split.
size_t FittingLength(const std::string& html, size_t capacity) {
  if (capacity == 0) return 0;
  // Strictly smaller, since one byte of the capacity belongs to the terminator.
  if (html.size() < capacity) return html.size();
  size_t cut = capacity - 1;
  const size_t amp = html.rfind('&', cut);
  // For "a&lt;b" and capacity 5 the cut starts at 4, the semicolon stands at 4 and would be lost,
  // so the cut falls back to 1 and leaves "a". With capacity 6 the cut at 5 keeps "a&lt;".
  if (amp != std::string::npos && html.find(';', amp) >= cut) cut = amp;
  // Never half of a multibyte character of UTF-8 output.
  while (cut > 0 && (static_cast<uint8_t>(html[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

NotesStatus FormatFieldValueHTML(render_info* ri, const char* text, uint16_t length, char* destination,
                                 size_t capacity, uint32_t flags) {
  // Without room there is nothing to report, so this is no error. Past this point the destination
  // is a terminated text on every return, also for bad arguments.
  if (destination == nullptr || capacity == 0) return NOERROR;
  destination[0] = '\0';
  if (ri == nullptr || (text == nullptr && length != 0)) return ERR_BAD_ARGUMENT;
  const std::string value = ValueText(ri, text, length, (flags & kValueIsFormula) != 0);
  std::string html;
  // The whole HTML is made in memory first, so the checkpoint has nothing to do.
  EscapeValue(ri, value, flags, html, [](std::string&) {});
  const size_t fit = FittingLength(html, capacity);
  std::memcpy(destination, html.data(), fit);
  destination[fit] = '\0';
  return fit == html.size() ? NOERROR : ERR_MEMORY;
}

NotesStatus AppendFieldValueHTML(render_info* ri, const char* text, uint32_t length, uint32_t flags) {
  if (ri == nullptr || (text == nullptr && length != 0)) return ERR_BAD_ARGUMENT;
  flags &= ~kValueKeepAmpersands;
  SyncOutputEnd(ri);
  const std::string value = ValueText(ri, text, length, (flags & kValueIsFormula) != 0);
  NotesStatus status = NOERROR;
  // After a failed append later pieces are no longer written, and the first error is what the
  // caller gets. Clearing html matters because EscapeValue goes on filling the same string.
  auto put = [&](std::string& html) {
    if (html.empty() || status != NOERROR) return;
    status = RenderOutputAppend(ri, html.data(), static_cast<uint32_t>(html.size()));
    html.clear();
  };
  const uint32_t flushSize = ri->settings.flush_size;
  std::string html;
  EscapeValue(ri, value, flags, html, [&](std::string& made) {
    if (flushSize == 0) return;
    put(made);
    // The stage runs once the buffer is about three quarters of the flush size full: for 16000 the
    // limit is 4001 * 3 = 12003 bytes. A pending anchor is closed before the stage takes the text.
    if (RenderOutputUsed(ri) > ((flushSize + 4) >> 2) * 3) {
      if (ri->settings.pending_anchor != nullptr) CloseAnchorWithText(ri);
      RunOutputStage(ri, 0);
    }
  });
  // Writes what was made since the last checkpoint, or the whole value when there is no flush
  // size.
  put(html);
  if (flushSize != 0 && ri->settings.pending_anchor != nullptr) CloseAnchorWithText(ri);
  SyncOutputEnd(ri);
  return status;
}

NotesStatus WriteHTMLAttributes(const cdrecord_info* idName, render_info* ri, const char* replacement,
                                char* styleDestination, size_t styleCapacity) {
  if (ri == nullptr || idName == nullptr || idName->data == nullptr || idName->length < sizeof(CDIDNAME))
    return NOERROR;
  uint32_t lengths[6];
  uint32_t total = sizeof(CDIDNAME);
  // Six 16-bit lengths stand at offsets 4 to 14. Their sum with the header cannot overflow 32
  // bits, so one comparison with the record's length covers all the texts.
  for (int i = 0; i < 6; ++i) total += lengths[i] = RecU16(idName, 4 + 2 * i);
  if (total > idName->length) return NOERROR;  // lengths that do not add up within the record give nothing
  // Texts follow in field order: id, class, style, title, other attributes, name.
  const char* texts[6];
  const char* at = reinterpret_cast<const char*>(idName->data) + sizeof(CDIDNAME);
  // The texts carry no terminators; each is known only by its start and its length.
  for (int i = 0; i < 6; ++i) {
    texts[i] = at;
    at += lengths[i];
  }
  enum { kId, kClass, kStyle, kTitle, kOther, kName };
  SyncOutputEnd(ri);
  NotesStatus status = NOERROR;
  const uint32_t valueFlags = kValueDropLineBreaks | kValueBreakAsReferences;
  // name brings the blank, the equals sign and the opening quote. An empty text writes no
  // attribute at all, and after an error the remaining ones are skipped.
  auto attribute = [&](const char* name, int which) {
    if (lengths[which] == 0 || status != NOERROR) return;
    status = RenderOutputAppend(ri, name);
    if (status == NOERROR)
      status = AppendFieldValueHTML(ri, texts[which], static_cast<uint16_t>(lengths[which]), valueFlags);
    if (status == NOERROR) status = RenderOutputAppend(ri, "\"");
  };
  // The id comes from outside text: made into a valid ID token, as every id of the document is.
  if (lengths[kId] != 0) {
    const std::string id = " id=\"" + DocumentElementId(ri, texts[kId], lengths[kId]) + "\"";
    status = RenderOutputAppend(ri, id.data(), static_cast<uint32_t>(id.size()));
  }
  attribute(" name=\"", kName);
  attribute(" class=\"", kClass);
  if (styleDestination != nullptr && styleCapacity > 0) {
    // Emptied first, so that the caller can merge it without asking whether the record had a
    // style.
    styleDestination[0] = '\0';
    if (lengths[kStyle] != 0)
      FormatFieldValueHTML(ri, texts[kStyle], static_cast<uint16_t>(lengths[kStyle]), styleDestination,
                           styleCapacity, valueFlags);
  } else {
    attribute(" style=\"", kStyle);
  }
  attribute(" title=\"", kTitle);
  if (status != NOERROR) return status;

  // The other attributes are the author's own markup: written as they stand, but for the renderer's own settings.
  std::string other;
  // A replacement takes the place of the record's text completely; an empty one therefore
  // suppresses the other attributes.
  if (replacement != nullptr) other = replacement;
  else other.assign(texts[kOther], lengths[kOther]);
  if (other.empty() || (replacement == nullptr && lengths[kOther] == 0)) return NOERROR;
  std::string out;
  // Puts quotes around bare values: "width=100 border=0" becomes " width="100" border="0"". quoted
  // is true only inside a value whose opening quote was added here, so a blank or the end of the
  // text closes it.
  if (replacement == nullptr && HasOpt(ri->settings.option_flags3, kOptAutoQuoteHTMLParams)) {
    out += ' ';
    bool quoted = false;
    for (size_t i = 0; i < other.size(); ++i) {
      const char c = other[i];
      if (c == '=' && !quoted) {
        out += '=';
        // The value brings its own quote, so none is added and quoted stays false.
        if (i + 1 < other.size() && (other[i + 1] == '"' || other[i + 1] == '\'')) continue;
        out += '"';
        quoted = true;
      } else if (c == '<') {
        out += "&lt;";
      } else if (c == '>') {
        out += "&gt;";
      } else if (quoted && c == ' ') {
        out += "\" ";
        quoted = false;
      } else if (quoted && (c == '"' || c == '\'')) {
        // Inside the added quotes a quote character would end the value early, hence the
        // reference.
        out += "&quot;";
      } else {
        out += c;
      }
    }
    if (quoted) out += '"';
  } else {
    std::string work = other;
    static const char* const kPseudo[] = {"Caption=", "VexilDataTable=", "VexilTH=", "VexilTHEAD=",
                                          "VexilTBODY=", "VexilTFOOT=", "src="};
    for (const char* key : kPseudo) {
      if (work.c_str()[0] == '\0') break;
      RemoveProperty(work.data(), key);
    }
    // The removals work on the characters in place and leave the string's size alone, so it is
    // brought back to the text that remains.
    work.resize(std::strlen(work.c_str()));
    if (work.empty()) return NOERROR;
    // Raw by design, but never a character that would end the tag.
    if (work[0] != ' ') out += ' ';
    for (char c : work) {
      if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
    }
  }
  // The author's text is LMBCS: characters beyond ASCII in the output character set (or as references), control
  // bytes left out.
  std::string converted;
  // The length parameter is 16 bits wide, while escaping can make the text longer than that. A
  // text of 70000 bytes goes in pieces of 30000, 30000 and 10000.
  for (size_t at = 0; at < out.size();) {
    const size_t piece = out.size() - at < 30000 ? out.size() - at : 30000;
    std::string part;
    EscapeTextToHTML(ri->settings.output_csid, out.data() + at, static_cast<uint16_t>(piece), part, 0, 0, 1);
    for (char c : part)
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') converted += c;
    at += piece;
  }
  out.swap(converted);
  status = RenderOutputAppend(ri, out.data(), static_cast<uint32_t>(out.size()));
  SyncOutputEnd(ri);
  return status;
}

NotesStatus GetTextLanguageTag(NOTEHANDLE note, uint32_t id, char* destination, size_t capacity) {
  if (note == NULLHANDLE) return 546;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  const NotesStatus st = NotesGetItemInfo(note, "$TextProperties", &item, &type, &value, &length);
  // Only the low 14 bits hold the error code; the bits above are flags and would spoil the
  // comparison. Other errors are returned with the same bits stripped.
  if (st != NOERROR) return (st & 0x3FFF) == (ERR_ITEM_NOT_FOUND & 0x3FFF) ? 546 : static_cast<NotesStatus>(st & 0x3FFF);
  if (type != TYPE_COMPOSITE) return 257;
  const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  if (base == nullptr) return 546;
  NotesStatus result = 546;
  // The sum is made in 64 bits so that it cannot wrap around before it is compared with the size
  // of the pool.
  if (static_cast<uint64_t>(value.block) + length <= NotesHandleSize(value.pool) && length >= 2) {
    const uint8_t* p = base + value.block + 2;  // past the data type
    const uint32_t n = length - 2;
    constexpr uint32_t kHeader = sizeof(CDTEXTPROPERTIESHEADER);
    constexpr uint32_t kTagOffset = offsetof(CDTEXTPROPERTY, LanguageTag);
    if (n >= kHeader) {
      const uint16_t entries = le::U16(p, 4);
      // The header's own length is used when it is at least the known size, so a longer header is
      // stepped over; a smaller value falls back to the known size.
      uint32_t at = le::U16(p, 2) >= kHeader ? le::U16(p, 2) : kHeader;
      for (uint16_t e = 0; e < entries && at + kTagOffset < n; ++e) {
        const uint32_t entryLength = le::U16(p, at + 2);
        // Besides catching an entry that runs past the item, this makes sure that at moves forward
        // on each turn.
        if (entryLength <= kTagOffset || at + entryLength > n) break;  // a damaged entry ends the table
        if (le::U32(p, at + 4) == id) {
          const uint32_t room = std::min<uint32_t>(entryLength - kTagOffset, sizeof(CDTEXTPROPERTY::LanguageTag));
          const char* tag = reinterpret_cast<const char*>(p + at + kTagOffset);
          // The tag may fill its field without a terminator, so the search stops at the end of the
          // field or of the entry, whichever is nearer.
          size_t tagLength = strnlen(tag, room);
          // With capacity 0 the answer is still NOERROR, which tells that the entry exists. A
          // longer tag is cut to the capacity without an error.
          if (capacity > 0) {
            tagLength = std::min(tagLength, capacity - 1);
            // Only A to Z are changed, independent of the locale: "EN-US" gives "en-us".
            for (size_t i = 0; i < tagLength; ++i)
              destination[i] = static_cast<char>(tag[i] >= 'A' && tag[i] <= 'Z' ? tag[i] - 'A' + 'a' : tag[i]);
            destination[tagLength] = '\0';
          }
          result = NOERROR;
          break;
        }
        at += entryLength;
      }
    }
  }
  NotesUnlockHandle(value.pool);
  return result;
}

void GetPaperColorText(NOTEHANDLE note, char text[8]) {
  // White is written first, so each early return below leaves a complete text. Eight bytes are
  // exactly "#", six digits and the terminator.
  std::snprintf(text, 8, "#ffffff");
  if (note == NULLHANDLE) return;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  if (NotesGetItemInfo(note, "$PaperColorEx", &item, &type, &value, &length) != NOERROR) return;
  const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  if (base == nullptr) return;
  // The data type, then a colour record: its byte header and the colour value (flags, red, green, blue).
  if (length >= 2 + sizeof(CDCOLOR) && static_cast<uint64_t>(value.block) + length <= NotesHandleSize(value.pool)) {
    const uint8_t* c = base + value.block + 2 + offsetof(CDCOLOR, Color);
    // Two digits are forced for each part: 255, 128 and 0 give "#ff8000".
    std::snprintf(text, 8, "#%.2x%.2x%.2x", c[offsetof(COLOR_VALUE, Red)], c[offsetof(COLOR_VALUE, Green)],
                  c[offsetof(COLOR_VALUE, Blue)]);
  }
  NotesUnlockHandle(value.pool);
}
