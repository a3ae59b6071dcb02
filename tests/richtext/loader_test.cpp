// The item loader: values into segments and record nodes, side records, damaged values, other item types.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "loader_fixture.h"
#include "richtext/writeback.h"
#include "platform/host.h"
#include "platform/records/le.h"
#include "testkit/storebuilder.h"

namespace {

using testkit::CdBuilder;

Bytes B(const std::vector<uint8_t>& v) { return v; }
Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(LoaderListTest, MissingItemLoadsAsAnEmptyList) {
  NOTEID id = SaveNote("Other", TYPE_COMPOSITE, {CdBuilder().Paragraph().Records()});
  NOTEHANDLE note = Open(id);
  notes_.push_back(note);
  cdlist_info* list = Load(ItemOn(note, "Body"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->first, nullptr);
  EXPECT_EQ(list->first_segment, nullptr);
}

TEST_F(LoaderListTest, OddRecordWithoutAZeroPadGetsACopyOfItsOwn) {
  // Text runs of odd length: one whose pad byte in the value is not zero, one that ends the value without a pad,
  // and one with its zero pad; the nodes of the first two own a copy that ends in a zero pad.
  const Bytes dirty = Cat(B(CdBuilder().Text("abc").Records()), {});
  Bytes first = dirty;
  ASSERT_EQ(first.size(), 12u);  // 11 bytes and the pad
  first[11] = 0xEE;
  Bytes value = Cat(Cat(B(CdBuilder().Text("xyz").Records()), first), Bytes(dirty.begin(), dirty.end() - 1));
  ZeltoRTItem* item = RichTextItem({value});
  cdlist_info* list = Load(item);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->load_status, 0);
  std::vector<cdrecord_info*> nodes = Nodes(list);
  ASSERT_EQ(nodes.size(), 3u);
  const struct {
    bool owns;
  } kCases[] = {{false}, {true}, {true}};
  for (size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nodes[i]->length, 11u);
    EXPECT_EQ((nodes[i]->flags & kRecordOwnsData) != 0, kCases[i].owns);
    EXPECT_EQ(nodes[i]->data[11], 0);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(nodes[1]->data) + 8, 3), "abc");
}

TEST_F(LoaderListTest, NullItemOrNameGivesNoList) {
  EXPECT_EQ(LoadRecordList(nullptr, 0, NULLHANDLE, nullptr), nullptr);
  ZeltoRTItem* item = DetachedItem();
  EXPECT_EQ(LoadRecordList(item, 0, NULLHANDLE, nullptr), nullptr);
  EXPECT_EQ(LoadRecordList(item, 0, 7, ""), nullptr);
}

TEST_F(LoaderListTest, ThreeValuesGiveThreeSegmentsWithRunningRecordNumbers) {
  ZeltoRTItem* item = RichTextItem({CdBuilder().Paragraph().Text("one").Records(),
                                    CdBuilder().Paragraph().Text("two").Records(),
                                    CdBuilder().Paragraph().Text("three").Records()});
  cdlist_info* list = Load(item);
  ASSERT_NE(list, nullptr);
  std::vector<const cdsegment_info*> segs = Segments(list);
  ASSERT_EQ(segs.size(), 3u);
  for (uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(segs[i]->index, i);
    EXPECT_EQ(segs[i]->first_record, 2u * i + 1);
    EXPECT_EQ(segs[i]->last_record, 2u * i + 2);
    EXPECT_EQ(le::U16(segs[i]->start, 0), TYPE_COMPOSITE);
  }
  std::vector<cdrecord_info*> nodes = Nodes(list);
  ASSERT_EQ(nodes.size(), 6u);
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i]->number, i + 1);
    // Each node reads its record where it stands in its segment's copy of the value: no second copy.
    const cdsegment_info* seg = segs[i / 2];
    EXPECT_TRUE(nodes[i]->data > seg->start && nodes[i]->data + nodes[i]->length <= seg->start + seg->length);
    EXPECT_EQ(nodes[i]->flags & (kRecordBorrowed | kRecordOwnsData), kRecordBorrowed);
    if (i > 0) {
      EXPECT_EQ(nodes[i]->previous, nodes[i - 1]);
    }
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(nodes[5]->data) + 8, nodes[5]->length - 8), "three");
}

TEST_F(LoaderListTest, OtherItemTypesLoadAsOneTextRun) {
  struct Case {
    NotesItemType type;
    std::string value;
    std::string text;
  } cases[] = {
      {TYPE_TEXT_LIST, testkit::TextListValue({"alpha", "beta", "gamma"}), "alpha;beta;gamma"},
      {TYPE_NUMBER, testkit::NumberValue(42), "42"},
      {TYPE_TEXT, "plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cdlist_info* list = Load(RichTextItem({FromString(c.value)}, c.type));
    ASSERT_NE(list, nullptr);
    std::vector<cdrecord_info*> nodes = Nodes(list);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->signature, kSigText);
    EXPECT_EQ(nodes[0]->number, 1u);
    ASSERT_EQ(nodes[0]->length, c.text.size() + 8);
    EXPECT_EQ(le::U16(nodes[0]->data, 0), kSigText);
    EXPECT_EQ(le::U16(nodes[0]->data, 2), c.text.size() + 8);
    EXPECT_EQ(nodes[0]->data[4], 1);   // the item's default font: face 1, 10 points
    EXPECT_EQ(nodes[0]->data[7], 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(nodes[0]->data) + 8, c.text.size()), c.text);
    ASSERT_EQ(Segments(list).size(), 1u);
    EXPECT_EQ(Segments(list)[0]->length, c.text.size() + 8);
    EXPECT_EQ(Segments(list)[0]->first_record, 1u);
    EXPECT_EQ(Segments(list)[0]->start, nullptr);
  }
}

