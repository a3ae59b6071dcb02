// Paragraph definitions: match, apply, compare, describe.
#include "richtext/pabdef.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/records/le.h"
#include "session/cnumbers.h"

namespace {

// One list kind: `mask` is the bit a caller asks for, `flag` and `subBits` are how a stored
// definition shows it.
struct ListStyle {
  uint16_t mask;
  uint16_t flag;      // kPabBulleted or kPabNumbered
  uint16_t subBits;   // exactly these among 0x3802 of the second flag word
  const char* word;
};

// The subBits of one row can contain those of another: 0x1802 (lower alpha) holds 0x1002, 0x1800
// and 0x0802, which is why HasStyle tests for equality. Row order counts too, since
// ApplyParagraphProperties takes the first row whose mask is in applyStyle: kListBullet together
// with kListChecked gives a plain bullet.
constexpr ListStyle kListStyles[] = {
    {kListBullet, kPabBulleted, 0x0000, "Bullet "},
    {kListNumbered, kPabNumbered, 0x0000, "Numbered_List "},
    {kListChecked, kPabBulleted, 0x0002, "Checked_List "},
    {kListCircle, kPabBulleted, 0x0800, "Circle_List "},
    {kListSquare, kPabBulleted, 0x1000, "Square_List "},
    {kListUnchecked, kPabBulleted, 0x2000, "Unchecked_List "},
    {kListLowerAlpha, kPabNumbered, 0x1802, "Lower_Alpha_List "},
    {kListLowerRoman, kPabNumbered, 0x1002, "Lower_Roman_List "},
    {kListUpperAlpha, kPabNumbered, 0x1800, "Upper_Alpha_List "},
    {kListUpperRoman, kPabNumbered, 0x0802, "Upper_Roman_List "},
};

bool HasStyle(const _CDPABDEFEXT* d, const ListStyle& s) {
  uint16_t flags = d->pab.Flags;
  uint16_t other = s.flag == kPabBulleted ? kPabNumbered : kPabBulleted;
  // A definition with both kPabBulleted and kPabNumbered has none of the specific styles;
  // HasListStyle still reports it for kListAny.
  if (!(flags & s.flag) || (flags & other)) return false;
  return (d->pab.Flags2 & kPab2ListBits) == s.subBits;
}

uint16_t Length(const _CDPABDEFEXT* d) { return d->pab.Header.Length; }

// Adds in int and cuts to 0..65535, the range of the unsigned margins: 200 shifted by -360 gives
// 0, where 16-bit arithmetic would wrap to 65376.
uint16_t AddClamped(uint16_t value, int delta) {
  int v = static_cast<int>(value) + delta;
  if (v < 0) v = 0;
  if (v > 0xFFFF) v = 0xFFFF;
  return static_cast<uint16_t>(v);
}

// The same for offsets and percents, which may be negative: -100 shifted by -360 gives -460, and
// only the ends of the int16_t range stop it.
int16_t AddSigned(int16_t value, int delta) {
  int v = static_cast<int>(value) + delta;
  if (v < -32768) v = -32768;
  if (v > 32767) v = 32767;
  return static_cast<int16_t>(v);
}

// 100 percent counts as 12024 twips and the division truncates: 3 percent gives 360 (from 360.72),
// 12 percent 1442. Negative percents give 0, and from 546 percent up the result stays at 65535.
uint16_t PercentToTwips(int16_t percent) {
  int v = static_cast<int>(percent) * 12024 / 100;
  return static_cast<uint16_t>(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v));
}

// Keeps *used on the terminating NUL. snprintf returns the full length of a text even when it had
// to cut it, so *used is pulled back afterwards: with outSize 8 and *used 5, a text of 6
// characters gets 2 written, *used goes to 11 and then to 7, and later calls return at once.
void Append(char* out, size_t outSize, size_t* used, const char* text) {
  if (*used + 1 >= outSize) return;
  int n = std::snprintf(out + *used, outSize - *used, "%s", text);
  if (n < 0) return;
  *used += static_cast<size_t>(n);
  if (*used >= outSize) *used = outSize - 1;
}

// 1440 twips make an inch, so 720 with the key LeftMargin= is written as LeftMargin="0.50" and a
// blank. The key brings its own equals sign.
void AppendInches(char* out, size_t outSize, size_t* used, const char* key, int twips) {
  char piece[64];
  FormatC(piece, sizeof piece, "%s\"%4.2f\" ", key, twips / 1440.0);
  Append(out, outSize, used, piece);
}

