// Notes saved in the store and written as MIME messages (file, buffer and callback, in place, JSON), read back by
// Python's email package (policy=default), python3-icalendar and the json module.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "collection/collection.h"
#include "export/mimewriter.h"
#include "export_fixture.h"
#include "media/attachments.h"
#include "platform/formula/formula.h"
#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/time/timedate.h"
#include "render/outputstage.h"
#include "testkit/scratchdir.h"
#include "session/base64.h"
#include "session/itemtext.h"
#include "testkit/mimestore.h"
#include "testkit/storedrender.h"
#include "testkit/shell.h"
#include "testkit/keptpages.h"

namespace mimetest {

using exporttest::Base64Body;
using exporttest::ExportTest;
namespace td = zelto_platform::timedate;

// Reads a message and prints what the tests compare, one "key=value" a line.
const char kReader[] = R"PY(
import sys, email, email.policy, re, json, hashlib, zlib
data = open(sys.argv[1], 'rb').read()
mode = sys.argv[2] if len(sys.argv) > 2 else 'mime'
if mode == 'json':
    doc = json.loads(data.decode('utf-8'))
    print('json=1')
    print('objects=%d' % len(doc['content']))
    for o in doc['content']:
        print('object=%s|%s' % (o.get('contentType'), o.get('contentID', '')))
    sys.exit(0)
msg = email.message_from_bytes(data, policy=email.policy.default)
def tree(p):
    if p.is_multipart():
        return p.get_content_subtype() + '{' + ','.join(tree(c) for c in p.iter_parts()) + '}'
    return p.get_content_type()
defects = list(msg.defects)
for p in msg.walk():
    if p is not msg:
        defects += p.defects
    for k, v in p.items():
        defects += list(getattr(v, 'defects', []))
for d in defects:
    print('defect=%s %s' % (type(d).__name__, d))
print('tree=%s' % tree(msg))
for k, v in msg.items():
    print('header=%s: %s' % (k, str(v).encode('unicode_escape').decode()))
    if k == 'Subject':
        print('subjecthex=%s' % str(v).encode('utf-8').hex())
html = ''
for p in msg.walk():
    if p.is_multipart():
        continue
    ct = p.get_content_type()
    payload = p.get_payload(decode=True) or b''
    cid = p.get('Content-ID') or ''
    name = p.get_filename() or ''
    print('part=%s|%s|%s|%s' % (ct, cid.strip('<>'), name.encode('unicode_escape').decode(), payload.hex() if len(payload) < 4000 else 'big:%s:%d' % (payload[:64].hex(), len(payload))))
    print('crc=%s|%d|%08x' % (name.encode('unicode_escape').decode(), len(payload), zlib.crc32(payload)))
    if ct == 'text/html':
        html += payload.decode('utf-8', 'replace')
    if ct == 'text/calendar':
        import icalendar
        cal = icalendar.Calendar.from_ical(payload)
        errs = sum(len(getattr(c, 'errors', [])) for c in cal.walk())
        print('ical=%s %d' % (cal.get('METHOD'), errs))
for c in sorted(set(re.findall(r'cid:([^"\'\s)>]+)', html))):
    print('cid=%s' % c)
)PY";

struct Read {
  std::multimap<std::string, std::string> values;
  std::string all;
  std::string One(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "(none)" : it->second;
  }
  std::vector<std::string> All(const std::string& key) const {
    std::vector<std::string> out;
    for (auto [a, b] = values.equal_range(key); a != b; ++a) out.push_back(a->second);
    return out;
  }
  // The parts by Content-ID: "type|cid|filename|hex".
  std::map<std::string, std::string> PartsById() const {
    std::map<std::string, std::string> out;
    for (const std::string& p : All("part")) {
      const size_t a = p.find('|'), b = p.find('|', a + 1);
      out[p.substr(a + 1, b - a - 1)] = p;
    }
    return out;
  }
};

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                       43);
const std::string kGif2("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02L\x01\x00;",
                        43);

std::string FromHex(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
    out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return out;
}
// A 1 x 1 PNG.
const std::string kPng = FromHex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c63f8cf"
    "c0f01f0005000201cd1a6a9a0000000049454e44ae426082");

std::string NoteLink() {
  std::string l(40, '\0');
  l[0] = 1;   // replica id
  l[8] = 2;   // view
  l[24] = 3;  // note
  return l;
}

void ResourceRef(testkit::CdBuilder& b, const std::string& name) {
  CDGRAPHIC g{};
  g.Version = 2;
  b.Struct(SIG_CD_GRAPHIC, g);
  std::string data(8, '\0');
  b.Href(3, data + name, 0, 19);
}

class Mime : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    reader_ = WriteFile("reader.py", kReader);
  }
  Read Parse(const std::string& message, const char* mode = "mime") {
    const std::string path = WriteFile("message.eml", message);
    const std::string command = "/usr/bin/python3 " + reader_ + " " + path + " " + mode + " 2>&1";
    Read r;
    FILE* p = testkit::Popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char line[70000];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      std::string s(line);
      r.all += s;
      if (!s.empty() && s.back() == '\n') s.pop_back();
      const size_t eq = s.find('=');
      if (eq != std::string::npos) r.values.emplace(s.substr(0, eq), s.substr(eq + 1));
    }
    EXPECT_EQ(pclose(p), 0) << r.all;
    EXPECT_EQ(r.All("defect"), std::vector<std::string>{}) << message.substr(0, 3000);
    return r;
  }
  std::string ReadBack(const std::string& path) { return ReadFile(path); }
  // The message written to a file by ExportToMIME.
  std::string ToFile(ZeltoRTItem* item, const std::string& mimeOptions = "", const std::string& options = "",
                     const char* name = "out.eml", NotesStatus expect = 0) {
    const std::string path = PathIn(name);
    EXPECT_EQ(item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", mimeOptions.c_str(), 0, options.c_str(), 0,
                                 nullptr),
              expect);
    return ReadFile(path);
  }
  // The message through a caller's buffer of `size` bytes and the text callback that collects the pieces.
  std::string ToBuffer(ZeltoRTItem* item, const std::string& mimeOptions = "", const std::string& options = "",
                       uint16_t part = 0, uint32_t size = 3000, NotesStatus expect = 0) {
    collected_.clear();
    std::string buffer(size, '\0');
    uint32_t length = size;
    EXPECT_EQ(item->GenerateMIMEForRTItem(part, nullptr, nullptr, "HTML", mimeOptions.c_str(), 0, options.c_str(), 0,
                                          buffer.data(), &length, &Collect, nullptr, nullptr, nullptr),
              expect);
    EXPECT_LT(length, size);
    return collected_ + std::string(buffer.data(), length);
  }
  static uint16_t CollectText(ZeltoCollection*, const char* text, uint16_t length) {
    collected_.append(text, length);
    return 0;
  }
  static uint16_t Collect(ZeltoRTChunk*, const char* text, uint16_t length) {
    collected_.append(text, length);
    return 0;
  }
  // The stored MIME parts of the item joined in order; bodies kept in attachments are read from them.
  std::string JoinedParts(NOTEHANDLE note, const char* name) {
    std::string out;
    NotesBlockRef item{}, value{};
    NotesItemType type = 0;
    DWORD length = 0;
    for (NotesStatus st = NotesGetItemInfo(note, name, &item, &type, &value, &length); st == NOERROR;
         st = NotesGetNextItemInfo(note, item, name, &item, &type, &value, &length)) {
      EXPECT_EQ(type, TYPE_MIME_PART);
      const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
      const uint8_t* v = base + value.block + 2;
      const uint32_t flags = le::U32(v, 2);
      const uint16_t count = le::U16(v, 8), boundary = le::U16(v, 10), headers = le::U16(v, 12);
      EXPECT_EQ(20u + count, length - 2);
      std::string text(reinterpret_cast<const char*>(v + 20), count);
      NotesUnlockHandle(value.pool);
      std::string body = text.substr(boundary + headers);
      out += text.substr(0, boundary + headers);
      if (flags & 4) {
        char* bytes = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(ReadAttachmentToBuffer(note, body.c_str(), &bytes, &size, 0), 0) << body;
        body.assign(bytes != nullptr ? bytes : "", size);
        std::free(bytes);
      }
      out += body;
      ++parts_;
    }
    return out;
  }

  std::string reader_;
  int parts_ = 0;
  static std::string collected_;
};
std::string Mime::collected_;

// The Appointment of the issue: a link, two GIFs, a PNG, an image resource used twice, a page background, an
// attachment shown by two hotspots and one shown by none with a non-ASCII name.
class Appointment : public Mime {
 protected:
  void SetUp() override {
    Mime::SetUp();
    testkit::CdBuilder logo;
    logo.Graphic(kImageGIF, 1, 1, kGif2);
    db_->Note().Class(kNoteClassForm).Text("$TITLE", "logo.gif").Text("$Flags", "i").RichText("$ImageData",
                                                                                                Bytes(logo)).Save();
    testkit::CdBuilder body;
    body.Text("Agenda").Paragraph();
    body.Graphic(kImageGIF, 1, 1, kGif).Text("a").Paragraph();
    body.Graphic(kImageGIF, 1, 1, kGif2).Text("b").Paragraph();
    body.Graphic(kImagePNG, 1, 1, kPng).Text("c").Paragraph();
    ResourceRef(body, "logo.gif");
    body.Text("x").Paragraph();
    ResourceRef(body, "logo.gif");
    body.Text("y").Paragraph();
    CDLINKEXPORT2 link{};
    std::memcpy(&link.NoteLink, NoteLink().data(), sizeof link.NoteLink);
    body.Struct(SIG_CD_LINKEXPORT2, link, std::string("doc\0\0\0", 6)).Text("doc").Paragraph();
    for (int i = 0; i < 2; ++i)
      body.HotspotBegin(kHotspotFile, 0, std::string("notes.txt\0notes.txt\0", 20)).Graphic(kImageGIF, 1, 1, kGif)
          .HotspotEnd().Text("d");
    testkit::CdBuilder background;
    background.Graphic(kImageGIF, 1, 1, kGif2);
    char lmbcs[256];
    const std::string utf8Name = "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac.txt";
    const uint16_t n = TranslateToLMBCS(session_.get(), utf8Name.c_str(), static_cast<uint16_t>(utf8Name.size()),
                                        lmbcs, sizeof lmbcs, 171);
    unshown_ = std::string(lmbcs, n);
    id_ = Store(body, [&](testkit::NoteBuilder& note) {
      note.Text("Form", "Appointment")
          .Text("Subject", "Plan")
          .Time("StartDateTime", td::FromUnix(1736069400, 0, 0, false))
          .Time("EndDateTime", td::FromUnix(1736073000, 0, 0, false))
          .RichText("$Background", Bytes(background));
      ASSERT_EQ(CreateAttachmentBFB(db_->handle(), note.handle(), "notes.txt", "hello attachment", 16), 0);
      ASSERT_EQ(CreateAttachmentBFB(db_->handle(), note.handle(), unshown_.c_str(), "second file", 11), 0);
    });
  }
  // Every check the issue lists for the Appointment's message.
  void Check(const Read& r, int pictures) {
    std::string related;
    for (int i = 0; i < pictures; ++i) related += i == 2 ? ",image/png" : ",image/gif";
    EXPECT_EQ(r.One("tree"), "mixed{related{alternative{text/html,text/calendar}" + related +
                                 "},text/plain,text/plain,text/plain}")
        << r.all;
    const auto parts = r.PartsById();
    for (const std::string& cid : r.All("cid")) EXPECT_EQ(parts.count(cid), 1u) << cid << "\n" << r.all;
    EXPECT_EQ(r.One("ical"), "REQUEST 0");
    std::vector<std::string> files;
    for (const std::string& p : r.All("part"))
      if (p.rfind("text/plain|", 0) == 0) files.push_back(p.substr(p.find('|', 11) + 1));
    const std::string note = Hex("hello attachment");
    EXPECT_EQ(files, (std::vector<std::string>{"notes.txt|" + note, "notes.txt|" + note,
                                               "Gr\\xfc\\xdfe \\u65e5\\u672c.txt|" + Hex("second file")}));
    int gifs = 0, pngs = 0;
    for (const auto& [cid, p] : parts) {
      if (p.find("|" + Hex(kGif)) != std::string::npos) ++gifs;
      if (p.find("|" + Hex(kPng)) != std::string::npos) ++pngs;
    }
    EXPECT_GE(gifs, 1);
    EXPECT_EQ(pngs, 1);
    EXPECT_EQ(parts.count("logo.gif"), 1u);
    EXPECT_EQ(parts.count("_background_image"), 1u);
    EXPECT_EQ(parts.count("_a_doclink"), 1u);
  }
  NOTEID id_ = 0;
  std::string unshown_;
};

