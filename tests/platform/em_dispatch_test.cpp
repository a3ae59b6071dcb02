// The Extension Manager inside one process: which events each note operation raises and what their records
// hold, the recursion rule, what a before-handler's answer does to a save, and registration from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/em/em.h"
#include "platform/host.h"
#include "platform/names/names.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

// Named, not anonymous: the test files of a folder may be compiled together.
namespace em_dispatch_test {

// One event as a handler saw it.
struct Seen {
  // Capture assigns these fields from the record on each call, except unid and hasUnid, which keep
  // their defaults when the record's Unid pointer is null.
  WORD eid = 0, type = 0;
  NotesStatus status = 0;
  DBHANDLE db = 0;
  NOTEID noteId = 0;
  UNIVERSALNOTEID unid{};
  bool hasUnid = false;
  DWORD openFlags = 0, sinceSequence = 0, updateFlags = 0;
  bool hasSinceTime = false;
  NOTEHANDLE handle = 0;  // *NoteHandle for opens, Note for updates
  std::string user;
};

// Guards g_seen, which Recorder fills from whichever thread raises the event and TakeSeen empties.
// g_beforeAnswer is written by the tests without the lock, so change it only while no other thread
// is raising events.
std::mutex g_seenMutex;
std::vector<Seen> g_seen;
NotesStatus g_beforeAnswer = ERR_EM_CONTINUE;

// Copies values out of the record, following its pointers, so that a Seen can still be compared
// after the handler has returned.
Seen Capture(const EMRecord* r) {
  Seen s;
  s.eid = r->EId;
  s.type = r->NotificationType;
  s.status = r->Status;
  s.db = r->Args.Db;
  s.noteId = r->Args.NoteId;
  if (r->Args.Unid != nullptr) {
    s.unid = *r->Args.Unid;
    s.hasUnid = true;
  }
  s.openFlags = r->Args.OpenFlags;
  s.sinceSequence = r->Args.SinceSequence;
  // Keeps only whether a time was passed, not its value.
  s.hasSinceTime = r->Args.SinceTime != nullptr;
  s.updateFlags = r->Args.UpdateFlags;
  // An open passes the address of the caller's handle, so this reads what the open stored there.
  // An update leaves NoteHandle null and the note comes from Note. After a failed open the address
  // is present but holds 0, so 0 is recorded.
  s.handle = r->Args.NoteHandle != nullptr ? *r->Args.NoteHandle : r->Args.Note;
  // A std::string must not be built from a null pointer, and the marker keeps a missing name apart
  // from an empty one.
  s.user = r->UserName != nullptr ? r->UserName : "(null)";
  return s;
}

// The chosen answer is given to before-notifications alone; an after-notification gets
// ERR_EM_CONTINUE whatever a test has set.
NotesStatus Recorder(EMRecord* r) {
  std::lock_guard<std::mutex> lock(g_seenMutex);
  g_seen.push_back(Capture(r));
  return r->NotificationType == EM_BEFORE ? g_beforeAnswer : ERR_EM_CONTINUE;
}

class EmDispatch : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    testkit::ZeltoTest::SetUp();
    g_seen.clear();
    g_beforeAnswer = ERR_EM_CONTINUE;
    // A fatal failure in SetUp makes gtest skip the test body, so no test registers hooks with a
    // zero rid_.
    ASSERT_EQ(NotesCreateRecursionId(&rid_), NOERROR);
  }
  void TearDown() override {
    // The hooks and the host settings live outside the fixture object. Undoing them here keeps a
    // test that ended early at an ASSERT from passing its hooks, user, planned registration
    // failure or stop request on to the next test.
    for (HEMREGISTRATION r : regs_) NotesDeregisterHook(r);
    HostSetEffectiveUser(nullptr);
    HostFailRegistration(0, 0);
    HostRequestTaskStop(0);
    testkit::ZeltoTest::TearDown();
  }
  // Registers Recorder for the five note events under the one recursion id of the test. A failed
  // ASSERT leaves only this helper, not the calling test, which goes on with the hooks registered
  // so far.
  void HookAll(WORD flags = EM_REG_BEFORE | EM_REG_AFTER) {
    for (WORD eid : {EM_NSFNOTEOPEN, EM_NSFNOTEOPENBYUNID, EM_NSFNOTEOPENEXTENDED, EM_NSFNOTEUPDATE,
                     EM_NSFNOTEUPDATEXTENDED}) {
      HEMREGISTRATION r = 0;
      ASSERT_EQ(NotesRegisterHook(eid, flags, Recorder, rid_, &r), NOERROR);
      regs_.push_back(r);
    }
  }
  // Swapping under the lock returns the events since the last call and empties the list in one
  // step. Tests also call it just to drop the events of their preparations.
  static std::vector<Seen> TakeSeen() {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    std::vector<Seen> out;
    out.swap(g_seen);
    return out;
  }
  WORD rid_ = 0;
  std::vector<HEMREGISTRATION> regs_;
};

