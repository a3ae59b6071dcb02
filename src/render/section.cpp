// Collapsible sections of the renderer: the plain forms (custom tags, rule and heading, the script-driven expand
// and collapse blocks), the rich headers of the eleven border kinds with their content divs, and the closing of
// what a section left open when its hotspot ends.
#include "render/section.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/text/charset.h"
#include "render/closetag.h"
#include "render/layer.h"
#include "render/output.h"
#include "render/pabregistry.h"
#include "render/values.h"
#include "render/walker.h"
#include "render/writertable.h"
#include "session/cnumbers.h"
#include "session/colors.h"
#include "session/escape.h"
#include "session/nocase.h"

namespace {

// Signatures that Decode and WriteSectionBar compare with a record's signature field. The bar
// record starts a section; the colour and style records only refine the bar they follow.
constexpr uint16_t kSigBar = 0xFFAC;
constexpr uint16_t kSigColor = 0xD2;
constexpr uint16_t kSigSectionStyle = 0x62;

constexpr uint32_t kBarFlagExpanded = 0x2;
// Decode tests the two expand bits together, since either one opens the section, while the
// collapse bit overrides both.
constexpr uint32_t kBarFlagExpandRead = 0x10;
constexpr uint32_t kBarFlagCollapseRead = 0x100;
constexpr uint32_t kBarFlagTitleBreaks = 0x2000;
constexpr uint32_t kBarFlagHideTitle = 0x4000;
// When set, the title text starts two bytes later in the record, at offset 14 instead of 12.
constexpr uint32_t kBarFlagColorWord = 0x04000000;

const char* const kArrowDown = "&#x25BC;";
const char* const kArrowRight = "&#x25B6;";

// One bar, decoded.
struct bar_info {
  // Borrowed from the record list. RichForm stores it in section_bars, where a non-null entry
  // marks a section to be closed.
  cdrecord_info* node = nullptr;
  uint32_t flags = 0;
  FONTID font{};
  // The same four bytes as font, read as one number, so that it can form part of the header's
  // class name.
  uint32_t font_word = 0;
  std::string title;       // raw LMBCS title (up to its terminator)
  bool has_title = false;
  // 0 to 7 from the bar's own flags, or 7 to 10 when a section style record overrides them; 10
  // therefore comes only with has_style set.
  uint16_t kind = 0;
  bool has_style = false;  // a section style record follows
  // Stays true unless sections are written with CSS, because without it no script hides or shows
  // the content.
  bool expanded = true;
  std::string color;       // the section colour C, "#rrggbb"
  bool rgb = false;        // a colour record with its RGB bit
  uint8_t red = 0, green = 0, blue = 0;
  // The section's number on the page, from 1. It ties together the ids and script hooks of one
  // section, so all parts must use the same value.
  uint16_t number = 1;     // N
};

void Next(render_info* ri) {
  if (ri->run.current_node != nullptr) ri->run.current_node = ri->run.current_node->next;
}

bool Css(const render_info* ri) { return HasOpt(ri->settings.option_flags2, kOptSectionsInCSS); }
bool Rich(const render_info* ri) { return HasOpt(ri->settings.option_flags5, kOptVamoLinksSections); }
bool Pseudo(const render_info* ri) { return HasOpt(ri->settings.option_flags6, kOptPseudoJavaScript); }

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer: a result of 1024 characters or more is cut to 1023, and a
// formatting error gives an empty string. Titles and font declarations are therefore joined on
// outside Fmt, which also keeps a percent sign in them from being read as a format.
std::string Fmt(const char* format, ...) {
  char buffer[1024];
  va_list ap;
  va_start(ap, format);
  const int n = FormatCV(buffer, sizeof buffer, format, ap);
  va_end(ap);
  if (n < 0) return {};
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

void Close(render_info* ri, const char* tag, int listGuard = 0) {
  SyncOutputEnd(ri);
  EmitPendingCloseTags(ri, tag, 1, 1, 0, listGuard);
  SyncOutputEnd(ri);
}

// Gathers what the forms need from the bar and the one or two records after it. It moves neither
// current_node nor section_counter; WriteSectionBar does that once the bar is written.
bar_info Decode(render_info* ri, cdrecord_info* n) {
  bar_info b;
  b.node = n;
  b.flags = RecU32(n, 4);
  b.font = RecFont(n, 8);
  b.font_word = RecU32(n, 8);
  const uint32_t start = (b.flags & kBarFlagColorWord) ? 14 : 12;
  // A record that ends at or before the title offset has no title. Otherwise strnlen stops at the
  // terminator or the record's end: a length of 20 with offset 12 allows at most 8 bytes.
  if (n->length > start) {
    const char* text = reinterpret_cast<const char*>(n->data) + start;
    const size_t room = n->length - start;
    b.title.assign(text, strnlen(text, room));
    b.has_title = !b.title.empty();
  }
  // Bits 28 to 30 hold the border kind, so flags of 0x30000000 give kind 3.
  b.kind = static_cast<uint16_t>((b.flags >> 28) & 7);
  cdrecord_info* second = n->next != nullptr ? n->next->next : nullptr;
  // The style record may follow the bar directly or after one other record, such as the colour
  // record, so both places are tried and the first match wins.
  for (cdrecord_info* s : {n->next, second}) {
    if (s == nullptr || s->signature != kSigSectionStyle || RecU16(s, 4) != 0x80) continue;
    const uint32_t style = RecU32(s, 10) & 7;
    // The low three bits choose the kind: 0, 1 and 2 give 7, 8 and 9, and 3 to 7 all give 10.
    b.kind = style == 0 ? 7 : style == 1 ? 8 : style == 2 ? 9 : 10;
    b.has_style = true;
    break;
  }
  // Colour counts only in the record right after the bar, and the length check covers the three
  // bytes at offsets 4 to 6. Values 255, 128, 0 become #ff8000.
  cdrecord_info* colour = n->next;
  if (colour != nullptr && colour->signature == kSigColor && colour->length >= 7) {
    b.rgb = (RecU16(colour, 2) & 0x1) != 0;
    b.red = RecU8(colour, 4);
    b.green = RecU8(colour, 5);
    b.blue = RecU8(colour, 6);
    b.color = Fmt("#%02x%02x%02x", b.red, b.green, b.blue);
  } else {
    // Without a colour record the bar takes its font's colour; rgb stays false and red, green and
    // blue stay 0, which the header's class name relies on.
    char text[32] = {};
    FormatNotesColor(b.font.Color, text, sizeof text, kColorStyleHex);
    b.color = text;
  }
  // Collapsed needs CSS sections, no expand-all option, and either the collapse bit or neither
  // expand bit. So flags 0x2 stay expanded, while 0x102 and 0 start collapsed.
  if (!HasOpt(ri->settings.option_flags6, kOptExpandAll) && Css(ri) &&
      ((b.flags & kBarFlagCollapseRead) || !(b.flags & (kBarFlagExpanded | kBarFlagExpandRead))))
    b.expanded = false;
  // The counter is only read here and goes up after the bar is written, so the first section of a
  // render whose counter starts at 0 is number 1.
  b.number = static_cast<uint16_t>(ri->run.section_counter + 1);
  return b;
}

// An icon URL for a single-quoted attribute.
std::string IconAttr(const char* given, const char* local, const char* server, const render_info* ri) {
  // A configured icon wins; an empty setting counts as none and falls back to the relative or the
  // server-rooted default path.
  const char* url = given != nullptr && given[0] != '\0' ? given : ri->settings.local_symbols ? local : server;
  std::string out;
  EscapeHtmlAttribute(out, url, std::strlen(url), '\'');
  return out;
}

// The link of the script form, opened inside its heading.
std::string ScriptLink(const render_info* ri, uint16_t number) {
  // The pseudo form carries only a class naming the section, the other form calls the script
  // inline. Both leave the anchor open, and PlainForm writes its end after the icon and title.
  return Pseudo(ri) ? Fmt("<a href=\"#\" class=\"expandCollapseSection_%d\">\n", number)
                    : Fmt("<a href=\"#\" onclick=\"expandCollapseSection(%d)\">\n", number);
}

void PlainTitle(render_info* ri, const bar_info& b) {
  if (b.has_title) AppendFieldValueHTML(ri, b.title.data(), static_cast<uint16_t>(b.title.size()), 0);
}

// Custom tags, rule and heading, or the script-driven expand and collapse blocks.
void PlainForm(render_info* ri, const bar_info& b, int fromHotspot) {
  // An empty value means the custom tag is not set, which selects the rule and heading, or the
  // script blocks when CSS sections are on.
  const std::string openTag = OptionValue(ri, "SectionOpenTag=");
  const std::string closeTag = OptionValue(ri, "SectionCloseTag=");
  // Governs the title for custom tags and for the rule form; the script form writes the title in
  // both of its blocks whatever this says.
  const bool includeTitle = NoCaseCmp(OptionValue(ri, "SectionIncludeTitle=").c_str(), "YES") == 0;
  const bool css = Css(ri);
  const char* empty = ri->settings.empty_tag_suffix != nullptr ? ri->settings.empty_tag_suffix : "";
  const std::string rule = fromHotspot ? Fmt("<hr%s>", empty) : std::string("<hr />");
  SyncOutputEnd(ri);
  if (!openTag.empty()) {
    Put(ri, openTag);
    if (includeTitle) PlainTitle(ri, b);
  } else if (!css) {
    Put(ri, includeTitle ? rule + "<h3>" : rule);
    if (includeTitle) PlainTitle(ri, b);
  } else {
    // A paragraph's div closes; an enclosing section's block stays open around this one.
    if (HasPendingCloseTag(ri, "</div>", 1) && GetPendingCloseTagValue(ri, "</div>", 1) == 0) Close(ri, "</div>");
    // The expand block; the content's id is the collapse block's.
    Put(ri, Fmt("\n<div id=\"sctn%de\" style=\"display:%s;\">\n", b.number, b.expanded ? "block" : "none"));
    Put(ri, "<h3>" + ScriptLink(ri, b.number));
    Put(ri, "<img src='" + IconAttr(ri->settings.expand_icon, "icons/expand.gif", "/icons/expand.gif", ri) +
                "' alt='expand section' border='0'" + empty + ">\n");
    PlainTitle(ri, b);
  }
  if (!closeTag.empty()) {
    Put(ri, closeTag);
  } else if (!css || !openTag.empty()) {
    // The heading was opened only in the rule form with a title, so its end tag repeats those same
    // conditions.
    if (!css && includeTitle && openTag.empty()) Put(ri, "</h3>");
  } else {
    // The expand block is complete here. The block opened next stays open, because the section's
    // content is written into it.
    Put(ri, "</a></h3></div>\n");
    Put(ri, Fmt("<div id=\"sctn%dc\" style=\"display:%s;\">\n", b.number, b.expanded ? "block" : "none"));
    Put(ri, "<h3>" + ScriptLink(ri, b.number));
    Put(ri, "<img src='" + IconAttr(ri->settings.collapse_icon, "icons/collapse.gif", "/icons/collapse.gif", ri) +
                "' alt='collapse section' border='0'" + empty + ">\n");
    PlainTitle(ri, b);
    Put(ri, "</a></h3>\n");
    // The pending tag carries the hotspot level as its value, which is how CloseSectionBlocks
    // tells this section's div from a paragraph's. At level 2 it closes divs with value 2 and
    // stops at the first with another value.
    PushPendingCloseTag(ri, "</div>", ri->run.hotspot_level);
    if (fromHotspot) ri->run.mail_header_tabs = 0;
  }
}

// Closes the header's font span when it is the nearest of the section's open elements.
void CloseSpan(render_info* ri) {
  // Both checks must hold: a cell, div, paragraph or link opened inside the span keeps it open,
  // since closing it then would cross that element.
  if (IsPendingCloseTagBefore(ri, "</span>", "</td>", "</th>", "</div>") &&
      IsPendingCloseTagBefore(ri, "</span>", "</p>", "</a>"))
    Close(ri, "</span>");
}

// The bar font's run; the fixed span when the run cannot be written. The pending tag it was opened above, for
// CloseFontSpan.
closetag_info* FontSpan(render_info* ri, const bar_info& b, const std::string& fallback) {
  // Taken before anything is pushed, so that all tags above it belong to this run. It is null when
  // nothing was pending.
  closetag_info* mark = PendingCloseTagTop(ri);
  SyncOutputEnd(ri);
  if (WriteFontRunTags(b.font, nullptr, ri, 0, 0, 0, 0) != NOERROR) {
    Put(ri, fallback);
    // The fallback span gets a pending close tag as well, so CloseFontSpan ends either outcome in
    // the same way.
    PushPendingCloseTag(ri, "</span>");
  }
  return mark;
}

// Closes what FontSpan opened (a span, or the font and phrase elements of standard tags), and nothing below it.
void CloseFontSpan(render_info* ri, closetag_info* mark) {
  // Closes from the top down and reads the top again each round, since closing changes the stack.
  // A null mark means the stack was empty at the start, so the loop runs until it is empty again.
  for (closetag_info* top = PendingCloseTagTop(ri); top != nullptr && top != mark; top = PendingCloseTagTop(ri)) {
    bool below = false;  // the mark must still be on the stack, else nothing of this run is closed
    // Walks down from the top looking for the mark. If something else has already closed past it,
    // the tags left belong to outer elements and must stay.
    for (const closetag_info* n = top; n != nullptr && !below; n = n->next) below = n->next == mark || mark == nullptr;
    if (!below) return;
    SyncOutputEnd(ri);
    EmitPendingCloseTags(ri, nullptr, 1, 0, 0, 0);
    SyncOutputEnd(ri);
  }
}

// The CSS declarations of the bar font (built only), for a single-quoted style attribute.
std::string FontDeclarations(render_info* ri, const bar_info& b) {
  const std::string decl = FontDeclarationsOf(ri, b.font, ri->settings.right_to_left ? 1 : 0);
  std::string out;
  // A plain apostrophe would end the attribute early: font-family:'Arial' becomes
  // font-family:&#39;Arial&#39;.
  for (char c : decl) out += c == '\'' ? std::string("&#39;") : std::string(1, c);
  // A closing semicolon lets callers append further declarations directly; an empty list stays
  // empty.
  if (!out.empty() && out.back() != ';') out += ';';
  return out;
}

// The font size for fallback spans and the middle cell of kind 10. The percent option wins when
// both relative options are set.
const char* SizeWord(const render_info* ri) {
  const uint32_t f = ri->settings.option_flags5;
  if (HasOpt(f, kOptRelativePtSizePercent)) return "100%";
  if (HasOpt(f, kOptRelativePtSize)) return "1em";
  return "10pt";
}

// Replaces the start tag the paragraph just wrote by the wrapper (or appends it).
void WriteWrapper(render_info* ri, const bar_info& b) {
  const char* align = GetAlignAttribute(ri, ri->run.last_pab_id, 0);
  const bool pTags = HasOpt(ri->settings.option_flags4, kOptUsePTags);
  const char* closeTag = pTags ? "</p>" : "</div>";
  // The paragraph is closed first, so that an empty one ends the output as a start tag and its end
  // tag, the shape the search below recognises.
  if (HasPendingCloseTag(ri, closeTag, 0)) Close(ri, closeTag);
  SyncOutputEnd(ri);
  char* start = ri->settings.output_buffer;
  char* end = ri->run.streams.pos3;
  // Back over the tags written since the paragraph's start tag; text of the paragraph ends the search.
  int closes = 0, spanOpens = 0, spanCloses = 0;
  // p marks the end of the part not yet examined and moves back one blank or one whole tag at a
  // time. With no output buffer the loop is skipped and the wrapper is simply appended.
  for (char* p = end; start != nullptr && p != nullptr && p > start;) {
    const char c = p[-1];
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      --p;
      continue;
    }
    if (c != '>') break;
    char* open = p - 1;
    while (open > start && *open != '<') --open;
    if (*open != '<') break;
    // Bounds each comparison by the bytes between this tag and the end of the output.
    const size_t left = static_cast<size_t>(end - open);
    auto is = [&](const char* t) { return left >= std::strlen(t) && std::strncmp(open, t, std::strlen(t)) == 0; };
    // Spans and the paragraph's end tag are counted and stepped over. For <p><span></span></p> the
    // counts are 1 close, 1 span start and 1 span end when the search reaches <p>, so the cut is
    // allowed.
    if (is("<span") || is("</span") || is(pTags ? "</p" : "</div")) {
      if (is("<span")) ++spanOpens;
      else if (is("</span")) ++spanCloses;
      else ++closes;
      p = open;
      continue;
    }
    // What is cut away must hold the paragraph's own close and whole spans only.
    if (closes != 1 || spanOpens != spanCloses) break;
    if (pTags && (is("<p ") || is("<p>"))) {
      *open = '\0';
      // The terminator, the end pointer and the used length must all go back to the cut before Put
      // adds the wrapper, or they would disagree about where the output ends.
      ri->run.streams.pos3 = open;
      ri->run.output_length = RenderOutputUsed(ri);
      Put(ri, Fmt("<div class='RTSection%u' id='sctn%d'%s>", b.kind, b.number, align));
      return;
    }
    // A div is reused, not replaced: the text is cut at its closing bracket and class and id are
    // added, so its other attributes survive. A div that already has a class is left alone,
    // because an element cannot carry two class attributes, and the wrapper is appended instead.
    if (!pTags && is("<div")) {
      char* gt = static_cast<char*>(std::memchr(open, '>', left));
      bool klass = false;
      // The bound keeps the six compared characters inside the tag, so a match in later output
      // does not count.
      for (char* q = open; gt != nullptr && q + 6 <= gt; ++q)
        if (std::strncmp(q, "class=", 6) == 0) klass = true;
      if (gt != nullptr && !klass) {
        *gt = '\0';
        ri->run.streams.pos3 = gt;
        ri->run.output_length = RenderOutputUsed(ri);
        Put(ri, Fmt(" class='RTSection%u' id='sctn%d'%s>", b.kind, b.number, align));
        return;
      }
    }
    // A different tag, such as a line break or an image, is content of the paragraph, so nothing
    // is cut.
    break;
  }
  Put(ri, Fmt("<div class='RTSection%u' id='sctn%d'%s>", b.kind, b.number, align));
}

// The content style of the kind.
std::string ContentStyle(const render_info* ri, const bar_info& b, int fromHotspot) {
  // RichForm has already written the start of the content div with its style attribute open, so
  // each text returned here must end by closing both the quote and the tag.
  const char* c = b.color.c_str();
  // Suppressing section lines changes kind 1 only; the other kinds keep their borders.
  const bool quiet = HasOpt(ri->settings.option_flags6, kOptSuppressSectionLines);
  if (!fromHotspot) {
    switch (b.kind) {
      case 0:
        return Fmt("border-style:none none solid none; border-color: %s; padding:0px 0 2px 0; border-width:0px 0 2px "
                   "0;margin-bottom:8px;\" >", c);
      case 1:
        return quiet ? std::string("border-style:none; padding:0 0 2px 0; border-width:0;margin-bottom:8px;\" >")
                     : Fmt("border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 "
                           "1px 0;margin-bottom:8px;\" >", c);
      case 2:
        return Fmt("border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px "
                   "0;margin-bottom:8px;\" >", c);
      case 3:
        return Fmt("border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px "
                   "0;margin-bottom:8px;\" >", c);
      case 4:
        return Fmt("border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px "
                   "0;margin-bottom:8px;\" >", c);
      case 5:
        return Fmt("border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px "
                   "0;margin-bottom:8px;\" >", c);
      case 6:
        return Fmt("border-style:none none dashed none; border-color: %s; margin:0 0 0px 0; padding:0 0 1px 0; "
                   "border-width:1px 0 1px 0;\" >", c);
      case 7:
        // CSS margins run top, right, bottom, left, so the 50 pixels stand on the right for
        // left-to-right text and on the left for right-to-left text.
        return Fmt("border-style:none none solid none;border-color:%s; margin:1px %dpx 0px %dpx;padding:1px 2px 1px "
                   "0px;border-width:0px 0px 1px 0px;\" >", c, ri->settings.right_to_left ? 0 : 50,
                   ri->settings.right_to_left ? 50 : 0);
      case 8:
      case 9:
        return Fmt("border-style:none none dashed none;border-color: %s; padding:0 0 2px 0; border-width:0 0 2px "
                   "0;margin-bottom:8px;\" >", c);
      default:
        break;
    }
  } else {
    switch (b.kind) {
      case 0:
        // Kind 0 looks the same in both forms. The call passes 0 and so takes the first switch,
        // which ends the recursion after one step.
        return ContentStyle(ri, b, 0);
      case 1:
        return quiet ? std::string("border-style:none; padding:2px 0 2px 0; border-width:0;margin-bottom:8px;\" >")
                     : Fmt("border-style:dashed none dashed none; border-color:%s; padding:1px 0 1px 0; "
                           "border-width:1px 0 1px 0;margin-bottom:8px;\" >", c);
      case 2:
        return Fmt("border-style:solid none solid none; border-color:%s; padding:1px 0 1px 0; border-width:1px 0 "
                   "1px 0;margin-bottom:8px;\" >", c);
      case 3:
        return Fmt("border-style:solid none solid none; border-color: %s; padding:1px 0 1px 0; border-width:2px 0 "
                   "2px 0;margin-bottom:8px;\" >", c);
      case 4:
        return Fmt("border-style:solid none solid none; border-color: %s; padding:1px 0 1px 0; border-width:3px 0 "
                   "3px 0;margin-bottom:8px;\" >", c);
      case 5:
        return Fmt("border-style:double none double none; border-color:%s; padding:1px 0 1px 0; border-width:3px 0 "
                   "3px 0;margin-bottom:8px;\" >", c);
      case 6:
      case 7:
        return Fmt("border-style:dashed none dashed none; border-color: %s; margin: 1px 0 0px 0; padding:1px 0 1px "
                   "0; border-width:1px 0 1px 0;\" >", c);
      case 8:
      case 9:
        return Fmt("border-style:solid none dashed none; border-color: %s; padding:2px 0 2px 0; border-width:2px 0 "
                   "2px 0;margin-bottom:8px;\" >", c);
      default:
        break;
    }
  }
  // Reached by kind 10 in both forms, as both switches handle 0 to 9.
  return Fmt("border-style:none none dashed none; border-color: %s; margin: 0px 0 3px 0; padding:0px 0 1px 0; "
             "border-width:0px 0 1px 0;\" >", c);
}

// The header style that closes the header div start of kinds 0 to 6 (and kind 7 in the hotspot form).
std::string BarHeaderStyle(const render_info* ri, const bar_info& b, int fromHotspot) {
  const char* c = b.color.c_str();
  if (b.kind == 0)
    return Fmt(" style=\"border-style:solid; border-color: %s; padding:1px 2px 2px 1px; border-width:1px 2px 2px "
               "1px;\">", c);
  if (b.kind == 6) return Fmt(" style=\"background-color:%s;\">", c);
  if (b.kind == 7) {
    const char* direction = ri->settings.right_to_left ? "to left" : "to right";
    // A gradient from white to white would not show, so a white bar fades to black instead.
    const bool white = ContainsNoCase(b.color.c_str(), "ffffff");
    return Fmt(" style=\"background:linear-gradient(%s, %s, %s); background-color:%s;\">", direction, c,
               white ? "#000000" : "#ffffff", c);
  }
  // In the hotspot form kinds 1 to 5 get a bare header, because ContentStyle draws their line
  // above the content as well as below it.
  if (fromHotspot) return ">";
  switch (b.kind) {
    case 1:
      if (HasOpt(ri->settings.option_flags6, kOptSuppressSectionLines)) return ">";
      return Fmt(" style=\"border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 "
                 "1px 0;\">", c);
    case 2:
      return Fmt(" style=\"border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 "
                 "1px 0;\">", c);
    case 3:
      return Fmt(" style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 "
                 "0 2px 0;\">", c);
    case 4:
      return Fmt(" style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 "
                 "0 3px 0;\">", c);
    case 5:
      return Fmt(" style=\"border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 "
                 "3px 0;\">", c);
    default:
      return ">";
  }
}

// Writes the wrapper, the header with arrow and title, and the start of the content div, in that
// order. The header is closed here; the content div and wrapper stay open for the section's
// records, to be ended by CloseRichSection or by the pending tags pushed at the end.
void RichForm(render_info* ri, const bar_info& b, int fromHotspot, int v4Hotspot) {
  rendersettings_info& s = ri->settings;
  const bool css = Css(ri), pseudo = Pseudo(ri);
  const bool hide = (b.flags & kBarFlagHideTitle) != 0;
  const uint16_t number = b.number;
  const char* c = b.color.c_str();
  if (HasOpt(s.option_flags4, kOptLogImprovements)) s.improvement_count++;

  // The title's HTML.
  std::string titleHtml;
  // Without CSS a section cannot collapse, so a title that hides while expanded would not be seen
  // and is not converted.
  if (!(!css && b.expanded && hide) && b.has_title) {
    // Sixteen characters per title byte leave room for entities, so a 10-byte title gets 224. The
    // size goes along with the buffer, and the zero fill keeps the result terminated.
    std::vector<char> scratch(b.title.size() * 16 + 64, '\0');
    uint32_t flags = kValueNbspSpaces;
    if (b.flags & kBarFlagTitleBreaks) flags |= kValueLineBreaks;
    FormatFieldValueHTML(ri, b.title.data(), static_cast<uint16_t>(b.title.size()), scratch.data(), scratch.size(),
                         flags);
    titleHtml = scratch.data();
  }
  std::string middle, right;
  // A kind 10 title can hold three parts: A---B---C puts A in the title cell, B in the middle and
  // C on the right. With one separator the right part stays empty, and any separator after the
  // second remains in the right part.
  if (b.kind == 10 && b.has_style) {
    const size_t first = titleHtml.find("---");
    if (first != std::string::npos) {
      // The remainder is copied before the title is cut, as the cut discards it.
      std::string rest = titleHtml.substr(first + 3);
      titleHtml.resize(first);
      const size_t second = rest.find("---");
      if (second != std::string::npos) {
        right = rest.substr(second + 3);
        rest.resize(second);
        ri->run.mail_header_tabs = 1;
      }
      middle = rest;
    }
  }

  // A link still open would reach into the section's divs, so it must end before the wrapper is
  // written.
  if (fromHotspot && v4Hotspot && HasPendingCloseTag(ri, "</a>", 0)) {
    Close(ri, "</a>");
    WriteLineBreak(ri, 1);
  }
  WriteWrapper(ri, b);

  // The header div start.
  std::string header = Fmt("<div id='sctn%dh' ", number);
  if (css)
    header += pseudo ? Fmt("class='expandCollapseSection_%d ", number)
                     : Fmt("onclick=\"expandCollapseSection(%d)\" ", number);
  // In the pseudo form the class attribute is already open with the script's class in it, so the
  // colour class only joins it; opening a second one would make the tag invalid.
  if (!(css && pseudo)) header += "class='";
  // The class joins colour and font word: red 255 with a font word of 257 gives sctnh-ff0000257.
  // Without the RGB bit the colour part is six zeros, even if b.color came from a colour record.
  header += b.rgb ? Fmt("sctnh-%02x%02x%02x%lu' ", b.red, b.green, b.blue, static_cast<unsigned long>(b.font_word))
                  : Fmt("sctnh-000000%lu'", static_cast<unsigned long>(b.font_word));
  Put(ri, header);

  // The arrow.
  const char* nbsp = ri->run.nbsp_text != nullptr ? ri->run.nbsp_text : "&#160;";
  std::string arrow;
  // Kinds 7 and 10 show a blank instead of the down arrow while an expanded section hides its
  // title, and without CSS they do not use the right arrow.
  if (b.kind == 10 || b.kind == 7)
    arrow = css ? (b.expanded ? (hide ? nbsp : kArrowDown) : kArrowRight) : (hide ? nbsp : kArrowDown);
  else
    arrow = b.expanded ? kArrowDown : kArrowRight;

  // The title element.
  const std::string titleElement =
      hide ? Fmt("<span style=\"display:%s;\" id=\"sctnt%dc\">", (!b.expanded || pseudo) ? "inline" : "none",
                 number) + titleHtml + "</span>"
           : titleHtml;
  const std::string size = SizeWord(ri);

  // Kind 10 is a table of four cells: arrow, title, middle and right part. Each font run must be
  // closed before its cell ends, hence a separate mark for each.
  if (b.kind == 10) {
    closetag_info* fontMark = nullptr;
    Put(ri, " style=\"margin-top:2px;\">");
    if (!fromHotspot) {
      Put(ri, "<table class='sctnht' style='width:100%; border-spacing:0;border-collapse:collapse;'>");
      Put(ri, "<tr style='vertical-align:middle;'><td ");
      Put(ri, Fmt("style='width:16px;padding:0.0000in 0.0403in; border-color:%s;border-style:solid none solid solid; "
                  "border-width:1px 0 1px 1px;'>", c));
      fontMark = FontSpan(ri, b, "<span style='font-size: " + size + "; color:rgb(0,0,0); font-family:sans-serif;'>");
    } else {
      Put(ri, "<table class='sctnht' width='100%' cellspacing='0' ");
      Put(ri, "style='border-collapse:collapse;'><tr style='vertical-align:middle;'><td width='16' ");
      Put(ri, Fmt("style='padding: 0.0000in 0.0403in; border-top: 1px solid %s; border-left: 1px solid %s; "
                  "border-right: none; border-bottom: 1px solid %s;'>", c, c, c));
      fontMark = FontSpan(ri, b, "<span style='font-size: " + size + "; color: rgb(0,0,0); font-family: sans-serif; '>");
    }
    Put(ri, css ? Fmt("<span style=\"color:%s;\" id=\"sctnc%dc\">", c, number) + arrow + "</span>"
                : Fmt("<span style=\"color:%s;\">", c) + arrow + "</span>");
    CloseFontSpan(ri, fontMark);
    WriteLineBreak(ri, 0);
    if (!fromHotspot) {
      // The percent sign is doubled because this text passes through Fmt; text handed straight to
      // Put has a single one.
      Put(ri, Fmt("</td><td width='22%%' style='padding: 0.0000in 0.0403in; border-color:%s;border-style: solid solid "
                  "solid none; ", c));
      Put(ri, "border-width:1px 1px 1px 0;'>");
    } else {
      Put(ri, Fmt("</td><td width='22%%' style='padding: 0.0000in 0.0403in; border-top: 1px solid %s; ", c));
      Put(ri, Fmt("border-left: none; border-right: 1px solid %s; border-bottom: 1px solid %s;'>", c, c));
    }
    closetag_info* const fontMark3 = FontSpan(ri, b, "<span style='font-size: " + size + "; color: rgb(0,0,0); font-family: sans-serif; '>");
    Put(ri, titleElement);
    CloseFontSpan(ri, fontMark3);
    Put(ri, "</td><td width='53%' style='padding: 0.0000in 0.0403in; ");
    Put(ri, Fmt("border: 1px solid %s; border-right: none;vertical-align:middle;' ", c));
    Put(ri, "bgcolor='#e0f1ff'>");
    Put(ri, "<span style='font-size: " + size + "; color: rgb(66,66,130); font-family: sans-serif; '>");
    Put(ri, middle);
    Put(ri, fromHotspot ? Fmt("</span></td><td width='192' style='padding: 0.0000in 0.0403in; border: 1px solid %s; "
                              "border-left: none;vertical-align:middle;' ", c)
                        : Fmt("</span></td><td width='192' style='padding: 0.0000in 0.0403in; border:1px solid "
                              "%s;border-left:none;vertical-align:middle;' ", c));
    Put(ri, "bgcolor='#e0f1ff'><div align='right'><span style='font-size: 10pt; color: rgb(66,66,130); "
            "font-family: sans-serif; '>");
    Put(ri, right);
    Put(ri, "</span></div></td></tr></table>");
    Put(ri, "</div>");
  } else if (b.kind == 8 || b.kind == 9) {
    Put(ri, ">");
    // Kinds 8 and 9 set the bar's font as declarations on the table cells instead of opening a run
    // with FontSpan.
    const std::string cellStyle = FontDeclarations(ri, b);
    // An estimate of the title's width that only kind 9 uses. It counts characters rather than
    // bytes, as a character may take several bytes, and falls back to bytes if counting fails;
    // titles with line breaks use the length of their HTML.
    size_t width = 0;
    if (b.flags & kBarFlagTitleBreaks) {
      width = titleHtml.size() + 1;
    } else if (b.has_title) {
      uint16_t chars = 0;
      const uint16_t bytes = static_cast<uint16_t>(b.title.size() > 0xFFFF ? 0xFFFF : b.title.size());
      if (NotesCountChars(NotesGetLmbcsCharset(), b.title.data(), bytes, &chars) == NOERROR) width = chars;
      else width = bytes;
    }
    if (width < 16) width = 16;
    Put(ri, Fmt("<table class='RTSection%u' cellspacing='0' cellpadding='0' style=\"border:none;padding:0;"
                "border-spacing:0;width:40%%;", b.kind));
    // The table's style attribute is still open here, so the direction can be added before the
    // next write closes it.
    if (s.right_to_left) Put(ri, "direction: rtl;text-align: right;");
    Put(ri, "\">");
    Put(ri, Fmt("<tr><td bgcolor='%s' style='", c) + cellStyle + Fmt("border: none; background-color:%s;'>", c) +
                kArrowDown);
    Put(ri, titleElement);
    CloseSpan(ri);
    Put(ri, "</td>");
    if (b.kind == 9) {
      // A thick bottom border meeting a transparent side border draws a slanted edge beside the
      // title. Its height grows by 1.5em per 60 characters through whole-number division: width 16
      // gives 1.5em, 60 gives 3.0em and 130 gives 4.5em.
      Put(ri, "<td style=\"" + cellStyle +
                  Fmt("width:10%%; border-bottom: %2.1fem solid %s;border-%s: 30px solid transparent;\"></td></tr>"
                      "</table></div>",
                      static_cast<double>(width / 60 + 1) * 1.5, c, s.right_to_left ? "left" : "right"));
    } else {
      Put(ri, "</tr></table></div>");
    }
  } else if (b.kind == 7 && !fromHotspot) {
    Put(ri, ">");
    Put(ri, "<table class='RTSection7' cellspacing='0' cellpadding='0' style='width:95%;border:none;padding:0;"
            "border-spacing:0;border-collapse:collapse;'><tr style='vertical-align:top;'><td");
    const char* direction = s.right_to_left ? "to left" : "to right";
    // Kind 7 outside a hotspot puts the gradient on the table cell, with the same switch to black
    // for white bars as BarHeaderStyle; from a hotspot it takes the last branch, which styles the
    // header div.
    if (!ContainsNoCase(c, "ffffff"))
      Put(ri, Fmt("  bgcolor='%s' style=\"background:linear-gradient(%s, %s, #ffffff); background-color:%s;\">", c,
                  direction, c, c));
    else
      Put(ri, Fmt(" bgcolor='%s' style=\"background:linear-gradient(%s, %s, #000000); background-color:%s;\">", c,
                  direction, c, c));
    closetag_info* const fontMark4 = FontSpan(ri, b, "<span style='font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; '>");
    // The arrow needs an id only when a script can change it, so without CSS it is written bare.
    Put(ri, css ? Fmt("<span id=\"sctnc%dc\">", number) + arrow + "</span>" : arrow);
    Put(ri, titleElement);
    CloseFontSpan(ri, fontMark4);
    Put(ri, "</td></tr></table>");
    Put(ri, "</div>");
  } else {
    Put(ri, BarHeaderStyle(ri, b, fromHotspot));
    closetag_info* const fontMark5 = FontSpan(ri, b, "<span style='font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; '>");
    if (css)
      Put(ri, Fmt("<span style=\"color:%s;\" id=\"sctnc%dc\">", c, number) + arrow + "</span>");
    else if (fromHotspot)
      Put(ri, Fmt("<span style=\"color:%s;\">", c) + (hide ? std::string(nbsp) : std::string(kArrowDown)) +
                  "</span>");
    else
      Put(ri, Fmt("<span style=\"color:%s;\">&#x25BC;</span>", c));
    Put(ri, titleElement);
    CloseFontSpan(ri, fontMark5);
    Put(ri, "</div>");
  }
  // Marks a rich section as open at this hotspot level. Levels beyond the array are not recorded,
  // and CloseRichSection ignores them too.
  if (ri->run.hotspot_level < kRenderNestLevels) ri->run.section_bars[ri->run.hotspot_level] = b.node;

  // The content div.
  std::string content = css ? Fmt("<div class='sctnc%u' id='sctn%dc' style=\"display:%s;", b.kind, number,
                                  b.expanded ? "block" : "none")
                            : Fmt("<div class='sctnc%u' id='sctn%dc' style=\"", b.kind, number);
  // The style attribute was left open on purpose, and ContentStyle supplies the rest of it and the
  // end of the tag.
  Put(ri, content + ContentStyle(ri, b, fromHotspot));
  // Outside any section hotspot no hotspot end closes the section: its content div and wrapper close with the
  // elements still open at the end.
  if (ri->run.hotspot_level == 0) {
    // One tag for the content div and one for the wrapper; the header div has already been closed.
    // Inside a hotspot neither is pushed, because CloseRichSection writes both end tags itself.
    PushPendingCloseTag(ri, "</div>");
    PushPendingCloseTag(ri, "</div>");
  }
}

NotesStatus SectionBarWriter(render_info* ri, uint16_t, uint16_t) { return WriteSectionBar(ri, 0, 0); }

NotesStatus SectionCloseWriter(render_info* ri, uint16_t, uint16_t) {
  // Pending blocks inside the section close first, then the content div and wrapper; the second
  // call does nothing unless rich sections are on.
  CloseSectionBlocks(ri, 0);
  CloseRichSection(ri);
  return NOERROR;
}

}  // namespace

