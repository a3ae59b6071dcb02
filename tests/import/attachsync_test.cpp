// A MIME item's HTML part kept in step with the note's attachments (SynchronizeAttachments), its cid: pictures
// written into a folder (ConvertCIDToDisk), and the attachment-reference rewrite behind both: messages stored as
// native MIME part items, the item connected as MIME, the note saved and its parts read back as a message that
// Python's email package checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "editing/alterinfo.h"
#include "import/attachrefs.h"
#include "import/htmlimport.h"
#include "media/attachments.h"
#include "mimeimport_fixture.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/itemtext.h"
#include "testkit/cdbuilder.h"
#include "testkit/mimestore.h"

namespace attachsynctest {
namespace {

using mimeimporttest::MimeImportTest;

// The defects Python's email package (policy=default) finds, then the content of the first text/html part.
const std::string kHtmlCheck = mimeimporttest::kEmailDefects + R"PY(
for p in msg.walk():
    if p.get_content_type() == 'text/html':
        sys.stdout.write('html=' + p.get_content() + '\n')
        break
)PY";

// A message whose HTML part (Latin-1, quoted-printable) is `html`, with a plain part before it.
std::string Message(const std::string& html) {
  return "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nplain words\r\n"
         "--b\r\nContent-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         html + "\r\n--b--\r\n";
}

std::string Base64Lines(const std::string& bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? k[v & 63] : '=';
  }
  return out + "\r\n";
}

class AttachSyncTest : public MimeImportTest {
 protected:
  // Stores the message with the attachments (name -> bytes) and "$DQSynchAtt", and connects the item as MIME.
  void StoreAndConnect(const std::string& message, const std::vector<std::string>& attachments,
                       const std::vector<std::string>& synch, size_t inlineLimit = 60000) {
    StoreMessage(message,
                 [&](testkit::NoteBuilder& n) {
                   for (const std::string& a : attachments)
                     CreateAttachmentBFB(db_->handle(), n.handle(), Lmbcs(a).c_str(), ("bytes of " + a).data(),
                                         static_cast<uint32_t>(a.size() + 9));
                   if (!synch.empty()) n.TextList("$DQSynchAtt", {synch.front()});  // one name is enough here
                 },
                 inlineLimit);
    DropItem();
    item_ = new ZeltoRTItem(session_);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    ASSERT_EQ(item_->ConnectMimeBackend(note, "Body", 0, nullptr), 0);
    item_->note = note;
  }
  // The stored note's message; its Python check ("defects=N", then "html=<content>").
  std::string StoredMessage() {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    const std::string message = testkit::ReadMimeMessage(note, "Body");
    NotesCloseNote(note);
    return message;
  }
  std::string Checked(const std::string& message) { return Python(kHtmlCheck, WriteFile("back.eml", message)); }
  // One save of the message with one more attachment in the note ("fileN.doc"; the synchronization prints the HTML
  // part again): the stored message after it.
  std::string SavedWithOneMoreAttachment(const std::string& message, std::vector<std::string>& attachments,
                                         uint32_t* changed) {
    attachments.push_back("file" + std::to_string(attachments.size() + 1) + ".doc");
    StoreAndConnect(message, attachments, {});
    *changed = 0;
    EXPECT_EQ(item_->SynchronizeAttachments(NULLHANDLE, 0, changed), 0);
    Save();
    return StoredMessage();
  }
  // Stored names are LMBCS; the cases write them in UTF-8.
  std::string Lmbcs(const std::string& utf8) const {
    char out[512] = {};
    TranslateToLMBCS(session_, utf8.c_str(), kTextTerminated, out, sizeof out, 171);
    return out;
  }
  std::vector<std::string> AttachmentNames() const {
    std::vector<std::string> names;
    ListAttachmentNames(item_->note, &names);
    for (std::string& n : names) {
      char out[512] = {};
      TranslateFromLMBCS(session_, n.c_str(), kTextTerminated, out, sizeof out, 171, 0);
      n = out;
    }
    return names;
  }
  std::vector<std::string> SynchList() const {
    std::vector<std::string> out;
    const WORD n = NotesCountTextListEntries(item_->note, "$DQSynchAtt");
    for (WORD i = 0; i < n; ++i) {
      char entry[256] = {};
      NotesGetTextListEntry(item_->note, "$DQSynchAtt", i, entry, sizeof entry);
      out.push_back(entry);
    }
    return out;
  }
};

}  // namespace

