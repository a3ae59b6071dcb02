// The content reads, bitmap conversion, attachment icons, encoded values, graphic sizes and table fix-up of the
// engine, on saved items.
#include <string>

#include "editing/engine_fixture.h"
#include "media/attachments.h"
#include "platform/assist/icondraw.h"
#include "session/base64.h"
#include "testkit/gifread.h"

namespace enginetest {
namespace {

using testkit::CdBuilder;
using testkit::Font;

// A stored record whose fields are read by byte offset from the start of the record, header
// included. A read that would pass the end gives 0 instead of touching memory outside `bytes`, so
// a check on a record that is too short fails by value.
struct Rec : StoredRecord {
  uint16_t U16(size_t at) const { return at + 2 <= bytes.size() ? le::U16(bytes.data(), at) : 0; }
  uint8_t U8(size_t at) const { return at < bytes.size() ? bytes[at] : 0; }
};

// Tests build records with Start(), store them with MakeItem and act through a chunk from Define.
// Those that change the item call Save() before StoredRecords() is read, so that they check what
// was stored.
class Actions2644Test : public EngineTest {
 protected:
  // Gives the opening that nearly every item here shares: paragraph definition 1, a reference to
  // it and a paragraph. Tests that need other paragraph settings or exact byte offsets begin from
  // a bare CdBuilder instead.
  static CdBuilder Start() {
    CdBuilder b;
    b.PabDefinition(1).PabReference(1).Paragraph();
    return b;
  }
  // Replaces the current item with `records` and reads one numeric property over the whole of it.
  // Dropping the earlier item first lets a loop call this once per case without one case's records
  // reaching the next.
  double Read(const Bytes& records, const char* property) {
    DropItem();
    MakeItem(records);
    return Define("Everything")->GetPropertyNumber(property);
  }
  // The image data of the stored item's first graphic (its segments' payloads).
  std::string ImageData() {
    // Joins the segments of every graphic in the item in stored order, so the result is one
    // picture only when the item holds a single graphic. The payload starts at byte 10 and its
    // length is the word at byte 6.
    std::string data;
    for (const Rec& r : StoredRecords<Rec>())
      if (r.signature == SIG_CD_IMAGESEGMENT) data.append(r.bytes.begin() + 10, r.bytes.begin() + 10 + r.U16(6));
    return data;
  }
};

TEST_F(Actions2644Test, ComplexText) {
  // Each case that expects 1 departs from plain text in a single way: size, weight, margin or
  // table. The first case shows that splitting text into several runs and paragraphs in the same
  // font does not count. The margin case skips Start() because it needs its own definition 1.
  const struct {
    const char* what;
    Bytes records;
    double expected;
  } cases[] = {
      {"plain 10-point text", Start().Text("plain ").Text("text").Paragraph().Text("more").Records(), 0},
      {"16 points", Start().Text("big", Font(kFaceSwiss, 16)).Records(), 1},
      {"a bold word", Start().Text("a ").Text("bold", Font(kFaceSwiss, 10, kFontBold)).Records(), 1},
      {"a 720 left margin", CdBuilder().PabDefinition(1, kPabJustifyLeft, 720).PabReference(1).Text("x").Records(), 1},
      {"a table", Start().TableBegin().Cell(0, 0).Text("cell").TableEnd().Records(), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.records, "ComplexText"), c.expected) << c.what;
}

// A right-to-left run is text to ComplexText as a CDTEXT run is: plain when it is in the reference font, complex when
// its font differs, nothing when empty; its font may set the reference. Each case is read of the item with the '@'
// runs written as CDTEXT and as CDBIDI_TEXT: both must give the same answer.
TEST_F(Actions2644Test, ComplexTextTakesRightToLeftRunsAsText) {
  // Runs in the reference face (Swiss), with their own font where given.
  struct Run {
    char kind;  // 't' CDTEXT, '@' the kind under test, '|' a paragraph break
    const char* text;
    FONTID font;
  };
  // `plain` matches the reference in every respect; `bold`, `big`, `roman` and `red` each differ
  // from it in one property, so a wrong answer points to the property that was misjudged.
  const FONTID plain = Font(kFaceSwiss, 10), bold = Font(kFaceSwiss, 10, kFontBold), big = Font(kFaceSwiss, 16);
  const FONTID roman = Font(kFaceRoman, 10), red = Font(kFaceSwiss, 10, 0, 2);
  const struct {
    const char* what;
    std::vector<Run> runs;
    // The cases separate face from the other font properties. Roman throughout gives 0, since the
    // first run sets the reference face, and Swiss after Roman gives 1. A first run in 16 points
    // still gives 1, so size is not taken from the run. An empty bold run in front changes
    // nothing.
    double expected;
  } cases[] = {
      {"Hebrew only", {{'@', "שלום עולם", plain}}, 0},
      {"Hebrew, Latin, Arabic in paragraphs",
       {{'@', "שלום", plain}, {'t', " and hello", plain}, {'|', "", plain}, {'@', "مرحبا", plain}},
       0},
      {"Latin ending in a Hebrew run", {{'t', "hello ", plain}, {'@', "עולם", plain}}, 0},
      {"an empty run first", {{'@', "", bold}, {'t', "x", plain}}, 0},
      {"a bold Hebrew word", {{'t', "hello ", plain}, {'@', "עולם", bold}}, 1},
      {"a red Arabic word", {{'@', "مرحبا", red}}, 1},
      {"the first run in 16 points", {{'@', "שלום", big}}, 1},
      {"the reference face taken from a Hebrew run", {{'@', "שלום", roman}, {'t', " Roman", roman}}, 0},
      {"then another face", {{'@', "שלום", roman}, {'t', " Swiss", plain}}, 1},
  };
  // The CDTEXT pass is the control: it shows that the expected values hold for ordinary runs, so a
  // failure only in the second pass lies in the handling of right-to-left runs.
  for (uint16_t kind : {SIG_CD_TEXT, SIG_CD_BIDI_TEXT}) {
    for (const auto& c : cases) {
      CdBuilder b = Start();
      for (const Run& r : c.runs) {
        if (r.kind == '|') {
          b.Paragraph();
          continue;
        }
        // The record is built from its header because the signature varies between passes while
        // the font and text stay the same. Runs marked 't' remain CDTEXT in both passes, which
        // gives mixed items in the second.
        CDTEXT header{};
        header.FontID = r.font;
        b.Struct(r.kind == 't' ? SIG_CD_TEXT : kind, header, testkit::LmbcsOf(r.text));
      }
      EXPECT_EQ(Read(b.Records(), "ComplexText"), c.expected)
          << c.what << (kind == SIG_CD_BIDI_TEXT ? ", right-to-left" : ", plain");
    }
  }
}

// The result runs opposite to what the name suggests: 0 means nothing besides attachments and
// paragraph structure was found, 1 means there is other content. Text inside a file hotspot, such
// as "icon" in the second case, belongs to the attachment and does not count.
TEST_F(Actions2644Test, OnlyAttachments) {
  // The length is given explicitly because the data holds two zero-terminated names, 11 bytes each
  // with the terminator. Without it the string would stop at the first zero.
  const std::string data("report.pdf\0report.pdf\0", 22);
  const struct {
    const char* what;
    Bytes records;
    double expected;
  } cases[] = {
      {"paragraph structure", Start().Text("").Paragraph().PabDefinition(2).PabReference(2).Text("").Records(), 0},
      {"file hotspots",
       Start().HotspotBegin(4, 0, data).Graphic(1, 10, 10, "GIF89a....").HotspotEnd().Paragraph()
           .HotspotBegin(10, 0, data, SIG_CD_V4HOTSPOTBEGIN).Text("icon").HotspotEnd(SIG_CD_V4HOTSPOTEND).Records(),
       0},
      {"text", Start().Text("words").Records(), 1},
      {"text after a file hotspot", Start().HotspotBegin(4, 0, data).HotspotEnd().Text("x").Records(), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.records, "OnlyAttachments"), c.expected) << c.what;
}

// The HTML import writes empty right-to-left runs around a hotspot of a right-to-left paragraph: such runs hold
// nothing, as empty CDTEXT runs do. Each case is read with the '@' runs written as CDTEXT and as CDBIDI_TEXT.
TEST_F(Actions2644Test, OnlyAttachmentsPassesEmptyRightToLeftRuns) {
  const std::string data("report.pdf\0report.pdf\0", 22);
  // Appends one run of the given kind and returns the builder, so that hotspot and paragraph calls
  // can be chained after it.
  auto run = [](CdBuilder& b, uint16_t kind, const std::string& text) -> CdBuilder& {
    CDTEXT header{};
    header.FontID = Font();
    return b.Struct(kind, header, testkit::LmbcsOf(text));
  };
  for (uint16_t kind : {SIG_CD_TEXT, SIG_CD_BIDI_TEXT}) {
    const char* how = kind == SIG_CD_BIDI_TEXT ? "right-to-left" : "plain";
    CdBuilder only = Start();
    run(only, kind, "").HotspotBegin(4, 0, data).Graphic(1, 10, 10, "GIF89a....").HotspotEnd();
    run(only, kind, "").Paragraph();
    // A colour span that encloses nothing but an empty run must not count as content either, so it
    // is placed after the hotspot, between begin and end records of the same kind.
    run(only, kind, "").Begin(kind).TextColor(0xC0, 0, 0);
    run(only, kind, "").End(kind).Text("");
    EXPECT_EQ(Read(only.Records(), "OnlyAttachments"), 0) << how;
    // The counterpart with real words after the hotspot: it must give 1 for both kinds, which
    // shows that runs are passed over for being empty and not for being right-to-left.
    CdBuilder words = Start();
    run(words, kind, "").HotspotBegin(4, 0, data).HotspotEnd();
    run(words, kind, "שלום");
    EXPECT_EQ(Read(words.Records(), "OnlyAttachments"), 1) << how;
  }
}

TEST_F(Actions2644Test, GetEncodedValueStaysBelowTheCapacity) {
  // A null result is turned into a marker string, since building a std::string from a null pointer
  // is undefined. The text is copied at once, so the comparison does not depend on how long the
  // engine keeps its buffer.
  auto encoded = [this](size_t imageBytes) {
    DropItem();
    MakeItem(Start().Graphic(1, 10, 10, std::string(imageBytes, 'g')).Records());
    const char* text = Define("Everything")->GetEncodedValue(4096, 0, 0);
    return text != nullptr ? std::string(text) : std::string("<nothing>");
  };
  // Base64 turns each 3 bytes into 4 characters. 3072 bytes need exactly 4096, which is refused
  // because the result must stay below the capacity; 3069 bytes need 1023 * 4 = 4092 and are the
  // largest image that fits. Three 'g' bytes encode as "Z2dn", hence the repeated prefix.
  EXPECT_EQ(encoded(3072), "<nothing>");  // 4,096 characters
  const std::string fits = encoded(3069);   // 4,092 characters
  EXPECT_EQ(fits.size(), 4092u);
  EXPECT_EQ(fits.substr(0, 8), "Z2dnZ2dn");

  // The attachment of a file hotspot: a small one as base64, one of 1 MB not at all.
  for (const auto& [size, expected] : {std::pair<size_t, std::string>{11, "aGVsbG8gd29ybGQ="}, {1 << 20, "<nothing>"}}) {
    // The 11 bytes of "hello world" become 16 characters with one '=' of padding. 1 MB would need
    // about 1.4 million characters, far above the capacity of 4096.
    DropItem();
    MakeItem(Start().HotspotBegin(4, 0, std::string("f.bin\0f.bin\0", 12)).HotspotEnd().Records());
    std::string bytes = size == 11 ? std::string("hello world") : std::string(size, 'z');
    // The attachment is created under the same name as the hotspot's data, "f.bin", which ties the
    // file to the hotspot. Save() follows so that both are stored before the value is read.
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, "f.bin", bytes.data(), static_cast<uint32_t>(size)), 0);
    Save();
    const char* text = Define("Everything")->GetEncodedValue(4096, 1, 0);
    std::string got = text != nullptr ? text : "<nothing>";
    // Line breaks in the encoded text are not part of what is checked, so they are removed before
    // the comparison.
    std::erase(got, '\r');
    std::erase(got, '\n');
    EXPECT_EQ(got, expected);
  }
}

