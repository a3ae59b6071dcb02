// Links of imported HTML, as stored: named anchors, links to anchors, Notes document, view and database links,
// URL links with their fonts and target frames, and addresses that are not made links.
#include "import/htmlimport_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/records/le.h"
#include "platform/store/store.h"
#include "media/attachments.h"
#include "testkit/gifread.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"
#include "testkit/shell.h"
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
          add("hs" + std::to_string(le::U16(b.data(), 4)));
          break;
        case 0xFFA9: {
          std::string data(b.begin() + 12, b.begin() + 12 + le::U16(b.data(), 10));
          for (char& c : data)
            if (c == '\0') c = '|';
          if (!data.empty() && data.back() == '|') data.pop_back();
          add("file:" + data);
          break;
        }
        case 0xAA: add("/file"); break;
        case 0x99: add("graphic"); break;
        case 0x7D:
          std::snprintf(buf, sizeof buf, "image%ux%u", le::U16(b.data(), 8), le::U16(b.data(), 10));
          add(buf);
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
  const std::string kTitle = "\xc3\x9c" "bersicht \xe6\x97\xa5\xe6\x9c\xac \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
  const Case cases[] = {
      {"named anchor", "<a name='top'></a>after", "", "anchor14:top 'after'<1/0/0/10>"},
      // Its content is text like any other: neither dropped nor drawn as a link.
      {"named anchor with text", "<a name='top'>kept</a>after", "", "anchor14:top 'kept'<1/0/0/10> 'after'<1/0/0/10>"},
      {"anchor link", "<a href='#part2'>Next</a>", "",
       hot + "link($R $V $N Next||part2) }FF92 'Next'<1/4/4/10> /hs }00AE"},
      // Script and style sheet text inside the link is no part of its text.
      {"anchor link holding a script", "<a href='#p'>a<script>var x;</script><style>b{}</style>b</a>", "",
       hot + "link($R $V $N ab||p) }FF92 'ab'<1/4/4/10> /hs }00AE"},
      // Text moved out of a table's rows, before the table, is the link's text in the order it shows.
      {"anchor link around a table with text beside its rows",
       "<svg><a href='#p'><table><tr><td>6</td></tr>zz</table></a></svg>", "",
       hot + "link($R $V $N zz6||p) }FF92 'zz6'<1/4/4/10> /hs }00AE {FFFB }FFFB"},
      {"anchor link without children", "<a href='#part2'></a>x", "", "'x'<1/0/0/10>"},
      {"anchor link with an image only", "<a href='#part2'><img src='a.gif'></a>", "",
       "{FF92 link($R $V $N Click here to view...||part2) }FF92"},
      {"anchor %20 kept", "<a href='#my%20anchor'>A</a>", "",
       hot + "link($R $V $N A||my%20anchor) }FF92 'A'<1/4/4/10> /hs }00AE"},
      {"document link", "<a href='/db.nsf/" + v + "/" + n + "?OpenDocument#my%20anchor'>Doc</a>",
       "BasePathname=db.nsf", hot + "link($R " + v + " " + n + " Click here to view...||my anchor) }FF92 'Doc'<1/4/4/10> /hs }00AE"},
      // A title in another script is the link's comment in the item's character set (LMBCS).
      {"document link titled in other scripts", "<a href='/db.nsf/0/" + n + "?OpenDocument' title='" + kTitle + "'>D</a>",
       "BasePathname=db.nsf", hot + "link($R $V " + n + " " + testkit::LmbcsOf(kTitle) + ") }FF92 'D'<1/4/4/10> /hs }00AE"},
      {"notes url titled in other scripts", "<a href='notes://srv/0123456789abcdef/" + lv + "' title='" + kTitle + "'>R</a>",
       "", hot + "link(0123456789ABCDEF " + v + " 0 " + testkit::LmbcsOf(kTitle) + ") }FF92 'R'<1/4/4/10> /hs }00AE"},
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
       "{FFAD v5 href:db.nsf/page.html hs11 'P'<1/4/4/10> /hs }00AE"},
      // An address already under the base path (a rendering of an earlier import read back) is not joined again.
      {"url under the base path", "<a href='DB.nsf/sub/page.html'>P</a>", "BasePathname=db.nsf",
       "{FFAD v5 href:DB.nsf/sub/page.html hs11 'P'<1/4/4/10> /hs }00AE"},
      {"url of a page whose name begins as the base path", "<a href='db.nsfpage.html'>P</a>", "BasePathname=db.nsf",
       "{FFAD v5 href:db.nsf/db.nsfpage.html hs11 'P'<1/4/4/10> /hs }00AE"},
      {"url of a page with a base ending in a slash", "<a href='page.html'>P</a>", "BasePathname=http://h/docs/",
       "{FFAD v5 href:http://h/docs/page.html hs11 'P'<1/4/4/10> /hs }00AE"},
      {"root-relative url with a base ending in a slash", "<a href='/x.html'>P</a>", "BasePathname=http://h/",
       "{FFAD v5 href:http://h/x.html hs11 'P'<1/4/4/10> /hs }00AE"},
      {"url of a page without a base path", "<a href='page.html'>P</a>", "BasePathname=",
       "{FFAD v5 href:page.html hs11 'P'<1/4/4/10> /hs }00AE"},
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

