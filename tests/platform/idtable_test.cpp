// ID tables: many random ids, duplicates, ascending scans, counts and freeing.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "platform/idtable/idtable.h"

namespace {

// Runs an ID table beside a std::set that takes the same ids, so the set supplies the expected
// insert flags, count and scan order. The table is created, filled, scanned and freed through one
// handle, which must be refused afterwards. The second test covers a wrong id size, a handle of
// another kind and the empty table.
TEST(IdTables, RandomIdsScanAscendingDuplicatesAreNotInserted) {
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(NotesCreateIdTable(4, &table), 0);
  std::mt19937 rng(11);
  std::set<NOTEID> model;
  size_t duplicates = 0;
  for (int i = 0; i < 100000; ++i) {
    // Ids are multiples of 4 from 4 to 240000. With 60000 possible values and 100000 draws,
    // duplicates are certain.
    NOTEID id = (rng() % 60000u) * 4u + 4u;
    BOOL inserted = 2;
    ASSERT_EQ(NotesInsertId(table, id, &inserted), 0);
    bool fresh = model.insert(id).second;
    EXPECT_EQ(inserted != 0, fresh);
    if (!fresh) ++duplicates;
  }
  EXPECT_GT(duplicates, 0u);
  EXPECT_EQ(NotesCountIds(table), model.size());
  std::vector<NOTEID> scanned;
  NOTEID id = 0;
  // Passing 1 starts the scan and 0 carries it on, with id holding the latest one found.
  for (BOOL more = NotesScanIdTable(table, 1, &id); more; more = NotesScanIdTable(table, 0, &id)) scanned.push_back(id);
  EXPECT_EQ(scanned, std::vector<NOTEID>(model.begin(), model.end()));
  EXPECT_FALSE(NotesScanIdTable(table, 0, &id)) << "the scan stays at its end";
  EXPECT_TRUE(NotesIsIdInTable(table, *model.begin()));
  BOOL deleted = 0;
  EXPECT_EQ(NotesDeleteId(table, *model.begin(), &deleted), 0);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(NotesCountIds(table), model.size() - 1);
  EXPECT_EQ(NotesFreeHandle(table), 0);
  EXPECT_EQ(NotesCountIds(table), 0u);
  EXPECT_EQ(NotesInsertId(table, 4, nullptr), ERR_INVALID_HANDLE);
  EXPECT_FALSE(NotesScanIdTable(table, 1, &id));
}

TEST(IdTables, WrongSizesAndHandlesAreRefused) {
  // Not null beforehand, so the check below shows that the refused create reset it.
  DHANDLE table = 77;
  EXPECT_EQ(NotesCreateIdTable(8, &table), ERR_BAD_ARGUMENT);
  EXPECT_EQ(table, NULLHANDLE);
  DHANDLE memory = NULLHANDLE;
  ASSERT_EQ(NotesAllocHandle(kMemBlockType, 16, &memory), 0);
  EXPECT_EQ(NotesInsertId(memory, 4, nullptr), ERR_INVALID_HANDLE) << "a plain memory block is no ID table";
  EXPECT_EQ(NotesCountIds(memory), 0u);
  NotesFreeHandle(memory);
  ASSERT_EQ(NotesCreateIdTable(4, &table), 0);
  NOTEID id = 0;
  EXPECT_FALSE(NotesScanIdTable(table, 1, &id));
  EXPECT_FALSE(NotesScanIdTable(table, 0, &id));
  NotesFreeHandle(table);
}

}  // namespace
