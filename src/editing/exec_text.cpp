// The executor's text, font, paragraph and removal actions.
#include "editing/exec_text.h"

#include <cstdlib>
#include <cstring>

#include "richtext/fontspec.h"
#include "chunk/chunktype.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/bracketed.h"
#include "editing/executor.h"
#include "editing/insert_start_hide.h"
#include "editing/recfield.h"
#include "platform/formula/formula.h"
#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "richtext/rtitemi.h"
#include "richtext/textsearch.h"
#include "session/log.h"
#include "session/lsxsessi.h"

namespace {

// Applies one alter action to one rich-text record per call: searching, replacing, changing fonts
// or paragraph settings, or dropping content. PerformTextAction picks the branch by action code;
// it sets *emitLength to 0 when the record has been written here, passed to AlterBracketedText or
// dropped, and otherwise leaves that value alone. Replacements outside text runs go through
// ReplaceInRecord, which builds new bytes in a Replaced and has the record written with corrected
// lengths. Paragraph changes share the session's writer table of saved definitions: an entry's
// position gives the new paragraph id, so entries must be added in order and keep their places.
constexpr const char* kLabel = "exec_text";
constexpr AlterActionCode kContainsText = 2305;
constexpr AlterActionCode kChangeFont = 2363;
constexpr AlterActionCode kChangeParagraph = 2364;
constexpr AlterActionCode kRemove = 2366;
constexpr AlterActionCode kFontInUse = 2368;
constexpr AlterActionCode kHighlight = 2372;
constexpr AlterActionCode kHighlightText = 2373;
constexpr AlterActionCode kRemoveLinkColour1 = 2387;
constexpr AlterActionCode kRemoveLinkColour2 = 2388;
constexpr AlterActionCode kReplaceQuick = 2392;
constexpr AlterActionCode kSearch = 2398;
constexpr AlterActionCode kReplaceMatched = 2399;

// Scope bits of the replace actions.
constexpr uint32_t kScopeText = 0x01, kScopeNonText = 0x02, kScopeFormula = 0x04, kScopeHideWhen = 0x08,
                   kScopeURL = 0x10;
// Longest record the writer takes.
constexpr uint32_t kRecordLimit = 0xFFFF;

// Text records: CDTEXT and the right-to-left CDBIDI_TEXT (same fields), and the brackets that name either.
bool IsTextRecord(uint16_t signature) { return signature == SIG_CD_TEXT || signature == SIG_CD_BIDI_TEXT; }

// A bracket counts as a text bracket when the signature it carries names a text record, so a BEGIN
// around a button, for instance, gives false.
bool IsTextBracket(uint16_t signature, const uint8_t* record, uint32_t length, uint16_t bracket) {
  return signature == bracket && IsTextRecord(BracketedSignature(record, length));
}

// Among brackets only BEGIN is accepted; a lone END bracket gives false, and PerformTextAction
// then does not hand it to AlterBracketedText as a run.
bool IsTextRunRecord(uint16_t signature, const uint8_t* record, uint32_t length) {
  if (IsTextRecord(signature) || IsTextEffectRecord(signature)) return true;
  return IsTextBracket(signature, record, length, SIG_CD_BEGIN);
}

// ---- replacing inside non-text records ----

// A growable result of one replacement: the new bytes of the replaced part.
struct Replaced {
  // Owned by the struct and obtained from malloc, because the destructor calls free. Pass the
  // struct by pointer or reference: a plain copy would free the same buffer twice.
  char* data = nullptr;
  uint32_t length = 0;
  ~Replaced() { std::free(data); }
};

// Replaces every match in the text part as text. false when nothing matched or the result could not be made.
bool ReplaceAsText(alter_info* ai, const char* part, uint32_t partLength, Replaced* out) {
  // ReplaceWildcardText takes a 16-bit length, so the part is cut to 65535 bytes first, and the
  // comparison at the end uses the same cut length.
  if (partLength > 0xFFFF) partLength = 0xFFFF;
  const uint32_t capacity = kRecordLimit + 1;
  out->data = static_cast<char*>(std::malloc(capacity));
  if (out->data == nullptr) return false;
  int32_t n = ReplaceWildcardText(part, static_cast<uint16_t>(partLength), ai, out->data, capacity);
  if (n < 0) return false;
  out->length = static_cast<uint32_t>(n);
  // A change is judged by the resulting bytes, not by whether a match was found. Replacing "abc"
  // with "abc" gives false, and the record is then not rewritten or marked as modified.
  return out->length != partLength || std::memcmp(out->data, part, partLength) != 0;
}

// A compiled formula replaced as text: decompiled, replaced, compiled again. A failing platform call keeps the
// record as it was (its status is given back).
bool ReplaceAsFormula(alter_info* ai, const uint8_t* compiled, uint32_t compiledLength, Replaced* out,
                      NotesStatus* status) {
  DHANDLE textHandle = NULLHANDLE;
  WORD textLength = 0;
  *status = NotesDecompileFormula(compiled, compiledLength, &textHandle, &textLength);
  if (*status != 0) return false;
  const char* text = static_cast<const char*>(NotesLockHandle(textHandle));
  Replaced replacedText;
  bool changed = text != nullptr && ReplaceAsText(ai, text, textLength, &replacedText);
  NotesUnlockHandle(textHandle);
  NotesFreeHandle(textHandle);
  if (!changed) return false;
  DHANDLE formula = NULLHANDLE;
  WORD formulaLength = 0;
  *status = NotesCompileFormula(replacedText.data, replacedText.length, &formula, &formulaLength, nullptr);
  if (*status != 0) return false;
  const void* bytes = NotesLockHandle(formula);
  // At least one byte is requested because malloc(0) may return null, which the next line would
  // take for a failed allocation.
  out->data = static_cast<char*>(std::malloc(formulaLength ? formulaLength : 1));
  bool ok = bytes != nullptr && out->data != nullptr;
  if (ok) {
    std::memcpy(out->data, bytes, formulaLength);
    out->length = formulaLength;
  }
  NotesUnlockHandle(formula);
  NotesFreeHandle(formula);
  return ok;
}

// Writes the record rebuilt from head bytes, the new part and the tail bytes; the length word (at byte 2, word
// records) counts a pad byte when pad is set. 263 when the result would not fit a record.
NotesStatus WriteRebuilt(alter_info* ai, uint16_t signature, const uint8_t* head, uint32_t headLength,
                         const Replaced& part, const uint8_t* tail, uint32_t tailLength, bool pad,
                         size_t lengthFieldOffset, int64_t lengthFieldValue) {
  // The sum is formed in 64 bits so that adding three 32-bit lengths cannot wrap and slip under
  // the record limit.
  uint64_t total = static_cast<uint64_t>(headLength) + part.length + tailLength;
  // With a 12-byte head, a 7-byte part and no tail the total is 19, and padding makes it 20. An
  // even total is left as it is.
  uint64_t padded = (pad && (total & 1)) ? total + 1 : total;
  if (padded > kRecordLimit) return kAlterNoMemory;
  memblock_info* block = AllocTrackedBlock(ai->session, __LINE__, kLabel, static_cast<uint32_t>(padded + 1), 1);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) ReleaseTrackedBlock(ai->session, block);
    return kAlterNoMemory;
  }
  auto* rec = static_cast<uint8_t*>(block->data);
  std::memcpy(rec, head, headLength);
  if (part.length) std::memcpy(rec + headLength, part.data, part.length);
  if (tailLength) std::memcpy(rec + headLength + part.length, tail, tailLength);
  // This word takes the padded size while the separate data length below takes the size without
  // the pad. In the 12 + 7 case the word at byte 2 becomes 20 and the field at lengthFieldOffset
  // becomes 7, so a reader can tell data from padding.
  le::PutU16(rec, 2, static_cast<uint16_t>(padded));
  // A negative value means that the record has no separate data length; its variable part simply
  // runs to the end of the record.
  if (lengthFieldValue >= 0) le::PutU16(rec, lengthFieldOffset, static_cast<uint16_t>(lengthFieldValue));
  NotesStatus status = WriteRunRecord(ai, rec, signature, static_cast<uint32_t>(padded));
  ReleaseTrackedBlock(ai->session, block);
  MarkItemModified(ai);
  return status;
}

