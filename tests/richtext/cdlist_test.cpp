// The in-memory record list: links, cursor appends, odd lengths and freeing.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "richtext/cdlist.h"
#include "session/lsxsessi.h"
#include "testkit/fixture.h"

namespace cdlist_test {
namespace {

std::vector<cdrecord_info*> Chain(cdrecord_info* head) {
  std::vector<cdrecord_info*> out;
  for (cdrecord_info* n = head; n != nullptr; n = n->next) {
    if (n->next != nullptr) {
      EXPECT_EQ(n->next->previous, n);
    }
    out.push_back(n);
  }
  return out;
}

void FreeChain(cdrecord_info* head) {
  while (head != nullptr) {
    cdrecord_info* next = head->next;
    FreeRecordNode(head);
    head = next;
  }
}

TEST(RecordList, NextAndPreviousOnEmptyAndNullLists) {
  cdlist_info empty{};
  EXPECT_EQ(NextRecordNode(nullptr, nullptr), nullptr);
  EXPECT_EQ(NextRecordNode(&empty, nullptr), nullptr);
  EXPECT_EQ(PreviousRecordNode(&empty, nullptr), nullptr);
  EXPECT_EQ(PreviousRecordNode(nullptr, nullptr), nullptr);
}

TEST(RecordList, OddLengthRecordKeepsItsLengthAndGetsAZeroPad) {
  const uint8_t record[5] = {0x85, 0xFF, 5, 0, 0xAB};
  cdcursor_info cursor{};
  ASSERT_EQ(AppendRecordNode(record, 0xFF85, 5, &cursor), 0);
  cdrecord_info* node = cursor.last;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->length, 5u);
  EXPECT_EQ(node->flags, kRecordOwnsData);
  EXPECT_EQ(std::memcmp(node->data, record, 5), 0);
  EXPECT_EQ(node->data[5], 0);
  FreeChain(cursor.head);
}

TEST(RecordList, CursorAppendsKeepHeadTailAndInsertionPointConsistent) {
  const uint8_t r[2] = {0x81, 0x02};
  cdcursor_info cursor{};
  ASSERT_EQ(AppendRecordNode(r, 1, 2, &cursor), 0);
  ASSERT_EQ(AppendRecordNode(r, 2, 2, &cursor), 0);
  EXPECT_EQ(cursor.head->signature, 1);
  EXPECT_EQ(cursor.tail->signature, 2);
  EXPECT_EQ(cursor.insertion, nullptr);

  // Insertion point at the tail: appends go on at the end and all three stay together.
  cursor.insertion = cursor.tail;
  ASSERT_EQ(AppendRecordNode(r, 3, 2, &cursor), 0);
  EXPECT_EQ(cursor.insertion, cursor.last);
  EXPECT_EQ(cursor.tail, cursor.last);
  EXPECT_EQ(cursor.tail->signature, 3);

  // Insertion point in the middle: the node goes after it, the tail stays the true end.
  cursor.insertion = cursor.head;
  ASSERT_EQ(AppendRecordNode(r, 4, 2, &cursor), 0);
  EXPECT_EQ(cursor.insertion->signature, 4);
  EXPECT_EQ(cursor.tail->signature, 3);

  std::vector<uint16_t> order;
  for (cdrecord_info* n : Chain(cursor.head)) order.push_back(n->signature);
  EXPECT_EQ(order, (std::vector<uint16_t>{1, 4, 2, 3}));
  EXPECT_EQ(cursor.head->previous, nullptr);
  EXPECT_EQ(cursor.tail->next, nullptr);

  // A cursor with only an insertion point finds the true head of the chain it points into.
  cdcursor_info second{};
  second.insertion = cursor.head->next;  // the node 4
  ASSERT_EQ(AppendRecordNode(r, 5, 2, &second), 0);
  EXPECT_EQ(second.head, cursor.head);
  EXPECT_EQ(second.tail, second.last);
  EXPECT_EQ(cursor.head->next->next, second.last);
  FreeChain(cursor.head);
}

TEST(RecordList, InsertBeforeAndAfterLinkBothWays) {
  const uint8_t r[2] = {0x81, 0x02};
  cdrecord_info* a = NewRecordNode(r, 1, 2);
  cdrecord_info* b = NewRecordNode(r, 2, 2);
  cdrecord_info* c = NewRecordNode(r, 3, 2);
  InsertRecordNodeAfter(a, c);
  InsertRecordNodeBefore(c, b);
  std::vector<uint16_t> order;
  for (cdrecord_info* n : Chain(a)) order.push_back(n->signature);
  EXPECT_EQ(order, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(c->previous, b);
  // DeleteRecordNode frees only the node: its record copy stays with the caller.
  uint8_t* data = c->data;
  b->next = nullptr;
  DeleteRecordNode(c, 1);
  std::free(data);
  FreeChain(a);
}

class RecordListPool : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    testkit::ZeltoTest::SetUp();
    session_ = new LSXLsiSession();
    // Release memory on free (the DrovantixReleaseMemory option): a freed block gives up its data pointer, so
    // freeing it a second time is logged as a bad free instead of passing silently.
    session_->globals->keep_locked = 0;
  }
  // Pool blocks currently held.
  size_t InUse() const {
    size_t n = 0;
    for (memblock_info* b = session_->globals->blocks; b != nullptr; b = b->next) n += b->label[0] != '\0';
    return n;
  }
  void TearDown() override {
    delete session_;
    EXPECT_EQ(CountLogStartingWith("ZeltoDeallocate all:"), 0u);
    EXPECT_EQ(CountLogContaining("attempted to deallocate"), 0u);
    testkit::ZeltoTest::TearDown();
  }
  LSXLsiSession* session_ = nullptr;
};

