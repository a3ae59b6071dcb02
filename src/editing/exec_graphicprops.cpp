// Workers of the graphic and attachment actions (see exec_graphicprops.h).
#include "editing/exec_graphicprops.h"

#include <strings.h>
#include <unicode/unorm2.h>
#include <unicode/uvernum.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/executor.h"
#include "editing/graphicstore.h"
#include "editing/recfield.h"
#include "media/attachments.h"
#include "media/imagechain.h"
#include "media/zipstorage.h"
#include "platform/assist/icondraw.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "platform/kernel/loadlib.h"
#include "richtext/cdlist.h"
#include "session/base64.h"
#include "session/cnumbers.h"
#include "session/escape.h"
#include "session/itemtext.h"
#include "session/lsxsessi.h"
#include "session/md5.h"
#include "session/nocase.h"

namespace {

// Reads and changes the graphics and attachments of a chunk as a run hands over its records one by
// one. Most readers answer from the first record that fits: they put text into a session scratch
// buffer and set found, after which further calls return at once. Size sums and data lengths
// instead add up over the walk. Where one record is not enough, the workers look ahead along the
// node list from the current node. The archive workers turn stored names into UTF-8 entry paths
// and record pictures in the EPUB manifest, with a book-wide list keeping picture names apart.
constexpr const char* kLabel = "exec_graphicprops";
// The longest text a scratch buffer takes, one byte being kept for the terminator.
constexpr uint32_t kScratchFill = kScratchSize - 1;
constexpr uint32_t kIconBlock = 65406;
constexpr NotesStatus kNotFound = 1028;

// These ids arrive in N1 and tell a shared worker which property of the attachment is wanted.
constexpr AlterActionCode kIdOriginalFileName = 2621;
constexpr AlterActionCode kIdFileName = 2337;
constexpr AlterActionCode kIdOleFileName = 2326;
constexpr AlterActionCode kIdCreated = 2627;

// A bit of the flags byte at offset 25 of a CDGRAPHIC; without it the sizes count in 1/1440 inch.
constexpr uint8_t kGraphicInPixels = 0x01;
constexpr uint32_t kResourceFormula = 0x1;

// ---- records ----

bool IsLiveNode(const cdrecord_info* n) { return n != nullptr && n->length != 0; }
// A null node gives a view of no bytes, so a caller need not test the node first.
RecordView ViewOf(const cdrecord_info* n) { return RecordView(n ? n->data : nullptr, n ? n->length : 0); }

// An image resource reference: a resource link of kind 3 and class 19.
bool IsImageResource(const cdrecord_info* n) {
  // Null is accepted and is no image resource, which lets callers pass on the result of a search
  // directly.
  if (!IsLiveNode(n) || !IsResourceLinkRecord(n->signature)) return false;
  const RecordView r = ViewOf(n);
  return r.U16(8) == 3 && r.U16(10) == 19;
}
bool IsResourceFormula(const cdrecord_info* n) { return (ViewOf(n).U32(4) & kResourceFormula) != 0; }
// The resource name of a resource link: after the two hints and 8 further bytes, its length at offset 12.
uint32_t ResourceName(const cdrecord_info* n, const uint8_t** name) {
  const RecordView r = ViewOf(n);
  // With hints of 4 and 6 bytes the name starts at 34 + 10 = 44. The result points into the record
  // and has no terminator, so it must be used with the returned length.
  const uint32_t at = 34u + r.U16(14) + r.U16(16);
  const uint32_t length = r.ClippedLength(at, r.U16(12));
  *name = length != 0 ? r.data() + at : nullptr;
  return length;
}

// The first node from `from` on whose signature the test accepts, or null.
template <class Test>
cdrecord_info* FindForward(cdrecord_info* from, Test test) {
  // A node of length 0 ends the list just as null does.
  for (cdrecord_info* n = from; IsLiveNode(n); n = n->next)
    if (test(n->signature)) return n;
  return nullptr;
}

// After an image header without segments: the first text run, hotspot end or resource link (and, with
// storageLinks, CDSTORAGELINK) from the next node on.
cdrecord_info* ImageSource(cdrecord_info* header, bool storageLinks) {
  // A text run or a hotspot end stops the search, so that a resource link of something further on
  // is not taken for this image's source. The caller still has to test what kind of node came
  // back.
  return FindForward(header ? header->next : nullptr, [storageLinks](uint16_t s) {
    return IsTextRunRecord(s) || s == SIG_CD_HOTSPOTEND || IsResourceLinkRecord(s) ||
           (storageLinks && s == SIG_CD_STORAGELINK);
  });
}

bool NextIs(const cdrecord_info* n, uint16_t signature) {
  return n != nullptr && IsLiveNode(n->next) && n->next->signature == signature;
}

bool IsFileHotspot(uint16_t signature, const RecordView& r) {
  // The signature is tested first, since the word at offset 4 is a hotspot type only in a hotspot
  // record.
  if (!IsClassicHotspotBeginRecord(signature)) return false;
  const uint16_t type = r.U16(4);
  return type == 4 || type == 10;
}
uint32_t HotspotData(const RecordView& r, const uint8_t** data) {
  // The data length is the word at 10 and the data starts at 12; a length running past the record
  // is cut, and no data gives null.
  const uint32_t n = r.ClippedLength(12, r.U16(10));
  *data = n != 0 ? r.data() + 12 : nullptr;
  return n;
}

uint32_t TextLength(const uint8_t* bytes, uint32_t n) {
  // Without a zero byte the whole length counts; null counts as empty.
  const void* nul = bytes != nullptr ? std::memchr(bytes, 0, n) : nullptr;
  return nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - bytes) : (bytes ? n : 0);
}

// A scratch buffer receives the text (up to a zero byte, cut to the buffer), terminated.
void PutScratch(char* buffer, const uint8_t* bytes, uint32_t n) {
  n = TextLength(bytes, n);
  if (n > kScratchFill) n = kScratchFill;
  // A memmove, so the text may come from the same buffer it goes to.
  if (n != 0) std::memmove(buffer, bytes, n);
  buffer[n] = '\0';
}
void PutScratch(char* buffer, const char* text) {
  PutScratch(buffer, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(strnlen(text, kScratchFill)));
}

// The attachment name of a file hotspot's data: the original file name (after the stored name's zero byte) for
// OriginalFileName when the data holds one, else the stored name.
uint32_t AttachmentName(const alter_info* ai, const uint8_t* data, uint32_t n, const uint8_t** name) {
  // For the 13 bytes "ab.gif", zero, "My.gif" the stored name has length 6. As 13 > 7, the
  // original name starts at 7 with a length of 13 - 6 - 1 = 6. The result points into the hotspot
  // data.
  const uint32_t stored = TextLength(data, n);
  if (ai->n1 == kIdOriginalFileName && n > stored + 1) {
    *name = data + stored + 1;
    return TextLength(*name, n - stored - 1);
  }
  *name = data;
  return stored;
}

