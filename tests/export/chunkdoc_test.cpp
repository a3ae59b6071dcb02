// The chunk document driver and the chunk export entry points, on notes saved to the store and read back: the
// frame of each document kind, the thread map of a collection export, GenerateHTML, GenerateHTMLToMime with its
// spill attachment, GenerateHTMLToEPub, and the pass-thru marking of delimited text.
#include <sys/stat.h>
#include <dirent.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "export/chunkdoc.h"
#include "export/hooks.h"
#include "export_fixture.h"
#include "media/zipstorage.h"
#include "platform/records/cdrecords.h"
#include "platform/store/objects.h"
#include "platform/store/store_host.h"
#include "render/hooks.h"
#include "render/outputstage.h"
#include "testkit/scratchdir.h"
#include "render/render.h"
#include "richtext/cdlist.h"
#include "platform/host.h"
#include "testkit/gifread.h"
#include "testkit/validator.h"
#include "testkit/shell.h"

namespace {

using exporttest::ExportTest;
using testkit::CdBuilder;

// Gives the local date in the form the rendered document's comment carries. tm counts months from
// 0 and years from 1900, so tm_mon 0 prints as 01 and tm_year 100 as 2000.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char b[40];
  std::snprintf(b, sizeof b, "%02d/%02d/%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  return b;
}

// The output with the date of `day` where a render that crossed midnight wrote the next day's.
std::string OnDay(std::string out, const std::string& day) {
  // Read again after the render: if it still equals the day the expectations were built with, the
  // output passes through untouched. Otherwise each occurrence of the new date is replaced, and
  // the search resumes behind the replacement.
  const std::string now = Today();
  if (now != day)
    for (size_t at = out.find(now); at != std::string::npos; at = out.find(now, at + day.size()))
      out.replace(at, now.size(), day);
  return out;
}

// compare clips its range to the length of s, so a text shorter than the prefix is simply unequal.
// An empty prefix matches every text, which the case tables use for "not checked".
bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
// The length test has to come first: with a suffix longer than s the unsigned subtraction would
// wrap around and compare would throw.
bool EndsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}
// The search goes on one character after the start of each match, so overlapping matches count
// too: "aa" occurs twice in "aaa". The text looked for must not be empty, since that matches at
// every position.
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

class ChunkDocTest : public ExportTest {
 protected:
  // Renders without a file and hands the result back as a string. A test that has to see the
  // returned pointer itself, such as an expected null, calls GenerateHTML directly. The extra
  // definition goes in as the first argument.
  std::string Generate(ZeltoRTChunk* chunk, const char* kind, const char* options, const char* extra = "") {
    return Take(session_.get(), chunk->GenerateHTML(extra, kind, options, 0, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr));
  }
};

