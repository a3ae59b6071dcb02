// The test kit's CD record builder: the compact description gives the records it names, with correct headers.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/records/enumcd.h"
#include "testkit/cdbuilder.h"

namespace {

struct Rec {
  uint16_t signature;
  std::vector<uint8_t> bytes;
};

NotesStatus Keep(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  static_cast<std::vector<Rec>*>(context)->push_back({signature, std::vector<uint8_t>(record, record + length)});
  return NOERROR;
}

std::vector<Rec> Records(const std::vector<uint8_t>& value) {
  std::vector<Rec> out;
  EXPECT_EQ(NotesEnumCdBuffer(value.data(), static_cast<uint32_t>(value.size()), Keep, &out), NOERROR);
  return out;
}

TEST(RecordsCdBuilder, DescriptionBuildsParagraphsTablesHotspotsAndGraphics) {
  const std::vector<uint8_t> value = testkit::BuildCdValue(
      "PAB1 P REF1 F4,12,1 T'Hello world' PRE1x2 TB C0,0 T'a' C0,1 T'b' TE "
      "URL'http://example.com/' T'link' HE H4'file.txt' HE LINK3 ANCHOR'top' HR COLOR255,0,0 G10x20:25000");
  ASSERT_EQ(le::U16(value.data(), 0), TYPE_COMPOSITE);
  const std::vector<Rec> r = Records(value);
  const std::vector<uint16_t> sigs = {
      SIG_CD_PABDEFINITION, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_TEXT,  SIG_CD_PRETABLEBEGIN,
      SIG_CD_TABLEBEGIN,    SIG_CD_TABLECELL, SIG_CD_TEXT,         SIG_CD_TABLECELL, SIG_CD_TEXT,
      SIG_CD_TABLEEND,      SIG_CD_HOTSPOTBEGIN, SIG_CD_TEXT,      SIG_CD_HOTSPOTEND, SIG_CD_HOTSPOTBEGIN,
      SIG_CD_HOTSPOTEND,    SIG_CD_LINK2,     SIG_CD_ANCHOR,       SIG_CD_HORIZONTALRULE, SIG_CD_COLOR,
      SIG_CD_GRAPHIC,       SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, SIG_CD_IMAGESEGMENT, SIG_CD_IMAGESEGMENT};
  ASSERT_EQ(r.size(), sigs.size());
  for (size_t i = 0; i < sigs.size(); ++i) {
    EXPECT_EQ(r[i].signature, sigs[i]) << i;
    // Every record is at least as long as its signature's fixed part.
    if (const CdSignatureInfo* info = CdFindSignature(r[i].signature)) {
      EXPECT_GE(r[i].bytes.size(), info->host_size) << i;
    }
  }

  // Paragraph definition and reference.
  EXPECT_EQ(r[0].bytes.size(), 70u);
  EXPECT_EQ(le::U16(r[0].bytes.data(), 4), 1);
  EXPECT_EQ(le::U16(r[2].bytes.data(), 2), 1);
  // Text run with the font set by F4,12,1: length = text + 8, FONTID at 4, text at 8.
  const std::vector<uint8_t>& text = r[3].bytes;
  ASSERT_EQ(text.size(), 8u + 11u);
  EXPECT_EQ(std::string(text.begin() + 8, text.end()), "Hello world");
  EXPECT_EQ(text[4], 4);
  EXPECT_EQ(text[5], kFontBold);
  EXPECT_EQ(text[7], 12);
  // Table: pre-table rows/columns, cells with their row and column bytes and edges.
  EXPECT_EQ(r[4].bytes[8], 1);
  EXPECT_EQ(r[4].bytes[9], 2);
  EXPECT_EQ(r[5].bytes.size(), 14u);
  EXPECT_EQ(r[8].bytes.size(), 18u);
  EXPECT_EQ(r[8].bytes[2], 0);
  EXPECT_EQ(r[8].bytes[3], 1);
  EXPECT_EQ(le::U16(r[8].bytes.data(), 4), 1440);
  EXPECT_EQ(le::U16(r[8].bytes.data(), 6), 2880);
  // URL hotspot: type 11, URL flag, data length and the NUL-terminated URL at 12.
  const std::vector<uint8_t>& hs = r[11].bytes;
  EXPECT_EQ(le::U16(hs.data(), 4), kHotspotLink);
  EXPECT_EQ(le::U32(hs.data(), 6), kHotspotURL);
  EXPECT_EQ(le::U16(hs.data(), 10), 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(hs.data() + 12)), "http://example.com/");
  EXPECT_EQ(le::U16(r[14].bytes.data(), 4), kHotspotFile);
  EXPECT_EQ(le::U16(r[16].bytes.data(), 4), 3);  // "$Links" index
  // Colour record: RGB flag and the components at 4, 5, 6.
  EXPECT_EQ(le::U16(r[19].bytes.data(), 2), kColorRGB);
  EXPECT_EQ(r[19].bytes[4], 255);
  // Graphic: image header data size and segment count; segments of at most 10,240 bytes that add up.
  EXPECT_EQ(le::U32(r[21].bytes.data(), 12), 25000u);
  EXPECT_EQ(le::U32(r[21].bytes.data(), 16), 3u);
  uint32_t total = 0;
  for (size_t i = 22; i < 25; ++i) {
    const uint16_t data = le::U16(r[i].bytes.data(), 6);
    EXPECT_LE(data, kImageSegmentMaxData);
    EXPECT_EQ(le::U16(r[i].bytes.data(), 8), data + (data & 1));
    EXPECT_EQ(r[i].bytes.size(), 10u + le::U16(r[i].bytes.data(), 8));
    total += data;
  }
  EXPECT_EQ(total, 25000u);
}

