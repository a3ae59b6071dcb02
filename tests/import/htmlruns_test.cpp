// Text runs of imported HTML, as stored: their fonts (face, attributes, colour, size), colour records and
// highlights, directions, preformatted text and the blanks between styled elements.
#include "import/htmlimport_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/text/charset.h"
#include "richtext/rtitemi.h"

namespace htmlimporttest {
namespace {

// Imports short HTML snippets and checks the records they leave in a rich text item. Each test
// builds its markup, runs Import, which must return 0, and reads the result through Added().
// Describe condenses one run and the colour record behind it into a string, so a table row can
// state the whole expected result as a literal. Tests that import more than once call NewItem in
// between, since lookups and dumps go over all records of Added() and would otherwise mix imports.
// Where the order or joining of runs matters, the tests walk the records themselves.
class HtmlRuns : public HtmlImportTest {
 protected:
  // The run whose text is `text`: "face/attributes/colour/size", then " bidi" for a right-to-left run and
  // " color=FLAGS:RRGGBB" when a colour record follows it inside a begin/end bracket; "missing" without such a run.
  std::string Describe(const std::string& text) const {
    // The search compares whole texts and returns the first match, so a snippet must not hold the
    // same run text twice. A blank at the end of a run counts: "f1 " is found only with its blank.
    const std::vector<StoredRecord> recs = Added();
    for (size_t i = 0; i < recs.size(); ++i) {
      const StoredRecord& r = recs[i];
      // Two signatures carry text, 0xFFE4 being the right-to-left one. The first 8 bytes are the
      // fixed part, with face, attributes, colour and size in bytes 4 to 7; a shorter record is
      // skipped because the reads below would run past its end.
      if ((r.signature != 0xFF85 && r.signature != 0xFFE4) || r.bytes.size() < 8) continue;
      if (std::string(r.bytes.begin() + 8, r.bytes.end()) != text) continue;
      char b[96];
      std::snprintf(b, sizeof b, "%u/%u/%u/%u", r.bytes[4], r.bytes[5], r.bytes[6], r.bytes[7]);
      std::string out = b;
      if (r.signature == 0xFFE4) out += " bidi";
      // The bracket opens before the text, so the begin record is looked for one place ahead of
      // the run; the test on i keeps the index from going below zero for the first record.
      const bool bracketed = i > 0 && recs[i - 1].signature == 0xDD;
      if (i + 1 < recs.size() && recs[i + 1].signature == 0xD2 && recs[i + 1].bytes.size() >= 8) {
        const Bytes& c = recs[i + 1].bytes;
        // The flags are two bytes with the low one first: bytes 01 and 00 print as 0001, bytes 00
        // and 80 as 8000. Red, green and blue follow at 4 to 6.
        std::snprintf(b, sizeof b, " color=%04X:%02X%02X%02X", c[2] | (c[3] << 8), c[4], c[5], c[6]);
        out += b;
        // A colour record must stand as begin, run, colour, end. If either bracket record is
        // absent the suffix makes the string differ from every expectation, so the comparison
        // fails and shows why.
        if (!bracketed || i + 2 >= recs.size() || recs[i + 2].signature != 0xDE) out += " unbracketed";
      }
      return out;
    }
    return "missing";
  }
};

// Attributes add up as bits: bold is 1, italic 2, underline 4, hence 3 for the bold italic
// shorthand. The row with i, u, s and sup expects 30, which is 2 + 4 and another 24 for
// strikethrough and superscript.
TEST_F(HtmlRuns, Fonts) {
  struct Case {
    const char* name;
    const char* html;
    // Import options for the row; nullptr imports without any.
    const char* options;
    const char* text;
    const char* font;
  };
  // Text without a size of its own is 10 points, so 120% gives 12, 0.5em gives 5 and 1.5em gives
  // 15. A pixel is three quarters of a point: 16px is 12, and 15px, which is 11.25, is expected as
  // 12 as well. 400px would be 300 points, but the size is a single byte, so it stops at 255. Face
  // 5 is the first number seen for a named family, whereas generic monospace is 4.
  const Case cases[] = {
      {"html size +2", "<font size='+2'>x</font>", nullptr, "x", "1/0/0/14"},
      {"html size 9", "<font size='9'>x</font>", nullptr, "x", "1/0/0/10"},
      {"html size -5", "<font size='-5'>x</font>", nullptr, "x", "1/0/0/8"},
      {"html size 5 with BasePtSize=12", "<font size='5'>x</font>", "BasePtSize=12", "x", "1/0/0/18"},
      {"keyword x-small", "<span style='font-size:x-small'>x</span>", nullptr, "x", "1/0/0/9"},
      {"keyword x-small, Size1=10 Size2=11", "<span style='font-size:x-small'>x</span>", "Size1=10 Size2=11", "x",
       "1/0/0/10"},
      {"smaller at 12", "<font size='3'><span style='font-size:smaller'>x</span></font>", nullptr, "x", "1/0/0/10"},
      {"smaller at 8", "<font size='1'><span style='font-size:smaller'>x</span></font>", nullptr, "x", "1/0/0/8"},
      {"larger at 12", "<font size='3'><span style='font-size:larger'>x</span></font>", nullptr, "x", "1/0/0/14"},
      {"larger at 18", "<font size='5'><span style='font-size:larger'>x</span></font>", nullptr, "x", "1/0/0/32"},
      {"16px", "<span style='font-size:16px'>x</span>", nullptr, "x", "1/0/0/12"},
      {"15px", "<span style='font-size:15px'>x</span>", nullptr, "x", "1/0/0/12"},
      {"120%", "<span style='font-size:120%'>x</span>", nullptr, "x", "1/0/0/12"},
      {"0.5em", "<span style='font-size:0.5em'>x</span>", nullptr, "x", "1/0/0/5"},
      {"2pc", "<span style='font-size:2pc'>x</span>", nullptr, "x", "1/0/0/24"},
      {"400px is the largest size", "<span style='font-size:400px'>x</span>", nullptr, "x", "1/0/0/255"},
      {"h2 with a sheet", "<style>.k {color: red}</style><h2>x</h2>", nullptr, "x", "1/1/0/16"},
      {"h2 with a sheet, H2Fmt= size 0", "<style>.k {color: red}</style><h2>x</h2>", "H2Fmt='0pt'", "x", "1/1/0/16"},
      {"h2 with a sheet, H2Fmt= 22", "<style>.k {color: red}</style><h2>x</h2>", "H2Fmt='22pt'", "x", "1/1/0/22"},
      {"nested font: red in size 5", "<font size='5'><font color='red'>x</font></font>", nullptr, "x",
       "1/0/2/18 color=0000:FF0000"},  // a colour name: no flags
      {"tt in an Arial font", "<font face='Courier New'><tt>x</tt></font>", nullptr, "x", "4/0/0/10"},
      {"normal weight in b", "<b>a<span style='font-weight:normal'>x</span></b>", nullptr, "x", "1/0/0/10"},
      {"b", "<b>x</b>", nullptr, "x", "1/1/0/10"},
      {"i, u, s, sup", "<i><u><s><sup>x</sup></s></u></i>", nullptr, "x", "1/30/0/10"},
      {"var is italic serif", "<var>x</var>", nullptr, "x", "0/2/0/10"},
      {"text-decoration none in u", "<u>a<span style='text-decoration:none'>x</span></u>", nullptr, "x",
       "1/0/0/10"},
      {"link text is blue and underlined", "<a href='http://x/'>x</a>", nullptr, "x", "1/4/4/10"},
      {"a span in a link takes the link's colour", "<a href='http://x/'><span>x</span></a>", nullptr, "x",
       "1/4/4/10 color=0000:0000FF"},
      {"black a link's text declares stays black", "<a href='http://x/'><span style='color:#000'>x</span></a>",
       nullptr, "x", "1/4/0/10"},
      {"black from around the link gives way to its colour",
       "<div style='color:black'><a href='http://x/'><span>x</span></a></div>", nullptr, "x",
       "1/4/4/10 color=0000:0000FF"},
      {"highlight yellow", "<span style='background-color:#FFFFC2'>x</span>", nullptr, "x",
       "1/0/0/10 color=8000:000000"},
      {"highlight pink", "<span style='background-color:pink'>x</span>", nullptr, "x", "1/0/0/10 color=4000:000000"},
      {"other background: no highlight", "<span style='background-color:#123456'>x</span>", nullptr, "x",
       "1/0/0/10"},
      {"#ff0000", "<span style='color:#ff0000'>x</span>", nullptr, "x", "1/0/2/10 color=0001:FF0000"},
      {"black inside a blue font", "<font color='blue'><span style='color:black'>x</span></font>", nullptr, "x",
       "1/0/4/10 color=0000:0000FF"},
      {"rtl", "<p dir='rtl'>x</p>", nullptr, "x", "1/0/0/10 bidi"},
      {"monospace family", "<span style=\"font-family:monospace, 'Courier New'\">x</span>", nullptr, "x",
       "4/0/0/10"},
      {"a family of the font table", "<span style=\"font-family:'Courier New', monospace\">x</span>", nullptr, "x",
       "5/0/0/10"},
      {"code", "<code>x</code>", nullptr, "x", "4/0/0/10"},
      {"font shorthand", "<span style='font: italic bold 1.5em Georgia'>x</span>", nullptr, "x", "5/3/0/15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh item for each row: nearly all rows use the text "x", and Describe would otherwise
    // return the run of an earlier row.
    NewItem();
    ASSERT_EQ(Import(std::string("<html><body><p>") + c.html + "</p></body></html>", c.options), 0);
    EXPECT_EQ(Describe(c.text), c.font) << Dump(Added(), true);
  }
}

TEST_F(HtmlRuns, TextOfRuns) {
  // Preformatted text: line ends become line breaks, the text is LMBCS.
  char lmbcs[8] = {0};
  // Holds the buffer's capacity on the way in and the translated length on the way out, so it has
  // to be set again before another call.
  uint16_t n = sizeof lmbcs;
  ASSERT_EQ(NotesTranslateText(kTranslateFromNative, "\xC3\xA9", 2, lmbcs, &n), 0);
  const std::string e(lmbcs, n);
  ASSERT_EQ(Import("<html><body><pre>a\nb \xC3\xA9</pre><p>caf\xC3\xA9</p></body></html>"), 0);
  std::vector<StoredRecord> recs = Added();
  // The line break is stored as a NUL inside the run. It is appended as a character because a
  // literal "a\0b" would end at the NUL when made into a string. The assertion comes first so that
  // a missing run prints the records.
  ASSERT_NE(Describe(std::string("a") + '\0' + "b " + e), "missing") << Dump(recs, true);
  EXPECT_EQ(Describe(std::string("a") + '\0' + "b " + e), "4/0/0/10");
  EXPECT_NE(Describe("caf" + e), "missing") << Dump(recs, true);
  // Two spans with a blank between them: the blank goes with the first.
  NewItem();
  ASSERT_EQ(Import("<p><span style='color:red'>a</span> <span style='color:blue'>b</span></p>"), 0);
  EXPECT_NE(Describe("a "), "missing") << Dump(Added(), true);
  EXPECT_NE(Describe("b"), "missing") << Dump(Added(), true);
  // The blank must not be stored as a run of its own either.
  EXPECT_EQ(Describe(" "), "missing");
  // Empty nodes: elements without text between a and b leave no run, colour record or bracket behind; the records
  // are those of the two texts split by a comment.
  NewItem();
  // The comment splits the text into two runs without adding any formatting, which gives the
  // baseline. The second import must produce exactly the same dump, so a single extra run, colour
  // or bracket record from an empty element shows up.
  ASSERT_EQ(Import("<p>a<!-- -->b</p>"), 0);
  const std::string plain = Dump(Added(), true);
  NewItem();
  ASSERT_EQ(Import("<p>a<span style='color:red'></span><b></b><font size='7' color='blue'></font>"
                   "<span style='background-color:pink'></span><span dir='rtl'></span>b</p>"),
            0);
  EXPECT_EQ(Dump(Added(), true), plain);
}

TEST_F(HtmlRuns, TextEndingInAnOpenAngleBracket) {
  // A "<" or "</" that ends the input (a cut message, a typed "a<") is text, and the run before it stays.
  const struct {
    const char* html;
    // The texts of the runs in stored order, joined by one blank. "c hi<<" therefore means two
    // runs, "c" and "hi<<", and the last row shows the same joining for input without a stray
    // bracket.
    const char* text;
  } cases[] = {
      {"<p>hi<", "hi<"},
      {"<p>hi</", "hi</"},
      {"<b>c</b>hi<<", "c hi<<"},
      {"<table><tr><td>cell<", "cell<"},
      {"<p>a<b>b</b></p>", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    NewItem();
    ASSERT_EQ(Import(c.html), 0);
    std::string text;
    // Records of exactly 8 bytes hold no text and are passed over, so an empty run would not add a
    // blank to the joined text.
    for (const StoredRecord& r : Added())
      if (r.signature == 0xFF85 && r.bytes.size() > 8) text += (text.empty() ? "" : " ") + r.Text();
    EXPECT_EQ(text, c.text) << Dump(Added());
  }
}

TEST_F(HtmlRuns, EleventhFamily) {
  // Font faces past the ten the import keeps at hand: the eleventh is defined in the item's font table all the same,
  // and met again it takes the same number; the first ones keep theirs.
  std::string html = "<p>";
  // The blank after each closing tag joins the run before it, so the texts looked up below are "f1
  // " to "f11 ". Only the final "again1" has no blank behind it.
  for (int i = 1; i <= 11; ++i) html += "<font face='Family" + std::to_string(i) + "'>f" + std::to_string(i) + "</font> ";
  html += "<font face='Family11'>again11</font> <font face='Family1'>again1</font></p>";
  ASSERT_EQ(Import(html), 0);
  std::vector<std::string> faces;
  for (int i = 1; i <= 11; ++i) {
    const std::string d = Describe("f" + std::to_string(i) + " ");
    ASSERT_NE(d, "missing") << i << Dump(Added(), true);
    // Keeps just the face number, the part before the first slash: "5/0/0/10" becomes "5".
    faces.push_back(d.substr(0, d.find('/')));
  }
  // Compares every pair, so no two of the eleven families may share a number, neighbours or not.
  for (size_t i = 0; i < faces.size(); ++i)
    for (size_t j = i + 1; j < faces.size(); ++j) EXPECT_NE(faces[i], faces[j]) << i << " " << j;
  const std::string again11 = Describe("again11 "), again1 = Describe("again1");
  // Index 10 is the eleventh family, the one past the ten kept at hand. A second definition under
  // a new number would fail here.
  EXPECT_EQ(again11.substr(0, again11.find('/')), faces[10]) << Dump(Added(), true);
  EXPECT_EQ(again1.substr(0, again1.find('/')), faces[0]);
}

TEST_F(HtmlRuns, AttachmentReferencesInText) {
  // Attachments of the item named in the text become their file hotspots, each attachment once; text that names no
  // unplaced attachment stays as it is, and the attachments it leaves unplaced follow at the end of the body. Runs
  // are 'text', hotspots [stored name|caption].
  auto lmbcs = [](const std::string& utf8) {
    char out[512];
    uint16_t n = sizeof out;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // lambda that returns a string.
    EXPECT_EQ(NotesTranslateText(kTranslateFromNative, utf8.data(), static_cast<uint16_t>(utf8.size()), out, &n), 0);
    return std::string(out, n);
  };
  auto describe = [](const std::vector<StoredRecord>& recs) {
    std::string out;
    for (const StoredRecord& r : recs) {
      if ((r.signature == 0xFF85 || r.signature == 0xFFE4) && r.bytes.size() > 8)
        out += "'" + std::string(r.bytes.begin() + 8, r.bytes.end()) + "'";
      if (r.signature == 0xA9 || r.signature == 0xFFA9) {
        // The file hotspot's data: the stored name and the caption, each ending with a NUL.
        const std::string data(r.bytes.begin(), r.bytes.end());
        // The strings are found from the end. The search starts at size - 2 to step over the final
        // NUL, and lands on the NUL that ends the stored name; the next search finds the one
        // before that name. With 20 bytes ending in NUL, "a.txt", NUL, "a.txt", NUL, second is 13
        // and first is 7, so the name is the 5 bytes from 8 and the caption the 5 from 14.
        const size_t second = data.rfind('\0', data.size() - 2);
        const size_t first = data.rfind('\0', second - 1);
        out += "[" + data.substr(first + 1, second - first - 1) + "|" + data.substr(second + 1, data.size() - second - 2) + "]";
      }
    }
    return out;
  };
  const std::string greek = "\xce\xb1\xce\xb2.txt";  // αβ.txt
  struct Case {
    const char* name;
    std::vector<std::string> chain;  // UTF-8
    std::string html;
    std::string expected;  // UTF-8
  };
  // The stored name comes from the chain and the caption from the text, hence
  // [report.doc|Report.DOC]. The blank before a recognised reference disappears, while the one
  // after it stays with the following run. A name that matches nothing ends the recognition: the
  // valid reference behind it stays text too, and its attachment goes to the end.
  const Case cases[] = {
      {"see-also form", {"report.doc"}, "<p>see (See attached file: report.doc) here</p>", "'see'[report.doc|report.doc]' here'"},
      {"quoted form, other case", {"report.doc"}, "<p>a (See attached file: 'Report.DOC') b</p>",
       "'a'[report.doc|Report.DOC]' b'"},
      {"attached-file forms", {"a.txt", "b.txt"}, "<p>(Attached file: 'a.txt') and (Attached file: b.txt).</p>",
       "[a.txt|a.txt]' and'[b.txt|b.txt]'.'"},
      {"double parentheses", {"report.doc"}, "<p>x ((report.doc)) y</p>", "'x'[report.doc|report.doc]' y'"},
      {"a one-letter name stays text", {"a"}, "<p>x ((a)) y</p>", "'x ((a)) y'[a|a]"},
      {"an unknown name stays text, and so does the rest", {"report.doc"},
       "<p>x ((other.doc)) and ((report.doc))</p>", "'x ((other.doc)) and ((report.doc))'[report.doc|report.doc]"},
      {"each attachment once", {"report.doc"}, "<p>((report.doc)) ((report.doc))</p>",
       "[report.doc|report.doc]' ((report.doc))'"},
      {"no closing text", {"report.doc"}, "<p>(See attached file: report.doc</p>", "'(See attached file: report.doc'[report.doc|report.doc]"},
      {"no blank before", {"report.doc"}, "<p>x((report.doc))</p>", "'x'[report.doc|report.doc]"},
      {"non-ASCII name", {greek}, "<p>\xd0\xa1\xd0\xbc. (See attached file: '" + greek + "')</p>",
       "'\xd0\xa1\xd0\xbc.'[" + greek + "|" + greek + "]"},
      {"the prefix's letter case counts", {"report.doc"}, "<p>x (see attached file: report.doc) y</p>",
       "'x (see attached file: report.doc) y'[report.doc|report.doc]"},
      {"without a chain nothing is recognised", {}, "<p>x ((report.doc)) y</p>", "'x ((report.doc)) y'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    // Points at the link to fill next, first the item's own head and then each node's next, so the
    // chain keeps the order of the names. It must be taken after NewItem, as it points into the
    // state of the current item.
    attachchain_info** tail = &item_->state->attachments;
    for (const std::string& name : c.chain) {
      attachchain_info* node = NewAttachmentChainNode();
      // Names enter the chain in LMBCS, so the Greek name can only match if the import compares it
      // with the text in the same character set.
      std::snprintf(node->name, sizeof node->name, "%s", lmbcs(name).c_str());
      *tail = node;
      tail = &node->next;
    }
    ASSERT_EQ(Import(c.html), 0);
    const std::string got = describe(Added());
    // Written back as UTF-8 for the comparison.
    char utf8[2048];
    uint16_t n = sizeof utf8;
    // The whole description is translated in one go; the quotes, brackets and bars added to it are
    // ASCII and come through unchanged.
    ASSERT_EQ(NotesTranslateText(kTranslateToNative, got.data(), static_cast<uint16_t>(got.size()), utf8, &n), 0);
    EXPECT_EQ(std::string(utf8, n), c.expected) << Dump(Added());
  }
}

}  // namespace
}  // namespace htmlimporttest