DBHANDLE NoteDatabase(NOTEHANDLE note) {
  // Stays NULLHANDLE when there is no note to ask.
  DBHANDLE db = NULLHANDLE;
  if (note != NULLHANDLE) NotesGetNoteHeader(note, 0, &db);
  return db;
}

// ---- code 12: attachment and object names ----

NotesStatus NameReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found) return 0;
  const RecordView r(record, length);
  char* out = ai->session->scratch1;
  if (ai->n1 == kIdFileName || ai->n1 == kIdOriginalFileName) {
    if (IsFileHotspot(signature, r)) {
      const uint8_t* data = nullptr;
      const uint32_t n = HotspotData(r, &data);
      // Emptied before the data is tested: a hotspot without data leaves an empty text but not
      // found, so a later record can still give the name.
      out[0] = '\0';
      if (n == 0) return 0;
      const uint8_t* name = nullptr;
      const uint32_t nameLength = AttachmentName(ai, data, n, &name);
      PutScratch(out, name, nameLength);
      ai->found = 1;
    } else if (signature == SIG_CD_STORAGELINK) {
      const uint16_t type = r.U16(4);
      const uint32_t n = r.ClippedLength(24, r.U16(10));
      out[0] = '\0';
      // Links of other types also empty the buffer and leave the search open.
      if (n == 0 || (type != 1 && type != 6)) return 0;
      PutScratch(out, record + 24, n);
      ai->found = 1;
    }
  } else if (ai->n1 == kIdOleFileName && signature == SIG_CD_OLEBEGIN) {
    // The name's length is the word at 12 and the name starts at 18; without one the search goes
    // on.
    const uint32_t n = r.ClippedLength(18, r.U16(12));
    out[0] = '\0';
    if (n == 0) return 0;
    PutScratch(out, record + 18, n);
    ai->found = 1;
  }
  return 0;
}

// ---- graphic sizes and units: codes 29 to 32, 39, 40, 52, 53, 92 to 94 ----

bool IsHeightCode(AlterActionCode c) { return c == 29 || c == 92; }
// Codes 92 and 93 are the pixel forms of 29 (height) and 31 (width).
bool IsPixelCode(AlterActionCode c) { return c == 92 || c == 93; }

// A graphic comes before its image, so a size set on the graphic wins; the size in the bitmap or
// image header counts when the graphic has none, and a segment's own data is asked last.
NotesStatus SizeReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found) return 0;
  const RecordView r(record, length);
  const bool height = IsHeightCode(ai->action);
  char* out = ai->session->scratch3;
  long value = 0;
  switch (signature) {
    case SIG_CD_GRAPHIC: {
      // SizeWriteWorker sets this word to 1 with a size and to 0 without one. At 0 the walk goes
      // on to the image's header.
      if (r.U16(22) == 0) return 0;
      const unsigned size = r.U16(height ? 8 : 6);
      // A size in pixels is printed as it stands. Otherwise 15 units make a pixel (1440 / 96):
      // 1500 gives 100 for the pixel codes and 1500 / 1440 = 1.042 inches for the others.
      if ((r.U8(25) & kGraphicInPixels) != 0) std::snprintf(out, kScratchSize, "%ld", static_cast<long>(size));
      else if (IsPixelCode(ai->action)) std::snprintf(out, kScratchSize, "%ld", static_cast<long>(size / 15));
      else FormatC(out, kScratchSize, "%5.3f", size / 1440.0);
      // A zero size has been printed but does not end the search, so a later record may replace
      // it.
      if (size != 0) ai->found = 1;
      return 0;
    }
    case SIG_CD_BITMAPHEADER: value = r.U16(height ? 24 : 22); break;
    case SIG_CD_IMAGEHEADER: value = r.U16(height ? 10 : 8); break;
    case SIG_CD_IMAGESEGMENT: {
      uint16_t w = 0, h = 0;
      GetImageDataDimensions(ai->current_node, &w, &h);
      value = height ? h : w;
      break;
    }
    default: return 0;
  }
  // An image that does not state its size here leaves the question to the next record.
  if (value == 0) return 0;
  std::snprintf(out, kScratchSize, "%ld", value);
  ai->found = 1;
  return 0;
}

// Codes 30 and 32 (N2 the new height or width); in place, the item modified mark is not set.
NotesStatus SizeWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  // Runs for each graphic of the walk, not just the first. The flags tested and written go up to
  // offset 25, hence the minimum of 26 bytes.
  if (signature != SIG_CD_GRAPHIC || length < 26) return 0;
  const size_t at = ai->action == 30 ? 8 : 6;
  // Only the low 16 bits of N2 fit the record's size word.
  const uint16_t size = static_cast<uint16_t>(ai->n2);
  le::PutU16(record, at, size);
  // The chunk keeps no preference for pixel sizes: the flags byte becomes 0.
  record[25] = 0;
  record[24] = 2;
  // A size of 0 takes the graphic's own size away, after which SizeReadWorker reads the image's
  // header instead.
  le::PutU16(record, 22, size != 0 ? 1 : 0);
  return 0;
}

// Code 39 reads the flag of the first graphic; code 40 sets or clears it in each one. Since
// SizeWriteWorker zeroes the whole flags byte, a pixel size needs code 40 after the size has been
// written.
NotesStatus PixelFlagWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (signature != SIG_CD_GRAPHIC || length < 26) return 0;
  if (ai->action == 39) {
    if (ai->found) return 0;
    std::strcpy(ai->session->scratch1, (record[25] & kGraphicInPixels) != 0 ? "TRUE" : "FALSE");
    ai->found = 1;
    return 0;
  }
  // Changes this one bit and leaves the other flags of the byte alone.
  if (ai->n2 != 0) record[25] |= kGraphicInPixels;
  else record[25] &= static_cast<uint8_t>(~kGraphicInPixels);
  return 0;
}

// Takes the measures of the image itself, not those set on the graphic. 640 by 480 gives 1.3333.
NotesStatus RatioWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found) return 0;
  const RecordView r(record, length);
  unsigned width = 0, height = 0;
  if (signature == SIG_CD_BITMAPHEADER) {
    width = r.U16(22);
    height = r.U16(24);
  } else if (signature == SIG_CD_IMAGEHEADER) {
    width = r.U16(8);
    height = r.U16(10);
  } else if (signature == SIG_CD_IMAGESEGMENT) {
    uint16_t w = 0, h = 0;
    GetImageDataDimensions(ai->current_node, &w, &h);
    width = w;
    height = h;
  } else {
    return 0;
  }
  // Both measures are needed, which also rules out a division by zero; otherwise a later header or
  // segment may answer.
  if (width == 0 || height == 0) return 0;
  FormatC(ai->session->scratch3, kScratchSize, "%5.4f", static_cast<double>(width) / height);
  ai->found = 1;
  return 0;
}

