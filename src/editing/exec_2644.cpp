// Executor workers of the actions 2644 to 2828 (see exec_2644.h).
#include "editing/exec_2644.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "builders/recordplan.h"
#include "chunk/rtchunki.h"
#include "editing/pending_workers.h"
#include "editing/recfield.h"
#include "media/graphicimport.h"
#include "media/imagechain.h"
#include "media/imageexport.h"
#include "platform/assist/icondraw.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "richtext/rtitemi.h"
#include "session/attachment.h"
#include "session/base64.h"
#include "session/cnumbers.h"
#include "session/itemtext.h"
#include "session/lsxsessi.h"
#include "session/property.h"

namespace {

// Checks or rewrites rich-text records one at a time: ListActions2644 enters one dispatcher under
// eight action codes, and the dispatcher picks the worker by ai->action. A worker leaves the frame
// alone to keep the record, sets emit_length to 0 to drop it, or points emit at a replacement
// block that it hands over in release. To drop records further on, it sets ai->skip_through. What
// must last from record to record, such as the display name, the reference font and the found
// mark, lives in alter_info; answers go to the session's globals or its shared text.
constexpr AlterActionCode kComplexText = 2644;
constexpr AlterActionCode kOnlyAttachments = 2647;
constexpr AlterActionCode kConvertBitmaps = 2807;
constexpr AlterActionCode kRefreshIcon = 2814;
constexpr AlterActionCode kRenameAttachment = 2815;
constexpr AlterActionCode kEncodedValue = 2825;
constexpr AlterActionCode kResetDimensions = 2827;
constexpr AlterActionCode kFixup = 2828;
constexpr NotesStatus kStop = 546;
constexpr NotesStatus kNoMemory = 263;
constexpr uint32_t kIconBlock = 65406;
constexpr uint16_t kUtf8 = 171;
constexpr uint32_t kRenameMax = 130;
constexpr uint16_t kImageKindGif = 1;
constexpr const char* kLabel = "rtproc5";

sessionglobals_info* Globals(alter_info* ai) { return ai->session != nullptr ? ai->session->globals : nullptr; }

// A file hotspot begin: a hotspot begin of type 4 or 10.
bool IsFileHotspotBegin(const uint8_t* record, uint16_t signature, uint32_t length) {
  if (!IsClassicHotspotBeginRecord(signature)) return false;
  const uint16_t type = RecordView(record, length).U16(4);
  return type == 4 || type == 10;
}

// The data part of a hotspot begin (length word at 10, data from 12), held to the record.
uint32_t HotspotData(const uint8_t* record, uint32_t length, const char** data) {
  RecordView r(record, length);
  *data = reinterpret_cast<const char*>(record) + 12;
  // The length word can claim more than is there: a 40-byte record has room for 28 data bytes at
  // most, whatever the word at 10 says. The returned pointer leads into the record itself, so it
  // is good only as long as the record is.
  return r.ClippedLength(12, r.U16(10));
}

// The stored name and the display name of a file hotspot's data ("stored\0display\0"), each held to the data.
void HotspotNames(const char* data, uint32_t size, std::string* stored, std::string* display) {
  // With "ab\0cd\0" and size 6, first is 2 and the display name starts at 3, giving "ab" and "cd".
  // Data without a zero byte is all stored name and leaves the display name empty.
  const size_t first = strnlen(data, size);
  stored->assign(data, first);
  display->clear();
  if (first + 1 < size) display->assign(data + first + 1, strnlen(data + first + 1, size - first - 1));
}

// Adds 1 to the count word of the two reads and stops the walk with the answer.
NotesStatus Count(alter_info* ai) {
  if (sessionglobals_info* g = Globals(ai)) g->result_flag += 1;
  return kStop;
}

// ---- 2644 ----

NotesStatus ComplexText(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  RecordView r(record, length);
  // A right-to-left run holds text as a CDTEXT run does (same fields): its text is as plain as its font.
  if (IsTextRunRecord(signature)) {
    // A run of the 8-byte header alone has no text, so it neither sets the reference font nor
    // counts as different.
    if (length <= 8) return 0;
    // A size of 0 means that no reference is set yet. The first run of 8 to 13 points supplies
    // size and face; attributes and colour are compared with what the entry already holds. After a
    // first run of 10 points, a run of 12 points in the same face ends the walk.
    fontspec_info& ref = ai->fontspec[0];
    const uint8_t size = r.U8(7);
    if (ref.size == 0 && size >= 8 && size <= 13) {
      ref.size = size;
      ref.face = r.U8(4);
    }
    const bool same = r.U8(4) == ref.face && r.U8(5) == ref.attributes && r.U8(6) == ref.color && size == ref.size;
    return same ? 0 : Count(ai);
  }
  if (signature == SIG_CD_PABDEFINITION) {
    const uint16_t flags = r.U16(62);
    const bool plain = (flags & 0x1000) == 0 && (flags & 0x0400) == 0 && r.U16(18, 1440) == 1440 &&
                       r.U16(14, 1440) == 1440;
    return plain ? 0 : Count(ai);
  }
  if (signature == SIG_CD_PARAGRAPH || signature == SIG_CD_PABREFERENCE) return 0;
  // Whatever is not named above is more than plain text, so a record kind added later counts as
  // complex until it is listed here.
  return Count(ai);
}

// ---- 2647 ----

NotesStatus OnlyAttachments(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  // File hotspots are followed here: a query writes nothing, so the writer's hotspot marks stay clear.
  if (ai->in_file_hotspot) {
    if (IsClassicHotspotEndRecord(signature)) ai->in_file_hotspot = 0;
    return 0;
  }
  // A hotspot begin of another type is not caught here and reaches the final Count.
  if (IsFileHotspotBegin(record, signature, length)) {
    ai->in_file_hotspot = 1;
    return 0;
  }
  switch (signature) {
    case SIG_CD_PARAGRAPH: case SIG_CD_BEGIN: case SIG_CD_END: case SIG_CD_COLOR: case SIG_CD_PABREFERENCE:
    case SIG_CD_PABDEFINITION: case SIG_CD_PABHIDE: case SIG_CD_PABFORMREF:
      return 0;
    case SIG_CD_TEXT: case SIG_CD_BIDI_TEXT:  // an empty run of either kind holds nothing
      if (length == 8) return 0;
      break;
    default:
      break;
  }
  return Count(ai);
}

// ---- 2807 ----

bool IsBitmapPart(uint16_t s) {
  return s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_COLORTABLE || s == SIG_CD_PATTERNTABLE ||
         s == SIG_CD_TRANSPARENTTABLE;
}

NotesStatus ConvertBitmap(uint16_t signature, alter_info* ai, execframe_info* frame) {
  cdrecord_info* node = ai->current_node;
  // Only the header starts the work; the segments and tables behind it are dealt with from here
  // through skip_through.
  if (signature != SIG_CD_BITMAPHEADER || node == nullptr) return 0;
  // A bitmap directly after a storage link is left as it is.
  if (node->previous != nullptr && node->previous->signature == SIG_CD_STORAGELINK) return 0;
  // Converted first, dropped after: a bitmap that cannot be converted stays whole.
  NotesStatus status = ConvertBitmapToImage(ai, node);
  if (status != 0) {
    NotesLogText("Unable to convert bitmap graphic", status);
    return 0;
  }
  // Only an unbroken row of parts belongs to this bitmap. For header, colour table, segment,
  // segment, paragraph, last ends on the second segment.
  cdrecord_info* last = node;
  while (last->next != nullptr && IsBitmapPart(last->next->signature)) last = last->next;
  frame->emit_length = 0;
  // The zero emit_length covers the header alone, so the parts after it are skipped by number. A
  // header without parts needs no skip.
  if (last != node) ai->skip_through = SettledNumberOf(ai->list, ai->current_node, last);
  MarkItemModified(ai);
  return 0;
}

// ---- 2814, 2815 ----

bool IsIconPicturePart(uint16_t s, bool refresh) {
  // These are the old picture's records, which the GIF from DrawIcon replaces. SIG_CD_GRAPHIC is
  // not among them because AttachmentIcon uses it to start the drawing. A caption goes only on a
  // refresh; a rename keeps it.
  return s == 0x52 || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_IMAGEHEADER || s == SIG_CD_BITMAPHEADER ||
         s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_COLORTABLE || s == SIG_CD_PATTERNTABLE ||
         (refresh && s == SIG_CD_CAPTION);
}

const char* ExtensionOf(const char* name) {
  // The result keeps its dot and points into the name: "a.tar.gz" gives ".gz", while "a." and "a"
  // give null.
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && dot[1] != '\0' ? dot : nullptr;
}

// "CUSTOM," and the base64 of the GIF into the session's shared text; false when it does not fit.
bool AsCustomIcon(LSXLsiSession* s, const uint8_t* gif, uint32_t length) {
  // This overwrites the shared text, which then serves as the source picture of the next drawing
  // pass. The 7 bytes of the prefix are taken off the encoder's room and added to the stored
  // length.
  std::memcpy(s->shared_text, "CUSTOM,", 7);
  const uint32_t n = Base64EncodeBuffer(s->shared_text + 7, kSharedTextSize - 7, gif, length, nullptr, kBase64CrLf, 0);
  s->text_length = static_cast<uint16_t>(n + 7);
  return n != 0;
}

// The custom icon of the file: "FileIcon=" or "custom/fileicon/<extension>.gif" as an image resource of the item's
// database, "CUSTOM," and its base64; null when there is none.
char* CustomIcon(alter_info* ai, const char* options, const char* display, int* heap) {
  builders::Option icon;
  std::string name;
  // The option wins over the extension. For "report.pdf" without the option the name is
  // "custom/fileicon/pdf.gif"; a name without an extension leaves it empty and gives null. A
  // non-null result must go back through FreeEncodedImageResource with the same heap value.
  if (icon.Read(options, "FileIcon=")) {
    name = icon.text;
  } else if (const char* ext = ExtensionOf(display)) {
    name = std::string("custom/fileicon/") + (ext + 1) + ".gif";
  }
  ZeltoRTItem* item = builders::BuilderItem(ai);
  if (name.empty() || item == nullptr || item->db == NULLHANDLE) return nullptr;
  return EncodeImageResource(ai->session, item->db, name.c_str(), nullptr, nullptr, heap, "CUSTOM,", kBase64CrLf, 0,
                             nullptr);
}

// Draws the new icon picture of the file hotspot being walked and inserts it.
NotesStatus DrawIcon(alter_info* ai) {
  // Drawing takes one or two passes. The first draws on the custom icon; if a prefix or suffix is
  // wanted, its GIF is turned into "CUSTOM," text and becomes the base of the second. The last
  // picture in out is the one inserted.
  LSXLsiSession* s = ai->session;
  const bool refresh = ai->action == kRefreshIcon;
  const char* options = s->globals != nullptr ? s->globals->current_options : nullptr;
  memblock_info* block = AllocTrackedBlock(s, __LINE__, kLabel, kIconBlock, 0);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) ReleaseTrackedBlock(s, block);
    return kNoMemory;
  }
  uint8_t* out = static_cast<uint8_t*>(block->data);
  const char* display = ai->attachment_display;
  const char* displayExt = ExtensionOf(display);
  int heap = 0;
  char* custom = CustomIcon(ai, options, display, &heap);
  const int flag = static_cast<int>(ai->n1 & 0xFFFF);
  builders::Option prefix, suffix, font, colour;
  uint32_t length = kIconBlock;
  uint16_t width = 0, height = 0;
  NotesStatus status = 0;
  // With a prefix, the first pass draws the prefix text and the second the display name, and
  // SuffixText= is not looked at. Without one, the display name comes first and the suffix second.
  if (prefix.ReadNonEmpty(options, "PrefixText=")) {
    char previewFont[132] = "";
    GetPropertyValue(options, "PreviewFont=", previewFont, 131);
    const char* prefixColour = nullptr;
    if (refresh && colour.Read(options, "PrefixColor=") && StartsNoCase(colour.text, "rgba"))
      prefixColour = colour.text;
    status = AnnotateGifToBuffer(custom, prefix.text, out, &length, flag, 10, ExtensionOf(prefix.text), prefixColour,
                                 previewFont, &width, &height);
    if (status == 0 && AsCustomIcon(s, out, length)) {
      if (!refresh) font.Read(options, "IconFont=");
      // length goes in as the room in out and comes back as the size of the GIF, so it must be set
      // to the full block again before the second pass.
      length = kIconBlock;
      status = AnnotateGifToBuffer(s->shared_text, display, out, &length, flag, 12, displayExt, nullptr,
                                   refresh ? previewFont : font.text, &width, &height);
    }
  } else {
    font.Read(options, "IconFont=");
    status = AnnotateGifToBuffer(custom, display, out, &length, flag, 12, displayExt, nullptr, font.text, &width,
                                 &height);
    // The order of the tests matters: the shared text is filled only after a good first pass and
    // only for a non-empty suffix. If the encoded GIF does not fit, the picture without the suffix
    // stays in out and is inserted.
    if (status == 0 && suffix.ReadNonEmpty(options, "SuffixText=") && AsCustomIcon(s, out, length)) {
      font.Read(options, "SuffixFont=");
      // The two defaults differ only in the last component, 1 on a refresh and 0 on a rename.
      // SuffixColor= is read only on a refresh, and only a value starting with "rgba" replaces the
      // default.
      const char* suffixColour = refresh ? "rgba(239,239,239,1)" : "rgba(239,239,239,0)";
      if (refresh && colour.Read(options, "SuffixColor=") && StartsNoCase(colour.text, "rgba"))
        suffixColour = colour.text;
      length = kIconBlock;
      status = AnnotateGifToBuffer(s->shared_text, suffix.text, out, &length, 1, 10, ExtensionOf(suffix.text),
                                   suffixColour, font.text, &width, &height);
    }
  }
  if (custom != nullptr) FreeEncodedImageResource(s, custom, heap);
  // The shared text was only a work area here, so it is emptied rather than left looking like an
  // answer.
  s->text_length = 0;
  s->shared_text[0] = '\0';
  if (status == 0 && length != 0 && length <= kIconBlock) {
    // The size is read from the finished GIF, so it fits whichever pass drew last.
    GetGIFDimensions(out, length, &width, &height);
    status = InsertGraphicFromBuffer(out, length, kImageKindGif, &ai->writer, width, height, nullptr, 0);
  }
  // The block can go only now, because the insertion reads the GIF from it.
  ReleaseTrackedBlock(s, block);
  MarkItemModified(ai);
  return status;
}

