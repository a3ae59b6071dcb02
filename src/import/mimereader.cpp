// Folder import/: the HTML and MIME import.
//
// The reader of native MIME bodies (see mimereader.h).
#include "import/mimereader.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "import/walkstate.h"
#include "media/attachments.h"
#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "session/base64.h"
#include "session/charsetnames.h"
#include "session/colors.h"
#include "session/escape.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

constexpr uint32_t kPartBodyInObject = 0x4;  // the body area names the attachment that holds the body
constexpr size_t kHintNameMax = 20;

thread_local std::string t_hint;

// HTML 4 names of the Latin-1 characters 0xA0 to 0xFF.
const char* const kLatin1Entities[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

void PutEntity(std::string* out, uint8_t byte) {
  if (byte >= 0xA0) {
    *out += '&';
    *out += kLatin1Entities[byte - 0xA0];
    *out += ';';
  } else {
    char b[16];
    std::snprintf(b, sizeof b, "&#%u;", static_cast<unsigned>(byte));
    *out += b;
  }
}

// Continuation bytes a UTF-8 lead byte announces (0: not a lead byte).
int SequenceLength(uint8_t c) {
  if (c >= 0xC2 && c <= 0xDF) return 1;
  if (c >= 0xE0 && c <= 0xEF) return 2;
  if (c >= 0xF0 && c <= 0xF4) return 3;
  return 0;
}
bool IsContinuation(uint8_t c) { return c >= 0x80 && c <= 0xBF; }

size_t FindNoCase(const std::string& text, const char* what, size_t from = 0) {
  const size_t m = std::strlen(what);
  for (size_t i = from; i + m <= text.size(); ++i)
    if (NoCaseCmpN(text.c_str() + i, what, m) == 0) return i;
  return std::string::npos;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One stored part: its header word fields and its three texts.
struct PartView {
  uint32_t flags = 0;
  uint8_t type = 0;
  std::string boundary, headers, body;
};

bool ReadPart(const uint8_t* value, uint32_t length, PartView* part) {
  const uint16_t ods = NotesOdsLength(ODS_MIME_PART);
  if (value == nullptr || length < ods) return false;
  MIME_PART header{};
  const void* stored = value;
  if (NotesOdsReadBounded(&stored, length, ODS_MIME_PART, &header, 1) != NOERROR) return false;
  const uint32_t room = length - ods;
  if (header.ByteCount > room || static_cast<uint32_t>(header.BoundaryLength) + header.HeadersLength > header.ByteCount)
    return false;
  const char* text = reinterpret_cast<const char*>(value) + ods;
  part->flags = header.Flags;
  part->type = header.PartType;
  part->boundary.assign(text, header.BoundaryLength);
  part->headers.assign(text + header.BoundaryLength, header.HeadersLength);
  part->body.assign(text + header.BoundaryLength + header.HeadersLength,
                    header.ByteCount - header.BoundaryLength - header.HeadersLength);
  return true;
}

// The attachment name a body kept in an object holds, or "" when the body area is the body itself.
std::string ObjectName(const PartView& part) {
  if (!(part.flags & kPartBodyInObject)) return std::string();
  std::string name = part.body.substr(0, strnlen(part.body.c_str(), part.body.size()));
  if (name.size() > 255) name.resize(255);
  if (name.find('<') != std::string::npos) return std::string();
  return name;
}

// Calls visit(value, length) for each value of the item in order until it returns something other than 546;
// returns that, or 546 when every value was skipped. *walk receives the walk's own status (0, or the first
// lookup's failure).
template <class Visit>
NotesStatus WalkParts(NOTEHANDLE note, const char* itemName, NotesStatus* walk, Visit visit) {
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  *walk = 0;
  NotesStatus st = NotesGetItemInfo(note, itemName, &item, &type, &value, &length);
  if (st != NOERROR) {
    *walk = st;
    return kMimeNotThisPart;
  }
  for (; st == NOERROR; st = NotesGetNextItemInfo(note, item, itemName, &item, &type, &value, &length)) {
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr) continue;
    std::vector<uint8_t> copy;
    if (length > 2) copy.assign(base + value.block + 2, base + value.block + length);
    NotesUnlockHandle(value.pool);
    const NotesStatus r = visit(type, copy.data(), static_cast<uint32_t>(copy.size()));
    if (r != kMimeNotThisPart) return r;
  }
  return kMimeNotThisPart;
}

// The value of a header field after "name:" (its folded lines joined), or "" when the field is absent.
std::string HeaderField(const std::string& headers, const char* name) {
  const size_t n = std::strlen(name);
  size_t line = 0;
  while (line < headers.size()) {
    if (NoCaseCmpN(headers.c_str() + line, name, n) == 0 && line + n < headers.size() && headers[line + n] == ':') {
      std::string value;
      size_t at = line + n + 1;
      while (at < headers.size()) {
        const size_t eol = headers.find('\n', at);
        const size_t end = eol == std::string::npos ? headers.size() : eol;
        value.append(headers, at, end - at);
        if (eol == std::string::npos || eol + 1 >= headers.size() ||
            (headers[eol + 1] != ' ' && headers[eol + 1] != '\t'))
          break;
        at = eol + 1;
      }
      std::string clean;
      for (char c : value)
        if (c != '\r' && c != '\n') clean += c;
      return clean;
    }
    const size_t eol = headers.find('\n', line);
    if (eol == std::string::npos) break;
    line = eol + 1;
  }
  return std::string();
}

enum class Transfer { kNone, kQuotedPrintable, kBase64, kBinary };

Transfer TransferOf(const std::string& headers) {
  const std::string value = HeaderField(headers, "Content-Transfer-Encoding");
  size_t qp = FindNoCase(value, "quoted-printable"), b64 = FindNoCase(value, "base64"), bin = FindNoCase(value, "binary");
  size_t first = std::min(qp, std::min(b64, bin));
  if (first == std::string::npos) return Transfer::kNone;
  if (first == qp) return Transfer::kQuotedPrintable;
  if (first == b64) return Transfer::kBase64;
  return Transfer::kBinary;
}

// The charset parameter: after an optional quote, up to a line end, quote, "<", ">", and when unquoted a blank or
// ";"; at most 20 characters. "" without one.
std::string CharsetOf(const std::string& headers) {
  const size_t at = FindNoCase(headers, "charset=");
  if (at == std::string::npos) return std::string();
  size_t i = at + 8;
  char quote = 0;
  if (i < headers.size() && (headers[i] == '\'' || headers[i] == '"')) quote = headers[i++];
  std::string name;
  for (; i < headers.size() && name.size() < kHintNameMax; ++i) {
    const char c = headers[i];
    if (c == '\r' || c == '\n' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '\0') break;
    if (!quote && (c == ' ' || c == '\t' || c == ';')) break;
    name += c;
  }
  return name;
}

// Sets with characters of more than one byte, where 0xA0 may be part of a character.
bool MultiByteSet(uint16_t csid) {
  switch (csid) {
    case 23: case 26: case 27: case 28: case 160: case 170: case 3276: case 3277: case 3301: case 3302: case 3303:
    case 3304:
      return true;
    default:
      return false;
  }
}

struct DecodeRules {
  bool utf8 = true;       // UTF-8 mode
  bool plain = false;     // a plain-text part
  bool nbsp = true;       // an encoded 0xA0 may become "&nbsp;"
  bool shifts = false;    // a 7-bit set with shift sequences (ISO-2022-JP), translated after the decoding
};

// The markup characters of a plain-text part are escaped, but not inside the two-byte mode of a set with shift
// sequences, where "<", ">" and "&" are halves of characters ("\x1b$B3&" is one ideograph): that mode begins
// with ESC "$" and ends with ESC "(".
class MarkupEscape {
 public:
  explicit MarkupEscape(const DecodeRules& rules) : rules_(rules) {}
  // Called for every byte below 0x80 of the decoded text, in order: whether it is written as a reference.
  bool Escapes(uint8_t c) {
    if (rules_.shifts) {
      if (after_escape_) {
        if (c == '$') two_byte_ = true;
        else if (c == '(') two_byte_ = false;
      }
      after_escape_ = c == 0x1B;
    }
    return rules_.plain && !two_byte_ && (c == '<' || c == '>' || c == '&');
  }

 private:
  const DecodeRules& rules_;
  bool after_escape_ = false;
  bool two_byte_ = false;
};

// A byte of the text that is subject to the character rules. `follows(k)` answers whether the k-th next byte of
// the input is a continuation byte.
template <class Follows>
void PutByte(std::string* out, uint8_t c, const DecodeRules& rules, MarkupEscape* markup, int* pending, bool mayNbsp,
             Follows follows) {
  if (*pending > 0 && IsContinuation(c)) {
    *out += static_cast<char>(c);
    --*pending;
    return;
  }
  *pending = 0;
  if (c < 0x80) {
    if (markup->Escapes(c)) {
      *out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&amp;";
      return;
    }
    *out += static_cast<char>(c);
    return;
  }
  if (c == 0xA0 && mayNbsp) {
    *out += "&nbsp;";
    return;
  }
  if (!rules.utf8) {
    *out += static_cast<char>(c);
    return;
  }
  const int n = SequenceLength(c);
  bool whole = n > 0;
  for (int k = 1; whole && k <= n; ++k) whole = follows(k);
  if (whole) {
    *out += static_cast<char>(c);
    *pending = n;
    return;
  }
  PutEntity(out, c);
}

// "<br />" where the room rule allows it, else a blank.
void PutBreak(std::string* out, size_t inputPosition, const char* text, size_t n) {
  const size_t at = out->size();
  if (at < inputPosition || at + n < 2 * inputPosition) *out += text;
  else *out += ' ';
}

// A line end of the part's text. Markup keeps it as a line end: a script or style sheet reads its lines (a "//"
// comment ends with its line), and a write-back prints them as they were. In a plain-text part it is a blank and a
// NUL that the caller removes.
void PutLineEnd(std::string* out, const DecodeRules& rules) {
  if (rules.plain) {
    *out += ' ';
    *out += '\0';
  } else {
    *out += '\n';
  }
}

std::string DecodeQuotedPrintable(std::string_view in, const DecodeRules& rules) {
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  MarkupEscape markup(rules);
  size_t i = 0;
  if (in.size() >= 9 && NoCaseCmpN(in.data(), "=EF=BB=BF", 9) == 0) i = 9;
  // The value of the byte at j (raw, or an escape), skipping soft breaks; -1 at the end. *next: where it ends.
  auto byteAt = [&](size_t j, size_t* next) -> int {
    while (j < in.size()) {
      if (in[j] == '=' && j + 1 < in.size() && (in[j + 1] == '\r' || in[j + 1] == '\n')) {
        j += in[j + 1] == '\r' && j + 2 < in.size() && in[j + 2] == '\n' ? 3 : 2;
        continue;
      }
      if (in[j] == '=' && j + 2 < in.size() && Hex(in[j + 1]) >= 0 && Hex(in[j + 2]) >= 0) {
        *next = j + 3;
        return Hex(in[j + 1]) * 16 + Hex(in[j + 2]);
      }
      *next = j + 1;
      return static_cast<uint8_t>(in[j]);
    }
    return -1;
  };
  int pending = 0;
  // Markup text: a stretch of raw ASCII bytes other than "=", CR and TAB is copied as it stands.
  const bool copyAscii = !rules.plain && !rules.shifts;
  while (i < in.size()) {
    if (copyAscii) {
      size_t j = i;
      while (j < in.size() && static_cast<uint8_t>(in[j]) < 0x80 && in[j] != '=' && in[j] != '\r' && in[j] != '\t') ++j;
      if (j > i) {
        out.append(in.data() + i, j - i);
        pending = j - i >= static_cast<size_t>(pending) ? 0 : pending - static_cast<int>(j - i);
        i = j;
        continue;
      }
    }
    const char c = in[i];
    if (c == '=') {
      if (i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {  // soft line break
        i += in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n' ? 3 : 2;
        continue;
      }
      if (i + 2 < in.size() && Hex(in[i + 1]) >= 0 && Hex(in[i + 2]) >= 0) {
        const uint8_t v = static_cast<uint8_t>(Hex(in[i + 1]) * 16 + Hex(in[i + 2]));
        i += 3;
        if (v == 0x0D && i + 2 < in.size() && in[i] == '=' && in[i + 1] == '0' && (in[i + 2] == 'A' || in[i + 2] == 'a')) {
          // An encoded line end is a line end of the text, as a raw one is.
          i += 3;
          PutLineEnd(&out, rules);
          pending = 0;
          continue;
        }
        const size_t from = i;
        PutByte(&out, v, rules, &markup, &pending, rules.nbsp, [&](int k) {
          size_t j = from, next = from;
          int b = -1;
          for (int m = 0; m < k; ++m) {
            b = byteAt(j, &next);
            j = next;
          }
          return b >= 0 && IsContinuation(static_cast<uint8_t>(b));
        });
        continue;
      }
      out += '=';
      ++i;
      continue;
    }
    if (c == '\r') {  // a hard line end (a soft one was taken above)
      PutLineEnd(&out, rules);
      ++i;
      if (i < in.size() && in[i] == '\n') ++i;
      pending = 0;
      continue;
    }
    if (c == '\t') {
      out += "   ";
      ++i;
      continue;
    }
    const uint8_t u = static_cast<uint8_t>(c);
    ++i;
    if (u < 0x80 && markup.Escapes(u)) {
      out += u == '<' ? "&lt;" : u == '>' ? "&gt;" : "&amp;";
      continue;
    }
    // Raw bytes are copied; a raw lead byte still opens a sequence for the escapes that follow.
    out += c;
    pending = (rules.utf8 && pending == 0) ? SequenceLength(u) : (pending > 0 ? pending - 1 : 0);
  }
  return out;
}

// Base64 (already decoded) and unencoded bodies.
std::string DecodeText(std::string_view in, const DecodeRules& rules, bool base64) {
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  MarkupEscape markup(rules);
  int pending = 0;
  // Markup text: a stretch of ASCII bytes other than CR and TAB is copied as it stands.
  const bool copyAscii = !rules.plain && !rules.shifts;
  for (size_t i = 0; i < in.size(); ++i) {
    if (copyAscii) {
      size_t j = i;
      while (j < in.size() && static_cast<uint8_t>(in[j]) < 0x80 && in[j] != '\r' && in[j] != '\t') ++j;
      if (j > i) {
        out.append(in.data() + i, j - i);
        pending = 0;
        i = j - 1;
        continue;
      }
    }
    const uint8_t c = static_cast<uint8_t>(in[i]);
    const bool lineFeedBreak = c == '\n' && rules.plain;  // a plain text with LF line ends
    if (c == '\r' || lineFeedBreak) {
      if (rules.plain) {
        out += ' ';
        PutBreak(&out, i, "<br />", 6);
      } else {
        out += '\n';
      }
      if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      pending = 0;
      continue;
    }
    if (c == '\t' && !base64) {
      PutBreak(&out, i, "   ", 3);
      continue;
    }
    const bool mayNbsp = base64 ? rules.nbsp : rules.utf8;
    PutByte(&out, c, rules, &markup, &pending, mayNbsp, [&](int k) {
      return i + k < in.size() && IsContinuation(static_cast<uint8_t>(in[i + k]));
    });
  }
  return out;
}

std::string DecodeBinary(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r') {
      out += '\n';
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
      continue;
    }
    out += in[i];
  }
  return out;
}

