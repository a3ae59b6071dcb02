/*
 * Builds at compile time the constant table that says which CD records begin, wrap, end and belong
 * to an element of each chunk kind. Small constexpr builders do the work: a base builder fills the
 * signature lists, and wrappers take a finished row by value and return it with one more test
 * added, so they can be nested in a table entry. Readers go through GetChunkType, as the clause
 * walk does when it compares the begin lists of two neighbouring clauses. Nothing here changes
 * after compilation, so no call order is needed.
 */
#include "chunk/chunktype.h"

#include <initializer_list>

namespace {

using Sigs = std::initializer_list<uint16_t>;

// Value-initialising the row leaves unused list slots at 0, which ends a list for IsSignatureIn,
// and leaves the test counts at 0 until a wrapper sets them. A list may fill its array completely,
// as the eight content signatures of CHUNK_TABLE do, because IsSignatureIn also stops at the array
// size. One entry more would write past the array, which a constant expression does not allow, so
// the build fails.
constexpr chunktype_info Kind(int16_t kind, Sigs begin, Sigs wrapped, Sigs end, Sigs content, bool single,
                              bool reopen) {
  chunktype_info t{};
  t.kind = kind;
  int i = 0;
  for (uint16_t s : begin) t.begin[i++] = s;
  i = 0;
  for (uint16_t s : wrapped) t.wrapped[i++] = s;
  i = 0;
  for (uint16_t s : end) t.end[i++] = s;
  i = 0;
  for (uint16_t s : content) t.content[i++] = s;
  t.single = single ? 1 : 0;
  t.reopen = reopen ? 1 : 0;
  return t;
}

// Hotspot kinds test the hotspot type word at byte 4 and the flag word at byte 6 of the hotspot begin record.
constexpr uint16_t kTypeWord = 4;
constexpr uint32_t kFlagWord = 6;

// Takes at most three values, the size of type_values; CHUNK_SECTION uses all of them. The count
// comes from the list itself, so {11, 32} gives type_count 2 and leaves the third slot unused.
constexpr chunktype_info Typed(chunktype_info t, std::initializer_list<uint16_t> values) {
  t.type_position = kTypeWord;
  int i = 0;
  for (uint16_t v : values) t.type_values[i++] = v;
  t.type_count = static_cast<uint16_t>(i);
  return t;
}
// Separates kinds that share a type value. A begin record of type 1 with bit 0x40000 set fails
// this test for CHUNK_POPUP and passes the accept test of CHUNK_COMPUTEDTEXT; with the bit clear
// it is the other way round. Change both masks together.
constexpr chunktype_info Reject(chunktype_info t, uint32_t mask) {
  t.reject_position = kFlagWord;
  t.reject_count = 1;
  t.reject_masks[0] = mask;
  return t;
}
constexpr chunktype_info Accept(chunktype_info t, uint32_t mask) {
  t.accept_position = kFlagWord;
  t.accept_count = 1;
  t.accept_masks[0] = mask;
  return t;
}
// A null argument leaves that alternative out: CHUNK_HTML has two begin texts but one end text.
// The row keeps the pointers, so pass string literals.
constexpr chunktype_info Texts(chunktype_info t, const char* from1, const char* from2, const char* to1,
                               const char* to2) {
  t.begin_text[0] = from1;
  t.begin_text[1] = from2;
  t.end_text[0] = to1;
  t.end_text[1] = to2;
  return t;
}
// CHUNK_ROW and CHUNK_COLUMN have the same lists and flags, so apart from the kind this byte is
// the only difference between their rows.
constexpr chunktype_info IndexByte(chunktype_info t, uint16_t byte) {
  t.instance_byte = byte;
  return t;
}

constexpr Sigs kHotspotBegin = {0xFFAD, 0xFFA9, 0xFF7E, 0xFF74};
constexpr Sigs kHotspotEnd = {0xAE, 0xAA};
constexpr Sigs kHotspotContent = {0xFFAD, 0xFFA9, 0xAE, 0xAA};
constexpr Sigs kTextBegin = {0xFF85, 0xFFC3, 0xFFE4, 0xFFE5};
constexpr Sigs kTextOnly = {0xFF85, 0xFFE4};
constexpr Sigs kParagraphBegin = {0x81, 0x83};
constexpr Sigs kParagraphEnd = {0xA5, 0xD1, 0xA4, 0xD0};
constexpr Sigs kParagraphContent = {0x81, 0x83, 0xFF82, 0xBC, 0xFFBB};

constexpr chunktype_info Hotspot(int16_t kind) {
  return Kind(kind, kHotspotBegin, kHotspotBegin, kHotspotEnd, kHotspotContent, false, false);
}
// CHUNK_TEXT and CHUNK_STYLIZEDTEXT get the same lists and differ, besides the kind, only in
// `single`: one record is a whole Text element, while a StylizedText stays open until a record
// ends it.
constexpr chunktype_info TextKind(int16_t kind, bool single, bool reopen) {
  return Kind(kind, kTextBegin, kTextOnly, kTextOnly, kTextOnly, single, reopen);
}
// Rows built here differ only in `kind`, so this table alone cannot tell a Paragraph from a
// BulletList. The empty wrapped list means no CDBEGIN signature is listed as beginning one.
constexpr chunktype_info ParagraphKind(int16_t kind) {
  return Kind(kind, kParagraphBegin, {}, kParagraphEnd, kParagraphContent, false, true);
}

}  // namespace

