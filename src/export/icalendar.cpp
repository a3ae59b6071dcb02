// The iCalendar writer and the item's calendar export (SaveAsICSInternal, GenerateICSForRTItem).
#include "export/icalendar.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "export/itemexport.h"
#include "export/mailnames.h"
#include "media/attachments.h"
#include "media/iconfont.h"
#include "platform/assist/icondraw.h"
#include "platform/names/names.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "platform/time/timetext.h"
#include "render/context.h"
#include "render/hotspot.h"
#include "richtext/cdlist.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "session/icstext.h"
#include "session/isodate.h"
#include "session/itemtext.h"
#include "session/lsxsessi.h"
#include "media/imagechain.h"
#include "media/imageexport.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

constexpr const char* kLabel = "xical";
constexpr uint16_t kExportError = 20014;
constexpr const char* kActOnText = "ActOnText";
// Text that goes to a stream is handed over whenever this much has gathered.
constexpr size_t kStreamPiece = 32768;

// ---- note items ----

// The item's text, at most max bytes of it: a longer text ends before the first character that does not fit whole,
// a surrogate pair counting as one character.
std::string ItemText(NOTEHANDLE note, const char* name, WORD max) {
  constexpr WORD kLookAhead = 6;  // a character (or a pair) that begins within max and ends beyond it
  std::string text(static_cast<size_t>(max) + kLookAhead + 1, '\0');
  const WORD n = NotesGetItemText(note, name, text.data(), static_cast<WORD>(text.size()));
  text.resize(n);
  if (n <= max) return text;
  const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t kept = 0;
  while (kept < n) {
    uint16_t length = 0;
    if (NotesCharBytes(lmbcs, p + kept, static_cast<uint16_t>(n - kept), 1, &length) != NOERROR || length == 0 ||
        kept + length > max)
      break;
    kept += length;
  }
  text.resize(kept);
  return text;
}

bool HasItem(NOTEHANDLE note, const char* name) {
  return NotesGetItemInfo(note, name, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

// The first time of a time item (a single time or the first of a list); false for another type or no item.
bool ReadTime(NOTEHANDLE note, const char* name, TIMEDATE* out) {
  NotesItemType type = 0;
  NotesBlockRef value{};
  DWORD length = 0;
  if (NotesGetItemInfo(note, name, nullptr, &type, &value, &length) != NOERROR) return false;
  const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  if (base == nullptr) return false;
  const uint8_t* p = base + value.block + 2;
  bool found = false;
  if (type == TYPE_TIME && length >= 2 + 8) {
    out->Innards[0] = le::U32(p, 0);
    out->Innards[1] = le::U32(p, 4);
    found = true;
  } else if (type == TYPE_TIME_RANGE && length >= 2 + 4 + 8 && le::U16(p, 0) > 0) {
    out->Innards[0] = le::U32(p, 4);
    out->Innards[1] = le::U32(p, 8);
    found = true;
  }
  NotesUnlockHandle(value.pool);
  return found;
}

std::string Utf8(LSXLsiSession* session, const std::string& text) {
  if (text.empty()) return text;
  // Printable ASCII is the same text in both.
  if (text.size() <= 4096 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
    return text;
  std::string out(std::min<size_t>(text.size() * 3 + 4, 0xFFFE), '\0');
  const uint16_t n = TranslateFromLMBCS(session, text.data(), static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFE)),
                                        out.data(), static_cast<uint16_t>(out.size()), CSID_UTF8, 0);
  out.resize(n);
  return out;
}

// ---- dates ----

// Whether the text is a DATE (yyyymmdd) or a DATE-TIME (yyyymmddThhmmss, with a final Z in UTC): a stored time
// beyond the year 9999 (or a damaged one) formats longer, and no reader takes it.
bool IcsDateShape(const char* text, bool date, bool utc) {
  const size_t n = std::strlen(text);
  if (n != (date ? 8u : utc ? 16u : 15u)) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    const bool ok = i == 8 ? c == 'T' : i == 15 ? c == 'Z' : c >= '0' && c <= '9';
    if (!ok) return false;
  }
  return true;
}

// The value as "NAME;TZID=...:local" / "NAME:utc", or "NAME;VALUE=DATE:yyyymmdd" for a date without a time of day;
// empty when no form can write it. A time is never written floating (local without a zone): a reader would place
// it in its own zone.
std::string DateProperty(const char* name, const TIMEDATE& t, const timezone_ics_info* zone) {
  char text[kIsoDateBufferSize];
  uint16_t length = 0;
  if (t.Innards[0] == 0xFFFFFFFFu) {
    if (!FormatIsoDateTime(&t, text, &length, 3) || !IcsDateShape(text, true, false)) return {};
    return std::string(name) + ";VALUE=DATE:" + text;
  }
  if (!FormatIsoDateTime(&t, text, &length, zone != nullptr ? 6 : 5) ||
      !IcsDateShape(text, false, zone == nullptr))
    return {};
  std::string line = name;
  if (zone != nullptr) line += ";TZID=\"" + CleanIcsParameter(zone->zone_id) + "\"";
  return line + ":" + text;
}

