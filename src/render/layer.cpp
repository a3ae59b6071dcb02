// Layers and layout regions of the renderer: positioned divs built from the layer's positioning, size and colour
// records, and the region and element divs of a layout region with their content rendered by the writers that own
// it (text, fields, keyword options, graphics, hotspots).
#include "render/layer.h"

#include <cstring>
#include <string>

#include "richtext/lengths.h"
#include "render/closetag.h"
#include "render/formfields.h"
#include "render/hotspot.h"
#include "render/pabregistry.h"
#include "render/values.h"
#include "render/walker.h"
#include "render/writertable.h"
#include "session/log.h"

namespace {

constexpr uint16_t kSigBegin = 0xDD;
constexpr uint16_t kSigEnd = 0xDE;
constexpr uint16_t kSigParagraph = 0x81;
constexpr uint16_t kSigPabReference = 0x83;
constexpr uint16_t kSigPabDefinition = 0xFF82;
constexpr uint16_t kSigLayer = 0x6C;
constexpr uint16_t kSigPositioning = 0x6B;
constexpr uint16_t kSigBoxSize = 0x6A;
constexpr uint16_t kSigBackgroundColor = 0x72;
constexpr uint16_t kSigIdName = 0xFF7A;
constexpr uint16_t kSigTextEffect = 0xFFC3;
constexpr uint16_t kSigColor = 0xD2;
constexpr uint16_t kSigLayout = 0xB7;
constexpr uint16_t kSigLayoutText = 0xB8;
constexpr uint16_t kSigLayoutEnd = 0xB9;
constexpr uint16_t kSigLayoutField = 0xBA;
constexpr uint16_t kSigLayoutGraphic = 0xC0;
constexpr uint16_t kSigField = 0xFF8A;
constexpr uint16_t kSigKeyword = 0xFF8F;
constexpr uint16_t kSigGraphic = 0x99;
constexpr uint16_t kSigV4HotspotBegin = 0xFFAD;

constexpr uint16_t kMargin = 1440;  // twips a region's elements are offset by

// Whole pixels at 96 per inch, the fraction dropped: 1440 twips give 96, 100 twips give 6. A
// 16-bit record value times 96 stays well inside 32 bits.
uint32_t Px(uint32_t twips) { return twips * 96u / 1440u; }

// Unset settings texts become empty strings, since building a std::string from a null pointer is
// undefined.
std::string Text(const char* t) { return t != nullptr ? t : ""; }

// A length value of the record as CSS text ("" when the record is too short).
std::string LengthAt(const cdrecord_info* n, size_t offset) {
  // The whole length_value must lie inside the record before it is copied; memcpy is used because
  // the offset need not be aligned for the struct.
  if (n == nullptr || n->data == nullptr || n->length < offset + sizeof(length_value)) return {};
  length_value v{};
  std::memcpy(&v, n->data + offset, sizeof v);
  char out[128] = {};
  FormatLengthValue(&v, out, sizeof out);
  return out;
}

bool IsElementSig(uint16_t s) { return s == kSigLayoutText || s == kSigLayoutField || s == kSigLayoutGraphic; }

// Every record after the first content record up to the layer's end is only paragraph formatting.
bool LayerIsEmpty(const cdrecord_info* content) {
  // The record passed in is not looked at itself, only those after it. A list that runs out before
  // the layer's end counts as empty too.
  for (const cdrecord_info* n = content->next; n != nullptr; n = n->next) {
    if (n->signature == kSigEnd && RecU16(n, 4) == kSigLayer) return true;
    const uint16_t s = n->signature;
    // A CDEND of any other block also lands here and makes the layer count as filled.
    if (s != kSigPabReference && s != kSigPabDefinition && s != kSigTextEffect && s != kSigColor) return false;
  }
  return true;
}

// Compares addresses only and never reads through node, so it may be asked about an entry that has
// already left the stack.
bool StillPending(const render_info* ri, const closetag_info* node) {
  for (const closetag_info* n = PendingCloseTagTop(ri); n != nullptr; n = n->next)
    if (n == node) return true;
  return false;
}

// Closes what the content left open above the stack top noted before it (when that node is still there).
void CloseOpenedSince(render_info* ri, const closetag_info* before) {
  // When the noted entry is gone, the content closed past it. Going on would then never meet it
  // and would close every element still open around the content. A null entry means the stack was
  // empty before, so everything pending now belongs to the content.
  if (before != nullptr && !StillPending(ri, before)) return;
  while (PendingCloseTagTop(ri) != nullptr && PendingCloseTagTop(ri) != before) {
    SyncOutputEnd(ri);
    // Closes one tag per turn, from the top down; a call that closes nothing ends the loop, which
    // would otherwise never finish.
    if (!EmitPendingCloseTags(ri, nullptr, 1, 0, 0, 0)) break;
  }
  SyncOutputEnd(ri);
}

// These two adapters give the writers the signature the writer table expects; the layout writer
// has no use for the bracket signature and drops it.
NotesStatus LayerWriter(render_info* ri, uint16_t nested, uint16_t level) { return PXMLL(ri, nested, level); }
NotesStatus LayoutWriter(render_info* ri, uint16_t, uint16_t level) { return ProcessXMLLayout(ri, level); }

// An element is hidden when a paragraph reference or definition after it names a hidden paragraph.
bool ElementHidden(const render_info* ri, const cdrecord_info* element) {
  // Looks only at the records belonging to this element: the next paragraph, element or region end
  // stops the search. Ids are remapped before they are compared with the hidden list, and one
  // listed id is enough.
  for (const cdrecord_info* n = element->next; n != nullptr; n = n->next) {
    const uint16_t s = n->signature;
    if (s == kSigParagraph || IsElementSig(s) || s == kSigLayoutEnd) break;
    uint16_t id = 0;
    if (s == kSigPabReference) id = RecU16(n, 2);
    else if (s == kSigPabDefinition) id = RecU16(n, 4);
    else continue;
    if (IsListedPABID(ri, RemapPABID(ri, id))) return true;
  }
  return false;
}

std::string ElementFont(render_info* ri, const cdrecord_info* e) {
  // The blanks on both sides keep the font's declarations apart from the ones the caller writes
  // before and after them.
  const std::string d = FontDeclarationsOf(ri, RecFont(e, 10), 0);
  return d.empty() ? std::string() : " " + d + " ";
}

// Centre wins over right and left-to-right over right-to-left when both bits of a pair are set.
// For example 0xA0000000 gives "text-align:center; vertical-align:middle; ".
std::string AlignDeclarations(uint32_t flags) {
  std::string out;
  if (flags & 0x20000000) out += "text-align:center; ";
  else if (flags & 0x40000000) out += "text-align:right; ";
  if (flags & 0x80000000) out += "vertical-align:middle; ";
  if (flags & 0x01000000) out += "direction: ltr;";
  else if (flags & 0x02000000) out += "direction: rtl;";
  return out;
}

// Left offset of an element in its region.
uint32_t ElementLeft(uint16_t left) { return left < kMargin ? 0 : Px(left - kMargin); }

// The first content record of an element: what decides its writer.
cdrecord_info* ElementContent(cdrecord_info* element) {
  // Text is accepted for every kind of element, other records only where they suit the kind. Null
  // means the element ended before any usable content was found.
  const uint16_t kind = element->signature;
  for (cdrecord_info* n = element->next; n != nullptr; n = n->next) {
    const uint16_t s = n->signature;
    if (s == kSigParagraph || s == kSigLayoutText || s == kSigLayoutField || s == kSigLayoutEnd) return nullptr;
    if (kind == kSigLayoutGraphic && s == kSigLayoutGraphic) return nullptr;
    if (IsTextSig(s)) return n;
    if (kind == kSigLayoutField) {
      // A field or graphic may start with its own record or with the begin record of its block, so
      // both forms are tested here and below.
      if (s == kSigKeyword || s == kSigField || s == 0xFFB0 || s == 0xFFFE || IsBeginOf(n, kSigField)) return n;
    } else if (kind == kSigLayoutGraphic) {
      if (s == kSigGraphic || IsBeginOf(n, kSigGraphic) || s == kSigV4HotspotBegin || IsBeginOf(n, kSigV4HotspotBegin))
        return n;
    }
  }
  return nullptr;
}

// Picks the writer from the first content record. An element without content writes nothing and
// succeeds, which leaves its div empty.
NotesStatus RenderElementContent(render_info* ri, cdrecord_info* element, uint16_t level) {
  cdrecord_info* c = ElementContent(element);
  if (c == nullptr) return NOERROR;
  // The writers start at current_node, so it must point at the content before any of them is
  // called. The region's loop keeps its own position and is not disturbed by where they leave it.
  ri->run.current_node = c;
  const uint16_t s = c->signature;
  if (IsTextSig(s)) return ProcessXMLText(ri, kSigLayout, 1);
  const uint16_t deeper = static_cast<uint16_t>(level + 1);
  if (element->signature == kSigLayoutField) {
    // Keyword options of a layout field are written as check boxes of every option.
    if (s == kSigKeyword) return ProcessXMLKeyword(ri, c, kKeywordAllBoxes);
    return ProcessXMLField(ri, kSigLayout);
  }
  if (s == kSigGraphic || IsBeginOf(c, kSigGraphic))
    return CallRenderWriter(RenderSlot::kGraphic, ri, kSigLayoutGraphic, deeper);
  return PXMLH(ri, kSigLayoutGraphic, deeper);
}

void WriteTextBoxText(render_info* ri, const cdrecord_info* e) {
  const char* text = nullptr;
  size_t length = 0;
  // Text inside the element record, from byte 42 on, takes precedence. Otherwise the first text
  // record before the next element supplies it, past its 8 leading bytes; if that one holds no
  // text, later ones are not tried.
  if (e->length > 42) {
    text = reinterpret_cast<const char*>(e->data) + 42;
    length = e->length - 42;
  } else {
    for (const cdrecord_info* n = e->next; n != nullptr; n = n->next) {
      const uint16_t s = n->signature;
      if (s == kSigLayoutEnd || IsElementSig(s)) break;
      if (!IsTextSig(s)) continue;
      if (n->length > 8) {
        text = reinterpret_cast<const char*>(n->data) + 8;
        length = n->length - 8;
      }
      break;
    }
  }
  if (text == nullptr || length == 0) return;
  // The text ends at its first NUL or at the record's end, whichever comes first.
  length = strnlen(text, length);
  // The length is passed as 16 bits: without the cap, 65536 bytes would wrap to 0 and nothing
  // would be written.
  if (length > 0xFFFF) length = 0xFFFF;
  AppendFieldValueHTML(ri, text, static_cast<uint16_t>(length), kValueLineBreaks);
}

}  // namespace

