// Round trips: an item written through the chunk operations, rendered to HTML 4.01 and to XHTML by the renderer and
// imported into a new item, and that item rendered and imported once more: the second round changes nothing (the
// stored records and the HTML stay the same) and the text is the original's.
#include "import/htmlimport_fixture.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/records/le.h"
#include "platform/store/store.h"
#include "testkit/storedrender.h"

namespace htmlimporttest {
namespace {

class HtmlRoundTrip : public HtmlImportTest {
 protected:
  // A note whose Body holds `records` (BuildCdRecords' text, none when empty), then what `write` appends.
  NOTEID Written(const std::function<void(ZeltoRTChunk*)>& write, const char* records = "") {
    testkit::NoteBuilder note = db_->Note();
    note.Text("Subject", "chunks");
    if (*records != '\0') {
      const std::vector<uint8_t> body = testkit::BuildCdRecords(records);
      note.RichText("Body", std::string(body.begin(), body.end()));
    }
    const NOTEID id = note.Save();
    WriteThroughChunk(id, write);
    return id;
  }
  NOTEID Imported(const std::string& html) {
    return Written([&](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendHTML("INLINE", html.c_str(), nullptr), 0); });
  }
  std::vector<Bytes> Stored(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
    std::vector<Bytes> v = testkit::ReadItemValues(note, "Body");
    NotesCloseNote(note);
    return v;
  }
  // Each stored record of the item in order: its signature, its bytes and its length.
  template <typename Visit>
  void ForEachRecord(NOTEID id, Visit visit) {
    for (const Bytes& v : Stored(id)) {
      size_t at = 2;
      while (at + 2 <= v.size()) {
        CdHeader h;
        if (!CdDecodeHeader(v.data() + at, v.size() - at, &h) || h.length < h.header_size || at + h.length > v.size())
          break;
        visit(h.signature, v.data() + at, static_cast<size_t>(h.length));
        at += h.length + (h.length & 1);
      }
    }
  }
  // The text of the stored runs, a paragraph or line break as one line end.
  std::string Text(NOTEID id) {
    std::string out;
    ForEachRecord(id, [&](uint16_t signature, const uint8_t* record, size_t length) {
      if (signature == 0x81 && !out.empty() && out.back() != '\n') out += '\n';
      if (signature == 0xFF85)
        for (size_t i = 8; i < length; ++i) {
          const char c = static_cast<char>(record[i]);
          if (c == '\0') {
            if (!out.empty() && out.back() != '\n') out += '\n';
          } else {
            out += c;
          }
        }
    });
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The original rendered and imported, the import rendered and imported again, and that rendered: the second
  // round must change neither the stored records nor the HTML.
  struct Rounds {
    std::string first, second, third;
    NOTEID once = 0, twice = 0;
  };
  Rounds RoundTwice(NOTEID original, const char* doctype) {
    Rounds r;
    r.first = Render(original, doctype);
    r.once = Imported(r.first);
    r.second = Render(r.once, doctype);
    r.twice = Imported(r.second);
    r.third = Render(r.twice, doctype);
    EXPECT_EQ(Stored(r.twice), Stored(r.once));
    size_t at = 0;
    while (at < r.third.size() && at < r.second.size() && r.third[at] == r.second[at]) ++at;
    EXPECT_EQ(r.third, r.second) << "differ at " << at << ": ..." << r.second.substr(at > 300 ? at - 300 : 0, 500)
                                 << "\n vs ..." << r.third.substr(at > 300 ? at - 300 : 0, 500);
    return r;
  }
  // The item's "Body" replaced by the import of `html` (the note keeps its UNID and attachments).
  void ImportInto(NOTEID id, const std::string& html) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
    ASSERT_EQ(NotesDeleteItem(note, "Body"), 0);
    ASSERT_EQ(NotesUpdateNote(note, kUpdateForce), 0);
    NotesCloseNote(note);
    auto* item = new ZeltoRTItem(session_);
    EXPECT_EQ(item->Connect(nullptr, "engine.nsf", id, "Body", 1, nullptr), 0);
    ZeltoRTChunk* all = item->DefineChunk("Everything");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->AppendHTML("INLINE", html.c_str(), nullptr), 0);
    EXPECT_EQ(item->Save(), 0);
    delete item;
  }
  std::string ReplicaText() {
    NotesReplicaInfo replica{};
    EXPECT_EQ(NotesGetReplicaInfo(db_->handle(), &replica), 0);
    char text[20];
    std::snprintf(text, sizeof text, "%08X%08X", replica.ID.Innards[1], replica.ID.Innards[0]);
    return text;
  }
  std::string UnidText(NOTEID id) {
    ORIGINATORID oid{};
    EXPECT_EQ(NotesGetNoteInfo(db_->handle(), id, &oid, nullptr, nullptr), 0);
    char text[40];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    return text;
  }
  // A page imported and rendered, and that rendering imported and rendered again.
  struct TwoRounds {
    NOTEID original, once;
    std::string first, second;
  };
  TwoRounds RenderTwice(const std::string& html) {
    TwoRounds r;
    r.original = Imported(html);
    r.first = Render(r.original, "HTML");
    r.once = Imported(r.first);
    r.second = Render(r.once, "HTML");
    return r;
  }
  std::string Render(NOTEID id, const char* doctype, const char* options = "") {
    testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", id, "Body", doctype, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.validation.valid) << r.validation.messages << "\n" << r.text;
    return r.text;
  }
};

TEST_F(HtmlRoundTrip, SecondRoundChangesNothing) {
  // The item starts with rules (no chunk operation writes one): a plain one and one between texts.
  const NOTEID original = Written([](ZeltoRTChunk* c) {
    c->AppendText("plain ", 6, nullptr);
    c->AppendText("bold red ", 9, "RED +BOLD");
    c->AppendText("Arial 14 italic ", 16, "Arial 14 +ITALIC");
    c->AppendText("mono blue", 9, "Courier New 9 BLUE");
    c->AppendParagraph("Alignment=Center LeftMargin=1.5 SpaceBefore=1", nullptr, nullptr, 0);
    c->AppendText("centred ", 8, nullptr);
    c->AppendText("underlined", 10, "+UNDERLINE +STRIKETHROUGH");
    c->AppendNewLines(1, 0);
    c->AppendText("after a line break", 18, "Georgia 18");
    c->AppendParagraph("Alignment=Right RightMargin=1 InterLine=DOUBLE", nullptr, nullptr, 0);
    c->AppendText("right", 5, "+SUPERSCRIPT");
    c->AppendParagraph("Alignment=Full", nullptr, nullptr, 0);
    c->AppendText("full caf\x82", 9, "Times New Roman 12 GREEN");
    c->AppendParagraph("LeftMargin=2 FirstLineLeftMargin=1.5 SpaceAfter=2 InterLine=ONE_AND_A_HALF", nullptr,
                       nullptr, 0);
    c->AppendText("big ", 4, "Verdana 24 +BOLD +ITALIC");
    c->AppendText("small ", 6, "8 MAGENTA");
    c->AppendText("sub", 3, "+SUBSCRIPT CYAN");
    c->AppendText(" shadow", 7, "+SHADOW");
    c->AppendNewLines(2, 0);
    c->AppendText("two breaks above", 16, "Arial 10 DARKCYAN");
  }, "PAB1 REF1 T'above the rule' HR P T'between rules' HR P T'under'");
  const std::string originalText = Text(original);
  for (const char* doctype : {"HTML", "XHTML"}) {
    SCOPED_TRACE(doctype);
    const Rounds r = RoundTwice(original, doctype);
    EXPECT_EQ(Text(r.once), originalText) << r.first;
    EXPECT_EQ(Text(r.twice), originalText);
  }
}

// Items built with the table, list and section operations: nested lists of every kind on three levels, a table
// with cell colours and borders holding a nested table, tabbed, caption and click tables, a section. Rendered and
// imported twice, the second round changes nothing, and the text is the original's.
TEST_F(HtmlRoundTrip, StructuresSecondRoundChangesNothing) {
  const NOTEID original = Written([&](ZeltoRTChunk* c) {
    c->AppendText("Intro", 5, nullptr);
    struct { const char* kind; const char* text; } items[] = {
      {"+BULLET LeftMargin=1.25", "one"}, {"+CIRCLE_LIST LeftMargin=1.5", "two"}, {"+SQUARE_LIST LeftMargin=1.75", "three"},
      {"+NUMBERED_LIST LeftMargin=1.25", "first"}, {"+LOWER_ALPHA_LIST LeftMargin=1.5", "alpha"},
      {"+LOWER_ROMAN_LIST LeftMargin=1.75", "roman"}, {"+UPPER_ALPHA_LIST LeftMargin=1.25", "Alpha"},
      {"+UPPER_ROMAN_LIST LeftMargin=1.5", "Roman"}, {"+CHECKED_LIST LeftMargin=1.25", "done"},
      {"+UNCHECKED_LIST LeftMargin=1.5", "open"},
    };
    for (const auto& it : items) {
      c->AppendParagraph(it.kind, nullptr, nullptr, 0);
      c->AppendText(it.text, static_cast<uint16_t>(std::strlen(it.text)), nullptr);
    }
    c->AppendParagraph("-LIST_TYPE LeftMargin=1", nullptr, nullptr, 0);
    c->AppendText("before tables", 13, nullptr);
    const char* cols[] = {"Text='a1' CellColor='yellow'", "Text='b1'", "Text='c1' CellColor='#ff0000'"};
    EXPECT_EQ(c->AppendTable(2, 3, 0, "CellBorder='1111'", cols), 0);
    const char* spanned[] = {"Text=''", "Text='' CellColor='#00ffff'", "Text='' CellColor='#0000ff'"};
    EXPECT_EQ(c->AppendTable(3, 3, 0, "CellBorder='1212'", spanned), 0);
    const char* tabs[] = {"Text='t1' TabLabel='First'", "Text='t2' TabLabel='Second'"};
    EXPECT_EQ(c->AppendTable(2, 1, 0, "RowDisplay=TABBED", tabs), 0);
    const char* caps[] = {"Text='p1' TabLabel='Cap one'", "Text='p2' TabLabel='Cap two'"};
    EXPECT_EQ(c->AppendTable(2, 1, 0, "RowDisplay=CAPTIONS", caps), 0);
    const char* clicks[] = {"Text='k1'", "Text='k2'"};
    EXPECT_EQ(c->AppendTable(2, 1, 0, "RowDisplay=ANIMATED", clicks), 0);
    c->AppendParagraph("LeftMargin=1", nullptr, nullptr, 0);
    c->AppendText("after tables", 12, nullptr);
    for (const char* text : {"sec one", "between", "sec two", "the end"}) {
      c->AppendParagraph("LeftMargin=1", nullptr, nullptr, 0);
      c->AppendText(text, static_cast<uint16_t>(std::strlen(text)), nullptr);
    }
    ZeltoRTItem* item = c->item;
    ZeltoRTChunk* cell = item->DefineChunk("Table 1; Row 1; Column 2");
    ASSERT_NE(cell, nullptr);
    const char* inner[] = {"Text='n1' CellColor='#00ff00'", "Text='n2'"};
    EXPECT_EQ(cell->AppendTable(1, 2, 0, "CellBorder='2222'", inner), 0);
    // The third table (the nested one is the second): text in the cells that stay shown, then a column span in
    // its first row and a row span in its last column.
    for (const char* cellText : {"1 2 wide", "2 1 r2c1", "2 2 r2c2", "3 1 r3c1", "3 2 r3c2", "3 3 tall"}) {
      const std::string where = std::string("Table 3; Row ") + cellText[0] + "; Column " + cellText[2];
      ZeltoRTChunk* target = item->DefineChunk(where.c_str());
      ASSERT_NE(target, nullptr) << where;
      EXPECT_EQ(target->AppendText(cellText + 4, static_cast<uint16_t>(std::strlen(cellText + 4)), nullptr), 0);
    }
    const uint32_t merges[2][4] = {{1, 1, 1, 2}, {2, 3, 3, 3}};
    for (const uint32_t* merge : merges) {
      ZeltoRTChunk* spans = item->DefineChunk("Table 3");
      ASSERT_NE(spans, nullptr);
      spans->AlterRichText(2405, merge[0], merge[1], merge[2], merge[3], nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(spans->status, 0);
    }
    struct { const char* target; const char* title; const char* options; } sections[] = {
        {"Paragraph 'sec one'", "First part", "BorderStyle='#1' BorderColor='#ff0000'"},
        {"Paragraph 'sec two'", "Second part", "BorderStyle='#3'"}};
    for (const auto& sec : sections) {
      ZeltoRTChunk* target = item->DefineChunk(sec.target);
      ASSERT_NE(target, nullptr);
      session_->globals->auxiliary_options = sec.options;
      target->AlterRichText(2404, 0, 0, 0, 0, sec.title, nullptr, nullptr, nullptr);
      session_->globals->auxiliary_options = nullptr;
      EXPECT_EQ(target->status, 0) << sec.target;
    }
  });
  for (const char* doctype : {"HTML", "XHTML"}) {
    SCOPED_TRACE(doctype);
    const Rounds r = RoundTwice(original, doctype);
    const std::string& first = r.first;
    const std::string& second = r.second;
    EXPECT_EQ(Text(r.once), Text(original));
    EXPECT_EQ(Text(r.twice), Text(original));
    // The structures came back: every list kind at its level, the tables, the section.
    for (const char* item : {"<li type=\"disc\"", "<li type=\"circle\"", "<li type=\"square\"", "<li type=\"1\"",
                             "<li type=\"a\"", "<li type=\"i\"", "<li type=\"A\"", "<li type=\"I\"", "class=\"checked\"",
                             "class=\"unchecked\"", "class='RTCapTbl'", "class='RTClkTbl'", "RTTabTR", "RTSection1", "colspan='2'", "rowspan='2'"})
      EXPECT_NE(second.find(item), std::string::npos) << item;
    EXPECT_EQ(first.find("</ul></li></ul></li></ul>") != std::string::npos,
              second.find("</ul></li></ul></li></ul>") != std::string::npos);
    EXPECT_NE(second.find("</ol></li></ol></li>"), std::string::npos);  // the numbered levels stay nested
  }
}

// The note's UNID texts of rendered server addresses made equal, so that renders of different notes compare.
std::string WithoutUnids(std::string html) {
  for (size_t at = html.find("/0/"); at != std::string::npos; at = html.find("/0/", at + 3)) {
    if (at + 35 <= html.size() && html[at + 35] == '/') html.replace(at + 3, 32, 32, 'U');
  }
  return html;
}

// The stored records of the item's graphics and layers (their brackets and everything between), in order.
std::vector<std::vector<uint8_t>> PictureAndLayerRecordsOf(const std::vector<std::vector<uint8_t>>& values) {
  std::vector<std::vector<uint8_t>> out;
  for (const std::vector<uint8_t>& v : values) {
    size_t at = 2;
    int depth = 0;
    while (at + 2 <= v.size()) {
      CdHeader h;
      if (!CdDecodeHeader(v.data() + at, v.size() - at, &h) || h.length < h.header_size || at + h.length > v.size())
        break;
      const bool bracket = (h.signature == 0xDD || h.signature == 0xDE) && h.length >= 6;
      const uint16_t named = bracket ? static_cast<uint16_t>(v[at + 4] | (v[at + 5] << 8)) : 0;
      const bool own = bracket && (named == 0x99 || named == 0x6C);
      if (own && h.signature == 0xDD) ++depth;
      if (depth > 0 || h.signature == 0x6C || h.signature == 0x6B || h.signature == 0x6A)
        out.emplace_back(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + h.length));
      if (own && h.signature == 0xDE && depth > 0) --depth;
      at += h.length + (h.length & 1);
    }
  }
  return out;
}

