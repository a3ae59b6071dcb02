// The merge engine: items, chunks and design-element bodies copied into an item, saved and read back, with their
// paragraph ids, faces, links, attachments and objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testkit/scratchdir.h"
#include "editing/merge.h"
#include "engine_fixture.h"
#include "platform/store/objects.h"

namespace enginetest {
namespace {

std::string_view View(const Bytes& b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); }

using testkit::ScopedTmpDir;

NOTELINK SeededLink(uint8_t seed) {
  NOTELINK l;
  std::memset(&l, seed, sizeof l);
  return l;
}

class MergeTest : public EngineTest {
 protected:
  // The item of the target note, connected with its database (design elements are looked up there).
  void MakeTarget(const Bytes& records) {
    MakeItem(records);
    item_->db = db_->handle();
    item_->note_id = note_id_;
  }
  // A connected item of another note of the database.
  ZeltoRTItem* Source(NOTEID id, const char* name = "Body") {
    auto* source = new ZeltoRTItem(session_);
    EXPECT_EQ(source->Connect("", db_->path().c_str(), id, name, 0, nullptr), 0);
    return source;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : StoredRecords())
      if (r.signature == SIG_CD_TEXT) out.push_back(r.Text());
    return out;
  }
  // The stored records from the first text run of `text` on.
  std::vector<StoredRecord> From(const std::string& text) const {
    std::vector<StoredRecord> all = StoredRecords(), out;
    bool on = false;
    for (auto& r : all) {
      on = on || (r.signature == SIG_CD_TEXT && r.Text() == text);
      if (on) out.push_back(r);
    }
    return out;
  }
};

