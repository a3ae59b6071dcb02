// Editor filters: finding one in notes.ini, the built-in image import filters, the rebuilt JPEG/GIF CD files,
// module failures and the export filter's report.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "editing/engine_fixture.h"
#include "media/editorfilter.h"
#include "media/graphicimport.h"
#include "platform/filters/filters.h"
#include "richtext/loader.h"
#include "testkit/gifread.h"
#include "testkit/shell.h"

namespace enginetest {
namespace {

// Runs the editor filter functions on files made with ImageMagick or written by hand, and checks
// the CD files, messages and log lines that result. A CD file is a two-byte type word followed by
// records, which ParseCdFile splits into CdRecord values for inspection. The fixture points TMPDIR
// at a folder of its own, so CountFiles can show whether a filter run left files there. Two small
// host modules stand in for a failing filter and for one whose output has no graphic.
struct CdRecord {
  uint16_t signature;
  std::string bytes;
};

// The records of a CD file after its type word (false when the word is not 1 or a record does not fit).
bool ParseCdFile(const std::string& file, std::vector<CdRecord>* out) {
  if (file.size() < 2 || le::U16(file.data(), 0) != 1) return false;
  size_t at = 2;
  while (at + 2 <= file.size()) {
    uint16_t sig = le::U16(file.data(), at);
    uint32_t length;
    // The high byte of the first word tells the record's form. 0xFF means a 16-bit length follows,
    // zero with a long form means a 32-bit length follows, and otherwise the high byte is itself
    // the length. The bytes 81 02 read as 0x0281, giving signature 0x81 and length 2.
    if ((sig & 0xFF00) == 0xFF00) {
      length = at + 4 <= file.size() ? le::U16(file.data(), at + 2) : 0;
    } else if ((sig & 0xFF00) == 0 && CdFormOf(sig) == CdForm::Long) {
      length = at + 6 <= file.size() ? le::U32(file.data(), at + 2) : 0;
    } else {
      sig &= 0xFF;
      length = static_cast<uint8_t>(file[at + 1]);
    }
    // A header cut off by the end of the file got length 0 above and is refused here. The lower
    // bound also keeps the loop moving forward.
    if (length < 2 || at + length > file.size()) return false;
    out->push_back({sig, file.substr(at, length)});
    // Records start at even offsets: one of length 5 advances the position by 6.
    at += length + (length & 1);
  }
  // One stray byte at the end, or an odd last record without its pad byte, makes the position miss
  // the file size and the parse fail.
  return at == file.size();
}

// Files in a folder whose names begin with the prefix.
size_t CountFiles(const std::string& dir, const char* prefix) {
  // An empty prefix matches every entry, "." and ".." among them, so an empty folder counts 2. A
  // folder that cannot be opened counts 0.
  size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += std::strncmp(e->d_name, prefix, std::strlen(prefix)) == 0;
    closedir(d);
  }
  return n;
}

// A host module that fails with its own status, and one that writes a CD file without a graphic.
const char* FailingTexts(NotesStatus status) { return status == 77 ? "The document is damaged" : nullptr; }
NotesStatus FailingFilter(void*, uint16_t, uint32_t, const char*, const char*) { return 77; }
std::string g_plain_output;
// Returns 99 unless the flags and the entry text arrive as expected, so a status of 0 in the test
// also proves what was passed. The path of the file it wrote goes back to the caller through info.
NotesStatus PlainFilter(void* info, uint16_t flags, uint32_t, const char* entry, const char*) {
  if (flags != 3 || std::strcmp(entry, "plain entry") != 0) return 99;
  std::FILE* f = std::fopen(g_plain_output.c_str(), "wb");
  std::fwrite("\x01\x00\x81\x02", 1, 4, f);  // the type word and one paragraph record
  std::fclose(f);
  std::strcpy(static_cast<char*>(info), g_plain_output.c_str());
  return 0;
}

class EditorFilterTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    temp_ = PathIn("tmp");
    ASSERT_EQ(testkit::System(("mkdir -p '" + temp_ + "'").c_str()), 0);
    // The old value is copied because setenv may invalidate the pointer from getenv. The flag
    // tells a variable that was unset from one that was empty, so TearDown can restore either
    // state.
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (had_tmpdir_) old_tmpdir_ = old;
    setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_) setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else unsetenv("TMPDIR");
    HostRegisterFilterModule("XFAIL", nullptr, nullptr);
    HostRegisterFilterModule("XPLAIN", nullptr, nullptr);
    EngineTest::TearDown();
  }
  // Has convert write the file into the test folder and returns its bytes, for comparison with
  // what a filter makes of them.
  std::string Made(const std::string& arguments, const std::string& file) {
    const std::string path = PathIn(file);
    EXPECT_EQ(testkit::System(("convert " + arguments + " '" + path + "' 2>/dev/null").c_str()), 0);
    return ReadFile(path);
  }
  std::string temp_, old_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_F(EditorFilterTest, FiltersAreFoundByExtensionOrName) {
  SetIni("EDITIMP2", "");  // the fixture's own JPEG line out of the way
  SetIni("EDITIMP3", "JPEG Image,0,_IJPEG,,.JPG,.JPEG");
  SetIni("EDITIMP7", "Two commas,0,_ITWO");
  SetIni("EDITIMP8", "Word,0,_IWORD,word entry,.DOC");
  SetIni("EDITIMP9", "Long,0," + std::string(300, 'M') + ",,.LNG");
  // The same extension as the import line EDITIMP8, so the letter.doc cases show that the import
  // argument picks between the two sets.
  SetIni("EDITEXP1", "Word export,0,_XWORD,export entry,.DOC");
  // the fixture's BMP and PNG lines out of the way: the built-in registrations answer, unless a line overrides
  SetIni("EDITIMP4", "");
  SetIni("EDITIMP5", "");
  SetIni("EDITIMP10", "Own PNG,0,_IOWNPNG,own entry,.PNG");
  struct Case {
    const char* name;
    int import, isKey;
    int found;
    const char* module;
    const char* entry;
    const char* name_after;
  } cases[] = {
      {"photo.jpg", 1, 0, 1, "_IJPEG", "", "photo.JPG"},
      {"dir.v2/photo.Jpeg", 1, 0, 1, "_IJPEG", "", "dir.v2/photo.JPEG"},
      {"letter.doc", 1, 0, 1, "_IWORD", "word entry", "letter.DOC"},
      {"letter.doc", 0, 0, 1, "_XWORD", "export entry", "letter.DOC"},
      {"_IBMP", 1, 1, 1, "_IBMP", "", "_IBMP"},        // a filter name as the key
      {"noextension", 1, 0, 0, "", "", "noextension"},
      {"trailing.", 1, 0, 0, "", "", "trailing."},
      {"a._ITWO", 1, 0, 0, "", "", "a._ITWO"},          // a value of two commas names no module
      {"big.lng", 1, 0, 0, "", "", "big.LNG"},          // a module name longer than the buffer
      {"song.mp3", 1, 0, 0, "", "", "song.MP3"},
      {"scan.dib", 1, 0, 1, "_IBMP", "", "scan.DIB"},  // built in, no notes.ini line
      {"scan.bmp", 0, 0, 0, "", "", "scan.BMP"},        // no built-in export filter
      {"pic.png", 1, 0, 1, "_IOWNPNG", "own entry", "pic.PNG"},
  };
  for (const Case& c : cases) {
    // The lookup changes the name in place, putting the extension in upper case even when no
    // filter is found, as with song.mp3. Each case therefore needs a writable copy.
    char name[256], module[kEditorFilterFieldSize] = "", entry[kEditorFilterFieldSize] = "";
    std::strcpy(name, c.name);
    EXPECT_EQ(FindEditorFilter(session_, name, module, entry, c.import, c.isKey), c.found) << c.name;
    EXPECT_STREQ(module, c.module) << c.name;
    EXPECT_STREQ(entry, c.entry) << c.name;
    EXPECT_STREQ(name, c.name_after) << c.name;
  }
}

