// Lists, tables, sections, page colour, pass-through and pop-ups of the HTML import, through the store: HTML appended
// with ZeltoRTChunk::AppendHTML, the note saved, and the stored records read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "htmlimport_fixture.h"
#include "media/attachments.h"
#include "platform/records/le.h"
#include "richtext/rtitemi.h"
#include "platform/store/store.h"
#include "richtext/checkboxes.h"
#include "richtext/loader.h"
#include "testkit/shell.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"

namespace {

using enginetest::StoredRecord;
using htmlimporttest::HtmlImportTest;

std::vector<StoredRecord> OnlyOf(const std::vector<StoredRecord>& recs, std::initializer_list<uint16_t> sigs) {
  std::vector<StoredRecord> out;
  for (const StoredRecord& r : recs)
    for (uint16_t s : sigs)
      if (r.signature == s) out.push_back(r);
  return out;
}

uint16_t U16(const StoredRecord& r, size_t off) { return off + 2 <= r.bytes.size() ? le::U16(r.bytes.data(), off) : 0; }

// The list kind a paragraph definition carries.
std::string Kind(const StoredRecord& def) {
  const uint16_t f = U16(def, 62), f2 = U16(def, 68);
  if (f & 0x0400) {
    if (f2 & 0x0800) return "circle";
    if (f2 & 0x2000) return "unchecked";
    if (f2 & 0x1000) return "square";
    if (f2 & 0x0002) return "checked";
    return "bullet";
  }
  if (f & 0x1000) {
    if ((f2 & 0x1802) == 0x1802) return "lower-alpha";
    if ((f2 & 0x0802) == 0x0802) return "upper-roman";
    if ((f2 & 0x1002) == 0x1002) return "lower-roman";
    if ((f2 & 0x1800) == 0x1800) return "upper-alpha";
    return "numbered";
  }
  return "-";
}

// The definition a text run stands under (the last reference before it).
std::string KindOfText(const std::vector<StoredRecord>& recs, const std::string& text) {
  uint16_t id = 0;
  for (const StoredRecord& r : recs) {
    if (r.signature == 0x83) id = U16(r, 2);
    if (r.signature == 0xFF85 && r.Text() == text) {
      for (auto it = recs.rbegin(); it != recs.rend(); ++it)
        if (it->signature == 0xFF82 && U16(*it, 4) == id) return Kind(*it);
      return "?";
    }
  }
  return "missing";
}

class HtmlStructStore : public HtmlImportTest {
 protected:
  std::vector<StoredRecord> All() const { return StoredRecords(); }
};

TEST_F(HtmlStructStore, Lists) {
  const struct {
    const char* html;
    std::vector<std::pair<const char*, const char*>> kinds;  // text, list kind of its paragraph
  } cases[] = {
      {"<ul><li>a</li><li>b</li></ul><p>after</p>", {{"a", "bullet"}, {"b", "bullet"}, {"after", "-"}}},
      {"<ul><li>l1<ul><li>l2<ul><li>l3<ul><li>l4</li></ul></li></ul></li></ul></li></ul>",
       {{"l1", "bullet"}, {"l2", "circle"}, {"l3", "square"}, {"l4", "bullet"}}},
      {"<ol type=i><li>r1</li><li type=A>r2</li></ol>", {{"r1", "lower-roman"}, {"r2", "upper-alpha"}}},
      {"<ul class=checked><li>c1</li></ul><ul class=unchecked><li>u1</li></ul>",
       {{"c1", "checked"}, {"u1", "unchecked"}}},
      {"<ul style=\"list-style-image:url('/icons/vwicn201.gif')\"><li>v1</li></ul>", {{"v1", "checked"}}},
      {"<ul style=\"list-style-image:url('/icons/vwicn200.gif')\"><li>v0</li></ul>", {{"v0", "unchecked"}}},
      {"<ol style='list-style-type: upper-roman'><li>R</li></ol><ol><li>n</li></ol>",
       {{"R", "upper-roman"}, {"n", "numbered"}}},
      // A list that opens its cell (taking over the cell's definition): the text after it, in the cell or after
      // the table and a quoted block, is not an item of the list.
      {"<table><tr><td><ul><li>a</li></ul>after</td></tr></table>", {{"a", "bullet"}, {"after", "-"}}},
      {"<table><tr><td><ol><li>a</li></ol>in cell</td></tr></table><p>y</p>",
       {{"a", "numbered"}, {"in cell", "-"}, {"y", "-"}}},
      {"<table><tr><td><ul><li>a</li></ul></td></tr></table><p>x</p><blockquote>q</blockquote>after<p>y</p>",
       {{"a", "bullet"}, {"x", "-"}, {"q", "-"}, {"after", "-"}, {"y", "-"}}},
  };
  for (const auto& c : cases) {
    NewItem();
    ASSERT_EQ(Import(c.html), 0) << c.html;
    const auto recs = All();
    for (const auto& k : c.kinds) EXPECT_EQ(KindOfText(recs, k.first), k.second) << c.html << " " << k.first;
  }
  // The built-in box images our renderer writes.
  for (const auto& c : {std::make_pair(kCheckedBoxDataUri, "checked"), std::make_pair(kUncheckedBoxDataUri, "unchecked")}) {
    NewItem();
    ASSERT_EQ(Import(std::string("<ul style=\"list-style-image:url('") + c.first + "')\"><li>g</li></ul>"), 0);
    EXPECT_EQ(KindOfText(All(), "g"), c.second);
  }
}

TEST_F(HtmlStructStore, ListShapes) {
  // Two items in the body: the list's paragraph, definition (bullet, 1.25-inch margins) and reference; the second
  // item a paragraph under the same definition; the paragraph after the list under the definition before it.
  ASSERT_EQ(Import("<ul><li>a</li><li>b</li></ul>text"), 0);
  EXPECT_EQ(Dump(Added()), "0081 FF82 0083 FF85'a' 0081 0083 FF85'' FF85'b' 0081 0083 FF85'' FF85'text'");
  const auto defs = OnlyOf(Added(), {0xFF82});
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(Kind(defs[0]), "bullet");
  EXPECT_EQ(U16(defs[0], 14), 1800);  // left margin
  EXPECT_EQ(U16(defs[0], 18), 1800);  // first line
  const auto refs = OnlyOf(Added(), {0x83});
  EXPECT_EQ(U16(refs.back(), 2), 1);  // the item's own definition again
  // Spacing below: 1.5em doubles it, 0.5em gives one and a half; a list's parent block counts when it ends it.
  const struct {
    const char* html;
    uint16_t after;
  } spacing[] = {{"<ul style='margin-bottom:1.5em'><li>s</li></ul>", 2},
                 {"<ul style='margin-bottom:0.5em'><li>s</li></ul>", 1},
                 {"<div style='margin-bottom:1.5em'><ul><li>s</li></ul></div>", 2},
                 {"<ul style='margin-bottom:1px'><li>s</li></ul>", 0}};
  for (const auto& c : spacing) {
    NewItem();
    ASSERT_EQ(Import(c.html), 0);
    const auto d = OnlyOf(Added(), {0xFF82});
    ASSERT_FALSE(d.empty()) << c.html;
    bool found = false;
    for (const auto& r : d)
      if (Kind(r) == "bullet") {
        EXPECT_EQ(U16(r, 12), c.after) << c.html;
        found = true;
      }
    EXPECT_TRUE(found) << c.html;
  }
  // A list in a cell reuses the cell's definition: no definition of its own, its text in front of the empty run.
  NewItem();
  ASSERT_EQ(Import("<table><tr><td><ul><li>in cell</li></ul></td></tr></table>"), 0);
  const std::string d = Dump(Added());
  EXPECT_NE(d.find("00A4 0081 FF82 0083 FF85'in cell' FF85'' 00A5"), std::string::npos) << d;
  for (const auto& r : OnlyOf(Added(), {0xFF82}))
    if (U16(r, 14) >= 1440 && U16(r, 16) > 7000) EXPECT_EQ(Kind(r), "bullet");
  // Definition lists: line breaks at the list's start and end.
  NewItem();
  ASSERT_EQ(Import("<p>x<dl><dt>term</dt><dd>meaning</dd></dl>y</p>"), 0);
  EXPECT_NE(AddedText().find("term"), std::string::npos);
  EXPECT_EQ(OnlyOf(Added(), {0xFF85}).size() >= 4u, true);
  size_t breaks = 0;
  for (const auto& r : OnlyOf(Added(), {0xFF85}))
    if (r.bytes.size() == 9 && r.bytes[8] == 0) ++breaks;
  EXPECT_EQ(breaks, 2u) << Dump(Added());
}

// A heading that opens a list item (alone, or after an empty named anchor) is the item's own paragraph: its text
// stands beside the item's number or bullet, in the heading's font. The item's text after the heading goes on
// after a line break in that paragraph; a nested list and the next item start paragraphs of their own.
TEST_F(HtmlStructStore, HeadingsThatOpenListItems) {
  const struct {
    const char* html;
    const char* kind;  // of the heading's paragraph
    const char* records;
  } cases[] = {
      {"<ol><li><h2>T</h2></li><li>two</li></ol>", "numbered",
       "0081 FF82 0083 FF85'T'<1/1/0/16> 0081 0083 FF85''<1/0/0/10> FF85'two'<1/0/0/10>"},
      {"<ul>\n<li><a name=\"k\"></a>\n<h3>T</h3>\n<ul><li>inner</li></ul></li><li>two</li></ul>", "bullet",
       "0081 FF82 0083 FFCB FF85''<1/0/0/10> FF85'T'<1/1/0/12> 0081 FF82 0083 FF85'inner'<1/0/0/10> "
       "0081 FF82 0083 FF85''<1/0/0/10> FF85'two'<1/0/0/10>"},
      {"<ol><li><h2>T</h2>after <b>bold</b></li><li>two</li></ol>", "numbered",
       "0081 FF82 0083 FF85'T'<1/1/0/16> FF85'|'<1/0/0/10> FF85'after '<1/0/0/10> FF85'bold'<1/1/0/10> "
       "0081 0083 FF85''<1/1/0/10> FF85'two'<1/0/0/10>"},
  };
  for (const auto& c : cases) {
    NewItem();
    ASSERT_EQ(Import(c.html), 0) << c.html;
    EXPECT_EQ(Dump(Added(), true), c.records) << c.html;
    EXPECT_EQ(KindOfText(All(), "T"), c.kind) << c.html;
  }
}

// A list in a cell whose first child is a paragraph, not an item, imported into a new "Body": the item after it
// gives the paragraph's definition its own kind in place. The stored item reads back whole, with all its text.
TEST_F(HtmlStructStore, ItemAfterAParagraphOpeningAListInACell) {
  const struct {
    const char* html;
    const char* text;  // of all the stored runs
    const char* item;  // an item's text and the list kind of its paragraph
    const char* kind;
  } cases[] = {
      {"<table><tr><td><ul><p>e</p><li>f</li></ul></td></tr></table>", "ef", "f", "bullet"},
      {"<table><tr><td><ol><p>e</p><li>f</li><li>g</li></ol></td></tr></table>", "efg", "g", "numbered"},
      {"<table><tr><td>x<ul><p>e</p><li type=circle>f</li></ul>y</td></tr></table>", "xefy", "f", "circle"},
  };
  for (const auto& c : cases) {
    note_id_ = db_->Note().Text("Subject", "list").Save();
    ASSERT_NE(note_id_, 0u);
    WriteThroughChunk(note_id_, [&](ZeltoRTChunk* all) { EXPECT_EQ(all->AppendHTML("INLINE", c.html, nullptr), 0); });
    // Read back by the loader: every record whole.
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    auto* reader = new ZeltoRTItem(session_);
    cdlist_info* list = LoadRecordList(reader, 0, note, "Body");
    ASSERT_NE(list, nullptr) << c.html;
    EXPECT_EQ(list->load_status, 0) << c.html << "\n" << Dump(All());
    DestroyRecordList(session_, list);
    delete reader;
    NotesCloseNote(note);
    std::string text;
    for (const StoredRecord& r : All()) text += r.Text();
    EXPECT_EQ(text, c.text) << c.html;
    EXPECT_EQ(KindOfText(All(), c.item), c.kind) << c.html;
  }
}

TEST_F(HtmlStructStore, Sections) {
  ASSERT_EQ(Import("<div class='RTSection1'><div class='sctnh-ff00001234'>&#x25BC; Chapter</div>"
                   "<div class='sctnc1'>body</div></div><p>after</p>"),
            0);
  const auto recs = Added();
  const std::string d = Dump(recs);
  // The section's hotspot and title bar, its content inside, closed before the next paragraph.
  EXPECT_NE(d.find("00DD FFAD 00DD FFAC 00D2 00DE"), std::string::npos) << d;
  EXPECT_LT(d.find("'body'"), d.find("00AE 00DE"));
  EXPECT_LT(d.find("00AE 00DE"), d.find("'after'"));
  const auto bars = OnlyOf(recs, {0xFFAC});
  ASSERT_EQ(bars.size(), 1u);
  const std::string bar(bars[0].bytes.begin(), bars[0].bytes.end());
  EXPECT_NE(bar.find("Chapter"), std::string::npos);
  EXPECT_EQ(le::U32(bars[0].bytes.data(), 8), 1234u);  // the title font from the header class
  const auto colours = OnlyOf(recs, {0xD2});
  ASSERT_EQ(colours.size(), 1u);
  EXPECT_EQ(colours[0].bytes[4], 0xFF);  // red
  EXPECT_EQ(colours[0].bytes[5], 0);
  // A section's table is skipped with its content; a collapse image in a table makes a section.
  NewItem();
  ASSERT_EQ(Import("<div><table><tr><td><img src='/icons/_a_collapse.gif'></td><td>Ann</td><td>Topic</td>"
                   "<td>Today</td></tr></table><div>inner</div></div>"),
            0);
  const auto bars2 = OnlyOf(Added(), {0xFFAC});
  ASSERT_EQ(bars2.size(), 1u) << Dump(Added());
  const std::string bar2(bars2[0].bytes.begin(), bars2[0].bytes.end());
  EXPECT_NE(bar2.find("Ann---Today---Topic"), std::string::npos);
  EXPECT_TRUE(OnlyOf(Added(), {0xA3, 0xCF}).empty()) << Dump(Added());
}

// "RTSection<n>" is the border style "#n": the bar's style bits, the numbered-style flag (0x0002), the plain-border
// flag of styles 1 and 2 (0x8000), and for 7 and above a style record with the sub-style. The section closes
// right after its content: hotspot end, end bracket, then the next paragraph.
TEST_F(HtmlStructStore, SectionBorderStylesFromTheClass) {
  const struct {
    const char* cls;
    uint32_t style;
    bool plain;
    int sub;  // -1: no style record
  } rows[] = {{"RTSection1", 1, true, -1}, {"RTSection3", 3, false, -1}, {"RTSection9", 7, false, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cls);
    NewItem();
    ASSERT_EQ(Import(std::string("<div class='") + row.cls + "'><div class='sctnh-'>&#x25BC; Title</div>"
                     "<div class='sctnc1'>body</div></div><p>after</p>"),
              0);
    const auto recs = Added();
    const auto bars = OnlyOf(recs, {0xFFAC});
    ASSERT_EQ(bars.size(), 1u) << Dump(recs);
    const uint32_t flags = le::U32(bars[0].bytes.data(), 4);
    EXPECT_EQ((flags >> 28) & 7u, row.style);
    EXPECT_TRUE(flags & 0x0002u);
    EXPECT_EQ((flags & 0x8000u) != 0, row.plain);
    const auto styles = OnlyOf(recs, {0x62});
    ASSERT_EQ(styles.size(), row.sub < 0 ? 0u : 1u) << Dump(recs);
    if (row.sub >= 0) EXPECT_EQ(le::U32(styles[0].bytes.data(), 10), static_cast<uint32_t>(row.sub));
    // Closing records: right after the content, and the hotspot's brackets balanced.
    size_t body = 0;
    while (body < recs.size() && !(recs[body].signature == 0xFF85 && recs[body].Text() == "body")) ++body;
    ASSERT_LT(body + 3, recs.size()) << Dump(recs);
    EXPECT_EQ(recs[body + 1].signature, 0xAE);
    EXPECT_EQ(recs[body + 2].signature, 0xDE);
    EXPECT_EQ(recs[body + 3].signature, 0x81);
    int open = 0;
    for (const StoredRecord& r : recs) {
      if (r.signature == 0xDD) ++open;
      if (r.signature == 0xDE) --open;
      EXPECT_GE(open, 0) << Dump(recs);
    }
    EXPECT_EQ(open, 0) << Dump(recs);
  }
}

TEST_F(HtmlStructStore, BodySpanAbbr) {
  auto values = [&](const char* name) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    const auto v = testkit::ReadItemValues(note, name);
    double number = -1;
    NotesGetItemNumber(note, "$PaperColor", &number);
    NotesCloseNote(note);
    return std::make_pair(v.size(), number);
  };
  ASSERT_EQ(Import("<body bgcolor=red><p>x</p></body>"), 0);
  EXPECT_EQ(values("$PaperColorEx").first, 1u);
  const double red = values("$PaperColorEx").second;
  EXPECT_GT(red, 0);
  // A second import replaces the colour.
  ASSERT_EQ(Import("<body bgcolor=red><p>y</p></body>"), 0);
  EXPECT_EQ(values("$PaperColorEx").first, 1u);
  EXPECT_EQ(values("$PaperColorEx").second, red);
  NewItem();
  ASSERT_EQ(Import("<body bgcolor=transparent><p>x</p></body>"), 0);
  EXPECT_EQ(values("$PaperColorEx").first, 0u);
  EXPECT_EQ(values("$PaperColorEx").second, -1);
  // Nested pass-through spans: one begin, one end.
  NewItem();
  ASSERT_EQ(Import("<p>x<span class=NotesPassthruHTML>a<span class=NotesPassthruHTML>b</span>c</span>d</p>"), 0);
  EXPECT_EQ(Dump(OnlyOf(Added(), {0xFFCC, 0xFFCD})), "FFCC FFCD");
  // abbr: a pop-up whose text has the line feed; without a title, nothing.
  NewItem();
  ASSERT_EQ(Import("<p><abbr title='one&amp;#10;two'>AB</abbr> <abbr>CD</abbr> <acronym title=t>EF</acronym></p>"), 0);
  const auto recs = Added();
  const auto pops = OnlyOf(recs, {0xFFA9});
  ASSERT_EQ(pops.size(), 2u) << Dump(recs);
  const std::string pop(pops[0].bytes.begin(), pops[0].bytes.end());
  EXPECT_NE(pop.find("one\ntwo"), std::string::npos);
  EXPECT_EQ(OnlyOf(recs, {0xAE}).size(), 2u);  // ends only for the hotspots opened
}

