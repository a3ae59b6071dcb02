// Image data exported from stored graphics and image resources, base64 of resources, and resources made from
// stored graphics, all read back from the store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/imageexport.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/cdlist.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "media/imageseg.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/shell.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The i / 977 term shifts the sequence by one every 977 bytes, so it does not simply repeat every
// 256, and a dropped, repeated or swapped stretch shows up in a comparison. With seed 3, byte 0 is
// 3, byte 1 is 134 and byte 977 is 247.
std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 977 + seed) & 0xFF);
  return s;
}

// CDGRAPHIC (destination size given), CDIMAGEHEADER, the extended header for PNG, segments of `segment` bytes.
Bytes GraphicRecords(uint16_t type, const std::string& bytes, uint16_t segment = kImageSegmentMaxData,
                     uint16_t destWidth = 0) {
  testkit::CdBuilder b;
  CDGRAPHIC g{};
  g.Version = 2;
  g.DestWidth = destWidth;
  // One argument serves both sides: a given size makes a square and sets Resize, and 0 leaves all
  // three words zero.
  g.DestHeight = destWidth;
  g.Resize = destWidth ? 1 : 0;
  b.Struct(SIG_CD_GRAPHIC, g);
  CDIMAGEHEADER ih{};
  ih.ImageType = type;
  ih.Width = ih.Height = 7;
  // Rounds up so that a short last piece counts as a segment: 20,007 bytes at 10,240 give 2. The
  // segment size must not be 0, and empty bytes give no segments.
  const uint32_t count = static_cast<uint32_t>((bytes.size() + segment - 1) / segment);
  // For PNG the size and the count stay zero here and travel in the extended header below, so a
  // reader that trusts this record alone finds no data.
  ih.ImageDataSize = type == kImagePNG ? 0 : static_cast<uint32_t>(bytes.size());
  ih.SegCount = type == kImagePNG ? 0 : count;
  b.Struct(SIG_CD_IMAGEHEADER, ih);
  if (type == kImagePNG) {
    // Of the 18 bytes, 10 are filled: a 16-bit 4 at offset 0, the byte size at 2 and the segment
    // count at 6. The rest stay zero.
    std::string ext(18, '\0');
    le::PutU16(ext.data(), 0, 4);
    le::PutU32(ext.data(), 2, static_cast<uint32_t>(bytes.size()));
    le::PutU32(ext.data(), 6, count);
    b.Record(SIG_CD_IMAGEHEADER2, ext);
  }
  for (size_t at = 0; at < bytes.size(); at += segment) {
    const std::string piece = bytes.substr(at, segment);
    CDIMAGESEGMENT s{};
    // DataSize is the true length and SegSize is that length rounded up to even, with one zero
    // byte appended to match. A last piece of 9,767 bytes is stored as 9,768, and a reader must
    // take DataSize or it gains a byte.
    s.DataSize = static_cast<uint16_t>(piece.size());
    s.SegSize = static_cast<uint16_t>(piece.size() + (piece.size() & 1));
    b.Struct(SIG_CD_IMAGESEGMENT, s, piece + std::string(piece.size() & 1, '\0'));
  }
  return b.Records();
}

