// Compiling and decompiling: syntax errors with their place, exact round trips of the formulas the library writes,
// the context rewrite, and compiled bytes that are copied, cut short or foreign.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/formula/compiled.h"
#include "platform/formula/eval.h"
#include "platform/formula_helpers.h"
#include "platform/host.h"

namespace {

using formula_test::Joined;
using formula_test::Outcome;
using formula_test::RunFormula;
using zelto::formula::MemoryNote;

// Copies the compiled bytes out of the memory handle and frees it, so callers own a plain vector
// and no handle stays behind for the live-handle count taken in a later test. A failed compile
// gives an empty vector; the reason is only seen through the optional status.
std::vector<uint8_t> Compile(const std::string& text, NotesStatus* status = nullptr) {
  DHANDLE h = NULLHANDLE;
  WORD len = 0;
  NotesStatus st = NotesCompileFormula(text.data(), static_cast<DWORD>(text.size()), &h, &len, nullptr);
  if (status) *status = st;
  if (st != NOERROR) return {};
  auto* p = static_cast<const uint8_t*>(NotesLockHandle(h));
  // The copy is made while the handle is locked, since the pointer is not to be used after the
  // unlock.
  std::vector<uint8_t> bytes(p, p + len);
  NotesUnlockHandle(h);
  NotesFreeHandle(h);
  return bytes;
}

// The reverse of Compile, with the same ownership: the text is copied and its handle freed, and
// failure gives an empty string. The returned length leaves out the terminating NUL, which is why
// p[len] can be checked for it.
std::string Decompile(const std::vector<uint8_t>& bytes, NotesStatus* status = nullptr) {
  DHANDLE h = NULLHANDLE;
  WORD len = 0;
  NotesStatus st = NotesDecompileFormula(bytes.data(), static_cast<DWORD>(bytes.size()), &h, &len);
  if (status) *status = st;
  if (st != NOERROR) return std::string();
  const char* p = static_cast<const char*>(NotesLockHandle(h));
  std::string text(p, len);
  EXPECT_EQ(p[len], '\0');
  NotesUnlockHandle(h);
  NotesFreeHandle(h);
  return text;
}

// Evaluates compiled bytes (held in exactly their own buffer) without a note.
Outcome EvaluateBytes(const std::vector<uint8_t>& bytes) {
  Outcome o;
  FORMULAHANDLE c = 0;
  o.status = NotesFormulaBegin(0, bytes.data(), static_cast<DWORD>(bytes.size()), &c);
  // No computation was opened, so there is none to end and no result to decode.
  if (o.status != NOERROR) return o;
  DHANDLE r = NULLHANDLE;
  DWORD len = 0;
  BOOL sel = 0;
  o.status = NotesFormulaEvaluate(c, NULLHANDLE, &r, &len, &sel, nullptr, nullptr);
  if (o.status == NOERROR) {
    // The raw result goes into the outcome first, so the handle can be released before
    // DecodeResult reads the copy to fill in the type and values.
    o.raw.assign(static_cast<const char*>(NotesLockHandle(r)), len);
    NotesUnlockHandle(r);
    NotesFreeHandle(r);
    EXPECT_TRUE(formula_test::DecodeResult(o.raw, &o));
    o.selected = sel != 0;
  }
  // Reached also when the evaluation failed, so the computation is closed on both paths.
  EXPECT_EQ(NotesFormulaEnd(c), NOERROR);
  return o;
}

// The "$HTMLHeadTag" formula the alternate-editor set-up writes (same pieces, our own spacing).
std::string HeadFormula() {
  // The name ckeditor.js occurs only in the branch taken while editing, which lets the rewrite
  // test tell the branches apart. The escaped quotes, semicolons inside strings and line ends also
  // make this a demanding text for an exact round trip.
  return "br := @NewLine;\n"
         "\"<META HTTP-EQUIV=\\\"CACHE-CONTROL\\\" CONTENT=\\\"NO-CACHE\\\">\" + br +\n"
         "\"<META HTTP-EQUIV=\\\"Content-Type\\\" CONTENT=\\\"text/html; charset=utf-8\\\">\" + br +\n"
         "\"<META NAME=\\\"robots\\\" CONTENT=\\\"noindex, nofollow\\\">\" + br +\n"
         "@If(@IsDocBeingEdited;\n"
         "  \"<script src=\\\"/Drovantix/DQIntegration.nsf/ckeditor/ckeditor.js\\\"></script>\" + br +\n"
         "  \"<script>function doLoadAlternateEditor() { var o = new CKeditor('Body'); "
         "o.BasePath = '/Drovantix/DQIntegration.nsf/ckeditor/'; o.ToolbarSet = 'DrovantixDefault'; "
         "o.Height = 500; o.Width = '100%'; o.ReplaceTextarea(); return; }\" + br +\n"
         "  \"function doSubmit() { return true; } function CKeditor_OnComplete(e) "
         "{ window.status = e.Description; } var editmode = 'true';</script>\";\n"
         "  \"<script>function doLoadAlternateEditor() { return true; } "
         "function doSubmit() { return true; }</script>\")";
}

TEST(FormulaCompile, LiteralFormulasRoundTripExactly) {
  const std::string formulas[] = {
      HeadFormula(),
      R"(@Command([Compose]; "srv\\one":"mail\\db.nsf"; "Memo"))",
      R"(@Command([Compose]; @DbName; "Memo"))",
      R"(@Command([EditGoToField]; "Subject"))",
      R"(@Command([EditInsertText]; "Title with \"quotes\""))",
      "SELECT Form = \"Memo\"; \"\"",
      "  x:=1 ;\r\n x+1 ; ",  // blanks and line ends are kept as written
      "@isnewdoc",
  };
  // Compares the whole text, so spacing, letter case and escapes must survive compiling. The
  // length read back from the bytes must equal their size, which is also even.
  for (const auto& f : formulas) {
    NotesStatus st = 0;
    std::vector<uint8_t> bytes = Compile(f, &st);
    ASSERT_EQ(st, NOERROR) << f;
    EXPECT_EQ(bytes.size() % 2, 0u);
    EXPECT_EQ(Decompile(bytes), f);
    EXPECT_EQ(NotesFormulaLength(bytes.data(), static_cast<DWORD>(bytes.size())), bytes.size());
  }
  // A length that counts the terminating NUL compiles the text before it.
  NotesStatus st = 0;
  // The sized constructor is needed because a plain C string would end at the first NUL. Seven
  // bytes are five of text and two NULs, and both NULs are dropped.
  EXPECT_EQ(Decompile(Compile(std::string("1 + 1\0\0", 7), &st)), "1 + 1");
  EXPECT_EQ(st, NOERROR);
  // Here the NUL is followed by more text, so it is not a terminator and the formula is refused
  // instead of being quietly cut to "1".
  Compile(std::string("1\0+ 1", 5), &st);
  EXPECT_EQ(st, ERR_FORMULA_SYNTAX);
  // Compile-only formulas still evaluate (inertly) to 1.
  EXPECT_EQ(Joined(EvaluateBytes(Compile(R"(@Command([EditGoToField]; "Subject"))")).values), "1");
}