TEST_F(AttachSyncTest, SynchronizeAttachmentsCases) {
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> attachments, synch;
    uint32_t changed;
    bool rewritten;
    std::vector<std::string> after, synchAfter, holds, lacks;
  };
  const std::string kFileLink = "<a href=3D\"/d.nsf/0/U/$File/a.pdf?OpenElement\"><img alt=3D\"a.pdf\" src=3D\"x\"></a>";
  std::string big = "<p>big caf=E9 start</p>\r\n";
  while (big.size() < 200000) big += "<p>a line of the long body of this message, to be kept as it is</p>\r\n";
  big += "<p>big end</p>";
  const std::vector<Case> cases = {
      {"a new attachment gets a link", "<p>Report caf=E9 &#x5831;&#x544A; " + kFileLink + "</p>", {"a.pdf", "b.doc"},
       {}, 1, true, {"a.pdf", "b.doc"}, {"b.doc"},
       {"Report caf\xC3\xA9 \xE5\xA0\xB1\xE5\x91\x8A", "$File/a.pdf?OpenElement\"", "xsp/.modres/duderu/OpenAttachment/",
        "/Body/b.doc\" title=\"b.doc\" class=\"xspLinkFileDownload\"><img alt=\"b.doc\" border=\"0\" "
        "src=\"/icons/fileatt.gif\""},
       {}},
      {"an unlinked listed attachment goes", "<p>Report " + kFileLink + "</p>", {"a.pdf", "b.doc"}, {"B.DOC"}, 0,
       false, {"a.pdf"}, {"B.DOC"}, {}, {}},
      {"a numbered upload is retargeted",
       "<p><a href=3D\"xsp/.modres/duderu/OpenAttachment/d.nsf/U/Body/report.001.pdf\" title=3D\"report.pdf\">r</a>"
       "</p>",
       {"report.002.pdf"}, {}, 1, true, {"report.002.pdf"}, {}, {"/Body/report.002.pdf\" title=\"report.pdf\""},
       {"report.001"}},
      {"a $File link is retargeted", "<p><a href=3D\"/d.nsf/0/U/$File/old.001.txt?OpenElement\" title=3D\"old.txt\">o</a></p>",
       {"old.002.txt"}, {}, 1, true, {"old.002.txt"}, {}, {"\"/d.nsf/0/U/$File/old.002.txt\""}, {"old.001"}},
      {"a link to a missing file stays", "<p><a href=3D\"/d.nsf/0/U/$File/gone.pdf\">g</a></p>", {}, {}, 1, false,
       {}, {}, {}, {}},
      {"names are paired with their case", "<p><a href=3D\"/d.nsf/0/U/$File/Report.PDF\">g</a></p>",
       {"report.pdf"}, {}, 1, true, {"report.pdf"}, {"report.pdf"}, {"$File/Report.PDF\"", "/Body/report.pdf\""}, {}},
      {"a text reference becomes a link", "<p>see ((report.doc)) now</p>", {"report.doc"}, {}, 1, true,
       {"report.doc"}, {},
       {"<p>see<a href=\"xsp/.modres/duderu/OpenAttachment/",
        "/Body/report.doc\"><img alt=\"report.doc\" border=\"0\" src=\"/icons/fileatt.gif\"", "</a> now</p>"},
       {"(("}},
      {"references in link text and code stay text",
       "<p><a href=3D\"http://e.org/\">((x.doc)) here</a></p><script>var s =3D \"((x.doc)) z\";</script>", {}, {},
       0, false, {}, {}, {}, {}},
      {"many opening parentheses without a close", "<p>" + std::string(50000, '(') + " x</p>", {}, {}, 0, false,
       {}, {}, {}, {}},
      {"a one-letter name stays text", "<p>see ((r)) now</p>", {}, {}, 0, false, {}, {}, {}, {}},
      {"one link per text node", "<p>((a.doc)) and ((b.doc)) end</p>", {"a.doc", "b.doc"}, {}, 1, true,
       {"a.doc", "b.doc"}, {"b.doc"}, {"/Body/a.doc\"><img", "</a> and ((b.doc)) end</p>", "/Body/b.doc\" title="},
       {}},
      {"link addresses are escaped per segment", "<p>(See attached file: 'my report#1 100%.doc') end</p>",
       {"my report#1 100%.doc"}, {}, 1, true, {"my report#1 100%.doc"}, {},
       {"/Body/my%20report%231%20100%25.doc\"><img alt=\"my report#1 100%.doc\"", "</a> end</p>"}, {"(See"}},
      // the part's old object goes, its new one is named for the part
      {"names in other scripts", "<p>see ((Gr=F6=DFe.doc)) and</p><p>((&#x5831;&#x544A;.doc)) too</p>",
       {"Gr\xC3\xB6\xC3\x9F" "e.doc", "\xE5\xA0\xB1\xE5\x91\x8A.doc"}, {}, 1, true,
       {"Gr\xC3\xB6\xC3\x9F" "e.doc", "\xE5\xA0\xB1\xE5\x91\x8A.doc"}, {},
       {"/Body/Gr%C3%B6%C3%9Fe.doc\"><img alt=\"Gr\xC3\xB6\xC3\x9F" "e.doc\"",
        "/Body/%E5%A0%B1%E5%91%8A.doc\"><img alt=\"\xE5\xA0\xB1\xE5\x91\x8A.doc\""},
       {"xspLinkFileDownload"}},
      {"a body kept in an object", big + kFileLink, {"a.pdf", "b.doc"}, {}, 1, true, {"a.pdf", "b.doc", "$MIME_PART"},
       {"b.doc"},
       {"big caf\xC3\xA9 start", "<p>big end", "/Body/b.doc\" title="}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = Message(c.html);
    StoreAndConnect(message, c.attachments, c.synch);
    uint32_t changed = 7;
    EXPECT_EQ(item_->SynchronizeAttachments(NULLHANDLE, 0, &changed), 0);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(AttachmentNames(), c.after);
    EXPECT_EQ(SynchList(), c.synchAfter);
    Save();
    const std::string back = StoredMessage();
    if (!c.rewritten) {
      EXPECT_EQ(back, testkit::CrLfMessage(message));
      continue;
    }
    const std::string out = Checked(back);
    EXPECT_NE(out.find("defects=0\n"), std::string::npos) << out;
    const size_t html = out.find("html=");
    ASSERT_NE(html, std::string::npos) << out;
    const std::string content = out.substr(html);
    for (const std::string& h : c.holds) EXPECT_NE(content.find(h), std::string::npos) << h << "\n" << content;
    for (const std::string& l : c.lacks) EXPECT_EQ(content.find(l), std::string::npos) << l << "\n" << content;
    EXPECT_NE(back.find("plain words"), std::string::npos);
    if (&c != &cases.front()) continue;
    // A second run finds everything in step and writes nothing.
    StoreAndConnect(back, c.after, c.synchAfter);
    EXPECT_EQ(item_->SynchronizeAttachments(NULLHANDLE, 0, &changed), 0);
    EXPECT_EQ(changed, 0u);
    Save();
    EXPECT_EQ(StoredMessage(), back);
  }
}

