// The chunk's changes, removals, repairs and conversions: each checks and prepares its arguments and hands one or a
// few actions to the editing engine. Actions whose workers come later end there with 257 and change nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "chunk/hooks.h"
#include "chunk/rtchunki.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "richtext/cdwriter.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Each change checks its arguments, stages options or clears session slots where its action needs
// them, then calls AlterRichText. Options reach the engine either as a direct argument or through
// the session's current_options, which StagedOptions fills for one call, while RepairScope
// switches repair_mode on around a repair run. The fixup and verify methods answer with a count
// read from the session's globals, and the outcome stays in the chunk's status. ExportGraphic and
// SortByRow chain several engine calls, so the order of their steps and the status carried between
// them matter.
constexpr const char* kLabel = "rtchunk_change";
constexpr NotesStatus kBadArgument = 1028;
constexpr NotesStatus kNotTable = 20020;
constexpr NotesStatus kNothingToSort = 1026;
constexpr NotesStatus kNoMemory = 263;
constexpr uint16_t kFixupLinks = 10;
constexpr int kSecondaryKeys = 5;

char* Mutable(const char* text) { return const_cast<char*>(text); }

// The options of an operation, staged in the session's current_options as a tracked copy for one engine call.
class StagedOptions {
 public:
  // Null or empty options stage a null pointer and do not count as a failure. When the copy fails,
  // current_options is left as it was, so callers must test failed() before they call the engine.
  StagedOptions(LSXLsiSession* session, const char* options) : session_(session) {
    if (options != nullptr && options[0] != '\0') {
      copy_ = TrackedStrDup(session, __LINE__, kLabel, options, 0);
      failed_ = copy_ == nullptr;
    }
    if (!failed_ && session->globals) session->globals->current_options = copy_;
  }
  ~StagedOptions() {
    // The pointer is cleared before the copy is freed, so current_options is not left pointing at
    // freed memory. It goes back to null, not to an earlier value, so two of these must not
    // overlap on one session.
    if (session_->globals) session_->globals->current_options = nullptr;
    if (copy_ != nullptr) TrackedFree(session_, __LINE__, kLabel, copy_);
  }
  // A copied object would free the same text twice.
  StagedOptions(const StagedOptions&) = delete;
  StagedOptions& operator=(const StagedOptions&) = delete;
  bool failed() const { return failed_; }

 private:
  LSXLsiSession* session_;
  char* copy_ = nullptr;
  bool failed_ = false;
};

// repair_mode is on for exactly one engine call.
class RepairScope {
 public:
  RepairScope() { repair_mode = 1; }
  // Goes back to 0 whatever the mode was before, so an inner scope would end the repair of an
  // outer one early.
  ~RepairScope() { repair_mode = 0; }
  RepairScope(const RepairScope&) = delete;
  RepairScope& operator=(const RepairScope&) = delete;
};

// Clears the counters before a run so that an old count is not reported as new. Fixup and
// FixupGraphics also clear result_last; VerifyGraphics leaves it alone.
void ClearResultSlots(LSXLsiSession* session, bool last) {
  if (session->globals == nullptr) return;
  session->globals->result_count = 0;
  if (last) session->globals->result_last = 0;
}

uint16_t ResultCountLow(LSXLsiSession* session) {
  // Only the low 16 bits are reported, so a count of 65537 reads as 1; without globals the answer
  // is 0.
  return session->globals ? static_cast<uint16_t>(session->globals->result_count & 0xFFFF) : 0;
}

// Bytes of `chars` characters of LMBCS text (0: the whole text), never past its terminating zero.
uint32_t ByteLength(LSXLsiSession* session, const char* text, uint16_t chars) {
  const size_t whole = std::strlen(text);
  if (chars == 0) return static_cast<uint32_t>(whole > 0xFFFF ? 0xFFFF : whole);
  // The session's own character set is preferred; the library's LMBCS set is used when the session
  // has none.
  const NotesCharsetInfo info = session->globals && session->globals->lmbcs_charset ? session->globals->lmbcs_charset
                                                                                    : NotesGetLmbcsCharset();
  uint16_t bytes = 0;
  // If the characters cannot be measured, the whole text is taken, up to 65535 bytes.
  if (NotesCharBytes(info, text, 0xFFFF, chars, &bytes) != 0) bytes = static_cast<uint16_t>(whole > 0xFFFF ? 0xFFFF : whole);
  // The measuring call is given a limit of 65535 bytes, not the real length, so its answer is
  // capped here: 5 characters asked of "abc" give at most 3.
  return bytes > whole ? static_cast<uint32_t>(whole) : bytes;
}

}  // namespace

