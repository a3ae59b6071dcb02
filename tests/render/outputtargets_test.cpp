// The targets of the flush step: one text flushed in three pieces arrives identical in every target, and a target
// that fails answers a non-zero status and leaves the text in the buffer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "media/zipstorage.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "render/output.h"
#include "render/outputstage.h"
#include "richtext/cdwriter.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "testkit/cdbuilder.h"
#include "testkit/renderharness.h"
#include "testkit/storebuilder.h"
#include "testkit/shell.h"

namespace {

const std::vector<std::string> kPieces = {"<p>first piece</p>\n", "<p>second \x82 piece</p>", "<p>third</p>"};
std::string Whole() { return kPieces[0] + kPieces[1] + kPieces[2]; }

std::vector<std::string> g_callback;
uint16_t OnText(ZeltoRTChunk*, const char* text, uint16_t length) {
  g_callback.emplace_back(text, length);
  return 0;
}

std::string Shell(const std::string& command) {
  FILE* p = testkit::Popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

class OutputTargetsTest : public testkit::RenderHarness {
 protected:
  void TearDown() override {
    if (chunk_ != nullptr) delete chunk_;
    delete stored_;
    if (note_ != NULLHANDLE) NotesCloseNote(note_);
    db_.reset();
    testkit::RenderHarness::TearDown();
  }
  // Appends each piece and runs the flush step (the last one final); the statuses.
  std::vector<NotesStatus> FlushPieces(const std::vector<std::string>& pieces = kPieces) {
    std::vector<NotesStatus> out;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(RenderOutputAppend(ri, pieces[i].data(), static_cast<uint32_t>(pieces[i].size())), 0);
      out.push_back(RunOutputStage(ri, i + 1 == pieces.size() ? 1 : 0));
    }
    return out;
  }
  // An item connected to "Body" of a saved note (for chunks and the rich-text target).
  ZeltoRTItem* StoredItem() {
    db_ = std::make_unique<testkit::TestDb>("targets.nsf");
    note_id_ = db_->Note().RichText("Body", std::string(2, '\0')).Save();
    EXPECT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note_), 0);
    stored_ = new ZeltoRTItem(session.get());
    EXPECT_EQ(stored_->ConnectBackend(note_, "Body", 1), 0);
    return stored_;
  }
  std::unique_ptr<testkit::TestDb> db_;
  NOTEID note_id_ = 0;
  NOTEHANDLE note_ = NULLHANDLE;
  ZeltoRTItem* stored_ = nullptr;
  ZeltoRTChunk* chunk_ = nullptr;
};

const std::vector<NotesStatus> kAllZero = {0, 0, 0};

TEST_F(OutputTargetsTest, CallersFile) {
  ASSERT_EQ(Prepare("", "HTML"), 0);
  DeliverToFile();
  EXPECT_EQ(FlushPieces(), kAllZero);
  EXPECT_EQ(Delivered(), Whole());
  EXPECT_EQ(Output(), "");
}

TEST_F(OutputTargetsTest, OnePartFileForAllPieces) {
  ASSERT_EQ(Prepare("Translation=No MaxLineLength=zero", "HTML", 1), 0);
  EXPECT_EQ(FlushPieces(), kAllZero);
  EXPECT_EQ(ri->run.part_file_count, 1);
  ASSERT_NE(ri->run.part_file, nullptr);
  std::fclose(ri->run.part_file);
  ri->run.part_file = nullptr;
  EXPECT_EQ(std::string(ri->run.part_file_bytes, ri->run.part_file_size), Whole());
  std::free(ri->run.part_file_bytes);
  ri->run.part_file_bytes = nullptr;
}

TEST_F(OutputTargetsTest, ChunkTextCallback) {
  ZeltoRTItem* item = StoredItem();
  chunk_ = item->DefineChunk("Everything");
  ASSERT_NE(chunk_, nullptr);
  chunk_->state->text_callback = OnText;
  g_callback.clear();
  ASSERT_EQ(Prepare("OutputToEvent=Yes OutputAllToEvent=Yes", "HTML"), 0);
  ri->run.rt_chunk = chunk_;
  EXPECT_EQ(FlushPieces(), kAllZero);
  EXPECT_EQ(g_callback, kPieces);
  EXPECT_EQ(Output(), "");
}