// The img tags and positioned divs of a rendered document.
std::string ImgAndLayerTags(const std::string& html) {
  std::string out;
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    const size_t end = html.find('>', at);
    if (end == std::string::npos) break;
    const std::string tag = html.substr(at, end - at + 1);
    if (tag.rfind("<img", 0) == 0 || tag.find("position: absolute") != std::string::npos) out += tag + "\n";
  }
  return out;
}

// Graphics (a file's picture, a data image) and layers: rendered and imported twice, the second round changes
// neither their stored records nor their HTML (apart from the note named in server addresses), and the words stay.
TEST_F(HtmlRoundTrip, GraphicsAndLayersSecondRoundChangesNothing) {
  const std::string path = ::testing::TempDir() + "roundtrip_box.gif";
  {
    static const unsigned char kGif[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00,
        0x00, 0xff, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x02, 0x44, 0x54, 0x00, 0x3b};
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(kGif, 1, sizeof kGif, f);
    std::fclose(f);
  }
  const NOTEID original = Written([&](ZeltoRTChunk* c) {
    c->AppendText("before ", 7, nullptr);
    EXPECT_EQ(c->AppendGraphic("FILE", path.c_str(), nullptr), 0);
    c->AppendText(" after the picture", 18, nullptr);
    c->AppendParagraph("", nullptr, nullptr, 0);
    EXPECT_EQ(c->AppendLayer("20px", "10px", "40px", "120px", 2, "in the layer", nullptr, nullptr, 0), 0);
    c->AppendText("last words", 10, nullptr);
  });
  std::remove(path.c_str());
  auto PictureAndLayerRecords = [&](NOTEID id) { return PictureAndLayerRecordsOf(Stored(id)); };
  for (const char* options : {"", "DataImages=100000"}) {
    SCOPED_TRACE(options);
    auto render = [&](NOTEID id) {
      testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", id, "Body", "HTML", options);
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.validation.valid) << r.validation.messages << "\n" << r.text;
      return r.text;
    };
    const std::string first = render(original);
    EXPECT_NE(first.find("<img"), std::string::npos) << first;
    const NOTEID once = Imported(first);
    const std::string second = render(once);
    const NOTEID twice = Imported(second);
    const std::string third = render(twice);
    EXPECT_EQ(PictureAndLayerRecords(twice), PictureAndLayerRecords(once));
    EXPECT_FALSE(PictureAndLayerRecords(once).empty());
    EXPECT_EQ(ImgAndLayerTags(WithoutUnids(third)), ImgAndLayerTags(WithoutUnids(second))) << second << "\n---\n" << third;
    EXPECT_NE(second.find("<img"), std::string::npos) << second;
    EXPECT_EQ(Text(once), Text(original)) << first;
    EXPECT_EQ(Text(twice), Text(original));
  }
}

