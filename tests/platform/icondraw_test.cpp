// The attachment icon drawer: GIFs that giflib decodes at the returned size, the capacity kept, custom pictures
// in "CUSTOM," form, and damaged custom pictures refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/assist/icondraw.h"
#include "testkit/fixture.h"
#include "testkit/gifread.h"
#include "testkit/shell.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class IconDrawTest : public testkit::ZeltoTest {
 protected:
  struct Drawn {
    NotesStatus status = 0;
    std::string gif;
    uint16_t width = 0, height = 0;
  };
  Drawn Draw(const char* custom, const char* caption, uint32_t points, const char* extension, const char* font,
             uint32_t capacity = 65406, const char* colour = nullptr, int iconFlag = 1) {
    Drawn d;
    std::string buffer(capacity + 64, '\xAB');
    uint32_t length = capacity;
    d.status = AnnotateGifToBuffer(custom, caption, buffer.data(), &length, iconFlag, points, extension, colour, font,
                                   &d.width, &d.height);
    // nothing is ever written past the capacity, nor past the GIF
    const size_t end = d.status == 0 ? length : 0;
    EXPECT_EQ(buffer.find_first_not_of('\xAB', end), std::string::npos) << caption;
    if (d.status == 0) d.gif = buffer.substr(0, length);
    return d;
  }
  std::string Base64(const std::string& bytes) {
    const std::string in = WriteFile("b64.in", bytes);
    EXPECT_EQ(testkit::System(("base64 -w0 '" + in + "' > '" + in + ".out'").c_str()), 0);
    return ReadFile(in + ".out");
  }
  std::string Made(const std::string& arguments, const std::string& file) {
    const std::string path = PathIn(file);
    EXPECT_EQ(testkit::System(("convert " + arguments + " '" + path + "' 2>/dev/null").c_str()), 0);
    return ReadFile(path);
  }
};

TEST_F(IconDrawTest, IconsAreGifsOfTheReturnedSize) {
  struct Case {
    const char* caption;
    uint32_t points;
    const char* extension;
    const char* font;
  } cases[] = {
      {"report.pdf", 12, ".pdf", kDejaVu},
      {"report.pdf", 12, ".pdf", ""},                      // libgd's bitmap font
      {"report.pdf", 12, ".pdf", "/no/such/font.ttf"},     // an absent font falls back to it
      {"notes.txt", 8, "txt", nullptr},
      {"", 12, nullptr, kDejaVu},                           // the picture alone
      {"a rather long caption of several words that has to wrap.docx", 10, ".docx", kDejaVu},
      {"a_long_file_name_without_any_blank_at_all_in_it.xlsx", 20, ".xlsx", ""},
  };
  for (const Case& c : cases) {
    const Drawn d = Draw(nullptr, c.caption, c.points, c.extension, c.font);
    ASSERT_EQ(d.status, 0) << c.caption;
    EXPECT_EQ(d.gif.compare(0, 4, "GIF8"), 0) << c.caption;
    const testkit::GifPicture g = testkit::ReadGif(d.gif);
    ASSERT_TRUE(g.ok) << c.caption;
    EXPECT_EQ(g.width, d.width) << c.caption;
    EXPECT_EQ(g.height, d.height) << c.caption;
    EXPECT_GE(d.width, 32) << c.caption;
    EXPECT_GE(d.height, 32) << c.caption;
    // the same arguments give the same bytes
    EXPECT_EQ(Draw(nullptr, c.caption, c.points, c.extension, c.font).gif, d.gif) << c.caption;
  }
  // a long caption wraps: more lines, not a wider picture than its wrap width
  const Drawn shortOne = Draw(nullptr, "a.docx", 10, ".docx", kDejaVu);
  const Drawn longOne = Draw(nullptr, cases[5].caption, 10, ".docx", kDejaVu);
  EXPECT_GT(longOne.height, shortOne.height);
  EXPECT_LE(longOne.width, 10 * 8 + 4);
  // the extension colours the page: a PDF and a spreadsheet differ
  EXPECT_NE(Draw(nullptr, "x", 12, ".pdf", "").gif, Draw(nullptr, "x", 12, ".xls", "").gif);
}

// Captions whose widths were measured before (the same texts and their beginnings, in other fonts and sizes, in
// either order) are drawn as by a thread that measured nothing yet.
TEST_F(IconDrawTest, ACaptionDrawsTheSameWhateverWasMeasuredBefore) {
  const std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  struct Case {
    const char* caption;
    const char* font;
    uint32_t points;
  };
  std::vector<Case> cases;
  for (const char* caption : {"notes-000001.txt", "notes-000002.txt", "notes", "a rather long caption of several "
                              "words that has to wrap, then some more.docx"})
    for (const char* font : {kDejaVu, bold.c_str(), ""})
      for (const uint32_t points : {10u, 12u}) cases.push_back({caption, font, points});
  // Each case alone, in a thread of its own.
  std::vector<std::string> alone;
  for (const Case& c : cases) {
    std::string gif;
    std::thread([&] { gif = Draw(nullptr, c.caption, c.points, ".txt", c.font).gif; }).join();
    ASSERT_FALSE(gif.empty()) << c.caption;
    alone.push_back(gif);
  }
  // The fonts and sizes give the captions different pictures: a width taken for another would show.
  EXPECT_NE(alone[0], alone[2]);
  EXPECT_NE(alone[0], alone[1]);
  for (const bool reverse : {false, true}) {
    std::thread([&] {
      for (size_t n = 0; n < cases.size(); ++n) {
        const size_t i = reverse ? cases.size() - 1 - n : n;
        const Case& c = cases[i];
        EXPECT_EQ(Draw(nullptr, c.caption, c.points, ".txt", c.font).gif, alone[i])
            << c.caption << " " << c.font << " " << c.points << (reverse ? " reversed" : "");
      }
    }).join();
  }
}

