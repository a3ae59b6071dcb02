// The body walker of the HTML import: dispatch, paragraphs and their definitions, line breaks, font elements,
// headings and rules.
#include "import/bodywalker.h"
#include "import/html_links.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "builders/links.h"
#include "editing/alterinfo.h"
#include "import/csscascade.h"
#include "import/csslength.h"
#include "import/cssparse.h"
#include "import/htmlimport.h"
#include "import/importnodes.h"
#include "import/treequery.h"
#include "import/walkstate.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "platform/text/charset.h"
#include "richtext/lengths.h"
#include "richtext/pabdef.h"
#include "richtext/pabstring.h"
#include "richtext/rtitemi.h"
#include "session/escape.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

htmlbodyentries_info g_entries{};

// ---- small tree tests ----

bool IsHeading(const htmlnode_info* n) {
  return n != nullptr && n->element != nullptr && (n->element[0] == 'h' || n->element[0] == 'H') &&
         n->element[1] >= '1' && n->element[1] <= '6' && n->element[2] == '\0';
}

// The block (a heading, a paragraph, a list...) a link opens with (only blank text before it), or null. The link's
// hotspot starts in the block's paragraph, where its text shows: started before the block, it would open in the
// paragraph before it and show there as an empty link.
const htmlnode_info* LeadingBlockOfLink(const htmlimport_info* info, const htmlnode_info* a) {
  if (GetAttributeValue(a, "href") == nullptr) return nullptr;
  for (const htmlnode_info* c = a->first_child; c != nullptr; c = c->next) {
    if (c->type == kHtmlText) {
      const char* t = NodeTextData(info->lexer, c);
      for (uint32_t i = 0; i < NodeTextLength(c); ++i)
        if (t[i] != ' ' && t[i] != '\n' && t[i] != '\r' && t[i] != '\t') return nullptr;
      continue;
    }
    return IsParagraphBlock(c) ? c : nullptr;
  }
  return nullptr;
}

bool IsStartTagNamed(const htmlnode_info* n, const char* name) {
  return n != nullptr && n->type == kHtmlStartTag && IsNamed(n, name);
}

bool IsDivOrP(const htmlnode_info* n) { return IsNamed(n, "div") || IsNamed(n, "p"); }

// An empty element that carries only an id: a place to link to (a named anchor).
bool IsAnchorMark(const htmlnode_info* n) {
  return n != nullptr && n->first_child == nullptr && n->attributes != nullptr &&
         n->attributes->next == nullptr && NoCaseCmp(n->attributes->name, "id") == 0 &&
         n->attributes->value != nullptr && n->attributes->value[0] != '\0';
}

// A mark of a place and nothing more: an empty named anchor (an a without a link), or an empty div or span that
// carries only an id.
bool IsPlaceMark(const htmlnode_info* n) {
  if (n == nullptr || n->type != kHtmlStartTag || n->first_child != nullptr) return false;
  if (IsNamed(n, "a")) return GetAttributeValue(n, "name") != nullptr && GetAttributeValue(n, "href") == nullptr;
  return (IsNamed(n, "div") || IsNamed(n, "span")) && IsAnchorMark(n);
}

// An empty div that carries only an id: a named anchor, no block. (Within a line our renderer writes the mark as an
// empty span, which is no block either.)
bool IsAnchorDiv(const htmlnode_info* n) { return IsNamed(n, "div") && IsAnchorMark(n); }

// The block, or the link that opens with it: that link holds the block in the link's own place (first in a cell,
// an item or the body, or after what the link follows).
const htmlnode_info* PlaceOfBlock(const htmlimport_info* info, const htmlnode_info* block) {
  return IsNamed(block->parent, "a") && LeadingBlockOfLink(info, block->parent) == block ? block->parent : block;
}

// A paragraph block, or a link that opens with one (its paragraph starts with the block).
bool StartsParagraphBlock(const htmlimport_info* info, const htmlnode_info* n) {
  return IsParagraphBlock(n) || (IsNamed(n, "a") && LeadingBlockOfLink(info, n) != nullptr);
}

// The element's next sibling is a paragraph block, or a br followed by one.
bool ParagraphBlockFollows(const htmlimport_info* info, const htmlnode_info* n) {
  const htmlnode_info* next = n->next;
  if (next == nullptr) return false;
  if (StartsParagraphBlock(info, next)) return true;
  return IsNamed(next, "br") && StartsParagraphBlock(info, next->next);
}

// Every attribute is dir (empty or "ltr") or align (empty or "left"), compared with case.
bool HasOnlyPlainAttributes(const htmlnode_info* n) {
  for (const htmlattr_info* a = n->attributes; a != nullptr; a = a->next) {
    const char* v = a->value != nullptr ? a->value : "";
    if (std::strcmp(a->name, "dir") == 0 && (v[0] == '\0' || std::strcmp(v, "ltr") == 0)) continue;
    if (std::strcmp(a->name, "align") == 0 && (v[0] == '\0' || std::strcmp(v, "left") == 0)) continue;
    return false;
  }
  return true;
}

// A CSS property of the element (both sheets) as a string; empty when absent.
std::string Css(htmlimport_info* info, htmlnode_info* n, const char* name, bool sheets = true) {
  int owned = 0;
  const char* v = GetCssProperty(n, name, &owned, sheets ? info->style_sheet : nullptr,
                                 sheets ? info->style_sheet2 : nullptr);
  std::string out = v != nullptr ? v : "";
  if (owned) FreeCssValue(v);
  return out;
}

bool HasCss(htmlimport_info* info, htmlnode_info* n, const char* name, bool sheets, std::string* value) {
  int owned = 0;
  const char* v = GetCssProperty(n, name, &owned, sheets ? info->style_sheet : nullptr,
                                 sheets ? info->style_sheet2 : nullptr);
  if (v == nullptr) return false;
  *value = v;
  if (owned) FreeCssValue(v);
  return true;
}


void Trace(uint16_t above, const char* format, const char* name) {
  if (DebugLevel > above) LogTraceAbove(above, format, name != nullptr ? name : "");
}

// ---- records ----

bool IsTextRunNode(const cdrecord_info* r) { return r != nullptr && IsTextRunRecord(r->signature); }

NotesStatus EmptyRun(alter_info* ai, htmlimport_info* info, bool defaultFont = false) {
  if (info->status != 0) return info->status;
  NotesStatus s = AppendTextRunNode(nullptr, 0, defaultFont ? nullptr : ImportTextHeader(ai), info);
  if (s != 0) info->status = s;
  return s;
}

NotesStatus ZeroByteRun(alter_info* ai, htmlimport_info* info) {
  if (info->status != 0) return info->status;
  const char zero = '\0';
  NotesStatus s = AppendTextRunNode(&zero, 1, ImportTextHeader(ai), info);
  if (s != 0) info->status = s;
  return s;
}

void AnchorClose(alter_info* ai, htmlimport_info* info);

// A web link's hotspot does not run on over a paragraph break (its rendering would end the link with a line break
// there): the link's hotspot ends before the break, and the link goes on in a hotspot of its own at its next text
// or picture. A file's hotspot stays one hotspot.
void EndLinkBeforeBreak(alter_info* ai, htmlimport_info* info) {
  htmlnode_info* link = info->anchor_element;
  if (!info->anchor_hotspot_open || info->in_anchor_text || info->anchor_file_hotspot || link == nullptr) return;
  AnchorClose(ai, info);
  info->link_to_open = link;
}

NotesStatus WriteParagraph(alter_info* ai, htmlimport_info* info) {
  EndLinkBeforeBreak(ai, info);
  return WriteImportRecord(ai, info, ai->paragraph_record, SIG_CD_PARAGRAPH, 2);
}

NotesStatus WriteReference(alter_info* ai, htmlimport_info* info) {
  return WriteImportRecord(ai, info, ai->current_pab_reference, SIG_CD_PABREFERENCE, 4);
}

uint16_t DefinitionLength(const uint8_t* d) {
  const uint16_t n = le::U16(d, 2);
  return n >= kPabDefinitionBase && n <= kPabDefinitionMax ? n : kPabDefinitionMax;
}

NotesStatus WriteDefinition(alter_info* ai, htmlimport_info* info, uint8_t* d) {
  const uint16_t n = DefinitionLength(d);
  le::PutU16(d, 2, n);
  return WriteImportRecord(ai, info, d, SIG_CD_PABDEFINITION, n);
}

// Before a paragraph style is parsed: the apply switch on, the flag words of both request images cleared, the
// first mask 134 inside a table (0 outside), the fifth 4 and the others 0. The shifts and list words of an earlier
// paragraph are cleared too, so that a blockquote's indent does not carry over into the paragraphs after it.
void ResetParagraphRequest(alter_info* ai, bool inTable) {
  pabrequest_info& r = ai->pab_request;
  r.apply = 1;
  for (_CDPABDEFEXT& d : r.definitions) {
    d.pab.Flags = 0;
    d.pab.Flags2 = 0;
  }
  r.masks[0] = inTable ? 134 : 0;
  r.masks[1] = r.masks[2] = r.masks[3] = r.masks[5] = 0;
  r.masks[4] = 4;
  r.list_set[0] = r.list_set[1] = r.list_clear[0] = r.list_clear[1] = 0;
  r.shift_left = r.shift_right = r.shift_left_percent = r.shift_right_percent = 0;
}

void ParseRequest(alter_info* ai, htmlimport_info* info, const std::string& text) {
  // The parse is a function of the text and the request it starts from, and a document's paragraphs mostly repeat
  // both (its paragraphs, headings and list items take turns): the last few parses are kept and their results
  // reused for the same start and text.
  struct KeptParse {
    std::string text;
    pabrequest_info before, after;
    bool valid = false;
  };
  thread_local KeptParse kept[4];
  thread_local unsigned next = 0;
  pabrequest_info& r = ai->pab_request;
  for (const KeptParse& k : kept) {
    if (k.valid && k.text == text && std::memcmp(&k.before, &r, sizeof r) == 0) {
      std::memcpy(&r, &k.after, sizeof r);
      (void)info;
      return;
    }
  }
  KeptParse& k = kept[next++ % 4];
  std::memcpy(&k.before, &r, sizeof r);
  k.text = text;
  ParseParagraphRequest(ItemOfRun(ai), text.c_str(), "", &r);
  std::memcpy(&k.after, &r, sizeof r);
  k.valid = true;
  (void)info;
}

void ApplyRequest(alter_info* ai, uint8_t* d) {
  pabrequest_info& r = ai->pab_request;
  _CDPABDEFEXT p;
  std::memcpy(&p, d, sizeof p);
  auto shift = [](int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); };
  const uint16_t* m = r.masks;
  ApplyParagraphProperties(&p, &r.definitions[0], m[kPabMaskSet], m[kPabMaskClear], m[kPabMaskSet2],
                           m[kPabMaskClear2], m[kPabMaskSet3], m[kPabMaskClear3],
                           static_cast<uint16_t>(r.list_set[0]), static_cast<uint16_t>(r.list_clear[0]),
                           shift(r.shift_left), shift(r.shift_right), shift(r.shift_left_percent),
                           shift(r.shift_right_percent), &r.given[0], r.apply, 1);
  std::memcpy(d, &p, sizeof p);
}

// A copy of the current definition with the next free id.
void NewParagraphDefinition(alter_info* ai, uint8_t out[kPabDefinitionMax]) {
  FindHighestPABID(ai);
  std::memcpy(out, ai->current_pab, kPabDefinitionMax);
  if (ai->highest_pab_id < ai->pab_id_base) ai->highest_pab_id = ai->pab_id_base;
  ++ai->highest_pab_id;
  le::PutU16(out, 4, ai->highest_pab_id);
}