// The hotspot begin of 2815 rebuilt with str2 as its display name.
NotesStatus RenameHotspot(const uint8_t* record, uint32_t length, alter_info* ai, execframe_info* frame) {
  const char* data = nullptr;
  const uint32_t size = HotspotData(record, length, &data);
  std::string stored, display;
  HotspotNames(data, size, &stored, &display);
  const char* name = ai->str2 != nullptr ? ai->str2 : "";
  const size_t nameLength = strnlen(name, kRenameMax);
  // The 14 bytes are the 12-byte head and the two closing zeros. A stored name of 5 bytes and a
  // new name of 8 give 27; the data word at 10 then holds 15 and the length word at 2 holds 27.
  const uint32_t newLength = static_cast<uint32_t>(14 + stored.size() + nameLength);
  memblock_info* block = AllocTrackedBlock(ai->session, __LINE__, kLabel, newLength + 1, 1);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) ReleaseTrackedBlock(ai->session, block);
    return kNoMemory;
  }
  auto* p = static_cast<uint8_t*>(block->data);
  // The head brings the old length words along, so both are rewritten further down once the names
  // are in place.
  std::memcpy(p, record, 12);
  std::memcpy(p + 12, stored.data(), stored.size());
  p[12 + stored.size()] = 0;
  std::memcpy(p + 13 + stored.size(), name, nameLength);
  p[13 + stored.size() + nameLength] = 0;
  le::PutU16(p, 10, static_cast<uint16_t>(stored.size() + nameLength + 2));
  le::PutU16(p, 2, static_cast<uint16_t>(newLength));
  // DrawIcon takes its text from here when the walk reaches the graphic record inside this
  // hotspot.
  std::memcpy(ai->attachment_display, name, nameLength);
  ai->attachment_display[nameLength] = '\0';
  frame->emit = p;
  // Records are emitted at an even length: 27 becomes 28, which the extra byte of the allocation
  // covers. The length word keeps the odd 27.
  frame->emit_length = newLength + (newLength & 1);
  // emit points into this block, so it is handed over with the frame instead of being released
  // here.
  frame->release = block;
  MarkItemModified(ai);
  return 0;
}

