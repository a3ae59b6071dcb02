// Character-set roles: loaded character-set information, translation, character lengths and counts.
#include "platform/text/charset.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/records/le.h"
#include "platform/text/iconv_cache.h"
#include "platform/text/lmbcs.h"
#include "platform/text/utf7.h"

namespace zelto_platform {
namespace {

enum class SetKind : uint8_t { Lmbcs, Utf8, Utf16le, Latin1, Ascii, Iconv };

struct CharSet {
  uint16_t csid;
  SetKind kind;
  const char* iconvName;  // SetKind::Iconv only
};

// CSID -> character set. Sets behind iconv are checked when they are loaded.
constexpr CharSet kCharSets[] = {
    {CSID_UTF8, SetKind::Utf8, nullptr},
    {CSID_UNICODE, SetKind::Utf16le, nullptr},
    {CSID_ISO_8859_1, SetKind::Latin1, nullptr},
    {CSID_ASCII, SetKind::Ascii, nullptr},
    {256, SetKind::Lmbcs, nullptr},
    {257, SetKind::Lmbcs, nullptr},
    {258, SetKind::Lmbcs, nullptr},
    {170, SetKind::Iconv, "UTF-7"},
    {3303, SetKind::Iconv, "EUC-KR"},
    {23, SetKind::Iconv, "EUC-JP"},
    {26, SetKind::Iconv, "BIG5"},
    {27, SetKind::Iconv, "GB18030"},
    {28, SetKind::Iconv, "CP932"},  // Windows-31J: 0x5C and 0x7E are ASCII, as every Shift_JIS text on the web reads
    {33, SetKind::Iconv, "ISO-8859-2"},
    {34, SetKind::Iconv, "ISO-8859-3"},
    {35, SetKind::Iconv, "ISO-8859-4"},
    {36, SetKind::Iconv, "ISO-8859-5"},
    {37, SetKind::Iconv, "ISO-8859-6"},
    {38, SetKind::Iconv, "ISO-8859-7"},
    {39, SetKind::Iconv, "ISO-8859-8"},
    {40, SetKind::Iconv, "ISO-8859-9"},
    {64, SetKind::Iconv, "IBM037"},
    {80, SetKind::Iconv, "CP1250"},
    {81, SetKind::Iconv, "CP1251"},
    {82, SetKind::Iconv, "CP1252"},
    {85, SetKind::Iconv, "CP1255"},
    {144, SetKind::Iconv, "TIS-620"},
    {2816, SetKind::Iconv, "T.61-8BIT"},
    {3072, SetKind::Iconv, "IBM856"},
    {3276, SetKind::Iconv, "ISO-2022-JP"},
    {3277, SetKind::Iconv, "ISO-2022-JP"},
    {3301, SetKind::Iconv, "EUC-JP"},
    {3302, SetKind::Iconv, "EUC-TW"},
    {3304, SetKind::Iconv, "EUC-CN"},
    {3306, SetKind::Iconv, "IBM921"},
    {3307, SetKind::Iconv, "IBM922"},
    {3308, SetKind::Iconv, "KOI8-R"},
    {3310, SetKind::Iconv, "CP1258"},
    {3311, SetKind::Iconv, "ISO-8859-10"},
    {3314, SetKind::Iconv, "VISCII"},
    {3315, SetKind::Iconv, "VISCII"},
    {3316, SetKind::Iconv, "VISCII"},
    {3338, SetKind::Iconv, "TCVN5712-1"},
    {3356, SetKind::Iconv, "ISO-8859-8"},
    {3357, SetKind::Iconv, "ISO-8859-8"},
};

bool SameNameNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return *a == *b;
}

// Character sets the table above has no id for, known to iconv by name: each name asked for gets an id of its own
// from kNamedFirst on, kept for the life of the process (the ids are never stored: a process asks again).
constexpr uint16_t kNamedFirst = CSID_NAMED_FIRST;
constexpr size_t kNamedMax = 1024;
constexpr size_t kNameMax = 64;

struct NamedSet {
  std::string name;   // as asked for
  std::string iconv;  // as iconv is asked for it
};

struct NamedSets {
  std::mutex mutex;
  std::deque<NamedSet> names;  // names[i] has id kNamedFirst + i; a deque keeps every name where it is
};

// iconv's sets that read a byte order mark keep the order of the first text they read in the converter, through
// every reset: they are never opened. Text named by them is read in big-endian order (the order of such text
// without a mark); a mark at its start is for the caller to read.
const char* WithoutMark(const char* name) {
  static const struct {
    const char* name;
    const char* ordered;
  } kOrdered[] = {{"UTF-16", "UTF-16BE"}, {"UTF16", "UTF-16BE"}, {"UNICODE", "UTF-16BE"}, {"UCS-2", "UCS-2BE"},
                  {"UCS2", "UCS-2BE"},    {"UTF-32", "UTF-32BE"}, {"UTF32", "UTF-32BE"},   {"UCS-4", "UCS-4BE"},
                  {"UCS4", "UCS-4BE"},    {"WCHAR_T", nullptr},   {"WCHAR", nullptr},      {"CHAR", nullptr}};
  for (const auto& o : kOrdered)
    if (SameNameNoCase(o.name, name)) return o.ordered;
  return name;
}

NamedSets& Named() {
  static NamedSets table;
  return table;
}

bool NamedSet(uint16_t csid, CharSet* set) {
  if (csid < kNamedFirst) return false;
  NamedSets& t = Named();
  std::lock_guard<std::mutex> lock(t.mutex);
  const size_t i = csid - kNamedFirst;
  if (i >= t.names.size()) return false;
  *set = {csid, SetKind::Iconv, t.names[i].iconv.c_str()};
  return true;
}

// A name handed to iconv: letters, digits and ".-_:+()" only, so that no suffix such as "//TRANSLIT" and no
// path can ride along, and at most kNameMax characters.
bool PlainSetName(const char* name) {
  size_t n = 0;
  for (; name[n] != '\0'; ++n) {
    const char c = name[n];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':' || c == '+' || c == '(' || c == ')';
    if (!ok || n >= kNameMax) return false;
  }
  return n > 0;
}

constexpr NotesCharsetInfo kLmbcsInfo = 1;
constexpr CharSet kLmbcsSet = {CSID_LMBCS, SetKind::Lmbcs, nullptr};
constexpr CharSet kUtf8Set = {CSID_UTF8, SetKind::Utf8, nullptr};

struct InfoTable {
  std::mutex mutex;
  std::unordered_map<NotesCharsetInfo, CharSet> loaded;
  NotesCharsetInfo next = kLmbcsInfo + 1;
};

InfoTable& Infos() {
  static InfoTable table;
  return table;
}

bool FindInfo(NotesCharsetInfo info, CharSet* set) {
  if (info == kLmbcsInfo) {
    *set = kLmbcsSet;
    return true;
  }
  InfoTable& t = Infos();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.loaded.find(info);
  if (it == t.loaded.end()) return false;
  *set = it->second;
  return true;
}

// Length of the character at p in the set (the whole rest when cut short); cp receives its code point or
// lmbcs::kInvalid. LMBCS surrogate units come one at a time; the caller joins them when it needs code points.
size_t DecodeIn(const CharSet& s, const uint8_t* p, size_t avail, char32_t* cp) {
  *cp = lmbcs::kInvalid;
  if (avail == 0) return 0;
  switch (s.kind) {
    case SetKind::Lmbcs: return lmbcs::DecodeChar(p, avail, cp);
    case SetKind::Utf8: return lmbcs::Utf8Decode(p, avail, cp);
    case SetKind::Latin1: *cp = p[0]; return 1;
    case SetKind::Ascii:
      if (p[0] < 0x80) *cp = p[0];
      return 1;
    case SetKind::Utf16le: {
      if (avail < 2) return avail;
      char32_t u = le::U16(p);
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (avail >= 4) {
          char32_t low = le::U16(p, 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            *cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            return 4;
          }
        }
        return 2;
      }
      if (u < 0xDC00 || u > 0xDFFF) *cp = u;
      return 2;
    }
    case SetKind::Iconv: return iconvcache::DecodeOne(s.iconvName, p, avail, cp);
  }
  return 1;
}

