// The record walker of the renderer and the writers it hands records to: the document frame (style sheet, head
// and body), text runs with their escaping, font runs, paragraphs and lists, rules, anchors and languages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/api.h"
#include "platform/records/types.h"
#include "render/output.h"
#include "render/renderinfo.h"
#include "render/writertable.h"
#include "richtext/cdlist.h"

// The renderer's own failure status (global style, nesting).
constexpr NotesStatus kRenderFailed = 257;

// Modes of PrXMLStr.
constexpr uint16_t kWalkRenderAndFinish = 0;
constexpr uint16_t kWalkLeaveOpen = 1;
constexpr uint16_t kWalkFinishOnly = 2;
// Deepest nesting of bracketed blocks, cells and hotspots a walk follows; deeper content ends the run with 257.
constexpr uint16_t kWalkMaxNesting = 64;

// Renders current_node .. end_node of the context (nestedDatatype: the signature of the enclosing CDBEGIN block, 0
// at the top). 0 when the walk ended (a writer's failure still finishes the document and its status is returned);
// 257 when the global font style cannot be written or the nesting is too deep; 263 when the output is full
// without a flush size; in mode 2 the status of the final flush.
NotesStatus PrXMLStr(render_info* ri, uint16_t nestedDatatype, uint16_t nestingLevel, uint16_t mode);

// A marker of an export's combined rich text, read from the markup between a text run's brackets: exactly
// "<!--$hDB=" database handle "$unid=" 32 hexadecimal digits "-->" or "<!--$hNote=" note handle "-->", the handles
// decimal 32-bit numbers; any other text is kind 0.
struct richtextmarker_info {
  uint16_t kind = 0;       // kMarkerDatabase, kMarkerNote (render/hooks.h) or 0
  uint32_t handle = 0;
  UNIVERSALNOTEID unid{};  // of the note a database marker names
  std::string unid_text;   // its 32 digits, upper-cased
};
richtextmarker_info ReadRichTextMarker(std::string_view markup);
// Whether the collection of an export holds the handle open for it: the only handles its markers may name. False
// without a collection.
bool MarkerHandleHeld(void* collection, uint16_t kind, uint32_t handle);

// A writer asks the walk it runs in to return (a nested walk whose block is complete).
void RequestWalkReturn();
bool TakeWalkReturn(const render_info* ri);

// The places of renderrun_info::thread_kept, and what each writer keeps per thread (its own type).
enum RenderKeptSlot { kKeptWalker = 0, kKeptRunWriter = 1, kKeptParagraph = 2 };
void* RunWriterKeptOfThread();
void* ParagraphKeptOfThread();

// Lists every writer of the renderer in the writer table (writertable.h), each file's through its own list.
void ListRenderWriters(RenderWriterFn* table);

