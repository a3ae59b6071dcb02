// Database, note and design-element access: opening by name, copies under a new name, design notes created by
// kind, and the finders' patterns against the flags those notes get.
#include <gtest/gtest.h>

#include <string>

#include "platform/records/le.h"
#include "richtext/dbaccess.h"
#include "richtext/rt_fixture.h"
#include "richtext/rtitemi.h"
#include "testkit/storebuilder.h"

namespace dbaccess_test {
namespace {

// Runs the open, copy, create and find calls against the fixture's database "rt.nsf", held open as
// db_. Notes are seeded through Page or written by CreateDesignElementNote, then read back item by
// item with Text. Failures are judged twice, by the returned status and by the messages the
// fixture captured, which pile up until ClearCaptures. The suppress flag and the session's current
// options are shared state that steers the calls, so a test that changes them must put them back.
// A count of open store handles closes the open and copy tests, where 1 means that just db_ is
// left.
std::string Text(NOTEHANDLE note, const char* name) {
  char buffer[256];
  WORD n = NotesGetItemText(note, name, buffer, sizeof buffer);
  return std::string(buffer, n);
}

class DbAccess : public RichTextStoreTest {
 protected:
  // The flag is a global that outlives the fixture. Left at 1 by an earlier test it would silence
  // the messages that HasMessage looks for.
  void SetUp() override {
    RichTextStoreTest::SetUp();
    suppress_messages_flag = 0;
  }
  // Pages are stored in the form class, so the class alone cannot tell a page from a form; the
  // flags given here do that.
  NOTEID Page(const char* title, const char* flags) {
    return testkit::NoteBuilder(db_).Class(kNoteClassForm).Text("$TITLE", title).Text("$Flags", flags).Save();
  }
  // Compares whole messages, not parts of them, and looks at everything captured since the last
  // clearing.
  bool HasMessage(const std::string& text) const {
    for (const std::string& m : Messages())
      if (m == text) return true;
    return false;
  }
};

TEST_F(DbAccess, OpenDatabaseByNameChecksPathAndServer) {
  // Starts at a value that is not NULLHANDLE, so the check below proves that the failing call
  // itself resets the output.
  DBHANDLE db = 99;
  EXPECT_EQ(OpenDatabaseByName(session_, "", "", &db), ERR_NOT_FOUND);
  EXPECT_EQ(db, NULLHANDLE);
  EXPECT_TRUE(HasMessage("VEXIL: Invalid database name"));
  // A server that begins with a blank is ignored; so is any server here (everything is local).
  for (const char* server : {" remote", "", "Hub/Acme"}) {
    ASSERT_EQ(OpenDatabaseByName(session_, server, "rt.nsf", &db), NOERROR) << server;
    // Must be closed in every round, or the handle count at the end of the test would be above 1.
    NotesCloseDatabase(db);
  }
  ClearCaptures();
  EXPECT_NE(OpenDatabaseByName(session_, nullptr, "nothere.nsf", &db), NOERROR);
  EXPECT_TRUE(HasMessage("VEXIL: Unable to open database."));
  EXPECT_NE(session_->message_text[0], '\0');

  // Both outputs start nonzero again. Here "rt.nsf" itself can be opened and the failure comes
  // from the note id, so the call also has to close the database it opened on the way.
  DBHANDLE db2 = 1;
  NOTEHANDLE note = 1;
  EXPECT_NE(OpenDatabaseAndNote(session_, nullptr, "rt.nsf", 0x400, nullptr, nullptr, nullptr, &db2, &note, 0, 0,
                                nullptr),
            NOERROR);
  EXPECT_EQ(db2, NULLHANDLE);
  EXPECT_EQ(note, NULLHANDLE);
  EXPECT_TRUE(HasMessage("VEXIL: Unable to find note using NoteID."));
  EXPECT_EQ(PlatformOpenStoreHandles(), 1u);  // only the fixture's database
}

// "Copy" and "Copy1" are taken, so a numbered copy becomes "Copy2". With DesignToHTML=Yes the
// requested name is kept although a page already has it. From the source flags "C34WQwn", the
// first two cases lose w, HideFromNotes=Yes loses n, and with both hide options set w goes and n
// stays.
TEST_F(DbAccess, CopyUnderANewNameTakesTheFirstFreeNameAndAdjustsFlags) {
  Page("Src", "C34WQwn");
  Page("Copy", "C34WQ");
  Page("Copy1", "C34WQ");
  struct Case {
    const char* options;
    const char* name;
    const char* flags;
  } cases[] = {
      {"DesignToHTML=No", "Copy2", "C34WQn"},
      {nullptr, "Copy2", "C34WQn"},
      {"DesignToHTML=Yes", "Copy", "C34WQwn"},
      {"DesignToHTML=Yes HideFromNotes=Yes", "Copy", "C34WQw"},
      {"DesignToHTML=yes HideFromWeb=Yes HideFromNotes=Yes", "Copy", "C34WQn"},
  };
  for (const Case& c : cases) {
    // The session holds a bare pointer to the options, which is fine for these literals as they
    // live as long as the program.
    session_->globals->current_options = c.options;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(OpenNoteOrDesignElement(session_, db_, 0, "Src", kPageFlagPattern, "Copy", &note, 0, 1, nullptr),
              NOERROR);
    EXPECT_EQ(Text(note, "$TITLE"), c.name) << (c.options ? c.options : "none");
    EXPECT_EQ(Text(note, "$$ScriptName"), c.name);
    EXPECT_EQ(Text(note, "$Flags"), c.flags) << (c.options ? c.options : "none");
    NOTEID id = 1;
    NotesGetNoteHeader(note, kNoteFieldId, &id);
    // An id of 0 means the copy has not been saved. As it is closed without an update, the store
    // still holds just "Copy" and "Copy1", and the next round finds "Copy2" free again.
    EXPECT_EQ(id, 0u);
    NotesCloseNote(note);
  }
  // Without this reset the lookup below would still run under the last case's options.
  session_->globals->current_options = nullptr;
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_NE(OpenNoteOrDesignElement(session_, db_, 0, "Missing", kPageFlagPattern, nullptr, &note, 0, 0, nullptr),
            NOERROR);
  EXPECT_TRUE(HasMessage("VEXIL: Unable to find design element 'Missing'."));
  EXPECT_EQ(PlatformOpenStoreHandles(), 1u);
}

TEST_F(DbAccess, CreateDesignElementNoteWritesTheItemsOfItsKind) {
  ASSERT_EQ(CreateDesignElementNote(session_, "file resource", "", "rt.nsf", "styles/site.CSS", "(+g=-/*", "$FileData",
                                    0),
            NOERROR);
  ASSERT_EQ(CreateDesignElementNote(session_, "Image Resource", "", "rt.nsf", "logo.gif", "+i", "$ImageData", 0),
            NOERROR);
  ASSERT_EQ(CreateDesignElementNote(session_, "Page", "", "rt.nsf", "Home", kPageFlagPattern, "$Body", 0), NOERROR);
  ASSERT_EQ(CreateDesignElementNote(session_, "Shared Field", "", "rt.nsf", "Total", "*", "Total", 0), NOERROR);
  ASSERT_EQ(CreateDesignElementNote(session_, "Subform", "", "rt.nsf", "Header", kSubformFlagPattern, "$Body", 0),
            NOERROR);
  ASSERT_EQ(CreateDesignElementNote(session_, "Form", "", "rt.nsf", "Memo", kFormFlagPattern, "Body", 0), NOERROR);
  // A kind the function does not build is answered with its own status, here together with a null
  // pattern.
  EXPECT_EQ(CreateDesignElementNote(session_, "Agent", "", "rt.nsf", "A", nullptr, "X", 0), kDesignKindUnknown);

  NOTEID id = 0;
  ASSERT_EQ(NotesFindDesignNoteByFlags(db_, "styles/site.CSS", kNoteClassForm, "(+g=-/*", &id, 0), NOERROR);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_, id, 0, &note), NOERROR);
  EXPECT_EQ(Text(note, "$Flags"), "D34C=Q");
  EXPECT_EQ(Text(note, "$FlagsExt"), "D");
  // The title keeps the whole path "styles/site.CSS", while this item takes the part after the
  // slash, in its original case.
  EXPECT_EQ(Text(note, "$FileNames"), "site.CSS");
  EXPECT_EQ(Text(note, "$DesignerVersion"), "6");
  // A data type of 0 stands for an item that is not on the note.
  EXPECT_EQ(GetItemDataType(note, "$MimeType"), 0);
  EXPECT_EQ(GetItemDataType(note, "$FileModDT"), TYPE_TIME);
  EXPECT_EQ(GetItemDataType(note, "$Info"), 0);
  NotesCloseNote(note);

