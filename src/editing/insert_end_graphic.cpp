// The end worker's additions of the graphic and layer settings (2437): the records the options ask for and the
// executor did not meet inside the target.
#include "editing/insert_end_graphic.h"

#include <cstring>
#include <vector>

#include "richtext/fontspec.h"
#include "richtext/lengths.h"
#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdwriter.h"
#include "richtext/rtitemi.h"
#include "session/colors.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

constexpr uint32_t kAltTextHeader = 12;
constexpr uint32_t kCaptionHeader = 28;
constexpr uint32_t kIdNameHeader = 26;
constexpr uint32_t kBorderLength = 58;
// Room for the header and six texts of 4096 bytes: 26 + 24576 = 24602, which still fits the
// record's 16-bit length field.
constexpr uint32_t kIdNameCapacity = kIdNameHeader + 6 * 4096;
constexpr NotesStatus kNoMemory = 263;

// One option value at a time: each Read clears and overwrites text, so a value has to be used or
// copied before the next Read. A null options string reads as not found, with text empty.
struct Value {
  char text[4096];
  bool Read(const char* options, const char* name) {
    text[0] = '\0';
    return options != nullptr && GetPropertyString(options, name, text) != 0;
  }
};

// A record of a header of headerSize bytes (zeroed, the text length at 4) followed by the text.
NotesStatus WriteTextRecord(alter_info* ai, uint16_t signature, uint32_t headerSize, const char* text,
                            void (*fill)(alter_info*, uint8_t*, const char*)) {
  // The text is cut at 4095 bytes, so the length and header always fit 16 bits. For "Logo" after
  // the 12-byte header, n is 4, length 16 and the block 17 bytes.
  const uint32_t n = static_cast<uint32_t>(strnlen(text, 4095));
  const uint32_t length = headerSize + n;
  memblock_info* block = AllocTrackedBlock(ai->session, __LINE__, "rtproc4", length + 1, 1);
  if (block == nullptr || block->data == nullptr) {
    // A block can come back without data; it is still given back before the failure is returned.
    if (block != nullptr) ReleaseTrackedBlock(ai->session, block);
    return kNoMemory;
  }
  auto* p = static_cast<uint8_t*>(block->data);
  le::PutU16(p, 0, signature);
  le::PutU16(p, 2, static_cast<uint16_t>(length));
  le::PutU16(p, 4, static_cast<uint16_t>(n));
  std::memcpy(p + headerSize, text, n);
  // The callback runs once the header and text are in place and gets the whole options string, not
  // the text, so it can read further options of its own.
  if (fill != nullptr) fill(ai, p, ai->str1);
  NotesStatus status = WriteRunRecord(ai, p, signature, length);
  ReleaseTrackedBlock(ai->session, block);
  MarkItemModified(ai);
  return status;
}

// Caption position, font and colour from the options.
void FillCaption(alter_info* ai, uint8_t* p, const char* options) {
  Value v;
  // Only the first six characters count, in any case. An unknown value leaves byte 6 at the 0 it
  // was zeroed to, the same as "Bottom".
  if (v.Read(options, "CaptionPosition=")) {
    if (NoCaseCmpN(v.text, "Center", 6) == 0) le::PutU8(p, 6, 1);
    else if (NoCaseCmpN(v.text, "Bottom", 6) == 0) le::PutU8(p, 6, 0);
  }
  if (!v.Read(options, "CaptionFont=")) return;
  ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
  fontspec_info spec[2] = {};
  fontspecflags_info flags[2] = {};
  // A font text that does not parse leaves the font and colour bytes zero; the caption is still
  // written with its position.
  if (ParseFontString(v.text, nullptr, item, spec, flags) != 0) return;
  FONTID font{le::U8(p, 7), le::U8(p, 8), le::U8(p, 9), le::U8(p, 10)};
  uint32_t rgb = 0;
  uint16_t colorFlags = 0;
  ApplyFontSpec(&font, &rgb, &colorFlags, &spec[0], &flags[0]);
  le::PutU8(p, 7, font.Face);
  le::PutU8(p, 8, font.Attrib);
  le::PutU8(p, 9, font.Color);
  le::PutU8(p, 10, font.PointSize);
  // When the font spec yields no RGB value, the colour index is looked up in the palette; the test
  // for 16 keeps the lookup to the first sixteen entries.
  if (rgb == 0 && font.Color < 16) rgb = palette_colors[font.Color];
  le::PutU16(p, 11, 1);
  // The colour is stored lowest byte first: 0x00332211 gives 0x11, 0x22 and 0x33 at 13 to 15.
  le::PutU8(p, 13, static_cast<uint8_t>(rgb & 0xFF));
  le::PutU8(p, 14, static_cast<uint8_t>((rgb >> 8) & 0xFF));
  le::PutU8(p, 15, static_cast<uint8_t>((rgb >> 16) & 0xFF));
  le::PutU8(p, 16, 0);
}

