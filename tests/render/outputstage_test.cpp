/*
 * Checks what happens to rendered text between the output buffer and its target. A test puts text
 * into the context's buffer, sets the flags or the target, runs the encoder or the whole output
 * stage, and compares what is left in the buffer with what arrived. Text that was delivered leaves
 * the buffer; text without a target, or whose delivery failed, stays. The targets are pointers in
 * context->run to things the test owns, so they are cleared again before the test ends.
 */
#include "render/outputstage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/hooks.h"
#include "render/output.h"
#include "render_fixture.h"

#include "media/zipstorage.h"
#include "testkit/shell.h"

// Weak reference to the archive code, as the output stage holds it.
int ZipAddEntry(zipstorage*, const char*, const void*, uint32_t, int, int, int) __attribute__((weak));

namespace {

class OutputStageTest : public RenderTest {
 protected:
  // Moves the write position back to the start of the buffer first, so each call replaces the
  // earlier text; to add to it, tests call RenderOutputAppend themselves.
  void Put(const std::string& text) {
    context->run.streams.pos3 = output.data();
    ASSERT_EQ(RenderOutputAppend(context.get(), text.data(), static_cast<uint32_t>(text.size())), 0);
  }
  // Replaces all export flags, not just adding to them, so no encoding carries over from the case
  // before.
  std::string Encoded(uint32_t bits, const std::string& text) {
    context->settings.export_flags = bits;
    Put(text);
    EXPECT_EQ(EncodeOutputBuffer(context.get(), 0), 0);
    return Output();
  }
  // The input goes through a file because the pipe from popen is used for reading the output. The
  // process id in the name keeps test processes running side by side apart. The script is put
  // between single quotes for the shell, so it must not contain one.
  static std::string RunPython(const std::string& script, const std::string& input) {
    const std::string path = "/tmp/zelto_render_in_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    const std::string cmd = "python3 -c '" + script + "' < " + path;
    FILE* p = testkit::Popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    std::remove(path.c_str());
    return out;
  }
};

TEST_F(OutputStageTest, EncodingsTable) {
  context->settings.tab_width = 3;
  struct Case {
    uint32_t bits;
    uint32_t flags1;
    std::string in, out;
  };
  // With numeric references a zero byte marks a line end: it becomes CR LF or LF as the newline
  // option says, and disappears without one. Those inputs give their length, since a plain literal
  // would end at the zero byte. The tab turns into three spaces because tab_width is 3.
  const Case cases[] = {
      {kExportQuotedPrintable, 0, "From x", "=46rom x"},
      {kExportQuotedPrintable, 0, "a=b", "a=3Db"},
      {kExportQuotedPrintable, 0, "\t", "   "},
      {kExportQuotedPrintable, 0, "\xE9", "=E9"},
      {kExportNumericReferences, 0, "\xE9", "&#233;"},
      {kExportNumericReferences, 0, "\n", "&#010;"},
      {kExportNumericReferences, kOptAddNewlinesCRLF, std::string("a\0b", 3), "a\r\nb"},
      {kExportNumericReferences, kOptAddNewlinesNL, std::string("a\0b", 3), "a\nb"},
      {kExportNumericReferences, 0, std::string("a\0b", 3), "ab"},
      {kExportFormulaLanguage, 0, "say \"hi\"", "say \\\"hi\\\""},
      {kExportUnchanged, 0, "<p>", "<p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    context->settings.option_flags1 = c.flags1;
    EXPECT_EQ(Encoded(c.bits, c.in), c.out);
  }
}

TEST_F(OutputStageTest, QuotedPrintableDecodesToTheInput) {
  std::string in;
  for (int i = 0; i < 300; ++i) in += "From a=b \xE9\xFC line\n";
  context->settings.tab_width = 1;
  const std::string encoded = Encoded(kExportQuotedPrintable, in);
  const std::string decoded =
      RunPython("import quopri,sys; sys.stdout.buffer.write(quopri.decodestring(sys.stdin.buffer.read()))", encoded);
  // The encoder writes line ends as CR LF, so each LF of the input is expected back as two bytes.
  std::string expected;
  for (char c : in) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(decoded, expected);
}

TEST_F(OutputStageTest, JsonWithQuotesAndControlsParses) {
  const std::string in = "\"quoted\" back\\slash /path \x01\x1F tab\t line\n";
  const std::string encoded = Encoded(kExportJSON, in);
  // The encoded text has no quotes around it, so the script adds them. Python's parser refuses raw
  // control characters inside a string, so parsing also shows that they were escaped; latin-1
  // turns each character back into one byte.
  const std::string back = RunPython(
      "import json,sys; sys.stdout.buffer.write(json.loads(\"\\\"\" + sys.stdin.read() + \"\\\"\").encode(\"latin-1\"))",
      encoded);
  EXPECT_EQ(back, in);
}

TEST_F(OutputStageTest, FlushThresholdsAndTheFullBuffer) {
  // Both results fit 3 * (size / 4 + 1) in whole numbers: 16351 / 4 is 4087, and 3 * 4088 = 12264;
  // 8192 / 4 is 2048, and 3 * 2049 = 6147.
  EXPECT_EQ(RenderFlushThreshold(16351), 12264u);
  EXPECT_EQ(RenderFlushThreshold(8192), 6147u);
  context->settings.flush_size = 0;
  // 64906 characters still pass. One more is appended without an error, and the check then answers
  // 263.
  Put(std::string(64906, 'x'));
  EXPECT_EQ(CheckRenderOutput(context.get()), 0);
  ASSERT_EQ(RenderOutputAppend(context.get(), "y", 1), 0);
  EXPECT_EQ(CheckRenderOutput(context.get()), 263);
}

TEST_F(OutputStageTest, CallerFileGetsTheTextAndFailuresKeepIt) {
  const std::string path = PathIn("out.htm");
  FILE* f = std::fopen(path.c_str(), "w");
  context->run.caller_file = f;
  for (const char* piece : {"<p>one\r\n", "two ", "three</p>"}) {
    Put(piece);
    EXPECT_EQ(RunOutputStage(context.get(), 0), 0);
    EXPECT_EQ(Output(), "");
  }
  std::fclose(f);
  // The CR of the first piece is gone: the file gets a bare LF.
  EXPECT_EQ(ReadFile(path), "<p>one\ntwo three</p>");

  // Pieces go through the stream's buffer: a write that fails shows at once when a piece is larger than that
  // buffer, else at the last delivery, which flushes the file; either way the text that failed stays.
  for (const size_t size : {size_t{9}, size_t{60000}}) {
    // On Linux this device opens normally and fails each write as if the disk were full.
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    context->run.caller_file = full;
    const std::string text(size, 'k');
    Put(text.c_str());
    const NotesStatus piece = RunOutputStage(context.get(), 0);
    if (size > BUFSIZ) {
      EXPECT_EQ(piece, ERR_IO);
      EXPECT_EQ(Output(), text);
    }
    // The stream took the short piece into its own buffer, so the stage emptied the output. The
    // flush of the last delivery fails, and just the text of that delivery is left.
    if (piece == 0) {
      Put(" kept");
      EXPECT_EQ(RunOutputStage(context.get(), 1), ERR_IO) << size;
      EXPECT_EQ(Output(), " kept");
    }
    std::fclose(full);
    context->run.caller_file = nullptr;
  }
}

TEST_F(OutputStageTest, PartFileIsKeptInMemoryAndAppendedTo) {
  context->settings.mime_output = 1;
  for (const char* piece : {"a", "b", "c"}) {
    Put(piece);
    EXPECT_EQ(RunOutputStage(context.get(), 0), 0);
  }
  EXPECT_EQ(context->run.part_file_count, 1);
  EXPECT_EQ(std::string(context->run.part_file_name).rfind("mime", 0), 0u);
  ASSERT_NE(context->run.part_file, nullptr);
  // The stream is closed before its bytes and size are read, so that nothing is still held in its
  // buffer. The bytes outlive it and are freed separately.
  std::fclose(context->run.part_file);
  context->run.part_file = nullptr;
  EXPECT_EQ(std::string(context->run.part_file_bytes, context->run.part_file_size), "abc");
  std::free(context->run.part_file_bytes);
  context->run.part_file_bytes = nullptr;
}

TEST_F(OutputStageTest, ZipWithoutTheArchiveCodeAnswers257AndKeepsTheText) {
  // A weak function that is not linked has a null address. With the archive code present the test
  // must not run, because the archive pointer below is not a real archive.
  if (&ZipAddEntry != nullptr) GTEST_SKIP() << "archive code linked in";
  context->run.zip_archive = reinterpret_cast<zipstorage*>(this);
  context->run.zip_entry_name = "page.htm";
  Put("text");
  EXPECT_EQ(RunOutputStage(context.get(), 0), 257);
  EXPECT_EQ(Output(), "text");
  context->run.zip_archive = nullptr;
}

// Even the last delivery, marked by the 1, keeps the text when there is nowhere to send it.
TEST_F(OutputStageTest, WithoutATargetTheTextStays) {
  Put("one");
  EXPECT_EQ(RunOutputStage(context.get(), 0), 0);
  ASSERT_EQ(RenderOutputAppend(context.get(), "two"), 0);
  EXPECT_EQ(RunOutputStage(context.get(), 1), 0);
  EXPECT_EQ(Output(), "onetwo");
}

TEST_F(OutputStageTest, LargeReferenceTextReachesTheFileWhole) {
  const std::string path = PathIn("refs.htm");
  FILE* f = std::fopen(path.c_str(), "w");
  context->run.caller_file = f;
  context->settings.export_flags = kExportNumericReferences;
  Put(std::string(64382, '\xE9'));
  EXPECT_EQ(RunOutputStage(context.get(), 0), 0);
  std::fclose(f);
  context->run.caller_file = nullptr;
  const std::string got = ReadFile(path);
  // Each byte grows to the six characters of &#233;, 386,292 in all, far more than the 64,906
  // characters the buffer takes above, so the text cannot pass through it in one go.
  ASSERT_EQ(got.size(), 64382u * 6);
  EXPECT_EQ(got.substr(0, 12), "&#233;&#233;");
}

TEST_F(OutputStageTest, AnchorIsClosedWithItsText) {
  Put("<a href=\"");
  // The position is noted after the opening of the tag and before the address, so the text from
  // here on is what gets repeated as the link's text. The ampersand is escaped in that copy, not
  // in the href.
  context->settings.pending_anchor = context->run.streams.pos3;
  ASSERT_EQ(RenderOutputAppend(context.get(), "http://x/?a&b"), 0);
  CloseAnchorWithText(context.get());
  EXPECT_EQ(Output(), "<a href=\"http://x/?a&b\">http://x/?a&amp;b</a>");
  EXPECT_EQ(context->settings.pending_anchor, nullptr);
}

}  // namespace

namespace {

uint16_t g_marker = 0;
int HasCallback(void*) { return 0; }
NotesStatus Raise(void*, const char*, uint16_t) { return 0; }
uint16_t* Marker(void*) { return &g_marker; }

TEST_F(OutputStageTest, CsvFieldIsCutWithTheMarkerAndClosedOnlyAfterText) {
  // render_hooks is shared by the whole program, so it is put back at the end for the tests that
  // follow.
  const renderhooks_info saved = render_hooks;
  render_hooks.collection_has_text_callback = HasCallback;
  render_hooks.collection_raise_text = Raise;
  render_hooks.collection_field_cut_marker = Marker;
  g_marker = 0;
  // The collection just has to be non-null: the three hooks set above ignore the pointer they are
  // given.
  context->run.export_collection = reinterpret_cast<ZeltoCollection*>(this);
  context->settings.export_flags = kExportCSV | kExportCSVFieldSizeLimit;
  context->settings.quote_pending = 1;
  Put(std::string(40000, 'x'));
  EXPECT_EQ(EncodeOutputBuffer(context.get(), 0), 0);
  const std::string cut = Output();
  EXPECT_EQ(g_marker, kFieldCutMarker);
  EXPECT_EQ(cut.size(), 32667u);  // the opening quote and 32,666 characters
  EXPECT_EQ(cut[0], '"');
  // A quote is pending again, but the text is empty, so neither an opening nor a closing quote may
  // appear.
  context->settings.quote_pending = 1;
  Put("");
  EXPECT_EQ(FlushOutputBuffer(context.get(), 1), 0);
  EXPECT_EQ(Output(), "");  // nothing written: no closing quote
  context->run.export_collection = nullptr;
  render_hooks = saved;
}

}  // namespace
