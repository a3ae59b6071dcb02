// Tables, rows and merges at a chunk with stand-in builders installed through the builders' hook: what the table
// builder and the merge engine find in the session, and the refusals before any call.
#include "editing/engine_fixture.h"

#include <string>

#include "editing/pending_workers.h"
#include "platform/store/store_host.h"

namespace enginetest {
namespace {

struct Seen {
  int calls = 0;
  AlterActionCode action = 0;
  uint32_t n1 = 0, n2 = 0;
  uint16_t widths[3] = {};
  uint16_t width_flags[3] = {};
  std::string label0, label1;
  int32_t hide_formula = 0;
  // Length of the text waiting in the session during the call; a hide formula makes it more than
  // zero.
  uint16_t staged_length = 0;
  DBHANDLE merge_db = NULLHANDLE;
  NOTEHANDLE merge_note = NULLHANDLE;
  std::string merge_item, str1;
};
// Global because the builders are plain function pointers that receive only the alter_info. Its
// contents outlive a test, so SetUp resets it, and tests with several calls reset it in between.
Seen g_seen;

// Writes nothing to the item and reports success, so the calling chunk method goes through its
// normal path and its clean-up.
NotesStatus StandInTable(alter_info* ai) {
  sessionglobals_info* g = ai->session->globals;
  g_seen.calls += 1;
  g_seen.action = ai->action;
  g_seen.n1 = ai->n1;
  g_seen.n2 = ai->n2;
  // Only the first three columns are copied, which fits the three-column tables of the width test.
  for (int i = 0; i < 3; ++i) {
    g_seen.widths[i] = g->column_widths[i];
    g_seen.width_flags[i] = g->column_width_flags[i];
  }
  // A std::string can't be made from a null pointer, so an absent label is stored as an empty one.
  // The tests can't tell the two apart through Seen.
  g_seen.label0 = g->row_labels[0] ? g->row_labels[0] : "";
  g_seen.label1 = g->row_labels[1] ? g->row_labels[1] : "";
  g_seen.hide_formula = table_hide_formula;
  g_seen.staged_length = ai->session->text_length;
  return 0;
}

// Serves whole items, chunks of other items and design bodies alike; the tests tell these apart by
// the action code.
NotesStatus StandInMerge(alter_info* ai) {
  sessionglobals_info* g = ai->session->globals;
  g_seen.calls += 1;
  g_seen.action = ai->action;
  g_seen.n1 = ai->n1;
  g_seen.n2 = ai->n2;
  g_seen.merge_db = g->merge_db;
  g_seen.merge_note = g->merge_note;
  g_seen.merge_item = g->merge_item ? g->merge_item : "";
  g_seen.str1 = ai->str1 ? ai->str1 : "";
  g_seen.label0 = g->row_labels[0] ? g->row_labels[0] : "";
  return 0;
}

class TableMergeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_seen = Seen{};
    // Starts from the library's own set and replaces two entries, so the other builders stay the
    // real ones.
    builders_ = LibraryInsertBuilders();
    builders_.table = &StandInTable;
    builders_.merge = &StandInMerge;
    installed_ = std::make_unique<ScopedInsertBuilders>(&builders_);
    testkit::CdBuilder b;
    // The id 3 is used on purpose: the merge tests expect it in n1, and the source notes use 1, so
    // a base taken from the wrong item would show.
    b.PabDefinition(3).PabReference(3).Text("intro");
    b.TableBegin().Cell(0, 0).Text("cell").TableEnd();
    b.Paragraph().Text("end");
    MakeItem(b.Records());
  }
  void TearDown() override {
    installed_.reset();
    EngineTest::TearDown();
  }
  // Saves a second note in the same database, with plain text only, and returns its id for use as
  // a merge source.
  NOTEID SourceNote(const char* item, const char* text) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text(text);
    const Bytes r = b.Records();
    return db_->Note().RichText(item, std::string_view(reinterpret_cast<const char*>(r.data()), r.size())).Save();
  }
  // Declared before installed_, which is given its address: members are destroyed in reverse
  // order, so the hook goes first.
  insertbuilders_info builders_{};
  std::unique_ptr<ScopedInsertBuilders> installed_;
};

