// Workers of the field, editor and render-preparation actions (see exec_fields.h).
#include "editing/exec_fields.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "builders/fielddisplay.h"
#include "builders/hotspot.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/exec_links.h"
#include "editing/executor.h"
#include "editing/recfield.h"
#include "platform/formula/formula.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/cdwriter.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Changes the records of a rich-text chunk one at a time as a run walks them, through four workers
// with one signature. A worker either patches the record in place and marks the item modified, or
// writes its own records to the run and sets the frame's emit_length to 0 so that the old record
// is dropped. What one call must tell a later one lies in alter_info (field_switch,
// field_keep_through) or in a node's kRecordRemoveWhenReached flag, so records must arrive in list
// order. A field's display text travels in the session's shared text, filled first and then
// printed or used up by the writers.
constexpr const char* kLabel = "exec_fields";
// ExpandPabWorker's last write is 4 bytes at offset 86, so a slot needs 86 + 4 = 90 bytes.
constexpr uint32_t kFullPabLength = 90;
// Size of the block in which a keyword record is built. It lies below kRecordLimit, so a record
// that fits the block also fits the 16-bit length word.
constexpr uint32_t kWorkBlock = 65406;
constexpr uint32_t kRecordLimit = 0xFFFF;
constexpr uint16_t kTypeRichText = 1;
constexpr uint16_t kTypeMimePart = 25;
// The last fixed word PartsOf reads is at 34; the formulas, name, description and list follow from
// 36 on.
constexpr uint32_t kFieldFixed = 36;

// ---- CDFIELD layout ----

struct FieldParts {
  // Offsets count from the start of the record. Only the lengths are clipped; name_at and list_at
  // are plain sums.
  uint32_t name_at = 0;
  uint32_t name_length = 0;
  uint32_t description_length = 0;
  uint32_t list_at = 0;        // the text-value list
  uint32_t list_length = 0;
};

// The variable parts of a CDFIELD, each clipped to the record.
FieldParts PartsOf(const RecordView& r) {
  FieldParts p;
  // The three formula lengths are added in 32 bits, since together they can exceed 65535. With
  // lengths 10, 0 and 6 the name starts at 36 + 16 = 52; a name of 8 and a description of 4 then
  // put the list at 64.
  const uint32_t formulas = static_cast<uint32_t>(r.U16(22)) + r.U16(24) + r.U16(28);
  p.name_at = kFieldFixed + formulas;
  p.name_length = r.ClippedLength(p.name_at, r.U16(30));
  p.description_length = r.ClippedLength(p.name_at + p.name_length, r.U16(32));
  p.list_at = p.name_at + p.name_length + p.description_length;
  p.list_length = r.ClippedLength(p.list_at, r.U16(34));
  return p;
}

// A field's bracket may carry either signature, so the test for the opening record and the one for
// the closing record both come here.
bool IsFieldBracket(uint16_t bracketed) { return bracketed == SIG_CD_FIELD || bracketed == SIG_CD_EMBEDDEDCTL; }

// One entry of a text list (count word, length words, texts), read within n bytes.
struct ListEntry {
  // Points into the list that was read, without a terminating zero; it is valid only while that
  // buffer is.
  const uint8_t* text;
  uint16_t length;
};
// The texts follow the length words without gaps. For the texts "abc" and "d" the count is 2, the
// lengths are 3 and 1, the texts start at 2 + 2 * 2 = 6 and 9, and n must be at least 10. A count
// of 0 is a valid empty list. On false the vector may already hold the entries read before the
// list ran out, so callers must not use it then.
bool ReadTextList(const uint8_t* list, uint32_t n, std::vector<ListEntry>* out) {
  out->clear();
  if (list == nullptr || n < 2) return false;
  const uint16_t count = le::U16(list, 0);
  // A 64-bit position, so that adding a length cannot wrap past n.
  uint64_t at = 2 + 2ull * count;
  if (at > n) return false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t length = le::U16(list, 2 + 2u * i);
    if (at + length > n) return false;
    out->push_back({list + at, length});
    at += length;
  }
  return true;
}

// ---- code 69: full-size paragraph definitions ----

