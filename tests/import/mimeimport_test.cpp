// Native MIME bodies of saved notes: the stored parts read back as the message, the text part decoded, pictures and
// inline application parts taken out, and the body connected as rich text; the HTML conversion of a web editor's
// item.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "import/mimeconvert.h"
#include "import/mimereader.h"
#include "media/attachments.h"
#include "mimeimport_fixture.h"
#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "render/render.h"
#include "richtext/dbaccess.h"
#include "session/base64.h"
#include "session/itemtext.h"
#include "session/md5.h"
#include "testkit/cdbuilder.h"
#include "testkit/mimestore.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"

namespace mimeimporttest {
namespace {

// Base64 in lines of 76 characters with CR LF, or (lines false) as one word.
std::string B64(const std::string& bytes, bool lines = true) {
  std::string out(Base64EncodedLength(static_cast<uint32_t>(bytes.size()), 0, lines ? 1 : 0) + 1, '\0');
  out.resize(Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()),
                                reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                nullptr, 0, lines ? 1 : 0));
  return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
                                     "\0\0\0\rIDATx\x9c\x63\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0"
                                     "IEND\xae\x42\x60\x82", 69);

// Python's email package (policy=default): the defects of the message, then its text parts' content.
const std::string kEmailCheck = kEmailDefects + R"PY(
for p in msg.walk():
    if not p.is_multipart():
        print('part=%s|%s' % (p.get_content_type(), p.get_filename() or ''))
)PY";

}  // namespace

TEST_F(MimeImportTest, StoredPartsGiveTheMessageBack) {
  const std::string big(90000, 'x');
  const std::string message =
      "From: a@example.com\nSubject: kit\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\n\npreamble\n"
      "--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
      "--inner\nContent-Type: text/plain\n\nplain\n"
      "--inner\nContent-Type: text/html\n\n<p>html</p>\n"
      "--inner--\n\n"
      "--outer\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=big.bin\n"
      "Content-Transfer-Encoding: base64\n\n" + B64(big) + "\n"
      "--outer\nContent-Type: message/rfc822\n\nSubject: inner\nContent-Type: text/plain\n\nforwarded\n"
      "--outer--\nepilogue\n";
  StoreMessage(message);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
  const std::string back = testkit::ReadMimeMessage(note, "Body");
  EXPECT_EQ(back, testkit::CrLfMessage(message));
  // One item per entity: the two multipart openings, four leaves, the forwarded message's opening, two closings.
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  int items = 0;
  for (NotesStatus st = NotesGetItemInfo(note, "Body", &item, &type, &value, &length); st == 0;
       st = NotesGetNextItemInfo(note, item, "Body", &item, &type, &value, &length))
    ++items;
  EXPECT_EQ(items, 9);
  EXPECT_EQ(MimeBodyObjects(note, "Body").size(), 1u);  // the large attachment body lies in an object
  NotesCloseNote(note);
  const std::string out = Python(kEmailCheck, WriteFile("kit.eml", back));
  EXPECT_NE(out.find("defects=0"), std::string::npos) << out;
  EXPECT_NE(out.find("part=application/octet-stream|big.bin"), std::string::npos) << out;
}

// The decoding rules, each case a one-part message stored and its text part found through the store.
TEST_F(MimeImportTest, TextPartDecodingTable) {
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    const char* type;
    std::string text;
    std::string hint;
  };
  const std::string html = "Content-Type: text/html\r\n";
  const std::string qp = "Content-Transfer-Encoding: quoted-printable\r\n";
  const std::string plain = "Content-Type: text/plain\r\n";
  const std::vector<Case> cases = {
      {"lone 0xA9 and a whole sequence", html, "a\xA9 b \xE9\x80\x80", "text/html", "a&copy; b \xE9\x80\x80", ""},
      {"cut sequence and C1 byte", html, "\xE9\x80x \x85", "text/html", "&eacute;&#128;x &#133;", ""},
      {"quoted-printable line ends", html + qp, "a=0D=0Ab=\r\nc\r\nd =A0x", "text/html", "a\nbc\nd &nbsp;x", ""},
      {"quoted-printable sequence over a soft break", html + qp, "caf=C3=\r\n=A9 =E2=82=AC", "text/html",
       "caf\xC3\xA9 \xE2\x82\xAC", ""},
      {"quoted-printable byte-order mark", html + qp, "=EF=BB=BFhi\tthere", "text/html", "hi   there", ""},
      {"plain unencoded", plain, "line one\r\nline two\r\n", "text/plain", "line one <br />line two <br />", ""},
      {"plain base64", plain + "Content-Transfer-Encoding: base64\r\n", B64("line one\r\nline two\r\n"),
       "text/plain", "line one <br />line two <br />", ""},
      {"plain quoted-printable", plain + qp, "line one\r\nline two\r\n", "text/plain",
       std::string("line one \0line two \0", 20), ""},
      {"plain quoted-printable, an encoded line end", plain + qp, "one=0D=0Atwo", "text/plain",
       std::string("one \0two", 8), ""},
      {"plain markup characters", plain, "a <b> & c", "text/plain", "a &lt;b&gt; &amp; c", ""},
      {"html line ends", html, "<p>a\r\nb\rc</p>", "text/html", "<p>a\nb\nc</p>", ""},
      {"html base64 line ends", html + "Content-Transfer-Encoding: base64\r\n", B64("<p>a\r\nb</p>"), "text/html",
       "<p>a\nb</p>", ""},
      {"iso-8859-1 translated", "Content-Type: text/html; charset=iso-8859-1\r\n" + qp, "caf=E9 \xE9t\xE9",
       "text/html", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9", "CharEncoding='utf8' "},
      {"the charset of the Content-Type field, not of another one",
       "X-Note: charset=utf-8\r\nContent-Type: text/html;\r\n charset=iso-8859-1\r\n" + qp, "caf=E9", "text/html",
       "caf\xC3\xA9", "CharEncoding='utf8' "},
      {"windows-1252 quoted", "Content-Type: text/html; charset=\"windows-1252\"\r\n", "\x93q\x94 \x80",
       "text/html", "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC", "CharEncoding='utf8' "},
      {"utf-8 named", "Content-Type: text/html; charset=utf-8; format=flowed\r\n", "\xC3\xA9\xA9", "text/html",
       "\xC3\xA9&copy;", "Charset='utf-8'"},
      {"iso-2022-jp", "Content-Type: text/plain; charset=ISO-2022-JP\r\n",
       "\x1b$B$3$s$K$A$O\x1b(B\r\nabc\r\n", "text/html",
       "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF <br />abc <br />", "CharEncoding='utf8' "},
      {"iso-2022-jp plain: markup halves of ideographs stay", "Content-Type: text/plain; charset=iso-2022-jp\r\n",
       "\x1b$B@$3&\x1b(B <&>", "text/html", "\xE4\xB8\x96\xE7\x95\x8C &lt;&amp;&gt;", "CharEncoding='utf8' "},
      // Sets the platform's table has no id for, read by the character-set converter.
      {"koi8-u: its 0xA0 is a letter", "Content-Type: text/html; charset=KOI8-U\r\n" + qp, "=F0=D2=C9=D7=A6=D4 =A0",
       "text/html",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD1\x96\xD1\x82 \xE2\x95\x90", "CharEncoding='utf8' "},
      {"iso-8859-15 quoted-printable", "Content-Type: text/html; charset=ISO-8859-15\r\n" + qp, "=A4 =BD =A0x",
       "text/html", "\xE2\x82\xAC \xC5\x93 &nbsp;x", "CharEncoding='utf8' "},
      {"utf-16 with its byte-order mark, base64 plain text",
       "Content-Type: text/plain; charset=utf-16\r\nContent-Transfer-Encoding: base64\r\n",
       B64(std::string("\xFF\xFE" "a\0<\0\x3A\x04 \0&\0", 12)), "text/html", "a&lt;\xD0\xBA &amp;",
       "CharEncoding='utf8' "},
      {"utf-16 without a mark is big-endian", "Content-Type: text/html; charset=UTF-16\r\n" + qp,
       "=00a=04=3A=D8=3D=DE=00", "text/html", "a\xD0\xBA\xF0\x9F\x98\x80", "CharEncoding='utf8' "},
      {"a damaged byte in a multi-byte set", "Content-Type: text/html; charset=EUC-JP\r\n", "a\xA4\xA2\xFF" "b",
       "text/html", "a\xE3\x81\x82?b", "CharEncoding='utf8' "},
      {"a name nobody knows: the text as it is", "Content-Type: text/html; charset=x-no-such-set\r\n",
       "caf\xC3\xA9 \xA9", "text/html", "caf\xC3\xA9 \xA9", "Charset='x-no-such-set'"},
      {"no type named: plain text", "Subject: a\r\nContent-Type: text\r\n", "plain words\r\n<b>", "text/html",
       "plain words <br />&lt;b&gt;", ""},
      {"binary", html + "Content-Transfer-Encoding: binary\r\n", "a\r\nb\xA9", "text/html",
       "a\nb\xA9", ""},
      {"no part of the type falls back to plain", plain, "x", "text/html", "x", ""},
  };
  ClearCaptures();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreMessage(c.headers + "\r\n" + c.body);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    std::string text;
    EXPECT_EQ(FindMimeBodyPart(note, "Body", c.type, &text), 0);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(MimeCharsetHint(), c.hint);
    NotesCloseNote(note);
  }
  EXPECT_EQ(CountLogContaining("VEXIL: MIME part in an unknown character set 'x-no-such-set' is read as UTF-8"), 1u);
  // Not a MIME item; no such item.
  StoreMessage("Content-Type: image/png\r\n\r\nx", [](testkit::NoteBuilder& n) { n.Text("Plain", "text"); });
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
  std::string text = "old";
  EXPECT_EQ(FindMimeBodyPart(note, "Plain", "text/html", &text), kMimeNoPart);
  EXPECT_EQ(FindMimeBodyPart(note, "Body", "text/html", &text), kMimeNoPart);
  EXPECT_EQ(FindMimeBodyPart(note, "Missing", "text/html", &text), 0);
  EXPECT_EQ(text, "");
  NotesCloseNote(note);
}

