// Row exports of a collection: the six front ends, the set-up of a run (options, character set, output channel,
// log file, database check, column sets, pre-pass, preamble), the document loop with its headers and progress
// messages, and the end of the run.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>

#include "collection/collection.h"
#include "collection/rowexport.h"
#include "collection/rowrun.h"
#include "editing/alterinfo.h"
#include "export/hooks.h"
#include "export/itemexport.h"
#include "export/outfile.h"
#include "platform/idtable/idtable.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "platform/time/timedate.h"
#include "platform/time/timetext.h"
#include "render/walker.h"
#include "session/colors.h"
#include "session/charsetnames.h"
#include "session/cnumbers.h"
#include "session/escape.h"
#include "session/isodate.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"
#include "session/property.h"
#include "session/stagedfile.h"
#include "session/textutil.h"

namespace {

// Rule between the heading, the entries and the closing lines of the log file.
constexpr char kDashes[] = "--------------------------------------------------";


// Cleans ObjectName=, GroupTag= and DocTag=: from the first letter, letters, digits and "-", at most 63.
std::string CleanTagName(const std::string& value) {
  // Letters, digits and hyphens are kept and other characters are dropped without ending the name:
  // "9 my_docs-2" loses the leading "9 " and the underscore and gives "mydocs-2". A value without
  // a letter gives an empty string, which the callers take as "option not given" and keep their
  // default tag.
  std::string out;
  bool started = false;
  for (const char c : value) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!started) {
      // An XML name may not begin with a digit or a hyphen, so what stands before the first letter
      // is passed over.
      if (!letter) continue;
      started = true;
    }
    if (letter || (c >= '0' && c <= '9') || c == '-') out += c;
    if (out.size() >= 63) break;
  }
  return out;
}

// The name a character set the run writes byte by byte, ASCII as ASCII, is declared under: one that the common
// readers (Python's codecs, libxml2 through iconv, browsers) all take for the bytes written (the platform's
// Shift_JIS is Windows-31J, which they know as MS932: under "Shift_JIS" a strict reader reads a backslash as a yen
// sign and refuses the NEC and IBM rows); nullptr for the others (two-byte, seven-bit and EBCDIC sets, LMBCS, EUC-TW
// that Python has no codec for), which the run replaces with UTF-8.
const char* WrittenCharsetName(uint16_t csid) {
  static const struct {
    uint16_t csid;
    const char* name;
  } kNames[] = {{CSID_UTF8, "UTF-8"},      {32, "ISO-8859-1"},    {31, "US-ASCII"},      {33, "ISO-8859-2"},
                {34, "ISO-8859-3"},        {35, "ISO-8859-4"},    {36, "ISO-8859-5"},    {37, "ISO-8859-6"},
                {38, "ISO-8859-7"},        {39, "ISO-8859-8"},    {40, "ISO-8859-9"},    {3311, "ISO-8859-10"},
                {3356, "ISO-8859-8"},      {3357, "ISO-8859-8"},  {80, "windows-1250"},  {81, "windows-1251"},
                {82, "windows-1252"},      {85, "windows-1255"},  {3310, "windows-1258"}, {144, "TIS-620"},
                {3308, "KOI8-R"},          {3303, "EUC-KR"},      {23, "EUC-JP"},        {3301, "EUC-JP"},
                {3304, "GB2312"},          {27, "GB18030"},       {26, "Big5"},          {28, "MS932"},
                {3276, "ISO-2022-JP"},     {3277, "ISO-2022-JP"}};
  // Several ids may share one declared name, so the search goes from id to name and cannot be
  // turned round.
  for (const auto& n : kNames)
    if (n.csid == csid) return n.name;
  return nullptr;
}

// The name a set the converter knows by name is declared under: the caller's name, when it is a plain token.
std::string WrittenNameOf(const std::string& given) {
  // The result is put unescaped between the quotation marks of the XML declaration, so one
  // character outside the plain set rejects the whole name. The empty string tells the set-up to
  // fall back to UTF-8, as a file must not be written in a set it cannot declare.
  if (given.empty() || given.size() > 40) return std::string();
  for (const char c : given) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == ':';
    if (!ok) return std::string();
  }
  return given;
}

// The format attribute lets the compiler check the arguments against the format; the casts to long
// at the calls with %ld are there for the same match.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Formatted(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  FormatCV(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A message of the set-up: to the host's message routine and the log with the status.
void Message(NotesStatus status, const std::string& text) {
  // The text is passed to the log as an argument of "%s", not as the format, because it may hold a
  // file path with a percent sign in it.
  ReportHostMessage(text.c_str());
  NotesLogText("%s", status, text.c_str());
}

std::string TempDirectory() {
  // The first variable that is set and not empty wins, in this order. A separator is added when
  // missing, because callers join file names directly to the result: "/var/tmp" becomes
  // "/var/tmp/".
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') {
      std::string d = v;
      if (d.back() != '/' && d.back() != '\\') d += '/';
      return d;
    }
  }
  return "/tmp/";
}

std::string NowRfc822() {
  TIMEDATE now{};
  NotesCurrentTime(&now);
  // An empty string means that the time could not be formatted; the log lines that use it are then
  // written without a time.
  char text[kIsoDateBufferSize] = {};
  return FormatRfc822Date(&now, text) ? text : "";
}

std::string TimeStamp() {
  TIMEDATE now{};
  NotesCurrentTime(&now);
  char text[kIsoDateBufferSize] = {};
  return FormatYearTimeStamp(&now, text) ? text : "";
}

std::string NoteUnidText(NOTEHANDLE note) {
  ORIGINATORID oid{};
  NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
  return UnidText(&oid);
}

std::string ItemText(NOTEHANDLE note, const char* name, size_t limit) {
  // One byte more than the limit is reserved for the closing zero, and the string is then
  // shortened to the length the call reports. limit + 1 must fit a WORD; the calls here ask for
  // 131 at most. A longer item is compared or used by its beginning.
  std::string buffer(limit + 1, '\0');
  const WORD n = NotesGetItemText(note, name, buffer.data(), static_cast<WORD>(limit + 1));
  buffer.resize(n);
  return buffer;
}

}  // namespace

// ---- output channel ----

void RowOutput::WriteFile() {
  // The pending text is dropped even when the write came out short. write_failed stays set from
  // then on, and the end of the run reads it to decide whether the file may be closed as whole.
  if (file == nullptr || pending.empty()) return;
  if (std::fwrite(pending.data(), 1, pending.size(), file) != pending.size()) write_failed = true;
  // Small pieces stay in the stream's own buffer; the end of the run flushes the stream before it
  // judges the file.
  if (pending.size() > 1000) std::fflush(file);
  pending.clear();
}

// Meant for places where the text may be handed over between two units of output, such as after
// the opening of the JSON or XML. With a callback and a threshold the text waits until the
// threshold is reached; with threshold 0 it goes at once. Without file and callback it stays
// pending for the caller's buffer.
void RowOutput::BoundaryMove() {
  if (file != nullptr) {
    WriteFile();
    return;
  }
  if (!callback_on || pending.empty()) return;
  if (threshold != 0 && pending.size() < threshold) return;
  MoveAll();
}

// Hands over what is pending whatever the threshold says, so it serves the end of the run and the
// cutoff in the document loop. The callback takes its length as 16 bits, hence the pieces of
// 65000: 150000 bytes go out as 65000, 65000 and 20000.
void RowOutput::MoveAll() {
  if (file != nullptr) {
    WriteFile();
    return;
  }
  if (!callback_on) return;
  size_t at = 0;
  while (at < pending.size()) {
    const size_t n = std::min<size_t>(pending.size() - at, 65000);
    collection->RaiseActOnText(pending.data() + at, static_cast<uint16_t>(n));
    at += n;
  }
  pending.clear();
}

// Used while a row is still being built, so a large value does not pile up in memory. A file gets
// the text once kRowColumnMove bytes are pending. A callback gets it up to and including the last
// blank or colon, so that the piece ends between words where it can.
void RowOutput::ColumnMove() {
  if (file != nullptr) {
    if (pending.size() >= kRowColumnMove) WriteFile();
    return;
  }
  if (!callback_on) return;
  const size_t limit = threshold != 0 ? threshold : kRowColumnMove;
  while (pending.size() >= limit) {
    size_t cut = pending.find_last_of(" :");
    cut = cut == std::string::npos ? pending.size() : cut + 1;
    // The length is passed as 16 bits, so a larger cut is limited here and the loop takes the
    // remainder in a further turn.
    if (cut > 65000) cut = 65000;
    collection->RaiseActOnText(pending.data(), static_cast<uint16_t>(cut));
    pending.erase(0, cut);
    // After the cut the rest holds no blank or colon, so another turn would send it whole. With a
    // limit of 4096, 6000 pending bytes and the last blank at index 999, the first 1000 bytes go
    // and the other 5000 wait for a better place to divide.
    if (cut < limit / 2) break;  // the rest waits for more text
  }
}

// Sends the text up to the last blank or colon without asking the threshold, and keeps the
// unfinished word: of "alpha beta gam" the first 11 characters go and "gam" stays pending. Text
// with neither character goes out complete.
void RowOutput::WatsonMove() {
  if (file != nullptr) {
    WriteFile();
    return;
  }
  if (!callback_on || pending.empty()) return;
  size_t cut = pending.find_last_of(" :");
  cut = cut == std::string::npos ? pending.size() : cut + 1;
  while (cut > 0) {
    const size_t n = std::min<size_t>(cut, 65000);
    collection->RaiseActOnText(pending.data(), static_cast<uint16_t>(n));
    pending.erase(0, n);
    cut -= n;
  }
}

// ---- helpers of the run ----

bool RowRun::Has(const char* name, std::string* value) const {
  // The session's scratch buffer is shared by these lookups, so the value is copied out before the
  // next one overwrites it. When the option is missing, the caller's string keeps its former
  // content; callers therefore read it only after a true result, and test separately for an empty
  // value.
  char* buffer = session->scratch1;
  buffer[0] = '\0';
  if (!GetPropertyString(options.c_str(), name, buffer)) return false;
  if (value != nullptr) *value = buffer;
  return true;
}

bool RowRun::YesNo(const char* name, bool defaultValue) const {
  // A buffer of its own, so that a yes/no question leaves the shared scratch buffer alone.
  char buffer[16];
  return GetPropertyYesNo(options.c_str(), name, buffer, defaultValue ? 1 : 0) != 0;
}

bool IsCalendarTime(const TIMEDATE& time) {
  using zelto_platform::timedate::kNoDate;
  using zelto_platform::timedate::kNoTime;
  using zelto_platform::timedate::kTicksPerDay;
  // The marker for "no time" is set apart first, since it is not a count of ticks; a real clock
  // time must be below the ticks of one day.
  const bool hasTime = time.Innards[0] != kNoTime;
  if (hasTime && time.Innards[0] >= kTicksPerDay) return false;
  if (time.Innards[1] == kNoDate) return true;  // a clock time alone, or the wildcard
  // A date alone is the stored day as it stands; a moment must lie within the years in UTC and in its own zone.
  TIMEDATE probe = time;
  // A date alone is tested as midnight of its day. Only the low 24 bits, which hold the day, are
  // kept, so the zone bits above them cannot shift it into a neighbouring year.
  if (!hasTime) {
    probe.Innards[0] = 0;
    probe.Innards[1] &= 0x00FFFFFFu;
  }
  NotesTimeFields utc{}, local{};
  // Years outside 1 to 9999 have no four-digit form, so such a value is taken as damaged.
  if (NotesGmtToZone(&probe, 0, 0, &utc) != NOERROR || utc.year < 1 || utc.year > 9999) return false;
  if (!hasTime) return true;
  // The second test catches a moment that leaves the range only in its zone: 23:00 UTC on the last
  // day of 9999 is already in year 10000 two hours further east.
  return NotesGmtToLocal(&probe, &local) == NOERROR && local.year >= 1 && local.year <= 9999;
}

std::string RowRun::TimeText(const TIMEDATE& time) const {
  // A damaged time is no date: it is left out rather than written as a text that passes for one.
  if (!IsCalendarTime(time)) return {};
  char buffer[96] = {};
  uint16_t length = 0;
  // When the run's style yields no text, the platform's own conversion is used, so a valid time
  // does not end up as an empty value.
  if (FormatIsoDateTime(&time, buffer, &length, date_style) && length > 0) return std::string(buffer, length);
  NotesTimeToText(nullptr, nullptr, &time, buffer, 81, &length);
  return buffer;
}