TEST_F(EditorFilterTest, JpegAndGifImportsAreRebuiltAroundTheImageBytes) {
  struct Case {
    const char* module;
    const char* arguments;
    const char* file;
    uint16_t type, width, height;
  } cases[] = {{"_IJPEG", "-size 64x48 gradient:", "photo.jpg", 2, 64, 48},
               {"_igif", "-size 30x20 xc:red", "logo.gif", 1, 30, 20}};
  for (const Case& c : cases) {
    const std::string image = Made(c.arguments, c.file);
    char cdName[kEditorFilterNameSize] = "";
    std::string rebuilt;
    // With a string passed as the last argument the rebuilt CD file is returned there.
    ASSERT_EQ(RunImportFilter(nullptr, PathIn(c.file).c_str(), c.module, "", cdName, 1, "default.cd", &rebuilt), 0);
    EXPECT_STREQ(cdName, "");  // rebuilt in memory: no file is named
    std::vector<CdRecord> records;
    ASSERT_TRUE(ParseCdFile(rebuilt, &records)) << c.module;
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].signature, SIG_CD_GRAPHIC);
    EXPECT_EQ(static_cast<uint8_t>(records[0].bytes[24]), 2);  // version 2
    ASSERT_EQ(records[1].signature, SIG_CD_IMAGEHEADER);
    EXPECT_EQ(le::U16(records[1].bytes.data(), 6), c.type);
    EXPECT_EQ(le::U16(records[1].bytes.data(), 8), c.width);
    EXPECT_EQ(le::U16(records[1].bytes.data(), 10), c.height);
    EXPECT_EQ(le::U32(records[1].bytes.data(), 12), image.size());
    std::string data;
    for (size_t i = 2; i < records.size(); ++i) {
      ASSERT_EQ(records[i].signature, SIG_CD_IMAGESEGMENT);
      // The word at offset 6 is the number of image bytes in the segment and the bytes start at
      // offset 10. Taking only that many leaves any filler out of the joined data.
      data.append(records[i].bytes.substr(10, le::U16(records[i].bytes.data(), 6)));
    }
    EXPECT_EQ(data, image) << c.module;  // the image's own bytes
    // the filter's own file is gone and no other was made
    EXPECT_EQ(CountFiles(temp_, "zeltofilter-"), 0u);
    EXPECT_EQ(CountFiles(temp_, ""), 2u);  // "." and ".."
  }
  EXPECT_EQ(CountFiles(".", "CONVRTED"), 0u);
}

