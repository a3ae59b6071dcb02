// Colours and character-set names: colour texts into value, flags and palette index, palette colours back into
// text, the page colour of a stored form, and character-set names into ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/colors.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

// Sets the process-wide client preference for one test and puts the previous value back.
class PreferenceScope {
 public:
  // saved_ takes the old preference in the initialiser list, before the body overwrites the
  // global; the destructor then restores it even when a fatal assertion returns early from the
  // test.
  explicit PreferenceScope(int preference) : saved_(client_preference) { client_preference = preference; }
  ~PreferenceScope() { client_preference = saved_; }

 private:
  int saved_;
};

struct ColorCase {
  const char* text;
  int preference;       // client_preference while parsing
  NotesStatus status;   // of ParseColorName
  // Red sits in the low byte and blue in the third: "Crimson" is red 0xDC, green 0x14, blue 0x3C
  // and so reads 0x3C14DC.
  uint32_t value;
  // Zero also stands for a colour with no palette entry of its own, as with "Crimson" and
  // "LightGreen".
  uint16_t index;
  int flags;            // -1: the flags are not written
};

TEST(ColorsTest, ColourTextsGiveValueFlagsAndPaletteIndex) {
  // The preference decides what a name means: "Green" is 0x008000 at index 9 under 0, but 0x00FF00
  // at index 3 under 1. Components out of range are clamped, so rgb(-4,1000,2) becomes 0, 255, 2
  // and gives 0x02FF00. An alpha of 5% or 0.05 drops the colour and leaves value 0 with flags 5,
  // while 0.5 keeps plain red.
  const ColorCase cases[] = {
      {"#F00", 1, 0, 0x0000FF, 2, 1},
      {"F00", 1, 0, 0x0000FF, 2, 1},
      {"#ff0000", 1, 0, 0x0000FF, 2, 1},
      {"#f0f0f0", 1, 0, 0xF0F0F0, 0, 9},
      {"rgb(240, 240, 240)", 1, 0, 0xF0F0F0, 0, 9},
      {"rgba(255,0,0,5%)", 1, 0, 0, 0, 5},
      {"rgba(255, 0, 0, 0.05)", 1, 0, 0, 0, 5},
      {"rgba(255,0,0,0.5)", 1, 0, 0x0000FF, 2, 1},
      {"transparent", 1, 0, 0, 0, 4},
      {"TRANSPARENT", 1, 0, 0, 0, 4},
      {"Green", 0, 0, 0x008000, 9, -1},
      {"Green", 1, 0, 0x00FF00, 3, -1},
      {"LightGreen", 1, 0, 0x90EE90, 0, 1},
      {"DarkGray", 1, 0, 0xA9A9A9, 0, 1},
      {"LightGrey", 1, 0, 0xC0C0C0, 15, -1},
      {"bold red", 1, 0, 0x0000FF, 2, -1},
      {"COLOR12", 1, ERR_NOT_FOUND, 0, 0, -1},
      {"x COLOR12", 1, 0, 0x008080, 12, -1},
      {"x COLOR300", 1, 0, 0, 300, -1},
      {"rgb(300,0,0)", 1, 0, 0x0000FF, 2, 1},
      {"rgb(-4,1000,2)", 1, 0, 0x02FF00, 0, 1},
      {"navy", 1, 0, 0x800000, 10, -1},
      {"Crimson", 1, 0, 0x3C14DC, 0, 1},
      {"Fred", 1, ERR_NOT_FOUND, 0, 0, -1},
      {"#12", 1, ERR_NOT_FOUND, 0, 0, -1},
      {"", 1, 0, 0, 0, -1},
  };
  for (const ColorCase& c : cases) {
    PreferenceScope preference(c.preference);
    // The starting values are ones no row expects, so an output left unwritten shows up. Value and
    // index must be set to 0 even when the text is not found; the flags may stay at 0xABCD.
    uint16_t index = 77;
    uint32_t value = 77;
    uint16_t flags = 0xABCD;
    EXPECT_EQ(ParseColorName(c.text, &index, &value, &flags), c.status) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
    EXPECT_EQ(flags, c.flags < 0 ? 0xABCD : c.flags) << c.text;
    // The empty text is left out here: ParseColorName accepts it with status 0, yet it names no
    // colour to compare.
    if (c.status == 0 && c.text[0] != '\0') {
      uint16_t valueFlags = 0;
      EXPECT_EQ(ParseColorValue(c.text, &valueFlags), c.value) << c.text;
      // Where ParseColorName leaves the flags alone, as for palette names, ParseColorValue still
      // reports 1.
      EXPECT_EQ(valueFlags, c.flags < 0 ? 1 : c.flags) << c.text;
    }
  }
}

