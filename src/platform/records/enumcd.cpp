// Walk of the records of one rich-text value.
#include "platform/records/enumcd.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/records/cdrecords.h"

namespace {
// Checks the framing of a record list and hands each record to a callback in place, without
// looking into its body. The block and file entry points only obtain the bytes; both go through
// NotesEnumCdBuffer, which skips the type word and leaves the loop to NotesEnumCdRecords. Records
// ahead of a malformed one have already been delivered when ERR_BAD_DATA comes back.
constexpr long kMaxCdFile = 256L * 1024 * 1024;
}

extern "C" {

NotesStatus NotesEnumCdRecords(const void* records, uint32_t length, NotesCdRecordCallback callback,
                               void* context) {
  // A null pointer with length 0 is an empty list and gives NOERROR.
  if (!callback || (!records && length)) return ERR_BAD_ARGUMENT;
  const uint8_t* p = static_cast<const uint8_t*>(records);
  uint32_t remaining = length;
  // One byte left over at the end is a pad byte (or a stray byte): nothing to walk.
  while (remaining >= 2) {
    CdHeader h;
    if (!CdDecodeHeader(p, remaining, &h)) return ERR_BAD_DATA;    // header runs past the value
    if (h.length < h.header_size) return ERR_BAD_DATA;             // zero or too short: would not advance
    if (h.length > remaining) return ERR_BAD_DATA;                 // record runs past the value
    if (NotesStatus s = callback(p, h.signature, h.length, context)) return s;
    // h.length excludes the pad byte: a 7-byte record with 20 bytes left steps 8, but with exactly
    // 7 left it steps 7, so remaining cannot wrap below zero.
    const uint32_t step = h.length + ((h.length & 1u) && h.length < remaining ? 1u : 0u);
    p += step;
    remaining -= step;
  }
  return NOERROR;
}

NotesStatus NotesEnumCdBuffer(const void* value, uint32_t length, NotesCdRecordCallback callback, void* context) {
  if (!value || !callback || length < 2) return ERR_BAD_ARGUMENT;
  return NotesEnumCdRecords(static_cast<const uint8_t*>(value) + 2, length - 2, callback, context);
}

NotesStatus NotesEnumCdBlock(NotesBlockRef value, uint32_t length, NotesCdRecordCallback callback,
                             void* context) {
  if (!callback) return ERR_BAD_ARGUMENT;
  const uint32_t size = NotesHandleSize(value.pool);
  uint8_t* base = static_cast<uint8_t*>(NotesLockHandle(value.pool));
  if (!base) return ERR_INVALID_HANDLE;
  NotesStatus status;
  // Subtracting avoids a sum that could wrap. With size 100 and block 90, length 11 is refused.
  // The result goes into status so that the unlock still runs.
  if (value.block > size || length > size - value.block) status = ERR_BAD_DATA;
  else status = NotesEnumCdBuffer(base + value.block, length, callback, context);
  NotesUnlockHandle(value.pool);
  return status;
}

NotesStatus NotesEnumCdFile(const char* path, NotesCdRecordCallback callback, void* context) {
  if (!path || !*path || !callback) return ERR_BAD_ARGUMENT;
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(p.c_str(), "rb"), std::fclose);
  if (!f) return ERR_FILE_OPEN;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return ERR_IO;
  const long size = std::ftell(f.get());
  if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return ERR_IO;
  if (size > kMaxCdFile) return ERR_TOO_LARGE;
  if (size < 2) return ERR_BAD_DATA;  // not even the type word
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size ? size : 1]);
  if (!data) return ERR_MEMORY;
  if (size && std::fread(data.get(), 1, static_cast<size_t>(size), f.get()) != static_cast<size_t>(size)) return ERR_IO;
  // The buffer is freed on return, so a callback must copy whatever it keeps.
  return NotesEnumCdBuffer(data.get(), static_cast<uint32_t>(size), callback, context);
}

}  // extern "C"
