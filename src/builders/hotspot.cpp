// Hotspots, buttons and controls.
#include "builders/hotspot.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "richtext/fontspec.h"
#include "richtext/lengths.h"
#include "richtext/editrun.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/sign/sign.h"
#include "richtext/cdwriter.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Turns the data left in the session's shared text buffer into one hotspot: the records that open
// it, show it and close it. BuildHotspot picks the record from the type and run flags, has
// AssembleHotspotRecord lay it out and sign it in a work block, and then writes in a fixed order:
// begin bracket, hotspot record, visible text or button face, control, HTML names, end records.
// Option values are read into the session's scratch1 buffer, so a later read may overwrite an
// earlier value, which must be used at once.
constexpr const char* kLabel = "hotspot";
// Size of the block a hotspot record is assembled in. It is even and below 65,536, so a padded
// record still fits both the block and the 16-bit length word.
constexpr uint32_t kWorkBlock = 65406;
constexpr uint32_t kBlobMax = 20000;
constexpr NotesStatus kNoMemory = 0x107;
constexpr NotesStatus kUnusable = 0x404;

// These types close with the V4 end record, pop-ups with the older one; a type in neither set gets
// no end record of its own.
bool IsCodeHotspot(uint16_t type) { return type == 2 || type == 3 || type == 14 || type == 24 || type == 35; }
bool IsPopup(uint16_t type) { return type == 1 || type == 22; }

// The short form of a record header: signature and total length take one byte each, so the whole
// record is two bytes.
NotesStatus WriteShortEnd(uint8_t signature, editrun_info* ai) {
  const uint8_t record[2] = {signature, 2};
  return WriteCDRecord(record, signature, 2, &ai->writer);
}

// The run's current text header with the run's font applied.
void AdjustedTextHeader(editrun_info* ai, uint8_t header[8]) {
  // The font sits at offset 4 of the header. It is loaded, changed and stored back, so the rest of
  // the default header stays as it was.
  DefaultTextHeader(ai, header);
  FONTID font = le::Load<FONTID>(header, 4);
  ApplyFontSpec(&font, nullptr, nullptr, &ai->fontspec[0], &ai->fontspec_flags[0]);
  le::Store(header, 4, font);
}

// A null text still writes a run, with length 0, whatever length the caller passed.
NotesStatus WriteVisibleText(editrun_info* ai, const char* text, uint16_t length, bool adjusted) {
  uint8_t header[8];
  if (adjusted) AdjustedTextHeader(ai, header);
  else DefaultTextHeader(ai, header);
  return WriteTextRun(text != nullptr ? text : "", text != nullptr ? length : 0, header, &ai->writer);
}

ZeltoRTItem* RunItem(editrun_info* ai) {
  return BuilderItemOfRun(ai);
}

// Without AddBorder both bits are set; with it 0x04 is set and 0x08 cleared. Flags of 0x01 become
// 0x0D in the first case and 0x05 in the second.
uint32_t BorderBits(const char* options, uint32_t flags, char* buffer) {
  if (GetPropertyYesNo(options, "AddBorder=", buffer, 0)) return (flags | 0x04) & ~0x08u;
  return flags | 0x0C;
}

}  // namespace

