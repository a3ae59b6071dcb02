// The CD record writer: structural checks and refusals, paragraph ids, row numbers, margins, drops, emitters, and
// the round trip of an item through the loader, the writer and the write-back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "loader_fixture.h"
#include "platform/records/le.h"

namespace cdwriter_test {
namespace {

using testkit::CdBuilder;

// The records of a builder, one Bytes each (without pad bytes).
std::vector<Bytes> Split(const CdBuilder& b) {
  std::vector<Bytes> out;
  Bytes all = b.Records();
  for (size_t off : b.Offsets()) {
    uint32_t length = 0;
    uint16_t signature = 0;
    ReadRecordHeader(all.data() + off, &length, &signature);
    out.emplace_back(all.begin() + off, all.begin() + off + length);
  }
  return out;
}

uint16_t SignatureOf(const Bytes& r) {
  uint32_t length = 0;
  uint16_t signature = 0;
  ReadRecordHeader(r.data(), &length, &signature);
  return signature;
}

Bytes CellWith(uint8_t row, uint8_t column, uint16_t left, uint16_t right, uint8_t flags = 0, uint8_t span = 1) {
  testkit::CellSpec c;
  c.row = row;
  c.column = column;
  c.flags = flags;
  c.column_span = span;
  Bytes r = Split(CdBuilder().Cell(c))[0];
  le::PutU16(r.data(), 4, left);
  le::PutU16(r.data(), 6, right);
  return r;
}

class WriterTest : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    Reset();
  }
  // A cleared writer with its first output segment open, on the given item and note (a new detached item when
  // none is given).
  void Reset(ZeltoRTItem* item = nullptr, NOTEHANDLE note = NULLHANDLE) {
    item_ = item != nullptr ? item : DetachedItem();
    w_ = std::make_unique<cdwriter_info>();
    ClearWriter(w_.get(), session_);
    w_->item = item_;
    w_->note = note;
    writer_last_signature = 0;
    ASSERT_EQ(OpenOutputSegment(w_.get()), 0);
  }
  // Makes the written list the item's, commits it to the note, saves and closes the note, and expects the stored
  // value to hold `records`.
  void CommitOutputAndExpectStored(NOTEHANDLE note, NOTEID id, const Bytes& records) {
    item_->state->loaded = item_->state->output;
    item_->state->output = nullptr;
    ASSERT_EQ(item_->Commit(), 0);
    ASSERT_EQ(NotesUpdateNote(note, kUpdateForce), 0);
    NotesCloseNote(note);
    std::vector<Bytes> stored = StoredValues(db_, id, "Body");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(Bytes(stored[0].begin() + 2, stored[0].end()), records);
  }

  NotesStatus Write(const Bytes& r) {
    return WriteCDRecord(r.data(), SignatureOf(r), static_cast<uint32_t>(r.size()), w_.get());
  }
  // Writes every record; the first failure's status (0 when all went through).
  NotesStatus WriteAll(const std::vector<Bytes>& records) {
    for (const Bytes& r : records) {
      NotesStatus s = Write(r);
      if (s != 0) return s;
    }
    return 0;
  }
  NotesStatus WriteAll(const CdBuilder& b) { return WriteAll(Split(b)); }
  cdlist_info* Out() { return item_->state->output; }

  ZeltoRTItem* item_ = nullptr;
  std::unique_ptr<cdwriter_info> w_;
};

