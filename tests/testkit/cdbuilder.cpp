/*
 * Builds rich text records in memory for tests, either call by call or from a compact text
 * description. The typed methods fill a zeroed record struct, set its length fields from the
 * strings they are given and pass it on together with a variable tail. Append adds the bytes to
 * out_, notes where the record starts and which signature it has, and pads it to an even size.
 * BuildCdRecords splits a description into tokens and turns them into calls of the same methods.
 * Records come out in call order, and nothing here checks that a begin has its end.
 */
#include "testkit/cdbuilder.h"

#include <cctype>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testkit {

namespace {

// The data as segment records of at most `segment` bytes each: DataSize the piece, SegSize with its pad byte.
template <typename Segment>
void PutSegments(CdBuilder& b, uint16_t signature, std::string_view data, uint16_t segment) {
  // With 25 bytes and a segment of 10 this writes pieces of 10, 10 and 5, the last with DataSize 5
  // and SegSize 6. Empty data writes no segment, which agrees with the count of 0 in the callers'
  // headers. A segment of 0 would never advance, so callers replace it beforehand.
  for (size_t off = 0; off < data.size(); off += segment) {
    std::string piece(data.substr(off, segment));
    Segment s{};
    s.DataSize = static_cast<uint16_t>(piece.size());
    if (piece.size() & 1) piece.push_back('\0');
    s.SegSize = static_cast<uint16_t>(piece.size());
    b.Struct(signature, s, piece);
  }
}

}  // namespace

// The length includes the header: in the byte form, whose header takes 2 bytes, 252 bytes of
// payload are the most that fit.
void CdBuilder::CheckLength(CdForm form, uint64_t length) {
  const uint64_t max = form == CdForm::Byte ? 254 : form == CdForm::Word ? 0xFFFF : 0xFFFFFFFFull;
  if (length > max) throw std::length_error("cdbuilder: record length does not fit its header form");
}

// The header is stored at the start of the fixed part, so a shorter struct could not hold it
// whole.
void CdBuilder::CheckHeaderFits(CdForm form, size_t fixed_size) {
  const size_t header = form == CdForm::Byte ? sizeof(CdByteHeader) : form == CdForm::Word ? sizeof(CdWordHeader)
                                                                                         : sizeof(CdLongHeader);
  if (fixed_size < header) throw std::length_error("cdbuilder: record struct shorter than its header form");
}

// The signature is read back from the fixed bytes, so the header must already be written there.
CdBuilder& CdBuilder::Append(const void* fixed, size_t fixed_size, std::string_view tail) {
  CdHeader h;
  CdDecodeHeader(fixed, fixed_size, &h);
  // Noted before the bytes are added, while the size of out_ is still the start of this record.
  offsets_.push_back(out_.size());
  signatures_.push_back(h.signature);
  const uint8_t* p = static_cast<const uint8_t*>(fixed);
  out_.insert(out_.end(), p, p + fixed_size);
  out_.insert(out_.end(), tail.begin(), tail.end());
  // The pad byte is not part of the length in the header. A 2-byte header with 3 payload bytes
  // says 5 but takes 6 bytes here.
  if ((fixed_size + tail.size()) & 1) out_.push_back(0);
  ++count_;
  return *this;
}

CdBuilder& CdBuilder::Record(uint16_t signature, const void* payload, size_t size) {
  const CdForm form = CdFormOf(signature);
  uint8_t header[6] = {};
  const size_t hs = form == CdForm::Byte ? 2 : form == CdForm::Word ? 4 : 6;
  CheckLength(form, hs + size);
  CdWriteHeader(header, form, signature, static_cast<uint32_t>(hs + size));
  // The header alone is the fixed part and the payload becomes the tail, so Append pads the two as
  // one record.
  return Append(header, hs, std::string_view(static_cast<const char*>(payload), size));
}

CdBuilder& CdBuilder::Record(uint16_t signature, std::initializer_list<uint8_t> payload) {
  std::vector<uint8_t> v(payload);
  return Record(signature, v.data(), v.size());
}