// Has the run writer build its opening tags into a local string and cuts the style attribute's
// value out of them. The font, direction, symbol group and pending tags of the run are saved first
// and put back afterwards, so a caller may ask in the middle of a run.
std::string FontDeclarationsOf(render_info* ri, FONTID font, int rightToLeft) {
  const FONTID kept = ri->run.current_run_font;
  const uint32_t direction = ri->run.direction_set;
  const uint16_t group = ri->settings.symbol_font_group;
  void* pending = ri->run.pending_close_tags;
  ri->run.pending_close_tags = nullptr;  // the build leaves the open elements alone
  ri->run.current_run_font = FONTID{};
  std::string opening;
  WriteFontRunTags(font, nullptr, ri, 1, 0, rightToLeft, 0, &opening);
  ri->run.pending_close_tags = pending;
  ri->run.current_run_font = kept;
  ri->run.direction_set = direction;
  ri->settings.symbol_font_group = group;
  std::string decl;
  // The value starts 7 characters on, after style=" itself, and ends at the next quote. Without
  // such an attribute the result stays empty.
  const size_t at = opening.find("style=\"");
  if (at != std::string::npos) {
    const size_t end = opening.find('"', at + 7);
    if (end != std::string::npos) decl = opening.substr(at + 7, end - at - 7);
  }
  // The configured texts around a style value are taken off again, because the callers put them
  // once around the whole style they assemble; left in, they would stand in the middle of it.
  const std::string open = Text(ri->settings.style_open_text), close = Text(ri->settings.style_close_text);
  if (!open.empty() && decl.compare(0, open.size(), open) == 0) decl.erase(0, open.size());
  if (!close.empty() && decl.size() >= close.size() && decl.compare(decl.size() - close.size(), close.size(), close) == 0)
    decl.resize(decl.size() - close.size());
  while (!decl.empty() && decl.back() == ' ') decl.pop_back();
  return decl;
}

