// Graphic verification and repair through the chunk methods, on items saved and read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editing/engine_fixture.h"
#include "media/graphicrepair.h"

namespace enginetest {
namespace {

// Builds graphics with chosen defects, lets the chunk methods count, log or repair them, and
// checks the records that were saved. GraphicBuilder writes header fields as they are passed, so a
// test can make counts, sizes and record order contradict each other. MakeItem takes the built
// records, Verify reports on them, and Fix repairs and saves, after which Records reads the stored
// values back. Log checks need ClearCaptures first, or earlier lines would be counted too.
std::string Bytes16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A GIF's first bytes: signature and logical screen.
std::string GifStart(uint16_t w, uint16_t h, size_t size) {
  // The signature and the two little-endian sizes take 10 bytes, and letters fill the rest. A size
  // below 10 still gives 10 bytes.
  std::string s = "GIF89a" + Bytes16(w) + Bytes16(h);
  while (s.size() < size) s += static_cast<char>('a' + s.size() % 23);
  return s;
}
// Seven letters in turn, from q to w by default. With the lowercase seeds used here no GIF
// signature can occur, so such a segment counts as a continuation and not as the start of an
// image.
std::string Plain(size_t size, char seed = 'q') {
  std::string s;
  while (s.size() < size) s += static_cast<char>(seed + s.size() % 7);
  return s;
}

// Chains records in call order and checks nothing.
class GraphicBuilder {
 public:
  GraphicBuilder& Graphic(uint16_t destWidth = 0, uint16_t destHeight = 0) {
    CDGRAPHIC g{};
    g.Version = 2;
    g.DestWidth = destWidth;
    g.DestHeight = destHeight;
    b_.Struct(SIG_CD_GRAPHIC, g);
    return *this;
  }
  // bytes and count go into the record unchecked; tests pass wrong values here on purpose.
  GraphicBuilder& Header(uint16_t type, uint16_t w, uint16_t h, uint32_t bytes, uint32_t count) {
    CDIMAGEHEADER ih{};
    ih.ImageType = type;
    ih.Width = w;
    ih.Height = h;
    ih.ImageDataSize = bytes;
    ih.SegCount = count;
    b_.Struct(SIG_CD_IMAGEHEADER, ih);
    return *this;
  }
  // A segment; segSize 0: DataSize rounded up to even.
  GraphicBuilder& Segment(const std::string& data, uint16_t segSize = 0) {
    // 41 bytes of data give DataSize 41, SegSize 42 and one zero byte after the data. A segSize
    // passed in changes only the field, not the bytes written.
    CDIMAGESEGMENT s{};
    s.DataSize = static_cast<uint16_t>(data.size());
    s.SegSize = segSize ? segSize : static_cast<uint16_t>(data.size() + (data.size() & 1));
    b_.Struct(SIG_CD_IMAGESEGMENT, s, data + std::string(data.size() & 1, '\0'));
    return *this;
  }
  GraphicBuilder& Paragraph(const std::string& text) {
    b_.Paragraph().Text(text);
    return *this;
  }
  Bytes Records() const { return b_.Records(); }

