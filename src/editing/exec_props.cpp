// Workers of the chunk property actions (see exec_props.h).
#include "editing/exec_props.h"

#include <cstdio>
#include <cstring>

#include "richtext/fontspec.h"
#include "chunk/chunktype.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/bracketed.h"
#include "editing/cellhelpers.h"
#include "editing/exec_text.h"
#include "editing/executor.h"
#include "editing/insert_start.h"
#include "editing/insert_start_hide.h"
#include "editing/recfield.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "richtext/pabdef.h"
#include "platform/formula/formula.h"
#include "richtext/cdwriter.h"
#include "richtext/itemcopy.h"
#include "session/property.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

// Bytes the workers fill into the session's shared text at most.
constexpr uint32_t kSharedTextFill = 65340;
// A value in a 4,096-byte scratch buffer is cut to this many bytes.
constexpr uint32_t kScratchFill = kScratchSize - 1;

constexpr uint32_t kHotspotFormula = 0x10;
constexpr uint32_t kHotspotNoBorder = 0x08;
constexpr uint32_t kBarHasColor = 0x04000000;
constexpr uint32_t kHotspotUrl = 0x1000;

// Bytes up to the first NUL among the first n.
uint32_t TextLength(const uint8_t* bytes, uint32_t n) {
  const void* nul = bytes ? std::memchr(bytes, 0, n) : nullptr;
  return nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - bytes) : (bytes ? n : 0);
}

// The shared text becomes n bytes (cut to the fill limit), terminated, with its length word.
void PutShared(alter_info* ai, const uint8_t* bytes, uint32_t n) {
  LSXLsiSession* s = ai->session;
  if (n > kSharedTextFill) n = kSharedTextFill;
  if (n != 0) std::memmove(s->shared_text, bytes, n);
  s->shared_text[n] = '\0';
  s->text_length = static_cast<uint16_t>(n);
}

// A scratch buffer receives the text (up to its first NUL, cut at 4,095 bytes), terminated.
void PutScratch(char* buffer, const uint8_t* bytes, uint32_t n) {
  n = TextLength(bytes, n);
  if (n > kScratchFill) n = kScratchFill;
  if (n != 0) std::memmove(buffer, bytes, n);
  buffer[n] = '\0';
}

// The data of a hotspot begin (from offset 12, of the length at offset 10, bounded by the record).
uint32_t HotspotData(const RecordView& r, const uint8_t** data) {
  uint32_t n = r.ClippedLength(12, r.U16(10));
  *data = n ? r.data() + 12 : nullptr;
  return n;
}

// Code 5: the pop-up text of a hotspot of type 1 or 22 without formula data.
NotesStatus PopupReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  RecordView r(record, length);
  if (ai->found || !IsClassicHotspotBeginRecord(signature) || length < 13) return 0;
  uint16_t type = r.U16(4);
  if ((type != 1 && type != 22) || (r.U32(6) & kHotspotFormula) != 0 || r.U16(10) == 0) return 0;
  const uint8_t* data = nullptr;
  uint32_t n = HotspotData(r, &data);
  while (n > 0 && data[n - 1] == 0) --n;
  PutShared(ai, data, n);
  ai->found = 1;
  return 0;
}

// Code 7: the title of the first CDBAR, after its 12-byte fixed part (14 with the colour word).
NotesStatus SectionTitleReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                   execframe_info*) {
  if (ai->found || signature != SIG_CD_BAR) return 0;
  RecordView r(record, length);
  uint32_t fixed = (r.U32(4) & kBarHasColor) != 0 ? 14 : 12;
  ai->found = 1;
  uint32_t n = r.ClippedLength(fixed, length);
  PutScratch(ai->session->scratch1, n ? record + fixed : nullptr, n);
  return 0;
}

// Code 9: the first text run (N2 0), or every run joined with the separator str1 (N2 not 0), up to 65,340 bytes.
NotesStatus TextReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found || !IsTextRunRecord(signature) || length <= 8) return 0;
  uint32_t runLength = length - 8;
  const uint8_t* run = record + 8;
  LSXLsiSession* s = ai->session;
  if (ai->n2 == 0) {
    PutShared(ai, run, runLength);
    ai->found = 1;
    return 0;
  }
  const uint32_t separator = ai->str1 ? static_cast<uint32_t>(strnlen(ai->str1, kSharedTextFill)) : 0;
  uint32_t have = s->text_length < kSharedTextFill ? s->text_length : kSharedTextFill;
  if (separator != 0 && have + separator > kSharedTextFill) {
    ai->found = 1;
    return 0;
  }
  if (have + runLength + separator > kSharedTextFill) {
    runLength = kSharedTextFill - have - separator;
    ai->found = 1;
  }
  if (runLength == 0) return 0;
  if (have != 0 && separator != 0) {
    std::memcpy(s->shared_text + have, ai->str1, separator);
    have += separator;
  }
  std::memcpy(s->shared_text + have, run, runLength);
  have += runLength;
  s->shared_text[have] = '\0';
  s->text_length = static_cast<uint16_t>(have);
  return 0;
}

