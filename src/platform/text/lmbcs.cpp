// LMBCS codec: group 1 and its extra characters from built-in tables, the other groups through iconv code pages.
#include "platform/text/lmbcs.h"

#include <array>
#include <mutex>
#include <unordered_map>

#include "platform/text/iconv_cache.h"

namespace zelto_platform::lmbcs {
namespace {

// Group 1, bytes 0x80..0xFF: code page 850.
constexpr char16_t kCp850High[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec,
    0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff, 0x00d6, 0x00dc, 0x00f8,
    0x00a3, 0x00d8, 0x00d7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x00ae,
    0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00c1, 0x00c2, 0x00c0,
    0x00a9, 0x2563, 0x2551, 0x2557, 0x255d, 0x00a2, 0x00a5, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c,
    0x00e3, 0x00c3, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x00a4, 0x00f0, 0x00d0, 0x00ca, 0x00cb,
    0x00c8, 0x0131, 0x00cd, 0x00ce, 0x00cf, 0x2518, 0x250c, 0x2588, 0x2584, 0x00a6, 0x00cc, 0x2580, 0x00d3, 0x00df,
    0x00d4, 0x00d2, 0x00f5, 0x00d5, 0x00b5, 0x00fe, 0x00de, 0x00da, 0x00db, 0x00d9, 0x00fd, 0x00dd, 0x00af, 0x00b4,
    0x00ad, 0x00b1, 0x2017, 0x00be, 0x00b6, 0x00a7, 0x00f7, 0x00b8, 0x00b0, 0x00a8, 0x00b7, 0x00b9, 0x00b3, 0x00b2,
    0x25a0, 0x00a0,
};

// Group 1, second bytes 0x00..0x7F: the group's extra characters (0 = unassigned).
constexpr char16_t kGroup1Low[128] = {
    0,      0x263a, 0x263b, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25d8, 0x25cb, 0x25d9, 0x2642, 0x2640, 0x266a,
    0x266b, 0x263c, 0x25ba, 0x25c4, 0x2195, 0x203c, 0x00b6, 0x00a7, 0x25ac, 0x21a8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221f, 0x2194, 0x25b2, 0x25bc, 0x00a8, 0x007e, 0x02da, 0x005e, 0x0060, 0x00b4, 0x201c, 0x0027, 0x2026, 0x2013,
    0x2014, 0x2018, 0x2019, 0,      0x2039, 0x203a, 0x00a8, 0x007e, 0x02da, 0x005e, 0x0060, 0x00b4, 0x201e, 0x201a,
    0x201d, 0x2017, 0,      0x00a0, 0,      0,      0,      0,      0x0152, 0x0153, 0x0178, 0x02d9, 0x02da, 0,
    0x255e, 0x255f, 0x258c, 0x2590, 0x25ca, 0x2318, 0,      0,      0x2126, 0,      0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2561, 0x2562, 0x2556, 0x2555, 0x255c, 0x255b, 0x2567, 0x0133, 0x0132,
    0xfb01, 0xfb02, 0x0149, 0x0140, 0x013f, 0x00af, 0x02d8, 0x02dd, 0x02db, 0x02c7, 0x007e, 0x005e, 0,      0,
    0x2020, 0x2021, 0x0126, 0x0127, 0x0166, 0x0167, 0x2122, 0x2113, 0x014a, 0x014b, 0x0138, 0,      0,      0x2310,
    0x20a4, 0x20a7,
};

// Two-byte forms other LMBCS writers use that the code pages behind the groups do not give: extra characters on
// the low bytes of groups 2 (Greek) and 6 (Latin-2), private-use characters, and two Greek capitals of group 2.
// Read only, sorted by group and byte; they are looked up before the group's code page.
struct ExtraForm {
  uint8_t group;
  uint8_t byte;
  // Sixteen bits are enough because the table holds no character above U+FFFF; ExtraFormOf widens
  // the value to char32_t.
  char16_t cp;
};
// ExtraFormOf searches this table by halves, so a new entry must go in at its place by group, then
// byte; one out of order can hide itself or its neighbours. An entry here also overrides the code
// page: DecodeChar reads 02 B7 as U+039C without asking the table built from IBM851.
constexpr ExtraForm kExtraForms[] = {
    {0x01, 0x4C, 0xF8FF}, {0x01, 0x4D, 0xF8FE}, {0x01, 0x7C, 0xF8FB}, {0x02, 0x02, 0x0385}, {0x02, 0x03, 0x03AA},
    {0x02, 0x04, 0x03AB}, {0x02, 0x06, 0x0384}, {0x02, 0x07, 0x02BC}, {0x02, 0x08, 0x02BD}, {0x02, 0x0E, 0xF862},
    {0x02, 0x0F, 0xF863}, {0x02, 0x10, 0xF864}, {0x02, 0x11, 0xF865}, {0x02, 0x12, 0x21D5}, {0x02, 0x13, 0x215E},
    {0x02, 0x14, 0x215D}, {0x02, 0x15, 0x215C}, {0x02, 0x16, 0x215B}, {0x02, 0x17, 0xF867}, {0x02, 0x18, 0x21D1},
    {0x02, 0x19, 0x21D3}, {0x02, 0x1B, 0x21D0}, {0x02, 0x1C, 0xF868}, {0x02, 0x1E, 0xF869}, {0x02, 0x1F, 0xF89F},
    {0x02, 0x20, 0xF89E}, {0x02, 0x21, 0xF89D}, {0x02, 0x22, 0xF89C}, {0x02, 0x23, 0xF89B}, {0x02, 0x24, 0xF89A},
    {0x02, 0x25, 0xF899}, {0x02, 0x26, 0xF898}, {0x02, 0x27, 0xF897}, {0x02, 0x28, 0xF896}, {0x02, 0x29, 0xF895},
    {0x02, 0x2A, 0xF894}, {0x02, 0x2B, 0xF893}, {0x02, 0x2C, 0xF892}, {0x02, 0x2D, 0xF891}, {0x02, 0x2E, 0xF890},
    {0x02, 0x2F, 0xF88F}, {0x02, 0x30, 0xF88E}, {0x02, 0x31, 0xF88D}, {0x02, 0x32, 0xF88C}, {0x02, 0x33, 0xF88B},
    {0x02, 0x34, 0xF88A}, {0x02, 0x35, 0xF889}, {0x02, 0x36, 0xF888}, {0x02, 0x37, 0xF887}, {0x02, 0x38, 0xF886},
    {0x02, 0x39, 0xF885}, {0x02, 0x3A, 0xF884}, {0x02, 0x3B, 0xF883}, {0x02, 0x3C, 0xF882}, {0x02, 0x3D, 0xF881},
    {0x02, 0x3E, 0xF880}, {0x02, 0x3F, 0xF866}, {0x02, 0x42, 0xF87F}, {0x02, 0x43, 0xF87E}, {0x02, 0x44, 0xF87D},
    {0x02, 0x45, 0xF87C}, {0x02, 0x46, 0xF87B}, {0x02, 0x47, 0xF87A}, {0x02, 0x48, 0xF879}, {0x02, 0x49, 0xF878},
    {0x02, 0x4A, 0xF877}, {0x02, 0x4B, 0xF876}, {0x02, 0x4C, 0xF875}, {0x02, 0x4D, 0xF874}, {0x02, 0x4E, 0xF873},
    {0x02, 0x4F, 0xF872}, {0x02, 0x51, 0x2135}, {0x02, 0x52, 0x2111}, {0x02, 0x53, 0x211C}, {0x02, 0x54, 0xF871},
    {0x02, 0x55, 0xF870}, {0x02, 0x56, 0xF86F}, {0x02, 0x57, 0xF86E}, {0x02, 0x58, 0xF86D}, {0x02, 0x59, 0xF86C},
    {0x02, 0x5A, 0xF86B}, {0x02, 0x5D, 0x2209}, {0x02, 0x60, 0x2297}, {0x02, 0x61, 0x2295}, {0x02, 0x62, 0x2713},
    {0x02, 0x63, 0x22C0}, {0x02, 0x64, 0x2201}, {0x02, 0x68, 0xF86A}, {0x02, 0x71, 0x2245}, {0x02, 0x72, 0x2265},
    {0x02, 0x73, 0x2264}, {0x02, 0x74, 0x2320}, {0x02, 0x75, 0x2321}, {0x02, 0x77, 0x2248}, {0x02, 0x79, 0x2219},
    {0x02, 0x7C, 0x207F}, {0x02, 0x7D, 0x2205}, {0x02, 0xB7, 0x039C}, {0x02, 0xB8, 0x039D}, {0x06, 0x01, 0x0101},
    {0x06, 0x02, 0x0108}, {0x06, 0x03, 0x0109}, {0x06, 0x04, 0x010A}, {0x06, 0x05, 0x010B}, {0x06, 0x06, 0x0112},
    {0x06, 0x07, 0x0113}, {0x06, 0x08, 0x0116}, {0x06, 0x09, 0x0117}, {0x06, 0x0A, 0x011C}, {0x06, 0x0B, 0x011D},
    {0x06, 0x0C, 0x0120}, {0x06, 0x0D, 0x0121}, {0x06, 0x0E, 0x0122}, {0x06, 0x0F, 0x0123}, {0x06, 0x10, 0x0124},
    {0x06, 0x11, 0x0125}, {0x06, 0x12, 0x0128}, {0x06, 0x13, 0x0129}, {0x06, 0x14, 0x012A}, {0x06, 0x15, 0x012B},
    {0x06, 0x16, 0x012E}, {0x06, 0x17, 0x012F}, {0x06, 0x18, 0x0134}, {0x06, 0x19, 0x0135}, {0x06, 0x1A, 0x0136},
    {0x06, 0x1B, 0x0137}, {0x06, 0x1C, 0x013B}, {0x06, 0x1D, 0x013C}, {0x06, 0x1E, 0x0145}, {0x06, 0x1F, 0x0146},
    {0x06, 0x20, 0x014C}, {0x06, 0x21, 0x014D}, {0x06, 0x22, 0x0156}, {0x06, 0x23, 0x0157}, {0x06, 0x24, 0x015C},
    {0x06, 0x25, 0x015D}, {0x06, 0x26, 0x0168}, {0x06, 0x27, 0x0169}, {0x06, 0x28, 0x016A}, {0x06, 0x29, 0x016B},
    {0x06, 0x2A, 0x016C}, {0x06, 0x2B, 0x016D}, {0x06, 0x2C, 0x0172}, {0x06, 0x2D, 0x0173}, {0x06, 0x2E, 0x0100},
    {0x0B, 0xDB, 0xF8C1}, {0x0B, 0xDC, 0xF8C2}, {0x0B, 0xDD, 0xF8C3}, {0x0B, 0xDE, 0xF8C4}, {0x0B, 0xFC, 0xF8C5},
    {0x0B, 0xFD, 0xF8C6}, {0x0B, 0xFE, 0xF8C7}, {0x0B, 0xFF, 0xF8C8},
};

// Lower-bound search on the pair (group, byte). It returns kInvalid when the pair has no entry,
// which tells DecodeChar to go on to the group's ordinary table or code page.
char32_t ExtraFormOf(uint8_t group, uint8_t byte) {
  const ExtraForm* lo = kExtraForms;
  const ExtraForm* hi = kExtraForms + sizeof(kExtraForms) / sizeof(kExtraForms[0]);
  while (lo < hi) {
    const ExtraForm* mid = lo + (hi - lo) / 2;
    if (mid->group < group || (mid->group == group && mid->byte < byte)) lo = mid + 1;
    else hi = mid;
  }
  // The search ends on the first entry not below the pair. That may be the end of the table or a
  // different pair, so the end is tested before lo is read.
  return (lo != kExtraForms + sizeof(kExtraForms) / sizeof(kExtraForms[0]) && lo->group == group && lo->byte == byte)
             ? static_cast<char32_t>(lo->cp)
             : kInvalid;
}

// User-defined areas of the double-byte code pages, which map onto the private-use block in order:
//   932: F040..F9FC from U+E000 (188 codes per lead byte, trail bytes 40..7E then 80..FC);
//   949: C9A1..C9FE from U+E000, FEA1..FEFE from U+E05E;
//   950: FA40..FEFE from U+E000, 8E40..A0FE from U+E311, 8140..8DFE from U+EEB8, C6A1..C8FE from U+F6B1 (157
//        codes per lead byte, trail bytes 40..7E then A1..FE);
//   936: AAA1..AFFE from U+E000, F8A1..FEFE from U+E234 (94 per lead byte), A140..A7A0 from U+E4C6 (96).
char32_t UserAreaOf(uint8_t group, uint8_t lead, uint8_t trail) {
  const bool high = trail >= 0xA1 && trail <= 0xFE;
  switch (group) {
    case 0x10:
      // Trail byte 7F is not used, so columns after it move down by one. F1 80 gives 0xE000 + 1 *
      // 188 + 0x40 - 1 = U+E0FB.
      if (lead >= 0xF0 && lead <= 0xF9 && trail >= 0x40 && trail <= 0xFC && trail != 0x7F)
        return 0xE000 + (lead - 0xF0) * 188 + (trail - 0x40) - (trail > 0x7F ? 1 : 0);
      return kInvalid;
    case 0x11:
      // The two rows are far apart in the page but adjacent in the result: C9 FE gives U+E05D and
      // FE A1 gives U+E05E.
      if (high && lead == 0xC9) return 0xE000 + (trail - 0xA1);
      if (high && lead == 0xFE) return 0xE05E + (trail - 0xA1);
      return kInvalid;
    case 0x12: {
      // t is the column in a row of 157: trail bytes 40..7E give 0..62 and A1..FE give 63..156.
      // Other trail bytes leave it at -1, which means no character.
      int t = -1;
      if (trail >= 0x40 && trail <= 0x7E) t = trail - 0x40;
      else if (high) t = trail - 0xA1 + 63;
      if (t < 0) return kInvalid;
      // The lead ranges are joined in this order, not in byte order. FE FE gives 0xE000 + 4 * 157
      // + 156 = U+E310, and the next range starts at U+E311.
      if (lead >= 0xFA && lead <= 0xFE) return 0xE000 + (lead - 0xFA) * 157 + t;
      if (lead >= 0x8E && lead <= 0xA0) return 0xE311 + (lead - 0x8E) * 157 + t;
      if (lead >= 0x81 && lead <= 0x8D) return 0xEEB8 + (lead - 0x81) * 157 + t;
      // Row C6 belongs to the area from column 63 on, so 63 is taken off throughout. C6 A1 gives
      // U+F6B1 and C7 40 gives 0xF6B1 + 157 - 63 = U+F70F.
      if (lead >= 0xC6 && lead <= 0xC8 && (lead > 0xC6 || t >= 63)) return 0xF6B1 + (lead - 0xC6) * 157 + t - 63;
      return kInvalid;
    }
    case 0x13:
      if (high && lead >= 0xAA && lead <= 0xAF) return 0xE000 + (lead - 0xAA) * 94 + (trail - 0xA1);
      if (high && lead >= 0xF8 && lead <= 0xFE) return 0xE234 + (lead - 0xF8) * 94 + (trail - 0xA1);
      // This block uses the trail bytes below A1, again without 7F, which leaves 96 columns. A1 80
      // gives 0xE4C6 + 0x40 - 1 = U+E505.
      if (lead >= 0xA1 && lead <= 0xA7 && trail >= 0x40 && trail <= 0xA0 && trail != 0x7F)
        return 0xE4C6 + (lead - 0xA1) * 96 + (trail - 0x40) - (trail > 0x7F ? 1 : 0);
      return kInvalid;
    default:
      return kInvalid;
  }
}

// Group bytes that the code refers to by name. The groups that appear just as numbers in
// SingleByteCodePage are plain single-byte pages without special handling.
constexpr uint8_t kGroupLatin1 = 0x01;
constexpr uint8_t kGroupThai = 0x0B;
// Carries control characters whose plain byte would be read as something else: U+0001 is written
// 0F 21, because a bare 01 starts a group 1 character.
constexpr uint8_t kGroupControl = 0x0F;
constexpr uint8_t kGroupJapanese = 0x10;
constexpr uint8_t kGroupKorean = 0x11;
constexpr uint8_t kGroupTaiwan = 0x12;
constexpr uint8_t kGroupChina = 0x13;
constexpr uint8_t kGroupUnicode = 0x14;
// Stands in the high-byte place of a group 0x14 character to say that the low byte is zero and the
// high byte follows. U+0100 becomes 14 F6 01, so the text gets no zero byte. The price is that
// U+F600..U+F6FF cannot be written this way.
constexpr uint8_t kUnicodeZeroLow = 0xF6;

// Code page behind a single-byte group (null: not a single-byte group).
const char* SingleByteCodePage(uint8_t group) {
  // Group 1 is absent because its characters come from the built-in tables. A page added here must
  // have a group byte below 0x0C, the number of rows in SingleByteTables::high, since DecodeChar
  // indexes that array as soon as this returns a name.
  switch (group) {
    case 0x02: return "IBM851";
    case 0x03: return "CP1255";
    case 0x04: return "CP1256";
    case 0x05: return "CP1251";
    case 0x06: return "CP852";
    case 0x08: return "CP1254";
    case kGroupThai: return "CP874";
    default: return nullptr;
  }
}

// Code page behind a double-byte group, null for other groups. DecodeChar uses the null to tell
// the kinds of group apart; AppendDbcsThroughPage passes the name on unchecked, so it must be
// given one of these four groups.
const char* DoubleByteCodePage(uint8_t group) {
  switch (group) {
    case kGroupJapanese: return "CP932";
    case kGroupKorean: return "CP949";
    case kGroupTaiwan: return "CP950";
    case kGroupChina: return "CP936";
    default: return nullptr;
  }
}

// CharLength and AppendDbcsThroughPage both rely on this test, so what the encoder writes as three
// bytes is measured as three bytes. The Japanese group leaves out A0..DF, where CP932 has its
// one-byte half-width katakana.
bool IsDbcsLead(uint8_t group, uint8_t b) {
  if (group == kGroupJapanese) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return b >= 0x81 && b <= 0xFE;
}

// Upper halves of the single-byte groups, read from the code pages once.
struct SingleByteTables {
  // Row g, column b - 0x80 holds the character of byte b in group g; kInvalid marks a byte without
  // one and the rows of groups that have no page.
  std::array<std::array<char32_t, 128>, 0x0C> high{};  // indexed by group byte
  std::unordered_map<char32_t, uint8_t> thaiReverse;
  std::unordered_map<char32_t, uint16_t> group1Reverse;  // value: 0x0100 | low byte (extra), or the high byte
  std::array<uint8_t, 0x60> latin1High{};                 // U+00A0..U+00FF -> their byte in group 1
};

// Built on first use and read-only afterwards. The language guarantees that concurrent first calls
// wait for one initialisation, so readers need no lock.
const SingleByteTables& Tables() {
  static const SingleByteTables tables = [] {
    SingleByteTables t;
    // Zero would read as U+0000, so unfilled cells need the explicit invalid mark. If iconv does
    // not know a page, its whole row stays like this and the group's upper half decodes as
    // invalid.
    for (auto& row : t.high) row.fill(kInvalid);
    for (uint8_t g = 2; g <= kGroupThai; ++g) {
      const char* cp = SingleByteCodePage(g);
      if (!cp) continue;
      for (int b = 0x80; b <= 0xFF; ++b) {
        uint8_t in = static_cast<uint8_t>(b);
        uint8_t out[8];
        size_t n = 0;
        // Four bytes mean exactly one code point came out. The name with the byte order in it
        // keeps iconv from putting a byte order mark in front.
        if (iconvcache::Convert(cp, "UTF-32LE", &in, 1, out, sizeof(out), &n) && n == 4) {
          // The fourth byte is left out because it is zero for code points up to U+10FFFF.
          t.high[g][b - 0x80] = static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16));
        }
      }
    }
    for (int b = 0x80; b <= 0xFF; ++b) {
      char32_t c = t.high[kGroupThai][b - 0x80];
      // Limited to the Thai block, so punctuation that CP874 also contains is not sent to the Thai
      // group.
      if (c != kInvalid && c >= 0x0E00 && c <= 0x0E7F) t.thaiReverse.emplace(c, static_cast<uint8_t>(b));
    }
    for (int b = 0; b < 128; ++b) {
      char32_t c = kGroup1Low[b];
      // Zero (unassigned) and ASCII are skipped; EncodeChar has dealt with ASCII before it looks
      // here. emplace keeps the first byte of a repeated character: U+02DA stands at 0x22, 0x32
      // and 0x44 and is stored as 0x0122.
      if (c >= 0x80) t.group1Reverse.emplace(c, static_cast<uint16_t>(0x0100 | b));
    }
    for (int b = 0; b < 128; ++b) {  // the one-byte form wins over an extra character of the same code point
      // Assignment, unlike emplace above, replaces an earlier entry, so this loop must come
      // second. U+2017 is first stored as 0x0139 and ends as 0xF2, one byte of output instead of
      // two.
      t.group1Reverse[kCp850High[b]] = static_cast<uint16_t>(0x80 + b);
      if (kCp850High[b] >= 0xA0 && kCp850High[b] <= 0xFF) t.latin1High[kCp850High[b] - 0xA0] = static_cast<uint8_t>(0x80 + b);
    }
    return t;
  }();
  return tables;
}