TEST_F(WriterTest, RefusedStructures) {
  struct Case {
    const char* name;
    CdBuilder records;   // the last one is refused
    std::string message;
  };
  CdBuilder fileHotspots;
  fileHotspots.HotspotBegin(4, 0, "a").HotspotBegin(10, 0, "b");
  Case cases[] = {
      {"cell after a definition", CdBuilder().TableBegin().PabDefinition(3).Cell(0, 0),
       "VEXIL: Invalid table format.  Operation failed!"},
      {"table without cells", CdBuilder().TableBegin().TableEnd(),
       "VEXIL: Table must contain at least one cell. Operation failed!"},
      {"end outside a table", CdBuilder().Paragraph().TableEnd(),
       "VEXIL: Table end outside of table.  Operation failed!"},
      {"layout inside a table", CdBuilder().TableBegin().Cell(0, 0).Record(0xB7, Bytes(26, 0).data(), 26),
       "VEXIL: Layout region cannot be inside table.  Operation failed!"},
      {"nested file hotspot", fileHotspots, "VEXIL: Non-nestable file hotspot.  Operation failed!"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ClearCaptures();
    std::vector<Bytes> records = Split(c.records);
    // In the first case the definition is refused already; the cell is never reached.
    const size_t refused = std::string(c.name) == "cell after a definition" ? 1 : records.size() - 1;
    for (size_t i = 0; i < refused; ++i) ASSERT_EQ(Write(records[i]), 0) << i;
    const size_t before = Nodes(Out()).size();
    EXPECT_EQ(Write(records[refused]), kWriterRefused);
    EXPECT_EQ(w_->extended_error, kWriterRefusedError);
    EXPECT_EQ(Nodes(Out()).size(), before);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], c.message);
  }
}

TEST_F(WriterTest, CellOutsideTableNamesTheNote) {
  ZeltoRTItem* stored = RichTextItem({CdBuilder().Paragraph().Records()});
  w_->note = stored->note;
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteHeader(stored->note, kNoteFieldOriginatorId, &oid), 0);
  char unid[40];
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  const std::string expected = std::string(session_->product_name) + ": Table cell outside of table. UNID " + unid +
                               ".  Operation failed!";
  EXPECT_EQ(Write(CellWith(0, 0, 0, 1440)), kWriterRefused);
  EXPECT_EQ(w_->extended_error, kWriterRefusedError);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], expected);
  EXPECT_TRUE(LogHas(expected));
  EXPECT_EQ(Out()->first, nullptr);

  // While a repair runs the same cell is written without a word.
  ClearCaptures();
  repair_mode = 1;
  EXPECT_EQ(Write(CellWith(0, 0, 0, 1440)), 0);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Signatures(Out()), (std::vector<uint16_t>{kSigTableCell}));
}

TEST_F(WriterTest, RowsAreRenumberedAndLengthBytesNormalised) {
  writer_last_signature = 0x81;
  std::vector<Bytes> records = Split(CdBuilder().TableBegin().Cell(5, 0).Cell(5, 1).Cell(9, 0).Cell(9, 1).TableEnd());
  ASSERT_EQ(WriteAll(records), 0);
  std::vector<cdrecord_info*> n = Nodes(Out());
  ASSERT_EQ(n.size(), 6u);
  EXPECT_EQ(n[0]->data[1], 14);
  const uint8_t rows[] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(n[i + 1]->data[2], rows[i]) << i;
    EXPECT_EQ(n[i + 1]->data[1], 18);
  }
  EXPECT_EQ(w_->table_level, 0);
  for (size_t i = 0; i < n.size(); ++i) EXPECT_EQ(n[i]->number, i + 1);
}

TEST_F(WriterTest, ParagraphRecordIsPlacedInFrontOfATable) {
  writer_last_signature = 0;
  ASSERT_EQ(WriteAll(CdBuilder().Text("before").TableBegin().Cell(0, 0).TableEnd()), 0);
  EXPECT_EQ(Signatures(Out()), (std::vector<uint16_t>{kSigText, 0x81, kSigTableBegin, kSigTableCell, 0xA5}));
  EXPECT_EQ(w_->write_position - w_->buffer_start, 2);
  // After a paragraph record none is added.
  ASSERT_EQ(WriteAll(CdBuilder().Paragraph().TableBegin().Cell(0, 0).TableEnd()), 0);
  EXPECT_EQ(Nodes(Out()).size(), 9u);
}

