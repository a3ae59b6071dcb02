// Colours and character-set names.
#include "session/colors.h"

#include <cstdio>
#include <cstring>

#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "session/nocase.h"
#include "session/property.h"

// Turns colour texts into 0x00BBGGRR values and palette indexes, writes them back as text, reads a
// form's page colour and maps character-set names to ids. ParseColorValue decodes digits and rgb()
// itself and hands other texts to ParseColorName, which finds words and passes digits back; those
// come in a form ParseColorValue decodes directly, so the two do not recurse further. The
// formatters start from a palette index and, when a record carries RGB, prefer the record. The
// tables are constant; the one shared variable is client_preference, which must be set before
// words are parsed or names written.
int client_preference = 1;

// Position is the palette index and red sits in the low byte, so index 2, 0x000000ff, is red. Some
// values repeat (white is at 1, 16 and 31). The first 16 entries must agree with kPaletteWords,
// kNotesNames, kWebNames, kBasicHex and kBasicRgb, which are indexed in the same order.
const uint32_t palette_colors[kPaletteSize] = {
    0x00000000, 0x00ffffff, 0x000000ff, 0x0000ff00, 0x00ff0000, 0x00ff00ff, 0x0000ffff, 0x00ffff00,
    0x00000080, 0x00008000, 0x00800000, 0x00800080, 0x00008080, 0x00808000, 0x00808080, 0x00c0c0c0,
    0x00ffffff, 0x00ffefce, 0x00ffffc2, 0x00ffffd0, 0x00e0ffbf, 0x00e0ffdf, 0x00e0ffff, 0x00c2efff,
    0x00e0f1ff, 0x00e0e0ff, 0x00e8e0ff, 0x00f1e0ff, 0x00ffe0ff, 0x00ffe0f5, 0x00ffe0e6, 0x00ffffff,
    0x00ffe1dc, 0x00ffe1b0, 0x00ffff7f, 0x00f1f1b4, 0x00c2ff91, 0x00c1ffd5, 0x00a4ffff, 0x00a1e2ff,
    0x00c0e1ff, 0x00bfbfff, 0x00d2bfff, 0x00e1bfff, 0x00ffc1fd, 0x00ffc0e4, 0x00ffc0ce, 0x00f7f7f7,
    0x00ffc0b6, 0x00ffc281, 0x00ffff35, 0x00f1f180, 0x007fff7f, 0x0082ffca, 0x007fffff, 0x0082e0ff,
    0x0082c0ff, 0x009f9fff, 0x00c29fff, 0x00e29fff, 0x00ff9fff, 0x00ff9fcf, 0x00ff9fa9, 0x00efefef,
    0x00ff9f9f, 0x00ff9f71, 0x00ffff00, 0x00e0e074, 0x0041ff32, 0x0042ffc7, 0x0042ffff, 0x0000bfff,
    0x005291ef, 0x008080ff, 0x00c082ff, 0x00e081ff, 0x00ff7fff, 0x00ff82c2, 0x00ff82a0, 0x00e1e1e1,
    0x00ff8080, 0x00ff8141, 0x00ffe118, 0x00e1e140, 0x0000ff00, 0x0000ffb2, 0x0000ffff, 0x0000a1e0,
    0x002181ff, 0x006181ff, 0x00a160ff, 0x00c062ff, 0x00ff5fff, 0x00ff60af, 0x00ff6088, 0x00d2d2d2,
    0x00ff4040, 0x00ff421e, 0x00ffbf18, 0x00e1e100, 0x0000e100, 0x0000e1ad, 0x0000e0e0, 0x000082bf,
    0x000080ff, 0x004181ff, 0x008242ff, 0x00c140ff, 0x00ff42f9, 0x00ff40a0, 0x00ff4070, 0x00c0c0c0,
    0x00ff1f35, 0x00ff1f10, 0x00ff8100, 0x00bfbf00, 0x0000c200, 0x0000c196, 0x0000c1c2, 0x004181c0,
    0x000062e1, 0x004141ff, 0x004200ff, 0x00c200ff, 0x00ff22ff, 0x00f52b97, 0x00ff2259, 0x00b2b2b2,
    0x00e01f25, 0x00e12000, 0x00e26200, 0x00a1a100, 0x0000a000, 0x00009f82, 0x003f8080, 0x000060a0,
    0x000041c2, 0x000021bf, 0x004100c2, 0x008100ff, 0x00ff00ff, 0x00ff0080, 0x00ff0041, 0x00a2a2a2,
    0x00c20000, 0x00ff0000, 0x00bf4100, 0x0080803f, 0x003f803f, 0x00008250, 0x00006062, 0x00004080,
    0x00001fe2, 0x004040c2, 0x004000a2, 0x006000a1, 0x00e000e0, 0x00df007f, 0x00c20041, 0x008f8f8f,
    0x00a00000, 0x00e10000, 0x00a13f00, 0x00626200, 0x00006000, 0x0000603c, 0x00004041, 0x00002f80,
    0x000000ff, 0x002020a0, 0x002200a1, 0x00400080, 0x00a1009f, 0x00c0007f, 0x009f000f, 0x00808080,
    0x00600000, 0x00c21212, 0x00824200, 0x00424200, 0x00004200, 0x00004023, 0x0000323f, 0x00002060,
    0x000020c2, 0x002222c0, 0x00000080, 0x001f007f, 0x00800080, 0x00820040, 0x00800000, 0x005f5f5f,
    0x00400000, 0x00a11f12, 0x00604200, 0x00212100, 0x00002100, 0x0000201f, 0x00002041, 0x0000204f,
    0x000000e0, 0x000000a1, 0x00000061, 0x001f0062, 0x0040005f, 0x00620042, 0x00620012, 0x004f4f4f,
    0x00d0b1a1, 0x00e0a175, 0x00d2b06a, 0x00c0c27c, 0x0082c168, 0x0081c097, 0x007fc2bc, 0x0071b2cf,
    0x00b1b1d2, 0x009f9fe0, 0x00c0a1e0, 0x00e29fde, 0x00ef91eb, 0x00e29fc8, 0x00f18fbc, 0x002f2f2f,
    0x007f604f, 0x00a16252, 0x00806210, 0x0082823f, 0x003f621f, 0x003c613e, 0x0037605e, 0x00104160,
    0x00424282, 0x006260a1, 0x00624181, 0x00603181, 0x00602162, 0x00622152, 0x00813f62, 0x00000000,
};

