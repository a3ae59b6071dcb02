// Tables appended by the chunk operation, checked in the saved item.
#include "builders/builder_fixture.h"

#include <string>
#include <vector>

#include "builders/table.h"
#include "session/lsxsessi.h"

namespace enginetest {
namespace {

// Appends tables to a test item through the chunk operation, saves, and checks the records that
// were stored. Table covers the usual path of building the item, appending and reading back; tests
// that need a failure, a special item or a cell as target make the item, define the chunk and save
// by themselves. The lookup helpers return the number of records when nothing matches, so a result
// has to be checked against the size before it is used as an index. A test that builds several
// items drops the current one before the next.
class TableTest : public BuilderRunTest {
 protected:
  // AppendTable on "Paragraph 2" of a stored two-paragraph item; the chunk's status is expected to be `expected`.
  std::vector<Rec> Table(uint16_t rows, uint16_t columns, int fit, const char* options,
                         std::vector<const char*> columnOptions = {}, NotesStatus expected = 0) {
    // AppendTable gets a bare pointer without a count. Filling up to 64, the largest number of
    // columns, gives columns without options a null and keeps reads inside the vector.
    columnOptions.resize(64, nullptr);
    return Run([&](ZeltoRTChunk* c) {
      EXPECT_EQ(c->AppendTable(rows, columns, fit, options, columnOptions.data()), expected) << (options ? options : "");
    });
  }
  // The records from the first table begin to the end of the item.
  static std::vector<Rec> FromTable(const std::vector<Rec>& recs) {
    std::vector<Rec> out;
    // Once set, the flag stays set, so what follows the table in the item is included as well.
    bool on = false;
    for (const Rec& r : recs) {
      if (r.signature == SIG_CD_TABLEBEGIN) on = true;
      if (on) out.push_back(r);
    }
    return out;
  }
  static std::vector<uint16_t> Sigs(const std::vector<Rec>& recs) {
    std::vector<uint16_t> s;
    for (const Rec& r : recs) s.push_back(r.signature);
    return s;
  }
  // nth counts down only on records with the right signature, as && skips the decrement otherwise.
  // With nth 1 the first match lowers it to 0 and the second one is returned.
  static size_t IndexOf(const std::vector<Rec>& recs, uint16_t signature, size_t nth = 0) {
    for (size_t i = 0; i < recs.size(); ++i)
      if (recs[i].signature == signature && nth-- == 0) return i;
    return recs.size();
  }
  // The whole text of a run must be equal; a run that merely contains the text does not count.
  static size_t TextIndex(const std::vector<Rec>& recs, const std::string& text) {
    for (size_t i = 0; i < recs.size(); ++i)
      if (recs[i].signature == SIG_CD_TEXT && recs[i].Text() == text) return i;
    return recs.size();
  }
};

TEST_F(TableTest, NoOptionsGiveTheBareTable) {
  for (int fit : {0, 1}) {
    SCOPED_TRACE(fit);
    const auto recs = Table(2, 3, fit, nullptr);
    DropItem();
    const size_t begin = IndexOf(recs, SIG_CD_TABLEBEGIN);
    ASSERT_LT(begin, recs.size()) << DumpRecords(recs);
    ASSERT_GT(begin, 0u);
    EXPECT_EQ(recs[begin - 1].signature, SIG_CD_PARAGRAPH);
    EXPECT_EQ(Count(recs, SIG_CD_PRETABLEBEGIN), 0u);
    const auto table = FromTable(recs);
    std::vector<uint16_t> expected = {SIG_CD_TABLEBEGIN};
    for (int row = 0; row < 2; ++row)
      for (int column = 0; column < 3; ++column) {
        expected.insert(expected.end(), {SIG_CD_TABLECELL, SIG_CD_PARAGRAPH});
        // A column's paragraph definition is written once, in the first row; the second row only
        // refers to it. That makes 15 records for row 0 and 12 for row 1.
        if (row == 0) expected.push_back(SIG_CD_PABDEFINITION);
        expected.insert(expected.end(), {SIG_CD_PABREFERENCE, SIG_CD_TEXT});
      }
    expected.insert(expected.end(), {SIG_CD_TABLEEND, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_TEXT});
    // Only the leading records are compared, since the rest of the item follows the table.
    ASSERT_GE(table.size(), expected.size());
    EXPECT_EQ(Sigs(std::vector<Rec>(table.begin(), table.begin() + static_cast<long>(expected.size()))), expected)
        << DumpRecords(table);
    const Rec& tb = table[0];
    EXPECT_EQ(tb.bytes.size(), 14u);
    EXPECT_EQ(tb.U16(2), 1440);
    EXPECT_EQ(tb.U16(4), 40);
    EXPECT_EQ(tb.U16(6), 60);
    // The fit flag adds bit 0x0001 to the 0x0002 that is there either way.
    EXPECT_EQ(tb.U16(12), fit ? 0x0003 : 0x0002);
    // The column definitions: ids from the writer's counter (1, the item's definition) plus 3, each cell's
    // reference naming its column's.
    for (uint16_t column = 0; column < 3; ++column) {
      const Rec* def = Find(table, SIG_CD_PABDEFINITION, column);
      ASSERT_NE(def, nullptr);
      EXPECT_EQ(def->U16(4), 4 + column);
      EXPECT_EQ(def->bytes.size(), 90u);
      EXPECT_EQ(def->U16(68), 0x0440);
      EXPECT_EQ(def->U16(62) & 0x0086, 0x0086);
      EXPECT_EQ(Find(table, SIG_CD_PABREFERENCE, column)->U16(2), 4 + column);
      // References 0 to 2 belong to the first row and 3 to 5 to the second, so column + 3 is the
      // same column one row down.
      EXPECT_EQ(Find(table, SIG_CD_PABREFERENCE, column + 3)->U16(2), 4 + column);
    }
    // Cells: rows and columns, 2,880 twips each (8,640 shared by three), fractions only with the fit flag.
    for (size_t i = 0; i < 6; ++i) {
      const Rec* cell = Find(table, SIG_CD_TABLECELL, i);
      ASSERT_NE(cell, nullptr);
      // Cells come row by row. For i = 4 that is row 1, column 1, with edges at 1440 + 2880 = 4320
      // and 7200.
      EXPECT_EQ(cell->bytes[2], i / 3);
      EXPECT_EQ(cell->bytes[3], i % 3);
      EXPECT_EQ(cell->U16(4), 1440 + 2880 * (i % 3));
      EXPECT_EQ(cell->U16(6), 1440 + 2880 * (i % 3 + 1));
      EXPECT_EQ(cell->U16(8), fit ? 9600 : 0);
      // The same border on four sides, held twice: two bits a side in this byte (0x55) and four
      // bits a side in the word at 12 (0x1111).
      EXPECT_EQ(cell->bytes[10], 0x55);
      EXPECT_EQ(cell->bytes[11], 0x02);
      EXPECT_EQ(cell->U16(12), 0x1111);
      EXPECT_EQ(cell->bytes[14], 1);
      EXPECT_EQ(cell->bytes[15], 1);
    }
  }
}

TEST_F(TableTest, InsertModeBeforeTheTargetAppendModeAfterIt) {
  for (uint32_t append : {0u, 1u}) {
    const auto recs = Run([&](ZeltoRTChunk* c) {
      c->append = append;
      // The column array itself may be null too, not just its entries.
      EXPECT_EQ(c->AppendTable(1, 1, 0, nullptr, nullptr), 0);
    });
    DropItem();
    const size_t table = IndexOf(recs, SIG_CD_TABLEBEGIN);
    const size_t target = TextIndex(recs, "Line 0");  // the second paragraph (the first is the item's start)
    ASSERT_LT(table, recs.size());
    ASSERT_LT(target, recs.size());
    EXPECT_EQ(table > target, append == 1) << DumpRecords(recs);
    // In append mode the table goes directly behind the target and not to the end of the item, so
    // the following text still comes after it.
    EXPECT_LT(table, TextIndex(recs, "Line 1"));
    EXPECT_EQ(Count(recs, SIG_CD_TABLEBEGIN), 1u);
    EXPECT_EQ(Count(recs, SIG_CD_TABLEEND), 1u);
  }
}

TEST_F(TableTest, MarginsAndWidth) {
  const struct {
    const char* options;
    // Tells whether the options lead to a paragraph definition for the table itself. A margin
    // option does; fitting to the window alone does not.
    bool definition;
    uint16_t tableMargin;
  } cases[] = {
      {"TableMarginLeft=1", true, 1440},
      {"TableMarginLeft=2 TableWidth=FIT_TO_WINDOW", true, 1080},
      {"TableWidth=FIT_TO_WINDOW", false, 1080},
      {"TableMarginRight=1", true, 1440},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto recs = Table(1, 2, 0, c.options);
    DropItem();
    const size_t pre = IndexOf(recs, SIG_CD_PRETABLEBEGIN);
    const size_t begin = IndexOf(recs, SIG_CD_TABLEBEGIN);
    ASSERT_LT(begin, recs.size());
    // This also fails when there is no pre-table record, because pre is then the record count and
    // cannot be one less than begin.
    ASSERT_EQ(pre + 1, begin) << DumpRecords(recs);
    EXPECT_EQ(recs[begin].U16(2), c.tableMargin);
    if (!c.definition) {
      EXPECT_EQ(recs[pre - 1].signature, SIG_CD_PARAGRAPH) << DumpRecords(recs);
      continue;
    }
    // Three records are read in front of the pre-table record: paragraph, definition and
    // reference.
    ASSERT_GE(pre, 3u);
    const Rec& def = recs[pre - 2];
    ASSERT_EQ(def.signature, SIG_CD_PABDEFINITION) << DumpRecords(recs);
    EXPECT_EQ(recs[pre - 3].signature, SIG_CD_PARAGRAPH);
    EXPECT_EQ(recs[pre - 1].signature, SIG_CD_PABREFERENCE);
    EXPECT_EQ(recs[pre - 1].U16(2), def.U16(4));
    EXPECT_EQ(def.bytes.size(), 90u);
    // Inches to twips: 2 gives 2 * 1440 = 2880. The case that sets only the right margin keeps a
    // left margin of 1440.
    const uint16_t left = std::string(c.options).find("=2") != std::string::npos ? 2880 : 1440;
    EXPECT_EQ(def.U16(14), left);
    EXPECT_EQ(def.U16(18), left);
    EXPECT_EQ(def.U16(16), 0);
    EXPECT_EQ(def.U16(68), 0x8494);
    EXPECT_EQ(def.U16(70), left);
    EXPECT_EQ(def.U16(74), left);
    EXPECT_EQ(def.U16(80), 100);
    EXPECT_EQ(def.U32(82), 1u);
    // The columns' ids come after it.
    EXPECT_EQ(Find(recs, SIG_CD_PABDEFINITION, 2)->U16(4), def.U16(4) + 1);
  }
}

TEST_F(TableTest, CellBorderTemplate) {
  // The first letter goes to one side and the last one is carried on to the others. For SD one
  // side is 1 and three are 2, hence 0x2122; for N1x one side is 0 and three are 1, hence 0x1011.
  const struct {
    const char* options;
    // Two bits a side. A 3 does not show here: the byte keeps 1 for each side, 0x55, and only the
    // four-bit word holds 0x3333.
    uint8_t border;
    uint16_t border4;
  } cases[] = {
      {"CellBorder=SD", 0x10 | 0x80 | 0x02 | 0x08, 0x2122},
      {"CellBorder=3", 0x55, 0x3333},
      {"CellBorder=''", 0x00, 0x0000},
      {"CellBorder=N1x", 0x40 | 0x01 | 0x04, 0x1011},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto recs = Table(2, 2, 0, c.options);
    DropItem();
    ASSERT_EQ(Count(recs, SIG_CD_TABLECELL), 4u);
    for (size_t i = 0; i < 4; ++i) {
      const Rec* cell = Find(recs, SIG_CD_TABLECELL, i);
      EXPECT_EQ(cell->bytes[10], c.border);
      EXPECT_EQ(cell->U16(12), c.border4);
    }
  }
}

TEST_F(TableTest, TimerLabelsAndCellTexts) {
  const std::string label(200, 'L');
  const std::string first = "TabLabel=" + label + " RowName=Alpha RowHeight=0.5 Text=first";
  // The options are passed as pointers, so the string first has to outlive the call.
  const auto recs = Table(2, 3, 0, "RowCycleMilliseconds=500", {first.c_str(), "VertAlign=Center", "Text=third CellColor=red"});
  const Rec* timer = Find(recs, SIG_CD_TIMERINFO);
  ASSERT_NE(timer, nullptr) << DumpRecords(recs);
  ASSERT_EQ(timer->bytes.size(), 14u);
  EXPECT_EQ(timer->U32(2), 500u);
  EXPECT_EQ(Bytes(timer->bytes.begin() + 6, timer->bytes.end()), Bytes(8, 0));
  // The timer record is written last, directly before the table end.
  EXPECT_EQ(IndexOf(recs, SIG_CD_TIMERINFO) + 1, IndexOf(recs, SIG_CD_TABLEEND));
  // Labels and row heights: column 0 of each row.
  ASSERT_EQ(Count(recs, SIG_CD_TABLELABEL), 4u);
  const Rec* tab = Find(recs, SIG_CD_TABLELABEL, 0);
  EXPECT_EQ(tab->bytes.size(), 140u);
  // 200 characters are cut to 127. The string stops at the first zero byte, so this also proves
  // the terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tab->bytes.data()) + 4), std::string(127, 'L'));
  EXPECT_EQ(tab->U16(138), 2);
  const Rec* name = Find(recs, SIG_CD_TABLELABEL, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name->bytes.data()) + 4), "Alpha");
  EXPECT_EQ(name->U16(138), 1);
  ASSERT_EQ(Count(recs, SIG_CD_TABLEROWHEIGHT), 2u);
  // Half an inch is 720 twips.
  EXPECT_EQ(Find(recs, SIG_CD_TABLEROWHEIGHT)->U16(2), 720);
  // Texts: "Text=", else the whole option text word for word; cells without options are empty.
  EXPECT_LT(TextIndex(recs, "first"), recs.size());
  EXPECT_LT(TextIndex(recs, "VertAlign=Center"), recs.size());
  EXPECT_LT(TextIndex(recs, "third"), recs.size());
  // VertAlign=Center has a double effect in this column: it adds 0x20 to the flags and, with no
  // Text= present, also becomes the cell's text.
  EXPECT_EQ(Find(recs, SIG_CD_TABLECELL, 1)->bytes[11], 0x02 | 0x20);
  // The cell colour: background index, flag 0x01 and the colour record.
  const Rec* red = Find(recs, SIG_CD_TABLECELL, 2);
  EXPECT_EQ(red->bytes[11], 0x03);
  EXPECT_NE(red->U16(16), 0);
  // One colour record for the red column in each of the two rows.
  ASSERT_EQ(Count(recs, SIG_CD_TABLECELL_COLOR), 2u);
  const Rec* colour = Find(recs, SIG_CD_TABLECELL_COLOR);
  EXPECT_EQ(colour->bytes[4], 0xFF);
  EXPECT_EQ(colour->bytes[5], 0);
  EXPECT_EQ(colour->bytes[6], 0);
}