TEST_F(EditorFilterTest, BmpThroughTheFilterConvertsToAGifOfItsPixels) {
  // a picture of three colours in bands, as a 24-bit and as an 8-bit BMP
  std::string ppm = "P3\n23 11\n255\n";
  const char* colours[] = {"255 0 0", "0 0 255", "20 200 20"};
  // Bands are 4 pixels wide and 3 high, the colour shifting by one per band: pixel (5, 3) gives 1
  // + 1 = 2, the third colour. At width 23 a 24-bit BMP row has 69 bytes and is padded to 72, so a
  // reader that ignores the padding would skew the picture.
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 23; ++x) ppm += std::string(colours[(x / 4 + y / 3) % 3]) + "\n";
  WriteFile("bands.ppm", ppm);
  auto expected = [](int x, int y) {
    static const uint32_t rgb[] = {0xFF0000, 0x0000FF, 0x14C814};
    return rgb[(x / 4 + y / 3) % 3];
  };
  for (const char* arguments : {"BMP3:", "-type Palette BMP3:"}) {
    const std::string bmp = PathIn("bands.bmp");
    ASSERT_EQ(testkit::System(("convert '" + PathIn("bands.ppm") + "' " + arguments + "'" + bmp + "'").c_str()), 0);
    char cdName[kEditorFilterNameSize] = "";
    ASSERT_EQ(RunImportFilter(nullptr, bmp.c_str(), "_IBMP", "", cdName, 1, nullptr), 0) << arguments;
    const std::string cd = ReadFile(cdName);
    // Without a string for the result the filter's file stays on disk under cdName, and the caller
    // has to delete it. The folder count at the end relies on this.
    std::remove(cdName);
    // the filter's records, stored as the note's rich text and read back, converted to GIF
    DropItem();
    // The two-byte type word belongs to the file only, so the item is built from the records after
    // it.
    MakeItem(Bytes(cd.begin() + 2, cd.end()));
    cdlist_info* list = LoadRecordList(item_, 0, 0, nullptr);
    ASSERT_NE(list, nullptr);
    cdrecord_info* header = list->first;
    while (header != nullptr && header->signature != SIG_CD_BITMAPHEADER) header = header->next;
    const std::string gifPath = PathIn("bands.gif");
    // The header points into the record list, so the list is destroyed only after the conversion.
    // The status is checked after that, since a failing ASSERT returns at once and would skip the
    // cleanup.
    const NotesStatus st = ConvertBitmapToFile(item_, gifPath.c_str(), header);
    DestroyRecordList(session_, list);
    ASSERT_EQ(st, 0) << arguments;
    const testkit::GifPicture gif = testkit::ReadGif(ReadFile(gifPath));
    ASSERT_TRUE(gif.ok) << arguments;
    ASSERT_EQ(gif.width, 23);
    ASSERT_EQ(gif.height, 11);
    EXPECT_EQ(testkit::PixelsDiffering(gif, expected), 0) << arguments;
  }
  EXPECT_EQ(CountFiles(temp_, ""), 2u);  // "." and "..": nothing left behind
}