// A pop-up's title in other scripts is stored as the item's text (LMBCS) and read back as the page's title; a title
// longer than the pop-up holds is cut before a character that would not fit whole.
TEST_F(HtmlStructStore, PopupTitlesOfEveryScript) {
  const std::string han = "\xe6\x97\xa5";
  std::string long_title;
  for (int i = 0; i < 30000; ++i) long_title += han;
  const std::string titles[] = {"\xc3\x9c" "berblick M\xc3\xa4rz", "\xce\x91\xce\x98\xce\x97\xce\x9d\xce\x91",
                                "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", han + "\xe6\x9c\xac \xf0\x9f\x98\x80", long_title};
  const std::string reader = WriteFile("title.py",
                                       "import sys, xml.dom.minidom\n"
                                       "d = xml.dom.minidom.parse(sys.argv[1])\n"
                                       "sys.stdout.buffer.write(d.getElementsByTagName('abbr')[0]"
                                       ".getAttribute('title').encode('utf-8'))\n");
  for (const std::string& title : titles) {
    SCOPED_TRACE(title.substr(0, 40));
    NewItem();
    ASSERT_EQ(Import("<p><abbr title='" + title + "'>AB</abbr></p>"), 0);
    const auto pops = OnlyOf(Added(), {0xFFA9});
    ASSERT_EQ(pops.size(), 1u);
    const std::string pop(pops[0].bytes.begin(), pops[0].bytes.end());
    const std::string stored = testkit::LmbcsOf(title);
    if (title.size() < 1000) {
      EXPECT_NE(pop.find(stored), std::string::npos);
    } else {
      const size_t at = pop.find(stored.substr(0, 30));
      ASSERT_NE(at, std::string::npos);
      const std::string text = pop.substr(at, pop.find('\0', at) - at);
      EXPECT_GT(text.size(), 60000u);
      EXPECT_EQ(text.size() % 3, 0u);
      EXPECT_EQ(stored.compare(0, text.size(), text), 0);
      continue;  // a title of that length does not fit the rendered page's buffers
    }
    const testkit::StoredRender page = testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "XHTML", "");
    ASSERT_EQ(page.status, 0);
    ASSERT_TRUE(page.validation.valid) << page.validation.messages;
    const std::string file = WriteFile("page.xhtml", page.text);
    EXPECT_EQ(testkit::Shell("/usr/bin/python3 " + reader + " " + file), title);
  }
}

