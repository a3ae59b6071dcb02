// The element describers over outside records: each describer reads an exact-size copy of the record (its own
// length words mutated freely), with a colour record after the rule's node, into an output of a chosen size.
// Input: byte 0 the describer, byte 1 the property index, byte 2 the output size; then [u16 length][record],
// and the rest is the record that follows (the rule's colour record).
// Checked: no read outside the copies, the output terminated within its size and made of whole pieces (empty or
// ending in a blank), a second description with every flag set adds nothing but the pieces that ignore their flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "builders/describe.h"
#include "fuzz_input.h"
#include "platform/records/cdrecords.h"
#include "richtext/cdlist.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

struct Copy {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
  explicit Copy(const std::string& s) : bytes(new uint8_t[s.empty() ? 1 : s.size()]), size(s.size()) {
    std::memcpy(bytes.get(), s.data(), s.size());
  }
};

void Describe(uint8_t which, uint16_t index, const Copy& record, cdrecord_info* node, char* out, size_t capacity,
              uint32_t* written) {
  const uint8_t* r = record.bytes.get();
  const auto n = static_cast<uint32_t>(record.size);
  switch (which % 11) {
    case 0: DescribeTable(r, n, out, capacity, index, written); break;
    case 1: DescribeTableStyle(r, n, out, capacity, index, written); break;
    case 2: DescribeRowCycle(r, n, out, capacity, index, written); break;
    case 3: DescribeTableTabs(r, n, nullptr, out, capacity, index, written); break;
    case 4: DescribeHTMLAttributes(r, n, out, capacity, "Table", index, kTableHTMLFirst, kTablePropertyAll, written); break;
    case 5: DescribeAltText(r, n, out, capacity, index, written); break;
    case 6: DescribeCaption(r, n, out, capacity, index, written); break;
    case 7: DescribeHorizontalRule(node, out, capacity, index, written); break;
    case 8: DescribeLayerPosition(r, n, out, capacity, index, written); break;
    case 9: DescribeImageMapName(node, out, capacity, index); break;
    default: DescribeImageMapArea(node, out, capacity, index); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t which = data[0];
  const uint16_t index = static_cast<uint16_t>(data[1] % 32);
  const size_t capacity = 1 + data[2] * 4u;
  size_t at = 3;
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  std::string first;
  if (fuzzkit::NextChunk(data, size, &at, &bytes, &n)) first.assign(reinterpret_cast<const char*>(bytes), n);
  const std::string second(reinterpret_cast<const char*>(data) + (at < size ? at : size), at < size ? size - at : 0);
  const Copy record(first), next(second);

  static const uint16_t kNodeSignatures[3] = {SIG_CD_HORIZONTALRULE, SIG_CD_MAPELEMENT, SIG_CD_AREAELEMENT};
  cdrecord_info nodes[2]{};
  nodes[0].signature = kNodeSignatures[(which % 11) == 7 ? 0 : (which % 11) == 9 ? 1 : 2];
  nodes[0].length = static_cast<uint32_t>(record.size);
  nodes[0].data = record.bytes.get();
  nodes[0].next = &nodes[1];
  nodes[1].signature = SIG_CD_COLOR;
  nodes[1].length = static_cast<uint32_t>(next.size);
  nodes[1].data = next.bytes.get();
  nodes[1].previous = &nodes[0];

  std::vector<char> out(capacity + 1, '\x7f');
  out[0] = '\0';
  uint32_t written[32] = {};
  Describe(which, index, record, &nodes[0], out.data(), capacity, written);
  if (out[capacity] != '\x7f') Fail();  // nothing past the given size
  const size_t length = strnlen(out.data(), capacity);
  if (length == capacity) Fail();
  if (length != 0 && out[length - 1] != ' ') Fail();

  // Every flag set: only the pieces that ignore their flags may be added.
  std::vector<char> again(capacity + 1, '\0');
  uint32_t all[32];
  for (uint32_t& f : all) f = 1;
  Describe(which, index, record, &nodes[0], again.data(), capacity, all);
  const std::string more(again.data());
  const uint8_t kind = which % 11;
  if (!more.empty() && kind != 0 && kind != 2 && kind != 9 && kind != 10) Fail();
  if (kind == 0 && !more.empty() && more.rfind("BorderEffects=", 0) != 0) Fail();
  if (kind == 2 && !more.empty() && more.rfind("RowCycleMilliseconds=", 0) != 0) Fail();
  return 0;
}
