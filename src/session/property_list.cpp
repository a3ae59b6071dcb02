// List joiners: platform text lists and UNID lists as one separated text.
#include <cstdio>
#include <cstring>

#include "platform/records/le.h"
#include "platform/store/store.h"
#include "session/property.h"
#include "session/textutil.h"

// Joins counted lists into one separated text within a caller's buffer. JoinTextListStatus copies
// the entries and JoinTextListTranslatedStatus converts each one, handing over to the former when
// a character set is 0. Both write a separator behind every entry they take and remove the last
// one at the end; a lack of room ends the loop with status 0, so only the joined count reveals a
// shortened list. JoinTextList and JoinTextListTranslated fold status and length into one number.
// FormatUNIDList instead puts the separator before each entry but the first.
NotesStatus JoinTextListStatus(const void* list, char* buffer, const char* separator, uint16_t size,
                               uint16_t* length, uint16_t* joined) {
  if (joined) *joined = 0;
  if (length) *length = 0;
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (!list) return 0;
  const uint16_t count = le::U16(list);
  if (count == 0) return 0;
  if (!separator) separator = ";";
  // An empty separator joins with its terminating NUL byte.
  size_t separatorLength = std::strlen(separator);
  if (separatorLength == 0) separatorLength = 1;
  if (separatorLength > size) return 0;
  // Keeps room for the separator behind each entry; the last separator's place then takes the
  // terminator. With ";" and size 6 the limit is 5, so "ab" and "cd" just fit as "ab;cd" plus NUL.
  // With size 5 the limit is 4 and only "ab" is kept.
  const size_t limit = size - separatorLength;

  size_t used = 0;
  for (uint16_t i = 0; i < count; ++i) {
    char* text = nullptr;
    WORD textLength = 0;
    const NotesStatus status = NotesGetListText(list, 0, i, &text, &textLength);
    // length is still 0 here, though the buffer may already hold earlier entries; its content
    // counts only when the status is 0.
    if (status) return ErrorNumber(status);
    if (used + textLength > limit) break;
    if (textLength) std::memcpy(buffer + used, text, textLength);
    used += textLength;
    std::memcpy(buffer + used, separator, separatorLength);
    used += separatorLength;
    if (joined) ++*joined;
  }
  // A single empty entry leaves nothing but its separator and gives the empty text. Two empty
  // entries give one separator.
  if (used > separatorLength) {
    used -= separatorLength;
    buffer[used] = '\0';
  } else {
    used = 0;
    buffer[0] = '\0';
  }
  if (length) *length = static_cast<uint16_t>(used);
  return 0;
}

uint16_t JoinTextList(const void* list, char* buffer, const char* separator, uint16_t size) {
  uint16_t length = 0;
  const NotesStatus status = JoinTextListStatus(list, buffer, separator, size, &length);
  return status ? status : length;
}

uint32_t FormatUNIDList(const void* list, char* buffer, const char* separator, uint32_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (!list) return 0;
  if (!separator) separator = ",";
  const size_t separatorLength = std::strlen(separator);
  const uint16_t count = le::U16(list);
  const auto* unids = static_cast<const uint8_t*>(list) + 2;
  size_t used = 0;
  for (uint16_t i = 0; i < count; ++i) {
    // A UNID is written only with room for it, the separator before it and the terminator.
    const size_t before = i ? separatorLength : 0;
    // Two UNIDs with "," need 32 + 1 + 32 + 1 = 66 bytes; with size 65 only the first is written.
    if (used + before + 32 + 1 > size) break;
    std::memcpy(buffer + used, separator, before);
    used += before;
    const uint8_t* unid = unids + static_cast<size_t>(i) * 16;
    // Each 8-byte half is stored with its low 32 bits first, so the words are printed in the order
    // 4, 0, 12, 8. The limit 33 includes a NUL that the next separator or UNID overwrites.
    std::snprintf(buffer + used, 33, "%08X%08X%08X%08X", le::U32(unid, 4), le::U32(unid, 0), le::U32(unid, 12),
                  le::U32(unid, 8));
    used += 32;
  }
  buffer[used] = '\0';
  return static_cast<uint32_t>(used);
}

NotesStatus JoinTextListTranslatedStatus(const void* list, char* buffer, const char* separator, uint16_t size,
                                         uint32_t outputInfo, uint32_t lmbcsInfo, uint16_t* length,
                                         uint16_t* joined) {
  if (!outputInfo || !lmbcsInfo) return JoinTextListStatus(list, buffer, separator, size, length, joined);
  if (joined) *joined = 0;
  if (length) *length = 0;
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (!list) return 0;
  const uint16_t count = le::U16(list);
  if (count == 0) return 0;
  if (!separator) separator = ";";
  const size_t separatorLength = std::strlen(separator);
  // Room kept for the separator, or for the terminator when the separator is empty.
  const size_t reserve = separatorLength ? separatorLength : 1;
  if (reserve > size) return 0;
  const size_t limit = size - reserve;

  size_t used = 0;
  for (uint16_t i = 0; i < count; ++i) {
    char* text = nullptr;
    WORD textLength = 0;
    const NotesStatus status = NotesGetListText(list, 0, i, &text, &textLength);
    if (status) return ErrorNumber(status);
    uint16_t measured = textLength;
    if (textLength && NotesCharBytes(lmbcsInfo, text, textLength, kTextNulTerminated, &measured) != 0)
      measured = textLength;
    // Also guards the subtraction below: with size 10 and ";" the limit is 9, and a 9-byte entry
    // leaves used at 10, where limit - used would wrap to a huge bound.
    if (used + measured > limit) break;
    uint32_t written = 0;
    // An empty entry skips the translation but still gets its separator and is counted.
    if (textLength &&
        TranslateLmbcsBounded(lmbcsInfo, outputInfo, reinterpret_cast<const uint8_t*>(text), textLength,
                              reinterpret_cast<uint8_t*>(buffer + used), static_cast<uint32_t>(limit - used),
                              &written) != 0)
      break;  // the translated entry does not fit: it is left out whole
    // Translation can change the length, so the bytes actually written count, not the measured
    // ones.
    used += written;
    // An empty separator adds nothing here, so the entries run together; JoinTextListStatus puts a
    // NUL byte between them.
    std::memcpy(buffer + used, separator, separatorLength);
    used += separatorLength;
    if (joined) ++*joined;
  }
  if (used > separatorLength) {
    used -= separatorLength;
  } else {
    used = 0;
  }
  buffer[used] = '\0';
  if (length) *length = static_cast<uint16_t>(used);
  return 0;
}

uint16_t JoinTextListTranslated(const void* list, char* buffer, const char* separator, uint16_t size,
                                uint32_t outputInfo, uint32_t lmbcsInfo) {
  uint16_t length = 0;
  const NotesStatus status =
      JoinTextListTranslatedStatus(list, buffer, separator, size, outputInfo, lmbcsInfo, &length);
  return status ? status : length;
}
