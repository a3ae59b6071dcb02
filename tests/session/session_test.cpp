// The session object: construction, initialisation settings, live lists, tear-down order, buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/text/charset.h"
#include "session/lsxsessi.h"
#include "testkit/fixture.h"

namespace {

// Stand-ins for items, chunks and collections: they register themselves, hold pool memory, and note their end.
struct FakeObject : SessionLinked {
  enum Kind { Item, Chunk, Collection };
  // Takes its memory from the session's pool and registers in the one list its kind names, so a
  // live object shows up in both the pool and a list.
  FakeObject(LSXLsiSession* s, Kind k, std::string n, std::vector<std::string>* log)
      : session(s), kind(k), name(std::move(n)), ends(log) {
    memory = TrackedAlloc(session, __LINE__, "fakeobj", 300, 1);
    if (kind == Item) session->AddToRTITEMList(this);
    if (kind == Chunk) session->AddToRTCHUNKList(this);
    if (kind == Collection) session->AddToCOLLList(this);
  }
  // Uses the session for both the free and the removal, so the object has to end while the pool
  // and the lists still work. The name is noted last, which makes `ends` the order of destruction.
  ~FakeObject() override {
    TrackedFree(session, __LINE__, "fakeobj", memory);
    if (kind == Item) session->RemoveFromRTITEMList(this);
    if (kind == Chunk) session->RemoveFromRTCHUNKList(this);
    if (kind == Collection) session->RemoveFromCOLLList(this);
    ends->push_back(name);
  }
  LSXLsiSession* session;
  Kind kind;
  std::string name;
  std::vector<std::string>* ends;
  void* memory;
};

std::vector<SessionLinked*> ListOf(SessionLinked* head) {
  std::vector<SessionLinked*> out;
  for (SessionLinked* p = head; p != nullptr; p = p->session_next) out.push_back(p);
  return out;
}

using SessionTest = testkit::ZeltoTest;

// A new session already holds one block of 65406 bytes, unlabelled and from the pool. The request
// for 60000 bytes at the end has to return that same block and not a second one.
TEST_F(SessionTest, ConstructionStartsWithOneFreeLargeBlock) {
  auto s = NewSession();
  EXPECT_EQ(s->own_error, 0);
  EXPECT_EQ(s->second_word, 0);
  EXPECT_DOUBLE_EQ(s->version, 5.6);
  EXPECT_EQ(s->text_length, 0);
  EXPECT_STREQ(s->product_name, "Zelto");
  EXPECT_EQ(s->items, nullptr);
  EXPECT_EQ(s->chunks, nullptr);
  EXPECT_EQ(s->collections, nullptr);
  ASSERT_NE(s->globals, nullptr);
  EXPECT_EQ(s->globals->keep_locked, 1);
  EXPECT_EQ(s->globals->old_memory_model, 0);
  EXPECT_EQ(s->globals->engine_time.Innards[0], 0u);
  EXPECT_EQ(s->globals->engine_time.Innards[1], 0u);
  memblock_info* first = s->globals->blocks;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(first->size, 65406u);
  EXPECT_EQ(first->label[0], '\0');
  EXPECT_EQ(first->uses, 1u);
  EXPECT_EQ(first->backing, kBackingPool);
  // the first large working buffer reuses it
  EXPECT_EQ(AllocTrackedBlock(s.get(), 1, "first", 60000, 0), first);
}

// Switching on works with a non-zero value, and 2 is stored as 1. Initialising again with both
// settings at 0 leaves the flags as they were and keeps the block list, while the shared text and
// its length are emptied.
TEST_F(SessionTest, MemorySettingsAreReadAndNeverTurnedBack) {
  SetIni("DrovantixReleaseMemory", 1);
  SetIni("DrovantixOldMemoryModel", 2);
  auto s = NewSession();
  EXPECT_EQ(s->globals->keep_locked, 0);
  EXPECT_EQ(s->globals->old_memory_model, 1);
  EXPECT_EQ(s->globals->blocks->backing, kBackingHandle);
  EXPECT_EQ(s->globals->blocks->data, nullptr);  // released and unlocked

  SetIni("DrovantixReleaseMemory", 0);
  SetIni("DrovantixOldMemoryModel", 0);
  memblock_info* before = s->globals->blocks;
  // Leftover text and a length of 5, so that the checks after the second initialisation show a
  // real reset.
  std::strcpy(s->shared_text, "stale");
  s->text_length = 5;
  s->InitializeGlobalVariables();
  EXPECT_EQ(s->globals->keep_locked, 0);
  EXPECT_EQ(s->globals->old_memory_model, 1);
  EXPECT_EQ(s->globals->blocks, before);  // the pool is kept
  EXPECT_EQ(before->next, nullptr);
  EXPECT_EQ(s->shared_text[0], '\0');
  EXPECT_EQ(s->text_length, 0);
}

// The objects are made with new and not deleted here, because the session owns what is registered
// with it. Their pool memory is freed in their destructors, so a session that reported its pool
// before deleting them would log six blocks.
TEST_F(SessionTest, DestructionDeletesRegisteredObjectsBeforeThePoolReport) {
  std::vector<std::string> ends;
  const uint32_t handles = HostLiveMemoryHandles();
  {
    auto s = NewSession();
    new FakeObject(s.get(), FakeObject::Chunk, "chunk1", &ends);
    new FakeObject(s.get(), FakeObject::Item, "item1", &ends);
    new FakeObject(s.get(), FakeObject::Chunk, "chunk2", &ends);
    new FakeObject(s.get(), FakeObject::Item, "item2", &ends);
    new FakeObject(s.get(), FakeObject::Chunk, "chunk3", &ends);
    new FakeObject(s.get(), FakeObject::Collection, "coll1", &ends);
    EXPECT_EQ(ListOf(s->items).size(), 2u);
    EXPECT_EQ(ListOf(s->chunks).size(), 3u);
  }
  // newest first in each list; items, then chunks, then collections
  EXPECT_EQ(ends, (std::vector<std::string>{"item2", "item1", "chunk3", "chunk2", "chunk1", "coll1"}));
  EXPECT_EQ(CountLogStartingWith("ZeltoDeallocate all:"), 0u);
  EXPECT_EQ(HostLiveMemoryHandles(), handles);
}

TEST_F(SessionTest, CachesAreFreedBeforeThePoolReport) {
  {
    auto s = NewSession();
    EXPECT_EQ(s->globals->lmbcs_charset, NotesGetLmbcsCharset());
    ASSERT_NE(s->CreateCachedStuff(1000, "report"), nullptr);
    EXPECT_EQ(s->CopyToCachedStuff(5, "report", "abcde", 0), 5u);
    // Drops what was logged so far, so that the count below covers only the end of the session.
    ClearCaptures();
  }
  EXPECT_EQ(CountLogStartingWith("ZeltoDeallocate all:"), 0u);
}

// The report gives the size of the block, not of the request: 40 bytes are reported as 128, and
// "some text", 10 bytes with its zero, as 32. Reported blocks are freed as well, which the
// unchanged handle count shows.
TEST_F(SessionTest, SessionEndedWithBlocksInUseReportsEach) {
  const uint32_t handles = HostLiveMemoryHandles();
  {
    auto s = NewSession();
    TrackedAlloc(s.get(), 101, "leaky", 40, 0);
    TrackedStrDup(s.get(), 202, "leakier", "some text", 0);
    ClearCaptures();
  }
  ASSERT_EQ(LogLines().size(), 2u);
  // the list is walked from its head: largest first
  EXPECT_EQ(LogLines()[0], "ZeltoDeallocate all: Freeing item of size 128 allocated at line 101 in file leaky");
  EXPECT_EQ(LogLines()[1], "ZeltoDeallocate all: Freeing item of size 32 allocated at line 202 in file leakier");
  EXPECT_EQ(HostLiveMemoryHandles(), handles);
}

TEST_F(SessionTest, LiveListsAddAtHeadAndRemoveOnlyRegistered) {
  auto s = NewSession();
  SessionLinked a, b, c, stranger;
  s->AddToRTITEMList(&a);
  s->AddToRTITEMList(&b);
  s->AddToRTITEMList(&c);
  EXPECT_EQ(ListOf(s->items), (std::vector<SessionLinked*>{&c, &b, &a}));
  // Removing an object that is in no list, or is in a different one, must leave the list
  // untouched.
  s->RemoveFromRTITEMList(&stranger);
  s->RemoveFromRTCHUNKList(&a);  // another list
  EXPECT_EQ(ListOf(s->items), (std::vector<SessionLinked*>{&c, &b, &a}));
  s->RemoveFromRTITEMList(&b);
  EXPECT_EQ(ListOf(s->items), (std::vector<SessionLinked*>{&c, &a}));
  EXPECT_EQ(b.session_next, &a);  // its own link is left as it was
  // A session deletes what is still registered when it ends. These objects are locals, so they
  // have to be taken off the list first.
  s->RemoveFromRTITEMList(&c);
  s->RemoveFromRTITEMList(&a);
  EXPECT_EQ(s->items, nullptr);
}

TEST_F(SessionTest, OneSegmentBufferCopies) {
  auto s = NewSession();
  auto* seg = static_cast<uint8_t*>(s->GetOneSegBuffer());
  ASSERT_NE(seg, nullptr);
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so a copy from a
  // wrong offset would nearly always show.
  for (size_t i = 0; i < kSegmentBufferSize; ++i) seg[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> dest(kSegmentBufferSize, 0xEE);
  struct Case {
    uint32_t count;
    int result;
  };
  // 65404 is the largest count accepted. 65405 still fits the 16-bit parameter but is refused, as
  // is 0, and a refused call copies nothing.
  for (const Case c : {Case{65404, 1}, Case{1, 1}, Case{65405, 0}, Case{0, 0}}) {
    SCOPED_TRACE(c.count);
    std::fill(dest.begin(), dest.end(), 0xEE);
    EXPECT_EQ(s->CopyFromOneSegBuffer(static_cast<uint16_t>(c.count), dest.data()), c.result);
    if (c.result) {
      EXPECT_EQ(std::memcmp(dest.data(), seg, c.count), 0);
      // The byte just behind the copy still has the fill value, so no more than `count` bytes were
      // written.
      EXPECT_EQ(dest[c.count], 0xEE);
    } else {
      EXPECT_EQ(dest[0], 0xEE);
    }
  }
  EXPECT_EQ(s->CopyFromOneSegBuffer(10, nullptr), 0);
  sessionglobals_info* g = s->globals;
  // Without globals both calls have to fail quietly. The pointer is put back at the end so that
  // the session is destroyed with its own globals.
  s->globals = nullptr;
  EXPECT_EQ(s->GetOneSegBuffer(), nullptr);
  EXPECT_EQ(s->CopyFromOneSegBuffer(10, dest.data()), 0);
  s->globals = g;
}

// One caller-owned area serves both parts: the names start at its beginning and their text 3300
// bytes in. Clearing fills both parts with zeros and resets the count, while unsetting only drops
// the pointers. The vector is declared after the session, so it goes first, and the pointers are
// unset before that.
TEST_F(SessionTest, VQNameSpace) {
  auto s = NewSession();
  std::vector<char> area(kVQNameTableSize + kVQNameTextSize, 'n');
  s->SetVQNameSpace(area.data());
  EXPECT_STREQ(s->globals->vq_domain, "xxx");
  EXPECT_EQ(s->globals->vq_count, 0);
  EXPECT_EQ(s->globals->vq_names, area.data());
  EXPECT_EQ(s->globals->vq_name_text, area.data() + 3300);
  s->globals->vq_count = 4;
  s->ClearVQNameSpace();
  EXPECT_EQ(s->globals->vq_count, 0);
  EXPECT_TRUE(std::all_of(area.begin(), area.end(), [](char ch) { return ch == 0; }));
  s->globals->vq_count = 2;
  std::strcpy(s->globals->vq_domain, "example");
  s->SetVQNameSpace(nullptr);  // keeps the areas, resets count and domain
  EXPECT_EQ(s->globals->vq_names, area.data());
  EXPECT_STREQ(s->globals->vq_domain, "xxx");
  s->UnsetVQNameSpace();
  EXPECT_EQ(s->globals->vq_names, nullptr);
  EXPECT_EQ(s->globals->vq_name_text, nullptr);
  s->ClearVQNameSpace();  // nothing to clear
}

TEST_F(SessionTest, FailedDesignElementCreationLeavesNothingRegistered) {
  auto s = NewSession();
  // The second round runs on the same session, so it would meet whatever the first failure left
  // behind.
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(s->CreateDesignElement("Page", "", "missing.nsf", "Home", ""), nullptr);
  EXPECT_EQ(s->items, nullptr);  // nothing half-made is left registered
}

}  // namespace