// Characters that EncodeChar tries in the Japanese group first. Ideographs are included whatever
// their language; those CP932 lacks fall through to the Unicode group, as the encoder does not
// write the Taiwan and China groups.
bool IsJapaneseRange(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool IsHangulRange(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7AF);
}

// Writes the group byte and the UTF-16 unit, high byte first. EncodeChar calls it for values above
// 0xFF, so the high byte is not zero, and a zero low byte goes through the F6 form: the three
// bytes written contain no zero.
void AppendUnicodeUnit(char16_t u, std::string& out) {
  out.push_back(static_cast<char>(kGroupUnicode));
  uint8_t hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u);
  if (lo == 0) {
    out.push_back(static_cast<char>(kUnicodeZeroLow));
    out.push_back(static_cast<char>(hi));
  } else {
    out.push_back(static_cast<char>(hi));
    out.push_back(static_cast<char>(lo));
  }
}

// Appends cp in a double-byte group through its code page; false when the page has no form for it.
bool AppendDbcsThroughPage(uint8_t group, char32_t cp, std::string& out) {
  uint8_t buf[8];
  size_t n = 0;
  if (!iconvcache::EncodeOne(DoubleByteCodePage(group), cp, buf, sizeof(buf), &n)) return false;
  // Only a form that reads back as the same character is used (some code points share a code in the page).
  char32_t back = kInvalid;
  if (n == 0 || iconvcache::DecodeOne(DoubleByteCodePage(group), buf, n, &back) != n || back != cp) return false;
  // The doubled group byte cannot be taken for a lead byte, since those start at 0x81. U+FF71 is
  // B1 in CP932 and is written 10 10 B1.
  if (n == 1 && buf[0] >= 0x80) {  // a one-byte character of the page (half-width katakana): group byte twice
    out.push_back(static_cast<char>(group));
    out.push_back(static_cast<char>(group));
    out.push_back(static_cast<char>(buf[0]));
    return true;
  }
  // U+3042 is 82 A0 in CP932 and is written 10 82 A0. The lead byte is checked because CharLength
  // would otherwise give the result a different length.
  if (n == 2 && IsDbcsLead(group, buf[0])) {
    out.push_back(static_cast<char>(group));
    out.push_back(static_cast<char>(buf[0]));
    out.push_back(static_cast<char>(buf[1]));
    return true;
  }
  return false;
}

