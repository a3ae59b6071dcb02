// Caption fonts of attachment icons: settings, sizes and the script of the caption; and the icon drawn with the
// chosen font.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/iconfont.h"
#include "platform/assist/icondraw.h"
#include "platform/text/charset.h"
#include "testkit/fixture.h"

namespace {

// Checks which font and point size GetIconCaptionFont picks for a caption, from the options, the
// ini settings and the script of the text, and then draws an icon with the result. Captions are
// written as UTF-8 and pass through Lmbcs first, since the choice is made on the LMBCS form.
// Choose fills both outputs with marker values before the call, so a test can tell a value that
// was set from one that was left alone. The drawing test hands the chosen font and size on to
// AnnotateGifToBuffer.
class IconFontTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    session_ = NewSession();
  }
  // The LMBCS form of a UTF-8 text.
  static std::string Lmbcs(const std::string& utf8) {
    char out[1024];
    // n goes in as the room in out and comes back as the length written.
    uint16_t n = sizeof out;
    EXPECT_EQ(NotesTranslateText(kTranslateFromNative, utf8.data(), static_cast<uint16_t>(utf8.size()), out, &n),
              0);
    return std::string(out, n);
  }
  struct Chosen {
    int result;
    std::string font;
    uint32_t points;
  };
  Chosen Choose(const char* caption, const char* options, int full) {
    char font[kIconFontSize];
    // The markers "unchanged" and 999 survive where the function leaves an output alone, which is
    // what several cases with full 0 expect.
    std::strcpy(font, "unchanged");
    uint32_t points = 999;
    const int r = GetIconCaptionFont(session_.get(), caption, options, full, font, &points);
    return {r, font, points};
  }
  std::unique_ptr<LSXLsiSession> session_;
};

TEST_F(IconFontTest, FontAndSizeFromSettingsAndScript) {
  // A hex escape takes in following characters as long as they are hex digits, so the text right
  // after one must not begin with 0-9 or a-f; a dot or the m of memo is fine.
  const std::string japanese = Lmbcs("\xE5\xA0\xB1\xE5\x91\x8A.pdf");      // 報告.pdf
  const std::string korean = Lmbcs("\xEB\xB3\xB4\xEA\xB3\xA0.doc");        // 보고.doc
  const std::string thai = Lmbcs("\xE0\xB8\xA3\xE0\xB8\xB2\xE0\xB8\x87.txt");  // ราง.txt
  const std::string accented = Lmbcs("r\xC3\xA9sum\xC3\xA9.doc");           // résumé.doc: one-byte group 1
  const std::string bullet = Lmbcs("\xE2\x80\xA2memo.txt");                 // •memo.txt: group 1, two bytes
  const std::string greek = Lmbcs("\xCE\xB1\xCE\xB2.txt");                 // αβ.txt: a group of no font
  const std::string longFont(80, 'f');
  // The cases hold plain pointers from c_str(), so this string and the captions must be named
  // variables that outlive the loop. The font name has 81 characters and is cut to 63.
  const std::string longOption = "IconFont=/" + longFont;
  // With full 1 the options count and sizes are held to 8 through 72: 5 becomes 8 and 100 becomes
  // 72, but 0 and abc count as absent and give 12. With full 0 the options are ignored, the size
  // is not touched, and the font changes only if the caption's characters call for it.
  struct Case {
    const char* caption;
    const char* options;
    int full;
    std::string font;
    uint32_t points;
  } cases[] = {
      {"report.pdf", nullptr, 1, kIconFontDefault, 12},
      {"report.pdf", "IconPtSize=100", 1, kIconFontDefault, 72},
      {"report.pdf", "IconPtSize=5", 1, kIconFontDefault, 8},
      {"report.pdf", "IconPtSize=abc", 1, kIconFontDefault, 12},
      {"report.pdf", "IconPtSize=0", 1, kIconFontDefault, 12},
      {"report.pdf", "IconPtSize=20", 1, kIconFontDefault, 20},
      {"report.pdf", "IconFont=/fonts/mine.ttf IconPtSize=9", 1, "/fonts/mine.ttf", 9},
      {"report.pdf", "IconFont=", 1, kIconFontDefault, 12},  // empty: the caption's rule
      {"report.pdf", longOption.c_str(), 1, ("/" + longFont).substr(0, 63), 12},
      {japanese.c_str(), nullptr, 0, kIconFontCJK, 999},  // the point size is left alone
      {japanese.c_str(), nullptr, 1, kIconFontCJK, 12},
      {japanese.c_str(), "IconFont=/fonts/mine.ttf", 1, "/fonts/mine.ttf", 12},
      {japanese.c_str(), "IconFont=/fonts/mine.ttf", 0, kIconFontCJK, 999},
      {korean.c_str(), nullptr, 0, kIconFontCJK, 999},
      {thai.c_str(), nullptr, 0, kIconFontThai, 999},
      {accented.c_str(), nullptr, 0, "unchanged", 999},
      {bullet.c_str(), nullptr, 0, kIconFontDefault, 999},
      {greek.c_str(), nullptr, 0, "unchanged", 999},
      {greek.c_str(), nullptr, 1, kIconFontDefault, 12},
      {"report.pdf", nullptr, 0, "unchanged", 999},
      {nullptr, nullptr, 0, "unchanged", 999},
      {nullptr, nullptr, 1, kIconFontDefault, 12},
  };
  for (const Case& c : cases) {
    const Chosen got = Choose(c.caption, c.options, c.full);
    // The result is 1 even when nothing was chosen or the caption is null; the two calls after the
    // loop show that a missing output pointer gives 0.
    EXPECT_EQ(got.result, 1) << (c.options ? c.options : "");
    EXPECT_EQ(got.font, c.font) << (c.options ? c.options : "") << " full " << c.full;
    EXPECT_EQ(got.points, c.points) << (c.options ? c.options : "") << " full " << c.full;
  }
  uint32_t points = 0;
  char font[kIconFontSize];
  EXPECT_EQ(GetIconCaptionFont(session_.get(), "a", nullptr, 1, nullptr, &points), 0);
  EXPECT_EQ(GetIconCaptionFont(session_.get(), "a", nullptr, 1, font, nullptr), 0);
}