// printf into a short text (cut at 255 bytes): attribute values, style rules and other small pieces of markup.
std::string RenderFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- record access (every read checked against the record's own length; short reads give 0) ----
inline uint8_t RecU8(const cdrecord_info* n, size_t off) {
  return n != nullptr && n->data != nullptr && off + 1 <= n->length ? n->data[off] : 0;
}
inline uint16_t RecU16(const cdrecord_info* n, size_t off) {
  return n != nullptr && n->data != nullptr && off + 2 <= n->length
             ? static_cast<uint16_t>(n->data[off] | (n->data[off + 1] << 8))
             : 0;
}
inline uint32_t RecU32(const cdrecord_info* n, size_t off) {
  return static_cast<uint32_t>(RecU16(n, off)) | (static_cast<uint32_t>(RecU16(n, off + 2)) << 16);
}
inline FONTID RecFont(const cdrecord_info* n, size_t off) {
  if (n != nullptr && n->data != nullptr && off + 4 <= n->length) {
    const uint8_t* p = n->data + off;
    return FONTID{p[0], p[1], p[2], p[3]};
  }
  return FONTID{RecU8(n, off), RecU8(n, off + 1), RecU8(n, off + 2), RecU8(n, off + 3)};
}
inline bool IsTextSig(uint16_t s) { return s == 0xFF85 || s == 0xFFE4; }
inline bool IsTextNode(const cdrecord_info* n) { return n != nullptr && IsTextSig(n->signature); }
inline bool FontEqual(FONTID a, FONTID b) {
  return a.Face == b.Face && a.Attrib == b.Attrib && a.Color == b.Color && a.PointSize == b.PointSize;
}
// The signature a CDBEGIN or CDEND brackets (0 for other records).
inline uint16_t BracketOf(const cdrecord_info* n) {
  return n != nullptr && (n->signature == 0xDD || n->signature == 0xDE) ? RecU16(n, 4) : 0;
}
// A CDBEGIN bracketing sig.
inline bool IsBeginOf(const cdrecord_info* n, uint16_t sig) {
  return n != nullptr && n->signature == 0xDD && RecU16(n, 4) == sig;
}
// Past end_node (by record number) or none.
inline bool PastEnd(const render_info* ri, const cdrecord_info* n) {
  if (n == nullptr) return true;
  return ri->run.end_node != nullptr && n->number > ri->run.end_node->number;
}

// ---- output helpers ----
// Moves the write position to the end of the text. Asked around nearly every tag: always inlined.
[[gnu::always_inline]] inline void SyncOutputEnd(render_info* ri) {
  if (ri->run.streams.pos3 == nullptr) ri->run.streams.pos3 = ri->settings.output_buffer;
  if (ri->run.streams.pos3 != nullptr && *ri->run.streams.pos3 != '\0')
    ri->run.streams.pos3 += std::strlen(ri->run.streams.pos3);
}
// Appends at the write position; a refused append marks the output overflowed (the walker then answers 263).
inline void Put(render_info* ri, std::string_view text) {
  if (text.empty()) return;
  SyncOutputEnd(ri);
  if (RenderOutputAppend(ri, text.data(), static_cast<uint32_t>(text.size())) != NOERROR)
    ri->run.streams.overflow = 1;
}
void PutF(render_info* ri, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool OutputEndsWith(const render_info* ri, std::string_view tail);
inline bool IsXhtml(const render_info* ri) { return ri->settings.output_kind == kOutputXhtml10; }
inline bool HasOpt(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }
// The value of an option key in the option text ("" when absent).
std::string OptionValue(const render_info* ri, const char* key, size_t limit = 4095);

// ---- character level (text.cpp) ----
// One line break ("<br>" or "<br />"; the clearing form when clearing and a clearing break is pending).
void WriteLineBreak(render_info* ri, int clearing);
// The code point of a UTF-8 sequence, 0 when the sequence is longer than length.
uint32_t DecodeUTF8Char(const uint8_t* bytes, uint16_t length);
// "&#N;" for the UTF-8 character ("?" below 32) appended to out.
void WriteNumericCharRef(const uint8_t* bytes, uint16_t length, std::string& out);
// The HTML 4.01 entity name of an LMBCS character, or null; numeric receives "#" and the decimal code point.
const char* LmbcsToEntityName(const uint8_t* bytes, uint16_t length, char numeric[16]);
// The entity text of a symbol-font character (group 1 Wingdings .. 5 Symbol), or null.
const char* LmbcsGroupEntityName(uint8_t code, uint16_t group, int preferNamed);
// 1 when the text holds only blanks and tabs (or nothing).
int IsBlankText(const char* text, size_t length);
// Appends the HTML form of LMBCS text to destination (see the export callers).
void EscapeTextToHTML(uint16_t outputCsid, const char* text, uint16_t length, std::string& destination,
                      int dropLineEnds, int nbspSpaces, int rawAscii);
// Renders the text run at current_node (see the dispatch); always 0.
NotesStatus ProcessXMLText(render_info* ri, uint16_t nestedDatatype, int blankAsBreak);

// ---- font runs (fontrun.cpp) ----
// Opening tags of a run: built, then appended at the write position unless buildOnly; the text is left in text.
// buttonColor: the colour value of a button's background colour record (or null). On a CDBUTTON it makes the run
// the button's own markup (a disabled button element, or the "TextButtons=" div and span); on a CDEMBEDDEDCTL the
// opening tag is closed empty; elsewhere the colour is the run's background.
NotesStatus WriteFontRunTags(FONTID font, const uint8_t* textColor, render_info* ri, int buildOnly, int forceSize,
                             int rightToLeft, int blank, std::string* text = nullptr,
                             const uint8_t* buttonColor = nullptr);
// Takes back the tags written since mark (the output length before them) when they repeat the ones just before
// them; a "</font>" owed for them is taken off the pending close tags.
void TakeBackRepeatedTags(render_info* ri, size_t mark);
int PointSizeToHTMLSize(const render_info* ri, uint8_t pointSize);
// " " and the CSS of a CDBORDERINFO record (" " alone without one).
std::string WriteBorderCSS(const cdrecord_info* border, render_info* ri);
// The face name of a face id through the item's font table and the face map ("" without one).
std::string FaceNameOf(render_info* ri, uint8_t face, bool allMapEntries);
// The same without a string of its own: valid until the next call (or the run's end).
std::string_view FaceNameView(render_info* ri, uint8_t face, bool allMapEntries);
// The text of a palette colour in a colour style (FormatNotesColor), made once per process for rgb and hex.
const char* PaletteColorText(uint8_t index, int style);
// Closes the inline elements a text run opened (</font> ... </sub>).
void CloseRunInlineTags(render_info* ri);
// Closes the "</span>" a text run left pending at the end of its text record. When it is the run's own style span,
// a next run whose span would be the same, with nothing written between, continues it instead of closing and
// opening an identical one (the page looks the same, with one element where there were two).
void CloseRunSpan(render_info* ri);
// A flush of the output between two records keeps that "</span>" out of the text it delivers, so that the next run
// may still continue the span: where the output happens to be flushed does not change the page. HoldBackRunSpanEnd
// takes it off the output's end (false when the output does not end with it); PutBackRunSpanEnd writes it again
// after the flush, where the next run finds it.
bool HoldBackRunSpanEnd(render_info* ri);
NotesStatus PutBackRunSpanEnd(render_info* ri);

// ---- frame (frame.cpp) ----
// The prologue of an outermost HTML run; 0 or 257.
NotesStatus WriteDocumentPrologue(render_info* ri);
// Frees the per-run class, border and intern tables.
void FreeRunTables(render_info* ri);
const char* InternString(render_info* ri, const char* text);
// The sheet of the named styles (CDSTYLENAME records from current_node on) in settings.named_styles.
void BuildNamedStyleList(render_info* ri);
// The class text of a remapped PAB id (null when none).
const char* PabClassText(const render_info* ri, uint16_t id);

// ---- paragraphs and lists (paragraph.cpp) ----
NotesStatus ProcessParagraphReference(render_info* ri, uint16_t nestedDatatype, uint16_t nestingLevel);
int IsBlankParagraph(const cdrecord_info* node);
// Closes the lists of a cell (table cell and table end records).
void CloseCellLists(render_info* ri);
