// The import's entry points and options, its head (title, meta data, style sheets), and its failures, through
// AppendHTML on a stored item.
#include "import/htmlimport_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "editing/alterinfo.h"
#include "import/htmlimport.h"
#include "import/importentry.h"
#include "import/importnodes.h"
#include "richtext/cdwriter.h"
#include "platform/text/charset.h"
#include "session/cache.h"
#include "session/pool.h"
#include "testkit/peakmemory.h"

namespace htmlimporttest {
namespace {

class HtmlEntry : public HtmlImportTest {
 protected:
  std::string Lmbcs(const char* utf8) {
    char out[256] = {0};
    uint16_t n = sizeof out;
    EXPECT_EQ(NotesTranslateText(kTranslateFromNative, utf8, static_cast<uint16_t>(std::strlen(utf8)), out, &n), 0);
    return std::string(out, n);
  }
  // A stored text item ("<absent>" when the note has none).
  std::string StoredText(const char* name) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    std::string out = "<absent>";
    NotesBlockRef item{}, value{};
    NotesItemType type = 0;
    DWORD length = 0;
    if (NotesGetItemInfo(note, name, &item, &type, &value, &length) == 0) {
      out.clear();
      const WORD count = NotesCountTextListEntries(note, name);
      for (WORD i = 0; i < count; ++i) {
        char b[1100] = {0};
        const WORD n = NotesGetTextListEntry(note, name, i, b, sizeof b);
        if (i > 0) out += ";";
        out.append(b, n);
      }
    }
    NotesCloseNote(note);
    return out;
  }
  // The import's settings as a text import (or a file import) would read them.
  struct Settings {
    htmlimport_info* info;
    NotesStatus status;
    explicit Settings(LSXLsiSession* s, const char* options, int kind = 1) {
      info = NewHtmlImportInfo(s);
      status = ReadHtmlImportSettings(options, kind, "/data/pages/a.htm", nullptr, info);
    }
    ~Settings() {
      if (info->local_resource_prefix != nullptr) TrackedFree(info->session, __LINE__, "t", info->local_resource_prefix);
      if (info->blank_alt_text != nullptr) TrackedFree(info->session, __LINE__, "t", info->blank_alt_text);
      if (info->db_resource_path != nullptr) TrackedFree(info->session, __LINE__, "t", info->db_resource_path);
      FreeHtmlImportInfo(info);
    }
    std::string Prefix() const { return info->local_resource_prefix ? info->local_resource_prefix : "<none>"; }
  };
};

TEST_F(HtmlEntry, Options) {
  {
    struct Case {
      const char* options;
      int base;
    };
    for (const Case& c : {Case{"BasePtSize=0", 10}, Case{"BasePtSize=7", 8}, Case{"BasePtSize=17", 16},
                          Case{"BasePtSize=12", 12}, Case{"", 10}}) {
      SCOPED_TRACE(c.options);
      Settings s(session_, c.options);
      EXPECT_EQ(s.info->base_point_size, c.base);
    }
  }
  {
    // The default text font of the item takes the base size.
    NewItem();
    ASSERT_EQ(Import("<p>x</p>", "BasePtSize=17"), 0);
    EXPECT_EQ(Dump(Added(), true), "FF85'x'<1/0/0/16>");
  }
  struct Prefix {
    const char* options;
    const char* prefix;
    int flag;
  };
  for (const Prefix& c : {Prefix{"", "/CKEditor/", 1}, Prefix{"LocalResourcePrefix=''", "/images/", 1},
                          Prefix{"DrovantixEditor=Other", "/images/", 0},
                          Prefix{"DrovantixEditor=FCKeditor", "/FCKeditor/", 1},
                          Prefix{"DrovantixEditor=yes", "/CKEditor/", 1},
                          Prefix{"LocalResourcePrefix=/res/ DrovantixEditor=FCKeditor", "/res/", 1}}) {
    SCOPED_TRACE(c.options);
    Settings s(session_, c.options);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.Prefix(), c.prefix);
    EXPECT_EQ(s.info->import_flags & 1, c.flag);
    EXPECT_EQ(s.info->resolve_local_resources, 1u);
  }
  for (const auto& c : {std::pair<const char*, uint32_t>{"IconPtSize=200", 72}, {"IconPtSize=0", 12},
                        {"IconPtSize=3", 8}, {"", 12}}) {
    SCOPED_TRACE(c.first);
    Settings s(session_, c.first, 0);
    EXPECT_EQ(s.info->icon_point_size, c.second);
    EXPECT_STREQ(s.info->base_pathname, "/data/pages/");
  }
  {
    // A DBResource= that cannot be opened: no image database, its view path, and the editor settings skipped.
    Settings s(session_, "DBResource=!missing/none.nsf");
    EXPECT_NE(s.status, 0);
    EXPECT_EQ(s.info->db_resource_path, nullptr);
    EXPECT_STREQ(s.info->image_view, "!missing/none.nsf/$DQIV");
    EXPECT_EQ(s.Prefix(), "<none>");
  }
  {
    // Values longer than their fields are not used.
    const std::string longView = "ImageView=" + std::string(400, 'v');
    const std::string longBase = "BasePathname=" + std::string(600, 'b');
    Settings s(session_, (longView + " " + longBase).c_str());
    EXPECT_STREQ(s.info->image_view, "$DQIV");
    EXPECT_STREQ(s.info->base_pathname, "");
    EXPECT_GE(CountLogContaining("is not used"), 2u);
  }
}

