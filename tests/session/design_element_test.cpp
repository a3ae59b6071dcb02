// Design elements created through the session: the kinds, the name encoding, overwriting, and file resources filled
// from a source file and saved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/dbaccess.h"
#include "richtext/rtitemi.h"
#include "session/itemtext.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

class DesignElementTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("design.nsf");
    session_ = new LSXLsiSession();
  }
  void TearDown() override {
    delete session_;
    db_.reset();
    ZeltoTest::TearDown();
  }
  int Items() const {
    int n = 0;
    for (SessionLinked* i = session_->items; i != nullptr; i = i->session_next) ++n;
    return n;
  }
  // The stored "$FileData" bytes of the file resource of that name, read through a fresh database handle.
  std::string StoredFileData(const char* name) {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(NotesOpenDatabase("design.nsf", &db), 0);
    NOTEID id = 0;
    std::string out = "<none>";
    if (NotesFindDesignNoteByFlags(db, name, kNoteClassForm, "(+g=-/*", &id, 0) == 0) {
      NOTEHANDLE note = NULLHANDLE;
      if (NotesOpenNote(db, id, 0, &note) == 0) {
        char* text = nullptr;
        uint32_t length = 0;
        if (ExtractItemText(note, "$FileData", &text, &length, 0, 1, 0, 0) == 0 && text != nullptr)
          out.assign(text, length);
        std::free(text);
        NotesCloseNote(note);
      }
    }
    NotesCloseDatabase(db);
    return out;
  }
  std::unique_ptr<testkit::TestDb> db_;
  LSXLsiSession* session_ = nullptr;
};

TEST_F(DesignElementTest, KindsAreMatchedWithoutCase) {
  ZeltoRTItem* form = session_->CreateDesignElement("form", "", "design.nsf", "Invoice", nullptr);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->connected, 1);
  EXPECT_STREQ(form->item_name, "$Body");
  NOTEID id = 0;
  EXPECT_EQ(FindForm(session_, db_->handle(), "Invoice", &id), 1);
  EXPECT_EQ(form->note_id, id);
  ZeltoRTItem* page = session_->CreateDesignElement("PAGE", "", "design.nsf", "Start", nullptr);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(FindPage(session_, db_->handle(), "Start", nullptr), 1);
  // An unlisted kind: nothing made, no item left behind.
  const int before = Items();
  EXPECT_EQ(session_->CreateDesignElement("Macro", "", "design.nsf", "M", nullptr), nullptr);
  EXPECT_EQ(Items(), before);
  // An existing element is not replaced without leave.
  EXPECT_EQ(session_->CreateDesignElement("Form", "", "design.nsf", "Invoice", nullptr), nullptr);
  EXPECT_EQ(Items(), before);
  EXPECT_NE(session_->CreateDesignElement("Form", "", "design.nsf", "Invoice", "Overwrite=yes"), nullptr);
}

TEST_F(DesignElementTest, UrlEncodedNameOfAConstant) {
  static const char kName[] = "a\\b  c:d";
  ZeltoRTItem* item = session_->CreateDesignElement("Subform", "", "design.nsf", kName, "URLEncode=Yes");
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(kName, "a\\b  c:d");
  EXPECT_EQ(FindSubform(session_, db_->handle(), "a/b++c_d", nullptr), 1);
}

TEST_F(DesignElementTest, FileResourceFromABarePath) {
  const std::string path = WriteFile("notes.txt", "hello file\n");
  ZeltoRTItem* item = session_->CreateDesignElement("File Resource", "", "design.nsf", "notes.txt", path.c_str());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->connected, 1);
  EXPECT_EQ(StoredFileData("notes.txt"), "hello file\n");
  // A bare path also allows overwriting: the same call again replaces the bytes.
  WriteFile("notes.txt", "second\n");
  ASSERT_NE(session_->CreateDesignElement("file resource", "", "design.nsf", "notes.txt", path.c_str()), nullptr);
  EXPECT_EQ(StoredFileData("notes.txt"), "second\n");
  // OverrideSave=Yes fills the item and leaves the saving to the caller.
  WriteFile("notes.txt", "third\n");
  const std::string options = "Overwrite=Yes SourceFile='" + path + "' OverrideSave=Yes";
  ZeltoRTItem* unsaved = session_->CreateDesignElement("File Resource", "", "design.nsf", "notes.txt", options.c_str());
  ASSERT_NE(unsaved, nullptr);
  EXPECT_NE(StoredFileData("notes.txt"), "third\n");  // the element was made anew, its bytes not saved yet
  EXPECT_EQ(unsaved->Save(), 0);
  EXPECT_EQ(StoredFileData("notes.txt"), "third\n");
  // A source file that cannot be read: null.
  const int before = Items();
  EXPECT_EQ(session_->CreateDesignElement("File Resource", "", "design.nsf", "x.css",
                                          "Overwrite=Yes SourceFile='/nonexistent/x.css'"),
            nullptr);
  EXPECT_EQ(Items(), before);
}

TEST_F(DesignElementTest, ImageResourceWaitsForTheGraphicsImport) {
  const std::string path = WriteFile("logo.gif", "GIF89a");
  const int before = Items();
  EXPECT_EQ(session_->CreateDesignElement("Image Resource", "", "design.nsf", "logo.gif", path.c_str()), nullptr);
  EXPECT_EQ(Items(), before);
  // Without a source the element is made and handed back to be filled.
  ZeltoRTItem* item = session_->CreateDesignElement("Image Resource", "", "design.nsf", "icon.gif", nullptr);
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->item_name, "$ImageData");
}

}  // namespace