// Takes text in the platform's character set through UTF-8 into the set of the file. The flag
// chooses what becomes of a character the file's set lacks: a numeric reference where the reader
// resolves them, or a question mark where it would see the reference as plain text.
std::string RowRun::ToOutput(const char* text, size_t length, bool references) const {
  if (csid == 0) return std::string(text, length);
  return FromUtf8(ToUtf8(text, length), references ? Missing::kReference : Missing::kMark);
}

std::string RowRun::ToUtf8(const char* text, size_t length) const {
  if (csid == 0) return std::string(text, length);
  std::string utf8;
  size_t at = 0;
  while (at < length) {
    // The converter takes 16-bit lengths, and a piece may grow to three times its size: 16000
    // bytes need at most 48008 with the reserve, which still fits, so long texts are converted
    // piece by piece and joined.
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(length - at, 16000));
    std::string piece(static_cast<size_t>(n) * 3 + 8, '\0');
    uint16_t written = static_cast<uint16_t>(piece.size());
    NotesTranslateText(kTranslateToNative, text + at, n, piece.data(), &written);
    piece.resize(written);
    utf8 += piece;
    at += n;
  }
  return utf8;
}

namespace {

// The code point of the UTF-8 sequence of n bytes at p.
uint32_t CodePoint(const char* p, size_t n) {
  // The lead byte gives its low bits and each following byte six more. For E2 82 AC: E2 leaves 2,
  // with 82 that becomes 82 hex, and with AC it becomes 20AC hex, decimal 8364. n must be the
  // length that belongs to the lead byte.
  const auto c = static_cast<unsigned char>(p[0]);
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
  return cp;
}

bool IsXmlCharacter(uint32_t cp) {
  // Of the characters below the blank, XML 1.0 admits tab, line feed and carriage return. DEL is
  // refused below as well, although XML merely discourages it.
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  return cp != 0x7F && (cp < 0xD800 || cp > 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

// Answers how many bytes to skip at position i, or 0 when the byte may stay. A continuation byte
// lies in 80..BF and so matches neither lead byte tested here, which lets the callers go on one
// byte at a time after a 0.
size_t NonXmlCharacterAt(const std::string& text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return IsXmlCharacter(c) ? 0 : 1;
  // U+D800..U+DFFF (ED A0..BF xx), U+FFFE and U+FFFF (EF BF BE, EF BF BF)
  if (i + 2 >= text.size() || (c != 0xED && c != 0xEF)) return 0;
  const auto c1 = static_cast<unsigned char>(text[i + 1]), c2 = static_cast<unsigned char>(text[i + 2]);
  // Example: ED A0 80 is U+D800, the first surrogate, and gives 3; ED 9F BF is U+D7FF, the last
  // character before them, and gives 0.
  if (c == 0xED) return c1 >= 0xA0 && c1 <= 0xBF && (c2 & 0xC0) == 0x80 ? 3 : 0;
  return c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF) ? 3 : 0;
}

void DropNonXmlCharacters(std::string& text) {
  // Works in place: the write position never passes the read position, so no byte is overwritten
  // before it has been read.
  size_t w = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = NonXmlCharacterAt(text, i);
    if (n != 0) {
      i += n;
      continue;
    }
    text[w++] = text[i++];
  }
  text.resize(w);
}

// Converts character by character and treats a character the set lacks as the mode says: a
// question mark, a numeric reference, or a reference placed outside the surrounding CDATA section.
// In that last mode the text must stand in an open CDATA section, and it ends in one again. UTF-8
// runs get their text back unchanged.
std::string RowRun::FromUtf8(const std::string& utf8, Missing missing) const {
  if (csid == 0 || csid == CSID_UTF8) return utf8;
  // The run's other sets are reached character by character, through LMBCS.
  std::string out;
  // Without a loaded set the value is 0, and the characters beyond ASCII then count as lacking.
  // csid and the set in the session globals belong together; the set-up of the run changes both.
  const NotesCharsetInfo info = session->globals != nullptr ? session->globals->output_charset : 0;
  bool outside = false;  // between two CDATA sections, after a reference
  // Runs before the next ordinary character and once at the end. Several references in a row
  // therefore share one gap between two sections, and a section that was closed for a reference is
  // open again when the caller writes its end.
  auto reopen = [&]() {
    if (outside) out += "<![CDATA[";
    outside = false;
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // ASCII is copied as it is. This rests on the set-up, which accepts no set that writes ASCII
    // in another way.
    if (c < 0x80) {
      reopen();
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A sequence cut off at the end of the text is taken as far as it goes, so nothing is read
    // past the end.
    if (i + n > utf8.size()) n = utf8.size() - i;
    // The set's bytes for the character, found once a run ("" when the set lacks it).
    const std::string key(utf8.data() + i, n);
    // The same characters come up again and again in a run, and each costs up to four conversions.
    // The empty string is stored too, so a character the set lacks is not tried a second time.
    auto known = encoded_characters.find(key);
    if (known == encoded_characters.end()) {
      char lm[16];
      uint16_t lmLength = sizeof lm;
      char target[16];
      uint16_t targetLength = sizeof target;
      // The order matters: the character goes first to LMBCS, the only form the set's converter
      // takes, and from there to the set. A lone question mark is the converter's sign for "not
      // available" and counts as a failure; the real question mark is ASCII and does not come this
      // way.
      bool ok = NotesTranslateText(kTranslateFromNative, key.data(), static_cast<uint16_t>(n), lm, &lmLength) ==
                    NOERROR &&
                info != 0 &&
                NotesTranslateCharset(lm, lmLength, target, &targetLength, kTranslateLmbcsToSet, info) == NOERROR &&
                !(targetLength == 1 && target[0] == '?');
      if (ok) {
        // A set that writes the character as another one (a best fit: the yen sign as a backslash, the cent sign
        // as the full-width one) lacks it: only bytes that read back as the character stand for it.
        char back[16];
        uint16_t backLength = sizeof back;
        char again[16];
        uint16_t againLength = sizeof again;
        // The bytes are converted back through both steps and must equal the original character.
        // Without this a yen sign written as a backslash would be accepted, and the reader would
        // see a different text.
        ok = NotesTranslateCharset(target, targetLength, back, &backLength, kTranslateSetToLmbcs, info) == NOERROR &&
             NotesTranslateText(kTranslateToNative, back, backLength, again, &againLength) == NOERROR &&
             std::string_view(again, againLength) == key;
      }
      known = encoded_characters.emplace(key, ok ? std::string(target, targetLength) : std::string()).first;
    }
    const bool ok = !known->second.empty();
    const uint32_t cp = CodePoint(utf8.data() + i, n);
    if (ok || missing == Missing::kMark) {
      reopen();
      if (ok) out += known->second;
      else out += '?';
    } else if (!IsXmlCharacter(cp)) {
      // no reference to a character XML does not allow (U+FFFE, U+FFFF, a surrogate): dropped
    } else {
      // A numeric reference is not resolved inside CDATA, so the section is closed first. In that
      // mode U+20AC in a set without it becomes section end, reference 8364, and a new section
      // start before the next ordinary character.
      if (missing == Missing::kCdataReference && !outside) {
        out += "]]>";
        outside = true;
      }
      out += "&#" + std::to_string(cp) + ";";
    }
    i += n;
  }
  reopen();
  return out;
}

// The text is escaped while it is still UTF-8 and converted afterwards. The other way round, the
// ampersand of each numeric reference would itself be escaped and the reader would see the digits
// instead of the character.
std::string RowRun::ToOutputXml(const char* text, size_t length) const {
  if (csid == 0) return XmlText(std::string(text, length));
  return FromUtf8(XmlText(ToUtf8(text, length)), Missing::kReference);
}

namespace {

// Control characters that reach text through their LMBCS group form are no text either: dropped (tab a blank).
void DropControls(std::string& text) {
  // Compacts the string in place. A tab is turned into a blank rather than dropped, so the words
  // on both sides of it stay apart; line ends are kept.
  size_t w = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') text[w++] = ' ';
    else if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F) continue;
    else text[w++] = ch;
  }
  text.resize(w);
}

}  // namespace

// HTML is made in UTF-8 first, cleaned, and then brought into the run's set. At most 65341 bytes
// of the text are taken, since the escaping routine works with 16-bit lengths. XML output has the
// characters XML forbids removed as well, which must happen while the bytes are still UTF-8.
std::string RowRun::ToOutputHtml(const char* text, size_t length) const {
  std::string html;
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(length, 65341));
  if (csid == 0) {
    EscapeTextToHTML(0, text, n, html, 0, 0, 0);
    DropControls(html);
    return html;
  }
  EscapeTextToHTML(CSID_UTF8, text, n, html, 0, 0, 0);
  DropControls(html);
  if (IsXML()) DropNonXmlCharacters(html);
  if (csid == CSID_UTF8) return html;
  // From UTF-8 into the run's set, references for what it lacks: through LMBCS again.
  std::string lmbcs(html.size() * 3 + 8, '\0');
  uint16_t written = static_cast<uint16_t>(std::min<size_t>(lmbcs.size(), 65535));
  NotesTranslateText(kTranslateFromNative, html.data(), static_cast<uint16_t>(std::min<size_t>(html.size(), 65535)),
                     lmbcs.data(), &written);
  lmbcs.resize(written);
  // ToOutput() expects text in the platform's set, which is why the HTML was turned back into
  // LMBCS just above. Numeric references are right here, because a browser resolves them.
  return ToOutput(lmbcs.data(), lmbcs.size(), true);
}

std::string RowRun::JsonString(const std::string& text) {
  std::string out;
  EscapeJsonString(out, text.data(), text.size());
  return out;
}

// Escapes the ampersand, both angle brackets and the double quotation mark, which suits element
// text and attribute values in double quotation marks; an apostrophe stays as it is. Characters
// XML does not allow are left out, since not even a reference could stand for them.
std::string RowRun::XmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const size_t skip = NonXmlCharacterAt(text, i);  // not allowed in XML
    if (skip != 0) {
      i += skip;
      continue;
    }
    const char ch = text[i++];
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Reads a free text as true or false by a series of tests, from exact to loose, where the first
// that applies decides. "on" reaches the last line and is true; "off" has an "f" and none of the
// positive words and is false. Changing the order of the tests changes the results.
bool BooleanOfText(const std::string& v) {
  const size_t n = v.size();
  auto lower = [](char c) { return static_cast<char>(FoldAsciiCase(c)); };
  auto has = [&](const char* w) {
    const size_t k = std::strlen(w);
    // The bound keeps the comparison within the text; a word longer than the text gives no turn at
    // all.
    for (size_t i = 0; i + k <= n; ++i)
      if (NoCaseCmpN(v.c_str() + i, w, k) == 0) return true;
    return false;
  };
  auto find = [&](const char* w) -> size_t {
    const size_t k = std::strlen(w);
    for (size_t i = 0; i + k <= n; ++i)
      if (NoCaseCmpN(v.c_str() + i, w, k) == 0) return i;
    return std::string::npos;
  };
  if (n == 0) return false;
  if (n == 1 && (v[0] == '1' || lower(v[0]) == 't' || lower(v[0]) == 'y')) return true;
  // Positive words are looked for before negative ones, so a text that contains both is true.
  if (has("yes") || has("true")) return true;
  if (n == 1 && (v[0] == '0' || lower(v[0]) == 'f' || lower(v[0]) == 'n')) return false;
  // The words are found inside longer ones too: "unknown" contains "no" and is therefore false.
  if (has("no") || has("false")) return false;
  const size_t f = find("f");
  size_t t = std::string::npos;
  // Stops at the first word of this list that occurs, not at the one that stands first in the
  // text.
  for (const char* w : {"t", "y", "pos", "certain"}) {
    t = find(w);
    if (t != std::string::npos) break;
  }
  if (f != std::string::npos && t == std::string::npos) return false;
  if (t != std::string::npos && f == std::string::npos) return true;
  // With signs of both kinds the earlier one decides: in "left" the "f" comes before the "t",
  // which gives false, while "tariff" gives true. A text without either sign, such as "5", is
  // true.
  if (f != std::string::npos && t != std::string::npos && f < t) return false;
  return true;
}

std::string NumberText(double number) {
  char buffer[64];
  uint16_t length = 0;
  if (NotesNumberToText(nullptr, nullptr, number, buffer, sizeof buffer, &length) != NOERROR) {
    // Seventeen significant digits are enough for a reader to get the same double back.
    FormatC(buffer, sizeof buffer, "%.17g", number);
    return buffer;
  }
  return std::string(buffer, length);
}

