// Form fields, keyword options, buttons, embedded controls and views, and passthrough HTML, rendered from records
// saved in a note; rendered documents checked with both validators.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "platform/records/cdrecords.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "render/formfields.h"
#include "testkit/validator.h"
#include "testkit/viewbuilder.h"
#include "walk_fixture.h"

using testkit::CdBuilder;
using testkit::Font;

namespace {

// Low byte first, whatever the host's byte order. The braces build a string of exactly two
// characters, so a zero byte is kept: U16(5) is 05 00.
std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// The keyword list of a CDFIELD: count, lengths, texts.
std::string KeywordList(const std::vector<std::string>& options) {
  // All lengths stand before the first text, so a reader has to add up the earlier lengths to find
  // a text. {"Red", "Blue"} gives 02 00, 03 00, 04 00 and then RedBlue, 13 bytes in all.
  std::string s = U16(static_cast<uint16_t>(options.size()));
  for (const auto& o : options) s += U16(static_cast<uint16_t>(o.size()));
  for (const auto& o : options) s += o;
  return s;
}

void KeywordField(CdBuilder& b, const std::string& name, const std::vector<std::string>& options,
                  uint16_t flags = 0, uint16_t type = TYPE_TEXT) {
  CDFIELD r{};
  // 0x0200 is set whatever the caller passes; flags only adds the bits that choose how the options
  // are shown.
  r.Flags = static_cast<uint16_t>(flags | 0x0200);
  r.DataType = type;
  // The name and the list are stored without a separator, so NameLength alone tells where the list
  // begins.
  r.NameLength = static_cast<uint16_t>(name.size());
  b.Struct(SIG_CD_FIELD, r, name + KeywordList(options));
}

void ExtField(CdBuilder& b, uint32_t columns) {
  CDEXTFIELD e{};
  // The column count is stored less one, from bit 25 upwards: 3 columns give 2 << 25, or
  // 0x04000000. A count of 0 would wrap around, so callers pass at least 1.
  e.Flags1 = (columns - 1) << 25;
  b.Struct(0xFFB0, e);
}

// A keyword options record: states ("1" selected), a pad word, the lengths, the texts.
void KeywordRecord(CdBuilder& b, uint16_t flags, const std::string& states, const std::vector<std::string>& options) {
  CDKEYWORD k{};
  k.FontID = Font();
  k.Keywords = static_cast<uint16_t>(options.size());
  k.Flags = flags;
  // One state character per option. The string must be as long as the option list, or the lengths
  // behind it would be read from the wrong place.
  std::string tail = states + U16(0);
  for (const auto& o : options) tail += U16(static_cast<uint16_t>(o.size()));
  for (const auto& o : options) tail += o;
  b.Struct(SIG_CD_KEYWORD, k, tail);
}

void SizeRecord(CdBuilder& b, uint32_t style, uint16_t width, uint16_t height) {
  CDEMBEDDEDELEMENT e{};
  // The style decides how the width is read: the tests expect a percentage with 0x0001, and with
  // 0x4008 a length of 1,440 units to the inch.
  e.Style = style;
  e.Width = width;
  e.Height = height;
  b.Struct(0xFFEA, e);
}

void Control(CdBuilder& b, uint16_t type, uint32_t style = 0) {
  CDEMBEDDEDCTL c{};
  c.CtlType = type;
  c.CtlStyle = style;
  b.Struct(SIG_CD_EMBEDDEDCTL, c);
}

void BackgroundColor(CdBuilder& b, uint8_t r, uint8_t g, uint8_t bl) {
  CDCOLOR c{};
  c.Color = COLOR_VALUE{kColorRGB, r, g, bl, 0};
  b.Struct(SIG_CD_BACKGROUNDCOLOR, c);
}

class FormRenderTest : public RenderWalkTest {
 protected:
  void TearDown() override {
    // The note was opened from db_, so it is closed before the base class takes its own state
    // down.
    if (doc_ != NULLHANDLE) NotesCloseNote(doc_);
    RenderWalkTest::TearDown();
  }