// Every kind of node and side record, a record placed in its node's own allocation, two segments and a header
// cursor pointing into the middle of the last copy: each allocation is freed exactly once (the sanitizers watch
// the heap; the pool count and its bad-free lines show a pool block freed twice).
TEST_F(RecordListPool, FreeRecordListFreesEverythingOnce) {
  auto* list = static_cast<cdlist_info*>(TrackedAlloc(session_, __LINE__, "cdtest", sizeof(cdlist_info), 1));
  ASSERT_NE(list, nullptr);
  cdcursor_info cursor{};
  const uint8_t text[12] = {0x85, 0xFF, 12, 0, 0x0A, 0, 0, 10, 'a', 'b', 'c', 'd'};
  ASSERT_EQ(AppendRecordNode(text, 0xFF85, sizeof(text), &cursor), 0);
  auto* view = NewRecordSide<cdtextview_info>();
  view->text = static_cast<char*>(std::malloc(5));
  std::memcpy(view->text, "abcd", 5);
  view->length = 4;
  cursor.last->extra = view;
  cursor.last->flags |= kRecordOwnsText;
  const uint8_t table[12] = {0xA3, 12};
  ASSERT_EQ(AppendRecordNode(table, 0xA3, sizeof(table), &cursor), 0);
  cursor.last->extra = NewRecordSide<cdtablesize_info>();
  cdrecord_info* tableNode = cursor.last;
  ASSERT_EQ(AppendRecordNode(table, 0xA4, 4, &cursor), 0);
  auto* owner = NewRecordSide<cdcellowner_info>();
  owner->table_begin = tableNode;
  cursor.last->extra = owner;

  auto* inlineNode = static_cast<cdrecord_info*>(std::calloc(1, sizeof(cdrecord_info) + 8));
  InitRecordNodeWithBuffer(inlineNode, 0x81, 2, 8);
  EXPECT_EQ(inlineNode->data, reinterpret_cast<uint8_t*>(inlineNode) + sizeof(cdrecord_info));
  EXPECT_EQ(inlineNode->number, 1u);
  InsertRecordNodeAfter(cursor.tail, inlineNode);
  list->first = cursor.head;

  for (int i = 0; i < 2; ++i) {
    auto* seg = static_cast<cdsegment_info*>(TrackedAlloc(session_, __LINE__, "cdtest", sizeof(cdsegment_info), 1));
    seg->start = static_cast<uint8_t*>(TrackedAlloc(session_, __LINE__, "cdtest", 100, 1));
    seg->cursor = seg->start;
    seg->length = 100;
    seg->index = static_cast<uint16_t>(i);
    if (list->last_segment != nullptr) list->last_segment->next = seg;
    else list->first_segment = seg;
    list->last_segment = seg;
  }
  list->value_start = list->last_segment->start;
  list->value_cursor = list->last_segment->start + 37;
  list->value_length = 100;
  EXPECT_EQ(InUse(), 5u);  // the list, two segments and their two copies

  EXPECT_EQ(FreeRecordList(session_, list), 0);
  EXPECT_EQ(InUse(), 1u);  // only the list is left
  EXPECT_EQ(CountLogContaining("attempted to deallocate"), 0u);
  EXPECT_EQ(list->first, nullptr);
  EXPECT_EQ(list->first_segment, nullptr);
  EXPECT_EQ(list->last_segment, nullptr);
  EXPECT_EQ(list->value_start, nullptr);
  EXPECT_EQ(list->value_cursor, nullptr);
  TrackedFree(session_, __LINE__, "cdtest", list);
  EXPECT_EQ(FreeRecordList(session_, nullptr), 0);
}