TEST_F(LoaderListTest, MimePartsInPlaceGiveSegmentsWithoutNodes) {
  ZeltoRTItem* item = RichTextItem({FromString("part one"), FromString("part two")}, TYPE_MIME_PART);
  item->state->container_mode = kContainerMimeInPlace;
  cdlist_info* list = Load(item);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->first, nullptr);
  ASSERT_EQ(Segments(list).size(), 2u);
  EXPECT_EQ(Segments(list)[1]->index, 1);
  EXPECT_EQ(Segments(list)[1]->length, 2u + 8);
}

TEST_F(LoaderListTest, ConvertedTextWritesMultibyteCharactersAsCodes) {
  // LMBCS 0x01 0x28 is the ellipsis, U+2026.
  ZeltoRTItem* item = RichTextItem({CdBuilder().Text(std::string("x\x01\x28y", 4)).Text("plain").Records()});
  cdlist_info* list = Load(item, 1);
  std::vector<cdrecord_info*> nodes = Nodes(list);
  ASSERT_EQ(nodes.size(), 2u);
  ASSERT_NE(nodes[0]->extra, nullptr);
  EXPECT_TRUE(nodes[0]->flags & kRecordOwnsText);
  auto* view = static_cast<cdtextview_info*>(nodes[0]->extra);
  EXPECT_STREQ(view->text, "x&#8230;y");
  EXPECT_EQ(view->length, 9);
  EXPECT_EQ(nodes[1]->extra, nullptr);  // nothing to convert

  // Without the flag no run is converted.
  cdlist_info* plain = Load(item, 0);
  EXPECT_EQ(Nodes(plain)[0]->extra, nullptr);
}

TEST_F(LoaderListTest, GraphicPositions) {
  // Records of 7, 10 and 28 bytes: the graphic ends at offset 2 + 8 + 10 + 28 = 48 of its value.
  Bytes first = CdBuilder()
                    .Record(0x81, Bytes(5, 0).data(), 5)
                    .Record(0x83, Bytes(8, 0).data(), 8)
                    .Record(0x99, Bytes(22, 0).data(), 22)
                    .Text("after")
                    .Records();
  // A graphic that ends its value points at the next segment.
  Bytes second = CdBuilder().Paragraph().Record(0x99, Bytes(22, 0).data(), 22).Records();
  cdlist_info* list = Load(RichTextItem({first, second}));
  std::vector<cdrecord_info*> nodes = Nodes(list);
  ASSERT_EQ(nodes.size(), 6u);
  auto* pos = static_cast<cdgraphicpos_info*>(nodes[2]->extra);
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->offset, 48u);
  EXPECT_EQ(pos->segment, 0);
  EXPECT_EQ(SumRecordLengths(nullptr, Segments(list)[0], nodes[2]), 48);
  auto* last = static_cast<cdgraphicpos_info*>(nodes[5]->extra);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->offset, 30u);   // type word + the graphic's host size
  EXPECT_EQ(last->segment, 2);    // index of its segment + 1
}

TEST_F(LoaderListTest, BitmapHeaderPosition) {
  Bytes value = CdBuilder().Paragraph().Record(0x95, Bytes(32, 0).data(), 32).Paragraph().Records();
  cdlist_info* list = Load(RichTextItem({value}));
  std::vector<cdrecord_info*> nodes = Nodes(list);
  ASSERT_EQ(nodes.size(), 3u);
  auto* pos = static_cast<cdbitmappos_info*>(nodes[1]->extra);
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->offset, 4u);  // type word + the 2-byte paragraph
  EXPECT_EQ(pos->segment, 0);
}

TEST_F(LoaderListTest, TablesNestedElevenDeep) {
  CdBuilder b;
  b.PreTableBegin(1, 2).TableBegin().Cell(0, 0);
  testkit::CellSpec cell;
  for (int depth = 2; depth <= 11; ++depth) b.TableBegin(0, 0, true).Cell(cell, true);
  b.TableEnd(true);                    // ends the eleventh table
  cell.column = 1;
  b.Cell(cell, true);                  // a cell of the tenth table
  for (int depth = 10; depth >= 2; --depth) b.TableEnd(true);
  b.TableEnd();
  b.Cell(testkit::CellSpec{}, true);   // a nested cell outside any table
  cdlist_info* list = Load(RichTextItem({b.Records()}));
  std::vector<cdrecord_info*> n = Nodes(list);
  ASSERT_EQ(n.size(), 1u + 22 + 1 + 1 + 10 + 1);
  // Node 0 is the pre-table record; table k begins at node 2k - 1, its cell follows.
  auto owner = [&](size_t i) { return static_cast<cdcellowner_info*>(n[i]->extra); };
  ASSERT_NE(owner(2), nullptr);
  EXPECT_EQ(owner(2)->table_begin, n[1]);
  EXPECT_EQ(owner(2)->pretable, n[0]);
  EXPECT_EQ(owner(4)->table_begin, n[3]);
  EXPECT_EQ(owner(4)->pretable, nullptr);
  EXPECT_EQ(owner(22)->table_begin, n[21]);  // the eleventh table, held at depth 10
  EXPECT_EQ(owner(24)->table_begin, n[17]);  // after it ends: the ninth table's begin
  auto* size = static_cast<cdtablesize_info*>(n[1]->extra);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->rows, 1);
  EXPECT_EQ(size->columns, 1);
  EXPECT_EQ(static_cast<cdtablesize_info*>(n[17]->extra)->columns, 2);
  cdrecord_info* outside = n.back();
  EXPECT_EQ(outside->extra, nullptr);
  EXPECT_EQ(outside->signature, kSigTableCell);
}

