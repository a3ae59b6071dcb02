// The element actions on saved items: the first image exported to a file, form fields removed by name pattern and
// form fields re-written with all of their records.
#include <fstream>
#include <string>

#include "engine_fixture.h"

namespace {

using enginetest::Bytes;
using enginetest::DumpRecords;
using enginetest::StoredRecord;

// The tests store an item built from records, run an element action on it, and compare the saved
// records or the exported file with what was built. Graphic export must leave the item alone,
// while field removal and re-writing must change just the matching fields and keep their
// neighbours in order. The fixture supplies the reader of stored field names and the builders of
// the records that accompany a field, so a test can see whether those records went or stayed along
// with it.
class GraphicActionsTest : public enginetest::EngineTest {
 protected:
  static std::vector<std::string> FieldNames(const std::vector<StoredRecord>& recs) {
    std::vector<std::string> out;
    for (const StoredRecord& r : recs) {
      if (r.signature != SIG_CD_FIELD) continue;
      const uint8_t* d = r.bytes.data();
      // The name lies behind the 36 fixed bytes and the three parts measured at 22, 24 and 28.
      // Names are collected in record order, so the comparisons also check the order of the
      // fields.
      const size_t at = 36 + le::U16(d, 22) + le::U16(d, 24) + le::U16(d, 28);
      out.emplace_back(reinterpret_cast<const char*>(d) + at, le::U16(d, 30));
    }
    return out;
  }
  static void Ext(testkit::CdBuilder& b) { b.Struct(SIG_CD_EXTFIELD, CDEXTFIELD{}); }
  // A CDIDNAME whose id is the text.
  static void IdName(testkit::CdBuilder& b, const std::string& id) {
    // The 22 zero bytes and the four-byte header make up the 26 fixed bytes. Just the low byte of
    // the id length is set, so ids have to be short.
    std::string r(22, '\0');
    r[0] = static_cast<char>(id.size());
    b.Record(SIG_CD_IDNAME, r + id);
  }
};

TEST_F(GraphicActionsTest, ExportGraphicNamesTheFileByTheImageType) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0-jpeg-bytes-of-the-image";
  testkit::CdBuilder b;
  // The JPEG has 28 bytes and is cut into segments of 10, so a correct export has to join three of
  // them. The GIF behind it must not reach the file.
  b.PabDefinition(1).PabReference(1).Text("a").Graphic(2, 10, 10, jpeg, 10).Graphic(1, 10, 10, "GIF8").Text("b");
  MakeItem(b.Records());
  const std::string before = DumpRecords(StoredRecords());
  struct Case {
    std::string given;
    std::string written;
  };
  // An extension is added only when the given name has none. "x.png" keeps its name although the
  // data is a JPEG.
  for (const Case& k : {Case{"pic", "pic.jpg"}, Case{"x.png", "x.png"}, Case{"y.JPEG", "y.JPEG"}}) {
    SCOPED_TRACE(k.given);
    ZeltoRTChunk* c = Define("Everything");
    c->AlterRichText(2367, 0, 0, 0, 0, PathIn(k.given).c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
    EXPECT_EQ(ReadFile(PathIn(k.written)), jpeg);  // the first image only
  }
  // The method runs the whole chain (graphics kept as attachments, bitmaps) before the export.
  EXPECT_EQ(Define("Everything")->ExportGraphic(PathIn("viaMethod").c_str(), nullptr), 0);
  EXPECT_EQ(ReadFile(PathIn("viaMethod.jpg")), jpeg);
  // The item is unchanged.
  EXPECT_EQ(DumpRecords(Saved()), before);
}

TEST_F(GraphicActionsTest, RemoveFieldsTakesOnlyWholeNameMatchesWithTheirBrackets) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before ");
  // The fields cover a match with a bracket, a match without one, and a name that contains "Cust"
  // but does not start with it.
  b.Begin(SIG_CD_FIELD);
  Ext(b);
  b.Field("CustName");
  b.End(SIG_CD_FIELD).Text(" middle ");
  Ext(b);
  b.Field("Customer");
  b.Text(" and ");
  b.Begin(SIG_CD_FIELD).Field("MyCust").End(SIG_CD_FIELD);
  b.Text(" after");
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Everything");
  EXPECT_EQ(c->RemoveFields("Cust*", 0), 0);
  auto recs = Saved();
  const std::string dump = DumpRecords(recs);
  EXPECT_EQ(FieldNames(recs), std::vector<std::string>{"MyCust"}) << dump;
  // The extension records and the bracket of the removed fields are gone too. The text runs around
  // them stay separate, and the one remaining bracket is that of "MyCust".
  EXPECT_NE(dump.find("FF85'before ' FF85' middle ' FF85' and ' 00DD FF8A 00DE FF85' after'"), std::string::npos)
      << dump;

  // Without a pattern every field goes.
  EXPECT_EQ(Define("Everything")->RemoveFields(nullptr, 0), 0);
  recs = Saved();
  EXPECT_TRUE(FieldNames(recs).empty()) << DumpRecords(recs);
  EXPECT_EQ(DumpRecords(recs).find("00DD"), std::string::npos);
}

TEST_F(GraphicActionsTest, RewriteKeepsTheRecordsAfterTheField) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("x");
  b.Begin(SIG_CD_FIELD);
  Ext(b);
  b.Field("Subject");
  IdName(b, "subj");
  b.End(SIG_CD_FIELD);
  // This field does not match the name given to the action, so it shows whether the re-write
  // disturbs a neighbouring bracket.
  b.Begin(SIG_CD_FIELD).Field("Other");
  IdName(b, "other");
  b.End(SIG_CD_FIELD).Text("y");
  MakeItem(b.Records());
  ZeltoRTChunk* c = Define("Everything");
  c->AlterRichText(2416, 0, 0, 0, 0, "Subject", nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 0);
  auto recs = Saved();
  const std::string dump = DumpRecords(recs);
  EXPECT_EQ(FieldNames(recs), (std::vector<std::string>{"Subject", "Other"})) << dump;
  // Both id records stay, each after its own field.
  std::vector<std::string> ids;
  for (const StoredRecord& r : recs) {
    if (r.signature == SIG_CD_IDNAME) ids.emplace_back(reinterpret_cast<const char*>(r.bytes.data()) + 26,
                                                       le::U16(r.bytes.data(), 4));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"subj", "other"})) << dump;
  // The sequence has to start at the first begin record of the item. That pins extension, field
  // and id record, in this order, inside the bracket of "Subject".
  EXPECT_EQ(dump.find("00DD FFB0 FF8A FF7A 00DE"), dump.find("00DD")) << dump;
}

}  // namespace
