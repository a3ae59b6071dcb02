/*
 * Checks how paragraph definitions are looked up for a reference: by position in the record chain,
 * by registration order, and after ids are remapped. Each test builds a chain of in-memory
 * records. CollectPABNodes then walks it to number the definitions, and FindGoverningPAB and
 * GetAlignAttribute answer from that numbering. The registry, filled one node at a time by
 * RegisterPABDefinition, is separate: a collected definition can't be found there until it is
 * registered. Remap pairs and the current node are shared state in context->run, which the tests
 * set directly and clear again.
 */
#include "render/pabregistry.h"

#include <cstring>
#include <deque>
#include <vector>

#include "platform/records/le.h"
#include "render_fixture.h"
#include "richtext/cdlist.h"

namespace {

class PabRegistryTest : public RenderTest {
 protected:
  // A chain of nodes made with Definition/Reference, in record order.
  cdnode Add(uint16_t signature, uint32_t length) {
    // The record bytes start zeroed, so a field that a helper doesn't set reads as 0.
    bytes.emplace_back(length, 0);
    nodes.emplace_back();
    cdrecord_info& n = nodes.back();
    n.signature = signature;
    n.length = length;
    n.number = static_cast<uint32_t>(nodes.size());
    n.data = bytes.back().data();
    le::PutU16(n.data, 0, signature);
    // The new node is already in the deque, so its predecessor is at size - 2; the first node has
    // none and keeps its links as they were.
    if (nodes.size() > 1) {
      nodes[nodes.size() - 2].next = &n;
      n.previous = &nodes[nodes.size() - 2];
    }
    return &n;
  }
  // Offsets into the record: id at 4, justification at 6, flags at 62. A reference carries its id
  // at 2 instead.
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
  // Deques, because appending at the end leaves existing elements where they are. The tests keep
  // cdnode pointers, and the nodes link to each other, while more records are added; a vector of
  // nodes would move them as it grows.
  std::deque<std::vector<uint8_t>> bytes;
  std::deque<cdrecord_info> nodes;
};

TEST_F(PabRegistryTest, EmptyRemapKeepsIdsAndPairsMapForward) {
  EXPECT_EQ(RemapPABID(context.get(), 7), 7);
  // The arrays are read in pairs: 3 stays 3 and 7 becomes 3, while 9 is in no pair and comes back
  // unchanged.
  uint16_t from[] = {3, 7}, to[] = {3, 3};
  context->run.pab_remap_from = from;
  context->run.pab_remap_to = to;
  context->run.pab_remap_count = 2;
  EXPECT_EQ(RemapPABID(context.get(), 7), 3);
  EXPECT_EQ(RemapPABID(context.get(), 9), 9);
  // The context holds bare pointers to these local arrays, so they must be cleared before the test
  // body returns.
  context->run.pab_remap_from = context->run.pab_remap_to = nullptr;
  context->run.pab_remap_count = 0;
}

TEST_F(PabRegistryTest, AnIdDefinedTwiceGovernsByPosition) {
  Definition(5, 1);
  cdnode between = Reference(5);
  Definition(5, 3);
  cdnode after = Reference(5);
  ASSERT_EQ(CollectPABNodes(context.get(), &nodes.front()), 0);
  // The result is the definition's place among the definitions, counted from 1; references don't
  // count. 0 means that none governs.
  EXPECT_EQ(FindGoverningPAB(context.get(), between), 1);
  EXPECT_EQ(FindGoverningPAB(context.get(), after), 2);
  // GetAlignAttribute is given only an id, so the position comes from current_node. Here the
  // second definition applies, with justification 3 (center); from the earlier reference it is the
  // first, with 1 (right).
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
    // The order jumps back and forth and repeats, so an answer remembered from an earlier question
    // would show up if it were wrongly reused.
    cdnode reference;
    uint16_t governing;
  } asked[] = {{r6, 3}, {r2, 1}, {r4, 1}, {r6, 3}, {r7, 2}, {r2, 1}, {r7, 2}};
  for (const auto& a : asked) EXPECT_EQ(FindGoverningPAB(context.get(), a.reference), a.governing) << a.reference->number;

