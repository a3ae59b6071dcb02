// The link-matching family of the editing engine over records from outside bytes: link matching with each of
// its sub-actions and match modes (keys from a fixed key table of the session), wiki matching and the HTML value
// read, each over a record list cut from the input. Every node holds only the bytes it really has, as the loader
// guarantees; the engine must stay inside them, keep the keyword buffer bounded and leave no bracket held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_item.h"
#include "chunk/linkmatch.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"

namespace {

constexpr uint16_t kSubActions[] = {2386, 2801, 2802, 2803, 2804, 2805, 2806};
constexpr const char* kKeys[] = {"Home", "anti", "ab", "x1", "Zeta zeta", "((Home))", "a"};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

// The session's key table: one list of the keys above, note ids 1 to n. Kept for the whole process.
linkmatch_info* KeyTable(LSXLsiSession* session) {
  static linkmatch_info* table = nullptr;
  if (table != nullptr) return table;
  table = new linkmatch_info{};
  table->session = session;
  size_t text = 0;
  for (const char* k : kKeys) text += std::strlen(k);
  void* list = nullptr;
  WORD size = 0;
  if (NotesAllocTextList(kKeyCount, static_cast<WORD>(text), 1, &table->key_lists[0], &list, &size) != 0) return table;
  auto* p = static_cast<uint8_t*>(list);
  size_t at = 4 + 2 * kKeyCount;
  for (int i = 0; i < kKeyCount; ++i) {
    const size_t n = std::strlen(kKeys[i]);
    le::PutU16(p, 4 + 2 * static_cast<size_t>(i), static_cast<uint16_t>(n));
    std::memcpy(p + at, kKeys[i], n);
    at += n;
  }
  NotesUnlockHandle(table->key_lists[0]);
  NotesAllocHandle(kMemBlockType, kDocTableBytes, &table->doc_table_handle);
  table->doc_table = static_cast<NOTEID*>(NotesLockHandle(table->doc_table_handle));
  static uint32_t used[kKeyCount];
  static char letters[kMaxKeys];
  table->used = used;
  table->first_letters = letters;
  for (int i = 0; i < kKeyCount; ++i) {
    if (table->doc_table != nullptr) table->doc_table[i] = static_cast<NOTEID>(i + 1);
    const char c = kKeys[i][0];
    letters[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : (c >= 'a' && c <= 'z' ? c : 0);
  }
  table->key_count = kKeyCount;
  table->shortest = 1;
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LSXLsiSession* session = new LSXLsiSession();
  static char keywords[kSegmentBufferSize];
  if (size < 3) return 0;
  linkmatch_info* table = KeyTable(session);
  std::memset(table->used, 0, sizeof(uint32_t) * kKeyCount);
  table->match_mode = static_cast<uint16_t>(1 + data[1] % 4);
  table->single_match = data[1] & 0x10 ? 1 : 0;
  table->replace_extra = data[1] & 0x20 ? 1 : 0;
  session->globals->linkmatch = table;

  ZeltoRTItem* item = fuzzkit::CachedItem(session, data, size, 3, "fuzzlink");

  ZeltoRTChunk* chunk = item->DefineChunk("Everything");
  if (chunk != nullptr) {
    item->state->container_mode = kContainerMimeInPlace;
    const char* options = (data[2] & 1) ? "WikiDelimiters=[[]] Separator=';'" : nullptr;
    session->globals->current_options = options;
    switch (data[2] % 4) {
      case 0: case 1: {
        keywords[0] = '\0';
        const uint16_t sub = kSubActions[data[0] % (sizeof kSubActions / sizeof kSubActions[0])];
        for (int pass = 0; pass < 3; ++pass) {
          chunk->state->linkmatch_pass = 0;
          chunk->AlterRichText(2386, sub, 0, 0, 0, nullptr, sub == 2804 ? keywords : nullptr, nullptr, nullptr);
          if (chunk->state->linkmatch_pass == 0) break;
        }
        if (strnlen(keywords, sizeof keywords) >= sizeof keywords) std::abort();  // the buffer stays terminated
        break;
      }
      case 2: {
        char tag[] = "wiki2";
        chunk->AlterRichText(2816, 2816, 0, 0, 0, "Titles", (data[0] & 1) ? tag : nullptr, nullptr, nullptr);
        break;
      }
      default:
        chunk->AlterRichText(2421, 1 + data[0] % 6, 0, 0, 0, "Title", nullptr, nullptr, nullptr);
        break;
    }
    session->globals->current_options = nullptr;
  }
  session->globals->linkmatch = nullptr;
  delete item;
  return 0;
}