// Names the unit in which SizeReadWorker's codes 29 and 31 print: code 53 in full, code 94 as an
// abbreviation. Headers and segments count in pixels, while a graphic with its own size follows
// its pixel flag.
NotesStatus UnitWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found) return 0;
  const RecordView r(record, length);
  const bool abbrev = ai->action == 94;
  const char* pixels = abbrev ? "px" : "pixels";
  const char* text = nullptr;
  if (signature == SIG_CD_GRAPHIC) {
    if (r.U16(22) == 0 || r.U16(8) == 0) return 0;
    text = (r.U8(25) & kGraphicInPixels) != 0 ? pixels : (abbrev ? "in" : "inches");
  } else if ((signature == SIG_CD_BITMAPHEADER && r.U16(24) != 0) ||
             (signature == SIG_CD_IMAGEHEADER && r.U16(10) != 0) || signature == SIG_CD_IMAGESEGMENT) {
    text = pixels;
  } else {
    return 0;
  }
  std::strcpy(ai->session->scratch3, text);
  ai->found = 1;
  return 0;
}

// ---- format, extension, storage kind: codes 50, 90, 67 ----

// The image type of a header node: 1 GIF, 2 JPEG, 3 PNG (the extended header follows it); other types read as GIF.
int ImageKind(const cdrecord_info* header) {
  const uint16_t type = ViewOf(header).U16(6);
  if (type == 2) return 2;
  // Types 1 and 2 are settled before the next node is looked at, so an extended header decides
  // only for the remaining types.
  if (type == 1) return 1;
  // A PNG: its extended header follows, or the header's own type word says so.
  if (type == 3 || NextIs(header, SIG_CD_IMAGEHEADER2)) return 3;
  return 1;
}

// Code 50 names the format and code 90 gives the file extension without a dot.
NotesStatus FormatWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found) return 0;
  const bool extension = ai->action == 90;
  char* out = ai->session->scratch1;
  const RecordView r(record, length);
  if (signature == SIG_CD_BITMAPHEADER) {
    std::strcpy(out, extension ? "bmp" : "Notes Bitmap");
  } else if (signature == SIG_CD_STORAGELINK && r.U16(4) == 4) {
    std::strcpy(out, extension ? "" : "URL reference");
  } else if (signature == SIG_CD_IMAGEHEADER) {
    cdrecord_info* header = ai->current_node;
    const int kind = ImageKind(header);
    if (extension) {
      std::strcpy(out, kind == 2 ? "jpg" : kind == 3 ? "png" : "gif");
    } else {
      // The first entry is a filler, since ImageKind returns 1 to 3.
      static const char* const kNames[] = {"", "GIF", "JPEG", "PNG"};
      // A nonzero count at offset 16 means the image's segments follow in the chunk, so a resource
      // is looked for only at 0.
      cdrecord_info* source = r.U32(16) == 0 ? ImageSource(header, true) : nullptr;
      std::string text = kNames[kind];
      if (IsImageResource(source)) {
        text += " Image Resource";
        if (IsResourceFormula(source)) text += " (formula)";
      }
      PutScratch(out, text.c_str());
    }
  } else {
    std::strcpy(out, extension ? "" : "Undetermined");
    // Not marked as found: the text holds until a later record decides, and is what remains when
    // none does.
    return 0;
  }
  ai->found = 1;
  return 0;
}

NotesStatus StorageKindWorker(uint8_t*, uint16_t signature, uint32_t, alter_info* ai, execframe_info*) {
  if (ai->found || signature != SIG_CD_GRAPHIC || ai->current_node == nullptr) return 0;
  // The first of these records after the graphic settles the matter. Text, a hotspot end or the
  // next graphic are in the list as stops, since what follows them no longer belongs to this
  // graphic.
  cdrecord_info* first = FindForward(ai->current_node->next, [](uint16_t s) {
    return s == SIG_CD_STORAGELINK || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_GRAPHIC ||
           IsTextRunRecord(s) || s == SIG_CD_HOTSPOTEND || IsResourceLinkRecord(s);
  });
  // Remains for a resource link that refers to something other than an image.
  const char* text = "Unknown";
  // Null must be ruled out first, as the branches below read the node's signature.
  if (first == nullptr || IsTextRunRecord(first->signature) || first->signature == SIG_CD_HOTSPOTEND ||
      first->signature == SIG_CD_GRAPHIC) {
    text = "Undetermined";
  } else if (IsImageResource(first)) {
    text = IsResourceFormula(first) ? "Image Resource (formula)" : "Image Resource";
  } else if (first->signature == SIG_CD_IMAGESEGMENT || first->signature == SIG_CD_BITMAPSEGMENT) {
    text = "Inline";
  } else if (first->signature == SIG_CD_STORAGELINK) {
    const uint16_t type = ViewOf(first).U16(4);
    text = type == 1 ? "Storage Link Attachment" : type == 4 ? "Storage Link URL" : "Storage Link";
  }
  std::strcpy(ai->session->scratch1, text);
  ai->found = 1;
  return 0;
}

// ---- position and file name: codes 51 and 56 ----

// The position record of a node: the value segment and the offset of a graphic or bitmap header.
bool PositionOf(const cdrecord_info* n, uint16_t* segment, uint32_t* offset) {
  // On false the two outputs keep their values, which PositionWorker relies on.
  if (n == nullptr || n->extra == nullptr) return false;
  if (n->signature == kSigGraphic) {
    // The type behind extra depends on the signature, so the cast may come only after that test.
    const auto* p = static_cast<const cdgraphicpos_info*>(n->extra);
    *segment = p->segment;
    *offset = p->offset;
    return true;
  }
  if (n->signature == kSigBitmapHeader) {
    const auto* p = static_cast<const cdbitmappos_info*>(n->extra);
    *segment = p->segment;
    *offset = p->offset;
    return true;
  }
  return false;
}

