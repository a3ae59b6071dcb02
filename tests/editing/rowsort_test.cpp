// Rows appended with labels and tables sorted by row, on stored tables: what the new row's cells hold, the column
// settings of the labels, the refusal of rows with cells merged across rows, and the order of sorted rows.
#include <algorithm>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "testkit/storedrender.h"

namespace {

using enginetest::Bytes;
using enginetest::StoredRecord;

class RowSortTest : public enginetest::EngineTest {
 protected:
  // A table of rows x columns; cell (r, c) holds "rRcC", or the row's key in column 0 when keys are given.
  static Bytes Table(int rows, int columns, const std::vector<std::string>& keys = {}, bool nested = false,
                     bool spanning = false) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before").TableBegin();
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        testkit::CellSpec spec;
        spec.row = static_cast<uint8_t>(r);
        spec.column = static_cast<uint8_t>(c);
        if (spanning && r == 0 && c == 0) spec.row_span = 2;
        if (spanning && r == 1 && c == 0) spec.flags = kCellCoveredV;
        b.Cell(spec).Paragraph().PabReference(1);
        b.Text(c == 0 && static_cast<size_t>(r) < keys.size() ? keys[r]
                                                              : "r" + std::to_string(r) + "c" + std::to_string(c));
        if (nested && c == 1) {
          b.TableBegin(0, 0, true).Cell(testkit::CellSpec{}, true).Text("inner").TableEnd(true);
        }
      }
    b.TableEnd().Text("after");
    return b.Records();
  }

 public:
  // The stored cells and, for each, the texts up to the next cell or the table's end.
  struct Cell {
    Bytes record;
    std::vector<std::string> texts;
    std::vector<uint16_t> signatures;
  };
  std::vector<Cell> Cells() const {
    std::vector<Cell> cells;
    int depth = 0;
    for (const StoredRecord& r : StoredRecords()) {
      if (r.signature == SIG_CD_TABLEBEGIN) depth = 1;
      if (r.signature == SIG_CD_TABLEEND) depth = 0;
      if (depth == 0) continue;
      if (r.signature == SIG_CD_TABLECELL) {
        cells.push_back(Cell{r.bytes, {}, {}});
        continue;
      }
      if (cells.empty()) continue;
      cells.back().signatures.push_back(r.signature);
      if (r.signature == SIG_CD_TEXT) cells.back().texts.push_back(r.Text());
    }
    return cells;
  }
  // The cell's text: its runs joined (a new cell holds an empty run before the text its label gives).
  static std::string Joined(const Cell& c) {
    std::string text;
    for (const std::string& t : c.texts) text += t;
    return text;
  }
  static bool Has(const Cell& c, uint16_t signature) {
    return std::find(c.signatures.begin(), c.signatures.end(), signature) != c.signatures.end();
  }
 protected:
};

TEST_F(RowSortTest, LabelsFillTheColumnsTheyAreGivenFor) {
  MakeItem(Table(1, 3));
  const char* labels[20] = {nullptr, "Text=middle VertAlign=center CellHTMLID=a CellHTMLName=bc RowHeight=0.5"};
  ASSERT_EQ(Define("Table 1")->AppendRow(0, 1, labels), 0);
  Save();
  const std::vector<Cell> cells = Cells();
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(Joined(cells[3]), "");
  EXPECT_EQ(Joined(cells[4]), "middle");
  EXPECT_EQ(Joined(cells[5]), "");
  EXPECT_EQ(cells[3].record[2], 1);  // the new row's number
  EXPECT_EQ(cells[4].record[11] & 0x20, 0x20);  // centred
  EXPECT_FALSE(Has(cells[4], SIG_CD_TABLEROWHEIGHT));  // a row height only from column 0
  // Length 29 in the word, 30 bytes stored: the records after it read back in place.
  const std::vector<StoredRecord> records = StoredRecords();
  size_t at = 0;
  while (at < records.size() && records[at].signature != SIG_CD_TABLECELL_IDNAME) ++at;
  ASSERT_LT(at + 1, records.size());
  EXPECT_EQ(le::U16(records[at].bytes.data(), 2), 29);
  EXPECT_EQ(std::string(records[at].bytes.begin() + 26, records[at].bytes.begin() + 29), "abc");
  EXPECT_EQ(records[at + 1].signature, SIG_CD_TABLECELL);
}