TEST_F(Actions2644Test, ResetGraphicDimensionsKeepsTheProportion) {
  // The graphic is built on its own so that its record starts at byte 0 and the fixed offsets
  // below hit its fields. Behind Start() the same offsets would fall in the paragraph records.
  CdBuilder g;
  g.Bitmap(200, 100, 24, std::string(200 * 100 * 3, '\x40'));
  Bytes graphic = g.Records();
  le::PutU16(graphic.data(), 6, 1440);  // only a width, in twips
  le::PutU16(graphic.data(), 8, 0);
  // Byte 25 holds the unit flag: it is cleared to go with a width in twips, and its low bit must
  // be set again once the size is in pixels.
  graphic[25] = 0;
  CdBuilder b = Start();
  b.Raw(std::string_view(reinterpret_cast<const char*>(graphic.data()), graphic.size())).Paragraph().Text("x");
  MakeItem(b.Records());
  ASSERT_EQ(Define("Graphic 1")->ResetGraphicDimensions(0, ""), 0);
  Save();
  for (const Rec& r : StoredRecords<Rec>()) {
    if (r.signature != SIG_CD_GRAPHIC) continue;
    // 1440 twips are one inch, which is 96 pixels at 96 per inch. The missing height follows from
    // the 200 by 100 bitmap: 96 * 100 / 200 = 48.
    EXPECT_EQ(r.U16(6), 96);
    EXPECT_EQ(r.U16(8), 48);
    EXPECT_EQ(r.U16(22), 1);
    EXPECT_EQ(r.U8(24), 2);
    EXPECT_EQ(r.U8(25) & 1, 1);
  }
}