uint16_t DefinitionFlags(const uint8_t* d) { return le::U16(d, 62); }
void SetDefinitionFlags(uint8_t* d, uint16_t flags) { le::PutU16(d, 62, flags); }

// Inside a table: the offsets at 70 and 74 lose one inch each when they have one (definitions long enough to hold
// them).
void LowerTableOffsets(uint8_t* d) {
  if (DefinitionLength(d) < kPabExtFirstLineOffset + 2) return;
  for (size_t at : {kPabExtLeftOffset, kPabExtFirstLineOffset}) {
    const int16_t v = static_cast<int16_t>(le::U16(d, at));
    if (v >= 1440) le::PutU16(d, at, static_cast<uint16_t>(v - 1440));
  }
}

// ---- the border record of a block ----

void WriteBorder(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  std::string text;
  CalcBorderSetFromHTML(info, node, text, 1);
  if (text.empty()) return;
  uint8_t record[58] = {0};
  le::PutU16(record, 0, SIG_CD_BORDERINFO);
  le::PutU16(record, 2, 58);
  if (ParseBorderProperties(info->session, SIG_CD_BORDERINFO, record, sizeof record, text.c_str(), 1) != 0) {
    LogTraceAbove(2, "Border '%s' left out", text.c_str());
    return;
  }
  WriteImportRecord(ai, info, record, SIG_CD_BORDERINFO, 58);
}

// ---- line breaks ----

// An inline element that only styles its text (as our renderer writes around a run: its font and its styles).
bool IsFontElement(const htmlnode_info* n) {
  if (n == nullptr || n->type != kHtmlStartTag) return false;
  switch (n->tag) {
    case kTagSpan: case kTagFont: case kTagB: case kTagStrong: case kTagI: case kTagEm: case kTagU: case kTagCode:
    case kTagTt: case kTagKbd: case kTagSamp: case kTagVar: case kTagS: case kTagStrike: case kTagSub: case kTagSup:
    case kTagSmall: case kTagBig:
      return true;
    default:
      return false;
  }
}

bool IsEmptyParagraphMark(const htmlimport_info* info, const htmlnode_info* node);
const htmlnode_info* EmptyParagraphMarkBlock(const htmlimport_info* info, const htmlnode_info* node);
bool ClosesEmptyParagraphMark(htmlimport_info* info, htmlnode_info* br);
bool IsBorderedBreakMark(const htmlimport_info* info, const htmlnode_info* node);
bool ClosesLineBreakParagraphMark(htmlimport_info* info, htmlnode_info* br);

// The last record of a picture: the end of its bracket, or its own last record where it has none.
bool IsPictureEnd(const cdrecord_info* r) {
  if (r->signature == SIG_CD_END) return r->length >= 6 && r->data != nullptr && le::U16(r->data, 4) == SIG_CD_GRAPHIC;
  return r->signature == SIG_CD_GRAPHIC || r->signature == SIG_CD_IMAGESEGMENT;
}

// A text of blanks alone (or none).
bool IsBlankNode(const htmlimport_info* info, const htmlnode_info* n) {
  if (n->type != kHtmlText) return false;
  const char* t = NodeTextData(info->lexer, n);
  for (uint32_t i = 0; i < NodeTextLength(n); ++i)
    if (t[i] != ' ' && t[i] != '\n' && t[i] != '\r' && t[i] != '\t') return false;
  return true;
}

// Whether text of the same block follows the break, past the ends and starts of the elements that only style text
// (the break is between two lines of text, not the last one of its block).
bool TextFollowsInLine(const htmlimport_info* info, const htmlnode_info* br) {
  const htmlnode_info* n = br;
  while (n->next == nullptr && IsFontElement(n->parent)) n = n->parent;
  const htmlnode_info* after = n->next;
  while (IsFontElement(after) && after->first_child != nullptr) after = after->first_child;
  return after != nullptr && after->type == kHtmlText && after->end > after->start && !IsBlankNode(info, after);
}

void LineBreak(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  // The line break a paragraph holds alone, written as the mark of an empty paragraph.
  if (ClosesLineBreakParagraphMark(info, node)) {
    TextFontOfNode(ai, info, node);
    ZeroByteRun(ai, info);
    return;
  }
  const htmlnode_info* parent = node->parent;
  const bool last = node->next == nullptr;
  // The last break of a div or list item, also inside the elements that close with it, ends the block and shows
  // nothing; at the end of the page the last break of a div is a line of its own (our pages write the closing
  // break of a paragraph twice only where another paragraph follows).
  const htmlnode_info* closing = parent;
  while (last && IsFontElement(closing) && closing->next == nullptr) closing = closing->parent;
  bool pageEnd = true;
  for (const htmlnode_info* n = closing; pageEnd && n != nullptr && n->type != kHtmlRoot && n->tag != kTagBody;
       n = n->parent)
    pageEnd = n->next == nullptr;
  // The line break of a paragraph that holds only that, in a block with a border, is the paragraph's text.
  const bool bordered = node->prev != nullptr && node->prev->type == kHtmlText && IsBorderedBreakMark(info, node->prev);
  // The mark in an item of a bulleted list that shows its bullet is an item holding only a line break (an empty
  // item is written without its bullet): the break is the item's text, also inside the item's run. A numbered item
  // shows its number either way: there the mark stays an empty item's.
  const htmlnode_info* mark =
      node->prev != nullptr && node->prev->type == kHtmlText ? EmptyParagraphMarkBlock(info, node->prev) : nullptr;
  const bool itemBreak = IsNamed(mark, "li") && IsNamed(mark->parent, "ul");
  const bool noBreak = !bordered && ((last && IsNamed(closing, "div") && !pageEnd) ||
                       (last && closing != parent && IsNamed(closing, "li") && !itemBreak) ||
                       IsParagraphBlock(node->next) ||
                       ClosesEmptyParagraphMark(info, node));
  // A paragraph that has grown too long ends at a line break it shows; a break that shows nothing (one closing its
  // block) ends no line, and the block's own end closes the paragraph.
  if (!noBreak && info->para_text_count > kParagraphTextMax) {
    WriteParagraph(ai, info);
    WriteReference(ai, info);
    EmptyRun(ai, info);
    info->para_text_count = 0;
    return;
  }
  if (noBreak) {
    // Right after a table or a picture the block needs no run of its own: an empty one would be written as an
    // empty span, which a reading of that page drops.
    const cdrecord_info* at = info->records.insertion;
    if (at != nullptr && !IsTextRunNode(at) && !IsTableEndRecord(at->signature) && !IsPictureEnd(at))
      EmptyRun(ai, info);
    return;
  }
  // The break the text before it ended its run with.
  if (node->prev != nullptr && BreakEndsTextRun(info, node->prev)) return;
  // In the font of the elements around it (not the one of the text before it, which may have been a heading's; a
  // break that opens preformatted text is in that text's font). A break between lines of text in one element is in
  // that text's colour too: the lines stay one run of one colour, as the same lines of preformatted text are.
  if (!info->in_head && info->status == 0 && TextFollowsInLine(info, node)) {
    const NotesStatus status = LineBreakRunOfNode(ai, info, node);
    if (status != 0) info->status = status;
    return;
  }
  if (!info->in_head) TextFontOfNode(ai, info, node);
  ZeroByteRun(ai, info);
}

// ---- font elements ----

void FontEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  uint8_t* font = ImportTextFont(ai);
  info->font_color[0] = '\0';
  std::memcpy(font, &info->font_stack[info->font_level < 10 ? info->font_level : 9], 4);
  for (const htmlattr_info* a = node->attributes; a != nullptr; a = a->next) {
    if (a->value == nullptr || a->value[0] == '\0') continue;
    if (NoCaseCmp(a->name, "face") == 0) {
      font[0] = FaceOfFontElementName(ai, info, a->value);
    } else if (NoCaseCmp(a->name, "size") == 0) {
      const char* v = a->value;
      const char sign = v[0];
      const int number = std::atoi(sign == '+' || sign == '-' ? v + 1 : v);
      font[3] = FontSizeFromHtmlSize(info, number, sign, font[3]);
    } else if (NoCaseCmp(a->name, "color") == 0) {
      std::snprintf(info->font_color, sizeof info->font_color, "%s", a->value);
    }
  }
  if (info->font_level < 9) ++info->font_level;
  std::memcpy(&info->font_stack[info->font_level], font, 4);
}

void FontRestore(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  if (info->font_level > 0) info->font_level = info->font_level >= 9 ? 8 : info->font_level - 1;
  std::memcpy(ImportTextFont(ai), &info->font_stack[info->font_level], 4);
  info->font_color[0] = '\0';
  for (const htmlnode_info* p = node->parent; p != nullptr && info->font_color[0] == '\0'; p = p->parent) {
    if (!IsNamed(p, "font")) continue;
    for (const htmlattr_info* a = p->attributes; a != nullptr; a = a->next)
      if (NoCaseCmp(a->name, "color") == 0 && a->value != nullptr && a->value[0] != '\0')
        std::snprintf(info->font_color, sizeof info->font_color, "%s", a->value);
  }
}

// ---- blocks ----

// The block's font-size (or that of a span that is its first child) applied to the text font.
void BlockFontSize(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  std::string size;
  if (!HasCss(info, node, "font-size", true, &size)) {
    if (!(IsNamed(node->first_child, "span") && HasCss(info, node->first_child, "font-size", true, &size))) return;
  }
  uint8_t* font = ImportTextFont(ai);
  font[3] = FontSizeFromCss(info, size.c_str(), font[3]);
}

// Looks back from the node before the cursor for the cell's own definition (table cells only).
cdrecord_info* LookBackForCellDefinition(htmlimport_info* info) {
  cdrecord_info* r = info->records.insertion != nullptr ? info->records.insertion->previous : nullptr;
  while (r != nullptr && !IsTableCellRecord(r->signature) && r->signature != SIG_CD_PABDEFINITION &&
         !IsTextRunRecord(r->signature))
    r = r->previous;
  return r;
}

void UnlinkImportRecord(htmlimport_info* info, cdrecord_info* node) {
  cdcursor_info& c = info->records;
  if (c.insertion == node) c.insertion = node->previous;
  if (c.head == node) c.head = node->next;
  if (c.tail == node) c.tail = node->previous;
  if (c.last == node) c.last = nullptr;
  RemoveRecordNode(node);
}

// Removes the cell's own definition; the records that follow go on after the record before it. When the cell's
// reference to it and its empty run stand right after it, at the cursor, they go too (the block's paragraph takes
// their place) and the answer is true; otherwise they stay and still name the definition's id.
bool RemoveCellDefinition(htmlimport_info* info, cdrecord_info* definition) {
  cdcursor_info& c = info->records;
  cdrecord_info* reference = definition->next;
  cdrecord_info* run = reference != nullptr ? reference->next : nullptr;
  const bool whole = reference != nullptr && run != nullptr && run == c.insertion &&
                     reference->signature == SIG_CD_PABREFERENCE && reference->length >= 4 &&
                     definition->length >= 6 && le::U16(reference->data, 2) == le::U16(definition->data, 4) &&
                     IsTextRunRecord(run->signature) && run->length <= 8;
  if (whole) {
    UnlinkImportRecord(info, run);
    UnlinkImportRecord(info, reference);
  }
  cdrecord_info* before = definition->previous;
  UnlinkImportRecord(info, definition);
  c.insertion = before;
  return whole;
}

