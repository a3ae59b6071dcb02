// The add-in's entry and handler called in the test's own process: start-up and detach with their registrations,
// and the handler's answers for every kind of event record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "addin/addin.h"
#include "addin/addin_internal.h"
#include "platform/host.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace addin_entry_test {

// One worker call as the fake workers below saw it. Record copies the handler's arguments into it,
// so a test can compare them with the event it sent. AskDecision stores 0 as the flags and puts
// the result of its own decision in web.
struct Call {
  WORD eid;
  DWORD flags;
  int32_t web;
  DBHANDLE db;
};
std::vector<Call> g_calls;
// The status Record hands back to the handler. A test sets it before sending an event to see which
// worker answers reach the caller.
NotesStatus g_answer = 0;

NotesStatus Record(void*, DBHANDLE db, NOTEHANDLE, char* client, int32_t web, DWORD flags, WORD eid) {
  EXPECT_EQ(client[0], '\0');
  g_calls.push_back({eid, flags, web, db});
  return g_answer;
}

// Stands for another add-in's hook. The test only counts its registration, to show that the
// add-in's detach leaves it in place.
NotesStatus Foreign(EMRecord*) { return ERR_EM_CONTINUE; }

class AddinEntry : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    g_calls.clear();
    g_answer = 0;
  }
  // Detaches here as well, so a test that an ASSERT ended early leaves no hooks or session to the
  // next one. After a test that already detached, this is a second detach in a row.
  void TearDown() override {
    AddInProcessDetach();
    SetAddInWorkers(nullptr);
    ::unsetenv("ZELTO_PROCESS_IMAGE");
    ZeltoTest::TearDown();
  }
  // Sets the module path by which MainEntryPoint admits the process and names its kind, so it must
  // run before that call. The last argument overwrites an earlier path, which lets one test change
  // process midway.
  static void Image(const char* path) { ::setenv("ZELTO_PROCESS_IMAGE", path, 1); }
};

// A setting refused for its length is the administrator's own: the discussion templates write
// "DrovantixXPagesEnabled" only when it is not set, never over a value too long to be read ("100" was read as "10"
// before, and a cut level is another level).
TEST_F(AddinEntry, ASettingRefusedForItsLengthIsLoggedAndNeverWrittenOver) {
  SetIni("DrovantixRecognizeDiscussion", "1");
  SetIni("DrovantixXPagesEnabled", "100");
  Image("/opt/zelto/server.bin");
  EXPECT_EQ(MainEntryPoint(), 0);
  // Larger than the two characters the add-in accepts, so the whole "100" comes back and a
  // shortened value would show.
  char value[16] = {};
  NotesIniGetText("DrovantixXPagesEnabled", value, sizeof value);
  EXPECT_STREQ(value, "100");
  EXPECT_GE(CountLogContaining("Drovantix: notes.ini DrovantixXPagesEnabled is longer than 2 characters: the setting "
                               "is refused, not cut"),
            1u);
}

TEST_F(AddinEntry, StartsOnceRegistersInOrderAndUndoesItOnDetach) {
  SetIni("DrovantixXPagesEnabled", "1");
  SetIni("DrovantixXPage1", "<apps/>;Memo,*;Body, Extra");
  SetIni("DrovantixRecognizeDiscussion", "1");
  Image("/opt/zelto/server.bin");
  // Registrations are compared with this starting count, not with zero, so hooks that were there
  // before do not matter.
  const uint32_t before = HostHookRegistrations();
  EXPECT_EQ(MainEntryPoint(), 0);
  // The second start answers 0 and adds nothing: the count below is 5 above the start, not 10.
  EXPECT_EQ(MainEntryPoint(), 0);
  EXPECT_EQ(HostHookRegistrations(), before + 5);
  for (int row = 0; row < 5; ++row) EXPECT_EQ(addin_hooks[row].registered, 1);
  EXPECT_STREQ(addin_globals.process_kind, "SERVER");
  EXPECT_STREQ(addin_globals.version_text, "Drovantix Edit V3.0");
  ASSERT_NE(addin_globals.templates, nullptr);  // loaded with the session
  AddInProcessDetach();
  EXPECT_EQ(HostHookRegistrations(), before);
  EXPECT_EQ(addin_globals.session, nullptr);
  EXPECT_EQ(addin_globals.templates, nullptr);
  EXPECT_EQ(CountLogContaining("ZeltoDeallocate all:"), 0u);

  // A third registration that fails: rows 0 and 1 stay, its status comes back, start-up still completes.
  HostFailRegistration(3, ERR_NOT_SUPPORTED);
  // Rows are registered in order and the first failure ends the run: row 2 is refused, so row 3 is
  // not tried either. The session exists all the same, and the detach below has two hooks to
  // remove.
  EXPECT_EQ(MainEntryPoint(), ERR_NOT_SUPPORTED);
  EXPECT_EQ(HostHookRegistrations(), before + 2);
  EXPECT_EQ(addin_hooks[2].registered, 0);
  EXPECT_EQ(addin_hooks[3].registered, 0);
  EXPECT_NE(addin_globals.session, nullptr);
  AddInProcessDetach();
  EXPECT_EQ(HostHookRegistrations(), before);
  EXPECT_EQ(CountLogContaining("ZeltoDeallocate all:"), 0u);

  // A skipped process registers nothing, and its detach deregisters nothing (another add-in's hook stays).
  WORD recursion = 0;
  ASSERT_EQ(NotesCreateRecursionId(&recursion), 0);
  HEMREGISTRATION foreign = 0;
  ASSERT_EQ(NotesRegisterHook(EM_NSFNOTEOPEN, EM_REG_AFTER, Foreign, recursion, &foreign), 0);
  Image("/opt/zelto/amgr.bin");
  // Being skipped is no error: the start answers 0, and the only hook added is the foreign one.
  EXPECT_EQ(MainEntryPoint(), 0);
  EXPECT_EQ(HostHookRegistrations(), before + 1);
  AddInProcessDetach();
  EXPECT_EQ(HostHookRegistrations(), before + 1);
  EXPECT_EQ(NotesDeregisterHook(foreign), 0);
}

