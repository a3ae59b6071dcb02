// The text and file bytes of an item (ExtractItemText) from outside values: what it hands back is never more than
// the bytes of the values it was given (a file header's declared size is only a limit), always terminated after
// its length, in every mode and flag; a call that fails or finds no such item leaves the caller's buffer and length
// as they were, and a buffer already large enough is the one filled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_store.h"
#include "session/itemtext.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzkit::NoteStore* store = new fuzzkit::NoteStore("itemtext");
  if (size == 0 || size > (1u << 18)) return 0;
  const uint8_t flags = data[0];
  NOTEHANDLE note = store->note;
  NotesDeleteItem(note, "$FileData");
  size_t at = 1, given = 0;
  const uint8_t* value = nullptr;
  size_t n = 0;
  while (fuzzkit::NextChunk(data, size, &at, &value, &n)) {
    NotesAppendItem(note, 0, "$FileData", TYPE_COMPOSITE, value, static_cast<DWORD>(n));
    given += n;
  }
  const int32_t paragraphs = flags & 1, fileMode = (flags >> 1) & 1, flatten = (flags >> 2) & 1,
                strip = (flags >> 3) & 1;
  char* buffer = nullptr;
  uint32_t length = 0;
  const NotesStatus st = ExtractItemText(note, "$FileData", &buffer, &length, paragraphs, fileMode, flatten, strip);
  if (st == 0 && buffer != nullptr) {
    if (length > given || buffer[length] != '\0') Fail();
    // Again into that buffer, now large enough: the same bytes, in the same buffer.
    char* same = buffer;
    uint32_t room = length;
    const std::string first(buffer, length);
    if (ExtractItemText(note, "$FileData", &buffer, &room, paragraphs, fileMode, flatten, strip) != 0) Fail();
    if (room != length || std::string(buffer, room) != first) Fail();
    if (!flatten && !strip && buffer != same) Fail();  // (the flags shorten the text below what is measured)
  } else if (st == 0 && given > 0 && length != 0) {
    Fail();
  }
  std::free(buffer);
  // An item of another type, and no item at all: the caller's buffer and length stay.
  NotesDeleteItem(note, "$FileData");
  if (size > 1) NotesAppendItem(note, 0, "$FileData", TYPE_TEXT, data + 1, static_cast<DWORD>(size - 1));
  char* untouched = reinterpret_cast<char*>(0x10);
  uint32_t kept = 77;
  const NotesStatus other = ExtractItemText(note, "$FileData", &untouched, &kept, paragraphs, fileMode, flatten, strip);
  if (untouched != reinterpret_cast<char*>(0x10) || kept != 77 || (size > 1 && other != 257)) Fail();
  NotesDeleteItem(note, "$FileData");
  return 0;
}
