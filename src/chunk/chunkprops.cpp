// The chunk's named properties: the table, the getters and the setters. A property the chunk does not answer from
// its own fields is one run of the editing engine; the answer comes back in a session buffer or result slot.
#include "chunk/chunkprops.h"

#include <climits>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chunk/rtchunki.h"
#include "platform/formula/formula.h"
#include "session/cnumbers.h"
#include "session/log.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

constexpr uint16_t T = kPropertyText;
constexpr uint16_t N = kPropertyNumber;

// Font, FontFace, SimpleParagraphStyle, LinkAnchorText, LinkHintServer and CellColor are read and written through
// their get and set actions like the rows around them, so they carry no handler flag.
const property_info kChunkProperties[kChunkPropertyCount + 1] = {
    {"AccentSensitive", N, 17, 2622, 0, 0, 0, 0, 1},
    {"ActionFormula", T, 0, 2301, 20, 21, 0, 0, 1},
    {"AnchorText", T, 0, 2302, 16, 17, 0, 0, 0},
    {"AttachmentMD5", T, 1, 2649, 79, 0, 1, 0, 0},
    {"ButtonText", T, 0, 2303, 22, 23, 0, 0, 0},
    {"Bytes", N, 15, 2653, 83, 0, 1, 0, 0},
    {"BytesOfText", N, 15, 1, 77, 0, 1, 0, 0},
    {"CaseSensitive", N, 17, 2611, 0, 0, 0, 0, 1},
    {"CellColor", T, 0, 2606, 38, 2394, 0, 0, 0},
    {"CellIsMerged", N, 13, 2601, 2601, 0, 1, 0, 0},
    {"Chars", N, 15, 2, 77, 0, 1, 0, 0},
    {"ComplexText", N, 14, 2644, 2644, 0, 1, 0, 0},
    {"ContainsSomething", N, 14, 2304, 2304, 0, 1, 0, 0},
    {"ContainsText", N, 14, 2305, 2305, 0, 1, 0, 0},
    {"Definition", T, 0, 2306, 0, 0, 1, 0, 1},
    {"Exists", N, 15, 2315, 2315, 0, 1, 0, 1},
    {"FileName", T, 1, 2337, 12, 0, 1, 0, 0},
    {"FileSize", N, 19, 2629, 66, 0, 1, 0, 0},
    {"FirstRecord", N, 15, 2316, 1, 0, 1, 0, 0},
    {"Font", T, 3, 2317, 13, 2363, 0, 0, 0},
    {"FontColor", T, 3, 2318, 13, 2363, 0, 0, 0},
    {"FontFace", T, 3, 2319, 13, 2363, 0, 0, 0},
    {"ForbiddenContent", N, 15, 4, 77, 0, 1, 0, 0},
    {"GraphicAltText", T, 3, 91, 91, 0, 1, 0, 0},
    {"GraphicExt", T, 1, 90, 90, 0, 1, 0, 0},
    {"GraphicFormat", T, 1, 2617, 50, 0, 1, 0, 0},
    {"GraphicHeight", N, 19, 2345, 29, 0, 0, 0, 0},
    {"GraphicHeightPX", N, 19, 2345, 92, 0, 0, 0, 0},
    {"GraphicLen", N, 15, 2655, 86, 0, 1, 0, 0},
    {"GraphicMD5", T, 1, 2648, 78, 0, 1, 0, 0},
    {"GraphicOffset", T, 1, 2618, 51, 0, 1, 0, 0},
    {"GraphicRatio", N, 19, 2619, 52, 0, 1, 0, 0},
    {"GraphicStorage", T, 1, 2630, 67, 68, 0, 0, 0},
    {"GraphicUnit", T, 13, 2620, 53, 0, 1, 0, 0},
    {"GraphicUnitAbbrev", T, 13, 2620, 94, 0, 1, 0, 0},
    {"GraphicWidth", N, 19, 2346, 31, 0, 0, 0, 0},
    {"GraphicWidthPX", N, 19, 2346, 93, 0, 0, 0, 0},
    {"HideFormula", T, 0, 2333, 24, 25, 0, 0, 0},
    {"HotspotBorder", N, 11, 2320, 18, 0, 0, 0, 0},
    {"ImageInPixels", N, 11, 2607, 39, 0, 0, 0, 0},
    {"InsideHotspot", N, 14, 2615, 0, 0, 1, 0, 0},
    {"LanguageTag", T, 3, 2645, 74, 2824, 0, 0, 1},
    {"LastRecord", N, 16, 2321, 1, 0, 1, 0, 0},
    {"LinkAnchorText", T, 3, 2338, 15, 2362, 0, 0, 0},
    {"LinkHintServer", T, 3, 2339, 15, 2362, 0, 0, 0},
    {"LinkNoteUniversalID", T, 3, 2322, 15, 2362, 0, 0, 0},
    {"LinkPopupText", T, 3, 2340, 15, 2362, 0, 0, 0},
    {"LinkReplicaID", T, 3, 2323, 15, 2362, 0, 0, 0},
    {"LinkURL", T, 3, 2341, 15, 2362, 1, 0, 0},
    {"LinkViewUniversalID", T, 3, 2324, 15, 2362, 0, 0, 0},
    {"MaxRightMargin", N, 19, 2604, 36, 0, 1, 0, 0},
    {"MinLeftMargin", N, 19, 2605, 36, 0, 1, 0, 0},
    {"OLEFileName", T, 1, 2621, 12, 0, 1, 0, 0},
    {"OnlyAttachments", N, 14, 2647, 2647, 0, 1, 0, 0},
    {"OriginalFileName", T, 1, 2621, 12, 0, 1, 0, 0},
    {"PABID", N, 20, 2343, 26, 0, 1, 0, 0},
    {"ParagraphStyle", T, 3, 2327, 14, 2364, 0, 0, 0},
    {"PassthruHTML", N, 11, 2612, 47, 48, 0, 0, 1},
    {"PointSize", N, 19, 2328, 13, 0, 0, 0, 0},
    {"PopupText", T, 3, 2340, 15, 2362, 0, 0, 0},
    {"RecordType", N, 18, 2330, 0, 0, 1, 0, 0},
    {"RegularExpression", N, 17, 2632, 0, 0, 0, 0, 1},
    {"ResourceName", T, 1, 2656, 87, 0, 1, 0, 0},
    {"RichTextLen", N, 15, 2653, 83, 0, 1, 0, 0},
    {"RichTextMD5", T, 0, 2651, 81, 0, 1, 0, 0},
    {"RowLabel", T, 1, 2608, 41, 42, 0, 0, 0},
    {"SearchWordBoundaries", N, 17, 2613, 0, 0, 0, 0, 1},
    {"SectionTitle", T, 1, 2331, 7, 8, 0, 0, 0},
    {"SetImpliedProperties", N, 17, 2616, 0, 0, 0, 0, 1},
    {"SimpleParagraphStyle", T, 3, 2614, 14, 2364, 0, 0, 0},
    {"StyleName", T, 1, 2344, 27, 0, 1, 0, 0},
    {"SubformName", T, 1, 2657, 87, 0, 1, 0, 0},
    {"TableFitToWindow", N, 11, 2347, 33, 0, 0, 0, 0},
    {"TargetColumn", N, 19, 2602, 0, 0, 1, 0, 1},
    {"TargetFrame", T, 1, 2609, 43, 44, 0, 0, 0},
    {"TargetNth", N, 19, 2623, 0, 0, 1, 0, 1},
    {"TargetRow", N, 19, 2603, 0, 0, 1, 0, 1},
    {"TargetType", T, 1, 2348, 0, 0, 1, 0, 1},
    {"Text", T, 0, 2332, 9, 10, 0, 0, 0},
    {"TextAttributes", T, 3, 2333, 13, 2363, 0, 0, 0},
    {"TextLen", N, 15, 2652, 82, 0, 1, 0, 0},
    {"TextMD5", T, 0, 2650, 80, 0, 1, 0, 0},
    {"TextWildcards", N, 17, 2334, 0, 0, 0, 0, 1},
    {"UnformattedText", T, 0, 2610, 9, 10, 0, 0, 1},
    {"UnzoomedDefinition", T, 0, 2335, 0, 0, 1, 0, 1},
    {"Words", N, 15, 3, 77, 0, 1, 0, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Ids the code below tests or passes by name; each must equal the id in its table row. An id alone
// does not identify a row: 2333 belongs to both HideFormula and TextAttributes, and 2340 to both
// LinkPopupText and PopupText.
enum ChunkPropertyId : uint16_t {
  kIdActionFormula = 2301,
  kIdDefinition = 2306,
  kIdExists = 2315,
  kIdFirstRecord = 2316,
  kIdLastRecord = 2321,
  kIdTargetType = 2348,
  kIdUnzoomedDefinition = 2335,
  kIdUnformattedText = 2610,
  kIdPassthruHTML = 2612,
  kIdTargetColumn = 2602,
  kIdTargetRow = 2603,
  kIdTargetNth = 2623,
};

constexpr AlterActionCode kActionGetText = 9;
constexpr AlterActionCode kActionSetActionFormula = 21;
// These two must match the get and set actions of the HideFormula row. The code recognises the
// hide formula by action 24 or 25, because its id 2333 is shared with TextAttributes.
constexpr AlterActionCode kActionGetHideFormula = 24;
constexpr AlterActionCode kActionSetHideFormula = 25;
constexpr AlterActionCode kActionPassthruWrite = 48;
constexpr AlterActionCode kActionPassthruMerge = 49;

// Refuse fills either format with the same two arguments, the product name and then the property
// name, so both must keep exactly two %s in that order.
constexpr const char kReadOnlyFormat[] = "%s: Unable to set read-only property '%s'";
constexpr const char kNoHandlerFormat[] = "%s: No handler enabled to set property '%s'";

// The chunk's search option of a row's id, or null.
uint16_t* SearchOption(ZeltoRTChunk* chunk, uint16_t id) {
  // All six ids belong to handler-enabled number rows. A null answer tells the setter to go on to
  // its next test and leaves the getter's value at 0.
  switch (id) {
    case 2622: return &chunk->accent_sensitive;
    case 2611: return &chunk->case_sensitive;
    case 2632: return &chunk->regular_expression;
    case 2613: return &chunk->search_word_boundaries;
    case 2616: return &chunk->set_implied_properties;
    case 2334: return &chunk->text_wildcards;
    default: return nullptr;
  }
}

// The value cut towards zero to an integer and then to its low 16 bits; NaN and values beyond the 64-bit range
// count as 0.
uint16_t Low16(double value) {
  // The bound lies just inside the signed 64-bit limit of about 9.22e18, because casting a double
  // outside the integer's range is undefined. For example, 65537.9 is cut to 65537 and gives 1,
  // while -1 gives 65535.
  if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) return 0;
  return static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

// The text buffer of a scratch place (1 to 3 and their number forms), or null.
char* ScratchOf(LSXLsiSession* s, uint16_t place) {
  // Several places share one buffer and differ only in how the getter reads it: as plain text, as
  // the word TRUE, or as a decimal number.
  switch (place) {
    case kPlaceScratch1: case kPlaceScratch1Bool: return s->scratch1;
    case 2: return s->scratch2;
    case kPlaceScratch3: case kPlaceScratch3Bool: case kPlaceScratch3Number: return s->scratch3;
    default: return nullptr;
  }
}

// Empties the place a property's answer comes back in. The getter calls it before each read, so
// that a run which writes nothing yields an empty text or 0 rather than the answer of an earlier
// property.
void ClearPlace(LSXLsiSession* s, uint16_t place) {
  sessionglobals_info* g = s->globals;
  switch (place) {
    case kPlaceSharedText:
      s->text_length = 0;
      s->shared_text[0] = '\0';
      break;
    case kPlaceFlag: if (g) g->result_flag = 0; break;
    // The two fields hold the ends of one record range, so they are cleared as a pair whichever of
    // them is to be read.
    case kPlaceCount: case kPlaceLast:
      if (g) {
        g->result_count = 0;
        g->result_last = 0;
      }
      break;
    case kPlaceType: if (g) g->result_type = 0; break;
    case kPlacePabId: if (g) g->result_pabid = 0; break;
    // For a place without a text buffer ScratchOf gives null and there is nothing to clear.
    default:
      if (char* b = ScratchOf(s, place)) b[0] = '\0';
      break;
  }
}

// Copies up to `limit` bytes of text (at most `length` of them) into buffer and terminates it; returns the count.
uint16_t Deliver(const char* text, size_t textLength, char* buffer, uint16_t length) {
  // The terminator comes on top of the limit, so the buffer needs length + 1 bytes. With a
  // ten-character text and a length of 4, four characters are copied, buffer[4] becomes the
  // terminator and 4 is returned.
  if (buffer == nullptr) return 0;
  size_t n = textLength < length ? textLength : length;
  // The caller may pass the session's own buffer as the target, hence the test for the same
  // address and a move that tolerates overlap.
  if (buffer != text) std::memmove(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<uint16_t>(n);
}

// The session's shared text, as the getter delivers it.
uint16_t DeliverSharedText(LSXLsiSession* s, char* buffer, uint16_t length) {
  // The stored length decides how much is delivered, not a terminator; the cap keeps the read
  // inside the shared buffer.
  size_t n = s->text_length < kSharedTextSize ? s->text_length : kSharedTextSize - 1;
  return Deliver(s->shared_text, n, buffer, length);
}

// Writes the formatted number into the caller's buffer (length + 1 bytes).
void FormatInto(char* buffer, uint16_t length, const char* format, double value, uint16_t place) {
  if (buffer == nullptr) return;
  // The same buffer contract as Deliver: the length excludes the terminator, so even a length of 0
  // leaves room for it.
  const size_t size = static_cast<size_t>(length) + 1;
  switch (place) {
    case kPlaceFlag: std::snprintf(buffer, size, "%u", static_cast<unsigned>(WholeWithin(value, 0, UINT_MAX))); break;
    // Option values are printed with decimals, so 1 becomes "1.000000"; the other places print
    // whole numbers when no format is given.
    case kPlaceOption: FormatC(buffer, size, "%f", value); break;
    default:
      if (format != nullptr) FormatC(buffer, size, format, value);
      else std::snprintf(buffer, size, "%ld", WholeWithin(value, LONG_MIN, LONG_MAX));
      break;
  }
}

// A compiled formula the engine left in the shared text becomes its formula text there ("*** Error: " and the
// platform's text when it cannot be turned back).
void DecompileSharedText(LSXLsiSession* s) {
  // An empty text means there is no formula, and it stays empty instead of turning into an error
  // text.
  if (s->text_length == 0 || s->text_length >= kSharedTextSize) return;
  DHANDLE textHandle = NULLHANDLE;
  WORD textLength = 0;
  NotesStatus error = NotesDecompileFormula(s->shared_text, s->text_length, &textHandle, &textLength);
  const char* text = error == 0 ? static_cast<const char*>(NotesLockHandle(textHandle)) : nullptr;
  if (text != nullptr) {
    // A longer formula text is cut to what the buffer holds, with one byte kept for the
    // terminator.
    size_t n = textLength < kSharedTextSize - 1 ? textLength : kSharedTextSize - 1;
    std::memcpy(s->shared_text, text, n);
    s->shared_text[n] = '\0';
    s->text_length = static_cast<uint16_t>(n);
    NotesUnlockHandle(textHandle);
  } else {
    // The prefix is 11 characters long, so the platform's text starts at offset 11 and may take up
    // to 1,024 bytes from there. A result that cannot be locked is reported as a memory error.
    int at = std::snprintf(s->shared_text, kSharedTextSize, "*** Error: ");
    NotesErrorText(0, error != 0 ? error : ERR_MEMORY, s->shared_text + at, 1024);
    s->text_length = static_cast<uint16_t>(std::strlen(s->shared_text));
  }
  if (textHandle != NULLHANDLE) NotesFreeHandle(textHandle);
}

// Only the word TRUE, in any case, counts; an empty text or "1" is false. SetPropertyNumber writes
// the matching words TRUE and FALSE.
bool IsTrueText(const char* text) { return NoCaseCmp(text, "TRUE") == 0; }

// Builds the message in the session's message buffer, replacing what was there, and passes it to
// the host. The chunk's status is not touched; the setters signal the refusal by returning 0.
void Refuse(ZeltoRTChunk* chunk, const char* format, const char* name) {
  LSXLsiSession* s = chunk->session;
  if (s == nullptr) return;
  std::snprintf(s->message_text, sizeof s->message_text, format, s->product_name, name);
  ReportHostMessage(s->message_text);
}

}  // namespace

// The table ends with a row whose name is null, so callers can walk it without a count.
const property_info* ChunkPropertyTable() { return kChunkProperties; }

// Lookup for the getter. It depends on the rows staying in NoCaseCmp order: a misplaced row could
// become unreachable for reading while the setters, which scan every row, still found it.
const property_info* FindChunkPropertyRow(const char* name) {
  if (name == nullptr) return nullptr;
  for (const property_info* row = kChunkProperties; row->name != nullptr; ++row) {
    // Searching for "Exist", for example, stops at the row "Exists", the first one that sorts
    // after it.
    int order = NoCaseCmp(row->name, name);
    if (order == 0) return row;
    if (order > 0) return nullptr;  // the rows are sorted: no later row can match
  }
  return nullptr;
}

// Reads one property, either through the engine or from the chunk's own fields. Mode 0 asks for
// text in the buffer (length + 1 bytes), mode 1 for a number. The result is the count of
// characters for most text answers; number rows return 0 even when their formatted value was
// written to the buffer.
uint16_t ZeltoRTChunk::GetPropertyInternal(const char* name, char* buffer, uint16_t length, double* number,
                                           uint16_t mode, const char* data) {
  // Done before the lookup, so an unknown name or a chunk without a session leaves an empty text.
  // The number is not touched in those cases; callers must initialise it.
  if (buffer != nullptr) buffer[0] = '\0';
  uint16_t result = 0;
  double value = 0;
  const property_info* row = FindChunkPropertyRow(name);
  if (row == nullptr || session == nullptr) return 0;
  LSXLsiSession* s = session;
  sessionglobals_info* g = s->globals;
  const uint16_t place = row->result_place;
  ClearPlace(s, place);

  // Rows without the handler flag are answered by a single engine run, or by the locate action for
  // the last record. The answer is then picked up from the row's result place.
  if (!row->handler_enabled) {
    if (row->id == kIdFirstRecord) {
      // The walk ends at the chunk's first record.
      if (g) g->result_count = 0;
      AlterRichText(row->get_action, kIdFirstRecord, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    } else if (row->id == kIdLastRecord) {
      // The record range is read by the locate action alone: action 1 with 2321 would remove attachments.
      uint32_t first = 0, last = 0;
      LocateChunk(this, &first, &last);
      if (g) {
        g->result_count = first;
        g->result_last = last;
      }
    } else {
      AlterRichText(row->get_action, row->id, 0, 0, 0, nullptr, const_cast<char*>(data), nullptr, nullptr);
    }
    if (status == kAlterNoEngine) {
      // No worker for this read yet: nothing was walked and the answer stays empty.
      ClearPlace(s, place);
      if (mode == 1 && number != nullptr && place >= 10) *number = 0;
      return 0;
    }
    // Must come before delivery: the engine leaves compiled bytes in the shared text, and they
    // have to be turned into formula text first.
    if (row->get_action == kActionGetHideFormula) DecompileSharedText(s);
    // Plain text answers leave here or just below with their character count and without writing
    // the number, so GetPropertyNumber keeps its initial 0 for them.
    if (place == kPlaceSharedText) return DeliverSharedText(s, buffer, length);
    if (place == kPlaceScratch1 || place == kPlaceScratch3) {
      const char* text = ScratchOf(s, place);
      // The scan is bounded by the buffer size, so a scratch text without a terminator is not read
      // past its end.
      return Deliver(text, strnlen(text, kScratchSize - 1), buffer, length);
    }
    const char* format = nullptr;
    const char* text = nullptr;
    // Turns the answer into a number. The scratch forms also keep the original text, so that text
    // mode can deliver it as it stands.
    switch (place) {
      case kPlaceScratch1Bool: case kPlaceScratch3Bool:
        text = ScratchOf(s, place);
        // With "TRUE" in the buffer, a text read delivers "TRUE" while a number read gives 1.
        value = IsTrueText(text) ? 1 : 0;
        break;
      case kPlaceScratch3Number:
        text = s->scratch3;
        value = ReadDoubleC(text);
        break;
      // Only the low 16 bits of the flag count.
      case kPlaceFlag: value = g ? static_cast<uint16_t>(g->result_flag) : 0; break;
      case kPlaceCount: value = g ? g->result_count : 0; break;
      case kPlaceLast: value = g ? g->result_last : 0; break;
      case kPlaceType: value = g ? g->result_type : 0; break;
      case kPlacePabId: value = g ? g->result_pabid : 0; break;
      default: break;
    }
    // A scratch answer is copied unchanged; every other place has no text of its own and is
    // formatted from the value.
    if (mode == 0 && buffer != nullptr) {
      if (text != nullptr) Deliver(text, strnlen(text, kScratchSize - 1), buffer, length);
      else FormatInto(buffer, length, format, value, place);
    }
    // On this path the number is stored in either mode whenever a pointer was given; the rows
    // served below store it in mode 1 only.
    if (number != nullptr) *number = value;
    return 0;
  }

  // Rows the chunk serves itself.
  switch (row->id) {
    case kIdUnformattedText:
      // The same action as the Text row, but with 1 instead of 0 as the third argument, which is
      // what sets the two reads apart.
      AlterRichText(kActionGetText, kIdUnformattedText, 1, 0, 0, nullptr, const_cast<char*>(data), nullptr, nullptr);
      if (status == kAlterNoEngine) ClearPlace(s, place);
      result = DeliverSharedText(s, buffer, length);
      break;
    case kIdActionFormula:
      AlterRichText(row->get_action, kIdActionFormula, 0, 0, 0, nullptr, const_cast<char*>(data), nullptr, nullptr);
      if (status == kAlterNoEngine) ClearPlace(s, place);
      // After a run without an engine the shared text has just been cleared, so this returns at
      // once and the answer stays empty.
      DecompileSharedText(s);
      result = DeliverSharedText(s, buffer, length);
      break;
    case kIdDefinition:
      if (definition != nullptr) Deliver(definition, std::strlen(definition), buffer, length);
      break;
    case kIdUnzoomedDefinition: {
      // Without a saved definition this gives the same text as the Definition row.
      const char* text = saved_definition != nullptr ? saved_definition : definition;
      if (text != nullptr) result = Deliver(text, std::strlen(text), buffer, length);
      break;
    }
    case kIdTargetType: {
      // A kind outside the name table yields the empty default, and so an empty answer with count
      // 0.
      const char* text = GetChunkKindName(last_kind, "");
      result = Deliver(text, std::strlen(text), buffer, length);
      break;
    }
    case kIdExists:
      value = Exists() ? 1 : 0;
      break;
    case kIdTargetColumn: case kIdTargetRow: case kIdTargetNth:
      std::strcpy(s->scratch3, "0");
      value = 0;
      break;
    default:
      // Any stored value other than 0 reads as 1, so an option set to 5 comes back as 1.
      if (uint16_t* option = SearchOption(this, row->id)) value = *option != 0 ? 1 : 0;
      break;
  }
  // Places from 10 up hold numbers. The rows served here are all printed in the option format, so
  // Exists reads as "1.000000" in text mode. Text rows in number mode are parsed from the buffer
  // instead, or give 0 when there is none.
  if (place >= 10) {
    if (mode == 1 && number != nullptr) *number = value;
    if (mode == 0 && buffer != nullptr) FormatInto(buffer, length, nullptr, value, kPlaceOption);
  } else if (mode == 1 && number != nullptr) {
    *number = buffer != nullptr ? ReadDoubleC(buffer) : 0;
  }
  return result;
}

// An unknown name, a chunk without a session and a plain text row all give 0, so the caller cannot
// tell them from a real 0.
double ZeltoRTChunk::GetPropertyNumber(const char* name) {
  double number = 0;
  GetPropertyInternal(name, nullptr, 0, &number, 1, nullptr);
  return number;
}

// The buffer must hold length + 1 bytes. A return of 0 does not mean an empty answer: number rows
// fill the buffer and still return 0.
uint16_t ZeltoRTChunk::GetPropertyText(const char* name, char* buffer, uint16_t length) {
  return GetPropertyInternal(name, buffer, length, nullptr, 0, nullptr);
}

// The last two arguments are ignored. Unlike the shorter form, this one also returns a count for
// answers that the getter delivers with 0.
uint16_t ZeltoRTChunk::GetPropertyText(const char* name, char* buffer, uint16_t length, const char*, const char*) {
  uint16_t result = GetPropertyText(name, buffer, length);
  // Covers number rows and Definition, which fill the buffer but report no length.
  if (result == 0 && buffer != nullptr && buffer[0] != '\0') result = static_cast<uint16_t>(strnlen(buffer, length));
  return result;
}

namespace {

// Finds a row by scanning every row (no early stop).
const property_info* FindRowFully(const char* name) {
  if (name == nullptr) return nullptr;
  // Setters use this scan, so their lookup does not depend on the order of the rows.
  for (const property_info* row = kChunkProperties; row->name != nullptr; ++row)
    if (NoCaseCmp(row->name, name) == 0) return row;
  return nullptr;
}

// The read-only and no-handler checks of both setters: true when the row may be set.
bool MaySet(ZeltoRTChunk* chunk, const property_info* row) {
  // Read-only is tested first and decides the message: ComplexText, which also has no set action,
  // is refused as read-only, while GraphicHeight is refused for lack of a handler.
  if (row->read_only) {
    Refuse(chunk, kReadOnlyFormat, row->name);
    return false;
  }
  if (!row->handler_enabled && row->set_action == 0) {
    Refuse(chunk, kNoHandlerFormat, row->name);
    return false;
  }
  return true;
}

}  // namespace

// Sets a property from a number and returns 1 on success. Depending on the row, the value goes to
// the engine, into one of the chunk's search options, or through the two passthru actions.
int ZeltoRTChunk::SetPropertyNumber(const char* name, double value) {
  const property_info* row = FindRowFully(name);
  if (row == nullptr || !MaySet(this, row)) return 0;
  const uint16_t n = Low16(value);
  // The engine call below carries only the 16-bit value and null pointers, so for rows with a
  // scratch text place the value is also put there as a word: 2 is passed as 2 and staged as
  // "TRUE".
  if (session != nullptr && row->result_place >= 1 && row->result_place <= 3) {
    if (char* stage = ScratchOf(session, row->result_place)) std::strcpy(stage, value != 0 ? "TRUE" : "FALSE");
  }
  if (!row->handler_enabled) {
    // Reset so that the test after the call reflects this run and not the status an earlier one
    // left.
    status = 0;
    AlterRichText(row->set_action, row->id, n, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return status == 0 ? 1 : 0;
  }
  // Search options are plain fields: storing one needs neither an engine run nor a session.
  if (uint16_t* option = SearchOption(this, row->id)) {
    *option = n;
    return 1;
  }
  if (row->id == kIdPassthruHTML) {
    status = 0;
    // Here the value takes the second argument, where the other calls pass the property id.
    AlterRichText(kActionPassthruWrite, n, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The merge runs only after a successful write, and the result reflects the last action that
    // ran.
    if (status == 0) AlterRichText(kActionPassthruMerge, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return status == 0 ? 1 : 0;
  }
  // Handler-enabled rows that are neither an option nor PassthruHTML, such as ActionFormula,
  // cannot be set from a number and end here unchanged.
  return 0;
}

namespace {

// Steps 3 and 4 of the text setter, after the checks: one run of the row's set action, or the compiled action
// formula. 1 when the engine's run ended with status 0.
// Compiles the formula text into the session's shared text (an empty text leaves it empty). False, with the
// "Vexil: " message passed to the host, when it does not compile or does not fit.
bool CompileIntoSharedText(LSXLsiSession* s, const char* value, uint16_t length) {
  // Cleared first, so that no failure below leaves an earlier formula behind for the engine to
  // pick up.
  s->text_length = 0;
  s->shared_text[0] = '\0';
  if (value == nullptr || length == 0) return true;
  DHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  NotesStatus error = NotesCompileFormula(value, length, &compiled, &compiledLength, nullptr);
  if (error != 0) {
    int at = std::snprintf(s->message_text, sizeof s->message_text, "Vexil: ");
    // The mask keeps the low 14 bits, the error code itself without the flag bits above it. The
    // text is appended after the prefix and limited to the room left in the message buffer.
    NotesErrorText(0, static_cast<NotesStatus>(error & 0x3FFF), s->message_text + at,
                   static_cast<uint16_t>(sizeof s->message_text - at));
    ReportHostMessage(s->message_text);
    return false;
  }
  const void* bytes = NotesLockHandle(compiled);
  // A formula that cannot be locked or does not fit makes the function return false without a
  // message to the host.
  bool done = bytes != nullptr && compiledLength < kSharedTextSize;
  if (done) {
    std::memcpy(s->shared_text, bytes, compiledLength);
    // Compiled formulas are binary and may contain zero bytes, so this length, and not a
    // terminator, marks their end.
    s->text_length = compiledLength;
  }
  if (bytes != nullptr) NotesUnlockHandle(compiled);
  // Freed on every path once compiling has succeeded; the shared text keeps its own copy.
  NotesFreeHandle(compiled);
  return done;
}

int ApplyText(ZeltoRTChunk* chunk, const property_info* row, const char* value, uint16_t length) {
  // Tested before the handler flag: the HideFormula row has none, so the general branch below
  // would hand the engine the source text instead of the compiled formula.
  if (row->set_action == kActionSetHideFormula) {
    // The engine writes the compiled formula of the shared text: the text is compiled here first.
    if (chunk->session == nullptr || !CompileIntoSharedText(chunk->session, value, length)) return 0;
    chunk->status = 0;
    // The length passed is that of the compiled bytes, not of the source. An empty source gets
    // this far and passes length 0.
    chunk->AlterRichText(row->set_action, row->id, chunk->session->text_length, 0, 0, chunk->session->shared_text,
                         nullptr, nullptr, nullptr);
    return chunk->status == 0 ? 1 : 0;
  }
  if (!row->handler_enabled) {
    chunk->status = 0;
    chunk->AlterRichText(row->set_action, row->id, length, 0, 0, value, nullptr, nullptr, nullptr);
    return chunk->status == 0 ? 1 : 0;
  }
  // Of the handler-enabled rows, only ActionFormula can be set from text.
  if (row->id != kIdActionFormula || chunk->session == nullptr) return 0;
  LSXLsiSession* s = chunk->session;
  // Unlike the hide formula, an empty action formula is refused, and before the shared text is
  // touched.
  if (value == nullptr || length == 0 || !CompileIntoSharedText(s, value, length)) return 0;
  chunk->status = 0;
  chunk->AlterRichText(kActionSetActionFormula, kIdActionFormula, s->text_length, 0, 0, s->shared_text, nullptr,
                       nullptr, nullptr);
  return chunk->status == 0 ? 1 : 0;
}

}  // namespace

// Sets a property from text and returns 1 on success. With a null value, the name is taken as an
// option string holding "Name=" and the value. A length of 0 means the whole text: "abc" counts as
// 3 with length 0 or 10, and as 2 with length 2.
int ZeltoRTChunk::SetPropertyText(const char* name, const char* value, uint16_t length) {
  if (name == nullptr) return 0;
  if (value == nullptr) {
    // An option string: the first settable row (in table order) that it names is applied, and only that one.
    if (std::strchr(name, '=') == nullptr || session == nullptr) return 0;
    // Roomy enough for the table's longest names, 20 characters, plus the equals sign and the
    // terminator; a much longer new name would be cut and never match.
    char key[64];
    for (const property_info* row = kChunkProperties; row->name != nullptr; ++row) {
      if (row->set_action == 0) continue;
      std::snprintf(key, sizeof key, "%s=", row->name);
      if (!GetPropertyString(name, key, session->scratch1)) continue;
      // The value is copied out of the scratch buffer, which the run may use.
      char* copy = TrackedStrDup(session, __LINE__, "SetPropertyText", session->scratch1,
                                 static_cast<uint32_t>(std::strlen(session->scratch1)));
      if (copy == nullptr) return 0;
      // The copy has to outlive this call, since the engine is given a pointer into it; it is
      // freed only afterwards.
      int done = ApplyText(this, row, copy, static_cast<uint16_t>(std::strlen(copy)));
      TrackedFree(session, __LINE__, "SetPropertyText", copy);
      // Returns even when applying failed. Table order decides, not the order in the string: one
      // that names both Text and FontColor sets only FontColor.
      return done;
    }
    return 0;
  }
  // The length given never reaches past the text's end.
  length = static_cast<uint16_t>(strnlen(value, length == 0 ? 65535 : length));
  const property_info* row = FindRowFully(name);
  // An unknown name fails silently; only a row that was found but may not be set sends a message
  // to the host.
  if (row == nullptr || !MaySet(this, row)) return 0;
  return ApplyText(this, row, value, length);
}