// The same, with the forms found kept per thread: a code page converter asked one character at a time costs far
// more than the lookup, and texts repeat their characters. Entry: the form's length (0: none) and its bytes.
bool AppendDbcs(uint8_t group, char32_t cp, std::string& out) {
  // One map per thread avoids locking. Characters without a form are stored too, so they are not
  // asked of iconv again.
  thread_local std::unordered_map<uint32_t, uint32_t> forms;
  // Code points stay below 2^24, so the group in the top byte keeps the same character in two
  // groups apart.
  const uint32_t key = (static_cast<uint32_t>(group) << 24) | static_cast<uint32_t>(cp);
  auto found = forms.find(key);
  if (found == forms.end()) {
    // Bounds the memory by dropping the whole map at once. This must come before the emplace
    // below, because clearing invalidates iterators.
    if (forms.size() >= 65536) forms.clear();
    std::string form;
    // Packed with the length on top and the bytes below it, first byte highest: 10 82 A0 becomes
    // 0x031082A0. The casts to uint8_t stop a negative char from spreading its sign into the other
    // fields.
    const uint32_t entry = AppendDbcsThroughPage(group, cp, form) && form.size() <= 3
                               ? static_cast<uint32_t>(form.size()) << 24 |
                                     (form.size() > 0 ? static_cast<uint8_t>(form[0]) << 16 : 0) |
                                     (form.size() > 1 ? static_cast<uint8_t>(form[1]) << 8 : 0) |
                                     (form.size() > 2 ? static_cast<uint8_t>(form[2]) : 0)
                               : 0;
    found = forms.emplace(key, entry).first;
  }
  const uint32_t entry = found->second;
  const uint32_t length = entry >> 24;
  // Takes the bytes out at shifts 16, 8 and 0. With length zero nothing is appended, so EncodeChar
  // can go on to another form after a false result.
  for (uint32_t i = 0; i < length; ++i) out.push_back(static_cast<char>((entry >> (16 - 8 * i)) & 0xFF));
  return length != 0;
}

}  // namespace