// The bytes of a quoted-printable body, soft line breaks dropped and each line break of the body (CR LF or LF)
// one LF byte, as the encoders of text in sets such as UTF-16 mean it.
std::string QuotedPrintableBytes(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else if (in[i] != '=') {
      out += in[i];
    } else if (i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {
      i += in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n' ? 2 : 1;
    } else if (i + 2 < in.size() && Hex(in[i + 1]) >= 0 && Hex(in[i + 2]) >= 0) {
      out += static_cast<char>(Hex(in[i + 1]) * 16 + Hex(in[i + 2]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

// A name from a message as a log line shows it: bytes outside printable ASCII become "?".
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  out.resize(Base64Decode(text.data(), reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(text.size()),
                          static_cast<uint32_t>(out.size())));
  return out;
}

}  // namespace

const std::string& MimeCharsetHint() { return t_hint; }

void FreeInlineImages(inlineimage_info* list) {
  while (list != nullptr) {
    inlineimage_info* next = list->next;
    std::free(list->data);
    std::free(list->content_id);
    std::free(list->attachment_name);
    std::free(list->alternate_name);
    std::free(list->file_name);
    std::free(list);
    list = next;
  }
}

NotesStatus DecodeMimePart(NOTEHANDLE note, const uint8_t* value, uint32_t length, const char* contentType,
                           std::string* text) {
  PartView part;
  if (!ReadPart(value, length, &part) || part.type != kMimePartBody) return kMimeNoPart;
  DecodeRules rules;
  // Every text type but HTML is read as plain text.
  const bool wantsPlain = contentType != nullptr && NoCaseCmpN(contentType, "text/", 5) == 0 &&
                          NoCaseCmp(contentType, "text/html") != 0;
  // A part whose header text names no type ("Content-Type: type/subtype") is plain text, a message's default.
  const bool typed =
      part.headers.size() > 3 && HeaderField(part.headers, "Content-Type").find('/') != std::string::npos;
  if (contentType != nullptr && *contentType != '\0') {
    if (typed) {
      if (FindNoCase(part.headers, contentType) == std::string::npos) return kMimeNoPart;
      rules.plain = wantsPlain;
    } else {
      if (!wantsPlain) return kMimeNoPart;
      rules.plain = true;
    }
  }
  const Transfer transfer = TransferOf(part.headers);
  t_hint.clear();
  // The charset is a parameter of the part's Content-Type (another header field may hold "charset=" too).
  const std::string typeField = HeaderField(part.headers, "Content-Type");
  const std::string& charsetSource = typeField.empty() ? part.headers : typeField;
  const std::string charset = CharsetOf(charsetSource);
  uint16_t csid = CSID_UTF8;
  if (FindNoCase(charsetSource, "charset=") != std::string::npos) {
    rules.utf8 = false;
    t_hint = "Charset='" + charset;
    if (charset.size() < kHintNameMax) t_hint += '\'';
    const bool ascii = FindNoCase(t_hint, "ascii") != std::string::npos;
    if (ascii || (FindNoCase(t_hint, "utf") != std::string::npos && t_hint.find("16") == std::string::npos))
      rules.utf8 = true;
    // A part said to be ASCII is decoded as UTF-8 (mail programs send UTF-8 so labelled): the parse reads the
    // decoded text as UTF-8, not as the parser's ASCII (which takes a byte above 127 for a Latin-1 letter).
    if (ascii) t_hint = "CharEncoding='utf8' " + t_hint;
    if (!charset.empty()) {
      csid = CharsetIdOfName(charset.c_str(), 0);
      if (csid == 0) {
        LogLine(0, "VEXIL: MIME part in an unknown character set '%s' is read as UTF-8", Printable(charset).c_str());
        csid = CSID_UTF8;
      }
    }
  }
  // A set whose bytes are not ASCII where ASCII is meant (UTF-16, UTF-32, UTF-7, EBCDIC) is read into UTF-8 first:
  // line ends and markup characters are found in the text, not in its bytes.
  const bool readFirst = csid != CSID_UTF8 && csid != CSID_ASCII && !CharsetKeepsAscii(csid);
  if (readFirst) rules.utf8 = true;
  // An encoded 0xA0 is a no-break space where the set has one there (not in sets of several bytes a character,
  // nor in KOI8 and the other sets the platform's table has no id for that put another letter there).
  rules.nbsp = rules.utf8 || (csid < CSID_NAMED_FIRST ? !MultiByteSet(csid) : CharsetReadsA0AsNbsp(csid));
  rules.shifts = csid == 3276 || csid == 3277;
  // The body: the part's own bytes, or those of the attachment it names (read once, not copied).
  std::string_view body = part.body;
  struct Owned {
    char* bytes = nullptr;
    ~Owned() { std::free(bytes); }
  } read;
  const std::string object = ObjectName(part);
  if (!object.empty()) {
    uint32_t size = 0;
    const NotesStatus st = ReadAttachmentToBuffer(note, object.c_str(), &read.bytes, &size, 0);
    if (st != NOERROR) return st == ERR_MEMORY ? ERR_MEMORY : kMimeNoPart;
    body = std::string_view(read.bytes != nullptr ? read.bytes : "", read.bytes != nullptr ? size : 0);
  }
  std::string decoded;
  if (readFirst && transfer != Transfer::kBinary) {
    const std::string bytes = transfer == Transfer::kQuotedPrintable ? QuotedPrintableBytes(body)
                              : transfer == Transfer::kBase64       ? DecodeBase64(body)
                                                                    : std::string(body);
    std::string utf8;
    const NotesStatus st = CharsetTextToUtf8(csid, bytes.data(), bytes.size(), &utf8);
    if (st != 0) return st;
    *text = DecodeText(utf8, rules, transfer == Transfer::kBase64);
    t_hint = "CharEncoding='utf8' ";
    return 0;
  }
  switch (transfer) {
    case Transfer::kQuotedPrintable:
      decoded = DecodeQuotedPrintable(body, rules);
      break;
    case Transfer::kBase64:
      decoded = DecodeText(DecodeBase64(body), rules, true);
      break;
    case Transfer::kBinary:
      *text = DecodeBinary(body);
      return 0;
    case Transfer::kNone:
      decoded = DecodeText(body, rules, false);
      break;
  }
  if (csid != 0 && csid != CSID_UTF8 && csid != CSID_ASCII) {
    std::string packed;
    packed.reserve(decoded.size());
    for (char c : decoded)
      if (c != '\0') packed += c;
    const NotesStatus st = CharsetTextToUtf8(csid, packed.data(), packed.size(), text);
    if (st != 0) return st;
    t_hint = "CharEncoding='utf8' ";
    return 0;
  }
  *text = std::move(decoded);
  return 0;
}

namespace {

// A part the message attaches as a file ("Content-Disposition: attachment"): it carries no text of the body.
bool AttachedFilePart(const uint8_t* value, uint32_t length) {
  PartView part;
  if (!ReadPart(value, length, &part)) return false;
  const std::string disposition = HeaderField(part.headers, "Content-Disposition");
  size_t i = 0;
  while (i < disposition.size() && (disposition[i] == ' ' || disposition[i] == '\t')) ++i;
  return NoCaseCmpN(disposition.c_str() + i, "attachment", 10) == 0;
}

// Whether a decoded text shows a word. In HTML: a character outside tags, comments and the content of script, style
// and title elements, other than white space and no-break spaces (as characters or as references).
bool HasWords(const std::string& text, bool html) {
  auto space = [&](size_t i, size_t* next) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0') {
      *next = i + 1;
      return true;
    }
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      *next = i + 2;
      return true;
    }
    if (html && c == '&') {
      for (const char* blank : {"&nbsp;", "&#160;", "&#xa0;", "&#32;", "&#x20;", "&#9;", "&#10;", "&#13;"}) {
        const size_t n = std::strlen(blank);
        if (NoCaseCmpN(text.c_str() + i, blank, n) == 0) {
          *next = i + n;
          return true;
        }
      }
    }
    return false;
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t next = 0;
    if (space(i, &next)) {
      i = next;
      continue;
    }
    if (!html || text[i] != '<') return true;
    if (text.compare(i, 4, "<!--") == 0) {
      const size_t end = text.find("-->", i + 4);
      if (end == std::string::npos) return false;
      i = end + 3;
      continue;
    }
    const unsigned char after = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (!(AsciiAlpha(after) || after == '/' || after == '!' || after == '?')) return true;  // a "<" of the text
    // The tag, quoted attribute values in it.
    size_t j = i + 1;
    char quote = 0;
    for (; j < text.size(); ++j) {
      if (quote != 0) {
        if (text[j] == quote) quote = 0;
      } else if (text[j] == '"' || text[j] == '\'') {
        quote = text[j];
      } else if (text[j] == '>') {
        break;
      }
    }
    if (j >= text.size()) return false;
    bool skipped = false;
    for (const char* raw : {"script", "style", "title"}) {
      const size_t n = std::strlen(raw);
      if (NoCaseCmpN(text.c_str() + i + 1, raw, n) != 0) continue;
      const unsigned char c = i + 1 + n < text.size() ? static_cast<unsigned char>(text[i + 1 + n]) : 0;
      if (AsciiAlnum(c) || c == '-') continue;
      const size_t end = FindNoCase(text, (std::string("</") + raw).c_str(), j + 1);
      if (end == std::string::npos) return false;
      i = end + 2;
      skipped = true;
      break;
    }
    if (!skipped) i = j + 1;
  }
  return false;
}

}  // namespace