TEST_F(ChunkDocTest, FrameOfEachKind) {
  ZeltoRTItem* item = Open(Store(CdBuilder().Text("Hello")));
  const std::string html401 = "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">";
  // Taken once before the renders because the expected strings below are built from it; OnDay
  // later maps the output back to this day.
  const std::string day = Today();
  const std::string xhtml10 =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
  // An XML declaration is expected for iso-8859-1 but not for UTF-8. ABSTRACT is expected for a
  // chunk narrower than the whole item, with the single quotes of its definition turned into
  // escaped double quotes, and must be absent in the first two rows, which render Everything. An
  // empty Doctype option drops the doctype.
  const struct {
    const char* definition;
    const char* kind;
    const char* options;
    std::string starts;
    std::string ends;
    std::string has;
    std::string lacks;
    // 0 leaves the validators out, for plain text, pass-thru and fragments, which are no complete
    // documents, and for the row that removes its own doctype.
    int validate;  // 1 HTML 4.01, 2 XHTML 1.0
  } cases[] = {
      {"Everything", "HTML", "Generation=Document", html401 + "<html lang=\"en\"><!-- Zelto, " + day + " --><head><title>", "</html>",
       "Hello", "ABSTRACT", 1},
      {"Everything", "XHTML", "Generation=Document Charset='iso-8859-1'",
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>" + xhtml10 + "<html xmlns=", "</html>",
       "<meta http-equiv=\"content-type\" content=\"text/html; charset=iso-8859-1\" />", "ABSTRACT", 2},
      {"Everything", "XHTML", "Generation=Document Charset='UTF-8'", xhtml10 + "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">",
       "</html>", "", "<?xml", 2},
      {"Everything", "XHTML 1.0", "Generation=Document LanguageAbbrev='de' Title='A <b> & c'", xhtml10, "</html>",
       "lang=\"de\"><!-- Zelto, " + day + " --><head><title>A &lt;b&gt; &amp; c</title>", "", 2},
      {"Everything", "Plain Text", "Preface='<<' Postscript='>>'", "<<", ">>", "Hello", "<html", 0},
      {"Everything", "Passthrough", "", "", "Hello", "", "<", 0},
      {"Everything", "HTML", "Generation=Fragment Capsule='x:y'", "", "</div>", "Hello", "<head", 0},
      {"Everything", "XHTML", "Generation=Document BaseHREF='http://h/a b'", "", "</html>", "<base href=\"http://h/a b\" />", "", 2},
      {"Everything", "HTML", "Generation=Document BaseHREF='http://h/'", "", "</html>", "<base href=\"http://h/\">", "", 1},
      {"Text 'Hello' 1", "HTML", "Generation=Document", "", "</html>",
       "<meta name=\"ABSTRACT\" content=\"Text &quot;Hello&quot; 1\">", "", 1},
      {"Everything", "HTML", "Generation=Document Doctype='' OpeningTag='<html>' HeadTag='<head><title>t</title>'", "<html><head><title>t</title>",
       "</html>", "", "<!--", 0},
  };
  // The frame is the driver's alone: GenerateHTML and RenderChunkText (streaming into a string) give the same.
  for (const bool streamed : {false, true}) {
    for (const auto& c : cases) {
      // A new chunk for each run, so status and any state kept on the chunk come from this render
      // alone.
      ZeltoRTChunk* chunk = item->DefineChunk(c.definition);
      ASSERT_NE(chunk, nullptr);
      std::string out;
      if (streamed) EXPECT_EQ(RenderChunkText(chunk, c.kind, c.options, &out), 0);
      else out = Generate(chunk, c.kind, c.options);
      out = OnDay(out, day);
      // Puts the mode, the options and the whole output into the message of a failed check below;
      // without it a failure would not tell which row it belongs to.
      SCOPED_TRACE(std::string(streamed ? "RenderChunkText " : "GenerateHTML ") + c.kind + " " + c.options + "\n" +
                   out);
      EXPECT_EQ(chunk->status, 0);
      EXPECT_TRUE(StartsWith(out, c.starts));
      EXPECT_TRUE(EndsWith(out, c.ends));
      if (!c.has.empty()) {
        EXPECT_NE(out.find(c.has), std::string::npos);
      }
      // The test for empty is needed here: an empty string is found at position 0 of every text,
      // so a row that leaves this column blank would fail.
      if (!c.lacks.empty()) {
        EXPECT_EQ(out.find(c.lacks), std::string::npos);
      }
      if (c.validate == 1) {
        const auto v = testkit::ValidateHtml401(out);
        EXPECT_TRUE(v.valid) << v.messages;
      } else if (c.validate == 2) {
        const auto v = testkit::ValidateXhtml10(out);
        EXPECT_TRUE(v.valid) << v.messages;
      }
    }
  }
  // With an extra definition, the ABSTRACT names it (quotes kept inside the attribute).
  const std::string extra = Generate(item->DefineChunk("Everything"), "XHTML", "Generation=Document", "Text \"Hello\" 1");
  // Everything by itself writes no ABSTRACT, as the first rows above check, so this tag can come
  // only from the extra definition. Its double quotes must arrive as &quot; or they would end the
  // attribute early.
  EXPECT_NE(extra.find("<meta name=\"ABSTRACT\" content=\"Text &quot;Hello&quot; 1\" />"), std::string::npos) << extra;
  EXPECT_TRUE(testkit::ValidateXhtml10(extra).valid);
}

// ---- thread map ----

struct StandInEntry {
  threadmapentry_info info;
  // Owns the characters that the entry's title pointer refers to. The pointer is set in NextEntry,
  // not when the list is built, because growing the vector moves the strings and would leave it
  // dangling.
  std::string title;
};
// The hook is a plain function pointer and can carry no state of its own, so the list reaches it
// through this global. It is valid between SetUp and TearDown of ThreadMapTest.
std::vector<StandInEntry>* g_entries = nullptr;

// Walks the list for the renderer. A null cursor starts at the first entry, and each returned
// pointer serves as the cursor of the next call: its distance from the start of the list plus one
// is the next index. With six entries, a cursor on index 5 gives 6, so the answer is null and the
// entry stays untouched. The list must not grow during a walk, since that would invalidate the
// cursor.
const void* NextEntry(void*, const void* cursor, threadmapentry_info* entry) {
  size_t i = cursor == nullptr ? 0 : static_cast<const StandInEntry*>(cursor) - g_entries->data() + 1;
  if (i >= g_entries->size()) return nullptr;
  *entry = (*g_entries)[i].info;
  // Has to follow the copy of info, which would otherwise overwrite the title pointer.
  entry->title = (*g_entries)[i].title.c_str();
  return &(*g_entries)[i];
}

