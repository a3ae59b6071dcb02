// Formula roles of the platform: compile, decompile, evaluate against a note, and the selection test the search
// and view roles use.
//
// A compiled formula is a self-contained byte string (compiled.h): it may be copied into records and items, moved
// between processes, and decompiled to exactly the text that was compiled. Every role that reads compiled bytes
// takes their length and refuses bytes that are too short, truncated, damaged or not a compiled formula
// (ERR_BAD_DATA); nothing is read past the length given.
//
// Results (NotesFormulaEvaluate) are a memory handle of the core, read with NotesLockHandle and freed with
// NotesFreeHandle: the first u16 is the data type, the value follows —
//   0x0500 text: the LMBCS bytes (result length - 2);
//   0x0501 text list: u16 count, count x u16 lengths, the texts (NotesGetListText with the prefix flag);
//   0x0300 number: an 8-byte double;
//   0x0301 number list: u16 count, u16 0 (range header), then count doubles;
//   0x0400 time: one TIMEDATE;
//   0x0401 time list: u16 times, u16 pairs, the TIMEDATEs, then the TIMEDATE pairs.
// The language, its operators and functions are described in eval.h.
//
// Statuses: ERR_FORMULA_SYNTAX when the text does not compile (also when it nests parentheses, @functions, unary
// operators and subscripts more than 100 deep: a chain of subscripts x[1][1]... counts one level for each);
// ERR_FORMULA_EVAL when the formula fails on a note (a value of the wrong type for an operator or @function, a
// division by zero, a value past 16 MB, a nesting deeper than the evaluator follows or than the calling thread's
// stack leaves room for: no formula can overflow the stack). The text of
// either status (NotesErrorText) is the most recent such failure of the process, with what went wrong and where,
// e.g. "Formula error: ')' expected (line 1, column 9)"; NotesFormulaLastError gives the calling thread's own.
#pragma once

#include "platform/api.h"

using FORMULAHANDLE = uint32_t;

// Filled by NotesCompileFormula when the text does not compile.
struct NotesFormulaError {
  NotesStatus status;  // the status returned
  DWORD offset;        // byte offset of the failing part in the text
  WORD line;           // from 1
  WORD column;         // from 1, in bytes
  char message[160];   // what is wrong, e.g. "')' expected", always terminated
};

extern "C" {

// Compiles text (textLength bytes, LMBCS; NUL bytes at its end are not part of it). On success *compiled is a new memory handle holding the compiled
// formula and *compiledLength its length (even, never 0). error may be null. A text longer than 65,324 bytes gives
// ERR_TOO_LARGE; an empty text or a syntax error gives ERR_FORMULA_SYNTAX.
PLATFORM_API NotesStatus NotesCompileFormula(const char* text, DWORD textLength, DHANDLE* compiled,
                                             WORD* compiledLength, NotesFormulaError* error);

// The source text of a compiled formula held in compiledLength readable bytes (more bytes may follow it). *text is
// a new memory handle holding the text followed by a NUL; *textLength does not count the NUL.
PLATFORM_API NotesStatus NotesDecompileFormula(const void* compiled, DWORD compiledLength, DHANDLE* text,
                                               WORD* textLength);

// Length of the compiled formula at the start of `available` bytes, 0 when they do not hold a sound one.
PLATFORM_API WORD NotesFormulaLength(const void* compiled, DWORD available);

// Starts a computation of a compiled formula. flags: 0. The compiled bytes may be freed once it has started; one
// computation may be evaluated on many notes, one after another or from several threads.
PLATFORM_API NotesStatus NotesFormulaBegin(DWORD flags, const void* compiled, DWORD compiledLength,
                                           FORMULAHANDLE* compute);

// Evaluates against a note (0: no note, every field is missing). result and resultLength receive the value in the
// layout above (result may be null when only the selection is wanted); matchesSelect (may be null) whether the
// note is selected; shouldDelete and modified (may be null) are always FALSE: formulas never change notes here.
PLATFORM_API NotesStatus NotesFormulaEvaluate(FORMULAHANDLE compute, NOTEHANDLE note, DHANDLE* result,
                                              DWORD* resultLength, BOOL* matchesSelect, BOOL* shouldDelete,
                                              BOOL* modified);

// The selection test of a search: *selected is TRUE when the formula's SELECT statement (or, without one, its
// value) is true for the note. A failure of the formula on this note is returned (selected FALSE).
PLATFORM_API NotesStatus NotesFormulaSelectNote(FORMULAHANDLE compute, NOTEHANDLE note, BOOL* selected);

PLATFORM_API NotesStatus NotesFormulaEnd(FORMULAHANDLE compute);

// Text of the calling thread's last compile or evaluation failure (empty when none); returns its length.
PLATFORM_API WORD NotesFormulaLastError(char* buffer, WORD size);

}  // extern "C"