TEST_F(TableTest, TextFontStaysInForce) {
  const auto recs = Table(2, 2, 0, nullptr, {"TextFont=14 Text=A"});
  // The size is the last byte of the four-byte font field at offset 4. A record too short to have
  // one yields 0, which cannot pass for 14.
  auto size = [](const Rec& r) { return r.bytes.size() >= 8 ? r.bytes[7] : 0; };
  const size_t before = TextIndex(recs, "Line 0");
  ASSERT_LT(before, recs.size());
  // The target's own run has another size, so a 14 further on can only come from TextFont.
  EXPECT_NE(size(recs[before]), 14);
  auto table = FromTable(recs);
  const size_t end = IndexOf(table, SIG_CD_TABLEEND);
  // After the table end come a paragraph, a reference and a text run; that run at end + 3 is the
  // last one checked, and the list is cut behind it.
  ASSERT_LT(end + 3, table.size());
  ASSERT_EQ(table[end + 3].signature, SIG_CD_TEXT) << DumpRecords(table);
  table.resize(end + 4);
  // Every run of the table: "A" (column 0) and the empty runs of column 1, in both rows, and the run after it.
  size_t runs = 0;
  for (const Rec& r : table)
    if (r.signature == SIG_CD_TEXT) {
      EXPECT_EQ(size(r), 14) << r.Text();
      ++runs;
    }
  // Four cells in two rows and two columns, plus the run after the table. Only column 0 asks for
  // the font, and nothing sets it back.
  EXPECT_EQ(runs, 5u);
}