// Replace actions on records other than text. Returns true when the record was handled (written here).
bool ReplaceInRecord(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                     NotesStatus* status) {
  // Without a text to find there is nothing to replace, and the record is reported as not handled.
  if (ai->str2 == nullptr || ai->n2 == 0) return false;
  const uint32_t scope = ai->n3;
  RecordView v(record, length);
  Replaced r;
  switch (signature) {
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN: {
      const uint16_t type = v.U16(4);
      const uint32_t flags = v.U32(6);
      const uint32_t dataLength = v.ClippedLength(12, v.U16(10));
      // For a record shorter than 12 bytes the pointer stops at the record's end, so it stays
      // valid until the length test below gives up.
      const uint8_t* data = record + (length >= 12 ? 12 : length);
      bool changed = false;
      // The order and the flag masks decide which scope owns a hotspot. Type 11 with flag 0x1000
      // set and 0x10 clear is changed under the URL scope alone, since the next branch requires
      // both flags clear. Type 3, or a hotspot of another type with 0x10 set, holds a formula and
      // needs the formula scope.
      if ((scope & kScopeURL) && type == 11 && (flags & 0x1000) && !(flags & 0x10)) {
        changed = ReplaceAsText(ai, reinterpret_cast<const char*>(data), dataLength, &r);
      } else if ((scope & kScopeNonText) && !(flags & 0x1010) && (type == 1 || type == 11 || type == 22)) {
        changed = ReplaceAsText(ai, reinterpret_cast<const char*>(data), dataLength, &r);
      } else if ((scope & kScopeFormula) && (type == 3 || (flags & 0x10))) {
        changed = ReplaceAsFormula(ai, data, dataLength, &r, status);
        if (*status != 0) return false;
      }
      if (!changed || length < 12) return false;
      uint8_t head[12];
      // The flags are edited on a copy of the fixed 12 bytes, so the caller's record stays as it
      // was.
      std::memcpy(head, record, 12);
      if (r.length > 0xFFFF) return false;
      le::PutU32(head, 6, flags & ~0x10000u);
      *status = WriteRebuilt(ai, signature, head, 12, r, nullptr, 0, true, 10, r.length);
      return true;
    }
    case SIG_CD_HREF:
    case SIG_CD_HREF2:
    case SIG_CD_TABLECELL_HREF:
    case SIG_CD_TABLECELL_HREF2: {
      if (!(scope & (kScopeNonText | kScopeURL)) || v.U16(8) != 1 || length < 26) return false;
      // Two further length words, at bytes 14 and 16, describe bytes lying between the fixed part
      // and the data. With 4 and 6 there, the data starts at 26 + 10 = 36. Those ten bytes travel
      // unchanged as part of the head.
      const uint32_t hints = static_cast<uint32_t>(v.U16(14)) + v.U16(16);
      const uint32_t start = 26 + hints;
      if (start > length) return false;
      const uint32_t dataLength = v.ClippedLength(start, v.U16(12));
      const uint8_t* data = record + start;
      bool changed = (v.U32(4) & 1) ? ReplaceAsFormula(ai, data, dataLength, &r, status)
                                    : ReplaceAsText(ai, reinterpret_cast<const char*>(data), dataLength, &r);
      if (*status != 0 || !changed) return false;
      const uint32_t tailStart = start + dataLength;
      // The record's own length word (at most its real bytes) decides where the following bytes end.
      uint32_t own = le::U16(record, 2);
      if (own > length) own = length;
      // Bytes after the data are carried over behind the new part. With an own length of 50, a
      // start of 36 and 10 data bytes, the tail starts at 46 and is 4 bytes long. An own length at
      // or before the tail start gives no tail.
      const uint32_t tailLength = own > tailStart ? own - tailStart : 0;
      *status = WriteRebuilt(ai, signature, record, start, r, record + tailStart, tailLength, true, 12, r.length);
      return true;
    }
    case SIG_CD_BAR: {
      if (length < 12) return false;
      const uint32_t barFlags = v.U32(4);
      const bool formula = (barFlags & 0x2000) != 0;
      // The bar's title is either text or a formula, and the scope must include the matching kind:
      // the non-text scope for a plain title, the formula scope for a formula.
      if (!((scope & kScopeNonText) && !formula) && !((scope & kScopeFormula) && formula)) return false;
      // Flag 0x4000000 moves the title two bytes further on. The title has no length field, so it
      // takes the rest of the record.
      const uint32_t start = (barFlags & 0x4000000) ? 14 : 12;
      if (start >= length) return false;
      const uint32_t titleLength = length - start;
      if (titleLength == 0) return false;
      bool changed = formula ? ReplaceAsFormula(ai, record + start, titleLength, &r, status)
                             : ReplaceAsText(ai, reinterpret_cast<const char*>(record + start), titleLength, &r);
      if (*status != 0 || !changed) return false;
      *status = WriteRebuilt(ai, signature, record, start, r, nullptr, 0, true, 0, -1);
      return true;
    }
    case SIG_CD_PABHIDE: {
      // The formula fills the record from byte 14 on, so a record of 14 bytes or fewer has none to
      // replace.
      if (!(scope & kScopeHideWhen) || length <= 14) return false;
      bool changed = ReplaceAsFormula(ai, record + 14, length - 14, &r, status);
      if (*status != 0 || !changed) return false;
      *status = WriteRebuilt(ai, signature, record, 14, r, nullptr, 0, false, 0, -1);
      return true;
    }
    case SIG_CD_BUTTON: {
      if (!(scope & kScopeNonText) || length <= 16) return false;
      bool changed = ReplaceAsText(ai, reinterpret_cast<const char*>(record + 16), length - 16, &r);
      if (!changed) return false;
      *status = WriteRebuilt(ai, signature, record, 16, r, nullptr, 0, false, 0, -1);
      return true;
    }
    case SIG_CD_TABLELABEL: {
      if (!(scope & kScopeNonText) || length < 5) return false;
      // The label field starts at byte 4 and takes up to 128 bytes, but no more than the record
      // holds. A 24-byte record gives a room of 20.
      const uint32_t room = length - 4 < 128 ? length - 4 : 128;
      const uint32_t labelLength = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(record + 4), room));
      bool changed = ReplaceAsText(ai, reinterpret_cast<const char*>(record + 4), labelLength, &r);
      if (!changed) return false;
      // Written back in place, cut to 127 characters, on a copy of the record.
      memblock_info* block = AllocTrackedBlock(ai->session, __LINE__, kLabel, length, 0);
      if (block == nullptr || block->data == nullptr) {
        if (block != nullptr) ReleaseTrackedBlock(ai->session, block);
        *status = kAlterNoMemory;
        return true;
      }
      auto* rec = static_cast<uint8_t*>(block->data);
      std::memcpy(rec, record, length);
      uint32_t n = r.length < 127 ? r.length : 127;
      // One byte of the room is kept for the terminating zero: with a room of 20 at most 19 bytes
      // are copied. The record's size does not change here, unlike in the cases that go through
      // WriteRebuilt.
      if (n > room - 1) n = room - 1;
      // Clearing the whole field first supplies the terminator and removes what is left of a
      // longer old label.
      std::memset(rec + 4, 0, room);
      std::memcpy(rec + 4, r.data, n);
      *status = WriteRunRecord(ai, rec, signature, length);
      ReleaseTrackedBlock(ai->session, block);
      MarkItemModified(ai);
      return true;
    }
    default:
      return false;
  }
}