// Declared here, defined with the parameter readers below.
static bool JoinedMixedBody(NOTEHANDLE note, const char* itemName, int mode, std::string* text,
                            NotesStatus* status);

NotesStatus FindMimeBodyPart(NOTEHANDLE note, const char* itemName, const char* contentType, std::string* text) {
  text->clear();
  // The hint is this search's: a search that decodes nothing leaves none (not that of an earlier message).
  t_hint.clear();
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  if (NotesGetItemInfo(note, itemName, &item, &type, &value, &length) != NOERROR) return 0;
  if (type != TYPE_MIME_PART) return kMimeNoPart;
  // A text split by pictures (or other texts) in a multipart/mixed is the body as a whole.
  const bool textType =
      contentType != nullptr && (NoCaseCmp(contentType, "text/html") == 0 || NoCaseCmp(contentType, "text/plain") == 0);
  if (textType) {
    NotesStatus joined = 0;
    if (JoinedMixedBody(note, itemName, NoCaseCmp(contentType, "text/plain") == 0, text, &joined)) {
      if (joined != 0) text->clear();
      return joined;
    }
  }
  // Parts the message attaches as files are looked at only when no other part has the text.
  auto search = [&](const char* wanted, bool attachedFiles) {
    NotesStatus walk = 0;
    const NotesStatus r = WalkParts(note, itemName, &walk, [&](NotesItemType t, const uint8_t* v, uint32_t n) {
      if (t != TYPE_MIME_PART || (!attachedFiles && AttachedFilePart(v, n))) return kMimeNotThisPart;
      const NotesStatus st = DecodeMimePart(note, v, n, wanted, text);
      return st == kMimeNoPart ? kMimeNotThisPart : st;
    });
    return r == kMimeNotThisPart ? kMimeNoPart : r;
  };
  const bool html = contentType != nullptr && NoCaseCmp(contentType, "text/html") == 0;
  NotesStatus st = kMimeNoPart;
  for (const bool attachedFiles : {false, true}) {
    st = search(contentType, attachedFiles);
    // An HTML version without text (an empty alternative) does not hide a plain one that has text.
    if (html && (st == kMimeNoPart || (st == 0 && !HasWords(*text, true)))) {
      const std::string htmlText = st == 0 ? *text : std::string();
      const NotesStatus plain = search("text/plain", attachedFiles);
      if (plain == 0 && (st != 0 || HasWords(*text, false))) {
        st = 0;
      } else if (st == 0) {
        *text = htmlText;
      } else {
        st = plain;
      }
    }
    if (st != kMimeNoPart) break;
  }
  if (st != 0) text->clear();
  return st;
}

NotesStatus FindMimeBodyWords(NOTEHANDLE note, const char* itemName, std::string* text) {
  text->clear();
  NotesStatus joined = kMimeNoPart;
  if (!JoinedMixedBody(note, itemName, 2, text, &joined)) return kMimeNoPart;
  if (joined != 0) text->clear();
  return joined;
}

// Declared here, defined with the parameter readers below.
static std::string PartFileName(const std::string& headers);
namespace {
std::string Parameter(const std::string& field, const char* name);
}  // namespace