NotesStatus WriteSectionBar(render_info* ri, int fromHotspot, int v4Hotspot) {
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  cdrecord_info* n = ri->run.current_node;
  if (n == nullptr) return NOERROR;
  // A record of another kind is stepped over without output and without using up a section number.
  if (n->signature != kSigBar) {
    Next(ri);
    return NOERROR;
  }
  SyncOutputEnd(ri);
  const bar_info b = Decode(ri, n);
  if (Rich(ri))
    RichForm(ri, b, fromHotspot, v4Hotspot);
  else
    PlainForm(ri, b, fromHotspot);
  ri->run.section_counter++;
  // Only the bar itself is consumed. Its colour and style records, which Decode merely looked at,
  // stay next in the list.
  ri->run.current_node = n->next;
  return NOERROR;
}

void RememberSectionBar(render_info* ri, cdrecord_info* begin) {
  if (ri == nullptr || begin == nullptr) return;
  const uint16_t level = ri->run.hotspot_level;
  if (level >= kRenderNestLevels) return;
  // Searches from the record after begin to the first bar, giving up at signature 0xAE or the end
  // of the list. If no bar is found, the level's entry keeps its earlier value.
  for (cdrecord_info* n = begin->next; n != nullptr; n = n->next) {
    if (n->signature == 0xAE) break;
    if (n->signature == kSigBar) {
      ri->run.section_bars[level] = n;
      break;
    }
  }
}