TEST_F(Appointment, FileBufferInPlaceAndJsonGiveOneTree) {
  const std::string options = "UseImageResourceRef=Yes Generation=Document";
  {
    std::unique_ptr<ZeltoRTItem> item(Open(id_));
    const std::string message = ToFile(item.get(), "AttachmentLinks=Yes", options);
    Check(Parse(message), 6);
  }
  {
    std::unique_ptr<ZeltoRTItem> item(Open(id_));
    const std::string message = ToBuffer(item.get(), "AttachmentLinks=Yes", options);
    Check(Parse(message), 8);
  }
  {
    std::unique_ptr<ZeltoRTItem> item(Open(id_));
    EXPECT_EQ(item->ConvertToMIME("MimeBody", nullptr, nullptr, "HTML", "AttachmentLinks=Yes", 0, options.c_str(), 0,
                                  nullptr),
              0);
    const std::string joined = JoinedParts(item->note, "MimeBody");
    Check(Parse(joined), 8);
  }
  {
    std::unique_ptr<ZeltoRTItem> item(Open(id_));
    const Read r = Parse(ToFile(item.get(), "JSON=Yes AttachmentLinks=Yes", options, "out.json"), "json");
    EXPECT_EQ(r.One("json"), "1");
    // Containers mixed, related, alternative; HTML, calendar; 8 pictures; 3 attachments.
    EXPECT_EQ(r.One("objects"), "16") << r.all;
  }
}

TEST_F(Mime, PlainNoteHeadersAndTheStreamExample) {
  testkit::CdBuilder body;
  body.Text("plain text");
  const NOTEID id = Store(body, [](testkit::NoteBuilder& n) { n.Text("Subject", "Plain"); });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  const std::string message = ToFile(item.get());
  const Read r = Parse(message);
  EXPECT_EQ(r.One("tree"), "alternative{text/html}") << message;
  EXPECT_EQ(message.substr(0, message.find("Content-type")),
            "From: \"Generated by Zelto\":;\r\nMIME-Version: 1.0\r\nSubject: Plain\r\n");
  const std::string buffered = ToBuffer(item.get());
  EXPECT_EQ(Parse(buffered).One("tree"), "alternative{text/html}") << buffered;
}

}  // namespace mimetest

namespace mimetest {

// Header lines of a message, up to its first empty line.
std::vector<std::string> HeaderLines(const std::string& message) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

TEST_F(Mime, HeaderFieldsAndWhatNeverBecomesAHeader) {
  const std::string utf8Long = [] {
    std::string s;
    while (s.size() < 3500) s += "\xe6\x97\xa5\xd0\x96\xc3\xa9x";
    return s;
  }();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> items;  // UTF-8 texts, stored as LMBCS
    std::string options;
    std::string subject;  // the decoded Subject, "(none)" when absent
    std::vector<std::string> lines;  // exact header lines expected among the first lines
  };
  const std::vector<Case> cases = {
      {"umlauts", {{"Subject", "Gr\xc3\xbc\xc3\x9f" "e"}}, "", "Gr\xc3\xbc\xc3\x9f" "e",
       {"Subject: =?UTF-8?B?R3LDvMOfZQ==?="}},
      {"long", {{"Subject", utf8Long}}, "", utf8Long, {}},
      {"no subject", {{"Other", "x"}}, "", "", {}},
      {"title", {{"Title", "From the title"}}, "", "From the title", {"Subject: From the title"}},
      {"injected subject", {{"Subject", "a\r\nBcc: x"}}, "", "a\r\nBcc: x", {}},
      {"message id", {{"Subject", "s"}, {"$MessageID", "<a@b.example>"}}, "", "s", {"Message-ID: <a@b.example>"}},
      {"bad message id", {{"Subject", "s"}, {"$MessageID", "<a@b>\r\nBcc: y"}}, "", "s", {}},
      {"no from", {{"Subject", "s"}}, "ExpFrom=''", "s", {"MIME-Version: 1.0"}},
      {"own fields", {{"Subject", "s"}}, "ExpFrom='a@b.example' ExpDate='Tue, 15 Dec 2026 10:00:00 +0000' "
                                         "ExpMimeVer='MIME-Version: 1.0 (generated)'",
       "s", {"From: a@b.example", "MIME-Version: 1.0 (generated)", "Date: Tue, 15 Dec 2026 10:00:00 +0000"}},
      {"injected option", {{"Subject", "s"}}, "ExpSubject='x\ny: z' ExpDate='d\rBcc: q'", "s", {}},
      // Text shaped like encoded words reaches the reader as it was written, not decoded.
      {"encoded word", {{"Subject", "=?UTF-8?B?QUJD?="}}, "", "=?UTF-8?B?QUJD?=", {}},
      {"encoded word inside", {{"Subject", "Re: =?utf-8?q?x?= b"}}, "", "Re: =?utf-8?q?x?= b", {}},
      {"half a word", {{"Subject", "1+1=? two"}}, "", "1+1=? two", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::CdBuilder body;
    body.Text("text");
    const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) {
      for (const auto& [name, utf8] : c.items) {
        char lmbcs[16000];
        const uint16_t k = TranslateToLMBCS(session_.get(), utf8.c_str(), static_cast<uint16_t>(utf8.size()), lmbcs,
                                            sizeof lmbcs, 171);
        n.Text(name, std::string(lmbcs, k));
      }
    });
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    const std::string message = ToFile(item.get(), c.options);
    const Read r = Parse(message);
    const std::vector<std::string> lines = HeaderLines(message);
    for (const std::string& want : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << message.substr(0, 600);
    std::string subject = "(none)";
    std::vector<std::string> names;
    for (const std::string& h : r.All("header")) {
      names.push_back(h.substr(0, h.find(':')));
      if (h.rfind("Subject: ", 0) == 0) subject = h.substr(9);
    }
    // No header beyond the writer's own.
    for (const std::string& n : names)
      EXPECT_TRUE(n == "From" || n == "MIME-Version" || n == "Subject" || n == "Message-ID" || n == "Date" ||
                  n == "Content-type")
          << n;
    if (std::string(c.name) == "no subject") {
      char unid[40];
      ORIGINATORID oid{};
      NotesGetNoteHeader(item->note, kNoteFieldOriginatorId, &oid);
      std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                    oid.Note.Innards[1], oid.Note.Innards[0]);
      EXPECT_EQ(subject, std::string("Export of Body from ") + unid);
    } else {
      EXPECT_EQ(r.One("subjecthex"), Hex(c.subject));
    }
    if (std::string(c.name) == "no from") EXPECT_EQ(lines.front(), "MIME-Version: 1.0");
    for (const std::string& line : lines) EXPECT_LE(line.size(), 998u);
  }
}

}  // namespace mimetest

