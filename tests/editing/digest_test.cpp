// The digest actions 80 and 81 on stored items: the text digest equals md5sum of the runs' text, the rich-text
// digest does not see paragraph-definition ids, and a digest state that cannot be had ends the run before the walk.
#include <cstdio>
#include <string>

#include "editing/actions.h"
#include "engine_fixture.h"
#include "platform/host.h"
#include "session/md5.h"

namespace {

using enginetest::Bytes;

class DigestTest : public enginetest::EngineTest {
 protected:
  // Runs the action on the whole item; the chunk's status into *status, the session's text as the result.
  std::string Digest(AlterActionCode action, NotesStatus* status) {
    ZeltoRTChunk* chunk = Define("Everything");
    session_->text_length = 0;
    session_->shared_text[0] = '\0';
    chunk->AlterRichText(action, 2650, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    *status = chunk->status;
    return std::string(session_->shared_text, session_->text_length);
  }
  static Bytes Paragraphs(uint16_t pabId, const char* last) {
    testkit::CdBuilder b;
    b.PabDefinition(pabId).PabReference(pabId).Text("alpha").Text("beta").Paragraph().PabReference(pabId).Text(last);
    return b.Records();
  }
};

TEST_F(DigestTest, TextDigestOfThreeRunsEqualsMd5sum) {
  MakeItem(Paragraphs(1, "gamma"));
  NotesStatus status = 1;
  const std::string digest = Digest(kActionTextDigest, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(session_->text_length, 32);
  EXPECT_EQ(digest, Md5sum("alphabetagamma"));
  // The item is not changed by the query.
  EXPECT_EQ(enginetest::DumpRecords(StoredRecords()).find("gamma") != std::string::npos, true);
}

TEST_F(DigestTest, RichTextDigestIgnoresParagraphDefinitionIds) {
  NotesStatus status = 1;
  MakeItem(Paragraphs(1, "gamma"));
  const std::string first = Digest(kActionRichTextDigest, &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(first.size(), 32u);
  DropItem();
  MakeItem(Paragraphs(9, "gamma"));  // the same content with its definitions renumbered
  EXPECT_EQ(Digest(kActionRichTextDigest, &status), first);
  DropItem();
  MakeItem(Paragraphs(1, "gammA"));
  EXPECT_NE(Digest(kActionRichTextDigest, &status), first);
}

int g_polls = 0;
uint16_t CountPolls() {
  ++g_polls;
  return 0;
}

TEST_F(DigestTest, AFailedDigestStateEndsTheRunBeforeTheWalk) {
  MakeItem(Paragraphs(1, "gamma"));
  ZeltoRTChunk* chunk = Define("Everything");
  // Warm up: the run's own blocks exist in the pool afterwards, so the next platform allocation is the digest's.
  chunk->AlterRichText(kActionLocate, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  g_polls = 0;
  UserInterruptHook = CountPolls;
  HostFailNextAllocations(1);
  session_->text_length = 0;
  chunk->AlterRichText(kActionTextDigest, 2650, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  HostFailNextAllocations(0);
  EXPECT_EQ(chunk->status, 263);
  EXPECT_EQ(g_polls, 0);  // record 1 polls the hook: no record was walked
  EXPECT_EQ(session_->text_length, 0);
  EXPECT_EQ(CountLogContaining("Vexil: Memory allocation error at"), 1u);
  EXPECT_EQ(CountLogContaining("in rtdigest"), 1u);  // the digest state's own request failed
  ClearCaptures();
}

}  // namespace