void AppendPercent(char* out, size_t outSize, size_t* used, const char* key, int percent) {
  char piece[64];
  std::snprintf(piece, sizeof piece, "%s\"%d%%\" ", key, percent);
  Append(out, outSize, used, piece);
}

const char* SpacingWord(uint16_t v) { return v == 2 ? "DOUBLE" : (v == 0 ? "SINGLE" : "1.5"); }

}  // namespace

// Unpacks a stored record into a full structure. All of *out is zeroed first, so fields that a
// shorter record does not reach read as 0 and CompareParagraphDefinitions can use memcmp, padding
// included. A null record, or one under 4 bytes and so too short for the length word at offset 2,
// leaves only zeros.
void LoadParagraphDefinition(const void* record, uint32_t length, _CDPABDEFEXT* out) {
  std::memset(out, 0, sizeof *out);
  if (record == nullptr || length < 4) return;
  uint32_t own = le::U16(record, 2);
  // Copies the smallest of three sizes: the bytes at hand, the record's own length and
  // kPabDefinitionMax, which must not exceed sizeof *out. With 84 bytes at hand and an own length
  // of 100, no more than 84 are read. Header.Length then says what was really copied.
  uint32_t take = length < own ? length : own;
  if (take > kPabDefinitionMax) take = kPabDefinitionMax;
  std::memcpy(out, record, take);
  out->pab.Header.Length = static_cast<uint16_t>(take);
}

// The stored count may be above kMaxTabs; loops over Tab use this capped count to stay inside the
// array.
uint16_t ParagraphTabCount(const _CDPABDEFEXT* d) { return d->pab.Tabs > kMaxTabs ? kMaxTabs : d->pab.Tabs; }

// Returns 1 when at least one style in `mask` is present. kListAny asks just for a bullet or
// number flag and ignores the sub-bits, while the specific masks need an exact row of kListStyles.
// A mask of 0 gives 0.
int HasListStyle(const _CDPABDEFEXT* d, uint16_t mask) {
  if ((mask & kListAny) && (d->pab.Flags & (kPabBulleted | kPabNumbered))) return 1;
  for (const ListStyle& s : kListStyles) {
    if ((mask & s.mask) && HasStyle(d, s)) return 1;
  }
  return 0;
}

// Tests c against r, but only in the properties whose entry in g->given is nonzero; with no entry
// set, everything matches. The style entries look at c alone: it needs one of requiredStyles and
// none of excludedStyles. A null argument is no match.
int MatchParagraphDefinition(const _CDPABDEFEXT* c, const _CDPABDEFEXT* r, uint16_t requiredStyles,
                             uint16_t excludedStyles, const pabgiven_info* g) {
  if (c == nullptr || r == nullptr || g == nullptr) return 0;
  const uint32_t* given = g->given;
  if (given[kPabGivenLeft] && c->pab.LeftMargin != r->pab.LeftMargin) return 0;
  if (given[kPabGivenRight] && c->pab.RightMargin != r->pab.RightMargin) return 0;
  if (given[kPabGivenFirst] && c->pab.FirstLineLeftMargin != r->pab.FirstLineLeftMargin) return 0;

  struct Ext {
    int index;
    uint16_t offsetBit, percentBit;
    int16_t cOffset, rOffset, cPercent, rPercent;
  };
  const Ext exts[] = {
      {kPabGivenLeftExt, kPab2LeftOffset, kPab2LeftPercent, c->left_offset, r->left_offset, c->left_percent,
       r->left_percent},
      {kPabGivenRightExt, kPab2RightOffset, kPab2RightPercent, c->right_offset, r->right_offset, c->right_percent,
       r->right_percent},
      {kPabGivenFirstExt, kPab2FirstOffset, kPab2FirstPercent, c->first_offset, r->first_offset, c->first_percent,
       r->first_percent},
  };
  // The offset and percent bits must agree on both sides before values are compared, so testing
  // r's bits is enough from there on. A value whose bit is off is not looked at.
  for (const Ext& e : exts) {
    if (!given[e.index]) continue;
    uint16_t bits = e.offsetBit | e.percentBit;
    if ((c->pab.Flags2 & bits) != (r->pab.Flags2 & bits)) return 0;
    if ((r->pab.Flags2 & e.offsetBit) && e.cOffset != e.rOffset) return 0;
    if ((r->pab.Flags2 & e.percentBit) && e.cPercent != e.rPercent) return 0;
  }

  if (given[kPabGivenStyle] && !HasListStyle(c, requiredStyles)) return 0;
  if (given[kPabGivenRemoveStyles] && HasListStyle(c, excludedStyles)) return 0;
  if (given[kPabGivenBefore] && c->pab.ParagraphSpacingBefore != r->pab.ParagraphSpacingBefore) return 0;
  if (given[kPabGivenAfter] && c->pab.ParagraphSpacingAfter != r->pab.ParagraphSpacingAfter) return 0;
  if (given[kPabGivenLine] && c->pab.LineSpacing != r->pab.LineSpacing) return 0;
  if (given[kPabGivenTabs]) {
    uint16_t count = ParagraphTabCount(c);
    if (count != ParagraphTabCount(r) || c->pab.TabTypes != r->pab.TabTypes) return 0;
    for (uint16_t i = 0; i < count; ++i) {
      if (c->pab.Tab[i] != r->pab.Tab[i]) return 0;
    }
  }
  // A tab interval is kept in Tab[0] with Tabs at 0, so a candidate with explicit tabs fails even
  // if its first tab has the same value.
  if (given[kPabGivenInterval] && (c->pab.Tab[0] != r->pab.Tab[0] || c->pab.Tabs != 0)) return 0;
  if (given[kPabGivenJustify] && c->pab.JustifyMode != r->pab.JustifyMode) return 0;
  if (given[kPabGivenAllFlags] && c->pab.Flags != r->pab.Flags) return 0;
  return 1;
}