TEST_F(AttachSyncTest, ABodyThatDoesNotParseIsNotWrittenBack) {
  // Tables nested deeper than the import takes: the parse refuses the document.
  std::string html;
  for (int i = 0; i < 12; ++i) html += "<table><tr><td>";
  html += "((report.doc)) x";
  const std::string message = Message(html);
  StoreAndConnect(message, {"report.doc", "b.doc"}, {});
  uint32_t changed = 7;
  EXPECT_NE(item_->SynchronizeAttachments(NULLHANDLE, 0, &changed), 0);
  EXPECT_EQ(changed, 0u);
  Save();
  EXPECT_EQ(StoredMessage(), testkit::CrLfMessage(message));
  // Without an HTML part there is nothing to rewrite: the lookup's status.
  StoreAndConnect("Content-Type: text/plain\r\n\r\n((report.doc)) x\r\n", {"report.doc"}, {});
  EXPECT_EQ(item_->SynchronizeAttachments(NULLHANDLE, 0, &changed), 1028);
}

TEST_F(AttachSyncTest, CidPicturesGoIntoTheFolderOnly) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg bytes";
  const std::string gif = "GIF89a gif bytes";
  const std::string png = "\x89PNG png bytes";
  auto part = [](const std::string& headers, const std::string& bytes) {
    return "--r\r\n" + headers + "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(bytes);
  };
  const std::string message =
      "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
      "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p>pictures <img src=\"cid:part1\"> <img src=\"cid:_a_doclink\"> <img src=\"cid:../x\"> "
      "<img src=\"cid:missing\"></p><table background=\"cid:part1\"><tr><td>t</td></tr></table>"
      "<div style=\"color:red; background:url(cid:../x) no-repeat\">d</div>\r\n" +
      part("Content-Type: image/jpeg; name=photo\r\nContent-ID: <part1>\r\n", jpeg) +
      part("Content-Type: image/gif\r\nContent-ID: <doclink>\r\n", gif) +
      part("Content-Type: image/png; name=\"..\\\\..\\\\x\"\r\nContent-ID: <../x>\r\n", png) +
      part("Content-Type: application/octet-stream\r\nContent-Disposition: inline; filename=\"../../x\"\r\n", "one") +
      part("Content-Type: application/octet-stream\r\nContent-Disposition: inline; filename=\"/etc/x\"\r\n", "two") +
      part("Content-Type: application/octet-stream\r\nContent-Disposition: inline; filename=\"..\\\\..\\\\x\"\r\n",
           "three") +
      "--r--\r\n";
  const std::string top = PathIn("export");
  const std::string folder = top + "/out";
  std::filesystem::create_directories(folder);
  WriteFile("export/out/photo.jpg", "OLD");
  StoreAndConnect(message, {}, {});
  uint32_t converted = 7;
  ASSERT_EQ(item_->ConvertCIDToDisk(folder.c_str(), &converted), 0);
  EXPECT_EQ(converted, 1u);

  std::set<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(top)) files.insert(e.path().string());
  EXPECT_EQ(files, (std::set<std::string>{folder, folder + "/photo.jpg", folder + "/doclink.gif", folder + "/x.png",
                                          folder + "/x"}));
  EXPECT_EQ(ReadFile(folder + "/photo.jpg"), "OLD");  // an existing file stays
  EXPECT_EQ(ReadFile(folder + "/doclink.gif"), gif);
  EXPECT_EQ(ReadFile(folder + "/x.png"), png);
  EXPECT_EQ(ReadFile(folder + "/x"), "one");
  EXPECT_TRUE(AttachmentNames().empty());  // nothing the folder refused went into the note instead

  Save();
  const std::string out = Checked(StoredMessage());
  EXPECT_NE(out.find("defects=0\n"), std::string::npos) << out;
  for (const std::string& h : {std::string("<img src=\"out/photo.jpg\""), std::string("<img src=\"out/doclink.gif\""),
                               std::string("<img src=\"out/x.png\""), std::string("<img src=\"out/missing\""),
                               "background=\"" + folder + "/photo.jpg\"",
                               "style=\"color:red; background:url(" + folder + "/x.png) no-repeat\""})
    EXPECT_NE(out.find(h), std::string::npos) << h << "\n" << out;

  // A second run has no cid: reference left: the part stays, the files too.
  StoreAndConnect(StoredMessage(), {}, {});
  const std::string before = StoredMessage();
  EXPECT_EQ(item_->ConvertCIDToDisk(folder.c_str(), &converted), 0);
  EXPECT_EQ(converted, 0u);
  EXPECT_EQ(item_->ConvertCIDToDisk("", &converted), ERR_BAD_PATH);
}

