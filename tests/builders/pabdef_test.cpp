// Paragraph definitions: matching, applying changes (relative list indentation, extensions, lengths), comparing and
// describing as style text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "richtext/pabdef.h"

namespace {

// Checks the paragraph definition functions directly on structures in memory, with no session and
// no saved item. A test starts from a zeroed definition, sets the fields it needs and then applies
// a request to it, cuts it to its record bytes or turns it into style text. Applying links three
// parameters: the definition to change, a request with the new values, and a pabgiven_info whose
// entries tell which values count. The call can write to the request and to the given entries too,
// so a test that reuses them depends on the state the previous call left.
_CDPABDEFEXT Plain(uint16_t length = 70) {
  _CDPABDEFEXT d;
  std::memset(&d, 0, sizeof d);
  d.pab.Header.Signature = 0xFF82;
  d.pab.Header.Length = length;
  return d;
}

std::vector<uint8_t> Bytes(const _CDPABDEFEXT& d) {
  // The copy is as long as the header says, not as long as the structure, so Header.Length must
  // not exceed sizeof d. At the default of 70 the fields further back do not reach the bytes.
  std::vector<uint8_t> b(d.pab.Header.Length);
  std::memcpy(b.data(), &d, b.size());
  return b;
}

void Apply(_CDPABDEFEXT* p, _CDPABDEFEXT* r, pabgiven_info* g, uint16_t style, uint16_t remove, int relative,
           uint16_t setExt = 0) {
  ApplyParagraphProperties(p, r, 0, 0, 0, 0, setExt, 0, style, remove, 0, 0, 0, 0, g, relative, 0);
}

std::string Describe(const _CDPABDEFEXT& d) {
  char out[1024];
  DescribeParagraphDefinition(&d, out, sizeof out);
  return out;
}

TEST(PabDefinition, NumberedListIndentsRelativeAndBack) {
  _CDPABDEFEXT p = Plain();
  p.pab.LeftMargin = 1440;
  p.pab.FirstLineLeftMargin = 1440;
  _CDPABDEFEXT r = Plain();
  pabgiven_info g{};
  g.given[kPabGivenStyle] = 1;
  Apply(&p, &r, &g, kListNumbered, 0, 1);
  // Adding the list style with the relative flag moves both margins by 360: 1440 + 360 = 1800.
  EXPECT_EQ(p.pab.LeftMargin, 1800);
  EXPECT_EQ(p.pab.FirstLineLeftMargin, 1800);
  EXPECT_TRUE(HasListStyle(&p, kListNumbered));
  // The shift is only set for the duration of the call. The same g is applied again further down,
  // where a leftover shift would move the margin.
  EXPECT_EQ(g.given[kPabGivenLeftShift], 0u);  // restored

  pabgiven_info remove{};
  remove.given[kPabGivenRemoveStyles] = 1;
  // Removing the list style takes the same 360 off again, 1800 - 360 = 1440, so adding and
  // removing cancel out.
  Apply(&p, &r, &remove, 0, kListNumbered, 1);
  EXPECT_EQ(p.pab.LeftMargin, 1440);
  EXPECT_EQ(p.pab.FirstLineLeftMargin, 1440);
  EXPECT_FALSE(HasListStyle(&p, kListAny));

  // Without the relative flag nothing moves.
  _CDPABDEFEXT q = Plain();
  Apply(&q, &r, &g, kListNumbered, 0, 0);
  EXPECT_EQ(q.pab.LeftMargin, 0);
  EXPECT_TRUE(HasListStyle(&q, kListNumbered));
}

TEST(PabDefinition, RelativeLeftMarginSetsTheOffsetInTheRequest) {
  _CDPABDEFEXT p = Plain();
  _CDPABDEFEXT r = Plain();
  r.pab.LeftMargin = 2160;
  pabgiven_info g{};
  g.given[kPabGivenLeft] = 1;
  Apply(&p, &r, &g, 0, 0, 1);
  EXPECT_EQ(p.pab.LeftMargin, 2160);
  EXPECT_EQ(p.pab.FirstLineLeftMargin, 2160);
  // The request is changed as well: the call stores the offset, its flag and the matching given
  // entry there, and the same values then show up in the target.
  EXPECT_EQ(r.left_offset, 2160);
  EXPECT_TRUE(r.pab.Flags2 & kPab2LeftOffset);
  EXPECT_EQ(g.given[kPabGivenLeftExt], 1u);
  EXPECT_EQ(p.left_offset, 2160);
  EXPECT_TRUE(p.pab.Flags2 & kPab2LeftOffset);
  EXPECT_EQ(p.pab.Header.Length, 82);  // an extension value was copied
  EXPECT_TRUE(p.pab.Flags & kPabAlwaysSet);
}

TEST(PabDefinition, LengthGrowsForExtendedFlags) {
  _CDPABDEFEXT p = Plain(70);
  _CDPABDEFEXT r = Plain();
  pabgiven_info g{};
  g.given[kPabGivenSet] = 1;
  Apply(&p, &r, &g, 0, 0, 0, 0x0002);
  EXPECT_EQ(p.pab.Header.Length, 90);
  // The unary plus hands EXPECT_EQ a copy of the value, so no reference is bound to the member
  // itself.
  EXPECT_EQ(+p.extended_flags, 2u);
  EXPECT_EQ(p.more_flags & 1, 1u);
  EXPECT_TRUE(p.pab.Flags2 & kPab2MoreFlags);
}

TEST(PabDefinition, CompareIgnoresIdsAndUnusedTabsButNeverAHideFormula) {
  _CDPABDEFEXT a = Plain(), b = Plain();
  a.pab.PABID = 1;
  b.pab.PABID = 7;
  a.pab.Tabs = b.pab.Tabs = 1;
  a.pab.Tab[0] = b.pab.Tab[0] = 720;
  a.pab.Tab[5] = 999;  // beyond the tab count
  auto ba = Bytes(a), bb = Bytes(b);
  // A result of 1 means equal. The ids 1 and 7 differ and so does Tab[5], but with a tab count of
  // 1 only Tab[0] takes part.
  EXPECT_EQ(CompareParagraphDefinitions(nullptr, ba.data(), ba.size(), bb.data(), bb.size(), 1), 1);
  b.pab.LeftMargin = 10;
  bb = Bytes(b);
  EXPECT_EQ(CompareParagraphDefinitions(nullptr, ba.data(), ba.size(), bb.data(), bb.size(), 1), 0);
  a.pab.Flags = b.pab.Flags = kPabHideFormula;
  b.pab.LeftMargin = 0;
  ba = Bytes(a);
  bb = Bytes(b);
  // The very same bytes are passed twice and still do not compare as equal, because the hide
  // formula flag is set.
  EXPECT_EQ(CompareParagraphDefinitions(nullptr, ba.data(), ba.size(), ba.data(), ba.size(), 1), 0);

  // Definitions of different lengths: each copied with its own length (no read past the shorter one).
  _CDPABDEFEXT longer = Plain(90), shorter = Plain(70);
  auto bl = Bytes(longer), bs = Bytes(shorter);
  // The last argument decides whether a difference in length counts: with 0 the zeroed definitions
  // of 90 and 70 bytes are equal, with 1 they are not.
  EXPECT_EQ(CompareParagraphDefinitions(nullptr, bl.data(), bl.size(), bs.data(), bs.size(), 0), 1);
  EXPECT_EQ(CompareParagraphDefinitions(nullptr, bl.data(), bl.size(), bs.data(), bs.size(), 1), 0);
}

TEST(PabDefinition, Describe) {
  _CDPABDEFEXT d = Plain();
  d.pab.LeftMargin = 1440;
  d.pab.Tab[0] = 720;
  EXPECT_EQ(Describe(d),
            "LeftMargin=\"1.00\" RightMargin=\"0.00\" LeftMarginFirst=\"0.00\" Above=\"SINGLE\" Below=\"SINGLE\" "
            "InterLine=\"SINGLE\" TabInterval=\"0.50\" Justify=\"LEFT\" NO_FLAGS");
  // With no tabs counted, Tab[0] is the interval: 720 prints as 0.50, while zero falls back to a
  // default written with one decimal.
  d.pab.Tab[0] = 0;
  EXPECT_NE(Describe(d).find("TabInterval=\"0.5\" "), std::string::npos);

  _CDPABDEFEXT n = Plain(90);
  n.pab.Flags = kPabNumbered | 0x0002;
  n.pab.Flags2 = 0x1002 | kPab2RightPercent;
  n.right_percent = 50;
  n.pab.Tabs = 2;
  n.pab.Tab[0] = 720;
  n.pab.Tab[1] = 1440;
  // Each tab takes two bits, the first tab the lowest: 0 there prints as L, and 3 shifted up by
  // two makes the second one C.
  n.pab.TabTypes = 0x0003 << 2;  // second tab centred
  n.pab.LineSpacing = 1;
  n.pab.JustifyMode = 3;
  EXPECT_EQ(Describe(n),
            "LeftMargin=\"0.00\" RightMarginPercent=\"50%\" LeftMarginFirst=\"0.00\" Above=\"SINGLE\" "
            "Below=\"SINGLE\" InterLine=\"1.5\" Tabs=\"L0.50;C1.00\" Justify=\"CENTER\" KEEP_WITH_NEXT "
            "Lower_Roman_List");
}

TEST(PabDefinition, StoredTabCountAbove20IsTakenAs20) {
  _CDPABDEFEXT d = Plain();
  d.pab.Tabs = 200;
  for (int i = 0; i < 20; ++i) d.pab.Tab[i] = static_cast<int16_t>(720 * (i + 1));
  d.extended_flags = 0xDEADBEEF;  // lies beyond the 70 bytes of the record
  auto bytes = Bytes(d);
  _CDPABDEFEXT loaded;
  LoadParagraphDefinition(bytes.data(), bytes.size(), &loaded);
  // loaded was never initialised, so the zero shows that loading clears what lies past the 70
  // stored bytes.
  EXPECT_EQ(+loaded.extended_flags, 0u);
  EXPECT_EQ(ParagraphTabCount(&loaded), 20);
  std::string text = Describe(loaded);
  // The 20th tab is 20 * 720 = 14400, printed as 10.00; the closing quote right after it shows
  // that no further tab follows.
  EXPECT_NE(text.find("L10.00\""), std::string::npos);

  _CDPABDEFEXT target = Plain();
  pabgiven_info g{};
  g.given[kPabGivenTabs] = 1;
  Apply(&target, &loaded, &g, 0, 0, 0);
  EXPECT_EQ(target.pab.Tabs, 20);
  EXPECT_EQ(MatchParagraphDefinition(&target, &loaded, 0, 0, &g), 1);
}

TEST(PabDefinition, MatchCriteria) {
  _CDPABDEFEXT c = Plain();
  c.pab.LeftMargin = 720;
  c.pab.Flags = kPabBulleted;
  c.pab.Flags2 = 0x0800;  // circle
  _CDPABDEFEXT r = Plain();
  r.pab.LeftMargin = 720;
  struct Case {
    int given;
    uint16_t required, excluded;
    int expected;
  };
  const Case cases[] = {
      {kPabGivenLeft, 0, 0, 1},
      {kPabGivenRight, 0, 0, 1},
      {kPabGivenStyle, kListCircle, 0, 1},
      {kPabGivenStyle, kListAny, 0, 1},
      {kPabGivenStyle, kListBullet | kListSquare, 0, 0},
      {kPabGivenRemoveStyles, 0, kListNumbered, 1},
      {kPabGivenRemoveStyles, 0, kListAny, 0},
      {kPabGivenAllFlags, 0, 0, 0},
      {kPabGivenInterval, 0, 0, 1},
  };
  for (const Case& k : cases) {
    pabgiven_info g{};
    // One entry is set per case, so the result hangs on that criterion alone. The candidate is a
    // circle list, which satisfies kListAny as a required style and fails it as an excluded one.
    g.given[k.given] = 1;
    EXPECT_EQ(MatchParagraphDefinition(&c, &r, k.required, k.excluded, &g), k.expected) << k.given;
  }
}

}  // namespace
