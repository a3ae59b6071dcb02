// Stored bitmaps converted to GIF by the platform's graphic converter: into files and into image records, with
// the failing steps reported and nothing made from a damaged bitmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "editing/engine_fixture.h"
#include "media/attachments.h"
#include "media/graphicimport.h"
#include "platform/image/graphicconv.h"
#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "richtext/writeback.h"
#include "testkit/gifread.h"
#include "testkit/shell.h"

namespace enginetest {
namespace {

// Makes bitmaps from Pixels, stores them as rich text records and checks what the conversions make
// of them. Store or Stored puts the records into the fixture's item and loads them into list_;
// First picks a record from there for ToFile, which returns the GIF made as a file, or for
// ToImage. ToImage and the tests of inserted graphics go through Written, which runs a writing
// call against a new note, saves it and parses the stored records into an Image. A test that uses
// First must call Store or Stored before it.
struct Pixels {
  uint16_t width = 0, height = 0, bits = 8;
  std::string bytes;  // 1 or 3 bytes a pixel, rows top first
  std::vector<COLOR_VALUE> palette;
  // Gives 0xRRGGBB for both depths: at 8 bits the byte is an index into the palette, at 24 bits
  // three bytes are red, green and blue. In a 24-bit bitmap 300 wide, pixel (2, 1) starts at byte
  // (300 + 2) * 3 = 906. The casts to uint8_t keep bytes above 127 from turning negative.
  uint32_t Rgb(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * width + x) * (bits / 8);
    if (bits == 8) {
      const COLOR_VALUE& c = palette[static_cast<uint8_t>(bytes[at])];
      return static_cast<uint32_t>(c.Red) << 16 | static_cast<uint32_t>(c.Green) << 8 | c.Blue;
    }
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 | static_cast<uint8_t>(bytes[at + 2]);
  }
};

COLOR_VALUE Colour(uint8_t r, uint8_t g, uint8_t b) { return COLOR_VALUE{0, r, g, b, 0}; }

// An 8-bit bitmap of five colours in diagonal stripes.
Pixels Indexed(uint16_t w, uint16_t h) {
  Pixels p{w, h, 8, {}, {Colour(255, 0, 0), Colour(0, 128, 0), Colour(0, 0, 255), Colour(250, 250, 0),
                         Colour(17, 34, 51)}};
  // The remainder keeps every index inside the five palette entries: pixel (4, 1) gives 13 % 5 =
  // 3, the fourth colour. Each step to the right changes the colour, so a shifted or lost pixel
  // shows up.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.bytes.push_back(static_cast<char>((x * 3 + y) % 5));
  return p;
}

// A 24-bit bitmap: checks of three colours, or a gradient of many.
Pixels Rgb(uint16_t w, uint16_t h, bool gradient) {
  Pixels p{w, h, 24, {}, {}};
  static const uint8_t three[3][3] = {{200, 10, 10}, {10, 200, 10}, {1, 2, 3}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Red grows from left to right and green from top to bottom, from 0 up to 255 at the last
      // pixel. The divisors are one less than the sizes, so a gradient needs at least two pixels
      // each way.
      if (gradient) {
        p.bytes.push_back(static_cast<char>(x * 255 / (w - 1)));
        p.bytes.push_back(static_cast<char>(y * 255 / (h - 1)));
        p.bytes.push_back(static_cast<char>(128));
      } else {
        // Blocks of 7 by 5 pixels take the colours in turn: pixel (14, 5) gives (2 + 1) % 3 = 0,
        // the first one.
        const uint8_t* c = three[(x / 7 + y / 5) % 3];
        p.bytes.append(reinterpret_cast<const char*>(c), 3);
      }
    }
  }
  return p;
}

// Red, green and blue are compared on their own, and one channel too far off is enough to fail.
// With a tolerance of 24, 0x800000 and 0x980000 are near (128 and 152), 0x800000 and 0x990000 are
// not.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  }
  return true;
}