TEST_F(EditorFilterTest, ModuleFailuresAndUnknownModules) {
  const std::string jpeg = Made("-size 8x8 xc:white", "small.jpg");
  WriteFile("not.bmp", "BM this is no bitmap at all, just text");
  ASSERT_EQ(HostRegisterFilterModule("XFAIL", FailingFilter, FailingTexts), 0);
  EXPECT_EQ(HostRegisterFilterModule("_IBMP", FailingFilter, nullptr), ERR_BAD_NAME);  // built-ins stay
  struct Case {
    const char* module;
    const char* path;
    const char* initial;
    NotesStatus status;
    const char* message;  // shown to the user, or null for none
  } cases[] = {
      {"XFAIL", "small.jpg", "default.cd", 77, "The document is damaged"},
      {"_IBMP", "small.jpg", "default.cd", kFilterWrongImage,
       "The file is not an image this filter reads, or it is damaged"},
      {"_IBMP", "not.bmp", "default.cd", kFilterWrongImage,
       "The file is not an image this filter reads, or it is damaged"},
      {"_IJPEG", "missing.jpg", "default.cd", kFilterUnreadable, "The image file cannot be read"},
      {"_INOSUCH", "small.jpg", "default.cd", ERR_FILTER_NOT_FOUND, nullptr},
      {"/usr/lib/x86_64-linux-gnu/libgd.so.3", "small.jpg", "default.cd", ERR_FILTER_NOT_FOUND, nullptr},
      {"_IJPEG", "small.jpg", nullptr, 0, nullptr},
  };
  // Used where a case has no initial name: 100 characters are too many for the CD file name, and
  // 1028 is expected although the module and image are good.
  const std::string longName(100, 'n');
  for (const Case& c : cases) {
    // Messages add up across calls, so they are cleared to let each case expect exactly one or
    // none.
    ClearCaptures();
    char cdName[kEditorFilterNameSize] = "";
    EXPECT_EQ(RunImportFilter(nullptr, PathIn(c.path).c_str(), c.module, "", cdName, 0,
                              c.initial ? c.initial : longName.c_str()),
              c.initial ? c.status : 1028)
        << c.module;
    if (c.message != nullptr) {
      ASSERT_EQ(Messages().size(), 1u) << c.module;
      EXPECT_EQ(Messages()[0], c.message);
    } else {
      EXPECT_TRUE(Messages().empty()) << c.module;
    }
  }
  EXPECT_EQ(CountFiles(temp_, "zeltofilter-"), 0u);

  // a host module's own CD file is kept when the rebuild does not apply
  g_plain_output = PathIn("plain.cd");
  ASSERT_EQ(HostRegisterFilterModule("XPLAIN", PlainFilter, nullptr), 0);
  char cdName[kEditorFilterNameSize] = "";
  // The module was registered as "XPLAIN" and is found as "xplain", so the case of the name does
  // not matter.
  ASSERT_EQ(RunImportFilter(nullptr, PathIn("small.jpg").c_str(), "xplain", "plain entry", cdName, 1, "x.cd"), 0);
  EXPECT_EQ(std::string(cdName), g_plain_output);
  // a rebuild of a file that does not begin with a graphic fails and leaves the filter's file
  EXPECT_EQ(RebuildFilterCDFile(PathIn("small.jpg").c_str(), cdName, PathIn("new.cd").c_str(), 2), 1028);
  EXPECT_EQ(ReadFile(g_plain_output), std::string("\x01\x00\x81\x02", 4));
  EXPECT_EQ(ReadFile(PathIn("new.cd")), "");
}