NotesStatus AssembleHotspotRecord(uint8_t* block, uint16_t signature, uint16_t type, uint32_t flags,
                                  const uint8_t* data, uint32_t dataLength, bool sign, uint32_t* recordLength) {
  // Checked before the copy, because the data goes straight into the block behind the 12-byte
  // header: at most 65,394 bytes fit.
  if (12 + dataLength > kWorkBlock) return kUnusable;
  std::memset(block, 0, 12);
  le::PutU16(block, 0, signature);
  le::PutU16(block, 4, type);
  if (dataLength != 0) std::memcpy(block + 12, data, dataLength);
  uint32_t length = 12 + dataLength;
  if (sign) {
    DHANDLE handle = 0;
    uint32_t sigLength = 0;
    // Signing is optional in effect: when the platform gives an error or no handle, the record is
    // built unsigned and the call still succeeds.
    if (NotesSignHotspotData(data, dataLength, &handle, &sigLength) == 0 && handle != 0) {
      const auto* bytes = static_cast<const uint8_t*>(NotesLockHandle(handle));
      // The signature must fit its own 16-bit length word and the block, together with that word
      // and one possible pad byte.
      const bool fits = bytes != nullptr && sigLength <= 0xFFFF && length + 2 + sigLength + 1 <= kWorkBlock;
      if (fits) {
        le::PutU16(block, length, static_cast<uint16_t>(sigLength));
        std::memcpy(block + length + 2, bytes, sigLength);
        length += 2 + sigLength;
        // Raised only once the signature bytes are in the block, which is why the flags are stored
        // after this step and not with the other header fields.
        flags |= kHotspotSigned;
      }
      if (bytes != nullptr) NotesUnlockHandle(handle);
      NotesFreeHandle(handle);
      // A signature that was readable but too big refuses the record. The handle is already
      // unlocked and freed here, so this return leaks nothing.
      if (!fits && bytes != nullptr) return kUnusable;
    }
  }
  le::PutU32(block, 6, flags);
  // Counts the data alone, without signature or pad. With 101 data bytes and a 60-byte signature
  // this word is 101, while the record is 12 + 101 + 2 + 60 = 175 bytes, padded to 176.
  le::PutU16(block, 10, static_cast<uint16_t>(dataLength));
  // An odd length is at most 65,405 because the block size is even, so the pad byte has room.
  if (length & 1) block[length++] = 0;
  if (length > kWorkBlock) return kUnusable;
  le::PutU16(block, 2, static_cast<uint16_t>(length));
  *recordLength = length;
  return 0;
}

namespace {

// A button face: flags, width, font and label (the record sized from the label).
NotesStatus WriteButton(editrun_info* ai, const char* label, uint16_t labelLength, const char* options, bool sized) {
  LSXLsiSession* session = ai->session;
  char* value = session->scratch1;
  // 16 fixed bytes, the label, and one spare zero byte that becomes the pad when the length is
  // odd.
  std::vector<uint8_t> record(16 + labelLength + 1, 0);
  uint32_t flags = 0;
  // Widths are in 1/1440 inch, so the default is two inches. It stays when sized is false, since
  // the width, wrap and fit options are then not read.
  uint16_t width = 2880;
  if (sized) {
    if (GetPropertyString(options, "ButtonWidth=", value) || GetPropertyString(options, "Width=", value)) {
      double inches = ReadDoubleC(value, nullptr);
      // Written as a negated comparison so that a value that is not a number also ends up at the
      // minimum.
      if (!(inches >= 0.25)) {
        inches = 0.25;
        ReportHostMessage("VEXIL: Minimum button width of 0.25 used.");
      } else if (inches > 22.75) {
        inches = 22.75;
        ReportHostMessage("VEXIL: Maximum button width of 22.75 used.");
      }
      // After clamping the product lies between 360 and 32,760, so the cast to 16 bits loses only
      // the fraction.
      width = static_cast<uint16_t>(inches * 1440.0);
    }
    // Wrapping has to be asked for: a missing option or any word but YES sets this bit.
    if (!GetPropertyString(options, "ButtonWrap=", value) || NoCaseCmp(value, "YES") != 0) flags |= 0x0002;
    if (GetPropertyString(options, "ButtonFit=", value)) {
      // At most one of the three fit bits is set afterwards; an unknown word leaves all of them
      // clear.
      flags &= ~0x4E00u;
      if (NoCaseCmpN(value, "Max", 3) == 0) flags |= 0x0400;
      else if (NoCaseCmpN(value, "Min", 3) == 0) flags |= 0x0200;
      else if (NoCaseCmpN(value, "Fit", 3) == 0) flags |= 0x0800;
    }
  }
  uint8_t header[8];
  DefaultTextHeader(ai, header);
  FONTID font = le::Load<FONTID>(header, 4);
  // The label keeps the font of the default header unless TextFont is present and parses without
  // error.
  if (GetPropertyString(options, "TextFont=", value) &&
      ParseFontString(value, nullptr, RunItem(ai), ai->fontspec, ai->fontspec_flags) == 0) {
    ApplyFontSpec(&font, nullptr, nullptr, &ai->fontspec[0], &ai->fontspec_flags[0]);
  }
  uint32_t length = 16 + labelLength;
  le::PutU16(record.data(), 0, SIG_CD_BUTTON);
  le::PutU32(record.data(), 4, flags);
  le::PutU16(record.data(), 8, width);
  le::Store(record.data(), 12, font);
  if (labelLength != 0) std::memcpy(record.data() + 16, label, labelLength);
  if (length & 1) ++length;
  // Tested after the padding: a label of 65,519 bytes makes 65,535, is padded to 65,536 and no
  // longer fits the length word.
  if (length > 0xFFFF) return kUnusable;
  le::PutU16(record.data(), 2, static_cast<uint16_t>(length));
  return WriteCDRecord(record.data(), SIG_CD_BUTTON, length, &ai->writer);
}

}  // namespace

