// The formula compiler and the readers of compiled bytes on random input. Text input (first byte even): compiling
// either fails with a syntax status or gives bytes that decompile to exactly the input and evaluate (or fail with
// a status) against a small note. Byte input (first byte odd): taken as a compiled formula held in a buffer of
// exactly its size; every reader refuses it or reads it whole, never past its end.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool asText = (data[0] & 1) == 0;
  std::unique_ptr<uint8_t[]> body(new uint8_t[size - 1]);  // exact size: any over-read is caught
  std::memcpy(body.get(), data + 1, size - 1);
  const DWORD n = static_cast<DWORD>(size - 1);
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