// The view owns nothing, so the vector must outlive its use.
std::string_view View(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Holds one loaded document at a time: note_, item_ and list_ belong together, are filled by
// StoreAndLoad and released by Unload. Record nodes handed to a test belong to list_, so the next
// StoreAndLoad makes them dangle.
class ImageExportTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    session_ = NewSession();
    db_ = std::make_unique<testkit::TestDb>("images.nsf");
  }
  void TearDown() override {
    // The document goes first, since releasing its list takes the session and its note is open in
    // the database.
    Unload();
    db_.reset();
    session_.reset();
    ZeltoTest::TearDown();
  }

  // Saves a document whose "Body" holds the records, then loads that item back into a record list.
  cdrecord_info* StoreAndLoad(const Bytes& records) {
    Unload();
    const NOTEID id = db_->Note().RichText("Body", View(records)).Save();
    // The checks here are EXPECT because gtest's ASSERT needs a function returning void. A failure
    // therefore runs on, and tests guard by asserting that the returned node is not null.
    EXPECT_NE(id, 0u);
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &note_), 0);
    item_ = new ZeltoRTItem(session_.get());
    EXPECT_EQ(item_->ConnectBackend(note_, "Body", 0), 0);
    list_ = LoadRecordList(item_, 0, NULLHANDLE, nullptr);
    return list_ != nullptr ? list_->first : nullptr;
  }
  void Unload() {
    // The list is released before the item it was loaded from, and the note is closed last. Each
    // member is reset afterwards, so a second call, as from TearDown after a test that loaded
    // nothing, does no harm.
    if (list_ != nullptr) DestroyRecordList(session_.get(), list_);
    list_ = nullptr;
    // The fixture opened the note and closes it itself below, so the item is marked as holding
    // borrowed handles before it is deleted.
    if (item_ != nullptr && item_->state != nullptr) item_->state->borrowed_handles = 1;
    delete item_;
    item_ = nullptr;
    if (note_ != NULLHANDLE) NotesCloseNote(note_);
    note_ = NULLHANDLE;
  }
  // Builds a resource by hand, without CreateImageResourceFromGraphic, so the export and encoding
  // tests do not depend on that function.
  NOTEID Resource(const std::string& name, const Bytes& records) {
    return db_->Note()
        .Class(kNoteClassForm)
        .Text("$TITLE", name)
        .Text("$Flags", "i")
        .RichText("$ImageData", View(records))
        .Save();
  }
  // The search starts at n itself, so a node that already matches is returned. The result is null
  // when the chain runs out.
  static cdrecord_info* Find(cdrecord_info* n, uint16_t signature) {
    while (n != nullptr && n->signature != signature) n = n->next;
    return n;
  }
  // A pipe that cannot be opened gives an empty string and no failure of its own, so callers have
  // to check the text. A command that exits with anything but 0 fails the test, yet its output is
  // still returned.
  std::string Shell(const std::string& command) {
    FILE* p = testkit::Popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p != nullptr) {
      EXPECT_EQ(::pclose(p), 0) << command;
    }
    return out;
  }
  // A real PNG made by ImageMagick.
  std::string MadePng() {
    // The fixed seed makes the random plasma repeatable, and its noise compresses badly enough to
    // give a file of some size.
    const std::string path = PathIn("made.png");
    EXPECT_EQ(testkit::System(("convert -seed 7 -size 80x60 plasma:fractal '" + path + "' 2>/dev/null").c_str()), 0);
    return ReadFile(path);
  }

  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<testkit::TestDb> db_;
  NOTEHANDLE note_ = NULLHANDLE;
  ZeltoRTItem* item_ = nullptr;
  cdlist_info* list_ = nullptr;
};

TEST_F(ImageExportTest, GraphicsExportTheirDataBytes) {
  const std::string png = MadePng();
  // More than 10,240 bytes means at least two segments, so the export has to join pieces.
  ASSERT_GT(png.size(), 10240u);
  const std::string gif = "GIF89a" + Pattern(20001, 3);
  // A segment whose DataSize claims more than its record holds gives only what the record holds.
  testkit::CdBuilder damaged;
  damaged.Struct(SIG_CD_GRAPHIC, CDGRAPHIC{}).Struct(SIG_CD_IMAGEHEADER, CDIMAGEHEADER{});
  CDIMAGESEGMENT lying{};
  // The payload is 6 bytes against a claim of 5,000. The image header's own size and count are
  // zero here, and the export is still expected to succeed from the segment.
  lying.DataSize = 5000;
  lying.SegSize = 5000;
  damaged.Struct(SIG_CD_IMAGESEGMENT, lying, "GIF89a");
  // The first argument is taken by value, so gifRecords stays unchanged for the cases that use it
  // again.
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Bytes gifRecords = GraphicRecords(kImageGIF, gif);
  struct Case {
    const char* name;
    Bytes records;
    NotesStatus status;
    std::string bytes;
  } cases[] = {
      {"png (extended header skipped)", GraphicRecords(kImagePNG, png), 0, png},
      {"gif", gifRecords, 0, gif},
      {"text before the image", join(testkit::CdBuilder().Text("caption").Records(), gifRecords), 1028, ""},
      {"paragraph before the image", join(testkit::CdBuilder().Paragraph().Records(), gifRecords), 1028, ""},
      {"header without data",
       testkit::CdBuilder().Struct(SIG_CD_GRAPHIC, CDGRAPHIC{}).Struct(SIG_CD_IMAGEHEADER, CDIMAGEHEADER{}).Records(),
       1028, ""},
      {"damaged size", damaged.Records(), 0, "GIF89a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cdrecord_info* first = StoreAndLoad(c.records);
    ASSERT_NE(first, nullptr);
    const std::string out = PathIn("out.bin");
    // All cases share one path. Without the removal, a file from an earlier case would defeat the
    // check that a failed export leaves none.
    std::remove(out.c_str());
    // The chain must begin with the graphic: a text or paragraph record ahead of it gives 1028, as
    // the export does not search forward.
    ASSERT_EQ(ExportGraphicToFile(session_.get(), out.c_str(), first), c.status);
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(out), c.bytes);
      // The file is readable and writable by its owner alone.
      EXPECT_EQ(Shell("stat -c %a '" + out + "'"), "600\n");
    } else {
      EXPECT_NE(::access(out.c_str(), F_OK), 0);
    }
  }
  cdrecord_info* first = StoreAndLoad(GraphicRecords(kImageGIF, gif));
  // A path that cannot be written gives the same 1028 as an unusable chain, so the status does not
  // tell the two apart.
  EXPECT_EQ(ExportGraphicToFile(session_.get(), PathIn("no/such/dir/x.gif").c_str(), first), 1028);
  EXPECT_EQ(ExportGraphicToFile(session_.get(), "", first), 1028);
}

