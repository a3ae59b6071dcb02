// Folder session/: character sets by name, and whole texts read from them (see charsetnames.h).
#include "session/charsetnames.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/text/charset.h"
#include "session/colors.h"
#include "session/nocase.h"

namespace {

constexpr uint16_t kCsidUtf7 = 170;

// The names mail programs write for the character sets the platform has ids for (the IANA names and their common
// aliases), where the library's own names differ.
struct MailCharsetAlias {
  uint16_t csid;
  const char* names[9];
};
constexpr MailCharsetAlias kMailCharsetAliases[] = {
    {28, {"Shift_JIS", "Shift-JIS", "SJIS", "x-sjis", "MS_Kanji", "csShiftJIS", "Windows-31J", "CP932", "x-ms-cp932"}},
    {3301, {"EUC-JP", "x-euc-jp", "EUCJP", "csEUCPkdFmtJapanese"}},
    {3276, {"csISO2022JP"}},
    {3302, {"EUC-TW", "x-euc-tw"}},
    {27, {"CP936", "x-gbk", "EUC-CN", "x-euc-cn", "csGB2312", "GB_2312-80"}},
    {26, {"Big-5", "x-big5", "csBig5", "CN-BIG5"}},
    {3303, {"ks_c_5601-1989", "csEUCKR"}},
    {33, {"ISO-8859-2", "ISO_8859-2", "ISO_8859-2:1987", "latin2", "l2", "iso-ir-101", "csISOLatin2"}},
    {34, {"ISO-8859-3", "ISO_8859-3", "ISO_8859-3:1988", "latin3", "l3", "iso-ir-109", "csISOLatin3"}},
    {35, {"ISO-8859-4", "ISO_8859-4", "ISO_8859-4:1988", "latin4", "l4", "iso-ir-110", "csISOLatin4"}},
    {36, {"ISO-8859-5", "ISO_8859-5", "ISO_8859-5:1988", "cyrillic", "iso-ir-144", "csISOLatinCyrillic"}},
    {37, {"ISO-8859-6", "ISO_8859-6", "ISO_8859-6:1987", "arabic", "iso-ir-127", "ECMA-114", "ASMO-708",
          "csISOLatinArabic"}},
    {38, {"ISO-8859-7", "ISO_8859-7", "ISO_8859-7:1987", "greek", "greek8", "iso-ir-126", "ELOT_928", "ECMA-118",
          "csISOLatinGreek"}},
    {39, {"ISO-8859-8", "ISO_8859-8", "ISO_8859-8:1988", "hebrew", "iso-ir-138", "csISOLatinHebrew"}},
    {3356, {"ISO-8859-8-I", "ISO_8859-8-I", "csISO88598I"}},
    {3357, {"ISO-8859-8-E", "ISO_8859-8-E", "csISO88598E"}},
    {40, {"ISO_8859-9", "ISO_8859-9:1989", "latin5", "l5", "iso-ir-148", "csISOLatin5"}},
    {3311, {"ISO-8859-10", "ISO_8859-10", "ISO_8859-10:1992", "latin6", "l6", "iso-ir-157", "csISOLatin6"}},
    {3308, {"KOI8-R", "csKOI8R"}},
    {144, {"TIS-620", "TIS620"}},
    {85, {"cp1255", "x-cp1255"}},
    {3310, {"windows-1258", "cp1258"}},
    {64, {"IBM037", "cp037", "ebcdic-cp-us", "csIBM037"}},
    {31, {"ANSI_X3.4-1968", "ANSI_X3.4-1986", "cp367", "csASCII"}},
};

// The set's own bytes for an LMBCS text (empty when the set cannot be loaded).
std::string EncodedIn(uint16_t csid, const char* lmbcs, size_t length) {
  NotesCharsetInfo info = 0;
  if (NotesLoadCharset(csid, &info) != NOERROR) return std::string();
  char out[64];
  uint16_t n = sizeof out;
  const NotesStatus st =
      NotesTranslateCharset(lmbcs, static_cast<uint16_t>(length), out, &n, kTranslateLmbcsToSet, info);
  NotesUnloadCharset(info);
  return st == NOERROR ? std::string(out, n) : std::string();
}

// The LMBCS text of bytes in the set ("" when it cannot be read).
std::string DecodedFrom(NotesCharsetInfo info, const char* bytes, size_t length) {
  char out[64];
  uint16_t n = sizeof out;
  if (NotesTranslateCharset(bytes, static_cast<uint16_t>(length), out, &n, kTranslateSetToLmbcs, info) != NOERROR)
    return std::string();
  return std::string(out, n);
}

// A byte order mark at the start of text in a UTF-16 or UTF-32 set: the id of the set of the mark's order, and
// the mark's length; csid and 0 otherwise. (Text named without its order is read big-endian without a mark.)
uint16_t OrderOfMark(uint16_t csid, const char* text, size_t length, size_t* markLength) {
  *markLength = 0;
  auto named = [](const char* name) { return CharsetIdOfName(name, 0); };
  const bool wide32 = csid == named("UTF-32") || csid == named("UTF-32BE") || csid == named("UTF-32LE");
  const bool wide16 = !wide32 && (csid == CSID_UNICODE || csid == named("UTF-16") || csid == named("UTF-16BE") ||
                                  csid == named("UTF-16LE"));
  if (wide32 && length >= 4) {
    *markLength = 4;
    if (std::memcmp(text, "\0\0\xFE\xFF", 4) == 0) return named("UTF-32BE");
    if (std::memcmp(text, "\xFF\xFE\0\0", 4) == 0) return named("UTF-32LE");
  }
  if (wide16 && length >= 2) {
    *markLength = 2;
    if (std::memcmp(text, "\xFE\xFF", 2) == 0) return named("UTF-16BE");
    if (std::memcmp(text, "\xFF\xFE", 2) == 0) return named("UTF-16LE");
  }
  *markLength = 0;
  return csid;
}

}  // namespace