// 64,382 bytes of 0xE9 grow past the buffer when encoded: they reach the callback whole, in 16-bit pieces.
TEST_F(OutputTargetsTest, LongTextReachesTheCallbackInSixteenBitPieces) {
  ZeltoRTItem* item = StoredItem();
  chunk_ = item->DefineChunk("Everything");
  ASSERT_NE(chunk_, nullptr);
  chunk_->state->text_callback = OnText;
  struct Case {
    const char* options;
    uint32_t encoding;
    const char* unit;
  };
  const Case cases[] = {{"OutputToEvent=64382", kExportNumericReferences, "&#233;"},
                        {"OutputToEvent=64382 ContentTransferEncoding=quoted-printable Translation=No",
                         kExportQuotedPrintable, "=E9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    g_callback.clear();
    ASSERT_EQ(Prepare(c.options, "HTML"), 0);
    EXPECT_EQ(ri->settings.flush_size, 64382u);
    ri->settings.export_flags |= c.encoding;
    ri->settings.line_length = 0;
    ri->run.rt_chunk = chunk_;
    const std::string text(64382, '\xE9');
    ASSERT_EQ(RenderOutputAppend(ri, text.data(), static_cast<uint32_t>(text.size())), 0);
    EXPECT_EQ(CheckRenderOutput(ri), 0);  // past three quarters of the flush size: flushed
    std::string joined;
    for (const std::string& piece : g_callback) {
      EXPECT_LE(piece.size(), 65535u);
      joined += piece;
    }
    EXPECT_GT(g_callback.size(), 1u);
    const std::string unit = c.unit;
    ASSERT_EQ(joined.size(), text.size() * unit.size());
    for (size_t i = 0; i < joined.size(); i += unit.size()) ASSERT_EQ(joined.compare(i, unit.size(), unit), 0) << i;
    EXPECT_EQ(Output(), "");
  }
}

// With a flush size of 16,351 the check after a record flushes once the text passes 12,264 bytes.
TEST_F(OutputTargetsTest, FlushSizeDrivesTheCheckAfterEachRecord) {
  ASSERT_EQ(Prepare("", "HTML"), 0);
  EXPECT_EQ(ri->settings.flush_size, 16351u);
  DeliverToFile();
  const std::string text(12264, 'r');
  ASSERT_EQ(RenderOutputAppend(ri, text.data(), static_cast<uint32_t>(text.size())), 0);
  EXPECT_EQ(CheckRenderOutput(ri), 0);
  EXPECT_EQ(Output().size(), 12264u);  // not past the threshold yet
  ASSERT_EQ(RenderOutputAppend(ri, "s"), 0);
  EXPECT_EQ(CheckRenderOutput(ri), 0);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(Delivered(), text + "s");
}

TEST_F(OutputTargetsTest, StaysInTheBufferWithoutATarget) {
  ASSERT_EQ(Prepare("", "HTML"), 0);
  EXPECT_EQ(FlushPieces(), kAllZero);
  EXPECT_EQ(Output(), Whole());
}

TEST_F(OutputTargetsTest, ZipEntryPrintedByUnzip) {
  ASSERT_EQ(Prepare("", "HTML"), 0);
  zipstorage zip(session.get());
  ASSERT_EQ(ZipCreate(&zip, 0, nullptr), 0);
  ri->run.zip_archive = &zip;
  ri->run.zip_entry_name = "page.htm";
  ri->run.zip_new_entry = 1;
  EXPECT_EQ(FlushPieces(), kAllZero);
  EXPECT_EQ(ri->run.zip_new_entry, 0u);
  ASSERT_EQ(ZipCloseWriter(&zip), 0);
  const std::string path = WriteFile("out.zip", std::string(reinterpret_cast<char*>(zip.buffer), zip.used));
  EXPECT_EQ(Shell("unzip -p " + path + " page.htm"), Whole());

  // The writer is closed now: the entry cannot take more text, which stays.
  ASSERT_EQ(RenderOutputAppend(ri, "kept"), 0);
  EXPECT_NE(RunOutputStage(ri, 0), 0);
  EXPECT_EQ(Output(), "kept");
  ri->run.zip_archive = nullptr;
}

TEST_F(OutputTargetsTest, RichTextRecordsSavedAndReloaded) {
  ZeltoRTItem* item = StoredItem();
  cdwriter_info writer;
  ClearWriter(&writer, session.get());
  writer.item = item;
  ASSERT_EQ(OpenOutputSegment(&writer), 0);
  ASSERT_EQ(Prepare("", "HTML"), 0);
  ri->run.html_into_rich_text = 1;
  ri->settings.rich_text_writer = &writer;
  // The third piece is longer than one text record holds.
  std::vector<std::string> pieces = kPieces;
  pieces[2] = std::string(kRichTextRunLimit + 100, 'x');
  EXPECT_EQ(FlushPieces(pieces), kAllZero);
  EXPECT_EQ(Output(), "");
  ASSERT_EQ(CloseOutputSegment(&writer), 0);
  DestroyRecordList(session.get(), item->state->loaded);
  item->state->loaded = item->state->output;
  item->state->output = nullptr;
  ASSERT_EQ(item->Commit(), 0);
  ASSERT_EQ(NotesUpdateNote(note_, 0), 0);
  delete stored_;
  stored_ = nullptr;
  NotesCloseNote(note_);
  db_->Close();
  db_->Reopen();
  ASSERT_EQ(NotesOpenNote(db_->handle(), note_id_, 0, &note_), 0);
  ZeltoRTItem reader(session.get());
  ASSERT_EQ(reader.ConnectBackend(note_, "Body", 0), 0);
  cdlist_info* list = LoadRecordList(&reader, 0, NULLHANDLE, nullptr);
  ASSERT_NE(list, nullptr);
  std::vector<uint16_t> signatures;
  std::vector<std::string> blocks;
  for (cdrecord_info* n = list->first; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_HTMLBEGIN) blocks.emplace_back();
    if (n->signature == SIG_CD_TEXT && !blocks.empty())
      blocks.back().append(reinterpret_cast<char*>(n->data) + 8, n->length - 8);
    signatures.push_back(n->signature);
  }
  EXPECT_EQ(blocks, pieces);
  // The first block: paragraph, the new definition (id 1), its reference, the HTML records around one text run.
  ASSERT_GE(signatures.size(), 7u);
  const std::vector<uint16_t> first(signatures.begin(), signatures.begin() + 6);
  EXPECT_EQ(first, (std::vector<uint16_t>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_HTMLBEGIN,
                                          SIG_CD_TEXT, SIG_CD_HTMLEND}));
  size_t runs = 0;
  for (size_t i = 0; i < signatures.size(); ++i)
    if (signatures[i] == SIG_CD_TEXT) ++runs;
  EXPECT_GE(runs, 4u);  // the long piece took two
  DestroyRecordList(session.get(), list);
}

