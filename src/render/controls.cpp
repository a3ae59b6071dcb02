// Buttons, embedded controls, embedded views and passthrough HTML blocks.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "richtext/gather.h"
#include "platform/store/store.h"
#include "render/closetag.h"
#include "render/formfields.h"
#include "render/formfields_internal.h"
#include "render/itemstylemap.h"
#include "render/output.h"
#include "render/outputstage.h"
#include "render/values.h"
#include "render/walker.h"
#include "render/writertable.h"
#include "richtext/cdlist.h"
#include "richtext/rtitemi.h"
#include "session/icstext.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

using namespace formrender;

namespace {

// Turns the record at ri->run.current_node into HTML that shows a form element without letting the
// reader work it. ListFormWriters enters four thin adapters in the writer table, and each leads to
// one ProcessXML method. The control and view methods first walk the hotspot's records with
// ForHotspotRecords and gather text, size and border, because a start tag's attributes must be
// complete before its content is put out. Output, settings and position are all shared through ri.
// The code here moves current_node itself only on the passthrough path.
constexpr uint16_t kSigButton = 0xFFAB, kSigV4HotspotBegin = 0xFFAD, kSigHotspotBegin = 0xFFA9, kSigControl = 0xFFF7;
constexpr uint16_t kSigEmbeddedView = 0xFFED, kSigSizeRecord = 0xFFEA, kSigKeyword = 0xFF8F;
constexpr uint16_t kSigBorder = 0xFFFC, kSigTextColor = 0xD2, kSigBackColor = 0x72;
constexpr uint16_t kSigHtmlEnd = 0xFFCD, kSigParagraph = 0x81;
constexpr uint8_t kFaceMonospaceId = 4;
constexpr size_t kViewNameLimit = 131;
// Returned by ProcessXMLEmbeddedView when ReadViewColumns gives no column list, so a view that
// can't be read is told apart from a hotspot that has nothing to show.
constexpr NotesStatus kViewUnreadable = 0x404;

// The records of a hotspot: after its begin record, up to a hotspot end, a cell or table end, or the list's end.
bool EndsHotspotRecords(uint16_t s) {
  return s == 0xAA || s == 0xAE || s == 0xA4 || s == 0xA5 || s == 0xD0 || s == 0xD1;
}

// Calls visit for each record after begin; neither begin nor the ending record is passed. A
// visitor returns false to stop early, as the control search does once it has its control record.
// PastEnd is asked before each visit so that the walk stays within the range being rendered, even
// when no ending record comes.
template <class Visit>
void ForHotspotRecords(render_info* ri, cdrecord_info* begin, Visit visit) {
  for (cdrecord_info* m = begin->next; m != nullptr && !EndsHotspotRecords(m->signature) && !PastEnd(ri, m);
       m = m->next)
    if (!visit(m)) break;
}

// The first 8 bytes of a text record are not text. A record with no data, or with nothing after
// those 8 bytes, gives an empty string, which also keeps the subtraction from wrapping round.
std::string TextOf(const cdrecord_info* n) {
  if (n->data == nullptr || n->length <= 8) return {};
  return std::string(reinterpret_cast<const char*>(n->data) + 8, n->length - 8);
}

// The text of a field with its line ends (a zero byte in the stored text) as line feeds.
std::string WithLineFeeds(const std::string& text) {
  std::string out = text;
  const auto* p = reinterpret_cast<const uint8_t*>(out.data());
  // Steps by whole characters, so a zero byte inside a multi-byte character is left alone. A
  // length of 0 still moves on by one byte, or the loop would not end. The replacement is one byte
  // for one, so p stays valid throughout.
  for (size_t i = 0; i < out.size();) {
    const uint16_t n = CharLength(p + i, out.size() - i);
    if (n <= 1 && out[i] == '\0') out[i] = '\n';
    i += n == 0 ? 1 : n;
  }
  return out;
}

// ---- buttons ----

std::string Repeat(const char* piece, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += piece;
  return s;
}

// Writes the label as escaped HTML, character by character, and keeps a column count so that tabs
// can be filled with em spaces. The font matters here only for the handling of blanks; its tags
// are written by the caller beforehand.
void WriteButtonLabel(render_info* ri, const std::string& label, FONTID font) {
  const rendersettings_info& s = ri->settings;
  const auto* p = reinterpret_cast<const uint8_t*>(label.data());
  const size_t n = label.size();
  const uint16_t w = s.tab_width;
  const bool preserveSpaces = HasOpt(s.option_flags1, kOptPreserveSpaces);
  const char* nbsp = ri->run.nbsp_text != nullptr ? ri->run.nbsp_text : "&nbsp;";
  uint16_t column = 0;
  // Counts characters, not bytes, and wraps to 0 at the tab width: with a width of 8 the column
  // runs from 0 to 7. Widths of 2 or less need no column, since their tabs have a fixed size.
  auto step = [&]() {
    if (w > 2 && ++column >= w) column = 0;
  };
  for (size_t i = 0; i < n;) {
    // Once the output has overflowed, the rest of the label is dropped.
    if (ri->run.streams.overflow) return;
    const uint8_t c = p[i];
    const uint16_t len = CharLength(p + i, n - i);
    // Multi-byte characters and single bytes from 0x80 up go through the field formatter, which
    // makes page text of them; the switch below therefore sees plain ASCII only.
    if (len > 1 || c >= 0x80) {
      char one[64];
      FormatFieldValueHTML(ri, label.data() + i, len, one, sizeof one, 0);
      Put(ri, one);
      i += len;
      step();
      FlushWhenPast(ri);
      continue;
    }
    switch (c) {
      case 0:
        WriteLineBreak(ri, 0);
        step();
        break;
      case '\t': {
        int count = 0;
        if (w == 0) {
          Put(ri, " ");
        } else {
          // A tab fills up to the next stop but is at least two em spaces wide. With a width of 8,
          // column 3 gives 5; column 7 would leave only 1, so the next stop is taken and 16 - 7 =
          // 9 are written. With mail_header_tabs on, labels that start with one of the four header
          // names get a fixed count instead, so that the values after them line up.
          if (w <= 2) count = w;
          else if (ri->run.mail_header_tabs && n >= 6 && (label.compare(0, 5, "From:") == 0 ||
                                                          label.compare(0, 5, "Date:") == 0))
            count = 5;
          else if (ri->run.mail_header_tabs && n >= 4 && label.compare(0, 3, "To:") == 0) count = 6;
          else if (ri->run.mail_header_tabs && n >= 8 && label.compare(0, 8, "Subject:") == 0) count = 4;
          else count = w - column < 2 ? 2 * w - column : w - column;
          Put(ri, Repeat("&#8195;", count));
        }
        // After a tab the text stands at a stop, so counting starts again.
        column = 0;
        break;
      }
      case ' ':
        // HTML folds runs of blanks and may drop one at the end. With the option on, a blank
        // followed by another, a blank that ends the label, or any blank in the monospace face
        // therefore starts a run written wholly as nbsp. A single blank between words in another
        // face stays an ordinary space, where the line can still break.
        if (preserveSpaces && ((i + 1 < n && p[i + 1] == ' ') || i + 1 == n || font.Face == kFaceMonospaceId)) {
          std::string run;
          while (i < n && p[i] == ' ') {
            run += nbsp;
            ++i;
            step();
          }
          Put(ri, run);
          FlushWhenPast(ri);
          // The inner loop has already moved i past the run, so the increment at the end of the
          // loop must be skipped.
          continue;
        }
        Put(ri, " ");
        step();
        break;
      case '"': Put(ri, "&quot;"); step(); break;
      case '&': Put(ri, "&amp;"); step(); break;
      case '<': Put(ri, "&lt;"); step(); break;
      case '>': Put(ri, "&gt;"); step(); break;
      default:
        if (c < 0x20 || c == 0x7F) break;  // control bytes are no text
        Put(ri, std::string_view(label.data() + i, 1));
        step();
    }
    ++i;
    FlushWhenPast(ri);
  }
}

// ---- controls ----

// The declarations of a control size record: colours, width, height and scrolling.
std::string SizeDeclarations(const cdrecord_info* size) {
  std::string d;
  // Each colour is a flag word followed by its red, green and blue bytes: 36 with 38 to 40 for the
  // background, 42 with 44 to 46 for the text. A colour is written only when bit 0x0001 is set and
  // bit 0x0008 is clear.
  const uint32_t style = RecU32(size, 6);
  const uint16_t width = RecU16(size, 10), height = RecU16(size, 12);
  const uint16_t back = RecU16(size, 36), text = RecU16(size, 42);
  if ((text & 0x0001) && !(text & 0x0008))
    d += RenderFmt("color:rgb(%d,%d,%d);", RecU8(size, 44), RecU8(size, 45), RecU8(size, 46));
  if ((back & 0x0001) && !(back & 0x0008))
    d += RenderFmt("background-color:rgb(%d,%d,%d);", RecU8(size, 38), RecU8(size, 39), RecU8(size, 40));
  // With style bit 0x0001 the width is a percentage: 50 gives "width:50%", 100 is written as 99%,
  // and a value above 100 gives no width. Without the bit it is in twips, 1440 to the inch: 2880
  // gives "width:2.00in", and a value of 100 or less is left out.
  if (style & 0x0001) {
    if (width <= 100) d += RenderFmt("width:%ld%%;", static_cast<long>(width == 100 ? 99 : width));
  } else if (width > 100) {
    d += RenderFmt("width:%4.2fin;", width / 1440.0);
  }
  if ((style & 0x4000) && height != 0) d += RenderFmt("height:%4.2fin;", height / 1440.0);
  if (style & 0x0008) d += "overflow-y:scroll;";
  return d;
}

// The text of a time-zone control as "GMT+hh:mm" from its "Z=" setting (the text itself without one).
std::string TimeZoneText(const std::string& text) {
  std::string setting = text.substr(0, std::min<size_t>(text.size(), 100));
  // Cuts the string at its first zero byte, so that the text handed back when there is no usable
  // "Z=" has no zero byte in it.
  setting.resize(std::strlen(setting.c_str()));
  char z[4096] = "";
  if (!GetPropertyString(setting.c_str(), "Z=", z)) return setting;
  // Only the part of the value before the first '$' is the zone.
  if (char* dollar = std::strchr(z, '$')) *dollar = '\0';
  int32_t east = 0;
  if (!ReadZoneSetting(z, &east)) return setting;
  // east counts minutes: 330 gives "GMT+05:30" and -300 gives "GMT-05:00". For zero the number has
  // no sign to go by, so the setting's first character decides: a leading '-' gives "+00:00",
  // anything else "-00:00".
  const int32_t magnitude = east < 0 ? -east : east;
  const char sign = east > 0 || (east == 0 && z[0] == '-') ? '+' : '-';
  return RenderFmt("GMT%c%02d:%02d", sign, static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
}

// ---- passthrough ----

bool IsAlnum(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Writes the font tags, the label and a note that the button is disabled, then closes the inline
// tags and the element around the button. If current_node is null or no button record, nothing is
// written and the result is still NOERROR. The start tag of the surrounding element is not put out
// by name here; only its pending close tag is looked for.
NotesStatus ProcessXMLButton(render_info* ri) {
  if (ri == nullptr) return NOERROR;
  cdrecord_info* b = ri->run.current_node;
  if (b == nullptr || b->signature != kSigButton) return NOERROR;
  LogTraceAbove(2, "ProcessXMLButton - IN");
  ScratchClear(&ri->run.stream_1);
  ScratchClear(&ri->run.stream_2);
  SyncOutputEnd(ri);
  LogTraceAbove(2, "ProcessXMLButton - About to check color value");
  const uint8_t *text = nullptr, *back = nullptr;
  // Colours are looked for only in the two records right after the button, in either order, and
  // the first of each kind counts.
  const cdrecord_info* nearby[2] = {b->next, b->next != nullptr ? b->next->next : nullptr};
  for (const cdrecord_info* m : nearby) {
    if (m == nullptr) continue;
    if (m->signature == kSigTextColor && text == nullptr) text = ColorValueOf(m);
    if (m->signature == kSigBackColor && back == nullptr) back = ColorValueOf(m);
  }
  const FONTID font = RecFont(b, 12);
  const bool mappings = HasItemStyleMappings(ri);
  // Style mappings are brought up to date for this font before they are asked whether they take
  // the place of the font tags.
  if (mappings) UpdateRunStyleMappings(ri, font);
  // Must be taken before the font tags are written: TakeBackRepeatedTags needs the position where
  // they begin.
  const size_t mark = RenderOutputUsed(ri);
  if (!mappings || !StyleMappingSuppressesFontTags(ri)) WriteFontRunTags(font, text, ri, 0, 0, 0, 0, nullptr, back);
  TakeBackRepeatedTags(ri, mark);
  std::string label;
  // The label starts at byte 16, so a record shorter than 17 bytes has none. The note then stands
  // alone as "(disabled button)"; otherwise it follows the label, hence its leading blank.
  if (b->length < 17) {
    std::snprintf(ri->settings.pending_note, sizeof ri->settings.pending_note, "%s", "(disabled button)");
  } else {
    label.assign(reinterpret_cast<const char*>(b->data) + 16, b->length - 16);
    std::snprintf(ri->settings.pending_note, sizeof ri->settings.pending_note, "%s", " (disabled)");
  }
  const bool textButtons = HasOpt(ri->settings.option_flags6, kOptTextButtons);
  if (textButtons) Put(ri, "[");
  WriteButtonLabel(ri, label, font);
  if (ri->settings.pending_note[0] != '\0') {
    const std::string note = Escaped(ri, ri->settings.pending_note,
                                     strnlen(ri->settings.pending_note, sizeof ri->settings.pending_note));
    // When an italic tag is already open, the note goes in as it is, so that no second <i> is
    // nested in the first.
    if (HasPendingCloseTag(ri, "</i>", 0)) Put(ri, note);
    else Put(ri, "<i>" + note + "</i>");
    // Cleared after use, so that the note is not written again by whatever next looks at
    // pending_note.
    std::memset(ri->settings.pending_note, 0, sizeof ri->settings.pending_note);
  }
  if (textButtons) Put(ri, "]");
  SyncOutputEnd(ri);
  // The font's inline tags were opened inside the button's element, so they have to be closed
  // before it for the tags to nest properly.
  CloseRunInlineTags(ri);
  SyncOutputEnd(ri);
  // Text buttons sit in a span, perhaps with a div around it, the others in a button element. Each
  // close tag is written only when it is pending, and the div is considered only if the span was.
  if (textButtons) {
    if (HasPendingCloseTag(ri, "</span>", 1)) {
      EmitPendingCloseTags(ri, "</span>", 1, 1, 0, 0);
      if (HasPendingCloseTag(ri, "</div>", 1)) EmitPendingCloseTags(ri, "</div>", 1, 1, 0, 0);
    }
  } else if (HasPendingCloseTag(ri, "</button>", 0)) {
    EmitPendingCloseTags(ri, "</button>", 1, 1, 0, 0);
  }
  SyncOutputEnd(ri);
  LogTraceAbove(2, "ProcessXMLButton - OUT");
  return NOERROR;
}

// Shows a control in two walks over its hotspot. The first finds the control record and the
// keyword, size and text records before it, which is all that types 1, 2, 6 and 7 use. Types 0 and
// 3 go on to the second walk and the common ending. A hotspot of another type, or one without a
// control record, writes nothing and gives NOERROR; an unknown control type, or a record that the
// type needs and lacks, gives kRenderFailed.
NotesStatus ProcessXMLEmbeddedCtl(render_info* ri) {
  if (ri == nullptr) return NOERROR;
  cdrecord_info* h = ri->run.current_node;
  // The HTML import writes the control's hotspot as a CDHOTSPOTBEGIN, which has the same layout.
  if (h == nullptr || (h->signature != kSigV4HotspotBegin && h->signature != kSigHotspotBegin)) return NOERROR;
  const uint16_t hotspotType = RecU16(h, 4);
  if (hotspotType != 28 && hotspotType != 35) return NOERROR;
  LogTraceAbove(2, "ProcessXMLEmbeddedCtl - IN");
  SyncOutputEnd(ri);
  cdrecord_info *keyword = nullptr, *size = nullptr, *text = nullptr, *control = nullptr;
  // Stops at the control record. When a kind of record occurs more than once before it, the last
  // one is kept.
  ForHotspotRecords(ri, h, [&](cdrecord_info* m) {
    if (m->signature == kSigControl) {
      control = m;
      return false;
    }
    if (m->signature == kSigKeyword) keyword = m;
    else if (m->signature == kSigSizeRecord) size = m;
    else if (IsTextSig(m->signature)) text = m;
    return true;
  });
  if (control == nullptr) return NOERROR;
  const uint16_t type = RecU16(control, 16);
  // The meaning of this bit depends on the type: for type 0 it chooses a text area, for type 2 it
  // shows all boxes rather than just the checked ones.
  const bool styleBit = (RecU32(control, 4) & 0x0001) != 0;
  // A password field (an edit control of one line with the password style) is shown masked, without its text.
  const bool password = type == 0 && !styleBit && (RecU32(control, 4) & 0x0004) != 0;
  const char* classPart = ClassPart(ri);
  const char* end = EmptyTagEnd(ri);
  std::string open;
  bool textArea = false;
  switch (type) {
    case 1:
    case 2:
      if (keyword == nullptr) return kRenderFailed;
      ProcessXMLKeyword(ri, keyword, type == 1 ? kKeywordTextInputs : styleBit ? kKeywordAllBoxes : kKeywordCheckedBoxes);
      LogTraceAbove(2, "ProcessXMLEmbeddedCtl - OUT");
      return NOERROR;
    case 7: {
      // The six colour digits are bytes 10 to 15, so the record must have at least 16 bytes.
      if (text == nullptr || text->length <= 15) return kRenderFailed;
      // A colour picker shows its colour as text: HTML 4.01 and XHTML 1.0 have no colour input.
      const char* six = reinterpret_cast<const char*>(text->data) + 10;
      const std::string colour = Escaped(ri, six, strnlen(six, 6));
      std::string out = "<input type=\"text\" disabled=\"disabled\" value=\"#" + colour + "\"" + classPart;
      // The height is lowered by 60 twips. Heights of 60 or less are set to 0 first, because the
      // unsigned subtraction would otherwise wrap to a huge value: 360 leaves 300 twips, 40 leaves
      // 0.
      if (size != nullptr)
        out += RenderFmt(" style=\"width:%dpx;height:%dpx;padding:0;\"", TwipsToPixels(RecU16(size, 10)),
                         std::max(0, TwipsToPixels(RecU16(size, 12) > 60 ? RecU16(size, 12) - 60u : 0u)));
      else
        out += " style=\"width:96px;padding:0;\"";
      Put(ri, out + end);
      LogTraceAbove(2, "ProcessXMLEmbeddedCtl - OUT");
      return NOERROR;
    }
    case 6: {
      if (text == nullptr || text->length < 8) return kRenderFailed;
      const std::string zone = TimeZoneText(TextOf(text));
      std::string out = "<input type=\"text\" disabled=\"disabled\" value=\"" + Escaped(ri, zone) + "\"" + classPart;
      if (size != nullptr)
        out += RenderFmt(" style=\"width:%dpx;height:%dpx;\"", TwipsToPixels(RecU16(size, 10)),
                         std::max(0, TwipsToPixels(RecU16(size, 12) > 60 ? RecU16(size, 12) - 60u : 0u)));
      else
        out += " style=\"width:96px;\"";
      Put(ri, out + end);
      LogTraceAbove(2, "ProcessXMLEmbeddedCtl - OUT");
      return NOERROR;
    }
    case 0:
      textArea = styleBit;
      // The start tag is left open, without ">" or the empty-tag end, so that style and value can
      // still be added below. HTML 4.01 and XHTML 1.0 require rows and cols on a text area.
      open = textArea   ? std::string("<textarea readonly=\"readonly\"") + classPart + " rows=\"1\" cols=\"60\""
             : password ? std::string("<input type=\"password\" disabled=\"disabled\"") + classPart
                        : std::string("<input type=\"text\" disabled=\"disabled\"") + classPart;
      break;
    case 3:
      // For this type a keyword record before the control means failure, the reverse of types 1
      // and 2, which can't do without one.
      if (keyword != nullptr) return kRenderFailed;
      open = std::string("<input type=\"text\" disabled=\"disabled\"") + classPart;
      break;
    default:
      return kRenderFailed;
  }
  // One style (the first size record's) and one value (every text record's text) make the tag whole.
  const cdrecord_info* firstSize = nullptr;
  std::string value;
  bool hasText = false;
  // Walks the whole hotspot again, past the control record too, so text that comes after the
  // control is part of the value. Pieces are joined in record order with nothing between them.
  ForHotspotRecords(ri, h, [&](cdrecord_info* m) {
    if (m->signature == kSigSizeRecord && firstSize == nullptr) firstSize = m;
    if (IsTextSig(m->signature)) {
      value += TextOf(m);
      hasText = true;
    }
    return true;
  });
  if (firstSize != nullptr) open += " style=\"" + SizeDeclarations(firstSize) + "\"";
  // Both are reset: the empty value keeps the password out of the span of a book chapter, and
  // hasText being false keeps the value attribute out of the input tag.
  if (password) {
    value.clear();
    hasText = false;
  }
  // A text area's lines are kept: each line end of its text is one in the page.
  if (textArea) value = WithLineFeeds(value);
  if (HasOpt(ri->settings.option_flags5, kOptEPubOutput)) {
    // An EPUB 2 chapter (XHTML 1.1 of a book) has no form controls: the control shows its text.
    Put(ri, "<span class=\"control\">");
    if (!value.empty()) AppendFieldValueHTML(ri, value.data(), static_cast<uint32_t>(value.size()), kValueLineBreaks);
    Put(ri, "</span>");
  } else if (textArea) {
    // (A reader drops one line feed right after the start tag: a text that begins with a line end gets one more.)
    Put(ri, open + (!value.empty() && value[0] == '\n' ? ">\n" : ">"));
    // A text area holds text only, shown as it is: its line breaks stay line breaks, its blanks and tabs blanks and
    // tabs.
    if (!value.empty())
      AppendFieldValueHTML(ri, value.data(), static_cast<uint32_t>(value.size()),
                           kValueKeepBlanks);
    Put(ri, "</textarea>");
  } else {
    // Any text record, even an empty one, gives a value attribute; without one the attribute is
    // left out altogether.
    if (hasText) {
      Put(ri, open + " value=\"");
      AppendFieldValueHTML(ri, value.data(), static_cast<uint32_t>(value.size()), 0);
      Put(ri, std::string("\"") + end);
    } else {
      Put(ri, open + end);
    }
  }
  SyncOutputEnd(ri);
  LogTraceAbove(2, "ProcessXMLEmbeddedCtl - OUT");
  return NOERROR;
}

// Draws the view as a box with one row of column titles; no documents are read here. The name
// comes from the hotspot record and the columns from the view's design in the item's database.
NotesStatus ProcessXMLEmbeddedView(render_info* ri) {
  if (ri == nullptr) return NOERROR;
  cdrecord_info* h = ri->run.current_node;
  if (h == nullptr || h->signature != kSigV4HotspotBegin || RecU16(h, 4) != 19 || h->length < 12) return NOERROR;
  // The stored length is limited to the bytes the record really has after its 12 fixed ones. The
  // name then ends at its first zero byte, or after 131 bytes.
  size_t nameLength = std::min<size_t>(RecU16(h, 10), h->length - 12);
  std::string name(reinterpret_cast<const char*>(h->data) + 12, nameLength);
  name.resize(std::min(std::strlen(name.c_str()), kViewNameLimit));
  if (name.empty()) return NOERROR;
  LogTraceAbove(2, "ProcessXMLEmbeddedView - IN");
  ZeltoRTItem* item = ri->run.rt_item;
  DBHANDLE db = item != nullptr ? item->db : NULLHANDLE;
  // An item may carry only its note; the database is then read from the note's header.
  if (db == NULLHANDLE && item != nullptr && item->note != NULLHANDLE)
    NotesGetNoteHeader(item->note, kNoteFieldDatabase, &db);
  uint8_t record[16] = {};
  // The list belongs to this method from here on. Each way out after the null check has to give it
  // back with FreeViewColumns, as the early return and the normal path both do.
  viewcolumn_info* columns = ReadViewColumns(ri->run.session, db, name.c_str(), record, 0);
  if (columns == nullptr) return kViewUnreadable;
  cdrecord_info *view = nullptr, *size = nullptr, *border = nullptr;
  std::string value;
  bool hasText = false;
  // The first view, size and border record count; the text of all text records is joined.
  ForHotspotRecords(ri, h, [&](cdrecord_info* m) {
    if (m->signature == kSigEmbeddedView && view == nullptr) view = m;
    else if (m->signature == kSigSizeRecord && size == nullptr) size = m;
    else if (m->signature == kSigBorder && border == nullptr) border = m;
    else if (IsTextSig(m->signature)) {
      value += TextOf(m);
      hasText = true;
    }
    return true;
  });
  // Without its CDEMBEDDEDVIEW there is nothing to show.
  if (view == nullptr) {
    FreeViewColumns(ri->run.session, columns);
    LogTraceAbove(2, "ProcessXMLEmbeddedView - OUT");
    return NOERROR;
  }
  // The whole tag: the text as the box's title (a div has no value), one style of size and border.
  std::string open = "<div";
  if (hasText) open += " title=\"" + Escaped(ri, value) + "\"";
  std::string style = size != nullptr ? SizeDeclarations(size) : std::string();
  if (border != nullptr) {
    const std::string css = WriteBorderCSS(border, ri);
    // The first character of the border's CSS is dropped before it is added to the style, and a
    // result of one character or none adds nothing.
    if (css.size() > 1) style += css.substr(1);
  }
  if (size != nullptr || !style.empty()) open += " style=\"" + style + "\"";
  open += ">";
  const char* nbsp = ri->run.nbsp_text != nullptr ? ri->run.nbsp_text : "&nbsp;";
  std::string cells;
  // This flag adds a narrow blank cell, 10 wide, in front of the titles.
  if (RecU32(view, 4) & 0x0100)
    cells += RenderFmt("<td width='10' style='border-right:1px solid grey;border-bottom:2px solid grey;' "
                       "bgcolor='#e0ffbf'>%s</td>",
                       nbsp);
  const viewcolumn_info* c = columns;
  // A nonzero value here leaves out the view's first column.
  if (RecU16(view, 12) != 0 && c != nullptr) c = c->next;
  for (; c != nullptr; c = c->next)
    cells += RenderFmt("<td width='%d' style='border-right:1px solid grey;border-bottom:2px solid grey;' "
                       "bgcolor='#e0ffbf'>",
                       static_cast<int>(c->width)) +
             Escaped(ri, c->title, strnlen(c->title, sizeof c->title)) + "</td>";
  // Can be freed now, since the titles have been copied into cells.
  FreeViewColumns(ri->run.session, columns);
  Put(ri, open);
  // A row without cells is no table.
  if (!cells.empty())
    Put(ri, "<table style='border:none;padding:0;border-spacing:0;width:100%;border-collapse:collapse;'><tr>" + cells +
                "</tr></table>");
  Put(ri, "</div>");
  SyncOutputEnd(ri);
  LogTraceAbove(2, "ProcessXMLEmbeddedView - OUT");
  return NOERROR;
}

// Copies the block's text to the page unescaped, since it is HTML already. Afterwards current_node
// is the record that ended the walk: the block's end, the first one past the range, or the last in
// the list. It never becomes null, and the ending record's own text is not written.
NotesStatus ProcessXMLPassthru(render_info* ri, uint16_t) {
  if (ri == nullptr || ri->run.current_node == nullptr) return NOERROR;
  SyncOutputEnd(ri);
  const uint32_t f1 = ri->settings.option_flags1;
  const char* lineEnd = HasOpt(f1, kOptAddNewlinesNL) ? "\n" : HasOpt(f1, kOptAddNewlinesCRLF) ? "\r\n" : "";
  cdrecord_info* n = ri->run.current_node;
  for (; n->signature != kSigHtmlEnd && !PastEnd(ri, n) && n->next != nullptr; n = n->next) {
    ri->run.current_node = n;
    if (IsTextSig(n->signature) && n->length > 8 && n->data != nullptr) {
      const uint8_t* p = n->data;
      const uint32_t length = n->length;
      std::string out;
      for (uint32_t i = 8; i < length;) {
        // With flushing on, the text gathered so far is handed over whenever the offset lands on a
        // multiple of 50, so a long record does not build up in memory. This is tested only at the
        // start of a character, so none is split between two pieces.
        if (i % 50 == 0 && ri->settings.flush_size != 0) {
          Put(ri, out);
          out.clear();
          FlushWhenPast(ri);
        }
        // Multi-byte characters are copied whole; a zero byte inside one must not be taken for a
        // line end.
        const uint16_t len = CharLength(p + i, length - i);
        if (len >= 2) {
          out.append(reinterpret_cast<const char*>(p + i), len);
          i += len;
          continue;
        }
        if (p[i] != 0) out += static_cast<char>(p[i]);
        else if (i > 8 && i + 1 < length && IsAlnum(p[i - 1]) && IsAlnum(p[i + 1])) out += ' ';
        else out += lineEnd;
        ++i;
      }
      Put(ri, out);
      FlushWhenPast(ri);
    } else if (n->signature == kSigParagraph && ri->run.newline_on_paragraph) {
      Put(ri, "\r\n");
    }
  }
  ri->run.current_node = n;
  SyncOutputEnd(ri);
  return NOERROR;
}

namespace {

// These adapters give the methods the signature the writer table asks for; the two numbers are not
// used.
NotesStatus ButtonWriter(render_info* ri, uint16_t, uint16_t) { return ProcessXMLButton(ri); }
NotesStatus EmbeddedControlWriter(render_info* ri, uint16_t, uint16_t) { return ProcessXMLEmbeddedCtl(ri); }
NotesStatus EmbeddedViewWriter(render_info* ri, uint16_t, uint16_t) { return ProcessXMLEmbeddedView(ri); }

NotesStatus PassthroughWriter(render_info* ri, uint16_t nested, uint16_t) {
  SyncOutputEnd(ri);
  if (NoCaseCmp(OptionValue(ri, "SkipPassthru=", 10).c_str(), "Yes") == 0) {
    // The block's text is rendered as ordinary text.
    ri->run.current_node = ri->run.current_node->next;
    return NOERROR;
  }
  return ProcessXMLPassthru(ri, nested);
}

}  // namespace

// Enters the field writers first and then the four slots served here. A new writer of this kind
// needs an adapter above and a line here, or it is not reached through the table.
void ListFormWriters(RenderWriterFn* table) {
  ListFieldWriters(table);
  ListRenderWriter(table, RenderSlot::kButton, &ButtonWriter);
  ListRenderWriter(table, RenderSlot::kEmbeddedControl, &EmbeddedControlWriter);
  ListRenderWriter(table, RenderSlot::kEmbeddedView, &EmbeddedViewWriter);
  ListRenderWriter(table, RenderSlot::kPassthrough, &PassthroughWriter);
}