// Renders a document as part of a collection that exists only as a vector. Two process-wide hooks
// are replaced for each test, and the previous functions are kept in the fixture to be put back
// afterwards.
class ThreadMapTest : public ChunkDocTest {
 protected:
  void SetUp() override {
    ChunkDocTest::SetUp();
    saved_next_entry_ = export_hooks.collection_next_entry;
    export_hooks.collection_next_entry = &NextEntry;
    // The stand-in list is no collection object: the renderer asks it for no text callback.
    saved_has_text_callback_ = render_hooks.collection_has_text_callback;
    // The lambda captures nothing, which is what lets it convert to the hook's plain function
    // pointer.
    render_hooks.collection_has_text_callback = [](void*) { return 0; };
    // One root at indent 0 and five replies at indent 1. The differing ids make each link
    // recognisable, and the root's title holds markup characters so that escaping shows in the
    // output.
    for (int i = 0; i < 6; ++i) {
      StandInEntry e{};
      e.info.document = 1;
      e.info.indent = i == 0 ? 0 : 1;
      e.info.unid.File.Innards[0] = 0x100 + i;
      e.info.unid.Note.Innards[0] = 0x200 + i;
      e.title = i == 0 ? "Root <b>&" : "Reply " + std::to_string(i);
      entries_.push_back(e);
    }
    g_entries = &entries_;
  }
  void TearDown() override {
    // The hooks outlive the fixture. Left in place, they would make later tests walk a list whose
    // vector is gone.
    export_hooks.collection_next_entry = saved_next_entry_;
    render_hooks.collection_has_text_callback = saved_has_text_callback_;
    g_entries = nullptr;
    ChunkDocTest::TearDown();
  }
  // Renders a one-line document as the entry with index current of the thread. An index past the
  // end stands for a document that the collection does not hold.
  std::string Render(const std::string& options, size_t current) {
    ZeltoRTItem* item = Open(Store(CdBuilder().Text("Body text")));
    ZeltoRTChunk* everything = item->DefineChunk("Everything");
    ORIGINATORID oid{};
    // An originator id begins with the same File and Note parts as a universal note id, so copying
    // the shorter structure over its head gives the document the identity of the chosen entry.
    std::memcpy(&oid, &entries_[current < entries_.size() ? current : 0].info.unid, sizeof(UNIVERSALNOTEID));
    // The entries use 0x100 to 0x105 here, so this value matches none of them. Without it the
    // fallback copy above would make the document the root.
    if (current >= entries_.size()) oid.File.Innards[0] = 0xDEAD;
    std::vector<char> buffer(65000, '\0');
    // Goes in as the capacity of the buffer and comes back as the length of the text, which is why
    // the result is cut to size rather than to the vector's length.
    uint32_t size = static_cast<uint32_t>(buffer.size());
    char name[64];
    int32_t icons[4] = {0, 0, 0, 0};
    int32_t collapse = 0;
    // The vector's address only fills the place of a collection pointer. Both replaced hooks
    // ignore it, and it must not be used as a real collection object.
    auto* collection = reinterpret_cast<ZeltoCollection*>(&entries_);
    everything->GenerateHTMLToMime(0, 0, "XHTML", options.c_str(), 0, buffer.data(), &size, 0, name, nullptr,
                                           nullptr, collection, nullptr, nullptr, icons, &collapse, nullptr, &oid, 1);
    EXPECT_EQ(everything->status, 0);
    return std::string(buffer.data(), size);
  }
  std::vector<StandInEntry> entries_;
  decltype(exporthooks_info::collection_next_entry) saved_next_entry_ = nullptr;
  int (*saved_has_text_callback_)(void*) = nullptr;
};