NotesStatus ExpandPabWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                            execframe_info* frame) {
  // Definitions of 90 bytes or more pass as they are, which also keeps the copy below inside the
  // slot.
  if (signature != SIG_CD_PABDEFINITION || length >= kFullPabLength) return 0;
  // The bytes the short record did not have become 0 in the longer one.
  uint8_t slot[kFullPabLength] = {};
  std::memcpy(slot, record, length);
  le::PutU16(slot, 2, kFullPabLength);
  // The other bits of this word survive; where the old record ended before offset 68 the word was
  // padded with 0 and becomes 0x8000 alone.
  le::PutU16(slot, 68, static_cast<uint16_t>(le::U16(slot, 68) | 0x8000));
  le::PutU32(slot, 82, 1);
  le::PutU32(slot, 86, 4);
  NotesStatus status = WriteRunRecord(ai, slot, SIG_CD_PABDEFINITION, kFullPabLength);
  if (status != 0) return status;
  // The longer copy is already in the output, so the short original must not follow it.
  frame->emit_length = 0;
  return 0;
}

// ---- code 71: rich-text fields to the web editor ----

constexpr uint32_t kExtUsesEditor = 0x00010000;
// Cleared together with kExtUsesEditor when n1 is nonzero, even where that other bit was not set.
constexpr uint32_t kExtEditorBit = 0x00000040;

// Works over two records: the CDEXTFIELD comes first and decides, field_switch carries the
// decision, and the next CDFIELD uses it up. With n1 zero the field keeps its name and is only
// announced to the editor; with n1 nonzero the flags are cleared and the field is rewritten under
// a longer name. Either way scratch1 ends up with the name used.
NotesStatus EditorSwitchWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                               execframe_info* frame) {
  if (signature == SIG_CD_EXTFIELD) {
    // The flags word takes the bytes 8 to 11.
    if (length < 12) return 0;
    uint32_t flags = le::U32(record, 8);
    if ((flags & kExtUsesEditor) != 0) {
      ai->field_switch = 1;
      if (ai->n1 != 0) flags &= ~kExtUsesEditor;
    } else {
      // An extension record without the bit cancels a decision still waiting from an earlier one.
      ai->field_switch = 0;
    }
    if (ai->n1 != 0) flags &= ~kExtEditorBit;
    le::PutU32(record, 8, flags);
    MarkItemModified(ai);
    return 0;
  }
  if (signature != SIG_CD_FIELD || !ai->field_switch || length < kFieldFixed) return 0;
  // Cleared before the work, so that one decision serves one field even when a step below fails.
  ai->field_switch = 0;
  RecordView r(record, length);
  const FieldParts p = PartsOf(r);
  std::vector<uint8_t> renamed;
  const uint8_t* name = record + p.name_at;
  uint32_t nameLength = p.name_length;
  NotesStatus status = 0;
  if (ai->n1 != 0) {
    // The name gets "_EF" and a zero byte; what follows it (description, text-value list) moves up by 4.
    if (length + 4 > kRecordLimit || p.name_length + 4 > 0xFFFF) return kAlterNoMemory;
    // The new bytes go in right behind the name. A 60-byte record with a 5-byte name at 36 is
    // copied up to 41, gets 4 bytes there and takes the rest after them: its length word becomes
    // 64, its name length 9.
    const uint32_t nameEnd = p.name_at + p.name_length;
    renamed.reserve(length + 5);
    renamed.assign(record, record + nameEnd);
    renamed.insert(renamed.end(), {'_', 'E', 'F', '\0'});
    renamed.insert(renamed.end(), record + nameEnd, record + length);
    le::PutU16(renamed.data(), 2, static_cast<uint16_t>(length + 4));
    le::PutU16(renamed.data(), 30, static_cast<uint16_t>(p.name_length + 4));
    // Taken after the last insert, because an insert may move the vector's bytes.
    name = renamed.data() + p.name_at;
    nameLength = p.name_length + 4;
    // A failure here does not stop the rewriting; the status is kept and returned at the end.
    status = NotesAppendTextListEntry(ai->note, "$Fields", reinterpret_cast<const char*>(name),
                                      static_cast<uint16_t>(nameLength), 0);
    // The rebuilt record goes out now (the buffer does not outlive this call); the old one is dropped.
    NotesStatus written = WriteRunRecord(ai, renamed.data(), SIG_CD_FIELD, static_cast<uint32_t>(renamed.size()));
    frame->emit_length = 0;
    if (written != 0) return written;
    MarkItemModified(ai);
  }
  // Without a chunk or an item there is nothing to set the editor up on, and the name is still
  // reported below.
  ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
  if (item != nullptr) {
    NotesStatus editor = item->SetupAlternateEditor("CKeditor", reinterpret_cast<const char*>(name),
                                                    static_cast<uint16_t>(nameLength), "DrovantixDefault");
    // The first failure is the one returned.
    if (status == 0) status = editor;
  }
  char* out = ai->session->scratch1;
  // The length stops at the zero byte added to the name and leaves room for the terminator.
  const uint32_t shown = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(name),
                                                       nameLength < kScratchSize - 1 ? nameLength : kScratchSize - 1));
  std::memcpy(out, name, shown);
  out[shown] = '\0';
  return status;
}

