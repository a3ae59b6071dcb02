// Form fields and keyword option lists.
#include "render/formfields.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "builders/fielddisplay.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "render/closetag.h"
#include "render/formfields_internal.h"
#include "render/output.h"
#include "render/outputstage.h"
#include "render/values.h"
#include "render/walker.h"
#include "render/writertable.h"
#include "richtext/cdlist.h"
#include "richtext/cdwriter.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace formrender {

// The remaining byte count is clamped rather than cast, because the callee takes 32 bits and a
// plain cast of a larger size would wrap to a small number.
uint16_t CharLength(const uint8_t* p, size_t left) {
  return RenderCharBytes(p, static_cast<uint32_t>(left > 0xFFFFFFFFu ? 0xFFFFFFFFu : left));
}

// Gives the longest length within the limit that ends between two characters, so multibyte text is
// not split. Nine bytes made of three-byte characters with a limit of 5 give 3, since the second
// character would end at 6. Text within the limit keeps its length and is not scanned.
size_t CutAtCharacter(const char* text, size_t length, size_t limit) {
  if (length <= limit) return length;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  size_t at = 0;
  while (at < limit) {
    const uint16_t n = CharLength(p + at, length - at);
    if (at + n > limit) break;
    at += n;
  }
  return at;
}

std::string Escaped(render_info* ri, const char* text, size_t length) {
  if (length == 0) return {};
  // The formatter takes a 16-bit length, so longer text is cut here. Without the cap a length of
  // 65536 would be cast to 0.
  length = std::min<size_t>(length, 0xFFFF);
  // Every byte becomes at most a numeric reference or an nbsp text of a few bytes.
  std::string out(length * 12 + 16, '\0');
  FormatFieldValueHTML(ri, text, static_cast<uint16_t>(length), out.data(), out.size(),
                       kValueDropLineBreaks | kValueBreakAsReferences);
  // The buffer is sized for the worst case, 136 bytes for 10 bytes of text, so it is cut back to
  // the terminator. Otherwise the unused NUL bytes would go out with the markup.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string Escaped(render_info* ri, const std::string& text) { return Escaped(ri, text.data(), text.size()); }

// The text carries its own leading space, so callers can paste it straight after a tag name or
// attribute, and the empty string leaves nothing behind.
const char* ClassPart(const render_info* ri) {
  return HasOpt(ri->settings.option_flags2, kOptOpenFormElement) ? " class=\"duderu-field\"" : "";
}

const char* EmptyTagEnd(const render_info* ri) { return IsXhtml(ri) ? " />" : ">"; }

// At 1440 twips and 96 pixels to the inch, 15 twips make a pixel. The fraction is dropped: 1000
// twips are 66.67 pixels and give 66.
int TwipsToPixels(uint32_t twips) { return static_cast<int>(twips / 1440.0 * 96.0); }

// Runs the output stage once the buffer is about three quarters full. A flush size of 1000 gives
// (1004 >> 2) * 3 = 753, so the stage runs from 754 bytes on. A size of 0 turns this off. The end
// is synced first because the used count is read from it, and again after the stage has run.
void FlushWhenPast(render_info* ri) {
  const uint32_t fs = ri->settings.flush_size;
  SyncOutputEnd(ri);
  if (fs != 0 && RenderOutputUsed(ri) > ((fs + 4) >> 2) * 3) {
    if (ri->settings.pending_anchor != nullptr) CloseAnchorWithText(ri);
    RunOutputStage(ri, 0);
    SyncOutputEnd(ri);
  }
}

// Returns a pointer into the record, past its first two bytes, so it is good only as long as the
// record data. A missing or short record gives null, which callers take as no colour.
const uint8_t* ColorValueOf(const cdrecord_info* n) {
  return n != nullptr && n->data != nullptr && n->length >= 8 ? n->data + 2 : nullptr;
}

}  // namespace formrender

using namespace formrender;

