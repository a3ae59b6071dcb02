// Image-resource graphics, cell background images and URL images written by the chunk operations (or by an
// insertion entry that passes the arguments other callers give), checked in the saved item.
#include "builders/builder_fixture.h"

#include "builders/graphic.h"

namespace enginetest {
namespace {

// The arguments an installed entry hands to BuildGraphic besides the action's own.
struct GraphicArgs {
  // Zero sizes and null texts mean that the caller gave nothing, which makes a default GraphicArgs
  // equal to a call without extra arguments.
  uint16_t width = 0, height = 0;
  const char* alt = nullptr;
  const char* wrap = nullptr;
  const char* hspace = nullptr;
  const char* vspace = nullptr;
  const char* border = nullptr;
  // A value other than zero makes BuildGraphic write the records of a cell background instead of a
  // graphic.
  uint32_t cell = 0;
  std::string name_after;  // the caller's name text after the call
};
// Global because the installed entry is a plain function that receives only the alter_info. Tests
// fill it before the run, and TearDown resets it.
GraphicArgs g_args;

// Joins the two sources of input: class, type, name and options come from the action, the rest
// from g_args.
NotesStatus GraphicWithArguments(alter_info* ai) {
  NotesStatus s = BuildGraphic(static_cast<uint16_t>(ai->n1), static_cast<uint16_t>(ai->n2), ai->str1, ai->str2,
                               g_args.cell, ai, g_args.width, g_args.height, g_args.alt, g_args.wrap, g_args.hspace,
                               g_args.vspace, g_args.border);
  // Read after the call because BuildGraphic may change the caller's text while it works, and the
  // text must be whole again by now.
  g_args.name_after = ai->str1 != nullptr ? ai->str1 : "";
  return s;
}

class GraphicTest : public BuilderRunTest {
 protected:
  void TearDown() override {
    g_args = GraphicArgs{};
    BuilderRunTest::TearDown();
  }
  // Action 2424 (type 3, class 19) on the second paragraph, through the library's own entry.
  std::vector<Rec> Graphic(const char* name, const char* options, NotesStatus expected = 0, uint16_t cls = 19) {
    // The options are passed as writable text, so each run gets its own copy. Null is passed on as
    // null and not as an empty string.
    std::string text = options != nullptr ? options : "";
    return Run([&](ZeltoRTChunk* c) {
      c->AlterRichText(2424, 3, cls, 0, 0, name, options != nullptr ? text.data() : nullptr, nullptr, nullptr);
      EXPECT_EQ(c->status, expected) << (options ? options : "");
    });
  }
  // The same through an entry that passes g_args.
  std::vector<Rec> GraphicArgsRun(const char* name, const char* options) {
    static insertbuilders_info builders{};
    builders.resource_graphic = &GraphicWithArguments;
    // The installation lasts until this function returns, which covers the whole run. Afterwards
    // plain Graphic calls use the library's entry again.
    ScopedInsertBuilders installed(&builders);
    return Graphic(name, options);
  }
  std::vector<Rec> URLImage(const std::string& url, const char* options, NotesStatus expected = 0) {
    std::string text = options != nullptr ? options : "";
    return Run([&](ZeltoRTChunk* c) {
      c->AlterRichText(2438, 2, 0, 0, 0, url.c_str(), options != nullptr ? text.data() : nullptr, nullptr, nullptr);
      EXPECT_EQ(c->status, expected);
    });
  }
  // Starts at the first record with the given signature and runs to the end of the item, so
  // callers trim the list or look at its first entries. A signature that does not occur gives an
  // empty list.
  static std::vector<uint16_t> SignaturesFrom(const std::vector<Rec>& recs, uint16_t first) {
    std::vector<uint16_t> out;
    bool on = false;
    for (const Rec& r : recs) {
      if (r.signature == first) on = true;
      if (on) out.push_back(r.signature);
    }
    return out;
  }
  // The texts of a CDIDNAME in record order: id, class, style, title, extra, name.
  static std::vector<std::string> IdNameTexts(const Rec& r) {
    std::vector<std::string> out;
    // The six length words stand at offsets 4 to 14 and the texts begin at 26, one directly behind
    // the other. Each start is therefore the sum of the lengths before it.
    size_t at = 26;
    for (int i = 0; i < 6; ++i) {
      const size_t n = r.U16(4 + 2 * static_cast<size_t>(i));
      out.emplace_back(r.bytes.begin() + static_cast<long>(at), r.bytes.begin() + static_cast<long>(at + n));
      at += n;
    }
    return out;
  }
};

TEST_F(GraphicTest, PlainGraphicRefersToTheResource) {
  auto recs = Graphic("logo.gif?Open", nullptr);
  const std::vector<uint16_t> expected = {SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_HREF, SIG_CD_END};
  std::vector<uint16_t> got = SignaturesFrom(recs, SIG_CD_BEGIN);
  // Cuts off the records that follow the bracket. The minimum keeps a list that is too short as it
  // is, since a plain resize would pad it with zeros.
  got.resize(std::min(got.size(), expected.size()));
  EXPECT_EQ(got, expected) << DumpRecords(recs);
  const Rec* begin = Find(recs, SIG_CD_BEGIN);
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ(begin->U16(2), 1);
  EXPECT_EQ(begin->U16(4), SIG_CD_GRAPHIC);
  const Rec* graphic = Find(recs, SIG_CD_GRAPHIC);
  ASSERT_NE(graphic, nullptr);
  ASSERT_EQ(graphic->bytes.size(), 28u);
  EXPECT_EQ(graphic->bytes[24], 2);
  EXPECT_EQ(graphic->bytes[25], 0x01);
  EXPECT_EQ(graphic->U16(6), 0);
  const Rec* header = Find(recs, SIG_CD_IMAGEHEADER);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->U16(6), 1);
  // Without any size given, the image header falls back to 100 by 100, while the size fields of
  // the CDGRAPHIC stay 0.
  EXPECT_EQ(header->U16(8), 100);
  EXPECT_EQ(header->U16(10), 100);
  const Rec* resource = Find(recs, SIG_CD_HREF);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->U32(4), 0u);
  EXPECT_EQ(resource->U16(8), 3);
  EXPECT_EQ(resource->U16(10), 19);
  // The stored length is 8 for "logo.gif", so "?Open" is cut off before the name is measured.
  EXPECT_EQ(resource->U16(12), 8);
  // The fixed 26 bytes, an 8-byte replica ID that is zero here, and the name: 42 in all. Without a
  // file hint the replica ID starts right at 26 and the name at 34.
  ASSERT_EQ(resource->bytes.size(), 26u + 8 + 8);
  EXPECT_EQ(std::string(resource->bytes.begin() + 34, resource->bytes.end()), "logo.gif");
  EXPECT_EQ(Bytes(resource->bytes.begin() + 26, resource->bytes.begin() + 34), Bytes(8, 0));
}

