// Durability of saves: the store's connection writes every commit through to the disk unless notes.ini asks for
// "normal", and a call that saves many notes commits them together.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace store_durability_test {
namespace {

using testkit::TestDb;

class StoreDurability : public testkit::ZeltoTest {};

int Synchronous(const TestDb& db) {
  int level = -1;
  EXPECT_EQ(PlatformGetStoreSynchronous(db.handle(), &level), NOERROR);
  return level;
}

// The setting is read when a database is opened: 2 (FULL) by default and for "full", 1 (NORMAL) for "normal", and
// a value that is neither gives the default with a log line.
TEST_F(StoreDurability, SynchronousLevelFollowsTheSetting) {
  ASSERT_EQ(NotesIniSetText("StoreDurability", nullptr), NOERROR);  // the fixture's "normal" removed
  TestDb db("durable.nsf");
  EXPECT_EQ(Synchronous(db), 2);
  const struct {
    const char* value;
    int level;
    bool logged;
  } cases[] = {{"normal", 1, false}, {"full", 2, false}, {" NORMAL ", 1, false}, {"Full", 2, false},
               {"fast", 2, true},    {"", 2, false},     {"off", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ClearCaptures();
    SetIni("StoreDurability", c.value);
    db.Close();
    db.Reopen();
    EXPECT_EQ(Synchronous(db), c.level);
    EXPECT_EQ(CountLogContaining("StoreDurability="), c.logged ? 1u : 0u);
  }
  ClearCaptures();
  SetIni("StoreDurability", "fast");
  db.Close();
  db.Reopen();
  EXPECT_TRUE(LogHas("Store: StoreDurability=fast is neither \"full\" nor \"normal\"; saves stay \"full\""));
  // Saves still work at either level.
  SetIni("StoreDurability", "normal");
  db.Close();
  db.Reopen();
  EXPECT_NE(db.Note().Text("Subject", "saved").Save(), 0u);
  int level = 0;
  EXPECT_EQ(PlatformGetStoreSynchronous(NULLHANDLE, &level), ERR_INVALID_HANDLE);
  EXPECT_EQ(PlatformGetStoreSynchronous(db.handle(), nullptr), ERR_BAD_ARGUMENT);
}

std::string ItemText(NOTEHANDLE note, const char* name) {
  char buffer[256];
  WORD n = NotesGetItemText(note, name, buffer, sizeof buffer);
  return std::string(buffer, n);
}

// Many notes copied in one call arrive together, with their UNIDs and items; one that cannot be copied leaves the
// target as it was.
TEST_F(StoreDurability, BulkCopyIsOneTransaction) {
  TestDb source("bulk-source.nsf");
  TestDb target("bulk-target.nsf");
  std::vector<NOTEID> ids;
  for (int i = 0; i < 300; ++i) {
    ids.push_back(source.Note().Text("Subject", "note " + std::to_string(i)).Number("Index", i).Save());
    ASSERT_NE(ids.back(), 0u);
  }
  std::vector<NOTEID> bad = ids;
  bad[150] = 0x7FFC;  // no such note
  std::vector<NOTEID> newIds(bad.size(), 1);
  EXPECT_EQ(PlatformCopyNotes(source.handle(), bad.data(), static_cast<uint32_t>(bad.size()), target.handle(),
                              newIds.data()),
            ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(newIds[0], 0u);
  NOTEHANDLE n = NULLHANDLE;
  EXPECT_EQ(NotesOpenNote(target.handle(), 4, 0, &n), ERR_NOTE_NOT_FOUND);  // nothing of the first 150 stayed

  ASSERT_EQ(PlatformCopyNotes(source.handle(), ids.data(), static_cast<uint32_t>(ids.size()), target.handle(),
                              newIds.data()),
            NOERROR);
  for (size_t i = 0; i < ids.size(); i += 37) {
    ORIGINATORID from{}, to{};
    ASSERT_EQ(NotesGetNoteInfo(source.handle(), ids[i], &from, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NotesGetNoteInfo(target.handle(), newIds[i], &to, nullptr, nullptr), NOERROR);
    EXPECT_EQ(std::memcmp(&from, &to, 16), 0);
    ASSERT_EQ(NotesOpenNote(target.handle(), newIds[i], 0, &n), NOERROR);
    EXPECT_EQ(ItemText(n, "Subject"), "note " + std::to_string(i));
    NotesCloseNote(n);
  }
  // Copying again replaces the same notes; an empty call does nothing.
  std::vector<NOTEID> again(ids.size(), 0);
  ASSERT_EQ(PlatformCopyNotes(source.handle(), ids.data(), static_cast<uint32_t>(ids.size()), target.handle(),
                              again.data()),
            NOERROR);
  EXPECT_EQ(again, newIds);
  EXPECT_EQ(PlatformCopyNotes(source.handle(), nullptr, 0, target.handle(), nullptr), NOERROR);
  EXPECT_EQ(PlatformCopyNotes(source.handle(), nullptr, 3, target.handle(), nullptr), ERR_BAD_ARGUMENT);
}

}  // namespace
}  // namespace store_durability_test