// Splits "Red | R" into label "Red" and value "R". A bar in first place does not count, so "|R"
// stays whole as both label and value. Neither output is empty unless the text is: "Red|" has the
// label "Red" and, with nothing after the bar, the whole text "Red|" as its value.
void SplitOptionText(const char* text, size_t length, std::string* label, std::string* value, bool* hasBar) {
  const std::string whole(text, length);
  const size_t bar = whole.find('|');
  auto leadTrimmed = [](const std::string& s) {
    size_t a = 0;
    while (a < s.size() && s[a] == ' ') ++a;
    return s.substr(a);
  };
  *hasBar = bar != std::string::npos && bar > 0;
  // Without a bar only the value loses its leading spaces; the label keeps them. Text made of
  // spaces alone is kept whole as the value.
  if (!*hasBar) {
    *label = whole;
    *value = leadTrimmed(whole);
    if (value->empty()) *value = whole;
    return;
  }
  std::string l = whole.substr(0, bar);
  while (!l.empty() && l.back() == ' ') l.pop_back();
  std::string v = leadTrimmed(whole.substr(bar + 1));
  *label = l.empty() ? whole : l;
  *value = v.empty() ? whole : v;
}

namespace {

constexpr uint16_t kSigBegin = 0xDD, kSigEnd = 0xDE;
constexpr uint16_t kSigField = 0xFF8A, kSigFieldExt = 0xFFB0, kSigFieldFormat = 0xFFFE, kSigFieldHint = 0xFFE9;
constexpr uint16_t kSigControl = 0xFFF7, kSigIdName = 0xFF7A, kSigTextColor = 0xD2, kSigBackColor = 0x72;
constexpr uint16_t kSigKeyword = 0xFF8F, kSigSizeRecord = 0xFFEA, kSigV4HotspotBegin = 0xFFAD;
// Length of the fixed part of a field record. The variable parts follow it, and a shorter record
// is refused before its length words are used.
constexpr uint32_t kFieldFixed = 36;

// The kinds that may continue an unbracketed group. Two of them, kSigIdName and kSigTextColor, are
// not kept by Remember, but they must count here so that they do not end the group early.
bool IsMember(uint16_t s) {
  return s == kSigField || s == kSigFieldExt || s == kSigFieldFormat || s == kSigFieldHint || s == kSigControl ||
         s == kSigIdName || s == kSigTextColor;
}

// Points into the record list and owns nothing. The group runs from first to last inclusive, and a
// member pointer stays null when the group has no record of that kind.
struct fieldgroup_info {
  cdrecord_info* first = nullptr;  // the CDBEGIN, or the first member
  cdrecord_info* last = nullptr;   // the CDEND, or the last member
  cdrecord_info* after = nullptr;  // where the walk resumes (bracketed groups)
  bool bracketed = false;
  cdrecord_info* field = nullptr;
  cdrecord_info* ext = nullptr;
  cdrecord_info* format = nullptr;
  cdrecord_info* hint = nullptr;
  cdrecord_info* control = nullptr;
};

// When a kind occurs twice, the later record replaces the earlier one. Other kinds are passed over
// but still lie between first and last, so they are copied with the group.
void Remember(fieldgroup_info& g, cdrecord_info* m) {
  switch (m->signature) {
    case kSigField: g.field = m; break;
    case kSigFieldExt: g.ext = m; break;
    case kSigFieldFormat: g.format = m; break;
    case kSigFieldHint: g.hint = m; break;
    case kSigControl: g.control = m; break;
    default: break;
  }
}

// Finds the extent of a field's records without moving the walk; ProcessXMLField does that from
// the result.
fieldgroup_info CollectGroup(render_info* ri, cdrecord_info* start) {
  fieldgroup_info g;
  g.first = start;
  if (start->signature == kSigBegin) {
    g.bracketed = true;
    g.last = start;
    cdrecord_info* m = start->next;
    // Between the brackets records of any kind are accepted, and the first CDEND closes the group,
    // so nested brackets are not matched up.
    for (; m != nullptr && m->signature != kSigEnd; m = m->next) {
      Remember(g, m);
      g.last = m;
    }
    // If the list ends before a CDEND, after stays null and last is the final record, so the walk
    // stops there.
    if (m != nullptr) {
      g.last = m;
      g.after = m->next;
    }
    return g;
  }
  // An unbracketed group: its members up to the first record of another kind. A second CDFIELD begins a field
  // of its own.
  g.last = start;
  Remember(g, start);
  for (cdrecord_info* m = start->next; m != nullptr && IsMember(m->signature) && m->signature != kSigField &&
                                       !PastEnd(ri, m);
       m = m->next) {
    Remember(g, m);
    g.last = m;
  }
  return g;
}

// Copies the records as they are, brackets included. A record that fails is logged and the rest
// still go out. The loop tests for the last record after copying it, since last belongs to the
// group. The caller makes sure that the writer is not null.
void CopyGroupRecords(render_info* ri, const fieldgroup_info& g) {
  auto* writer = static_cast<cdwriter_info*>(ri->settings.rich_text_writer);
  for (cdrecord_info* m = g.first; m != nullptr; m = m->next) {
    if (m->data != nullptr && m->length != 0) {
      const NotesStatus st = WriteCDRecord(m->data, m->signature, m->length, writer);
      if (st != NOERROR) LogTraceAbove(0, "ProcessXMLField - record %ld not copied (status %u)",
                                       static_cast<long>(m->number), static_cast<unsigned>(st));
    }
    if (m == g.last) break;
  }
}

// The parts of a CDFIELD, each checked against the record.
struct fieldparts_info {
  uint16_t flags = 0;
  uint16_t type = 0;
  // Points into the record and is not terminated, so it must be used together with name_length.
  const char* name = nullptr;
  size_t name_length = 0;
  const uint8_t* keywords = nullptr;  // the keyword list (count word first), or null
  size_t keywords_length = 0;
};

// Locates the parts by adding up lengths. With formula lengths 10, 0 and 4, a name of 5 and a
// description of 6, the name starts at 36 + 14 = 50 and the keyword list at 61. If the record ends
// at 61 there is no list and keywords stays null. On false the output is left untouched.
bool ReadFieldParts(const cdrecord_info* f, fieldparts_info* out) {
  if (f->data == nullptr || f->length < kFieldFixed) return false;
  const uint32_t formulas = RecU16(f, 22) + static_cast<uint32_t>(RecU16(f, 24)) + RecU16(f, 28);
  const uint32_t nameAt = kFieldFixed + formulas;
  const uint32_t nameLength = RecU16(f, 30);
  const uint32_t descriptionLength = RecU16(f, 32);
  // The lengths are 16-bit values added in 32 bits, so the sum cannot wrap and this one test
  // covers all parts up to the keyword list.
  if (nameAt + nameLength + descriptionLength > f->length) return false;
  out->flags = RecU16(f, 4);
  out->type = RecU16(f, 6);
  out->name = reinterpret_cast<const char*>(f->data) + nameAt;
  // Only the length handed out is shortened. The list offset below uses the full stored length, or
  // it would land inside the name.
  out->name_length = CutAtCharacter(out->name, nameLength, kOptionTextLimit);
  const uint32_t listAt = nameAt + nameLength + descriptionLength;
  if (listAt < f->length) {
    out->keywords = f->data + listAt;
    out->keywords_length = f->length - listAt;
  }
  return true;
}

// The option texts of a keyword list (count, lengths, texts): false when the list does not fit its record.
bool KeywordTexts(const uint8_t* list, size_t length, std::vector<std::string>* texts) {
  texts->clear();
  // No list at all counts as a valid empty list, while one too short for its count word counts as
  // damaged.
  if (list == nullptr || length < 2) return list == nullptr;
  const uint16_t count = static_cast<uint16_t>(list[0] | (list[1] << 8));
  // The length words must fit before they are read. Three options need 2 + 6 = 8 bytes, and the
  // first text starts at offset 8.
  if (2 + 2 * static_cast<size_t>(count) > length) return false;
  size_t at = 2 + 2 * static_cast<size_t>(count);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t n = static_cast<size_t>(list[2 + 2 * i] | (list[3 + 2 * i] << 8));
    if (at + n > length) return false;
    const char* t = reinterpret_cast<const char*>(list + at);
    texts->emplace_back(t, CutAtCharacter(t, n, kOptionTextLimit));
    // Steps by the stored length, not the cut one, so the next text is found even after a long
    // option was shortened. When a later text does not fit, the texts already gathered stay in the
    // vector and the caller must drop them.
    at += n;
  }
  return true;
}

