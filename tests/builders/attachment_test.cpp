// File attachments appended by AppendFileAttachment: the stored "$FILE", the file hotspot and its icon, read back
// after the save.
#include "builders/builder_fixture.h"

#include <clocale>
#include <cstdlib>

#include "builders/attachment.h"
#include "media/attachments.h"
#include "media/iconfont.h"
#include "platform/assist/icondraw.h"
#include "platform/image/imagereader.h"
#include "session/base64.h"
#include "session/itemtext.h"

namespace enginetest {
namespace {

class AttachmentTest : public BuilderRunTest {
 protected:
  void SetUp() override {
    BuilderRunTest::SetUp();
    content_.reserve(3000);
    for (int i = 0; i < 3000; ++i) content_.push_back(static_cast<char>((i * 7) ^ (i >> 3)));
    path_ = WriteFile("report.pdf", content_);
  }
  std::vector<Rec> Append(const char* options, const char* name = nullptr, NotesStatus expected = 0, int times = 1) {
    MakeItem(TextParagraphs(2));
    for (int i = 0; i < times; ++i) {
      ZeltoRTChunk* c = Define("Paragraph 2");
      EXPECT_EQ(c->AppendFileAttachment(path_.c_str(), name, 1, options), expected) << (options ? options : "");
      Save();
    }
    return StoredRecords<Rec>();
  }
  std::vector<std::string> FileNames() const {
    std::vector<std::string> names;
    for (const Bytes& v : testkit::ReadItemValues(item_->note, "$FILE")) {
      FILEOBJECT fo;
      std::memcpy(&fo, v.data() + 2, sizeof fo);
      names.emplace_back(reinterpret_cast<const char*>(v.data() + 2 + sizeof fo), fo.FileNameLength);
    }
    return names;
  }
  std::string Extracted(const char* name) const {
    char* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(ReadAttachmentToBuffer(item_->note, name, &buffer, &size, 0), 0) << name;
    std::string s = buffer != nullptr ? std::string(buffer, size) : std::string();
    std::free(buffer);
    return s;
  }
  // The image bytes of the first graphic's segments.
  static std::string ImageBytes(const std::vector<Rec>& recs) {
    std::string out;
    for (const Rec& r : recs)
      if (r.signature == SIG_CD_IMAGESEGMENT && r.bytes.size() >= 10)
        out.append(r.bytes.begin() + 10, r.bytes.begin() + 10 + r.U16(6));
    return out;
  }
  // The icon the drawer makes for the caption at this point size with the default font.
  std::string DrawnIcon(const char* caption, uint32_t points, int iconFlag = 1) {
    char font[kIconFontSize] = "";
    uint32_t ignored = 0;
    GetIconCaptionFont(session_, caption, nullptr, 1, font, &ignored);
    std::string buffer(65406, '\0');
    uint32_t length = static_cast<uint32_t>(buffer.size());
    uint16_t w = 0, h = 0;
    const char* dot = std::strrchr(caption, '.');
    EXPECT_EQ(AnnotateGifToBuffer(custom_.empty() ? nullptr : custom_.c_str(), caption, buffer.data(), &length,
                                  iconFlag, points, dot, nullptr, font, &w, &h),
              0);
    buffer.resize(length);
    return buffer;
  }
  const Rec* Hotspot(const std::vector<Rec>& recs) { return Find(recs, SIG_CD_HOTSPOTBEGIN); }
  // After the hotspot begin: the built-in 23 x 32 GIF in one segment, " - " and the display name, the hotspot end.
  static void ExpectBuiltInIcon(const std::vector<Rec>& recs, size_t at, const std::string& display) {
    const std::string icon(reinterpret_cast<const char*>(kBuiltInIcon), kBuiltInIconLength);
    ASSERT_LT(at + 5, recs.size()) << DumpRecords(recs);
    EXPECT_EQ(recs[at + 1].signature, SIG_CD_GRAPHIC) << DumpRecords(recs);
    EXPECT_EQ(recs[at + 1].bytes.size(), 28u);
    EXPECT_EQ(recs[at + 1].bytes[24], 2);
    const Rec& header = recs[at + 2];
    ASSERT_EQ(header.signature, SIG_CD_IMAGEHEADER);
    EXPECT_EQ(header.U16(6), 1);
    EXPECT_EQ(header.U16(8), 23);
    EXPECT_EQ(header.U16(10), 32);
    EXPECT_EQ(header.U32(12), 180u);
    EXPECT_EQ(header.U32(16), 1u);
    ASSERT_EQ(recs[at + 3].signature, SIG_CD_IMAGESEGMENT);
    EXPECT_EQ(recs[at + 3].U16(6), 180);
    EXPECT_EQ(recs[at + 3].U16(8), 180);
    EXPECT_EQ(ImageBytes(recs), icon);
    uint16_t type = 0;
    uint32_t w = 0, h = 0;
    EXPECT_EQ(NotesImageMeasure(icon.data(), kBuiltInIconLength, &type, &w, &h), 0);
    EXPECT_EQ(w, 23u);
    EXPECT_EQ(h, 32u);
    EXPECT_EQ(recs[at + 4].Text(), " - " + display);
    EXPECT_EQ(recs[at + 5].signature, SIG_CD_HOTSPOTEND);
  }
  // An image resource of the database: a form note with "$ImageData" holding a graphic of these bytes.
  void ImageResource(const std::string& name, const std::string& bytes) {
    testkit::CdBuilder b;
    b.Graphic(kImageGIF, 23, 32, bytes);
    const Bytes records = b.Records();
    db_->Note()
        .Class(kNoteClassForm)
        .Text("$TITLE", name)
        .Text("$Flags", "i")
        .RichText("$ImageData", std::string_view(reinterpret_cast<const char*>(records.data()), records.size()))
        .Save();
  }
  static std::string Base64(const uint8_t* data, uint32_t n) {
    std::string out(Base64EncodedLength(n, 0, 0) + 8, '\0');
    out.resize(Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()), data, n, nullptr, kBase64CrLf, 0));
    return out;
  }

