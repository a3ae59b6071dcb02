// The page background image in the body's style: the note's or its form's background item, saved in the store,
// rendered through the chunk's render road.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "graphic_fixture.h"
#include "render/background.h"
#include "render/render.h"
#include "testkit/validator.h"

namespace background_test {
namespace {

using testkit::CdBuilder;

// The view does not own the bytes, so the vector has to outlive it. A temporary vector is good
// only until the end of the full expression that uses the view.
std::string_view View(const std::vector<uint8_t>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// SaveNote and the item builders put a background into the store, Document renders the page, and
// BackgroundOf pulls out the reference that the tests compare.
class BackgroundTest : public GraphicRenderTest {
 protected:
  struct Item {
    std::string name;
    std::vector<uint8_t> records;
  };

  // A note with a one-paragraph "Body" and the given rich-text items, saved, and an item connected to its body.
  ZeltoRTItem* SaveNote(const std::vector<Item>& extra) {
    CdBuilder body;
    body.PabDefinition(1).Paragraph().PabReference(1).Text("page");
    const std::vector<uint8_t> records = body.Records();
    testkit::NoteBuilder note = db_->Note();
    note.RichText("Body", View(records));
    for (const Item& i : extra) note.RichText(i.name, View(i.records));
    // Kept so that a test can reopen the note later. The next SaveNote overwrites it.
    note_id = note.Save();
    auto* item = new ZeltoRTItem(session_);
    items_.push_back(item);
    EXPECT_EQ(item->Connect("", "walk.nsf", note_id, "Body", 0, nullptr), 0);
    return item;
  }

  // The GIF's own bytes are in the records, so a render can put them inline without looking
  // anywhere else.
  static std::vector<uint8_t> PictureItem(const std::string& gif) {
    CdBuilder b;
    b.PabDefinition(1).Paragraph().PabReference(1);
    Picture(b, 1, gif, 0, 0, 0, 0, 2, 3);
    return b.Records();
  }
  // Same opening as a picture item, but a resource name takes the place of the image bytes, so the
  // render has a name to refer to and no data to embed.
  static std::vector<uint8_t> ResourceItem(const std::string& name) {
    CdBuilder b;
    b.PabDefinition(1).Paragraph().PabReference(1);
    CDGRAPHIC g{};
    g.Version = 2;
    b.Struct(SIG_CD_GRAPHIC, g);
    CDIMAGEHEADER ih{};
    ih.ImageType = 1;
    b.Struct(SIG_CD_IMAGEHEADER, ih);
    ImageResourceRef(b, name, 0x01010101, 0x01010101);
    return b.Records();
  }

  // The document rendered through the chunk's render road.
  std::string Document(ZeltoRTItem* item, const std::string& options = "") {
    ZeltoRTChunk* everything = item->DefineChunk("Everything");
    EXPECT_NE(everything, nullptr);
    std::string text;
    // Expects success for every document, so a background that is absent or unusable must not fail
    // the render.
    EXPECT_EQ(RenderChunkText(everything, "XHTML 1.0", ("Generation=Document " + options).c_str(), &text), 0);
    return text;
  }

  // The reference inside the body's url(), or "<none>".
  static std::string BackgroundOf(const std::string& html) {
    // A page without a body gives a text of its own, so that it cannot pass for a page without a
    // background.
    const size_t body = html.find("<body");
    if (body == std::string::npos) return "<no body>";
    const size_t end = html.find('>', body);
    std::string tag;
    for (char c : html.substr(body, end - body))
      if (c != '\r' && c != '\n') tag += c;  // a MIME render wraps long lines
    // The search text is 22 characters long, which is the offset used below to reach the start of
    // the reference.
    const size_t at = tag.find("background-image: url(");
    if (at == std::string::npos) return "<none>";
    // The quote at the end of the pattern is the one that closes the style attribute, so these two
    // properties must come last.
    EXPECT_NE(tag.find("background-repeat: no-repeat; background-size: 100% 100%;'"), std::string::npos) << tag;
    // The reference ends at the first closing parenthesis. That works because names are expected
    // with theirs encoded as %29 and Base64 has none.
    const size_t close = tag.find(')', at);
    return tag.substr(at + 22, close - at - 22);
  }

  // The buffer is larger than Base64 needs, which is four characters for three bytes: 300 bytes
  // make 400 characters in a buffer of 616. The resize then cuts the unused rest.
  static std::string Base64Of(const std::string& data) {
    std::string out(data.size() * 2 + 16, '\0');
    const uint32_t n = Base64EncodeBuffer(out.data(), static_cast<uint32_t>(out.size()),
                                          reinterpret_cast<const uint8_t*>(data.data()),
                                          static_cast<uint32_t>(data.size()), nullptr, kBase64CrLf, 0);
    out.resize(n);
    return out;
  }
  // Upper-case digits without prefix or padding, so 26 gives "1A"; the caller adds the "0x".
  static std::string Hex(NOTEID id) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(id));
    return text;
  }