TEST_F(ThreadMapTest, DepthWindowMarksAndEscapes) {
  const std::string two = Render("Generation=Document Threadmap='2'", 0);
  // A window of 2 around the root links three of the six entries, the root among them. All ids
  // start with zeros, so this prefix picks out the thread links from any others.
  EXPECT_EQ(Count(two, "<a href=\"0000"), 3u) << two;
  EXPECT_NE(two.find("Root &lt;b&gt;&amp;&nbsp;&lt;&lt;&lt;</a>"), std::string::npos) << two;
  // Only the current document carries the mark. As Count also sees overlapping matches, a fourth
  // bracket in the run would raise the count to 2.
  EXPECT_EQ(Count(two, "&lt;&lt;&lt;"), 1u);
  // The name is 32 hexadecimal digits, 16 for File and then 16 for Note, each with the high half
  // first. Innards[0] is the low half, so 0x100 and 0x200 end up at the end of their parts.
  EXPECT_NE(two.find("<a href=\"00000000000001000000000000000200.html\">"), std::string::npos) << two;
  EXPECT_NE(two.find("</span><hr style='width:100%' /><br /></div>"), std::string::npos);
  EXPECT_TRUE(testkit::ValidateXhtml10(two).valid) << testkit::ValidateXhtml10(two).messages << two;

  // The full map links all six entries whatever their distance from the current one, and
  // UseXMLEntities changes the blank before the mark from &nbsp; to &#160;.
  const std::string full = Render("Generation=Document Threadmap='Full' UseXMLEntities=Yes", 3);
  EXPECT_EQ(Count(full, "<a href=\"0000"), 6u) << full;
  EXPECT_NE(full.find("Reply 3&#160;&lt;&lt;&lt;</a>"), std::string::npos) << full;

  // A document outside the collection still gets the frame of the map, but the span stays empty
  // and no link is written.
  const std::string outside = Render("Generation=Document Threadmap='Full'", 99);
  EXPECT_EQ(Count(outside, "<a href=\"0000"), 0u);
  EXPECT_NE(outside.find("<div><br /><hr style='width:100%' /><span style='font-size: "), std::string::npos);
  EXPECT_NE(outside.find(", sans-serif;'></span></div>"), std::string::npos) << outside;
}

TEST_F(ThreadMapTest, TableOfContentsIconIsAGif) {
  const std::string base = DataDir() + "/book";
  const std::string out = Render("Generation=Document Threadmap='Full' IncludeTOC=Yes BasePathname='" + base + "'", 0);
  // The link is relative while the picture is written below BasePathname, so the two must agree on
  // "icons/tocicon.gif". The size read from the file is then held against the 16 by 16 of the tag.
  EXPECT_NE(out.find("<img src=\"icons/tocicon.gif\" height=\"16\" width=\"16\""), std::string::npos) << out;
  const testkit::GifPicture gif = testkit::ReadGif(ReadFile(base + "/icons/tocicon.gif"));
  EXPECT_TRUE(gif.ok);
  EXPECT_EQ(gif.width, 16);
  EXPECT_EQ(gif.height, 16);
}

// ---- GenerateHTML ----

