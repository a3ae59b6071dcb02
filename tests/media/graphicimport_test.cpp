// Image files appended at a chunk as native graphics (the import action), saved and read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "editing/engine_fixture.h"
#include "media/graphicimport.h"
#include "testkit/shell.h"

namespace enginetest {
namespace {

// Runs image files through AppendGraphic and checks the composite data records that reach the
// saved item. Fresh builds a two-paragraph item with native image import switched on, Made
// produces an image with the convert tool, and after Save the Stored method folds the item's
// records into one Graphic that the tests compare with the file's bytes. Saving has to come before
// Stored, because the records are taken from the stored values and not from the chunk. Refused
// files are checked the other way round: the record dump must be the same before and after.
class GraphicImportTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Fresh();
  }
  // A new note with one text paragraph, its item importing native images.
  void Fresh() {
    // The import flag is a field of item_, so it is set again after MakeItem for each new item.
    DropItem();
    MakeItem(TextParagraphs(2));
    item_->import_native_images = 1;
  }
  // Returns the bytes exactly as they lie in the file, so a test can compare them with the stored
  // segments. Padding only lengthens: a file already at padTo bytes or more keeps its size. A
  // failing convert is recorded by EXPECT and does not stop the test.
  std::string Made(const std::string& arguments, const std::string& file, size_t padTo = 0) {
    const std::string path = PathIn(file);
    EXPECT_EQ(testkit::System(("convert " + arguments + " '" + path + "' 2>/dev/null").c_str()), 0);
    std::string bytes = ReadFile(path);
    if (bytes.size() < padTo) bytes.resize(padTo, '\x5A');
    WriteFile(file, bytes);
    return bytes;
  }
  // What one stored image amounts to. Header fields hold the values of the last image header met,
  // while segments and data grow in record order.
  struct Graphic {
    uint16_t type = 0, width = 0, height = 0;
    uint32_t data_size = 0, seg_count = 0;
    std::string data;
    std::vector<std::pair<uint16_t, uint16_t>> segments;  // DataSize, SegSize
    std::string alt;
    bool extended = false;
    std::string dump;
  };
  // The stored records, read by their header forms (long records included).
  std::vector<StoredRecord> Records() const {
    std::vector<StoredRecord> out;
    for (const Bytes& v : StoredValues()) {
      // The first two bytes of a stored value come before its records.
      size_t at = 2;
      while (at + 2 <= v.size()) {
        uint16_t sig = le::U16(v.data(), at);
        uint32_t length;
        // The high byte of the signature word tells the header form: FF means a 16-bit length
        // follows, 00 a 32-bit one, and another value is itself the length. The word 0x0281, for
        // instance, is signature 0x81 with length 2.
        if ((sig & 0xFF00) == 0xFF00) {
          length = le::U16(v.data(), at + 2);
        } else if ((sig & 0xFF00) == 0 && at + 6 <= v.size()) {  // long form: a 32-bit length follows
          length = le::U32(v.data(), at + 2);
        } else {
          sig &= 0xFF;
          length = v[at + 1];
        }
        // A length below 2 would keep the loop in place or inside the same header, and one past
        // the end would read outside the value. Either ends this value, and the next one is still
        // read.
        if (length < 2 || at + length > v.size()) break;
        out.push_back({sig, Bytes(v.begin() + at, v.begin() + at + length)});
        // Records start at even offsets, so a record of 7 bytes is followed by one pad byte, which
        // is not copied into its bytes.
        at += length + (length & 1);
      }
    }
    return out;
  }
  Graphic Stored() {
    Graphic g;
    const auto records = Records();
    g.dump = DumpRecords(records);
    for (const StoredRecord& r : records) {
      // Offsets count from the start of the record, so the fields of the long image records begin
      // at 6, after the signature word and the 32-bit length.
      const uint8_t* p = r.bytes.data();
      if (r.signature == SIG_CD_IMAGEHEADER) {
        g.type = le::U16(p, 6);
        g.width = le::U16(p, 8);
        g.height = le::U16(p, 10);
        g.data_size = le::U32(p, 12);
        g.seg_count = le::U32(p, 16);
      } else if (r.signature == SIG_CD_IMAGESEGMENT) {
        const uint16_t n = le::U16(p, 6);
        g.segments.push_back({n, le::U16(p, 8)});
        // Only DataSize bytes are taken. The pad byte of an odd segment is counted in SegSize and
        // must not get into the joined data.
        g.data.append(reinterpret_cast<const char*>(p) + 10, n);
      } else if (r.signature == SIG_CD_ALTTEXT) {
        // The alternative text has a short header: its text length is at 4 and the text starts at
        // 12.
        g.alt.assign(reinterpret_cast<const char*>(p) + 12, le::U16(p, 4));
      } else if (r.signature == SIG_CD_IMAGEHEADER2) {
        g.extended = true;
      }
    }
    return g;
  }
};