// The links a converted document keeps mark the attachments of the item's chain they name; the picture's alt text
// chooses between attachments of one file name that show different names.
TEST_F(AttachSyncTest, LinksMarkTheChainEntriesTheyName) {
  auto info = std::unique_ptr<htmlimport_info, void (*)(htmlimport_info*)>(NewHtmlImportInfo(session_),
                                                                           &FreeHtmlImportInfo);
  const std::string html =
      "<p><a href=\"/d.nsf/0/U/$File/a.pdf\"><img alt=\"Annual report.pdf\" src=\"x\"></a>"
      "<a href=\"xsp/.modres/duderu/OpenAttachment/d.nsf/U/Body/c%20d.pdf\">c</a></p>";
  ASSERT_EQ(ParseHtmlBuffer(html.data(), static_cast<uint32_t>(html.size()), "", 0, info.get(), nullptr), 0);
  ZeltoRTItem item(session_);
  struct Entry {
    const char* file;
    const char* shown;
    uint32_t marked;
  };
  const Entry entries[] = {{"a.pdf", "Annual report.pdf", 1}, {"a.pdf", "", 0},   {"a.pdf", "a.pdf", 0},
                           {"a.pdf", "Other.pdf", 0},          {"b.pdf", "", 0}, {"c d.pdf", "c d.pdf", 1}};
  attachchain_info** tail = &item.state->attachments;
  for (const Entry& e : entries) {
    *tail = NewAttachmentChainNode();
    std::snprintf((*tail)->native_name, sizeof (*tail)->native_name, "%s", e.file);
    std::snprintf((*tail)->native_variant, sizeof (*tail)->native_variant, "%s", e.shown);
    tail = &(*tail)->next;
  }
  auto ai = std::make_unique<alter_info>();
  ai->target_item = &item;
  ai->action = kRewriteMarkUsed;
  EXPECT_EQ(RewriteAttachmentReferences(ai.get(), info.get(), info->document, 1), 0);
  size_t i = 0;
  for (attachchain_info* c = item.state->attachments; c != nullptr; c = c->next, ++i)
    EXPECT_EQ(c->referenced, entries[i].marked) << i;
  FreeAttachmentChain(item.state);
}

