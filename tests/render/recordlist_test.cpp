// Record lists made in memory for the renderer's tests: they equal what the item loader reads back from a saved
// note for the same records, and the render harness walks them through a context made by the option stage.
#include "testkit/recordlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "render/output.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"
#include "testkit/renderharness.h"
#include "testkit/storebuilder.h"

namespace {

using testkit::CdBuilder;
using testkit::RecordList;

class RecordListTest : public testkit::RenderHarness {
 protected:
  // The loader's list of "Body" after the values were saved in a note, the database closed and opened again.
  std::string LoadedDescription(const std::vector<std::vector<uint8_t>>& values, int convertText) {
    testkit::TestDb db("fixture" + std::to_string(++databases_) + ".nsf");
    testkit::NoteBuilder note = db.Note();
    for (const auto& v : values)
      note.RichText("Body", std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    const NOTEID id = note.Save();
    EXPECT_NE(id, 0u);
    db.Close();
    db.Reopen();
    NOTEHANDLE handle = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db.handle(), id, 0, &handle), 0);
    std::string out;
    {
      ZeltoRTItem reader(session.get());
      EXPECT_EQ(reader.ConnectBackend(handle, "Body", 0), 0);
      cdlist_info* list = LoadRecordList(&reader, convertText, NULLHANDLE, nullptr);
      out = testkit::DescribeRecordList(list);
      DestroyRecordList(session.get(), list);
    }
    NotesCloseNote(handle);
    return out;
  }
  int databases_ = 0;
};

// A text run, two tables nested three deep (the inner ones in 0xCF/0xD0/0xD1) with pre-table records, a graphic
// inside its value and one that ends its value, a bitmap, a nested cell outside every table.
std::vector<std::vector<uint8_t>> MixedValues() {
  CdBuilder first;
  first.Paragraph().Text("caf\x01\x82 ok").PreTableBegin(2, 3, "outer").TableBegin();
  first.Cell(0, 0).Text("a").Cell(0, 2).Text("b");
  first.PreTableBegin(1, 1, "inner").TableBegin(0, 0, true).Cell(testkit::CellSpec{0, 1}, true).Text("c");
  first.TableBegin(0, 0, true).Cell(testkit::CellSpec{2, 0}, true).TableEnd(true);
  first.TableEnd(true).Cell(1, 1).Text("d").TableEnd();
  first.Graphic(1, 10, 10, std::string(40, 'g')).Text("after");
  CdBuilder second;
  second.Paragraph().Bitmap(2, 2, 8, std::string("\x00\x01\x01\x00", 4), {COLOR_VALUE{}, COLOR_VALUE{}});
  second.Cell(testkit::CellSpec{4, 4}, true).Text("odd");
  const uint8_t graphic[24] = {};
  second.Record(SIG_CD_GRAPHIC, graphic, sizeof graphic - 6);
  return {first.Records(), second.Records(), CdBuilder().Paragraph().Text("third").Records()};
}

TEST_F(RecordListTest, FixtureListEqualsTheLoadersAfterSaveAndReopen) {
  for (int convert : {0, 1}) {
    SCOPED_TRACE(convert);
    const auto values = MixedValues();
    RecordList fixture(session.get(), values, convert);
    ASSERT_EQ(fixture.status(), 0);
    EXPECT_EQ(testkit::DescribeRecordList(fixture.list()), LoadedDescription(values, convert));
  }
}