  ASSERT_EQ(NotesFindDesignNoteByFlags(db_, "logo.gif", kNoteClassForm, "+i", &id, 0), NOERROR);
  ASSERT_EQ(NotesOpenNote(db_, id, 0, &note), NOERROR);
  // Starts at a value that neither of the number checks below accepts.
  double n = -1;
  EXPECT_EQ(Text(note, "$ImageNames"), "logo.gif");
  EXPECT_TRUE(NotesGetItemNumber(note, "$ImagesWide", &n) && n == 1);
  EXPECT_TRUE(NotesGetItemNumber(note, "$ImagesColorize", &n) && n == 0);
  EXPECT_EQ(GetItemDataType(note, "$Info"), 0);
  EXPECT_EQ(Text(note, "$DesignerVersion"), "5");
  NotesCloseNote(note);

  // The finders find what was created, each with its own pattern and class.
  EXPECT_EQ(FindPage(session_, db_, "Home", &id), 1);
  ASSERT_EQ(NotesOpenNote(db_, id, 0, &note), NOERROR);
  NotesBlockRef value{};
  DWORD length = 0;
  NotesItemType type = 0;
  ASSERT_EQ(NotesGetItemInfo(note, "$Info", nullptr, &type, &value, &length), NOERROR);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  // 26 bytes are the two-byte type word in front of the value plus a record of 24, the length the
  // record gives for itself in its second byte.
  ASSERT_EQ(length, 26u);
  // Steps over the type word, so the offsets below count from the start of the record. The pool
  // stays locked while info is read.
  const uint8_t* info = static_cast<const uint8_t*>(NotesLockHandle(value.pool)) + 2;
  EXPECT_EQ(info[0], 0x86);
  EXPECT_EQ(info[1], 24);
  EXPECT_EQ(le::U16(info, 4), 0x0080);
  NotesUnlockHandle(value.pool);
  NotesCloseNote(note);
  // The finders accept a null id when just the answer 1 or 0 is wanted.
  EXPECT_EQ(FindSubform(session_, db_, "Header", nullptr), 1);
  EXPECT_EQ(FindForm(session_, db_, "Memo", nullptr), 1);
  EXPECT_EQ(FindForm(session_, db_, "Home", nullptr), 0);     // a page is no form
  EXPECT_EQ(FindSharedField(session_, db_, "Total", nullptr), 1);
  EXPECT_EQ(FindSharedField(session_, db_, "Memo", nullptr), 0);  // a form of that name is not a field
  EXPECT_EQ(FindPage(session_, db_, "Memo", nullptr), 0);
}