// Code 16: the text of the first CDANCHOR (length at offset 4, text from offset 10).
NotesStatus AnchorReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found || signature != SIG_CD_ANCHOR) return 0;
  RecordView r(record, length);
  uint32_t n = r.ClippedLength(10, r.U16(4));
  PutShared(ai, n ? record + 10 : nullptr, TextLength(record + 10, n));
  ai->found = 1;
  return 0;
}

// Code 18: "FALSE" for a hotspot drawn without border, else "TRUE".
NotesStatus BorderReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found || !IsClassicHotspotBeginRecord(signature)) return 0;
  RecordView r(record, length);
  std::strcpy(ai->session->scratch1, (r.U32(6) & kHotspotNoBorder) != 0 ? "FALSE" : "TRUE");
  ai->found = 1;
  return 0;
}

bool HasActionFormula(const RecordView& r) { return r.U16(4) == 3 || (r.U32(6) & kHotspotFormula) != 0; }

// Code 20: the compiled formula of the first button or formula hotspot.
NotesStatus ActionFormulaReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                    execframe_info*) {
  if (ai->found || !IsClassicHotspotBeginRecord(signature)) return 0;
  RecordView r(record, length);
  if (!HasActionFormula(r)) return 0;
  const uint8_t* data = nullptr;
  uint32_t n = HotspotData(r, &data);
  PutShared(ai, data, n);
  ai->found = 1;
  return 0;
}

// Code 22: the caption of the first CDBUTTON (after its 16-byte fixed part).
NotesStatus ButtonReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found || signature != SIG_CD_BUTTON) return 0;
  uint32_t n = length >= 17 ? TextLength(record + 16, length - 16) : 0;
  PutShared(ai, n ? record + 16 : nullptr, n);
  ai->found = 1;
  return 0;
}

// Code 24: the compiled hide formula of the first CDPABHIDE (from offset 14).
NotesStatus HideReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found || signature != SIG_CD_PABHIDE) return 0;
  uint32_t n = length > 14 ? length - 14 : 0;
  PutShared(ai, n ? record + 14 : nullptr, n);
  ai->found = 1;
  return 0;
}

// Code 26: the paragraph-definition id of the first definition, reference or style name.
NotesStatus PabIdReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found) return 0;
  RecordView r(record, length);
  size_t at = 0;
  if (signature == SIG_CD_PABDEFINITION) at = 4;
  else if (signature == SIG_CD_PABREFERENCE) at = 2;
  else if (signature == SIG_CD_STYLENAME) at = 6;
  else return 0;
  if (!r.Has(at, 2)) return 0;
  if (sessionglobals_info* g = ai->session->globals) g->result_pabid = r.U16(at);
  ai->found = 1;
  return 0;
}

// Code 27: the name of the first CDSTYLENAME (a terminated text at offset 8).
NotesStatus StyleNameReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                execframe_info*) {
  if (ai->found || signature != SIG_CD_STYLENAME) return 0;
  PutScratch(ai->session->scratch1, length > 8 ? record + 8 : nullptr, length > 8 ? length - 8 : 0);
  ai->found = 1;
  return 0;
}

constexpr uint32_t kRowLabelMax = 127;

// Code 41: the label of the first CDTABLELABEL (a terminated text of at most 127 characters at offset 4).
NotesStatus RowLabelReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                               execframe_info*) {
  if (ai->found || signature != SIG_CD_TABLELABEL) return 0;
  uint32_t n = length > 4 ? length - 4 : 0;
  if (n > kRowLabelMax) n = kRowLabelMax;
  PutScratch(ai->session->scratch1, n ? record + 4 : nullptr, n);
  ai->found = 1;
  return 0;
}

// Code 43: the target text of the first CDTARGET (length at offset 4, text from offset 12).
NotesStatus TargetReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found || signature != SIG_CD_TARGET) return 0;
  RecordView r(record, length);
  uint32_t n = r.ClippedLength(12, r.U16(4));
  PutScratch(ai->session->scratch1, n ? record + 12 : nullptr, n);
  ai->found = 1;
  return 0;
}

// Codes 61 and 63: the bytes of the first client-event blob part (61) or of the first 0xFFDC record owned by
// 0xFFF9 (63), from offset 18 of the length at offset 6.
NotesStatus BlobReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found) return 0;
  RecordView r(record, length);
  bool match = ai->action == 61 ? signature == SIG_CD_CLIENT_BLOBPART && r.U16(4) == SIG_CD_CLIENT_EVENT
                                : signature == SIG_CD_BLOBPART && r.U16(4) == 0xFFF9;
  if (!match) return 0;
  uint32_t n = r.ClippedLength(18, r.U16(6));
  PutShared(ai, n ? record + 18 : nullptr, n);
  ai->found = 1;
  return 0;
}

// Codes 62 and 64 do nothing.