TEST_F(ChunkDocTest, EmptyChunkGivesTheSmallDocumentOrNothing) {
  ZeltoRTItem* item = Open(Store(CdBuilder()));
  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(chunk, nullptr);
  const std::string html = Generate(chunk, "HTML", "Generation=Document");
  EXPECT_TRUE(StartsWith(html, "<!DOCTYPE html")) << html;
  EXPECT_TRUE(EndsWith(html, "</html>")) << html;
  EXPECT_TRUE(testkit::ValidateHtml401(html).valid) << testkit::ValidateHtml401(html).messages << html;
  // Called directly because the pointer matters: an empty chunk as plain text answers null with
  // status 0, so a null result alone does not mean a failure.
  char* plain = chunk->GenerateHTML("", "Plain Text", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(plain, nullptr);
  EXPECT_EQ(chunk->status, 0);
  // The same through RenderChunkText, whose output streams.
  for (const char* kind : {"HTML", "XHTML"}) {
    std::string streamed;
    EXPECT_EQ(RenderChunkText(chunk, kind, "Generation=Document", &streamed), 0);
    // The first letter tells the two kinds of this loop apart.
    const auto v = kind[0] == 'H' ? testkit::ValidateHtml401(streamed) : testkit::ValidateXhtml10(streamed);
    EXPECT_TRUE(v.valid) << v.messages << streamed;
  }
  // Filled beforehand so that the check below proves the render cleared the string; an empty one
  // would pass even if it were never touched.
  std::string none = "x";
  EXPECT_EQ(RenderChunkText(chunk, "Plain Text", "", &none), 0);
  EXPECT_EQ(none, "");
}

// A wiki link of a saved document resolves through the agent (or with JavaScript the form) of its own database,
// the form being "Form=" or the note's "Form" item; "ResolveWiki=" names another resolver. Each of two documents
// rendered one after the other gets its own.
TEST_F(ChunkDocTest, WikiLinksResolveThroughTheDocumentsDatabase) {
  // Builds a document with a single wiki link. The class name and the title lie in the record
  // without a separator, and the two lengths split them: 8 for "WikiLink", the rest for the page
  // title.
  auto wiki = [](const char* title) {
    CdBuilder b;
    CDIDNAME id{};
    id.ClassLength = 8;
    id.TitleLength = static_cast<uint16_t>(std::strlen(title));
    b.Paragraph().HotspotBegin(2, kHotspotFormula, "", 0xFFAD).Struct(SIG_CD_IDNAME, id, std::string("WikiLink") + title);
    b.Text("go").HotspotEnd(0xAE);
    return b;
  };
  ZeltoRTItem* memo = Open(Store(wiki("Big Dog"), [](testkit::NoteBuilder& n) { n.Text("Form", "Memo\\Old Form"); }));
  ZeltoRTItem* bare = Open(Store(wiki("Cat")));
  // The last part of the database path with a slash before it. Should the path hold no slash,
  // rfind gives npos, adding one wraps to 0 and the whole path is taken.
  const std::string db = "/" + std::string(memo->database_path).substr(std::string(memo->database_path).rfind('/') + 1);
  // The rows switch between the two documents so that a form remembered from the previous render
  // would show. In the form name a backslash becomes a slash and a blank %20, while a blank in the
  // page title becomes a plus sign. The note without a Form item falls back to "Document", and
  // ResolveWiki replaces everything before the title.
  const struct {
    ZeltoRTItem* item;
    const char* options;
    std::string href;
  } cases[] = {
      {memo, "", "http:" + db + "/ResolveWikiLink?OpenAgent&amp;Form=Memo/Old%20Form&amp;WikiText=Big+Dog"},
      {bare, "", "http:" + db + "/ResolveWikiLink?OpenAgent&amp;Form=Document&amp;WikiText=Cat"},
      {memo, "Form='A&B'", "http:" + db + "/ResolveWikiLink?OpenAgent&amp;Form=A%26B&amp;WikiText=Big+Dog"},
      {bare, "ResolveWiki='//wiki.example/w?t='", "http://wiki.example/w?t=Cat"},
  };
  for (const auto& c : cases) {
    for (const char* kind : {"XHTML", "HTML"}) {
      const std::string options = std::string("Generation=Document ") + c.options;
      const std::string html = Generate(c.item->DefineChunk("Everything"), kind, options.c_str());
      SCOPED_TRACE(std::string(kind) + " " + options + "\n" + html);
      EXPECT_NE(html.find("<a href=\"" + c.href + "\" class=\"WikiLink\""), std::string::npos);
      const auto v = kind[0] == 'H' ? testkit::ValidateHtml401(html) : testkit::ValidateXhtml10(html);
      EXPECT_TRUE(v.valid) << v.messages;
    }
  }
  const std::string script = Generate(memo->DefineChunk("Everything"), "XHTML", "Generation=Document UseJavaScript=Yes");
  // Inside the script every slash is written with a backslash before it, and the quotes are
  // entities because the script sits in an attribute. substr(1) drops the slash of db, which is
  // spelled out in its escaped form.
  EXPECT_NE(script.find("window.open(&quot;\\/" + db.substr(1) + "\\/Memo\\/Old%20Form?OpenForm&quot;)"),
            std::string::npos)
      << script;
}

TEST_F(ChunkDocTest, CachedContextKeepsTheFirstSettings) {
  ZeltoRTItem* item = Open(Store(CdBuilder().Text("Hello")));
  ZeltoRTChunk* everything = item->DefineChunk("Everything");
  const std::string first = Generate(everything, "HTML",
                                     "Generation=Document CacheContext=Yes StandardFontTags=Yes HeadTag='<head><meta name=\"a\" content=\"1\">'");
  // This call asks for StandardFontTags=No, yet the font tags stay because that setting comes from
  // the cached context. The head tag is still taken from the new options, so caching must not
  // freeze it.
  const std::string second =
      Generate(everything, "HTML", "StandardFontTags=No HeadTag='<head><meta name=\"b\" content=\"2\">'");
  EXPECT_NE(first.find("<font"), std::string::npos) << first;
  EXPECT_NE(second.find("<font"), std::string::npos) << second;
  EXPECT_NE(first.find("name=\"a\""), std::string::npos);
  EXPECT_NE(second.find("name=\"b\""), std::string::npos) << second;
  EXPECT_EQ(second.find("name=\"a\""), std::string::npos);
  // The context hangs on the session's globals, not on the chunk, and is still held after the
  // second render.
  EXPECT_NE(session_->globals->cached_render, nullptr);
}

TEST_F(ChunkDocTest, OutputFillingTheWholeBufferComesBackWhole) {
  // The size of a paragraph's HTML, to fill the 65,406-byte output up to its last byte with a postscript.
  auto size = [&](int paragraphs) {
    ZeltoRTItem* item = Open(Store(Paragraphs(paragraphs, 40)));
    return Generate(item->DefineChunk("Everything"), "XHTML", "Generation=Document").size();
  };
  // Two sample sizes separate the fixed frame from the cost of a paragraph: the difference between
  // 20 and 10 paragraphs, divided by 10.
  const size_t ten = size(10);
  const size_t each = (size(20) - ten) / 10;
  // Aims at about 63,000 bytes, leaving the rest to the postscript. If ten paragraphs gave 1,500
  // bytes and each further one 100, this would make 10 + 615 = 625 paragraphs.
  ZeltoRTItem* item = Open(Store(Paragraphs(static_cast<int>(10 + (63000 - ten) / each), 40)));
  ZeltoRTChunk* everything = item->DefineChunk("Everything");
  const std::string body = Generate(everything, "XHTML", "Generation=Document");
  ASSERT_EQ(everything->status, 0);
  // 65,405 is the buffer's 65,406 bytes less the terminating zero. The two bounds keep the
  // postscript between 1 and 4,094 characters; if the body's size drifts out of that range, the
  // test stops here instead of testing another case.
  ASSERT_LT(body.size(), 65405u);
  ASSERT_GT(body.size() + 4095, 65405u);
  const std::string tail(65405 - body.size(), 'z');
  const std::string whole = Generate(everything, "XHTML", ("Generation=Document Postscript='" + tail + "'").c_str());
  EXPECT_EQ(everything->status, 0);
  EXPECT_EQ(whole.size(), 65405u);
  EXPECT_EQ(whole, body + tail);
}

TEST_F(ChunkDocTest, FileGetsTheDocumentAndAFailedWriteAnswersAnError) {
  // Streamed into a file, the document (followed by the text that comes back) is the one given whole without a
  // file. Into a file whose writes fail, the render answers ERR_IO: also when every piece fits the stream's buffer
  // and only the flush at the end fails. The larger item is written in several pieces (and still fits the buffer
  // of a render without a file).
  for (const int paragraphs : {1, 500}) {
    SCOPED_TRACE(paragraphs);
    ZeltoRTChunk* everything = Open(Store(Paragraphs(paragraphs, 40)))->DefineChunk("Everything");
    const std::string whole = Generate(everything, "XHTML", "Generation=Document");
    ASSERT_EQ(everything->status, 0);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // With a file given, the returned text is just the part that was not streamed, so neither half
    // is the document by itself.
    const std::string rest = Take(session_.get(), everything->GenerateHTML("", "XHTML", "Generation=Document", 0,
                                                                          nullptr, f, nullptr, nullptr, nullptr));
    EXPECT_EQ(everything->status, 0);
    // The position after the render is the number of bytes written, so it has to be read before
    // rewind sets it back to 0.
    std::string written(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(written.data(), 1, written.size(), f), written.size());
    std::fclose(f);
    // Makes sure the large case really streams. If nearly all of it came back as the returned
    // text, the comparison below would still succeed.
    EXPECT_GT(written.size(), paragraphs == 1 ? 0u : 30000u);
    EXPECT_TRUE(written + rest == whole);
    // This Linux device opens normally and refuses every write for lack of space, so the error can
    // first appear when buffered bytes are flushed.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    Take(session_.get(), everything->GenerateHTML("", "XHTML", "Generation=Document", 0, nullptr, full, nullptr,
                                                  nullptr, nullptr));
    EXPECT_EQ(everything->status, ERR_IO);
    std::fclose(full);
  }
}

