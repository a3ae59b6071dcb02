// Record chains made from test-kit records, and the walk of a definition over them: the records are saved as the
// "Body" of a note, the chunk is defined on that item, and the clause walk runs with recording workers as the run's
// own workers, which note which worker runs at which record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/chunkdef.h"
#include "chunk/clausewalk.h"
#include "editing/engine_fixture.h"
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

// Walks a chunk of the item through the clause walk, with the recorder as the run's workers (the walk's own worker
// table: no engine work around it, the records stay as they are).
class EngineWalkTest : public enginetest::EngineTest {
 protected:
  // Walks the records with a definition (and, when given, an extra definition for this run only); returns the
  // trace, or "parse error". `status` receives the walk's status.
  std::string Walk(const char* definition, const RecordChain& chain, Recorder* recorder = nullptr,
                   NotesStatus* status = nullptr, const char* extra = nullptr) {
    DropItem();
    MakeItem(chain.records());
    ZeltoRTChunk* chunk = item_->DefineChunk(definition);
    if (chunk == nullptr) return "parse error";
    // Extra clauses follow the chunk's last clause; the run is simple only when both are.
    uint32_t simple = chunk->state->simple, extraSimple = 1;
    chunkdef_info* extraClauses = nullptr;
    if (extra != nullptr && *extra != '\0') {
      extraClauses = ParseChunkDefinition(session_, LastChunkClause(chunk->state->clauses), extra, &extraSimple);
      if (extraClauses != nullptr) simple = simple && extraSimple ? 1 : 0;
    }
    Recorder local;
    Recorder* r = recorder != nullptr ? recorder : &local;
    static constexpr chunkworkers_info kWorkers = {
        [](uint8_t*, uint16_t, uint32_t, chunkrun_info* run) { return Note('S', run); },
        [](uint8_t*, uint16_t, uint32_t, chunkrun_info* run) { return Note('A', run); },
        [](uint8_t*, uint16_t, uint32_t, chunkrun_info* run) { return Note('E', run); },
    };
    chunkrun_info run{};
    BeginChunkRun(&run, chunk->state->clauses, extraClauses, simple, &kWorkers, r);
    const NotesStatus walked = WalkChunkRecords(&run, chain.first());
    EndChunkRun(&run);
    FreeChunkDefinition(extraClauses);
    if (status != nullptr) *status = walked;
    definition_after_ = chunk->definition != nullptr ? chunk->definition : "";
    delete chunk;
    return r->Trace();
  }

  std::string definition_after_;  // the chunk's definition after the last walk

 private:
  // The end of a target still open at the end of the item comes with no current record.
  static NotesStatus Note(char worker, chunkrun_info* run) {
    return static_cast<Recorder*>(run->engine)->Note(worker, run->current == nullptr, run->record_counter);
  }
};

}  // namespace walktest