// ---- code 72: a MIME field becomes a rich-text field ----

NotesStatus MimeSwitchWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info*) {
  // N1 is the length of the name in str1.
  if (signature != SIG_CD_FIELD || length < kFieldFixed || ai->str1 == nullptr) return 0;
  RecordView r(record, length);
  if (r.U16(6) != kTypeMimePart || r.U16(30) != ai->n1) return 0;
  const FieldParts p = PartsOf(r);
  // The record's own length word was compared above; this second test drops a name that the end of
  // the record cuts short. The strnlen makes sure str1 really has n1 characters before the
  // comparison reads them.
  if (p.name_length != ai->n1 || strnlen(ai->str1, ai->n1) != ai->n1) return 0;
  if (NoCaseCmpN(reinterpret_cast<const char*>(record + p.name_at), ai->str1, ai->n1) != 0) return 0;
  // The type word alone changes and the record keeps its length, so it can be patched in place.
  le::PutU16(record, 6, kTypeRichText);
  MarkItemModified(ai);
  return 0;
}

// ---- code 88: fields as their values ----

struct FieldNodes {
  // These point to nodes of the chunk's list and own nothing; a part the field does not have stays
  // null.
  cdrecord_info* begin = nullptr;
  cdrecord_info* field = nullptr;
  cdrecord_info* control = nullptr;  // CDEMBEDDEDCTL
  cdrecord_info* ext = nullptr;      // 0xFFB0
  cdrecord_info* ext2 = nullptr;     // 0xFFFE
  cdrecord_info* end = nullptr;
};

// Looks ahead from the first record of a field and gathers its parts in whatever order they come;
// a second record of a kind replaces the first. The bracket's end closes the search. So does a
// text run or a paragraph, which keeps a field without a bracket from taking the parts of one
// further on; end then stays null.
FieldNodes CollectField(cdrecord_info* from) {
  FieldNodes f;
  if (from->signature == SIG_CD_BEGIN) f.begin = from;
  for (cdrecord_info* n = from; n != nullptr && n->length != 0; n = n->next) {
    const uint16_t s = n->signature;
    if (s == SIG_CD_FIELD) f.field = n;
    else if (s == SIG_CD_EMBEDDEDCTL) f.control = n;
    else if (s == SIG_CD_EXTFIELD) f.ext = n;
    else if (s == SIG_CD_EXT2FIELD) f.ext2 = n;
    else if (s == SIG_CD_END && IsFieldBracket(BracketedSignature(n->data, n->length))) {
      f.end = n;
      break;
    } else if (s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT || s == SIG_CD_PARAGRAPH) {
      break;
    }
  }
  return f;
}

// Without the extension record the word reads as 0, so each flag tested in it counts as not set.
uint32_t ExtWord(const cdrecord_info* ext, size_t offset) {
  return ext != nullptr ? RecordView(ext->data, ext->length).U32(offset) : 0;
}

// A choice is marked when its alias (after the first "|", else the whole text) is one of the display text's
// comma-separated values.
bool ChoiceShown(const ListEntry& e, const char* shown, uint16_t shownLength) {
  const uint8_t* bar = static_cast<const uint8_t*>(std::memchr(e.text, '|', e.length));
  const uint8_t* alias = bar != nullptr ? bar + 1 : e.text;
  // For "Red|R" the bar is at 3, the alias starts at 4 and its length is 5 - 4 = 1.
  const uint16_t aliasLength = static_cast<uint16_t>(e.length - (alias - e.text));
  return IsInCommaList(shown, shownLength, reinterpret_cast<const char*>(alias), aliasLength) != 0;
}

