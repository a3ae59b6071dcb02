// Paragraph-definition consolidation over a loaded record list.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "editing/pabconsolidate.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"

namespace {

// A heap list of the records (word- or byte-header forms), as the loader would give it.
struct List {
  cdlist_info list{};
  explicit List(const std::vector<uint8_t>& bytes) {
    cdrecord_info* last = nullptr;
    size_t at = 0;
    uint32_t number = 0;
    while (at + 2 <= bytes.size()) {
      uint16_t sig = le::U16(bytes.data(), at);
      // A high byte of FF means a word header with the length in the next word. Otherwise the
      // second byte is the length and was read into the high half of sig, so the next line masks
      // it out: a 4-byte reference first reads as 0x04 above its signature.
      uint32_t length = (sig & 0xFF00) == 0xFF00 ? le::U16(bytes.data(), at + 2) : bytes[at + 1];
      if ((sig & 0xFF00) != 0xFF00) sig &= 0xFF;
      cdrecord_info* n = NewRecordNode(bytes.data() + at, sig, length);
      n->number = ++number;
      n->previous = last;
      if (last) last->next = n;
      else list.first = n;
      last = n;
      at += length + (length & 1);
    }
  }
  ~List() {
    for (cdrecord_info* n = list.first; n;) {
      // The link is read before the node that holds it is freed.
      cdrecord_info* next = n->next;
      FreeRecordNode(n);
      n = next;
    }
  }
  std::vector<uint16_t> ReferenceIds() const {
    std::vector<uint16_t> ids;
    for (cdrecord_info* n = list.first; n; n = n->next)
      if (n->signature == SIG_CD_PABREFERENCE) ids.push_back(le::U16(n->data, 2));
    return ids;
  }
};

class ConsolidateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs after the test body, when a List declared there has already freed its nodes, so the
    // release cannot depend on them. After the last test it meets a context that was released
    // already.
    ReleasePABConsolidation(&session_, &context_);
  }
  std::vector<std::pair<uint16_t, uint16_t>> Pairs() const {
    // The two arrays run in parallel and hold pair_count entries. The pairs keep the order in
    // which they were added, which the tests compare too; with a count of 0 the arrays are not
    // read.
    std::vector<std::pair<uint16_t, uint16_t>> p;
    for (uint16_t i = 0; i < context_.pair_count; ++i) p.emplace_back(context_.from_ids[i], context_.to_ids[i]);
    return p;
  }
  // Consolidates `records` (the definitions) followed by references to ids 1 and 2, in a context of its own, and
  // gives the references' ids after it.
  NotesStatus ConsolidateWithReferences(std::vector<uint8_t> records, std::vector<uint16_t>* ids) {
    testkit::CdBuilder refs;
    // The references are needed because a definition nobody refers to stays out of the table, so
    // nothing would be merged without them.
    refs.PabReference(1).PabReference(2);
    std::vector<uint8_t> tail = refs.Records();
    records.insert(records.end(), tail.begin(), tail.end());
    List l(records);
    pabconsolidation_info ctx{};
    NotesStatus status = ConsolidatePABDefinitionsInList(&session_, &l.list, &ctx);
    *ids = l.ReferenceIds();
    ReleasePABConsolidation(&session_, &ctx);
    return status;
  }
  LSXLsiSession session_;
  pabconsolidation_info context_{};
};

using P = std::vector<std::pair<uint16_t, uint16_t>>;

TEST_F(ConsolidateTest, DefinitionsDifferingOnlyInIdShareOneId) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabDefinition(2).PabDefinition(3, kPabJustifyCenter);
  b.PabReference(1).Text("a").PabReference(2).Text("b").PabReference(3).Text("c").PabReference(2).Text("d");
  List l(b.Records());
  ASSERT_EQ(ConsolidatePABDefinitionsInList(&session_, &l.list, &context_), 0);
  EXPECT_EQ(context_.definition_count, 3);
  // The first definition of a class is paired with itself before others are mapped to it: {1, 1}
  // precedes {2, 1}, and the centred 3 stays alone as {3, 3}.
  EXPECT_EQ(Pairs(), (P{{1, 1}, {2, 1}, {3, 3}}));
  EXPECT_EQ(l.ReferenceIds(), (std::vector<uint16_t>{1, 1, 3, 1}));
  EXPECT_EQ(context_.hide_count, 0);
}