TEST_F(AddinEntry, AWebProcessListsItsTemplatesInLinesOfAtMost199Characters) {
  SetIni("DrovantixXPagesEnabled", "1");
  std::string forms;
  for (int i = 0; i < 30; ++i) forms += (i ? "," : "") + std::string("Form") + std::to_string(i);
  SetIni("DrovantixXPage1", "Big");
  // Each entry, such as "Form30 (Body,Summary), ", takes 22 or 23 characters. Thirty of them come
  // to about 680, so the list cannot fit one line of 199 and has to be split.
  for (int m = 1; m <= 30; ++m) {
    SetIni("DrovantixXPage1Form" + std::to_string(m), "Form" + std::to_string(m));
    SetIni("DrovantixXPage1Fields" + std::to_string(m), "Body,Summary");
  }
  // The first 40 characters are "Form0," to "Form5,", six characters each, and then a bare "Form",
  // so the list ends with a form of that name.
  SetIni("DrovantixXPage2", "<apps/>;" + forms.substr(0, 40));
  Image("/opt/zelto/http.bin");
  ASSERT_EQ(MainEntryPoint(), 0);
  // The listing begins with the highest number, Form30. The comma and space at the end of the
  // prefix show that another form follows on the same line.
  ASSERT_EQ(CountLogStartingWith("Drovantix: Recognize XPage template 'Big', forms: Form30 (Body,Summary), "), 1u);
  ASSERT_EQ(CountLogStartingWith("Drovantix: Recognize XPage database '<apps/>', forms: "), 1u);
  for (const std::string& line : LogLines()) {
    if (line.rfind("Drovantix: Recognize", 0) != 0) continue;
    EXPECT_LE(line.size(), 199u) << line;
    EXPECT_EQ(line.back(), ')') << line;  // only whole forms
  }
}

// A worker that asks the decision again from inside the event, on the thread that is already
// deciding. It keeps the result in the web field, where the test reads it.
NotesStatus AskDecision(void*, DBHANDLE db, NOTEHANDLE note, char* client, int32_t, DWORD, WORD eid) {
  g_calls.push_back({eid, 0, NoteIsDrovantixEditEnabled(db, note, client, 0), db});
  return 0;
}

TEST_F(AddinEntry, ADecisionAskedOutsideAnEventMayMeetTheHandlerOnItsOwnThread) {
  SetIni("DrovantixXPagesEnabled", "1");
  SetIni("DrovantixXPage1", "DesignT");
  testkit::TestDb db("d.nsf");
  // The icon note's title carries DesignT after "#2", the template name that DrovantixXPage1
  // lists.
  db.Design(kNoteClassIcon, "Application#2DesignT", nullptr);
  auto builder = db.Note();
  builder.Text("Form", "MainTopic");
  // Saved and opened before MainEntryPoint registers the hooks, so this note's own events do not
  // reach the worker and g_calls holds only what the decision causes.
  ASSERT_NE(builder.SaveOpen(), 0u);
  Image("/opt/zelto/http.bin");
  ASSERT_EQ(MainEntryPoint(), 0);
  const addinworkers_info workers{AskDecision, nullptr};
  SetAddInWorkers(&workers);
  // The decision opens the icon note, whose open event reaches the worker, which asks the decision again.
  char client[kClientTextSize] = {};
  addinmatch_info match{};
  EXPECT_EQ(NoteIsDrovantixEditEnabled(db.handle(), builder.handle(), client, 0, &match), 1);
  EXPECT_STREQ(client, "$XPAGE");
  EXPECT_EQ(AddInTemplateKind(match.matched_template), 1);
  // Exactly one call also shows that the nested decision does not set off a further worker call,
  // which would otherwise repeat without end.
  ASSERT_EQ(g_calls.size(), 1u);  // the icon note's open
  EXPECT_EQ(g_calls[0].web, 0);   // an icon note is no document
  NotesCloseNote(builder.handle());
}