// Appends the form of cp in the set; "?" when it has none.
void EncodeOut(const CharSet& s, char32_t cp, std::string& out) {
  bool valid = cp != lmbcs::kInvalid;
  switch (s.kind) {
    case SetKind::Lmbcs:
      if (valid) lmbcs::EncodeChar(cp, out);
      else out.push_back('?');
      return;
    case SetKind::Utf8:
      if (valid) lmbcs::Utf8Append(cp, out);
      else out.push_back('?');
      return;
    case SetKind::Latin1: out.push_back(valid && cp <= 0xFF ? static_cast<char>(cp) : '?'); return;
    case SetKind::Ascii: out.push_back(valid && cp < 0x80 ? static_cast<char>(cp) : '?'); return;
    case SetKind::Utf16le: {
      auto unit = [&out](char32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
      };
      if (!valid || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        unit('?');
      } else if (cp < 0x10000) {
        unit(cp);
      } else {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      return;
    }
    case SetKind::Iconv: {
      uint8_t buf[16];
      size_t n = 0;
      if (valid && iconvcache::EncodeOne(s.iconvName, cp, buf, sizeof(buf), &n) && n > 0) {
        out.append(reinterpret_cast<const char*>(buf), n);
      } else {
        out.push_back('?');
      }
      return;
    }
  }
}

// One character as DecodeIn reads it, with an LMBCS surrogate pair joined into one code point (a lone unit has no
// character). Returns the bytes taken, 0 when nothing is left.
size_t DecodeJoined(const CharSet& s, const uint8_t* p, size_t avail, char32_t* cp) {
  size_t n = DecodeIn(s, p, avail, cp);
  if (n == 0 || s.kind != SetKind::Lmbcs || *cp < 0xD800 || *cp > 0xDFFF) return n;
  char32_t low = lmbcs::kInvalid;
  size_t m = (*cp <= 0xDBFF && avail > n) ? lmbcs::DecodeChar(p + n, avail - n, &low) : 0;
  if (m > 0 && low >= 0xDC00 && low <= 0xDFFF) {
    *cp = 0x10000 + ((*cp - 0xD800) << 10) + (low - 0xDC00);
    return n + m;
  }
  *cp = lmbcs::kInvalid;
  return n;
}

// Code points of a whole text with the bytes each took. iconv sets are decoded in one converter state (stateful
// sets keep their shift state across characters); LMBCS surrogate pairs are joined, a lone unit is damaged.
void DecodeAll(const CharSet& s, const uint8_t* p, size_t avail, std::vector<iconvcache::DecodedChar>* out) {
  out->clear();
  if (s.kind == SetKind::Iconv && utf7::IsUtf7Name(s.iconvName)) {
    // iconv's reader stays in a run after an ill-formed one and reads the following text as base64.
    utf7::Decode(p, avail, out);
    return;
  }
  if (s.kind == SetKind::Iconv) {
    if (!iconvcache::DecodeText(s.iconvName, p, avail, out)) {
      if (avail > 0) out->push_back({lmbcs::kInvalid, avail});
    }
    return;
  }
  while (avail > 0) {
    char32_t cp;
    size_t n = DecodeJoined(s, p, avail, &cp);
    if (n == 0) break;
    out->push_back({cp, n});
    p += n;
    avail -= n;
  }
}

// Translation where one side is an iconv set: the whole text at once, so that a stateful set is read and written
// with one converter state. Output stops at the last whole character that fits.
NotesStatus TranslateWhole(const CharSet& from, const CharSet& to, const uint8_t* p, size_t avail, uint8_t* out,
                           uint16_t capacity, uint16_t* destLength) {
  std::vector<iconvcache::DecodedChar> chars;
  DecodeAll(from, p, avail, &chars);
  std::string text;
  std::vector<size_t> ends;
  if (to.kind == SetKind::Iconv) {
    std::u32string cps;
    cps.reserve(chars.size());
    for (const auto& c : chars) cps.push_back(c.cp);
    if (!iconvcache::EncodeText(to.iconvName, cps.data(), cps.size(), &text, &ends)) return ERR_CHARSET;
  } else {
    for (const auto& c : chars) {
      EncodeOut(to, c.cp, text);
      ends.push_back(text.size());
    }
  }
  size_t fit = text.size();
  NotesStatus st = NOERROR;
  if (fit > capacity) {
    st = ERR_BUFFER_SMALL;
    fit = 0;
    if (to.kind == SetKind::Iconv) {
      // A set with shift states (ISO-2022-JP, UTF-7) must end in its initial state also when cut: the longest run
      // of whole characters that fits together with its closing sequence, encoded again on its own. The length of
      // such a run only grows with its characters, so the longest is found by halving.
      std::u32string cps;
      cps.reserve(chars.size());
      for (const auto& c : chars) cps.push_back(c.cp);
      size_t lo = 0, hi = cps.size();  // a run of lo characters fits; one of hi does not
      std::string best;
      while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        std::string piece;
        if (!iconvcache::EncodeText(to.iconvName, cps.data(), mid, &piece, nullptr)) return ERR_CHARSET;
        if (piece.size() <= capacity) {
          lo = mid;
          best = std::move(piece);
        } else {
          hi = mid;
        }
      }
      text = std::move(best);
      fit = text.size();
    } else {
      for (size_t e : ends) {
        if (e > capacity) break;
        fit = e;
      }
    }
  }
  if (fit > 0) std::memcpy(out, text.data(), fit);
  *destLength = static_cast<uint16_t>(fit);
  return st;
}

