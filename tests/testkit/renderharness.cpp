#include "testkit/renderharness.h"

#include <algorithm>

#include "render/context.h"
#include "render/outputstage.h"
#include "richtext/rtitemi.h"
#include "session/pool.h"
#include "testkit/cdbuilder.h"
#include "testkit/recordlist.h"

namespace testkit {

void RenderHarness::SetUp() {
  ZeltoTest::SetUp();
  session = NewSession();
  item = new ZeltoRTItem(session.get());
  buffer_.assign(kRenderOutputSize, '\0');
}

void RenderHarness::TearDown() {
  ReleaseContext();
  delete item;  // frees its loaded list
  item = nullptr;
  session.reset();
  ZeltoTest::TearDown();
}

void RenderHarness::ReleaseContext() {
  if (ri != nullptr) {
    ri->settings.output_buffer = nullptr;
    ri->run.streams.pos3 = nullptr;
    ri->run.caller_file = nullptr;
  }
  if (owned_ != nullptr) ReleaseRenderContext(session.get(), &owned_);
  if (session != nullptr && session->globals != nullptr && session->globals->cached_render != nullptr)
    session->CleanupXMLProperties(nullptr);
  ri = nullptr;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

NotesStatus RenderHarness::Prepare(const std::string& options, const char* doctype, int32_t mime) {
  ReleaseContext();
  render_info* made = nullptr;
  const NotesStatus status =
      AcquireRenderContext(session.get(), &owned_, mime, doctype, options.c_str(), 0, nullptr, &made);
  if (status != 0) return status;
  ri = made;
  std::fill(buffer_.begin(), buffer_.end(), '\0');
  ri->settings.output_buffer = buffer_.data();
  ri->run.streams.pos3 = buffer_.data();
  ri->run.output_length = 0;
  ri->run.rt_item = item;
  if (records() != nullptr) {
    ri->run.current_node = records()->first;
    ri->run.end_node = nullptr;
  }
  return 0;
}

cdlist_info* RenderHarness::UseRecords(const std::vector<std::vector<uint8_t>>& values, int convertText) {
  if (item->state->loaded != nullptr) DestroyRecordList(session.get(), item->state->loaded);
  RecordList list(session.get(), values, convertText);
  item->state->loaded = list.Release();
  if (ri != nullptr) {
    ri->run.current_node = records() != nullptr ? records()->first : nullptr;
    ri->run.end_node = nullptr;
  }
  return item->state->loaded;
}

cdlist_info* RenderHarness::UseRecords(const std::vector<uint8_t>& records, int convertText) {
  return UseRecords(std::vector<std::vector<uint8_t>>{records}, convertText);
}

cdlist_info* RenderHarness::UseRecords(std::string_view description, int convertText) {
  return UseRecords(std::vector<std::vector<uint8_t>>{BuildCdRecords(description)}, convertText);
}

cdlist_info* RenderHarness::records() const {
  return item != nullptr && item->state != nullptr ? item->state->loaded : nullptr;
}

cdrecord_info* RenderHarness::Node(uint16_t signature, size_t nth) const {
  for (cdrecord_info* n = records() != nullptr ? records()->first : nullptr; n != nullptr; n = n->next)
    if (n->signature == signature && nth-- == 0) return n;
  return nullptr;
}

std::string RenderHarness::Output() const {
  if (ri == nullptr || ri->run.streams.pos3 == nullptr) return {};
  return std::string(buffer_.data(), static_cast<size_t>(ri->run.streams.pos3 - buffer_.data()));
}

void RenderHarness::ClearOutput() {
  if (ri == nullptr) return;
  ri->run.streams.pos3 = buffer_.data();
  buffer_[0] = '\0';
  ri->run.output_length = 0;
}

void RenderHarness::DeliverToFile() {
  if (ri == nullptr) return;
  if (file_ == nullptr) {
    file_path_ = PathIn("render-output");
    file_ = std::fopen(file_path_.c_str(), "wb");
  }
  ri->run.caller_file = file_;
}

std::string RenderHarness::Delivered() {
  if (file_ != nullptr) std::fflush(file_);
  return file_path_.empty() ? std::string() : ReadFile(file_path_);
}

NotesStatus RenderHarness::FinishOutput() { return ri != nullptr ? RunOutputStage(ri, 1) : ERR_BAD_ARGUMENT; }

int RenderHarness::BlocksInUse() const {
  int n = 0;
  if (session == nullptr || session->globals == nullptr) return 0;
  for (memblock_info* b = session->globals->blocks; b != nullptr; b = b->next)
    if (b->line != 0) ++n;
  return n;
}

}  // namespace testkit