// Code 14: the paragraph style of the first definition or reference, described into the third scratch buffer.
NotesStatus ParagraphStyleReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                     execframe_info*) {
  if (ai->found) return 0;
  _CDPABDEFEXT definition{};
  if (signature == SIG_CD_PABDEFINITION) {
    std::memcpy(&definition, record, length < sizeof definition ? length : sizeof definition);
  } else if (signature == SIG_CD_PABREFERENCE && length >= 4) {
    const uint16_t id = le::U16(record, 2);
    for (const cdrecord_info* n = ai->current_node ? ai->current_node->previous : nullptr; n; n = n->previous) {
      if (n->signature != SIG_CD_PABDEFINITION || RecordView(n->data, n->length).U16(4) != id) continue;
      std::memset(ai->current_pab, 0, kPabRecordSize);
      std::memcpy(ai->current_pab, n->data, n->length < kPabRecordSize ? n->length : kPabRecordSize);
      break;
    }
    std::memcpy(&definition, ai->current_pab, sizeof definition);
  } else {
    return 0;
  }
  char* out = ai->session->scratch3;
  out[0] = '\0';
  DescribeParagraphDefinition(&definition, out, kScratchSize);
  ai->found = 1;
  return 0;
}

// ---- link data (code 15) ----

constexpr uint16_t kIdLinkAnchorText = 2338;
constexpr uint16_t kIdLinkHintServer = 2339;
constexpr uint16_t kIdLinkPopupText = 2340;
constexpr uint16_t kIdLinkURL = 2341;
constexpr uint16_t kIdLinkNoteUnid = 2322;
constexpr uint16_t kIdLinkReplicaId = 2323;
constexpr uint16_t kIdLinkViewUnid = 2324;
constexpr uint32_t kHrefFormula = 0x1;
constexpr uint32_t kHrefNoteLinkInline = 0x2;

// The three NUL-ended strings after offset `from` (fewer when the record ends first).
struct LinkStrings {
  const uint8_t* text[3] = {};
  uint32_t length[3] = {};
};
LinkStrings SplitStrings(const uint8_t* record, uint32_t length, uint32_t from) {
  LinkStrings out;
  uint32_t at = from;
  for (int i = 0; i < 3 && at < length; ++i) {
    out.text[i] = record + at;
    out.length[i] = TextLength(record + at, length - at);
    at += out.length[i] + 1;
  }
  return out;
}

void UnidText(const UNIVERSALNOTEID& unid, char* out) {
  std::snprintf(out, kScratchSize, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0],
                unid.Note.Innards[1], unid.Note.Innards[0]);
}

// The compiled formula (n bytes) goes into the shared text and is replaced there by its formula text. Returns the
// platform's status (the shared text then holds the compiled formula).
NotesStatus DecompileIntoShared(alter_info* ai, const uint8_t* formula, uint32_t n) {
  PutShared(ai, formula, n);
  DHANDLE textHandle = NULLHANDLE;
  WORD textLength = 0;
  NotesStatus status = NotesDecompileFormula(ai->session->shared_text, ai->session->text_length, &textHandle,
                                             &textLength);
  if (status != 0) return status;
  if (const void* text = NotesLockHandle(textHandle)) {
    PutShared(ai, static_cast<const uint8_t*>(text), textLength);
    NotesUnlockHandle(textHandle);
  } else {
    status = ERR_MEMORY;
  }
  NotesFreeHandle(textHandle);
  return status;
}

// A URL, or a compiled formula turned into its text, into the third scratch buffer (at most 4,095 bytes).
NotesStatus PutUrl(alter_info* ai, const uint8_t* url, uint32_t n, bool formula) {
  NotesStatus status = formula ? DecompileIntoShared(ai, url, n) : 0;
  if (status != 0) return status;
  if (formula) PutScratch(ai->session->scratch3, reinterpret_cast<const uint8_t*>(ai->session->shared_text),
                          ai->session->text_length);
  else PutScratch(ai->session->scratch3, url, n);
  return 0;
}