// An a the parser leaves inside a link (markup it repaired so) is part of that link: the link's text is written
// once, the outer link is not ended where the inner a closes, and a named anchor of the inner a still marks its place.
TEST_F(HtmlLinks, AnchorsInsideLinks) {
  view_ = MakeDefaultView();
  struct Case {
    const char* name;
    std::string html;
    const char* text;  // the text runs, each visible word once (paragraphs as blanks)
    std::string links;
  };
  const std::string anchorLink = "{FFAD v5 href:notes hs11 {FF92 link($R $V $N ";
  const std::string kzm = "kzm||p) }FF92 'kzm'<1/4/4/10> /hs }00AE";
  // A URL link ends where the table the parser opened inside it starts: the cell's text is no link text.
  const std::string urlLink = "{FFAD v5 href:http://h/ hs11 'k'<1/4/4/10> 'n'<1/4/4/10> 'o'<1/4/4/10> 'q'<1/4/4/10> "
                              "/hs }00AE {FFFB }FFFB 'm'<1/4/0/10>";
  const Case cases[] = {
      {"found by fuzzing", "<a href=#e\"<td>m<a ay<a a", "m    ",
       anchorLink + "m||e\") }FF92 'm'<1/4/4/10> /hs }00AE {FFFB }FFFB"},
      {"an a inside an anchor link", "<a href='#p'>k<td>m</td><a>z</a>", "kzm    ", anchorLink + kzm + " {FFFB }FFFB"},
      {"a link inside an anchor link", "<a href='#p'>k<td>m</td><a href='http://i/'>z</a>", "kzm    ",
       anchorLink + kzm + " {FFFB }FFFB"},
      {"a named anchor inside an anchor link", "<a href='#p'>k<td>m</td><a name=n>z</a>", "kzm    ",
       anchorLink + kzm + " anchor12:n {FFFB }FFFB"},
      // The parser keeps the text after the inner a, and the table it opened, inside the outer link.
      {"an a inside a URL link", "<a href='http://h/'>k<td>m<a>n</a>o</a>q", "knoq  m  ", urlLink},
      {"a link inside a URL link", "<a href='http://h/'>k<td>m<a href='http://i/'>n</a>o</a>q", "knoq  m  ", urlLink},
      // A link that opens with a block opens at an a inside it, which is part of it: its text is written once.
      {"a link first in a list inside an anchor link", "<a href='#p'><ul><a href='#q'>\xCE\xB1</a>t</ul></a>",
       " \x14\x03\xB1t", anchorLink + "\x14\x03\xB1t||p) }FF92 '\x14\x03\xB1t'<1/4/4/10> /hs }00AE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewItem();
    SetUp2();
    ASSERT_EQ(Import("<html><body>" + c.html + "</body></html>"), 0);
    EXPECT_EQ(AddedText(), c.text) << Dump(Added());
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

// A web link around a heading, or one that goes on after a heading inside it, is a hotspot in each paragraph it
// shows text in: the heading's paragraph and the one after it each hold one of their own, none runs on over a
// paragraph break. A link that shows nothing after the heading ends with it.
TEST_F(HtmlLinks, LinksHoldingHeadings) {
  struct Case {
    const char* html;
    const char* links;
  };
  const Case cases[] = {
      {"<a href='http://x/'><h2>T</h2> tail</a>",
       "'x'<1/0/0/10> {FFAD v5 href:http://x/ hs11 'T'<1/1/0/16> /hs }00AE "
       "{FFAD v5 href:http://x/ hs11 'tail'<1/4/4/10> /hs }00AE"},
      {"<a href='http://x/'>lead <h2>T</h2> tail <b>b</b><h3>U</h3>end</a>",
       "'x'<1/0/0/10> {FFAD v5 href:http://x/ hs11 'lead'<1/4/4/10> /hs }00AE "
       "{FFAD v5 href:http://x/ hs11 'T'<1/1/4/16> /hs }00AE "
       "{FFAD v5 href:http://x/ hs11 'tail '<1/4/4/10> {FF85 'b'<1/5/4/10> }FF85 /hs }00AE "
       "{FFAD v5 href:http://x/ hs11 'U'<1/1/4/12> /hs }00AE {FFAD v5 href:http://x/ hs11 'end'<1/4/4/10> /hs }00AE"},
      {"<a href='http://x/'> <h2>T</h2> </a><p>after</p>",
       "'x'<1/0/0/10> {FFAD v5 href:http://x/ hs11 'T'<1/1/0/16> /hs }00AE 'after'<1/0/0/10>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    NewItem();
    ASSERT_EQ(Import(std::string("<html><body><p>x</p>") + c.html + "</body></html>"), 0);
    EXPECT_EQ(Links(), c.links);
    bool open = false;
    for (const StoredRecord& r : Added()) {
      if (r.signature == 0xFFAD) open = true;
      if (r.signature == 0xAE) open = false;
      EXPECT_FALSE(open && r.signature == 0x81) << Dump(Added());
    }
  }
}

// A link keeps its address whatever its scheme (a link is only followed by its reader, nothing of it is read
// here), but for addresses that run a script when followed: javascript and its kin, and data of a page, drawing or
// script type. Those stay text and a line is logged. Both roads of a link: an a element and an image map's area.
TEST_F(HtmlLinks, SchemesOfLinks) {
  struct Case {
    const char* href;
    bool kept;
  };
  const Case cases[] = {
      {"javascript:alert(1)", false}, {" JAVASCRIPT:alert(1)", false}, {"JavaScript:alert(1)", false},
      {"vbscript:x", false}, {"livescript:x", false}, {"data:text/html,<b>x</b>", false},
      {" DATA:Text/HTML;base64,PGI+", false}, {"data:image/svg+xml,<svg/>", false},
      {"data:application/xhtml+xml,x", false}, {"data:text/javascript,x", false},
      {"mailto:a@b.c", true}, {"ftp://h/f", true}, {"news:comp.lang", true}, {"HTTPS://h/", true},
      {"file:///etc/passwd", true}, {"tel:+123", true}, {"irc://h/c", true}, {"data:text/plain,hi", true},
      {"data:image/png;base64,iVBORw0K", true}, {"data:,plain", true}, {"sms:1", true}, {"urn:isbn:1", true},
      {"x:y", true}, {"C:/x", true}, {"geo:1,2", true}, {"magnet:?xt=urn:btih:ab", true}, {"ssh://h/r", true},
  };
  for (const bool area : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.href) + (area ? " in an area" : ""));
      NewItem();
      ClearCaptures();
      const std::string html =
          area ? std::string("<p><img src=\"http://x/a.png\" usemap=\"#m\"><map name=\"m\"><area shape=rect "
                             "coords=\"0,0,1,1\" href=\"") + c.href + "\"></map></p>"
               : std::string("a <a href=\"") + c.href + "\">text</a> b";
      ASSERT_EQ(Import("<html><body>" + html + "</body></html>"), 0);
      // The address as written, without the blanks around it.
      std::string address = c.href;
      while (address[0] == ' ') address.erase(0, 1);
      bool held = false;
      for (const StoredRecord& r : Added())
        held = held || std::string(r.bytes.begin(), r.bytes.end()).find(address) != std::string::npos;
      if (c.kept) {
        EXPECT_TRUE(held) << Dump(Added());
        if (!area) EXPECT_NE(Links().find("href:" + address + " hs11 'text'"), std::string::npos) << Links();
        EXPECT_EQ(CountLogContaining("not allowed") + CountLogContaining("not a link address"), 0u);
      } else {
        EXPECT_FALSE(held) << Dump(Added());
        if (!area) {
          EXPECT_EQ(Links().find("href"), std::string::npos) << Links();
          EXPECT_EQ(Links().find("hs"), std::string::npos) << Links();
          EXPECT_NE(AddedText().find("text"), std::string::npos);
          EXPECT_EQ(CountLogContaining("address scheme is not allowed"), 1u);
        } else {
          EXPECT_EQ(CountLogContaining("is not a link address this system keeps"), 1u);
        }
      }
    }
  }
  for (const char* href : {"rel/page.html", "?q=1"}) {
    SCOPED_TRACE(href);
    NewItem();
    ASSERT_EQ(Import(std::string("<html><body><a href=\"") + href + "\">text</a></body></html>"), 0);
    EXPECT_NE(Links().find("href:"), std::string::npos);
  }
}

// Picture addresses whose scheme could run code or read local files are not pictures: nothing of the picture is
// written, its alt text takes its place, a line is logged.
TEST_F(HtmlLinks, RefusedPictureSources) {
  for (const char* src : {"javascript:alert(1)", " JavaScript:alert(1)", "vbscript:x", "file:///etc/passwd", "C:\\x.gif"}) {
    for (const bool alt : {true, false}) {
      SCOPED_TRACE(std::string(src) + (alt ? " with alt" : ""));
      NewItem();
      ClearCaptures();
      const std::string img = std::string("<img src=\"") + src + "\"" + (alt ? " alt=\"the logo\"" : "") + ">";
      ASSERT_EQ(Import("<html><body>a " + img + " b</body></html>"), 0);
      for (const StoredRecord& r : Added()) {
        EXPECT_NE(r.signature, 0x99) << Dump(Added());
        EXPECT_NE(r.signature, 0xFFF6) << Dump(Added());
        EXPECT_NE(r.signature, 0x7D) << Dump(Added());
      }
      EXPECT_EQ(AddedText(), alt ? "a the logo b" : "a  b");
      EXPECT_EQ(CountLogContaining("address scheme is not allowed"), 1u);
    }
  }
  NewItem();
  ASSERT_EQ(Import("<html><body><img src=\"pic.png\" alt=\"x\"></body></html>"), 0);
  EXPECT_NE(Dump(Added()).find("0099"), std::string::npos) << Dump(Added());
}

class HtmlFileLinks : public HtmlLinks {
 protected:
  void SetUp() override {
    HtmlLinks::SetUp();
    ASSERT_NE(testkit::MakeView(db_->handle(), "$DQIV", "Key sorted", "SELECT Form = \"Upload\""), 0u);
  }
  // Attaches a file to the item's note and saves it.
  void AttachToItem(const char* name, const std::string& bytes = "bytes") {
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), item_->note, name, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    Save();
  }
  // A saved note with the form, key and attachments; its note id.
  NOTEID Note(const char* form, const char* key, std::initializer_list<const char*> files) {
    testkit::NoteBuilder b = db_->Note();
    b.Text("Form", form).Text("Key", key);
    const NOTEID id = b.SaveOpen();
    for (const char* f : files) EXPECT_EQ(CreateAttachmentBFB(db_->handle(), b.handle(), f, "pdf", 3), 0);
    EXPECT_EQ(NotesUpdateNote(b.handle(), kUpdateForce), 0);
    return id;
  }
  std::string UnidOf(NOTEID id) {
    ORIGINATORID oid{};
    EXPECT_EQ(NotesGetNoteInfo(db_->handle(), id, &oid, nullptr, nullptr), 0);
    return Hex32(reinterpret_cast<const uint8_t*>(&oid));
  }
  bool Exists(NOTEID id) {
    NOTEHANDLE h = NULLHANDLE;
    if (NotesOpenNote(db_->handle(), id, 0, &h) != 0) return false;
    NotesCloseNote(h);
    return true;
  }
  std::vector<std::string> ItemAttachments() {
    std::vector<std::string> names;
    NOTEHANDLE h = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &h), 0);
    ListAttachmentNames(h, &names);
    NotesCloseNote(h);
    return names;
  }
  // The picture of the first graphic the import added, as its segments hold it.
  std::string FirstPicture() const {
    std::string bytes;
    bool in = false;
    for (const StoredRecord& r : Added()) {
      if (r.signature == 0x7D) {
        if (in) break;
        in = true;
      } else if (in && r.signature == 0x7C) {
        bytes.append(r.bytes.begin() + 10, r.bytes.begin() + 10 + le::U16(r.bytes.data(), 6));
      } else if (in && r.signature != 0x7C) {
        break;
      }
    }
    return bytes;
  }
  NotesStatus ImportBody(const std::string& body) {
    return Import("<html><body>" + Replace(body) + "</body></html>", "BasePathname=db.nsf");
  }
};