// Code 51 prints the position, code 56 builds a file name from it. An image resource with a fixed
// name answers both with that name.
NotesStatus PositionWorker(uint8_t*, uint16_t signature, uint32_t, alter_info* ai, execframe_info*) {
  cdrecord_info* graphic = ai->current_node;
  uint16_t segment = 0;
  uint32_t offset = 0;
  if (ai->found || signature != SIG_CD_GRAPHIC || !PositionOf(graphic, &segment, &offset)) return 0;
  const bool position = ai->action == 51;
  char* out = ai->session->scratch1;
  // 1. An image resource named by the graphic.
  cdrecord_info* header = IsLiveNode(graphic->next) ? graphic->next : nullptr;
  // For code 51 one other record may stand between the graphic and its image header.
  if (position && header != nullptr && header->signature != SIG_CD_IMAGEHEADER) header = header->next;
  if (IsLiveNode(header) && header->signature == SIG_CD_IMAGEHEADER && ViewOf(header).U32(16) == 0) {
    cdrecord_info* source =
        FindForward(header, [](uint16_t s) { return IsTextRunRecord(s) || IsResourceLinkRecord(s); });
    // A resource given by a formula has no fixed name to report, so the position is used instead.
    if (IsImageResource(source) && !IsResourceFormula(source)) {
      const uint8_t* name = nullptr;
      const uint32_t n = ResourceName(source, &name);
      PutScratch(out, name, n);
      ai->found = 1;
      return 0;
    }
  }
  // 2. The record whose position is printed.
  int imageType = 1;
  cdrecord_info* from = graphic->next;
  // Code 51 starts its search one record later than code 56.
  if (position && IsLiveNode(from)) from = from->next;
  cdrecord_info* printed = nullptr;
  // Ends at a text run or a bitmap header. The type of an image header passed on the way is kept
  // for the file name.
  for (cdrecord_info* n = from; IsLiveNode(n); n = n->next) {
    if (IsTextRunRecord(n->signature) || n->signature == SIG_CD_BITMAPHEADER) {
      printed = n;
      break;
    }
    if (n->signature == SIG_CD_IMAGEHEADER) imageType = ViewOf(n).U16(6);
  }
  // The result is not tested: a text run has no position and leaves that of the graphic in place.
  if (printed != nullptr) PositionOf(printed, &segment, &offset);
  // 3.
  if (position) {
    // Segment 3 and offset 420 print as "3.1a4", the offset being hexadecimal.
    std::snprintf(out, kScratchSize, "%d.%x", segment, offset);
  } else {
    // The note's id makes the name differ between notes. Type 1, segment 3 and offset 420 start
    // the name with "_1_0000030001A4" once the letters are capitals; the 16 digits of the id
    // follow.
    ORIGINATORID oid{};
    NotesGetNoteHeader(ai->note, 2, &oid);
    std::snprintf(out, kScratchSize, "_%d_%.6d%.6x%08lX%08lX", imageType == 2 ? 2 : imageType == 1 ? 1 : 3, segment,
                  offset, static_cast<unsigned long>(oid.Note.Innards[1]),
                  static_cast<unsigned long>(oid.Note.Innards[0]));
    // The offset was printed with small letters and the id with capitals; this makes them alike.
    for (char* c = out; *c != '\0'; ++c) *c = static_cast<char>(ToUpperAscii(*c));
  }
  ai->found = 1;
  return 0;
}

// ---- alternative text, data length: codes 91 and 86 ----

NotesStatus AltTextWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found) return 0;
  // Reached when the first graphic ended without a text. Scratch3 is left as it was, and a later
  // graphic's text is not taken for it.
  if (signature == SIG_CD_END && BracketedSignature(record, length) == SIG_CD_GRAPHIC) {
    ai->found = 1;  // only the first graphic's text
    return 0;
  }
  if (signature != SIG_CD_ALTTEXT) return 0;
  const RecordView r(record, length);
  uint32_t n = r.U16(4);
  // Cut to 255 first and to the record's end after that, so the copy stays within both.
  if (n > 255) n = 255;
  n = r.ClippedLength(12, n);
  char* out = ai->session->scratch3;
  // Clears one byte more than can be copied, which supplies the terminator.
  std::memset(out, 0, n + 1);
  if (n != 0) std::memcpy(out, record + 12, TextLength(record + 12, n));
  ai->found = 1;
  return 0;
}

// Adds over all records of the walk and therefore has no found test. The sum continues from the
// value result_count had before the run.
NotesStatus DataLengthWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  sessionglobals_info* g = ai->session->globals;
  if (g == nullptr) return 0;
  const RecordView r(record, length);
  // Image headers state a 32-bit length at 12, bitmap segments a 16-bit one at 16.
  if (signature == SIG_CD_IMAGEHEADER2 || signature == SIG_CD_IMAGEHEADER) g->result_count += r.U32(12);
  else if (signature == SIG_CD_BITMAPSEGMENT) g->result_count += r.U16(16);
  return 0;
}

// ---- digests: codes 78 and 79 ----

NotesStatus GraphicDigestWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                execframe_info*) {
  if (ai->found) return 0;
  LSXLsiSession* s = ai->session;
  const RecordView r(record, length);
  if (signature == SIG_CD_BITMAPHEADER) {
    // A bitmap gets an empty digest and still ends the search.
    s->scratch1[0] = '\0';
    ai->found = 1;
    return 0;
  }
  if (signature == SIG_CD_IMAGEHEADER) {
    // Set before the digest is made, so a failure is returned once and not followed by a try at
    // another image.
    ai->found = 1;
    cdrecord_info* source = r.U32(16) == 0 ? ImageSource(ai->current_node, false) : nullptr;
    // Without a resource link the image's own records are digested. Otherwise the digest needs the
    // resource's name, which a formula does not give; that case ends with an empty text.
    if (!IsImageResource(source)) return MD5OfImageChain(ai->current_node, s->scratch1);
    s->scratch1[0] = '\0';
    if (IsResourceFormula(source)) return 0;
    const uint8_t* name = nullptr;
    const uint32_t n = ResourceName(source, &name);
    // The name goes to scratch2 because scratch1 receives the digest.
    PutScratch(s->scratch2, name, n);
    return MD5OfImageResource(s, NoteDatabase(ai->note), s->scratch2, s->scratch1);
  }
  // A storage link of type 1 names an attachment of the note, and the digest is made from that
  // file.
  if (signature == SIG_CD_STORAGELINK && r.U16(4) == 1) {
    const uint32_t n = r.ClippedLength(24, r.U16(10));
    if (n == 0) return 0;
    PutScratch(s->scratch2, record + 24, n);
    ai->found = 1;
    return MD5OfAttachment(ai->note, s->scratch1, s->scratch2, nullptr);
  }
  return 0;
}

NotesStatus AttachmentDigestWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                   execframe_info*) {
  const RecordView r(record, length);
  if (ai->found || !IsFileHotspot(signature, r)) return 0;
  LSXLsiSession* s = ai->session;
  const uint8_t* data = nullptr;
  const uint32_t n = HotspotData(r, &data);
  // The empty text is not marked as found, so a later file hotspot can still give a digest.
  if (n == 0) {
    s->scratch1[0] = '\0';
    return 0;
  }
  PutScratch(s->scratch2, data, n);  // the stored name
  ai->found = 1;
  return MD5OfAttachment(ai->note, s->scratch1, s->scratch2, nullptr);
}