// ---- buttons and section bars under ChangeFont / Highlight ----

bool RefontButtonOrBar(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                       NotesStatus* status) {
  // The font id sits at byte 12 in a button and at byte 8 in a bar; the length test that follows
  // covers its four bytes.
  const size_t fontOffset = signature == SIG_CD_BUTTON ? 12 : 8;
  if (length < fontOffset + 4 || length > kRecordLimit) return false;
  FONTID font = le::Load<FONTID>(record, fontOffset);
  // Entry 1 of fontspec holds the font to look for, entry 0 the settings to apply. A font that
  // does not match leaves the record unhandled and unwritten.
  if (MatchFontSpec(font, &ai->fontspec[1], &ai->fontspec_flags[1]) != 1) return false;
  uint32_t colour = 0;
  uint16_t colourFlags = 0;
  ApplyFontSpec(&font, &colour, &colourFlags, &ai->fontspec[0], &ai->fontspec_flags[0]);
  memblock_info* block = AllocTrackedBlock(ai->session, __LINE__, kLabel, length + 1, 0);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) ReleaseTrackedBlock(ai->session, block);
    *status = kAlterNoMemory;
    return true;
  }
  auto* rec = static_cast<uint8_t*>(block->data);
  std::memcpy(rec, record, length);
  le::Store(rec, fontOffset, font);
  const bool coloured = signature == SIG_CD_BUTTON ? colour != 0 : (colour != 0 || colourFlags != 0);
  const cdrecord_info* previous = ai->current_node != nullptr ? ai->current_node->previous : nullptr;
  // The colour does not fit in the record itself, so it follows in a COLOR record, with a BEGIN
  // and END pair around both. This is skipped when the preceding record is a BEGIN, or when no
  // preceding record is known; the record is then written alone with its new font.
  if (coloured && previous != nullptr && previous->signature != SIG_CD_BEGIN) {
    *status = WriteBeginRecord(signature, 0, &ai->writer);
    // The four writes depend on their order, and each is made only if the one before it succeeded,
    // so the first error is the one returned.
    if (*status == 0) *status = WriteRunRecord(ai, rec, signature, length);
    if (*status == 0) *status = WriteColorRecord(static_cast<uint8_t>(SIG_CD_COLOR), colour, colourFlags, &ai->writer);
    if (*status == 0) *status = WriteEndRecord(signature, 0, &ai->writer);
  } else {
    *status = WriteRunRecord(ai, rec, signature, length);
  }
  ReleaseTrackedBlock(ai->session, block);
  MarkItemModified(ai);
  return true;
}