// ParseColorName searches these rows after the palette words, so names found in both, such as
// Aqua, are answered from the palette. The index is 0 in every row: Coral gives index 0 with the
// value 0x00507fff. The null name at the end stops the search.
const named_color_info named_color_table[] = {
    {"AliceBlue", "F0F8FF", 0}, {"Aqua", "00FFFF", 0}, {"Azure", "F0FFFF", 0}, {"Bisque", "FFE4C4", 0},
    {"BlanchedAlmond", "FFEBCD", 0}, {"BlueViolet", "8A2BE2", 0}, {"BurlyWood", "DEB887", 0}, {"Chartreuse", "7FFF00", 0},
    {"Coral", "FF7F50", 0}, {"Cornsilk", "FFF8DC", 0}, {"Cyan", "00FFFF", 0}, {"DarkCyan", "008B8B", 0},
    {"DarkGray", "A9A9A9", 0}, {"DarkKhaki", "BDB76B", 0}, {"DarkOliveGreen", "556B2F", 0}, {"DarkOrchid", "9932CC", 0},
    {"DarkSalmon", "E9967A", 0}, {"DarkSlateBlue", "483D8B", 0}, {"DarkTurquoise", "00CED1", 0}, {"DeepPink", "FF1493", 0},
    {"DimGray", "696969", 0}, {"Feldspar", "D19275", 0}, {"FloralWhite", "FFFAF0", 0}, {"Fuchsia", "FF00FF", 0},
    {"GhostWhite", "F8F8FF", 0}, {"GoldenRod", "DAA520", 0}, {"Green", "008000", 0}, {"HoneyDew", "F0FFF0", 0},
    {"IndianRed", "CD5C5C", 0}, {"Ivory", "FFFFF0", 0}, {"Lavender", "E6E6FA", 0}, {"LawnGreen", "7CFC00", 0},
    {"LightBlue", "ADD8E6", 0}, {"LightCyan", "E0FFFF", 0}, {"LightGrey", "D3D3D3", 0}, {"LightPink", "FFB6C1", 0},
    {"LightSeaGreen", "20B2AA", 0}, {"LightSlateBlue", "8470FF", 0}, {"LightSteelBlue", "B0C4DE", 0}, {"Lime", "00FF00", 0},
    {"Linen", "FAF0E6", 0}, {"Maroon", "800000", 0}, {"MediumBlue", "0000CD", 0}, {"MediumPurple", "9370D8", 0},
    {"MediumSlateBlue", "7B68EE", 0}, {"MediumTurquoise", "48D1CC", 0}, {"MidnightBlue", "191970", 0}, {"MistyRose", "FFE4E1", 0},
    {"NavajoWhite", "FFDEAD", 0}, {"OldLace", "FDF5E6", 0}, {"OliveDrab", "6B8E23", 0}, {"OrangeRed", "FF4500", 0},
    {"PaleGoldenRod", "EEE8AA", 0}, {"PaleTurquoise", "AFEEEE", 0}, {"PapayaWhip", "FFEFD5", 0}, {"Peru", "CD853F", 0},
    {"Plum", "DDA0DD", 0}, {"Purple", "800080", 0}, {"RosyBrown", "BC8F8F", 0}, {"SaddleBrown", "8B4513", 0},
    {"SandyBrown", "F4A460", 0}, {"SeaShell", "FFF5EE", 0}, {"Silver", "C0C0C0", 0}, {"SlateBlue", "6A5ACD", 0},
    {"Snow", "FFFAFA", 0}, {"SteelBlue", "4682B4", 0}, {"Teal", "008080", 0}, {"Tomato", "FF6347", 0},
    {"Violet", "EE82EE", 0}, {"Wheat", "F5DEB3", 0}, {"WhiteSmoke", "F5F5F5", 0}, {"YellowGreen", "9ACD32", 0},
    {"AntiqueWhite", "FAEBD7", 0}, {"Aquamarine", "7FFFD4", 0}, {"Beige", "F5F5DC", 0}, {"Black", "000000", 0},
    {"Blue", "0000FF", 0}, {"Brown", "A52A2A", 0}, {"CadetBlue", "5F9EA0", 0}, {"Chocolate", "D2691E", 0},
    {"CornflowerBlue", "6495ED", 0}, {"Crimson", "DC143C", 0}, {"DarkBlue", "00008B", 0}, {"DarkGoldenRod", "B8860B", 0},
    {"DarkGreen", "006400", 0}, {"DarkMagenta", "8B008B", 0}, {"Darkorange", "FF8C00", 0}, {"DarkRed", "8B0000", 0},
    {"DarkSeaGreen", "8FBC8F", 0}, {"DarkSlateGray", "2F4F4F", 0}, {"DarkViolet", "9400D3", 0}, {"DeepSkyBlue", "00BFFF", 0},
    {"DodgerBlue", "1E90FF", 0}, {"FireBrick", "B22222", 0}, {"ForestGreen", "228B22", 0}, {"Gainsboro", "DCDCDC", 0},
    {"Gold", "FFD700", 0}, {"Gray", "808080", 0}, {"GreenYellow", "ADFF2F", 0}, {"HotPink", "FF69B4", 0},
    {"Indigo", "4B0082", 0}, {"Khaki", "F0E68C", 0}, {"LavenderBlush", "FFF0F5", 0}, {"LemonChiffon", "FFFACD", 0},
    {"LightCoral", "F08080", 0}, {"LightGoldenRodYellow", "FAFAD2", 0}, {"LightGreen", "90EE90", 0}, {"LightSalmon", "FFA07A", 0},
    {"LightSkyBlue", "87CEFA", 0}, {"LightSlateGray", "778899", 0}, {"LightYellow", "FFFFE0", 0}, {"LimeGreen", "32CD32", 0},
    {"Magenta", "FF00FF", 0}, {"MediumAquaMarine", "66CDAA", 0}, {"MediumOrchid", "BA55D3", 0}, {"MediumSeaGreen", "3CB371", 0},
    {"MediumSpringGreen", "00FA9A", 0}, {"MediumVioletRed", "C71585", 0}, {"MintCream", "F5FFFA", 0}, {"Moccasin", "FFE4B5", 0},
    {"Navy", "000080", 0}, {"Olive", "808000", 0}, {"Orange", "FFA500", 0}, {"Orchid", "DA70D6", 0},
    {"PaleGreen", "98FB98", 0}, {"PaleVioletRed", "D87093", 0}, {"PeachPuff", "FFDAB9", 0}, {"Pink", "FFC0CB", 0},
    {"PowderBlue", "B0E0E6", 0}, {"Red", "FF0000", 0}, {"RoyalBlue", "4169E1", 0}, {"Salmon", "FA8072", 0},
    {"SeaGreen", "2E8B57", 0}, {"Sienna", "A0522D", 0}, {"SkyBlue", "87CEEB", 0}, {"SlateGray", "708090", 0},
    {"SpringGreen", "00FF7F", 0}, {"Tan", "D2B48C", 0}, {"Thistle", "D8BFD8", 0}, {"Turquoise", "40E0D0", 0},
    {"VioletRed", "D02090", 0}, {"White", "FFFFFF", 0}, {"Yellow", "FFFF00", 0},
    {nullptr, nullptr, 0},
};