// The picture walk stops at a picture of a kind the rich text cannot show; the conversion of the message carries
// such a picture as a file of the note instead, and converts the rest.
TEST_F(MimeImportTest, PicturesOfOtherKindsStopThePictureWalkAndAreCarriedAsFiles) {
  for (const char* type : {"image/bmp", "image/svg+xml"}) {
    SCOPED_TRACE(type);
    ClearCaptures();
    StoreMessage(std::string("Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                             "<p>pic <img src=\"cid:p1\"></p>\r\n--b\r\nContent-Type: ") +
                 type + "\r\nContent-ID: <p1>\r\nContent-Transfer-Encoding: base64\r\n\r\nQk0=\r\n--b--\r\n");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    NotesStatus status = 0;
    FreeInlineImages(ExtractInlineImages(note, "Body", nullptr, &status, session_));
    NotesCloseNote(note);
    EXPECT_EQ(status, kMimeUnsupportedImage);
    const std::string expected = std::strcmp(type, "image/bmp") == 0
                                     ? "Zelto: Rendering skipped due to unsupported image type 'image/bmp'"
                                     : "Zelto: Rendering skipped due to SVG images";
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), expected);
    EXPECT_EQ(CountLogContaining(expected), 1u);

    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(GetItemDataType(item_->note, "Body"), TYPE_COMPOSITE);
    std::vector<std::string> names;
    ListAttachmentNames(item_->note, &names);
    bool carried = false;
    for (const std::string& n : names) {
      char* bytes = nullptr;
      uint32_t size = 0;
      if (ReadAttachmentToBuffer(item_->note, n.c_str(), &bytes, &size, 0) == 0)
        carried = carried || std::string(bytes != nullptr ? bytes : "", size) == "BM";
      std::free(bytes);
    }
    EXPECT_TRUE(carried);
  }
}

TEST_F(MimeImportTest, InlinePartsBecomeAttachmentsAndPictures) {
  const std::string pdf = "%PDF-1.4 \x01\x02\xff";
  const std::string message =
      "Content-Type: multipart/related; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Bild <img src=\"cid:pic@x\"> Ende</p>\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-ID: <pic@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      B64(kPng) +
      "\r\n--b\r\nContent-Type: application/pdf\r\nContent-Disposition: inline; filename=\"=?UTF-8?B?" +
      B64("Grüße ☃.pdf", false) + "?=\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + B64(pdf) +
      "\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: inline\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + B64("noname") +
      "\r\n--b\r\nContent-Type: application/x-evil\r\nContent-Disposition: inline; filename=\"../../evil.sh\"\r\n\r\n"
      "rm\r\n--b--\r\n";
  StoreMessage(message);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
  NotesStatus status = 1;
  inlineimage_info* images = ExtractInlineImages(note, "Body", nullptr, &status, session_);
  EXPECT_EQ(status, 0);
  ASSERT_NE(images, nullptr);
  EXPECT_STREQ(images->content_id, "pic@x");
  EXPECT_EQ(images->kind, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(images->data), images->length), kPng);
  EXPECT_EQ(images->next, nullptr);
  FreeInlineImages(images);
  NotesCloseNote(note);

  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(GetItemDataType(item_->note, "Body"), TYPE_COMPOSITE);
  char lmbcs[256] = "";
  TranslateToLMBCS(session_, "Grüße ☃.pdf", kTextTerminated, lmbcs, sizeof lmbcs, 171);
  const auto attachments = Attachments();
  ASSERT_EQ(attachments.size(), 3u);
  EXPECT_EQ(attachments[0].first, lmbcs);
  EXPECT_EQ(attachments[0].second, pdf);
  EXPECT_EQ(attachments[1].first, "file001");
  EXPECT_EQ(attachments[1].second, "noname");
  EXPECT_EQ(attachments[2].first, "evil.sh");  // one safe name
  Save();
  EXPECT_EQ(StoredWords(), "Bild Ende");
}

TEST_F(MimeImportTest, ConnectingConvertsTheBody) {
  // A plain-only body keeps its lines apart.
  StoreMessage("Content-Type: text/plain\r\n\r\nfirst line\r\nsecond line\r\n");
  EXPECT_EQ(Connect(), 0);
  EXPECT_EQ(item_->connected, 1);
  EXPECT_EQ(GetItemDataType(item_->note, "Body"), TYPE_COMPOSITE);
  Save();
  EXPECT_EQ(StoredWords(), "first line second line");
  bool lineBreak = false;
  for (const StoredRecord& r : StoredRecords())
    if (r.signature == 0xFF85 && r.Text().find('\0') != std::string::npos) lineBreak = true;
  EXPECT_TRUE(lineBreak);

  // No text part: the item stays MIME and keeps its chunk; the failure is reported.
  StoreMessage("Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n" + B64(kPng));
  DropItem();
  item_ = new ZeltoRTItem(session_);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
  ASSERT_EQ(item_->ConnectMimeBackend(note, "Body", 0, nullptr), 0);
  ZeltoRTChunk* chunk = item_->default_chunk;
  ASSERT_NE(chunk, nullptr);
  ClearCaptures();
  EXPECT_EQ(item_->ConvertFromMIMEBackend(NULLHANDLE, "Body", nullptr, 0, nullptr, 0), kMimeNoPart);
  EXPECT_EQ(item_->default_chunk, chunk);
  EXPECT_EQ(PropertyText(chunk, "Definition"), "Everything");
  EXPECT_EQ(GetItemDataType(item_->note, "Body"), TYPE_MIME_PART);
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back(), "Vexil: Unable to convert from named MIME field");
  // The log says what happened (not the text of the status, which tells of an entry).
  EXPECT_EQ(CountLogStartingWith("Vexil: Unable to convert from named MIME field: the message has no text part that "
                                 "can be read"),
            1u) << ::testing::PrintToString(LogLines());
  EXPECT_EQ(CountLogContaining("Entry not found"), 0u);

  // The do-nothing conversion.
  EXPECT_EQ(item_->ConvertFromHTML("a", "b", 1, "c", "d", 2), 0);
  EXPECT_EQ(GetItemDataType(item_->note, "Body"), TYPE_MIME_PART);
}