// Bytes that start a longer character. The other control bytes, such as 07, 09, 0A and 0D, stand
// alone.
bool IsLeadByte(uint8_t b) {
  return (b >= 0x01 && b <= 0x06) || b == 0x08 || b == kGroupThai || (b >= kGroupControl && b <= kGroupUnicode);
}

// Measures a character from its first two bytes without checking that it is valid. The result is
// at least 1 for a non-empty input, which lets the decoding loops advance.
size_t CharLength(const uint8_t* p, size_t avail) {
  if (avail == 0) return 0;
  uint8_t b = p[0];
  size_t n = 1;
  if (b == kGroupUnicode) {
    n = 3;
  } else if (b >= kGroupJapanese && b <= kGroupChina) {
    // Group byte and a double-byte character, or the group byte twice and a one-byte character; a group byte
    // with one byte after it is read too.
    n = (avail >= 2 && (p[1] == b || IsDbcsLead(b, p[1]))) ? 3 : 2;
  } else if (IsLeadByte(b)) {
    n = 2;
  }
  // A character cut off by the end of the text takes what is left, so callers do not step past the
  // end. They notice the cut by comparing with the full length, as DecodeChar does.
  return n <= avail ? n : avail;
}

char32_t Group1HighChar(uint8_t byte) {
  return byte >= 0x80 && kCp850High[byte - 0x80] != 0 ? static_cast<char32_t>(kCp850High[byte - 0x80]) : kInvalid;
}