// A font path that names another file than when a caption was measured in it (the file replaced, the font library's
// faces of it long let go): the caption is measured in the file the path names now, as a thread that measured
// nothing draws it.
TEST_F(IconDrawTest, ACaptionIsMeasuredInTheFileItsFontPathNamesNow) {
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
  std::string path;
  auto place = [&](const std::string& font) {
    const std::string copy = path + ".new";
    const std::string command = "cp '" + dejavu + font + "' '" + copy + "' && mv -f '" + copy + "' '" + path + "'";
    ASSERT_EQ(testkit::System(command.c_str()), 0);
  };
  const char* caption = "a rather long caption of several words that has to wrap, then some more.docx";
  for (const uint32_t points : {10u, 12u}) {
    SCOPED_TRACE(points);
    path = PathIn("caption-" + std::to_string(points) + ".ttf");  // a path the font library never read
    ASSERT_NO_FATAL_FAILURE(place("DejaVuSans.ttf"));
    std::string before, after, fresh;
    std::thread([&] {
      before = Draw(nullptr, caption, points, ".docx", path.c_str()).gif;
      place("DejaVuSans-Bold.ttf");
      // Enough other fonts that the font library lets go of the face it read at the path.
      for (const char* other :
           {"DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf", "DejaVuSansCondensed.ttf", "DejaVuSansMono.ttf",
            "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf", "DejaVuSansMono-Bold.ttf"})
        Draw(nullptr, "x", points, ".txt", (dejavu + other).c_str());
      after = Draw(nullptr, caption, points, ".docx", path.c_str()).gif;
    }).join();
    std::thread([&] { fresh = Draw(nullptr, caption, points, ".docx", path.c_str()).gif; }).join();
    ASSERT_FALSE(before.empty());
    EXPECT_NE(before, fresh);  // the two files draw the caption differently
    EXPECT_EQ(after, fresh);
  }
}