class GraphicWriterTest : public EngineTest {
 protected:
  void TearDown() override {
    // The list is destroyed before the base class takes down its part, while session_ can still be
    // used for it.
    if (list_ != nullptr) DestroyRecordList(session_, list_);
    EngineTest::TearDown();
  }
  // A stored note holding a paragraph and the bitmap (after `before` records), and its loaded record list.
  void Store(const Pixels& p, const std::string& before = "", const std::string& after = "") {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("picture:");
    b.Bitmap(p.width, p.height, p.bits, p.bytes, p.palette);
    Bytes records = b.Records();
    Stored(records, before, after);
  }
  void Stored(Bytes records, const std::string& before, const std::string& after) {
    // optional damage: raw records spliced before the bitmap header or after the bitmap
    if (!before.empty()) {
      // Without a bitmap header Offset gives the end of the records, and the extra bytes would
      // then be appended.
      const size_t at = Offset(records, SIG_CD_BITMAPHEADER, 0);
      records.insert(records.begin() + static_cast<long>(at), before.begin(), before.end());
    }
    records.insert(records.end(), after.begin(), after.end());
    DropItem();
    MakeItem(records);
    // The list of an earlier call is released first, so one test can store several bitmaps in
    // turn.
    if (list_ != nullptr) DestroyRecordList(session_, list_);
    list_ = LoadRecordList(item_, 0, 0, nullptr);
    // ASSERT returns without a value, so this helper has to be void and hands its result over in
    // list_.
    ASSERT_NE(list_, nullptr);
  }
  // Offset of the n-th record of the signature in stored records (long-form headers throughout the bitmap).
  // Signature and length of the record at `at`, by its header form.
  static uint32_t RecordAt(const Bytes& v, size_t at, uint16_t* sig) {
    *sig = le::U16(v.data(), at);
    if ((*sig & 0xFF00) == 0xFF00) return at + 4 <= v.size() ? le::U16(v.data(), at + 2) : 0;
    if ((*sig & 0xFF00) == 0 && CdFormOf(*sig) == CdForm::Long) return at + 6 <= v.size() ? le::U32(v.data(), at + 2) : 0;
    *sig &= 0xFF;
    return v[at + 1];
  }
  // Counts n from 0 and answers records.size() when there is no such record. A length below 2
  // cannot cover even the signature word, so the walk stops there instead of standing still.
  static size_t Offset(const Bytes& records, uint16_t signature, int n) {
    size_t at = 0;
    while (at + 2 <= records.size()) {
      uint16_t sig = 0;
      const uint32_t length = RecordAt(records, at, &sig);
      if (length < 2) break;
      if (sig == signature && n-- == 0) return at;
      // Records start at even offsets, so one of odd length is followed by a pad byte: after 47
      // bytes the next begins 48 further on.
      at += length + (length & 1);
    }
    return records.size();
  }
  // Null when the list has no such record. The node still belongs to list_ and is gone after the
  // next Store.
  cdrecord_info* First(uint16_t signature) const {
    for (cdrecord_info* n = list_->first; n != nullptr; n = n->next)
      if (n->signature == signature) return n;
    return nullptr;
  }
  // The GIF made into a file from the stored bitmap.
  NotesStatus ToFile(std::string* gif) {
    const std::string path = PathIn("bitmap.gif");
    // An earlier result is removed, so that a conversion which writes nothing gives an empty
    // string and not the last GIF.
    std::remove(path.c_str());
    const NotesStatus st = ConvertBitmapToFile(item_, path.c_str(), First(SIG_CD_BITMAPHEADER));
    *gif = ReadFile(path);
    return st;
  }
  // The image records written for the stored bitmap, saved in a new note and read back: the image header's type,
  // size and data size and the segments' bytes.
  struct Image {
    NotesStatus status = 0;
    uint16_t type = 0, width = 0, height = 0;
    // seg_count is what the image header says and segments is how many were really read back; the
    // tests compare the two.
    uint32_t data_size = 0, seg_count = 0, segments = 0;
    std::string data;
    // Every record in stored order; the first and the last show whether the graphic is enclosed in
    // a begin and an end record.
    std::vector<uint16_t> signatures;
    uint16_t dest_width = 0, dest_height = 0, resize = 0;
    uint8_t flags = 0;
    int floating = -1, vertical = -1;  // CDFLOAT / CDVERTICALALIGN values, -1 without the record
    std::string attributes;            // CDIDNAME extra text
    uint32_t idname_length = 0;
    std::string border;                // the CDBORDERINFO's bytes
  };
  Image ToImage() {
    return Written([this](graphicwriter_info* c) { return ConvertBitmapToImage(c, First(SIG_CD_BITMAPHEADER)); });
  }
  // What the writer wrote through a graphic writing context into a new note, saved and read back.
  Image Written(const std::function<NotesStatus(graphicwriter_info*)>& write) {
    Image out;
    graphicwriter_info context{session_, {}};
    ClearWriter(&context.writer, session_);
    ZeltoRTItem* target = new ZeltoRTItem(session_);
    // Saving with an empty Body gives the note an id under which it can be opened here and once
    // more for the check.
    const NOTEID id = db_->Note().RichText("Body", "").Save();
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &target->note), 0);
    // The item is connected by hand, and all three fields are set before the writer gets it. The
    // name is a heap copy, not the literal.
    target->item_name = strdup("Body");
    target->connected = 1;
    context.writer.item = target;
    // The order matters: the segment is opened before the call under test writes and closed after
    // it, and only then is the output list written to the item.
    EXPECT_EQ(OpenOutputSegment(&context.writer), 0);
    // Kept and not checked here, because tests of failing conversions also need to see what was
    // stored.
    out.status = write(&context);
    EXPECT_EQ(CloseOutputSegment(&context.writer), 0);
    // The empty Body from the first save goes, so that the read-back finds only the new records.
    NotesDeleteItem(target->note, "Body");
    EXPECT_EQ(WriteRecordListToItem(target->state->output, target), 0);
    EXPECT_EQ(NotesUpdateNote(target->note, kUpdateForce), 0);
    NotesCloseNote(target->note);
    // The note is already closed, so the handle is cleared before the item is deleted and the item
    // holds no stale one.
    target->note = NULLHANDLE;
    delete target;
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
    for (const Bytes& v : testkit::ReadItemValues(note, "Body")) {
      // A value starts with its two-byte type, so the records begin at 2. Output may be spread
      // over several Body values, and each is walked on its own. A record that would reach past
      // the end stops the walk before its fields are read.
      for (size_t at = 2; at + 2 <= v.size();) {
        uint16_t sig = 0;
        const uint32_t length = RecordAt(v, at, &sig);
        if (length < 2 || at + length > v.size()) break;
        const uint8_t* r = v.data() + at;
        out.signatures.push_back(sig);
        if (sig == SIG_CD_GRAPHIC) {
          // Fields are read by their offset from the start of the record, whose long header takes
          // the first six bytes; the float and alignment records below have a two-byte header, so
          // their value is at 2.
          out.dest_width = le::U16(r, 6);
          out.dest_height = le::U16(r, 8);
          out.resize = le::U16(r, 22);
          out.flags = r[25];
        } else if (sig == SIG_CD_FLOAT) {
          out.floating = le::U16(r, 2);
        } else if (sig == SIG_CD_VERTICALALIGN) {
          out.vertical = le::U16(r, 2);
        } else if (sig == SIG_CD_IDNAME) {
          out.idname_length = length;
          // The text is read right behind the fixed part, which is correct while the record holds
          // no other text before the extra one.
          out.attributes.assign(reinterpret_cast<const char*>(r) + sizeof(CDIDNAME),
                                le::U16(r, offsetof(CDIDNAME, ExtraLength)));
        } else if (sig == SIG_CD_IMAGEHEADER) {
          out.type = le::U16(r, 6);
          out.width = le::U16(r, 8);
          out.height = le::U16(r, 10);
          out.data_size = le::U32(r, 12);
          out.seg_count = le::U32(r, 16);
        } else if (sig == SIG_CD_BORDERINFO) {
          out.border.assign(reinterpret_cast<const char*>(r), length);
        } else if (sig == SIG_CD_IMAGESEGMENT) {
          // Offset 6 has the number of image bytes and offset 8 the size with padding. Taking the
          // first keeps a pad byte out of the joined data, which must equal the GIF.
          out.data.append(reinterpret_cast<const char*>(r) + 10, le::U16(r, 6));
          ++out.segments;
        }
        at += length + (length & 1);
      }
    }
    NotesCloseNote(note);
    return out;
  }
  cdlist_info* list_ = nullptr;
};