// ReserveRowFiles() puts column names into this form before it compares them with file names, so
// the two have to change together.
std::string SafeComponent(const std::string& name) {
  std::string out = SafeFileName(name);
  for (char& ch : out)
    if (ch == ',') ch = '-';
  return out;
}

namespace {

// The names the rows write for themselves beside the output: each document's field files ("<UNID>_<field>.htm" or
// ".mht") with the folder of their pictures ("<UNID>_<field>") and the rows' pictures
// ("<UNID>_<item>_<segment>_<offset in hex>.<type>") in the attachment folder, and its answer-unit files
// ("<UNID>.htm" or ".txt") in the output's folder. They are kept from the names documents choose for their
// attachments, whichever document comes first; each name is compared whole, whatever its length. (Pictures named
// by their digest, MD5AsName=, lie beside attachments named by theirs: the same name is the same bytes.)
void ReserveRowFiles(const RowRun& r, ExportFileSet* files) {
  // The columns of the four sets give the names to protect, so the sets must be complete when this
  // is called. A name from which SafeComponent() leaves nothing is not entered.
  std::set<std::string> fields;
  for (const exportcolumn_set* set : {&r.sets.main, &r.sets.resp, &r.sets.prnt, &r.sets.link})
    for (const exportcolumn_info& c : *set) {
      const std::string field = SafeComponent(c.name);
      if (!field.empty()) fields.insert(field);
    }
  // Tests for 32 hexadecimal digits at the beginning; what follows them is for the caller to
  // check.
  auto unidAt = [](const std::string& leaf) {
    if (leaf.size() < 32) return false;
    for (size_t i = 0; i < 32; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(leaf[i]))) return false;
    return true;
  };
  auto ends = [](const std::string& leaf, const char* tail) {
    const size_t n = std::strlen(tail);
    return leaf.size() >= n && leaf.compare(leaf.size() - n, n, tail) == 0;
  };
  // "_<segment>_<offset>.<type>" at the end of a picture's name; a numbered name ("..._42-1.png") is not one.
  auto picturePlace = [](const std::string& leaf) {
    const size_t dot = leaf.rfind('.');
    if (dot == std::string::npos) return false;
    size_t i = dot;
    // Walks backwards over one group of digits and the underscore before it. A name ending in
    // "_Body_0_1A2F.png" passes: 1A2F as the hexadecimal offset, then 0 as the segment. A group
    // must have at least one digit, and the bound of 33 keeps the walk out of the UNID and its
    // underscore.
    auto digits = [&](bool hex) {
      const size_t end = i;
      while (i > 33 && (hex ? std::isxdigit(static_cast<unsigned char>(leaf[i - 1]))
                            : std::isdigit(static_cast<unsigned char>(leaf[i - 1])) || leaf[i - 1] == '-'))
        --i;
      return i < end && i > 33 && leaf[--i] == '_';
    };
    return digits(true) && digits(false);
  };
  // The helpers and the set of names are captured by value, so the test handed to Reserve() holds
  // no reference to the locals of this function.
  auto fieldFile = [=](const std::string& leaf) {
    if (!unidAt(leaf) || leaf.size() < 34 || leaf[32] != '_') return false;
    if (picturePlace(leaf)) return true;
    // What follows the UNID and the underscore is the field. The ending is taken off for a field
    // file; a name without it is the folder of that field's pictures. "_Body.htm" and "_Body"
    // after a UNID both lead to "Body".
    std::string field = leaf.substr(33);
    if (ends(field, ".htm") || ends(field, ".mht")) field.resize(field.size() - 4);
    return fields.count(field) != 0;
  };
  const std::string fieldFolder = r.attachment_directory.empty() ? r.output_directory : r.attachment_directory;
  if (!fieldFolder.empty()) files->Reserve(ExportPath(fieldFolder.c_str()), fieldFile);
  // The output folder: the answer units' files, and, when the rows repeat by attachment, the folder each
  // document's attachments go into and the field files (with the folders of their pictures) that count them.
  const bool attachmentFolders = r.repeat_attachments && !r.skip_extracts && r.unid_as_folder;
  const bool countingFiles = r.repeat_attachments;
  const std::string repeatFolder = r.RepeatDirectory();
  // When the attachments of repeated rows go into the output folder itself, one test has to cover
  // both kinds of names; otherwise the second registration below covers the other folder.
  if (!r.output_directory.empty())
    files->Reserve(ExportPath(r.output_directory.c_str()), [=](const std::string& leaf) {
      if (repeatFolder == r.output_directory && attachmentFolders && leaf.size() == 32 && unidAt(leaf)) return true;
      if (repeatFolder == r.output_directory && countingFiles && fieldFile(leaf)) return true;
      // 36 characters are the 32 of the UNID and the 4 of the ending, so a longer name that merely
      // begins and ends this way is not held back.
      return leaf.size() == 36 && unidAt(leaf) && (ends(leaf, ".htm") || ends(leaf, ".txt"));
    });
  if (repeatFolder != r.output_directory && !repeatFolder.empty())
    files->Reserve(ExportPath(repeatFolder.c_str()), [=](const std::string& leaf) {
      return (attachmentFolders && leaf.size() == 32 && unidAt(leaf)) || (countingFiles && fieldFile(leaf));
    });
}

}  // namespace

// "Yes" turns the callback on with threshold 0, which means handing over at each boundary. A
// number turns it on with that threshold, kept between 2048 and 64382: 1000 becomes 2048. The
// result is the value for callback_on.
bool ParseOutputToEvent(const char* value, uint16_t* threshold) {
  *threshold = 0;
  if (value == nullptr) return false;
  if (NoCaseCmp(value, "Yes") == 0) return true;
  // Only the low 16 bits of the number count, and this happens before the limits: 70000 becomes
  // 4464. A word other than "Yes" reads as 0 and leaves the callback off.
  const auto n = static_cast<uint16_t>(std::strtol(value, nullptr, 10) & 0xFFFF);
  if (n == 0) return false;
  *threshold = n < 2048 ? 2048 : n > 64382 ? 64382 : n;
  return true;
}

// ---- the run ----

namespace {

// Releases what a run holds (the normal end and the abandoned end share it).
void ReleaseRun(RowRun& r) {
  // The definition note is not closed here, because its handle came from the caller in
  // DirectHandle=. The other handles are cleared after release, so a handle the document loop has
  // already closed and cleared is not released twice.
  ReleaseColumnSet(r.sets.main);
  ReleaseColumnSet(r.sets.link);
  ReleaseColumnSet(r.sets.prnt);
  ReleaseColumnSet(r.sets.resp);
  r.repeat_lists.clear();
  r.EndRepeat();
  if (r.related != NULLHANDLE) NotesCloseNote(r.related);
  if (r.note != NULLHANDLE) NotesCloseNote(r.note);
  if (r.responses != NULLHANDLE) NotesFreeHandle(r.responses);
  r.related = r.note = NULLHANDLE;
  r.responses = NULLHANDLE;
  ZeltoFreeUpExcess(r.session, 1, 4096);
}

void UnloadRunCharset(RowRun& r) {
  // The loaded set hangs on the session globals, not on the run. It is cleared after unloading, so
  // a second call does nothing. The set-up calls this before it loads its own set; otherwise the
  // handle of a set still loaded would be lost.
  sessionglobals_info* g = r.session->globals;
  if (g != nullptr && g->output_charset != 0) {
    NotesUnloadCharset(g->output_charset);
    g->output_charset = 0;
  }
}

void CloseLog(ZeltoCollection* c, const std::string& text) {
  // Does nothing without an open log, and clears the pointer after closing, so ends of the run
  // that share this path may call it freely.
  if (c->log_file == nullptr) return;
  std::fputs(text.c_str(), c->log_file);
  std::fclose(c->log_file);
  c->log_file = nullptr;
}

// A title is an item's name, which may hold the separator, quotation marks or line ends: the cell from `from` to
// the end of the line is quoted by the rule of the values (always with a separator other than a comma), so that
// the title line has one cell per column.
void QuoteCsvTitle(std::string& line, size_t from, const std::string& separator) {
  // With a comma, a title free of separators, quotation marks and line ends stays bare. Otherwise
  // its quotation marks are doubled and the cell is wrapped: Size "A" becomes "Size ""A""". The
  // cell must be the last thing in the line, since everything from its start is replaced.
  if (separator == "," && line.find_first_of("\"\n\r,", from) == std::string::npos) return;
  std::string cell = "\"";
  for (size_t i = from; i < line.size(); ++i) {
    if (line[i] == '"') cell += '"';
    cell += line[i];
  }
  line.replace(from, std::string::npos, cell + "\"");
}

// Ends a run whose set-up failed: files closed, buffers and character set released, the log's closing lines.
void SetupCleanUp(RowRun& r, const std::string& logText) {
  // The file is closed with false, because at this point it holds no rows worth keeping; the
  // abandoned run, which has rows, passes true instead. An empty log text leaves the log open, so
  // that the caller can close it with its own words.
  if (r.out.file != nullptr) {
    CloseExportFile(r.out.file, false);
    r.out.file = nullptr;
  }
  UnloadRunCharset(r);
  ReleaseRun(r);
  if (!logText.empty()) CloseLog(r.collection, std::string(kDashes) + "\n" + logText);
}

// Opens the document of an entry: by the note id the gathering found when it has one (each document is read once),
// else, or when that note is no longer the document, by its UNID.
bool OpenEntryNote(DBHANDLE db, const zelto_collection* e, DWORD flags, NOTEHANDLE* note) {
  *note = NULLHANDLE;
  // A late-bound entry goes straight to the lookup by UNID. The note id of the others saves that
  // lookup, but it may have come to mean something else since the gathering.
  if (e->note_id != 0 && (e->flags & kEntryLateBound) == 0 &&
      NotesOpenNoteWithOptions(db, e->note_id, flags, 0, nullptr, note) == NOERROR) {
    ORIGINATORID oid{};
    // The originator id begins with the UNID, so comparing its first bytes with the entry's shows
    // whether this is still the same document. If not, the wrong note must be closed before the
    // handle is used for the second attempt.
    if (NotesGetNoteHeader(*note, kNoteFieldOriginatorId, &oid) == NOERROR &&
        std::memcmp(&oid, &e->link.Note, sizeof e->link.Note) == 0)
      return true;
    NotesCloseNote(*note);
    *note = NULLHANDLE;
  }
  NOTEID id = 0;
  return NotesGetNoteInfoByUnid(db, &e->link.Note, &id, nullptr, nullptr, nullptr) == NOERROR &&
         NotesOpenNoteWithOptions(db, id, flags, 0, nullptr, note) == NOERROR;
}

// The item pre-pass: the items of up to 100 documents (or the types of the listed columns). false when the
// first entry yields no document.
bool ItemPrePass(RowRun& r, bool* interrupted) {
  ZeltoCollection* c = r.collection;
  zelto_collection* e = NextCollectionDocument(c->first_entry, 1, 1);
  if (e == nullptr) return false;
  // A late-bound entry with a form in its view block admits only documents of that form, and
  // whether there are any is not known before they are opened.
  const bool lateForm = (c->first_entry->flags & kEntryLateBound) != 0 && c->first_entry->ViewBlock() != nullptr &&
                        c->first_entry->ViewBlock()->form[0] != '\0';
  // With a given field list and no late form there is nothing to find out here; the types of the
  // columns are then settled in the document loop, on its first 100 documents.
  const bool run = !r.field_list_given || lateForm;
  // scanned counts the documents whose items were read, examined the entries whose database was
  // available. Both are limited, because with a form that seldom matches, the first alone would
  // let the search run through the whole view.
  uint32_t scanned = 0, examined = 0;
  bool matched = false;
  for (; e != nullptr && run; e = NextCollectionDocument(e, 0, 1)) {
    if (!c->GetAvailableDatabase(&e->link.ReplicaID, 1) || c->database_handles[c->current_database] == NULLHANDLE)
      continue;
    ++examined;
    if (scanned >= 100 || (r.single && scanned >= 1) || examined > 10000) break;
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    const DBHANDLE db = c->database_handles[c->current_database];
    if (NotesGetNoteInfoByUnid(db, &e->link.Note, &id, nullptr, nullptr, nullptr) != NOERROR ||
        NotesOpenNoteWithOptions(db, id, kOpenRawMime, 0, nullptr, &note) != NOERROR)
      continue;
    if (lateForm) {
      const std::string form = ItemText(note, "Form", 63);
      const char* want = c->first_entry->ViewBlock()->form;
      // The length is compared too, so that a form with a zero byte inside does not pass on its
      // beginning.
      if (form.size() != std::strlen(want) || NoCaseCmp(form.c_str(), want) != 0) {
        NotesCloseNote(note);
        continue;
      }
      matched = true;
    }
    // With given columns only their types are filled in from the note; without them the item names
    // found in these documents become the columns.
    if (r.field_list_given || r.definition != NULLHANDLE) ResolveItemTypes(note, &r.sets);
    else NotesScanItems(note, &CollectItemNames, &r.sets);
    ++scanned;
    NotesCloseNote(note);
    if (examined % 1000 != 0 && UserInterruptHook != nullptr && UserInterruptHook() != 0) {
      *interrupted = true;
      return true;
    }
  }
  // A form that no examined document has is reported as "no documents found", before a title line
  // or opening is written.
  if (lateForm && !matched) return false;
  return true;
}

}  // namespace