// ---- attachment times, sizes and compression: codes 65, 66, 70, 85 ----

// The file hotspot's attachment name into the buffer; false without data.
bool HotspotName(alter_info* ai, const RecordView& r, char* buffer) {
  const uint8_t* data = nullptr;
  const uint32_t n = HotspotData(r, &data);
  if (n == 0) return false;
  const uint8_t* name = nullptr;
  // The data may hold two names; N1 decides which one is used.
  const uint32_t nameLength = AttachmentName(ai, data, n, &name);
  PutScratch(buffer, name, nameLength);
  return true;
}

NotesStatus TimesWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  const RecordView r(record, length);
  sessionglobals_info* g = ai->session->globals;
  // HotspotName stands last because it writes to scratch1, which must happen only for a file
  // hotspot.
  if (ai->found || g == nullptr || !IsFileHotspot(signature, r) || !HotspotName(ai, r, ai->session->scratch1))
    return 0;
  ai->found = 1;
  const bool created = ai->n1 == kIdCreated;
  // One of the two time pointers is null, so element_time receives just the time asked for.
  return GetAttachmentTimesAndSize(ai->note, ai->session->scratch1, created ? &g->element_time : nullptr,
                                   created ? nullptr : &g->element_time, nullptr);
}

// Adds up all file hotspots of the walk and keeps the running sum as decimal text in scratch3.
// That buffer must start empty or with a number: an empty text counts as 0, and "1000" plus a file
// of 234 becomes "1234".
NotesStatus SizeSumWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  const RecordView r(record, length);
  LSXLsiSession* s = ai->session;
  if (!IsFileHotspot(signature, r) || !HotspotName(ai, r, s->scratch1)) return 0;
  uint32_t size = 0;
  NotesStatus status = GetAttachmentSize(NoteDatabase(ai->note), ai->note, s->scratch1, &size, ai->action == 70);
  // A file whose size cannot be had adds nothing; the sum is still written and the failure
  // returned.
  if (status != 0) size = 0;
  // Summed in 64 bits, so several large files do not wrap.
  const long long sum = std::atoll(s->scratch3) + size;
  std::snprintf(s->scratch3, kScratchSize, "%lld", sum);
  return status;
}

// There is no found test, so with several file hotspots the last one reached decides the text.
NotesStatus CompressionWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              execframe_info*) {
  const RecordView r(record, length);
  LSXLsiSession* s = ai->session;
  if (!IsFileHotspot(signature, r)) return 0;
  // Written first, so it remains when the hotspot has no data, the lookup fails or the code is
  // outside the table.
  std::strcpy(s->scratch1, "Unknown");
  if (!HotspotName(ai, r, s->scratch2)) return 0;
  // A value outside the table of names, in case the call leaves it unset.
  uint16_t compression = 0xFFFF;
  const NotesStatus status = GetAttachmentCompression(NoteDatabase(ai->note), ai->note, s->scratch2, &compression);
  static const char* const kNames[] = {"None", "Huffman", "LZ1", "Huffman recompressed"};
  if (status == 0 && compression < 4) std::strcpy(s->scratch1, kNames[compression]);
  return status;
}

// ---- the archive of an EPUB export: codes 73 and 76 ----

// A relative path of safe components: "\\" counts as "/", empty, "." and ".." components and control characters
// are dropped, so the path never leaves the archive's folder.
std::string SafeRelativePath(const char* text, size_t n) {
  // ".." is dropped and does not remove the component before it: "a\\..\\b//c" becomes "a/b/c".
  std::string out, part;
  auto flush = [&]() {
    // The test sees a component after its control characters are gone, so two dots with such a
    // character between them are dropped too.
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += '/';
      out += part;
    }
    part.clear();
  };
  for (size_t i = 0; i < n && text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '/' || c == '\\') flush();
    else if (c >= 0x20 && c != 0x7F) part += static_cast<char>(c);
  }
  // The last component has no separator behind it to close it.
  flush();
  return out;
}

// A name of one component: its last segment, without control characters; empty when none is left.
std::string SafeComponent(const char* text, size_t n) {
  // Cutting after the cleaning means that "a/b/" yields "b" and not an empty name.
  std::string path = SafeRelativePath(text, n);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A stored (LMBCS) name as UTF-8, the form names take in an archive: LMBCS bytes below 0x20 open the characters
// of other scripts and its later bytes may look like "/" or ".", so the name is translated before it is cut.
std::string Utf8Name(LSXLsiSession* session, const char* text, size_t n) {
  // At most 4096 bytes go in and 4096 * 3 + 1 = 12289 may come out, so both lengths fit the 16-bit
  // arguments.
  if (n > 4096) n = 4096;
  std::string out(n * 3 + 1, '\0');
  // The string is made large first and then cut to the length the translation returns.
  out.resize(TranslateFromLMBCS(session, text, static_cast<uint16_t>(n), out.data(), static_cast<uint16_t>(out.size()),
                                CSID_UTF8, 0));
  return out;
}

zipstorage* RunArchive(const alter_info* ai) {
  return ai->chunk != nullptr && ai->chunk->state != nullptr ? ai->chunk->state->zip_archive : nullptr;
}

// Passes the data of the image segments from `first` on (at most count) to one archive entry; the first failing
// ZipAddEntry status, or 0.
int AddSegments(zipstorage* zip, const std::string& entry, cdrecord_info* first, uint32_t count) {
  // Collected before the first write because the archive call needs to know which segment is the
  // last.
  std::vector<cdrecord_info*> segments;
  for (cdrecord_info* n = first; IsLiveNode(n) && n->signature == SIG_CD_IMAGESEGMENT && segments.size() < count;
       n = n->next)
    segments.push_back(n);
  int status = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const RecordView r = ViewOf(segments[i]);
    // The data length is the word at 6 and the data starts at 10, cut to the record.
    const uint32_t n = r.ClippedLength(10, r.U16(6));
    static const uint8_t kNone = 0;
    // The first segment opens the entry and the last one closes it; a single segment does both. An
    // empty segment passes a pointer to a dummy byte instead of null.
    const int st = ZipAddEntry(zip, entry.c_str(), n != 0 ? r.data() + 10 : &kNone, n, i == 0, i + 1 == segments.size(), 0);
    // The loop goes on after a failure, so the call marked as the last one is still made.
    if (st != 0 && status == 0) status = st;
  }
  return status;
}