// Another note's item with text, a table, an attachment hotspot, an OLE object and a link by index, on faces of
// its own font table, appended to an item with definitions 1 and 30.
TEST_F(MergeTest, AnotherNotesItemFollowsTheTargetsIdsFacesLinksAndObjects) {
  std::string attachment(3000, '\0');
  for (size_t i = 0; i < attachment.size(); ++i) attachment[i] = static_cast<char>(i * 7 + 1);
  std::string oleBytes(2000, '\0');
  for (size_t i = 0; i < oleBytes.size(); ++i) oleBytes[i] = static_cast<char>(i * 13 + 3);
  const std::string attachmentFile = WriteFile("a.txt", attachment);
  const std::string oleFile = WriteFile("ole.bin", oleBytes);

  std::string ole(14, '\0');  // CDOLEBEGIN after its header: version, flags, format, the name's length
  le::PutU16(ole.data(), 8, 8);
  ole += "EXT12345";
  testkit::CdBuilder body;
  body.PabDefinition(1).PabDefinition(2, kPabJustifyCenter).PabReference(1)
      .Text("plain", testkit::Font(3))
      .Paragraph().PabReference(2).Text("verdana", testkit::Font(7)).Text("odd", testkit::Font(9))
      .TableBegin().Cell(0, 0).PabReference(1).Text("cell").TableEnd()
      .Paragraph().HotspotBegin(kHotspotFile, 0, std::string("a.txt") + '\0').Text("a.txt").HotspotEnd()
      .Record(SIG_CD_OLEBEGIN, ole).Record(SIG_CD_OLEEND, {0, 0, 0, 0})
      .Link(0, "ab").Text("end");
  const Bytes sourceBody = body.Records();
  const Bytes sourceFonts = testkit::CdBuilder().FontTable({{7, "Verdana"}, {9, "Oddface"}}).Records();
  std::string links(2, '\0');
  le::PutU16(links.data(), 0, 1);
  const NOTELINK link = SeededLink(0x5A);
  links.append(reinterpret_cast<const char*>(&link), sizeof link);
  testkit::NoteBuilder sb = db_->Note();
  sb.RichText("Body", View(sourceBody)).RichText("$Fonts", View(sourceFonts)).Raw("$Links", TYPE_COMPOSITE, links);
  ASSERT_EQ(NotesAttachFile(sb.handle(), "$FILE", 5, attachmentFile.c_str(), "a.txt", 0), NOERROR);
  uint8_t clsid[16] = {1, 2, 3};
  ASSERT_EQ(NotesAttachOleObject(sb.handle(), oleFile.c_str(), "EXT12345", "A sheet", "Body", clsid, 3, 0x5), NOERROR);
  const NOTEID sourceId = sb.Save();
  ASSERT_NE(sourceId, 0u);

  // The target: definition 1 right-aligned, definition 30 like the source's definition 1; Verdana is its face 12,
  // Oddface has no id of its own (255).
  testkit::CdBuilder tb;
  tb.PabDefinition(1, kPabJustifyRight).PabDefinition(30).PabReference(1).Text("target");
  const Bytes targetBody = tb.Records();
  const Bytes targetFonts = testkit::CdBuilder().FontTable({{5, "Arial"}, {12, "Verdana"}, {255, "Oddface"}}).Records();
  testkit::NoteBuilder target = db_->Note();
  target.RichText("Body", View(targetBody)).RichText("$Fonts", View(targetFonts));
  note_id_ = target.Save();
  ASSERT_NE(note_id_, 0u);
  item_ = new ZeltoRTItem(session_);
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &item_->note), 0);
  item_->db = db_->handle();
  item_->item_name = strdup("Body");
  item_->connected = 1;
  item_->state->borrowed_handles = 1;

  const std::string spill = PathIn("spill");
  std::filesystem::create_directory(spill);
  ZeltoRTItem* source = Source(sourceId);
  {
    ScopedTmpDir scope(spill);
    ASSERT_EQ(Define("Everything")->AppendRTItem(source), 0);
  }
  delete source;
  EXPECT_TRUE(std::filesystem::is_empty(spill));
  Save();

  EXPECT_EQ(Texts(), (std::vector<std::string>{"target", "plain", "verdana", "odd", "cell", "a.txt", "end"}));
  const std::vector<StoredRecord> copied = From("target");
  std::vector<uint16_t> references;
  std::set<uint16_t> definitions;
  std::map<std::string, int> faces;
  for (const auto& r : copied) {
    if (r.signature == SIG_CD_PABREFERENCE) references.push_back(le::U16(r.bytes.data(), 2));
    if (r.signature == SIG_CD_TEXT) faces[r.Text()] = r.bytes[4];
    EXPECT_NE(r.signature, SIG_CD_LINK2);
  }
  // Face 3 is a standard face; 7 is 12 in the target; the face mapped to 255 keeps its id.
  EXPECT_EQ(faces["plain"], 3);
  EXPECT_EQ(faces["verdana"], 12);
  EXPECT_EQ(faces["odd"], 9);
  for (const auto& r : StoredRecords())
    if (r.signature == SIG_CD_PABDEFINITION) definitions.insert(le::U16(r.bytes.data(), 4));
  // The source's definition 1 formats like the target's 30 and takes its id; its 2 moves up by 30 + 1.
  ASSERT_GE(references.size(), 2u);
  EXPECT_EQ(references[0], 30);
  EXPECT_EQ(references[1], 33);
  EXPECT_EQ(definitions, (std::set<uint16_t>{1, 30, 33}));

  // The link carries its NOTELINK: a CDLINKEXPORT2 of odd length (11 - 6 + 44), padded in the stored value.
  int exports = 0;
  for (const auto& r : copied) {
    if (r.signature != SIG_CD_LINKEXPORT2) continue;
    ++exports;
    EXPECT_EQ(le::U16(r.bytes.data(), 2), 49);
    EXPECT_EQ(std::memcmp(r.bytes.data() + 4, &link, sizeof link), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()) + 44, 5), std::string("ab\0\0\0", 5));
  }
  EXPECT_EQ(exports, 1);

  // The attachment and the object are in the target note, byte for byte.
  NOTEHANDLE stored = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &stored), 0);
  NotesBlockRef fileItem{};
  ASSERT_EQ(NotesGetItemInfo(stored, "$FILE", &fileItem, nullptr, nullptr, nullptr), 0);
  const std::string out = PathIn("a.out");
  ASSERT_EQ(NotesExtractFile(stored, fileItem, out.c_str(), nullptr), 0);
  EXPECT_EQ(ReadFile(out), attachment);
  const std::string oleOut = PathIn("ole.out");
  ASSERT_EQ(NotesExtractOleObject(stored, "EXT12345", oleOut.c_str()), 0);
  EXPECT_EQ(ReadFile(oleOut), oleBytes);
  NotesCloseNote(stored);
}

