// Record chains made from test-kit records, a recording engine for the clause walk, and a walk helper.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/chunkdef.h"
#include "chunk/clausewalk.h"
#include "platform/records/cdrecords.h"
#include "richtext/cdlist.h"

namespace walktest {

// A record chain (numbered from 1) over the records of a value, decoded header by header; stops at the first
// header that does not fit. Frees its nodes.
class RecordChain {
 public:
  explicit RecordChain(const std::vector<uint8_t>& records) {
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
  std::vector<cdrecord_info*> nodes_;
};

// Records every worker call as "S<n>", "A<n>" or "E<n>" (start, action, end at record n; "E*" for the end of the
// item). A worker can be made to fail at a record.
struct Recorder {
  std::vector<std::string> calls;
  char fail_worker = 0;
  uint32_t fail_record = 0;
  NotesStatus fail_status = 0;

  NotesStatus Note(char worker, chunkrun_info* run) {
    std::string call(1, worker);
    call += run->current == nullptr ? std::string("*") : std::to_string(run->record_counter);
    calls.push_back(call);
    if (worker == fail_worker && run->record_counter == fail_record) return fail_status;
    return 0;
  }
  std::string Trace() const {
    std::string out;
    for (const std::string& c : calls) out += (out.empty() ? "" : " ") + c;
    return out;
  }
};

inline NotesStatus RecordStart(uint8_t*, uint16_t, uint32_t, chunkrun_info* run) {
  return static_cast<Recorder*>(run->engine)->Note('S', run);
}
inline NotesStatus RecordAction(uint8_t*, uint16_t, uint32_t, chunkrun_info* run) {
  return static_cast<Recorder*>(run->engine)->Note('A', run);
}
inline NotesStatus RecordEnd(uint8_t*, uint16_t, uint32_t, chunkrun_info* run) {
  return static_cast<Recorder*>(run->engine)->Note('E', run);
}
inline const chunkworkers_info kRecordingWorkers = {RecordStart, RecordAction, RecordEnd};

// Walks the records with a definition; returns the trace, or "parse error". `status` receives the walk's status.
inline std::string Walk(const char* definition, const RecordChain& chain, Recorder* recorder = nullptr,
                        NotesStatus* status = nullptr) {
  uint32_t simple = 0;
  chunkdef_info* clauses = ParseChunkDefinition(nullptr, nullptr, definition, &simple);
  if (clauses == nullptr) return "parse error";
  Recorder local;
  Recorder* rec = recorder != nullptr ? recorder : &local;
  chunkrun_info run;
  BeginChunkRun(&run, clauses, nullptr, simple, &kRecordingWorkers, rec);
  NotesStatus st = WalkChunkRecords(&run, chain.first());
  EndChunkRun(&run);
  if (status != nullptr) *status = st;
  FreeChunkDefinition(clauses);
  return rec->Trace();
}

}  // namespace walktest