TEST_F(WriterTest, ParagraphReferencesAndDefinitions) {
  // Two references in a row: one node with the second id.
  ASSERT_EQ(WriteAll(CdBuilder().PabReference(3).PabReference(7)), 0);
  std::vector<cdrecord_info*> n = Nodes(Out());
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(le::U16(n[0]->data, 2), 7);

  // A definition without an id gets the next one; the reference after it takes the last id.
  ASSERT_EQ(WriteAll(CdBuilder().Paragraph().PabDefinition(0).Paragraph().PabReference(0)), 0);
  n = Nodes(Out());
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(le::U16(n[2]->data, 4), 1);
  EXPECT_EQ(le::U16(n[4]->data, 2), 1);
  EXPECT_EQ(n[4]->data[1], 4);

  // The forced id wins over the record's own id, once.
  w_->forced_pab_id = 40;
  ASSERT_EQ(WriteAll(CdBuilder().PabDefinition(9).PabDefinition(0)), 0);
  n = Nodes(Out());
  EXPECT_EQ(le::U16(n[5]->data, 4), 40);
  EXPECT_EQ(le::U16(n[6]->data, 4), 41);
}

TEST_F(WriterTest, DefinitionPutAsideIsEmittedBeforeItsReference) {
  Bytes def5 = Split(CdBuilder().PabDefinition(5, 0, 2880))[0];
  Bytes def6 = Split(CdBuilder().PabDefinition(6))[0];
  ASSERT_EQ(AddToWriterTable(session_, def5.data(), def5.size()), 0);
  ASSERT_EQ(AddToWriterTable(session_, def6.data(), def6.size()), 0);
  ASSERT_EQ(WriterTableCount(session_), 2u);
  w_->mark_new_records = 1;
  ASSERT_EQ(WriteAll(CdBuilder().Paragraph().PabReference(5)), 0);
  std::vector<cdrecord_info*> n = Nodes(Out());
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[1]->signature, 0xFF82);
  EXPECT_EQ(NodeBytes(n[1]), def5);
  EXPECT_EQ(n[1]->flags, kRecordOwnsData | kRecordNew);
  EXPECT_EQ(n[2]->signature, 0x83);
  EXPECT_EQ(WriterTableCount(session_), 1u);
  EXPECT_EQ(le::U16(WriterTableEntry(session_, 0), 4), 6);
  // A written definition of the same id replaces the one put aside.
  ASSERT_EQ(WriteAll(CdBuilder().PabDefinition(6)), 0);
  EXPECT_EQ(WriterTableCount(session_), 0u);
}

TEST_F(WriterTest, DefinitionInsideACellIsFittedToIt) {
  writer_last_signature = 0x81;
  w_->last_pab_id = 4;
  ASSERT_EQ(WriteAll({Split(CdBuilder().TableBegin())[0], CellWith(0, 0, 720, 2160)}), 0);
  ASSERT_EQ(WriteAll(CdBuilder().PabDefinition(0, 0, 100, 5000, 0)), 0);
  cdrecord_info* def = Nodes(Out()).back();
  EXPECT_EQ(le::U16(def->data, 4), 5);
  EXPECT_GE(le::U16(def->data, 14), 720);
  EXPECT_GE(le::U16(def->data, 18), 720);
  EXPECT_LE(le::U16(def->data, 16), 2160);
  EXPECT_EQ(le::U16(def->data, 62) & 0x0184, 0x0184);
  // The first row's definition is kept for its column, with the cell's edges.
  const uint8_t* entry = w_->table_state[1].columns[0];
  EXPECT_EQ(le::U16(entry, 4), 5);
  EXPECT_EQ(le::U16(entry, 14), 720);
  EXPECT_EQ(le::U16(entry, 16), 2160);
}