NotesStatus LinkReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  if (ai->found) return 0;
  RecordView r(record, length);
  char* out = ai->session->scratch3;
  const uint16_t id = static_cast<uint16_t>(ai->n1);
  if (id == kIdLinkURL) {
    if (IsClassicHotspotBeginRecord(signature)) {
      if (r.U16(4) != 11 || (r.U32(6) & kHotspotUrl) == 0) return 0;
      const uint8_t* data = nullptr;
      uint32_t n = HotspotData(r, &data);
      PutScratch(out, data, n);
      ai->found = 1;
      return 0;
    }
    if (!IsResourceLinkRecord(signature) || length < 26 || r.U16(8) != 1) return 0;
    const uint32_t hint1 = r.ClippedLength(26, r.U16(14));
    const uint32_t hint2 = r.ClippedLength(26 + hint1, r.U16(16));
    const uint32_t at = 26 + hint1 + hint2;
    const uint32_t n = r.ClippedLength(at, r.U16(12));
    NotesStatus status = PutUrl(ai, n ? record + at : nullptr, n, (r.U32(4) & kHrefFormula) != 0);
    if (status != 0) return status;
    ai->found = 1;
    return 0;
  }
  const bool resource = IsResourceLinkRecord(signature) && length >= 26 && r.U16(8) == 2;
  if (!resource && signature != SIG_CD_LINK2 && signature != SIG_CD_LINKEXPORT2) return 0;
  out[0] = '\0';
  NOTELINK link{};
  bool haveLink = false;
  LinkStrings strings;
  uint32_t hint1 = 0, hint2 = 0, linkAt = 0;
  uint16_t index = 0;
  bool indexed = false;
  if (resource) {
    hint1 = r.ClippedLength(26, r.U16(14));
    hint2 = r.ClippedLength(26 + hint1, r.U16(16));
    linkAt = 26 + hint1 + hint2;
    if ((r.U32(4) & kHrefNoteLinkInline) != 0) {
      if (const uint8_t* p = r.Bytes(linkAt, sizeof(NOTELINK))) {
        std::memcpy(&link, p, sizeof link);
        haveLink = true;
      }
    } else if (r.Has(linkAt, 2)) {
      index = r.U16(linkAt);
      indexed = true;
    }
  } else if (signature == SIG_CD_LINKEXPORT2) {
    if (const uint8_t* p = r.Bytes(4, sizeof(NOTELINK))) {
      std::memcpy(&link, p, sizeof link);
      haveLink = true;
    }
    strings = SplitStrings(record, length, 44);
  } else {
    if (r.Has(4, 2)) {
      index = r.U16(4);
      indexed = true;
    }
    strings = SplitStrings(record, length, 6);
  }
  const bool wantsLink = id == kIdLinkNoteUnid || id == kIdLinkReplicaId || id == kIdLinkViewUnid;
  if (wantsLink && !haveLink) {
    if (!indexed || LookupLinkTableEntry(ai->note, &link, index, 1, 0) != 0) return 0;  // answers nothing
  }
  const uint8_t* text = nullptr;
  uint32_t n = 0;
  switch (id) {
    case kIdLinkNoteUnid: UnidText(link.Note, out); break;
    case kIdLinkViewUnid: UnidText(link.View, out); break;
    case kIdLinkReplicaId:
      std::snprintf(out, kScratchSize, "%08X%08X", link.ReplicaID.Innards[1], link.ReplicaID.Innards[0]);
      break;
    case kIdLinkHintServer:
      if (resource) text = record + 26, n = hint1;
      else text = strings.text[1], n = strings.length[1];
      break;
    case kIdLinkPopupText:
      if (resource) text = record + 26 + hint1, n = hint2;
      else text = strings.text[0], n = strings.length[0];
      break;
    case kIdLinkAnchorText:
      if (resource) {
        const uint32_t at = linkAt + ((r.U32(4) & kHrefNoteLinkInline) != 0 ? sizeof(NOTELINK) : 2);
        n = r.ClippedLength(at, r.U16(12));
        text = n ? record + at : nullptr;
      } else {
        text = strings.text[2], n = strings.length[2];
      }
      break;
    default:
      return 0;
  }
  if (text != nullptr) PutScratch(out, text, n);
  ai->found = 1;
  return 0;
}

// Code 87: the name of a named design element (CDHREF2 of kind 3) or of a subform or resource hotspot.
NotesStatus ResourceNameReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                   execframe_info*) {
  if (ai->found) return 0;
  RecordView r(record, length);
  char* out = ai->session->scratch1;
  if (signature == SIG_CD_HREF2) {
    if (length < 26 || r.U16(8) != 3) return 0;
    const uint32_t hint1 = r.ClippedLength(26, r.U16(14));
    const uint32_t hint2 = r.ClippedLength(26 + hint1, r.U16(16));
    const uint32_t at = 26 + hint1 + hint2 + 8 + ((r.U32(4) & kHotspotUrl) != 0 ? 16 : 0);
    const uint32_t n = r.ClippedLength(at, r.U16(12));
    PutScratch(out, n ? record + at : nullptr, n);
    ai->found = 1;
    return 0;
  }
  if (signature != SIG_CD_V4HOTSPOTBEGIN) return 0;
  if (ai->n1 == 2657 && r.U16(4) != 14) return 0;
  const uint8_t* data = nullptr;
  const uint32_t n = HotspotData(r, &data);
  if (n == 0) return 0;
  NotesStatus status = 0;
  if ((r.U32(6) & kHotspotFormula) != 0) {
    const ZeltoRTItem* item = ai->writer.item;
    if (item != nullptr && item->eval_note != NULLHANDLE) {
      out[0] = '\0';
      EvaluateFormulaText(ai->session, item->eval_note, data, static_cast<uint16_t>(n), 0, nullptr, out, 132, 0, 0,
                          1);
    } else {
      status = DecompileIntoShared(ai, data, n);
      if (status == 0)
        std::snprintf(out, kScratchSize, "Formula: %.*s", static_cast<int>(ai->session->text_length),
                      ai->session->shared_text);
      else
        std::strcpy(out, "[Formula]");
    }
  } else {
    PutScratch(out, data, n);
  }
  if (out[0] != '\0') ai->found = 1;
  return status;
}

// ---- writes ----

constexpr uint32_t kRecordMax = 0xFFFF;
constexpr NotesStatus kRecordTooLong = 1028;
constexpr const char* kLabel = "exec_props";

// The caller's byte count of str1, never past the text's end (a null text has none).
uint32_t GivenLength(const char* text, uint32_t declared) {
  if (text == nullptr) return 0;
  return static_cast<uint32_t>(strnlen(text, declared));
}