// The cells' records of the first table begin, in order.
std::vector<StoredRecord> Cells(const std::vector<StoredRecord>& recs) { return OnlyOf(recs, {0xA4, 0xD0}); }

TEST_F(HtmlStructStore, Tables) {
  // 2 x 3 without widths: the table fits the window, each column a third of it in whole per cent (33 of the 99
  // per cent the columns share, 90 twips a per cent, the 90 twips between the cells the last per cent).
  ASSERT_EQ(Import("<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td><td>e</td><td>f</td></tr></table>"),
            0);
  auto cells = Cells(Added());
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(U16(cells[0], 4), 1440);
  EXPECT_EQ(U16(cells[0], 6), 1440 + 33 * 90);
  EXPECT_EQ(U16(cells[1], 4), 1440 + 33 * 90 + 45);
  EXPECT_EQ(OnlyOf(Added(), {0xFFFB})[0].bytes[4] & 1, 1);
  EXPECT_EQ(cells[5].bytes[2], 1);
  EXPECT_EQ(cells[5].bytes[3], 2);
  const auto pre = OnlyOf(Added(), {0xFFFB});
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_EQ(pre[0].bytes[8], 2);  // rows
  EXPECT_EQ(pre[0].bytes[9], 3);  // columns
  const struct {
    const char* html;
    std::vector<uint16_t> widths;  // right minus left of the first row's cells
  } widthCases[] = {
      {"<table width=600><tr><td width=100>a</td><td width=200>b</td><td width=300>c</td></tr></table>",
       {1500, 3000, 4500}},
      // Two halves of a table that fits the window: 50 and 49 of the 99 per cent, 45 twips a per cent.
      {"<table><colgroup><col width='50%'><col width='50%'></colgroup><tr><td width=10>a</td><td>b</td></tr>"
       "</table>",
       {50 * 45, 49 * 45}},
      {"<table><tr><td colspan=2>a</td></tr><tr><td width=100>b</td><td width=200>c</td></tr></table>",
       {1500, 3000}},
  };
  for (const auto& c : widthCases) {
    NewItem();
    ASSERT_EQ(Import(c.html), 0) << c.html;
    cells = Cells(Added());
    for (size_t i = 0; i < c.widths.size(); ++i) {
      const StoredRecord& cell = cells[c.widths.size() == 2 && cells.size() == 4 ? i + 2 : i];
      EXPECT_EQ(U16(cell, 6) - U16(cell, 4), c.widths[i]) << c.html << " " << i;
    }
  }
  // Row spans: the value at the block's bottom slot, the top slot marked hidden by a row span.
  NewItem();
  ASSERT_EQ(Import("<table><tr><td rowspan=2>a</td><td>b</td></tr><tr><td>c</td></tr></table>"), 0);
  cells = Cells(Added());
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].bytes[11] & 0x08, 0x08);
  EXPECT_EQ(cells[2].bytes[14], 2);
  // Borders: border=1 gives single borders all round; CellBorder='2N1x'.
  NewItem();
  ASSERT_EQ(Import("<table border=1><tr><td>a</td></tr></table>"), 0);
  cells = Cells(Added());
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].bytes[10], 0x55);
  EXPECT_EQ(U16(cells[0], 12), 0x1111);
  NewItem();
  ASSERT_EQ(Import("<table><tr><td>a</td></tr></table>", "CellBorder='2N1x'"), 0);
  cells = Cells(Added());
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].bytes[10], 0x20 | 0x01 | 0x04);
  // 100%: the fit flags and fractional widths.
  NewItem();
  ASSERT_EQ(Import("<table width='100%'><tr><td>a</td><td>b</td></tr></table>"), 0);
  cells = Cells(Added());
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(U16(cells[0], 8), 50 * 28800 / 99);  // 50 of the 99 per cent the columns share
  EXPECT_EQ(OnlyOf(Added(), {0xFFFB})[0].bytes[4] & 1, 1);
  EXPECT_EQ(U16(OnlyOf(Added(), {0xA3})[0], 12) & 1, 1);
  // A 50% table nested in a 4,000-twip cell is 2,000 twips wide.
  NewItem();
  ASSERT_EQ(Import("<table><tr><td width=266>outer<table width='50%'><tr><td>in</td></tr></table></td>"
                   "<td>x</td></tr></table>"),
            0);
  const auto nested = OnlyOf(Added(), {0xD0});
  ASSERT_EQ(nested.size(), 1u) << Dump(Added());
  EXPECT_EQ(U16(nested[0], 6) - U16(nested[0], 4), (U16(Cells(Added())[0], 6) - U16(Cells(Added())[0], 4)) / 2);
  // Widths beyond any page are held at the largest width, not wrapped.
  NewItem();
  ASSERT_EQ(Import("<table><tr><td width='99999910%'>a</td><td width='99999999in'>b</td></tr></table>"), 0);
  EXPECT_EQ(Cells(Added()).size(), 2u);
  // A nested table holding a size-4 font is content in a table that has no tab row.
  NewItem();
  ASSERT_EQ(Import("<table><tr><td>a</td></tr><tr><td><table><tr><td><font size=4>Big \xCE\xB1</font></td></tr>"
                   "</table></td></tr></table>"),
            0);
  EXPECT_NE(Dump(Added()).find("'Big \x14\x03\xB1'"), std::string::npos) << Dump(Added());
  // A table followed by a p gets no paragraph of its own after it.
  NewItem();
  ASSERT_EQ(Import("<table><tr><td>a</td></tr></table><p>next</p>"), 0);
  const std::string d = Dump(Added());
  EXPECT_NE(d.find("00A5 0081 FF82 0083 FF85'' FF85'next'"), std::string::npos) << d;
}

