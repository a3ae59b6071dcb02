#include "testkit/recordlist.h"

#include <cstdio>
#include <cstring>

#include "platform/records/le.h"
#include "platform/records/types.h"
#include "platform/text/charset.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"

namespace testkit {

namespace {

constexpr const char* kLabel = "testkit";
constexpr uint16_t kTableEnd = 0xA5;
constexpr uint16_t kNestedTableEnd = 0xD1;
constexpr uint32_t kMaxDepth = 10;
constexpr uint32_t kCellFixed = 18;
constexpr uint32_t kLongestRecord = 65406;

// What the list builder keeps while it walks the records of all values.
struct Walk {
  uint32_t count = 0;
  cdrecord_info* tail = nullptr;
  uint32_t depth = 0;
  cdrecord_info* tables[kMaxDepth] = {};
  cdrecord_info* pretables[kMaxDepth] = {};
  cdrecord_info* pending_pretable = nullptr;
};

// The text of a run with every multibyte LMBCS character as "&#N;" of its UTF-16 unit; false when the run has no
// multibyte character (then it gets no text view).
bool ConvertedText(LSXLsiSession* session, const uint8_t* text, uint32_t length, std::string& out) {
  const NotesCharsetInfo lmbcs = NotesGetLmbcsCharset();
  NotesCharsetInfo unicode = 0;
  bool multibyte = false;
  for (uint32_t i = 0; i < length;) {
    uint16_t bytes = 0;
    const uint32_t left = length - i;
    if (NotesCharBytes(lmbcs, text + i, static_cast<uint16_t>(left > 0xFFFE ? 0xFFFE : left), 1, &bytes) != 0 ||
        bytes == 0)
      bytes = 1;
    if (bytes == 1) {
      out += static_cast<char>(text[i]);
    } else {
      multibyte = true;
      if (unicode == 0) NotesLoadCharset(CSID_UNICODE, &unicode);
      char unit[16] = {};
      uint16_t produced = 10;
      if (unicode != 0 &&
          NotesTranslateCharset(text + i, bytes, unit, &produced, kTranslateLmbcsToSet, unicode) == 0 &&
          produced == 2) {
        out += "&#" + std::to_string(static_cast<uint8_t>(unit[1]) * 256u + static_cast<uint8_t>(unit[0])) + ";";
      } else {
        out.append(reinterpret_cast<const char*>(text + i), bytes);
      }
    }
    i += bytes;
  }
  if (unicode != 0) NotesUnloadCharset(unicode);
  (void)session;
  return multibyte;
}

}  // namespace

RecordList::RecordList(LSXLsiSession* session, const std::vector<std::vector<uint8_t>>& values, int convertText)
    : session_(session) {
  Build(values, convertText);
}

RecordList::RecordList(LSXLsiSession* session, const std::vector<uint8_t>& records, int convertText)
    : session_(session) {
  Build({records}, convertText);
}

RecordList::RecordList(LSXLsiSession* session, std::string_view description, int convertText)
    : session_(session) {
  Build({BuildCdRecords(description)}, convertText);
}

RecordList::~RecordList() {
  if (list_ != nullptr) DestroyRecordList(session_, list_);
}

cdlist_info* RecordList::Release() {
  cdlist_info* list = list_;
  list_ = nullptr;
  return list;
}

cdrecord_info* RecordList::last() const {
  cdrecord_info* n = first();
  while (n != nullptr && n->next != nullptr) n = n->next;
  return n;
}

std::vector<cdrecord_info*> RecordList::Nodes() const {
  std::vector<cdrecord_info*> out;
  for (cdrecord_info* n = first(); n != nullptr; n = n->next) out.push_back(n);
  return out;
}

cdrecord_info* RecordList::Find(uint16_t signature, size_t nth) const {
  for (cdrecord_info* n = first(); n != nullptr; n = n->next)
    if (n->signature == signature && nth-- == 0) return n;
  return nullptr;
}

cdrecord_info* RecordList::Number(uint32_t number) const {
  for (cdrecord_info* n = first(); n != nullptr; n = n->next)
    if (n->number == number) return n;
  return nullptr;
}

void RecordList::Build(const std::vector<std::vector<uint8_t>>& values, int convertText) {
  list_ = static_cast<cdlist_info*>(TrackedAlloc(session_, __LINE__, kLabel, sizeof(cdlist_info), 1));
  if (list_ == nullptr) return;
  list_->data_type = TYPE_COMPOSITE;
  Walk walk;
  auto damage = [this](NotesStatus reason) {
    if (list_->load_status == 0) list_->load_status = reason;
  };
  for (size_t v = 0; v < values.size(); ++v) {
    const std::vector<uint8_t>& records = values[v];
    const uint32_t valueLength = static_cast<uint32_t>(records.size() + 2);
    auto* seg = static_cast<cdsegment_info*>(TrackedAlloc(session_, __LINE__, kLabel, sizeof(cdsegment_info), 1));
    auto* copy = static_cast<uint8_t*>(TrackedAlloc(session_, __LINE__, kLabel, valueLength, 0));
    if (seg == nullptr || copy == nullptr) {
      if (seg != nullptr) TrackedFree(session_, __LINE__, kLabel, seg);
      if (copy != nullptr) TrackedFree(session_, __LINE__, kLabel, copy);
      damage(ERR_MEMORY);
      return;
    }
    le::PutU16(copy, 0, TYPE_COMPOSITE);
    if (!records.empty()) std::memcpy(copy + 2, records.data(), records.size());
    seg->start = seg->cursor = copy;
    seg->length = valueLength;
    seg->index = static_cast<uint16_t>(v);
    seg->first_record = v == 0 ? 1 : 0;
    if (list_->last_segment == nullptr) list_->first_segment = seg;
    else list_->last_segment->next = seg;
    list_->last_segment = seg;

    uint32_t pos = 2;
    bool stopAll = false;
    while (valueLength - pos >= 2) {
      const uint8_t* rec = copy + pos;
      const uint32_t left = valueLength - pos;
      const uint32_t form = rec[1] == 0x00 ? 6 : rec[1] == 0xFF ? 4 : 2;
      if (left < form) {
        damage(ERR_BAD_DATA);
        break;
      }
      uint16_t signature = 0;
      uint32_t length = 0;
      if (form == 6) {
        signature = le::U16(rec, 0);
        length = le::U32(rec, 2);
      } else if (form == 4) {
        signature = le::U16(rec, 0);
        length = le::U16(rec, 2);
      } else {
        signature = rec[0];
        length = rec[1];
      }
      if (length == 0 || signature == 0) {
        damage(546);
        stopAll = v == 0;
        break;
      }
      if (length >= kLongestRecord) {
        damage(265);
        stopAll = true;
        break;
      }
      if (length > left || length < 2) {
        damage(ERR_BAD_DATA);
        break;
      }
      cdrecord_info* node = NewArenaRecordNode(rec, signature, length);
      if (node == nullptr) {
        damage(ERR_MEMORY);
        return;
      }
      node->number = ++walk.count;
      if (seg->first_record == 0) seg->first_record = walk.count;
      seg->last_record = walk.count;
      if (walk.tail == nullptr) list_->first = node;
      else InsertRecordNodeAfter(walk.tail, node);
      walk.tail = node;
      list_->current = node;

      const bool cell = signature == kSigTableCell || signature == kSigNestedTableCell;
      if (signature == kSigText && convertText && length >= 8) {
        std::string text;
        if (ConvertedText(session_, rec + 8, length - 8, text)) {
          auto* view = NewArenaRecordSide<cdtextview_info>();
          char* owned = static_cast<char*>(std::malloc(text.size() + 1));
          if (view == nullptr || owned == nullptr) {
            std::free(owned);
            damage(ERR_MEMORY);
            return;
          }
          std::memcpy(owned, text.c_str(), text.size() + 1);
          view->text = owned;
          view->length = static_cast<uint32_t>(text.size());
          node->extra = view;
          node->flags |= kRecordOwnsText;
        }
      } else if (signature == kSigGraphic) {
        auto* at = NewArenaRecordSide<cdgraphicpos_info>();
        if (at == nullptr) {
          damage(ERR_MEMORY);
          return;
        }
        node->extra = at;
        if (pos + length == valueLength) {
          // The graphic ends its value: what follows it begins the next value, after the graphic's host form.
          const uint32_t offset = 2u + ZeltoRTItem::NonCanonicalLength(signature, static_cast<uint16_t>(length));
          at->offset = offset + (offset & 1u);
          at->segment = static_cast<uint16_t>(v + 1);
        } else {
          at->offset = static_cast<uint16_t>(pos + length + (length & 1u));
          at->segment = static_cast<uint16_t>(v);
        }
      } else if (signature == kSigBitmapHeader) {
        auto* at = NewArenaRecordSide<cdbitmappos_info>();
        if (at == nullptr) {
          damage(ERR_MEMORY);
          return;
        }
        node->extra = at;
        at->offset = pos;
        at->segment = static_cast<uint16_t>(v);
      } else if (cell && walk.depth > 0) {
        if (length >= kCellFixed) {
          auto* owner = NewArenaRecordSide<cdcellowner_info>();
          if (owner == nullptr) {
            damage(ERR_MEMORY);
            return;
          }
          node->extra = owner;
          owner->table_begin = walk.tables[walk.depth - 1];
          owner->pretable = walk.pretables[walk.depth - 1];
          auto* size = static_cast<cdtablesize_info*>(owner->table_begin->extra);
          const uint16_t columns = static_cast<uint16_t>(rec[3] + 1);
          if (columns > size->columns) size->columns = columns;
          size->rows = static_cast<uint16_t>(rec[2] + 1);
        }
      } else if (signature == kSigPreTableBegin) {
        walk.pending_pretable = node;
      } else if (signature == kSigTableBegin || signature == kSigNestedTableBegin) {
        if (walk.depth < kMaxDepth) ++walk.depth;
        walk.tables[walk.depth - 1] = node;
        walk.pretables[walk.depth - 1] = walk.pending_pretable;
        walk.pending_pretable = nullptr;
        auto* size = NewArenaRecordSide<cdtablesize_info>();
        if (size == nullptr) {
          damage(ERR_MEMORY);
          return;
        }
        node->extra = size;
      } else if (signature == kTableEnd || signature == kNestedTableEnd) {
        if (walk.depth > 0) {
          walk.tables[walk.depth - 1] = nullptr;
          walk.pretables[walk.depth - 1] = nullptr;
          walk.pending_pretable = nullptr;
          --walk.depth;
        }
      } else if (cell) {
        node->signature = kSigTableCell;  // a nested cell outside every table
      }
      pos += length + ((length & 1u) && pos + length < valueLength ? 1 : 0);
    }
    if (stopAll) return;
  }
}

std::string DescribeRecordList(const cdlist_info* list) {
  if (list == nullptr) return "(no list)\n";
  std::string out;
  char line[160];
  for (const cdsegment_info* s = list->first_segment; s != nullptr; s = s->next) {
    std::snprintf(line, sizeof line, "segment %u: records %u-%u, %u bytes\n", s->index, s->first_record,
                  s->last_record, s->length);
    out += line;
  }
  for (const cdrecord_info* n = list->first; n != nullptr; n = n->next) {
    std::snprintf(line, sizeof line, "#%u sig=%04X len=%u ", n->number, n->signature, n->length);
    out += line;
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n->length; ++i) {
      out += digits[n->data[i] >> 4];
      out += digits[n->data[i] & 15];
    }
    if (n->extra != nullptr) {
      out += " |";
      switch (n->signature) {
        case kSigText: {
          const auto* v = static_cast<const cdtextview_info*>(n->extra);
          out += " text=" + std::string(v->text != nullptr ? v->text : "", v->length);
          break;
        }
        case kSigGraphic: {
          const auto* g = static_cast<const cdgraphicpos_info*>(n->extra);
          std::snprintf(line, sizeof line, " graphic=%u/%u", g->offset, g->segment);
          out += line;
          break;
        }
        case kSigBitmapHeader: {
          const auto* b = static_cast<const cdbitmappos_info*>(n->extra);
          std::snprintf(line, sizeof line, " bitmap=%u/%u", b->offset, b->segment);
          out += line;
          break;
        }
        case kSigTableBegin:
        case kSigNestedTableBegin: {
          const auto* t = static_cast<const cdtablesize_info*>(n->extra);
          std::snprintf(line, sizeof line, " rows=%u cols=%u", t->rows, t->columns);
          out += line;
          break;
        }
        case kSigTableCell:
        case kSigNestedTableCell: {
          const auto* c = static_cast<const cdcellowner_info*>(n->extra);
          std::snprintf(line, sizeof line, " pretable=#%u table=#%u", c->pretable != nullptr ? c->pretable->number : 0,
                        c->table_begin != nullptr ? c->table_begin->number : 0);
          out += line;
          break;
        }
        default:
          out += " extra";
      }
    }
    out += '\n';
  }
  if (list->load_status != 0) out += "load status " + std::to_string(list->load_status) + "\n";
  return out;
}

}  // namespace testkit
