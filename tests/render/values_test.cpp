// Values as HTML (field values, formula results, CDIDNAME attributes), the language of text-property spans and
// the page colour, on notes saved to the store and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "render/output.h"
#include "render/outputstage.h"
#include "render/values.h"
#include "testkit/validator.h"
#include "walk_fixture.h"

using testkit::CdBuilder;

namespace {

// A context over a stored item, the output in a buffer of the test.
class ValuesTest : public RenderWalkTest {
 protected:
  // The context goes first, because the base TearDown deletes the items and the session, and
  // releasing the context needs that session.
  void TearDown() override {
    Release();
    RenderWalkTest::TearDown();
  }
  // Gives the test one context at a time: the one before is released first, so a loop can call
  // this once per case. Returns null if none could be acquired, after recording a failed
  // expectation. The item may be null for values that need no note.
  render_info* Context(const std::string& options, ZeltoRTItem* item = nullptr, const char* doctype = "XHTML 1.0") {
    Release();
    EXPECT_EQ(AcquireRenderContext(session_, &owned_, 0, doctype, options.c_str(), 0, nullptr, &ri_), 0);
    if (ri_ == nullptr) return nullptr;
    // Zeroed for each context, since Output() reads the buffer as a C string and must find a
    // terminator after whatever was written.
    buffer_.assign(kRenderOutputSize, '\0');
    ri_->settings.output_buffer = buffer_.data();
    ri_->run.streams.pos3 = buffer_.data();
    ri_->run.rt_item = item;
    return ri_;
  }
  // The buffer belongs to the test's vector, so the context's pointer to it is cleared before the
  // context is released. Does nothing harmful when no context was acquired, as both pointers are
  // checked.
  void Release() {
    if (ri_ != nullptr) ri_->settings.output_buffer = nullptr;
    if (owned_ != nullptr) ReleaseRenderContext(session_, &owned_);
    ri_ = nullptr;
  }
  std::string Output() const { return std::string(buffer_.data()); }
  // Formats into a destination of its own and not into the context's output; the status is left in
  // last_status_ for the caller to check. The length is passed as 16 bits, so text must stay below
  // 65536 bytes.
  std::string Format(render_info* ri, const std::string& text, uint32_t flags, size_t capacity = 4096) {
    // Filled with 'x' and not with zeros, so that a result compares equal only if the call wrote
    // its own terminator.
    std::vector<char> out(capacity, 'x');
    last_status_ = FormatFieldValueHTML(ri, text.data(), static_cast<uint16_t>(text.size()), out.data(), capacity,
                                        flags);
    return std::string(out.data());
  }
  std::string Compiled(const char* formula) {
    DHANDLE handle = NULLHANDLE;
    WORD length = 0;
    EXPECT_EQ(NotesCompileFormula(formula, static_cast<uint16_t>(std::strlen(formula)), &handle, &length, nullptr), 0);
    // Copied by length, as compiled bytes may hold zeros, and before the handle is unlocked and
    // freed.
    std::string bytes(static_cast<const char*>(NotesLockHandle(handle)), length);
    NotesUnlockHandle(handle);
    NotesFreeHandle(handle);
    return bytes;
  }