// Gives a null handle when there is no session or no globals. Callers then render the field
// without stored values.
NOTEHANDLE RenderedNote(const render_info* ri) {
  const LSXLsiSession* s = ri->run.session;
  return s != nullptr && s->globals != nullptr ? s->globals->render_note : NULLHANDLE;
}

// Whether a stored entry of the field in the rendered note equals the value, ignoring case.
bool IsStoredValue(NOTEHANDLE note, const std::string& name, WORD entries, const std::string& value) {
  if (note == NULLHANDLE || value.empty()) return false;
  char entry[256];
  for (WORD j = 0; j < entries; ++j) {
    const WORD n = NotesGetTextListEntry(note, name.c_str(), j, entry, sizeof entry);
    // The byte lengths must agree before the text is compared, so a stored "Red" does not select
    // "Red wine".
    if (n == value.size() && NoCaseCmpN(entry, value.data(), n) == 0) return true;
  }
  return false;
}

void RenderKeywordField(render_info* ri, const fieldgroup_info& g, const fieldparts_info& f) {
  // The raw name is kept for looking up the item in the note and for the log; the escaped one is
  // for markup only.
  const std::string rawName(f.name, f.name_length);
  const std::string name = Escaped(ri, rawName);
  // Bits 25 to 27 hold the column count less one, giving 1 to 8. A value of 0x04000000 yields 2 +
  // 1 = 3, so a break follows each third button. Without the extension record there is one column.
  const uint16_t columns = g.ext != nullptr ? static_cast<uint16_t>(((RecU32(g.ext, 4) >> 25) & 7) + 1) : 1;
  const char* classPart = ClassPart(ri);
  const char* end = EmptyTagEnd(ri);
  // Written before the keyword list is checked, so it goes out even when the list turns out to be
  // damaged or empty.
  if (HasOpt(ri->settings.option_flags2, kOptOpenFormElement))
    Put(ri, "<input name=\"%Surrogate_" + name + "\" type=\"hidden\" value=\"1\"" + end);
  std::vector<std::string> texts;
  if (!KeywordTexts(f.keywords, f.keywords_length, &texts)) {
    LogTraceAbove(0, "ProcessXMLField - keyword list of field '%s' does not fit its record", rawName.c_str());
    return;
  }
  if (texts.empty()) return;
  // The two top flag bits choose the control: both clear gives a select, 0x4000 gives checkboxes,
  // and 0x8000 alone gives radio buttons. With both set, checkboxes win.
  const bool select = (f.flags & 0xC000) == 0;
  const bool boxes = (f.flags & 0x4000) != 0;
  // A fieldset takes no name and no disabled attribute (its inputs carry them); its legend, which HTML 4.01
  // requires, stays empty.
  if (select)
    Put(ri, "<select name=\"" + name + "\" style=\"display:inline-block;\" disabled=\"disabled\"" + classPart +
                (f.type == TYPE_TEXT_LIST ? " multiple=\"multiple\"" : "") + ">");
  else
    Put(ri, std::string("<fieldset style=\"display:inline-block;\"") + classPart + "><legend></legend>");
  const NOTEHANDLE note = RenderedNote(ri);
  const WORD entries = note != NULLHANDLE ? NotesCountTextListEntries(note, rawName.c_str()) : 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string label, value;
    bool hasBar = false;
    SplitOptionText(texts[i].data(), texts[i].size(), &label, &value, &hasBar);
    // Compared before escaping, because the note holds plain text and an escaped "A&B" would not
    // match it.
    const bool selected = IsStoredValue(note, rawName, entries, value);
    const std::string l = Escaped(ri, label), v = Escaped(ri, value);
    if (select) {
      const char* sel = selected ? " selected=\"selected\"" : "";
      // Without a bar the value attribute is left out, and HTML then takes the option's text as
      // its value.
      if (hasBar) Put(ri, "<option value=\"" + v + "\"" + sel + ">" + l + "</option>");
      else Put(ri, std::string("<option") + sel + ">" + l + "</option>");
    } else {
      Put(ri, std::string("<label><input disabled=\"disabled\"") + (selected ? " checked=\"checked\"" : "") +
                  classPart + " type=\"" + (boxes ? "checkbox" : "radio") + "\" name=\"" + name + "\" value=\"" + v +
                  "\"" + end + l + "</label>");
      // A line break has no place inside a select.
      if (columns < 2 || (i + 1) % columns == 0) WriteLineBreak(ri, 0);
    }
    FlushWhenPast(ri);
  }
  Put(ri, select ? "</select>" : "</fieldset>");
}

