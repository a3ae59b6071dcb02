// Layers appended by the chunk operation (and by the layer action with its own texts), checked in the saved item.
#include "builders/builder_fixture.h"

#include <cstring>

#include "richtext/lengths.h"

namespace enginetest {
namespace {

// Runs chunk operations that append a layer and checks the records that come back from the saved
// item, by signature, order and byte offset. Layer drives action 2442 with an option text and a
// position text, while two tests call AppendLayer directly. LayerRecords then cuts the result down
// to the layer's own bracket, and Find or an index picks the record to inspect. Tests that run
// several layers call DropItem between the runs.
class LayerTest : public BuilderRunTest {
 protected:
  // Action 2442 with the option text and the position text as given (null: none).
  std::vector<Rec> Layer(const char* options, const char* position, uint16_t z = 0) {
    // The copy gives the call a writable buffer that lives until Run returns. Null and an empty
    // text stay apart: the empty copy made for a null position is not passed on, because the call
    // tests position again.
    std::string text = position != nullptr ? position : "";
    return Run([&](ZeltoRTChunk* c) {
      // The z order goes in as the first number, the options as the first text and the position as
      // the second. The status is checked inside the callback, while the chunk is at hand.
      c->AlterRichText(2442, z, 0, 0, 0, options, position != nullptr ? text.data() : nullptr, nullptr, nullptr);
      EXPECT_EQ(c->status, 0) << (options ? options : "");
    });
  }
  // The records from the layer's CDBEGIN to its CDEND.
  static std::vector<Rec> LayerRecords(const std::vector<Rec>& recs) {
    // Copying starts at the opening record whose word at offset 4 names the layer and stops after
    // the closing record with the same word. A nested bracket, such as the one around a background
    // image, names another signature and so neither starts nor ends the copy. Without a layer the
    // result is empty.
    std::vector<Rec> out;
    bool on = false;
    for (const Rec& r : recs) {
      if (r.signature == SIG_CD_BEGIN && r.U16(4) == SIG_CD_LAYER) on = true;
      if (on) out.push_back(r);
      if (on && r.signature == SIG_CD_END && r.U16(4) == SIG_CD_LAYER) break;
    }
    return out;
  }
  static std::vector<uint16_t> Sigs(const std::vector<Rec>& recs) {
    std::vector<uint16_t> s;
    for (const Rec& r : recs) s.push_back(r.signature);
    return s;
  }
  static length_value Length(const Rec& r, size_t at) {
    // The bytes are copied out because a length may start at an offset that does not suit a
    // double. If the record is too short for a whole length, the zeroed value is returned instead
    // of reading past its end.
    length_value v{};
    if (at + sizeof v <= r.bytes.size()) std::memcpy(&v, r.bytes.data() + at, sizeof v);
    return v;
  }
  static void ExpectLength(const Rec& r, size_t at, uint16_t flags, double length, uint8_t unit, const char* what) {
    const length_value v = Length(r, at);
    EXPECT_EQ(v.flags, flags) << what;
    EXPECT_DOUBLE_EQ(v.length, length) << what;
    EXPECT_EQ(v.unit, unit) << what;
  }
};

TEST_F(LayerTest, NoOptionsGiveTheNineRecords) {
  auto recs = LayerRecords(Layer(nullptr, nullptr, 7));
  const std::vector<uint16_t> expected = {SIG_CD_BEGIN,    SIG_CD_LAYER,         SIG_CD_POSITIONING,
                                          SIG_CD_BOXSIZE,  SIG_CD_PARAGRAPH,     SIG_CD_PABDEFINITION,
                                          SIG_CD_PABREFERENCE, SIG_CD_TEXT,     SIG_CD_END};
  ASSERT_EQ(Sigs(recs), expected) << DumpRecords(recs);
  // The word at offset 2 is 2 on both ends of the layer's bracket; the bracket around a background
  // has 1 there.
  EXPECT_EQ(recs[0].U16(2), 2);
  EXPECT_EQ(recs[1].bytes.size(), 18u);
  EXPECT_EQ(recs[1].bytes, Bytes({SIG_CD_LAYER, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const Rec& pos = recs[2];
  ASSERT_EQ(pos.bytes.size(), 72u);
  // Byte 2 holds the scheme, and 1 is what a layer gets when no option names one. The z order 7
  // follows at offset 4.
  EXPECT_EQ(pos.bytes[2], 1);
  EXPECT_EQ(pos.U32(4), 7u);
  // With no position text the lengths from offset 8 onward are plain zeros, not "auto".
  EXPECT_EQ(Bytes(pos.bytes.begin() + 8, pos.bytes.end()), Bytes(64, 0));
  const Rec& box = recs[3];
  ASSERT_EQ(box.bytes.size(), 90u);
  ExpectLength(box, 2, 0, 100, kLengthUnitPixels, "width");
  ExpectLength(box, 14, 0, 100, kLengthUnitPixels, "height");
  // The paragraph: a new definition under the id the reference names, an empty run.
  EXPECT_EQ(recs[5].U16(4), recs[6].U16(2));
  EXPECT_NE(recs[5].U16(4), 1);
  // This bit is set when the layer has a hide formula, as HideFormulaAddsItsRecordAndFlag checks,
  // so it has to be clear here.
  EXPECT_EQ(recs[5].U16(62) & 0x0800, 0);
  // Eight bytes are the fixed part of a text record, so no characters follow.
  EXPECT_EQ(recs[7].bytes.size(), 8u);
  EXPECT_EQ(recs[8].U16(2), 2);
  EXPECT_EQ(recs[8].U16(4), SIG_CD_LAYER);
}

TEST_F(LayerTest, PositionTextAndLengthOptions) {
  struct Case {
    const char* options;
    const char* position;
    // top, left, width, height: flags, length, unit
    length_value top, left, width, height;
  };
  const length_value px100{0, 100, kLengthUnitPixels, 0};
  // The parts of the position fill top, left, width and height in turn, and an inch is 1440 twips.
  // Empty parts are skipped, not counted: ";;7px;;;9px" gives top 7px and left 9px, and then the
  // option top=5px replaces the 7. A bare number such as left=12 keeps unit 0, and a missing size
  // stays at 100 pixels.
  const Case cases[] = {
      {nullptr, "10px;20px", {0, 10, kLengthUnitPixels, 0}, {0, 20, kLengthUnitPixels, 0}, px100, px100},
      {nullptr, "1in;auto;2in;3in", {0, 1440, kLengthUnitTwips, 0}, {kLengthAuto, 0, 0, 0},
       {0, 2880, kLengthUnitTwips, 0}, {0, 4320, kLengthUnitTwips, 0}},
      {"top=5px width=50%", ";;7px;;;9px", {0, 5, kLengthUnitPixels, 0}, {0, 9, kLengthUnitPixels, 0},
       {0, 50, kLengthUnitPercent, 0}, px100},
      {"left=12", nullptr, {}, {0, 12, 0, 0}, px100, px100},
  };
  for (const Case& c : cases) {
    auto recs = LayerRecords(Layer(c.options, c.position));
    // The records are inspected after the item is dropped, so they have to hold their own bytes.
    DropItem();
    const Rec* pos = Find(recs, SIG_CD_POSITIONING);
    const Rec* box = Find(recs, SIG_CD_BOXSIZE);
    ASSERT_TRUE(pos != nullptr && box != nullptr) << c.position;
    const std::string what = std::string(c.options ? c.options : "") + "|" + (c.position ? c.position : "");
    ExpectLength(*pos, 8, c.top.flags, c.top.length, c.top.unit, (what + " top").c_str());
    ExpectLength(*pos, 20, c.left.flags, c.left.length, c.left.unit, (what + " left").c_str());
    ExpectLength(*box, 2, c.width.flags, c.width.length, c.width.unit, (what + " width").c_str());
    ExpectLength(*box, 14, c.height.flags, c.height.length, c.height.unit, (what + " height").c_str());
  }
}

TEST_F(LayerTest, AppendLayerComposesItsPosition) {
  auto recs = LayerRecords(Run([](ZeltoRTChunk* c) {
    // AppendLayer has defaults of its own: the missing left becomes "auto" and the missing sizes
    // 250 by 150 pixels, where action 2442 gives zero and 100 by 100. The top comes from the first
    // argument, and the bottom at offset 32 from the option text.
    EXPECT_EQ(c->AppendLayer("1in", nullptr, nullptr, nullptr, 3, "Text='Hello layer' bottom=2in BrowserLeftOffset=1.5",
                             nullptr, nullptr, 0),
              0);
    EXPECT_EQ(c->status, 0);
  }));
  const Rec* pos = Find(recs, SIG_CD_POSITIONING);
  const Rec* box = Find(recs, SIG_CD_BOXSIZE);
  ASSERT_TRUE(pos != nullptr && box != nullptr) << DumpRecords(recs);
  EXPECT_EQ(pos->U32(4), 3u);
  ExpectLength(*pos, 8, 0, 1440, kLengthUnitTwips, "top");
  ExpectLength(*pos, 20, kLengthAuto, 0, 0, "left");
  ExpectLength(*pos, 32, 0, 2880, kLengthUnitTwips, "bottom");
  double offset = 0;
  std::memcpy(&offset, pos->bytes.data() + 56, sizeof offset);
  EXPECT_DOUBLE_EQ(offset, 1.5);
  ExpectLength(*box, 2, 0, 250, kLengthUnitPixels, "width");
  ExpectLength(*box, 14, 0, 150, kLengthUnitPixels, "height");
  const Rec* text = Find(recs, SIG_CD_TEXT);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Text(), "Hello layer");
}

TEST_F(LayerTest, Schemes) {
  struct Case {
    const char* options;
    uint8_t scheme;
  };
  // "Scheme" wins over "position", and case is ignored. The whole word must match, so "fixedish"
  // falls back to 1. An unknown "Scheme" also gives 1 and does not let position=fixed through.
  for (const Case& c : {Case{"Scheme=fixed position=relative", 3}, Case{"position=Relative", 2},
                        Case{"Scheme=STATIC", 0}, Case{"Scheme=absolute", 1}, Case{"Scheme=fixedish", 1},
                        Case{"Scheme=sideways position=fixed", 1}}) {
    auto recs = Layer(c.options, nullptr);
    DropItem();
    const Rec* pos = Find(recs, SIG_CD_POSITIONING);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->bytes[2], c.scheme) << c.options;
  }
}

TEST_F(LayerTest, BackgroundColourAlone) {
  auto recs = LayerRecords(Layer("BackgroundColor=red", nullptr));
  const std::vector<uint16_t> expected = {SIG_CD_BEGIN, SIG_CD_LAYER, SIG_CD_POSITIONING, SIG_CD_BOXSIZE,
                                          SIG_CD_BACKGROUNDCOLOR, SIG_CD_PARAGRAPH};
  auto sigs = Sigs(recs);
  // Just the leading records are compared. Taking the smaller size keeps resize from padding a
  // short list with zeros, which would blur the failure message.
  sigs.resize(std::min(sigs.size(), expected.size()));
  EXPECT_EQ(sigs, expected) << DumpRecords(recs);
  const Rec* colour = Find(recs, SIG_CD_BACKGROUNDCOLOR);
  ASSERT_NE(colour, nullptr);
  // The record is 8 bytes long: signature, length, a flag word of 1, then red, green and blue from
  // offset 4.
  EXPECT_EQ(colour->bytes, Bytes({SIG_CD_BACKGROUNDCOLOR, 8, 1, 0, 0xFF, 0, 0, 0}));
  DropItem();
  // A colour that does not parse writes no record.
  recs = LayerRecords(Layer("BackgroundColor=notacolour", nullptr));
  EXPECT_EQ(Find(recs, SIG_CD_BACKGROUNDCOLOR), nullptr);
}

TEST_F(LayerTest, BackgroundImage) {
  // An image puts the background in a bracket of its own, and the colour record moves inside it,
  // ahead of the resource record.
  auto recs = LayerRecords(Layer("BackgroundImage=sky.gif BackgroundFilePath=pics.nsf BackgroundColor=blue", nullptr));
  const std::vector<uint16_t> expected = {SIG_CD_BEGIN, SIG_CD_LAYER, SIG_CD_POSITIONING, SIG_CD_BOXSIZE,
                                          SIG_CD_BEGIN, SIG_CD_BACKGROUNDCOLOR, SIG_CD_HREF, SIG_CD_BACKGROUNDPROPS,
                                          SIG_CD_END, SIG_CD_PARAGRAPH};
  auto sigs = Sigs(recs);
  sigs.resize(std::min(sigs.size(), expected.size()));
  EXPECT_EQ(sigs, expected) << DumpRecords(recs);
  EXPECT_EQ(recs[4].U16(2), 1);
  EXPECT_EQ(recs[4].U16(4), SIG_CD_BACKGROUNDPROPS);
  const Rec* resource = Find(recs, SIG_CD_HREF);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->U16(2), 50);  // 34 + 7 + 8 made even
  ASSERT_EQ(resource->bytes.size(), 50u);
  // The flag word is 0x0C with a file path; the cases without a path in the next test give 0
  // unless TempOption sets it.
  EXPECT_EQ(resource->U32(4), 0x000Cu);
  EXPECT_EQ(resource->U16(8), 3);
  EXPECT_EQ(resource->U16(10), 19);
  // The lengths at 12, 14 and 16 are those of the image, server and path. The data is stored in
  // another order: server, path, eight replica bytes, image. Here the path starts at 26, the
  // replica at 26 + 0 + 8 = 34 and the image at 42.
  EXPECT_EQ(resource->U16(12), 7);
  EXPECT_EQ(resource->U16(14), 0);
  EXPECT_EQ(resource->U16(16), 8);
  EXPECT_EQ(std::string(resource->bytes.begin() + 26, resource->bytes.begin() + 34), "pics.nsf");
  EXPECT_EQ(Bytes(resource->bytes.begin() + 34, resource->bytes.begin() + 42), Bytes(8, 0));
  EXPECT_EQ(std::string(resource->bytes.begin() + 42, resource->bytes.begin() + 49), "sky.gif");
  EXPECT_EQ(resource->bytes[49], 0);
  const Rec* props = Find(recs, SIG_CD_BACKGROUNDPROPS);
  ASSERT_EQ(props->bytes.size(), 44u);
  EXPECT_EQ(props->bytes[2], 4);
}

TEST_F(LayerTest, RepeatModesReplicaAndFlags) {
  struct Case {
    const char* options;
    uint8_t repeat;
    uint32_t first, second;  // replica words
    uint32_t flags;
  };
  // A text that begins with "center" gives 6, while "centre" stays at 4, the value used when no
  // mode is named. A replica ID needs exactly 16 hexadecimal digits: 15 or 17 leave both words
  // zero. A good one is stored with its last eight digits first.
  const Case cases[] = {
      {"BackgroundRepeat=centre", 4, 0, 0, 0},
      {"BackgroundRepeat=Center", 6, 0, 0, 0},
      {"BackgroundRepeat=centerpiece", 6, 0, 0, 0},
      {"BackgroundRepeat=once", 1, 0, 0, 0},
      {"BackgroundRepeat=Vertical", 2, 0, 0, 0},
      {"BackgroundRepeat=horizontal", 3, 0, 0, 0},
      {"BackgroundRepeat=size-to-fit", 5, 0, 0, 0},
      {"BackgroundRepeat=tiles", 4, 0, 0, 0},
      {"BackgroundReplica=0123456789ABCDE", 4, 0, 0, 0},
      {"BackgroundReplica=0123456789ABCDEF0", 4, 0, 0, 0},
      {"BackgroundReplica=0123456789abcdef", 4, 0x89ABCDEF, 0x01234567, 0},
      {"BackgroundServer=srv TempOption=7", 4, 0, 0, 7},
  };
  for (const Case& c : cases) {
    // The image is there so that the resource and property records get written; the hyphenated
    // option name works like BackgroundImage.
    const std::string options = std::string("background-image=x.gif ") + c.options;
    auto recs = LayerRecords(Layer(options.c_str(), nullptr));
    DropItem();
    const Rec* props = Find(recs, SIG_CD_BACKGROUNDPROPS);
    const Rec* resource = Find(recs, SIG_CD_HREF);
    ASSERT_TRUE(props != nullptr && resource != nullptr) << c.options << DumpRecords(recs);
    EXPECT_EQ(props->bytes[2], c.repeat) << c.options;
    // The replica words follow the server and path texts, so their offset moves: the server "srv"
    // puts them at 26 + 3 + 0 = 29.
    const size_t slot = 26 + resource->U16(14) + resource->U16(16);
    EXPECT_EQ(resource->U32(slot), c.first) << c.options;
    EXPECT_EQ(resource->U32(slot + 4), c.second) << c.options;
    EXPECT_EQ(resource->U32(4), c.flags) << c.options;
  }
}

TEST_F(LayerTest, HideFormulaAddsItsRecordAndFlag) {
  auto recs = LayerRecords(Run([](ZeltoRTChunk* c) {
    EXPECT_EQ(c->AppendLayer(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, "1=1", 3), 0);
    EXPECT_EQ(c->status, 0);
  }));
  const Rec* definition = Find(recs, SIG_CD_PABDEFINITION);
  const Rec* hide = Find(recs, SIG_CD_PABHIDE);
  ASSERT_TRUE(definition != nullptr && hide != nullptr) << DumpRecords(recs);
  EXPECT_EQ(definition->U16(62) & 0x0800, 0x0800);
  // The hide record is tied to the paragraph definition by its id and must come directly after it.
  EXPECT_EQ(hide->U16(4), definition->U16(4));
  EXPECT_GT(hide->bytes.size(), 14u);
  EXPECT_EQ(&recs[static_cast<size_t>(definition - recs.data()) + 1], hide);
  EXPECT_EQ(session_->text_length, 0);
}

TEST_F(LayerTest, AttributesFontAndLongText) {
  const std::string text(4095, 'L');
  const std::string options = "LayerHTMLID=top LayerHTMLClass='a b' TextFont='Arial 14 +BOLD' Text='" + text + "'";
  auto recs = LayerRecords(Layer(options.c_str(), nullptr));
  const Rec* idname = Find(recs, SIG_CD_IDNAME);
  ASSERT_NE(idname, nullptr) << DumpRecords(recs);
  // The id and class lengths are 3 and 3, and the values are joined from offset 26 without a
  // separator, hence "topa b".
  EXPECT_EQ(idname->U16(4), 3);
  EXPECT_EQ(idname->U16(6), 3);
  EXPECT_EQ(std::string(idname->bytes.begin() + 26, idname->bytes.begin() + 32), "topa b");
  EXPECT_EQ(idname->bytes.size() % 2, 0u);
  // The attribute record goes right behind the layer record, ahead of the positioning.
  EXPECT_EQ(Sigs(recs)[2], SIG_CD_IDNAME);
  const Rec* run = Find(recs, SIG_CD_TEXT);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->Text(), text);
  // The font ID starts at offset 4 of the text record, so its attribute byte is at 5, with 0x01
  // for bold, and the point size is at 7.
  EXPECT_EQ(run->bytes[7], 14);
  EXPECT_EQ(run->bytes[5] & 0x01, 0x01);
  DropItem();
  // "LayerHTML" with no value writes no attribute record.
  recs = LayerRecords(Layer("LayerHTMLID= Text=x", nullptr));
  EXPECT_EQ(Find(recs, SIG_CD_IDNAME), nullptr);
}

TEST_F(LayerTest, LongResourceHintsGiveAWholeRecord) {
  const std::string server(4095, 's'), path(4095, 'p'), image(4095, 'i');
  const std::string options = "BackgroundServer='" + server + "' BackgroundFilePath='" + path +
                              "' BackgroundImage='" + image + "'";
  auto recs = LayerRecords(Layer(options.c_str(), nullptr));
  const Rec* resource = Find(recs, SIG_CD_HREF);
  ASSERT_NE(resource, nullptr) << DumpRecords(recs);
  EXPECT_EQ(resource->U16(12), 4095);
  EXPECT_EQ(resource->U16(14), 4095);
  EXPECT_EQ(resource->U16(16), 4095);
  // 34 + 12285 is 12319, which is odd, so one pad byte makes it 12320. The image starts eight
  // bytes after the path because the replica lies between them.
  ASSERT_EQ(resource->bytes.size(), 34u + 3 * 4095 + 1);
  EXPECT_EQ(std::string(resource->bytes.begin() + 26, resource->bytes.begin() + 26 + 4095), server);
  EXPECT_EQ(std::string(resource->bytes.begin() + 26 + 4095, resource->bytes.begin() + 26 + 8190), path);
  EXPECT_EQ(std::string(resource->bytes.begin() + 34 + 8190, resource->bytes.begin() + 34 + 3 * 4095), image);
}

}  // namespace
}  // namespace enginetest
