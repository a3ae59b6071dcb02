// Collapsible sections (see section.h).
#include "builders/section.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "richtext/fontspec.h"
#include "builders/links.h"
#include "builders/recordplan.h"
#include "richtext/editrun.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/pabstring.h"
#include "richtext/rtitemi.h"
#include "session/colors.h"
#include "session/lsxsessi.h"

using builders::BuilderItem;
using builders::Option;

namespace {

// Writes the records that open and close a collapsible section straight to the run's writer, so a
// failing write returns its status with the earlier records already in place.
// WriteCollapsibleSection goes in a fixed order: paragraph definition and reference, hotspot
// begin, the bracketed title bar with its colour and optional style record, then an empty run and
// a fresh paragraph for the contents. It leaves the hotspot open, and InsertWrapSectionCloseEntry
// must end it after the contents. The steps share the run's paragraph reference and highest
// definition id, and the item's current font, which the bar borrows and then resets.
constexpr const char* kSectionParagraph = "Justify='Left' ShiftLeftOffset='-0.25in' ";
constexpr uint32_t kBarFlags = 0x04000000;
// Larger than any sub-style that gets a record, so the test "below 5" in WriteCollapsibleSection
// also covers the case of none.
constexpr uint32_t kNoSubStyle = 0xFFFFFFFF;
constexpr uint16_t kSectionHotspotType = 12;
constexpr uint32_t kSectionHotspotFlags = 8;
constexpr size_t kBarFixed = 14;  // the bar's fixed part with its colour word; the title and its zero follow
// The 2 leaves room for the terminating zero and a pad byte, so a title cut to this length still
// fits one record once it is made even.
constexpr size_t kTitleMax = kWriterRecordMax - kBarFixed - 2;

// What "BorderStyle=" decides: style goes into three bits of the bar's flags, flags is merged into
// the same word, and sub goes into a record of its own.
struct BarStyle {
  uint32_t style = 1;
  uint32_t sub = kNoSubStyle;
  uint32_t flags = 0;
};

// A missing option and an unknown name both keep the default style 1 without the 0x8000 bit, which
// is how they differ from "None".
BarStyle ReadBorderStyle(const char* options) {
  BarStyle s;
  Option v;
  if (!v.Read(options, "BorderStyle=")) return s;
  const char* t = v.text;
  if (t[0] == '#') {
    // A negative number counts as a large one: style 7, no sub-style record.
    const auto n = static_cast<uint32_t>(std::strtol(t + 1, nullptr, 10));
    s.flags |= 0x0002;
    // Styles from 7 on share style 7 and differ by sub-style: "#9" gives style 7 and sub-style 2,
    // while "#2" stays style 2 and also gets 0x8000. "#12" gives sub-style 5, for which no style
    // record is written.
    if (n >= 7) {
      s.style = 7;
      s.sub = n - 7;
    } else {
      s.style = n;
      if (n <= 2) s.flags |= 0x8000;
    }
  } else if (EqualsNoCase(t, "None")) {
    s.style = 1;
    s.flags |= 0x8000;
  } else if (EqualsNoCase(t, "PostReply")) {
    s.style = 7;
    s.sub = 3;
    s.flags |= 0x8000 | 0x0010;
  } else if (EqualsNoCase(t, "Single")) {
    s.style = 2;
    s.flags |= 0x8000;
  } else if (EqualsNoCase(t, "Double")) {
    s.style = 3;
  } else if (EqualsNoCase(t, "Triple")) {
    s.style = 4;
  } else if (StartsNoCase(t, "TWO")) {
    // Only the beginning is compared, so whatever follows "TWO" in the name is accepted.
    s.style = 5;
  } else if (EqualsNoCase(t, "Shadow") || EqualsNoCase(t, "Box")) {
    s.style = 0;
  } else if (EqualsNoCase(t, "Caption") || EqualsNoCase(t, "WindowCaption")) {
    s.style = 6;
  } else if (EqualsNoCase(t, "Gradient")) {
    s.style = 7;
    s.sub = 0;
  } else if (EqualsNoCase(t, "TAB")) {
    s.style = 7;
    s.sub = 1;
  } else if (EqualsNoCase(t, "DIAGTAB")) {
    s.style = 7;
    s.sub = 2;
  }
  return s;
}

// Collects the bar's option bits. An expand option sets one bit of its pair, and a value that is
// neither word sets none. "ExpandReading=" with "Auto-Collapse" and "Expanded=" with "Yes" give
// 0x0100 | 0x0002 = 0x0102.
uint32_t ReadExpandFlags(const char* options) {
  static const struct {
    const char* name;
    uint32_t expand, collapse;
  } kExpand[] = {{"ExpandPreview=", 0x0020, 0x0200},
                 {"ExpandEditing=", 0x0040, 0x0400},
                 {"ExpandReading=", 0x0010, 0x0100},
                 {"ExpandPrinting=", 0x0080, 0x0800}};
  static const struct {
    const char* name;
    uint32_t bit;
  } kYes[] = {{"Expanded=", 0x0002},     {"BorderInvisible=", 0x1000}, {"PreviewOnly=", 0x0004},
              {"EditorsOnly=", 0x0001},  {"TitleHiddenExpanded=", 0x4000}};
  uint32_t flags = 0;
  Option v;
  for (const auto& e : kExpand) {
    if (!v.Read(options, e.name)) continue;
    if (EqualsNoCase(v.text, "Auto-Expand")) flags |= e.expand;
    else if (EqualsNoCase(v.text, "Auto-Collapse")) flags |= e.collapse;
  }
  for (const auto& y : kYes)
    if (v.Read(options, y.name) && EqualsNoCase(v.text, "Yes")) flags |= y.bit;
  return flags;
}

// The font in the item's text header, or a fixed default when the run has no item or the item no
// state.
FONTID CurrentFont(editrun_info* ai) {
  ZeltoRTItem* item = BuilderItem(ai);
  FONTID id{1, 0, 0, 10};
  if (item != nullptr && item->state != nullptr) std::memcpy(&id, &item->state->default_text_header.font, sizeof id);
  return id;
}

// The new font reaches the empty runs written later, whose header is built from the item's.
// Without an item or state nothing is stored.
void SetCurrentFont(editrun_info* ai, FONTID id) {
  ZeltoRTItem* item = BuilderItem(ai);
  if (item != nullptr && item->state != nullptr) std::memcpy(&item->state->default_text_header.font, &id, sizeof id);
}

NotesStatus WriteEmptyRun(editrun_info* ai) {
  uint8_t header[8];
  DefaultTextHeader(ai, header);
  return WriteTextRun("", 0, header, &ai->writer);
}

// Records 1 to 4: the paragraph, a left-justified copy of the run's definition under a new id, its reference (the
// run's reference now names it) and an empty run.
NotesStatus WriteSectionParagraph(editrun_info* ai) {
  NotesStatus status = WriteParagraphRecord(ai);
  if (status != 0) return status;
  // The justification is applied to a copy, because the run's own definition must stay as it is
  // for later paragraphs.
  uint8_t copy[kPabRecordSize];
  std::memcpy(copy, ai->current_pab, kPabRecordSize);
  auto request = std::make_unique<pabrequest_info>();
  ClearParagraphRequest(request.get());
  ParseParagraphRequest(BuilderItem(ai), kSectionParagraph, nullptr, request.get());
  ApplyParagraphRequest(request.get(), copy);
  // Brings the highest id up to date first, so that the next one up is not already taken by
  // another definition.
  FindHighestPABID(ai);
  const uint16_t id = static_cast<uint16_t>(ai->highest_pab_id + 1);
  ai->highest_pab_id = id;  // a second section of the run takes the next id
  le::PutU16(copy, 4, id);
  if ((status = WriteRunRecord(ai, copy, SIG_CD_PABDEFINITION, DefinitionWriteLength(copy))) != 0) return status;
  // From here on WriteCurrentReference names the new definition, including the call after the
  // title bar, which puts the contents under the same paragraph settings.
  le::PutU16(ai->current_pab_reference, 2, id);
  if ((status = WriteCurrentReference(ai)) != 0) return status;
  return WriteEmptyRun(ai);
}

}  // namespace

