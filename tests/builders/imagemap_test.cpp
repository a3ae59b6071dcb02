// Image-map areas: the coordinate blocks, and areas added to a stored graphic by SetImageHotspot, read back after
// the save.
#include "builders/builder_fixture.h"

#include "builders/imagemap.h"

namespace enginetest {
namespace {

// Image-map areas are checked at three depths: ParseImageMapArea filling a bare block,
// SetImageHotspot working on a stored graphic, and BuildImageMapHotspots called directly. The
// stored path goes from MakeItem with GraphicItem through one or more AddArea calls to
// StoredRecords. Every AddArea saves its result, so a later call works on the map an earlier one
// left, and the order of calls decides the order of areas. In an area record the shape word is at
// byte 8 and the coordinates start at byte 30.
class ImageMapTest : public BuilderRunTest {
 protected:
  // Two paragraphs, the second holding a bracketed graphic between two text runs.
  static Bytes GraphicItem() {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Paragraph().Text("first").Paragraph().Text("before");
    b.Begin(SIG_CD_GRAPHIC, 1).Graphic(kImageGIF, 10, 10, "GIF89a-not-decoded").End(SIG_CD_GRAPHIC, 1);
    // The text on either side of the graphic shows where new records land: the map has to come
    // between the graphic's end and "after".
    b.Text("after");
    return b.Records();
  }
  // Adds one formula area to the graphic and saves. The result is checked twice, as the return
  // value and as the status left on the chunk, and the two must agree. A failed ASSERT leaves only
  // this helper, not the calling test.
  void AddArea(const char* options, const char* shape, NotesStatus expected = 0) {
    ZeltoRTChunk* c = Define("Graphic 1");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->SetImageHotspot("FORMULA", "1+1", 3, options, shape, 0), expected) << shape;
    EXPECT_EQ(c->status, expected);
    Save();
  }
  static std::vector<uint16_t> Sigs(const std::vector<Rec>& recs) {
    std::vector<uint16_t> s;
    for (const Rec& r : recs) s.push_back(r.signature);
    return s;
  }
  // Begin and end records name the record they bracket in the word at byte 4. That word is read
  // only once the signature matches, so records of other kinds are not touched at that offset.
  static size_t Brackets(const std::vector<Rec>& recs, uint16_t bracket, uint16_t named) {
    size_t n = 0;
    for (const Rec& r : recs) n += r.signature == bracket && r.U16(4) == named;
    return n;
  }
  // Reads the coordinates as signed 32-bit values. It suits rectangles and circles only: a
  // polygon's block opens with a 2-byte count, which would shift every value read here.
  static std::vector<int32_t> Block(const Rec& area) {
    std::vector<int32_t> out;
    for (size_t at = 30; at + 4 <= area.bytes.size(); at += 4) out.push_back(static_cast<int32_t>(area.U32(at)));
    return out;
  }
};

// A polygon's block takes 2 bytes for the count and 8 for each point, so three points make 26. A
// last point equal to the first is dropped when more than two points are given, and a lone
// trailing number is ignored: "1,2,3,4,5" gives two points and 18 bytes. A length of 0 means that
// no block was made, as for a single number or for NumPoints=101.
TEST_F(ImageMapTest, CoordinateBlocks) {
  struct Case {
    const char* shape;
    const char* coords;
    const char* options;
    uint32_t length;
    std::vector<uint32_t> words;  // after a polygon's count word
    uint16_t count;
  };
  // A circle is stored as its bounding box: centre 50,60 with radius 10 gives 40, 70, 60, 50, with
  // the larger y first. Missing or incomplete coordinates fall back to a box from 0,0 to 20,20. A
  // rectangle whose sides are reversed keeps its right or bottom edge and gets a side of 20, so
  // left=100 right=50 becomes 30 to 50. A width of 0 also becomes 20, while a height of 5 is kept.
  const Case cases[] = {
      {"poly", "10,10,50,10,30,40,10,10", nullptr, 26, {10, 10, 50, 10, 30, 40}, 3},
      {"POLYGON", "1,2,3,4,5", nullptr, 18, {1, 2, 3, 4}, 2},
      {"poly", "1,2,3,4,1,2", nullptr, 18, {1, 2, 3, 4}, 2},
      {"poly", "1,2,1,2", nullptr, 18, {1, 2, 1, 2}, 2},  // two points: the repeat is kept
      {"poly", "7", nullptr, 0, {}, 0},
      {"poly", nullptr, "NumPoints=3 x1=1 y1=2 x2=3 y2=4 x3=-5 y3=6", 26, {1, 2, 3, 4, static_cast<uint32_t>(-5), 6}, 3},
      {"poly", nullptr, "NumPoints=101", 0, {}, 0},
      {"poly", nullptr, nullptr, 0, {}, 0},
      {"circle", "50,60,10", nullptr, 16, {40, 70, 60, 50}, 0},
      {"circle", "50,60", nullptr, 16, {0, 0, 20, 20}, 0},
      {"rect", "5,5", nullptr, 16, {0, 0, 20, 20}, 0},
      {"rect", "5,6,70,80", nullptr, 16, {5, 6, 70, 80}, 0},
      {"rect", nullptr, "left=100 right=50", 16, {30, 0, 50, 20}, 0},
      {"rect", nullptr, "left=10 top=10 width=0 height=5", 16, {10, 10, 30, 15}, 0},
      {"rect", nullptr, "top=40 bottom=30", 16, {0, 10, 20, 30}, 0},
      {"anything", nullptr, nullptr, 16, {0, 0, 20, 20}, 0},
  };
  for (const Case& c : cases) {
    uint8_t block[kImageMapBlockSize] = {};
    const uint32_t n = ParseImageMapArea(session_, c.shape, c.coords, c.options, block);
    const std::string what = std::string(c.shape) + " " + (c.coords ? c.coords : "") + (c.options ? c.options : "");
    EXPECT_EQ(n, c.length) << what;
    // With a length of 0 there is nothing in the block to compare.
    if (n == 0) continue;
    std::vector<uint32_t> words;
    // Only polygons have a count word, so their coordinates start at byte 2 and the others' at 0.
    // For a length of 26 the loop reads at 2, 6 and so on up to 22, which makes six words.
    const size_t start = c.count != 0 ? 2 : 0;
    if (c.count != 0) EXPECT_EQ(le::U16(block, 0), c.count) << what;
    for (size_t at = start; at + 4 <= n; at += 4) words.push_back(le::U32(block, at));
    EXPECT_EQ(words, c.words) << what;
  }
  // A hundred points at most.
  std::string many;
  for (int i = 0; i < 150; ++i) many += std::to_string(i) + "," + std::to_string(i) + ",";
  uint8_t block[kImageMapBlockSize] = {};
  // Of the 150 points in the text the first 100 are kept, giving 802 bytes. Too many points in a
  // coordinate list are cut off, whereas a NumPoints above the limit yields no block.
  EXPECT_EQ(ParseImageMapArea(session_, "poly", many.c_str(), nullptr, block), 2u + 8 * 100);
}

TEST_F(ImageMapTest, FirstAreaOpensAMapAfterTheGraphic) {
  MakeItem(GraphicItem());
  AddArea("left=100 right=50 TabIndex=3 HotspotHTMLID=a1 CommonJavaScript=Yes", "rect");
  auto recs = StoredRecords<Rec>();
  const Rec* element = Find(recs, SIG_CD_MAPELEMENT);
  ASSERT_NE(element, nullptr) << DumpRecords(recs);
  const size_t at = static_cast<size_t>(element - recs.data());
  // The run starts two records before the map element, at the graphic's end. HotspotHTMLID brings
  // the id record and CommonJavaScript the client event. Of the two ends before the text, the
  // first closes the area and the second the map.
  const std::vector<uint16_t> expected = {SIG_CD_END,         SIG_CD_BEGIN, SIG_CD_MAPELEMENT, SIG_CD_BEGIN,
                                          SIG_CD_AREAELEMENT, SIG_CD_IDNAME, SIG_CD_EVENT, SIG_CD_CLIENT_EVENT,
                                          SIG_CD_END,         SIG_CD_END,   SIG_CD_TEXT};
  // The index is unsigned, so without this check at - 2 could wrap round to a huge value.
  ASSERT_GE(at, 2u);
  std::vector<uint16_t> got;
  for (size_t i = at - 2; i < recs.size() && got.size() < expected.size(); ++i) got.push_back(recs[i].signature);
  EXPECT_EQ(got, expected) << DumpRecords(recs);
  EXPECT_EQ(recs[at - 2].U16(4), SIG_CD_GRAPHIC);
  EXPECT_EQ(recs.back().Text(), "after");
  ASSERT_EQ(element->bytes.size(), 34u);
  EXPECT_EQ(element->U16(8), 0);
  // The words at 10 to 16 count per shape and start at 1. After one rectangle its counter is 2 and
  // the other three are still 1.
  EXPECT_EQ(element->U16(10), 2);  // rectangles
  EXPECT_EQ(element->U16(12), 1);
  EXPECT_EQ(element->U16(14), 1);
  EXPECT_EQ(element->U16(16), 1);
  const Rec* area = Find(recs, SIG_CD_AREAELEMENT);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->U16(8), 1);
  EXPECT_EQ(area->U16(10), 3);
  EXPECT_EQ(Block(*area), (std::vector<int32_t>{30, 0, 50, 20}));
  const Rec* event = Find(recs, SIG_CD_EVENT);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->U16(8), 1);
  EXPECT_EQ(event->U16(10), 1);
  EXPECT_GT(event->U32(12), 0u);
  // The event record is a 32-byte header plus the data, rounded up to an even size: 7 bytes of
  // data would make (32 + 7 + 1) & ~1, which is 40.
  EXPECT_EQ(event->bytes.size(), (32 + event->U32(12) + 1) & ~1u);
  const Rec* client = Find(recs, SIG_CD_CLIENT_EVENT);
  ASSERT_NE(client, nullptr);
  // The first two bytes hold the signature, the one place where the client event may differ from
  // the event.
  EXPECT_EQ(Bytes(client->bytes.begin() + 2, client->bytes.end()), Bytes(event->bytes.begin() + 2, event->bytes.end()));
  EXPECT_EQ(Brackets(recs, SIG_CD_END, SIG_CD_MAPELEMENT), 1u);
}