TEST_F(GraphicWriterTest, BitmapsBecomeGifsOfTheirPixels) {
  // The gradient has 120 * 90 = 10800 colours and a GIF table holds 256, so only closeness can be
  // asked of it. The other bitmaps have at most five colours and must come back exactly.
  struct Case {
    const char* name;
    Pixels pixels;
    int tolerance;  // 0: the exact colours
  } cases[] = {
      {"8-bit", Indexed(37, 23), 0},
      {"8-bit, many segments", Indexed(3001, 9), 0},
      {"24-bit, three colours", Rgb(300, 50, false), 0},
      {"24-bit gradient", Rgb(120, 90, true), 24},
  };
  for (const Case& c : cases) {
    Store(c.pixels);
    std::string gif;
    ASSERT_EQ(ToFile(&gif), 0) << c.name;
    const testkit::GifPicture picture = testkit::ReadGif(gif);
    ASSERT_TRUE(picture.ok) << c.name;
    ASSERT_EQ(picture.width, c.pixels.width) << c.name;
    ASSERT_EQ(picture.height, c.pixels.height) << c.name;
    // Wrong pixels are counted, so a broken picture gives one failure and not one for each of its
    // pixels.
    int wrong = 0;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x)
        wrong += c.tolerance == 0 ? picture.At(x, y) != c.pixels.Rgb(x, y)
                                  : !Near(picture.At(x, y), c.pixels.Rgb(x, y), c.tolerance);
    EXPECT_EQ(wrong, 0) << c.name;

    const Image image = ToImage();
    ASSERT_EQ(image.status, 0) << c.name;
    EXPECT_EQ(image.type, 1) << c.name;
    EXPECT_EQ(image.width, c.pixels.width) << c.name;
    EXPECT_EQ(image.height, c.pixels.height) << c.name;
    EXPECT_EQ(image.data, gif) << c.name;  // the same GIF, in segments
    EXPECT_EQ(image.data_size, gif.size()) << c.name;
    // A segment holds up to 10240 bytes and the division rounds up: 10241 bytes make (10241 +
    // 10239) / 10240 = 2 segments.
    EXPECT_EQ(image.seg_count, (gif.size() + 10239) / 10240) << c.name;
    EXPECT_EQ(image.segments, image.seg_count) << c.name;
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(GraphicWriterTest, DamagedBitmapsMakeNothingAndAreReported) {
  const Pixels p = Indexed(40, 30);
  testkit::CdBuilder built;
  built.PabDefinition(1).PabReference(1).Text("picture:").Bitmap(p.width, p.height, p.bits, p.bytes, p.palette);
  const Bytes good = built.Records();
  // Offsets in the undamaged records. The damages overwrite fields in place without moving
  // anything, so the offsets also hold in the copies.
  const size_t segment = Offset(good, SIG_CD_BITMAPSEGMENT, 0);
  const size_t table = Offset(good, SIG_CD_COLORTABLE, 0);

  testkit::CdBuilder transparency;
  transparency.Struct(SIG_CD_TRANSPARENTTABLE, CDTRANSPARENTTABLE{});
  const Bytes t = transparency.Records();
  const std::string tail(t.begin(), t.end());

  // In the bitmap header the height is at 24 and the bits per pixel at 26. The stored bitmap has
  // 30 rows, so a height of 2 leaves too many and 31 one too few. Segment data starts at 18, and
  // the byte 5 further on becomes colour 7 in a table of five. The transparency table stops only
  // the conversion to image records; the file is still made.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string after;            // records after the bitmap
    NotesStatus file, image;      // statuses of the two conversions
  } cases[] = {
      {"DataSize past its record", [&](Bytes& r) { le::PutU16(r.data(), segment + 16, 0xFFF0); }, "",
       ERR_BAD_DATA, ERR_BAD_DATA},
      {"more rows than the height", [&](Bytes& r) { le::PutU16(r.data(), Offset(r, SIG_CD_BITMAPHEADER, 0) + 24, 2); },
       "", ERR_BAD_DATA, ERR_BAD_DATA},
      {"rows missing", [&](Bytes& r) { le::PutU16(r.data(), Offset(r, SIG_CD_BITMAPHEADER, 0) + 24, 31); }, "",
       ERR_BAD_DATA, ERR_BAD_DATA},
      {"a colour outside the table", [&](Bytes& r) { r[segment + 18 + 5] = 7; }, "", ERR_BAD_DATA, ERR_BAD_DATA},
      {"4 bits per pixel", [&](Bytes& r) { le::PutU16(r.data(), Offset(r, SIG_CD_BITMAPHEADER, 0) + 26, 4); }, "",
       ERR_BAD_DATA, ERR_BAD_DATA},
      {"no colour table", [&](Bytes& r) { le::PutU16(r.data(), table, SIG_CD_PATTERNTABLE); }, "", ERR_BAD_DATA,
       ERR_BAD_DATA},
      {"a transparency table", [](Bytes&) {}, tail, 0, ERR_CONVERTER_TRANSPARENCY},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so that damages do not add up.
    Bytes records = good;
    c.damage(records);
    Stored(records, "", c.after);
    // The messages are counted for each case, so those of the case before are dropped.
    ClearCaptures();
    std::string gif;
    EXPECT_EQ(ToFile(&gif), c.file) << c.name;
    EXPECT_EQ(gif.empty(), c.file != 0) << c.name;
    const Image image = ToImage();
    EXPECT_EQ(image.status, c.image) << c.name;
    EXPECT_EQ(image.data.empty(), c.image != 0) << c.name;
    // each failure was shown to the user with the platform's text of its status
    const size_t failures = (c.file != 0) + (c.image != 0);
    ASSERT_EQ(Messages().size(), failures) << c.name;
    char text[256];
    // The image conversion runs second and fails in every case here, so the last message carries
    // its status.
    NotesErrorText(0, c.image, text, sizeof text);
    EXPECT_EQ(Messages().back(), std::string("VEXIL: ") + text) << c.name;
  }
}