TEST_F(DbAccess, CreatingAnExistingElementFailsWithoutOverwriteAndRemovesOnlyTheItemWithIt) {
  ASSERT_EQ(CreateDesignElementNote(session_, "Page", "", "rt.nsf", "Home", kPageFlagPattern, "$Body", 0), NOERROR);
  NOTEID id = 0;
  ASSERT_EQ(FindPage(session_, db_, "Home", &id), 1);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_, id, 0, &note), NOERROR);
  ASSERT_EQ(NotesSetItemText(note, "$Body", "old", 0xFFFF), NOERROR);
  // The text has to reach the store, because the create call opens "rt.nsf" by name and the checks
  // open the note afresh.
  ASSERT_EQ(NotesUpdateNote(note, 0), NOERROR);
  NotesCloseNote(note);

  ClearCaptures();
  EXPECT_EQ(CreateDesignElementNote(session_, "Page", "", "rt.nsf", "Home", kPageFlagPattern, "$Body", 0),
            kDesignElementExists);
  EXPECT_TRUE(HasMessage("VEXIL: Page 'Home' already exists."));
  ASSERT_EQ(NotesOpenNote(db_, id, 0, &note), NOERROR);
  EXPECT_EQ(Text(note, "$Body"), "old");
  NotesCloseNote(note);

  EXPECT_EQ(CreateDesignElementNote(session_, "Page", "", "rt.nsf", "Home", kPageFlagPattern, "$Body", 1), NOERROR);
  // The id found before the overwrite still opens the note, so overwriting reuses the note and
  // strips the item instead of making a new one.
  ASSERT_EQ(NotesOpenNote(db_, id, 0, &note), NOERROR);
  EXPECT_EQ(GetItemDataType(note, "$Body"), 0);
  EXPECT_EQ(Text(note, "$Flags"), "C34WQ");
  NotesCloseNote(note);

  ClearCaptures();
  EXPECT_NE(CreateDesignElementNote(session_, "Page", "srv", "", "Home", kPageFlagPattern, "$Body", 0), NOERROR);
  EXPECT_TRUE(HasMessage("VEXIL: Database '' on server 'srv' could not be accessed."));
  suppress_messages_flag = 1;
  ClearCaptures();
  // Suppressing silences the messages but leaves the status as it was.
  EXPECT_EQ(CreateDesignElementNote(session_, "Page", "", "rt.nsf", "Home", kPageFlagPattern, "$Body", 0),
            kDesignElementExists);
  EXPECT_TRUE(Messages().empty());
  suppress_messages_flag = 0;
}

}  // namespace
}  // namespace dbaccess_test
