// The graphic and attachment reads of a chunk on saved items (size, unit, ratio, format, extension, storage kind,
// digest, alternative text, attachment names, sizes and digests), and the copies of images and attachment icons
// into the archive of an EPUB export, checked with the standard unzip and xmllint tools.
#include <cstdio>
#include <fstream>
#include <string>

#include "engine_fixture.h"
#include "media/zipstorage.h"
#include "platform/store/store.h"
#include "platform/store/objects.h"
#include "testkit/shell.h"

namespace {

using enginetest::Bytes;

// The tests build graphics and file hotspots record by record, store them, and read named
// properties from a chunk, or have the chunk write its images and icons into an in-memory archive.
// The builders set size fields, headers and segments separately, so a test can make them disagree
// and show which one a property follows. Attachments are added to the note after the item exists
// and are saved before they are read. Archives have to be closed before their bytes are written to
// a file, which external tools then unpack and list.
class GraphicPropsTest : public enginetest::EngineTest {
 protected:
  static std::string Run(const std::string& command, int* exitCode = nullptr) {
    FILE* p = testkit::Popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives a wait status and not a plain exit code, so callers should compare it with zero
    // only. If the command cannot be started, the output is empty and the status is -1.
    const int rc = p ? ::pclose(p) : -1;
    if (exitCode != nullptr) *exitCode = rc;
    return out;
  }
  // A CDGRAPHIC with the given size fields before the image records of `image` (whose own CDGRAPHIC is dropped).
  static void Resized(testkit::CdBuilder& b, uint16_t width, uint16_t height, uint8_t flags, bool resized) {
    CDGRAPHIC g{};
    g.DestWidth = width;
    g.DestHeight = height;
    g.Resize = resized ? 1 : 0;
    g.Version = 2;
    g.Flags = flags;
    b.Struct(SIG_CD_GRAPHIC, g);
  }
  static void ImageHeader(testkit::CdBuilder& b, uint16_t type, uint16_t width, uint16_t height, uint32_t size,
                          uint32_t segments) {
    // The size and segment count are taken as given. A caller describing real data has to keep
    // them in step with the segments it adds next.
    CDIMAGEHEADER h{};
    h.ImageType = type;
    h.Width = width;
    h.Height = height;
    h.ImageDataSize = size;
    h.SegCount = segments;
    b.Struct(SIG_CD_IMAGEHEADER, h);
  }
  // Attaches a file of the bytes under the stored name.
  void Attach(const std::string& name, const std::string& bytes) {
    // The counter gives each source file its own name on disk, independent of the stored name. The
    // note comes from item_, so MakeItem has to run first, and a failed assertion leaves only this
    // helper, not the test.
    const std::string path = WriteFile("src_" + std::to_string(attached_++), bytes);
    ASSERT_EQ(NotesAttachFile(item_->note, "$FILE", 5, path.c_str(), name.c_str(), 0), 0);
  }
  // A file hotspot for the stored name (and an original file name after its zero byte).
  static void FileHotspot(testkit::CdBuilder& b, const std::string& stored, const std::string& original = "") {
    // The zero byte has to be appended as a counted string, since it separates the stored name
    // from the original one.
    std::string data = stored + std::string(1, '\0');
    if (!original.empty()) data += original + std::string(1, '\0');
    b.HotspotBegin(4, 0, data).Text("icon").HotspotEnd();
  }
  // Each read gets a new chunk. A test that also needs the status has to keep the chunk itself.
  std::string Prop(const char* name) { return PropertyText(Define("Everything"), name); }
  int attached_ = 0;
};

TEST_F(GraphicPropsTest, SizeUnitAndRatioReads) {
  struct Case {
    const char* what;
    uint16_t height;
    uint8_t flags;
    bool resized;
    const char* inches;
    const char* pixels;
    const char* unit;
  };
  // 1440 twips are one inch, or 96 pixels. The member "inches" holds the height in the reported
  // unit, which is pixels in the last two cases. Without a resize the 75 comes from the image
  // header.
  const Case cases[] = {
      {"resized in twips", 1440, 0, true, "1.000", "96", "inches"},
      {"resized in pixels", 120, 0x01, true, "120", "120", "pixels"},
      {"never resized", 1440, 0, false, "75", "75", "pixels"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a");
    Resized(b, 2880, k.height, k.flags, k.resized);
    ImageHeader(b, 1, 150, 75, 3, 1);
    // Three data bytes are padded to an even segment size of four.
    b.Struct(SIG_CD_IMAGESEGMENT, CDIMAGESEGMENT{{}, 3, 4}, std::string("GIF\0", 4));
    b.Text("b");
    MakeItem(b.Records());
    EXPECT_EQ(Prop("GraphicHeight"), k.inches);
    EXPECT_EQ(Prop("GraphicHeightPX"), k.pixels);
    EXPECT_EQ(Prop("GraphicUnit"), k.unit);
    // The ratio follows the image's own size, 150 / 75 = 2. In the second case the resized values
    // would give 2880 / 120 = 24.
    EXPECT_EQ(Prop("GraphicRatio"), "2.0000");
    EXPECT_EQ(Define("Everything")->GetPropertyNumber("GraphicHeight"), std::atof(k.inches));
    // This property follows the flag and not the reported unit, so the third case is FALSE
    // although its unit is pixels.
    EXPECT_EQ(Prop("ImageInPixels"), k.flags ? "TRUE" : "FALSE");
    DropItem();
  }
}

TEST_F(GraphicPropsTest, SizesFromTheImageDataWhenNoRecordGivesThem) {
  std::string gif = "GIF89a";
  // Width and height are little-endian words directly behind the six-byte GIF signature: 0x28 is
  // 40 and 0x14 is 20.
  gif += std::string("\x28\x00\x14\x00", 4);  // 40 x 20
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("a");
  // The size fields here and in the image header are zero, so the data is the only source left.
  Resized(b, 0, 0, 0, false);
  ImageHeader(b, 0, 0, 0, static_cast<uint32_t>(gif.size()), 1);
  b.Struct(SIG_CD_IMAGESEGMENT, CDIMAGESEGMENT{{}, static_cast<uint16_t>(gif.size()), 10}, gif);
  b.Text("b");
  MakeItem(b.Records());
  EXPECT_EQ(Prop("GraphicHeight"), "20");
  EXPECT_EQ(Prop("GraphicWidthPX"), "40");
  EXPECT_EQ(Prop("GraphicRatio"), "2.0000");
  EXPECT_EQ(Prop("GraphicUnit"), "pixels");
}

TEST_F(GraphicPropsTest, FormatExtensionAndStorageKind) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing and work only on the
    // builder passed in.
    void (*build)(testkit::CdBuilder&);
    const char* format;
    const char* extension;
    const char* storage;
  };
  const Case cases[] = {
      {"bitmap", [](testkit::CdBuilder& b) { b.Bitmap(2, 1, 24, std::string(6, '\x10')); }, "Notes Bitmap", "bmp",
       "Inline"},
      {"png",
       [](testkit::CdBuilder& b) {
         Resized(b, 10, 10, 1, true);
         ImageHeader(b, 0, 10, 10, 4, 0);
         b.Record(SIG_CD_IMAGEHEADER2, std::string(18, '\0'));
         // The header type is 0 and the second header's payload is all zeros, so the signature at
         // the start of this segment is what spells out PNG.
         b.Struct(SIG_CD_IMAGESEGMENT, CDIMAGESEGMENT{{}, 4, 4}, "\x89PNG");
       },
       "PNG", "png", "Inline"},
      {"image resource",
       [](testkit::CdBuilder& b) {
         Resized(b, 10, 10, 1, true);
         // The header announces no data and no segments. The image is only referred to by the
         // record that follows, which makes the storage an image resource.
         ImageHeader(b, 1, 10, 10, 0, 0);
         b.Href(3, std::string(8, '\x01') + "logo.gif", 0, 19);
       },
       "GIF Image Resource", "gif", "Image Resource"},
      {"nothing", [](testkit::CdBuilder&) {}, "Undetermined", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a");
    k.build(b);
    b.Text("b");
    MakeItem(b.Records());
    EXPECT_EQ(Prop("GraphicFormat"), k.format);
    EXPECT_EQ(Prop("GraphicExt"), k.extension);
    EXPECT_EQ(Prop("GraphicStorage"), k.storage);
    DropItem();
  }
}

TEST_F(GraphicPropsTest, FileSizeSumsUntilAMissingAttachment) {
  struct Case {
    bool firstMissing;
    const char* sum;
  };
  // With both files present the sum is 100 + 250 = 350. When the first hotspot names a missing
  // file, the sum ends there at 0 and the 250 bytes of the second are not counted.
  for (const Case& k : {Case{false, "350"}, Case{true, "0"}}) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1);
    FileHotspot(b, k.firstMissing ? "gone.txt" : "a.txt");
    FileHotspot(b, "b.txt");
    b.Text("end");
    MakeItem(b.Records());
    Attach("a.txt", std::string(100, 'a'));
    Attach("b.txt", std::string(250, 'b'));
    Save();
    EXPECT_EQ(Prop("FileSize"), k.sum);
    DropItem();
  }
}