std::string UtcText(const TIMEDATE& t) {
  char text[kIsoDateBufferSize];
  uint16_t length = 0;
  if (!FormatIsoDateTime(&t, text, &length, 5) || !IcsDateShape(text, false, true)) return {};
  return text;
}

// ---- time zones ----

// The settings of a zone text ("Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern"): the value of the name, or empty.
std::string ZoneSetting(const std::string& text, const char* name) {
  const size_t n = std::strlen(name);
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find('$', at), text.size());
    if (end - at > n && NoCaseCmpN(text.c_str() + at, name, n) == 0 && text[at + n] == '=')
      return text.substr(at + n + 1, end - at - n - 1);
    at = end + 1;
  }
  return {};
}

std::string ZoneId(const std::string& text) {
  const size_t eq = text.rfind('=');
  if (eq == std::string::npos) return {};
  std::string id = text.substr(eq + 1, 31);
  // A character cut short at the end (by this cut or the text's) is dropped: the id stays UTF-8.
  size_t lead = id.size(), follow = 0;
  while (lead > 0 && follow < 3 && (static_cast<unsigned char>(id[lead - 1]) & 0xC0) == 0x80) --lead, ++follow;
  if (lead > 0) {
    const auto c = static_cast<unsigned char>(id[lead - 1]);
    const size_t wants = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80 && wants != follow) id.resize(lead - 1);
  }
  return id;
}

std::string OffsetText(int32_t minutesEast) {
  const int32_t m = minutesEast < 0 ? -minutesEast : minutesEast;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d%02d", minutesEast < 0 ? '-' : '+', static_cast<int>(m / 60),
                static_cast<int>(m % 60));
  return text;
}

// The sub-block of one change in 1950 (its 1 January a Sunday): DTSTART, RRULE and the offsets.
std::string ChangeText(int month, int week, int weekday, int32_t from, int32_t to) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  static const char* const kCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  const int wd = weekday >= 1 && weekday <= 7 ? weekday : 1;
  int before = 0;
  for (int m = 1; m < month; ++m) before += kDays[m - 1];
  const int d = before % 7;
  int day = d < wd ? wd - d : wd + 7 - d;
  const bool last = week >= 5;
  const int w = week < 1 ? 1 : (last ? 5 : week);
  day += (w - 1) * 7;
  while (day > kDays[month - 1]) day -= 7;  // week 5: the month's last such weekday
  char text[256];
  std::snprintf(text, sizeof text,
                "DTSTART:1950%02d%02dT020000\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=%d%s;BYMONTH=%d\n"
                "TZOFFSETFROM:%s\nTZOFFSETTO:%s\n",
                month, day, last ? -1 : w, kCodes[wd - 1], month, OffsetText(from).c_str(), OffsetText(to).c_str());
  return text;
}

// The note's zone text (LMBCS) as UTF-8, as the zone id is written.
std::string ZoneText(NOTEHANDLE note) {
  const std::string text = ItemText(note, "StartTimeZone", 200);
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;
  std::string utf8(text.size() * 3 + 4, '\0');
  uint16_t length = static_cast<uint16_t>(utf8.size());
  NotesTranslateText(kTranslateToNative, text.data(), static_cast<uint16_t>(text.size()), utf8.data(), &length);
  utf8.resize(length);
  return utf8;
}

// ---- output ----

// The object being written: folded lines gathered in text and handed to the stream in pieces.
struct IcsOut {
  std::FILE* stream = nullptr;
  std::string text;
  NotesStatus status = NOERROR;
  uint64_t total = 0;

  void Line(const std::string& line) {
    AppendIcsLine(text, line);
    if (stream != nullptr && text.size() >= kStreamPiece) Flush();
  }
  // A property whose value comes in pieces (long base64 values).
  void Long(const std::string& head, const char* value, size_t n) {
    uint32_t column = 0;
    AppendIcsFolded(text, head, &column);
    for (size_t at = 0; at < n; at += kStreamPiece) {
      AppendIcsFolded(text, std::string_view(value + at, std::min(kStreamPiece, n - at)), &column);
      if (stream != nullptr && text.size() >= kStreamPiece) Flush();
    }
    text += "\r\n";
  }
  void Flush() {
    if (stream == nullptr || text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() && status == NOERROR) status = ERR_IO;
    total += text.size();
    text.clear();
  }
};

void Base64Property(IcsOut& out, const std::string& fileName, const uint8_t* data, uint32_t count) {
  std::string encoded(static_cast<size_t>(Base64ExactLength(data, count, kBase64Lf, 0)) + 1, '\0');
  const uint32_t n = Base64EncodeBuffer(encoded.data(), static_cast<uint32_t>(encoded.size()), data, count, nullptr,
                                        kBase64Lf, 0);
  out.Long("ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"" + CleanIcsParameter(fileName) + "\":",
           encoded.data(), n);
}