// What the renderer's context rewrite does: decompile, replace the context function, compile again.
TEST(FormulaCompile, ContextRewriteGivesTheFixedAnswer) {
  // Replaces by plain text search. The search resumes after the inserted text, so a replacement
  // that contained the searched name would not be replaced again without end. The searched name
  // must not be empty.
  auto rewrite = [](const std::string& text, const std::string& from, const std::string& to) {
    std::string out = text;
    for (size_t pos = 0; (pos = out.find(from, pos)) != std::string::npos; pos += to.size())
      out.replace(pos, from.size(), to);
    return out;
  };
  std::vector<uint8_t> original = Compile("@IsNewDoc");
  EXPECT_EQ(Joined(EvaluateBytes(original).values), "0");
  std::vector<uint8_t> rewritten = Compile(rewrite(Decompile(original), "@IsNewDoc", "@Yes"));
  Outcome o = EvaluateBytes(rewritten);
  ASSERT_EQ(o.status, NOERROR);
  EXPECT_EQ(o.type, 0x0300);
  EXPECT_EQ(Joined(o.values), "1");

  std::string head = Decompile(Compile(HeadFormula()));
  // With the condition fixed to @Yes the first branch is taken although no note is given. The
  // expected META line ends in "\n", which comes from br, and its escaped quotes come out as plain
  // ones.
  Outcome edited = EvaluateBytes(Compile(rewrite(head, "@IsDocBeingEdited", "@Yes")));
  ASSERT_EQ(edited.status, NOERROR);
  EXPECT_NE(edited.values[0].find("ckeditor.js"), std::string::npos);
  EXPECT_NE(edited.values[0].find("<META NAME=\"robots\" CONTENT=\"noindex, nofollow\">\n"), std::string::npos);
  Outcome viewed = EvaluateBytes(Compile(rewrite(head, "@IsDocBeingEdited", "@No")));
  EXPECT_EQ(viewed.values[0].find("ckeditor.js"), std::string::npos);

  // @ThisName / @ThisValue become the field's name in quotes and a reference to it.
  MemoryNote note;
  note.AddText("Title", "Hi");
  // The two rewrites turn the text into "Title" + "=" + Title: the first is a constant, the last a
  // field reference that reads "Hi" from the note, giving Title=Hi.
  std::string f = rewrite(rewrite("@ThisName + \"=\" + @ThisValue", "@ThisName", "\"Title\""), "@ThisValue", "Title");
  EXPECT_EQ(Joined(RunFormula(f, &note).values), "Title=Hi");
}