TEST_F(GraphicTest, TheCallersNameKeepsItsSuffix) {
  auto recs = GraphicArgsRun("logo.gif?Open", nullptr);
  EXPECT_EQ(g_args.name_after, "logo.gif?Open");
  DropItem();
  // Only the text from the last "!" on is a suffix. The earlier one belongs to the name and has to
  // stay.
  recs = GraphicArgsRun("pics/a!b.gif!x", nullptr);
  const Rec* resource = Find(recs, SIG_CD_HREF);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(std::string(resource->bytes.begin() + 34, resource->bytes.begin() + 34 + resource->U16(12)), "pics/a!b.gif");
}

TEST_F(GraphicTest, WrapAndAlignmentWords) {
  struct Case {
    const char* wrap;     // argument
    const char* options;  // WrapText=
    uint8_t flags;
    uint16_t signature;   // 0: no record
    uint16_t mode;
  };
  // The flags byte and the record are chosen separately: WRAP_AROUND has the flags of a float but
  // writes a vertical alignment. The argument "center" writes neither record, although
  // ALIGN_CENTER in the options gives mode 1.
  const Case cases[] = {
      {"left", nullptr, 0x03, SIG_CD_FLOAT, 1},
      {"Right", nullptr, 0x03, SIG_CD_FLOAT, 2},
      {nullptr, "WrapText=ALIGN_BOTTOM", 0x01, SIG_CD_VERTICALALIGN, 5},
      {nullptr, "WrapText=WRAP_AROUND", 0x03, SIG_CD_VERTICALALIGN, 2},
      {nullptr, "WrapText=WRAP_FLOAT_LEFT", 0x03, SIG_CD_FLOAT, 1},
      {nullptr, "WrapText=WRAP_INLINE", 0x03, SIG_CD_FLOAT, 0},
      {nullptr, "WrapText=ALIGN_CENTER", 0x01, SIG_CD_VERTICALALIGN, 1},
      {nullptr, "WrapText=ALIGN_BASELINE", 0x01, SIG_CD_VERTICALALIGN, 0},
      {"texttop", nullptr, 0x01, SIG_CD_VERTICALALIGN, 2},
      {"absmiddle", nullptr, 0x01, SIG_CD_VERTICALALIGN, 1},
      {"center", nullptr, 0x01, 0, 0},
  };
  for (const Case& c : cases) {
    g_args.wrap = c.wrap;
    auto recs = GraphicArgsRun("a.gif", c.options);
    // The records were already copied out of the saved item, so it can be dropped before the
    // checks, and a continue below leaves nothing behind for the next round.
    DropItem();
    const std::string what = std::string(c.wrap ? c.wrap : "") + (c.options ? c.options : "");
    const Rec* graphic = Find(recs, SIG_CD_GRAPHIC);
    ASSERT_NE(graphic, nullptr) << what;
    EXPECT_EQ(graphic->bytes[25], c.flags) << what;
    const Rec* fl = Find(recs, SIG_CD_FLOAT);
    const Rec* va = Find(recs, SIG_CD_VERTICALALIGN);
    if (c.signature == 0) {
      EXPECT_TRUE(fl == nullptr && va == nullptr) << what << DumpRecords(recs);
      continue;
    }
    const Rec* r = c.signature == SIG_CD_FLOAT ? fl : va;
    ASSERT_NE(r, nullptr) << what << DumpRecords(recs);
    EXPECT_EQ(r->bytes.size(), 4u);
    EXPECT_EQ(r->U16(2), c.mode) << what;
    // The two records exclude each other, so the one not chosen has to be missing.
    EXPECT_EQ((c.signature == SIG_CD_FLOAT ? va : fl), nullptr) << what;
  }
}