std::vector<std::string> MimeBodyObjects(NOTEHANDLE note, const char* itemName, int storageOnly) {
  std::vector<std::string> names;
  NotesStatus walk = 0;
  WalkParts(note, itemName, &walk, [&](NotesItemType type, const uint8_t* v, uint32_t n) {
    PartView part;
    if (type == TYPE_MIME_PART && ReadPart(v, n, &part)) {
      const std::string name = ObjectName(part);
      // The part's own attachment keeps its name: the object holds it in the note's character set, the headers
      // name it in UTF-8.
      bool own = false;
      if (storageOnly && !name.empty()) {
        for (const std::string& file :
             {PartFileName(part.headers), Parameter(HeaderField(part.headers, "Content-Type"), "name")}) {
          if (file.empty()) continue;
          std::string stored;
          Utf8ToLmbcs(file.data(), file.size(), stored);
          own = own || NoCaseCmp(file.c_str(), name.c_str()) == 0 || NoCaseCmp(stored.c_str(), name.c_str()) == 0;
        }
      }
      if (!name.empty() && !own) names.push_back(name);
    }
    return kMimeNotThisPart;
  });
  return names;
}

NotesStatus WriteNewFile(const std::string& folder, const std::string& name, const void* data, uint32_t length) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return 257;
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? 260 : ERR_IO;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  NotesStatus st = 0;
  while (done < length) {
    const ssize_t w = ::write(fd, p + done, length - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      st = ERR_IO;
      break;
    }
    done += static_cast<uint32_t>(w);
  }
  if (::close(fd) != 0 && st == 0) st = ERR_IO;
  if (st != 0) ::unlink(path.c_str());
  return st;
}