NotesStatus AttachmentIcon(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                           execframe_info* frame) {
  const bool refresh = ai->action == kRefreshIcon;
  const bool inFile = ai->writer.file_hotspot_open || ai->writer.v4_file_hotspot_open;
  // The begin is handled before the inFile test because it supplies the display name for the
  // records that follow. The name then stays in ai until the hotspot's end.
  if (IsFileHotspotBegin(record, signature, length)) {
    const char* data = nullptr;
    const uint32_t size = HotspotData(record, length, &data);
    if (size == 0) return 0;
    if (!refresh) return RenameHotspot(record, length, ai, frame);
    std::string stored, display;
    HotspotNames(data, size, &stored, &display);
    TranslateFromLMBCS(ai->session, display.c_str(), static_cast<uint16_t>(display.size()), ai->attachment_display,
                       sizeof ai->attachment_display, kUtf8, 0);
    return 0;
  }
  if (!inFile) return 0;
  if (IsClassicHotspotEndRecord(signature)) {
    // Emptied so that the next hotspot cannot be drawn with this one's name.
    ai->attachment_display[0] = '\0';
    return 0;
  }
  if (IsIconPicturePart(signature, refresh)) {
    frame->emit_length = 0;
    return 0;
  }
  if (signature == SIG_CD_GRAPHIC) {
    // The old graphic record is dropped even though DrawIcon inserts a new picture, otherwise both
    // would stay.
    frame->emit_length = 0;
    return DrawIcon(ai);
  }
  return 0;
}