TEST_F(GraphicTest, SizesTypeAltTextBorderAndCaption) {
  g_args.width = 40;
  g_args.height = 30;
  g_args.border = "2";
  g_args.alt = "A logo";
  // Height arrives twice, as the argument 30 and as GraphicHeight=77. The CDGRAPHIC keeps the
  // argument, and only the image header takes the option.
  auto recs = GraphicArgsRun("a.jpg", "ImageType=jpeg GraphicHeight=77 Caption='Our logo' CaptionPosition=center");
  const Rec* graphic = Find(recs, SIG_CD_GRAPHIC);
  ASSERT_NE(graphic, nullptr);
  EXPECT_EQ(graphic->U16(6), 40);
  EXPECT_EQ(graphic->U16(8), 30);
  const Rec* header = Find(recs, SIG_CD_IMAGEHEADER);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->U16(6), 2);
  EXPECT_EQ(header->U16(8), 40);
  EXPECT_EQ(header->U16(10), 77);
  const Rec* alt = Find(recs, SIG_CD_ALTTEXT);
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->U16(4), 6);
  EXPECT_EQ(std::string(alt->bytes.begin() + 12, alt->bytes.begin() + 18), "A logo");
  const Rec* border = Find(recs, SIG_CD_BORDERINFO);
  ASSERT_NE(border, nullptr);
  ASSERT_EQ(border->bytes.size(), 58u);
  EXPECT_EQ(border->U16(8), 1);
  // One border text sets the same width on all four sides, stored as four words from offset 10.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(border->U16(10 + 2 * i), 2) << i;
  const Rec* caption = Find(recs, SIG_CD_CAPTION);
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->U16(4), 8);
  EXPECT_EQ(caption->bytes[6], 1);
  EXPECT_EQ(caption->bytes[10], 10);  // point size of its FONTID
  // The caption has no font of its own here, so its colour value carries 0x0008 and not the 0x0001
  // that comes with an explicit RGB colour.
  EXPECT_EQ(caption->U16(11), 0x0008);
  EXPECT_EQ(std::string(caption->bytes.begin() + 28, caption->bytes.begin() + 36), "Our logo");
  // Order: alternate text, border, caption before the resource.
  auto order = SignaturesFrom(recs, SIG_CD_ALTTEXT);
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[1], SIG_CD_BORDERINFO);
  EXPECT_EQ(order[2], SIG_CD_CAPTION);
  EXPECT_EQ(order[3], SIG_CD_HREF);
}

// The font text is split in two. The size 14 stays in the caption's FONTID, while the colour moves
// into the colour value, with its flags at 11 and red, green and blue from 13.
TEST_F(GraphicTest, CaptionFontColourBecomesTheCaptionColour) {
  auto recs = Graphic("a.gif", "Caption=Hi CaptionFont='RED 14'");
  const Rec* caption = Find(recs, SIG_CD_CAPTION);
  ASSERT_NE(caption, nullptr) << DumpRecords(recs);
  EXPECT_EQ(caption->bytes[10], 14);
  EXPECT_EQ(caption->U16(11), 0x0001);
  EXPECT_EQ(caption->bytes[13], 0xFF);  // red
  EXPECT_EQ(caption->bytes[14], 0);
  EXPECT_EQ(caption->bytes[15], 0);
}

