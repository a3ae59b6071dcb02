// The session's writer table (see writertable.h): stored as pointers in the session's table bytes.
#include "session/writertable.h"

#include <cstdlib>
#include <cstring>

#include "platform/records/le.h"
#include "session/lsxsessi.h"

namespace {

// Keeps heap copies of definitions as raw pointers packed into a byte array of the session's
// globals, moved in and out with memcpy. Adding appends at the count, reading is bounded by the
// count clamped to the capacity, and removing shifts the later pointers down. The setter and the
// removal use the globals unchecked, so they need a session that has them.
uint8_t* TableBytes(const LSXLsiSession* session) {
  if (session == nullptr || session->globals == nullptr) return nullptr;
  return const_cast<uint8_t*>(session->globals->writer_table);
}

}  // namespace

void SetWriterTableEntry(LSXLsiSession* session, uint32_t index, uint8_t* value) {
  std::memcpy(TableBytes(session) + index * sizeof(uint8_t*), &value, sizeof value);
}

// The removed copy is not freed here, so its pointer must be fetched beforehand. Removing index 0
// of A, B, C leaves B, C and a count of 2.
void RemoveWriterTableEntry(LSXLsiSession* session, uint32_t index) {
  uint32_t& count = session->globals->writer_table_count;
  for (uint32_t i = index; i + 1 < count; ++i) SetWriterTableEntry(session, i, WriterTableEntry(session, i + 1));
  if (count > 0) {
    SetWriterTableEntry(session, count - 1, nullptr);
    count -= 1;
  }
  while (count > 0 && WriterTableEntry(session, count - 1) == nullptr) count -= 1;
}

uint32_t WriterTableCapacity() {
  return static_cast<uint32_t>(sizeof(sessionglobals_info::writer_table) / sizeof(uint8_t*));
}

uint32_t WriterTableCount(const LSXLsiSession* session) {
  if (TableBytes(session) == nullptr) return 0;
  const uint32_t count = session->globals->writer_table_count;
  return count > WriterTableCapacity() ? WriterTableCapacity() : count;
}

uint8_t* WriterTableEntry(const LSXLsiSession* session, uint32_t index) {
  if (index >= WriterTableCount(session)) return nullptr;
  uint8_t* value = nullptr;
  std::memcpy(&value, TableBytes(session) + index * sizeof(uint8_t*), sizeof value);
  return value;
}

NotesStatus AddToWriterTable(LSXLsiSession* session, const void* definition, uint32_t length) {
  // Six bytes are needed to reach the end of the paragraph id at byte 4; the upper bound keeps the
  // length within its 16-bit field.
  if (TableBytes(session) == nullptr || definition == nullptr || length < 6 || length > 0xFFFF) {
    return ERR_BAD_ARGUMENT;
  }
  const uint32_t count = WriterTableCount(session);
  if (count >= WriterTableCapacity()) return 263;
  auto* copy = static_cast<uint8_t*>(std::malloc(length));
  if (copy == nullptr) return 263;
  std::memcpy(copy, definition, length);
  // Makes the copy's length field match its allocation, whatever the source record held there.
  le::PutU16(copy, 2, static_cast<uint16_t>(length));
  SetWriterTableEntry(session, count, copy);
  session->globals->writer_table_count = count + 1;
  return 0;
}

void ClearWriterTable(LSXLsiSession* session) {
  if (TableBytes(session) == nullptr) return;
  const uint32_t count = WriterTableCount(session);
  for (uint32_t i = 0; i < count; ++i) {
    std::free(WriterTableEntry(session, i));
    SetWriterTableEntry(session, i, nullptr);
  }
  session->globals->writer_table_count = 0;
}
