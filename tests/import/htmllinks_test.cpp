// Links of imported HTML, as stored: named anchors, links to anchors, Notes document, view and database links,
// URL links with their fonts and target frames, and addresses that are not made links.
#include "import/htmlimport_fixture.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/records/le.h"
#include "platform/store/store.h"
#include "testkit/viewbuilder.h"

namespace htmlimporttest {
namespace {

constexpr const char* kZero = "00000000000000000000000000000000";
constexpr const char* kViewUnid = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char* kNoteUnid = "FEDCBA9876543210FEDCBA9876543210";

// A UNID (16 bytes) in its text form.
std::string Hex32(const uint8_t* p) {
  char b[40];
  std::snprintf(b, sizeof b, "%08X%08X%08X%08X", le::U32(p, 4), le::U32(p, 0), le::U32(p, 12), le::U32(p, 8));
  return b;
}

class HtmlLinks : public HtmlImportTest {
 protected:
  void SetUp() override {
    HtmlImportTest::SetUp();
    SetUp2();
  }
  // The replica id and the note's UNID as texts.
  void SetUp2() {
    NotesReplicaInfo r{};
    ASSERT_EQ(NotesGetReplicaInfo(db_->handle(), &r), 0);
    char b[20];
    std::snprintf(b, sizeof b, "%08X%08X", r.ID.Innards[1], r.ID.Innards[0]);
    replica_ = b;
    ORIGINATORID oid{};
    ASSERT_EQ(NotesGetNoteHeader(item_->note, kNoteFieldOriginatorId, &oid), 0);
    note_ = Hex32(reinterpret_cast<const uint8_t*>(&oid));
  }

  // The default view of the database (a view note of the default-view class).
  std::string MakeDefaultView() {
    const NOTEID id = testkit::MakeView(db_->handle(), "All", "Subject sorted");
    NOTEHANDLE h = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &h), 0);
    const WORD cls = kNoteClassView | kNoteClassDefault;
    EXPECT_EQ(NotesSetNoteHeader(h, kNoteFieldClass, &cls), 0);
    EXPECT_EQ(NotesUpdateNote(h, kUpdateForce), 0);
    ORIGINATORID oid{};
    NotesGetNoteHeader(h, kNoteFieldOriginatorId, &oid);
    NotesCloseNote(h);
    return Hex32(reinterpret_cast<const uint8_t*>(&oid));
  }

  // The link records the import added, one word each: "{FFAD" / "}FFAD" brackets, "v5", "href:URL" or
  // "href:notes", "hs<type>" hotspot begin, "/hs" hotspot end, "link(replica view note comment|server|anchor)",
  // "anchor<length>:name", "target<length>:text", "'text'<face/attributes/colour/size>". Paragraph records and
  // empty runs are left out.
  std::string Links() const {
    std::string s;
    auto add = [&](const std::string& w) { s += (s.empty() ? "" : " ") + w; };
    for (const StoredRecord& r : Added()) {
      const Bytes& b = r.bytes;
      char buf[128];
      switch (r.signature) {
        case 0xDD:
        case 0xDE:
          std::snprintf(buf, sizeof buf, "%c%04X", r.signature == 0xDD ? '{' : '}', le::U16(b.data(), 4));
          add(buf);
          break;
        case 0xFF7E: add("v5"); break;
        case 0xFFF6:
          if (le::U16(b.data(), 8) == 1) add("href:" + std::string(b.begin() + 26, b.begin() + 26 + le::U16(b.data(), 12)));
          else add("href:notes");
          break;
        case 0xFFAD:
        case 0xFFA9:
          add("hs" + std::to_string(le::U16(b.data(), 4)));
          break;
        case 0xAE: add("/hs"); break;
        case 0xFF92: {
          std::snprintf(buf, sizeof buf, "%08X%08X", le::U32(b.data(), 8), le::U32(b.data(), 4));
          std::string v = Hex32(b.data() + 12), n = Hex32(b.data() + 28);
          std::string rest(b.begin() + 44, b.end());
          for (char& c : rest)
            if (c == '\0') c = '|';
          while (!rest.empty() && rest.back() == '|') rest.pop_back();
          add("link(" + std::string(buf) + " " + (v == kZero ? "0" : v) + " " + (n == kZero ? "0" : n) + " " + rest +
              ")");
          break;
        }
        case 0xFFCB:
          add("anchor" + std::to_string(b.size()) + ":" + std::string(b.begin() + 10, b.begin() + 10 + le::U16(b.data(), 4)));
          break;
        case 0xFFF2:
          add("target" + std::to_string(le::U16(b.data(), 2)) + ":" +
              std::string(b.begin() + 12, b.begin() + 12 + le::U16(b.data(), 4)));
          break;
        case 0xFF85:
          if (b.size() > 8) {
            std::snprintf(buf, sizeof buf, "<%u/%u/%u/%u>", b[4], b[5], b[6], b[7]);
            add("'" + std::string(b.begin() + 8, b.end()) + "'" + buf);
          }
          break;
        default:
          break;
      }
    }
    return s;
  }
  std::string Replace(std::string s) const {
    for (auto [from, to] : {std::pair<std::string, std::string>{"$R", replica_}, {"$N", note_}, {"$V", view_}}) {
      for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, 2, to);
    }
    return s;
  }

  std::string replica_, note_, view_ = "0";
};