// Mail in the character sets of its country, named as mail programs name them: each body is stored, connected as
// rich text, saved, and its words read back; an attachment name in an encoded word of such a set.
TEST_F(MimeImportTest, MailCharsetsByTheirStandardNames) {
  struct Case {
    const char* charset;
    const char* transfer;
    std::string body;  // in the named set (base64 bodies are encoded here)
    const char* words;  // UTF-8
  };
  const Case cases[] = {
      {"Shift_JIS", "8bit", "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x81\x81\x5b\x83\x8b", "日本語のメール"},
      {"shift-jis", "base64", "\x83\x65\x83\x58\x83\x67 \x95\x5c", "テスト 表"},
      {"EUC-JP", "8bit", "\xc6\xfc\xcb\xdc\xb8\xec", "日本語"},
      {"ISO-8859-2", "quoted-printable", "Za=BF=F3=B3=E6 g=EA=B6l=B1", "Zażółć gęślą"},
      {"KOI8-R", "base64", "\xf2\xd5\xd3\xd3\xcb\xc9\xca \xd4\xc5\xcb\xd3\xd4", "Русский текст"},
      {"iso-8859-7", "8bit", "\xc5\xeb\xeb\xe7\xed\xe9\xea\xdc", "Ελληνικά"},
      {"ISO-8859-8-I", "8bit", "\xf9\xec\xe5\xed", "שלום"},
      {"TIS-620", "8bit", "\xc0\xd2\xc9\xd2\xe4\xb7\xc2", "ภาษาไทย"},
      // UTF-8 said to be ASCII, as mail programs send it.
      {"us-ascii", "8bit", "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac", "Grüße 日本"},
      {"ascii", "quoted-printable", "Gr=C3=BC=C3=9Fe", "Grüße"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    const bool base64 = std::strcmp(c.transfer, "base64") == 0;
    StoreMessage(std::string("Content-Type: text/plain; charset=\"") + c.charset +
                 "\"\r\nContent-Transfer-Encoding: " + c.transfer + "\r\n\r\n" + (base64 ? B64(c.body) : c.body) +
                 "\r\n");
    ASSERT_EQ(Connect(), 0);
    Save();
    std::string runs;
    for (const StoredRecord& r : StoredRecords())
      if (r.signature == 0xFF85 && r.bytes.size() > 8) runs.append(r.bytes.begin() + 8, r.bytes.end());
    char utf8[512] = "";
    utf8[TranslateFromLMBCS(session_, runs.data(), static_cast<uint16_t>(runs.size()), utf8, sizeof utf8 - 1, 171, 0)] =
        '\0';
    EXPECT_STREQ(utf8, c.words);
  }
  StoreMessage(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
      "see the file\r\n--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: inline; filename=\"=?ISO-8859-2?Q?Za=BF=F3=B3=E6.txt?=\"\r\n\r\nbytes\r\n--b--\r\n");
  ASSERT_EQ(Connect(), 0);
  char name[256] = "";
  TranslateToLMBCS(session_, "Zażółć.txt", kTextTerminated, name, sizeof name, 171);
  const auto attachments = Attachments();
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].first, name);
  EXPECT_EQ(attachments[0].second, "bytes");
}

// Attachment names in the RFC 2231 forms mail programs write for long or non-ASCII names: the extended value in
// its named charset, and a name continued over several parameters (plain, quoted or extended pieces).
TEST_F(MimeImportTest, AttachmentNamesInTheirRfc2231Forms) {
  struct Case {
    const char* parameters;
    const char* name;  // UTF-8
  };
  const Case cases[] = {
      {"filename*=iso-8859-1''Gr%FC%DFe.txt", "Grüße.txt"},
      {"filename*=UTF-8'de'Gr%C3%BC%C3%9Fe.txt", "Grüße.txt"},
      {"filename*0=\"a rather long\"; filename*1=\" name\"; filename*2=.txt", "a rather long name.txt"},
      {"filename*0*=utf-8''%E6%97%A5%E6%9C%AC; filename*1*=%E8%AA%9E; filename*2=\".txt\"", "日本語.txt"},
      {"filename*0*=iso-8859-2''Za%BF%F3; filename*1*=%B3%E6.txt", "Zażółć.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    StoreMessage(std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                             "see the file\r\n--b\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Disposition: inline; ") +
                 c.parameters + "\r\n\r\nbytes\r\n--b--\r\n");
    ASSERT_EQ(Connect(), 0);
    char name[256] = "";
    TranslateToLMBCS(session_, c.name, kTextTerminated, name, sizeof name, 171);
    const auto attachments = Attachments();
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].first, name);
    EXPECT_EQ(attachments[0].second, "bytes");
  }
}

// A stored part value: the part header with the given fields, then `texts` (boundary, headers and body).
std::string PartValue(uint32_t flags, uint16_t byteCount, uint16_t boundaryLength, uint16_t headersLength,
                      const std::string& texts) {
  MIME_PART part{};
  part.Version = 2;
  part.Flags = flags;
  part.PartType = 2;
  part.ByteCount = byteCount;
  part.BoundaryLength = boundaryLength;
  part.HeadersLength = headersLength;
  std::string value(NotesOdsLength(ODS_MIME_PART), '\0');
  void* out = value.data();
  NotesOdsWrite(ODS_MIME_PART, &part, &out, 1);
  return value + texts;
}

// A damaged part value fails the connect with the reader's status; the item stays as stored, unconnected.
TEST_F(MimeImportTest, DamagedPartsFailTheConnectAndStayAsStored) {
  const std::string headers = "Content-Type: text/html\r\n\r\n", body = "<p>kept words</p>";
  const uint16_t h = static_cast<uint16_t>(headers.size()), all = static_cast<uint16_t>(headers.size() + body.size());
  struct Case {
    const char* name;
    std::string value;
    NotesStatus status;
  };
  const std::string whole = PartValue(2, all, 0, h, headers + body);
  const Case cases[] = {
      {"whole", whole, 0},
      {"byte count past the value", PartValue(2, all + 1, 0, h, headers + body), kMimeNoPart},
      {"byte count short of the headers", PartValue(2, h - 1, 0, h, headers + body), kMimeNoPart},
      {"headers past the value", PartValue(2, all, 0, 0xFFF0, headers + body), kMimeNoPart},
      {"boundary past the value", PartValue(2, all, 0xFFFF, h, headers + body), kMimeNoPart},
      {"value cut inside the part header", whole.substr(0, 12), kMimeNoPart},
      {"body in an object the note lacks", PartValue(2 | 4, h + 13, 0, h, headers + "mime1_missing"), kMimeNoPart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropItem();
    note_id_ = db_->Note().Text("Form", "Memo").Raw("Body", TYPE_MIME_PART, c.value).Save();
    ASSERT_NE(note_id_, 0u);
    ClearCaptures();
    EXPECT_EQ(Connect(), c.status);
    EXPECT_EQ(item_->connected, c.status == 0 ? 1 : 0);
    if (c.status == 0) {
      Save();
      EXPECT_EQ(StoredWords(), "kept words");
      continue;
    }
    EXPECT_EQ(item_->last_status, c.status);
    const auto values = testkit::ReadItemValues(item_->note, "Body");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(std::string(values[0].begin() + 2, values[0].end()), c.value);  // nothing lost
    EXPECT_EQ(GetItemDataType(item_->note, "Body"), TYPE_MIME_PART);
    EXPECT_EQ(CountLogContaining("Vexil: Unable to convert from named MIME field"), 1u);
    EXPECT_EQ(CountLogContaining(".  Not rich text!"), 1u);
    // The connect of an item to another's note keeps the failure as its last status.
    ZeltoRTItem other(session_);
    other.ConnectBackendInternal(item_, "Body");
    EXPECT_EQ(other.connected, 0);
    EXPECT_EQ(other.last_status, c.status);
  }
}

TEST_F(MimeImportTest, UnlinkedAttachmentsStayOnlyWhenListed) {
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed" : "not listed");
    StoreMessage("Content-Type: text/html\r\n\r\n<p>see <a href=\"/db.nsf/0/ABC/$File/a.pdf?OpenElement\">a</a></p>",
                 [&](testkit::NoteBuilder& n) {
                   CreateAttachmentBFB(db_->handle(), n.handle(), "a.pdf", "AAA", 3);
                   CreateAttachmentBFB(db_->handle(), n.handle(), "b.doc", "BBB", 3);
                   if (listed) n.TextList("$DQSynchAtt", {"B.DOC"});
                 });
    EXPECT_EQ(Connect(), 0);
    std::vector<std::string> names;
    for (const auto& a : Attachments()) names.push_back(a.first);
    EXPECT_EQ(names, listed ? std::vector<std::string>({"a.pdf"}) : std::vector<std::string>({"a.pdf", "b.doc"}));
    Save();
    EXPECT_EQ(StoredWords().substr(0, 5), "see a");
  }
}