TEST_F(TableMergeTest, TableSizesOutOfRangeAreRefused) {
  ZeltoRTChunk* chunk = Define("Everything");
  const struct {
    // One value below and one above each limit: rows run from 1 to 255 and columns from 1 to 64.
    uint16_t rows, columns;
  } bad[] = {{0, 3}, {256, 3}, {2, 0}, {2, 65}};
  for (const auto& c : bad) EXPECT_EQ(chunk->AppendTable(c.rows, c.columns, 0, nullptr, nullptr), 20017);
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(chunk->AppendTable(255, 64, 0, nullptr, nullptr), 0);
  EXPECT_EQ(g_seen.calls, 1);
  // The builder gets the sizes in the opposite order to AppendTable's arguments: columns in n1,
  // rows in n2.
  EXPECT_EQ(g_seen.n1, 64u);
  EXPECT_EQ(g_seen.n2, 255u);
}

TEST_F(TableMergeTest, ColumnWidthsAndTheirCellSettings) {
  ZeltoRTChunk* chunk = Define("Everything");
  // The percentages below are shares of this width: 50% gives 4320 and 25% gives 2160.
  ASSERT_EQ(item_->default_table_width, 8640);
  const struct {
    const char* table;
    const char* column;
    // A plain number is multiplied by 1440, so 1.5 gives 2160. Pixels are divided by the
    // multiplier first: 50 * 1440 / 96 = 750, and 72 with a multiplier of 72 gives 1440. A
    // multiplier of 0 falls back to 96. 900% would be 77760 and is capped at 65535, the largest
    // value of the 16-bit field.
    uint16_t width;
    // Set for a negative width, whose size is then stored without its sign: -2 gives 2880 and flag
    // 1.
    uint16_t flag;
    // Percent and pixel widths get a CellHTMLOther setting appended, with the px suffix dropped.
    // Widths without either unit leave the label as it was.
    const char* label;
  } cases[] = {
      {nullptr, "Width=50%", 4320, 0, "Width=50% CellHTMLOther=\"width='50%'\""},
      {"DefaultWidthUnit=px", "Width=96", 1440, 0, "Width=96 CellHTMLOther=\"width='96'\""},
      {"DefaultWidthUnit=px", "Width=50", 750, 0, "Width=50 CellHTMLOther=\"width='50'\""},
      {"PixelMultiplier=72", "Width=72px", 1440, 0, "Width=72px CellHTMLOther=\"width='72'\""},
      {"PixelMultiplier=0", "Width=96px", 1440, 0, "Width=96px CellHTMLOther=\"width='96'\""},
      {nullptr, "Width=1.5", 2160, 0, "Width=1.5"},
      {nullptr, "Width=-2", 2880, 1, "Width=-2"},
      {nullptr, "Width=900%", 65535, 0, "Width=900% CellHTMLOther=\"width='900%'\""},
      {nullptr, "Title='\xc3\xa9t\xc3\xa9 \xe2\x82\xac' Width=25%",
       2160, 0, "Title='\xc3\xa9t\xc3\xa9 \xe2\x82\xac' Width=25% CellHTMLOther=\"width='25%'\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    const char* columns[3] = {c.column, nullptr, ""};
    g_seen = Seen{};
    EXPECT_EQ(chunk->AppendTable(2, 3, 1, c.table, columns), 0);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.widths[0], c.width);
    EXPECT_EQ(g_seen.width_flags[0], c.flag);
    // 8640 over three columns is 2880, whatever the first column asks for.
    EXPECT_EQ(g_seen.widths[1], 2880);  // the table width shared out
    EXPECT_EQ(g_seen.label0, c.label);
    EXPECT_EQ(g_seen.label1, "");
    EXPECT_EQ(session_->globals->row_labels[0], nullptr);  // freed after the call
  }
  EXPECT_EQ(table_relative_widths, 1);
}

TEST_F(TableMergeTest, HideFormula) {
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(chunk->AppendTable(1, 1, 0, "HideFormula='@True'", nullptr), 0);
  EXPECT_EQ(g_seen.hide_formula, 1);
  // The compiled formula is staged only for the length of the call, so the flag and the text
  // length are both back at 0 afterwards.
  EXPECT_GT(g_seen.staged_length, 0);
  EXPECT_EQ(table_hide_formula, 0);
  EXPECT_EQ(session_->text_length, 0);
  g_seen = Seen{};
  const std::vector<Bytes> before = OpenValues();
  // The unfinished formula stops the call before the builder. The return value and own_error
  // differ here, so a caller that wants the 20017 has to read the chunk's field.
  EXPECT_EQ(chunk->AppendTable(1, 1, 0, "HideFormula='@If('", nullptr), 257);
  EXPECT_EQ(chunk->own_error, 20017);
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(OpenValues(), before);
}