TEST_F(OutputTargetsTest, RefusedRichTextRecordKeepsTheText) {
  ZeltoRTItem* item = StoredItem();
  cdwriter_info writer;
  ClearWriter(&writer, session.get());
  writer.item = item;
  ASSERT_EQ(OpenOutputSegment(&writer), 0);
  // A table begin waits for its first cell: the writer refuses anything else.
  const std::vector<uint8_t> table = testkit::BuildCdRecords("TB");
  ASSERT_EQ(WriteCDRecord(table.data(), le::U16(table.data(), 0) & 0xFF, table[1], &writer), 0);
  ASSERT_EQ(Prepare("", "HTML"), 0);
  ri->run.html_into_rich_text = 1;
  ri->settings.rich_text_writer = &writer;
  ASSERT_EQ(RenderOutputAppend(ri, "kept text"), 0);
  EXPECT_EQ(RunOutputStage(ri, 0), kWriterRefused);
  EXPECT_EQ(Output(), "kept text");
  ReleaseOutputBuffers(&writer, 0);
}

TEST_F(OutputTargetsTest, RefusedHtmlBeginKeepsTheText) {
  ZeltoRTItem* item = StoredItem();
  cdwriter_info writer;
  ClearWriter(&writer, session.get());
  writer.item = item;
  ASSERT_EQ(OpenOutputSegment(&writer), 0);
  ASSERT_EQ(Prepare("", "HTML"), 0);
  ri->run.html_into_rich_text = 1;
  ri->settings.rich_text_writer = &writer;
  ASSERT_EQ(RenderOutputAppend(ri, "kept text"), 0);
  WriterFailNextRecord(SIG_CD_HTMLBEGIN, kWriterRefused);
  EXPECT_EQ(RunOutputStage(ri, 0), kWriterRefused);
  WriterFailNextRecord(0, 0);
  EXPECT_EQ(Output(), "kept text");
  // The paragraph, its definition and reference went out; neither the HTML block nor its text did.
  std::vector<uint16_t> written;
  for (cdrecord_info* n = item->state->output != nullptr ? item->state->output->first : nullptr; n != nullptr;
       n = n->next)
    written.push_back(n->signature);
  EXPECT_EQ(written, (std::vector<uint16_t>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE}));
  ReleaseOutputBuffers(&writer, 0);
}