TEST_F(RecordListTest, ExtrasOfTheFixtureList) {
  const auto values = MixedValues();
  RecordList list(session.get(), values, 1);
  // Depth 0 and 1 keep 0xA3/0xA4/0xA5, deeper tables are 0xCF/0xD0/0xD1 as stored.
  cdrecord_info* outer = list.Find(kSigTableBegin);
  cdrecord_info* inner = list.Find(kSigNestedTableBegin, 0);
  cdrecord_info* deepest = list.Find(kSigNestedTableBegin, 1);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(deepest, nullptr);
  const auto* size = static_cast<cdtablesize_info*>(outer->extra);
  EXPECT_EQ(size->rows, 2);     // the last cell's row + 1
  EXPECT_EQ(size->columns, 3);  // the largest column + 1
  EXPECT_EQ(static_cast<cdtablesize_info*>(deepest->extra)->rows, 3);
  const auto* innerCell = static_cast<cdcellowner_info*>(list.Find(kSigNestedTableCell)->extra);
  EXPECT_EQ(innerCell->table_begin, inner);
  EXPECT_EQ(innerCell->pretable, list.Find(kSigPreTableBegin, 1));
  const auto* lastOuterCell = static_cast<cdcellowner_info*>(list.Find(kSigTableCell, 2)->extra);
  EXPECT_EQ(lastOuterCell->table_begin, outer);
  EXPECT_EQ(lastOuterCell->pretable, list.Find(kSigPreTableBegin, 0));
  // The nested cell of the second value lies outside every table: it reads as a plain cell without an owner.
  cdrecord_info* stray = list.Find(kSigTableCell, 3);
  ASSERT_NE(stray, nullptr);
  EXPECT_EQ(stray->extra, nullptr);
  // Record numbers run on across values; segments know their first and last.
  std::vector<cdrecord_info*> nodes = list.Nodes();
  for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i]->number, i + 1);
  EXPECT_EQ(list.list()->first_segment->next->first_record, list.Find(kSigBitmapHeader)->number - 2);  // paragraph, graphic, bitmap
  // A graphic inside its value points past itself; one that ends its value points into the next value.
  const auto* inside = static_cast<cdgraphicpos_info*>(list.Find(kSigGraphic, 0)->extra);
  EXPECT_EQ(inside->segment, 0);
  EXPECT_EQ(inside->offset, SumRecordLengths(nullptr, list.list()->first_segment, list.Find(kSigGraphic, 0)));
  EXPECT_EQ(static_cast<cdgraphicpos_info*>(list.Find(kSigGraphic, 2)->extra)->segment, 2);
  EXPECT_EQ(static_cast<cdbitmappos_info*>(list.Find(kSigBitmapHeader)->extra)->segment, 1);
  // The multibyte run has a text view; the plain one has none.
  ASSERT_NE(list.Find(kSigText, 0)->extra, nullptr);
  EXPECT_EQ(list.Find(kSigText, 1)->extra, nullptr);
}

TEST_F(RecordListTest, DamagedValuesStopAsTheLoaderStops) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;
    NotesStatus status;
  };
  const std::vector<Case> cases = {
      {"zero length", {0x85, 0xFF, 0x00, 0x00}, 546},
      {"longer than the value", {0x85, 0xFF, 0x40, 0x00, 'x', 'y'}, ERR_BAD_DATA},
      {"cut header", {0x99, 0x00, 0x10}, ERR_BAD_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> value = CdBuilder().Paragraph().Text("kept").Records();
    value.insert(value.end(), c.tail.begin(), c.tail.end());
    std::vector<std::vector<uint8_t>> values = {value};
    RecordList list(session.get(), values);
    EXPECT_EQ(list.status(), c.status);
    EXPECT_EQ(list.Nodes().size(), 2u);
    EXPECT_EQ(testkit::DescribeRecordList(list.list()), LoadedDescription(values, 0));
  }
}

class RenderHarnessTest : public testkit::RenderHarness {};

TEST_F(RenderHarnessTest, ContextFromTheOptionStageOverTheRecords) {
  UseRecords("P T'one' P T'two'");
  ASSERT_EQ(Prepare("AddNewlines=CRLF UseXMLEntities=Yes", "XHTML 1.0"), 0);
  ASSERT_NE(ri, nullptr);
  EXPECT_EQ(ri->settings.output_kind, kOutputXhtml10);
  EXPECT_STREQ(ri->settings.empty_tag_suffix, " /");
  EXPECT_NE(ri->settings.option_flags1 & kOptAddNewlinesCRLF, 0u);
  EXPECT_STREQ(ri->run.nbsp_text, "&#160;");
  EXPECT_EQ(ri->run.rt_item, item);
  ASSERT_NE(ri->run.current_node, nullptr);
  EXPECT_EQ(ri->run.current_node->signature, SIG_CD_PARAGRAPH);
  EXPECT_EQ(ri->run.end_node, nullptr);
  EXPECT_EQ(Node(kSigText, 1)->number, 4u);

  ASSERT_EQ(RenderOutputAppend(ri, "<p>one</p>"), 0);
  EXPECT_EQ(Output(), "<p>one</p>");
  DeliverToFile();
  ASSERT_EQ(FinishOutput(), 0);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(Delivered(), "<p>one</p>");

  // Other records replace the list; a new context starts at their first node.
  UseRecords(CdBuilder().Paragraph().Text("x").Records());
  ASSERT_EQ(Prepare("", "HTML 4.01"), 0);
  EXPECT_EQ(ri->settings.output_kind, kOutputHtml401);
  EXPECT_EQ(ri->run.current_node, records()->first);
  EXPECT_EQ(Output(), "");
}

}  // namespace