// Opens the note anew, so the answer is what the store holds and not what some open handle holds
// in memory. With hooks on, this open raises an event too, so take the events under test before
// calling it.
std::string Stored(DBHANDLE db, NOTEID id, const char* item) {
  NOTEHANDLE n = NULLHANDLE;
  if (NotesOpenNote(db, id, 0, &n) != NOERROR) return "(unopened)";
  char buffer[256];
  const WORD len = NotesGetItemText(n, item, buffer, sizeof buffer);
  NotesCloseNote(n);
  return std::string(buffer, len);
}

TEST_F(EmDispatch, EachOperationRaisesExactlyItsEventsWithTheirArguments) {
  testkit::TestDb db("em.nsf");
  const NOTEID id = db.Note().Text("Subject", "one").Save();
  ASSERT_NE(id, 0u);
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteInfo(db.handle(), id, &oid, nullptr, nullptr), NOERROR);
  UNIVERSALNOTEID unid;
  // The first bytes of an ORIGINATORID are the File and Note parts that form the note's UNID, so a
  // copy of that length is enough to open the note by it.
  std::memcpy(&unid, &oid, sizeof unid);
  UNIVERSALNOTEID missingUnid{};
  missingUnid.File.Innards[0] = 0x12345;
  TIMEDATE since{};
  HookAll();
  ASSERT_EQ(NotesIniSetText("UserName", "CN=Ini User/O=Acme"), NOERROR);

  // One operation with its expected status and its exact list of events. HookAll asks for both
  // notifications, yet the opens list EM_AFTER alone: an open raises no before-event, while an
  // update raises both.
  struct Case {
    const char* what;
    std::function<NotesStatus(NOTEHANDLE*)> op;
    NotesStatus status;
    std::vector<std::pair<WORD, WORD>> events;  // (event, notification)
  };
  const std::vector<Case> cases = {
      {"open", [&](NOTEHANDLE* n) { return NotesOpenNote(db.handle(), id, 0x0400, n); }, NOERROR,
       {{EM_NSFNOTEOPEN, EM_AFTER}}},
      {"open missing", [&](NOTEHANDLE* n) { return NotesOpenNote(db.handle(), id + 400, 0, n); },
       ERR_NOTE_NOT_FOUND, {{EM_NSFNOTEOPEN, EM_AFTER}}},
      {"open by unid", [&](NOTEHANDLE* n) { return NotesOpenNoteByUnid(db.handle(), &unid, 0x0001, n); }, NOERROR,
       {{EM_NSFNOTEOPENBYUNID, EM_AFTER}}},
      {"open by missing unid",
       [&](NOTEHANDLE* n) { return NotesOpenNoteByUnid(db.handle(), &missingUnid, 0, n); }, ERR_NOTE_NOT_FOUND,
       {{EM_NSFNOTEOPENBYUNID, EM_AFTER}}},
      {"open with options",
       [&](NOTEHANDLE* n) { return NotesOpenNoteWithOptions(db.handle(), id, 0x02000000, 7, &since, n); },
       NOERROR, {{EM_NSFNOTEOPENEXTENDED, EM_AFTER}}},
      {"open with options, bad database",
       [&](NOTEHANDLE* n) { return NotesOpenNoteWithOptions(9999, id, 0, 0, nullptr, n); }, ERR_INVALID_HANDLE,
       {{EM_NSFNOTEOPENEXTENDED, EM_AFTER}}},
      {"update",
       [&](NOTEHANDLE* n) {
         NotesOpenNote(db.handle(), id, 0, n);
         // Drops the event of the open just made, so that the list holds the update's pair alone.
         // The handle stays in *n for the loop to compare and close.
         TakeSeen();
         return NotesUpdateNote(*n, 0x0020);
       },
       NOERROR, {{EM_NSFNOTEUPDATE, EM_BEFORE}, {EM_NSFNOTEUPDATE, EM_AFTER}}},
      {"update extended",
       [&](NOTEHANDLE* n) {
         NotesOpenNote(db.handle(), id, 0, n);
         TakeSeen();
         return NotesUpdateNoteExtended(*n, 0x00200000);
       },
       NOERROR, {{EM_NSFNOTEUPDATEXTENDED, EM_BEFORE}, {EM_NSFNOTEUPDATEXTENDED, EM_AFTER}}},
      {"update of a summary-only note",
       [&](NOTEHANDLE* n) {
         // The update of such a note fails, but the before-handler is still asked first: the pair
         // arrives with NOERROR in the before-record and ERR_NOTE_INCOMPLETE in the after-record.
         NotesOpenNote(db.handle(), id, kOpenSummary, n);
         TakeSeen();
         return NotesUpdateNote(*n, 0);
       },
       ERR_NOTE_INCOMPLETE, {{EM_NSFNOTEUPDATE, EM_BEFORE}, {EM_NSFNOTEUPDATE, EM_AFTER}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TakeSeen();
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(c.op(&n), c.status);
    const std::vector<Seen> seen = TakeSeen();
    ASSERT_EQ(seen.size(), c.events.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      const Seen& s = seen[i];
      EXPECT_EQ(s.eid, c.events[i].first);
      EXPECT_EQ(s.type, c.events[i].second);
      EXPECT_EQ(s.user, "CN=Ini User/O=Acme");
      // A before-record has no result yet and carries NOERROR; the after-record carries the status
      // the caller gets.
      EXPECT_EQ(s.status, s.type == EM_BEFORE ? NOERROR : c.status);
      switch (s.eid) {
        case EM_NSFNOTEOPEN:
        case EM_NSFNOTEOPENEXTENDED:
        case EM_NSFNOTEOPENBYUNID:
          EXPECT_EQ(s.handle, n);  // the caller's handle: 0 after a failed open
          if (c.status != NOERROR) {
            EXPECT_EQ(s.handle, NULLHANDLE);
          }
          break;
        default:
          EXPECT_EQ(s.handle, n);
      }
    }
    if (n != NULLHANDLE) NotesCloseNote(n);
  }

  // The argument values of each kind of event.
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0x0400, &n), NOERROR);
  ASSERT_EQ(NotesUpdateNote(n, 0x0020), NOERROR);
  ASSERT_EQ(NotesUpdateNoteExtended(n, 0x00200001), NOERROR);
  NotesCloseNote(n);
  ASSERT_EQ(NotesOpenNoteByUnid(db.handle(), &unid, 0x0001, &n), NOERROR);
  NotesCloseNote(n);
  ASSERT_EQ(NotesOpenNoteWithOptions(db.handle(), id, 0x02000000, 7, &since, &n), NOERROR);
  NotesCloseNote(n);
  const std::vector<Seen> seen = TakeSeen();
  // One event for the open, two for each of the two updates, and one for each of the last two
  // opens: 1 + 2 + 2 + 1 + 1 = 7. So index 0 is the open, 1 and 2 the update, 3 and 4 the extended
  // update, 5 the open by UNID and 6 the open with options. Closing a note adds nothing.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].db, db.handle());
  EXPECT_EQ(seen[0].noteId, id);
  EXPECT_EQ(seen[0].openFlags, 0x0400u);
  EXPECT_EQ(seen[1].updateFlags, 0x0020u);
  EXPECT_EQ(seen[3].eid, EM_NSFNOTEUPDATEXTENDED);
  EXPECT_EQ(seen[3].updateFlags, 0x00200001u);
  EXPECT_EQ(seen[5].eid, EM_NSFNOTEOPENBYUNID);
  EXPECT_TRUE(seen[5].hasUnid);
  EXPECT_EQ(std::memcmp(&seen[5].unid, &unid, sizeof unid), 0);
  EXPECT_EQ(seen[5].openFlags, 0x0001u);
  EXPECT_EQ(seen[6].eid, EM_NSFNOTEOPENEXTENDED);
  EXPECT_EQ(seen[6].noteId, id);
  EXPECT_EQ(seen[6].openFlags, 0x02000000u);
  EXPECT_EQ(seen[6].sinceSequence, 7u);
  EXPECT_TRUE(seen[6].hasSinceTime);

  // A caller without a handle address: the handler still reads a zero handle.
  EXPECT_EQ(NotesOpenNote(db.handle(), id, 0, nullptr), ERR_BAD_ARGUMENT);
  ASSERT_EQ(TakeSeen().size(), 1u);

  // After deregistration nothing arrives.
  for (HEMREGISTRATION r : regs_) EXPECT_EQ(NotesDeregisterHook(r), NOERROR);
  for (HEMREGISTRATION r : regs_) EXPECT_EQ(NotesDeregisterHook(r), ERR_INVALID_HANDLE);
  // These handles are spent, so TearDown must not try them again.
  regs_.clear();
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &n), NOERROR);
  ASSERT_EQ(NotesUpdateNote(n, 0), NOERROR);
  NotesCloseNote(n);
  EXPECT_TRUE(TakeSeen().empty());
}