TEST_F(Actions2644Test, FixupRemovesACellLessTable) {
  MakeItem(Start().Text("a").TableBegin().TableEnd().Paragraph().Text("b").Records());
  // The begin and end of the empty table count as one defect together, not two.
  EXPECT_EQ(Define("Everything")->Fixup(0, ""), 1);
  Save();
  const std::string sigs = DumpRecords(StoredRecords());
  // The dump shows signatures in hexadecimal, so absence is checked by text search: 00A3 is the
  // table's begin and 00A5 its end. The text after the table must survive the removal.
  EXPECT_EQ(sigs.find("00A3"), std::string::npos) << sigs;
  EXPECT_EQ(sigs.find("00A5"), std::string::npos) << sigs;
  EXPECT_NE(sigs.find("'b'"), std::string::npos) << sigs;
}

TEST_F(Actions2644Test, ConvertBitmapsGivesAGifOfTheBitmapsPixels) {
  // Pixels are written as red, green, blue. Red grows with x and green with y, so all 12 colours
  // differ and a flipped, shifted or channel-swapped picture cannot pass. Twelve colours also fit
  // a GIF palette, so an exact match is possible.
  std::string pixels;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) pixels += {static_cast<char>(x * 60), static_cast<char>(y * 100), '\x20'};
  MakeItem(Start().Bitmap(4, 3, 24, pixels).Paragraph().Text("x").Records());
  Define("Everything")->ConvertBitmaps("B");
  Save();
  const std::string sigs = DumpRecords(StoredRecords());
  // The bitmap's own records must be gone; a GIF added beside them would not be a conversion.
  EXPECT_EQ(sigs.find("0095"), std::string::npos) << sigs;
  EXPECT_EQ(sigs.find("0096"), std::string::npos) << sigs;
  const testkit::GifPicture gif = testkit::ReadGif(ImageData());
  ASSERT_TRUE(gif.ok);
  ASSERT_EQ(gif.width, 4);
  ASSERT_EQ(gif.height, 3);
  // The expected colour is packed as 0xRRGGBB from the same formula as the source. Pixel (3, 2),
  // for example, is 180, 200, 0x20, or 0xB4C820.
  EXPECT_EQ(testkit::PixelsDiffering(gif, [](int x, int y) {
              return static_cast<uint32_t>((x * 60) << 16 | (y * 100) << 8 | 0x20);
            }),
            0);
}

