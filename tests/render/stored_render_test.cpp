// Items stored in a note and rendered through the exported RenderChunkText as a user meets them: every document of
// a varied set of items, in both HTML document types and with the main switch sets, passes its validator and is
// UTF-8; the layout of cells, lists and characters outside the Basic Multilingual Plane; outputs of any size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "render/render.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/keptpages.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"
#include "testkit/shell.h"

using testkit::CdBuilder;
using testkit::CellSpec;
using testkit::Font;
using testkit::LmbcsOf;

namespace {

std::string_view View(const std::vector<uint8_t>& v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }

std::string Gif(size_t size) {
  std::string s = "GIF89a";
  s += std::string("\x02\x00\x03\x00", 4);
  s.resize(size, 'x');
  for (size_t i = 10; i < size; ++i) s[i] = static_cast<char>((i * 7 + 13) & 0xFF);
  return s;
}

// A paragraph under definition id with a text.
CdBuilder& Para(CdBuilder& b, uint16_t id, const std::string& lmbcs, FONTID font = Font()) {
  return b.Paragraph().PabReference(id).Text(lmbcs, font);
}

std::string Base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class StoredRenderTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    session_ = NewSession();
    db_ = std::make_unique<testkit::TestDb>("render.nsf");
  }
  void TearDown() override {
    db_.reset();
    session_.reset();
    ZeltoTest::TearDown();
  }

  // A note whose Body holds the records; its note id.
  NOTEID SaveRecords(const CdBuilder& b) {
    const std::vector<uint8_t> records = b.Records();
    return db_->Note().Text("Subject", "records").RichText("Body", View(records)).Save();
  }
  // A note whose Body is written through the chunk API ("Everything" of a new item) and saved; its note id.
  NOTEID SaveThroughChunks(const std::function<void(ZeltoRTChunk*)>& write) {
    const NOTEID id = db_->Note().Text("Subject", "chunks").Save();
    auto* item = new ZeltoRTItem(session_.get());
    EXPECT_EQ(item->Connect(nullptr, "render.nsf", id, "Body", 1, nullptr), 0);
    ZeltoRTChunk* all = item->DefineChunk("Everything");
    EXPECT_NE(all, nullptr);
    if (all != nullptr) write(all);
    EXPECT_EQ(item->Save(), 0);
    delete item;
    return id;
  }
  testkit::StoredRender Render(NOTEID id, const char* doctype, const std::string& options) {
    return testkit::RenderStoredItem(session_.get(), "render.nsf", id, "Body", doctype, options);
  }

  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<testkit::TestDb> db_;
};

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600

// Three items built as records: definitions, tables, sections and maps exactly as stored.
CdBuilder OneByThreeTable() {
  CdBuilder b;
  b.PabDefinition(1);
  b.Paragraph().PabReference(1).Text("before");
  b.TableBegin();
  for (uint8_t c = 0; c < 3; ++c) {
    CellSpec s;
    s.column = c;
    s.width = 2880;
    b.Cell(s);
    Para(b, 1, "cell" + std::to_string(c + 1));
  }
  b.TableEnd();
  Para(b, 1, "after");
  return b;
}