// A zero-filled block for a record of `size` bytes, with two spare zero bytes after it: null with *status 1028
// when a record cannot be that long, 263 when no block is had.
uint8_t* NewRecord(alter_info* ai, uint64_t size, NotesStatus* status) {
  if (size > kRecordMax) {
    *status = kRecordTooLong;
    return nullptr;
  }
  void* block = TrackedAlloc(ai->session, __LINE__, kLabel, static_cast<uint32_t>(size) + 2, 1);
  if (block == nullptr) *status = kAlterNoMemory;
  return static_cast<uint8_t*>(block);
}

// Writes the rebuilt record in place of the current one (dropped from the frame's emission) and frees it.
NotesStatus EmitInstead(alter_info* ai, execframe_info* frame, uint8_t* rebuilt, uint16_t signature, uint32_t size) {
  NotesStatus status = WriteRunRecord(ai, rebuilt, signature, size);
  TrackedFree(ai->session, __LINE__, kLabel, rebuilt);
  frame->emit_length = 0;
  MarkItemModified(ai);
  return status;
}

uint32_t Even(uint32_t n) { return n + (n & 1u); }

// Writes, instead of the record, a record of `emit` bytes: its first `head` bytes, then n bytes of tail, the rest
// zero (a terminator or pad byte); its length word becomes emit and, when field is not 0, the 16-bit word at that
// offset n. 1028 when a record cannot be that long, 263 when no block is had.
uint8_t* Build(alter_info* ai, const uint8_t* record, uint16_t signature, uint32_t head, const void* tail, uint32_t n,
               size_t field, uint64_t emit, NotesStatus* status) {
  uint8_t* rec = NewRecord(ai, emit, status);
  if (rec == nullptr) return nullptr;
  if (record != nullptr) std::memcpy(rec, record, head);
  le::PutU16(rec, 0, signature);
  le::PutU16(rec, 2, static_cast<uint16_t>(emit));
  if (field != 0) le::PutU16(rec, field, static_cast<uint16_t>(n));
  if (n) std::memcpy(rec + head, tail, n);
  return rec;
}
NotesStatus Rebuild(alter_info* ai, execframe_info* frame, const uint8_t* record, uint16_t signature, uint32_t head,
                    const void* tail, uint32_t n, size_t field, uint64_t emit) {
  NotesStatus status = 0;
  uint8_t* rec = Build(ai, record, signature, head, tail, n, field, emit, &status);
  return rec != nullptr ? EmitInstead(ai, frame, rec, signature, static_cast<uint32_t>(emit)) : status;
}

// Code 6: every pop-up hotspot (type 1 or 22, no formula) gets str1 (N2 bytes) as its data.
NotesStatus PopupWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                             execframe_info* frame) {
  RecordView r(record, length);
  if (!IsClassicHotspotBeginRecord(signature) || length < 12) return 0;
  uint16_t type = r.U16(4);
  if ((type != 1 && type != 22) || (r.U32(6) & kHotspotFormula) != 0) return 0;
  const uint32_t n = GivenLength(ai->str1, ai->n2);
  return Rebuild(ai, frame, record, signature, 12, ai->str1, n, 10, Even(n + 12));
}

// Code 8: every CDBAR gets str1 (N2 bytes) as its title, terminated, after the fixed part (and colour word).
NotesStatus SectionTitleWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                    execframe_info* frame) {
  if (signature != SIG_CD_BAR) return 0;
  RecordView r(record, length);
  uint32_t fixed = (r.U32(4) & kBarHasColor) != 0 ? 14 : 12;
  if (fixed > length) fixed = length;
  const uint32_t n = GivenLength(ai->str1, ai->n2);
  return Rebuild(ai, frame, record, signature, fixed, ai->str1, n, 0, Even(fixed + n + 1));
}

// Code 10: the first text run of the target becomes str1 (N2 bytes) in its own font, or in the font of str2 or
// the item's permanent pen; the later runs go. An empty run stays and gets the new text before it. The new text is
// of the run's kind: a right-to-left run (CDBIDI_TEXT) stays one, and so does its colour bracket.
NotesStatus TextWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                            execframe_info* frame) {
  if (!IsTextRunRecord(signature)) return 0;
  if (ai->found) {
    if (length > 8) {
      frame->emit_length = 0;
      MarkItemModified(ai);
    }
    return 0;
  }
  uint8_t header[8] = {};
  std::memcpy(header, record, length < 8 ? length : 8);
  le::PutU16(header, 0, signature);
  le::PutU16(header, 2, 8);
  uint32_t colour = 0;
  uint16_t colourFlags = 0;
  const bool coloured = ApplyRunFont(ai, header, &colour, &colourFlags);
  NotesStatus status = 0;
  if (length <= 8 && (status = WriteTextRunOfHeaderKind("", 0, header, &ai->writer)) != 0) return status;
  if (coloured && (status = WriteBeginRecord(signature, 0, &ai->writer)) != 0) return status;
  const uint32_t n = GivenLength(ai->str1, ai->n2 < kRecordMax - 8 ? ai->n2 : kRecordMax - 8);
  if ((status = WriteTextRunOfHeaderKind(ai->str1 != nullptr ? ai->str1 : "", n, header, &ai->writer)) != 0)
    return status;
  if (coloured) {
    status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), colour, colourFlags, &ai->writer);
    if (status == 0) status = WriteEndRecord(signature, 0, &ai->writer);
    if (status != 0) return status;
  }
  ai->found = 1;
  frame->emit_length = 0;
  MarkItemModified(ai);
  return 0;
}