TEST_F(EmDispatch, RegistrationIsCheckedAndATestHookFailsAChosenOne) {
  HEMREGISTRATION r = 0;
  // The flags must name a notification: 0 names none, and 4 is refused as well. A handler and an
  // address for the registration handle are required, and the event must be one the platform
  // raises.
  EXPECT_EQ(NotesRegisterHook(EM_NSFNOTEOPEN, 0, Recorder, rid_, &r), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesRegisterHook(EM_NSFNOTEOPEN, 4, Recorder, rid_, &r), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesRegisterHook(EM_NSFNOTEOPEN, EM_REG_AFTER, nullptr, rid_, &r), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesRegisterHook(EM_NSFNOTEOPEN, EM_REG_AFTER, Recorder, rid_, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NotesRegisterHook(11, EM_REG_AFTER, Recorder, rid_, &r), ERR_NOT_SUPPORTED);
  // None of the refused calls has written a handle.
  EXPECT_EQ(r, 0u);

  WORD other = 0;
  ASSERT_EQ(NotesCreateRecursionId(&other), NOERROR);
  EXPECT_NE(other, 0);
  EXPECT_NE(other, rid_);

  // The third registration from now fails with the chosen status; the ones around it work.
  const uint32_t before = HostHookRegistrations();
  HostFailRegistration(3, 549);
  std::vector<NotesStatus> got;
  for (int i = 0; i < 4; ++i) {
    HEMREGISTRATION h = 0;
    got.push_back(NotesRegisterHook(EM_NSFNOTEOPEN, EM_REG_AFTER, Recorder, rid_, &h));
    // A refused registration leaves h at 0, which must not reach TearDown as a handle.
    if (h != 0) regs_.push_back(h);
  }
  EXPECT_EQ(got, (std::vector<NotesStatus>{0, 0, 549, 0}));
  EXPECT_EQ(HostHookRegistrations(), before + 3);
}

TEST_F(EmDispatch, TheEffectiveUserIsPerThreadAndTheTaskStopIsSeenEverywhere) {
  ASSERT_EQ(NotesIniSetText("UserName", "CN=Ini User/O=Acme"), NOERROR);
  char name[kMaxUserName];
  ASSERT_EQ(HostSetEffectiveUser("CN=Ворон Кузнецов/O=Acme"), NOERROR);
  ASSERT_EQ(NotesGetUserName(name, sizeof name), NOERROR);
  EXPECT_STREQ(name, "CN=Ворон Кузнецов/O=Acme");
  // The new thread has set no user of its own, so it falls back to UserName from the ini file
  // while the test's thread still has the other name.
  std::thread([] {
    char other[kMaxUserName];
    EXPECT_EQ(NotesGetUserName(other, sizeof other), NOERROR);
    EXPECT_STREQ(other, "CN=Ini User/O=Acme");
    EXPECT_EQ(NotesTaskShouldStop(), 0);
  }).join();
  // A name of exactly kMaxHostUserName characters is already too long.
  EXPECT_EQ(HostSetEffectiveUser(std::string(kMaxHostUserName, 'x').c_str()), ERR_BAD_ARGUMENT);
  // Null takes the thread's user away, and the ini name shows again.
  ASSERT_EQ(HostSetEffectiveUser(nullptr), NOERROR);
  ASSERT_EQ(NotesGetUserName(name, sizeof name), NOERROR);
  EXPECT_STREQ(name, "CN=Ini User/O=Acme");

  HostRequestTaskStop(1);
  std::thread([] { EXPECT_NE(NotesTaskShouldStop(), 0); }).join();
  HostRequestTaskStop(0);
  EXPECT_EQ(NotesTaskShouldStop(), 0);

  // The event record carries the thread's user.
  testkit::TestDb db("user.nsf");
  const NOTEID id = db.Note().Text("Subject", "x").Save();
  // Hooked after the note is saved, so the open below is the one event expected.
  HookAll(EM_REG_AFTER);
  ASSERT_EQ(HostSetEffectiveUser("CN=李小龍/O=Acme"), NOERROR);
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &n), NOERROR);
  NotesCloseNote(n);
  const std::vector<Seen> seen = TakeSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].user, "CN=李小龍/O=Acme");
}