// ---- paragraph definitions ----

// The kind of the chunk's last clause (0: Everything).
int LastClauseKind(const alter_info* ai) { return ai->chunk != nullptr ? ai->chunk->last_kind : 0; }

// A zeroed 90-byte copy of a definition (at most its own bytes).
void CopyPab(uint8_t out[kPabRecordSize], const uint8_t* record, uint32_t length) {
  // Fields beyond the end of a short definition read as zero, which lets callers work on a
  // full-size buffer whatever the input length.
  std::memset(out, 0, kPabRecordSize);
  std::memcpy(out, record, length < kPabRecordSize ? length : kPabRecordSize);
}


// 2364 at a paragraph reference: renumber it and write the changed current definition before it.
NotesStatus ChangeAtReference(uint8_t* reference, uint32_t length, alter_info* ai, uint8_t* emitted) {
  // Here emitted stays unset although the status is 0; the caller therefore tests the length again
  // before writing it.
  if (length < 4) return 0;
  std::memcpy(emitted, reference, 4);
  const uint16_t id = le::U16(reference, 2);
  // 1. A definition saved earlier in this run with the reference's id.
  const uint32_t count = ObsoletePabCount(ai);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* saved = WriterTableEntry(ai->session, i);
    if (saved != nullptr && le::U16(saved, 4) == id) {
      // The new id follows from the entry's position, by the same formula as in
      // RenumberDefinition: with a base of 100, entry 3 gives 105. No definition is written on
      // this path, just the reference's new number.
      le::PutU16(emitted, 2, static_cast<uint16_t>(ai->pab_id_base + i + 2));
      return 0;
    }
  }
  // 2. The current definition is saved as it was and takes a new id.
  if (const uint8_t* column = SavedColumnDefinition(ai)) std::memcpy(ai->current_pab, column, kPabRecordSize);
  uint16_t newId = 0;
  // This must come before the settings are applied, so that the table keeps the definition with
  // its old id and old settings.
  NotesStatus saved = RenumberDefinition(ai, ai->current_pab, le::U16(ai->current_pab, 2), &newId);
  if (saved != 0) return saved;
  // Zero means that the list was full: both the reference and the definition then keep their ids,
  // and the run goes on.
  if (newId != 0) {
    ai->highest_pab_id = newId;
    le::PutU16(emitted, 2, newId);
  }
  // 3. The paragraph settings, when the definition meets the run's criteria.
  if (MatchParagraphRequest(&ai->pab_request, ai->current_pab, kPabRecordSize))
    ApplyParagraphRequest(&ai->pab_request, ai->current_pab);
  MarkItemModified(ai);
  // 4.
  return WriteRunRecord(ai, ai->current_pab, SIG_CD_PABDEFINITION, DefinitionWriteLength(ai->current_pab));
}

}  // namespace

