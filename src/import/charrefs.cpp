// Character references written without their ";", read as browsers read them.
#include "import/charrefs.h"

#include <algorithm>
#include <cstring>

namespace {

// One name that is read without its ";", held without the "&" and compared with case, so "ETH" and
// "eth" are separate rows. LegacyReferenceAt scans the whole table, so the order of the rows is
// free. A code of 0 must not be used, since that is its answer for "no match".
struct LegacyReference {
  const char* name;
  uint16_t code;
};

// The names HTML reads without a ";", with their characters (all of them in Latin-1).
constexpr LegacyReference kLegacy[] = {
    {"AElig", 198}, {"AMP", 38}, {"Aacute", 193}, {"Acirc", 194}, {"Agrave", 192}, {"Aring", 197}, {"Atilde", 195},
    {"Auml", 196}, {"COPY", 169}, {"Ccedil", 199}, {"ETH", 208}, {"Eacute", 201}, {"Ecirc", 202}, {"Egrave", 200},
    {"Euml", 203}, {"GT", 62}, {"Iacute", 205}, {"Icirc", 206}, {"Igrave", 204}, {"Iuml", 207}, {"LT", 60},
    {"Ntilde", 209}, {"Oacute", 211}, {"Ocirc", 212}, {"Ograve", 210}, {"Oslash", 216}, {"Otilde", 213},
    {"Ouml", 214}, {"QUOT", 34}, {"REG", 174}, {"THORN", 222}, {"Uacute", 218}, {"Ucirc", 219}, {"Ugrave", 217},
    {"Uuml", 220}, {"Yacute", 221}, {"aacute", 225}, {"acirc", 226}, {"acute", 180}, {"aelig", 230}, {"agrave", 224},
    {"amp", 38}, {"aring", 229}, {"atilde", 227}, {"auml", 228}, {"brvbar", 166}, {"ccedil", 231}, {"cedil", 184},
    {"cent", 162}, {"copy", 169}, {"curren", 164}, {"deg", 176}, {"divide", 247}, {"eacute", 233}, {"ecirc", 234},
    {"egrave", 232}, {"eth", 240}, {"euml", 235}, {"frac12", 189}, {"frac14", 188}, {"frac34", 190}, {"gt", 62},
    {"iacute", 237}, {"icirc", 238}, {"iexcl", 161}, {"igrave", 236}, {"iquest", 191}, {"iuml", 239}, {"laquo", 171},
    {"lt", 60}, {"macr", 175}, {"micro", 181}, {"middot", 183}, {"nbsp", 160}, {"not", 172}, {"ntilde", 241},
    {"oacute", 243}, {"ocirc", 244}, {"ograve", 242}, {"ordf", 170}, {"ordm", 186}, {"oslash", 248}, {"otilde", 245},
    {"ouml", 246}, {"para", 182}, {"plusmn", 177}, {"pound", 163}, {"quot", 34}, {"raquo", 187}, {"reg", 174},
    {"sect", 167}, {"shy", 173}, {"sup1", 185}, {"sup2", 178}, {"sup3", 179}, {"szlig", 223}, {"thorn", 254},
    {"times", 215}, {"uacute", 250}, {"ucirc", 251}, {"ugrave", 249}, {"uml", 168}, {"uuml", 252}, {"yacute", 253},
    {"yen", 165}, {"yuml", 255}
};

// The names with ";" that begin with a legacy name and go on (written so, "&notin;" is its own character, not
// "&not" followed by "in;"), with their characters.
struct LongerReference {
  const char* name;
  // Markup, not decoded text: numeric references that ReadReferenceAsBrowsers hands out and that
  // have still to be read.
  const char* characters;
};
// Reached only after LegacyReferenceAt found a shorter legacy name at the start, so a row must
// begin with a name of kLegacy to take effect.
constexpr LongerReference kLonger[] = {
    {"centerdot", "&#183;"}, {"copysr", "&#8471;"}, {"divideontimes", "&#8903;"}, {"gtcc", "&#10919;"},
    {"gtcir", "&#10874;"}, {"gtdot", "&#8919;"}, {"gtlPar", "&#10645;"}, {"gtquest", "&#10876;"},
    {"gtrapprox", "&#10886;"}, {"gtrarr", "&#10616;"}, {"gtrdot", "&#8919;"}, {"gtreqless", "&#8923;"},
    {"gtreqqless", "&#10892;"}, {"gtrless", "&#8823;"}, {"gtrsim", "&#8819;"}, {"ltcc", "&#10918;"},
    {"ltcir", "&#10873;"}, {"ltdot", "&#8918;"}, {"lthree", "&#8907;"}, {"ltimes", "&#8905;"},
    {"ltlarr", "&#10614;"}, {"ltquest", "&#10875;"}, {"ltrPar", "&#10646;"}, {"ltri", "&#9667;"},
    {"ltrie", "&#8884;"}, {"ltrif", "&#9666;"}, {"notin", "&#8713;"}, {"notinE", "&#8953;&#824;"},
    {"notindot", "&#8949;&#824;"}, {"notinva", "&#8713;"}, {"notinvb", "&#8951;"}, {"notinvc", "&#8950;"},
    {"notni", "&#8716;"}, {"notniva", "&#8716;"}, {"notnivb", "&#8958;"}, {"notnivc", "&#8957;"},
    {"parallel", "&#8741;"}, {"timesb", "&#8864;"}, {"timesbar", "&#10801;"}, {"timesd", "&#10800;"}
};

// The names whose character is two code points (a letter and a combining mark, or two letters), with them.
constexpr LongerReference kTwoCodePoints[] = {
    {"NotEqualTilde", "&#8770;&#824;"}, {"NotGreaterFullEqual", "&#8807;&#824;"},
    {"NotGreaterGreater", "&#8811;&#824;"}, {"NotGreaterSlantEqual", "&#10878;&#824;"},
    {"NotHumpDownHump", "&#8782;&#824;"}, {"NotHumpEqual", "&#8783;&#824;"},
    {"NotLeftTriangleBar", "&#10703;&#824;"}, {"NotLessLess", "&#8810;&#824;"},
    {"NotLessSlantEqual", "&#10877;&#824;"}, {"NotNestedGreaterGreater", "&#10914;&#824;"},
    {"NotNestedLessLess", "&#10913;&#824;"}, {"NotPrecedesEqual", "&#10927;&#824;"},
    {"NotRightTriangleBar", "&#10704;&#824;"}, {"NotSquareSubset", "&#8847;&#824;"},
    {"NotSquareSuperset", "&#8848;&#824;"}, {"NotSubset", "&#8834;&#8402;"}, {"NotSucceedsEqual", "&#10928;&#824;"},
    {"NotSucceedsTilde", "&#8831;&#824;"}, {"NotSuperset", "&#8835;&#8402;"}, {"ThickSpace", "&#8287;&#8202;"},
    {"acE", "&#8766;&#819;"}, {"bne", "&#61;&#8421;"}, {"bnequiv", "&#8801;&#8421;"}, {"caps", "&#8745;&#65024;"},
    {"cups", "&#8746;&#65024;"}, {"fjlig", "&#102;&#106;"}, {"gesl", "&#8923;&#65024;"},
    {"gvertneqq", "&#8809;&#65024;"}, {"gvnE", "&#8809;&#65024;"}, {"lates", "&#10925;&#65024;"},
    {"lesg", "&#8922;&#65024;"}, {"lvertneqq", "&#8808;&#65024;"}, {"lvnE", "&#8808;&#65024;"},
    {"nGg", "&#8921;&#824;"}, {"nGt", "&#8811;&#8402;"}, {"nGtv", "&#8811;&#824;"}, {"nLl", "&#8920;&#824;"},
    {"nLt", "&#8810;&#8402;"}, {"nLtv", "&#8810;&#824;"}, {"nang", "&#8736;&#8402;"}, {"napE", "&#10864;&#824;"},
    {"napid", "&#8779;&#824;"}, {"nbump", "&#8782;&#824;"}, {"nbumpe", "&#8783;&#824;"},
    {"ncongdot", "&#10861;&#824;"}, {"nedot", "&#8784;&#824;"}, {"nesim", "&#8770;&#824;"}, {"ngE", "&#8807;&#824;"},
    {"ngeqq", "&#8807;&#824;"}, {"ngeqslant", "&#10878;&#824;"}, {"nges", "&#10878;&#824;"},
    {"nlE", "&#8806;&#824;"}, {"nleqq", "&#8806;&#824;"}, {"nleqslant", "&#10877;&#824;"},
    {"nles", "&#10877;&#824;"}, {"notinE", "&#8953;&#824;"}, {"notindot", "&#8949;&#824;"},
    {"nparsl", "&#11005;&#8421;"}, {"npart", "&#8706;&#824;"}, {"npre", "&#10927;&#824;"},
    {"npreceq", "&#10927;&#824;"}, {"nrarrc", "&#10547;&#824;"}, {"nrarrw", "&#8605;&#824;"},
    {"nsce", "&#10928;&#824;"}, {"nsubE", "&#10949;&#824;"}, {"nsubset", "&#8834;&#8402;"},
    {"nsubseteqq", "&#10949;&#824;"}, {"nsucceq", "&#10928;&#824;"}, {"nsupE", "&#10950;&#824;"},
    {"nsupset", "&#8835;&#8402;"}, {"nsupseteqq", "&#10950;&#824;"}, {"nvap", "&#8781;&#8402;"},
    {"nvge", "&#8805;&#8402;"}, {"nvgt", "&#62;&#8402;"}, {"nvle", "&#8804;&#8402;"}, {"nvlt", "&#60;&#8402;"},
    {"nvltrie", "&#8884;&#8402;"}, {"nvrtrie", "&#8885;&#8402;"}, {"nvsim", "&#8764;&#8402;"},
    {"race", "&#8765;&#817;"}, {"smtes", "&#10924;&#65024;"}, {"sqcaps", "&#8851;&#65024;"},
    {"sqcups", "&#8852;&#65024;"}, {"varsubsetneq", "&#8842;&#65024;"}, {"varsubsetneqq", "&#10955;&#65024;"},
    {"varsupsetneq", "&#8843;&#65024;"}, {"varsupsetneqq", "&#10956;&#65024;"}, {"vnsub", "&#8834;&#8402;"},
    {"vnsup", "&#8835;&#8402;"}, {"vsubnE", "&#10955;&#65024;"}, {"vsubne", "&#8842;&#65024;"},
    {"vsupnE", "&#10956;&#65024;"}, {"vsupne", "&#8843;&#65024;"}
};

// The characters of the bytes 0x80 to 0x9F in windows-1252 (0: the byte has none there).
constexpr uint16_t kWindows1252High[32] = {
    8364, 0, 8218, 402, 8222, 8230, 8224, 8225, 710, 8240, 352, 8249, 338, 0, 381, 0, 0, 8216, 8217, 8220, 8221, 8226, 8211, 8212, 732, 8482, 353, 8250, 339, 0, 382, 376};

// A row of kReferenceNames. DecodeCharacterReferences searches that table by halves with strcmp,
// so the rows must stay sorted by byte value (capitals before small letters).
struct CharacterReferenceName {
  const char* name;
  // Copied into the decoded text as it stands, so it holds the characters themselves, unlike
  // LongerReference::characters.
  const char* characters;
};
#include "import/charrefnames.inc"

// Appends one code point as one to four bytes, for example 8364 (0x20AC) as E2 82 AC. Surrogates
// and values above 0x10FFFF are not checked here; NumericReferenceCharacter replaces them before
// its result comes here.
void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Compares plain ranges, so the locale has no say and a negative value or a byte above 0x7F simply
// gives false.
bool IsAsciiAlnum(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Finds the longest legacy name that begins the given text, which need not be zero-terminated.
// "notit" gives 172 with length 3; without a match both the code and the length are 0.
uint32_t LegacyReferenceAt(const char* name, size_t size, size_t* length) {
  uint32_t code = 0;
  size_t best = 0;
  for (const LegacyReference& r : kLegacy) {
    const size_t n = std::strlen(r.name);
    // The size is tested before memcmp, which would otherwise read past the end of a short text.
    if (n > best && n <= size && std::memcmp(name, r.name, n) == 0) {
      best = n;
      code = r.code;
    }
  }
  if (length != nullptr) *length = best;
  return code;
}

bool ReadReferenceAsBrowsers(const std::string& name, int next, bool inAttribute, uint32_t* skip, std::string* out) {
  if (name.empty() && next == '#') return false;  // a numeric reference
  size_t length = 0;
  const uint32_t code = LegacyReferenceAt(name.data(), name.size(), &length);
  if (next == ';' && !name.empty()) {
    // Searched before the test for a legacy name, because most of these names begin with none and
    // would be returned to the parser there. "&bne;" gives skip 5: the name, the "&" and the ";".
    for (const LongerReference& r : kTwoCodePoints)
      if (name == r.name) {
        *skip = static_cast<uint32_t>(name.size() + 2);
        *out = r.characters;
        return true;
      }
    // A name with its ";": the parser reads it, unless it is a legacy name that goes on as no name does
    // ("&notit;" is "&not" followed by "it;").
    if (code == 0 || length == name.size()) return false;
    // The whole name must match: "&notin;" is replaced with skip 7, while "&notit;" matches no row
    // and goes on below as "&not" with "it;" left over.
    for (const LongerReference& r : kLonger)
      if (name == r.name) {
        *skip = static_cast<uint32_t>(name.size() + 2);
        *out = r.characters;
        return true;
      }
  }
  // The character right after the legacy name: the "i" of "notit", or next when the name is used
  // up.
  const int after = length < name.size() ? static_cast<unsigned char>(name[length]) : next;
  if (code == 0 || (inAttribute && (IsAsciiAlnum(after) || after == '='))) {
    // No reference: the "&" is a character of the text.
    *skip = 1;
    *out = "&amp;";
    return true;
  }
  *skip = static_cast<uint32_t>(1 + length);
  *out = "&#" + std::to_string(code) + ";";
  return true;
}

uint32_t NumericReferenceCharacter(uint64_t number) {
  // 0, surrogates and numbers past the last code point become U+FFFD, the replacement character.
  if (number == 0 || number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF)) return 0xFFFD;
  // Numbers in this range are read as windows-1252 bytes: 150 gives 8211, the en dash. The five
  // bytes without a character there, such as 0x81, keep their number.
  if (number >= 0x80 && number <= 0x9F && kWindows1252High[number - 0x80] != 0) return kWindows1252High[number - 0x80];
  return static_cast<uint32_t>(number);
}

// Takes one more digit into number. A character that is no digit in the current base returns false
// and changes nothing, so hex must be set before the first call.
bool ReferenceDigits::Add(int c) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
  if (d < 0) return false;
  // Held at 0x110000, one above the last code point, so a long row of digits can't overflow and
  // wrap round to a valid character; NumericReferenceCharacter turns the held value into U+FFFD.
  number = std::min<uint64_t>(number * (hex ? 16 : 10) + static_cast<uint64_t>(d), 0x110000);
  // Counts leading zeros too, which tells "&#0;" (one digit) from "&#;" (none).
  ++count;
  return true;
}