TEST_F(LoaderListTest, ShortCellGetsNoOwnerRecord) {
  Bytes value = CdBuilder().TableBegin().Raw({0xA4, 0x02}).Cell(0, 0).TableEnd().Records();
  cdlist_info* list = Load(RichTextItem({value}));
  std::vector<cdrecord_info*> n = Nodes(list);
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[1]->length, 2u);
  EXPECT_EQ(n[1]->extra, nullptr);
  EXPECT_NE(n[2]->extra, nullptr);
}

TEST_F(LoaderListTest, DamagedValuesKeepTheRecordsBeforeTheDamage) {
  std::string product = session_->product_name;
  // Invalid first record: length 1.
  ZeltoRTItem* item = RichTextItem({B({0x81, 0x01, 0x81, 0x02}), CdBuilder().Text("later").Records()});
  cdlist_info* list = Load(item);
  EXPECT_EQ(CountLogStartingWith(product + ": Invalid rich text record #0 of length 1 in NoteID=" +
                                 std::to_string(item->note_id)), 1u);
  EXPECT_EQ(CountLogContaining(": Invalid rich text record #0 of length 1"), 1u);
  // The line names the damage and nothing else: no status text of a file or an entry follows it.
  const std::string invalidLine =
      product + ": Invalid rich text record #0 of length 1 in NoteID=" + std::to_string(item->note_id);
  EXPECT_EQ(std::count(LogLines().begin(), LogLines().end(), invalidLine), 1) << ::testing::PrintToString(LogLines());
  EXPECT_EQ(Signatures(list), (std::vector<uint16_t>{kSigText}));  // the next value is still read
  ClearCaptures();

  // A record longer than the rest of its value.
  Bytes corrupt = Cat(CdBuilder().Paragraph().Text("kept").Records(), B({0x85, 0xFF, 200, 0, 'x', 'y'}));
  item = RichTextItem({corrupt, CdBuilder().Paragraph().Records()});
  list = Load(item);
  EXPECT_EQ(CountLogStartingWith(product + ": Corrupt rich text record #2 of length 200 in NoteID=" +
                                 std::to_string(item->note_id)), 1u);
  const std::string corruptLine =
      product + ": Corrupt rich text record #2 of length 200 in NoteID=" + std::to_string(item->note_id);
  EXPECT_EQ(std::count(LogLines().begin(), LogLines().end(), corruptLine), 1) << ::testing::PrintToString(LogLines());
  EXPECT_EQ(Signatures(list), (std::vector<uint16_t>{0x81, kSigText, 0x81}));
  ClearCaptures();

  // A zero record ends reading in the first value; in a later value only that value.
  Bytes zero = Cat(CdBuilder().Paragraph().Records(), B({0x85, 0xFF, 0, 0}));
  list = Load(RichTextItem({zero, CdBuilder().Text("never").Records()}));
  EXPECT_EQ(Signatures(list), (std::vector<uint16_t>{0x81}));
  list = Load(RichTextItem({CdBuilder().Paragraph().Records(), zero, CdBuilder().Text("read").Records()}));
  EXPECT_EQ(Signatures(list), (std::vector<uint16_t>{0x81, 0x81, kSigText}));
  EXPECT_EQ(CountLogContaining("rich text record"), 0u);
}

TEST_F(LoaderListTest, OversizedRecordIsCutAndEndsReading) {
  Bytes big = Cat(CdBuilder().Paragraph().Records(), B({0x99, 0x00, 0x70, 0x11, 0x01, 0x00, 1, 2}));
  cdlist_info* list = Load(RichTextItem({big, CdBuilder().Text("after").Records()}));
  EXPECT_TRUE(LogHas("Truncating record of type 153 greater than 64K in size to 64894 bytes "));
  EXPECT_EQ(Signatures(list), (std::vector<uint16_t>{0x81}));
  uint32_t length = 0;
  uint16_t signature = 0;
  EXPECT_EQ(ReadRecordHeader(B({0x99, 0x00, 0x70, 0x11, 0x01, 0x00}).data(), &length, &signature), 265);
  EXPECT_EQ(length, 64894u);
  EXPECT_EQ(signature, 0x99);
}