TEST_F(ChunkDocTest, PoolFailureGivesNullAnd263) {
  ZeltoRTItem* item = Open(Store(CdBuilder().Text("Hello")));
  ZeltoRTChunk* everything = item->DefineChunk("Everything");
  // Set after the chunk is defined, so that the failing allocation falls into the render and not
  // into the set-up. It is switched off again right after the call, before anything else
  // allocates.
  HostFailNextAllocations(1);
  char* text = everything->GenerateHTML("", "HTML", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  HostFailNextAllocations(0);
  EXPECT_EQ(Take(session_.get(), text), "");
  EXPECT_EQ(everything->status, 263);
}

// ---- GenerateHTMLToMime ----

class MimeSpillTest : public ChunkDocTest {
 protected:
  // Skipping names that start with a dot leaves out the folder's own two entries, and hidden files
  // as well. A folder that cannot be opened counts as 0, which is why the test first asserts that
  // it was created.
  static int FilesIn(const char* folder) {
    int n = 0;
    if (DIR* d = opendir(folder)) {
      while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  }
};

TEST_F(MimeSpillTest, SmallBufferSpillsIntoAnAttachmentEqualToTheText) {
  const NOTEID id = Store(Paragraphs(30, 40));
  ZeltoRTItem* item = Open(id);
  ZeltoRTChunk* everything = item->DefineChunk("Everything");
  // The spill is made in memory: no file appears in the temporary folder.
  const std::string tmp = PathIn("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  // Makes the new, empty folder the temporary one while scope lives, so any file found there must
  // come from the renders below.
  testkit::ScopedTmpDir scope(tmp);
  int32_t icons[4] = {0, 0, 0, 0};
  int32_t collapse = 0;
  // The whole text, in a buffer that holds it.
  std::vector<char> big(65000, '\0');
  uint32_t bigSize = static_cast<uint32_t>(big.size());
  char none[64];
  everything->GenerateHTMLToMime(0, 1, "HTML", "", 0, big.data(), &bigSize, 0, none, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, icons, &collapse, nullptr, nullptr, 0);
  ASSERT_EQ(everything->status, 0);
  // An empty name says that the text is in the buffer; a name says that it went into an
  // attachment.
  EXPECT_EQ(none[0], '\0');
  std::string expected(big.data(), bigSize);
  // The text has to exceed the 1,000 bytes offered below, or the second render would have no
  // reason to spill.
  ASSERT_GT(expected.size(), 1000u);
  // The pieces of a spill are wrapped one by one, so line ends fall elsewhere: compared without them.
  auto flat = [](std::string t) {
    t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '\r' || c == '\n'; }), t.end());
    return t;
  };

  // Sixteen more bytes than the size that is announced, filled with a known character, so that a
  // write past the end shows up.
  std::vector<char> small(1000 + 16, '#');
  uint32_t size = 1000;
  char name[64];
  std::memset(name, 'q', sizeof name);
  everything->GenerateHTMLToMime(0, 1, "HTML", "OutputToEvent=400", 0, small.data(), &size, 0, name, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, icons, &collapse, nullptr, nullptr, 0);
  EXPECT_EQ(everything->status, 0);
  EXPECT_EQ(std::string(small.data() + 1000, 16), std::string(16, '#'));  // never written past
  ASSERT_NE(name[0], '\0');
  EXPECT_EQ(FilesIn(tmp.c_str()), 0);
  NotesBlockRef ref{};
  ASSERT_EQ(NotesUpdateNote(item->note, 0), 0);
  // The attachment is reached through the note's first $FILE item, so the note must not carry
  // another one before it.
  ASSERT_EQ(NotesGetItemInfo(item->note, "$FILE", &ref, nullptr, nullptr, nullptr), 0);
  const std::string path = PathIn("spill.htm");
  ASSERT_EQ(NotesExtractFile(item->note, ref, path.c_str(), nullptr), 0);
  EXPECT_EQ(flat(ReadFile(path)), flat(expected));

  // An attachment that fails: 257, no name, no file left behind.
  PlatformFailObjectWriteAfter(0);
  // The previous call used size for its answer, so the capacity has to be set again before the
  // buffer is offered a second time.
  size = 1000;
  // Filled with a letter so that the empty name expected below must have been written by the
  // failing call.
  std::memset(name, 'q', sizeof name);
  everything->GenerateHTMLToMime(0, 1, "HTML", "OutputToEvent=400", 0, small.data(), &size, 0, name, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, icons, &collapse, nullptr, nullptr, 0);
  PlatformFailObjectWriteAfter(kNoWriteFailure);
  EXPECT_EQ(everything->status, 257);
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(FilesIn(tmp.c_str()), 0);
}