CdBuilder ListCase() {
  CdBuilder b;
  b.PabDefinition(1, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
  b.PabDefinition(2, kPabJustifyLeft, 2160, 0, 2160, kPabFlagBullet);
  b.PabDefinition(3, kPabJustifyLeft, 2160, 0, 2160, kPabFlagNumbered);
  b.PabDefinition(4, kPabJustifyLeft, 2160, 0, 2160, kPabFlagNumbered);
  b.PabDefinition(5, kPabJustifyLeft, 2160, 0, 2160, kPabFlagNumbered);
  Para(b, 1, "b1");
  Para(b, 2, "b2");
  Para(b, 3, "n1");
  Para(b, 4, "n2");
  Para(b, 5, "n3");
  return b;
}

std::string MapPayload(const std::string& name) {
  std::string p(30, '\0');
  le::PutU16(p.data(), 4, static_cast<uint16_t>(name.size()));
  return p + name;
}

std::string Box(int32_t l, int32_t t, int32_t r, int32_t bo) {
  std::string p(42, '\0');
  le::PutU16(p.data(), 4, 1);
  const int32_t v[] = {l, t, r, bo};
  for (int i = 0; i < 4; ++i) le::PutU32(p.data(), 26 + 4 * i, static_cast<uint32_t>(v[i]));
  return p;
}

CdBuilder ImageMapItem(const std::string& id) {
  CdBuilder b;
  b.PabDefinition(1);
  b.Paragraph().PabReference(1);
  b.Graphic(1, 2, 3, Gif(200));
  b.Record(SIG_CD_MAPELEMENT, MapPayload("map1"));
  for (int i = 0; i < 2; ++i) {
    b.Begin(SIG_CD_AREAELEMENT).Record(SIG_CD_AREAELEMENT, Box(0, 0, 5 + i, 5));
    CDIDNAME r{};
    const std::string areaId = i == 0 ? id : "1 " + id;
    r.IdLength = static_cast<uint16_t>(areaId.size());
    b.Struct(SIG_CD_IDNAME, r, areaId).Href(1, "http://example.org/?a=1&b=2").End(SIG_CD_AREAELEMENT);
  }
  b.Paragraph().Text("after the map");
  return b;
}

CdBuilder SectionItem() {
  CdBuilder b;
  b.PabDefinition(1).Paragraph().PabReference(1).Text("before");
  b.HotspotBegin(12, 0, {}, SIG_CD_V4HOTSPOTBEGIN).Bar("Section <title> & more", 0);
  b.Paragraph().Text("inside", Font(kFaceRoman, 14, kFontBold, 2));
  b.HotspotEnd(SIG_CD_V4HOTSPOTEND);
  b.Paragraph().Text("after");
  return b;
}

CdBuilder NestedTables() {
  CdBuilder b;
  b.PabDefinition(1, kPabJustifyLeft, 0, 0, 0);
  b.Paragraph().PabReference(1).Text("outer");
  b.TableBegin();
  b.Cell(0, 0, 2880);
  Para(b, 1, "a");
  b.TableBegin(0, 0, true);
  b.Cell(CellSpec{0, 0, 1440}, true);
  Para(b, 1, "inner1");
  b.Cell(CellSpec{0, 1, 1440}, true);
  Para(b, 1, "inner2\tTabbed");
  b.TableEnd(true);
  b.Cell(0, 1, 2880);
  Para(b, 1, "b\tc");
  b.TableEnd();
  Para(b, 1, "end");
  return b;
}

CdBuilder TabbedTable() {
  CdBuilder b;
  b.PabDefinition(1, kPabJustifyLeft, 0, 0, 0);
  b.Paragraph().PabReference(1).Text("tabs");
  b.PreTableBegin(3, 1, "tabbed", 1);
  b.TableBegin();
  for (uint8_t r = 0; r < 3; ++r) {
    b.Cell(r, 0, 2880);
    Para(b, 1, "row" + std::to_string(r + 1));
  }
  b.TableEnd();
  return b;
}

const char* const kDoctypes[] = {"XHTML 1.0", "HTML"};
const char* const kOptionSets[] = {
    "",
    "SectionsInCSS=Yes UsePTags=Yes StandardFontTags=Yes TabbedTablesInCSS=Yes",
    "DataImages=Max CSSBorders=Yes",
};

TEST_F(StoredRenderTest, EveryDocumentOfTheItemSetIsValidAndUtf8) {
  struct Item {
    std::string name;
    NOTEID id;
  };
  std::vector<Item> items;
  const std::string png = PathIn("p.gif");
  WriteFile("p.gif", Gif(300));
  WriteFile("notes.txt", "attached text\n");
  items.push_back({"fonts and colours", SaveThroughChunks([](ZeltoRTChunk* c) {
                     c->AppendText("plain ", 6, nullptr);
                     c->AppendText("bold red ", 9, "RED +BOLD");
                     c->AppendText("Arial 14 ", 9, "Arial 14 +ITALIC");
                     c->AppendText("abg", 3, "Symbol");
                     c->AppendText("J", 1, "Wingdings");
                     c->AppendText(" mono", 5, "Courier New 9 BLUE");
                   })});
  items.push_back({"nested lists of both kinds", SaveThroughChunks([](ZeltoRTChunk* c) {
                     c->AppendText("intro", 5, nullptr);
                     c->AppendParagraph("LeftMargin=1 +BULLET", nullptr, nullptr, 0);
                     c->AppendText("b1", 2, nullptr);
                     c->AppendParagraph("LeftMargin=1.5 +BULLET", nullptr, nullptr, 0);
                     c->AppendText("b2", 2, nullptr);
                     c->AppendParagraph("LeftMargin=2 +NUMBERED_LIST", nullptr, nullptr, 0);
                     c->AppendText("n1", 2, nullptr);
                     c->AppendParagraph("LeftMargin=2 +NUMBERED_LIST", nullptr, nullptr, 0);
                     c->AppendText("n2", 2, nullptr);
                     c->AppendParagraph("LeftMargin=1 +BULLET", nullptr, nullptr, 0);
                     c->AppendText("b3", 2, nullptr);
                     c->AppendParagraph("LeftMargin=1", nullptr, nullptr, 0);
                     c->AppendText("plain", 5, nullptr);
                   })});
  items.push_back({"the list case", SaveRecords(ListCase())});
  items.push_back({"1x3 table", SaveRecords(OneByThreeTable())});
  items.push_back({"nested and tabbed tables", SaveRecords(NestedTables())});
  items.push_back({"tabbed table", SaveRecords(TabbedTable())});
  items.push_back({"table through chunks", SaveThroughChunks([](ZeltoRTChunk* c) {
                     c->AppendText("grid", 4, nullptr);
                     c->AppendTable(2, 2, 0, nullptr, nullptr);
                     c->AppendText("after", 5, nullptr);
                   })});
  items.push_back({"section", SaveRecords(SectionItem())});
  items.push_back({"links", SaveThroughChunks([](ZeltoRTChunk* c) {
                     c->AppendText("see ", 4, nullptr);
                     c->AppendLink("Site <x>", 8, "http://example.org/?a=1&b=\"2\"", nullptr, nullptr, nullptr, 0,
                                   nullptr, 0, nullptr, 0);
                     c->AppendText(" and http://example.com/x?y=1&z=2 end", 37, nullptr);
                   })});
  items.push_back({"anchors", SaveThroughChunks([](ZeltoRTChunk* c) {
                     c->AppendText("top ", 4, nullptr);
                     c->AppendAnchor("first place", 11);
                     c->AppendText("marked", 6, nullptr);
                     c->AppendParagraph(nullptr, nullptr, nullptr, 0);
                     c->AppendAnchor("x\"<y>", 6);
                     c->AppendText("second", 6, nullptr);
                   })});
  items.push_back({"button", SaveThroughChunks([](ZeltoRTChunk* c) {
                     c->AppendText("press ", 6, nullptr);
                     c->AppendHotspot("BUTTON", "@Command([FileSave])", 20, "", "Save \"now\"", 10);
                   })});
  items.push_back({"picture", SaveThroughChunks([&png](ZeltoRTChunk* c) {
                     c->AppendText("picture: ", 9, nullptr);
                     c->AppendGraphic(nullptr, png.c_str(), "AltText=logo");
                   })});
  items.push_back({"attachment", SaveThroughChunks([this](ZeltoRTChunk* c) {
                     c->AppendText("file: ", 6, nullptr);
                     c->AppendFileAttachment(PathIn("notes.txt").c_str(), nullptr, 1, nullptr);
                   })});
  items.push_back({"layer", SaveThroughChunks([](ZeltoRTChunk* c) {
                     c->AppendText("under", 5, nullptr);
                     c->AppendLayer("1in", nullptr, nullptr, nullptr, 3, "Text='Hello layer'", nullptr, nullptr, 0);
                   })});
  const std::string cjk = LmbcsOf("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE4\xB8\xAD\xE6\x96\x87 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4");
  items.push_back({"CJK", SaveThroughChunks([&cjk](ZeltoRTChunk* c) {
                     c->AppendText(cjk.data(), static_cast<uint16_t>(cjk.size()), nullptr);
                   })});
  const std::string rtl = LmbcsOf("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85");
  items.push_back({"RTL", SaveThroughChunks([&rtl](ZeltoRTChunk* c) {
                     c->AppendParagraph("+RTL", nullptr, nullptr, 0);
                     c->AppendText(rtl.data(), static_cast<uint16_t>(rtl.size()), nullptr);
                   })});
  const std::string emoji = LmbcsOf("smile " + kEmoji + " \xF0\x9D\x84\x9E end");
  items.push_back({"emoji", SaveThroughChunks([&emoji](ZeltoRTChunk* c) {
                     c->AppendText(emoji.data(), static_cast<uint16_t>(emoji.size()), nullptr);
                   })});
  const std::string marks = LmbcsOf("e\xCC\x81 a\xCC\x8A\xCC\x81 \xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7");
  items.push_back({"combining marks", SaveThroughChunks([&marks](ZeltoRTChunk* c) {
                     c->AppendText(marks.data(), static_cast<uint16_t>(marks.size()), nullptr);
                   })});
  const std::string hostile = "<script>alert('x')</script> ]]> &amp; \"q\" <!-- --> &#0; \x01\x02";
  items.push_back({"hostile text", SaveThroughChunks([&hostile](ZeltoRTChunk* c) {
                     c->AppendText(hostile.data(), static_cast<uint16_t>(hostile.size()), "Face'\"<x> 12");
                   })});
  items.push_back({"image map with an outside id", SaveRecords(ImageMapItem("a\"b<c>"))});
  ASSERT_GE(items.size(), 15u);

  for (const Item& item : items) {
    for (const char* doctype : kDoctypes) {
      for (const char* optionSet : kOptionSets) {
        for (const char* generation : {"", "Generation=Document "}) {
        const std::string options = std::string(generation) + optionSet;
        SCOPED_TRACE(item.name + " / " + doctype + " / " + options);
        const testkit::StoredRender r = Render(item.id, doctype, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.validation.valid) << r.validation.messages << "\n" << r.text.substr(0, 6000);
        EXPECT_TRUE(r.utf8) << r.text.substr(0, 6000);
        }
      }
    }
  }
}

}  // namespace