TEST_F(LoaderListTest, TracedLoadReadsEveryShapeAsTheQuietOne) {
  // A traced load (DebugLevel above 3) reads and logs record by record; the quiet one must give the same list for
  // values of every shape: runs of plain records over several arena chunks, records with side records or a copy of
  // their own between them, all three header forms, damage and stray tails after plain records.
  Bytes many;
  for (int i = 0; i < 800; ++i) many = Cat(many, CdBuilder().Paragraph().Text("word").Records());
  Bytes dirty = CdBuilder().Text("abc").Records();
  dirty.back() = 0xEE;
  Bytes unpadded = CdBuilder().Text("xyz").Records();
  unpadded.pop_back();
  const Bytes forms = Cat(B({0x81, 0x02, 0x83, 0xFF, 0x06, 0x00, 1, 2, 0x86, 0x00, 0x08, 0, 0, 0, 3, 4}),
                          CdBuilder().Paragraph().Records());
  const Bytes table = CdBuilder().PreTableBegin(1, 1).TableBegin().Cell(0, 0).Text("in").TableEnd()
                          .Cell(testkit::CellSpec{}, true).Records();
  const Bytes pictures = CdBuilder().Paragraph().Record(0x99, Bytes(22, 0).data(), 22)
                             .Record(0x95, Bytes(32, 0).data(), 32).Text("after").Records();
  const Bytes plain = CdBuilder().Paragraph().Text("ab").Paragraph().Records();
  const std::vector<std::vector<Bytes>> shapes = {
      {many, Cat(table, many), Cat(many, pictures)},
      {Cat(Cat(plain, dirty), plain), Cat(plain, unpadded), forms},
      {Cat(plain, B({0x85, 0xFF, 200, 0, 'x', 'y'})), Cat(plain, B({0x85, 0xFF, 0, 0})), plain},
      {Cat(plain, B({0x81, 0x01, 0x81, 0x02})), Cat(plain, B({0x99, 0x00, 0x70, 0x11, 0x01, 0x00, 1, 2})), plain},
      {Cat(plain, B({0x12})), Cat(plain, B({0x85, 0xFF, 0x10})), Cat(plain, B({0x99, 0x00, 0x20, 0x00, 0x00}))},
  };
  for (size_t k = 0; k < shapes.size(); ++k) {
    SCOPED_TRACE(k);
    ZeltoRTItem* item = RichTextItem(shapes[k]);
    DebugLevel = 4;
    cdlist_info* traced = Load(item);
    DebugLevel = 0;
    cdlist_info* quiet = Load(item);
    ASSERT_NE(traced, nullptr);
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(quiet->load_status, traced->load_status);
    EXPECT_EQ(quiet->load_records, traced->load_records);
    EXPECT_EQ(quiet->load_value, traced->load_value);
    const std::vector<const cdsegment_info*> ts = Segments(traced), qs = Segments(quiet);
    ASSERT_EQ(qs.size(), ts.size());
    for (size_t i = 0; i < qs.size(); ++i) {
      EXPECT_EQ(qs[i]->first_record, ts[i]->first_record) << i;
      EXPECT_EQ(qs[i]->last_record, ts[i]->last_record) << i;
    }
    const std::vector<cdrecord_info*> tn = Nodes(traced), qn = Nodes(quiet);
    ASSERT_EQ(qn.size(), tn.size());
    EXPECT_EQ(quiet->current, qn.empty() ? nullptr : qn.back());
    auto offset = [](const std::vector<const cdsegment_info*>& segs, const cdrecord_info* n) -> long {
      for (const cdsegment_info* s : segs) {
        if (n->data >= s->start && n->data < s->start + s->length) return n->data - s->start;
      }
      return -1;  // a copy of its own
    };
    for (size_t i = 0; i < qn.size(); ++i) {
      SCOPED_TRACE(i);
      const cdrecord_info* q = qn[i];
      const cdrecord_info* t = tn[i];
      ASSERT_EQ(q->signature, t->signature);
      ASSERT_EQ(q->length, t->length);
      ASSERT_EQ(q->number, i + 1);
      ASSERT_EQ(q->flags, t->flags);
      ASSERT_EQ(q->previous, i == 0 ? nullptr : qn[i - 1]);
      ASSERT_EQ(NodeBytes(q), NodeBytes(t));
      ASSERT_EQ(offset(qs, q), offset(ts, t));
      if (q->length & 1u) ASSERT_EQ(q->data[q->length], 0);
      ASSERT_EQ(q->extra == nullptr, t->extra == nullptr);
      if (q->signature == kSigGraphic || q->signature == kSigBitmapHeader) {
        const auto* qp = static_cast<const cdgraphicpos_info*>(q->extra);
        const auto* tp = static_cast<const cdgraphicpos_info*>(t->extra);
        ASSERT_EQ(qp->offset, tp->offset);
        ASSERT_EQ(qp->segment, tp->segment);
      }
    }
  }
}

TEST(RecordHeader, ThreeForms) {
  struct Case {
    Bytes bytes;
    NotesStatus status;
    uint32_t length;
    uint16_t signature;
  } cases[] = {
      {{0x81, 0x02}, 0, 2, 0x81},                          // byte form
      {{0x85, 0xFF, 0x0C, 0x00}, 0, 12, 0xFF85},           // word form
      {{0x99, 0x00, 0x1C, 0x00, 0x00, 0x00}, 0, 28, 0x99}, // long form
      {{0x85, 0xFF, 0x00, 0x00}, 546, 0, 0},               // length 0
      {{0x00, 0x00, 0x08, 0x00, 0x00, 0x00}, 546, 0, 0},   // signature 0
      {{0x99, 0x00, 0x7E, 0xFD, 0x00, 0x00}, 0, 64894, 0x99},
  };
  for (const Case& c : cases) {
    uint32_t length = 0;
    uint16_t signature = 0;
    EXPECT_EQ(ReadRecordHeader(c.bytes.data(), &length, &signature), c.status);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(signature, c.signature);
    EXPECT_EQ(RecordHeaderSize(c.bytes.data()), c.bytes.size());
  }
}

TEST_F(LoaderListTest, StrayTailBytesEndTheValueCleanly) {
  // Tails of 1 to 5 bytes after the last record; a header start whose form needs more bytes than are left.
  const Bytes tails[] = {{0x12},
                         {0x85, 0xFF},
                         {0x85, 0xFF, 0x10},
                         {0x99, 0x00},
                         {0x99, 0x00, 0x20, 0x00},
                         {0x99, 0x00, 0x20, 0x00, 0x00}};
  for (const Bytes& tail : tails) {
    SCOPED_TRACE(tail.size());
    Bytes value = Cat(CdBuilder().Paragraph().Text("ab").Records(), tail);
    cdlist_info* list = Load(RichTextItem({value, CdBuilder().Paragraph().Records()}));
    EXPECT_EQ(Signatures(list), (std::vector<uint16_t>{0x81, kSigText, 0x81}));
  }
  // A last record of odd length without its pad byte is read to its end.
  Bytes odd = CdBuilder().Text("abc").Records();
  odd.pop_back();
  cdlist_info* list = Load(RichTextItem({odd}));
  ASSERT_EQ(Nodes(list).size(), 1u);
  EXPECT_EQ(Nodes(list)[0]->length, 11u);
  EXPECT_EQ(CountLogContaining("rich text record"), 0u);
}

