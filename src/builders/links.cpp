// Document links, URL links and pop-up hotspots.
#include "builders/links.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "builders/hooks.h"
#include "richtext/fontspec.h"
#include "richtext/lengths.h"
#include "richtext/editrun.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/cdwriter.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Returned for missing arguments and for records that would be too long; kMalformed is for an ID
// text that does not parse.
constexpr NotesStatus kUnusable = 0x404;
constexpr NotesStatus kMalformed = 257;
constexpr uint32_t kRecordMax = 0xFFFF;
constexpr uint8_t kGiven = 0x59;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Eight hexadecimal digits as a 32-bit word; false on any other character.
bool HexWord(const char* text, uint32_t* word) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const int d = HexValue(text[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *word = v;
  return true;
}

}  // namespace

// The two halves swap places and each word is stored low byte first: "0123456789ABCDEF" becomes EF
// CD AB 89 67 45 23 01. The text must have 16 characters, as reading starts at the ninth. The
// output is untouched unless both halves parse.
bool ParseReplica(const char* text, uint8_t out[8]) {
  uint32_t first = 0, second = 0;
  if (!HexWord(text + 8, &first) || !HexWord(text, &second)) return false;
  le::PutU32(out, 0, first);
  le::PutU32(out, 4, second);
  return true;
}

bool ParseUnid(const char* text, uint8_t out[16]) {
  // The eight-digit groups are taken in the order 2, 1, 4, 3, which is ParseReplica's swap applied
  // to each half. A bad digit in a later group leaves the earlier words already written.
  static const int kOrder[4] = {8, 0, 24, 16};
  for (int i = 0; i < 4; ++i) {
    uint32_t w = 0;
    if (!HexWord(text + kOrder[i], &w)) return false;
    le::PutU32(out, static_cast<size_t>(i) * 4, w);
  }
  return true;
}

namespace {

// Slots count from 1. An empty string is reported as null, so callers need one test for a value
// not given.
const char* Slot(const editrun_info* ai, int slot) {
  char* const* strings = RunChunkOf(ai).event_strings;
  if (strings == nullptr) return nullptr;
  const char* s = strings[slot - 1];
  return s != nullptr && s[0] != '\0' ? s : nullptr;
}

NotesStatus WriteRecord(std::vector<uint8_t>& record, uint16_t signature, editrun_info* ai) {
  // Padding comes before the limit test, so 65535 bytes grow to 65536 and are refused; 65534 is
  // the largest size that passes. Callers reserve the first four bytes, which signature and length
  // overwrite, and the length includes the pad byte.
  if (record.size() & 1) record.push_back(0);
  if (record.size() > kRecordMax) return kUnusable;
  le::PutU16(record.data(), 0, signature);
  le::PutU16(record.data(), 2, static_cast<uint16_t>(record.size()));
  return WriteCDRecord(record.data(), signature, static_cast<uint32_t>(record.size()), &ai->writer);
}

void Append(std::vector<uint8_t>& record, const void* bytes, size_t n) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  record.insert(record.end(), b, b + n);
}

NotesStatus WriteV5Begin(editrun_info* ai) {
  std::vector<uint8_t> rec(12, 0);
  le::PutU16(rec.data(), 4, 32);
  le::PutU32(rec.data(), 6, 0x08);
  return WriteRecord(rec, SIG_CD_V5HOTSPOTBEGIN, ai);
}