TEST_F(TableTest, ColumnWidthsReachTheCells) {
  const auto recs = Table(1, 3, 0, "DefaultWidthUnit=px", {"Width=50%", "Width=96"});
  const Rec* a = Find(recs, SIG_CD_TABLECELL, 0);
  const Rec* b = Find(recs, SIG_CD_TABLECELL, 1);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // Half of the total width of 8,640 twips is 4,320. The second column's 96 pixels are one inch,
  // 1,440 twips.
  EXPECT_EQ(a->U16(6) - a->U16(4), 4320);
  EXPECT_EQ(b->U16(6) - b->U16(4), 1440);
  EXPECT_EQ(b->U16(4), a->U16(6));
  // The percent column carries its width into the cell's HTML attributes.
  const Rec* html = Find(recs, SIG_CD_TABLECELL_IDNAME);
  ASSERT_NE(html, nullptr) << DumpRecords(recs);
  // Five texts follow the 26 fixed bytes, with their lengths at offsets 4 to 12. Adding the first
  // four lengths leads to the fifth text, the other attributes.
  const std::string other(html->bytes.begin() + 26 + html->U16(4) + html->U16(6) + html->U16(8) + html->U16(10),
                          html->bytes.begin() + 26 + html->U16(4) + html->U16(6) + html->U16(8) + html->U16(10) +
                              html->U16(12));
  EXPECT_EQ(other, "width='50%'");
}