  std::string content_;
  std::string path_;
  std::string custom_;  // the custom icon DrawnIcon hands to the drawer
};

TEST_F(AttachmentTest, FileIsAttachedAndShownAsADrawnIcon) {
  auto recs = Append("Sign=No");
  EXPECT_EQ(FileNames(), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(Extracted("report.pdf"), content_);
  const Rec* hotspot = Hotspot(recs);
  ASSERT_NE(hotspot, nullptr) << DumpRecords(recs);
  EXPECT_EQ(hotspot->U16(4), 4);
  EXPECT_EQ(hotspot->U32(6), 0x08u);
  const std::string data = "report.pdf" + std::string(1, '\0') + "report.pdf" + std::string(1, '\0');
  EXPECT_EQ(hotspot->U16(10), data.size());
  EXPECT_EQ(std::string(hotspot->bytes.begin() + 12, hotspot->bytes.begin() + 12 + static_cast<long>(data.size())), data);
  EXPECT_EQ(hotspot->bytes.size(), 12 + data.size());
  // CDBEGIN, the hotspot, the drawn graphic, the hotspot end and the CDEND.
  const size_t at = static_cast<size_t>(hotspot - recs.data());
  ASSERT_GE(at, 1u);
  EXPECT_EQ(recs[at - 1].signature, SIG_CD_BEGIN);
  EXPECT_EQ(recs[at - 1].U16(4), SIG_CD_V4HOTSPOTBEGIN);
  EXPECT_EQ(recs[at + 1].signature, SIG_CD_GRAPHIC);
  const std::string gif = ImageBytes(recs);
  uint16_t type = 0;
  uint32_t w = 0, h = 0;
  EXPECT_EQ(NotesImageMeasure(gif.data(), static_cast<uint32_t>(gif.size()), &type, &w, &h), 0);
  EXPECT_EQ(type, kImageGIF);
  EXPECT_EQ(gif, DrawnIcon("report.pdf", 12));
  // After the graphic's records: the hotspot end and the CDEND, no name text.
  size_t end = at + 1;
  while (end < recs.size() && recs[end].signature != SIG_CD_HOTSPOTEND) {
    EXPECT_NE(recs[end].signature, SIG_CD_TEXT) << DumpRecords(recs);
    ++end;
  }
  ASSERT_LT(end + 1, recs.size()) << DumpRecords(recs);
  EXPECT_EQ(recs[end + 1].signature, SIG_CD_END);
  EXPECT_EQ(recs[end + 1].U16(4), SIG_CD_V4HOTSPOTEND);
}

// The icon of an attached file is the same picture whatever LC_CTYPE the program set: a Turkish locale draws the label
// of ".ini" as "INI" (not "iNi"), a Latin-1 one takes no byte of a UTF-8 name for a letter.
TEST_F(AttachmentTest, TheIconIsTheSameInAnyLocale) {
  const char* binary = std::getenv("ZELTO_TEST_BINARY_DIR");
  ::setenv("LOCPATH", (std::string(binary != nullptr ? binary : ".") + "/locales").c_str(), 1);
  const char* const files[] = {"setup.ini", "FILE.ZIP", "notes.t\xC3\xA9xt"};
  std::vector<std::string> inC;
  for (const char* locale : {"C", "tr_TR.UTF-8", "de_DE.ISO-8859-1"}) {
    // the files one after another, so that none reuses the icon drawn just before it
    for (size_t i = 0; i < std::size(files); ++i) {
      SCOPED_TRACE(std::string(files[i]) + " under " + locale);
      path_ = WriteFile(files[i], content_);
      ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << "the build made no " << locale;
      const std::string gif = ImageBytes(Append("Sign=No"));
      std::setlocale(LC_ALL, "C");
      DropItem();
      ASSERT_FALSE(gif.empty());
      if (inC.size() < std::size(files)) inC.push_back(gif);
      EXPECT_TRUE(gif == inC[i]) << "the icon differs from the one drawn in C";
    }
  }
  ::unsetenv("LOCPATH");
}

TEST_F(AttachmentTest, TheTestSignerSignsTheHotspotData) {
  NotesSetHotspotSigner(NotesTestHotspotSigner);
  auto recs = Append(nullptr);
  const Rec* hotspot = Hotspot(recs);
  ASSERT_NE(hotspot, nullptr);
  EXPECT_EQ(hotspot->U32(6), 0x10008u);
  const size_t data = hotspot->U16(10);
  EXPECT_EQ(hotspot->U16(12 + data), 16);
  EXPECT_EQ(std::string(hotspot->bytes.begin() + 14 + static_cast<long>(data),
                        hotspot->bytes.begin() + 18 + static_cast<long>(data)),
            "ZSIG");
  EXPECT_EQ(hotspot->bytes.size(), 12 + data + 2 + 16);
  DropItem();
  // Sign=No leaves it unsigned even with a signer.
  recs = Append("Sign=No");
  EXPECT_EQ(Hotspot(recs)->U32(6), 0x08u);
}

TEST_F(AttachmentTest, PointSizes) {
  struct Case {
    const char* options;
    uint32_t points;
  };
  SetIni("DrovantixIconPtSize", "0");
  for (const Case& c : {Case{"Sign=No IconPtSize=100", 72}, Case{"Sign=No IconPtSize=5", 8},
                        Case{"Sign=No IconPtSize=0", 12}}) {
    auto recs = Append(c.options);
    DropItem();
    EXPECT_EQ(ImageBytes(recs), DrawnIcon("report.pdf", c.points)) << c.options;
  }
}

TEST_F(AttachmentTest, UseGraphicAndUseText) {
  auto recs = Append("Sign=No UseGraphic= UseText='see the report'");
  EXPECT_EQ(Find(recs, SIG_CD_GRAPHIC), nullptr) << DumpRecords(recs);
  const Rec* hotspot = Hotspot(recs);
  ASSERT_NE(hotspot, nullptr);
  size_t at = static_cast<size_t>(hotspot - recs.data());
  EXPECT_EQ(recs[at + 1].Text(), "see the report");
  EXPECT_EQ(recs[at + 2].signature, SIG_CD_HOTSPOTEND);
  DropItem();
  // An image file converted by the editor import filter of its extension is the icon.
  const std::string icon = WriteFile("icon.gif", std::string(reinterpret_cast<const char*>(kBuiltInIcon),
                                                             kBuiltInIconLength));
  recs = Append(("Sign=No UseGraphic='" + icon + "'").c_str());
  hotspot = Hotspot(recs);
  ASSERT_NE(hotspot, nullptr);
  at = static_cast<size_t>(hotspot - recs.data());
  const Rec* graphic = Find(recs, SIG_CD_GRAPHIC);
  ASSERT_NE(graphic, nullptr) << DumpRecords(recs);
  EXPECT_GT(static_cast<size_t>(graphic - recs.data()), at);
  const Rec* header = Find(recs, SIG_CD_BITMAPHEADER) != nullptr ? Find(recs, SIG_CD_BITMAPHEADER)
                                                                  : Find(recs, SIG_CD_IMAGEHEADER);
  ASSERT_NE(header, nullptr) << DumpRecords(recs);
  EXPECT_EQ(FileNames(), std::vector<std::string>{"report.pdf"});
  DropItem();
  // A file without a filter for its extension: no icon.
  recs = Append(("Sign=No UseGraphic='" + WriteFile("icon.xyz", "x") + "'").c_str());
  EXPECT_EQ(Find(recs, SIG_CD_GRAPHIC), nullptr);
  ASSERT_NE(Hotspot(recs), nullptr);
}

// The builder as a caller that keeps its output calls it (the HTML import): a failed conversion still closes the
// hotspot.
std::string g_path, g_options;
NotesStatus g_built = 0;
NotesStatus KeepOutput(alter_info* ai) {
  g_built = BuildAttachmentHotspot(g_path.c_str(), "report.pdf", nullptr, 1, g_options.c_str(), ai);
  return 0;
}

TEST_F(AttachmentTest, FailedConversionClosesTheHotspot) {
  static insertbuilders_info builders{};
  builders.attachment = &KeepOutput;
  ScopedInsertBuilders installed(&builders);
  g_path = path_;
  g_options = "Sign=No UseText=after UseGraphic='" + WriteFile("not.bmp", "BM no bitmap at all") + "'";
  MakeItem(TextParagraphs(2));
  ZeltoRTChunk* c = Define("Paragraph 2");
  c->AppendFileAttachment(path_.c_str(), nullptr, 1, nullptr);
  Save();
  EXPECT_NE(g_built, 0);
  EXPECT_EQ(c->own_error, 20014);
  auto recs = StoredRecords<Rec>();
  const Rec* hotspot = Hotspot(recs);
  ASSERT_NE(hotspot, nullptr) << DumpRecords(recs);
  const size_t at = static_cast<size_t>(hotspot - recs.data());
  ASSERT_LT(at + 2, recs.size());
  EXPECT_EQ(recs[at + 1].signature, SIG_CD_HOTSPOTEND) << DumpRecords(recs);
  EXPECT_EQ(recs[at + 2].signature, SIG_CD_END);
  EXPECT_EQ(recs[at + 2].U16(4), SIG_CD_V4HOTSPOTEND);
}

TEST_F(AttachmentTest, TakenNamesGetNumberedNames) {
  auto recs = Append("Sign=No", nullptr, 0, 3);
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"report.pdf", "Att0.pdf", "Att1.pdf"}));
  EXPECT_EQ(Extracted("Att1.pdf"), content_);
  std::vector<std::string> data;
  for (const Rec& r : recs)
    if (r.signature == SIG_CD_HOTSPOTBEGIN)
      data.emplace_back(r.bytes.begin() + 12, r.bytes.begin() + 12 + r.U16(10));
  const std::string z(1, '\0');
  EXPECT_EQ(data, (std::vector<std::string>{"report.pdf" + z + "report.pdf" + z, "Att0.pdf" + z + "report.pdf" + z,
                                            "Att1.pdf" + z + "report.pdf" + z}));
  DropItem();
  // With "AlreadyAttached=Yes" nothing is attached and the name is kept.
  recs = Append("Sign=No AlreadyAttached=Yes");
  EXPECT_TRUE(FileNames().empty());
  ASSERT_NE(Hotspot(recs), nullptr);
  EXPECT_EQ(std::string(Hotspot(recs)->bytes.begin() + 12, Hotspot(recs)->bytes.begin() + 22), "report.pdf");
}