// ---- 2825 ----

NotesStatus EncodedValue(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  LSXLsiSession* s = ai->session;
  cdrecord_info* node = ai->current_node;
  if (ai->found || node == nullptr) return 0;
  // The cap of kSharedTextSize - 1 keeps capacity + 1, which the attachment branch passes on,
  // within the buffer.
  const uint32_t capacity = ai->n1 < kSharedTextSize ? ai->n1 : kSharedTextSize - 1;
  if (ai->n2 == 0 && signature == SIG_CD_IMAGEHEADER) {
    // Set before the size is checked: a first image that is too large ends the search with nothing
    // stored, and a smaller one later is not taken instead.
    ai->found = 1;
    const uint32_t dataSize = RecordView(record, length).U32(12);
    // Raw data that does not fit goes on to the base64 test, which it fails too, since base64 is
    // longer: 300 bytes need at least 400 characters.
    if (ai->n3 == 2 && dataSize < capacity) {
      s->text_length = static_cast<uint16_t>(CopyImageDataToBuffer(node, reinterpret_cast<uint8_t*>(s->shared_text),
                                                                   dataSize));
      return 0;
    }
    const Base64LineKind kind = ai->n3 == 1 ? 4 : kBase64CrLf;
    const int32_t lines = ai->n3 == 1 ? 1 : 0;
    // The exact length is worked out first, so a text that reaches the capacity is never started.
    // Unlike the attachment branch, this one refuses a length equal to the capacity.
    const uint64_t exact = Base64ImageExactLength(node, kind, lines);
    if (exact != 0 && exact < capacity)
      s->text_length = static_cast<uint16_t>(
          Base64EncodeImageChain(s->shared_text, kSharedTextSize, node, nullptr, kind, lines, nullptr));
    return 0;
  }
  if (ai->n2 == 1 && IsClassicHotspotBeginRecord(signature)) {
    const char* data = nullptr;
    const uint32_t size = HotspotData(record, length, &data);
    if (size == 0) return 0;
    ai->found = 1;
    std::string stored, display;
    HotspotNames(data, size, &stored, &display);
    // The encoder measures first and writes nothing that would pass the capacity.
    uint32_t count = 0;
    NotesStatus status = EncodeAttachmentForMIME(s, ai->note, s->shared_text, capacity + 1, stored.c_str(), nullptr,
                                                 nullptr, static_cast<Base64LineKind>(ai->n3), &count);
    if (status != 0 || count > capacity) {
      s->text_length = 0;
      s->shared_text[0] = '\0';
      // Status 263 is turned into an empty answer with status 0, so the run goes on; other
      // failures are passed up.
      return status == kNoMemory ? 0 : status;
    }
    s->text_length = static_cast<uint16_t>(count);
  }
  return 0;
}

