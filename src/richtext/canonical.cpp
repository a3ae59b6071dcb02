// Folder richtext/: the rich-text item, its record list, loader and writer, font and paragraph specs, note and
// database access, and the writers' part of an editing run (editrun.h). It may use session/ and platform/; its
// designed calls up to the chunk engine go through its hook table (hooks.h).
//
// Stored (canonical) and host forms of CD records (see canonical.h).
#include "richtext/canonical.h"

#include <cstring>

#include "platform/ods/ods.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/rtitemi.h"

namespace {

constexpr const char* kLabel = "canonical";

constexpr uint16_t kSigImageHeader2 = 0x52;
constexpr uint16_t kSigPabDefinition = 0xFF82;
constexpr uint16_t kLinkStructType = 631;
constexpr uint16_t kLinkFixedSize = 26;

// One variable part after a fixed part: a structure converted by its type, or raw bytes.
struct Part {
  uint16_t type;   // structure type; kRaw for raw bytes
  uint32_t size;   // host bytes (structures: one structure; raw: the byte count)
};
constexpr uint16_t kRaw = 0xFFFF;
constexpr int kMaxParts = 12;

struct Layout {
  uint16_t struct_type = 0;  // type of the fixed part (0x52: none, see below)
  uint16_t host = 0;         // host size of the fixed part
  uint16_t canon = 0;        // stored size of the fixed part
  int count = 0;
  Part parts[kMaxParts]{};
  uint32_t extra = 0;        // host bytes of the variable parts
};

bool AddPart(Layout* l, uint16_t type, uint32_t size) {
  if (l->count >= kMaxParts) return false;
  l->parts[l->count++] = Part{type, size};
  l->extra += size;
  return true;
}

// The variable parts of a record whose fixed part (host form) is at `fixed`, `length` bytes long in all.
// False when the parts would reach past the record: the record is then copied unchanged.
bool VariableParts(uint16_t signature, const uint8_t* fixed, uint32_t length, Layout* l) {
  const uint32_t room = length - l->host;  // length >= host checked by the caller
  if (signature == kSigPabDefinition) {
    // Six margin words, then two 32-bit words, each only when the record holds it.
    uint32_t left = room;
    if (left >= 12) {
      for (int i = 0; i < 6; ++i) AddPart(l, ODS_WORD, 2);
      left -= 12;
      if (left >= 4) {
        AddPart(l, ODS_DWORD, 4);
        left -= 4;
        if (left >= 4) AddPart(l, ODS_DWORD, 4);
      }
    }
    return true;
  }
  const CdSignatureInfo* info = CdFindSignature(signature);
  if (info == nullptr || info->ods_type != kLinkStructType || l->host != kLinkFixedSize) return true;
  const uint16_t kind = le::U16(fixed, 8);
  const uint32_t flags = le::U32(fixed, 4);
  const uint16_t last = le::U16(fixed, 12);
  AddPart(l, kRaw, le::U16(fixed, 14));
  AddPart(l, kRaw, le::U16(fixed, 16));
  switch (kind) {
    case 1:
    case 5:
      AddPart(l, kRaw, last);
      break;
    case 2:
      if (flags & 0x0002u) AddPart(l, ODS_NOTELINK, sizeof(NOTELINK));
      else AddPart(l, ODS_WORD, 2);
      AddPart(l, kRaw, last);
      break;
    case 3:
      AddPart(l, ODS_TIMEDATE, sizeof(TIMEDATE));
      AddPart(l, kRaw, last);
      break;
    default:
      break;
  }
  return l->extra <= room;
}

// Fixed-part sizes of a known signature. False for an unknown signature, for 0xFF87/0xFF88 (no host size), and
// for a record shorter than its fixed part in either form: those records are copied unchanged.
bool FixedLayout(uint16_t signature, uint32_t length, Layout* l) {
  const CdSignatureInfo* info = CdFindSignature(signature);
  if (info == nullptr || info->host_size == 0) return false;
  l->struct_type = info->ods_type;
  l->host = ZeltoRTItem::NonCanonicalLength(signature, static_cast<uint16_t>(length));
  l->canon = ZeltoRTItem::CanonicalLength(signature, static_cast<uint16_t>(length));
  if (l->canon == 0 || length < l->host || length < l->canon) return false;
  return true;
}

uint8_t* TakeBuffer(LSXLsiSession* session, memblock_info** block, uint8_t** data) {
  if (*data != nullptr) return *data;
  memblock_info* b = AllocTrackedBlock(session, __LINE__, kLabel, kConvertBufferSize, 0);
  if (b == nullptr || b->data == nullptr) return nullptr;
  *block = b;
  *data = static_cast<uint8_t*>(b->data);
  return *data;
}

// Converts the fixed part of a 0x52 record: two 16-bit words and four 32-bit words.
NotesStatus ReadImageHeader2(const uint8_t** from, uint8_t* to) {
  NotesStatus s = NotesOdsRead(from, ODS_WORD, to, 2);
  if (s == 0) s = NotesOdsRead(from, ODS_DWORD, to + 4, 4);
  return s;
}
NotesStatus WriteImageHeader2(const uint8_t* from, uint8_t** to) {
  NotesStatus s = NotesOdsWrite(ODS_WORD, from, to, 2);
  if (s == 0) s = NotesOdsWrite(ODS_DWORD, from + 4, to, 4);
  return s;
}

}  // namespace