TEST_F(Actions2644Test, RenameAttachmentRedrawsTheIcon) {
  MakeItem(Start()
               .HotspotBegin(4, 0, std::string("report.pdf\0report.pdf\0", 22))
               .Graphic(1, 10, 10, "GIF89a old icon")
               .HotspotEnd()
               .Paragraph()
               .Text("x")
               .Records());
  ASSERT_EQ(Define("Everything")->RenameAttachment("summary.pdf", 0, ""), 0);
  Save();
  // Only the second name in the hotspot data changes; the first still names the stored file. The
  // new name is one character longer, so the data length at byte 10 must grow from 22 to 23.
  std::string data;
  for (const Rec& r : StoredRecords<Rec>())
    if (r.signature == SIG_CD_HOTSPOTBEGIN) data.assign(r.bytes.begin() + 12, r.bytes.begin() + 12 + r.U16(10));
  EXPECT_EQ(data, std::string("report.pdf\0summary.pdf\0", 23));
  std::string expected(65406, '\0');
  // `length` goes in as the capacity of the buffer and comes back as the size of the GIF, so the
  // buffer is cut to it before the byte-for-byte comparison.
  uint32_t length = static_cast<uint32_t>(expected.size());
  ASSERT_EQ(AnnotateGifToBuffer(nullptr, "summary.pdf", expected.data(), &length, 0, 12, ".pdf", nullptr, "", nullptr,
                                nullptr),
            0);
  expected.resize(length);
  EXPECT_EQ(ImageData(), expected);
}