// The unfolded text of a rendering in ICS form (its own folds and line ends removed). Control characters the
// rich text held (a NUL, an escape) are left out too: a content line holds none but the tab.
std::string Unfolded(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;  // the fold's blank
      continue;
    }
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) continue;
    out += c;
  }
  return out;
}

// The item rendered by its default chunk in ICS form ("Plain Text" or "HTML" with the options), unfolded. Every
// note of an export renders its descriptions with the same options: the session keeps the render contexts. The
// render's status goes to `status` when given.
std::string RenderDescription(ZeltoRTItem* item, const char* kind, const std::string& options,
                              NotesStatus* status = nullptr) {
  ZeltoRTChunk* chunk = item->default_chunk;
  if (chunk == nullptr) return {};
  char* memory = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&memory, &size);
  if (f == nullptr) return {};
  const RepeatedRenderScope repeated;
  chunk->GenerateHTMLToMime(0, 0, kind, options.c_str(), static_cast<uint16_t>(std::min<size_t>(options.size(), 0xFFFF)),
                            nullptr, nullptr, 0, nullptr, f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0);
  if (status != nullptr && chunk->status != NOERROR && *status == NOERROR) *status = chunk->status;
  std::fclose(f);
  std::string text(memory != nullptr ? memory : "", size);
  std::free(memory);
  return Unfolded(text);
}

// One attendee: the abbreviated name with its internet address from the directory (the name itself when the
// directory has none). The lookup's status.
NotesStatus WriteAttendee(IcsOut& out, LSXLsiSession* session, const char* role, const char* name) {
  char abbreviated[kMaxUserName + 1] = "";
  WORD length = 0;
  if (NotesAbbreviateName(0, name, nullptr, abbreviated, sizeof abbreviated, &length) != NOERROR || length == 0)
    return NOERROR;
  char address[132] = "";
  NotesStatus st = ExpandRecipient(session, name, address, sizeof address, 0, 1, nullptr);
  const std::string shown = Utf8(session, abbreviated);
  std::string mail = st == NOERROR && address[0] != '\0' ? std::string(address) : shown;
  std::string clean;
  for (const char c : mail)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
  out.Line(std::string("ATTENDEE;ROLE=") + role + ";CN=\"" + CleanIcsParameter(shown) + "\":mailto:" + clean);
  return st;
}

std::string UnidText(NOTEHANDLE note) {
  ORIGINATORID oid{};
  if (NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid) != NOERROR) return std::string(32, '0');
  // Four words of eight upper-case hex digits each.
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint32_t words[4] = {oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1], oid.Note.Innards[0]};
  std::string text(32, '0');
  for (size_t w = 0; w < 4; ++w)
    for (size_t d = 0; d < 8; ++d) text[w * 8 + d] = kHex[(words[w] >> (28 - 4 * d)) & 0xFu];
  return text;
}

bool YesOption(const char* options, const char* name) {
  char value[12] = "";
  return GetPropertyValue(options, name, value, 11) && NoCaseCmp(value, "Yes") == 0;
}

}  // namespace

// ---- time zones ----

bool FillIcsTimeZone(const char* zoneText, timezone_ics_info* zone) {
  if (zoneText == nullptr || zone == nullptr) return false;
  const std::string text(zoneText, strnlen(zoneText, 200));
  if (text.find('=') == std::string::npos) return false;
  // The id is written as a value and as a quoted parameter: it keeps no line break, control character or quote.
  std::snprintf(zone->zone_id, sizeof zone->zone_id, "%s", CleanIcsParameter(ZoneId(text)).c_str());
  int numbers[6] = {0, 0, 0, 0, 0, 0};
  const std::string dl = ZoneSetting(text, "DL");
  std::sscanf(dl.c_str(), "%d %d %d %d %d %d", &numbers[0], &numbers[1], &numbers[2], &numbers[3], &numbers[4],
              &numbers[5]);
  int32_t standard = 0;
  ReadZoneSetting(ZoneSetting(text, "Z"), &standard);
  // Daylight saving time is an hour more; no zone goes past +14:00 with it.
  const bool daylight = ZoneSetting(text, "DO").rfind('1', 0) == 0 && standard + 60 <= 14 * 60;
  const int32_t summer = standard + 60;
  auto month = [](int m, int fallback) { return m >= 1 && m <= 12 ? m : fallback; };
  std::snprintf(zone->standard_text, sizeof zone->standard_text, "%s",
                ChangeText(month(numbers[3], 11), numbers[4], numbers[5], daylight ? summer : standard, standard)
                    .c_str());
  zone->daylight_text[0] = '\0';
  if (daylight)
    std::snprintf(zone->daylight_text, sizeof zone->daylight_text, "%s",
                  ChangeText(month(numbers[0], 3), numbers[1], numbers[2], standard, summer).c_str());
  return true;
}

