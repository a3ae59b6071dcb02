// Targets wrapped in collapsible sections by the section action, checked in the saved item.
#include "builders/builder_fixture.h"

#include <string>
#include <vector>

#include "session/lsxsessi.h"

namespace enginetest {
namespace {

// Runs the section action on a paragraph of a test item and checks the records that come out of
// the saved item. The options do not travel as an argument: Section places them in the session
// globals just before the action and takes them out right after it. It then drops the item, so a
// test can call it repeatedly and start from a new one each time. The tests look at the order of
// the bracketing records, the flag word and title of the bar, and the colour and style records
// that go with it.
class SectionTest : public BuilderRunTest {
 protected:
  // The pointer is cleared first, while session_ is still there to be used, so the globals do not
  // keep pointing at a test's option text.
  void TearDown() override {
    session_->globals->auxiliary_options = nullptr;
    BuilderRunTest::TearDown();
  }
  // Action 2404 on "Paragraph 2" with the title and the section options (null: none).
  std::vector<Rec> Section(const char* title, const char* options, const char* font = nullptr) {
    // The action takes the font text through a modifiable pointer, so it gets a copy, which lives
    // until Run has returned.
    std::string fontText = font != nullptr ? font : "";
    auto recs = Run([&](ZeltoRTChunk* c) {
      session_->globals->auxiliary_options = options;
      c->AlterRichText(2404, 0, 0, 0, 0, title, font != nullptr ? fontText.data() : nullptr, nullptr, nullptr);
      EXPECT_EQ(c->status, 0) << (options ? options : "");
      session_->globals->auxiliary_options = nullptr;
    });
    DropItem();
    return recs;
  }
  static const Rec* BarOf(const std::vector<Rec>& recs) { return Find(recs, SIG_CD_BAR); }
  // The style sits in bits 28 to 30 of the flag word at offset 4: 0x14000000 gives 1.
  static uint32_t Style(const Rec& bar) { return (bar.U32(4) >> 28) & 7; }
  static std::vector<uint16_t> Sigs(const std::vector<Rec>& recs) {
    std::vector<uint16_t> s;
    for (const Rec& r : recs) s.push_back(r.signature);
    return s;
  }
};

TEST_F(SectionTest, WrapsTheTargetWithBalancedBrackets) {
  const auto recs = Section("Title", nullptr);
  EXPECT_EQ(Count(recs, SIG_CD_BEGIN), Count(recs, SIG_CD_END)) << DumpRecords(recs);
  size_t begin = 0;
  // A begin record names the record it brackets at offset 4, which tells the hotspot's begin from
  // others. If none is found, begin ends up at recs.size() and the assertion below stops the test
  // before anything is indexed.
  while (begin < recs.size() && !(recs[begin].signature == SIG_CD_BEGIN && recs[begin].U16(4) == SIG_CD_V4HOTSPOTBEGIN))
    ++begin;
  ASSERT_LT(begin, recs.size()) << DumpRecords(recs);
  // Before the section: the paragraph under its new left-justified definition, and an empty run.
  ASSERT_GE(begin, 4u);
  EXPECT_EQ(Sigs({recs.begin() + static_cast<long>(begin) - 4, recs.begin() + static_cast<long>(begin)}),
            (std::vector<uint16_t>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT}))
      << DumpRecords(recs);
  const Rec& def = recs[begin - 3];
  // The reference has to carry the id of the definition just written, or the paragraph would take
  // its format from another one.
  EXPECT_EQ(recs[begin - 2].U16(2), def.U16(4));
  EXPECT_GT(def.U16(4), 1);
  EXPECT_EQ(def.U16(6), 0);  // left justified
  // Two brackets open here. The inner one holds only the bar and its colour and closes at once;
  // the outer one stays open until after the hotspot end.
  const std::vector<uint16_t> opening = {SIG_CD_BEGIN, SIG_CD_V4HOTSPOTBEGIN, SIG_CD_BEGIN, SIG_CD_BAR, SIG_CD_COLOR,
                                         SIG_CD_END};
  ASSERT_LT(begin + opening.size(), recs.size());
  EXPECT_EQ(Sigs({recs.begin() + static_cast<long>(begin), recs.begin() + static_cast<long>(begin + opening.size())}),
            opening);
  const Rec& hotspot = recs[begin + 1];
  EXPECT_EQ(hotspot.U16(4), 12);
  EXPECT_EQ(hotspot.U32(6), 8u);
  EXPECT_EQ(hotspot.U16(10), 0);
  // The target's text lies between the bar and the hotspot end, which closes the section.
  size_t target = 0, end = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].signature == SIG_CD_TEXT && recs[i].Text() == "Line 0") target = i;  // the second paragraph
    if (recs[i].signature == SIG_CD_V4HOTSPOTEND) end = i;
  }
  EXPECT_GT(target, begin);
  EXPECT_GT(end, target) << DumpRecords(recs);
  ASSERT_LT(end + 1, recs.size());
  EXPECT_EQ(recs[end + 1].signature, SIG_CD_END);
}