// The column width of the cell the cursor stands in (right margin of a definition inside a table).
uint16_t EnclosingColumnWidth(htmlimport_info* info) {
  int level = info->table_level;
  for (cdrecord_info* r = info->records.insertion; r != nullptr; r = r->previous) {
    if (IsTableEndRecord(r->signature)) {
      ++level;
    } else if (IsTableBeginRecord(r->signature)) {
      --level;
    } else if (IsTableCellRecord(r->signature) && level == info->table_level) {
      const uint8_t column = r->length > 3 ? r->data[3] : 0;
      if (column >= kImportGridColumns || info->session == nullptr || info->session->globals == nullptr) return 0;
      return info->session->globals->column_widths[column];
    }
  }
  return 0;
}

// The headings being walked.
thread_local int t_heading_depth = 0;

// Paragraph start of a block (also used by blocks that always start one). The first block of the body writes no
// paragraph break unless `breakFirst` asks for one.
void StartParagraph(alter_info* ai, htmlimport_info* info, htmlnode_info* node, bool breakFirst = false) {
  const bool inTable = info->table_level >= 1;
  ResetParagraphRequest(ai, inTable);
  std::string style;
  BuildParagraphStyle(info, node, style, true);
  ParseRequest(ai, info, style);
  uint8_t d[kPabDefinitionMax];
  NewParagraphDefinition(ai, d);
  SetDefinitionFlags(d, DefinitionFlags(d) & ~0x07FE);
  // The first block of a cell takes the place of the cell's own definition; where the cell's reference to it
  // stays after the block's text, the block's definition takes its id too.
  uint16_t cellDefinitionId = 0;
  const htmlnode_info* place = PlaceOfBlock(info, node);
  if (inTable && (IsNamed(place->parent, "td") || IsNamed(place->parent, "th")) && place->prev == nullptr) {
    cdrecord_info* found = LookBackForCellDefinition(info);
    // (A definition a list took over, the cell's own or not, stays the list's: a cell inside a list item finds it.)
    const bool listsOwn = std::find(std::begin(info->list_pabdefs), std::end(info->list_pabdefs), found) !=
                          std::end(info->list_pabdefs);
    if (found != nullptr && !listsOwn && found->signature == SIG_CD_PABDEFINITION && found->length >= 6 &&
        found->data != nullptr) {
      const uint16_t id = le::U16(found->data, 4);
      if (!RemoveCellDefinition(info, found)) cellDefinitionId = id;
    }
  }
  ApplyRequest(ai, d);
  if (cellDefinitionId != 0) le::PutU16(d, 4, cellDefinitionId);
  // Page breaks come from the element's own inline style only.
  std::string v;
  if (info->page_break_pending) {
    SetDefinitionFlags(d, DefinitionFlags(d) | 0x0001);
    info->page_break_pending = 0;
  } else if (HasCss(info, node, "page-break-before", false, &v)) {
    if (ContainsNoCase(v, "always")) SetDefinitionFlags(d, DefinitionFlags(d) | 0x0001);
    info->page_break_pending = 0;
  } else if (HasCss(info, node, "page-break-after", false, &v)) {
    info->page_break_pending = ContainsNoCase(v, "always") ? 1 : 0;
  } else {
    info->page_break_pending = 0;
  }
  const bool firstInBody = place->prev == nullptr && IsStartTagNamed(place->parent, "body") && !breakFirst;
  if (!firstInBody && !(info->records.insertion != nullptr && info->records.insertion->signature == SIG_CD_PARAGRAPH))
    WriteParagraph(ai, info);
  SetPabRefId(ai, le::U16(d, 4));
  // Outside a heading, the definition from before the last heading is no longer the one of the block around what
  // follows (a table in this block takes the block's own).
  if (t_heading_depth == 0) info->saved_pabid = 0;
  // Inside a table the request's offsets already count from the cell (BuildParagraphStyle adds no page inch
  // there): lowering them again would take an inch off every margin of an inch or more, and none off a smaller one.
  if (inTable && le::U16(d, 16) == 0) le::PutU16(d, 16, EnclosingColumnWidth(info));
  WriteDefinition(ai, info, d);
  WriteReference(ai, info);
  WriteBorder(ai, info, node);
  BlockFontSize(ai, info, node);
  EmptyRun(ai, info);
  info->para_text_count = 0;
}

// Whether the nearest div around the node opened a collapsible section.
bool SectionOpenedAround(const htmlnode_info* node) {
  for (const htmlnode_info* p = node->parent; p != nullptr; p = p->parent)
    if (IsNamed(p, "div")) return p->element_record != nullptr;
  return false;
}

// The paragraph at the import's cursor already holds text: a text run with characters since the last paragraph,
// or the run of an empty paragraph our renderer marked (that paragraph is the page's and holds nothing more).
bool ParagraphHoldsText(const htmlimport_info* info) {
  for (const cdrecord_info* n = info->records.insertion != nullptr ? info->records.insertion : info->records.tail;
       n != nullptr; n = n->previous) {
    if (n->signature == SIG_CD_PARAGRAPH) return false;
    if ((n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT) && n->length > 8) return true;
    if (n == info->empty_paragraph_run) return true;
  }
  return false;
}

// The block holds nothing but the mark of an empty paragraph (its text inside spans that hold nothing else).
bool HoldsOnlyEmptyParagraphMark(const htmlimport_info* info, const htmlnode_info* block) {
  if (!IsDivOrP(block)) return false;
  const htmlnode_info* n = block->first_child;
  while (n != nullptr && IsNamed(n, "span") && n->next == nullptr) n = n->first_child;
  return n != nullptr && n->type == kHtmlText && n->end > 0 && IsEmptyParagraphMark(info, n);
}

// The definition in force spaces its paragraphs (space above or below, or between lines) or, outside tables,
// indents them past the page's inch: a table in it is rendered in a block with that spacing or margin, which a
// plain block around the table does not ask for.
bool CurrentDefinitionSpacedOrIndented(const alter_info* ai, const htmlimport_info* info) {
  const uint16_t id = PabRefId(ai);
  for (const cdrecord_info* r = info->records.insertion != nullptr ? info->records.insertion : info->records.tail;
       r != nullptr; r = r->previous) {
    if (r->signature != SIG_CD_PABDEFINITION || r->data == nullptr || r->length < 14 || le::U16(r->data, 4) != id)
      continue;
    if (le::U16(r->data, 8) != 0 || le::U16(r->data, 10) != 0 || le::U16(r->data, 12) != 0) return true;
    if (info->table_level != 0 || r->length < 16) return false;
    // The left margin: the offset when the definition holds one in use, else the margin itself.
    const bool offset = r->length >= kPabExtLeftOffset + 2 && (le::U16(r->data, 68) & 0x0004) != 0;
    return le::U16(r->data, offset ? kPabExtLeftOffset : 14) > 1440;
  }
  return false;
}

// The paragraph definition `id` runs right to left.
bool DefinitionRightToLeft(const htmlimport_info* info, uint16_t id) {
  for (const cdrecord_info* r = info->records.insertion != nullptr ? info->records.insertion : info->records.tail;
       r != nullptr; r = r->previous) {
    if (r->signature != SIG_CD_PABDEFINITION || r->data == nullptr || r->length < 6 || le::U16(r->data, 4) != id)
      continue;
    return r->length >= 70 && (le::U16(r->data, 68) & 0x4000) != 0;
  }
  return false;
}

// Right-to-left text, or a right-to-left definition, is written before the cursor.
bool RightToLeftBefore(const htmlimport_info* info) {
  for (const cdrecord_info* r = info->records.insertion != nullptr ? info->records.insertion : info->records.tail;
       r != nullptr; r = r->previous) {
    if (r->signature == SIG_CD_BIDI_TEXT) return true;
    if (r->signature == SIG_CD_PABDEFINITION && r->data != nullptr && r->length >= 70 &&
        (le::U16(r->data, 68) & 0x4000) != 0)
      return true;
  }
  return false;
}

}  // namespace

bool BlockNamesRightToLeft(htmlimport_info* info, htmlnode_info* node) {
  const char* dir = GetAttributeValue(node, "dir");
  if (dir != nullptr) return NoCaseCmp(dir, "rtl") == 0;
  return NoCaseCmp(Css(info, node, "direction").c_str(), "rtl") == 0;
}

namespace {

// The direction an element names itself (its dir attribute, else its direction property): 'r', 'l', or 0 for none.
char NamedDirection(htmlimport_info* info, htmlnode_info* n) {
  if (n == nullptr || n->type != kHtmlStartTag) return 0;
  if (const char* dir = GetAttributeValue(n, "dir"); dir != nullptr && dir[0] != '\0')
    return NoCaseCmp(dir, "rtl") == 0 ? 'r' : 'l';
  const std::string direction = Css(info, n, "direction");
  if (direction.empty()) return 0;
  return NoCaseCmp(direction.c_str(), "rtl") == 0 ? 'r' : 'l';
}

// The direction a block shows in: the one it names, else the nearest one named up the tree.
bool ShowsRightToLeft(htmlimport_info* info, htmlnode_info* node) {
  for (htmlnode_info* n = node; n != nullptr; n = n->parent)
    if (const char d = NamedDirection(info, n)) return d == 'r';
  return false;
}

}  // namespace

bool ShowsRightToLeftOf(htmlimport_info* info, htmlnode_info* node) { return ShowsRightToLeft(info, node); }