TEST_F(TableMergeTest, RowsAtATableOnly) {
  ZeltoRTChunk* section = Define("Section 1");
  // The item does hold a table, so the refusal goes by what the chunk is defined on. No row label
  // may be left behind in the session.
  EXPECT_EQ(section->AppendRow(0, 1, nullptr), 20016);
  EXPECT_EQ(section->own_error, 20016);
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(session_->globals->row_labels[0], nullptr);
}

TEST_F(TableMergeTest, MergeSourcesAndBase) {
  const NOTEID id = SourceNote("Body", "other");
  ZeltoRTItem* source = new ZeltoRTItem(session_);
  ASSERT_EQ(source->Connect("", "engine.nsf", id, "Body", 0, nullptr), 0);
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(chunk->AppendRTItem(source), 0);
  ASSERT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.action, 2357);
  EXPECT_EQ(g_seen.n1, 3u);  // the item's highest paragraph-definition id
  EXPECT_EQ(g_seen.n2, 1u);
  // Merging from an item object passes on that item's own handles; no second copy of the note is
  // opened.
  EXPECT_EQ(g_seen.merge_db, source->db);
  EXPECT_EQ(g_seen.merge_note, source->note);
  EXPECT_EQ(g_seen.merge_item, "Body");
  EXPECT_EQ(g_seen.str1, "Body");
  EXPECT_EQ(session_->globals->merge_note, NULLHANDLE);

  // By path: the source's own handles, closed again afterwards.
  const uint32_t open = PlatformOpenStoreHandles();
  g_seen = Seen{};
  EXPECT_EQ(chunk->AppendRTItem("", "engine.nsf", id, "Body"), 0);
  EXPECT_EQ(g_seen.action, 2357);
  EXPECT_NE(g_seen.merge_note, NULLHANDLE);
  EXPECT_EQ(g_seen.merge_item, "Body");
  EXPECT_EQ(PlatformOpenStoreHandles(), open);
  g_seen = Seen{};
  // Here the note opens but has no such item, so the handles opened for the search must be closed
  // on this error path too.
  EXPECT_EQ(chunk->AppendRTItem("", "engine.nsf", id, "Missing"), 1028);
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(PlatformOpenStoreHandles(), open);
  EXPECT_EQ(chunk->AppendRTItem("", "", id, "Body"), 20017);
  EXPECT_NE(chunk->AppendRTItem("", "nowhere.nsf", id, "Body"), 0);  // the store's status
  EXPECT_EQ(PlatformOpenStoreHandles(), open);
}

TEST_F(TableMergeTest, ChunkOfAnotherItem) {
  const NOTEID id = SourceNote("Body", "other");
  ZeltoRTChunk* chunk = Define("Everything");
  // Counts the items linked to the session. The by-path call needs an item of its own for the
  // source, and an unchanged count shows that it is gone after success and failure alike.
  auto items = [this] {
    int n = 0;
    for (SessionLinked* i = session_->items; i != nullptr; i = i->session_next) ++n;
    return n;
  };
  const int before = items();
  // The source note holds only text, so "Table 1" has no target there and the merge is never
  // started.
  EXPECT_EQ(chunk->AppendRTChunk("", "engine.nsf", id, "Body", "Table 1", 1), 546);
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(items(), before);
  EXPECT_EQ(chunk->AppendRTChunk("", "engine.nsf", id, "Body", "Everything", 0), 0);
  EXPECT_EQ(g_seen.action, 2356);
  EXPECT_EQ(g_seen.n1, 3u);
  EXPECT_EQ(items(), before);
  EXPECT_NE(chunk->AppendRTChunk("", "engine.nsf", id, "Missing", "Everything", 0), 0);
  EXPECT_EQ(items(), before);
}

TEST_F(TableMergeTest, DesignBodiesAndNamelessCalls) {
  ZeltoRTChunk* chunk = Define("Everything");
  // A null name is accepted as nothing to do: the calls return 0 without reaching the builder.
  EXPECT_EQ(chunk->AppendFormBody(nullptr), 0);
  EXPECT_EQ(chunk->AppendPageBody(nullptr), 0);
  EXPECT_EQ(chunk->AppendSubformBody(nullptr, 1), 0);
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(chunk->AppendSubformBody("Header", 1), 0);
  EXPECT_EQ(g_seen.action, 2358);
  EXPECT_EQ(g_seen.str1, "Header");
  EXPECT_EQ(g_seen.n1, 3u);
  EXPECT_EQ(chunk->AppendPageBody("Home"), 0);
  EXPECT_EQ(g_seen.action, 2809);
}

}  // namespace
}  // namespace enginetest