// Changes p by those properties of r whose entries in g->given are set, and by shifts, flag masks
// and list styles. The margin steps collect Flags2 bits in set2 and clear2, which reach p in steps
// 11 and 14; setting comes last, so a bit in both masks ends up set. With `relative`, one given
// margin also fills related margins and extension fields. r and g serve as working storage: what
// is filled in there stays after the return, except for the two shift entries restored at the end.
void ApplyParagraphProperties(_CDPABDEFEXT* p, _CDPABDEFEXT* r, uint16_t setFlags, uint16_t clearFlags,
                              uint16_t setFlags2, uint16_t clearFlags2, uint16_t setExtended,
                              uint16_t clearExtended, uint16_t applyStyle, uint16_t removeStyles, int16_t leftShift,
                              int16_t rightShift, int16_t leftPercentShift, int16_t rightPercentShift,
                              pabgiven_info* g, int relative, int imported) {
  if (p == nullptr || r == nullptr || g == nullptr) return;
  uint32_t* given = g->given;
  uint16_t set2 = setFlags2;
  uint16_t clear2 = clearFlags2;
  // Turning on kPabGivenSet makes step 14 run even if the caller did not ask for it; setFlags and
  // setExtended pass through the same gate.
  auto addSet2 = [&](uint16_t bits) {
    set2 |= bits;
    given[kPabGivenSet] = 1;
  };
  auto addClear2 = [&](uint16_t bits) {
    clear2 |= bits;
    given[kPabGivenClear] = 1;
  };
  // Step 2 may turn these entries on because of this paragraph's list state. They are put back at
  // the end, or the next call with the same g would take them for a shift given by the caller.
  const uint32_t savedLeftShift = given[kPabGivenLeftShift];
  const uint32_t savedLeftPercentShift = given[kPabGivenLeftPercentShift];
  int leftDelta = leftShift;
  int leftPercentDelta = leftPercentShift;
  bool extensionCopied = false;
  bool extendedSet = false;

  // 1.
  p->pab.Flags |= kPabAlwaysSet;

  // 2. Lists indent by 360 twips (3 percent) relative to the paragraph.
  if (relative) {
    // A given left or first-line position already fixes the indent, so the automatic shift is left
    // out.
    bool marginsGiven = given[kPabGivenLeft] || given[kPabGivenFirst] || given[kPabGivenLeftExt] ||
                        given[kPabGivenFirstExt];
    int sign = 0;
    // Reads p's list state, so it has to run before steps 10 and 12 change it. A paragraph that is
    // already in a list is not indented again when it gets another style.
    if (given[kPabGivenStyle] && (applyStyle & kListSpecific) && !HasListStyle(p, kListAny) && !marginsGiven) {
      sign = 1;
    } else if (given[kPabGivenRemoveStyles] && removeStyles != 0 && HasListStyle(p, removeStyles) && !marginsGiven) {
      sign = -1;
    }
    if (sign != 0) {
      // A shift given by the caller wins over the automatic one. The two units agree:
      // PercentToTwips turns 3 percent into 360.
      if (!given[kPabGivenLeftShift]) {
        leftDelta = 360 * sign;
        given[kPabGivenLeftShift] = 1;
      }
      if (!given[kPabGivenLeftPercentShift]) {
        leftPercentDelta = 3 * sign;
        given[kPabGivenLeftPercentShift] = 1;
      }
    }
  }

  // 3. Left margin.
  if (given[kPabGivenLeft]) {
    p->pab.LeftMargin = r->pab.LeftMargin;
    if (relative) {
      // With only the left margin given, the first line goes to the same position. The offsets are
      // filled in r and their entries turned on, so that steps 6 and 8 carry them to p.
      if (!given[kPabGivenFirst]) p->pab.FirstLineLeftMargin = r->pab.LeftMargin;
      if (!given[kPabGivenLeftExt]) {
        r->left_offset = static_cast<int16_t>(r->pab.LeftMargin);
        r->pab.Flags2 |= kPab2LeftOffset;
        addSet2(0x0004);
        addClear2(0x0108);
        given[kPabGivenLeftExt] = 1;
      }
      if (!given[kPabGivenFirst] && !given[kPabGivenFirstExt]) {
        r->first_offset = static_cast<int16_t>(r->pab.LeftMargin);
        r->pab.Flags2 |= kPab2FirstOffset;
        addSet2(0x0010);
        addClear2(0x0220);
        given[kPabGivenFirstExt] = 1;
      }
    }
  } else if (given[kPabGivenLeftShift]) {
    // Step 5 gives the first line the same delta, so the distance between the two survives unless
    // one is clamped: 720 and 1080 shifted by 360 become 1080 and 1440.
    p->pab.LeftMargin = AddClamped(p->pab.LeftMargin, leftDelta);
    if (relative) addClear2(0x0300);
  }

  // 4. Right margin.
  if (given[kPabGivenRight]) {
    p->pab.RightMargin = r->pab.RightMargin;
    if (relative && !given[kPabGivenRightExt]) {
      given[kPabGivenRightExt] = 1;
      // A right margin of 0 is expressed as 100 percent, others as an offset in twips; step 7
      // copies whichever was chosen.
      if (r->pab.RightMargin == 0) {
        r->right_percent = 100;
        r->pab.Flags2 |= kPab2RightPercent;
        addSet2(0x0080);
        addClear2(0x0040);
      } else {
        r->right_offset = static_cast<int16_t>(r->pab.RightMargin);
        r->pab.Flags2 |= kPab2RightOffset;
        addSet2(0x0040);
        addClear2(0x0080);
      }
    }
  } else {
    if (given[kPabGivenRightShift]) p->pab.RightMargin = AddClamped(p->pab.RightMargin, rightShift);
    if (relative && !given[kPabGivenRightExt] && !(p->pab.Flags2 & 0x04C0)) {
      addSet2(0x0480);
      addClear2(0x0040);
      r->right_percent = 100;
    }
  }

  // 5. First-line margin.
  if (given[kPabGivenFirst]) {
    p->pab.FirstLineLeftMargin = r->pab.FirstLineLeftMargin;
    if (relative && !given[kPabGivenFirstExt]) {
      if (!given[kPabGivenLeft]) p->pab.LeftMargin = r->pab.FirstLineLeftMargin;
      r->first_offset = static_cast<int16_t>(r->pab.FirstLineLeftMargin);
      r->pab.Flags2 |= kPab2FirstOffset;
      addSet2(0x0010);
      addClear2(0x0220);
      given[kPabGivenFirstExt] = 1;
    }
  } else if (given[kPabGivenLeftShift]) {
    p->pab.FirstLineLeftMargin = AddClamped(p->pab.FirstLineLeftMargin, leftDelta);
    if (relative) addClear2(0x0200);
  }

  // 6. Left-margin extension.
  if (given[kPabGivenLeftExt]) {
    addClear2(0x0300);
    if (r->pab.Flags2 & kPab2LeftOffset) {
      p->left_offset = r->left_offset;
      extensionCopied = true;
      if (relative) {
        if (!given[kPabGivenFirst] && !given[kPabGivenFirstExt]) {
          r->first_offset = r->left_offset;
          r->pab.Flags2 |= kPab2FirstOffset;
          addSet2(0x0010);
          addClear2(0x0020);
        }
        // LeftMargin is unsigned, so a negative offset shows there as 0, while p->left_offset
        // keeps it: -360 is stored as 0 and -360.
        uint16_t twips = static_cast<uint16_t>(r->left_offset < 0 ? 0 : r->left_offset);
        if (!given[kPabGivenLeft]) p->pab.LeftMargin = twips;
        if (!given[kPabGivenLeft] && !given[kPabGivenFirst]) p->pab.FirstLineLeftMargin = twips;
      }
    }
    if (r->pab.Flags2 & kPab2LeftPercent) {
      p->left_percent = r->left_percent;
      extensionCopied = true;
      if (relative) {
        if (!given[kPabGivenFirst] && !given[kPabGivenFirstExt]) {
          p->first_percent = r->left_percent;
          r->first_percent = r->left_percent;
          r->pab.Flags2 |= kPab2FirstPercent;
          addSet2(0x0020);
          addClear2(0x0010);
        }
        // The plain margin gets the twips for the percent, 1442 for 12, so that both fields
        // describe the same position.
        uint16_t twips = PercentToTwips(r->left_percent);
        if (!given[kPabGivenLeft]) p->pab.LeftMargin = twips;
        if (!given[kPabGivenLeft] && !given[kPabGivenFirst]) p->pab.FirstLineLeftMargin = twips;
      }
    }
  } else if (given[kPabGivenLeftShift]) {
    addClear2(0x0300);
    // Either side may switch the extension on, so the flags of p and r are joined before the test.
    uint16_t both = p->pab.Flags2 | r->pab.Flags2;
    if (both & kPab2LeftOffset) {
      // An offset of 0 counts as not set, and the shift starts from 1440, one inch: a delta of 360
      // gives 1800, one of -360 gives 1080. An existing offset of 720 simply goes to 1080.
      if (p->left_offset == 0) {
        p->left_offset = AddSigned(1440, leftDelta);
        p->pab.Flags2 &= static_cast<uint16_t>(~0x0100);
      } else {
        p->left_offset = AddSigned(p->left_offset, leftDelta);
      }
      extensionCopied = true;
    }
    if (both & kPab2LeftPercent) {
      // The same rule in percent, starting from 12: a delta of 3 gives 15, one of -3 gives 9.
      if (p->left_percent == 0) {
        p->left_percent = AddSigned(12, leftPercentDelta);
        p->pab.Flags2 &= static_cast<uint16_t>(~0x0100);
      } else {
        p->left_percent = AddSigned(p->left_percent, leftPercentDelta);
      }
      extensionCopied = true;
    }
  }

  // 7. Right-margin extension.
  if (given[kPabGivenRightExt]) {
    if (r->pab.Flags2 & kPab2RightOffset) {
      p->right_offset = r->right_offset;
      addSet2(0x0040);
      addClear2(0x0080);
      extensionCopied = true;
    }
    if (r->pab.Flags2 & kPab2RightPercent) {
      // 0 percent is taken as the full 100, in r as well as in p.
      if (r->right_percent == 0) r->right_percent = 100;
      p->right_percent = r->right_percent;
      addSet2(0x0080);
      addClear2(0x0040);
      extensionCopied = true;
    }
  } else if (given[kPabGivenRightShift]) {
    uint16_t both = p->pab.Flags2 | r->pab.Flags2;
    if (both & kPab2RightOffset) {
      // The right side has no start value as the left has: 0 shifted by 360 gives 360.
      p->right_offset = AddSigned(p->right_offset, rightShift);
      extensionCopied = true;
    }
    if (both & kPab2RightPercent) {
      p->right_percent = AddSigned(p->right_percent, rightPercentShift);
      extensionCopied = true;
    }
  }

  // 8. First-line extension.
  if (given[kPabGivenFirstExt]) {
    addClear2(0x0200);
    if (r->pab.Flags2 & kPab2FirstOffset) {
      // r->first_offset is either the caller's or the one that step 3 or 5 derived from a plain
      // margin.
      p->first_offset = r->first_offset;
      addSet2(0x0010);
      addClear2(0x0220);
      extensionCopied = true;
      if (relative && !given[kPabGivenFirst]) {
        p->pab.FirstLineLeftMargin = static_cast<uint16_t>(r->first_offset < 0 ? 0 : r->first_offset);
      }
    }
    if (r->pab.Flags2 & kPab2FirstPercent) {
      p->first_percent = r->first_percent;
      addSet2(0x0020);
      addClear2(0x0010);
      extensionCopied = true;
      if (relative && !given[kPabGivenFirst]) p->pab.FirstLineLeftMargin = PercentToTwips(r->first_percent);
    }
  } else if (given[kPabGivenLeftShift]) {
    addClear2(0x0200);
    // The first line has no shift of its own. It takes the left deltas and the same start values,
    // 1440 and 12, and so moves along with step 6.
    uint16_t both = p->pab.Flags2 | r->pab.Flags2;
    if (both & kPab2FirstOffset) {
      if (p->first_offset == 0) {
        p->first_offset = AddSigned(1440, leftDelta);
        p->pab.Flags2 &= static_cast<uint16_t>(~0x0200);
      } else {
        p->first_offset = AddSigned(p->first_offset, leftDelta);
      }
      extensionCopied = true;
    }
    if (both & kPab2FirstPercent) {
      if (p->first_percent == 0) {
        p->first_percent = AddSigned(12, leftPercentDelta);
        p->pab.Flags2 &= static_cast<uint16_t>(~0x0200);
      } else {
        p->first_percent = AddSigned(p->first_percent, leftPercentDelta);
      }
      extensionCopied = true;
    }
  }

  // 9. Spacing, justification, tabs and flags.
  if (given[kPabGivenBefore]) p->pab.ParagraphSpacingBefore = r->pab.ParagraphSpacingBefore;
  if (given[kPabGivenAfter]) p->pab.ParagraphSpacingAfter = r->pab.ParagraphSpacingAfter;
  if (given[kPabGivenLine]) p->pab.LineSpacing = r->pab.LineSpacing;
  if (given[kPabGivenJustify]) p->pab.JustifyMode = r->pab.JustifyMode;
  if (given[kPabGivenTabs]) {
    uint16_t count = ParagraphTabCount(r);
    p->pab.Tabs = count;
    for (uint16_t i = 0; i < count; ++i) p->pab.Tab[i] = r->pab.Tab[i];
    p->pab.TabTypes = r->pab.TabTypes;
  }
  if (given[kPabGivenInterval]) {
    // Comes after the tab copy, so the interval wins when both are given. Tabs at 0 marks Tab[0]
    // as an interval instead of a tab stop.
    p->pab.Tab[0] = r->pab.Tab[0];
    p->pab.Tabs = 0;
  }
  if (given[kPabGivenAllFlags]) {
    // Replaces both flag words whole, so it has to stand before steps 10 to 14, whose masks then
    // work on the new words.
    p->pab.Flags = r->pab.Flags;
    p->pab.Flags2 = r->pab.Flags2;
  }

  // 10. List styles to remove.
  if (given[kPabGivenRemoveStyles] && HasListStyle(p, removeStyles)) {
    // Done before step 12, or a style applied in this same call could be taken off again. The
    // sub-bits must go too: a leftover 0x0002 would turn a plain bullet set later through kListAny
    // into a checked one.
    p->pab.Flags &= static_cast<uint16_t>(~(kPabBulleted | kPabNumbered));
    p->pab.Flags2 &= static_cast<uint16_t>(~kPab2ListBits);
  }

  // 11. Clear masks.
  if (given[kPabGivenClear]) {
    p->pab.Flags &= static_cast<uint16_t>(~clearFlags);
    // clear2 is clearFlags2 plus the bits that the margin steps added.
    p->pab.Flags2 &= static_cast<uint16_t>(~clear2);
    p->extended_flags &= ~static_cast<uint32_t>(clearExtended);
  }

  // 12. List style to apply.
  if (given[kPabGivenStyle]) {
    if (applyStyle & kListSpecific) {
      // The old list bits go first because the patterns overlap: lower roman (0x1002) set over
      // upper alpha (0x1800) would give 0x1802, which is lower alpha.
      p->pab.Flags &= static_cast<uint16_t>(~(kPabBulleted | kPabNumbered));
      p->pab.Flags2 &= static_cast<uint16_t>(~kPab2ListBits);
      for (const ListStyle& s : kListStyles) {
        if (applyStyle & s.mask) {
          p->pab.Flags |= s.flag;
          p->pab.Flags2 |= s.subBits;
          break;
        }
      }
    } else if (applyStyle & kListAny) {
      p->pab.Flags |= kPabBulleted;
    }
  }

  // 13. Imported definitions carry the extended flags.
  if (imported) {
    p->pab.Flags2 |= kPab2MoreFlags;
    p->more_flags = 1;
    // A definition of full length keeps its own extended flags. Standing after step 11, the value
    // set here is not touched by clearExtended, and step 14 adds to it.
    if (Length(p) < kPabDefinitionMax) {
      p->extended_flags = 4;
      extendedSet = true;
    }
  }

  // 14. Set masks.
  if (given[kPabGivenSet]) {
    p->pab.Flags |= setFlags;
    p->pab.Flags2 |= set2;
    // The extended flags count only together with their two markers; extendedSet makes step 15
    // lengthen the record to hold them.
    if (setExtended != 0) {
      p->pab.Flags2 |= kPab2MoreFlags;
      p->more_flags |= 1;
      p->extended_flags |= setExtended;
      extendedSet = true;
    }
  }

  // 15. Length.
  if (extendedSet && p->extended_flags != 0 && Length(p) < kPabDefinitionMax) {
    // The length only grows here. Without this, a reader going by Header.Length would miss the new
    // fields, as LoadParagraphDefinition copies no more than that.
    p->pab.Header.Length = kPabDefinitionMax;
    p->more_flags |= 1;
    p->pab.Flags2 |= kPab2MoreFlags;
  } else if (extensionCopied && Length(p) < kPabDefinitionExt) {
    p->pab.Header.Length = kPabDefinitionExt;
  }
  if (Length(p) < kPabDefinitionMax) {
    // Below full length the extended flags lie outside the record, so neither marker may announce
    // them.
    p->more_flags &= ~1u;
    p->pab.Flags2 &= static_cast<uint16_t>(~kPab2MoreFlags);
  }

  given[kPabGivenLeftShift] = savedLeftShift;
  given[kPabGivenLeftPercentShift] = savedLeftPercentShift;
}

