// The formula language end to end through the roles: (formula, note items) -> (result type word, value).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/formula_helpers.h"

namespace {

using formula_test::Joined;
using formula_test::Outcome;
using formula_test::RunFormula;
using zelto::formula::CivilTime;
using zelto::formula::MakeTime;
using zelto::formula::MemoryNote;
using zelto::formula::NoteInfo;

// Returns a fresh note by value, so each test that calls it has its own copy. The expected values
// in the tests below are worked out from these items, and some rows need the fields Missing, Nope
// and Other to stay absent, so adding or changing an item can break rows far from here.
MemoryNote StandardNote() {
  MemoryNote n;
  n.AddText("Subject", "Hello");
  n.AddText("Form", "Memo");
  n.AddTextList("Tags", {"a", "b", "c"});
  n.AddNumber("Price", 2.5);
  n.AddNumberList("Qty", {1, 2, 3});
  // The seconds are not set, and the Due row expects 10:30:00. The date feeds several rows: 2024 +
  // 3 + 15 gives the 2042 of the year, month and day sum, and the 15th being a Friday gives
  // weekday 6, counting from Sunday as 1.
  CivilTime due;
  due.year = 2024;
  due.month = 3;
  due.day = 15;
  due.hour = 10;
  due.minute = 30;
  // a local time, as the bracket constants the rows compare it with are
  zelto::formula::TimeWords local;
  // A non-fatal check, because the fatal ASSERT macros can only be used in functions that return
  // void.
  EXPECT_TRUE(zelto::formula::LocalTime(due, &local));
  n.AddTime("Due", local);
  // An item whose type word is none of the text, number or time words; the Body row expects a
  // formula to read it as plain text all the same.
  n.AddOther("Body", 0x0001, "Body text");
  NoteInfo info;
  // The @NoteID row shows this as eight hexadecimal digits after "NT", that is NT00000104.
  info.note_id = 0x104;
  // Sixteen different bytes, 01 to 10 in hexadecimal, so that a wrong byte order shows. The
  // @DocumentUniqueID row expects each half of eight bytes written last byte first: 08 down to 01,
  // then 10 down to 09.
  for (int i = 0; i < 16; ++i) info.unid[i] = static_cast<uint8_t>(i + 1);
  // Comes back as the second element of @DbName; the first element is expected to be empty, hence
  // the leading bar in that row.
  info.db_path = "mail/test.nsf";
  n.SetInfo(info);
  return n;
}

// One row of the table. The type word tells a single value from a list (0x0500 and 0x0501 for
// text, 0x0300 and 0x0301 for numbers, 0x0400 and 0x0401 for times), which the joined value alone
// can't do: "a.b|b.c|ab" with 0x0500 is one text that contains bars, not three elements.
struct Case {
  const char* formula;
  uint16_t type;
  const char* value;  // elements joined by "|"
};

// All rows run in order against the same note, so a formula that assigns to a field name, as the
// "shadowed" row does with Subject, must not change the note: later rows still expect "Hello"
// there.
TEST(FormulaEval, TableOfFormulasAgainstOneNote) {
  // Some rows pin down rules that are easy to miss. The colon binds tighter than the plus, so "a"
  // : "b" + "x" gives ax and bx. With lists of unequal length the last element of the shorter one
  // is used again: (1 : 2) + (10 : 20 : 30) is 1+10, 2+20, 2+30. A comparison of lists is true
  // when one pair matches, so Tags = "B" and Tags != "a" both hold.
  const Case cases[] = {
      // literals and escapes
      {R"("abc")", 0x0500, "abc"},
      {"42", 0x0300, "42"},
      {"1.5e3", 0x0300, "1500"},
      {"1e+06", 0x0300, "1000000"},
      {"-2.5", 0x0300, "-2.5"},
      {R"("x\"y" + "z")", 0x0500, "x\"yz"},
      {R"("a\\b")", 0x0500, "a\\b"},
      {R"({brace "text"})", 0x0500, "brace \"text\""},
      {"[Compose]", 0x0500, "Compose"},
      // statements and variables
      {"x := 2; y := x * 3; y + 1", 0x0300, "7"},
      {"X := 2; x + 1", 0x0300, "3"},
      {R"(REM "note"; 5;)", 0x0300, "5"},
      {R"(Subject := "shadowed"; Subject)", 0x0500, "shadowed"},
      {R"(DEFAULT Subject := "no"; DEFAULT Other := "yes"; Subject + Other)", 0x0500, "Helloyes"},
      // lists and list-aware operators
      {R"("a" : "b" : "c")", 0x0501, "a|b|c"},
      {"1 : 2 : 3", 0x0301, "1|2|3"},
      {"1 : -2", 0x0301, "1|-2"},
      {"(1 : 2 : 3) + 10", 0x0301, "11|12|13"},
      {"(1 : 2) + (10 : 20 : 30)", 0x0301, "11|22|32"},
      {R"("a" : "b" + "x")", 0x0501, "ax|bx"},
      {R"(Tags + "-" + Subject)", 0x0501, "a-Hello|b-Hello|c-Hello"},
      {"Price * 2 + Qty", 0x0301, "6|7|8"},
      {"-(1 : 2)", 0x0301, "-1|-2"},
      // comparisons on lists, without regard to case
      {R"(Tags = "B")", 0x0300, "1"},
      {R"(Tags = "z")", 0x0300, "0"},
      {R"(Tags != "a")", 0x0300, "1"},
      {R"(Subject <> "HELLO")", 0x0300, "0"},
      {"(1 : 2 : 3) > 2", 0x0300, "1"},
      {"(1 : 2) >= 5", 0x0300, "0"},
      {R"("abc" < "ABD")", 0x0300, "1"},
      {R"(3 > Price & "MEMO" = Form & "Zeta" > Subject & Price != 3)", 0x0300, "1"},
      {R"(Price = 2.5 & Form = "memo " | Subject >= "hello")", 0x0300, "1"},
      // LMBCS accented letters (code page 850 bytes): capitals match small letters, accents still count
      {"\"\x90T\x90\" = \"\x82t\x82\"", 0x0300, "1"},
      {"\"\x82t\x82\" = \"ete\"", 0x0300, "0"},
      {"\"\x01\x90T\" = \"\x82t\"", 0x0300, "1"},
      {"Due > [2024-01-01]", 0x0300, "1"},
      // logic
      {"1 & 0", 0x0300, "0"},
      {"1 | 0", 0x0300, "1"},
      {"0 | 0 & 1", 0x0300, "0"},
      {"!0", 0x0300, "1"},
      {"!1 = 1", 0x0300, "0"},
      {"!(0 : 2)", 0x0301, "1|0"},
      {"1 = !0", 0x0300, "1"},
      {"(0 : 1) = !1 : !0", 0x0300, "1"},
      // @If
      {R"(@If(Price > 2; "high"; "low"))", 0x0500, "high"},
      {R"(@If(0; "a"; 0; "b"; "c"))", 0x0500, "c"},
      {R"(@if(1; "lower-case name"; "no"))", 0x0500, "lower-case name"},
      // field references of every kind
      {"Subject", 0x0500, "Hello"},
      {"subject", 0x0500, "Hello"},
      {"Tags", 0x0501, "a|b|c"},
      {"Price", 0x0300, "2.5"},
      {"Qty", 0x0301, "1|2|3"},
      {"Due", 0x0400, "2024-03-15 10:30:00"},
      {"Missing", 0x0500, ""},
      {"Body", 0x0500, "Body text"},
      // constants and context functions
      {"@Yes", 0x0300, "1"},
      {"@True + @No + @False", 0x0300, "1"},
      {"@All", 0x0300, "1"},
      {"@NewLine", 0x0500, "\n"},
      {R"(@Command([Compose]; "srv":"db.nsf"; "Form"))", 0x0300, "1"},
      {"@IsNewDoc + @IsDocBeingLoaded + @IsDocBeingRecalculated", 0x0300, "0"},
      {"@IsDocBeingMailed | @IsDocBeingSaved | @IsDocBeingEdited", 0x0300, "0"},
      {"@ThisName + @ThisValue", 0x0500, ""},
      {"@DbName", 0x0501, "|mail/test.nsf"},
      {"@NoteID", 0x0500, "NT00000104"},
      {"@DocumentUniqueID", 0x0500, "0807060504030201100F0E0D0C0B0A09"},
      // text functions
      {"@Text(Price)", 0x0500, "2.5"},
      {"@Text(Qty)", 0x0501, "1|2|3"},
      {R"(@TextToNumber(" 12.5 ") + 1)", 0x0300, "13.5"},
      {R"(@Trim("  a   b "))", 0x0500, "a b"},
      {R"(@Trim("" : " x " : " "))", 0x0500, "x"},
      {"@UpperCase(Subject) + @LowerCase(Subject)", 0x0500, "HELLOhello"},
      {R"(@ProperCase("hello WORLD"))", 0x0500, "Hello World"},
      // accented Latin letters of one byte (\x82 e acute, \xA4 n tilde, \xA3 u acute) and an ideograph are parts of
      // their words
      {"@ProperCase(\"\x82" "lan \xA4" "and\xA3 x\x82" "x \x10\x93\xFA" "ab\")", 0x0500,
       "\x82" "lan \xA4" "and\xA3 X\x82" "x \x10\x93\xFA" "ab"},
      {R"(@Left("abcdef"; 2) + @Right("abcdef"; "cd") + @Middle("abcdef"; 1; 3))", 0x0500, "abefbcd"},
      {R"(@Left("abc"; 10) + @Right("abc"; 0) + @Left("abc"; "z"))", 0x0500, "abc"},
      {R"(@Middle("abcdef"; 4; -2))", 0x0500, "cd"},
      {"@Length(Tags + Subject)", 0x0301, "6|6|6"},
      {R"(@Contains(Subject; "ELL") + @Begins(Subject; "he") + @Ends(Subject; "x"))", 0x0300, "2"},
      {"@Elements(Tags) + @Elements(Missing) + @Elements(Price)", 0x0300, "4"},
      {R"(@Implode(Tags; ","))", 0x0500, "a,b,c"},
      {R"(@Explode("a,b;c d"))", 0x0501, "a|b|c|d"},
      {R"(@Explode("a--b"; "-"; 1))", 0x0501, "a||b"},
      {"@Subset(Tags; -2)", 0x0501, "b|c"},
      {"@Subset(Tags; 1)", 0x0500, "a"},
      {R"(@Member("B"; Tags) + @IsMember("c" : "a"; Tags) + @IsNotMember("z"; Tags))", 0x0300, "4"},
      {R"(@ReplaceSubstring(Subject; "l" : "o"; "L" : "0"))", 0x0500, "HeLL0"},
      {R"(@Word("a b c"; " "; 2) + @Word("a b c"; " "; -1) + @Word("a"; " "; 5))", 0x0500, "bc"},
      {R"(@Unique("a" : "A" : "b" : "a"))", 0x0501, "a|b"},
      {R"(@Name([Abbreviate]; "CN=Jo Doe/OU=Sales/O=Acme") + "," + @Name([CN]; "CN=Jo Doe/O=Acme"))", 0x0500,
       "Jo Doe/Sales/Acme,Jo Doe"},
      {"@Char(65) + @Char(98)", 0x0500, "Ab"},
      // availability and types
      {"@IsAvailable(Subject) + @IsAvailable(Nope) + @IsUnavailable(Nope)", 0x0300, "2"},
      {"@IsText(Subject) + @IsNumber(Qty) + @IsTime(Due) + @IsText(Price)", 0x0300, "3"},
      // numbers
      {"@Sum(Qty; 4)", 0x0300, "10"},
      {"@Max(Qty) + @Min(Qty)", 0x0300, "4"},
      {"@Min(1 : 5; 3)", 0x0301, "1|3"},
      {"@Abs(-3) + @Round(2.567; 0.01) + @Integer(7.9)", 0x0300, "12.57"},
      // times
      {"@Year(Due) + @Month(Due) + @Day(Due)", 0x0300, "2042"},
      {"@Day(Due + 86400)", 0x0300, "16"},
      {"Due - [2024-03-14 10:30]", 0x0300, "86400"},
      {"@Date(2024; 2; 29)", 0x0400, "2024-02-29"},
      {"@Date(Due)", 0x0400, "2024-03-15"},
      {"@Weekday(Due)", 0x0300, "6"},
      {"[12/31/2023 23:59:58]", 0x0400, "2023-12-31 23:59:58"},
      {"Due : [2020-01-01]", 0x0401, "2024-03-15 10:30:00|2020-01-01"},
      {"@Adjust(Due; 0; 1; 1; 2; 0; 30)", 0x0400, "2024-04-16 12:30:30"},
      {"@Adjust([2024-01-31]; 0; 1; 0; 0; 0; 0)", 0x0400, "2024-02-29"},
      {"@Adjust([2024-03-01 00:30]; -1; 0; 0; -1; 0; 0)", 0x0400, "2023-02-28 23:30:00"},
      {"@Today < @Tomorrow & @Yesterday < @Today & @IsResponseDoc = 0", 0x0300, "1"},
      // subscripts, element replacement, counts
      {"Tags[2] + Tags[@Elements(Tags)]", 0x0500, "bc"},
      {"(10 : 20 : 30)[1 + 1]", 0x0300, "20"},
      {R"(@Replace(Tags; "b" : "c"; "B"))", 0x0501, "a|B|"},
      {R"(@LeftBack("a.b.c"; ".") + "|" + @RightBack("a.b.c"; ".") + "|" + @LeftBack("abc"; 1))", 0x0500,
       "a.b|b.c|ab"},
      {"@Count(Missing) + @Count(Qty)", 0x0300, "4"},
      // number texts: plain decimals up to 1e15, exponent notation beyond, and what they read back as
      {"@Text(100000) + \" \" + @Text(0.1) + \" \" + @Text(1e20) + \" \" + @Text(-2.5e-3)", 0x0500,
       "100000 0.1 1E+20 -0.0025"},
      {"@TextToNumber(@Text(1/3)) = 1/3 & @TextToNumber(@Text(1e20 / 7)) = 1e20 / 7", 0x0300, "1"},
      // @Do and @Select
      {R"(@Do(a := 1; a + 1))", 0x0300, "2"},
      {R"(@Select(2; "x"; "y"; "z"))", 0x0500, "y"},
      // counts that are not numbers of any size (infinity minus infinity) are taken as 0
      {R"(n := 1e308 * 10; n := n - n; @Left("abc"; n) + @Middle("abc"; n; n) + @Select(n; "p"; "q"))", 0x0500, "p"},
      {R"(@Subset("a" : "b"; 1e300) : @Right("abc"; 1e300))", 0x0501, "a|b|abc"},
  };
  MemoryNote note = StandardNote();
  // Taken before the first formula runs, so that the check after the loop covers the compiled
  // blocks and results of all the rows together.
  uint32_t before = HostLiveMemoryHandles();
  for (const Case& c : cases) {
    Outcome o = RunFormula(c.formula, &note);
    // Fatal, since a failed evaluation leaves no type or values to compare. It ends the whole test
    // at that row, while a wrong type or value is only recorded and the next row still runs.
    ASSERT_EQ(o.status, NOERROR) << c.formula;
    EXPECT_EQ(o.type, c.type) << c.formula;
    EXPECT_EQ(Joined(o.values), c.value) << c.formula;
  }
  // RunFormula frees the compiled block and the result and ends the computation, so a higher count
  // here means that some row left a memory handle behind.
  EXPECT_EQ(HostLiveMemoryHandles(), before);
}

