// Chunk operations whose piece above the engine is not in the hook tables answer 257 and the stored note keeps
// every byte; every code the executor dispatches finds its worker in the executor's table.
#include "editing/engine_fixture.h"

#include <functional>
#include <string>

#include "chunk/hooks.h"
#include "editing/hooks.h"
#include "editing/pending_workers.h"
#include "platform/store/store_host.h"

namespace enginetest {
namespace pending_workers_test {
namespace {

// Takes out, for the life of the object, what the folders above fill in the hook tables (the export's design
// conversion, the HTML import's entry points), so that each row again stands for a method without its piece; puts
// them back at the end.
class PiecesRemoved {
 public:
  PiecesRemoved() {
    design_in_place_ = chunk_hooks.design_in_place;
    chunk_hooks.design_in_place = nullptr;
    import_ = editing_hooks.html_import;
    editing_hooks.html_import = {};
  }
  ~PiecesRemoved() {
    chunk_hooks.design_in_place = design_in_place_;
    editing_hooks.html_import = import_;
  }
  PiecesRemoved(const PiecesRemoved&) = delete;
  PiecesRemoved& operator=(const PiecesRemoved&) = delete;

 private:
  decltype(chunk_hooks.design_in_place) design_in_place_ = nullptr;
  htmlimport_entrypoints import_{};  // the HTML import (AppendImportFile of an HTML file)
};

class PendingWorkersTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    testkit::CdBuilder b;
    b.PabDefinition(1).PabReference(1).Text("intro");
    b.TableBegin().Cell(0, 0).Text("cell").TableEnd();
    b.Paragraph().UrlHotspot("http://example.com/").Text("link").HotspotEnd();
    b.Paragraph().Text("end");
    testkit::CdBuilder from;
    from.Text("from");
    const Bytes r = from.Records();
    source_id_ = db_->Note().RichText("Body", std::string_view(reinterpret_cast<const char*>(r.data()), r.size())).Save();
    MakeItem(b.Records());
  }
  NOTEID source_id_ = 0;
};

struct Row {
  const char* what;
  const char* definition;
  std::function<NotesStatus(ZeltoRTChunk*)> run;  // the method's status (the chunk's when it returns none)
};

TEST_F(PendingWorkersTest, EveryMethodAnswers257AndLeavesTheNote) {
  const PiecesRemoved removed;
  auto status = [](ZeltoRTChunk* c) { return c->status; };
  const Row rows[] = {
      {"ConvertInPlaceToHTML", "Everything", [&](ZeltoRTChunk* c) { c->ConvertInPlaceToHTML(nullptr); return status(c); }},
      {"AppendImportFile", "Everything", [](ZeltoRTChunk* c) { return c->AppendImportFile("/tmp/none.htm", "Zelto.htm"); }},
  };
  const std::vector<Bytes> before = StoredValues();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ZeltoRTChunk* chunk = Define(r.definition);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(r.run(chunk), 257);
    EXPECT_EQ(OpenValues(), before);
    delete chunk;
  }
}

// Every code that goes to a worker of the executor's table finds one there: none of them answers 257.
TEST(ExecutorWorkerTable, EveryDispatchedCodeHasItsWorker) {
  for (AlterActionCode code : {2407, 2413, 2414, 2421, 2362, 2389, 2390, 2391, 2367, 2430, 2436, 2807, 2814, 2815,
                               2822, 2823, 2825, 2827, 2828, 11, 68, 69, 71, 72, 73, 76, 77, 88, 2304, 2644, 2647}) {
    EXPECT_FALSE(AlterActionWorkerMissing(code, 0)) << code;
    EXPECT_TRUE(AlterActionWorkerReady(code)) << code;
    EXPECT_NE(ExecutorWorkerOf(code), nullptr) << code;
  }
  for (AlterActionCode code = kPropertyCodeFirst; code <= kPropertyCodeLast; ++code)
    EXPECT_TRUE(AlterActionWorkerReady(code)) << code;
}

// The built link action removes the hotspot's own records and keeps its text.
TEST_F(PendingWorkersTest, RemoveHotspotsTakesTheHotspotsRecordsOut) {
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(chunk->RemoveHotspots(), 0);
  Save();
  const std::string dump = DumpRecords(StoredRecords());
  EXPECT_EQ(dump.find("FFA9"), std::string::npos) << dump;
  EXPECT_NE(dump.find("'link'"), std::string::npos) << dump;
  delete chunk;
}

}  // namespace
}  // namespace pending_workers_test
}  // namespace enginetest
