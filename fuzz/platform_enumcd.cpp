// The record walk (NotesEnumCdBuffer, NotesEnumCdRecords, NotesEnumCdBlock) and the link-record part parser
// (CdHrefParts) on outside bytes.
// Input: byte 0 = the number of the record at which the callback ends the walk (0: never), byte 1 = bytes cut
// from each link record before its parts are computed; the rest is one item value (type word, then records).
// Checked: every record lies inside the value, starts where the previous one ended (plus its pad byte) and has
// the header it was reported with; a clean walk leaves at most one byte; a walk stopped with ERR_BAD_DATA stops
// at a header or length that really does not fit; the three walks agree; link parts lie inside their record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/api.h"
#include "platform/records/cdrecords.h"
#include "platform/records/enumcd.h"

namespace {

constexpr NotesStatus kStopStatus = ERR_ENUM_END;

struct Walk {
  const uint8_t* begin = nullptr;  // first record byte
  const uint8_t* end = nullptr;    // one past the last byte of the value
  const uint8_t* next = nullptr;   // where the next record must start
  uint32_t stop_at = 0;            // 1-based record number at which the callback stops the walk (0: never)
  uint32_t cut = 0;                // bytes cut from link records before CdHrefParts
  uint32_t count = 0;
  uint64_t digest = 1469598103934665603ull;  // FNV-1a over every record byte, in walk order
};

[[noreturn]] void Fail() { std::abort(); }

bool IsLinkRecord(uint16_t signature) {
  return signature == SIG_CD_HREF || signature == SIG_CD_HREF2 || signature == SIG_CD_TABLECELL_HREF ||
         signature == SIG_CD_TABLECELL_HREF2 || signature == SIG_CD_HREFBORDER;
}

// The parts of a link record of `length` bytes, computed over an exact-size copy so any read past `length`
// is caught; the parts must lie in order inside [26, length].
void CheckHrefParts(const uint8_t* record, uint32_t length) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(copy.get(), record, length);
  CdHrefLayout l;
  if (!CdHrefParts(copy.get(), length, &l)) return;
  if (length < sizeof(CDHREF)) Fail();
  const uint64_t parts[4][2] = {{l.server_hint, l.server_hint_length},
                                {l.file_hint, l.file_hint_length},
                                {l.link, l.link_length},
                                {l.data, l.data_length}};
  uint64_t at = sizeof(CDHREF);
  volatile uint8_t sink = 0;
  for (const auto& part : parts) {
    if (part[0] != at) Fail();
    at += part[1];
    if (at > length) Fail();
    for (uint64_t i = part[0]; i < at; ++i) sink = sink ^ copy[i];
  }
  if (l.end != at) Fail();
  if (l.link_length != 0 && l.link_length != 2 && l.link_length != 8 && l.link_length != sizeof(NOTELINK)) Fail();
}

NotesStatus OnRecord(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  Walk& w = *static_cast<Walk*>(context);
  if (record != w.next || record < w.begin || record >= w.end) Fail();
  const size_t avail = static_cast<size_t>(w.end - record);
  if (length > avail) Fail();
  CdHeader h;
  if (!CdDecodeHeader(record, avail, &h)) Fail();
  if (h.signature != signature || h.length != length || length < h.header_size) Fail();
  for (uint32_t i = 0; i < length; ++i) w.digest = (w.digest ^ record[i]) * 1099511628211ull;
  ++w.count;
  w.next = record + length;
  if ((length & 1u) && w.next < w.end) ++w.next;  // the pad byte, when there is one

  if (IsLinkRecord(signature) || (length >= sizeof(CDHREF) && (record[4] & 1u))) {
    CheckHrefParts(record, length);
    if (w.cut != 0) CheckHrefParts(record, length > w.cut ? length - w.cut : 0);
  }
  return (w.stop_at != 0 && w.count == w.stop_at) ? kStopStatus : NOERROR;
}

