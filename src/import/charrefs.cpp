// Character references written without their ";", read as browsers read them.
#include "import/charrefs.h"

#include <cstring>

namespace {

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
  const char* characters;
};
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

bool IsAsciiAlnum(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

uint32_t LegacyReferenceAt(const char* name, size_t size, size_t* length) {
  uint32_t code = 0;
  size_t best = 0;
  for (const LegacyReference& r : kLegacy) {
    const size_t n = std::strlen(r.name);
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
    // A name with its ";": the parser reads it, unless it is a legacy name that goes on as no name does
    // ("&notit;" is "&not" followed by "it;").
    if (code == 0 || length == name.size()) return false;
    for (const LongerReference& r : kLonger)
      if (name == r.name) {
        *skip = static_cast<uint32_t>(name.size() + 2);
        *out = r.characters;
        return true;
      }
  }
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