namespace {

// An attachment name from UTF-8 message text, in LMBCS.
std::string ToLmbcs(LSXLsiSession* session, const std::string& name) {
  if (name.empty()) return name;
  std::vector<char> buffer(name.size() * 3 + 4);
  const uint16_t n = TranslateToLMBCS(session, name.c_str(), kTextTerminated, buffer.data(),
                                      static_cast<uint16_t>(std::min<size_t>(buffer.size(), 65000)), CSID_UTF8);
  return n > 0 ? std::string(buffer.data(), n) : name;
}

char* Dup(const std::string& text) { return strdup(text.c_str()); }

// The bytes of a quoted-printable body: "=" and two hexadecimal digits are a byte, "=" before a line end a soft
// break; anything else is taken as it stands.
std::string RawQuotedPrintable(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {
      i += in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n' ? 2 : 1;
    } else if (in[i] == '=' && i + 2 < in.size() && Hex(in[i + 1]) >= 0 && Hex(in[i + 2]) >= 0) {
      out += static_cast<char>(Hex(in[i + 1]) * 16 + Hex(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// The kind of an image content type (after "image/"): 1 GIF, 2 JPEG, 3 PNG, 0 another.
uint16_t ImageKind(const std::string& type) {
  auto is = [&](const char* name) {
    const size_t n = std::strlen(name);
    return type.size() >= n && NoCaseCmpN(type.c_str(), name, n) == 0 &&
           (type.size() == n || type[n] == ';' || type[n] == ' ' || type[n] == '\t' || type[n] == '\r' ||
            type[n] == '\n');
  };
  if (is("image/gif")) return 1;
  if (is("image/jpg") || is("image/jpeg") || is("image/pjpeg")) return 2;
  if (is("image/png") || is("image/x-png")) return 3;
  return 0;
}

// Whether the bytes begin as a GIF, JPEG or PNG picture does (a part whose bytes do not, damaged or cut out of the
// message, cannot be shown).
bool PictureSignature(const std::string& bytes) {
  return bytes.compare(0, 6, "GIF87a") == 0 || bytes.compare(0, 6, "GIF89a") == 0 ||
         bytes.compare(0, 3, "\xFF\xD8\xFF") == 0 || bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0;
}

std::string ProductName(LSXLsiSession* session) {
  if (session != nullptr && session->product_name[0] != '\0') return session->product_name;
  return "Zelto";
}

// The Content-ID without blanks and angle brackets.
std::string ContentId(const std::string& headers) {
  std::string value = HeaderField(headers, "Content-ID");
  size_t a = value.find('<');
  if (a != std::string::npos) {
    const size_t b = value.find('>', a + 1);
    return value.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  }
  std::string out;
  for (char c : value)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

// A parameter value of a header field (name= or name*=, RFC 2047 words decoded); "" without one.
std::string DecodeWords(const std::string& text);

// Where the parameter name `key` (with its "=") begins in the field as a whole name, not as the end of a longer one
// ("filename=" inside "xfilename="), from `from`; npos when it does not.
size_t FindParameterName(const std::string& field, const std::string& key, size_t from = 0) {
  size_t at = FindNoCase(field, key.c_str(), from);
  while (at != std::string::npos && at > 0 && AsciiAlnum(static_cast<unsigned char>(field[at - 1])))
    at = FindNoCase(field, key.c_str(), at + 1);
  return at;
}

// The value that starts at i: a quoted string (backslash escapes), or up to ";" or a blank.
std::string ParameterValueAt(const std::string& field, size_t i) {
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  std::string value;
  if (i < field.size() && field[i] == '"') {
    for (++i; i < field.size() && field[i] != '"'; ++i) {
      if (field[i] == '\\' && i + 1 < field.size()) ++i;
      value += field[i];
    }
  } else {
    for (; i < field.size() && field[i] != ';' && field[i] != ' ' && field[i] != '\t'; ++i) value += field[i];
  }
  return value;
}

// An RFC 2231 extended value up to ";": percent-encoded bytes, after "charset'language'" when `first` (the charset
// goes to *charset).
std::string ExtendedValueAt(const std::string& field, size_t i, bool first, std::string* charset) {
  size_t end = field.find(';', i);
  std::string raw = field.substr(i, end == std::string::npos ? std::string::npos : end - i);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.pop_back();
  if (first) {
    const size_t q1 = raw.find('\''), q2 = q1 == std::string::npos ? q1 : raw.find('\'', q1 + 1);
    if (q2 != std::string::npos) {
      *charset = raw.substr(0, q1);
      raw = raw.substr(q2 + 1);
    }
  }
  std::string out;
  for (size_t k = 0; k < raw.size(); ++k) {
    if (raw[k] == '%' && k + 2 < raw.size() && Hex(raw[k + 1]) >= 0 && Hex(raw[k + 2]) >= 0) {
      out += static_cast<char>(Hex(raw[k + 1]) * 16 + Hex(raw[k + 2]));
      k += 2;
    } else if (raw[k] != '"') {
      out += raw[k];
    }
  }
  return out;
}

// Bytes in the named charset as UTF-8; those of a charset the platform does not read stay as they are.
std::string CharsetBytesToUtf8(const std::string& bytes, const std::string& charset) {
  const uint16_t csid = CharsetIdOfName(charset.c_str(), 0);
  std::string utf;
  if (csid != 0 && csid != CSID_UTF8 && csid != CSID_ASCII && CharsetTextToUtf8(csid, bytes.data(), bytes.size(), &utf) == 0) return utf;
  return bytes;
}

// Most pieces of one RFC 2231 continued value that are read (name*0 to name*199).
constexpr int kParameterPiecesMax = 200;

std::string Parameter(const std::string& field, const char* name) {
  // RFC 2231: name*=charset'language'percent-encoded
  const std::string extended = std::string(name) + "*=";
  const size_t ext = FindParameterName(field, extended);
  if (ext != std::string::npos) {
    std::string charset;
    const std::string bytes = ExtendedValueAt(field, ext + extended.size(), true, &charset);
    return CharsetBytesToUtf8(bytes, charset);
  }
  // RFC 2231 continuations: name*0, name*1, ... each quoted or plain, or extended (name*0*=, percent-encoded, the
  // first with the charset).
  std::string joined, charset;
  bool continued = false;
  for (int n = 0; n < kParameterPiecesMax; ++n) {
    const std::string piece = std::string(name) + "*" + std::to_string(n);
    size_t at = FindParameterName(field, piece + "*=");
    if (at != std::string::npos) {
      joined += ExtendedValueAt(field, at + piece.size() + 2, n == 0, &charset);
    } else if ((at = FindParameterName(field, piece + "=")) != std::string::npos) {
      joined += ParameterValueAt(field, at + piece.size() + 1);
    } else {
      break;
    }
    continued = true;
  }
  if (continued) return CharsetBytesToUtf8(joined, charset);
  const std::string key = std::string(name) + "=";
  const size_t at = FindParameterName(field, key);
  if (at == std::string::npos) return std::string();
  return DecodeWords(ParameterValueAt(field, at + key.size()));
}

// RFC 2047 encoded words ("=?charset?B?...?=" and "?Q?"): the bytes of a known character set as UTF-8; those of
// another stay as they are.
std::string DecodeWords(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = text.find("=?", i);
    if (start == std::string::npos) break;
    const size_t q1 = text.find('?', start + 2);
    const size_t q2 = q1 == std::string::npos ? q1 : text.find('?', q1 + 1);
    const size_t end = q2 == std::string::npos ? q2 : text.find("?=", q2 + 1);
    if (end == std::string::npos || q2 != q1 + 2) break;
    std::string between = text.substr(i, start - i);
    bool blank = true;
    for (char c : between)
      if (c != ' ' && c != '\t') blank = false;
    if (!(blank && i != 0)) out += between;  // blanks between two words vanish
    const std::string charset = text.substr(start + 2, q1 - start - 2);
    const char mode = static_cast<char>(ToUpperAscii(static_cast<unsigned char>(text[q1 + 1])));
    const std::string data = text.substr(q2 + 1, end - q2 - 1);
    std::string bytes;
    if (mode == 'B') {
      bytes = DecodeBase64(data);
    } else {
      for (size_t k = 0; k < data.size(); ++k) {
        if (data[k] == '_') bytes += ' ';
        else if (data[k] == '=' && k + 2 < data.size() && Hex(data[k + 1]) >= 0 && Hex(data[k + 2]) >= 0) {
          bytes += static_cast<char>(Hex(data[k + 1]) * 16 + Hex(data[k + 2]));
          k += 2;
        } else {
          bytes += data[k];
        }
      }
    }
    const uint16_t csid = CharsetIdOfName(charset.c_str(), 0);
    if (csid != 0 && csid != CSID_UTF8 && csid != CSID_ASCII) {
      std::string utf;
      if (CharsetTextToUtf8(csid, bytes.data(), bytes.size(), &utf) == 0) bytes = utf;
    }
    out += bytes;
    i = end + 2;
  }
  out += text.substr(std::min(i, text.size()));
  return out;
}

}  // namespace

static std::string PartFileName(const std::string& headers) {
  std::string name = Parameter(HeaderField(headers, "Content-Disposition"), "filename");
  if (name.empty()) name = Parameter(HeaderField(headers, "Content-Type"), "name");
  return name;
}

std::vector<std::string> MimePartFileNames(NOTEHANDLE note, const char* itemName, LSXLsiSession* session) {
  std::vector<std::string> names;
  NotesStatus walk = 0;
  WalkParts(note, itemName, &walk, [&](NotesItemType type, const uint8_t* v, uint32_t n) {
    PartView part;
    if (type == TYPE_MIME_PART && ReadPart(v, n, &part)) {
      const std::string name = PartFileName(part.headers);
      if (!name.empty()) names.push_back(ToLmbcs(session, name));
    }
    return kMimeNotThisPart;
  });
  return names;
}

inlineimage_info* ExtractInlineImages(NOTEHANDLE note, const char* itemName, const char* folder, NotesStatus* status,
                                      LSXLsiSession* session, int skipOtherKinds) {
  inlineimage_info* head = nullptr;
  inlineimage_info** tail = &head;
  NotesStatus result = 0;
  NotesStatus walk = 0;
  WalkParts(note, itemName, &walk, [&](NotesItemType type, const uint8_t* v, uint32_t n) -> NotesStatus {
    PartView part;
    if (type != TYPE_MIME_PART || !ReadPart(v, n, &part) || part.type != kMimePartBody ||
        !(part.flags & kMimePartHasHeaders) || part.body.size() >= kMimeInlineLimit)
      return kMimeNotThisPart;
    const std::string contentType = HeaderField(part.headers, "Content-Type");
    const size_t image = FindNoCase(contentType, "image/");
    if (image == std::string::npos) return kMimeNotThisPart;
    const std::string typeText = contentType.substr(image);
    const uint16_t kind = ImageKind(typeText);
    if (kind == 0 && skipOtherKinds != 0) return kMimeNotThisPart;
    if (kind == 0) {
      const size_t semi = typeText.find(';');
      std::string shown = typeText.substr(0, semi);
      while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t')) shown.pop_back();
      std::string message;
      if (FindNoCase(typeText, "image/svg") != std::string::npos)
        message = ProductName(session) + ": Rendering skipped due to SVG images";
      else
        message = ProductName(session) + ": Rendering skipped due to unsupported image type '" + shown + "'";
      NotesLogText("%s", 0, message.c_str());
      ReportHostMessage(message.c_str());
      result = kMimeUnsupportedImage;
      return result;
    }
    const bool base64 = TransferOf(part.headers) == Transfer::kBase64;
    std::string data;
    bool fromAttachment = false;
    std::string attachmentName, alternateName;
    const std::string object = ObjectName(part);
    if (object.empty()) {
      data = base64 ? DecodeBase64(part.body) : part.body;
      alternateName = ContentId(part.headers);
      const std::string disposition = HeaderField(part.headers, "Content-Disposition");
      if (FindNoCase(disposition, "attachment") != std::string::npos) {
        const std::string file = Parameter(disposition, "filename");
        if (!file.empty()) {
          char* bytes = nullptr;
          uint32_t size = 0;
          const std::string stored = ToLmbcs(session, file);
          if (ReadAttachmentToBuffer(note, stored.c_str(), &bytes, &size, 0) == NOERROR) {
            data.assign(bytes != nullptr ? bytes : "", size);
            fromAttachment = true;
            attachmentName = stored;
          }
          std::free(bytes);
        }
      }
    } else {
      const std::string stored = ToLmbcs(session, object);
      char* bytes = nullptr;
      uint32_t size = 0;
      if (ReadAttachmentToBuffer(note, stored.c_str(), &bytes, &size, 0) == NOERROR) {
        data.assign(bytes != nullptr ? bytes : "", size);
        if (base64) data = DecodeBase64(data);
        fromAttachment = true;
      }
      std::free(bytes);
      attachmentName = stored;
      if (stored != object) alternateName = object;
    }
    if (data.empty()) return kMimeNotThisPart;
    if (folder != nullptr && *folder != '\0') MakeDirectoryPath(folder);
    auto* record = static_cast<inlineimage_info*>(std::calloc(1, sizeof(inlineimage_info)));
    if (record == nullptr) return kMimeNotThisPart;
    record->data = static_cast<uint8_t*>(std::malloc(data.size()));
    if (record->data == nullptr) {
      std::free(record);
      return kMimeNotThisPart;
    }
    std::memcpy(record->data, data.data(), data.size());
    record->length = static_cast<uint32_t>(data.size());
    record->kind = kind;
    record->from_attachment = fromAttachment ? 1 : 0;
    const std::string cid = ContentId(part.headers);
    if (!cid.empty()) record->content_id = Dup(cid);
    if (!attachmentName.empty()) record->attachment_name = Dup(attachmentName);
    if (!alternateName.empty()) record->alternate_name = Dup(alternateName);
    std::string fileName = Parameter(HeaderField(part.headers, "Content-Disposition"), "filename");
    if (fileName.empty()) fileName = Parameter(contentType, "name");
    if (!fileName.empty()) record->file_name = Dup(fileName);
    *tail = record;
    tail = &record->next;
    return kMimeNotThisPart;
  });
  if (status != nullptr) *status = result != 0 ? result : (walk == ERR_ITEM_NOT_FOUND ? 0 : walk);
  return head;
}

NotesStatus ExtractAttachments(NOTEHANDLE note, const char* itemName, const char* folder, LSXLsiSession* session,
                               std::string* written, int attachOnFailure) {
  NotesStatus walk = 0;
  int unnamed = 0;
  DBHANDLE db = NULLHANDLE;
  NotesGetNoteHeader(note, kNoteFieldDatabase, &db);
  WalkParts(note, itemName, &walk, [&](NotesItemType type, const uint8_t* v, uint32_t n) -> NotesStatus {
    PartView part;
    if (type != TYPE_MIME_PART || !ReadPart(v, n, &part) || part.type != kMimePartBody ||
        !(part.flags & kMimePartHasHeaders) || part.body.size() >= kMimeInlineLimit)
      return kMimeNotThisPart;
    const std::string contentType = HeaderField(part.headers, "Content-Type");
    const std::string disposition = HeaderField(part.headers, "Content-Disposition");
    if (FindNoCase(contentType, "application/") == std::string::npos &&
        FindNoCase(part.headers, "name=") == std::string::npos)
      return kMimeNotThisPart;
    if (FindNoCase(disposition, "inline") == std::string::npos) return kMimeNotThisPart;
    const bool base64 = TransferOf(part.headers) == Transfer::kBase64;
    std::string name = Parameter(disposition, "filename");
    if (name.empty()) name = Parameter(contentType, "name");
    name = SafeFileName(name);
    if (name.empty()) {
      char b[16];
      std::snprintf(b, sizeof b, "file%03d", ++unnamed);
      name = b;
    }
    // A large body lies in an object of the note, which the conversion removes: its bytes are attached like any.
    std::string body = part.body;
    const std::string object = ObjectName(part);
    if (!object.empty()) {
      char* bytes = nullptr;
      uint32_t size = 0;
      const NotesStatus st = ReadAttachmentToBuffer(note, ToLmbcs(session, object).c_str(), &bytes, &size, 0);
      body.assign(st == NOERROR && bytes != nullptr ? bytes : "", st == NOERROR ? size : 0);
      std::free(bytes);
    }
    std::string data = base64 ? DecodeBase64(body) : body;
    if (TransferOf(part.headers) == Transfer::kQuotedPrintable) data = RawQuotedPrintable(body);
    if (data.empty()) return kMimeNotThisPart;
    bool done = false;
    if (folder != nullptr && *folder != '\0') {
      MakeDirectoryPath(folder);
      done = WriteNewFile(folder, name, data.data(), static_cast<uint32_t>(data.size())) == 0;
    }
    std::string stored = ToLmbcs(session, name);
    if (!done && !attachOnFailure) return kMimeNotThisPart;
    if (!done) {
      std::string unique;
      const size_t dot = stored.rfind('.');
      const std::string extension = dot == std::string::npos ? std::string() : stored.substr(dot);
      if (MakeUniqueAttachmentName(note, stored, extension, kMaxUniqueNumber, &unique)) stored = unique;
      done = CreateAttachmentBFB(db, note, stored.c_str(), data.data(), static_cast<uint32_t>(data.size())) == 0;
    }
    if (done && written != nullptr) {
      written->append(stored);
      written->push_back('\0');
    }
    return kMimeNotThisPart;
  });
  return walk == ERR_ITEM_NOT_FOUND ? 0 : walk;
}

namespace {

// One entity of a stored message, as the part items nest it.
struct MimeEntity {
  int parent = -1;
  std::string type;      // the media type, lower case ("" when the part names none)
  std::string boundary;  // a multipart's boundary
  bool container = false;
  bool attached = false;  // Content-Disposition: attachment
  bool inlineBody = true; // the body lies in the item rather than in an object
  std::string headers;
  std::vector<uint8_t> value;  // the item value, for decoding
};

std::string MediaType(const std::string& headers) {
  std::string field = HeaderField(headers, "Content-Type");
  const size_t semi = field.find(';');
  if (semi != std::string::npos) field.resize(semi);
  // Blanks and comments ("text/plain (sent by x)") are no part of the type.
  std::string out;
  int comment = 0;
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (comment > 0 && c == '\\') {
      ++i;
    } else if (c == '(') {
      ++comment;
    } else if (c == ')') {
      if (comment > 0) --comment;
    } else if (comment == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      out += static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// 1 when the lead text is a delimiter line of the boundary, 2 when it is its closing line, else 0.
int DelimiterKind(const std::string& lead, const std::string& boundary) {
  if (boundary.empty()) return 0;
  const std::string dash = "--" + boundary;
  for (size_t at = lead.find(dash); at != std::string::npos; at = lead.find(dash, at + 1)) {
    if (at != 0 && lead[at - 1] != '\n') continue;
    const size_t end = at + dash.size();
    if (lead.compare(end, 2, "--") == 0) return 2;
    if (end == lead.size() || lead[end] == '\r' || lead[end] == '\n' || lead[end] == ' ' || lead[end] == '\t')
      return 1;
  }
  return 0;
}

// Where the content of an HTML document's body starts: after the body element's start tag, else after the head
// or the html start tag, else at the start.
size_t BodyStart(const std::string& html) {
  for (const char* tag : {"<body", "</head", "<html"}) {
    const size_t at = FindNoCase(html, tag);
    if (at == std::string::npos) continue;
    const size_t close = html.find('>', at);
    return close == std::string::npos ? html.size() : close + 1;
  }
  return 0;
}

// Where it ends: at the last body or html end tag after `from`, else at the end.
size_t BodyEnd(const std::string& html, size_t from) {
  for (const char* tag : {"</body", "</html"}) {
    size_t last = std::string::npos;
    for (size_t at = FindNoCase(html, tag, from); at != std::string::npos; at = FindNoCase(html, tag, at + 1))
      last = at;
    if (last != std::string::npos) return last;
  }
  return html.size();
}


}  // namespace

// The words of an HTML text as text without markup (for a text the HTML parse refused): comments, script, style and
// title go, every tag becomes a blank, a "<" or ">" left over is escaped; character references stay as they are.
static std::string HtmlWords(const std::string& html) {
  std::string out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<' && html.compare(i, 4, "<!--") == 0) {
      const size_t end = html.find("-->", i + 4);
      i = end == std::string::npos ? html.size() : end + 3;
      out += ' ';
      continue;
    }
    const bool tag = c == '<' && i + 1 < html.size() &&
                     (AsciiAlpha(static_cast<unsigned char>(html[i + 1])) || html[i + 1] == '/' ||
                      html[i + 1] == '!' || html[i + 1] == '?');
    if (!tag) {
      if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
      ++i;
      continue;
    }
    size_t end = html.find('>', i + 1);
    if (end == std::string::npos) end = html.size();
    std::string name;
    for (size_t k = i + 1; k < end && AsciiAlpha(static_cast<unsigned char>(html[k])); ++k)
      name += static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(html[k])));
    i = end < html.size() ? end + 1 : end;
    out += ' ';
    if (name == "script" || name == "style" || name == "title") {  // their content is no text
      const size_t close = FindNoCase(html, ("</" + name).c_str(), i);
      if (close == std::string::npos) {
        i = html.size();
      } else {
        const size_t gt = html.find('>', close);
        i = gt == std::string::npos ? html.size() : gt + 1;
      }
    }
  }
  return out;
}

// The message's text: every part of the message that shows text, in order, with the pictures shown between them.
// From the top entity down: a text part is shown (an HTML one's body content, a plain one's text; a text of another
// subtype is read as plain text, a part without a type is plain text); a picture the import shows (GIF, JPEG, PNG)
// is shown where it stands, by its Content-ID when it has one (a "cid:" source resolved from the message's
// pictures) or by its bytes, unless a text shown already shows it by its Content-ID; an alternative shows the one
// version it prefers among those with words (an HTML one, with mode 1 or 2 a plain one; the last such; else the
// last version with words; else the last that shows a text), and the pictures of its other versions; a related
// shows its root (the part its start parameter names, else its first) and then its other parts that no shown text
// refers to by their Content-ID; a message the message holds shows its own parts (it is also carried whole as a
// file); every other multipart, of whatever subtype, shows all of its parts (an unknown subtype is read as mixed).
// Parts attached as files show nothing here: they become attachments. False when no text is shown that way; then
// the text is found as for any other message. A message nested deeper than kDepth is not read (true, *status
// kMimeNestedTooDeep): its deeper parts would be lost. Mode 0 prefers an alternative's HTML version, 1 its plain one; 2 as 1, with every HTML part read as its words (HtmlWords) and false for a text alone.
static bool JoinedMixedBody(NOTEHANDLE note, const char* itemName, int mode, std::string* text,
                            NotesStatus* status) {
  const bool preferPlain = mode != 0;
  std::vector<MimeEntity> entities;
  std::vector<int> open;  // the containers the next part may belong to, innermost last
  NotesStatus walk = 0;
  WalkParts(note, itemName, &walk, [&](NotesItemType type, const uint8_t* v, uint32_t n) {
    PartView part;
    if (type != TYPE_MIME_PART || !ReadPart(v, n, &part)) return kMimeNotThisPart;
    // The lead line says which multipart the part belongs to; the parts of deeper ones have ended.
    int kind = 0;
    for (size_t k = open.size(); k-- > 0 && kind == 0;) {
      kind = DelimiterKind(part.boundary, entities[open[k]].boundary);
      if (kind != 0) open.resize(kind == 2 ? k : k + 1);
    }
    if (kind == 2) return kMimeNotThisPart;
    MimeEntity e;
    e.parent = open.empty() ? -1 : open.back();
    e.type = MediaType(part.headers);
    e.headers = part.headers;
    e.attached = FindNoCase(HeaderField(part.headers, "Content-Disposition"), "attachment") != std::string::npos;
    e.inlineBody = ObjectName(part).empty();
    if (part.type != kMimePartBody) {
      e.container = true;
      if (e.type.compare(0, 10, "multipart/") == 0)
        e.boundary = Parameter(HeaderField(part.headers, "Content-Type"), "boundary");
      open.push_back(static_cast<int>(entities.size()));
    } else {
      e.value.assign(v, v + n);
    }
    entities.push_back(std::move(e));
    return kMimeNotThisPart;
  });
  if (walk != 0 || entities.empty()) return false;

  // A text part the body shows: HTML, plain, untyped, or another text subtype (read as plain text).
  auto textual = [](const MimeEntity& e) {
    return !e.container && !e.attached && (e.type.empty() || e.type.compare(0, 5, "text/") == 0);
  };
  // The type a text part is decoded as.
  auto decodeType = [](const MimeEntity& e) { return e.type.empty() ? std::string("text/plain") : e.type; };
  // The bytes of a part after its transfer encoding (a body too large for its item lies in an attachment).
  auto partBytes = [&](const MimeEntity& e) {
    PartView part;
    if (!ReadPart(e.value.data(), static_cast<uint32_t>(e.value.size()), &part)) return std::string();
    std::string body = part.body;
    const std::string object = ObjectName(part);
    if (!object.empty()) {
      char* bytes = nullptr;
      uint32_t size = 0;
      std::string stored;
      Utf8ToLmbcs(object.data(), object.size(), stored);
      if (ReadAttachmentToBuffer(note, object.c_str(), &bytes, &size, 0) != NOERROR) {
        std::free(bytes);
        bytes = nullptr;
        if (stored == object || ReadAttachmentToBuffer(note, stored.c_str(), &bytes, &size, 0) != NOERROR) size = 0;
      }
      body.assign(bytes != nullptr ? bytes : "", size);
      std::free(bytes);
    }
    const Transfer transfer = TransferOf(part.headers);
    return transfer == Transfer::kBase64 ? DecodeBase64(body)
           : transfer == Transfer::kQuotedPrintable ? RawQuotedPrintable(body) : body;
  };
  // A picture shown (one whose bytes are no picture is attached instead).
  auto picture = [&](const MimeEntity& e) {
    return !e.container && !e.attached && e.type.compare(0, 6, "image/") == 0 && ImageKind(e.type) != 0 &&
           PictureSignature(partBytes(e));
  };
  std::vector<std::vector<int>> children(entities.size());
  for (size_t i = 0; i < entities.size(); ++i)
    if (entities[i].parent >= 0) children[entities[i].parent].push_back(static_cast<int>(i));
  auto isMultipart = [&](int i) {
    return entities[i].container && entities[i].type.compare(0, 10, "multipart/") == 0;
  };
  // The root of a related: the part its start parameter names by Content-ID, else its first.
  auto relatedRoot = [&](int i) {
    const std::string start = Parameter(HeaderField(entities[i].headers, "Content-Type"), "start");
    std::string id = start;
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    if (!id.empty())
      for (int c : children[i])
        if (NoCaseCmp(ContentId(entities[c].headers).c_str(), id.c_str()) == 0) return c;
    return children[i][0];
  };
  // The decoded texts, by entity (decoded once).
  std::vector<std::string> decoded(entities.size());
  std::vector<char> done(entities.size(), 0);
  std::vector<NotesStatus> decodeStatus(entities.size(), 0);
  std::vector<std::string> hints(entities.size());  // the charset hint each decode left
  auto decode = [&](int i) -> const std::string& {
    if (!done[i]) {
      done[i] = 1;
      const MimeEntity& e = entities[i];
      decodeStatus[i] = DecodeMimePart(note, e.value.data(), static_cast<uint32_t>(e.value.size()),
                                       decodeType(e).c_str(), &decoded[i]);
      if (decodeStatus[i] != 0) decoded[i].clear();
      hints[i] = t_hint;
    }
    return decoded[i];
  };
  // The walks below recurse: a message nested deeper than kDepth is not converted.
  constexpr int kDepth = kMimeDepthLimit;
  bool whole = true;
  // Whether the entity shows a text of the kind ("text/html", "text/plain"; null: HTML, plain or untyped; "*": any
  // text), with words when `words`.
  std::function<bool(int, const char*, bool, int)> shows = [&](int i, const char* kind, bool words, int depth) {
    const MimeEntity& e = entities[i];
    if (depth > kDepth) return false;
    if (!e.container) {
      if (!textual(e)) return false;
      const std::string t = decodeType(e);
      if (kind == nullptr ? t != "text/html" && t != "text/plain" : std::strcmp(kind, "*") != 0 && t != kind)
        return false;
      return !words || HasWords(decode(i), t == "text/html");
    }
    if (children[i].empty()) return false;
    if (isMultipart(i) && e.type == "multipart/related") return shows(relatedRoot(i), kind, words, depth + 1);
    for (int c : children[i])
      if (shows(c, kind, words, depth + 1)) return true;
    return false;
  };
  // The version of an alternative it shows.
  auto version = [&](int i, int depth) {
    const char* const preferred = preferPlain ? "text/plain" : "text/html";
    const std::vector<int>& v = children[i];
    const std::pair<const char*, bool> passes[] = {
        {preferred, true}, {nullptr, true}, {"*", true}, {preferred, false}, {nullptr, false}, {"*", false}};
    for (const auto& [kind, words] : passes)
      for (size_t k = v.size(); k-- > 0;)
        if (shows(v[k], kind, words, depth + 1)) return v[k];
    return -1;
  };
  struct Member {
    int entity;
    bool related;  // a part of a related beside its root: left out when a shown text refers to it
  };
  std::vector<Member> members;
  std::function<void(int, int, bool, bool)> gather = [&](int i, int depth, bool picturesOnly, bool related) {
    const MimeEntity& e = entities[i];
    if (depth > kDepth) whole = false;
    if (!whole) return;
    if (!e.container) {
      if (picture(e) || (!picturesOnly && textual(e))) members.push_back(Member{i, related});
      return;
    }
    if (children[i].empty()) return;
    if (!isMultipart(i)) {  // a message the message holds
      for (int c : children[i]) gather(c, depth + 1, picturesOnly, false);
      return;
    }
    if (e.type == "multipart/alternative" && !picturesOnly) {
      const int shown = version(i, depth);
      for (int c : children[i]) gather(c, depth + 1, c != shown, false);
    } else if (e.type == "multipart/related") {
      const int root = relatedRoot(i);
      gather(root, depth + 1, picturesOnly, false);
      for (int c : children[i])
        if (c != root) gather(c, depth + 1, picturesOnly, true);
    } else {
      for (int c : children[i]) gather(c, depth + 1, picturesOnly, false);
    }
  };
  for (size_t i = 0; i < entities.size(); ++i)
    if (entities[i].parent < 0) gather(static_cast<int>(i), 0, false, false);
  bool anyText = false;
  for (const Member& m : members) anyText = anyText || textual(entities[m.entity]);
  if (!whole) {
    // Parts nested deeper than the reader follows would be lost with the MIME item: the message stays as it is.
    *status = kMimeNestedTooDeep;
    return true;
  }
  // An HTML text alone that the parse refused stays as it is (the message is left as it was stored).
  if (mode == 2 && members.size() == 1) return false;
  if (!anyText) return false;

  // The texts decoded first: a part that one of them shows by its Content-ID is not shown again.
  std::string hint;
  bool sameHint = true, translated = false, firstText = true;
  for (const Member& m : members) {
    if (!textual(entities[m.entity])) continue;
    decode(m.entity);
    if (decodeStatus[m.entity] != 0) {
      *status = decodeStatus[m.entity];
      return true;
    }
    const std::string& partHint = hints[m.entity];
    if (firstText) hint = partHint;
    else if (partHint != hint) sameHint = false;
    firstText = false;
    if (partHint.compare(0, 12, "CharEncoding") == 0) translated = true;
  }
  // The Content-IDs the shown texts refer to ("cid:" and the id up to a quote, blank or bracket; letter case
  // folded), each with the first two texts that do.
  std::map<std::string, std::pair<int, int>> referred;
  std::set<std::string> pictureSources;  // the ids a picture's source ("src=") names
  for (const Member& m : members) {
    if (!textual(entities[m.entity])) continue;
    const std::string& t = decoded[m.entity];
    for (size_t at = FindNoCase(t, "cid:"); at != std::string::npos; at = FindNoCase(t, "cid:", at + 4)) {
      std::string id;
      for (size_t k = at + 4; k < t.size(); ++k) {
        const char c = t[k];
        if (c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '<' || c == '>' ||
            c == ')' || c == '\0' || c == '&')
          break;
        id += static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c)));
      }
      if (id.empty()) continue;
      auto [entry, added] = referred.emplace(id, std::make_pair(m.entity, -1));
      if (!added && entry->second.first != m.entity && entry->second.second < 0) entry->second.second = m.entity;
      // Only a picture's source shows a picture: a background (an attribute, a style's url()) may not be shown.
      size_t k = at;
      while (k > 0 && (t[k - 1] == '"' || t[k - 1] == '\'' || t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
      if (k == 0 || t[k - 1] != '=') continue;
      --k;
      while (k > 0 && (t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
      if (k >= 3 && NoCaseCmpN(t.c_str() + k - 3, "src", 3) == 0 &&
          (k == 3 || !AsciiAlnum(static_cast<unsigned char>(t[k - 4]))))
        pictureSources.insert(id);
    }
  }
  // The first picture part of each Content-ID (a message may give two parts the same one: the later ones are shown
  // by their bytes).
  std::map<std::string, int> firstOfId;
  for (const Member& m : members) {
    if (textual(entities[m.entity])) continue;
    std::string folded;
    for (char c : ContentId(entities[m.entity].headers)) folded += static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c)));
    if (!folded.empty()) firstOfId.emplace(folded, m.entity);
  }
  auto shownById = [&](int self, const std::string& id) {
    if (id.empty()) return false;
    std::string folded;
    for (char c : id) folded += static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c)));
    const auto found = referred.find(folded);
    return found != referred.end() && (found->second.first != self || found->second.second >= 0);
  };

  // The first HTML text is the document; what comes before it goes at the start of its body, what comes after it
  // at the end.
  std::string before, document, tail;
  bool haveDocument = false;
  for (const Member& m : members) {
    const MimeEntity& e = entities[m.entity];
    std::string& out = haveDocument ? document : before;
    const std::string id = ContentId(e.headers);
    if (!textual(e)) {
      std::string foldedId;
      for (char c : id) foldedId += static_cast<char>(FoldAsciiCase(static_cast<unsigned char>(c)));
      const auto first = firstOfId.find(foldedId);
      if (!id.empty() && first != firstOfId.end() && first->second == m.entity) {
        if (!shownById(m.entity, id) || pictureSources.count(foldedId) == 0) {
          out += "<img src=\"cid:";
          EscapeHtmlAttribute(out, id.data(), id.size());
          out += "\" />";
        }
        continue;
      }
      const std::string bytes = partBytes(e);
      if (bytes.empty()) continue;
      std::string encoded(Base64EncodedLength(static_cast<uint32_t>(bytes.size()), 0, 0) + 1, '\0');
      encoded.resize(Base64EncodeBuffer(encoded.data(), static_cast<uint32_t>(encoded.size()),
                                        reinterpret_cast<const uint8_t*>(bytes.data()),
                                        static_cast<uint32_t>(bytes.size()), nullptr, 0, 0));
      const uint16_t kind = ImageKind(e.type);
      out += std::string("<img src=\"data:") + (kind == 1 ? "image/gif" : kind == 2 ? "image/jpeg" : "image/png") +
             ";base64," + encoded + "\" />";
      continue;
    }
    if (m.related && shownById(m.entity, id)) continue;  // a style sheet or text the root uses
    const std::string& part = decoded[m.entity];
    if (e.type != "text/html") {
      out += "<div>" + part + "</div>";
    } else if (mode == 2) {
      out += "<div>" + HtmlWords(part) + "</div>";
    } else if (haveDocument) {
      const size_t from = BodyStart(part);
      document += part.substr(from, BodyEnd(part, from) - from);
    } else {
      haveDocument = true;
      const size_t from = BodyStart(part), to = BodyEnd(part, from);
      document = part.substr(0, from) + before + part.substr(from, to - from);
      tail = part.substr(to);
    }
  }
  // One text alone is the text as it was decoded.
  if (members.size() == 1 && anyText && (mode != 2 || entities[members[0].entity].type != "text/html")) {
    *text = decoded[members[0].entity];
    t_hint = hint;
    *status = 0;
    return true;
  }
  // The texts are UTF-8 (or plain ASCII) once decoded; one charset named by all of them stays the hint.
  if (translated || !sameHint) t_hint = "CharEncoding='utf8' ";
  else t_hint = hint;
  *text = haveDocument ? document + tail : before;
  *status = 0;
  return true;
}

