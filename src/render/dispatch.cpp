// The writers of the walk's record kinds that are settled in the core: text records (with embedded markup and
// markers), paragraph and text-properties records, rules, anchors, language spans, block ends and hotspot ends.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/store/store.h"
#include "render/tablewriter.h"
#include "render/closetag.h"
#include "render/docids.h"
#include "render/formfields.h"
#include "render/hooks.h"
#include "render/pabregistry.h"
#include "render/values.h"
#include "render/graphic.h"
#include "render/walker.h"
#include "render/writertable.h"
#include "render/hotspot.h"
#include "render/layer.h"
#include "render/section.h"
#include "richtext/rtitemi.h"
#include "session/colors.h"
#include "session/escape.h"
#include "session/log.h"
#include "session/nocase.h"

namespace {

// A null node stays null, so a writer may step on even after a call that has already used up the
// record list.
void Next(render_info* ri) {
  if (ri->run.current_node != nullptr) ri->run.current_node = ri->run.current_node->next;
}

// The owed-break marks have one entry for each of kRenderTableLevels nesting levels; a deeper
// table has no entry, so the level is checked before the write.
void OwedCleared(render_info* ri) {
  if (ri->settings.table_level < kRenderTableLevels) ri->settings.break_owed[ri->settings.table_level] = 0;
}

// Writes the break that an earlier paragraph record left owing. ParagraphWriter only sets
// paragraph_open, and the break comes out when the next text or paragraph record arrives, so two
// paragraph records followed by text give two breaks, and a last paragraph with nothing behind it
// gets none from here. The flag is cleared before the break is written, so one paragraph pays for
// one break.
void PendingBreak(render_info* ri) {
  if (!ri->run.paragraph_open) return;
  ri->run.paragraph_open = 0;
  WriteLineBreak(ri, 0);
  OwedCleared(ri);
}

// The two markers the exports write into rich text. Acted on only in a collection export, in their exact form and
// with handles the collection holds open for it; anything else is ordinary markup (a document's own text can take
// the markers' shape, and its numbers must not become handles).
NotesStatus ActOnMarker(render_info* ri, const std::string& markup) {
  // Markers work by switching the eval_note of the running item, so without an item there is
  // nothing to act on and the markup is simply written by the caller.
  ZeltoRTItem* item = ri->run.rt_item;
  if (item == nullptr) return NOERROR;
  const richtextmarker_info m = ReadRichTextMarker(markup);
  if (m.kind == 0 || !MarkerHandleHeld(ri->run.export_collection, m.kind, m.handle)) return NOERROR;
  if (m.kind == kMarkerDatabase) {
    // marker_note_open records that eval_note was opened by a database marker. Only such a note is
    // closed here; any other eval_note is merely replaced. The fields are reset before the open
    // below, so a failed open leaves no closed handle behind in the item.
    if (ri->settings.marker_note_open && item->eval_note != NULLHANDLE) NotesCloseNote(item->eval_note);
    item->eval_note = NULLHANDLE;
    ri->settings.marker_note_open = 0;
    UNIVERSALNOTEID id = m.unid;
    NOTEHANDLE note = NULLHANDLE;
    const NotesStatus st = NotesOpenNoteByUnid(static_cast<DBHANDLE>(m.handle), &id, 0, &note);
    if (st != NOERROR) return st;
    item->eval_note = note;
    ri->settings.marker_note_open = 1;
    ri->settings.originator_id_given = 0;
    // In capsule mode 1 each document gets its own id prefix, and passing its UNID lets
    // IsCurrentIdDocument recognise it later. A note marker below passes null, since it carries
    // only a handle.
    if (ri->settings.capsule_mode == 1) BeginDocumentIds(ri, &m.unid);
    return NOERROR;
  }
  const NOTEHANDLE note = static_cast<NOTEHANDLE>(m.handle);
  NOTEID nid = 0;
  if (NotesGetNoteHeader(note, 1, &nid) != NOERROR) return NOERROR;  // not an open note: plain markup
  // A note a $hDB marker opened is closed when another note takes its place.
  if (ri->settings.marker_note_open && item->eval_note != NULLHANDLE && item->eval_note != note)
    NotesCloseNote(item->eval_note);
  // The handle of a note marker was opened elsewhere. Clearing the flag keeps the next marker from
  // closing it.
  ri->settings.marker_note_open = 0;
  item->eval_note = note;
  if (ri->settings.capsule_mode == 1) BeginDocumentIds(ri, nullptr);
  return NOERROR;
}

// Tries three treatments in order, the first that applies setting done: a blank paragraph right
// after a 0x83 record, bracketed markup written through unchanged, and ordinary text through
// ProcessXMLText. The break owed by the previous paragraph is written before any of them, so it
// stands in front of the text.
NotesStatus TextWriter(render_info* ri, uint16_t nested, uint16_t level) {
  cdrecord_info* n = ri->run.current_node;
  if (DebugLevel > 2) LogTraceAbove(2, "PrXMLStr - Step 5b");
  PendingBreak(ri);
  NotesStatus status = NOERROR;
  bool done = false;
  cdrecord_info* p = n->previous;
  // The reference counts as directly before the text also when a single 0xDD record lies between
  // the two.
  const bool afterReference = (p != nullptr && p->signature == 0x83) ||
                              (p != nullptr && p->signature == 0xDD && p->previous != nullptr &&
                               p->previous->signature == 0x83);
  if (afterReference && IsBlankParagraph(n)) {
    cdrecord_info* q = n->next;
    // A blank paragraph is handled as ordinary text when it is among the first records (number up
    // to 5), is the last one, or stands before a 0xFFAD record or its begin. Only elsewhere does
    // ProcessXMLText get 1 as its last argument.
    const bool plain = n->number <= 5 || q == nullptr || q->signature == 0xFFAD || IsBeginOf(q, 0xFFAD);
    if (!plain) {
      status = ProcessXMLText(ri, nested, 1);
      done = true;
    }
  }
  if (!done) {
    const bool markupAllowed = ri->run.export_collection != nullptr || ri->settings.mime_conversion ||
                               HasOpt(ri->settings.option_flags5, kOptVamoLinksMode);
    const char* text = reinterpret_cast<const char*>(n->data) + 8;
    // The text starts behind 8 header bytes. A record of length 20 holds 12 text bytes, so the
    // closing bracket is looked for at text[11] and the markup is the 10 bytes between the
    // brackets. The test for more than 12 below keeps these indexes inside the record.
    const uint32_t length = n->length > 8 ? n->length - 8 : 0;
    if (markupAllowed && n->length > 12 && text[0] == '[' && text[1] == '<' && text[length - 1] == ']') {
      std::string markup(text + 1, length - 2);
      for (char& c : markup)
        if (c == '\0') c = ' ';
      if ((markup.rfind("<!--$hDB=", 0) == 0 && n->length > 43) ||
          (markup.rfind("<!--$hNote=", 0) == 0 && n->length > 24))
        status = ActOnMarker(ri, markup);
      // The markup is written whether or not it was a marker that was acted on, and the node
      // advances even when ActOnMarker failed; the failure still reaches the caller through
      // status.
      Put(ri, markup);
      Next(ri);
      done = true;
    }
  }
  if (!done) {
    // With EPUB output, text that has no p, li or div waiting to be closed gets a paragraph of its
    // own. The closing tag is written even if the text failed, so the pair stays balanced.
    if (HasOpt(ri->settings.option_flags5, kOptEPubOutput) && !HasPendingCloseTag(ri, "</p>", 0) &&
        !HasPendingCloseTag(ri, "</li>", 0) && !HasPendingCloseTag(ri, "</div>", 0)) {
      Put(ri, "<p>");
      status = ProcessXMLText(ri, nested, 0);
      Put(ri, "</p>");
    } else {
      status = ProcessXMLText(ri, nested, 0);
    }
  }
  if (DebugLevel > 2) LogTraceAbove(2, "PrXMLStr - Step 5b - after");
  // When the text used up the list inside a nested walk, the walk is told to return to the level
  // above; at level 0 there is none to return to.
  if (ri->run.current_node == nullptr && level > 0) RequestWalkReturn();
  return status;
}

NotesStatus ParagraphWriter(render_info* ri, uint16_t, uint16_t) {
  // The break of the paragraph before is settled first, as setting the flag again would merge both
  // into one break.
  PendingBreak(ri);
  if (!ri->run.paragraphs_suppressed) ri->run.paragraph_open = 1;
  Next(ri);
  return NOERROR;
}

NotesStatus TextPropertiesWriter(render_info* ri, uint16_t, uint16_t) {
  // The lowest bit of the word at offset 6 switches paragraph breaks off until a later record of
  // this kind clears it. A break already owed is still written.
  ri->run.paragraphs_suppressed = RecU16(ri->run.current_node, 6) & 1;
  Next(ri);
  return NOERROR;
}

// Builds one hr element from the record: alignment from the paragraph definition in force, size as
// attributes or as style, and colour from a neighbouring record. The style attribute is opened by
// the colour branches, extended by the size and closed once at the end, so a new branch must keep
// styleOpen in step with the text.
NotesStatus RuleWriter(render_info* ri, uint16_t, uint16_t) {
  cdrecord_info* n = ri->run.current_node;
  rendersettings_info& s = ri->settings;
  const bool epub = HasOpt(s.option_flags5, kOptEPubOutput);
  const bool standard = HasOpt(s.option_flags1, kOptStandardFontTags);
  const uint16_t flags = RecU16(n, 4);
  const uint16_t width = RecU16(n, 8), height = RecU16(n, 10);
  // Sizes are stored in 1440ths of an inch and written as pixels at 96 to the inch: 720 gives 48,
  // and 20 gives 1 because the division drops the fraction. With flag 4 the width is a percentage
  // and is written unconverted.
  const int widthPx = width * 96 / 1440, heightPx = height * 96 / 1440;
  char b[256];
  std::string out = "<hr";
  if (!epub) {
    // Two backward searches find the alignment: first the nearest 0x83 record, then from there the
    // 0xFF82 definition with the same id. Both ids go through RemapPABID so that they are compared
    // in the same numbering. If either search fails, no align attribute is written.
    cdrecord_info* ref = n->previous;
    while (ref != nullptr && ref->signature != 0x83) ref = ref->previous;
    if (ref != nullptr) {
      const uint16_t id = RemapPABID(ri, RecU16(ref, 2));
      cdrecord_info* def = ref->previous;
      while (def != nullptr && !(def->signature == 0xFF82 && RemapPABID(ri, RecU16(def, 4)) == id)) def = def->previous;
      if (def != nullptr) {
        uint16_t j = RecU16(def, 6);
        // Bit 0x4000 swaps left and right and leaves other values alone: a stored 1 becomes 0 and
        // gives align='left'. Values other than 0, 1 and 3 write no attribute.
        if (RecU16(def, 68) & 0x4000) j = j == 0 ? 1 : j == 1 ? 0 : j;
        if (j == 0) out += " align='left'";
        else if (j == 1) out += " align='right'";
        else if (j == 3) out += " align='center'";
      }
    }
  }
  // Size goes into attributes only here; the test before the style sizes further down is the exact
  // opposite, so the size is written once, in one form or the other.
  if (standard && !epub) {
    std::snprintf(b, sizeof b, (flags & 4) ? " width=\"%d%%\"" : " width=\"%d\"", (flags & 4) ? width : widthPx);
    out += b;
    std::snprintf(b, sizeof b, " size=\"%d\"", heightPx);
    out += b;
  }
  if ((flags & 8) && !epub && !s.mime_output) out += " noshade='noshade'";
  bool styleOpen = false;
  cdrecord_info* color = nullptr;
  if (flags & 1) {
    // The colour record is accepted only as the next record or the one after it, so that the
    // colours of a later rule are not picked up.
    if (n->next != nullptr && n->next->signature == 0xD2) color = n->next;
    else if (n->next != nullptr && n->next->next != nullptr && n->next->next->signature == 0xD2) color = n->next->next;
  }
  // A gradient needs flag 2 as well as a colour record, and that was looked for only under flag 1.
  // Its end colour is at offsets 10 to 12. The start is fully transparent white if CSS3 feature
  // bit 1 and record bit 4 are set, light grey if bit 4 or 8 is set otherwise, and else the colour
  // at offsets 4 to 6.
  if ((flags & 2) && color != nullptr && (RecU16(color, 2) & 0x10)) {
    const uint16_t f1 = RecU16(color, 2);
    const int r2 = RecU8(color, 10), g2 = RecU8(color, 11), b2 = RecU8(color, 12);
    if ((s.css3_features & 1) && (f1 & 4))
      std::snprintf(b, sizeof b, " style=\"background:linear-gradient(to bottom, rgba(255,255,255,.0), rgb(%d,%d,%d));", r2, g2, b2);
    else if (f1 & 0xC)
      std::snprintf(b, sizeof b, " style=\"background:linear-gradient(to bottom, rgb(240,240,240), rgb(%d,%d,%d));", r2, g2, b2);
    else
      std::snprintf(b, sizeof b, " style=\"background:linear-gradient(to bottom, rgb(%d,%d,%d), rgb(%d,%d,%d));",
                    RecU8(color, 4), RecU8(color, 5), RecU8(color, 6), r2, g2, b2);
    out += b;
    styleOpen = true;
  } else if (flags & 1) {
    const uint16_t index = RecU16(n, 12);
    out += " style=\"background-color:";
    const uint16_t f1 = RecU16(color, 2);
    const int r = RecU8(color, 4), g = RecU8(color, 5), bl = RecU8(color, 6);
    if (color != nullptr && (f1 & 1) && !(r == 0 && g == 0 && bl == 0 && index != 0)) {
      std::snprintf(b, sizeof b, "rgb(%d,%d,%d)", r, g, bl);
      out += b;
    } else {
      FormatNotesColor(index, b, sizeof b, kColorStyleRgb);
      out += b;
    }
    out += ";";
    styleOpen = true;
  } else if (epub || !standard) {
    // No colour applies, but the size still has to go into a style, so the attribute is opened
    // empty. Thus it is open in every case that reaches the style sizes below.
    out += " style=\"";
    styleOpen = true;
  }
  if (epub || !standard) {
    std::snprintf(b, sizeof b, (flags & 4) ? "width: %d%%;" : "width: %dpx;", (flags & 4) ? width : widthPx);
    out += b;
    std::snprintf(b, sizeof b, "height: %dpx;", heightPx);
    out += b;
  }
  if (styleOpen) out += "\"";
  out += IsXhtml(ri) ? " />" : ">";
  Put(ri, out);
  Next(ri);
  return NOERROR;
}

// Whether the paragraph already shows something (text, a picture, a link) before the record: a mark written there as
// a block would end the line it stands in.
bool ParagraphShowsBefore(const cdrecord_info* n) {
  // Walks back from the record before n, so n itself does not count, and stops at a paragraph or
  // table boundary. Running out of records, or a null n, means nothing is shown.
  for (const cdrecord_info* p = n != nullptr ? n->previous : nullptr; p != nullptr; p = p->previous) {
    switch (p->signature) {
      case SIG_CD_PARAGRAPH:
      case SIG_CD_TABLEBEGIN:
      case SIG_CD_TABLECELL:
      case SIG_CD_TABLEEND:
        return false;
      case SIG_CD_TEXT:
        // A text record of 8 bytes is only its header and shows nothing, so the search goes on
        // past it.
        if (p->length > 8) return true;
        break;
      case SIG_CD_GRAPHIC:
      case SIG_CD_HOTSPOTBEGIN:
      case SIG_CD_V4HOTSPOTBEGIN:
        return true;
      default:
        break;
    }
  }
  return false;
}

NotesStatus AnchorWriter(render_info* ri, uint16_t, uint16_t) {
  cdrecord_info* n = ri->run.current_node;
  // The stored name length is cut to what the record holds behind its 10 header bytes: a length of
  // 50 in a record of 30 bytes becomes 20. A record shorter than the header gives an empty name.
  uint32_t length = RecU16(n, 4);
  if (n->length < 10) length = 0;
  else if (length > n->length - 10) length = n->length - 10;
  std::string name(reinterpret_cast<const char*>(n->data) + 10, length);
  const size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  const std::string id = DocumentElementId(ri, name.data(), name.size());
  // An anchor whose id an earlier one of the page holds (also in another case) marks no second place: links to
  // it lead to the first.
  if (!ClaimAnchorId(ri, id)) {
    Next(ri);
    return NOERROR;
  }
  // Where only inline content may stand (a p element, a link, a font or phrase element) the mark is a span.
  bool inlineOnly = HasPendingCloseTag(ri, "</p>", 0) &&
                    IsPendingCloseTagBefore(ri, "</p>", "</div>", "</td>", "</li>");
  // The innermost waiting close tag tells which element the mark would stand in. One match in the
  // list is enough for a span, and headings and pre are listed because they too take inline
  // content only.
  if (const closetag_info* top = PendingCloseTagTop(ri); top != nullptr && !inlineOnly) {
    static const char* const kInline[] = {"</a>", "</span>", "</font>", "</b>", "</i>", "</u>", "</s>",
                                          "</strike>", "</sup>", "</sub>", "</em>", "</strong>", "</tt>",
                                          "</code>", "</small>", "</big>", "</label>", "</button>", "</h1>",
                                          "</h2>", "</h3>", "</h4>", "</h5>", "</h6>", "</pre>"};
    for (const char* t : kInline) inlineOnly = inlineOnly || SameTag(top->tag, t);
  }
  // Inside a line (after text of its paragraph) the mark is a span too: an empty block there breaks the line.
  if (!inlineOnly && PendingCloseTagTop(ri) != nullptr && ParagraphShowsBefore(n)) inlineOnly = true;
  // The claim above has already stored this id, so the mark has to be written on every path from
  // there to here.
  Put(ri, inlineOnly ? "<span id=\"" + id + "\"></span>" : "<div id=\"" + id + "\"></div>");
  Next(ri);
  return NOERROR;
}

NotesStatus LanguageBeginWriter(render_info* ri, uint16_t, uint16_t) {
  cdrecord_info* n = ri->run.current_node;
  ri->run.language_set = 1;
  const uint32_t id = RecU32(n, 2);
  const char c = ri->run.language_tag[0];
  // The tag is looked up only when the language changes or when no tag starting with a letter is
  // stored; a run of spans in the same language reuses the stored one.
  if (id != ri->run.language_id || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
    ri->run.language_id = id;
    NOTEHANDLE note = NULLHANDLE;
    // The note a marker put in place goes before the item's own note, so the tag is asked of the
    // document being written.
    if (ri->run.rt_item != nullptr)
      note = ri->run.rt_item->eval_note != NULLHANDLE ? ri->run.rt_item->eval_note : ri->run.rt_item->note;
    if (GetTextLanguageTag(note, id, ri->run.language_tag, sizeof ri->run.language_tag) != NOERROR) {
      // A failed lookup is not an error of the render: the span goes on without a language, and
      // the emptied tag makes the next begin record try again.
      ri->run.language_set = 0;
      ri->run.language_tag[0] = '\0';
      ri->run.language_id = 0;
    }
  }
  Next(ri);
  return NOERROR;
}

NotesStatus LanguageEndWriter(render_info* ri, uint16_t, uint16_t) {
  // Tag and id are kept on purpose, since LanguageBeginWriter reuses them when the same language
  // begins again.
  ri->run.language_set = 0;
  Next(ri);
  return NOERROR;
}

// The word at offset 4 names the kind of record whose block ends here, and it decides between
// three paths: text-like kinds, 0x6C, and everything else. The node is always moved past the end
// record before a return is requested, so the outer walk does not meet it a second time.
NotesStatus BlockEndWriter(render_info* ri, uint16_t nested, uint16_t level) {
  const uint16_t bracketed = RecU16(ri->run.current_node, 4);
  if (IsTextSig(bracketed) || bracketed == 0xFFC9 || bracketed == 0xFFFB) {
    Next(ri);
    if (level >= 2 && (nested == 0xFFAD || nested == 0xFFA9 || nested == 0xFF7E || nested == 0xFFFB || nested == 0xA3))
      RequestWalkReturn();
    return NOERROR;
  }
  if (bracketed == 0x6C) {
    // The check at zero keeps an end without a begin from taking the depth below zero.
    if (ri->settings.layer_depth > 0) ri->settings.layer_depth--;
    if (!HasOpt(ri->settings.option_flags1, kOptStandardFontTags)) {
      if (HasPendingCloseTag(ri, "</div>", 1)) {
        // The output end is brought up to date before the waiting div is closed, so the closing
        // tag lands behind what was already written.
        SyncOutputEnd(ri);
        EmitPendingCloseTags(ri, "</div>", 1, 1, 0, 0);
      }
      if (level > 0) {
        Next(ri);
        RequestWalkReturn();
        return NOERROR;
      }
    }
  }
  Next(ri);
  // The end of any other block ends the walk of its content, one level deeper than the block's begin: without the
  // return each further block of the kind walked a level deeper, and the 65th failed the render.
  if (bracketed != 0x6C && level > 0) RequestWalkReturn();
  return NOERROR;
}

NotesStatus HotspotEndWriter(render_info* ri, uint16_t nested, uint16_t level) {
  if (ri->run.has_sections) {
    // The sections close what they left open inside the hotspot; the node stays the hotspot end.
    cdrecord_info* keep = ri->run.current_node;
    CallRenderWriter(RenderSlot::kSectionClose, ri, nested, level);
    ri->run.current_node = keep;
  }
  // In a nested walk the node stays on the end record, and the level above handles it. Only level
  // 0 steps over it, taking two adjacent 0xAA records together.
  if (level != 0) {
    RequestWalkReturn();
    return NOERROR;
  }
  cdrecord_info* n = ri->run.current_node;
  if (n != nullptr && n->signature == 0xAA && n->next != nullptr && n->next->signature == 0xAA) Next(ri);
  Next(ri);
  return NOERROR;
}

NotesStatus ParagraphReferenceWriter(render_info* ri, uint16_t nested, uint16_t level) {
  return ProcessParagraphReference(ri, nested, level);
}

}  // namespace