  // A rendered document in the store, opened as the session's rendered note.
  void RenderedNote(std::function<void(testkit::NoteBuilder&)> fill) {
    // Overwrites doc_ without closing it, so a test that calls this in a loop closes the previous
    // note first. A failed ASSERT leaves only this helper, not the test that called it.
    auto nb = db_->Note();
    nb.Text("Form", "Memo");
    fill(nb);
    const NOTEID id = nb.Save();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &doc_), 0);
    // Field values are looked up in this note while a fragment is rendered.
    session_->globals->render_note = doc_;
  }

  // Renders a fragment; prepare (when given) sets what a caller sets on the context before the walk.
  std::string Fragment(const CdBuilder& b, const std::string& options, const char* doctype = "XHTML 1.0",
                       std::function<void(render_info*)> prepare = nullptr) {
    ZeltoRTItem* item = LoadItem(b.Records());
    render_info* owned = nullptr;
    render_info* ri = nullptr;
    // The caller's options follow the fixed one, separated by a blank, in a single option string.
    const std::string all = "Generation=Fragment " + options;
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void; the null check
    // below stops the run instead.
    EXPECT_EQ(AcquireRenderContext(session_, &owned, 0, doctype, all.c_str(), 0, nullptr, &ri), 0);
    if (ri == nullptr) return {};
    // Filled with zeros, so the text can be read back as a C string.
    std::vector<char> buffer(kRenderOutputSize, '\0');
    ri->settings.output_buffer = buffer.data();
    ri->run.streams.pos3 = buffer.data();
    ri->run.rt_item = item;
    // The walk is bounded by two nodes: the first record, and the last one found by following the
    // next links. Together they cover the whole item.
    ri->run.current_node = item->state->loaded->first;
    cdrecord_info* last = ri->run.current_node;
    while (last != nullptr && last->next != nullptr) last = last->next;
    ri->run.end_node = last;
    CollectPABNodes(ri, ri->run.current_node);
    // Runs after the options have been applied, so what it sets on the context is still in place
    // when the walk starts.
    if (prepare) prepare(ri);
    EXPECT_EQ(PrXMLStr(ri, 0, 0, kWalkRenderAndFinish), 0);
    // Copied out before the context is released. The buffer pointer is then cleared because the
    // buffer belongs to this function, not to the context.
    std::string text(buffer.data());
    ri->settings.output_buffer = nullptr;
    ReleaseRenderContext(session_, &owned);
    return text;
  }

  // Both doctypes pass their validators.
  void ExpectValid(const CdBuilder& b, const std::string& options) {
    // Renders the same records twice, once per doctype, and puts each result in a div inside a
    // complete document, as a validator cannot judge a bare fragment.
    const std::string x = Fragment(b, options, "XHTML 1.0");
    const auto vx = testkit::ValidateXhtml10(testkit::XhtmlDocument("", "<div>" + x + "</div>"));
    EXPECT_TRUE(vx.valid) << vx.messages << "\n" << x;
    const std::string h = Fragment(b, options, "HTML");
    const auto vh = testkit::ValidateHtml401(testkit::Html401Document("", "<div>" + h + "</div>"));
    EXPECT_TRUE(vh.valid) << vh.messages << "\n" << h;
  }

  NOTEHANDLE doc_ = NULLHANDLE;
};

// ---- keyword fields ----