TEST_F(TableTest, FitFlagWithNoTotalWidth) {
  MakeItem(TextParagraphs(2));
  // The width has to be zeroed between making the item and appending, which Table leaves no room
  // for. With no total to take a share of, the cell's fraction stays 0.
  item_->default_table_width = 0;
  ZeltoRTChunk* c = Define("Paragraph 2");
  EXPECT_EQ(c->AppendTable(1, 2, 1, nullptr, nullptr), 0);
  Save();
  const auto recs = StoredRecords<Rec>();
  ASSERT_EQ(Count(recs, SIG_CD_TABLECELL), 2u);
  EXPECT_EQ(Find(recs, SIG_CD_TABLECELL)->U16(8), 0);
}

TEST_F(TableTest, SizingFlagOfALaterColumnSetsTheSecondWord) {
  const auto recs = Run([&](ZeltoRTChunk* c) {
    sessionglobals_info* g = session_->globals;
    // The action reads widths and sizing flags from the session globals, so they are filled in
    // before the call: 41 columns of 200 make 8200.
    g->table_width = 8200;
    for (int i = 0; i < 41; ++i) {
      g->column_widths[i] = 200;
      g->column_width_flags[i] = i == 40 || i == 3;
    }
    // Columns come before rows in this call, the other way round from AppendTable.
    c->AlterRichText(2359, 41, 1, 0, 0, "TableName=wide", nullptr, nullptr, nullptr);
    EXPECT_EQ(c->status, 0);
  });
  const Rec* pre = Find(recs, SIG_CD_PRETABLEBEGIN);
  ASSERT_NE(pre, nullptr) << DumpRecords(recs);
  EXPECT_EQ(pre->bytes[8], 1);
  EXPECT_EQ(pre->bytes[9], 41);
  EXPECT_EQ(pre->U32(10), 1u << 3);
  // A flag word covers 32 columns. Column 3 is bit 3 of the first word, column 40 is bit 40 - 32 =
  // 8 of the second.
  EXPECT_EQ(pre->U32(14), 1u << 8);
  EXPECT_EQ(Count(recs, SIG_CD_TABLECELL), 41u);
}

