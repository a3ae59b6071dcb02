// Images of the HTML import through the store: img elements imported with AppendHTML, the note saved and its item
// read back, the graphic records compared (sizes, classes, alternate texts, alignment, picture types, image maps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "import/htmlimport_fixture.h"
#include "mimeimport_fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"
#include "testkit/viewbuilder.h"
#include "media/attachments.h"
#include "platform/store/store.h"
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

// Each addressed picture is a block of its own in the item: a hundred of them, then a table, render whole.
TEST_F(HtmlImagesTest, ManyAddressedImagesRenderWhole) {
  std::string html;
  for (int i = 0; i < 100; ++i)
    html += "<p>t" + std::to_string(i) + " <img src=\"http://x/a" + std::to_string(i) + ".png\"></p>";
  html += "<table><tr><td>cell</td></tr></table><p>last</p>";
  ASSERT_EQ(Import(html), 0);
  const testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "HTML", "");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(r.validation.valid) << r.validation.messages;
  size_t images = 0;
  for (size_t at = r.text.find("<img"); at != std::string::npos; at = r.text.find("<img", at + 1)) ++images;
  EXPECT_EQ(images, 100u);
  for (const char* text : {"http://x/a99.png", "<table", "cell", "last"})
    EXPECT_NE(r.text.find(text), std::string::npos) << text;
}

