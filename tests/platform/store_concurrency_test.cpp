// Several processes on one database: while one process keeps saving a note and another keeps creating and deleting
// one, every note this process opens or copies is one whole save, and a deleted note is "not found", never empty.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Races one reading process against two forked children on the same file until a shared deadline.
// One child rewrites a note whose items all derive from a single generation number, so the reader
// can work out from "Gen" alone what the rest must look like. The other child creates and deletes
// a note under one fixed originator ID, so the reader can look for it by UNID at any moment. The
// setup databases must be closed before the forks, and each child reports the step that failed
// through its exit code.
class StoreConcurrency : public testkit::ZeltoTest {};

constexpr int kDeletedItems = 8;

// Callers treat an empty result as a missing item; where presence itself matters, CheckUpdated
// asks NotesGetItemInfo instead.
std::string ItemText(NOTEHANDLE note, const char* name) {
  char buffer[256];
  WORD n = NotesGetItemText(note, name, buffer, sizeof buffer);
  return std::string(buffer, n);
}

// Counts run from 4 to 11, so the loops over 12 slots cover every name a save can use (I0 to I10)
// and one that stays absent.
std::string Slot(int i) { return "I" + std::to_string(i); }

// Each save g of the updated note holds "Gen" = g and 4 + g % 8 items I0.. all holding "g<g>"; its stored sequence
// is g + 1. Empty when the note is one whole save, else what is wrong.
std::string CheckUpdated(NOTEHANDLE note) {
  const std::string genText = ItemText(note, "Gen");
  if (genText.empty()) return "no Gen item";
  const int gen = std::stoi(genText);
  ORIGINATORID oid{};
  NotesGetNoteHeader(note, kNoteFieldOriginatorId, &oid);
  // The setup save is generation 0 with sequence 1 and the writer's first is generation 1 with
  // sequence 2. The offset holds only while Writer saves exactly once per generation.
  if (oid.Sequence != static_cast<uint32_t>(gen) + 1)
    return "header sequence " + std::to_string(oid.Sequence) + " with items of save " + genText;
  const int count = 4 + gen % 8;
  for (int i = 0; i < 12; ++i) {
    const bool present = NotesGetItemInfo(note, Slot(i).c_str(), nullptr, nullptr, nullptr, nullptr) == NOERROR;
    // Fails in both directions: an item the save should have but lacks, and one left over from a
    // longer save. For Gen 8 the count is 4, so I4 to I10 from Gen 7 must be gone.
    if (present != (i < count)) return "item " + Slot(i) + " does not belong to save " + genText;
    if (present && ItemText(note, Slot(i).c_str()) != "g" + genText) return "item " + Slot(i) + " of another save";
  }
  return "";
}

// Each save of the recreated note holds kDeletedItems items B0.. holding "b".
std::string CheckRecreated(NOTEHANDLE note) {
  for (int i = 0; i < kDeletedItems; ++i) {
    const std::string name = "B" + std::to_string(i);
    // A note opened without its items already fails here at B0, because the text comes back empty.
    if (ItemText(note, name.c_str()) != "b") return "item " + name + " missing";
  }
  return "";
}

// Runs in the forked child and never returns: _exit keeps the child from running on into the
// parent's test code and exit handlers.
void Writer(const std::string& path, NOTEID id, Clock::time_point until) {
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(path.c_str(), &db) != NOERROR) _exit(2);
  for (int gen = 1; Clock::now() < until; ++gen) {
    NOTEHANDLE n = NULLHANDLE;
    if (NotesOpenNote(db, id, 0, &n) != NOERROR) _exit(3);
    // All slots are cleared first because the count can shrink: going from generation 7 to 8 it
    // drops from 11 to 4, and seven old items would otherwise stay in a correct save.
    for (int i = 0; i < 12; ++i) NotesDeleteItem(n, Slot(i).c_str());
    const std::string g = std::to_string(gen), value = "g" + g;
    for (int i = 0; i < 4 + gen % 8; ++i) NotesSetItemText(n, Slot(i).c_str(), value.c_str(), 0xFFFF);
    NotesSetItemText(n, "Gen", g.c_str(), 0xFFFF);
    if (NotesUpdateNote(n, 0) != NOERROR) _exit(4);
    NotesCloseNote(n);
  }
  NotesCloseDatabase(db);
  _exit(0);
}

void Deleter(const std::string& path, const ORIGINATORID& oid, Clock::time_point until) {
  DBHANDLE db = NULLHANDLE;
  if (NotesOpenDatabase(path.c_str(), &db) != NOERROR) _exit(2);
  while (Clock::now() < until) {
    NOTEHANDLE n = NULLHANDLE;
    if (NotesCreateNote(db, &n) != NOERROR) _exit(3);
    // Every new note gets the same originator ID, which lets the parent's single UNID match
    // whichever incarnation exists at that moment.
    NotesSetNoteHeader(n, kNoteFieldOriginatorId, &oid);
    for (int i = 0; i < kDeletedItems; ++i) NotesSetItemText(n, ("B" + std::to_string(i)).c_str(), "b", 0xFFFF);
    if (NotesUpdateNote(n, 0) != NOERROR) _exit(4);
    NOTEID id = 0;
    NotesGetNoteHeader(n, kNoteFieldId, &id);
    NotesCloseNote(n);
    if (NotesDeleteNote(db, id, 0) != NOERROR) _exit(5);
  }
  NotesCloseDatabase(db);
  _exit(0);
}