TEST_F(FormRenderTest, KeywordFieldCases) {
  struct Case {
    const char* what;
    std::function<void(CdBuilder&)> records;
    std::vector<std::string> stored;  // the rendered note's "Color" entries (none: no rendered note)
    const char* options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The flags choose the form: none gives a select, 0x8000 radio buttons in a fieldset, 0x4000
  // labelled boxes. The part before the bar is the label and the part after it the value, so "Red
  // | r" shows Red and sends r.
  const std::vector<Case> cases = {
      {"label and value split at the bar, blanks dropped",
       [](CdBuilder& b) { KeywordField(b, "Color", {"Red | r", "Blue|b"}); }, {}, "",
       {"<select name=\"Color\" style=\"display:inline-block;\" disabled=\"disabled\">",
        "<option value=\"r\">Red</option>", "<option value=\"b\">Blue</option>", "</select>"},
       {"<br"}},
      {"a text alone is label and value", [](CdBuilder& b) { KeywordField(b, "Color", {"Red"}, 0x8000); }, {}, "",
       {"<fieldset style=\"display:inline-block;\"><legend></legend><label>",
        "type=\"radio\" name=\"Color\" value=\"Red\" />Red</label>"},
       {"<fieldset name", "checked"}},
      {"a stored value selects its option ignoring case",
       [](CdBuilder& b) { KeywordField(b, "Color", {"Red|red", "Green|green"}); }, {"RED"}, "",
       {"<option value=\"red\" selected=\"selected\">Red</option>", "<option value=\"green\">Green</option>"}, {}},
      {"a shorter stored value selects nothing", [](CdBuilder& b) { KeywordField(b, "Color", {"Red|red"}); },
       {"re"}, "", {"<option value=\"red\">Red</option>"}, {"selected"}},
      {"three columns of boxes",
       [](CdBuilder& b) {
         // Seven options in three columns break after the third and the sixth, c and f. The last
         // one, g, is followed by the end of the fieldset and not by a break.
         KeywordField(b, "Color", {"a", "b", "c", "d", "e", "f", "g"}, 0x4000);
         ExtField(b, 3);
       },
       {}, "",
       {"value=\"c\" />c</label><br />", "value=\"f\" />f</label><br />", "value=\"g\" />g</label></fieldset>"},
       {"a</label><br", "b</label><br", "d</label><br", "e</label><br"}},
      {"a list of several values", [](CdBuilder& b) { KeywordField(b, "Color", {"x"}, 0, TYPE_TEXT_LIST); }, {},
       "", {"multiple=\"multiple\""}, {}},
      {"no keywords: only the surrogate input", [](CdBuilder& b) { KeywordField(b, "Color", {}); }, {},
       "OpenFormElement=Yes", {"<input name=\"%Surrogate_Color\" type=\"hidden\" value=\"1\" />"},
       {"<select", "<fieldset"}},
      {"labels and names are escaped",
       [](CdBuilder& b) { KeywordField(b, "Co\"lor", {"<script>|v&w"}, 0x4000); }, {}, "OpenFormElement=Yes",
       {"%Surrogate_Co&quot;lor", "name=\"Co&quot;lor\" value=\"v&amp;w\" />&lt;script&gt;</label>",
        " class=\"duderu-field\""},
       {"<script>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts without a rendered note. The session's handle is reset together with doc_,
    // or the next row would read values through a closed note.
    if (doc_ != NULLHANDLE) {
      NotesCloseNote(doc_);
      doc_ = NULLHANDLE;
      session_->globals->render_note = NULLHANDLE;
    }
    // Rows without stored values run with no rendered note at all, which is a different case from
    // a note that lacks the field.
    if (!c.stored.empty()) {
      RenderedNote([&](testkit::NoteBuilder& nb) {
        if (c.stored.size() == 1) nb.Text("Color", c.stored[0]);
      });
    }
    CdBuilder b;
    b.PabDefinition(1).Paragraph().PabReference(1);
    c.records(b);
    const std::string out = Fragment(b, c.options);
    for (const auto& p : c.present) EXPECT_NE(out.find(p), std::string::npos) << p << "\n" << out;
    for (const auto& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << a << "\n" << out;
    // Every row is also validated, including the one whose name and label contain quotes and
    // markup.
    ExpectValid(b, c.options);
  }
}

TEST_F(FormRenderTest, DamagedKeywordListWritesNoOptions) {
  // The first field promises 40 lengths, 80 bytes, but only five bytes follow its count. The
  // second gives a name of 900 bytes with one byte present. Neither may write a form element, and
  // the text after them must still appear.
  CdBuilder b;
  CDFIELD r{};
  r.Flags = 0x0200;
  r.DataType = TYPE_TEXT;
  r.NameLength = 5;
  b.Struct(SIG_CD_FIELD, r, std::string("Color") + U16(40) + U16(200) + "Red");  // 40 lengths, none there
  CDFIELD bad{};
  bad.DataType = TYPE_TEXT;
  bad.NameLength = 900;  // past the record
  b.Struct(SIG_CD_FIELD, bad, "x");
  b.Text("after");
  const std::string out = Fragment(b, "");
  EXPECT_EQ(out.find("<select"), std::string::npos) << out;
  EXPECT_EQ(out.find("<input"), std::string::npos) << out;
  EXPECT_NE(out.find("after"), std::string::npos) << out;
}

TEST_F(FormRenderTest, LongOptionTextIsCutAtACharacter) {
  // 4,094 letters and a two-byte character crossing the 4,095th byte.
  std::string text(4094, 'a');
  text += "\x01\x82";
  CdBuilder b;
  KeywordField(b, "Color", {text});
  const std::string out = Fragment(b, "");
  // The expected text stops at 4,094 bytes, since keeping 4,095 would leave half a character. With
  // no bar in the keyword the option carries no value attribute, and HTML then takes its text as
  // the value.
  EXPECT_NE(out.find("<option>" + std::string(4094, 'a') + "</option>"), std::string::npos) << out.substr(out.find("</option>") - 20, 40);
}

// ---- keyword options records ----

TEST_F(FormRenderTest, StandAloneKeywordRecordIsAFramedGroup) {
  CdBuilder b;
  b.PabDefinition(1).Paragraph().PabReference(1);
  // The states "01" leave Red clear and select Blue, so only the second input may carry the
  // checked attribute.
  KeywordRecord(b, 0x0001 | (1 << 1), "01", {"Red | r", "Blue"});
  const std::string out = Fragment(b, "");
  // The pattern stops after grp, so whatever completes the group name is left open.
  EXPECT_NE(out.find("<div style=\"display:inline-block;vertical-align:text-top;background:#f0f0f0;"
                     "position:relative;text-indent:0;top:auto;left:auto;width:auto;padding:2px;"
                     "border:1px solid #a0a0a0\"><label><input disabled=\"disabled\" type=\"radio\" name=\"grp"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("value=\"r\" /><span"), std::string::npos) << out;
  EXPECT_NE(out.find(">Red</span></label><label>"), std::string::npos) << out;
  EXPECT_NE(out.find("value=\"Blue\" checked=\"checked\" /><span"), std::string::npos) << out;
  EXPECT_NE(out.find(">Blue</span></label></div>"), std::string::npos) << out;
  ExpectValid(b, "");
}

// ---- text fields ----

TEST_F(FormRenderTest, TextFieldShowsTheRenderedNotesValue) {
  struct Case {
    const char* what;
    const char* value;
    const char* options;
    const char* expected;
  };
  // A line break in the value has to become character references, because an XML parser turns a
  // literal one inside an attribute into a blank. With PreserveSpaces both blanks of a pair become
  // nbsp, while a single blank between letters stays plain.
  const Case cases[] = {
      {"a line break", "a\r\nb", "", "value=\"a&#13;&#10;b\""},
      {"two blanks kept", "a  b", "PreserveSpaces=Yes", "value=\"a&nbsp;&nbsp;b\""},
      {"one blank stays a blank", "a b", "PreserveSpaces=Yes", "value=\"a b\""},
      {"markup escaped", "<i>\"x\"</i>", "", "value=\"&lt;i&gt;&quot;x&quot;&lt;/i&gt;\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // RenderedNote stores a new handle in doc_, so the previous row's note is closed here.
    if (doc_ != NULLHANDLE) NotesCloseNote(doc_);
    doc_ = NULLHANDLE;
    RenderedNote([&](testkit::NoteBuilder& nb) { nb.Text("Subject", c.value); });
    CdBuilder b;
    b.PabDefinition(1).Paragraph().PabReference(1).Field("Subject");
    const std::string out = Fragment(b, c.options);
    // The value is matched together with the attributes on both sides of it, so nothing else may
    // slip in between.
    EXPECT_NE(out.find("<input name=\"Subject\" " + std::string(c.expected) + " disabled=\"disabled\" />"),
              std::string::npos)
        << out;
    ExpectValid(b, c.options);
  }
}

TEST_F(FormRenderTest, TextFieldHintBecomesTitleAndControlGivesSize) {
  RenderedNote([](testkit::NoteBuilder& nb) { nb.Text("Subject", "hello"); });
  CdBuilder b;
  b.PabDefinition(1).Paragraph().PabReference(1).Begin(SIG_CD_FIELD);
  CDFIELDHINT hint{};
  // Counts the bytes of the hint text, quotes included: Your, a blank and "it" make 9.
  hint.HintTextLength = 9;
  b.Struct(0xFFE9, hint, "Your \"it\"");
  b.Field("Subject");
  CDEMBEDDEDCTL ctl{};
  // Sizes are in twentieths of a point, 1,440 to the inch, and CSS has 96 pixels to the inch: 2880
  // becomes 192px and 1440 becomes 96px. This record comes after the field, yet its size belongs
  // in the same input tag.
  ctl.Width = 2880;
  ctl.Height = 1440;
  b.Struct(SIG_CD_EMBEDDEDCTL, ctl);
  b.End(SIG_CD_FIELD).Text("after");
  // A hint of length zero must not produce an empty title. The note has no item named Other, so
  // that field shows an empty value.
  CDFIELDHINT empty{};
  b.Begin(SIG_CD_FIELD).Struct(0xFFE9, empty).Field("Other").End(SIG_CD_FIELD);
  const std::string out = Fragment(b, "OpenFormElement=Yes");
  EXPECT_NE(out.find("<input name=\"Subject\" title=\"Your &quot;it&quot;\" value=\"hello\" disabled=\"disabled\" "
                     "class=\"duderu-field\" style=\"width:192px;height:96px\" /><span"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<input name=\"Other\" value=\"\" disabled"), std::string::npos) << out;
  // Neither doctype knows a placeholder attribute, so the hint may appear only as a title.
  EXPECT_EQ(out.find("placeholder"), std::string::npos) << out;
  ExpectValid(b, "OpenFormElement=Yes");
}

// ---- buttons ----

TEST_F(FormRenderTest, EmptyTextButtonShowsItsMarkupAndNote) {
  CdBuilder b;
  b.PabDefinition(1).Paragraph().PabReference(1);
  // The label is empty, so the output has to supply the words "disabled button" itself.
  b.HotspotBegin(3, 0, "", SIG_CD_V4HOTSPOTBEGIN).Button("", 0x1000);
  // The colour record stands after the button record and still has to reach the style of that
  // button.
  BackgroundColor(b, 1, 2, 3);
  b.HotspotEnd(SIG_CD_V4HOTSPOTEND);
  const std::string out = Fragment(b, "TextButtons=Yes");
  EXPECT_NE(out.find("<div class='buttonbg' style='background-color:#e4e4e4;'><span style=\"background-color:#e4e4e4;"
                     "border-radius: 6px;"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("background-color: rgb(1,2,3);"), std::string::npos) << out;
  EXPECT_NE(out.find("\">[<i>(disabled button)</i>]</span></div>"), std::string::npos) << out;
  EXPECT_EQ(out.find("bgcolor"), std::string::npos) << out;
  ExpectValid(b, "TextButtons=Yes");
  // The same records without TextButtons give a real button element, and the square brackets go
  // away.
  const std::string plain = Fragment(b, "");
  EXPECT_NE(plain.find("<button disabled=\"disabled\" type=\"button\" style=\"background-color:#e4e4e4;"
                       "border-radius: 6px;"),
            std::string::npos)
      << plain;
  EXPECT_NE(plain.find("\"><i>(disabled button)</i></button>"), std::string::npos) << plain;
  ExpectValid(b, "");
}

TEST_F(FormRenderTest, ButtonLabelCharacters) {
  struct Case {
    const char* what;
    std::string label;
    const char* options;
    bool mailTabs;
    const char* expected;
  };
  // With stops every 8 columns the tab after "ab" stands at column 2 and needs 6 em spaces to
  // reach column 8. "Subject:" already fills 8 columns, where the ordinary rule would give 8 more;
  // with the mail header setting it gets 4.
  const Case cases[] = {
      {"mail header tab", "Subject:\tx", "PreserveTabs=8", true, "Subject:&#8195;&#8195;&#8195;&#8195;x"},
      {"tab to the next stop", "ab\tx", "PreserveTabs=8", false, "ab&#8195;&#8195;&#8195;&#8195;&#8195;&#8195;x"},
      {"markup escaped", "<b>&", "", false, "&lt;b&gt;&amp;"},
      {"spaces kept", "a  b ", "PreserveSpaces=Yes", false, "a&nbsp;&nbsp;b&nbsp;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CdBuilder b;
    b.PabDefinition(1).Paragraph().PabReference(1);
    b.HotspotBegin(3, 0, "", SIG_CD_V4HOTSPOTBEGIN).Button(c.label);
    BackgroundColor(b, 9, 9, 9);
    b.HotspotEnd(SIG_CD_V4HOTSPOTEND);
    const std::string out =
        Fragment(b, c.options, "XHTML 1.0", [&](render_info* ri) { ri->run.mail_header_tabs = c.mailTabs; });
    // Starting at the end of the opening tag pins the label to the very beginning of the button's
    // content.
    EXPECT_NE(out.find(std::string("\">") + c.expected + "<i> (disabled)</i></button>"), std::string::npos) << out;
  }
}

// ---- embedded controls ----

TEST_F(FormRenderTest, EmbeddedControlCases) {
  struct Case {
    const char* what;
    std::function<void(CdBuilder&)> inside;
    const char* expected;  // null: nothing written
  };
  // Time zone values count westwards, so Z=5 is GMT-05:00. Minutes stand in the hundreds: 3005 is
  // 30 minutes and 5 hours, and the minus sign makes it +05:30. For the colour, the first two
  // characters are dropped and a # is put before the rest, which is still escaped.
  const std::vector<Case> cases = {
      {"time zone 5", [](CdBuilder& b) { b.Text("Z=5$DO=0"); Control(b, 6); },
       "<input type=\"text\" disabled=\"disabled\" value=\"GMT-05:00\" style=\"width:96px;\" />"},
      {"time zone -1", [](CdBuilder& b) { b.Text("Z=-1"); Control(b, 6); }, "value=\"GMT+01:00\""},
      {"time zone -3005", [](CdBuilder& b) { b.Text("Z=-3005"); Control(b, 6); }, "value=\"GMT+05:30\""},
      {"time zone text escaped", [](CdBuilder& b) { b.Text("<x>\""); Control(b, 6); }, "value=\"&lt;x&gt;&quot;\""},
      {"colour as a text input", [](CdBuilder& b) { b.Text("xx\"f00ba"); Control(b, 7); },
       "<input type=\"text\" disabled=\"disabled\" value=\"#&quot;f00ba\" style=\"width:96px;padding:0;\" />"},
      {"full width",
       [](CdBuilder& b) {
         // A width of 100 percent is written as 99%.
         SizeRecord(b, 0x0001, 100, 0);
         b.Text("v");
         Control(b, 0);
       },
       "<input type=\"text\" disabled=\"disabled\" style=\"width:99%;\" value=\"v\" />"},
      {"text area with size in inches",
       [](CdBuilder& b) {
         // 2880 and 720 are 2.00 and 0.50 inches. Text on both sides of the control record ends up
         // in the one textarea. The rows and cols attributes are there as well because HTML 4.01
         // requires them.
         SizeRecord(b, 0x4008, 2880, 720);
         b.Text("one");
         Control(b, 0, 1);
         b.Text("<two>");
       },
       "<textarea readonly=\"readonly\" rows=\"1\" cols=\"60\" style=\"width:2.00in;height:0.50in;"
       "overflow-y:scroll;\">one&lt;two&gt;</textarea>"},
      {"checked boxes of a keyword control",
       [](CdBuilder& b) {
         // The control takes its options from the keyword record in front of it. The states "10"
         // check the first box only.
         KeywordRecord(b, 0, "10", {"Red|r", "Blue|b"});
         Control(b, 2);
       },
       "<label><input disabled=\"disabled\" type=\"checkbox\" name=\"option1\" value=\"r\" checked=\"checked\" />"
       "<span"},
      {"unknown control type", [](CdBuilder& b) { b.Text("v"); Control(b, 9); }, nullptr},
      {"keyword control without its record", [](CdBuilder& b) { Control(b, 1); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CdBuilder b;
    b.PabDefinition(1).Paragraph().PabReference(1).Text("before");
    // Everything the control needs is placed inside the hotspot; "before" and "after" show that
    // the text around it is not swallowed.
    b.HotspotBegin(28, 0, "", SIG_CD_V4HOTSPOTBEGIN);
    c.inside(b);
    b.HotspotEnd(SIG_CD_V4HOTSPOTEND).Text("after");
    const std::string out = Fragment(b, "");
    if (c.expected != nullptr) {
      EXPECT_NE(out.find(c.expected), std::string::npos) << out;
      ExpectValid(b, "");
    } else {
      // Writing nothing must not stop the walk, so the text behind the hotspot is still expected.
      EXPECT_EQ(out.find("<input"), std::string::npos) << out;
      EXPECT_EQ(out.find("<textarea"), std::string::npos) << out;
      EXPECT_NE(out.find("after"), std::string::npos) << out;
    }
  }
}

TEST_F(FormRenderTest, UnknownControlTypeAnswers257) {
  CdBuilder b;
  // No paragraph records come first here, so the item's first node is already the hotspot that the
  // direct call below starts from.
  b.HotspotBegin(35, 0, "", SIG_CD_V4HOTSPOTBEGIN);
  Control(b, 9);
  b.HotspotEnd(SIG_CD_V4HOTSPOTEND);
  ZeltoRTItem* item = LoadItem(b.Records());
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  ASSERT_EQ(AcquireRenderContext(session_, &owned, 0, "XHTML 1.0", "", 0, nullptr, &ri), 0);
  std::vector<char> buffer(kRenderOutputSize, '\0');
  ri->settings.output_buffer = buffer.data();
  ri->run.streams.pos3 = buffer.data();
  ri->run.rt_item = item;
  ri->run.current_node = item->state->loaded->first;
  // Called directly because Fragment gives back only the text and would hide this return code.
  EXPECT_EQ(ProcessXMLEmbeddedCtl(ri), 257);
  EXPECT_EQ(std::string(buffer.data()), "");
  ri->settings.output_buffer = nullptr;
  ReleaseRenderContext(session_, &owned);
}

// ---- embedded views ----

class EmbeddedViewTest : public FormRenderTest {
 protected:
  CdBuilder ViewHotspot(const std::string& view, uint32_t flags, uint16_t skipFirst,
                        std::function<void(CdBuilder&)> more) {
    CdBuilder b;
    b.PabDefinition(1).Paragraph().PabReference(1);
    b.HotspotBegin(19, 0, view, SIG_CD_V4HOTSPOTBEGIN);
    // The extra records go between the start of the hotspot and the view record, so the renderer
    // meets them before it knows the view's settings.
    more(b);
    CDEMBEDDEDVIEW v{};
    v.Flags = flags;
    v.Word12 = skipFirst;
    b.Struct(0xFFED, v);
    b.HotspotEnd(SIG_CD_V4HOTSPOTEND).Text("after");
    return b;
  }
};

TEST_F(EmbeddedViewTest, ColumnTitlesOfTheStoredView) {
  // Of the five columns only Name and City get a title cell; the icon, response and totals columns
  // are left out. Column widths are multiplied by four: 10 becomes 40 and 5 becomes 20.
  ASSERT_NE(testkit::MakeView(db_->handle(), "People",
                              "Name width=10 title=<b>&; Icon icon; Only response; Sum totals; City width=5 title=Town"),
            0u);
  const CdBuilder b = ViewHotspot("People", 0, 0, [](CdBuilder&) {});
  const std::string out = Fragment(b, "");
  EXPECT_NE(out.find("<div><table style='border:none;padding:0;border-spacing:0;width:100%;border-collapse:collapse;'>"
                     "<tr><td width='40' style='border-right:1px solid grey;border-bottom:2px solid grey;' "
                     "bgcolor='#e0ffbf'>&lt;b&gt;&amp;</td><td width='20' style='border-right:1px solid grey;"
                     "border-bottom:2px solid grey;' bgcolor='#e0ffbf'>Town</td></tr></table></div><span"),
            std::string::npos)
      << out;
  ExpectValid(b, "");
  // The first-column flag: a narrow first cell, the columns from the second.
  const CdBuilder second = ViewHotspot("People", 0x0100, 1, [](CdBuilder&) {});
  const std::string out2 = Fragment(second, "");
  // The narrow cell takes the place of the Name column, and Town follows directly after it.
  EXPECT_NE(out2.find("<tr><td width='10' style='border-right:1px solid grey;border-bottom:2px solid grey;' "
                      "bgcolor='#e0ffbf'>&nbsp;</td><td width='20'"),
            std::string::npos)
      << out2;
  EXPECT_EQ(out2.find("&lt;b&gt;"), std::string::npos) << out2;
  ExpectValid(second, "");
}

TEST_F(EmbeddedViewTest, SizeBorderAndTextInAnyOrderMakeOneTag) {
  ASSERT_NE(testkit::MakeView(db_->handle(), "People", "Name title=N"), 0u);
  auto border = [](CdBuilder& b) {
    CDBORDERINFO r{};
    r.BorderStyle = 1;
    r.BorderWidthTop = r.BorderWidthLeft = r.BorderWidthBottom = r.BorderWidthRight = 2;
    b.Struct(0xFFFC, r);
  };
  // The same three records in opposite orders. The text becomes the title while size and border
  // share one style, so the div cannot be written until all three have been read.
  const std::vector<std::function<void(CdBuilder&)>> orders = {
      [&](CdBuilder& b) {
        SizeRecord(b, 0x0001, 50, 0);
        border(b);
        b.Text("t\"");
      },
      [&](CdBuilder& b) {
        b.Text("t\"");
        border(b);
        SizeRecord(b, 0x0001, 50, 0);
      },
  };
  for (const auto& order : orders) {
    const CdBuilder b = ViewHotspot("People", 0, 0, order);
    const std::string out = Fragment(b, "");
    EXPECT_NE(out.find("<div title=\"t&quot;\" style=\"width:50%;border-style:solid;"), std::string::npos) << out;
    // Finding the tag once is not enough: a second div for a later record would also contain the
    // width.
    EXPECT_EQ(Count(out, "style=\"width:50%"), 1u) << out;
    ExpectValid(b, "");
  }
}

TEST_F(EmbeddedViewTest, UnreadableOrMissingRecordsWriteNothing) {
  // A view format of another version.
  std::string format = testkit::ViewFormatValue("Name title=N");
  // Changes only the first byte of an otherwise valid format value, so nothing else can cause the
  // rejection.
  format[0] = 2;
  ASSERT_NE(db_->Note()
                .Class(kNoteClassView)
                .Text("$TITLE", "Old")
                .Text("$Flags", "")
                .Raw("$ViewFormat", TYPE_VIEW_FORMAT, format, kItemSummary)
                .Save(),
            0u);
  const CdBuilder b = ViewHotspot("Old", 0, 0, [](CdBuilder&) {});
  ZeltoRTItem* item = LoadItem(b.Records());
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  ASSERT_EQ(AcquireRenderContext(session_, &owned, 0, "XHTML 1.0", "", 0, nullptr, &ri), 0);
  std::vector<char> buffer(kRenderOutputSize, '\0');
  ri->settings.output_buffer = buffer.data();
  ri->run.streams.pos3 = buffer.data();
  ri->run.rt_item = item;
  // The item begins with paragraph records, so the loop below moves on to the hotspot, the node on
  // which the function has to be called.
  ri->run.current_node = item->state->loaded->first;
  while (ri->run.current_node->signature != SIG_CD_V4HOTSPOTBEGIN) ri->run.current_node = ri->run.current_node->next;
  // Drops earlier messages, so the comparison below sees only what this one call reports.
  ClearCaptures();
  EXPECT_EQ(ProcessXMLEmbeddedView(ri), 0x404);
  EXPECT_EQ(std::string(buffer.data()), "");
  EXPECT_EQ(Messages(), std::vector<std::string>{"Zelto: View format incompatible."});
  ri->settings.output_buffer = nullptr;
  ReleaseRenderContext(session_, &owned);
  // A view that is there, but no CDEMBEDDEDVIEW record: nothing.
  ASSERT_NE(testkit::MakeView(db_->handle(), "People", "Name title=N"), 0u);
  CdBuilder noView;
  noView.HotspotBegin(19, 0, "People", SIG_CD_V4HOTSPOTBEGIN).HotspotEnd(SIG_CD_V4HOTSPOTEND).Text("after");
  const std::string out = Fragment(noView, "");
  EXPECT_EQ(out.find("<div"), std::string::npos) << out;
  EXPECT_NE(out.find("after"), std::string::npos) << out;
}

// ---- passthrough ----

TEST_F(FormRenderTest, PassthroughCases) {
  struct Case {
    const char* what;
    std::string text;
    const char* options;
    const char* expected;
  };
  // The lengths are given explicitly because a std::string made from a plain literal would end at
  // the NUL. A NUL between letters becomes a blank. Before a tag it disappears, or becomes a new
  // line when AddNewlines=NL is set.
  const Case cases[] = {
      {"markup unchanged", "<b>x</b>", "", "<b>x</b>"},
      {"a NUL between letters", std::string("a\0b", 3), "", "a b"},
      {"a NUL before markup, no new lines", std::string("a\0<i>", 5), "", "a<i>"},
      {"a NUL before markup, new lines", std::string("a\0<i>", 5), "AddNewlines=NL", "a\n<i>"},
      {"skipped", "<b>x</b>", "SkipPassthru=yes", "&lt;b&gt;x&lt;/b&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CdBuilder b;
    b.PabDefinition(1).Paragraph().PabReference(1);
    CDHTMLBEGIN begin{};
    b.Struct(SIG_CD_HTMLBEGIN, begin).Text(c.text);
    b.Struct(SIG_CD_HTMLEND, begin).Text("after");
    // The result is not validated: passthrough text is copied as it stands, and some rows open an
    // i element that nothing closes.
    const std::string out = Fragment(b, c.options);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
}

// ---- field groups written back into rich text ----

TEST_F(FormRenderTest, FieldGroupsAreCopiedIntoRichText) {
  CdBuilder b;
  b.PabDefinition(1).Paragraph().PabReference(1).Text("one");
  // Two forms of a group: a field between begin and end records, and further down a bare field
  // followed directly by its extension record.
  b.Begin(SIG_CD_FIELD).Field("Bracketed").End(SIG_CD_FIELD).Text("two");
  b.Field("Plain");
  ExtField(b, 1);
  b.Text("three");
  // The records contain zero bytes, so they are passed as a view with an explicit length.
  const NOTEID id = db_->Note()
                        .RichText("Body", std::string_view(reinterpret_cast<const char*>(b.Records().data()),
                                                           b.Records().size()))
                        .Save();
  auto* item = new ZeltoRTItem(session_);
  // Put into the fixture's list before the first ASSERT, which could otherwise leave the test with
  // the item held by nobody.
  items_.push_back(item);
  ASSERT_EQ(item->Connect("", "walk.nsf", id, "Body", 0, nullptr), 0);
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(chunk, nullptr);
  render_info* owned = nullptr;
  render_info* ri = nullptr;
  ASSERT_EQ(AcquireRenderContext(session_, &owned, 0, "XHTML 1.0",
                                 "Generation=Fragment MoveStylesInline=No ForceFontFace=No ForceFontSize=No", 0,
                                 nullptr, &ri),
            0);
  std::vector<char> buffer(kRenderOutputSize, '\0');
  ri->settings.output_buffer = buffer.data();
  ri->run.streams.pos3 = buffer.data();
  // The chunk only borrows the context. The pointer is taken back before the context is released,
  // so the chunk never refers to a freed one.
  chunk->state->render = ri;
  chunk->AlterRichText(89, 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  chunk->state->render = nullptr;
  ri->settings.output_buffer = nullptr;
  ReleaseRenderContext(session_, &owned);
  ASSERT_EQ(item->Save(), 0);
  // Read back: the groups as records, the text around them as passthrough HTML.
  NOTEHANDLE note = NULLHANDLE;
  // The note is opened again after Save, so the checks look at the stored bytes and not at the
  // item in memory.
  ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
  std::string sigs;
  std::string html;
  for (const auto& v : testkit::ReadItemValues(note, "Body")) {
    // The records start behind the first two bytes of each value.
    size_t at = 2;
    while (at + 2 <= v.size()) {
      // A length shorter than its own header, or one that runs past the value, ends the loop.
      // Without the first check a length of zero would never advance.
      CdHeader h;
      if (!CdDecodeHeader(v.data() + at, v.size() - at, &h) || h.length < h.header_size || at + h.length > v.size())
        break;
      // The text of a text record starts 8 bytes in, after the header and the font.
      if (h.signature == SIG_CD_TEXT) html.append(reinterpret_cast<const char*>(v.data() + at + 8), h.length - 8);
      else if (h.signature == SIG_CD_BEGIN || h.signature == SIG_CD_END || h.signature == SIG_CD_FIELD ||
               h.signature == 0xFFB0 || h.signature == SIG_CD_HTMLBEGIN || h.signature == SIG_CD_HTMLEND)
        sigs += std::to_string(h.signature) + " ";
      // Records start at even offsets, so an odd length is rounded up: 9 moves on by 10.
      at += h.length + (h.length & 1);
    }
  }
  NotesCloseNote(note);
  const std::string bracketed = std::to_string(SIG_CD_BEGIN) + " " + std::to_string(SIG_CD_FIELD) + " " +
                                std::to_string(SIG_CD_END) + " ";
  const std::string plain = std::to_string(SIG_CD_FIELD) + " " + std::to_string(0xFFB0) + " ";
  // The passthrough block has to close directly before the group and open again directly after it,
  // or the field records would lie inside HTML.
  EXPECT_NE(sigs.find(std::to_string(SIG_CD_HTMLEND) + " " + bracketed + std::to_string(SIG_CD_HTMLBEGIN)),
            std::string::npos)
      << sigs;
  EXPECT_NE(sigs.find(std::to_string(SIG_CD_HTMLEND) + " " + plain + std::to_string(SIG_CD_HTMLBEGIN)),
            std::string::npos)
      << sigs;
  EXPECT_NE(html.find("one"), std::string::npos) << html;
  EXPECT_NE(html.find("two"), std::string::npos) << html;
  EXPECT_NE(html.find("three"), std::string::npos) << html;
  // The fields must survive as records only; an input tag here would mean that they had been
  // rendered as well.
  EXPECT_EQ(html.find("<input"), std::string::npos) << html;
}

}  // namespace