TEST_F(WriterTest, CellColumnsBeyondTheColumnEntries) {
  writer_last_signature = 0x81;
  ASSERT_EQ(WriteAll({Split(CdBuilder().TableBegin())[0], CellWith(0, 70, 720, 2160)}), 0);
  ASSERT_EQ(WriteAll(CdBuilder().PabDefinition(0)), 0);
  // No level's entries were touched by column 70.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&w_->table_state[0]);
  for (size_t i = 0; i < sizeof(w_->table_state); ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(Nodes(Out()).back()->signature, 0xFF82);
}

TEST_F(WriterTest, BorderCarryTakesTheBottomBorderOfTheCellAbove) {
  writer_last_signature = 0x81;
  w_->border_carry = 1;
  Bytes top = CellWith(0, 0, 0, 1440);
  top[10] = 0x80;  // bottom border 2
  Bytes below = CellWith(1, 0, 0, 1440);
  below[10] = 0x10;  // top border 1
  ASSERT_EQ(WriteAll({Split(CdBuilder().TableBegin())[0], top, below}), 0);
  EXPECT_EQ(Nodes(Out()).back()->data[10], 0x20);  // top border 2, others kept
}

TEST_F(WriterTest, DropsAndRecordKinds) {
  ASSERT_EQ(WriteAll(CdBuilder().Text("").Text("").Text("x").Text("")), 0);
  EXPECT_EQ(Nodes(Out()).size(), 3u);
  // The text-properties record is left out while the item's filter is on.
  ASSERT_EQ(Write(Split(CdBuilder().Record(0xFF68, Bytes(12, 0).data(), 12))[0]), 0);
  EXPECT_EQ(Nodes(Out()).size(), 3u);
  // Text and paragraph records of an image-data item are dropped.
  item_->state->image_data = 1;
  ASSERT_EQ(WriteAll(CdBuilder().Text("img").PabReference(2).Begin(kSigText).Paragraph()), 0);
  EXPECT_EQ(Nodes(Out()).size(), 4u);
  item_->state->image_data = 0;
  // An empty run inside a text begin asks for a merge.
  ASSERT_EQ(WriteBeginRecord(kSigText, 0, w_.get()), 0);
  ASSERT_EQ(WriteTextRun("", 0, nullptr, w_.get()), 0);
  EXPECT_EQ(item_->state->merge_request, 1u);
  ASSERT_EQ(WriteEndRecord(kSigText, 0, w_.get()), 0);
  EXPECT_EQ(w_->last_record_kind, kWriterKindTextEnd);
  EXPECT_EQ(w_->inside_text_begin, 0);
}

TEST_F(WriterTest, MarkOptionMarksEverythingWrittenBefore) {
  ASSERT_EQ(WriteAll(CdBuilder().Paragraph().Text("one")), 0);
  w_->mark_option = 1;
  ASSERT_EQ(WriteAll(CdBuilder().PabReference(2)), 0);
  std::vector<cdrecord_info*> n = Nodes(Out());
  ASSERT_EQ(n.size(), 3u);
  EXPECT_TRUE(n[0]->flags & kRecordMarked);
  EXPECT_TRUE(n[1]->flags & kRecordMarked);
  EXPECT_FALSE(n[2]->flags & kRecordMarked);
}

TEST_F(WriterTest, HotspotState) {
  ASSERT_EQ(WriteAll(CdBuilder().PabDefinition(0).PabDefinition(0).HotspotBegin(4, 0, "f")), 0);
  EXPECT_EQ(w_->hotspot_flag, 1);
  EXPECT_EQ(w_->hotspot_pab_id, 1);
  EXPECT_EQ(w_->file_hotspot_open, 1);
  // A V4 file hotspot may open inside a plain one, but not inside another V4 one.
  ASSERT_EQ(WriteAll(CdBuilder().HotspotBegin(10, 0, "g", 0xFFAD)), 0);
  EXPECT_EQ(WriteAll(CdBuilder().HotspotBegin(4, 0, "h", 0xFFAD)), kWriterRefused);
  ASSERT_EQ(WriteAll(CdBuilder().HotspotEnd()), 0);
  EXPECT_EQ(w_->file_hotspot_open + w_->v4_file_hotspot_open + w_->hotspot_flag + w_->link_flag, 0);
  ASSERT_EQ(WriteAll(CdBuilder().UrlHotspot("http://x/")), 0);
  EXPECT_EQ(w_->link_flag, 1);
  ASSERT_EQ(WriteAll(CdBuilder().HotspotEnd().Href(1, "http://y/")), 0);
  EXPECT_EQ(w_->link_flag, 1);
}

TEST_F(WriterTest, NestingStopsAtLevelNine) {
  writer_last_signature = 0x81;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Write(Split(CdBuilder().TableBegin(0, 0, i > 0))[0]), 0);
    ASSERT_EQ(Write(CellWith(0, 0, 0, 1440)), 0);
  }
  EXPECT_EQ(w_->table_level, 9);
}