TEST_F(SectionTest, BorderStyles) {
  // A bit named in neither flags nor absent is not checked. The numeric forms set 0x0002, and an
  // unknown name ends up as style 1 with 0x8002 clear.
  const struct {
    const char* options;
    uint32_t style;
    uint32_t flags;   // bits that must be set
    uint32_t absent;  // bits that must be clear
    // Zero is a real value here, the one Gradient stores, so absence needs a negative number.
    int64_t sub;      // -1: no extension record
  } cases[] = {
      {"BorderStyle=#9", 7, 0x0002, 0x8000, 2},
      {"BorderStyle=#1", 1, 0x0002 | 0x8000, 0, -1},
      {"BorderStyle=#4", 4, 0x0002, 0x8000, -1},
      {"BorderStyle=#-3", 7, 0x0002, 0, -1},
      {"BorderStyle=PostReply", 7, 0x8000 | 0x0010, 0, 0x13},
      {"BorderStyle=twoTone", 5, 0, 0x8000, -1},
      {"BorderStyle=TWO", 5, 0, 0, -1},
      {"BorderStyle=none", 1, 0x8000, 0, -1},
      {"BorderStyle=Single", 2, 0x8000, 0, -1},
      {"BorderStyle=Box", 0, 0, 0, -1},
      {"BorderStyle=WindowCaption", 6, 0, 0, -1},
      {"BorderStyle=Gradient", 7, 0, 0, 0},
      {"BorderStyle=diagtab", 7, 0, 0, 2},
      {"BorderStyle=Unknown", 1, 0, 0x8002, -1},
      {"Expanded=Yes ExpandPreview=Auto-Collapse ExpandReading=auto-expand EditorsOnly=Yes", 1,
       0x0002 | 0x0200 | 0x0010 | 0x0001, 0x8000, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto recs = Section("T", c.options);
    const Rec* bar = BarOf(recs);
    ASSERT_NE(bar, nullptr) << DumpRecords(recs);
    EXPECT_EQ(Style(*bar), c.style);
    // Comparing with the whole mask demands every listed bit; a plain non-zero test would pass
    // with one of them.
    EXPECT_EQ(bar->U32(4) & c.flags, c.flags);
    EXPECT_EQ(bar->U32(4) & c.absent, 0u);
    EXPECT_EQ(bar->U32(4) & 0x04000000, 0x04000000u);
    const Rec* ext = Find(recs, SIG_CD_SECTIONSTYLE);
    if (c.sub < 0) {
      EXPECT_EQ(ext, nullptr);
    } else {
      ASSERT_NE(ext, nullptr);
      EXPECT_EQ(ext->bytes.size(), 14u);
      EXPECT_EQ(ext->U16(2), 1);
      EXPECT_EQ(ext->U16(4), 0x80);
      EXPECT_EQ(ext->U32(6), 0u);
      EXPECT_EQ(ext->U32(10), static_cast<uint32_t>(c.sub));
    }
  }
}

TEST_F(SectionTest, NoOptionsAndTheTitle) {
  const auto recs = Section("0123456789", nullptr);
  const Rec* bar = BarOf(recs);
  ASSERT_NE(bar, nullptr);
  // Style 1 in the upper bits, 0x10000000, plus the bit 0x04000000 that the styled bars carry too.
  EXPECT_EQ(bar->U32(4), 0x14000000u);
  // 14 bytes before the title, 10 characters and a terminating zero make 25. The stored length
  // stays odd although the next record starts at an even place.
  EXPECT_EQ(bar->U16(2), 25);
  EXPECT_EQ(bar->U16(12), 0);  // no colour given: index 0
  EXPECT_EQ(std::string(bar->bytes.begin() + 14, bar->bytes.begin() + 24), "0123456789");
  EXPECT_EQ(bar->bytes[24], 0);
  // The colour record after it is read at the padded place.
  const Rec* colour = Find(recs, SIG_CD_COLOR);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->U16(2), 0x0001);
  EXPECT_EQ(colour->U32(4), 0u);
}

TEST_F(SectionTest, BorderColorAndTheRunFont) {
  auto recs = Section("T", "BorderColor=red", "+BOLD");
  const Rec* bar = BarOf(recs);
  ASSERT_NE(bar, nullptr);
  // Only a non-zero index is expected; the exact red is checked in the colour record.
  EXPECT_NE(bar->U16(12), 0);
  EXPECT_EQ(bar->bytes[9] & 0x01, 0x01);  // bold from the run's font text
  const Rec* colour = Find(recs, SIG_CD_COLOR);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->bytes[4], 0xFF);
  EXPECT_EQ(colour->bytes[5], 0);
  // An unknown colour leaves index 0 and no colour.
  recs = Section("T", "BorderColor=notacolour");
  EXPECT_EQ(BarOf(recs)->U16(12), 0);
  EXPECT_EQ(Find(recs, SIG_CD_COLOR)->U32(4), 0u);
}

TEST_F(SectionTest, ALongTitleIsCutToOneBar) {
  // Longer than a 16-bit length can express: 70000 + 15 = 70015 would wrap to 4479.
  const std::string title(70000, 'x');
  const auto recs = Section(title.c_str(), nullptr);
  const Rec* bar = BarOf(recs);
  ASSERT_NE(bar, nullptr);
  EXPECT_LE(bar->bytes.size(), 65406u);
  // The cut leaves room for the terminating zero, and the stored length agrees with the bytes
  // present.
  EXPECT_EQ(bar->bytes.back(), 0);
  EXPECT_EQ(bar->U16(2), bar->bytes.size());
}

}  // namespace
}  // namespace enginetest
