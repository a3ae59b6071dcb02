// The hide-formula write at a target's first record (action 25) and the writer output take-back it needs.
#include "editing/insert_start_hide.h"

#include <cstring>

#include "editing/alterinfo.h"
#include "editing/exec_text.h"
#include "editing/insert_start.h"
#include "editing/recfield.h"
#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

// Gives the paragraph at a target's first record a definition of its own that carries the
// session's hide formula, or one without the flag when the shared text holds none.
// WriteHideFormulaStart sorts records by signature: some are passed over, definitions and table
// cells only adjust the record or the run's state, and the rest lead to a new definition. Before
// writing it may unlink records from the tail of the writer's output list, so that list and the
// writer's notes on its last record have to change together.
constexpr const char* kLabel = "insert_start_hide";
constexpr size_t kPabFlagsOffset = 62;
constexpr uint16_t kPabHasHideFormula = 0x0800;
constexpr uint32_t kHideHead = 14;

cdlist_info* OutputListOf(const cdwriter_info* w) {
  if (w == nullptr || w->record_target != nullptr || w->item == nullptr || w->item->state == nullptr) return nullptr;
  return w->item->state->output;
}

// The writer's note of the last record kind, as the writer itself would have set it for this record.
uint8_t KindOf(const cdrecord_info* n) {
  if (n == nullptr) return kWriterKindOther;
  if (n->signature == SIG_CD_TEXT) return n->length <= 8 ? kWriterKindEmptyText : kWriterKindText;
  if (n->signature == SIG_CD_END && BracketedSignature(n->data, n->length) == SIG_CD_TEXT) return kWriterKindTextEnd;
  return kWriterKindOther;
}

// The length of the compiled hide formula in the session's shared text (0: none).
uint32_t FormulaLength(const alter_info* ai) {
  const LSXLsiSession* s = ai->session;
  // A length that reaches the buffer size counts as no formula, which sends the caller down the
  // removal route.
  return (s != nullptr && s->text_length < kSharedTextSize) ? s->text_length : 0;
}

}  // namespace

const uint8_t* SavedColumnDefinition(const alter_info* ai) {
  const int level = WriterLevel(ai);
  if (level == 0 || !ai->writer.table_open[level]) return nullptr;
  const uint16_t column = ai->writer.current_column[level];
  if (column >= kWriterColumns) return nullptr;
  const uint8_t* entry = ai->writer.table_state[level].columns[column];
  // The signature word tells whether the slot was filled. The pointer leads into the writer's own
  // table state, so a caller that wants to change the definition has to copy it first.
  return le::U16(entry, 0) == SIG_CD_PABDEFINITION ? entry : nullptr;
}

cdrecord_info* WriterOutputLast(const cdwriter_info* writer) {
  cdlist_info* list = OutputListOf(writer);
  if (list == nullptr) return nullptr;
  if (list->current != nullptr) return list->current;
  cdrecord_info* n = list->first;
  while (n != nullptr && n->next != nullptr) n = n->next;
  return n;
}

bool WriterOutputHoldsMoreThan(const cdwriter_info* writer, uint32_t bytes) {
  uint64_t total = 0;
  for (const cdrecord_info* n = WriterOutputLast(writer); n != nullptr; n = n->previous) {
    // An odd length counts one pad byte, so 7 adds 8. An empty text of 8 and a reference of 4 make
    // 12, which is not more than 12; a further 2-byte record turns the answer to true.
    total += n->length + (n->length & 1u);
    if (total > bytes) return true;
  }
  return false;
}

bool WriterTakeBackLast(cdwriter_info* writer, uint16_t signature, uint32_t length) {
  cdlist_info* list = OutputListOf(writer);
  cdrecord_info* last = WriterOutputLast(writer);
  if (list == nullptr || last == nullptr || last->signature != signature || (length != 0 && last->length != length))
    return false;
  cdrecord_info* before = last->previous;
  if (before != nullptr) before->next = last->next;
  if (last->next != nullptr) last->next->previous = before;
  if (list->first == last) list->first = last->next;
  // The tail steps back here, so a second call tests the record that stood before the one just
  // removed.
  list->current = before;
  FreeRecordNode(last);
  writer->last_record_kind = KindOf(before);
  writer_last_signature = before != nullptr ? before->signature : 0;
  return true;
}