void RenderTextField(render_info* ri, const fieldgroup_info& g, const fieldparts_info& f) {
  LSXLsiSession* session = ri->run.session;
  const NOTEHANDLE note = RenderedNote(ri);
  if (note != NULLHANDLE && session != nullptr) {
    // The shared text is emptied first, so if the call below produces nothing, text from an
    // earlier field cannot appear in this one.
    session->text_length = 0;
    session->shared_text[0] = '\0';
    GetFieldDisplayText(session, nullptr, note, g.field, g.ext, g.format, g.control, 0);
  }
  std::string open = "<input name=\"" + Escaped(ri, f.name, f.name_length) + "\"";
  if (g.hint != nullptr) {
    // The hint goes into the title: a placeholder attribute is not part of HTML 4.01 or XHTML 1.0.
    const uint32_t hintLength = RecU16(g.hint, 4);
    if (hintLength != 0 && g.hint->length > 14) {
      // The text starts at byte 14 and is held to what the record contains: a stated length of 40
      // in a 34-byte record gives 20 bytes.
      const uint32_t n = std::min<uint32_t>(hintLength, g.hint->length - 14);
      const char* hint = reinterpret_cast<const char*>(g.hint->data) + 14;
      open += " title=\"" + Escaped(ri, hint, CutAtCharacter(hint, n, kOptionTextLimit)) + "\"";
    }
  }
  open += " value=\"";
  // The tag goes out with its value attribute still open, because the value is appended straight
  // to the output. The closing quote comes with the next part, so nothing else may be written in
  // between.
  Put(ri, open);
  if (session != nullptr && session->text_length != 0)
    AppendFieldValueHTML(ri, session->shared_text,
                         static_cast<uint16_t>(std::min<size_t>(session->text_length, kSharedTextSize - 1)),
                         kValueLineBreaks | kValueBreakAsReferences);
  std::string close = std::string("\" disabled=\"disabled\"") + ClassPart(ri);
  // A width of 0 means no size and drops the whole style, height included. A width of 1440 and a
  // height of 720 give 96 and 48 pixels.
  if (g.control != nullptr && RecU16(g.control, 10) != 0)
    close += RenderFmt(" style=\"width:%upx;height:%upx\"", static_cast<unsigned>(static_cast<uint16_t>(
                                                                 TwipsToPixels(RecU16(g.control, 10)))),
                       static_cast<unsigned>(static_cast<uint16_t>(TwipsToPixels(RecU16(g.control, 12)))));
  close += EmptyTagEnd(ri);
  Put(ri, close);
}