TEST_F(EmDispatch, ABeforeAnswerOtherThanContinueLeavesTheNoteUnwrittenAndIsReturned) {
  testkit::TestDb db("answers.nsf");
  HookAll();
  struct Case {
    NotesStatus answer;
    bool written;
  };
  // ERR_EM_CONTINUE alone lets the save go on. NOERROR stops it like the other answers and is
  // passed back as it is, so in that case the update returns NOERROR although the store still
  // holds "old".
  for (const Case c : {Case{ERR_EM_CONTINUE, true}, Case{ERR_EM_HANDLED, false}, Case{NOERROR, false},
                       Case{ERR_BAD_DATA, false}}) {
    SCOPED_TRACE(c.answer);
    // The hooks are already on while the note is built, so its own save has to be answered with
    // continue.
    g_beforeAnswer = ERR_EM_CONTINUE;
    const NOTEID id = db.Note().Text("Subject", "old").Save();
    ASSERT_NE(id, 0u);
    for (bool extended : {false, true}) {
      g_beforeAnswer = c.answer;
      NOTEHANDLE n = NULLHANDLE;
      ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &n), NOERROR);
      // Both rounds save the same note. With different texts, a stored "new extended" can only
      // come from the second round and not be left over from the first.
      const std::string value = extended ? "new extended" : "new";
      ASSERT_EQ(NotesSetItemText(n, "Subject", value.c_str(), 0xFFFF), NOERROR);
      TakeSeen();
      const NotesStatus st = extended ? NotesUpdateNoteExtended(n, 0) : NotesUpdateNote(n, 0);
      EXPECT_EQ(st, c.written ? NOERROR : c.answer);
      NotesCloseNote(n);
      const std::vector<Seen> seen = TakeSeen();
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1].type, EM_AFTER);
      // The after-handlers are told of a refused save too, with the same status as the caller
      // gets.
      EXPECT_EQ(seen[1].status, st);
      g_beforeAnswer = ERR_EM_CONTINUE;
      EXPECT_EQ(Stored(db.handle(), id, "Subject"), c.written ? value : "old");
    }
  }
  // A new note refused before its first save never reaches the store.
  g_beforeAnswer = ERR_EM_HANDLED;
  NOTEHANDLE fresh = NULLHANDLE;
  ASSERT_EQ(NotesCreateNote(db.handle(), &fresh), NOERROR);
  EXPECT_EQ(NotesUpdateNote(fresh, 0), ERR_EM_HANDLED);
  // Starts at 1 so that the 0 expected below must have been written by the header call.
  NOTEID freshId = 1;
  ASSERT_EQ(NotesGetNoteHeader(fresh, kNoteFieldId, &freshId), NOERROR);
  EXPECT_EQ(freshId, 0u);
  NotesCloseNote(fresh);
}

