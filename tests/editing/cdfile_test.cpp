// CD files appended through the file import, saved and read back; the FONTID places of records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editing/cdfile.h"
#include "engine_fixture.h"

namespace enginetest {
namespace {

// Tests that append CD and text files to a rich-text item, save it and compare the records read
// back from storage. MakeItemWithFonts builds the note and opens it as item_. A test then picks a
// place with Define, calls AppendImportFile and then Save, and FaceOf and Ids look through the
// stored records. The order matters because these helpers see what is stored, not what a chunk
// still holds. The last test needs no note and checks the FONTID accessors on plain byte buffers.
class CDFileTest : public EngineTest {
 protected:
  // A note whose "Body" holds two text paragraphs (definition 1) and, when given, a "$Fonts" table.
  void MakeItemWithFonts(const std::vector<std::pair<uint8_t, std::string>>& fonts) {
    testkit::NoteBuilder note = db_->Note();
    const Bytes body = TextParagraphs(2);
    note.RichText("Body", std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    // An empty list leaves "$Fonts" out altogether instead of storing an empty table.
    if (!fonts.empty()) {
      const Bytes table = testkit::CdBuilder().FontTable(fonts).Records();
      note.RichText("$Fonts", std::string_view(reinterpret_cast<const char*>(table.data()), table.size()));
    }
    note_id_ = note.Save();
    // Fatal assertions compile only in functions returning void, so the results go into note_id_
    // and item_.
    ASSERT_NE(note_id_, 0u);
    item_ = new ZeltoRTItem(session_);
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &item_->note), 0);
    item_->item_name = strdup("Body");
    item_->connected = 1;
    item_->state->borrowed_handles = 1;
  }
  std::string CdFile(const std::string& name, const testkit::CdBuilder& b) {
    const Bytes v = b.Value();
    return WriteFile(name, std::string(v.begin(), v.end()));
  }
  // The faces of the stored text runs, by text.
  int FaceOf(const std::string& text) {
    // Byte 4 is the lowest byte of the FONTID, which starts at offset 4 in a text record. The
    // first match wins, so a test needs distinct texts, and -1 for a missing run can equal no
    // face.
    for (const auto& r : StoredRecords())
      if (r.signature == SIG_CD_TEXT && r.Text() == text) return r.bytes[4];
    return -1;
  }
  // at is the byte offset of a 16-bit field within the record. With at = 0 the signature word
  // itself is read, which is enough when only the number of records matters.
  std::vector<uint16_t> Ids(uint16_t signature, size_t at) {
    std::vector<uint16_t> out;
    for (const auto& r : StoredRecords())
      if (r.signature == signature) out.push_back(le::U16(r.bytes.data(), at));
    return out;
  }
};

TEST_F(CDFileTest, ParagraphIdsMoveAboveTheItemsWithoutAFontTable) {
  MakeItemWithFonts({});
  testkit::CdBuilder b;
  b.PabDefinition(1).PabDefinition(2).PabReference(2).Paragraph().Text("cd text", testkit::Font(5)).Text(
      "mono", testkit::Font(4));
  const std::string path = CdFile("import.cd", b);
  ZeltoRTChunk* chunk = Define("Paragraph 2");
  ASSERT_EQ(chunk->AppendImportFile(path.c_str(), nullptr), 0);
  Save();
  // The item's highest definition id is 1: the file's ids 1 and 2 become 1 + 126 and 2 + 126.
  const auto definitions = Ids(SIG_CD_PABDEFINITION, 4);
  EXPECT_NE(std::find(definitions.begin(), definitions.end(), 127), definitions.end());
  EXPECT_NE(std::find(definitions.begin(), definitions.end(), 128), definitions.end());
  const auto references = Ids(SIG_CD_PABREFERENCE, 2);
  // The reference has to move with its definition, 2 to 128, or the paragraph would lose the
  // definition it was written with.
  EXPECT_NE(std::find(references.begin(), references.end(), 128), references.end());
  // Neither side has a font table here, so face 5 has no name to match and keeps its number.
  EXPECT_EQ(FaceOf("cd text"), 5);
  EXPECT_EQ(FaceOf("mono"), 4);
  // The options' extension decides as well; the file stays where it was.
  ASSERT_EQ(Define("Paragraph 1")->AppendImportFile(WriteFile("noext", ReadFile(path)).c_str(), "x.CD"), 0);
  EXPECT_EQ(ReadFile(path).size(), b.Value().size());
}

TEST_F(CDFileTest, FacesOfTheFileAreRemappedIntoTheItemsTable) {
  MakeItemWithFonts({{5, "Georgia"}});
  testkit::CdBuilder b;
  // Faces are matched by name, not by number: the file's 6 and the item's 5 are both Georgia, so 6
  // becomes 5. The file's 5 is Verdana, a number the item already uses, so it needs a new one.
  b.FontTable({{4, "Lucida Console"}, {5, "Verdana"}, {6, "Georgia"}})
      .Paragraph()
      .Text("verdana", testkit::Font(5))
      .Text("georgia", testkit::Font(6))
      .Text("standard", testkit::Font(4));
  const std::string path = CdFile("fonts.CD", b);
  ASSERT_EQ(Define("Paragraph 2")->AppendImportFile(path.c_str(), nullptr), 0);
  Save();
  EXPECT_EQ(FaceOf("georgia"), 5);     // the item's own Georgia
  EXPECT_EQ(FaceOf("standard"), 4);    // standard faces are never remapped
  const int verdana = FaceOf("verdana");
  // The exact new number is left open; the lookup by id below proves that it stands for Verdana.
  EXPECT_GT(verdana, 5);
  char name[64] = "";
  ASSERT_TRUE(item_->FindFaceByID(static_cast<uint8_t>(verdana), name));
  EXPECT_STREQ(name, "Verdana");
}

TEST_F(CDFileTest, UnreadableFilesGiveTheirStatus) {
  MakeItemWithFonts({});
  // Saving once before the snapshot keeps anything that a save alone alters out of the comparison
  // at the end.
  Save();
  const auto before = DumpRecords(StoredRecords());
  struct Case {
    std::string path;
    NotesStatus status;
  } cases[] = {{PathIn("missing.cd"), ERR_FILE_OPEN},
               {WriteFile("text.cd", "plain text, not records"), ERR_BAD_DATA},
               {WriteFile("one.cd", "x"), ERR_BAD_DATA}};
  for (const Case& c : cases) {
    ZeltoRTChunk* chunk = Define("Paragraph 2");
    EXPECT_EQ(chunk->AppendImportFile(c.path.c_str(), nullptr), c.status) << c.path;
    // The returned status tells the cause, while own_error is the same for the three failures.
    EXPECT_EQ(chunk->own_error, kErrorCDFileAppend) << c.path;
  }
  Save();
  EXPECT_EQ(DumpRecords(StoredRecords()), before);
}

TEST_F(CDFileTest, TextFilesAndUnknownFiles) {
  MakeItemWithFonts({});
  Save();
  const auto before = DumpRecords(StoredRecords());
  struct Case {
    const char* options;
    std::string content;
    std::vector<std::string> runs;  // the new text runs, in order
    size_t breaks;                  // new paragraph breaks
  } cases[] = {
      {"Zelto.txt", "first line\r\nsecond", {"first line", "second"}, 1},
      {"zelto.TXT", "ends with a break\n", {"ends with a break"}, 1},
      {"Zelto LineLength=4 cut.txt", "abcdefgh", {"abc", "def", "gh"}, 2},
      {"Zelto LineLength=0 wide.txt", std::string(200, 'w'), {std::string(131, 'w'), std::string(69, 'w')}, 1},
  };
  // The name at the end of the options selects the text import, in either case. Runs hold one
  // character less than LineLength: 4 cuts "abcdefgh" into abc, def and gh, with two breaks
  // between them. LineLength=0 does not mean unlimited, since 200 characters split into 131 + 69.
  // A final newline adds a break but no run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    DropItem();
    MakeItemWithFonts({});
    // Counted before the import, so that the note's own paragraph breaks can be subtracted.
    const size_t paragraphs = Ids(SIG_CD_PARAGRAPH, 0).size();
    ASSERT_EQ(Define("Paragraph 2")->AppendImportFile(WriteFile("in.txt", c.content).c_str(), c.options), 0);
    Save();
    std::vector<std::string> runs;
    const auto records = StoredRecords();
    // rfind at position 0 is a prefix test; it leaves out runs starting with "Line ", so no
    // imported text may start that way.
    for (const auto& r : records)
      if (r.signature == SIG_CD_TEXT && r.Text().rfind("Line ", 0) != 0 && !r.Text().empty())
        runs.push_back(r.Text());
    EXPECT_EQ(runs, c.runs) << DumpRecords(records);
    EXPECT_EQ(Ids(SIG_CD_PARAGRAPH, 0).size(), paragraphs + c.breaks) << DumpRecords(records);
  }
  // A file that no import knows: 1028, nothing written; a missing text file: 259.
  DropItem();
  MakeItemWithFonts({});
  Save();
  EXPECT_EQ(Define("Paragraph 2")->AppendImportFile(WriteFile("data.xyz", "?").c_str(), nullptr), 1028);
  EXPECT_EQ(Define("Paragraph 2")->AppendImportFile(PathIn("missing.txt").c_str(), "Zelto.txt"), 259);
  Save();
  // The item was made afresh with the same content as the one behind the snapshot, so the dumps
  // can be compared across notes.
  EXPECT_EQ(DumpRecords(StoredRecords()), before);
}