inline bool IsPlainByte(uint8_t b) { return (b >= 0x20 && b < 0x80) || b == 0 || b == 0x09 || b == 0x0A || b == 0x0D; }

NotesStatus Translate(const CharSet& from, const CharSet& to, const void* source, uint16_t sourceLength, void* dest,
                      uint16_t* destLength) {
  if (!destLength || (sourceLength > 0 && !source)) return ERR_BAD_ARGUMENT;
  uint16_t capacity = *destLength;
  *destLength = 0;
  if (capacity > 0 && !dest) return ERR_BAD_ARGUMENT;
  const uint8_t* p = static_cast<const uint8_t*>(source);
  size_t avail = sourceLength;
  uint8_t* out = static_cast<uint8_t*>(dest);
  if (from.kind == SetKind::Iconv || to.kind == SetKind::Iconv) return TranslateWhole(from, to, p, avail, out, capacity, destLength);
  size_t written = 0;
  std::string piece;
  // Bytes that stand for themselves in both sets (ASCII letters, digits, punctuation, NUL, tab, CR, LF) are copied
  // in runs without decoding.
  const bool plainCopy = from.kind != SetKind::Utf16le && from.kind != SetKind::Iconv &&
                         to.kind != SetKind::Utf16le && to.kind != SetKind::Iconv;
  while (avail > 0) {
    if (plainCopy) {
      // Copied as they are scanned: the runs are short in most texts.
      const size_t room = capacity - written;
      size_t run = 0;
      while (run < avail && run < room && IsPlainByte(p[run])) {
        out[written + run] = p[run];
        ++run;
      }
      if (run == room && run < avail && IsPlainByte(p[run])) {
        *destLength = capacity;
        return ERR_BUFFER_SMALL;
      }
      if (run > 0) {
        written += run;
        p += run;
        avail -= run;
        continue;
      }
    }
    char32_t cp;
    size_t n;
    if (from.kind == SetKind::Lmbcs && p[0] >= 0x80) {  // a letter of group 1 without its group byte
      cp = lmbcs::DefaultGroupChar(p[0]);
      n = 1;
    } else {
      n = DecodeJoined(from, p, avail, &cp);
    }
    if (n == 0) break;
    if (to.kind == SetKind::Utf8) {
      // UTF-8 is written straight into the output, without a piece in between.
      uint8_t bytes[4];
      size_t k = 0;
      if (cp == lmbcs::kInvalid) {
        bytes[k++] = '?';
      } else if (cp < 0x80) {
        bytes[k++] = static_cast<uint8_t>(cp);
      } else if (cp < 0x800) {
        bytes[k++] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        bytes[k++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        bytes[k++] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        bytes[k++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        bytes[k++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      } else {
        bytes[k++] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        bytes[k++] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        bytes[k++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        bytes[k++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      }
      if (written + k > capacity) {
        *destLength = static_cast<uint16_t>(written);
        return ERR_BUFFER_SMALL;
      }
      for (size_t i = 0; i < k; ++i) out[written + i] = bytes[i];
      written += k;
    } else if (to.kind == SetKind::Lmbcs && cp >= 0xA0 && cp <= 0xFF) {  // Latin-1 letters: one byte each
      if (written + 1 > capacity) {
        *destLength = static_cast<uint16_t>(written);
        return ERR_BUFFER_SMALL;
      }
      out[written++] = lmbcs::Latin1Form(cp);
    } else {
      piece.clear();
      EncodeOut(to, cp, piece);
      if (written + piece.size() > capacity) {
        *destLength = static_cast<uint16_t>(written);
        return ERR_BUFFER_SMALL;
      }
      std::memcpy(out + written, piece.data(), piece.size());
      written += piece.size();
    }
    p += n;
    avail -= n;
  }
  *destLength = static_cast<uint16_t>(written);
  return NOERROR;
}

// Bytes before the terminator of a text in the set (the terminator is a zero byte, or a zero unit for UTF-16),
// looking at no more than limit bytes; false when there is none within limit.
bool TerminatedLength(const CharSet& s, const uint8_t* p, size_t limit, size_t* length, size_t* terminator) {
  if (s.kind == SetKind::Utf16le) {
    for (size_t i = 0; i + 1 < limit; i += 2) {
      if (p[i] == 0 && p[i + 1] == 0) {
        *length = i;
        *terminator = 2;
        return true;
      }
    }
    return false;
  }
  const void* nul = std::memchr(p, 0, limit);
  if (!nul) return false;
  *length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
  *terminator = 1;
  return true;
}

size_t CharLengthIn(const CharSet& s, const uint8_t* p, size_t avail) {
  if (s.kind == SetKind::Lmbcs) return lmbcs::CharLength(p, avail);
  char32_t cp;
  return DecodeIn(s, p, avail, &cp);
}

// Walks at most maxChars characters within the text; returns the bytes walked and the characters counted.
NotesStatus Walk(NotesCharsetInfo info, const void* text, uint16_t maxBytes, uint32_t maxChars, uint16_t* bytes,
                 uint16_t* chars, bool countTerminator) {
  if (!text && maxBytes != 0) return ERR_BAD_ARGUMENT;
  CharSet s;
  if (!FindInfo(info, &s)) return ERR_INVALID_HANDLE;
  const uint8_t* p = static_cast<const uint8_t*>(text);
  size_t avail = maxBytes;
  size_t terminator = 0;
  if (maxBytes == kTextNulTerminated) {
    // memchr over 65,535 bytes could read past a short caller buffer only when the caller broke its promise of
    // a terminated text; the scan stops at the first terminator.
    size_t limit = 0xFFFF;
    size_t length = 0;
    bool found = false;
    if (s.kind == SetKind::Utf16le) {
      found = TerminatedLength(s, p, limit, &length, &terminator);
    } else {
      length = strnlen(reinterpret_cast<const char*>(p), limit);
      found = length < limit;
      terminator = 1;
    }
    if (!found) return ERR_TOO_LARGE;
    avail = length;
  }
  size_t pos = 0;
  uint32_t count = 0;
  if (s.kind == SetKind::Iconv) {
    // Characters of a stateful set depend on the shift state before them: the text is read from its start.
    std::vector<iconvcache::DecodedChar> chars;
    DecodeAll(s, p, avail, &chars);
    for (size_t i = 0; i < chars.size() && count < maxChars; ++i) {
      pos += chars[i].bytes;
      ++count;
    }
  }
  while (s.kind != SetKind::Iconv && pos < avail && count < maxChars) {
    size_t n = CharLengthIn(s, p + pos, avail - pos);
    if (n == 0) break;
    if (n > 1 && s.kind == SetKind::Lmbcs) {
      // A surrogate pair is one character, as the translation reads it.
      char32_t cp;
      const size_t joined = DecodeJoined(s, p + pos, avail - pos, &cp);
      if (joined > n) n = joined;
    }
    pos += n;
    ++count;
  }
  if (maxBytes == kTextNulTerminated && countTerminator && count < maxChars && pos + terminator <= 0xFFFF) {
    pos += terminator;
    ++count;
  }
  if (bytes) *bytes = static_cast<uint16_t>(pos);
  if (chars) *chars = static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count);
  return NOERROR;
}

}  // namespace
}  // namespace zelto_platform

using namespace zelto_platform;

extern "C" {

NotesCharsetInfo NotesGetLmbcsCharset(void) { return kLmbcsInfo; }

NotesStatus NotesLoadCharset(uint16_t csid, NotesCharsetInfo* info) {
  if (!info) return ERR_BAD_ARGUMENT;
  *info = 0;
  const CharSet* found = nullptr;
  for (const CharSet& s : kCharSets) {
    if (s.csid == csid) {
      found = &s;
      break;
    }
  }
  CharSet named{};
  if (!found && NamedSet(csid, &named)) found = &named;
  if (!found) return ERR_CHARSET;
  if (found->kind == SetKind::Iconv &&
      !(iconvcache::Available(found->iconvName, "UTF-32LE") && iconvcache::Available("UTF-32LE", found->iconvName))) {
    return ERR_CHARSET;
  }
  InfoTable& t = Infos();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.next == 0) return ERR_HANDLES_EXHAUSTED;
  NotesCharsetInfo id = t.next++;
  t.loaded.emplace(id, *found);
  *info = id;
  return NOERROR;
}

NotesStatus NotesCharsetIdOfName(const char* name, uint16_t* csid) {
  if (csid != nullptr) *csid = 0;
  if (name == nullptr || csid == nullptr) return ERR_BAD_ARGUMENT;
  if (!PlainSetName(name)) return ERR_CHARSET;
  const char* iconvName = WithoutMark(name);
  if (iconvName == nullptr) return ERR_CHARSET;  // the process's own wide set: no character set of text
  for (const CharSet& s : kCharSets) {
    if (s.kind == SetKind::Iconv && SameNameNoCase(s.iconvName, iconvName)) {
      *csid = s.csid;
      return NOERROR;
    }
  }
  NamedSets& t = Named();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    for (size_t i = 0; i < t.names.size(); ++i) {
      if (SameNameNoCase(t.names[i].name.c_str(), name)) {
        *csid = static_cast<uint16_t>(kNamedFirst + i);
        return NOERROR;
      }
    }
  }
  // Known to iconv both ways (outside the names' lock: the converter cache has its own).
  if (!iconvcache::Available(iconvName, "UTF-32LE") || !iconvcache::Available("UTF-32LE", iconvName))
    return ERR_CHARSET;
  std::lock_guard<std::mutex> lock(t.mutex);
  for (size_t i = 0; i < t.names.size(); ++i) {
    if (SameNameNoCase(t.names[i].name.c_str(), name)) {
      *csid = static_cast<uint16_t>(kNamedFirst + i);
      return NOERROR;
    }
  }
  if (t.names.size() >= kNamedMax) return ERR_CHARSET;
  t.names.push_back({name, iconvName});
  *csid = static_cast<uint16_t>(kNamedFirst + t.names.size() - 1);
  return NOERROR;
}

NotesStatus NotesUnloadCharset(NotesCharsetInfo info) {
  if (info == kLmbcsInfo) return NOERROR;
  InfoTable& t = Infos();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.loaded.erase(info) ? NOERROR : ERR_INVALID_HANDLE;
}

uint16_t NotesCharsetId(NotesCharsetInfo info) {
  CharSet s;
  return FindInfo(info, &s) ? s.csid : 0;
}

NotesStatus NotesTranslateCharset(const void* source, uint16_t sourceLength, void* dest, uint16_t* destLength,
                                  uint16_t control, NotesCharsetInfo info) {
  if (control == kTranslateLmbcsToUtf8) {
    return Translate(kLmbcsSet, kUtf8Set, source, sourceLength, dest, destLength);
  }
  CharSet s;
  if (control != kTranslateLmbcsToSet && control != kTranslateSetToLmbcs) {
    if (destLength) *destLength = 0;
    return ERR_BAD_ARGUMENT;
  }
  if (!FindInfo(info, &s)) {
    if (destLength) *destLength = 0;
    return ERR_INVALID_HANDLE;
  }
  if (control == kTranslateLmbcsToSet) return Translate(kLmbcsSet, s, source, sourceLength, dest, destLength);
  return Translate(s, kLmbcsSet, source, sourceLength, dest, destLength);
}

NotesStatus NotesTranslateText(uint16_t mode, const void* source, uint16_t sourceLength, void* dest,
                               uint16_t* destLength) {
  if (mode == kTranslateToNative) return Translate(kLmbcsSet, kUtf8Set, source, sourceLength, dest, destLength);
  if (mode == kTranslateFromNative) return Translate(kUtf8Set, kLmbcsSet, source, sourceLength, dest, destLength);
  if (destLength) *destLength = 0;
  return ERR_BAD_ARGUMENT;
}

NotesStatus NotesCharBytes(NotesCharsetInfo info, const void* text, uint16_t maxBytes, uint16_t charCount,
                           uint16_t* bytes) {
  if (!bytes) return ERR_BAD_ARGUMENT;
  *bytes = 0;
  uint32_t maxChars = charCount == 0xFFFF ? 0xFFFFFFFFu : charCount;
  return Walk(info, text, maxBytes, maxChars, bytes, nullptr, true);
}

NotesStatus NotesCountChars(NotesCharsetInfo info, const void* text, uint16_t maxBytes, uint16_t* chars) {
  if (!chars) return ERR_BAD_ARGUMENT;
  *chars = 0;
  return Walk(info, text, maxBytes, 0xFFFFFFFFu, nullptr, chars, false);
}

BOOL NotesIsLeadByte(NotesCharsetInfo info, uint8_t byte) {
  CharSet s;
  if (!FindInfo(info, &s)) return 0;
  switch (s.kind) {
    case SetKind::Lmbcs: return lmbcs::IsLeadByte(byte) ? 1 : 0;
    case SetKind::Utf8: return byte >= 0xC2 && byte <= 0xF4 ? 1 : 0;
    case SetKind::Utf16le: return 1;
    case SetKind::Latin1:
    case SetKind::Ascii: return 0;
    case SetKind::Iconv: {
      // A lead byte is one that takes a second byte into its character.
      for (uint8_t trail : {uint8_t{0xA1}, uint8_t{0x40}}) {
        uint8_t pair[2] = {byte, trail};
        char32_t cp;
        if (iconvcache::DecodeOne(s.iconvName, pair, 2, &cp) == 2 && cp != lmbcs::kInvalid) return 1;
      }
      return 0;
    }
  }
  return 0;
}

}  // extern "C"