// A link to a picture part of the message (the editor's OpenAttachment form, named by the part's file name) that
// the note does not hold as a file: the note gains the picture as an attachment under that name and the link becomes
// its file hotspot; saved, read back and rendered, the hotspot opens the file. A name no part or attachment has, or
// one in another letter case, gives no hotspot. A body kept aside in an object of the note gives the same file, and
// the object itself is named by no hotspot.
TEST_F(MimeImportTest, LinksToPicturePartsOpenTheirFiles) {
  struct Case {
    const char* linked;       // the last segment of the link's address
    const char* disposition;  // the picture part's Content-Disposition header
    size_t inline_limit;      // bodies longer than this lie in objects of the note
    const char* attached;     // the attachment the hotspot names, or null for no hotspot
  };
  const char* kNamed = "Content-Disposition: attachment; filename=\"photo one.png\"\r\n";
  const Case cases[] = {
      {"photo one.png", "", 60000, "photo one.png"},
      {"photo%20one.png", "", 60000, "photo one.png"},
      {"photo one.png", kNamed, 60000, "photo one.png"},
      {"photo one.png", "", 16, "photo one.png"},
      {"Photo One.PNG", "", 60000, nullptr},
      {"other.png", "", 60000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.linked) + " " + c.disposition + (c.inline_limit < 100 ? " (objects)" : ""));
    DropItem();
    testkit::NoteBuilder n = db_->Note();
    n.Text("Form", "Memo");
    note_id_ = n.SaveOpen();
    ASSERT_NE(note_id_, 0u);
    const std::string unid = NoteUnidText();
    const std::string message =
        "Content-Type: multipart/related; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>see <a href=\"xsp/.modres/duderu/OpenAttachment/"
        "engine.nsf/" + unid + "/Body/" + c.linked + "\"><img src=\"cid:pic@x\" alt=\"the photo\"></a> "
        "end</p>\r\n--b\r\nContent-Type: image/png; name=\"photo one.png\"\r\nContent-ID: <pic@x>\r\n" +
        c.disposition + "Content-Transfer-Encoding: base64\r\n\r\n" + B64(kPng) + "\r\n--b--\r\n";
    ASSERT_GT(testkit::StoreMimeMessage(n.handle(), "Body", message, c.inline_limit), 0);
    ASSERT_EQ(NotesUpdateNote(n.handle(), kUpdateForce), 0);
    ASSERT_EQ(Connect(), 0);
    Save();
    std::vector<std::string> files;
    for (const auto& a : Attachments()) {
      files.push_back(a.first);
      EXPECT_EQ(a.second, kPng);
    }
    const std::vector<std::string> hotspots = FileHotspotNames();
    if (c.attached == nullptr) {
      EXPECT_EQ(hotspots, std::vector<std::string>());
      EXPECT_EQ(files, std::vector<std::string>());
      EXPECT_EQ(StoredWords(), "see end");
      continue;
    }
    EXPECT_EQ(files, std::vector<std::string>({c.attached}));
    EXPECT_EQ(hotspots, std::vector<std::string>({c.attached}));
    const testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", note_id_, "Body", "HTML", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.validation.valid) << r.validation.messages << "\n" << r.text;
    EXPECT_NE(r.text.find("/" + unid + "/$FILE/" + c.attached + "\""), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("mime"), std::string::npos) << r.text;
  }
}

// A picture part whose file name had to be made safe is attached once, however many links name it.
TEST_F(MimeImportTest, PicturePartLinkedManyTimesIsAttachedOnce) {
  DropItem();
  testkit::NoteBuilder n = db_->Note();
  n.Text("Form", "Memo");
  note_id_ = n.SaveOpen();
  ASSERT_NE(note_id_, 0u);
  const std::string unid = NoteUnidText();
  std::string links;
  for (int i = 0; i < 10; ++i)
    links += "<a href=\"xsp/.modres/duderu/OpenAttachment/engine.nsf/" + unid +
             "/Body/..%2F..%2Fetc%2Fp.png\"><img src=\"cid:pic@x\" alt=\"p\"></a> ";
  const std::string message =
      "Content-Type: multipart/related; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + links + "end</p>\r\n"
      "--b\r\nContent-Type: image/png; name=\"../../etc/p.png\"\r\nContent-ID: <pic@x>\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + B64(kPng) + "\r\n--b--\r\n";
  ASSERT_GT(testkit::StoreMimeMessage(n.handle(), "Body", message, 60000), 0);
  ASSERT_EQ(NotesUpdateNote(n.handle(), kUpdateForce), 0);
  ASSERT_EQ(Connect(), 0);
  Save();
  NOTEHANDLE saved = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &saved), 0);
  std::vector<std::string> files;
  ListAttachmentNames(saved, &files);
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0];
  char* bytes = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(ReadAttachmentToBuffer(saved, name.c_str(), &bytes, &size, 0), 0);
  EXPECT_EQ(std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? size : 0), kPng);
  std::free(bytes);
  NotesCloseNote(saved);
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(FileHotspotNames(), std::vector<std::string>(10, name));
}