TEST_F(RowSortTest, ColumnZeroSettingsAndAlignmentWords) {
  MakeItem(Table(1, 2));
  const char* labels[20] = {"Text=first RowHeight=0.5 VertAlign=Middle TabLabel=tab", "plain label"};
  ASSERT_EQ(Define("Table 1")->AppendRow(0, 1, labels), 0);
  Save();
  const std::vector<Cell> cells = Cells();
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(Joined(cells[2]), "first");
  EXPECT_EQ(Joined(cells[3]), "plain label");  // no Text=: the whole option string
  EXPECT_EQ(cells[2].record[11] & 0xA0, 0);  // "Middle" changes nothing
  bool height = false;
  for (const StoredRecord& r : StoredRecords())
    if (r.signature == SIG_CD_TABLEROWHEIGHT) {
      height = true;
      EXPECT_EQ(le::U16(r.bytes.data(), 2), 720);
    }
  EXPECT_TRUE(height);
  EXPECT_TRUE(Has(cells[2], SIG_CD_TABLELABEL));
}

TEST_F(RowSortTest, ANestedTableInTheRowIsNotCopied) {
  MakeItem(Table(1, 2, {}, true));
  const char* labels[20] = {"a", "b"};
  ASSERT_EQ(Define("Table 1")->AppendRow(0, 1, labels), 0);
  Save();
  size_t nested = 0;
  for (const StoredRecord& r : StoredRecords()) nested += r.signature == SIG_CD_NESTEDTABLEBEGIN ? 1 : 0;
  EXPECT_EQ(nested, 1u);
  const std::vector<Cell> cells = Cells();
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(Joined(cells[3]), "b");
}

TEST_F(RowSortTest, ARowWithCellsMergedAcrossRowsIsRefused) {
  MakeItem(Table(2, 2, {}, false, true));
  const std::vector<Bytes> before = StoredValues();
  ZeltoRTChunk* chunk = Define("Table 1");
  const char* labels[20] = {"a"};
  EXPECT_EQ(chunk->AppendRow(0, 1, labels), 257);
  EXPECT_EQ(chunk->own_error, 20017);
  Save();
  EXPECT_EQ(StoredValues(), before);
}

TEST_F(RowSortTest, WithContentsTheRowIsCopiedWhole) {
  MakeItem(Table(2, 2));
  ASSERT_EQ(Define("Table 1")->AppendRow(1, 2, nullptr), 0);
  Save();
  const std::vector<Cell> cells = Cells();
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(Joined(cells[4]), "r1c0");
  EXPECT_EQ(Joined(cells[5]), "r1c1");
  EXPECT_EQ(cells[4].record[2], 2);
}

std::vector<std::string> KeysInOrder(const std::vector<RowSortTest::Cell>& cells) {
  std::vector<std::string> keys;
  for (const auto& c : cells)
    if (c.record[3] == 0) keys.push_back(RowSortTest::Joined(c));
  return keys;
}

TEST_F(RowSortTest, SortByRowSortsEveryRow) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("k" + std::string(1, static_cast<char>('a' + (i * 7) % 26)) +
                                               std::to_string(1000 + (i * 37) % 300));
  MakeItem(Table(300, 2, keys));
  ASSERT_EQ(Define("Table 1")->SortByRow(1, 0, 0, 0, nullptr), 0);
  Save();
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(KeysInOrder(Cells()), sorted);
  EXPECT_EQ(Cells().size(), 600u);
}

// Keys sort by their letters in every script (accents and case decide only between equal letters), not by the
// bytes of their LMBCS text.
TEST_F(RowSortTest, KeysSortByTheirLetters) {
  std::vector<std::string> keys, expected;
  for (const char* k : {"Zoë", "東京", "ábc", "abd", "Éclair", "apple", "Apple"}) keys.push_back(testkit::LmbcsOf(k));
  for (const char* k : {"ábc", "abd", "apple", "Apple", "Éclair", "Zoë", "東京"}) expected.push_back(testkit::LmbcsOf(k));
  MakeItem(Table(7, 2, keys));
  ASSERT_EQ(Define("Table 1")->SortByRow(1, 0, 0, 0, nullptr), 0);
  Save();
  EXPECT_EQ(KeysInOrder(Cells()), expected);
  DropItem();
  MakeItem(Table(7, 2, keys));
  ASSERT_EQ(Define("Table 1")->SortByRow(1, 0, 0, 1, nullptr), 0);
  Save();
  std::reverse(expected.begin(), expected.end());
  std::swap(expected[3], expected[4]);  // equal letters keep their order: apple before Apple
  EXPECT_EQ(KeysInOrder(Cells()), expected);
}