// ---- recursion ----

WORD g_ridA = 0;
// A handler receives only the record, so the test passes the database and the second note to
// HandlerA through these globals. They need no lock, because this test runs on one thread.
DBHANDLE g_recursionDb = NULLHANDLE;
NOTEID g_otherId = 0;
std::vector<Seen> g_seenA, g_seenB;
std::vector<NotesStatus> g_nestedStatuses;

// Add-in A: before each save, opens and saves another note, and saves its own note, under its own recursion id.
NotesStatus HandlerA(EMRecord* r) {
  g_seenA.push_back(Capture(r));
  // The nested work is done for one kind of event only. The saves below raise that same event
  // again, and it is the recursion id that keeps them from calling this handler without end.
  if (r->EId != EM_NSFNOTEUPDATE || r->NotificationType != EM_BEFORE) return ERR_EM_CONTINUE;
  NOTEHANDLE other = NULLHANDLE;
  // The statuses are collected here and compared in the test: six entries, one for each nested
  // call.
  g_nestedStatuses.push_back(NotesOpenNote(g_recursionDb, g_otherId, 0, &other));
  g_nestedStatuses.push_back(NotesSetItemText(other, "Touched", "by A", 0xFFFF));
  g_nestedStatuses.push_back(NotesUpdateNote(other, 0));
  g_nestedStatuses.push_back(NotesCloseNote(other));
  g_nestedStatuses.push_back(NotesSetItemText(r->Args.Note, "Stamp", "A was here", 0xFFFF));
  // Saves the very note whose outer save is waiting for this answer. Both saves must succeed, and
  // the stamp set on the caller's open note must be in the store afterwards.
  g_nestedStatuses.push_back(NotesUpdateNote(r->Args.Note, 0));
  return ERR_EM_CONTINUE;
}