// Shared body of the six front ends. Text collects in r.out and leaves it for the file, for the
// callback, or at the end for outBuffer, which must hold kRowBufferSize bytes. The set-up order
// counts: format before options, columns before the pre-pass, pre-pass before the preamble.
// Failures are reported through status and own_error; once the file is open, an early return must
// go through SetupCleanUp().
void ZeltoCollection::SaveAsIterInternal(const char* path, const char* markup, const char* fieldList,
                                         const char* linkedFieldList, uint16_t format, const char* options,
                                         uint16_t optionsLength, char* outBuffer, int toFile,
                                         CollectionLinkDataCallback linkCallback,
                                         CollectionTextCallback textCallback) {
  // The output file and the files the rows write beside it (rich-text fields, pictures, attachments) take their
  // names together at the end.
  ExportFileSet files(session);
  // A row names no page of a document: its rich text links to none.
  struct RowsRunning {
    ZeltoCollection* c;
    // The flag is set for the lifetime of this object, so the many early returns of the run all
    // clear it. Copying is ruled out because the end of a copy would clear the flag while the run
    // goes on.
    explicit RowsRunning(ZeltoCollection* collection) : c(collection) { c->rows_running = true; }
    ~RowsRunning() { c->rows_running = false; }
    RowsRunning(const RowsRunning&) = delete;
    RowsRunning& operator=(const RowsRunning&) = delete;
  } rowsRunning(this);
  RowRun r;
  r.collection = this;
  r.session = session;
  // Option lookups write into the session's scratch buffer, so the run cannot read even its first
  // option without a session.
  if (session == nullptr) {
    status = ERR_FILE_OPEN;
    return;
  }
  // A run starts clean: an own error left by an earlier call would end this run after its first document.
  status = 0;
  own_error = 0;
  r.out.collection = this;
  r.format = format;
  r.to_file = toFile != 0;
  // Without an output file the rows are handed over as they are made: a field file they name stays.
  if (!r.to_file) files.HandTextOver();
  r.caller_buffer = outBuffer;
  // Emptied at once, so that a caller sees an empty string, not old text, when the set-up fails.
  if (outBuffer != nullptr) outBuffer[0] = '\0';
  // A length of 0 means that the options end at their zero byte. A given length is an upper limit,
  // and an earlier zero byte still ends the text.
  r.options = options != nullptr ? std::string(options, optionsLength != 0
                                                             ? strnlen(options, optionsLength)
                                                             : std::strlen(options))
                                 : std::string();
  // 1. debug level, counters
  r.debug_level = GetDebugLevel();
  done_counter = 0;
  // 2. definition note
  std::string v;
  if (r.Has("DirectHandle=", &v)) {
    // The handle arrives as a decimal number in the option text. Reading a header field is the
    // test; row_count merely serves as the place for the note id and is set back to 0 on both ways
    // out, since it counts the rows of a document later.
    r.definition = static_cast<NOTEHANDLE>(std::atol(v.c_str()));
    // A handle from the option text must name an open note.
    if (r.definition != NULLHANDLE && NotesGetNoteHeader(r.definition, kNoteFieldId, &r.row_count) != NOERROR) {
      r.row_count = 0;
      status = ERR_NOT_FOUND;
      return;
    }
    r.row_count = 0;
  }
  if (r.definition != NULLHANDLE) {
    const std::string fmt = ItemText(r.definition, "Fmt", 63);
    // The definition's format replaces the one of the front end, flags included; a text that
    // begins with none of the three names leaves it as it was.
    if (!fmt.empty()) {
      if (NoCaseCmpN(fmt.c_str(), "JSON", 4) == 0) r.format = kRowJSON;
      else if (NoCaseCmpN(fmt.c_str(), "XML", 3) == 0) r.format = kRowXML;
      else if (NoCaseCmpN(fmt.c_str(), "CSV", 3) == 0) r.format = kRowCSV;
      // "JSON HTML" adds the HTML flag and "JSON plain" the plain flag with line breaks. "JSON
      // HTML with plain" adds neither flag and only turns the line breaks on.
      const bool with = FindTextNoCase(fmt.c_str(), "with") != nullptr;
      if (FindTextNoCase(fmt.c_str(), "HTML") != nullptr && !with) {
        r.format |= kRowHTML;
      } else if (FindTextNoCase(fmt.c_str(), "plain") != nullptr) {
        if (!with) r.format |= kRowPlain;
        r.plain_line_breaks = 1;
      }
    }
  }
  // Taken after the definition note has been read, so that messages name the format really
  // written.
  const char* formatName = r.FormatName();
  // 3. sorting
  if (r.YesNo("Sort=", false)) SortCollection(nullptr, nullptr, nullptr, r.options.c_str());
  // 4. callbacks
  if (linkCallback != nullptr) link_data_callback = linkCallback;
  // A callback that is not given leaves the one already set on the collection in force; one that
  // is given stays set after the run.
  if (textCallback != nullptr) text_callback = textCallback;
  // 5. output directory and file name
  r.path = path != nullptr ? path : "";
  // The folder is what stands up to and including the last backslash, or the last slash when there
  // is no backslash: "out/rows.csv" gives "out/".
  if (r.to_file && !r.path.empty()) {
    std::string p = r.path.substr(0, 255);
    size_t cut = p.find_last_of('\\');
    if (cut == std::string::npos) cut = p.find_last_of('/');
    r.output_directory = cut == std::string::npos ? "" : p.substr(0, cut + 1);
  } else if (r.to_file) {
    r.path = (r.format & kRowCSV) != 0    ? "export.csv"
             : (r.format & kRowJSON) != 0 ? "export.json"
             : (r.format & kRowXML) != 0  ? "export.xml"
                                          : "export.txt";
  }
  // A run without an output file has no path to take a folder from, so the files of its rows go to
  // the temporary directory.
  if (r.output_directory.empty()) r.output_directory = TempDirectory();
  // 6. markup, start time
  r.markup = markup != nullptr ? markup : "";
  if (NoCaseCmp(r.markup.c_str(), "xhtml") == 0) r.empty_end = " /";
  NotesCurrentTime(&r.start_time);
  r.interval_time = r.start_time;
  // 7. format and flavour options
  if (r.IsJSON()) {
    // The tests are made in this order and the first name found in the value wins.
    if (r.Has("JSONFormat=", &v) && !v.empty()) {
      if (FindTextNoCase(v.c_str(), "Cloud")) r.flavour = JsonFlavour::kCloudant;
      else if (FindTextNoCase(v.c_str(), "Duderu") || FindTextNoCase(v.c_str(), "Note")) r.flavour = JsonFlavour::kDuderu;
      else if (FindTextNoCase(v.c_str(), "salesforce")) r.flavour = JsonFlavour::kSalesforce;
      else if (FindTextNoCase(v.c_str(), "mongo")) r.flavour = JsonFlavour::kMongo;
      else if (FindTextNoCase(v.c_str(), "watson")) r.flavour = JsonFlavour::kWatson;
    }
    // The yes/no options are consulted only when JSONFormat= named no known flavour, so
    // JSONFormat= has precedence.
    if (r.flavour == JsonFlavour::kPlain) {
      if (r.YesNo("Cloudant=", false)) r.flavour = JsonFlavour::kCloudant;
      else if (r.YesNo("Duderu=", false)) r.flavour = JsonFlavour::kDuderu;
      else if (r.YesNo("MongoDB=", false)) r.flavour = JsonFlavour::kMongo;
      else if (r.YesNo("Salesforce=", false)) r.flavour = JsonFlavour::kSalesforce;
      else if (r.YesNo("Watson=", false)) r.flavour = JsonFlavour::kWatson;
    }
  }
  if (r.IsXML()) r.duderu_metadata = r.YesNo("DuderuMetadata=", false);
  if (r.Has("SalesforceIDItem=", &v) && !v.empty()) r.salesforce_item = v.substr(0, 35);
  r.separate_list_entries = r.IsXML() ? r.YesNo("SeparateListEntries=", true) : false;
  r.unid_as_folder = r.YesNo("UNIDAsFolder=", true);
  // 8. attachment directory
  if (r.Has("AttachmentDirectory=", &v) && !v.empty()) r.attachment_directory = v;
  else if (r.Has("ImageDirectory=", &v) && !v.empty()) r.attachment_directory = v;
  // 9. single-document mode
  r.single = r.IsJSON() && r.flavour == JsonFlavour::kDuderu;
  // Single= can override the default just set, in which Duderu is written as a single document.
  // Cloudant does not read the option, and a value other than Yes or No changes nothing.
  if (r.IsJSON() && r.flavour != JsonFlavour::kCloudant && r.Has("Single=", &v)) {
    if (NoCaseCmp(v.c_str(), "Yes") == 0) r.single = true;
    else if (NoCaseCmp(v.c_str(), "No") == 0) r.single = false;
  }
  // 10. date style
  if (r.Has("ISODate=", &v)) {
    // Styles go from 0 to 7; a larger number falls back to 0, and so does a negative one, because
    // it turns into a large unsigned value.
    const auto style = static_cast<uint16_t>(std::atol(v.c_str()));
    r.date_style = style > 7 ? 0 : style;
  }
  // 11. XML declaration
  if (r.IsXML() && r.Has("SkipDoctype=", &v) && NoCaseCmp(v.c_str(), "No") != 0) r.xml_declaration = false;
  // 13. character set
  UnloadRunCharset(r);
  // One set for the whole file: UTF-8 unless Charset= names another (JSON is always UTF-8). An unknown name is
  // ISO-8859-1. A set the converter knows by name is written under that name; a set that does not write ASCII as
  // ASCII (UTF-16, EBCDIC, two-byte sets of the platform's table) is replaced with UTF-8. The XML declaration
  // names the set written, not the caller's text.
  uint16_t wanted = CSID_UTF8;
  std::string wantedName;
  if (!r.IsJSON() && r.Has("Charset=", &v) && !v.empty() && NoCaseCmp(v.c_str(), "XHTML") != 0) {
    // The second argument is the id used for an unknown name; 32 is ISO-8859-1 in the table above.
    wanted = CharsetIdOfName(v.c_str(), 32);
    if (wanted >= CSID_NAMED_FIRST) {
      // Both conditions must hold for a set known by name: it writes ASCII as ASCII, and the
      // caller's name can stand in the declaration. If either fails, wantedName stays empty and
      // the next line returns to UTF-8.
      if (CharsetKeepsAscii(wanted)) wantedName = WrittenNameOf(v);
      if (wantedName.empty()) wanted = CSID_UTF8;
    } else if (WrittenCharsetName(wanted) == nullptr) {
      wanted = CSID_UTF8;
    } else {
      wantedName = WrittenCharsetName(wanted);
    }
  }
  NotesCharsetInfo info = 0;
  // csid, the declared name and the loaded set change together, and only after the set was loaded
  // and could be stored; otherwise the declaration could name a set other than the one written.
  if (wanted != CSID_UTF8 && NotesLoadCharset(wanted, &info) == NOERROR && session->globals != nullptr) {
    session->globals->output_charset = info;
    r.csid = wanted;
    r.charset_name = wantedName;
  } else {
    // The set may have loaded while there are no globals to keep it; it is then unloaded here, as
    // nothing else would refer to it.
    if (info != 0) NotesUnloadCharset(info);
    info = 0;
    if (NotesLoadCharset(CSID_UTF8, &info) == NOERROR && session->globals != nullptr)
      session->globals->output_charset = info;
    else if (info != 0)
      NotesUnloadCharset(info);
    // Holds whether or not the set could be loaded, since FromUtf8() returns UTF-8 text unchanged
    // and needs no converter for it.
    r.csid = CSID_UTF8;
    r.charset_name = "UTF-8";
  }
  // 14. byte-order mark
  r.bom = r.YesNo("AddBOM=", false);
  // 15. the conversion option string
  r.conversion = (r.format & (kRowPlain | kRowHTML)) != 0 ? ""
                 : r.IsXML()  ? "XML='Yes' UseXMLEntities='yes' Generation='whole' AllowRemoteImages='yes' "
                 : r.IsJSON() ? "JSON='Yes' "
                              : "CSV='Yes' ";
  // The caller's options follow the settings of the format; the folders for attachments and
  // pictures are added after both.
  r.conversion += r.options;
  if (r.to_file) {
    // A dot counts as the start of an extension only behind the last separator. "out/rows.csv"
    // gives "out/rows_files", whereas in "out.d/rows" the dot belongs to the folder and the result
    // is "out.d/rows_files". In a file run this replaces a folder named in the options.
    const size_t dot = r.path.find_last_of('.');
    const size_t sep = r.path.find_last_of("/\\");
    const bool hasDot = dot != std::string::npos && (sep == std::string::npos || dot > sep);
    // A path without an extension keeps its own name for the file: the folder is the path with "_files".
    r.attachment_directory = (hasDot ? r.path.substr(0, dot) : r.path) + "_files";
    MakeDirectoryPath(ExportPath(r.attachment_directory.c_str()).c_str());
    const size_t last = r.attachment_directory.find_last_of("/\\");
    r.url_folder = last == std::string::npos ? r.attachment_directory : r.attachment_directory.substr(last + 1);
    // The rows link the files from the output's folder; a field file, which lies in the attachment folder, links
    // them from there: the output's folder is the one above it.
    const std::string onDisk = " AttachmentHandling='DISK' ImageHandling='DISK' AttachmentDirectory='";
    // With digest names the files lie in the output's folder, so rows link them without a prefix
    // and field files, one folder deeper, through "..". Otherwise they lie in the attachment
    // folder: for "out/rows.csv" the rows link to "rows_files/" and the field files use an empty
    // prefix.
    if (r.YesNo("MD5AsName=", false)) {
      const std::string folders = onDisk + r.output_directory + "' ImageDirectory='" + r.output_directory;
      r.disk_settings = folders + "' DefaultURLDirectory='' ";
      r.field_file_disk_settings = folders + "' DefaultURLDirectory='..' ";
    } else {
      const std::string folders =
          onDisk + r.attachment_directory + "/' ImageDirectory='" + r.attachment_directory + "/' DefaultURLDirectory='";
      r.disk_settings = folders + r.url_folder + "/' ImageUNIDAsPrefix='Yes' ";
      r.field_file_disk_settings = folders + "' ImageUNIDAsPrefix='Yes' ";
    }
    r.conversion += r.disk_settings;
  }
  // The separator is added after the settings and url_folder have been built, as those take the
  // name without it and append their own slash. From here on, file names can be joined to it
  // directly.
  if (!r.attachment_directory.empty() && r.attachment_directory.back() != '\\' &&
      r.attachment_directory.back() != '/')
    r.attachment_directory += '/';
  if (r.IsCSV() || r.IsXML()) r.conversion += " Generation='Fragment'";
  r.conversion += " AddNewlines='No'";
  {
    // These switches are read from the finished conversion string, so the rows and the item
    // conversion go by the same text. CDATA is on unless switched off; the two limit errors are
    // off unless asked for.
    char b[16];
    r.raise_on_buffer_limit = GetPropertyYesNo(r.conversion.c_str(), "RaiseErrorOnBufferLimit=", b, 0) != 0;
    r.raise_on_field_limit = GetPropertyYesNo(r.conversion.c_str(), "RaiseErrorOnFieldSizeLimit=", b, 0) != 0;
    r.use_cdata = GetPropertyYesNo(r.conversion.c_str(), "UseCDATA=", b, 1) != 0;
  }
  // 16. log file
  if (r.to_file && r.Has("Logging=", &v) && !v.empty() && NoCaseCmp(v.c_str(), "None") != 0) {
    // Level 1 logs only documents marked with errors, level 2 each processed one.
    logging_level = FindTextNoCase(v.c_str(), "Error") != nullptr ? 1 : 2;
    const size_t dot = r.path.find_last_of('.');
    const size_t sep = r.path.find_last_of("/\\");
    const std::string logPath =
        (dot != std::string::npos && (sep == std::string::npos || dot > sep) ? r.path.substr(0, dot) : r.path) +
        ".log";
    // A log still open on the collection is closed first; its pointer would otherwise be
    // overwritten.
    if (log_file != nullptr) std::fclose(log_file);
    // The export does not depend on the log: when it cannot be opened, this is reported and the
    // run goes on with log_file null, which the later log writes test for.
    log_file = OpenExportLog(logPath.c_str());
    if (log_file != nullptr) {
      ReportHostMessage(Formatted("Opened log file '%s' for %s", logPath.c_str(), formatName).c_str());
      const std::string when = NowRfc822();
      if (!when.empty())
        std::fprintf(log_file, "Opened log file '%s' for export to %s at %s\n%s\n", logPath.c_str(), formatName,
                     when.c_str(), kDashes);
      else
        std::fprintf(log_file, "Opened log file '%s' for export to %s\n%s\n", logPath.c_str(), formatName, kDashes);
    } else {
      Message(ERR_FILE_OPEN, Formatted("Failed to open log file '%s' for %s", logPath.c_str(), formatName));
    }
  }
  // 17.
  if (r.debug_level > 0) {
    if (!r.path.empty()) Message(0, Formatted("Opening %s file '%s'...", formatName, r.path.c_str()));
    else Message(0, Formatted("Generating %s stream...", formatName));
  }
  // 18. the output file
  if (r.to_file) {
    ReportHostMessage(Formatted("Exporting %s file to '%s'...", formatName, r.path.c_str()).c_str());
    // The file is registered with the same set as the files the rows write, so that they get their
    // final names together at the commit.
    r.out.file = OpenExportFile(r.path.c_str(), "w", &files);
    if (r.out.file == nullptr) {
      const std::string m = Formatted("Failed to open %s file '%s'", formatName, r.path.c_str());
      Message(ERR_FILE_OPEN, m);
      status = ERR_MEMORY;
      SetupCleanUp(r, m + "\n");
      return;
    }
    if (r.debug_level > 0) Message(0, Formatted("Open %s file '%s' successfully", formatName, r.path.c_str()));
  }
  // 21. separator
  if (r.IsCSV() && r.Has("Separator=", &v) && !v.empty()) {
    // Three words stand for their characters; another value is the separator itself, cut after 11
    // bytes.
    if (NoCaseCmp(v.c_str(), "comma") == 0) r.separator = ",";
    else if (NoCaseCmp(v.c_str(), "caret") == 0) r.separator = "^";
    else if (NoCaseCmp(v.c_str(), "tab") == 0) r.separator = "\t";
    else r.separator = v.substr(0, 11);
  }
  // 22. DirectPrint=
  if (r.Has("DirectPrint=", &v) && !v.empty()) {
    // These header lines, closed by an empty line, must be the first output of the run. The
    // byte-order mark comes after them, because it belongs to the content and not to the header.
    if (r.IsJSON()) {
      r.out.Put("Content-Type: application/json\r\n\r\n");
    } else if (r.IsXML()) {
      r.out.Put("Content-Type: text/xml\r\n\r\n");
    } else {
      // The file name is one quoted header value: no line ends, its quotation marks and backslashes escaped.
      std::string name;
      for (const char ch : v) {
        if (ch == '\r' || ch == '\n') continue;
        if (ch == '"' || ch == '\\') name += '\\';
        name += ch;
      }
      r.out.Put("Content-Type: text/csv; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
                name + "\"\r\n\r\n");
    }
  }
  // 23. byte-order mark: the UTF-8 one, in a file in UTF-8 only
  if (r.bom && r.csid == CSID_UTF8) r.out.Put("\xEF\xBB\xBF");
  // 24. pretty print
  if ((r.IsJSON() || r.IsCSV()) && r.YesNo("PrettyPrint=", false)) {
    r.pretty = true;
    r.prefix = "\n    ";
  }
  // 25. database check
  if (first_entry != nullptr) {
    std::string dbPath;
    // The path of the collection's current database is preferred. An entry added as a single
    // document may come without one; its database is then addressed by replica ID, high half
    // first: 85257A00 and 0012ABCD give "__85257A000012ABCD.nsf".
    if (database_paths[current_database] != nullptr) {
      char net[kMaxNetPath + 1] = {};
      NotesBuildNetPath(nullptr, server_names[current_database], database_paths[current_database], net);
      dbPath = net;
    } else if ((first_entry->flags & kEntryDocument) != 0) {
      dbPath = Formatted("__%08X%08X.nsf", first_entry->link.ReplicaID.Innards[1],
                         first_entry->link.ReplicaID.Innards[0]);
    } else {
      const std::string m = !r.path.empty()
                                ? Formatted("Failed to create %s file '%s' - missing filepath", formatName,
                                            r.path.c_str())
                                : Formatted("Failed to create %s file - missing filepath", formatName);
      Message(ERR_FILE_OPEN, m);
      status = ERR_MEMORY;
      SetupCleanUp(r, m + "\n");
      return;
    }
    DBHANDLE db = NULLHANDLE;
    // Opened only to learn whether it can be reached, and closed again below. The document loop
    // gets its own handles from GetAvailableDatabase().
    const NotesStatus s = NotesOpenDatabase(dbPath.c_str(), &db);
    if (s != NOERROR) {
      Message(s, !r.path.empty() ? Formatted("Error opening database for %s file '%s'", formatName, r.path.c_str())
                                 : Formatted("Error opening database for %s file", formatName));
      // A database that cannot be opened is a failure: the collection carries its status.
      status = s;
      SetupCleanUp(r, "Database handle is NULL\n");
      return;
    }
    NotesCloseDatabase(db);
  } else {
    if (r.debug_level > 0)
      Message(0, !r.path.empty() ? Formatted("No documents selected for %s file '%s'", formatName, r.path.c_str())
                                 : Formatted("No documents selected for %s file", formatName));
    // The run goes on without rows: CSV to its title line (when asked), JSON and XML to their opening and closing,
    // so that the output is still a document its reader takes and replaces the file an earlier run left.
  }
  // 26. related documents and repeats
  {
    // The definition note comes first and the option is asked only when the note says nothing; the
    // forms below follow the same rule.
    std::string related = r.definition != NULLHANDLE ? ItemText(r.definition, "IterType", 64) : "";
    if (related.empty() && r.Has("IncludeRelated=", &v)) related = v;
    if (!related.empty()) {
      r.repeat_at_least_once = true;
      if (FindTextNoCase(related.c_str(), "Parent")) r.include_parent = true;
      if (FindTextNoCase(related.c_str(), "Response")) r.include_responses = true;
    }
    std::string forms = r.definition != NULLHANDLE ? ItemText(r.definition, "IterForm", 131) : "";
    if (forms.empty() && r.Has("RestrictRelatedToForm=", &v)) forms = v.substr(0, 131);
    r.related_forms = forms;
    if (r.Has("RepeatBy=", &v) && !v.empty()) {
      if (FindTextNoCase(v.c_str(), "Chunk")) {
        r.repeat_chunk = true;
        r.include_repeat_info = true;
        std::string chunk;
        // Repeating by chunk needs a chunk definition. Without one the repeat is switched off
        // again and a document is not divided into chunks.
        if (r.Has("RepeatChunk=", &chunk) && !chunk.empty()) {
          r.chunk_definition = chunk.substr(0, 127);
          std::string body;
          if (r.Has("RepeatBody=", &body) && !body.empty()) r.repeat_body = body.substr(0, 63);
          std::string selection;
          if (r.Has("RepeatChunkSelection=", &selection)) r.chunk_selection = selection.substr(0, 255);
        } else {
          r.repeat_chunk = false;
        }
      } else if (FindTextNoCase(v.c_str(), "Item")) {
        r.include_repeat_info = true;
        std::string count;
        long n = r.Has("RepeatItems=", &count) ? std::atol(count.c_str()) : 0;
        // Kept between 1 and 10: a missing count or 0 gives 1, and 25 gives 10.
        r.repeat_items = static_cast<uint16_t>(n >= 1 ? (n > 10 ? 10 : n) : 1);
        // The old value is kept in the "or", because IncludeRelated= or the definition may have
        // set it already.
        r.repeat_at_least_once = r.YesNo("RepeatAtLeastOnce=", false) || r.repeat_at_least_once;
      } else if (FindTextNoCase(v.c_str(), "Response")) {
        r.include_responses = true;
        r.repeat_responses = true;
        r.repeat_at_least_once = r.YesNo("RepeatAtLeastOnce=", false) || r.repeat_at_least_once;
      } else if (FindTextNoCase(v.c_str(), "attach") || FindTextNoCase(v.c_str(), "file")) {
        r.repeat_attachments = true;
        r.include_repeat_info = true;
        r.include_no_attachments = r.YesNo("IncludeNoAttachments=", false);
      } else {
        r.include_repeat_info = false;
      }
      r.include_hash = r.YesNo("IncludeHash=", false);
      std::string info;
      // Read after the repeat kind has chosen its default, so that an explicit Yes or No has the
      // last word.
      if (r.Has("IncludeRepeatInfo=", &info)) {
        if (NoCaseCmp(info.c_str(), "Yes") == 0) r.include_repeat_info = true;
        else if (NoCaseCmp(info.c_str(), "No") == 0) r.include_repeat_info = false;
      }
      // In a run with RepeatBy=, this option also replaces the forms taken from the definition
      // note.
      if (r.Has("RestrictRelatedToForm=", &info)) r.related_forms = info.substr(0, 131);
    }
    if (r.include_responses) r.repeat_responses = true;
    r.skip_attachment_only_fields = r.YesNo("SkipAttachmentOnlyFields=", false);
    if (r.Has("RichTextEvent=", &v)) r.rich_text_event = NoCaseCmp(v.c_str(), "No") != 0;
    if (r.Has("OutputToEvent=", &v)) r.out.callback_on = ParseOutputToEvent(v.c_str(), &r.out.threshold);
    if (r.Has("ReportInterval=", &v)) r.report_interval = static_cast<uint32_t>(std::atol(v.c_str()));
  }
  // 27. column sets
  r.sets.session = session;
  r.sets.format = r.format;
  if (r.definition != NULLHANDLE) {
    ReadColumnDefinitions(session, r.definition, "Main", 1, 20, r.format, &r.sets.main);
    ReadColumnDefinitions(session, r.definition, "Prnt", 1, 20, r.format, &r.sets.prnt);
    ReadColumnDefinitions(session, r.definition, "Resp", 1, 20, r.format, &r.sets.resp);
    ReadColumnDefinitions(session, r.definition, "Link", 1, 20, r.format, &r.sets.link);
    r.field_list_given = fieldList != nullptr;
  } else if (fieldList != nullptr && fieldList[0] != '\0' && std::strcmp(fieldList, "*") != 0) {
    // Null, an empty text and "*" all mean that no list was given; the columns then come from the
    // items the pre-pass finds.
    r.field_list_given = true;
    NotesStatus s = ParseFieldList(session, r.format, fieldList, &r.sets.main, &r.sets.dollar_items);
    if (s == NOERROR && linkedFieldList != nullptr && linkedFieldList[0] != '\0')
      s = ParseFieldList(session, r.format, linkedFieldList, &r.sets.link, nullptr);
    // ERR_NOT_FOUND does not end the run, which goes on with the columns parsed so far. The linked
    // list is parsed only if the main one gave no error.
    if (s != NOERROR && s != ERR_NOT_FOUND) {
      status = s;
      SetupCleanUp(r, "Error with item parsing.\n");
      return;
    }
  }
  // The repeated items are the first columns of the main set, so their number cannot exceed its
  // size.
  if (r.sets.main.size() < r.repeat_items) r.repeat_items = static_cast<uint16_t>(r.sets.main.size());
  // 28. templates
  if (r.flavour == JsonFlavour::kWatson && r.definition != NULLHANDLE) {
    for (int which = 0; which < 2; ++which) {
      std::string text(65406, '\0');
      // Entries of a multi-value template arrive separated by zero bytes. For HTML and plain
      // output these become line ends; otherwise EscapeTemplateText() receives the text with the
      // zero bytes still in it.
      const WORD n = NotesItemToText(r.definition, which == 0 ? "FormatBody" : "FormatIteration", text.data(),
                                     65406, '\0');
      text.resize(n);
      if (text.empty()) continue;
      if ((r.format & (kRowHTML | kRowPlain)) != 0) {
        for (char& ch : text)
          if (ch == '\0') ch = '\n';
      } else {
        text = EscapeTemplateText(text, r.plain_line_breaks, 65341);
      }
      (which == 0 ? r.format_body : r.format_iteration) = text;
    }
  }
  // 29. pre-pass
  bool interrupted = false;
  // Must come before the preamble, since the title line of a CSV is made from columns that may
  // first be found here. A collection without entries skips it, as having no documents is allowed
  // there.
  if (first_entry != nullptr && !ItemPrePass(r, &interrupted)) {
    const std::string m = !r.path.empty()
                              ? Formatted("No documents found to add to %s file '%s'", formatName, r.path.c_str())
                              : Formatted("No documents found to add to %s file", formatName);
    Message(ERR_FILE_OPEN, m);
    status = ERR_ITEM_NOT_FOUND;
    SetupCleanUp(r, m + "\n");
    return;
  }
  if (interrupted) {
    status = ERR_FILE_OPEN;
    ReportHostMessage("VEXIL: Interrupted by user!");
    // The empty text leaves the log open, so that the next line can close it with the interruption
    // as its last entry.
    SetupCleanUp(r, "");
    CloseLog(this, "Interrupted by user.\n");
    return;
  }
  // 30. row and header options
  const bool duderuMeta = r.duderu_metadata;
  // By default JSON objects carry the UNID unless a single document is written; other formats
  // carry it only with the Duderu metadata. IncludeUNID= overrides this with a clear Yes or No.
  r.include_unid = (r.IsJSON() && !r.single) || duderuMeta;
  r.include_parent_unid = duderuMeta;
  if (r.Has("IncludeUNID=", &v)) {
    if (NoCaseCmp(v.c_str(), "Yes") == 0) r.include_unid = true;
    else if (NoCaseCmp(v.c_str(), "No") == 0) r.include_unid = false;
  }
  if (r.Has("IncludeParentUNID=", &v)) r.include_parent_unid = NoCaseCmp(v.c_str(), "Yes") == 0;
  // Apart from the two names of the web archive and No, whatever value the option has, even an
  // empty one, asks for HTML files.
  if (r.Has("RTFieldsToFiles=", &v)) {
    if (NoCaseCmp(v.c_str(), "MHT") == 0 || NoCaseCmp(v.c_str(), "Web Archive") == 0)
      r.rich_files = RichFiles::kWebArchive;
    else if (NoCaseCmp(v.c_str(), "No") == 0) r.rich_files = RichFiles::kOff;
    else r.rich_files = RichFiles::kHtml;
    if (r.rich_files != RichFiles::kOff && !r.attachment_directory.empty())
      MakeDirectoryPath(ExportPath(r.attachment_directory.c_str()).c_str());
  }
  if (r.Has("IncludeLink=", &v)) {
    r.include_link = true;
    // The dot is added when missing, so "url" and ".url" give the same extension; an empty value
    // keeps the default one.
    if (!v.empty()) r.link_extension = v[0] == '.' ? v.substr(0, 10) : "." + v.substr(0, 10);
    if (r.Has("LinkURLDirectory=", &v)) r.link_directory = v.substr(0, 132);
  }
  if (r.Has("SkipExtracts=", &v) && NoCaseCmp(v.c_str(), "No") == 0) r.skip_extracts = false;
  r.all_items = r.YesNo("AllItems=", r.IsCSV());
  r.field_titles = r.IsCSV() && r.YesNo("FieldTitles=", false);
  bool objectNameGiven = false;
  if ((r.IsJSON() || r.IsXML()) && r.Has("ObjectName=", &v)) {
    // A value without usable characters counts as not given: the default name stays, and
    // XMLFormat= is still considered.
    const std::string cleaned = CleanTagName(v);
    if (!cleaned.empty()) {
      r.object_name = cleaned;
      objectNameGiven = true;
    }
  }
  std::string rootName = r.object_name;
  if (r.IsXML()) {
    // RSS prescribes its element names, so this branch does not read GroupTag=, ObjectArgs= and
    // DocTag=, and a usable ObjectName= rules RSS out. The date style is set here, after ISODate=
    // was read, and therefore replaces it.
    if (!objectNameGiven && r.Has("XMLFormat=", &v) && FindTextNoCase(v.c_str(), "RSS")) {
      r.rss = true;
      rootName = "rss";
      r.root_args = "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" version=\"2.0\"";
      r.group_tag = "channel";
      r.doc_tag = "item";
      r.date_style = 99;
      r.include_unid = false;
    } else {
      r.group_tag = r.repeat_chunk ? "chunks" : "documents";
      r.doc_tag = r.repeat_chunk ? "chunk" : "document";
      if (r.Has("GroupTag=", &v) && !CleanTagName(v).empty()) r.group_tag = CleanTagName(v);
      if (r.Has("ObjectArgs=", &v)) r.root_args = v.substr(0, 127);
      if (r.Has("DocTag=", &v) && !CleanTagName(v).empty()) r.doc_tag = CleanTagName(v);
    }
    if (r.Has("ObjectExtra=", &v)) r.object_extra = v;
    if (r.Has("GroupExtra=", &v)) r.group_extra = v;
  }
  if (r.Has("DocExtra=", &v)) r.doc_extra = v;
  // 31. preamble
  if (r.IsCSV() && r.field_titles) {
    std::string line;
    const std::string& S = r.separator;
    // The leading cells depend on the same switches as the rows. Their order has to agree with
    // what LeadingCsvColumns() puts at the start of a row, or titles and values shift against each
    // other.
    if (r.repeat_items == 0) {
      if (r.repeat_attachments && r.include_repeat_info) line += "ATTNAME" + S + "ATTPOS" + S + "ATTCOUNT" + S;
      else if (r.repeat_chunk && r.include_repeat_info) line += "CHUNKRTFIELD" + S + "CHUNKTARGET" + S;
    }
    if ((r.repeat_attachments || r.repeat_chunk) && r.include_hash) line += "MD5HASH" + S;
    if (r.include_unid || r.repeat_attachments) line += "UNID" + S;
    if (r.include_parent_unid) line += "PARENTUNID" + S;
    if (r.include_link) line += "LINKPATH" + S;
    // Each title is put in the file's set first and quoted after: quoting the stored bytes would join a quotation
    // mark to a lead byte left at the end of a damaged name, and the cell would run on into the next.
    std::string out = r.ToOutput(line.data(), line.size(), false);
    const std::string sep = r.ToOutput(S.data(), S.size(), false);
    bool first = true;
    auto titles = [&](const exportcolumn_set& set) {
      for (size_t i = 0; i < set.size(); ++i) {
        const exportcolumn_info& c = set[i];
        // Rich-text columns get no title when the rows repeat by attachment.
        if (r.repeat_attachments && (c.flags & kColRichText) != 0) continue;
        if (!first) out += sep;
        // The flag is shared by the four sets, so a separator also stands between the last title
        // of one set and the first of the next.
        first = false;
        const size_t cell = out.size();
        // A letter the file's set lacks is a reference: as "?" two titles could come out the same.
        const std::string& title = c.Title();
        out += r.ToOutput(title.data(), title.size(), true);
        // Done before the position title is appended, because the quoting takes in everything up
        // to the end of the line.
        QuoteCsvTitle(out, cell, sep);
        // Each repeated item is followed by a cell for its position: with two repeated items and
        // the columns A, B and C the line reads A, Pos1, B, Pos2, C.
        if (r.repeat_items > 0 && i < r.repeat_items && r.include_repeat_info && &set == &r.sets.main) {
          const std::string pos = S + "Pos" + std::to_string(i + 1);
          out += r.ToOutput(pos.data(), pos.size(), false);
        }
      }
    };
    titles(r.sets.main);
    titles(r.sets.resp);
    titles(r.sets.prnt);
    titles(r.sets.link);
    out += "\n";
    r.out.Put(out);
  } else if (r.IsJSON()) {
    // The end of the run tests the flavours in the same order to write the matching closing. A
    // change to one of these branches needs the same change there, or the brackets no longer pair
    // up.
    const bool wrapperless = r.single && (r.flavour == JsonFlavour::kDuderu || r.flavour == JsonFlavour::kSalesforce);
    if (wrapperless) {
    } else if (r.flavour == JsonFlavour::kDuderu || r.flavour == JsonFlavour::kMongo ||
               r.flavour == JsonFlavour::kSalesforce || r.flavour == JsonFlavour::kWatson) {
      r.out.Put("[\n");
    } else if (r.single) {
      r.out.Put("{\"" + RowRun::JsonString(r.object_name) + "\":");
    } else if (r.flavour == JsonFlavour::kCloudant) {
      r.out.Put(r.repeat_chunk ? "{\"chunks\":[" : "{\"docs\":[");
      r.out.BoundaryMove();
    } else {
      r.out.Put("{\"" + RowRun::JsonString(r.object_name) + "\": {\n");
      r.out.Put(r.repeat_chunk ? " \"chunks\":[" : " \"documents\":[");
      r.out.BoundaryMove();
    }
  } else if (r.IsXML()) {
    if (r.xml_declaration) r.out.Put("<?xml version=\"1.0\" encoding=\"" + r.charset_name + "\"?>\n");
    if (!r.single) {
      r.out.Put("<" + rootName + (r.root_args.empty() ? "" : " ") + r.root_args + ">\n");
      r.out.Put(r.object_extra);
      r.out.Put("<" + r.group_tag + ">\n");
      r.out.Put(r.group_extra);
      if (r.rss) {
        // A channel needs its title, link and description: from GroupExtra= when it holds them, else made here.
        std::string title;
        // The title is read only when the current database is already open; otherwise, or when it
        // is empty, "Documents" stands in for it.
        if (database_handles[current_database] != NULLHANDLE) {
          char info[kDbInfoSize] = {};
          char t[kDbInfoSize] = {};
          if (NotesGetDatabaseInfo(database_handles[current_database], info) == NOERROR)
            NotesParseDatabaseInfo(info, kDbInfoTitle, t, sizeof t);
          title = t;
        }
        if (title.empty()) title = "Documents";
        std::string link;
        if (!r.Has("PermalinkBase=", &link) || link.empty()) link = r.link_directory;
        if (link.empty()) link = "http://localhost/";
        // The three elements are checked one by one, so GroupExtra= may supply some of them and
        // leave the others to be made here.
        if (r.group_extra.find("<title>") == std::string::npos)
          r.out.Put("<title>" + r.ToOutputXml(title.data(), title.size()) + "</title>\n");
        if (r.group_extra.find("<link>") == std::string::npos)
          r.out.Put("<link>" + RowRun::XmlText(link) + "</link>\n");
        if (r.group_extra.find("<description>") == std::string::npos)
          r.out.Put("<description>" + r.ToOutputXml(title.data(), title.size()) + "</description>\n");
        TIMEDATE now{};
        NotesCurrentTime(&now);
        r.out.Put("<pubDate>" + r.TimeText(now) + "</pubDate>\n");
        r.out.Put("<generator>Zelto row export " + NumberText(session->version) + "</generator>\n");
      }
      r.out.BoundaryMove();
    }
  }
  r.started = 0;
  r.rows_written = 0;
  r.items_examined = 0;

  // Placed after the pre-pass, because the reserved names are built from the final columns, and
  // before the loop, because the first document may already choose names for its attachments.
  ReserveRowFiles(r, &files);

  // ---- the document loop ----
  bool abandoned = false;
  r.entry = first_entry != nullptr ? NextCollectionDocument(first_entry, 1, 1) : nullptr;
  const bool lateForm = first_entry != nullptr && (first_entry->flags & kEntryLateBound) != 0 &&
                        first_entry->ViewBlock() != nullptr && first_entry->ViewBlock()->form[0] != '\0';
  // A late-bound entry with a key or a form exports only part of a view. The progress messages
  // then say so, since the view's row count is larger than the number of documents written.
  const bool restricted = first_entry != nullptr && (first_entry->flags & kEntryLateBound) != 0 &&
                          first_entry->ViewBlock() != nullptr &&
                          (first_entry->ViewBlock()->key[0] != '\0' || lateForm);
  const char* restrictWord =
      restricted && first_entry->ViewBlock()->key[0] != '\0' ? "key" : "form";
  // started grows for a document that is taken up even if it then cannot be opened, so a single
  // run tries one document at most.
  while (r.entry != nullptr && !(r.single && r.started > 0)) {
    zelto_collection* e = r.entry;
    // An entry whose database is not available is passed over before it is counted.
    if (!GetAvailableDatabase(&e->link.ReplicaID, 1) || database_handles[current_database] == NULLHANDLE) {
      r.entry = NextCollectionDocument(e, 0, 1);
      continue;
    }
    r.database = database_handles[current_database];
    // Without file and callback the text has nowhere to go, so the run stops taking documents
    // here. The break leaves abandoned false, so the closing text is still written. With a
    // callback the pending text is handed over and the loop goes on.
    if (r.out.pending.size() >= kRowCutoff && r.out.file == nullptr) {
      if (!r.out.callback_on) {
        if (r.raise_on_buffer_limit) own_error = kRowBufferLimitError;
        else ReportHostMessage("VEXIL: Collection output buffer size cutoff - additional documents skipped");
        break;
      }
      r.out.MoveAll();
    }
    // taking up the document
    r.attachment_count = r.exported_count = 0;
    ++r.started;
    r.responses_left = 0;
    r.related = NULLHANDLE;
    if (r.started % 1000 == 0) ZeltoFreeUpExcess(session, 0, 4096);
    bool stop = false;
    // The table of responses is requested at opening only when the run needs it.
    const uint32_t flags = kOpenRawMime | (r.include_responses ? kOpenResponseIdTable : 0);
    if (OpenEntryNote(r.database, e, flags, &r.note)) {
      bool skip = false;
      if (lateForm && (e->flags & kEntryLateBound) != 0) {
        // Tested again for each document, because the pre-pass looks at no more than the first
        // ones. A document of another form is closed without a row and does not enter
        // done_counter.
        const std::string form = ItemText(r.note, "Form", 63);
        const char* want = e->ViewBlock()->form;
        skip = form.size() != std::strlen(want) || NoCaseCmp(form.c_str(), want) != 0;
      }
      if (!skip) {
        r.unid = UnidText(&e->link.Note);
        if (log_file != nullptr && logging_level > 0) {
          // Written and flushed before the work begins, so that after a crash the log names the
          // document that was being processed.
          std::fprintf(log_file, "%s: About to process\n", NoteUnidText(r.note).c_str());
          std::fflush(log_file);
        }
        const uint32_t every = r.report_interval > 0 ? r.report_interval : 100;
        // Asked at intervals, at least at every hundredth document. A stop requested this way ends
        // the loop like the end of the collection, with the closing text written, whereas a user
        // interrupt abandons the run.
        if (r.started > 0 && (r.started % every == 0 || r.started % 100 == 0) && NotesTaskShouldStop()) {
          stop = true;
        }
      }
      if (!skip && !stop) {
        // Columns from a field list get their types from the first 100 documents processed, since
        // one document need not have all the items.
        if (r.field_list_given && r.items_examined < 100) {
          ++r.items_examined;
          ResolveItemTypes(r.note, &r.sets);
        }
        // related responses
        if (r.include_responses) {
          DHANDLE table = NULLHANDLE;
          r.response_ids.clear();
          r.response_at = 0;
          if (NotesGetNoteHeader(r.note, kNoteFieldResponseIds, &table) == NOERROR && table != NULLHANDLE) {
            NOTEID rid = 0;
            // The ids are copied into the run's own list, up to 1000 of them, so that later rows
            // can go on from response_at.
            for (BOOL first = 1; NotesScanIdTable(table, first, &rid) && r.response_ids.size() < 1000;
                 first = 0)
              r.response_ids.push_back(rid);
          }
          r.responses_left = static_cast<uint32_t>(r.response_ids.size());
          // Looks for the first usable response. responses_left counts those still to come,
          // including the one opened: with three ids, the first unreadable and the second of
          // another form, it goes from 3 to 1 and the third becomes related.
          while (r.response_at < r.response_ids.size()) {
            NOTEHANDLE resp = NULLHANDLE;
            const NOTEID rid = r.response_ids[r.response_at++];
            if (NotesOpenNoteWithOptions(r.database, rid, kOpenRawMime, 0, nullptr, &resp) != NOERROR) {
              --r.responses_left;
              continue;
            }
            if (!r.related_forms.empty()) {
              const std::string form = ItemText(resp, "Form", 63);
              // The form's name is looked for in the option's text, not the reverse, so the option
              // can hold several names in one text. A response without a form is left out.
              if (form.empty() || FindTextNoCase(r.related_forms.c_str(), form.c_str()) == nullptr) {
                NotesCloseNote(resp);
                --r.responses_left;
                continue;
              }
            }
            r.related = resp;
            break;
          }
        }
        // Counts documents that pass the checks, while started also counts those skipped or not
        // opened. Messages and the JSON "Count" rest on the difference.
        ++done_counter;
        document_error_mark = 0;
        // progress
        if (r.report_interval > 0 && document_count > 0 &&
            (r.started % r.report_interval == 0 || r.started >= document_count)) {
          std::string m;
          const bool repeats = r.repeat_chunk || r.repeat_items > 0;
          if (repeats && restricted && done_counter < document_count)
            m = Formatted("%ld of %ld rows in view, %ld documents processed. %ld rows written to %s (only those "
                          "matching %s).",
                          static_cast<long>(r.started), static_cast<long>(document_count),
                          static_cast<long>(done_counter), static_cast<long>(r.rows_written), formatName,
                          restrictWord);
          else if (repeats)
            m = Formatted("%ld of %ld processed. %ld rows written to %s", static_cast<long>(r.started),
                          static_cast<long>(document_count), static_cast<long>(r.rows_written), formatName);
          else if (restricted && done_counter < document_count)
            m = Formatted("%ld of %ld rows in view, %ld documents written to %s. Only those matching %s were "
                          "exported.",
                          static_cast<long>(r.started), static_cast<long>(document_count),
                          static_cast<long>(done_counter), formatName, restrictWord);
          else {
            TIMEDATE now{};
            NotesCurrentTime(&now);
            const double total = NotesTimeDifference(&now, &r.start_time);
            const double interval = NotesTimeDifference(&now, &r.interval_time);
            m = Formatted("%ld of %ld written to %s after %3.2f total seconds, %3.2f seconds this interval",
                          static_cast<long>(r.started), static_cast<long>(document_count), formatName, total,
                          interval);
            // Restarts the interval, so that the next message shows the time since this one.
            r.interval_time = now;
          }
          Message(0, m);
        }
        // the rows
        r.SetUpRepeat();
        NotesStatus last = 0;
        while (last == 0 && r.row_index < r.row_count) {
          // Raised before the row is made, so the first row sees index 1.
          ++r.row_index;
          // A refused header means that this source gives no row. The next source must still be
          // taken, or the following turn would see the same one again.
          if (!r.RowHeader()) {
            r.NextRepeatSource();
            continue;
          }
          // The leading cells go before the columns, in line with the title line.
          if (r.IsCSV()) r.LeadingCsvColumns();
          r.WriteColumns();
          if (log_file != nullptr && (logging_level == 2 || (logging_level == 1 && document_error_mark == 42))) {
            const std::string when = TimeStamp();
            const char* state = document_error_mark != 0 ? "processed with errors" : "processed";
            if (!when.empty()) std::fprintf(log_file, "%s (%s): %s\n", r.unid.c_str(), when.c_str(), state);
            else std::fprintf(log_file, "%s: %s\n", r.unid.c_str(), state);
          }
          // Taken after the log entry and before the Watson units, which therefore see the state
          // of the next source.
          r.NextRepeatSource();
          if (r.Watson()) r.WatsonUnits();
        }
        r.WatsonFinish();
      }
      // end of the document
      r.EndRepeat();
      // The related note and the document are closed and their handles cleared, so that
      // ReleaseRun() at the end finds nothing left to close.
      if (r.related != NULLHANDLE) NotesCloseNote(r.related);
      r.related = NULLHANDLE;
      NotesCloseNote(r.note);
      r.note = NULLHANDLE;
    } else {
      // A document that is there but cannot be opened (a damaged stored value) is left out, and said so; one
      // deleted since it was gathered is passed over.
      NOTEID id = 0;
      NOTEHANDLE probe = NULLHANDLE;
      // If the UNID is no longer found, the document was deleted and is passed over in silence. If
      // it is found, opening it once more yields the status to report; should it open this time,
      // it is closed again without a row.
      if (NotesGetNoteInfoByUnid(r.database, &e->link.Note, &id, nullptr, nullptr, nullptr) == NOERROR) {
        const NotesStatus opened = NotesOpenNoteWithOptions(r.database, id, flags, 0, nullptr, &probe);
        if (opened == NOERROR) {
          NotesCloseNote(probe);
        } else {
          r.unid = UnidText(&e->link.Note);
          r.LeaveOut("the document", opened);
        }
      }
    }
    if (stop) break;
    // Checked after each document, so a document that has begun is finished before the run is
    // abandoned.
    if (own_error != 0 || (UserInterruptHook != nullptr && UserInterruptHook() != 0)) {
      abandoned = true;
      break;
    }
    r.entry = NextCollectionDocument(e, 0, 1);
  }

  if (abandoned) {
    status = ERR_FILE_OPEN;
    if (own_error == 0) ReportHostMessage("VEXIL: Interrupted by user!");
    if (r.out.file != nullptr) {
      // The rows written before the interruption are kept, without the closing text: the file cannot pass for a
      // whole export.
      r.out.WriteFile();
      CloseExportFile(r.out.file, true);
      r.out.file = nullptr;
    }
    // The other files of the rows written so far are kept as well, since those rows may name them.
    files.Commit();
    UnloadRunCharset(r);
    ReleaseRun(r);
    CloseLog(this, "Interrupted by Ctrl-Break.\n");
    if (r.caller_buffer != nullptr && !r.out.callback_on) {
      // One byte is left for the closing zero. The closing text of the format is missing here too.
      const size_t n = std::min(r.out.pending.size(), kRowBufferSize - 1);
      std::memcpy(r.caller_buffer, r.out.pending.data(), n);
      r.caller_buffer[n] = '\0';
    }
    return;
  }

  // ---- end of the run ----
  if (r.report_interval > 0) {
    std::string m;
    if (restricted && done_counter < document_count)
      m = Formatted("%ld of %ld rows in view, %ld documents written to %s. Only those matching %s were exported.",
                    static_cast<long>(r.started), static_cast<long>(document_count),
                    static_cast<long>(done_counter), formatName, restrictWord);
    else
      m = Formatted("%ld of %ld processed. %ld rows written to %s", static_cast<long>(done_counter),
                    static_cast<long>(document_count), static_cast<long>(r.rows_written), formatName);
    Message(0, m);
  }
  // Text below the threshold is not sent yet; it waits for the closing text and goes out with it.
  if (r.out.file == nullptr && r.out.callback_on && !r.out.pending.empty() &&
      !(r.out.threshold != 0 && r.out.pending.size() < r.out.threshold))
    r.out.MoveAll();
  if (r.IsJSON()) {
    if (r.pretty) r.out.Put("\n");
    // Mirrors the opening written in the set-up, branch by branch.
    const bool wrapperless = r.single && (r.flavour == JsonFlavour::kDuderu || r.flavour == JsonFlavour::kSalesforce);
    if (wrapperless) {
      // A single document with no object still gives a value.
      if (r.objects_written == 0) r.out.Put("null");
    } else if (r.flavour == JsonFlavour::kDuderu || r.flavour == JsonFlavour::kMongo ||
               r.flavour == JsonFlavour::kSalesforce || r.flavour == JsonFlavour::kWatson) {
      r.out.Put("]");
    } else if (r.flavour == JsonFlavour::kCloudant) {
      r.out.Put("] }");
    } else if (r.single) {
      // A single document with no object still gives a value.
      if (r.objects_written == 0) r.out.Put("null");
      r.out.Put(" }");
    } else {
      // The count is of rows when the documents were divided into chunks, and of documents
      // otherwise, matching the name of the array.
      r.out.Put(Formatted("],\n \"Count\":%ld\n}}", static_cast<long>(r.repeat_chunk ? r.rows_written
                                                                                      : done_counter)));
    }
  } else if (r.IsXML() && !r.single) {
    if (!r.group_tag.empty()) r.out.Put("</" + r.group_tag + ">\n");
    r.out.Put("</" + rootName + ">\n");
  }
  if (r.out.file != nullptr) {
    // The last text is written first, then the stream is flushed, because a full disk may show
    // only then. Only a file without an error up to this point is closed as whole.
    r.out.WriteFile();
    const bool whole = status == NOERROR && !r.out.write_failed && std::fflush(r.out.file) == 0;
    if (!CloseExportFile(r.out.file, whole) && status == NOERROR) status = ERR_FILE_OPEN;
    r.out.file = nullptr;
  } else if (r.out.callback_on && !r.out.pending.empty()) {
    r.out.MoveAll();
  }
  // The commit gives the files their final names and is left out after a failure.
  if (status == NOERROR && files.Commit() != NOERROR) status = ERR_FILE_OPEN;
  // A value left out of a row (logged with its document's UNID) makes the run answer its status.
  if (status == NOERROR && files.left_out() != NOERROR) status = files.left_out();
  if (r.caller_buffer != nullptr && !r.out.callback_on) {
    // Text longer than the buffer is cut so that the closing zero still fits. With the callback
    // on, the buffer keeps the empty string from the start of the run.
    size_t n = std::min(r.out.pending.size(), kRowBufferSize - 1);
    if (n < r.out.pending.size()) {
      // The caller's buffer holds 65,406 bytes: the text is cut there, and the caller is told so.
      own_error = kRowBufferLimitError;
      ReportHostMessage("VEXIL: Collection output buffer size cutoff - additional documents skipped");
    }
    std::memcpy(r.caller_buffer, r.out.pending.data(), n);
    r.caller_buffer[n] = '\0';
  }
  if (r.debug_level > 0)
    Message(0, !r.path.empty() ? Formatted("Finished with %s file '%s'.", formatName, r.path.c_str())
                               : Formatted("Finished generating %s stream.", formatName));
  if (log_file != nullptr) {
    const std::string when = NowRfc822();
    CloseLog(this, when.empty() ? std::string(kDashes) + "\nCompleted processing\n"
                                : std::string(kDashes) + "\nCompleted processing: " + when + "\n");
  }
  ReleaseRun(r);
}