namespace mimetest {

// Standard output of a call into a string.
template <class F>
std::string CaptureStdout(F f) {
  std::fflush(stdout);
  char path[] = "/tmp/mimeoutXXXXXX";
  const int fd = mkstemp(path);
  const int saved = dup(1);
  dup2(fd, 1);
  f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(fd);
  std::string s;
  if (FILE* in = std::fopen(path, "rb")) {
    char b[4096];
    for (size_t n; (n = std::fread(b, 1, sizeof b, in)) > 0;) s.append(b, n);
    std::fclose(in);
  }
  unlink(path);
  return s;
}

TEST_F(Mime, ModesOfTheRun) {
  testkit::CdBuilder body;
  body.Text("caf\x85 text");  // an LMBCS character outside ASCII
  const NOTEID id = Store(body, [](testkit::NoteBuilder& n) { n.Text("Subject", "Modes"); });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  // Argument 1 "0", absent or not a number: the whole message.
  auto buffered = [&](const char* a1, const char* mimeOptions = "") {
    collected_.clear();
    std::string buffer(4000, '\0');
    uint32_t length = 4000;
    item->SaveAsMimeInternal(a1, nullptr, nullptr, "HTML", mimeOptions, 0, "", 0, buffer.data(), &length, 1, 0,
                             nullptr, &Collect, nullptr, nullptr, 0);
    EXPECT_EQ(item->last_status, 0);
    return collected_ + std::string(buffer.data(), length);
  };
  const std::string whole = buffered("0");
  EXPECT_EQ(buffered(nullptr), whole);
  EXPECT_EQ(buffered("abc"), whole);
  EXPECT_EQ(Parse(whole).One("tree"), "alternative{text/html}");
  EXPECT_EQ(whole.find("\n\n"), std::string::npos);  // CR LF throughout
  // Envelope=5 acts as Envelope=2.
  EXPECT_EQ(buffered("0", "Envelope=5"), buffered("0", "Envelope=2"));
  // Standard output: LF line ends.
  const std::string out = CaptureStdout([&] {
    EXPECT_EQ(item->ExportToMIME("<stdout>.x.eml", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr), 0);
  });
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(Parse(out).One("tree"), "alternative{text/html}");
  // charset=utf-8: the HTML part in quoted-printable, decoding to UTF-8 text.
  const std::string utf8 = ToFile(item.get(), "charset=utf-8", "Charset=UTF-8");
  const Read r = Parse(utf8);
  EXPECT_NE(utf8.find("Content-type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable"),
            std::string::npos)
      << utf8;
  bool cafe = false;
  for (const std::string& p : r.All("part")) cafe = cafe || p.find(Hex("caf\xc3\xa0")) != std::string::npos || p.find(Hex("caf&agrave;")) != std::string::npos;
  EXPECT_TRUE(cafe) << r.all;
  // No file name, no item: 546 and 20014.
  ZeltoRTItem loose(session_.get());
  EXPECT_EQ(loose.ConvertToMIME("", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(loose.own_error, kMimeExportError);
}

// A transfer encoding named only in the MIME options is the encoding of the HTML part's body too: the part decodes
// to the text the plain run writes, "=" signs and long lines included.
TEST_F(Mime, TheHtmlPartIsEncodedAsItsHeaderSays) {
  testkit::CdBuilder body;
  body.Text("a=3D b = c " + std::string(300, 'x') + " caf\x85 =");
  const NOTEID id = Store(body, [](testkit::NoteBuilder& n) { n.Text("Subject", "Encodings"); });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  auto htmlPart = [](const Read& r) {
    for (const std::string& p : r.All("part"))
      if (p.rfind("text/html|", 0) == 0) return p.substr(p.rfind('|') + 1);
    return std::string("(none)");
  };
  const std::string plain = htmlPart(Parse(ToFile(item.get())));
  ASSERT_NE(plain.find(Hex("a=3D b = c " + std::string(300, 'x'))), std::string::npos) << plain;
  const struct Case {
    const char* mimeOptions;
    const char* encoding;
  } cases[] = {{"QuotedPrintable=Yes", "quoted-printable"},
               {"ContentTransferEncoding=Yes", "quoted-printable"},
               {"ContentTransferEncoding=quoted-printable", "quoted-printable"},
               {"ContentTransferEncoding=base64", "base64"},
               {"charset=ISO-8859-1 ContentTransferEncoding=base64", "base64"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mimeOptions);
    const std::string message = ToFile(item.get(), c.mimeOptions);
    EXPECT_NE(message.find(std::string("Content-Transfer-Encoding: ") + c.encoding), std::string::npos) << message;
    EXPECT_EQ(htmlPart(Parse(message)), plain) << message;
  }
}

// A run that does not render its HTML part takes the body from elsewhere: the session's output cache, an
// attachment of the note, or a file the run attaches; an envelope's journal report from its own attachment.
TEST_F(Mime, BodySourcesOfARunThatDoesNotRender) {
  testkit::CdBuilder body;
  body.Text("rendered text");
  const std::string inner = "Subject: inner\r\nContent-Type: text/plain\r\n\r\nhello from the attachment\r\n";
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) {
    n.Text("Subject", "Sources");
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "inner.eml", inner.data(), static_cast<uint32_t>(inner.size())), 0);
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "journal.txt", "journal line", 12), 0);
  });
  // The cache, to a file, without rendering first.
  {
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    const std::string cached = "<p>from the cache</p>";
    session_->CleanUpCachedStuff("ActOnText");
    session_->CopyToCachedStuff(static_cast<uint32_t>(cached.size()), "ActOnText", cached.data(), 0);
    const std::string path = PathIn("cached.eml");
    item->SaveAsMimeInternal(path.c_str(), nullptr, nullptr, "HTML", "UseCachedFile=Yes", 0, "", 0, nullptr, nullptr,
                             0, 1, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(item->last_status, 0);
    const Read r = Parse(ReadFile(path));
    std::string html;
    for (const std::string& p : r.All("part"))
      if (p.rfind("text/html|", 0) == 0) html += p;
    EXPECT_NE(html.find(Hex("from the cache")), std::string::npos) << r.all;
    EXPECT_EQ(html.find(Hex("rendered text")), std::string::npos) << r.all;
    session_->CleanUpCachedStuff("ActOnText");
  }
  // In place in an envelope: the message body is the attachment, the journal report the other one; parts joined
  // in order read back as one message holding the inner one.
  {
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    ASSERT_EQ(item->ConvertToMIME("Mime", nullptr, "Content-Type: text/plain", "HTML",
                                  "Envelope=2 UseAttachedFile=inner.eml UseHeaderFile=journal.txt", 0, "", 0, nullptr),
              0);
    const std::string joined = JoinedParts(item->note, "Mime");
    const Read r = Parse(joined);
    EXPECT_EQ(r.One("tree"), "mixed{text/plain,rfc822{text/plain}}") << joined;
    EXPECT_NE(r.all.find(Hex("hello from the attachment")), std::string::npos) << r.all;
    EXPECT_NE(r.all.find(Hex("journal line")), std::string::npos) << r.all;
  }
  // A name the note has no attachment of is no body source: the part is rendered.
  {
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    ASSERT_EQ(item->ConvertToMIME("Mime2", nullptr, nullptr, "HTML", "Envelope=1 UseAttachedFile=../none.eml", 0, "", 0,
                                  nullptr),
              0);
    EXPECT_EQ(JoinedParts(item->note, "Mime2").find("none.eml"), std::string::npos);
  }
  // AttachedFile=: the caller's file joins the note under its own name and is the body.
  {
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    const std::string file = WriteFile("outer.eml", "Subject: from disk\r\n\r\ndisk text\r\n");
    ASSERT_EQ(item->ConvertToMIME("Mime3", nullptr, nullptr, "HTML", ("Envelope=1 AttachedFile=" + file).c_str(), 0,
                                  "", 0, nullptr),
              0);
    char name[256] = "outer.eml";
    EXPECT_EQ(FindAttachmentByName(item->note, name, 0, 0), 1);
    const Read r = Parse(JoinedParts(item->note, "Mime3"));
    EXPECT_NE(r.all.find(Hex("disk text")), std::string::npos) << r.all;
  }
}

TEST_F(Mime, InPlaceTargetsAndAFailureMidway) {
  testkit::CdBuilder body;
  body.Text("in place");
  const NOTEID id = Store(body, [](testkit::NoteBuilder& n) { n.Text("Form", "tasknotice").Text("Subject", "T"); });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  // Onto the item itself: refused without Overwrite=Yes.
  EXPECT_EQ(item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr), ERR_ITEM_EXISTS);
  EXPECT_EQ(item->own_error, kMimeExportError);
  // A task opens the alternative level and has no calendar part.
  SetIni("UserName", "CN=Ann Lee/O=Acme");
  EXPECT_EQ(item->ConvertToMIME("Mime", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr), 0);
  const Read r = Parse(JoinedParts(item->note, "Mime"));
  EXPECT_EQ(r.One("tree"), "alternative{text/html}");
  char text[64] = "";
  NotesGetItemText(item->note, "$MIMETrack", text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("Itemized by Zelto on Ann Lee/Acme at ", 0), 0u) << text;
  NotesGetItemText(item->note, "$NoteHasNativeMIME", text, sizeof text);
  EXPECT_STREQ(text, "1");
  // An append that fails midway: the note's items as before, 20014.
  auto names = [&] {
    std::vector<std::string> out;
    NotesScanItems(item->note, [](WORD, WORD, const char* name, WORD length, const void*, DWORD, void* ctx) -> NotesStatus {
      static_cast<std::vector<std::string>*>(ctx)->push_back(std::string(name, length));
      return NOERROR;
    }, &out);
    return out;
  };
  const std::vector<std::string> before = names();
  const std::string joinedBefore = JoinedParts(item->note, "Mime");
  HostFailItemAppend(2, ERR_MEMORY);
  EXPECT_EQ(item->ConvertToMIME("Mime", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr), ERR_MEMORY);
  HostFailItemAppend(0, 0);
  EXPECT_EQ(item->own_error, kMimeExportError);
  std::vector<std::string> after = names();
  std::vector<std::string> sortedBefore = before;
  std::sort(sortedBefore.begin(), sortedBefore.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, sortedBefore);
  EXPECT_EQ(JoinedParts(item->note, "Mime"), joinedBefore);
  // A plain note with Overwrite=Yes onto the item itself: one body item without delimiter, whose HTML the HTML
  // export copies.
  const NOTEID plainId = Store(body);
  item.reset(Open(plainId));
  EXPECT_EQ(item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr), 0);
  parts_ = 0;
  const std::string single = JoinedParts(item->note, "Body");
  EXPECT_EQ(parts_, 1);
  EXPECT_EQ(single.rfind("Content-type: text/html", 0), 0u) << single;
  EXPECT_EQ(Parse(single).One("tree"), "text/html");
  EXPECT_EQ(NotesUpdateNote(item->note, 0), 0);
  std::unique_ptr<ZeltoRTItem> stored(Open(plainId));
  const std::string path = PathIn("stored.htm");
  EXPECT_EQ(stored->ExportToHTML(path.c_str(), "HTML", "", 0, nullptr), 0);
  const std::string html = ReadFile(path);
  EXPECT_NE(html.find(">in"), std::string::npos) << html;
  EXPECT_EQ(html.find("Content-type"), std::string::npos) << html;
}

}  // namespace mimetest

namespace mimetest {

// The parts of a message by Content-ID and their content types, as "cid type".
std::vector<std::string> Inline(const Read& r) {
  std::vector<std::string> out;
  for (const std::string& p : r.All("part")) {
    const size_t a = p.find('|'), b = p.find('|', a + 1);
    if (p.rfind("image/", 0) == 0) out.push_back(p.substr(a + 1, b - a - 1) + " " + p.substr(0, a));
  }
  return out;
}

TEST_F(Mime, PicturesTheirLimitsAndNames) {
  // A 5,000-byte picture, resources of kinds without a part, a resource named with a folder and a label.
  for (const char* name : {"a.bmp", "b.svg", "icons/logo.png|Logo"}) {
    testkit::CdBuilder r;
    r.Graphic(kImagePNG, 1, 1, kPng);
    std::string title = name;
    db_->Note().Class(kNoteClassForm).Text("$TITLE", title.substr(0, title.find('|'))).Text("$Flags", "i")
        .RichText("$ImageData", Bytes(r)).Save();
  }
  testkit::CdBuilder body;
  body.Graphic(kImageGIF, 1, 1, kGif + std::string(5000, 'g')).Text("big");
  for (const char* name : {"a.bmp", "b.svg", "icons/logo.png|Logo"}) {
    ResourceRef(body, name);
    body.Text(name);
  }
  const NOTEID id = Store(body);
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  const std::string opts = "UseImageResourceRef=Yes";
  Read r = Parse(ToFile(item.get(), "", opts));
  std::vector<std::string> parts = Inline(r);
  EXPECT_EQ(parts.size(), 2u) << r.all;
  EXPECT_NE(std::find(parts.begin(), parts.end(), "icons_logo.png image/png"), parts.end()) << r.all;
  // DataImages=Yes: the 5,043-byte picture goes into the HTML, not into a part.
  r = Parse(ToFile(item.get(), "", opts + " DataImages=Yes"));
  parts = Inline(r);
  EXPECT_EQ(parts, (std::vector<std::string>{"icons_logo.png image/png"})) << r.all;
}

// A platform bitmap becomes a picture of the message; CVTB=No keeps it when the run has MIME options (the HTML then
// refers to a picture the message does not carry), and counts for nothing without them.
TEST_F(Mime, BitmapsAreConvertedUnlessCvtbSaysNo) {
  testkit::CdBuilder body;
  body.Text("before").Bitmap(2, 2, 24, std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12));
  body.Text("after");
  const NOTEID id = Store(body);
  struct Case {
    const char* options;
    bool mimeOptions;
    size_t pictures;
  } cases[] = {{"", true, 1}, {"CVTB='No'", true, 0}, {"CVTB='No'", false, 1}};
  for (const Case& k : cases) {
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    const std::string path = PathIn("bitmap.eml");
    ASSERT_EQ(item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", k.mimeOptions ? "" : nullptr, 0, k.options,
                                 0, nullptr),
              0);
    const Read r = Parse(ReadFile(path));
    const std::vector<std::string> pictures = Inline(r);
    EXPECT_EQ(pictures.size(), k.pictures) << k.options << " " << r.all;
    // Every picture the HTML shows is a part of the message.
    if (k.pictures != 0)
      for (const std::string& cid : r.All("cid")) EXPECT_EQ(r.PartsById().count(cid), 1u) << cid << r.all;
  }
}

