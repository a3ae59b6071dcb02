// File attachment hotspots rendered from notes saved with their attachments: server links with drawn icons, EPUB
// icon names, files saved to disk under their several names (always inside the attachment folder), the
// export-names event, references and suppression.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hotspot_fixture.h"
#include "media/attachments.h"
#include "platform/records/cdrecords.h"
#include "platform/store/store.h"
#include "session/base64.h"
#include "session/md5.h"
#include "testkit/storedrender.h"

using testkit::CdBuilder;

namespace {

// The explicit length is needed because of the NUL inside: a plain C-string constructor would stop
// after the 18 characters of "%PDF-1.4 quarterly". The 30 bytes are the 29 written characters plus
// the literal's own terminator, so a saved copy must match past a NUL, a control byte and 0xFF.
const std::string kBytes = std::string("%PDF-1.4 quarterly\0\x01\xff numbers", 30);

// Packs the two names as NUL-terminated strings, one after the other. An empty display name still
// gets its terminator, so "a.txt" alone ends in two NULs.
std::string FileData(const std::string& name, const std::string& display = {}) {
  return name + '\0' + display + '\0';
}

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives
// "<missing>", which a failed comparison shows apart from an empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True for folders as well as files, and false whenever stat fails for whatever reason.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Global because the names callback is a plain function pointer and cannot carry test state. A
// test has to clear it before each render whose events it counts.
std::vector<std::string> NamesKinds;
uint16_t RecordNames(ZeltoRTChunk*, const char* kind, const char*, const char*) {
  NamesKinds.push_back(kind);
  return 0;
}

// ItemWith stores a note and connects an item to it, OneFile builds the usual single hotspot, and
// Unid gives the ID that links and file names are expected to contain. The checks in these helpers
// are EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value.
class AttachmentHotspotTest : public HotspotRenderTest {
 protected:
  // A note in the database with the records as "Body" and the attachments, saved, and its item.
  ZeltoRTItem* ItemWith(const CdBuilder& b, const std::vector<std::string>& attachments,
                        testkit::TestDb* db = nullptr, const char* dbPath = "walk.nsf") {
    // The fixture's database is the default and goes with the default path. A caller that passes
    // its own database must pass the matching path too, since the item is connected by path and
    // not by handle.
    if (db == nullptr) db = db_.get();
    const std::vector<uint8_t> records = b.Records();
    testkit::NoteBuilder note = db->Note();
    note.RichText("Body", std::string_view(reinterpret_cast<const char*>(records.data()), records.size()));
    // Every attachment gets the same bytes, so one comparison with kBytes fits whichever file a
    // test looks at.
    for (const std::string& a : attachments)
      EXPECT_EQ(CreateAttachmentBFB(db->handle(), note.handle(), a.c_str(), kBytes.data(),
                                    static_cast<uint32_t>(kBytes.size())),
                0);
    // Saving comes before Connect, which finds the note in the store by this ID.
    const NOTEID id = note.Save();
    auto* item = new ZeltoRTItem(session_);
    items_.push_back(item);
    EXPECT_EQ(item->Connect("", dbPath, id, "Body", 0, nullptr), 0);
    item->state->loaded = LoadRecordList(item, 0, item->note, "Body");
    return item;
  }

  // Takes the File and Note parts of the originator ID and leaves out its sequence fields, which
  // change as a note is revised.
  static std::string Unid(ZeltoRTItem* item) {
    ORIGINATORID oid{};
    EXPECT_EQ(NotesGetNoteHeader(item->note, 2, &oid), 0);
    return UnidText(UNIVERSALNOTEID{oid.File, oid.Note});
  }