TEST_F(GraphicTest, HtmlAttributesTakeTheQuoteAfterTheEqualsSign) {
  struct Case {
    const char* options;
    const char* hspace;
    std::vector<std::string> texts;  // id, class, style, title, extra, name; empty: no record
  };
  // Whatever character follows "=" is taken as the quote. In "ImageHTMLID=x1" that is the x, which
  // never comes again, so the value is empty although the record is still written. The hspace and
  // vspace texts fill the extra attributes only when ImageHTMLOther is not given, and options
  // without an HTML attribute, such as AltText, write no record.
  const Case cases[] = {
      {"ImageHTMLID='x1'", nullptr, {"x1", "", "", "", "", ""}},
      {"ImageHTMLID=x1", nullptr, {"", "", "", "", "", ""}},
      {"ImageHTMLClass=|a b| ImageHTMLName=\"n\" ImageHTMLTitle=~t~", nullptr, {"", "a b", "", "t", "", "n"}},
      {"ImageHTMLOther='data-x=1'", "5", {"", "", "", "", "data-x=1", ""}},
      {nullptr, "5", {"", "", "", "", "hspace='5' vspace='6' ", ""}},
      {"AltText=x", nullptr, {}},
  };
  for (const Case& c : cases) {
    g_args.hspace = c.hspace;
    // Both spacings are given or left out together, and the expected extra text shows the order in
    // which they are joined.
    g_args.vspace = c.hspace != nullptr ? "6" : nullptr;
    std::string options = c.options != nullptr ? c.options : "";
    auto recs = GraphicArgsRun("a.gif", c.options);
    DropItem();
    const Rec* idname = Find(recs, SIG_CD_IDNAME);
    if (c.texts.empty()) {
      EXPECT_EQ(idname, nullptr) << options;
      continue;
    }
    ASSERT_NE(idname, nullptr) << options << DumpRecords(recs);
    EXPECT_EQ(IdNameTexts(*idname), c.texts) << options;
    // The record follows the resource and ends the bracket.
    auto order = SignaturesFrom(recs, SIG_CD_HREF);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[1], SIG_CD_IDNAME);
    EXPECT_EQ(order[2], SIG_CD_END);
  }
}

TEST_F(GraphicTest, FilePathAndReplica) {
  auto recs = Graphic("a.gif", "FilePath=pics.nsf ReplicaID=0123456789ABCDEF");
  const Rec* resource = Find(recs, SIG_CD_HREF);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->U32(4), 0x0008u);
  // The action passes class 19, but a file hint changes the stored class to 8 and sets flag
  // 0x0008.
  EXPECT_EQ(resource->U16(10), 8);
  EXPECT_EQ(resource->U16(16), 8);
  // With a file hint the layout shifts: the 8 characters of the path from 26, the replica ID from
  // 34 and the image name from 42.
  EXPECT_EQ(std::string(resource->bytes.begin() + 26, resource->bytes.begin() + 34), "pics.nsf");
  // The last eight digits of the ID are stored as the first 32-bit word and the first eight as the
  // second.
  EXPECT_EQ(resource->U32(34), 0x89ABCDEFu);
  EXPECT_EQ(resource->U32(38), 0x01234567u);
  EXPECT_EQ(std::string(resource->bytes.begin() + 42, resource->bytes.begin() + 47), "a.gif");
  // Only exactly 16 hexadecimal digits count.
  for (const char* replica : {"ReplicaID=0123456789ABCDE", "ReplicaID=0123456789ABCDEF0", "ReplicaID=0123456789ABCDEG"}) {
    DropItem();
    recs = Graphic("a.gif", replica);
    resource = Find(recs, SIG_CD_HREF);
    ASSERT_NE(resource, nullptr);
    // An ID that is turned down leaves its 8 bytes zero and does not fail the action, so the
    // graphic is still written.
    EXPECT_EQ(Bytes(resource->bytes.begin() + 26, resource->bytes.begin() + 34), Bytes(8, 0)) << replica;
  }
}