// The first call creates the map, and the next two have to find it in the saved item and add to
// it, so there is still one map element and one pair of map brackets around three areas.
TEST_F(ImageMapTest, SecondAreaJoinsTheMapWithItsCounterRaised) {
  MakeItem(GraphicItem());
  AddArea(nullptr, "circle");
  AddArea("NumPoints=3 x1=1 y1=2 x2=3 y2=4 x3=5 y3=6", "poly");
  AddArea(nullptr, nullptr);  // "Default"
  auto recs = StoredRecords<Rec>();
  EXPECT_EQ(Count(recs, SIG_CD_MAPELEMENT), 1u) << DumpRecords(recs);
  EXPECT_EQ(Brackets(recs, SIG_CD_BEGIN, SIG_CD_MAPELEMENT), 1u);
  EXPECT_EQ(Brackets(recs, SIG_CD_END, SIG_CD_MAPELEMENT), 1u);
  EXPECT_EQ(Count(recs, SIG_CD_AREAELEMENT), 3u);
  EXPECT_EQ(Brackets(recs, SIG_CD_BEGIN, SIG_CD_AREAELEMENT), 3u);
  EXPECT_EQ(Brackets(recs, SIG_CD_END, SIG_CD_AREAELEMENT), 3u);
  const Rec* element = Find(recs, SIG_CD_MAPELEMENT);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->U16(10), 1);  // rectangles
  EXPECT_EQ(element->U16(12), 2);  // circles (the first area)
  EXPECT_EQ(element->U16(14), 2);  // polygons: raised
  EXPECT_EQ(element->U16(16), 2);  // default areas: raised
  // Area order, and the default area without a coordinate block.
  std::vector<uint16_t> shapes;
  for (const Rec& r : recs)
    if (r.signature == SIG_CD_AREAELEMENT) shapes.push_back(r.U16(8));
  // The areas keep the order in which they were added: circle 2, polygon 3, default 4.
  EXPECT_EQ(shapes, (std::vector<uint16_t>{2, 3, 4}));
  EXPECT_EQ(Find(recs, SIG_CD_AREAELEMENT, 1)->bytes.size(), 30u + 26);
  EXPECT_EQ(Find(recs, SIG_CD_AREAELEMENT, 2)->bytes.size(), 30u);
  // The map end comes last, before the text after the graphic.
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs[recs.size() - 2].signature, SIG_CD_END);
  EXPECT_EQ(recs[recs.size() - 2].U16(4), SIG_CD_MAPELEMENT);
  EXPECT_EQ(recs.back().Text(), "after");
}