TEST_F(WriterTest, RecordsLongerThanTheWorkingBufferAreRefused) {
  Bytes big(70000, 0);
  big[0] = 0x99;
  le::PutU32(big.data(), 2, 70000);
  EXPECT_EQ(WriteCDRecord(big.data(), 0x99, 70000, w_.get()), kWriterRecordTooLong);
  EXPECT_EQ(Out()->first, nullptr);
  // A large record that fits opens a new output segment first.
  Bytes large(50000, 0);
  large[0] = 0x7C;
  le::PutU32(large.data(), 2, 50000);
  ASSERT_EQ(WriteCDRecord(large.data(), 0x7C, 50000, w_.get()), 0);
  ASSERT_EQ(Segments(Out()).size(), 2u);
  EXPECT_EQ(Segments(Out())[1]->index, 1);
  EXPECT_EQ(Nodes(Out()).size(), 1u);
  EXPECT_EQ(Nodes(Out())[0]->length, 50000u);
}

TEST_F(WriterTest, Emitters) {
  ASSERT_EQ(WriteColorRecord(0xD2, 0x00332211, 0x0002, w_.get()), 0);
  ASSERT_EQ(WriteCellScopeRecord(0x57, 1, 2, w_.get()), 0);
  ASSERT_EQ(WriteTableLabel(2, "Tab one", 7, w_.get()), 0);
  const uint8_t header[8] = {0, 0, 0, 0, 4, 1, 2, 12};
  ASSERT_EQ(WriteTextRun("hello", 5, header, w_.get()), 0);
  std::vector<cdrecord_info*> n = Nodes(Out());
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(NodeBytes(n[0]), (Bytes{0xD2, 8, 0x03, 0x00, 0x11, 0x22, 0x33, 0}));
  EXPECT_EQ(n[1]->length, 18u);
  EXPECT_EQ(le::U16(n[1]->data, 4), 0x83);
  EXPECT_EQ(le::U32(n[1]->data, 14), 2u);
  EXPECT_EQ(n[2]->length, 140u);
  EXPECT_STREQ(reinterpret_cast<char*>(n[2]->data) + 4, "Tab one");
  EXPECT_EQ(le::U16(n[2]->data, 138), 2);
  EXPECT_EQ(NodeBytes(n[3]), (Bytes{0x85, 0xFF, 13, 0, 4, 1, 2, 12, 'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(WriterTest, RecordListTargetTakesRecordsUnchanged) {
  cdcursor_info cursor{};
  w_->record_target = &cursor;
  Bytes cell = CellWith(7, 3, 0, 1440);
  ASSERT_EQ(Write(cell), 0);  // no table check
  ASSERT_NE(cursor.head, nullptr);
  EXPECT_EQ(NodeBytes(cursor.head), cell);
  EXPECT_EQ(Out()->first, nullptr);
  FreeRecordNode(cursor.head);
}

CdBuilder MixedItem() {
  CdBuilder b;
  b.PabDefinition(1)
      .PabReference(1)
      .Text("Hello ")
      .Text("world", testkit::Font(kFaceRoman, 12, kFontBold))
      .Paragraph()
      .PreTableBegin(2, 2)
      .TableBegin()
      .Cell(0, 0)
      .Text("a")
      .Cell(0, 1)
      .Text("b")
      .Cell(1, 0)
      .Cell(1, 1)
      .TableEnd()
      .Paragraph()
      .UrlHotspot("http://example.com/")
      .Text("link")
      .HotspotEnd()
      .Graphic(3, 10, 10, std::string(300, 'p'));
  return b;
}

TEST_F(WriterTest, LoadedItemRoundTripsThroughTheWriter) {
  const CdBuilder b = MixedItem();
  NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {b.Records()});
  NOTEHANDLE note = Open(id);
  ZeltoRTItem* item = ItemOn(note);
  cdlist_info* loaded = LoadRecordList(item, 0, NULLHANDLE, nullptr);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(Nodes(loaded).size(), b.Count());

  Reset(item, note);
  for (cdrecord_info* n : Nodes(loaded)) ASSERT_EQ(WriteCDRecord(n->data, n->signature, n->length, w_.get()), 0);
  ASSERT_EQ(CloseOutputSegment(w_.get()), 0);
  DestroyRecordList(session_, loaded);
  CommitOutputAndExpectStored(note, id, b.Records());
}

// Records that leave the writer unchanged are not copied: each output node reads the bytes of the node it came from
// (once: a node lent already is copied), the output list takes the loaded list's value copies over, and the item
// written back from it after the loaded list is gone holds the same bytes.
TEST_F(WriterTest, UnchangedRecordsAreLentNotCopied) {
  const CdBuilder b = MixedItem();
  NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {b.Records()});
  NOTEHANDLE note = Open(id);
  ZeltoRTItem* item = ItemOn(note);
  cdlist_info* loaded = LoadRecordList(item, 0, NULLHANDLE, nullptr);
  ASSERT_NE(loaded, nullptr);
  Reset(item, note);
  std::vector<const uint8_t*> sources;
  for (cdrecord_info* n : Nodes(loaded)) {
    sources.push_back(n->data);
    w_->source = n;
    ASSERT_EQ(WriteCDRecord(n->data, n->signature, n->length, w_.get()), 0);
  }
  // The last record once more: it is lent already, so this one is a copy.
  cdrecord_info* last = Nodes(loaded).back();
  w_->source = last;
  ASSERT_EQ(WriteCDRecord(last->data, last->signature, last->length, w_.get()), 0);
  w_->source = nullptr;
  ASSERT_EQ(CloseOutputSegment(w_.get()), 0);
  std::vector<cdrecord_info*> out = Nodes(item->state->output);
  ASSERT_EQ(out.size(), sources.size() + 1);
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i]->data, sources[i]);
    EXPECT_TRUE(out[i]->flags & kRecordBorrowed);
  }
  EXPECT_NE(out.back()->data, sources.back());
  EXPECT_FALSE(out.back()->flags & kRecordBorrowed);

  AdoptValueCopies(item->state->output, loaded);
  DestroyRecordList(session_, loaded);
  RemoveRecordNode(out.back());  // back to one copy of each record
  item->state->output->current = out[out.size() - 2];
  CommitOutputAndExpectStored(note, id, b.Records());
}

