// Document, view and database links rendered from records saved in a note: server targets, server hints, one-file
// collection anchors, EPUB targets outside the book, broken links, and the built-in icons as data or saved files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "hotspot_fixture.h"
#include "platform/records/cdrecords.h"
#include "render/hooks.h"
#include "session/base64.h"

using testkit::CdBuilder;

namespace {

// By default all three ids are filled, which makes a document link. With withNote false the note
// id stays zero and the tests expect a view link; with both flags false only the replica id is
// left, a database link.
NOTELINK TestLink(bool withNote = true, bool withView = true) {
  NOTELINK l{};
  l.ReplicaID.Innards[0] = 0x11111111;
  l.ReplicaID.Innards[1] = 0x22222222;
  if (withView) {
    l.View.File.Innards[0] = 0xA1;
    l.View.File.Innards[1] = 0xA0;
    l.View.Note.Innards[0] = 0xA3;
    l.View.Note.Innards[1] = 0xA2;
  }
  if (withNote) {
    l.Note.File.Innards[0] = 0xB1;
    l.Note.File.Innards[1] = 0xB0;
    l.Note.Note.Innards[0] = 0xB3;
    l.Note.Note.Innards[1] = 0xB2;
  }
  return l;
}

// Expected URL forms of the ids in TestLink: each word is eight hex digits, and Innards[1] comes
// before Innards[0]. So File {0xA1, 0xA0} followed by Note {0xA3, 0xA2} reads A0, A1, A2, A3.
const std::string kReplica = "2222222211111111";
const std::string kView = "000000A0000000A1000000A2000000A3";
const std::string kNote = "000000B0000000B1000000B2000000B3";

// The record is followed by comment, server and anchor, in that order, each ended by a zero byte.
// Empty strings keep their terminator, so a link with none of them still carries three zero bytes.
CdBuilder& LinkExport(CdBuilder& b, const NOTELINK& link, const std::string& comment = {},
                      const std::string& server = {}, const std::string& anchor = {}) {
  CDLINKEXPORT2 r{};
  r.NoteLink = link;
  std::string tail = comment + '\0' + server + '\0' + anchor + '\0';
  return b.Struct(SIG_CD_LINKEXPORT2, r, tail);
}

// A collection export that holds the linked document at position 3.
struct FakeCollection {
  // Matches on one word of the note id, the 0xB3 set by TestLink, and gives 0 for other notes. The
  // 3 comes back in the expected "#capsuleDoc3".
  static uint32_t Position(void*, const UNIVERSALNOTEID* note) {
    return note->Note.Innards[0] == 0xB3 ? 3 : 0;
  }
};
// Puts the fake in the renderer's link entries (no events: the others are left null); the test restores the table.
void UseFakeCollection() {
  render_hooks.collection_document_position = &FakeCollection::Position;
  render_hooks.collection_raise_link_data = nullptr;
  render_hooks.collection_link_answer = nullptr;
  render_hooks.collection_raise_export_names = nullptr;
  render_hooks.collection_names_answer = nullptr;
}
// Only the address is used, to make run.export_collection non-null. FakeCollection::Position
// ignores its first argument, so the fake never reads through the pointer.
int kCollectionObject = 0;

// Gives the text after the first `from` up to the next `to`. The result is empty when either
// marker is missing, so callers can't tell that from an empty match and should check the size or
// content.
std::string Between(const std::string& s, const std::string& from, const std::string& to) {
  const size_t a = s.find(from);
  if (a == std::string::npos) return {};
  const size_t b = s.find(to, a + from.size());
  return b == std::string::npos ? std::string() : s.substr(a + from.size(), b - a - from.size());
}

class DoclinkTest : public HotspotRenderTest {
 protected:
  // render_hooks is global, so a fake left in it would reach later tests. Restoring here also
  // covers a test body that an ASSERT ended early.
  void TearDown() override {
    render_hooks = saved_hooks_;
    HotspotRenderTest::TearDown();
  }
  // Copied when the fixture object is constructed, before the test body can change the table.
  const renderhooks_info saved_hooks_ = render_hooks;
};

TEST_F(DoclinkTest, Targets) {
  const std::string server = "/__" + kReplica + ".nsf/" + kView + "/" + kNote + "?OpenDocument";
  const Hook inCollection = [](render_info* ri) {
    UseFakeCollection();
    ri->run.export_collection = reinterpret_cast<ZeltoCollection*>(&kCollectionObject);
  };
  const Hook epub = [](render_info* ri) { ri->settings.option_flags5 |= kOptEPubOutput; };
  struct Case {
    const char* name;
    NOTELINK link;
    std::string server_hint;
    std::string options;
    Hook hook;
    std::string href;
  };
  const Case cases[] = {
      {"server target", TestLink(), "", "LinkURLDirectory=/", {}, server},
      {"hierarchical server hint", TestLink(), "CN=Srv/O=Org", "LinkURLDirectory=/", {}, "/Srv" + server},
      {"directory without slash", TestLink(), "", "LinkURLDirectory=http://h/d", {}, "http://h/d" + server},
      {"view link", TestLink(false), "", "LinkURLDirectory=/ OpenViewString=?View",
       {}, "/__" + kReplica + ".nsf/" + kView + "?View"},
      {"database link", TestLink(false, false), "", "LinkURLDirectory=/", {}, "/__" + kReplica + ".nsf?OpenDatabase"},
      {"one-file collection", TestLink(), "", "Capsule=yes", inCollection, "#capsuleDoc3"},
      {"EPUB outside the book", TestLink(false), "", "", epub,
       "javascript:alert('Linked document not included in collection');"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CdBuilder b;
    b.Paragraph();
    LinkExport(b, c.link, "", c.server_hint);
    const std::string html = Html(b, c.options, c.hook);
    // The style attribute must follow href directly: these links have an empty comment, so no
    // title attribute may appear between them.
    EXPECT_NE(html.find("<a href=\"" + c.href + "\" style=\"text-decoration:none;\"><img "), std::string::npos)
        << html;
    EXPECT_NE(html.find("</a>"), std::string::npos) << html;
    ExpectValid(b, c.options, c.hook);
  }
}

TEST_F(DoclinkTest, BrokenLink) {
  CdBuilder b;
  b.Paragraph().Link(7, "a comment");  // the note has no link table
  const std::string html = Html(b, "LinkURLDirectory=/");
  // With no target to resolve, the href is just the LinkURLDirectory value, while the comment
  // still becomes the title.
  EXPECT_NE(html.find("<a href=\"/\" title=\"a comment\" style=\"text-decoration:none;\">"
                      "<img src=\"/icons/actn116.gif\" alt=\"Broken link icon\" border=\"0\" /></a>"),
            std::string::npos)
      << html;
  ExpectValid(b, "LinkURLDirectory=/");
}

TEST_F(DoclinkTest, DocumentIconAsData) {
  CdBuilder b;
  b.Paragraph();
  LinkExport(b, TestLink(), "title \"quoted\"");
  const std::string html = Html(b, "LinkURLDirectory=/ DataImages=2048");
  const std::string data = Between(html, "src=\"data:image/gif;base64,", "\"");
  // 1236 base64 characters are 309 groups of four, which decode to 927 bytes without padding. That
  // fits the 1024-byte buffer and equals the saved file's size in DocumentIconSavedOncePerRun.
  EXPECT_EQ(data.size(), 1236u) << html;
  std::vector<uint8_t> gif(1024);
  const uint32_t n = Base64Decode(data.c_str(), gif.data(), static_cast<uint32_t>(data.size()),
                                  static_cast<uint32_t>(gif.size()));
  ASSERT_GE(n, 10u);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  // A GIF header stores width at bytes 6-7 and height at bytes 8-9, low byte first, so this checks
  // a 12 by 14 icon.
  EXPECT_EQ(gif[6] | (gif[7] << 8), 12);
  EXPECT_EQ(gif[8] | (gif[9] << 8), 14);
  EXPECT_NE(html.find("title=\"title &quot;quoted&quot;\""), std::string::npos) << html;
}

TEST_F(DoclinkTest, DocumentIconSavedOncePerRun) {
  SetIni("DrovantixDebug", 1);
  const std::string dir = PathIn("img");
  CdBuilder b;
  b.Paragraph();
  LinkExport(b, TestLink());
  b.Paragraph();
  LinkExport(b, TestLink());
  // The icon is 927 bytes, or 1236 as base64. DataImages=1000 lies between the two, and here a
  // file reference is expected instead of inline data.
  const std::string options =
      "LinkURLDirectory=/ DataImages=1000 LocalDuderuSymbols=Yes ImageDirectory='" + dir + "'";
  const std::string html = Html(b, options);
  const std::string icon = "<img src=\"icons/doclink.gif\" alt=\"doclink icon\" border=\"0\" />";
  ASSERT_NE(html.find(icon), std::string::npos) << html;
  // Different first and last positions prove that both links show the icon, while the log count
  // below shows that it was written once.
  EXPECT_NE(html.find(icon), html.rfind(icon)) << html;
  EXPECT_EQ(CountLogContaining("DBG: Saving image to '" + dir + "/icons/doclink.gif'"), 1u);
  std::ifstream in(dir + "/icons/doclink.gif", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str().size(), 927u);
  EXPECT_EQ(bytes.str().substr(0, 6), "GIF89a");
}

}  // namespace

namespace {

class DoclinkSameNoteTest : public DoclinkTest {};

TEST_F(DoclinkSameNoteTest, AnchorInTheRenderedNote) {
  testkit::NoteBuilder note = db_->Note();
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteHeader(note.handle(), 2, &oid), 0);
  NOTELINK link = TestLink();
  // Replaces the made-up note id with the note's own, so the link points at the document being
  // rendered. The replica and view ids stay as TestLink set them.
  link.Note.File = oid.File;
  link.Note.Note = oid.Note;
  CdBuilder b;
  b.Paragraph();
  LinkExport(b, link, "", "", "my anchor");
  const std::vector<uint8_t> records = b.Records();
  // The length is passed explicitly because the records contain zero bytes. The view doesn't own
  // them, so `records` must outlive this call.
  note.RichText("Body", std::string_view(reinterpret_cast<const char*>(records.data()), records.size()));
  const NOTEID id = note.Save();
  auto* item = new ZeltoRTItem(session_);
  items_.push_back(item);
  ASSERT_EQ(item->Connect("", "walk.nsf", id, "Body", 0, nullptr), 0);
  // Must come after Connect, since it reads the records through item->note.
  item->state->loaded = LoadRecordList(item, 0, item->note, "Body");
  // The same item is rendered twice, first with the EPUB flag and then without. The space in "my
  // anchor" becomes "_20" in the EPUB fragment but "%20" in the plain HTML URL.
  const auto epub = RenderItemWith(item, "Generation=Fragment LinkURLDirectory=/",
                                   [](render_info* ri) { ri->settings.option_flags5 |= kOptEPubOutput; });
  EXPECT_NE(epub.text.find("<a href=\"#my_20anchor\" style=\"text-decoration:none;\"><img src=\"icons/textlink.gif\" "
                           "alt=\"anchor link icon\" style=\"border:none;\" /></a>"),
            std::string::npos)
      << epub.text;
  // In plain HTML output the link goes to the document with the anchor appended.
  const auto html = RenderItemWith(item, "Generation=Fragment LinkURLDirectory=/");
  EXPECT_NE(html.text.find("?OpenDocument#my%20anchor\""), std::string::npos) << html.text;
  EXPECT_NE(html.text.find("alt=\"anchor link icon\""), std::string::npos) << html.text;
}

}  // namespace