TEST_F(LoaderListTest, ExplicitNoteAndName) {
  NOTEID id = SaveNote("Other", TYPE_COMPOSITE, {CdBuilder().Paragraph().Paragraph().Records()});
  NOTEHANDLE note = Open(id);
  notes_.push_back(note);
  ZeltoRTItem* item = RichTextItem({CdBuilder().Paragraph().Records()});
  cdlist_info* list = LoadRecordList(item, 0, note, "Other");
  lists_.push_back(list);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->note, note);
  EXPECT_STREQ(list->item_name, "Other");
  EXPECT_EQ(Nodes(list).size(), 2u);
}

}  // namespace

namespace {

// Values of a large item: `count` values of paragraphs with distinct texts, about 40 KB each.
std::vector<Bytes> LargeValues(int count) {
  std::vector<Bytes> values;
  for (int v = 0; v < count; ++v) {
    CdBuilder b;
    for (int i = 0; i < 700; ++i) b.Paragraph().Text("value " + std::to_string(v) + ", paragraph " + std::to_string(i) +
                                                     " of ordinary text in a large item");
    values.push_back(b.Records());
  }
  return values;
}

Bytes Joined(const std::vector<Bytes>& values, size_t skip) {
  Bytes all;
  for (const Bytes& v : values) all.insert(all.end(), v.begin() + static_cast<long>(skip), v.end());
  return all;
}

}  // namespace

TEST_F(LoaderListTest, LargeItemIsHeldOnceAndItsValuesAreReadAgainFromTheFile) {
  struct Case {
    int values;
    bool given_up;  // the note gives up its blocks once the list has its copies
  } cases[] = {{1, false}, {8, true}, {12, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    const std::vector<Bytes> values = LargeValues(c.values);
    ZeltoRTItem* item = RichTextItem(values);
    std::vector<NotesBlockRef> blocks;  // the note's value blocks before the load
    NotesBlockRef at{}, value{};
    for (NotesStatus st = NotesGetItemInfo(item->note, "Body", &at, nullptr, &value, nullptr); st == NOERROR;
         st = NotesGetNextItemInfo(item->note, at, "Body", &at, nullptr, &value, nullptr)) {
      blocks.push_back(value);
    }
    ASSERT_EQ(blocks.size(), values.size());
    cdlist_info* list = Load(item);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->load_status, 0u);
    for (const NotesBlockRef& b : blocks) {
      // Given up, the block is no longer the note's: the list took it over as the copy of its value.
      bool listHolds = false;
      for (const cdsegment_info* seg : Segments(list)) listHolds = listHolds || seg->handle == b.pool;
      EXPECT_EQ(listHolds, c.given_up) << "a value given up is held by the list, once";
      const void* p = listHolds ? nullptr : NotesLockHandle(b.pool);
      EXPECT_EQ(p == nullptr, c.given_up) << "the note holds its value block only while the list has no copy";
      if (p != nullptr) NotesUnlockHandle(b.pool);
    }
    // The list reads every record from its own copies; the note answers the same values as before.
    Bytes records;
    for (cdrecord_info* n : Nodes(list)) {
      records.insert(records.end(), n->data, n->data + n->length + (n->length & 1u));
    }
    EXPECT_EQ(records, Joined(values, 0));
    const std::vector<Bytes> again = Values(item->note, "Body");
    ASSERT_EQ(again.size(), values.size());
    EXPECT_EQ(Joined(again, 2), Joined(values, 0));

    // Written back over the item and saved: the stored records are the loaded ones.
    cdlist_info* second = LoadRecordList(item, 0, NULLHANDLE, nullptr);
    ASSERT_NE(second, nullptr);
    item->state->loaded = second;
    ASSERT_EQ(item->Commit(), 0);
    NOTEID id = 0;
    NotesGetNoteHeader(item->note, kNoteFieldId, &id);
    ASSERT_EQ(NotesUpdateNote(item->note, kUpdateForce), NOERROR);
    EXPECT_EQ(Joined(StoredValues(db_, id, "Body"), 2), Joined(values, 0));
    FreeLists();
  }
}

namespace {

std::vector<DHANDLE> g_taken;     // the value blocks the list took over from the note
std::vector<size_t> g_liveTaken;  // how many of them were still live at each append
void CountLiveBlocks(void*) {
  size_t live = 0;
  for (DHANDLE h : g_taken) live += NotesHandleSize(h) != 0 ? 1 : 0;
  g_liveTaken.push_back(live);
}

// One value of a table (2 rows of 2 cells, with a pre-table record) and paragraphs after it, about 40 KB; the
// texts carry the value's number.
Bytes TableAndParagraphs(int v) {
  CdBuilder b;
  b.PreTableBegin(2, 2).TableBegin();
  for (uint8_t r = 0; r < 2; ++r)
    for (uint8_t c = 0; c < 2; ++c) b.Cell(r, c).Text("cell " + std::to_string(v));
  b.TableEnd();
  for (int p = 0; p < 1000; ++p) b.Paragraph().Text("value " + std::to_string(v) + " paragraph " + std::to_string(p));
  return b.Records();
}

// Values of TableAndParagraphs, as many as make at least `bytes` in all.
std::vector<Bytes> TablesAndParagraphsOf(size_t bytes) {
  std::vector<Bytes> values;
  size_t made = 0;
  for (int v = 0; made < bytes; ++v) {
    values.push_back(TableAndParagraphs(v));
    made += values.back().size();
  }
  return values;
}

}  // namespace

