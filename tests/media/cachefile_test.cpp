// Output caches written into files: text without carriage returns, attachments inlined raw or as base64 (checked
// against the base64 tool), and the first failure kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "media/attachments.h"
#include "media/cachefile.h"
#include "platform/store/store.h"
#include "session/lsxsessi.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"
#include "testkit/shell.h"

namespace {

// Queues segments under one cache name in a session, writes that cache to a temporary file and
// compares the resulting text. SetUp stores a note with two attachments, and the segments of kind
// 1 and 2 carry only an attachment name that is looked up in that note. Add fills the cache and
// Write drains nothing, so one test can write the same cache twice. TearDown closes the note
// before the session and database go.
class CacheFileTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("cache.nsf");
    session_ = std::make_unique<LSXLsiSession>();
    ASSERT_EQ(NotesCreateNote(db_->handle(), &note_), 0);
    std::mt19937 rng(7);
    for (int i = 0; i < 1000; ++i) logo_ += static_cast<char>(rng() & 0xFF);
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), note_, "logo.gif", logo_.data(), 1000), 0);
    ASSERT_EQ(CreateAttachmentBFB(db_->handle(), note_, "raw.txt", "raw bytes", 9), 0);
    ASSERT_EQ(NotesUpdateNote(note_, kUpdateForce), 0);
    NOTEID id = 0;
    NotesGetNoteHeader(note_, kNoteFieldId, &id);
    NotesCloseNote(note_);
    // The note is saved, closed and reopened by its id, so the attachments are read from the
    // stored note.
    ASSERT_EQ(NotesOpenNote(db_->handle(), id, 0, &note_), 0);
  }
  void TearDown() override {
    NotesCloseNote(note_);
    session_.reset();
    db_.reset();
    ZeltoTest::TearDown();
  }
  void Add(const std::string& bytes, uint16_t kind) {
    session_->CopyToCachedStuff(static_cast<uint32_t>(bytes.size()), "ActOnText", bytes.data(), kind);
  }
  std::string Write(NotesStatus expected) {
    FILE* f = std::tmpfile();
    EXPECT_EQ(WriteCacheToFile(session_.get(), note_, f, "ActOnText"), expected);
    // The position after writing gives the size of the output, so this must come before the
    // rewind.
    std::string text(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
    return text;
  }
  std::string Tool(const std::string& command, const std::string& input) {
    std::string path = WriteFile("tool-in", input);
    FILE* p = testkit::Popen((command + " < '" + path + "'").c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) EXPECT_EQ(::pclose(p), 0);
    return out;
  }

  std::unique_ptr<testkit::TestDb> db_;
  std::unique_ptr<LSXLsiSession> session_;
  NOTEHANDLE note_ = NULLHANDLE;
  std::string logo_;
};

TEST_F(CacheFileTest, TextLosesCarriageReturnsAndTheSegmentStays) {
  Add("a\r\nb\r\n", 0);
  EXPECT_EQ(Write(0), "a\nb\n");
  EXPECT_EQ(Write(0), "a\nb\n");  // the segment was left as it was
  EXPECT_EQ(WriteCacheToFile(session_.get(), note_, std::tmpfile(), "NoSuchCache"), 0);
}

// Kind 2 gives base64 and kind 1 the raw bytes. The tool ends its last line with a newline, so
// "between" starts on its own line.
TEST_F(CacheFileTest, AttachmentsAreInlinedRawOrAsBase64) {
  Add("<p>before</p>\n", 0);
  Add("logo.gif", 2);
  Add("between\n", 0);
  Add("raw.txt", 1);
  Add("\nafter", 0);
  EXPECT_EQ(Write(0), "<p>before</p>\n" + Tool("base64 -w76", logo_) + "between\nraw bytes\nafter");
}

// The missing attachment yields 1028, yet the two segments after it are still written.
TEST_F(CacheFileTest, FirstFailureIsKept) {
  Add("gone.pdf", 1);
  Add("raw.txt", 1);
  Add("x", 0);
  EXPECT_EQ(Write(1028), "raw bytesx");
}

}  // namespace