timezone_ics_info* BuildIcsTimeZone(LSXLsiSession* session, DBHANDLE, NOTEHANDLE note) {
  if (session == nullptr || note == NULLHANDLE) return nullptr;
  const std::string text = ZoneText(note);
  if (text.find('=') == std::string::npos) return nullptr;
  auto* zone = static_cast<timezone_ics_info*>(TrackedAlloc(session, __LINE__, kLabel, sizeof(timezone_ics_info), 1));
  if (zone == nullptr) return nullptr;
  FillIcsTimeZone(text.c_str(), zone);
  return zone;
}

timezone_ics_info* FindIcsTimeZone(NOTEHANDLE note, timezone_ics_info* list) {
  if (note == NULLHANDLE) return nullptr;
  const std::string text = ZoneText(note);
  if (text.find('=') == std::string::npos) return nullptr;
  const std::string id = CleanIcsParameter(ZoneId(text));
  for (timezone_ics_info* z = list; z != nullptr; z = z->next)
    if (id == z->zone_id) return z;
  return nullptr;
}

void FreeIcsTimeZone(LSXLsiSession* session, timezone_ics_info* list) {
  while (list != nullptr) {
    timezone_ics_info* next = list->next;
    TrackedFree(session, __LINE__, kLabel, list);
    list = next;
  }
}

// ---- attachments and body objects ----

