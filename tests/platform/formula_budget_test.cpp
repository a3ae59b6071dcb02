// The evaluation budget of formulas (bytes of live values, steps) and list functions that stay fast on long
// lists: formulas from documents cannot take unbounded memory or time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/formula_helpers.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace formula_budget_test {
namespace {

using formula_test::Evaluate;

class FormulaBudget : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    testkit::ZeltoTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("budget.nsf");
    NOTEID id = db_->Note().Text("Subject", "budget").Save();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &note_), NOERROR);
  }
  void TearDown() override {
    NotesCloseNote(note_);
    db_.reset();
    testkit::ZeltoTest::TearDown();
  }
  std::unique_ptr<testkit::TestDb> db_;
  NOTEHANDLE note_ = NULLHANDLE;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// 40 variables holding the same 4 MB text (an 838-byte formula), and a list of numbers doubled until it holds
// millions: both stop with the budget status, quickly.
TEST_F(FormulaBudget, FormulasPastTheBudgetStopWithItsStatus) {
  std::string copies = "t := \"0123456789abcdef\";" + Repeat(" t := t + t;", 18);
  for (int i = 1; i <= 40; ++i) copies += " v" + std::to_string(i) + " := t;";
  copies += " @Length(v40)";
  const std::string doubling = "l := 0;" + Repeat(" l := l : (l + @Elements(l));", 24) + " @Elements(@Unique(l))";
  for (const std::string& formula : {copies, doubling}) {
    const auto start = std::chrono::steady_clock::now();
    formula_test::Outcome o = Evaluate(formula, note_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(o.status, ERR_FORMULA_LIMIT) << formula.size() << "-byte formula";
    char text[256];
    NotesErrorText(0, o.status, text, sizeof text);
    EXPECT_NE(std::string(text).find("Formula takes too "), std::string::npos) << text;
    RecordProperty("seconds", std::to_string(seconds));
  }
}

// The settings lower (or raise) the budget; a formula within it runs as before.
TEST_F(FormulaBudget, NotesIniSettingsSetTheBudget) {
  const std::string big = "t := \"0123456789abcdef\";" + Repeat(" t := t + t;", 16) + " @Length(t)";  // 1 MB
  formula_test::Outcome o = Evaluate(big, note_);
  ASSERT_EQ(o.status, NOERROR);
  EXPECT_EQ(o.values[0], "1048576");
  SetIni("FormulaMaxBytes", 1000000);
  EXPECT_EQ(Evaluate(big, note_).status, ERR_FORMULA_LIMIT);
  SetIni("FormulaMaxBytes", "");

  const std::string list = "l := 1;" + Repeat(" l := l : l;", 8) + " @Elements(l)";  // 256 elements
  o = Evaluate(list, note_);
  ASSERT_EQ(o.status, NOERROR);
  EXPECT_EQ(o.values[0], "256");
  SetIni("FormulaMaxSteps", 500);
  EXPECT_EQ(Evaluate(list, note_).status, ERR_FORMULA_LIMIT);
  SetIni("FormulaMaxSteps", "junk");  // not a number: the default
  EXPECT_EQ(Evaluate(list, note_).status, NOERROR);
}

// @Unique, @IsMember and @Replace on lists of 8,192 texts keep the first of equal elements (without regard to
// case), in their order, and take no quadratic time.
TEST_F(FormulaBudget, ListFunctionsOnLongLists) {
  // 8,192 different texts: "a", "B", then each with one more of the suffixes 0..9, k, l.
  std::string build = "l := \"a\" : \"B\";";
  for (char suffix : std::string("0123456789kl")) build += std::string(" l := l : (l + \"") + suffix + "\");";
  build += " ";
  const struct {
    const char* tail;
    const char* value;
  } cases[] = {
      {"@Elements(@Unique(l : @UpperCase(l) : l))", "8192"},
      {"@Implode(@Subset(@Unique(@LowerCase(l) : l); 4); \",\")", "a,b,a0,b0"},
      {"@IsMember(@UpperCase(l); l) + @IsNotMember(l + \"y\"; l)", "2"},
      {"@Implode(@Subset(@Replace(l; l; @Subset(l; -8191) : \"end\"); -3); \",\")", "a0123456789kl,B0123456789kl,end"},
      {"@Elements(@Unique(1 : 3 : 1 : 2 : 3 : 2))", "3"},
      {"@Implode(@Text(@Unique(3 : 1 : 3 : 2 : 1)); \",\")", "3,1,2"},
  };
  for (const auto& c : cases) {
    formula_test::Outcome o = Evaluate(build + c.tail, note_);
    ASSERT_EQ(o.status, NOERROR) << c.tail;
    EXPECT_EQ(formula_test::Joined(o.values), c.value) << c.tail;
  }
}

}  // namespace

// A variable given another's value keeps it when the other changes, and a value read in place by a list or an
// operator stays whole while the same expression assigns the variable again.
TEST_F(FormulaBudget, VariablesKeepTheirValuesWhenOthersChange) {
  const struct {
    const char* formula;
    const char* value;
  } cases[] = {
      {"x := \"a\" : \"b\"; y := x; x := x : \"c\"; @Implode(y; \",\") + \"/\" + @Implode(x; \",\")", "a,b/a,b,c"},
      {"x := 1 : 2; @Implode(@Text(x : @Do(x := 7; x) : x); \",\")", "1,2,7,7"},
      {"x := \"p\"; @Implode(x + @Do(x := \"q\"; x) : x; \",\")", "pq,pq"},  // ":" binds first
      {"x := 1 : 2 : 3; y := x; z := y; x := 0; @Elements(z) + @Elements(x)", "4"},
  };
  for (const auto& c : cases) {
    formula_test::Outcome o = Evaluate(c.formula, note_);
    ASSERT_EQ(o.status, NOERROR) << c.formula;
    EXPECT_EQ(formula_test::Joined(o.values), c.value) << c.formula;
  }
}

}  // namespace formula_budget_test