  uint16_t from[] = {7}, to[] = {5};
  context->run.pab_remap_from = from;
  context->run.pab_remap_to = to;
  context->run.pab_remap_count = 1;
  EXPECT_EQ(FindGoverningPAB(context.get(), r7), 3);  // every definition is one of id 5 now
  // The definition of 7 at index 2 now counts as id 5 and stands nearer to r4 than index 1. Once
  // the pairs are cleared, the answer returns to 1.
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
  // References range over 100 to 152 but definitions stop at 149, so some references have no
  // definition at all and expect 0. Reference 10 asks for id 1, last defined at i = 7, and expects
  // index 8.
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
    // 2377 and 5000 share no factor, so the walk visits every reference exactly once, in scattered
    // order: 4999, 2376, 4753, 2130 and so on.
    for (int step = 0, i = kCount - 1; step < kCount; ++step, i = (i + 2377) % kCount) {
      const int want = expected(i, map);
      ASSERT_EQ(FindGoverningPAB(context.get(), refs[i]), want) << "reference " << i << " pass " << pass;
      context->run.current_node = refs[i];
      // Definition number want was made with justification (want - 1) % 4, so a remainder of 2
      // means justification 1 (right) and 0 means 3 (center). Index 8, for example, has
      // justification 3. The others, and a reference without a definition, give left.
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
  // Collecting from the new node adds to what is already there instead of starting over, so its
  // index is 5001.
  ASSERT_EQ(CollectPABNodes(context.get(), more), 0);
  EXPECT_EQ(FindGoverningPAB(context.get(), last), kCount + 1);
}

TEST_F(PabRegistryTest, LimitsOfTheListsAndTheRegistry) {
  for (int i = 1; i <= 2048; ++i) Definition(static_cast<uint16_t>(i));
  ASSERT_EQ(CollectPABNodes(context.get(), &nodes.front()), 0);
  EXPECT_EQ(context->run.pab_node_count, 2048);
  // Slot numbers match the 1-based indexes, so the last of 2048 definitions is in slot 2048.
  EXPECT_EQ(PabDefinitionId(context->run.pab_nodes[2048]), 2048);

  // The registry grows with the list definitions: each is registered once, the 513th and the 2,000th too.
  for (size_t i = 0; i < 2000; ++i) RegisterPABDefinition(context.get(), &nodes[i]);
  RegisterPABDefinition(context.get(), &nodes[0]);
  RegisterPABDefinition(context.get(), &nodes[1500]);
  for (uint16_t id : {1, 512, 513, 1024, 1025, 2000})
    EXPECT_EQ(FindRegisteredPABDefinition(context.get(), id), &nodes[id - 1]) << id;
  // Id 2001 was collected above but not registered.
  EXPECT_EQ(FindRegisteredPABDefinition(context.get(), 2001), nullptr);

  // Ids 0 to 519 are offered, then 0 to 79 again. The list holds 511 entries, so 0 to 510 get in
  // and later ids are dropped without an error.
  for (int i = 0; i < 600; ++i) AddHiddenPABID(context.get(), static_cast<uint16_t>(i % 520));
  EXPECT_EQ(context->run.hidden_pab_count, 511);
  EXPECT_TRUE(IsListedPABID(context.get(), 510));
  EXPECT_FALSE(IsListedPABID(context.get(), 511));
  AddHideFormulaPABID(context.get(), 4, 1);
  // A second result for the same id doesn't replace the first: entry 0 still holds 1 below.
  AddHideFormulaPABID(context.get(), 4, 0);
  uint16_t index = 99;
  EXPECT_TRUE(FindHideFormulaPABID(context.get(), 4, &index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(context->run.hide_formula_results[index], 1);
}

TEST_F(PabRegistryTest, ListLookupsTakeTheFirstRegisteredDefinition) {
  cdnode bullet = Definition(8, 0, kPabFlagBullet);
  cdnode numbered = Definition(8, 0, kPabFlagNumbered);
  EXPECT_EQ(FindBulletListPAB(context.get(), 8), nullptr);  // asked before anything is registered
  RegisterPABDefinition(context.get(), bullet);
  RegisterPABDefinition(context.get(), numbered);
  EXPECT_EQ(FindBulletListPAB(context.get(), 8), bullet);
  // The numbered definition has the same id but was registered second. The look-up by id stops at
  // the bullet one, which isn't numbered, so the answer is null.
  EXPECT_EQ(FindNumberedListPAB(context.get(), 8), nullptr);
}

}  // namespace