// ---- 2827 ----

NotesStatus ResetDimensions(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                            execframe_info* frame) {
  cdrecord_info* node = ai->current_node;
  // The code below reads and writes up to the byte at 25, hence the minimum of 26.
  if (signature != SIG_CD_GRAPHIC || node == nullptr || length < 26) return 0;
  memblock_info* block = AllocTrackedBlock(ai->session, __LINE__, kLabel, length + 1, 0);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) ReleaseTrackedBlock(ai->session, block);
    return kNoMemory;
  }
  auto* g = static_cast<uint8_t*>(block->data);
  std::memcpy(g, record, length);
  MarkItemModified(ai);
  // Cleared for a start; it becomes 1 again only if an image or bitmap header follows. A graphic
  // without one is still emitted with this word at 0.
  le::PutU16(g, 22, 0);
  const cdrecord_info* next = node->next;
  size_t wAt = 0, hAt = 0;
  // These are the offsets of width and height in the header that follows. Neither is ever 0, so
  // wAt == 0 stands for no usable header.
  if (next != nullptr && next->signature == SIG_CD_IMAGEHEADER) wAt = 8, hAt = 10;
  if (next != nullptr && next->signature == SIG_CD_BITMAPHEADER) wAt = 22, hAt = 24;
  if (wAt != 0) {
    RecordView header(next->data, next->length);
    const uint32_t naturalW = header.U16(wAt), naturalH = header.U16(hAt);
    const uint32_t destW = le::U16(g, 6), destH = le::U16(g, 8);
    // Sizes that are not in pixels are converted from 1440 to 96 units per inch, so 1440 becomes
    // 96.
    const bool pixels = le::U8(g, 24) >= 2 && (le::U8(g, 25) & 0x01) != 0;
    auto toPixels = [pixels](uint32_t v) { return pixels ? static_cast<double>(v) : v * 96.0 / 1440.0; };
    double scale = 1;  // a natural size of 0 keeps the scale 1
    // Only a single given side scales the image. A natural 400 by 200 with height 100 in pixels
    // and width 0 gives 0.5, so 200 by 100. With both sides given or both 0, the natural size is
    // used.
    if (destH != 0 && destW == 0 && naturalH != 0) scale = toPixels(destH) / naturalH;
    else if (destW != 0 && destH == 0 && naturalW != 0) scale = toPixels(destW) / naturalW;
    auto clamp = [](double v) { return static_cast<uint16_t>(WholeWithin(v, 0, 65535)); };
    le::PutU16(g, 8, clamp(naturalH * scale));
    le::PutU16(g, 6, clamp(naturalW * scale));
    le::PutU16(g, 22, 1);
    // Byte 24 and the low bit of byte 25 mark the sizes as pixels, matching the test for pixels
    // above; without them a second run would convert the new sizes again.
    le::PutU8(g, 24, 2);
    le::PutU8(g, 25, static_cast<uint8_t>(le::U8(g, 25) | 0x01));
  }
  frame->emit = g;
  frame->release = block;
  return 0;
}