TEST_F(GraphicPropsTest, DigestsAndNames) {
  const std::string image = "GIF89a-three-segments-of-data";
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1);
  // The attachment is stored as "ATT1234" and "report.pdf" is only the original name, so the
  // digest has to be looked up by the stored one.
  FileHotspot(b, "ATT1234", "report.pdf");
  // The 29 bytes are split into segments of 10, 10 and 9. The expected digest covers the joined
  // data, so segment headers must not enter it.
  b.Graphic(1, 10, 10, image, 10);
  b.Text("end");
  MakeItem(b.Records());
  Attach("ATT1234", "attachment bytes");
  Save();
  EXPECT_EQ(Prop("AttachmentMD5"), Md5sum("attachment bytes"));
  EXPECT_EQ(Prop("GraphicMD5"), Md5sum(image));
  EXPECT_EQ(Prop("FileName"), "ATT1234");
  EXPECT_EQ(Prop("OriginalFileName"), "report.pdf");
  DropItem();

  // A hotspot whose attachment is missing: the digest read fails with 1028.
  testkit::CdBuilder m;
  m.PabDefinition(1).PabReference(1);
  FileHotspot(m, "missing.txt");
  m.Text("end");
  MakeItem(m.Records());
  // The chunk is kept in a variable because the status checked below belongs to the chunk that did
  // the read.
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(PropertyText(c, "AttachmentMD5"), "");
  EXPECT_EQ(c->status, 1028);
  // OriginalFileName of a hotspot holding only the stored name.
  EXPECT_EQ(Prop("OriginalFileName"), "missing.txt");
}