// Checks the raw bytes at fixed offsets instead of relying on DecodeResult. Three numbers take 2 +
// 4 + 24 = 30 bytes.
TEST(FormulaEval, NumberListCarriesItsRangeHeader) {
  MemoryNote note = StandardNote();
  Outcome o = RunFormula("Qty * 2", &note);
  ASSERT_EQ(o.status, NOERROR);
  // type word, u16 count, u16 range count, then the doubles
  ASSERT_EQ(o.raw.size(), 2u + 4u + 3u * 8u);
  EXPECT_EQ(formula_test::U16(o.raw, 0), 0x0301);
  EXPECT_EQ(formula_test::U16(o.raw, 2), 3);
  // Plain numbers have no ranges, but the count is still written, which puts the first double at
  // offset 6 and not 4.
  EXPECT_EQ(formula_test::U16(o.raw, 4), 0);
  double first;
  // Copied out byte by byte because offset 6 need not be aligned for a double.
  std::memcpy(&first, o.raw.data() + 6, 8);
  EXPECT_EQ(first, 2.0);
}

// A null item source is allowed: fields read as empty text, @Elements of a field gives 0 and
// @NoteID is empty, which leaves "|0|". @DbName still has to be a list of two elements.
TEST(FormulaEval, WithoutANoteEveryFieldIsMissing) {
  Outcome o = RunFormula(R"(Subject + "|" + @Text(@Elements(Tags)) + "|" + @NoteID)", nullptr);
  ASSERT_EQ(o.status, NOERROR);
  EXPECT_EQ(Joined(o.values), "|0|");
  o = RunFormula("@DbName", nullptr);
  EXPECT_EQ(o.type, 0x0501);
  EXPECT_EQ(o.values.size(), 2u);
}