// Rows are tried from the top and the first equal name decides, so a name listed twice gets the id
// of its upper row. Unused name slots are null; the latin1 row fills all eight and has no null to
// end it.
const charset_row_info charset_table[] = {
    {171, {"UTF-8", "UTF8"}},
    {32, {"ISO-8859-1", "ISO88591", "latin1", "iso-ir-100", "ISO_8859-1", "l1", "IBM819", "ISOLatin1"}},
    {31, {"US-ASCII", "ASCII", "US", "iso-ir-6", "ISO646", "ISO646-US", "IBM367"}},
    {170, {"UTF-7", "UTF7"}},
    {3299, {"BASE64"}},
    {3303, {"EUC-KR", "ISO-2022-KR", "EUCK", "ISOKR", "KS_C_5601-1987", "KS_C_5601"}},
    {23, {"EUC"}},
    {25, {"TCA"}},
    {26, {"BIG5"}},
    {27, {"GBK", "GB", "GB2312", "GB18030"}},
    {28, {"NECESJIS"}},
    {33, {"ISO88592"}},
    {34, {"ISO88593"}},
    {35, {"ISO88594"}},
    {36, {"ISO88595"}},
    {37, {"ISO88596"}},
    {38, {"ISO88597"}},
    {38, {"IBMCP813"}},
    {39, {"ISO88598"}},
    {40, {"iso-8859-9", "ISO88599"}},
    {64, {"IBMCP37"}},
    {82, {"ANSI"}},
    {144, {"THAI"}},
    {160, {"UNICODE"}},
    {160, {"ISO10646"}},
    {256, {"LMBCS10"}},
    {257, {"LMBCS11"}},
    {258, {"LMBCS12"}},
    {256, {"LMBCS"}},
    {2816, {"T61"}},
    {2817, {"T50"}},
    {2832, {"ASN1"}},
    {3072, {"IBMCP856"}},
    {3275, {"EACC"}},
    {3276, {"ISO-2022-JP", "ISO2022JP"}},
    {3277, {"JIS"}},
    {3278, {"CCCII"}},
    {3299, {"BASE64"}},
    {3300, {"JIS2"}},
    {3301, {"EUCJ"}},
    {3302, {"EUCT"}},
    {3304, {"EUCC"}},
    {3305, {"IA5JIS"}},
    {3306, {"IBMCP921"}},
    {3307, {"IBMCP922"}},
    {3308, {"KOI8"}},
    {85, {"windows-1255"}},
    {3309, {"IBMCP720"}},
    {3310, {"IBMCP1258"}},
    {3311, {"ISO885910"}},
    {3312, {"JP1TEXT"}},
    {3313, {"VIQRI"}},
    {3314, {"VISCII"}},
    {3315, {"VISCII1"}},
    {3316, {"VISCII2"}},
    {3338, {"VISCII3"}},
    {3338, {"TCVN3"}},
    {3356, {"ISO88598i"}},
    {3357, {"ISO88598e"}},
    {3358, {"ISCII"}},
    {0, {}},
};