TEST(RecordFontIdTest, FontIdPlaces) {
  struct Case {
    uint16_t signature;
    uint32_t at;
  } cases[] = {{SIG_CD_TEXT, 4}, {0xFF76, 7}, {0xFF8E, 37}, {0xFF8A, 18}, {0xFF5C, 48}, {0xA6, 44}, {0xBA, 10}};
  for (const Case& c : cases) {
    // The buffer runs four bytes past the four-byte field, so a write that is too long or
    // misplaced shows up against the 0x11 filling.
    std::vector<uint8_t> r(c.at + 8, 0x11);
    SetRecordFontID(c.signature, r.data(), static_cast<uint32_t>(r.size()), 0x0A0B0C0D);
    std::vector<uint8_t> want(c.at + 8, 0x11);
    le::PutU32(want.data(), c.at, 0x0A0B0C0D);
    EXPECT_EQ(r, want) << c.signature;  // only bytes at .. at + 3 changed
    EXPECT_EQ(GetRecordFontID(c.signature, r.data(), static_cast<uint32_t>(r.size())), 0x0A0B0C0Du);
    // A record too short for the field is neither read nor written.
    EXPECT_EQ(GetRecordFontID(c.signature, r.data(), c.at + 3), 0u);
  }
  // Paragraph records have no FONTID: reading gives 0 and writing changes nothing, even though the
  // buffer has room for one.
  std::vector<uint8_t> paragraph{0x81, 2, 0x11, 0x11, 0x11, 0x11};
  const auto copy = paragraph;
  EXPECT_EQ(GetRecordFontID(SIG_CD_PARAGRAPH, paragraph.data(), 6), 0u);
  SetRecordFontID(SIG_CD_PARAGRAPH, paragraph.data(), 6, 0x01020304);
  EXPECT_EQ(paragraph, copy);
}

}  // namespace
}  // namespace enginetest