// The label colours of a keyword options record.
void LabelColors(const cdrecord_info* k, const uint8_t** text, const uint8_t** background) {
  *text = *background = nullptr;
  const cdrecord_info* next = k->next;
  // In a bracketed run the colours may stand anywhere up to the CDEND, and the last usable record
  // of each kind wins.
  if (next != nullptr && next->signature == kSigBegin && IsTextSig(RecU16(next, 4))) {
    for (const cdrecord_info* m = next->next; m != nullptr && m->signature != kSigEnd; m = m->next) {
      if (m->signature == kSigTextColor && ColorValueOf(m) != nullptr) *text = ColorValueOf(m);
      if (m->signature == kSigBackColor && ColorValueOf(m) != nullptr) *background = ColorValueOf(m);
    }
    return;
  }
  // Without brackets only the next two records count: a text colour must come first, while a
  // background may be first or second.
  if (next != nullptr && next->signature == kSigTextColor) *text = ColorValueOf(next);
  if (next != nullptr && next->signature == kSigBackColor) *background = ColorValueOf(next);
  else if (next != nullptr && next->next != nullptr && next->next->signature == kSigBackColor)
    *background = ColorValueOf(next->next);
}

// The label text in the record's font; exactly the tags its font run opened are closed after it.
void WriteLabel(render_info* ri, FONTID font, const uint8_t* text, const uint8_t* background,
                const std::string& label) {
  if (!label.empty()) {
    // The label's run stands alone inside its label element: the tags pending outside it are set aside, and
    // exactly what the run opens is closed after the text.
    void* outside = ri->run.pending_close_tags;
    // With the list emptied, the count and the drain below see only the tags this label opens.
    // Draining the outer tags here would close elements that began outside the label.
    ri->run.pending_close_tags = nullptr;
    const FONTID before = ri->run.current_run_font;
    ri->run.current_run_font = ri->settings.global_font;
    WriteFontRunTags(font, text, ri, 0, 0, 0, 0, nullptr, background);
    Put(ri, Escaped(ri, label));
    size_t opened = 0;
    // Counted only to size the buffer: three open tags need 3 * kCloseTagSize bytes and one for
    // the terminator.
    for (closetag_info* t = PendingCloseTagTop(ri); t != nullptr; t = t->next) ++opened;
    std::string closes(opened * kCloseTagSize + 1, '\0');
    DrainPendingCloseTags(ri, nullptr, closes.data());
    closes.resize(std::strlen(closes.c_str()));
    Put(ri, closes);
    ri->run.pending_close_tags = outside;
    ri->run.current_run_font = before;
  }
  // Written for an empty label too, since the caller has already opened the element.
  Put(ri, "</label>");
}

}  // namespace