// A lent record that the writer changes afterwards (a second paragraph reference folded into the first) gets a copy
// of its own first: the loaded record keeps its bytes.
TEST_F(WriterTest, ALentRecordIsCopiedBeforeTheWriterChangesIt) {
  NOTEID id = SaveNote("Body", TYPE_COMPOSITE, {CdBuilder().PabReference(1).PabReference(2).Records()});
  NOTEHANDLE note = Open(id);
  notes_.push_back(note);
  ZeltoRTItem* item = ItemOn(note);
  cdlist_info* loaded = LoadRecordList(item, 0, NULLHANDLE, nullptr);
  ASSERT_NE(loaded, nullptr);
  std::vector<cdrecord_info*> in = Nodes(loaded);
  ASSERT_EQ(in.size(), 2u);
  Reset(item);
  for (cdrecord_info* n : in) {
    w_->source = n;
    ASSERT_EQ(WriteCDRecord(n->data, n->signature, n->length, w_.get()), 0);
  }
  std::vector<cdrecord_info*> out = Nodes(item->state->output);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(le::U16(out[0]->data, 2), 2);
  EXPECT_NE(out[0]->data, in[0]->data);
  EXPECT_EQ(le::U16(in[0]->data, 2), 1);
  DestroyRecordList(session_, item->state->output);
  item->state->output = nullptr;
  DestroyRecordList(session_, loaded);
}

}  // namespace
}  // namespace cdwriter_test
