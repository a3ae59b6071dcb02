// The item exports through the exported ZeltoRTItem surface, on notes saved to the store: files, standard output,
// items of the note, caller buffers with the "ActOnText" cache, "$FileData" to disk, images as base64, and
// delimited pass-thru HTML.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "export/chunkdoc.h"
#include "export_fixture.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "render/render.h"
#include "richtext/dbaccess.h"
#include "richtext/loader.h"
#include "session/base64.h"
#include "testkit/mimestore.h"
#include "testkit/shell.h"
#include "testkit/validator.h"

namespace {

using exporttest::ExportTest;
using testkit::CdBuilder;

// Runs in the data directory, then goes back.
class InDataDir {
 public:
  explicit InDataDir(const std::string& dir) {
    if (getcwd(old_, sizeof old_) == nullptr) old_[0] = '\0';
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDataDir() {
    if (old_[0] != '\0' && chdir(old_) != 0) ADD_FAILURE() << "chdir back";
  }

 private:
  char old_[4096];
};

bool EveryLineEndIsCrLf(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
  return s.find("\r\n") != std::string::npos;
}

class ItemExportTest : public ExportTest {};

TEST_F(ItemExportTest, ExportToHtmlWritesExportHtmWithCrLf) {
  ZeltoRTItem* item = Open(Store(Paragraphs(5)));
  InDataDir here(DataDir());
  EXPECT_EQ(item->ExportToHTML("", "XHTML", "Generation=Document AddNewlines=CRLF", 0, nullptr), 0);
  const std::string text = ReadFile(PathIn("export.htm"));
  EXPECT_TRUE(EveryLineEndIsCrLf(text)) << text;
  EXPECT_NE(text.find("p4 "), std::string::npos);
  std::string lf = text;
  for (size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) lf.erase(at, 1);
  EXPECT_TRUE(testkit::ValidateXhtml10(lf).valid) << testkit::ValidateXhtml10(lf).messages;
  // A name that cannot be opened: own error 546 and the host's message, not a success.
  EXPECT_NE(item->ExportToHTML("no/such/dir/x.htm", "HTML", "", 0, nullptr), 0);
  EXPECT_EQ(item->own_error, 546);
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back(), "VEXIL: Export to HTML filename 'no/such/dir/x.htm' invalid");
}

TEST_F(ItemExportTest, StandardOutputStaysOpen) {
  ZeltoRTItem* item = Open(Store(CdBuilder().Text("to stdout")));
  const std::string path = PathIn("stdout.txt");
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  const NotesStatus st = item->ExportToHTML("<stdout>.x.htm", "HTML", "Generation=Document", 0, nullptr);
  const bool stillOpen = fcntl(STDOUT_FILENO, F_GETFD) != -1 && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(stillOpen);
  EXPECT_NE(ReadFile(path).find("to stdout</span>"), std::string::npos) << ReadFile(path);
}

TEST_F(ItemExportTest, ConvertToHtmlIntoItemsOfTheNote) {
  const NOTEID id = Store(CdBuilder().Text("Hello"), [](testkit::NoteBuilder& n) { n.Text("Body2", "old"); });
  ZeltoRTItem* item = Open(id);
  EXPECT_EQ(item->ConvertToHTML("Body2", "HTML", "", 0, nullptr), 260);
  EXPECT_EQ(item->own_error, 20014);

  const struct {
    const char* options;
    std::vector<uint16_t> signatures;
  } cases[] = {{"Overwrite=Yes CreateRTItem=No", {SIG_CD_TEXT}},
               {"Overwrite=Yes CreateRTItem=No PassthruHTML=Yes", {SIG_CD_HTMLBEGIN, SIG_CD_TEXT, SIG_CD_HTMLEND}}};
  for (const auto& c : cases) {
    EXPECT_EQ(item->ConvertToHTML("Body2", "HTML", c.options, 0, nullptr), 0) << c.options;
    ASSERT_EQ(NotesUpdateNote(item->note, 0), 0);
    NOTEHANDLE fresh = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &fresh), 0);
    const auto values = testkit::ReadItemValues(fresh, "Body2");
    NotesCloseNote(fresh);
    ASSERT_EQ(values.size(), 1u) << c.options;
    const std::vector<uint8_t>& v = values[0];
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(le::U16(v.data(), 0), TYPE_COMPOSITE);
    std::vector<uint16_t> seen;
    std::string html;
    for (size_t at = 2; at + 4 <= v.size();) {
      const uint16_t sig = le::U16(v.data(), at);
      const uint16_t len = le::U16(v.data(), at + 2);
      ASSERT_GE(len, 4u);
      ASSERT_LE(at + len, v.size());
      seen.push_back(sig);
      if (sig == SIG_CD_TEXT) {
        html.assign(reinterpret_cast<const char*>(v.data()) + at + 8, len - 8);
        if (len % 2 != 0) EXPECT_EQ(v[at + len], 0);  // the pad byte
      }
      at += len + (len % 2);
    }
    EXPECT_EQ(seen, c.signatures) << c.options;
    EXPECT_EQ(v.size() % 2, 0u);
    EXPECT_NE(html.find("Hello"), std::string::npos) << html;
  }
  // Without CreateRTItem=No the HTML becomes the text of a new rich-text item.
  EXPECT_EQ(item->ConvertToHTML("Body3", "HTML", "", 0, nullptr), 0);
  ASSERT_EQ(NotesUpdateNote(item->note, 0), 0);
  ZeltoRTItem* body3 = Open(id, "Body3");
  std::string text(4096, '\0');
  body3->DefineChunk("Everything")->GetText("Everything", text.data(), 4095, 0, "");
  EXPECT_NE(text.find("Hello</span>"), std::string::npos) << text.c_str();
}