// On return from a bracketed group the current node is the record after the CDEND, or null. From
// an unbracketed one it is the last member, and the caller has to step past it.
NotesStatus ProcessXMLField(render_info* ri, uint16_t) {
  if (ri == nullptr || ri->run.current_node == nullptr) return NOERROR;
  const fieldgroup_info g = CollectGroup(ri, ri->run.current_node);
  const uint16_t intoRichText = ri->run.html_into_rich_text;
  if ((intoRichText == 1 || intoRichText == 2) && ri->settings.rich_text_writer != nullptr) {
    SyncOutputEnd(ri);
    // HTML already waiting goes out before any record is copied, so the rich text keeps the order
    // of the document.
    if (RenderOutputUsed(ri) != 0) RunOutputStage(ri, 0);
    // Mode 2 copies the records in place of HTML. Mode 1 only empties the buffer and goes on to
    // render the field.
    if (intoRichText == 2) {
      CopyGroupRecords(ri, g);
      ri->run.current_node = g.bracketed ? g.after : g.last;
      return NOERROR;
    }
  }
  // The walk moves on before the field is examined, so a missing or damaged field record still
  // leaves it past the group and not on the same records again.
  ri->run.current_node = g.bracketed ? g.after : g.last;
  ScratchClear(&ri->run.stream_1);
  ScratchClear(&ri->run.stream_2);
  SyncOutputEnd(ri);
  if (g.field == nullptr) return NOERROR;
  if (ri->run.session != nullptr) {
    ri->run.session->text_length = 0;
    ri->run.session->shared_text[0] = '\0';
  }
  fieldparts_info f;
  if (!ReadFieldParts(g.field, &f)) {
    LogTraceAbove(0, "ProcessXMLField - field record %ld is damaged", static_cast<long>(g.field->number));
    return NOERROR;
  }
  // A composite field writes nothing to the output here; its attributes are left in stream_1.
  // Types not handled below produce nothing.
  if (f.type == TYPE_COMPOSITE) {
    ScratchPrintf(&ri->run.stream_1, "name=\"%s\" rows=\"7\" cols=\"50\"",
                  Escaped(ri, f.name, f.name_length).c_str());
  } else if (f.type == TYPE_TEXT || f.type == TYPE_TEXT_LIST) {
    if (f.flags & 0x0200) RenderKeywordField(ri, g, f);
    else RenderTextField(ri, g, f);
  }
  SyncOutputEnd(ri);
  return NOERROR;
}