TEST(RecordsCdBuilder, NestedTablesFontTableAndRawBytes) {
  testkit::CdBuilder b;
  b.FontTable({{5, "Arial"}, {6, "Courier New"}})
      .TableBegin()
      .Cell(0, 0)
      .TableBegin(0, 0, true)
      .Cell(testkit::CellSpec{}, true)
      .TableEnd(true)
      .TableEnd()
      .Raw({0x81, 0x02});
  EXPECT_EQ(b.Count(), 7u);  // raw bytes are not counted
  const std::vector<Rec> r = Records(b.Value());
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0].bytes.size(), 6u + 2 * sizeof(CDFACE));
  EXPECT_EQ(le::U16(r[0].bytes.data(), 4), 2);
  EXPECT_EQ(r[0].bytes[6], 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[0].bytes.data() + 6 + 34 + 2)), "Courier New");
  EXPECT_EQ(r[3].signature, SIG_CD_NESTEDTABLEBEGIN);
  EXPECT_EQ(r[4].signature, SIG_CD_NESTEDTABLECELL);
  EXPECT_EQ(r[5].signature, SIG_CD_NESTEDTABLEEND);
  EXPECT_EQ(r[7].signature, SIG_CD_PARAGRAPH);
  EXPECT_EQ(b.Offsets().size(), 7u);
  EXPECT_EQ(b.Signatures()[1], SIG_CD_TABLEBEGIN);
}

TEST(RecordsCdBuilder, FieldsButtonsSectionsFilesLinksAndEvents) {
  std::vector<uint8_t> value = testkit::BuildCdValue("FIELD'Subject' BUTTON'Go' BAR'Sec' FILE'css':10241");
  testkit::CdBuilder b;
  b.Href(2, std::string(40, 'n'), kHrefNoteLinkInline, 0, "srv", "db.nsf").Event(15, 4, "alert(1)");
  const std::vector<uint8_t> more = b.Records();
  value.insert(value.end(), more.begin(), more.end());
  const std::vector<Rec> r = Records(value);
  ASSERT_EQ(r.size(), 8u);
  // Field: data type, name length at 30 and the name right after the fixed part.
  EXPECT_EQ(r[0].signature, SIG_CD_FIELD);
  EXPECT_EQ(le::U16(r[0].bytes.data(), 6), TYPE_TEXT);
  EXPECT_EQ(le::U16(r[0].bytes.data(), 30), 7);
  EXPECT_EQ(std::string(r[0].bytes.begin() + 36, r[0].bytes.begin() + 43), "Subject");
  EXPECT_EQ(std::string(r[1].bytes.begin() + 16, r[1].bytes.end()), "Go");
  EXPECT_EQ(std::string(r[2].bytes.begin() + 12, r[2].bytes.end()), "Sec");
  // File resource: header with the extension and data size, two segments (10,240 + 1 data bytes).
  EXPECT_EQ(r[3].signature, SIG_CD_FILEHEADER);
  EXPECT_EQ(le::U16(r[3].bytes.data(), 6), 3);
  EXPECT_EQ(le::U32(r[3].bytes.data(), 8), 10241u);
  EXPECT_EQ(le::U32(r[3].bytes.data(), 12), 2u);
  EXPECT_EQ(std::string(r[3].bytes.begin() + 24, r[3].bytes.end()), "css");
  EXPECT_EQ(le::U16(r[5].bytes.data(), 6), 1);
  EXPECT_EQ(le::U16(r[5].bytes.data(), 8), 2);
  EXPECT_EQ(r[5].bytes.size(), 20u);
  // Link record: hints first, then the 40 bytes of the inline note link.
  EXPECT_EQ(r[6].signature, SIG_CD_HREF);
  EXPECT_EQ(r[6].bytes.size(), 26u + 3 + 6 + 40);
  EXPECT_EQ(le::U16(r[6].bytes.data(), 12), 0);  // the NOTELINK is not counted in the data length
  EXPECT_EQ(std::string(r[6].bytes.begin() + 26, r[6].bytes.begin() + 35), "srvdb.nsf");
  EXPECT_EQ(le::U32(r[7].bytes.data(), 12), 8u);
  EXPECT_EQ(std::string(r[7].bytes.begin() + 32, r[7].bytes.end()), "alert(1)");
}

