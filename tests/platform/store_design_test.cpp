// Design lookup: the flag-pattern rule over every pattern the finders use, and lookups by name, alias and class.
#include <gtest/gtest.h>

#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

using testkit::TestDb;

// Pins down how design notes are selected, first as a pure string rule and then through a real
// database. The first test hands pattern and flags pairs straight to DesignFlagsMatch and needs no
// store. The second creates design notes whose names and classes overlap, then asks the finders
// for them and compares note ids, with 0 standing for a miss. Its last part edits one note and
// deletes another, so those steps depend on the state left by the ones before and cannot be
// reordered.
class StoreDesign : public testkit::ZeltoTest {};

// Shared by both tests. The leading "-" makes each later character a flag the note must not carry.
// "D34C=Q" fails on its Q alone, and an empty flags text passes because it has nothing to exclude.
constexpr char kFormPattern[] = "-FQMUGXWy#i:|@0nK;g~%z^";

TEST(StoreDesignFlags, EveryFinderPatternAgainstTheFlagsDesignNotesCarry) {
  struct Case {
    const char* pattern;
    const char* flags;
    bool match;
  } cases[] = {
      // form
      {kFormPattern, "", true},
      {kFormPattern, "CUA3", false},
      {kFormPattern, "C34WQ", false},
      {kFormPattern, "34CiQ", false},
      {kFormPattern, "D34C=Q", false},
      {kFormPattern, "345CgQ", false},
      {"-U-W", "", true},
      {"-U-W", "34CiQ", true},
      {"-U-W", "CUA3", false},
      {"-U-W", "C34WQ", false},
      // subform
      {"+U", "CUA3", true},
      {"+U", "", false},
      {"(+U-40n*", "CUA3", true},
      {"(+U-40n*", "CUA3n", false},
      {"(+U-40n*", "C34WQ", false},
      // page and frameset
      {"(+-*W", "C34WQ", true},
      {"(+-*W", "CUA3", false},
      {"(+-*#", "#", true},
      {"(+-*#", "C34WQ", false},
      // shared field: "*" alone constrains nothing
      {"*", "", true},
      {"*", "anything", true},
      // image and file resources
      {"+i", "34CiQ", true},
      {"+i", "34CiQP", true},
      {"+i", "C34WQ", false},
      {"(+g=-/*", "345CgQ", true},
      {"(+g=-/*", "345Cg>Q", true},
      {"(+g=-/*", "D34C=Q", true},
      {"(+g=-/*", "34CiQ", false},
      {"(+g=-/*", "g/", false},
      // XPages and custom controls
      {"+g-K[];`", "g3", true},
      {"+g-K[];`", "g;", false},
      {"+g-K[];`", "gK", false},
      {"+g-K[];`", "g`", false},
      {"*gK", "gK", true},
      {"*gK", "g", false},
      {"*g;", "g;", true},
      {"*g;", "g", false},
      // script libraries, style sheets, themes, views
      {"(+s-jh.*", "s", true},
      {"(+s-jh.*", "sh", false},
      {"(+s-jh.*", "h", false},
      {"+h", "h", true},
      {"+h", "s", false},
      {"+.", ".", true},
      {"+.", "h", false},
      {"+=", "D34C=Q", true},
      {"+=", "345CgQ", false},
      {"*~Cg", "~Cg", true},
      {"*~Cg", "Cg", false},
      {"-G40n^", "", true},
      {"-G40n^", "Y", true},
      {"-G40n^", "G", false},
      {"-G40n^", "n", false},
      {"-G40n^", "^", false},
      // letter case counts; no operator or no pattern constrains nothing
      {"+u", "CUA3", false},
      {"FQ", "xyz", true},
      {"", "xyz", true},
      {nullptr, "xyz", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DesignFlagsMatch(c.pattern, c.flags), c.match)
        << "pattern " << (c.pattern ? c.pattern : "(none)") << " flags \"" << c.flags << "\"";
  }
}