// Fills the choice part of the keyword record (marks from 12, then the list); false when it does not fit.
bool PutChoices(uint8_t* block, const uint8_t* list, uint32_t listLength, const std::vector<ListEntry>& entries,
                const char* shown, uint16_t shownLength, uint32_t* recordLength) {
  // Two choices "Yes" and "No" make a list of 2 + 4 + 5 = 11 bytes; the marks take offsets 12 and
  // 13, the list starts at 14, and the record length is 14 + 2 + 11 = 27. The size is tested
  // before the first write, so a refusal leaves the block as it was.
  const uint64_t total = 14ull + entries.size() + listLength;
  if (total > kWorkBlock || total > kRecordLimit) return false;
  le::PutU16(block, 8, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) block[12 + i] = ChoiceShown(entries[i], shown, shownLength) ? '1' : '0';
  std::memcpy(block + 12 + entries.size(), list, listLength);
  *recordLength = static_cast<uint32_t>(total);
  return true;
}

// The choices of a keyword field without a stored list: its compiled keyword formula evaluated on the note.
bool FormulaChoices(const uint8_t* compiled, uint32_t compiledLength, NOTEHANDLE note, uint8_t* block,
                    const char* shown, uint16_t shownLength, uint32_t* recordLength) {
  // A false result leaves the caller with a keyword record without choices.
  if (compiled == nullptr || compiledLength == 0) return false;
  FORMULAHANDLE compute = 0;
  if (NotesFormulaBegin(0, compiled, compiledLength, &compute) != 0) return false;
  DHANDLE result = NULLHANDLE;
  DWORD resultLength = 0;
  bool ok = false;
  if (NotesFormulaEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) == 0) {
    const uint8_t* value = static_cast<const uint8_t*>(NotesLockHandle(result));
    std::vector<ListEntry> entries;
    // The value opens with a type word, here that of a text list; the list itself starts 2 bytes
    // later, hence value + 2 and resultLength - 2.
    if (value != nullptr && resultLength >= 2 && le::U16(value, 0) == 0x0501 &&
        ReadTextList(value + 2, resultLength - 2, &entries)) {
      ok = PutChoices(block, value + 2, resultLength - 2, entries, shown, shownLength, recordLength);
    } else {
      // One choice: the display text itself.
      std::vector<uint8_t> one(4u + shownLength);
      // The single choice is laid out as a list of its own: "Red" becomes count 1, length 3 and
      // the text, 7 bytes.
      le::PutU16(one.data(), 0, 1);
      le::PutU16(one.data(), 2, shownLength);
      std::memcpy(one.data() + 4, shown, shownLength);
      entries = {{one.data() + 4, shownLength}};
      ok = PutChoices(block, one.data(), 4u + shownLength, entries, shown, shownLength, recordLength);
      // Marked without regard to ChoiceShown, which looks for the alias: for the display text
      // "Red|R" it would search that text for "R".
      if (ok) block[12] = '1';
    }
    // The entries point into the locked value, so it is released only after PutChoices has copied
    // from it.
    if (value != nullptr) NotesUnlockHandle(result);
    NotesFreeHandle(result);
  }
  NotesFormulaEnd(compute);
  return ok;
}