namespace {

// The body of a document with every style attribute taken out.
std::string Bare(std::string html) {
  for (const char* attr : {" style=\"", " style='", " class=\"", " type=\""}) {
    for (size_t at; (at = html.find(attr)) != std::string::npos;) {
      const char quote = attr[std::strlen(attr) - 1];
      const size_t end = html.find(quote, at + std::strlen(attr));
      html.erase(at, end - at + 1);
    }
  }
  for (const char* tag : {"<span>", "</span>"})
    for (size_t at; (at = html.find(tag)) != std::string::npos;) html.erase(at, std::strlen(tag));
  return html;
}

TEST_F(StoredRenderTest, CellTextStartsAtItsCellsLeftEdge) {
  const NOTEID id = SaveThroughChunks([](ZeltoRTChunk* c) {
    c->AppendText("before", 6, nullptr);
    const char* const columns[] = {"Width=2 Text=cell1", "Width=2 Text=cell2", "Width=2 Text=cell3"};
    EXPECT_EQ(c->AppendTable(1, 3, 0, nullptr, columns), 0);
  });
  for (const char* doctype : kDoctypes) {
    for (const char* options : kOptionSets) {
      SCOPED_TRACE(std::string(doctype) + " / " + options);
      const testkit::StoredRender r = Render(id, doctype, options);
      ASSERT_EQ(r.status, 0);
      for (const char* cell : {"cell1", "cell2", "cell3"}) {
        const size_t at = r.text.find(cell);
        ASSERT_NE(at, std::string::npos) << r.text;
        const size_t td = r.text.rfind("<td", at);
        const std::string inside = r.text.substr(td, at - td);
        EXPECT_EQ(inside.find("margin-left: 2."), std::string::npos) << inside;
        EXPECT_EQ(inside.find("margin-left: 4."), std::string::npos) << inside;
      }
    }
  }
}

TEST_F(StoredRenderTest, ListNestingFollowsIndentAndKind) {
  const NOTEID id = SaveRecords(ListCase());
  for (const char* doctype : kDoctypes) {
    const testkit::StoredRender r = Render(id, doctype, "");
    ASSERT_EQ(r.status, 0);
    const std::string bare = Bare(r.text);
    EXPECT_NE(bare.find("<ul><li>b1<ul><li>b2</li></ul><ol><li>n1</li><li>n2</li><li>n3</li></ol></li></ul>"),
              std::string::npos)
        << bare;
  }
  // Through the chunk API: lists of both kinds nested and left again.
  const NOTEID chunks = SaveThroughChunks([](ZeltoRTChunk* c) {
    c->AppendText("intro", 5, nullptr);
    const char* const paragraphs[][2] = {{"LeftMargin=1 +BULLET", "b1"},   {"LeftMargin=1.5 +BULLET", "b2"},
                                         {"LeftMargin=2 +NUMBERED_LIST -BULLET", "n1"},
                                         {"LeftMargin=2 +NUMBERED_LIST -BULLET", "n2"},
                                         {"LeftMargin=1 +BULLET -NUMBERED_LIST", "b3"},
                                         {"LeftMargin=1 -BULLET -NUMBERED_LIST", "plain"}};
    for (const auto& p : paragraphs) {
      c->AppendParagraph(p[0], nullptr, nullptr, 0);
      c->AppendText(p[1], static_cast<uint16_t>(std::strlen(p[1])), nullptr);
    }
  });
  const testkit::StoredRender r = Render(chunks, "XHTML 1.0", "");
  EXPECT_NE(Bare(r.text).find("<ul><li>b1<ul><li>b2<ol><li>n1</li><li>n2</li></ol></li></ul></li><li>b3</li></ul>"),
            std::string::npos)
      << Bare(r.text);
}

TEST_F(StoredRenderTest, CharactersBeyondTheBasicPlane) {
  const std::string text = LmbcsOf("a" + kEmoji + "b");
  const NOTEID id = SaveThroughChunks([&text](ZeltoRTChunk* c) {
    c->AppendText(text.data(), static_cast<uint16_t>(text.size()), nullptr);
  });
  EXPECT_NE(Render(id, "XHTML 1.0", "").text.find("a&#128512;b"), std::string::npos);
  EXPECT_NE(Render(id, "XHTML 1.0", "CharsetNum=171").text.find("a" + kEmoji + "b"), std::string::npos);
  std::string plain;
  const testkit::StoredRender p = Render(id, "Plain Text", "Charset=UTF-8");
  EXPECT_EQ(p.status, 0);
  EXPECT_NE(p.text.find("a" + kEmoji + "b"), std::string::npos) << p.text;
  // A lone half of a pair is a damaged character, not raw bytes.
  const std::string half = LmbcsOf("x" + kEmoji).substr(0, 4);
  const NOTEID damaged = SaveRecords(CdBuilder().PabDefinition(1).Paragraph().PabReference(1).Text(half + "y"));
  for (const char* options : {"", "CharsetNum=171"}) {
    const testkit::StoredRender d = Render(damaged, "XHTML 1.0", options);
    EXPECT_TRUE(d.utf8) << d.text;
    EXPECT_TRUE(d.validation.valid) << d.validation.messages;
  }
}

// Form fields imported from HTML (their hotspot stored as a CDHOTSPOTBEGIN) show their text: an input's value and a
// text area's content; a password field is shown masked and without its text.
TEST_F(StoredRenderTest, ImportedFormFieldsShowTheirText) {
  const NOTEID id = SaveThroughChunks([](ZeltoRTChunk* c) {
    EXPECT_EQ(c->AppendHTML("INLINE",
                            "<p>before</p><form><input type=\"text\" value=\"typed &lt;value&gt;\">"
                            "<textarea>area text</textarea><input type=\"password\" value=\"secret\"></form>"
                            "<p>after</p>",
                            nullptr),
              0);
  });
  for (const char* doctype : kDoctypes) {
    SCOPED_TRACE(doctype);
    const testkit::StoredRender r = Render(id, doctype, "Generation=Document");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.validation.valid) << r.validation.messages;
    EXPECT_NE(r.text.find("value=\"typed &lt;value&gt;\""), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(">area text</textarea>"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("<input type=\"password\""), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("secret"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(">after<"), std::string::npos) << r.text;
  }
}

// Header rows (imported from th cells) open the table's head only where body rows follow them: a table of header
// rows alone (also where a merged header cell reaches down into the last one), or a header row after body rows, is
// written as plain rows and stays valid.
TEST_F(StoredRenderTest, HeaderRowsMakeAValidTableWhereverTheyStand) {
  const struct {
    const char* html;
    size_t heads;  // <thead> elements written
  } cases[] = {
      {"<table><tr><th>only head</th></tr></table>", 0},
      {"<table><tr><th>h1</th></tr><tr><th>h2</th></tr></table>", 0},
      {"<table><tr><td>body</td></tr><tr><th>late head</th></tr></table>", 0},
      {"<table><tr><th>head</th></tr><tr><td>body</td></tr><tr><th>late head</th></tr></table>", 1},
      {"<table><tr><th>head</th></tr><tr><td>body</td></tr></table>", 1},
      {"<table><tr><th>a</th><th rowspan=\"2\">b</th></tr><tr><th>c</th></tr></table>", 0},
      {"<table><tr><th rowspan=\"2\">a</th><th>b</th></tr><tr><td>c</td></tr></table>", 0},
      {"<table><tr><th>a</th></tr><tr><td></td></tr></table>", 1},
      // A header cell that starts the only row, or every row, data cells beside it: no body row follows.
      {"<table><tr><th>\xCE\xB1:</th><td>\xD0\x96</td><td>\xE6\x97\xA5</td></tr></table>", 0},
      {"<table><tr><th>a</th><td>b</td></tr><tr><th>c</th><td>d</td></tr></table>", 0},
      {"<table><tr><th>a</th><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const NOTEID id = SaveThroughChunks([&c](ZeltoRTChunk* chunk) { EXPECT_EQ(chunk->AppendHTML("INLINE", c.html, nullptr), 0); });
    for (const char* doctype : kDoctypes) {
      SCOPED_TRACE(doctype);
      const testkit::StoredRender r = Render(id, doctype, "Generation=Document");
      ASSERT_EQ(r.status, 0);
      EXPECT_TRUE(r.validation.valid) << r.validation.messages << r.text;
      size_t heads = 0;
      for (size_t at = r.text.find("<thead>"); at != std::string::npos; at = r.text.find("<thead>", at + 1)) ++heads;
      EXPECT_EQ(heads, c.heads) << r.text;
    }
  }
}

// Anchors whose names are the same but for case (or the same): one place of the page each, marked once, so that
// the page stays valid; links to any spelling are kept.
TEST_F(StoredRenderTest, AnchorNamesDifferingInCaseMarkOnePlace) {
  const char* html = "<p><a name=\"Faq\">a</a> <a name=\"faq\">b</a> <a name=\"FAQ\">c</a> <a name=\"faq2\">d</a> "
                     "<a name=\"\xCE\xB1\xCE\xB2\">e</a> <a name=\"\xCE\xB1\xCE\xB2\">f</a> <a href=\"#faq\">g</a></p>";
  const NOTEID id = SaveThroughChunks([html](ZeltoRTChunk* chunk) { EXPECT_EQ(chunk->AppendHTML("INLINE", html, nullptr), 0); });
  for (const char* doctype : kDoctypes) {
    SCOPED_TRACE(doctype);
    const testkit::StoredRender r = Render(id, doctype, "Generation=Document");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.validation.valid) << r.validation.messages << r.text;
    size_t marks = 0;
    for (size_t at = r.text.find(" id=\""); at != std::string::npos; at = r.text.find(" id=\"", at + 1)) ++marks;
    EXPECT_EQ(marks, 3u) << r.text;
    EXPECT_NE(r.text.find("id=\"Faq\""), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("#faq\""), std::string::npos) << r.text;
    std::string shown;  // the body's text, tags left out
    for (size_t at = r.text.find("<body"); at != std::string::npos && at < r.text.size(); ++at) {
      if (r.text[at] == '<') at = r.text.find('>', at);
      else if (r.text.compare(at, 6, "&nbsp;") == 0 || r.text.compare(at, 6, "&#160;") == 0) shown += ' ', at += 5;
      else shown += r.text[at];
    }
    EXPECT_NE(shown.find("a b c d e f g"), std::string::npos) << shown;
  }
}

// A positioned division inside a link or a list item (as imported from HTML): the layer's content never closes the
// link, the list item or the list around the layer inside the layer's division, so the XHTML stays well formed.
TEST_F(StoredRenderTest, LayersInsideLinksAndListsKeepTheDocumentWellFormed) {
  const char* const pages[] = {
      "<p>x <a href=\"http://example.com/\">link <div style=\"position:absolute;top:10px;left:10px\">inner</div> more"
      "</a> end</p><p>after</p>",
      "<ol><li>one<div style=\"position:absolute;top:5px;left:5px\"><p>inner</p></div></li><li>two</li></ol>"
      "<p>after</p>",
      "<ul><li><table><tr><td>cell<div style=\"position:absolute;top:5px;left:5px\"><ul><li>inner</li></ul></div>"
      "</td></tr></table></li></ul><p>after</p>"};
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    const NOTEID id = SaveThroughChunks([page](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendHTML("INLINE", page, nullptr), 0); });
    const testkit::StoredRender r = Render(id, "XHTML 1.0", "Generation=Document");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.validation.messages.find("parser error"), std::string::npos) << r.validation.messages << r.text;
    const size_t layer = r.text.find("<div style=\"position: absolute;");
    ASSERT_NE(layer, std::string::npos) << r.text;
    for (const char* word : {"inner", "after"}) EXPECT_NE(r.text.find(word), std::string::npos);
  }
}