namespace {

// The block's direction: its dir attribute, else its direction property, else the direction the blocks around it
// name (div, p, blockquote and center, as its text runs read theirs): a block inside a right-to-left one runs right
// to left too.
void ReadBlockDirection(htmlimport_info* info, htmlnode_info* node) {
  char named = 0;
  for (htmlnode_info* n = node; n != nullptr && named == 0; n = n->parent) {
    if (n != node && !IsNamed(n, "div") && !IsNamed(n, "p") && !IsNamed(n, "blockquote") && !IsNamed(n, "center"))
      break;
    named = NamedDirection(info, n);
  }
  info->rtl_text = named == 'r' ? 1 : 0;
}

int BlockEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth) {
  const char* cls = GetAttributeValue(node, "class");
  if (cls != nullptr && cls[0] != '\0') {
    const bool content = std::strncmp(cls, "sctnc", 5) == 0;
    if (std::strstr(cls, "sctnh-") != nullptr || content) {
      // A header's text is its section's title; where no section was made of it, it stays text.
      if (!content && SectionOpenedAround(node)) info->skip_children = 1;
      return kWalkChildren;
    }
    if (NoCaseCmp(cls, "RTTabUL") == 0) {
      info->skip_children = 1;
      return kWalkChildren;
    }
  }
  if (IsNamed(node, "pre")) info->in_pre = 1;
  Trace(2, "%s: Step 1", node->element);
  ReadBlockDirection(info, node);
  const bool div = IsNamed(node, "div");
  if (div && IsPositionedElement(info, node, 0)) {
    if (NoCaseCmpN(Css(info, node, "visibility").c_str(), "hid", 3) != 0) {
      if (g_entries.layer != nullptr) {
        g_entries.layer(ai, info, node, depth + 1);
      } else {
        Trace(2, "No converter for the layer %s: walked as plain content", node->element);
        WritePlainBreak(ai, info);
      }
    }
    return kWalkChildren;
  }
  if (div && g_entries.section != nullptr) {
    const int step = g_entries.section(ai, info, node, depth + 1);
    if (step == kWalkHandled) return kWalkChildren;
    if (step != kWalkChildren) return step;
  }
  // Does the element start a paragraph?
  const bool plain = HasOnlyAttributePairs(node, "align", "left", "dir", "ltr", 1) != 0;
  const bool divOrP = IsDivOrP(node);
  const htmlnode_info* place = PlaceOfBlock(info, node);
  const htmlnode_info* parent = place->parent;
  const bool first = place->prev == nullptr;
  const htmlnode_info* only = node->first_child != nullptr && node->first_child->next == nullptr ? node->first_child
                                                                                              : nullptr;
  // A section's content: the section's own paragraph is written with it and our renderer writes its text with no
  // block around it (an empty one vanishes in the parse), so every block inside is a paragraph of its own.
  const char* parentClass = parent != nullptr ? GetAttributeValue(parent, "class") : nullptr;
  const bool sectionContent = parentClass != nullptr && std::strncmp(parentClass, "sctnc", 5) == 0;
  // The first block of the body, as our renderer writes an item's first paragraphs: the paragraph that opens the
  // item names no alignment, and a later one does, so a first block naming align="left" follows the blank
  // paragraph the rendering leaves out (it starts a paragraph after a break). A blank paragraph, or one holding a
  // table, with a definition of its own opens the rendering in a block without alignment: such a first block
  // starts that paragraph (with no break before it), so that the blank paragraph is not lost and the table does
  // not start a paragraph after it.
  const bool tableFirst = node->first_child != nullptr && IsNamed(node->first_child, "table");
  const bool firstOfBody = divOrP && first && IsNamed(parent, "body");
  const bool bodyFirst = firstOfBody && HasOnlyPlainAttributes(node);
  const char* align = firstOfBody ? GetAttributeValue(node, "align") : nullptr;
  const bool namesLeft = align != nullptr && std::strcmp(align, "left") == 0;
  const bool ownDefinition =
      bodyFirst && !namesLeft && (tableFirst || (node->next != nullptr && HoldsOnlyEmptyParagraphMark(info, node)));
  bool paragraph = true;
  if (node->first_child == nullptr && first && IsNamed(parent, "body")) {
    paragraph = false;
  } else if (divOrP && only != nullptr && !IsAnchorDiv(only) &&
             (IsNamed(only, "div") || IsNamed(only, "p") || IsNamed(only, "ol") || IsNamed(only, "ul"))) {
    paragraph = false;
  } else if (plain && divOrP && (node->first_child == nullptr || tableFirst) && !ownDefinition) {
    paragraph = false;
  } else if (plain && divOrP && first && (IsDivOrP(parent) || IsNamed(parent, "center")) && node->next != nullptr &&
             !sectionContent) {
    paragraph = false;
  } else if (info->word2000_document && IsNamed(node, "p") && first && IsNamed(parent, "div")) {
    paragraph = false;
  } else if (plain && divOrP && first && IsDivOrP(parent) && !sectionContent) {
    paragraph = false;
  } else if (bodyFirst && !namesLeft && !ownDefinition) {
    paragraph = false;
  } else if (plain && divOrP && first && (IsNamed(parent, "td") || IsNamed(parent, "th"))) {
    paragraph = false;
  } else if (divOrP && first && IsNamed(parent, "li")) {
    // The item's own paragraph, in the list's definition: its first block writes its text there.
    paragraph = false;
  }
  // A block whose paragraph the rules above leave to an element inside it still keeps its words apart from text
  // the current paragraph already holds (a heading followed by a div holding a p). A table first inside the block
  // starts its own paragraph in the current definition, as it does with no block around it.
  if (!paragraph && divOrP && !(plain && tableFirst) && ParagraphHoldsText(info)) paragraph = true;
  // A table in a plain block does not take the direction of a right-to-left paragraph before it, or of a block
  // before it that names its direction (our rendering of a table after a title in a page holding right-to-left
  // text): unless the block inherits right to left, the table goes back to the page's own definition, as text does
  // after a paragraph, or else starts a paragraph of the block's own.
  if (!paragraph && plain && divOrP && tableFirst &&
      (DefinitionRightToLeft(info, PabRefId(ai)) || (IsDivOrP(node->prev) && NamedDirection(info, node->prev))) &&
      !ShowsRightToLeft(info, node)) {
    if (DefinitionRightToLeft(info, info->body_pabid)) paragraph = true;
    else SetPabRefId(ai, info->body_pabid);
  }
  // A plain block around a table after a block spaced or indented otherwise (our rendering of a table after a
  // title with space above it), or after a list (where the definition from before the list is current again),
  // gives the table a paragraph of its own, not the spacing or margin of the block before it.
  if (!paragraph && plain && divOrP && tableFirst && node->prev != nullptr &&
      (IsDivOrP(node->prev) || IsNamed(node->prev, "ol") || IsNamed(node->prev, "ul")) &&
      CurrentDefinitionSpacedOrIndented(ai, info))
    paragraph = true;
  // An empty block after one that holds only our renderer's mark of an empty paragraph is the next empty
  // paragraph (the parse drops the empty span our renderer writes in it), not a block to drop.
  if (!paragraph && divOrP && node->first_child == nullptr && HoldsOnlyEmptyParagraphMark(info, node->prev))
    paragraph = true;
  // Our renderer names the direction of every definition made after right-to-left text, and not that of the page's
  // own: a plain block after right-to-left text, with the page's own definition in force (after a table, or after
  // the empty paragraph that follows one), goes on in that definition; one of its own would come back naming its
  // direction.
  if (paragraph && plain && div && info->table_level == 0 && info->style_sheet == nullptr &&
      info->style_sheet2 == nullptr && !info->rtl_text && !info->page_break_pending && !firstOfBody &&
      PabRefId(ai) == info->body_pabid && !DefinitionRightToLeft(info, info->body_pabid) &&
      NamedDirection(info, node) == 0 && !ShowsRightToLeft(info, node) && RightToLeftBefore(info)) {
    if (!(info->records.insertion != nullptr && info->records.insertion->signature == SIG_CD_PARAGRAPH))
      WriteParagraph(ai, info);
    WriteReference(ai, info);
    BlockFontSize(ai, info, node);
    EmptyRun(ai, info);
    info->para_text_count = 0;
    return kWalkChildren;
  }
  if (paragraph) StartParagraph(ai, info, node, namesLeft);
  return kWalkChildren;
}

// The current definition becomes left-aligned and a copy of it starts the paragraph after a div or pre.
void LeftAlignedParagraphAfter(alter_info* ai, htmlimport_info* info) {
  WriteParagraph(ai, info);
  uint8_t d[kPabDefinitionMax];
  NewParagraphDefinition(ai, d);
  WriteDefinition(ai, info, d);
  SetPabRefId(ai, le::U16(d, 4));
  WriteReference(ai, info);
  EmptyRun(ai, info, true);
}

void RestoreAfterHeading(alter_info* ai, htmlimport_info* info) {
  if (!info->heading_restore) return;
  std::memcpy(ImportTextFont(ai), &info->saved_font, 4);
  info->text_color_value = info->saved_text_color;
  info->heading_restore = 0;
}

void DivClose(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth) {
  // A section opened at this div (whatever its class) ends with it.
  if (node->element_record != nullptr && g_entries.section_end != nullptr) {
    g_entries.section_end(ai, info, node, depth + 1);
    return;
  }
  if (node->first_child != nullptr && node->first_child->next == nullptr && IsNamed(node->first_child, "table")) return;
  const char* cls = GetAttributeValue(node, "class");
  if (cls != nullptr && (std::strstr(cls, "sctnh-") != nullptr || std::strncmp(cls, "sctnc", 5) == 0)) return;
  if (cls != nullptr && std::strncmp(cls, "RTSection", 9) == 0) return;
  le::PutU16(ai->current_pab, 6, 0);
  ResetParagraphRequest(ai, info->table_level >= 1);
  const htmlnode_info* next = node->next;
  // (Also right after a table: the words after the block are a paragraph apart from its own.)
  if (next != nullptr && !IsNamed(next, "table") &&
      !(info->word2000_document && IsNamed(next, "div") && IsNamed(next->first_child, "p")) &&
      !ParagraphBlockFollows(info, node))
    LeftAlignedParagraphAfter(ai, info);
}

// Text or an inline element follows the block (past blanks), which starts no paragraph of its own.
bool InlineFollowsBlock(const htmlimport_info* info, const htmlnode_info* node) {
  const htmlnode_info* next = node->next;
  while (next != nullptr && IsBlankNode(info, next)) next = next->next;
  return next != nullptr && !IsNamed(next, "table") && !StartsParagraphBlock(info, next) &&
         !(IsNamed(next, "br") && StartsParagraphBlock(info, next->next));
}

// What follows a center element is a block of its own, left-aligned (as after a div): text or an inline element
// after it would otherwise go on in the last paragraph inside it (a heading's or a paragraph's).
void CenterClose(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  le::PutU16(ai->current_pab, 6, 0);
  ResetParagraphRequest(ai, info->table_level >= 1);
  if (!InlineFollowsBlock(info, node)) return;
  LeftAlignedParagraphAfter(ai, info);
  info->para_text_count = 0;
}

// A form is a block too: text inside it after text, and text after it, start a paragraph (in the definition in
// force).
void FormEntry(alter_info* ai, htmlimport_info* info, const htmlnode_info* node) {
  const htmlnode_info* first = node->first_child;
  while (first != nullptr && IsBlankNode(info, first)) first = first->next;
  if (first != nullptr && !IsNamed(first, "table") && !StartsParagraphBlock(info, first) && ParagraphHoldsText(info))
    WritePlainBreak(ai, info);
}

void FormClose(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  if (InlineFollowsBlock(info, node)) WritePlainBreak(ai, info);
}

// ---- the other blocks browsers show ----

// A block of the text's flow, or one that a paragraph block starts: what follows it there breaks the line itself.
bool IsBlockOfTheFlow(const htmlimport_info* info, const htmlnode_info* n) {
  if (n == nullptr || n->element == nullptr) return false;
  return (n->tag_flags & (kTagShownBlock | kTagParagraphBlock)) != 0 || IsNamed(n, "table") ||
         StartsParagraphBlock(info, n);
}

// An element that runs on in the line: neither a block nor a part of a table or of the page's frame.
bool RunsOnInTheLine(const htmlimport_info* info, const htmlnode_info* n) {
  if (n == nullptr || n->type != kHtmlStartTag || n->element == nullptr || IsBlockOfTheFlow(info, n)) return false;
  switch (n->tag) {
    case kTagBody: case kTagHtml: case kTagHead: case kTagTable: case kTagCaption: case kTagTbody: case kTagThead:
    case kTagTfoot: case kTagTr: case kTagTd: case kTagTh:
      return false;
    default:
      return true;
  }
}

// Text or an inline element follows the block in its line: after it, or after the inline elements it ends with.
bool LineGoesOnAfter(const htmlimport_info* info, const htmlnode_info* node) {
  const htmlnode_info* n = node;
  for (;;) {
    const htmlnode_info* next = n->next;
    while (next != nullptr && IsBlankNode(info, next)) next = next->next;
    if (next != nullptr) {
      if (next->type == kHtmlText) return true;
      if (IsBlockOfTheFlow(info, next)) return false;
      if (IsNamed(next, "br") && IsBlockOfTheFlow(info, next->next)) return false;
      return next->element != nullptr;
    }
    if (!RunsOnInTheLine(info, n->parent)) return false;
    n = n->parent;
  }
}