TEST_F(RowSortTest, TitleRowsStayFirstAndKeysSortByValue) {
  struct Case {
    int numeric, reverse;
    std::vector<std::string> expected;
  } cases[] = {
      {0, 0, {"Title", "Sub", "10", "9", "apple"}},
      {1, 0, {"Title", "Sub", "apple", "9", "10"}},
      {1, 1, {"Title", "Sub", "10", "9", "apple"}},
      {0, 1, {"Title", "Sub", "apple", "9", "10"}},
  };
  for (const Case& c : cases) {
    MakeItem(Table(5, 2, {"Title", "Sub", "9", "apple", "10"}));
    ASSERT_EQ(Define("Table 1")->SortByRow(1, 1, c.numeric, c.reverse, "TitleRows=2"), 0);
    Save();
    EXPECT_EQ(KeysInOrder(Cells()), c.expected) << c.numeric << c.reverse;
    DropItem();
  }
}

// Keys held in right-to-left runs sort as keys in CDTEXT runs do, and the rows keep their runs' kind: the table is
// sorted with its key runs written as CDTEXT and as CDBIDI_TEXT.
TEST_F(RowSortTest, KeysInRightToLeftRunsSort) {
  const std::vector<std::string> keys = {"שלום", "אבג", "Zeta", "בית", "مرحبا"};
  auto table = [&keys](uint16_t kind) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before").TableBegin();
    for (size_t r = 0; r < keys.size(); ++r)
      for (uint8_t c = 0; c < 2; ++c) {
        testkit::CellSpec spec;
        spec.row = static_cast<uint8_t>(r);
        spec.column = c;
        b.Cell(spec).Paragraph().PabReference(1);
        CDTEXT header{};
        header.FontID = testkit::Font();
        b.Struct(c == 0 ? kind : SIG_CD_TEXT, header, testkit::LmbcsOf(c == 0 ? keys[r] : "row" + std::to_string(r)));
      }
    b.TableEnd().Text("after");
    return b.Records();
  };
  // The rows as "key/row" words, key runs of either kind.
  auto rows = [this] {
    std::vector<std::string> out;
    for (const StoredRecord& r : StoredRecords()) {
      if (r.signature != SIG_CD_TEXT && r.signature != SIG_CD_BIDI_TEXT) continue;
      const std::string text(r.bytes.begin() + 8, r.bytes.end());
      if (text.rfind("row", 0) == 0 && !out.empty()) out.back() += "/" + text;
      else if (text != "before" && text != "after") out.push_back(text);
    }
    return out;
  };
  std::vector<std::string> plain;
  for (uint16_t kind : {SIG_CD_TEXT, SIG_CD_BIDI_TEXT}) {
    SCOPED_TRACE(kind == SIG_CD_BIDI_TEXT ? "right-to-left" : "plain");
    MakeItem(table(kind));
    ASSERT_EQ(Define("Table 1")->SortByRow(1, 0, 0, 0, nullptr), 0);
    Save();
    const std::vector<std::string> sorted = rows();
    ASSERT_EQ(sorted.size(), keys.size());
    // The Hebrew keys in the order of their letters, each with its own row.
    std::vector<std::string> hebrew;
    for (const std::string& row : sorted)
      for (const char* k : {"אבג", "בית", "שלום"})
        if (row.rfind(testkit::LmbcsOf(k) + "/", 0) == 0) hebrew.push_back(k);
    EXPECT_EQ(hebrew, (std::vector<std::string>{"אבג", "בית", "שלום"}));
    EXPECT_EQ(std::count(sorted.begin(), sorted.end(), testkit::LmbcsOf("אבג") + "/row1"), 1);
    size_t rightToLeft = 0;
    for (const StoredRecord& r : StoredRecords()) rightToLeft += r.signature == SIG_CD_BIDI_TEXT;
    EXPECT_EQ(rightToLeft, kind == SIG_CD_BIDI_TEXT ? keys.size() : 0u);
    if (kind == SIG_CD_TEXT) plain = sorted;
    else EXPECT_EQ(sorted, plain);
    DropItem();
  }
}

}  // namespace