// Adds bytes outside the record bookkeeping: no padding, no offset, no signature and no count. An
// odd number of bytes shifts the records that follow to odd offsets.
CdBuilder& CdBuilder::Raw(std::initializer_list<uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

CdBuilder& CdBuilder::Raw(std::string_view bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

CdBuilder& CdBuilder::Paragraph() { return Struct(SIG_CD_PARAGRAPH, CDPARAGRAPH{}); }

CdBuilder& CdBuilder::PabDefinition(uint16_t id, uint16_t justify, uint16_t left, uint16_t right,
                                    uint16_t first_line, uint16_t flags) {
  CDPABDEFINITION r{};
  r.PABID = id;
  r.JustifyMode = justify;
  r.LeftMargin = left;
  r.RightMargin = right;
  r.FirstLineLeftMargin = first_line;
  r.Tab[0] = 720;
  r.Flags = flags;
  return Struct(SIG_CD_PABDEFINITION, r);
}

CdBuilder& CdBuilder::PabReference(uint16_t id) {
  CDPABREFERENCE r{};
  r.PABID = id;
  return Struct(SIG_CD_PABREFERENCE, r);
}

CdBuilder& CdBuilder::Text(std::string_view lmbcs, FONTID font) {
  CDTEXT r{};
  r.FontID = font;
  return Struct(SIG_CD_TEXT, r, lmbcs);
}

CdBuilder& CdBuilder::TextColor(uint8_t red, uint8_t green, uint8_t blue) {
  CDCOLOR r{};
  r.Color = COLOR_VALUE{kColorRGB, red, green, blue, 0};
  return Struct(SIG_CD_COLOR, r);
}

CdBuilder& CdBuilder::FontTable(const std::vector<std::pair<uint8_t, std::string>>& faces) {
  CDFONTTABLE r{};
  r.Fonts = static_cast<uint16_t>(faces.size());
  std::string tail;
  for (const auto& [id, name] : faces) {
    CDFACE f{};
    f.Face = id;
    // A long name is cut one byte short of the field. As the struct starts zeroed, the name always
    // keeps a terminating zero.
    std::memcpy(f.Name, name.data(), std::min(name.size(), sizeof(f.Name) - 1));
    tail.append(reinterpret_cast<const char*>(&f), sizeof(f));
  }
  return Struct(SIG_CD_FONTTABLE, r, tail);
}

// The struct's Signature field names the kind of record being bracketed, while the record itself
// carries the signature of a begin. End mirrors this, so a pair has to be given the same value.
CdBuilder& CdBuilder::Begin(uint16_t bracketed, uint16_t version) {
  CDBEGIN r{};
  r.Version = version;
  r.Signature = bracketed;
  return Struct(SIG_CD_BEGIN, r);
}

CdBuilder& CdBuilder::End(uint16_t bracketed, uint16_t version) {
  CDEND r{};
  r.Version = version;
  r.Signature = bracketed;
  return Struct(SIG_CD_END, r);
}

CdBuilder& CdBuilder::PreTableBegin(uint8_t rows, uint8_t columns, std::string_view name, uint8_t viewer_type) {
  CDPRETABLEBEGIN r{};
  r.Rows = rows;
  r.Columns = columns;
  r.ViewerType = viewer_type;
  r.NameLength = static_cast<uint16_t>(name.size());
  return Struct(SIG_CD_PRETABLEBEGIN, r, name);
}

CdBuilder& CdBuilder::TableBegin(uint16_t flags, uint16_t left_margin, bool nested) {
  CDTABLEBEGIN r{};
  r.LeftMargin = left_margin;
  r.Flags = flags;
  return Struct(nested ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN, r);
}

// Margins are derived from the column, as if all columns had this cell's width: column 2 with
// width 1000 and span 2 runs from 2000 to 4000. Both are stored in 16 bits.
CdBuilder& CdBuilder::Cell(const CellSpec& c, bool nested) {
  CDTABLECELL r{};
  r.Row = c.row;
  r.Column = c.column;
  r.LeftMargin = static_cast<uint16_t>(c.column * c.width);
  r.RightMargin = static_cast<uint16_t>(r.LeftMargin + c.width * c.column_span);
  r.RowSpan = c.row_span;
  r.ColumnSpan = c.column_span;
  r.Flags = c.flags;
  r.BackgroundColor = c.background;
  return Struct(nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL, r);
}

CdBuilder& CdBuilder::TableEnd(bool nested) {
  return Struct(nested ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND, CDTABLEEND{});
}

CdBuilder& CdBuilder::HotspotBegin(uint16_t type, uint32_t flags, std::string_view data, uint16_t signature) {
  CDHOTSPOTBEGIN r{};
  r.Type = type;
  r.Flags = flags;
  r.DataLength = static_cast<uint16_t>(data.size());
  return Struct(signature, r, data);
}

CdBuilder& CdBuilder::HotspotEnd(uint16_t signature) { return Struct(signature, CDHOTSPOTEND{}); }

// The terminating zero counts as data, so a URL of 10 characters gives a DataLength of 11.
CdBuilder& CdBuilder::UrlHotspot(std::string_view url) {
  std::string data(url);
  data.push_back('\0');
  return HotspotBegin(kHotspotLink, kHotspotURL, data);
}

CdBuilder& CdBuilder::Link(uint16_t index, std::string_view comment, std::string_view server,
                           std::string_view anchor) {
  CDLINK2 r{};
  r.LinkID = index;
  std::string tail;
  // An empty string still leaves its zero, so a reader can find the later strings by counting
  // terminators.
  for (std::string_view s : {comment, server, anchor}) {
    tail.append(s);
    tail.push_back('\0');
  }
  return Struct(SIG_CD_LINK2, r, tail);
}

CdBuilder& CdBuilder::Href(uint16_t type, std::string_view data, uint32_t flags, uint16_t klass,
                           std::string_view server_hint, std::string_view file_hint, uint16_t signature) {
  CDHREF r{};
  r.Flags = flags;
  r.Type = type;
  r.Class = klass;
  // Length leaves out the link that some types carry at the front of their data. Type 2 without
  // the inline flag has 2 such bytes, so 12 bytes of data give a Length of 10. Data shorter than
  // its link gives 0 and does not wrap around.
  size_t link = type == 2 ? ((flags & kHrefNoteLinkInline) ? sizeof(NOTELINK) : 2) : type == 3 ? 8 : 0;
  r.Length = static_cast<uint16_t>(data.size() >= link ? data.size() - link : 0);
  r.ServerHintLength = static_cast<uint16_t>(server_hint.size());
  r.FileHintLength = static_cast<uint16_t>(file_hint.size());
  // The hints come before the data, and their lengths in the struct tell a reader where each part
  // ends.
  std::string tail(server_hint);
  tail.append(file_hint);
  tail.append(data);
  return Struct(signature, r, tail);
}

CdBuilder& CdBuilder::Field(std::string_view name, uint16_t data_type, uint16_t flags, std::string_view description,
                            FONTID font) {
  CDFIELD r{};
  r.Flags = flags;
  r.DataType = data_type;
  r.FontID = font;
  r.NameLength = static_cast<uint16_t>(name.size());
  r.DescriptionLength = static_cast<uint16_t>(description.size());
  // Name and description stand next to each other without a separator, so only the two lengths
  // divide them.
  std::string tail(name);
  tail.append(description);
  return Struct(SIG_CD_FIELD, r, tail);
}

CdBuilder& CdBuilder::Button(std::string_view label, uint32_t flags, FONTID font) {
  CDBUTTON r{};
  r.Flags = flags;
  r.FontID = font;
  return Struct(SIG_CD_BUTTON, r, label);
}

CdBuilder& CdBuilder::Bar(std::string_view title, uint32_t flags, FONTID font) {
  CDBAR r{};
  r.Flags = flags;
  r.FontID = font;
  return Struct(SIG_CD_BAR, r, title);
}

CdBuilder& CdBuilder::Event(uint16_t event_type, uint16_t action_type, std::string_view action, uint16_t signature) {
  CDEVENT r{};
  r.EventType = event_type;
  r.ActionType = action_type;
  r.ActionLength = static_cast<uint32_t>(action.size());
  return Struct(signature, r, action);
}

CdBuilder& CdBuilder::File(std::string_view extension, std::string_view data, uint16_t segment) {
  if (segment == 0) segment = 10240;
  CDFILEHEADER h{};
  h.FileExtLen = static_cast<uint16_t>(extension.size());
  h.FileDataSize = static_cast<uint32_t>(data.size());
  // Rounded up, to match the number of records PutSegments writes: 25000 bytes in segments of
  // 10240 make 3, the last with 4520 bytes.
  h.SegCount = static_cast<uint32_t>((data.size() + segment - 1) / segment);
  Struct(SIG_CD_FILEHEADER, h, extension);
  PutSegments<CDFILESEGMENT>(*this, SIG_CD_FILESEGMENT, data, segment);
  return *this;
}

CdBuilder& CdBuilder::Anchor(std::string_view name) {
  CDANCHOR r{};
  r.Datalength = static_cast<uint16_t>(name.size());
  return Struct(SIG_CD_ANCHOR, r, name);
}

CdBuilder& CdBuilder::HorizontalRule(uint16_t width, uint16_t height) {
  CDHORIZONTALRULE r{};
  r.Width = width;
  r.Height = height;
  return Struct(SIG_CD_HORIZONTALRULE, r);
}

CdBuilder& CdBuilder::Graphic(uint16_t image_type, uint16_t width, uint16_t height, std::string_view data,
                              uint16_t segment) {
  // Zero and sizes above the limit both become the largest segment allowed. This has to come
  // first, as SegCount is worked out from it.
  if (segment == 0 || segment > kImageSegmentMaxData) segment = kImageSegmentMaxData;
  CDGRAPHIC g{};
  g.DestWidth = width;
  g.DestHeight = height;
  g.Version = 2;
  Struct(SIG_CD_GRAPHIC, g);
  CDIMAGEHEADER ih{};
  ih.ImageType = image_type;
  ih.Width = width;
  ih.Height = height;
  ih.ImageDataSize = static_cast<uint32_t>(data.size());
  ih.SegCount = static_cast<uint32_t>((data.size() + segment - 1) / segment);
  Struct(SIG_CD_IMAGEHEADER, ih);
  PutSegments<CDIMAGESEGMENT>(*this, SIG_CD_IMAGESEGMENT, data, segment);
  return *this;
}

// Takes pixels as packed rows from the top, without padding, and stores them in segments of whole
// rows. The size checks come first because the slicing below relies on exactly `height` full rows.
CdBuilder& CdBuilder::Bitmap(uint16_t width, uint16_t height, uint16_t bits_per_pixel, std::string_view pixels,
                             const std::vector<COLOR_VALUE>& palette) {
  if ((bits_per_pixel != 8 && bits_per_pixel != 24) || width == 0)
    throw std::invalid_argument("cdbuilder: bitmaps have 8 or 24 bits per pixel and a width");
  const size_t in_row = static_cast<size_t>(width) * (bits_per_pixel / 8);
  if (pixels.size() != in_row * height) throw std::invalid_argument("cdbuilder: pixel data does not match the size");
  const uint32_t row = BitmapRowBytes(width, bits_per_pixel);
  // A row larger than the segment limit still gets a segment of its own. Without the minimum of 1
  // the division would give 0 rows, and the next line would divide by it.
  const uint16_t rows_per_segment = static_cast<uint16_t>(std::max<uint32_t>(1, kBitmapMaxSegmentData / row));
  const uint16_t segments = static_cast<uint16_t>((height + rows_per_segment - 1) / rows_per_segment);

  CDGRAPHIC g{};
  g.DestWidth = width;
  g.DestHeight = height;
  g.Version = 2;
  g.Flags = 0x01;  // size in pixels
  Struct(SIG_CD_GRAPHIC, g);
  CDBITMAPHEADER h{};
  h.DestWidth = width;
  h.DestHeight = height;
  h.Width = width;
  h.Height = height;
  h.BitsPerPixel = bits_per_pixel;
  h.SamplesPerPixel = bits_per_pixel == 8 ? 1 : 3;
  h.BitsPerSample = 8;
  h.SegmentCount = segments;
  h.ColorCount = static_cast<uint16_t>(bits_per_pixel == 8 ? palette.size() : 0);
  Struct(SIG_CD_BITMAPHEADER, h);
  // Only 8-bit pixels are indexes into a palette. For 24 bits a given palette is ignored, and
  // ColorCount is 0 to match.
  if (bits_per_pixel == 8) {
    std::string table(reinterpret_cast<const char*>(palette.data()), palette.size() * sizeof(COLOR_VALUE));
    Struct(SIG_CD_COLORTABLE, CDCOLORTABLE{}, table);
  }
  for (uint16_t first = 0; first < height; first = static_cast<uint16_t>(first + rows_per_segment)) {
    // The last segment takes what is left: at 100 rows per segment, a height of 250 gives 100, 100
    // and 50.
    const uint16_t lines = static_cast<uint16_t>(std::min<uint32_t>(rows_per_segment, height - first));
    std::string data;
    for (uint16_t y = first; y < first + lines; ++y) {
      data.append(pixels.substr(static_cast<size_t>(y) * in_row, in_row));
      // Fills the packed row up to its stored width, so that each row in the segment takes `row`
      // bytes.
      data.resize(data.size() + (row - in_row), '\0');
    }
    CDBITMAPSEGMENT s{};
    s.ScanLines = lines;
    s.DataSize = static_cast<uint16_t>(data.size());
    Struct(SIG_CD_BITMAPSEGMENT, s, data);
  }
  return *this;
}

// The value starts with a two-byte type, low byte first. Only the low byte is set, the other stays
// 0 from the vector's construction.
std::vector<uint8_t> CdBuilder::Value() const {
  std::vector<uint8_t> v(2 + out_.size());
  v[0] = static_cast<uint8_t>(TYPE_COMPOSITE);
  std::copy(out_.begin(), out_.end(), v.begin() + 2);
  return v;
}

// ---------------------------------------------------------------------------------------------------------------
// Compact description
// ---------------------------------------------------------------------------------------------------------------
namespace {

[[noreturn]] void Bad(std::string_view token) {
  throw std::invalid_argument("cdbuilder: unknown or malformed token '" + std::string(token) + "'");
}

// A string shorter than the prefix is simply no match, since substr stops at its end.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Numbers separated by ',' or 'x' (up to 3), e.g. "4,12,1" or "10x20".
std::vector<unsigned long> Numbers(std::string_view token, std::string_view text) {
  // A ':' separates numbers too, and there is no limit on how many, so callers check the count
  // themselves. Empty text gives an empty list, and "4,,1" is refused because a digit must follow
  // the first comma.
  std::vector<unsigned long> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    if (j == i) Bad(token);
    out.push_back(std::stoul(std::string(text.substr(i, j - i))));
    if (j < text.size() && text[j] != ',' && text[j] != 'x' && text[j] != ':') Bad(token);
    i = j + (j < text.size() ? 1 : 0);
  }
  return out;
}

// The quoted part of a token ("T'abc'" -> "abc").
std::string_view Quoted(std::string_view token, size_t from) {
  // The size check asks for two separate quotes. Without it the lone quote in "T'" would pass as
  // both the opening and the closing one. The result is a view into the description and holds no
  // copy.
  if (token.size() < from + 2 || token[from] != '\'' || token.back() != '\'') Bad(token);
  return token.substr(from + 1, token.size() - from - 2);
}

std::vector<std::string_view> Tokens(std::string_view d) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < d.size()) {
    while (i < d.size() && std::isspace(static_cast<unsigned char>(d[i]))) ++i;
    if (i >= d.size()) break;
    size_t j = i;
    bool quoted = false;
    // White space inside quotes does not end a token, so "T'a b' P" gives "T'a b'" and "P". There
    // is no escape for a quote, and an unclosed one takes in the rest of the description.
    while (j < d.size() && (quoted || !std::isspace(static_cast<unsigned char>(d[j])))) {
      if (d[j] == '\'') quoted = !quoted;
      ++j;
    }
    out.push_back(d.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// The order of the tests matters where one token begins like another: COLOR is tried before C, and
// HE and HR before H. F counts as a font only with a digit after it, which leaves FIELD and FILE
// to their own branches further down.
std::vector<uint8_t> BuildCdRecords(std::string_view description) {
  CdBuilder b;
  FONTID font = Font();
  for (std::string_view t : Tokens(description)) {
    if (t == "P") {
      b.Paragraph();
    } else if (StartsWith(t, "PAB")) {
      auto n = Numbers(t, t.substr(3));
      if (n.size() != 1) Bad(t);
      b.PabDefinition(static_cast<uint16_t>(n[0]));
    } else if (StartsWith(t, "PRE")) {
      auto n = Numbers(t, t.substr(3));
      if (n.size() != 2) Bad(t);
      b.PreTableBegin(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]));
    } else if (StartsWith(t, "REF")) {
      auto n = Numbers(t, t.substr(3));
      if (n.size() != 1) Bad(t);
      b.PabReference(static_cast<uint16_t>(n[0]));
    } else if (StartsWith(t, "RAW")) {
      std::string_view hex = t.substr(3);
      // Two hex digits make one byte, so an odd number cannot be split: "RAW0102" adds the bytes 1
      // and 2.
      if (hex.size() % 2) Bad(t);
      std::string bytes;
      for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
      b.Raw(bytes);
    } else if (StartsWith(t, "COLOR")) {
      auto n = Numbers(t, t.substr(5));
      if (n.size() != 3) Bad(t);
      b.TextColor(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2]));
    } else if (StartsWith(t, "F") && t.size() > 1 && std::isdigit(static_cast<unsigned char>(t[1]))) {
      auto n = Numbers(t, t.substr(1));
      if (n.size() < 2 || n.size() > 3) Bad(t);
      // Writes no record. The font stays in force for the text tokens that follow, until another F
      // token replaces it.
      font = Font(static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]),
                  static_cast<uint8_t>(n.size() > 2 ? n[2] : 0));
    } else if (StartsWith(t, "T'")) {
      b.Text(Quoted(t, 1), font);
    } else if (t == "TB" || t == "TBN") {
      b.TableBegin(0, 0, t == "TBN");
    } else if (t == "TE" || t == "TEN") {
      b.TableEnd(t == "TEN");
    } else if (StartsWith(t, "CN") || (StartsWith(t, "C") && !StartsWith(t, "COLOR"))) {
      // "C0,1" is row 0, column 1 of an outer table and "CN0,1" the same cell of a nested one. The
      // prefix is one character longer there, so the numbers start later.
      const bool nested = StartsWith(t, "CN");
      auto n = Numbers(t, t.substr(nested ? 2 : 1));
      if (n.size() != 2) Bad(t);
      CellSpec c;
      c.row = static_cast<uint8_t>(n[0]);
      c.column = static_cast<uint8_t>(n[1]);
      b.Cell(c, nested);
    } else if (t == "HE") {
      b.HotspotEnd();
    } else if (t == "HR") {
      b.HorizontalRule();
    } else if (StartsWith(t, "H")) {
      size_t q = t.find('\'');
      if (q == std::string_view::npos) Bad(t);
      // The type stands between the H and the first quote: "H4'abc'" gives type 4 with the data
      // "abc".
      auto n = Numbers(t, t.substr(1, q - 1));
      if (n.size() != 1) Bad(t);
      b.HotspotBegin(static_cast<uint16_t>(n[0]), 0, Quoted(t, q));
    } else if (StartsWith(t, "URL")) {
      b.UrlHotspot(Quoted(t, 3));
    } else if (StartsWith(t, "LINK")) {
      auto n = Numbers(t, t.substr(4));
      if (n.size() != 1) Bad(t);
      b.Link(static_cast<uint16_t>(n[0]));
    } else if (StartsWith(t, "ANCHOR")) {
      b.Anchor(Quoted(t, 6));
    } else if (StartsWith(t, "FIELD")) {
      b.Field(Quoted(t, 5));
    } else if (StartsWith(t, "BUTTON")) {
      b.Button(Quoted(t, 6));
    } else if (StartsWith(t, "BAR")) {
      b.Bar(Quoted(t, 3));
    } else if (StartsWith(t, "FILE")) {
      // Searched from the end, so that a colon inside the quoted extension does no harm. Position
      // 6 is the earliest possible, right after "FILE''".
      size_t q = t.rfind(':');
      if (q == std::string_view::npos || q < 6) Bad(t);
      auto n = Numbers(t, t.substr(q + 1));
      if (n.size() != 1) Bad(t);
      std::string data(n[0], '\0');
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
      b.File(Quoted(t.substr(0, q), 4), data);
    } else if (StartsWith(t, "G")) {
      // Width, height and number of data bytes, as in "G10x20:500". The data is a repeating
      // pattern that starts 3, 10, 17 and not a real image, although the type says PNG.
      auto n = Numbers(t, t.substr(1));
      if (n.size() != 3) Bad(t);
      std::string data(n[2], '\0');
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
      b.Graphic(kImagePNG, static_cast<uint16_t>(n[0]), static_cast<uint16_t>(n[1]), data);
    } else {
      Bad(t);
    }
  }
  return b.Records();
}

std::vector<uint8_t> BuildCdValue(std::string_view description) {
  // The same two-byte type that Value() puts in front, added here because BuildCdRecords returns
  // the bare records.
  std::vector<uint8_t> v{static_cast<uint8_t>(TYPE_COMPOSITE), 0};
  std::vector<uint8_t> r = BuildCdRecords(description);
  v.insert(v.end(), r.begin(), r.end());
  return v;
}

}  // namespace testkit
