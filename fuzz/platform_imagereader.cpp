// The platform's image reader on outside bytes: NotesImageMeasure on the input as it is and on every cut of it
// at a few lengths.
// Checked: no read outside the given bytes, no exit from a decoder, a measured image has a known type and sides of
// 1 to 65,535, and measuring the same bytes twice gives the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "platform/image/imagereader.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

void Check(const uint8_t* data, uint32_t size) {
  uint16_t type = 0;
  uint32_t w = 0, h = 0;
  const NotesStatus st = NotesImageMeasure(data, size, &type, &w, &h);
  if (st != 0 && st != 257) Fail();
  if (st == 0 && (type < kImageTypeGIF || type > kImageTypeBMP || w == 0 || h == 0 || w > kImageMaxSide ||
                  h > kImageMaxSide))
    Fail();
  uint16_t type2 = 0;
  uint32_t w2 = 0, h2 = 0;
  if (NotesImageMeasure(data, size, &type2, &w2, &h2) != st || type2 != type || w2 != w || h2 != h) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const auto n = static_cast<uint32_t>(size);
  Check(data, n);
  for (uint32_t cut : {n / 2, n > 24 ? 24u : n, n > 10 ? 10u : n}) Check(data, cut);
  return 0;
}