TEST(ColorsTest, WindowTextKeepsTheIndexItWasGiven) {
  uint16_t index = 5;
  uint32_t value = 0;
  // The index is input as well as output for this name: 5 goes in, stays 5, and selects the
  // palette entry returned as the value. A null flags pointer is accepted.
  EXPECT_EQ(ParseColorName("WindowText", &index, &value, nullptr), 0);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(value, palette_colors[5]);
}

TEST(ColorsTest, PaletteColoursPrintInThreeStyles) {
  struct Case {
    uint16_t index;
    int preference;
    const char* name;
    const char* rgb;
    const char* hex;
  };
  // Only the name style depends on the preference: index 15 is "LightGray" under 1 and "Silver"
  // under 0, with the same rgb and hex text. An index without a name falls back to its hex text,
  // as 17 does. The comparison is case-sensitive, so the letter case of the hex digits is fixed
  // too.
  const Case cases[] = {
      {17, 1, "#ceefff", "rgb(206,239,255)", "#ceefff"},
      {240, 1, "#000000", "rgb(0,0,0)", "#000000"},
      {15, 1, "LightGray", "rgb(192,192,192)", "#C0C0C0"},
      {15, 0, "Silver", "rgb(192,192,192)", "#C0C0C0"},
      {9, 0, "Green", "rgb(0,128,0)", "#008000"},
      {3, 0, "Lime", "rgb(0,255,0)", "#00ff00"},
      {239, 1, "#000000", "rgb(0,0,0)", "#000000"},
  };
  for (const Case& c : cases) {
    PreferenceScope preference(c.preference);
    char text[32];
    FormatNotesColor(c.index, text, sizeof text, kColorStyleName);
    EXPECT_STREQ(text, c.name) << c.index;
    FormatNotesColor(c.index, text, sizeof text, kColorStyleRgb);
    EXPECT_STREQ(text, c.rgb) << c.index;
    FormatNotesColor(c.index, text, sizeof text, kColorStyleHex);
    EXPECT_STREQ(text, c.hex) << c.index;
  }
  // A short buffer is cut and stays terminated.
  char small[6];
  // The filler proves that the terminator comes from the call: of "rgb(206,239,255)" five
  // characters fit, and the sixth byte must be the zero.
  std::memset(small, 'x', sizeof small);
  FormatNotesColor(17, small, sizeof small, kColorStyleRgb);
  EXPECT_STREQ(small, "rgb(2");
}