// The blocks browsers show (article, section, nav, header, footer, aside, address, figure, details, main ...) that
// have no conversion of their own: their words are a paragraph apart from the text before and after them.
void ShownBlockEntry(alter_info* ai, htmlimport_info* info, const htmlnode_info* node) {
  const htmlnode_info* first = node->first_child;
  while (first != nullptr && IsBlankNode(info, first)) first = first->next;
  if (first != nullptr && !IsBlockOfTheFlow(info, first) && ParagraphHoldsText(info)) WritePlainBreak(ai, info);
}

void ShownBlockClose(alter_info* ai, htmlimport_info* info, const htmlnode_info* node) {
  if (LineGoesOnAfter(info, node)) WritePlainBreak(ai, info);
}

void PreClose(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  info->in_pre = 0;
  info->skip_children = 0;
  le::PutU16(ai->current_pab, 6, 0);
  ResetParagraphRequest(ai, info->table_level >= 1);
  if (node->next != nullptr && !IsNamed(node->next, "table") &&
      !ParagraphBlockFollows(info, node))
    LeftAlignedParagraphAfter(ai, info);
}

void BlockquoteClose(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  if (info->heading_restore) {
    std::memcpy(ImportTextFont(ai), &info->saved_font, 4);
    info->text_color_value = info->saved_text_color;
    info->heading_restore = 0;
  }
  pabrequest_info& r = ai->pab_request;
  r.apply = 1;
  for (_CDPABDEFEXT& d : r.definitions) d.pab.Flags = d.pab.Flags2 = 0;
  r.shift_left = r.shift_right = r.shift_left_percent = r.shift_right_percent = 0;
  ParseRequest(ai, info, "ShiftLeftOffset='-0.25' ShiftRightOffset='0.25'");
  uint8_t d[kPabDefinitionMax];
  NewParagraphDefinition(ai, d);
  ApplyRequest(ai, d);
  // What follows starts a paragraph of its own, also after a quote that opens the body (its entry wrote none, being
  // the first): only an empty first quote leaves the body's first paragraph to what follows.
  if (!(node->prev == nullptr && node->first_child == nullptr && IsStartTagNamed(node->parent, "body")))
    WriteParagraph(ai, info);
  if (info->table_level >= 1) LowerTableOffsets(d);
  WriteDefinition(ai, info, d);
  SetPabRefId(ai, le::U16(d, 4));
  WriteReference(ai, info);
  EmptyRun(ai, info);
  info->para_text_count = 0;
}

void PClose(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  RestoreAfterHeading(ai, info);
  SetPabRefId(ai, info->body_pabid);
  const htmlnode_info* next = node->next;
  if (next == nullptr || next->tag == kTagTable || StartsParagraphBlock(info, next)) return;
  // What follows starts a paragraph of its own, also after the body's first p (which wrote none at its start, being
  // the first): only an empty first p leaves the body's first paragraph to what follows.
  if (!(node->prev == nullptr && node->first_child == nullptr && IsStartTagNamed(node->parent, "body")))
    WriteParagraph(ai, info);
  if (info->table_level >= 1 && info->table_level < kImportTableLevels) {
    const uint16_t levelId = info->level_pabid[info->table_level];
    InitCurrentPABDefinition(levelId, kPabSearchBackwards, ai);
    SetPabRefId(ai, le::U16(ai->current_pab, 4));
    uint8_t* cur = ai->current_pab;
    if (DefinitionLength(cur) >= kPabExtFirstLineOffset + 2 &&
        (static_cast<int16_t>(le::U16(cur, kPabExtLeftOffset)) >= 1440 ||
         static_cast<int16_t>(le::U16(cur, kPabExtFirstLineOffset)) >= 1440)) {
      FindHighestPABID(ai);
      ++ai->highest_pab_id;
      LowerTableOffsets(cur);
      le::PutU16(cur, 4, ai->highest_pab_id);
      WriteDefinition(ai, info, cur);
      info->level_pabid[info->table_level] = ai->highest_pab_id;
      SetPabRefId(ai, ai->highest_pab_id);
    }
  }
  WriteReference(ai, info);
  EmptyRun(ai, info);
  info->para_text_count = 0;
}

// ---- headings ----

struct HeadingState {
  char restore[32];
};

void ApplyFontText(alter_info* ai, htmlimport_info* info, const char* text) {
  fontspec_info spec[2]{};
  fontspecflags_info flags[2]{};
  if (ParseFontString(text, nullptr, ItemOfRun(ai), spec, flags) != 0) return;
  FONTID font;
  std::memcpy(&font, ImportTextFont(ai), 4);
  uint32_t color = info->text_color_value;
  uint16_t colorFlags = 0;
  ApplyFontSpec(&font, &color, &colorFlags, &spec[0], &flags[0]);
  std::memcpy(ImportTextFont(ai), &font, 4);
  info->text_color_value = color;
}

const char* const kHeadingFontTexts[6] = {"+Bold 20pt", "+Bold 16pt", "+Bold 12pt",
                                          "+Bold 10pt", "+Bold 9pt",  "+Bold 7pt"};
const uint8_t kHeadingSizes[6] = {20, 16, 12, 10, 9, 7};

// The restore text of each heading being walked, by nesting depth of headings (headings rarely nest).
thread_local std::string t_heading_restore[8];
// Whether each heading being walked writes its text in the paragraph of the list item it opens.
thread_local bool t_heading_in_item[8];

// The heading is the first thing a list item shows: before it in the item are only blanks and empty named anchors.
bool OpensListItem(const htmlimport_info* info, const htmlnode_info* heading) {
  if (g_entries.list_item == nullptr || !IsNamed(heading->parent, "li")) return false;
  for (const htmlnode_info* s = heading->prev; s != nullptr; s = s->prev) {
    if (IsBlankNode(info, s)) continue;
    if (IsNamed(s, "a") && s->first_child == nullptr && GetAttributeValue(s, "name") != nullptr &&
        GetAttributeValue(s, "href") == nullptr)
      continue;
    return false;
  }
  return !ParagraphHoldsText(info);
}

// The sibling after the node that is an element or a text with more than blanks, or null.
const htmlnode_info* NextShownSibling(const htmlimport_info* info, const htmlnode_info* node) {
  for (const htmlnode_info* s = node->next; s != nullptr; s = s->next)
    if (!IsBlankNode(info, s)) return s;
  return nullptr;
}

// The link goes on after a paragraph break, in a hotspot of its own (the anchor name the link also carries stays
// where the link began).
void ReopenLink(alter_info* ai, htmlimport_info* info, htmlnode_info* link, int depth) {
  info->anchor_element = nullptr;
  if (g_entries.anchor == nullptr) return;
  info->link_goes_on = 1;
  g_entries.anchor(ai, info, link, depth);
  info->link_goes_on = 0;
  if (info->anchor_hotspot_open || info->in_anchor_text) info->anchor_element = link;
}

// Content inside a link whose hotspot a paragraph break ended opens the link's next hotspot.
void GoOnWithLink(alter_info* ai, htmlimport_info* info, const htmlnode_info* node, int depth) {
  htmlnode_info* link = info->link_to_open;
  if (link == nullptr || info->anchor_hotspot_open || info->in_anchor_text) return;
  for (const htmlnode_info* p = node->parent; p != nullptr; p = p->parent)
    if (p == link) {
      info->link_to_open = nullptr;
      ReopenLink(ai, info, link, depth);
      return;
    }
}

void HeadingEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  const int level = node->element[1] - '1';
  uint8_t* font = ImportTextFont(ai);
  char restore[32];
  std::snprintf(restore, sizeof restore, "%dpt %s", font[3], (font[1] & 0x01) == 0 ? "-BOLD" : "");
  // A heading that opens a list item is the item's own paragraph, as the item's first block is: its text shows
  // beside the item's number or bullet, in the heading's font. A paragraph of its own would leave the item empty.
  const bool inItem = OpensListItem(info, node);
  if (t_heading_depth < 8) {
    t_heading_restore[t_heading_depth] = restore;
    t_heading_in_item[t_heading_depth] = inItem;
  }
  ++t_heading_depth;
  info->heading_size = 0;
  if (info->style_sheet == nullptr && info->style_sheet2 == nullptr) info->heading_restore = 1;
  info->saved_text_color = info->text_color_value;
  std::memcpy(&info->saved_font, font, 4);
  if (!IsHeading(node->prev)) info->saved_pabid = PabRefId(ai);
  // The heading's size: its configured format, or the level's own size when the format has none that fits.
  const char* fontText = "";
  uint8_t configured[4];
  std::memcpy(configured, &info->heading_fonts[level], 4);
  info->heading_size = configured[3];
  if (configured[3] == 0 || configured[3] >= 65) {
    fontText = kHeadingFontTexts[level];
    info->heading_size = kHeadingSizes[level];
  }
  if (inItem) {
    ReadBlockDirection(info, node);
    return;
  }
  cdrecord_info* found = nullptr;
  const bool firstInCell = info->table_level >= 1 && node->prev == nullptr &&
                           (IsNamed(node->parent, "td") || IsNamed(node->parent, "th"));
  if (firstInCell) {
    cdrecord_info* r = info->records.insertion != nullptr ? info->records.insertion->previous : nullptr;
    auto stops = [](const cdrecord_info* n) {
      return IsTableCellRecord(n->signature) || n->signature == SIG_CD_PABDEFINITION ||
             (IsTextRunRecord(n->signature) && n->length > 8);
    };
    while (r != nullptr && !stops(r)) r = r->previous;
    if (r != nullptr && IsTextRunRecord(r->signature)) {
      if (fontText[0] != '\0') ApplyFontText(ai, info, fontText);
      if (configured[3] >= 1 && configured[3] <= 64) {
        font[3] = configured[3];
        font[1] = configured[1];
      }
      info->heading_size = font[3];
      while (r != nullptr && !IsTableCellRecord(r->signature) && r->signature != SIG_CD_PABDEFINITION) r = r->previous;
    }
    found = r;
    if (found != nullptr && IsTableCellRecord(found->signature)) {
      WriteParagraph(ai, info);
      WriteReference(ai, info);
      if (fontText[0] != '\0') ApplyFontText(ai, info, fontText);
      if (node->first_child == nullptr) EmptyRun(ai, info);
      info->para_text_count = 0;
      return;
    }
  }
  ResetParagraphRequest(ai, false);
  std::string style;
  // The heading runs in its own direction, as a block does (not in that of the text before it).
  ReadBlockDirection(info, node);
  // A heading that takes over the cell's definition writes no border record.
  BuildParagraphStyle(info, node, style, found == nullptr);
  if (found != nullptr && found->signature == SIG_CD_PABDEFINITION) {
    if (!style.empty()) {
      ParseRequest(ai, info, style);
      uint8_t d[kPabDefinitionMax] = {0};
      std::memcpy(d, found->data, found->length < kPabDefinitionMax ? found->length : kPabDefinitionMax);
      ApplyRequest(ai, d);
      if (found->length >= DefinitionLength(d)) std::memcpy(found->data, d, DefinitionLength(d));
    }
    return;
  }
  uint8_t d[kPabDefinitionMax];
  NewParagraphDefinition(ai, d);
  SetPabRefId(ai, le::U16(d, 4));
  if (!style.empty()) {
    ParseRequest(ai, info, style);
    ApplyRequest(ai, d);
  }
  WriteParagraph(ai, info);
  WriteDefinition(ai, info, d);
  WriteReference(ai, info);
  WriteBorder(ai, info, node);
}

