// Every part of a message lands somewhere when its native MIME body becomes rich text: every text part in the text
// (an alternative as the version it shows), every other part a picture or an attachment. Checked over message
// shapes (each multipart subtype, an unknown one too; alternatives with an empty or wordless version first and
// last; pictures and files with and without Content-ID, disposition and name, referred to by the HTML or not;
// nested in mixed and related parts), with Python's email package reading the same message as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "media/attachments.h"
#include "mimecorpus_fixture.h"
#include "platform/records/cdrecords.h"
#include "platform/records/types.h"
#include "richtext/dbaccess.h"
#include "session/base64.h"
#include "session/itemtext.h"
#include "session/md5.h"
#include "testkit/keptpages.h"

namespace mimecorpustest {
namespace {

// The oracle, on the message file of argv[1]: "defects=N", then "words <hex of UTF-8>" for the words the body
// shows, in order (the preferred version of an alternative is HTML; plain text for a message marked "X-Oracle:
// html-refused", whose HTML the import cannot take), and "file <md5>" for every part that is no text the body shows
// (its bytes after the transfer encoding; a raw body's line ends are the CR LF the store keeps).
const std::string kShapesOracle = mimeimporttest::kEmailDefects + kShownTextsScript + R"PY(
import hashlib

shown = shown_texts(msg, 'text/plain' if msg['X-Oracle'] == 'html-refused' else 'text/html')
print('words ' + ' '.join(w for p in shown for w in words_of(p)).encode('utf-8').hex())
for p in msg.walk():
    if not leaf(p) or is_text(p):
        continue
    data = p.get_payload(decode=True)
    if (p['Content-Transfer-Encoding'] or '').strip().lower() != 'base64':
        data = data.replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')
    print('file ' + hashlib.md5(data).hexdigest())
)PY";

std::string B64(const std::string& bytes) {
  std::string out(Base64EncodedLength(static_cast<uint32_t>(bytes.size()), 0, 1) + 1, '\0');
  out.resize(Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()),
                                reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                nullptr, 0, 1));
  return out;
}

std::string Md5(const std::string& bytes) {
  if (bytes.empty()) return "d41d8cd98f00b204e9800998ecf8427e";
  char out[40] = "";
  EXPECT_EQ(MD5OfBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), out), 0);
  std::string hex = out;
  for (char& c : hex) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return hex;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BigEndian(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// One entity: its header lines (each ending in CR LF) and its body.
std::string Entity(const std::string& headers, const std::string& body) { return headers + "\r\n" + body; }

std::string Multipart(const std::string& subtype, const std::string& boundary, const std::vector<std::string>& parts,
                      const std::string& parameters = "") {
  std::string out = "Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"" + parameters + "\r\n\r\n";
  for (const std::string& p : parts) out += "--" + boundary + "\r\n" + p + "\r\n";
  return out + "--" + boundary + "--\r\n";
}

std::string Plain(const std::string& words) {
  return Entity("Content-Type: text/plain; charset=utf-8\r\n", words + "\r\n");
}
std::string Html(const std::string& inner) {
  return Entity("Content-Type: text/html; charset=utf-8\r\n", "<html><body>" + inner + "</body></html>\r\n");
}
// A picture part: the type ("image/png"), the bytes, and any further header lines.
std::string Picture(const std::string& type, const std::string& bytes, const std::string& more = "") {
  return Entity("Content-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n" + more, B64(bytes));
}

}  // namespace