TEST_F(GraphicImportTest, ImageFilesBecomeNativeGraphics) {
  struct Case {
    const char* arguments;
    const char* file;
    size_t pad;
    uint16_t type, width, height;
  } cases[] = {{"-size 300x200 xc:red", "a.gif", 0, 1, 300, 200},
               {"-size 300x200 xc:red", "b.gif", 10241, 1, 300, 200},
               {"-size 64x48 gradient:", "c.jpg", 0, 2, 64, 48},
               {"-size 65x33 gradient: -interlace JPEG", "d.jpeg", 0, 2, 65, 33},
               {"-size 7x9 xc:blue", "e.png", 0, 3, 7, 9}};
  for (const Case& c : cases) {
    // A new item per case, since Stored would otherwise join the segments of several images.
    Fresh();
    const std::string bytes = Made(c.arguments, c.file, c.pad);
    ZeltoRTChunk* chunk = Define("Paragraph 2");
    ASSERT_EQ(chunk->AppendGraphic(nullptr, PathIn(c.file).c_str(), "AltText=logo"), 0) << c.file;
    Save();
    const Graphic g = Stored();
    EXPECT_EQ(g.type, c.type) << c.file << " " << g.dump;
    EXPECT_EQ(g.width, c.width) << c.file;
    EXPECT_EQ(g.height, c.height) << c.file;
    EXPECT_EQ(g.data, bytes) << c.file;
    // Segments hold up to 10240 bytes, and the division rounds up: 10241 bytes give 20480 / 10240
    // = 2 segments.
    EXPECT_EQ(g.segments.size(), (bytes.size() + 10239) / 10240) << c.file;
    // For PNG the size in the classic header stays 0 and a second header record is present; GIF
    // and JPEG carry the byte count and have no such record.
    EXPECT_EQ(g.data_size, c.type == 3 ? 0u : bytes.size()) << c.file;
    EXPECT_EQ(g.extended, c.type == 3) << c.file;
    EXPECT_EQ(g.alt, "logo") << c.file;
    if (c.pad == 10241) {
      // The one byte left over has DataSize 1 and SegSize 2.
      EXPECT_EQ(g.segments.back(), (std::pair<uint16_t, uint16_t>(1, 2)));
    }
  }
}