namespace {

// Whether the part is one the message attaches as a file (see CarryAttachmentParts).
bool IsAttachmentPart(const PartView& part) {
  if (part.type != kMimePartBody || !(part.flags & kMimePartHasHeaders)) return false;
  const std::string type = MediaType(part.headers);
  if (type.compare(0, 10, "multipart/") == 0) return false;
  const std::string disposition = HeaderField(part.headers, "Content-Disposition");
  size_t i = 0;
  while (i < disposition.size() && (disposition[i] == ' ' || disposition[i] == '\t')) ++i;
  if (NoCaseCmpN(disposition.c_str() + i, "attachment", 10) == 0) return true;
  const bool named = !PartFileName(part.headers).empty();
  // A picture the import shows is a file of its own only when the message also offers it inline as one.
  if (type.compare(0, 6, "image/") == 0 && ImageKind(type) != 0)
    return named && NoCaseCmpN(disposition.c_str() + i, "inline", 6) == 0;
  if (named) return true;
  return !type.empty() && type.compare(0, 5, "text/") != 0;
}

// The bytes of a file of the note: 0 and the bytes, or the status of the read.
NotesStatus NoteFileBytes(NOTEHANDLE note, const std::string& name, std::string* bytes) {
  char* read = nullptr;
  uint32_t size = 0;
  const NotesStatus st = ReadAttachmentToBuffer(note, name.c_str(), &read, &size, 0);
  if (st == NOERROR) bytes->assign(read != nullptr ? read : "", read != nullptr ? size : 0);
  std::free(read);
  return st;
}

bool SameName(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && NoCaseCmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool DetachAttachmentNamed(NOTEHANDLE note, const std::string& name) {
  NotesBlockRef item{};
  FILEOBJECT object{};
  if (name.empty() || FindAttachmentItem(note, name.c_str(), 0, &item, &object) != NOERROR) return false;
  return NotesDetachFile(note, item) == NOERROR;
}

NotesStatus CarryAttachmentParts(NOTEHANDLE note, const char* itemName, LSXLsiSession* session,
                                 std::vector<std::string>* carried, std::vector<std::string>* attached) {
  DBHANDLE db = NULLHANDLE;
  NotesGetNoteHeader(note, kNoteFieldDatabase, &db);
  int unnamed = 0;
  NotesStatus failed = 0;

  // A new attachment of the bytes under the part's name, unless the note holds the file already.
  auto attach = [&](const std::string& named, const std::string& data, const char* unnamedExtension) -> NotesStatus {
    std::string name = SafeFileName(named);
    if (name.empty()) {
      char b[32];
      std::snprintf(b, sizeof b, "file%03d%s", ++unnamed, unnamedExtension);
      name = b;
    }
    std::string stored = ToLmbcs(session, name);
    // A name the note's character set spells longer than a file name may be is cut before its extension.
    while (stored.size() > 250 && name.size() > 1) {
      size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) dot = name.size();
      size_t cut = dot - 1;
      while (cut > 0 && IsContinuation(static_cast<uint8_t>(name[cut]))) --cut;
      name.erase(cut, dot - cut);
      stored = ToLmbcs(session, name);
    }
    // The note may hold the file already (a message converted before, whose file stayed): it carries the part.
    std::string held;
    if (NoteFileBytes(note, stored, &held) == NOERROR && held == data) {
      char spelled[256] = "";
      carried->push_back(GetAttachmentName(note, stored.c_str(), 0, spelled, sizeof spelled) == NOERROR ? spelled
                                                                                                          : stored);
      return NOERROR;
    }
    std::string unique = stored;
    const size_t dot = stored.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : stored.substr(dot);
    if (!MakeUniqueAttachmentName(note, stored, extension, kMaxUniqueNumber, &unique)) return ERR_ITEM_EXISTS;
    const NotesStatus st =
        CreateAttachmentBFB(db, note, unique.c_str(), data.data(), static_cast<uint32_t>(data.size()));
    if (st != NOERROR) return st;
    attached->push_back(unique);
    carried->push_back(unique);
    return NOERROR;
  };
  // The body bytes of a part: its own, or those of the object it names.
  auto bodyOf = [&](const PartView& part, std::string* body) -> NotesStatus {
    const std::string object = ObjectName(part);
    if (object.empty()) {
      *body = part.body;
      return NOERROR;
    }
    NotesStatus st = NoteFileBytes(note, object, body);
    if (st != NOERROR && ToLmbcs(session, object) != object) st = NoteFileBytes(note, ToLmbcs(session, object), body);
    return st;
  };

  // The containers the next part may belong to, innermost last; a message the message holds (message/rfc822) is
  // carried whole, as the text of its parts joined (its own attachment parts are carried as well).
  struct Open {
    std::string boundary;  // a multipart's
    bool message = false;
  };
  std::vector<Open> open;
  int captured = -1;  // the index in `open` of the message being gathered, or -1
  std::string capture, captureName;
  auto finish = [&]() {
    if (captured < 0) return;
    captured = -1;
    if (failed == 0) failed = attach(captureName, capture, ".eml");
    capture.clear();
  };

  NotesStatus walk = 0;
  WalkParts(note, itemName, &walk, [&](NotesItemType type, const uint8_t* v, uint32_t n) -> NotesStatus {
    PartView part;
    if (type != TYPE_MIME_PART || !ReadPart(v, n, &part)) return kMimeNotThisPart;
    // The lead line says which multipart the part belongs to; the parts of deeper ones have ended.
    int kind = 0;
    for (size_t k = open.size(); k-- > 0 && kind == 0;) {
      kind = DelimiterKind(part.boundary, open[k].boundary);
      if (kind != 0) open.resize(kind == 2 ? k : k + 1);
    }
    if (captured >= static_cast<int>(open.size())) finish();
    if (failed != 0) return failed;
    const std::string mediaType = MediaType(part.headers);
    if (captured >= 0) {
      std::string body;
      if (const NotesStatus st = bodyOf(part, &body); st != NOERROR) return failed = st;
      capture += part.boundary + part.headers + body;
    }
    if (kind != 2 && part.type != kMimePartBody && open.size() < 4096) {
      Open o;
      if (mediaType.compare(0, 10, "multipart/") == 0)
        o.boundary = Parameter(HeaderField(part.headers, "Content-Type"), "boundary");
      o.message = mediaType == "message/rfc822";
      open.push_back(o);
      if (o.message && captured < 0) {
        captured = static_cast<int>(open.size()) - 1;
        captureName = PartFileName(part.headers);
      }
      return kMimeNotThisPart;
    }
    if (!IsAttachmentPart(part)) {
      // A picture the import would show whose bytes are no picture cannot be shown: it is attached instead.
      if (part.type != kMimePartBody || !(part.flags & kMimePartHasHeaders) ||
          HeaderField(part.headers, "Content-Type").empty() || ImageKind(mediaType) == 0)
        return kMimeNotThisPart;
      std::string body;
      if (bodyOf(part, &body) != NOERROR) return kMimeNotThisPart;
      const Transfer transfer = TransferOf(part.headers);
      if (PictureSignature(transfer == Transfer::kBase64            ? DecodeBase64(body)
                           : transfer == Transfer::kQuotedPrintable ? RawQuotedPrintable(body)
                                                                    : body))
        return kMimeNotThisPart;
    }
    const std::string named = PartFileName(part.headers);
    const std::string typeName = Parameter(HeaderField(part.headers, "Content-Type"), "name");
    const std::string object = ObjectName(part);
    // A body that is one of the note's files: the file carries the part.
    if (!object.empty()) {
      bool own = false;
      for (const std::string& candidate : {named, typeName})
        own = own || SameName(candidate, object) || SameName(ToLmbcs(session, candidate), object);
      if (own) {
        NotesBlockRef item{};
        FILEOBJECT file{};
        std::string stored = object;
        NotesStatus st = FindAttachmentItem(note, stored.c_str(), 0, &item, &file);
        if (st != NOERROR && ToLmbcs(session, object) != object) {
          stored = ToLmbcs(session, object);
          st = FindAttachmentItem(note, stored.c_str(), 0, &item, &file);
        }
        if (st != NOERROR) return failed = st;
        carried->push_back(stored);
        return kMimeNotThisPart;
      }
    }
    std::string body;
    if (const NotesStatus st = bodyOf(part, &body); st != NOERROR) return failed = st;
    const Transfer transfer = TransferOf(part.headers);
    const std::string data = transfer == Transfer::kBase64            ? DecodeBase64(body)
                             : transfer == Transfer::kQuotedPrintable ? RawQuotedPrintable(body)
                                                                      : body;
    if (const NotesStatus st = attach(named, data, ""); st != NOERROR) return failed = st;
    return kMimeNotThisPart;
  });
  finish();
  if (failed == 0 && walk != 0 && walk != ERR_ITEM_NOT_FOUND) failed = walk;
  if (failed != 0) {
    for (const std::string& name : *attached) DetachAttachmentNamed(note, name);
    attached->clear();
    carried->clear();
  }
  return failed;
}