namespace {

// A second bound on the row search, beside the row without names that ends the table.
constexpr int kCharsetRowsMax = 100;
constexpr size_t kColorTextMax = 4095;  // longest colour text looked at (an option value)

// These tests cover ASCII only and do not depend on the locale, unlike isalpha and its kin.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Expects a character that IsHexDigit accepted; for others the result is meaningless.
int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Reads the colour components as ParseColorValue does: the mark stays set only while every component read is 240.
struct ComponentReader {
  // Starts true, and one component other than 240 clears it for good, so a reader serves a single
  // colour.
  bool system = true;
  uint32_t Keep(long v) {
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    // Tested after clamping: 300 counts as 255 and clears the mark.
    if (v != 240) system = false;
    return static_cast<uint32_t>(v);
  }
  // Leading hexadecimal digits of a pair (a pair that is no number reads as far as it is one, possibly 0).
  uint32_t Pair(const char* p) {
    long v = 0;
    // Stops at the first character that is not a digit, the terminator included, so a short text
    // is not read past its end. "1g" gives 1, "f0" gives 240.
    for (int i = 0; i < 2 && IsHexDigit(p[i]); ++i) v = v * 16 + HexDigitValue(p[i]);
    return Keep(v);
  }
};

// A decimal component token: it runs to a comma, a blank or the end. Returns the number and puts *next at the
// character that ended the token.
long ReadDecimalToken(const char* p, const char** next, bool* percent, double* fraction) {
  // A closing parenthesis does not end the token; it is taken along, as in "255)", and the digit
  // loop below stops at it.
  const char* end = p;
  while (*end != '\0' && *end != ',' && *end != ' ') ++end;
  char token[32];
  size_t n = static_cast<size_t>(end - p);
  // A longer token is cut to 31 characters, while *next still points past the whole of it.
  if (n >= sizeof token) n = sizeof token - 1;
  std::memcpy(token, p, n);
  token[n] = '\0';
  *next = end;
  if (percent != nullptr) *percent = std::strchr(token, '%') != nullptr;
  // sign and digits, with the fraction kept for the alpha
  const char* q = token;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = (*q++ == '-');
  // Digits stop being added once the number reaches 100000, so it stays at 999999 or below and
  // cannot overflow; the rest are still skipped so that a decimal point after them is found.
  long whole = 0;
  for (; IsDigit(*q); ++q)
    if (whole < 100000) whole = whole * 10 + (*q - '0');
  double f = static_cast<double>(whole);
  if (*q == '.') {
    // Each further digit weighs a tenth of the one before: "0.25" adds 2 * 0.1 and 5 * 0.01. The
    // whole number returned ignores this part.
    double scale = 0.1;
    for (++q; IsDigit(*q); ++q, scale /= 10) f += (*q - '0') * scale;
  }
  if (fraction != nullptr) *fraction = negative ? -f : f;
  return negative ? -whole : whole;
}

}  // namespace

// The lowest index wins for repeated values, so white gives 1 and not 16. A result of 0 means
// either black or no match; a caller that must tell them apart has to look at the value.
uint16_t PaletteIndexOfColor(uint32_t value) {
  for (uint16_t i = 0; i < kPaletteSize; ++i)
    if (palette_colors[i] == value) return i;
  return 0;
}

