// Calendar notes of hostile values (any kind of form, odd or random times, zone texts, long and non-ASCII texts,
// texts with line ends and delimiters, rich-text descriptions with pictures) saved in the store, reopened and
// written as iCalendar objects to a stream. Oracle, for an object written with status 0: every line ends with
// CR LF and holds at most 75 octets of valid UTF-8 (so no fold falls inside a character), a folded line goes on
// with a space or tab, every unfolded line is NAME[;param=value...]:value with no control character, and BEGIN and
// END lines pair up from BEGIN:VCALENDAR to END:VCALENDAR.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_store.h"
#include "platform/records/cdrecords.h"
#include "platform/text/charset.h"
#include "platform/time/timedate.h"
#include "richtext/rtitemi.h"
#include "session/itemtext.h"
#include "testkit/cdbuilder.h"
#include "testkit/storebuilder.h"

namespace {

namespace td = zelto_platform::timedate;

// Reports the broken check with the object, control bytes shown as \xNN.
[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  std::string shown;
  // The bytes are taken unsigned, so those from 0x80 up do not compare below 0x20 and go out as
  // they are, which keeps UTF-8 readable. A CR shows as \x0d, while an LF stays a line break and
  // keeps the object's lines apart.
  for (unsigned char c : detail.substr(0, 6000)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    shown += (c < 0x20 && c != '\n') || c == 0x7f ? std::string(hex) : std::string(1, static_cast<char>(c));
  }
  std::fprintf(stderr, "iCalendar writer: %s\n%s\n", what, shown.c_str());
  std::abort();
}

// Built on the first call and kept for the whole process: all inputs share one database, so a run
// has to delete the note it saved.
fuzzkit::NoteStore& Store() {
  static fuzzkit::NoteStore store("icswriter");
  return store;
}

const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                       43);

const char* const kForms[] = {"Appointment", "Task", "JournalEntry", "Notice", "TaskNotice", "Memo", ""};
const char* const kZones[] = {"Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", "Z=-3005$DO=0$ZN=India",
                              "Z=-10$DO=1$DL=10 1 1 4 5 1$ZN=Sydney", "Z=0$DO=0$ZN=UTC", "Z=99$DO=1$DL=13 9 9 0 0 0",
                              "$$$=", "Z=-12$DO=1$DL=9 5 1 4 1 1$ZN=\"Auck;land:\r\n", ""};
// Texts in several scripts (UTF-8, translated for the note) and pieces a hostile author may write.
const char* const kTexts[] = {"\xce\x93\xce\xb5\xce\xb9\xce\xac \xcf\x83\xce\xbf\xcf\x85",          // Greek
                              "\xd0\x92\xd1\x81\xd1\x82\xd1\x80\xd0\xb5\xd1\x87\xd0\xb0",             // Cyrillic
                              "\xd8\xa7\xd8\xac\xd8\xaa\xd9\x85\xd8\xa7\xd8\xb9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
                              "\xe4\xbc\x9a\xe8\xad\xb0\xe5\xae\xa4",                                   // CJK
                              "\xf0\x9f\x8e\x89\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",          // emoji
                              "\r\nEND:VCALENDAR\r\nBEGIN:VEVENT\r\n", "a;b,c\\d:e\"f", "\t\x01\x7f", "=?x?=",
                              "DTSTART:19700101T000000Z", " ", ""};

// The control byte decides the text: control % 12 picks the standard one, bit 0x10 appends 40 W's
// for each unit of control >> 5, and bit 0x08 mixes in the input's bytes. Control 0xF0 gives the
// Greek text (240 % 12 = 0) and 7 * 40 = 280 W's, far more than one 75-octet line holds.
std::string Text(LSXLsiSession* session, const uint8_t* bytes, size_t n, uint8_t control) {
  std::string utf8 = kTexts[control % (sizeof kTexts / sizeof *kTexts)];
  if (control & 0x10) utf8.append(static_cast<size_t>(control >> 5) * 40, 'W');
  std::string raw(reinterpret_cast<const char*>(bytes), n);
  // Either the input's bytes as they are (LMBCS, possibly damaged) beside a translated text, or only the text.
  char lmbcs[4096];
  const uint16_t k = TranslateToLMBCS(session, utf8.data(), static_cast<uint16_t>(utf8.size()), lmbcs, sizeof lmbcs,
                                      CSID_UTF8);
  std::string out(lmbcs, k);
  // The middle is counted in bytes, so the insertion may split a multi-byte character.
  if (control & 0x08) out.insert(out.size() / 2, raw);
  // The cut may also end inside a character. The limit keeps the length within the WORD that text
  // items are set with.
  return out.substr(0, 1500);
}