// A byte without a group byte belongs to group 1: below 0x80 it stands for itself, above it is
// looked up in code page 850.
char32_t DefaultGroupChar(uint8_t byte) {
  return byte >= 0x80 ? static_cast<char32_t>(kCp850High[byte - 0x80]) : byte;
}

// Returns the bytes used even when the character is invalid, and reports that through *cp alone,
// so a caller can skip damage and carry on. Surrogate halves come out as they are; DecodeJoined
// pairs them.
size_t DecodeChar(const uint8_t* p, size_t avail, char32_t* cp) {
  size_t n = CharLength(p, avail);
  *cp = kInvalid;
  if (n == 0) return 0;
  uint8_t b = p[0];
  if (n == 1) {
    if (IsLeadByte(b)) return 1;  // cut short
    *cp = DefaultGroupChar(b);
    return 1;
  }
  uint8_t c = p[1];
  // This shortcut skips the search in kExtraForms and is right as long as group 1 has no entry
  // there with a byte of 0x80 or more.
  if (n == 2 && b == kGroupLatin1 && c >= 0x80) {  // the common accented letters: no other writer's form is here
    *cp = Group1HighChar(c);
    return n;
  }
  if (n == 2) {
    char32_t extra = ExtraFormOf(b, c);
    if (extra != kInvalid) {
      *cp = extra;
      return n;
    }
  }
  if (b == kGroupUnicode) {
    if (n < 3) return n;
    *cp = c == kUnicodeZeroLow ? static_cast<char32_t>(p[2]) << 8 : (static_cast<char32_t>(c) << 8) | p[2];
    return n;
  }
  if (b == kGroupLatin1) {
    char32_t v = c >= 0x80 ? kCp850High[c - 0x80] : kGroup1Low[c];
    // Zero marks an unassigned extra character, so *cp keeps kInvalid instead of becoming U+0000.
    if (v != 0) *cp = v;
    return n;
  }
  if (b == kGroupControl) {
    // Undoes the shift made by EncodeChar: 0F 21 gives U+0001. The range 80..9F is stored
    // unshifted, and other second bytes stay invalid.
    if (c >= 0x20 && c <= 0x3F) *cp = c - 0x20;
    else if (c >= 0x80 && c <= 0x9F) *cp = c;
    return n;
  }
  if (const char* page = DoubleByteCodePage(b)) {
    char32_t v = kInvalid;
    if (c == b) {
      if (n == 3 && p[2] >= 0x80 && iconvcache::DecodeOne(page, p + 2, 1, &v) == 1) *cp = v;
    } else {
      // The page must use up all the bytes after the group byte. With n == 2 this also reads the
      // short form 10 B1 as U+FF71, like 10 10 B1.
      if (c >= 0x80 && iconvcache::DecodeOne(page, p + 1, n - 1, &v) == n - 1) *cp = v;
      // The user-defined area comes second, so a character iconv knows takes precedence. It needs
      // both bytes of the pair, hence n == 3.
      if (*cp == kInvalid && n == 3) *cp = UserAreaOf(b, c, p[2]);
    }
    return n;
  }
  // The lower half of these groups has no meaning beyond kExtraForms, which was searched above, so
  // such a byte stays invalid.
  if (SingleByteCodePage(b) && c >= 0x80) *cp = Tables().high[b][c - 0x80];
  return n;
}