// An area as the HTML import gives it (coordinates, URL, id, target), written by an installed entry at the end of
// the chunk: a new map, anchored to the record the target closes at.
std::string g_url;
// The entry receives nothing but the alter_info, so the URL reaches it through g_url, which the
// test must set before each run.
NotesStatus ImportedArea(alter_info* ai) {
  return BuildImageMapHotspots("circle", "50,60,10", g_url.c_str(), "area-7", "_blank", 1, 1, nullptr, 0, ai);
}

TEST_F(ImageMapTest, ImportedAreaWithLinkIdAndTarget) {
  static insertbuilders_info builders{};
  builders.url_image = &ImportedArea;
  ScopedInsertBuilders installed(&builders);
  g_url = "http://example.org/x";
  auto recs = Run([](ZeltoRTChunk* c) {
    c->AlterRichText(2438, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
  });
  const Rec* area = Find(recs, SIG_CD_AREAELEMENT);
  ASSERT_NE(area, nullptr) << DumpRecords(recs);
  EXPECT_EQ(area->U16(8), 2);
  // The same circle as in the coordinate cases, so the same box is expected.
  EXPECT_EQ(Block(*area), (std::vector<int32_t>{40, 70, 60, 50}));
  const Rec* idname = Find(recs, SIG_CD_IDNAME);
  ASSERT_NE(idname, nullptr);
  EXPECT_EQ(idname->U16(4), 6);
  EXPECT_EQ(std::string(idname->bytes.begin() + 26, idname->bytes.begin() + 32), "area-7");
  const Rec* link = Find(recs, SIG_CD_HREF);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->U16(8), 1);
  // The link's length is a 16-bit word and the URL text starts at byte 26.
  EXPECT_EQ(link->U16(12), 20);
  EXPECT_EQ(std::string(link->bytes.begin() + 26, link->bytes.begin() + 46), "http://example.org/x");
  const Rec* target = Find(recs, SIG_CD_TARGET);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->U16(4), 6);
  EXPECT_EQ(std::string(target->bytes.begin() + 12, target->bytes.begin() + 18), "_blank");
  // An area that carries a URL gets a link record in place of an event.
  EXPECT_EQ(Find(recs, SIG_CD_EVENT), nullptr);
  EXPECT_EQ(Brackets(recs, SIG_CD_END, SIG_CD_MAPELEMENT), 1u);
  DropItem();
  // A URL longer than a record holds: refused before anything is written.
  MakeItem(TextParagraphs(2));
  const std::vector<Bytes> before = StoredValues();
  DropItem();
  // 70000 is more than the 65535 a 16-bit length can express, so the build has to fail with 0x404,
  // and no map element may appear.
  g_url.assign(70000, 'u');
  recs = Run([](ZeltoRTChunk* c) {
    c->AlterRichText(2438, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->status, 0x404);
  });
  EXPECT_EQ(Find(recs, SIG_CD_MAPELEMENT), nullptr);
  DropItem();
  MakeItem(TextParagraphs(2));
  EXPECT_EQ(StoredValues(), before);
}

// Only the session is filled in, so there is no record to attach the map to, and the build must
// return 0x404 even though the shape by itself would give a default rectangle.
TEST_F(ImageMapTest, NoAnchorIsRefused) {
  alter_info ai{};
  ai.session = session_;
  EXPECT_EQ(BuildImageMapHotspots("rect", nullptr, nullptr, nullptr, nullptr, 1, 1, nullptr, 0, &ai), 0x404);
}

}  // namespace
}  // namespace enginetest