// Links to attachments of the note being written: the $File form and the editor's OpenAttachment form.
TEST_F(HtmlFileLinks, AttachmentsOfTheNote) {
  // A $File link to a file the note lacks stays text.
  ASSERT_EQ(ImportBody("<a href='/db.nsf/0/$N/$File/missing.txt'>missing.txt</a>"), 0);
  EXPECT_EQ(Links(), "'missing.txt'<1/4/4/10>");

  NewItem();
  SetUp2();
  AttachToItem("report.doc");
  ASSERT_EQ(ImportBody("<a href='/db.nsf/0/$N/$File/report.doc'>The report</a>"), 0);
  const testkit::GifPicture icon = testkit::ReadGif(FirstPicture());
  EXPECT_TRUE(icon.ok);
  EXPECT_GE(icon.width, 32);
  EXPECT_EQ(Links(), "{FFAD file:report.doc|The report graphic image" + std::to_string(icon.width) + "x" +
                         std::to_string(icon.height) + " /file }00AE");
  // Written as an empty element, the link still ends before the text after it.
  NewItem();
  SetUp2();
  AttachToItem("report.doc");
  ASSERT_EQ(ImportBody("<p><a href='/db.nsf/0/$N/$File/report.doc'/> after</p>"), 0);
  const std::string links = Links();
  EXPECT_EQ(links.substr(0, 27), "{FFAD file:report.doc|repor") << links;
  EXPECT_NE(links.find("}00AE"), std::string::npos) << links;
  EXPECT_GT(links.find("after"), links.find("}00AE")) << links;

  // The editor's form: the picture's icon attachment is removed, its alt names the file.
  NewItem();
  SetUp2();
  AttachToItem("report.doc");
  AttachToItem("report.doc.icon.gif");
  ASSERT_EQ(ImportBody("<a href='xsp/.modres/duderu/OpenAttachment/db.nsf/$N/Body/report.doc'>"
                       "<img src='/x/report.doc.icon.gif' alt='Report.doc here'></a>"),
            0);
  EXPECT_EQ(Links().substr(0, 42), "{FFAD file:report.doc|Report.doc here grap");
  Save();
  EXPECT_EQ(ItemAttachments(), std::vector<std::string>({"report.doc"}));
  // A src without a slash names nothing to remove.
  NewItem();
  SetUp2();
  AttachToItem("report.doc");
  AttachToItem("report.doc.icon.gif");
  ASSERT_EQ(ImportBody("<a href='xsp/.modres/duderu/OpenAttachment/db.nsf/$N/Body/report.doc'>"
                       "<img src='report.doc.icon.gif'></a>"),
            0);
  EXPECT_EQ(ItemAttachments(), std::vector<std::string>({"report.doc", "report.doc.icon.gif"}));
}