// Pictures carried in the item: data: addresses (their type read from their bytes) and the session's archive;
// alternate texts and alignment.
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
  struct Case {
    const char* name;
    std::string html;
    uint16_t type;  // 0: no graphic
  } cases[] = {
      {"png", "<p><img src=\"" + png + "\"></p>", 3},
      {"written as image", "<p>a<image src=\"" + png + "\">b</p>", 3},
      {"type from the bytes", "<p><img src=\"" + gifAsPng + "\"></p>", 1},
      {"no comma", "<p><img src=\"data:image/png;base64\"></p>", 0},
      {"no picture", "<p><img src=\"data:image/png;base64,aGVsbG8gd29ybGQ=\"></p>", 0},
      {"not an image", "<p><img src=\"data:text/plain;base64,aGVsbG8=\"></p>", 0},
      {"archive", "<p><img src=\"img/a.gif\"></p>", 1},
      {"archive, another case", "<p><img src=\"./IMG/A.GIF\"></p>", 1},
      {"cid of a link icon", "<p><img src=\"cid:_a_doclink\"></p>", 0},
      {"empty src", "<p><img src=\"  \" usemap=\"#m\"><map name=m><area href=\"http://a/\"></map></p>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    ASSERT_EQ(Import(c.html), 0);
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
  // A link's own icon inside the link is no picture, though the image map it names is; outside a link it is one.
  NewItem();
  ASSERT_EQ(Import("<p><a href=\"http://x/\"><img src=\"/icons/doclink.gif\" usemap=\"#m\"></a><map name=m>"
                   "<area shape=rect coords=\"0,0,1,1\" href=\"http://a/\"></map></p>"),
            0);
  EXPECT_EQ(Count(Added(), SIG_CD_GRAPHIC), 0u) << Dump(Added());
  EXPECT_EQ(Count(Added(), 0xFFF4), 1u) << Dump(Added());
  NewItem();
  ASSERT_EQ(Import("<p><img src=\"/icons/doclink.gif\"></p>"), 0);
  EXPECT_EQ(Count(Added(), SIG_CD_GRAPHIC), 1u) << Dump(Added());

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

// HTML our renderer wrote for another note's item names that item's graphic by its key: the graphic is copied with
// the img element's size and alternate text, not turned into an address.
TEST_F(HtmlImagesTest, ItemGraphicFoundByItsKey) {
  const std::string path = ::testing::TempDir() + "hstruct_box.gif";
  {
    const std::vector<uint8_t> gif = GifBytes();
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(gif.data(), 1, gif.size(), f);
    std::fclose(f);
  }
  const NOTEID source = db_->Note().Text("Subject", "picture").Save();
  {
    auto* item = new ZeltoRTItem(session_);
    ASSERT_EQ(item->Connect(nullptr, "engine.nsf", source, "Body", 1, nullptr), 0);
    ZeltoRTChunk* all = item->DefineChunk("Everything");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->AppendText("before ", 7, nullptr), 0);
    EXPECT_EQ(all->AppendGraphic("FILE", path.c_str(), nullptr), 0);
    EXPECT_EQ(item->Save(), 0);
    delete item;
  }
  std::remove(path.c_str());
  const testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", source, "Body", "HTML", "");
  ASSERT_EQ(r.status, 0);
  const size_t at = r.text.find("<img src=\"");
  ASSERT_NE(at, std::string::npos) << r.text;
  const std::string src = r.text.substr(at + 10, r.text.find('"', at + 10) - at - 10);
  ASSERT_NE(src.find("FieldElemFormat"), std::string::npos) << src;

  ASSERT_EQ(Import("<p><img src=\"" + src + "\" width=\"20\" height=\"10\" alt=\"new text\" align=\"middle\"></p>"), 0);
  std::vector<StoredRecord> recs = Added();
  EXPECT_EQ(Count(recs, 0xFFC4), 0u) << Dump(recs);  // no address
  const StoredRecord* graphic = Find(recs, SIG_CD_GRAPHIC);
  const StoredRecord* header = Find(recs, SIG_CD_IMAGEHEADER);
  ASSERT_TRUE(graphic != nullptr && header != nullptr) << Dump(recs);
  EXPECT_EQ(le::U16(graphic->bytes.data(), 6), 20u);
  EXPECT_EQ(le::U16(graphic->bytes.data(), 8), 10u);
  EXPECT_EQ(le::U16(graphic->bytes.data(), 22), 1u);
  EXPECT_EQ(graphic->bytes[24], 2u);
  EXPECT_EQ(graphic->bytes[25] & 1, 1);
  EXPECT_EQ(le::U16(header->bytes.data(), 6), 1u);  // the GIF itself
  ASSERT_EQ(Count(recs, SIG_CD_ALTTEXT), 1u) << Dump(recs);
  EXPECT_TRUE(HasText(*Find(recs, SIG_CD_ALTTEXT), "new text"));
  const StoredRecord* vertical = Find(recs, 0xDF);
  ASSERT_NE(vertical, nullptr) << Dump(recs);
  EXPECT_EQ(le::U16(vertical->bytes.data(), 2), 1u);  // middle
  EXPECT_EQ(Count(recs, SIG_CD_BEGIN), Count(recs, SIG_CD_END));

  // A key that names no graphic of that item leaves the address.
  NewItem();
  std::string other = src;
  other.replace(other.find("?OpenElement") - 1, 1, "f");
  ASSERT_EQ(Import("<p><img src=\"" + other + "\"></p>"), 0);
  EXPECT_EQ(Count(Added(), 0xFFC4), 1u) << Dump(Added());
}

// Pictures of notes: an upload in the image view ("$DQIV", by its key) gives its attachment and is deleted after
// that (kept with PreserveImageNotes=Yes, or when it holds no picture); a note named by its UNID gives its picture
// only when the image view holds it, and is never deleted.
TEST_F(HtmlImagesTest, PicturesOfImageViewNotes) {
  ASSERT_NE(testkit::MakeView(db_->handle(), "$DQIV", "Key sorted", "SELECT Form = \"Upload\""), 0u);
  const std::vector<uint8_t> gif = GifBytes();
  auto note = [&](const char* form, const char* key, bool picture) {
    testkit::NoteBuilder b = db_->Note();
    b.Text("Form", form).Text("Key", key);
    const NOTEID id = b.SaveOpen();
    if (picture)
      EXPECT_EQ(CreateAttachmentBFB(db_->handle(), b.handle(), "pic.gif", gif.data(), static_cast<uint32_t>(gif.size())),
                0);
    EXPECT_EQ(NotesUpdateNote(b.handle(), kUpdateForce), 0);
    return id;
  };
  auto exists = [&](NOTEID id) {
    NOTEHANDLE h = NULLHANDLE;
    if (NotesOpenNote(db_->handle(), id, 0, &h) != 0) return false;
    NotesCloseNote(h);
    return true;
  };
  auto unid = [&](NOTEID id) {
    ORIGINATORID oid{};
    EXPECT_EQ(NotesGetNoteInfo(db_->handle(), id, &oid, nullptr, nullptr), 0);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&oid);
    char b[40];
    std::snprintf(b, sizeof b, "%08X%08X%08X%08X", le::U32(p, 4), le::U32(p, 0), le::U32(p, 12), le::U32(p, 8));
    return std::string(b);
  };
  const NOTEID upload = note("Upload", "K1", true);
  const NOTEID kept = note("Upload", "K2", true);
  const NOTEID empty = note("Upload", "K3", false);
  const NOTEID memo = note("Memo", "M", true);
  const NOTEID listed = note("Upload", "K4", true);
  struct Case {
    const char* name;
    std::string src;
    const char* options;
    bool graphic;
    NOTEID note;
    bool remains;
  } cases[] = {
      {"upload by key", "/engine.nsf/$DQIV/K1/$File/pic.gif", nullptr, true, upload, false},
      {"preserved", "/engine.nsf/$DQIV/K2/$File/pic.gif", "PreserveImageNotes=Yes", true, kept, true},
      {"no picture", "/engine.nsf/$DQIV/K3/$File/pic.gif", nullptr, false, empty, true},
      {"by UNID, not in the view", "/engine.nsf/0/" + unid(memo) + "/$File/pic.gif", nullptr, false, memo, true},
      {"by UNID, in the view", "/engine.nsf/0/" + unid(listed) + "/$File/pic.gif", nullptr, true, listed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    ASSERT_EQ(Import("<p><img src=\"" + c.src + "\"></p>", c.options), 0);
    const std::vector<StoredRecord> recs = Added();
    EXPECT_EQ(Count(recs, SIG_CD_IMAGEHEADER), c.graphic ? 1u : 0u) << Dump(recs);
    EXPECT_EQ(exists(c.note), c.remains);
  }
}

// Long data: pictures (set aside from the parse and put back) come whole into the item; where such a tag is only
// text (a comment, a script, a text area) nothing is made of it and the text stays as written.
TEST_F(HtmlImagesTest, LongDataPictures) {
  const std::vector<uint8_t> small = GifBytes();
  std::string gif(small.begin(), small.end());
  std::string comment = "\x21\xfe";
  for (int i = 0; i < 200; ++i) comment += std::string(1, '\xff') + std::string(255, static_cast<char>('a' + i % 26));
  comment += '\0';
  gif.insert(13 + 6, comment);  // after the header and the two-colour table
  std::string encoded(Base64EncodedLength(static_cast<uint32_t>(gif.size()), 0, 0) + 1, '\0');
  encoded.resize(Base64EncodeBuffer(encoded.data(), static_cast<uint32_t>(encoded.size()),
                                    reinterpret_cast<const uint8_t*>(gif.data()), static_cast<uint32_t>(gif.size()),
                                    nullptr, 0, 0));
  const std::string src = "data:image/gif;base64," + encoded;
  ASSERT_GT(src.size(), 60000u);
  auto picture = [&]() {
    std::string bytes;
    for (const StoredRecord& r : Added())
      if (r.signature == SIG_CD_IMAGESEGMENT)
        bytes.append(r.bytes.begin() + 10, r.bytes.begin() + 10 + le::U16(r.bytes.data(), 6));
    return bytes;
  };
  const struct {
    const char* name;
    std::string html;
    size_t pictures;
    const char* text;  // in the item's runs
  } cases[] = {
      {"picture", "<p>a <img src=\"" + src + "\" alt=x> b</p>", 1, "a  b"},
      {"two, apostrophes", "<p><img src='" + src + "'><img SRC=\"" + src + "\"></p>", 2, ""},
      {"in a comment", "<!-- <img src=\"" + src + "\"> --><p>c</p>", 0, "c"},
      {"in a script", "<script>var s = '<img src=\"" + src + "\">';</script><p>s</p>", 0, "s"},
      {"in a text area", "<p><textarea><img src=\"" + src + "\"></textarea>t</p>", 0, "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    ASSERT_EQ(Import("<html><body>" + c.html + "</body></html>"), 0);
    const std::vector<StoredRecord> recs = Added();
    EXPECT_EQ(Count(recs, SIG_CD_IMAGEHEADER), c.pictures);
    std::string expected;
    for (size_t i = 0; i < c.pictures; ++i) expected += gif;
    EXPECT_TRUE(picture() == expected) << picture().size() << " bytes";
    EXPECT_NE(AddedText().find(c.text), std::string::npos) << AddedText().substr(0, 200);
    for (const StoredRecord& r : recs) EXPECT_FALSE(HasText(r, "zeltoparsekept")) << Dump(recs);
  }
}

// Large data: pictures, decoded straight into their records: the image header tells the picture's kind, size and
// segments, and the segments hold its bytes whole, for a GIF of a megabyte, a PNG, a JPEG whose frame lies past the
// first 256 KB, a text broken by line ends; a large text that is no picture gives none.
TEST_F(HtmlImagesTest, LargeDataPicturesDecodeIntoTheirRecords) {
  auto encode = [](const std::string& bytes, int lines) {
    std::string out(Base64EncodedLength(static_cast<uint32_t>(bytes.size()), 0, lines) + 1, '\0');
    out.resize(Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()),
                                  reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                  nullptr, 0, lines));
    return out;
  };
  // A GIF whose comment extension carries `n` bytes of noise.
  auto gif = [](size_t n) {
    const std::vector<uint8_t> small = GifBytes();
    std::string g(small.begin(), small.end());
    std::string comment = "\x21\xfe";
    for (size_t at = 0; at < n; at += 255)
      comment += static_cast<char>(std::min<size_t>(255, n - at)) + std::string(std::min<size_t>(255, n - at), 'q');
    g.insert(13 + 6, comment + '\0');
    return g;
  };
  const std::vector<uint8_t> onePixel = Decoded(kPng1);
  std::string png(onePixel.begin(), onePixel.end());
  std::string text(300000, 't');  // a tEXt chunk before the image data (its CRC is not read for the size)
  const uint32_t textLength = static_cast<uint32_t>(text.size());
  png.insert(33, std::string{static_cast<char>(textLength >> 24), static_cast<char>(textLength >> 16),
                             static_cast<char>(textLength >> 8), static_cast<char>(textLength)} +
                     "tEXt" + text + "CRC!");
  // A 1 x 1 JPEG with APP1 segments of 60,000 bytes before its frame, 300,000 bytes of them.
  const std::vector<uint8_t> smallJpeg = Decoded(
      "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////"
      "////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=");
  std::string jpeg(smallJpeg.begin(), smallJpeg.end());
  for (int i = 0; i < 5; ++i) jpeg.insert(2, std::string("\xFF\xE1\xEA\x60", 4) + std::string(60000 - 2, 'j'));
  const struct {
    const char* name;
    std::string bytes;
    int lines;       // the text in lines of 76 characters
    uint16_t type;   // 0: no graphic
  } cases[] = {
      {"GIF", gif(1 << 20), 0, 1},
      {"PNG", png, 0, 3},
      {"JPEG, frame past the start", jpeg, 0, 2},
      {"lines", gif(100000), 1, 1},
      {"no picture", std::string(200000, 'x'), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    ASSERT_EQ(Import("<p>a <img src=\"data:image/gif;base64," + encode(c.bytes, c.lines) + "\"> b</p>"), 0);
    const std::vector<StoredRecord> recs = Added();
    const StoredRecord* header = Find(recs, SIG_CD_IMAGEHEADER);
    EXPECT_NE(AddedText().find("a  b"), std::string::npos);
    if (c.type == 0) {
      EXPECT_EQ(header, nullptr) << Dump(recs);
      continue;
    }
    ASSERT_NE(header, nullptr) << Dump(recs);
    EXPECT_EQ(le::U16(header->bytes.data(), 6), c.type);
    const StoredRecord* sizes = c.type == 3 ? Find(recs, SIG_CD_IMAGEHEADER2) : header;
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(le::U32(sizes->bytes.data(), c.type == 3 ? 4 : 12), c.bytes.size());
    EXPECT_EQ(le::U32(sizes->bytes.data(), c.type == 3 ? 8 : 16), (c.bytes.size() + 10239) / 10240);
    std::string bytes;
    for (const StoredRecord& r : recs)
      if (r.signature == SIG_CD_IMAGESEGMENT)
        bytes.append(r.bytes.begin() + 10, r.bytes.begin() + 10 + le::U16(r.bytes.data(), 6));
    EXPECT_TRUE(bytes == c.bytes) << bytes.size() << " of " << c.bytes.size() << " bytes";
  }
}

// Image resources of the database: addresses that name one become references to it (its own size taken), through
// the store; rendered, the reference comes back as the same resource.
TEST_F(HtmlImagesTest, ImageResources) {
  const std::vector<uint8_t> gif = GifBytes();
  testkit::CdBuilder b;
  CDGRAPHIC g{};
  g.Version = 2;
  b.Struct(SIG_CD_GRAPHIC, g);
  CDIMAGEHEADER ih{};
  ih.ImageType = kImageGIF;
  ih.Width = ih.Height = 7;
  ih.ImageDataSize = static_cast<uint32_t>(gif.size());
  ih.SegCount = 1;
  b.Struct(SIG_CD_IMAGEHEADER, ih);
  std::string segment(10, '\0');
  le::PutU16(reinterpret_cast<uint8_t*>(segment.data()), 0, SIG_CD_IMAGESEGMENT);
  segment.append(gif.begin(), gif.end());
  if (segment.size() & 1) segment.push_back('\0');
  le::PutU32(reinterpret_cast<uint8_t*>(segment.data()), 2, static_cast<uint32_t>(segment.size()));
  le::PutU16(reinterpret_cast<uint8_t*>(segment.data()), 6, static_cast<uint16_t>(gif.size()));
  le::PutU16(reinterpret_cast<uint8_t*>(segment.data()), 8, static_cast<uint16_t>(segment.size() - 10));
  const std::vector<uint8_t> head = b.Records();
  const std::string records = std::string(head.begin(), head.end()) + segment;
  db_->Note().Class(kNoteClassForm).Text("$TITLE", "logo.gif").Text("$Flags", "i").RichText("$ImageData", records).Save();
  NotesReplicaInfo replica{};
  ASSERT_EQ(NotesGetReplicaInfo(db_->handle(), &replica), 0);
  char replicaText[20];
  std::snprintf(replicaText, sizeof replicaText, "%08X%08X", replica.ID.Innards[1], replica.ID.Innards[0]);
  struct Case {
    std::string src;
    const char* options;
    bool resource;
  } cases[] = {
      {"/CKEditor/logo.gif", nullptr, true},  // the editor's prefix, by default
      {"/images/logo.gif", "LocalResourcePrefix=/images/", true},
      {"/images/logo.gif", nullptr, false},
      {"/images/logo.gif", "LocalResourcePrefix=/images/ ResolveLocalResources=No", false},
      {"/images/missing.gif", "LocalResourcePrefix=/images/", false},
      {"/engine.nsf/logo.gif?OpenImageResource", "BasePathname=engine.nsf", true},
      {"/__" + std::string(replicaText) + ".nsf/logo.gif?OpenImageResource", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src + " " + (c.options != nullptr ? c.options : ""));
    NewItem();
    ASSERT_EQ(Import("<p>a <img src=\"" + c.src + "\" alt=\"the logo\"> b</p>", c.options), 0);
    const std::vector<StoredRecord> recs = Added();
    // A resource is named by itself, with its own size; an address that names none stays the address.
    const StoredRecord* reference = Find(recs, SIG_CD_HREF);
    const StoredRecord* header = Find(recs, SIG_CD_IMAGEHEADER);
    bool address = false;
    for (const StoredRecord& x : recs) address = address || HasText(x, c.src);
    EXPECT_EQ(reference != nullptr && HasText(*reference, "logo.gif") && header != nullptr, c.resource) << Dump(recs);
    EXPECT_EQ(address, !c.resource) << Dump(recs);
    if (c.resource && header != nullptr) EXPECT_EQ(le::U16(header->bytes.data(), 8), 7);
    EXPECT_NE(Find(recs, SIG_CD_ALTTEXT), nullptr);
    EXPECT_EQ(AddedText(), "a  b");
  }
  // Rendered and imported, twice: the second round changes nothing, and the graphic stays the resource.
  auto graphicOf = [&](const std::vector<StoredRecord>& recs) {
    std::vector<StoredRecord> out;
    int depth = 0;
    for (const StoredRecord& x : recs) {
      const bool bracket = (x.signature == 0xDD || x.signature == 0xDE) && le::U16(x.bytes.data(), 4) == 0x99;
      if (bracket && x.signature == 0xDD) ++depth;
      if (depth > 0) out.push_back(x);
      if (bracket && x.signature == 0xDE) --depth;
    }
    return out;
  };
  auto render = [&]() {
    testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "HTML", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.validation.valid) << r.validation.messages;
    EXPECT_NE(r.text.find("logo.gif?OpenImageResource\""), std::string::npos) << r.text;
    return r.text;
  };
  NewItem();
  ASSERT_EQ(Import("<p>a <img src=\"/CKEditor/logo.gif\"> b</p>"), 0);
  const std::string first = render();
  NewItem();
  ASSERT_EQ(Import(first), 0);
  const std::vector<StoredRecord> once = graphicOf(Added());
  const std::string second = render();
  NewItem();
  ASSERT_EQ(Import(second), 0);
  const std::vector<StoredRecord> twice = graphicOf(Added());
  EXPECT_EQ(render(), second) << first;
  EXPECT_EQ(Dump(twice), Dump(once));
  ASSERT_EQ(twice.size(), once.size());
  for (size_t i = 0; i < once.size(); ++i) EXPECT_EQ(twice[i].bytes, once[i].bytes) << i << " " << Dump(once);
  const StoredRecord* reference = Find(once, SIG_CD_HREF);
  ASSERT_NE(reference, nullptr) << Dump(once);
  EXPECT_TRUE(HasText(*reference, "logo.gif"));
  const StoredRecord* header = Find(once, SIG_CD_IMAGEHEADER);
  ASSERT_NE(header, nullptr) << Dump(once);
  EXPECT_EQ(le::U16(header->bytes.data(), 8), 7) << first;
}

