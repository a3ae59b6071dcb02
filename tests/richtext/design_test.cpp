// Items connected to design elements by name, image resources measured by name, and design elements copied into
// another database with their theme's style sheets.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/dbaccess.h"
#include "richtext/hooks.h"
#include "richtext/rtitemi.h"
#include "testkit/fixture.h"
#include "testkit/sqlrows.h"
#include "testkit/storebuilder.h"

namespace design_test {
namespace {

class DesignTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    src_ = std::make_unique<testkit::TestDb>("src.nsf");
    session_ = new LSXLsiSession();
  }
  void TearDown() override {
    PlatformFailNoteCopies(0);
    PlatformFailNoteDeletes(0);
    delete session_;
    dst_.reset();
    src_.reset();
    ZeltoTest::TearDown();
  }
  ZeltoRTItem* NewItem() { return new ZeltoRTItem(session_); }
  // The note of the design element in db, opened (0 when there is none).
  static NOTEHANDLE OpenDesign(DBHANDLE db, const char* name, const char* pattern) {
    NOTEID id = 0;
    if (NotesFindDesignNoteByFlags(db, name, DesignClassForPattern(pattern), pattern, &id, 0) != 0) return NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    return NotesOpenNote(db, id, 0, &note) == 0 ? note : NULLHANDLE;
  }
  static bool HasItem(NOTEHANDLE note, const char* name) {
    return NotesGetItemInfo(note, name, nullptr, nullptr, nullptr, nullptr) == 0;
  }
  // A database theme "corp" found only as "corp.theme", naming a style sheet that exists and one that does not.
  void MakeTheme() {
    src_->Note().Class(kNoteClassIcon).Text("$DBTheme", "corp").Save();
    testkit::NoteBuilder theme = src_->Note();
    theme.Class(kNoteClassForm).Text("$TITLE", "corp.theme").Text("$Flags", "~Cg");
    theme.TextList("$CSSFILES", {"main.css", "gone.css"});
    theme.Save();
    src_->Design(kNoteClassForm, "main.css", "=");
  }
  size_t MessagesWith(const std::string& text) const {
    size_t n = 0;
    for (const std::string& m : Messages()) n += m.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::unique_ptr<testkit::TestDb> src_, dst_;
  LSXLsiSession* session_ = nullptr;
};

TEST_F(DesignTest, XPageNamesAndBlankItems) {
  src_->Design(kNoteClassForm, "home.xsp", "gK");
  src_->Design(kNoteClassForm, "A.XSP", "gK");
  ZeltoRTItem* item = NewItem();
  EXPECT_EQ(item->ConnectXPage("", "src.nsf", "home", nullptr), 0);
  EXPECT_EQ(item->connected, 1);
  EXPECT_STREQ(item->item_name, "$FileData");
  ASSERT_EQ(item->Save(), 0);
  // The missing item was created blank and saved with the element.
  NOTEHANDLE stored = OpenDesign(src_->handle(), "home.xsp", "*gK");
  ASSERT_NE(stored, NULLHANDLE);
  NotesItemType type = 0;
  EXPECT_EQ(NotesGetItemInfo(stored, "$FileData", nullptr, &type, nullptr, nullptr), 0);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  NotesCloseNote(stored);
  // A name that ends in the suffix already is looked up as it is.
  EXPECT_EQ(item->ConnectXPage("", "src.nsf", "A.XSP", nullptr), 0);
  EXPECT_EQ(item->connected, 1);
  EXPECT_NE(item->ConnectXPage("", "src.nsf", "missing", nullptr), 0);
  EXPECT_EQ(item->connected, 0);
  // No item name: refused.
  EXPECT_EQ(item->ConnectFormBody("", "src.nsf", "home.xsp", nullptr, "*gK", ""), 20012);
  EXPECT_EQ(item->connected, 0);
}

TEST_F(DesignTest, ConnectThroughAHandleThatStaysTheCallers) {
  src_->Design(kNoteClassForm, "Memo", "");
  const uint32_t open = PlatformOpenStoreHandles();
  ZeltoRTItem* item = NewItem();
  EXPECT_EQ(item->ConnectFormBodyInDB(src_->handle(), "Memo", nullptr, "-U-W", "$Body"), 0);
  EXPECT_EQ(item->connected, 1);
  delete item;
  EXPECT_EQ(PlatformOpenStoreHandles(), open);
  // The caller's handle is still open and usable.
  NOTEID id = 0;
  EXPECT_EQ(FindForm(session_, src_->handle(), "Memo", &id), 1);
}

TEST_F(DesignTest, ImageResourceByNameWithAQuery) {
  const NOTEID image = src_->Design(kNoteClassForm, "img.gif", "i");
  static const char kName[] = "img.gif?x=1";  // a constant: never written
  NOTEID id = 0;
  uint16_t width = 120, height = 80;
  EXPECT_EQ(GetImageResourceSize(session_, src_->handle(), kName, &id, &width, &height), 1);
  EXPECT_EQ(id, image);
  EXPECT_EQ(width, 120);
  EXPECT_EQ(height, 80);
  EXPECT_STREQ(kName, "img.gif?x=1");
  EXPECT_EQ(GetImageResourceSize(session_, src_->handle(), "img.gif!open", nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(GetImageResourceSize(session_, src_->handle(), "other.gif?img.gif", nullptr, nullptr, nullptr), 0);
}

TEST_F(DesignTest, CopyRefusesAReplicaBeforeWriting) {
  src_->Design(kNoteClassForm, "logo.gif", "i");
  NotesReplicaInfo info{};
  ASSERT_EQ(NotesGetReplicaInfo(src_->handle(), &info), 0);
  testkit::TestDb replica("replica.nsf", "Replica", &info.ID);
  ZeltoRTItem* item = NewItem();
  ASSERT_EQ(item->ConnectImageResource("", "src.nsf", "logo.gif", nullptr), 0);
  EXPECT_EQ(item->CopyWithDependencies("", "replica.nsf", nullptr, nullptr), 1283);
  EXPECT_TRUE(LogHas("VEXIL: CopyWithDependencies source and target databases must not be same or replicas"));
  NOTEID id = 0;
  EXPECT_EQ(FindForm(session_, replica.handle(), "logo.gif", &id), 0);
  // Not a design element, or no path: 257.
  ZeltoRTItem* plain = NewItem();
  EXPECT_EQ(plain->CopyWithDependencies("", "dst.nsf", nullptr, nullptr), 257);
  EXPECT_EQ(item->CopyWithDependencies("", "", nullptr, nullptr), 257);
}

TEST_F(DesignTest, CopyKeepsOrReplacesAnExistingElement) {
  MakeTheme();
  src_->Design(kNoteClassForm, "logo.gif", "i");
  src_->Note().Class(kNoteClassForm).Text("$TITLE", "Memo").Text("$Flags", "").Text("Marker", "new").Save();
  dst_ = std::make_unique<testkit::TestDb>("dst.nsf");
  // The destination has a form of the same name of its own (another note).
  dst_->Note().Class(kNoteClassForm).Text("$TITLE", "Memo").Text("$Flags", "").Text("Marker", "old").Save();

  ZeltoRTItem* image = NewItem();
  ASSERT_EQ(image->ConnectImageResource("", "src.nsf", "logo.gif", nullptr), 0);
  EXPECT_EQ(image->CopyWithDependencies("", "dst.nsf", nullptr, nullptr), 0);  // the element's own title
  EXPECT_EQ(MessagesWith("Theme(2) for database ='corp.theme' exists"), 1u);
  EXPECT_EQ(MessagesWith("gone.css stylesheet does not exist"), 1u);
  EXPECT_EQ(MessagesWith("CwD: Step 10 - found=False"), 1u);
  NOTEHANDLE copied = OpenDesign(dst_->handle(), "logo.gif", "+i");
  EXPECT_NE(copied, NULLHANDLE);
  if (copied != NULLHANDLE) NotesCloseNote(copied);
  EXPECT_EQ(image->CopyWithDependencies("", "dst.nsf", "logo.gif", nullptr), 0);
  EXPECT_TRUE(LogHas("Design element 'logo.gif' was found, but not overwritten."));

  ZeltoRTItem* form = NewItem();
  ASSERT_EQ(form->ConnectForm("", "src.nsf", "Memo", nullptr), 0);
  ClearCaptures();
  EXPECT_EQ(form->CopyWithDependencies("", "dst.nsf", nullptr, nullptr), 0);
  EXPECT_TRUE(LogHas("Design element 'Memo' was found, but not overwritten."));
  char marker[16] = "";
  NOTEHANDLE kept = OpenDesign(dst_->handle(), "Memo", "-U-W");
  ASSERT_NE(kept, NULLHANDLE);
  NotesGetItemText(kept, "Marker", marker, sizeof marker);
  NotesCloseNote(kept);
  EXPECT_STREQ(marker, "old");

  // A failed copy keeps the old element and is the answer.
  PlatformFailNoteCopies(1);
  EXPECT_EQ(form->CopyWithDependencies("", "dst.nsf", nullptr, "Overwrite=Yes"), ERR_IO);
  kept = OpenDesign(dst_->handle(), "Memo", "-U-W");
  ASSERT_NE(kept, NULLHANDLE);
  NotesGetItemText(kept, "Marker", marker, sizeof marker);
  NotesCloseNote(kept);
  EXPECT_STREQ(marker, "old");

  // The old element cannot be deleted: the copy is taken out again, the old one is the only one left.
  PlatformFailNoteDeletes(1);
  ClearCaptures();
  EXPECT_EQ(form->CopyWithDependencies("", "dst.nsf", nullptr, "Overwrite=Yes"), ERR_IO);
  EXPECT_EQ(CountLogStartingWith("Attempt to delete design element 'Memo' failed.: "), 1u);
  EXPECT_EQ(testkit::SqlRows(PathIn("dst.nsf"), "SELECT COUNT(*) FROM notes WHERE title_fold = 'memo'"),
            std::vector<std::string>{"1"});
  kept = OpenDesign(dst_->handle(), "Memo", "-U-W");
  ASSERT_NE(kept, NULLHANDLE);
  NotesGetItemText(kept, "Marker", marker, sizeof marker);
  NotesCloseNote(kept);
  EXPECT_STREQ(marker, "old");

  EXPECT_EQ(form->CopyWithDependencies("", "dst.nsf", nullptr, "Overwrite=yes"), 0);
  kept = OpenDesign(dst_->handle(), "Memo", "-U-W");
  ASSERT_NE(kept, NULLHANDLE);
  NotesGetItemText(kept, "Marker", marker, sizeof marker);
  NotesCloseNote(kept);
  EXPECT_STREQ(marker, "new");  // the old note is gone: the lowest id of the name is the copy
}

TEST_F(DesignTest, CopyFindsTheDestinationsElementByTitle) {
  // A title with an alias, and one longer than 63 characters: the destination's element of that title is found,
  // kept without overwriting and replaced with it; never a second element of the title.
  const std::string longTitle = "Customer Relationship Management - Main Entry Form for Contacts and Leads";
  src_->Note().Class(kNoteClassIcon).Save();
  dst_ = std::make_unique<testkit::TestDb>("dst.nsf");
  for (const std::string& title : {std::string("Memo|M"), longTitle}) {
    SCOPED_TRACE(title);
    src_->Note().Class(kNoteClassForm).Text("$TITLE", title).Text("$Flags", "").Text("Marker", "new").Save();
    dst_->Note().Class(kNoteClassForm).Text("$TITLE", title).Text("$Flags", "").Text("Marker", "old").Save();
    const std::string first = title.substr(0, title.find('|'));
    auto destination = [&](int* count) {
      std::string lower = title;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::vector<std::string> rows = testkit::SqlRows(
          PathIn("dst.nsf"), ("SELECT COUNT(*) FROM notes WHERE title_fold = '" + lower + "'").c_str());
      *count = rows.size() == 1 ? std::stoi(rows[0]) : -1;
      char marker[16] = "";
      NOTEHANDLE note = OpenDesign(dst_->handle(), first.c_str(), "-U-W");
      if (note != NULLHANDLE) {
        NotesGetItemText(note, "Marker", marker, sizeof marker);
        NotesCloseNote(note);
      }
      return std::string(marker);
    };
    ZeltoRTItem* form = NewItem();
    ASSERT_EQ(form->ConnectForm("", "src.nsf", first.c_str(), nullptr), 0);
    ClearCaptures();
    EXPECT_EQ(form->CopyWithDependencies("", "dst.nsf", nullptr, nullptr), 0);
    EXPECT_TRUE(LogHas("Design element '" + first + "' was found, but not overwritten."));
    int count = 0;
    EXPECT_EQ(destination(&count), "old");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(form->CopyWithDependencies("", "dst.nsf", nullptr, "Overwrite=Yes"), 0);
    EXPECT_EQ(destination(&count), "new");
    EXPECT_EQ(count, 1);
  }
}

TEST_F(DesignTest, ThemeNamesInOtherScriptsAndTooLong) {
  // A style sheet of 30 Japanese characters (90 bytes) is found; a name too long for any buffer is shown cut
  // between characters, as is a database theme of that length.
  std::string japanese, tooLong;
  for (int i = 0; i < 10; ++i) japanese += "日本語";
  for (int i = 0; i < 200; ++i) tooLong += "日本語";
  src_->Note().Class(kNoteClassIcon).Text("$DBTheme", "corp").Save();
  testkit::NoteBuilder theme = src_->Note();
  theme.Class(kNoteClassForm).Text("$TITLE", "corp.theme").Text("$Flags", "~Cg");
  theme.TextList("$CSSFILES", {japanese, tooLong});
  theme.Save();
  src_->Design(kNoteClassForm, japanese, "=");
  src_->Design(kNoteClassForm, "home.xsp", "gK");
  ZeltoRTItem* item = NewItem();
  ASSERT_EQ(item->ConnectXPage("", "src.nsf", "home", nullptr), 0);
  ClearCaptures();
  EXPECT_EQ(item->FindDependencies(nullptr), 0);
  EXPECT_EQ(MessagesWith(japanese + " stylesheet exists"), 1u);
  ASSERT_EQ(Messages().size(), 3u);
  // The shown name: whole three-byte characters of the name, its first 255 bytes.
  auto shownName = [](const std::string& message, const std::string& before, const std::string& after) {
    if (message.rfind(before, 0) != 0 || message.size() < before.size() + after.size() ||
        message.compare(message.size() - after.size(), after.size(), after) != 0)
      return std::string("(other message)");
    return message.substr(before.size(), message.size() - before.size() - after.size());
  };
  EXPECT_EQ(shownName(Messages()[2], "", " stylesheet does not exist"), tooLong.substr(0, 255));

  testkit::TestDb other("other.nsf");
  other.Note().Class(kNoteClassIcon).Text("$DBTheme", tooLong).Save();
  other.Design(kNoteClassForm, "home.xsp", "gK");
  ZeltoRTItem* page = NewItem();
  ASSERT_EQ(page->ConnectXPage("", "other.nsf", "home", nullptr), 0);
  ClearCaptures();
  EXPECT_EQ(page->FindDependencies(nullptr), 0);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(shownName(Messages()[0], "Theme for database ='", "' does not exist"), tooLong.substr(0, 255));
}

TEST_F(DesignTest, DependenciesWithoutTheImportScan) {
  MakeTheme();
  testkit::NoteBuilder page = src_->Note();
  page.Class(kNoteClassForm).Text("$TITLE", "home.xsp").Text("$Flags", "gK");
  page.Save();
  ZeltoRTItem* item = NewItem();
  ASSERT_EQ(item->ConnectXPage("", "src.nsf", "home", nullptr), 0);
  ASSERT_EQ(item->CreateFileResourceRichTextItemFromBuffer("xsp", "<xp:view/>", 10), 0);
  dst_ = std::make_unique<testkit::TestDb>("dst.nsf");
  // The import fills the scan when a session is made; taken away here.
  const auto scan = richtext_hooks.scan_design_dependencies;
  richtext_hooks.scan_design_dependencies = nullptr;
  // The source text needs the import's scan: nothing is copied.
  EXPECT_EQ(item->CopyWithDependencies("", "dst.nsf", nullptr, nullptr), 257);
  EXPECT_EQ(OpenDesign(dst_->handle(), "home.xsp", "*gK"), NULLHANDLE);
  // The report still names the theme and its style sheets.
  ClearCaptures();
  EXPECT_EQ(item->FindDependencies(nullptr), 257);
  EXPECT_EQ(MessagesWith("main.css stylesheet exists"), 1u);
  richtext_hooks.scan_design_dependencies = scan;
}

}  // namespace
}  // namespace design_test