// Renders the given record, or the current one when keyword is null, and does not move the walk.
// The mode matters only for a given record that does not stand alone. A null context or no record
// at all is a failure; a wrong, short or damaged record is passed over with NOERROR.
NotesStatus ProcessXMLKeyword(render_info* ri, cdrecord_info* keyword, uint16_t mode) {
  if (ri == nullptr) return kRenderFailed;
  const bool given = keyword != nullptr;
  cdrecord_info* k = given ? keyword : ri->run.current_node;
  if (k == nullptr) return kRenderFailed;
  if (k->signature != kSigKeyword || k->data == nullptr || k->length < 14) return NOERROR;
  SyncOutputEnd(ri);
  // Stand-alone unless a size record follows or a hotspot begins just before it.
  const cdrecord_info* next = k->next;
  const cdrecord_info* prev = k->previous;
  const bool afterHotspot = prev != nullptr && prev->signature == kSigV4HotspotBegin;
  const bool standAlone = !(next != nullptr && next->signature == kSigSizeRecord) && !afterHotspot;
  const cdrecord_info* size = nullptr;
  if (next != nullptr && next->signature == kSigSizeRecord) {
    size = next;
  } else if (afterHotspot) {
    const cdrecord_info* m = next;
    // After a hotspot the size record may come a little later, so up to four records are searched
    // from the one following the keyword.
    for (int i = 0; i < 4 && m != nullptr; ++i, m = m->next)
      if (m->signature == kSigSizeRecord) {
        size = m;
        break;
      }
  }
  const uint8_t *textColor = nullptr, *background = nullptr;
  LabelColors(k, &textColor, &background);
  const FONTID font = RecFont(k, 4);
  const uint16_t count = RecU16(k, 8);
  const uint16_t flags = RecU16(k, 10);
  // Bits 1 to 3 hold the column count less one. Flags of 5 give 2 + 1 = 3 columns, and bit 0 makes
  // stand-alone buttons radios.
  const uint16_t columns = static_cast<uint16_t>(((flags >> 1) & 7) + 1);
  // States from 12, lengths from 14 + k, texts from 14 + 3k: all within the record.
  const size_t textsAt = 14 + 3 * static_cast<size_t>(count);
  // Each option takes one state byte and a two-byte length, so four options put the first text at
  // 14 + 12 = 26. The states and lengths must fit before they are read.
  if (textsAt > k->length) {
    LogTraceAbove(0, "ProcessXMLKeyword - keyword record %ld is damaged", static_cast<long>(k->number));
    return NOERROR;
  }
  std::vector<size_t> lengths(count);
  size_t total = 0;
  for (uint16_t i = 0; i < count; ++i) total += lengths[i] = RecU16(k, 14 + count + 2 * static_cast<size_t>(i));
  // Checking the sum of the lengths once lets the loop below read each text without a further
  // test.
  if (textsAt + total > k->length) {
    LogTraceAbove(0, "ProcessXMLKeyword - keyword record %ld is damaged", static_cast<long>(k->number));
    return NOERROR;
  }
  const char* classPart = ClassPart(ri);
  // The height is reduced by 60 twips: 1500 becomes 1440 and gives 96 pixels. Heights of 60 or
  // less give 0, as the unsigned subtraction would otherwise wrap.
  const std::string sizeStyle =
      size != nullptr ? RenderFmt(" style=\"width:%dpx;height:%dpx;\"", TwipsToPixels(RecU16(size, 10)),
                                  std::max(0, TwipsToPixels(RecU16(size, 12) > 60 ? RecU16(size, 12) - 60u : 0u)))
                      : std::string();
  const std::string end = sizeStyle + EmptyTagEnd(ri);
  bool frameOpen = false;
  bool anyWritten = false;
  uint16_t counter = 0;
  size_t at = textsAt;
  size_t written = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const char* t = reinterpret_cast<const char*>(k->data) + at;
    const size_t n = CutAtCharacter(t, lengths[i], kOptionTextLimit);
    // Moves on before the skips below, so passed-over options do not shift the texts of later
    // ones.
    at += lengths[i];
    if (n == 0) continue;
    // The state is the character '1', not the number 1.
    const bool selected = RecU8(k, 12 + static_cast<size_t>(i)) == '1';
    // Outside these two cases only selected options are written.
    const bool all = standAlone || (given && mode == kKeywordAllBoxes);
    if (!all && !selected) continue;
    std::string label, value;
    bool hasBar = false;
    SplitOptionText(t, n, &label, &value, &hasBar);
    const std::string v = Escaped(ri, value);
    // The frame waits for the first option that is written, so a record without usable options
    // leaves no empty box.
    if (standAlone && !frameOpen) {
      Put(ri, RenderFmt("<div style=\"display:inline-block;vertical-align:text-top;%s;position:relative;"
                        "text-indent:0;top:auto;left:auto;width:auto;padding:2px;%s\">",
                        (flags & 0x0010) ? "background:transparent" : "background:#f0f0f0",
                        "border:1px solid #a0a0a0"));
      frameOpen = true;
    }
    // The break comes before an option rather than after, so none trails the last one. With three
    // columns it falls before the fourth and seventh written options.
    if (anyWritten && (columns < 2 || counter >= columns)) {
      WriteLineBreak(ri, 0);
      counter = 0;
    }
    anyWritten = true;
    std::string open;
    bool withLabel = true;
    if (standAlone) {
      // Sharing a name built from the record number makes the radio buttons of one record exclude
      // each other, but not those of another record.
      open = RenderFmt("<label><input disabled=\"disabled\"%s type=\"%s\" name=\"grp%ld\" value=\"", classPart,
                       (flags & 0x0001) ? "radio" : "checkbox", static_cast<long>(k->number)) +
             v + "\"" + (selected ? " checked=\"checked\"" : "");
    } else if (given && mode == kKeywordTextInputs) {
      // The number is the option's place in the record, not a running count: if only the third is
      // selected, it is still option3.
      open = RenderFmt("<input disabled=\"disabled\"%s type=\"text\" name=\"option%d\" value=\"", classPart, i + 1) +
             v + "\"";
      // This form opens no label element, and WriteLabel would write a closing tag for it.
      withLabel = false;
    } else if (given) {
      const bool checked = mode == kKeywordCheckedBoxes || selected;
      open = RenderFmt("<label><input disabled=\"disabled\"%s type=\"checkbox\" name=\"option%d\" value=\"",
                       classPart, i + 1) +
             v + "\"" + (checked ? " checked=\"checked\"" : "");
    } else {
      open = RenderFmt("<label><input disabled=\"disabled\"%s type=\"text\" name=\"option%d\" value=\"", classPart,
                       i + 1) +
             v + "\"";
    }
    Put(ri, open + end);
    ++counter;
    if (withLabel) WriteLabel(ri, font, textColor, background, label);
    ++written;
    if (given && mode == kKeywordAllBoxes && !standAlone && count > 1 && i + 1 < count) {
      WriteLineBreak(ri, 0);
      counter = 0;
    }
    FlushWhenPast(ri);
  }
  if (frameOpen) Put(ri, "</div>");
  SyncOutputEnd(ri);
  return NOERROR;
}

namespace {

NotesStatus FieldWriter(render_info* ri, uint16_t nested, uint16_t) {
  cdrecord_info* start = ri->run.current_node;
  // Must be read before the call, which moves the current node.
  const bool bracketed = start != nullptr && start->signature == kSigBegin;
  ProcessXMLField(ri, nested);
  // An unbracketed group leaves its last record for the step every record gets.
  if (!bracketed && ri->run.current_node != nullptr) ri->run.current_node = ri->run.current_node->next;
  return NOERROR;
}

NotesStatus KeywordWriter(render_info* ri, uint16_t, uint16_t) {
  // The null keyword selects the current record, and with it the mode argument has no effect.
  ProcessXMLKeyword(ri, nullptr, kKeywordTextInputs);
  if (ri->run.current_node != nullptr) ri->run.current_node = ri->run.current_node->next;
  return NOERROR;
}

}  // namespace

// Both writers have internal linkage, so this table is how the walk reaches them. Each leaves the
// current node on the next record to be handled.
void ListFieldWriters(RenderWriterFn* table) {
  ListRenderWriter(table, RenderSlot::kField, &FieldWriter);
  ListRenderWriter(table, RenderSlot::kKeyword, &KeywordWriter);
}
