// Image maps written from records saved in a note: names, the shapes and their coordinates, links, alternate
// texts and targets, and damaged area records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hotspot_fixture.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"

using testkit::CdBuilder;

namespace imagemap_test {
namespace {

// A map record's fixed part is 30 bytes with the name's length at offset 4 and the name behind it.
// An empty name makes the writer build one, as ShapesAndAttributes expects.
std::string MapPayload(const std::string& name) {
  std::string p(30, '\0');
  le::PutU16(p.data(), 4, static_cast<uint16_t>(name.size()));
  return p + name;
}

// The 42 bytes are a 26-byte head, with the shape at offset 4, and four 32-bit coordinates at
// offsets 26, 30, 34 and 38 in the order left, top, right, bottom.
std::string Box(uint16_t shape, int32_t l, int32_t t, int32_t r, int32_t b) {
  std::string p(42, '\0');
  le::PutU16(p.data(), 4, shape);
  const int32_t v[] = {l, t, r, b};
  for (int i = 0; i < 4; ++i) le::PutU32(p.data(), 26 + 4 * i, static_cast<uint32_t>(v[i]));
  return p;
}

// Shape 3 is the polygon. Its point count sits at offset 26 and the x, y pairs start at 28. The
// count is passed separately from the values so that a test can claim more points than it stores.
std::string Poly(const std::vector<int32_t>& xy, uint16_t count) {
  std::string p(28, '\0');
  le::PutU16(p.data(), 4, 3);
  le::PutU16(p.data(), 26, count);
  for (int32_t v : xy) {
    char b[4];
    le::PutU32(b, 0, static_cast<uint32_t>(v));
    p.append(b, 4);
  }
  return p;
}

// Builds one bracketed area. Link, alternate text and target are records of their own after the
// area record, and an empty argument leaves its record out, so a test can check what is written
// when it is absent.
CdBuilder& Area(CdBuilder& b, const std::string& payload, const std::string& url = {}, const std::string& alt = {},
                const std::string& target = {}) {
  b.Begin(SIG_CD_AREAELEMENT).Record(SIG_CD_AREAELEMENT, payload);
  if (!url.empty()) b.Href(1, url);
  if (!alt.empty()) {
    std::string a(8, '\0');
    le::PutU16(a.data(), 0, static_cast<uint16_t>(alt.size()));
    b.Record(SIG_CD_ALTTEXT, a + alt);
  }
  if (!target.empty()) {
    CDTARGET t{};
    t.TargetLength = static_cast<uint16_t>(target.size());
    b.Struct(SIG_CD_TARGET, t, target);
  }
  return b.End(SIG_CD_AREAELEMENT);
}

class ImageMapTest : public HotspotRenderTest {
 protected:
  // WriteImageMap on the first map record (or its bracket) of the stored records.
  std::string Map(const CdBuilder& b, const char* doctype = "XHTML 1.0") {
    // Calls the map writer directly, without the walk, so the output buffer, its write position
    // and the item that RenderItemWith would set are set here by hand.
    ZeltoRTItem* item = LoadItem(b.Records());
    render_info* owned = nullptr;
    render_info* ri = nullptr;
    EXPECT_EQ(AcquireRenderContext(session_, &owned, 0, doctype, "Generation=Fragment", 0, nullptr, &ri), 0);
    if (ri == nullptr) return {};
    std::vector<char> buffer(kRenderOutputSize, '\0');
    ri->settings.output_buffer = buffer.data();
    ri->run.streams.pos3 = buffer.data();
    ri->run.rt_item = item;
    // The two halves of the replica id appear high half first in a generated map name: 1 at offset
    // 0 and 2 at offset 4 give m0000000200000001.
    le::PutU32(ri->settings.replica_id, 0, 1);
    le::PutU32(ri->settings.replica_id, 4, 2);
    cdrecord_info* n = item->state->loaded->first;
    // Stops at the bracket when a map has one, since the bracket comes first, and otherwise at the
    // map record itself. Without a map the loop ends with null, which the writer is then given.
    while (n != nullptr && n->signature != SIG_CD_MAPELEMENT && !(n->signature == 0xDD && n->next != nullptr &&
                                                                  n->next->signature == SIG_CD_MAPELEMENT))
      n = n->next;
    EXPECT_EQ(WriteImageMap(ri, n, 0x99, 1), 0);
    std::string out = buffer.data();
    // The buffer belongs to the local vector, so the context lets go of it before it is released;
    // the text has been copied by then.
    ri->settings.output_buffer = nullptr;
    ReleaseRenderContext(session_, &owned);
    return out;
  }
};

TEST_F(ImageMapTest, ShapesAndAttributes) {
  CdBuilder b;
  b.Paragraph().Paragraph().Paragraph().Paragraph().Paragraph();
  b.Begin(SIG_CD_MAPELEMENT).Record(SIG_CD_MAPELEMENT, MapPayload(""));
  // A circle is stored as its bounding box: 10,20,50,60 has its centre at 30,40 and radius 20. The
  // next area has an odd width: from 10 to 51 the centre 30.5 is written as 30 and the radius as
  // 21, which still reaches the right edge at 51.
  Area(b, Box(2, 10, 20, 50, 60), "http://x/a?b=1&c=2", "circle", "_blank");
  Area(b, Box(2, 10, 0, 51, 0));
  // The target _new is not a known one and is left out, while main on the next area is written. An
  // area without alternate text still gets an empty alt, which both document types require.
  Area(b, Poly({0, 0, 10, 0, 5, 8}, 3), "p\"q", "", "_new");
  Area(b, Box(1, 1, 2, 3, 4), "", "box & more", "main");
  Area(b, Box(4, 0, 0, 0, 0));
  b.End(SIG_CD_MAPELEMENT).Paragraph();
  const std::string xhtml = Map(b);
  // The map record is the stored list's seventh node (five paragraphs, begin, map).
  EXPECT_EQ(xhtml,
            "<map name=\"m0000000200000001-Body-7\" id=\"m0000000200000001-Body-7\">"
            "<area style=\"cursor:pointer;\" shape=\"circle\" coords=\"30,40,20\" href=\"http://x/a?b=1&amp;c=2\" "
            "alt=\"circle\" target=\"_blank\" />"
            "<area style=\"cursor:pointer;\" shape=\"circle\" coords=\"30,0,21\" alt=\"\" />"
            "<area style=\"cursor:pointer;\" shape=\"poly\" coords=\"0,0,10,0,5,8\" href=\"p&quot;q\" alt=\"\" />"
            "<area style=\"cursor:pointer;\" shape=\"rect\" coords=\"1,2,3,4\" alt=\"box &amp; more\" "
            "target=\"main\" />"
            "<area style=\"cursor:pointer;\" shape=\"default\" alt=\"\" />"
            "</map>");
  const std::string html = Map(b, "HTML");
  EXPECT_NE(html.find("<area style=\"cursor:pointer;\" shape=\"default\" alt=\"\"></map>"), std::string::npos)
      << html;
  EXPECT_EQ(html.find(" />"), std::string::npos) << html;
  // Inside a document with an image that uses it, both document types validate.
  for (const char* doctype : {"XHTML 1.0", "HTML"}) {
    const bool x = std::strcmp(doctype, "XHTML 1.0") == 0;
    const std::string map = Map(b, doctype);
    const std::string doc =
        std::string(x ? kXhtmlStart : kHtmlStart) + "</head><body><p>" + map +
        "<img src=\"a.gif\" alt=\"a\" usemap=\"#m0000000200000001-Body-7\"" + (x ? " />" : ">") + "</p></body></html>";
    const auto v = x ? testkit::ValidateXhtml10(doc) : testkit::ValidateHtml401(doc);
    EXPECT_TRUE(v.valid) << v.messages << "\n" << doc;
  }
}

// The map's name is only escaped for the attribute, but its id must be a valid identifier, so each
// unsuitable character becomes an underscore and its hexadecimal code: a space gives _20 and a
// quote _22. The polygon must end at the two points it holds, whatever its count claims, and the
// area after it must still be read.
TEST_F(ImageMapTest, NamedMapAndDamagedRecords) {
  CdBuilder b;
  b.Paragraph().Record(SIG_CD_MAPELEMENT, MapPayload("Site \"map\""));
  // A polygon that claims 60,000 points but holds two; an unbracketed area after it.
  b.Record(SIG_CD_AREAELEMENT, Poly({1, 2, 3, 4}, 60000));
  b.Record(SIG_CD_AREAELEMENT, Box(1, 5, 6, 7, 8));
  b.Href(2, std::string(2, '\0'));  // a link to a note: no href
  b.Paragraph();
  const std::string html = Map(b);
  EXPECT_EQ(html,
            "<map name=\"Site &quot;map&quot;\" id=\"Site_20_22map_22\">"
            "<area style=\"cursor:pointer;\" shape=\"poly\" coords=\"1,2,3,4\" alt=\"\" />"
            "<area style=\"cursor:pointer;\" shape=\"rect\" coords=\"5,6,7,8\" alt=\"\" />"
            "</map>");
}

TEST_F(ImageMapTest, ElementAttributesOfAnArea) {
  CdBuilder b;
  b.Paragraph().Record(SIG_CD_MAPELEMENT, MapPayload("m"));
  b.Begin(SIG_CD_AREAELEMENT).Record(SIG_CD_AREAELEMENT, Box(1, 0, 0, 5, 5));
  CDIDNAME r{};
  r.IdLength = 2;
  r.TitleLength = 3;
  // The lengths 2 and 3 split "a1t<t" into the id "a1" and the title "t<t"; the class length stays
  // 0, so no class is written. On an area these attributes come after the coordinates and before
  // href.
  b.Struct(SIG_CD_IDNAME, r, std::string("a1t<t")).Href(1, "h").End(SIG_CD_AREAELEMENT).Paragraph();
  EXPECT_EQ(Map(b),
            "<map name=\"m\" id=\"m\"><area style=\"cursor:pointer;\" shape=\"rect\" coords=\"0,0,5,5\" id=\"a1\" "
            "title=\"t&lt;t\" href=\"h\" alt=\"\" /></map>");
}

// The area bracket alone does not start a map, so the search in Map finds nothing. The writer must
// then report success and leave the buffer empty.
TEST_F(ImageMapTest, NoMapWritesNothing) {
  CdBuilder b;
  b.Paragraph().Begin(SIG_CD_AREAELEMENT).Text("x").End(SIG_CD_AREAELEMENT);
  EXPECT_EQ(Map(b), "");
}

}  // namespace
}  // namespace imagemap_test