// Selection and result are separate answers of one evaluation. SELECT sets only the first, and the
// value of the last expression is still returned, here an empty text from a note that is selected.
TEST(FormulaEval, SelectionFollowsTheLastSelectOrTheValue) {
  MemoryNote note = StandardNote();
  Outcome o = RunFormula(R"(SELECT Form = "memo"; "")", &note);
  ASSERT_EQ(o.status, NOERROR);
  EXPECT_TRUE(o.selected);
  EXPECT_EQ(o.type, 0x0500);
  EXPECT_EQ(Joined(o.values), "");
  EXPECT_FALSE(RunFormula(R"(SELECT Form = "Reply"; "")", &note).selected);
  EXPECT_TRUE(RunFormula("SELECT @All", &note).selected);
  EXPECT_TRUE(RunFormula("Price > 2", &note).selected);   // no SELECT: the value decides
  EXPECT_FALSE(RunFormula("Subject", &note).selected);    // a text is not true
  // The later SELECT replaces the earlier one; the two are not combined, and the text at the end
  // has no say.
  EXPECT_FALSE(RunFormula(R"(SELECT 1; SELECT 0; "x")", &note).selected);
  Outcome textual = RunFormula(R"(SELECT Subject; 1)", &note);  // a text selects nothing, and is no failure
  EXPECT_EQ(textual.status, NOERROR);
  EXPECT_FALSE(textual.selected);
}