// Code 17: the first CDANCHOR gets str1 as its text, terminated, in a record sized to it.
NotesStatus AnchorWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              execframe_info* frame) {
  if (ai->found || signature != SIG_CD_ANCHOR || length < 10) return 0;
  const uint32_t n = ai->str1 ? static_cast<uint32_t>(strnlen(ai->str1, kRecordMax)) : 0;
  ai->found = 1;
  return Rebuild(ai, frame, record, signature, 10, ai->str1, n, 4, Even(10 + n));
}

// Code 19: every hotspot's border flag, in place (N2 0: no border).
NotesStatus BorderWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              execframe_info*) {
  if (!IsClassicHotspotBeginRecord(signature) || length < 10) return 0;
  uint32_t flags = le::U32(record, 6);
  flags = ai->n2 == 0 ? (flags | kHotspotNoBorder) : (flags & ~kHotspotNoBorder);
  le::PutU32(record, 6, flags);
  return 0;
}

// Code 21: the first button or formula hotspot gets the compiled formula the setter left in the shared text.
NotesStatus ActionFormulaWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                     execframe_info* frame) {
  if (ai->found || !IsClassicHotspotBeginRecord(signature) || length < 12) return 0;
  RecordView r(record, length);
  if (!HasActionFormula(r)) return 0;
  LSXLsiSession* s = ai->session;
  const uint32_t n = s->text_length < kSharedTextSize ? s->text_length : 0;
  ai->found = 1;
  return Rebuild(ai, frame, record, signature, 12, s->shared_text, n, 10, Even(n + 12));
}

// Code 23: every CDBUTTON gets str1 (N2 bytes) as its caption after the 16-byte fixed part.
NotesStatus ButtonWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              execframe_info* frame) {
  if (signature != SIG_CD_BUTTON || length < 16) return 0;
  const uint32_t n = GivenLength(ai->str1, ai->n2);
  return Rebuild(ai, frame, record, signature, 16, ai->str1, n, 0, n + 16);
}

// ---- hide formula write (code 25) ----

constexpr size_t kPabFlagsOffset = 62;
constexpr uint16_t kPabHasHideFormula = 0x0800;

uint32_t HideFormulaLength(const alter_info* ai) {
  const LSXLsiSession* s = ai->session;
  return s->text_length < kSharedTextSize ? s->text_length : 0;
}

void SetHideFlag(uint8_t* definition, uint32_t length, bool formula) {
  if (!le::Fits(length, kPabFlagsOffset, 2)) return;
  uint16_t flags = le::U16(definition, kPabFlagsOffset);
  flags = static_cast<uint16_t>(formula ? (flags | kPabHasHideFormula) : (flags & ~kPabHasHideFormula));
  le::PutU16(definition, kPabFlagsOffset, flags);
}

bool RestrictedChunk(const alter_info* ai) { return ai->chunk != nullptr && ai->chunk->last_kind != 0; }

NotesStatus WritePabFormRef(alter_info* ai, uint16_t source, uint16_t destination) {
  uint8_t ref[6] = {static_cast<uint8_t>(SIG_CD_PABFORMREF), 6, 0, 0, 0, 0};
  le::PutU16(ref, 2, source);
  le::PutU16(ref, 4, destination);
  return WriteRunRecord(ai, ref, SIG_CD_PABFORMREF, 6);
}