TEST_F(HtmlLinks, LinkForms) {
  view_ = MakeDefaultView();
  struct Case {
    std::string name, html, options;
    std::string links;  // $R replica of the database, $N UNID of the note, $V UNID of the default view
  };
  const std::string v = kViewUnid, n = kNoteUnid;
  const std::string lv = "0123456789abcdef0123456789abcdef", ln = "fedcba9876543210fedcba9876543210";
  const std::string hot = "{FFAD v5 href:notes hs11 {FF92 ";
  const Case cases[] = {
      {"named anchor", "<a name='top'>hidden</a>after", "", "anchor14:top 'after'<1/0/0/10>"},
      {"anchor link", "<a href='#part2'>Next</a>", "",
       hot + "link($R $V $N Next||part2) }FF92 'Next'<1/4/4/10> /hs }00AE"},
      {"anchor link without children", "<a href='#part2'></a>x", "", "'x'<1/0/0/10>"},
      {"anchor link with an image only", "<a href='#part2'><img src='a.gif'></a>", "",
       "{FF92 link($R $V $N Click here to view...||part2) }FF92"},
      {"anchor %20 kept", "<a href='#my%20anchor'>A</a>", "",
       hot + "link($R $V $N A||my%20anchor) }FF92 'A'<1/4/4/10> /hs }00AE"},
      {"document link", "<a href='/db.nsf/" + v + "/" + n + "?OpenDocument#my%20anchor'>Doc</a>",
       "BasePathname=db.nsf", hot + "link($R " + v + " " + n + " Click here to view...||my anchor) }FF92 'Doc'<1/4/4/10> /hs }00AE"},
      {"view link", "<a href='/db.nsf/" + lv + "?OpenView'>View</a>", "BasePathname=db.nsf",
       hot + "link($R " + v + " 0 Click here to view...) }FF92 'View'<1/4/4/10> /hs }00AE"},
      {"default-view link", "<a href='/db.nsf/0/" + n + "?OpenDocument' title='Go'>D</a>", "BasePathname=db.nsf",
       hot + "link($R $V " + n + " Go) }FF92 'D'<1/4/4/10> /hs }00AE"},
      {"database link", "<a href='/db.nsf'>Db</a>", "BasePathname=db.nsf",
       hot + "link($R 0 0 Click here to view...) }FF92 'Db'<1/4/4/10> /hs }00AE"},
      {"database link with an image first", "<a href='/db.nsf'><img src='i.gif'>x</a>", "BasePathname=db.nsf",
       "{FF92 link($R 0 0 Click here to view...) }FF92 'x'<1/4/4/10>"},
      {"replica path", "<a href='/__0123456789ABCDEF.nsf/" + v + "/" + n + "?OpenDocument'>R</a>", "",
       hot + "link(0123456789ABCDEF " + v + " " + n + " Click here to view...) }FF92 'R'<1/4/4/10> /hs }00AE"},
      {"notes url with the doclink text", "<a href='notes://srv/0123456789abcdef/" + lv + "/" + ln + "#my%20anchor'>LINK</a>",
       "", "{FF92 link(0123456789ABCDEF " + v + " " + n + " Click here to view...||my anchor) }FF92"},
      {"notes url keeps every text", "<a href='notes://srv/0123456789ABCDEF/" + v + "'><b>one</b> two</a>", "",
       hot + "link(0123456789ABCDEF " + v + " 0 Click here to view...) }FF92 {FF85 'one'<1/5/4/10> }FF85 ' two'<1/4/4/10> /hs }00AE"},
      {"resolve doclinks off", "<a href='/db.nsf/0/" + n + "?OpenDocument'>D</a>",
       "BasePathname=db.nsf ResolveDoclinks=No",
       "{FFAD v5 href:/db.nsf/0/" + n + "?OpenDocument hs11 'D'<1/4/4/10> /hs }00AE"},
      {"url with a colon", "<a href='https://example.org/a?b=c:d'>U</a>", "BasePathname=db.nsf",
       "{FFAD v5 href:https://example.org/a?b=c:d hs11 'U'<1/4/4/10> /hs }00AE"},
      {"url of a page", "<a href='page.html'>P</a>", "BasePathname=db.nsf",
       "{FFAD v5 href:db.nsfpage.html hs11 'P'<1/4/4/10> /hs }00AE"},
      {"root-relative url", "<a href='/other/x.html'>O</a>", "BasePathname=db.nsf",
       "{FFAD v5 href:db.nsf/other/x.html hs11 'O'<1/4/4/10> /hs }00AE"},
      {"root-relative url without a base path", "<a href='/other/x.html'>O</a>", "BasePathname=",
       "{FFAD v5 href:/other/x.html hs11 'O'<1/4/4/10> /hs }00AE"},
      {"target frame", "<a href='http://x/' target='_blank'>T</a>", "",
       "{FFAD v5 href:http://x/ hs11 target18:_blank 'T'<1/4/4/10> /hs }00AE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    SetUp2();
    ASSERT_EQ(Import("<html><body>" + c.html + "</body></html>", c.options.empty() ? nullptr : c.options.c_str()), 0);
    EXPECT_EQ(Links(), Replace(c.links));
  }
}

// The font of a URL link's text: blue and underlined, and what the link's CSS says of decoration, size, style
// and weight.
TEST_F(HtmlLinks, UrlLinkFonts) {
  struct Case {
    const char* style;
    const char* font;
  };
  const Case cases[] = {
      {"", "1/4/4/10"},
      {"text-decoration:none", "1/0/4/10"},
      {"text-decoration:line-through", "1/12/4/10"},
      {"font-size:13px", "1/4/4/10"},
      {"font-size:14px", "1/4/4/11"},
      {"font-size:0.1em", "1/4/4/2"},
      {"font-weight:bolder", "1/5/4/10"},
      {"font-weight:700", "1/4/4/10"},
      {"font-style:italic", "1/6/4/10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    NewItem();
    ASSERT_EQ(Import(std::string("<html><body><a href='http://x/' style='") + c.style + "'>L</a></body></html>"), 0);
    EXPECT_EQ(Links(), std::string("{FFAD v5 href:http://x/ hs11 'L'<") + c.font + "> /hs }00AE");
  }
  NewItem();
  ASSERT_EQ(Import("<html><body><a href='http://x/' style='color:red'>L</a></body></html>"), 0);
  EXPECT_EQ(Links(), "{FFAD v5 href:http://x/ hs11 {FF85 'L'<1/4/2/10> }FF85 /hs }00AE");
}

// Addresses whose scheme could run code or read local files are not made links: the text stays, a line is logged.
TEST_F(HtmlLinks, RefusedSchemes) {
  const char* hrefs[] = {"javascript:alert(1)", " JAVASCRIPT:alert(1)", "vbscript:x", "data:text/html,<b>x</b>",
                         "file:///etc/passwd", "C:\\x"};
  for (const char* href : hrefs) {
    SCOPED_TRACE(href);
    NewItem();
    ClearCaptures();
    ASSERT_EQ(Import(std::string("<html><body>a <a href=\"") + href + "\">text</a> b</body></html>"), 0);
    const std::string links = Links();
    EXPECT_EQ(links.find("href"), std::string::npos) << links;
    EXPECT_EQ(links.find("hs"), std::string::npos) << links;
    EXPECT_NE(AddedText().find("text"), std::string::npos);
    EXPECT_EQ(CountLogContaining("address scheme is not allowed"), 1u);
  }
  for (const char* href : {"mailto:a@b.c", "ftp://h/f", "news:comp.lang", "HTTPS://h/", "rel/page.html", "?q=1"}) {
    SCOPED_TRACE(href);
    NewItem();
    ASSERT_EQ(Import(std::string("<html><body><a href=\"") + href + "\">text</a></body></html>"), 0);
    EXPECT_NE(Links().find("href:"), std::string::npos);
  }
}

}  // namespace
}  // namespace htmlimporttest
