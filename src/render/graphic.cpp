// The graphics writer: one picture of the record stream (a CDGRAPHIC and the records that follow it up to the next
// CDEND or text record) as one img element.
#include "render/graphic.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/imagechain.h"
#include "platform/store/store.h"
#include "render/closetag.h"
#include "render/docids.h"
#include "render/graphic_internal.h"
#include "render/hotspot.h"
#include "render/hotspot_internal.h"
#include "render/output.h"
#include "render/outputstage.h"
#include "render/values.h"
#include "render/walker.h"
#include "render/writertable.h"
#include "richtext/cdlist.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "platform/records/le.h"
#include "session/base64.h"
#include "session/escape.h"
#include "session/hooks.h"
#include "session/log.h"
#include "session/property.h"
#include "session/nocase.h"

using namespace graphic_detail;
using hotspot_detail::AddressAttr;
using hotspot_detail::AttrText;
using hotspot_detail::Breaks;

namespace {

// These values are compared with the signature of each record, both by the scan in PXMLGr that
// collects the parts of a picture and by the loop that writes its attributes.
constexpr uint16_t kSigGraphicRec = 0x99;
constexpr uint16_t kSigImageHeader = 0x7D;
constexpr uint16_t kSigBitmap = 0x95;
constexpr uint16_t kSigStorageLink = 0xFFC4;
constexpr uint16_t kSigIdName = 0xFF7A;
constexpr uint16_t kSigIdName2 = 0xFF7B;
constexpr uint16_t kSigAlt = 0xFFCA;
constexpr uint16_t kSigCaption = 0xFF76;
constexpr uint16_t kSigHref = 0xFFF6;
constexpr uint16_t kSigBorder = 0xFFFC;
constexpr uint16_t kSigFloat = 0xE0;
constexpr uint16_t kSigVAlign = 0xDF;
constexpr uint16_t kSigMap = 0xFFF4;
constexpr uint16_t kSigBeginRec = 0xDD;
constexpr uint16_t kSigEndRec = 0xDE;
constexpr uint16_t kSigTextRec = 0xFF85;
constexpr uint16_t kSigBidiText = 0xFFE4;

// A data_image_limit at or above this value counts as no limit: WriteDataUri then checks the image
// size only against 2147483647, the largest signed 32-bit number.
constexpr uint32_t kDataUriNoLimit = 65407;
// Serves twice: as the largest single piece handed to the output, and as the room that must still
// be free below the flush size before a piece is appended.
constexpr uint32_t kDataUriPiece = 1024;
constexpr uint32_t kElementReserve = 540;  // the rest of the element and the walker's own margin

// Read anew at each entry to PXMLGr, so a changed debug level takes effect with the next picture.
uint16_t g_debug = 0;
// StagePass returns nothing, so a failed flush or append is left here. WriteDataUri resets it
// before encoding and copies it into the picture's status afterwards.
NotesStatus g_stage_status = NOERROR;

bool Opt(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }
bool IsEpub(const render_info* ri) { return Opt(ri->settings.option_flags5, kOptEPubOutput); }
bool IsVamo(const render_info* ri) { return Opt(ri->settings.option_flags5, kOptVamoLinksMode); }
bool Wai(const render_info* ri) { return Opt(ri->settings.option_flags1, kOptWAICompliant); }
bool StandardTags(const render_info* ri) { return Opt(ri->settings.option_flags1, kOptStandardFontTags); }

void Improvement(render_info* ri) {
  if (Opt(ri->settings.option_flags4, kOptLogImprovements)) ri->settings.improvement_count++;
}

void Trace(const char* text) {
  if (g_debug > 2) LogTraceAbove(2, "%s", text);
}

// A text that may stand as an element id as it is.
bool IsIdText(const std::string& s) {
  // The first character must be a letter and empty text is refused. The explicit ranges admit
  // ASCII only, whatever the locale.
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == ':'))
      return false;
  return true;
}

// A begin record ends the picture only when its word at offset 4 names a map; other begin records
// are passed over. Scan and record loop share this test, so the loop does not write attributes
// from records that belong to a following map.
bool EndsPicture(const cdrecord_info* n) {
  // An image map after the picture holds records of its own areas (ids, links): they are not the picture's.
  return n->signature == kSigEndRec || n->signature == kSigTextRec || n->signature == kSigBidiText ||
         n->signature == kSigMap || n->signature == 0xFFF5 ||
         (n->signature == kSigBeginRec && (RecU16(n, 4) == kSigMap || RecU16(n, 4) == 0xFFF5));
}

// A text of a record: `length` at lengthAt, the bytes at `at`, cut to what the record holds.
std::string RecordText(const cdrecord_info* n, size_t lengthAt, size_t at) {
  // A record too short to reach the text gives an empty string. Otherwise the stored length is
  // trimmed: with a record of 30 bytes, text at 24 and a stored length of 10, six bytes are
  // returned.
  if (n == nullptr || n->data == nullptr || n->length <= at) return {};
  size_t length = RecU16(n, lengthAt);
  if (length > n->length - at) length = n->length - at;
  return std::string(reinterpret_cast<const char*>(n->data) + at, length);
}

// The value of a key in the processed extra attributes (quotes taken off), or false.
bool ExtraValue(const picture_info& pic, const char* key, std::string& value) {
  // Callers pass the key with its equals sign, such as "height=". On false the caller's value is
  // left as it was.
  if (!pic.has_extra || pic.extra.empty()) return false;
  std::vector<char> buffer(4096, '\0');
  if (!GetPropertyString(pic.extra.c_str(), key, buffer.data())) return false;
  value = buffer.data();
  return true;
}