// Text of a note shaped like the markers of a collection's single file, naming an open database, a note in it and
// an open note: no collection export holds those handles, so nothing is opened or switched. The picture keeps the
// note's own UNID in its Content-ID, and the HTML's cid: URL names that part, with and without a collection.
TEST_F(Mime, TextShapedLikeAMarkerOpensNothing) {
  const NOTEID otherId = db_->Note().Text("Subject", "other").Save();
  NOTEHANDLE other = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), otherId, 0, &other), 0);
  // Two notes made in one clock tick share the note half of their UNIDs, which the message holds for its own note:
  // the other note's is made distinct.
  ORIGINATORID oid{};
  ASSERT_EQ(NotesGetNoteHeader(other, 2, &oid), 0);
  oid.Note.Innards[0] ^= 0x00FF00FFu;
  ASSERT_EQ(NotesSetNoteHeader(other, 2, &oid), 0);
  ASSERT_EQ(NotesUpdateNote(other, 0), 0);
  const std::string otherUnid = MimeNoteUnid(other);
  testkit::CdBuilder body;
  body.Text("[<!--$hDB=" + std::to_string(db_->handle()) + "$unid=" + otherUnid + "-->]")
      .Text("[<!--$hNote=" + std::to_string(other) + "-->]")
      .Graphic(kImageGIF, 1, 1, kGif)
      .Text("pic");
  const NOTEID id = Store(body);
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  const std::string own = MimeNoteUnid(item->note).substr(16);
  ZeltoCollection collection(session_.get());
  for (const bool inCollection : {false, true}) {
    SCOPED_TRACE(inCollection);
    std::string message;
    if (inCollection) {
      std::string buffer(3000, '\0');
      uint32_t length = 3000;
      collected_.clear();
      EXPECT_EQ(item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                                            &collection, reinterpret_cast<TextOutputCallback>(&CollectText), nullptr,
                                            nullptr, nullptr, nullptr),
                0);
      message = collected_ + std::string(buffer.data(), length);
    } else {
      message = ToFile(item.get());
    }
    const Read r = Parse(message);
    std::vector<std::string> pictures = Inline(r);
    if (inCollection) {  // the collection export's navigation bar comes first
      ASSERT_FALSE(pictures.empty());
      EXPECT_EQ(pictures[0], "_a_capsulenavbar image/jpeg");
      pictures.erase(pictures.begin());
    }
    ASSERT_EQ(pictures.size(), 1u) << r.all;
    const std::string cid = pictures[0].substr(0, pictures[0].find(' '));
    EXPECT_EQ(cid.size(), 31u) << r.all;
    EXPECT_EQ(cid.rfind("_1_", 0), 0u) << r.all;
    EXPECT_EQ(cid.substr(15), own) << r.all;
    ASSERT_EQ(r.All("cid").size(), 1u) << r.all;
    EXPECT_EQ(r.PartsById().count(r.All("cid")[0]), 1u) << r.all;
    EXPECT_EQ(r.all.find(otherUnid.substr(16)), std::string::npos) << r.all;
  }
  NotesCloseNote(other);
}

// Image resources named by a formula, kept in another database found by its replica id, or in the database the
// note's "$SourceDbPath" names: each is a part under the name the HTML uses.
TEST_F(Mime, ImageResourcesComputedAndFromOtherDatabases) {
  auto resource = [](testkit::TestDb& db, const char* name, const std::string& picture, uint16_t kind) {
    testkit::CdBuilder r;
    r.Graphic(kind, 1, 1, picture);
    db.Note().Class(kNoteClassForm).Text("$TITLE", name).Text("$Flags", "i").RichText("$ImageData", Bytes(r)).Save();
  };
  resource(*db_, "tiny.png", kPng, kImagePNG);
  testkit::TestDb other("resources.nsf");
  resource(other, "far.gif", kGif, kImageGIF);
  resource(other, "src.gif", kGif2, kImageGIF);
  NotesReplicaInfo info{};
  ASSERT_EQ(NotesGetReplicaInfo(other.handle(), &info), 0);
  std::string replica(8, '\0');
  std::memcpy(replica.data(), &info.ID, 8);
  DHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  ASSERT_EQ(NotesCompileFormula("\"ti\" + \"ny.png\"", 15, &compiled, &length, nullptr), 0);
  const std::string formula(static_cast<const char*>(NotesLockHandle(compiled)), length);
  NotesUnlockHandle(compiled);
  NotesFreeHandle(compiled);
  testkit::CdBuilder body;
  CDGRAPHIC g{};
  g.Version = 2;
  body.Text("computed").Struct(SIG_CD_GRAPHIC, g).Href(3, std::string(8, '\0') + formula, 1, 19).Paragraph();
  body.Text("far").Struct(SIG_CD_GRAPHIC, g).Href(3, replica + "far.gif", 0, 19).Paragraph();
  body.Text("source").Struct(SIG_CD_GRAPHIC, g).Href(3, std::string(8, '\0') + "src.gif", 0, 19).Paragraph();
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) { n.Text("$SourceDbPath", "srv!!resources.nsf"); });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  const Read r = Parse(ToFile(item.get(), "", "UseImageResourceRef=Yes"));
  std::vector<std::string> parts = Inline(r);
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts, (std::vector<std::string>{"far.gif image/gif", "src.gif image/gif", "tiny.png image/png"})) << r.all;
  const auto byId = r.PartsById();
  EXPECT_EQ(byId.at("tiny.png").substr(byId.at("tiny.png").rfind('|') + 1), Hex(kPng));
  EXPECT_EQ(byId.at("far.gif").substr(byId.at("far.gif").rfind('|') + 1), Hex(kGif));
  EXPECT_EQ(byId.at("src.gif").substr(byId.at("src.gif").rfind('|') + 1), Hex(kGif2));
  for (const std::string& cid : r.All("cid")) EXPECT_EQ(byId.count(cid), 1u) << cid << r.all;
  EXPECT_EQ(r.All("cid").size(), 3u) << r.all;
}

TEST_F(Mime, AttachmentsHandlingIconsAndNames) {
  testkit::CdBuilder body;
  body.HotspotBegin(kHotspotFile, 0, std::string("photo.jpg\0photo.jpg\0", 20)).Graphic(kImageGIF, 1, 1, kGif)
      .HotspotEnd().Text("one");
  body.HotspotBegin(kHotspotFile, 0, std::string("photo.JPG\0photo.JPG\0", 20)).Graphic(kImageGIF, 1, 1, kGif)
      .HotspotEnd().Text("two");
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) {
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "photo.jpg", "jpeg bytes", 10), 0);
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "photo.JPG", "JPEG BYTES", 10), 0);
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "a\"b\\c.txt", "quoted", 6), 0);
  });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  auto files = [](const Read& r) {
    std::vector<std::string> out;
    for (const std::string& p : r.All("part")) {
      const size_t a = p.find('|'), b = p.find('|', a + 1), c = p.find('|', b + 1);
      if (p.rfind("image/gif|ATTIMG", 0) == 0) out.push_back(p.substr(a + 1, b - a - 1));
      else if (p.rfind("text/html", 0) != 0 && c != std::string::npos && b + 1 < c) out.push_back(p.substr(b + 1, c - b - 1));
    }
    return out;
  };
  // UseAttachedImages=Yes: photo.jpg has no part, photo.JPG has; a name with a quote and a backslash reads back as
  // the name a page saves it under (what follows the backslash, a folder separator to many readers).
  Read r = Parse(ToFile(item.get(), "UseAttachedImages=Yes AttachmentLinks=Yes", "", "out.mht"));
  EXPECT_EQ(files(r), (std::vector<std::string>{"ATTIMG_1", "ATTIMG_2", "photo.JPG", "c.txt"})) << r.all;
  // Handling by target: NAME, DISK and PLACE for out.htm and out.eml.
  struct Case {
    const char* target;
    const char* handling;
    std::vector<std::string> files;
  };
  const std::vector<std::string> all = {"photo.jpg", "photo.JPG", "c.txt"};
  const std::vector<std::string> unshown = {"c.txt"};
  const Case cases[] = {{"out.htm", "NAME", {}},        {"out.htm", "DISK", all},   {"out.htm", "PLACE", unshown},
                        {"out.eml", "NAME", {}},        {"out.eml", "DISK", unshown}, {"out.eml", "PLACE", all},
                        {"out.eml", "REF", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.handling);
    r = Parse(ToFile(item.get(), "AttachmentLinks=Yes", std::string("AttachmentHandling=") + c.handling, c.target));
    std::vector<std::string> got = files(r);
    got.erase(std::remove_if(got.begin(), got.end(), [](const std::string& s) { return s.rfind("ATTIMG", 0) == 0; }),
              got.end());
    if (std::string(c.handling) == "NAME" || std::string(c.handling) == "REF") {
      EXPECT_EQ(got.size() == 1 && got[0] == unshown[0] ? 0u : got.size(), 0u) << r.all;
    } else {
      EXPECT_EQ(got, c.files) << r.all;
    }
    // No icon part for a mail file or with NAME / REF.
    if (std::string(c.target) == "out.eml" || std::string(c.handling) == "NAME" || std::string(c.handling) == "REF")
      EXPECT_EQ(r.all.find("ATTIMG"), std::string::npos);
  }
}

// Attachment names that look like header text or encoded words read back as the very names, without defects,
// and never start a header line of their own. A stored name that climbs folders, holds a line break or starts with
// dots is given to the reader as the one visible file name a page saves the same attachment under.
TEST_F(Mime, AttachmentNamesShapedLikeHeadersReadBackAsTheyAre) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"=?UTF-8?B?QmNjOiB4?=.txt", "=?UTF-8?B?QmNjOiB4?=.txt"},
      {"=?x?Q?y?= z.txt", "=?x?Q?y?= z.txt"},
      {"a;b=c\"d'e.txt", "a;b=c\"d'e.txt"},
      {"x\r\nBcc: evil@x.example\r\n.txt", "xBcc evil@x.example.txt"},
      {"../../up/x.pdf", "x.pdf"},
      {"..\\win\\y.pdf", "y.pdf"},
      {"sp\nc.pdf", "spc.pdf"},
      {"..hidden", "hidden"},
  };
  testkit::CdBuilder body;
  body.Text("t");
  for (const auto& [n, shown] : names) body.HotspotBegin(kHotspotFile, 0, n + '\0' + n + '\0').Text("f").HotspotEnd();
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) {
    for (size_t i = 0; i < names.size(); ++i)
      ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), names[i].first.c_str(), ("data" + std::to_string(i)).c_str(), 5), 0);
  });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  const std::string message = ToFile(item.get(), "AttachmentLinks=Yes", "AttachmentHandling=PLACE");
  const Read r = Parse(message);
  // Each part's file name with its bytes' checksum (a Content-ID holding a line break cannot be shown on one line:
  // the names are read from the checksum lines).
  std::vector<std::string> got, want;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string data = "data" + std::to_string(i);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08lx", crc32(0L, reinterpret_cast<const Bytef*>(data.data()), 5));
    want.push_back(names[i].second + "|5|" + crc);
  }
  for (const std::string& line : r.All("crc"))
    if (line.find("|5|") != std::string::npos) got.push_back(line);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << r.all;
  EXPECT_EQ(message.find("\nBcc:"), std::string::npos);
  EXPECT_EQ(message.find("%0A"), std::string::npos);
  EXPECT_EQ(message.find("%0D"), std::string::npos);
  EXPECT_EQ(message.find("name=\".."), std::string::npos);
}