// Saves the definition first and stamps the new id into the caller's bytes afterwards. The order
// matters because ChangeAtReference finds saved entries by their old id. A full list is not an
// error: the result is 0 with *newId left at 0. Running out of memory is returned as a failure.
NotesStatus RenumberDefinition(alter_info* ai, uint8_t* definition, uint32_t length, uint16_t* newId) {
  *newId = 0;
  // Taken before saving, this count is the position the new entry will get. With three entries and
  // a base of 100 the new id is 105.
  const uint32_t before = ObsoletePabCount(ai);
  NotesStatus saved = SaveObsoletePab(ai, definition, length, kObsoletePabFull);
  if (saved == kAlterNoMemory) return saved;
  if (saved == 0) {
    *newId = static_cast<uint16_t>(ai->pab_id_base + before + 2);
    le::PutU16(definition, 4, *newId);
  }
  return 0;
}

uint32_t ObsoletePabCount(const alter_info* ai) { return ai && ai->session ? WriterTableCount(ai->session) : 0; }

// Returns 0 when the copy was stored, 1 after reporting that the list is full, and kAlterNoMemory
// when the table refuses it. Callers must keep the last two apart, since a full list lets the run
// continue.
NotesStatus SaveObsoletePab(alter_info* ai, const uint8_t* definition, uint32_t length, const char* fullMessage) {
  const uint32_t limit = WriterTableCapacity() < kObsoletePabLimit ? WriterTableCapacity() : kObsoletePabLimit;
  if (ObsoletePabCount(ai) >= limit) {
    ReportHostMessage(fullMessage);
    return 1;
  }
  uint8_t copy[kPabRecordSize];
  CopyPab(copy, definition, length);
  uint16_t own = le::U16(copy, 2);
  // The record's own length word is used only from 6, enough to include the id at bytes 4 and 5,
  // up to the full size. A word of 200 on a 40-byte definition is replaced by 40; if the given
  // length is itself below 6, the full zero-filled size is stored.
  if (own < 6 || own > kPabRecordSize) own = static_cast<uint16_t>(length < kPabRecordSize ? length : kPabRecordSize);
  if (own < 6) own = kPabRecordSize;
  return AddToWriterTable(ai->session, copy, own) == 0 ? 0 : kAlterNoMemory;
}