TEST(FormulaCompile, SyntaxErrorsSayWhatAndWhere) {
  struct Case {
    const char* text;
    const char* message;
    uint16_t line, column;
  };
  // Something absent at the end is reported one past the last character: "1 +" has three
  // characters, so column 4. An unclosed bracket is reported where it opens, as in column 4 for
  // the one of @If. A wrong number of arguments points at the start of the function name, and an
  // unwanted token at the token itself: in "Tags[1 2]" the 2 is at column 8.
  const Case cases[] = {
      {"", "No main or selection expression in formula", 1, 1},
      {"x := 1", "No main or selection expression in formula", 1, 7},
      {"1 +", "Expression expected at the end of the formula", 1, 4},
      {"(1 + 2", "')' expected", 1, 1},
      {"@If(1; 2", "')' expected", 1, 4},
      {"\"abc", "Missing closing quotation mark", 1, 1},
      {"{abc", "Missing closing '}'", 1, 1},
      {"x := 1;\n@Nope(1)", "Unknown @Function", 2, 1},
      {"@If(1; 2)", "Incorrect number of arguments to @Function", 1, 1},
      {"@Left(\"a\")", "Incorrect number of arguments to @Function", 1, 1},
      {"@Date(1; 2)", "Incorrect number of arguments to @Function", 1, 1},
      {"1 2", "';' expected", 1, 3},
      {"x :=", "Expression expected at the end of the formula", 1, 5},
      {"[13/45/2020]", "Invalid date/time constant", 1, 1},
      {"[Compose", "Missing ']'", 1, 1},
      {"1 # 2", "Unexpected character", 1, 3},
      {"12abc", "Invalid number", 1, 1},
      {"@", "Function name expected after '@'", 1, 1},
      {"FIELD 1", "Field name expected", 1, 7},
      {"@IsAvailable(\"x\")", "Field name expected", 1, 14},
      {"REM 5; 1", "Text constant expected after REM", 1, 5},
      {"Tags[1 2]", "']' expected", 1, 8},
      {"Tags[]", "Expression expected at the end of the formula", 1, 6},
  };
  for (const Case& c : cases) {
    // The outputs start with values other than zero, so the checks below prove that a failed
    // compile clears them.
    DHANDLE h = 77;
    WORD len = 9;
    NotesFormulaError err;
    NotesStatus st = NotesCompileFormula(c.text, static_cast<DWORD>(std::strlen(c.text)), &h, &len, &err);
    EXPECT_EQ(st, ERR_FORMULA_SYNTAX) << c.text;
    EXPECT_EQ(h, NULLHANDLE);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(err.status, ERR_FORMULA_SYNTAX);
    EXPECT_STREQ(err.message, c.message) << c.text;
    EXPECT_EQ(err.line, c.line) << c.text;
    EXPECT_EQ(err.column, c.column) << c.text;
    char text[300];
    // The status is the same for all these cases, yet the text names the message and place. The
    // library keeps those details from the last failure, so this call has to follow the compile
    // before another formula fails.
    NotesErrorText(0, st, text, sizeof text);
    std::string want = std::string("Formula error: ") + c.message + " (line " + std::to_string(c.line) +
                       ", column " + std::to_string(c.column) + ")";
    EXPECT_EQ(text, want);
  }
  // Null outputs and oversized texts are refused plainly.
  WORD len = 0;
  EXPECT_EQ(NotesCompileFormula("1", 1, nullptr, &len, nullptr), ERR_BAD_ARGUMENT);
  std::string huge(70000, '1');
  DHANDLE h = NULLHANDLE;
  EXPECT_EQ(NotesCompileFormula(huge.data(), static_cast<DWORD>(huge.size()), &h, &len, nullptr), ERR_TOO_LARGE);
  // The longest text gives a compiled formula that still fits a 65,342-byte text buffer.
  std::string longest = "\"" + std::string(65324 - 2, 'x') + "\"";
  ASSERT_EQ(NotesCompileFormula(longest.data(), static_cast<DWORD>(longest.size()), &h, &len, nullptr), NOERROR);
  // The text is 65,324 bytes including its quotes, and the compiled form is 16 bytes longer:
  // 65,340. One more blank takes the text past the limit, even though the blank means nothing to
  // the formula.
  EXPECT_EQ(len, 65340);
  NotesFreeHandle(h);
  longest += " ";
  EXPECT_EQ(NotesCompileFormula(longest.data(), static_cast<DWORD>(longest.size()), &h, &len, nullptr), ERR_TOO_LARGE);
}