// ---- front ends ----

namespace {

// Compares the ending of the path with a list closed by a null pointer, ignoring case, so
// "rows.JSON" is refused for CSV. A path without a dot, or with an ending not in the list, passes.
// The message must hold exactly one %s, which receives the ending.
bool RefusedExtension(ZeltoCollection* c, const char* path, const char* const* refused, const char* message) {
  if (path == nullptr) return false;
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) return false;
  for (const char* const* e = refused; *e != nullptr; ++e) {
    if (NoCaseCmp(dot, *e) != 0) continue;
    char* text = c->session != nullptr ? c->session->scratch1 : nullptr;
    char local[kScratchSize];
    // Without a session there is no scratch buffer; the message is then built in a local one of
    // the same size.
    if (text == nullptr) text = local;
    std::snprintf(text, kScratchSize, message, dot);
    ReportHostMessage(text);
    NotesLogText("%s", 0, text);
    c->status = ERR_NOT_FOUND;
    c->own_error = kRowBadExtension;
    return true;
  }
  return false;
}

}  // namespace

void ZeltoCollection::ExportToCSV(const char* path, const char* markup, const char* fieldList,
                                  const char* linkedFieldList, const char* options, uint16_t optionsLength,
                                  CollectionLinkDataCallback linkCallback) {
  static const char* const kRefused[] = {".mht", ".eml", ".epub", ".json", ".htm", ".html", ".xhtml", nullptr};
  // Refused before the run starts, so an existing file of that name is not touched.
  if (RefusedExtension(this, path, kRefused, "VEXIL: Invalid extension '%s' for CSV file. Should be '.csv' or '.txt'"))
    return;
  // A null buffer and toFile set to 1 send the text to the file; a null text callback leaves one
  // set earlier on the collection in place.
  SaveAsIterInternal(path, markup, fieldList, linkedFieldList, kRowCSV, options, optionsLength, nullptr, 1,
                     linkCallback, nullptr);
}