// Links, anchors and attachments: the item is rendered and imported back into its own note (so that the note's
// attachments and UNID, which the file links name, stay), rendered and imported once more. Anchors keep their names
// (a blank, a hyphen, another script) through both rounds, and an anchor within a line stays a mark in its line.
TEST_F(HtmlRoundTrip, LinksAnchorsAndAttachments) {
  NotesReplicaInfo replica{};
  ASSERT_EQ(NotesGetReplicaInfo(db_->handle(), &replica), 0);
  char replicaText[20];
  std::snprintf(replicaText, sizeof replicaText, "%08X%08X", replica.ID.Innards[1], replica.ID.Innards[0]);
  const NOTEID other = db_->Note().Text("Subject", "other").Save();
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteInfo(db_->handle(), other, &oid, nullptr, nullptr), 0);
  char otherUnid[40];
  std::snprintf(otherUnid, sizeof otherUnid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  const std::string file = WriteFile("report.txt", "the report");
  const NOTEID id = Written([&](ZeltoRTChunk* c) {
    c->AppendAnchor("part2", 5);
    // Names the page's ids must escape stay the same names however often the page is written and imported.
    c->AppendAnchor("part three", 10);
    const std::string other = testkit::LmbcsOf("\xc3\x9c" "ber-4");
    c->AppendAnchor(other.c_str(), static_cast<uint16_t>(other.size()));
    c->AppendText("see ", 4, nullptr);
    c->AppendLink("the site", 8, "http://example.org/a?b=1", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
    c->AppendText(" and ", 5, nullptr);
    // An anchor within a line is marked without breaking the line.
    c->AppendAnchor("within", 6);
    c->AppendLink("the document", 12, replicaText, "00000000000000000000000000000000", otherUnid, nullptr, 0,
                  nullptr, 0, nullptr, 0);
    c->AppendParagraph("", nullptr, nullptr, 0);
    c->AppendFileAttachment(file.c_str(), "report.txt", 1, nullptr);
  });
  const std::string originalText = Text(id);
  for (const char* doctype : {"HTML", "XHTML"}) {
    SCOPED_TRACE(doctype);
    const std::string first = Render(id, doctype);
    ImportInto(id, first);
    const std::vector<Bytes> once = Stored(id);
    const std::string second = Render(id, doctype);
    ImportInto(id, second);
    const std::string third = Render(id, doctype);
    EXPECT_EQ(Stored(id), once);
    EXPECT_EQ(third, second) << second << "\n----\n" << third;
    EXPECT_EQ(Text(id), originalText) << first << "\n----\n" << second;
    // The anchor, both links and the file hotspot came back.
    for (const char* part : {"id=\"part2\"", "id=\"part_20three\"", "id=\"a-_9Aber_2D4\"",
                             "<span id=\"within\"></span>",
                             "href=\"http://example.org/a?b=1\"", ".nsf/0/", "/$FILE/report.txt"})
      EXPECT_NE(third.find(part), std::string::npos) << part;
  }
}

// A link around a table ends where the table starts (a link holds no table): the cells keep their text, and the
// rendering is valid HTML with the link before the table.
TEST_F(HtmlRoundTrip, ALinkAroundATableEndsBeforeIt) {
  for (const char* doctype : {"HTML", "XHTML"}) {
    SCOPED_TRACE(doctype);
    const NOTEID id = Imported("<a href=\"http://example.org/\">\xCE\xB1 x<table><tr><td>cell \xD7\xA9</td>"
                               "<td>two</td></tr></table>y</a><p>after</p>");
    const std::string first = Render(id, doctype);
    const size_t link = first.find("<a href=\"http://example.org/\">"), table = first.find("<table");
    ASSERT_NE(table, std::string::npos) << first;
    EXPECT_LT(link, table) << first;
    EXPECT_EQ(first.find("</a>", table), std::string::npos) << "no link around or after the table: " << first;
    for (const char* cell : {"cell &#1513;", "two"}) {
      const size_t at = first.find(cell);
      ASSERT_NE(at, std::string::npos) << cell;
      EXPECT_LT(first.rfind("<td", at), at);
      EXPECT_GT(first.find("</td>", at), at);
      EXPECT_LT(first.find("</td>", at), first.find("</table>")) << cell << " stays in its cell: " << first;
    }
    EXPECT_EQ(Text(id), testkit::LmbcsOf("\xCE\xB1 x\ncell \xD7\xA9\ntwo\ny\nafter"));
  }
}

// Document, view, database and anchor links shown as their icons: the rendered icon inside each link is the link's own and
// comes back as the link alone (no picture is added), and a second round changes nothing.
TEST_F(HtmlRoundTrip, LinkIcons) {
  const std::string replica = ReplicaText();
  const NOTEID other = db_->Note().Text("Subject", "other").Save();
  const std::string otherUnid = UnidText(other);
  const std::string zero(32, '0');
  const NOTEID id = Written([&](ZeltoRTChunk* c) {
    c->AppendText("doc ", 4, nullptr);
    c->AppendLink(nullptr, 0, replica.c_str(), zero.c_str(), otherUnid.c_str(), "the other", 0, nullptr, 0, nullptr, 0);
    c->AppendText(" view ", 6, nullptr);
    c->AppendLink(nullptr, 0, replica.c_str(), otherUnid.c_str(), zero.c_str(), nullptr, 0, nullptr, 0, nullptr, 0);
    c->AppendText(" database ", 10, nullptr);
    c->AppendLink(nullptr, 0, replica.c_str(), zero.c_str(), zero.c_str(), nullptr, 0, nullptr, 0, nullptr, 0);
    c->AppendText(" anchor ", 8, nullptr);
    c->AppendLink(nullptr, 0, replica.c_str(), zero.c_str(), otherUnid.c_str(), "to part two", 0, nullptr, 0, "part2", 5);
    c->AppendText(" end", 4, nullptr);
  });
  const std::string originalText = Text(id);
  auto count = [&](uint16_t signature) {
    size_t n = 0;
    for (const Bytes& v : Stored(id)) {
      for (size_t at = 2; at + 2 <= v.size();) {
        CdHeader h;
        if (!CdDecodeHeader(v.data() + at, v.size() - at, &h) || h.length < h.header_size || at + h.length > v.size())
          break;
        if (h.signature == signature) ++n;
        at += h.length + (h.length & 1);
      }
    }
    return n;
  };
  const size_t links = count(0xFF92) + count(0xFF91);
  ASSERT_EQ(links, 4u);
  const struct {
    const char* doctype;
    const char* options;
  } renders[] = {{"HTML", ""}, {"XHTML", ""}, {"HTML", "LinkURLDirectory='/'"},
                 {"HTML", "DoclinkGraphic='/icons/doclink.gif' ViewLinkGraphic='/icons/viewlink.gif' "
                          "DBLinkGraphic='/icons/dblink.gif'"},
                 {"XHTML", "DoclinkGraphic='icons/doclink.gif' ViewLinkGraphic='icons/viewlink.gif'"}};
  for (const auto& r : renders) {
    SCOPED_TRACE(std::string(r.doctype) + " " + r.options);
    const std::string first = Render(id, r.doctype, r.options);
    size_t icons = 0;
    for (size_t at = first.find("<img"); at != std::string::npos; at = first.find("<img", at + 1)) ++icons;
    EXPECT_EQ(icons, links) << first;
    ImportInto(id, first);
    const std::vector<Bytes> once = Stored(id);
    EXPECT_EQ(count(0xFF92) + count(0xFF91), links) << first;
    EXPECT_EQ(count(0x99) + count(0x7D), 0u) << "a link icon became a picture\n" << first;
    const std::string second = Render(id, r.doctype, r.options);
    ImportInto(id, second);
    EXPECT_EQ(Stored(id), once);
    EXPECT_EQ(Render(id, r.doctype, r.options), second);
    EXPECT_EQ(Text(id), originalText) << first;
  }
}

// Table captions: the caption of imported HTML is the table's (rendered again as its caption, never as cell text),
// with quotes and text in other scripts; a second round changes nothing.
TEST_F(HtmlRoundTrip, TableCaptions) {
  const struct {
    const char* html;
    const char* caption;  // as rendered
  } cases[] = {
      {"<table border=1><caption>Totals\n  by <b>year</b></caption><tr><td>a</td><td>b</td></tr></table>",
       "<caption>Totals by year</caption>"},
      {"<table><caption>It's \"quoted\" | caf\xC3\xA9 \xCE\xB1\xCE\xB2</caption><tr><td>x</td></tr></table>",
       "<caption>It's &quot;quoted&quot; | caf&#233; &#945;&#946;</caption>"},
      {"<table><caption></caption><tr><td>only</td></tr></table>", nullptr},
      // A header row whose first cell spans two rows, under a caption.
      {"<table border=1><caption>Totals</caption><tr><th rowspan=2>Name</th><th colspan=2>Year</th></tr>"
       "<tr><th>2024</th><th>2025</th></tr><tr><td>apples</td><td>1</td><td>2</td></tr></table>",
       "<caption>Totals</caption>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const NOTEID original = Imported(std::string(c.html) + "<p>after</p>");
    const std::string first = Render(original, "HTML");
    if (c.caption != nullptr) EXPECT_NE(first.find(c.caption), std::string::npos) << first;
    else EXPECT_EQ(first.find("<caption"), std::string::npos) << first;
    const NOTEID once = Imported(first);
    const std::string second = Render(once, "HTML");
    const NOTEID twice = Imported(second);
    EXPECT_EQ(Stored(twice), Stored(once));
    EXPECT_EQ(Render(twice, "HTML"), second);
    EXPECT_EQ(second, first);
    EXPECT_EQ(Text(once), Text(original));
    EXPECT_EQ(Text(original).find("Totals"), std::string::npos) << "the caption is no cell text";
  }
  // A link around a captioned table takes the words of the cells, not the caption's.
  const NOTEID linked = Imported("<a href=\"#\">x<table><caption>Totals</caption><tr><td>h</td></tr></table></a>");
  EXPECT_EQ(Text(linked).find("Totals"), std::string::npos) << Text(linked);
  EXPECT_NE(Render(linked, "HTML").find("<caption>Totals</caption>"), std::string::npos);
}

// A table without rows keeps its captions' text as paragraphs where the table stood, and what else it holds (text
// put straight into it, as markup inside a drawing keeps it) in its place among them; one without a caption or
// other content (or with an empty caption) writes nothing, and a table with rows keeps its captions as the table's.
TEST_F(HtmlRoundTrip, CaptionOfTableWithoutRows) {
  const struct {
    const char* html;
    const char* text;      // stored text between "before" and "after" (its first line for the bold case)
    const char* rendered;  // in the XHTML rendering, or null
    bool table;            // a table is rendered
  } cases[] = {
      {"<table><caption>Totals</caption></table>", "Totals", ">Totals</span></div>", false},
      {"<table border=1><caption align=bottom>Totals</caption><tbody></tbody></table>", "Totals", "Totals", false},
      {"<table><caption>Sum <b>due</b> caf\xC3\xA9 \xCE\xB1\xCE\xB2</caption><thead></thead></table>",
       "Sum due caf", "<b>due</b> caf&eacute; &alpha;&beta;", false},
      {"<table><caption> </caption></table>", "", nullptr, false},
      // A caption without text of its own still shows what it holds: a form field, a picture's alternate text.
      {"<table><caption><input value=Go></caption></table>", "Go", "value=\"Go\"", false},
      {"<table><caption><img src=\"javascript:x\" alt=\"Go\"></caption></table>", "Go", ">Go</span></div>", false},
      // Inside svg or math the parser leaves text and elements in the table itself: they stay, in their order.
      {"<svg><table>due <b>now</b><caption>Sum</caption></table></svg>", "due now\nSum", "<b>now</b>", false},
      {"<math><table>due<caption>Sum</caption></table></math>", "due", ">Sum</span></div>", false},
      {"<table></table>", "", nullptr, false},
      {"<table><caption>Totals</caption><tr><td>x</td></tr></table>", "x", "<caption>Totals</caption>", true},
      // A table given several captions keeps them all: as paragraphs, or joined as its caption.
      {"<table><caption>One</caption><caption> </caption><caption>Two</caption></table>", "One\nTwo",
       ">Two</span></div>", false},
      {"<table><caption>One</caption><tr><td>x</td></tr><caption>Two \xCE\xB1</caption></table>", "x",
       "<caption>One Two &#945;</caption>", true},
      // Text and inline markup straight in a table without rows, between its captions.
      {"<svg><table>caf\xC3\xA9 <b>\xCE\xB1\xCE\xB2</b></table></svg>", "caf", "caf&eacute;&nbsp;<b>&alpha;&beta;</b>",
       false},
      {"<svg><table><caption>One</caption>two <i>three</i><caption>Four</caption>five</table></svg>",
       "One\ntwo three\nFour\nfive", "<i>three</i>", false},
      // ... and in a table with rows they go before the table, as a browser shows them.
      {"<svg><table>due <b>now</b><tr><td>x</td></tr><p>or \xD0\x96</p></table></svg>", "due now\nor ",
       "or &#1046;</span></div><div align='left'><table", true},
      // ... as does what a row holds outside its cells, and what column settings hold; cells standing in the table
      // make a row, and a row begun inside a row follows it.
      {"<math><table><tr>t <i>\xCE\xB1</i><td>x</td>u</tr></table></math>", "t \x14\x03\xB1u\nx", "<i>&alpha;</i>u",
       true},
      {"<math><table><col>\xD0\x96 <b>c</b></col><tr><td>y</td></tr></table></math>", "\x14\x04\x16 c\ny", "<b>c</b>",
       true},
      {"<math><table><colgroup>k<col>\xD7\x90</col></colgroup></table></math>", "k", "k&#1488;", false},
      {"<svg><table><td>a</td><td>b</td><tr><td>c</td></tr></table></svg>", "a\nb\nc",
       "b</span></div></td></tr><tr><td", true},
      {"<table><tr><td>a</td><td><svg>b</tr><tr><td>c", "a\nb\nc", "b</span></div></td></tr><tr><td", true},
      // Rows an element in the table holds are the table's; a table standing in a table goes before it.
      {"<svg><table><tr><td>a</td></tr><x-t><tr><td>\xCE\xB1</td></tr></x-t></table></svg>", "a\n\x14\x03\xB1",
       "a</span></div></td></tr><tr><td", true},
      {"<svg><table><tr><td>a</td></tr><table><tr><td>b</td></tr></table></table></svg>", "b\na",
       "b</span></div></td></tr></table>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const NOTEID id = Imported(std::string("<p>before</p>") + c.html + "<p>after</p>");
    const std::string text = Text(id);
    EXPECT_EQ(text.substr(0, 7), "before\n") << text;
    EXPECT_EQ(text.substr(7, std::strlen(c.text)), c.text) << text;
    EXPECT_EQ(text.substr(text.size() - 6), "\nafter") << text;
    if (*c.text == '\0') EXPECT_EQ(text, "before\nafter");
    const std::string xhtml = Render(id, "XHTML");  // validated by xmllint
    if (c.rendered != nullptr) EXPECT_NE(xhtml.find(c.rendered), std::string::npos) << xhtml;
    EXPECT_EQ(xhtml.find("<table") != std::string::npos, c.table) << xhtml;
    EXPECT_EQ(Text(Imported(xhtml)), text) << "read back from its own rendering";
  }
}

// A cell the parser leaves inside a list item of a cell (in svg) is written into the list: its first block keeps
// the definition the list took over from the outer cell, and every word stays.
TEST_F(HtmlRoundTrip, CellInsideAListItemOfACell) {
  for (const char* html :
       {"<svg><table><tr><td><ul><li>a<td><p>\xCE\xB1</p>b</li><li>c</li></ul></td></tr></table></svg>",
        "<math><table><tr><td><ol><li>a<td><div>\xCE\xB1</div>b</li><li>c</li></ol></td></tr></table></math>"}) {
    SCOPED_TRACE(html);
    const NOTEID id = Imported(std::string("<p>before</p>") + html + "<p>after</p>");
    const std::string text = Text(id);
    size_t at = 0;
    for (const char* word : {"before", "a", "\x14\x03\xB1", "b", "c", "after"}) {
      at = text.find(word, at);
      ASSERT_NE(at, std::string::npos) << word << " in " << text;
    }
    const std::string xhtml = Render(id, "XHTML");  // validated by xmllint
    EXPECT_EQ(Text(Imported(xhtml)), text) << "read back from its own rendering";
  }
}

// Relative addresses of links: joined once to the database's path with one "/" (or kept as written), and the
// rendering of that import read back gives the same address again.
TEST_F(HtmlRoundTrip, RelativeLinksKeepTheirAddress) {
  const struct {
    const char* href;
    const char* rendered;  // null: the href as written
  } cases[] = {
      {"x.html", "engine.nsf/x.html"},
      {"sub/p.html", "engine.nsf/sub/p.html"},
      // Relative paths of the editor climb to the server's root, which the database's path stands for.
      {"../up/x.html", "engine.nsf/up/x.html"},
      {"?q=1", nullptr},
      {"//host/p", nullptr},
      {"#frag", nullptr},
  };
  auto hrefOf = [](const std::string& page) {
    const size_t at = page.find("<a href=\"");
    if (at == std::string::npos) return std::string("(no link)");
    return page.substr(at + 9, page.find('"', at + 9) - at - 9);
  };
  for (const char* doctype : {"HTML", "XHTML"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(doctype) + " " + c.href);
      const NOTEID original = Imported(std::string("<p>see <a href=\"") + c.href + "\">the page</a> now</p>");
      const std::string first = Render(original, doctype);
      const std::string second = Render(Imported(first), doctype);
      const std::string href = hrefOf(first);
      if (c.rendered != nullptr) EXPECT_EQ(href, c.rendered) << first;
      else if (c.href[0] == '#') EXPECT_EQ(href.substr(href.size() - 5), "#frag") << first;
      else EXPECT_EQ(href, c.href) << first;
      EXPECT_EQ(hrefOf(second), href) << second;
      EXPECT_EQ(second, first);
    }
  }
}

// Blocks whose rendering used to change when read back: a first block with its own alignment keeps it, a page's
// first block keeps the alignment it names or leaves out, a blank first paragraph stays, and a line break at the
// end of a paragraph stays one line break.
TEST_F(HtmlRoundTrip, FirstBlockAndClosingBreakReadBack) {
  const struct {
    const char* html;
    const char* rendered;  // in the first rendering (HTML)
  } cases[] = {
      {"<div align=\"center\">Centred</div><p>next</p>", "<div align='center'><span"},
      // A first block with a class has a definition of its own, left-aligned as the item's first paragraph is.
      {"<div class=\"refentry\">first</div><p>next</p>", "<div><span"},
      {"<div align=\"right\">R\xC3\xA9sum\xC3\xA9 \xD0\x9C\xD0\xB8\xD1\x80</div>text", "<div align='right'><span"},
      {"<span>a&nbsp;<br></span><div>b</div>", "a&nbsp;<br><br></span>"},
      {"<p><span style=\"color:red\">red<br></span></p><p>next</p>", "red<br><br></span>"},
      // The first paragraph that shows follows the blank one the rendering leaves out: it names its alignment.
      {"<div><h1>\xCE\x91\xCE\xB2 \xD7\xA9\xD7\x9C</h1></div><p>next</p>", "<div align='left'><span"},
      {"<p align=\"left\">\xCE\xB1\xCE\xB2</p><p>next</p>", "<div style=\"margin-top: 1em;\" align='left'><span"},
      // A blank first paragraph with a definition of its own shows, and so does a table in one.
      {"<div class=\"nav\"><h3>\xE6\x97\xA5</h3></div><p>next</p>", "<div><span style=\"font-size:10pt; color:rgb(0,0,0); font-family: sans-serif;\">&nbsp;<br>"},
      {"<div class=\"nav\"><table><tr><td>\xD0\x9C\xD0\xB8</td></tr></table></div><p>next</p>", "<div><table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const NOTEID original = Imported(c.html);
    const std::string first = Render(original, "HTML");
    EXPECT_NE(first.find(c.rendered), std::string::npos) << first;
    const NOTEID once = Imported(first);
    EXPECT_EQ(Render(once, "HTML"), first);
    EXPECT_EQ(Text(once), Text(original));
  }
}

// The tags of a rendering that carry a picture's or a table's layout (img, table, col, td, th), one a line.
std::string PictureAndTableTags(const std::string& html) {
  std::string out;
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    const size_t end = html.find('>', at);
    if (end == std::string::npos) break;
    const std::string tag = html.substr(at, end - at + 1);
    for (const char* name : {"<img", "<table", "<col ", "<td", "<th"})
      if (tag.rfind(name, 0) == 0) out += tag + "\n";
  }
  return out;
}

// Web pictures of an imported page keep their class and borders through a render and import: the class the page
// gave (or the one that marks a size left to the picture) is rendered again, and a border that names no colour
// does not gain one.
TEST_F(HtmlRoundTrip, WebPicturesSettle) {
  const struct {
    const char* html;
    const char* rendered;  // in the first rendering
  } cases[] = {
      {"<p>a <img class=\"logo\" src=\"http://example.org/p.png\" width=40 height=30 alt=\"logo\" border=0> b</p>",
       "class=\"logo\""},
      {"<p>a <img src=\"http://example.org/b.gif\" alt=\"plain\"> b</p>", "class=\"NBase;\""},
      // Without a size in the page: the placeholder size stored with it.
      {"<p>\xCE\xB1 <img src=\"http://example.org/n.gif\" alt=\"\xD0\x96\"> \xE6\x97\xA5</p>", "height=\"100\" width=\"100\""},
      {"<p>a <img src=\"http://example.org/w.gif\" width=20 alt=\"w\"> b</p>", "class=\"WBase20;\""},
      {"<p>a <img src=\"http://example.org/h.gif\" style=\"height:12px\" alt=\"h\"> b</p>", "class=\"HBase12;\""},
      {"<p>a <img class=\"it's\" src=\"http://example.org/q.png\" alt=\"q\"> b</p>", "class=\"it's\""},
      {"<p>a <img src=\"http://example.org/s.png\" width=10 height=10 style=\"border-style:solid;"
       "border-width:2px 0px 0px 0px\" alt=\"s\"> b</p>",
       "border-style:solid none none none;border-width: 2px 0px 0px 0px;"},
      {"<p>a <img src=\"http://example.org/r.png\" width=10 height=10 style=\"border:2px solid #ff0000\" alt=\"r\"> b</p>",
       "border-color:rgb(255,0,0);"},
      {"<table border=1><tr><td width=50><img src=\"http://example.org/c.gif\" alt=\"c\"></td><td>"
       "\xCE\xB1\xCE\xB2</td></tr></table><p>after</p>",
       "class=\"NBase;\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const std::string first = Render(Imported(c.html), "HTML");
    EXPECT_NE(first.find(c.rendered), std::string::npos) << first;
    if (std::strstr(c.html, "#ff0000") == nullptr) EXPECT_EQ(first.find("border-color"), std::string::npos) << first;
    const std::string second = Render(Imported(first), "HTML");
    EXPECT_EQ(PictureAndTableTags(second), PictureAndTableTags(first)) << first << "\n---\n" << second;
  }
}

// Tables of an imported page keep their widths and borders through a render and import: spans, widths in pixels
// and shares, tables without widths or borders, nested tables.
TEST_F(HtmlRoundTrip, TableWidthsSettle) {
  const char* const pages[] = {
      "<table border=1><tr><th rowspan=2>Name</th><th colspan=2>Year</th></tr><tr><th>2024</th><th>2025</th></tr>"
      "<tr><td>apples</td><td>1</td><td>2</td></tr><tr><td colspan=3>all</td></tr></table><p>after</p>",
      "<table border=1 width=600><tr><td width=200>a</td><td width=400>b</td></tr></table><p>after</p>",
      // Without borders, or with one cell's border only: the table's "border:none" reads back as no border.
      "<table><colgroup><col style=\"width:30%\"><col style=\"width:70%\"></colgroup><tr><td>a</td><td>b</td></tr>"
      "</table><p>after</p>",
      "<style>td.content { padding-left: 0.5em; border-left: 3px solid #dddddd; }</style>"
      "<div><table><tr><td>note</td><td class=\"content\">b</td></tr></table></div><p>after</p>",
      "<table border=1><tr><td width=150>a</td><td width=250>b</td></tr></table><p>after</p>",
      "<table border=1 width=\"100%\"><tr><td width=\"25%\">a</td><td>b</td><td>c</td></tr></table><p>after</p>",
      "<table border=1 width=\"80%\"><tr><td width=\"25%\">a</td><td>b</td></tr></table><p>after</p>",
      "<table border=1><tr><td>a</td><td>b<table border=1><tr><td>x</td><td>y</td></tr></table></td></tr></table>"
      "<p>after</p>",
      "<table border=1 width=600><tr><td width=150>a</td><td width=450>b<table border=1 width=900><tr><td>x</td>"
      "<td>y</td><td>z</td></tr></table></td></tr></table><p>after</p>",
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    for (const char* doctype : {"HTML", "XHTML"}) {
      const std::string first = Render(Imported(page), doctype);
      const std::string second = Render(Imported(first), doctype);
      EXPECT_EQ(PictureAndTableTags(second), PictureAndTableTags(first)) << first << "\n---\n" << second;
      EXPECT_NE(first.find("<table"), std::string::npos) << first;
    }
  }
}

// An empty named anchor whose name an earlier anchor of the page holds marks nothing and shows nothing: the page
// renders as it does without it (no empty paragraph where it stood alone in a block or a bold run). A repeated
// anchor that holds text or a link keeps them. The same holds for the empty span or div that marks a place by its
// id alone.
TEST_F(HtmlRoundTrip, RepeatedEmptyAnchorsShowNothing) {
  const struct {
    const char* html;
    const char* without;  // the same page without the repeated anchor
  } cases[] = {
      {"<p><a name=\"k\"></a>\xCE\xB1</p><p><a name=\"k\"></a></p><p>\xF0\x9F\x98\x80</p>",
       "<p><a name=\"k\"></a>\xCE\xB1</p><p>\xF0\x9F\x98\x80</p>"},
      {"<p>x</p><a name=\"\xD0\x96\"></a><blockquote>\xCE\xB1</blockquote><a name=\"\xD0\x96\"></a>"
       "<blockquote>\xE6\x97\xA5</blockquote><p>y</p>",
       "<p>x</p><a name=\"\xD0\x96\"></a><blockquote>\xCE\xB1</blockquote><blockquote>\xE6\x97\xA5</blockquote><p>y</p>"},
      {"<p><a name=\"k\"></a>\xCE\xB1</p><div><b><a name=\"k\"></a></b></div><p>\xD7\xA9\xD7\x9C</p>",
       "<p><a name=\"k\"></a>\xCE\xB1</p><p>\xD7\xA9\xD7\x9C</p>"},
      // Marks of places as page generators write them (an empty span or div holding only an id) before a heading,
      // repeated, also in another case of the name's letters.
      {"<p>x</p><section><a name=\"k\"></a><h3>A</h3><p>y</p></section><section><a name=\"k\"></a><h3>B</h3>"
       "<p>z</p></section>",
       "<p>x</p><section><a name=\"k\"></a><h3>A</h3><p>y</p></section><section><h3>B</h3><p>z</p></section>"},
      {"<p>x</p><section><span id=\"k\"></span><h3>A</h3><p>y</p></section><section><span id=\"k\"></span><h3>B</h3>"
       "<p>z</p></section>",
       "<p>x</p><section><span id=\"k\"></span><h3>A</h3><p>y</p></section><section><h3>B</h3><p>z</p></section>"},
      {"<hr><span id=\"Keyed-hash\"></span><div><p>Next: <a href=\"http://h/p\">k</a></p></div>"
       "<span id=\"Keyed-Hash\"></span><h3>\xCE\xB1</h3><span id=\"i\"></span>\n<span id=\"j\"></span><p>\xD0\x96</p>",
       "<hr><span id=\"Keyed-hash\"></span><div><p>Next: <a href=\"http://h/p\">k</a></p></div>"
       "<h3>\xCE\xB1</h3><span id=\"i\"></span>\n<span id=\"j\"></span><p>\xD0\x96</p>"},
      // (Marks on lines of their own show as marks written side by side: the blanks between them show nothing.)
      {"<h3>\xCE\xB1</h3><span id=\"i\"></span>\n<a name=\"j\"></a>\n<div id=\"k\"></div>\n<p>\xD0\x96</p>",
       "<h3>\xCE\xB1</h3><span id=\"i\"></span><a name=\"j\"></a><div id=\"k\"></div><p>\xD0\x96</p>"},
      {"<p>\xCE\xB1<a name=\"k\"></a> \xD0\x96</p><div id=\"K\"></div><p>\xE6\x97\xA5</p>",
       "<p>\xCE\xB1<a name=\"k\"></a> \xD0\x96</p><p>\xE6\x97\xA5</p>"},
      {"<p><a name=\"k\">\xCE\xB1</a></p><p><a name=\"k\" href=\"#k\">\xCE\xB2</a> <a name=\"k\">\xD0\x96</a></p>",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const std::string rendered = Render(Imported(c.html), "HTML");
    if (c.without != nullptr) {
      EXPECT_EQ(rendered, Render(Imported(c.without), "HTML"));
    } else {
      EXPECT_NE(rendered.find("&beta;</span></a>"), std::string::npos) << rendered;
      EXPECT_NE(rendered.find("&#1046;"), std::string::npos) << rendered;
    }
  }
}

// Text whose rendering used to change when read back: bold text around a line break (every rendered span names
// the text's colour, black), empty paragraphs after bold text or in a block of their own, a centred or
// right-aligned table that opens the page (written without an empty block before its own, which a reader drops),
// empty cells aligned otherwise than left, empty paragraphs and list items in a styled run, a line break closing a
// paragraph after a link, a table in a plain block after a spaced paragraph, the empty run after a rule, words
// of one font in several runs (a blank between them is written as a blank, not a no-break space), and tables in
// cells, tables in a row, a listing longer than a paragraph holds (split into paragraphs at the same line end
// whether its lines end in line ends or in line breaks).
// The rendering of each import, imported and rendered again, is the same bytes, and so is a third round.
TEST_F(HtmlRoundTrip, RenderingsOfImportsSettle) {
  // 400 lines of Cyrillic, CJK and Greek, indented, with tabs, entities and a blank line after every tenth.
  const std::string listing = [] {
    std::string html = "<p>x</p><pre>";
    for (int i = 0; i < 400; ++i)
      html += std::string(i % 3 == 0 ? "    " : "") + "\xD0\xA1\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA\xD0\xB0 " +
              std::to_string(i) + "\t= \"\xE8\xA1\x8C &amp; \xCE\xB1\xCE\xB2\";\n" + (i % 10 == 9 ? "\n" : "");
    return html + "</pre><p>y</p>";
  }();
  const std::string cases[] = {
      "<b>A<br>B</b>",
      "<p>intro</p><p><b>bold<br>next</b> plain</p>",
      "<h2 align=\"center\">Centred</h2><p>x</p>",
      "<p>intro</p><h1>The Parser<br>R\xC3\xA9sum\xC3\xA9 \xCE\xB1\xCE\xB2 \xD0\x9C\xD0\xB8\xD1\x80 \xE6\x97\xA5</h1><p>x</p>",
      "<p>intro</p><h2><b>Types</b></h2><p></p><ul><li>one</li></ul>",
      "<p><b>x</b></p><div><span style=\"color:#000000\"><b>y</b>&nbsp;<br></span></div><p></p><p>z</p>",
      "<p>intro</p><p><b>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D<br>\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xF0\x9F\x98\x80</b></p>",
      "<p style=\"color:red\">red<br>still red</p><p><font color=\"blue\">blue<br>more</font></p>",
      "<table width=\"100%\" align=\"center\"><tr><td>\xCE\xB1\xCE\xB2</td></tr></table><p>after</p>",
      "<p>x</p><h3><span>v1.11.1,</span> <span>Aug</span> <span>2022</span></h3><p>\xCE\xB1 <span>\xCE\xB2</span>  "
      "<span>\xD0\x96</span></p>",
      "<p>x</p><h1>The Parser <small>Release \xE6\x97\xA5</small></h1><p>a <i>b</i> c</p>",
      "<table align=\"right\"><tr><td>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</td><td>\xE6\x97\xA5</td></tr></table><p>z</p>",
      "<p>a</p><table><tr><td align=\"center\"></td><td align=\"right\"><p align=\"right\"></p></td><td>\xCE\xB1</td></tr>"
      "</table><p>b</p>",
      // An empty paragraph or list item, and one holding only a line break, in a bold or italic run.
      "<p>x</p><ul><li>a</li><li><b><br></b></li><li>\xCE\xB1</li></ul><p>y</p>",
      "<p>x</p><ul><li>a</li><li style=\"list-style-type: none;\"><span>&nbsp;<br></span></li><li>\xD0\x96</li></ul>",
      "<p>x</p><p><b>T</b></p><div><i><br></i></div><p>\xE6\x97\xA5</p>",
      // A line break that ends a paragraph right after a link.
      "<p>x</p><div class=\"toc\"><dl><dt><span><a href=\"#a\">\xCE\x91 1.3.4</a></span></dt><dt><span><a href=\"#b\">"
      "\xD0\x96 1.3.3</a></span></dt></dl></div><div class=\"lot\"><p><b>List</b></p><p>end</p></div>",
      // Cells: a centred block in a padded cell, an empty paragraph before a table, tables one after another, a
      // cell ending in empty paragraphs.
      "<table width=\"100%\" cellspacing=3 cellpadding=3><tr><td width=22 align=center><a href=\"p.html\">"
      "<img src=\"p.png\" width=18 height=21 alt=\"Prev\"></a></td><th>\xCE\xA4\xCE\xAF\xCF\x84\xCE\xBB\xCE\xBF\xCF\x82</th></tr>"
      "</table><p>after</p>",
      "<table cellpadding=2><tr><td><table width=\"100%\" cellpadding=3><tr><td>inner</td></tr></table></td></tr></table>"
      "<p>after</p>",
      "<table><tr><td><table><tr><td><table><tr><td>a</td></tr></table><table><tr><td>b</td></tr></table><table><tr>"
      "<td><ul><li><a href=\"x.html\">c</a></li></ul></td></tr></table></td></tr></table></td><td>right</td></tr>"
      "</table><p>after</p>",
      "<table><tr><td><div><table border=1><tr><td>x</td></tr></table></div><br><p>text</p><div><table border=1><tr>"
      "<td>y</td></tr></table></div><br><p>\xD0\x95\xD1\x89\xD1\x91</p></td><td>r</td></tr></table><p>after</p>",
      // Two tables in a row, the first ending in a heading; a line break closing a paragraph after a link; empty
      // paragraphs in bold and in a list item.
      "<table><tr><td><h2>Head</h2></td></tr></table><table align=center><tr><td>x</td></tr></table><p>after</p>",
      "<pre class=\"programlisting\">Enum <a href=\"#x\">xyz</a>\n</pre><pre class=\"programlisting\">Structure "
      "<a href=\"#k\">k</a></pre><p>after</p>",
      "<div class=\"toc\"><p><b>Table of Contents</b></p><dl class=\"toc\"><dt><span class=\"sect1\">"
      "<a href=\"x.html\">1.1 Over</a></span></dt></dl></div><p>after</p>",
      "<p>intro</p><ol><li><span>&nbsp;<br></span></li></ol><p>after</p>",
      // Text closing a paragraph after a link, the closing line break in the text's run or in one of its own.
      "<p>x</p><pre>void\t<a href=\"#x\">\xCE\xB1\xCE\xB2</a>\t\t(void \xD0\x96)\n</pre><pre>int \xE6\x97\xA5</pre><p>y</p>",
      "<dl><dd>The maximum <code><a href=\"#X\">\xD7\xA9\xD7\x9C</a></code>.</dd></dl><h4>F</h4><p>y</p>",
      "<p>x</p><div><a href=\"#X\">\xF0\x9F\x98\x80</a><span>. &nbsp;<br><br></span></div><p>y</p>",
      "<dl><dt>x</dt><dd>\n<p>\xCE\xA4 <a href=\"#k\">\xD0\x96</a> is \xD7\xA9\xD7\x9C.</p>\n</dd></dl><p>y</p>",
      // A page ending in a table whose last cell ends in a link: the paragraph after the table is not in the
      // link's colour.
      "<body style=\"font-family: Verdana\"><p>\xCE\xB1</p><table><tr><td><a href=\"http://x/\">\xD7\xA9</a></td></tr>"
      "</table></body>",
      // Line breaks opening a block after a heading, in the block's font (not bold).
      "<p>intro</p><div><h1>7. \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</h1></div><div class=\"literallayout\"><p><br>\n      <br>\n"
      "Greetings, \xF0\x9F\x98\x80 person!<br>\nbuilding.<br>\n</p></div><p>after</p>",
      // A table after its title (a paragraph spaced above it), and the empty bold paragraph after a table whose
      // last text is bold.
      "<p>x</p><div class=\"table\"><p class=\"title\"><b>\xCE\xA4 1.1</b></p><div class=\"contents\"><table border=\"1\">"
      "<tr><td>\xD0\x96</td><th>\xE6\x97\xA5</th></tr></table></div></div><p>after</p>",
      // A rule after a heading, in a page whose style sheet gives the body a font.
      "<style>body { font-size: 10pt; font-family: serif }</style><div><h3><span>v1,</span> <span>\xD0\x9C</span></h3>"
      "</div><hr><p>\xD7\xA9\xD7\x9C</p>",
      // In a cell, a block holding only a table, then a line break and a heading (no empty run after the table,
      // no empty paragraph at the end of the cell).
      "<body style=\"font-family: Verdana\"><p>x</p><table><tr><td><p>t</p><div class=\"variablelist\"><table border=\"0\">"
      "<tr><td>\xCE\xB1</td><td></td></tr></table></div><br />\n<h3><a name=\"k\"></a>\xD0\x96 \xE6\x97\xA5</h3><p>y</p></td>"
      "</tr></table><p>z</p></body>",
      // A nested list that ends its item, items of the enclosing list after it.
      "<p>x</p><ul><li>a<ul><li>b<ul><li>c</li></ul></li><li>\xCE\xB4</li></ul></li><li>\xD0\x96<ul><li>f</li></ul></li>"
      "</ul><p>y</p>",
      // Links to an anchor in list items after a heading and a rule: the link's text is in its own font, not in
      // the heading's left over.
      "<h2>\xCE\xA4</h2><hr><ul><li><a href=\"#a\">\xD0\x96 one</a></li><li><a href=\"#b\">\xE6\x97\xA5</a></li></ul>"
      "<hr><p>after</p>",
      // In blocks with a border: a paragraph holding only a line break (a term opening with a line end before its
      // link), and an empty paragraph.
      "<style>div.c { border-top: solid 2px black }</style><div class=\"c\"><p>\xCE\xB1</p><div><dl><dt><span>\n"
      "<a href=\"https://example.org/g/\" target=\"_top\">\xD0\x96</a>\n</span></dt><dd>\n\xE6\x97\xA5\n</dd></dl></div></div>",
      // In a cell, a list after a heading (the empty paragraph between them stays one).
      "<p>x</p><table><tr><td bgcolor=\"#fffacd\"><h2>\xCE\xA4</h2><ul><li><a href=\"a.html\">a</a>: \xCE\xB1</li><li>"
      "\xD0\x96</li></ul></td></tr></table><p>y</p>",
      // A link in a heading of a page without style sheets (black, in the heading's font), and link text the page
      // makes black.
      "<p>x</p><h3><a href=\"i.html\">\xCE\xA4 \xD0\x96</a></h3><p><a href=\"#k\"><span style=\"color:black\">\xE6\x97\xA5"
      "</span></a></p>",
      // List items whose text is in a paragraph of their own.
      "<p>x</p><ol><li>\n<code>a</code> \xCE\xB1.\n</li><li><p class=\"simpara\">\xD0\x96</p></li></ol><ul><li><p>\xE6\x97\xA5"
      "</p></li><li><div>\xF0\x9F\x98\x80</div><p>more</p></li></ul><p>y</p>",
      // An empty paragraph with a border after a heading (its empty run in no font of its own).
      "<p>x</p><style>div.c { border-top: solid 2px black }</style><div class=\"c\"><div><h1>\xCE\xA4 \xD0\x96</h1></div>"
      "<div><h2>\xE6\x97\xA5</h2></div><p>y</p></div>",
      "<p>x</p><div style=\"border: solid 1px red\"><p>\xD7\xA9</p><p></p><p><br></p><p>\xF0\x9F\x98\x80</p></div><p>y</p>",
      // A box with a shadow and a border on one side: the side keeps its width, the box its padding.
      "<p>x</p><div style=\"width: 220px; padding: 15px 0 30px 30px; border-right: 1px solid #bbb; box-shadow: 0 0 20px #ccc\">"
      "\xCE\xA4 \xD0\x96 \xE6\x97\xA5</div><ul><li>\xD7\xA9\xD7\x9C</li></ul><p>y</p>",
      // A paragraph holding only a named anchor, after a heading and after the empty paragraph that follows a
      // table: its empty runs (empty spans in the rendering, which a reading drops) in the font of the text before.
      "<h1>\xCE\xA4 T</h1><div><a name=\"n1\"></a><h2>\xD0\x96</h2>text</div><p>y</p>",
      "<p>a</p><div><a name=\"n0\"></a><h2>S</h2><table border=1><tr><td><pre>\xE6\x97\xA5</pre></td></tr></table>"
      "</div><div><a name=\"n2\"></a><h2>B</h2><p>z</p></div>",
      // The empty paragraph that ends the item after a table laid out while a link's font was in force.
      "<p>\xD0\x96 <i>\xCE\xB1 <a href=\"ftp://x.org/y.txt\">ftp://x.org/y.txt</a></i></p><div><table width=\"100%\"><tr>"
      "<td>Prev</td><td>&nbsp;</td></tr></table></div>",
      // A link in a heading, in the heading's colour: the colour its text states inside the link is its own.
      "<p>x</p><h3><a href=\"http://x.org/\" target=\"_top\">\xD0\x96 \xE6\x97\xA5 Group</a></h3><p>y</p>",
      // Items whose text is a paragraph of its own, as a generated table of contents writes them: lists holding
      // only a nested list (rendered at the nested list's margin), and items of the enclosing lists after a
      // nested list that ended the item before them (rendered with a first-line indent of their own).
      "<p>x</p><ul><li><p>\xCE\xB1</p><ul><li><p>\xD0\x96</p></li></ul></li></ul><p>y</p>",
      "<p>x</p><ul><li><p>a</p><ul><li><p>b</p></li><li>\xD7\xA9\xD7\x9C</li></ul></li><li><p>\xE6\x97\xA5</p></li></ul>"
      "<p>y</p>",
      "<p>x</p><ul><li><p>a</p><ul><li><p>b</p><ul><li><p>\xCE\xB3</p></li></ul></li><li><p>\xF0\x9F\x98\x80</p></li>"
      "</ul></li><li><p>e</p></li></ul><p>y</p>",
      // Lists spaced above and below: their rendering sets the spacing after zero margins in the same style.
      "<p>x</p><ul style=\"margin-top: 1em; margin-bottom: 0.5em\"><li>\xCE\xB1</li><li>\xD0\x96 \xE6\x97\xA5</li></ul>"
      "<ol style=\"margin-bottom: 1em\"><li>\xD7\xA9\xD7\x9C</li></ol><p>y</p>",
      // A table after a heading in an indented block, the heading after a paragraph: rendered in a plain block
      // after the heading's indented one, not at the heading's margin.
      "<p>x</p><div style=\"margin-left: 280px\"><p><i>\xCE\x91 <a href=\"https://d.org/\">\xD0\x96</a>.</i></p>"
      "<h2>\xE6\x97\xA5</h2><table><tr><td>a</td><td>\xD7\xA9\xD7\x9C</td></tr></table></div><p>y</p>",
      // A blank between words of two fonts, alone in its text, followed by more text in its font.
      "<p>x</p><ul><li>\xD0\x96: <tt>\xE6\x97\xA5</tt> <small>(#\xCE\xB1)</small>.</li></ul><p>y</p>",
      // Lists whose lines are spaced one and a half and twice.
      "<p>x</p><ul style=\"font-size: 11px; line-height: 14px\"><li>\xCE\xB1</li><li>\xD0\x96</li></ul>"
      "<ol style=\"line-height: 0.3in\"><li>\xE6\x97\xA5 \xF0\x9F\x98\x80</li></ol><p>y</p>",
      // A list in a padded cell: its margin is its indent, the cell's padding aside.
      "<table cellpadding=\"3\" cellspacing=\"1\" width=\"100%\"><tr><td bgcolor=\"#fffacd\"><p>\xCE\xB1</p><ul><li>"
      "<a href=\"a.html\">a</a></li><li>\xD0\x96</li></ul></td></tr></table><p>y</p>",
      // After a link, an empty paragraph (in the link's colour) before a paragraph holding only an anchor.
      "<div><p>\xC2\xA9 <a href=\"http://x/\">\xCE\x94\xCE\xB5\xCE\xB2</a></p></div><div><div class=\"legal\">"
      "<a name=\"k\"></a><p>\xD7\xA9\xD7\x9C \xF0\x9F\x98\x80</p></div></div>",
      // Paragraphs holding only a line break in an underlined or struck-through run: after links (the links'
      // font) and in plain text.
      "<div class=\"toc\"><p><b>\xCE\xA4</b></p><dl><dt><span><a href=\"x.html#a\">\xD0\x96 1</a></span></dt><dt><span><a href=\"x.html#b\">\xE6\x97\xA5 2"
      "</a></span></dt><dd><dl><dt><span><a href=\"x.html#c\">\xCE\xB1 2.1</a></span></dt></dl></dd></dl></div><p>y</p>",
      "<p>a</p><p><u><br></u></p><p>\xD9\x85\xD8\xB1</p><p><s><br></s></p><p>b</p>",
      // Empty numbered items after links: in the links' font, underlined.
      "<p>\xCE\xA4:</p><div><ol type=\"1\"><li><p><a href=\"x.html#a\">\xD7\xA9\xD7\x9C.</a></p></li><li><p>"
      "<a href=\"x.html#b\">\xE6\x97\xA5 \xF0\x9F\x98\x80</a></p></li></ol></div><p>after</p>",
      // A paragraph holding an anchor and a line break.
      "<p>\xCE\xA4:</p><div class=\"variablelist\"><a name=\"k\"></a><dl><dt><a name=\"k2\"></a><code>--\xD0\x96=x</code>"
      "</dt><dd><p>text</p></dd></dl></div><p>after</p>",
      // A list nested in an item after a paragraph: rendered after the enclosing list, indented by its margin.
      "<p>x</p><ul><li><p>\xCE\xB1 where:</p><div class=\"itemizedlist\"><ul style=\"list-style-type: circle\"><li><p>"
      "\xE6\x97\xA5</p></li></ul></div></li><li><p>\xD0\x96</p></li></ul><p>after</p>",      // Right-to-left blocks (Hebrew, Arabic) and left-to-right ones, at each side, centred and justified.
      "<p>x</p><div dir=\"rtl\">\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7</div>"
      "<p dir=\"rtl\" align=\"left\">\xD7\xA9\xD7\x9C</p><div dir=\"rtl\" align=\"right\">\xD9\x85\xD8\xB1</div>"
      "<p dir=\"rtl\" align=\"center\">\xD7\xA2</p><div style=\"direction: rtl; text-align: justify\">\xD8\xB3</div>"
      "<div dir=\"ltr\" align=\"right\">\xCE\xB1</div><p align=\"left\">\xD0\x96</p><p>y</p>",
      // Lists nested in blocks inside an item (a table of contents): rendered as lists of their own after the
      // enclosing one, their items after a nested list stay at their list's margin.
      "<p>x</p><ul><li>pinned</li><li><a href=\"#p\">\xCE\xA4</a><div class=\"picker\"><div class=\"toc\"><ul><li><span>"
      "<a href=\"#url\">URL</a></span><ul><li><a href=\"#a\">\xCE\x91\xCE\xB2</a><ul><li><a href=\"#b\">\xD0\x96\xD0\xB8</a>"
      "</li></ul></li><li><a href=\"#c\">\xE6\x97\xA5\xE6\x9C\xAC</a><ul><li><a href=\"#d\">\xD7\xA9\xD7\x9C</a></li></ul>"
      "</li></ul></li></ul></div></div></li></ul><p>y</p>",
      // Blanks that open a line: a no-break space at a block's start and after a line break, and the blanks that
      // open the lines of preformatted text in the page's font or a named one (not the fixed-width one), also in a
      // bordered block.
      "<p>x</p><div>&nbsp;\xCE\xB1 b</div><div>a<br>&nbsp;\xD0\x96 c</div><p>y</p>",
      "<style>body { font-family: serif }</style><p>x</p><pre> \xD7\xA9\xD7\x9C\n \xE6\x97\xA5 `c`.</pre><p>y</p>",
      "<style>div.c pre { border-left: solid 5px #ddd } div.c code { font-family: \"Courier New\" }</style><p>x</p>"
      "<div class=\"c\"><pre><code> \xD0\x96 &lt;\xCE\xB1&gt;</code></pre></div><p>y</p>",
      // A blank alone between words of other runs (a bold link, then a button's label in the text's font): written
      // as a blank, as the text it is read back into writes it.
      "<p><b><a href=\"x.html\">\xCE\xB1\xCE\xB2:</a></b>\n<button>\xD0\x96 \xE6\x97\xA5</button></p><p>y</p>",
      "<p>\xD7\xA9<i>\xD7\x9C</i> <span>\xF0\x9F\x98\x80</span></p><p>y</p>",
      // Preformatted lines that open with a blank, in a font the style sheet names: the blanks are kept (at the
      // start of the block, after a line break, in the line's own run and in a run of its own).
      "<style>pre { font-family: \"Courier New\", monospace }</style><p>x</p><pre> \xCE\xB1 &lt;b&gt; -&gt; c\n -\xD0\x96 "
      "d\n  \xE6\x97\xA5\ne</pre><p>y</p>",
      "<style>pre { font-family: \"Courier New\", monospace; border-left: 5px solid #dddddd }</style><p>x</p>"
      "<pre>@@ -1 +1,2 @@\n<b>\xD7\xA9</b>\n<span> \xF0\x9F\x98\x80</span>\n<i>a</i><span>\n</span> b</pre><p>y</p>",
      // Text after the named anchors that open its block: the white space between them is not kept.
      "<p>x</p><p><a name=\"k\"></a>\n\n\xD0\x96 \xCE\xB1</p><ul><li> <p>\n <a name=\"r\"></a>\n\n \xE6\x97\xA5 "
      "<b>\xD7\xA9</b></p></li></ul><p>y</p>",
      // A paragraph that grows too long at the first of two line breaks: it ends in a line break, and the closing
      // break its rendering adds to show that is no further line.
      "<p>x</p><p>\xD0\x96\xE6\x97\xA5 " + std::string(15960, 'a') + "<br><br>\xCE\xB1 b</p><p>y</p>",
      // Empty cell paragraphs spaced below, above or between lines: the cell's only paragraph keeps its spacing.
      "<p>x</p><table border=1><tr><td><p style=\"margin-bottom:0.5em\">\xD0\x96</p></td><td><p style=\"margin-bottom:"
      "0.5em\"></p></td><td><p style=\"margin-top:1em; line-height:2em\"></p></td></tr></table><p>\xCE\xB1</p>",
      // After the cell's text, too, the empty paragraph that ends the cell keeps its spacing.
      "<p>x</p><table border=1><tr><td>\xD0\x96<p style=\"margin-bottom:1em\"></p></td><td>\xE6\x97\xA5 \xD7\xA9\xD7\x9C"
      "<p style=\"margin-top:1em; line-height:2em\"></p></td></tr></table><p>\xCE\xB1</p>",
      // A definition list after the body's first paragraph: the line break before the list ends that paragraph.
      "<p>\xCE\xB1</p><dl><dt>\xD0\x96\xD1\x83\xD0\xBA</dt><dd>\xE6\x97\xA5 \xD7\xA9\xD7\x9C</dd></dl><p>y</p>",
      "<p>\xCE\xB1</p><dl><dd>\xF0\x9F\x98\x80</dd></dl><p>y</p>",
      // A table in an indented block after a heading: at the block's indent, not at that from before the heading.
      "<h2>\xCE\xA4 \xD0\x96</h2>\n<blockquote><table border=2><tr><td align=left>\xE6\x97\xA5</td></tr></table>"
      "</blockquote>\n<p>y</p>",
      // A table right after a right-to-left title (its paragraph stays left to right), and after a left-to-right
      // title in a page holding right-to-left text (rendered naming its direction).
      "<p>x</p><ul dir=\"rtl\"><li>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</li></ul>"
      "<h3>\xD7\x9B\xD7\x95\xD7\xAA\xD7\xA8\xD7\xAA</h3>"
      "<table border=\"1\"><tr><td>\xD7\xA9\xD7\x9C 42</td><td>HTTP/2</td></tr></table><p>y</p>",
      "<p dir=\"rtl\">\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 UTF-8</p><p>x</p>"
      "<h3>\xD8\xB9\xD9\x86\xD9\x88\xD8\xA7\xD9\x86 2024</h3>"
      "<table border=\"1\"><tr><td>\xD8\xAC\xD8\xAF\xD9\x88\xD9\x84</td></tr></table><p>y</p>",
      "<p>x</p><p dir=\"rtl\">\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</p><table border=\"1\"><tr><td>\xD9\x85\xD8\xB1</td>"
      "</tr></table><p>y</p>",
      // A table in a right-to-left block, the block named by its dir attribute or by its style: the table stays in
      // the block's paragraph, at its start.
      "<p>x</p><div dir=\"rtl\"><table border=\"1\"><tr><td>\xD7\xA9\xD7\x9C</td></tr></table></div><p>y</p>",
      "<p>x</p><div style=\"direction: rtl\" align=\"right\"><table border=\"1\"><tr><td>\xD8\xB3 42</td></tr></table>"
      "</div><p>y</p>",
      // A right-to-left page that ends in a table: the empty paragraph after it.
      "<html dir=\"rtl\"><body><p>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</p>"
      "<ul><li>\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7</li></ul><table border=\"1\"><tr><td>\xD7\xA9 2024</td></tr>"
      "</table></body></html>",
      // Paragraphs after a table, in the page's own definition, after right-to-left text.
      "<p>x</p><h2 dir=\"rtl\">\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</h2><table border=\"1\"><tr><td>\xD9\x85\xD8\xB1</td>"
      "</tr></table>",
      "<p>x</p><div dir=\"rtl\"><p>\xD7\xA9\xD7\x9C</p><table border=\"1\"><tr><td>\xD9\x85\xD8\xB1 HTTP/2</td></tr>"
      "</table></div><p>y</p>",
      // The empty paragraph between a right-to-left list and a table: its mark is read in its own direction.
      "<p>x</p><ol dir=\"rtl\"><li>\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 2024</li></ol><table border=\"1\"><tr><td>"
      "\xD7\xA9\xD7\x9C</td></tr></table><p>y</p>",
      listing,
      // Cells whose text ends in line breaks (one, two or three), header cells and data cells, with text before
      // the breaks or none, and a header cell holding a preformatted block of line ends.
      "<p>x</p><table border=1><tr><th>\xCE\xA4</th><th><br><br></th><th>\xD0\x96<br><br></th><th><br><br><br></th></tr>"
      "<tr><td><br><br></td><td>\xE6\x97\xA5<br><br><br></td><td><br><br><br></td><td>\xD7\xA9<br>\xF0\x9F\x98\x80<br><br>"
      "</td></tr><tr><th colspan=\"4\" align=\"left\"><pre class=\"menu-comment\">\n\n</pre></th></tr></table><p>y</p>",
      // Words in a link, each in an acronym (a run of its own in the link's colour), a blank between them.
      "<p>\xCE\xB1, e.g.,\n<a href=\"https://example.org/v/1\"><acronym>\xD0\x96SH</acronym> "
      "<acronym>\xE6\x97\xA5</acronym>\n\xD7\xA9\xD7\x9C</a>. \xF0\x9F\x98\x80 <acronym>A</acronym> b.</p><p>y</p>",
      // Links that hold a heading (blank text before it): the link starts in the heading's paragraph, not as an
      // empty link in the empty paragraph before the heading.
      "<p>x</p><div>\n<a href=\"i.html\"><h2>\xCE\xA4 \xD0\x96</h2></a>\n<h2>\xE6\x97\xA5</h2>\n</div><p>y</p>",
      "<p>x</p><div>\n<a href=\"#k\"><h3>\xCE\xB1\xCE\xB2</h3></a>\n<p>\xD0\x96 <a name=\"k\"></a>\xD7\xA9\xD7\x9C</p>"
      "<a href=\"http://example.org/a\"> <h2>\xE6\x97\xA5 \xF0\x9F\x98\x80</h2> </a></div><p>y</p>",
      // Items that open with a heading (alone or after an empty named anchor), after a list whose last item holds
      // a nested list: each heading is its item's text, so no item is left empty.
      "<p>x</p><ol><li>a<ol><li>b</li></ol></li></ol>\n<ol>\n<li><h2>\xCE\x93\xCE\xB5\xCE\xBD \xD0\x96</h2>\n<ol>\n"
      "<li><a name=\"v1\"></a>\n<h3>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</h3>\n<p>\xE6\x97\xA5</p>\n"
      "<li><a name=\"v2\"></a>\n<h3>\xD9\x85\xD8\xB1</h3>\n<p>\xF0\x9F\x98\x80</p>\n</ol>\n</ol><p>y</p>",
      // Links that go on after a heading inside them, or hold text before it: each paragraph holds a link of its
      // own, none running on over a paragraph break.
      "<p>x</p><div>\n<a href=\"x.html\"><h2>\xCE\xA4 \xD0\x96</h2> tail \xE6\x97\xA5</a>\n</div><p>y</p>",
      "<p>x</p><a href=\"x.html\">\xD7\xA9\xD7\x9C <h2>\xCE\xA4</h2> \xD0\x96 <b>\xF0\x9F\x98\x80</b>"
      "<h3>\xD9\x85\xD8\xB1</h3>\xE6\x97\xA5</a><p>y</p>",
      // A table that ends an item, after a list opened below a spaced paragraph: rendered after the list in a
      // plain block, it does not take the spacing of the paragraph before the list.
      "<p>x</p><p>\xCE\xB1\xCE\xB2</p><ol><li><p>\xD0\x96</p><table border=\"1\"><tr><td>\xE6\x97\xA5 "
      "\xD7\xA9\xD7\x9C</td></tr></table></li></ol><p>y</p>",
      // A list nested with a small margin of its own, inside a list without one: it stays nested, at its level.
      "<p>x</p><ul><li>\xCE\xB1<ul style=\"margin-left:10px\"><li>\xD0\x96</li></ul></li><li>\xE6\x97\xA5</li></ul>"
      "<p>y</p>",
      // Lists whose margin is a share of the page's width, the list's padding a share too or not.
      "<p>x</p><ul style=\"margin-left: 5%\"><li>\xCE\xB1</li><li>\xD7\xA9\xD7\x9C</li></ul><p>y</p>"
      "<ol style=\"margin-left: 2%; padding-left: 3%\"><li>\xD0\x96</li></ol><ul style=\"margin-left: 12%\"><li>"
      "\xE6\x97\xA5</li></ul><p>z</p>",
      // A table in an item, after the item's text or opening it: it goes after the list, as after a paragraph in the
      // item (no empty paragraphs gained on each reading).
      "<p>x</p><ul><li>a</li><li>\xCE\xB2<table border=\"1\"><tr><td>\xD0\x96</td></tr></table></li></ul><p>y</p>",
      "<p>x</p><ol><li><table border=\"1\"><tr><td>\xE6\x97\xA5</td></tr></table></li><li>\xD7\xA9\xD7\x9C<table border=\"1\">"
      "<tr><td>\xF0\x9F\x98\x80</td></tr></table>\xCE\xB3</li></ol><p>y</p>",
      // The same after right-to-left text: the list after the table stays left to right.
      "<p>x</p><p dir=\"rtl\">\xD7\xA9\xD7\x9C</p><ol><li>\xD7\xA9\xD7\x9C<table border=1><tr><td>\xD9\x85\xD8\xB1</td></tr>"
      "</table></li><li>\xD9\x85\xD8\xB1 \xCE\xB1</li></ol><p>y</p>",
      // A bulleted item holding only a line break (a definition list's).
      "<p>x</p><ul><li><p>\xCE\xB1</p></li><li><dl><dt>\xD0\x96</dt><dd><p>\xE6\x97\xA5</p></dd></dl></li></ul><p>y</p>",
      // An empty item without its bullet before an item of another kind (after a quoted nested list).
      "<p>x</p><ul><li>\xCE\xA4<blockquote><ul><li>\xD7\xA9\xD7\x9C</li></ul></blockquote></li><li>\xF0\x9F\x98\x80"
      "</li></ul><p>y</p>",
      // An item whose empty paragraph, or whose paragraph holding only a line break, is followed by a nested list in
      // the same item (a definition list's term and description inside a bulleted item).
      "<p>x</p><ul><li><p>\xCE\xB1</p></li><li><dl><dt>\xD0\x96</dt><dd><ul><li><p>\xE6\x97\xA5</p></li><li><p>"
      "\xD7\xA9\xD7\x9C</p></li></ul></dd></dl></li></ul><p>y</p>",
      "<p>x</p><ul><li>\xCE\xB1</li><li><b><br></b><ul><li>\xE6\x97\xA5</li></ul></li><li>\xF0\x9F\x98\x80</li></ul><p>y</p>",
      // An empty item of a numbered list, alone or before a nested list (a definition list's term and description
      // inside a numbered item): its number stands on an empty line of its own.
      "<p>x</p><ol><li>\xCE\xB1</li><li><b><br></b></li><li>\xD0\x96</li></ol><p>y</p>",
      "<p>x</p><ol><li><p>\xCE\xB1</p></li><li><dl><dt>\xD0\x96</dt><dd><ol><li><p>\xE6\x97\xA5</p></li><li><p>"
      "\xD7\xA9\xD7\x9C</p></li></ol></dd></dl></li></ol><p>y</p>",
      // A named anchor after a quoted block, after a table whose cell opens with a list: not an item of that list.
      "<p>x</p><table><tr><td><ul><li>\xCE\xB1</li></ul></td></tr></table><p>\xD0\x96</p><blockquote><b>\xE6\x97\xA5"
      "<br>\xF0\x9F\x98\x80</b></blockquote><a name=\"k\"></a><p>\xD7\xA9\xD7\x9C</p>",
      // An empty item before a list nested in it (after a quoted block in the item before), numbered or bulleted,
      // and an item holding only a line break there.
      "<p>x</p><ol><li><p>\xCE\xB1</p></li><li><p>\xD0\x96:</p><blockquote><b>\xE6\x97\xA5</b></blockquote></li><li><p>"
      "\xD7\xA9\xD7\x9C</p></li></ol><p>y</p>",
      "<p>x</p><ul><li>\xCE\xB1<blockquote>\xD0\x96</blockquote><ul><li>\xF0\x9F\x98\x80</li></ul></li></ul><p>y</p>",
      "<p>x</p><ul><li><br><ul><li>\xE6\x97\xA5</li></ul></li><li>\xD7\xA9</li></ul><p>y</p>",
      // An item holding a paragraph and a quoted definition list, then a nested list, and an item after it: the
      // empty item before the nested list is followed by two lists (the nested one, and the one its rendering
      // writes for the item after it).
      "<p>x</p><ul><li><p>\xCE\xB1</p><blockquote><dl><dt>\xD0\x96</dt><dd><p>\xE6\x97\xA5</p></dd></dl></blockquote>"
      "<ul><li><p>\xD7\xA9\xD7\x9C</p></li></ul></li><li><p>\xF0\x9F\x98\x80</p></li></ul><p>y</p>",
      // A picture and a line break before a block, or at the end of a block: the paragraph ends with the picture.
      "<p>x</p><div><img src=\"p.jpg\" width=28 height=25 alt=\"\xCE\xB1\"><br><center>\xD0\x96 <big>&pi;</big>"
      "</center></div><p>y</p>",
      "<p>x</p><table><tr><td><img src=\"p.png\" width=10 height=10 alt=\"\xE6\x97\xA5\"><br><p>\xD7\xA9\xD7\x9C</p>"
      "</td></tr></table><div><img src=\"q.png\" width=10 height=10 alt=\"\xF0\x9F\x98\x80\"><br></div><p>y</p>",
      // A picture closing its block with a line break, before a centred block: no empty run after the picture.
      "<p>x</p><div style=\"padding: 10px\"><img src=\"p.jpg\" alt=\"\xE6\x97\xA5\xE6\x9C\xAC\" width=28 height=25>"
      "<br><center>\xCE\xB1 <big>&pi;</big> \xD0\x96</center></div><p>y</p>",
      // Runs of one colour: a bold line break between their lines, and a blank alone between two of them.
      "<style>h3 { color: #74240f }</style><p>x</p><h3><span>\xCE\xB1J</span> <span>\xD0\x96S</span></h3><pre>\xCE\xB1-"
      "<strong style=\"color:#083194\">\xD0\x96\n\xE6\x97\xA5-</strong>.rev\nc \xF0\x9F\x98\x80</pre><p>y</p>",
      // Blanks that end the lines of preformatted text in the page's font (before a line break, in the line's run).
      "<style>body { font-family: Verdana }</style><p>x</p><pre>/** \n * \xCE\xB1\xCE\xB2: \n * \xD0\x96 \xE6\x97\xA5 "
      "\xF0\x9F\x98\x80 \n */</pre><p>y</p>",
      // A named anchor whose name the page used before, alone between two indented blocks or in a paragraph.
      "<p>x</p><a name=\"k\"></a><blockquote>\xCE\xB1\xCE\xB2 \xD0\x96</blockquote><a name=\"k\"></a>"
      "<blockquote>\xE6\x97\xA5 \xD7\xA9\xD7\x9C</blockquote><p>y</p>",
      "<p><a name=\"k\"></a>\xCE\xB1</p><p><a name=\"k\"></a></p><p>\xF0\x9F\x98\x80</p>",
      // Empty links and named anchors between two blanks, which the page shows as one.
      "<p>x</p><p>\xCE\xB1 <a href=\"http://h/p\"></a> \xD0\x96 <a name=\"k\"></a> \xE6\x97\xA5 <a name=\"j\"></a>"
      "<a href=\"http://h/q\"></a> <b>\xD7\xA9\xD7\x9C</b> <a href=\"http://h/r\"></a> <span style=\"color:red\">"
      "\xF0\x9F\x98\x80</span></p><p>y</p>",
      // Blocks inside a link: the link shows in each of their paragraphs, and the text before and after them.
      "<p>x</p><p><a href=\"http://h/p\">\xCE\xB1<div>\xD0\x96</div>\xE6\x97\xA5</a></p><p>y</p>",
      "<p>x</p><a href=\"http://h/p\">\xD7\xA9\xD7\x9C<ul><li>\xCE\xB1</li><li>\xD0\x96</li></ul>\xF0\x9F\x98\x80</a>"
      "<p>y</p>",
      // A link to another database whose text changes font (bold words, a heading): each run keeps its font.
      "<p>x <a href=\"notes://s/0123456789ABCDEF/0/0123456789ABCDEF0123456789ABCDEF\"><b>\xCE\xB1</b>\xD0\x96</a> y</p>"
      "<a href=\"notes://s/0123456789ABCDEF/0/0123456789ABCDEF0123456789ABCDEF\"><h3>\xE6\x97\xA5</h3>\xD7\xA9</a><p>z</p>",
      // Nested lists whose margins are a share of the window and in inches, in either order, in a cell too.
      "<p>x</p><ul style=\"margin-left:10%\"><li>\xCE\xB1<ul style=\"margin-left:1in\"><li>\xD0\x96</li></ul></li></ul>"
      "<p>y</p>",
      "<p>x</p><ul style=\"margin-left:1in\"><li>\xE6\x97\xA5<ul style=\"margin-left:10%\"><li>\xD7\xA9</li></ul></li></ul>"
      "<p>y</p>",
      "<p>x</p><table><tr><td><ol style=\"margin-left:4%\"><li>\xCE\xB1<ul style=\"margin-left:2in\"><li>\xD0\x96<ul "
      "style=\"margin-left:0.5in\"><li>\xE6\x97\xA5</li></ul></li></ul></li></ol></td></tr></table><p>y</p>",
  };
  for (const std::string& html : cases) {
    SCOPED_TRACE(html.size() > 1000 ? html.substr(0, 1000) + "..." : html);
    const NOTEID original = Imported(html);
    const std::string first = Render(original, "HTML");
    for (const char* empty : {"<div></div>", "<div align='left'></div>", "<div align='center'></div>"})
      EXPECT_EQ(first.find(empty), std::string::npos) << first;
    const NOTEID once = Imported(first);
    const std::string second = Render(once, "HTML");
    EXPECT_EQ(second, first);
    EXPECT_EQ(Text(once), Text(original));
    EXPECT_EQ(Render(Imported(second), "HTML"), second);
  }
}

// A line break in a cell of a long table (thousands of characters in the cells before it) is a line break of the
// cell's paragraph, as in a short table: each cell's text is counted apart from the text of the cells before it.
// Rendered with a rule and a line break in a cell, the table reads back the same.
TEST_F(HtmlRoundTrip, LineBreaksInTheCellsOfALongTable) {
  for (const int rows : {2, 400}) {
    SCOPED_TRACE(rows);
    std::string page = "<p>x</p><table>";
    for (int r = 0; r < rows; ++r)
      page += "<tr><td>\xCE\xB1\xCE\xB2 row " + std::to_string(r) + " of the long table</td><td>\xD0\x96</td></tr>";
    page += "<tr><td colspan=\"2\"> <hr></td></tr><tr><td>left<br>right</td><td>\xE6\x97\xA5</td></tr></table><p>y</p>";
    const NOTEID original = Imported(page);
    // The records from the cell's text on: "left", a line break, "right", with no paragraph between.
    std::string cell;
    bool in = false;
    ForEachRecord(original, [&](uint16_t signature, const uint8_t* record, size_t length) {
      if (signature == SIG_CD_TEXT && length > 8) {
        const std::string text(reinterpret_cast<const char*>(record) + 8, length - 8);
        if (text.find("left") != std::string::npos) in = true;
        if (in) cell += text;
        if (text.find("right") != std::string::npos) in = false;
      } else if (in && signature == SIG_CD_PARAGRAPH) {
        cell += "<P>";
      }
    });
    EXPECT_EQ(cell, std::string("left\0right", 10));
    const std::string first = Render(original, "HTML");
    EXPECT_NE(first.find("<hr"), std::string::npos) << first.substr(first.size() > 2000 ? first.size() - 2000 : 0);
    const std::string second = Render(Imported(first), "HTML");
    size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
    const size_t from = at > 300 ? at - 300 : 0;
    EXPECT_TRUE(second == first) << "differ at " << at << ":\n" << first.substr(from, 500) << "\n---\n"
                                 << second.substr(from, 500);
  }
}

// A right-to-left paragraph is rendered with the align of the side its text lines up on (its start is the right):
// reading that rendering back stores the justification the page gave it, so a second import holds the same
// definitions as the first. Each justification, in a right-to-left block and in a left-to-right one, in divs,
// paragraphs, list items and cells.
TEST_F(HtmlRoundTrip, RightToLeftBlocksKeepTheirJustification) {
  // Justification and right-to-left flag of each stored paragraph definition, in order.
  auto justified = [&](NOTEID id) {
    std::string out;
    ForEachRecord(id, [&](uint16_t signature, const uint8_t* record, size_t length) {
      if (signature == SIG_CD_PABDEFINITION && length >= 70)
        out += std::to_string(le::U16(record, 6)) + ((le::U16(record, 68) & 0x4000) ? "R " : "L ");
    });
    return out;
  };
  const char* const blocks[] = {
      "<div%s>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7</div>",
      "<p%s>\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7</p>",
      "<ul><li><p%s>\xD7\xA9\xD7\x9C</p></li><li>\xCE\xB1</li></ul>",
      "<table><tr><td><div%s>\xD8\xB3</div></td><td>\xD0\x96</td></tr></table>",
  };
  const char* const dirs[] = {" dir=\"rtl\"", " style=\"direction: rtl\"", ""};
  const char* const aligns[] = {"", " align=\"left\"", " align=\"right\"", " align=\"center\"",
                                " align=\"justify\"", " style=\"text-align: right\""};
  for (const char* block : blocks)
    for (const char* dir : dirs)
      for (const char* align : aligns) {
        // Two style attributes would be one dropped: the direction then goes in the alignment's.
        std::string attributes = std::string(dir) + align;
        if (std::strstr(dir, "style") != nullptr && std::strstr(align, "style") != nullptr)
          attributes = " style=\"direction: rtl; text-align: right\"";
        char html[512];
        std::snprintf(html, sizeof html, block, attributes.c_str());
        const std::string page = std::string("<p>x</p>") + html + "<p>y</p>";
        SCOPED_TRACE(page);
        const NOTEID original = Imported(page);
        const std::string first = Render(original, "HTML");
        const NOTEID once = Imported(first);
        EXPECT_EQ(justified(once), justified(original)) << first;
        EXPECT_EQ(Render(once, "HTML"), first);
      }
}

// A block drawn with a border keeps its padding inside the border: the block's left margin is its margin alone,
// so a rendering and its reading back place the text where the page did, and the margin does not grow with each
// round. The padding may be the block's own, from a style sheet, or that of a div around it; a block without a
// border, or with a style the border record cannot hold, keeps its padding in its margin.
TEST_F(HtmlRoundTrip, BorderedBlocksKeepTheirMargin) {
  const struct {
    const char* html;
    const char* rendered;  // in the rendering of the original and of each read-back
  } cases[] = {
      {"<p>x</p><div style=\"margin-left:0.5in; border:1px solid gray; padding:0.25in\">\xCE\xB1\xCE\xB2</div><p>y</p>",
       "<div style=\"margin-left: 0.50in; border-style:solid;border-width: 1px 1px 1px 1px;padding:24px;\""},
      {"<style>.listing { border: 1px solid Gray; margin: 0.5em; padding: 0.25em }</style><p>x</p>"
       "<pre class=\"listing\">\xD0\x96 = 1;\n\xE6\x97\xA5();</pre><p>y</p>",
       "<div style=\"margin-left: 0.08in; margin-top: 0.5em; margin-bottom: 0.5em; border-style:solid;"
       "border-width: 1px 1px 1px 1px;padding:4px;\""},
      {"<p>x</p><div style=\"padding-left:12px\"><p style=\"border:2px solid red\">\xD7\xA9\xD7\x9C</p></div><p>y</p>",
       "<div style=\"margin-top: 1em; border-style:solid;border-width: 2px 2px 2px 2px;padding: 0px 0px 0px 12px;\""},
      {"<p>x</p><div style=\"margin-left:0.5in; padding-left:0.25in\">\xF0\x9F\x98\x80</div><p>y</p>",
       "<div style=\"margin-left: 0.75in;\""},
      // The shorthand's words in another order: the style is the word that names one.
      {"<style>pre { border: solid black 1px; padding: 1ex 2ex; margin-left: 1em }</style><p>x</p>"
       "<pre>\xD0\x96 = 1;\n\xE6\x97\xA5();</pre><p>y</p>",
       "<div style=\"margin-left: 0.15in; border-style:solid;border-color:rgb(0,0,0);border-width: 1px 1px 1px 1px;"
       "padding: 7px 14px 7px 14px;\""},
      {"<p>x</p><div style=\"border: solid 2px; padding: 6px\">\xCE\xB1</div><p>y</p>",
       "<div style=\" border-style:solid;border-width: 2px 2px 2px 2px;padding:6px;\""},
      // A style the border record does not know is stored as none: the padding stays in the margin.
      {"<p>x</p><div style=\"border-style: inherit; border-width: 1px; padding-left: 10px\">\xCE\xB1</div><p>y</p>",
       "<div style=\"margin-left: 0.10in; border-style:none;border-width: 1px 1px 1px 1px;\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const TwoRounds r = RenderTwice(c.html);
    EXPECT_NE(r.first.find(c.rendered), std::string::npos) << r.first;
    EXPECT_EQ(r.second, r.first);
    EXPECT_EQ(Render(Imported(r.second), "HTML"), r.second);
  }
}

// An item after a nested list that ended the item before it is rendered at its own list's level and margin, not
// inside the list that ended nor at its margin.
TEST_F(HtmlRoundTrip, ItemAfterNestedListKeepsItsLevel) {
  // The list elements and item texts alone.
  auto shape = [](const std::string& html) {
    std::string out;
    for (size_t at = 0; at < html.size();) {
      if (html.compare(at, 3, "<ul") == 0 || html.compare(at, 5, "</ul>") == 0 || html.compare(at, 5, "</li>") == 0) {
        out += html.compare(at, 3, "<ul") == 0 ? "[" : html[at + 2] == 'u' ? "]" : ";";
        at = html.find('>', at) + 1;
      } else if (html[at] == '<') {
        at = html.find('>', at) + 1;
      } else {
        out += html[at++];
      }
    }
    return out;
  };
  const struct {
    const char* html;
    const char* shape;  // of the rendering, and of the rendering of its import
  } cases[] = {
      {"<ul><li>a<ul><li>b<ul><li>c</li></ul></li><li>d</li></ul></li><li>e<ul><li>f</li></ul></li></ul>",
       "[a[b[c;];d;];e[f;];]"},
      // Items whose text is a paragraph: the text stays in its item, and the item of the outer list after "c" is
      // in the outer list.
      {"<p>x</p><ul><li><p>a</p><ul><li><p>b</p></li><li>c</li></ul></li><li><p>d</p></li></ul>", "x[a[b;c;];d;]"},
      // Lists with a margin of their own (the item after the nested list takes that margin, not the one its
      // count of lists gives), in the body, several deep, and in a cell.
      {"<ul><li>a<ul style=\"margin-left: 3em\"><li>b<ul><li>c</li></ul></li><li>d</li></ul></li></ul>",
       "[a[b[c;];d;];]"},
      {"<ul><li>a<ul style=\"margin-left: 40px\"><li>b<ul style=\"margin-left: 2em\"><li>c<ul><li>g</li></ul></li>"
       "<li>h</li></ul></li><li>d</li></ul></li><li>e</li></ul>",
       "[a[b[c[g;];h;];d;];e;]"},
      {"<table><tr><td><ul><li>a<ul style=\"margin-left: 3em\"><li>b<ul><li>c</li></ul></li><li>d</li></ul></li>"
       "</ul></td></tr></table>",
       "[a[b[c;];d;];]&nbsp;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const std::string html = Render(Imported(c.html), "HTML");
    EXPECT_EQ(shape(html), c.shape) << html;
    const std::string again = Render(Imported(html), "HTML");
    EXPECT_EQ(shape(again), c.shape) << again;
  }
}

// A nested list keeps its distance from the list around it: each rendering writes that distance as its margin
// (from the enclosing list's indent, whether that list's margin is in inches or a share of the window), and reading
// it back gives the same distance, in the body and in a cell, several levels deep.
TEST_F(HtmlRoundTrip, NestedListMarginsSettle) {
  const struct {
    const char* html;
    const char* margins;  // of the lists, in order, in the rendering and in that of its import
  } cases[] = {
      {"<ul><li>\xCE\xB1<ul style=\"margin-left:3in\"><li>\xD0\x96</li></ul></li></ul>", "0.25in 2.62in"},
      {"<ul><li>\xCE\xB1<ul style=\"margin-left:0.75in\"><li>\xD0\x96</li></ul></li></ul>", "0.25in 0.37in"},
      {"<ul style=\"margin-left:10%\"><li>\xCE\xB1<ul style=\"margin-left:1in\"><li>\xD0\x96</li></ul></li></ul>",
       "3% 1.78in"},
      {"<ol style=\"margin-left:4%\"><li>\xCE\xB1<ul style=\"margin-left:2in\"><li>\xD0\x96<ul style=\"margin-left:"
       "0.5in\"><li>\xE6\x97\xA5</li></ul></li></ul></li></ol>",
       "0% 2.84in 0.50in"},
      {"<table><tr><td><ul><li>\xCE\xB1<ul style=\"margin-left:1in\"><li>\xD0\x96<ul style=\"margin-left:0.5in\"><li>"
       "\xE6\x97\xA5</li></ul></li></ul></li></ul></td></tr></table>",
       "0.25in 0.62in 0.37in"},
  };
  auto margins = [](const std::string& html) {
    std::string out;
    for (size_t at = html.find("<ul"); at != std::string::npos; at = html.find("<ul", at + 1)) {
      const size_t end = html.find('>', at);
      const size_t m = html.find("margin-left:", at);
      if (m == std::string::npos || m > end) continue;
      size_t from = m + 12;
      while (html[from] == ' ') ++from;
      out += (out.empty() ? "" : " ") + html.substr(from, html.find(';', from) - from);
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const TwoRounds r = RenderTwice(std::string(c.html));
    std::string first = r.first;
    for (size_t at; (at = first.find("<ol")) != std::string::npos;) first.replace(at, 3, "<ul");
    EXPECT_EQ(margins(first), c.margins) << r.first;
    EXPECT_EQ(r.second, r.first);
  }
}

// A link around blocks (paragraphs, a list, a heading) shows in each of their paragraphs and nowhere else: the
// paragraph before the link gains no empty link and no empty paragraph, in the body, a list item or a cell.
TEST_F(HtmlRoundTrip, LinksAroundBlocksShowInEachParagraph) {
  const struct {
    const char* html;
    int links;  // the link's hotspots in the rendering
  } cases[] = {
      {"<p>x</p><a href=\"http://h/p\"><div>\xCE\xB1</div> <div><b>\xD0\x96</b> \xE6\x97\xA5</div></a><p>y</p>", 2},
      {"<p>x</p><a href=\"http://h/p\"><h2>\xD7\xA9</h2><p>\xCE\xB1</p></a><p>y</p>", 2},
      {"<pre>x</pre><a href=\"http://h/p\"><ul><li>\xCE\xB1</li><li>\xD0\x96</li></ul>\xE6\x97\xA5</a><p>y</p>", 3},
      {"<p>x</p><a href=\"http://h/p\"><div><img src=\"p.png\" width=10 height=10 alt=\"\xCE\xB1\"></div></a><p>y</p>", 1},
      {"<table border=1><tr><td><a href=\"http://h/p\"><div>\xCE\xB1</div><div>\xD0\x96</div></a></td><td>r</td></tr>"
       "</table><p>y</p>",
       2},
      {"<ul><li><a href=\"http://h/p\"><p>\xCE\xB1</p></a></li><li>c</li></ul>", 1},
      // A link that also names an anchor: the anchor stays where the link begins, once.
      {"<p>x</p><a href=\"http://h/p\" name=\"n\"><h2>\xD7\xA9</h2>\xCE\xB1<div>\xD0\x96</div></a><p><a href=\"#n\">y</a></p>", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const TwoRounds r = RenderTwice(c.html);
    int links = 0;
    for (size_t at = r.first.find("<a href=\"http://h/p\">"); at != std::string::npos;
         at = r.first.find("<a href=\"http://h/p\">", at + 1))
      ++links;
    EXPECT_EQ(links, c.links) << r.first;
    EXPECT_EQ(r.first.find("\"></span></a>"), std::string::npos) << "an empty link: " << r.first;
    EXPECT_EQ(r.first.find("&nbsp;<br>"), std::string::npos) << "an empty paragraph: " << r.first;
    const size_t anchor = r.first.find("<div id=\"n\">");
    if (anchor != std::string::npos) EXPECT_EQ(r.first.find("<div id=\"n\">", anchor + 1), std::string::npos);
    EXPECT_EQ(r.second, r.first);
  }
}

// Empty paragraphs and cells whose rendering used to change when read back: a table that ends the page (followed
// by two empty paragraphs, the last rendered as an empty block the parse drops), the same two paragraphs after text,
// and empty cells whose paragraph is centred, right-aligned or justified. Both renderings of each import, read back,
// give the same bytes, and so does a third round.
TEST_F(HtmlRoundTrip, EmptyParagraphsAndCellsSettle) {
  const struct {
    const char* html;
    const char* rendered;  // in the HTML rendering of the original and of each read-back
  } cases[] = {
      {"<table border=1><tr><td>a</td></tr></table>", "&nbsp;<br></span></div><div align='left'><span"},
      {"<p>\xCE\xB1\xCE\xB2</p><table border=1><tr><td>\xD0\x96 \xE6\x97\xA5</td></tr></table>",
       "&nbsp;<br></span></div><div align='left'><span"},
      {"<div>x</div><div align='left'><span>&nbsp;<br></span></div><div align='left'><span></span></div>",
       "&nbsp;<br></span></div><div align='left'><span"},
      {"<table border=1><tr><td align=center></td><td>\xD7\xA9\xD7\x9C</td></tr></table><p>x</p>",
       "<div align='center'><br></div></td>"},
      {"<table border=1><tr><td><div align=center></div></td><td align=right></td><td><p align=justify></p></td>"
       "<td style=\"text-align:center\"> </td></tr></table><p>x</p>",
       "<div align='right'><br></div></td><td"},
  };
  for (const auto& c : cases) {
    for (const char* doctype : {"HTML", "XHTML"}) {
      SCOPED_TRACE(std::string(doctype) + " " + c.html);
      const NOTEID original = Imported(c.html);
      const std::string first = Render(original, doctype);
      const Rounds r = RoundTwice(original, doctype);
      EXPECT_EQ(r.second, first);
      EXPECT_EQ(Text(r.once), Text(original));
      if (std::strcmp(doctype, "HTML") == 0) EXPECT_NE(r.second.find(c.rendered), std::string::npos) << r.second;
    }
  }
}

// A blank between two spans stays a blank when the first span ends in an element (an italic word) rather than in
// its own text: the rendering of a code span ending in an emphasised name, read back, keeps the words apart.
TEST_F(HtmlRoundTrip, BlankAfterASpanEndingInAnElement) {
  const struct {
    const char* html;
    const char* text;  // of the import of the rendering
  } cases[] = {
      {"<p>like <code>ninja <span><em>name</em></span></code> it prints</p>", "like ninja name it prints"},
      {"<p><code><span>python</span><em><span>X</span></em></code> shall</p>", "pythonX shall"},
      {"<p><span>a <b>\xCE\xB1\xCE\xB2</b></span> <span>\xD0\x9C\xD0\xB8\xD1\x80</span></p>", nullptr},
      {"<p><span>plain</span> <span>next</span></p>", "plain next"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const NOTEID original = Imported(c.html);
    const NOTEID once = Imported(Render(original, "HTML"));
    if (c.text != nullptr) EXPECT_EQ(Text(once), c.text);
    EXPECT_EQ(Text(once), Text(original));
    EXPECT_EQ(Text(Imported(c.html)), Text(original));
  }
}

// Blanks and line breaks where a page changes font: a blank that opens a code word's neighbour stays with the text
// it opened (a blank between two elements keeps every word apart), the line breaks that open or close preformatted
// text stay where they were, and an empty line in italics stays an empty line. The rendering of each import,
// imported and rendered again, is the same bytes.
TEST_F(HtmlRoundTrip, BlanksAndBreaksAtFontChangesSettle) {
  const struct {
    const char* html;
    const char* text;  // of the import of the rendering, or null: the original's
  } cases[] = {
      {"<p><code>libffi</code> supports <code>ffi_call</code> and <code>x</code>.</p>", nullptr},
      {"<p><b>a</b> <i>b</i> <code>c</code><span style=\"color:red\"> d</span></p>", "a b c d"},
      {"<p><tt>\xCE\xB1\xCE\xB2</tt> \xD0\x9C\xD0\xB8\xD1\x80 <code>\xD7\xA9\xD7\x9C</code> \xE6\x97\xA5 "
       "<code>\xF0\x9F\x98\x80</code> \xD9\x85</p>", nullptr},
      {"<p>a <span><em>x</em></span><span><b> y</b></span> z</p>", "a x y z"},
      {"<p><code>a</code>\r\n<code>b</code> <span style=\"font-family:serif\">\r\n c</span></p>", "a b c"},
      {"<p><code>x</code><a href=\"http://example.org/\"> link</a> end</p>", nullptr},
      {"<p>x</p><pre class=\"example\">int main() {\n  return 0;\n}\n\n</pre><p>y</p>", nullptr},
      {"<p>x</p><div class=\"example\"><pre class=\"example\">int main() {\n  return 0;\n}\n\n</pre></div>", nullptr},
      {"<p>x</p><div>a<br></div>", nullptr},
      {"<p>x</p><ul><li>a</li></ul><dl><dt><code>- expr</code></dt><dd><p>The negation.</p></dd>"
       "<dt><code>++ <var>var</var></code></dt><dd><p>The variable \xCE\xB1 is incremented.</p></dd></dl>", nullptr},
      {"<p>x</p><div><span style=\"color:red\"><b>\xCE\xB1<br><br></b></span></div>", nullptr},
      {"<p>x</p><pre><b>\n/* zpipe.c */\nint\n</b></pre><p>y</p>", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const TwoRounds r = RenderTwice(c.html);
    EXPECT_EQ(r.second, r.first);
    EXPECT_EQ(Text(r.once), c.text != nullptr ? c.text : Text(r.original));
  }
}

// A list that ends a cell of a table inside another table's cell ends there: the table after it in the outer cell
// is no list item, so no empty list is written around it (HTML 4.01 refuses one), and a rendering read back shows
// the list once.
TEST_F(HtmlRoundTrip, ListEndingANestedTableStaysInIt) {
  const char* const cases[] = {
      "<table><tr><td><div><table><tr><td><ul><li>a</li><li>b</li></ul></td></tr></table></div>"
      "<div><table><tr><td>c</td></tr></table></div></td><td>right</td></tr></table>",
      "<table><tr><td><table><tr><td><ol><li>\xCE\xB1</li></ol></td></tr></table><table><tr><td>\xD0\x9C</td></tr>"
      "</table><p>after</p></td></tr></table>",
  };
  for (const char* html : cases) {
    SCOPED_TRACE(html);
    const NOTEID original = Imported(html);
    for (const std::string& page : {Render(original, "HTML"), Render(Imported(Render(original, "HTML")), "HTML")}) {
      size_t lists = 0;
      for (size_t at = page.find("<li"); at != std::string::npos; at = page.find("<li", at + 1)) ++lists;
      EXPECT_EQ(lists, std::strstr(html, "<ul>") != nullptr ? 2u : 1u) << page;
      for (const char* open : {"<ul", "<ol"})
        for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1))
          EXPECT_NE(page.compare(page.find('>', at) + 1, 2, "</"), 0) << "an empty list\n" << page;
    }
  }
}

// Lists read back from their rendering: an item takes the look of its first run with text (for its marker), the
// text after that run keeps its own look, and a list and the blocks after it keep their own spacing, not that of
// the paragraph before the list. The rendering of each import, imported and rendered again, is the same bytes.
TEST_F(HtmlRoundTrip, ListItemLooksSettle) {
  const struct {
    const char* html;
    const char* absent;  // in the renderings
  } cases[] = {
      // Items opening with a link, in nested lists: the marker takes the link's look whether or not the item's
      // paragraph starts with an empty run.
      {"<ul><li><a href=\"#a\">\xCE\xB1</a></li><li><a href=\"#b\">\xCE\xB2</a><ul><li><a href=\"#c\">\xD0\x96</a></li>"
       "<li><a href=\"#d\">\xD0\x9C</a></li></ul></li><li><a href=\"#e\">\xE6\x97\xA5</a><ul><li><a href=\"#f\">"
       "\xD7\xA9</a></li></ul></li><li>\xF0\x9F\x98\x80</li></ul>",
       "color: rgb(0,0,0); font-family: sans-serif; \"><a"},
      // Text after a link that opens the item is not underlined.
      {"<p>x</p><ul><li><a href=\"http://example.org/\">\xCE\xB1 doc</a> &#187;</li><li>\xD0\x96 next</li></ul>",
       "text-decoration:underline; font-family: sans-serif;\"> &raquo;"},
      {"<p>x</p><ul><li><u>\xE6\x97\xA5</u> \xD7\xA9\xD7\x9C</li></ul><p>y</p>", nullptr},
      // Lists of one empty item between paragraphs spaced above.
      {"<div style=\"margin-top: 1em;\">\xCE\xB1</div><ul><li style=\"list-style-type: none;\"></li></ul>"
       "<div style=\"margin-top: 1em;\">\xD0\x96</div><ul><li style=\"list-style-type: none;\"><span>&nbsp;<br>"
       "</span></li></ul><div style=\"margin-top: 1em;\">\xE6\x97\xA5</div><ul><li style=\"list-style-type: none;\">"
       "<span>&nbsp;<br></span></li></ul><div style=\"margin-top: 1em;\">\xD7\xA9</div>",
       "margin-top: 1em; list-style-type"},
      // A block without margins after lists, the paragraph before the last list spaced above.
      {"<ul><li>a</li></ul><div style=\"margin-top: 1em;\">\xCE\xB1</div><ul><li>\xE6\x97\xA5</li></ul>"
       "<div>\xD0\x96</div>",
       "margin-top: 1em;\" align='left'><span style=\"font-size:10pt; color:rgb(0,0,0); font-family: sans-serif;\">"
       "&#1046;"},
      // Items whose text is a paragraph of its own.
      {"<p>a</p><ul><li><p>&#13;\xCE\xB2</p></li><li><p>&#13;\xD0\x96</p></li></ul><p>d</p>", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const TwoRounds r = RenderTwice(c.html);
    EXPECT_EQ(r.second, r.first);
    EXPECT_EQ(Text(r.once), Text(r.original));
    if (c.absent != nullptr) EXPECT_EQ(r.second.find(c.absent), std::string::npos) << r.second;
  }
}

// A long index: terms in a list, each with a nested list of its entries (a list definition for every item, over
// a thousand of them, then over two thousand definitions). Every item is rendered as a list item of its list's
// type, the last ones too, and the rendering reads back to the same bytes.
TEST_F(HtmlRoundTrip, ListItemsOfALongIndexSettle) {
  constexpr int kTerms = 1100;
  std::string html = "<ul>";
  for (int i = 1; i <= kTerms; ++i) {
    const std::string n = std::to_string(i);
    html += "<li>\xCE\xB1\xCE\xB2 " + n + "<ul><li><a href=\"t" + n + ".html\"><strong>\xD0\x96 " + n +
            "</strong></a>, <a href=\"r" + n + ".html\">[1]</a></li></ul></li>";
  }
  html += "</ul>";
  const TwoRounds r = RenderTwice(html);
  size_t items = 0;
  for (size_t at = r.first.find("<li type="); at != std::string::npos; at = r.first.find("<li type=", at + 1)) ++items;
  EXPECT_EQ(items, 2u * kTerms);
  EXPECT_NE(r.first.find("<ul type=\"circle\""), std::string::npos);
  const size_t last = r.first.rfind("t" + std::to_string(kTerms) + ".html");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(r.first.rfind("<li type=\"circle\"", last), std::string::npos);
  EXPECT_TRUE(r.second == r.first) << "the renderings differ at byte "
                                   << std::mismatch(r.first.begin(), r.first.end(), r.second.begin(), r.second.end())
                                              .first -
                                          r.first.begin();
}

}  // namespace
}  // namespace htmlimporttest