void HeadingClose(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  if (t_heading_depth > 0) --t_heading_depth;
  const bool inItem = t_heading_depth < 8 && t_heading_in_item[t_heading_depth];
  if (info->heading_restore) {
    std::memcpy(ImportTextFont(ai), &info->saved_font, 4);
    SetPabRefId(ai, info->saved_pabid);
    info->text_color_value = info->saved_text_color;
    info->heading_restore = 0;
  } else if (t_heading_depth < 8) {
    ApplyFontText(ai, info, t_heading_restore[t_heading_depth].c_str());
  }
  // The heading's size ends with it (the text after it is no heading text).
  info->heading_size = 0;
  const htmlnode_info* next = node->next;
  if (inItem) {
    // In the item's paragraph, the item's text after the heading goes on below it, on a line of its own; a nested
    // list or the next item starts its own paragraph.
    const htmlnode_info* shown = NextShownSibling(info, node);
    if (shown == nullptr || IsNamed(shown, "ol") || IsNamed(shown, "ul")) return;
    if (shown->type == kHtmlText || !(shown->tag_flags & kTagParagraphBlock)) {
      ZeroByteRun(ai, info);
      return;
    }
  }
  if (next != nullptr && !IsNamed(next, "div") && !IsNamed(next, "p") && !IsNamed(next, "blockquote") &&
      !IsNamed(next, "table") && !IsNamed(next, "center") && !IsHeading(next)) {
    WriteParagraph(ai, info);
    WriteReference(ai, info);
    EmptyRun(ai, info);
    info->para_text_count = 0;
    info->saved_pabid = 0;
  }
}

// ---- buttons ----

// The paragraph at the import's cursor holds no text, or its text ends in a blank or a line break.
bool TextBeforeEndsApart(const htmlimport_info* info) {
  for (const cdrecord_info* n = info->records.insertion != nullptr ? info->records.insertion : info->records.tail;
       n != nullptr; n = n->previous) {
    if (n->signature == SIG_CD_PARAGRAPH) return true;
    if (IsTextRunRecord(n->signature) && n->length > 8 && n->data != nullptr) {
      const uint8_t last = n->data[n->length - 1];
      return last == ' ' || last == '\0' || last == '\t';
    }
  }
  return true;
}

void BlankRun(alter_info* ai, htmlimport_info* info) {
  if (info->status != 0) return;
  const NotesStatus s = AppendTextRunNode(" ", 1, ImportTextHeader(ai), info);
  if (s != 0) info->status = s;
}

// A browser shows each button as a box of its own: its label stays a word apart from the text before it and after
// it, also where the markup puts nothing between them (a row of buttons as tabs: "All Methods", "Instance Methods").
void ButtonEntry(alter_info* ai, htmlimport_info* info) {
  if (!TextBeforeEndsApart(info)) BlankRun(ai, info);
}

void ButtonClose(alter_info* ai, htmlimport_info* info, const htmlnode_info* node) {
  // (What follows the inline elements the box ends, too.)
  const htmlnode_info* next = node->next;
  for (const htmlnode_info* n = node; next == nullptr && n->parent != nullptr && IsFontElement(n->parent);) {
    n = n->parent;
    next = n->next;
  }
  if (next == nullptr) return;
  if (next->type == kHtmlText) {
    const uint32_t n = NodeTextLength(next);
    const char* t = NodeTextData(info->lexer, next);
    if (n == 0 || t[0] == ' ' || t[0] == '\n' || t[0] == '\r' || t[0] == '\t') return;
  } else if (next->element == nullptr || IsParagraphBlock(next)) {
    return;
  } else {
    // Inline content only (a following button or a line break keeps its own distance; blocks start a paragraph).
    switch (next->tag) {
      case kTagButton: case kTagBr: case kTagTable: case kTagTr: case kTagTd: case kTagTh: case kTagLi:
      case kTagUl: case kTagOl: case kTagDl: case kTagDt: case kTagDd: case kTagHr:
        return;
      default:
        break;
    }
  }
  if (!TextBeforeEndsApart(info)) BlankRun(ai, info);
}

// ---- rules ----

void HorizontalRule(alter_info* ai, htmlimport_info* info, htmlnode_info* node) {
  const char* cls = GetAttributeValue(node, "class");
  if (cls != nullptr && std::strncmp(cls, "RTSection", 9) == 0) return;
  // A link's hotspot holds text and pictures, not a rule (a block): it ends before the rule and goes on after it.
  EndLinkBeforeBreak(ai, info);
  EmptyRun(ai, info);
  uint8_t rule[16];
  le::PutU16(rule, 0, SIG_CD_HORIZONTALRULE);
  le::PutU16(rule, 2, 16);
  le::PutU32(rule, 4, 13);
  le::PutU16(rule, 8, 100);
  le::PutU16(rule, 10, 25);
  le::PutU16(rule, 12, 0xFFFF);
  le::PutU16(rule, 14, 0xFFFF);
  WriteImportRecord(ai, info, rule, SIG_CD_HORIZONTALRULE, 16);
  // The empty run after the rule is in the default font: its rendering is an empty span the parse drops, so a font
  // taken from the text around the rule would be another one when that rendering is read back.
  EmptyRun(ai, info, true);
}

// ---- anchors ----

void AnchorClose(alter_info* ai, htmlimport_info* info) {
  if (info->anchor_hotspot_open) {
    // A file hotspot ends with its own end record; the bracket around it is closed the same way.
    NotesStatus s = 0;
    if (info->anchor_file_hotspot) {
      const uint8_t end[2] = {static_cast<uint8_t>(SIG_CD_HOTSPOTEND), 2};
      s = WriteImportRecord(ai, info, end, SIG_CD_HOTSPOTEND, 2);
      if (s == 0) s = WriteEndRecord(SIG_CD_V4HOTSPOTEND, 0, &ai->writer);
    } else {
      s = EndHotspot(ai, 0xAE, 1);
    }
    info->anchor_file_hotspot = 0;
    if (s != 0 && info->status == 0) info->status = s;
    EmptyRun(ai, info);
    info->anchor_hotspot_open = 0;
  }
  info->font_color[0] = '\0';
  info->in_anchor_text = 0;
}

// ---- dispatch ----

int PlainContent(htmlimport_info* info, htmlnode_info* node) {
  (void)info;
  Trace(2, "No converter for %s: walked as plain content", node->element);
  return kWalkChildren;
}

int CallEntry(BodyEntryFn entry, alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth,
              bool breakWhenPlain) {
  if (entry != nullptr) return entry(ai, info, node, depth + 1);
  if (breakWhenPlain) WritePlainBreak(ai, info);
  return PlainContent(info, node);
}

bool IsKnownElement(const htmlnode_info* node) {
  return node->element != nullptr && (node->tag != kTagUnknown || NoCaseCmp(node->element, "v:imagedata") == 0);
}

int ElementStep(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth) {
  if (IsNeverShown(node)) return kWalkSkip;
  if (!IsKnownElement(node)) {
    // The labels of a drawing (svg text) are words apart.
    if (IsNamed(node, "text") && FindAncestorByName(node, "svg") != nullptr) ButtonEntry(ai, info);
    return kWalkChildren;
  }
  Trace(2, "StartTag in with %s", node->element);
  switch (node->tag) {
    case kTagBr:
      LineBreak(ai, info, node);
      return kWalkChildren;
    case kTagFont:
      FontEntry(ai, info, node);
      return kWalkChildren;
    case kTagStyle: {
      const char* type = GetAttributeValue(node, "type");
      if (type != nullptr && type[0] != '\0' && NoCaseCmp(type, "text/css") != 0) return kWalkChildren;
      // A style sheet: its texts are read as rules, and nothing in it is content (a parser can leave an element
      // from a damaged tag in it).
      for (const htmlnode_info* c = node->first_child; c != nullptr; c = c->next)
        if (c->type == kHtmlText && c->end > 0)
          ParseStyleSheet(&info->style_sheet, NodeTextData(info->lexer, c), NodeTextLength(c));
      info->skip_children = 1;
      return kWalkChildren;
    }
    case kTagA: {
      // A link inside a head met in the body is no content: its text is not written, so neither is the link.
      if (info->in_head) return kWalkChildren;
      // An a inside a link that waits for its first content (it opens with a block) opens that link: it is part of
      // it.
      GoOnWithLink(ai, info, node, depth);
      // An a inside a link whose text is written or whose hotspot is open is part of that link: only a named
      // anchor of its own is written, its content is walked as the link's.
      const bool inLink = info->anchor_hotspot_open || info->in_anchor_text;
      if (!inLink || (GetAttributeValue(node, "name") != nullptr && GetAttributeValue(node, "href") == nullptr)) {
        if (g_entries.anchor == nullptr) return PlainContent(info, node);
        if (!inLink && LeadingBlockOfLink(info, node) != nullptr) {
          // The block opens it, at its first text or picture. An anchor name the link carries marks the link's
          // own place.
          if (const char* name = GetAttributeValue(node, "name"); name != nullptr && name[0] != '\0') {
            const NotesStatus s = WriteImportNamedAnchor(ai, info, name);
            if (s != 0 && info->status == 0) info->status = s;
          }
          info->link_to_open = node;
          return kWalkChildren;
        }
        const int next = g_entries.anchor(ai, info, node, depth + 1);
        if (!inLink && (info->anchor_hotspot_open || info->in_anchor_text)) info->anchor_element = node;
        return next;
      }
      return kWalkChildren;
    }
    case kTagButton:
      ButtonEntry(ai, info);
      return kWalkChildren;
    case kTagForm:
      FormEntry(ai, info, node);
      return kWalkChildren;
    case kTagSelect:
    case kTagSvg:
      // A list box and a drawing are boxes in the line: their words stand apart from the text around them.
      ButtonEntry(ai, info);
      return kWalkChildren;
    case kTagOption:
      // The choices of a list box are words apart in its line (a choice outside one shows as a word of its line).
      ButtonEntry(ai, info);
      return kWalkChildren;
    case kTagDt:
    case kTagDd:
      // The choices of a list box and the terms and definitions of a definition list are kept apart, as blocks are.
      WritePlainBreak(ai, info);
      return kWalkChildren;
    case kTagBody:
      // A body inside a head met in the body is part of that head: no content either.
      if (FindAncestorByName(node, "head") == nullptr) info->in_head = 0;
      return CallEntry(g_entries.body, ai, info, node, depth, false);
    case kTagScript:
    case kTagTitle:
      info->skip_children = 1;
      return kWalkChildren;
    case kTagHead:
      // A head met inside the body is no content (its style sheets still count).
      info->in_head = 1;
      return kWalkChildren;
    case kTagDiv:
    case kTagSpan:
      // An empty div or span that carries only an id is a place to link to: a named anchor, no paragraph of its
      // own.
      if (IsAnchorMark(node)) {
        // The id this system's pages give an anchor stands for the anchor's name (LMBCS): read back, a page written
        // and imported again keeps its anchors' names instead of escaping them once more.
        std::string name = node->attributes->value;
        std::string lmbcs;
        if (NameOfElementId(node->attributes->value, &lmbcs)) {
          std::string utf8(lmbcs.size() * 3 + 8, '\0');
          auto written = static_cast<uint16_t>(utf8.size());
          if (lmbcs.size() < 4096 && NotesTranslateText(kTranslateToNative, lmbcs.data(), static_cast<uint16_t>(lmbcs.size()),
                                                        utf8.data(), &written) == 0) {
            utf8.resize(written);
            name = utf8;
          }
        }
        const NotesStatus s = WriteImportNamedAnchor(ai, info, name.c_str());
        if (s != 0 && info->status == 0) info->status = s;
        return kWalkSkip;
      }
      if (node->tag == kTagSpan)
        return g_entries.span != nullptr ? g_entries.span(ai, info, node, depth + 1) : kWalkChildren;
      return BlockEntry(ai, info, node, depth);
    case kTagP:
    case kTagPre:
    case kTagBlockquote:
    case kTagCenter:
      return BlockEntry(ai, info, node, depth);
    case kTagH1:
    case kTagH2:
    case kTagH3:
    case kTagH4:
    case kTagH5:
    case kTagH6:
      HeadingEntry(ai, info, node);
      return kWalkChildren;
    case kTagImg:
      break;
    case kTagHr:
      HorizontalRule(ai, info, node);
      return kWalkChildren;
    case kTagTable:
      // A link's hotspot holds text and pictures, never a table: the link ends where a table inside it starts.
      if (info->anchor_hotspot_open && !info->in_anchor_text) AnchorClose(ai, info);
      return CallEntry(g_entries.table, ai, info, node, depth, true);
    case kTagTr:
      return CallEntry(g_entries.row, ai, info, node, depth, true);
    case kTagTd:
    case kTagTh:
      return CallEntry(g_entries.cell, ai, info, node, depth, true);
    case kTagUl:
    case kTagOl:
      EndLinkBeforeBreak(ai, info);
      return CallEntry(g_entries.list, ai, info, node, depth, true);
    case kTagLi:
      EndLinkBeforeBreak(ai, info);
      return CallEntry(g_entries.list_item, ai, info, node, depth, true);
    case kTagInput:
    case kTagTextarea:
      // A field inside a head met in the body is no content either.
      if (info->in_head) return kWalkChildren;
      return CallEntry(g_entries.form_field, ai, info, node, depth, false);
    case kTagDl:
      return CallEntry(g_entries.definition_list, ai, info, node, depth, true);
    case kTagAbbr:
    case kTagAcronym:
      if (g_entries.popup != nullptr) return g_entries.popup(ai, info, node, depth + 1);
      return kWalkChildren;
    default:
      if (node->tag_flags & kTagShownBlock) {
        ShownBlockEntry(ai, info, node);
        return kWalkChildren;
      }
      if (NoCaseCmp(node->element, "v:imagedata") != 0) return kWalkChildren;
      break;
  }
  // img, v:imagedata; a picture inside a head met in the body is no content, nor is its alternate text.
  if (info->in_head) return kWalkChildren;
  GoOnWithLink(ai, info, node, depth);
  if (info->skip_next_image) {
    info->skip_next_image = 0;
    return kWalkChildren;
  }
  return CallEntry(g_entries.image, ai, info, node, depth, false);
}