// Records of lists of every bullet kind, the check-box kinds (second flags 0x0002 ticked, 0x2000 empty) among them,
// two paragraphs each and a plain paragraph after each list.
CdBuilder ListsOfEveryKind() {
  CdBuilder b;
  const uint16_t seconds[] = {0x0000, 0x0002, 0x2000, 0x0800, 0x1000};
  for (uint16_t i = 0; i < 5; ++i) b.PabDefinition(i + 1, kPabJustifyLeft, 1440, 0, 1440, kPabFlagBullet);
  b.PabDefinition(6, kPabJustifyLeft, 1440, 0, 1440, kPabFlagNumbered);
  b.PabDefinition(7);
  std::vector<uint8_t> records = b.Records();
  for (int i = 0; i < 5; ++i) le::PutU16(records.data(), b.Offsets()[i] + 68, seconds[i]);
  CdBuilder out;
  out.Raw(std::string_view(reinterpret_cast<const char*>(records.data()), records.size()));
  for (uint16_t id = 1; id <= 6; ++id) {
    for (int k = 0; k < 2; ++k) Para(out, id, "item" + std::to_string(id) + std::to_string(k));
    Para(out, 7, "after");  // each list a list of its own
  }
  return out;
}

// Check-box lists name their class in the one class attribute of the list, beside the definition's class; a
// picture's margins from the author's attributes are not written twice.
TEST_F(StoredRenderTest, ListAndPictureAttributesAreWrittenOnce) {
  const NOTEID lists = SaveRecords(ListsOfEveryKind());
  const NOTEID picture = SaveThroughChunks([](ZeltoRTChunk* c) {
    EXPECT_EQ(c->AppendHTML("INLINE",
                            "<p><img src=\"data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEA"
                            "Ow==\" alt=\"x\" vspace=\"4\" hspace=\"6\" border=\"2\"> after</p>",
                            nullptr),
              0);
  });
  for (const char* options : {"MoveStylesInline=No", "", "StandardFontTags=Yes"}) {
    for (const char* doctype : kDoctypes) {
      SCOPED_TRACE(std::string(doctype) + " / " + options);
      const testkit::StoredRender l = Render(lists, doctype, std::string("Generation=Document ") + options);
      ASSERT_EQ(l.status, 0);
      EXPECT_TRUE(l.validation.valid) << l.validation.messages;
      for (const char* item : {"item10", "item21", "item61", "after"}) EXPECT_NE(l.text.find(item), std::string::npos);
      if (std::string(options) == "MoveStylesInline=No") {
        EXPECT_NE(l.text.find("<ul type=\"disc\" class=\"checked pabid"), std::string::npos) << l.text;
      }
      const testkit::StoredRender p = Render(picture, doctype, std::string("Generation=Document ") + options);
      ASSERT_EQ(p.status, 0);
      EXPECT_TRUE(p.validation.valid) << p.validation.messages;
      const size_t img = p.text.find("<img");
      ASSERT_NE(img, std::string::npos) << p.text;
      const std::string tag = p.text.substr(img, p.text.find('>', img) - img);
      for (const char* attribute : {" vspace=", " hspace=", " border="}) {
        const size_t first = tag.find(attribute);
        EXPECT_NE(first, std::string::npos) << attribute << tag;
        EXPECT_EQ(tag.find(attribute, first + 1), std::string::npos) << attribute << tag;
      }
    }
  }
}