NotesStatus ImageToZipWorker(uint8_t*, uint16_t signature, uint32_t, alter_info* ai, execframe_info*) {
  zipstorage* zip = RunArchive(ai);
  // Tested ahead of everything else, so a run without an archive reports it at the first record.
  if (zip == nullptr) return kNotFound;
  if (ai->found) return 0;
  if (signature == SIG_CD_BITMAPHEADER) {
    // The first image is a bitmap, which is not exported; marking it keeps a later image from
    // taking its entry name.
    ai->found = 1;
    return 0;
  }
  if (signature != SIG_CD_IMAGEHEADER || ai->str1 == nullptr) return 0;
  // A path of which nothing is left after cleaning must not count as an image written.
  if (SafeRelativePath(ai->str1, std::strlen(ai->str1)).empty()) return 0;
  ai->found = 1;
  AddImageHeaderToZip(zip, ai->str1, ai->current_node);
  return 0;
}

// The manifest id of an entry path: cut at its extension, "/" and "." (and anything an XML name cannot hold) as
// "_", a first character that is not a letter as "x".
std::string ManifestId(const std::string& path) {
  // A dot in a folder name is no extension: "v1.2/cover" is kept whole and becomes "v1_2_cover",
  // while "9/pic.gif" is cut to "9/pic" and becomes "x_pic".
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  std::string id = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
  for (char& c : id) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Works on bytes, so a UTF-8 character of two bytes becomes two underscores. Different paths
    // can therefore give the same id, which the caller has to sort out.
    if (!AsciiAlnum(u) && c != '_' && c != '-') c = '_';
  }
  if (id.empty() || !AsciiAlpha(static_cast<unsigned char>(id[0]))) {
    if (id.empty()) id = "x";
    else id[0] = 'x';
  }
  return id;
}

// A blank of any kind (a name with one is cut apart by many readers' tools).
bool BlankCharacter(uint32_t cp) {
  return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// A character a book's file name may not hold: controls, the characters " * : < > ? \\ |, "#" (a fragment to a
// reader), private use, non-characters and tags.
bool UnfitCharacter(uint32_t cp) {
  // Zero is excluded because strchr would find the string's own terminator; the range below 0x20
  // catches it anyway.
  if (cp < 0x80 && cp != 0 && std::strchr("\"*:<>?|#\\", static_cast<int>(cp)) != nullptr) return true;
  // The mask test matches the last two code points of each plane, such as 0x1FFFE and 0x1FFFF.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||
         (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE ||
         (cp >= 0xFFF0 && cp <= 0xFFFF) || (cp >= 0xE0000 && cp <= 0xE0FFF) || cp >= 0xF0000;
}

// A UTF-8 name as a book's file name: blanks at either end dropped, the others and every unfit character (or byte
// that is not UTF-8) as "_".
std::string BookFileName(const std::string& utf8) {
  // Blanks are held back until another character follows, so "  a b  " becomes "a_b": those at the
  // front are skipped while the result is empty, and those at the end are never added.
  std::string out;
  std::string blanks;  // blanks seen since the last other character
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The first byte tells the length of the character; 0 stands for a byte that cannot start one.
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    bool valid = n != 0 && i + n <= utf8.size();
    for (size_t k = 1; valid && k < n; ++k) {
      const auto t = static_cast<unsigned char>(utf8[i + k]);
      valid = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3Fu);
    }
    // A broken sequence gives one underscore for its first byte, and decoding resumes at the very
    // next byte.
    if (!valid) n = 1;
    if (valid && BlankCharacter(cp)) {
      if (!out.empty()) blanks += '_';
    } else {
      out += blanks;
      blanks.clear();
      if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) || UnfitCharacter(cp)) out += '_';
      else out.append(utf8, i, n);
    }
    i += n;
  }
  return out;
}

// The result includes the dot. A dot before the last slash belongs to a folder, so "v1.2/cover"
// has no extension.
std::string ExtensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(dot) : std::string();
}

}  // namespace

// Makes the picture's file name from the stored name, borrowing the display name's extension where
// it differs. "ATT01" shown as "photo.jpg" becomes "ATT01.jpg", loses that extension again and
// ends as "ATT01.gif". A name already ending in ".gif" keeps it and gets a second one, so "a.gif"
// gives "a.gif.gif". The result is empty when nothing usable is left of the stored name.
std::string AttachmentPictureName(LSXLsiSession* session, const char* stored, size_t storedLength, const char* display,
                                  size_t displayLength) {
  const std::string name8 = Utf8Name(session, stored, storedLength);
  std::string file = SafeComponent(name8.data(), name8.size());
  if (file.empty()) return file;
  if (display != nullptr && displayLength != 0) {
    const std::string display8 = Utf8Name(session, display, displayLength);
    const std::string extension = ExtensionOf(SafeComponent(display8.data(), display8.size()));
    // Compared without regard to case, so "A.JPG" shown as "a.jpg" is not given the extension
    // twice.
    if (!extension.empty() && NoCaseCmp(extension.c_str(), ExtensionOf(file).c_str()) != 0) file += extension;
  }
  // Runs after the extension was added, because that part comes from the display name and needs
  // the same cleaning.
  file = BookFileName(file);
  if (file.empty()) return file;
  const std::string last = ExtensionOf(file);
  if (!last.empty() && NoCaseCmp(last.c_str(), ".gif") != 0) file.resize(file.size() - last.size());
  return file + ".gif";
}