// Writes the div from the attribute records that follow the start record, then either walks the
// content or, for an empty layer, steps over it.
NotesStatus PXMLL(render_info* ri, uint16_t, uint16_t level) {
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  LogTraceAbove(2, "PXMLL - IN");
  cdrecord_info* start = ri->run.current_node;
  if (start == nullptr || (start->signature == kSigBegin && RecU16(start, 4) != kSigLayer) ||
      (start->signature != kSigBegin && start->signature != kSigLayer)) {
    LogTraceAbove(2, "PXMLL - OUT");
    return NOERROR;
  }
  const std::string open = Text(ri->settings.style_open_text), close = Text(ri->settings.style_close_text);
  // The attribute records: up to the first CDEND or CDPARAGRAPH.
  cdrecord_info* stop = start->next;
  while (stop != nullptr && stop->signature != kSigEnd && stop->signature != kSigParagraph) stop = stop->next;
  // A link open around the layer ends before it: the layer's division cannot stand in the link, and the closes of
  // its content would otherwise reach the link's end tag inside the division.
  SyncOutputEnd(ri);
  if (HasPendingCloseTag(ri, "</a>", 0)) EmitPendingCloseTags(ri, "</a>", 1, 1, 0, 0);
  SyncOutputEnd(ri);
  Put(ri, "<div");
  char idStyle[1024] = {};
  // Only the first id record counts. It is handled while the div tag is still open, so its
  // attributes land inside the tag, and the CSS collected in idStyle is added to the style below.
  for (cdrecord_info* n = start->next; n != stop; n = n->next)
    if (n->signature == kSigIdName) {
      SyncOutputEnd(ri);
      WriteHTMLAttributes(n, ri, nullptr, idStyle, sizeof idStyle);
      break;
    }
  std::string style = " style=\"" + open;
  for (cdrecord_info* n = start->next; n != stop; n = n->next) {
    if (n->signature == kSigPositioning) {
      static const char* const kSchemes[] = {"static; ", "absolute; ", "relative; ", "fixed; "};
      const uint8_t scheme = RecU8(n, 2);
      style += "position: ";
      // Schemes 0 to 3 index the table; any higher value falls back to absolute, which also keeps
      // the index in range.
      style += scheme < 4 ? kSchemes[scheme] : "absolute; ";
      style += "top: " + LengthAt(n, 8) + "; ";
      style += "left: " + LengthAt(n, 20) + "; ";
      // The stacking order is signed: 0xFFFFFFFF is written as -1, not as a huge positive number.
      style += RenderFmt("z-index: %ld; ", static_cast<long>(static_cast<int32_t>(RecU32(n, 4))));
    } else if (n->signature == kSigBoxSize) {
      style += "width: " + LengthAt(n, 2) + "; ";
      style += "height: " + LengthAt(n, 14) + "; ";
    } else if (n->signature == kSigBackgroundColor) {
      // The three colour bytes are used only when the record's lowest flag bit is set.
      if (RecU16(n, 2) & 0x0001)
        style += RenderFmt("background-color: rgb(%d,%d,%d); ", RecU8(n, 4), RecU8(n, 5), RecU8(n, 6));
    }
  }
  // Comes last, so its declarations win over equal properties above, as CSS lets the later one
  // apply.
  style += idStyle;
  Put(ri, style + close + "\">");

  // Empty covers three cases: the list ends after the attributes, an end record follows them
  // directly, or only paragraph formatting follows.
  const bool empty = stop == nullptr || stop->signature == kSigEnd || LayerIsEmpty(stop);
  NotesStatus status = NOERROR;
  if (!empty) {
    // Noted after the div is open, so that whatever the walk leaves pending is closed before the
    // div's own end tag and the nesting stays right.
    closetag_info* before = PendingCloseTagTop(ri);
    // The walk starts at the paragraph record, past the attribute records already used for the
    // div.
    ri->run.current_node = stop;
    status = PrXMLStr(ri, kSigLayer, level, kWalkRenderAndFinish);
    CloseOpenedSince(ri, before);
    Put(ri, "</div>");
  } else {
    Put(ri, "</div>");
    cdrecord_info* end = stop;
    while (end != nullptr && !(end->signature == kSigEnd && RecU16(end, 4) == kSigLayer)) end = end->next;
    // Rendering resumes after the layer's own end record; null when the list has none.
    ri->run.current_node = end != nullptr ? end->next : nullptr;
    // The layer's end is not met by the walk: its depth is given back here.
    if (ri->settings.layer_depth > 0 && start->signature == kSigBegin) ri->settings.layer_depth--;
  }
  LogTraceAbove(2, "PXMLL - OUT");
  return status;
}

