// The small graphic helpers shared with the renderer and the exporters: GIF header sizes and whole-buffer file
// writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "media/graphicimport.h"
#include "testkit/fixture.h"
#include "testkit/shell.h"

namespace {

class GraphicHelpersTest : public testkit::ZeltoTest {};

TEST_F(GraphicHelpersTest, GifSizesComeFromTheHeader) {
  const std::string gif300x200("GIF89a\x2C\x01\xC8\x00\x80\x00\x00", 13);
  const std::string made = [this] {
    const std::string path = PathIn("made.gif");
    EXPECT_EQ(testkit::System(("convert -size 300x200 xc:red '" + path + "'").c_str()), 0);
    return ReadFile(path);
  }();
  struct Case {
    std::string bytes;
    uint16_t width_in, height_in, width, height;
  } cases[] = {
      {gif300x200, 0, 0, 300, 200},
      {made, 7, 9, 300, 200},            // a real file replaces given sizes
      {"\x89PNG\r\n\x1A\n\0\0", 0, 0, 100, 100},  // no GIF: 0 becomes 100
      {"\x89PNG\r\n\x1A\n\0\0", 0, 50, 100, 50},  // and a given size stays
      {std::string("GIF89a\x2C\x01", 8), 0, 0, 100, 100},  // too short to hold the sizes
  };
  for (const Case& c : cases) {
    uint16_t w = c.width_in, h = c.height_in;
    EXPECT_EQ(GetGIFDimensions(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &w, &h), 0);
    EXPECT_EQ(w, c.width) << c.bytes.size();
    EXPECT_EQ(h, c.height) << c.bytes.size();
  }
  uint16_t w = 0;
  EXPECT_EQ(GetGIFDimensions(gif300x200.data(), 13, &w, nullptr), 1028);
  EXPECT_EQ(GetGIFDimensions(gif300x200.data(), 13, nullptr, &w), 1028);
}

TEST_F(GraphicHelpersTest, BuffersAreWrittenWholeOrNotAtAll) {
  const std::string path = WriteFile("out.bin", std::string(5000, 'x'));  // an older, longer file is truncated
  std::string bytes(70000, '\0');  // longer than 16 bits
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_EQ(WriteBufferToFile(path.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  EXPECT_EQ(ReadFile(path), bytes);

  const std::string fresh = PathIn("fresh.gif");
  ASSERT_EQ(WriteConvertedGraphicToFile(const_cast<char*>(fresh.c_str()), "GIF89a", 6, nullptr), 0);
  EXPECT_EQ(ReadFile(fresh), "GIF89a");
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(WriteBufferToFile(path.c_str(), "", 0), 0);  // nothing to write: an empty file
  EXPECT_EQ(ReadFile(path), "");

  EXPECT_EQ(WriteBufferToFile(PathIn("no/such/folder/x.gif").c_str(), "GIF", 3), 1028);
  EXPECT_EQ(WriteBufferToFile(nullptr, "GIF", 3), 1028);
  EXPECT_EQ(WriteBufferToFile("/dev/full", bytes.data(), 100), 1028);  // a failing write is reported
  struct stat full {};
  EXPECT_EQ(stat("/dev/full", &full), 0);  // and a device is never removed
}

}  // namespace