TEST_F(Mime, InPlaceLargePictureGoesIntoAnAttachment) {
  testkit::CdBuilder r;
  r.Graphic(kImageGIF, 1, 1, kGif + std::string(30000, 'x'));
  db_->Note().Class(kNoteClassForm).Text("$TITLE", "big.gif").Text("$Flags", "i").RichText("$ImageData", Bytes(r))
      .Save();
  testkit::CdBuilder body;
  ResourceRef(body, "big.gif");
  body.Text("big");
  const NOTEID id = Store(body);
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  const std::string tmp = PathIn("tmp");
  std::filesystem::create_directory(tmp);
  {
    testkit::ScopedTmpDir scope(tmp);
    EXPECT_EQ(item->ConvertToMIME("Mime", nullptr, nullptr, "HTML", "", 0, "UseImageResourceRef=Yes", 0, nullptr), 0);
  }
  parts_ = 0;
  const Read read = Parse(JoinedParts(item->note, "Mime"));
  const auto parts = read.PartsById();
  ASSERT_EQ(parts.count("big.gif"), 1u) << read.all;
  const std::string data = kGif + std::string(30000, 'x');
  EXPECT_NE(parts.at("big.gif").find("|big:" + Hex(data.substr(0, 64)) + ":" + std::to_string(data.size())),
            std::string::npos)
      << parts.at("big.gif").substr(0, 300);
  // The attachment is the one the part names, and no temporary file was made for it.
  char first[64] = "";
  EXPECT_EQ(GetFirstAttachmentName(item->note, first, sizeof first), 0);
  EXPECT_EQ(std::string(first).rfind("mime", 0), 0u) << first;
  for (const auto& e : std::filesystem::directory_iterator(tmp)) ADD_FAILURE() << e.path();
}

TEST_F(Mime, NativeCopyWritesOnlyTheHtmlBody) {
  auto part = [](uint8_t type, const std::string& boundary, const std::string& headers, const std::string& body) {
    MIME_PART p{};
    p.Version = 2;
    p.Flags = (boundary.empty() ? 0 : 1) | (headers.empty() ? 0 : 2);
    p.PartType = type;
    p.ByteCount = static_cast<uint16_t>(boundary.size() + headers.size() + body.size());
    p.BoundaryLength = static_cast<uint16_t>(boundary.size());
    p.HeadersLength = static_cast<uint16_t>(headers.size());
    std::string v(20, '\0');
    void* out = v.data();
    NotesOdsWrite(ODS_MIME_PART, &p, &out, 1);
    return v + boundary + headers + body;
  };
  const NOTEID id = [&] {
    testkit::NoteBuilder n = db_->Note();
    n.Raw("Body", TYPE_MIME_PART, part(1, "", "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n", "pro"));
    n.Raw("Body", TYPE_MIME_PART, part(2, "--b\r\n", "Content-Type: text/plain\r\n\r\n", "plain"));
    n.Raw("Body", TYPE_MIME_PART,
          part(2, "\r\n--b\r\n", "Content-Type: text/html\r\n\r\n", std::string("<p>a\r\nb\0c</p>", 13)));
    n.Raw("Body", TYPE_MIME_PART, part(3, "\r\n--b--\r\n", "", "epi"));
    return n.Save();
  }();
  auto* item = new ZeltoRTItem(session_.get());
  item->Connect("", "export.nsf", id, "Body", 0, nullptr);
  const std::string path = PathIn("native.htm");
  EXPECT_EQ(item->ExportToHTML(path.c_str(), "HTML", "", 0, nullptr), 0);
  EXPECT_EQ(ReadFile(path), "<p>a\r\nb c</p>");  // on disk the file's LF is CR LF again
  // A damaged part (lengths past the value) is skipped.
  const std::string good = part(2, "", "Content-Type: text/html\r\n\r\n", "<b>x</b>");
  std::string damaged = good;
  le::PutU16(reinterpret_cast<uint8_t*>(damaged.data()), 8, 60000);
  char* memory = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&memory, &size);
  const std::string v1 = std::string(2, '\0') + good, v2 = std::string(2, '\0') + damaged;
  EXPECT_EQ(WriteMimePartValue(session_.get(), item->note, reinterpret_cast<const uint8_t*>(v1.data()),
                               static_cast<uint32_t>(v1.size()), f), 0);
  EXPECT_EQ(WriteMimePartValue(session_.get(), item->note, reinterpret_cast<const uint8_t*>(v2.data()),
                               static_cast<uint32_t>(v2.size()), f), 0);
  std::fclose(f);
  EXPECT_EQ(std::string(memory, size), "<b>x</b>");
  std::free(memory);
  delete item;
}

}  // namespace mimetest

namespace mimetest {

TEST_F(Mime, SinglePartsOfACollectionExport) {
  testkit::CdBuilder body;
  body.Text("with a link").Paragraph();
  CDLINKEXPORT2 link{};
  std::memcpy(&link.NoteLink, NoteLink().data(), sizeof link.NoteLink);
  body.Struct(SIG_CD_LINKEXPORT2, link, std::string("doc\0\0\0", 6)).Text("doc").Paragraph();
  body.Graphic(kImageGIF, 1, 1, kGif).Text("pic");
  const NOTEID id = Store(body, [](testkit::NoteBuilder& n) { n.Text("Form", "Appointment").Text("Subject", "S"); });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  ZeltoCollection collection(session_.get());
  auto part = [&](uint16_t n) {
    collected_.clear();
    std::string buffer(3000, '\0');
    uint32_t length = 3000;
    EXPECT_EQ(item->GenerateMIMEForRTItem(n, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                                          &collection, reinterpret_cast<TextOutputCallback>(&CollectText), nullptr,
                                          nullptr, nullptr, nullptr),
              0);
    return collected_ + std::string(buffer.data(), length);
  };
  // Part 3: the top-level type, the HTML and calendar parts and the alternative closing, no container lines.
  std::string three = part(3);
  EXPECT_NE(three.find("Content-type: text/html"), std::string::npos) << three;
  EXPECT_NE(three.find("Content-Type: text/calendar; method=\"REQUEST\""), std::string::npos);
  EXPECT_EQ(three.find("Content-Type: multipart/alternative"), std::string::npos) << three;
  EXPECT_EQ(three.find("_a_capsulenavbar"), std::string::npos);
  // Part 5: the capsule bar (the first inline part), the link icon; never the item's pictures.
  std::string five = part(5);
  const size_t bar = five.find("Content-ID: <_a_capsulenavbar>");
  ASSERT_NE(bar, std::string::npos) << five;
  const size_t data = five.find("\r\n\r\n", bar) + 4;
  std::string base64;
  for (size_t i = data; i < five.size() && five.compare(i, 2, "--") != 0; ++i)
    if (five[i] != '\r' && five[i] != '\n') base64 += five[i];
  EXPECT_EQ(base64.size(), 2176u);
  EXPECT_NE(five.find("Content-ID: <_a_doclink>"), std::string::npos);
  EXPECT_EQ(five.find("Content-ID: <_1_"), std::string::npos);
  // The whole message of the collection export reads back with the capsule bar as a JPEG of 95 x 24.
  const Read r = Parse(part(0));
  const auto parts = r.PartsById();
  ASSERT_EQ(parts.count("_a_capsulenavbar"), 1u) << r.all;
  const std::string& jpeg = parts.at("_a_capsulenavbar");
  EXPECT_NE(jpeg.find("image/jpeg|_a_capsulenavbar||ffd8"), std::string::npos);
  EXPECT_NE(jpeg.find("ffc00011080018005f"), std::string::npos);  // baseline frame: 24 rows, 95 columns
}

}  // namespace mimetest

namespace mimetest {

// Attachments of about a megabyte and more are read from the store a piece at a time: every size around a piece's
// edge (whole lines of 57 bytes, 16,384 of them) reads back byte for byte, in a file and through a small buffer.
TEST_F(Mime, LargeAttachmentsReadBackWhole) {
  const size_t piece = 16384 * 57;
  const size_t sizes[] = {piece - 1, piece, piece + 1, 2 * piece + 56, 3 * piece + 2};
  std::vector<std::string> want;
  const NOTEID id = Store(Paragraphs(2, 10), [&](testkit::NoteBuilder& n) {
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      std::string data(sizes[i], '\0');
      for (char& c : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
      }
      const std::string name = "part" + std::to_string(i) + ".bin";
      ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), name.c_str(), data.data(),
                                    static_cast<uint32_t>(data.size())), 0);
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08lx",
                    crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
      want.push_back(name + "|" + std::to_string(data.size()) + "|" + crc);
    }
  });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  for (const bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "file" : "buffer");
    const Read r = Parse(toFile ? ToFile(item.get()) : ToBuffer(item.get()));
    std::vector<std::string> got;
    for (const std::string& c : r.All("crc"))
      if (c.rfind("part", 0) == 0) got.push_back(c);
    EXPECT_EQ(got, want) << r.One("tree");
  }
}

TEST_F(Mime, LargeBodiesInPlaceAndInASmallBuffer) {
  const NOTEID id = Store(Paragraphs(3000, 60), [](testkit::NoteBuilder& n) { n.Text("Subject", "Large"); });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  // In place, an HTML body beyond one part item lives in an attachment the part names.
  EXPECT_EQ(item->ConvertToMIME("Mime", nullptr, nullptr, "HTML", "MultiPart=Yes", 0, "", 0, nullptr), 0);
  const Read r = Parse(JoinedParts(item->note, "Mime"));
  EXPECT_EQ(r.One("tree"), "alternative{text/html}");
  const std::string html = r.One("part");
  EXPECT_NE(html.find("|big:"), std::string::npos);
  // A buffer without a callback that cannot hold the message: 263, and what it holds is the message's beginning.
  std::string buffer(5000, '\0');
  uint32_t length = 5000;
  item->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length, 1, 0, nullptr,
                           nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(item->last_status, ERR_MEMORY);
  EXPECT_EQ(item->own_error, kMimeExportError);
  EXPECT_LT(length, 5000u);
  EXPECT_EQ(std::string(buffer.data(), length).rfind("From: ", 0), 0u);
}

}  // namespace mimetest

namespace mimetest {

TEST_F(Mime, InPlaceSavesOnlyWhenAsked) {
  testkit::CdBuilder body;
  body.Text("save me");
  const NOTEID id = Store(body);
  auto storedHas = [&](const char* name) {
    std::unique_ptr<ZeltoRTItem> fresh(Open(id));
    return NotesGetItemInfo(fresh->note, name, nullptr, nullptr, nullptr, nullptr) == NOERROR;
  };
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  EXPECT_EQ(item->ConvertToMIME("Unsaved", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr), 0);
  EXPECT_FALSE(storedHas("Unsaved"));
  EXPECT_EQ(item->ConvertToMIME("Saved", nullptr, nullptr, "HTML", "ForceSave=yes", 0, "", 0, nullptr), 0);
  EXPECT_TRUE(storedHas("Saved"));
  EXPECT_TRUE(storedHas("$NoteHasNativeMIME"));
}

}  // namespace mimetest