// The caller must pass U+00A0..U+00FF; the index is not checked.
uint8_t Latin1Form(char32_t cp) { return Tables().latin1High[cp - 0xA0]; }

// Tries the forms from short to long: plain byte, group 1, the Japanese, Korean and Thai groups,
// then UTF-16 units. Something is appended in every case; false means that it was a "?" in place
// of the character.
bool EncodeChar(char32_t cp, std::string& out) {
  if (cp < 0x20) {
    // These five are written as themselves and read back by DefaultGroupChar. The other controls
    // are shifted by 0x20, so that their second byte is printable: U+0001 becomes 0F 21.
    if (cp == 0x00 || cp == 0x09 || cp == 0x0A || cp == 0x0D || cp == 0x19) {
      out.push_back(static_cast<char>(cp));
    } else {
      out.push_back(static_cast<char>(kGroupControl));
      out.push_back(static_cast<char>(cp + 0x20));
    }
    return true;
  }
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return true;
  }
  // A bare byte here would be a group 1 letter (85 reads as U+00E0), so the control group byte
  // goes in front.
  if (cp <= 0x9F) {
    out.push_back(static_cast<char>(kGroupControl));
    out.push_back(static_cast<char>(cp));
    return true;
  }
  const SingleByteTables& t = Tables();
  if (cp <= 0xFF) {  // every Latin-1 character has a one-byte form in group 1
    out.push_back(static_cast<char>(t.latin1High[cp - 0xA0]));
    return true;
  }
  auto g1 = t.group1Reverse.find(cp);
  if (g1 != t.group1Reverse.end()) {
    // Bit 0x0100 tells the two forms apart: U+0152 is stored as 0x0140 and written 01 40, while
    // U+2591 is stored as 0xB0 and written as that one byte.
    if (g1->second & 0x0100) out.push_back(static_cast<char>(kGroupLatin1));
    out.push_back(static_cast<char>(g1->second & 0xFF));
    return true;
  }
  if (IsJapaneseRange(cp) && AppendDbcs(kGroupJapanese, cp, out)) return true;
  if (IsHangulRange(cp) && AppendDbcs(kGroupKorean, cp, out)) return true;
  if (cp >= 0x0E00 && cp <= 0x0E7F) {
    auto th = t.thaiReverse.find(cp);
    if (th != t.thaiReverse.end()) {
      out.push_back(static_cast<char>(kGroupThai));
      out.push_back(static_cast<char>(th->second));
      return true;
    }
  }
  // Lone surrogates and values beyond Unicode are no characters. U+F600..U+F6FF would collide with
  // the zero-low mark: U+F612 written as 14 F6 12 would read back as U+1200.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xF600 && cp <= 0xF6FF) || cp == 0xFFFE || cp == 0xFFFF ||
      cp > 0x10FFFF) {
    out.push_back('?');
    return false;
  }
  if (cp <= 0xFFFF) {
    AppendUnicodeUnit(static_cast<char16_t>(cp), out);
  } else {
    // U+1F600 splits into D83D and DE00, each with its own group byte: 14 D8 3D, then 14 F6 DE
    // because the low byte of DE00 is zero.
    char32_t v = cp - 0x10000;
    AppendUnicodeUnit(static_cast<char16_t>(0xD800 + (v >> 10)), out);
    AppendUnicodeUnit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)), out);
  }
  return true;
}