TEST_F(AttachmentTest, WhenEveryNumberedNameIsTakenTheLogLineNamesTheLimit) {
  MakeItem(TextParagraphs(2));
  const char byte = 'x';
  ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, "report.pdf", &byte, 1), 0);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, ("Att" + std::to_string(i) + ".pdf").c_str(), &byte, 1), 0);
  Save();
  ClearCaptures();
  EXPECT_EQ(Define("Paragraph 2")->AppendFileAttachment(path_.c_str(), nullptr, 1, "Sign=No"), 1028);
  EXPECT_TRUE(LogHas("VEXIL: report.pdf not attached: the note has attachments of that name and of the 1000 numbered "
                     "names Att0.pdf to Att999.pdf"))
      << ::testing::PrintToString(LogLines());
  EXPECT_EQ(CountLogContaining("Entry not found"), 0u) << ::testing::PrintToString(LogLines());
  Save();
  EXPECT_EQ(FileNames().size(), 1001u);
}

TEST_F(AttachmentTest, NamesAndRefusals) {
  // The name given (after its last separator) is the stored and the displayed name.
  auto recs = Append("Sign=No", "dir\\sub/final.pdf");
  EXPECT_EQ(FileNames(), std::vector<std::string>{"final.pdf"});
  DropItem();
  for (const char* name : {"dir/", "..", "a\tb"}) {
    recs = Append("Sign=No", name, 1028);
    EXPECT_TRUE(FileNames().empty()) << name;
    EXPECT_EQ(Hotspot(recs), nullptr);
    DropItem();
  }
  // Names in other scripts (their LMBCS holds bytes below 0x20 that are no control characters) are names too.
  for (const char* utf8 : {"日本語の報告.pdf", "Ελληνικά.pdf", "تقرير.pdf", "😀 report.pdf", "Grüße.pdf"}) {
    char name[256] = "";
    TranslateToLMBCS(session_, utf8, kTextTerminated, name, sizeof name, 171);
    recs = Append("Sign=No", name);
    EXPECT_EQ(FileNames(), std::vector<std::string>{name}) << utf8;
    EXPECT_EQ(Extracted(name), content_) << utf8;
    DropItem();
  }
  // A file that is not there: logged, nothing written.
  MakeItem(TextParagraphs(2));
  const std::vector<Bytes> before = StoredValues();
  ZeltoRTChunk* c = Define("Paragraph 2");
  const std::string missing = PathIn("missing.pdf");
  EXPECT_NE(c->AppendFileAttachment(missing.c_str(), nullptr, 1, nullptr), 0);
  Save();
  EXPECT_EQ(StoredValues(), before);
  EXPECT_EQ(CountLogStartingWith("Failed to attach '" + missing + "'"), 1u);
}