void CallClose(BodyCloseFn close, alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth,
               bool breakWhenPlain) {
  if (close != nullptr) {
    close(ai, info, node, depth + 1);
  } else if (breakWhenPlain) {
    WritePlainBreak(ai, info);
  }
}

// Whether the current paragraph shows text or a picture.
bool ParagraphShowsContent(const htmlimport_info* info) {
  for (const cdrecord_info* n = info->records.insertion != nullptr ? info->records.insertion : info->records.tail;
       n != nullptr; n = n->previous) {
    if (n->signature == SIG_CD_PARAGRAPH) return false;
    if ((n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT) && n->length > 8) return true;
    if (n == info->empty_paragraph_run || IsPictureEnd(n)) return true;
  }
  return false;
}

// An element that runs on in the line (a link, bold text, an unknown element ...) and ends with a block: the block
// closed with nothing after it inside the element, so the text that follows the element starts the next line here
// (it would go on in the block's last line).
void BreakAfterBlockAtEndOfInline(alter_info* ai, htmlimport_info* info, const htmlnode_info* node) {
  // (Inside a drawing every element is a plain one: none is a block.)
  if (node->type != kHtmlStartTag || FindAncestorByName(node, "svg") != nullptr) return;
  const htmlnode_info* last = node->last_child;
  while (last != nullptr && IsBlankNode(info, last)) last = last->prev;
  // (A link that opens with a block starts its paragraph as that block does, yet runs on in its line after it.)
  const bool inLine = RunsOnInTheLine(info, node) || (IsNamed(node, "a") && LeadingBlockOfLink(info, node) != nullptr);
  if (last == nullptr || !IsBlockOfTheFlow(info, last) || !inLine) return;
  if (LineGoesOnAfter(info, node) && ParagraphShowsContent(info)) WritePlainBreak(ai, info);
}

void ClosingStepOf(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth);

void ClosingStep(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth) {
  ClosingStepOf(ai, info, node, depth);
  if (info->status == 0) BreakAfterBlockAtEndOfInline(ai, info, node);
}

void ClosingStepOf(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth) {
  if (!IsKnownElement(node)) return;
  Trace(3, "POSTPROCESS StartTag in with %s", node->element);
  switch (node->tag) {
    case kTagFont:
      FontRestore(ai, info, node);
      break;
    case kTagA:
      if (info->link_to_open == node) info->link_to_open = nullptr;
      // Only the a that made the link ends it; a nested one closing leaves the link going on.
      if (info->anchor_element != nullptr && info->anchor_element != node) break;
      AnchorClose(ai, info);
      info->anchor_element = nullptr;
      break;
    case kTagBody:
      CallClose(g_entries.body_end, ai, info, node, depth, false);
      break;
    case kTagDiv:
      DivClose(ai, info, node, depth);
      break;
    case kTagP:
      PClose(ai, info, node);
      break;
    case kTagPre:
      PreClose(ai, info, node);
      break;
    case kTagBlockquote:
      BlockquoteClose(ai, info, node);
      break;
    case kTagCenter:
      CenterClose(ai, info, node);
      break;
    case kTagForm:
      FormClose(ai, info, node);
      break;
    case kTagButton:
    case kTagSelect:
    case kTagSvg:
      ButtonClose(ai, info, node);
      break;
    case kTagSpan:
      CallClose(g_entries.span_end, ai, info, node, depth, false);
      break;
    case kTagH1:
    case kTagH2:
    case kTagH3:
    case kTagH4:
    case kTagH5:
    case kTagH6:
      HeadingClose(ai, info, node);
      break;
    case kTagTable:
      CallClose(g_entries.table_end, ai, info, node, depth, true);
      break;
    case kTagUl:
    case kTagOl:
      EndLinkBeforeBreak(ai, info);
      CallClose(g_entries.list_end, ai, info, node, depth, true);
      break;
    case kTagDl:
      CallClose(g_entries.definition_list_end, ai, info, node, depth, true);
      break;
    case kTagAbbr:
    case kTagAcronym:
      CallClose(g_entries.popup_end, ai, info, node, depth, false);
      break;
    case kTagHead:
      // Heads can nest (inside a drawing everything is kept as plain elements): closing an inner one leaves the
      // walker still inside the outer one.
      info->in_head = FindAncestorByName(node, "head") != nullptr ? 1 : 0;
      break;
    case kTagHr:
      // (The rule stands in its paragraph: what follows it there is already shown below it.)
      break;
    default:
      // (An item, a term and a definition too: text after one in its list is a line of its own.)
      if (node->tag_flags & kTagShownBlock) ShownBlockClose(ai, info, node);
      break;
  }
  Trace(4, "POSTPROCESS StartTag done with %s", node->element);
}

// Our renderer writes an empty paragraph (or list item) as a block holding nothing but a no-break space and a line
// break, in the elements of the run's font and styles (so that it keeps its height; the parse hands the no-break
// space on as a blank): that text is the paragraph's emptiness, not a character of it, and the line break closes
// it. (A lone blank before the block's closing line break shows nothing either.)
// The block of a no-break space alone before a line break, alone in its block but for the font elements around
// them (in a list item, a nested list may follow them: the item's empty paragraph comes before its nested list);
// null when the text is not so placed.
// A text that is one blank or no-break space (read as a blank or as itself) and nothing else.
bool IsLoneSpace(const htmlimport_info* info, const htmlnode_info* node) {
  const uint32_t n = NodeTextLength(node);
  const char* t = NodeTextData(info->lexer, node);
  return (n == 1 && (t[0] == ' ' || t[0] == '\xA0')) || (n == 2 && std::memcmp(t, "\xC2\xA0", 2) == 0);
}

// Such a text first in its element, followed only by a line break.
bool IsLoneSpaceBeforeLastBreak(const htmlimport_info* info, const htmlnode_info* node) {
  const htmlnode_info* br = node->next;
  return IsLoneSpace(info, node) && node->prev == nullptr && br != nullptr && br->tag == kTagBr && br->next == nullptr;
}

// The lists that alone follow `n` in a list item: an item whose paragraph is followed by a nested list holds the
// paragraph's text, then that list, and then the lists of the items of enclosing lists that come after the nested
// list (each written as a list of its own inside the item).
bool NestedListFollows(const htmlnode_info* n) {
  if (!IsNamed(n->parent, "li")) return false;
  bool list = false;
  for (const htmlnode_info* next = n->next; next != nullptr; next = next->next) {
    if (next->type == kHtmlText && NodeTextLength(next) == 0) continue;
    if (!(IsNamed(next, "ul") || IsNamed(next, "ol")) || next->type != kHtmlStartTag) return false;
    list = true;
  }
  return list;
}

const htmlnode_info* LoneBreakBlock(const htmlimport_info* info, const htmlnode_info* node) {
  const htmlnode_info* br = node->next;
  if (!IsLoneSpace(info, node) || node->prev != nullptr || br == nullptr || br->tag != kTagBr) return nullptr;
  if (br->next != nullptr && !NestedListFollows(br)) return nullptr;
  for (const htmlnode_info* p = node->parent; p != nullptr; p = p->parent) {
    if (IsNamed(p, "div") || IsNamed(p, "p") || IsNamed(p, "li")) return p;
    if (br->next != nullptr || p->prev != nullptr || !IsFontElement(p)) return nullptr;
    if (p->next != nullptr && !NestedListFollows(p)) return nullptr;
  }
  return nullptr;
}

// A block that draws a border: its paragraph gets a border record.
bool DrawsBorder(const htmlimport_info* info, const htmlnode_info* block) {
  if (!IsNamed(block, "div") && !IsNamed(block, "p")) return false;
  std::string set;
  CalcBorderSetFromHTML(info, const_cast<htmlnode_info*>(block), set, 1);
  return !set.empty();
}

// In a block with a border the renderer writes an empty paragraph as an empty run: there the same mark is a
// paragraph holding only a line break, whose no-break space is the rendering's and whose break is the text's.
bool IsBorderedBreakMark(const htmlimport_info* info, const htmlnode_info* node) {
  const htmlnode_info* block = LoneBreakBlock(info, node);
  return block != nullptr && DrawsBorder(info, block);
}

const htmlnode_info* EmptyParagraphMarkBlock(const htmlimport_info* info, const htmlnode_info* node) {
  const htmlnode_info* block = LoneBreakBlock(info, node);
  return block != nullptr && !DrawsBorder(info, block) ? block : nullptr;
}

bool IsEmptyParagraphMark(const htmlimport_info* info, const htmlnode_info* node) {
  return EmptyParagraphMarkBlock(info, node) != nullptr;
}