  NOTEID note_id = 0;
};

TEST_F(BackgroundTest, NoteBackgroundItems) {
  const std::string sky = GifBytes(300, 's');
  const std::string sea = GifBytes(280, 'w');
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::string expected;  // the url() contents, or "<none>"
  };
  const std::string skyUri = "data:image/gif;base64," + Base64Of(sky);
  const std::string large = GifBytes(20000, 'l');
  CdBuilder textOnly;
  textOnly.PabDefinition(1).Paragraph().PabReference(1).Text("no picture");
  // Where two items compete, the expected one holds sky and the other sea, so a wrong choice shows
  // in the data. The resource name must have its blank, parentheses and quote percent-encoded,
  // since raw ones would end the url() or the style attribute early. The 40000-byte picture is
  // dropped while the 20000-byte one is embedded.
  const Case cases[] = {
      {"$Background picture", {{"$Background", PictureItem(sky)}}, skyUri},
      {"$BackgroundBody wins", {{"$Background", PictureItem(sea)}, {"$BackgroundBody", PictureItem(sky)}}, skyUri},
      {"$BackgroundR5 before $Background", {{"$Background", PictureItem(sea)}, {"$BackgroundR5", PictureItem(sky)}},
       skyUri},
      {"image resource, name made a URL", {{"$BackgroundR5", ResourceItem("sky (1)'x.gif")}},
       "sky%20%281%29%27x.gif"},
      {"no background item", {}, "<none>"},
      {"background without a picture", {{"$Background", textOnly.Records()}}, "<none>"},
      {"picture too large for the page style", {{"$Background", PictureItem(GifBytes(40000))}}, "<none>"},
      // Larger than the streamed output's flush mark: the text before the body leaves first.
      {"picture past the flush mark", {{"$Background", PictureItem(large)}}, "data:image/gif;base64," + Base64Of(large)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string html = Document(SaveNote(c.items));
    EXPECT_EQ(BackgroundOf(html), c.expected);
    // The page must stay valid in every case, including those where no background is written.
    const auto v = testkit::ValidateXhtml10(html);
    EXPECT_TRUE(v.valid) << v.messages << "\n" << html.substr(0, 2000);
  }
  // A background item that is not rich text is no background.
  {
    // Built by hand because SaveNote can add rich-text items only, and this background has to be
    // plain text.
    CdBuilder body;
    body.PabDefinition(1).Paragraph().PabReference(1).Text("page");
    const std::vector<uint8_t> records = body.Records();
    note_id = db_->Note().RichText("Body", View(records)).Text("$Background", "sky.gif").Save();
    auto* item = new ZeltoRTItem(session_);
    items_.push_back(item);
    ASSERT_EQ(item->Connect("", "walk.nsf", note_id, "Body", 0, nullptr), 0);
    EXPECT_EQ(BackgroundOf(Document(item)), "<none>");
  }
}

TEST_F(BackgroundTest, FormBackgroundByNoteId) {
  const std::string sky = GifBytes(200, 'f');
  // The temporary vector behind the view lives until the end of this statement, and Save is part
  // of it.
  const NOTEID withImage = db_->Note().RichText("$BackgroundR5", View(PictureItem(sky))).Save();
  const NOTEID withoutImage = db_->Note().Text("Form", "plain").Save();
  // This note has no background of its own, so whatever is found below comes from the note that
  // the option names.
  ZeltoRTItem* item = SaveNote({});
  struct Case {
    std::string option;
    std::string expected;
  };
  // The ID is accepted in decimal and, with "0x", in hexadecimal. A note without a picture and an
  // ID that opens no background both give a page without one, not an error.
  const Case cases[] = {
      {"", "<none>"},
      {"BackgroundImgNoteID=" + std::to_string(withImage), "data:image/gif;base64," + Base64Of(sky)},
      {"BackgroundImgNoteID=0x" + Hex(withImage), "data:image/gif;base64," + Base64Of(sky)},
      {"BackgroundImgNoteID=" + std::to_string(withoutImage), "<none>"},
      {"BackgroundImgNoteID=999999", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(BackgroundOf(Document(item, c.option)), c.expected);
  }
}

// In a MIME render the body refers to the message part; the note keeps the picture for the message writer.
TEST_F(BackgroundTest, MimeRenderRefersToThePart) {
  const std::string sky = GifBytes(260, 'm');
  ZeltoRTItem* item = SaveNote({{"$Background", PictureItem(sky)}});
  // RenderTo takes the item and not a chunk, so the record list is loaded here first.
  item->state->loaded = LoadRecordList(item, 0, item->note, "Body");
  Target t;
  t.mime = 1;
  const Rendered r = RenderTo(item, "Generation=Document", t);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(BackgroundOf(kXhtmlStart + r.text), "cid:_background_image") << r.text;
  // The render leaves the picture on the open note. It must be written to the store before the
  // second handle can read it back.
  ASSERT_EQ(NotesUpdateNote(item->note, 0), 0);
  NOTEHANDLE reopened = NULLHANDLE;
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id, 0, &reopened), 0);
  // Large enough for this picture: 260 bytes make 348 Base64 characters, plus 10 for "image/gif;".
  char stored[2048] = "";
  NotesGetItemText(reopened, "$$BackgroundUsed", stored, sizeof stored);
  NotesCloseNote(reopened);
  EXPECT_EQ(std::string(stored), "image/gif;" + Base64Of(sky));