TEST_F(AttachmentTest, CustomIconsAndTheBuiltInIcon) {
  const std::string icon(reinterpret_cast<const char*>(kBuiltInIcon), kBuiltInIconLength);
  ImageResource("custom/fileicon/pdf.gif", icon);
  ImageResource("broken.gif", "GIF89a but nothing a decoder takes");
  struct Case {
    const char* options;
    bool drawn;
  };
  for (const Case& c : {Case{"Sign=No", true}, Case{"Sign=No FileIcon=broken.gif", false}}) {
    MakeItem(TextParagraphs(2));
    item_->db = db_->handle();
    ZeltoRTChunk* chunk = Define("Paragraph 2");
    EXPECT_EQ(chunk->AppendFileAttachment(path_.c_str(), nullptr, 1, c.options), 0);
    Save();
    item_->db = NULLHANDLE;
    auto recs = StoredRecords<Rec>();
    DropItem();
    const Rec* hotspot = Hotspot(recs);
    ASSERT_NE(hotspot, nullptr) << c.options;
    const size_t at = static_cast<size_t>(hotspot - recs.data());
    if (c.drawn) {
      // The resource of the extension is the icon's picture.
      custom_ = "CUSTOM," + Base64(kBuiltInIcon, kBuiltInIconLength);
      EXPECT_EQ(ImageBytes(recs), DrawnIcon("report.pdf", 12));
      custom_.clear();
      continue;
    }
    // The drawer refuses the picture: the built-in icon and the name.
    ExpectBuiltInIcon(recs, at, "report.pdf");
  }
}

