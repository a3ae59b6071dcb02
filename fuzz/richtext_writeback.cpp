// Write-back of record lists from outside bytes: rich-text records of any length and MIME part values with any
// header fields. Values go to a routine that reads every byte handed to it (the sanitizers watch the bounds).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "richtext/rtitemi.h"
#include "richtext/writeback.h"
#include "session/lsxsessi.h"

namespace {

uint32_t g_checksum = 0;

NotesStatus ReadEverything(NOTEHANDLE, WORD, const char*, NotesItemType, const void* value, DWORD length) {
  const auto* p = static_cast<const uint8_t*>(value);
  for (DWORD i = 0; i < length; ++i) g_checksum += p[i];
  return 0;
}

class RepeatPrinter : public HtmlPartPrinter {
 public:
  size_t count = 0;
  int32_t OutputEncoding() const override { return 0; }
  NotesStatus Print(void*, void*, htmlsink_info* sink) override {
    for (size_t i = 0; i < count; ++i) PutBufferOutputChar("<p>x</p>\n"[i % 9], sink);
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LSXLsiSession* session = new LSXLsiSession();
  static RepeatPrinter printer;
  if (size < 2) return 0;
  SetWriteBackAppendRoutine(&ReadEverything);
  SetHtmlPartPrinter(&printer);
  printer.count = size_t(data[1]) * 300;
  const bool mime = (data[0] & 1) != 0;

  ZeltoRTItem item(session);
  item.state->container_mode = mime ? kContainerMimeInPlace : kContainerRichText;
  cdlist_info list{};
  list.item_name = "Body";
  static int document = 0;
  list.html_document = (data[0] & 2) ? &document : nullptr;

  // The rest: chunks of [u16 length][bytes], each a record (rich text) or a value with its type word (MIME).
  size_t at = 2;
  cdrecord_info* last = nullptr;
  std::vector<cdsegment_info> segments;
  std::vector<std::vector<uint8_t>> copies;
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

  WriteRecordListToItem(&list, &item);

  // The segments above are not the pool's: only the nodes are freed here.
  list.first_segment = list.last_segment = nullptr;
  FreeRecordNodes(session, &list);
  SetWriteBackAppendRoutine(nullptr);
  SetHtmlPartPrinter(nullptr);
  return 0;
}
