// Hotspots rendered from records saved in a note: pop-ups, URL links and the link-data event, script anchors,
// WikiLinks, disabled-script notes and anchors re-opened after nested content.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hotspot_fixture.h"
#include "platform/formula/formula.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "render/render.h"

using testkit::CdBuilder;

namespace {

// Gives the compiled formula as the raw bytes that the tests store as hotspot data. The copy uses
// the length reported by the compiler and not a terminator, since compiled code can hold zero
// bytes, and it must be made while the handle is locked and before it is freed.
std::string Compiled(const std::string& formula) {
  DHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  EXPECT_EQ(NotesCompileFormula(formula.c_str(), static_cast<DWORD>(formula.size()), &compiled, &length, nullptr), 0);
  std::string out(static_cast<const char*>(NotesLockHandle(compiled)), length);
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  return out;
}

// A JavaScript event record and its script in one script text record.
CdBuilder& JsEvent(CdBuilder& b, uint16_t event, const std::string& script, uint16_t language = 4) {
  // The script's size is stored twice: ActionLength in the event counts the whole script, Length
  // in the text record counts the piece that follows it. With one piece the two agree;
  // DamagedHotspotRecords builds the same pair with lengths that do not. Length has 16 bits, so a
  // script passed here must stay below 65,536 bytes.
  CDEVENT e{};
  e.EventType = event;
  e.ActionType = language;
  e.ActionLength = static_cast<uint32_t>(script.size());
  b.Struct(SIG_CD_EVENT, e);
  CDBLOBPART part{};
  part.OwnerSig = SIG_CD_EVENT;
  part.Length = static_cast<uint16_t>(script.size());
  return b.Struct(SIG_CD_BLOBPART, part, script);
}

// The strings follow the structure without separators, so only the lengths tell where the class
// ends and the title starts. IdLength stays 0 here; an id would come before the class, as
// ElementAttributesOnTheAnchor lays it out.
CdBuilder& IdName(CdBuilder& b, const std::string& klass, const std::string& title) {
  CDIDNAME r{};
  r.ClassLength = static_cast<uint16_t>(klass.size());
  r.TitleLength = static_cast<uint16_t>(title.size());
  return b.Struct(SIG_CD_IDNAME, r, klass + title);
}

// Begins a hotspot with signature 0xFFAD. Callers that end it pass 0xAE to HotspotEnd, so that
// begin and end records belong to the same form.
CdBuilder& V4(CdBuilder& b, uint16_t type, uint32_t flags, const std::string& data = {}) {
  return b.HotspotBegin(type, flags, data, 0xFFAD);
}

// The callback is a plain function pointer and cannot capture anything, so the test and AnswerLink
// share these globals. A test has to set all three before it renders, or it sees what an earlier
// run left behind.
uint16_t LinkCallbackKind = 0;
const char* LinkCallbackAnswer = nullptr;
int LinkCallbackCalls = 0;
// Stands in for the application's link-data handler. Each call is counted and sets the link kind,
// but the address is handed over once and then cleared, so a render with two links gets one
// answered call followed by one unanswered call.
uint16_t AnswerLink(ZeltoRTChunk* chunk, uint16_t, const char*, uint16_t, TIMEDATE*, UNIVERSALNOTEID*,
                    UNIVERSALNOTEID*, const char*, uint16_t, const char*, uint16_t, const char*, uint16_t) {
  ++LinkCallbackCalls;
  chunk->link_kind = LinkCallbackKind;
  if (LinkCallbackAnswer != nullptr)
    chunk->SetEventRetString(1, LinkCallbackAnswer, static_cast<uint16_t>(std::strlen(LinkCallbackAnswer)));
  LinkCallbackAnswer = nullptr;  // the next link gets no answer
  return 0;
}

class HotspotTest : public HotspotRenderTest {};

TEST_F(HotspotTest, PopUps) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::string data;
    std::string options;
    std::string expected;  // "" : no abbr at all
  };
  // The line break in the tip has to appear as &#13;&#10;, because an XML parser turns a raw line
  // break in an attribute into a space. The flag 0x100000 gives the yellow background,
  // kHotspotNoBorder leaves the border out, and no flag gives the black border.
  // StandardFontTags=Yes drops the text-decoration part of the style.
  const Case cases[] = {
      {"highlighted", 0x100000, "Line one\r\nLine two", "",
       "<abbr title=\"Line one&#13;&#10;Line two\" style=\"text-decoration: none;background-color:#ffff00;\">"},
      {"no border", kHotspotNoBorder, "tip", "", "<abbr title=\"tip\" style=\"text-decoration: none;\">"},
      {"bordered", 0, "a<b", "", "<abbr title=\"a&lt;b\" style=\"text-decoration: none;border:1px solid black;\">"},
      {"standard tags", 0x100000, "tip", "StandardFontTags=Yes",
       "<abbr title=\"tip\" style=\"background-color:#ffff00;\">"},
      {"empty data", 0x100000, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CdBuilder b;
    b.Paragraph().HotspotBegin(kHotspotPopup, c.flags, c.data).Text("word").HotspotEnd();
    const std::string html = Html(b, c.options);
    // A pop-up without data has nothing to show, so no element is written, yet its text must still
    // come out; the check for the word after this branch covers both kinds of case.
    if (c.expected.empty()) {
      EXPECT_EQ(html.find("<abbr"), std::string::npos) << html;
    } else {
      EXPECT_NE(html.find(c.expected), std::string::npos) << html;
      EXPECT_EQ(Count(html, "</abbr>"), 1u) << html;
      EXPECT_LT(html.find(c.expected), html.find("word"));
      EXPECT_LT(html.find("word"), html.find("</abbr>"));
    }
    EXPECT_NE(html.find("word"), std::string::npos) << html;
    ExpectValid(b, c.options);
  }
}

