// A BMP file appended at a chunk goes through the built-in "_IBMP" import filter into a stored bitmap, and that
// bitmap, saved and read back, exports as a GIF of the BMP's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "editing/engine_fixture.h"
#include "media/imageexport.h"
#include "richtext/loader.h"
#include "platform/records/le.h"
#include "testkit/gifread.h"
#include "testkit/shell.h"

namespace enginetest {
namespace {

class BmpImportTest : public EngineTest {
 protected:
  // Appends the image file at paragraph 2 of a fresh item, saves, reads the stored item back and exports its
  // graphic to out. The signature of the record after the graphic (0 when there is no graphic); the export's
  // status in *exported.
  uint16_t ImportAndExport(const std::string& file, const std::string& out, NotesStatus* exported) {
    *exported = 0xFFFF;
    DropItem();
    MakeItem(TextParagraphs(2));
    EXPECT_EQ(Define("Paragraph 2")->AppendImportFile(file.c_str(), nullptr), 0) << file;
    Save();
    NotesCloseNote(item_->note);
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &item_->note), 0);
    cdlist_info* list = LoadRecordList(item_, 0, 0, nullptr);
    if (list == nullptr) return 0;
    cdrecord_info* graphic = list->first;
    while (graphic != nullptr && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->next;
    const uint16_t next = graphic != nullptr && graphic->next != nullptr ? graphic->next->signature : 0;
    if (graphic != nullptr) *exported = ExportGraphicToFile(item_, out.c_str(), graphic);
    DestroyRecordList(session_, list);
    return next;
  }
};

TEST_F(BmpImportTest, BmpBecomesABitmapThatExportsAsAGifOfItsPixels) {
  std::string ppm = "P3\n23 11\n255\n";
  const char* colours[] = {"255 0 0", "0 0 255", "20 200 20"};
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 23; ++x) ppm += std::string(colours[(x / 4 + y / 3) % 3]) + "\n";
  WriteFile("bands.ppm", ppm);
  auto expected = [](int x, int y) {
    static const uint32_t rgb[] = {0xFF0000, 0x0000FF, 0x14C814};
    return rgb[(x / 4 + y / 3) % 3];
  };
  for (const char* type : {"BMP3:", "-type Palette BMP3:"}) {
    const std::string bmp = PathIn("bands.bmp");
    ASSERT_EQ(testkit::System(("convert '" + PathIn("bands.ppm") + "' " + type + "'" + bmp + "'").c_str()), 0);
    // the stored item, read back: a graphic with the platform's bitmap
    const std::string gifPath = PathIn("bands.gif");
    NotesStatus st = 0;
    EXPECT_EQ(ImportAndExport(bmp, gifPath, &st), SIG_CD_BITMAPHEADER) << type;
    ASSERT_EQ(st, 0) << type;
    const testkit::GifPicture gif = testkit::ReadGif(ReadFile(gifPath));
    ASSERT_TRUE(gif.ok) << type;
    ASSERT_EQ(gif.width, 23);
    ASSERT_EQ(gif.height, 11);
    EXPECT_EQ(testkit::PixelsDiffering(gif, expected), 0) << type;
  }
}

// BMP files as image editors write them (V5 headers; 32 bits with an alpha mask, 16 bits 5-6-5, 24 bits, 8 bits
// run-length compressed), through
// a notes.ini that holds only the data directory: the built-in filter takes each one, and the stored picture
// exports back with no pixel differing (ImageMagick's compare). The one with alpha keeps it, as a PNG image.
TEST_F(BmpImportTest, EditorBmpsRoundTripPixelExactWithoutFilterLines) {
  {
    std::ofstream ini(IniPath());
    ini << "Directory=" << DataDir() << "\n";
  }
  ASSERT_EQ(NotesIniReload(), 0);
  char value[64] = "";
  ASSERT_EQ(NotesIniGetText("EDITIMP5", value, sizeof value), 0);
  struct Case {
    const char* label;
    const char* make;  // convert arguments making the BMP
    uint16_t bits;
    uint16_t stored;   // the record after the graphic
  } cases[] = {
      {"32-bit alpha",
       "-size 40x30 xc:none -fill 'rgba(255,0,0,0.5)' -draw 'rectangle 0,0 19,29' -fill 'rgba(0,128,255,1)' "
       "-draw 'rectangle 20,0 39,14' -fill 'rgba(10,200,30,0.2)' -draw 'circle 30,22 33,25'",
       32, SIG_CD_IMAGEHEADER},
      {"16-bit 5-6-5", "-size 40x30 xc:white -fill red -draw 'rectangle 0,0 19,29' -fill blue -draw 'circle 30,22 33,25' "
       "-alpha off -type TrueColor -define bmp:subtype=RGB565", 16, SIG_CD_BITMAPHEADER},
      {"24-bit", "-size 40x30 gradient:red-blue", 24, SIG_CD_BITMAPHEADER},
      {"8-bit run-length", "-size 40x30 plasma:fractal -seed 1 -colors 200 -type Palette -compress RLE", 8,
       SIG_CD_BITMAPHEADER},
  };
  for (const Case& c : cases) {
    const std::string bmp = PathIn("editor.bmp");
    ASSERT_EQ(testkit::System(("convert " + std::string(c.make) + " BMP:'" + bmp + "'").c_str()), 0) << c.label;
    const std::string bytes = ReadFile(bmp);
    ASSERT_GT(bytes.size(), 54u);
    ASSERT_EQ(le::U32(reinterpret_cast<const uint8_t*>(bytes.data()), 14), 124u) << c.label << ": a V5 header";
    ASSERT_EQ(le::U16(reinterpret_cast<const uint8_t*>(bytes.data()), 28), c.bits) << c.label;
    const std::string out = PathIn(c.stored == SIG_CD_IMAGEHEADER ? "back.png" : "back.gif");
    NotesStatus st = 0;
    EXPECT_EQ(ImportAndExport(bmp, out, &st), c.stored) << c.label;
    ASSERT_EQ(st, 0) << c.label;
    const std::string compare = "compare -metric AE '" + bmp + "' '" + out + "' null: 2>&1";
    FILE* p = testkit::Popen(compare.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char result[128] = "";
    const size_t n = std::fread(result, 1, sizeof result - 1, p);
    result[n] = '\0';
    ::pclose(p);
    EXPECT_STREQ(result, "0") << c.label;
  }
}

}  // namespace
}  // namespace enginetest