TEST_F(GraphicTest, RefusalsWriteNothing) {
  MakeItem(TextParagraphs(2));
  const std::vector<Bytes> before = StoredValues();
  DropItem();
  struct Case {
    uint16_t cls;
    const char* options;
    NotesStatus status;
  };
  // Class 20 is refused outright. Class 8 is refused as an argument even with a file path,
  // although a file hint given with class 19 leads to a record of class 8.
  for (const Case& c : {Case{20, nullptr, 0x404}, Case{8, "FilePath=x", 0x404}}) {
    auto recs = Graphic("a.gif", c.options, c.status, c.cls);
    DropItem();
    EXPECT_EQ(Find(recs, SIG_CD_GRAPHIC), nullptr) << c.cls;
    MakeItem(TextParagraphs(2));
    EXPECT_EQ(StoredValues(), before);
    DropItem();
  }
}

TEST_F(GraphicTest, CellBackgroundRecords) {
  struct Case {
    const char* options;
    uint8_t repeat;
  };
  // No option and an unknown word both give 4, the value for tiling. Words match in either case,
  // as "repeat_once" shows.
  const Case cases[] = {{nullptr, 4}, {"Repeat=REPEAT_H", 3}, {"Repeat=repeat_once", 1}, {"Repeat=REPEAT_VERT", 2},
                        {"Repeat=Tile", 4}, {"Repeat=SIZE_TO_FIT", 5}, {"Repeat=CENTERED", 6}, {"Repeat=x", 4}};
  // Stays set for the whole test, so the stored-image run after the loop writes cell background
  // records too.
  g_args.cell = 1;
  for (const Case& c : cases) {
    auto recs = GraphicArgsRun("bg.gif", c.options);
    DropItem();
    const Rec* resource = Find(recs, SIG_CD_TABLECELL_HREF2);
    ASSERT_NE(resource, nullptr) << DumpRecords(recs);
    EXPECT_EQ(resource->U16(8), 3);
    EXPECT_EQ(resource->U16(10), 19);
    EXPECT_EQ(std::string(resource->bytes.begin() + 34, resource->bytes.begin() + 40), "bg.gif");
    // The repeat value sits in a record of its own, which has to come directly after the resource
    // it belongs to.
    const size_t at = static_cast<size_t>(resource - recs.data());
    ASSERT_LT(at + 1, recs.size());
    EXPECT_EQ(recs[at + 1].signature, SIG_CD_CELLBACKGROUNDDATA);
    EXPECT_EQ(recs[at + 1].bytes.size(), 10u);
    EXPECT_EQ(recs[at + 1].bytes[4], c.repeat) << (c.options ? c.options : "");
    EXPECT_EQ(Find(recs, SIG_CD_GRAPHIC), nullptr);
  }
  // An image stored in an item of the note: type 6, class 8, the name right after the file hint.
  auto recs = GraphicArgsRun("$Background", "BackgroundStorage=Yes FilePath=here.nsf");
  const Rec* resource = Find(recs, SIG_CD_TABLECELL_HREF2);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->U16(8), 6);
  EXPECT_EQ(resource->U16(10), 8);
  EXPECT_EQ(resource->U32(4), 0x0008u);
  // No replica ID stands between the parts here: 8 characters of file hint from 26, then the 11 of
  // the item name.
  EXPECT_EQ(std::string(resource->bytes.begin() + 26, resource->bytes.begin() + 34 + 11), "here.nsf$Background");
}