// An in-page link's text is written whole where the link starts; the pictures it holds follow that text, and so
// does the alternate text that stands for a picture left out (a "cid:" address outside a message, a refused
// scheme). In a URL link's hotspot the alternate text stays at the picture's place.
TEST_F(HtmlImagesTest, AltTextOfPicturesLeftOutInLinks) {
  struct Case {
    const char* html;
    const char* text;     // of the added runs
    const char* records;  // a stretch of the dump
  };
  const Case cases[] = {
      {"<p>a <a href=#n>x <img src=\"cid:part1\" alt=\"gone\"> b</a> c</p>", "a x  bgone c",
       "FF85'x  b' 00AE 00DE FF85'gone' FF85' c'"},
      {"<p><a href=#n>x <img src=\"javascript:x()\" alt=\"it's a box\"> b</p> g", "x  bgit's a box",
       "FF85'x  bg' 00AE 00DE FF85'it's a box'"},
      {"<p><a href=#n>x <img src=\"pic.png\" alt=\"shown\"> b</a> c</p>", "x  b c",
       "FF85'x  b' 00AE 00DE FF85'' 00DD 0099"},
      {"<p><a href=\"http://e/\">x <img src=\"cid:part1\" alt=\"gone\"> b</a> c</p>", "x gone b c",
       "FF85'x ' FF85'gone' FF85' b' 00AE"},
      // A link without text stands on its picture: the link takes the picture's place, alternate text and all.
      {"<p><a href=#m><img src=\"vbscript:x\" alt=\"q\"></a> z</p>", " z", "00DD FF92 00DE FF85' z'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    NewItem();
    ASSERT_EQ(Import(c.html), 0);
    const std::vector<StoredRecord> recs = Added();
    EXPECT_EQ(AddedText(), c.text) << Dump(recs);
    EXPECT_NE(Dump(recs).find(c.records), std::string::npos) << Dump(recs);
    EXPECT_EQ(Count(recs, SIG_CD_BEGIN), Count(recs, SIG_CD_END)) << Dump(recs);
  }
}

}  // namespace
}  // namespace htmlimporttest

