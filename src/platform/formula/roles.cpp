// The formula roles: compile, decompile, computations and their evaluation.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/api.h"
#include "platform/core/memory.h"
#include "platform/core/status.h"
#include "platform/formula/compiled.h"
#include "platform/formula/engine.h"
#include "platform/formula/formula.h"
#include "platform/formula/program.h"

namespace zelto::formula {

namespace {

// Kept together because the parse positions in program are byte offsets into source, and an
// evaluation failure needs both to work out a line and column. Once in the table it is const, so
// several threads can evaluate the same one.
struct Compute {
  std::string source;
  Program program;
  EvalOptions options;
};

// The mutex guards both the map and the counter. Handles are given out in rising order from 1 and
// are not reused after NotesFormulaEnd, so a stale handle is not found instead of reaching a newer
// formula.
struct ComputeTable {
  std::mutex mutex;
  std::map<FORMULAHANDLE, std::shared_ptr<const Compute>> live;
  FORMULAHANDLE next = 1;
};

ComputeTable& Computes() {
  static ComputeTable* table = new ComputeTable;  // lives for the whole process
  return *table;
}

// Returns a copy of the shared pointer made under the lock, or null for an unknown handle. The
// copy keeps the formula alive after the lock is released, even if another thread ends the handle
// in the middle of an evaluation.
std::shared_ptr<const Compute> FindCompute(FORMULAHANDLE h) {
  ComputeTable& t = Computes();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.live.find(h);
  return it == t.live.end() ? nullptr : it->second;
}

// One text per thread: NotesFormulaLastError has to be called on the thread where the failure
// happened. A later success does not clear it.
thread_local std::string t_last_error;

// Texts handed to the core's status table must live for the whole process: each distinct text is kept once. The
// number of kept texts is bounded; past it the text without its position is used (a small fixed set).
const char* KeepText(const std::string& text, const std::string& fallback) {
  // Set elements do not move when others are inserted and nothing here erases one, so each pointer
  // returned stays valid. The mutex is needed because failures on any thread share this set.
  static std::mutex mutex;
  static std::set<std::string>* kept = new std::set<std::string>;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = kept->find(text);
  if (it != kept->end()) return it->c_str();
  if (kept->size() < 4096) return kept->insert(text).first->c_str();
  return kept->insert(fallback).first->c_str();
}

NotesStatus Failure(NotesStatus status, std::string_view source, const std::string& message, size_t offset) {
  uint32_t line = 1, column = 1;
  LineColumn(source, offset, &line, &column);
  std::string plain = "Formula error: " + message;
  std::string text = plain + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
  t_last_error = text;
  zelto_platform::RegisterStatusText(status, KeepText(text, plain));
  return status;
}

// Copies bytes into a newly allocated handle, which then belongs to the caller. The output is
// written only on success, so callers set their own result to NULLHANDLE beforehand.
NotesStatus PutBytes(zelto_platform::MemKind kind, const std::string& bytes, bool terminate, DHANDLE* handle) {
  DHANDLE h = NULLHANDLE;
  // The terminator takes one extra byte in the block, but the lengths that callers report leave it
  // out. An empty text with a terminator still allocates 1 byte.
  uint32_t size = static_cast<uint32_t>(bytes.size() + (terminate ? 1 : 0));
  NotesStatus st = kind == zelto_platform::MemKind::Handle ? NotesAllocHandle(kMemBlockType, size, &h)
                                                           : zelto_platform::AllocMemory(kind, size, &h);
  if (st != NOERROR) return st;
  void* p = NotesLockHandle(h);
  // The block is not yet known to the caller at this point, so it must be freed here or it would
  // leak.
  if (p == nullptr) {
    NotesFreeHandle(h);
    return ERR_MEMORY;
  }
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  if (terminate) static_cast<char*>(p)[bytes.size()] = '\0';
  NotesUnlockHandle(h);
  *handle = h;
  return NOERROR;
}

// A budget from notes.ini: a positive number replaces the default.
uint64_t Budget(const char* name, uint64_t fallback) {
  long v = NotesIniGetNumber(name);
  // The sign is tested before the cast, because a negative number turned unsigned would become an
  // enormous budget.
  return v > 0 ? static_cast<uint64_t>(v) : fallback;
}

std::string UserName() {
  char buf[256];
  uint16_t n = NotesIniGetText("UserName", buf, sizeof buf);
  // The returned length is held to 255, so the string is never built from bytes beyond the buffer.
  return std::string(buf, n < sizeof buf ? n : sizeof buf - 1);
}

}  // namespace

// Shared by NotesFormulaEvaluate and callers that bring their own ItemSource. On failure selected
// is false but result and resultLength are left untouched, so the caller must clear them first. A
// null result means that no value is encoded or allocated.
NotesStatus EvaluateWithSource(FORMULAHANDLE compute, ItemSource* source, DHANDLE* result, DWORD* resultLength,
                               bool* selected) {
  if (selected) *selected = false;
  // Held until the function returns, since the program, the options and the source for error
  // positions are all used below.
  std::shared_ptr<const Compute> c = FindCompute(compute);
  if (!c) return ERR_INVALID_HANDLE;
  EvalResult r;
  EvalError err;
  if (!Evaluate(c->program, source, c->options, &r, &err, result != nullptr))
    return Failure(err.over_budget ? ERR_FORMULA_LIMIT : ERR_FORMULA_EVAL, c->source, err.message, err.offset);
  if (result) {
    std::string bytes;
    // The encoding failure belongs to no single expression, so offset 0 is passed and the message
    // points to the start of the formula.
    if (!EncodeResult(r.value, &bytes))
      return Failure(ERR_FORMULA_EVAL, c->source, "Formula result is too large for a list", 0);
    DHANDLE h = NULLHANDLE;
    NotesStatus st = PutBytes(zelto_platform::MemKind::FormulaResult, bytes, false, &h);
    if (st != NOERROR) return st;
    *result = h;
    if (resultLength) *resultLength = static_cast<DWORD>(bytes.size());
  }
  // Set last, so a note is never reported as selected when encoding or allocating the result
  // failed.
  if (selected) *selected = r.selected;
  return NOERROR;
}

}  // namespace zelto::formula