// Tab, line feed, form feed and carriage return are the control characters below 0x20 that don't
// count as unshown.
bool IsUnshownControl(uint32_t code) {
  if (code < 0x20) return code != '\t' && code != '\n' && code != '\f' && code != '\r';
  return code >= 0x7F && code <= 0x9F;
}

// Decodes to final UTF-8 text in one pass from left to right. What was written is not read again,
// so "&#38;lt;" gives "&lt;" and not "<". There is no attribute rule here as in
// ReadReferenceAsBrowsers.
std::string DecodeCharacterReferences(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    size_t j = i + 1;
    if (j < length && text[j] == '#') {
      ++j;
      ReferenceDigits digits;
      digits.hex = j < length && (text[j] == 'x' || text[j] == 'X');
      if (digits.hex) ++j;
      while (j < length && digits.Add(static_cast<unsigned char>(text[j]))) ++j;
      if (digits.count == 0) {  // no digits: no reference
        // Only the "&" is copied; the following turns copy the "#" and what comes after it as
        // ordinary text.
        out.push_back(text[i++]);
        continue;
      }
      // The ";" is optional: "&#65;" and "&#65" before a space both give "A".
      if (j < length && text[j] == ';') ++j;
      const uint32_t code = NumericReferenceCharacter(digits.number);
      // Tab and form feed become a space and unshown controls are dropped, but the reference is
      // consumed in each case.
      if (code == '\t' || code == '\f') out.push_back(' ');
      else if (!IsUnshownControl(code)) AppendUtf8(code, &out);
      i = j;
      continue;
    }
    while (j < length && j - i <= 32 && IsAsciiAlnum(static_cast<unsigned char>(text[j]))) ++j;
    // The scan stops after 32 characters. A longer run is cut before a letter or digit, so the ";"
    // test fails and only a legacy name at its start can still match.
    const std::string name(text + i + 1, j - i - 1);
    if (j < length && text[j] == ';' && !name.empty()) {
      const auto* end = std::end(kReferenceNames);
      const auto* at = std::lower_bound(std::begin(kReferenceNames), end, name,
                                        [](const CharacterReferenceName& r, const std::string& n) {
                                          return std::strcmp(r.name, n.c_str()) < 0;
                                        });
      // lower_bound gives the first row not below the name, which may be a different name or the
      // end, hence both tests.
      if (at != end && name == at->name) {
        // "&Tab;" becomes a space, as "&#9;" does above.
        out += name == "Tab" ? " " : at->characters;
        i = j + 1;
        continue;
      }
    }
    // Reached without a ";" or with a name the table lacks: a legacy name at the start still
    // counts.
    size_t legacy = 0;
    const uint32_t code = LegacyReferenceAt(name.data(), name.size(), &legacy);
    if (code == 0) {
      out.push_back(text[i++]);
      continue;
    }
    AppendUtf8(code, &out);
    // Steps over the "&" and the legacy name only, so the "it;" of "&notit;" is copied as text by
    // the next turns.
    i += 1 + legacy;
  }
  return out;
}