TEST_F(GraphicWriterTest, OnlyABitmapHeaderStartsAConversion) {
  Store(Indexed(4, 4));
  std::string gif;
  EXPECT_EQ(ConvertBitmapToFile(item_, PathIn("x.gif").c_str(), First(SIG_CD_BITMAPSEGMENT)), 1028);
  EXPECT_EQ(ConvertBitmapToFile(item_, PathIn("x.gif").c_str(), nullptr), 1028);
  EXPECT_EQ(ConvertBitmapToImage(item_, First(SIG_CD_GRAPHIC)), 1028);
  // a header that follows a storage link is the link's picture, not converted
  cdrecord_info* header = First(SIG_CD_BITMAPHEADER);
  cdrecord_info link{};
  link.signature = SIG_CD_STORAGELINK;
  cdrecord_info* previous = header->previous;
  // Only the backward pointer is changed, because the check looks at what stands before the
  // header. The link is on the stack, so the old pointer has to be back before the list is walked
  // again or destroyed.
  header->previous = &link;
  EXPECT_EQ(ConvertBitmapToFile(item_, PathIn("x.gif").c_str(), header), 1028);
  header->previous = previous;
  EXPECT_EQ(ReadFile(PathIn("x.gif")), "");
  // A refused start answers 1028 without telling the user, unlike a damaged bitmap.
  EXPECT_TRUE(Messages().empty());
}