// The visible text in the run's link font; a font with a colour brackets the run with a colour record. A link made
// from a text run takes that run's header: its font, and its kind (a right-to-left run's link text stays one).
NotesStatus WriteLinkText(editrun_info* ai, const char* text, uint32_t length) {
  NotesStatus imported = 0;
  // A non-zero return means the hook has dealt with the text, so nothing more is written here and
  // its status is the result.
  if (builders_hooks.write_link_text != nullptr && builders_hooks.write_link_text(ai, text, length, &imported) != 0)
    return imported;
  uint8_t header[8];
  DefaultTextHeader(ai, header);
  if (ai->link_text_header != nullptr) {
    std::memcpy(header + 4, ai->link_text_header + 4, 4);
    if (le::U16(ai->link_text_header, 0) == SIG_CD_BIDI_TEXT) le::PutU16(header, 0, SIG_CD_BIDI_TEXT);
  }
  // The kind is read once the header is settled, because the colour bracket carries the same
  // signature as the text run inside it.
  const uint16_t kind = le::U16(header, 0);
  FONTID font = le::Load<FONTID>(header, 4);
  uint32_t colour = 0;
  uint16_t colourFlags = 0;
  ApplyFontSpec(&font, &colour, &colourFlags, &ai->fontspec[0], &ai->fontspec_flags[0]);
  le::Store(header, 4, font);
  const bool coloured = colour != 0;
  NotesStatus status = 0;
  if (coloured && (status = WriteBeginRecord(kind, 0, &ai->writer)) != 0) return status;
  status = WriteTextRunOfHeaderKind(text != nullptr ? text : "", text != nullptr ? length : 0, header, &ai->writer);
  if (status != 0 || !coloured) return status;
  status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), colour, colourFlags, &ai->writer);
  return status != 0 ? status : WriteEndRecord(kind, 0, &ai->writer);
}

}  // namespace

// Closes what a builder left open: a two-byte record (signature, length 2), then the end record
// that pairs with the builder's begin record.
NotesStatus EndHotspot(editrun_info* ai, uint16_t signature, int /*unused*/) {
  if (ai == nullptr) return kUnusable;
  const uint8_t record[2] = {static_cast<uint8_t>(signature), 2};
  WriteCDRecord(record, static_cast<uint8_t>(signature), 2, &ai->writer);
  return WriteEndRecord(signature, 0, &ai->writer);
}

NotesStatus EndHotspotAfterBuilder(editrun_info* ai, uint16_t signature, int unused) {
  return EndHotspot(ai, signature, unused);
}

// Leaves the hotspot open, so the caller has to follow with EndHotspot. A length of 0 means the
// string is measured here. With noText set, the caller supplies the content between this call and
// the closing one.
NotesStatus BuildURLLink(const char* text, uint16_t textLength, const char* url, uint16_t urlLength, editrun_info* ai,
                         int noText) {
  if (ai == nullptr || url == nullptr) return kUnusable;
  if (urlLength == 0) urlLength = static_cast<uint16_t>(strnlen(url, 0xFFFF));
  if (!noText && textLength == 0 && text != nullptr) textLength = static_cast<uint16_t>(strnlen(text, 0xFFFF));
  // One test covers both records that hold the URL: the resource takes 26 bytes plus the URL and a
  // possible pad byte, the hotspot only 15 plus the same. It precedes the first write, so a
  // refused link leaves nothing behind.
  if (26u + urlLength + 1 > kRecordMax) return kUnusable;
  NotesStatus status = WriteBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ai->writer);
  if (status == 0) status = WriteV5Begin(ai);
  if (status != 0) return status;
  std::vector<uint8_t> resource(26, 0);
  le::PutU16(resource.data(), 8, 1);
  le::PutU16(resource.data(), 12, urlLength);
  Append(resource, url, urlLength);
  if ((status = WriteRecord(resource, SIG_CD_HREF, ai)) != 0) return status;
  std::vector<uint8_t> hotspot(12, 0);
  le::PutU16(hotspot.data(), 4, kHotspotLink);
  le::PutU32(hotspot.data(), 6, 0x1008);
  // The stored length counts the URL and one terminator, while the record ends in three zero
  // bytes: a 10-character URL gives length 11 and 12 + 10 + 3 = 25 bytes, padded to 26.
  le::PutU16(hotspot.data(), 10, static_cast<uint16_t>(urlLength + 1));
  Append(hotspot, url, urlLength);
  hotspot.resize(hotspot.size() + 3, 0);
  if ((status = WriteRecord(hotspot, SIG_CD_V4HOTSPOTBEGIN, ai)) != 0) return status;
  if (!noText && (status = WriteLinkText(ai, text, textLength)) != 0) return status;
  const char* options = ai->session != nullptr && ai->session->globals != nullptr ? ai->session->globals->current_options
                                                                                  : nullptr;
  // The search spares the 64 KB buffer when the options hold no HTML key. The attributes follow
  // the text but precede the closing records.
  if (options != nullptr && std::strstr(options, "HTML") != nullptr) {
    std::vector<uint8_t> idname(kRecordMax, 0);
    if (ParseHTMLAttributes(ai->session, idname.data(), kRecordMax - 1, "", options)) {
      idname.resize(le::U16(idname.data(), 2));
      status = WriteRecord(idname, SIG_CD_IDNAME, ai);
    }
  }
  return status;
}

