// Rich text rendered to HTML with its pictures as data: addresses, wrapped by Python's email package into a
// multipart/related message whose pictures are cid: parts, stored as native MIME and connected: the item's records
// equal those of importing the rendered HTML directly, a second round changes nothing, and the text is the
// original's.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mimecorpus_fixture.h"
#include "platform/store/store.h"
#include "testkit/storebuilder.h"
#include "testkit/storedrender.h"
#include "testkit/keptpages.h"

namespace mimecorpustest {
namespace {

// argv[1]: an HTML document; argv[2]: the message to write. Every data: picture becomes a related part named by a
// cid: address. Prints the number of pictures moved.
const char kWrapScript[] = R"PY(
import base64, re, sys, email.policy
from email.message import EmailMessage
page = open(sys.argv[1], encoding='utf-8').read()
pictures = []
def moved(m):
    pictures.append((m.group(1), base64.b64decode(re.sub(r'\s+', '', m.group(2)))))
    return 'cid:picture%d@round.trip' % len(pictures)
page = re.sub(r'data:image/(gif|png|jpeg);base64,([A-Za-z0-9+/=\s]+)', moved, page)
msg = EmailMessage()
msg['Subject'] = 'round trip'
msg.set_content(page, subtype='html', cte='quoted-printable')
for i, (kind, data) in enumerate(pictures):
    msg.add_related(data, 'image', kind, cid='<picture%d@round.trip>' % (i + 1))
open(sys.argv[2], 'wb').write(msg.as_bytes(policy=email.policy.default))
print(len(pictures))
)PY";

// The messages and pictures of Python's email tests (kept in tests/pages/test_email).
const std::string kDataFolder = testkit::KeptPage("test_email/data/");

class MimeRoundTrip : public MimeCorpusTest {
 protected:
  NOTEID Written(const std::function<void(ZeltoRTChunk*)>& write) {
    const NOTEID id = db_->Note().Text("Form", "Memo").Save();
    WriteThroughChunk(id, write);
    return id;
  }
  std::vector<enginetest::Bytes> Stored(NOTEID id) const {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
    std::vector<enginetest::Bytes> v = testkit::ReadItemValues(note, "Body");
    NotesCloseNote(note);
    return v;
  }
  std::string Render(NOTEID id) {
    testkit::StoredRender r = testkit::RenderStoredItem(session_, "engine.nsf", id, "Body", "HTML", "DataImages=100000");
    EXPECT_EQ(r.status, 0);
    return r.text;
  }
  // The HTML imported into a new item directly.
  NOTEID Direct(const std::string& html) {
    return Written([&](ZeltoRTChunk* c) { EXPECT_EQ(c->AppendHTML("INLINE", html.c_str(), nullptr), 0); });
  }
  // The HTML wrapped into a message with `pictures` related parts, stored as MIME and connected.
  NOTEID ThroughMime(const std::string& html, int pictures) {
    const std::string page = WriteFile("page.html", html), message = PathIn("page.eml");
    EXPECT_EQ(Python(kWrapScript, page + "' '" + message), std::to_string(pictures) + "\n");
    StoreMessage(ReadFile(message));
    EXPECT_EQ(Connect(), 0);
    Save();
    DropItem();
    return note_id_;
  }
  // The text runs, a NUL or paragraph as a line end.
  std::string Text(NOTEID id) const {
    std::string out;
    for (const enginetest::Bytes& v : Stored(id)) {
      size_t at = 2;
      CdHeader h;
      while (at + 2 <= v.size() && CdDecodeHeader(v.data() + at, v.size() - at, &h) && h.length >= h.header_size &&
             at + h.length <= v.size()) {
        if (h.signature == 0x81 && !out.empty() && out.back() != '\n') out += '\n';
        for (size_t i = at + 8; h.signature == 0xFF85 && i < at + h.length; ++i)
          if (v[i] != 0) out += static_cast<char>(v[i]);
          else if (!out.empty() && out.back() != '\n') out += '\n';
        at += h.length + (h.length & 1);
      }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

}  // namespace

TEST_F(MimeRoundTrip, PicturesAsRelatedPartsImportLikeDataAddresses) {
  const NOTEID original = Written([&](ZeltoRTChunk* c) {
    c->AppendText("Pictures of three kinds ", 24, "+BOLD");
    for (const char* kind : {"gif", "jpg", "png"}) {
      const std::string path = kDataFolder + "python." + kind;
      EXPECT_EQ(c->AppendGraphic("FILE", path.c_str(), nullptr), 0) << path;
      c->AppendText("then ", 5, "-BOLD");
    }
    c->AppendParagraph("Alignment=Center", nullptr, nullptr, 0);
    const std::string words = testkit::LmbcsOf("Caf\xC3\xA9 \xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7 \xE6\x97\xA5\xE6\x9C\xAC "
                                               "5 < 6 & \"7\" = 8");
    c->AppendText(words.c_str(), static_cast<uint16_t>(words.size()), "Courier New 10 BLUE");
    c->AppendParagraph("+BULLET LeftMargin=1.25", nullptr, nullptr, 0);
    c->AppendText("a listed line", 13, nullptr);
    c->AppendParagraph("-LIST_TYPE LeftMargin=1", nullptr, nullptr, 0);
    c->AppendText("last words", 10, "+ITALIC");
  });
  const std::string first = Render(original);
  ASSERT_NE(first.find("data:image/png;base64,"), std::string::npos) << first;
  const NOTEID direct = Direct(first);
  const NOTEID once = ThroughMime(first, 3);
  EXPECT_EQ(Stored(once), Stored(direct));
  std::vector<std::string> pictures;
  for (const char* kind : {"gif", "jpg", "png"}) pictures.push_back(ReadFile(kDataFolder + "python." + kind));
  EXPECT_EQ(StoredPictures(), pictures);  // the item just connected
  EXPECT_EQ(Text(once), Text(original));
  const NOTEID twice = ThroughMime(Render(once), 3);
  EXPECT_EQ(Stored(twice), Stored(once));
  EXPECT_EQ(Text(twice), Text(original));
}

// Rich text with an attached file, written as native MIME in place by the MIME export, its list of shown attachments
// dropped (as in a message that arrived from elsewhere) and connected again: the note's attachment, which the
// attachment part names, stays with its bytes, and the words come back.
TEST_F(MimeRoundTrip, AttachmentsOfAMessageWrittenInPlaceStay) {
  const std::string bytes = std::string("%PDF-1.4 report \0\x01\xFF", 20) + std::string(100000, 'r');
  const std::string path = WriteFile("report.pdf", bytes);
  const NOTEID id = Written([&](ZeltoRTChunk* c) {
    c->AppendText("see the report ", 15, nullptr);
    EXPECT_EQ(c->AppendFileAttachment(path.c_str(), nullptr, 1, nullptr), 0);
    c->AppendText(" and the rest", 13, nullptr);
  });
  {
    auto* item = new ZeltoRTItem(session_);
    ASSERT_EQ(item->Connect(nullptr, "engine.nsf", id, "Body", 0, nullptr), 0);
    ASSERT_EQ(item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr), 0);
    NotesDeleteItem(item->note, "$DQSynchAtt");
    EXPECT_EQ(NotesUpdateNote(item->note, kUpdateForce), 0);
    delete item;
  }
  note_id_ = id;
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(GetItemDataType(item_->note, "Body"), TYPE_COMPOSITE);
  std::vector<std::string> kept;
  for (const auto& a : Attachments())
    if (a.second == bytes) kept.push_back(a.first);
  EXPECT_EQ(kept, std::vector<std::string>{"report.pdf"});
  Save();
  EXPECT_NE(StoredWords().find("see the report"), std::string::npos) << StoredWords();
  EXPECT_NE(StoredWords().find("and the rest"), std::string::npos) << StoredWords();
}

// A note whose file a hotspot shows, written in place with its list of shown attachments and connected as it was
// written: the file is still the note's, with its bytes, and a hotspot of the item shows it again; a second connect
// after the save changes nothing. An ASCII and a non-ASCII file name.
TEST_F(MimeRoundTrip, AttachmentShownByAHotspotSurvivesItsOwnInPlaceMessage) {
  const std::string bytes = std::string("PK\x03\x04 sheet \0\xFF", 13) + std::string(70000, 's');
  for (const std::string file : {"Budget 2027.xlsx", "Bilanz \xC3\x9C" "bersicht \xE6\x97\xA5.xlsx"}) {
    SCOPED_TRACE(file);
    const std::string path = WriteFile(file, bytes);
    note_id_ = Written([&](ZeltoRTChunk* c) {
      c->AppendText("the budget ", 11, nullptr);
      EXPECT_EQ(c->AppendFileAttachment(path.c_str(), nullptr, 1, nullptr), 0);
      c->AppendText(" as sent", 8, nullptr);
    });
    {
      auto* item = new ZeltoRTItem(session_);
      ASSERT_EQ(item->Connect(nullptr, "engine.nsf", note_id_, "Body", 0, nullptr), 0);
      ASSERT_EQ(item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr), 0);
      EXPECT_EQ(NotesCountTextListEntries(item->note, "$DQSynchAtt"), 1);
      EXPECT_EQ(NotesUpdateNote(item->note, kUpdateForce), 0);
      delete item;
    }
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(Connect(), 0);
      EXPECT_EQ(GetItemDataType(item_->note, "Body"), TYPE_COMPOSITE);
      std::vector<std::string> kept;
      for (const auto& a : Attachments())
        if (a.second == bytes) kept.push_back(a.first);
      EXPECT_EQ(kept, std::vector<std::string>{file});
      Save();
      int hotspots = 0;
      for (const mimeimporttest::StoredRecord& r : StoredRecords())
        if ((r.signature == SIG_CD_HOTSPOTBEGIN || r.signature == SIG_CD_V5HOTSPOTBEGIN) &&
            std::string(r.bytes.begin(), r.bytes.end()).find(file) != std::string::npos)
          ++hotspots;
      EXPECT_EQ(hotspots, 1);
      EXPECT_NE(StoredWords().find("the budget"), std::string::npos) << StoredWords();
      EXPECT_NE(StoredWords().find("as sent"), std::string::npos) << StoredWords();
    }
  }
}

}  // namespace mimecorpustest