// ---- GenerateHTMLToEPub ----

TEST_F(ChunkDocTest, EPubChapterIsAValidZipEntry) {
  // The byte 0x82 is the accented e in the stored text's character set and has to come out as
  // &#233;; the ampersand and the angle brackets test the escaping next to it.
  ZeltoRTItem* item = Open(Store(Paragraphs(30, 50).Text(" caf\x82 & <x>")));
  ZeltoRTChunk* everything = item->DefineChunk("Everything");
  zipstorage zip(session_.get());
  ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  int32_t icons[4] = {0, 0, 0, 0};
  int32_t collapse = 0;
  char* result = everything->GenerateHTMLToEPub(&zip, "OEBPS/ch1.xhtml", "Generation=Document", 0, nullptr, nullptr, nullptr,
                                                         nullptr, icons, &collapse, nullptr, nullptr, 1);
  ASSERT_NE(result, nullptr);
  // The chapter went into the archive, so the text handed back is empty but not null.
  EXPECT_STREQ(result, "");
  EXPECT_EQ(everything->status, 0);
  // Zip readers find the entries through the directory at the end of an archive, so the writer has
  // to be closed before the buffer is saved as a file.
  ASSERT_EQ(ZipCloseWriter(&zip), 0);
  const std::string archive = WriteFile("book.zip", std::string(reinterpret_cast<char*>(zip.buffer), zip.used));
  EXPECT_EQ(testkit::System(("unzip -tq " + archive + " > /dev/null").c_str()), 0);
  const std::string dir = PathIn("unzipped");
  ASSERT_EQ(testkit::System(("unzip -q -o " + archive + " -d " + dir).c_str()), 0);
  const std::string chapter = ReadFile(dir + "/OEBPS/ch1.xhtml");
  // A chapter starts with an XML declaration for utf-8 and goes straight on to the html element,
  // without the doctype that the XHTML documents above carry.
  EXPECT_TRUE(StartsWith(chapter, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><!-- Zelto, "))
      << chapter.substr(0, 300);
  EXPECT_NE(chapter.find(" caf&#233; &amp; &lt;x&gt;"), std::string::npos) << chapter.substr(chapter.size() - 400);
  // The note has no title: a book's chapter may not have an empty one, it takes its entry's name.
  EXPECT_NE(chapter.find("<title>ch1</title>"), std::string::npos) << chapter.substr(0, 300);
  // Checks that the chapter is well-formed XML, with network access turned off. Like the unzip
  // calls, this needs the tool to be installed.
  EXPECT_EQ(testkit::System(("xmllint --noout --nonet " + dir + "/OEBPS/ch1.xhtml").c_str()), 0);
}

// ---- pass-thru marking ----

TEST_F(ChunkDocTest, MarkDelimitedPassthruTakesExactRunsAndLongMarkers) {
  CdBuilder b;
  // The opening delimiter must be a text run of its own: "[<x" merely starts with it and has to
  // stay as it is, while the exact "[<" opens the marked part.
  b.Text("[<x").Text("[<").Text("b").Text(">]").Text("tail");
  ZeltoRTItem* item = Open(Store(b));
  ZeltoRTChunk* everything = item->DefineChunk("Everything");
  // Exists walks the item, after which the list of loaded records can be taken from the item's
  // state. Both are asserted because the marking works directly on that list.
  ASSERT_EQ(everything->Exists(), 1);
  cdlist_info* list = item->state->loaded;
  ASSERT_NE(list, nullptr);
  // At 100 characters the markers are far longer than the bracket each one replaces, so the
  // records of the delimiters have to grow.
  const std::string start(100, 's');
  const std::string end(100, 'e');
  ASSERT_EQ(MarkDelimitedPassthru(session_.get(), list, start.c_str(), end.c_str()), 0);
  std::string seen;
  // Writes the list as a short string: braces for the begin and end of pass-thru, quotes around
  // each text run. The text of a run starts 8 bytes into its record, behind the header and the
  // font.
  for (const cdrecord_info* n = list->first; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_HTMLBEGIN) seen += "{";
    else if (n->signature == SIG_CD_HTMLEND) seen += "}";
    else if (n->signature == SIG_CD_TEXT) seen += "'" + std::string(reinterpret_cast<char*>(n->data) + 8, n->length - 8) + "'";
  }
  // The start marker takes the place of "[" and the end marker that of "]", while the inner angle
  // brackets stay. The braces enclose the delimiter runs as well, and "tail" remains outside.
  EXPECT_EQ(seen, "'[<x'{'" + start + "<''b''>" + end + "'}'tail'");
}

}  // namespace