NotesStatus HandlerB(EMRecord* r) {
  g_seenB.push_back(Capture(r));
  return ERR_EM_CONTINUE;
}

TEST_F(EmDispatch, AHandlersOwnNoteOperationsDoNotComeBackToItButReachOtherAddins) {
  testkit::TestDb db("recursion.nsf");
  g_recursionDb = db.handle();
  const NOTEID own = db.Note().Text("Subject", "own").Save();
  g_otherId = db.Note().Text("Subject", "other").Save();
  g_seenA.clear();
  g_seenB.clear();
  g_nestedStatuses.clear();
  WORD ridB = 0;
  ASSERT_EQ(NotesCreateRecursionId(&g_ridA), NOERROR);
  ASSERT_EQ(NotesCreateRecursionId(&ridB), NOERROR);
  for (WORD eid : {EM_NSFNOTEOPEN, EM_NSFNOTEUPDATE}) {
    HEMREGISTRATION r = 0;
    // The order expected of B depends on A being registered first. A's nested calls run inside its
    // before-call for the outer save, so B hears of those five events before the outer EM_BEFORE
    // reaches it: its list has the nested events at 1 to 5 and the outer save at 6 and 7.
    ASSERT_EQ(NotesRegisterHook(eid, EM_REG_BEFORE | EM_REG_AFTER, HandlerA, g_ridA, &r), NOERROR);
    regs_.push_back(r);
    ASSERT_EQ(NotesRegisterHook(eid, EM_REG_BEFORE | EM_REG_AFTER, HandlerB, ridB, &r), NOERROR);
    regs_.push_back(r);
  }
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), own, 0, &n), NOERROR);
  ASSERT_EQ(NotesSetItemText(n, "Subject", "saved", 0xFFFF), NOERROR);
  ASSERT_EQ(NotesUpdateNote(n, 0), NOERROR);
  NotesCloseNote(n);
  EXPECT_EQ(g_nestedStatuses, (std::vector<NotesStatus>{0, 0, 0, 0, 0, 0}));

  // A saw the outer open and the outer save only.
  std::vector<std::pair<WORD, WORD>> a, b;
  for (const Seen& s : g_seenA) a.emplace_back(s.eid, s.type);
  for (const Seen& s : g_seenB) b.emplace_back(s.eid, s.type);
  EXPECT_EQ(a, (std::vector<std::pair<WORD, WORD>>{
                   {EM_NSFNOTEOPEN, EM_AFTER}, {EM_NSFNOTEUPDATE, EM_BEFORE}, {EM_NSFNOTEUPDATE, EM_AFTER}}));
  // B saw those and A's nested open, nested save of the other note and nested save of the own note.
  EXPECT_EQ(b, (std::vector<std::pair<WORD, WORD>>{{EM_NSFNOTEOPEN, EM_AFTER},
                                                   {EM_NSFNOTEOPEN, EM_AFTER},
                                                   {EM_NSFNOTEUPDATE, EM_BEFORE},
                                                   {EM_NSFNOTEUPDATE, EM_AFTER},
                                                   {EM_NSFNOTEUPDATE, EM_BEFORE},
                                                   {EM_NSFNOTEUPDATE, EM_AFTER},
                                                   {EM_NSFNOTEUPDATE, EM_BEFORE},
                                                   {EM_NSFNOTEUPDATE, EM_AFTER}}));
  ASSERT_EQ(g_seenB.size(), 8u);
  // The first two entries are equal as pairs of event and type; the note id shows that the second
  // is A's nested open.
  EXPECT_EQ(g_seenB[1].noteId, g_otherId);
  // Both saves reached the store.
  EXPECT_EQ(Stored(db.handle(), own, "Subject"), "saved");
  EXPECT_EQ(Stored(db.handle(), own, "Stamp"), "A was here");
  EXPECT_EQ(Stored(db.handle(), g_otherId, "Touched"), "by A");
}

