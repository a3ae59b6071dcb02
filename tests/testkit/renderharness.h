// A render over records made in memory: the test's session, an item object without a note whose loaded list
// holds the records (testkit::RecordList, with the loader's node extras), and a render context made through the
// option stage (AcquireRenderContext: ProcessConversionOptions on the option text and document type) with a
// 65,406-byte output buffer of the harness, current_node at the first record and end_node null.
//
//   class MyTest : public testkit::RenderHarness {};
//   TEST_F(MyTest, X) {
//     ASSERT_EQ(Prepare("AddNewlines=CRLF", "XHTML 1.0"), 0);
//     UseRecords("P T'Hello'");
//     ... run the walker over ri ...
//     EXPECT_EQ(Output(), "...");
//   }
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/renderinfo.h"
#include "richtext/cdlist.h"
#include "session/lsxsessi.h"
#include "testkit/fixture.h"

class ZeltoRTItem;

namespace testkit {

class RenderHarness : public ZeltoTest {
 protected:
  void SetUp() override;     // the session and the item object
  void TearDown() override;  // releases the context, the records, the item and the session

  // Makes the context (releasing one made before). The status of AcquireRenderContext; ri is null unless 0.
  NotesStatus Prepare(const std::string& options = "", const char* doctype = "XHTML 1.0", int32_t mime = 0);

  // The records of the walk, one list per call (the previous one is freed): each entry of `values` is one value
  // segment of records without the type word (CdBuilder::Records, BuildCdRecords). The list becomes the item's
  // loaded list; when a context is made, current_node is its first node and end_node null. The list.
  cdlist_info* UseRecords(const std::vector<std::vector<uint8_t>>& values, int convertText = 0);
  cdlist_info* UseRecords(const std::vector<uint8_t>& records, int convertText = 0);
  cdlist_info* UseRecords(std::string_view description, int convertText = 0);  // a BuildCdRecords description
  cdlist_info* records() const;
  // The n-th node (0 first) of the records with that signature, or null.
  cdrecord_info* Node(uint16_t signature, size_t nth = 0) const;

  // The text in the output buffer now, and emptying it.
  std::string Output() const;
  void ClearOutput();
  // Sends every flush to a file of the data directory (the context's caller file); Delivered() is what reached it
  // so far. Call after Prepare.
  void DeliverToFile();
  std::string Delivered();
  // The output stage's final step (RunOutputStage with final 1): its status.
  NotesStatus FinishOutput();

  // Pool blocks the session holds now.
  int BlocksInUse() const;

  std::unique_ptr<LSXLsiSession> session;
  ZeltoRTItem* item = nullptr;
  render_info* ri = nullptr;

 private:
  void ReleaseContext();
  render_info* owned_ = nullptr;
  std::vector<char> buffer_;
  std::FILE* file_ = nullptr;
  std::string file_path_;
};

}  // namespace testkit
