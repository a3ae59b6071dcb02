// Notes saved in the store and written as MIME messages (file, buffer and callback, in place, JSON), read back by
// Python's email package (policy=default), python3-icalendar and the json module.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "export/mimewriter.h"
#include "export_fixture.h"
#include "media/attachments.h"
#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "platform/time/timedate.h"
#include "session/base64.h"
#include "session/itemtext.h"

namespace mimetest {

using exporttest::ExportTest;
namespace td = zelto_platform::timedate;

// Reads a message and prints what the tests compare, one "key=value" a line.
const char kReader[] = R"PY(
import sys, email, email.policy, re, json, hashlib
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
html = ''
for p in msg.walk():
    if p.is_multipart():
        continue
    ct = p.get_content_type()
    payload = p.get_payload(decode=True) or b''
    cid = p.get('Content-ID') or ''
    name = p.get_filename() or ''
    print('part=%s|%s|%s|%s' % (ct, cid.strip('<>'), name.encode('unicode_escape').decode(), payload.hex() if len(payload) < 4000 else 'sha1:' + hashlib.sha1(payload).hexdigest()))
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
    FILE* p = popen(command.c_str(), "r");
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