// A CDEVENT and its blob parts; a script longer than one part goes on in further parts.
NotesStatus WriteScriptEvent(editrun_info* ai, uint16_t eventSignature, uint16_t blobSignature, uint16_t event,
                             const uint8_t* script, uint32_t scriptLength, uint32_t actionLength, uint32_t partMax) {
  // The event record goes first and carries the action length; the script itself follows in the
  // blob parts.
  uint8_t ev[32] = {};
  le::PutU16(ev, 0, eventSignature);
  le::PutU16(ev, 2, 32);
  le::PutU16(ev, 8, event);
  le::PutU16(ev, 10, 4);
  le::PutU32(ev, 12, actionLength);
  NotesStatus status = WriteCDRecord(ev, eventSignature, 32, &ai->writer);
  if (status != 0) return status;
  // One buffer serves all parts. It is cleared for each one, so a short last part carries no bytes
  // of the part before.
  std::vector<uint8_t> part(18 + partMax + 1, 0);
  uint32_t at = 0;
  // The test is at the end, so an empty script still gets one part with no data.
  do {
    const uint32_t piece = scriptLength - at < partMax ? scriptLength - at : partMax;
    // With 45,001 bytes and a limit of 20,000 the parts take 20,000, 20,000 and 5,001 bytes, the
    // last stored as 5,002. Keep partMax even: an odd one would put a pad byte in the middle of
    // the script.
    const uint32_t data = piece + (piece & 1);
    std::memset(part.data(), 0, part.size());
    le::PutU16(part.data(), 0, blobSignature);
    le::PutU16(part.data(), 2, static_cast<uint16_t>(18 + data));
    le::PutU16(part.data(), 4, eventSignature);
    le::PutU16(part.data(), 6, static_cast<uint16_t>(data));
    le::PutU16(part.data(), 8, static_cast<uint16_t>(partMax));
    if (piece != 0) std::memcpy(part.data() + 18, script + at, piece);
    status = WriteCDRecord(part.data(), blobSignature, 18 + data, &ai->writer);
    if (status != 0) return status;
    at += piece;
  } while (at < scriptLength);
  return 0;
}