namespace mimetest {

// argv[1]: a message (.eml) or an HTML page (.htm); argv[2]: where the page's text goes, UTF-8. Prints the HTML
// part's transfer encoding and every defect the email package finds.
const char kPageText[] = R"PY(
import sys, email, email.policy, html.parser
data = open(sys.argv[1], 'rb').read()
if sys.argv[1].endswith('.eml'):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    for p in msg.walk():
        for d in p.defects:
            print('defect=%s' % type(d).__name__)
    part = next(p for p in msg.walk() if p.get_content_type() == 'text/html')
    print('cte=%s' % part.get('Content-Transfer-Encoding', '7bit'))
    page = part.get_content()
else:
    page = data.decode('utf-8')
class Text(html.parser.HTMLParser):
    words = []
    def handle_data(self, d):
        self.words.append(d)
t = Text(convert_charrefs=True)
t.feed(page)
t.close()
open(sys.argv[2], 'w', encoding='utf-8').write(''.join(t.words))
)PY";

// A word, an address and a paragraph without blanks, each longer than a line of the message: a reader of the
// message gets each as written, and a note written as MIME in place and connected again keeps its text byte for
// byte. A part with only short words keeps its plain form.
TEST_F(Mime, WordsLongerThanALineReadBackWhole) {
  const std::string script = WriteFile("pagetext.py", kPageText);
  struct Page {
    std::string text, encoding;
  };
  auto pageOf = [&](const std::string& path) {
    const std::string out = PathIn("page.txt");
    const std::string command = "/usr/bin/python3 " + script + " " + path + " " + out + " 2>&1";
    Page page;
    FILE* p = testkit::Popen(command.c_str(), "r");
    char line[4096];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
      std::string s(line);
      EXPECT_EQ(s.rfind("defect=", 0), std::string::npos) << s;
      if (s.rfind("cte=", 0) == 0) page.encoding = s.substr(4, s.size() - 5);
    }
    EXPECT_EQ(p != nullptr ? pclose(p) : -1, 0);
    page.text = ReadFile(out);
    return page;
  };
  std::string word;
  for (int i = 0; word.size() < 3000; ++i) word += static_cast<char>('a' + i % 26);
  std::string address = "https://example.org/a?q=";
  for (int i = 0; address.size() < 1500; ++i) address += std::to_string(i) + "&x=";
  std::string cjk;
  for (int i = 0; i < 400; ++i) cjk += i % 10 == 9 ? "\xE3\x80\x82" : "\xE6\x96\x87\xE5\xAD\x97";
  // Each alone and all three in one note, through a file as a single part and as an alternative.
  const std::string lmbcs = testkit::LmbcsOf(cjk);
  const struct Case {
    const char* name;
    std::string words;
    std::vector<std::string> whole;
  } cases[] = {{"word", "before " + word + " after", {word}},
               {"address", "see " + address, {address}},
               {"paragraph", lmbcs, {cjk}},
               {"all", "before " + word + " after see " + address + " " + lmbcs, {word, address, cjk}}};
  NOTEID id = 0;
  std::string text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::CdBuilder body;
    body.Text(c.words).Paragraph().Text("end");
    id = Store(body, [](testkit::NoteBuilder& n) { n.Text("Subject", "Long words"); });
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    const std::string original = PathIn("original.htm");
    ASSERT_EQ(item->ExportToHTML(original.c_str(), "HTML", "", 0, nullptr), 0);
    text = pageOf(original).text;
    for (const std::string& w : c.whole) ASSERT_NE(text.find(w), std::string::npos) << w.substr(0, 40) << "\n" << text;
    for (const char* mimeOptions : {"", "MultiPart=Yes"}) {
      SCOPED_TRACE(mimeOptions);
      const std::string message = ToFile(item.get(), mimeOptions);
      const Page page = pageOf(PathIn("out.eml"));
      EXPECT_EQ(page.encoding, "quoted-printable");
      EXPECT_EQ(page.text, text) << message.substr(0, 2000);
      size_t longest = 0;
      for (size_t at = 0, end; at < message.size(); at = end + 1) {
        end = message.find('\n', at);
        if (end == std::string::npos) end = message.size();
        longest = std::max(longest, end - at);
      }
      EXPECT_LE(longest, 76u);
    }
  }
  // Short words only: the part as before, without a transfer encoding.
  testkit::CdBuilder shortWords;
  std::string many;
  for (int i = 0; i < 300; ++i) many += "word" + std::to_string(i) + " ";
  shortWords.Text(many);
  std::unique_ptr<ZeltoRTItem> plain(Open(Store(shortWords)));
  const std::string message = ToFile(plain.get());
  EXPECT_EQ(message.find("Content-Transfer-Encoding"), std::string::npos) << message;
  EXPECT_EQ(pageOf(PathIn("out.eml")).encoding, "7bit");

  // Written in place, read back by the MIME import and saved as rich text, twice.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<ZeltoRTItem> current(Open(id));
    ASSERT_EQ(current->ConvertToMIME("Body", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr), 0);
    ASSERT_EQ(NotesUpdateNote(current->note, kUpdateForce), 0);
    current = std::make_unique<ZeltoRTItem>(session_.get());
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
    ASSERT_EQ(current->ConnectBackend(note, "Body", 0), 0);
    current->note = note;
    ASSERT_EQ(NotesUpdateNote(note, kUpdateForce), 0);
    NotesBlockRef stored{}, value{};
    NotesItemType type = 0;
    DWORD length = 0;
    ASSERT_EQ(NotesGetItemInfo(note, "Body", &stored, &type, &value, &length), 0);
    EXPECT_EQ(type, TYPE_COMPOSITE);
    current.reset(Open(id));
    const std::string again = PathIn("again.htm");
    ASSERT_EQ(current->ExportToHTML(again.c_str(), "HTML", "", 0, nullptr), 0);
    EXPECT_EQ(pageOf(again).text, text);
  }
}

}  // namespace mimetest

namespace mimetest {

// An item stored as MIME and connected without converting it holds no records: writing it as MIME in place again must
// not replace the stored message with an empty one.
TEST_F(Mime, AMessageConnectedAsStoredIsNotWrittenOverEmpty) {
  testkit::CdBuilder body;
  body.Text("Keep these words");
  const NOTEID id = Store(body);
  {
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    ASSERT_EQ(item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr), 0);
    ASSERT_EQ(NotesUpdateNote(item->note, kUpdateForce), 0);
  }
  std::unique_ptr<ZeltoRTItem> again(Open(id));
  const NotesStatus st = again->ConvertToMIME("Body", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
  if (st == 0) {
    ASSERT_EQ(NotesUpdateNote(again->note, kUpdateForce), 0);
  }
  again.reset(Open(id));
  const std::string page = PathIn("kept.htm");
  ASSERT_EQ(again->ExportToHTML(page.c_str(), "HTML", "", 0, nullptr), 0);
  const std::string text = ReadFile(page);
  EXPECT_NE(text.find("Keep these"), std::string::npos) << "status " << st << ": " << text;
  EXPECT_EQ(st, 0);
}

}  // namespace mimetest

namespace mimetest {

// A note whose body is a stored MIME message, connected as it is stored (no records): every form of the export
// carries the message it holds, never an empty one.
TEST_F(Mime, AStoredMessageIsWrittenOut) {
  std::string data, big;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>((i * 7) % 256);
  for (int i = 0; i < 70000; ++i) big += static_cast<char>((i * 13 + i / 256) % 256);
  const std::string html = "<p>Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac</p>";
  const std::string message =
      "From: ann@example.com\r\nTo: bo@example.com\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\npreamble\r\n--m\r\n"
      "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Gr=C3=BC=C3=9Fe\r\n--a\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      Base64Body(html) + "--a--\r\n\r\n--m\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      Base64Body(data) + "--m\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"big.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      Base64Body(big) + "--m--\r\n";
  // The message's parts as stored (the larger bodies in attachments of the note), with the note's own subject and
  // without.
  auto storeMail = [&](const char* subject) {
    testkit::NoteBuilder stored = db_->Note();
    if (subject != nullptr) stored.Text("Subject", subject);
    EXPECT_GT(testkit::StoreMimeMessage(stored.handle(), "Body", message, 1000), 0);
    return stored.Save();
  };
  const NOTEID mail = storeMail("Plan"), bare = storeMail(nullptr);
  // A note the writer itself stored in place: its attachment kept as a binary body in an attachment.
  testkit::CdBuilder body;
  body.Text("Keep these words").HotspotBegin(kHotspotFile, 0, std::string("notes.txt\0notes.txt\0", 20))
      .Text("file").HotspotEnd();
  const NOTEID written = Store(body, [&](testkit::NoteBuilder& note) {
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), note.handle(), "notes.txt", "hello attachment", 16), 0);
  });
  {
    std::unique_ptr<ZeltoRTItem> item(Open(written));
    ASSERT_EQ(item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr), 0);
    ASSERT_EQ(NotesUpdateNote(item->note, kUpdateForce), 0);
  }

  for (const bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "file" : "buffer");
    std::unique_ptr<ZeltoRTItem> item(Open(toFile ? mail : bare));
    const Read r = Parse(toFile ? ToFile(item.get()) : ToBuffer(item.get()));
    EXPECT_EQ(r.One("tree"), "mixed{alternative{text/plain,text/html},application/octet-stream,application/octet-stream}")
        << r.all;
    EXPECT_EQ(r.All("part"), (std::vector<std::string>{"text/plain|||" + Hex("Gr\xc3\xbc\xc3\x9f" "e"),
                                                        "text/html|||" + Hex(html), "application/octet-stream||data.bin|" +
                                                        Hex(data), "application/octet-stream||big.bin|big:" +
                                                        Hex(big.substr(0, 64)) + ":70000"}));
    std::map<std::string, int> fields;
    for (const std::string& h : r.All("header")) ++fields[h.substr(0, h.find(':'))];
    EXPECT_EQ(fields["Subject"], 1);
    EXPECT_EQ(fields["From"], 1);
    EXPECT_EQ(fields["MIME-Version"], 1);
    const std::vector<std::string> headers = r.All("header");
    for (const char* kept : {"To: bo@example.com", "From: ann@example.com"})
      EXPECT_NE(std::find(headers.begin(), headers.end(), kept), headers.end()) << kept << "\n" << r.all;
    EXPECT_EQ(r.One("subjecthex"), Hex(toFile ? "Plan" : "Gr\xc3\xbc\xc3\x9f" "e"));
  }
  {
    std::unique_ptr<ZeltoRTItem> item(Open(written));
    const Read r = Parse(ToFile(item.get()));
    std::string shown;
    for (const std::string& p : r.All("part"))
      if (p.rfind("text/html|", 0) == 0) shown += FromHex(p.substr(p.rfind('|') + 1).c_str());
    EXPECT_NE(shown.find("Keep these"), std::string::npos) << r.all;
    EXPECT_EQ(r.All("part").back(), "text/plain|notes.txt|notes.txt|" + Hex("hello attachment"));
  }
  {
    std::unique_ptr<ZeltoRTItem> item(Open(mail));
    const Read r = Parse(ToFile(item.get(), "JSON=Yes"), "json");
    EXPECT_EQ(r.All("object"), (std::vector<std::string>{"multipart/mixed; boundary=\"m\"|",
                                                          "multipart/alternative; boundary=\"a\"|",
                                                          "text/plain; charset=utf-8|", "text/html; charset=utf-8|",
                                                          "application/octet-stream|", "application/octet-stream|"}))
        << r.all;
  }
  {
    // A single part of a message that has no rendered parts is not there to be had.
    std::unique_ptr<ZeltoRTItem> item(Open(mail));
    ToBuffer(item.get(), "", "", 3, 3000, ERR_NOT_FOUND);
  }
  {
    // In place under another name: the same parts, their bodies copies of their own (the largest in an attachment
    // of its own).
    std::unique_ptr<ZeltoRTItem> item(Open(mail));
    std::vector<std::string> before;
    ListAttachmentNames(item->note, &before);
    ASSERT_EQ(item->ConvertToMIME("Copy", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr), 0);
    const std::string copy = JoinedParts(item->note, "Copy");
    EXPECT_EQ(copy, JoinedParts(item->note, "Body"));
    EXPECT_NE(copy.find("Gr=C3=BC=C3=9Fe"), std::string::npos);
    std::vector<std::string> after;
    ListAttachmentNames(item->note, &after);
    EXPECT_EQ(after.size(), before.size() + 1);
  }
}

}  // namespace mimetest

