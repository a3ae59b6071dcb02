// A text file appended as text runs: a paragraph break after every line that ended with a line feed, none after a
// last line without one, and 259 for a file that cannot be opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editing/alterinfo.h"
#include "media/attachments.h"
#include "platform/records/cdrecords.h"
#include "richtext/cdlist.h"
#include "richtext/cdwriter.h"
#include "session/lsxsessi.h"
#include "testkit/fixture.h"

namespace {

// Each case feeds a small file to AppendTextFile through a writer whose record_target is a cursor
// on the stack, so the records it makes collect in a list the test can walk. The signatures of
// that list, in order, are compared with the expected ones, and the test frees the nodes itself. A
// last call with a missing file checks the failure path.
class AppendTextTest : public testkit::ZeltoTest {};

TEST_F(AppendTextTest, ParagraphBreaksFollowTheLineFeeds) {
  struct Case {
    const char* text;
    std::vector<uint16_t> records;
  } cases[] = {
      {"a\nb", {SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_TEXT}},
      {"a\nb\n", {SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_PARAGRAPH,
                  SIG_CD_PABREFERENCE}},
      {"a\r\n", {SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE}},
  };
  for (const Case& c : cases) {
    LSXLsiSession session;
    auto* ai = new alter_info{};
    ai->session = &session;
    ClearWriter(&ai->writer, &session);
    cdcursor_info cursor{};
    ai->writer.record_target = &cursor;
    ai->writer.raw_copy = 1;
    // A two-byte paragraph record and a four-byte reference to paragraph definition 1, each with
    // its length in the second byte. Both are filled before the call because every paragraph break
    // is expected to bring this pair.
    ai->paragraph_record[0] = SIG_CD_PARAGRAPH;
    ai->paragraph_record[1] = 2;
    ai->current_pab_reference[0] = SIG_CD_PABREFERENCE;
    ai->current_pab_reference[1] = 4;
    ai->current_pab_reference[2] = 1;
    std::string path = WriteFile("in.txt", c.text);
    EXPECT_EQ(AppendTextFile(path.c_str(), 132, ai), 0) << c.text;
    std::vector<uint16_t> got;
    for (cdrecord_info* n = cursor.head; n; n = n->next) got.push_back(n->signature);
    EXPECT_EQ(got, c.records) << c.text;
    for (cdrecord_info* n = cursor.head; n;) {
      // The successor is read first, since the node is gone after FreeRecordNode.
      cdrecord_info* next = n->next;
      FreeRecordNode(n);
      n = next;
    }
    delete ai;
  }
  LSXLsiSession session;
  auto* ai = new alter_info{};
  ai->session = &session;
  // This alter_info gets no ClearWriter call and no record target, so the case relies on the open
  // failing before a record is written.
  EXPECT_EQ(AppendTextFile(PathIn("missing.txt").c_str(), 132, ai), 259);
  EXPECT_EQ(ai->own_error, 20029);
  delete ai;
}

}  // namespace
