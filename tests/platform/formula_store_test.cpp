// Formulas against notes of the embedded store: field references of every item type, selection over a database,
// and results read back with the list role.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/formula/timeutil.h"
#include "platform/formula_helpers.h"
#include "platform/store/store.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

using formula_test::Joined;
using formula_test::Outcome;
using testkit::TestDb;

// Each test builds notes in a database of its own, runs formulas on the open notes and compares
// what comes back. The first goes mainly through Evaluate, whose Outcome carries status, type and
// values, and Joined writes the values with a bar between them. The other two call the formula
// functions directly on a Computation's handle. A note has to be open while a formula runs on it,
// and each test closes the notes it opened.
class FormulaStore : public testkit::ZeltoTest {};

using formula_test::Computation;
using formula_test::Evaluate;

TEST_F(FormulaStore, FieldReferencesReadEveryItemTypeOfANote) {
  TestDb db("formula/fields.nsf");
  zelto::formula::CivilTime c;
  c.year = 2025;
  c.month = 7;
  c.day = 4;
  c.hour = 8;
  zelto::formula::TimeWords due = zelto::formula::MakeTime(c);
  // Two paragraphs, so that the @Contains case has to look past the first; its "second LINE" also
  // needs a match that ignores letter case.
  std::vector<uint8_t> body = testkit::BuildCdRecords("P T'first line' P T'second line'");
  auto b = db.Note();
  b.Text("Form", "Memo")
      .TextList("Tags", {"red", "green"})
      .Number("Count", 42.5)
      .NumberList("Qty", {1, 2, 3})
      .Time("Due", testkit::MakeTimedate(due.w[0], due.w[1]))
      .RichText("Body", std::string(body.begin(), body.end()));
  NOTEID id = b.SaveOpen();
  ASSERT_NE(id, 0u);
  NOTEHANDLE note = b.handle();

  struct Case {
    const char* formula;
    uint16_t type;
    const char* value;
  };
  // As the cases show, the type word is 0x0300 for a number, 0x0400 for a time and 0x0500 for
  // text; number and text lists add 1. A single value pairs with each list entry: Qty + Count adds
  // 42.5 to 1, 2 and 3. The @IsAvailable sum of 1 means one of the two items was found.
  const Case cases[] = {
      {"Form", 0x0500, "Memo"},
      {"form + \"!\"", 0x0500, "Memo!"},
      {"Tags", 0x0501, "red|green"},
      {"Count * 2", 0x0300, "85"},
      {"Qty + Count", 0x0301, "43.5|44.5|45.5"},
      {"Due", 0x0400, "2025-07-04 08:00:00"},
      {"@Year(Due)", 0x0300, "2025"},
      {"Missing", 0x0500, ""},
      {"@IsAvailable(Body) + @IsAvailable(Missing)", 0x0300, "1"},
      {"@Contains(Body; \"second LINE\")", 0x0300, "1"},
      {"@DbName", 0x0501, "|formula/fields.nsf"},
      {"@IsTime(@Modified) + @IsTime(@Created)", 0x0300, "2"},
      {"@Length(@DocumentUniqueID)", 0x0300, "32"},
  };
  for (const Case& k : cases) {
    Outcome o = Evaluate(k.formula, note);
    ASSERT_EQ(o.status, NOERROR) << k.formula;
    EXPECT_EQ(o.type, k.type) << k.formula;
    EXPECT_EQ(Joined(o.values), k.value) << k.formula;
  }
  SetIni("UserName", "CN=Jo Doe/OU=Sales/O=Acme");  // read when a computation starts
  EXPECT_EQ(Evaluate("@Name([Abbreviate]; @UserName) + \"|\" + @Name([CN]; @UserName)", note).values[0],
            "Jo Doe/Sales/Acme|Jo Doe");
  char want[16];
  std::snprintf(want, sizeof want, "NT%08X", id);
  EXPECT_EQ(Evaluate("@NoteID", note).values[0], want);
  EXPECT_EQ(NotesCloseNote(note), NOERROR);
  // A closed or unknown note is refused, not read.
  Computation comp("Form");
  DHANDLE r = NULLHANDLE;
  DWORD len = 0;
  EXPECT_EQ(NotesFormulaEvaluate(comp.handle, note, &r, &len, nullptr, nullptr, nullptr), ERR_INVALID_HANDLE);
  EXPECT_EQ(r, NULLHANDLE);
}