// The processed copy of the extra attributes: with "AutoQuoteHTMLParams=" unquoted values get double quotes, markup
// characters become references and quotes inside unquoted values "&quot;".
std::string ProcessExtra(const render_info* ri, const std::string& text) {
  if (!Opt(ri->settings.option_flags3, kOptAutoQuoteHTMLParams)) return text;
  std::string out;
  out.reserve(text.size() + 16);
  bool inValue = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only an equals sign not followed by a quote opens a value, so width=10 alt=x becomes
    // width="10" alt="x". A trailing equals sign counts too: a= at the end of the text becomes
    // a="".
    if (!inValue && c == '=' && (i + 1 >= text.size() || (text[i + 1] != '"' && text[i + 1] != '\''))) {
      out += "=\"";
      inValue = true;
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (inValue && c == ' ') {
      out += "\" ";
      inValue = false;
    } else if (inValue && (c == '"' || c == '\'')) {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  // A value that runs to the end of the text has met no space to close it, so its quote is added
  // here.
  if (inValue) out += '"';
  return out;
}

// The 32-digit UNID of the rendered note (words 2, 1, 4, 3 of the 16 bytes).
std::string NoteUnid(render_info* ri) {
  ORIGINATORID oid{};
  ZeltoRTItem* item = ri->run.rt_item;
  // In a MIME conversion the evaluated note takes precedence over an originator id from the
  // settings. Otherwise the given id is used, then the header of the evaluated note, then that of
  // the item's own note. With none of them the UNID is built from a zeroed id.
  const bool evalWins = item != nullptr && item->eval_note != NULLHANDLE && ri->settings.mime_conversion;
  if (ri->settings.originator_id_given && !evalWins) {
    // The smaller of the two sizes is copied, so neither the source nor the target is overrun if
    // their sizes differ.
    std::memcpy(&oid, ri->run.originator_id, sizeof oid < sizeof ri->run.originator_id ? sizeof oid
                                                                                         : sizeof ri->run.originator_id);
  } else if (item != nullptr) {
    NOTEHANDLE note = item->eval_note != NULLHANDLE ? item->eval_note : item->note;
    if (note != NULLHANDLE) NotesGetNoteHeader(note, 2, &oid);
  }
  return UnidText(UNIVERSALNOTEID{oid.File, oid.Note});
}

// The segment of the item's value that holds the node, and the offset just past it.
void ComputePosition(render_info* ri, picture_info& pic, const cdrecord_info* node) {
  ZeltoRTItem* item = ri->run.rt_item;
  const cdsegment_info* seg = nullptr;
  if (item != nullptr && item->state != nullptr && item->state->loaded != nullptr)
    for (const cdsegment_info* s = item->state->loaded->first_segment; s != nullptr; s = s->next)
      if (s->last_record >= node->number) {
        // The first segment whose last record is not before the node wins, which relies on the
        // list being in record order. With last records 40 and 90, node 57 falls into the second
        // segment. If no segment matches, the index is 0.
        seg = s;
        break;
      }
  pic.segment = seg != nullptr ? seg->index : 0;
  pic.offset = SumRecordLengths(item, seg, node);
}

// The relative database path of the item (data directory, server part and back slashes taken off). Supplies the
// URL directory when the settings hold none. false when that copy cannot be made.
bool PrepareDatabasePath(render_info* ri, picture_info& pic) {
  ZeltoRTItem* item = ri->run.rt_item;
  std::string path = item != nullptr && item->database_path != nullptr ? item->database_path : "";
  std::string whole = path;
  char dataDir[4096] = {};
  NotesGetDataDirectory(dataDir);
  const size_t dl = std::strlen(dataDir);
  size_t start = 0;
  if (dl != 0 && path.size() >= dl && NoCaseCmpN(path.c_str(), dataDir, dl) == 0) {
    start = dl;
    // One separator after the data directory goes too, so the relative path does not begin with a
    // slash: with the data directory /data, the path /data/mail/a.nsf becomes mail/a.nsf.
    if (start < path.size() && (path[start] == '\\' || path[start] == '/')) ++start;
  }
  std::string rel = path.substr(start);
  for (char& c : rel)
    if (c == '\\') c = '/';
  for (char& c : whole)
    if (c == '\\') c = '/';
  const size_t bang = rel.find("!!");
  // Everything up to and including the two exclamation marks is dropped, so srv!!mail/a.nsf gives
  // mail/a.nsf. This comes after the data directory has been cut.
  if (bang != std::string::npos) rel = rel.substr(bang + 2);
  pic.db_path = rel;
  // Filled only while unset, so a configured directory is kept and a value supplied here serves
  // the following pictures as well. It holds the path before the data directory was cut, with
  // forward slashes.
  if (ri->settings.image_url_directory == nullptr) {
    ri->settings.image_url_directory =
        TrackedStrDup(ri->run.session, __LINE__, "ImageURLDirectory", whole.c_str(), static_cast<uint32_t>(whole.size()));
    if (ri->settings.image_url_directory == nullptr) return false;
  }
  return true;
}

// Moves current_node over the records of a picture the attachment hotspot has drawn already.
void SkipAttachmentPicture(render_info* ri) {
  static const uint16_t kPart[] = {0x99, 0x7D, 0x7C, 0xFFC4, 0x95, 0x96, 0xFF87, 0xFF76, 0x97, 0x98};
  for (;;) {
    cdrecord_info* n = ri->run.current_node;
    if (n == nullptr || n->next == nullptr || PastEnd(ri, n->next)) return;
    bool part = false;
    for (uint16_t s : kPart) part = part || n->next->signature == s;
    if (!part) return;
    // The node stops on the last record of the picture, not behind it, because GraphicWriter takes
    // one more step when PXMLGr returns.
    ri->run.current_node = n->next;
  }
}

// Entry decision: the hotspot's icon is rendered here.
bool AttachmentIconRendered(const render_info* ri) {
  const rendersettings_info& s = ri->settings;
  const bool caption = Opt(s.option_flags6, kOptUseAttachCaption);
  const bool imageInLink = s.attachment_link_without_image == 0;
  const uint16_t kind = s.attachment_kind;
  // With the caption option on, the icon is drawn for every attachment kind, unless the output is
  // MIME, EPUB or the vamo link mode; in those modes the kind tests below decide.
  const bool a = caption && !s.mime_output && !IsEpub(ri) && !IsVamo(ri);
  // Every bracket must hold, and each one restricts a single kind. Kind 4 with an image in the
  // link fails its bracket, so without the caption option no icon is drawn; a kind other than 1,
  // 2, 4 and 8 passes them all.
  const bool b = (kind != 8 || caption) && (kind != 4 || !imageInLink) && (kind != 1 || (!IsEpub(ri) && IsVamo(ri))) &&
                 (kind != 2 || !imageInLink);
  return a || b;
}

// The flush the walker runs, when the condition holds.
void FlushIf(render_info* ri, bool condition, picture_info& pic) {
  if (!condition) return;
  SyncOutputEnd(ri);
  const NotesStatus st = RunOutputStage(ri, 0);
  SyncOutputEnd(ri);
  // A failed flush does not stop the picture. The status is kept in pic and returned by Finish
  // once the element is complete.
  if (st != NOERROR) pic.status = st;
}

// The encoder's hand-over of base64 text to the render output: pieces of at most 1,024 characters, each after the
// flush test.
render_info* g_stage_context = nullptr;
// Zero means that no flushing takes place, and a null context is answered the same way.
uint32_t StageFlushSize(render_info* ri) { return ri != nullptr ? ri->settings.flush_size : 0; }
// The pieces that pass the flush test one after another, and fit, are appended at once: the same flushes, fewer
// steps.
void StagePass(render_info* ri, const char* text, uint32_t length) {
  if (ri == nullptr) return;
  const uint32_t f = ri->settings.flush_size;
  for (uint32_t at = 0; at < length;) {
    SyncOutputEnd(ri);
    // Flushes when a full piece plus 40 characters would pass the flush size. With a flush size of
    // 32000 and 30950 characters used, 30950 + 1064 is 32014, so the buffer is emptied first.
    if (f != 0 && RenderOutputUsed(ri) + kDataUriPiece + 40 > f) {
      const NotesStatus st = RunOutputStage(ri, 0);
      if (st != NOERROR) g_stage_status = st;
      SyncOutputEnd(ri);
    }
    // Read again after the possible flush, since the sums below must start from what the buffer
    // holds now.
    const uint64_t used = RenderOutputUsed(ri);
    uint32_t take = length - at < kDataUriPiece ? length - at : kDataUriPiece;
    // Pieces are joined only while each would pass the flush test by itself. With a flush size of
    // 4000, an empty buffer and 5000 characters, three pieces (3072) go out together; a fourth
    // would need 3072 + 1064, which is over 4000, so the next round flushes first.
    while (at + take < length && (f == 0 || used + take + kDataUriPiece + 40 <= f)) {
      const uint32_t next = length - at - take < kDataUriPiece ? length - at - take : kDataUriPiece;
      if (used + take + next + 1 > RenderOutputCapacity(ri)) break;  // that piece alone is refused below
      take += next;
    }
    if (RenderOutputAppend(ri, text + at, take) != NOERROR) {
      // The rest of the text is dropped here. The overflow mark and the status are the only signs
      // of that, as the function has no return value.
      ri->run.streams.overflow = 1;
      g_stage_status = ERR_MEMORY;
      return;
    }
    at += take;
  }
}

// The output stage's part of the session's hook table, filled when the library is loaded.
const struct OutputStageSessionHook {
  OutputStageSessionHook() {
    session_hooks.render_flush_size = &StageFlushSize;
    session_hooks.render_pass = &StagePass;
  }
} g_output_stage_session_hook;

// Step 8.5: the data URI. false when the picture takes the handling's form instead.
bool WriteDataUri(render_info* ri, picture_info& pic) {
  // A limit of zero turns data URIs off. The exits that return false in this function come before
  // any text is written, so the caller can still put another address into the src attribute it has
  // opened.
  const uint32_t limit = ri->settings.data_image_limit;
  if (limit == 0 || pic.image_header == nullptr) return false;
  // A picture whose segments fall short of its header is no whole picture: the render answers that it could not
  // be written (and no other form writes it either).
  if (ImageSegmentsFallShort(pic.image_header)) {
    LogLine(ERR_BAD_DATA, "VEXIL: %s: a picture cannot be read whole (its segments fall short of its header)",
            pic.unid.c_str());
    pic.status = ERR_BAD_DATA;
    return false;
  }
  const uint32_t size = RecU32(pic.image_header, 12);
  const bool unlimited = limit >= kDataUriNoLimit;
  // The limit applies to the image size from the header, not to the longer base64 text. A picture
  // of exactly the limit is still embedded; one byte more sends it to the other forms.
  if (unlimited ? size > 2147483647u : size > limit) return false;
  const uint32_t length = Base64ImageEncodedLength(pic.image_header, 0, 0);
  // No encoded length for an image that claims to have bytes means there is nothing usable to
  // embed, so the other handling takes over.
  if (length == 0 && size != 0) return false;
  const uint32_t f = ri->settings.flush_size;
  const uint32_t capacity = RenderOutputCapacity(ri);
  SyncOutputEnd(ri);
  // The work buffer: the whole text, or with a flush size what the encoder gathers between hand-overs.
  uint64_t work = static_cast<uint64_t>(length) + 1;
  // With flushing, the encoder hands text over as it goes, so the buffer need not grow with the
  // image: half the flush size plus one line buffer and a terminator are enough.
  if (f != 0 && work > f / 2 + kBase64LineBuffer + 1) work = f / 2 + kBase64LineBuffer + 1;
  // Without a flush size nothing can leave the output buffer, so the whole text and the rest of
  // the element must fit now. The sum is made in 64 bits so that a large length cannot wrap.
  if (f == 0 && RenderOutputUsed(ri) + static_cast<uint64_t>(length) + kElementReserve > capacity) return false;
  char* buffer = static_cast<char*>(std::malloc(work));
  if (buffer == nullptr) return false;
  if (f != 0) {
    const uint32_t used = RenderOutputUsed(ri);
    // Empties the output ahead of a long text: when little room is left below the flush size, when
    // the text alone exceeds it, or when the pending output and the text together reach the size
    // of the work buffer.
    FlushIf(ri, used + 40 > f || static_cast<uint64_t>(length) + 40 > f || used + length >= work, pic);
    // A flush that left text behind has nowhere to go: an image beyond the buffer cannot be written.
    if (RenderOutputUsed(ri) != 0 && RenderOutputUsed(ri) + static_cast<uint64_t>(length) + kElementReserve > capacity) {
      std::free(buffer);
      return false;
    }
  }
  char head[40];
  std::snprintf(head, sizeof head, "data:image/%s;base64,", DataWord(pic.image_type));
  Put(ri, head);
  g_stage_status = NOERROR;
  g_stage_context = ri;
  // The result is the number of characters still in the buffer. With a context, earlier parts have
  // already gone out through the stage; with a null context the buffer holds the whole text.
  const uint32_t rest = Base64EncodeImageChain(buffer, static_cast<uint32_t>(work), pic.image_header, nullptr,
                                               kBase64CrLf, 0, f != 0 ? ri : nullptr);
  g_stage_context = nullptr;
  // The remainder takes the piecewise route whenever flushing is on or the size is unlimited, so
  // that the flush test is applied to it too. A limited text without flushing was measured above
  // and is appended whole.
  if (unlimited || f != 0) {
    StagePass(ri, buffer, rest);
  } else {
    Put(ri, std::string_view(buffer, rest));
  }
  std::free(buffer);
  if (g_stage_status != NOERROR) pic.status = g_stage_status;
  // Closes the quote that OpenSource opened; the data URI does not go through PutSource.
  Put(ri, "\"");
  if (unlimited && f != 0) FlushIf(ri, RenderOutputUsed(ri) + kDataUriPiece + 40 > f, pic);
  if (Wai(ri) && !pic.alt_present) {
    Put(ri, std::string(" alt=\"Inline ") + DataWord(pic.image_type) + " data image\"");
    // Both marks are needed: alt_present stops other stages from adding a standard text, and
    // alt_written stops Finish from adding an empty alt.
    pic.alt_present = true;
    pic.alt_written = true;
  }
  pic.handled = true;
  return true;
}

// Step 8.6.1: the server URL of the default handling.
void WriteServerUrl(render_info* ri, picture_info& pic) {
  // Tries the sources in a fixed order: a storage link of type 1, one of type 4, a bitmap header,
  // then the graphic record itself. In MIME output pic.unid must already hold at least 16
  // characters, as substr(16) throws on a shorter text.
  const rendersettings_info& s = ri->settings;
  ZeltoRTItem* item = ri->run.rt_item;
  const std::string itemName = item != nullptr && item->item_name != nullptr ? item->item_name : "";
  const std::string base =
      s.inplace_image_url_directory != nullptr ? std::string(s.inplace_image_url_directory) : "/" + pic.db_path;
  const std::string openElement = s.open_url_suffixes[4] != nullptr ? s.open_url_suffixes[4] : "?OpenElement&FieldElemFormat=";
  // A page-relative address leaves out parts of the path; which parts depends on the source. The
  // file form drops the database and keeps the UNID, while the item forms drop the UNID and keep
  // the base.
  const bool relative = Opt(s.option_flags2, kOptImageRelativeToPage);
  const std::string& unid = pic.unid;
  char pos[32];
  const bool wai = Wai(ri) && !pic.alt_present;
  std::string alt;
  if (pic.storage_link != nullptr && RecU16(pic.storage_link, 4) == 1) {
    const std::string name = RecordText(pic.storage_link, 10, 24);
    // The name appears twice, as folder and as file: a link named pic ends in
    // /$File/pic/pic.gif?OpenElement.
    PutSource(ri, pic, (relative ? unid : base + "/0/" + unid) + "/$File/" + name + "/" + name + ".gif?OpenElement");
    return;
  }
  if (pic.storage_link != nullptr && RecU16(pic.storage_link, 4) == 4) {
    // For type 4 the text of the record is the whole address, so no path is built around it.
    PutSource(ri, pic, RecordText(pic.storage_link, 10, 24));
    return;
  }
  if (pic.bitmap_header != nullptr) {
    const auto* extra = static_cast<const cdbitmappos_info*>(pic.bitmap_header->extra);
    if (s.mime_output && extra != nullptr) {
      char cid[96];
      // Segment and offset are padded to six digits, the offset in hexadecimal, followed by the
      // last 16 digits of the UNID. Segment 2 and offset 300 give cid:_1_00000200012C and then
      // those digits.
      std::snprintf(cid, sizeof cid, "cid:_%d_%.6d%.6X%s", 1, extra->segment, extra->offset, unid.substr(16).c_str());
      PutSource(ri, pic, cid);
    } else {
      if (extra != nullptr) {
        // The segment is decimal and the offset hexadecimal: segment 2 and offset 300 become
        // 2.12c.
        std::snprintf(pos, sizeof pos, "%d.%x", extra->segment, extra->offset);
      } else {
        picture_info at;
        // With no stored position, it is worked out from the record before the bitmap header, or
        // from the header itself when it is the first record.
        ComputePosition(ri, at, pic.bitmap_header->previous != nullptr ? pic.bitmap_header->previous : pic.bitmap_header);
        std::snprintf(pos, sizeof pos, "%d.%x", at.segment, at.offset);
      }
      PutSource(ri, pic, (relative ? base : base + "/0/" + unid) + "/" + itemName + "/" + pos + openElement + "gif");
      if (!pic.border_attribute && pic.border == nullptr) {
        Put(ri, " border='0'");
        // Recorded so that Finish does not write a second border attribute on the same element.
        pic.border_attribute = true;
      }
    }
    if (wai) {
      Put(ri, " alt=\"Inline GIF image\"");
      pic.alt_present = true;
      pic.alt_written = true;
    }
    return;
  }
  const char* ext = ExtensionWord(pic.image_type);
  const auto* extra = pic.graphic != nullptr ? static_cast<const cdgraphicpos_info*>(pic.graphic->extra) : nullptr;
  if (extra != nullptr) {
    std::snprintf(pos, sizeof pos, "%d.%x", extra->segment, extra->offset);
    if (s.mime_output) {
      char cid[96];
      // The type number in the content id is 1 for GIF, 3 for PNG and 2 for everything else,
      // matching the fallback to JPEG in the word functions.
      const int type = pic.image_type == 1 ? 1 : pic.image_type == 3 ? 3 : 2;
      std::snprintf(cid, sizeof cid, "cid:_%d_%.6d%.6X%s", type, extra->segment, extra->offset, unid.substr(16).c_str());
      PutSource(ri, pic, cid);
    } else if (relative) {
      PutSource(ri, pic, base + "/" + itemName + "/" + pos + openElement + ext);
    } else if (IsEpub(ri)) {
      char tail[64];
      std::snprintf(tail, sizeof tail, "%d_%x.%s", extra->segment, extra->offset, ext);
      PutSource(ri, pic, "../images/" + unid + "-" + ArchiveNamePart(itemName) + tail);
    } else {
      PutSource(ri, pic, base + "/0/" + unid + "/" + itemName + "/" + pos + openElement + ext);
    }
    if (wai) {
      // Inside an attachment hotspot the caption describes the icon better than the standard text,
      // so it is used when it is not empty.
      if (s.in_attachment_hotspot && s.attachment_caption_html[0] != '\0')
        alt = std::string(" alt=\"") + s.attachment_caption_html + "\"";
      else
        alt = std::string(" alt=\"Inline ") + UpperWord(pic.image_type) + " image\"";
    }
  } else {
    // With no stored position on the graphic record, the one ComputePosition left in pic is used,
    // so that step must have run before.
    std::snprintf(pos, sizeof pos, "%d.%x", pic.segment, pic.offset);
    PutSource(ri, pic, (relative ? base : base + "/0/" + unid) + "/" + itemName + "/" + pos + openElement + ext);
    if (wai) alt = std::string(" alt=\"Inline ") + UpperWord(pic.image_type) + " image\"";
  }
  if (!alt.empty()) {
    Put(ri, alt);
    pic.alt_present = true;
    pic.alt_written = true;
  }
}

// Step 9: the size after the source.
void WriteSize(render_info* ri, picture_info& pic) {
  const cdrecord_info* g = pic.graphic;
  // Each dimension takes the first source that answers: the extra attributes, then the size in the
  // graphic record if it is marked as resized, then the bitmap header. What none of them gives
  // stays unwritten for later records or the default in Finish.
  const bool resized = RecU16(g, 22) != 0;
  const bool pixels = (RecU8(g, 25) & 1) != 0;
  struct Dim {
    const char* key;
    bool* written;
    uint16_t dest;
    uint16_t bitmap;
  };
  Dim dims[] = {{"height", &pic.height_written, RecU16(g, 8), RecU16(pic.bitmap_header, 24)},
                {"width", &pic.width_written, RecU16(g, 6), RecU16(pic.bitmap_header, 22)}};
  for (Dim& d : dims) {
    if (*d.written) continue;
    std::string value;
    if (ExtraValue(pic, (std::string(d.key) + "=").c_str(), value)) {
      *d.written = true;  // the extra attributes carry it
    } else if (resized && d.dest != 0) {
      if (pixels) {
        PutF(ri, " %s=\"%d\"", d.key, d.dest);
        pic.style += RenderFmt("%s:%dpx;", d.key, d.dest);
      } else {
        // Sizes not given in pixels count 1440 units to the inch and 15 to the pixel. A height of
        // 2880 is written as height="192" and adds height:2.0in; to the style.
        PutF(ri, " %s=\"%d\"", d.key, d.dest / 15);
        pic.style += RenderFmt("%s:%3.1fin;", d.key, d.dest / 1440.0);
      }
      *d.written = true;
    } else if (pic.bitmap_header != nullptr && d.bitmap != 0) {
      PutF(ri, " %s=\"%d\"", d.key, d.bitmap);
      pic.style += RenderFmt("%s:%dpx;", d.key, d.bitmap);
      *d.written = true;
    }
  }
}

// Step 8: the source of the CDGRAPHIC. false: the picture is abandoned.
bool WriteGraphicSource(render_info* ri, picture_info& pic, NotesStatus* fatal) {
  // The attribute is opened before it is known whether there is a source. That is harmless because
  // PXMLGr takes the whole element back when this function returns false.
  OpenSource(ri, pic);
  const cdrecord_info* g = pic.graphic;
  const bool last = g->next == nullptr;
  // Nothing to show: abandoned. A picture whose source an image resource gave is completed all the same.
  if (!pic.handled && (last || (pic.image_header == nullptr && pic.bitmap_header == nullptr &&
                                pic.storage_link == nullptr && ri->settings.image_handling != 1)))
    return false;
  if (!pic.handled) {
    // The UNID and the position are set before any form is tried, since the data URI, the saved
    // file, the resource and the server URL all receive them through pic.
    pic.unid = NoteUnid(ri);
    ComputePosition(ri, pic, g);
    if (!WriteDataUri(ri, pic)) {
      NotesStatus st = NOERROR;
      switch (ri->settings.image_handling) {
        case 2:
          st = SavedFileSource(ri, pic);
          break;
        case 4:
          st = NewResourceSource(ri, pic);
          break;
        default:
          WriteServerUrl(ri, pic);
          break;
      }
      // Only lack of memory ends the picture, reported through fatal while the function still
      // returns true. False is kept for an abandoned picture, which PXMLGr answers with NOERROR.
      if (st == ERR_MEMORY) {
        *fatal = st;
        return true;
      }
      pic.handled = true;
    }
  }
  // Marking both sizes as written keeps WriteSize and Finish from giving the icon of a MIME
  // attachment any dimensions.
  if (ri->settings.mime_output && ri->settings.in_attachment_hotspot) {
    pic.height_written = true;
    pic.width_written = true;
  }
  WriteSize(ri, pic);
  return true;
}

// Step 5: the web editor's own picture, only for a plain relative name below the program directory.
void WebEditorSource(render_info* ri, picture_info& pic) {
  if (pic.alt_text == nullptr) return;
  const std::string alt = RecordText(pic.alt_text, 4, 12);
  // The prefix has ten characters, so eleven is the shortest text that still names something below
  // it.
  if (alt.size() < 11 || NoCaseCmpN(alt.c_str(), "/ckeditor/", 10) != 0) return;
  const std::string rest = alt.substr(10);
  // Refuses names that could lead out of the directory or be absolute: parent steps, back slashes,
  // a second leading slash and colons.
  if (rest.find("..") != std::string::npos || rest.find('\\') != std::string::npos || rest.empty() ||
      rest[0] == '/' || rest.find(':') != std::string::npos)
    return;
  for (char c : rest)
    if (static_cast<unsigned char>(c) < 0x20) return;
  char program[4096] = {};
  NotesGetProgramDirectory(program);
  std::string dir = program;
  if (dir.empty()) return;
  if (dir.back() != '/') dir += '/';
  const std::string path = dir + "data/duderu/html" + alt;
  struct stat st {};
  // The address is written only if an ordinary file exists at that path; otherwise the picture
  // goes on to its normal sources.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  Put(ri, " src=\"" + AddressAttr(alt, false) + "\"");
  // The attribute is already complete here. The two marks stop OpenSource from starting a second
  // src and keep the resource and graphic stages from choosing another source.
  pic.source_open = true;
  pic.handled = true;
  pic.alt_present = false;
}

// Completes the element in an order that matters: alignment, border and default size may all add
// to pic.style, so the style attribute follows them. The map reference, alternate text and tag end
// come next, and the attachment caption only after the element is closed.
NotesStatus Finish(render_info* ri, picture_info& pic) {
  const rendersettings_info& s = ri->settings;
  const bool epub = IsEpub(ri);
  // Alignment.
  if (pic.float_record != nullptr || pic.valign != nullptr) ri->settings.clear_break_pending = 1;
  bool left = false;
  if (pic.float_record != nullptr) {
    left = RecU16(pic.float_record, 2) == 1;
    // In right-to-left text the stored side is mirrored, so a float stored as left is written as
    // right.
    if (s.right_to_left) left = !left;
  }
  const uint16_t va = pic.valign != nullptr ? RecU16(pic.valign, 2) : 0;
  const char* vaWord = va == 1 ? "middle" : va == 2 ? "top" : va == 5 ? "bottom" : nullptr;
  if (!epub) {
    // HTML has a single align attribute for both purposes, so a float wins over the vertical
    // alignment. In EPUB the two are separate style properties and both are written.
    if (pic.float_record != nullptr) Put(ri, left ? " align='left'" : " align='right'");
    else if (vaWord != nullptr) Put(ri, std::string(" align='") + vaWord + "'");
  } else {
    if (pic.float_record != nullptr) pic.style += left ? "float:left;" : "float:right;";
    if (vaWord != nullptr) pic.style += std::string("vertical-align:") + vaWord + ";";
  }
  // Border.
  if (!pic.border_seen) {
    if (!StandardTags(ri) || epub) {  // XHTML 1.1 of an EPUB chapter has no border attribute
      pic.style += "border:none;";
    } else if (!pic.border_attribute) {
      Put(ri, " border=\"0\"");
      pic.border_attribute = true;
    }
  }
  // Default size.
  struct Dim {
    const char* key;
    bool written;
  };
  const Dim dims[] = {{"height", pic.height_written}, {"width", pic.width_written}};
  for (const Dim& d : dims) {
    if (d.written) continue;
    std::string value;
    if (ExtraValue(pic, (std::string(d.key) + "=").c_str(), value)) continue;  // the extra attributes carry it
    // The fallback for a picture that no record gave a size: 100 pixels, as an attribute with
    // standard tags and as style otherwise.
    if (StandardTags(ri)) PutF(ri, " %s=\"100\"", d.key);
    else pic.style += std::string(d.key) + ":100px;";
  }
  if (!pic.style.empty()) {
    Put(ri, " style=\"" + AttrText(ri, pic.style, Breaks::kDrop) + "\"");
    pic.style.clear();
  }
  // Image map reference: the name the map element got.
  if (pic.map != nullptr) {
    const std::string name = RecordText(pic.map, 8, 34);
    std::string ref = " usemap=\"#";
    if (!name.empty()) {
      ref += DocumentIdPrefix(ri);
      EscapeHtmlAttribute(ref, name.data(), name.size());
    } else {
      const uint32_t first = le::U32(s.replica_id, 0), second = le::U32(s.replica_id, 4);
      ZeltoRTItem* item = ri->run.rt_item;
      const char* raw = item != nullptr && item->item_name != nullptr ? item->item_name : "";
      std::string itemName;
      // The letter a is put in front only for the test. The item name follows a prefix that begins
      // with m, so it need not start with a letter itself; only its other characters matter.
      if (IsIdText(std::string("a") + raw)) itemName = raw;
      else MakeElementId(itemName, raw, std::strlen(raw));
      char b[64];
      std::snprintf(b, sizeof b, "m%08X%08X-", second, first);
      // For the item Body, replica words 1 and 2 and map record 57, the reference is
      // m0000000200000001-Body-57, with the second word first.
      ref += b + itemName + "-" + std::to_string(pic.map->number);
    }
    Put(ri, ref + "\"");
  }
  // Both document types require an alternate text.
  if (!pic.alt_written) Put(ri, " alt=\"\"");
  Put(ri, std::string(s.empty_tag_suffix != nullptr ? s.empty_tag_suffix : "") + ">");
  // The caption of an attachment hotspot closes what the attachment writer opened.
  if (Opt(s.option_flags6, kOptUseAttachCaption) && s.in_attachment_hotspot) {
    const bool fig = Opt(s.option_flags6, kOptUseAttachCaptionFig);
    const char* outer = fig ? "</figure>" : "</table>";
    if (fig) {
      Put(ri, std::string("<figcaption>") + s.attachment_caption_html + "</figcaption>");
    } else if (s.attachment_caption_html[0] != '\0' && pic.caption != nullptr) {
      Put(ri, std::string("<br") + (s.empty_tag_suffix != nullptr ? s.empty_tag_suffix : "") + ">" +
                  s.attachment_caption_html);
    }
    // The outer element is closed only if its end tag is still pending, so no stray end tag
    // appears when nothing was opened.
    if (HasPendingCloseTag(ri, outer, 0)) {
      SyncOutputEnd(ri);
      EmitPendingCloseTags(ri, outer, 1, 1, 0, 0);
      SyncOutputEnd(ri);
    }
    // Ends the hotspot state, so that the next picture is treated as an ordinary one and not as an
    // attachment's icon.
    ri->settings.in_attachment_hotspot = 0;
  }
  return pic.status;
}

NotesStatus GraphicWriter(render_info* ri, uint16_t nested, uint16_t level) {
  const NotesStatus st = PXMLGr(ri, nested, level);
  // PXMLGr leaves current_node on the last record it used up, or where it found it. This step
  // moves past that record, after a failure too, so the same record is not handled again.
  if (ri->run.current_node != nullptr) ri->run.current_node = ri->run.current_node->next;
  return st;
}

}  // namespace

namespace graphic_detail {

// Type 1 is GIF, type 3 is PNG, and any other type, including an unset one, is taken as JPEG. File
// names use jpg, while the media type in DataWord needs jpeg.
const char* ExtensionWord(uint16_t type) { return type == 1 ? "gif" : type == 3 ? "png" : "jpg"; }
const char* DataWord(uint16_t type) { return type == 1 ? "gif" : type == 3 ? "png" : "jpeg"; }
const char* UpperWord(uint16_t type) { return type == 1 ? "GIF" : type == 3 ? "PNG" : "JPEG"; }

std::string FileUrlPrefix(const render_info* ri) {
  const char* d = ri->settings.image_url_directory;
  // A colon as second character marks a drive path such as C:/web, which needs the file scheme to
  // work as an address. Any other directory gets no prefix.
  return d != nullptr && d[0] != '\0' && d[1] == ':' ? "file://" : "";
}

std::string UrlDirectoryWithSlash(const render_info* ri) {
  const char* d = ri->settings.image_url_directory;
  // An unset directory gives empty text, not a lone slash, which would turn a relative address
  // into one from the server root.
  if (d == nullptr || d[0] == '\0') return {};
  return std::string(d) + "/";
}

std::string OpenResourceText(const render_info* ri) {
  const char* t = ri->settings.open_url_suffixes[3];
  return t != nullptr ? t : "?OpenImageResource";
}

// Turns any name into one path component. C:a/b.gif becomes a_b.gif: the drive is dropped, while
// separators, colons and control characters become underscores. Bytes above 0x7F pass through, so
// UTF-8 names survive.
std::string SafeComponent(const std::string& name) {
  std::string out;
  size_t i = 0;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
    i = 2;
  for (; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    out += (c == '/' || c == '\\' || c < 0x20 || c == 0x7F || c == ':') ? '_' : static_cast<char>(c);
  }
  // Leading dots are replaced, so the result can be neither a parent step nor a hidden file name;
  // dots further on, as before an extension, stay.
  for (char& c : out) {
    if (c != '.') break;
    c = '_';
  }
  // A name that is empty, or only a drive, still has to give a usable component.
  if (out.empty()) out = "_";
  return out;
}

// Gives other stages access to the default address form, whose writer is local to this unit.
void ServerUrlSource(render_info* ri, picture_info& pic) { WriteServerUrl(ri, pic); }

void OpenSource(render_info* ri, picture_info& pic) {
  // Repeated calls do nothing, so a stage can ask for the attribute without knowing whether an
  // earlier one opened it.
  if (pic.source_open) return;
  Put(ri, " src=\"");
  pic.source_open = true;
}

// Writes the address and the closing quote. It may run only once per picture: source_open stays
// set, so a second call would append its address without a new attribute.
void PutSource(render_info* ri, picture_info& pic, const std::string& url) {
  OpenSource(ri, pic);
  Put(ri, AddressAttr(url, false) + "\"");
}

}  // namespace graphic_detail

// Draws one picture in two passes. The first collects its records into pic; the second writes
// attributes in record order, with the source written at the graphic record, and Finish completes
// the element. Styles gather in pic.style throughout, so that only one style attribute results. In
// the normal case current_node is not moved.
NotesStatus PXMLGr(render_info* ri, uint16_t, uint16_t nestingLevel) {
  if (ri == nullptr || ri->run.current_node == nullptr) return ERR_BAD_ARGUMENT;
  g_debug = GetDebugLevel();
  Trace("PXMLGr - IN");
  rendersettings_info& s = ri->settings;
  // 1. Entry decisions.
  if (s.in_attachment_hotspot && !AttachmentIconRendered(ri)) {
    SkipAttachmentPicture(ri);
    return NOERROR;
  }
  const bool captionOn = Opt(s.option_flags6, kOptUseAttachCaption);
  if (s.image_handling == 0 ||
      (s.mime_output && s.in_attachment_hotspot && (s.attachment_kind == 4 || (s.attachment_kind == 8 && !captionOn))))
    return NOERROR;
  if (Opt(s.option_flags3, kOptSuppressImages) && !s.in_attachment_hotspot) {
    if (g_debug > 0) LogLine(0, "Image suppressed due to SuppressImages setting");
    cdrecord_info* n = ri->run.current_node;
    // Passes over the suppressed picture's records up to the first one that starts other content
    // or ends the range.
    while (n->next != nullptr && !PastEnd(ri, n->next)) {
      n = n->next;
      const uint16_t sg = n->signature;
      if (sg == 0xDE || sg == 0xFF85 || sg == 0xFFE4 || sg == 0xAA || sg == 0xAE || sg == 0x7F || sg == 0xA4 ||
          sg == 0xD0 || sg == 0xA5 || sg == 0xD1) {
        // The record that stopped the search is not the picture's, so the node goes back by one;
        // GraphicWriter's step then lands on it.
        n = n->previous;
        break;
      }
    }
    ri->run.current_node = n;
    return NOERROR;
  }
  // A book holds its pictures: one that the rich text names by a web address (storage link of type 4) cannot be a
  // picture of a chapter, so the chapter links to it instead.
  if (IsEpub(ri) && !s.in_attachment_hotspot) {
    const cdrecord_info* web = nullptr;
    cdrecord_info* last = ri->run.current_node;
    for (cdrecord_info* n = ri->run.current_node; n != nullptr && !PastEnd(ri, n); n = n->next) {
      if (n != ri->run.current_node && EndsPicture(n)) break;
      if (n->signature == kSigStorageLink && RecU16(n, 4) == 4) web = n;
      last = n;
    }
    if (web != nullptr) {
      const std::string url = AddressAttr(RecordText(web, 10, 24), false);
      // Links cannot be nested in HTML, so within an open link only the address is written as
      // text.
      Put(ri, HasPendingCloseTag(ri, "</a>", 0) ? url : "<a href=\"" + url + "\">" + url + "</a>");
      ri->run.current_node = last;
      return NOERROR;
    }
  }
  picture_info pic;
  // 2. Database path.
  Trace("PXMLGr - Step 2");
  if (!PrepareDatabasePath(ri, pic)) return ERR_MEMORY;
  // 3. Scan.
  Trace("PXMLGr - Step 3");
  // The record that ended the scan is kept, because a map that belongs to the picture may stand
  // directly behind it.
  cdrecord_info* scanEnd = nullptr;
  for (cdrecord_info* n = ri->run.current_node; n != nullptr && !PastEnd(ri, n); n = n->next) {
    if (EndsPicture(n)) {
      scanEnd = n;
      break;
    }
    // The next picture (an attachment's icon after it, say) is not this one's: its header would give this
    // picture the other's type and bytes.
    if (n->signature == kSigGraphicRec && pic.graphic != nullptr) {
      scanEnd = n;
      break;
    }
    switch (n->signature) {
      case kSigGraphicRec:
        if (pic.graphic == nullptr) pic.graphic = n;
        break;
      case kSigImageHeader:
        // The first image header counts and fixes the type. For the other parts a later record
        // replaces an earlier one, except for the graphic record and the resource link, which also
        // keep the first.
        if (pic.image_header == nullptr) {
          pic.image_header = n;
          pic.image_type = RecU16(n, 6);
        }
        break;
      case kSigBitmap:
        pic.bitmap_header = n;
        break;
      case kSigStorageLink:
        pic.storage_link = n;
        break;
      case kSigIdName:
      case kSigIdName2:
        pic.id_name = n;
        break;
      case kSigAlt:
        pic.alt_text = n;
        break;
      case kSigCaption:
        pic.caption = n;
        break;
      case kSigFloat:
        pic.float_record = n;
        break;
      case kSigVAlign:
        pic.valign = n;
        break;
      case kSigMap:
        pic.map = n;
        break;
      case kSigBorder:
        Improvement(ri);
        pic.border = n;
        break;
      case kSigHref:
        if (pic.resource == nullptr && RecU16(n, 8) == 3 && RecU16(n, 10) == 19) pic.resource = n;
        break;
      default:
        break;
    }
  }
  // Without a graphic record nothing is drawn, and nothing has been written yet that would need
  // taking back.
  if (pic.graphic == nullptr) return NOERROR;
  pic.alt_present = pic.alt_text != nullptr;
  if (pic.id_name != nullptr) {
    // Lengths of id, class, style, title, extra, name; the texts from 26 on.
    size_t at = 26;
    // Adds the four lengths before the extra text to reach its start. Lengths of 4, 0, 10 and 0
    // put it at 26 + 14 = 40.
    for (size_t off = 4; off < 12; off += 2) at += RecU16(pic.id_name, off);
    const size_t extraLength = RecU16(pic.id_name, 12);
    if (at < pic.id_name->length && extraLength != 0) {
      const size_t n = extraLength < pic.id_name->length - at ? extraLength : pic.id_name->length - at;
      const std::string raw(reinterpret_cast<const char*>(pic.id_name->data) + at, n);
      // The text is cut at the first zero byte before processing, so padding in the record does
      // not end up in the attributes.
      pic.extra = ProcessExtra(ri, raw.substr(0, std::strlen(raw.c_str())));
      pic.has_extra = !pic.extra.empty();
    }
  }
  // 4. Image map, then the element.
  Trace("PXMLGr - Step 4");
  // A map behind the end record is looked for in two places: directly there, or inside a begin
  // record that names a map, up to the next end record.
  if (pic.map == nullptr && scanEnd != nullptr && scanEnd->signature == kSigEndRec && scanEnd->next != nullptr) {
    cdrecord_info* m = scanEnd->next;
    if (m->signature == kSigMap) {
      pic.map = m;
    } else if (m->signature == kSigBeginRec && RecU16(m, 4) == kSigMap) {
      for (cdrecord_info* k = m->next; k != nullptr && k->signature != kSigEndRec; k = k->next)
        if (k->signature == kSigMap) {
          pic.map = k;
          break;
        }
    }
  }
  if (pic.map != nullptr) {
    Improvement(ri);
    // The map is written before the img tag is begun, as it cannot stand inside one. If it fails,
    // the status is kept and the picture is still drawn.
    const NotesStatus st = WriteImageMap(ri, pic.map, 0x99, static_cast<uint16_t>(nestingLevel + 1));
    if (st != NOERROR) pic.status = st;
  }
  SyncOutputEnd(ri);
  // Taken after the map and before the tag, so withdrawing the picture removes the element alone
  // and leaves the map in place.
  const uint32_t mark = RenderOutputUsed(ri);
  Put(ri, "<img");
  // 5. The web editor's picture; 6. an image resource.
  WebEditorSource(ri, pic);
  if (pic.resource != nullptr && !pic.handled) {
    Trace("PXMLGr - Step 6");
    pic.unid = NoteUnid(ri);
    const NotesStatus st = ImageResourceStage(ri, pic);
    if (st == ERR_MEMORY) {
      // Takes back what was written since the mark. If a flush has brought the output below the
      // mark, nothing is removed, because the difference would wrap around in unsigned arithmetic.
      hotspot_detail::TakeBackOutput(ri, RenderOutputUsed(ri) >= mark ? RenderOutputUsed(ri) - mark : 0);
      return st;
    }
  }
  // 7. The record loop.
  Trace("PXMLGr - Step 7");
  for (cdrecord_info* n = ri->run.current_node; n != nullptr && !PastEnd(ri, n) && !EndsPicture(n); n = n->next) {
    std::string value;
    switch (n->signature) {
      case kSigImageHeader:
      case kSigBitmap: {
        const bool header = n->signature == kSigImageHeader;
        const uint16_t h = header ? RecU16(n, 10) : RecU16(n, 8);
        const uint16_t w = header ? RecU16(n, 8) : RecU16(n, 6);
        // A zero size is ignored, and a size already written is not repeated, so the graphic
        // record's own size wins when it comes first. A value in the extra attributes counts as
        // written.
        if (!pic.height_written && h != 0) {
          if (!ExtraValue(pic, "height=", value)) PutF(ri, " height=\"%d\"", h);
          pic.height_written = true;
        }
        if (!pic.width_written && w != 0) {
          if (!ExtraValue(pic, "width=", value)) PutF(ri, " width=\"%d\"", w);
          pic.width_written = true;
        }
        break;
      }
      case kSigGraphicRec: {
        // Only the graphic record found by the scan is drawn; a later one belongs to the next
        // picture.
        if (n != pic.graphic) break;
        NotesStatus fatal = NOERROR;
        if (!WriteGraphicSource(ri, pic, &fatal)) {
          // Abandoned: the element is taken back whole.
          SyncOutputEnd(ri);
          const uint32_t used = RenderOutputUsed(ri);
          if (used >= mark) hotspot_detail::TakeBackOutput(ri, used - mark);
          Trace("PXMLGr - OUT");
          return NOERROR;
        }
        if (fatal != NOERROR) {
          SyncOutputEnd(ri);
          const uint32_t used = RenderOutputUsed(ri);
          if (used >= mark) hotspot_detail::TakeBackOutput(ri, used - mark);
          return fatal;
        }
        break;
      }
      case kSigIdName:
      case kSigIdName2: {
        char style[1024] = {};
        SyncOutputEnd(ri);
        // The style comes back in a buffer and is not written directly, so that it can be joined
        // with the alignment, size and border styles in the single attribute Finish writes.
        const NotesStatus st =
            WriteHTMLAttributes(n, ri, pic.has_extra ? pic.extra.c_str() : nullptr, style, sizeof style);
        if (st != NOERROR) pic.status = st;
        std::string text = style;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (!text.empty()) {
          // The semicolon lets later declarations be appended without running into this one.
          if (text.back() != ';') text += ';';
          pic.style += text;
        }
        break;
      }
      case kSigAlt: {
        const std::string text = RecordText(n, 4, 12);
        Put(ri, " alt=\"");
        const char* blank = s.blank_alt_text;
        // A text equal to the configured blank text stands for no description and gives an empty
        // alt attribute.
        const bool empty = blank != nullptr && blank[0] != '\0' && text == blank;
        if (!empty) {
          const NotesStatus st = AppendFieldValueHTML(ri, text.data(), static_cast<uint16_t>(text.size()),
                                                      kValueDropLineBreaks | kValueBreakAsReferences);
          if (st != NOERROR) pic.status = st;
        }
        Put(ri, "\"");
        pic.alt_written = true;
        break;
      }
      case kSigBorder: {
        const uint16_t style = RecU16(n, 8), width = RecU16(n, 12), flags = RecU16(n, 22);
        if (!pic.border_attribute) {
          if (style == 0 && (flags & 1) == 0) {
            if (!IsEpub(ri)) Put(ri, " border=\"0\"");  // the style below says it in EPUB
            pic.border_attribute = true;
          } else if (!IsEpub(ri)) {
            PutF(ri, " border=\"%d\"", width);
            pic.border_attribute = true;
          }
        }
        const uint16_t top = RecU16(n, 34), left = RecU16(n, 36), bottom = RecU16(n, 38), right = RecU16(n, 40);
        // EPUB chapters (XHTML 1.1) have no vspace and hspace attributes: their margins go into the style.
        if (top != 0 || bottom != 0) {
          Improvement(ri);
          // One vspace value covers both sides, so the larger margin is used: 4 above and 10 below
          // give 10. The horizontal margins are treated the same way.
          const int v = top > bottom ? top : bottom;
          if (IsEpub(ri)) pic.style += RenderFmt("margin-top:%dpx;margin-bottom:%dpx;", v, v);
          else if (!ExtraValue(pic, "vspace=", value)) PutF(ri, " vspace=\"%d\"", v);  // once on the element
        }
        if (left != 0 || right != 0) {
          Improvement(ri);
          const int h = left > right ? left : right;
          if (IsEpub(ri)) pic.style += RenderFmt("margin-left:%dpx;margin-right:%dpx;", h, h);
          else if (!ExtraValue(pic, "hspace=", value)) PutF(ri, " hspace=\"%d\"", h);
        }
        std::string css = WriteBorderCSS(n, ri);
        while (!css.empty() && css.front() == ' ') css.erase(css.begin());
        Improvement(ri);
        pic.style += css;
        // Tells Finish that the border is settled, so it adds neither border:none nor a zero
        // border attribute.
        pic.border_seen = true;
        break;
      }
      default:
        break;
    }
  }
  // 10. After the loop.
  Trace("PXMLGr - Step 10");
  const NotesStatus st = Finish(ri, pic);
  Trace("PXMLGr - OUT");
  return st;
}

// The caller's path buffer must hold at least 256 bytes: the lookup is given a length of 255 and
// the fallback name may use 256 with its terminator. A null argument returns before the buffer is
// touched.
NotesStatus LocateReplicaPath(LSXLsiSession* session, const uint8_t replicaId[8], char* path) {
  if (session == nullptr || replicaId == nullptr || path == nullptr) return 257;
  // The words are put together byte by byte, low byte first, so the result does not depend on the
  // machine's byte order: 78 56 34 12 gives 0x12345678.
  const uint32_t w1 = static_cast<uint32_t>(replicaId[0] | (replicaId[1] << 8) | (replicaId[2] << 16) |
                                            (static_cast<uint32_t>(replicaId[3]) << 24));
  const uint32_t w2 = static_cast<uint32_t>(replicaId[4] | (replicaId[5] << 8) | (replicaId[6] << 16) |
                                            (static_cast<uint32_t>(replicaId[7]) << 24));
  char dir[4096] = {};
  NotesGetDataDirectory(dir);
  DBHANDLE handle = NULLHANDLE;
  // Opening the data directory, not a single database, gives the handle on which a search by
  // replica id can run.
  NotesStatus st = NotesOpenDatabase(dir, &handle);
  if (st == NOERROR) {
    TIMEDATE id{};
    id.Innards[0] = w1;
    id.Innards[1] = w2;
    st = NotesLocateByReplicaId(handle, &id, path, 255);
    NotesCloseDatabase(handle);
  }
  // On failure the path still receives a name made from the id, second word first, while the error
  // status is returned. Callers must check the status to tell it from a path that was found.
  if (st != NOERROR) std::snprintf(path, 256, "__%08X%08X.nsf", w2, w1);
  return st;
}

// Enters GraphicWriter, not PXMLGr, in the table, because the wrapper is what moves current_node
// on after a picture.
void ListGraphicWriters(RenderWriterFn* table) {
  ListRenderWriter(table, RenderSlot::kGraphic, &GraphicWriter);
}
