// AppendHTML at a target through the import entry points (an import double writes what it was given).
#include "editing/engine_fixture.h"

#include <string>

#include "editing/hooks.h"
#include "session/cache.h"

namespace enginetest {
namespace {

// Drives AppendHTML with a double in place of the import entry point, so the tests see both what
// the chunk passes to the import and what reaches the stored item. SetUp builds a one-paragraph
// item, targets all of it and empties the hook table. A test then installs kFake to get past the
// missing-import status. The double logs into g_imports and answers with g_result; both are
// globals, so SetUp resets them for each test.
struct ImportCall {
  std::string html, options;
  uint16_t mode;
  bool kept;
};
std::vector<ImportCall> g_imports;
NotesStatus g_result = 0;

// The call is logged before g_result is looked at, so failed imports are recorded too. Null html
// or options are logged as empty strings.
NotesStatus FakeImportText(const char* html, uint32_t, const char* options, alter_info* ai, const void* kept,
                           uint16_t mode) {
  g_imports.push_back({html ? html : "", options ? options : "", mode, kept != nullptr});
  // Returning before WriteTextRun means a failing import adds no text of its own to the writer.
  if (g_result != 0) return g_result;
  return WriteTextRun("IMPORTED", 8, nullptr, &ai->writer);
}

const htmlimport_entrypoints kFake = {nullptr, &FakeImportText, nullptr};

class InsertHtmlTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    saved_ = editing_hooks.html_import;  // the library's own, put back after each test
    editing_hooks.html_import = {};
    g_imports.clear();
    g_result = 0;
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("body");
    MakeItem(b.Records());
    chunk_ = Define("Everything");
  }
  void TearDown() override {
    // The hook table is global, so a double left in it would reach tests outside this fixture.
    editing_hooks.html_import = saved_;
    EngineTest::TearDown();
  }
  bool StoredHasImported() const {
    for (const Bytes& v : StoredValues())
      if (std::string(v.begin(), v.end()).find("IMPORTED") != std::string::npos) return true;
    return false;
  }
  ZeltoRTChunk* chunk_ = nullptr;
  htmlimport_entrypoints saved_{};
};

TEST_F(InsertHtmlTest, WithoutTheImportNothingChanges) {
  EXPECT_EQ(chunk_->AppendHTML("INLINE", "<b>x</b>", nullptr), 257);
  EXPECT_EQ(item_->modified, 0);
}

TEST_F(InsertHtmlTest, InlineHtmlParsedAnewOrFromTheKeptParse) {
  editing_hooks.html_import = kFake;
  EXPECT_EQ(chunk_->AppendHTML("INLINE", "<b>x</b>", "opts"), 0);
  ASSERT_EQ(g_imports.size(), 1u);
  EXPECT_EQ(g_imports[0].html, "<b>x</b>");
  EXPECT_EQ(g_imports[0].options, "opts");
  EXPECT_EQ(g_imports[0].mode, kImportParseAndConvert);
  EXPECT_FALSE(g_imports[0].kept);
  EXPECT_EQ(item_->modified, 1);
  ASSERT_EQ(NotesUpdateNote(item_->note, kUpdateForce), 0);
  EXPECT_TRUE(StoredHasImported());
  // With a CONTEXT8 cache holding data, the kept parse is converted.
  ASSERT_NE(session_->CreateCachedStuff(64, "CONTEXT8"), nullptr);
  session_->CopyToCachedStuff(4, "CONTEXT8", "tree", 0);
  EXPECT_EQ(chunk_->AppendHTML("INLINE", "<i>y</i>", nullptr), 0);
  ASSERT_EQ(g_imports.size(), 2u);
  EXPECT_EQ(g_imports[1].mode, kImportConvertKeptParse);
  EXPECT_TRUE(g_imports[1].kept);
}

TEST_F(InsertHtmlTest, FailuresSetTheChunksOwnError) {
  editing_hooks.html_import = kFake;
  g_result = 1234;
  EXPECT_EQ(chunk_->AppendHTML("INLINE", "<b>x</b>", nullptr), 1234);
  // The caller gets the import's own status, 1234, while own_error holds the general import
  // failure.
  EXPECT_EQ(chunk_->own_error, kImportFailedError);
  EXPECT_FALSE(StoredHasImported());
  // Too-deep tables are the exception: the same code appears in both the return value and
  // own_error.
  g_result = kImportTablesTooDeep;
  EXPECT_EQ(chunk_->AppendHTML("INLINE", "<table>", nullptr), kImportTablesTooDeep);
  EXPECT_EQ(chunk_->own_error, kImportTablesTooDeep);
}

}  // namespace
}  // namespace enginetest