// Writes one bracket in fixed order: hotspot begin, keyword record, embedded element, embedded
// control, hotspot end. The shared text must hold the display value on entry, since it decides
// which choices are marked; it is empty on a successful return.
NotesStatus WriteKeywordControl(alter_info* ai, const RecordView& field, const FieldNodes& f, NOTEHANDLE note) {
  LSXLsiSession* s = ai->session;
  cdwriter_info* w = &ai->writer;
  NotesStatus status = WriteBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, w);
  if (status != 0) return status;
  uint8_t hotspot[12] = {};
  le::PutU16(hotspot, 0, SIG_CD_V4HOTSPOTBEGIN);
  le::PutU16(hotspot, 2, 12);
  le::PutU16(hotspot, 4, 28);
  le::PutU32(hotspot, 6, 8);
  if ((status = WriteRunRecord(ai, hotspot, SIG_CD_V4HOTSPOTBEGIN, 12)) != 0) return status;

  auto* block = static_cast<uint8_t*>(TrackedAlloc(s, __LINE__, kLabel, kWorkBlock, 1));
  if (block == nullptr) return kAlterNoMemory;
  const uint32_t extWord = ExtWord(f.ext, 4);
  le::PutU16(block, 0, SIG_CD_KEYWORD);
  if (const uint8_t* font = field.Bytes(18, 4)) std::memcpy(block + 4, font, 4);
  // Bits 25 to 27 of the extension word land in bits 1 to 3. For 0x0A000000 the shift gives 5, and
  // 5 * 2 = 0x0A.
  uint8_t flags = static_cast<uint8_t>(((extWord >> 25) & 7) * 2);
  if (extWord & 0x10000000) flags |= 0x10;
  if (extWord & 0x20000000) flags |= 0x20;
  block[10] = flags;
  const char* shown = s->shared_text;
  const uint16_t shownLength = s->text_length;
  const FieldParts p = PartsOf(field);
  // The length of a keyword record without choices, used again whenever the list or the formula
  // cannot be turned into some.
  uint32_t recordLength = 12;
  std::vector<ListEntry> entries;
  if (p.list_length != 0) {
    if (!ReadTextList(field.data() + p.list_at, p.list_length, &entries) ||
        !PutChoices(block, field.data() + p.list_at, p.list_length, entries, shown, shownLength, &recordLength))
      recordLength = 12;
  } else {
    // Without a stored list the formula runs from 2 bytes after the description to the end of the
    // record; when nothing is there, the null pointer below makes FormulaChoices refuse.
    const uint32_t at = p.list_at + 2;
    const uint32_t compiledLength = at < field.length() ? field.length() - at : 0;
    if (!FormulaChoices(compiledLength ? field.data() + at : nullptr, compiledLength, note, block, shown, shownLength,
                        &recordLength))
      recordLength = 12;
  }
  le::PutU16(block, 2, static_cast<uint16_t>(recordLength));
  // The choices above were compared with this text, so it may go only now. Its length of 0 makes
  // WriteFieldValue write an empty run after the control.
  std::memset(s->shared_text, 0, shownLength != 0 ? shownLength : 100);
  s->text_length = 0;
  status = WriteRunRecord(ai, block, SIG_CD_KEYWORD, recordLength);
  // Freed before the status is looked at, so a failed write does not keep the block.
  TrackedFree(s, __LINE__, kLabel, block);
  if (status != 0) return status;

  const RecordView ctl(f.control ? f.control->data : nullptr, f.control ? f.control->length : 0);
  uint8_t element[62] = {};
  le::PutU16(element, 0, SIG_CD_EMBEDDEDELEMENT);
  le::PutU16(element, 2, 62);
  le::PutU16(element, 4, 28);
  le::PutU32(element, 6, 0x0000444A);
  le::PutU16(element, 10, f.control ? ctl.U16(10) : 1440);
  // A control 360 high gives 420, the same as the value used without a control.
  le::PutU16(element, 12, f.control ? static_cast<uint16_t>(ctl.U16(12) + 60) : 420);
  le::PutU32(element, 14, 0x0A000001);
  le::PutU32(element, 26, 0x0A000001);
  le::PutU32(element, 30, 0x0A000001);
  element[36] |= 0x09;
  element[38] = 255;
  element[39] = 255;
  element[40] = 255;
  element[41] = 0;
  element[42] |= 0x01;
  if ((status = WriteRunRecord(ai, element, SIG_CD_EMBEDDEDELEMENT, 62)) != 0) return status;
  uint8_t control[36] = {};
  le::PutU16(control, 0, SIG_CD_EMBEDDEDCTL);
  le::PutU16(control, 2, 36);
  le::PutU16(control, 16, 1);
  le::PutU16(control, 22, 100);
  if ((status = WriteRunRecord(ai, control, SIG_CD_EMBEDDEDCTL, 36)) != 0) return status;
  // This record is 2 bytes long and keeps its length in the second byte, unlike those above with a
  // length word at offset 2.
  const uint8_t hotspotEnd[2] = {static_cast<uint8_t>(SIG_CD_V4HOTSPOTEND), 2};
  if ((status = WriteRunRecord(ai, hotspotEnd, SIG_CD_V4HOTSPOTEND, 2)) != 0) return status;
  return WriteEndRecord(SIG_CD_V4HOTSPOTBEGIN, 0, w);
}