TEST(ColorsTest, ColourRecordsCarryRgbAndGradient) {
  PreferenceScope preference(1);
  // signature, length, flags, red, green, blue, spare [, flags, red, green, blue, spare]
  const uint8_t plain[8] = {0x00, 8, 0x01, 0x00, 10, 20, 30, 0};
  const uint8_t red[8] = {0x00, 8, 0x01, 0x00, 255, 0, 0, 0};
  // Flag 0x01 marks the rgb bytes as valid and 0x10 announces a second colour, whose own flags
  // start at offset 8 and whose components start at offset 10.
  const uint8_t gradient[14] = {0x00, 14, 0x11, 0x00, 1, 2, 3, 0, 0x01, 0x00, 4, 5, 6, 0};
  // The flags announce a gradient, but the record ends after the second flags word, so just the
  // first colour may be printed.
  const uint8_t shortGradient[10] = {0x00, 10, 0x11, 0x00, 1, 2, 3, 0, 0x01, 0x00};
  const uint8_t noRgb[8] = {0x00, 8, 0x00, 0x00, 1, 2, 3, 0};
  struct Case {
    uint16_t index;
    const uint8_t* record;
    int style;
    const char* text;
  };
  // The name style prefers the record's rgb, turns it into a name where one fits, and alone adds
  // the gradient. The rgb style uses the record's first colour. The hex style goes by the index:
  // the plain record holds 10,20,30, yet index 2 gives "#ff0000". Without valid rgb bytes or
  // without a record, the index decides in the other styles too.
  const Case cases[] = {
      {2, plain, kColorStyleName, "rgb(10,20,30)"},
      {2, red, kColorStyleName, "Red"},
      {2, gradient, kColorStyleName, "rgb(1,2,3) GRADIENT4,5,6"},
      {2, shortGradient, kColorStyleName, "rgb(1,2,3)"},
      {2, gradient, kColorStyleRgb, "rgb(1,2,3)"},
      {2, plain, kColorStyleHex, "#ff0000"},
      {20, noRgb, kColorStyleName, "COLOR20"},
      {20, nullptr, kColorStyleRgb, "rgb(191,255,224)"},
      {4, nullptr, kColorStyleName, "Blue"},
  };
  for (const Case& c : cases) {
    char text[64];
    FormatColorText(c.index, c.record, text, sizeof text, c.style);
    EXPECT_STREQ(text, c.text) << c.index << " " << c.style;
  }
}

TEST(ColorsTest, CharacterSetNamesGiveIds) {
  struct Case {
    const char* name;
    uint16_t csid;
  };
  // 999 is the caller's fallback, returned for an unknown, empty or null name. Bare digits must
  // match in full: "1252" is found, "252" is not, although it is the tail of a known name.
  const Case cases[] = {{"utf8", 171},       {"UTF-8", 171},    {"Windows-1251", 81}, {"cp1252", 82},
                        {"windows-1250", 80}, {"koi8-r", 999},  {"KOI8", 3308},       {"latin1", 32},
                        {"iso-8859-9", 40},   {"ISO88598i", 3356}, {"1252", 82},  {"252", 999},     {"", 999},
                        {nullptr, 999},       {"TCVN3", 3338}};
  for (const Case& c : cases) EXPECT_EQ(CharsetToCSID(c.name, 999), c.csid) << (c.name ? c.name : "(null)");
}

TEST(ColorsTest, TablesHaveTheirRows) {
  size_t named = 0;
  // A null name ends the table, so the count leaves out that closing row; the character-set table
  // ends the same way at a null first name.
  for (const named_color_info* row = named_color_table; row->name != nullptr; ++row) {
    ++named;
    EXPECT_EQ(row->index, 0) << row->name;
    EXPECT_EQ(std::strlen(row->digits), 6u) << row->name;
  }
  EXPECT_EQ(named, 143u);
  size_t rows = 0;
  for (const charset_row_info* row = charset_table; row->names[0] != nullptr; ++row) ++rows;
  EXPECT_EQ(rows, 60u);
  EXPECT_EQ(palette_colors[0], 0u);
  EXPECT_EQ(palette_colors[239], 0u);
  EXPECT_EQ(palette_colors[238], 0x813f62u);
}

TEST(ColorsTest, WordsCountWholeOrAtTheirStart) {
  // The first "Red" follows a letter and so is no whole word; the search gives up there, although
  // the later "red" would qualify.
  const char* text = "xRed red-blue";
  EXPECT_EQ(FindWholeWordAlpha(text, "RED"), nullptr);  // only the first occurrence counts
  EXPECT_NE(FindWordStart("Redx", "RED"), nullptr);
  EXPECT_EQ(FindWholeWordAlpha("Redx", "RED"), nullptr);
  // Only letters join a word here, so digits on either side do not stop a match.
  EXPECT_NE(FindWholeWordAlpha("1red2", "RED"), nullptr);
  // The second argument is how many characters to check, with 0 for the whole text: "0aG9" passes
  // for 2 because the G is not reached, and "0a" fails for 4 because it is too short.
  EXPECT_EQ(IsHexText("0aF9", 0), 1);
  EXPECT_EQ(IsHexText("0aG9", 0), 0);
  EXPECT_EQ(IsHexText("0aG9", 2), 1);
  EXPECT_EQ(IsHexText("0a", 4), 0);
}

