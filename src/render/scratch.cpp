/*
 * Grows a zero-terminated text in one heap block, bounded by kScratchStreamLimit. Appends and
 * formatted writes reserve room first and change the text only once that succeeds, so a failed
 * call leaves the earlier text intact. A zero-filled stream is a valid empty one, and ScratchFree
 * returns it to that state.
 */
#include "render/scratch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Room for `needed` bytes with the terminator, the block doubled up to the limit.
bool Reserve(scratchstream_info* s, uint64_t needed) {
  if (needed > kScratchStreamLimit) return false;
  if (needed <= s->capacity) return true;
  // An empty stream that needs 300 bytes starts at 256 and doubles once to 512.
  uint64_t capacity = s->capacity == 0 ? 256 : s->capacity;
  while (capacity < needed) capacity *= 2;
  if (capacity > kScratchStreamLimit) capacity = kScratchStreamLimit;
  auto* block = static_cast<char*>(std::realloc(s->data, capacity));
  if (block == nullptr) return false;
  if (s->data == nullptr) block[0] = '\0';
  s->data = block;
  s->capacity = static_cast<uint32_t>(capacity);
  return true;
}

}  // namespace

NotesStatus ScratchAppend(scratchstream_info* s, const char* text, uint32_t length) {
  if (s == nullptr || (text == nullptr && length != 0)) return ERR_BAD_ARGUMENT;
  // The sum is made in 64 bits so that it cannot wrap before the limit check; the extra byte holds
  // the terminator.
  if (!Reserve(s, uint64_t{s->length} + length + 1)) return ERR_MEMORY;
  if (length != 0) std::memmove(s->data + s->length, text, length);
  s->length += length;
  s->data[s->length] = '\0';
  return NOERROR;
}

NotesStatus ScratchAppend(scratchstream_info* s, const char* text) {
  if (text == nullptr) return NOERROR;
  // Counting stops one past the limit, which is enough for Reserve to refuse the text.
  return ScratchAppend(s, text, static_cast<uint32_t>(strnlen(text, kScratchStreamLimit + 1)));
}

NotesStatus ScratchPrintf(scratchstream_info* s, const char* format, ...) {
  if (s == nullptr || format == nullptr) return ERR_BAD_ARGUMENT;
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  NotesStatus status = ERR_MEMORY;
  if (n >= 0 && Reserve(s, uint64_t{s->length} + static_cast<uint32_t>(n) + 1)) {
    std::vsnprintf(s->data + s->length, static_cast<size_t>(n) + 1, format, again);
    s->length += static_cast<uint32_t>(n);
    status = NOERROR;
  }
  va_end(again);
  return status;
}

const char* ScratchText(const scratchstream_info* s) { return s != nullptr && s->data != nullptr ? s->data : ""; }

void ScratchClear(scratchstream_info* s) { ScratchTruncate(s, 0); }

void ScratchTruncate(scratchstream_info* s, uint32_t length) {
  // Only shortens; the block stays allocated for later appends.
  if (s == nullptr || s->data == nullptr || length >= s->length) return;
  s->length = length;
  s->data[length] = '\0';
}

void ScratchFree(scratchstream_info* s) {
  if (s == nullptr) return;
  std::free(s->data);
  *s = scratchstream_info{};
}
