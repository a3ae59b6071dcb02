// The chunk's tables, rows and merges: each fills what the table builder or the merge engine reads from the
// session (column widths and options, row labels, the merge source, the paragraph-definition base) and hands one
// action to the editing engine.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "chunk/rtchunk_internal.h"
#include "chunk/rtchunki.h"
#include "richtext/editrun.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/dbaccess.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/lsxsessi.h"
#include "session/property.h"

namespace {

constexpr const char* kLabel = "rtchunk_table";
constexpr NotesStatus kRefused = 20017;
constexpr NotesStatus kNotTableOrRow = 20016;
constexpr NotesStatus kNotFound = 546;
constexpr NotesStatus kBadArgument = 1028;
constexpr NotesStatus kNoMemory = 263;
constexpr NotesStatus kCompileFailed = 257;
constexpr uint16_t kMergeFailed = 20014;
constexpr uint16_t kMaxRows = 255;
// Taken as pixels per inch: at 96, one pixel is 1440 / 96 = 15 twips.
constexpr uint32_t kDefaultPixelMultiplier = 96;
constexpr uint32_t kTwipsPerInch = 1440;
// The longest setting written is the percent form with a ten-digit number, 36 characters and a
// terminating zero, so 61 bytes hold it.
constexpr uint32_t kCellOptionRoom = 61;  // room after a column option for its CellHTMLOther setting
constexpr size_t kFormNameSize = 132;     // 131 characters

enum class WidthUnit { kInches, kPixels, kPercent };

char* Mutable(const char* text) { return const_cast<char*>(text); }

// Frees the tracked copies in row_labels and clears the entries.
void FreeRowLabels(LSXLsiSession* session) {
  // Entries are nulled once freed, so callers can run this before filling the labels and again on
  // each way out. AppendTable keeps its column options in the same array.
  if (session->globals == nullptr) return;
  for (char*& label : session->globals->row_labels) {
    if (label != nullptr) TrackedFree(session, __LINE__, kLabel, label);
    label = nullptr;
  }
}

// The merge source of the session: set for one merge, cleared after it (the source item may go away).
void SetMergeSource(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note, const char* itemName) {
  // Only the pointer itemName is stored, not a copy, so the text must outlive the merge and the
  // clearing call that follows it.
  if (session->globals == nullptr) return;
  session->globals->merge_db = db;
  session->globals->merge_note = note;
  session->globals->merge_item = Mutable(itemName);
}

// Read this after action 37 has run, since the body and merge actions take it as their first
// number. Without session globals the base is 0.
uint16_t PabBase(LSXLsiSession* session) { return session->globals ? session->globals->result_pabid : 0; }

// The text decides before the fallback does: "50%" is percent and "120px" pixels, while a bare "2"
// takes the fallback.
WidthUnit UnitOf(const char* text, WidthUnit fallback) {
  if (std::strstr(text, "px") != nullptr) return WidthUnit::kPixels;
  if (std::strchr(text, '%') != nullptr) return WidthUnit::kPercent;
  return fallback;
}

// The negated test also sends NaN to 0. The upper limit is checked before the cast because
// converting an out-of-range double to uint16_t is undefined.
uint16_t Clamp16(double twips) {
  if (!(twips > 0)) return 0;
  return twips >= 65535.0 ? 65535 : static_cast<uint16_t>(twips);
}

}  // namespace