namespace mimetest {

// Every message of Python's email test data, stored and connected as stored, is exported with the parts the note
// holds (where Python's parser reads that message without defects): their types and decoded bodies (line ends
// aside), in order.
TEST_F(Mime, StoredMessagesOfACorpusAreExportedWhole) {
  const char kCompare[] = R"PY(
import sys, email, email.policy
def leaves(path):
    msg = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.compat32)
    out, defects = [], []
    for p in msg.walk():
        defects += p.defects
        if not p.is_multipart():
            body = p.get_payload(decode=True) or b''
            base64 = (p.get('Content-Transfer-Encoding') or '').strip().lower() == 'base64'
            out.append((p.get_content_type(), body if base64 else body.replace(b'\r\n', b'\n')))
    return out, defects
(a, defects), (b, _) = leaves(sys.argv[1]), leaves(sys.argv[2])
print('skip' if defects else 'same' if a == b else 'differ %s' % [x[0] for x in b])
)PY";
  const std::string script = WriteFile("compare.py", kCompare);
  const std::string folder = testkit::KeptPage("test_email/data");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind("msg_", 0) == 0) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  int compared = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // The larger bodies lie in attachments of the note.
    testkit::NoteBuilder stored = db_->Note();
    ASSERT_GT(testkit::StoreMimeMessage(stored.handle(), "Body", ReadFile(file), 1000), 0);
    std::unique_ptr<ZeltoRTItem> item(Open(stored.Save()));
    const std::string held = WriteFile("held.eml", testkit::ReadMimeMessage(item->note, "Body"));
    const std::string path = PathIn("out.eml");
    ASSERT_EQ(item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr), 0);
    const std::string command = "/usr/bin/python3 " + script + " " + held + " " + path + " 2>&1";
    std::string out;
    if (FILE* p = testkit::Popen(command.c_str(), "r")) {
      char line[4096];
      while (std::fgets(line, sizeof line, p) != nullptr) out += line;
      pclose(p);
    }
    if (out == "skip\n") continue;
    EXPECT_EQ(out, "same\n");
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

// The charset= of the MIME options is a set the reader can decode: one the converter knows is written and
// declared as named; a name nobody knows gives a message in UTF-8, declared so (and a log line). Python's email
// package decodes the HTML part with its declared charset to the item's text.
TEST_F(Mime, TheHtmlPartIsInACharsetItsReaderKnows) {
  const std::string words = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD1\x96\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC Gr\xC3\xBC\xC3\x9F" "e";
  testkit::CdBuilder body;
  body.Text(testkit::LmbcsOf(words));
  const NOTEID id = Store(body, [](testkit::NoteBuilder& n) { n.Text("Subject", "Sets"); });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  const std::string script = WriteFile("charset.py", R"PY(
import sys, html, email, email.policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
for p in msg.walk():
    if p.get_content_type() == 'text/html':
        try:
            text = html.unescape(p.get_content())
        except LookupError as e:
            text = 'lookup error %s' % e
        print('%s %s' % (p.get_content_charset(), text.encode('utf-8').hex()))
)PY");
  const struct Case {
    const char* charset;
    const char* declared;  // as Python reads it
  } cases[] = {{"x-no-such-charset", "utf-8"}, {"KOI8-U", "koi8-u"}, {"Shift_JIS", "shift_jis"}, {"utf-8", "utf-8"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.charset);
    ClearCaptures();
    const std::string path = WriteFile("sets.eml", ToFile(item.get(), std::string("charset=") + k.charset,
                                                          std::string("Charset=") + k.charset));
    std::string out;
    if (FILE* p = testkit::Popen(("/usr/bin/python3 " + script + " " + path + " 2>&1").c_str(), "r")) {
      char line[4096];
      while (std::fgets(line, sizeof line, p) != nullptr) out += line;
      pclose(p);
    }
    EXPECT_EQ(out.substr(0, out.find(' ')), k.declared) << out;
    EXPECT_NE(out.find(Hex(words)), std::string::npos) << out;
    EXPECT_EQ(CountLogContaining("the character set 'x-no-such-charset' is not known"),
              std::string(k.charset) == "x-no-such-charset" ? 1u : 0u);
  }
}

// Every text part is written in the set its header declares. A set that does not write ASCII as ASCII (UTF-16,
// UTF-32, UTF-7, EBCDIC), named by charset= or by the renderer's Charset=/CharsetNum=, gives UTF-8 and a log line;
// the renderer writes the HTML and plain-text parts in the declared set whatever set its own options name; the
// calendar part, UTF-8 text, says so. Python's email package decodes each part strictly with its declared charset:
// the HTML part and the calendar's summary give the stored words (references read), the plain-text part decodes.
TEST_F(Mime, EveryTextPartIsWrittenInTheSetItDeclares) {
  const std::string words = "\xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5\xE6\x9C\xAC Gr\xC3\xBC\xC3\x9F" "e a+b-c";
  testkit::CdBuilder body, other;
  body.Text(testkit::LmbcsOf(words));
  other.Text(testkit::LmbcsOf(words));
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) {
    n.Text("Subject", testkit::LmbcsOf(words));
    n.Text("Form", "Appointment");
    n.RichText("Alt", Bytes(other));
  });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  const std::string script = WriteFile("parts.py", R"PY(
import sys, re, html, email, email.policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
for p in msg.walk():
    if p.get_content_maintype() != 'text':
        continue
    charset = p.get_content_charset()
    try:
        text = p.get_payload(decode=True).decode(charset, 'strict')
    except (LookupError, UnicodeError) as e:
        text = 'undecodable %r' % e
    if p.get_content_subtype() == 'calendar':
        text = [l for l in text.splitlines() if l.startswith('SUMMARY:')][0][8:]
    if p.get_content_subtype() == 'html':
        text = ' '.join(html.unescape(re.sub('<[^>]*>', '', text)).split())
    print('%s %s %s' % (p.get_content_subtype(), charset, text.encode('utf-8').hex()))
)PY");
  const struct Case {
    const char* mimeOptions;
    const char* options;
    const char* declared;
    const char* logged;  // the set named in the log line, or ""
  } cases[] = {{"charset=utf-16", "", "utf-8", "utf-16"},
               {"charset=UTF-32BE", "Charset=UTF-32BE", "utf-8", "UTF-32BE"},
               {"charset=utf-7", "", "utf-8", "utf-7"},
               {"charset=IBM037", "", "utf-8", "IBM037"},
               {"", "Charset=UTF-16", "us-ascii", "UTF-16"},
               {"", "CharsetNum=160", "us-ascii", "160"},
               {"charset=KOI8-R", "Charset=UTF-8 UseXMLEntities=Yes", "koi8-r", ""},
               {"charset=utf-8", "", "utf-8", ""},
               {"", "Charset=UTF-8 UseXMLEntities=Yes", "us-ascii", ""}};
  for (const Case& k : cases) {
    for (const bool buffer : {false, true}) {
      SCOPED_TRACE(std::string(k.mimeOptions) + " | " + k.options + (buffer ? " | buffer" : " | file"));
      ClearCaptures();
      const std::string mimeOptions = std::string(k.mimeOptions) + " AltMimeField=Alt";
      const std::string message =
          buffer ? ToBuffer(item.get(), mimeOptions, k.options) : ToFile(item.get(), mimeOptions, k.options);
      const std::string path = WriteFile("parts.eml", message);
      std::string out;
      if (FILE* p = testkit::Popen(("/usr/bin/python3 " + script + " " + path + " 2>&1").c_str(), "r")) {
        char line[8192];
        while (std::fgets(line, sizeof line, p) != nullptr) out += line;
        pclose(p);
      }
      // html, calendar and (in a buffer) plain
      EXPECT_NE(out.find("html " + std::string(k.declared) + " " + Hex(words)), std::string::npos) << out;
      EXPECT_NE(out.find("calendar utf-8 " + Hex(words)), std::string::npos) << out;
      if (buffer) EXPECT_NE(out.find("plain " + std::string(k.declared) + " "), std::string::npos) << out;
      EXPECT_EQ(out.find("undecodable"), std::string::npos) << out;
      const std::string logLine = std::string("the character set '") + k.logged + "' does not write ASCII as ASCII";
      EXPECT_EQ(CountLogContaining(logLine), k.logged[0] != '\0' ? 1u : 0u) << logLine;
    }
  }
}

}  // namespace mimetest

