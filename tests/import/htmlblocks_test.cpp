// Block structure of imported HTML, as stored: paragraphs and their definitions, line breaks, rules, headings, page
// breaks, block font sizes, font elements, style and script elements.
#include "import/htmlimport_fixture.h"

#include <string>

#include "platform/records/le.h"

namespace htmlimporttest {
namespace {

class HtmlBlocks : public HtmlImportTest {
 protected:
  // The n-th added record of that signature (null when there is none).
  const StoredRecord* Nth(const std::vector<StoredRecord>& recs, uint16_t signature, size_t n) {
    for (const StoredRecord& r : recs)
      if (r.signature == signature && n-- == 0) return &r;
    return nullptr;
  }
  static const StoredRecord* RunWithText(const std::vector<StoredRecord>& recs, const std::string& text) {
    for (const StoredRecord& r : recs)
      if (r.signature == 0xFF85 && r.Text() == text) return &r;
    return nullptr;
  }
};

TEST_F(HtmlBlocks, RecordsOfBlocks) {
  const std::string long15980(15980, 'x'), long15981(15981, 'x');
  struct Case {
    const char* name;
    std::string html;
    const char* options;
    std::string records;
  };
  const Case cases[] = {
      {"two p", "<p>One</p><p>Two</p>", nullptr, "FF85'One' 0081 FF82 0083 FF85'' FF85'Two'"},
      {"classed p, classed div, text", "<p class='a'>P</p><div class='b'>D</div>T", nullptr,
       "FF82 0083 FF85'' FF85'P' 0081 FF82 0083 FF85'' FF85'D' 0081 FF82 0083 FF85'' FF85'T'"},
      {"a<br>b", "<p>a<br>b</p>", nullptr, "FF85'a' FF85'|' FF85'b'"},
      {"br last in a div", "<div>x<br></div><p>y</p>", nullptr, "FF85'x' 0081 FF82 0083 FF85'' FF85'y'"},
      {"16,000 characters: still a line break", "<p>" + long15980 + "<br>y</p>", nullptr,
       "FF85'" + long15980 + "' FF85'|' FF85'y'"},
      {"16,001 characters: a paragraph break", "<p>" + long15981 + "<br>y</p>", nullptr,
       "FF85'" + long15981 + "' 0081 0083 FF85'' FF85'y'"},
      // A line end of preformatted text is a line break: the same bound, each line counted as a run of its own.
      {"preformatted, 16,000 characters: still a line break", "<pre>" + long15980 + "\ny</pre>", nullptr,
       "FF82 0083 FF85'' FF85'" + long15980 + "|y'"},
      {"preformatted, 16,001 characters: a paragraph break", "<pre>" + long15981 + "\ny</pre>", nullptr,
       "FF82 0083 FF85'' FF85'" + long15981 + "' 0081 0083 FF85'' FF85'y'"},
      // The body's first p writes no paragraph at its start, but what follows it starts one of its own.
      {"first p, then text", "<p>a</p>t", nullptr, "FF85'a' 0081 0083 FF85'' FF85't'"},
      // So does what follows a quote that opens the body; an empty one leaves that paragraph to what follows.
      {"first blockquote, then text", "<blockquote>q</blockquote>t", nullptr,
       "FF82 0083 FF85'' FF85'q' 0081 FF82 0083 FF85'' FF85't'"},
      {"first empty blockquote, then text", "<blockquote></blockquote>t", nullptr, "FF85't'"},
      {"hr", "<p>a</p><hr><p>b</p>", nullptr, "FF85'a' 0081 0083 FF85'' FFC9 FF85'' 0081 FF82 0083 FF85'' FF85'b'"},
      // Written as start-end elements (an entry but no closing step): the same records.
      {"start-end br", "<p>a<br/>b</p>", nullptr, "FF85'a' FF85'|' FF85'b'"},
      {"start-end hr", "<p>a</p><hr/><p>b</p>", nullptr,
       "FF85'a' 0081 0083 FF85'' FFC9 FF85'' 0081 FF82 0083 FF85'' FF85'b'"},
      {"section hr", "<p>a</p><hr class='RTSection1'><p>b</p>", nullptr,
       "FF85'a' 0081 0083 FF85'' 0081 FF82 0083 FF85'' FF85'b'"},
      {"h2 without style sheets", "<h2>H</h2>after", nullptr, "0081 FF82 0083 FF85'H' 0081 0083 FF85'' FF85'after'"},
      {"h2 with a style sheet", "<style>p {color: red}</style><h2>H</h2>after", nullptr,
       "0081 FF82 0083 FF85'H' 0081 0083 FF85'' FF85'after'"},
      {"script content", "<p>a<script>var zz = 1;</script>b</p>", nullptr, "FF85'a' FF85'b'"},
      // A button is a box of its own: its label is a word apart from the text before it.
      {"a button's content is text", "<p>a<button>push</button></p>", nullptr, "FF85'a' FF85' ' FF85'push'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    ASSERT_EQ(Import("<html><body>" + c.html + "</body></html>", c.options), 0);
    EXPECT_EQ(Dump(Added()), c.records);
  }
}

TEST_F(HtmlBlocks, RuleRecord) {
  ASSERT_EQ(Import("<hr>"), 0);
  const std::vector<StoredRecord> recs = Added();
  const StoredRecord* rule = Nth(recs, 0xFFC9, 0);
  ASSERT_NE(rule, nullptr);
  const Bytes want = {0xC9, 0xFF, 16, 0, 13, 0, 0, 0, 100, 0, 25, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(rule->bytes, want);
}

TEST_F(HtmlBlocks, HeadingFontsAndTheirRestore) {
  struct Case {
    const char* name;
    const char* html;
    const char* options;
    int headingSize, headingBold, afterSize, afterBold;
  };
  const Case cases[] = {
      {"h2, no sheet", "<h2>H</h2>after", nullptr, 16, 1, 10, 0},
      {"h2 with a sheet", "<style>p {color: red}</style><h2>H</h2>after", nullptr, 16, 1, 10, 0},
      {"H3Fmt= size 0", "<h3>H</h3>after", "H3Fmt='0pt'", 12, 1, 10, 0},
      {"H3Fmt= size 65", "<h3>H</h3>after", "H3Fmt='65pt'", 12, 1, 10, 0},
      {"H3Fmt= size 30", "<h3>H</h3>after", "H3Fmt='30pt'", 30, 1, 10, 0},
      {"a style of another type is no sheet", "<style type='text/x-other'>p {}</style><h1>H</h1>after", nullptr, 20,
       1, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    ASSERT_EQ(Import(std::string("<html><body>") + c.html + "</body></html>", c.options), 0);
    const std::vector<StoredRecord> recs = Added();
    const StoredRecord* h = RunWithText(recs, "H");
    const StoredRecord* after = RunWithText(recs, "after");
    ASSERT_NE(h, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(h->bytes[7], c.headingSize);
    EXPECT_EQ(h->bytes[5] & 1, c.headingBold);
    EXPECT_EQ(after->bytes[7], c.afterSize);
    EXPECT_EQ(after->bytes[5] & 1, c.afterBold);
  }
}

// A heading or a paragraph runs in the direction it names (its dir attribute, else its direction property), else in
// the one the blocks around it name, not in that of the text before it: the right-to-left flag of the definition
// before the text "H".
TEST_F(HtmlBlocks, HeadingsRunInTheirOwnDirection) {
  struct Case {
    const char* html;
    bool rightToLeft;
  };
  const Case cases[] = {
      {"<p>x</p><ul dir='rtl'><li>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</li></ul><h3>H</h3><p>y</p>", false},
      {"<p dir='rtl'>\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7</p><h2>H</h2><p>y</p>", false},
      {"<p>x</p><h2 dir='rtl'>H</h2><p>y</p>", true},
      {"<p>x</p><h4 style='direction: rtl'>H</h4><p>y</p>", true},
      {"<div dir='rtl'>\xD7\xA9</div><h1 dir='ltr'>H</h1><p>y</p>", false},
      {"<p>x</p><div dir='rtl'><p>\xD7\xA9</p><p>H</p></div><p>y</p>", true},
      {"<p>x</p><div style='direction: rtl'><p>\xD9\x85\xD8\xB1</p><blockquote><h3>H</h3></blockquote></div><p>y</p>", true},
      {"<p>x</p><div dir='rtl'><p>\xD7\xA9</p><p dir='ltr'>H</p></div><p>y</p>", false},
      {"<p>x</p><div dir='rtl'><p>\xD7\xA9</p></div><p>H</p>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    NewItem();
    ASSERT_EQ(Import(std::string("<html><body>") + c.html + "</body></html>"), 0);
    const std::vector<StoredRecord> recs = Added();
    const StoredRecord* definition = nullptr;
    bool found = false;
    for (const StoredRecord& r : recs) {
      if (r.signature == 0xFF82) definition = &r;
      if ((r.signature == 0xFF85 || r.signature == 0xFFE4) && r.bytes.size() == 9 && r.bytes[8] == 'H') {
        found = true;
        break;
      }
    }
    ASSERT_TRUE(found);
    ASSERT_NE(definition, nullptr);
    ASSERT_GE(definition->bytes.size(), 70u);
    EXPECT_EQ((le::U16(definition->bytes.data(), 68) & 0x4000) != 0, c.rightToLeft);
  }
}

TEST_F(HtmlBlocks, PageBreaks) {
  ASSERT_EQ(Import("<p class='x'>a</p><p style='page-break-after: always'>b</p><p class='y'>c</p>"
                   "<p style='page-break-before: always'>d</p>"),
            0);
  const std::vector<StoredRecord> recs = Added();
  std::vector<uint16_t> flags;
  for (const StoredRecord& r : recs)
    if (r.signature == 0xFF82) flags.push_back(le::U16(r.bytes.data(), 62) & 1);
  // a, b (its own break is after it), c (breaks before), d (its own break before).
  EXPECT_EQ(flags, (std::vector<uint16_t>{0, 0, 1, 1}));
}

TEST_F(HtmlBlocks, BlockFontSizes) {
  struct Case {
    const char* size;
    int points;
  };
  const Case cases[] = {{"12pt", 12}, {"16px", 12}, {"2pc", 24},   {"1.5em", 15},   {"0.1em", 2},
                        {"150%", 15}, {"large", 14}, {"400px", 255}, {"x-small", 9}, {"smaller", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    NewItem();
    ASSERT_EQ(Import(std::string("<p>a</p><p style='font-size:") + c.size + "'>t</p>"), 0);
    const std::vector<StoredRecord> recs = Added();
    const StoredRecord* t = RunWithText(recs, "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bytes[7], c.points);
    // The empty run that starts the block has the block's size too.
    const StoredRecord* empty = Nth(recs, 0xFF85, 1);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->bytes[7], c.points);
  }
}

TEST_F(HtmlBlocks, FontFaceMetTwiceIsDefinedOnce) {
  ASSERT_EQ(Import("<p><font face=\"'Georgia', serif\">a</font> <font face='georgia'>b</font>"
                   "<font face='Courier'>c</font><font face='serif'>d</font></p>"),
            0);
  const std::vector<StoredRecord> recs = Added();
  const StoredRecord* a = RunWithText(recs, "a ");
  const StoredRecord* b = RunWithText(recs, "b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_GE(a->bytes[4], 5);
  EXPECT_EQ(a->bytes[4], b->bytes[4]);
  EXPECT_EQ(RunWithText(recs, "c")->bytes[4], 4);
  EXPECT_EQ(RunWithText(recs, "d")->bytes[4], 0);
  char faces[512] = {0};
  item_->ListFontFaces(faces, sizeof faces);
  const std::string list = faces;
  EXPECT_EQ(list.find("Georgia"), list.rfind("Georgia")) << list;
  EXPECT_NE(list.find("Georgia"), std::string::npos) << list;
}

}  // namespace
}  // namespace htmlimporttest