namespace {
bool Digits(std::string_view text, bool hex) {
  // Empty text is refused, so a marker without a handle number is not read as handle 0.
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
  }
  return true;
}
// Expects eight digits that Digits has already checked. Setting bit 0x20 turns capital letters
// into small ones, so 'A' and 'a' both give 10, and "0000001F" gives 31.
uint32_t Hex32(std::string_view eight) {
  uint32_t v = 0;
  for (const char c : eight) v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  return v;
}
// A decimal 32-bit handle (at most 10 digits, at most 0xFFFFFFFF); false otherwise.
bool Handle(std::string_view digits, uint32_t* out) {
  // The limit of ten digits comes before the sum, so the 64-bit value cannot overflow.
  // "4294967296" has ten digits but is one too large for 32 bits and is refused below.
  if (!Digits(digits, false) || digits.size() > 10) return false;
  uint64_t v = 0;
  for (const char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}
}  // namespace

// Accepts a marker only in its complete form. The kind is set last, after every check has passed,
// so each early return hands back a result whose kind is still unset, which ActOnMarker takes as
// ordinary markup.
richtextmarker_info ReadRichTextMarker(std::string_view markup) {
  richtextmarker_info m;
  static constexpr std::string_view kDb = "<!--$hDB=", kNote = "<!--$hNote=", kUnid = "$unid=", kEnd = "-->";
  // The size is compared first because the subtraction would wrap around for text shorter than the
  // end mark.
  if (markup.size() < kEnd.size() || markup.substr(markup.size() - kEnd.size()) != kEnd) return m;
  const std::string_view inner = markup.substr(0, markup.size() - kEnd.size());
  if (inner.rfind(kDb, 0) == 0) {
    const size_t unid = inner.find(kUnid, kDb.size());
    // Exactly 32 characters must follow "$unid=", so extra text in front of the end mark rules the
    // marker out.
    if (unid == std::string_view::npos || inner.size() != unid + kUnid.size() + 32) return m;
    const std::string_view hex = inner.substr(unid + kUnid.size());
    uint32_t handle = 0;
    if (!Handle(inner.substr(kDb.size(), unid - kDb.size()), &handle) || !Digits(hex, true)) return m;
    // The digits run from the high word to the low one in each half, so the first eight fill
    // Innards[1] and the next eight Innards[0].
    m.unid.File.Innards[1] = Hex32(hex.substr(0, 8));
    m.unid.File.Innards[0] = Hex32(hex.substr(8, 8));
    m.unid.Note.Innards[1] = Hex32(hex.substr(16, 8));
    m.unid.Note.Innards[0] = Hex32(hex.substr(24, 8));
    m.unid_text.assign(hex);
    for (char& c : m.unid_text) c = static_cast<char>(ToUpperAscii(c));
    m.handle = handle;
    m.kind = kMarkerDatabase;
  } else if (inner.rfind(kNote, 0) == 0) {
    if (!Handle(inner.substr(kNote.size()), &m.handle)) return m;
    m.kind = kMarkerNote;
  }
  return m;
}