class MimeShapesTest : public MimeCorpusTest {
 protected:
  // Stores, connects and saves the message (which Python's email package reads without defects), then checks the
  // stored note against the oracle: the words of the text, and every other part's bytes as a picture or an
  // attachment. The number of those parts.
  int CheckEveryPartLands(const std::string& message) {
    int files = 0;
    const std::string path = WriteFile("shape.eml", message);
    const std::string oracle = Python(kShapesOracle, path);
    std::string words;
    std::vector<std::string> expected;
    std::istringstream lines(oracle);
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, 6, "words ") == 0)
        for (size_t i = 6; i + 1 < line.size(); i += 2)
          words += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
      else if (line.compare(0, 5, "file ") == 0)
        expected.push_back(line.substr(5));
    }
    if (oracle.find("words ") == std::string::npos) {
      ADD_FAILURE() << oracle;
      return 0;
    }
    ImportSavedMessage("shape.eml", message);

    // The words of the stored text runs outside file hotspots (an attachment is shown by one).
    std::string runs;
    bool file = false;
    for (const mimeimporttest::StoredRecord& r : StoredRecords()) {
      if (r.signature == SIG_CD_HOTSPOTBEGIN) file = true;
      if (r.signature == SIG_CD_HOTSPOTEND) file = false;
      if (!file && r.signature == SIG_CD_TEXT && r.bytes.size() > 8) runs.append(r.bytes.begin() + 8, r.bytes.end());
      runs += ' ';
    }
    // (translated in pieces that end between records: a translation takes at most 64 KB)
    std::string utf8;
    for (size_t from = 0; from < runs.size();) {
      size_t to = std::min(runs.size(), from + 16000);
      if (to < runs.size()) {
        const size_t blank = runs.rfind(' ', to - 1);
        if (blank != std::string::npos && blank >= from) to = blank + 1;
      }
      std::string piece((to - from) * 3 + 16, '\0');
      piece.resize(TranslateFromLMBCS(session_, runs.data() + from, static_cast<uint16_t>(to - from), piece.data(),
                                      static_cast<uint16_t>(piece.size()), 171, 0));
      utf8 += piece;
      from = to;
    }
    EXPECT_EQ(Words(utf8), Words(words));

    // Every other part: a picture of the stored item, or an attachment of the stored note.
    std::vector<std::string> landed;
    for (const std::string& p : StoredPictures()) landed.push_back(Md5(p));
    NOTEHANDLE note = NULLHANDLE;
    if (NotesOpenNote(db_->handle(), note_id_, 0, &note) != 0) {
      ADD_FAILURE() << "the saved note cannot be opened";
      return 0;
    }
    std::vector<std::string> names;
    ListAttachmentNames(note, &names);
    for (const std::string& n : names) {
      char* bytes = nullptr;
      uint32_t size = 0;
      if (ReadAttachmentToBuffer(note, n.c_str(), &bytes, &size, 0) == 0) landed.push_back(Md5(std::string(bytes, size)));
      std::free(bytes);
    }
    NotesCloseNote(note);
    for (const std::string& md5 : expected) {
      const auto found = std::find(landed.begin(), landed.end(), md5);
      EXPECT_NE(found, landed.end()) << "a part of md5 " << md5 << " is neither a picture nor an attachment";
      if (found != landed.end()) landed.erase(found);
      ++files;
    }
    return files;
  }
};

