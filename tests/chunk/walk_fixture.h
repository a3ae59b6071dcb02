// Record chains made from test-kit records, and the walk of a definition over them through the editing engine: the
// records are saved as the "Body" of a note, the chunk is defined on that item, and recording workers installed in
// the engine note which worker runs at which record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/chunkdef.h"
#include "chunk/clausewalk.h"
#include "editing/engine_fixture.h"
#include "editing/executor.h"
#include "platform/records/cdrecords.h"
#include "richtext/cdlist.h"

namespace walktest {

// A record chain (numbered from 1) over the records of a value, decoded header by header; stops at the first
// header that does not fit. Frees its nodes.
class RecordChain {
 public:
  explicit RecordChain(const std::vector<uint8_t>& records) : records_(records) {
    size_t off = 0;
    cdrecord_info* previous = nullptr;
    while (off < records.size()) {
      CdHeader h;
      if (!CdDecodeHeader(records.data() + off, records.size() - off, &h)) break;
      if (h.length < h.header_size || h.length > records.size() - off) break;
      cdrecord_info* n = NewRecordNode(records.data() + off, h.signature, h.length);
      n->number = static_cast<uint32_t>(nodes_.size() + 1);
      n->previous = previous;
      if (previous != nullptr) previous->next = n;
      nodes_.push_back(n);
      previous = n;
      off += CdPaddedLength(h.length);
    }
  }
  ~RecordChain() {
    for (cdrecord_info* n : nodes_) FreeRecordNode(n);
  }
  RecordChain(const RecordChain&) = delete;
  RecordChain& operator=(const RecordChain&) = delete;

  cdrecord_info* first() const { return nodes_.empty() ? nullptr : nodes_.front(); }
  const std::vector<uint8_t>& records() const { return records_; }
  cdrecord_info* at(uint32_t number) const { return nodes_.at(number - 1); }
  size_t size() const { return nodes_.size(); }

  // Number of the n-th (from 1) text record whose text is `text`; 0 when there is none.
  uint32_t TextRecord(std::string_view text, int nth = 1) const {
    for (cdrecord_info* n : nodes_) {
      if (n->signature != SIG_CD_TEXT || n->length < 8) continue;
      if (std::string_view(reinterpret_cast<const char*>(n->data) + 8, n->length - 8) == text && --nth == 0)
        return n->number;
    }
    return 0;
  }
  // Number of the n-th record of a signature; 0 when there is none.
  uint32_t Nth(uint16_t signature, int nth = 1) const {
    for (cdrecord_info* n : nodes_)
      if (n->signature == signature && --nth == 0) return n->number;
    return 0;
  }

 private:
  std::vector<uint8_t> records_;
  std::vector<cdrecord_info*> nodes_;
};

// Records every worker call as "S<n>", "A<n>" or "E<n>" (start, action, end at record n; "E*" for the end of the
// item). A worker can be made to fail at a record.
struct Recorder {
  std::vector<std::string> calls;
  char fail_worker = 0;
  uint32_t fail_record = 0;
  NotesStatus fail_status = 0;

  NotesStatus Note(char worker, bool endOfItem, uint32_t record) {
    calls.push_back(std::string(1, worker) + (endOfItem ? std::string("*") : std::to_string(record)));
    if (worker == fail_worker && !endOfItem && record == fail_record) return fail_status;
    return 0;
  }
  std::string Trace() const {
    std::string out;
    for (const std::string& c : calls) out += (out.empty() ? "" : " ") + c;
    return out;
  }
};

// Walks through the engine: a rewriting action of a family whose workers are the recorder's (the records stay as
// they are).
class EngineWalkTest : public enginetest::EngineTest {
 protected:
  // Walks the records with a definition (and, when given, an extra definition for this run only); returns the
  // trace, or "parse error". `status` receives the chunk's status after the run.
  std::string Walk(const char* definition, const RecordChain& chain, Recorder* recorder = nullptr,
                   NotesStatus* status = nullptr, const char* extra = nullptr) {
    DropItem();
    MakeItem(chain.records());
    ZeltoRTChunk* chunk = item_->DefineChunk(definition);
    if (chunk == nullptr) return "parse error";
    Recorder local;
    s_recorder = recorder != nullptr ? recorder : &local;
    s_end_of_item = reinterpret_cast<const uint8_t*>(&item_->state->default_text_header);
    SetInsertAtStartWorker([](uint8_t* r, uint16_t, uint32_t, alter_info* ai) { return Note('S', r, ai); });
    SetInsertAtEndWorker([](uint8_t* r, uint16_t, uint32_t, alter_info* ai) { return Note('E', r, ai); });
    SetExecutorFamily(ExecutorFamily::kGraphics, [](uint8_t* r, uint16_t, uint32_t, alter_info* ai, execframe_info* f) {
      NotesStatus st = Note('A', r, ai);
      if (st != 0) f->return_now = 1;
      return st;
    });
    chunk->AlterRichText(kWalkAction, 0, 0, 0, 0, nullptr, nullptr, extra, nullptr);
    SetInsertAtStartWorker(nullptr);
    SetInsertAtEndWorker(nullptr);
    SetExecutorFamily(ExecutorFamily::kGraphics, nullptr);
    if (status != nullptr) *status = chunk->status;
    definition_after_ = chunk->definition != nullptr ? chunk->definition : "";
    delete chunk;
    std::string trace = s_recorder->Trace();
    s_recorder = nullptr;
    return trace;
  }

  std::string definition_after_;  // the chunk's definition after the last walk

 private:
  static constexpr AlterActionCode kWalkAction = 2430;  // a rewriting action of the graphics family
  static NotesStatus Note(char worker, const uint8_t* record, alter_info* ai) {
    return s_recorder->Note(worker, record == s_end_of_item, ai->record_counter);
  }
  static inline Recorder* s_recorder = nullptr;
  static inline const uint8_t* s_end_of_item = nullptr;
};

}  // namespace walktest