TEST_F(HtmlStructStore, Cells) {
  const struct {
    const char* html;
    const char* options;
    uint16_t v42;
    uint8_t border;
    uint8_t flags;  // flag bits 0x01, 0x10, 0x20, 0x40, 0x80 of the first cell
  } cases[] = {
      {"<table><tr><td style='border-top-width:2px'>a</td></tr></table>", nullptr, 0x0200, 0, 0},
      {"<table><tr><td style='border-top-width:thick'>a</td></tr></table>", nullptr, 0x0400, 0, 0},
      {"<table border=3><tr><td>a</td></tr></table>", nullptr, 0x3333, 0, 0},
      {"<table border><tr><td>a</td></tr></table>", nullptr, 0x1111, 0x55, 0},
      {"<table><tr><td id=DQtd4b4369>a</td></tr></table>", nullptr, 0x1111, 0x55, 0},
      {"<table><tr><td id=DQtdb85>a</td></tr></table>", nullptr, 0, 85, 0},
      {"<table><tr valign=bottom><td>a</td></tr></table>", nullptr, 0, 0, 0x80},
      {"<table><tr><td style='vertical-align:middle'>a</td></tr></table>", nullptr, 0, 0, 0x20},
      {"<table><tr><td style='background: linear-gradient(to bottom, #ff0000, #0000ff)'>a</td></tr></table>",
       nullptr, 0, 0, 0x11},
      {"<table><tr><td bgcolor=black>a</td></tr></table>", nullptr, 0, 0, 0x01},
      {"<table><tr><td bgcolor=black>a</td></tr></table>", "SuppressBlackBackground=Yes", 0, 0, 0},
      // Each side keeps to its own four bits.
      {"<table border=20><tr><td>a</td></tr></table>", nullptr, 0xFFFF, 0xAA, 0},  // CellBorder='2222': double
      {"<table><tr><td style='border-top-width:20px'>a</td></tr></table>", nullptr, 0x0F00, 0, 0},
      {"<table><tr><td style='border-bottom: 1px solid red; border-left-width: 3px'>a</td></tr></table>", nullptr,
       0x1003, 0, 0},
  };
  for (const auto& c : cases) {
    NewItem();
    ASSERT_EQ(Import(c.html, c.options), 0) << c.html;
    const auto cells = Cells(Added());
    ASSERT_EQ(cells.size(), 1u) << c.html;
    EXPECT_EQ(U16(cells[0], 12), c.v42) << c.html;
    EXPECT_EQ(cells[0].bytes[10], c.border) << c.html;
    EXPECT_EQ(cells[0].bytes[11] & 0xF1, c.flags) << c.html;
  }
  // The gradient's colour record: red with the gradient flag, the second colour blue.
  NewItem();
  ASSERT_EQ(Import("<table><tr><td style='background: linear-gradient(to bottom, #ff0000, #0000ff)'>a</td></tr>"
                   "</table>"),
            0);
  auto colours = OnlyOf(Added(), {0xD3});
  ASSERT_EQ(colours.size(), 1u);
  EXPECT_EQ(colours[0].bytes.size(), 14u);
  EXPECT_EQ(U16(colours[0], 2) & 0x10, 0x10);
  EXPECT_EQ(colours[0].bytes[4], 0xFF);
  EXPECT_EQ(colours[0].bytes[12], 0xFF);  // blue
  // Background images: a cid: address, a file.
  NewItem();
  ASSERT_EQ(Import("<table><tr><td style='background:url(cid:img1)'>a</td>"
                   "<td style='background:url(images/x.gif)'>b</td></tr></table>"),
            0);
  const auto hrefs = OnlyOf(Added(), {0xFF78});
  ASSERT_EQ(hrefs.size(), 1u);
  EXPECT_EQ(std::string(hrefs[0].bytes.begin() + 34, hrefs[0].bytes.begin() + 38), "img1");
  const auto ids = OnlyOf(Added(), {0xFF7B});
  ASSERT_EQ(ids.size(), 1u);
  const std::string style(ids[0].bytes.begin() + 26, ids[0].bytes.begin() + 26 + U16(ids[0], 8));
  EXPECT_EQ(style, "background: url(images/x.gif);");
  // Header scopes.
  NewItem();
  ASSERT_EQ(Import("<table><tr><th>a</th><th scope=col>b</th><th scope=row>c</th><th scope=rowcol>d</th></tr>"
                   "</table>"),
            0);
  const auto scopes = OnlyOf(Added(), {0x57});
  ASSERT_EQ(scopes.size(), 4u);
  const uint32_t want[] = {1, 1, 2, 3};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(le::U32(scopes[i].bytes.data(), 10), want[i]) << i;
}