TEST_F(Actions2644Test, RefreshAttachmentIconDrawsTheSuffixOverTheNamedIcon) {
  MakeItem(Start()
               .HotspotBegin(4, 0, std::string("a1.txt\0Report.txt\0", 18))
               .Graphic(1, 10, 10, "GIF89a old icon")
               .Record(SIG_CD_CAPTION, std::string(24, '\0'))
               .HotspotEnd()
               .Paragraph()
               .Text("x")
               .Records());
  // The options travel as one string of name='value' pairs. The suffix must be drawn over a
  // freshly named icon, so none of the old picture's bytes may remain.
  ASSERT_EQ(Define("Everything")->RefreshAttachmentIcon(0, "SuffixText='new' SuffixColor='rgba(1,2,3,1)'"), 0);
  Save();
  const std::string sigs = DumpRecords(StoredRecords());
  EXPECT_EQ(sigs.find("FF76"), std::string::npos) << sigs;  // the old caption goes with the old picture
  // The expected picture: the display name drawn under the file's icon, then the suffix over that picture.
  std::string named(65406, '\0');
  uint32_t length = static_cast<uint32_t>(named.size());
  ASSERT_EQ(AnnotateGifToBuffer(nullptr, "Report.txt", named.data(), &length, 0, 12, ".txt", nullptr, "", nullptr,
                                nullptr),
            0);
  // Leaves 7 bytes for the "CUSTOM," prefix and twice the picture's size for the encoding, which
  // covers base64's growth by a third and its line breaks. The encoder writes from byte 7 on, and
  // the string is then cut to the `n` characters it produced.
  std::string custom(8 + length * 2, '\0');
  const uint32_t n = Base64EncodeBuffer(custom.data() + 7, static_cast<uint32_t>(custom.size() - 7),
                                        reinterpret_cast<const uint8_t*>(named.data()), length, nullptr, kBase64CrLf, 0);
  custom.replace(0, 7, "CUSTOM,");
  custom.resize(7 + n);
  std::string expected(65406, '\0');
  // `length` still holds the size of the first picture here and must be set back to the full
  // capacity before the second drawing.
  length = static_cast<uint32_t>(expected.size());
  ASSERT_EQ(AnnotateGifToBuffer(custom.c_str(), "new", expected.data(), &length, 1, 10, nullptr, "rgba(1,2,3,1)", "",
                                nullptr, nullptr),
            0);
  expected.resize(length);
  EXPECT_EQ(ImageData(), expected);
}

