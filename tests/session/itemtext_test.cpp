// Item text: file resources over several items, comment stripping and flattening, text runs, damaged file segments,
// and the bounded translations.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoding_fixture.h"
#include "testkit/peakmemory.h"
#include "platform/records/cdrecords.h"
#include "session/itemtext.h"

using namespace enctest;

namespace {

class ItemTextTest : public EncodingTest {
 protected:
  // A saved note with the values of "$FileData" (records without type words), opened again.
  NOTEHANDLE NoteWithValues(const char* name, const std::vector<Bytes>& values, bool text = false) {
    auto b = db_->Note();
    for (const Bytes& v : values) {
      std::string_view bytes(reinterpret_cast<const char*>(v.data()), v.size());
      if (text) b.Text(name, bytes);
      else b.RichText(name, bytes);
    }
    NOTEID id = b.Save();
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
    notes_.push_back(note);
    return note;
  }
  std::string Extract(NOTEHANDLE note, int fileMode, int flatten, int strip, NotesStatus* status = nullptr,
                      int paragraphs = 0) {
    char* buffer = nullptr;
    uint32_t length = 0;
    NotesStatus st = ExtractItemText(note, "$FileData", &buffer, &length, paragraphs, fileMode, flatten, strip);
    if (status) *status = st;
    else EXPECT_EQ(st, 0);
    std::string out = buffer ? std::string(buffer, length) : "<none>";
    if (buffer) EXPECT_EQ(buffer[length], '\0');
    std::free(buffer);
    return out;
  }
  // A file resource's records split after `first` segments into two values.
  static std::vector<Bytes> FileValues(const std::string& data, uint16_t segment, size_t first) {
    testkit::CdBuilder b;
    b.File("css", data, segment);
    const Bytes all = b.Records();
    if (1 + first >= b.Offsets().size()) return {all};
    const size_t cut = b.Offsets().at(1 + first);
    return {Bytes(all.begin(), all.begin() + static_cast<long>(cut)), Bytes(all.begin() + static_cast<long>(cut),
                                                                             all.end())};
  }
};

TEST_F(ItemTextTest, FileResourceOverTwoItemsIsReadWhole) {
  const std::string data = RandomBytes(1000, 81);
  NOTEHANDLE note = NoteWithValues("$FileData", FileValues(data, 100, 4));
  EXPECT_EQ(Extract(note, 1, 0, 0), data);
  // A buffer already large enough is reused.
  char* buffer = static_cast<char*>(std::malloc(2000));
  char* const same = buffer;
  uint32_t length = 2000;
  ASSERT_EQ(ExtractItemText(note, "$FileData", &buffer, &length, 0, 1, 0, 0), 0);
  EXPECT_EQ(buffer, same);
  EXPECT_EQ(length, 1000u);
  std::free(buffer);
}

TEST_F(ItemTextTest, StripAndFlattenCases) {
  struct Case {
    std::string css;
    int flatten, strip;
    std::string want;
  } cases[] = {
      {"a { color: red; }\n/* between */\nb { margin: 0; }\n", 0, 1, "a { color: red; }\n\nb { margin: 0; }\n"},
      {"a { color: red; }\n/* between */\nb { margin: 0; }\n", 1, 1, "a { color: red; }  b { margin: 0; }"},
      {"a {}\r\n\tb {}  \t\n", 1, 0, "a {}   b {}"},
      {"a {} /* not closed", 0, 1, "a {} /* not closed"},
      {"x/*/y*/z", 0, 1, "xy*/z"},  // the opening asterisk may start the closing pair
      {"x/*/", 0, 1, "x/*/"},       // fewer than three characters after the slash: not a comment
      {"a/**/b", 0, 1, "ab"},
      {"   ", 1, 0, " "},          // at least one character stays
  };
  for (const Case& c : cases) {
    NOTEHANDLE note = NoteWithValues("$FileData", FileValues(c.css, 10240, 1));
    EXPECT_EQ(Extract(note, 1, c.flatten, c.strip), c.want) << c.css;
  }
}

TEST_F(ItemTextTest, TextRunsParagraphsAndWrongItems) {
  testkit::CdBuilder b;
  b.Text("alpha").Paragraph().Text("beta").Paragraph().Text("gamma");
  NOTEHANDLE note = NoteWithValues("$FileData", {b.Records()});
  EXPECT_EQ(Extract(note, 0, 0, 0), "alphabetagamma");
  EXPECT_EQ(Extract(note, 0, 0, 0, nullptr, 1), "alpha beta gamma");
  NOTEHANDLE text = NoteWithValues("$FileData", {Bytes{'a', 'b'}}, true);
  NotesStatus st = 0;
  Extract(text, 0, 0, 0, &st);
  EXPECT_EQ(st, 257);
  char* buffer = reinterpret_cast<char*>(0x1);  // untouched when the item is missing
  uint32_t length = 77;
  EXPECT_EQ(ExtractItemText(note, "NoSuchItem", &buffer, &length, 0, 0, 0, 0), 0);
  EXPECT_EQ(buffer, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(ExtractItemText(note, "$FileData", nullptr, &length, 0, 0, 0, 0), 263);
}

TEST_F(ItemTextTest, SegmentsHoldingMoreThanTheHeaderDeclaresStopAtTheMeasure) {
  testkit::CdBuilder b;
  CDFILEHEADER h{};
  h.FileExtLen = 0;
  h.FileDataSize = 10;  // damaged: the segments hold 300 bytes
  h.SegCount = 1;
  b.Struct(SIG_CD_FILEHEADER, h);
  CDFILESEGMENT seg{};
  seg.DataSize = 4000;  // and this one claims more than its record
  seg.SegSize = 300;
  b.Struct(SIG_CD_FILESEGMENT, seg, std::string(300, 'D'));
  NOTEHANDLE note = NoteWithValues("$FileData", {b.Records()});
  EXPECT_EQ(Extract(note, 1, 0, 0), std::string(10, 'D'));
  EXPECT_EQ(CountLogContaining("VEXIL: Damaged record in item $FileData"), 1u);
}

// A file header's declared size is a limit checked against the segments that follow it, never the size of the
// buffer: an item of a few dozen bytes declaring 4 GB costs what it holds. Every declared size against every held size; the
// segments in one item or split over two.
TEST_F(ItemTextTest, DeclaredFileSizeIsALimitNotAnAllocation) {
  struct Case {
    uint32_t declared;
    std::vector<std::string> segments;
    std::string want;
    size_t logged;  // damaged-record lines
  } cases[] = {
      {0xFFFFFFF0u, {"DATA"}, "DATA", 1},
      {1u << 30, {"DATA"}, "DATA", 1},
      {0xFFFFFFFFu, {"AB", "CD", "EF"}, "ABCDEF", 1},
      {5, {"DATA"}, "DATA", 1},
      {4, {"DATA"}, "DATA", 0},
      {6, {"AB", "CD", "EF"}, "ABCDEF", 0},
      {3, {"DATA"}, "DAT", 1},
      {0, {"DATA"}, "", 1},
      {0xFFFFFFF0u, {}, "", 1},
  };
  for (const Case& c : cases) {
    for (bool split : {false, true}) {
      testkit::CdBuilder b;
      CDFILEHEADER h{};
      h.FileDataSize = c.declared;
      h.SegCount = static_cast<uint32_t>(c.segments.size());
      b.Struct(SIG_CD_FILEHEADER, h);
      for (const std::string& data : c.segments) {
        CDFILESEGMENT seg{};
        seg.DataSize = static_cast<WORD>(data.size());
        seg.SegSize = static_cast<WORD>(data.size());
        b.Struct(SIG_CD_FILESEGMENT, seg, data);
      }
      const Bytes all = b.Records();
      std::vector<Bytes> values{all};
      if (split && b.Offsets().size() > 2) {
        const size_t cut = b.Offsets().at(2);
        values = {Bytes(all.begin(), all.begin() + static_cast<long>(cut)),
                  Bytes(all.begin() + static_cast<long>(cut), all.end())};
      }
      NOTEHANDLE note = NoteWithValues("$FileData", values);
      const size_t loggedBefore = CountLogContaining("VEXIL: Damaged record in item $FileData");
      std::string got;
      NotesStatus st = 1;
      const long peak = testkit::PeakMemoryGrowthKb([&] { got = Extract(note, 1, 0, 0, &st); });
      const std::string what = std::to_string(c.declared) + (split ? " split" : "");
      EXPECT_EQ(st, 0) << what;
      EXPECT_EQ(got, c.want) << what;
      EXPECT_EQ(CountLogContaining("VEXIL: Damaged record in item $FileData") - loggedBefore, c.logged) << what;
      EXPECT_GE(peak, 0) << what;
      EXPECT_LT(peak, 8 * 1024) << what << ": kB of peak memory";
    }
  }
}

TEST_F(ItemTextTest, TranslationsAreCutToTheBuffer) {
  char buffer[10];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(TranslateFromLMBCS(session_, "abcdefghijklmnopqrst", 20, buffer, 10, 171, 0), 9);
  EXPECT_EQ(std::string(buffer), "abcdefghi");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(TranslateFromLMBCS(session_, "abcdefghijklmnopqrst", kTextTerminated, buffer, 10, 171, 0), 9);
  EXPECT_EQ(buffer[9], '\0');
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(TranslateFromLMBCS(session_, "abcdefghijklmnopqrst", 20, buffer, 10, 9999, 0), 9);  // plain copy
  EXPECT_EQ(std::string(buffer), "abcdefghi");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(TranslateToLMBCS(session_, "abcdefghijklmnopqrst", 20, buffer, 10, 171), 9);
  EXPECT_EQ(std::string(buffer), "abcdefghi");
  char wide[32];
  EXPECT_EQ(TranslateToLMBCS(session_, "caf\xc3\xa9", kTextTerminated, wide, sizeof wide, 171), 4);  // é: one byte
  char back[32];
  EXPECT_EQ(TranslateFromLMBCS(session_, wide, kTextTerminated, back, sizeof back, 171, 0), 5);
  EXPECT_STREQ(back, "caf\xc3\xa9");
  // Printable ASCII is the same text in LMBCS and UTF-8 (the calendar writer passes such text on as it is).
  std::string ascii;
  for (char c = 0x20; c < 0x7F; ++c) ascii += c;
  char utf8[128];
  ASSERT_EQ(TranslateFromLMBCS(session_, ascii.data(), static_cast<uint16_t>(ascii.size()), utf8, sizeof utf8, 171, 0),
            ascii.size());
  EXPECT_EQ(std::string(utf8), ascii);
}

}  // namespace
