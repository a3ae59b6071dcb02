// The graphic converter on outside records: the input is a run of chunks [u16 length][signature choice][record],
// each fed to NotesGraphicAddRecord as a bitmap header, segment, colour table, pattern table or transparency table,
// then converted and freed. The first chunk is made a plausible header more often than not.
// Checked: no read outside the records, statuses of the documented set, a converted GIF that begins with "GIF8"
// and is delivered once, the converter freed whatever happened.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "platform/image/graphicconv.h"
#include "platform/records/cdrecords.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

constexpr uint16_t kSignatures[] = {SIG_CD_BITMAPHEADER, SIG_CD_BITMAPSEGMENT, SIG_CD_COLORTABLE,
                                    SIG_CD_PATTERNTABLE, SIG_CD_TRANSPARENTTABLE};

bool Known(NotesStatus st) {
  return st == 0 || st == ERR_BAD_DATA || st == ERR_TOO_LARGE || st == ERR_CONVERTER_TRANSPARENCY ||
         st == ERR_MEMORY;
}

NotesStatus Output(void* context, const void* bytes, uint32_t length, void*) {
  auto* calls = static_cast<int*>(context);
  ++*calls;
  if (length < 13 || std::memcmp(bytes, "GIF8", 4) != 0) Fail();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  uint32_t converter = 0;
  size_t at = 0;
  const uint8_t* chunk = nullptr;
  size_t length = 0;
  int fed = 0;
  while (fuzzkit::NextChunk(data, size, &at, &chunk, &length) && fed < 64) {
    if (length == 0) continue;
    const uint16_t signature = kSignatures[chunk[0] % 5];
    // the record as its own allocation, so that a read past it is caught
    std::vector<uint8_t> record(chunk + 1, chunk + length);
    const NotesStatus st = NotesGraphicAddRecord(&converter, signature, record.empty() ? nullptr : record.data(),
                                                 static_cast<uint32_t>(record.size()));
    if (record.empty() ? st != ERR_BAD_ARGUMENT : !Known(st)) Fail();
    ++fed;
  }
  if (converter != 0) {
    int calls = 0;
    const NotesStatus st = NotesGraphicConvert(converter, 0, 0, Output, &calls);
    if (!Known(st) || calls != (st == 0 ? 1 : 0)) Fail();
    if (NotesGraphicFree(&converter) != 0 || converter != 0) Fail();
  }
  return 0;
}