// A file of a note the image view finds: copied into the note; the built-in picture without an img, a drawn icon
// with the view icon; the found note stays.
TEST_F(HtmlFileLinks, ImageViewFiles) {
  const NOTEID found = Note("Upload", "K1", {"pic.pdf"});
  ASSERT_EQ(ImportBody("<a href='/db.nsf/$DQIV/K1/$File/pic.pdf'>pic.pdf</a>"), 0);
  EXPECT_EQ(Links(), "{FFAD file:pic.pdf|pic.pdf graphic image13x11 'pic.pdf'<1/4/4/10> /file }00AE");
  const testkit::GifPicture builtIn = testkit::ReadGif(FirstPicture());
  EXPECT_TRUE(builtIn.ok);
  EXPECT_EQ(FirstPicture().size(), 139u);
  EXPECT_EQ(ItemAttachments(), std::vector<std::string>({"pic.pdf"}));
  EXPECT_TRUE(Exists(found));

  NewItem();
  SetUp2();
  ASSERT_EQ(ImportBody("<a href='/db.nsf/$DQIV/K1/$File/pic.pdf'><img src='/icons/vwicn005.gif'>Shown</a>"), 0);
  const std::string links = Links();
  EXPECT_EQ(links.substr(0, 34), "{FFAD file:pic.pdf|Shown graphic i") << links;
  EXPECT_EQ(links.find("Shown'"), std::string::npos) << links;  // the icon took the content's place
  EXPECT_TRUE(testkit::ReadGif(FirstPicture()).ok);
  EXPECT_TRUE(Exists(found));

  // The view name after "$File" gives no key: nothing is looked up or copied.
  NewItem();
  SetUp2();
  ASSERT_EQ(ImportBody("<a href='/db.nsf/K1/$File/$DQIV.pdf'>f</a>"), 0);
  EXPECT_EQ(Links(), "{FFAD file:|f graphic image13x11 'f'<1/4/4/10> /file }00AE");
  EXPECT_TRUE(ItemAttachments().empty());
}

