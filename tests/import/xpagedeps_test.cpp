// The design elements an XPage's source names, reported by ZeltoRTItem::FindDependencies and copied into another
// database by ZeltoRTItem::CopyWithDependencies, with the pages stored and read back through the store.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "import/xpagedeps.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/store/store_host.h"
#include "richtext/dbaccess.h"
#include "richtext/rtitemi.h"
#include "testkit/fixture.h"
#include "testkit/sqlrows.h"
#include "testkit/storebuilder.h"

namespace xpagedeps_test {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

class XPageDependencies : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    src_ = std::make_unique<testkit::TestDb>("src.nsf");
    dst_ = std::make_unique<testkit::TestDb>("dst.nsf");
    src_->Note().Class(kNoteClassIcon).Save();  // no database theme
    session_ = new LSXLsiSession();
  }
  void TearDown() override {
    PlatformFailNoteCopies(0);
    PlatformFailNoteDeletes(0);
    for (ZeltoRTItem* item : items_) delete item;
    delete session_;
    dst_.reset();
    src_.reset();
    ZeltoTest::TearDown();
  }

  // The design elements of the source: a client-side script library, a form, a view, an image resource, a file
  // resource, a custom control and an XPage.
  void FillSource() {
    src_->Design(kNoteClassFilter, "lib", "h");
    Element(src_->handle(), "Main", "", "new");
    src_->Design(kNoteClassView, "By Date", "");
    src_->Design(kNoteClassForm, "logo.gif", "i");
    src_->Design(kNoteClassForm, "theme.css", "g=");
    src_->Design(kNoteClassForm, "header.xsp", "g;");
    src_->Design(kNoteClassForm, "home.xsp", "gK");
  }
  // A design note with a "Marker" text telling the copies apart.
  static NOTEID Element(DBHANDLE db, const char* title, const char* flags, const char* marker,
                        uint16_t noteClass = kNoteClassForm) {
    testkit::NoteBuilder b(db);
    b.Class(noteClass).Text("$TITLE", title).Text("$Flags", flags).Text("Marker", marker);
    return b.Save();
  }
  // The XPage "page.xsp" of the source with the XML as its source text, saved; a new item connected to it as it is
  // stored.
  ZeltoRTItem* StoredPage(const std::string& xml) {
    src_->Design(kNoteClassForm, "page.xsp", "gK");
    auto* writer = new ZeltoRTItem(session_);
    items_.push_back(writer);
    EXPECT_EQ(writer->ConnectXPage("", "src.nsf", "page", nullptr), 0);
    EXPECT_EQ(writer->CreateFileResourceRichTextItemFromBuffer("xsp", xml.data(), static_cast<uint32_t>(xml.size())),
              0);
    EXPECT_EQ(writer->Save(), 0);
    auto* reader = new ZeltoRTItem(session_);
    items_.push_back(reader);
    EXPECT_EQ(reader->ConnectXPage("", "src.nsf", "page", nullptr), 0);
    return reader;
  }
  // The marker of the design element of the title in the database ("" without one); *count receives how many
  // notes of the class carry the title, read from the database file.
  std::string Marker(const testkit::TestDb& db, const std::string& title, int* count = nullptr,
                     uint16_t noteClass = kNoteClassForm) const {
    std::string marker;
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    if (NotesFindDesignNote(db.handle(), title.c_str(), noteClass, &id) == 0 &&
        NotesOpenNote(db.handle(), id, 0, &note) == 0) {
      char text[64] = "";
      NotesGetItemText(note, "Marker", text, sizeof text);
      marker = text;
      NotesCloseNote(note);
    }
    if (count != nullptr) {
      const std::string sql = "SELECT COUNT(*) FROM notes WHERE (note_class & 32767) = " + std::to_string(noteClass) +
                              " AND title_fold = '" + Lower(title) + "'";
      const std::vector<std::string> rows = testkit::SqlRows(PathIn(db.path()), sql.c_str());
      *count = rows.size() == 1 ? std::stoi(rows[0]) : -1;
    }
    return marker;
  }
  size_t MessagesEqual(const std::string& text) const {
    size_t n = 0;
    for (const std::string& m : Messages()) n += m == text ? 1 : 0;
    return n;
  }

  std::unique_ptr<testkit::TestDb> src_, dst_;
  LSXLsiSession* session_ = nullptr;
  std::vector<ZeltoRTItem*> items_;
};