  render_info* owned_ = nullptr;
  render_info* ri_ = nullptr;
  std::vector<char> buffer_;
  NotesStatus last_status_ = 0;
};

// A CR LF pair counts as one break: "l1\r\nl2" gives a single <br />, yet as references each of
// the two bytes is written. PreserveSpaces changes doubled and final blanks ("a  b " has both) and
// leaves the lone blank of "a b". A zero byte is dropped without ending the value, and byte 0x82
// becomes the entity eacute, or number 233 under UseXMLEntities.
TEST_F(ValuesTest, EscapingTable) {
  const struct {
    const char* options;
    std::string text;
    uint32_t flags;
    const char* expected;
  } cases[] = {
      {"", "a\"b<c>&d'e", 0, "a&quot;b&lt;c&gt;&amp;d'e"},
      {"", "a&b", kValueKeepAmpersands, "a&b"},
      {"", "l1\r\nl2", kValueDropLineBreaks, "l1l2"},
      {"", "l1\r\nl2", kValueLineBreaks, "l1<br />l2"},
      {"", "l1\r\nl2", kValueLineBreaks | kValueBreakAsReferences, "l1&#13;&#10;l2"},
      {"", "l1\nl2", 0, "l1\nl2"},
      {"", "a b", kValueNbspSpaces, "a&nbsp;b"},
      {"PreserveSpaces=Yes", "a  b ", 0, "a&nbsp;&nbsp;b&nbsp;"},
      {"PreserveSpaces=Yes", "a b", 0, "a b"},
      {"PreserveTabs=2", "a\tb", 0, "a&nbsp;&nbsp;b"},
      {"", std::string("a\0b", 3), 0, "ab"},
      {"", "caf\x82", 0, "caf&eacute;"},
      {"UseXMLEntities=Yes", "caf\x82", 0, "caf&#233;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " | " + c.text);
    render_info* ri = Context(c.options);
    ASSERT_NE(ri, nullptr);
    EXPECT_EQ(Format(ri, c.text, c.flags), c.expected);
    EXPECT_EQ(last_status_, 0);
  }
}

// A value that does not fit is cut before the first character whose escape has no room, and the
// rest is not tried: "cd" would still fit in the 6 bytes but is left out. The result stays
// terminated, and the status tells the caller that it is short.
TEST_F(ValuesTest, SmallDestinationKeepsWholeEscapes) {
  render_info* ri = Context("");
  EXPECT_EQ(Format(ri, "ab<cd", 0, 6), "ab");  // "ab&lt;" would need 7 bytes with the terminator
  EXPECT_EQ(last_status_, ERR_MEMORY);
  // The 8 characters and the terminator take 9 of the 10 bytes.
  EXPECT_EQ(Format(ri, "ab<cd", 0, 10), "ab&lt;cd");
  EXPECT_EQ(last_status_, 0);
}

// A formula is evaluated on the note of the context's item, so the item is connected before the
// context is made. Its result is then escaped like a plain value, and the entries of a list are
// joined with semicolons.
TEST_F(ValuesTest, FormulaValuesAreEvaluatedOnTheItemsNote) {
  CdBuilder b;
  b.Paragraph().Text("x");
  const NOTEID id = db_->Note().Text("Subject", "a<b").RichText("Body", std::string_view(reinterpret_cast<const char*>(b.Records().data()), b.Records().size())).Save();
  auto* item = new ZeltoRTItem(session_);
  // Handed to items_, which the base TearDown deletes.
  items_.push_back(item);
  ASSERT_EQ(item->Connect("", "walk.nsf", id, "Body", 0, nullptr), 0);
  render_info* ri = Context("", item);
  ASSERT_NE(ri, nullptr);
  EXPECT_EQ(Format(ri, Compiled("Subject + \" & more\""), kValueIsFormula), "a&lt;b &amp; more");
  EXPECT_EQ(Format(ri, Compiled("\"x\":\"y\""), kValueIsFormula), "x;y");
  // A formula that does not evaluate gives the empty value, never its compiled bytes.
  EXPECT_EQ(Format(ri, std::string("\x01\x02garbage<>", 11), kValueIsFormula), "");
  // The failed evaluation is not reported: the caller gets success along with the empty text.
  EXPECT_EQ(last_status_, 0);

  // Appending writes at the context's current output position, so the two calls join up. The
  // Format calls above wrote elsewhere, which is why Output() holds just these two values.
  ASSERT_EQ(AppendFieldValueHTML(ri, "<", 1, 0), 0);
  const std::string f = Compiled("Subject");
  ASSERT_EQ(AppendFieldValueHTML(ri, f.data(), static_cast<uint16_t>(f.size()), kValueIsFormula), 0);
  EXPECT_EQ(Output(), "&lt;a&lt;b");
}

// The 9000 bytes of input grow to 39000, as each "<&>" becomes 13 characters, which is many times
// the flush size. The value must therefore be written to the file piece by piece, without losing
// or splitting an escape at a flush.
TEST_F(ValuesTest, LongValueIsFlushedOnItsWay) {
  render_info* ri = Context("");
  const std::string path = DataDir() + "/long-value.html";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ri->run.caller_file = f;
  ri->settings.flush_size = 4096;
  std::string value;
  for (int i = 0; i < 3000; ++i) value += "<&>";
  ASSERT_EQ(AppendFieldValueHTML(ri, value.data(), static_cast<uint16_t>(value.size()), 0), 0);
  // Less than one flush size is left in the buffer, so the earlier pieces have already gone to the
  // file.
  EXPECT_LT(RenderOutputUsed(ri), 4096u);
  // Sends the remainder that never reached the flush size.
  ASSERT_EQ(RunOutputStage(ri, 1), 0);
  // Cleared before the file is closed, so the context keeps no pointer to a closed file; the close
  // must come before the read below, as it writes out what stdio still buffers.
  ri->run.caller_file = nullptr;
  std::fclose(f);
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "&lt;&amp;&gt;";
  EXPECT_EQ(ReadFile(path), expected);
}

// A CDIDNAME record with its six texts.
CdBuilder& IdName(CdBuilder& b, const std::string& id, const std::string& cls, const std::string& style,
                  const std::string& title, const std::string& other, const std::string& name,
                  int damage = 0) {
  CDIDNAME r{};
  // Damage inflates only the claimed length of the id; the texts stay as they are, so with 400 the
  // lengths run past the end of the record.
  r.IdLength = static_cast<uint16_t>(id.size() + damage);
  r.ClassLength = static_cast<uint16_t>(cls.size());
  r.StyleLength = static_cast<uint16_t>(style.size());
  r.TitleLength = static_cast<uint16_t>(title.size());
  r.ExtraLength = static_cast<uint16_t>(other.size());
  r.NameLength = static_cast<uint16_t>(name.size());
  // The texts follow the lengths with no separators, so only the lengths tell where one ends and
  // the next begins.
  return b.Struct(SIG_CD_IDNAME, r, id + cls + style + title + other + name);
}

// The quote in the id a"b is written as _22, its hex code, while the title is escaped with
// entities. Of the extra text, Caption= and src= are left out and the others pass through.
// AutoQuoteHTMLParams puts quotes around bare values and escapes a quote inside them. A record
// whose lengths do not add up gives no attributes at all, not a part of them.
TEST_F(ValuesTest, AttributesOfAnIdNameRecord) {
  const struct {
    const char* options;
    std::string other;
    int damage;
    bool styleAside;
    const char* expected;
  } cases[] = {
      {"", "onclick=\"go()\" Caption=Hello src=a.gif data-x=1", 0, false,
       "<div id=\"a_22b\" name=\"n\" class=\"c1 c2\" style=\"color:red\" title=\"t&lt;\" onclick=\"go()\" "
       "data-x=1"},
      {"", "x=\"<script>\"", 0, false,
       "<div id=\"a_22b\" name=\"n\" class=\"c1 c2\" style=\"color:red\" title=\"t&lt;\" x=\"&lt;script&gt;\""},
      {"AutoQuoteHTMLParams=Yes", "width=3 alt=a\"b", 0, false,
       "<div id=\"a_22b\" name=\"n\" class=\"c1 c2\" style=\"color:red\" title=\"t&lt;\" width=\"3\" "
       "alt=\"a&quot;b\""},
      {"", "", 0, true, "<div id=\"a_22b\" name=\"n\" class=\"c1 c2\" title=\"t&lt;\""},
      {"", "", 400, false, "<div"},  // the lengths do not add up within the record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    CdBuilder b;
    IdName(b, "a\"b", "c1 c2", "color:red", "t<", c.other, "n", c.damage);
    ZeltoRTItem* item = LoadItem(b.Records());
    render_info* ri = Context(c.options, item);
    ASSERT_NE(ri, nullptr);
    ASSERT_EQ(RenderOutputAppend(ri, "<div"), 0);
    // Prefilled so that the check below shows the style was really stored here. When a buffer is
    // passed, the style goes into it and is missing from the written tag.
    char style[64] = "unchanged";
    ASSERT_EQ(WriteHTMLAttributes(item->state->loaded->first, ri, nullptr, c.styleAside ? style : nullptr,
                                  sizeof style),
              0);
    EXPECT_EQ(Output(), c.expected);
    if (c.styleAside) EXPECT_STREQ(style, "color:red");
  }
}

// Text passed by the caller takes the place of the record's own extra text, so "ignored=1" does
// not appear. The empty texts of the record write no empty attributes.
TEST_F(ValuesTest, ReplacementTextLosesTheRenderersOwnSettings) {
  CdBuilder b;
  IdName(b, "", "", "", "", "ignored=1", "");
  ZeltoRTItem* item = LoadItem(b.Records());
  render_info* ri = Context("", item);
  ASSERT_EQ(RenderOutputAppend(ri, "<td"), 0);
  ASSERT_EQ(WriteHTMLAttributes(item->state->loaded->first, ri, "VexilTH=1 colspan=\"2\"", nullptr, 0), 0);
  EXPECT_EQ(Output(), "<td colspan=\"2\"");
}

// The value of a "$TextProperties" item: the table header and one entry per (id, tag).
std::string TextProperties(const std::vector<std::pair<uint32_t, std::string>>& entries) {
  CdBuilder b;
  CDTEXTPROPERTIESHEADER h{};
  h.Entries = static_cast<uint16_t>(entries.size());
  b.Struct(0xFF70, h);
  for (const auto& e : entries) {
    CDTEXTPROPERTY p{};
    p.PropertyId = e.first;
    // The struct starts zeroed and the last byte is never copied to, so the tag is always
    // terminated; a longer one is cut.
    std::strncpy(p.LanguageTag, e.second.c_str(), sizeof p.LanguageTag - 1);
    b.Struct(0xFF80, p);
  }
  const std::vector<uint8_t> r = b.Records();
  return std::string(r.begin(), r.end());
}

// Checks the lookup by itself and then its effect on a page: the span gets a lang attribute only
// if the note has a usable entry for its id, and the page is valid XHTML either way.
TEST_F(ValuesTest, LanguageSpansTakeTheTagOfTheNotesTextProperties) {
  CdBuilder b;
  // Both records carry id 7 as four little-endian bytes, and enclose "bonjour" but not " hello".
  b.Paragraph().Record(0x6F, {7, 0, 0, 0}).Text("bonjour").Record(0x6E, {7, 0, 0, 0}).Text(" hello");
  const std::vector<uint8_t> body = b.Records();
  const struct {
    const char* name;
    NotesItemType type;
    std::string value;
    bool tagged;
  } cases[] = {
      {"entry", TYPE_COMPOSITE, TextProperties({{3, "de"}, {7, "FR-CA"}}), true},
      {"no entry", TYPE_COMPOSITE, TextProperties({{3, "de"}}), false},
      {"not rich text", TYPE_TEXT, "fr", false},
      {"damaged entry", TYPE_COMPOSITE, TextProperties({{7, "fr-ca"}}).substr(0, 20), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NOTEID id = db_->Note()
                          .RichText("Body", std::string_view(reinterpret_cast<const char*>(body.data()), body.size()))
                          .Raw("$TextProperties", c.type, c.value)
                          .Save();
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
    // Prefilled to show that a failed lookup leaves the caller's buffer alone.
    char tag[32] = "kept";
    const NotesStatus st = GetTextLanguageTag(note, 7, tag, sizeof tag);
    // A rich text item without a usable entry, missing or damaged, gives 546; an item of another
    // type gives 257. A tag that is found comes back in lower case, FR-CA as fr-ca.
    EXPECT_EQ(st, c.tagged ? 0 : c.type == TYPE_COMPOSITE ? 546 : 257);
    EXPECT_STREQ(tag, c.tagged ? "fr-ca" : "kept");
    NotesCloseNote(note);

    auto* item = new ZeltoRTItem(session_);
    items_.push_back(item);
    ASSERT_EQ(item->Connect("", "walk.nsf", id, "Body", 0, nullptr), 0);
    item->state->loaded = LoadRecordList(item, 0, item->note, "Body");
    const auto x = RenderItem(item, "Generation=Document", "XHTML 1.0", kXhtmlStart, kWalkRenderAndFinish);
    EXPECT_EQ(x.text.find("lang=\"fr-ca\"") != std::string::npos, c.tagged) << x.text;
    const auto vx = testkit::ValidateXhtml10(x.text);
    EXPECT_TRUE(vx.valid) << vx.messages << "\n" << x.text;
  }
  // Without a note the answer is the same as for a missing entry, and the null buffer is not
  // touched.
  EXPECT_EQ(GetTextLanguageTag(NULLHANDLE, 7, nullptr, 0), 546);
}

TEST_F(ValuesTest, PageColourOfTheNote) {
  CdBuilder b;
  b.Paragraph().Text("x");
  // Kept in a variable, as the string views passed to the note builder only point into these
  // bytes.
  const std::vector<uint8_t> body = b.Records();
  CDCOLOR colour{};
  colour.Color.Red = 0x12;
  colour.Color.Green = 0xAB;
  colour.Color.Blue = 0xEF;
  CdBuilder c;
  c.Struct(0x72, colour);
  const std::vector<uint8_t> paper = c.Records();
  const NOTEID id = db_->Note()
                        .RichText("Body", std::string_view(reinterpret_cast<const char*>(body.data()), body.size()))
                        .Raw("$PaperColorEx", TYPE_COMPOSITE,
                             std::string_view(reinterpret_cast<const char*>(paper.data()), paper.size()))
                        .Save();
  auto* item = new ZeltoRTItem(session_);
  items_.push_back(item);
  ASSERT_EQ(item->Connect("", "walk.nsf", id, "Body", 0, nullptr), 0);
  item->state->loaded = LoadRecordList(item, 0, item->note, "Body");
  const auto x = RenderItem(item, "Generation=Document", "XHTML 1.0", kXhtmlStart, kWalkRenderAndFinish);
  EXPECT_NE(x.text.find("<body style='background-color: #12abef;'"), std::string::npos) << x.text;
  // The same item again: the bgcolor option wins over the colour stored in the note, and HTML
  // output writes it as a style too.
  const auto h = RenderItem(item, "Generation=Document bgcolor=#000080", "HTML", kHtmlStart, kWalkRenderAndFinish);
  EXPECT_NE(h.text.find("<body style='background-color: #000080;'"), std::string::npos) << h.text;
  // Without the item: white.
  EXPECT_NE(Render(body, "Generation=Document", "XHTML 1.0", kXhtmlStart).text.find("background-color: #ffffff;"),
            std::string::npos);
}

}  // namespace