TEST(FormulaCompile, CopiedBytesEvaluateTheSame) {
  std::vector<uint8_t> bytes = Compile(R"(a := "x\"y"; a + "z" : "w")");
  ASSERT_FALSE(bytes.empty());
  // Moved into a record-like buffer with other bytes around it.
  std::vector<uint8_t> record(7, 0xEE);
  record.insert(record.end(), bytes.begin(), bytes.end());
  record.insert(record.end(), 5, 0xAB);
  // The copy drops the 7 bytes in front but keeps the 5 behind, as when a formula is followed by
  // other data. Evaluation must therefore find the end from the formula's own length and not from
  // the buffer size.
  std::vector<uint8_t> copy(record.begin() + 7, record.end());
  Outcome a = EvaluateBytes(bytes), b = EvaluateBytes(copy);
  ASSERT_EQ(a.status, NOERROR);
  EXPECT_EQ(a.raw, b.raw);
  // The list operator binds before the plus, so a is joined to both "z" and "w" and two values
  // result.
  EXPECT_EQ(Joined(a.values), "x\"yz|x\"yw");
  EXPECT_EQ(NotesFormulaLength(copy.data(), static_cast<DWORD>(copy.size())), bytes.size());
}

TEST(FormulaCompile, TruncatedDamagedAndForeignBytesAreRefused) {
  std::vector<uint8_t> bytes = Compile(R"(SELECT Form = "Memo"; "")");
  ASSERT_FALSE(bytes.empty());
  // Taken after Compile has freed its handle, and compared at the end of the test: neither refused
  // bytes nor ended computations may leave a memory handle behind.
  uint32_t live = HostLiveMemoryHandles();
  // Every shorter prefix, each in a buffer of exactly that size (the sanitizer sees any read past it).
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    // The zero-length prefix is passed as a null pointer, so null with size 0 must give the same
    // bad-data status as a short buffer.
    uint8_t* p = n ? cut.data() : nullptr;
    FORMULAHANDLE c = 0;
    EXPECT_EQ(NotesFormulaBegin(0, p, static_cast<DWORD>(n), &c), ERR_BAD_DATA) << n;
    DHANDLE t = NULLHANDLE;
    WORD len = 0;
    EXPECT_EQ(NotesDecompileFormula(p, static_cast<DWORD>(n), &t, &len), ERR_BAD_DATA) << n;
    EXPECT_EQ(NotesFormulaLength(p, static_cast<DWORD>(n)), 0) << n;
  }
  // Any changed byte of header or source is noticed.
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::vector<uint8_t> bad = bytes;
    // Flipping this bit changes the case of a letter, for example "Memo" to "memo", which is still
    // a well-formed formula. Parsing alone would accept that, so the bytes themselves must be
    // checked against the header.
    bad[i] ^= 0x20;
    FORMULAHANDLE c = 0;
    EXPECT_EQ(NotesFormulaBegin(0, bad.data(), static_cast<DWORD>(bad.size()), &c), ERR_BAD_DATA) << i;
  }
  // Explicit lengths keep the NUL bytes inside these strings, which would otherwise end them
  // early.
  const std::string foreign[] = {std::string("plain text, not a formula"), std::string(64, '\0'),
                                 std::string("ZF\x01\x00\xff\xff\xff\xff", 8) + std::string(8, 'x')};
  for (const auto& f : foreign) {
    std::vector<uint8_t> b(f.begin(), f.end());
    FORMULAHANDLE c = 0;
    EXPECT_EQ(NotesFormulaBegin(0, b.data(), static_cast<DWORD>(b.size()), &c), ERR_BAD_DATA);
  }
  FORMULAHANDLE c = 0;
  EXPECT_EQ(NotesFormulaBegin(0, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesFormulaEvaluate(12345678, NULLHANDLE, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesFormulaEnd(12345678), ERR_INVALID_HANDLE);
  ASSERT_EQ(NotesFormulaBegin(0, bytes.data(), static_cast<DWORD>(bytes.size()), &c), NOERROR);
  EXPECT_EQ(NotesFormulaEnd(c), NOERROR);
  // Ending a computation makes its handle invalid, so a second end is reported instead of touching
  // released state.
  EXPECT_EQ(NotesFormulaEnd(c), ERR_INVALID_HANDLE);
  EXPECT_EQ(HostLiveMemoryHandles(), live);
}

TEST(FormulaCompile, DeepNestingFailsWithAStatus) {
  const int depth = 10000;
  const std::string deep[] = {
      std::string(depth, '(') + "1" + std::string(depth, ')'),
      std::string(depth, '-') + "1",
      std::string(depth, '!') + "1",
      [] {
        std::string s;
        // One level takes 9 bytes, 6 to open and 3 to close, so 5,000 levels make 45,001 bytes.
        // The full 10,000 would pass the size limit and give another status than the one tested.
        for (int i = 0; i < depth / 2; ++i) s += "@If(1;";
        s += "1";
        for (int i = 0; i < depth / 2; ++i) s += ";0)";
        return s;
      }(),
      std::string(depth, '(') ,  // unbalanced as well
  };
  // The last text lacks its closing parentheses but must still report the nesting, so the depth is
  // checked on the way in, before the missing ')' could be noticed.
  for (const auto& f : deep) {
    NotesFormulaError err;
    DHANDLE h = NULLHANDLE;
    WORD len = 0;
    EXPECT_EQ(NotesCompileFormula(f.data(), static_cast<DWORD>(f.size()), &h, &len, &err), ERR_FORMULA_SYNTAX);
    EXPECT_STREQ(err.message, "Formula is nested too deeply");
  }
  // Nesting within the bound and long flat chains are fine.
  EXPECT_EQ(Joined(RunFormula(std::string(90, '(') + "7" + std::string(90, ')'), nullptr).values), "7");
  // Operators in a row add no nesting: 1 followed by 9,999 times "+1" sums to 10,000, far beyond
  // the nesting bound. The list below shows the same for ":".
  std::string chain = "1";
  for (int i = 1; i < depth; ++i) chain += "+1";
  EXPECT_EQ(Joined(RunFormula(chain, nullptr).values), "10000");
  std::string list = "1";
  for (int i = 1; i < depth; ++i) list += ":1";
  EXPECT_EQ(RunFormula("@Elements(" + list + ")", nullptr).values[0], "10000");
}

// Reserves the full size first, which matters for the million-piece text below. The count must not
// be negative, as it is multiplied into an unsigned size.
std::string Repeat(const std::string& piece, int times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// Shapes that nest as deeply as they are long. Every one is refused at compile time with a status, and, hidden in
// compiled bytes a document could carry (the compiler never saw them), refused again when its computation begins.
TEST(FormulaCompile, EveryDeepFormIsRefusedWithAStatus) {
  // The divisors below keep the longer pieces within the source limit. The longest case is the
  // chain after the REM text: 3,008 + 10 + 60,000 = 63,018 bytes.
  const int n = 20000;
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"subscript chain", "x := 1:2;x" + Repeat("[1]", n)},
      {"subscript chain after a long text", "REM \"" + std::string(3000, '.') + "\"; x := 1:2;x" + Repeat("[1]", n)},
      {"parentheses", std::string(n, '(') + "1" + std::string(n, ')')},
      {"unary minus", std::string(n, '-') + "1"},
      {"unary plus and minus", Repeat("+-", n / 2) + "1"},
      {"not", std::string(n, '!') + "1"},
      {"@If", Repeat("@If(1;", n / 6) + "1" + Repeat(";0)", n / 6)},
      {"nested lists", Repeat("(1:", n / 3) + "2" + std::string(n / 3, ')')},
      {"@Subset of @Subset", Repeat("@Subset(", n / 8) + "1" + Repeat(";1)", n / 8)},
      {"@Do with assignments", Repeat("@Do(a:=", n / 6) + "1" + std::string(n / 6, ')')},
      {"minus before parentheses", Repeat("-(", n / 2) + "1" + std::string(n / 2, ')')},
      {"list elements with a sign", "1:" + Repeat("-(1:", n / 4) + "2" + std::string(n / 4, ')')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A longer text would be refused for its size, and the nesting check would never be reached.
    ASSERT_LE(c.text.size(), zelto::formula::kMaxSourceBytes);
    NotesFormulaError err;
    DHANDLE h = NULLHANDLE;
    WORD len = 0;
    EXPECT_EQ(NotesCompileFormula(c.text.data(), static_cast<DWORD>(c.text.size()), &h, &len, &err),
              ERR_FORMULA_SYNTAX);
    EXPECT_EQ(h, NULLHANDLE);
    EXPECT_STREQ(err.message, "Formula is nested too deeply");
    // BuildCompiled wraps the text without parsing it. That the next call answers with a syntax
    // error and not with bad data shows that the wrapping is accepted and the refusal comes from
    // parsing the source again.
    const std::string bytes = zelto::formula::BuildCompiled(c.text, false);
    FORMULAHANDLE compute = 0;
    EXPECT_EQ(NotesFormulaBegin(0, bytes.data(), static_cast<DWORD>(bytes.size()), &compute), ERR_FORMULA_SYNTAX);
  }
  // A million subscripts do not fit a formula at all.
  const std::string huge = "x := 1:2;x" + Repeat("[1]", 1000000);
  DHANDLE h = NULLHANDLE;
  WORD len = 0;
  EXPECT_EQ(NotesCompileFormula(huge.data(), static_cast<DWORD>(huge.size()), &h, &len, nullptr), ERR_TOO_LARGE);
}

// A subscript counts one level of nesting: a chain of 100 works, one more is refused.
TEST(FormulaCompile, SubscriptChainsCountAgainstTheNestingLimit) {
  // The first subscript picks 7 from the list, and a further [1] on that single value gives 7
  // again, so the result does not depend on the length of the chain.
  Outcome ok = RunFormula("x := 7:8;x" + Repeat("[1]", zelto::formula::kMaxNesting), nullptr);
  EXPECT_EQ(ok.status, NOERROR);
  EXPECT_EQ(Joined(ok.values), "7");
  EXPECT_EQ(RunFormula("x := 7:8;x" + Repeat("[1]", zelto::formula::kMaxNesting + 1), nullptr).status,
            ERR_FORMULA_SYNTAX);
  // Within an index the levels go on counting from the subscript's own.
  EXPECT_EQ(Joined(RunFormula("x := 7:8;x[(1 + 1)]", nullptr).values), "8");
  // The 60 subscripts and the 45 parentheses would each fit the limit of 100 alone. Counted
  // together they pass it, so an index cannot start a fresh count.
  EXPECT_EQ(RunFormula("x := 7:8;x" + Repeat("[1]", 60) + "[" + std::string(45, '(') + "1" +
                           std::string(45, ')') + "]",
                       nullptr)
                .status,
            ERR_FORMULA_SYNTAX);
}

// The evaluator has its own bound: a program nested past it (one the parser would never build) fails with an
// error instead of overflowing the stack, also on a thread with a small stack.
TEST(FormulaCompile, EvaluatorStopsAtItsOwnDepthBound) {
  using namespace zelto::formula;
  // Builds the program by hand, since the parser would refuse this depth. Nodes lie in one flat
  // vector and name their children by index: node i negates node i + 1, and the last is the
  // literal 1. Releasing the program thus needs no recursion, even at 200,000 levels.
  auto deep_program = [](int levels) {
    Program p;
    p.nodes.resize(levels + 1);
    p.nodes[levels].kind = NodeKind::Literal;
    p.nodes[levels].value = Value::Number(1);
    for (int i = 0; i < levels; ++i) {
      p.nodes[i].kind = NodeKind::Unary;
      p.nodes[i].op = Op::Neg;
      p.nodes[i].kids.push_back(static_cast<uint32_t>(i + 1));
    }
    Statement st;
    st.kind = StmtKind::Expr;
    st.expr = 0;
    p.statements.push_back(st);
    return p;
  };
  // Carries input and results through the single pointer a thread receives. Since ok starts as
  // true, the cases that expect a failure cannot pass unless the evaluator really reported one.
  struct Job {
    Program program;
    bool ok = true;
    EvalError error;
    EvalResult result;
  };
  // A stack size of 0 keeps the platform's default. The join comes before the return, so the
  // caller's job outlives the thread and its results are complete when they are read.
  auto run = [](Job* job, size_t stack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack) pthread_attr_setstacksize(&attr, stack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* v) -> void* {
      auto* j = static_cast<Job*>(v);
      j->ok = Evaluate(j->program, nullptr, EvalOptions(), &j->result, &j->error);
      return nullptr;
    }, job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
  };
  Job within;
  // That many negations plus the literal make exactly kMaxEvalDepth nested nodes, the deepest
  // program that must still succeed.
  within.program = deep_program(kMaxEvalDepth - 1);
  run(&within, 0);
  EXPECT_TRUE(within.ok) << within.error.message;
  Job past;
  past.program = deep_program(200000);
  run(&past, 0);
  EXPECT_FALSE(past.ok);
  EXPECT_EQ(past.error.message, "Formula is nested too deeply");
  Job small;
  // The same depth passed on the default stack, so counting levels is not enough here: the
  // evaluator must also take the stack that is left into account.
  small.program = deep_program(kMaxEvalDepth - 1);
  run(&small, 128 * 1024);  // too small for that depth: refused before the stack runs out
  EXPECT_FALSE(small.ok);
  EXPECT_EQ(small.error.message, "Formula is nested too deeply");
}