NotesStatus BuildURLLinkAndEnd(const char* text, uint16_t textLength, const char* url, uint16_t urlLength,
                               editrun_info* ai) {
  NotesStatus status = BuildURLLink(text, textLength, url, urlLength, ai, 0);
  return status != 0 ? status : EndHotspot(ai, SIG_CD_V4HOTSPOTEND, 1);
}

// The chunk's strings supply target, view, note, comment, server and anchor in slots 1 to 6. Kind
// 4 becomes a URL link; kind 3 or wrap puts an open hotspot around the link record; another kind
// writes the link record alone. With wrap set the text is left out, as the caller places its own
// content inside.
NotesStatus BuildClickHereLink(const char* text, uint16_t textLength, editrun_info* ai, uint32_t /*unused*/, int wrap) {
  if (ai == nullptr || ai->chunk == nullptr) return kUnusable;
  ai->link_given[0] = ai->link_given[1] = ai->link_given[2] = 0;
  const char* target = Slot(ai, 1);
  if (target == nullptr) return kUnusable;
  // This refers to the chunk's own value: a kind changed to 4 below is what
  // BuildClickHereLinkAndEnd reads afterwards.
  uint16_t& linkKind = *RunChunkOf(ai).link_kind;
  // A replica ID consists of hexadecimal digits, so a target with one of these characters, such as
  // "a/b", is taken as a URL. The test applies only when text is not null.
  if (text != nullptr && (std::strpbrk(target, ":/.") != nullptr)) linkKind = 4;
  if (linkKind == 4) return BuildURLLink(text, textLength, target, 0, ai, wrap);
  if (std::strlen(target) != 16) return kMalformed;
  uint8_t link[40] = {};
  if (!ParseReplica(target, link)) return kMalformed;
  ai->link_given[0] = kGiven;
  const char* view = Slot(ai, 2);
  const char* noteUnid = Slot(ai, 3);
  bool viewGiven = false, noteGiven = false;
  // A view text of another length is ignored, while one of 32 characters with a bad digit fails
  // the link. The note ID is treated alike, but only when slot 2 holds text.
  if (view != nullptr && std::strlen(view) == 32) {
    if (!ParseUnid(view, link + 8)) return kMalformed;
    viewGiven = true;
    ai->link_given[1] = kGiven;
  }
  if (noteUnid != nullptr && std::strlen(noteUnid) == 32 && view != nullptr) {
    if (!ParseUnid(noteUnid, link + 24)) return kMalformed;
    noteGiven = true;
    ai->link_given[2] = kGiven;
  }
  (void)viewGiven;
  const char* comment = Slot(ai, 4) != nullptr ? Slot(ai, 4) : "Click here to view...";
  const char* server = Slot(ai, 5) != nullptr ? Slot(ai, 5) : "";
  if (NoCaseCmpN(server, "*NONE*", 6) == 0) server = "";
  // An anchor counts only together with a parsed note ID.
  const char* anchor = noteGiven && Slot(ai, 6) != nullptr ? Slot(ai, 6) : "";
  const size_t c = std::strlen(comment), s = std::strlen(server), a = std::strlen(anchor);
  // The resource is the longest record: 26 fixed bytes, the 40-byte link and the three strings.
  // The link record needs at most 47 bytes plus the same strings, so this test covers it too.
  if (66 + c + s + a + 2 > kRecordMax) return kUnusable;
  if (!textLength && text != nullptr) textLength = static_cast<uint16_t>(strnlen(text, 0xFFFF));

  NotesStatus status = 0;
  if (linkKind == 3 || wrap) {
    if ((status = WriteBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ai->writer)) != 0) return status;
    if ((status = WriteV5Begin(ai)) != 0) return status;
    std::vector<uint8_t> resource(26, 0);
    le::PutU32(resource.data(), 4, 0x0002);
    le::PutU16(resource.data(), 8, 2);
    le::PutU16(resource.data(), 10, 1);
    // The lengths are stored anchor, server, comment, but the data follows as server, comment,
    // link, anchor. With a 3-character server and a 4-character comment the link starts at 26 + 3
    // + 4 = 33.
    le::PutU16(resource.data(), 12, static_cast<uint16_t>(a));
    le::PutU16(resource.data(), 14, static_cast<uint16_t>(s));
    le::PutU16(resource.data(), 16, static_cast<uint16_t>(c));
    Append(resource, server, s);
    Append(resource, comment, c);
    Append(resource, link, sizeof link);
    Append(resource, anchor, a);
    if ((status = WriteRecord(resource, SIG_CD_HREF, ai)) != 0) return status;
    std::vector<uint8_t> hotspot(12, 0);
    le::PutU16(hotspot.data(), 4, kHotspotLink);
    le::PutU32(hotspot.data(), 6, 0x08);
    le::PutU16(hotspot.data(), 10, static_cast<uint16_t>(c + 1));
    Append(hotspot, comment, c + 1);
    if ((status = WriteRecord(hotspot, SIG_CD_V4HOTSPOTBEGIN, ai)) != 0) return status;
  }
  if ((status = WriteBeginRecord(SIG_CD_LINKEXPORT2, 0, &ai->writer)) != 0) return status;
  std::vector<uint8_t> exported(4, 0);
  Append(exported, link, sizeof link);
  // The strings carry their terminators here. An empty server still leaves its single zero byte,
  // while an empty anchor adds nothing.
  Append(exported, comment, c + 1);
  Append(exported, server, s + 1);
  if (a != 0) Append(exported, anchor, a + 1);
  if ((status = WriteRecord(exported, SIG_CD_LINKEXPORT2, ai)) != 0) return status;
  if ((status = WriteEndRecord(SIG_CD_LINKEXPORT2, 0, &ai->writer)) != 0) return status;
  if (linkKind == 3 && !wrap) status = WriteLinkText(ai, text, textLength);
  return status;
}

