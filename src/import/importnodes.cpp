// Record nodes of the HTML import.
#include "import/importnodes.h"

#include <cstring>

#include "import/htmlimport.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "session/lsxsessi.h"

namespace {

constexpr const char* kLabel = "html";

}  // namespace

cdrecord_info* MakeTextRunNode(htmlimport_info* info, const char* text, uint32_t length, const uint8_t* header8,
                               int bidi) {
  if (length > kMaxRunText || (text == nullptr && length > 0)) return nullptr;
  const uint32_t recordLength = length + 8;
  // The record is built in a block of the session's pool first, so that a pool that runs short is met here, before
  // anything is linked.
  LSXLsiSession* session = info != nullptr ? info->session : nullptr;
  uint8_t* work = session != nullptr
                      ? static_cast<uint8_t*>(TrackedAlloc(session, __LINE__, kLabel, recordLength + 1, 0))
                      : nullptr;
  if (session != nullptr && work == nullptr) {
    NotesLogText("Out of memory at %d in %s", 263, __LINE__, kLabel);
    return nullptr;
  }
  uint8_t local[8];
  uint8_t* head = work != nullptr ? work : local;
  le::PutU16(head, 0, bidi ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT);
  le::PutU16(head, 2, static_cast<uint16_t>(recordLength));
  if (header8 != nullptr) {
    std::memcpy(head + 4, header8 + 4, 4);
  } else {
    head[4] = 1;
    head[5] = 0;
    head[6] = 0;
    head[7] = info != nullptr && info->base_point_size != 0 ? info->base_point_size : 10;
  }
  cdrecord_info* node = nullptr;
  if (work != nullptr) {
    if (length > 0) std::memcpy(work + 8, text, length);
    node = NewRecordNode(work, bidi ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT, recordLength);
    TrackedFree(session, __LINE__, kLabel, work);
  } else {
    node = NewRecordNode(nullptr, bidi ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT, recordLength);
    if (node != nullptr) {
      std::memcpy(node->data, local, 8);
      if (length > 0) std::memcpy(node->data + 8, text, length);
    }
  }
  if (node == nullptr) NotesLogText("Out of memory at %d in %s", 263, __LINE__, kLabel);
  if (node != nullptr) node->number = 1;
  return node;
}

void LinkImportNode(htmlimport_info* info, cdrecord_info* node) {
  cdcursor_info* cursor = &info->records;
  if (cursor->insertion != nullptr) {
    InsertRecordNodeAfter(cursor->insertion, node);
    cursor->insertion = node;
    if (cursor->tail != nullptr) {
      while (cursor->tail->next != nullptr) cursor->tail = cursor->tail->next;
    } else {
      cursor->tail = node;
      cursor->head = node;
      while (cursor->head->previous != nullptr) cursor->head = cursor->head->previous;
    }
  } else if (cursor->tail != nullptr) {
    while (cursor->tail->next != nullptr) cursor->tail = cursor->tail->next;
    InsertRecordNodeAfter(cursor->tail, node);
    cursor->tail = node;
  } else {
    cursor->tail = node;
    cursor->head = node;
  }
  cursor->last = node;
}

NotesStatus AppendTextRunNode(const char* text, uint32_t length, const uint8_t* header8, htmlimport_info* info) {
  if (info == nullptr) return 257;
  info->para_text_count += length + 20;
  uint32_t done = 0;
  do {
    const uint32_t part = length - done > kMaxRunText ? kMaxRunText : length - done;
    cdrecord_info* node = MakeTextRunNode(info, text != nullptr ? text + done : nullptr, part, header8,
                                          info->rtl_text != 0);
    if (node == nullptr) {
      info->records.last = nullptr;
      return 263;
    }
    LinkImportNode(info, node);
    done += part;
  } while (done < length);
  return 0;
}

namespace {

NotesStatus AppendBracket(uint8_t kind, uint16_t signature, uint16_t version, htmlimport_info* info) {
  uint8_t record[6];
  record[0] = kind;
  record[1] = 6;
  le::PutU16(record, 2, version);
  le::PutU16(record, 4, signature);
  return AppendRecordNode(record, kind, 6, &info->records);
}

}  // namespace

NotesStatus AppendBeginNode(uint16_t signature, uint16_t version, htmlimport_info* info) {
  return AppendBracket(static_cast<uint8_t>(SIG_CD_BEGIN), signature, version, info);
}

NotesStatus AppendEndNode(uint16_t signature, uint16_t version, htmlimport_info* info) {
  return AppendBracket(static_cast<uint8_t>(SIG_CD_END), signature, version, info);
}