TEST_F(ItemExportTest, CallerBufferRefillsAndAppendsTheActOnTextCache) {
  ZeltoRTItem* item = Open(Store(Paragraphs(40, 30)));
  std::vector<char> buffer(1000 + 32, '#');
  uint32_t length = 1000;
  EXPECT_EQ(item->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(std::string(buffer.data() + 1000, 32), std::string(32, '#'));
  const uint32_t first = session_->LengthOfCachedStuff("ActOnText");
  std::string text(first, '\0');
  session_->CopyFromCachedStuff(first, "ActOnText", text.data());
  EXPECT_NE(text.find("p0 "), std::string::npos);
  EXPECT_NE(text.find("p39 "), std::string::npos) << text;
  length = 1000;
  EXPECT_EQ(item->GenerateHTMLForRTItem(1, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(session_->LengthOfCachedStuff("ActOnText"), 2 * first);
  length = 1000;
  EXPECT_EQ(item->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(session_->LengthOfCachedStuff("ActOnText"), first);
  EXPECT_EQ(std::string(buffer.data() + 1000, 32), std::string(32, '#'));
  // Neither a buffer nor a FILE: nothing to do.
  EXPECT_EQ(item->GenerateHTMLForRTItem(0, "HTML", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 257);
}

TEST_F(ItemExportTest, FileDataToDisk) {
  std::string data(25000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + 7) % 251);
  const NOTEID id = Store(CdBuilder().File("bin", data, 10240), "$FileData");
  ZeltoRTItem* file = Open(id, "$FileData");
  const std::string path = PathIn("out.bin");
  EXPECT_EQ(file->Export(path.c_str(), ""), 0);
  EXPECT_EQ(ReadFile(path), data);

  // A segment whose data size claims more than its record holds gives its record's bytes.
  CdBuilder b;
  CDFILESEGMENT seg{};
  seg.DataSize = 500;
  seg.SegSize = 100;
  b.Struct(SIG_CD_FILESEGMENT, seg, std::string(100, 'k'));
  ZeltoRTItem* damaged = Open(Store(b, "$FileData"), "$FileData");
  const std::string cut = PathIn("cut.bin");
  EXPECT_EQ(damaged->Export(cut.c_str(), ""), 0);
  EXPECT_EQ(ReadFile(cut), std::string(100, 'k'));

  // A rich-text item to a path that neither a filter nor ".CD" fits: 1028, nothing written.
  ZeltoRTItem* body = Open(Store(CdBuilder().Text("x")));
  EXPECT_EQ(body->Export(PathIn("x.txt").c_str(), ""), 1028);
  EXPECT_EQ(ReadFile(PathIn("x.txt")), "");
  EXPECT_EQ(body->Export(PathIn("x.cd").c_str(), ""), 0);
  EXPECT_FALSE(ReadFile(PathIn("x.cd")).empty());
}

TEST_F(ItemExportTest, RetrieveImageForHtmlGivesTheGifAsBase64) {
  size_t n = 0;
  const uint8_t* gif = TocIconGif(&n);
  const std::string bytes(reinterpret_cast<const char*>(gif), n);
  ZeltoRTItem* item = Open(Store(CdBuilder().Text("a").Graphic(kImageGIF, 16, 16, bytes).Text("b")));
  uint32_t length = 99;
  EXPECT_EQ(item->RetrieveImageForHTML(0, &length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(session_->LengthOfCachedStuff("ActOnText"), 0u);
  EXPECT_EQ(item->RetrieveImageForHTML(2, &length), 0);
  ASSERT_EQ(item->RetrieveImageForHTML(1, &length), 1);
  std::string text(session_->LengthOfCachedStuff("ActOnText"), '\0');
  session_->CopyFromCachedStuff(static_cast<uint32_t>(text.size()), "ActOnText", text.data());
  EXPECT_EQ(length, text.size());
  std::vector<uint8_t> decoded(text.size());
  const uint32_t got = Base64Decode(text.data(), decoded.data(), static_cast<uint32_t>(text.size()),
                                    static_cast<uint32_t>(decoded.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded.data()), got), bytes);
}

TEST_F(ItemExportTest, DelimitedHtmlPassesRawAndLeavesTheItemAlone) {
  const NOTEID id = Store(CdBuilder().Text("a [<b>x</b>] c & [<i>y</i>]"));
  auto stored = [&] {
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &n), 0);
    auto v = testkit::ReadItemValues(n, "Body");
    NotesCloseNote(n);
    return v;
  };
  const auto before = stored();
  ZeltoRTItem* item = Open(id);
  const std::string path = PathIn("delimited.htm");
  EXPECT_EQ(item->ExportToHTML(path.c_str(), "HTML", "Generation=Document MarkDelimitedHTML=Yes", 0, nullptr), 0);
  const std::string html = ReadFile(path);
  EXPECT_NE(html.find("<!--DelimitedStart--><b>x</b><!--DelimitedEnd-->"), std::string::npos) << html;
  EXPECT_NE(html.find("<!--DelimitedStart--><i>y</i><!--DelimitedEnd-->"), std::string::npos) << html;
  EXPECT_NE(html.find(" c &amp;"), std::string::npos) << html;
  ASSERT_EQ(item->Save(), 0);
  EXPECT_EQ(stored(), before);
  // Without the option the text is escaped.
  EXPECT_EQ(item->ExportToHTML(path.c_str(), "HTML", "Generation=Document", 0, nullptr), 0);
  EXPECT_NE(ReadFile(path).find("[&lt;b&gt;x&lt;/b&gt;]"), std::string::npos);
}

// An item's HTML is a fragment, even as "XHTML 1.0", unless the options ask for a whole document.
TEST_F(ItemExportTest, HtmlIsAFragmentUnlessAWholeDocumentIsAskedFor) {
  ZeltoRTItem* item = Open(Store(Paragraphs(2)));
  const struct {
    const char* kind;
    const char* options;
    bool whole;
  } cases[] = {{"XHTML 1.0", "", false}, {"HTML", "", false}, {"XHTML 1.0", "Generation=Document", true}};
  for (const auto& c : cases) {
    const std::string path = PathIn("whole.htm");
    EXPECT_EQ(item->ExportToHTML(path.c_str(), c.kind, c.options, 0, nullptr), 0);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("p1 "), std::string::npos) << text;
    EXPECT_EQ(text.find("<!DOCTYPE") != std::string::npos && text.find("<head") != std::string::npos, c.whole)
        << c.kind << " " << c.options << "\n" << text;
    if (c.whole) EXPECT_TRUE(testkit::ValidateXhtml10(text).valid) << testkit::ValidateXhtml10(text).messages;
  }
}

// The JSON of a document is made by the collections (part of every program of the library): the item's document
// with the items asked for, as a pool block the caller frees, read back by Python's json.
TEST_F(ItemExportTest, GetJsonIsTheDocumentsJson) {
  ZeltoRTItem* item = Open(Store(CdBuilder().Text("x"), [](testkit::NoteBuilder& n) {
    n.Text("Subject", "Hello json").Text("Other", "not asked for");
  }));
  char* json = item->GetJSON("Subject", "");
  ASSERT_NE(json, nullptr) << item->last_status;
  EXPECT_EQ(item->last_status, 0);
  const std::string path = WriteFile("item.json", json);
  item->session->ZeltoDeallocPtr(json);
  EXPECT_EQ(testkit::Shell("/usr/bin/python3 -c \"import json, sys; d = json.load(open(sys.argv[1]))['vexil-results']"
                  "['documents']; print(len(d), d[0].get('Subject'), 'Other' in d[0])\" '" + path + "' 2>&1"),
            "1 Hello json False\n");
}

// A JSON the item answers with status 0 is whole and parses; where none can be made (a note that is not in its
// database, one deleted since it was opened, a document larger than the JSON block) the status says so.
TEST_F(ItemExportTest, GetJsonIsWholeOrItsStatusIsNotZero) {
  std::string big;
  for (int i = 0; i < 9000; ++i) big += "line " + std::to_string(i) + " of a long text ";
  CdBuilder large;
  for (size_t at = 0; at < big.size(); at += 30000) large.Text(big.substr(at, 30000)).Paragraph();
  struct Case {
    const char* name;
    std::function<ZeltoRTItem*()> item;
    const char* items;
    bool whole;  // a JSON is owed
  };
  NOTEHANDLE unsaved = NULLHANDLE;
  const Case cases[] = {
      {"a healthy note", [&] { return Open(Store(CdBuilder().Text("x"), [](auto& n) { n.Text("Subject", "S"); })); },
       "*", true},
      {"a note larger than the JSON block", [&] { return Open(Store(large)); }, "*", false},
      {"a note deleted since it was opened",
       [&] {
         const NOTEID id = Store(CdBuilder().Text("gone"));
         ZeltoRTItem* item = Open(id);
         EXPECT_EQ(NotesDeleteNote(db_->handle(), id, 0), 0);
         return item;
       },
       "*", false},
      {"a note never saved",
       [&] {
         EXPECT_EQ(NotesCreateNote(db_->handle(), &unsaved), 0);
         const std::string body = Bytes(CdBuilder().Text("new"));
         NotesAppendItem(unsaved, 0, "Body", TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
         auto* item = new ZeltoRTItem(session_.get());
         EXPECT_EQ(item->ConnectBackend(unsaved, "Body", 0), 0);
         return item;
       },
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeltoRTItem* item = c.item();
    char* json = item->GetJSON(c.items, "");
    const NotesStatus status = item->last_status;
    if (json == nullptr) {
      EXPECT_FALSE(c.whole);
      EXPECT_NE(status, 0);
      continue;
    }
    EXPECT_EQ(status, 0);
    const std::string path = WriteFile("doc.json", json);
    item->session->ZeltoDeallocPtr(json);
    EXPECT_EQ(testkit::Shell("/usr/bin/python3 -c \"import json, sys; json.load(open(sys.argv[1])); print('ok')\" '" +
                             path + "' 2>&1"),
              "ok\n");
  }
  if (unsaved != NULLHANDLE) NotesCloseNote(unsaved);
}

}  // namespace

namespace {

std::string Lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 16, '\0');
  uint16_t n = static_cast<uint16_t>(out.size());
  EXPECT_EQ(NotesTranslateText(kTranslateFromNative, utf8.data(), static_cast<uint16_t>(utf8.size()), out.data(), &n), 0);
  out.resize(n);
  return out;
}

TEST_F(ItemExportTest, TextOfEveryScriptReachesTheFileAsUtf8) {
  const std::vector<std::string> texts = {"caf\xC3\xA9 \xC3\xBC" "ber", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                                          "\xCE\xB1\xCE\xB2\xCE\xB3", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
                                          "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "\xE4\xB8\xAD\xE6\x96\x87",
                                          "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
                                          "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2", "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D"};
  CdBuilder b;
  for (const std::string& t : texts) b.Text(Lmbcs(t)).Paragraph();
  ZeltoRTItem* item = Open(Store(b));
  const std::string path = PathIn("scripts.htm");
  EXPECT_EQ(item->ExportToHTML(path.c_str(), "XHTML", "Generation=Document", 0, nullptr), 0);
  std::string html = ReadFile(path);
  for (size_t at = html.find("\r\n"); at != std::string::npos; at = html.find("\r\n", at)) html.erase(at, 1);
  const auto v = testkit::ValidateXhtml10(html);
  EXPECT_TRUE(v.valid) << v.messages << html;
  // The text of the body as an XML reader gives it (entities resolved through the DTD).
  const std::string lf = WriteFile("scripts.xhtml", html);
  std::string body;
  if (FILE* p = testkit::Popen(("xmllint --noent --nonet --loaddtd --xpath 'string(//*[local-name()=\"body\"])' " + lf +
                         " 2>/dev/null").c_str(), "r")) {
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) body.append(chunk, n);
    ::pclose(p);
  }
  for (const std::string& t : texts) EXPECT_NE(body.find(t), std::string::npos) << t << "\n" << body;
}

}  // namespace