// These codes match the cases of PerformTextAction; an action added to one has to be added to the
// other.
int IsTextActionCode(uint16_t action) {
  switch (action) {
    case kContainsText: case kChangeFont: case kChangeParagraph: case kRemove: case kFontInUse: case kHighlight:
    case kHighlightText: case kRemoveLinkColour1: case kRemoveLinkColour2: case kReplaceQuick: case kSearch:
    case kReplaceMatched:
      return 1;
    default:
      return 0;
  }
}

// Status 0 with *emitLength untouched is the result for records that the action does not concern.
// Whichever branch writes a replacement or drops the record must set *emitLength to 0.
NotesStatus PerformTextAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                              uint32_t* emitLength) {
  NotesStatus status = 0;
  const uint16_t action = ai->action;
  switch (action) {
    case kContainsText:
      // Text starts at byte 8, so nine bytes is the shortest record with a character in it. One
      // such record settles the question, and the stop status is returned at once.
      if (IsTextRecord(signature) && length >= 9) {
        if (ai->session->globals) ai->session->globals->match_count += 1;
        return kAlterStopSuccess;
      }
      return 0;

    case kChangeFont:
    case kHighlight:
    case kFontInUse:
    case kHighlightText:
    case kReplaceQuick:
    case kReplaceMatched:
      if (IsTextRunRecord(signature, record, length)) {
        if (action == kFontInUse && ai->found) return 0;
        // The replace actions change text runs only with the TEXT scope.
        if ((action == kReplaceQuick || action == kReplaceMatched) && !(ai->n3 & kScopeText)) return 0;
        *emitLength = 0;
        return AlterBracketedText(record, signature, length, ai);
      }
      if ((action == kChangeFont || action == kHighlight) && ai->n1 != 0 && ai->modifies &&
          (signature == SIG_CD_BUTTON || signature == SIG_CD_BAR)) {
        if (RefontButtonOrBar(record, signature, length, ai, &status)) *emitLength = 0;
        return status;
      }
      if ((action == kReplaceQuick || action == kReplaceMatched) && ai->modifies) {
        if (ReplaceInRecord(record, signature, length, ai, &status)) *emitLength = 0;
        return status;
      }
      return 0;

    case kSearch: {
      if (!IsTextRecord(signature) || length <= 8 || ai->str2 == nullptr || ai->n2 == 0) return 0;
      const uint16_t findLength = static_cast<uint16_t>(strnlen(ai->str2, ai->n2 > 0xFFFF ? 0xFFFF : ai->n2));
      RecordView v(record, length);
      const char* text = reinterpret_cast<const char*>(record) + 8;
      // The characters are the record's length word less the 8 header bytes, clipped to the bytes
      // present. A word of 50 gives at most 42 characters, and a word below 8 gives none.
      const uint32_t total = v.ClippedLength(8, le::U16(record, 2) >= 8 ? le::U16(record, 2) - 8u : 0u);
      const ZeltoRTChunk* chunk = ai->chunk;
      uint32_t pos = 0;
      uint16_t last = 0;
      // The search also ends once fewer characters remain than the previous match had. After a
      // match of 5 that leaves 4 characters, no further attempt is made.
      while (pos < total && total - pos >= last) {
        uint16_t matched = 0;
        const uint32_t remaining = total - pos;
        int32_t at = FindWildcardText(text + pos, static_cast<uint16_t>(remaining > 0xFFFF ? 0xFFFF : remaining),
                                      ai->str2, findLength, ai->text_wildcards, chunk ? chunk->case_sensitive : 0,
                                      chunk ? chunk->accent_sensitive : 1, chunk ? chunk->search_word_boundaries : 0,
                                      chunk ? chunk->regular_expression : 0, &matched,
                                      ai->session->globals ? ai->session->globals->lmbcs_charset : 0);
        // An empty match would leave pos where it is and repeat without end, so it stops the loop,
        // as does a match reaching past the remaining text.
        if (at < 0 || matched == 0 || static_cast<uint32_t>(at) + matched > remaining) break;
        const uint32_t kept = matched < kScratchSize - 1 ? matched : static_cast<uint32_t>(kScratchSize - 1);
        // Each match overwrites the one before, so scratch1 ends up with the record's last match,
        // cut to fit and zero-terminated. Without a match it keeps its earlier content.
        std::memcpy(ai->session->scratch1, text + pos + at, kept);
        ai->session->scratch1[kept] = '\0';
        last = matched;
        pos += static_cast<uint32_t>(at) + matched;
      }
      return 0;
    }

    case kRemoveLinkColour1:
    case kRemoveLinkColour2:
      if (IsTextBracket(signature, record, length, SIG_CD_BEGIN)) {
        *emitLength = 0;
        // The flag lets the COLOR branch below tell a colour that comes after a text bracket from
        // one met before any, which stays. The text record itself matches none of these branches
        // and is kept.
        ai->found = 1;
      } else if (IsTextBracket(signature, record, length, SIG_CD_END)) {
        *emitLength = 0;
      } else if (signature == SIG_CD_COLOR && ai->found) {
        *emitLength = 0;
      }
      return 0;

    case kChangeParagraph: {
      if (IsTableCellRecord(signature)) {
        RecordView cell(record, length);
        const int level = WriterLevel(ai);
        // The row and column are remembered for the current nesting level. The record itself
        // passes on unchanged.
        ai->writer.current_column[level] = cell.U8(3);
        ai->writer.current_row[level] = cell.U8(2);
        return 0;
      }
      if (signature == SIG_CD_PABREFERENCE && LastClauseKind(ai) != 0) {
        uint8_t emitted[4];
        status = ChangeAtReference(record, length, ai, emitted);
        // ChangeAtReference has by now written any new definition, so the reference follows the
        // definition it points to.
        if (status == 0 && ai->modifies && length >= 4) status = WriteRunRecord(ai, emitted, signature, 4);
        *emitLength = 0;
        return status;
      }
      if (signature == SIG_CD_PABDEFINITION) {
        // Written with at most 90 bytes of its own, the length word telling what was written.
        uint8_t copy[kPabRecordSize];
        CopyPab(copy, record, length);
        uint32_t own = length < kPabRecordSize ? length : kPabRecordSize;
        le::PutU16(copy, 2, static_cast<uint16_t>(own));
        // A definition that meets the run's criteria is changed (as a full 90-byte definition); inside a target
        // of a kind it takes a new id and the old one is kept for the paragraphs outside the target. With the
        // list full it keeps its id; the paragraph's reference reports the full list (once per paragraph).
        if (MatchParagraphRequest(&ai->pab_request, copy, own)) {
          const uint32_t limit =
              WriterTableCapacity() < kObsoletePabLimit ? WriterTableCapacity() : kObsoletePabLimit;
          // A new id is needed only when part of the document is targeted. With clause kind 0 the
          // definition is changed under its old id, and references to it stay right without being
          // renumbered.
          if (LastClauseKind(ai) != 0 && ObsoletePabCount(ai) < limit) {
            uint16_t newId = 0;
            NotesStatus saved = RenumberDefinition(ai, copy, own, &newId);
            if (saved != 0) return saved;
            if (newId != 0) ai->highest_pab_id = newId;
          }
          ApplyParagraphRequest(&ai->pab_request, copy);
          // The request may set fields past the end of a short definition, so the full size is
          // written. A 40-byte definition goes out as 90 bytes, zero where neither it nor the
          // request supplied a value.
          own = kPabRecordSize;
          le::PutU16(copy, 2, static_cast<uint16_t>(own));
          MarkItemModified(ai);
        }
        if (ai->modifies) status = WriteRunRecord(ai, copy, signature, own);
        *emitLength = 0;
        return status;
      }
      return 0;
    }

    case kRemove: {
      if (signature == SIG_CD_PABDEFINITION) {
        // The definition is saved before it is dropped. A full list has been reported by then and
        // does not stop the removal; only lack of memory does.
        NotesStatus saved = SaveObsoletePab(ai, record, length, kDeletedPabFull);
        if (saved == kAlterNoMemory) return saved;
        const int level = WriterLevel(ai);
        const uint16_t column = ai->writer.current_column[level];
        // Inside an open table whose first cell has been reached, the definition is also kept for
        // its column. The bound on column protects the fixed-size columns array.
        if (level > 0 && ai->writer.table_open[level] && !ai->writer.awaiting_first_cell[level] &&
            column < kWriterColumns)
          CopyPab(ai->writer.table_state[level].columns[column], record, length);
      }
      if (RemovalKeepsRecord(ai, signature)) return 0;  // the container stays
      *emitLength = 0;
      return 0;
    }

    default:
      return 0;
  }
}