void ZeltoCollection::ExportToJSON(const char* path, const char* markup, const char* fieldList,
                                   const char* linkedFieldList, const char* options, uint16_t optionsLength,
                                   CollectionLinkDataCallback linkCallback) {
  // JSON and XML refuse ".csv", just as CSV refuses ".json".
  static const char* const kRefused[] = {".mht", ".eml", ".epub", ".csv", ".htm", ".html", ".xhtml", nullptr};
  if (RefusedExtension(this, path, kRefused, "VEXIL: Invalid extension '%s' for JSON file. Should be '.json'"))
    return;
  SaveAsIterInternal(path, markup, fieldList, linkedFieldList, kRowJSON, options, optionsLength, nullptr, 1,
                     linkCallback, nullptr);
}

void ZeltoCollection::ExportToXML(const char* path, const char* markup, const char* fieldList,
                                  const char* linkedFieldList, const char* options, uint16_t optionsLength,
                                  CollectionLinkDataCallback linkCallback) {
  static const char* const kRefused[] = {".mht",  ".eml",   ".epub", ".csv", ".htm",
                                         ".html", ".xhtml", ".json", nullptr};
  if (RefusedExtension(this, path, kRefused, "VEXIL: Invalid extension '%s' for XML file. Should be '.xml'"))
    return;
  SaveAsIterInternal(path, markup, fieldList, linkedFieldList, kRowXML, options, optionsLength, nullptr, 1,
                     linkCallback, nullptr);
}