// One pass over the region's records: the region record opens the outer div, and each visible
// element opens, fills and closes its own div within one turn. Records between elements are passed
// over here, as the element's writer finds its content itself.
NotesStatus ProcessXMLLayout(render_info* ri, uint16_t level) {
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  cdrecord_info* first = ri->run.current_node;
  if (first == nullptr || first->signature != kSigLayout) return NOERROR;
  const std::string open = Text(ri->settings.style_open_text), close = Text(ri->settings.style_close_text);
  const bool outlook = HasOpt(ri->settings.option_flags5, kOptSupportOutlook);
  NotesStatus status = NOERROR;
  // Counts the divs still open, so the ones of the region can be closed after the loop even when
  // the list ends without an end record.
  int openDivs = 0;
  cdrecord_info* n = first;
  for (; n != nullptr && n->signature != kSigLayoutEnd; n = n->next) {
    const uint16_t s = n->signature;
    if (s == kSigLayout) {
      const uint16_t left = RecU16(n, 2);
      std::string div = "<div class=\"RTLayout\" style=\"" + open;
      div += left < kMargin ? std::string("position:relative;top:0px;left:0px;z-index:1; ")
                            : RenderFmt("position:relative;top:0px;left:%upx;z-index:1; ", ElementLeft(left));
      div += (RecU32(n, 8) & 0x0008) ? "background-color:rgb(240,240,240);" : "background-color:rgb(255,255,255);";
      div += RenderFmt("width:%upx;height:%upx; ", Px(RecU16(n, 4)), Px(RecU16(n, 6)));
      Put(ri, div + close + "\">");
      ++openDivs;
      continue;
    }
    if (!IsElementSig(s) || ElementHidden(ri, n)) continue;
    // The left offset loses the 1440 twip margin first: 2160 gives 48px, anything below 1440 gives
    // 0. The other three are converted as they are.
    const uint32_t top = Px(RecU16(n, 4)), left = ElementLeft(RecU16(n, 2));
    const uint32_t width = Px(RecU16(n, 6)), height = Px(RecU16(n, 8));
    const uint16_t back = RecU16(n, 16);
    const uint32_t flags = RecU32(n, 22);
    std::string div;
    if (s == kSigLayoutText) {
      div = "<div class=\"RTLayoutTxt\" style=\"" + open;
      div += RenderFmt("position:absolute;top:%upx;left:%upx;z-index:2; ", top, left);
      div += RenderFmt("width:%upx;height:%upx; ", width, height);
      div += ElementFont(ri, n);
      // The colour is written only when bit 0x0001 is set and neither 0x0004 nor 0x0008 is; back
      // 0x0005 therefore writes none.
      if ((back & 0x0001) && !(back & 0x000C))
        div += RenderFmt("background-color:rgb(%d,%d,%d); ", RecU8(n, 18), RecU8(n, 19), RecU8(n, 20));
      div += AlignDeclarations(flags);
      // Bit 0x10000000 suppresses the border that bit 0x00000001 asks for.
      if ((flags & 0x00000001) && !(flags & 0x10000000)) div += "border:1px solid black;";
    } else {
      div = s == kSigLayoutField ? "<div class=\"RTLayoutFld\" style=\"" : "<div class=\"RTLayoutImg\" style=\"";
      div += open;
      // With the Outlook option the element gets no fixed top and, below, no height, so both
      // follow from the flow and the content.
      if (outlook) div += RenderFmt("position:absolute;top:auto;left:%upx;z-index:2;", left);
      else div += RenderFmt("position:absolute;top:%upx;left:%upx;z-index:2; ", top, left);
      div += outlook ? RenderFmt("width:%upx;", width) : RenderFmt("width:%upx;height:%upx; ", width, height);
      div += ElementFont(ri, n);
      if (s == kSigLayoutField) {
        if (back & 0x000D) div += "background-color:transparent; ";
        div += AlignDeclarations(flags);
      } else if (back & 0x000C) {
        div += "background-color:transparent; ";
      } else if (back & 0x0001) {
        div += RenderFmt("background-color:rgb(%d,%d,%d); ", RecU8(n, 18), RecU8(n, 19), RecU8(n, 20));
      }
    }
    Put(ri, div + close + "\">");
    ++openDivs;
    if (s == kSigLayoutText) {
      WriteTextBoxText(ri, n);
    } else {
      // Tags the element's writer leaves open must be closed inside this div, or they would reach
      // into the next element.
      closetag_info* before = PendingCloseTagTop(ri);
      // A failing element does not stop the region; its status is replaced by that of the next
      // field or graphic.
      status = RenderElementContent(ri, n, level);
      CloseOpenedSince(ri, before);
    }
    Put(ri, "</div>");
    --openDivs;
  }
  for (; openDivs > 0; --openDivs) Put(ri, "</div>");
  // Steps over the region's end record so that the caller's walk does not meet it again.
  ri->run.current_node = n != nullptr ? n->next : nullptr;
  return status;
}

void ListLayerWriters(RenderWriterFn* table) {
  ListRenderWriter(table, RenderSlot::kLayer, &LayerWriter);
  ListRenderWriter(table, RenderSlot::kLayout, &LayoutWriter);
}