TEST(GraphicConverter, HandlesAndArgumentsAreChecked) {
  uint32_t converter = 0;
  const uint8_t header[38] = {};
  EXPECT_EQ(NotesGraphicAddRecord(nullptr, SIG_CD_BITMAPHEADER, header, sizeof header), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesGraphicAddRecord(&converter, SIG_CD_GRAPHIC, header, sizeof header), ERR_BAD_ARGUMENT);
  // A handle of 0 makes a new converter, and it exists afterwards even though its header was
  // refused. The converting call below then answers ERR_BAD_DATA as well, and the converter still
  // has to be freed.
  EXPECT_EQ(NotesGraphicAddRecord(&converter, SIG_CD_BITMAPHEADER, header, sizeof header), ERR_BAD_DATA);  // 0 x 0
  ASSERT_NE(converter, 0u);
  EXPECT_EQ(NotesGraphicConvert(converter, 0, 0, nullptr, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesGraphicConvert(converter, 0, 0, AppendConvertedGraphic, nullptr), ERR_BAD_DATA);
  // The free sets its argument to 0, so the old value is kept to show that a second free and a
  // later record with a stale handle are refused.
  const uint32_t kept = converter;
  EXPECT_EQ(NotesGraphicFree(&converter), 0);
  EXPECT_EQ(converter, 0u);
  uint32_t freed = kept;
  EXPECT_EQ(NotesGraphicFree(&freed), ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesGraphicAddRecord(&freed, SIG_CD_BITMAPSEGMENT, header, sizeof header), ERR_INVALID_HANDLE);
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

TEST_F(GraphicWriterTest, AttachedImagesBecomeGraphics) {
  Store(Indexed(4, 4));
  // A real GIF from the ImageMagick convert command, which has to be installed, is filled up to
  // one byte more than a segment holds. The size is still found at its front, so the cases expect
  // 300 x 200.
  const std::string gif = [this] {
    const std::string path = PathIn("pic.gif");
    EXPECT_EQ(testkit::System(("convert -size 300x200 xc:red '" + path + "'").c_str()), 0);
    std::string b = ReadFile(path);
    b.resize(10241, 'Z');  // two segments, the second of one byte
    return b;
  }();
  // No size can be read from these bytes, so the header falls back to the size asked for, or to
  // 100 x 100 when none is given.
  const std::string notImage(5000, 'x');
  ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, "Pic.GIF", gif.data(), static_cast<uint32_t>(gif.size())),
            0);
  ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, "odd.jpg", notImage.data(), 5000), 0);
  // A requested size sets flag 0x01 and goes into the destination size, while a GIF's header keeps
  // the size of the file. A floating alignment adds 0x02, so 64 x 32 with "Right" gives 0x03. An
  // alignment or an alternative text also puts the graphic between a begin and an end record. An
  // unknown name or a type of 5 gives 1028.
  struct Case {
    const char* name;
    uint16_t type, width, height;
    graphicoptions_info options;
    NotesStatus status;
    uint16_t header_width, header_height, dest_width, dest_height;
    uint8_t flags;
    bool bracket;
  } cases[] = {
      {"pic.gif", 1, 0, 0, {}, 0, 300, 200, 0, 0, 0x00, false},
      {"PIC.gif", 1, 64, 32, {nullptr, "Right", nullptr, nullptr, nullptr}, 0, 300, 200, 64, 32, 0x03, true},
      {"odd.jpg", 2, 0, 0, {"alt", nullptr, nullptr, nullptr, nullptr}, 0, 100, 100, 0, 0, 0x00, true},
      {"odd.jpg", 2, 40, 20, {}, 0, 40, 20, 40, 20, 0x01, false},
      {"none.gif", 1, 0, 0, {}, 1028, 0, 0, 0, 0, 0, false},
      {"pic.gif", 5, 0, 0, {}, 1028, 0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    const Image image = Written([&](graphicwriter_info* context) {
      return InsertGraphicFromAttachment(db_->handle(), item_->note, c.name, c.type, context, c.width, c.height,
                                         &c.options);
    });
    ASSERT_EQ(image.status, c.status) << c.name;
    if (c.status != 0) {
      // A refused insert must leave no record at all, not even the begin record.
      EXPECT_TRUE(image.signatures.empty()) << c.name;
      continue;
    }
    const std::string& bytes = c.type == 1 ? gif : notImage;
    EXPECT_EQ(image.type, c.type) << c.name;
    EXPECT_EQ(image.width, c.header_width) << c.name;
    EXPECT_EQ(image.height, c.header_height) << c.name;
    EXPECT_EQ(image.data, bytes) << c.name;
    EXPECT_EQ(image.data_size, bytes.size()) << c.name;
    EXPECT_EQ(image.segments, (bytes.size() + 10239) / 10240) << c.name;
    EXPECT_EQ(image.dest_width, c.dest_width) << c.name;
    EXPECT_EQ(image.dest_height, c.dest_height) << c.name;
    EXPECT_EQ(image.flags, c.flags) << c.name;
    EXPECT_EQ(image.resize, c.dest_width != 0 ? 1 : 0) << c.name;
    EXPECT_EQ(image.signatures.front() == SIG_CD_BEGIN, c.bracket) << c.name;
    EXPECT_EQ(image.signatures.back() == SIG_CD_END, c.bracket) << c.name;
  }
}