namespace mimeimporttest {
namespace {

// A message's inline pictures become graphics; the one a link's icon names ("cid:_a_doclink") stays out.
TEST_F(MimeImportTest, InlinePicturesButNotLinkIcons) {
  const std::string gif(reinterpret_cast<const char*>(htmlimporttest::GifBytes().data()),
                        htmlimporttest::GifBytes().size());
  std::string encoded(Base64EncodedLength(static_cast<uint32_t>(gif.size()), 0, 0) + 1, '\0');
  encoded.resize(Base64EncodeBuffer(encoded.data(), static_cast<uint32_t>(encoded.size()),
                                    reinterpret_cast<const uint8_t*>(gif.data()), static_cast<uint32_t>(gif.size()),
                                    nullptr, 0, 0));
  const std::string message =
      "Content-Type: multipart/related; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>A <img src=\"cid:pic@x\"> B <img "
      "src=\"cid:_a_doclink\"> C</p>\r\n"
      "--b\r\nContent-Type: image/gif\r\nContent-ID: <pic@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded +
      "\r\n--b\r\nContent-Type: image/gif\r\nContent-ID: <_a_doclink>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      encoded + "\r\n--b--\r\n";
  StoreMessage(message);
  ASSERT_EQ(Connect(), 0);
  Save();
  size_t graphics = 0, addresses = 0;
  for (const StoredRecord& r : StoredRecords()) {
    graphics += r.signature == SIG_CD_IMAGEHEADER;
    addresses += r.signature == 0xFFC4;
  }
  EXPECT_EQ(graphics, 1u);
  EXPECT_EQ(addresses, 0u);
  EXPECT_EQ(StoredWords(), "A B C");
}

}  // namespace
}  // namespace mimeimporttest

