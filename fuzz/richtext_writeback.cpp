// Write-back of record lists from outside bytes: rich-text records of any length and MIME part values with any
// header fields, written into a note of the store and read back from it (the sanitizers watch the bounds).
//
// Oracle: rich-text values hold the records in order, byte for byte, each odd one with a zero pad byte, every value
// made of whole records and no larger than 49,022 bytes with its type word unless what comes before its last
// record is 2 bytes or less; records that total 2 bytes or less write nothing. MIME parts with no edited document
// are written back unchanged. A broken oracle aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_store.h"
#include "platform/records/types.h"
#include "richtext/hooks.h"
#include "richtext/rtitemi.h"
#include "richtext/writeback.h"
#include "session/lsxsessi.h"

namespace {

struct Appended {
  NotesItemType type;
  std::string bytes;
};
std::vector<Appended> g_appended;

class RepeatPrinter : public HtmlPartPrinter {
 public:
  size_t count = 0;
  int32_t OutputEncoding() const override { return 0; }
  NotesStatus Print(void*, void*, htmlsink_info* sink) override {
    for (size_t i = 0; i < count; ++i) PutBufferOutputChar("<p>x</p>\n"[i % 9], sink);
    return 0;
  }
};

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "write-back broken: %s\n", what);
  std::abort();
}

// The values of the note's "Body" item, in order, without their type words.
void ReadBody(NOTEHANDLE note) {
  g_appended.clear();
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus status = NotesGetItemInfo(note, "Body", &item, &type, &value, &length);
  while (status == 0) {
    const auto* p = static_cast<const char*>(NotesLockHandle(value.pool));
    if (p == nullptr || length < 2) Broken("a stored value cannot be read");
    g_appended.push_back({type, std::string(p + value.block + 2, length - 2)});
    NotesUnlockHandle(value.pool);
    status = NotesGetNextItemInfo(note, item, "Body", &item, &type, &value, &length);
  }
}

void CheckRichText(const std::vector<std::string>& records) {
  size_t total = 0;
  for (const std::string& r : records) total += r.size() + (r.size() & 1u);
  if (total <= 2) {
    if (!g_appended.empty()) Broken("records of 2 bytes or less were written");
    return;
  }
  size_t next = 0;
  for (const Appended& v : g_appended) {
    if (v.type != TYPE_COMPOSITE) Broken("a rich-text value of another type");
    size_t at = 0, beforeLast = 0;
    while (at < v.bytes.size()) {
      if (next >= records.size()) Broken("more bytes than records");
      const std::string& r = records[next++];
      if (v.bytes.compare(at, r.size(), r) != 0) Broken("a record changed");
      beforeLast = at;
      at += r.size();
      if (r.size() & 1u) {
        if (at >= v.bytes.size() || v.bytes[at] != 0) Broken("an odd record without its pad byte");
        ++at;
      }
    }
    if (at != v.bytes.size()) Broken("a value does not end with a record");
    if (2 + v.bytes.size() > kValueSoftLimit && beforeLast > 2) Broken("a value grew past the limit");
  }
  if (next != records.size()) Broken("records were not written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzkit::NoteStore* store = new fuzzkit::NoteStore("writeback");
  LSXLsiSession* session = store->session;
  static RepeatPrinter printer;
  if (size < 2) return 0;
  g_appended.clear();
  NotesDeleteItem(store->note, "Body");
  for (const char* spilled : {"$FILE", "$MIME_PART"})
    while (NotesDeleteItem(store->note, spilled) == 0) {
    }
  richtext_hooks.html_part_printer = &printer;
  printer.count = size_t(data[1]) * 300;
  const bool mime = (data[0] & 1) != 0;

  ZeltoRTItem item(session);
  item.state->container_mode = mime ? kContainerMimeInPlace : kContainerRichText;
  cdlist_info list{};
  list.note = store->note;
  list.item_name = "Body";
  static int document = 0;
  list.html_document = (data[0] & 2) ? &document : nullptr;

  // The rest: chunks of [u16 length][bytes], each a record (rich text) or a value with its type word (MIME).
  size_t at = 2;
  cdrecord_info* last = nullptr;
  std::vector<cdsegment_info> segments;
  std::vector<std::vector<uint8_t>> copies;
  std::vector<std::string> records;
  const uint8_t* chunk = nullptr;
  size_t n = 0;
  while (fuzzkit::NextChunk(data, size, &at, &chunk, &n)) {
    if (mime) {
      copies.emplace_back(chunk, chunk + n);
    } else {
      cdrecord_info* node = NewRecordNode(chunk, 0, static_cast<uint32_t>(n));
      if (node == nullptr) break;
      if (last == nullptr) list.first = node;
      else InsertRecordNodeAfter(last, node);
      last = node;
      if (n > 0) records.emplace_back(reinterpret_cast<const char*>(chunk), n);  // an empty record has no bytes
    }
  }
  segments.resize(copies.size());
  for (size_t i = 0; i < copies.size(); ++i) {
    segments[i] = cdsegment_info{};
    segments[i].start = copies[i].empty() ? nullptr : copies[i].data();
    segments[i].length = static_cast<uint32_t>(copies[i].size());
    segments[i].next = i + 1 < copies.size() ? &segments[i + 1] : nullptr;
  }
  if (!segments.empty()) list.first_segment = &segments[0];

  const NotesStatus status = WriteRecordListToItem(&list, &item);
  ReadBody(store->note);
  if (status == 0 && !mime) CheckRichText(records);
  if (status == 0 && mime && list.html_document == nullptr) {
    size_t next = 0;
    for (const auto& copy : copies) {
      if (copy.size() < 2) continue;
      if (next >= g_appended.size()) Broken("a MIME part was not written");
      const Appended& v = g_appended[next++];
      if (v.type != TYPE_MIME_PART || v.bytes != std::string(copy.begin() + 2, copy.end()))
        Broken("a MIME part changed");
    }
    if (next != g_appended.size()) Broken("more MIME parts than were read");
  }

  // The segments above are not the pool's: only the nodes are freed here.
  list.first_segment = list.last_segment = nullptr;
  FreeRecordNodes(session, &list);
  richtext_hooks.html_part_printer = nullptr;
  g_appended.clear();
  return 0;
}