// Code 25 on the records of a target: old hide records go, definitions take the flag (and, in a restricted chunk,
// new ids, with the old definitions kept in the obsolete list for the paragraphs outside), references follow.
NotesStatus HideWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                            execframe_info* frame) {
  const bool formula = HideFormulaLength(ai) != 0;
  const bool restricted = RestrictedChunk(ai);
  NotesStatus status = 0;
  if (signature == SIG_CD_PABHIDE || signature == SIG_CD_PABFORMREF) {
    frame->emit_length = 0;
    return 0;
  }
  if (signature == SIG_CD_PABDEFINITION) {
    if (length < 6 || length > kPabRecordSize) return 0;  // not a definition this worker can rewrite
    uint8_t def[kPabRecordSize] = {};
    std::memcpy(def, record, length);
    if (restricted) {
      uint16_t id = 0;
      if ((status = RenumberDefinition(ai, def, length, &id)) != 0) return status;
      if (id != 0) ai->renumbered_pab_id = id;
    }
    SetHideFlag(def, length, formula);
    if ((status = WriteRunRecord(ai, def, SIG_CD_PABDEFINITION, length)) != 0) return status;
    frame->emit_length = 0;
    MarkItemModified(ai);
    if (!ai->hide_written && formula) return WriteHideRecord(ai, le::U16(def, 4));
    return 0;
  }
  if (signature != SIG_CD_PABREFERENCE || length < 4) return 0;
  uint8_t reference[4];
  std::memcpy(reference, record, 4);
  const uint16_t own = le::U16(reference, 2);
  if (!ai->hide_written) {
    if (!restricted) return 0;
    if (const uint8_t* column = SavedColumnDefinition(ai)) std::memcpy(ai->current_pab, column, kPabRecordSize);
    const uint16_t id = static_cast<uint16_t>(ai->pab_id_base + ObsoletePabCount(ai) + 2);
    SetHideFlag(ai->current_pab, kPabRecordSize, formula);
    le::PutU16(ai->current_pab, 4, id);
    ai->writer.last_pab_id = id;
    ai->hide_pab_id = id;
    if ((status = WriteCurrentDefinition(ai)) != 0) return status;
    ai->old_pab_id = own;
    le::PutU16(reference, 2, id);
    if (formula && (status = WriteHideRecord(ai, id)) != 0) return status;
    if ((status = WriteRunRecord(ai, reference, SIG_CD_PABREFERENCE, 4)) != 0) return status;
    ai->pab_id_base = static_cast<uint16_t>(ai->pab_id_base + 1);
    frame->emit_length = 0;
    MarkItemModified(ai);
    return 0;
  }
  if (restricted) {
    bool matched = false;
    const uint32_t count = ObsoletePabCount(ai);
    for (uint32_t i = 0; i < count && !matched; ++i) {
      const uint8_t* saved = WriterTableEntry(ai->session, i);
      matched = (saved != nullptr && le::U16(saved, 4) == own) || (i == 0 && ai->old_pab_id == own);
    }
    uint16_t id = own;
    if (matched) {
      id = ai->renumbered_pab_id != 0 ? ai->renumbered_pab_id : static_cast<uint16_t>(own + ai->pab_id_base);
    } else {
      uint8_t kept[kPabRecordSize];
      std::memcpy(kept, ai->current_pab, kPabRecordSize);
      const uint16_t keptBase = ai->pab_id_base;
      InitCurrentPABDefinition(own, kPabSearchBackwards | kPabSearchFromCurrent | kPabSearchFirstOnly, ai);
      ai->pab_id_base = keptBase;
      id = static_cast<uint16_t>(le::U16(ai->current_pab, 4) + keptBase + 1000);
      le::PutU16(ai->current_pab, 4, id);
      SetHideFlag(ai->current_pab, kPabRecordSize, formula);
      status = WriteCurrentDefinition(ai);
      std::memcpy(ai->current_pab, kept, kPabRecordSize);
      if (status != 0) return status;
    }
    le::PutU16(reference, 2, id);
  }
  if ((status = WriteRunRecord(ai, reference, SIG_CD_PABREFERENCE, 4)) != 0) return status;
  const uint16_t id = le::U16(reference, 2);
  if (formula && id != ai->hide_pab_id && (status = WritePabFormRef(ai, ai->hide_pab_id, id)) != 0) return status;
  frame->emit_length = 0;
  MarkItemModified(ai);
  return 0;
}

// ---- row labels, target frames, pass-through brackets, URLs ----

constexpr uint32_t kTableLabelSize = 140;

void PutLabel(uint8_t* label, const alter_info* ai) {
  uint32_t n = GivenLength(ai->str1, ai->n2);
  if (n > kRowLabelMax) n = kRowLabelMax;
  std::memset(label + 4, 0, kRowLabelMax + 1);
  if (n) std::memcpy(label + 4, ai->str1, n);
}

// Code 42: each row of the table at the target's depth gets str1 as its label: an existing label record is
// changed in place; a row without one gets a new label before its column-1 cell.
NotesStatus RowLabelWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                execframe_info*) {
  if (signature == SIG_CD_TABLELABEL) {
    if (ai->found || length < 4 + kRowLabelMax + 1) return 0;
    PutLabel(record, ai);
    ai->found = 1;
    return 0;
  }
  if (signature != SIG_CD_TABLECELL && signature != SIG_CD_NESTEDTABLECELL) return 0;
  RecordView cell(record, length);
  const uint8_t column = cell.U8(3);
  if (column == 0) {
    ai->found = 0;
    return 0;
  }
  if (column != 1 || ai->found || ai->table_depth != ai->row_label_depth) return 0;
  uint8_t label[kTableLabelSize] = {};
  le::PutU16(label, 0, SIG_CD_TABLELABEL);
  le::PutU16(label, 2, kTableLabelSize);
  PutLabel(label, ai);
  ai->found = 1;
  MarkItemModified(ai);
  return WriteRunRecord(ai, label, SIG_CD_TABLELABEL, kTableLabelSize);
}