TEST_F(XPageDependencies, ReportModeTellsTheHostWhatTheSourceHas) {
  FillSource();
  src_->Design(kNoteClassView, "Übersicht 日本", "");
  const std::string longName(300, 'n');
  struct Case {
    const char* xml;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {R"(<xp:script src="/lib.jss" clientSide="true"/>)", {"lib exists"}},
      {R"(<xp:script src="/lib.JSS"/>)", {"lib does not exist in this database"}},  // the server-side one
      {R"(<xp:script src="/.jss" clientSide="true"/>)", {".jss does not exist in this database"}},
      {R"(<xp:duderuView viewName="By Date"/><xp:duderuView viewName="By Name"/>)",
       {"By Date view exists", "By Name view does not exist in this database"}},
      {R"(<xp:duderuView viewName="Übersicht 日本"/>)", {"Übersicht 日本 view exists"}},
      {R"(<xp:duderuDocument formName="Main"/>)", {"Main form exists"}},
      {R"(<xp:image url="/logo.gif?open&amp;x=1"/>)", {"logo.gif?open&x=1 image resource exists"}},
      {R"(<xp:bundle src="theme.css"/>)", {" does not exist in this database"}},  // no slash: an empty name
      {R"(<xp:bundle src="/theme.css"/>)", {"theme.css exists"}},
      {R"(<xc:header gotoPage="home.xsp" gotoPage2="/x" />)", {"header.xsp exists"}},
      {R"(<xc:header gotoPage="/home.xsp"/>)", {"header.xsp exists", "home.xsp exists (xpage via gotoPage)"}},
      {R"(<xc:nav gotoPage="/header.xsp"/>)",
       {"nav.xsp does not exist in this database", "header.xsp exists (cc via gotoPage)"}},
      {R"(<xc:nav gotoPage="/gone.xsp"/>)",
       {"nav.xsp does not exist in this database", "gone.xsp does not exist in this database  (via gotoPage)"}},
      // Element names count letter case; elements are found at any depth.
      {R"(<XP:SCRIPT src="/lib.jss"/><xp:view><div><xp:duderuDocument formName="Main">x</xp:duderuDocument></div>
          </xp:view>)",
       {"Main form exists"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    ZeltoRTItem* page = StoredPage(std::string("<xp:view>") + c.xml + "</xp:view>");
    ClearCaptures();
    EXPECT_EQ(page->FindDependencies("Overwrite=Yes"), 0);
    std::vector<std::string> ours;
    for (const std::string& m : Messages())
      if (m.find("Theme for database") == std::string::npos) ours.push_back(m);
    EXPECT_EQ(ours, c.messages);
    NotesDeleteNote(src_->handle(), page->note_id, 0);
  }
  // A name too long to name anything is shown cut, and nothing is looked up or copied for it.
  ZeltoRTItem* page = StoredPage("<xp:duderuDocument formName=\"" + longName + "\"/>");
  ClearCaptures();
  EXPECT_EQ(page->FindDependencies(nullptr), 0);
  EXPECT_EQ(MessagesEqual(std::string(255, 'n') + "... form does not exist in this database"), 1u);
  // Nothing of the report reached the target-less scan's log, and nothing was copied anywhere.
  EXPECT_EQ(CountLogContaining("overwr"), 0u);
  EXPECT_EQ(Marker(*dst_, "Main"), "");
}

TEST_F(XPageDependencies, CopyModeKeepsOrReplacesAndAddsWhatTheTargetLacks) {
  FillSource();
  Element(dst_->handle(), "Main", "", "old");
  ZeltoRTItem* page = StoredPage(
      R"(<xp:view xmlns:xp="http://www.example.com/xsp/core" xmlns:xc="http://www.example.com/xsp/custom">
           <xp:this.resources><xp:script src="/lib.jss" clientSide="true"/><xp:bundle src="/theme.css"/>
           </xp:this.resources>
           <xp:duderuDocument formName="Main"/><xp:duderuView viewName="By Date"/>
           <xp:image url="/missing.gif"/><xp:image url="/logo.gif"/><xc:header/><xc:footer/>
         </xp:view>)");

  // Overwrite off: the target's form stays; what the target lacks is copied in.
  ClearCaptures();
  EXPECT_EQ(page->CopyWithDependencies("", "dst.nsf", nullptr, nullptr), 0);
  EXPECT_TRUE(LogHas("Form 'Main' exists - not overwritten."));
  EXPECT_EQ(Marker(*dst_, "Main"), "old");
  for (const char* line : {"Successfully overwrote JS Script Library 'lib'.",
                           "Successfully overwrote file resource 'theme.css'.", "Successfully overwrote view 'By Date'.",
                           "Successfully overwrote image resource 'logo.gif'.",
                           "Successfully overwrote Custom Control 'header.xsp'."})
    EXPECT_TRUE(LogHas(line)) << line;
  EXPECT_EQ(CountLogStartingWith("Dependency image resource 'missing.gif' not found in source db: "), 1u);
  EXPECT_EQ(CountLogContaining("footer.xsp"), 0u);  // a missing custom control is not logged
  EXPECT_EQ(FindJavaScriptLibrary(session_, dst_->handle(), "lib", nullptr, 1), 1);
  EXPECT_EQ(FindView(session_, dst_->handle(), "By Date", nullptr), 1);
  EXPECT_EQ(FindCustomControl(session_, dst_->handle(), "header.xsp", nullptr), 1);
  EXPECT_EQ(GetImageResourceSize(session_, dst_->handle(), "logo.gif", nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(FindDesignElementByName(session_, dst_->handle(), "page.xsp", nullptr), 1);

  // Overwrite=1 is not Yes: the same as off (into a second target that has the form).
  testkit::TestDb second("second.nsf");
  Element(second.handle(), "Main", "", "old");
  ClearCaptures();
  EXPECT_EQ(page->CopyWithDependencies("", "second.nsf", nullptr, "Overwrite=1"), 0);
  EXPECT_TRUE(LogHas("Form 'Main' exists - not overwritten."));
  EXPECT_TRUE(LogHas("Successfully overwrote view 'By Date'."));
  EXPECT_EQ(Marker(second, "Main"), "old");

  // Overwrite=yes: the source's form replaces the target's; one form of the name is left, and what the first copy
  // brought is replaced by itself.
  ClearCaptures();
  EXPECT_EQ(page->CopyWithDependencies("", "dst.nsf", nullptr, "Overwrite=yes"), 0);
  EXPECT_TRUE(LogHas("Successfully overwrote form 'Main'."));
  EXPECT_TRUE(LogHas("Successfully overwrote view 'By Date'."));
  int count = 0;
  EXPECT_EQ(Marker(*dst_, "Main", &count), "new");
  EXPECT_EQ(count, 1);
  // Copied again over its own earlier copy: still one.
  EXPECT_EQ(page->CopyWithDependencies("", "dst.nsf", nullptr, "Overwrite=YES"), 0);
  EXPECT_EQ(Marker(*dst_, "Main", &count), "new");
  EXPECT_EQ(count, 1);
  Marker(*dst_, "By Date", &count, kNoteClassView);
  EXPECT_EQ(count, 1);
}

TEST_F(XPageDependencies, AFailedCopyLeavesTheOldElement) {
  FillSource();
  Element(dst_->handle(), "Main", "", "old");
  const std::string xml = R"(<xp:view><xp:duderuDocument formName="Main"/><xp:duderuView viewName="By Date"/>
                             </xp:view>)";
  NotesReplicaInfo source{}, target{};
  TIMEDATE targetId{};
  ASSERT_EQ(NotesGetReplicaInfo(src_->handle(), &source), 0);
  ASSERT_EQ(NotesGetReplicaInfo(dst_->handle(), &target), 0);
  ASSERT_EQ(NotesGetDatabaseId(dst_->handle(), &targetId), 0);
  auto scan = [&](const char* options) {
    return ScanDesignDependencies(session_, src_->handle(), dst_->handle(), &source.ID, &targetId, &target.ID,
                                  xml.data(), static_cast<uint32_t>(xml.size()), options);
  };
  // The form's copy fails: the target keeps its own, the failure is the answer and the walk goes on to the view.
  PlatformFailNoteCopies(1);
  EXPECT_EQ(scan("Overwrite=Yes"), ERR_IO);
  EXPECT_EQ(CountLogStartingWith("Attempt to overwrite form 'Main' - copy failed.: "), 1u);
  int count = 0;
  EXPECT_EQ(Marker(*dst_, "Main", &count), "old");
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(LogHas("Successfully overwrote view 'By Date'."));
  // The target's form cannot be deleted: the copy is taken out again and the target keeps its own.
  PlatformFailNoteDeletes(1);
  ClearCaptures();
  EXPECT_EQ(scan("Overwrite=Yes"), ERR_IO);
  EXPECT_EQ(CountLogStartingWith("Attempt to overwrite form 'Main' - deletion failed.: "), 1u);
  EXPECT_EQ(Marker(*dst_, "Main", &count), "old");
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(LogHas("Successfully overwrote view 'By Date'."));  // replaced in place: nothing to delete
  // A form the target lacks: a failed copy is logged and answered; the next scan copies it.
  Element(src_->handle(), "Extra", "", "extra");
  const std::string extra = R"(<xp:duderuDocument formName="Extra"/>)";
  auto scanExtra = [&]() {
    return ScanDesignDependencies(session_, src_->handle(), dst_->handle(), &source.ID, &targetId, &target.ID,
                                  extra.data(), static_cast<uint32_t>(extra.size()), nullptr);
  };
  PlatformFailNoteCopies(1);
  EXPECT_EQ(scanExtra(), ERR_IO);
  EXPECT_EQ(CountLogStartingWith("Attempt to overwrite form 'Extra' - copy failed.: "), 1u);
  Marker(*dst_, "Extra", &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(scanExtra(), 0);
  EXPECT_TRUE(LogHas("Successfully overwrote form 'Extra'."));
  EXPECT_EQ(Marker(*dst_, "Extra", &count), "extra");
  EXPECT_EQ(count, 1);
}

TEST_F(XPageDependencies, ScanResults) {
  FillSource();
  NotesReplicaInfo source{};
  TIMEDATE id{};
  ASSERT_EQ(NotesGetReplicaInfo(src_->handle(), &source), 0);
  auto scan = [&](const std::string& xml, DBHANDLE target, const TIMEDATE* targetId, const TIMEDATE* replica,
                  const char* options) {
    return ScanDesignDependencies(session_, src_->handle(), target, &source.ID, targetId, replica, xml.data(),
                                  static_cast<uint32_t>(xml.size()), options);
  };
  const std::string form = R"(<xp:duderuDocument formName="Main"/>)";
  // A target needs both of its ids: refused before anything is read or written.
  EXPECT_EQ(scan(form, dst_->handle(), nullptr, &id, nullptr), 257);
  EXPECT_EQ(scan(form, dst_->handle(), &id, nullptr, nullptr), 257);
  EXPECT_EQ(Marker(*dst_, "Main"), "");
  // Warnings only (a bare ampersand, an unknown entity, a repeated attribute whose last value counts): 0, and the
  // walk ran.
  ClearCaptures();
  EXPECT_EQ(scan("<xp:view>R & D &bogus;<xp:duderuDocument formName=\"Other\" formName=\"Main\"/></xp:view>",
                 NULLHANDLE, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Main form exists"});
  // Errors (an end tag that closes nothing): 257, nothing walked. A scan without a target never writes, whatever
  // Overwrite= says.
  ClearCaptures();
  EXPECT_EQ(scan("<xp:view><xp:duderuDocument formName=\"Main\"/></p></xp:view>", NULLHANDLE, nullptr, nullptr,
                 "Overwrite=Yes"),
            257);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(scan(form, NULLHANDLE, nullptr, nullptr, "Overwrite=Yes"), 0);
  EXPECT_EQ(Marker(*dst_, "Main"), "");
  // An option text longer than the usual copy is read whole.
  const std::string options = std::string(2000, ' ') + "Overwrite=Yes";
  ClearCaptures();
  EXPECT_EQ(scan(form, NULLHANDLE, nullptr, nullptr, options.c_str()), 0);
  EXPECT_EQ(MessagesEqual("Main form exists"), 1u);
  // Damaged sources: nesting past the parser's limit is refused with its status; an empty or unterminated text,
  // one cut inside a tag, bytes that are not UTF-8 and a NUL are read as far as they go.
  struct Damaged {
    std::string xml;
    NotesStatus status;
    std::vector<std::string> messages;
  };
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  const Damaged damaged[] = {
      {deep + form, 14409, {}},
      {"", 0, {}},
      {std::string("<xp:duderuDocument formName=\"Main\""), 0, {"Main form exists"}},
      {std::string("<v>\0<xp:duderuDocument formName=\"Ma\0in\"/></v>", 45), 0, {"Main form exists"}},
      // Bytes that are not UTF-8 (a stray byte, a cut sequence) come out as U+FFFD.
      {"<xp:duderuDocument formName=\"Main\xff\"/>", 0, {"Main\xEF\xBF\xBD form does not exist in this database"}},
      {"<xp:duderuDocument formName=\"M\xC3\"/>", 0, {"M\xEF\xBF\xBD form does not exist in this database"}},
      {"<xc:" + std::string(1 << 20, 'y') + "/>", 0, {std::string(255, 'y') + "... does not exist in this database"}},
  };
  for (const Damaged& d : damaged) {
    SCOPED_TRACE(d.xml.substr(0, 60));
    ClearCaptures();
    EXPECT_EQ(scan(d.xml, NULLHANDLE, nullptr, nullptr, nullptr), d.status);
    EXPECT_EQ(Messages(), d.messages);
  }
  const char unterminated[3] = {'<', 'a', '>'};
  EXPECT_EQ(ScanDesignDependencies(session_, src_->handle(), NULLHANDLE, nullptr, nullptr, nullptr, unterminated, 0,
                                   nullptr),
            0);
  // The XPage lookup.
  NOTEID page = 0;
  EXPECT_EQ(FindDesignElementByName(session_, src_->handle(), "home.xsp", &page), 1);
  EXPECT_NE(page, 0u);
  NOTEID untouched = 77;
  EXPECT_EQ(FindDesignElementByName(session_, src_->handle(), "header.xsp", &untouched), 0);  // a custom control
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(FindDesignElementByName(session_, src_->handle(), "", nullptr), 0);
}

}  // namespace
}  // namespace xpagedeps_test