namespace {

// An option value of BuildLinkHotspot, or empty.
std::string OptionValue(LSXLsiSession* session, const char* options, const char* key) {
  // The value lands in the session's shared scratch buffer and is copied out, since the next
  // lookup uses the same buffer.
  char* value = session->scratch1;
  if (options == nullptr || !GetPropertyString(options, key, value)) return std::string();
  return std::string(value);
}

}  // namespace

// Writes a link to a note of the open database and closes it itself. The note is looked up first,
// so a failed lookup writes nothing. Without options there is no begin or end record, no resource
// and no attribute record.
NotesStatus BuildLinkHotspot(const char* text, const char* comment, NOTEID noteId, const char* options,
                             editrun_info* ai) {
  if (ai == nullptr || ai->session == nullptr || ai->session->globals == nullptr) return kUnusable;
  LSXLsiSession* session = ai->session;
  const sessionglobals_info* g = session->globals;
  ORIGINATORID oid{};
  NotesStatus status = NotesGetNoteInfo(g->open_db, noteId, &oid, nullptr, nullptr);
  if (status != 0) return status;
  const std::string linkText = text != nullptr ? text : "";
  if (!suppress_messages_flag) {
    const std::string message = "Adding hypertext link to " + linkText + "...";
    ReportHostMessage(message.c_str());
  }
  uint8_t link[40] = {};
  std::memcpy(link, g->open_replica_info, 8);
  std::memcpy(link + 8, g->linkmatch_view_oid, 16);
  std::memcpy(link + 24, &oid, 16);

  const std::string shown = comment != nullptr && comment[0] != '\0' ? comment : linkText;
  const bool withOptions = options != nullptr && options[0] != '\0';
  const std::string anchor = withOptions ? OptionValue(session, options, "Anchor=") : std::string();
  std::string ids[6];
  if (withOptions) {
    static const char* const kKeys[6] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
    for (int i = 0; i < 6; ++i) ids[i] = OptionValue(session, options, kKeys[i]);
    // Placeholders must be the whole value: title "$1" becomes the link text and "$2" the comment,
    // but "$1 more" stays as given. Class "WikiLink$3" with "Page" in str2 becomes "WikiLinkPage".
    if (ids[1] == "WikiLink$3") ids[1] = std::string("WikiLink") + (ai->str2 != nullptr ? ai->str2 : "");
    if (ids[3] == "$1") ids[3] = linkText;
    else if (ids[3] == "$2") ids[3] = comment != nullptr ? comment : "";
  }
  size_t idLength = 26;
  for (const std::string& v : ids) idLength += v.size();
  // The four records are measured before the first write. The fixed parts are 66 for the resource
  // (26 + 40), 13 for the hotspot (12 and a terminator) and 46 for the link record (4 + 40 and two
  // terminators); the extra 1 allows for padding.
  if (66 + shown.size() + anchor.size() + 1 > kRecordMax || 13 + linkText.size() + 1 > kRecordMax ||
      46 + shown.size() + anchor.size() + 1 > kRecordMax || idLength + 1 > kRecordMax)
    return kUnusable;

  if (withOptions) {
    if ((status = WriteBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ai->writer)) != 0) return status;
    if ((status = WriteV5Begin(ai)) != 0) return status;
    std::vector<uint8_t> resource(26, 0);
    le::PutU32(resource.data(), 4, 0x0002);
    le::PutU16(resource.data(), 8, 2);
    le::PutU16(resource.data(), 10, 1);
    le::PutU16(resource.data(), 12, static_cast<uint16_t>(anchor.size()));
    le::PutU16(resource.data(), 16, static_cast<uint16_t>(shown.size()));
    Append(resource, shown.data(), shown.size());
    Append(resource, link, sizeof link);
    Append(resource, anchor.data(), anchor.size());
    if ((status = WriteRecord(resource, SIG_CD_HREF, ai)) != 0) return status;
  }
  std::vector<uint8_t> hotspot(12, 0);
  le::PutU16(hotspot.data(), 4, kHotspotLink);
  le::PutU32(hotspot.data(), 6, 0x08);
  le::PutU16(hotspot.data(), 10, static_cast<uint16_t>(linkText.size() + 1));
  Append(hotspot, linkText.c_str(), linkText.size() + 1);
  if ((status = WriteRecord(hotspot, SIG_CD_V4HOTSPOTBEGIN, ai)) != 0) return status;
  std::vector<uint8_t> exported(4, 0);
  Append(exported, link, sizeof link);
  Append(exported, shown.c_str(), shown.size() + 1);
  if (!anchor.empty()) Append(exported, anchor.c_str(), anchor.size() + 1);
  le::PutU16(exported.data(), 0, SIG_CD_LINKEXPORT2);
  le::PutU16(exported.data(), 2, static_cast<uint16_t>(exported.size()));
  // This bypasses WriteRecord, so the header is set by hand and no pad byte is added: a shown text
  // of 4 characters without an anchor gives 4 + 40 + 5 = 49 bytes.
  status = WriteCDRecord(exported.data(), SIG_CD_LINKEXPORT2, static_cast<uint32_t>(exported.size()), &ai->writer);
  if (status != 0) return status;
  if ((status = WriteLinkText(ai, linkText.data(), static_cast<uint32_t>(linkText.size()))) != 0) return status;
  if (withOptions) {
    std::vector<uint8_t> idname(26, 0);
    for (int i = 0; i < 6; ++i) {
      // The six lengths sit at offsets 4 to 14 in key order, and the strings follow from offset 26
      // without terminators. The data pointer is fetched anew on each pass because Append may move
      // the buffer.
      le::PutU16(idname.data(), 4 + 2 * static_cast<size_t>(i), static_cast<uint16_t>(ids[i].size()));
      Append(idname, ids[i].data(), ids[i].size());
    }
    if ((status = WriteRecord(idname, SIG_CD_IDNAME, ai)) != 0) return status;
  }
  const uint8_t end[2] = {static_cast<uint8_t>(SIG_CD_V4HOTSPOTEND), 2};
  if ((status = WriteCDRecord(end, SIG_CD_V4HOTSPOTEND, 2, &ai->writer)) != 0) return status;
  // The begin record was written only with options, so its counterpart is too.
  if (withOptions) status = WriteEndRecord(SIG_CD_V4HOTSPOTEND, 0, &ai->writer);
  return status;
}

