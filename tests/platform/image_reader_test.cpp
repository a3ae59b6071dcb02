// The platform's image reader on files made by ImageMagick, and on damaged or hostile headers.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/image/imagereader.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"

namespace {

// Makes small images with the convert command, hands their bytes to the reader and checks the type
// and pixel size reported. Made writes a file and reads it back; Measure passes the bytes on from
// memory. The first test takes whole files of four formats, and the second feeds changed, cut or
// made-up bytes and expects each to be refused with type and width left alone.
class ImageReaderTest : public testkit::ZeltoTest {
 protected:
  // The bytes of an image made by `convert` from its arguments into a file of the extension.
  std::string Made(const std::string& arguments, const std::string& file) {
    const std::string path = PathIn(file);
    const std::string command = "convert " + arguments + " '" + path + "' 2>/dev/null";
    // The command's own error output is dropped, so the failure message carries the command
    // instead.
    EXPECT_EQ(testkit::System(command.c_str()), 0) << command;
    return ReadFile(path);
  }
  NotesStatus Measure(const std::string& bytes, uint16_t* type, uint32_t* w, uint32_t* h) {
    // The length goes along explicitly, since image bytes may contain zeros.
    return NotesImageMeasure(bytes.data(), static_cast<uint32_t>(bytes.size()), type, w, h);
  }
};

TEST_F(ImageReaderTest, DecodersGiveTypeAndSize) {
  struct Case {
    const char* arguments;
    const char* file;
    uint16_t type;
    uint32_t width, height;
  } cases[] = {
      {"-size 300x200 xc:red", "a.gif", kImageTypeGIF, 300, 200},
      {"-size 64x48 gradient:", "b.jpg", kImageTypeJPEG, 64, 48},
      {"-size 65x33 gradient: -interlace JPEG", "p.jpg", kImageTypeJPEG, 65, 33},
      {"-size 7x9 xc:blue", "c.png", kImageTypePNG, 7, 9},
      {"-size 10x4 xc:green", "d.bmp", kImageTypeBMP, 10, 4},
  };
  for (const Case& c : cases) {
    const std::string bytes = Made(c.arguments, c.file);
    uint16_t type = 0;
    uint32_t w = 0, h = 0;
    ASSERT_EQ(Measure(bytes, &type, &w, &h), 0) << c.file;
    EXPECT_EQ(type, c.type) << c.file;
    EXPECT_EQ(w, c.width) << c.file;
    EXPECT_EQ(h, c.height) << c.file;
  }
}

TEST_F(ImageReaderTest, RefusedHeadersHaveNoSize) {
  const std::string png = Made("-size 7x9 xc:blue", "c.png");
  std::string bmp = Made("-size 10x4 xc:green", "d.bmp");
  // Width sits at byte 18 and height at byte 22, lowest byte first: A0 86 01 00 is 0x000186A0, or
  // 100,000.
  for (int i = 0; i < 2; ++i) {  // 100,000 x 100,000
    bmp[18 + 4 * i] = static_cast<char>(0xA0);
    bmp[19 + 4 * i] = static_cast<char>(0x86);
    bmp[20 + 4 * i] = 0x01;
    bmp[21 + 4 * i] = 0;
  }
  std::string random(4096, '\0');
  std::mt19937 rng(7);
  for (char& c : random) c = static_cast<char>(rng());
  // Fixes the first byte, so that the random data cannot begin with the signature of a format
  // tested here.
  random[0] = 'x';
  // a JPEG whose only frame is SOF5 (differential, not decodable)
  const std::string sof5("\xFF\xD8\xFF\xC5\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00\xFF\xD9", 17);
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {{"under 10 bytes", "GIF8"},
               {"JPEG with only SOF5", sof5},
               {"PNG without signature", "\x88PNG" + png.substr(4)},
               {"20-byte PNG", png.substr(0, 20)},
               {"BMP of 100,000 x 100,000", bmp},
               {"random bytes", random},
               {"empty", ""}};
  for (const Case& c : cases) {
    // The 99s are marks: finding them unchanged shows that a refused image writes neither type nor
    // width.
    uint16_t type = 99;
    uint32_t w = 99, h = 99;
    EXPECT_EQ(Measure(c.bytes, &type, &w, &h), 257) << c.label;
    EXPECT_EQ(type, 99) << c.label;
    EXPECT_EQ(w, 99u) << c.label;
  }
}

}  // namespace