TEST(RecordList, ArenaNodesLiveAndDieOneByOneInAnyOrderAndThread) {
  // Records of every size (the largest beyond the arena), with side records, made on one thread and freed in a
  // scattered order, half of them on another thread: each keeps its bytes until it is freed itself. Also in the
  // arena's large mode (2 MB chunks of their own), over several of its chunks.
  struct Mode {
    bool large;
    uint32_t records;
  } modes[] = {{false, 3000}, {true, 12000}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.large);
    const bool was = SetRecordArenaLarge(mode.large);
    std::vector<cdrecord_info*> nodes;
    std::vector<std::vector<uint8_t>> bytes;
    for (uint32_t i = 0; i < mode.records; ++i) {
      const uint32_t length = i == 7 ? 20000u : 2 + (i * 37) % 900;
      std::vector<uint8_t> record(length);
      for (uint32_t k = 0; k < length; ++k) record[k] = static_cast<uint8_t>(i + k);
      cdrecord_info* n = NewArenaRecordNode(record.data(), static_cast<uint16_t>(0x80 + i % 50), length);
      ASSERT_NE(n, nullptr);
      // A new node is linked to nothing and numbered by its list; a side record starts zeroed.
      ASSERT_EQ(n->next, nullptr);
      ASSERT_EQ(n->previous, nullptr);
      ASSERT_EQ(n->extra, nullptr);
      ASSERT_EQ(n->number, 0u);
      ASSERT_EQ(n->flags, kRecordOwnsData);
      if (i % 3 == 0) {
        auto* size = NewArenaRecordSide<cdtablesize_info>();
        ASSERT_EQ(size->rows + size->columns, 0);
        size->rows = static_cast<uint16_t>(i);
        n->extra = size;
      }
      nodes.push_back(n);
      bytes.push_back(std::move(record));
    }
    SetRecordArenaLarge(was);
    auto check = [&](size_t i) {
      ASSERT_EQ(nodes[i]->length, bytes[i].size());
      ASSERT_EQ(std::memcmp(nodes[i]->data, bytes[i].data(), bytes[i].size()), 0) << i;
      if (bytes[i].size() & 1) ASSERT_EQ(nodes[i]->data[bytes[i].size()], 0);
      if (i % 3 == 0) ASSERT_EQ(static_cast<cdtablesize_info*>(nodes[i]->extra)->rows, static_cast<uint16_t>(i));
    };
    std::vector<size_t> order;
    for (size_t i = 0; i < nodes.size(); ++i) order.push_back((i * 1237) % nodes.size());
    std::thread other([&] {
      for (size_t k = 0; k < order.size(); k += 2) FreeRecordNode(nodes[order[k]]);
    });
    other.join();
    for (size_t k = 1; k < order.size(); k += 2) {
      check(order[k]);
      FreeRecordNode(nodes[order[k]]);
    }
  }
}

TEST(RecordList, ChunkOfAThreadThatEndedGoesWithItsLastNode) {
  // The chunk a thread carves from stays the thread's until the thread ends; then a chunk of the large mode (a
  // mapping of its own) goes back to the system once the last node carved from it is freed, on any thread.
  std::vector<cdrecord_info*> nodes;
  const uint8_t record[40] = {0x85, 0xFF, 40};
  std::thread maker([&] {
    const bool was = SetRecordArenaLarge(true);
    for (int i = 0; i < 100; ++i) nodes.push_back(NewArenaRecordNode(record, 0xFF85, sizeof record));
    SetRecordArenaLarge(was);
  });
  maker.join();
  ASSERT_NE(nodes.front(), nullptr);
  void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(nodes.front()) & ~uintptr_t{4095});
  EXPECT_EQ(::msync(page, 4096, MS_ASYNC), 0) << "mapped while its nodes live";
  for (cdrecord_info* n : nodes) FreeRecordNode(n);
  FreeRecordNode(NewArenaRecordNode(record, 0xFF85, sizeof record));  // settles this thread's run of frees
  errno = 0;
  EXPECT_EQ(::msync(page, 4096, MS_ASYNC), -1);
  EXPECT_EQ(errno, ENOMEM) << "the mapping is given back";
}

