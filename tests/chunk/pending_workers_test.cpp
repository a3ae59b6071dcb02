// Chunk operations whose builder, executor or renderer is not installed: each answers 257 through its hook and the
// stored note keeps every byte. A worker installed through the hook takes the same run.
#include "editing/engine_fixture.h"

#include <functional>
#include <string>

#include "chunk/hooks.h"
#include "editing/hooks.h"
#include "editing/pending_workers.h"
#include "media/zipstorage.h"
#include "platform/store/store_host.h"

namespace enginetest {
namespace pending_workers_test {
namespace {

// Takes out, for the life of the object, the workers built since these rows were written (with the export's design
// conversion and the HTML import's entry points in the hook tables), so that each row again stands for a method
// without its worker; puts them back at the end.
class WorkersRemoved {
 public:
  WorkersRemoved() {
    design_in_place_ = chunk_hooks.design_in_place;
    chunk_hooks.design_in_place = nullptr;
    for (int i = 0; i < kEdit; ++i) {
      edit_[i] = GetEditActionWorker(kEditCodes[i]);
      SetEditActionWorker(kEditCodes[i], nullptr);
    }
    for (int i = 0; i < kProp; ++i) {
      prop_[i] = GetPropertyActionWorker(kPropCodes[i]);
      SetPropertyActionWorker(kPropCodes[i], nullptr);
    }
    import_ = editing_hooks.html_import;
    editing_hooks.html_import = {};
  }
  ~WorkersRemoved() {
    chunk_hooks.design_in_place = design_in_place_;
    for (int i = 0; i < kEdit; ++i) SetEditActionWorker(kEditCodes[i], edit_[i]);
    for (int i = 0; i < kProp; ++i) SetPropertyActionWorker(kPropCodes[i], prop_[i]);
    editing_hooks.html_import = import_;
  }
  WorkersRemoved(const WorkersRemoved&) = delete;
  WorkersRemoved& operator=(const WorkersRemoved&) = delete;

 private:
  static constexpr int kEdit = 2, kProp = 5;
  static constexpr AlterActionCode kEditCodes[kEdit] = {2430, 2436};          // RemoveFields, GetTargetProperties
  static constexpr AlterActionCode kPropCodes[kProp] = {69, 71, 72, 73, 76};  // the field switches, the archives
  ExecutorActionFn edit_[kEdit] = {};
  ExecutorActionFn prop_[kProp] = {};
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
  zipstorage archive(session_);
  const WorkersRemoved removed;
  auto status = [](ZeltoRTChunk* c) { return c->status; };
  const Row rows[] = {
      {"RemoveFields", "Everything", [](ZeltoRTChunk* c) { return c->RemoveFields("A", 0); }},
      {"GetTargetProperties", "Everything",
       [&](ZeltoRTChunk* c) { c->GetTargetProperties("Graphic", "Width"); return status(c); }},
      {"AddImageToZip", "Everything", [&](ZeltoRTChunk* c) { return c->AddImageToZip(&archive, "a.gif"); }},
      {"AddAttachmentsToZip", "Everything", [&](ZeltoRTChunk* c) { return c->AddAttachmentsToZip(&archive, "a"); }},
      {"SwitchRTFieldsToHTMLEditor", "Everything",
       [](ZeltoRTChunk* c) { return c->SwitchRTFieldsToHTMLEditor(0, nullptr, nullptr); }},
      {"SwitchRTFieldToNotSaveAsMIME", "Everything",
       [](ZeltoRTChunk* c) { return c->SwitchRTFieldToNotSaveAsMIME("Body"); }},
      {"ExpandPabDefs", "Everything", [&](ZeltoRTChunk* c) { c->ExpandPabDefs(nullptr); return status(c); }},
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

TEST_F(PendingWorkersTest, AnInstalledWorkerTakesTheRun) {
  static int seen = 0;
  seen = 0;
  SetEditActionWorker(2389, [](uint8_t*, uint16_t signature, uint32_t, alter_info*, execframe_info* frame) {
    if (IsHotspotBeginSignature(signature) || IsHotspotEndSignature(signature)) {
      ++seen;
      frame->emit_length = 0;  // the hotspot's own records go
    }
    return NotesStatus{0};
  });
  ZeltoRTChunk* chunk = Define("Everything");
  EXPECT_EQ(chunk->RemoveHotspots(), 0);
  SetEditActionWorker(2389, nullptr);
  EXPECT_EQ(seen, 2);
  Save();
  const std::string dump = DumpRecords(StoredRecords());
  EXPECT_EQ(dump.find("FFA9"), std::string::npos) << dump;
  EXPECT_NE(dump.find("'link'"), std::string::npos) << dump;
  // Without the worker the run is refused again.
  EXPECT_EQ(chunk->RemoveHotspots(), 257);
}

}  // namespace
}  // namespace pending_workers_test
}  // namespace enginetest