TEST_F(HtmlStructStore, LargeTable) {
  // 300 rows of 70 cells: a table of 255 rows and a further one of 45, 64 columns each; the text of every cell kept.
  std::string html = "<table border=1>";
  for (int r = 0; r < 300; ++r) {
    html += "<tr>";
    for (int c = 0; c < 70; ++c) html += "<td>r" + std::to_string(r) + "c" + std::to_string(c) + "</td>";
    html += "</tr>";
  }
  html += "</table>";
  ASSERT_EQ(Import(html), 0);
  const auto recs = Added();
  EXPECT_EQ(OnlyOf(recs, {0xA3}).size(), 2u);
  EXPECT_EQ(OnlyOf(recs, {0xA5}).size(), 2u);
  EXPECT_EQ(OnlyOf(recs, {0xA4}).size(), 300u * 64u);
  const auto pre = OnlyOf(recs, {0xFFFB});
  ASSERT_EQ(pre.size(), 2u);
  EXPECT_EQ(pre[0].bytes[8], 255);
  EXPECT_EQ(pre[1].bytes[8], 45);
  std::string text;
  for (const auto& r : OnlyOf(recs, {0xFF85})) text += r.Text() + " ";
  for (int r : {0, 254, 255, 299})
    for (int c : {0, 63, 64, 69})
      EXPECT_NE(text.find("r" + std::to_string(r) + "c" + std::to_string(c) + " "), std::string::npos) << r << " " << c;
  // Balanced: every cell between a begin and its end.
  int depth = 0;
  for (const auto& r : recs) {
    if (r.signature == 0xA3) ++depth;
    if (r.signature == 0xA5) --depth;
    if (r.signature == 0xA4) EXPECT_EQ(depth, 1);
    EXPECT_GE(depth, 0);
  }
  EXPECT_EQ(depth, 0);
}