NotesStatus BuildHotspot(uint16_t type, uint32_t runFlags, const char* text, uint16_t textLength, const char* options,
                         uint32_t /*unused*/, editrun_info* ai) {
  if (ai == nullptr || ai->session == nullptr) return kUnusable;
  LSXLsiSession* session = ai->session;
  char* value = session->scratch1;
  auto* block = static_cast<uint8_t*>(TrackedAlloc(session, __LINE__, kLabel, kWorkBlock, 1));
  if (block == nullptr) return kNoMemory;
  // Frees the work block on each return below, including the early ones for a refused record or a
  // failed write.
  struct Release {
    LSXLsiSession* s;
    uint8_t* b;
    ~Release() { TrackedFree(s, __LINE__, kLabel, b); }
  } release{session, block};

  // The session's length word is not trusted beyond the buffer: a larger value is cut to the
  // buffer size.
  const uint32_t dataLength = session->text_length <= kSharedTextSize ? session->text_length : kSharedTextSize;
  const auto* data = reinterpret_cast<const uint8_t*>(session->shared_text);
  const bool target = GetPropertyString(options, "Target=", value) != 0;
  const bool html = options != nullptr && FindTextNoCase(options, "HotspotHTML") != nullptr;
  // Signing is the default; an option with any value but Yes turns it off.
  const bool sign = !GetPropertyString(options, "Sign=", value) || NoCaseCmp(value, "Yes") == 0;
  const bool formula = (runFlags & kHotspotFormula) != 0;
  const bool script = (runFlags & kHotspotScript) != 0;
  const bool javascript = (runFlags & 0x200000) != 0;

  // The hotspot record is assembled (and checked) before anything is written.
  uint16_t hotspotSignature = 0;
  uint32_t hotspotLength = 0;
  NotesStatus status = 0;
  // The order of these cases matters: a formula or script wins over the JavaScript flag, and types
  // 14 and 24 without either fall through to the last case.
  if ((type == 2 || type == 3 || type == 14 || type == 24) && (formula || script)) {
    uint32_t flags = runFlags;
    if (type == 14 || type == 24) flags |= 0x08;
    else flags = BorderBits(options, flags, value);
    hotspotSignature = SIG_CD_V4HOTSPOTBEGIN;
    status = AssembleHotspotRecord(block, hotspotSignature, type, flags, data, dataLength, sign, &hotspotLength);
  } else if ((type == 2 || type == 3) && javascript) {
    hotspotSignature = SIG_CD_V4HOTSPOTBEGIN;
    // The record carries no data and no signature here, because the script is written later in the
    // event's blob parts.
    status = AssembleHotspotRecord(block, hotspotSignature, type, runFlags | 0x0C, nullptr, 0, false, &hotspotLength);
  } else if (IsPopup(type) && formula) {
    hotspotSignature = SIG_CD_HOTSPOTBEGIN;
    status = AssembleHotspotRecord(block, hotspotSignature, type, runFlags | 0x0C, data, dataLength, sign,
                                   &hotspotLength);
  } else if (IsPopup(type)) {
    hotspotSignature = SIG_CD_HOTSPOTBEGIN;
    // The pad is made part of the data here, so the data length word counts it: 7 bytes of text
    // are stored as 8. The copy leaves the shared text unchanged.
    const uint32_t even = dataLength + (dataLength & 1);
    if (even > kSharedTextSize) return kUnusable;
    std::vector<uint8_t> copy(data, data + dataLength);
    copy.resize(even, 0);
    status = AssembleHotspotRecord(block, hotspotSignature, type, BorderBits(options, runFlags, value), copy.data(),
                                   even, false, &hotspotLength);
  } else if (type == 14 || type == 24 || type == 35) {
    hotspotSignature = SIG_CD_V4HOTSPOTBEGIN;
    if (type == 14) {
      // The name ends at the first zero byte or at the data length, and is stored with its
      // terminator: a five-letter name gives a data length of 6.
      const uint32_t name = static_cast<uint32_t>(strnlen(session->shared_text, dataLength));
      std::vector<uint8_t> copy(data, data + name);
      copy.push_back(0);
      status = AssembleHotspotRecord(block, hotspotSignature, type, runFlags | 0x08, copy.data(), name + 1, false,
                                     &hotspotLength);
    } else {
      status = AssembleHotspotRecord(block, hotspotSignature, type, runFlags | 0x08, nullptr, 0, false, &hotspotLength);
    }
  }
  // Last return before any output: a refused record leaves the run as it was.
  if (status != 0) return status;

  const bool bracket = IsCodeHotspot(type) || IsPopup(type) || target || html;
  // The bracket is also opened for other types when Target or an HTML option is present; the end
  // of the method closes it under the same conditions.
  if (bracket && (status = WriteBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ai->writer)) != 0) return status;
  if (hotspotSignature != 0) status = WriteCDRecord(block, hotspotSignature, hotspotLength, &ai->writer);

  if ((type == 2 || type == 3) && (formula || script)) {
    // Type 2 shows its text in the run's font, type 3 draws a button face with the text as its
    // label.
    if (type == 2) status = WriteVisibleText(ai, text, textLength, true);
    else status = WriteButton(ai, text, textLength, options, true);
  } else if ((type == 2 || type == 3) && javascript) {
    const uint32_t scriptLength = static_cast<uint32_t>(strnlen(session->shared_text, dataLength));
    status = WriteScriptEvent(ai, SIG_CD_EVENT, SIG_CD_BLOBPART, 1, data, scriptLength, scriptLength, kBlobMax);
    // The same script is written a second time under the client signatures, so both copies must be
    // kept alike when this changes.
    if (status == 0 && GetPropertyString(options, "CommonJavaScript=", value) && NoCaseCmp(value, "Yes") == 0)
      status = WriteScriptEvent(ai, 0xFF66, SIG_CD_CLIENT_BLOBPART, 1, data, scriptLength, scriptLength, kBlobMax);
    if (type == 2) status = WriteVisibleText(ai, text, textLength, true);
    else status = WriteButton(ai, text, textLength, options, false);
  } else if (IsPopup(type) && formula) {
    // A computed pop-up gets an empty run in place of the caller's text.
    if (runFlags & kHotspotComputed) status = WriteVisibleText(ai, nullptr, 0, false);
    else status = WriteVisibleText(ai, text, textLength, true);
  } else if (IsPopup(type) && text != nullptr) {
    status = WriteVisibleText(ai, text, textLength, true);
  }

  if (type == 35) {
    // The visible text of this type is cut at 4,095 bytes and keeps the default header, without
    // the run's font.
    status = WriteVisibleText(ai, text, textLength < 4095 ? textLength : 4095, false);
    if (status != 0) return status;
    const uint16_t width = GetPropertyWordInRange(options, "CtlWidth=", value, 120, 14400, 1440);
    const uint16_t height = GetPropertyWordInRange(options, "CtlHeight=", value, 120, 14400, 360);
    const bool colour = GetPropertyYesNo(options, "ColorCtl=", value, 0) != 0;
    uint8_t element[62] = {};
    le::PutU16(element, 0, SIG_CD_EMBEDDEDELEMENT);
    le::PutU16(element, 2, 62);
    le::PutU16(element, 4, 28);
    le::PutU32(element, 6, 0x4408);
    le::PutU16(element, 10, width);
    le::PutU16(element, 12, height);
    const FONTID font{1, 0, 0, 10};
    le::Store(element, 14, font);
    le::Store(element, 26, font);
    le::Store(element, 30, font);
    le::PutU16(element, 36, 0x0009);
    element[38] = 0xFF;
    element[39] = 0xFF;
    element[40] = 0xFF;
    le::PutU16(element, 42, 0x0001);
    if ((status = WriteCDRecord(element, SIG_CD_EMBEDDEDELEMENT, 62, &ai->writer)) != 0) return status;
    uint8_t ctl[36] = {};
    le::PutU16(ctl, 0, SIG_CD_EMBEDDEDCTL);
    le::PutU16(ctl, 2, 36);
    le::PutU16(ctl, 16, colour ? 7 : 6);
    le::PutU16(ctl, 22, 100);
    if ((status = WriteCDRecord(ctl, SIG_CD_EMBEDDEDCTL, 36, &ai->writer)) != 0) return status;
  }

  if (html) {
    uint8_t* idname = block;  // the hotspot record has been written: the block is free again
    std::memset(idname, 0, 26);
    le::PutU16(idname, 0, SIG_CD_IDNAME);
    le::PutU16(idname, 2, 26);
    // One byte less than the block is offered, to leave room for the pad below. The parser keeps
    // the record's length word up to date, so the length is read back from there; when it answers
    // false no record is written.
    if (ParseHTMLAttributes(session, idname, kWorkBlock - 1, "Hotspot", options)) {
      uint32_t length = le::U16(idname, 2);
      if (length & 1) idname[length++] = 0;
      le::PutU16(idname, 2, static_cast<uint16_t>(length));
      status = WriteCDRecord(idname, SIG_CD_IDNAME, length, &ai->writer);
    }
  }

  if (IsCodeHotspot(type)) {
    WriteShortEnd(SIG_CD_V4HOTSPOTEND, ai);
    status = WriteEndRecord(SIG_CD_V4HOTSPOTEND, 0, &ai->writer);
  } else if (IsPopup(type) && (!GetPropertyString(options, "LeaveHotspotUnfinished=", value) ||
                               NoCaseCmp(value, "No") == 0)) {
    // A pop-up closes with the older end record, but its bracket has the same V4 signature that
    // opened it. Any LeaveHotspotUnfinished value other than No skips this step.
    WriteShortEnd(SIG_CD_HOTSPOTEND, ai);
    status = WriteEndRecord(SIG_CD_V4HOTSPOTEND, 0, &ai->writer);
  } else if (target || html) {
    status = WriteEndRecord(SIG_CD_V4HOTSPOTEND, 0, &ai->writer);
  }
  return status;
}

NotesStatus InsertHotspotEntry(editrun_info* ai) {
  if (ai == nullptr || ai->session == nullptr || ai->session->globals == nullptr) return kUnusable;
  const sessionglobals_info* g = ai->session->globals;
  // The limit of 65,519 keeps the cast to 16 bits lossless and leaves room for the 16 fixed bytes
  // of a button record.
  const uint16_t length = static_cast<uint16_t>(CallerTextLength(ai->str2, ai->n4, 0xFFFF - 16));
  return BuildHotspot(g->hotspot_type, g->hotspot_code_kind, ai->str2, length, ai->str1, ai->n3, ai);
}
