// Builds rich-text values (type word 1 + CD records in stored form) for tests, either step by step with CdBuilder
// or from a compact text description with BuildCdValue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records/cdrecords.h"

namespace testkit {

// A font id: face (0 roman, 1 swiss, 4 monospace), point size, attribute bits (kFontBold ...), palette colour.
inline FONTID Font(uint8_t face = kFaceSwiss, uint8_t size = 10, uint8_t attrib = 0, uint8_t color = 0) {
  return FONTID{face, attrib, color, size};
}

struct CellSpec {
  uint8_t row = 0;
  uint8_t column = 0;
  uint16_t width = 1440;       // twips; the left edge is column * width
  uint8_t row_span = 1;
  uint8_t column_span = 1;
  uint8_t flags = 0;           // kCell* bits
  uint16_t background = 0;     // palette index (with kCellBackground)
};

class CdBuilder {
 public:
  // --- generic records ---
  // One record: the header of the signature's form (CdFormOf) and `payload` after it; length = header + payload.
  CdBuilder& Record(uint16_t signature, const void* payload, size_t size);
  CdBuilder& Record(uint16_t signature, std::initializer_list<uint8_t> payload);
  CdBuilder& Record(uint16_t signature, std::string_view payload) {
    return Record(signature, payload.data(), payload.size());
  }
  // A packed record struct: its header's signature and length (sizeof(T) + tail) are filled in, then `tail`
  // (variable part) is appended. Throws std::length_error when the struct is shorter than the header of the
  // signature's form.
  template <class T>
  CdBuilder& Struct(uint16_t signature, T rec, std::string_view tail = {}) {
    const CdForm form = CdFormOf(signature);
    const uint32_t length = static_cast<uint32_t>(sizeof(T) + tail.size());
    CheckLength(form, length);
    CheckHeaderFits(form, sizeof(T));
    // The header is written into a copy with room for the longest header form, never past a short struct.
    uint8_t fixed[sizeof(T) < sizeof(CdLongHeader) ? sizeof(CdLongHeader) : sizeof(T)] = {};
    std::memcpy(fixed, &rec, sizeof(T));
    CdWriteHeader(fixed, form, signature, length);
    return Append(fixed, sizeof(T), tail);
  }
  // Bytes exactly as given (no header, no pad): for damaged records.
  CdBuilder& Raw(std::initializer_list<uint8_t> bytes);
  CdBuilder& Raw(std::string_view bytes);

  // --- paragraphs and text ---
  CdBuilder& Paragraph();
  CdBuilder& PabDefinition(uint16_t id, uint16_t justify = kPabJustifyLeft, uint16_t left = 1440,
                           uint16_t right = 0, uint16_t first_line = 1440, uint16_t flags = 0);
  CdBuilder& PabReference(uint16_t id);
  CdBuilder& Text(std::string_view lmbcs, FONTID font = Font());
  CdBuilder& TextColor(uint8_t red, uint8_t green, uint8_t blue);
  CdBuilder& FontTable(const std::vector<std::pair<uint8_t, std::string>>& faces);
  CdBuilder& Begin(uint16_t bracketed, uint16_t version = 0);
  CdBuilder& End(uint16_t bracketed, uint16_t version = 0);

  // --- tables ---
  CdBuilder& PreTableBegin(uint8_t rows, uint8_t columns, std::string_view name = {}, uint8_t viewer_type = 0);
  CdBuilder& TableBegin(uint16_t flags = 0, uint16_t left_margin = 0, bool nested = false);
  CdBuilder& Cell(const CellSpec& cell, bool nested = false);
  CdBuilder& Cell(uint8_t row, uint8_t column, uint16_t width = 1440) {
    CellSpec c;
    c.row = row;
    c.column = column;
    c.width = width;
    return Cell(c);
  }
  CdBuilder& TableEnd(bool nested = false);

  // --- hotspots and links ---
  // CDHOTSPOTBEGIN (or 0xFFAD / 0xFF7E through `signature`) with `data` as its data part.
  CdBuilder& HotspotBegin(uint16_t type, uint32_t flags, std::string_view data,
                          uint16_t signature = SIG_CD_HOTSPOTBEGIN);
  CdBuilder& HotspotEnd(uint16_t signature = SIG_CD_HOTSPOTEND);
  // A hot link to a URL: hotspot type 11 with the URL flag; data is the URL and a NUL.
  CdBuilder& UrlHotspot(std::string_view url);
  // CDLINK2: "$Links" index and the three NUL-terminated texts.
  CdBuilder& Link(uint16_t index, std::string_view comment = {}, std::string_view server = {},
                  std::string_view anchor = {});
  // CDHREF-type record (0xFFF6, 0xFF71, 0xFF78, 0xFF5A): the hints, then `data` as given. For kind 2 and 3,
  // `data` starts with the link part (40-byte NOTELINK with kHrefNoteLinkInline, else a u16 index; kind 3 an
  // 8-byte replica id), and the length word at 12 counts only what follows it.
  CdBuilder& Href(uint16_t type, std::string_view data, uint32_t flags = 0, uint16_t klass = 0,
                  std::string_view server_hint = {}, std::string_view file_hint = {},
                  uint16_t signature = SIG_CD_HREF);
  CdBuilder& Anchor(std::string_view name);
  CdBuilder& HorizontalRule(uint16_t width = 0, uint16_t height = 0);