TEST_F(HtmlEntry, KeptParseConvertedWithTheSecondCallsOptions) {
  cachedstuff_info* cache = session_->CreateCachedStuff(sizeof(htmlimport_info), "CONTEXT8");
  ASSERT_NE(cache, nullptr);
  auto* kept = reinterpret_cast<htmlimport_info*>(cache->data);
  std::memset(kept, 0, sizeof *kept);
  kept->session = session_;
  ASSERT_EQ(ImportHtmlText("<p>kept</p>", 0, "BasePtSize=9", nullptr, kept, 1), 0);
  ASSERT_NE(kept->document, nullptr);
  cache->used = sizeof(htmlimport_info);
  ASSERT_EQ(Import("<p>not this</p>", "BasePtSize=14"), 0);
  EXPECT_EQ(Dump(Added(), true), "FF85'kept'<1/0/0/14>");
  EXPECT_EQ(kept->document, nullptr);  // the tree went with the conversion
}

TEST_F(HtmlEntry, FailuresLeaveTheItem) {
  const std::vector<Bytes> before = StoredValues();
  const std::string html = "<p>first</p><p>" + std::string(70000, 'x') + "</p><p>last</p>";
  // A record the writer refuses midway (the rule after the first paragraph): the import ends with its status and
  // nothing of it is stored.
  ClearCaptures();
  WriterFailNextRecord(0xFFC9, 263);
  EXPECT_EQ(chunk_->AppendHTML("INLINE", "<p>first</p><hr><p>last</p>", nullptr), 263);
  WriterFailNextRecord(0, 0);
  Save();
  EXPECT_EQ(StoredValues(), before);
  // An empty text: 259, and the chunk's own error says the HTML could not be read.
  EXPECT_EQ(chunk_->AppendHTML("INLINE", "", nullptr), 259);
  EXPECT_EQ(chunk_->own_error, 20029);
  Save();
  EXPECT_EQ(StoredValues(), before);
  // Ten nested tables.
  std::string tables;
  for (int i = 0; i < 10; ++i) tables += "<table><tr><td>";
  tables += "deep";
  for (int i = 0; i < 10; ++i) tables += "</td></tr></table>";
  EXPECT_EQ(chunk_->AppendHTML("INLINE", tables.c_str(), nullptr), 14409);
  EXPECT_EQ(chunk_->own_error, 14409);
  Save();
  EXPECT_EQ(StoredValues(), before);
  // A page on which the parser goes round without end (a definition list in a row before any cell, then the
  // table's end) is given up at once, in the buffer and inside a larger page: 257, logged, nothing stored.
  for (const std::string& page : {std::string("<tr><dl></table>"),
                                  "<p>" + std::string(5000, 'a') + "</p><tr><DL class=x></table><p>b</p>"}) {
    ClearCaptures();
    EXPECT_EQ(chunk_->AppendHTML("INLINE", page.c_str(), nullptr), 257);
    EXPECT_EQ(CountLogContaining("did not come to the end of the page"), 1u);
    Save();
    EXPECT_EQ(StoredValues(), before);
  }
  // Without the failure the long text goes on in a second run.
  ASSERT_EQ(Import(html), 0);
  EXPECT_EQ(Dump(Added()), "FF85'first' 0081 FF82 0083 FF85'' FF85'" + std::string(65396, 'x') + "' FF85'" +
                               std::string(70000 - 65396, 'x') + "' 0081 FF82 0083 FF85'' FF85'last'");
}