// Returns the length of the result, or -1 on failure. The find text comes from str2 and the
// replacement from str1, where null means replacing with nothing.
int32_t ReplaceWildcardText(const char* text, uint16_t textLength, alter_info* ai, char* out, uint32_t capacity) {
  if (ai == nullptr || ai->session == nullptr) return -1;
  LSXLsiSession* session = ai->session;
  // Without a buffer from the caller the result goes to the session's scratch2, where the next
  // such call overwrites it.
  if (out == nullptr) {
    out = session->scratch2;
    capacity = sizeof session->scratch2;
  }
  const char* find = ai->str2;
  uint16_t findLength = static_cast<uint16_t>(ai->n2);
  if (find != nullptr && findLength == 0) findLength = static_cast<uint16_t>(strnlen(find, 0xFFFF));
  const char* replacement = ai->str1 != nullptr ? ai->str1 : "";
  const int matchedLength = ai->action == kAlterReplaceMatchedLength;
  // The replacement's own length bounds every length the action gives.
  const uint16_t ownLength = static_cast<uint16_t>(strnlen(replacement, 0xFFFF));
  uint16_t replacementLength = matchedLength ? ownLength : static_cast<uint16_t>(ai->n1);
  // For a three-character replacement, n1 of 2 uses two characters, while 0 or 5 uses all three.
  // The length can therefore not run past the text's end.
  if (replacementLength == 0 || replacementLength > ownLength) replacementLength = ownLength;
  textreplace_options options{};
  options.wildcards = ai->text_wildcards;
  options.charset = NotesGetLmbcsCharset();
  // A character set recorded in the session's globals takes precedence over the platform's; zero
  // there means that none is set.
  if (session->globals != nullptr && session->globals->lmbcs_charset != 0)
    options.charset = session->globals->lmbcs_charset;
  if (ai->chunk != nullptr) {
    options.case_sensitive = ai->chunk->case_sensitive;
    options.accent_sensitive = ai->chunk->accent_sensitive;
    options.whole_words = ai->chunk->search_word_boundaries;
    options.regular_expression = ai->chunk->regular_expression;
  }
  uint32_t length = 0;
  NotesStatus st = ReplaceWildcardTextInto(text, textLength, find, findLength, replacement, replacementLength,
                                           matchedLength, options, out, capacity, &length, session->scratch1,
                                           sizeof session->scratch1);
  if (st != NOERROR) return -1;
  return static_cast<int32_t>(length);
}