// ---- 2828 ----

NotesStatus Defect(alter_info* ai, execframe_info* frame) {
  // Counts once per call, so a whole table skipped through skip_through adds 1, not one for each
  // record.
  if (sessionglobals_info* g = Globals(ai)) g->result_count += 1;
  frame->emit_length = 0;
  return 0;
}

bool NamesPreTable(const uint8_t* record, uint16_t signature, uint32_t length) {
  return (signature == SIG_CD_BEGIN || signature == SIG_CD_END) &&
         BracketedSignature(record, length) == SIG_CD_PRETABLEBEGIN;
}

// The rules run in order and the first that finds a defect returns, so a record is counted once.
// An opening record that passes the first rule can still fall to the fourth.
NotesStatus Fixup(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info* frame) {
  cdrecord_info* node = ai->current_node;
  if (node == nullptr) return 0;
  // 1. A table's opening records: the table is sound when a cell comes before its end or a paragraph.
  if (signature == SIG_CD_PRETABLEBEGIN || signature == SIG_CD_TABLEBEGIN || signature == SIG_CD_TABLABELFONT ||
      NamesPreTable(record, signature, length)) {
    for (cdrecord_info* n = node->next; n != nullptr; n = n->next) {
      if (IsTableCellRecord(n->signature)) break;
      if (IsTableEndRecord(n->signature)) {
        // No cell came before the end, so everything up to and including the end record goes.
        ai->skip_through = SettledNumberOf(ai->list, ai->current_node, n);
        return Defect(ai, frame);
      }
      if (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_PABDEFINITION ||
          n->signature == SIG_CD_PABREFERENCE) {
        // The paragraph itself is kept. For pre-table begin, table begin, paragraph, the skip
        // reaches the table begin; if the paragraph follows at once, dropping the current record
        // is enough.
        if (n->previous != node) ai->skip_through = SettledNumberOf(ai->list, ai->current_node, n->previous);
        return Defect(ai, frame);
      }
    }
  }
  // 2. A cell outside any table, or a later cell of a table level that has no first cell yet.
  if (IsTableCellRecord(signature)) {
    if (ai->table_depth == 0) return Defect(ai, frame);
    const int level = ai->writer.table_level;
    RecordView cell(record, length);
    // Bytes 2 and 3 are both 0 in a first cell. While the level still waits for it, a cell with 0
    // and 1 is dropped. The range test must come before the array access.
    if (level >= 0 && level < kWriterLevels && ai->writer.awaiting_first_cell[level] &&
        (cell.U8(2) != 0 || cell.U8(3) != 0))
      return Defect(ai, frame);
  }
  // 3. A table end without its begin.
  if (IsTableEndRecord(signature) && ai->table_end_without_begin) {
    // The mark is used up here, so it removes one table end only.
    ai->table_end_without_begin = 0;
    return Defect(ai, frame);
  }
  // 4. A stray table label font record, with the borders and pre-table ends after it.
  if (signature == SIG_CD_TABLABELFONT &&
      !(ai->table_depth != 0 && node->previous != nullptr && node->previous->signature == SIG_CD_PRETABLEBEGIN)) {
    cdrecord_info* last = node;
    while (last->next != nullptr && (last->next->signature == SIG_CD_BORDERINFO ||
                                     (last->next->signature == SIG_CD_END &&
                                      BracketedSignature(last->next->data, last->next->length) == SIG_CD_PRETABLEBEGIN)))
      last = last->next;
    if (last != node) ai->skip_through = SettledNumberOf(ai->list, ai->current_node, last);
    return Defect(ai, frame);
  }
  return 0;
}

}  // namespace

NotesStatus PerformActions2644(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                               execframe_info* frame) {
  switch (ai->action) {
    case kComplexText: return ComplexText(record, signature, length, ai);
    case kOnlyAttachments: return OnlyAttachments(record, signature, length, ai);
    case kConvertBitmaps: return ConvertBitmap(signature, ai, frame);
    case kRefreshIcon: case kRenameAttachment: return AttachmentIcon(record, signature, length, ai, frame);
    case kEncodedValue: return EncodedValue(record, signature, length, ai);
    case kResetDimensions: return ResetDimensions(record, signature, length, ai, frame);
    case kFixup: return Fixup(record, signature, length, ai, frame);
    default: return 0;
  }
}

void ListActions2644(executorworkers_info* table) {
  // Each code listed here also needs its case in PerformActions2644, whose default keeps the
  // record and does nothing.
  for (AlterActionCode code : {kComplexText, kOnlyAttachments, kConvertBitmaps, kRefreshIcon, kRenameAttachment,
                               kEncodedValue, kResetDimensions, kFixup})
    table->code[code] = PerformActions2644;
}