// The formula joins its two strings to "computed", which is written as ordinary text in place of
// the run "stored", with no abbr around it. The second run has a font of its own, which keeps it a
// separate run from the one that is replaced.
TEST_F(HotspotTest, ComputedPopUpReplacesTheFirstRun) {
  CdBuilder b;
  b.Paragraph()
      .HotspotBegin(kHotspotPopup, kHotspotFormula | kHotspotComputed, Compiled("\"comp\" + \"uted\""))
      .Text("stored")
      .Text(" second", testkit::Font(1, 12, 1))
      .HotspotEnd();
  const std::string html = Html(b);
  EXPECT_NE(html.find("computed"), std::string::npos) << html;
  EXPECT_EQ(html.find("stored"), std::string::npos) << html;
  EXPECT_EQ(html.find("<abbr"), std::string::npos) << html;
  ExpectValid(b);
}

TEST_F(HotspotTest, UrlLinks) {
  struct Case {
    const char* name;
    std::string url;
    std::string options;
    std::string expected;
  };
  // In the second case the space becomes %20, the backslash becomes a slash, and the ampersand is
  // then escaped for the attribute as &amp;. Without URLEncodeFilenames only the attribute
  // escaping happens: the quote in the first case becomes &quot;, so the text after it stays
  // inside href and does not start a second attribute.
  const Case cases[] = {
      {"quote stays in href", "x\" onmouseover=\"y", "", "<a href=\"x&quot; onmouseover=&quot;y\">"},
      {"encoded file name", "a b\\c&d", "URLEncodeFilenames=Yes", "<a href=\"a%20b/c&amp;d\">"},
      {"plain", "http://h/p?a=1&b=2", "", "<a href=\"http://h/p?a=1&amp;b=2\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CdBuilder b;
    // The stored address ends with a zero byte that counts towards the data length, so it is
    // appended explicitly; the terminator behind c_str() is not part of the string's size.
    b.Paragraph().HotspotBegin(kHotspotLink, kHotspotURL, c.url + std::string(1, '\0'), 0xFFAD).Text("go");
    b.HotspotEnd(0xAE);
    const std::string html = Html(b, c.options);
    EXPECT_NE(html.find(c.expected), std::string::npos) << html;
    EXPECT_NE(html.find("go</span></a>"), std::string::npos) << html;
    ExpectValid(b, c.options);
  }
}

TEST_F(HotspotTest, FrameTargets) {
  struct Case {
    const char* target;
    int epub;
    int known;
  };
  // Reserved names match without regard to case (_SELF) but only as a whole (_blankx fails). Other
  // names starting with an underscore are refused, as is a name with a quote in it. A plain frame
  // name such as main is accepted in normal output and refused for EPUB, where _top still passes.
  const Case cases[] = {{"_blank", 0, 1}, {"_SELF", 0, 1}, {"_blankx", 0, 0}, {"_new", 0, 0},     {"main", 0, 1},
                        {"main", 1, 0},   {"_top", 1, 1},  {"a\"b", 0, 0},    {"my-frame_2", 0, 1}};
  render_info ri{};
  for (const Case& c : cases) {
    // Assigned and not or-ed in, so the EPUB flag of one case does not leak into the next, which
    // shares the same structure.
    ri.settings.option_flags5 = c.epub ? kOptEPubOutput : 0;
    EXPECT_EQ(IsKnownFrameTarget(&ri, c.target, std::strlen(c.target)), c.known) << c.target << " " << c.epub;
  }
  // The length decides, not the terminator: "_blank" with length 0 is an empty name and is
  // refused. A null render context is refused as well.
  EXPECT_EQ(IsKnownFrameTarget(&ri, "_blank", 0), 0);
  EXPECT_EQ(IsKnownFrameTarget(nullptr, "_blank", 6), 0);

  // A known target is written into the anchor, an unknown one is left out.
  for (const std::string target : {"_blank", "_new"}) {
    CdBuilder b;
    b.Paragraph().HotspotBegin(kHotspotLink, kHotspotURL, std::string("u") + '\0', 0xFFAD);
    CDTARGET t{};
    t.TargetLength = static_cast<uint16_t>(target.size());
    b.Struct(SIG_CD_TARGET, t, target).Text("go").HotspotEnd(0xAE);
    const std::string html = Html(b);
    if (target == "_blank") EXPECT_NE(html.find("<a href=\"u\" target=\"_blank\">"), std::string::npos) << html;
    else EXPECT_NE(html.find("<a href=\"u\">"), std::string::npos) << html;
  }
}

TEST_F(HotspotTest, LinkDataEventAnswersAreNotReused) {
  CdBuilder b;
  b.Paragraph().HotspotBegin(kHotspotLink, kHotspotURL, std::string("first") + '\0', 0xFFAD).Text("one");
  b.HotspotEnd(0xAE);
  b.Paragraph().HotspotBegin(kHotspotLink, kHotspotURL, std::string("second") + '\0', 0xFFAD).Text("two");
  b.HotspotEnd(0xAE);
  ZeltoRTItem* item = LoadItem(b.Records());
  ZeltoRTChunk* c = item->DefineChunk("Everything");
  ASSERT_NE(c, nullptr);
  // Set on the chunk before the render starts. The RaiseLinkEvent=URL option in the render call
  // below asks for the event on URL links, and the count of two shows that it was raised once for
  // each.
  c->state->link_callback = &AnswerLink;
  LinkCallbackCalls = 0;
  LinkCallbackKind = 2;
  LinkCallbackAnswer = "http://x/y";
  std::string html;
  ASSERT_EQ(RenderChunkText(c, "XHTML 1.0", "Generation=Fragment RaiseLinkEvent=URL", &html), 0);
  EXPECT_EQ(LinkCallbackCalls, 2);
  EXPECT_NE(html.find("<a href=\"http://x/y\">"), std::string::npos) << html;
  EXPECT_NE(html.find("one</span></a>"), std::string::npos) << html;
  // The second callback answered nothing: no anchor, no close tag owed.
  EXPECT_EQ(Count(html, "<a "), 1u) << html;
  EXPECT_EQ(Count(html, "</a>"), 1u) << html;
  EXPECT_NE(html.find("two"), std::string::npos) << html;
  EXPECT_EQ(html.find("second"), std::string::npos) << html;
}

// Events 1 and 5 become onclick and onmouseover on a single anchor, whose href is empty because
// the hotspot has no address. "return false;" is appended to each script, with a semicolon in
// between only where the script lacks one: "a()" becomes "a(); return false;", while "b();"
// becomes "b();return false;".
TEST_F(HotspotTest, ScriptEventsMakeOneAnchor) {
  CdBuilder b;
  b.Paragraph();
  V4(b, 2, 0x200000);
  JsEvent(b, 1, "a()");
  JsEvent(b, 5, "b();");
  JsEvent(b, 13, "loaded()");  // an anchor cannot carry onload
  b.Text("click").HotspotEnd(0xAE);
  const std::string html = Html(b);
  EXPECT_NE(html.find("<a href=\"\" onclick=\"a(); return false;\" onmouseover=\"b();return false;\">"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("loaded"), std::string::npos) << html;
  ExpectValid(b);
}

// The script's // comment ends at the line break. Written raw, the break would be read by an XML
// parser as a space, and the assignment to y and the appended return would become part of the
// comment. As &#10; it reaches the script engine as a real line break.
TEST_F(HotspotTest, ScriptLineBreaksSurviveAComment) {
  CdBuilder b;
  b.Paragraph();
  V4(b, 2, 0x200000);
  JsEvent(b, 1, "x = 1; // first\ny = \"2\"");
  b.Text("go").HotspotEnd(0xAE);
  const std::string html = Html(b);
  EXPECT_NE(html.find("onclick=\"x = 1; // first&#10;y = &quot;2&quot;; return false;\""), std::string::npos)
      << html;
}

TEST_F(HotspotTest, WikiLinks) {
  struct Case {
    const char* name;
    std::string klass;
    std::string title;
    std::string options;
    std::string expected;  // "" : no WikiLink
  };
  // The class matches when it is an initial part of "WikiLink", and the full name is what gets
  // written: "Wiki" gives class="WikiLink", "WikiLink$3" gives nothing. In the address the title
  // is form-encoded, with spaces as + and & as %26. In the script case it is escaped twice, first
  // for the JavaScript string (quote to \", slash to \/) and then for the attribute (quote to
  // &quot;).
  const Case cases[] = {
      {"plain", "WikiLink", "Big Red Dog", "",
       "<a href=\"http://wiki.example/w?t=Big+Red+Dog\" class=\"WikiLink\" target=\"_top\">"},
      {"initial part of the class", "Wiki", "A&B", "",
       "<a href=\"http://wiki.example/w?t=A%26B\" class=\"WikiLink\" target=\"_top\">"},
      {"longer class", "WikiLink$3", "Big", "", ""},
      {"script", "WikiLink", "\";alert(1)//", "UseJavaScript=Yes",
       "<a href=\"\" class=\"WikiLink\" onclick=\"var newWin = window.open(&quot;\\/\\/wiki.example\\/w?t="
       "&quot;); newWin.document.getElementsByName(&quot;Subject&quot;)[0].value = &quot;\\&quot;;alert(1)\\/\\/"
       "&quot;;; return false;\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CdBuilder b;
    b.Paragraph();
    // The hotspot's own data is a valid compiled formula that plays no part in the expected
    // output; the link comes from the class and title in the record that follows.
    V4(b, 2, kHotspotFormula, Compiled("1"));
    IdName(b, c.klass, c.title);
    b.Text("go").HotspotEnd(0xAE);
    const std::string options = "ResolveWiki='//wiki.example/w?t=' " + c.options;
    const std::string html = Html(b, options);
    if (c.expected.empty()) EXPECT_EQ(html.find("WikiLink"), std::string::npos) << html;
    else EXPECT_NE(html.find(c.expected), std::string::npos) << html;
    ExpectValid(b, options);
  }
}

TEST_F(HotspotTest, DisabledScriptNotes) {
  struct Case {
    uint32_t flags;
    int events;
    const char* note;
  };
  // The note names the language once for each event record, so two events give "JavaScript
  // JavaScript". With no events the script flag supplies the name, and with neither the note says
  // only "script". It directly follows the hotspot's text, and no anchor is written.
  const Case cases[] = {{0x200000, 2, "<i> (disabled JavaScript JavaScript script)</i>"},
                        {kHotspotScript, 0, "<i> (disabled DuderuScript script)</i>"},
                        {0, 0, "<i> (disabled script)</i>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    CdBuilder b;
    b.Paragraph();
    V4(b, 2, c.flags);
    for (int i = 0; i < c.events; ++i) JsEvent(b, 1, "f()");
    b.Text("act").HotspotEnd(0xAE);
    const std::string html = Html(b, "VamoLinks=Yes");
    EXPECT_NE(html.find(std::string("act") + c.note), std::string::npos) << html;
    EXPECT_EQ(html.find("<a "), std::string::npos) << html;
  }
}

// The link starts in one paragraph and ends in the next, so the anchor may have to be closed at
// the boundary and opened again. The number of anchors can depend on the paragraph markup, so
// opens are compared with closes and not with a fixed count. Reopening must not leave an empty
// anchor behind.
TEST_F(HotspotTest, AnchorReopenedAfterNestedContent) {
  CdBuilder b;
  b.PabDefinition(1).Paragraph().PabReference(1);
  b.HotspotBegin(kHotspotLink, kHotspotURL, std::string("u") + '\0', 0xFFAD).Text("one");
  b.Paragraph().PabReference(1).Text("two").HotspotEnd(0xAE);
  for (const std::string options : {"", "UsePTags=Yes"}) {
    SCOPED_TRACE(options);
    const std::string html = Html(b, options);
    EXPECT_EQ(Count(html, "<a href=\"u\">"), Count(html, "</a>")) << html;
    EXPECT_NE(html.find("<a href=\"u\"><span"), std::string::npos) << html;
    EXPECT_NE(html.find("two</span></a>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<a href=\"u\"></a>"), std::string::npos) << html;
    ExpectValid(b, options);
  }
}

TEST_F(HotspotTest, ReopenedTagIsTheAnchorsOwnAfterFlushes) {
  CdBuilder b;
  b.PabDefinition(1).Paragraph().PabReference(1);
  b.HotspotBegin(kHotspotLink, kHotspotURL, std::string("http://example.com/long/address") + '\0', 0xFFAD);
  for (int i = 0; i < 6; ++i) b.Paragraph().PabReference(1).Text("paragraph text number " + std::to_string(i));
  b.HotspotEnd(0xAE);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // The hook runs before rendering starts, so the small flush size and the file apply from the
  // first byte. The link's start tag is 42 characters long and six paragraphs follow it, so the
  // buffer is flushed while the link is still open, and a tag to be reopened can no longer be read
  // back from the buffer.
  const auto r = RenderWith(b.Records(), "Generation=Fragment", [&](render_info* ri) {
    ri->settings.flush_size = 80;
    ri->run.caller_file = file;
  });
  EXPECT_EQ(r.status, 0);
  // C requires repositioning between writing to a stream and reading from it. The file holds the
  // flushed output, and the result's text holds what was still in the buffer, so the text is
  // appended after the file's contents.
  std::rewind(file);
  std::string all;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) all.append(buffer, n);
  std::fclose(file);
  all += r.text;
  const size_t opens = Count(all, "<a href=\"http://example.com/long/address\">");
  EXPECT_GE(opens, 1u) << all;
  // Equal counts mean that each anchor carries the complete address; a tag reopened from
  // overwritten buffer contents would be counted here but not in opens.
  EXPECT_EQ(Count(all, "<a "), opens) << all;
  EXPECT_EQ(Count(all, "</a>"), opens) << all;
  for (int i = 0; i < 6; ++i) EXPECT_NE(all.find("paragraph text number " + std::to_string(i)), std::string::npos);
}

TEST_F(HotspotTest, DamagedHotspotRecords) {
  // A data length beyond the record, a hotspot without an end, an event whose script length is beyond its pieces.
  CdBuilder b;
  // DataLength claims 5,000 bytes while the record holds three, and the title must be just "tip".
  // The event below likewise claims 100,000 bytes and its piece 900, where only "f()" is stored.
  CDHOTSPOTBEGIN h{};
  h.Type = kHotspotPopup;
  h.DataLength = 5000;
  b.Paragraph().Struct(0xFFA9, h, "tip").Text("a").HotspotEnd();
  V4(b, 2, 0x200000);
  CDEVENT e{};
  e.EventType = 1;
  e.ActionType = 4;
  e.ActionLength = 100000;
  b.Struct(SIG_CD_EVENT, e);
  CDBLOBPART part{};
  part.Length = 900;
  b.Struct(SIG_CD_BLOBPART, part, "f()").Text("b");
  const std::string html = Html(b);
  EXPECT_NE(html.find("<abbr title=\"tip\""), std::string::npos) << html;
  EXPECT_NE(html.find("onclick=\"f(); return false;\""), std::string::npos) << html;
  // The second hotspot has no end record, so its anchor must be closed when the records run out.
  EXPECT_EQ(Count(html, "<a "), Count(html, "</a>")) << html;
}

}  // namespace

namespace {

class HotspotFormsTest : public HotspotRenderTest {};

TEST_F(HotspotFormsTest, V5HotspotsAndNotesLinks) {
  // Only an empty run, a link and a target: dropped with everything up to its end.
  CdBuilder dropped;
  // The hotspot has records inside but no visible text, so it goes as a whole, link included, and
  // rendering resumes behind its end record with "after".
  dropped.Paragraph().Text("before").HotspotBegin(0, 0, "", 0xFF7E).Record(0xFF85, std::string(4, '\0'));
  dropped.Href(1, "http://gone").Struct(SIG_CD_TARGET, CDTARGET{}).HotspotEnd(0xAE).Text("after");
  std::string html = Html(dropped);
  EXPECT_EQ(html.find("gone"), std::string::npos) << html;
  EXPECT_EQ(html.find("<a "), std::string::npos) << html;
  EXPECT_NE(html.find("after"), std::string::npos) << html;

  // With text: the link record inside gives the anchor.
  CdBuilder v5;
  v5.Paragraph().HotspotBegin(0, 0, "", 0xFF7E).Href(1, "http://h/a b").Text("text").HotspotEnd(0xAE);
  html = Html(v5);
  // The space in the address is kept as it is, since URLEncodeFilenames is not set; UrlLinks shows
  // the encoded form.
  EXPECT_NE(html.find("<a href=\"http://h/a b\">"), std::string::npos) << html;
  EXPECT_NE(html.find("text</span></a>"), std::string::npos) << html;
  ExpectValid(v5);

  // A Notes link hotspot: the link record inside, the text runs as its content, "</a>" at its end.
  CdBuilder notes;
  notes.Paragraph();
  V4(notes, kHotspotLink, kHotspotNotesLink);
  // The link record's text becomes the anchor's title, and the href is the value of
  // LinkURLDirectory. "plain" stands behind the end record, so the anchor must already be closed
  // before it.
  notes.Link(3, "to the note").Text("linked").HotspotEnd(0xAE).Text("plain");
  html = Html(notes, "LinkURLDirectory=/");
  EXPECT_NE(html.find("<a href=\"/\" title=\"to the note\">"), std::string::npos) << html;
  EXPECT_NE(html.find("linked</span></a>"), std::string::npos) << html;
  EXPECT_EQ(Count(html, "</a>"), 1u) << html;
  ExpectValid(notes, "LinkURLDirectory=/");
}

TEST_F(HotspotFormsTest, LongAddressesAndTexts) {
  const std::string url = "http://h/" + std::string(10000, 'u');
  const std::string tip(20000, 't');
  CdBuilder b;
  b.Paragraph().HotspotBegin(kHotspotLink, kHotspotURL, url + '\0', 0xFFAD).Text("go").HotspotEnd(0xAE);
  b.Paragraph().HotspotBegin(kHotspotPopup, 0, tip).Text("tip").HotspotEnd();
  const std::string html = Html(b);
  EXPECT_NE(html.find("<a href=\"" + url.substr(0, 4095) + "\">"), std::string::npos);
  EXPECT_NE(html.find("<abbr title=\"" + tip + "\""), std::string::npos);
}

}  // namespace

namespace {

class HotspotAttributesTest : public HotspotRenderTest {};

TEST_F(HotspotAttributesTest, ElementAttributesOnTheAnchor) {
  CdBuilder b;
  b.Paragraph().HotspotBegin(kHotspotLink, kHotspotURL, std::string("u") + '\0', 0xFFAD);
  CDIDNAME r{};
  const std::string id = "x1", klass = "c", title = "t\"q";
  r.IdLength = static_cast<uint16_t>(id.size());
  r.ClassLength = static_cast<uint16_t>(klass.size());
  r.TitleLength = static_cast<uint16_t>(title.size());
  // The three strings are joined in the order id, class, title, and the lengths 2, 1 and 3 split
  // "x1ct"q" again. The anchor carries them after href in the same order, with the title's quote
  // escaped.
  b.Struct(SIG_CD_IDNAME, r, id + klass + title).Text("go").HotspotEnd(0xAE);
  const std::string html = Html(b);
  EXPECT_NE(html.find("<a href=\"u\" id=\"x1\" class=\"c\" title=\"t&quot;q\">"), std::string::npos) << html;
  ExpectValid(b);
}

}  // namespace