// The chunk as an HTML document.
std::string RenderChunk(LSXLsiSession* session, ZeltoRTChunk* chunk) {
  char* html = chunk->GenerateHTML("", "HTML", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string out = html != nullptr ? html : "";
  if (html != nullptr) session->ZeltoDeallocPtr(html);
  return out;
}

TEST_F(HtmlStructStore, RoundTrip) {
  const std::string source =
      "<table border=1><tr><td rowspan=2 bgcolor=yellow>span</td><td style='border-top-width:3px'>b1</td>"
      "<td>c1</td></tr><tr><td colspan=2>wide<table border=1><tr><td>n1</td><td>n2</td></tr></table></td></tr>"
      "</table>"
      "<ul><li>one<ul><li>two<ul><li>three</li></ul></li></ul></li></ul>"
      "<ol><li>first</li></ol><ol type=a><li>alpha</li></ol><ol type=I><li>roman</li></ol>"
      "<ul class=checked><li>done</li></ul><ul class=unchecked><li>open</li></ul>"
      "<div class='RTSection1'><div class='sctnh-0000ff10'>&#x25BC; Part one</div><div class='sctnc1'>inside</div>"
      "</div><p>end</p>";
  ASSERT_EQ(Import(source), 0);
  // Rendered and imported three times: the renderer writes nested lists as one list of items of several kinds, so
  // the first import settles the shape; from then on a round changes nothing up to the last paragraph (the empty
  // paragraphs after it are the walker's and the item's own).
  std::vector<std::string> html, dumps;
  std::vector<StoredRecord> round;
  for (int i = 0; i < 3; ++i) {
    html.push_back(RenderChunk(session_, chunk_));
    ASSERT_FALSE(html.back().empty());
    NewItem();
    ASSERT_EQ(Import(html.back()), 0) << i;
    round = Added();
    const std::string d = Dump(round);
    dumps.push_back(d.substr(0, d.find("'end'")));
  }
  EXPECT_EQ(dumps[2], dumps[1]);
  const auto cut = [](const std::string& h) { return h.substr(0, h.find(">end<")); };
  EXPECT_EQ(cut(html[2]), cut(html[1]));
  const auto round2 = round;
  // The text survives.
  std::string text;
  for (const auto& r : OnlyOf(round2, {0xFF85})) text += r.Text() + " ";
  for (const char* word : {"span", "b1", "c1", "wide", "n1", "n2", "one", "two", "three", "first", "alpha", "roman",
                           "done", "open", "inside", "end"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
  // Structures came back: two tables (one nested), the list kinds, the section.
  EXPECT_EQ(OnlyOf(round2, {0xA3}).size(), 1u);
  EXPECT_EQ(OnlyOf(round2, {0xCF}).size(), 1u);
  EXPECT_EQ(OnlyOf(round2, {0xFFAC}).size(), 1u);
  const struct {
    const char* text;
    const char* kind;
  } kinds[] = {{"one", "bullet"}, {"two", "circle"}, {"three", "square"}, {"first", "numbered"},
               {"alpha", "lower-alpha"}, {"roman", "upper-roman"}, {"done", "checked"}, {"open", "unchecked"}};
  for (const auto& k : kinds) EXPECT_EQ(KindOfText(round2, k.text), k.kind) << k.text;
}

TEST_F(HtmlStructStore, UnplacedAttachments) {
  // Attachments of the item that the HTML does not place: appended as hotspots after one reference; a name listed in
  // "$DQSynchAtt" is removed from the note (logged); an icon file is left alone.
  for (const char* name : {"keep.txt", "gone.txt", "x.icon.gif"})
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, name, "data", 4), 0);
  ASSERT_EQ(NotesAppendTextListEntry(item_->note, "$DQSynchAtt", "gone.txt", 8, 0), 0);
  attachchain_info** tail = &item_->state->attachments;
  for (const char* name : {"keep.txt", "gone.txt", "x.icon.gif"}) {
    attachchain_info* node = NewAttachmentChainNode();
    std::strcpy(node->name, name);
    *tail = node;
    tail = &node->next;
  }
  ASSERT_EQ(Import("<p>text</p>"), 0);
  const auto recs = Added();
  const std::string d = Dump(recs);
  const auto hotspots = OnlyOf(recs, {0xA9, 0xFFA9});
  ASSERT_EQ(hotspots.size(), 1u) << d;
  const std::string h(hotspots[0].bytes.begin(), hotspots[0].bytes.end());
  EXPECT_NE(h.find("keep.txt"), std::string::npos);
  EXPECT_EQ(CountLogContaining("Removing attachment 'gone.txt' because no longer referenced in rich text"), 1u);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
  std::string names;
  for (const char* name : {"keep.txt", "gone.txt", "x.icon.gif"}) {
    uint32_t size = 0;
    if (GetAttachmentSize(db_->handle(), note, name, &size, 0) == 0) names += std::string(name) + " ";
  }
  NotesCloseNote(note);
  EXPECT_EQ(names, "keep.txt x.icon.gif ");
}

}  // namespace
