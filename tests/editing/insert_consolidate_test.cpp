// Paragraph-definition consolidation over a loaded record list.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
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
    ReleasePABConsolidation(&session_, &context_);
  }
  std::vector<std::pair<uint16_t, uint16_t>> Pairs() const {
    std::vector<std::pair<uint16_t, uint16_t>> p;
    for (uint16_t i = 0; i < context_.pair_count; ++i) p.emplace_back(context_.from_ids[i], context_.to_ids[i]);
    return p;
  }
  // Consolidates `records` (the definitions) followed by references to ids 1 and 2, in a context of its own, and
  // gives the references' ids after it.
  NotesStatus ConsolidateWithReferences(std::vector<uint8_t> records, std::vector<uint16_t>* ids) {
    testkit::CdBuilder refs;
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
  EXPECT_EQ(Pairs(), (P{{1, 1}, {2, 1}, {3, 3}}));
  EXPECT_EQ(l.ReferenceIds(), (std::vector<uint16_t>{1, 1, 3, 1}));
  EXPECT_EQ(context_.hide_count, 0);
}

TEST_F(ConsolidateTest, HiddenAndUnreferencedDefinitionsKeepTheirIds) {
  testkit::CdBuilder b;
  uint8_t hide[14] = {};
  le::PutU16(hide, 4, 2);
  b.PabDefinition(1).PabDefinition(2).PabDefinition(4);  // 4 is never referenced
  b.Record(SIG_CD_PABHIDE, hide + 4, 10).Text("");
  b.PabReference(1).Text("a").PabReference(2).Text("b");
  List l(b.Records());
  ASSERT_EQ(ConsolidatePABDefinitionsInList(&session_, &l.list, &context_), 0);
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
  for (const Case& c : cases) {
    testkit::CdBuilder b;
    b.PabDefinition(1, kPabJustifyLeft, c.left1).PabDefinition(2, kPabJustifyLeft, c.left2);
    std::vector<uint8_t> r = b.Records();
    // Set the second definition's Flags2 (offset 68 of the second record; records are 70 bytes).
    le::PutU16(r.data(), 70 + 68, c.flags2of2);
    std::vector<uint16_t> ids;
    ASSERT_EQ(ConsolidateWithReferences(r, &ids), 0);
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
  EXPECT_EQ(RemapConsolidatedPABID(&context_, 7), 7);
}

}  // namespace