// The page colour of a form read from its stored "$Info".
class FormColorTest : public testkit::ZeltoTest {};

// Builds the record byte by byte at the structure's offsets; fields not set here stay zero. The
// string is made with an explicit size because the record contains zero bytes.
std::string InfoValue(uint16_t paperColor, uint16_t extended, COLOR_VALUE value) {
  uint8_t record[sizeof(CDDOCUMENT)] = {};
  record[0] = SIG_CD_DOCUMENT & 0xFF;
  record[1] = sizeof(CDDOCUMENT);
  le::PutU16(record, offsetof(CDDOCUMENT, PaperColor), paperColor);
  le::PutU16(record, offsetof(CDDOCUMENT, PaperColorExt), extended);
  le::PutU16(record, offsetof(CDDOCUMENT, PaperColorValue), value.Flags);
  record[offsetof(CDDOCUMENT, PaperColorValue) + 2] = value.Red;
  record[offsetof(CDDOCUMENT, PaperColorValue) + 3] = value.Green;
  record[offsetof(CDDOCUMENT, PaperColorValue) + 4] = value.Blue;
  return std::string(reinterpret_cast<const char*>(record), sizeof record);
}

TEST_F(FormColorTest, PageColourComesFromTheStoredInfo) {
  testkit::TestDb db("forms.nsf");
  struct Case {
    const char* name;
    bool hasInfo;
    std::string info;
    const char* text;
    uint16_t index;
    uint16_t flags;
  };
  // The extended index wins if it is in range, then the plain one, then 1, which is white: (1, 2)
  // gives 2, (4, 300) gives 4 and (400, 300) gives 1. Valid rgb bytes decide the text but leave
  // the index at 2. A record cut to 13 bytes is not read in part; it yields the defaults.
  const Case cases[] = {
      {"extended 2", true, InfoValue(1, 2, {0, 0, 0, 0, 0}), "#ff0000", 2, kColorFlagNone},
      {"extended out of range", true, InfoValue(4, 300, {0, 0, 0, 0, 0}), "#0000ff", 4, kColorFlagNone},
      {"both out of range", true, InfoValue(400, 300, {0, 0, 0, 0, 0}), "#ffffff", 1, kColorFlagNone},
      {"rgb", true, InfoValue(1, 2, {kColorFlagRGB, 0x12, 0x34, 0x56, 0}), "#123456", 2, kColorFlagRGB},
      {"cut short", true, InfoValue(1, 2, {0, 0, 0, 0, 0}).substr(0, 13), "#ffffff", 1, kColorFlagNone},
      {"missing", false, "", "#ffffff", 1, kColorFlagNone},
  };
  for (const Case& c : cases) {
    testkit::NoteBuilder form = db.Note();
    form.Class(kNoteClassForm).Text("$TITLE", c.name);
    if (c.hasInfo) form.Raw("$Info", TYPE_COMPOSITE, c.info);
    NOTEID id = form.Save();
    ASSERT_NE(id, 0u);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
    // Exactly "#", six digits and the terminator; the call is given no size, so the buffer must
    // hold all eight.
    char text[8];
    GetFormPaperColorText(note, text);
    EXPECT_STREQ(text, c.text) << c.name;
    uint16_t index = 0;
    COLOR_VALUE value{};
    NotesStatus st = GetFormPaperColor(note, &index, &value);
    // A record cut short still counts as found and reports NOERROR; just a missing item gives the
    // error, and the defaults are written in both cases.
    EXPECT_EQ(st, c.hasInfo ? NOERROR : ERR_ITEM_NOT_FOUND) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(value.Flags, c.flags) << c.name;
    NotesCloseNote(note);
  }
  uint16_t index = 0;
  // Without a note the index still gets its default of 1, and the colour value may be null.
  EXPECT_EQ(GetFormPaperColor(NULLHANDLE, &index, nullptr), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(index, 1);
}

}  // namespace