 private:
  // Each builder starts with a paragraph definition and a reference to it, ahead of whatever the
  // test adds.
  testkit::CdBuilder b_{[] {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1);
    return b;
  }()};
};

class GraphicRepairTest : public EngineTest {
 protected:
  // The records of a value (from `at`), long forms included.
  static std::vector<StoredRecord> Parse(const Bytes& v, size_t at) {
    // at is 2 for a saved value, whose records follow two leading bytes, and 0 for the bytes of a
    // GraphicBuilder, which start with a record.
    std::vector<StoredRecord> out;
    while (at + 2 <= v.size()) {
      uint16_t sig = le::U16(v.data(), at);
      uint32_t length;
      if ((sig & 0xFF00) == 0xFF00) {
        length = le::U16(v.data(), at + 2);
      } else if ((sig & 0xFF00) == 0 && at + 6 <= v.size()) {
        length = le::U32(v.data(), at + 2);
      } else {
        sig &= 0xFF;
        length = v[at + 1];
      }
      // Parsing ends at a length that is too small to move on or that runs past the value; the
      // records found so far are returned.
      if (length < 2 || at + length > v.size()) break;
      out.push_back({sig, Bytes(v.begin() + at, v.begin() + at + length)});
      at += length + (length & 1);
    }
    return out;
  }
  // Joins the records of the stored values in order, so that a test need not care where the item
  // was split.
  std::vector<StoredRecord> Records() const {
    std::vector<StoredRecord> out;
    for (const Bytes& v : StoredValues())
      for (auto& r : Parse(v, 2)) out.push_back(std::move(r));
    return out;
  }
  // The bytes of the records from the first CDGRAPHIC up to the next paragraph.
  static Bytes GraphicBytes(const std::vector<StoredRecord>& records) {
    Bytes out;
    bool in = false;
    for (const auto& r : records) {
      if (r.signature == SIG_CD_GRAPHIC) in = true;
      // Checked before the copy, so the closing paragraph stays out. A paragraph ahead of the
      // graphic does not end the loop, because in is still false there.
      if (in && r.signature == SIG_CD_PARAGRAPH) break;
      if (in) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return out;
  }
  static std::vector<StoredRecord> Of(const std::vector<StoredRecord>& all, uint16_t sig) {
    std::vector<StoredRecord> out;
    for (const auto& r : all)
      if (r.signature == sig) out.push_back(r);
    return out;
  }
  // Expects an image segment: DataSize is at 6 and the data at 10. A pad byte is left out.
  static std::string Data(const StoredRecord& seg) {
    return std::string(seg.bytes.begin() + 10, seg.bytes.begin() + 10 + le::U16(seg.bytes.data(), 6));
  }
  // Returns the number of defects reported by the repair. Without Save, Records would still see
  // the item as it was before.
  uint16_t Fix(uint16_t level, const char* chunk = "Everything") {
    const uint16_t defects = Define(chunk)->FixupGraphics(level, nullptr);
    Save();
    return defects;
  }
  uint16_t Verify(uint16_t level) { return Define("Everything")->VerifyGraphics(level); }
};

TEST_F(GraphicRepairTest, HeaderCountsFollowTheSegments) {
  const std::string first = GifStart(4, 3, 20);
  // Five segments of 20 bytes agree with the 100 bytes in the header, so the count of 3 is the
  // only defect.
  MakeItem(GraphicBuilder()
               .Paragraph("before")
               .Graphic()
               .Header(1, 4, 3, 100, 3)
               .Segment(first)
               .Segment(Plain(20))
               .Segment(Plain(20, 'b'))
               .Segment(Plain(20, 'c'))
               .Segment(Plain(20, 'd'))
               .Paragraph("after")
               .Records());
  ClearCaptures();
  EXPECT_EQ(Verify(2), 1);
  EXPECT_EQ(CountLogContaining("Faulty graphic at record #"), 1u);
  EXPECT_EQ(CountLogContaining(" 5 img segs found, 3 segs in header. Scenario #2"), 1u);
  EXPECT_EQ(Fix(0), 1);
  const auto records = Records();
  const auto headers = Of(records, SIG_CD_IMAGEHEADER);
  ASSERT_EQ(headers.size(), 1u);
  // The repair goes by the segments present and raises the count from 3 to 5. The byte size was
  // right and stays.
  EXPECT_EQ(le::U32(headers[0].bytes.data(), 16), 5u);   // SegCount
  EXPECT_EQ(le::U32(headers[0].bytes.data(), 12), 100u);  // ImageDataSize
  EXPECT_EQ(Of(records, SIG_CD_IMAGESEGMENT).size(), 5u);
  // The last 12 characters of the dump are the final text record, which shows that nothing was
  // lost or added behind the graphic.
  EXPECT_EQ(DumpRecords(records).substr(DumpRecords(records).size() - 12), "FF85'after' ");
  ClearCaptures();
  // A second look must find nothing, or the repair would report the same graphic again on each
  // run.
  EXPECT_EQ(Verify(2), 0);
  EXPECT_EQ(CountLogContaining("Faulty graphic"), 0u);
}

TEST_F(GraphicRepairTest, TwoImagesBecomeTwoGraphics) {
  const std::string a1 = GifStart(4, 3, 30), a2 = Plain(30), b1 = GifStart(9, 8, 40), b2 = Plain(40, 'k');
  // Count and size match the four segments (30 + 30 + 40 + 40 = 140), so only the second GIF
  // signature, in b1, gives the two images away.
  MakeItem(GraphicBuilder()
               .Paragraph("x")
               .Graphic()
               .Header(1, 4, 3, 140, 4)
               .Segment(a1)
               .Segment(a2)
               .Segment(b1)
               .Segment(b2)
               .Records());
  ClearCaptures();
  EXPECT_EQ(Verify(2), 1);
  EXPECT_EQ(CountLogContaining("Multiple GIF starts. Scenario #3b"), 1u);
  EXPECT_GE(Fix(0), 1);
  const auto records = Records();
  std::string dump = DumpRecords(records);
  // The second image gets a graphic record and a header of its own, and an empty text run keeps
  // the two graphics apart.
  EXPECT_NE(dump.find("0099 007D 007C 007C FF85'' 0099 007D 007C 007C"), std::string::npos) << dump;
  const auto headers = Of(records, SIG_CD_IMAGEHEADER);
  ASSERT_EQ(headers.size(), 2u);
  // Counts and sizes are divided: 2 segments and 60 bytes stay with the first header, 2 and 80 go
  // to the second, whose 9 by 8 comes from the screen size in b1.
  EXPECT_EQ(le::U32(headers[0].bytes.data(), 16), 2u);
  EXPECT_EQ(le::U32(headers[0].bytes.data(), 12), 60u);
  EXPECT_EQ(le::U16(headers[1].bytes.data(), 8), 9);
  EXPECT_EQ(le::U16(headers[1].bytes.data(), 10), 8);
  EXPECT_EQ(le::U32(headers[1].bytes.data(), 16), 2u);
  EXPECT_EQ(le::U32(headers[1].bytes.data(), 12), 80u);
  // texts[0] is the paragraph "x" and texts[1] the run between the graphics: 8 bytes, a 4-byte
  // header and a 4-byte font with no characters.
  const auto texts = Of(records, SIG_CD_TEXT);
  ASSERT_GE(texts.size(), 2u) << dump;
  EXPECT_EQ(texts[1].bytes.size(), 8u);
  EXPECT_EQ(texts[1].bytes[4], 1);   // face
  EXPECT_EQ(texts[1].bytes[7], 10);  // points
  const auto segments = Of(records, SIG_CD_IMAGESEGMENT);
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(Data(segments[2]), b1);
  EXPECT_EQ(Verify(2), 0);
}

TEST_F(GraphicRepairTest, BrokenFirstSegmentGetsAScaledGifHeader) {
  // Sizes before and after: 1000 by 4000 shrinks by 0.6 to 600 by 2400, 3200 by 1200 becomes 1600
  // by 592, a little under half the height, and 300 by 200 is kept.
  struct Case {
    uint16_t w, h, want_w, want_h;
  } cases[] = {{3200, 1200, 1600, 592}, {1000, 4000, 600, 2400}, {300, 200, 300, 200}};
  for (const Case& c : cases) {
    DropItem();
    const std::string rest = Plain(40);
    MakeItem(GraphicBuilder()
                 .Paragraph("x")
                 .Graphic()
                 .Header(1, c.w, c.h, 60, 2)
                 .Segment(GifStart(c.w, c.h, 20), 2)  // SegSize below DataSize: broken
                 .Segment(rest)
                 .Records());
    EXPECT_GE(Fix(0), 1);
    const auto records = Records();
    const auto header = Of(records, SIG_CD_IMAGEHEADER);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(le::U16(header[0].bytes.data(), 8), c.want_w) << c.w;
    EXPECT_EQ(le::U16(header[0].bytes.data(), 10), c.want_h) << c.w;
    const auto segments = Of(records, SIG_CD_IMAGESEGMENT);
    ASSERT_EQ(segments.size(), 2u);
    // The broken segment is replaced by a GIF start of 13 bytes: 10 for the segment header, 13 of
    // data and 1 pad byte make 24.
    EXPECT_EQ(segments[0].bytes.size(), 24u);
    // The new GIF start carries the same scaled size as the image header, so the two cannot
    // disagree.
    EXPECT_EQ(Data(segments[0]), "GIF89a" + Bytes16(c.want_w) + Bytes16(c.want_h) + std::string("\xE7\0\0", 3));
    EXPECT_EQ(Data(segments[1]), rest);
    // The header counts what follows it.
    EXPECT_EQ(le::U32(header[0].bytes.data(), 16), 2u);
    // 13 bytes of the new start and 40 of the untouched second segment.
    EXPECT_EQ(le::U32(header[0].bytes.data(), 12), 53u);
    EXPECT_EQ(Verify(1), 0);
  }
}

TEST_F(GraphicRepairTest, VerifyLevelZeroCountsAndLogsNothing) {
  GraphicBuilder b;
  b.Paragraph("x");
  // The headers claim 3 segments where 2 follow, while the 40 bytes are right. The fourth graphic
  // is consistent, so 3 of 4 are counted.
  for (int i = 0; i < 3; ++i) b.Graphic().Header(1, 4, 3, 40, 3).Segment(GifStart(4, 3, 20)).Segment(Plain(20)).Paragraph("p");
  b.Graphic().Header(1, 4, 3, 40, 2).Segment(GifStart(4, 3, 20)).Segment(Plain(20)).Paragraph("sound");
  MakeItem(b.Records());
  ClearCaptures();
  EXPECT_EQ(Verify(0), 3);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(Verify(1), 3);
  EXPECT_TRUE(LogLines().empty());  // lines start at level 2
}

TEST_F(GraphicRepairTest, GivenUpGraphicsStayByteIdentical) {
  // The first segment comes before the header and is no GIF: scenario #21, not fixable.
  const Bytes records = GraphicBuilder()
                            .Paragraph("x")
                            .Graphic(30, 20)
                            .Segment("\xFF\xD8" + Plain(30))
                            .Header(2, 4, 3, 32, 1)
                            .Paragraph("after")
                            .Records();
  MakeItem(records);
  ZeltoRTChunk* chunk = Define("Everything");
  chunk->SetEventRetString(1, "", 0);
  ClearCaptures();
  // The defect is counted although the graphic is left as it was.
  EXPECT_EQ(chunk->FixupGraphics(0, nullptr), 1);
  Save();
  const Bytes graphic = GraphicBytes(Parse(records, 0));
  // Without this, a search that found no graphic on either side would compare two empty results
  // and pass.
  ASSERT_GT(graphic.size(), 60u);
  EXPECT_EQ(GraphicBytes(Records()), graphic);
  EXPECT_EQ(CountLogContaining(": Defect detected! Faulty image. Missing image header. Scenario #21 [UNID "), 1u);
  // Checked before the std::string below is built, which must not be given a null pointer.
  ASSERT_NE(chunk->event_strings[0], nullptr);
  // rfind with position 0 tests whether the text begins with the numbering "1) ".
  EXPECT_EQ(std::string(chunk->event_strings[0]).rfind("1) ", 0), 0u);
  EXPECT_NE(std::string(chunk->event_strings[0]).find("Scenario #21"), std::string::npos);
}

TEST_F(GraphicRepairTest, EmptyGraphicsDisappear) {
  MakeItem(GraphicBuilder().Paragraph("x").Graphic().Paragraph("after").Records());
  // A graphic record with no image behind it counts as one defect and is removed, while both
  // paragraphs keep their text.
  EXPECT_EQ(Fix(0), 1);
  EXPECT_EQ(Of(Records(), SIG_CD_GRAPHIC).size(), 0u);
  EXPECT_EQ(Of(Records(), SIG_CD_TEXT).size(), 2u);
}

TEST_F(GraphicRepairTest, OrphanImageRecordsAreDropped) {
  // An image header and its segments after a text run belong to no graphic.
  MakeItem(GraphicBuilder()
               .Paragraph("x")
               .Header(1, 4, 3, 40, 2)
               .Segment(GifStart(4, 3, 20))
               .Segment(Plain(20))
               .Paragraph("after")
               .Records());
  // The header and its two segments count as a single defect. Their numbers agree with each other,
  // so the missing graphic record is what condemns them.
  EXPECT_EQ(Fix(0), 1);
  const auto records = Records();
  EXPECT_EQ(Of(records, SIG_CD_IMAGEHEADER).size(), 0u);
  EXPECT_EQ(Of(records, SIG_CD_IMAGESEGMENT).size(), 0u);
  EXPECT_EQ(Of(records, SIG_CD_TEXT).size(), 2u);
}

}  // namespace
}  // namespace enginetest