  // The word "caption" lies between the hotspot's begin and end, so a test can tell whether the
  // hotspot's content was kept, and where the link closed around it.
  static CdBuilder OneFile(const std::string& name, const std::string& display = {}) {
    CdBuilder b;
    b.Paragraph().HotspotBegin(kHotspotFile, 0, FileData(name, display)).Text("caption").HotspotEnd();
    return b;
  }
};

TEST_F(AttachmentHotspotTest, ServerLinkWithDrawnIcon) {
  testkit::TestDb sales("sales/2024.nsf");
  // The path is given with a back slash while the expected link has a forward slash, so the render
  // must convert it.
  ZeltoRTItem* item = ItemWith(OneFile("Q3 Report.pdf"), {"Q3 Report.pdf"}, &sales, "sales\\2024.nsf");
  const auto r = RenderItemWith(item, "Generation=Fragment");
  const std::string open = "<a href=\"/sales/2024.nsf/0/" + Unid(item) +
                           "/$FILE/Q3 Report.pdf\" title=\"Q3 Report.pdf\" target=\"_blank\">";
  EXPECT_NE(r.text.find(open), std::string::npos) << r.text;
  EXPECT_EQ(r.status, 0);
  // Searching for the opening tag and the image as one string proves that nothing stands between
  // them.
  const size_t img = r.text.find(open + "<img border=\"0\" alt=\"Q3 Report.pdf\" src=\"data:image/gif;base64,");
  ASSERT_NE(img, std::string::npos) << r.text;
  // The 7 skips "base64," itself; the data then runs up to the quote that ends the src attribute.
  const size_t from = r.text.find("base64,", img) + 7;
  const std::string data = r.text.substr(from, r.text.find('"', from) - from);
  // One byte for each Base64 character is more than enough room, since four characters decode to
  // three bytes.
  std::vector<uint8_t> gif(data.size());
  const uint32_t n = Base64Decode(data.c_str(), gif.data(), static_cast<uint32_t>(data.size()),
                                  static_cast<uint32_t>(gif.size()));
  // Ten bytes are the least that the checks below read: the signature at 0 to 2 and the size at 6
  // to 9.
  ASSERT_GE(n, 10u);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 3), "GIF");
  // A GIF stores width and height as 16-bit values, low byte first. Bytes 0x2C 0x01 would give
  // 0x2C + 256 = 300. The attributes must agree with the picture that was really drawn.
  const std::string size = "width=\"" + std::to_string(gif[6] | (gif[7] << 8)) + "\" height=\"" +
                           std::to_string(gif[8] | (gif[9] << 8)) + "\"";
  EXPECT_NE(r.text.find(size, from), std::string::npos) << r.text;
  EXPECT_NE(r.text.find(size + " /></a>"), std::string::npos) << r.text;
  ExpectValid(OneFile("Q3 Report.pdf"));
}