TEST_F(StoreDesign, FindersSelectByNameAliasClassAndPattern) {
  TestDb db("design.nsf");
  // The bar separates the name from an alias. Either one finds the form, in upper or lower case.
  const NOTEID form = db.Design(kNoteClassForm, "Memo|MemoAlias", "");
  const NOTEID subform = db.Design(kNoteClassForm, "Header", "CUA3");
  const NOTEID page = db.Design(kNoteClassForm, "Home", "C34WQ");
  const NOTEID fieldMemo = db.Design(kNoteClassField, "Memo", "");
  const NOTEID css = db.Design(kNoteClassForm, "site.css", "D34C=Q");
  // The blanks around the bar do not belong to the names: the rows below look up "($All)" and "All
  // Documents" without them. Null flags satisfy a pattern that only excludes.
  const NOTEID view = db.Design(kNoteClassView, "($All) | All Documents", nullptr);
  const NOTEID lib = db.Design(kNoteClassFilter, "Utils", "s");
  db.Note().Text("$TITLE", "Memo").Save();  // a document with a title is no design note of class form

  struct Case {
    const char* name;
    // One row adds kNoteClassDefault to the form class and still expects the ordinary form.
    WORD noteClass;
    const char* pattern;
    NOTEID expected;  // 0: not found
  } cases[] = {
      {"Memo", kNoteClassForm, kFormPattern, form},
      {"memoalias", kNoteClassForm, kFormPattern, form},
      {"MEMO", kNoteClassForm | kNoteClassDefault, kFormPattern, form},
      {"Header", kNoteClassForm, kFormPattern, 0},
      {"Header", kNoteClassForm, "(+U-40n*", subform},
      {"Home", kNoteClassForm, "(+-*W", page},
      {"Home", kNoteClassForm, "(+U-40n*", 0},
      {"Memo", kNoteClassField, "*", fieldMemo},
      {"Home", kNoteClassField, "*", 0},
      {"site.css", kNoteClassForm, "+=", css},
      {"site.css", kNoteClassForm, "(+g=-/*", css},
      {"All Documents", kNoteClassView, "-G40n^", view},
      {"($All)", kNoteClassView, "-G40n^", view},
      {"Utils", kNoteClassFilter, "(+s-jh.*", lib},
      {"Utils", kNoteClassFilter, "+h", 0},
      {"Missing", kNoteClassForm, kFormPattern, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value that is no expected id, so a miss passes only if the finder itself writes
    // 0.
    NOTEID id = 12345;
    NotesStatus st = NotesFindDesignNoteByFlags(db.handle(), c.name, c.noteClass, c.pattern, &id, 0);
    EXPECT_EQ(st, c.expected ? NOERROR : ERR_NOT_FOUND) << c.name << " " << c.pattern;
    EXPECT_EQ(id, c.expected) << c.name << " " << c.pattern;
  }
  NOTEID id = 0;
  ASSERT_EQ(NotesFindDesignNote(db.handle(), "memo", kNoteClassField, &id), NOERROR);
  EXPECT_EQ(id, fieldMemo);
  // Without a pattern the flags do not filter, so the subform is found although kFormPattern
  // rejected it above.
  ASSERT_EQ(NotesFindDesignNote(db.handle(), "Header", kNoteClassForm, &id), NOERROR);
  EXPECT_EQ(id, subform);
  EXPECT_EQ(NotesFindPrivateDesignNote(db.handle(), "($All)", kNoteClassView, &id), ERR_NOT_FOUND);
  // An empty name is an argument error, not a failed search.
  EXPECT_EQ(NotesFindDesignNote(db.handle(), "", kNoteClassForm, &id), ERR_BAD_ARGUMENT);

  // The lookup follows saves: a changed "$Flags" or "$TITLE" moves the note between finders; the lowest id wins.
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), page, 0, &note), NOERROR);
  ASSERT_EQ(NotesSetItemText(note, "$Flags", "CUA3", 0xFFFF), NOERROR);
  // The old title is removed first, and the new one is written as a one-entry text list, so the
  // finder must read titles of that type too.
  ASSERT_EQ(NotesDeleteItem(note, "$TITLE"), NOERROR);
  ASSERT_EQ(NotesCreateTextList(note, "$TITLE", "Header", 6), NOERROR);
  ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
  NotesCloseNote(note);
  EXPECT_EQ(NotesFindDesignNoteByFlags(db.handle(), "Home", kNoteClassForm, "(+-*W", &id, 0), ERR_NOT_FOUND);
  // Page and subform now both answer to "Header" with a U flag. The subform is expected until it
  // is deleted, then the page.
  ASSERT_EQ(NotesFindDesignNoteByFlags(db.handle(), "Header", kNoteClassForm, "+U", &id, 0), NOERROR);
  EXPECT_EQ(id, subform);
  ASSERT_EQ(NotesDeleteNote(db.handle(), subform, 0), NOERROR);
  ASSERT_EQ(NotesFindDesignNoteByFlags(db.handle(), "Header", kNoteClassForm, "+U", &id, 0), NOERROR);
  EXPECT_EQ(id, page);
}

}  // namespace