// Control characters of the text (LMBCS keeps them as two-byte characters, DEL as a byte) are no text of a document
// in any output character set: runs, a button's label and the title come out without them and every document stays valid.
TEST_F(StoredRenderTest, ControlCharactersNeverReachTheDocument) {
  const std::string controls = LmbcsOf("a\x01" "b\x07" "c\x1b" "d\x1f" "e\x7f" "f");
  const NOTEID id = SaveThroughChunks([&controls](ZeltoRTChunk* c) {
    c->AppendText(controls.data(), static_cast<uint16_t>(controls.size()), nullptr);
    c->AppendParagraph(nullptr, nullptr, nullptr, 0);
    const char* code = "alert(1)";
    EXPECT_EQ(c->AppendHotspot("BUTTON JAVASCRIPT", code, 8, "", controls.c_str(),
                               static_cast<uint16_t>(controls.size())),
              0);
  });
  for (const char* charset : {"", "Charset=UTF-8", "Charset=UTF-8 Translation=Yes", "CharsetNum=171",
                              "UseXMLEntities=Yes Charset=UTF-8"}) {
    for (const char* doctype : kDoctypes) {
      SCOPED_TRACE(std::string(doctype) + " / " + charset);
      const testkit::StoredRender r =
          Render(id, doctype, std::string("Generation=Document Title=|") + controls + "| " + charset);
      ASSERT_EQ(r.status, 0);
      EXPECT_TRUE(r.validation.valid) << r.validation.messages;
      const size_t control = r.text.find_first_of(std::string("\x01\x07\x1b\x1f\x7f", 5));
      EXPECT_EQ(control, std::string::npos) << r.text.substr(control == std::string::npos ? 0 : control - 40, 60);
      std::string letters = r.text;  // the letters stay, a control written as "?" or left out
      letters.erase(std::remove(letters.begin(), letters.end(), '?'), letters.end());
      size_t count = 0;
      for (size_t at = letters.find("abcdef"); at != std::string::npos; at = letters.find("abcdef", at + 1)) ++count;
      EXPECT_EQ(count, 3u) << r.text;  // title, run and label
    }
  }
}

// A chunk whose definition names several targets (a range, a list, every instance) is one document: one head and
// one body holding each target in order, whatever the document type.
TEST_F(StoredRenderTest, AChunkOfSeveralTargetsIsOneDocument) {
  const NOTEID id = SaveThroughChunks([](ZeltoRTChunk* c) {
    for (const char* word : {"one", "two", "three", "four", "five"}) {
      c->AppendText(word, static_cast<uint16_t>(std::strlen(word)), nullptr);
      c->AppendParagraph(nullptr, nullptr, nullptr, 0);
    }
  });
  const struct Case {
    const char* definition;
    std::vector<std::string> in, out;
  } cases[] = {{"Paragraph 2-4", {"two", "three", "four"}, {"one", "five"}},
               {"Paragraph 1,3,5", {"one", "three", "five"}, {"two", "four"}},
               {"Paragraph *", {"one", "two", "three", "four", "five"}, {}},
               {"Paragraph 4-9", {"four", "five"}, {"one", "three"}}};
  auto* item = new ZeltoRTItem(session_.get());
  ASSERT_EQ(item->Connect(nullptr, "render.nsf", id, "Body", 0, nullptr), 0);
  for (const Case& c : cases) {
    ZeltoRTChunk* chunk = item->DefineChunk(c.definition);
    ASSERT_NE(chunk, nullptr) << c.definition;
    for (const char* doctype : kDoctypes) {
      SCOPED_TRACE(std::string(c.definition) + " / " + doctype);
      std::string text;
      ASSERT_EQ(RenderChunkText(chunk, doctype, "Generation=Document", &text), 0);
      for (const char* tag : {"<html", "</html>", "<head>", "</head>", "<body", "</body>"}) {
        size_t count = 0;
        for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << tag << "\n" << text;
      }
      size_t last = 0;
      for (const std::string& word : c.in) {
        const size_t at = text.find(">" + word + "<");
        EXPECT_NE(at, std::string::npos) << word << "\n" << text;
        EXPECT_GT(at, last) << word << " out of order\n" << text;
        last = at;
      }
      for (const std::string& word : c.out) EXPECT_EQ(text.find(">" + word + "<"), std::string::npos) << word;
      const testkit::ValidationResult v = std::string(doctype) == "HTML" ? testkit::ValidateHtml401(text)
                                                                          : testkit::ValidateXhtml10(text);
      EXPECT_TRUE(v.valid) << v.messages << "\n" << text;
    }
  }
  delete item;
  // Rows of a table stay rows of their own, each closed before the next.
  const NOTEID table = SaveThroughChunks([](ZeltoRTChunk* c) {
    EXPECT_EQ(c->AppendHTML("INLINE", "<table><tr><td>a1</td></tr><tr><td>b1</td></tr><tr><td>c1</td></tr></table>",
                            nullptr),
              0);
  });
  item = new ZeltoRTItem(session_.get());
  ASSERT_EQ(item->Connect(nullptr, "render.nsf", table, "Body", 0, nullptr), 0);
  std::string rows;
  ASSERT_EQ(RenderChunkText(item->DefineChunk("Table 1; Row 1-2"), "XHTML 1.0", "Generation=Fragment", &rows), 0);
  delete item;
  size_t opened = 0, closed = 0;
  for (size_t at = rows.find("<tr"); at != std::string::npos; at = rows.find("<tr", at + 1)) ++opened;
  for (size_t at = rows.find("</tr>"); at != std::string::npos; at = rows.find("</tr>", at + 1)) ++closed;
  EXPECT_EQ(opened, 2u) << rows;
  EXPECT_EQ(closed, 2u) << rows;
  EXPECT_LT(rows.find("</tr>"), rows.find("<tr", 1)) << rows;
}

}  // namespace

