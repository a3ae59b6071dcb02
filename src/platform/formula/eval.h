// The formula evaluator. It reads the note through an ItemSource, so that it runs against notes of the store,
// against notes held in memory (tests, benchmarks) or against no note at all.
//
// Semantics:
// - Operators work on lists pair-wise; the shorter list is extended by repeating its last element.
// - A comparison is true when any pair compares true. Texts compare without regard to case (plain ASCII texts by
//   folding letters; others through the platform's collation, where accents still count), here and in @Member,
//   @IsMember, @IsNotMember and @Unique; @Contains, @Begins and @Ends fold ASCII letters only; @ReplaceSubstring,
//   @Word, @Explode and the text forms of @Left, @Right and @Middle match case exactly.
// - Times: differences and comparisons use the UTC moment; @Year, @Hour and the like give the fields of the
//   value's own zone; @Today and @Date(...) give dates without a time of day; time + number adds seconds and
//   time - time gives seconds. @Text gives the platform's default text of numbers and times (as NotesItemToText).
// - Counts and positions (@Left, @Middle, @Subset, @Select ...) that are not numbers of a usable size are taken
//   as 0 or as the largest that makes sense; a division by zero fails.
// - A field reference gives the item's value: text, text list, number, number list, time, time list; other item
//   types (rich text and the rest) give their plain text; a missing item gives the empty text. Temporary
//   variables (name := ...) hide items of the same name. FIELD and DEFAULT assign a temporary variable; the note is
//   never changed.
// - list[n] is element n (from 1) of a list; a subscript outside the list fails.
// - A value is true when it is a number (or number list) whose first element is not 0.
// - The formula's value is the value of its last plain or SELECT statement; the note is selected when the last
//   SELECT statement is true, or, without a SELECT, when the value is true.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/formula/program.h"
#include "platform/formula/value.h"

namespace zelto::formula {

struct NoteInfo {
  uint32_t note_id = 0;
  uint8_t unid[16] = {};  // File TIMEDATE then Note TIMEDATE, each two little-endian words
  TimeWords created;
  TimeWords modified;
  std::string server;
  std::string db_path;
};

class ItemSource {
 public:
  virtual ~ItemSource() = default;
  // The first item of the name (without regard to case): its type word and its value without the type word. The
  // bytes stay valid until the next call on this source. False when the note has no such item.
  virtual bool FindItem(std::string_view name, uint16_t* type, std::string_view* value) = 0;
  // The item as plain text (list entries joined by "; "), for item types the engine does not decode itself.
  virtual bool ItemText(std::string_view name, std::string* text) = 0;
  // Facts about the note and its database. False when there is no note.
  virtual bool Info(NoteInfo* info) = 0;
};

// Default budget of one evaluation: bytes of the values alive at once (temporary variables and the values being
// worked on) and steps (one per expression evaluated and per list element it gives). Formulas come from documents
// (hide-when, selection, column formulas), so a formula that goes past either stops with ERR_FORMULA_LIMIT.
constexpr uint64_t kDefaultMaxLiveBytes = 64ull * 1024 * 1024;
constexpr uint64_t kDefaultMaxSteps = 10000000;

struct EvalOptions {
  std::string user_name;  // @UserName
  uint64_t max_live_bytes = kDefaultMaxLiveBytes;
  uint64_t max_steps = kDefaultMaxSteps;
};

struct EvalResult {
  Value value;
  bool selected = false;
};

struct EvalError {
  std::string message;
  size_t offset = 0;      // position in the source of the part that failed
  bool over_budget = false;  // the evaluation went past its bytes or steps budget
};

// Runs the program. `source` may be null (no note: every field is missing). False with the error filled when an
// operator or @function meets a value it cannot work on, a value grows past kMaxValueBytes, or the evaluation goes
// past its budget (over_budget set). With value_needed
// false only the selection is wanted (a closing constant statement may then be skipped).
bool Evaluate(const Program& program, ItemSource* source, const EvalOptions& options, EvalResult* result,
              EvalError* error, bool value_needed = true);

// Truth of a value: a number whose first element is not 0.
bool IsTrue(const Value& v);

}  // namespace zelto::formula
