// A BMP file appended at a chunk goes through the built-in "_IBMP" import filter into a stored bitmap, and that
// bitmap, saved and read back, exports as a GIF of the BMP's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "editing/engine_fixture.h"
#include "media/imageexport.h"
#include "richtext/loader.h"
#include "testkit/gifread.h"

namespace enginetest {
namespace {

class BmpImportTest : public EngineTest {};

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
    DropItem();
    MakeItem(TextParagraphs(2));
    const std::string bmp = PathIn("bands.bmp");
    ASSERT_EQ(std::system(("convert '" + PathIn("bands.ppm") + "' " + type + "'" + bmp + "'").c_str()), 0);
    ZeltoRTChunk* chunk = Define("Paragraph 2");
    ASSERT_EQ(chunk->AppendImportFile(bmp.c_str(), nullptr), 0) << type;
    Save();
    // the stored item, read back: a graphic with the platform's bitmap
    NotesCloseNote(item_->note);
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &item_->note), 0);
    cdlist_info* list = LoadRecordList(item_, 0, 0, nullptr);
    ASSERT_NE(list, nullptr);
    cdrecord_info* graphic = list->first;
    while (graphic != nullptr && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->next;
    ASSERT_NE(graphic, nullptr) << type;
    ASSERT_NE(graphic->next, nullptr);
    EXPECT_EQ(graphic->next->signature, SIG_CD_BITMAPHEADER) << type;
    const std::string gifPath = PathIn("bands.gif");
    const NotesStatus st = ExportGraphicToFile(item_, gifPath.c_str(), graphic);
    DestroyRecordList(session_, list);
    ASSERT_EQ(st, 0) << type;
    const testkit::GifPicture gif = testkit::ReadGif(ReadFile(gifPath));
    ASSERT_TRUE(gif.ok) << type;
    ASSERT_EQ(gif.width, 23);
    ASSERT_EQ(gif.height, 11);
    EXPECT_EQ(testkit::PixelsDiffering(gif, expected), 0) << type;
  }
}

}  // namespace
}  // namespace enginetest
