// Compound text from outside texts, line ends and documents: a discarded stream leaves the item as it was, an
// ended one replaces it by values of at most the largest value size, and when only texts and paragraphs were added
// the item's text is exactly the texts added, without their line ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_store.h"
#include "platform/compound/compound.h"
#include "session/itemtext.h"
#include "testkit/cdbuilder.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

// Every value of the item, in order (type words included).
std::vector<std::string> Values(NOTEHANDLE note, const char* name) {
  std::vector<std::string> values;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  for (NotesStatus st = NotesGetItemInfo(note, name, &item, &type, &value, &length); st == 0;
       st = NotesGetNextItemInfo(note, item, name, &item, &type, &value, &length)) {
    const auto* base = static_cast<const char*>(NotesLockHandle(value.pool));
    if (base == nullptr) Fail();
    values.emplace_back(base + value.block, length);
    NotesUnlockHandle(value.pool);
  }
  return values;
}

void Remove(std::string* text, const std::string& what) {
  if (what.empty()) return;
  for (size_t at = text->find(what); at != std::string::npos; at = text->find(what, at)) text->erase(at, what.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzkit::NoteStore* store = new fuzzkit::NoteStore("compound");
  if (size == 0 || size > 65536) return 0;
  NOTEHANDLE note = NULLHANDLE;
  if (NotesCreateNote(store->db, &note) != 0) Fail();
  NotesSetItemText(note, "Keep", "kept", 4);
  // The item as it was before the stream: a value of one text record.
  testkit::CdBuilder before;
  before.Text("before");
  const std::vector<uint8_t> beforeValue = before.Records();
  NotesAppendItem(note, 0, "Body", TYPE_COMPOSITE, beforeValue.data(), static_cast<DWORD>(beforeValue.size()));
  const std::vector<std::string> was = Values(note, "Body");
  DHANDLE compound = NULLHANDLE;
  if (NotesCompoundBegin(note, "Body", &compound) != 0) Fail();
  std::string expected;
  bool onlyText = true;
  size_t at = 1;
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  int steps = 0;
  while (at < size && steps++ < 32) {
    const uint8_t op = data[at++];
    if (!fuzzkit::NextChunk(data, size, &at, &bytes, &n)) break;
    const std::string text(reinterpret_cast<const char*>(bytes), n);
    switch (op % 3) {
      case 0: {
        const std::string lineEnd = (op & 0x80) ? std::string("|") : std::string("\r\n");
        if (NotesCompoundAddText(compound, 0, 0, text.data(), static_cast<DWORD>(text.size()),
                                 (op & 0x80) ? lineEnd.c_str() : nullptr, 0, nullptr) == 0) {
          std::string added = text;
          Remove(&added, lineEnd);
          expected += added;
        } else {
          onlyText = false;
        }
        break;
      }
      case 1:
        if (NotesCompoundAddParagraph(compound, 0, 0, text.data(), static_cast<DWORD>(text.size()), nullptr) == 0) {
          std::string added = text;
          Remove(&added, "\r\n");
          expected += added;
        } else {
          onlyText = false;
        }
        break;
      default: {
        // A document whose "Body" holds the chunk's bytes as its records.
        NOTEHANDLE document = NULLHANDLE;
        if (NotesCreateNote(store->db, &document) != 0) Fail();
        NotesAppendItem(document, 0, "Body", TYPE_COMPOSITE, bytes, static_cast<DWORD>(n));
        NotesCompoundAddNote(compound, document, NULLHANDLE, 0);
        NotesCloseNote(document);
        onlyText = false;
        break;
      }
    }
  }
  if (data[0] & 1) {
    if (NotesCompoundDiscard(compound) != 0) Fail();
    if (Values(note, "Body") != was) Fail();
  } else if (NotesCompoundEnd(compound) == 0) {
    const std::vector<std::string> values = Values(note, "Body");
    for (const std::string& v : values)
      if (v.size() > kCompoundMaxValue) Fail();
    if (onlyText) {
      char* buffer = nullptr;
      uint32_t length = 0;
      if (ExtractItemText(note, "Body", &buffer, &length, 0, 0, 0, 0) != 0) Fail();
      const std::string got = buffer != nullptr ? std::string(buffer, length) : std::string();
      std::free(buffer);
      if (got != expected) Fail();
    }
  }
  char kept[8] = {};
  if (NotesGetItemText(note, "Keep", kept, sizeof kept) != 4 || std::strcmp(kept, "kept") != 0) Fail();
  NotesCloseNote(note);
  return 0;
}