TEST_F(AddinEntry, HandlerAnswersAndWorkerCallsForEveryKindOfEvent) {
  testkit::TestDb db("h.nsf");
  auto builder = db.Note();
  builder.Text("Form", "Memo");
  ASSERT_NE(builder.SaveOpen(), 0u);
  const NOTEHANDLE note = builder.handle();
  Image("/opt/zelto/http.bin");
  ASSERT_EQ(MainEntryPoint(), 0);
  const addinworkers_info workers{Record, Record};
  SetAddInWorkers(&workers);
  // An open event's record points to a note handle, while an update's record holds the handle
  // itself. The null case of an open therefore points to a variable holding NULLHANDLE.
  NOTEHANDLE opened = note, none = NULLHANDLE;

  // One event record with what must come of it: answer is what the worker returns, want what the
  // handler returns, and called whether the worker is reached at all.
  struct Case {
    const char* what;
    WORD eid, type;
    NotesStatus status;
    bool nullNote;
    DWORD flags;
    NotesStatus answer;
    NotesStatus want;
    bool called;
  };
  // The handler answers 725 in every row but two: a worker's 10672 is passed on only for an
  // update, caught before the save. After an open the same 10672 still gives 725. The flags 0x8001
  // and 0x18000 show that bit 0x8000 is tested by itself, whatever other bits are set, while 0x1
  // or 0x10000 alone let an update through.
  const Case cases[] = {
      {"failed open", EM_NSFNOTEOPEN, EM_AFTER, ERR_NOTE_NOT_FOUND, true, 0, 0, 725, false},
      {"open before", EM_NSFNOTEOPEN, EM_BEFORE, 0, false, 0, 0, 725, false},
      {"open summary only", EM_NSFNOTEOPENBYUNID, EM_AFTER, 0, false, 0x1, 0, 725, false},
      {"open raw MIME", EM_NSFNOTEOPENEXTENDED, EM_AFTER, 0, false, 0x02000000, 0, 725, false},
      {"open", EM_NSFNOTEOPEN, EM_AFTER, 0, false, 0x400, 0, 725, true},
      {"open answered 10672", EM_NSFNOTEOPENEXTENDED, EM_AFTER, 0, false, 0, 10672, 725, true},
      {"update after", EM_NSFNOTEUPDATE, EM_AFTER, 0, false, 0, 0, 725, false},
      {"update 0x8000", EM_NSFNOTEUPDATE, EM_BEFORE, 0, false, 0x8001, 0, 725, false},
      {"update extended 0x8000", EM_NSFNOTEUPDATEXTENDED, EM_BEFORE, 0, false, 0x18000, 0, 725, false},
      {"update null note", EM_NSFNOTEUPDATEXTENDED, EM_BEFORE, 0, true, 0, 0, 725, false},
      {"update answered 10672", EM_NSFNOTEUPDATE, EM_BEFORE, 0, false, 0x1, 10672, 10672, true},
      {"update extended answered 10672", EM_NSFNOTEUPDATEXTENDED, EM_BEFORE, 0, false, 0x10000, 10672, 10672, true},
      {"update answered 1", EM_NSFNOTEUPDATE, EM_BEFORE, 0, false, 0, 1, 725, true},
      {"update answered 0", EM_NSFNOTEUPDATE, EM_BEFORE, 0, false, 0, 0, 725, true},
      {"other event", 99, EM_AFTER, 0, false, 0, 0, 725, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_calls.clear();
    g_answer = c.answer;
    EMRecord r{};
    r.EId = c.eid;
    r.NotificationType = c.type;
    r.Status = c.status;
    r.UserName = "";
    // The three open events and the two updates use different fields of Args, so the kind decides
    // which ones are filled.
    const bool open = c.eid == EM_NSFNOTEOPEN || c.eid == EM_NSFNOTEOPENBYUNID || c.eid == EM_NSFNOTEOPENEXTENDED;
    if (open) {
      r.Args.Db = db.handle();
      r.Args.OpenFlags = c.flags;
      r.Args.NoteHandle = c.nullNote ? &none : &opened;
    } else {
      r.Args.Note = c.nullNote ? NULLHANDLE : note;
      r.Args.UpdateFlags = c.flags;
    }
    EXPECT_EQ(EMHandlerProc(&r), c.want);
    // An ASSERT, because the checks below read g_calls[0], which must exist.
    ASSERT_EQ(g_calls.size(), c.called ? 1u : 0u);
    if (c.called) {
      EXPECT_EQ(g_calls[0].eid, c.eid);
      EXPECT_EQ(g_calls[0].flags, c.flags);
      // The process is http.bin and the note an ordinary document. For an icon note the same
      // process gives 0, as the test above shows.
      EXPECT_EQ(g_calls[0].web, 1);
      EXPECT_EQ(g_calls[0].db, db.handle());  // an update reads it from the note's header
    }
  }
  // Without a worker, each event still gets 725.
  SetAddInWorkers(nullptr);
  EMRecord r{};
  r.EId = EM_NSFNOTEUPDATE;
  r.Args.Note = note;
  r.UserName = "";
  EXPECT_EQ(EMHandlerProc(&r), 725);
  EXPECT_EQ(EMHandlerProc(nullptr), 725);
  NotesCloseNote(note);
}

}  // namespace addin_entry_test