// The field bracket: CDBEGIN, the value as a text run in the field's font, the CDIDNAME that names the field,
// CDEND.
NotesStatus WriteFieldValue(alter_info* ai, const RecordView& field) {
  // Prints whatever the shared text holds at this point; after a keyword, colour or time-zone
  // control that is nothing, and the bracket then carries only the field's name.
  LSXLsiSession* s = ai->session;
  cdwriter_info* w = &ai->writer;
  NotesStatus status = WriteBeginRecord(SIG_CD_TEXT, 0, w);
  if (status != 0) return status;
  uint8_t header[8] = {};
  le::PutU16(header, 0, SIG_CD_TEXT);
  le::PutU16(header, 2, 8);
  ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
  if (item != nullptr && item->state != nullptr) std::memcpy(header, &item->state->default_text_header, 8);
  if (const uint8_t* font = field.Bytes(18, 4)) std::memcpy(header + 4, font, 4);
  // The header with the field's font also becomes the item's default text header.
  if (item != nullptr && item->state != nullptr) std::memcpy(&item->state->default_text_header, header, 8);
  if ((status = WriteTextRun(s->shared_text, s->text_length, header, w)) != 0) return status;

  static const char kClass[] = "duderu-field";
  const uint32_t classLength = sizeof kClass - 1;
  const FieldParts p = PartsOf(field);
  uint32_t nameLength = p.name_length;
  // Leaves room for the fixed part, the class and a padding byte. The longest name kept is 65535 -
  // 27 - 12 = 65496, which gives a record of 65534 bytes.
  if (26 + classLength + nameLength + 1 > kRecordLimit) nameLength = kRecordLimit - 27 - classLength;
  uint32_t recordLength = 26 + classLength + nameLength;
  // Rounded up to an even length: a 5-byte name gives 26 + 12 + 5 = 43, so 44, the last byte being
  // zero.
  recordLength += recordLength & 1;
  std::vector<uint8_t> idname(recordLength, 0);
  le::PutU16(idname.data(), 0, SIG_CD_IDNAME);
  le::PutU16(idname.data(), 2, static_cast<uint16_t>(recordLength));
  le::PutU16(idname.data(), 6, static_cast<uint16_t>(classLength));
  le::PutU16(idname.data(), 14, static_cast<uint16_t>(nameLength));
  std::memcpy(idname.data() + 26, kClass, classLength);
  if (nameLength != 0) std::memcpy(idname.data() + 26 + classLength, field.data() + p.name_at, nameLength);
  if ((status = WriteRunRecord(ai, idname.data(), SIG_CD_IDNAME, recordLength)) != 0) return status;
  return WriteEndRecord(SIG_CD_TEXT, 0, w);
}

// The note being rendered goes before the merge note; without session globals the result is
// NULLHANDLE.
NOTEHANDLE RenderedNote(const alter_info* ai) {
  const sessionglobals_info* g = ai->session->globals;
  if (g == nullptr) return NULLHANDLE;
  return g->render_note != NULLHANDLE ? g->render_note : g->merge_note;
}

constexpr uint32_t kFieldKeywords = 0x0200;
// Together with kFieldKeywords these bits make the 0xC200 tested for the colour control.
constexpr uint32_t kFieldKeywordUi = 0x4000 | 0x8000;
constexpr uint32_t kExtKeywordControl = 0x40000000;
constexpr uint32_t kExtColorControl = 0x00100000;
constexpr uint32_t kExtTimeZoneControl = 0x00000800;