namespace mimetest {

// Every Envelope= value the option reader takes, to a file: the message a journal envelope wraps is the session's
// output cache or an attachment of the note, or the item's text when that is a message. Each file written is read by
// Python's email package under both policies without a defect, and the wrapped message keeps its header fields and
// its text (8-bit text declared so); an envelope with nothing that is a message to wrap is refused.
TEST_F(Mime, EnvelopesToAFileWrapWholeMessagesOrAreRefused) {
  const std::string inner = "From: ann@example.com\r\nSubject: =?UTF-8?B?5pel5pys?=\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                            "inner \xe6\x97\xa5\xe6\x9c\xac text\r\n";
  auto lmbcs = [&](const std::string& utf8) {
    char out[512];
    return std::string(out, TranslateToLMBCS(session_.get(), utf8.c_str(), static_cast<uint16_t>(utf8.size()), out,
                                             sizeof out, 171));
  };
  testkit::CdBuilder body;
  body.Text(lmbcs("rendered \xe6\x97\xa5\xe6\x9c\xac")).Paragraph().Graphic(kImagePNG, 1, 1, kPng).Text("after");
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) {
    n.Text("Subject", "Envelope");
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "inner.eml", inner.data(),
                                  static_cast<uint32_t>(inner.size())),
              0);
  });
  // An item whose text is a message (as a journal note holds the message it files).
  testkit::CdBuilder source;
  source.Text("Subject: filed").Paragraph().Text("X-Note: one").Paragraph().Paragraph().Text("filed text");
  const NOTEID filed = Store(source, [](testkit::NoteBuilder& n) { n.Text("Subject", "Journal"); });
  const std::string reader = WriteFile("envelope.py", R"PY(
import sys, email, email.policy
data = open(sys.argv[1], 'rb').read()
for policy in (email.policy.default, email.policy.compat32):
    msg = email.message_from_bytes(data, policy=policy)
    for p in msg.walk():
        for d in p.defects:
            print('defect=%s' % type(d).__name__)
    def tree(p):
        if p.is_multipart():
            return p.get_content_subtype() + '{' + ','.join(tree(c) for c in p.get_payload()) + '}'
        return p.get_content_type()
    print('tree=%s' % tree(msg))
    for p in msg.walk():
        if p.get_content_type() == 'message/rfc822':
            m = p.get_payload()[0]
            text = m.get_payload(decode=True).decode('utf-8').strip()
            print('inner=%s|%s' % (str(email.header.make_header(email.header.decode_header(m['Subject']))), text))
)PY");
  struct Value {
    const char* text;
    int level;  // what the reader takes it for
  };
  const Value values[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"-1", 2}, {"5", 2}, {"65535", 2}, {"x", 0}, {"", 0}};
  struct Source {
    const char* name;
    NOTEID note;
    std::string options;
    std::string inner;  // the wrapped message's "subject|text", "" when an envelope is refused
  };
  const Source sources[] = {
      {"nothing", id, "", ""},
      {"cache", id, "UseCachedFile=Yes", "\xe6\x97\xa5\xe6\x9c\xac|inner \xe6\x97\xa5\xe6\x9c\xac text"},
      {"attachment", id, "UseAttachedFile=inner.eml", "\xe6\x97\xa5\xe6\x9c\xac|inner \xe6\x97\xa5\xe6\x9c\xac text"},
      {"a message as the item's text", filed, "", "filed|filed text"},
  };
  for (const Source& source : sources) {
    for (const Value& value : values) {
      SCOPED_TRACE(std::string(source.name) + " Envelope=" + value.text);
      session_->CleanUpCachedStuff("ActOnText");
      session_->CopyToCachedStuff(static_cast<uint32_t>(inner.size()), "ActOnText", inner.data(), 0);
      std::unique_ptr<ZeltoRTItem> item(Open(source.note));
      const std::string path = PathIn("envelope.eml");
      std::remove(path.c_str());
      const std::string options = std::string("Envelope='") + value.text + "' " + source.options;
      const NotesStatus st =
          item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", options.c_str(), 0, "", 0, nullptr);
      if (value.level != 0 && source.inner.empty()) {
        EXPECT_NE(st, 0);
        continue;
      }
      ASSERT_EQ(st, 0);
      std::string out;
      if (FILE* p = testkit::Popen(("/usr/bin/python3 " + reader + " " + path + " 2>&1").c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p) != nullptr) out += line;
        pclose(p);
      }
      EXPECT_EQ(out.find("defect="), std::string::npos) << out << ReadFile(path);
      if (value.level == 0) {
        EXPECT_EQ(out.find("rfc822"), std::string::npos) << out;
        continue;
      }
      // The cache's run writes the note's attachment beside the message; the attachment's run wraps it.
      const bool wraps = source.note == filed || source.options.rfind("UseAttachedFile", 0) == 0;
      const std::string tree =
          wraps ? "mixed{rfc822{text/plain}}" : "mixed{rfc822{text/plain},application/octet-stream}";
      EXPECT_EQ(out, "tree=" + tree + "\ninner=" + source.inner + "\ntree=" + tree + "\ninner=" + source.inner + "\n")
          << ReadFile(path);
      EXPECT_EQ(ReadFile(path).find("type=\"message/rfc822\"") != std::string::npos, value.level == 1);
      if (source.note == id) EXPECT_NE(ReadFile(path).find("Content-Transfer-Encoding: 8bit"), std::string::npos);
    }
  }
  session_->CleanUpCachedStuff("ActOnText");
}

}  // namespace mimetest

namespace mimetest {

// Every file under a folder whose name holds the name of an attachment of the test, with its size ("path size"),
// sorted.
std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool attachment = name.find("FILE.ZIP") != std::string::npos ||
                            name.find("setup.ini") != std::string::npos || name.find("readme.txt") != std::string::npos;
    if (attachment && it->is_regular_file()) out.push_back(it->path().string() + " " + std::to_string(it->file_size()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A message written into the caller's stream carries the item's attachments and pictures as parts, and writes no
// file that the caller did not name: not into the working folder, not beside any name the run was given, whatever
// that name; only a folder the options name (AttachmentDirectory=) gets the files of attachments saved to disk.
TEST_F(Mime, IntoACallersStreamTheAttachmentsTravelInTheMessage) {
  testkit::CdBuilder body;
  body.Text("Files:").Graphic(kImageGIF, 1, 1, kGif).Paragraph();
  body.HotspotBegin(kHotspotFile, 0, std::string("FILE.ZIP\0FILE.ZIP\0", 18)).Graphic(kImageGIF, 1, 1, kGif)
      .HotspotEnd().Text("zip").Paragraph();
  body.HotspotBegin(kHotspotFile, 0, std::string("setup.ini\0setup.ini\0", 20)).Graphic(kImageGIF, 1, 1, kGif2)
      .HotspotEnd().Text("ini").Paragraph();
  const NOTEID id = Store(body, [&](testkit::NoteBuilder& n) {
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "FILE.ZIP", "PK zip bytes", 12), 0);
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "setup.ini", "[setup]\nx=1\n", 12), 0);
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), n.handle(), "readme.txt", "read me", 7), 0);
  });
  std::unique_ptr<ZeltoRTItem> item(Open(id));
  const std::string cwd = std::filesystem::current_path().string();
  const std::string named = PathIn("named");
  struct Case {
    const char* a1;
    const char* options;
    bool folder;  // the files of the attachments go into the named folder
  } cases[] = {
      {nullptr, "", false},
      {"", "", false},
      {"Body", "", false},
      {"message.mht", "", false},
      {"message.eml", "", false},
      {"sub/message.mht", "", false},
      {"message.mht", "AttachmentHandling=DISK", false},
      {"Body", "AttachmentHandling=DISK", false},
      {nullptr, "ImageHandling=DISK", false},
      {"message.eml", "ImageHandling=DISK AttachmentHandling=DISK", false},
      {"Body", "ImageHandling='DISK'", false},
      {"message.mht", "AttachmentDirectory='named'", true},
  };
  // What a run may have written into the working folder: the attachments, and the folders pictures saved to disk
  // go to (named after the run's name or the item).
  const auto strays = [&]() {
    std::vector<std::string> found;
    for (const char* name : {"FILE.ZIP", "setup.ini", "readme.txt", "export", "Body", "MimeOut", "message", "sub"})
      if (std::filesystem::exists(cwd + "/" + name)) found.push_back(name);
    return found;
  };
  const std::vector<std::string> straysBefore = strays();
  for (const Case& c : cases) {
    for (uint16_t forceMixed : {0, 1}) {
      SCOPED_TRACE(std::string("a1 ") + (c.a1 != nullptr ? c.a1 : "null") + ", options \"" + c.options +
                   "\", forceMixed " + std::to_string(forceMixed));
      std::filesystem::remove_all(named);
      std::string options = c.options;
      if (c.folder) options.replace(options.find("'named'"), 7, "'" + named + "'");
      const std::vector<std::string> dataBefore = FilesUnder(PathIn(""));
      char* memory = nullptr;
      size_t size = 0;
      std::FILE* stream = open_memstream(&memory, &size);
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(item->ConvertToMIME(c.a1, nullptr, nullptr, "HTML", "", 0, options.c_str(), 0, nullptr, forceMixed,
                                    stream),
                0);
      std::fclose(stream);
      const std::string message(memory != nullptr ? memory : "", size);
      std::free(memory);
      // Nothing in the working folder (the tests' folder is shared: only the names this run could write there).
      EXPECT_EQ(strays(), straysBefore);
      for (const char* folder : {"", "sub/"})
        for (const char* file : {"FILE.ZIP", "setup.ini", "readme.txt"}) {
          const std::string path = cwd + "/" + folder + file;
          EXPECT_FALSE(std::filesystem::exists(path)) << path;
          std::filesystem::remove(path);
        }
      std::vector<std::string> dataAfter = FilesUnder(PathIn(""));
      if (c.folder) {
        EXPECT_EQ(FilesUnder(named), (std::vector<std::string>{named + "/FILE.ZIP 12", named + "/setup.ini 12"}));
        dataAfter.erase(std::remove_if(dataAfter.begin(), dataAfter.end(),
                                       [&](const std::string& f) { return f.rfind(named + "/", 0) == 0; }),
                        dataAfter.end());
      }
      EXPECT_EQ(dataAfter, dataBefore) << "files written beside the run's name";
      if (forceMixed != 0) continue;  // the caller adds the parts of the mixed level itself
      const Read r = Parse(message);
      std::map<std::string, std::string> files;
      for (const std::string& p : r.All("part")) {
        const size_t a = p.find('|'), b = p.find('|', a + 1), e = p.find('|', b + 1);
        if (e != std::string::npos && b + 1 < e) files[p.substr(b + 1, e - b - 1)] = p.substr(e + 1);
      }
      EXPECT_EQ(files.count("FILE.ZIP"), 1u) << r.all;
      EXPECT_EQ(files["FILE.ZIP"], Hex("PK zip bytes")) << r.all;
      EXPECT_EQ(files["setup.ini"], Hex("[setup]\nx=1\n")) << r.all;
      EXPECT_EQ(files["readme.txt"], Hex("read me")) << r.all;
      if (c.folder) continue;  // the links point into the folder named
      // No link of the HTML points at a file beside the message.
      std::string html;
      for (const std::string& p : r.All("part"))
        if (p.rfind("text/html|", 0) == 0) html += FromHex(p.substr(p.rfind('|') + 1).c_str());
      EXPECT_NE(html.find("zip"), std::string::npos) << r.all;
      EXPECT_EQ(html.find("href=\"./"), std::string::npos) << html;
      EXPECT_EQ(html.find("href=\"FILE.ZIP"), std::string::npos) << html;
      EXPECT_EQ(html.find("href=\"setup.ini"), std::string::npos) << html;
      // The picture is one of the message's parts.
      EXPECT_NE(html.find("src=\"cid:"), std::string::npos) << html;
    }
  }
  // Into the caller's buffer and into the note, asked to save the attachments and pictures to disk: no file either.
  for (const char* where : {"buffer", "note"}) {
    SCOPED_TRACE(where);
    const std::vector<std::string> dataBefore = FilesUnder(PathIn(""));
    const char* options = "AttachmentHandling=DISK ImageHandling=DISK";
    if (std::string(where) == "buffer") {
      const Read r = Parse(ToBuffer(item.get(), "", options, 0, 60000));
      EXPECT_NE(r.One("tree"), "(none)") << r.all;
    } else {
      EXPECT_EQ(item->ConvertToMIME("MimeOut", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, options, 0, nullptr), 0);
    }
    EXPECT_EQ(strays(), straysBefore);
    for (const char* file : {"FILE.ZIP", "setup.ini", "readme.txt"}) {
      EXPECT_FALSE(std::filesystem::exists(cwd + "/" + file)) << file;
      std::filesystem::remove(cwd + "/" + file);
    }
    EXPECT_EQ(FilesUnder(PathIn("")), dataBefore);
  }
}

}  // namespace mimetest