TEST_F(ImageExportTest, BitmapsExportAsGifsOfTheirPixels) {
  std::string pixels;
  // One byte per pixel, row by row, each an index into the three-colour palette: the first row is
  // 0 1 2 0 1 2 0 1 and the next starts at 1, which makes diagonal stripes.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) pixels += static_cast<char>((x + y) % 3);
  cdrecord_info* first = StoreAndLoad(testkit::CdBuilder().Bitmap(8, 6, 8, pixels, {{0, 255, 0, 0}, {0, 0, 255, 0},
                                                                                     {0, 0, 0, 255}}).Records());
  ASSERT_NE(first, nullptr);
  // The first argument here is the address of a struct whose first member is the session pointer,
  // where the image segment tests pass the session itself.
  struct {
    LSXLsiSession* session;
  } context{session_.get()};
  const std::string out = PathIn("bitmap.gif");
  ASSERT_EQ(ExportGraphicToFile(&context, out.c_str(), first), 0);
  EXPECT_EQ(Shell("identify -format '%m %w %h' '" + out + "'"), "GIF 8 6");
}

TEST_F(ImageExportTest, CopyTakesOnlyTheExactSize) {
  // The total is 10,240 + 57 = 10,297 bytes: one full segment and a second of exactly one 57-byte
  // base64 line.
  const std::string gif = "GIF89a" + Pattern(10240 + 57 - 6, 5);
  cdrecord_info* first = StoreAndLoad(GraphicRecords(kImageGIF, gif));
  ASSERT_NE(first, nullptr);
  const uint32_t n = static_cast<uint32_t>(gif.size());
  struct Case {
    uint32_t size;
    uint32_t result;
  } cases[] = {{n, n}, {n - 1, 0}, {n + 1, 0}};
  for (const Case& c : cases) {
    // The filler value marks bytes that the copy has not touched, and the 8 spare bytes leave room
    // for the terminator and for guard bytes behind it.
    std::string buffer(n + 8, '\x77');
    EXPECT_EQ(CopyImageDataToBuffer(first, reinterpret_cast<uint8_t*>(buffer.data()), c.size), c.result);
    if (c.result != 0) {
      EXPECT_EQ(buffer.substr(0, n), gif);
      // A zero follows the data, so the caller's buffer needs size + 1 bytes.
      EXPECT_EQ(buffer[n], '\0');
    } else {
      // A size that does not match clears size + 1 bytes instead of leaving a partial image.
      EXPECT_EQ(buffer.substr(0, c.size + 1), std::string(c.size + 1, '\0')) << c.size;
    }
    // Guard bytes start after the larger of the two sizes and its terminator: 7 of them for n and
    // n - 1, 6 for n + 1.
    EXPECT_EQ(buffer.substr(c.size + 1 > n + 1 ? c.size + 1 : n + 1), std::string(n + 8 - std::max(c.size, n) - 1, '\x77'));
  }
  // Through the loaded chain the base64 window reader sees the same bytes: 10,203 in place, then 37 + 20 copied.
  cdrecord_info* node = Find(first, SIG_CD_IMAGESEGMENT);
  // The node and the position together are the reader's cursor. Each call moves them on, so they
  // must be carried unchanged from one call to the next.
  uint32_t position = 0;
  const uint8_t* window = nullptr;
  uint8_t scratch[64];
  // 10,240 = 179 * 57 + 37, so 179 whole lines can be read straight from the segment and 37 bytes
  // wait for the next call.
  ASSERT_EQ(GetImageSegmentWindow(57, &node, &position, &window, scratch), 10203);
  EXPECT_EQ(std::memcmp(window, gif.data(), 10203), 0);
  // A line that crosses two segments has no contiguous source, so it is put together in scratch,
  // which must hold at least 57 bytes.
  ASSERT_EQ(GetImageSegmentWindow(57, &node, &position, &window, scratch), 57);
  EXPECT_EQ(window, scratch);
  EXPECT_EQ(std::memcmp(scratch, gif.data() + 10203, 57), 0);
  // The second segment had 57 bytes and gave 20 to the line before, which leaves 37. They start at
  // 10,203 + 57 = 10,260 and end at 10,297, the end of the image.
  ASSERT_EQ(GetImageSegmentWindow(57, &node, &position, &window, scratch), 37);  // the tail of the second segment
  EXPECT_EQ(std::memcmp(scratch, gif.data() + 10260, 37), 0);
  EXPECT_EQ(GetImageSegmentWindow(57, &node, &position, &window, scratch), 0);

  cdrecord_info* text = StoreAndLoad(testkit::CdBuilder().Text("no image").Records());
  // Eight bytes are just enough for size 7 and the zero behind it.
  char buffer[8] = "abcdefg";
  EXPECT_EQ(CopyImageDataToBuffer(text, reinterpret_cast<uint8_t*>(buffer), 7), 0u);
  EXPECT_EQ(CopyImageDataToBuffer(nullptr, reinterpret_cast<uint8_t*>(buffer), 7), 0u);
  EXPECT_EQ(CopyImageDataToBuffer(text, nullptr, 7), 0u);
}

