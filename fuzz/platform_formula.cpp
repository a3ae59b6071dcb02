// The formula compiler and the readers of compiled bytes on random input. Text input (first byte 0 mod 4):
// compiling either fails with a syntax status or gives bytes that decompile to exactly the input and evaluate (or
// fail with a status) against a small note. Grammar input (first byte 2 mod 4): the bytes choose the shape of a
// well-formed formula (see Builder), which must compile and then takes the same road. Byte input (first byte
// odd): taken as a compiled formula held in a buffer of exactly its size; every reader refuses it or reads it
// whole, never past its end.
#include <cstdint>
#include <cstdio>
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

// The grammar mode: bytes choose the shape of a formula that is well formed by construction (argument counts
// are right, parentheses balance), so that the evaluator sees most of these inputs.
class Builder {
 public:
  Builder(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  std::string Formula() {
    std::string out;
    int statements = Next() % 3;
    for (int i = 0; i < statements; ++i) out += Var() + " := " + Expr(0) + "; ";
    if (Next() % 3 == 0) out += "SELECT " + Expr(0) + "; ";
    return out + Expr(0);
  }

 private:
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string Var() { return std::string(1, static_cast<char>('a' + Next() % 3)); }

  std::string Leaf() {
    static const char* const kLeaves[] = {
        "1", "0", "2.5", "-3", "1e300", "\"a\"", "\"\"", "\"Memo\"", "\"x\\\"y\"", "[Compose]", "[2024-02-29]",
        "Form", "Subject", "Tags", "Count", "Qty", "Due", "Broken", "Missing", "a", "b", "c", "@Now", "@Today",
        "@DbName", "@NoteID", "@DocumentUniqueID", "@NewLine", "@Yes", "@No", "@IsNewDoc", "@ThisValue",
        "@Unique", "@UserName", "@Created", "@Tomorrow", "@IsResponseDoc",
    };
    return kLeaves[Next() % (sizeof kLeaves / sizeof kLeaves[0])];
  }

  std::string Expr(int depth) {
    if (depth > 6 || pos_ >= size_) return Leaf();
    static const char* const kOps[] = {"+", "-", "*", "/", "=", "!=", "<", ">", "<=", ">=", "&", "|", ":"};
    static const struct {
      const char* name;
      int args;
    } kCalls[] = {
        {"@If", 3}, {"@If", 5}, {"@Text", 1}, {"@Left", 2}, {"@Right", 2}, {"@Middle", 3}, {"@Length", 1},
        {"@Elements", 1}, {"@Implode", 2}, {"@Explode", 1}, {"@Explode", 3}, {"@Subset", 2}, {"@Member", 2},
        {"@IsMember", 2}, {"@IsNotMember", 2}, {"@ReplaceSubstring", 3}, {"@Word", 3}, {"@Unique", 1},
        {"@Sum", 2}, {"@Min", 1}, {"@Max", 2}, {"@Round", 2}, {"@Year", 1}, {"@Weekday", 1}, {"@Date", 1},
        {"@Date", 3}, {"@Trim", 1}, {"@UpperCase", 1}, {"@ProperCase", 1}, {"@Contains", 2},
        {"@TextToNumber", 1}, {"@Do", 2}, {"@Select", 3}, {"@Char", 1}, {"@Abs", 1}, {"@IsText", 1},
        {"@Command", 2}, {"@Integer", 1}, {"@Begins", 2}, {"@Adjust", 7}, {"@Replace", 3}, {"@LeftBack", 2},
        {"@RightBack", 2}, {"@Count", 1},
    };
    switch (Next() % 6) {
      case 0: return Leaf();
      case 1: return Expr(depth + 1) + " " + kOps[Next() % (sizeof kOps / sizeof kOps[0])] + " " + Expr(depth + 1);
      case 2:
        return std::string("(") + Expr(depth + 1) +
               (Next() % 4 ? ")" : std::string(")[") + std::to_string(Next() % 4) + "]");
      case 3: return std::string(Next() % 2 ? "-" : "!") + Expr(depth + 1);
      case 4: {
        const auto& c = kCalls[Next() % (sizeof kCalls / sizeof kCalls[0])];
        std::string out = std::string(c.name) + "(";
        for (int i = 0; i < c.args; ++i) out += (i ? "; " : "") + Expr(depth + 1);
        return out + ")";
      }
      default: return "@Name([" + std::string(Next() % 2 ? "CN" : "Abbreviate") + "]; " + Expr(depth + 1) + ")";
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool asText = (data[0] & 1) == 0;
  std::string text = (data[0] & 3) == 2 ? Builder(data + 1, size - 1).Formula()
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
      if ((data[0] & 3) == 2 && st != ERR_TOO_LARGE) {  // built well formed: must compile
        std::fprintf(stderr, "does not compile (%s): %s\n", err.message, text.c_str());
        std::abort();
      }
      return 0;
    }
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[len]);
    std::memcpy(bytes.get(), NotesLockHandle(h), len);
    NotesUnlockHandle(h);
    NotesFreeHandle(h);
    DHANDLE t = NULLHANDLE;
    WORD tlen = 0;
    if (NotesDecompileFormula(bytes.get(), len, &t, &tlen) != NOERROR) std::abort();
    DWORD kept = n;  // NUL bytes at the end are not part of the text
    while (kept > 0 && body[kept - 1] == 0) --kept;
    if (tlen != kept || std::memcmp(NotesLockHandle(t), body.get(), kept) != 0) std::abort();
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