NotesStatus BuildClickHereLinkAndEnd(const char* text, uint16_t textLength, editrun_info* ai, uint32_t unused) {
  NotesStatus status = BuildClickHereLink(text, textLength, ai, unused, 0);
  // Kind 1 opened no hotspot, so there is nothing to close. The kind is read after the build
  // because the build may have changed it to 4.
  if (status != 0 || *RunChunkOf(ai).link_kind == 1) return status;
  return EndHotspot(ai, SIG_CD_V4HOTSPOTEND, 1);
}

// Like BuildURLLink, this leaves the hotspot open, and with noText set the caller supplies the
// visible content before closing it.
NotesStatus BuildPopupHotspot(const char* text, const char* popup, const char* options, editrun_info* ai, int noText) {
  if (ai == nullptr || ai->session == nullptr) return kUnusable;
  const size_t popupLength = popup != nullptr ? std::strlen(popup) : 0;
  if (13 + popupLength + 1 > kRecordMax) return kUnusable;
  {
    const std::string message = std::string("Adding popup text to ") + (text != nullptr ? text : "") + "...";
    ReportHostMessage(message.c_str());
  }
  NotesStatus status = WriteBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ai->writer);
  if (status != 0) return status;
  char* value = ai->session->scratch1;
  uint16_t type = 1;
  if (GetPropertyString(options, "Hotspot=", value) && NoCaseCmp(value, "Mouseover") == 0) type = 22;
  // "Highlight" gives 0x04 | 0x100008 = 0x10000C and "None" gives 0x0C; another value, or no
  // "Style=", leaves 0x04.
  uint32_t flags = 0x04;
  if (GetPropertyString(options, "Style=", value)) {
    if (NoCaseCmp(value, "Highlight") == 0) flags |= 0x100008;
    else if (NoCaseCmp(value, "None") == 0) flags |= 0x08;
  }
  std::vector<uint8_t> hotspot(12, 0);
  le::PutU16(hotspot.data(), 4, type);
  le::PutU32(hotspot.data(), 6, flags);
  le::PutU16(hotspot.data(), 10, static_cast<uint16_t>(popupLength + 1));
  Append(hotspot, popup != nullptr ? popup : "", popupLength);
  hotspot.push_back(0);
  status = WriteRecord(hotspot, SIG_CD_HOTSPOTBEGIN, ai);
  if (status == 0 && !noText) status = WriteLinkText(ai, text, text != nullptr ? std::strlen(text) : 0);
  return status;
}

