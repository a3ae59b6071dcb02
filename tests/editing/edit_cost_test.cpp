// Loops of edits on one item through the chunk classes, saved and read back from the store: an edit that cannot be
// done in place writes the item over its old values in the note, so the note neither keeps every old copy nor runs
// out of item slots, and the work of a long loop is saved whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "editing/engine_fixture.h"
#include "platform/host.h"
#include "platform/store/store_host.h"
#include "richtext/cdwriter.h"
#include "../../bench/programs/samplepage.h"

namespace enginetest {
namespace {

// A page of about 4 KB with a mark of its own ("Page N.").
std::string Page(int n) { return SamplePage("Page " + std::to_string(n) + "."); }

class EditCostTest : public EngineTest {
 protected:
  // The item connected as a user connects it (the item opens the note), with the chunk over all of it.
  ZeltoRTItem* Connect() {
    auto* item = new ZeltoRTItem(session_);
    EXPECT_EQ(item->Connect(nullptr, "engine.nsf", note_id_, "Body", 1, nullptr), 0);
    return item;
  }
  // The texts of the stored item's text runs, in order.
  std::vector<std::string> StoredTexts() const {
    std::vector<std::string> out;
    for (const StoredRecord& r : StoredRecords())
      if (r.signature == SIG_CD_TEXT && !r.Text().empty()) out.push_back(r.Text());
    return out;
  }
  // A 1x1 GIF in the test's folder; its path.
  std::string WriteGif() {
    static const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                         0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                                         0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                         0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    const std::string path = PathIn("dot.gif");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(kGif, 1, sizeof kGif, f);
      std::fclose(f);
    }
    return path;
  }
  // A small text file in the test's folder to attach; its path (empty when it could not be written).
  std::string WriteAttachedFile() {
    const std::string path = PathIn("notes.txt");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return "";
    std::fputs("a line of the attached file\n", f);
    std::fclose(f);
    return path;
  }
  // The item saved and connected again: the edit after walks the stored item.
  ZeltoRTItem* SavedAndConnected(ZeltoRTItem* item) {
    EXPECT_EQ(item->Save(), 0);
    delete item;
    return Connect();
  }
  // The item saved (and kept): the stored texts.
  std::vector<std::string> StoredTextsAfterSave(ZeltoRTItem* item) {
    EXPECT_EQ(item->Save(), 0);
    return StoredTexts();
  }
  // The item saved and let go: the stored records.
  std::vector<StoredRecord> SavedRecords(ZeltoRTItem* item) {
    EXPECT_EQ(item->Save(), 0);
    delete item;
    return StoredRecords();
  }
  // What edits on records kept in memory stored against what the same edits stored each walking the stored item:
  // record for record and byte for byte, more than `least` records.
  static void ExpectSameRecords(const std::vector<StoredRecord>& kept, const std::vector<StoredRecord>& walked,
                                size_t least) {
    ASSERT_GT(kept.size(), least);
    EXPECT_EQ(DumpRecords(kept), DumpRecords(walked));
    for (size_t i = 0; i < kept.size() && i < walked.size(); ++i)
      EXPECT_EQ(kept[i].bytes, walked[i].bytes) << i << ": " << DumpRecords(kept);
  }
  // Paragraphs of a text each, a table after the 9th, a button after the 15th and a picture after the 21st; with
  // `more`, every third paragraph with a definition of its own, and a second table, button and picture after the
  // 27th, 31st and 35th.
  // With `attachment` (a file), that file attached after the 10th, 24th and 38th paragraph too.
  static void BuildMixed(ZeltoRTChunk* all, int paragraphs, const std::string& picture, bool more,
                         const std::string& attachment = "") {
    for (int i = 0; i < paragraphs; ++i) {
      const std::string text = "Paragraph text " + std::to_string(i);
      ASSERT_EQ(all->AppendText(text.c_str(), static_cast<uint16_t>(text.size()), nullptr), 0);
      ASSERT_EQ(all->AppendParagraph(more && i % 3 == 0 ? "LeftMargin=2" : nullptr, nullptr, nullptr, 0), 0);
      if (i == 8 || (more && i == 26)) ASSERT_EQ(all->AppendTable(2, 3, 0, nullptr, nullptr), 0);
      if (i == 14 || (more && i == 30))
        ASSERT_EQ(all->AppendHotspot("BUTTON FORMULA", "\"pressed\"", 9, nullptr, "Press", 5), 0);
      if (i == 20 || (more && i == 34)) ASSERT_EQ(all->AppendGraphic("FILE", picture.c_str(), nullptr), 0);
      if (!attachment.empty() && (i == 9 || i == 23 || i == 37)) {
        const std::string name = "attached-" + std::to_string(i) + ".txt";
        ASSERT_EQ(all->AppendFileAttachment(attachment.c_str(), name.c_str(), 1, nullptr), 0);
      }
    }
  }
  static uint32_t LiveItems(NOTEHANDLE note) {
    uint32_t n = 0;
    NotesScanItems(
        note, [](WORD, WORD, const char*, WORD, const void*, DWORD, void* context) -> NotesStatus {
          *static_cast<uint32_t*>(context) += 1;
          return 0;
        },
        &n);
    return n;
  }
};
class EditCostRemovals : public EditCostTest {};
class EditCostKinds : public EditCostTest {};

// Every road that writes over the item in the note behind an item object that keeps its records in memory (after an
// append that walked the item, and with appends not yet in the note): the item's next render shows what the note
// holds, its next append adds to that, and the save stores it.
TEST_F(EditCostKinds, AWriteOverTheItemIsWhatTheNextRenderAndEditSee) {
  auto composite = [](const std::string& text) {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text(text);
    return b.Value();
  };
  auto appendValue = [](NOTEHANDLE note, const char* name, const std::vector<uint8_t>& value) {
    return NotesAppendItem(note, 0, name, le::U16(value.data()), value.data() + 2,
                           static_cast<DWORD>(value.size() - 2));
  };
  struct Writer {
    const char* name;
    std::function<NotesStatus(ZeltoRTItem*)> write;
    const char* before;  // the item's text the writer keeps in front of "written", or ""
  };
  // Another item object over the same item (connected to it, or making it blank) appends "written".
  auto otherObjectAppends = [&](bool blank) {
    return [this, blank](ZeltoRTItem* item) {
      ZeltoRTItem other(session_);
      NotesStatus st = blank ? other.CreateBackend(item->note, "Body", 1) : other.ConnectBackend(item->note, "Body", 0);
      return st != 0 ? st : other.DefineChunk("Everything")->AppendText("written", 7, nullptr);
    };
  };
  const Writer writers[] = {
      {"another item object appends", otherObjectAppends(false), "Line 0Line 1before"},
      {"another item object makes it blank", otherObjectAppends(true), ""},
      {"an HTML import into the item",
       [&](ZeltoRTItem* item) {
         NotesStatus st = appendValue(item->note, "Page", composite("<p>written</p>"));
         return st != 0 ? st : item->ConvertFromHTMLBackend(NULLHANDLE, "Page", "Charset=utf-8", 0, nullptr, 0);
       },
       ""},
      {"a copy of another item over it",
       [&](ZeltoRTItem* item) {
         NotesStatus st = appendValue(item->note, "Other", composite("written"));
         ZeltoRTItem other(session_);
         if (st == 0) st = other.ConnectBackend(item->note, "Other", 0);
         return st != 0 ? st : other.CopyBackend(item->note, "Body", 1);
       },
       ""},
      {"NotesSetItemText", [](ZeltoRTItem* item) { return NotesSetItemText(item->note, "Body", "written", 7); }, ""},
      {"a delete and a new value by hand",
       [&](ZeltoRTItem* item) {
         NotesStatus st = NotesDeleteItem(item->note, "Body");
         return st != 0 ? st : appendValue(item->note, "Body", composite("written"));
       },
       ""},
  };
  for (const Writer& w : writers) {
    for (const bool pending : {false, true}) {
      for (const bool render : {false, true}) {
        SCOPED_TRACE(std::string(w.name) + (pending ? ", appends not in the note" : ", records kept") +
                     (render ? ", rendered" : ""));
        MakeItem(TextParagraphs(2));
        DropItem();
        ZeltoRTItem* item = Connect();
        // The first append walks the item and keeps its records; a second one adds to them in memory only.
        ASSERT_EQ(item->DefineChunk("Everything")->AppendText(pending ? "be" : "before", pending ? 2 : 6, nullptr), 0);
        if (pending) ASSERT_EQ(item->DefineChunk("Everything")->AppendText("fore", 4, nullptr), 0);
        ASSERT_EQ(w.write(item), 0);
        if (render) {
          char* html = item->DefineChunk("Everything")->GenerateHTML("", "HTML", "", 0, nullptr, nullptr, nullptr,
                                                                     nullptr, nullptr);
          ASSERT_NE(html, nullptr);
          const std::string text = html;
          session_->ZeltoDeallocPtr(html);
          EXPECT_NE(text.find("written"), std::string::npos) << text;
          EXPECT_EQ(text.find("before") != std::string::npos, w.before[0] != '\0') << text;
        }
        ASSERT_EQ(item->DefineChunk("Everything")->AppendText("after", 5, nullptr), 0);
        ASSERT_EQ(item->Save(), 0);
        delete item;
        std::string stored;
        for (const std::string& t : StoredTexts()) stored += t;
        EXPECT_EQ(stored, std::string(w.before) + "writtenafter");
      }
    }
  }
}

// 2,000 imports of a 4 KB page into one note, saved once at the end: every page is in the stored item, in order.
TEST_F(EditCostTest, TwoThousandAppendHTMLCallsAreSavedWhole) {
  constexpr int kCalls = 2000;
  MakeItem(TextParagraphs(1));
  DropItem();
  ZeltoRTItem* item = Connect();
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  ASSERT_NE(all, nullptr);
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(all->AppendHTML("INLINE", Page(i).c_str(), nullptr), 0) << i;
  ASSERT_EQ(item->Save(), 0);
  delete item;
  int next = 0;
  for (const std::string& text : StoredTexts())
    if (text == "Page " + std::to_string(next) + ".") ++next;
  EXPECT_EQ(next, kCalls);
}

// 1,000 removals in the middle of an item of 100,000 paragraphs (each the content of a paragraph after the middle),
// saved once at the end: 1,000 texts are gone from the stored item, all from the middle, every other one is there in
// order. (After the first, each removal starts its walk where the one before left the records ahead of it as they
// were, and writes only what it changes.)
TEST_F(EditCostRemovals, ThousandRemovalsInTheMiddleOfAnItemAreSavedWhole) {
  constexpr int kParagraphs = 100000, kRemovals = 1000, kMiddle = kParagraphs / 2;
  MakeItem(TextParagraphs(kParagraphs));
  DropItem();
  ZeltoRTItem* item = Connect();
  // The item's first paragraph holds "Line 0", paragraph n "Line n-1".
  for (int i = 0; i < kRemovals; ++i) {
    ZeltoRTChunk* middle = item->DefineChunk(("Paragraph " + std::to_string(kMiddle + i)).c_str());
    ASSERT_NE(middle, nullptr);
    ASSERT_EQ(middle->Remove(), 0) << i;
  }
  ASSERT_EQ(item->Save(), 0);
  delete item;
  const std::vector<std::string> texts = StoredTexts();
  ASSERT_EQ(texts.size(), static_cast<size_t>(kParagraphs - kRemovals));
  // The lines left, in order: every one before the middle and after the removals' reach.
  int last = -1;
  std::vector<bool> kept(kParagraphs, false);
  for (const std::string& text : texts) {
    ASSERT_EQ(text.rfind("Line ", 0), 0u) << text;
    const int line = std::stoi(text.substr(5));
    ASSERT_GT(line, last) << text;
    kept[line] = true;
    last = line;
  }
  for (int line = 0; line < kParagraphs; ++line)
    if (line < kMiddle - 2 || line >= kMiddle + 2 * kRemovals) EXPECT_TRUE(kept[line]) << line;
}

// An append at the end of an item whose records are in memory after an earlier append adds to them without walking
// the item again: what it stores is what the same append stores when it walks the item (a new connection), for
// every kind of append that does so.
TEST_F(EditCostKinds, AnAppendToRecordsInMemoryStoresWhatAWalkStores) {
  const std::string picture = WriteGif();
  const std::string file = WriteAttachedFile();
  ASSERT_FALSE(file.empty());
  const std::string page = Page(7);
  struct Kind {
    const char* name;
    std::function<NotesStatus(ZeltoRTChunk*)> append;
  };
  const Kind kinds[] = {
      {"picture", [&](ZeltoRTChunk* c) { return c->AppendGraphic("FILE", picture.c_str(), nullptr); }},
      {"picture url", [&](ZeltoRTChunk* c) { return c->AppendGraphic("URL", ("file://" + picture).c_str(), nullptr); }},
      {"button", [](ZeltoRTChunk* c) { return c->AppendHotspot("BUTTON FORMULA", "\"pressed\"", 9, nullptr, "Press", 5); }},
      {"action hotspot", [](ZeltoRTChunk* c) { return c->AppendHotspot("ACTION FORMULA", "\"run\"", 5, nullptr, "Run", 3); }},
      {"attachment", [&](ZeltoRTChunk* c) { return c->AppendFileAttachment(file.c_str(), "notes.txt", 1, nullptr); }},
      {"html", [&](ZeltoRTChunk* c) { return c->AppendHTML("INLINE", page.c_str(), nullptr); }},
      {"layer",
       [](ZeltoRTChunk* c) {
         return c->AppendLayer("1in", nullptr, nullptr, nullptr, 3, "Text='Hello layer' bottom=2in", nullptr, nullptr, 0);
       }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    std::vector<StoredRecord> stored[2];
    for (int walked = 0; walked < 2; ++walked) {
      MakeItem(TextParagraphs(3));
      DropItem();
      ZeltoRTItem* item = Connect();
      ASSERT_EQ(item->DefineChunk("Everything")->AppendText("before", 6, nullptr), 0);
      if (walked) item = SavedAndConnected(item);  // the append walks the stored item
      ASSERT_EQ(k.append(item->DefineChunk("Everything")), 0);
      stored[walked] = SavedRecords(item);
    }
    ExpectSameRecords(stored[0], stored[1], 12u);
  }
}

// A removal or an insertion in the middle of records an earlier edit kept in memory (which moves the records
// ahead of and behind what it changes instead of writing them again) stores what the same edit stores when it
// walks the item read from the note: at the first, a middle and the last paragraph, past the end, beside and
// inside a table, next to a button and a picture.
TEST_F(EditCostKinds, AnEditInTheMiddleOfRecordsInMemoryStoresWhatAWalkStores) {
  const std::string picture = WriteGif();
  struct Edit {
    const char* chunk;
    bool insert;
  };
  const Edit edits[] = {
      {"Paragraph 1", false},  {"Paragraph 1", true},  {"Paragraph 16", false}, {"Paragraph 16", true},
      {"Paragraph 33", false}, {"Paragraph 33", true}, {"Paragraph 99", false}, {"Paragraph 10", false},
      {"Paragraph 11", true},  {"Paragraph 12", false}, {"Paragraph 17", false}, {"Paragraph 23", true},
      {"Table 1", false},      {"Table 1; Row 1; Column 2", true}, {"Table 1; Row 2; Column 3", false},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(std::string(e.chunk) + (e.insert ? ", insert" : ", remove"));
    std::vector<StoredRecord> stored[2];
    for (int walked = 0; walked < 2; ++walked) {
      MakeItem(TextParagraphs(1));
      DropItem();
      ZeltoRTItem* item = Connect();
      ASSERT_NO_FATAL_FAILURE(BuildMixed(item->DefineChunk("Everything"), 30, picture, false));
      item = SavedAndConnected(item);
      // An edit that walks the item and keeps its records in memory.
      ASSERT_EQ(item->DefineChunk("Paragraph 5")->Remove(), 0);
      if (walked) item = SavedAndConnected(item);  // the next edit walks the stored item
      ZeltoRTChunk* chunk = item->DefineChunk(e.chunk);
      ASSERT_NE(chunk, nullptr);
      const NotesStatus status = e.insert ? chunk->InsertText("Inserted words", 14, nullptr) : chunk->Remove();
      if (e.insert) ASSERT_EQ(chunk->AppendText("Appended words", 14, nullptr), 0);
      EXPECT_EQ(status, 0);
      stored[walked] = SavedRecords(item);
    }
    ExpectSameRecords(stored[0], stored[1], 60u);
  }
}

// Edits in the middle one after another on records kept in memory (each edit further on starts its walk where the
// edit before left the records ahead of it as they were) store what the same edits store when each walks the item
// read from the note: every kind of element a chunk counts by number, removals, insertions and appended texts, an
// edit behind, at and ahead of the one before, a range, the same chunk object again and stepped on to its next
// target, and other runs between two such edits (an append at the item's end, a query, a change of font).
TEST_F(EditCostKinds, EditsFurtherOnInRecordsInMemoryStoreWhatWalksStore) {
  const std::string picture = WriteGif();
  // Paragraphs that share definitions: every fourth has a definition of its own, the next one refers to the item's
  // first, the next to the fourth's again, and the one after gives a new definition the id of the fourth's. After
  // the 20th a table whose cells have definitions of their own, the first cell's referred to by the paragraphs that
  // referred to the item's first before.
  auto sharing = []() {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("Line 0");
    for (int i = 1; i < 40; ++i) {
      b.Paragraph();
      const uint16_t own = static_cast<uint16_t>(100 + i - i % 4);
      if (i % 4 == 0) b.PabDefinition(own, kPabJustifyLeft, 1440 + 20 * i).PabReference(own);
      else if (i % 4 == 1) b.PabReference(i > 20 ? 200 : 1);
      else if (i % 4 == 2) b.PabReference(own);
      else b.PabDefinition(own, kPabJustifyLeft, 720 + 20 * i).PabReference(own);
      b.Text("Line " + std::to_string(i));
      if (i == 20) {
        b.Paragraph().TableBegin();
        b.Cell(0, 0).PabDefinition(200, kPabJustifyLeft, 360).PabReference(200).Text("first cell");
        b.Cell(0, 1).PabDefinition(201, kPabJustifyLeft, 400).PabReference(201).Text("second cell");
        b.TableEnd();
      }
    }
    return b.Records();
  };
  // Paragraphs with definitions of their own whose ids pass 65535 and start again at 0 (the writer gives a definition
  // of id 0 after one of 65535 the id 0 again, and any other another id), with a reference of id 0 too.
  auto wrapping = []() {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("Line 0");
    for (int i = 1; i < 40; ++i) {
      const auto id = static_cast<uint16_t>(65520 + i);
      b.Paragraph().PabDefinition(id, kPabJustifyLeft, 720 + 20 * i).PabReference(id);
      b.Text("Line " + std::to_string(i));
    }
    return b.Records();
  };
  // Paragraphs with definitions of their own, but the 22nd gives the id of the 5th's again, and the 28th refers to
  // that id without a definition: a removal of the 22nd's puts a definition aside that the 28th needs.
  auto givenAgain = []() {
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("Line 0");
    for (int i = 1; i < 40; ++i) {
      b.Paragraph();
      const auto own = static_cast<uint16_t>(i == 5 || i == 22 ? 50 : 1000 + i);
      if (i == 28) b.PabReference(50);
      else b.PabDefinition(own, kPabJustifyLeft, 720 + 20 * i).PabReference(own);
      b.Text("Line " + std::to_string(i));
    }
    return b.Records();
  };
  enum Kind { kRemove, kInsert, kAppend, kNext, kAtEnd, kQuery, kFont };
  struct Step {
    const char* chunk;  // null: the chunk of the step before
    Kind kind;
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
    bool shared = false;       // the item of shared definitions
    bool attachments = false;  // the mixed item with attached files (a removal takes out those it holds)
    bool wrapping = false;     // the item of definition ids past 65535
    bool againOn = false;      // the item of a definition given again further on and referred to after that
  };
  const Sequence sequences[] = {
      {"paragraphs further on", {{"Paragraph 12", kRemove}, {"Paragraph 18", kRemove}, {"Paragraph 25", kInsert},
                                 {"Paragraph 31", kAppend}, {"Paragraph 44", kRemove}}},
      {"the same paragraph again", {{"Paragraph 12", kRemove}, {"Paragraph 12", kRemove}, {"Paragraph 12", kInsert},
                                    {"Paragraph 12", kAppend}, {"Paragraph 12", kRemove}}},
      {"one chunk object again and on", {{"Paragraph 12", kRemove}, {nullptr, kRemove}, {nullptr, kNext},
                                         {nullptr, kRemove}, {nullptr, kNext}, {nullptr, kInsert}}},
      {"behind the edit before", {{"Paragraph 30", kRemove}, {"Paragraph 3", kRemove}, {"Paragraph 4", kInsert},
                                  {"Paragraph 29", kRemove}, {"Paragraph 1", kRemove}}},
      {"at the first paragraphs", {{"Paragraph 1", kRemove}, {"Paragraph 1", kRemove}, {"Paragraph 2", kInsert}}},
      {"ranges", {{"Paragraph 14-15", kRemove}, {"Paragraph 20-22", kRemove}, {"Paragraph 20-21", kInsert}}},
      {"tables", {{"Table 1", kRemove}, {"Table 1", kRemove}, {"Paragraph 30", kRemove}}},
      {"buttons", {{"Button 1", kRemove}, {"Button 1", kRemove}, {"Paragraph 40", kInsert}}},
      {"pictures", {{"Graphic 1", kRemove}, {"Graphic 1", kRemove}, {"Paragraph 2", kRemove}}},
      {"texts", {{"Text 10", kRemove}, {"Text 14", kInsert}, {"Text 30", kRemove}, {"Text 31", kAppend}}},
      {"records", {{"Record 120", kRemove}, {"Record 150", kRemove}, {"Record 149", kRemove}}},
      {"text paragraphs", {{"TextParagraph 10", kRemove}, {"TextParagraph 12", kRemove}, {"TextParagraph 20", kInsert}}},
      {"an append between", {{"Paragraph 12", kRemove}, {"Everything", kAtEnd}, {"Paragraph 20", kRemove}}},
      {"a query between", {{"Paragraph 12", kRemove}, {"Paragraph 16", kQuery}, {"Paragraph 20", kRemove}}},
      {"a change of font between", {{"Paragraph 12", kRemove}, {"Paragraph 16", kFont}, {"Paragraph 20", kRemove},
                                    {"Paragraph 22", kInsert}}},
      // (After the first edit's removal, "Paragraph N" is "Line N" until the next removal joins two.)
      {"definitions referred to further on",
       {{"Paragraph 8", kRemove}, {"Paragraph 11", kRemove}, {"Paragraph 14", kRemove}, {"Paragraph 18", kInsert},
        {"Paragraph 17", kRemove}},
       true},
      {"definitions given again further on",
       {{"Paragraph 10", kRemove}, {"Paragraph 8", kRemove}, {"Paragraph 8", kRemove}, {"Paragraph 30", kRemove}},
       true},
      {"the last definitions", {{"Paragraph 36", kRemove}, {"Paragraph 36", kRemove}, {"Paragraph 37", kRemove}}, true},
      {"a table's definitions referred to further on", {{"Table 1", kRemove}, {"Paragraph 33", kRemove}}, true},
      {"attached files", {{"Paragraph 10", kRemove}, {"Paragraph 10-16", kRemove}, {"Paragraph 12", kInsert},
                          {"Paragraph 20-32", kRemove}, {"Paragraph 25", kRemove}, {"Paragraph 30", kRemove}},
       false, true},
      {"attached files, one chunk object on", {{"Paragraph 9-16", kRemove}, {nullptr, kRemove}, {nullptr, kNext},
                                               {nullptr, kRemove}, {"Paragraph 30", kRemove}},
       false, true},
      // (Not Paragraph 15, whose definition has the id 65535: see the README.)
      {"a definition given again, then referred to",
       {{"Paragraph 20", kRemove}, {"Paragraph 21", kRemove}, {"Paragraph 21", kRemove}, {"Paragraph 21", kRemove},
        {"Paragraph 30", kRemove}},
       false, false, false, true},
      {"definition ids past 65535, ahead of them",
       {{"Paragraph 8", kRemove}, {"Paragraph 10", kRemove}, {"Paragraph 12", kInsert}}, false, false, true},
      {"definition ids past 65535, at and after them",
       {{"Paragraph 16", kRemove}, {"Paragraph 17", kRemove}, {"Paragraph 18", kInsert}, {"Paragraph 20", kRemove},
        {"Paragraph 22", kRemove}},
       false, false, true},
  };
  const std::string attachment = PathIn("attached.txt");
  {
    std::FILE* f = std::fopen(attachment.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("a line of an attached file\n", f);
    std::fclose(f);
  }
  for (const Sequence& q : sequences) {
    SCOPED_TRACE(q.name);
    std::vector<StoredRecord> stored[2];
    std::vector<NotesStatus> statuses[2];
    std::vector<std::string> attached[2];
    for (int walked = 0; walked < 2; ++walked) {
      MakeItem(q.shared ? sharing() : q.wrapping ? wrapping() : q.againOn ? givenAgain() : TextParagraphs(1));
      DropItem();
      ZeltoRTItem* item = Connect();
      if (!q.shared && !q.wrapping && !q.againOn) {
        ASSERT_NO_FATAL_FAILURE(
            BuildMixed(item->DefineChunk("Everything"), 40, picture, true, q.attachments ? attachment : ""));
        item = SavedAndConnected(item);
      }
      // An edit that walks the item and keeps its records in memory.
      ASSERT_EQ(item->DefineChunk("Paragraph 5")->Remove(), 0);
      const char* definition = nullptr;
      int nexts = 0;
      ZeltoRTChunk* chunk = nullptr;
      for (const Step& step : q.steps) {
        if (walked) item = SavedAndConnected(item);  // the edit walks the stored item
        if (step.chunk != nullptr) {
          definition = step.chunk;
          nexts = 0;
        }
        // Records in memory: the chunk object of the step before, as a user keeps it; walked: the same chunk
        // defined again on the item connected again and stepped on as far.
        if (step.chunk != nullptr || walked) {
          chunk = item->DefineChunk(definition);
          ASSERT_NE(chunk, nullptr);
          for (int i = 0; i < nexts; ++i) chunk->GetNextTarget(0);
        }
        NotesStatus status = 0;
        switch (step.kind) {
          case kRemove: status = chunk->Remove(); break;
          case kInsert: status = chunk->InsertText("Inserted words", 14, nullptr); break;
          case kAppend: status = chunk->AppendText("Appended words", 14, nullptr); break;
          case kNext: status = chunk->GetNextTarget(0) ? 0 : 1; ++nexts; break;
          case kAtEnd: status = chunk->AppendText("At the end", 10, nullptr); break;
          case kQuery: status = chunk->Exists() ? 0 : 1; break;
          case kFont: status = chunk->ChangeFont("+BOLD", nullptr, 0); break;
        }
        statuses[walked].push_back(status);
      }
      attached[walked] = AttachedNames(item->note);
      stored[walked] = SavedRecords(item);
    }
    EXPECT_EQ(statuses[0], statuses[1]);
    ExpectSameRecords(stored[0], stored[1], 100u);
    EXPECT_EQ(attached[0], attached[1]);
    if (q.attachments) EXPECT_LT(attached[0].size(), 3u);  // the removals took out attached files
  }
}

// An edit in the middle of records kept in memory that fails while it writes (the writer refuses a paragraph record,
// or the inserted text) leaves those records as they were: the save stores the item as it was before the edit, and
// the next edit works on it.
// The records in memory keep their order and their numbers (positions in the item, which ranges and skips compare),
// also where an edit before moved the rest of them as they were.
TEST_F(EditCostKinds, AFailedEditInTheMiddleLeavesTheRecordsInMemoryAsTheyWere) {
  enum Edit { kRemove, kInsert, kAppend };
  struct Case {
    const char* name;
    uint16_t signature;
    Edit edit;
    const char* before;  // the edit before it in the middle, which leaves the rest moved as it was
  };
  const Case cases[] = {{"removal, a paragraph refused", SIG_CD_PARAGRAPH, kRemove, "Paragraph 5"},
                        {"insertion, a paragraph refused", SIG_CD_PARAGRAPH, kInsert, "Paragraph 5"},
                        {"insertion, its text refused", SIG_CD_TEXT, kInsert, "Paragraph 5"},
                        {"text at the end, a paragraph refused", SIG_CD_PARAGRAPH, kAppend, "Paragraph 5"},
                        {"text at the end, its text refused", SIG_CD_TEXT, kAppend, "Paragraph 5"},
                        {"removal right after the edit before", SIG_CD_PARAGRAPH, kRemove, "Paragraph 19"},
                        {"insertion right after the edit before", SIG_CD_TEXT, kInsert, "Paragraph 19"},
                        {"removal ahead of the edit before", SIG_CD_PARAGRAPH, kRemove, "Paragraph 30"},
                        {"insertion ahead of the edit before", SIG_CD_TEXT, kInsert, "Paragraph 30"}};
  // The records in memory: each node's place, signature and number (positions once settled, as a reader settles them).
  auto inMemory = [](ZeltoRTItem* item) {
    std::vector<std::string> out;
    cdlist_info* list = item->state != nullptr ? item->state->loaded : nullptr;
    if (list == nullptr) return out;
    SettleRecordNumbers(list);
    uint32_t at = 0;
    for (const cdrecord_info* n = list->first; n != nullptr; n = n->next)
      out.push_back(std::to_string(++at) + ":" + std::to_string(n->signature) + "#" + std::to_string(n->number));
    return out;
  };
  auto positions = [](const std::vector<std::string>& records) {
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].substr(records[i].find('#') + 1) != std::to_string(i + 1)) return records[i];
    return std::string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeItem(TextParagraphs(40));
    DropItem();
    ZeltoRTItem* item = Connect();
    ASSERT_EQ(item->DefineChunk(c.before)->Remove(), 0);  // walks the item and keeps its records
    ASSERT_EQ(item->Save(), 0);
    const std::vector<std::string> before = StoredTexts();
    ASSERT_EQ(before.size(), 39u);
    ASSERT_EQ(item->DefineChunk("Paragraph 10")->InsertText("Kept words", 10, nullptr), 0);  // the rest moved
    const std::vector<std::string> kept = StoredTextsAfterSave(item);
    ZeltoRTChunk* middle = item->DefineChunk("Paragraph 20");
    const std::vector<std::string> records = inMemory(item);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(positions(records), "");
    WriterFailNextRecord(c.signature, 0x0107);
    const NotesStatus status = c.edit == kInsert   ? middle->InsertText("Inserted words", 14, nullptr)
                               : c.edit == kAppend ? middle->AppendText("Appended words", 14, nullptr)
                                                   : middle->Remove();
    WriterFailNextRecord(0, 0);
    EXPECT_EQ(status, 0x0107);
    EXPECT_EQ(inMemory(item), records);
    ASSERT_EQ(item->Save(), 0);
    EXPECT_EQ(StoredTexts(), kept);
    ASSERT_EQ(item->DefineChunk("Paragraph 36")->Remove(), 0);
    ASSERT_EQ(item->Save(), 0);
    delete item;
    // One text less, the others in their order.
    const std::vector<std::string> after = StoredTexts();
    ASSERT_EQ(after.size(), kept.size() - 1);
    size_t at = 0;
    for (const std::string& text : kept)
      if (at < after.size() && after[at] == text) ++at;
    EXPECT_EQ(at, after.size());
  }
}

// Every kind of edit, repeated on one item (written back after each edit that walks it) and saved every few edits,
// in a note of few item slots: the note never runs out of them, the values it keeps stay as many as its items need
// (and the few the store keeps for a while), and each save and the last one store every edit.
TEST_F(EditCostKinds, EveryKindOfEditKeepsTheNotesValueCountBounded) {
  const std::string picture = WriteGif();
  const std::string file = WriteAttachedFile();
  ASSERT_FALSE(file.empty());
  struct Kind {
    const char* name;
    std::function<NotesStatus(ZeltoRTItem*, int)> edit;
    std::function<size_t(const std::vector<StoredRecord>&)> marks;  // what each edit leaves in the item: one each
  };
  auto all = [](ZeltoRTItem* item) { return item->DefineChunk("Everything"); };
  auto middle = [](ZeltoRTItem* item, int i) { return item->DefineChunk(("Paragraph " + std::to_string(1500 + i)).c_str()); };
  auto texts = [](const char* text) {
    return [text](const std::vector<StoredRecord>& recs) {
      size_t n = 0;
      for (const StoredRecord& r : recs) n += r.Text() == text;
      return n;
    };
  };
  auto records = [](uint16_t signature) {
    return [signature](const std::vector<StoredRecord>& recs) {
      size_t n = 0;
      for (const StoredRecord& r : recs) n += r.signature == signature;
      return n;
    };
  };
  const std::string page = Page(0);
  const Kind kinds[] = {
      {"text", [&](ZeltoRTItem* t, int) { return all(t)->AppendText("more text", 9, nullptr); }, texts("more text")},
      {"table", [&](ZeltoRTItem* t, int) { return all(t)->AppendTable(2, 2, 0, nullptr, nullptr); },
       records(SIG_CD_TABLEBEGIN)},
      {"picture", [&](ZeltoRTItem* t, int) { return all(t)->AppendGraphic("FILE", picture.c_str(), nullptr); },
       records(SIG_CD_GRAPHIC)},
      {"button",
       [&](ZeltoRTItem* t, int) { return all(t)->AppendHotspot("BUTTON FORMULA", "\"pressed\"", 9, nullptr, "Press", 5); },
       records(SIG_CD_BUTTON)},
      {"attachment",
       [&](ZeltoRTItem* t, int i) {
         const std::string name = "notes-" + std::to_string(i) + ".txt";
         return all(t)->AppendFileAttachment(file.c_str(), name.c_str(), 1, nullptr);
       },
       records(SIG_CD_HOTSPOTBEGIN)},
      {"html", [&](ZeltoRTItem* t, int) { return all(t)->AppendHTML("INLINE", page.c_str(), nullptr); },
       texts("Page 0.")},
      {"layer",
       [&](ZeltoRTItem* t, int) {
         return all(t)->AppendLayer("1in", nullptr, nullptr, nullptr, 3, "Text='Hello layer'", nullptr, nullptr, 0);
       },
       records(SIG_CD_POSITIONING)},
      {"insert", [&](ZeltoRTItem* t, int i) { return middle(t, 2 * i)->InsertText("inserted", 8, nullptr); },
       texts("inserted")},
      {"remove", [&](ZeltoRTItem* t, int i) { return middle(t, i)->Remove(); },
       [](const std::vector<StoredRecord>& recs) {
         size_t gone = 6000;
         for (const StoredRecord& r : recs) gone -= r.Text().rfind("Line ", 0) == 0;
         return gone;
       }},
      {"font", [&](ZeltoRTItem* t, int i) { return middle(t, i)->ChangeFont("+BOLD", nullptr, 0); }, nullptr},
      {"paragraph style",
       [&](ZeltoRTItem* t, int i) { return middle(t, i)->ChangeParagraph("Justify=Center", nullptr, 0); }, nullptr},
  };
  constexpr int kEdits = 60, kSaveEvery = 6, kSlots = 200;
  PlatformSetNoteItemSlots(kSlots);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    MakeItem(TextParagraphs(6000));  // several values
    DropItem();
    ZeltoRTItem* item = Connect();
    const uint32_t handles = HostLiveMemoryHandles();
    for (int i = 1; i <= kEdits; ++i) {
      ASSERT_EQ(k.edit(item, i), 0) << i;
      if (i % kSaveEvery == 0) ASSERT_EQ(item->Save(), 0) << i;
    }
    // The blocks held now: the values of the live items, the ones a reader holds, and at most a slot's worth of
    // deleted ones each.
    EXPECT_LE(HostLiveMemoryHandles(), handles + LiveItems(item->note) + kSlots);
    ASSERT_EQ(item->Save(), 0);
    const uint32_t live = LiveItems(item->note);
    delete item;
    // Stored whole: the note read again has the items the open one had, and the item reads to its end.
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note), 0);
    EXPECT_EQ(LiveItems(note), live);
    NotesCloseNote(note);
    if (k.marks) EXPECT_EQ(k.marks(StoredRecords()), static_cast<size_t>(kEdits));
  }
  PlatformSetNoteItemSlots(0);
}