// The parser's memory follows the page, not the messages it raises: a page of lone surrogates (a message for each
// reference) peaks within three times a page of emoji of the same length (none), and both are imported.
TEST_F(HtmlEntry, ParserMessagesCostNoMoreThanThePage) {
  const size_t bytes = 500000;
  auto page = [&](const std::string& reference) {
    std::string html = "<p>";
    while (html.size() + reference.size() + 4 <= bytes) html += reference;
    html.append(bytes - 4 - html.size(), 'x');
    return html + "</p>";
  };
  const std::string surrogates = page("&#xD800;");
  const std::string emoji = page("&#x1F600;");
  ASSERT_EQ(surrogates.size(), emoji.size());
  long peak[2] = {0, 0};
  const std::string* pages[2] = {&surrogates, &emoji};
  for (int i = 0; i < 2; ++i) {
    NotesStatus st = 1;
    peak[i] = testkit::PeakMemoryGrowthKb([&] { st = chunk_->AppendHTML("INLINE", pages[i]->c_str(), nullptr); });
    EXPECT_EQ(st, 0) << i;
    ASSERT_GE(peak[i], 0);
  }
  RecordProperty("peak_kb_surrogates", std::to_string(peak[0]));
  RecordProperty("peak_kb_emoji", std::to_string(peak[1]));
  std::printf("peak memory: lone surrogates %ld kB, emoji %ld kB\n", peak[0], peak[1]);
  EXPECT_LE(peak[0], 3 * std::max(peak[1], 1024L));
  EXPECT_LE(peak[1], 3 * std::max(peak[0], 1024L));
}

TEST_F(HtmlEntry, TextRunNodeThatCannotBeMadeMidway) {
  ASSERT_EQ(Import("<p>kept</p>"), 0);
  const std::vector<Bytes> before = StoredValues();
  // The third run (the empty run of the second paragraph is the second) cannot be made.
  ClearCaptures();
  ImportFailTextRunNodeAt(3);
  EXPECT_EQ(chunk_->AppendHTML("INLINE", "<p>one</p><p>two</p><p>three</p>", nullptr), 263);
  ImportFailTextRunNodeAt(0);
  EXPECT_EQ(CountLogContaining("Out of memory at"), 1u);
  Save();
  EXPECT_EQ(StoredValues(), before);
  // A node that cannot be made is reported, and the text still counts.
  htmlimport_info* info = NewHtmlImportInfo(session_);
  ImportFailTextRunNodeAt(1);
  EXPECT_EQ(AppendTextRunNode("cd", 2, nullptr, info), 263);
  EXPECT_EQ(info->records.head, nullptr);
  EXPECT_EQ(info->para_text_count, 22u);
  FreeHtmlImportInfo(info);
}