namespace {

TEST_F(ItemExportTest, LargeItemIntoANewItemOfTheNote) {
  const NOTEID id = Store(Paragraphs(3000, 40));
  ZeltoRTItem* item = Open(id);
  EXPECT_EQ(item->ConvertToHTML("Html", "XHTML", "", 0, nullptr), 0);
  ASSERT_EQ(NotesUpdateNote(item->note, 0), 0);
  // The stored item's text runs, read back from the store, hold the whole document in order.
  NOTEHANDLE fresh = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &fresh), 0);
  std::string text;
  for (const auto& v : testkit::ReadItemValues(fresh, "Html")) {
    for (size_t at = 2; at + 2 <= v.size();) {
      uint32_t len = 0;
      uint16_t sig = 0;
      if (at + RecordHeaderSize(v.data() + at) > v.size() || ReadRecordHeader(v.data() + at, &len, &sig) != 0 ||
          at + len > v.size())
        break;
      if (sig == SIG_CD_TEXT) text.append(reinterpret_cast<const char*>(v.data()) + at + 8, len - 8);
      at += len + (len % 2);
    }
  }
  NotesCloseNote(fresh);
  EXPECT_GT(text.size(), 100000u);
  const size_t first = text.find(">p0 "), last = text.find(">p2999 ");
  EXPECT_NE(first, std::string::npos) << text.substr(0, 400);
  EXPECT_NE(last, std::string::npos);
  EXPECT_LT(first, last);
}