TEST_F(Actions2644Test, FixupRemovesStrayTableRecords) {
  // `defects` is the count Fixup returns and `gone` the signature that must no longer appear. The
  // sound table guards the other side: a repair must not touch a table that has its begin, cell
  // and end.
  const struct {
    const char* what;
    Bytes records;
    uint16_t defects;
    const char* gone;
  } cases[] = {
      {"a cell outside any table", Start().Text("a").Cell(0, 0).Text("b").Records(), 1, "00A4"},
      {"a table end without its begin", Start().Text("a").TableEnd().Paragraph().Text("b").Records(), 1, "00A5"},
      {"a sound table", Start().TableBegin().Cell(0, 0).Text("c").TableEnd().Paragraph().Text("b").Records(), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DropItem();
    MakeItem(c.records);
    // Taken before Fixup, because Save() replaces the stored records that a sound table is
    // compared with.
    const auto before = StoredRecords();
    EXPECT_EQ(Define("Everything")->Fixup(0, ""), c.defects);
    Save();
    const std::string sigs = DumpRecords(StoredRecords());
    if (c.gone[0] != '\0') EXPECT_EQ(sigs.find(c.gone), std::string::npos) << sigs;
    else EXPECT_EQ(sigs, DumpRecords(before));
    EXPECT_NE(sigs.find("'b'"), std::string::npos) << sigs;
  }
}

// Damaged records: short graphics and hotspots are read within their bytes, never past them.
TEST_F(Actions2644Test, ShortRecordsAreReadWithinTheirBytes) {
  CdBuilder b = Start();
  b.Record(SIG_CD_GRAPHIC, std::string(4, '\0'));                                     // a graphic of 10 bytes
  // The last two bytes claim 65,535 bytes of names although the record ends right after them, so a
  // reader that trusts the length would run far outside the record.
  b.Record(SIG_CD_HOTSPOTBEGIN, std::string("\x04\x00\x00\x00\x00\x00\xFF\xFF", 8));  // data length past the end
  b.Record(SIG_CD_BITMAPHEADER, std::string(2, '\0'));
  b.HotspotEnd().Paragraph().Text("x");
  const Bytes records = b.Records();
  for (int action : {2827, 2815, 2814, 2825, 2807}) {
    SCOPED_TRACE(action);
    DropItem();
    // The damaged item is rebuilt for each action, so an action that alters or removes records
    // cannot spare the next one from meeting them.
    MakeItem(records);
    ZeltoRTChunk* c = Define("Everything");
    // The result is not checked, since an action may well refuse such records. What counts is that
    // the call returns and that the item still holds records afterwards.
    c->AlterRichText(action, 0, 1, 0, 0, nullptr, const_cast<char*>("renamed.txt"), nullptr, nullptr);
    EXPECT_NE(StoredRecords().size(), 0u);
  }
}

}  // namespace
}  // namespace enginetest
