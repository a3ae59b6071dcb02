// Pictures rendered from notes saved with them: sizes, default sizes after the border rule, inline data with its
// limits and pieces, type words, alternate texts, suppression, image map references, abandoned pictures, and the
// documents passing both validators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphic_fixture.h"

using testkit::CdBuilder;

namespace {

// Builds notes with pictures, renders them under different options and searches the resulting
// markup for the expected attributes, styles and image data. Most tests add a paragraph, a picture
// and a closing text "after", so they can also show that the walk goes on behind the picture.
// Simple cases go through the inherited Html helper, while the large data test uses RenderTo for
// its control over flushing. Many of them finish by validating the same records.
class GraphicTest : public GraphicRenderTest {};

TEST_F(GraphicTest, SizesFromTheGraphic) {
  struct Case {
    const char* name;
    uint16_t height;
    uint8_t flags;
    std::string attribute, rule;
  };
  // A twip is 1/1440 inch, so 2160 gives 1.5 inches in the style and, at 96 pixels per inch, 144
  // in the attribute. With flag 1 the value 144 is already in pixels, and both cases share the
  // same attribute.
  const Case cases[] = {{"twips", 2160, 0, " height=\"144\"", "height:1.5in;"},
                        {"pixels", 144, 1, " height=\"144\"", "height:144px;"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CdBuilder b;
    b.Paragraph();
    // Only the height is given in the graphic; the image header carries 30 by 40.
    Picture(b, kImageGIF, GifBytes(100), 0, c.height, 1, c.flags, 30, 40);
    b.Text("after");
    const std::string html = Html(b, "ImageHandling=Default");
    const size_t img = html.find("<img");
    ASSERT_NE(img, std::string::npos) << html;
    const std::string element = html.substr(img, html.find('>', img) - img);
    EXPECT_NE(element.find(c.attribute), std::string::npos) << element;
    EXPECT_NE(element.find(c.rule), std::string::npos) << element;
    EXPECT_EQ(element.find("height=\"40\""), std::string::npos) << element;  // the header's own size follows no more
    // The graphic leaves its width at zero, so the width comes from the image header instead.
    EXPECT_NE(element.find(" width=\"30\""), std::string::npos) << element;
    ExpectValid(b);
  }
}

TEST_F(GraphicTest, DefaultSizeAfterBorderRule) {
  CdBuilder b;
  b.Paragraph();
  // Neither the graphic nor the image header has a size here, which leads to the default of 100 by
  // 100.
  Picture(b, kImageGIF, GifBytes(100));
  b.Text("after");
  std::string html = Html(b);
  EXPECT_NE(html.find(" style=\"border:none;height:100px;width:100px;\" alt=\"\" />"), std::string::npos) << html;
  // With this option border and sizes are expected as attributes instead of a style.
  html = Html(b, "StandardFontTags=Yes");
  EXPECT_NE(html.find(" border=\"0\" height=\"100\" width=\"100\" alt=\"\" />"), std::string::npos) << html;
  ExpectValid(b);
}

TEST_F(GraphicTest, InlineDataByLimitAndType) {
  struct Case {
    const char* name;
    uint16_t type;
    size_t size;
    std::string options;
    bool inline_data;
    std::string word;
  };
  const Case cases[] = {
      {"5,000 bytes under Yes", kImageGIF, 5000, "DataImages=Yes", true, "gif"},
      {"10,000 bytes under Yes", kImageGIF, 10000, "DataImages=Yes", false, "gif"},
      {"PNG", kImagePNG, 3000, "DataImages=Yes", true, "png"},
      {"JPEG", kImageJPEG, 3000, "DataImages=Yes", true, "jpeg"},
      {"another type", 7, 3000, "DataImages=Yes", true, "jpeg"},
      {"not asked", kImageGIF, 300, "", false, "gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes start like a GIF for every type, PNG and JPEG included, so the word in the src has
    // to come from the record's image type and not from the data.
    const std::string bytes = GifBytes(c.size, 'q');
    CdBuilder b;
    b.Paragraph();
    Picture(b, c.type, bytes, 0, 0, 0, 0, 20, 10);
    b.Text("after");
    const std::string html = Html(b, c.options);
    const std::string src = SrcOf(html);
    const std::string head = "data:image/" + c.word + ";base64,";
    if (c.inline_data) {
      // Stops the test on a mismatch, because the next line cuts off the prefix by length and
      // would decode the wrong text.
      ASSERT_EQ(src.compare(0, head.size(), head), 0) << src.substr(0, 80);
      EXPECT_EQ(Decode(src.substr(head.size())), bytes);
    } else {
      EXPECT_EQ(src.find("data:"), std::string::npos) << src;
      EXPECT_NE(src.find("/walk.nsf/0/"), std::string::npos) << src;  // the server URL of the default handling
    }
    ExpectValid(b, c.options);
  }
}

TEST_F(GraphicTest, LargeInlineDataInPiecesOrHandlingForm) {
  // Two MiB become 2,796,204 base64 characters, far more than one flush can carry.
  const std::string bytes = GifBytes(2 * 1024 * 1024, 'L');
  CdBuilder b;
  b.Paragraph();
  Picture(b, kImagePNG, bytes, 0, 0, 0, 0, 20, 10);
  b.Text("after");
  ZeltoRTItem* item = LoadItem(b.Records());
  // Under a flush size the data goes out in pieces of at most 1,024 characters between flushes.
  Target t;
  t.flush_size = 16351;
  auto r = RenderTo(item, "Generation=Fragment DataImages=Max", t);
  EXPECT_EQ(r.status, 0);
  const std::string head = "data:image/png;base64,";
  std::string src = SrcOf(r.text);
  ASSERT_EQ(src.compare(0, head.size(), head), 0) << src.substr(0, 80);
  // Decoding the joined text back to the original bytes shows that no piece was lost, repeated or
  // split wrongly between flushes.
  EXPECT_EQ(Decode(src.substr(head.size())), bytes);
  EXPECT_NE(r.text.find("after"), std::string::npos);
  // At 16,351 bytes a write the data alone needs about 171 writes, so 100 is a loose lower bound.
  // The checks below then hold each write to the flush size and, leaving out the first and last,
  // to at least 15,288 bytes.
  ASSERT_GT(flush_writes.size(), 100u);
  for (size_t n : flush_writes) EXPECT_LE(n, 16351u);
  // Inside the data a flush comes only when the next piece would take the text past the flush size.
  for (size_t i = 1; i + 1 < flush_writes.size(); ++i) EXPECT_GT(flush_writes[i] + 1024 + 40, 16351u) << i;
  // Without one the data cannot fit the output: the handling's form.
  r = RenderTo(item, "Generation=Fragment DataImages=Max", Target{});
  // The same item is rendered again here, and a render that falls back to a link still has to
  // succeed.
  EXPECT_EQ(r.status, 0);
  src = SrcOf(r.text);
  EXPECT_EQ(src.find("data:"), std::string::npos) << src.substr(0, 80);
  EXPECT_NE(src.find("/walk.nsf/0/"), std::string::npos) << src;
  EXPECT_NE(r.text.find("after"), std::string::npos);
}

TEST_F(GraphicTest, AlternateTexts) {
  CdBuilder b;
  b.Paragraph();
  Picture(b, kImageGIF, GifBytes(100), 0, 0, 0, 0, 20, 10);
  AltText(b, "Logo <of> us");
  b.Text("after");
  EXPECT_NE(Html(b).find(" alt=\"Logo &lt;of&gt; us\""), std::string::npos);
  // An alternate text equal to the BlankAltString value gives an empty alt. The option holds the
  // plain characters, not the escaped form seen in the output.
  EXPECT_NE(Html(b, "BlankAltString='Logo <of> us'").find(" alt=\"\""), std::string::npos);
  ExpectValid(b);
  // This picture has no alternate text record, so the text under WAICompliant has to be generated
  // from the image type.
  CdBuilder plain;
  plain.Paragraph();
  Picture(plain, kImagePNG, GifBytes(100), 0, 0, 0, 0, 20, 10);
  plain.Text("after");
  EXPECT_NE(Html(plain, "WAICompliant=Yes").find(" alt=\"Inline PNG image\""), std::string::npos);
  // As inline data the wording changes and the type is in lower case, unlike the "PNG" of the
  // linked form.
  EXPECT_NE(Html(plain, "WAICompliant=Yes DataImages=Yes").find(" alt=\"Inline png data image\""), std::string::npos);
}

TEST_F(GraphicTest, SuppressedResumesAtNextText) {
  CdBuilder b;
  b.Paragraph().Text("before");
  Picture(b, kImageGIF, GifBytes(100), 0, 0, 0, 0, 20, 10);
  b.Text("after");
  // Text on both sides of the picture must survive, since skipping it must not swallow the records
  // that follow.
  const std::string html = Html(b, "SuppressImages=Yes");
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_NE(html.find("before"), std::string::npos) << html;
  EXPECT_NE(html.find("after"), std::string::npos) << html;
}

TEST_F(GraphicTest, ImageMapReference) {
  CdBuilder b;
  b.Paragraph();                                                 // 1
  b.Begin(SIG_CD_GRAPHIC);                                       // 2
  Picture(b, kImageGIF, GifBytes(100), 0, 0, 0, 0, 20, 10);      // 3, 4, 5
  b.End(SIG_CD_GRAPHIC);                                         // 6
  b.Record(SIG_CD_MAPELEMENT, std::string(30, '\0'));            // 7: a map without a name
  // All 42 bytes are zero except the one at offset 4, so the area has no coordinates of its own.
  std::string area(42, '\0');
  area[4] = 4;                                                   // the default shape
  b.Record(0xFFF5, area);
  b.Text("after");
  // Fixes the replica id, which is part of the generated map name. The second word comes first
  // there, each as eight hex digits: 2 and 1 give 0000000200000001, followed by the item name and
  // the map's record number 7.
  const std::string html = Html(b, "", [](render_info* ri) {
    le::PutU32(ri->settings.replica_id, 0, 1);
    le::PutU32(ri->settings.replica_id, 4, 2);
  });
  EXPECT_NE(html.find("<map name=\"m0000000200000001-Body-7\""), std::string::npos) << html;
  EXPECT_NE(html.find(" usemap=\"#m0000000200000001-Body-7\""), std::string::npos) << html;
  // The map is written ahead of the picture although its record comes after the picture's in the
  // note.
  EXPECT_LT(html.find("<map"), html.find("<img")) << html;
  ExpectValid(b);
}

TEST_F(GraphicTest, AbandonedPictureLeavesNoPartialElement) {
  CdBuilder b;
  b.Paragraph().Text("before");
  CDGRAPHIC g{};
  g.Version = 2;
  // A graphic with no image header or segments behind it: the text record follows at once, so
  // there is no image to save to the directory.
  b.Struct(SIG_CD_GRAPHIC, g);
  b.Text("after");
  const std::string html = Html(b, "ImageHandling=DISK ImageDirectory='" + PathIn("img") + "'");
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  EXPECT_NE(html.find("before"), std::string::npos) << html;
  EXPECT_NE(html.find("after"), std::string::npos) << html;
}

TEST_F(GraphicTest, ExtraAttributesQuotedOnce) {
  CdBuilder b;
  b.Paragraph();
  Picture(b, kImageGIF, GifBytes(100), 0, 0, 0, 0, 20, 10);
  // Given without quotes; the option adds them. These values compete with the 20 by 10 of the
  // image header.
  IdName(b, "width=100 height=50");
  b.Text("after");
  const std::string html = Html(b, "AutoQuoteHTMLParams=Yes");
  EXPECT_NE(html.find("width=\"100\" height=\"50\""), std::string::npos) << html;
  EXPECT_EQ(html.find("height=\"10\""), std::string::npos) << html;
  size_t count = 0;
  // Searches on from one character past each hit. The "=" limits the count to attributes, so a
  // "height:" in a style is not counted, and a total of one means the picture's own height was
  // left out.
  for (size_t at = html.find("height="); at != std::string::npos; at = html.find("height=", at + 1)) ++count;
  EXPECT_EQ(count, 1u) << html;
  ExpectValid(b, "AutoQuoteHTMLParams=Yes");
}

}  // namespace

namespace {

TEST_F(GraphicTest, BitmapOnServerAndSaved) {
  CdBuilder b;
  b.Paragraph();
  // Four by two pixels at one byte each make the eight bytes, and every pixel has the value 1, the
  // second of the two colours.
  b.Bitmap(4, 2, 8, std::string(8, '\1'), {COLOR_VALUE{}, COLOR_VALUE{}});
  b.Text("after");
  std::string html = Html(b);
  const std::string src = SrcOf(html);
  // The ampersand is looked for in its escaped form because SrcOf returns the markup unchanged.
  EXPECT_NE(src.find("?OpenElement&amp;FieldElemFormat=gif"), std::string::npos) << html;
  EXPECT_NE(html.find("\" border='0'"), std::string::npos) << html;
  ExpectValid(b);
  const std::string dir = PathIn("bmp");
  html = Html(b, "ImageHandling=DISK ImageDirectory='" + dir + "'");
  const std::string saved = SrcOf(html);
  EXPECT_EQ(saved.substr(saved.size() - 4), ".gif") << html;
  // The src is relative to the image directory, so the directory is put in front to open the file.
  // A missing file reads as "<missing>" and fails the comparison.
  EXPECT_EQ(ReadAll(dir + "/" + saved).substr(0, 3), "GIF") << html;
}

}  // namespace
