// The records the end worker adds to a graphic or layer target for the settings of action 2437, on saved items.
#include <string>

#include "editing/engine_fixture.h"

namespace enginetest {
namespace graphicsettings_end_test {
namespace {

using testkit::CdBuilder;

struct Rec : StoredRecord {
  uint16_t U16(size_t at) const { return at + 2 <= bytes.size() ? le::U16(bytes.data(), at) : 0; }
  uint8_t U8(size_t at) const { return at < bytes.size() ? bytes[at] : 0; }
  std::string From(size_t at) const { return at <= bytes.size() ? std::string(bytes.begin() + at, bytes.end()) : ""; }
};

class GraphicSettingsEndTest : public EngineTest {
 protected:
  std::vector<Rec> Run(const Bytes& graphicRecords, uint32_t kind, const char* options) {
    CdBuilder b;
    b.PabDefinition(1).PabReference(1).Paragraph().Text("before");
    std::string graphic(graphicRecords.begin(), graphicRecords.end());
    b.Raw(graphic).Paragraph().Text("after");
    DropItem();
    MakeItem(b.Records());
    ZeltoRTChunk* c = Define("Graphic 1");
    c->AlterRichText(2437, kind, 0, 0, 0, options, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
    Save();
    return StoredRecords<Rec>();
  }
  static Bytes Graphic() {
    CdBuilder g;
    g.Graphic(1, 10, 10, "GIF89a....");
    return g.Records();
  }
  // The signatures from the graphic's last image segment on, up to the paragraph after it.
  static std::string After(const std::vector<Rec>& recs) {
    std::string out;
    bool on = false;
    char b[8];
    for (const Rec& r : recs) {
      if (r.signature == SIG_CD_PARAGRAPH && on) break;
      if (on) {
        std::snprintf(b, sizeof b, "%04X ", r.signature);
        out += b;
      }
      if (r.signature == SIG_CD_IMAGESEGMENT) on = true;
    }
    return out;
  }
  static const Rec* Find(const std::vector<Rec>& recs, uint16_t signature) {
    for (const Rec& r : recs)
      if (r.signature == signature) return &r;
    return nullptr;
  }
};

TEST_F(GraphicSettingsEndTest, MissingRecordsAreAddedAfterTheGraphic) {
  auto recs = Run(Graphic(), 15,
                  "AltText='a picture' Caption='Sunset' CaptionPosition='Center' GraphicHTMLClass='pic' "
                  "BorderStyle='solid'");
  // The executor opened a bracket for the graphic; the end worker closes it after the additions.
  EXPECT_EQ(After(recs), "FFCA FF76 FF7A FFFC 00DE ") << DumpRecords(recs);
  const Rec* alt = Find(recs, SIG_CD_ALTTEXT);
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->U16(4), 9);
  EXPECT_EQ(alt->From(12), "a picture");
  const Rec* caption = Find(recs, SIG_CD_CAPTION);
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->U16(4), 6);
  EXPECT_EQ(caption->U8(6), 1);
  EXPECT_EQ(caption->From(28), "Sunset");
  const Rec* idname = Find(recs, SIG_CD_IDNAME);
  ASSERT_NE(idname, nullptr);
  EXPECT_EQ(idname->U16(6), 3);  // the class
  EXPECT_EQ(idname->From(26).substr(0, 3), "pic");
  const Rec* border = Find(recs, SIG_CD_BORDERINFO);
  ASSERT_NE(border, nullptr);
  EXPECT_EQ(border->bytes.size(), 58u);
}

TEST_F(GraphicSettingsEndTest, RecordsTheGraphicHasAreNotAddedAgain) {
  // A graphic with its caption: only the missing alternate text comes; "Outer" adds a border for kind 15 alone.
  Bytes graphic = Graphic();
  CdBuilder withCaption;
  uint8_t caption[24 + 3] = {};
  le::PutU16(caption, 0, 3);
  std::memcpy(caption + 24, "Old", 3);
  withCaption.Raw(std::string_view(reinterpret_cast<const char*>(graphic.data()), graphic.size()))
      .Record(SIG_CD_CAPTION, caption, sizeof caption);
  auto recs = Run(withCaption.Records(), 15, "Caption='New one' AltText='alt' Outer");
  EXPECT_EQ(After(recs), "FF76 FFCA FFFC 00DE ") << DumpRecords(recs);
  recs = Run(withCaption.Records(), 4, "Caption='New one' AltText='alt' Outer");
  EXPECT_EQ(After(recs), "FF76 FFCA ") << DumpRecords(recs);
}

}  // namespace
}  // namespace graphicsettings_end_test
}  // namespace enginetest