TEST_F(TableTest, BorderImageWithLongTextsIsWrittenWhole) {
  const std::string name(4000, 'n'), server(4000, 's'), path(4000, 'p');
  const std::string options = "BorderStyle=IMAGE BorderImage=" + name + " BorderServer=" + server +
                              " BorderFilePath=" + path + " BorderReplica=0011223344556677 TableName=T TableHTMLClass=c";
  const auto recs = Table(1, 1, 0, options.c_str());
  const std::vector<uint16_t> bracket = {SIG_CD_BEGIN,     SIG_CD_PRETABLEBEGIN, SIG_CD_BORDERINFO, SIG_CD_HREFBORDER,
                                         SIG_CD_IDNAME,    SIG_CD_END,           SIG_CD_TABLEBEGIN};
  const size_t at = IndexOf(recs, SIG_CD_BEGIN);
  ASSERT_LT(at + bracket.size(), recs.size());
  EXPECT_EQ(Sigs(std::vector<Rec>(recs.begin() + static_cast<long>(at), recs.begin() + static_cast<long>(at + bracket.size()))),
            bracket)
      << DumpRecords(recs);
  const Rec* image = Find(recs, SIG_CD_HREFBORDER);
  ASSERT_NE(image, nullptr);
  // 26 fixed bytes, 8 for the replica id and three texts of 4,000 give 12,034. The order is
  // server, path, replica id, name, which puts the id at 26 + 8,000 = 8,026.
  EXPECT_EQ(image->U16(2), 34u + 12000u);
  EXPECT_EQ(image->U32(4), 0x0Cu);
  EXPECT_EQ(image->U16(8), 3);
  EXPECT_EQ(image->U16(10), 19);
  EXPECT_EQ(image->U16(12), 4000);
  EXPECT_EQ(image->U16(14), 4000);
  EXPECT_EQ(image->U16(16), 4000);
  const auto& b = image->bytes;
  EXPECT_EQ(std::string(b.begin() + 26, b.begin() + 4026), server);
  EXPECT_EQ(std::string(b.begin() + 4026, b.begin() + 8026), path);
  // The id is stored with its halves swapped: the last eight hex digits first, then the leading
  // ones.
  EXPECT_EQ(image->U32(8026), 0x44556677u);
  EXPECT_EQ(image->U32(8030), 0x00112233u);
  EXPECT_EQ(std::string(b.begin() + 8034, b.begin() + 12034), name);
  const Rec* pre = Find(recs, SIG_CD_PRETABLEBEGIN);
  EXPECT_EQ(pre->U16(38), 2);  // "T" and its pad
  const Rec* html = Find(recs, SIG_CD_IDNAME);
  EXPECT_EQ(html->U16(6), 1);
  EXPECT_EQ(html->U16(14), 1);
}