TEST_F(FormulaStore, SelectFormulaPicksMemosInAnyLetterCase) {
  TestDb db("formula/select.nsf");
  struct Doc {
    const char* form;  // null: no Form item
    bool memo;
  };
  // "Memorandum" and " Memo" show that the whole value is compared, with no prefix match and no
  // trimming.
  const Doc docs[] = {{"Memo", true}, {"MEMO", true},  {"memo", true},  {"mEmO", true},   {"Memorandum", false},
                      {"Reply", false}, {nullptr, false}, {"", false},  {" Memo", false}};
  std::vector<std::pair<NOTEID, bool>> ids;
  for (const Doc& d : docs) {
    auto b = db.Note();
    if (d.form) b.Text("Form", d.form);
    b.Text("Subject", "x");
    ids.emplace_back(b.Save(), d.memo);
  }
  {  // a text list with memo among its entries counts too
    auto b = db.Note();
    b.TextList("Form", {"Reply", "MeMo"});
    ids.emplace_back(b.Save(), true);
  }
  // One computation serves all the notes in the loop. An expression follows SELECT, so the
  // selection has to come from the SELECT statement and not from the last value.
  Computation select("SELECT Form = \"Memo\"; \"\"");
  for (const auto& [id, memo] : ids) {
    ASSERT_NE(id, 0u);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &note), NOERROR);
    // 2 counts as selected below, so a call that left the variable alone would fail on the notes
    // that are not memos.
    BOOL selected = 2;
    EXPECT_EQ(NotesFormulaSelectNote(select.handle, note, &selected), NOERROR);
    EXPECT_EQ(selected != 0, memo) << "note " << id;
    NotesCloseNote(note);
  }
  // A formula that fails on a note says so; the note is not selected.
  Computation bad("SELECT Subject > 3");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), ids[0].first, 0, &note), NOERROR);
  // Starts as selected, so the check below shows that the failing call cleared it.
  BOOL selected = 1;
  EXPECT_EQ(NotesFormulaSelectNote(bad.handle, note, &selected), ERR_FORMULA_EVAL);
  EXPECT_FALSE(selected);
  NotesCloseNote(note);
}

TEST_F(FormulaStore, TextListResultReadsWithTheListRole) {
  TestDb db("formula/list.nsf");
  auto b = db.Note();
  b.TextList("Tags", {"alpha", "beta"});
  ASSERT_NE(b.SaveOpen(), 0u);
  // The colon appends: two entries of Tags and two literals give four, at indexes 0 to 3, which
  // makes 4 the first index refused.
  Computation c("Tags : \"gamma\" : \"\"");
  DHANDLE r = NULLHANDLE;
  DWORD len = 0;
  ASSERT_EQ(NotesFormulaEvaluate(c.handle, b.handle(), &r, &len, nullptr, nullptr, nullptr), NOERROR);
  // The pointer is good only while the handle is locked, so the unlock waits for the last read and
  // the free comes after it.
  const void* list = NotesLockHandle(r);
  ASSERT_NE(list, nullptr);
  const char* want[] = {"alpha", "beta", "gamma", ""};
  for (WORD i = 0; i < 4; ++i) {
    char* text = nullptr;
    WORD n = 0;
    ASSERT_EQ(NotesGetListText(list, 1, i, &text, &n), NOERROR);
    EXPECT_EQ(std::string(text, n), want[i]);
  }
  char* text = nullptr;
  WORD n = 0;
  EXPECT_NE(NotesGetListText(list, 1, 4, &text, &n), NOERROR);
  NotesUnlockHandle(r);
  EXPECT_EQ(NotesFreeHandle(r), NOERROR);
  NotesCloseNote(b.handle());
}

}  // namespace