uint16_t CharsetIdOfName(const char* name, uint16_t defaultCsid) {
  if (name == nullptr || name[0] == '\0') return defaultCsid;
  const uint16_t own = CharsetToCSID(name, 0);
  if (own != 0) return own;
  for (const MailCharsetAlias& row : kMailCharsetAliases)
    for (const char* alias : row.names)
      if (alias != nullptr && EqualsNoCase(alias, name)) return row.csid;
  uint16_t csid = 0;
  if (NotesCharsetIdOfName(name, &csid) == NOERROR && csid != 0) return csid;
  return defaultCsid;
}

bool CharsetKeepsAscii(uint16_t csid) {
  static const char kProbe[] = "Az09 \t\r\n<>&\"';,=/+-_.:?!()[]{}#%";
  const size_t n = sizeof kProbe - 1;
  return EncodedIn(csid, kProbe, n) == std::string(kProbe, n);
}

bool CharsetReadsA0AsNbsp(uint16_t csid) {
  NotesCharsetInfo info = 0;
  if (NotesLoadCharset(csid, &info) != NOERROR) return false;
  const std::string lmbcs = DecodedFrom(info, "\xA0", 1);
  NotesUnloadCharset(info);
  // The platform's LMBCS form of U+00A0 is the one its own translation gives for UTF-8 C2 A0.
  char nbsp[8];
  uint16_t n = sizeof nbsp;
  if (NotesTranslateText(kTranslateFromNative, "\xC2\xA0", 2, nbsp, &n) != NOERROR) return false;
  return lmbcs == std::string(nbsp, n);
}

NotesStatus CharsetTextToUtf8(uint16_t csid, const char* text, size_t length, std::string* out) {
  out->clear();
  NotesCharsetInfo info = 0;
  if (NotesLoadCharset(csid, &info) != NOERROR) return 257;
  size_t at = 0;
  const uint16_t ordered = OrderOfMark(csid, text, length, &at);
  if (ordered != csid) {
    NotesUnloadCharset(info);
    info = 0;
    if (NotesLoadCharset(ordered, &info) != NOERROR) return 257;
  }
  const bool lineEnds = CharsetKeepsAscii(ordered);
  // UTF-7 is cut after a byte that is neither base64 nor "+": a run of base64 never goes on across the cut.
  const bool utf7 = ordered == kCsidUtf7;
  auto runByte = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  // Pieces of at most 8,000 bytes and 1,900 characters fit the translation's 16-bit lengths in LMBCS and UTF-8.
  constexpr size_t kPiece = 8000;
  std::vector<char> mid(65535), utf(65535);
  out->reserve(length + length / 2);
  while (at < length) {
    size_t n = std::min(kPiece, length - at);
    if (at + n < length) {
      const char* lf = nullptr;
      if (lineEnds || utf7) {
        for (size_t i = n; i-- > 0;) {
          if (lineEnds ? text[at + i] == '\n' : !runByte(text[at + i])) {
            lf = text + at + i;
            break;
          }
        }
      }
      // A run longer than a piece (a line of ideographs) goes on to its end, which three bytes of output a byte
      // still fit.
      for (size_t i = n; utf7 && lf == nullptr && i < std::min<size_t>(20000, length - at); ++i)
        if (!runByte(text[at + i])) lf = text + at + i;
      uint16_t bytes = 0;
      if (lf != nullptr) {
        n = static_cast<size_t>(lf - (text + at)) + 1;
      } else if (NotesCharBytes(info, text + at, static_cast<uint16_t>(n), 1900, &bytes) == NOERROR && bytes > 0 &&
                 bytes <= n) {
        n = bytes;
      }
    }
    uint16_t midLength = static_cast<uint16_t>(mid.size());
    NotesTranslateCharset(text + at, static_cast<uint16_t>(n), mid.data(), &midLength, kTranslateSetToLmbcs, info);
    uint16_t utfLength = static_cast<uint16_t>(utf.size());
    NotesTranslateCharset(mid.data(), midLength, utf.data(), &utfLength, kTranslateLmbcsToUtf8, lmbcs);
    out->append(utf.data(), utfLength);
    at += n;
  }
  NotesUnloadCharset(info);
  return 0;
}