TEST_F(IconDrawTest, TooSmallACapacityWritesNothing) {
  const Drawn whole = Draw(nullptr, "report.pdf", 12, ".pdf", kDejaVu);
  ASSERT_EQ(whole.status, 0);
  const auto n = static_cast<uint32_t>(whole.gif.size());
  for (uint32_t capacity : {n - 1, 10u, 0u}) {
    const Drawn d = Draw(nullptr, "report.pdf", 12, ".pdf", kDejaVu, capacity);
    EXPECT_NE(d.status, 0) << capacity;
  }
  EXPECT_EQ(Draw(nullptr, "report.pdf", 12, ".pdf", kDejaVu, n).gif, whole.gif);
  uint32_t length = 100;
  EXPECT_NE(AnnotateGifToBuffer(nullptr, "x", nullptr, &length, 1, 12, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
}

TEST_F(IconDrawTest, CustomPicturesAreDrawnWithinBounds) {
  const std::string png = Made("-size 20x10 xc:#FF0000", "red.png");
  for (const char* prefix : {"CUSTOM,", "custom,"}) {
    const Drawn d = Draw((prefix + Base64(png)).c_str(), "red.png", 12, ".png", kDejaVu, 65406, "rgba(0,0,255,1)");
    ASSERT_EQ(d.status, 0);
    const testkit::GifPicture g = testkit::ReadGif(d.gif);
    ASSERT_TRUE(g.ok);
    const int left = (g.width - 20) / 2;
    EXPECT_EQ(g.At(left, 2), 0xFF0000u);  // the picture, at the top, centred
    EXPECT_EQ(g.At(left + 19, 11), 0xFF0000u);
    EXPECT_EQ(g.At(left + 10, 12), 0xFFFFFFu);  // below it the white margin
  }
  // a large picture is decoded and shown at most 128 pixels a side
  const Drawn big = Draw(("CUSTOM," + Base64(Made("-size 600x300 xc:green", "g.gif"))).c_str(), "", 12, nullptr, "");
  ASSERT_EQ(big.status, 0);
  EXPECT_EQ(big.width, 128 + 4);
  EXPECT_EQ(big.height, 64 + 4);

  std::string bmp = Made("-size 10x4 xc:green", "d.bmp");
  for (int i = 0; i < 2; ++i) {  // claims 100,000 x 100,000
    bmp[18 + 4 * i] = static_cast<char>(0xA0);
    bmp[19 + 4 * i] = static_cast<char>(0x86);
    bmp[20 + 4 * i] = 0x01;
    bmp[21 + 4 * i] = 0;
  }
  std::string cut = png.substr(0, 40);
  const std::string refused[] = {
      "CUSTOM,",                                             // no image
      "CUSTOM,!!!not base64!!!",                             // not base64
      "CUSTOM," + Base64("random bytes, no picture at all"),  // not an image
      "CUSTOM," + Base64(bmp),                               // beyond the pixel bound
      "CUSTOM," + Base64(Made("-size 1500x1000 xc:blue", "big.png")),
      "CUSTOM," + Base64(cut),                               // a cut PNG
      Base64(png),                                           // no "CUSTOM," prefix
  };
  for (const std::string& custom : refused) {
    EXPECT_EQ(Draw(custom.c_str(), "x.png", 12, ".png", "").status, ERR_BAD_DATA) << custom.substr(0, 40);
  }
}

// The icon flag: with it the extension's page stands above the caption; without it the caption is drawn alone,
// the same pixels one page (and its margin) higher. A custom picture is the caller's own and stays either way.
TEST_F(IconDrawTest, WithoutTheIconFlagTheCaptionStandsAlone) {
  struct Case {
    const char* caption;
    const char* font;
  } cases[] = {{"report.pdf", ""}, {"report.pdf", kDejaVu}, {"a caption long enough to wrap onto lines.pdf", kDejaVu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caption) + " " + c.font);
    const Drawn withPage = Draw(nullptr, c.caption, 12, ".pdf", c.font);
    const Drawn bare = Draw(nullptr, c.caption, 12, ".pdf", c.font, 65406, nullptr, 0);
    ASSERT_EQ(withPage.status, 0);
    ASSERT_EQ(bare.status, 0);
    const testkit::GifPicture page = testkit::ReadGif(withPage.gif), alone = testkit::ReadGif(bare.gif);
    ASSERT_TRUE(page.ok);
    ASSERT_TRUE(alone.ok);
    EXPECT_EQ(alone.width, bare.width);
    EXPECT_EQ(alone.height, bare.height);
    EXPECT_EQ(bare.width, withPage.width);
    ASSERT_EQ(bare.height + 34, withPage.height);  // the 32-pixel page and the margin under it
    EXPECT_EQ(testkit::PixelsDiffering(alone, [&](int x, int y) { return page.At(x, y + 34); }), 0);
    // the caption is there: ink on the white ground
    EXPECT_GT(testkit::PixelsDiffering(alone, [](int, int) { return 0xFFFFFFu; }), 0);
    // and the page's red band of a PDF is not
    const int left = (page.width - 32) / 2;
    EXPECT_EQ(page.At(left + 2, 2 + 18), 0xC81E1Eu);
    int band = 0;
    for (int y = 0; y < alone.height; ++y)
      for (int x = 0; x < alone.width; ++x) band += alone.At(x, y) == 0xC81E1Eu;
    EXPECT_EQ(band, 0);
  }
  // a custom picture is still drawn without the flag
  const std::string png = Made("-size 20x10 xc:#FF0000", "red.png");
  const Drawn custom = Draw(("CUSTOM," + Base64(png)).c_str(), "red.png", 12, ".png", "", 65406, nullptr, 0);
  ASSERT_EQ(custom.status, 0);
  const testkit::GifPicture g = testkit::ReadGif(custom.gif);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.At((g.width - 20) / 2, 2), 0xFF0000u);
  EXPECT_EQ(custom.gif, Draw(("CUSTOM," + Base64(png)).c_str(), "red.png", 12, ".png", "").gif);
  // nothing to draw: no flag, no custom picture, no caption
  for (const char* caption : {"", static_cast<const char*>(nullptr)}) {
    const Drawn nothing = Draw(nullptr, caption, 12, ".pdf", "", 65406, nullptr, 0);
    EXPECT_NE(nothing.status, 0);
  }
}

// The host can make the drawer fail: every call answers the status and writes nothing until it is cleared.
TEST_F(IconDrawTest, TheHostCanMakeTheDrawerFail) {
  const Drawn before = Draw(nullptr, "report.pdf", 12, ".pdf", "");
  ASSERT_EQ(before.status, 0);
  HostFailIconDrawing(ERR_NOT_SUPPORTED);
  std::string buffer(100, '\xAB');
  uint32_t length = 100;
  uint16_t w = 7, h = 9;
  EXPECT_EQ(AnnotateGifToBuffer(nullptr, "report.pdf", buffer.data(), &length, 1, 12, ".pdf", nullptr, "", &w, &h),
            ERR_NOT_SUPPORTED);
  EXPECT_EQ(buffer, std::string(100, '\xAB'));
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 9);
  EXPECT_EQ(Draw(nullptr, "report.pdf", 12, ".pdf", "").status, ERR_NOT_SUPPORTED);
  HostFailIconDrawing(0);
  EXPECT_EQ(Draw(nullptr, "report.pdf", 12, ".pdf", "").gif, before.gif);
}

}  // namespace