TEST_F(AttachSyncTest, MisnestedPagesSettleThroughRepeatedWriteBacks) {
  // Markup the parser repairs by starting copies of open elements in blocks (under an older document type anchors
  // too), a page kept inside a page, and anchors in anchors: the first save prints the repaired page, and every save
  // after it prints the same bytes.
  const std::string pages[] = {
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html><body><a href=\"u\"><ins><div>"
      "\xCE\xB1</div>\xCE\xB2</ins></a><b>x<div>y<p>z</b>\xD0\x96<span><ins><body><option>q</option>\xD7\x90"
      "<p>\xCF\x89-end</p></body></html>",
      "<html><body><y-\"<a<<ins <body\n<a<<a<<ins <body\n<a<<<\xE4\xB8\xAD<u><span><code><a><div><meta>"
      "</html>\xD0\x96<p>\xCF\x89-end</p>",
  };
  for (const std::string& html : pages) {
    SCOPED_TRACE(html);
    std::string message = "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(html);
    std::vector<std::string> attachments;
    std::string first;
    for (int round = 1; round <= 5; ++round) {
      SCOPED_TRACE(round);
      uint32_t changed = 0;
      message = SavedWithOneMoreAttachment(message, attachments, &changed);
      const std::string out = Checked(message);
      EXPECT_NE(out.find("defects=0\n"), std::string::npos) << out;
      const size_t from = out.find("html=");
      const size_t to = out.find("\xCF\x89-end");
      ASSERT_NE(from, std::string::npos) << out;
      ASSERT_NE(to, std::string::npos) << out;
      const std::string page = out.substr(from, to - from);
      if (round == 1) first = page;
      else EXPECT_EQ(page, first);
    }
  }
}

}  // namespace attachsynctest

namespace attachsynctest {

// The HTML export of a MIME item to a file writes the message's pictures into the base folder first and the
// exported HTML points at them.
TEST_F(AttachSyncTest, ExportOfAMimeItemPointsAtThePicturesItWrote) {
  const std::string gif = "GIF89a gif bytes";
  const std::string message =
      "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
      "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>logo <img src=\"cid:logo\"></p>\r\n"
      "--r\r\nContent-Type: image/gif; name=logo.gif\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      Base64Lines(gif) + "--r--\r\n";
  const std::string folder = PathIn("site");
  StoreAndConnect(message, {}, {});
  const std::string page = PathIn("page.htm");
  const std::string options = "BasePathname='" + folder + "'";
  EXPECT_EQ(item_->ExportToHTML(page.c_str(), "", options.c_str(), 0, nullptr), 0);
  EXPECT_EQ(ReadFile(folder + "/logo.gif"), gif);
  EXPECT_NE(ReadFile(page).find("<img src=\"site/logo.gif\""), std::string::npos) << ReadFile(page);
}

}  // namespace attachsynctest