TEST_F(ConsolidateTest, HiddenAndUnreferencedDefinitionsKeepTheirIds) {
  testkit::CdBuilder b;
  uint8_t hide[14] = {};
  le::PutU16(hide, 4, 2);
  b.PabDefinition(1).PabDefinition(2).PabDefinition(4);  // 4 is never referenced
  // Record adds the header itself, so it gets the bytes from offset 4 on, which begin with the id.
  // The empty text is there because the record after a hide record is passed over.
  b.Record(SIG_CD_PABHIDE, hide + 4, 10).Text("");
  b.PabReference(1).Text("a").PabReference(2).Text("b");
  List l(b.Records());
  ASSERT_EQ(ConsolidatePABDefinitionsInList(&session_, &l.list, &context_), 0);
  // Definition 4 is not counted. 1 and 2 are alike in their fields, so the hide record alone keeps
  // them apart.
  EXPECT_EQ(context_.definition_count, 2);
  EXPECT_EQ(Pairs(), (P{{1, 1}, {2, 2}}));
  EXPECT_EQ(l.ReferenceIds(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(ConsolidateTest, MarginRules) {
  struct Case {
    uint16_t left1, left2, flags2of2;
    bool same;
  };
  // The default-left-margin bit on one side lets 0 and 1,440 count as the default.
  const Case cases[] = {{1440, 0, 0x0100, true}, {1440, 1440, 0, true}, {720, 1440, 0, false}, {720, 0, 0x0100, false}};
  // In the first case the 0 has the bit, so the 1,440 opposite counts as equal. In the last the
  // bit does not help, as 720 is neither 0 nor 1,440.
  for (const Case& c : cases) {
    testkit::CdBuilder b;
    b.PabDefinition(1, kPabJustifyLeft, c.left1).PabDefinition(2, kPabJustifyLeft, c.left2);
    std::vector<uint8_t> r = b.Records();
    // Set the second definition's Flags2 (offset 68 of the second record; records are 70 bytes).
    le::PutU16(r.data(), 70 + 68, c.flags2of2);
    std::vector<uint16_t> ids;
    ASSERT_EQ(ConsolidateWithReferences(r, &ids), 0);
    // The second reference reading 1 afterwards is the sign that definition 2 was merged into 1.
    EXPECT_EQ(ids[1] == 1, c.same) << c.left1 << "/" << c.left2;
  }
}

TEST_F(ConsolidateTest, DefinitionsDifferingInASettingKeepTheirIds) {
  struct Case {
    const char* field;
    size_t offset;
    uint16_t value;
  } cases[] = {
      {"justify", offsetof(CDPABDEFINITION, JustifyMode), kPabJustifyCenter},
      {"line spacing", offsetof(CDPABDEFINITION, LineSpacing), 1},
      {"space before", offsetof(CDPABDEFINITION, ParagraphSpacingBefore), 2},
      {"space after", offsetof(CDPABDEFINITION, ParagraphSpacingAfter), 2},
      {"right margin", offsetof(CDPABDEFINITION, RightMargin), 720},
      {"hide-formula flag", offsetof(CDPABDEFINITION, Flags), 0x0800},
  };
  for (const Case& c : cases) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabDefinition(2);
    std::vector<uint8_t> r = b.Records();
    // The 70 skips the first definition. The OR keeps the bits the builder set in that word, so
    // nothing but the tested setting changes.
    le::PutU16(r.data(), 70 + c.offset, static_cast<uint16_t>(le::U16(r.data(), 70 + c.offset) | c.value));
    std::vector<uint16_t> ids;
    ASSERT_EQ(ConsolidateWithReferences(r, &ids), 0);
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 2})) << c.field;
  }
}

TEST_F(ConsolidateTest, NoDefinitionsNoTables) {
  testkit::CdBuilder b;
  b.Paragraph().Text("x");
  List l(b.Records());
  ASSERT_EQ(ConsolidatePABDefinitionsInList(&session_, &l.list, &context_), 0);
  EXPECT_EQ(context_.definitions, nullptr);
  EXPECT_EQ(context_.from_ids, nullptr);
  // Without tables an id comes back unchanged.
  EXPECT_EQ(RemapConsolidatedPABID(&context_, 7), 7);
}

