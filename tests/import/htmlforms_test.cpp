// Form fields and positioned layers of the HTML import through the store: inputs and text areas imported with
// AppendHTML become edit controls, positioned divs layers; the note is saved and the records read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "import/htmlimport_fixture.h"
#include "platform/records/le.h"
#include "testkit/shell.h"
#include "testkit/storedrender.h"

namespace htmlimporttest {
namespace {

class HtmlFormsTest : public HtmlImportTest {
 protected:
  static const StoredRecord* Find(const std::vector<StoredRecord>& recs, uint16_t signature, size_t nth = 0) {
    for (const StoredRecord& r : recs)
      if (r.signature == signature && nth-- == 0) return &r;
    return nullptr;
  }
  static size_t Count(const std::vector<StoredRecord>& recs, uint16_t signature) {
    size_t n = 0;
    for (const StoredRecord& r : recs) n += r.signature == signature;
    return n;
  }
  static double LengthAt(const StoredRecord& r, size_t offset) {
    double d = 0;
    std::memcpy(&d, r.bytes.data() + offset + 2, sizeof d);
    return d;
  }
};

// Each field: its text run inside the field hotspot, the size record (flags, width, height, colours) and the
// control's style.
TEST_F(HtmlFormsTest, FieldsBecomeEditControls) {
  const std::string longValue(3000, 'v');
  struct Case {
    const char* name;
    std::string html;
    std::string text;  // "|" for the line break
    uint32_t flags;
    uint16_t width, height;
    uint32_t style;
    uint8_t text_rgb[3];
    uint8_t background_rgb[3];
  } cases[] = {
      {"plain input", "<p><input value=\"abc\"></p>", "abc", 0x040A, 0, 0, 0, {0, 0, 0}, {255, 255, 255}},
      {"no value", "<p><input></p>", "", 0x040A, 0, 0, 0, {0, 0, 0}, {255, 255, 255}},
      {"valueless", "<p><input value></p>", "", 0x040A, 0, 0, 0, {0, 0, 0}, {255, 255, 255}},
      {"percent width, height over 100%", "<p><input value=x style=\"width:50%;height:150%\"></p>", "x",
       0x040A | 0x0001 | 0x4000, 50, 360, 0, {0, 0, 0}, {255, 255, 255}},
      {"width 0%", "<p><input style=\"width:0%\"></p>", "", 0x040B, 100, 0, 0, {0, 0, 0}, {255, 255, 255}},
      {"width 250%", "<p><input style=\"width:250%\"></p>", "", 0x040B, 100, 0, 0, {0, 0, 0}, {255, 255, 255}},
      {"lengths", "<p><input style=\"width:2in;height:40%\"></p>", "", 0x040A, 2880, 40, 0, {0, 0, 0},
       {255, 255, 255}},
      {"password", "<p><input type=PASSWORD value=s></p>", "s", 0x040A, 0, 0, 4, {0, 0, 0}, {255, 255, 255}},
      {"colours", "<p><input value=c style=\"color:#102030;background-color:rgb(1,2,3)\"></p>", "c", 0x040A, 0, 0, 0,
       {0x10, 0x20, 0x30}, {1, 2, 3}},
      {"colour refused", "<p><input value=c style=\"color:nonsense\"></p>", "c", 0x040A, 0, 0, 0, {0, 0, 0},
       {255, 255, 255}},
      {"textarea", "<p><textarea>a\r\nb\rc\nd</textarea></p>", "a|b|c|d", 0x040A, 0, 0, 1, {0, 0, 0},
       {255, 255, 255}},
      {"empty textarea", "<p><textarea></textarea></p>", "", 0x040A, 0, 0, 1, {0, 0, 0}, {255, 255, 255}},
      {"long value kept", "<p><input value=\"" + longValue + "\"></p>", longValue, 0x040A, 0, 0, 0, {0, 0, 0},
       {255, 255, 255}},
      {"non-ASCII", "<p><input value=\"\xD0\x9F\xD1\x80\xD0\xB8\"></p>", "", 0x040A, 0, 0, 0, {0, 0, 0},
       {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    ASSERT_EQ(Import(c.html), 0);
    const std::vector<StoredRecord> recs = Added();
    const std::string dump = Dump(recs);
    const size_t begin = dump.find("00DD FFA9 FF85'");
    ASSERT_NE(begin, std::string::npos) << dump;
    EXPECT_NE(dump.find("FFEA FFF7 00AE 00DE", begin), std::string::npos) << dump;
    if (std::string(c.name) == "non-ASCII") {
      // Translated: none of the UTF-8 bytes stays as it was, and the text is there.
      EXPECT_EQ(dump.find("\xD0\x9F"), std::string::npos);
      EXPECT_GT(Find(recs, 0xFF85)->bytes.size(), 8u);
    } else {
      EXPECT_NE(dump.find("FFA9 FF85'" + c.text + "' FFEA"), std::string::npos) << dump.substr(0, 300);
    }
    const StoredRecord* hotspot = Find(recs, 0xFFA9);
    EXPECT_EQ(le::U16(hotspot->bytes.data(), 4), 28u);
    EXPECT_EQ(le::U32(hotspot->bytes.data(), 6), 8u);
    const StoredRecord* size = Find(recs, 0xFFEA);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(le::U32(size->bytes.data(), 6), c.flags);
    EXPECT_EQ(le::U16(size->bytes.data(), 10), c.width);
    EXPECT_EQ(le::U16(size->bytes.data(), 12), c.height);
    EXPECT_EQ(std::vector<uint8_t>(size->bytes.begin() + 44, size->bytes.begin() + 47),
              std::vector<uint8_t>(c.text_rgb, c.text_rgb + 3));
    EXPECT_EQ(std::vector<uint8_t>(size->bytes.begin() + 38, size->bytes.begin() + 41),
              std::vector<uint8_t>(c.background_rgb, c.background_rgb + 3));
    const StoredRecord* control = Find(recs, 0xFFF7);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(le::U32(control->bytes.data(), 4), c.style);
    EXPECT_EQ(le::U16(control->bytes.data(), 22), 100u);
  }
}

// A hidden input (its type "hidden" in any letter case) writes nothing: no field, no text of its value; beside it,
// inside a link and in a cell, the other fields and the words are stored as without it.
TEST_F(HtmlFormsTest, HiddenInputsWriteNothing) {
  const struct {
    const char* html;
    size_t fields;
    bool value_stored;
  } cases[] = {
      {"<p>alpha<input type=hidden value=secret>beta</p>", 0, false},
      {"<p>alpha<input type=HIDDEN value=secret>beta</p>", 0, false},
      {"<p>alpha<input value=secret type='Hidden' name=s>beta</p>", 0, false},
      {"<p>alpha<input type=hidden>beta</p>", 0, false},
      {"<form><input type=hidden name=a value=secret><input value=x><input type=hidden value=secret></form>", 1,
       false},
      {"<p><a href=\"http://a/\">alpha<input type=hidden value=secret>beta</a> gamma</p>", 0, false},
      {"<table><tr><td>alpha<input type=hidden value=secret>beta</td></tr></table>", 0, false},
      {"<p>alpha<input type=password value=secret>beta</p>", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    NewItem();
    ASSERT_EQ(Import(c.html), 0);
    const std::vector<StoredRecord> recs = Added();
    const std::string dump = Dump(recs);
    EXPECT_EQ(Count(recs, 0xFFF7), c.fields) << dump;
    EXPECT_EQ(Count(recs, SIG_CD_BEGIN), Count(recs, SIG_CD_END)) << dump;
    EXPECT_EQ(dump.find("secret") != std::string::npos, c.value_stored) << dump;
    if (std::strstr(c.html, "alpha") != nullptr) {
      EXPECT_NE(dump.find("alpha"), std::string::npos) << dump;
    }
  }
}

// A field closes its own hotspot only: a link right after it is converted, and no hotspot end is left over; a
// field inside a link leaves the link open.
TEST_F(HtmlFormsTest, LinksAroundFields) {
  ASSERT_EQ(Import("<p><input value=x><a href=\"http://a/\">after</a> <a href=\"http://b/\">more <input value=y> "
                   "text</a> end</p>"),
            0);
  const std::vector<StoredRecord> recs = Added();
  const std::string dump = Dump(recs);
  EXPECT_EQ(Count(recs, 0xFFF7), 2u) << dump;
  EXPECT_EQ(Count(recs, 0xAE), 4u) << dump;  // two fields, two links
  EXPECT_EQ(Count(recs, SIG_CD_BEGIN), Count(recs, SIG_CD_END)) << dump;
  EXPECT_NE(dump.find("FF85'after'"), std::string::npos) << dump;
  EXPECT_NE(dump.find("FF85' text' 00AE"), std::string::npos) << dump;  // the second link ends after its text
}

// Positioned divs become layers: position, offsets, z order, class and id; quotes in the id stay inside its value.
TEST_F(HtmlFormsTest, PositionedDivsBecomeLayers) {
  ASSERT_EQ(Import("<div style=\"position:absolute; left:10px; top:20px; z-index:3\" id=\"box\" class=\"k\">in</div>"),
            0);
  std::vector<StoredRecord> recs = Added();
  const StoredRecord* pos = Find(recs, SIG_CD_POSITIONING);
  ASSERT_NE(pos, nullptr) << Dump(recs);
  EXPECT_EQ(pos->bytes[2], 1u);  // absolute
  EXPECT_EQ(le::U32(pos->bytes.data(), 4), 3u);
  EXPECT_EQ(LengthAt(*pos, 8), 20.0);
  EXPECT_EQ(LengthAt(*pos, 20), 10.0);
  const StoredRecord* names = Find(recs, 0xFF7A);
  ASSERT_NE(names, nullptr);
  const std::string attributes(names->bytes.begin(), names->bytes.end());
  EXPECT_NE(attributes.find("box"), std::string::npos);
  EXPECT_NE(attributes.find('k'), std::string::npos);
  EXPECT_NE(Dump(recs).find("00DE FF85'in'"), std::string::npos) << Dump(recs);

  NewItem();
  ASSERT_EQ(Import("<div style=\"position:absolute; left:10px\" id=\"x' left='-9999px\">in</div>"), 0);
  recs = Added();
  pos = Find(recs, SIG_CD_POSITIONING);
  ASSERT_NE(pos, nullptr) << Dump(recs);
  EXPECT_EQ(LengthAt(*pos, 20), 10.0);
  names = Find(recs, 0xFF7A);
  ASSERT_NE(names, nullptr);
  const std::string id(names->bytes.begin(), names->bytes.end());
  EXPECT_NE(id.find("x' left='-9999px"), std::string::npos);

  // A positioned div with none of the settings, class or id is still a layer.
  NewItem();
  ASSERT_EQ(Import("<div style=\"z-index:2\">z</div>"), 0);
  recs = Added();
  ASSERT_NE(Find(recs, SIG_CD_LAYER), nullptr) << Dump(recs);
  EXPECT_EQ(Count(recs, SIG_CD_BEGIN), Count(recs, SIG_CD_END));
}


// A text area keeps its lines through the whole road: imported, stored, rendered as HTML and as XHTML, the
// rendering's text area holds the lines html5lib reads from the page's (line ends, empty lines, a line end that
// opens or ends the text, blanks that open it), and the rendering imported again stores the same text.
TEST_F(HtmlFormsTest, TextAreaLinesSurviveTheRenderingAndAnotherImport) {
  const std::string texts[] = {"first line\nsecond line", "one\r\n\r\nthree", "middle\n\n\nthree line ends",
                               "ends with one\n", "a &amp; b &lt; c\nd",
                               // (a line end right after the start tag is the markup's, not the text's)
                               "\nfirst dropped", "\n\ntwo, one kept", "\r\n\r\n\r\nthree, two kept",
                               "\n  indented\n    by four blanks", "   three blanks first", "\n\n", "&#10;&#32;a"};
  const char* const kinds[] = {"HTML", "XHTML"};
  std::string pairs;
  std::vector<std::string> names;
  for (const std::string& text : texts)
    for (const char* kind : kinds) {
      SCOPED_TRACE(text + " " + kind);
      const std::string page = "<p>before</p><p><textarea>" + text + "</textarea></p><p>after</p>";
      NewItem();
      ASSERT_EQ(Import(page), 0);
      const std::string first = Dump(Added());
      const testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", kind, "");
      ASSERT_EQ(r.status, 0);
      EXPECT_TRUE(r.validation.valid) << r.validation.messages << "\n" << r.text;
      NewItem();
      ASSERT_EQ(Import(r.text), 0);
      const std::string again = Dump(Added());
      // The field's run, as stored by each import.
      auto run = [](const std::string& dump) {
        const size_t at = dump.find("FFA9 FF85'");
        return at == std::string::npos ? std::string() : dump.substr(at, dump.find("' FFEA", at) - at);
      };
      EXPECT_EQ(run(again), run(first)) << r.text;
      pairs += page + '\0' + r.text + '\0';
      names.push_back(text + " " + kind);
    }
  const std::string script = WriteFile("textarea.py", R"PY(
import sys, html5lib
data = open(sys.argv[1], "rb").read().decode("utf-8").split("\0")
out = open(sys.argv[2], "w", encoding="utf-8")
def areas(page):
    doc = html5lib.parse(page, treebuilder="etree", namespaceHTMLElements=False)
    return [t.text or "" for t in doc.iter("textarea")]
for i in range(0, len(data) - 1, 2):
    a, b = areas(data[i]), areas(data[i + 1])
    out.write("same\n" if a == b else "page %r, rendering %r\n" % (a, b))
)PY");
  const std::string input = WriteFile("areas.bin", pairs);
  const std::string output = PathIn("areas.txt");
  const std::string command = "/usr/bin/python3 " + script + " " + input + " " + output + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(output);
  std::vector<std::string> verdicts;
  for (std::string line; std::getline(in, line);) verdicts.push_back(line);
  ASSERT_EQ(verdicts.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(verdicts[i], "same") << names[i];
}

// A field's text, and a paragraph's, is kept whole whatever its size: a text area's, an input's, a preformatted
// block's and a paragraph's text of every size around the limits of one stored record and of a 16-bit length (ASCII
// lines, two- and three-byte characters, a line end or a character across each limit), imported, saved and rendered
// from the store: the rendering holds the page's text as html5lib reads both, and the paragraph after it too.
TEST_F(HtmlFormsTest, TextOfEverySizeIsKeptWhole) {
  const size_t sizes[] = {65396, 65397, 65398, 65406, 65535, 65536, 130795, 262144};
  const struct {
    const char* name;
    const char* unit;  // repeated up to the size (UTF-8 bytes)
  } kinds[] = {{"lines", "line of words\n"}, {"two-byte", "\xC3\xA9t\xC3\xA9 "}, {"three-byte", "\xE6\x97\xA5\xE6\x9C\xAC"},
               {"line ends", "\r\n"}};
  const char* const holders[] = {"textarea", "input", "pre", "p"};
  std::string pairs;
  std::vector<std::string> names;
  for (const std::string holder : holders)
    for (const auto& kind : kinds)
      for (size_t size : sizes) {
        if (holder != "textarea" && std::string(kind.name) == "line ends") continue;  // (no text to show)
        const std::string name = holder + " " + kind.name + " " + std::to_string(size);
        SCOPED_TRACE(name);
        std::string text;
        while (text.size() < size) text += kind.unit;
        text.resize(size);
        while (!text.empty() && (static_cast<uint8_t>(text.back()) & 0xC0) == 0x80) text.pop_back();
        if (!text.empty() && static_cast<uint8_t>(text.back()) >= 0xC0) text.pop_back();
        if (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.back() = 'z';  // (ends with a word)
        if (holder == "input")
          for (char& c : text)
            if (c == '\n') c = ' ';
        // (the text's first character, "x", is no line end the markup would drop)
        const std::string field = holder == "input" ? "<input type=\"text\" value=\"x" + text + "\">"
                                                    : "<" + holder + ">x" + text + "</" + holder + ">";
        const std::string page = "<p>before</p><form><div>" + field + "</div></form><p>after</p>";
        NewItem();
        ASSERT_EQ(Import(page), 0);
        const testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "HTML", "");
        ASSERT_EQ(r.status, 0);
        pairs += page + '\0' + r.text + '\0';
        names.push_back(name);
      }
  const std::string script = WriteFile("fields.py", R"PY(
import re, sys, html5lib
data = open(sys.argv[1], "rb").read().decode("utf-8").split("\0")
out = open(sys.argv[2], "w", encoding="utf-8")
def shown(page):
    body = html5lib.parse(page, treebuilder="etree", namespaceHTMLElements=False).find("body")
    fields = [t.text or "" for t in body.iter("textarea")] + [i.get("value") for i in body.iter("input")]
    # the words of the rest, fields aside
    for f in list(body.iter("textarea")) + list(body.iter("input")): f.text = None; f.attrib.clear()
    return fields, " ".join(re.split("[ \t\n\r\f]+", " ".join(body.itertext()))).split()
for i in range(0, len(data) - 1, 2):
    a, b = shown(data[i]), shown(data[i + 1])
    if a == b:
        out.write("same\n")
    else:
        fa, fb = "|".join(a[0]), "|".join(t or "" for t in b[0])
        at = next((k for k in range(min(len(fa), len(fb))) if fa[k] != fb[k]), min(len(fa), len(fb)))
        out.write("page %d field characters, words %r; rendering %d, %r; from %d: %r / %r\n" % (
            len(fa), a[1], len(fb), b[1], at, fa[max(0, at - 3):at + 5], fb[max(0, at - 3):at + 5]))
)PY");
  const std::string input = WriteFile("fields.bin", pairs);
  const std::string output = PathIn("fields.txt");
  const std::string command = "/usr/bin/python3 " + script + " " + input + " " + output + " 2>&1";
  ASSERT_EQ(testkit::System(command), 0) << command;
  std::ifstream in(output);
  std::vector<std::string> verdicts;
  for (std::string line; std::getline(in, line);) verdicts.push_back(line);
  ASSERT_EQ(verdicts.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(verdicts[i], "same") << names[i];
}

}  // namespace
}  // namespace htmlimporttest