TEST_F(StoreConcurrency, ReadsAndCopiesAreWholeSavesWhileOtherProcessesSaveAndDelete) {
  const std::string path = "race.nsf";
  NOTEID updated = 0;
  ORIGINATORID recreated{};
  {
    testkit::TestDb db(path);
    testkit::TestDb copies("race-copies.nsf");
    // Generation 0 follows the writer's formula, 4 + 0 % 8 = 4 items holding "g0", so opens that
    // come before the writer's first save pass CheckUpdated too.
    auto b = db.Note();
    b.Text("Gen", "0");
    for (int i = 0; i < 4; ++i) b.Text(Slot(i), "g0");
    updated = b.Save();
    ASSERT_NE(updated, 0u);
    NOTEHANDLE n = NULLHANDLE;
    // This note is never saved; it only supplies an originator ID for Deleter to reuse.
    ASSERT_EQ(NotesCreateNote(db.handle(), &n), NOERROR);
    ASSERT_EQ(NotesGetNoteHeader(n, kNoteFieldOriginatorId, &recreated), NOERROR);
    NotesCloseNote(n);
  }
  ASSERT_EQ(PlatformOpenStoreHandles(), 0u);  // no connection may cross the fork

  // Taken before the forks so that all three processes stop at the same point in time.
  const auto until = Clock::now() + std::chrono::seconds(20);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) Writer(path, updated, until);
  const pid_t deleter = fork();
  ASSERT_GE(deleter, 0);
  if (deleter == 0) Deleter(path, recreated, until);

  DBHANDLE db = NULLHANDLE, target = NULLHANDLE;
  ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), NOERROR);
  ASSERT_EQ(NotesOpenDatabase("race-copies.nsf", &target), NOERROR);
  UNIVERSALNOTEID unid;
  // The UNID is the leading part of the originator ID, so copying its size from the start is
  // enough.
  std::memcpy(&unid, &recreated, sizeof unid);
  long reads = 0, copies = 0, found = 0, missing = 0, failures = 0;
  while (Clock::now() < until && failures < 5) {
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db, updated, 0, &n), NOERROR);
    std::string fault = CheckUpdated(n);
    NotesCloseNote(n);
    ++reads;
    if (!fault.empty()) {
      ADD_FAILURE() << "open " << reads << ": " << fault;
      ++failures;
    }

    if (reads % 8 == 0) {
      NOTEID copyId = 0;
      ASSERT_EQ(NotesCopyNoteToDatabase(db, nullptr, nullptr, updated, target, nullptr, nullptr, &copyId, nullptr),
                NOERROR);
      ASSERT_EQ(NotesOpenNote(target, copyId, 0, &n), NOERROR);
      // The copy has its own sequence; its items must still be one save.
      const std::string genText = ItemText(n, "Gen");
      // -1 stands for a copy without "Gen"; the tally below can't reach it, so the copy is
      // reported and std::stoi never sees an empty string.
      const int count = genText.empty() ? -1 : 4 + std::stoi(genText) % 8;
      int present = 0;
      for (int i = 0; i < 12; ++i) {
        // An item with another save's text drops the tally to -99; the at most 11 later increments
        // cannot bring it back to a valid count.
        if (ItemText(n, Slot(i).c_str()) == "g" + genText) ++present;
        else if (NotesGetItemInfo(n, Slot(i).c_str(), nullptr, nullptr, nullptr, nullptr) == NOERROR) present = -99;
      }
      NotesCloseNote(n);
      ++copies;
      if (present != count) {
        ADD_FAILURE() << "copy " << copies << " is not one save (Gen " << genText << ")";
        ++failures;
      }
    }

    // The recreated note, by id as a reader that found it a moment ago, and by UNID.
    NOTEID id = 0;
    // The note can vanish between this lookup and the opens below, so "not found" is a valid
    // answer there, while any other error ends the test.
    if (NotesGetNoteInfoByUnid(db, &unid, &id, nullptr, nullptr, nullptr) == NOERROR) {
      for (int byUnid = 0; byUnid < 2; ++byUnid) {
        NotesStatus st = byUnid ? NotesOpenNoteByUnid(db, &unid, 0, &n) : NotesOpenNote(db, id, 0, &n);
        if (st == ERR_NOTE_NOT_FOUND) {
          ++missing;
          // Still tries the UNID after the id has missed, since the note may have been recreated
          // meanwhile under that UNID.
          continue;
        }
        ASSERT_EQ(st, NOERROR);
        fault = CheckRecreated(n);
        NotesCloseNote(n);
        ++found;
        if (!fault.empty()) {
          ADD_FAILURE() << "deleted note opened " << (byUnid ? "by UNID" : "by id") << ": " << fault;
          ++failures;
        }
      }
    }
  }
  NotesCloseDatabase(target);
  NotesCloseDatabase(db);
  // A child killed by a signal fails here as well as one that left through an _exit code from 2 to
  // 5.
  for (pid_t child : {writer, deleter}) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  // These floors keep the test from passing without real work. How often the recreated note is
  // found or missed depends on timing, so that is only printed.
  EXPECT_GT(reads, 100);
  EXPECT_GT(copies, 10);
  RecordProperty("reads", static_cast<int>(reads));
  std::printf("reads %ld, copies %ld, deleted note found whole %ld, not found %ld\n", reads, copies, found, missing);
}

}  // namespace