TEST(RecordsCdBuilder, BitmapsInSegmentsOfWholeRows) {
  // 8 bits per pixel, odd width (rows padded to even), enough rows for two segments.
  const uint16_t w = 101, h = 120;
  std::string pixels(static_cast<size_t>(w) * h, '\0');
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i % 3);
  const std::vector<COLOR_VALUE> palette = {{kColorRGB, 255, 0, 0, 0}, {kColorRGB, 0, 255, 0, 0}, {kColorRGB, 0, 0, 255, 0}};
  testkit::CdBuilder b;
  b.Bitmap(w, h, 8, pixels, palette);
  const std::vector<Rec> r = Records(b.Value());
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[1].signature, SIG_CD_BITMAPHEADER);
  EXPECT_EQ(le::U16(r[1].bytes.data(), 22), w);
  EXPECT_EQ(le::U16(r[1].bytes.data(), 24), h);
  const CDBITMAPHEADER hdr = le::Load<CDBITMAPHEADER>(r[1].bytes.data());
  EXPECT_EQ(hdr.SegmentCount, 2);
  EXPECT_EQ(hdr.ColorCount, 3);
  EXPECT_EQ(r[2].signature, SIG_CD_COLORTABLE);
  EXPECT_EQ(r[2].bytes.size(), 6u + 3 * sizeof(COLOR_VALUE));
  uint32_t lines = 0;
  for (size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(r[i].signature, SIG_CD_BITMAPSEGMENT);
    const uint16_t data = le::U16(r[i].bytes.data(), 16);
    EXPECT_LE(data, kBitmapMaxSegmentData);
    EXPECT_EQ(data % BitmapRowBytes(w, 8), 0u);
    EXPECT_EQ(r[i].bytes.size(), 18u + data);
    lines += le::U16(r[i].bytes.data(), 14);
  }
  EXPECT_EQ(lines, h);
  // The second pixel of row 1 (index 102 of the input) sits after one padded row.
  EXPECT_EQ(r[3].bytes[18 + BitmapRowBytes(w, 8) + 1], static_cast<uint8_t>(102 % 3));
  EXPECT_THROW(b.Bitmap(2, 2, 16, std::string(8, 'x')), std::invalid_argument);
  EXPECT_THROW(b.Bitmap(2, 2, 24, std::string(11, 'x')), std::invalid_argument);
}

TEST(RecordsCdBuilder, UnknownTokensAreRefused) {
  for (const char* d : {"X", "T'unterminated", "C1", "G10x20", "PABx", "RAW0", "FILE'x'"})
    EXPECT_THROW(testkit::BuildCdValue(d), std::invalid_argument) << d;
  // A length its header form cannot carry is refused rather than written wrong.
  testkit::CdBuilder b;
  EXPECT_THROW(b.Record(SIG_CD_PARAGRAPH, std::string(253, 'x')), std::length_error);
  EXPECT_THROW(b.Text(std::string(65536, 'x')), std::length_error);
  EXPECT_NO_THROW(b.Record(SIG_CD_PARAGRAPH, std::string(252, 'x')));
  // A struct shorter than the header of its signature's form is refused, not written past.
  EXPECT_THROW(b.Struct(SIG_CD_TEXT, CdByteHeader{}), std::length_error);
  EXPECT_EQ(b.Count(), 1u);
}

}  // namespace