// 150 distinct definitions: every one gets an id of its own above the target's.
TEST_F(MergeTest, ManyDistinctDefinitionsAllGetFreshIds) {
  testkit::CdBuilder sb;
  for (uint16_t i = 1; i <= 150; ++i) sb.PabDefinition(i, kPabJustifyLeft, static_cast<uint16_t>(100 + 10 * i));
  for (uint16_t i = 1; i <= 150; ++i) sb.Paragraph().PabReference(i).Text("s" + std::to_string(i));
  const NOTEID sourceId = db_->Note().RichText("Body", View(sb.Records())).Save();
  testkit::CdBuilder tb;
  tb.PabDefinition(1, kPabJustifyRight).PabDefinition(2, kPabJustifyRight, 777).PabReference(1).Text("target");
  MakeTarget(tb.Records());
  ZeltoRTItem* source = Source(sourceId);
  ASSERT_EQ(Define("Everything")->AppendRTItem(source), 0);
  delete source;
  Save();
  std::set<uint16_t> ids;
  int count = 0;
  for (const auto& r : From("s1"))
    if (r.signature == SIG_CD_PABREFERENCE) {
      ids.insert(le::U16(r.bytes.data(), 2));
      ++count;
    }
  EXPECT_EQ(count, 149);  // the references after "s1"
  EXPECT_EQ(ids.size(), 149u);
  EXPECT_EQ(*ids.begin(), 2 + 3);  // base 2, offset 3
  EXPECT_EQ(*ids.rbegin(), 150 + 3);
}

// The item appended to itself: its own cached records, copied once.
TEST_F(MergeTest, TheItemBeingEditedIsReadFromItsCachedList) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("A").Paragraph().Text("B");
  MakeTarget(b.Records());
  ZeltoRTItem* self = item_;
  ASSERT_EQ(Define("Everything")->AppendRTItem(self), 0);
  Save();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A", "B", "A", "B"}));
}

// A chunk of the item being edited comes from the item's cached records: an edit kept only in the cache is
// copied along (a second load of the stored item would not have it).
TEST_F(MergeTest, AChunkOfTheItemBeingEditedComesFromItsCachedRecords) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("A").Paragraph().Text("B");
  MakeTarget(b.Records());
  item_->cache_records = 1;
  ASSERT_EQ(Define("Paragraph 2")->AppendText("C", 1, nullptr), 0);
  ZeltoRTChunk* other = Define("Paragraph 2");
  other->AlterRichText(kAlterLocate, kLocateRange, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(session_->globals->result_count, 0u);
  ZeltoRTChunk* chunk = Define("Everything");
  chunk->append = 1;
  chunk->AlterRichText(2356, 0, 0, 0, 0, nullptr, nullptr, nullptr, other);
  ASSERT_EQ(chunk->status, 0);
  ASSERT_EQ(item_->Commit(), 0);
  Save();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A", "B", "C", "B", "C"}));
}

// Inserted before its target: the source's records come first.
TEST_F(MergeTest, InsertRTItemPutsTheSourceBeforeTheTarget) {
  const NOTEID sourceId = db_->Note().RichText("Body", View(testkit::CdBuilder().Paragraph().Text("S").Records())).Save();
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("A").Paragraph().Text("B");
  MakeTarget(b.Records());
  ZeltoRTItem* source = Source(sourceId);
  ASSERT_EQ(Define("Paragraph 2")->InsertRTItem(source), 0);
  delete source;
  Save();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A", "S", "B"}));
}