// Rows must stay in ascending kind order without gaps: GetChunkType indexes with kind - 1 and does
// not check the `kind` field, so a misplaced row would hand one kind the signatures of another.
// constinit makes the build fail if a row stops being a compile-time constant.
constinit const chunktype_info chunk_type_table[kChunkTypeCount] = {
    Kind(CHUNK_TABLE, {0xA3, 0xFFFB, 0xCF}, {0xA3, 0xFFFB, 0xCF}, {0xA5, 0xD1},
         {0xA3, 0xA5, 0xA4, 0xFFFB, 0xCF, 0xD0, 0xD1, 0xD3}, false, false),
    Hotspot(CHUNK_HOTSPOT),
    Typed(Hotspot(CHUNK_BUTTON), {3}),
    Typed(Kind(CHUNK_SECTION, kHotspotBegin, kHotspotBegin, kHotspotEnd, {0xFFAD, 0xFFA9, 0xAE, 0xAA, 0xFFAC}, false,
               false),
          {12, 7, 13}),
    IndexByte(Kind(CHUNK_ROW, {0xA4, 0xD0}, {0xA4, 0xD0}, {0xA4, 0xA5, 0xD0, 0xD1}, {0xA4, 0xD0}, false, true), 2),
    IndexByte(Kind(CHUNK_COLUMN, {0xA4, 0xD0}, {0xA4, 0xD0}, {0xA4, 0xA5, 0xD0, 0xD1}, {0xA4, 0xD0}, false, true),
              3),
    Typed(Hotspot(CHUNK_FILE), {4}),
    Kind(CHUNK_DOCLINK, {0xFF92, 0xFF91}, {0xFF92, 0xFF91}, {0xFF92, 0xFF91}, {}, true, true),
    TextKind(CHUNK_TEXT, true, true),
    TextKind(CHUNK_STYLIZEDTEXT, false, true),
    Kind(CHUNK_RAWTEXT, kTextOnly, kTextOnly, kTextOnly, kTextOnly, true, true),
    Kind(CHUNK_RECORD, {}, {}, {}, {}, true, false),
    Kind(CHUNK_OLEOBJECT, {0xFFA7}, {0xFFA7}, {0xFFA8}, {0xFFA7, 0xFFA8}, false, false),
    Kind(CHUNK_ANCHOR, {0xFFCB}, {0xFFCB}, {0xFFCB}, {0xFFCB}, true, true),
    Kind(CHUNK_GRAPHIC, {0x99}, {0x99}, {0x99, 0xFF85, 0x81, 0xAA, 0xAE, 0xFFF4, 0xFF68}, {}, false, true),
    Typed(Hotspot(CHUNK_HYPERLINK), {11, 32}),
    Typed(Hotspot(CHUNK_ACTIONHOTSPOT), {2}),
    Reject(Typed(Hotspot(CHUNK_POPUP), {1, 22}), 0x40000),
    Kind(CHUNK_FIELD, {0xFF8A, 0xFFFE, 0xFFF7}, {0xFF8A, 0xFFF7, 0xFFFE}, {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7},
         {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, true, false),
    Kind(CHUNK_EVENT, {0xFFF9}, {0xFFF9}, {0xDE, 0xFF8A, 0xFFF7, 0xFF85, 0xFFF5, 0xFFE4}, {}, false, true),
    ParagraphKind(CHUNK_PARAGRAPH),
    Texts(Kind(CHUNK_XML, kTextBegin, kTextOnly, kTextOnly, kTextBegin, false, false), "<?xml", "<xml", "<!-- /xml",
          "</xml>"),
    Typed(Hotspot(CHUNK_SUBFORM), {14}),
    Accept(Typed(Hotspot(CHUNK_COMPUTEDTEXT), {1}), 0x40000),
    Texts(TextKind(CHUNK_HTML, false, false), "<html", "<!DOCTYPE html ", "</html>", nullptr),
    Texts(TextKind(CHUNK_XHTML, false, false), "<!DOCTYPE xhtml ", nullptr, "</html>", nullptr),
    Kind(CHUNK_HR, {0xFFC9}, {0xFFC9}, {0xFFC9}, {0xFFC9}, true, true),
    Kind(CHUNK_PASSTHRUHTML, {0xFFCC}, {0xFFCC}, {0xFFCD}, {0xFFCC, 0xFFCD}, false, false),
    Kind(CHUNK_LAYER, {0x6C}, {0x6C}, {0x6C}, {0x6C, 0xFF7A, 0x6B, 0x6A, 0x72, 0x63}, false, false),
    Kind(CHUNK_LAYOUTREGION, {0xB7}, {0xB7}, {0xB9}, {0xB7, 0xB9}, false, false),
    Accept(Typed(Hotspot(CHUNK_URLLINK), {11, 32}), 0x1000),
    Kind(CHUNK_IMAGEMAP, {0xFFF4}, {0xFFF4}, {0xFFF4}, {0xFFF4}, false, false),
    Kind(CHUNK_GRAPHICHOTSPOT, {0xFFF5}, {0xFFF5}, {0xFFF5}, {0xFFF5}, false, false),
    Kind(CHUNK_IGNORED, {0x59}, {0x59}, {0x59}, {0x59}, false, false),
    TextKind(CHUNK_NONBLANKTEXT, true, true),
    ParagraphKind(CHUNK_PARAGRAPHLIST),
    Texts(TextKind(CHUNK_DELIMITEDHTML, false, false), "<html", "[<", ">]", nullptr),
    Kind(CHUNK_PAGEBREAK, {0x81}, {}, {}, {}, true, true),
    Kind(CHUNK_TAGGEDTEXT, {0x6F}, {}, {0x6E}, {}, false, false),
    ParagraphKind(CHUNK_TEXTPARAGRAPH),
    ParagraphKind(CHUNK_BULLETLIST),
    ParagraphKind(CHUNK_NUMBERLIST),
    Kind(CHUNK_PRESECTIONPARAGRAPH, kParagraphBegin, {}, {0xA5, 0xD1, 0xA4, 0xD0, 0xDD, 0xFFA9, 0xFFAD},
         {0x81, 0x83, 0xFF82, 0xBC, 0xFFBB, 0xDD, 0xFFA9, 0xFFAD}, false, true),
    Kind(CHUNK_PRETABLEPARAGRAPH, kParagraphBegin, {}, {0xA5, 0xD1, 0xA4, 0xD0, 0xFFFB, 0xA3, 0xCF},
         {0x81, 0x83, 0xFF82, 0xBC, 0xFFBB, 0xFFFB, 0xA3, 0xCF}, false, true),
    Kind(CHUNK_PRERTFIELDPARAGRAPH, kParagraphBegin, {}, {0xA5, 0xD1, 0xA4, 0xD0, 0xFFFB, 0xA3, 0xCF},
         {0x81, 0x83, 0xFF82, 0xBC, 0xFFBB, 0xFFFB, 0xA3, 0xD3}, false, true),
    Kind(CHUNK_RTFIELD, {0xFF8A, 0xFFFE, 0xFFF7}, {0xFF8A, 0xFFF7, 0xFFFE}, {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7},
         {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, true, false),
};

const chunktype_info* InitChunkTypeTable() { return chunk_type_table; }

// Unlike IsSignatureIn, 0 is an ordinary value here and does not end the list; only `count` bounds
// the search. With {12, 7, 13} and count 3, value 7 is found at index 1; with count 1 the answer
// is 0. A count of 0 or less also gives 0.
int IsValueInList(const uint16_t* list, int count, uint16_t value) {
  if (list == nullptr) return 0;
  for (int i = 0; i < count; ++i)
    if (static_cast<int16_t>(list[i]) == static_cast<int16_t>(value)) return 1;
  return 0;
}