namespace {

NotesStatus Attachments(IcsOut& out, LSXLsiSession* session, NOTEHANDLE note) {
  std::vector<std::string> names;
  NotesStatus status = ListAttachmentNames(note, &names);
  for (const std::string& name : names) {
    char* bytes = nullptr;
    uint32_t size = 0;
    const NotesStatus st = ReadAttachmentToBuffer(note, name.c_str(), &bytes, &size, 0);
    if (st != NOERROR) {
      if (status == NOERROR) status = st;
      continue;
    }
    Base64Property(out, Utf8(session, name), reinterpret_cast<const uint8_t*>(bytes), size);
    std::free(bytes);
  }
  return status;
}

// The image data of the image header's chain.
std::vector<uint8_t> ImageBytes(cdrecord_info* header) {
  if (header == nullptr || header->length < sizeof(CDIMAGEHEADER)) return {};
  const uint32_t size = le::U32(header->data, 12);
  if (size == 0 || size > (256u << 20)) return {};
  std::vector<uint8_t> data(static_cast<size_t>(size) + 1);
  if (CopyImageDataToBuffer(header, data.data(), size) != size) return {};
  data.resize(size);
  return data;
}

NotesStatus BodyObjects(IcsOut& out, ZeltoRTItem* item, int attachmentIcons) {
  LSXLsiSession* session = item->session;
  cdlist_info* list = item->state != nullptr ? item->state->loaded : nullptr;
  if (list == nullptr) return NOERROR;
  std::string attachment;  // the file name of the attachment hotspot we are in
  bool inAttachment = false;
  int iconNumber = 0;
  std::vector<std::string> linkIcons;
  const std::string itemName = item->item_name != nullptr ? item->item_name : "";
  for (cdrecord_info* n = list->first; n != nullptr; n = n->next) {
    const uint16_t sig = n->signature;
    if ((sig == SIG_CD_HOTSPOTBEGIN || sig == SIG_CD_V4HOTSPOTBEGIN) && n->length >= sizeof(CDHOTSPOTBEGIN)) {
      const uint16_t type = le::U16(n->data, 4);
      const uint16_t dataLength = le::U16(n->data, 10);
      if ((type == kHotspotFile || type == kHotspotFile2) && dataLength > 0 && n->length > 12) {
        const size_t room = std::min<size_t>(dataLength, n->length - 12);
        const char* p = reinterpret_cast<const char*>(n->data) + 12;
        attachment = Utf8(session, std::string(p, strnlen(p, room)));
        inAttachment = true;
      }
      continue;
    }
    if (sig == 0xAA || sig == 0xAE || sig == 0x7F) {  // hotspot ends
      inAttachment = false;
      continue;
    }
    const char* base64 = nullptr;
    size_t base64Length = 0;
    if (const char* icon = LinkIconOfRecord(item, n, &base64, &base64Length)) {
      if (std::find(linkIcons.begin(), linkIcons.end(), icon) == linkIcons.end()) {
        linkIcons.push_back(icon);
        out.Long(std::string("ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"") + icon + "\":", base64,
                 base64Length);
      }
      continue;
    }
    if (sig != SIG_CD_GRAPHIC) continue;
    // The graphic with the records that belong to it.
    cdrecord_info* header = nullptr;
    bool linkFace = false;
    for (cdrecord_info* m = n->next; m != nullptr; m = m->next) {
      const uint16_t ms = m->signature;
      if (ms == SIG_CD_END || ms == SIG_CD_TEXT || ms == SIG_CD_BIDI_TEXT || ms == SIG_CD_GRAPHIC ||
          ms == SIG_CD_HOTSPOTBEGIN || ms == SIG_CD_V4HOTSPOTBEGIN || ms == 0xAA || ms == 0xAE || ms == 0x7F)
        break;
      if (m->signature == SIG_CD_IMAGEHEADER && header == nullptr) header = m;
      if (m->signature == SIG_CD_ALTTEXT && m->length > 12) {
        const std::string alt(reinterpret_cast<const char*>(m->data) + 12, m->length - 12);
        for (const char* face : {"Notes doclink", "Notes viewlink", "Notes dblink"})
          if (alt.rfind(face, 0) == 0) linkFace = true;
      }
      if (LinkIconOfRecord(item, m, nullptr, nullptr) != nullptr) linkFace = true;
    }
    if (header == nullptr || linkFace || header->length < sizeof(CDIMAGEHEADER)) continue;
    if (inAttachment) {
      ++iconNumber;
      if (!attachmentIcons) continue;
      char font[kIconFontSize] = "";
      uint32_t pointSize = 12;
      GetIconCaptionFont(session, attachment.c_str(), nullptr, 1, font, &pointSize);
      const size_t dot = attachment.rfind('.');
      const std::string extension = dot == std::string::npos ? std::string() : attachment.substr(dot);
      std::vector<uint8_t> gif(65342);
      uint32_t length = static_cast<uint32_t>(gif.size());
      if (AnnotateGifToBuffer(nullptr, attachment.c_str(), gif.data(), &length, 1, pointSize, extension.c_str(),
                              nullptr, font, nullptr, nullptr) != NOERROR)
        continue;
      Base64Property(out, "ATTIMG_" + std::to_string(iconNumber) + ".gif", gif.data(), length);
      continue;
    }
    const uint16_t type = le::U16(header->data, 6);
    const auto* pos = static_cast<const cdgraphicpos_info*>(n->extra);
    char name[400];
    std::snprintf(name, sizeof name, "%s_%d_%x.%s", itemName.c_str(), pos != nullptr ? pos->segment : 0,
                  pos != nullptr ? pos->offset : 0u, type == kImageGIF ? "gif" : type == kImagePNG ? "png" : "jpg");
    const std::vector<uint8_t> data = ImageBytes(header);
    if (data.empty()) continue;
    Base64Property(out, Utf8(session, name), data.data(), static_cast<uint32_t>(data.size()));
  }
  return NOERROR;
}

}  // namespace

namespace {

// Runs one writer of ATTACH properties into the stream.
template <class Write>
NotesStatus ToStream(std::FILE* stream, Write write) {
  IcsOut out;
  out.stream = stream;
  const NotesStatus st = write(out);
  out.Flush();
  return out.status != NOERROR ? out.status : st;
}

}  // namespace

NotesStatus WriteIcsAttachments(LSXLsiSession* session, NOTEHANDLE note, std::FILE* stream) {
  if (stream == nullptr || note == NULLHANDLE) return ERR_BAD_ARGUMENT;
  return ToStream(stream, [&](IcsOut& out) { return Attachments(out, session, note); });
}

NotesStatus WriteIcsBodyObjects(ZeltoRTItem* item, std::FILE* stream, int attachmentIcons) {
  if (stream == nullptr || item == nullptr) return ERR_BAD_ARGUMENT;
  return ToStream(stream, [&](IcsOut& out) { return BodyObjects(out, item, attachmentIcons); });
}

// ---- the component ----

int IcsKindOfNote(DBHANDLE db, NOTEHANDLE note) {
  std::string form = ItemText(note, "Form", 63);
  if (!HasItem(note, "Form")) {
    char title[128] = "";
    GetDatabaseTitle(db, title, sizeof title);
    form = title;
  }
  const char* f = form.c_str();
  if (NoCaseCmp(f, "Task") == 0 || NoCaseCmp(f, "TaskNotice") == 0) return kIcsTodo;
  if (NoCaseCmp(f, "Appointment") == 0 || NoCaseCmp(f, "Notice") == 0) return kIcsEvent;
  if (NoCaseCmp(f, "JournalEntry") == 0) return kIcsJournal;
  return kIcsNone;
}

NotesStatus WriteICalendar(ZeltoRTItem* item, char* buffer, uint32_t capacity, std::FILE* stream, int kind,
                           const char* options, int* header, int attachments, timezone_ics_info* zones, int end,
                           uint32_t* written) {
  if (written != nullptr) *written = 0;
  if (item == nullptr || item->session == nullptr) return ERR_BAD_ARGUMENT;
  if (buffer != nullptr && capacity > 0 && stream == nullptr) buffer[0] = '\0';
  LSXLsiSession* session = item->session;
  const NOTEHANDLE note = item->eval_note != NULLHANDLE ? item->eval_note : item->note;
  if (note == NULLHANDLE) return ERR_BAD_ARGUMENT;
  // The records and the default chunk that the descriptions and the body objects read.
  if (item->default_chunk == nullptr || item->state == nullptr || item->state->loaded == nullptr) ReadyRecords(item);
  static const char* const kNames[] = {"", "VEVENT", "VTODO", "VJOURNAL"};
  const char* component = kind >= 1 && kind <= 3 ? kNames[kind] : nullptr;

  IcsOut out;
  out.stream = stream;
  NotesStatus status = NOERROR;
  if (header != nullptr && *header != 0) {
    out.Line("BEGIN:VCALENDAR");
    out.Line("X-DUDERU-CHARSET:UTF-8");
    out.Line("VERSION:2.0");
    out.Line(std::string("PRODID:-//Zelto Software Ltd.//") + EscapeIcsText(session->product_name) + "//EN");
    out.Line(std::string("METHOD:") + (kind == kIcsEvent ? "REQUEST" : "PUBLISH"));
    *header = 0;
  }

  // Without a list the note's zone is built for this call alone. A list gets the zone of a note it does not hold
  // yet at its end, so the zone's block is written here, once for the object, and its caller frees it with the rest.
  // A zone the list holds under the note's zone name but with other rules (an older rule set of the same name, a
  // changed offset) is not the note's own: its times go out in UTC rather than be read in another zone's rules (the
  // object cannot hold two blocks of one name).
  timezone_ics_info* own = nullptr;
  timezone_ics_info* zone = nullptr;
  bool otherRules = false;
  if (zones == nullptr) {
    zone = own = BuildIcsTimeZone(session, item->db, note);
  } else if ((zone = FindIcsTimeZone(note, zones)) != nullptr) {
    timezone_ics_info mine{};
    otherRules = FillIcsTimeZone(ZoneText(note).c_str(), &mine) &&
                 (std::strcmp(mine.standard_text, zone->standard_text) != 0 ||
                  std::strcmp(mine.daylight_text, zone->daylight_text) != 0);
    if (otherRules) zone = nullptr;
  } else if ((zone = BuildIcsTimeZone(session, item->db, note)) != nullptr) {
    timezone_ics_info* last = zones;
    while (last->next != nullptr) last = last->next;
    last->next = zone;
  }
  if (zone != nullptr && !zone->written) {
    out.Line("BEGIN:VTIMEZONE");
    out.Line("TZID:" + EscapeIcsText(zone->zone_id));
    for (const auto& [name, text] : {std::pair<const char*, const char*>{"STANDARD", zone->standard_text},
                                     std::pair<const char*, const char*>{"DAYLIGHT", zone->daylight_text}}) {
      if (text[0] == '\0') continue;
      out.Line(std::string("BEGIN:") + name);
      std::string lines = text;
      for (size_t at = 0; at < lines.size();) {
        const size_t nl = std::min(lines.find('\n', at), lines.size());
        if (nl > at) out.Line(lines.substr(at, nl - at));
        at = nl + 1;
      }
      out.Line(std::string("END:") + name);
    }
    out.Line("END:VTIMEZONE");
    zone->written = 1;
  }

  if (component != nullptr) out.Line(std::string("BEGIN:") + component);
  if (HasItem(note, "$FILE")) {
    out.Line("X-DUDERU-HASATTACH:TRUE");
    if (stream != nullptr && attachments) {
      if (NotesStatus st = Attachments(out, session, note); st != NOERROR) status = st;
      BodyObjects(out, item, YesOption(options, "AttachmentLinks="));
    }
  } else if (stream != nullptr) {
    BodyObjects(out, item, 0);
  }

  TIMEDATE modified{};
  const bool hasModified = NotesGetNoteHeader(note, kNoteFieldModified, &modified) == NOERROR;
  TIMEDATE t{};
  std::string line;
  if (ReadTime(note, "StartDateTime", &t)) line = DateProperty("DTSTART", t, zone);
  if (line.empty()) {
    // No start that a form can write: the note's creation.
    if (ReadTime(note, "$Created", &t) || (hasModified && (t = modified, true))) line = DateProperty("DTSTART", t, nullptr);
  }
  if (!line.empty()) out.Line(line);
  if (ReadTime(note, "EndDateTime", &t)) {
    line = DateProperty("DTEND", t, zone);
    if (!line.empty()) out.Line(line);
  }
  if (ReadTime(note, "DueDateTime", &t)) {
    line = DateProperty("DUE", t, zone);
    if (!line.empty()) out.Line(line);
  }

  std::string summary = ItemText(note, "Topic", 132);
  if (summary.empty()) summary = ItemText(note, "Subject", 132);
  if (summary.empty()) {
    static const char* const kUntitled[] = {"Untitled", "Untitled Event", "Untitled Task", "Untitled Journal"};
    summary = kUntitled[kind >= 1 && kind <= 3 ? kind : 0];
  }
  const std::string language = CleanIcsParameter(Utf8(session, ItemText(note, "$FromPreferredLanguage", 32)));
  out.Line(std::string("SUMMARY") + (language.empty() ? "" : ";LANGUAGE=\"" + language + "\"") + ":" +
           EscapeIcsText(Utf8(session, summary)));
  out.Line(ItemText(note, "BookFreeTime", 16).rfind('1', 0) == 0 ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE");
  if (hasModified) {
    const std::string text = UtcText(modified);
    if (!text.empty()) out.Line("LAST-MODIFIED:" + text);
  }
  {
    std::string stamp;
    if (ReadTime(note, "PostedDate", &t) || ReadTime(note, "$Created", &t)) stamp = UtcText(t);
    if (stamp.empty() && hasModified) stamp = UtcText(modified);
    if (!stamp.empty()) out.Line("DTSTAMP:" + stamp);
  }
  double sequence = 0;
  if (!NotesGetItemNumber(note, "SequenceNum", &sequence)) sequence = 0;
  out.Line("SEQUENCE:" + std::to_string(static_cast<long>(sequence >= 0 && sequence < 2e9 ? sequence : 0)));

  if (HasItem(note, "Chair")) {
    const std::string chair = ItemText(note, "Chair", 256);
    if (!chair.empty())
      if (NotesStatus st = WriteAttendee(out, session, "CHAIR", chair.c_str()); st != NOERROR) status = st;
  }
  for (const auto& [itemName, role] : {std::pair<const char*, const char*>{"RequiredAttendees", "REQ-PARTICIPANT"},
                                       {"OptionalAttendees", "OPT-PARTICIPANT"},
                                       {"FYIAttendees", "NON-PARTICIPANT"}}) {
    const WORD count = NotesCountTextListEntries(note, itemName);
    for (WORD i = 0; i < count; ++i) {
      char name[kMaxUserName + 1] = "";
      if (NotesGetTextListEntry(note, itemName, i, name, sizeof name) == 0) continue;
      if (NotesStatus st = WriteAttendee(out, session, role, name); st != NOERROR) status = st;
    }
  }

  {
    std::string categories;
    const WORD count = NotesCountTextListEntries(note, "Categories");
    size_t taken = 0;
    for (WORD i = 0; i < count && taken < 256; ++i) {
      char entry[257] = "";
      const WORD n = NotesGetTextListEntry(note, "Categories", i, entry, sizeof entry);
      if (n == 0) continue;
      taken += n;
      if (!categories.empty()) categories += ',';
      categories += EscapeIcsText(Utf8(session, entry));
    }
    if (count == 0 && HasItem(note, "Categories")) {  // numbers or times as their text
      char text[257] = "";
      NotesItemToText(note, "Categories", text, sizeof text, ',');
      categories = EscapeIcsText(Utf8(session, text));
    }
    if (!categories.empty()) out.Line("CATEGORIES:" + categories);
  }
  out.Line(ItemText(note, "OrgConfidential", 16).empty() ? "CLASS:PUBLIC" : "CLASS:PRIVATE");

  // The two descriptions: the object without them must fit a caller's buffer; with them when they fit too. The
  // renderings set the chunk's callbacks of their own: the caller's text callback is kept for the object.
  chunkstate_info* chunkState = item->default_chunk != nullptr ? item->default_chunk->state : nullptr;
  const TextOutputCallback textCallback = chunkState != nullptr ? chunkState->text_callback : nullptr;
  const std::string callerOptions = options != nullptr ? options : "";
  // The object is UTF-8: both renderings are written in it, whatever character set the caller's options name.
  // One scope holds both: notes.ini is looked at once for the object.
  std::string plain, html;
  {
    const RepeatedRenderScope repeated;
    // Text the plain rendering cannot read (damaged records) fails the object; the HTML one may also answer for
    // pieces a description leaves out (attachment links without a folder), which do not.
    plain = RenderDescription(item, "Plain Text", "Charset=UTF-8 Translation=Yes ICS=Yes", &status);
    html = RenderDescription(item, "HTML", "Charset=UTF-8 Translation=Yes " + callerOptions +
                                               (attachments ? " ICS=YES" : " ICS=YES ICSImages=NO"));
  }
  // The renderer closes an ICS text with the HTML end tags, plain or not: plain text keeps none.
  static const std::string kEndTags = "</body></html>";
  if (plain.size() >= kEndTags.size() && plain.compare(plain.size() - kEndTags.size(), kEndTags.size(), kEndTags) == 0)
    plain.resize(plain.size() - kEndTags.size());
  if (chunkState != nullptr) chunkState->text_callback = textCallback;
  std::string rest;
  {
    const std::string location = ItemText(note, "Location", 256);
    if (!location.empty()) AppendIcsLine(rest, "LOCATION:" + EscapeIcsText(Utf8(session, location)));
    const std::string unid = UnidText(note);
    const std::string uid = ItemText(note, "$ICAL_UID", 256);
    AppendIcsLine(rest, "UID:" + (uid.empty() ? unid + "-Duderu_Notes_Generated" : EscapeIcsText(Utf8(session, uid))));
    AppendIcsLine(rest, "X-DUDERU-CHILD-UID:" + unid);
    if (component != nullptr) AppendIcsLine(rest, std::string("END:") + component);
    if (end) AppendIcsLine(rest, "END:VCALENDAR");
  }
  std::string descriptions;
  AppendIcsLine(descriptions, "DESCRIPTION:" + plain);
  AppendIcsLine(descriptions, "X-ALT-DESC;FMTTYPE=text/html:" + html);
  if (buffer != nullptr && stream == nullptr) {
    const size_t bare = out.text.size() + rest.size();
    if (bare + 2 * 16 + 1 > capacity) {
      if (capacity > 0) buffer[0] = '\0';
      FreeIcsTimeZone(session, own);
      return ERR_MEMORY;
    }
    if (bare + descriptions.size() + 1 > capacity) {
      descriptions.clear();
      AppendIcsLine(descriptions, "DESCRIPTION:");
      AppendIcsLine(descriptions, "X-ALT-DESC;FMTTYPE=text/html:");
    }
  }
  out.text += descriptions;
  out.text += rest;
  FreeIcsTimeZone(session, own);

  if (stream != nullptr) {
    out.Flush();
    if (std::fflush(stream) != 0 && out.status == NOERROR) out.status = ERR_IO;
    if (written != nullptr) *written = static_cast<uint32_t>(std::min<uint64_t>(out.total, 0xFFFFFFFFu));
    return out.status != NOERROR ? out.status : status;
  }
  if (buffer != nullptr) {
    std::memcpy(buffer, out.text.data(), out.text.size());
    buffer[out.text.size()] = '\0';
  } else if (out.text.size() < kSharedTextSize) {
    std::memcpy(session->shared_text, out.text.data(), out.text.size());
    session->shared_text[out.text.size()] = '\0';
    session->text_length = static_cast<uint16_t>(std::min<size_t>(out.text.size(), 0xFFFF));
  }
  if (written != nullptr) *written = static_cast<uint32_t>(out.text.size());
  // Without a stream or a buffer the object also goes to the chunk's text callback (set by the caller).
  if (buffer == nullptr && item->default_chunk != nullptr) {
    for (size_t at = 0; at < out.text.size(); at += 32000)
      item->default_chunk->RaiseActOnText(out.text.data() + at,
                                          static_cast<uint16_t>(std::min<size_t>(32000, out.text.size() - at)));
  }
  return status;
}

// ---- the item's calendar export ----

void ZeltoRTItem::SaveAsICSInternal(const char* outputName, const char*, const char* options, uint16_t,
                                    const char*, uint16_t, uint16_t, int32_t toFile, ZeltoCollection*,
                                    TextOutputCallback, QueryLinkDataCallback, const ORIGINATORID*, uint16_t,
                                    std::FILE* stream, int* header, timezone_ics_info* zones, int end) {
  std::string name = outputName != nullptr ? outputName : "";
  if (name.empty()) name = toFile ? "export.mht" : (item_name != nullptr ? item_name : "");
  if (name.empty() || session == nullptr) {
    last_status = ERR_ITEM_NOT_FOUND;
    own_error = kExportError;
    return;
  }
  const NOTEHANDLE source = eval_note != NULLHANDLE ? eval_note : note;
  if (source == NULLHANDLE || !ReadyRecords(this)) {
    if (last_status == NOERROR) last_status = ERR_ITEM_NOT_FOUND;
    own_error = kExportError;
    return;
  }
  const int kind = IcsKindOfNote(db, source);
  // A message stored as MIME parts is described as rich text (the note itself is left as it is); its pieces go
  // where this item's would.
  const StoredMessageItem message(this);
  if (message.status() != NOERROR) {
    last_status = message.status();
    own_error = kExportError;
    return;
  }
  ZeltoRTItem* described = message.item();
  if (message.stored()) {
    described->eval_note = eval_note;
    if (default_chunk != nullptr && described->default_chunk != nullptr)
      described->default_chunk->state->text_callback = default_chunk->state->text_callback;
  }
  last_status = WriteICalendar(described, nullptr, 0, stream, kind, options, header, 1, zones, end, nullptr);
  if (last_status == ERR_NOT_FOUND) last_status = NOERROR;  // an attendee without an address is not a failure
  if (last_status != NOERROR) own_error = kExportError;
}

NotesStatus ZeltoRTItem::GenerateICSForRTItem(const char*, const char* options, uint16_t length, const char*,
                                              uint16_t, TextOutputCallback text, QueryLinkDataCallback link,
                                              std::FILE* stream, int* header, timezone_ics_info* zones, int end) {
  last_status = NOERROR;
  own_error = 0;
  std::string ownOptions;
  if (options != nullptr) ownOptions.assign(options, length != 0 ? strnlen(options, length) : std::strlen(options));
  if (stream == nullptr && text == nullptr && session != nullptr) session->CleanUpCachedStuff(kActOnText);
  if (!ReadyRecords(this)) {
    if (last_status == NOERROR) last_status = ERR_ITEM_NOT_FOUND;
    return last_status;
  }
  chunkstate_info* chunkState = default_chunk != nullptr ? default_chunk->state : nullptr;
  TextOutputCallback saved = chunkState != nullptr ? chunkState->text_callback : nullptr;
  if (chunkState != nullptr && stream == nullptr) chunkState->text_callback = text != nullptr ? text : &ActOnTextCallback;
  SaveAsICSInternal("", nullptr, ownOptions.c_str(), 0, nullptr, 0, 0, 0, nullptr, text, link, nullptr, 0, stream,
                    header, zones, end);
  if (chunkState != nullptr) chunkState->text_callback = saved;
  return last_status;
}
