// Images of the HTML import through the store: img elements imported with AppendHTML, the note saved and its item
// read back, the graphic records compared (sizes, classes, alternate texts, alignment, picture types, image maps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "import/htmlimport_fixture.h"
#include "media/zipstorage.h"
#include "platform/assist/imagesize.h"
#include "platform/host.h"
#include "platform/records/le.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "richtext/checkboxes.h"

namespace htmlimporttest {
namespace {

// A 1 x 1 PNG picture and the 7 x 7 GIF of the check lists.
constexpr const char* kPng1 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

std::vector<uint8_t> Decoded(const char* base64) {
  std::vector<uint8_t> out(std::strlen(base64));
  out.resize(Base64Decode(base64, out.data(), static_cast<uint32_t>(std::strlen(base64)),
                          static_cast<uint32_t>(out.size())));
  return out;
}
std::vector<uint8_t> GifBytes() { return Decoded(std::strchr(kUncheckedBoxDataUri, ',') + 1); }

bool HasText(const StoredRecord& r, const std::string& text) {
  return std::search(r.bytes.begin(), r.bytes.end(), text.begin(), text.end()) != r.bytes.end();
}

// The size reader a host installs: 200 x 100 for every address ending in ".png".
int Reader(const char* url, uint32_t* width, uint32_t* height, void*) {
  const size_t n = std::strlen(url);
  if (n < 4 || std::strcmp(url + n - 4, ".png") != 0) return 0;
  *width = 200;
  *height = 100;
  return 1;
}

class HtmlImagesTest : public HtmlImportTest {
 protected:
  void TearDown() override {
    HostSetImageSizeReader(nullptr, nullptr);
    HtmlImportTest::TearDown();
  }
  static const StoredRecord* Find(const std::vector<StoredRecord>& recs, uint16_t signature, size_t nth = 0) {
    for (const StoredRecord& r : recs)
      if (r.signature == signature && nth-- == 0) return &r;
    return nullptr;
  }
  static size_t Count(const std::vector<StoredRecord>& recs, uint16_t signature) {
    size_t n = 0;
    for (const StoredRecord& r : recs) n += r.signature == signature;
    return n;
  }
};

// Graphics that name their picture by its address: sizes, the classes that say which side was given, and the
// sizes a host's reader and an enclosing cell supply.
TEST_F(HtmlImagesTest, AddressedImagesTakeTheirSizes) {
  struct Case {
    const char* name;
    std::string html;
    const char* options;
    bool reader;
    uint16_t width, height;  // of the stored bitmap header (100 when not given)
    const char* cls;         // class text of the graphic, "" for none
  } cases[] = {
      {"percent width", "<p><img src=\"http://x/a.png\" style=\"width:50%\"></p>", nullptr, false, 100, 100,
       "WBase100;"},
      {"zero width", "<p><img src=\"http://x/a.png\" width=\"0\"></p>", nullptr, false, 100, 100, "WBase100;"},
      {"zero width allowed", "<p><img src=\"http://x/a.png\" width=\"0\"></p>", "AllowZeroSize=Yes", false, 100, 100,
       "NBase;"},
      {"pixels", "<p><img src=\"http://x/a.png\" width=\"30\" height=\"20\"></p>", nullptr, false, 30, 20, ""},
      {"reader", "<p><img src=\"http://x/a.png\"></p>", "RetrieveURLImages=Yes", true, 200, 100, ""},
      {"reader, width given", "<p><img src=\"http://x/a.png\" width=\"100\"></p>", "RetrieveURLImages=Yes", true, 100,
       50, ""},
      {"reader, height given", "<p><img src=\"http://x/a.png\" height=\"50\"></p>", "RetrieveURLImages=Yes", true, 100,
       50, ""},
      {"reader not asked", "<p><img src=\"http://x/a.png\"></p>", nullptr, true, 100, 100, "NBase;"},
      {"no reader", "<p><img src=\"http://x/a.png\"></p>", "RetrieveURLImages=Yes", false, 100, 100, "NBase;"},
      {"narrow cell", "<table><tr><td width=\"40\">x <img src=\"http://x/a.gif\"></td></tr></table>", nullptr, false,
       40, 40, "NBase;"},
      {"wide cell", "<table><tr><td width=\"300\">x <img src=\"http://x/a.gif\"></td></tr></table>", nullptr, false,
       100, 100, "NBase;"},
      {"wide cell, only child", "<table><tr><td style=\"width:300px\"> <img src=\"http://x/a.gif\"> </td></tr></table>",
       nullptr, false, 300, 300, "NBase;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    HostSetImageSizeReader(c.reader ? Reader : nullptr, nullptr);
    ASSERT_EQ(Import(c.html, c.options), 0);
    const std::vector<StoredRecord> recs = Added();
    const StoredRecord* link = Find(recs, 0xFFC4);
    const StoredRecord* bitmap = Find(recs, SIG_CD_BITMAPHEADER);
    ASSERT_TRUE(link != nullptr && bitmap != nullptr) << Dump(recs);
    EXPECT_EQ(le::U16(link->bytes.data(), 6), 1u);  // loaded when shown (deferred)
    EXPECT_EQ(le::U16(bitmap->bytes.data(), 22), c.width);
    EXPECT_EQ(le::U16(bitmap->bytes.data(), 24), c.height);
    const StoredRecord* names = Find(recs, 0xFF7A);
    const bool hasClass = names != nullptr && HasText(*names, "Base");
    EXPECT_EQ(hasClass, c.cls[0] != '\0');
    if (c.cls[0] != '\0' && names != nullptr) EXPECT_TRUE(HasText(*names, c.cls)) << Dump(recs);
  }
  NewItem();
  ASSERT_EQ(Import("<p><img src=\"http://x/a.png\"></p>", "LoadType='Immediate'"), 0);
  ASSERT_NE(Find(Added(), 0xFFC4), nullptr);
  EXPECT_EQ(le::U16(Find(Added(), 0xFFC4)->bytes.data(), 6), 2u);
}

// Pictures carried in the item: data: addresses (their type read from their bytes), the session's archive, the
// inline images of a MIME message; alternate texts and alignment.
TEST_F(HtmlImagesTest, PicturesFromBytes) {
  const std::string png = std::string("data:image/png;base64,") + kPng1;
  const std::string gifAsPng = std::string("data:image/png;base64,") + (std::strchr(kUncheckedBoxDataUri, ',') + 1);
  // An archive holding img/a.gif, open in the session.
  zipstorage writer(nullptr);
  ASSERT_EQ(ZipCreate(&writer, 0, nullptr), 0);
  const std::vector<uint8_t> gif = GifBytes();
  ASSERT_EQ(ZipAddEntry(&writer, "img/a.gif", gif.data(), static_cast<uint32_t>(gif.size()), 1, 1, 0), 0);
  ASSERT_EQ(ZipCloseWriter(&writer), 0);
  auto* archive = new zipstorage(session_);
  ASSERT_EQ(ZipLoadFromBuffer(archive, writer.buffer, writer.used), 0);
  ASSERT_EQ(ZipOpenReader(archive), 0);
  ZipListEntries(archive);
  session_->globals->archive = archive;  // the session deletes it
  // Inline images of a MIME message being imported.
  inlineimage_info inlinePicture{gif.data(), static_cast<uint32_t>(gif.size()), 1, 1, {"pic1@here", nullptr, "a.gif"},
                                 nullptr};
  struct Case {
    const char* name;
    std::string html;
    uint16_t type;  // 0: no graphic
    bool inlineImages;
  } cases[] = {
      {"png", "<p><img src=\"" + png + "\"></p>", 3, false},
      {"type from the bytes", "<p><img src=\"" + gifAsPng + "\"></p>", 1, false},
      {"no comma", "<p><img src=\"data:image/png;base64\"></p>", 0, false},
      {"no picture", "<p><img src=\"data:image/png;base64,aGVsbG8gd29ybGQ=\"></p>", 0, false},
      {"not an image", "<p><img src=\"data:text/plain;base64,aGVsbG8=\"></p>", 0, false},
      {"archive", "<p><img src=\"img/a.gif\"></p>", 1, false},
      {"archive, another case", "<p><img src=\"./IMG/A.GIF\"></p>", 1, false},
      {"cid", "<p><img src=\"cid:PIC1@here\"></p>", 1, true},
      {"cid by file name", "<p><img src=\"cid:a.gif\"></p>", 1, true},
      {"cid of a link icon", "<p><img src=\"cid:_a_doclink\"></p>", 0, true},
      {"cid unknown", "<p><img src=\"cid:other\"></p>", 0, true},
      {"empty src", "<p><img src=\"  \" usemap=\"#m\"><map name=m><area href=\"http://a/\"></map></p>", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    chunk_->state->inline_images = c.inlineImages ? &inlinePicture : nullptr;
    ASSERT_EQ(Import(c.html), 0);
    chunk_->state->inline_images = nullptr;
    const std::vector<StoredRecord> recs = Added();
    const StoredRecord* header = Find(recs, SIG_CD_IMAGEHEADER);
    if (c.type == 0) {
      EXPECT_EQ(Count(recs, SIG_CD_GRAPHIC), 0u) << Dump(recs);
      EXPECT_EQ(Count(recs, 0xFFF4), 0u) << Dump(recs);
      continue;
    }
    ASSERT_NE(header, nullptr) << Dump(recs);
    EXPECT_EQ(le::U16(header->bytes.data(), 6), c.type);
    EXPECT_EQ(Count(recs, SIG_CD_BEGIN), Count(recs, SIG_CD_END));
  }

  // Alternate texts (an empty one is "*" unless BlankAltString= says otherwise) and the float over align.
  NewItem();
  ASSERT_EQ(Import("<p><img src=\"" + png + "\" alt=\"\" align=left style=\"float:right\"> <img src=\"http://x/b.gif\" "
                   "alt>  <img src=\"http://x/c.gif\" alt=\"Caf\xC3\xA9 'x'\"> <img src=\"http://x/d.gif\"></p>"),
            0);
  std::vector<StoredRecord> recs = Added();
  ASSERT_EQ(Count(recs, SIG_CD_ALTTEXT), 3u) << Dump(recs);
  EXPECT_TRUE(HasText(*Find(recs, SIG_CD_ALTTEXT, 0), "*"));
  EXPECT_TRUE(HasText(*Find(recs, SIG_CD_ALTTEXT, 1), "*"));
  EXPECT_TRUE(HasText(*Find(recs, SIG_CD_ALTTEXT, 2), "'x'"));
  EXPECT_FALSE(HasText(*Find(recs, SIG_CD_ALTTEXT, 2), "\xC3\xA9"));  // stored in LMBCS, not UTF-8
  const StoredRecord* floating = Find(recs, 0xE0);
  ASSERT_NE(floating, nullptr) << Dump(recs);
  EXPECT_EQ(le::U16(floating->bytes.data(), 2), 2u);  // right
  NewItem();
  ASSERT_EQ(Import("<p><img src=\"http://x/b.gif\" alt=\"\"></p>", "BlankAltString=none"), 0);
  ASSERT_NE(Find(Added(), SIG_CD_ALTTEXT), nullptr);
  EXPECT_TRUE(HasText(*Find(Added(), SIG_CD_ALTTEXT), "none"));
}

// An image map: one hotspot per area with a link address, the first opening the map and the last closing it; an
// area without href, and one whose address is a script, write nothing.
TEST_F(HtmlImagesTest, ImageMapAreas) {
  ASSERT_EQ(Import("<p><img src=\"http://x/a.png\" usemap=\"#M\"><map name=\"m\"><area shape=rect coords=\"0,0,1,1\" "
                   "href=\"http://a/\"><area href=\"javascript:alert(1)\"><area href=\"/b\" shape=rect coords=\"1,1,2,2\">"
                   "<area coords=\"1,2,3\" shape=circle href=\"#c\"><area nohref coords=\"4,4,5,5\"></map></p>"),
            0);
  const std::vector<StoredRecord> recs = Added();
  EXPECT_EQ(Count(recs, 0xFFF4), 1u) << Dump(recs);
  EXPECT_EQ(Count(recs, 0xFFF5), 3u) << Dump(recs);
  EXPECT_EQ(Count(recs, SIG_CD_BEGIN), Count(recs, SIG_CD_END));
  for (const StoredRecord& r : recs) EXPECT_FALSE(HasText(r, "javascript"));
}

// Addresses that name local files are never read: they stay addresses of the graphic.
TEST_F(HtmlImagesTest, LocalPathsReadNoFile) {
  for (const char* src : {"/etc/passwd", "C:\\x", "file:///etc/passwd", "/ckeditor/../../../../etc/passwd.gif",
                          "/ckeditor/plugins/smiley/images/x.gif"}) {
    SCOPED_TRACE(src);
    NewItem();
    ASSERT_EQ(Import(std::string("<p><img src=\"") + src + "\"></p>"), 0);
    const std::vector<StoredRecord> recs = Added();
    EXPECT_EQ(Count(recs, SIG_CD_IMAGEHEADER), 0u) << Dump(recs);
    for (const StoredRecord& r : recs) EXPECT_FALSE(HasText(r, "root:"));
  }
}

}  // namespace
}  // namespace htmlimporttest