void ZeltoCollection::GenerateCSV(const char* markup, const char* fieldList, const char* linkedFieldList,
                                  const char* options, uint16_t optionsLength, char* outBuffer,
                                  CollectionLinkDataCallback linkCallback, CollectionTextCallback textCallback) {
  // No path and toFile 0: the text ends in outBuffer, cut at its size, unless OutputToEvent= sends
  // it to the callback. Options given with length 0 must end in a zero byte.
  SaveAsIterInternal(nullptr, markup, fieldList, linkedFieldList, kRowCSV, options, optionsLength, outBuffer, 0,
                     linkCallback, textCallback);
}

void ZeltoCollection::GenerateJSON(const char* markup, const char* fieldList, const char* linkedFieldList,
                                   const char* options, uint16_t optionsLength, char* outBuffer,
                                   CollectionLinkDataCallback linkCallback, CollectionTextCallback textCallback) {
  SaveAsIterInternal(nullptr, markup, fieldList, linkedFieldList, kRowJSON, options, optionsLength, outBuffer, 0,
                     linkCallback, textCallback);
}

void ZeltoCollection::GenerateXML(const char* markup, const char* fieldList, const char* linkedFieldList,
                                  const char* options, uint16_t optionsLength, char* outBuffer,
                                  CollectionLinkDataCallback linkCallback, CollectionTextCallback textCallback) {
  SaveAsIterInternal(nullptr, markup, fieldList, linkedFieldList, kRowXML, options, optionsLength, outBuffer, 0,
                     linkCallback, textCallback);
}