// A null name is a no-op that returns 0 and leaves status as it was. Otherwise action 37 goes
// first, because the second call's PabBase argument is evaluated only after it returns.
NotesStatus ZeltoRTChunk::AppendFormBody(const char* form) {
  if (form == nullptr) return 0;
  AlterRichText(37, 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  AlterRichText(2808, PabBase(session), 0, 0, 0, form, nullptr, nullptr, this);
  return status;
}

NotesStatus ZeltoRTChunk::AppendPageBody(const char* page) {
  if (page == nullptr) return 0;
  AlterRichText(37, 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  AlterRichText(2809, PabBase(session), 0, 0, 0, page, nullptr, nullptr, this);
  return status;
}

// Works like AppendFormBody, with n handed on unchanged as the action's fourth number.
NotesStatus ZeltoRTChunk::AppendSubformBody(const char* subform, int n) {
  if (subform == nullptr) return 0;
  AlterRichText(37, 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  AlterRichText(2358, PabBase(session), 0, 0, static_cast<uint32_t>(n), subform, nullptr, nullptr, this);
  return status;
}

// The options travel in AlterRichText's char* buffer parameter, which is why their const is cast
// away.
NotesStatus ZeltoRTChunk::AppendImportFile(const char* path, const char* options) {
  AlterRichText(37, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  AlterRichText(2352, PabBase(session), 0, 0, 0, path, Mutable(options), nullptr, nullptr);
  return status;
}

// Works in two engine steps: action 2808 brings in the form's body, then action 88 evaluates it
// against the note. The form name comes from the argument, else from the note's Form item, else
// from the database's default form. The caller keeps ownership of the note handle.
NotesStatus ZeltoRTChunk::AppendRenderedNote(NOTEHANDLE note, const char* form, const char*) {
  link_kind = 0;
  DBHANDLE db = NULLHANDLE;
  NotesGetNoteHeader(note, kNoteFieldDatabase, &db);
  char formName[kFormNameSize] = "";
  if (form != nullptr) {
    std::snprintf(formName, sizeof formName, "%s", form);
  } else {
    NotesGetItemText(note, "Form", formName, sizeof formName);
    NOTEID formId = 0;
    if (formName[0] == '\0' && NotesGetSpecialNoteId(db, kNoteClassDefault | kNoteClassForm, &formId) == 0) {
      NOTEHANDLE formNote = NULLHANDLE;
      if (NotesOpenNote(db, formId, 0, &formNote) == 0) {
        NotesGetItemText(formNote, "$TITLE", formName, sizeof formName);
        // $TITLE can carry aliases after the name, separated by bars: "Memo|M" is cut to "Memo".
        if (char* bar = std::strchr(formName, '|')) *bar = '\0';
        NotesCloseNote(formNote);
      }
    }
  }
  // While the body is brought in, the merge source names the database only; the note and form name
  // are added for the evaluation step.
  SetMergeSource(session, db, NULLHANDLE, nullptr);
  AlterRichText(37, 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Drops what action 37 left, so the test below concerns the form body alone.
  status = 0;
  AlterRichText(2808, PabBase(session), 0, 0, 0, formName, nullptr, nullptr, this);
  // The form is evaluated against the note only when its body came in.
  if (status == 0) {
    SetMergeSource(session, db, note, formName);
    AlterRichText(88, 2829, static_cast<uint32_t>(note), 0, 0, formName, nullptr, nullptr, nullptr);
  }
  // formName is a local buffer, so the pointer kept in the globals must be cleared before
  // returning.
  SetMergeSource(session, NULLHANDLE, NULLHANDLE, nullptr);
  return status;
}

// Finds the row first, then adds after it by handing the located result to action 2355. The
// chunk's last clause must be a table or a row; row counts only for a table, and labels only when
// n is 0.
NotesStatus ZeltoRTChunk::AppendRow(int n, uint16_t row, const char* const* labels) {
  for (uint16_t slot = 1; slot <= kEventStringSlots; ++slot) CleanupEventRetString(slot);
  sessionglobals_info* g = session->globals;
  if (g == nullptr) return kNoMemory;
  FreeRowLabels(session);
  if (n == 0 && labels != nullptr) {
    for (int i = 0; i < kMaxRowLabels; ++i) {
      // Labels keep their positions: a null or empty one leaves a null entry and does not shift
      // those after it.
      if (labels[i] == nullptr || labels[i][0] == '\0') continue;
      // The whole label, measured in bytes.
      g->row_labels[i] = TrackedStrDup(session, __LINE__, kLabel, labels[i], 0);
      if (g->row_labels[i] == nullptr) {
        FreeRowLabels(session);
        return kNoMemory;
      }
    }
  }
  const chunkdef_info* last = LastChunkClause(state->clauses);
  char extra[32] = "";
  if (last != nullptr && last->kind == CHUNK_TABLE) {
    // Narrows the locate run to one row of the table: row 4 gives "Row 4", and 0 counts as row 1.
    // A row chunk already names its row, so extra stays empty for it.
    std::snprintf(extra, sizeof extra, "Row %u", row == 0 ? 1u : static_cast<unsigned>(row));
  } else if (last == nullptr || last->kind != CHUNK_ROW) {
    FreeRowLabels(session);
    own_error = kNotTableOrRow;
    return kNotTableOrRow;
  }
  // Zero is the sign for "not found", so a value left by an earlier action must not survive into
  // the test after the locate.
  g->result_count = 0;
  g->result_last = 0;
  AlterRichText(kAlterLocate, kLocateRange, 0, 0, 0, nullptr, nullptr, extra[0] ? extra : nullptr, nullptr);
  // A row that cannot be located (a damaged item) or does not exist adds nothing, and says so.
  if (status == 0 && g->result_count == 0) status = kNotFound;
  if (status == 0)
    AlterRichText(2355, g->result_count, g->result_last, static_cast<uint32_t>(n), 0, nullptr, nullptr, nullptr,
                  nullptr);
  FreeRowLabels(session);
  return status;
}

// Opens the source as a temporary item and chunk in the same session, locates the source range,
// and merges it into this chunk. Both temporary objects are owned here and deleted on each path.
NotesStatus ZeltoRTChunk::AppendRTChunk(const char* server, const char* database, NOTEID noteId, const char* itemName,
                                        const char* definition, int position) {
  ZeltoRTItem* source = new (std::nothrow) ZeltoRTItem(session);
  if (source == nullptr) return kNoMemory;
  NotesStatus result = source->Connect(server, database, noteId, itemName, 0, nullptr);
  if (result != 0) {
    delete source;
    return result;
  }
  ZeltoRTChunk* sourceChunk = source->DefineChunk(definition);
  if (sourceChunk == nullptr) {
    delete source;
    return kNoMemory;
  }
  link_kind = 0;
  sessionglobals_info* g = session->globals;
  if (g != nullptr) g->result_count = g->result_last = 0;
  if (position == 0) AlterRichText(37, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The locate runs on the source chunk, but its answer arrives in the session globals that both
  // chunks share. That is why result_count, not this chunk's status, decides whether there is
  // anything to merge.
  sourceChunk->AlterRichText(kAlterLocate, kLocateRange, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  status = 0;
  if (g != nullptr && g->result_count != 0)
    AlterRichText(2356, PabBase(session), static_cast<uint32_t>(position), 0, 0, nullptr, nullptr, nullptr,
                  sourceChunk);
  else
    status = kNotFound;
  // The chunk goes before its item, because an item destroys its remaining chunks and the pointer
  // would then dangle.
  delete sourceChunk;
  delete source;
  return status;
}

NotesStatus ZeltoRTChunk::AppendRTItem(const char* server, const char* database, NOTEID noteId,
                                       const char* itemName) {
  // Database and item name are required; the server may be null or empty as far as this test goes.
  if (database == nullptr || database[0] == '\0' || itemName == nullptr || itemName[0] == '\0') return kRefused;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NotesStatus result = OpenDatabaseAndNote(session, server, database, noteId, nullptr, nullptr, nullptr, &db, &note,
                                           0, 0, nullptr);
  if (result != 0) return result;
  SetMergeSource(session, db, note, itemName);
  // The item is looked up before any engine action, so a missing one returns kBadArgument with
  // nothing appended.
  if (NotesGetItemInfo(note, itemName, nullptr, nullptr, nullptr, nullptr) == 0) {
    AlterRichText(37, 5, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    status = 0;
    AlterRichText(2357, PabBase(session), 0, 0, 0, itemName, nullptr, nullptr, nullptr);
    result = status;
    // A more specific error number set by the engine is kept; the general merge error only fills
    // an empty slot.
    if (result != 0 && own_error == 0) own_error = kMergeFailed;
  } else {
    result = kBadArgument;
  }
  // Cleared before the handles are closed, so the globals never refer to a closed note or
  // database.
  SetMergeSource(session, NULLHANDLE, NULLHANDLE, nullptr);
  CloseNoteAndDatabase(db, note);
  return result;
}

NotesStatus ZeltoRTChunk::AppendRTItem(ZeltoRTItem* source) { return AppendRTItemInternal(source, 1, 0); }

NotesStatus ZeltoRTChunk::InsertRTItem(ZeltoRTItem* source) { return AppendRTItemInternal(source, 0, 0); }

// Merges from an item that is already open; its handles are borrowed and stay open. Position 1
// appends and 0 inserts at the start. A base of 0 asks for one to be worked out here, while any
// other value is used as given and skips action 37.
NotesStatus ZeltoRTChunk::AppendRTItemInternal(ZeltoRTItem* source, int position, uint16_t base) {
  if (source == nullptr || !source->connected || source->db == NULLHANDLE || source->note == NULLHANDLE)
    return kRefused;
  SetMergeSource(session, source->db, source->note, source->item_name);
  if (base == 0) {
    // The base is prepared through the item's default chunk when it has one, not necessarily
    // through this chunk.
    ZeltoRTChunk* owner = item != nullptr && item->default_chunk != nullptr ? item->default_chunk : this;
    owner->AlterRichText(37, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    base = PabBase(session);
  }
  append = static_cast<uint32_t>(position);
  status = 0;
  AlterRichText(2357, base, 1, 0, 0, source->item_name, nullptr, nullptr, nullptr);
  SetMergeSource(session, NULLHANDLE, NULLHANDLE, nullptr);
  return status;
}

// Turns the option texts into one width in twips, one flag and one option copy per column, stages
// the hide formula if there is one, then runs a single engine action. The globals filled here are
// its input, so the copies are freed only after it.
NotesStatus ZeltoRTChunk::AppendTable(uint16_t rows, uint16_t columns, int relativeWidths, const char* tableOptions,
                                      const char* const* columnOptions) {
  if (rows < 1 || rows > kMaxRows || columns < 1 || columns > kMaxTableColumns) return kRefused;
  sessionglobals_info* g = session->globals;
  if (g == nullptr || item == nullptr) return kNoMemory;
  table_relative_widths = relativeWidths;
  table_hide_formula = 0;

  // One scratch buffer serves every option read, so each value must be used up before the next
  // GetPropertyString call.
  char* value = session->scratch2;
  uint32_t multiplier = kDefaultPixelMultiplier;
  if (tableOptions != nullptr && GetPropertyString(tableOptions, "PixelMultiplier=", value)) {
    const unsigned long m = std::strtoul(value, nullptr, 10);
    // Text that is not a number parses as 0 and, like values above 999, leaves the default of 96.
    if (m != 0 && m <= 999) multiplier = static_cast<uint32_t>(m);
  }
  WidthUnit defaultUnit = WidthUnit::kInches;
  if (tableOptions != nullptr && GetPropertyString(tableOptions, "DefaultWidthUnit=", value))
    defaultUnit = UnitOf(value, WidthUnit::kInches);

  g->table_width = item->default_table_width;
  FreeRowLabels(session);
  for (uint16_t column = 0; column < columns; ++column) {
    // Each column starts with an equal share, rounded down: a table width of 9360 over 7 columns
    // gives 1337. Columns without a Width= setting, or past the last option slot, keep it.
    g->column_widths[column] = static_cast<uint16_t>(g->table_width / columns);
    g->column_width_flags[column] = 0;
    if (column >= kMaxRowLabels || columnOptions == nullptr) continue;
    const char* option = columnOptions[column];
    if (option == nullptr || option[0] == '\0') continue;
    // The copy, in bytes, with room for the CellHTMLOther setting added below.
    const size_t length = std::strlen(option);
    char* copy = static_cast<char*>(TrackedAlloc(session, __LINE__, kLabel,
                                                 static_cast<uint32_t>(length + kCellOptionRoom), 1));
    if (copy == nullptr) {
      FreeRowLabels(session);
      return kNoMemory;
    }
    // The terminating zero is not copied, so reading the copy as a string depends on the
    // allocation delivering zeroed bytes.
    std::memcpy(copy, option, length);
    // Stored at once, so that FreeRowLabels also releases it if a later column runs out of memory.
    g->row_labels[column] = copy;
    if (!GetPropertyString(copy, "Width=", value)) continue;
    double number = ReadDoubleC(value, nullptr);
    const WidthUnit unit = UnitOf(value, defaultUnit);
    // Zero, negative and NaN widths set the column's flag; the size is then used without its sign,
    // so "-2" becomes 2 with flag 1.
    if (!(number > 0)) {
      number = std::fabs(number);
      g->column_width_flags[column] = 1;
    }
    if (!std::isfinite(number)) number = 0;
    // Limited before the cast, since long may have only 32 bits. The fraction is dropped: 120.7
    // pixels is written as width='120'.
    const long whole = number < 2147483647.0 ? static_cast<long>(number) : 2147483647L;
    double twips = 0;
    // Points just past the copied options, so the setting is appended to them.
    char* end = copy + length;
    const size_t room = kCellOptionRoom;
    switch (unit) {
      case WidthUnit::kPixels:
        // With the default multiplier, 120 pixels give 120 * 1440 / 96 = 1800 twips.
        twips = number * kTwipsPerInch / multiplier;
        std::snprintf(end, room, " CellHTMLOther=\"width='%ld'\"", whole);
        break;
      case WidthUnit::kPercent:
        // 25 percent of a table width of 9360 gives 2340 twips.
        twips = static_cast<double>(g->table_width) * number / 100.0;
        std::snprintf(end, room, " CellHTMLOther=\"width='%ld%%'\"", whole);
        break;
      case WidthUnit::kInches:
        // 1.5 inches give 2160 twips. No CellHTMLOther setting is added for inches.
        twips = number * kTwipsPerInch;
        break;
    }
    g->column_widths[column] = Clamp16(twips);
  }

  session->shared_text[0] = '\0';
  session->text_length = 0;
  status = 0;
  // Read after the column loop because the loop overwrites the scratch buffer that holds the
  // formula text.
  if (tableOptions != nullptr && GetPropertyString(tableOptions, "HideFormula=", value) && value[0] != '\0') {
    if (StageCompiledFormula(session, value, static_cast<uint32_t>(std::strlen(value)), 0) != 0) {
      own_error = kRefused;
      // A formula that does not compile stops the table from being added, but control still
      // reaches the cleanup below.
      status = kCompileFailed;
    } else {
      table_hide_formula = 1;
    }
  }
  // The engine takes columns before rows, the reverse of this method's parameters.
  if (status == 0) AlterRichText(2359, columns, rows, 0, 0, tableOptions, nullptr, nullptr, nullptr);
  // The flag and the staged text belong to this run only and are reset so that a later action does
  // not pick them up.
  table_hide_formula = 0;
  FreeRowLabels(session);
  session->text_length = 0;
  session->shared_text[0] = '\0';
  return status;
}