NotesStatus ZeltoRTChunk::ChangeTable(const char* options, uint16_t length) {
  if (options == nullptr || length == 0) return 0;
  // The first `length` bytes only, as a copy: the caller's text may be a constant or shorter than `length`.
  char* copy = TrackedStrDup(session, __LINE__, kLabel, options, length);
  // Returned directly, so the chunk's status keeps its earlier value.
  if (copy == nullptr) return kNoMemory;
  AlterRichText(2413, 0, 0, 0, 0, copy, nullptr, nullptr, nullptr);
  TrackedFree(session, __LINE__, kLabel, copy);
  return status;
}

NotesStatus ZeltoRTChunk::SetText(const char* definition, const char* text, uint16_t length, const char* options) {
  if (definition == nullptr || definition[0] == '\0') return 0;
  // Null becomes an empty string, so ByteLength has a real text to measure and answers 0 whatever
  // `length` says.
  if (text == nullptr) text = "";
  // `length` counts characters but the engine is given bytes: three characters of two bytes each
  // are passed as 6.
  const uint32_t bytes = ByteLength(session, text, length);
  AlterRichText(10, 2332, bytes, 0, 0, text, Mutable(options), definition, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::RemoveFields(const char* names, uint16_t length) {
  // A zero length means the names are measured here; null names go to the engine with the caller's
  // length unchanged.
  if (names != nullptr && length == 0) {
    const size_t n = std::strlen(names);
    length = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
  }
  AlterRichText(2430, length, 0, 0, 0, names, nullptr, nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::RemoveHotspots() {
  AlterRichText(2389, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::RemoveLinks(int n) {
  // Only the low 16 bits of n are passed on, so -1 arrives as 65535. The other actions here that
  // mask n do the same.
  AlterRichText(2390, static_cast<uint32_t>(n) & 0xFFFF, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::RemoveSections() {
  AlterRichText(2391, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::RefreshAttachmentIcon(int n, const char* options) {
  // Must stay alive until the engine call returns, because its destructor withdraws the options.
  StagedOptions staged(session, options);
  if (staged.failed()) return kNoMemory;
  AlterRichText(2814, static_cast<uint32_t>(n) & 0xFFFF, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::ResetGraphicDimensions(int n, const char* options) {
  StagedOptions staged(session, options);
  if (staged.failed()) return kNoMemory;
  AlterRichText(2827, static_cast<uint32_t>(n) & 0xFFFF, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::RenameAttachment(const char* name, int n, const char* options) {
  StagedOptions staged(session, options);
  if (staged.failed()) return kNoMemory;
  // The name travels as an argument, while the options reach the engine only through the staged
  // copy.
  AlterRichText(2815, static_cast<uint32_t>(n) & 0xFFFF, 0, 0, 0, nullptr, Mutable(name), nullptr, nullptr);
  return status;
}

NotesStatus ZeltoRTChunk::SwitchRTFieldsToHTMLEditor(int n, const char* options, char* out) {
  StagedOptions staged(session, options);
  if (staged.failed()) return kNoMemory;
  AlterRichText(71, static_cast<uint32_t>(n) & 0xFFFF, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Copies at most kScratchSize - 1 bytes and a terminating zero, so `out` needs room for
  // kScratchSize bytes.
  if (out != nullptr) {
    const size_t n1 = strnlen(session->scratch1, kScratchSize - 1);
    std::memcpy(out, session->scratch1, n1);
    out[n1] = '\0';
  }
  return status;
}

NotesStatus ZeltoRTChunk::SwitchRTFieldToNotSaveAsMIME(const char* field) {
  if (field == nullptr || field[0] == '\0') return kBadArgument;
  const size_t n = std::strlen(field);
  AlterRichText(72, static_cast<uint32_t>(n > 0xFFFF ? 0xFFFF : n), 0, 0, 0, field, nullptr, nullptr, nullptr);
  return status;
}

void ZeltoRTChunk::ExpandPabDefs(const char* options) {
  AlterRichText(69, 0, 0, 0, 0, options, nullptr, nullptr, nullptr);
}

void ZeltoRTChunk::ConvertBitmaps(const char* options) {
  status = 0;
  // The letters are case-sensitive: "S" runs only the inline step, "B" only the bitmap step, no
  // options run both, and a text with neither letter does nothing and leaves status 0.
  const bool all = options == nullptr || options[0] == '\0';
  if (all || std::strchr(options, 'S') != nullptr) {
    // Graphics kept as attachments become inline first.
    if (item != nullptr && item->note != NULLHANDLE &&
        NotesGetItemInfo(item->note, "$FILE", nullptr, nullptr, nullptr, nullptr) == 0)
      AlterRichText(68, 2367, 0, 0, 0, "inline", nullptr, nullptr, nullptr);
  }
  if (all || std::strchr(options, 'B') != nullptr) {
    // Drops the outcome of the inline step, so when both steps run, status tells only how action
    // 2807 ended.
    status = 0;
    AlterRichText(2807, 0, 0, 0, 0, options, nullptr, nullptr, nullptr);
  }
}

NotesStatus ZeltoRTChunk::GenerateHTMLForDesignInPlace(const char* options, uint16_t length) {
  // The work is done by an installed hook; without one the answer is kAlterNoEngine.
  status =
      chunk_hooks.design_in_place != nullptr ? chunk_hooks.design_in_place(this, options, length) : kAlterNoEngine;
  return status;
}

void ZeltoRTChunk::ConvertInPlaceToHTML(const char* options) {
  status = 0;
  if (options == nullptr) options = "DesignToHTML='inline'";
  const size_t n = std::strlen(options);
  GenerateHTMLForDesignInPlace(options, static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n));
}

NotesStatus ZeltoRTChunk::ExportGraphic(const char* path, const char* options) {
  if (path == nullptr) return kBadArgument;
  // Every step runs; the first failure is the answer.
  AlterRichText(68, 2367, 0, 0, 0, "inline", nullptr, nullptr, nullptr);
  // Saved at once, because ConvertBitmaps resets status to 0 when it starts.
  NotesStatus first = status;
  ConvertBitmaps("");
  if (first == 0) first = status;
  AlterRichText(2367, 0, 0, 0, 0, path, Mutable(options), nullptr, nullptr);
  if (first == 0) first = status;
  // Puts the first failure back over the last result: steps ending in 0, 5 and 7 leave 5.
  status = first;
  return status;
}

NotesStatus ZeltoRTChunk::ExtractOLEFile(const char* path, const char* options) {
  if (path == nullptr) return kBadArgument;
  AlterRichText(2826, 0, 0, 0, 0, path, Mutable(options), nullptr, nullptr);
  return status;
}

uint16_t ZeltoRTChunk::Fixup(uint16_t flags, const char* options) {
  status = 0;
  ClearResultSlots(session, true);
  // An exact comparison, not a bit test: 10 runs action 2362 with 2828 as its argument and without
  // repair_mode, while 11 takes the other branch.
  if (flags == kFixupLinks) {
    AlterRichText(2362, 2828, 0, 0, 0, options, nullptr, nullptr, nullptr);
  } else {
    RepairScope repair;
    AlterRichText(2828, flags, 0, 0, 0, options, nullptr, nullptr, nullptr);
  }
  return ResultCountLow(session);
}

uint16_t ZeltoRTChunk::FixupGraphics(uint16_t flags, const char* options) {
  status = 0;
  ClearResultSlots(session, true);
  {
    // The inner block switches repair_mode off again before the count is read.
    RepairScope repair;
    AlterRichText(2822, flags, 0, 0, 0, options, nullptr, nullptr, nullptr);
  }
  return ResultCountLow(session);
}

uint16_t ZeltoRTChunk::VerifyGraphics(uint16_t flags) {
  status = 0;
  // `false` keeps result_last from the run before, unlike the two fixups.
  ClearResultSlots(session, false);
  {
    RepairScope repair;
    AlterRichText(2823, flags, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  return ResultCountLow(session);
}

NotesStatus ZeltoRTChunk::SortByRow(uint16_t column, int n, int numeric, int reverse, const char* options) {
  // Only the last clause is tested, so the chunk may be narrowed by other clauses first as long as
  // it ends at a table.
  const chunkdef_info* last = LastChunkClause(state->clauses);
  if (last == nullptr || last->kind != CHUNK_TABLE) {
    status = kNotTable;
    return status;
  }
  status = 0;
  // Values of the options go to the second scratch buffer, the names to a local one.
  char* value = session->scratch2;
  // The longest names built here, such as "SecondaryNumeric5=", take 19 bytes with their zero.
  char name[32];
  const char* key = "TEXT";
  value[0] = '\0';
  if (options != nullptr && GetPropertyString(options, "SortBy=", value) &&
      (NoCaseCmp(value, "TabLabel") == 0 || NoCaseCmp(value, "RowLabel") == 0))
    key = "TabLabel";
  uint32_t titleRows = 1;
  if (options != nullptr && GetPropertyString(options, "TitleRows=", value) && value[0] != '\0') {
    // One title row is assumed unless the option says otherwise. TitleRows=0, or a value that is
    // not a number, gives 0 and also forces n to 0 for each later pass, since sortOnce sees n by
    // reference.
    titleRows = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    if (titleRows == 0) n = 0;
  }
  // Columns count from 1; a column the table lacks is refused by the engine once it has seen the table.
  auto sortOnce = [&](uint32_t keyColumn, bool keyNumeric, bool keyReverse) {
    // A secondary key that is not a number parses to 0 and is refused here as well; the status
    // then ends the loop and skips the main sort.
    if (keyColumn == 0) {
      status = ERR_BAD_ARGUMENT;
      return;
    }
    // Turns the column into a zero-based one, so column 3 is passed as 2. This call comes before
    // the sorting action, and if it fails the sort is not attempted.
    AlterRichText(11, keyColumn - 1, static_cast<uint32_t>(n), titleRows, 0, nullptr, Mutable(key), nullptr,
                  nullptr);
    if (status != 0) return;
    const char* order = keyReverse ? (keyNumeric ? "Reverse Numeric" : "Reverse") : (keyNumeric ? "Numeric" : nullptr);
    AlterRichText(2396, 0, 0, 0, 0, order, Mutable(options), "Row *", this);
  };
  // Keys run from the least to the most important: 5 down to 1, then the main column last. With
  // column 1 and SecondaryCol1=2, rows are sorted on column 2 and then on column 1, so column 2
  // counts only as far as the last pass keeps the order of equal rows.
  for (int k = kSecondaryKeys; k >= 1 && status == 0; --k) {
    if (options == nullptr) break;
    std::snprintf(name, sizeof name, "SecondaryCol%d=", k);
    // SecondaryCol wins over SecondaryRow for the same number, and a missing number is skipped, so
    // keys may have gaps.
    bool given = GetPropertyString(options, name, value) != 0;
    if (!given) {
      std::snprintf(name, sizeof name, "SecondaryRow%d=", k);
      given = GetPropertyString(options, name, value) != 0;
    }
    if (!given) continue;
    // Parsed before the next lookups, which reuse `value`.
    const uint32_t keyColumn = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    std::snprintf(name, sizeof name, "SecondaryReverse%d=", k);
    const bool keyReverse = GetPropertyString(options, name, value) && NoCaseCmp(value, "Yes") == 0;
    std::snprintf(name, sizeof name, "SecondaryNumeric%d=", k);
    const bool keyNumeric = GetPropertyString(options, name, value) && NoCaseCmp(value, "Yes") == 0;
    sortOnce(keyColumn, keyNumeric, keyReverse);
  }
  if (status == 0) sortOnce(column, numeric != 0, reverse != 0);
  // Rows without a key to sort by answer 1026: nothing was sorted.
  return status;
}
