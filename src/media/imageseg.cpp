// Readers of the data of a chain of image segments (CDIMAGESEGMENT, 0x7C): the payload of each segment starts at
// byte 10 of its stored record and is as long as its DataSize word (byte 6), taken only up to the record's end.
//
// A read position counts from the start of the current segment's record; 0 stands for the start of its payload.
// When a segment is used up the node moves on to the next node; when that one is missing or not a segment the
// data is exhausted and every later read gives 0 bytes.
#include <cstring>

#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/cdlist.h"
#include "media/imageseg.h"

namespace {

constexpr uint32_t kPayloadStart = 10;
constexpr uint32_t kWindowMax = 64382;

bool IsSegment(const cdrecord_info* node) { return node != nullptr && node->signature == SIG_CD_IMAGESEGMENT; }

// Offset just past the segment's payload within its record.
uint32_t PayloadEnd(const cdrecord_info* node) {
  if (node->length < kPayloadStart || node->data == nullptr) return kPayloadStart;
  const uint32_t declared = le::U16(node->data, offsetof(CDIMAGESEGMENT, DataSize));
  const uint32_t room = node->length - kPayloadStart;
  return kPayloadStart + (declared < room ? declared : room);
}

// Copies up to wanted bytes from the consecutive segments into out, moving node and position on; zeroes the rest
// of out up to zeroTo bytes. Returns the number copied.
uint32_t CopyAcross(cdrecord_info** node, uint32_t* position, uint8_t* out, uint32_t wanted, uint32_t zeroTo) {
  uint32_t count = 0;
  while (count < wanted && IsSegment(*node)) {
    uint32_t at = *position ? *position : kPayloadStart;
    const uint32_t end = PayloadEnd(*node);
    if (at >= end) {
      *node = (*node)->next;
      *position = IsSegment(*node) ? kPayloadStart : 0;
      continue;
    }
    const uint32_t take = wanted - count < end - at ? wanted - count : end - at;
    std::memcpy(out + count, (*node)->data + at, take);
    count += take;
    *position = at + take;
  }
  if (count < zeroTo) std::memset(out + count, 0, zeroTo - count);
  return count;
}

}  // namespace

uint16_t ReadImageSegmentBlock(cdrecord_info** node, uint32_t* position, uint8_t block[64]) {
  if (node == nullptr || position == nullptr || block == nullptr) return 0;
  return static_cast<uint16_t>(CopyAcross(node, position, block, 64, 64));
}

uint16_t GetImageSegmentWindow(uint16_t wanted, cdrecord_info** node, uint32_t* position, const uint8_t** window,
                               uint8_t* scratch) {
  if (node == nullptr || position == nullptr || window == nullptr || scratch == nullptr || wanted == 0) return 0;
  if (IsSegment(*node)) {
    const uint32_t at = *position ? *position : kPayloadStart;
    const uint32_t end = PayloadEnd(*node);
    const uint32_t left = at < end ? end - at : 0;
    if (left > wanted) {
      uint32_t length = (left < kWindowMax ? left : kWindowMax) / wanted * wanted;
      if (length < wanted) length = wanted;
      *window = (*node)->data + at;
      *position = at + length;
      return static_cast<uint16_t>(length);
    }
  }
  *window = scratch;
  return static_cast<uint16_t>(CopyAcross(node, position, scratch, wanted, wanted));
}