NotesStatus WriteHideFormulaStart(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  const bool formula = FormulaLength(ai) != 0;
  if (signature == SIG_CD_PARAGRAPH) return 0;
  if ((signature == SIG_CD_PABFORMREF || signature == SIG_CD_PABHIDE) && !formula) return 0;
  if (signature == SIG_CD_PABDEFINITION) {
    if (formula) {
      ai->pab_id_base = static_cast<uint16_t>(ai->pab_id_base + 1);
    } else if (record != nullptr && le::Fits(length, kPabFlagsOffset, 2)) {
      // The executor hands the record on with its hide flag cleared.
      const uint16_t flags = le::U16(record, kPabFlagsOffset);
      le::PutU16(record, kPabFlagsOffset, static_cast<uint16_t>(flags & ~kPabHasHideFormula));
    }
    return 0;
  }
  if (IsTableCellRecord(signature)) {
    RecordView cell(record, length);
    const int level = WriterLevel(ai);
    // SavedColumnDefinition picks its slot by this column, so it must be noted before later
    // records of the cell arrive.
    ai->writer.current_column[level] = cell.U8(3);
    ai->writer.current_row[level] = cell.U8(2);
    ai->pab_id_base = static_cast<uint16_t>(ai->pab_id_base + 1);
    return 0;
  }

  // Any other record: the paragraph from here on takes a definition of its own with the formula.
  if (signature == SIG_CD_TABLEBEGIN) {
    if (WriterOutputHoldsMoreThan(&ai->writer, 2)) WriterTakeBackLast(&ai->writer, SIG_CD_PARAGRAPH, 0);
  } else if (signature == SIG_CD_V4HOTSPOTBEGIN || signature == SIG_CD_HOTSPOTBEGIN) {
    // The empty text lies behind its reference and so goes first. Together they take 12 bytes, and
    // an output holding nothing else is left alone.
    if (WriterOutputHoldsMoreThan(&ai->writer, 12)) {
      WriterTakeBackLast(&ai->writer, SIG_CD_TEXT, 8);
      WriterTakeBackLast(&ai->writer, SIG_CD_PABREFERENCE, 4);
    }
  }
  // The copy comes before the flag and id are set, since it would overwrite both.
  if (const uint8_t* saved = SavedColumnDefinition(ai)) std::memcpy(ai->current_pab, saved, kPabRecordSize);
  // The flag follows the formula: a definition written while the formula is removed does not claim one.
  uint16_t flags = le::U16(ai->current_pab, kPabFlagsOffset);
  flags = static_cast<uint16_t>(formula ? (flags | kPabHasHideFormula) : (flags & ~kPabHasHideFormula));
  le::PutU16(ai->current_pab, kPabFlagsOffset, flags);
  if (ai->writer.last_pab_id < 1) ai->writer.last_pab_id = 1;
  ai->old_pab_id = ai->writer.last_pab_id;
  if (ai->pab_id_base < 2) ai->pab_id_base = 2;
  // With pab_id_base 0 and no obsolete definitions, the base is raised to 2 and the id is 4; the
  // increment at the end makes the next id 5.
  const uint16_t id = static_cast<uint16_t>(ai->pab_id_base + ObsoletePabCount(ai) + 2);
  ai->hide_pab_id = id;
  le::PutU16(ai->current_pab, 4, id);
  NotesStatus status = WriteCurrentDefinition(ai);
  if (status != 0) return status;
  // While the definition was written, old_pab_id held the writer's last id; only now does it take
  // the id the reference names.
  if (signature == SIG_CD_PABREFERENCE) ai->old_pab_id = RecordView(record, length).U16(2, ai->old_pab_id);
  if (formula && (status = WriteHideRecord(ai, id)) != 0) return status;
  // A definition takes effect through a reference, so any other record gets one here, with an
  // empty text run behind it.
  if (signature != SIG_CD_PABREFERENCE) {
    uint8_t reference[4] = {static_cast<uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
    le::PutU16(reference, 2, id);
    if ((status = WriteRunRecord(ai, reference, SIG_CD_PABREFERENCE, 4)) != 0) return status;
    uint8_t header[8];
    DefaultTextHeader(ai, header);
    if ((status = WriteTextRun("", 0, header, &ai->writer)) != 0) return status;
  }
  MarkItemModified(ai);
  ai->pab_id_base = static_cast<uint16_t>(ai->pab_id_base + 1);
  return 0;
}
