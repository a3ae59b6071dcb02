// Record lists made in memory from CD records, without the store and without the item loader, carrying the node
// extras the loader gives its nodes: text views of runs with multibyte characters (when asked), graphic and
// bitmap positions, table sizes and cell owners. A nested cell outside every table reads as a table cell (0xA4).
// The records come as CdBuilder::Records() or BuildCdRecords give them (no data-type word); each value becomes one
// segment, as each value of a stored item does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api.h"
#include "richtext/cdlist.h"

class LSXLsiSession;

namespace testkit {

class RecordList {
 public:
  // One value segment per entry of `values`. The list header and segments come from the session's pool.
  RecordList(LSXLsiSession* session, const std::vector<std::vector<uint8_t>>& values, int convertText = 0);
  RecordList(LSXLsiSession* session, const std::vector<uint8_t>& records, int convertText = 0);
  // From a BuildCdRecords description ("P T'text' TB C0,0 ... TE").
  RecordList(LSXLsiSession* session, std::string_view description, int convertText = 0);
  ~RecordList();  // frees the list unless it was released
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;

  cdlist_info* list() const { return list_; }
  cdrecord_info* first() const { return list_ != nullptr ? list_->first : nullptr; }
  cdrecord_info* last() const;
  // Every node in chain order.
  std::vector<cdrecord_info*> Nodes() const;
  // The n-th node (0 first) with that signature, or null.
  cdrecord_info* Find(uint16_t signature, size_t nth = 0) const;
  // The node with that record number, or null.
  cdrecord_info* Number(uint32_t number) const;
  // 0 when every record was made into a node; else why building stopped as the loader would have stopped
  // (546 a zero length or signature, ERR_BAD_DATA a record longer than what is left of its value, 263 memory).
  NotesStatus status() const { return list_ != nullptr ? list_->load_status : ERR_MEMORY; }
  // Hands the list over (free it with DestroyRecordList, or give it to an item as its loaded list).
  cdlist_info* Release();

 private:
  void Build(const std::vector<std::vector<uint8_t>>& values, int convertText);

  LSXLsiSession* session_;
  cdlist_info* list_ = nullptr;
};

// A text form of a list for comparisons: each segment (index, first and last record number, length) and each
// node (number, signature, length, record bytes in hex, and its extra by kind: "rows=R cols=C",
// "pretable=#N table=#N", "graphic=OFFSET/SEGMENT", "bitmap=OFFSET/SEGMENT", "text=...") on a line of its own.
std::string DescribeRecordList(const cdlist_info* list);

}  // namespace testkit