TEST(FormulaEval, EvaluationFailuresAreStatusesWithTheirPlace) {
  MemoryNote note = StandardNote();
  // Mixed types, division by zero, text that is no number, the 30th of February, and subscripts
  // outside 1 to 3 for the three Tags. The date row also shows that a failure on the left of & is
  // not hidden by the 0 on its right.
  const char* bad[] = {
      R"("a" + 1)", "1 / 0", R"("a" = 1)", R"(@If("x"; 1; 2))", R"(Subject * 2)", R"("a" : 1)",
      R"(@TextToNumber("12x"))", "@Subset(Tags; 0)", "@Date(2023; 2; 30) = 1 & 0", "Tags & 1",
      "Tags[4]", "Tags[0]", "Tags[\"1\"]", "@Adjust(Due; 1e9; 0; 0; 0; 0; 0)",
  };
  for (const char* f : bad) {
    Outcome o = RunFormula(f, &note);
    EXPECT_EQ(o.status, ERR_FORMULA_EVAL) << f;
  }
  // Lines and columns count from 1. On the second line Subject takes columns 3 to 9 after two
  // spaces, the minus is at 11 and the 1 at 13, the place the message reports.
  RunFormula("x := 1;\n  Subject - 1", &note);
  char text[256];
  // Must directly follow the failing run, as the text describes the last failure. RunFormula has
  // ended the computation by now, so the detail has to outlive it.
  NotesErrorText(0, ERR_FORMULA_EVAL, text, sizeof text);
  EXPECT_STREQ(text, "Formula error: Incorrect data type for operator or @Function: Number expected (line 2, column 13)");
  char mine[256];
  NotesFormulaLastError(mine, sizeof mine);
  EXPECT_STREQ(mine, text);
}