namespace {

TEST_F(StoredRenderTest, LargeItemsRenderWhole) {
  // About 10 MB of text in values of the item, each under the 64 KB of one value.
  const size_t kParagraphs = 100000;
  testkit::NoteBuilder note = db_->Note();
  note.Text("Subject", "large");
  CdBuilder first;
  first.PabDefinition(1);
  std::vector<uint8_t> head = first.Records();
  note.RichText("Body", View(head));
  CdBuilder value;
  for (size_t i = 0; i < kParagraphs; ++i) {
    const std::string words = "p" + std::to_string(i) + " " + std::string(90, 'w') + " <&> end";
    value.Paragraph().PabReference(1).Text(words);
    if (value.Records().size() > 60000 || i + 1 == kParagraphs) {
      const std::vector<uint8_t> records = value.Records();
      note.RichText("Body", View(records));
      value = CdBuilder();
    }
  }
  const NOTEID id = note.Save();
  ASSERT_NE(id, 0u);
  const testkit::StoredRender r = Render(id, "XHTML 1.0", "Generation=Document");
  EXPECT_EQ(r.status, 0);
  EXPECT_GT(r.text.size(), 10u * 1000 * 1000);
  EXPECT_NE(r.text.find(">p0 "), std::string::npos);
  EXPECT_NE(r.text.find(">p" + std::to_string(kParagraphs - 1) + " "), std::string::npos);
  EXPECT_EQ(r.text.compare(r.text.size() - 7, 7, "</html>"), 0) << r.text.substr(r.text.size() - 200);
  EXPECT_TRUE(r.validation.valid) << r.validation.messages.substr(0, 2000);
  // Plain text of it too, in UTF-8.
  const testkit::StoredRender plain = Render(id, "Plain Text", "Charset=UTF-8");
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.text.find("p" + std::to_string(kParagraphs - 1) + " "), std::string::npos);
}

TEST_F(StoredRenderTest, LargePictureAsADataUri) {
  std::string gif = Gif(5 * 1024 * 1024);
  const std::string path = WriteFile("big.gif", gif);
  const NOTEID id = SaveThroughChunks([&path](ZeltoRTChunk* c) {
    c->AppendText("big: ", 5, nullptr);
    EXPECT_EQ(c->AppendGraphic(nullptr, path.c_str(), nullptr), 0);
  });
  const testkit::StoredRender r = Render(id, "XHTML 1.0", "DataImages=Max");
  ASSERT_EQ(r.status, 0);
  const std::string head = "src=\"data:image/gif;base64,";
  const size_t at = r.text.find(head);
  ASSERT_NE(at, std::string::npos) << r.text.substr(0, 500);
  const size_t end = r.text.find('"', at + head.size());
  ASSERT_NE(end, std::string::npos);
  // The standard tool's encoding of the file.
  std::string expected;
  FILE* p = testkit::Popen(("base64 -w0 '" + path + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) expected.append(buffer, n);
  pclose(p);
  EXPECT_EQ(r.text.substr(at + head.size(), end - at - head.size()) == expected, true)
      << r.text.size() << " vs " << expected.size();
}

}  // namespace

namespace {

TEST_F(StoredRenderTest, SymbolFontsConvertEveryCharacterOfTheirTables) {
  const NOTEID id = SaveThroughChunks([](ZeltoRTChunk* c) {
    c->AppendText("abg", 3, "Symbol");
    c->AppendText(" ", 1, nullptr);
    c->AppendText("J^\x81", 3, "Wingdings");
    c->AppendText(" ", 1, nullptr);
    c->item->DefineFont("Wingdings 3");  // a face name with a digit is named once, then found by its name
    c->AppendText("!\x80\xE8", 3, "Wingdings 3");
    c->AppendText(" ", 1, nullptr);
    c->AppendText("!\xFC", 2, "Webdings");
  });
  const testkit::StoredRender x = Render(id, "XHTML 1.0", "UseXMLEntities=Yes");
  EXPECT_NE(x.text.find("&#945;&#946;&#947;"), std::string::npos) << x.text;
  EXPECT_NE(x.text.find("&#x263A;&#x2648;&#x2460;"), std::string::npos) << x.text;
  EXPECT_NE(x.text.find("&#x2B60;&#x1F783;&#x1F886;"), std::string::npos) << x.text;
  EXPECT_NE(x.text.find("&#x1F577;&#x1F30D;"), std::string::npos) << x.text;
  EXPECT_TRUE(x.validation.valid) << x.validation.messages;
  const testkit::StoredRender h = Render(id, "HTML", "");
  EXPECT_NE(h.text.find("&alpha;&beta;&gamma;"), std::string::npos) << h.text;
  EXPECT_TRUE(h.validation.valid) << h.validation.messages;
}

}  // namespace

// A row or a cell of a table rendered as a whole document: the document holds it in a table and passes its
// validator in both document types; as a fragment it is the row or the cell alone, as before.
TEST_F(StoredRenderTest, RowAndCellChunksAsDocuments) {
  const NOTEID id = SaveThroughChunks([](ZeltoRTChunk* c) {
    EXPECT_EQ(c->AppendHTML("INLINE",
                            "<p>before</p><table border=\"1\"><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td>"
                            "</tr></table><p>after</p>",
                            nullptr),
              0);
  });
  const struct {
    const char* definition;
    const char* fragmentStart;
    const char* text;
  } cases[] = {
      {"Table 1; Row 2", "<tr>", ">c<"},
      {"Table 1; Row 2; Column 2", "<td", ">d<"},
      {"Table 1; Column 1", "<td", ">a<"},
  };
  for (const auto& k : cases) {
    for (const char* kind : {"HTML", "XHTML"}) {
      SCOPED_TRACE(std::string(k.definition) + " " + kind);
      for (const char* generation : {"Generation=Document", ""}) {
        auto item = std::make_unique<ZeltoRTItem>(session_.get());
        ASSERT_EQ(item->Connect(nullptr, "render.nsf", id, "Body", 0, nullptr), 0);
        std::string text;
        ASSERT_EQ(RenderChunkText(item->DefineChunk(k.definition), kind, generation, &text), 0);
        EXPECT_NE(text.find(k.text), std::string::npos) << text;
        if (*generation == '\0') {
          EXPECT_EQ(text.rfind(k.fragmentStart, 0), 0u) << text;
          continue;
        }
        const testkit::ValidationResult v =
            std::string(kind) == "HTML" ? testkit::ValidateHtml401(text) : testkit::ValidateXhtml10(text);
        EXPECT_TRUE(v.valid) << v.messages << text;
      }
    }
  }
}

// A paragraph of thousands of coloured runs in one font (a listing read back from a page writes a run per line) is one span
// in the document, whatever the places where the output is delivered in pieces: a "</span>" between two runs
// of the same look would differ from render to render of the same text written in other runs.
TEST_F(StoredRenderTest, RunsOfOneFontAreOneSpanAcrossTheOutputsPieces) {
  const struct {
    const char* doctype;
    const char* options;
  } cases[] = {{"HTML", ""}, {"XHTML 1.0", ""}, {"HTML", "CharsetNum=171"}};
  const std::string line = LmbcsOf("\xD0\xA1\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA\xD0\xB0 \xE8\xA1\x8C ");
  CdBuilder b;
  b.PabDefinition(1).Paragraph().PabReference(1);
  // Each line in a run of its own colour (begin, run, colour, end, as the HTML import writes a coloured run),
  // then a line break.
  for (int i = 0; i < 3000; ++i)
    b.Record(SIG_CD_BEGIN, {0, 0, 0x85, 0xFF})
        .Text(line + std::to_string(i), Font(kFaceMonospace, 10))
        .Record(SIG_CD_COLOR, {0, 0, 0, 0, 0x80, 0})
        .Record(SIG_CD_END, {0, 0, 0x85, 0xFF})
        .Text(std::string(1, '\0'), Font(kFaceMonospace, 10));
  const NOTEID id = SaveRecords(b);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.doctype) + " " + c.options);
    const testkit::StoredRender r = Render(id, c.doctype, c.options);
    ASSERT_EQ(r.status, 0);
    ASSERT_GT(r.text.size(), 50000u);
    size_t spans = 0;
    for (size_t at = r.text.find("<span"); at != std::string::npos; at = r.text.find("<span", at + 1)) ++spans;
    EXPECT_EQ(spans, 1u);
    EXPECT_NE(r.text.find("2999<br"), std::string::npos);
  }
}

