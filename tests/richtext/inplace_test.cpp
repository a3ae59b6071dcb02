// Items of many values: the loaded records read their bytes where they stand in the copies of the values (one
// block for all of them), and a commit frees the records as it writes them. Edits anywhere in such an item, and
// write-backs in any record order, must store exactly the right bytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "loader_fixture.h"
#include "richtext/writeback.h"
#include "testkit/cdbuilder.h"

namespace inplace_test {
namespace {

using testkit::CdBuilder;
using Record = std::string;

// The records of the values (type word first), split by their headers; with `whole`, every value must parse to
// its end.
std::vector<Record> SplitValues(const std::vector<Bytes>& values, bool whole = true) {
  std::vector<Record> out;
  for (const Bytes& v : values) {
    size_t at = 2;
    while (at + 2 <= v.size()) {
      const uint8_t high = v[at + 1];
      const uint32_t length = high == 0x00 ? le::U32(v.data(), at + 2) : high == 0xFF ? le::U16(v.data(), at + 2) : high;
      if (length < 2 || at + length > v.size()) break;
      out.emplace_back(reinterpret_cast<const char*>(v.data()) + at, length);
      at += length + (length & 1u);
    }
    if (whole) EXPECT_EQ(at, v.size()) << "a stored value does not parse to its end";
  }
  return out;
}

std::vector<Record> SplitRecords(const Bytes& records, bool whole = true) {
  Bytes value(2, 0);
  value.insert(value.end(), records.begin(), records.end());
  return SplitValues({value}, whole);
}

// Hex of a record, for messages.
std::string Hex(const Record& r) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < r.size() && i < 24; ++i) {
    out += kDigits[static_cast<uint8_t>(r[i]) >> 4];
    out += kDigits[static_cast<uint8_t>(r[i]) & 15];
  }
  return out;
}

// Empty when the two record sequences are equal, else where they first differ.
std::string FirstDifference(const std::vector<Record>& got, const std::vector<Record>& want) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i]) return "record " + std::to_string(i) + ": " + Hex(got[i]) + " instead of " + Hex(want[i]);
  if (got.size() != want.size())
    return std::to_string(got.size()) + " records instead of " + std::to_string(want.size());
  return "";
}

bool IsText(const Record& r) { return r.size() >= 8 && le::U16(reinterpret_cast<const uint8_t*>(r.data())) == SIG_CD_TEXT; }

// The records other than text runs, and the text of all runs (an edit may split a run where it changed it).
std::vector<Record> Structure(const std::vector<Record>& records) {
  std::vector<Record> out;
  for (const Record& r : records)
    if (!IsText(r)) out.push_back(r);
  return out;
}
std::string RunText(const std::vector<Record>& records) {
  std::string text;
  for (const Record& r : records)
    if (IsText(r)) text += r.substr(8);
  return text;
}

// An item of `values` values, each of `paragraphs` paragraphs whose text names its value and place ("v3p17 ..."),
// with a table in the middle of every value and odd-length runs among them.
std::vector<Bytes> ManyValues(int values, int paragraphs) {
  std::vector<Bytes> out;
  for (int v = 0; v < values; ++v) {
    CdBuilder b;
    if (v == 0) b.PabDefinition(1);
    for (int p = 0; p < paragraphs; ++p) {
      if (p == paragraphs / 2) {
        b.Paragraph().TableBegin().Cell(0, 0).Text("cell of value " + std::to_string(v)).Cell(0, 1).Text("x").TableEnd();
      }
      b.Paragraph().PabReference(1);
      std::string text = "v" + std::to_string(v) + "p" + std::to_string(p) + " filler text of the paragraph";
      if (p % 3 == 0) text += "!";  // odd lengths too
      b.Text(text);
    }
    out.push_back(b.Records());
  }
  return out;
}

// An item of 5 MB in 120 values: short paragraphs, each followed by a record of 1,001 bytes (odd, with its pad).
std::vector<Bytes> LargeItem() {
  std::vector<Bytes> out;
  for (int v = 0; v < 120; ++v) {
    CdBuilder b;
    for (int p = 0; p < 40; ++p) {
      b.Paragraph().Text("v" + std::to_string(v) + "p" + std::to_string(p));
      const Bytes r = MakeRecord(1001, static_cast<uint8_t>(v + p));
      b.Raw(std::string(r.begin(), r.end()) + std::string(1, '\0'));
    }
    out.push_back(b.Records());
  }
  return out;
}

class InPlaceTest : public LoaderListTest {
 protected:
  // Replaces `find` by `replacement` in the whole item through a chunk, saves, and gives the stored records.
  std::vector<Record> ReplaceAndSave(NOTEID id, const std::string& find, const std::string& replacement, bool cache,
                                     NotesStatus* status) {
    auto* item = new ZeltoRTItem(session_);
    EXPECT_EQ(item->Connect("", "rt.nsf", id, "Body", 0, nullptr), 0);
    item->cache_records = cache ? 1 : 0;
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    EXPECT_NE(chunk, nullptr);
    *status = chunk == nullptr ? ERR_BAD_DATA
                               : chunk->ReplaceTextQuick(find.c_str(), static_cast<uint16_t>(find.size()),
                                                         replacement.c_str(),
                                                         static_cast<uint16_t>(replacement.size()), "TEXT");
    if (*status == 0) *status = item->Save();
    delete item;
    return SplitValues(StoredValues(db_, id, "Body"));
  }
};