using namespace zelto::formula;

extern "C" {

// Parses the text only to check it and to learn whether it has a selection. The compiled form is
// built from the source text, not from the nodes, and NotesFormulaBegin parses it again.
PLATFORM_API NotesStatus NotesCompileFormula(const char* text, DWORD textLength, DHANDLE* compiled,
                                             WORD* compiledLength, NotesFormulaError* error) {
  // Cleared before the argument checks, so the caller reads zeros even after ERR_BAD_ARGUMENT. The
  // zero fill also supplies the NUL that ends the message copied further down.
  if (error) std::memset(error, 0, sizeof *error);
  // A null text is accepted when its length is 0 and is then handled as an empty source.
  if (compiled == nullptr || compiledLength == nullptr || (text == nullptr && textLength != 0))
    return ERR_BAD_ARGUMENT;
  *compiled = NULLHANDLE;
  *compiledLength = 0;
  std::string_view source(text ? text : "", textLength);
  // A length that counts the text's terminating NUL (or a NUL-padded buffer) compiles the text before it.
  while (!source.empty() && source.back() == '\0') source.remove_suffix(1);
  NotesStatus status = NOERROR;
  std::string message;
  size_t offset = 0;
  Program program;
  // Checked before parsing: 65,324 bytes of source plus the 16-byte header make 65,340, which
  // still fits the WORD that returns the compiled length.
  if (source.size() > kMaxSourceBytes) {
    status = ERR_TOO_LARGE;
    message = "Formula is too long";
  } else {
    ParseError perr;
    if (!Parse(source, &program, &perr)) {
      status = ERR_FORMULA_SYNTAX;
      message = perr.message;
      offset = perr.offset;
    }
  }
  if (status != NOERROR) {
    // Only syntax errors go through Failure and so into the status table. A source that is too
    // long has no useful position and sets just this thread's text.
    if (status == ERR_FORMULA_SYNTAX) Failure(status, source, message, offset);
    else t_last_error = "Formula error: " + message;
    if (error) {
      uint32_t line = 1, column = 1;
      LineColumn(source, offset, &line, &column);
      error->status = status;
      error->offset = static_cast<DWORD>(offset);
      // Line and column are WORDs in the error structure. Larger values stop at 65,535 instead of
      // wrapping to a small, misleading number.
      error->line = static_cast<WORD>(line > 0xFFFF ? 0xFFFF : line);
      error->column = static_cast<WORD>(column > 0xFFFF ? 0xFFFF : column);
      std::strncpy(error->message, message.c_str(), sizeof error->message - 1);
    }
    return status;
  }
  std::string bytes = BuildCompiled(source, program.has_select);
  DHANDLE h = NULLHANDLE;
  NotesStatus st = PutBytes(zelto_platform::MemKind::Handle, bytes, false, &h);
  if (st != NOERROR) return st;
  *compiled = h;
  *compiledLength = static_cast<WORD>(bytes.size());
  return NOERROR;
}

// Returns the source stored in the compiled form as a NUL-terminated block. The reported length
// does not count the NUL.
PLATFORM_API NotesStatus NotesDecompileFormula(const void* compiled, DWORD compiledLength, DHANDLE* text,
                                               WORD* textLength) {
  if (text == nullptr || textLength == nullptr) return ERR_BAD_ARGUMENT;
  *text = NULLHANDLE;
  *textLength = 0;
  std::string_view source;
  size_t total = 0;
  if (!ReadCompiled(compiled, compiledLength, &source, &total)) return ERR_BAD_DATA;
  DHANDLE h = NULLHANDLE;
  NotesStatus st = PutBytes(zelto_platform::MemKind::Handle, std::string(source), true, &h);
  if (st != NOERROR) return st;
  *text = h;
  *textLength = static_cast<WORD>(source.size());
  return NOERROR;
}

// Returns 0 when the bytes cannot be read as a compiled formula, otherwise the total length that
// ReadCompiled reports.
PLATFORM_API WORD NotesFormulaLength(const void* compiled, DWORD available) {
  std::string_view source;
  size_t total = 0;
  if (!ReadCompiled(compiled, available, &source, &total)) return 0;
  return static_cast<WORD>(total);
}

// Turns a compiled formula into a handle for repeated evaluation. The handle stays in the table
// until NotesFormulaEnd removes it.
PLATFORM_API NotesStatus NotesFormulaBegin(DWORD /*flags*/, const void* compiled, DWORD compiledLength,
                                           FORMULAHANDLE* compute) {
  if (compute == nullptr) return ERR_BAD_ARGUMENT;
  *compute = 0;
  std::string_view source;
  size_t total = 0;
  if (!ReadCompiled(compiled, compiledLength, &source, &total)) return ERR_BAD_DATA;
  auto c = std::make_shared<Compute>();
  // The source is copied, so the caller may release the compiled bytes once this call returns.
  c->source.assign(source);
  ParseError perr;
  if (!Parse(c->source, &c->program, &perr)) return Failure(ERR_FORMULA_SYNTAX, c->source, perr.message, perr.offset);
  // User name and budgets are read once here. Changes to notes.ini affect only formulas begun
  // afterwards, not handles already open.
  c->options.user_name = UserName();
  c->options.max_live_bytes = Budget("FormulaMaxBytes", kDefaultMaxLiveBytes);
  c->options.max_steps = Budget("FormulaMaxSteps", kDefaultMaxSteps);
  ComputeTable& t = Computes();
  // Locked only after parsing, so a long formula does not hold up other threads that look up their
  // handles.
  std::lock_guard<std::mutex> lock(t.mutex);
  // The counter is 0 only after it has wrapped round. The return comes before the increment, so
  // from then on each Begin fails instead of giving out a handle that may still be in use.
  if (t.next == 0) return ERR_HANDLES_EXHAUSTED;
  FORMULAHANDLE h = t.next++;
  t.live.emplace(h, std::move(c));
  *compute = h;
  return NOERROR;
}

// Clears all outputs first, so any failure leaves them at 0 or NULLHANDLE. Each output pointer may
// be null. shouldDelete and modified are reported as 0 whatever the formula does.
PLATFORM_API NotesStatus NotesFormulaEvaluate(FORMULAHANDLE compute, NOTEHANDLE note, DHANDLE* result,
                                              DWORD* resultLength, BOOL* matchesSelect, BOOL* shouldDelete,
                                              BOOL* modified) {
  if (result) *result = NULLHANDLE;
  if (resultLength) *resultLength = 0;
  if (matchesSelect) *matchesSelect = 0;
  if (shouldDelete) *shouldDelete = 0;
  if (modified) *modified = 0;
  // A bad handle is reported before the note is opened. EvaluateWithSource looks the handle up
  // again, because another thread may end it in between.
  if (!FindCompute(compute)) return ERR_INVALID_HANDLE;
  NotesStatus st = NOERROR;
  std::unique_ptr<ItemSource> source = OpenNoteSource(note, &st);
  if (st != NOERROR) return st;
  bool selected = false;
  st = EvaluateWithSource(compute, source.get(), result, resultLength, &selected);
  if (st == NOERROR && matchesSelect) *matchesSelect = selected ? 1 : 0;
  return st;
}

// Passes no result pointer, so the value is not encoded. Selected is 0 after any failure, because
// NotesFormulaEvaluate clears it first.
PLATFORM_API NotesStatus NotesFormulaSelectNote(FORMULAHANDLE compute, NOTEHANDLE note, BOOL* selected) {
  if (selected == nullptr) return ERR_BAD_ARGUMENT;
  return NotesFormulaEvaluate(compute, note, nullptr, nullptr, selected, nullptr, nullptr);
}

PLATFORM_API NotesStatus NotesFormulaEnd(FORMULAHANDLE compute) {
  ComputeTable& t = Computes();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.live.find(compute);
  if (it == t.live.end()) return ERR_INVALID_HANDLE;
  // Drops only the table's reference. An evaluation still running holds its own, and the formula
  // is freed when the last one goes.
  t.live.erase(it);
  return NOERROR;
}

// Copies as much as fits and always ends it with a NUL. The return value counts the bytes copied,
// not the full length: a size of 10 gives at most 9.
PLATFORM_API WORD NotesFormulaLastError(char* buffer, WORD size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t n = t_last_error.size();
  if (n > static_cast<size_t>(size - 1)) n = size - 1;
  std::memcpy(buffer, t_last_error.data(), n);
  buffer[n] = '\0';
  return static_cast<WORD>(n);
}

}  // extern "C"