// The lookup by file name: only pictures with a file of their own, names compared exactly.
TEST_F(MimeImportTest, InlinePictureByFileName) {
  char cid[] = "pic@x", stored[] = "stored.gif", file[] = "shown.gif", alternate[] = "alt.gif";
  inlineimage_info plain{}, named{}, kept{};
  plain.alternate_name = alternate;  // no file of its own: never found by name
  plain.content_id = cid;
  named.file_name = file;
  named.alternate_name = cid;
  kept.from_attachment = 1;
  kept.attachment_name = stored;
  kept.alternate_name = alternate;
  plain.next = &named;
  named.next = &kept;
  const struct {
    const char* name;
    const inlineimage_info* found;
  } cases[] = {{"shown.gif", &named}, {"pic@x", &named}, {"stored.gif", &kept}, {"alt.gif", &kept},
               {"SHOWN.GIF", nullptr}, {"", nullptr}, {nullptr, nullptr}, {"other", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    EXPECT_EQ(FindInlineImageByName(&plain, c.name), c.found);
  }
}

TEST_F(MimeImportTest, HtmlOfAWebEditorItem) {
  testkit::CdBuilder source;
  source.PabDefinition(1).PabReference(1).Text("<p>Hello <b>web</b> editor</p>");
  testkit::CdBuilder body;
  body.PabDefinition(1).PabReference(1).Text("old");
  DropItem();
  StoreWebEditorNote(source, body);
  item_ = new ZeltoRTItem(session_);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
  ASSERT_EQ(item_->ConnectBackend(note, "Body", 0), 0);
  SetDebugLevel(3);
  EXPECT_EQ(item_->ConvertFromHTMLBackend(NULLHANDLE, "Body_HTML", "Charset=utf-8", 0, "/x/", 3), 0);
  EXPECT_EQ(CountLogContaining("DBG CvtFromHtmlBckEnd: #7 Before ReleaseItems"), 1u);
  EXPECT_EQ(CountLogContaining("options 'Charset=utf-8 LocalResourcePrefix='/x/''"), 1u);
  // A prefix holding an apostrophe is quoted with another quote; the text after the given lengths is not read.
  EXPECT_EQ(item_->ConvertFromHTMLBackend(NULLHANDLE, "Body_HTML", "Charset=utf-8 XYZ", 13, "/x'y/ Overwrite='Yes'", 5),
            0);
  EXPECT_EQ(CountLogContaining("options 'Charset=utf-8 LocalResourcePrefix=\"/x'y/\"'"), 1u);
  SetDebugLevel(0);
  Save();
  EXPECT_EQ(StoredWords(), "Hello web editor");
  // A source that is not there.
  EXPECT_EQ(item_->ConvertFromHTMLBackend(NULLHANDLE, "Nothing", nullptr, 0, nullptr, 0), 257);
}

// The body is the text the message has: an HTML alternative without text does not hide the plain one, and an
// HTML or text file the message attaches is not taken for its body (unless no other part has text).
TEST_F(MimeImportTest, TheBodyIsTheTextTheMessageHas) {
  const std::string plain = "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain words\r\n";
  const std::string emptyHtml = "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n \r\n";
  const std::string attachedHtml = "--b\r\nContent-Type: text/html; charset=utf-8\r\n"
                                   "Content-Disposition: attachment; filename=\"page.html\"\r\n\r\n<p>attached page</p>\r\n";
  struct Case {
    const char* name;
    std::string parts;
    const char* words;
  };
  const Case cases[] = {
      {"empty HTML after the plain text", plain + emptyHtml, "plain words"},
      {"empty HTML before the plain text", emptyHtml + plain, "plain words"},
      {"an attached page", plain + attachedHtml, "plain words"},
      {"an attached page only", attachedHtml, "attached page"},
      {"both empty", emptyHtml + "--b\r\nContent-Type: text/plain\r\n\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreMessage("Content-Type: multipart/mixed; boundary=b\r\n\r\n" + c.parts + "--b--\r\n");
    EXPECT_EQ(Connect(), 0);
    Save();
    EXPECT_EQ(StoredWords(), c.words);
  }
}

// HTML that the parser counts errors in (a comment left open, in a paragraph, a table or after them) is not
// converted; neither conversion may leave the item empty then: a MIME body stays as the message it was, and a rich
// text that a web editor's HTML should have replaced keeps its text. (An element name HTML does not have, as a
// mistyped <pi>, is no error: browsers show its content inline, and so does the import.)
TEST_F(MimeImportTest, HtmlThatCannotBeConvertedLeavesTheItemAsItWas) {
  const char* const bodies[] = {"<p>Keep me<!-- open</p>", "<p>Keep me</p><table><tr><td>x<!-- open",
                                "<p>Keep me</p><!-- open"};
  for (const char* html : bodies) {
    SCOPED_TRACE(html);
    const std::string message = "Content-Type: text/html; charset=utf-8\r\n\r\n" + std::string(html) + "\r\n";
    StoreMessage(message);
    EXPECT_NE(Connect(), 0);
    ExpectMessageKeptAsStored(message);
    NOTEHANDLE note = NULLHANDLE;

    testkit::CdBuilder source, body;
    source.PabDefinition(1).PabReference(1).Text(html);
    body.PabDefinition(1).PabReference(1).Text("old text").Paragraph().PabReference(1).Text("second");
    StoreWebEditorNote(source, body);
    item_ = new ZeltoRTItem(session_);
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    ASSERT_EQ(item_->ConnectBackend(note, "Body", 0), 0);
    item_->cache_records = 1;  // as the note workers run it: the records stay in memory until the commit
    EXPECT_EQ(item_->ConvertFromHTMLBackend(NULLHANDLE, "Body_HTML", nullptr, 0, nullptr, 0), kImportFailedError);
    EXPECT_EQ(item_->Commit(), 0);
    Save();
    EXPECT_EQ(StoredWords(), "old text second");
  }
}

// A picture placed inside the text is sent as a multipart/mixed of the text before it, the picture and the text
// after it; the body is all of it in order. Attached files between the texts stay attachments, and a picture the
// text already shows by its Content-ID is not shown twice.
TEST_F(MimeImportTest, TextSplitByPicturesKeepsEveryPart) {
  const std::string png = "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n";
  const std::string html = "Content-Type: text/html; charset=utf-8\r\n\r\n";
  struct Case {
    const char* name;
    bool alternative;   // the mixed is the HTML version of a multipart/alternative, as mail programs send it
    std::string parts;  // the parts of the multipart/mixed, each opened by its delimiter
    const char* words;  // "[p]" a picture
  } cases[] = {
      {"html, picture with a Content-ID, html in another charset", true,
       "--m\r\n" + html + "<html><head><style>p{}</style></head><body><p>Grüße vorher</p></body></html>\r\n"
       "--m\r\n" + png + "Content-Disposition: inline\r\nContent-ID: <shot@x>\r\n\r\n" +
       B64(kPng) + "\r\n--m\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n<html><body><p>apr=E8s</p></body></html>\r\n",
       "Grüße vorher [p] après"},
      {"pictures without a Content-ID", true,
       "--m\r\n" + html + "<p>one</p>\r\n--m\r\n" + png + "Content-Disposition: inline\r\n\r\n" + B64(kPng) +
       "\r\n--m\r\n" + html + "<p>two</p>\r\n--m\r\n" + png + "\r\n" + B64(kPng) + "\r\n--m\r\n" + html +
       "<p>three</p>\r\n",
       "one [p] two [p] three"},
      {"a plain text between, the mixed alone", false,
       "--m\r\n" + html + "<p>first</p>\r\n--m\r\n\r\nmiddle <b>\r\n--m\r\n" + png + "\r\n" + B64(kPng) +
       "\r\n--m\r\n" + html + "<p>last</p>\r\n",
       "first middle <b> [p] last"},
      {"a file attached between the texts is no text but a file", true,
       "--m\r\n" + html + "<p>a</p>\r\n--m\r\nContent-Type: text/plain\r\n"
       "Content-Disposition: attachment; filename=\"r.txt\"\r\n\r\nnot shown\r\n--m\r\n" + html + "<p>b</p>\r\n",
       "a b"},
      {"a picture the text shows already", true,
       "--m\r\n" + html + "<p>a <img src=\"cid:s@x\"></p>\r\n--m\r\n" + png + "Content-ID: <s@x>\r\n\r\n" +
       B64(kPng) + "\r\n--m\r\n" + html + "<p>b</p>\r\n",
       "a [p] b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mixed = "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n" + c.parts + "--m--\r\n";
    const std::string message =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: pic\r\nMIME-Version: 1.0\r\n" +
        (c.alternative ? "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
                         "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain version\r\n--a\r\n" + mixed +
                             "\r\n--a--\r\n"
                       : mixed);
    ImportSavedMessage("split.eml", message);
    std::string text, picture;
    bool file = false;  // inside a file hotspot, whose icon is no picture of the message
    for (const StoredRecord& r : StoredRecords()) {
      if (r.signature == SIG_CD_HOTSPOTBEGIN) file = true;
      if (r.signature == SIG_CD_HOTSPOTEND) file = false;
      if (file) continue;
      if (r.signature == SIG_CD_TEXT) text += r.Text() + " ";
      if (r.signature == SIG_CD_GRAPHIC) text += " [p] ";
      if (r.signature == SIG_CD_IMAGESEGMENT && picture.size() < kPng.size())
        picture.append(r.bytes.begin() + 10, r.bytes.begin() + 10 + le::U16(r.bytes.data(), 6));
    }
    char words[256] = "";
    TranslateToLMBCS(session_, c.words, kTextTerminated, words, sizeof words, 171);
    EXPECT_EQ(Words(text), words);
    EXPECT_EQ(picture, std::strstr(c.words, "[p]") != nullptr ? kPng : "");
    EXPECT_EQ(FileHotspotNames(), std::strstr(c.name, "file") != nullptr ? std::vector<std::string>{"r.txt"}
                                                                         : std::vector<std::string>{});
  }
  // A delivery report keeps its own text before the returned message's.
  const std::string bounce =
      "From: postmaster@example.com\r\nTo: a@example.com\r\nSubject: Undelivered\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/report; report-type=delivery-status; boundary=\"r\"\r\n\r\n"
      "--r\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDelivery to b@example.com failed.\r\n"
      "--r\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.com\r\n\r\n"
      "Final-Recipient: rfc822; b@example.com\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
      "--r\r\nContent-Type: message/rfc822\r\n\r\nFrom: a@example.com\r\nSubject: hello\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\n"
      "plain version\r\n--a\r\n" + html + "<html><body><p>original words</p></body></html>\r\n--a--\r\n\r\n--r--\r\n";
  const std::string check = Python(kEmailCheck, WriteFile("bounce.eml", bounce));
  EXPECT_NE(check.find("defects=0"), std::string::npos) << check;
  StoreMessage(bounce);
  EXPECT_EQ(Connect(), 0);
  Save();
  EXPECT_EQ(StoredWords(), "Delivery to b@example.com failed. original words");
  // One text and a picture in a mixed is that text (the picture shown beside it); a related shows its root, then
  // the texts of its other parts that the root does not refer to.
  StoreMessage("Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n" + html + "<p>only</p>\r\n--m\r\n" + png +
               "\r\n" + B64(kPng) + "\r\n--m--\r\n");
  EXPECT_EQ(Connect(), 0);
  Save();
  EXPECT_EQ(StoredWords(), "only");
  StoreMessage("Content-Type: multipart/related; boundary=m\r\n\r\n--m\r\n" + html + "<p>a</p>\r\n--m\r\n" + png +
               "\r\n" + B64(kPng) + "\r\n--m\r\n" + html + "<p>b</p>\r\n--m--\r\n");
  EXPECT_EQ(Connect(), 0);
  Save();
  EXPECT_EQ(StoredWords(), "a b");
}

}  // namespace mimeimporttest

namespace mimeimporttest {

// A message of plain texts only (a body and a forwarded text, a text split by an attached file or a picture), each
// part in its own charset and transfer encoding: every text is kept, in order.
TEST_F(MimeImportTest, PlainTextsOfAMixedAreAllKept) {
  auto plain = [](const char* charset, const char* transfer, const std::string& body) {
    const bool base64 = std::strcmp(transfer, "base64") == 0;
    return std::string("--m\r\nContent-Type: text/plain; charset=\"") + charset +
           "\"\r\nContent-Transfer-Encoding: " + transfer + "\r\n\r\n" + (base64 ? B64(body) : body) + "\r\n";
  };
  const std::string pdf = "%PDF-1.4 not much";
  struct Case {
    const char* name;
    std::string parts;
    const char* words;  // UTF-8; "[p]" a picture
  } cases[] = {
      {"a body and a forwarded text",
       plain("utf-8", "8bit", "Hallo Grüße\r\nzweite Zeile") +
           "--m\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Disposition: inline\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n---- Forwarded ----\r\nd=E9j=E0 vu\r\n",
       "Hallo Grüße zweite Zeile ---- Forwarded ---- déjà vu"},
      {"three texts in three charsets",
       plain("KOI8-R", "base64", "\xf2\xd5\xd3\xd3\xcb\xc9\xca") + plain("ISO-8859-2", "quoted-printable", "Za=BF=F3=B3=E6") +
           plain("Shift_JIS", "8bit", "\x93\xfa\x96\x7b\x8c\xea"),
       "Русский Zażółć 日本語"},
      {"a file attached between the texts",
       plain("utf-8", "base64", "vorher ü") +
           "--m\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"r.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + B64(pdf) + "\r\n" + plain("us-ascii", "7bit", "after <it>"),
       "vorher ü after <it>"},
      {"a picture between the texts",
       plain("utf-8", "quoted-printable", "one =E2=82=AC") +
           "--m\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n" + B64(kPng) + "\r\n" +
           "--m\r\n\r\ntwo\r\n",
       "one € [p] two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = "From: a@example.com\r\nTo: b@example.com\r\nSubject: texts\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n" + c.parts + "--m--\r\n";
    ImportSavedMessage("plain.eml", message);
    std::string runs;
    bool file = false;  // inside a file hotspot (an attached file is shown by one)
    for (const StoredRecord& r : StoredRecords()) {
      if (r.signature == SIG_CD_HOTSPOTBEGIN) file = true;
      if (r.signature == SIG_CD_HOTSPOTEND) file = false;
      if (file) continue;
      if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8) runs.append(r.bytes.begin() + 8, r.bytes.end());
      if (r.signature == SIG_CD_GRAPHIC) runs += " [p] ";
      runs += ' ';
    }
    std::string utf8(runs.size() * 3 + 16, '\0');
    utf8.resize(TranslateFromLMBCS(session_, runs.data(), static_cast<uint16_t>(runs.size()), utf8.data(),
                                   static_cast<uint16_t>(utf8.size()), 171, 0));
    std::string words;  // blanks and line ends as one blank
    for (size_t i = 0; i < utf8.size(); ++i) {
      const bool blank = static_cast<unsigned char>(utf8[i]) <= ' ' || utf8.compare(i, 2, "\xc2\xa0") == 0;
      if (blank && utf8.compare(i, 2, "\xc2\xa0") == 0) ++i;
      if (!blank) words += utf8[i];
      else if (!words.empty() && words.back() != ' ') words += ' ';
    }
    while (!words.empty() && words.back() == ' ') words.pop_back();
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(FileHotspotNames(), std::strstr(c.name, "file") != nullptr ? std::vector<std::string>{"r.pdf"}
                                                                         : std::vector<std::string>{});
  }
}

}  // namespace mimeimporttest

namespace mimeimporttest {

// A message's attachment parts (attached or inline, named in RFC 2231 or encoded-word forms, unnamed, empty or large,
// their bodies in the items or in objects of the note) are files of the note once it is rich text: after the
// connect and a save each is there under the name Python's email package reads, with its bytes, and shown by a
// hotspot; the objects that only kept bodies aside are gone.
TEST_F(MimeImportTest, EveryAttachmentPartBecomesAFileOfTheNote) {
  std::string big(5u << 20, '\0');
  uint32_t seed = 7;
  for (char& c : big) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  const std::string kilo = std::string(1023, 'k') + "\xff";
  struct File {
    std::string headers;  // after Content-Type:
    std::string body;     // as stored (encoded)
    const char* name;     // UTF-8
    std::string bytes;
  };
  const std::vector<File> files = {
      {"application/octet-stream\r\nContent-Disposition: attachment; filename=\"empty.001\"\r\n"
       "Content-Transfer-Encoding: base64", "", "empty.001", ""},
      {"text/plain; charset=utf-8\r\nContent-Disposition: attachment;\r\n"
       " filename*=UTF-8''%E6%97%A5%E6%9C%AC%E8%AA%9E%20%E3%83%A1%E3%83%A2.txt\r\nContent-Transfer-Encoding: base64",
       B64(kilo), "日本語 メモ.txt", kilo},
      {"application/pdf; name=\"=?UTF-8?B?" + B64("Ελληνικά.pdf", false) +
           "?=\"\r\nContent-Transfer-Encoding: base64",
       B64(big), "Ελληνικά.pdf", big},
      {"image/png\r\nContent-Disposition: attachment; filename=\"=?KOI8-R?Q?=F2=D5=D3=D3=CB=C9=CA?=.png\"\r\n"
       "Content-Transfer-Encoding: base64", B64(kPng), "Русский.png", kPng},
      {"application/zip\r\nContent-Disposition: inline; filename=\"plain name.zip\"\r\n"
       "Content-Transfer-Encoding: base64",
       B64(kilo), "plain name.zip", kilo},
      {"application/octet-stream\r\nContent-Transfer-Encoding: quoted-printable", "a=3Db=\r\nc\r\nd", "file001",
       "a=bc\r\nd"},
  };
  std::string message =
      "From: a@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n"
      "\r\n--m\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>see the files</p>\r\n";
  for (const File& f : files) message += "--m\r\nContent-Type: " + f.headers + "\r\n\r\n" + f.body + "\r\n";
  message += "--m--\r\n";
  // Python reads the names and bytes the test expects.
  const std::string read = Python(kEmailDefects + R"PY(
import hashlib
for p in msg.walk():
    if p.get_content_maintype() != 'multipart' and p.get_content_type() != 'text/html':
        line = 'file=%s|%s\n' % (p.get_filename() or '', hashlib.md5(p.get_payload(decode=True)).hexdigest())
        sys.stdout.flush(); sys.stdout.buffer.write(line.encode('utf-8'))
)PY", WriteFile("files.eml", message));
  EXPECT_NE(read.find("defects=0"), std::string::npos) << read;
  for (const size_t limit : {size_t{60000}, size_t{0}}) {
    SCOPED_TRACE(limit == 0 ? "every body in an object" : "the large body in an object");
    DropItem();
    StoreMessage(message, limit);
    ASSERT_EQ(Connect(), 0);
    Save();
    DropItem();
    ASSERT_EQ(Connect(), 0);  // the note as saved
    EXPECT_EQ(GetItemDataType(item_->note, "Body"), TYPE_COMPOSITE);
    const auto attachments = Attachments();
    std::vector<std::string> names;
    for (const File& f : files) {
      char lmbcs[256] = "";
      TranslateToLMBCS(session_, f.name, kTextTerminated, lmbcs, sizeof lmbcs, 171);
      names.push_back(lmbcs);
      bool found = false;
      for (const auto& [name, bytes] : attachments) {
        if (name != lmbcs) continue;
        found = true;
        EXPECT_EQ(bytes.size(), f.bytes.size()) << f.name;
        char md5[kMD5TextSize] = "d41d8cd98f00b204e9800998ecf8427e";  // of no bytes
        if (!bytes.empty()) ASSERT_EQ(MD5OfBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), md5), 0);
        // The bytes Python decodes from the part, under the name it reads (a part it names no file of: by md5).
        const std::string python =
            std::string(f.name) == "file001" ? std::string("|") + md5 : std::string("file=") + f.name + "|" + md5;
        EXPECT_NE(read.find(python), std::string::npos) << f.name << "\n" << read;
      }
      EXPECT_TRUE(found) << f.name;
    }
    EXPECT_EQ(attachments.size(), files.size());  // nothing else: the objects that kept bodies are gone
    EXPECT_EQ(FileHotspotNames(), names);
  }
}

// A name longer than a file name of the note may be is cut before its extension, between characters.
TEST_F(MimeImportTest, AnAttachmentNameTooLongForTheNoteIsCut) {
  std::string name, encoded;
  for (int i = 0; i < 80; ++i) name += "\xf0\x9f\x98\x80", encoded += "%F0%9F%98%80";
  StoreMessage("Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nsee\r\n"
               "--m\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename*=UTF-8''" +
               encoded + ".txt\r\n\r\nbytes\r\n--m--\r\n");
  ASSERT_EQ(Connect(), 0);
  const auto attachments = Attachments();
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].second, "bytes");
  EXPECT_LE(attachments[0].first.size(), 255u);
  char utf8[1024] = "";
  utf8[TranslateFromLMBCS(session_, attachments[0].first.data(), static_cast<uint16_t>(attachments[0].first.size()),
                          utf8, sizeof utf8 - 1, 171, 0)] = '\0';
  const std::string back = utf8;
  ASSERT_GT(back.size(), 4u);
  EXPECT_EQ(back.substr(back.size() - 4), ".txt");
  EXPECT_EQ(name.compare(0, back.size() - 4, back, 0, back.size() - 4), 0) << back;
}