NotesStatus BuildPopupHotspotAndEnd(const char* text, const char* popup, const char* options, editrun_info* ai) {
  NotesStatus status = BuildPopupHotspot(text, popup, options, ai, 0);
  return status != 0 ? status : EndHotspot(ai, SIG_CD_V4HOTSPOTEND, 1);
}

// The run starts with the chunk's link kind cleared; the kind is taken again from the operation's texts, as the
// chunk operation that appends a link chose it.
void RestoreLinkKind(editrun_info* ai) {
  const runchunk_info chunk = RunChunkOf(ai);
  // A kind already chosen is kept. The struct is a copy, but link_kind is a pointer, so the
  // assignments below reach the chunk's value.
  if (chunk.link_kind == nullptr || *chunk.link_kind != 0) return;
  const char* target = chunk.event_strings[0];
  *chunk.link_kind = (ai->str1 != nullptr && ai->str1[0] != '\0') ? 3 : 1;
  // Only a colon counts here, and it overrides the choice made from str1. BuildClickHereLink also
  // accepts '/' and '.' when it gets a text.
  if (target != nullptr && std::strchr(target, ':') != nullptr) *chunk.link_kind = 4;
}

NotesStatus InsertLinkEntry(editrun_info* ai) {
  if (ai == nullptr) return kUnusable;
  // This has to run before the build, which chooses its records by the kind.
  RestoreLinkKind(ai);
  const uint16_t length = static_cast<uint16_t>(CallerTextLength(ai->str1, ai->n1, 0xFFFF - 8));
  return BuildClickHereLinkAndEnd(ai->str1, length, ai, 1);
}

NotesStatus InsertWrapLinkOpenEntry(editrun_info* ai) {
  const uint16_t length = static_cast<uint16_t>(CallerTextLength(ai->str1, ai->n1, 0xFFFF - 8));
  // The last argument sets wrap, so str1 is not written, though a non-null str1 still lets the
  // target be recognised as a URL. The hotspot stays open until InsertWrapLinkCloseEntry runs.
  return BuildClickHereLink(ai->str1, length, ai, ai->action == 2387 ? 1 : 0, 1);
}

NotesStatus InsertWrapLinkCloseEntry(editrun_info* ai) { return EndHotspot(ai, SIG_CD_V4HOTSPOTEND, 1); }