// Inserted at a cell's start: the source's text opens that cell, never the end of the cell before it.
TEST_F(MergeTest, InsertRTItemAtACellStartPutsTheSourceInThatCell) {
  const NOTEID sourceId = db_->Note().RichText("Body", View(testkit::CdBuilder().Paragraph().Text("S").Records())).Save();
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("A").Paragraph();
  b.TableBegin().Cell(0, 0).PabReference(1).Text("c1").Cell(0, 1).PabReference(1).Text("c2").TableEnd();
  MakeTarget(b.Records());
  ZeltoRTItem* source = Source(sourceId);
  ASSERT_EQ(Define("Table 1; Row 1; Column 2")->InsertRTItem(source), 0);
  delete source;
  Save();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"A", "c1", "S", "c2", ""}));  // the run after the table end
  char text[64] = "";
  const uint32_t n = Define("Table 1; Row 1; Column 2")->GetText(nullptr, text, sizeof text, 1, "|");
  EXPECT_EQ(std::string(text, n), "S|c2");
}

// A source whose stored records end in a cut record, or hold a table that never ends, is not copied: the append
// answers the damage (it answered 0 and left the target with the open table, refused by every later change), and
// the target stays as it was and can still be changed.
TEST_F(MergeTest, ADamagedSourceIsNotCopied) {
  const Bytes whole = testkit::CdBuilder().Paragraph().Text("S").Records();
  Bytes cut = whole;
  for (const int byte : {0x85, 0xFF, 0xC8, 0x00, 0x63, 0x75, 0x74, 0x00}) cut.push_back(static_cast<uint8_t>(byte));  // 200 said, 8 kept
  const Bytes open = testkit::CdBuilder().Paragraph().Text("S").TableBegin().Cell(0, 0).Text("cell").Records();
  for (const Bytes* source : {static_cast<const Bytes*>(&cut), &open}) {
    SCOPED_TRACE(source == &cut ? "cut record" : "open table");
    const NOTEID sourceId = db_->Note().RichText("Body", View(*source)).Save();
    MakeTarget(testkit::CdBuilder().PabDefinition(1).PabReference(1).Text("T").Records());
    ZeltoRTItem* item = Source(sourceId);
    ZeltoRTChunk* all = Define("Everything");
    EXPECT_EQ(all->AppendRTItem(item), 3012);
    EXPECT_EQ(all->own_error, 20040);
    delete item;
    EXPECT_EQ(all->AppendText("U", 1, nullptr), 0);
    Save();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"T", "U"}));
    DropItem();
  }
}

// The paragraph in front of a copied source, by its first record.
TEST_F(MergeTest, ASourceGetsAParagraphRecordUnlessItStartsWithOne) {
  struct Case {
    const char* what;
    Bytes source;
    const char* after;  // the records from the target's text on
  };
  const Case cases[] = {
      {"reference first", testkit::CdBuilder().PabReference(1).Text("S").Records(),
       "FF85'T' 0081 FF82 0083 FF85'S' "},
      {"paragraph first", testkit::CdBuilder().Paragraph().PabReference(1).Text("S").Records(),
       "FF85'T' 0081 0083 FF85'S' "},
      {"definition first", testkit::CdBuilder().PabDefinition(1).PabReference(1).Text("S").Records(),
       "FF85'T' 0081 FF82 0083 FF85'S' "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NOTEID sourceId = db_->Note().RichText("Body", View(c.source)).Save();
    MakeTarget(testkit::CdBuilder().PabDefinition(1).PabReference(1).Text("T").Records());
    ZeltoRTItem* source = Source(sourceId);
    ASSERT_EQ(Define("Everything")->AppendRTItem(source), 0);
    delete source;
    Save();
    EXPECT_EQ(DumpRecords(From("T")), c.after);
    DropItem();
  }
}

// A merge of the session's merge-source note with neither a merge item nor a text copies "Body".
TEST_F(MergeTest, ItemMergeWithoutNamesCopiesBody) {
  const NOTEID sourceId = db_->Note()
                              .RichText("Body", View(testkit::CdBuilder().Paragraph().Text("from body").Records()))
                              .RichText("Other", View(testkit::CdBuilder().Paragraph().Text("other").Records()))
                              .Save();
  MakeTarget(TextParagraphs(1));
  NOTEHANDLE sourceNote = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), sourceId, 0, &sourceNote), 0);
  session_->globals->merge_db = db_->handle();
  session_->globals->merge_note = sourceNote;
  session_->globals->merge_item = nullptr;
  ZeltoRTChunk* chunk = Define("Everything");
  chunk->append = 1;
  chunk->AlterRichText(2357, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  session_->globals->merge_note = NULLHANDLE;
  session_->globals->merge_db = NULLHANDLE;
  NotesCloseNote(sourceNote);
  Save();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Line 0", "from body"}));
}