uint16_t CharsetToCSID(const char* name, uint16_t defaultCsid) {
  if (name == nullptr || name[0] == '\0') return defaultCsid;
  for (int row = 0; row < kCharsetRowsMax && charset_table[row].names[0] != nullptr; ++row) {
    // The loop ends at the null or after eight names, which covers the full latin1 row.
    for (const char* entry : charset_table[row].names) {
      if (entry == nullptr) break;
      if (EqualsNoCase(entry, name)) return charset_table[row].csid;
    }
  }
  // Four characters are the least that can hold a code page number. "windows-1252" gives 82 and
  // "cp1250" gives 80; exact table names such as IBMCP1258 have been answered before this.
  if (std::strlen(name) > 3) {
    if (std::strstr(name, "1252") != nullptr) return 82;
    if (std::strstr(name, "1251") != nullptr) return 81;
    if (std::strstr(name, "1250") != nullptr) return 80;
  }
  return defaultCsid;
}

int IsHexText(const char* text, uint16_t count) {
  if (text == nullptr) return 0;
  // Without a count an empty text passes, since no character fails. With a count, a text shorter
  // than it fails at its terminator.
  if (count == 0) {
    for (const char* p = text; *p != '\0'; ++p)
      if (!IsHexDigit(*p)) return 0;
    return 1;
  }
  for (uint16_t i = 0; i < count; ++i)
    if (text[i] == '\0' || !IsHexDigit(text[i])) return 0;
  return 1;
}

const char* FindWholeWordAlpha(const char* text, const char* word) {
  const char* at = FindWordStart(text, word);
  // Digits and punctuation may follow the word: COLOR is found in "COLOR12", but RGB is not found
  // in "RGBA(". The index is in bounds because the match ends at or before the terminator.
  if (at == nullptr || IsLetter(at[std::strlen(word)])) return nullptr;
  return at;
}

const char* FindWordStart(const char* text, const char* word) {
  if (text == nullptr || word == nullptr || word[0] == '\0') return nullptr;
  const char* at = FindTextNoCase(text, word);
  // Only the first occurrence is judged. In "darkred red" the first RED follows a letter, so the
  // result is null although a free-standing RED comes later.
  if (at == nullptr || (at > text && IsLetter(at[-1]))) return nullptr;
  return at;
}

uint32_t ParseColorValue(const char* text, uint16_t* flags) {
  // Stays RGB unless a branch changes it. ParseColorName leaves flags alone for palette words and
  // unknown texts, so both report plain RGB here.
  uint16_t f = kColorFlagRGB;
  ComponentReader c;
  uint32_t rgb[3] = {0, 0, 0};
  if (text == nullptr) text = "";
  const size_t n = strnlen(text, kColorTextMax + 1);
  if (StartsNoCase(text, "RGB")) {
    // RGBA must be told from RGB first, as the longer word also starts with the shorter one.
    const bool alpha = StartsNoCase(text, "RGBA");
    const char* p = text + (alpha ? 4 : 3);
    while (*p == ' ') ++p;
    if (*p == '(') ++p;
    const char* next = p;
    for (int i = 0; i < 3; ++i) {
      // Components that are not reached keep 0: "rgb(10,20)" gives red 10, green 20, blue 0. A
      // component counts as followed by another only when a comma comes directly after its token.
      rgb[i] = c.Keep(ReadDecimalToken(p, &next, nullptr, nullptr));
      if (*next != ',') break;
      p = next + 1;
      while (*p == ' ') ++p;
      // Alpha is read only if a comma follows blue, so "rgba(1,2,3)" counts as opaque.
      if (i == 2 && alpha) {
        bool percent = false;
        double a = 0;
        ReadDecimalToken(p, &next, &percent, &a);
        // Both spellings become percent. A percentage loses its fraction, so "9.9%" is 9 and
        // transparent; "0.05" becomes 5 and is transparent too, while "0.5" becomes 50 and keeps
        // the colour.
        double opacity = percent ? static_cast<double>(static_cast<long>(a)) : a * 100.0;
        if (opacity < 10.0) {
          if (flags != nullptr) *flags = kColorFlagRGB | kColorFlagNone;
          return 0;
        }
      }
    }
  } else if (text[0] == '#' && n >= 7) {
    // Only the six characters after the mark are used; whatever follows them is ignored.
    for (int i = 0; i < 3; ++i) rgb[i] = c.Pair(text + 1 + 2 * i);
  } else if (text[0] == '#' && n == 4) {
    for (int i = 0; i < 3; ++i) {
      // Not terminated, which is fine because Pair reads at most two characters. "#f80" reads as
      // ff, 88, 00.
      char two[2] = {text[1 + i], text[1 + i]};
      rgb[i] = c.Pair(two);
    }
  } else if (n == 6 && IsHexText(text, 6)) {
    for (int i = 0; i < 3; ++i) rgb[i] = c.Pair(text + 2 * i);
  } else {
    // The index is not wanted here. As it starts at 0, the word WINDOWTEXT, which keeps the index
    // passed in, yields palette entry 0, black. The status is dropped, so an unknown text gives
    // the value 0.
    uint16_t scratch = 0;
    uint32_t value = 0;
    ParseColorName(text, &scratch, &value, &f);
    if (flags != nullptr) *flags = f;
    return value;
  }
  if (c.system && f == kColorFlagRGB) f = kColorFlagRGB | kColorFlagSystem;
  if (flags != nullptr) *flags = f;
  // Red goes into the low byte: "#ff8000" becomes 0x000080ff, which is palette entry 104.
  return rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
}