TEST_F(LoaderListTest, LargeItemWrittenBackFromTheNotesOwnBlocks) {
  // A large item's list reads its records in the blocks the note handed over; the write-back gives each one back
  // once its records are written, and whatever happens every block is freed once and the file stays whole.
  const std::vector<Bytes> values = LargeValues(10);
  struct Case {
    int fail_at;
    NotesStatus expected;
  } cases[] = {{0, 0}, {1, ERR_MEMORY}, {4, ERR_MEMORY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    ZeltoRTItem* item = RichTextItem(values);
    cdlist_info* list = LoadRecordList(item, 0, NULLHANDLE, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->load_status, 0u);
    std::vector<DHANDLE> taken;
    for (const cdsegment_info* seg : Segments(list)) taken.push_back(seg->handle);
    ASSERT_EQ(taken.size(), values.size());
    for (DHANDLE h : taken) ASSERT_NE(h, NULLHANDLE) << "no copy of the value";
    // Something else changes in the note too: the save writes it with the item.
    ASSERT_EQ(NotesSetItemText(item->note, "Subject", "written back", 0xFFFF), NOERROR);

    g_taken = taken;
    g_liveTaken.clear();
    HostWatchItemAppend(&CountLiveBlocks, nullptr);
    HostFailItemAppend(static_cast<uint32_t>(c.fail_at), ERR_MEMORY);  // 0: none fails
    item->state->loaded = list;
    EXPECT_EQ(item->Commit(), c.expected);
    HostFailItemAppend(0, 0);
    HostWatchItemAppend(nullptr, nullptr);
    for (DHANDLE h : taken) EXPECT_EQ(NotesLockHandle(h), nullptr) << "every block taken over is freed";
    // Each block goes as soon as its records are written: fewer and fewer are live at each new value.
    ASSERT_FALSE(g_liveTaken.empty());
    EXPECT_LT(g_liveTaken.front(), taken.size());
    for (size_t k = 1; k < g_liveTaken.size(); ++k) EXPECT_LT(g_liveTaken[k], g_liveTaken[k - 1]) << k;
    NOTEID id = 0;
    NotesGetNoteHeader(item->note, kNoteFieldId, &id);
    // A write-back that failed left the note's item as it was: the save stores that, with the other change.
    EXPECT_EQ(item->Save(), 0);
    // Stored: the same records, packed into the write-back's values; after a failure, the item as it was.
    const std::vector<Bytes> stored = StoredValues(db_, id, "Body");
    EXPECT_EQ(Joined(stored, 2), Joined(values, 0));
    if (c.expected != 0) EXPECT_EQ(stored.size(), values.size());
    char subject[64] = {};
    NOTEHANDLE check = Open(id);
    NotesGetItemText(check, "Subject", subject, sizeof subject);
    NotesCloseNote(check);
    EXPECT_STREQ(subject, "written back");
  }
}

namespace {

// Paragraphs of texts of odd and even lengths, packed into values the way the write-back packs them: a value is
// closed before a record that would take it (type word included) beyond 49,022 bytes. About 360 KB in 8 values.
std::vector<Bytes> ValuesAsTheWriterCutsThem() {
  std::vector<Bytes> values(1);
  for (int i = 0; i < 12000; ++i) {
    for (const Bytes& r : {CdBuilder().Paragraph().Records(),
                           CdBuilder().Text("paragraph " + std::to_string(i) + (i % 2 ? " odd" : " even")).Records()}) {
      if (values.back().size() > 2 && 2 + values.back().size() + r.size() > 49022) values.emplace_back();
      values.back().insert(values.back().end(), r.begin(), r.end());
    }
  }
  return values;
}

}  // namespace

namespace {

// The node of the list that reads the given record of the given value (both counted from 0), or null.
cdrecord_info* NodeOfValue(cdlist_info* list, size_t value, size_t record) {
  const cdsegment_info* seg = list->first_segment;
  for (size_t k = 0; k < value && seg != nullptr; ++k) seg = seg->next;
  if (seg == nullptr) return nullptr;
  cdrecord_info* n = list->first;
  while (n != nullptr && n->data != seg->start + 2) n = n->next;
  for (size_t k = 0; k < record && n != nullptr; ++k) n = n->next;
  return n;
}

}  // namespace

TEST_F(LoaderListTest, LargeItemWrittenBackAsItWasReadKeepsItsBlocks) {
  // The leading values a large item was read from are the values its write-back would make as long as the list
  // still reads each of their records where it lies: the note then takes those very blocks back, and the records
  // from the first value that differs on are written anew. Either way the stored item is what the records say,
  // and every block is freed once (checked builds).
  const std::vector<Bytes> values = ValuesAsTheWriterCutsThem();
  ASSERT_EQ(values.size(), 8u);
  struct Case {
    const char* what;
    void (*change)(cdlist_info*);  // applied to the loaded list before the commit; null: none
    size_t kept;                   // leading values whose blocks the note takes back
    int fail_at;                   // the append of this number fails; 0: none
  };
  const Case cases[] = {
      {"unchanged", nullptr, 100, 0},
      {"a byte changed in place", [](cdlist_info* l) { NodeOfValue(l, 2, 3)->data[9] ^= 0x20; }, 100, 0},
      {"the first record removed", [](cdlist_info* l) { l->first = RemoveRecordNode(l->first); }, 0, 0},
      {"a record of the fourth value copied",
       [](cdlist_info* l) { ASSERT_TRUE(OwnRecordBytes(NodeOfValue(l, 3, 5))); }, 3, 0},
      {"a record removed from the last value",
       [](cdlist_info* l) {
         cdrecord_info* n = NodeOfValue(l, 7, 1);
         if (n->next != nullptr) RemoveRecordNode(n->next);
       },
       7, 0},
      {"the third value fails", nullptr, 100, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZeltoRTItem* item = RichTextItem(values);
    NOTEID id = 0;
    NotesGetNoteHeader(item->note, kNoteFieldId, &id);
    cdlist_info* list = LoadRecordList(item, 0, NULLHANDLE, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->load_status, 0u);
    std::vector<DHANDLE> taken;
    for (const cdsegment_info* seg : Segments(list)) taken.push_back(seg->handle);
    ASSERT_EQ(taken.size(), values.size());
    for (DHANDLE h : taken) ASSERT_NE(h, NULLHANDLE);
    if (c.change != nullptr) c.change(list);
    Bytes expected;  // the records as the list holds them, with zero pad bytes
    for (const cdrecord_info* n = list->first; n != nullptr; n = n->next) {
      expected.insert(expected.end(), n->data, n->data + n->length);
      if (n->length & 1u) expected.push_back(0);
    }

    HostFailItemAppend(static_cast<uint32_t>(c.fail_at), ERR_MEMORY);
    item->state->loaded = list;
    EXPECT_EQ(item->Commit(), c.fail_at != 0 ? ERR_MEMORY : 0);
    HostFailItemAppend(0, 0);
    if (c.fail_at == 0) {
      // The item's values: the list's blocks, then new ones.
      NotesBlockRef at{}, value{};
      size_t k = 0;
      for (NotesStatus st = NotesGetItemInfo(item->note, "Body", &at, nullptr, &value, nullptr); st == NOERROR;
           st = NotesGetNextItemInfo(item->note, at, "Body", &at, nullptr, &value, nullptr), ++k) {
        EXPECT_EQ(k < taken.size() && value.pool == taken[k], k < c.kept) << k;
      }
    }
    EXPECT_EQ(item->Save(), 0) << "a write-back that failed left the note's item as it was";
    const std::vector<Bytes> stored = StoredValues(db_, id, "Body");
    if (c.fail_at != 0) {
      EXPECT_EQ(Joined(stored, 2), Joined(values, 0)) << "the stored item stays as it was";
      continue;
    }
    EXPECT_EQ(Joined(stored, 2), expected);
    // The values the note took back keep their bytes (with the change made in place), the rest as the writer cut.
    for (size_t k = 0; k < std::min(c.kept, stored.size()); ++k) EXPECT_EQ(stored[k].size(), values[k].size() + 2);
  }
}

TEST_F(LoaderListTest, OutputOfARunReadingTheLoadedCopiesKeepsTheirBlocks) {
  // A changing run's output list reads the records it left alone where the walked list read them (nodes lent from
  // it) and takes the walked list's copies over: its write-back gives the note those blocks back as well, up to the
  // first value the run changed; the rest is written anew.
  const std::vector<Bytes> values = ValuesAsTheWriterCutsThem();
  ASSERT_EQ(values.size(), 8u);
  ZeltoRTItem* item = RichTextItem(values);
  NOTEID id = 0;
  NotesGetNoteHeader(item->note, kNoteFieldId, &id);
  cdlist_info* walked = LoadRecordList(item, 0, NULLHANDLE, nullptr);
  ASSERT_NE(walked, nullptr);
  std::vector<DHANDLE> taken;
  for (const cdsegment_info* seg : Segments(walked)) taken.push_back(seg->handle);
  // The output: every record lent from the walked list but one of the sixth value, which the run rewrote.
  const cdrecord_info* changed = NodeOfValue(walked, 5, 7);
  ASSERT_NE(changed, nullptr);
  auto* output = static_cast<cdlist_info*>(TrackedAlloc(session_, __LINE__, "rttest", sizeof(cdlist_info), 1));
  output->note = walked->note;
  output->item_name = walked->item_name;
  Bytes expected;
  cdrecord_info* last = nullptr;
  for (cdrecord_info* n = walked->first; n != nullptr; n = n->next) {
    Bytes record(n->data, n->data + n->length);
    if (n == changed) record[n->length - 1] ^= 0x20;
    cdrecord_info* out = n == changed ? NewArenaRecordNode(record.data(), n->signature, n->length)
                                      : NewLentRecordNode(n);
    ASSERT_NE(out, nullptr);
    out->previous = last;
    if (last != nullptr) last->next = out;
    else output->first = out;
    last = out;
    expected.insert(expected.end(), record.begin(), record.end());
    if (record.size() & 1) expected.push_back(0);
  }
  AdoptValueCopies(output, walked);
  DestroyRecordList(session_, walked);
  item->state->loaded = output;
  ASSERT_EQ(item->Commit(), 0);
  NotesBlockRef at{}, value{};
  size_t k = 0;
  for (NotesStatus st = NotesGetItemInfo(item->note, "Body", &at, nullptr, &value, nullptr); st == NOERROR;
       st = NotesGetNextItemInfo(item->note, at, "Body", &at, nullptr, &value, nullptr), ++k) {
    EXPECT_EQ(k < taken.size() && value.pool == taken[k], k < 5) << k;
  }
  ASSERT_EQ(item->Save(), 0);
  EXPECT_EQ(Joined(StoredValues(db_, id, "Body"), 2), expected);
}

TEST_F(LoaderListTest, ItemOfManyMegabytesIsReadWholeWithItsSideRecords) {
  // Over 16 MB of values: the nodes come from the record arena's large chunks. Every record, every link and every
  // side record is as for a small item, and a node without a side record has none. Read a second time, on
  // another thread, from the memory the first list's end kept (its old links and side records in it).
  const std::vector<Bytes> values = TablesAndParagraphsOf(17u << 20);
  ZeltoRTItem* item = RichTextItem(values);
  ReadWholeWithSideRecords(item, values);
  EXPECT_GE(HostKeptMemory(), 8u << 20);
  std::thread other([&] { ReadWholeWithSideRecords(item, values); });
  other.join();
}

void LoaderListTest::ReadWholeWithSideRecords(ZeltoRTItem* item, const std::vector<Bytes>& values) {
  cdlist_info* list = Load(item);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->load_status, 0u);
  EXPECT_EQ(Segments(list).size(), values.size());

  Bytes records;
  size_t tables = 0, cells = 0, count = 0;
  const cdrecord_info* previous = nullptr;
  const cdrecord_info* pretable = nullptr;
  const cdrecord_info* begin = nullptr;
  for (const cdrecord_info* n = list->first; n != nullptr; n = n->next) {
    ++count;
    ASSERT_EQ(n->previous, previous);
    ASSERT_EQ(n->number, count);
    ASSERT_EQ(n->flags, kRecordBorrowed);
    records.insert(records.end(), n->data, n->data + n->length + (n->length & 1u));
    if (n->signature == kSigPreTableBegin) {
      pretable = n;
      ASSERT_EQ(n->extra, nullptr);
    } else if (n->signature == kSigTableBegin) {
      begin = n;
      ++tables;
      const auto* size = static_cast<const cdtablesize_info*>(n->extra);
      ASSERT_NE(size, nullptr);
      ASSERT_EQ(size->rows, 2);
      ASSERT_EQ(size->columns, 2);
    } else if (n->signature == kSigTableCell) {
      ++cells;
      const auto* owner = static_cast<const cdcellowner_info*>(n->extra);
      ASSERT_NE(owner, nullptr);
      ASSERT_EQ(owner->table_begin, begin);
      ASSERT_EQ(owner->pretable, pretable);
    } else {
      ASSERT_EQ(n->extra, nullptr) << count;
    }
    previous = n;
  }
  EXPECT_EQ(list->current, previous);
  EXPECT_EQ(tables, values.size());
  EXPECT_EQ(cells, 4 * values.size());
  EXPECT_EQ(records, Joined(values, 0));
  FreeLists();
}

namespace {

// A node of the general heap with its record in its own allocation.
cdrecord_info* HeapNode(uint16_t signature) {
  auto* node = static_cast<cdrecord_info*>(std::calloc(1, sizeof(cdrecord_info) + 8));
  InitRecordNodeWithBuffer(node, signature, 6, 8);
  node->data[0] = static_cast<uint8_t>(signature);
  return node;
}

}  // namespace

TEST_F(LoaderListTest, ALargeListIsFreedWholeAfterAnyChange) {
  // A list read from a large item is freed with whatever was done to it since: every node freed once, nothing else
  // freed (the sanitizers watch for leaks, double frees and reads of freed memory), nodes made before and after the
  // read still whole afterwards.
  const std::vector<Bytes> values = TablesAndParagraphsOf(2u << 20);
  ZeltoRTItem* item = RichTextItem(values);
  using Change = void (*)(cdlist_info*, std::vector<cdrecord_info*>&, cdrecord_info*&);
  struct Case {
    const char* name;
    Change change;
  } cases[] = {
      {"unchanged", [](cdlist_info*, std::vector<cdrecord_info*>&, cdrecord_info*&) {}},
      {"a node removed and freed",
       [](cdlist_info*, std::vector<cdrecord_info*>& n, cdrecord_info*&) { RemoveRecordNode(n[n.size() / 2]); }},
      {"the first node removed and freed",
       [](cdlist_info* l, std::vector<cdrecord_info*>&, cdrecord_info*&) { l->first = RemoveRecordNode(l->first); }},
      {"the last node unlinked and deleted",
       [](cdlist_info*, std::vector<cdrecord_info*>& n, cdrecord_info*&) {
         n[n.size() - 2]->next = nullptr;
         DeleteRecordNode(n.back(), 1);
       }},
      {"a heap node inserted in the middle",
       [](cdlist_info*, std::vector<cdrecord_info*>& n, cdrecord_info*&) {
         InsertRecordNodeAfter(n[n.size() / 3], HeapNode(0x81));
       }},
      {"a heap node linked behind the last by hand",
       [](cdlist_info*, std::vector<cdrecord_info*>& n, cdrecord_info*&) {
         cdrecord_info* node = HeapNode(0x81);
         n.back()->next = node;
         node->previous = n.back();
       }},
      {"a heap node linked before the first by hand",
       [](cdlist_info* l, std::vector<cdrecord_info*>&, cdrecord_info*&) {
         cdrecord_info* node = HeapNode(0x81);
         node->next = l->first;
         l->first->previous = node;
         l->first = node;
       }},
      {"records appended at a cursor in the middle",
       [](cdlist_info*, std::vector<cdrecord_info*>& n, cdrecord_info*&) {
         cdcursor_info cursor{};
         cursor.insertion = n[10];
         const uint8_t record[4] = {0x81, 0, 4, 0};
         for (int i = 0; i < 3; ++i) ASSERT_EQ(AppendRecordNode(record, 0x81, sizeof record, &cursor), 0);
       }},
      {"a node given bytes of its own",
       [](cdlist_info*, std::vector<cdrecord_info*>& n, cdrecord_info*&) { ASSERT_TRUE(OwnRecordBytes(n[5])); }},
      {"a node reading the bytes of another linked in",
       [](cdlist_info*, std::vector<cdrecord_info*>& n, cdrecord_info*& kept) {
         // The source, made after the read, owns bytes of the arena: the lent node holds them as long as it lives.
         kept = NewArenaRecordNode(n[7]->data, n[7]->signature, n[7]->length);
         cdrecord_info* lent = NewLentRecordNode(kept);
         ASSERT_NE(lent, nullptr);
         InsertRecordNodeAfter(n[7], lent);
       }},
  };
  const uint8_t record[6] = {0x81, 0, 6, 0, 1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cdrecord_info* before = NewArenaRecordNode(record, 0x81, sizeof record);
    cdlist_info* list = LoadRecordList(item, 0, NULLHANDLE, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->load_status, 0u);
    cdrecord_info* after = NewArenaRecordNode(record, 0x81, sizeof record);
    std::vector<cdrecord_info*> nodes = Nodes(list);
    ASSERT_GT(nodes.size(), 100000u);
    cdrecord_info* kept = nullptr;
    c.change(list, nodes, kept);
    DestroyRecordList(session_, list);
    for (cdrecord_info* n : {before, after}) {
      EXPECT_EQ(std::memcmp(n->data, record, sizeof record), 0);
      FreeRecordNode(n);
    }
    if (kept != nullptr) FreeRecordNode(kept);
  }
}