// What the walk over [begin, end) must have ended with, given where it stopped.
void CheckEnd(const Walk& w, NotesStatus status) {
  if (w.next > w.end) Fail();
  const size_t left = static_cast<size_t>(w.end - w.next);
  if (w.stop_at != 0 && w.count == w.stop_at) {
    if (status != kStopStatus) Fail();
    return;
  }
  if (status == NOERROR) {
    if (left > 1) Fail();  // only a pad or stray byte may be left over
    return;
  }
  if (status != ERR_BAD_DATA || left < 2) Fail();
  CdHeader h;
  if (CdDecodeHeader(w.next, left, &h) && h.length >= h.header_size && h.length <= left) Fail();
}

Walk NewWalk(const uint8_t* records, size_t size, uint32_t stop_at, uint32_t cut) {
  Walk w;
  w.begin = records;
  w.end = records + size;
  w.next = records;
  w.stop_at = stop_at;
  w.cut = cut;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const uint32_t stop_at = data[0];
  const uint32_t cut = data[1];
  const size_t length = size - 2;
  // An exact-size heap copy: a read past the value's end is caught.
  std::unique_ptr<uint8_t[]> value(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(value.get(), data + 2, length);

  if (NotesEnumCdBuffer(nullptr, static_cast<uint32_t>(length), OnRecord, nullptr) != ERR_BAD_ARGUMENT) Fail();
  if (NotesEnumCdBuffer(value.get(), static_cast<uint32_t>(length), nullptr, nullptr) != ERR_BAD_ARGUMENT) Fail();
  if (length < 2) {
    Walk w = NewWalk(value.get(), length, stop_at, cut);
    if (NotesEnumCdBuffer(value.get(), static_cast<uint32_t>(length), OnRecord, &w) != ERR_BAD_ARGUMENT) Fail();
    if (w.count != 0) Fail();
    return 0;
  }

  // The value with its type word.
  Walk whole = NewWalk(value.get() + 2, length - 2, stop_at, cut);
  const NotesStatus s1 = NotesEnumCdBuffer(value.get(), static_cast<uint32_t>(length), OnRecord, &whole);
  CheckEnd(whole, s1);

  // The same records without the type word, from an exact-size copy of their own.
  const size_t bare = length - 2;
  std::unique_ptr<uint8_t[]> records(new uint8_t[bare ? bare : 1]);
  if (bare) std::memcpy(records.get(), value.get() + 2, bare);
  Walk plain = NewWalk(records.get(), bare, stop_at, 0);
  const NotesStatus s2 = NotesEnumCdRecords(records.get(), static_cast<uint32_t>(bare), OnRecord, &plain);
  CheckEnd(plain, s2);
  if (s1 != s2 || whole.count != plain.count || whole.digest != plain.digest) Fail();

  // The same value inside a memory block, at an offset that is not aligned.
  DHANDLE handle = NULLHANDLE;
  const uint32_t offset = 1 + (data[0] & 7u);
  if (NotesAllocHandle(0, static_cast<uint32_t>(length + offset), &handle) == NOERROR) {
    auto* base = static_cast<uint8_t*>(NotesLockHandle(handle));
    if (base != nullptr) {
      std::memcpy(base + offset, value.get(), length);
      Walk block = NewWalk(base + offset + 2, length - 2, stop_at, 0);
      const NotesStatus s3 =
          NotesEnumCdBlock(NotesBlockRef{handle, offset}, static_cast<uint32_t>(length), OnRecord, &block);
      CheckEnd(block, s3);
      if (s3 != s1 || block.count != whole.count || block.digest != whole.digest) Fail();
      // A value said to reach past its block is refused before any record is seen.
      Walk past = NewWalk(base + offset + 2, length - 2, stop_at, 0);
      if (NotesEnumCdBlock(NotesBlockRef{handle, offset}, static_cast<uint32_t>(length + 1), OnRecord, &past) !=
              ERR_BAD_DATA ||
          past.count != 0)
        Fail();
      NotesUnlockHandle(handle);
    }
    NotesFreeHandle(handle);
  }
  return 0;
}