TEST_F(GraphicPropsTest, AltTextOfTheFirstGraphicOnly) {
  auto alt = [](testkit::CdBuilder& b, const std::string& text) {
    CDALTTEXT a{};
    a.wLength = static_cast<uint16_t>(text.size());
    b.Struct(SIG_CD_ALTTEXT, a, text);
  };
  testkit::CdBuilder b;
  // Each graphic has its own bracket, and only the second holds an alternative text. The read must
  // give an empty text for the first and not go on to "second".
  b.PabDefinition(1).PabReference(1).Begin(SIG_CD_GRAPHIC);
  b.Graphic(1, 10, 10, "GIF8");
  b.End(SIG_CD_GRAPHIC).Begin(SIG_CD_GRAPHIC);
  b.Graphic(1, 10, 10, "GIF8");
  alt(b, "second");
  b.End(SIG_CD_GRAPHIC).Text("end");
  MakeItem(b.Records());
  EXPECT_EQ(Prop("GraphicAltText"), "");
  DropItem();

  testkit::CdBuilder c;
  c.PabDefinition(1).PabReference(1).Begin(SIG_CD_GRAPHIC);
  c.Graphic(1, 10, 10, "GIF8");
  alt(c, std::string(300, 'x'));  // cut to 255
  c.End(SIG_CD_GRAPHIC).Text("end");
  MakeItem(c.Records());
  EXPECT_EQ(Prop("GraphicAltText"), std::string(255, 'x'));
}