TEST_F(OutputTargetsTest, FailingFileTargetsKeepTheText) {
  // A caller's file on a full device.
  ASSERT_EQ(Prepare("", "HTML"), 0);
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  ri->run.caller_file = full;
  ASSERT_EQ(RenderOutputAppend(ri, "kept"), 0);
  EXPECT_NE(RunOutputStage(ri, 1), 0);  // the last delivery flushes the file
  EXPECT_EQ(Output(), "kept");
  ri->run.caller_file = nullptr;
  std::fclose(full);

  // Where the temporary folder can hold no files (a plain file stands at TMPDIR), the part is made all the same:
  // it is kept in memory, and the text goes into it.
  ASSERT_EQ(Prepare("Translation=No MaxLineLength=zero", "HTML", 1), 0);
  const std::string blocker = PathIn("not-a-folder");
  ASSERT_EQ(WriteFile("not-a-folder", "x"), blocker);
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string oldTmpdir = tmpdir != nullptr ? tmpdir : "";
  setenv("TMPDIR", blocker.c_str(), 1);
  ASSERT_EQ(RenderOutputAppend(ri, "kept too"), 0);
  const NotesStatus status = RunOutputStage(ri, 0);
  if (tmpdir != nullptr) setenv("TMPDIR", oldTmpdir.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_EQ(status, 0);
  ASSERT_NE(ri->run.part_file, nullptr);
  EXPECT_EQ(Output(), "");
  std::fclose(ri->run.part_file);
  ri->run.part_file = nullptr;
  EXPECT_EQ(std::string(ri->run.part_file_bytes, ri->run.part_file_size), "kept too");
  std::free(ri->run.part_file_bytes);
  ri->run.part_file_bytes = nullptr;
}

}  // namespace

namespace {

class Base64TargetTest : public testkit::RenderHarness {};

TEST_F(Base64TargetTest, PiecesOfAnyLengthDecodeWithTheStandardTool) {
  struct Case {
    const char* name;
    int32_t mime;  // MIME output writes lines of 76 straight to the file
  };
  const Case cases[] = {{"MIME part to a file", 1}, {"plain to a file", 0}};
  const std::vector<std::string> pieces = {std::string(10, 'a') + "\xE9", std::string(11, 'b'), "c\n\x01\x02",
                                           std::string(20000, 'd')};
  std::string whole;
  for (const std::string& p : pieces) whole += p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Prepare("ContentTransferEncoding=base64 Translation=No MaxLineLength=zero", "HTML", c.mime), 0);
    ri->settings.export_flags |= kExportBase64;
    DeliverToFile();
    for (size_t i = 0; i < pieces.size(); ++i) {
      ASSERT_EQ(RenderOutputAppend(ri, pieces[i].data(), static_cast<uint32_t>(pieces[i].size())), 0);
      ASSERT_EQ(RunOutputStage(ri, i + 1 == pieces.size() ? 1 : 0), 0);
    }
    EXPECT_EQ(Output(), "");
    const std::string encoded = Delivered();
    EXPECT_EQ(encoded.find('=') == std::string::npos || encoded.find('=') >= encoded.find_last_not_of("=\n") ,
              true);  // padding only at the very end
    const std::string path = WriteFile(std::string("b64-") + (c.mime ? "mime" : "plain"), encoded);
    EXPECT_EQ(Shell("base64 -d " + path), whole);
    if (c.mime) {
      // Whole lines of 76 across the flushes: the very text the standard tool writes.
      const std::string input = WriteFile("b64-input", whole);
      EXPECT_EQ(encoded, Shell("base64 -w76 " + input));
    }
  }
}

}  // namespace