TEST_F(IconFontTest, NotesIniWhenTheOptionIsAbsent) {
  SetIni("DrovantixIconFont", "/ini/font.ttf");
  SetIni("DrovantixIconPtSize", "100");
  const Chosen fromIni = Choose("report.pdf", nullptr, 1);
  EXPECT_EQ(fromIni.font, "/ini/font.ttf");
  // The ini value 100 meets the same upper limit as the option does.
  EXPECT_EQ(fromIni.points, 72u);
  // With both sources set, font and size are taken from the options.
  const Chosen fromOptions = Choose("report.pdf", "IconFont=/opt/font.ttf IconPtSize=10", 1);
  EXPECT_EQ(fromOptions.font, "/opt/font.ttf");
  EXPECT_EQ(fromOptions.points, 10u);
}

TEST_F(IconFontTest, JapaneseCaptionIsDrawnWithTheChosenFont) {
  const std::string caption = "\xE5\xA0\xB1\xE5\x91\x8A.pdf";
  // The font is chosen from the LMBCS caption, but the drawing calls below get the UTF-8 text.
  const Chosen chosen = Choose(Lmbcs(caption).c_str(), nullptr, 1);
  ASSERT_EQ(chosen.font, kIconFontCJK);
  std::string withFont(65406, '\0'), bitmap(65406, '\0');
  // Room in the buffer on the way in, bytes of the finished picture on the way out.
  uint32_t n1 = 65406, n2 = 65406;
  uint16_t w = 0, h = 0;
  // Both calls get the same caption, size and extension and differ only in the font argument, so a
  // difference in the pictures comes from the font.
  ASSERT_EQ(AnnotateGifToBuffer(nullptr, caption.c_str(), withFont.data(), &n1, 1, chosen.points, ".pdf", nullptr,
                                chosen.font.c_str(), &w, &h),
            0);
  ASSERT_EQ(AnnotateGifToBuffer(nullptr, caption.c_str(), bitmap.data(), &n2, 1, chosen.points, ".pdf", nullptr, "",
                                &w, &h),
            0);
  // the outline font draws the glyphs: another picture than the bitmap font's question marks
  EXPECT_NE(withFont.substr(0, n1), bitmap.substr(0, n2));
}

}  // namespace