NotesStatus WriteCollapsibleSection(editrun_info* ai, const FONTID* titleFont, uint32_t titleColour) {
  if (ai == nullptr || ai->session == nullptr || ai->session->globals == nullptr) return ERR_BAD_ARGUMENT;
  const char* options = ai->session->globals->auxiliary_options;
  NotesStatus status = WriteSectionParagraph(ai);
  // Opens the hotspot that encloses the bar and the contents. Its end is written by the caller
  // through EndHotspot.
  if (status == 0) status = WriteBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ai->writer);
  if (status != 0) return status;
  uint8_t hotspot[sizeof(CDHOTSPOTBEGIN)] = {};
  le::PutU16(hotspot, 0, SIG_CD_V4HOTSPOTBEGIN);
  le::PutU16(hotspot, 2, sizeof hotspot);
  le::PutU16(hotspot, 4, kSectionHotspotType);
  le::PutU32(hotspot, 6, kSectionHotspotFlags);
  if ((status = WriteRunRecord(ai, hotspot, SIG_CD_V4HOTSPOTBEGIN, sizeof hotspot)) != 0) return status;
  // The bar, its colour and its style record stand between this begin and the matching end below,
  // which ties them together.
  if ((status = WriteBeginRecord(SIG_CD_BAR, 0, &ai->writer)) != 0) return status;

  // Flags: the style in bits 28-30, the other options below.
  BarStyle style;
  uint32_t flags = kBarFlags;
  if (options != nullptr) {
    style = ReadBorderStyle(options);
    flags |= style.flags | ReadExpandFlags(options);
  }
  // Style 7 fills all three bits. "PostReply" alone gives 0x70000000 | 0x04000000 | 0x8010 =
  // 0x74008010, and no options at all give 0x14000000.
  flags |= (style.style & 7u) << 28;

  // Font and colour: a section without a recognised "BorderColor=" carries colour index 0, and no colour of an
  // earlier parse.
  if (titleFont != nullptr) SetCurrentFont(ai, *titleFont);
  FONTID font = CurrentFont(ai);
  uint16_t colourFlags = kColorFlagRGB;
  uint16_t colourIndex = 0;
  uint32_t colour = 0;
  Option border;
  // An empty "BorderColor=" counts as not given, so the title colour can still apply.
  const bool borderColour = border.ReadNonEmpty(options, "BorderColor=");
  bool recognised = false;
  if (borderColour) {
    uint32_t rgb = 0;
    recognised = ParseColorName(border.text, &colourIndex, &rgb, &colourFlags) == 0;
    if (recognised) colour = rgb;
    else colourIndex = 0;
  } else if (titleFont != nullptr) {
    colour = titleColour;
  }
  // Works on the local copy of the font, so the run's font settings shape the bar but do not stay
  // in the item. It may also replace the colour, which is why the colour is chosen before it.
  ApplyFontSpec(&font, &colour, &colourFlags, &ai->fontspec[0], &ai->fontspec_flags[0]);
  // With an unrecognised colour name the caller's title colour wins over whatever the font
  // settings left.
  if (borderColour && !recognised) colour = titleColour;

  // The bar: fixed part, colour word, the title and its terminating zero; the length word counts the title and the
  // zero, the writer is given that made even.
  const char* title = ai->str1 != nullptr ? ai->str1 : "";
  const size_t titleLength = strnlen(title, kTitleMax);
  std::vector<uint8_t> bar(kBarFixed + titleLength + 2, 0);
  le::PutU16(bar.data(), 0, SIG_CD_BAR);
  // 15 is the fixed part and the terminating zero. The title "News" gives a length word of 19 and
  // 20 bytes written, and a title of five letters gives 20 for both.
  le::PutU16(bar.data(), 2, static_cast<uint16_t>(titleLength + 15));
  le::PutU32(bar.data(), 4, flags);
  le::Store(bar.data(), 8, font);
  le::PutU16(bar.data(), 12, colourIndex);
  std::memcpy(bar.data() + kBarFixed, title, titleLength);
  const uint32_t written = CdPaddedLength(static_cast<uint32_t>(titleLength + 15));
  if ((status = WriteRunRecord(ai, bar.data(), SIG_CD_BAR, written)) != 0) return status;

  uint8_t colourRecord[8] = {static_cast<uint8_t>(SIG_CD_COLOR), 8, 0, 0, 0, 0, 0, 0};
  le::PutU16(colourRecord, 2, colourFlags);
  // The colour is 0x00BBGGRR, so the lowest byte, red, goes first: 0x000000FF is stored as FF 00
  // 00.
  colourRecord[4] = static_cast<uint8_t>(colour);
  colourRecord[5] = static_cast<uint8_t>(colour >> 8);
  colourRecord[6] = static_cast<uint8_t>(colour >> 16);
  if ((status = WriteRunRecord(ai, colourRecord, SIG_CD_COLOR, sizeof colourRecord)) != 0) return status;

  if (style.sub < 5) {
    uint8_t extension[14] = {static_cast<uint8_t>(SIG_CD_SECTIONSTYLE), 14};
    le::PutU16(extension, 2, 1);
    le::PutU16(extension, 4, 0x80);
    // Sub-style 3, which "PostReply" and "#10" give, is stored as 0x13; the others are stored
    // unchanged.
    le::PutU32(extension, 10, style.sub == 3 ? 0x13 : style.sub);
    if ((status = WriteRunRecord(ai, extension, SIG_CD_SECTIONSTYLE, sizeof extension)) != 0) return status;
  }
  if ((status = WriteEndRecord(SIG_CD_BAR, 0, &ai->writer)) != 0) return status;
  // Keeps the title's font from running on into the contents. This is the fixed default, not the
  // font that was current before the call.
  SetCurrentFont(ai, FONTID{1, 0, 0, 10});
  if ((status = WriteEmptyRun(ai)) != 0) return status;
  if ((status = WriteParagraphRecord(ai)) != 0) return status;
  if ((status = WriteCurrentReference(ai)) != 0) return status;
  // The reference just written is followed by an empty run unless the run's current record is
  // itself a text run.
  if (ai->current_node != nullptr && ai->current_node->signature != SIG_CD_TEXT) return WriteEmptyRun(ai);
  return 0;
}

NotesStatus InsertWrapSectionOpenEntry(editrun_info* ai) {
  const cdrecord_info* node = ai->current_node;
  if (node != nullptr && node->previous != nullptr && node->previous->signature != SIG_CD_TEXT) {
    NotesStatus status = WriteTextRun("", 0, nullptr, &ai->writer);
    if (status != 0) return status;
  }
  // Without a title font the bar uses the item's current font, and its colour comes from
  // "BorderColor=" or the run's font settings.
  return WriteCollapsibleSection(ai, nullptr, 0);
}

// Closes what InsertWrapSectionOpenEntry opened. Each step runs only when the one before it
// succeeded, so the first failing status is returned.
NotesStatus InsertWrapSectionCloseEntry(editrun_info* ai) {
  NotesStatus status = EndHotspot(ai, SIG_CD_V4HOTSPOTEND, 0);
  if (status == 0) status = WriteParagraphRecord(ai);
  if (status == 0) status = WriteCurrentReference(ai);
  if (status == 0) status = WriteEmptyRun(ai);
  return status;
}