TEST_F(GraphicPropsTest, ImageToZipWritesTheSegmentsAsOneEntry) {
  const std::string image = "0123456789abcdefghijKLMNO";
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1);
  // The 25 bytes become segments of 10, 10 and 5, and the entry must hold them joined without a
  // gap.
  b.Graphic(1, 10, 10, image, 10);  // three segments
  b.Text("end");
  MakeItem(b.Records());
  zipstorage zip(nullptr);
  ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  EXPECT_EQ(Define("Everything")->AddImageToZip(&zip, "images/pic.gif"), 0);
  // The archive reaches the run only through the typed field: a run of the code itself is refused.
  ZeltoRTChunk* direct = Define("Everything");
  direct->AlterRichText(73, 73, 0, 0, 0, "x.gif", reinterpret_cast<char*>(&zip), nullptr, nullptr);
  EXPECT_EQ(direct->status, 1028);
  // A ZIP file ends with its directory, so the buffer can be unpacked only after the writer is
  // closed. The string is built with the length because the bytes include zeros.
  ASSERT_EQ(ZipCloseWriter(&zip), 0);
  const std::string path = WriteFile("img.zip", std::string(reinterpret_cast<char*>(zip.buffer), zip.used));
  EXPECT_EQ(Run("unzip -p '" + path + "' images/pic.gif"), image);
  // The exact listing also shows that the refused run left no "x.gif" behind.
  EXPECT_EQ(Run("unzip -Z1 '" + path + "'"), "images/pic.gif\n");
  DropItem();

  // A bitmap adds nothing.
  testkit::CdBuilder m;
  m.PabDefinition(1).PabReference(1).Bitmap(2, 1, 24, std::string(6, '\x10')).Text("end");
  MakeItem(m.Records());
  zipstorage empty(nullptr);
  ASSERT_EQ(ZipCreate(&empty, 0, nullptr), 0);
  // A graphic that cannot be added is not an error: the call returns 0 and the archive stays
  // without the entry.
  EXPECT_EQ(Define("Everything")->AddImageToZip(&empty, "bmp.gif"), 0);
  ASSERT_EQ(ZipCloseWriter(&empty), 0);
  const std::string emptyPath = WriteFile("bmp.zip", std::string(reinterpret_cast<char*>(empty.buffer), empty.used));
  // Error output is dropped because unzip complains about an archive without entries. Only the
  // absence of the name matters.
  EXPECT_EQ(Run("unzip -Z1 '" + emptyPath + "' 2>/dev/null").find("bmp.gif"), std::string::npos);
}

TEST_F(GraphicPropsTest, AttachmentIconsGoIntoTheArchiveAndTheManifest) {
  struct Case {
    std::string stored;
    std::string original;
    std::string entry;
    std::string id;
  };
  // The entry is built from the stored name even where an original name exists. Folders are
  // dropped, a known extension is replaced by ".gif", and a name already ending in ".gif" gets a
  // second one. A quotation mark or "<" becomes an underscore, while "&" stays in the entry but
  // not in the id, where dots and slashes are replaced as well.
  const Case cases[] = {
      {"report.pdf", "", "images/report.gif", "images_report"},
      {"ATT01", "report.pdf", "images/ATT01.gif", "images_ATT01"},
      {"../a\"b<c&d.txt", "", "images/a_b_c&d.gif", "images_a_b_c_d"},
      {"chart.gif", "", "images/chart.gif.gif", "images_chart_gif"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored);
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1);
    FileHotspot(b, k.stored, k.original);
    b.Text("end");
    MakeItem(b.Records());
    char manifest[kEpubManifestSize] = "";
    // The session only borrows this local buffer, which starts as an empty string. The pointer is
    // reset after the call because the buffer ends with this pass of the loop.
    session_->globals->epub_manifest = manifest;
    zipstorage zip(nullptr);
    ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
    EXPECT_EQ(Define("Everything")->AddAttachmentsToZip(&zip, "images"), 0);
    session_->globals->epub_manifest = nullptr;
    ASSERT_EQ(ZipCloseWriter(&zip), 0);
    const std::string path = WriteFile("att.zip", std::string(reinterpret_cast<char*>(zip.buffer), zip.used));
    EXPECT_EQ(Run("unzip -Z1 '" + path + "'"), k.entry + "\n");
    // The single quotes keep the shell from acting on the "&" in the third entry name.
    const std::string gif = Run("unzip -p '" + path + "' '" + k.entry + "'");
    EXPECT_EQ(gif.substr(0, 4), "GIF8");
    const std::string text(manifest);
    EXPECT_NE(text.find("id=\"" + k.id + "\" media-type=\"image/gif\"/>\r\n"), std::string::npos) << text;
    // The manifest lines are well-formed XML.
    const std::string xml = WriteFile("manifest.xml", "<manifest>\n" + text + "</manifest>\n");
    int rc = -1;
    // The lines are wrapped in one root element because XML allows only one. The name with "&"
    // would fail here if it were written to the manifest unescaped.
    Run("xmllint --noout '" + xml + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << text;
    DropItem();
  }
}

}  // namespace