namespace {

// The markup between the text of paragraph "p<n-1>" and that of "p<n>" (from the start for the first): what a
// paragraph of the large-item tests opens with.
std::string MarkupBefore(const std::string& text, int paragraph) {
  const size_t at = text.find(">p" + std::to_string(paragraph) + "<");
  const size_t from = paragraph == 1 ? 0 : text.rfind(">p" + std::to_string(paragraph - 1) + "<", at);
  return at == std::string::npos || from == std::string::npos ? std::string() : text.substr(from, at - from);
}

}  // namespace

// An item of thousands of paragraph definitions (an imported page of a few hundred kilobytes has that many): each
// paragraph, the last ones too, renders in its own definition, a list item in its list, an aligned paragraph
// with its alignment. (Bullets at 16k+1, numbers at 16k+9, centred and right-aligned paragraphs between.)
TEST_F(StoredRenderTest, EveryParagraphOfAnItemOfThousandsOfDefinitionsKeepsItsOwn) {
  constexpr uint16_t kDefinitions = 3000;
  CdBuilder b;
  for (uint16_t id = 1; id <= kDefinitions; ++id) {
    const uint16_t list = id % 16 == 1 ? kPabFlagBullet : kPabFlagNumbered;
    if (id % 8 == 1) b.PabDefinition(id, kPabJustifyLeft, 1440, 0, 1440, list);
    else b.PabDefinition(id, id % 2 == 0 ? kPabJustifyCenter : kPabJustifyRight);
    Para(b, id, "p" + std::to_string(id));
  }
  const testkit::StoredRender r = Render(SaveRecords(b), "XHTML", "");
  ASSERT_EQ(r.status, 0);
  const auto before = [&r](int paragraph) { return MarkupBefore(r.text, paragraph); };
  const struct {
    int paragraph;
    const char* markup;
  } cases[] = {{17, "<ul"},   {25, "<ol"},   {18, "center"},   {19, "right"},  {2033, "<ul"},  {2041, "<ol"},
               {2049, "<ul"}, {2057, "<ol"}, {2048, "center"}, {2051, "right"}, {2993, "<ul"}, {2985, "<ol"},
               {2999, "right"}, {3000, "center"}};
  for (const auto& c : cases)
    EXPECT_NE(before(c.paragraph).find(c.markup), std::string::npos) << c.paragraph << ": " << before(c.paragraph);
  EXPECT_TRUE(r.validation.valid) << r.validation.messages;
}

// An item of thousands of list definitions (lists are never merged into one definition): every list, the last ones
// too, has the class rule of its definition in the document's style sheet and its list style type, in a document
// with a style sheet and in a fragment with inline styles.
TEST_F(StoredRenderTest, EveryListOfAnItemOfThousandsOfListDefinitionsKeepsItsStyle) {
  constexpr int kDefinitions = 5000;
  const struct {
    uint16_t flags, flags2;
    const char *element, *type;
  } kinds[] = {{kPabFlagBullet, 0, "ul", "disc"},           {kPabFlagNumbered, 0, "ol", "decimal"},
               {kPabFlagBullet, 0x0800, "ul", "circle"},    {kPabFlagNumbered, 0x1802, "ol", "lower-alpha"},
               {kPabFlagBullet, 0x1000, "ul", "square"},    {kPabFlagNumbered, 0x0802, "ol", "upper-roman"}};
  CdBuilder b;
  for (int i = 1; i <= kDefinitions; ++i) {
    CDPABDEFINITION d{};
    d.PABID = static_cast<uint16_t>(i);
    d.LeftMargin = d.FirstLineLeftMargin = 1440;
    d.Tab[0] = 720;
    d.Flags = kinds[i % 6].flags;
    d.Flags2 = kinds[i % 6].flags2;
    b.Struct(SIG_CD_PABDEFINITION, d);
    Para(b, static_cast<uint16_t>(i), "p" + std::to_string(i));
  }
  const NOTEID id = SaveRecords(b);
  for (const char* options : {"Generation=Document MoveStylesInline=No", ""}) {
    const testkit::StoredRender r = Render(id, "XHTML", options);
    ASSERT_EQ(r.status, 0) << options;
    EXPECT_TRUE(r.validation.valid) << r.validation.messages;
    const size_t sheetEnd = r.text.find("</style>");
    const auto before = [&r](int paragraph) { return MarkupBefore(r.text, paragraph); };
    for (int paragraph : {1, 2, 512, 513, 514, 2047, 2048, 2049, 2050, 4000, 4999, 5000}) {
      const auto& kind = kinds[paragraph % 6];
      const std::string type = std::string("list-style-type: ") + kind.type + ";", markup = before(paragraph);
      EXPECT_NE(markup.find(std::string("<") + kind.element), std::string::npos) << paragraph << ": " << markup;
      EXPECT_NE(markup.find(type), std::string::npos) << paragraph << ": " << markup;
      if (*options == '\0') continue;
      const std::string name = "pabid" + std::to_string(paragraph);
      EXPECT_NE(markup.find("class=\"" + name + "\""), std::string::npos) << paragraph << ": " << markup;
      const size_t rule = r.text.find(std::string(kind.element) + "." + name + " {");
      ASSERT_LT(rule, sheetEnd) << paragraph;
      EXPECT_NE(r.text.substr(rule, r.text.find('}', rule) - rule).find(type), std::string::npos) << paragraph;
    }
  }
}

// An item of thousands of paragraph definitions, every third spaced above and indented: each paragraph, the last
// ones too, is written with its own spacing and margin (the class rules of the definitions grow with them), and a
// paragraph without them has none.
TEST_F(StoredRenderTest, ParagraphsPastThousandsOfDefinitionsKeepTheirSpacing) {
  constexpr uint16_t kDefinitions = 3000;
  CdBuilder b;
  for (uint16_t id = 1; id <= kDefinitions; ++id) {
    CDPABDEFINITION d{};
    d.PABID = id;
    d.LeftMargin = d.FirstLineLeftMargin = 1440;
    d.Tab[0] = 720;
    if (id % 3 == 0) {
      d.ParagraphSpacingBefore = 2;
      d.LeftMargin = d.FirstLineLeftMargin = 2880;
    }
    b.Struct(SIG_CD_PABDEFINITION, d);
    Para(b, id, "p" + std::to_string(id));
  }
  const testkit::StoredRender r = Render(SaveRecords(b), "XHTML", "");
  ASSERT_EQ(r.status, 0);
  // The start tag of the block that holds the paragraph's text.
  auto block = [&r](int paragraph) {
    const size_t at = r.text.find(">p" + std::to_string(paragraph) + "<");
    const size_t from = at == std::string::npos ? std::string::npos : r.text.rfind("<div", at);
    return from == std::string::npos ? std::string() : r.text.substr(from, r.text.find('>', from) + 1 - from);
  };
  for (const int paragraph : {3, 4, 2046, 2047, 2049, 2050, 2052, 2998, 2999, 3000}) {
    const std::string tag = block(paragraph);
    ASSERT_FALSE(tag.empty()) << paragraph;
    EXPECT_EQ(tag.find("margin-top") != std::string::npos, paragraph % 3 == 0) << paragraph << ": " << tag;
    EXPECT_EQ(tag.find("margin-left") != std::string::npos, paragraph % 3 == 0) << paragraph << ": " << tag;
  }
  EXPECT_TRUE(r.validation.valid) << r.validation.messages;
}