bool MarkerHandleHeld(void* collection, uint16_t kind, uint32_t handle) {
  // Without a collection, with handle 0 or with no hook installed the answer is no, and markers
  // then stay plain markup.
  return collection != nullptr && handle != 0 && render_hooks.collection_holds_handle != nullptr &&
         render_hooks.collection_holds_handle(collection, kind, handle) != 0;
}

// The writers above sit in an unnamed namespace and are reached only through this table, so a new
// one has no effect until it is listed here under its slot.
void ListRenderWriters(RenderWriterFn* table) {
  ListHotspotWriters(table);
  ListSectionWriters(table);
  ListLayerWriters(table);
  ListRenderWriter(table, RenderSlot::kText, &TextWriter);
  ListRenderWriter(table, RenderSlot::kParagraph, &ParagraphWriter);
  ListRenderWriter(table, RenderSlot::kParagraphReference, &ParagraphReferenceWriter);
  ListRenderWriter(table, RenderSlot::kTextProperties, &TextPropertiesWriter);
  ListRenderWriter(table, RenderSlot::kHorizontalRule, &RuleWriter);
  ListRenderWriter(table, RenderSlot::kAnchor, &AnchorWriter);
  ListRenderWriter(table, RenderSlot::kLanguageBegin, &LanguageBeginWriter);
  ListRenderWriter(table, RenderSlot::kLanguageEnd, &LanguageEndWriter);
  ListRenderWriter(table, RenderSlot::kBlockEnd, &BlockEndWriter);
  ListRenderWriter(table, RenderSlot::kHotspotEnd, &HotspotEndWriter);
  ListTableWriters(table);
  ListGraphicWriters(table);
  ListFormWriters(table);
}