TEST_F(TableTest, AFailingTableEndIsReturnedAndTheItemKept) {
  MakeItem(TextParagraphs(2));
  const std::vector<Bytes> before = StoredValues();
  ZeltoRTChunk* c = Define("Paragraph 2");
  // The failure is set on the closing record, so it strikes after the cells have been written,
  // when the most has to be discarded.
  WriterFailNextRecord(SIG_CD_TABLEEND, 1027);
  EXPECT_EQ(c->AppendTable(2, 2, 0, nullptr, nullptr), 1027);
  // Switched off again before saving, so that the hook cannot affect the save.
  WriterFailNextRecord(0, 0);
  Save();
  // The stored values are the same as before the append: no part of the unfinished table gets into
  // the item.
  EXPECT_EQ(StoredValues(), before);
}

TEST_F(TableTest, HideFormulaOfTheTable) {
  const auto recs = Table(2, 2, 0, "HideFormula='@True' TableMarginLeft=0.5");
  // The table's definition and each column's carry the hide flag, each followed by its CDPABHIDE.
  size_t definitions = 0;
  for (size_t i = 0; i + 1 < recs.size(); ++i) {
    // Id 1 is the item's own definition, which the option does not concern.
    if (recs[i].signature != SIG_CD_PABDEFINITION || recs[i].U16(4) == 1) continue;
    ++definitions;
    EXPECT_EQ(recs[i].U16(62) & 0x0800, 0x0800);
    ASSERT_EQ(recs[i + 1].signature, SIG_CD_PABHIDE) << DumpRecords(recs);
    EXPECT_EQ(recs[i + 1].U16(4), recs[i].U16(4));
    EXPECT_GT(recs[i + 1].bytes.size(), 14u);
  }
  // One for the table, because of its margin, and one for each of the two columns.
  EXPECT_EQ(definitions, 3u);
  EXPECT_EQ(session_->text_length, 0);
  DropItem();
  // A formula that does not compile adds no table.
  MakeItem(TextParagraphs(2));
  const std::vector<Bytes> before = StoredValues();
  ZeltoRTChunk* c = Define("Paragraph 2");
  // The caller gets 257, while the specific reason is kept in the chunk's own_error.
  EXPECT_EQ(c->AppendTable(1, 1, 0, "HideFormula='@If('", nullptr), 257);
  EXPECT_EQ(c->own_error, 20017);
  Save();
  EXPECT_EQ(StoredValues(), before);
}