// A file an editor stored in an upload note: copied under a free name, the note deleted after the copy; a note
// named by its UNID alone is never deleted and gives its file only when the upload view holds it.
TEST_F(HtmlFileLinks, UploadNotes) {
  AttachToItem("x.pdf");
  const NOTEID upload = Note("Upload", "ATTACH-7", {"x.pdf"});
  ClearCaptures();
  ASSERT_EQ(ImportBody("<a class='Drovantix $FILE' href='/db.nsf/$DQIV/ATTACH-7/x.pdf'>x.pdf</a>"), 0);
  EXPECT_EQ(Links().substr(0, 33), "{FFAD file:x_2.pdf|x_2.pdf graphi");
  EXPECT_EQ(ItemAttachments(), std::vector<std::string>({"x.pdf", "x_2.pdf"}));
  EXPECT_FALSE(Exists(upload));
  EXPECT_EQ(CountLogContaining("deleted note"), 1u);
  attachchain_info* chain = item_->state->attachments;
  ASSERT_NE(chain, nullptr);
  EXPECT_STREQ(chain->name, "x_2.pdf");
  EXPECT_EQ(chain->referenced, 1u);

  // An upload note without a file writes nothing and stays.
  NewItem();
  SetUp2();
  const NOTEID empty = Note("Upload", "ATTACH-8", {});
  ASSERT_EQ(ImportBody("<a class='Drovantix $FILE' href='/db.nsf/$DQIV/ATTACH-8/x.pdf'>x.pdf</a>"), 0);
  EXPECT_EQ(Links(), "'x.pdf'<1/4/4/10>");
  EXPECT_TRUE(Exists(empty));

  // By UNID: another document is left alone, deletes nothing and gives nothing.
  NewItem();
  SetUp2();
  const NOTEID other = Note("Memo", "", {"secret.pdf"});
  ClearCaptures();
  ASSERT_EQ(ImportBody("<a class='Drovantix $FILE' href='/db.nsf/0/" + UnidOf(other) + "/$File/secret.pdf'>s</a>"), 0);
  EXPECT_EQ(Links(), "'s'<1/4/4/10>");
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(ItemAttachments().empty());
  EXPECT_EQ(CountLogContaining("no upload note: left alone"), 1u);
  // By UNID of a note the upload view holds: its file is taken, the note stays.
  NewItem();
  SetUp2();
  const NOTEID held = Note("Upload", "K9", {"y.pdf"});
  ASSERT_EQ(ImportBody("<a class='Drovantix $FILE' href='/db.nsf/0/" + UnidOf(held) + "'>y</a>"), 0);
  EXPECT_EQ(Links().substr(0, 29), "{FFAD file:y.pdf|y.pdf graphi");
  EXPECT_TRUE(Exists(held));
}