// Files larger than the part read before the records are written: read as the segments take them, or whole when
// the frame header lies beyond that part (comment segments before it). The stored bytes are the file's.
TEST_F(GraphicImportTest, LargeImageFilesAreStoredWhole) {
  struct Case {
    const char* arguments;
    const char* file;
    size_t pad;         // the file is padded to this many bytes (odd: the last segment has a pad byte)
    int comments;       // 64 KB comment segments put before the frame header
    uint16_t type, width, height;
  } cases[] = {{"-size 500x400 xc: +noise Random -quality 100", "big.jpg", 900001, 0, 2, 500, 400},
               {"-size 300x200 xc: +noise Random -quality 100", "late.jpg", 0, 6, 2, 300, 200},
               {"-size 640x480 xc: +noise Random", "big.png", 0, 0, 3, 640, 480}};
  for (const Case& c : cases) {
    Fresh();
    std::string bytes = Made(c.arguments, c.file, c.pad);
    if (c.comments > 0) {
      std::string comments;
      for (int i = 0; i < c.comments; ++i) {
        // A JPEG comment is the marker FF FE and a length that counts its own two bytes, so FFFF
        // leaves 65533 bytes of text. Six of them move the frame header back by 6 * 65537 = 393222
        // bytes. A different letter in each makes swapped or repeated blocks visible.
        comments += std::string("\xFF\xFE\xFF\xFF", 4);
        comments += std::string(65533, static_cast<char>('a' + i));
      }
      bytes.insert(2, comments);  // after the start-of-image marker
      WriteFile(c.file, bytes);
    }
    // The size of convert's output is not fixed here; a small file would pass without testing the
    // reading in parts.
    ASSERT_GT(bytes.size(), 300000u) << c.file;
    ASSERT_EQ(Define("Paragraph 2")->AppendGraphic(nullptr, PathIn(c.file).c_str(), nullptr), 0) << c.file;
    Save();
    const Graphic g = Stored();
    EXPECT_EQ(g.type, c.type) << c.file;
    EXPECT_EQ(g.width, c.width) << c.file;
    EXPECT_EQ(g.height, c.height) << c.file;
    // EXPECT_TRUE keeps hundreds of kilobytes out of the failure message.
    EXPECT_TRUE(g.data == bytes) << c.file << ": " << g.data.size() << " bytes stored of " << bytes.size();
    ASSERT_EQ(g.segments.size(), (bytes.size() + 10239) / 10240) << c.file;
    EXPECT_EQ(g.seg_count, c.type == 3 ? 0u : g.segments.size()) << c.file;
    EXPECT_EQ(g.data_size, c.type == 3 ? 0u : bytes.size()) << c.file;
    // What the full segments leave over: 900001 bytes make 88 segments, the last with 900001 - 87
    // * 10240 = 9121 bytes and SegSize 9122.
    const uint16_t last = static_cast<uint16_t>(bytes.size() - (g.segments.size() - 1) * 10240);
    EXPECT_EQ(g.segments.back(), (std::pair<uint16_t, uint16_t>(last, static_cast<uint16_t>(last + (last & 1)))))
        << c.file;
  }
}

TEST_F(GraphicImportTest, RefusedImagesWriteNothing) {
  // The cases share one item that is saved once at the end, so records left behind by a refused
  // file show up in the final comparison.
  const auto before = DumpRecords(Records());
  std::string random(5000, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 37 + 11);
  std::string large = "\x89PNG";  // the signature and no image, longer than the part read before the records
  while (large.size() < 400000) large += random;
  // The status tells the reasons apart: 263 for a GIF that ends after its signature, 257 for
  // content that is no usable image despite its .png name, and below 259 for a file that does not
  // exist.
  struct Case {
    const char* file;
    std::string bytes;
    NotesStatus status;
  } cases[] = {{"short.gif", "GIF89a", 263},
               {"random.png", random, 257},
               {"nopng.png", "\x88PNG" + random, 257},
               {"large.png", large, 257}};
  for (const Case& c : cases) {
    WriteFile(c.file, c.bytes);
    ZeltoRTChunk* chunk = Define("Paragraph 2");
    EXPECT_EQ(chunk->AppendGraphic(nullptr, PathIn(c.file).c_str(), nullptr), c.status) << c.file;
  }
  EXPECT_EQ(Define("Paragraph 2")->AppendGraphic(nullptr, PathIn("missing.gif").c_str(), nullptr), 259);
  Save();
  EXPECT_EQ(DumpRecords(Records()), before);
}

}  // namespace
}  // namespace enginetest