// ---- threads ----

std::atomic<int> g_phase{0};  // 0 not registered, 1 registering or registered, 2 deregistered
std::atomic<long> g_calls{0};
std::atomic<long> g_lateCalls{0};

NotesStatus CountingHandler(EMRecord*) {
  // The registrar sets the phase to 2 only after NotesDeregisterHook has returned. A call that
  // sees another phase than 1 therefore came too late, so deregistering has to wait for calls
  // still running on other threads.
  if (g_phase.load() != 1) g_lateCalls.fetch_add(1);
  g_calls.fetch_add(1);
  return ERR_EM_CONTINUE;
}

NotesStatus SelfDeregistering(EMRecord*);
HEMREGISTRATION g_selfReg = 0;
// Starts as a value other than NOERROR, so the check at the end also proves that the handler ran.
NotesStatus g_selfStatus = 1;
NotesStatus SelfDeregistering(EMRecord*) {
  // Deregisters from inside its own call, so the platform must not wait here for that call to end.
  g_selfStatus = NotesDeregisterHook(g_selfReg);
  return ERR_EM_CONTINUE;
}

TEST_F(EmDispatch, ManyThreadsOpenWhileAnotherRegistersAndDeregisters) {
  testkit::TestDb db("threads.nsf");
  const NOTEID id = db.Note().Text("Subject", "x").Save();
  constexpr int kThreads = 8, kOpens = 10000;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  g_calls = 0;
  g_lateCalls = 0;
  g_phase = 0;
  std::vector<std::thread> openers;
  for (int t = 0; t < kThreads; ++t)
    openers.emplace_back([&] {
      for (int i = 0; i < kOpens; ++i) {
        NOTEHANDLE n = NULLHANDLE;
        if (NotesOpenNote(db.handle(), id, kOpenSummary, &n) != NOERROR) failures.fetch_add(1);
        else NotesCloseNote(n);
      }
    });
  // A plain long is enough: the registrar alone writes it, and the test reads it after the join.
  long cycles = 0;
  std::thread registrar([&] {
    while (!done.load()) {
      HEMREGISTRATION r = 0;
      // Set before registering, because an opener can reach the handler before NotesRegisterHook
      // has returned.
      g_phase = 1;
      if (NotesRegisterHook(EM_NSFNOTEOPEN, EM_REG_AFTER, CountingHandler, rid_, &r) != NOERROR) {
        failures.fetch_add(1);
        break;
      }
      std::this_thread::yield();
      if (NotesDeregisterHook(r) != NOERROR) failures.fetch_add(1);
      g_phase = 2;
      ++cycles;
    }
  });
  // The openers are joined first, so that hooks come and go for as long as notes are being opened.
  // The registrar then finishes the round it is in, which leaves its last hook deregistered.
  for (auto& t : openers) t.join();
  done = true;
  registrar.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(g_lateCalls.load(), 0);
  EXPECT_GT(cycles, 0);
  EXPECT_GT(g_calls.load(), 0);
  // With the registrar ended, one more open must leave the count as it is.
  const long calls = g_calls.load();
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &n), NOERROR);
  NotesCloseNote(n);
  EXPECT_EQ(g_calls.load(), calls);

  // A handler that deregisters itself returns; it is not called again.
  ASSERT_EQ(NotesRegisterHook(EM_NSFNOTEOPEN, EM_REG_AFTER, SelfDeregistering, rid_, &g_selfReg), NOERROR);
  ASSERT_EQ(NotesOpenNote(db.handle(), id, 0, &n), NOERROR);
  NotesCloseNote(n);
  EXPECT_EQ(g_selfStatus, NOERROR);
  // The handle is already spent, which shows that the handler's own deregistration took effect.
  EXPECT_EQ(NotesDeregisterHook(g_selfReg), ERR_INVALID_HANDLE);
}

}  // namespace em_dispatch_test
