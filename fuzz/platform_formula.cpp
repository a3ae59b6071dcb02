// The formula compiler and the readers of compiled bytes on random input. Text input (first byte 0 mod 4):
// compiling either fails with a syntax status or gives bytes that decompile to exactly the input and evaluate (or
// fail with a status) against a small note. Token input (first byte 2 mod 4): each byte picks a piece of the
// language, so that most inputs are formulas that compile and reach the evaluator. Byte input (first byte odd):
// taken as a compiled formula held in a buffer of exactly its size; every reader refuses it or reads it whole,
// never past its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/api.h"
#include "platform/formula/engine.h"
#include "platform/formula/formula.h"
#include "platform/formula/memory_note.h"

namespace {

zelto::formula::MemoryNote& Note() {
  static zelto::formula::MemoryNote* note = [] {
    auto* n = new zelto::formula::MemoryNote;
    n->AddText("Form", "Memo");
    n->AddText("Subject", "fuzz \"subject\"");
    n->AddTextList("Tags", {"a", "b", "c"});
    n->AddNumber("Count", 3);
    n->AddNumberList("Qty", {1, 2, 3});
    zelto::formula::TimeWords t;
    t.w[0] = 3600 * 100;
    t.w[1] = 2460000;
    n->AddTime("Due", t);
    n->AddRaw("Broken", 0x0501, std::string("\x05\x00\x10\x00", 4));  // a damaged list
    return n;
  }();
  return *note;
}

void Run(const void* compiled, DWORD length) {
  FORMULAHANDLE c = 0;
  if (NotesFormulaBegin(0, compiled, length, &c) != NOERROR) return;
  DHANDLE r = NULLHANDLE;
  DWORD rlen = 0;
  bool selected = false;
  if (zelto::formula::EvaluateWithSource(c, &Note(), &r, &rlen, &selected) == NOERROR) {
    const auto* p = static_cast<const uint8_t*>(NotesLockHandle(r));
    if (p == nullptr || rlen < 2) std::abort();
    NotesUnlockHandle(r);
    NotesFreeHandle(r);
  }
  if (NotesFormulaEnd(c) != NOERROR) std::abort();
}

// Pieces of formulas for the token mode.
const char* const kPieces[] = {
    "(", ")", "(", ")", ";", ":", ":", "+", "-", "*", "/", "=", "!=", "<", ">", "<=", ">=", "&", "|", "!",
    "1", "0", "2.5", "-3", "1e300", "\"a\"", "\"\"", "\"Memo\"", "\"x\\\"y\"", "[Compose]", "[2024-02-29]",
    "Form", "Subject", "Tags", "Count", "Qty", "Due", "Broken", "Missing", "x", "x := ", "SELECT ",
    "@If(", "@Text(", "@Left(", "@Right(", "@Middle(", "@Length(", "@Elements(", "@Implode(", "@Explode(",
    "@Subset(", "@Member(", "@IsMember(", "@ReplaceSubstring(", "@Word(", "@Unique(", "@Sum(", "@Min(", "@Max(",
    "@Round(", "@Year(", "@Date(", "@Trim(", "@UpperCase(", "@ProperCase(", "@Contains(", "@TextToNumber(",
    "@Do(", "@Select(", "@Char(", "@Name([CN]; ", "@IsAvailable(Form)", "@Now", "@Today", "@DbName",
    "@NoteID", "@DocumentUniqueID", "@NewLine", "@Yes", "@No", "@Command([Compose]; ", "@Abs(", "@Weekday(",
};

std::string FromTokens(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += kPieces[data[i] % (sizeof kPieces / sizeof kPieces[0])];
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool asText = (data[0] & 1) == 0;
  std::string text = (data[0] & 3) == 2 ? FromTokens(data + 1, size - 1)
                                        : std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::unique_ptr<uint8_t[]> body(new uint8_t[text.size()]);  // exact size: any over-read is caught
  std::memcpy(body.get(), text.data(), text.size());
  const DWORD n = static_cast<DWORD>(text.size());
  if (asText) {
    DHANDLE h = NULLHANDLE;
    WORD len = 0;
    NotesFormulaError err;
    NotesStatus st = NotesCompileFormula(reinterpret_cast<const char*>(body.get()), n, &h, &len, &err);
    if (st != NOERROR) {
      if (h != NULLHANDLE || len != 0 || err.status != st) std::abort();
      return 0;
    }
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[len]);
    std::memcpy(bytes.get(), NotesLockHandle(h), len);
    NotesUnlockHandle(h);
    NotesFreeHandle(h);
    DHANDLE t = NULLHANDLE;
    WORD tlen = 0;
    if (NotesDecompileFormula(bytes.get(), len, &t, &tlen) != NOERROR) std::abort();
    if (tlen != n || std::memcmp(NotesLockHandle(t), body.get(), n) != 0) std::abort();
    NotesUnlockHandle(t);
    NotesFreeHandle(t);
    if (NotesFormulaLength(bytes.get(), len) != len) std::abort();
    Run(bytes.get(), len);
  } else {
    DHANDLE t = NULLHANDLE;
    WORD tlen = 0;
    if (NotesDecompileFormula(body.get(), n, &t, &tlen) == NOERROR) NotesFreeHandle(t);
    if (NotesFormulaLength(body.get(), n) > n) std::abort();
    Run(body.get(), n);
  }
  return 0;
}