void CloseRichSection(render_info* ri) {
  if (ri == nullptr || !Rich(ri)) return;
  const uint16_t level = ri->run.hotspot_level;
  // Level 0 is left out because RichForm pushed pending tags for it; writing the end tags here as
  // well would close those divs twice.
  if (level == 0 || level >= kRenderNestLevels || ri->run.section_bars[level] == nullptr) return;
  SyncOutputEnd(ri);
  if (!ri->settings.in_attachment_hotspot) {
    // Closes one element per round and starts over, as a div, paragraph or list may uncover
    // another. Elements that lie beyond an open table cell are not touched, since closing them
    // would break the table.
    for (;;) {
      if (HasPendingCloseTag(ri, "</div>", 0) && IsPendingCloseTagBefore(ri, "</div>", "</td>", "</th>")) {
        Close(ri, "</div>");
      } else if (HasPendingCloseTag(ri, "</p>", 0) && IsPendingCloseTagBefore(ri, "</p>", "</td>", "</th>")) {
        Close(ri, "</p>");
      } else {
        const char* list = nullptr;
        for (const char* tag : {"</ol>", "</ul>"})
          if (HasPendingCloseTag(ri, tag, 0) && IsPendingCloseTagBefore(ri, tag, "</td>", "</th>")) {
            list = tag;
            break;
          }
        if (list == nullptr) break;
        Close(ri, list);
        if (ri->run.list_level > 0) {
          // The entry is cleared before the level drops, because the current level is its index.
          ri->run.list_level_nodes[ri->run.list_level] = nullptr;
          ri->run.list_level--;
        }
      }
    }
  }
  // These end the content div and the wrapper, which have no pending tags inside a hotspot.
  Put(ri, "</div></div>");
  // Clearing the entry makes a second call at this level do nothing.
  ri->run.section_bars[level] = nullptr;
}

void CloseSectionBlocks(render_info* ri, int fromHotspot) {
  if (ri == nullptr || ri->settings.in_attachment_hotspot) return;
  // From a hotspot only CSS sections have blocks to close here; otherwise rich sections count too,
  // but not while a link is open.
  if (fromHotspot) {
    if (!Css(ri)) return;
  } else if (!(Css(ri) || Rich(ri)) || ri->run.in_link) {
    return;
  }
  // PlainForm stored the hotspot level as the tag's value, so the loop ends at the first div of
  // another level. Level 0 is excluded because ordinary divs also carry the value 0.
  while (ri->run.hotspot_level != 0 && GetPendingCloseTagValue(ri, "</div>", 0) == ri->run.hotspot_level) {
    SyncOutputEnd(ri);
    // Stops when nothing could be closed; the condition above would otherwise stay true and the
    // loop would not end.
    if (!EmitPendingCloseTags(ri, "</div>", 1, 1, 0, 1)) break;
    SyncOutputEnd(ri);
  }
}

void ListSectionWriters(RenderWriterFn* table) {
  ListRenderWriter(table, RenderSlot::kSectionBar, &SectionBarWriter);
  ListRenderWriter(table, RenderSlot::kSectionClose, &SectionCloseWriter);
}