// Ten copies of a package's manual in one imported page (about 900 KB, some thousands of paragraph definitions),
// each after a marker paragraph, saved and rendered twice: the renders are the same, and the last copy renders as
// the first in full, with its lists' styles: with inline styles, and in a document whose style sheet holds the
// rules of the classes each copy names (each class read as its rule). The manual is the kept copy of Debian's
// Python policy (tests/pages), the same on every machine.
TEST_F(StoredRenderTest, TheLastCopyOfALargeImportedPageRendersAsTheFirst) {
  const std::string path = testkit::KeptPage("python-policy.html");
  std::ifstream in(path, std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t open = page.find("<body"), end = page.rfind("</body>");
  ASSERT_TRUE(open != std::string::npos && end != std::string::npos) << path;
  const size_t start = page.find('>', open) + 1;
  std::string html = "<html><body>";
  // (Each copy's marks of places get ids of their own: an id an earlier copy holds would mark nothing.)
  auto ownIds = [](std::string text, int k) {
    const std::string mark = "<span id=\"", own = mark + "c" + std::to_string(k) + "z";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + own.size()))
      text.replace(at, mark.size(), own);
    return text;
  };
  for (int k = 1; k <= 10; ++k)
    html += "<p>copy" + std::to_string(k) + "</p>" + ownIds(page.substr(start, end - start), k);
  html += "<p>copy11</p></body></html>";
  const NOTEID id =
      SaveThroughChunks([&html](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendHTML("INLINE", html.c_str(), nullptr), 0); });
  const testkit::StoredRender first = Render(id, "XHTML", ""), second = Render(id, "XHTML", "");
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.text, second.text);
  auto copy = [&first](int k) {
    const size_t from = first.text.find(">copy" + std::to_string(k) + "<");
    const size_t to = first.text.find(">copy" + std::to_string(k + 1) + "<", from);
    return from == std::string::npos || to == std::string::npos ? std::string() : first.text.substr(from, to - from);
  };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string one = copy(1), ten = copy(10);
  ASSERT_FALSE(one.empty());
  for (const char* what : {"<ul", "<ol", "<li", "align=", "margin-left", "margin-top", "list-style-type"}) {
    EXPECT_NE(count(one, what), 0u) << what;
    EXPECT_EQ(count(ten, what), count(one, what)) << what;
  }
  // A copy without its marker's number, nor the number in its ids.
  auto unmarked = [](std::string text, int k) {
    const std::string marker = ">copy" + std::to_string(k) + "<";
    const size_t at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), ">copy<");
    const std::string id = "id=\"c" + std::to_string(k) + "z";
    for (size_t i = text.find(id); i != std::string::npos; i = text.find(id, i + 6))
      text.replace(i, id.size(), "id=\"cz");
    return text;
  };
  EXPECT_TRUE(unmarked(ten, 10) == unmarked(one, 1));

  const testkit::StoredRender document = Render(id, "XHTML", "Generation=Document MoveStylesInline=No");
  ASSERT_EQ(document.status, 0);
  EXPECT_TRUE(document.validation.valid) << document.validation.messages;
  const std::string& text = document.text;
  const size_t sheetEnd = text.find("</style>");
  ASSERT_NE(sheetEnd, std::string::npos);
  // Each "pabidN" of a copy in the document replaced by the first rule of class N ("element {declarations}").
  auto ruled = [&](int k) {
    const size_t from = text.find(">copy" + std::to_string(k) + "<");
    const size_t to = text.find(">copy" + std::to_string(k + 1) + "<", from);
    if (from == std::string::npos || to == std::string::npos) return std::string();
    std::string out;
    size_t at = from;
    for (size_t name = text.find("pabid", at); name < to; name = text.find("pabid", at)) {
      size_t end = name + 5;
      while (end < to && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      const std::string rule = "." + text.substr(name, end - name) + " {";
      const size_t r = text.find(rule);
      out += text.substr(at, name - at);
      if (r < sheetEnd) {
        const size_t element = text.find_last_of(">}", r) + 1;
        const size_t open = r + rule.size() - 1;  // the rule's "{"
        out += text.substr(element, r - element) + text.substr(open, text.find('}', r) + 1 - open);
      } else {
        out += "(no rule)";
      }
      at = end;
    }
    return unmarked(out + text.substr(at, to - at), k);
  };
  const std::string ruledOne = ruled(1), ruledTen = ruled(10);
  EXPECT_NE(count(ruledOne, "list-style-type"), 0u);
  EXPECT_EQ(count(ruledOne, "(no rule)"), 0u);
  EXPECT_TRUE(ruledTen == ruledOne);
}

// An item whose paragraphs are each a list item of a definition of its own (an imported page of a long index has
// thousands): the items past the first hundreds of list definitions and past the first thousands of definitions
// are list items of their own list type, as the first ones are. (Numbers at 3k, bullets between.)
TEST_F(StoredRenderTest, ListItemsOfAnItemOfThousandsOfListDefinitionsKeepTheirType) {
  constexpr uint16_t kDefinitions = 3000;
  CdBuilder b;
  for (uint16_t id = 1; id <= kDefinitions; ++id) {
    b.PabDefinition(id, kPabJustifyLeft, 1440, 0, 1440, id % 3 == 0 ? kPabFlagNumbered : kPabFlagBullet);
    Para(b, id, "p" + std::to_string(id));
  }
  const testkit::StoredRender r = Render(SaveRecords(b), "HTML", "");
  ASSERT_EQ(r.status, 0);
  const auto before = [&r](int paragraph) { return MarkupBefore(r.text, paragraph); };
  const struct {
    int paragraph;
    const char* markup;
  } cases[] = {{2, "<li type=\"disc\""},    {3, "<ol type=\"1\""},      {512, "<li type=\"disc\""},
               {513, "<ol type=\"1\""},     {514, "<ul type=\"disc\""}, {600, "<ol type=\"1\""},
               {2048, "<li type=\"disc\""}, {2049, "<ol type=\"1\""},   {2050, "<ul type=\"disc\""},
               {2999, "<li type=\"disc\""}, {3000, "<ol type=\"1\""}};
  for (const auto& c : cases)
    EXPECT_NE(before(c.paragraph).find(c.markup), std::string::npos) << c.paragraph << ": " << before(c.paragraph);
  EXPECT_TRUE(r.validation.valid) << r.validation.messages;
}