TEST_F(ImageExportTest, ImageResourcesExportToFiles) {
  const std::string png = MadePng();
  Resource("made.png", GraphicRecords(kImagePNG, png));
  Resource("logo.gif", GraphicRecords(kImageGIF, "GIF89a-bytes"));
  // This resource can be found by name but has no image behind its graphic, and it is expected to
  // give the same 1028 as a missing name.
  Resource("empty.gif", testkit::CdBuilder().Struct(SIG_CD_GRAPHIC, CDGRAPHIC{}).Records());
  struct Case {
    const char* name;
    NotesStatus status;
    std::string bytes;
  } cases[] = {{"made.png", 0, png}, {"LOGO.GIF", 0, "GIF89a-bytes"}, {"empty.gif", 1028, ""},
               {"missing.gif", 1028, ""}, {"", 1028, ""}};
  // LOGO.GIF stands for the stored logo.gif: the lookup ignores case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = PathIn("resource.out");
    std::remove(out.c_str());
    EXPECT_EQ(ExportImageResourceToFile(session_.get(), "", db_->path().c_str(), c.name, out.c_str()), c.status);
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(out), c.bytes);
      EXPECT_EQ(Shell("cmp '" + out + "' '" + WriteFile("expected.bin", c.bytes) + "' && echo same"), "same\n");
    }
  }
  // A null session has a status of its own, 263, even though the resource exists.
  EXPECT_EQ(ExportImageResourceToFile(nullptr, "", db_->path().c_str(), "logo.gif", PathIn("x").c_str()), 263);
}