namespace {

// The next character at p, a surrogate pair joined into one code point (a lone half is invalid); p and avail move
// past it.
char32_t DecodeJoined(const uint8_t*& p, size_t& avail) {
  char32_t cp;
  size_t n = DecodeChar(p, avail, &cp);
  p += n;
  avail -= n;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    char32_t low;
    size_t m = avail > 0 ? DecodeChar(p, avail, &low) : 0;
    // The second character is not consumed when it is no low half, so the next call decodes it in
    // its own right and a lone high half costs just itself.
    if (m == 0 || low < 0xDC00 || low > 0xDFFF) return kInvalid;
    p += m;
    avail -= m;
    // Reverses the split in EncodeChar: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600.
    return 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  if (cp >= 0xDC00 && cp <= 0xDFFF) return kInvalid;
  return cp;
}

}  // namespace

// Damaged characters stay in the result as kInvalid, so the caller can still see where they were;
// ToUtf8 turns them into "?".
std::u32string DecodeString(std::string_view lmbcs) {
  std::u32string out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(lmbcs.data());
  size_t avail = lmbcs.size();
  while (avail > 0) {
    const char32_t cp = DecodeJoined(p, avail);
    out.push_back(cp);
  }
  return out;
}

size_t Utf8CharLength(const uint8_t* p, size_t avail) {
  char32_t cp;
  return Utf8Decode(p, avail, &cp);
}