// A note whose body is a message stored as MIME parts (connected as it is stored, so without records): a file or
// the "ActOnText" cache gets the stored HTML part as it is; a new item of the note, the caller's text callback and
// ExportToHTMLAttachment get the message rendered from rich text, as does a file for a message without an HTML
// part. A message with no text fails each export, which then leaves no file, item or piece behind. The note keeps
// its message.
TEST_F(ItemExportTest, AStoredMessageReachesEveryHtmlDestination) {
  const std::string words = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe6\x97\xa5\xe6\x9c\xac";
  const std::string head = "From: ann@example.com\r\nSubject: Plan\r\nMIME-Version: 1.0\r\n";
  const std::string storedHtml = "<p>Stored <b>" + words + "</b></p>";
  struct Case {
    const char* name;
    std::string message;
    bool html;   // the message has an HTML part
    bool shown;  // the message has text
  };
  const Case cases[] = {
      {"alternative",
       head + "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n\r\nStored " + words + "\r\n--a\r\n"
              "Content-Type: text/html; charset=utf-8\r\n\r\n" + storedHtml + "\r\n--a--\r\n",
       true, true},
      {"plain text", head + "Content-Type: text/plain; charset=utf-8\r\n\r\nStored " + words + "\r\n", false, true},
      {"no text", head + "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n",
       false, false},
  };
  static std::string pieces;
  auto collect = [](ZeltoRTChunk*, const char* text, uint16_t length) -> uint16_t {
    pieces.append(text, length);
    return 0;
  };
  // The words as a reader of the HTML sees them (character references resolved by Python's html module).
  auto shows = [&](const std::string& html) {
    const std::string path = WriteFile("shown.html", html);
    return testkit::Shell("/usr/bin/python3 -c 'import html,sys; sys.stdout.buffer.write(html.unescape(open(sys.argv[1], "
                          "encoding=\"utf-8\").read()).encode())' '" + path + "'").find(words) != std::string::npos;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testkit::NoteBuilder stored = db_->Note();
    ASSERT_GT(testkit::StoreMimeMessage(stored.handle(), "Body", k.message), 0);
    const NOTEID id = stored.Save();
    std::unique_ptr<ZeltoRTItem> item(Open(id));
    const std::string before = testkit::ReadMimeMessage(item->note, "Body");
    auto succeeds = [&](NotesStatus st) { return k.shown ? st == 0 : st != 0; };

    // A file: the stored part, else the rendered message (an XHTML document).
    const std::string file = PathIn(std::string("stored-") + k.name + ".htm");
    EXPECT_TRUE(succeeds(item->ExportToHTML(file.c_str(), "XHTML", "Generation=Document", 0, nullptr)));
    const std::string written = k.shown ? ReadFile(file) : std::string();
    EXPECT_EQ(access(file.c_str(), F_OK) == 0, k.shown);
    if (k.html) {
      EXPECT_EQ(written, storedHtml);
    } else if (k.shown) {
      EXPECT_TRUE(shows(written)) << written;
      const auto v = testkit::ValidateXhtml10(written);
      EXPECT_TRUE(v.valid) << v.messages;
    }
    // The cache: the stored part, else the rendered message.
    std::vector<char> buffer(4096);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    EXPECT_TRUE(succeeds(
        item->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr)));
    std::string cached(session_->LengthOfCachedStuff("ActOnText"), '\0');
    session_->CopyFromCachedStuff(static_cast<uint32_t>(cached.size()), "ActOnText", cached.data());
    session_->CleanUpCachedStuff("ActOnText");
    if (k.html) EXPECT_EQ(cached, storedHtml);
    EXPECT_EQ(shows(cached), k.shown) << cached;
    // The caller's text callback.
    pieces.clear();
    length = static_cast<uint32_t>(buffer.size());
    EXPECT_TRUE(succeeds(
        item->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &length, collect, nullptr, nullptr, nullptr)));
    EXPECT_EQ(shows(pieces), k.shown) << pieces;
    // A new rich-text item of the note holding the HTML as its text.
    EXPECT_TRUE(succeeds(item->ConvertToHTML("Shown", "HTML", "", 0, nullptr)));
    EXPECT_EQ(GetItemDataType(item->note, "Shown"), k.shown ? TYPE_COMPOSITE : 0);
    // The HTML item of ExportToHTMLAttachment.
    EXPECT_TRUE(succeeds(item->ExportToHTMLAttachment("page.htm", "HTML", "IncludeAsField=Yes", 0, nullptr)));
    char html[4096] = "";
    NotesGetItemText(item->note, "HTML", html, sizeof html);
    EXPECT_EQ(shows(html), k.shown) << html;

    EXPECT_EQ(GetItemDataType(item->note, "Body"), TYPE_MIME_PART);
    EXPECT_EQ(testkit::ReadMimeMessage(item->note, "Body"), before);
    if (k.shown) {
      ASSERT_EQ(NotesUpdateNote(item->note, 0), 0);
      ZeltoRTItem* shown = Open(id, "Shown");
      std::string text(4096, '\0');
      shown->DefineChunk("Everything")->GetText("Everything", text.data(), 4095, 0, "");
      EXPECT_TRUE(shows(text.c_str())) << text.c_str();
      delete shown;
    }
  }
}