TEST(FormulaEval, RunawayValuesStopAtTheBound) {
  // Each statement doubles the text: 2^40 bytes if nothing stopped it.
  std::string f = R"(x := "0123456789abcdef";)";
  for (int i = 0; i < 40; ++i) f += "x := x + x;";
  f += "x";
  EXPECT_EQ(RunFormula(f, nullptr).status, ERR_FORMULA_EVAL);
  // The same growth by number of elements instead of length: one element doubled 40 times would be
  // 2^40 elements, while the list layout holds its count in 16 bits.
  std::string g = R"(x := "a";)";
  for (int i = 0; i < 40; ++i) g += "x := x : x;";
  g += "x";
  EXPECT_EQ(RunFormula(g, nullptr).status, ERR_FORMULA_EVAL);
}

// One computation evaluated from several threads at once, each on its own note.
TEST(FormulaEval, OneComputationServesSeveralThreads) {
  const char* text = R"(SELECT Form = "Memo"; Subject + "/" + @Text(Price * 2))";
  DHANDLE compiled = NULLHANDLE;
  WORD len = 0;
  ASSERT_EQ(NotesCompileFormula(text, static_cast<DWORD>(std::strlen(text)), &compiled, &len, nullptr), NOERROR);
  FORMULAHANDLE compute = 0;
  // The pointer from the lock is good only while the block is locked. The block is freed straight
  // after, so the computation must not depend on it during the evaluations below.
  ASSERT_EQ(NotesFormulaBegin(0, NotesLockHandle(compiled), len, &compute), NOERROR);
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  // Counted by all threads at once, so the increments have to be atomic or some could be lost.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while the thread runs.
    // The rest is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      MemoryNote note;
      // Odd threads match the SELECT, as comparison ignores case, and even ones do not, so a
      // selection flag leaking between threads would show. Thread 3 expects "s3/6" and selected.
      note.AddText("Form", t % 2 ? "memo" : "Reply");
      note.AddText("Subject", "s" + std::to_string(t));
      note.AddNumber("Price", t);
      const std::string want = "s" + std::to_string(t) + "/" + std::to_string(2 * t);
      for (int i = 0; i < 300; ++i) {
        DHANDLE r = NULLHANDLE;
        DWORD rlen = 0;
        bool selected = false;
        if (zelto::formula::EvaluateWithSource(compute, &note, &r, &rlen, &selected) != NOERROR) {
          ++wrong;
          continue;
        }
        // Skips the two-byte type word; the rest of a single text result is the text itself. It is
        // copied before the handle is unlocked and freed.
        std::string got(static_cast<const char*>(NotesLockHandle(r)) + 2, rlen - 2);
        NotesUnlockHandle(r);
        NotesFreeHandle(r);
        if (got != want || selected != (t % 2 == 1)) ++wrong;
      }
    });
  }
  // All threads must finish before the count is read and before the computation they share is
  // ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(NotesFormulaEnd(compute), NOERROR);
}

}  // namespace