TEST_F(GraphicWriterTest, SizesAlignmentAndAttributesOfFileGraphics) {
  Store(Indexed(4, 4));
  const std::string path = PathIn("wide.gif");
  ASSERT_EQ(testkit::System(("convert -size 300x200 xc:red '" + path + "'").c_str()), 0);
  // A height of 50 alone goes into the header beside the file's width, 300 x 50, and sets no flag.
  // "left" and "Right" become a float record with 1 or 2, the vertical words an alignment record,
  // and "baseline" neither; case does not matter. The two spacing texts are joined into one
  // attribute text.
  struct Case {
    uint16_t width, height;
    graphicoptions_info options;
    uint16_t header_width, header_height;
    uint8_t flags;
    int floating, vertical;
    const char* attributes;
  } cases[] = {
      {0, 50, {}, 300, 50, 0, -1, -1, nullptr},
      {0, 0, {nullptr, "Right", nullptr, nullptr, nullptr}, 300, 200, 0x02, 2, -1, nullptr},
      {0, 0, {nullptr, "left", nullptr, nullptr, nullptr}, 300, 200, 0x02, 1, -1, nullptr},
      {0, 0, {nullptr, "absmiddle", nullptr, nullptr, nullptr}, 300, 200, 0, -1, 1, nullptr},
      {0, 0, {nullptr, "TextTop", nullptr, nullptr, nullptr}, 300, 200, 0, -1, 2, nullptr},
      {0, 0, {nullptr, "bottom", nullptr, nullptr, nullptr}, 300, 200, 0, -1, 5, nullptr},
      {0, 0, {nullptr, "baseline", nullptr, nullptr, nullptr}, 300, 200, 0, -1, -1, nullptr},
      {0, 0, {nullptr, nullptr, "5", "3", nullptr}, 300, 200, 0, -1, -1, "hspace='5' vspace='3'"},
  };
  for (const Case& c : cases) {
    const Image image = Written([&](graphicwriter_info* context) {
      return InsertGraphicFromFile(path.c_str(), 1, &context->writer, c.width, c.height, &c.options);
    });
    const char* what = c.options.alignment ? c.options.alignment : "";
    ASSERT_EQ(image.status, 0) << what;
    EXPECT_EQ(image.width, c.header_width) << what;
    EXPECT_EQ(image.height, c.header_height) << what;
    EXPECT_EQ(image.flags, c.flags) << what;
    EXPECT_EQ(image.floating, c.floating) << what;
    EXPECT_EQ(image.vertical, c.vertical) << what;
    if (c.attributes != nullptr) {
      EXPECT_EQ(image.attributes, c.attributes);
      EXPECT_EQ(image.attributes.size(), 21u);
      EXPECT_EQ(image.idname_length, 48u);  // 26 + 21, written with a pad byte
    }
  }
}