// The deepest formula the compiler accepts also compiles and runs on a thread with a 1 MB stack (host threads
// are not always given the usual 8 MB).
TEST(FormulaCompile, DeepestAcceptedFormulaRunsOnASmallStack) {
  struct Job {
    std::string text;
    Outcome outcome;
  } job;
  // One round opens an @If, a parenthesis, a minus and another parenthesis, so 24 rounds nest 96
  // forms, close to the limit of 100, through several kinds of parser and evaluator calls.
  for (int i = 0; i < 24; ++i) job.text += "@If(0; 1; (-(";
  job.text += "(1 : 2)";
  for (int i = 0; i < 24; ++i) job.text += ")))";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    // Both compiling and evaluating run on this thread, so the small stack has to be enough for
    // the parser as well.
    j->outcome = RunFormula(j->text, nullptr);
    return nullptr;
  }, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.outcome.status, NOERROR);
  // The condition 0 selects the last argument in each round. The list is negated 24 times, an even
  // number, so its signs come out unchanged.
  EXPECT_EQ(Joined(job.outcome.values), "1|2");
  // One level more is refused.
  std::string deeper = "(" + job.text + ")";
  // With the parenthesis added above, this makes five more levels around the accepted text.
  for (int i = 0; i < 4; ++i) deeper = "(" + deeper + ")";
  EXPECT_EQ(RunFormula(deeper, nullptr).status, ERR_FORMULA_SYNTAX);
}

}  // namespace