// Code 44: every CDTARGET gets str1 as its target; a target without one gets a new CDTARGET before the record that
// ends it.
NotesStatus TargetWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              execframe_info* frame) {
  // A CDTARGET keeps its target length at offset 4 and the text from offset 12.
  const uint32_t n = GivenLength(ai->str1, ai->n2);
  if (signature == SIG_CD_TARGET) {
    if (length < 12) return 0;
    ai->found = 1;
    return Rebuild(ai, frame, record, signature, 12, ai->str1, n, 4, n + 12);
  }
  if (ai->found || ai->first_clause == nullptr) return 0;
  const chunktype_info* type = GetChunkType(ai->first_clause->kind);
  if (type == nullptr) return 0;
  const bool ends = IsSignatureIn(type->end, signature) ||
                    (signature == SIG_CD_END && IsSignatureIn(type->end, BracketedSignature(record, length)));
  if (!ends) return 0;
  NotesStatus status = 0;
  const uint8_t head[12] = {};
  uint8_t* rec = Build(ai, head, SIG_CD_TARGET, 12, ai->str1, n, 4, n + 12, &status);
  if (rec == nullptr) return status;
  status = WriteRunRecord(ai, rec, SIG_CD_TARGET, n + 12);
  TrackedFree(ai->session, __LINE__, kLabel, rec);
  ai->found = 1;
  MarkItemModified(ai);
  return status;
}

// The record is the item's last.
bool IsLastRecord(const alter_info* ai) {
  const cdrecord_info* node = ai->current_node;
  return node != nullptr && (node->next == nullptr || node->next->length == 0);
}

// Code 48 (N1 the new PassthruHTML value): the pass-through brackets of the target go; with N1 set, the item's
// first CDHTMLBEGIN and last CDHTMLEND stay (the brackets around the target are written by the start and end
// workers and by code 49).
NotesStatus PassthruWriteWorker(uint8_t*, uint16_t signature, uint32_t, alter_info* ai, execframe_info* frame) {
  if (signature != SIG_CD_HTMLBEGIN && signature != SIG_CD_HTMLEND) return 0;
  if (ai->n1 == 0) {
    ai->passthrough_open = signature == SIG_CD_HTMLBEGIN ? 1 : 0;
  } else if (signature == SIG_CD_HTMLBEGIN ? ai->record_counter == 1 : IsLastRecord(ai)) {
    return 0;
  }
  frame->emit_length = 0;
  return 0;
}

// Code 55: the URL of every URL hotspot and of every resource link of kind 1 becomes str1.
NotesStatus UrlWriteWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                           execframe_info* frame) {
  RecordView r(record, length);
  const uint32_t n = ai->str1 ? static_cast<uint32_t>(strnlen(ai->str1, kRecordMax)) : 0;
  if (IsClassicHotspotBeginRecord(signature)) {
    if (length < 12 || r.U16(4) != 11 || (r.U32(6) & kHotspotUrl) == 0) return 0;
    ai->found = 1;
    return Rebuild(ai, frame, record, signature, 12, ai->str1, n, 10, 12 + n);
  }
  if (!IsResourceLinkRecord(signature) || length < 26 || r.U16(8) != 1) return 0;
  const uint32_t hint1 = r.ClippedLength(26, r.U16(14));
  const uint32_t head = 26 + hint1 + r.ClippedLength(26 + hint1, r.U16(16));
  ai->found = 1;
  return Rebuild(ai, frame, record, signature, head, ai->str1, n, 12, head + n);
}

// Code 13, the font reads: the text run the record belongs to is described by AlterBracketedText into the third
// scratch buffer; the record leaves the frame's emission (the run is written by AlterBracketedText when at all).
NotesStatus FontReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                           execframe_info* frame) {
  if (ai->found) return 0;
  // Right-to-left runs (CDBIDI_TEXT) are text runs as CDTEXT ones are.
  bool textBegin = signature == SIG_CD_BEGIN && IsTextRunRecord(BracketedSignature(record, length));
  if (!IsTextRunRecord(signature) && !IsTextEffectRecord(signature) && !textBegin) return 0;
  frame->emit_length = 0;
  return AlterBracketedText(record, signature, length, ai);
}

}  // namespace

void ListPropertyWorkers(executorworkers_info* table) {
  struct Entry {
    AlterActionCode code;
    ExecutorActionFn worker;
  };
  static const Entry kWorkers[] = {
      {5, PopupReadWorker},          {7, SectionTitleReadWorker}, {9, TextReadWorker},
      {13, FontReadWorker},          {16, AnchorReadWorker},       {18, BorderReadWorker},
      {20, ActionFormulaReadWorker}, {22, ButtonReadWorker},       {24, HideReadWorker},
      {26, PabIdReadWorker},         {27, StyleNameReadWorker},    {41, RowLabelReadWorker},
      {43, TargetReadWorker},        {61, BlobReadWorker},         {63, BlobReadWorker},
      {6, PopupWriteWorker},         {8, SectionTitleWriteWorker}, {10, TextWriteWorker},
      {17, AnchorWriteWorker},       {19, BorderWriteWorker},      {21, ActionFormulaWriteWorker},
      {23, ButtonWriteWorker},       {25, HideWriteWorker},        {42, RowLabelWriteWorker},
      {44, TargetWriteWorker},       {48, PassthruWriteWorker},    {55, UrlWriteWorker},
      {14, ParagraphStyleReadWorker}, {15, LinkReadWorker},        {87, ResourceNameReadWorker},
  };
  for (const Entry& e : kWorkers) table->code[e.code] = e.worker;
}
