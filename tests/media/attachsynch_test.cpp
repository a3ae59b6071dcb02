// Attachments against the links of a MIME body: new attachments get a link and join "$DQSynchAtt", attachments
// whose link was deleted go (by their exact name), links to a renamed upload are pointed at it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/attachments.h"
#include "media/attachsynch.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "session/lsxsessi.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

namespace {

// Runs ReconcileAttachmentLinks on a saved note and reads the outcome back from the store. Run
// fills a new note with attachments and a "$DQSynchAtt" list, saves and reopens it, and passes the
// listed attachments together with a chain built from the Links, where a title becomes the node's
// variant. The call changes the note and hands back link edits, which Run turns into short
// strings, so a test compares plain lists in a Result.
struct Link {
  const char* name;
  const char* title;
};

class AttachSynchTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("synch.nsf");
  }
  void TearDown() override {
    db_.reset();
    ZeltoTest::TearDown();
  }
  struct Result {
    std::vector<std::string> attachments;  // after the save
    std::vector<std::string> synch;
    std::vector<std::string> edits;        // "3 name" / "5 old>new"
    // Can be 1 without an edit, as for a link whose attachment is gone and which has no title to
    // find a partner by. Removing an attachment alone leaves it 0.
    uint32_t changed;
  };
  Result Run(const std::vector<std::string>& attachments, const std::vector<std::string>& synch,
             const std::vector<Link>& links) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NotesCreateNote(db_->handle(), &note), 0);
    for (const std::string& a : attachments)
      EXPECT_EQ(CreateAttachmentBFB(db_->handle(), note, a.c_str(), "data", 4), 0);
    for (const std::string& s : synch)
      EXPECT_EQ(NotesAppendTextListEntry(note, "$DQSynchAtt", s.c_str(), static_cast<WORD>(s.size()), 0), 0);
    EXPECT_EQ(NotesUpdateNote(note, kUpdateForce), 0);
    NOTEID id = 0;
    NotesGetNoteHeader(note, kNoteFieldId, &id);
    NotesCloseNote(note);
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);

    LSXLsiSession session;
    attachchain_info* noteList = nullptr;
    EXPECT_EQ(ListNoteAttachments(&session, note, kCharsetUtf8, &noteList, 1), 0);
    attachchain_info* linkList = nullptr;
    // Points at the pointer to fill next, so the nodes keep the order of the links, and without
    // links the chain stays null.
    attachchain_info** tail = &linkList;
    for (const Link& l : links) {
      attachchain_info* node = NewAttachmentChainNode();
      std::strcpy(node->name, l.name);
      if (l.title) std::strcpy(node->variant, l.title);
      *tail = node;
      tail = &node->next;
    }
    std::vector<attachlinkedit_info> edits;
    Result r{};
    EXPECT_EQ(ReconcileAttachmentLinks(note, noteList, linkList, 1, &edits, &r.changed), 0);
    // Both chains stay with the caller and are freed here, once the reconciling is done.
    FreeAttachmentList(noteList);
    FreeAttachmentList(linkList);
    for (const auto& e : edits)
      r.edits.push_back(std::to_string(e.action) + " " + (e.link_name.empty() ? "" : e.link_name + ">") +
                        e.new_name);
    // The call works on the open note; this save and the reopen make the checks below see stored
    // values.
    EXPECT_EQ(NotesUpdateNote(note, kUpdateForce), 0);
    NotesCloseNote(note);
    EXPECT_EQ(NotesOpenNote(db_->handle(), id, 0, &note), 0);
    for (const auto& v : testkit::ReadItemValues(note, "$FILE")) {
      FILEOBJECT fo;
      std::memcpy(&fo, v.data() + 2, sizeof fo);
      r.attachments.emplace_back(reinterpret_cast<const char*>(v.data() + 2 + sizeof fo), fo.FileNameLength);
    }
    const WORD count = NotesCountTextListEntries(note, "$DQSynchAtt");
    for (WORD i = 0; i < count; ++i) {
      char entry[256] = {};
      NotesGetTextListEntry(note, "$DQSynchAtt", i, entry, sizeof entry);
      r.synch.emplace_back(entry);
    }
    NotesCloseNote(note);
    return r;
  }
  std::unique_ptr<testkit::TestDb> db_;
};

TEST_F(AttachSynchTest, NewAttachmentGetsALinkAndJoinsTheSynchList) {
  // b.doc has no link and is not in the list, so it counts as new: it gets an edit with action 3
  // and joins the list. a.pdf has its link and needs nothing.
  Result r = Run({"a.pdf", "b.doc"}, {}, {{"a.pdf", nullptr}});
  EXPECT_EQ(r.edits, std::vector<std::string>{"3 b.doc"});
  EXPECT_EQ(r.synch, std::vector<std::string>{"b.doc"});
  EXPECT_EQ(r.attachments, (std::vector<std::string>{"a.pdf", "b.doc"}));
  EXPECT_EQ(r.changed, 1u);
  EXPECT_EQ(CountLogStartingWith("Drovantix 1) Attached file 'b.doc' NOT found referenced in MIME and not in"), 1u);
}

TEST_F(AttachSynchTest, ListedAttachmentWithoutALinkIsRemoved) {
  // A listed attachment had a link before, so a missing link now means it was deleted. The entry
  // B.DOC also shows that the list is compared without case.
  Result r = Run({"a.pdf", "b.doc"}, {"B.DOC"}, {{"a.pdf", nullptr}});
  EXPECT_TRUE(r.edits.empty());
  EXPECT_EQ(r.attachments, std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(r.changed, 0u);
}

TEST_F(AttachSynchTest, LinkToANumberedUploadIsRetargeted) {
  // The title report.pdf equals the new upload's name without its number, and that makes
  // report.002.pdf the partner of the dead link.
  Result r = Run({"report.002.pdf"}, {}, {{"report.001.pdf", "report.pdf"}});
  EXPECT_EQ(r.edits, std::vector<std::string>{"5 report.001.pdf>report.002.pdf"});
  EXPECT_EQ(r.changed, 1u);
  EXPECT_TRUE(r.synch.empty());
  // no title: no partner, the link stays, still a change
  r = Run({"other.pdf"}, {"other.pdf"}, {{"gone.pdf", nullptr}});
  EXPECT_TRUE(r.edits.empty());
  EXPECT_EQ(r.changed, 1u);
}

TEST_F(AttachSynchTest, OnlyTheExactNameIsRemoved) {
  // The longer name comes first, so a loose match for a.pdf could take abc.pdf, which still has
  // its link.
  Result r = Run({"abc.pdf", "a.pdf"}, {"abc.pdf", "a.pdf"}, {{"abc.pdf", nullptr}});
  EXPECT_EQ(r.attachments, std::vector<std::string>{"abc.pdf"});
  EXPECT_EQ(r.changed, 0u);
  EXPECT_STREQ(AddFileImageToMime("x.doc"), "/icons/fileatt.gif");
  EXPECT_EQ(RemoveFileImageFromMime("/icons/fileatt.gif"), 0);
}

TEST_F(AttachSynchTest, BodyRewritesNeedAConnectedItem) {
  LSXLsiSession session;
  ZeltoRTItem item(&session);
  // Values other than 0 show that both calls clear their output even when they fail.
  uint32_t changed = 7, converted = 7;
  EXPECT_EQ(item.SynchronizeAttachments(NULLHANDLE, 0, &changed), ERR_INVALID_HANDLE);
  EXPECT_EQ(item.ConvertCIDToDisk("/tmp/", &converted), ERR_INVALID_HANDLE);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(converted, 0u);
}

}  // namespace