// The lead byte gives the length of a character, and its other bytes must be continuation bytes.
// An empty range is valid.
bool ValidUtf8(const std::string& s, size_t from) {
  for (size_t i = from; i < s.size();) {
    const unsigned char c = s[i];
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // C0 and C1 could only begin overlong forms. The length test catches a character cut at the
    // end of a line: E4 BC at the end needs three bytes and has two.
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > s.size()) return false;
    for (size_t j = 1; j < n; ++j)
      if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// NAME *(";" param) ":" value, with no control character but a tab.
void CheckContentLine(const std::string& l, const std::string& object) {
  // One index moves over the name, then the parameters, and must stop on the colon before the
  // value. An empty line fails at once, having no name.
  size_t i = 0;
  while (i < l.size() && NameChar(l[i])) ++i;
  if (i == 0) Fail("a line without a name", l + "\n---\n" + object);
  while (i < l.size() && l[i] == ';') {
    const size_t start = ++i;
    while (i < l.size() && NameChar(l[i])) ++i;
    if (i == start || i >= l.size() || l[i] != '=') Fail("a parameter without a name", l + "\n---\n" + object);
    // The index stands on '=' at first and on ',' in later rounds, and the increment steps over
    // either. Inside quotes ';', ':' and ',' do not end a value, so TZID="a:b" is one value. A
    // quote in the middle of an unquoted value stops the scan and fails below for want of a colon.
    do {
      ++i;
      if (i < l.size() && l[i] == '"') {
        const size_t close = l.find('"', i + 1);
        if (close == std::string::npos) Fail("an unclosed parameter quote", l + "\n---\n" + object);
        i = close + 1;
      } else {
        while (i < l.size() && l[i] != ';' && l[i] != ':' && l[i] != ',' && l[i] != '"') ++i;
      }
    } while (i < l.size() && l[i] == ',');
  }
  if (i >= l.size() || l[i] != ':') Fail("a line without a value", l + "\n---\n" + object);
  for (unsigned char c : l)
    if ((c < 0x20 && c != '\t') || c == 0x7f) Fail("a control character in a line", l + "\n---\n" + object);
}

// Works in two passes: the physical lines are checked and unfolded into logical ones, then the
// logical lines are checked for syntax, dates and nesting.
void CheckObject(const std::string& object) {
  if (object.size() < 2 || object.compare(object.size() - 2, 2, "\r\n") != 0) Fail("no CR LF at the end", object);
  std::vector<std::string> logical;
  size_t at = 0;
  while (at < object.size()) {
    // The search cannot miss: the object is known to end with CR LF, and each round starts right
    // after an earlier pair, so the last pair is still ahead.
    const size_t end = object.find("\r\n", at);
    const std::string line = object.substr(at, end - at);
    at = end + 2;
    if (line.find('\r') != std::string::npos || line.find('\n') != std::string::npos)
      Fail("a bare CR or LF", line + "\n---\n" + object);
    // The length leaves out the CR LF but counts the blank that begins a folded line.
    if (line.size() > 75) Fail("a line longer than 75 octets", line + "\n---\n" + object);
    const bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    // Each physical line is tested before joining, because unfolding would put a split character
    // together again and hide the bad fold.
    if (!ValidUtf8(line, folded ? 1 : 0)) Fail("a line that is not whole UTF-8 (a fold inside a character?)",
                                              line + "\n---\n" + object);
    if (folded) {
      if (logical.empty()) Fail("a folded first line", object);
      // Just one blank belongs to the fold; further ones are part of the value.
      logical.back() += line.substr(1);
    } else {
      logical.push_back(line);
    }
  }
  // Names of the components still open, innermost last.
  std::vector<std::string> open;
  for (const std::string& l : logical) {
    CheckContentLine(l, object);
    // Dates and times: yyyymmdd, or yyyymmddThhmmss with a final Z in UTC.
    for (const char* name : {"DTSTART", "DTEND", "DUE", "DTSTAMP", "LAST-MODIFIED"}) {
      const size_t n = std::strlen(name);
      // Once the prefix matches, l[n] is at worst the string's terminating zero. Testing it keeps
      // longer names that merely begin alike out of the check. The sub-blocks of a time zone are
      // skipped.
      if (l.compare(0, n, name) != 0 || (l[n] != ':' && l[n] != ';') || open.empty() || open.back() == "STANDARD" ||
          open.back() == "DAYLIGHT")
        continue;
      // Taken from the last colon, since a quoted parameter may hold colons of its own.
      const std::string value = l.substr(l.rfind(':') + 1);
      // Only the shape is tested. In 19700101T000000Z the length is 16, index 15 is Z, index 8 is
      // T and the other places up to 14 are digits.
      bool ok = value.size() == 8 || value.size() == 15 || (value.size() == 16 && value[15] == 'Z');
      for (size_t i = 0; ok && i < value.size() && i < 15; ++i)
        ok = i == 8 ? value[i] == 'T' : value[i] >= '0' && value[i] <= '9';
      if (!ok) Fail("a date or time no reader takes", l + "\n---\n" + object);
    }
    if (l.compare(0, 6, "BEGIN:") == 0) {
      if (open.empty() && l != "BEGIN:VCALENDAR") Fail("an object that does not begin with VCALENDAR", object);
      open.push_back(l.substr(6));
    } else if (l.compare(0, 4, "END:") == 0) {
      // An END must match the innermost open name. Should the END:VCALENDAR of a hostile text
      // reach the object as a line of its own while a VEVENT is open, it fails here.
      if (open.empty() || open.back() != l.substr(4)) Fail("an END without its BEGIN", l + "\n---\n" + object);
      open.pop_back();
    } else if (open.empty()) {
      Fail("a line outside the calendar", l + "\n---\n" + object);
    }
  }
  if (!open.empty()) Fail("a BEGIN without its END", object);
  if (logical.empty() || logical.back() != "END:VCALENDAR") Fail("no END:VCALENDAR", object);
}

// Up to eight bytes fill two words, and missing bytes stay zero. Bit 1 of the control wins over
// the date-only bit 4, and bit 2 selects steps of a second instead of a minute.
TIMEDATE TimeOf(const uint8_t* bytes, size_t n, uint8_t control) {
  uint32_t w[2] = {0, 0};
  std::memcpy(w, bytes, n < sizeof w ? n : sizeof w);
  if (control & 1) return testkit::MakeTimedate(w[0], w[1]);  // any innards, damaged ones too
  // The product is formed in 64 bits, as 60 times a full 32-bit word would overflow. In steps of a
  // second the range runs from 1906 to 2042.
  const int64_t seconds = static_cast<int64_t>(w[0]) * ((control & 2) ? 1 : 60) - 2000000000LL;
  const int32_t zone = static_cast<int32_t>(w[1] % 1700) - 850;
  // The day is not fitted to the month: w[0] = 278 gives month 2 and day 31.
  if (control & 4) return td::DateOnly(1900 + w[1] % 300, 1 + (w[0] >> 8) % 12, 1 + w[0] % 31);
  return td::FromUnix(seconds, w[1] % 100, zone, (control & 8) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 40000) return 0;
  fuzzkit::NoteStore& store = Store();
  if (store.db == NULLHANDLE) return 0;
  const uint8_t flags = data[0], which = data[1];
  size_t at = 2;
  const uint8_t* bytes = nullptr;
  size_t n = 0;

  NOTEHANDLE note = NULLHANDLE;
  if (NotesCreateNote(store.db, &note) != 0) return 0;
  auto text = [&](const char* name, const std::string& value) {
    NotesSetItemText(note, name, value.data(), static_cast<WORD>(value.size()));
  };
  text("Form", kForms[flags % (sizeof kForms / sizeof *kForms)]);
  // Bit 0 decides whether a prepared zone is set, and the bits above it choose which. A later text
  // chunk may set the same item.
  if (which & 1) text("StartTimeZone", kZones[(which >> 1) % (sizeof kZones / sizeof *kZones)]);

  // Item values: each chunk [control][bytes] fills the next item of the list.
  static const char* const kTextItems[] = {"Subject", "Location", "Chair", "$FromPreferredLanguage", "Topic",
                                           "StartTimeZone", "ApptUNID", "Room", "OrgTable"};
  static const char* const kTimes[] = {"StartDateTime", "EndDateTime", "DueDateTime", "StartDate", "CalendarDateTime"};
  static const char* const kLists[] = {"Categories", "RequiredAttendees", "OptionalAttendees", "SendTo"};
  testkit::CdBuilder body;
  bool bodyUsed = false;
  int k = 0;
  while (k < 40 && fuzzkit::NextChunk(data, size, &at, &bytes, &n)) {
    // An empty chunk has no control byte; it is passed over without using up one of the 40 places.
    if (n == 0) continue;
    const uint8_t control = bytes[0];
    ++bytes;
    --n;
    // The top two bits choose the kind of item, while k chooses its name, so the position of a
    // chunk matters: text chunks at k = 0 and k = 9 both set Subject.
    switch ((control >> 6) & 3) {
      case 0:
        text(kTextItems[k % (sizeof kTextItems / sizeof *kTextItems)], Text(store.session, bytes, n, control));
        break;
      case 1: {
        const std::string v = testkit::TimeValue(TimeOf(bytes, n, control));
        // Appending does not replace an item of the same name, and k = 1 and k = 6 both give
        // EndDateTime, so the earlier one is removed first.
        NotesDeleteItem(note, kTimes[k % (sizeof kTimes / sizeof *kTimes)]);
        NotesAppendItem(note, 0, kTimes[k % (sizeof kTimes / sizeof *kTimes)], TYPE_TIME, v.data(),
                        static_cast<DWORD>(v.size()));
        break;
      }
      case 2: {
        std::vector<std::string> entries;
        // One to four entries, each with the next control value and thus another standard text:
        // 0x82 gives three, namely a blank, an empty one and the Greek text.
        for (int e = 0; e <= (control & 3); ++e) entries.push_back(Text(store.session, bytes, n / 2, control + e));
        const std::string v = testkit::TextListValue(entries);
        const char* name = kLists[k % (sizeof kLists / sizeof *kLists)];
        NotesDeleteItem(note, name);
        NotesAppendItem(note, 0, name, TYPE_TEXT_LIST, v.data(), static_cast<DWORD>(v.size()));
        break;
      }
      default:
        bodyUsed = true;
        body.Text(Text(store.session, bytes, n, control));
        if (control & 0x20) body.Paragraph();
        if (control & 0x10) body.Graphic(kImageGIF, 1, 1, kGif);
        break;
    }
    ++k;
  }
  // Without any body chunk the rich text still gets one character, so the record list is not left
  // without text.
  if (!bodyUsed) body.Text("-");
  const std::vector<uint8_t> records = body.Records();
  const NOTEID id = fuzzkit::SaveWithBody(note, records);
  if (id == 0) return 0;

  static const char* const kOptions[] = {"", "AttachmentLinks=Yes", "ICSImages=No", "Charset=UTF-8"};
  // The form comes from the same byte: flags 24 means form 24 % 7 = 3, Notice, with option 24 >> 3
  // = 3, the charset.
  const char* options = kOptions[(flags >> 3) % (sizeof kOptions / sizeof *kOptions)];
  std::string object;
  NotesStatus status = 0;
  {
    NOTEHANDLE opened = NULLHANDLE;
    if (NotesOpenNote(store.db, id, 0, &opened) != 0) Fail("the saved note does not open");
    ZeltoRTItem item(store.session);
    if (item.ConnectBackend(opened, "Body", 0) == 0) {
      int header = 1;
      status = fuzzkit::WrittenToMemory(
          [&](std::FILE* f) {
            return item.GenerateICSForRTItem(nullptr, options, 0, nullptr, 0, nullptr, nullptr, f, &header, nullptr, 1);
          },
          &object);
    } else {
      // A failed connection leaves the object empty, which CheckObject would report as a broken
      // one, so it counts as a failed export.
      status = 1;
    }
    // The item lives until the end of the block, longer than the note, so it must let go of the
    // handle before the note is closed.
    item.note = NULLHANDLE;
    NotesCloseNote(opened);
  }
  // Deleted before the status is looked at, so that a refused export leaves no note in the shared
  // store either.
  NotesDeleteNote(store.db, id, 0);
  if (status != 0) return 0;
  CheckObject(object);
  return 0;
}