// Every kind of edit, while its write of the item into the note fails (the store refuses a value; the note has no
// item slot left), alone and after an earlier append the note does not have yet: an edit that answers a failure
// leaves the item as it was, and one that answers 0 is kept. A render meanwhile either answers the failure or shows
// the item as it is. Once the fault is gone, a later edit and the Save work, and the stored item has every edit that
// answered 0 and none that failed.
TEST_F(EditCostKinds, AnEditWhoseWriteFailsIsKeptWholeOrNotAtAll) {
  const std::string picture = WriteGif();
  const std::string file = WriteAttachedFile();
  ASSERT_FALSE(file.empty());
  auto all = [](ZeltoRTItem* item) { return item->DefineChunk("Everything"); };
  auto second = [](ZeltoRTItem* item) { return item->DefineChunk("Paragraph 2"); };
  auto count = [](uint16_t signature) {
    return [signature](const std::vector<StoredRecord>& recs) {
      size_t n = 0;
      for (const StoredRecord& r : recs) n += r.signature == signature;
      return n;
    };
  };
  struct Kind {
    const char* name;
    std::function<NotesStatus(ZeltoRTItem*)> edit;
    std::string mark;  // a text the edit leaves in the item, or ""
    std::function<size_t(const std::vector<StoredRecord>&)> records;  // records of the item the edit adds, or null
  };
  const std::string page = Page(7);
  const Kind kinds[] = {
      {"append text", [&](ZeltoRTItem* t) { return all(t)->AppendText("appended", 8, nullptr); }, "appended", nullptr},
      {"append text in the middle", [&](ZeltoRTItem* t) { return second(t)->AppendText("midway", 6, nullptr); },
       "midway", nullptr},
      {"insert text", [&](ZeltoRTItem* t) { return second(t)->InsertText("inserted", 8, nullptr); }, "inserted",
       nullptr},
      {"remove", [&](ZeltoRTItem* t) { return second(t)->Remove(); }, "", nullptr},
      {"change font", [&](ZeltoRTItem* t) { return second(t)->ChangeFont("+BOLD", nullptr, 0); }, "", nullptr},
      {"AppendHTML", [&](ZeltoRTItem* t) { return all(t)->AppendHTML("INLINE", page.c_str(), nullptr); }, "Page 7.",
       nullptr},
      {"AppendHTML in the middle",
       [&](ZeltoRTItem* t) { return second(t)->AppendHTML("INLINE", "<p>imported</p>", nullptr); }, "imported",
       nullptr},
      {"picture", [&](ZeltoRTItem* t) { return all(t)->AppendGraphic("FILE", picture.c_str(), nullptr); }, "",
       count(SIG_CD_GRAPHIC)},
      {"attachment", [&](ZeltoRTItem* t) { return all(t)->AppendFileAttachment(file.c_str(), "notes.txt", 1, nullptr); },
       "", count(SIG_CD_HOTSPOTBEGIN)},
      {"table", [&](ZeltoRTItem* t) { return all(t)->AppendTable(2, 2, 0, nullptr, nullptr); }, "",
       count(SIG_CD_TABLEBEGIN)},
      {"button",
       [&](ZeltoRTItem* t) { return all(t)->AppendHotspot("BUTTON FORMULA", "\"pressed\"", 9, nullptr, "Press", 5); },
       "", count(SIG_CD_BUTTON)},
  };
  enum class Fault { kNone, kStoreRefuses, kNoSlotLeft };
  const std::pair<Fault, const char*> faults[] = {{Fault::kNone, "no fault"},
                                                  {Fault::kStoreRefuses, "the store refuses a value"},
                                                  {Fault::kNoSlotLeft, "no item slot left"}};
  auto render = [this](ZeltoRTItem* item, NotesStatus* status) {
    ZeltoRTChunk* chunk = item->DefineChunk("Everything");
    char* html = chunk->GenerateHTML("", "HTML", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    *status = html != nullptr ? 0 : (item->last_status != 0 ? item->last_status : NotesStatus(1));
    std::string text = html != nullptr ? html : "";
    if (html != nullptr) session_->ZeltoDeallocPtr(html);
    return text;
  };
  // The digest of the item's records as it holds them (a query: nothing is written into the note).
  auto digest = [](ZeltoRTItem* item) {
    char d[33] = "";
    EXPECT_EQ(item->DefineChunk("Everything")->GetRichTextMD5(d), 0);
    return std::string(d);
  };
  for (const Kind& k : kinds) {
    for (const auto& [fault, faultName] : faults) {
      for (const bool earlier : {false, true}) {
        SCOPED_TRACE(std::string(k.name) + ", " + faultName + (earlier ? ", after an append held in memory" : ""));
        MakeItem(TextParagraphs(3));
        DropItem();
        ZeltoRTItem* item = Connect();
        if (earlier) ASSERT_EQ(all(item)->AppendText("ear", 3, nullptr), 0);
        const uint32_t live = LiveItems(item->note);  // writes what the item holds into the note
        if (earlier) ASSERT_EQ(all(item)->AppendText("lier", 4, nullptr), 0);  // held in memory only
        const std::string before = digest(item);
        if (fault == Fault::kNoSlotLeft) PlatformSetNoteItemSlots(live);
        if (fault == Fault::kStoreRefuses) HostFailItemAppend(1, ERR_MEMORY);
        const NotesStatus status = k.edit(item);
        if (fault == Fault::kNone) EXPECT_EQ(status, 0);
        const std::string edited = digest(item);
        NotesStatus rendered = 0;
        const std::string during = render(item, &rendered);
        PlatformSetNoteItemSlots(0);
        HostFailItemAppend(0, 0);
        NotesStatus renderedAfter = 0;
        const std::string after = render(item, &renderedAfter);
        ASSERT_EQ(renderedAfter, 0);
        if (rendered == 0) EXPECT_EQ(during, after);  // never the note without what the item holds
        if (status != 0) EXPECT_EQ(edited, before) << status;  // the item as it was
        if (earlier) EXPECT_NE(after.find("earlier"), std::string::npos) << after;
        ASSERT_EQ(all(item)->AppendText("later", 5, nullptr), 0);
        ASSERT_EQ(item->Save(), 0);
        delete item;
        const std::vector<StoredRecord> stored = StoredRecords();
        std::string texts;
        for (const std::string& t : StoredTexts()) texts += t + "|";
        const bool kept = status == 0;
        // "Paragraph 2" is the one of "Line 0" (the item starts with an empty paragraph).
        EXPECT_EQ(texts.find("Line 0") != std::string::npos, !(kept && std::string(k.name) == "remove")) << texts;
        EXPECT_NE(texts.find("Line 1"), std::string::npos) << texts;
        EXPECT_NE(texts.find("Line 2"), std::string::npos) << texts;
        EXPECT_NE(texts.find("later"), std::string::npos) << texts;
        if (earlier) EXPECT_NE(texts.find("ear"), std::string::npos) << texts;
        if (!k.mark.empty()) EXPECT_EQ(texts.find(k.mark) != std::string::npos, kept) << status << ": " << texts;
        if (k.records) EXPECT_EQ(k.records(stored), kept ? 1u : 0u) << status;
      }
    }
  }
}

}  // namespace
}  // namespace enginetest