namespace attachsynctest {

// A part written base64 is written base64 again; a long line in a part without a transfer encoding makes it
// quoted-printable (a line of the message is at most 998 bytes).
TEST_F(AttachSyncTest, ReprintedPartsKeepLinesAndEncodingsTheReaderTakes) {
  const std::string html = "<p>" + std::string(3000, 'w') + " ((a.doc)) x \xE2\x82\xAC</p>";
  struct Case {
    std::string headers, body, encoding;
  };
  const Case cases[] = {
      {"Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n", Base64Lines(html),
       "Content-Transfer-Encoding: base64"},
      {"Content-Type: text/html\r\n", html, "Content-Transfer-Encoding: quoted-printable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    StoreAndConnect("MIME-Version: 1.0\r\n" + c.headers + "\r\n" + c.body + "\r\n", {"a.doc"}, {});
    uint32_t changed = 7;
    EXPECT_EQ(item_->SynchronizeAttachments(NULLHANDLE, 0, &changed), 0);
    EXPECT_EQ(changed, 1u);
    Save();
    const std::string back = StoredMessage();
    EXPECT_NE(back.find(c.encoding + "\r\n"), std::string::npos) << back.substr(0, 300);
    EXPECT_TRUE(back.find("charset=UTF-8") != std::string::npos || back.find("charset=utf-8") != std::string::npos)
        << back.substr(0, 300);
    size_t longest = 0, run = 0;
    for (char ch : back) {
      run = ch == '\n' ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    EXPECT_LE(longest, 998u);
    const std::string out = Checked(back);
    EXPECT_NE(out.find("defects=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(3000, 'w') + "<a href=\"xsp/.modres/duderu/OpenAttachment/"), std::string::npos)
        << out;
    EXPECT_NE(out.find("</a> x \xE2\x82\xAC</p>"), std::string::npos) << out;
  }
}


// Quoted-printable lines of at most 76 characters: "=" and bytes beyond ASCII escaped, line ends as CR LF, longer
// lines cut by soft breaks.
std::string QuotedPrintableLines(const std::string& text) {
  std::string out, line;
  for (char c : text) {
    if (c == '\n') {
      out += line + "\r\n";
      line.clear();
      continue;
    }
    static const char* hex = "0123456789ABCDEF";
    const auto u = static_cast<unsigned char>(c);
    const std::string piece =
        c == '=' || u >= 0x80 ? std::string{'=', hex[u >> 4], hex[u & 15]} : std::string(1, c);
    if (line.size() + piece.size() > 75) {
      out += line + "=\r\n";
      line.clear();
    }
    line += piece;
  }
  return out + line + "\r\n";
}

TEST_F(AttachSyncTest, ScriptsStayAsTheyWereThroughRepeatedWriteBacks) {
  // Scripts and styles in the places where the parser drops the line end after the start tag and where it keeps
  // it, and a script whose "//" comment ends with its line; each save adds an attachment, so that every round prints
  // the part again. The part comes base64-encoded, and quoted-printable with hard line ends and a line long enough
  // to be cut by soft breaks.
  const std::string scripts[] = {"<script>\nvar h;</script>", "<style>\np.k{color:red}\n</style>",
                                 "<script>\nvar a;\n</script>", "<script>\n\nvar b;</script>",
                                 "<script>\nvar c;</script>",
                                 "<script>\nvar d = 1; // the first\nvar e = d + 1;\nvar f = \"" +
                                     std::string(90, 'f') +
                                     "\"; // long\n"
                                     "var g = \"\xCE\xB1\xCE\xB2 \xD0\xB6 \xD7\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\"; "
                                     "// \xCE\xB3\n</script>"};
  const std::string html = "<html><head><title>t</title>" + scripts[0] + scripts[1] + "</head><body>" + scripts[2] +
                           "<p>x</p>" + scripts[3] + "bare text" + scripts[4] + "<p>end</p>" + scripts[5] +
                           "</body></html>";
  const std::string header = "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n";
  const std::pair<const char*, std::string> encodings[] = {
      {"base64", header + "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(html)},
      {"quoted-printable",
       header + "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + QuotedPrintableLines(html)},
  };
  for (const auto& [encoding, first] : encodings) {
    SCOPED_TRACE(encoding);
    std::string message = first;
    std::vector<std::string> attachments;
    for (int round = 1; round <= 5; ++round) {
      SCOPED_TRACE(round);
      uint32_t changed = 0;
      message = SavedWithOneMoreAttachment(message, attachments, &changed);
      EXPECT_EQ(changed, 1u);
      std::string out;  // line ends as LF
      for (char c : Checked(message))
        if (c != '\r') out += c;
      EXPECT_NE(out.find("defects=0\n"), std::string::npos) << out;
      EXPECT_NE(out.find("/Body/" + attachments.back()), std::string::npos) << out;
      for (const std::string& s : scripts) EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    }
  }
}

}  // namespace attachsynctest