TEST_F(TableTest, TheLargestTable) {
  std::vector<const char*> columns(64, "Text=x CellColor=blue CellHTMLClass=c");
  // 255 rows and 64 columns are the upper limits, 16,320 cells in all.
  const auto recs = Table(255, 64, 1, "TableName=big RowCycleMilliseconds=1", columns);
  EXPECT_EQ(Count(recs, SIG_CD_TABLECELL), 255u * 64u);
  EXPECT_EQ(Count(recs, SIG_CD_TABLECELL_IDNAME), 255u * 20u);  // options reach the first 20 columns
  EXPECT_EQ(Count(recs, SIG_CD_TABLEEND), 1u);
  // The last row has index 254, which still fits the cell's one-byte row number.
  EXPECT_EQ(Find(recs, SIG_CD_TABLECELL, 255 * 64 - 1)->bytes[2], 254);
}

TEST_F(TableTest, ATableInACellIsNested) {
  testkit::CdBuilder b;
  b.PabDefinition(1).PabReference(1).Text("intro");
  b.TableBegin().Cell(0, 0).Text("outer").Cell(0, 1).Text("second").TableEnd();
  b.Paragraph().Text("end");
  MakeItem(b.Records());
  // The target is a cell of the existing table, and this is what makes the new table a nested one.
  ZeltoRTChunk* c = Define("Table 1; Row 1; Column 1");
  EXPECT_EQ(c->AppendTable(1, 2, 0, nullptr, nullptr), 0);
  Save();
  const auto recs = StoredRecords<Rec>();
  // Nested tables have record types of their own, so the plain begin and end still count only the
  // outer table.
  EXPECT_EQ(Count(recs, SIG_CD_TABLEBEGIN), 1u);
  EXPECT_EQ(Count(recs, SIG_CD_NESTEDTABLEBEGIN), 1u) << DumpRecords(recs);
  EXPECT_EQ(Count(recs, SIG_CD_NESTEDTABLECELL), 2u);
  EXPECT_EQ(Count(recs, SIG_CD_NESTEDTABLEEND), 1u);
  EXPECT_EQ(Count(recs, SIG_CD_TABLEEND), 1u);
  // The inner table is closed before the outer table's second cell starts, so it lies wholly in
  // the first.
  EXPECT_LT(IndexOf(recs, SIG_CD_NESTEDTABLEEND), IndexOf(recs, SIG_CD_TABLECELL, 1));
}

TEST_F(TableTest, OutOfRangeCountsWriteNothing) {
  MakeItem(TextParagraphs(2));
  const std::vector<Bytes> before = StoredValues();
  ZeltoRTChunk* c = Define("Paragraph 2");
  // The pairs are columns and rows, one step outside 1 to 64 and 1 to 255. They go through the
  // general action because its counts are wide enough to carry such values unchanged.
  for (auto n : {std::pair<uint32_t, uint32_t>{0, 1}, {65, 1}, {1, 0}, {1, 256}}) {
    c->AlterRichText(2359, n.first, n.second, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(c->status, 0);
  }
  Save();
  EXPECT_EQ(StoredValues(), before);
}

}  // namespace
}  // namespace enginetest