// The links of a page lead where a browser takes them, on every road a page comes in by: read from a file
// (a/b/page.html), from a site (BasePathname=http://a/b/c/d, a folder), each without and with the default editor
// (whose "../" climbs to the database only for links into the database), with a base element of its own (an
// absolute one in a text import and in a file's page, a relative one in a file's page); both kinds of link, an a
// element and an image map's area, a picture's source and a table cell's background picture (a style's url()). The
// rows are every form of reference resolution (the URL standard's normal and
// abnormal examples) and the forms of our own pages; Python's urljoin is the oracle: from a site or base element
// the stored address is urljoin's, from a file it is absolute and leads to urljoin's place. A fragment of the page
// itself stays a link to an anchor of the stored note. A root path starts at the root of the site or file system,
// never at the page's folder; a query or fragment changes nothing of how the rest is read.
TEST_F(HtmlLinks, LinksOfAPageLeadWhereBrowsersTakeThem) {
  const std::string dir = PathIn("a/b");
  ASSERT_EQ(testkit::System("mkdir -p '" + dir + "'"), 0);
  const std::string page = dir + "/page.html";
  const std::string fileBase = "file://" + page;
  const char* const hrefs[] = {
      // normal examples
      "g:h", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x", "g;x", "g;x?y#s", "", ".", "./",
      "..", "../", "../g", "../..", "../../", "../../g",
      // abnormal examples
      "../../../g", "../../../../g", "/./g", "/../g", "g.", ".g", "g..", "..g", "./../g", "./g/.", "g/./h", "g/../h",
      "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g?y/../x", "g#s/./x", "g#s/../x", "http:g",
      // our pages' own forms: fragments and queries after paths, root paths, other places
      "x.html", "x.html#part", "sub/x.html", "sub/x.html#part", "./x.html#part", "_x.html", "%7Ex.html",
      "x.html?q=1", "x.html?q=a:b#part", "sub/a:b.html", "?q=1#part", "/usr/share/doc/index.html",
      "/usr/share/doc/index.html#top", "/x.html#part", "http://example.com/a.html#b", "../x.html#part",
      "../../up/x.html", " x.html "};
  struct Road {
    const char* name;
    bool file;            // the page is read from a/b/page.html; else it is imported as text
    const char* options;
    const char* base;     // the page's base element ("" for none)
    std::string from;     // the address urljoin reads the page's links from (before its base element)
    bool exact;           // the stored address is urljoin's (else: absolute, and it leads to the same place)
  };
  const Road roads[] = {
      {"file", true, "Drovantix=No", "", fileBase, false},
      {"file, default editor", true, nullptr, "", fileBase, false},
      {"file with a relative base element", true, "Drovantix=No", "../c/", fileBase, false},
      {"file with a base element", true, nullptr, "http://a/b/c/d;p?q", fileBase, true},
      {"site", false, "BasePathname=http://a/b/c/d", "", "http://a/b/c/d/", true},
      {"site, no editor", false, "BasePathname=http://a/b/c/d DrovantixEditor=No", "", "http://a/b/c/d/", true},
      {"text with a base element", false, nullptr, "http://a/b/c/d;p?q", "", true},
  };
  std::string rows;
  size_t expected = 0;
  for (const Road& road : roads) {
    // Both kinds of link, an a element and an area of a picture's map, and a picture's source next door: an img
    // element's, and a table cell's background picture (a style's url(), quoted in the background shorthand,
    // unquoted in background-image).
    for (const int kind : {0, 1, 2, 3, 4}) {
      const bool area = kind == 1, background = kind >= 3, picture = kind >= 2;
      SCOPED_TRACE(std::string(road.name) +
                   (area ? ", areas" : kind == 2 ? ", pictures" : background ? ", backgrounds" : ""));
      std::string html = "<html><head><title>t</title>";
      if (road.base[0] != '\0') html += std::string("<base href=\"") + road.base + "\">";
      html += "</head><body>";
      if (area) html += "<p><img src=\"http://x/a.png\" usemap=\"#m\"><map name=\"m\">";
      // (A picture is shown only from an address of no scheme or of one of the web's; none from a fragment.)
      auto shown = [&](const char* href) {
        return !picture || (href[0] != '#' && href[0] != '\0' && std::strncmp(href, "g:", 2) != 0);
      };
      size_t n = 0;
      for (const char* href : hrefs) {
        if (!shown(href)) continue;
        const std::string label = "L" + std::to_string(n);
        html += area         ? "<area shape=rect coords=\"0,0,1,1\" href=\"" + std::string(href) + "\">"
                : kind == 3  ? "<table><tr><td style=\"background: url('" + std::string(href) + "') no-repeat\">" +
                                   label + "</td></tr></table>"
                : kind == 4  ? "<table><tr><td style=\"background-image: url(" + std::string(href) + ")\">" + label +
                                   "</td></tr></table>"
                : picture    ? "<p><img src=\"" + std::string(href) + "\" alt=\"" + label + "\"></p>"
                             : "<p><a href=\"" + std::string(href) + "\">" + label + "</a></p>";
        ++n;
      }
      html += area ? "</map></p></body></html>" : "</body></html>";
      NewItem();
      SetUp2();
      if (road.file) {
        {
          std::ofstream f(page, std::ios::binary);
          f << html;
        }
        ASSERT_EQ(chunk_->AppendHTML("FILE", page.c_str(), road.options), 0);
        Save();
      } else {
        ASSERT_EQ(Import(html, road.options), 0);
      }
      // Each link's stored address, by its text (an area's in the areas' order).
      const std::string links = Links();
      std::vector<std::string> stored(n);
      std::string address;
      size_t areas = 0;
      if (background) {
        // A cell's style text: "background: " and the style's value, with its url( ... ).
        for (const StoredRecord& r : Added()) {
          if (r.signature != 0xFF7B || r.bytes.size() < 26 || areas >= n) continue;
          const std::string style(r.bytes.begin() + 26, r.bytes.begin() + 26 + le::U16(r.bytes.data(), 8));
          size_t from = style.find("url(");
          ASSERT_NE(from, std::string::npos) << style;
          from += 4;
          const bool quoted = style[from] == '"' || style[from] == '\'';
          const size_t to = quoted ? style.find(style[from], from + 1) : style.find(')', from);
          ASSERT_NE(to, std::string::npos) << style;
          std::string address;
          for (size_t i = from + (quoted ? 1 : 0); i < to; ++i) {
            if (style[i] == '\\' && i + 1 < to) ++i;
            address += style[i];
          }
          stored[areas++] = address;
        }
      } else if (picture) {
        for (const StoredRecord& r : Added())
          if (r.signature == 0xFFC4 && r.bytes.size() >= 24 && areas < n)
            stored[areas++] = std::string(r.bytes.begin() + 24, r.bytes.begin() + 24 + le::U16(r.bytes.data(), 10));
      }
      for (size_t at = 0; at < links.size() && !picture;) {
        size_t end = links.find(' ', at);
        if (end == std::string::npos) end = links.size();
        const std::string word = links.substr(at, end - at);
        at = end + 1;
        if (word.compare(0, 5, "href:") == 0) address = word.substr(5);
        if (word.compare(0, 5, "link(") == 0) address = "anchor " + word;
        if (area && !address.empty() && areas < n) {
          stored[areas++] = address;
          address.clear();
        }
        if (word.size() > 2 && word.compare(0, 2, "'L") == 0 && !address.empty()) {
          const size_t i = std::strtoul(word.c_str() + 2, nullptr, 10);
          if (i < n) stored[i] = address;
          address.clear();
        }
      }
      n = 0;
      for (const char* href : hrefs) {
        if (!shown(href)) continue;
        const std::string& got = stored[n++];
        SCOPED_TRACE(href);
        if (href[0] == '#') {
          // A fragment of the page itself: a link to an anchor of the stored note (an area keeps its "#name").
          EXPECT_EQ(got, area ? std::string(href) : "anchor link(" + replica_) << links;
          continue;
        }
        ASSERT_FALSE(got.empty()) << links;
        EXPECT_NE(got.compare(0, 6, "anchor"), 0) << got;
        rows += std::string(road.exact ? "exact" : "place") + '\t' + road.from + '\t' + road.base + '\t' + href +
                '\t' + got + '\n';
        ++expected;
      }
    }
  }
  const std::string script = WriteFile("links.py", R"PY(
import sys
from urllib.parse import urljoin, urlsplit
for line in open(sys.argv[1], encoding="utf-8"):
    mode, page, base, href, stored = line.rstrip("\n").split("\t")
    if base:
        page = urljoin(page, base) if page else base
    want = urljoin(page, href.strip())
    if mode == "exact":
        ok = stored == want
    else:
        ok = (stored.startswith("/") or urlsplit(stored).scheme != "") and urljoin(page, stored) == want
    print("same" if ok else "%r from %s (base %r): stored %r, urljoin %r" % (href, page, base, stored, want))
)PY");
  const std::string input = WriteFile("links.tsv", rows);
  ASSERT_EQ(testkit::System("/usr/bin/python3 " + script + " " + input + " > " + PathIn("links.txt") + " 2>&1"), 0);
  std::ifstream in(PathIn("links.txt"));
  size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) EXPECT_EQ(line, "same");
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace htmlimporttest