namespace {

// ICU's case folding with compatibility normalisation (NFKC_Casefold), loaded when a book first needs it.
#define ZELTO_FOLD_NAME_OF(name) #name
// Two steps, so that ICU's renaming macros are expanded before the name becomes a string; the
// library is searched for its versioned names.
#define ZELTO_FOLD_NAME(name) ZELTO_FOLD_NAME_OF(name),
// One list makes both the pointers of FoldFunctions and the table of names, which keeps the two in
// the same order.
#define ZELTO_FOLD_FUNCTIONS(X) X(unorm2_getNFKCCasefoldInstance) X(unorm2_normalize)
struct FoldFunctions {
  ZELTO_FOLD_FUNCTIONS(ZELTO_LOADED_POINTER)
};
struct Folding {
  // Null here tells FoldedName to fold ASCII letters by itself.
  const UNormalizer2* normalizer = nullptr;
  decltype(&::unorm2_normalize) normalize = nullptr;
};
// The library is loaded at the first call and the outcome kept for the life of the process. A
// failure is kept as well and not tried again.
const Folding& Folder() {
  static const Folding folding = [] {
    static const char* const names[] = {ZELTO_FOLD_FUNCTIONS(ZELTO_FOLD_NAME)};
    const FoldFunctions* icu =
        zelto_platform::LoadFunctions<FoldFunctions>("libicuuc.so." U_ICU_VERSION_SHORT, names);
    if (icu == nullptr) return Folding{};
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* n = icu->unorm2_getNFKCCasefoldInstance(&err);
    if (U_FAILURE(err) || n == nullptr) return Folding{};
    return Folding{n, icu->unorm2_normalize};
  }();
  return folding;
}

// A UTF-8 name as a reader that ignores case and the form of characters compares it (NFKC with case folding). A
// byte that is no UTF-8 character stands for itself; without ICU only ASCII letters are folded.
std::string FoldedName(const std::string& utf8) {
  std::u16string text;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool valid = n != 0 && i + n <= utf8.size();
    for (size_t k = 1; valid && k < n; ++k) {
      const auto t = static_cast<unsigned char>(utf8[i + k]);
      valid = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      // One unit for the one byte; the loop then goes on with the next byte, as BookFileName does.
      text.push_back(static_cast<char16_t>(0xF700 + c));  // private use: apart from every character
      ++i;
      continue;
    }
    i += n;
    if (cp >= 0x10000) {
      // A character beyond 0xFFFF becomes a surrogate pair: for 0x1F600 the rest is 0xF600, which
      // gives 0xD83D and 0xDE00.
      text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(cp));
    }
  }
  const Folding& folding = Folder();
  std::u16string folded;
  if (folding.normalizer != nullptr && !text.empty()) {
    // A first guess, since folding can lengthen a text; the overflow case below repeats the call
    // with the exact length.
    folded.resize(text.size() * 3 + 16);
    UErrorCode err = U_ZERO_ERROR;
    int32_t need = folding.normalize(folding.normalizer, reinterpret_cast<const UChar*>(text.data()),
                                     static_cast<int32_t>(text.size()), reinterpret_cast<UChar*>(folded.data()),
                                     static_cast<int32_t>(folded.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR && need > 0) {
      folded.resize(static_cast<size_t>(need));
      // ICU functions return at once when the status they are given is a failure, so it has to be
      // reset before the second call.
      err = U_ZERO_ERROR;
      need = folding.normalize(folding.normalizer, reinterpret_cast<const UChar*>(text.data()),
                               static_cast<int32_t>(text.size()), reinterpret_cast<UChar*>(folded.data()),
                               static_cast<int32_t>(folded.size()), &err);
    }
    if (U_FAILURE(err) || need < 0) folded.clear();
    else folded.resize(static_cast<size_t>(need));
  }
  // Reached without ICU, after a failure, and for a name of which folding leaves nothing. Such a
  // name is compared by its own characters and not as an empty key.
  if (folded.empty()) {
    folded = text;
    for (char16_t& c : folded)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  // The key as UTF-16 code units, two bytes each: only compared, never shown.
  return std::string(reinterpret_cast<const char*>(folded.data()), folded.size() * sizeof(char16_t));
}

}  // namespace

// Gives an attachment the same picture name each time it is asked for within a book, and different
// attachments different names. Without a BookPicturesScope there is no list, and the plain name is
// returned. Whoever writes the picture and whoever refers to it must both ask here, within the
// same scope, or the names may not match.
std::string BookAttachmentPicture(LSXLsiSession* session, const char* stored, size_t storedLength, const char* display,
                                  size_t displayLength) {
  const std::string picture = AttachmentPictureName(session, stored, storedLength, display, displayLength);
  bookpictures_info* book = session != nullptr && session->globals != nullptr ? session->globals->epub_pictures
                                                                               : nullptr;
  if (book == nullptr || picture.empty()) return picture;
  // An attachment is known by its stored name (one per note).
  std::string identity(stored, strnlen(stored, storedLength));
  // Looked up before the name is tested, or an attachment would find its own earlier name taken
  // and get a new one.
  for (const auto& [who, name] : book->pictures)
    if (who == identity) return name;
  auto taken = [&](const std::string& name) {
    // Names are compared in folded form, so "Photo.gif" and "photo.gif" count as the same.
    const std::string key = FoldedName(name);
    for (const auto& entry : book->pictures)
      if (FoldedName(entry.second) == key) return true;
    return false;
  };
  std::string name = picture;
  // A picture name that is not empty ends in ".gif", so there are 4 characters to cut.
  const std::string stem = picture.substr(0, picture.size() - 4);  // without ".gif"
  // With "a.gif" and "a-1.gif" taken, the name becomes "a-2.gif".
  for (unsigned n = 1; taken(name) && n < 100000; ++n) name = stem + "-" + std::to_string(n) + ".gif";
  book->pictures.emplace_back(std::move(identity), name);
  return name;
}

// While the object lives, the session's globals point to its list, so the session must outlive it.
// Without globals the scope does nothing.
BookPicturesScope::BookPicturesScope(LSXLsiSession* session)
    : session_(session != nullptr && session->globals != nullptr ? session : nullptr) {
  if (session_ != nullptr) session_->globals->epub_pictures = &pictures_;
}

// Removes the list only if it is still this object's own. A scope opened inside another leaves
// null behind rather than the outer list, so scopes should not be nested.
BookPicturesScope::~BookPicturesScope() {
  if (session_ != nullptr && session_->globals != nullptr && session_->globals->epub_pictures == &pictures_)
    session_->globals->epub_pictures = nullptr;
}