TEST_F(ImageExportTest, EncodedResourcesMatchBase64Tool) {
  const std::string png = MadePng();
  const std::string big = "GIF89a" + Pattern(60000, 9);
  Resource("made.png", GraphicRecords(kImagePNG, png));
  Resource("big.gif", GraphicRecords(kImageGIF, big));
  WriteFile("made.copy", png);
  WriteFile("big.copy", big);
  // With -w0 the tool writes one unbroken line and no newline at the end, so its output can be
  // compared with the encoded text directly.
  const std::string pngBase64 = Shell("base64 -w0 '" + PathIn("made.copy") + "'");
  const std::string bigBase64 = Shell("base64 -w0 '" + PathIn("big.copy") + "'");
  ASSERT_FALSE(pngBase64.empty());

  uint32_t length = 0;
  // Starts at a value that is neither heap, so the checks prove it was set: 0 is the pool, 1 the
  // system heap.
  int heap = -1;
  char* text = EncodeImageResource(session_.get(), db_->handle(), "made.png", nullptr, &length, &heap, "CUSTOM,",
                                   kBase64Lf, 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "CUSTOM," + pngBase64);
  // The length leaves out the prefix: the string is 7 characters longer than the number reported.
  EXPECT_EQ(length, pngBase64.size());
  EXPECT_EQ(heap, 0);
  // The heap value has to go back with the text, as it tells the release which allocator the text
  // came from.
  FreeEncodedImageResource(session_.get(), text, heap);

  // Above the pool's limit: the system heap when the caller allows it, else the pool.
  text = EncodeImageResource(session_.get(), db_->handle(), "big.gif", nullptr, &length, &heap, nullptr, kBase64Lf,
                             0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(heap, 1);
  EXPECT_EQ(std::string(text), bigBase64);
  FreeEncodedImageResource(session_.get(), text, heap);
  // With no heap pointer the caller cannot learn of a system heap block, so the text comes from
  // the pool and is released below as heap 0.
  text = EncodeImageResource(session_.get(), db_->handle(), "big.gif", nullptr, nullptr, nullptr, "x", kBase64Json, 1,
                             nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 'x');
  EXPECT_GT(std::strlen(text), bigBase64.size());
  FreeEncodedImageResource(session_.get(), text, 0);

  // Onto a file: the prefix and the text; the result is null.
  const std::string path = PathIn("encoded.txt");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(EncodeImageResource(session_.get(), db_->handle(), "made.png", f, &length, nullptr, "CUSTOM,", kBase64Lf,
                                0, nullptr),
            nullptr);
  // Closing flushes the stream, so the file is complete before it is read.
  std::fclose(f);
  EXPECT_EQ(ReadFile(path), "CUSTOM," + pngBase64);

  // The cast gives the list one element type; a bare nullptr beside string literals would not let
  // it be deduced.
  for (const char* name : {"missing.png", "", static_cast<const char*>(nullptr)})
    EXPECT_EQ(EncodeImageResource(session_.get(), db_->handle(), name, nullptr, &length, &heap, "CUSTOM,", kBase64Lf,
                                  0, nullptr),
              nullptr);
}

TEST_F(ImageExportTest, ResourcesAreMadeFromStoredGraphics) {
  const std::string png = MadePng();
  // The 300 gives the graphic a destination size and a resize word, so their clearing in the
  // resource can be seen further down.
  cdrecord_info* first = StoreAndLoad(GraphicRecords(kImagePNG, png, kImageSegmentMaxData, 300));
  cdrecord_info* graphic = Find(first, SIG_CD_GRAPHIC);
  ASSERT_NE(graphic, nullptr);
  ASSERT_EQ(CreateImageResourceFromGraphic("made.png", graphic, db_->handle(), 0), 0);
  const std::string out = PathIn("resource.png");
  ASSERT_EQ(ExportImageResourceToFile(session_.get(), "", db_->path().c_str(), "made.png", out.c_str()), 0);
  EXPECT_EQ(ReadFile(out), png);

  // Kept to the end of the test, to show that replacing the resource removes this very note.
  NOTEID id = 0;
  ASSERT_EQ(NotesFindDesignNoteByFlags(db_->handle(), "made.png", kNoteClassForm, "+i", &id, 0), 0);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
  char text[64];
  NotesGetItemText(note, "$Flags", text, sizeof text);
  EXPECT_STREQ(text, "34CiQP");
  NotesGetItemText(note, "$ImageNames", text, sizeof text);
  EXPECT_STREQ(text, "made.png");
  // Starts at -1 so that a stored 0 differs from a value never written.
  double number = -1;
  EXPECT_TRUE(NotesGetItemNumber(note, "$ImagesWide", &number));
  EXPECT_EQ(number, 1);
  EXPECT_TRUE(NotesGetItemNumber(note, "$ImagesColorize", &number));
  EXPECT_EQ(number, 0);
  uint16_t klass = 0;
  NotesGetNoteHeader(note, kNoteFieldClass, &klass);
  EXPECT_EQ(klass, kNoteClassForm);
  NotesCloseNote(note);
  // The stored CDGRAPHIC has lost its destination size and resize word; the rest is the graphic's.
  {
    ZeltoRTItem resource(session_.get());
    ASSERT_EQ(resource.ConnectImageResource("", db_->path().c_str(), "made.png", nullptr), 0);
    cdlist_info* stored = LoadRecordList(&resource, 0, NULLHANDLE, nullptr);
    ASSERT_NE(stored, nullptr);
    std::string sigs;
    for (cdrecord_info* n = stored->first; n; n = n->next) sigs += std::to_string(n->signature) + " ";
    // The order is that of GraphicRecords: graphic, image header, extended header, then one 124
    // for every 10,240 bytes or part of them.
    std::string want = "153 125 82 ";
    for (size_t at = 0; at < png.size(); at += kImageSegmentMaxData) want += "124 ";
    EXPECT_EQ(sigs, want);
    // The node's data begins where CDGRAPHIC does, so the structure's offsets apply to it
    // directly.
    const uint8_t* g = stored->first->data;
    EXPECT_EQ(le::U16(g, offsetof(CDGRAPHIC, DestWidth)), 0);
    EXPECT_EQ(le::U16(g, offsetof(CDGRAPHIC, DestHeight)), 0);
    EXPECT_EQ(le::U16(g, offsetof(CDGRAPHIC, Resize)), 0);
    EXPECT_EQ(g[offsetof(CDGRAPHIC, Version)], 2);
    DestroyRecordList(session_.get(), stored);
  }

  // An existing name is kept without the replace flag, and replaced (one resource) with it.
  cdrecord_info* other = StoreAndLoad(GraphicRecords(kImageGIF, "GIF89a-new"));
  // Keeping the existing resource still answers 0, so the status does not say whether anything was
  // made. The different case of the name shows that the match ignores it.
  ASSERT_EQ(CreateImageResourceFromGraphic("MADE.png", Find(other, SIG_CD_GRAPHIC), db_->handle(), 0), 0);
  ASSERT_EQ(ExportImageResourceToFile(session_.get(), "", db_->path().c_str(), "made.png", out.c_str()), 0);
  EXPECT_EQ(ReadFile(out), png);
  ASSERT_EQ(CreateImageResourceFromGraphic("made.png", Find(other, SIG_CD_GRAPHIC), db_->handle(), 1), 0);
  ASSERT_EQ(ExportImageResourceToFile(session_.get(), "", db_->path().c_str(), "made.png", out.c_str()), 0);
  EXPECT_EQ(ReadFile(out), "GIF89a-new");
  EXPECT_NE(NotesOpenNote(db_->handle(), id, 0, &note), 0);  // the old resource is gone

  // Shapes that are not a graphic with its image give 1028 and make nothing.
  cdrecord_info* bad = StoreAndLoad(
      testkit::CdBuilder().Struct(SIG_CD_GRAPHIC, CDGRAPHIC{}).Struct(SIG_CD_IMAGEHEADER, CDIMAGEHEADER{}).Records());
  // The replace flag is set, yet a graphic and header without segments are refused before a note
  // is made, as the failed lookup below confirms.
  EXPECT_EQ(CreateImageResourceFromGraphic("bad.gif", bad, db_->handle(), 1), 1028);
  EXPECT_EQ(CreateImageResourceFromGraphic("bad.gif", nullptr, db_->handle(), 1), 1028);
  EXPECT_NE(NotesFindDesignNoteByFlags(db_->handle(), "bad.gif", kNoteClassForm, "+i", &id, 0), 0);
}

TEST_F(ImageExportTest, LargeGraphicsSpreadOverSeveralImageDataItems) {
  // 150,006 bytes make 14 full segments and one of 6,646.
  const std::string gif = "GIF89a" + Pattern(150000, 11);
  cdrecord_info* first = StoreAndLoad(GraphicRecords(kImageGIF, gif));
  ASSERT_EQ(CreateImageResourceFromGraphic("wide.gif", first, db_->handle(), 0), 0);
  NOTEID id = 0;
  ASSERT_EQ(NotesFindDesignNoteByFlags(db_->handle(), "wide.gif", kNoteClassForm, "+i", &id, 0), 0);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  int items = 0;
  NotesStatus st = NotesGetItemInfo(note, "$ImageData", &item, nullptr, &value, &length);
  while (st == 0) {
    ++items;
    // Four segment records take 41,000 bytes, and a fifth would bring them to 51,250, over the
    // limit of 49,022. Fifteen therefore split as 4, 4, 4 and 3.
    EXPECT_LE(length, 49022u + 2);
    // The item found last is both the starting point and the place for the next one; a status
    // other than 0 ends the walk.
    st = NotesGetNextItemInfo(note, item, "$ImageData", &item, nullptr, &value, &length);
  }
  NotesCloseNote(note);
  EXPECT_EQ(items, 4);  // 15 segments of 10,250 bytes, four to an item
  const std::string out = PathIn("wide.out");
  // The export has to run on across all the items in their order to give the image back whole.
  ASSERT_EQ(ExportImageResourceToFile(session_.get(), "", db_->path().c_str(), "wide.gif", out.c_str()), 0);
  EXPECT_EQ(ReadFile(out), gif);
}

}  // namespace