TEST_F(AttachmentHotspotTest, EpubIconNames) {
  struct Case {
    std::string name, display, file;
  };
  // The extension gives way to ".gif", except that a name already ending in ".gif" gets a second
  // one. In the last case the leading blank and the tab vanish while the other blanks become
  // underscores, so two blanks give "lead__two". Characters outside ASCII appear as
  // percent-encoded UTF-8.
  const Case cases[] = {{"report.pdf", "", "report.gif"},
                        {"chart.gif", "", "chart.gif.gif"},
                        {"readme", "readme.txt", "readme.gif"},
                        {"a\"b:c.doc", "x<y>.doc", "a_b_c.gif"},
                        {testkit::LmbcsOf("b\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC.pdf"), "", "b%C3%BC_%E6%97%A5%E6%9C%AC.gif"},
                        {" lead  two\tblanks .pdf", "", "lead__twoblanks_.gif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeltoRTItem* item = ItemWith(OneFile(c.name, c.display), {c.name});
    const auto r = RenderItemWith(item, "Generation=Fragment",
                                  [](render_info* ri) { ri->settings.option_flags5 |= kOptEPubOutput; });
    EXPECT_NE(r.text.find("<img src=\"" + Unid(item) + "/" + c.file + "\" alt=\""), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("<a "), std::string::npos) << r.text;
    // The display name with angle brackets must not reach the page unescaped, even though the icon
    // is named after the attachment.
    EXPECT_EQ(r.text.find("x<y"), std::string::npos) << r.text;
  }
}

TEST_F(AttachmentHotspotTest, SavedFileNames) {
  char md5[kMD5TextSize];
  // The digest is computed here from the same bytes, so the expected names follow kBytes if it
  // changes.
  ASSERT_EQ(MD5OfBuffer(kBytes.data(), static_cast<uint32_t>(kBytes.size()), md5), 0);
  struct Case {
    const char* name;
    std::string attachment;
    std::string options;
    std::string file;  // relative to the attachment folder, with <U> for the UNID
  };
  // With the digest option an extension is kept, giving digest + ".pdf", while a name without one
  // is appended whole after an underscore. Parent steps, absolute paths and back slashes are cut
  // down to the last part of the name.
  const Case cases[] = {
      {"plain", "Q3 Report.pdf", "", "Q3 Report.pdf"},
      {"digest", "q3.pdf", "AttachmentMD5AsName=Yes", std::string(md5) + ".pdf"},
      {"digest without extension", "README", "AttachmentMD5AsName=Yes", std::string(md5) + "_README"},
      {"UNID prefix", "q3.pdf", "AttachmentUNIDAsPrefix=Yes", "<U>_q3.pdf"},
      {"UNID folder", "q3.pdf", "AttachmentUNIDAsFolder=Yes", "<U>/q3.pdf"},
      {"UNID and item folders", "q3.pdf", "AttachmentUNIDAsFolder=Yes AttachmentUNIDFldAsFolder=Yes",
       "<U>/Body/q3.pdf"},
      {"parent steps", "../../x.txt", "", "x.txt"},
      {"absolute path", "/etc/x", "", "x"},
      {"back slashes", "..\\..\\y", "", "y"},
      {"other scripts", testkit::LmbcsOf("B\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xD8\xB9\xD8\xB1.pdf"), "",
       "B\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xD8\xB9\xD8\xB1.pdf"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a folder of its own, att0, att1 and so on. Several cases save "q3.pdf", and a
    // file left by an earlier one could otherwise satisfy a later check.
    const std::string dir = PathIn("att" + std::to_string(n++));
    ZeltoRTItem* item = ItemWith(OneFile(c.attachment), {c.attachment});
    const auto r = RenderItemWith(
        item, "Generation=Fragment AttachmentHandling=DISK AttachmentDirectory='" + dir + "' " + c.options);
    EXPECT_EQ(r.status, 0) << r.text;
    std::string file = c.file;
    // The UNID exists only once ItemWith has saved the note, so the table holds a marker that is
    // replaced here.
    const size_t u = file.find("<U>");
    if (u != std::string::npos) file.replace(u, 3, Unid(item));
    EXPECT_EQ(ReadAll(dir + "/" + file), kBytes) << dir + "/" + file;
    EXPECT_NE(r.text.find("<a href=\""), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("caption"), std::string::npos) << r.text;
    // Names with parent steps or a leading slash must leave nothing beside the case folders or at
    // the absolute path.
    EXPECT_FALSE(Exists(PathIn("x.txt")) || Exists(PathIn("x")) || Exists("/etc/x") || Exists(PathIn("y")));
  }
}

TEST_F(AttachmentHotspotTest, SavedFileLinkAndWithoutDirectory) {
  const std::string dir = PathIn("files");
  ZeltoRTItem* item = ItemWith(OneFile("my file&.txt"), {"my file&.txt"});
  auto r = RenderItemWith(item, "Generation=Fragment AttachmentHandling=DISK URLEncodeFilenames=Yes "
                                "AttachmentURLDirectory=/f AttachmentDirectory='" + dir + "'");
  // Two encodings apply in turn: the blank becomes %20 for the URL, and the ampersand becomes
  // &amp; for the HTML attribute.
  EXPECT_NE(r.text.find("<a href=\"/f/my%20file&amp;.txt\">"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("caption</span></a>"), std::string::npos) << r.text;
  ExpectValid(OneFile("my file&.txt"), "AttachmentHandling=DISK AttachmentDirectory='" + dir + "'");

  // The caption wrapper is closed at the hotspot's end when no picture writer closed it.
  item = ItemWith(OneFile("w.txt"), {"w.txt"});
  r = RenderItemWith(item, "Generation=Fragment AttachmentHandling=DISK UseAttachCaption=Yes AttachmentDirectory='" +
                               dir + "'");
  // The order has to be table, anchor, close. Since npos is the largest size_t, the two
  // comparisons and the last check together also prove that all three were found.
  const size_t table = r.text.find("<table class=\"RTAttach\"");
  const size_t anchor = r.text.find("<a href=\"./w.txt\" style=\"display:block;color:black;text-decoration:none;\">");
  const size_t close = r.text.find("</span></a></td></tr></table>");
  EXPECT_NE(table, std::string::npos) << r.text;
  EXPECT_LT(table, anchor) << r.text;
  EXPECT_LT(anchor, close) << r.text;
  EXPECT_NE(close, std::string::npos) << r.text;

  // No folder at all: nothing saved, the caption stands as text.
  item = ItemWith(OneFile("q.txt"), {"q.txt"});
  r = RenderItemWith(item, "Generation=Fragment AttachmentHandling=DISK");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text.find("<a "), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("q.txt"), std::string::npos) << r.text;
  EXPECT_EQ(CountLogContaining("not saved: no attachment directory"), 1u);
}

TEST_F(AttachmentHotspotTest, ExportNamesKinds) {
  struct Case {
    std::string name, display, kind;
  };
  // The kind is "File", then the extension if there is one, then the display name if it differs
  // from the attachment's name. For "q3.pdf" shown as "q3.pdf" the third part is therefore left
  // out.
  const Case cases[] = {{"q3.pdf", "Quarterly report.pdf", "File,pdf,Quarterly report.pdf"},
                        {"q3.pdf", "q3.pdf", "File,pdf"},
                        {"README", "", "File"}};
  ZeltoRTChunk* c = MakeChunk();
  c->state->names_callback = &RecordNames;
  for (const Case& k : cases) {
    // The list outlives each render, and the check below wants exactly one event for this one.
    NamesKinds.clear();
    ZeltoRTItem* item = ItemWith(OneFile(k.name, k.display), {k.name});
    RenderItemWith(item, "Generation=Fragment AttachmentHandling=DISK RaiseNamesEvent=File AttachmentDirectory='" +
                             PathIn("names") + "'");
    ASSERT_EQ(NamesKinds.size(), 1u);
    EXPECT_EQ(NamesKinds[0], k.kind);
  }
}

TEST_F(AttachmentHotspotTest, ReferencesAndSuppression) {
  CdBuilder b;
  b.Paragraph().HotspotBegin(kHotspotFile, 0, FileData("a.txt")).Text("one").HotspotEnd();
  b.Paragraph().HotspotBegin(kHotspotFile, 0, FileData("b.txt", "B file")).Text("two").HotspotEnd();
  // One item serves three renders, so a render must leave the loaded records usable for the next.
  ZeltoRTItem* item = ItemWith(b, {"a.txt", "b.txt"});
  auto r = RenderItemWith(item, "Generation=Fragment VamoLinks=Yes AttachmentLinks=Yes AttachmentHandling=REF");
  EXPECT_NE(r.text.find("<a href=\"a.txt\" title=\"a.txt\"><img border=\"0\" alt=\"a.txt\" src=\"ATTIMG_1.gif\" />"
                        "</a>"),
            std::string::npos)
      << r.text;
  // Icon references are numbered in the order of the hotspots, so the second file gets number 2.
  EXPECT_NE(r.text.find("src=\"ATTIMG_2.gif\""), std::string::npos) << r.text;

  const std::string dir = PathIn("suppressed");
  r = RenderItemWith(item, "Generation=Fragment SuppressAttachments=Yes AttachmentHandling=DISK "
                           "AttachmentDirectory='" + dir + "'");
  EXPECT_EQ(r.text.find("<a "), std::string::npos) << r.text;
  // Suppression removes the caption together with the link and saves nothing. With IGNORE, further
  // down, the link goes but the caption stays.
  EXPECT_EQ(r.text.find("one"), std::string::npos) << r.text;
  EXPECT_FALSE(Exists(dir + "/a.txt"));

  r = RenderItemWith(item, "Generation=Fragment AttachmentHandling=IGNORE");
  EXPECT_EQ(r.text.find("<a "), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("one"), std::string::npos) << r.text;
}

// An attachment shown by name marks its place with the name as an id: whatever the name holds, the id is a valid
// token and the stored item's page passes its validator in both document types.
TEST_F(AttachmentHotspotTest, ShownByNameMarksAValidId) {
  // Characters such as blanks, dots and quotes become an underscore and two hex digits: "my
  // file.pdf" gives "my_20file_2Epdf". A name that starts with a digit gets "a-" in front, because
  // an id may not begin with one in these document types.
  const struct {
    std::string display;  // UTF-8
    std::string id;       // expected id, when the name is ASCII
  } kCases[] = {
      {"my file.pdf", "my_20file_2Epdf"},
      {"2024 report.pdf", "a-2024_20report_2Epdf"},
      {"say \"hi\" & <go>.txt", "say_20_22hi_22_20_26_20_3Cgo_3E_2Etxt"},
      {"\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8.pdf", ""},
      {"\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1.pdf", ""},
      {"\xF0\x9F\x98\x80 smile.png", ""},
  };
  for (const auto& c : kCases) {
    const std::string display = testkit::LmbcsOf(c.display);
    CdBuilder b;
    // The stored name is "f.bin" in every case, so the id checked below can come only from the
    // display name.
    b.Paragraph().HotspotBegin(kHotspotFile, 0, FileData("f.bin", display)).Text("caption").HotspotEnd();
    const std::vector<uint8_t> records = b.Records();
    testkit::NoteBuilder note = db_->Note();
    note.RichText("Body", std::string_view(reinterpret_cast<const char*>(records.data()), records.size()));
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), note.handle(), "f.bin", kBytes.data(),
                                  static_cast<uint32_t>(kBytes.size())),
              0);
    const NOTEID id = note.Save();
    for (const char* doctype : {"XHTML 1.0", "HTML"}) {
      const testkit::StoredRender r =
          testkit::RenderStoredItem(session_, "walk.nsf", id, "Body", doctype, "AttachmentHandling=NAME");
      EXPECT_EQ(r.status, 0) << c.display;
      EXPECT_TRUE(r.validation.valid) << doctype << " " << c.display << "\n" << r.validation.messages << r.text;
      EXPECT_TRUE(r.utf8) << c.display;
      const size_t at = r.text.find("<div id=\"");
      ASSERT_NE(at, std::string::npos) << r.text;
      if (!c.id.empty()) {
        // The 13 is the 9 characters of the opening text before the id plus the 4 after it. For
        // the 15 characters of "my_20file_2Epdf" the piece compared is 28 long, which also proves
        // that the element is empty.
        EXPECT_EQ(r.text.substr(at, 13 + c.id.size()), "<div id=\"" + c.id + "\"></") << r.text;
      }
    }
  }
}

}  // namespace