// Does the whole work at the first record of a field: it looks ahead for the other parts, writes
// the replacement and flags those parts, which later calls then drop. The two tests at the top
// must stay ahead of the test for a start, or a field already replaced or meant to be kept would
// be handled again at its next record.
NotesStatus FieldValueWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                             execframe_info* frame) {
  cdrecord_info* node = ai->current_node;
  if (node == nullptr) return 0;
  if (node->flags & kRecordRemoveWhenReached) {
    frame->emit_length = 0;
    return 0;
  }
  // Records pass unchanged up to and including the marked one, which ends the exception.
  if (ai->field_keep_through != nullptr) {
    if (ai->field_keep_through == node) ai->field_keep_through = nullptr;
    return 0;
  }
  const bool starts = signature == SIG_CD_FIELD || signature == SIG_CD_EXTFIELD || signature == SIG_CD_EXT2FIELD ||
                      (signature == SIG_CD_BEGIN && IsFieldBracket(BracketedSignature(record, length)));
  if (!starts) return 0;
  // 1-2.
  const FieldNodes f = CollectField(node);
  LSXLsiSession* s = ai->session;
  s->shared_text[0] = '\0';
  s->text_length = 0;
  if (f.field == nullptr) return 0;
  // 3. A field in a section's title stays a field: its records pass unchanged.
  const cdrecord_info* before = node->previous;
  if (before != nullptr && before->signature == SIG_CD_END &&
      BracketedSignature(before->data, before->length) == SIG_CD_BAR) {
    // Without a closing record the field reaches as far as its own kinds of record follow each
    // other, or to the first CDEND.
    cdrecord_info* last = f.end;
    if (last == nullptr) {
      for (cdrecord_info* n = node; n != nullptr && n->length != 0; n = n->next) {
        const uint16_t sn = n->signature;
        if (sn == SIG_CD_END) {
          last = n;
          break;
        }
        if (sn != SIG_CD_BEGIN && sn != SIG_CD_FIELD && sn != SIG_CD_EMBEDDEDCTL && sn != SIG_CD_EXTFIELD &&
            sn != SIG_CD_EXT2FIELD)
          break;
        last = n;
      }
    }
    // When the field is this one record, nothing is left to keep. Marking it would let the rest of
    // the chunk pass, since the walk does not come back to clear the mark.
    if (last != node) ai->field_keep_through = last;
    return 0;
  }
  // 4.
  const RecordView field(f.field->data, f.field->length);
  if (field.length() < kFieldFixed) return 0;
  const uint16_t type = field.U16(6);
  if (type == kTypeRichText || type == kTypeMimePart) return 0;
  // 5.
  const NOTEHANDLE note = RenderedNote(ai);
  // Leaves the value in the shared text, from which steps 6 to 8 take it.
  NotesStatus status = GetFieldDisplayText(s, ai, note, f.field, f.ext, f.ext2, f.control, 1);
  if (status != 0) return status;
  const uint16_t fieldFlags = field.U16(4);
  const uint32_t ext1 = ExtWord(f.ext, 4);
  const uint32_t ext2 = ExtWord(f.ext, 8);
  if ((fieldFlags & kFieldKeywords) != 0 && (fieldFlags & kFieldKeywordUi) == 0 && (ext1 & kExtKeywordControl) != 0) {
    // 6.
    if ((status = WriteKeywordControl(ai, field, f, note)) != 0) return status;
  } else {
    // 7.
    char options[96] = "";
    if ((fieldFlags & 0xC200) == 0 && (ext2 & kExtColorControl) != 0) {
      if (f.control != nullptr) {
        const RecordView ctl(f.control->data, f.control->length);
        const unsigned width = ctl.U16(10);
        unsigned height = ctl.U16(12);
        // The reverse of the 60 added to an embedded control's height: 420 becomes 360, while 360
        // and less stay.
        if (height > 360) height -= 60;
        std::snprintf(options, sizeof options, "ColorCtl='yes' CtlWidth='%u' CtlHeight='%u'", width, height);
      } else {
        std::snprintf(options, sizeof options, "ColorCtl='yes' CtlWidth='1440' CtlHeight='360'");
      }
    } else if ((ext2 & kExtTimeZoneControl) != 0) {
      std::snprintf(options, sizeof options, "TimeZoneCtl='yes'");
    }
    if (options[0] != '\0') {
      status = BuildHotspot(35, 8, s->shared_text, s->text_length, options, 0, ai);
      // The hotspot has taken the value; emptied here, it is not printed a second time by
      // WriteFieldValue.
      s->shared_text[0] = '\0';
      s->text_length = 0;
      if (status != 0) return status;
    }
  }
  // 8.
  frame->emit_length = 0;
  if ((status = WriteFieldValue(ai, field)) != 0) return status;
  // 9. The field's own records are not written again.
  for (cdrecord_info* n : {f.begin, f.field, f.control, f.ext, f.ext2, f.end})
    if (n != nullptr && n != node) n->flags |= kRecordRemoveWhenReached;
  MarkItemModified(ai);
  return 0;
}

}  // namespace

// Fills only the slots of its four codes and leaves the rest of the table alone.
void ListFieldWorkers(executorworkers_info* table) {
  struct Entry {
    AlterActionCode code;
    ExecutorActionFn worker;
  };
  static const Entry kWorkers[] = {
      {69, ExpandPabWorker}, {71, EditorSwitchWorker}, {72, MimeSwitchWorker}, {88, FieldValueWorker}};
  for (const Entry& e : kWorkers) table->code[e.code] = e.worker;
}