// An unknown module gives the same status as on import, but here the user also sees a message and
// the log gets one line with the call's arguments.
TEST_F(EditorFilterTest, AnUnknownExportModuleIsReportedAndLogged) {
  char produced[kEditorFilterNameSize] = "";
  EXPECT_EQ(RunExportFilter(session_, "out.doc", "_XNONE", "entry", produced, "in.cd"), ERR_FILTER_NOT_FOUND);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "VEXIL: Filter module not found");
  EXPECT_EQ(CountLogStartingWith("FileName=out.doc, ModulePath=_XNONE, EntryPoint=entry, inputFileName=, "
                                 "tempfile=in.cd"),
            1u);
}

// The records of $Fonts come before those of the body, whatever the item being written. A text
// item in either place fails with 257, but only a text body sets the item's own error. A note
// without the body still gives a valid file of just the type word.
TEST_F(EditorFilterTest, ItemsAreWrittenAsCdFiles) {
  const Bytes body = TextParagraphs(2);
  const std::string records(body.begin(), body.end());
  testkit::CdBuilder fonts;
  fonts.PabDefinition(7);
  const Bytes fontBytes = fonts.Records();
  const std::string fontRecords(fontBytes.begin(), fontBytes.end());
  struct Case {
    const char* name;
    std::function<NOTEID()> make;
    NotesStatus status;
    std::string file;
    uint16_t own_error;
  } cases[] = {
      {"rich text alone", [&] { return db_->Note().RichText("Body", records).Save(); }, 0,
       std::string("\x01\x00", 2) + records, 0},
      {"with $Fonts", [&] { return db_->Note().RichText("$Fonts", fontRecords).RichText("Body", records).Save(); },
       0, std::string("\x01\x00", 2) + fontRecords + records, 0},
      {"text $Fonts", [&] { return db_->Note().Text("$Fonts", "Arial").RichText("Body", records).Save(); }, 257, "",
       0},
      {"text body", [&] { return db_->Note().Text("Body", "plain").Save(); }, 257, "", kErrorNotRichText},
      {"no body", [&] { return db_->Note().Text("Subject", "x").Save(); }, 0, std::string("\x01\x00", 2), 0},
  };
  for (const Case& c : cases) {
    ZeltoRTItem* item = new ZeltoRTItem(session_);
    ASSERT_EQ(NotesOpenNote(db_->handle(), c.make(), 0, &item->note), 0);
    item->item_name = strdup("Body");
    const std::string path = PathIn("item.cd");
    EXPECT_EQ(WriteItemToCDFile(item, path.c_str()), c.status) << c.name;
    // All cases write to the same path, so the empty content expected after a failure also shows
    // that the records of the case before are not left there.
    EXPECT_EQ(ReadFile(path), c.file) << c.name;
    EXPECT_EQ(item->own_error, c.own_error) << c.name;
    // Repeats the write into a folder that does not exist. Only cases that succeeded are used, as
    // the others would stop with 257.
    if (c.status == 0) EXPECT_EQ(WriteItemToCDFile(item, PathIn("no/folder/x.cd").c_str()), 1028) << c.name;
    NotesCloseNote(item->note);
    // The note was closed by hand, so the handle is cleared before the item is deleted and no
    // closed handle remains in it.
    item->note = NULLHANDLE;
    delete item;
  }
}

}  // namespace
}  // namespace enginetest