namespace {

struct PaletteWord {
  const char* word;
  uint16_t index;
  int preference;  // -1 any, else the client preference for which the word counts
};

// Table order decides when a text holds several words: "red on black" gives BLACK. GREEN has two
// rows, index 9 for the web and 3 for the Notes client, which matches kWebNames and kNotesNames,
// so a name written under one preference reads back to the same index under it.
constexpr PaletteWord kPaletteWords[] = {
    {"BLACK", 0, -1},     {"WHITE", 1, -1},      {"DARKBLUE", 10, -1},  {"NAVY", 10, -1},
    {"DARKCYAN", 13, -1}, {"TEAL", 13, -1},      {"DARKGREEN", 9, -1},  {"GREEN", 9, 0},
    {"DARKMAGENTA", 11, -1}, {"PURPLE", 11, -1}, {"DARKRED", 8, -1},    {"MAROON", 8, -1},
    {"DARKYELLOW", 12, -1}, {"OLIVE", 12, -1},   {"RED", 2, -1},        {"GREEN", 3, 1},
    {"LIME", 3, -1},      {"BLUE", 4, -1},       {"MAGENTA", 5, -1},    {"FUCHSIA", 5, -1},
    {"CYAN", 7, -1},      {"AQUA", 7, -1},       {"YELLOW", 6, -1},     {"LIGHTGRAY", 15, -1},
    {"LIGHTGREY", 15, -1}, {"SILVER", 15, -1},   {"GRAY", 14, -1},      {"GREY", 14, -1},
};

int FindPaletteWord(const char* text) {
  // Any nonzero preference counts as 1, as it does where FormatNotesColor picks its names.
  const int preference = client_preference != 0 ? 1 : 0;
  for (const PaletteWord& w : kPaletteWords) {
    if (w.preference >= 0 && w.preference != preference) continue;
    if (FindWholeWordAlpha(text, w.word) != nullptr) return w.index;
  }
  return -1;
}

constexpr const char* kNotesNames[16] = {"Black",   "White",     "Red",        "Green",       "Blue",  "Magenta",
                                         "Yellow",  "Cyan",      "DarkRed",    "DarkGreen",   "DarkBlue",
                                         "DarkMagenta", "DarkYellow", "DarkCyan", "Gray",     "LightGray"};
constexpr const char* kWebNames[16] = {"Black",  "White", "Red",   "Lime", "Blue", "Fuchsia", "Yellow", "Aqua",
                                       "Maroon", "Green", "Navy",  "Purple", "Olive", "Teal", "Gray",  "Silver"};
// Entry 15 has upper-case digits, while PutPaletteHex writes lower case; compare these texts
// without regard to case.
constexpr const char* kBasicHex[16] = {"#000000", "#ffffff", "#ff0000", "#00ff00", "#0000ff", "#ff00ff",
                                       "#ffff00", "#00ffff", "#800000", "#008000", "#000080", "#800080",
                                       "#808000", "#008080", "#808080", "#C0C0C0"};
constexpr const char* kBasicRgb[16] = {"rgb(0,0,0)",     "rgb(255,255,255)", "rgb(255,0,0)",    "rgb(0,255,0)",
                                       "rgb(0,0,255)",   "rgb(255,0,255)",   "rgb(255,255,0)",  "rgb(0,255,255)",
                                       "rgb(128,0,0)",   "rgb(0,128,0)",     "rgb(0,0,128)",    "rgb(128,0,128)",
                                       "rgb(128,128,0)", "rgb(0,128,128)",   "rgb(128,128,128)", "rgb(192,192,192)"};

// snprintf into a buffer of size bytes: cut to fit, terminated when size > 0.
template <class... A>
void Put(char* buffer, size_t size, const char* format, A... args) {
  if (buffer == nullptr || size == 0) return;
  std::snprintf(buffer, size, format, args...);
}

// The index must be below kPaletteSize; callers check it. Red and blue change places for the text:
// 0x000080ff is written as "#ff8000", which needs 8 bytes with its terminator.
void PutPaletteHex(uint16_t index, char* buffer, size_t size) {
  const uint32_t v = palette_colors[index];
  Put(buffer, size, "#%06x", static_cast<unsigned>(((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF)));
}

}  // namespace

NotesStatus ParseColorName(const char* input, uint16_t* index, uint32_t* value, uint16_t* flags) {
  uint16_t localIndex = 0;
  uint32_t localValue = 0;
  if (index == nullptr) index = &localIndex;
  if (value == nullptr) value = &localValue;
  // Saved before the outputs are cleared, because WINDOWTEXT needs it further down. It is 0 when
  // index is null.
  const uint16_t callerIndex = *index;
  *index = 0;
  *value = 0;
  // An empty text counts as success with index 0 and value 0, and flags are not written.
  if (input == nullptr || input[0] == '\0') return 0;
  char text[kColorTextMax + 1];
  size_t n = strnlen(input, kColorTextMax);
  std::memcpy(text, input, n);
  text[n] = '\0';
  // The short form is widened in the copy ("#f80" becomes "#ff8800"), so that the test for seven
  // characters below takes it.
  if (n == 4 && text[0] == '#' && IsHexText(text + 1, 3)) {
    const char expanded[8] = {'#', text[1], text[1], text[2], text[2], text[3], text[3], '\0'};
    std::memcpy(text, expanded, sizeof expanded);
    n = 7;
  }
  if (EqualsNoCase(text, "transparent")) {
    if (flags != nullptr) *flags = kColorFlagNone;
    return 0;
  }
  int palette = -1;
  // A single word takes this branch and may be bare digits or a named colour. Texts with a blank,
  // or starting with RGB or "#", take the other one, which looks for words inside a longer text.
  if (std::strchr(text, ' ') == nullptr && !StartsNoCase(text, "RGB") && text[0] != '#') {
    if ((n == 3 || n == 6) && IsHexText(text, static_cast<uint16_t>(n))) {
      // Three digits are doubled ("f80" becomes "ff8800"); six overwrite the first six places and
      // leave the terminator.
      char six[7] = {text[0], text[0], text[1], text[1], text[2], text[2], '\0'};
      if (n == 6) std::memcpy(six, text, 6);
      *value = ParseColorValue(six, flags);
      *index = PaletteIndexOfColor(*value);
      return 0;
    }
    palette = FindPaletteWord(text);
    if (palette < 0 && FindWholeWordAlpha(text, "WINDOWTEXT") != nullptr) palette = callerIndex;
    if (palette < 0) {
      for (const named_color_info* row = named_color_table; row->name != nullptr; ++row) {
        // The whole text must equal the name, unlike the palette words, which may stand beside
        // digits or punctuation.
        if (EqualsNoCase(text, row->name)) {
          *index = row->index;
          *value = ParseColorValue(row->digits, flags);
          return 0;
        }
      }
      return ERR_NOT_FOUND;
    }
  } else {
    if (text[0] == '#' && n >= 7) {
      *value = ParseColorValue(text, flags);
      *index = PaletteIndexOfColor(*value);
      return 0;
    }
    // Words go before numbers here: palette word, then COLOR with a number, then rgb(), so
    // "rgb(1,2,3) red" gives the palette's red.
    palette = FindPaletteWord(text);
    if (palette < 0) {
      if (const char* at = FindWholeWordAlpha(text, "COLOR")) {
        const char* p = at + 5;
        while (*p == ' ') ++p;
        // Holds at 65535 so that it fits the index. "text COLOR 300" gives index 300, and COLOR
        // without digits gives 0.
        long number = 0;
        for (; IsDigit(*p); ++p)
          if (number < 0x10000) number = number * 10 + (*p - '0');
        palette = static_cast<int>(number > 0xFFFF ? 0xFFFF : number);
      }
    }
    if (palette < 0) {
      const char* at = FindWholeWordAlpha(text, "RGB");
      // A separate search is needed, since the A after RGB makes the first one fail.
      if (at == nullptr) at = FindWholeWordAlpha(text, "RGBA");
      if (at == nullptr) return ERR_NOT_FOUND;
      *value = ParseColorValue(at, flags);
      *index = PaletteIndexOfColor(*value);
      return 0;
    }
  }
  *index = static_cast<uint16_t>(palette);
  // An index beyond the palette is still reported, with the value left at 0.
  if (palette < kPaletteSize) *value = palette_colors[palette];
  return 0;
}

void FormatNotesColor(uint16_t index, char* buffer, size_t size, int style) {
  if (style == kColorStyleRgb) {
    if (index < 16) {
      Put(buffer, size, "%s", kBasicRgb[index]);
    } else if (index < kPaletteSize) {
      const uint32_t v = palette_colors[index];
      Put(buffer, size, "rgb(%u,%u,%u)", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
    } else {
      Put(buffer, size, "%s", "rgb(0,0,0)");
    }
    return;
  }
  // Names exist only for the 16 basic colours; from 16 on the name style falls to "#rrggbb", as
  // does any style that is neither names nor rgb().
  if (index < 16) {
    if (style == kColorStyleName)
      Put(buffer, size, "%s", client_preference != 0 ? kNotesNames[index] : kWebNames[index]);
    else
      Put(buffer, size, "%s", kBasicHex[index]);
  } else if (index < kPaletteSize) {
    PutPaletteHex(index, buffer, size);
  } else {
    Put(buffer, size, "%s", "#000000");
  }
}

void FormatColorText(uint16_t index, const uint8_t* record, char* buffer, size_t size, int style) {
  // The record's first colour, when the record is long enough to hold it and carries the RGB flag.
  const uint8_t length = record != nullptr ? record[1] : 0;
  // Red, green and blue lie in bytes 4 to 6, so a length of at least 8 keeps them within the
  // record. A null record has length 0 and fails here.
  const bool rgb = length >= 8 && (le::U16(record, 2) & kColorFlagRGB) != 0;
  // The hexadecimal style goes by the palette index even if the record has an RGB colour.
  if (style == kColorStyleHex || !rgb) {
    if (style == kColorStyleName && index >= 16) {
      Put(buffer, size, "COLOR%u", static_cast<unsigned>(index));
      return;
    }
    FormatNotesColor(index, buffer, size, style);
    return;
  }
  const unsigned r = record[4], g = record[5], b = record[6];
  // A name is written only if it loses nothing: the record must hold one colour equal to the
  // palette entry. Index 2 with 255, 0, 0 gives a name; with 250, 0, 0 it gives "rgb(250,0,0)".
  if (style == kColorStyleName && length == 8 && index < 16 && palette_colors[index] == (r | (g << 8) | (b << 16))) {
    FormatNotesColor(index, buffer, size, kColorStyleName);
    return;
  }
  // The second colour is in bytes 10 to 12, after its own flags word at 8. The rgb() style leaves
  // the gradient out.
  if (style == kColorStyleName && length >= 14 && (le::U16(record, 2) & kColorFlagGradient) != 0) {
    Put(buffer, size, "rgb(%u,%u,%u) GRADIENT%u,%u,%u", r, g, b, static_cast<unsigned>(record[10]),
        static_cast<unsigned>(record[11]), static_cast<unsigned>(record[12]));
    return;
  }
  Put(buffer, size, "rgb(%u,%u,%u)", r, g, b);
}

namespace {

// The document record of a form's "$Info" when the value holds one whole; false otherwise.
NotesStatus ReadFormDocument(NOTEHANDLE note, CDDOCUMENT* doc, bool* whole) {
  *whole = false;
  if (note == NULLHANDLE) return ERR_ITEM_NOT_FOUND;
  NotesBlockRef item{}, value{};
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, "$Info", &item, nullptr, &value, &length);
  if (st != NOERROR) return st;
  const auto* p = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  // NOERROR does not mean that a record was read; callers must test *whole.
  if (p == nullptr) return NOERROR;
  // The value starts with a 2-byte type word, which is skipped. The test also keeps the unsigned
  // length - 2 from wrapping around.
  if (length >= 2 + sizeof(CDDOCUMENT)) {
    const void* stored = p + value.block + 2;
    *whole = NotesOdsReadBounded(&stored, length - 2, ODS_CDDOCUMENT, doc, 1) == NOERROR;
  }
  // The record has to be read into doc before this, because the stored pointer is valid only while
  // the pool is locked.
  NotesUnlockHandle(value.pool);
  return NOERROR;
}

}  // namespace

void GetFormPaperColorText(NOTEHANDLE note, char* buffer) {
  if (buffer == nullptr) return;
  // Copies the terminator too, so each early return below leaves a complete text.
  std::memcpy(buffer, "#ffffff", 8);
  CDDOCUMENT doc{};
  bool whole = false;
  ReadFormDocument(note, &doc, &whole);
  if (!whole) return;
  const COLOR_VALUE& c = doc.PaperColorValue;
  // All-zero components are taken as no RGB colour, and the palette indexes decide. PaperColorExt
  // goes first, even when it is 0; if both are 240 or more, "#ffffff" stays.
  if (c.Red == 0 && c.Green == 0 && c.Blue == 0) {
    if (doc.PaperColorExt < kPaletteSize) PutPaletteHex(doc.PaperColorExt, buffer, 8);
    else if (doc.PaperColor < kPaletteSize) PutPaletteHex(doc.PaperColor, buffer, 8);
    return;
  }
  std::snprintf(buffer, 8, "#%.2x%.2x%.2x", c.Red, c.Green, c.Blue);
}

// Defaults are set before reading, so both outputs are valid whatever the status; NOERROR can come
// with the defaults when the item holds no whole record.
NotesStatus GetFormPaperColor(NOTEHANDLE note, uint16_t* index, COLOR_VALUE* value) {
  uint16_t localIndex = 0;
  COLOR_VALUE localValue{};
  if (index == nullptr) index = &localIndex;
  if (value == nullptr) value = &localValue;
  *index = 1;
  *value = COLOR_VALUE{kColorFlagNone, 0, 0, 0, 0};
  CDDOCUMENT doc{};
  bool whole = false;
  NotesStatus st = ReadFormDocument(note, &doc, &whole);
  if (!whole) return st;
  // The RGB flag decides here, so a flagged black is reported as such, whereas
  // GetFormPaperColorText goes by nonzero components. Index and value are taken independently and
  // need not describe the same colour.
  if (doc.PaperColorValue.Flags & kColorFlagRGB) *value = doc.PaperColorValue;
  if (doc.PaperColorExt < kPaletteSize) *index = doc.PaperColorExt;
  else if (doc.PaperColor < kPaletteSize) *index = doc.PaperColor;
  return st;
}