TEST_F(HtmlEntry, Head) {
  const std::string cafe = Lmbcs("Caf\xC3\xA9");
  ASSERT_EQ(Import("<html><head><title>Caf\xC3\xA9</title><meta name='Keywords' content='a'>"
                   "<meta name='Keywords' content='b'><meta name='$Readers' content='[Everyone]'>"
                   "<meta name='Form' content='Hack'><meta name='Body' content='x'><meta name='NoContent'>"
                   "<meta name='Empty' content=''><style type='TEXT/CSS'>.k {color: #ff0000}</style>"
                   "<script>document.write('zz')</script></head><body><p><span class='k'>x</span>t</p></body></html>",
                   "TitleField=Subject StoreMetaData=yes"),
            0);
  EXPECT_EQ(StoredText("Subject"), cafe);
  EXPECT_EQ(StoredText("Keywords"), "a;b");
  EXPECT_EQ(StoredText("$Readers"), "<absent>");
  EXPECT_EQ(StoredText("Form"), "<absent>");
  EXPECT_EQ(StoredText("NoContent"), "<absent>");
  EXPECT_EQ(StoredText("Empty"), "");
  EXPECT_EQ(Dump(Added(), true), "00DD FF85'x'<1/0/2/10> 00D2 00DE FF85't'<1/0/0/10>");
  // Without TitleField= and StoreMetaData= nothing of the head is stored; an empty title writes an empty item;
  // a style element of another type is no style sheet.
  NewItem();
  ASSERT_EQ(Import("<html><head><title>T</title><meta name='Other' content='a'></head><body>x</body></html>"), 0);
  EXPECT_EQ(StoredText("Subject"), "<absent>");
  EXPECT_EQ(StoredText("Other"), "<absent>");
  NewItem();
  SetDebugLevel(3);
  ASSERT_EQ(Import("<html><head><title></title><style type='text/javascript'>.k {color: red}</style></head>"
                   "<body><span class='k'>x</span></body></html>",
                   "TitleField=Subject"),
            0);
  SetDebugLevel(0);
  EXPECT_EQ(StoredText("Subject"), "");
  EXPECT_EQ(Dump(Added(), true), "FF85'x'<1/0/0/10>");
  EXPECT_GT(CountLogContaining("StartTag in with title"), 0u);
  EXPECT_GT(CountLogContaining("TextNode in"), 0u);
}


TEST_F(HtmlEntry, FilesThatCannotBeReadAnswerTheFileStatus) {
  const std::vector<Bytes> before = StoredValues();
  const std::string page = WriteFile("page.htm", "<p>from the file</p>");
  const std::string folder = page.substr(0, page.rfind('/'));
  const std::string empty = WriteFile("empty.htm", "");
  // A folder, an empty file and a missing one: the file status and the chunk's own error, nothing stored.
  for (const std::string& path : {folder, empty, folder + "/missing.htm"}) {
    chunk_->own_error = 0;
    EXPECT_EQ(chunk_->AppendHTML("FILE", path.c_str(), nullptr), 259) << path;
    EXPECT_EQ(chunk_->own_error, 20029) << path;
    Save();
    EXPECT_EQ(StoredValues(), before) << path;
  }
  ASSERT_EQ(chunk_->AppendHTML("FILE", page.c_str(), nullptr), 0);
  Save();
  EXPECT_NE(AddedText().find("from the file"), std::string::npos);
}