// With the drawer failing (the host's switch), the built-in icon and " - " with the display name stand in its place,
// and the attachment is still made.
TEST_F(AttachmentTest, AFailingDrawerGivesTheBuiltInIconAndTheName) {
  HostFailIconDrawing(ERR_NOT_SUPPORTED);
  auto recs = Append("Sign=No", "shown as.pdf");
  HostFailIconDrawing(0);
  EXPECT_EQ(FileNames(), std::vector<std::string>{"shown as.pdf"});
  EXPECT_EQ(Extracted("shown as.pdf"), content_);
  const Rec* hotspot = Hotspot(recs);
  ASSERT_NE(hotspot, nullptr) << DumpRecords(recs);
  ExpectBuiltInIcon(recs, static_cast<size_t>(hotspot - recs.data()), "shown as.pdf");
  EXPECT_EQ(Count(recs, SIG_CD_GRAPHIC), 1u);
  DropItem();
  // The switch cleared, the drawn icon is back.
  recs = Append("Sign=No");
  EXPECT_EQ(ImageBytes(recs), DrawnIcon("report.pdf", 12));
}

// The chunk's icon flag reaches the drawer: non-zero draws the file's icon over the name, 0 the name alone.
TEST_F(AttachmentTest, TheIconFlagChoosesThePicture) {
  const struct {
    int n;
    int drawnWith;
  } cases[] = {{1, 1}, {0, 0}, {7, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    MakeItem(TextParagraphs(2));
    EXPECT_EQ(Define("Paragraph 2")->AppendFileAttachment(path_.c_str(), nullptr, c.n, "Sign=No"), 0);
    Save();
    const auto recs = StoredRecords<Rec>();
    DropItem();
    EXPECT_EQ(ImageBytes(recs), DrawnIcon("report.pdf", 12, c.drawnWith));
  }
  EXPECT_NE(DrawnIcon("report.pdf", 12, 0), DrawnIcon("report.pdf", 12, 1));
}

}  // namespace
}  // namespace enginetest