// The chunks of an item connected as a stored MIME message render the message (converted into rich text): the
// whole of it or the part a definition picks, as a string, to a file or as a returned document; a message with no
// text answers a status and gives no text.
TEST_F(ItemExportTest, ChunksOfAStoredMessageRenderTheMessage) {
  const std::string words = "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 \xe4\xbd\xa0\xe5\xa5\xbd";
  const std::string head = "From: ann@example.com\r\nSubject: Plan\r\nMIME-Version: 1.0\r\n";
  auto store = [&](const std::string& body) {
    testkit::NoteBuilder stored = db_->Note();
    EXPECT_GT(testkit::StoreMimeMessage(stored.handle(), "Body", head + body), 0);
    return stored.Save();
  };
  auto unescaped = [&](const std::string& html) {
    const std::string path = WriteFile("chunk.html", html);
    return testkit::Shell("/usr/bin/python3 -c 'import html,sys; sys.stdout.buffer.write(html.unescape(open(sys.argv[1], "
                          "encoding=\"utf-8\").read()).encode())' '" + path + "'");
  };
  std::unique_ptr<ZeltoRTItem> item(Open(store(
      "Content-Type: text/html; charset=utf-8\r\n\r\n<p>first " + words + "</p><p>second line</p>\r\n")));
  const std::string before = testkit::ReadMimeMessage(item->note, "Body");
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  ASSERT_NE(all, nullptr);
  char* document = all->GenerateHTML(nullptr, "XHTML", "Generation=Document", 0, nullptr, static_cast<void*>(nullptr),
                                     static_cast<void*>(nullptr));
  EXPECT_EQ(all->status, 0);
  const std::string xhtml = Take(session_.get(), document);
  const auto valid = testkit::ValidateXhtml10(xhtml);
  EXPECT_TRUE(valid.valid) << valid.messages << xhtml;
  EXPECT_NE(unescaped(xhtml).find("first " + words), std::string::npos) << xhtml;
  std::string text;
  EXPECT_EQ(RenderChunkText(all, "HTML", "", &text), 0);
  EXPECT_NE(unescaped(text).find("second line"), std::string::npos) << text;
  const std::string path = PathIn("chunk-out.html");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(RenderChunkToFile(all, "HTML", "", f), 0);
  std::fclose(f);
  EXPECT_NE(unescaped(ReadFile(path)).find(words), std::string::npos);
  ZeltoRTChunk* second = item->DefineChunk("Paragraph 2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(RenderChunkText(second, "HTML", "", &text), 0);
  EXPECT_NE(text.find("second line"), std::string::npos) << text;
  EXPECT_EQ(text.find("first"), std::string::npos) << text;
  EXPECT_EQ(testkit::ReadMimeMessage(item->note, "Body"), before);

  std::unique_ptr<ZeltoRTItem> bare(Open(store(
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n")));
  ZeltoRTChunk* nothing = bare->DefineChunk("Everything");
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(nothing->GenerateHTML(nullptr, "HTML", "", 0, nullptr, static_cast<void*>(nullptr), static_cast<void*>(nullptr)), nullptr);
  EXPECT_NE(nothing->status, 0);
  EXPECT_NE(RenderChunkText(nothing, "HTML", "", &text), 0);
  EXPECT_EQ(text, "");
}

}  // namespace