void SetRecordLengthField(uint8_t* record, uint16_t signature, uint32_t length) {
  if (record == nullptr) return;
  CdSetLength(record, CdFormOf(signature), length);
}

uint16_t ZeltoRTItem::CanonicalLength(uint16_t signature, uint16_t recordLength) {
  if (signature == kSigImageHeader2) return static_cast<uint16_t>(2 * NotesOdsLength(ODS_WORD) + 4 * NotesOdsLength(ODS_DWORD));
  const CdSignatureInfo* info = CdFindSignature(signature);
  if (info == nullptr) return recordLength;
  return NotesOdsLength(info->ods_type);
}

uint16_t ZeltoRTItem::NonCanonicalLength(uint16_t signature, uint16_t recordLength) {
  const CdSignatureInfo* info = CdFindSignature(signature);
  if (info == nullptr || info->host_size == 0) return recordLength;
  return info->host_size;
}

uint8_t* ZeltoRTItem::ConvertFromCanonicalData(const void* record, uint16_t signature, uint32_t* length) {
  if (length == nullptr || *length > kConvertMaxLength || state == nullptr) return nullptr;
  uint8_t* out = TakeBuffer(session, &state->conversion_block1, &state->conversion_data1);
  if (out == nullptr) return nullptr;
  const uint32_t size = *length;
  if (record == nullptr) return size == 0 ? out : nullptr;
  const auto* in = static_cast<const uint8_t*>(record);

  Layout l;
  if (!FixedLayout(signature, size, &l)) {
    std::memmove(out, in, size);
    return out;
  }
  const uint8_t* read = in;
  NotesStatus s = signature == kSigImageHeader2 ? ReadImageHeader2(&read, out)
                                                : NotesOdsRead(&read, l.struct_type, out, 1);
  if (s != 0 || !VariableParts(signature, out, size, &l)) {
    std::memmove(out, in, size);
    return out;
  }
  uint8_t* write = out + l.host;
  for (int i = 0; i < l.count; ++i) {
    const Part& p = l.parts[i];
    if (p.type == kRaw) {
      std::memcpy(write, read, p.size);
      read += p.size;
    } else if (NotesOdsRead(&read, p.type, write, 1) != 0) {
      std::memmove(out, in, size);
      return out;
    }
    write += p.size;
  }
  if (l.canon + l.extra < size) std::memcpy(out + l.host + l.extra, read, size - l.canon - l.extra);
  if (l.host != l.canon) {
    *length = size + l.host - l.canon;
    SetRecordLengthField(out, signature, *length);
  }
  return out;
}

uint8_t* ZeltoRTItem::ConvertToCanonicalData(const void* record, uint16_t signature, uint32_t* length) {
  if (length == nullptr || *length > kConvertMaxLength || state == nullptr) return nullptr;
  uint8_t* out = TakeBuffer(session, &state->conversion_block1, &state->conversion_data1);
  uint8_t* copy = TakeBuffer(session, &state->conversion_block2, &state->conversion_data2);
  if (out == nullptr || copy == nullptr) return nullptr;
  const uint32_t size = *length;
  if (record == nullptr) return size == 0 ? out : nullptr;
  std::memmove(copy, record, size);

  Layout l;
  if (!FixedLayout(signature, size, &l) || !VariableParts(signature, copy, size, &l)) {
    std::memcpy(out, copy, size);
    return out;
  }
  uint32_t newLength = size;
  if (l.host != l.canon) {
    newLength = size + l.canon - l.host;
    SetRecordLengthField(copy, signature, newLength);
  }
  uint8_t* write = out;
  NotesStatus s = signature == kSigImageHeader2 ? WriteImageHeader2(copy, &write)
                                                : NotesOdsWrite(l.struct_type, copy, &write, 1);
  if (s != 0) {
    std::memcpy(out, record, size);
    return out;
  }
  const uint8_t* read = copy + l.host;
  for (int i = 0; i < l.count; ++i) {
    const Part& p = l.parts[i];
    if (p.type == kRaw) {
      std::memcpy(write, read, p.size);
      write += p.size;
    } else if (NotesOdsWrite(p.type, read, &write, 1) != 0) {
      std::memcpy(out, record, size);
      return out;
    }
    read += p.size;
  }
  if (l.host + l.extra < size) std::memcpy(write, copy + l.host + l.extra, size - l.host - l.extra);
  *length = newLength;
  return out;
}