// ---- the JSON of one note, for the items' GetJSON ----

namespace {

// Exports one note through a temporary collection. On success the caller owns the returned block,
// which came from the session and goes back through ZeltoDeallocPtr(). On failure the result is
// null and the status is set, except without a session, where the status is left alone.
char* GenerateItemJson(LSXLsiSession* session, NOTEHANDLE note, const char* itemNames, const char* options,
                       NotesStatus* status) {
  if (session == nullptr) return nullptr;
  auto* collection = new (std::nothrow) ZeltoCollection(session);
  if (collection == nullptr) {
    *status = ERR_MEMORY;
    return nullptr;
  }
  if (collection->AddDocBackend(note) != 1) {
    // No document to export (a null handle, or a note its database cannot find).
    *status = collection->status != 0 ? collection->status : ERR_NOTE_NOT_FOUND;
    delete collection;
    return nullptr;
  }
  // The full kRowBufferSize is allocated, because the run fills its buffer up to that size without
  // being told a length.
  auto* block = static_cast<char*>(session->ZeltoAllocPtr(__LINE__, "GetJSON", kRowBufferSize, 1));
  if (block == nullptr) {
    delete collection;
    *status = ERR_MEMORY;
    return nullptr;
  }
  collection->GenerateJSON("XHTML", itemNames, "", options, 0, block, nullptr, nullptr);
  // A JSON cut at the end of the block is no JSON: the caller is told it did not fit rather than given a part.
  NotesStatus st = collection->status;
  // The run keeps its status clean when it merely cuts the text, so own_error has to be read as
  // well. An empty block after a clean run means that nothing was produced.
  if (st == NOERROR && collection->own_error == kRowBufferLimitError) st = ERR_TOO_LARGE;
  else if (st == NOERROR && block[0] == '\0') st = ERR_NOTE_NOT_FOUND;
  // Both error fields have been read by now. The block belongs to the session, not to the
  // collection, and stays valid after this.
  delete collection;
  if (st != NOERROR) {
    session->ZeltoDeallocPtr(block);
    *status = st;
    return nullptr;
  }
  return block;
}

// Installed when the collections are loaded (this file is part of every program that can export rows).
const bool g_item_json_installed = (export_hooks.item_json = &GenerateItemJson, true);

}  // namespace