// A CDIDNAME of the "<prefix>HTML..." values.
NotesStatus WriteIdName(alter_info* ai, const char* prefix) {
  std::vector<uint8_t> record(kIdNameCapacity + 1, 0);
  le::PutU16(record.data(), 0, SIG_CD_IDNAME);
  ParseHTMLAttributes(ai->session, record.data(), kIdNameCapacity, prefix, ai->str1);
  uint32_t length = kIdNameHeader;
  // The six text lengths sit at offsets 4 to 14. The zeroed buffer makes absent ones count as 0,
  // so lengths of 5 and 3 alone give 26 + 8 = 34.
  for (size_t at = 4; at <= 14; at += 2) length += le::U16(record.data(), at);
  // Lengths that add up to more than the buffer holds drop the record without failing the run.
  if (length > kIdNameCapacity) return 0;
  le::PutU16(record.data(), 2, static_cast<uint16_t>(length));
  MarkItemModified(ai);
  return WriteRunRecord(ai, record.data(), SIG_CD_IDNAME, length);
}

// Needs a non-null options string, which GraphicSettingsAtTargetEnd has checked. "BorderThickness"
// matches anywhere and in any case, while "Outer" must match in case.
bool WantsBorder(const char* options, bool outer) {
  Value v;
  return v.Read(options, "BorderColor=") || v.Read(options, "BorderStyle=") || v.Read(options, "BorderEffects=") ||
         FindTextNoCase(options, "BorderThickness") != nullptr || (outer && std::strstr(options, "Outer") != nullptr);
}

// The records of the target's graphic met before its end: from the record before the end back to the CDGRAPHIC.
void NoteRecordsMet(uint8_t* record, alter_info* ai) {
  // The walk only sets marks, so those the executor left stay in force.
  cdrecord_info* node = ai->current_node;
  if (node == nullptr) return;
  if (node->data == record) node = node->previous;  // (at the item's end the last node walked is the target's)
  for (; node != nullptr; node = node->previous) {
    switch (node->signature) {
      case SIG_CD_ALTTEXT: ai->graphic_has_alttext = 1; break;
      case SIG_CD_CAPTION: ai->graphic_has_caption = 1; break;
      case SIG_CD_IDNAME: ai->graphic_has_idname = 1; break;
      case SIG_CD_BORDERINFO: ai->graphic_has_border = 1; break;
      default: break;
    }
    // Stopping at text or a paragraph as well as at the CDGRAPHIC keeps the records of an earlier
    // graphic from counting for this one.
    if (node->signature == SIG_CD_GRAPHIC || node->signature == SIG_CD_TEXT || node->signature == SIG_CD_PARAGRAPH)
      return;
  }
}

// The order matters: the additions come first and the CDEND last, so they fall inside the bracket
// opened for the graphic. The first failing write returns at once, leaving the later records and
// the CDEND unwritten.
NotesStatus GraphicAdditions(alter_info* ai) {
  const char* options = ai->str1;
  Value v;
  NotesStatus status = 0;
  if (!ai->graphic_has_alttext && v.Read(options, "AltText=")) {
    status = WriteTextRecord(ai, SIG_CD_ALTTEXT, kAltTextHeader, v.text, nullptr);
    if (status != 0) return status;
  }
  // Reusing v is fine here because WriteTextRecord has already copied the alternate text into its
  // own block.
  if (!ai->graphic_has_caption && v.Read(options, "Caption=")) {
    status = WriteTextRecord(ai, SIG_CD_CAPTION, kCaptionHeader, v.text, FillCaption);
    if (status != 0) return status;
  }
  if (!ai->graphic_has_idname && std::strstr(options, "GraphicHTML") != nullptr) {
    status = WriteIdName(ai, "Graphic");
    if (status != 0) return status;
  }
  if (!ai->graphic_has_border && WantsBorder(options, ai->n1 == 15)) {
    uint8_t border[kBorderLength] = {};
    le::PutU16(border, 0, SIG_CD_BORDERINFO);
    le::PutU16(border, 2, kBorderLength);
    le::PutU16(border, 24, 12);
    ParseBorderProperties(ai->session, SIG_CD_BORDERINFO, border, kBorderLength, options, 1);
    MarkItemModified(ai);
    status = WriteRunRecord(ai, border, SIG_CD_BORDERINFO, kBorderLength);
    if (status != 0) return status;
  }
  if (ai->graphic_begin_open) {
    // Cleared before the write, so the bracket is closed at most once even when the write fails.
    ai->graphic_begin_open = 0;
    MarkItemModified(ai);
    status = WriteEndRecord(SIG_CD_GRAPHIC, 1, &ai->writer);
  }
  return status;
}

}  // namespace

NotesStatus GraphicSettingsAtTargetEnd(uint8_t* record, alter_info* ai) {
  NotesStatus status = 0;
  if (ai->str1 != nullptr) {
    if (ai->n1 == 15 || ai->n1 == 4) {
      NoteRecordsMet(record, ai);
      status = GraphicAdditions(ai);
    } else if (ai->n1 == 29 && std::strstr(ai->str1, "LayerHTML") != nullptr) {
      status = WriteIdName(ai, "Layer");
    }
  }
  // The next target starts with nothing met.
  ai->graphic_has_alttext = ai->graphic_has_caption = ai->graphic_has_idname = ai->graphic_has_border = 0;
  // The marks are cleared on every path before this return, including a failed write and a run
  // without options.
  return status;
}