// The line break of an empty paragraph's mark is none. In a list item it is one unless the item shows no bullet:
// the renderer writes an item holding only a line break as the same mark, and an empty one without its bullet.
bool ClosesEmptyParagraphMark(htmlimport_info* info, htmlnode_info* br) {
  const htmlnode_info* text = br->prev;
  if (text == nullptr || text->type != kHtmlText) return false;
  const htmlnode_info* block = EmptyParagraphMarkBlock(info, text);
  if (block == nullptr) return false;
  if (!IsNamed(block, "li")) return !ClosesLineBreakParagraphMark(info, br);
  std::string style = Css(info, const_cast<htmlnode_info*>(block), "list-style-type", false);
  return NoCaseCmp(style.c_str(), "none") == 0;
}

// A paragraph that holds named anchors and a line break is written as the anchors followed by the mark of an empty
// paragraph in the run's elements: the no-break space is the rendering's, the line break the paragraph's.
bool IsAnchoredLineBreakMark(const htmlimport_info* info, const htmlnode_info* node) {
  if (!IsLoneSpaceBeforeLastBreak(info, node)) return false;
  for (const htmlnode_info* p = node->parent; IsFontElement(p) && p->next == nullptr; p = p->parent) {
    if (p->prev == nullptr) continue;
    for (const htmlnode_info* a = p->prev; a != nullptr; a = a->prev)
      if (!IsAnchorDiv(a)) return false;
    return IsNamed(p->parent, "div") || IsNamed(p->parent, "p");
  }
  return false;
}

// The underline and strike-through bits that the text-decoration of the element's own style names; `named` is set
// when it has one.
uint8_t OwnDecoration(htmlimport_info* info, const htmlnode_info* n, bool* named) {
  const std::string decoration = Css(info, const_cast<htmlnode_info*>(n), "text-decoration", false);
  if (!decoration.empty()) *named = true;
  return static_cast<uint8_t>((ContainsNoCase(decoration, "underline") ? kFontUnderline : 0) |
                              (ContainsNoCase(decoration, "line-through") ? kFontStrike : 0));
}

// The decoration the spans of a mark (inside its block) name.
uint8_t MarkSpanDecoration(htmlimport_info* info, const htmlnode_info* text, const htmlnode_info* block,
                           bool* named) {
  uint8_t bits = 0;
  for (const htmlnode_info* p = text->parent; p != nullptr && p != block; p = p->parent)
    if (IsNamed(p, "span")) bits |= OwnDecoration(info, p, named);
  return bits;
}

// A paragraph (not a list item) that holds only a line break is written as the same mark, in its run's elements;
// the run is decorated (underlined or struck through) in the span's style only then: an empty paragraph's run never
// is. Such a mark's line break is the paragraph's, and so is the one of a mark after named anchors.
bool ClosesLineBreakParagraphMark(htmlimport_info* info, htmlnode_info* br) {
  const htmlnode_info* text = br->prev;
  if (text == nullptr || text->type != kHtmlText) return false;
  if (IsAnchoredLineBreakMark(info, text)) return true;
  const htmlnode_info* block = EmptyParagraphMarkBlock(info, text);
  if (block == nullptr || IsNamed(block, "li")) return false;
  bool named = false;
  return MarkSpanDecoration(info, text, block, &named) != 0;
}

// Our renderer writes a line break that ends a paragraph right after a link as two line breaks, in the run's own
// elements after the link; when the break is a run of its own a no-break space goes before them: the space is the
// rendering's, not a character of the text. The text node stands first in that run, the breaks after it. (A blank
// that opens the run's text stands between the link and the run in the parse.)
bool IsClosingBreakAfterLink(const htmlimport_info* info, const htmlnode_info* node) {
  const htmlnode_info* br = node->next;
  if (node->prev != nullptr || br == nullptr || br->tag != kTagBr || br->next == nullptr || br->next->tag != kTagBr ||
      br->next->next != nullptr)
    return false;
  const htmlnode_info* run = node->parent;
  if (!IsFontElement(run) || run->next != nullptr) return false;
  while (run->prev == nullptr && IsFontElement(run->parent) && run->parent->next == nullptr) run = run->parent;
  const htmlnode_info* link = run->prev;
  if (link != nullptr && link->type == kHtmlText && NodeTextLength(link) == 1 &&
      NodeTextData(info->lexer, link)[0] == ' ')
    link = link->prev;
  return IsNamed(link, "a") && link->type == kHtmlStartTag &&
         (IsNamed(run->parent, "div") || IsNamed(run->parent, "p") || IsNamed(run->parent, "li"));
}

// The bytes of the no-break space (read as a blank or as itself) that ends the node's text; 0 when none does.
uint32_t NoBreakSpaceAtEnd(const htmlimport_info* info, const htmlnode_info* node) {
  const uint32_t n = NodeTextLength(node);
  const char* t = NodeTextData(info->lexer, node);
  if (n >= 1 && t[n - 1] == ' ') return 1;
  return n >= 2 && std::memcmp(t + n - 2, "\xC2\xA0", 2) == 0 ? 2 : 0;
}

// The no-break space alone before the breaks: the break is a run of its own.
bool IsBreakAfterLinkMark(const htmlimport_info* info, const htmlnode_info* node) {
  return IsLoneSpace(info, node) && IsClosingBreakAfterLink(info, node);
}

}  // namespace

uint32_t RenderedSpaceBeforeBreak(const htmlimport_info* info, const htmlnode_info* node) {
  if (node == nullptr || node->type != kHtmlText || info->in_head || info->in_pre ||
      !IsClosingBreakAfterLink(info, node))
    return 0;
  const uint32_t space = NoBreakSpaceAtEnd(info, node);
  return space < NodeTextLength(node) ? space : 0;
}

// Text before the breaks without the no-break space: the break ends the text's own run.
bool BreakEndsTextRun(const htmlimport_info* info, const htmlnode_info* node) {
  return node != nullptr && node->type == kHtmlText && node->end > node->start && !info->in_head &&
         !info->in_pre && !info->in_anchor_text && NoBreakSpaceAtEnd(info, node) == 0 &&
         !IsBreakAfterLinkMark(info, node) && IsClosingBreakAfterLink(info, node);
}

namespace {

void TextStep(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth) {
  if (DebugLevel > 2) LogTraceAbove(2, "TextNode in");
  if (node->end > 0 && !info->in_head &&
      (IsBreakAfterLinkMark(info, node) || IsBorderedBreakMark(info, node) || IsAnchoredLineBreakMark(info, node))) {
    // Nothing: the line breaks that follow are the paragraph's.
  } else if (node->end > 0 && !info->in_head && IsEmptyParagraphMark(info, node)) {
    // The paragraph is there (what follows the block starts a paragraph of its own), with nothing in it, in the
    // font the mark is written in (not the one of the text before it).
    if (info->para_text_count == 0) info->para_text_count = 1;
    TextFontOfNode(ai, info, node);
    // An empty item's run is written undecorated inside the item, whose own style keeps the run's underline or
    // strike-through.
    const htmlnode_info* block = EmptyParagraphMarkBlock(info, node);
    bool named = false;
    if (IsNamed(block, "li") && MarkSpanDecoration(info, node, block, &named) == 0 && !named) {
      bool itemNamed = false;
      FONTID font;
      std::memcpy(&font, ImportTextFont(ai), sizeof font);
      font.Attrib |= OwnDecoration(info, block, &itemNamed);
      std::memcpy(ImportTextFont(ai), &font, sizeof font);
    }
    // The paragraph's run: the record at the cursor, or the newest one when the cursor stands at the end.
    cdrecord_info* run = info->records.insertion;
    if (run == nullptr)
      for (run = info->records.tail; run != nullptr && run->next != nullptr;) run = run->next;
    if (IsTextRunNode(run) && run->length == 8) {
      std::memcpy(run->data + 4, ImportTextHeader(ai) + 4, 4);
      // ... and in the mark's direction: the run of a right-to-left paragraph's mark is a right-to-left run.
      run->signature = info->rtl_text ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
      le::PutU16(run->data, 0, run->signature);
      info->empty_paragraph_run = run;
    }
  } else if (node->end > 0 && !info->in_head && !info->in_pre && IsBlankNode(info, node) &&
             IsPlaceMark(node->prev) && (node->next == nullptr || IsPlaceMark(node->next) ||
                                         IsBlockOfTheFlow(info, node->next)) &&
             !ParagraphShowsContent(info)) {
    // Blanks between the marks of places that open a paragraph (page generators write a line of them before a
    // heading or a paragraph): a line starts with no blank, and marks and blanks alone show no line.
  } else if (node->end > 0 && !info->in_head && !info->in_anchor_text) {
    // (A style sheet's texts are read where its element is met.)
    if (!IsBlankNode(info, node)) GoOnWithLink(ai, info, node, depth);
    // (A link whose text its opening writes leaves none to write here.)
    if (!info->in_anchor_text) {
      const NotesStatus s = ConvertTextRun(ai, info, node);
      if (s != 0 && info->status == 0) info->status = s;
      if (node->start < node->end && info->records.last != nullptr) info->records.insertion = info->records.last;
    }
  }
  if (DebugLevel > 2) LogTraceAbove(2, "TextNode out");
}

}  // namespace

htmlbodyentries_info* BodyWalkerEntries() { return &g_entries; }

void ImportResetParagraphRequest(alter_info* ai, bool inTable) { ResetParagraphRequest(ai, inTable); }
void ImportParseParagraphRequest(alter_info* ai, htmlimport_info* info, const std::string& text) {
  ParseRequest(ai, info, text);
}
void ImportApplyParagraphRequest(alter_info* ai, uint8_t* definition) { ApplyRequest(ai, definition); }
void ImportNewParagraphDefinition(alter_info* ai, uint8_t* out) { NewParagraphDefinition(ai, out); }

bool IsParagraphBlock(const htmlnode_info* node) {
  return node != nullptr && node->element != nullptr && (node->tag_flags & kTagParagraphBlock) != 0;
}

NotesStatus WriteImportRecord(alter_info* ai, htmlimport_info* info, const void* record, uint16_t signature,
                              uint32_t length) {
  if (info->status != 0) return info->status;
  const NotesStatus s = ai != nullptr ? WriteCDRecord(record, signature, length, &ai->writer)
                                      : AppendRecordNode(record, signature, length, &info->records);
  if (s != 0) info->status = s;
  return s;
}

void WritePlainBreak(alter_info* ai, htmlimport_info* info) {
  if (info->para_text_count == 0) return;
  WriteParagraph(ai, info);
  WriteReference(ai, info);
  EmptyRun(ai, info);
  info->para_text_count = 0;
}

void ConvertBodyNode(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth) {
  if (info == nullptr) return;
  if (depth == 1) {
    RefreshDebugLevel();
    t_heading_depth = 0;
    info->empty_paragraph_run = nullptr;
  }
  for (; node != nullptr && info->status == 0; node = node->next) {
    info->skip_children = 0;
    int step = kWalkChildren;
    switch (node->type) {
      case kHtmlComment:
      case kHtmlProcIns:
        info->skip_children = 1;
        break;
      case kHtmlText:
        TextStep(ai, info, node, depth);
        break;
      case kHtmlStartTag:
      case kHtmlStartEndTag:
        step = ElementStep(ai, info, node, depth);
        break;
      default:
        break;
    }
    if (step == kWalkLeave) return;
    if (step == kWalkSkip) continue;
    if (node->first_child != nullptr && !info->skip_children) ConvertBodyNode(ai, info, node->first_child, depth + 1);
    if (info->status != 0) return;
    // A link written as an empty element (<a href="..."/>) ends as well: its hotspot is never left open.
    if (node->type == kHtmlStartTag || (node->type == kHtmlStartEndTag && node->tag == kTagA))
      ClosingStep(ai, info, node, depth);
  }
}
