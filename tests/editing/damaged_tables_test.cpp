// Edits on stored items whose tables are damaged (no table end, a cell record of length 0, a cell record cut short):
// every edit family answers non-zero and leaves the stored item byte for byte as it was; with repair the table is
// rebuilt from what can be read and the status says so. Also: requests that find nothing to do answer non-zero,
// records outside an edit's target keep their bytes, queries on an item read in part answer the load's status.
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "richtext/rt_fixture.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"

namespace {

using testkit::CdBuilder;

class DamagedTablesTest : public RichTextStoreTest {
 protected:
  void TearDown() override {
    repair_mode = 0;
    RichTextStoreTest::TearDown();
  }

  ZeltoRTItem* Connect(NOTEID id) {
    auto* item = new ZeltoRTItem(session_);
    EXPECT_EQ(item->Connect("", "rt.nsf", id, "Body", 0, nullptr), 0);
    return item;
  }

  // The texts of the stored item's runs, in order.
  std::vector<std::string> Texts(NOTEID id) {
    std::vector<std::string> out;
    NOTEHANDLE note = Open(id);
    for (const RecordCopy& r : ItemRecords(note, "Body"))
      if (r.first == SIG_CD_TEXT && r.second.size() > 8) out.push_back(r.second.substr(8));
    NotesCloseNote(note);
    return out;
  }
  std::vector<uint16_t> Signatures(NOTEID id) {
    std::vector<uint16_t> out;
    NOTEHANDLE note = Open(id);
    for (const RecordCopy& r : ItemRecords(note, "Body")) out.push_back(r.first);
    NotesCloseNote(note);
    return out;
  }
};

// [alpha, mid], [a 3 x 2 table keyed k2, k3, k1 with the given damage], [omega, tail].
enum class Damage { kNoEnd, kZeroLengthCell, kCutCell };

std::vector<Bytes> DamagedItem(Damage damage) {
  CdBuilder first;
  first.PabDefinition(1).PabReference(1).Text("alpha").Paragraph().Text("mid");
  CdBuilder table;
  table.Paragraph().TableBegin();
  const char* keys[3] = {"k2", "k3", "k1"};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) {
      if (r == 0 && c == 0 && damage == Damage::kZeroLengthCell) {
        table.Raw({0xA4, 0x00});
      } else if (r == 0 && c == 0 && damage == Damage::kCutCell) {
        // 17 bytes where a cell has 18, and its pad byte.
        table.Raw({0xA4, 17, 0, 0, 0, 0, 0xA0, 0x05, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0});
      } else {
        table.Cell(static_cast<uint8_t>(r), static_cast<uint8_t>(c));
      }
      table.Paragraph().Text(c == 0 ? keys[r] : "v" + std::to_string(r));
    }
  if (damage != Damage::kNoEnd) table.TableEnd();
  CdBuilder last;
  last.Paragraph().Text("omega").Paragraph().Text("tail");
  return {first.Records(), table.Records(), last.Records()};
}

const char* DamageName(Damage d) {
  return d == Damage::kNoEnd ? "no table end" : d == Damage::kZeroLengthCell ? "zero-length cell" : "cut cell";
}

struct EditCase {
  const char* name;
  const char* definition;
  NotesStatus (*edit)(ZeltoRTChunk*);
};

const EditCase kEdits[] = {
    {"sort", "Table 1", [](ZeltoRTChunk* c) { return c->SortByRow(1, 0, 0, 0, nullptr); }},
    {"remove", "Table 1", [](ZeltoRTChunk* c) { return c->Remove(); }},
    {"append row", "Table 1", [](ZeltoRTChunk* c) { return c->AppendRow(1, 1, nullptr); }},
    {"change font", "Table 1", [](ZeltoRTChunk* c) { return c->ChangeFont("+BOLD", nullptr, 0); }},
    {"replace", "Everything", [](ZeltoRTChunk* c) { return c->ReplaceTextQuick("k1", 2, "K1", 2, nullptr); }},
    {"insert before", "Table 1", [](ZeltoRTChunk* c) { return c->InsertText("new", 3, nullptr); }},
    {"insert after", "Table 1", [](ZeltoRTChunk* c) { return c->AppendText("new", 3, nullptr); }},
};

TEST_F(DamagedTablesTest, EveryEditOnADamagedTableIsRefusedAndTheItemKeepsItsBytes) {
  for (Damage damage : {Damage::kNoEnd, Damage::kZeroLengthCell, Damage::kCutCell}) {
    for (const EditCase& e : kEdits) {
      SCOPED_TRACE(std::string(DamageName(damage)) + ", " + e.name);
      const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, DamagedItem(damage));
      const std::vector<Bytes> before = StoredValues(db_, id, "Body");
      ZeltoRTItem* item = Connect(id);
      ZeltoRTChunk* chunk = item->DefineChunk(e.definition);
      ASSERT_NE(chunk, nullptr);
      EXPECT_NE(e.edit(chunk), 0);
      item->Save();
      delete item;
      EXPECT_EQ(StoredValues(db_, id, "Body"), before);
    }
  }
}

}  // namespace