// The file writer's border: style 1 and the width text's widths, no colour of its own, then the border style
// text's options; a style text opens the bracket. The memory writer takes no style text and colours the border black
// (an RGB colour).
TEST_F(GraphicWriterTest, BorderStyleTextOfFileGraphics) {
  Store(Indexed(4, 4));
  const std::string path = PathIn("framed.gif");
  ASSERT_EQ(testkit::System(("convert -size 30x20 xc:blue '" + path + "'").c_str()), 0);
  // Without a width text the sides start at 0, so the dotted case has only its top of 4. NONE also
  // takes back the widths, from 5 to 0. An unknown style name leaves style 1 and the widths but
  // still opens the bracket, while an empty style text counts as none.
  struct Case {
    const char* width;
    const char* style;
    bool bracket;
    uint16_t borderStyle, top, left, bottom, right;
    uint16_t flags, shadow, paddingLeft, outerTop;
    uint16_t colourFlags;
    uint32_t rgb;  // 0xRRGGBB
  } cases[] = {
      {"2", nullptr, false, 1, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0},
      {"2", "BorderStyle=DOUBLE BorderColor=red", true, 2, 2, 2, 2, 2, 0, 0, 0, 0, 1, 0xFF0000},
      {nullptr, "BorderStyle=dotted BorderThicknessTop=4 PaddingLeft=6 OuterTop=3", true, 7, 4, 0, 0, 0, 0, 0, 6, 3,
       0, 0},
      {"5", "BorderEffects=DROP_SHADOW BorderShadow=7", true, 1, 5, 5, 5, 5, 1, 7, 0, 0, 0, 0},
      {"5", "BorderStyle=NONE", true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"3", "BorderStyle=unheard-of", true, 1, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0},
      {"3", "", false, 1, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Names the case in each failure message; a null style needs a text of its own to be shown.
    SCOPED_TRACE(c.style != nullptr ? c.style : "(no style)");
    graphicoptions_info options;
    options.border = c.width;
    options.border_style = c.style;
    const Image image = Written([&](graphicwriter_info* context) {
      return InsertGraphicFromFile(path.c_str(), 1, &context->writer, 0, 0, &options);
    });
    ASSERT_EQ(image.status, 0);
    EXPECT_EQ(image.width, 30);
    EXPECT_EQ(image.signatures.front() == SIG_CD_BEGIN, c.bracket);
    EXPECT_EQ(image.signatures.back() == SIG_CD_END, c.bracket);
    // An ASSERT, because the fields below are read at fixed offsets up to byte 46.
    ASSERT_EQ(image.border.size(), 58u);
    const auto* b = reinterpret_cast<const uint8_t*>(image.border.data());
    EXPECT_EQ(le::U32(b, 4), 0u);
    EXPECT_EQ(le::U16(b, 8), c.borderStyle);
    EXPECT_EQ(le::U16(b, 10), c.top);
    EXPECT_EQ(le::U16(b, 12), c.left);
    EXPECT_EQ(le::U16(b, 14), c.bottom);
    EXPECT_EQ(le::U16(b, 16), c.right);
    EXPECT_EQ(le::U16(b, 22), c.flags);
    EXPECT_EQ(le::U16(b, 24), c.shadow);
    EXPECT_EQ(le::U16(b, 28), c.paddingLeft);
    EXPECT_EQ(le::U16(b, 34), c.outerTop);
    // The colour is a flags word at 42 followed by red, green and blue from 44. Flags of 0 mean no
    // colour was given, which tells that case from a black one.
    EXPECT_EQ(le::U16(b, 42), c.colourFlags);
    EXPECT_EQ(static_cast<uint32_t>(b[44]) << 16 | static_cast<uint32_t>(b[45]) << 8 | b[46], c.rgb);
  }
  // Without a width text or a style text there is no border.
  EXPECT_TRUE(Written([&](graphicwriter_info* context) {
                return InsertGraphicFromFile(path.c_str(), 1, &context->writer, 0, 0, nullptr);
              }).border.empty());
  // The memory writer: a black RGB border of the width, the style text not applied and no bracket for it.
  const std::string bytes = ReadFile(path);
  graphicoptions_info options;
  options.border = "4";
  options.border_style = "BorderStyle=DOUBLE BorderColor=red";
  const Image fromMemory = Written([&](graphicwriter_info* context) {
    return InsertGraphicFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &context->writer, 0, 0,
                                   &options, 0);
  });
  ASSERT_EQ(fromMemory.status, 0);
  EXPECT_NE(fromMemory.signatures.front(), SIG_CD_BEGIN);
  ASSERT_EQ(fromMemory.border.size(), 58u);
  const auto* b = reinterpret_cast<const uint8_t*>(fromMemory.border.data());
  EXPECT_EQ(le::U32(b, 4), 0u);
  EXPECT_EQ(le::U16(b, 8), 1);
  // The four widths are neighbouring words at 10, 12, 14 and 16, and a single width text sets them
  // all.
  for (int side = 0; side < 4; ++side) EXPECT_EQ(le::U16(b, 10 + 2 * side), 4);
  // The flag is 1 although the colour is black; the file writer without a colour leaves both at 0.
  EXPECT_EQ(le::U16(b, 42), 1);
  EXPECT_EQ(static_cast<uint32_t>(b[44]) << 16 | static_cast<uint32_t>(b[45]) << 8 | b[46], 0u);
}

}  // namespace
}  // namespace enginetest
