// Picture files and image resources rendered from notes saved with them: resource addresses by replica, path,
// EPUB package and message part; pictures saved beside the output under their names (always inside the image
// folder), kept when overwriting is off, and made into image resources that export back equal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graphic_fixture.h"
#include "media/attachments.h"
#include "media/graphicimport.h"
#include "media/imagechain.h"
#include "media/imageexport.h"
#include "platform/store/store.h"

using testkit::CdBuilder;

namespace {

// Renders pictures from records built in memory or made into image resources, then compares the
// address in the output and the bytes on disk with what went in. The cases differ in three inputs:
// the option string, the Target and, where needed, a callback that edits the render settings.
class PicturesTest : public GraphicRenderTest {
 protected:
  // The graphic record carries no image bytes, so the picture can only come from the resource
  // reference behind it. w1 and w2 form the database name in the address, second word first, each
  // as eight hex digits: 1 and 2 give __0000000200000001.nsf. The text "after" shows that
  // rendering goes on past the picture.
  static CdBuilder ResourcePicture(const std::string& name, uint32_t w1, uint32_t w2, bool alt = false) {
    CdBuilder b;
    b.Paragraph();
    CDGRAPHIC g{};
    g.Version = 2;
    b.Struct(SIG_CD_GRAPHIC, g);
    ImageResourceRef(b, name, w1, w2);
    if (alt) AltText(b, "shown");
    b.Text("after");
    return b;
  }
};

TEST_F(PicturesTest, ResourceAddresses) {
  // An empty alt means that the alternative text is not checked for that case, not that it must be
  // empty.
  struct Case {
    const char* name;
    std::string resource;
    std::string options;
    int32_t mime;
    bool epub;
    uint16_t db_index;
    std::string src, alt;
  };
  // The expected addresses show how the name is treated: "logo.gif|Logo" loses everything from the
  // bar on, the slash in "art/logo.gif" becomes an underscore in a message part name, and a quote
  // is escaped for the attribute. Database index 2 adds the folder db2 in the EPUB case.
  const Case cases[] = {
      {"alias cut", "logo.gif|Logo", "", 0, false, 0, "/__0000000200000001.nsf/logo.gif?OpenImageResource", ""},
      {"message part", "art/logo.gif", "UseImageResourceRef=Yes", 1, false, 0, "cid:art_logo.gif", ""},
      {"message part alt", "logo.gif", "UseImageResourceRef=Yes WAICompliant=Yes", 1, false, 0, "cid:logo.gif",
       "logo.gif from __0000000200000001.nsf"},
      {"EPUB second database", "logo.gif", "", 0, true, 2, "../imageres/db2/logo.gif", "Image resource: logo.gif"},
      {"VamoLinks", "logo.gif", "VamoLinks=Yes", 0, false, 0, "/__0000000200000001.nsf/logo.gif?OpenImageResource",
       ""},
      {"quote in name", "a\"b.gif", "", 0, false, 0, "/__0000000200000001.nsf/a&quot;b.gif?OpenImageResource", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeltoRTItem* item = LoadItem(ResourcePicture(c.resource, 1, 2).Records());
    Target t;
    t.mime = c.mime;
    // The EPUB flag and the database index are set in the render settings through the callback,
    // while the other variations come from the option string and the Target.
    const auto r = RenderTo(item, "Generation=Fragment " + c.options, t, [&](render_info* ri) {
      if (c.epub) ri->settings.option_flags5 |= kOptEPubOutput;
      ri->settings.collection_db_index = c.db_index;
    });
    EXPECT_EQ(SrcOf(r.text), c.src) << r.text;
    if (!c.alt.empty()) EXPECT_NE(r.text.find(" alt=\"" + c.alt + "\""), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("after"), std::string::npos);
  }
  ExpectValid(ResourcePicture("logo.gif|Logo", 1, 2, true));
}

TEST_F(PicturesTest, SavedBesideTheOutputFile) {
  const std::string bytes = GifBytes(700, 'r');
  // The picture's data begins at offset 0x1A4 of the value: the records before it fill the rest.
  CdBuilder probe;
  // An empty text record measures the fixed size in front of the data, so each filler character
  // added later moves the data by one byte. The fixed part must stay below 0x1A4 (420), or the
  // unsigned subtraction for the filler wraps around.
  probe.Paragraph().Text("");
  const size_t fixed = probe.Records().size() + sizeof(CDGRAPHIC) + 2;
  CdBuilder b;
  b.Paragraph().Text(std::string(0x1A4 - fixed, 'p'));
  Picture(b, kImageGIF, bytes, 0, 0, 0, 0, 2, 3);
  b.Text("after");
  ZeltoRTItem* item = LoadItem(b.Records());
  const std::string out = PathIn("out");
  Target t;
  t.to_file = 1;
  t.file_name = out + "/report.htm";
  auto r = RenderTo(item, "Generation=Fragment", t);
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_EQ(SrcOf(r.text), "report/Body_0_1a4.gif") << r.text;
  EXPECT_EQ(ReadAll(out + "/report/Body_0_1a4.gif"), bytes);

  // Kept when overwriting is off; written again otherwise.
  const std::string other = "kept";
  // Four other bytes replace the saved picture, so its content tells whether a render wrote the
  // file again. The address is the same either way and would not show it.
  ASSERT_EQ(WriteBufferToFile((out + "/report/Body_0_1a4.gif").c_str(), other.data(), 4), 0);
  r = RenderTo(item, "Generation=Fragment ImageOverwrite=No", t);
  EXPECT_EQ(SrcOf(r.text), "report/Body_0_1a4.gif");
  EXPECT_EQ(ReadAll(out + "/report/Body_0_1a4.gif"), other);
  r = RenderTo(item, "Generation=Fragment", t);
  EXPECT_EQ(ReadAll(out + "/report/Body_0_1a4.gif"), bytes);
}

// Each name is used twice, once as the HTML name of an embedded picture and once as the name of an
// image resource. Both must end up as a single file directly in their own folder.
TEST_F(PicturesTest, SavedNamesStayInTheImageFolder) {
  const std::string bytes = GifBytes(300, 'n');
  const std::vector<std::string> names = {"../../evil", "..\\..\\evil", "/abs", "C:evil.gif", ".hidden"};
  int n = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A picture named by its HTML name, and an image resource of that name exported beside the output.
    const std::string dir = PathIn("img" + std::to_string(n));
    // The counter moves on only here, so both folders of one round share a number and no round
    // sees the files of another.
    const std::string resDir = PathIn("res" + std::to_string(n++));
    CdBuilder b;
    b.Paragraph();
    Picture(b, kImageGIF, bytes, 0, 0, 0, 0, 2, 3);
    IdName(b, "", name);
    b.Text("after");
    ZeltoRTItem* item = LoadItem(b.Records());
    cdrecord_info* graphic = item->state->loaded->first;
    while (graphic != nullptr && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->next;
    ASSERT_NE(graphic, nullptr);
    // The resource must exist before the second render, which refers to it by this same name and
    // writes its bytes to disk.
    ASSERT_EQ(CreateImageResourceFromGraphic(name.c_str(), graphic, db_->handle(), 1), 0);
    auto r = RenderTo(item, "Generation=Fragment ImageHandling=DISK ImageUseName=Yes ImageDirectory='" + dir + "'",
                      Target{});
    EXPECT_EQ(r.status, 0) << r.text;
    r = RenderTo(LoadItem(ResourcePicture(name, 0, 0).Records()),
                 "Generation=Fragment ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory='" + resDir + "'",
                 Target{});
    EXPECT_NE(SrcOf(r.text), "<none>") << r.text;
    // Without a slash the address is a bare file name, so no part of the given path has survived
    // in it.
    EXPECT_EQ(SrcOf(r.text).find('/'), std::string::npos) << r.text;
    for (const std::string& folder : {dir, resDir}) {
      size_t files = 0;
      // The walk is recursive, so a file placed in a subfolder is met too and fails the parent
      // check. The count then requires exactly one entry for each folder.
      for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        EXPECT_EQ(e.path().parent_path().string(), folder) << e.path();
        EXPECT_EQ(ReadAll(e.path().string()), bytes) << e.path();
        ++files;
      }
      EXPECT_EQ(files, 1u) << folder;
    }
    EXPECT_EQ(r.status, 0) << r.text;
  }
  // The walk above sees only the two folders, so places outside them are looked at separately,
  // with and without an extension.
  EXPECT_FALSE(Exists(PathIn("evil")) || Exists(PathIn("evil.gif")) || Exists("/abs") || Exists("/abs.gif"));
}

// The render itself stores the resource in the database, so the export has to come after it. Equal
// bytes in back.gif show that nothing was lost on the way in or out.
TEST_F(PicturesTest, ResourceHandlingMakesResourceThatExportsBack) {
  const std::string bytes = GifBytes(900, 'z');
  CdBuilder b;
  b.Paragraph();
  Picture(b, kImageGIF, bytes, 0, 0, 0, 0, 2, 3);
  IdName(b, "", "made.gif");
  b.Text("after");
  const auto r = Render(b.Records(), "Generation=Fragment ImageHandling=RESOURCE ImageUseName=Yes");
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_NE(SrcOf(r.text).find("made.gif?OpenImageResource"), std::string::npos) << r.text;
  const std::string file = PathIn("back.gif");
  EXPECT_EQ(ExportImageResourceToFile(session_, "", "walk.nsf", "made.gif", file.c_str()), 0);
  EXPECT_EQ(ReadAll(file), bytes);
}

}  // namespace