// A part that cannot be carried over (its body in an object the note lacks) fails the conversion: the message
// stays as it was stored and no file is added or removed.
TEST_F(MimeImportTest, AnAttachmentThatCannotBeCarriedKeepsTheMessage) {
  const std::string message =
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n"
      "--m\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=a.bin\r\n\r\n" +
      std::string(3000, 'a') + "\r\n--m\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=b.bin\r\n\r\nbbb\r\n--m--\r\n";
  StoreMessage(message, [&](testkit::NoteBuilder& n) {
    std::vector<std::string> names;
    ListAttachmentNames(n.handle(), &names);
    ASSERT_EQ(names.size(), 1u);
    ASSERT_TRUE(DetachAttachmentNamed(n.handle(), names[0]));
    CreateAttachmentBFB(db_->handle(), n.handle(), "other.txt", "other", 5);
  }, 2000);
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
  const auto before = testkit::ReadItemValues(note, "Body");
  NotesCloseNote(note);
  EXPECT_NE(Connect(), 0);
  EXPECT_EQ(item_->connected, 0);
  EXPECT_EQ(GetItemDataType(item_->note, "Body"), TYPE_MIME_PART);
  EXPECT_EQ(testkit::ReadItemValues(item_->note, "Body"), before);
  const auto attachments = Attachments();
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].first, "other.txt");
}

}  // namespace mimeimporttest
namespace mimeimporttest {

// A message the message holds (forwarded as message/rfc822, attached or not) is kept whole as a file of the note,
// its bytes those of the stored message; its own attachments are files of the note as well.
TEST_F(MimeImportTest, AForwardedMessageIsKeptWhole) {
  const std::string inner =
      "Subject: inner\r\nContent-Type: multipart/mixed; boundary=n\r\n\r\n--n\r\nContent-Type: text/plain\r\n\r\n"
      "inner words\r\n--n\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
      "filename=a.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n" + B64(std::string(70000, 'a')) + "\r\n--n--\r\n";
  for (const char* disposition : {"Content-Disposition: attachment; filename=fwd.eml\r\n", ""}) {
    SCOPED_TRACE(disposition);
    const std::string message =
        "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nouter words\r\n"
        "--m\r\nContent-Type: message/rfc822\r\n" + std::string(disposition) + "\r\n" + inner + "\r\n--m--\r\n";
    StoreMessage(message);
    ASSERT_EQ(Connect(), 0);
    Save();
    DropItem();
    ASSERT_EQ(Connect(), 0);
    const auto attachments = Attachments();
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].first, "a.bin");
    EXPECT_EQ(attachments[0].second, std::string(70000, 'a'));
    EXPECT_EQ(attachments[1].first, *disposition != '\0' ? "fwd.eml" : "file001.eml");
    EXPECT_TRUE(attachments[1].second == inner) << attachments[1].second.size();
    EXPECT_EQ(FileHotspotNames(), (std::vector<std::string>{"a.bin", attachments[1].first}));
    EXPECT_EQ(StoredWords().substr(0, 11), "outer words");
  }
}

}  // namespace mimeimporttest
namespace mimeimporttest {

// A multipart/mixed that holds an alternative (a mailing list's footer, a "forwarded by" note, a signed mail with a
// footer): the alternative is one text, its HTML version, among the other texts of the mixed, in order; parts
// attached as files stay files, a signature part too.
TEST_F(MimeImportTest, TextsBesideAnAlternativeAreAllKept) {
  auto plain = [](const std::string& words) {
    return "--m\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + words + "\r\n";
  };
  auto alternative = [](const std::string& b, const std::string& plainWords, const std::string& html) {
    return "--m\r\nContent-Type: multipart/alternative; boundary=\"" + b + "\"\r\n\r\n--" + b +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + plainWords + "\r\n--" + b +
           "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>" + html + "</body></html>\r\n--" + b +
           "--\r\n";
  };
  const std::string ab = alternative("a", "alpha beta", "<p>alpha beta</p>");
  const std::string signature = "--s\r\nContent-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
                                "Content-Disposition: attachment; filename=\"signature.asc\"\r\n\r\n"
                                "-----BEGIN PGP SIGNATURE-----\r\niQEzBAEBCAAdFiEE\r\n-----END PGP SIGNATURE-----\r\n";
  auto mixed = [](const std::string& parts) {
    return "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n" + parts + "--m--\r\n";
  };
  auto signedMail = [&](const std::string& body) {
    std::string inner = body;
    for (size_t at = 0; (at = inner.find("--m", at)) != std::string::npos; at += 3) inner.replace(at, 3, "--n");
    inner.replace(inner.find("boundary=\"m\""), 12, "boundary=\"n\"");
    return "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; micalg=pgp-sha256; "
           "boundary=\"s\"\r\n\r\n--s\r\n" + inner + "\r\n" + signature + "--s--\r\n";
  };
  struct Case {
    const char* name;
    std::string body;   // the message's body part, its headers first
    const char* words;  // UTF-8
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"alternative, then a plain part", mixed(ab + plain("gamma delta second part")),
       "alpha beta gamma delta second part", {}},
      {"a plain part, then the alternative", mixed(plain("gamma delta first part") + ab),
       "gamma delta first part alpha beta", {}},
      {"signed: the alternative and a plain part", signedMail(mixed(ab + plain("gamma delta signed footer"))),
       "alpha beta gamma delta signed footer", {"signature.asc"}},
      {"two alternatives and a footer",
       mixed(alternative("a1", "one plain", "<p>one <b>html</b></p>") +
             alternative("a2", "two plain", "<div>two html</div>") + plain("-- \r\nlist footer")),
       "one html two html -- list footer", {}},
      {"a list's footer around a signed mail",
       mixed("--m\r\n" + signedMail(mixed(ab)) + "\r\n" +
             "--m\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable"
             "\r\n\r\nGr=FC=DFe footer\r\n"),
       "alpha beta Grüße footer", {"signature.asc"}},
      {"an empty HTML version gives way to the plain one",
       mixed("--m\r\nContent-Type: multipart/alternative; boundary=\"e\"\r\n\r\n--e\r\nContent-Type: text/plain\r\n\r\n"
             "plain only words\r\n--e\r\nContent-Type: text/html; charset=utf-8\r\n\r\n \r\n--e--\r\n" +
             plain("footer")),
       "plain only words footer", {}},
      {"files between the texts stay files",
       mixed(ab + "--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"r.txt\"\r\n\r\n"
                  "not shown\r\n--m\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Disposition: inline; "
                  "filename=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + B64("%PDF-1.4 x") + "\r\n" +
             plain("omega")),
       "alpha beta omega", {"r.txt", "r.pdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message =
        "From: a@example.com\r\nTo: list@example.com\r\nSubject: texts\r\nMIME-Version: 1.0\r\n" + c.body;
    // Python's email package reads every text of the case as a part of its own.
    const std::string parts = Python(kEmailCheck, WriteFile("texts.eml", message));
    EXPECT_NE(parts.find("part=text/html|"), std::string::npos) << parts;
    ImportSavedMessage("texts.eml", message);
    // The words of the stored item's text runs outside file hotspots (an attached file is shown by one).
    std::string runs;
    bool file = false;
    for (const StoredRecord& r : StoredRecords()) {
      if (r.signature == SIG_CD_HOTSPOTBEGIN) file = true;
      if (r.signature == SIG_CD_HOTSPOTEND) file = false;
      if (!file && r.signature == SIG_CD_TEXT && r.bytes.size() > 8) runs.append(r.bytes.begin() + 8, r.bytes.end());
      runs += ' ';
    }
    std::string utf8(runs.size() * 3 + 16, '\0');
    utf8.resize(TranslateFromLMBCS(session_, runs.data(), static_cast<uint16_t>(runs.size()), utf8.data(),
                                   static_cast<uint16_t>(utf8.size()), 171, 0));
    EXPECT_EQ(Words(utf8), c.words);
    EXPECT_EQ(FileHotspotNames(), c.files);
  }
}

// A message whose HTML version the import refuses is converted from its plain version (every text of it, in
// order), and the log names the HTML part; without a plain version the message stays as it is, and the log says why
// rather than naming a file.
TEST_F(MimeImportTest, AnHtmlVersionThatCannotBeImportedGivesWayToThePlainOne) {
  const std::string bad = "Content-Type: text/html; charset=utf-8\r\n\r\n<p>html words</p><!-- open\r\n";
  struct Case {
    const char* name;
    std::string message;
    const char* words;  // "" the message stays MIME
  };
  const Case cases[] = {
      {"alternative",
       "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "\r\nplain words kept\r\n--a\r\n" + bad + "--a--\r\n",
       "plain words kept"},
      {"alternative and a footer in a mixed",
       "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: multipart/alternative; "
       "boundary=\"a\"\r\n\r\n--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nalpha beta\r\n--a\r\n" + bad +
       "--a--\r\n\r\n--m\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nomega footer\r\n--m--\r\n",
       "alpha beta omega footer"},
      {"HTML only", bad, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = "From: a@example.com\r\nSubject: x\r\nMIME-Version: 1.0\r\n" + c.message;
    const std::string check = Python(kEmailDefects, WriteFile("refused.eml", message));
    EXPECT_NE(check.find("defects=0"), std::string::npos) << check;
    StoreMessage(message);
    ClearCaptures();
    const NotesStatus st = Connect();
    EXPECT_EQ(CountLogContaining("File cannot be opened"), 0u);
    if (*c.words == '\0') {
      EXPECT_NE(st, 0);
      EXPECT_EQ(item_->connected, 0);
      EXPECT_EQ(CountLogContaining("Vexil: Unable to convert from named MIME field: the message's text cannot be "
                                   "imported: HTML parser errors: "),
                1u);
      EXPECT_EQ(GetItemDataType(item_->note, "Body"), TYPE_MIME_PART);
      continue;
    }
    EXPECT_EQ(st, 0);
    EXPECT_EQ(item_->connected, 1);
    EXPECT_EQ(CountLogContaining("VEXIL: The text/html part of MIME field 'Body' cannot be imported (HTML parser "
                                 "errors: "),
              1u);
    EXPECT_EQ(CountLogContaining("Unable to convert"), 0u);
    Save();
    DropItem();
    EXPECT_EQ(StoredWords(), c.words);
  }
}

}  // namespace mimeimporttest
namespace mimeimporttest {

// A text/plain part in UTF-7 with an ill-formed sequence (a lone surrogate; a "+" of a signature read as a shift):
// the sequence is one U+FFFD and every word after it is kept, as Python's email package reads the part.
TEST_F(MimeImportTest, IllFormedUtf7LosesNoWordAfterIt) {
  const char* const bodies[] = {
      "alpha +2D3-\r\nbeta gamma\r\ndelta epsilon\r\n",
      "Hello, signed text.\r\n-----BEGIN PGP SIGNATURE-----\r\nwsFcBAABCAAQ+BQJk-x\r\n=Xp+q\r\n"
      "-----END PGP SIGNATURE-----\r\n",
      "Gr+APwA3w-e +ZeVnLIqe- and +2D3YAA last words\r\n",
  };
  const std::string content = R"PY(
import re
p = next(p for p in msg.walk() if not p.is_multipart())
print('words=' + ' '.join(re.sub('[\ud800-\udfff]', '\ufffd', p.get_content()).split()).encode('utf-8').hex())
)PY";
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const std::string message = "From: a@example.com\r\nSubject: utf-7\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: text/plain; charset=utf-7\r\n\r\n" + std::string(body);
    const std::string python = Python(kEmailDefects + content, WriteFile("utf7.eml", message));
    const size_t at = python.find("words=");
    ASSERT_NE(at, std::string::npos) << python;
    std::string expected;
    for (size_t i = at + 6; i + 1 < python.size() && python[i] != '\n'; i += 2)
      expected += static_cast<char>(std::stoi(python.substr(i, 2), nullptr, 16));
    ImportSavedMessage("utf7.eml", message);
    std::string runs;
    for (const StoredRecord& r : StoredRecords())
      if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8) runs.append(r.bytes.begin() + 8, r.bytes.end()) += ' ';
    std::string utf8(runs.size() * 3 + 16, '\0');
    utf8.resize(TranslateFromLMBCS(session_, runs.data(), static_cast<uint16_t>(runs.size()), utf8.data(),
                                   static_cast<uint16_t>(utf8.size()), 171, 0));
    EXPECT_EQ(Words(utf8), expected);
    if (body == bodies[0]) EXPECT_EQ(Words(utf8), "alpha \xEF\xBF\xBD beta gamma delta epsilon");
  }
}