TEST(RecordList, AWholeListsChunksAreKeptForTheNextListOnAnyThread) {
  // The large chunks of a list freed whole (FreeRecordList) are kept for the next large list, on any thread: its
  // nodes and side records are carved from them cleared, as from fresh memory (the old nodes' links and side
  // records are gone), without a new mapping. Nodes freed one by one give their chunks back to the system.
  for (int i = 0; i < 9; ++i) PlatformFreeHandlesTogether(nullptr, 0);  // nothing kept from other tests
  ASSERT_EQ(HostKeptMemory(), 0u);
  constexpr uintptr_t kSpan = 2u << 20;
  constexpr int kNodes = 60000;  // about 9 MB of nodes, records and side records
  auto make = [](uint8_t fill, std::set<uintptr_t>* spans) {
    std::vector<cdrecord_info*> nodes;
    std::vector<uint8_t> record(100, fill);
    const bool was = SetRecordArenaLarge(true);
    for (int i = 0; i < kNodes; ++i) {
      cdrecord_info* n = NewArenaRecordNode(record.data(), 0xFF85, static_cast<uint32_t>(record.size()));
      if (n == nullptr || n->next != nullptr || n->previous != nullptr || n->extra != nullptr || n->number != 0 ||
          std::memcmp(n->data, record.data(), record.size()) != 0) {
        ADD_FAILURE() << "node " << i << " is not new";
        break;
      }
      if (i % 7 == 0) {
        auto* size = NewArenaRecordSide<cdtablesize_info>();
        if (size->rows != 0 || size->columns != 0) ADD_FAILURE() << "side record " << i << " is not cleared";
        size->rows = size->columns = 0x5A5A;
        n->extra = size;
      }
      if (!nodes.empty()) InsertRecordNodeAfter(nodes.back(), n);
      n->number = static_cast<uint32_t>(i + 1);
      nodes.push_back(n);
      spans->insert(reinterpret_cast<uintptr_t>(n) & ~(kSpan - 1));
    }
    SetRecordArenaLarge(was);
    return nodes;
  };
  std::set<uintptr_t> first, second;
  cdlist_info list{};
  list.first = make(0x11, &first).front();
  FreeRecordList(nullptr, &list);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_GE(HostKeptMemory(), 2 * kSpan) << "of " << first.size() << " chunks";
  const uint64_t kept = HostKeptMemory();
  std::vector<cdrecord_info*> nodes;
  std::thread other([&] { nodes = make(0x22, &second); });
  other.join();
  ASSERT_EQ(nodes.size(), static_cast<size_t>(kNodes));
  EXPECT_LT(HostKeptMemory(), kept);
  size_t reused = 0;
  for (uintptr_t span : second) reused += first.count(span);
  EXPECT_GE(reused, 2u) << "chunks of the second list in memory of the first";
  for (size_t i = 0; i < nodes.size(); i += 997) {
    EXPECT_EQ(nodes[i]->data[99], 0x22);
    EXPECT_EQ(nodes[i]->number, i + 1);
  }
  // Freed node by node: nothing more is kept, the chunks go back to the system.
  const uint64_t before = HostKeptMemory();
  void* page = nodes.front();
  FreeChain(nodes.front());
  const uint8_t small[8] = {0x85, 0xFF, 8};
  FreeRecordNode(NewArenaRecordNode(small, 0xFF85, sizeof small));  // settles this thread's run of frees
  EXPECT_EQ(HostKeptMemory(), before);
  errno = 0;
  EXPECT_EQ(::msync(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(page) & ~uintptr_t{4095}), 4096, MS_ASYNC),
            -1);
  EXPECT_EQ(errno, ENOMEM) << "the mapping is given back";
}

}  // namespace
}  // namespace cdlist_test