// Bodies of subforms, forms and pages of the item's database.
TEST_F(MergeTest, DesignElementBodiesAreCopiedIn) {
  struct Case {
    const char* what;
    const char* flags;  // "$Flags" of the design note, null for none
    NotesStatus (*append)(ZeltoRTChunk*);
  };
  const Case cases[] = {
      {"subform", "CUA3", [](ZeltoRTChunk* c) { return c->AppendSubformBody("Head", 0); }},
      {"form", nullptr, [](ZeltoRTChunk* c) { return c->AppendFormBody("Head"); }},
      {"page", "C34WQ", [](ZeltoRTChunk* c) { return c->AppendPageBody("Head"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_ = std::make_unique<testkit::TestDb>(std::string(c.what) + ".nsf");
    testkit::NoteBuilder design = db_->Note();
    design.Class(kNoteClassForm).Text("$TITLE", "Head");
    if (c.flags != nullptr) design.Text("$Flags", c.flags);
    design.RichText("$Body", View(testkit::CdBuilder().PabDefinition(1).PabReference(1).Text("designed").Records()));
    ASSERT_NE(design.Save(), 0u);
    MakeTarget(TextParagraphs(1));
    EXPECT_EQ(c.append(Define("Everything")), 0);
    EXPECT_EQ(c.append(Define("Everything")), 0);
    Save();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Line 0", "designed", "designed"}));
    // A name the database does not have: nothing is copied and the lookup's status comes back.
    EXPECT_NE(Define("Everything")->AppendSubformBody("Nowhere", 0), 0);
    DropItem();
  }
}

// A copied field is written once with its id-name record, under a name the target note does not use yet, and
// registered in the target's "$Fields".
TEST_F(MergeTest, FieldsAreCopiedUnderAFreeName) {
  testkit::CdBuilder sb;
  sb.PabDefinition(1).PabReference(1).Text("a ").Begin(SIG_CD_FIELD).Field("Subject")
      .Record(SIG_CD_IDNAME, std::string(22, '\0')).End(SIG_CD_FIELD).Text("b");
  const NOTEID sourceId = db_->Note().RichText("Body", View(sb.Records())).Save();
  testkit::NoteBuilder target = db_->Note();
  const Bytes body = TextParagraphs(1);
  target.RichText("Body", View(body)).Text("Subject", "taken");
  note_id_ = target.Save();
  item_ = new ZeltoRTItem(session_);
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &item_->note), 0);
  item_->db = db_->handle();
  item_->item_name = strdup("Body");
  item_->connected = 1;
  item_->state->borrowed_handles = 1;
  ZeltoRTItem* source = Source(sourceId);
  ASSERT_EQ(Define("Everything")->AppendRTItem(source), 0);
  delete source;
  Save();
  int fields = 0, idnames = 0;
  for (const auto& r : From("a ")) {
    if (r.signature == SIG_CD_FIELD) {
      ++fields;
      EXPECT_NE(std::string(r.bytes.begin(), r.bytes.end()).find("Subject1"), std::string::npos);
    }
    if (r.signature == SIG_CD_IDNAME) ++idnames;
  }
  EXPECT_EQ(fields, 1);
  EXPECT_EQ(idnames, 1);
  NOTEHANDLE stored = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &stored), 0);
  char names[256] = "";
  NotesItemToText(stored, "$Fields", names, sizeof names, ',');
  EXPECT_EQ(std::string(names), "Subject1");
  NotesCloseNote(stored);
}