// Each import is read in its own character set: whatever the session imported first (a message or an HTML text in
// any set the imports take, or in none, rendered afterwards), a later UTF-8 import of the session (AppendHTML
// without options, the HTML of a web editor's item, a message without a charset or in UTF-8) stores the words a
// fresh session stores.
TEST_F(MimeImportTest, EveryImportReadsItsOwnCharacterSet) {
  const std::string words = "Link \xC4\xB0 Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC";  // Link İ Grüße 日本
  // The second imports, each into a new note of the session; the words stored.
  struct Second {
    const char* name;
    std::function<std::string()> run;
  };
  const Second seconds[] = {
      {"AppendHTML",
       [&, this] {
         DropItem();
         MakeItem(testkit::CdBuilder().PabDefinition(1).PabReference(1).Text("").Records());
         ZeltoRTChunk* all = Define("Everything");
         EXPECT_EQ(all->AppendHTML("INLINE", ("<p>" + words + "</p>").c_str(), nullptr), 0);
         Save();
         return StoredWords();
       }},
      {"web editor's HTML",
       [&, this] {
         char lmbcs[256] = "";
         TranslateToLMBCS(session_, ("<p>" + words + "</p>").c_str(), kTextTerminated, lmbcs, sizeof lmbcs, 171);
         testkit::CdBuilder source, body;
         source.PabDefinition(1).PabReference(1).Text(lmbcs);
         body.PabDefinition(1).PabReference(1).Text("old");
         DropItem();
         StoreWebEditorNote(source, body);
         item_ = new ZeltoRTItem(session_);
         NOTEHANDLE note = NULLHANDLE;
         EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
         EXPECT_EQ(item_->ConnectBackend(note, "Body", 0), 0);
         EXPECT_EQ(item_->ConvertFromHTMLBackend(NULLHANDLE, "Body_HTML", nullptr, 0, nullptr, 0), 0);
         Save();
         return StoredWords();
       }},
      {"message without a charset",
       [&, this] {
         StoreMessage("Content-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<p>" + words + "</p>\r\n");
         EXPECT_EQ(Connect(), 0);
         Save();
         return StoredWords();
       }},
      {"message in UTF-8",
       [&, this] {
         StoreMessage("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + words +
                        "\r\n");
         EXPECT_EQ(Connect(), 0);
         Save();
         return StoredWords();
       }},
  };
  // What a fresh session stores.
  std::vector<std::string> fresh;
  for (const Second& second : seconds) {
    LSXLsiSession* mine = session_;
    session_ = new LSXLsiSession();
    fresh.push_back(second.run());
    DropItem();
    delete session_;
    session_ = mine;
  }
  char lmbcs[256] = "";
  TranslateToLMBCS(session_, words.c_str(), kTextTerminated, lmbcs, sizeof lmbcs, 171);
  ASSERT_EQ(fresh[0], Words(lmbcs));

  // The first imports: a message (HTML or plain text) or an HTML text given its charset, in each set
  struct First {
    const char* charset;  // null: none declared
    std::string text;     // "Grüße 日本" or what of it the set has, in the set
  };
  const First firsts[] = {
      {"us-ascii", "plain ascii"},
      {"US-ASCII", "plain ascii"},
      {"iso-8859-1", "Gr\xFC\xDF" "e"},
      {"windows-1252", "\x80 Gr\xFC\xDF" "e"},
      {"utf-8", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC"},
      {"iso-2022-jp", "\x1B$BF|K\\\x1B(B"},
      {"Shift_JIS", "\x93\xFA\x96\x7B"},
      {nullptr, "Gr\xC3\xBC\xC3\x9F" "e"},
  };
  const char* const kinds[] = {"text/html message", "text/plain message", "HTML text"};
  for (const First& first : firsts) {
    for (const char* kind : kinds) {
      for (size_t s = 0; s < std::size(seconds); ++s) {
        SCOPED_TRACE(std::string(first.charset != nullptr ? first.charset : "no charset") + ", " + kind + ", then " +
                     seconds[s].name);
        LSXLsiSession* mine = session_;
        session_ = new LSXLsiSession();
        const std::string charset = first.charset != nullptr ? std::string("; charset=\"") + first.charset + "\"" : "";
        if (kind == kinds[2]) {
          DropItem();
          MakeItem(testkit::CdBuilder().PabDefinition(1).PabReference(1).Text("").Records());
          const std::string options = first.charset != nullptr ? std::string("Charset=") + first.charset : "";
          EXPECT_EQ(Define("Everything")->AppendHTML("INLINE", ("<p>" + first.text + "</p>").c_str(),
                                                     first.charset != nullptr ? options.c_str() : nullptr),
                    0);
        } else {
          StoreMessage(std::string("Content-Type: ") + (kind == kinds[0] ? "text/html" : "text/plain") + charset +
                       "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + (kind == kinds[0] ? "<p>" : "") + first.text +
                       (kind == kinds[0] ? "</p>" : "") + "\r\n");
          EXPECT_EQ(Connect(), 0);
        }
        std::string rendered;
        EXPECT_EQ(RenderChunkText(Define("Everything"), "HTML", "", &rendered), 0);
        EXPECT_NE(rendered, "");
        EXPECT_EQ(seconds[s].run(), fresh[s]);
        // And every later import of the session too.
        EXPECT_EQ(seconds[0].run(), fresh[0]);
        DropItem();
        delete session_;
        session_ = mine;
      }
    }
  }
}

}  // namespace mimeimporttest