TEST_F(GraphicTest, URLImageRecords) {
  auto recs = URLImage("http://example.org/p.png", "ImageWidth=0 ImageHeight=50 LoadType=deferred WrapText=WRAP_FLOAT_RIGHT");
  const std::vector<uint16_t> expected = {SIG_CD_TEXT, SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_STORAGELINK,
                                          SIG_CD_BITMAPHEADER, SIG_CD_FLOAT, SIG_CD_END};
  const Rec* storage = Find(recs, SIG_CD_STORAGELINK);
  ASSERT_NE(storage, nullptr) << DumpRecords(recs);
  const size_t at = static_cast<size_t>(storage - recs.data());
  // The three records before the storage link are read below, so an earlier position would run off
  // the front of the list.
  ASSERT_GE(at, 3u);
  std::vector<uint16_t> got;
  for (size_t i = at - 3; i < recs.size() && got.size() < expected.size(); ++i) got.push_back(recs[i].signature);
  EXPECT_EQ(got, expected) << DumpRecords(recs);
  EXPECT_EQ(recs[at - 3].bytes.size(), 8u);  // the empty run
  EXPECT_EQ(recs[at - 1].bytes[25], 0x02);
  EXPECT_EQ(storage->U16(4), 4);
  EXPECT_EQ(storage->U16(6), 1);
  // The URL is 24 characters long and is stored whole from offset 24, so it ends at 48.
  EXPECT_EQ(storage->U16(10), 24);
  EXPECT_EQ(std::string(storage->bytes.begin() + 24, storage->bytes.begin() + 48), "http://example.org/p.png");
  const Rec* bitmap = Find(recs, SIG_CD_BITMAPHEADER);
  ASSERT_EQ(bitmap->bytes.size(), 38u);
  // A width of 0 counts as not given and becomes 100, while the height of 50 is taken as it is.
  EXPECT_EQ(bitmap->U16(22), 100);
  EXPECT_EQ(bitmap->U16(24), 50);
  EXPECT_EQ(Find(recs, SIG_CD_FLOAT)->U16(2), 2);
  // Load types, storage kind 1, plain words, the case-sensitive "Border".
  struct Case {
    const char* options;
    uint16_t load;
    bool border;
  };
  // Load type eager is 2, deferred above is 1, and an empty value is 0. The plain word "left"
  // makes no float in these options, though it does as the wrap argument of a resource graphic,
  // and a lowercase "borderstyle" is not recognised.
  for (const Case& c : {Case{"LoadType=Eager WrapText=left", 2, false}, Case{"LoadType= BorderStyle=SOLID", 0, true},
                        Case{"borderstyle=solid", 0, false}}) {
    DropItem();
    recs = Run([&](ZeltoRTChunk* chunk) {
      std::string text = c.options;
      // Type 3 in place of 2 stores the link with kind 1 where the URL run above has kind 4.
      chunk->AlterRichText(2438, 3, 0, 0, 0, "pic.gif", text.data(), nullptr, nullptr);
      EXPECT_EQ(chunk->status, 0);
    });
    storage = Find(recs, SIG_CD_STORAGELINK);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->U16(4), 1);
    EXPECT_EQ(storage->U16(6), c.load) << c.options;
    EXPECT_EQ(Find(recs, SIG_CD_FLOAT), nullptr);
    EXPECT_EQ(Find(recs, SIG_CD_BORDERINFO) != nullptr, c.border) << c.options;
  }
}

TEST_F(GraphicTest, OversizedValuesGiveWholeRecordsOrNothing) {
  // A URL longer than a record holds: refused, the stored item unchanged.
  MakeItem(TextParagraphs(2));
  const std::vector<Bytes> before = StoredValues();
  DropItem();
  // 70000 characters do not fit a 16-bit length, whose limit is 65535. The action has to stop
  // before its first record and not store a shortened URL.
  auto recs = URLImage(std::string(70000, 'u'), nullptr, 0x404);
  EXPECT_EQ(Find(recs, SIG_CD_STORAGELINK), nullptr);
  DropItem();
  MakeItem(TextParagraphs(2));
  EXPECT_EQ(StoredValues(), before);
  DropItem();
  // Six attribute values and the file hint of 4,095 characters each: whole records.
  const std::string v(4095, 'v');
  std::string options = "FilePath='" + v + "'";
  for (const char* key : {"ID", "Class", "Style", "Title", "Other", "Name"})
    options += std::string(" ImageHTML") + key + "='" + v + "'";
  options += " AltText='" + v + "' Caption='" + v + "'";
  recs = Graphic("a.gif", options.c_str());
  const Rec* idname = Find(recs, SIG_CD_IDNAME);
  ASSERT_NE(idname, nullptr);
  for (const std::string& t : IdNameTexts(*idname)) EXPECT_EQ(t, v);
  const Rec* resource = Find(recs, SIG_CD_HREF);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->U16(16), 4095);
  // The name "a.gif" adds 5 bytes, and the sum of 4134 is even, so no pad byte follows.
  EXPECT_EQ(resource->bytes.size(), 26u + 4095 + 8 + 5 + 0);
  EXPECT_EQ(Find(recs, SIG_CD_CAPTION)->U16(4), 4095);
  DropItem();
  // An attribute value that runs to a quote far later in the text: the value is what lies between.
  std::string far = "ImageHTMLTitle=#" + std::string(30000, 't') + "#";
  recs = URLImage("u.gif", far.c_str());
  idname = Find(recs, SIG_CD_IDNAME);
  ASSERT_NE(idname, nullptr);
  EXPECT_EQ(IdNameTexts(*idname)[3].size(), 30000u);
}

}  // namespace
}  // namespace enginetest