namespace {

TEST_F(ChunkDocTest, StyleSheetResourceIsReadAndExported) {
  const std::string css = "h1, h2 { color: red }\n.note { margin: 0 }";
  // The style sheet is a note of the same database, found by its $TITLE, with the file's content
  // in $FileData. It has to be saved before the document is rendered.
  testkit::NoteBuilder resource = db_->Note();
  resource.Class(kNoteClassForm).Text("$TITLE", "site.css").Text("$Flags", "g");
  resource.RichText("$FileData", Bytes(CdBuilder().File("css", css)));
  ASSERT_NE(resource.Save(), 0u);
  ZeltoRTItem* item = Open(Store(CdBuilder().Text("Styled")));
  const std::string path = PathIn("exported.css");
  const std::string html = Generate(item->DefineChunk("Everything"), "XHTML",
                                    ("Generation=Document UseStyleSheet='site.css' ExportStylesheet='" + path + "'").c_str());
  // The exported file must equal the stored text byte for byte, line end included.
  EXPECT_EQ(ReadFile(path), css);
  EXPECT_NE(html.find("Styled"), std::string::npos);
  // A name that no resource has leaves the document as it is.
  const std::string plain = Generate(item->DefineChunk("Everything"), "XHTML", "Generation=Document UseStyleSheet='none.css'");
  EXPECT_NE(plain.find("Styled"), std::string::npos);
}

}  // namespace
