// Workers of the chunk property actions (see exec_props.h).
#include "editing/exec_props.h"

#include <cstring>

#include "editing/alterinfo.h"
#include "editing/bracketed.h"
#include "editing/executor.h"
#include "editing/recfield.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "session/lsxsessi.h"

namespace {

// Bytes the workers fill into the session's shared text at most.
constexpr uint32_t kSharedTextFill = 65340;
// A value in a 4,096-byte scratch buffer is cut to this many bytes.
constexpr uint32_t kScratchFill = kScratchSize - 1;

constexpr uint32_t kHotspotFormula = 0x10;
constexpr uint32_t kHotspotNoBorder = 0x08;
constexpr uint32_t kBarHasColor = 0x04000000;

bool IsHotspotBegin(uint16_t signature) {
  return signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN;
}
bool IsTextRun(uint16_t signature) { return signature == SIG_CD_TEXT || signature == SIG_CD_BIDI_TEXT; }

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
  if (ai->found || !IsHotspotBegin(signature) || length < 13) return 0;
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
  if (ai->found || !IsTextRun(signature) || length <= 8) return 0;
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
  if (ai->found || !IsHotspotBegin(signature)) return 0;
  RecordView r(record, length);
  std::strcpy(ai->session->scratch1, (r.U32(6) & kHotspotNoBorder) != 0 ? "FALSE" : "TRUE");
  ai->found = 1;
  return 0;
}

bool HasActionFormula(const RecordView& r) { return r.U16(4) == 3 || (r.U32(6) & kHotspotFormula) != 0; }

// Code 20: the compiled formula of the first button or formula hotspot.
NotesStatus ActionFormulaReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                    execframe_info*) {
  if (ai->found || !IsHotspotBegin(signature)) return 0;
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

// Code 13, the font reads: the text run the record belongs to is described by AlterBracketedText into the third
// scratch buffer; the record leaves the frame's emission (the run is written by AlterBracketedText when at all).
NotesStatus FontReadWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                           execframe_info* frame) {
  if (ai->found) return 0;
  bool textBegin = signature == SIG_CD_BEGIN && BracketedSignature(record, length) == SIG_CD_TEXT;
  if (signature != SIG_CD_TEXT && signature != SIG_CD_TEXTEFFECT && !textBegin) return 0;
  frame->emit_length = 0;
  return AlterBracketedText(record, signature, length, ai);
}

}  // namespace

void InstallPropertyWorkers() {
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
  };
  for (const Entry& e : kWorkers)
    if (GetPropertyActionWorker(e.code) == nullptr) SetPropertyActionWorker(e.code, e.worker);
}