TEST_F(MimeShapesTest, EveryPartOfAMessageLandsInTheTextOrAsAPictureOrFile) {
  const std::string data = testkit::KeptPage("test_email/data");
  const std::string gif = ReadFile(data + "/python.gif"), jpg = ReadFile(data + "/python.jpg"),
                    png = ReadFile(data + "/python.png");
  ASSERT_FALSE(gif.empty() || jpg.empty() || png.empty());
  // A picture too large for an item (its body then lies in an attachment of the note): a long comment chunk.
  const std::string chunk = "tEXtComment" + std::string(1, '\0') + std::string(90000, 'x');
  const std::string large = png.substr(0, 33) + BigEndian(static_cast<uint32_t>(chunk.size() - 4)) + chunk +
                            BigEndian(Crc32(chunk)) + png.substr(33);
  const std::string pdf = "%PDF-1.4 report \x01\x02\xff";

  const std::string deep = [] {
    std::string t;
    for (int i = 0; i < 12; ++i) t += "<table><tr><td>";
    t += "deep html words";
    for (int i = 0; i < 12; ++i) t += "</td></tr></table>";
    return t;
  }();
  const std::string gifNamedWithId = Picture("image/gif; name=\"dot.gif\"", gif, "Content-ID: <gif1@x>\r\n");
  const std::string pngUnreferenced = Picture("image/png", png, "Content-ID: <unused@x>\r\n");
  const std::string jpgReferenced = Picture("image/jpeg; name=\"shown.jpg\"", jpg,
                                            "Content-ID: <jpg1@x>\r\nContent-Disposition: inline; filename=\"shown.jpg\"\r\n");
  const std::string pdfNamed = Entity("Content-Type: application/pdf; name=\"r.pdf\"\r\n"
                                      "Content-Transfer-Encoding: base64\r\n", B64(pdf));
  // Pictures of kinds the rich text cannot show: they are carried as files.
  const std::string bmp = std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0", 14) + std::string(40, '\x01');
  const std::string webp = std::string("RIFF\x1a\0\0\0WEBPVP8 \x0e\0\0\0", 20) + std::string(14, '\x02');
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>";
  // A message of more than 4,096 parts.
  std::vector<std::string> manyParts;
  for (int i = 0; i < 5000; ++i) manyParts.push_back(Plain("w" + std::to_string(i)));
  // A message whose types are written in capitals (the letter I folds to i in every locale).
  std::string capitals = Multipart("mixed", "m", {Plain("INSIDE capitals"), Picture("image/gif", gif)});
  for (const auto& [lower, upper] : {std::pair<std::string, std::string>{"multipart/mixed", "MULTIPART/MIXED"},
                                     {"text/plain", "TEXT/PLAIN"}, {"image/gif", "IMAGE/GIF"}})
    capitals.replace(capitals.find(lower), lower.size(), upper);
  // Multiparts nested `levels` deep, each level a text and the next one; the innermost of the subtype, holding a
  // text and a picture (or an HTML version and a plain one).
  auto nested = [&](int levels, const std::string& innermost) {
    std::string inner = innermost == "alternative"
                            ? Multipart("alternative", "z", {Plain("innermost plain"), Html("<p>innermost html</p>")})
                            : Multipart(innermost, "z", {Plain("innermost words"), Picture("image/png", png)});
    for (int k = levels - 1; k-- > 0;)
      inner = Multipart(k % 3 == 1 ? "related" : "mixed", "n" + std::to_string(k),
                        {Plain("level" + std::to_string(k)), inner, Picture("image/gif", gif)});
    return inner;
  };
  // A message forwarded inside a forward, `forwards` times (a mixed and a message each).
  auto forwarded = [&](int forwards) {
    std::string inner = Multipart("mixed", "f", {Plain("first message"), Picture("image/png", png)});
    for (int k = forwards; k-- > 0;)
      inner = Multipart("mixed", "w" + std::to_string(k),
                        {Plain("forward" + std::to_string(k)),
                         "Content-Type: message/rfc822\r\n\r\nFrom: c@example.com\r\nSubject: fwd\r\n"
                         "MIME-Version: 1.0\r\n" + inner});
    return inner;
  };
  struct Shape {
    const char* name;
    std::string body;  // the message's body entity, its header lines first
    bool refused;      // the HTML of the message is one the import refuses (the plain version stands in)
    bool tooDeep = false;  // nested deeper than the reader follows: no conversion, the message stays as stored
  };
  const Shape shapes[] = {
      // The shapes the import lost parts of.
      {"a wordless HTML version last", Multipart("alternative", "a", {Plain("delta plain words"),
                                                                      Html("")}), false},
      {"a wordless HTML version in a mixed",
       Multipart("mixed", "m", {Multipart("alternative", "a", {Plain("alpha plain"), Html("<!-- x --> &nbsp;")}),
                                Plain("omega footer")}), false},
      {"an unknown multipart subtype",
       Multipart("x-anything", "u", {Plain("first unknown"), Html("<p>second unknown</p>"),
                                     Picture("image/png", png), gifNamedWithId}), false},
      {"a named picture with a Content-ID in a mixed", Multipart("mixed", "m", {Plain("words"), gifNamedWithId}),
       false},
      {"pictures a related's HTML does not use",
       Multipart("related", "r", {Html("<p>uses one <img src=\"cid:jpg1@x\"></p>"), jpgReferenced, pngUnreferenced,
                                  Picture("image/gif", gif, "Content-ID: <gif2@x>\r\n")}), false},
      {"an HTML version with tables nested too deep",
       Multipart("alternative", "a", {Plain("plain stands in"), Html(deep)}), true},
      // Pictures of other kinds, alone or beside a text, inside a forwarded message, named by the HTML.
      {"pictures of kinds the text cannot show",
       Multipart("mixed", "m", {Plain("plain words"),
                                Picture("image/webp", webp, "Content-Disposition: attachment; filename=\"a.webp\"\r\n"),
                                Picture("image/bmp", bmp), Picture("image/svg+xml", svg, "Content-ID: <s1@x>\r\n"),
                                Picture("image/tiff; name=\"t.tif\"", "II*\x01")}), false},
      {"a picture of another kind in a forwarded message",
       Multipart("mixed", "m", {Plain("outer words"),
                                "Content-Type: message/rfc822\r\n\r\nFrom: c@example.com\r\nSubject: inner\r\n"
                                "MIME-Version: 1.0\r\n" + Multipart("mixed", "i", {Plain("inner words"),
                                                                                  Picture("image/bmp", bmp)})}),
       false},
      {"a related whose HTML shows a picture of another kind",
       Multipart("related", "r", {Html("<p>pic <img src=\"cid:p1@x\"> end</p>"),
                                  Picture("image/bmp", bmp, "Content-ID: <p1@x>\r\n")}), false},
      // HTML the parse refuses beside other parts, or alone: its words are kept.
      {"an HTML part with an open comment in a mixed",
       Multipart("mixed", "m", {Html("<p>only html words <!-- never closed"), Plain("second plain")}), true},
      {"an HTML part with tables nested too deep in a mixed",
       Multipart("mixed", "m", {Plain("plain beside deep"), Html(deep)}), true},
      // Pictures a text uses as backgrounds only; two pictures of one Content-ID.
      {"a picture a style uses as its background",
       Multipart("related", "r", {Html("<div style=\"background:url(cid:bg1@x)\">css bg</div>"),
                                  Picture("image/png", png, "Content-ID: <bg1@x>\r\n")}), false},
      {"a picture a table uses as its background",
       Multipart("related", "r", {Html("<table background=\"cid:bg2@x\"><tr><td>table bg</td></tr></table>"),
                                  Picture("image/jpeg", jpg, "Content-ID: <bg2@x>\r\n")}), false},
      {"two pictures of one Content-ID",
       Multipart("related", "r", {Html("<p><img src=\"cid:same@x\"> and <img src=\"cid:same@x\"></p>"),
                                  Picture("image/png", png, "Content-ID: <same@x>\r\n"),
                                  Picture("image/gif", gif, "Content-ID: <same@x>\r\n")}), false},
      // Header fields written otherwise: capitals, a comment in a type.
      {"types in capitals", capitals, false},
      {"a comment in a text part's type",
       Multipart("mixed", "m", {Entity("Content-Type: text/plain (sent by a tool); charset=utf-8\r\n",
                                       "some words here\r\n"),
                                Entity("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                                       "filename=\"a.bin\"\r\n", "bin\r\n")}), false},
      {"more than 4,096 parts", Multipart("mixed", "many", manyParts), false},
      // Alternatives with an empty or wordless version first and last.
      {"a wordless HTML version first", Multipart("alternative", "a", {Html("<p> </p>"), Plain("plain last")}),
       false},
      {"an empty plain version first", Multipart("alternative", "a", {Plain(""), Html("<p>html last</p>")}), false},
      {"an empty plain version last", Multipart("alternative", "a", {Html("<p>html first</p>"), Plain(" ")}), false},
      {"two HTML versions with words", Multipart("alternative", "a", {Html("<p>older</p>"), Html("<p>newer</p>")}),
       false},
      {"no version with words", Multipart("alternative", "a", {Plain(""), Html("<title>t</title>")}), false},
      {"a wordless related version with its picture",
       Multipart("alternative", "a", {Plain("plain beside a picture"),
                                      Multipart("related", "r", {Html("<img src=\"cid:jpg1@x\">"), jpgReferenced})}),
       false},
      {"a version of another text subtype",
       Multipart("alternative", "a", {Plain("plain chosen"),
                                      Entity("Content-Type: text/enriched\r\n", "<bold>rich</bold>\r\n")}), false},
      // Each multipart subtype.
      {"mixed of texts, pictures and files",
       Multipart("mixed", "m", {Html("<p>top</p>"), Picture("image/png", png, "Content-Disposition: inline\r\n"),
                                pdfNamed,
                                Entity("Content-Type: application/octet-stream\r\n", "raw bytes\r\n"),
                                Entity("Content-Type: text/plain\r\nContent-Disposition: attachment; "
                                       "filename=\"notes.txt\"\r\n", "attached text\r\n"),
                                Entity("Content-Type: text/x-diff\r\n", "+added line\r\n-removed line\r\n"),
                                Picture("image/jpeg; name=\"f.jpg\"", jpg,
                                        "Content-Disposition: attachment; filename=\"f.jpg\"\r\n"),
                                Plain("bottom")}), false},
      {"parallel", Multipart("parallel", "p", {Plain("at once"), Picture("image/jpeg", jpg)}), false},
      {"digest",
       Multipart("digest", "d", {"\r\nSubject: one\r\n\r\nfirst digest text\r\n",
                                 "\r\nSubject: two\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
                                 "--a\r\n" + Plain("second plain") + "\r\n--a\r\n" + Html("<p>second html</p>") +
                                 "\r\n--a--\r\n"}), false},
      {"report", Multipart("report", "r", {Plain("could not deliver"),
                                           Entity("Content-Type: text/rfc822-headers\r\n", "Subject: lost\r\n")},
                           "; report-type=delivery-status"), false},
      {"signed",
       Multipart("signed", "s", {Multipart("mixed", "m", {Plain("signed words"), Picture("image/png", png)}),
                                 Entity("Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n",
                                        "-----BEGIN PGP SIGNATURE-----\r\niQEz\r\n-----END PGP SIGNATURE-----\r\n")},
                 "; protocol=\"application/pgp-signature\"; micalg=pgp-sha256"), false},
      {"related with a start parameter",
       Multipart("related", "r", {Picture("image/gif", gif, "Content-ID: <g@x>\r\n"),
                                  Entity("Content-Type: text/html\r\nContent-ID: <root@x>\r\n",
                                         "<p>root by start <img src=\"cid:g@x\"></p>\r\n")},
                 "; type=\"text/html\"; start=\"<root@x>\""), false},
      {"a forwarded message",
       Multipart("mixed", "m", {Plain("see below"),
                                "Content-Type: message/rfc822\r\n\r\nFrom: c@example.com\r\nSubject: inner\r\n"
                                "MIME-Version: 1.0\r\n" + Multipart("mixed", "i", {Plain("inner words"), pdfNamed})}),
       false},
      // Nested in mixed and related parts.
      {"related in a mixed, with files and a footer",
       Multipart("mixed", "m", {Multipart("related", "r", {Html("<p>body <img src=\"cid:jpg1@x\"></p>"),
                                                           jpgReferenced, pngUnreferenced}),
                                pdfNamed, Plain("footer words")}), false},
      {"a mixed in a related", Multipart("related", "r", {Multipart("mixed", "m", {Html("<p>inner root</p>"),
                                                                                 Picture("image/gif", gif)}),
                                                           pngUnreferenced}), false},
      {"a wordless alternative of a related in a mixed",
       Multipart("mixed", "m", {Multipart("alternative", "a",
                                          {Plain("plain of the related"),
                                           Multipart("related", "r", {Html("<img src=\"cid:unused@x\">"),
                                                                      pngUnreferenced})}),
                                Picture("image/gif", gif)}), false},
      {"a mixed in a mixed", Multipart("mixed", "m", {Multipart("mixed", "n", {Plain("inner one"),
                                                                              Picture("image/png", png)}),
                                                       Plain("outer two")}), false},
      {"a boundary that begins another's",
       Multipart("mixed", "b", {Plain("section one"), Multipart("alternative", "b_alt", {Plain("text section"),
                                                                                        Html("html section")})}),
       false},
      // Pictures whose bytes are no picture (cut out of the message): attached, as they cannot be shown.
      {"a damaged picture a related does not use",
       Multipart("related", "r", {Html("<p>html words</p>"),
                                  Picture("image/jpeg; name=\"Hotel (19).jpg\"", "[Removed part]",
                                          "Content-ID: <cut@x>\r\n")}), false},
      {"a damaged picture in a mixed", Multipart("mixed", "m", {Plain("text"), Picture("image/gif", "GIF")}), false},
      // Pictures too large for an item.
      {"a large picture without a Content-ID", Multipart("mixed", "m", {Plain("big picture"),
                                                                        Picture("image/png", large)}), false},
      {"a large picture a related does not use",
       Multipart("related", "r", {Html("<p>big unused</p>"), Picture("image/png", large, "Content-ID: <big@x>\r\n")}),
       false},
      // Nesting: as deep as the reader follows, every part lands; deeper, the message stays as it was stored.
      {"multiparts nested 64 levels", nested(64, "mixed"), false},
      {"multiparts nested 65 levels", nested(65, "mixed"), false, true},
      {"an alternative 70 levels deep", nested(70, "alternative"), false, true},
      {"a related 100 levels deep", nested(100, "related"), false, true},
      {"a message forwarded 20 times", forwarded(20), false},
      {"a message forwarded 40 times", forwarded(40), false, true},
  };
  store_depth_ = 200;
  int files = 0;
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const std::string message = "From: a@example.com\r\nTo: b@example.com\r\nSubject: shapes\r\nMIME-Version: 1.0\r\n" +
                                std::string(s.refused ? "X-Oracle: html-refused\r\n" : "") + s.body;
    if (!s.tooDeep) {
      files += CheckEveryPartLands(message);
      continue;
    }
    const std::string check = Python(mimeimporttest::kEmailDefects, WriteFile("deep.eml", message));
    EXPECT_NE(check.find("defects=0"), std::string::npos) << check;
    StoreMessage(message);
    EXPECT_EQ(Connect(), 14409);
    ExpectMessageKeptAsStored(message);
  }
  EXPECT_GE(files, 29 + 63);
}

}  // namespace mimecorpustest