  // --- fields, buttons, sections, events ---
  // CDFIELD with empty formulas: the name (and description) follow the fixed part.
  CdBuilder& Field(std::string_view name, uint16_t data_type = TYPE_TEXT, uint16_t flags = 0,
                   std::string_view description = {}, FONTID font = Font());
  CdBuilder& Button(std::string_view label, uint32_t flags = 0, FONTID font = Font());
  CdBuilder& Bar(std::string_view title, uint32_t flags = 0, FONTID font = Font());
  // CDEVENT (or 0xFF66) with the action text after the fixed part.
  CdBuilder& Event(uint16_t event_type, uint16_t action_type, std::string_view action,
                   uint16_t signature = SIG_CD_EVENT);

  // --- graphics and files ---
  // CDGRAPHIC, CDIMAGEHEADER and CDIMAGESEGMENTs of at most `segment` data bytes each.
  CdBuilder& Graphic(uint16_t image_type, uint16_t width, uint16_t height, std::string_view data,
                     uint16_t segment = kImageSegmentMaxData);

  // A platform bitmap: CDGRAPHIC, CDBITMAPHEADER, a CDCOLORTABLE (8 bits per pixel) and CDBITMAPSEGMENTs.
  // `pixels` holds height rows of width pixels without padding: one palette index per pixel (bits 8) or red,
  // green, blue (bits 24).
  CdBuilder& Bitmap(uint16_t width, uint16_t height, uint16_t bits_per_pixel, std::string_view pixels,
                    const std::vector<COLOR_VALUE>& palette = {});
  // CDFILEHEADER with the extension, then CDFILESEGMENTs of at most `segment` data bytes.
  CdBuilder& File(std::string_view extension, std::string_view data, uint16_t segment = 10240);

  // --- results ---
  std::vector<uint8_t> Records() const { return out_; }    // records only, with pad bytes
  std::vector<uint8_t> Value() const;                      // type word 1 + records
  size_t Count() const { return count_; }                  // records written (Raw counts none)
  // Offsets (in Records()) and signatures of the records written so far, in order.
  const std::vector<size_t>& Offsets() const { return offsets_; }
  const std::vector<uint16_t>& Signatures() const { return signatures_; }

 private:
  // Throws std::length_error when a length does not fit its header form (byte form: at most 254, since 255
  // would read as a word-form header; word form: at most 65,535).
  static void CheckLength(CdForm form, uint64_t length);
  // Throws std::length_error when a fixed part of `fixed_size` bytes cannot hold the header of the form.
  static void CheckHeaderFits(CdForm form, size_t fixed_size);
  CdBuilder& Append(const void* fixed, size_t fixed_size, std::string_view tail);

  std::vector<uint8_t> out_;
  std::vector<size_t> offsets_;
  std::vector<uint16_t> signatures_;
  size_t count_ = 0;
};

// Builds a value from a compact description: tokens separated by blanks, texts in single quotes.
//   P               paragraph                      PAB<n>       paragraph definition n
//   REF<n>          paragraph reference n          F<face>,<size>[,<attrib>]   font of the following text runs
//   T'text'         text run                       COLOR<r>,<g>,<b>            text colour record
//   PRE<r>x<c>      pre-table record               TB / TBN     table begin (nested)
//   C<r>,<c>        table cell (TEN / CN<r>,<c> nested forms)     TE           table end
//   H<type>'data'   hotspot begin                  HE           hotspot end
//   URL'url'        URL hotspot begin              LINK<n>      link by "$Links" index
//   ANCHOR'name'    anchor                         HR           horizontal rule
//   G<w>x<h>:<n>    PNG graphic with n data bytes  RAW<hex>     raw bytes as they are
//   FIELD'name'     text field                     BUTTON'label'  button     BAR'title'   section bar
//   FILE'ext':<n>   file resource records with n data bytes
// Throws std::invalid_argument on a token it does not know.
std::vector<uint8_t> BuildCdValue(std::string_view description);
// The same, records only (no type word).
std::vector<uint8_t> BuildCdRecords(std::string_view description);

}  // namespace testkit