// Items of thousands of definitions are consolidated as a whole: each definition, the last ones too, maps to the
// first definition of its class. The pairs and the remapped references are checked against the pairing done
// plainly (every later entry compared with every entry, in order) on definitions that differ in alignment, list
// bits, the hide-when flag, hide records and left and first-line margins with and without their default bits,
// whose equivalence is not transitive.
TEST_F(ConsolidateTest, ThousandsOfDefinitionsPairAsComparedOneByOne) {
  struct Def {
    uint16_t id, justify, left, first, flags, flags2;
  };
  // One entry per possible 16-bit id. The lambda below holds it by reference, so it sees the marks
  // each case makes later.
  std::vector<bool> hidden(65536);
  auto different = [&hidden](const Def& F, const Def& M) {
    // Two definitions that both have a list bit differ even when everything else agrees. The
    // exclusive or further down then catches a list bit on one side only.
    if ((F.flags & 0x1400) && (M.flags & 0x1400)) return true;
    if (((F.flags | M.flags) & 0x0800) || hidden[F.id] || hidden[M.id]) return true;
    if (F.justify != M.justify || ((F.flags ^ M.flags) & 0x1400)) return true;
    // Unequal margins still match when one side has its default bit and the other's value is 0 or
    // 1,440. This is not transitive: a 0 with the bit matches both a plain 1,440 and a plain 0,
    // yet those two differ.
    auto marginsDiffer = [](uint16_t f, uint16_t m, bool dF, bool dM) {
      auto zeroOrInch = [](uint16_t v) { return v == 0 || v == 1440; };
      if (f == m) return false;
      if (!dF && !dM) return true;
      return (!dF || !zeroOrInch(m)) && (!dM || !zeroOrInch(f));
    };
    return marginsDiffer(F.left, M.left, F.flags2 & 0x0100, M.flags2 & 0x0100) ||
           marginsDiffer(F.first, M.first, F.flags2 & 0x0200, M.flags2 & 0x0200);
  };
  struct Case {
    unsigned seed;
    int definitions;
  };
  std::vector<Case> cases = {{1, 3000}, {2, 5000}, {3, 2100}};
  for (unsigned seed = 100; seed < 120; ++seed) cases.push_back({seed, 8});  // orders of a few definitions
  for (const Case& c : cases) {
    std::mt19937 random(c.seed);
    hidden.assign(65536, false);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<uint16_t> ids(c.definitions);
    // The ids stay distinct past the wrap: i = 4,616 gives 60,008 % 60,000 + 7 = 15, which falls
    // between 7 and 20. The shuffle then unties the order of ids from the order of records.
    for (int i = 0; i < c.definitions; ++i) ids[i] = static_cast<uint16_t>(7 + i * 13 % 60000);
    std::shuffle(ids.begin(), ids.end(), random);
    std::vector<uint8_t> records;
    std::vector<Def> written;
    std::vector<std::pair<int, uint16_t>> references;  // (definitions written before it, id)
    for (int i = 0; i < c.definitions; ++i) {
      const uint16_t lefts[] = {0, 720, 1440};
      const uint16_t flags = pick(6) == 0 ? kPabFlagBullet : pick(40) == 0 ? kPabFlagHideIf : 0;
      // Braced initialisers are evaluated left to right, so the draws come in a fixed order. One
      // definition in twenty reuses an earlier id, and pick(4) * 0x0100 gives the four
      // combinations of the two default-margin bits.
      const Def d{pick(20) == 0 && i > 0 ? written[pick(i)].id : ids[i], static_cast<uint16_t>(pick(2) * 3),
                  lefts[pick(3)], lefts[pick(3)], flags, static_cast<uint16_t>(pick(4) * 0x0100)};
      testkit::CdBuilder b;
      b.PabDefinition(d.id, d.justify, d.left, 0, d.first, d.flags);
      std::vector<uint8_t> definition = b.Records();
      le::PutU16(definition.data(), offsetof(CDPABDEFINITION, Flags2), d.flags2);
      records.insert(records.end(), definition.begin(), definition.end());
      written.push_back(d);
      if (pick(40) == 0) {  // a hide record (the record after it is passed over)
        uint8_t hide[10] = {};
        le::PutU16(hide, 0, d.id);
        testkit::CdBuilder h;
        h.Record(SIG_CD_PABHIDE, hide, sizeof hide).Text("");
        const std::vector<uint8_t> bytes = h.Records();
        records.insert(records.end(), bytes.begin(), bytes.end());
        // Marked by id, so it also covers other definitions that share this id.
        hidden[d.id] = true;
      }
      if (pick(10) != 0) {
        const uint16_t ref = pick(8) == 0 ? written[pick(i + 1)].id : d.id;
        testkit::CdBuilder r;
        r.PabReference(ref).Text("x");
        const std::vector<uint8_t> reference = r.Records();
        records.insert(records.end(), reference.begin(), reference.end());
        references.emplace_back(i + 1, ref);
      }
    }
    List l(records);
    ASSERT_EQ(ConsolidatePABDefinitionsInList(&session_, &l.list, &context_), 0);

    // The table: each referenced definition, the first of its id.
    std::vector<Def> table;
    std::vector<int> lastReference(65536, 0);  // definitions written before the id's last reference
    for (const auto& [before, id] : references) lastReference[id] = before;
    std::vector<bool> taken(65536);
    for (size_t i = 0; i < written.size(); ++i) {
      // A definition counts when its id is referenced somewhere after it: the one at index 3 needs
      // a reference with at least 4 definitions before it. Of several with one id, the first that
      // qualifies is taken.
      const bool referenced = lastReference[written[i].id] > static_cast<int>(i);
      if (referenced && !taken[written[i].id]) table.push_back(written[i]), taken[written[i].id] = true;
    }
    ASSERT_EQ(context_.definition_count, table.size());
    // The pairing, every entry with every later one.
    P pairs;
    std::vector<bool> from(65536), to(65536);
    auto paired = [&](uint16_t id) { return from[id] || to[id]; };
    auto add = [&](uint16_t f, uint16_t t) { pairs.emplace_back(f, t), from[f] = true, to[t] = true; };
    const uint32_t count = static_cast<uint32_t>(table.size()), last = count - 1;
    // Both loops jump forward to E, the lowest index still open. With three entries of which the
    // first two are alike, m = 0 adds {1, 1} and then {2, 1}, which moves E to 2; m then jumps to
    // 2 and adds {3, 3}.
    uint32_t E = 0;
    for (uint32_t m = 0; m <= last && E <= last; ++m) {
      if (m < E) m = E;
      if (m > last) break;
      if (!paired(table[m].id) && pairs.size() < count) {
        add(table[m].id, table[m].id);
        if (m >= E) E = m + 1;
      }
      for (uint32_t F = m + 1; F <= last; ++F) {
        if (F < E) F = E;
        if (F > last) break;
        // An entry that is already paired is not compared again, so it stays with the first entry
        // it matched. As the margin rule is not transitive, another order of comparing could give
        // other pairs.
        if (paired(table[F].id)) {
          if (E == F) E = F + 1;
          continue;
        }
        if (!different(table[F], table[m]) && pairs.size() < count) {
          add(table[F].id, table[m].id);
          if (E == F) E = F + 1;
          while (E <= last && from[table[E].id]) ++E;
        }
      }
      if (m > E) E = m;
    }
    EXPECT_EQ(Pairs(), pairs) << "seed " << c.seed;
    std::vector<uint16_t> remapped;
    for (const auto& [before, id] : references) {
      // An id that is on the left of no pair keeps its value.
      uint16_t mapped = id;
      for (const auto& [f, t] : pairs)
        if (f == id) {
          mapped = t;
          break;
        }
      remapped.push_back(mapped);
    }
    EXPECT_EQ(l.ReferenceIds(), remapped) << "seed " << c.seed;
    // The next case fills context_ again, so this one's tables are released first.
    ReleasePABConsolidation(&session_, &context_);
  }
}

}  // namespace