// Returns 1 for equal content and 0 for different or null input. It works on loaded copies, so the
// records stay unchanged and a short one reads as if filled up with zeros: without
// requireEqualLength it can equal a longer one whose extra bytes are zero.
int CompareParagraphDefinitions(LSXLsiSession*, const void* a, uint32_t lengthA, const void* b, uint32_t lengthB,
                                int requireEqualLength) {
  if (a == nullptr || b == nullptr) return 0;
  _CDPABDEFEXT x, y;
  LoadParagraphDefinition(a, lengthA, &x);
  LoadParagraphDefinition(b, lengthB, &y);
  if (requireEqualLength && x.pab.Header.Length != y.pab.Header.Length) return 0;
  for (_CDPABDEFEXT* d : {&x, &y}) {
    // Length was compared above where wanted, and PABID does not count as content; left in place,
    // either could make memcmp fail for definitions that are otherwise equal.
    d->pab.Header.Length = 0;
    d->pab.PABID = 0;
    for (uint16_t i = ParagraphTabCount(d); i < kMaxTabs; ++i) d->pab.Tab[i] = 0;
  }
  // With kPabHideFormula on either side the answer is 0, even for two identical records.
  if ((x.pab.Flags & kPabHideFormula) || (y.pab.Flags & kPabHideFormula)) return 0;
  return std::memcmp(&x, &y, sizeof x) == 0 ? 1 : 0;
}