  // A form's picture is not on the note: it goes inline, and the note gets no part.
  const NOTEID form = db_->Note().RichText("$Background", View(PictureItem(sky))).Save();
  ZeltoRTItem* plain = SaveNote({});
  plain->state->loaded = LoadRecordList(plain, 0, plain->note, "Body");
  const Rendered f = RenderTo(plain, "Generation=Document BackgroundImgNoteID=" + std::to_string(form), t);
  EXPECT_EQ(BackgroundOf(kXhtmlStart + f.text), "data:image/gif;base64," + Base64Of(sky));
  // The null arguments ask just whether the item exists. The note still open from the render is
  // examined, so no update is needed.
  EXPECT_EQ(NotesGetItemInfo(plain->note, "$$BackgroundUsed", nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
}

// A large picture goes out with the flushed text: the buffered head is handed over first.
TEST_F(BackgroundTest, LargePictureWithAFlushSize) {
  // 30000 bytes make 40000 Base64 characters, more than twice the flush size of 16384, so the
  // picture cannot fit into one buffer.
  const std::string big = GifBytes(30000, 'b');
  ZeltoRTItem* item = SaveNote({{"$Background", PictureItem(big)}});
  item->state->loaded = LoadRecordList(item, 0, item->note, "Body");
  Target t;
  t.flush_size = 16384;
  const Rendered r = RenderTo(item, "Generation=Document", t);
  EXPECT_EQ(r.status, 0);
  EXPECT_GE(flush_writes.size(), 2u);
  EXPECT_EQ(BackgroundOf(kXhtmlStart + r.text), "data:image/gif;base64," + Base64Of(big));
  // The text after the picture must survive the flushes too.
  EXPECT_NE(r.text.find("page"), std::string::npos);
}

}  // namespace
}  // namespace background_test