// Edits of the first, a middle and the last record, growing and shrinking them, with the records committed at once
// and with the records kept in memory until Save: the rest of the item stays byte for byte.
TEST_F(InPlaceTest, EditsAnywhereInAManyValueItemStoreTheRightBytes) {
  const std::vector<Bytes> values = ManyValues(6, 400);
  std::vector<Record> original;
  for (const Bytes& v : values) {
    std::vector<Record> r = SplitRecords(v);
    original.insert(original.end(), r.begin(), r.end());
  }
  const struct {
    const char* name;
    const char* find;
    const char* replacement;
  } kCases[] = {
      {"first record grows", "v0p0 ", "v0p0 a much longer text in place of the first word "},
      {"middle record shrinks", "v3p200 filler text of the paragraph", "m"},
      {"last record grows", "v5p399 ", "v5p399 and more at the very end "},
      {"last record shrinks to one byte", "v5p399 filler text of the paragraph", "z"},
      {"one record in every value", "p17 ", "p17 EDITED "},
  };
  for (const auto& c : kCases) {
    for (bool cache : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cache ? ", kept until Save" : ""));
      const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, values);
      NotesStatus status = 1;
      const std::vector<Record> stored = ReplaceAndSave(id, c.find, c.replacement, cache, &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(FirstDifference(Structure(stored), Structure(original)), "");
      std::string expected = RunText(original);
      for (size_t at = expected.find(c.find); at != std::string::npos;
           at = expected.find(c.find, at + std::strlen(c.replacement))) {
        expected.replace(at, std::strlen(c.find), c.replacement);
      }
      EXPECT_TRUE(RunText(stored) == expected);
    }
  }
}

// A damaged record in the middle value of a many-value item: an edit with repair keeps every record that could
// be read (the later values included) and stores the edit.
TEST_F(InPlaceTest, RepairOfADamagedMiddleValueKeepsEveryReadableRecord) {
  std::vector<Bytes> values = ManyValues(5, 300);
  std::vector<Record> readable;
  for (size_t v = 0; v < values.size(); ++v) {
    if (v == 2) {
      // A text run that claims 200 bytes where 20 are left ends the value.
      values[v].insert(values[v].end(), {0x85, 0xFF, 200, 0x00});
      values[v].insert(values[v].end(), 16, 'x');
    }
    const std::vector<Record> r = SplitRecords(values[v], v != 2);  // the cut run is not read
    readable.insert(readable.end(), r.begin(), r.end());
  }
  const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, values);
  repair_mode = 1;
  NotesStatus status = 1;
  const std::vector<Record> stored = ReplaceAndSave(id, "v4p299 ", "v4p299 repaired ", false, &status);
  repair_mode = 0;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FirstDifference(Structure(stored), Structure(readable)), "");
  std::string expected = RunText(readable);
  expected.replace(expected.find("v4p299 "), 7, "v4p299 repaired ");
  EXPECT_TRUE(RunText(stored) == expected);
}

// The commit's write-back frees records and gives large value copies back as it goes: over an item of 5 MB,
// written in the loaded order, in reverse order and with every other record moved to the end, the stored records
// are the loaded ones in the list's order, byte for byte.
TEST_F(InPlaceTest, WriteBackInAnyRecordOrderStoresTheLoadedBytes) {
  const std::vector<Bytes> values = LargeItem();
  enum Order { kLoaded, kReversed, kInterleaved };
  // Each order starts from what the order before it stored.
  const NOTEID id = SaveNote("Body", TYPE_COMPOSITE, values);
  for (Order order : {kLoaded, kReversed, kInterleaved}) {
    SCOPED_TRACE(static_cast<int>(order));
    NOTEHANDLE note = Open(id);
    notes_.push_back(note);
    ZeltoRTItem* item = ItemOn(note);
    cdlist_info* list = LoadRecordList(item, 0, NULLHANDLE, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->load_status, 0);
    std::vector<cdrecord_info*> nodes = Nodes(list);
    if (order == kReversed) std::reverse(nodes.begin(), nodes.end());
    if (order == kInterleaved) {
      std::stable_partition(nodes.begin(), nodes.end(), [&](cdrecord_info* n) { return n->number % 2 == 1; });
    }
    std::vector<Record> expected;
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i]->previous = i > 0 ? nodes[i - 1] : nullptr;
      nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
      expected.emplace_back(reinterpret_cast<const char*>(nodes[i]->data), nodes[i]->length);
    }
    list->first = nodes.front();
    list->current = nodes.back();
    ASSERT_EQ(NotesDeleteItem(note, "Body"), 0);
    EXPECT_EQ(WriteRecordListToItemAndFree(list, item), 0);
    EXPECT_EQ(list->first, nullptr);  // every node was freed as it was written
    DestroyRecordList(session_, list);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    EXPECT_EQ(FirstDifference(SplitValues(StoredValues(db_, id, "Body")), expected), "");
  }
}

// The values' copies: one block for an item of several values, each segment's copy at its place in it.
TEST_F(InPlaceTest, ValueCopiesOfSeveralValuesShareOneBlock) {
  const std::vector<Bytes> values = ManyValues(3, 20);
  cdlist_info* list = Load(RichTextItem(values));
  ASSERT_NE(list, nullptr);
  std::vector<const cdsegment_info*> segs = Segments(list);
  ASSERT_EQ(segs.size(), 3u);
  for (size_t i = 0; i < segs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((segs[i]->flags & kSegmentSharesCopy) != 0, i > 0);
    if (i > 0) EXPECT_EQ(segs[i]->start, segs[i - 1]->start + segs[i - 1]->length);
    EXPECT_EQ(Bytes(segs[i]->start + 2, segs[i]->start + segs[i]->length), values[i]);
  }
}

}  // namespace
}  // namespace inplace_test