namespace {

// Covers the address forms of a picture whose bytes are in the note, and pictures reached through
// a storage link or wrapped in an attachment hotspot.
class PictureFormsTest : public GraphicRenderTest {
 protected:
  // Joins the File and Note parts of the note's originator id into the text that addresses
  // contain. The tests take the last 16 of its 32 characters as the note part.
  static std::string Unid(ZeltoRTItem* item) {
    ORIGINATORID oid{};
    EXPECT_EQ(NotesGetNoteHeader(item->note, 2, &oid), 0);
    return UnidText(UNIVERSALNOTEID{oid.File, oid.Note});
  }
  static CdBuilder OnePicture(const std::string& bytes) {
    CdBuilder b;
    b.Paragraph();
    Picture(b, kImageGIF, bytes, 0, 0, 0, 0, 2, 3);
    b.Text("after");
    return b;
  }
};

TEST_F(PictureFormsTest, ServerAndMessageForms) {
  const std::string bytes = GifBytes(200, 's');
  ZeltoRTItem* item = LoadItem(OnePicture(bytes).Records());
  const std::string unid = Unid(item);
  // The message part of the picture: its type, segment and offset, and the note part of the UNID.
  Target mime;
  mime.mime = 1;
  auto r = RenderTo(item, "Generation=Fragment", mime);
  std::string src = SrcOf(r.text);
  EXPECT_EQ(src.rfind("cid:_1_000000", 0), 0u) << src;
  // The length is fixed at 35 characters: 13 for the prefix, 6 that the test leaves open and 16
  // for the note part of the UNID.
  EXPECT_EQ(src.size(), std::string("cid:_1_000000").size() + 6 + 16) << src;
  EXPECT_EQ(src.substr(src.size() - 16), unid.substr(16)) << src;
  // On the server: the element URL with its format word, escaped for the attribute.
  r = RenderTo(item, "Generation=Fragment", Target{});
  src = SrcOf(r.text);
  EXPECT_EQ(src.rfind("/walk.nsf/0/" + unid + "/Body/0.", 0), 0u) << src;
  EXPECT_NE(src.find("?OpenElement&amp;FieldElemFormat=gif"), std::string::npos) << src;
  // In an EPUB chapter: the picture beside the chapter.
  r = RenderTo(item, "Generation=Fragment", Target{},
               [](render_info* ri) { ri->settings.option_flags5 |= kOptEPubOutput; });
  src = SrcOf(r.text);
  EXPECT_EQ(src.rfind("../images/" + unid + "-Body0_", 0), 0u) << src;
  EXPECT_EQ(src.substr(src.size() - 4), ".gif") << src;
}

// The quote in the URL must come out as &quot;, or it would end the src attribute early and the
// text after it would be read as a further attribute.
TEST_F(PictureFormsTest, StorageLinkUrlEscaped) {
  CdBuilder b;
  b.Paragraph();
  CDGRAPHIC g{};
  g.Version = 2;
  b.Struct(SIG_CD_GRAPHIC, g);
  const std::string url = "http://x/a.gif?\"onload=alert(1)&b=<c>";
  // The link record has a 20-byte head with the URL's length at offset 6, here 37, and the URL
  // follows directly without a terminator.
  std::string link(20, '\0');
  le::PutU16(link.data(), 0, 4);
  le::PutU16(link.data(), 6, static_cast<uint16_t>(url.size()));
  b.Record(SIG_CD_STORAGELINK, link + url);
  b.Text("after");
  const std::string html = Html(b);
  EXPECT_EQ(SrcOf(html), "http://x/a.gif?&quot;onload=alert(1)&amp;b=&lt;c&gt;") << html;
  ExpectValid(b);
}

TEST_F(PictureFormsTest, UnidFolderAndUnmakeableDirectory) {
  const std::string bytes = GifBytes(250, 'u');
  ZeltoRTItem* item = LoadItem(OnePicture(bytes).Records());
  const std::string unid = Unid(item);
  const std::string dir = PathIn("unid");
  auto r = RenderTo(item, "Generation=Fragment ImageHandling=DISK ImageUNIDAsFolder=Yes ImageDirectory='" + dir + "'",
                    Target{});
  const std::string src = SrcOf(r.text);
  EXPECT_EQ(src.rfind("./" + unid + "/Body_0_", 0), 0u) << src;
  // The address is relative to the image directory, so dropping its leading "./" and putting the
  // directory in front gives the file's path.
  EXPECT_EQ(ReadAll(dir + "/" + src.substr(2)), bytes) << src;
  ExpectValid(OnePicture(bytes), "ImageHandling=DISK ImageUNIDAsFolder=Yes WAICompliant=Yes ImageDirectory='" + dir + "'");
  // A folder below a plain file cannot be made: the picture is named on the server instead.
  ASSERT_EQ(WriteBufferToFile(PathIn("plain").c_str(), "x", 1), 0);
  r = RenderTo(item, "Generation=Fragment ImageHandling=DISK ImageDirectory='" + PathIn("plain") + "/sub'",
               Target{});
  EXPECT_EQ(SrcOf(r.text).rfind("/walk.nsf/0/" + unid + "/Body/0.", 0), 0u) << r.text;
  // The failure is still reported in the status, although the output holds a usable server
  // address.
  EXPECT_NE(r.status, 0);
}

// The note is put together by hand because the attachment has to be on it before it is saved. Its
// name, q.txt, is the one in the hotspot.
TEST_F(PictureFormsTest, AttachmentCaptionClosesTheWrapper) {
  const std::string bytes = GifBytes(150, 'a');
  CdBuilder b;
  // The two NULs are appended as characters because a string built from a plain literal would stop
  // at the first one.
  b.Paragraph().HotspotBegin(kHotspotFile, 0, std::string("q.txt") + '\0' + '\0');
  Picture(b, kImageGIF, bytes, 0, 0, 0, 0, 2, 3);
  b.Record(0xFF76, std::string(20, '\0'));
  b.HotspotEnd().Text("after");
  const std::vector<uint8_t> records = b.Records();
  testkit::NoteBuilder note = db_->Note();
  note.RichText("Body", std::string_view(reinterpret_cast<const char*>(records.data()), records.size()));
  ASSERT_EQ(CreateAttachmentBFB(db_->handle(), note.handle(), "q.txt", "data", 4), 0);
  const NOTEID id = note.Save();
  auto* item = new ZeltoRTItem(session_);
  // The item is entered in items_ before the next assertion, which can leave the test early.
  items_.push_back(item);
  ASSERT_EQ(item->Connect("", "walk.nsf", id, "Body", 0, nullptr), 0);
  item->state->loaded = LoadRecordList(item, 0, item->note, "Body");
  const std::string dir = PathIn("att");
  const auto r = RenderTo(item, "Generation=Fragment AttachmentHandling=DISK UseAttachCaption=Yes AttachmentDirectory='" +
                                    dir + "' ImageDirectory='" + dir + "'",
                          Target{});
  const size_t img = r.text.find("<img");
  ASSERT_NE(img, std::string::npos) << r.text;
  // The caption must follow the image inside the link, and then link, cell, row and table close in
  // that order.
  EXPECT_NE(r.text.find(" /><br />q.txt</a></td></tr></table>", img), std::string::npos) << r.text;
  // A missing table fails here too, since npos is larger than any position.
  EXPECT_LT(r.text.find("<table class=\"RTAttach\""), img) << r.text;
}

}  // namespace
