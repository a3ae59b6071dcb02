#include "render/pabregistry.h"

#include <cstring>
#include <deque>
#include <vector>

#include "platform/host.h"
#include "platform/records/le.h"
#include "render_fixture.h"
#include "richtext/cdlist.h"
#include "session/pool.h"

namespace {

class PabRegistryTest : public RenderTest {
 protected:
  // A chain of nodes made with Definition/Reference, in record order.
  cdnode Add(uint16_t signature, uint32_t length) {
    bytes.emplace_back(length, 0);
    nodes.emplace_back();
    cdrecord_info& n = nodes.back();
    n.signature = signature;
    n.length = length;
    n.number = static_cast<uint32_t>(nodes.size());
    n.data = bytes.back().data();
    le::PutU16(n.data, 0, signature);
    if (nodes.size() > 1) {
      nodes[nodes.size() - 2].next = &n;
      n.previous = &nodes[nodes.size() - 2];
    }
    return &n;
  }
  cdnode Definition(uint16_t id, uint16_t justification = 0, uint16_t flags = 0) {
    cdnode d = Add(0xFF82, 90);
    le::PutU16(d->data, 4, id);
    le::PutU16(d->data, 6, justification);
    le::PutU16(d->data, 62, flags);
    return d;
  }
  cdnode Reference(uint16_t id) {
    cdnode r = Add(0x83, 4);
    le::PutU16(r->data, 2, id);
    return r;
  }
  std::deque<std::vector<uint8_t>> bytes;
  std::deque<cdrecord_info> nodes;
};

TEST_F(PabRegistryTest, EmptyRemapKeepsIdsAndPairsMapForward) {
  EXPECT_EQ(RemapPABID(context.get(), 7), 7);
  uint16_t from[] = {3, 7}, to[] = {3, 3};
  context->run.pab_remap_from = from;
  context->run.pab_remap_to = to;
  context->run.pab_remap_count = 2;
  EXPECT_EQ(RemapPABID(context.get(), 7), 3);
  EXPECT_EQ(RemapPABID(context.get(), 9), 9);
  context->run.pab_remap_from = context->run.pab_remap_to = nullptr;
  context->run.pab_remap_count = 0;
}

TEST_F(PabRegistryTest, AnIdDefinedTwiceGovernsByPosition) {
  Definition(5, 1);
  cdnode between = Reference(5);
  Definition(5, 3);
  cdnode after = Reference(5);
  ASSERT_EQ(CollectPABNodes(context.get(), &nodes.front()), 0);
  EXPECT_EQ(FindGoverningPAB(context.get(), between), 1);
  EXPECT_EQ(FindGoverningPAB(context.get(), after), 2);
  context->run.current_node = after;
  EXPECT_STREQ(GetAlignAttribute(context.get(), 5, 0), " align='center'");
  context->run.current_node = between;
  EXPECT_STREQ(GetAlignAttribute(context.get(), 5, 0), " align='right'");
  context->run.current_node = nullptr;
  EXPECT_STREQ(GetAlignAttribute(context.get(), 5, 1), " align='left'");
}

// References asked about in any order, and with the remap pairs changed between questions, get the definition
// that governs them where they stand.
TEST_F(PabRegistryTest, GoverningDefinitionFollowsEachReference) {
  Definition(5);                 // index 1
  cdnode r2 = Reference(5);
  Definition(7);                 // index 2
  cdnode r4 = Reference(5);
  Definition(5);                 // index 3
  cdnode r6 = Reference(5);
  cdnode r7 = Reference(7);
  ASSERT_EQ(CollectPABNodes(context.get(), &nodes.front()), 0);
  const struct {
    cdnode reference;
    uint16_t governing;
  } asked[] = {{r6, 3}, {r2, 1}, {r4, 1}, {r6, 3}, {r7, 2}, {r2, 1}, {r7, 2}};
  for (const auto& a : asked) EXPECT_EQ(FindGoverningPAB(context.get(), a.reference), a.governing) << a.reference->number;

  uint16_t from[] = {7}, to[] = {5};
  context->run.pab_remap_from = from;
  context->run.pab_remap_to = to;
  context->run.pab_remap_count = 1;
  EXPECT_EQ(FindGoverningPAB(context.get(), r7), 3);  // every definition is one of id 5 now
  EXPECT_EQ(FindGoverningPAB(context.get(), r4), 2);
  context->run.pab_remap_from = context->run.pab_remap_to = nullptr;
  context->run.pab_remap_count = 0;
  EXPECT_EQ(FindGoverningPAB(context.get(), r7), 2);
  EXPECT_EQ(FindGoverningPAB(context.get(), r4), 1);
}

// Past a few dozen definitions the look-ups search the definitions ordered by id: the answers stay the latest
// definition before the reference, for ids defined many times, references asked in any order, under remap pairs
// and when the collection grows between questions.
TEST_F(PabRegistryTest, ManyDefinitionsGovernByPosition) {
  constexpr int kCount = 5000;
  auto defined = [](int i) { return static_cast<uint16_t>(i % 7 == 0 ? 1 : 100 + i % 50); };
  auto referenced = [](int i) { return static_cast<uint16_t>(i % 5 == 0 ? 1 : 100 + i * 3 % 53); };
  std::vector<cdnode> refs;
  for (int i = 0; i < kCount; ++i) {
    Definition(defined(i), static_cast<uint16_t>(i % 4));
    refs.push_back(Reference(referenced(i)));
  }
  ASSERT_EQ(CollectPABNodes(context.get(), &nodes.front()), 0);
  ASSERT_EQ(context->run.pab_node_count, kCount);
  // The latest definition at or before reference i whose id maps to the same.
  auto expected = [&](int i, auto map) {
    for (int j = i; j >= 0; --j)
      if (map(defined(j)) == map(referenced(i))) return j + 1;
    return 0;
  };
  uint16_t from[] = {100, 105, 152}, to[] = {101, 1, 1};
  for (int pass = 0; pass < 2; ++pass) {
    auto map = [&](uint16_t id) {
      for (int k = 0; pass == 1 && k < 3; ++k)
        if (from[k] == id) return to[k];
      return id;
    };
    context->run.pab_remap_from = pass == 1 ? from : nullptr;
    context->run.pab_remap_to = pass == 1 ? to : nullptr;
    context->run.pab_remap_count = pass == 1 ? 3 : 0;
    for (int step = 0, i = kCount - 1; step < kCount; ++step, i = (i + 2377) % kCount) {
      const int want = expected(i, map);
      ASSERT_EQ(FindGoverningPAB(context.get(), refs[i]), want) << "reference " << i << " pass " << pass;
      context->run.current_node = refs[i];
      EXPECT_STREQ(GetAlignAttribute(context.get(), referenced(i), 1),
                   want % 4 == 2 ? " align='right'" : want % 4 == 0 && want != 0 ? " align='center'" : " align='left'")
          << i;
    }
  }
  context->run.current_node = nullptr;
  context->run.pab_remap_from = context->run.pab_remap_to = nullptr;
  context->run.pab_remap_count = 0;
  cdnode more = Definition(1, 3);
  cdnode last = Reference(1);
  ASSERT_EQ(CollectPABNodes(context.get(), more), 0);
  EXPECT_EQ(FindGoverningPAB(context.get(), last), kCount + 1);
}

TEST_F(PabRegistryTest, LimitsOfTheListsAndTheRegistry) {
  for (int i = 1; i <= 2048; ++i) Definition(static_cast<uint16_t>(i));
  ASSERT_EQ(CollectPABNodes(context.get(), &nodes.front()), 0);
  EXPECT_EQ(context->run.pab_node_count, 2048);
  EXPECT_EQ(PabDefinitionId(context->run.pab_nodes[2048]), 2048);

  for (size_t i = 0; i < 513; ++i) RegisterPABDefinition(context.get(), &nodes[i]);
  RegisterPABDefinition(context.get(), &nodes[0]);
  EXPECT_NE(FindRegisteredPABDefinition(context.get(), 512), nullptr);
  EXPECT_EQ(FindRegisteredPABDefinition(context.get(), 513), &nodes[512]);
  EXPECT_EQ(FindRegisteredPABDefinition(context.get(), 514), nullptr);
  EXPECT_EQ(context->run.pab_registry_count, 513);

  for (int i = 0; i < 600; ++i) AddHiddenPABID(context.get(), static_cast<uint16_t>(i % 520));
  EXPECT_EQ(context->run.hidden_pab_count, 511);
  EXPECT_TRUE(IsListedPABID(context.get(), 510));
  EXPECT_FALSE(IsListedPABID(context.get(), 511));
  AddHideFormulaPABID(context.get(), 4, 1);
  AddHideFormulaPABID(context.get(), 4, 0);
  uint16_t index = 99;
  EXPECT_TRUE(FindHideFormulaPABID(context.get(), 4, &index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(context->run.hide_formula_results[index], 1);
}

// Thousands of list definitions are registered, each node once, and every id finds the first registered
// definition of its id through the remap pairs (more than a few dozen of them, not ordered by id, one from id
// twice: the first pair holds).
TEST_F(PabRegistryTest, ThousandsOfListDefinitionsAreRegistered) {
  constexpr int kCount = 3000;
  for (int i = 0; i < kCount; ++i)
    Definition(static_cast<uint16_t>(1 + i % 2500), 0, i % 3 == 0 ? kPabFlagNumbered : kPabFlagBullet);
  std::vector<uint16_t> from, to;
  for (int k = 0; k < 1000; ++k) {
    from.push_back(static_cast<uint16_t>(2600 - k));
    to.push_back(static_cast<uint16_t>(1 + k * 7 % 1000));
  }
  from.push_back(2600);
  to.push_back(5);
  context->run.pab_remap_from = from.data();
  context->run.pab_remap_to = to.data();
  context->run.pab_remap_count = static_cast<uint16_t>(from.size());
  for (cdrecord_info& n : nodes) ASSERT_EQ(RegisterPABDefinition(context.get(), &n), 0);
  ASSERT_EQ(RegisterPABDefinition(context.get(), &nodes[0]), 0);
  ASSERT_EQ(RegisterPABDefinition(context.get(), &nodes[kCount - 1]), 0);
  EXPECT_EQ(context->run.pab_registry_count, kCount);
  for (uint16_t id = 0; id <= 2700; ++id) {
    uint16_t want = id;
    for (size_t k = 0; k < from.size(); ++k)
      if (from[k] == id) {
        want = to[k];
        break;
      }
    ASSERT_EQ(RemapPABID(context.get(), id), want) << id;
    cdnode first = nullptr;
    for (cdrecord_info& n : nodes)
      if (PabDefinitionId(&n) == want) {
        first = &n;
        break;
      }
    ASSERT_EQ(FindRegisteredPABDefinition(context.get(), id), first) << id;
    const uint16_t flags = first != nullptr ? PabDefinitionFlags(first) : 0;
    EXPECT_EQ(FindNumberedListPAB(context.get(), id), (flags & kPabFlagNumbered) ? first : nullptr);
    EXPECT_EQ(FindBulletListPAB(context.get(), id), (flags & kPabFlagBullet) ? first : nullptr);
  }
  context->run.pab_remap_from = context->run.pab_remap_to = nullptr;
  context->run.pab_remap_count = 0;
}

// A registry that cannot grow answers the out-of-memory status and keeps what it had; the node is taken later.
TEST_F(PabRegistryTest, ARegistryThatCannotGrowAnswersOutOfMemory) {
  for (int i = 1; i <= 513; ++i) Definition(static_cast<uint16_t>(i), 0, kPabFlagBullet);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(RegisterPABDefinition(context.get(), &nodes[i]), 0);
  HostFailNextAllocations(1000);
  PoolFailNextHeapAllocations(1000);
  const NotesStatus status = RegisterPABDefinition(context.get(), &nodes[512]);
  PoolFailNextHeapAllocations(0);
  HostFailNextAllocations(0);
  EXPECT_EQ(status, 263);
  EXPECT_EQ(FindRegisteredPABDefinition(context.get(), 513), nullptr);
  EXPECT_EQ(FindBulletListPAB(context.get(), 512), &nodes[511]);
  ASSERT_EQ(RegisterPABDefinition(context.get(), &nodes[512]), 0);
  EXPECT_EQ(FindBulletListPAB(context.get(), 513), &nodes[512]);
}

TEST_F(PabRegistryTest, ListLookupsTakeTheFirstRegisteredDefinition) {
  cdnode bullet = Definition(8, 0, kPabFlagBullet);
  cdnode numbered = Definition(8, 0, kPabFlagNumbered);
  EXPECT_EQ(FindBulletListPAB(context.get(), 8), nullptr);  // asked before anything is registered
  RegisterPABDefinition(context.get(), bullet);
  RegisterPABDefinition(context.get(), numbered);
  EXPECT_EQ(FindBulletListPAB(context.get(), 8), bullet);
  EXPECT_EQ(FindNumberedListPAB(context.get(), 8), nullptr);
}

}  // namespace