// Strict decoding with the same contract as DecodeChar: the return value is how far to advance, at
// least 1 for a non-empty input, and *cp is kInvalid for damage.
size_t Utf8Decode(const uint8_t* p, size_t avail, char32_t* cp) {
  *cp = kInvalid;
  if (avail == 0) return 0;
  uint8_t b = p[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t n;
  char32_t v, min;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; F5 and above
  // would exceed U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, v = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, v = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, v = b & 0x07, min = 0x10000;
  } else {
    return 1;
  }
  for (size_t i = 1; i < n; ++i) {
    // The byte that breaks the sequence is left for the next call: E2 41 returns 1, so the "A"
    // survives.
    if (i >= avail || (p[i] & 0xC0) != 0x80) return i;  // damaged: skip the bytes read so far
    v = (v << 6) | (p[i] & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 gives 0, below 0x800. The other tests reject F4 90 80 80
  // (0x110000) and the surrogate ED A0 80. The full length is still returned, so such a sequence
  // counts as one damaged character.
  if (v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) *cp = v;
  return n;
}

// Does not check cp, so kInvalid and surrogates must be filtered out first, as AppendUtf8 does
// with the help of DecodeJoined.
void Utf8Append(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string FromUtf8(std::string_view utf8) {
  std::string out;
  // A starting size, not a limit: U+0410 takes two bytes in UTF-8 and three here (14 04 10).
  out.reserve(utf8.size());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t avail = utf8.size();
  while (avail > 0) {
    char32_t cp;
    size_t n = Utf8Decode(p, avail, &cp);
    p += n;
    avail -= n;
    // Damaged input needs its own "?". The result of EncodeChar can be ignored, because it has
    // already written a "?" for a character without a form.
    if (cp == kInvalid) out.push_back('?');
    else EncodeChar(cp, out);
  }
  return out;
}

// Adds to what out already holds. The result matches decoding with DecodeString and writing each
// code point, with "?" for the invalid ones.
void AppendUtf8(std::string_view lmbcs, std::string& out) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(lmbcs.data());
  size_t avail = lmbcs.size();
  while (avail > 0) {
    // Printable ASCII is one character of one byte that stands for itself (no group byte is in this range): a
    // run of it is copied as it is.
    size_t run = 0;
    while (run < avail && p[run] >= 0x20 && p[run] < 0x80) ++run;
    if (run > 0) {
      out.append(reinterpret_cast<const char*>(p), run);
      p += run;
      avail -= run;
      // The run may have reached the end of the text, so the loop condition is checked again
      // before DecodeJoined reads.
      continue;
    }
    // Any other character as DecodeString reads it.
    const char32_t cp = DecodeJoined(p, avail);
    if (cp == kInvalid) out.push_back('?');
    else Utf8Append(cp, out);
  }
}

std::string ToUtf8(std::string_view lmbcs) {
  std::string out;
  out.reserve(lmbcs.size());
  AppendUtf8(lmbcs, out);
  return out;
}

}  // namespace zelto_platform::lmbcs