// Writes key="value" items and then flag words, parted by blanks and cut to fit outSize with the
// NUL included. Each margin appears in one form, as offset, percent or plain margin, chosen by
// Flags2. A null definition gives an empty string.
void DescribeParagraphDefinition(const _CDPABDEFEXT* d, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  out[0] = '\0';
  if (d == nullptr) return;
  size_t used = 0;
  const uint16_t f2 = d->pab.Flags2;

  // An offset of 0 does not count even with its bit on; the percent or the plain margin is shown
  // instead. The first-line margin below follows the same rule.
  if ((f2 & kPab2LeftOffset) && d->left_offset != 0) {
    AppendInches(out, outSize, &used, "LeftMarginOffset=", d->left_offset);
  } else if (f2 & kPab2LeftPercent) {
    AppendPercent(out, outSize, &used, "LeftMarginPercent=", d->left_percent);
  } else {
    AppendInches(out, outSize, &used, "LeftMargin=", d->pab.LeftMargin);
  }
  if (f2 & kPab2RightOffset) {
    AppendInches(out, outSize, &used, "RightMarginOffset=", d->right_offset);
  } else if ((f2 & kPab2RightPercent) && d->right_percent != 0) {
    AppendPercent(out, outSize, &used, "RightMarginPercent=", d->right_percent);
  } else {
    AppendInches(out, outSize, &used, "RightMargin=", d->pab.RightMargin);
  }
  if ((f2 & kPab2FirstOffset) && d->first_offset != 0) {
    AppendInches(out, outSize, &used, "FirstLeftMarginOffset=", d->first_offset);
  } else if (f2 & kPab2FirstPercent) {
    AppendPercent(out, outSize, &used, "FirstLeftMarginPercent=", d->first_percent);
  } else {
    AppendInches(out, outSize, &used, "LeftMarginFirst=", d->pab.FirstLineLeftMargin);
  }

  char piece[256];
  std::snprintf(piece, sizeof piece, "Above=\"%s\" Below=\"%s\" InterLine=\"%s\" ",
                SpacingWord(d->pab.ParagraphSpacingBefore), SpacingWord(d->pab.ParagraphSpacingAfter),
                SpacingWord(d->pab.LineSpacing));
  Append(out, outSize, &used, piece);

  uint16_t count = ParagraphTabCount(d);
  if (count == 0) {
    // Without explicit tabs, Tab[0] is the interval, and 0 there is shown as half an inch.
    if (d->pab.Tab[0] == 0) {
      Append(out, outSize, &used, "TabInterval=\"0.5\" ");
    } else {
      AppendInches(out, outSize, &used, "TabInterval=", d->pab.Tab[0]);
    }
  } else {
    std::string_view letters = "LRDC";
    std::string tabs = "Tabs=\"";
    for (uint16_t i = 0; i < count; ++i) {
      char one[32];
      // The 32-bit type word holds the types of the first 16 tabs; later tabs are left tabs.
      uint32_t type = i < 16 ? (d->pab.TabTypes >> (2 * i)) & 3 : 0;
      // Two bits per tab select the letter: TabTypes 0x9 with tabs at 720 and 1440 gives
      // R0.50;D1.00; and the last semicolon comes off after the loop.
      FormatC(one, sizeof one, "%c%4.2f;", letters[type], d->pab.Tab[i] / 1440.0);
      tabs += one;
    }
    tabs.pop_back();
    tabs += "\" ";
    Append(out, outSize, &used, tabs.c_str());
  }

  static const char* const kJustify[] = {"LEFT", "RIGHT", "FULL", "CENTER", "NONE"};
  // Modes above 4 read as NONE, which keeps the index inside kJustify.
  std::snprintf(piece, sizeof piece, "Justify=\"%s\" ", kJustify[d->pab.JustifyMode <= 4 ? d->pab.JustifyMode : 4]);
  Append(out, outSize, &used, piece);

  const uint16_t f = d->pab.Flags;
  if (f == 0 && f2 != 0x0001) {
    Append(out, outSize, &used, "NO_FLAGS ");
  } else {
    struct Word {
      uint16_t bit;
      const char* word;
    };
    static const Word kWords[] = {
        {0x0001, "PAGINATE_BEFORE "}, {0x0002, "KEEP_WITH_NEXT "},    {0x0004, "KEEP_TOGETHER "},
        {0x0008, "PROPAGATE "},       {0x0010, "HIDE_READ "},         {0x2000, "HIDE_PREVIEW_READ "},
        {0x0020, "HIDE_EDIT "},       {0x4000, "HIDE_PREVIEW_EDIT "}, {0x0040, "HIDE_PRINT "},
        {0x0080, "DISPLAY_RIGHT "},   {0x0200, "HIDE_COPY "},
    };
    for (const Word& w : kWords) {
      if (f & w.bit) Append(out, outSize, &used, w.word);
    }
    if (f & kPabBulleted) {
      // Looser than HasStyle: the first sub-bit found decides, and when both list flags are set
      // the bullet word is printed.
      const char* word = "Bullet ";
      if (f2 & 0x0002) {
        word = "Checked_List ";
      } else if (f2 & 0x0800) {
        word = "Circle_List ";
      } else if (f2 & 0x1000) {
        word = "Square_List ";
      } else if (f2 & 0x2000) {
        word = "Unchecked_List ";
      }
      Append(out, outSize, &used, word);
    } else if (f & kPabNumbered) {
      const char* word = "Numbered_List ";
      // The widest pattern has to come first. 0x1802 also passes the three tests after it, so
      // lower alpha would read as lower roman if that were tried earlier.
      if ((f2 & 0x1802) == 0x1802) {
        word = "Lower_Alpha_List ";
      } else if ((f2 & 0x1002) == 0x1002) {
        word = "Lower_Roman_List ";
      } else if ((f2 & 0x1800) == 0x1800) {
        word = "Upper_Alpha_List ";
      } else if ((f2 & 0x0802) == 0x0802) {
        word = "Upper_Roman_List ";
      }
      Append(out, outSize, &used, word);
    }
    if (f & 0x8000) Append(out, outSize, &used, "HIDE_NOTES ");
    if (f2 & 0x0001) Append(out, outSize, &used, "HIDE_WEB ");
    if (f2 & 0x4000) Append(out, outSize, &used, "RTL ");
  }
  size_t n = std::strlen(out);
  // Items end in a blank to part them from the next one; the last blank is taken off here, unless
  // the cut at outSize already lost it.
  if (n > 0 && out[n - 1] == ' ') out[n - 1] = '\0';
}