namespace {

// Handles every file hotspot of the walk: it builds the name to show, draws the icon in two passes
// and, while a manifest is kept, adds the picture to the archive. Scratch1, scratch2 and the
// shared text are overwritten on the way.
NotesStatus AttachmentIconsWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                  execframe_info*) {
  zipstorage* zip = RunArchive(ai);
  if (zip == nullptr) return kNotFound;
  const RecordView r(record, length);
  if (!IsFileHotspot(signature, r)) return 0;
  const uint8_t* data = nullptr;
  const uint32_t n = HotspotData(r, &data);
  if (n == 0) return 0;
  LSXLsiSession* s = ai->session;
  // 1. The entry path: the folder and the stored name, each reduced to safe components.
  const uint32_t stored = TextLength(data, n);
  PutScratch(s->scratch1, data, stored);
  // Translated before it is cut, since the bytes of an LMBCS character may look like a separator.
  const std::string stored8 = Utf8Name(s, reinterpret_cast<const char*>(data), stored);
  const std::string name = SafeComponent(stored8.data(), stored8.size());
  if (name.empty()) return 0;
  const std::string folder = ai->str1 != nullptr ? SafeRelativePath(ai->str1, std::strlen(ai->str1)) : std::string();
  std::string path = folder.empty() ? name : folder + "/" + name;
  if (n > stored + 1) {
    const std::string display8 = Utf8Name(s, reinterpret_cast<const char*>(data) + stored + 1, n - stored - 1);
    const std::string original = SafeComponent(display8.data(), display8.size());
    const std::string extension = ExtensionOf(original);
    // The display name contributes only its extension: "ATT01" shown as "photo.jpg" gives
    // "ATT01.jpg".
    if (!extension.empty() && NoCaseCmp(extension.c_str(), ExtensionOf(path).c_str()) != 0) path += extension;
  }
  // A path that scratch2 would cut short is skipped altogether.
  if (path.size() > kScratchFill) return 0;
  PutScratch(s->scratch2, path.c_str());
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string extension = ExtensionOf(path);
  // 2. The icon: the file's own picture with its name, drawn again as a removed attachment.
  auto* block = static_cast<uint8_t*>(TrackedAlloc(s, __LINE__, kLabel, kIconBlock, 1));
  if (block == nullptr) return 0;
  // Holds the block's size before the call and the picture's length after it. From here to the end
  // there is no early return, so the block is freed on each path.
  uint32_t gifLength = kIconBlock;
  AnnotateGifToBuffer(nullptr, base.c_str(), block, &gifLength, 1, 12, extension.c_str(), nullptr, "", nullptr,
                      nullptr);
  // The first picture goes into the second drawing as text: this prefix followed by its Base64
  // form.
  std::memcpy(s->shared_text, "CUSTOM,", 7);
  // The 8 bytes held back are the 7 of the prefix and the terminator.
  const uint32_t encoded = Base64EncodeBuffer(s->shared_text + 7, kSharedTextSize - 8, block, gifLength, nullptr,
                                              static_cast<Base64LineKind>(0), 0);
  s->shared_text[7 + encoded] = '\0';
  s->text_length = static_cast<uint16_t>(7 + encoded);
  // The first picture now lives on in the shared text, so the block can take the second one; its
  // size has to be set again as well.
  std::memset(block, 0, kIconBlock);
  gifLength = kIconBlock;
  NotesStatus status = AnnotateGifToBuffer(s->shared_text, "(Attachment removed)", block, &gifLength, 1, 11,
                                           extension.c_str(), "rgba(255,255,0,1)", "", nullptr, nullptr);
  // 3. The image and its manifest item, while an EPUB export keeps a manifest with room for them.
  char* manifest = s->globals != nullptr ? s->globals->epub_manifest : nullptr;
  if (status == 0 && manifest != nullptr) {
    // Asked by the stored name, so a second hotspot of the same file gets the same picture name
    // during a book.
    const std::string picture = BookAttachmentPicture(s, reinterpret_cast<const char*>(data), stored,
                                                      n > stored + 1 ? reinterpret_cast<const char*>(data) + stored + 1 : nullptr,
                                                      n > stored + 1 ? n - stored - 1 : 0);
    const std::string gifPath = folder.empty() ? picture : folder + "/" + picture;
    std::string item = "    <item href=\"";
    std::string href;  // an address: the bytes beyond ASCII, blanks, "%" and "#" escaped
    // Escaped twice, for the address and then for the attribute. The "&" is let through here and
    // left to the second step.
    PercentEncode(href, gifPath, "/-_.~!$&'()+,;=@");
    EscapeHtmlAttribute(item, href.data(), href.size());
    // The text is searched for in the manifest at this stage, with the closing quote and before
    // the id: the id chosen below differs when the file is listed already.
    item += "\"";
    // A second hotspot of the same file shows the picture already written: one entry, one manifest item.
    const bool listed = std::strstr(manifest, item.c_str()) != nullptr;
    // Names apart may still make the same id (the characters an id cannot hold all become "_"): "-<n>" then.
    const std::string stem = ManifestId(gifPath);
    std::string id = stem;
    // The quotes on both sides make "pic" differ from a listed "pic-1".
    for (unsigned k = 1; std::strstr(manifest, (" id=\"" + id + "\"").c_str()) != nullptr && k < 100000; ++k)
      id = stem + "-" + std::to_string(k);
    item += " id=\"";
    EscapeHtmlAttribute(item, id.data(), id.size());
    item += "\" media-type=\"image/gif\"/>\r\n";
    const size_t have = strnlen(manifest, kEpubManifestSize);
    // The room is checked before the archive is touched, so a picture does not go in without its
    // manifest item. When there is too little, both are left out and the status stays as it was.
    if (!listed && have + gifPath.size() + 80 <= kEpubManifestSize && have + item.size() < kEpubManifestSize) {
      // The archive entry comes first; if it fails, the manifest is not changed.
      if (ZipAddEntry(zip, gifPath.c_str(), block, gifLength, 1, 1, 0) == 0)
        std::memcpy(manifest + have, item.c_str(), item.size() + 1);
      else
        status = ERR_IO;
    }
  }
  // 4.
  TrackedFree(s, __LINE__, kLabel, block);
  return status;
}

}  // namespace

// Returns -1 for unusable arguments or a path of which nothing is left, 1 when the chunk holds no
// data for the image, and otherwise the result of writing the segments, 0 for success.
int AddImageHeaderToZip(zipstorage* zip, const char* entryName, cdrecord_info* header) {
  if (zip == nullptr || entryName == nullptr || !IsLiveNode(header) || header->signature != SIG_CD_IMAGEHEADER)
    return -1;
  const std::string entry = SafeRelativePath(entryName, std::strlen(entryName));
  if (entry.empty()) return -1;
  uint32_t count = ViewOf(header).U32(16);
  cdrecord_info* first = header->next;
  // A header that counts no segments may be followed by an extended header with its own count at
  // offset 8; the segments then start after that one.
  if (count == 0) {
    if (!NextIs(header, SIG_CD_IMAGEHEADER2)) return 1;
    count = ViewOf(header->next).U16(8);
    first = header->next->next;
  }
  // An image that refers to a resource has its data there and not in this chunk.
  if (count == 0 || IsImageResource(ImageSource(header, false))) return 1;
  return AddSegments(zip, entry, first, count);
}

// Several codes share a worker, which tells them apart by the run's action code. A new code needs
// its line here and, where a worker tests the action, a case there.
void ListGraphicPropertyWorkers(executorworkers_info* table) {
  struct Entry {
    AlterActionCode code;
    ExecutorActionFn worker;
  };
  static const Entry kWorkers[] = {
      {12, NameReadWorker},        {29, SizeReadWorker},        {31, SizeReadWorker},
      {92, SizeReadWorker},        {93, SizeReadWorker},        {30, SizeWriteWorker},
      {32, SizeWriteWorker},       {39, PixelFlagWorker},       {40, PixelFlagWorker},
      {50, FormatWorker},          {90, FormatWorker},          {51, PositionWorker},
      {56, PositionWorker},        {52, RatioWorker},           {53, UnitWorker},
      {94, UnitWorker},            {65, TimesWorker},           {66, SizeSumWorker},
      {70, SizeSumWorker},         {67, StorageKindWorker},     {73, ImageToZipWorker},
      {76, AttachmentIconsWorker}, {78, GraphicDigestWorker},   {79, AttachmentDigestWorker},
      {85, CompressionWorker},     {86, DataLengthWorker},      {91, AltTextWorker},
  };
  for (const Entry& e : kWorkers) table->code[e.code] = e.worker;
}