// Appended into a section: the copied records are followed by the section's definition and a reference to it.
TEST_F(MergeTest, ASectionChunkEndsWithItsDefinitionAndAReference) {
  const NOTEID sourceId =
      db_->Note()
          .RichText("Body", View(testkit::CdBuilder().PabDefinition(2, kPabJustifyCenter).PabReference(2).Text("S").Records()))
          .Save();
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("before");
  b.Paragraph().HotspotBegin(12, 0, std::string("\0", 1)).Text("S1").HotspotEnd();
  b.Paragraph().Text("after");
  MakeTarget(b.Records());
  ZeltoRTItem* source = Source(sourceId);
  ASSERT_EQ(Define("Section 1")->AppendRTItem(source), 0);
  delete source;
  Save();
  const std::vector<StoredRecord> from = From("S");
  ASSERT_GE(from.size(), 3u);
  EXPECT_EQ(from[1].signature, SIG_CD_PABDEFINITION);
  EXPECT_EQ(le::U16(from[1].bytes.data(), 4), 1);
  EXPECT_EQ(from[2].signature, SIG_CD_PABREFERENCE);
  EXPECT_EQ(le::U16(from[2].bytes.data(), 2), 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"before", "S1", "S", "after"}));
}

// A graphic made in line: the image resource's own records inside the graphic's bracket, at the asked width.
TEST_F(MergeTest, AnInLineGraphicCopiesTheImageResourcesRecords) {
  const std::string gif = "GIF89a" + std::string(300, 'x');
  testkit::NoteBuilder image = db_->Note();
  image.Class(kNoteClassForm).Text("$TITLE", "pic.gif").Text("$Flags", "34CiQ");
  image.RichText("$ImageData", View(testkit::CdBuilder().Graphic(kImageGIF, 20, 10, gif, 128).Records()));
  ASSERT_NE(image.Save(), 0u);
  MakeTarget(TextParagraphs(1));
  const std::vector<Bytes> before = StoredValues();

  // A resource the database lacks: nothing is written.
  std::string options = "MakeInLine=Yes";
  ZeltoRTChunk* chunk = Define("Everything");
  chunk->append = 1;
  chunk->AlterRichText(2424, 3, 19, 0, 0, "none.gif", options.data(), nullptr, nullptr);
  EXPECT_NE(chunk->status, 0);
  EXPECT_EQ(OpenValues(), before);

  options = "MakeInLine=Yes ImageWidth=40 WrapText=WRAP";
  chunk->AlterRichText(2424, 3, 19, 0, 0, "pic.gif", options.data(), nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  Save();
  const std::vector<StoredRecord> after = From("Line 0");
  std::string kinds;
  for (const auto& r : after) kinds += DumpRecords(std::vector<StoredRecord>{r});
  EXPECT_EQ(kinds, "FF85'Line 0' 00DD 0099 007D 007C 007C 007C 00E0 00DE FF85'' ");
  for (const auto& r : after) {
    if (r.signature == SIG_CD_GRAPHIC) {
      EXPECT_EQ(r.bytes[24], 1);
      EXPECT_EQ(r.bytes[25] & 0x02, 0x02);
    }
    if (r.signature == SIG_CD_IMAGEHEADER) {
      EXPECT_EQ(le::U16(r.bytes.data(), 8), 40);
      EXPECT_EQ(le::U16(r.bytes.data(), 10), 10);
    }
  }
}

// Codes that are no merge copy nothing; the row codes need a chunk.
TEST_F(MergeTest, UnknownCodesCopyNothingAndRowsNeedAChunk) {
  MakeTarget(TextParagraphs(1));
  alter_info ai{};
  ai.session = session_;
  ai.writer.item = item_;
  ai.action = 2400;
  EXPECT_EQ(MergeRichText(nullptr, &ai, 0), 0);
  EXPECT_EQ(ai.record_counter, 0u);
  ai.action = 2355;
  EXPECT_EQ(MergeRichText(nullptr, &ai, 0), 1028);
  ai.action = 2358;
  EXPECT_EQ(MergeRichText(nullptr, &ai, 0), 1028);
}

}  // namespace
}  // namespace enginetest