TEST_F(HtmlEntry, CustomAndNamespacedElementsImportWithTheirContent) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"<div><mdbook-sidebar-scrollbox class=\"sidebar-scrollbox\"><ol class=\"chapter\"><li>Intro</li>"
       "<li>Usage</li></ol></mdbook-sidebar-scrollbox></div><p>Body text</p>",
       "Intro Usage Body text"},
      {"<p>one <my-icon>star</my-icon> two</p>", "one star two"},
      {"<p class=MsoNormal>Hello<o:p></o:p></p><p class=MsoNormal>World<o:p>&nbsp;</o:p></p>", "Hello World"},
  };
  for (const auto& c : cases) {
    NewItem();
    ASSERT_EQ(Import(c.html), 0) << c.html;
    std::string words;
    for (char ch : AddedText()) {
      if (ch == ' ' && (words.empty() || words.back() == ' ')) continue;
      words += ch;
    }
    while (!words.empty() && words.back() == ' ') words.pop_back();
    if (!words.empty() && words.front() == ' ') words.erase(0, 1);
    EXPECT_EQ(words, c.text) << c.html;
  }
  // A name that is no element of HTML (a mistyped "<pi>") is shown inline by browsers: its text is imported in
  // its line. A page the parser finds in error (a comment left open) is refused, nothing stored.
  NewItem();
  ASSERT_EQ(Import("<p>a<pi>Send email</p>"), 0);
  EXPECT_EQ(AddedText(), "aSend email");
  NewItem();
  const std::vector<Bytes> before = StoredValues();
  EXPECT_EQ(chunk_->AppendHTML("INLINE", "<p>a<!-- Send email</p>", nullptr), 257);
  Save();
  EXPECT_EQ(StoredValues(), before);
}

TEST_F(HtmlEntry, WordCleanUpAppliesToEveryPageWhenAsked) {
  // The attributes of the run holding `text` (the font's attribute byte), or -1.
  auto attributesOf = [&](const std::string& text) {
    for (const StoredRecord& r : Added())
      if (r.signature == 0xFF85 && r.bytes.size() >= 8 && std::string(r.bytes.begin() + 8, r.bytes.end()) == text)
        return static_cast<int>(r.bytes[5]);
    return -1;
  };
  const std::string plain = "<p style=\"font-weight:bold\">x</p>";
  ASSERT_EQ(Import(plain), 0);
  ASSERT_GE(attributesOf("x"), 0);
  EXPECT_EQ(attributesOf("x") & 1, 1);  // bold without the clean-up
  const std::string word =
      "<html><head><meta name=Generator content=\"Microsoft Word 15\"><style>p.MsoNormal{color:red}</style></head>"
      "<body><p class=MsoListBullet style='mso-list:l0 level1 lfo1'><![if !supportLists]><span "
      "style='font-family:Symbol'>\xC2\xB7<span>&nbsp; </span></span><![endif]>Item one<o:p></o:p></p>"
      "<p class=MsoNormal><b>strong</b><o:p>&nbsp;</o:p></p><p class=MsoNormal></p></body></html>";
  // The text driver reads VAMOCleanupMS, the file driver DrovantixCleanupMS.
  for (const char* name : {"VAMOCleanupMS", "DrovantixCleanupMS"}) {
    SCOPED_TRACE(name);
    const bool file = std::strcmp(name, "DrovantixCleanupMS") == 0;
    auto import = [&](const std::string& html) {
      NewItem();
      const NotesStatus s = file ? chunk_->AppendHTML("FILE", WriteFile("word.htm", html).c_str(), nullptr)
                                 : chunk_->AppendHTML("INLINE", html.c_str(), nullptr);
      if (s == 0) Save();
      return s;
    };
    SetIni(name, 1L);
    ASSERT_EQ(import(plain), 0);
    EXPECT_EQ(attributesOf("x") & 1, 0);  // the page's style attributes are Word's to drop
    ASSERT_EQ(import(word), 0);
    // The bullet of Word's conditional section goes, the item's text and the bold run stay.
    EXPECT_EQ(AddedText().find(Lmbcs("\xC2\xB7")), std::string::npos) << AddedText();
    EXPECT_NE(AddedText().find("Item one"), std::string::npos);
    EXPECT_EQ(attributesOf("strong") & 1, 1);
    SetIni(name, 0L);
  }
}

}  // namespace
}  // namespace htmlimporttest
