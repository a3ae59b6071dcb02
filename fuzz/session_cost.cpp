// The cost of a call is bounded by the bytes it is given. The first byte picks an entry point that takes outside
// bytes (the HTML import's parse, the text and file bytes of an item, a zip archive's listing and reads); the
// memory the call holds at its peak (every allocation counted through the sanitizer's allocator hooks) must stay
// below a bound proportional to the input's size: a fixed allowance plus a factor per byte of what the entry point
// may legitimately make of a byte (1,100 for an archive whose entries inflate, about what deflate can give).
// Without the sanitizer's allocator there is nothing to count and the calls only run.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_store.h"
#include "import/htmlimport.h"
#include "media/zipstorage.h"
#include "session/itemtext.h"
#include "session/lsxsessi.h"

extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                                    void (*)(const volatile void*));
__attribute__((weak)) size_t __sanitizer_get_allocated_size(const volatile void*);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};

void OnAllocate(const volatile void*, size_t size) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  const int64_t held = g_held.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = g_peak.load();
  while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
  }
}

void OnFree(const volatile void* p) {
  if (!g_counting.load(std::memory_order_relaxed) || p == nullptr) return;
  g_held.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}

bool Hooked() {
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                             __sanitizer_get_allocated_size != nullptr &&
                             __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree) != 0;
  return hooked;
}

// The peak of the memory `work` holds beyond what was held before it, in bytes.
template <class Work>
int64_t PeakOf(Work work) {
  g_held = 0;
  g_peak = 0;
  g_counting = true;
  work();
  g_counting = false;
  return g_peak.load();
}

LSXLsiSession* Session() {
  static LSXLsiSession* session = new LSXLsiSession();
  return session;
}

void ImportHtml(const std::string& bytes) {
  htmlimport_info* info = NewHtmlImportInfo(Session());
  ParseHtmlBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), "", 1, info, nullptr);
  FreeHtmlImportInfo(info);
}

void ItemText(const uint8_t* data, size_t size, bool fileMode) {
  static fuzzkit::NoteStore* store = new fuzzkit::NoteStore("cost");
  NotesDeleteItem(store->note, "$FileData");
  size_t at = 0;
  const uint8_t* value = nullptr;
  size_t n = 0;
  while (fuzzkit::NextChunk(data, size, &at, &value, &n))
    NotesAppendItem(store->note, 0, "$FileData", TYPE_COMPOSITE, value, static_cast<DWORD>(n));
  char* buffer = nullptr;
  uint32_t length = 0;
  ExtractItemText(store->note, "$FileData", &buffer, &length, 1, fileMode ? 1 : 0, 0, 0);
  std::free(buffer);
}

void ReadZip(const uint8_t* data, size_t size) {
  zipstorage zip(nullptr);
  if (ZipLoadFromBuffer(&zip, data, static_cast<uint32_t>(size)) != 0 || ZipOpenReader(&zip) != 0) return;
  int count = 0;
  for (zipentry_info* e = ZipListEntries(&zip); e != nullptr && count < 16; e = e->next, ++count) {
    ZipReadEntry(&zip, e, 0);
    ReleaseZipEntryData(e);
  }
}

}  // namespace

// The parser itself loses a few blocks on some malformed input (inside libtidy, out of this library's reach).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libtidy.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  const uint8_t road = data[0] % 4;
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;
  const std::string text(reinterpret_cast<const char*>(bytes), length);
  int64_t perByte = 8;
  int64_t peak = 0;
  const bool counted = Hooked();
  switch (road) {
    case 0:
      if (text.find('\0') != std::string::npos) return 0;
      perByte = 1024;
      peak = PeakOf([&] { ImportHtml(text); });
      break;
    case 1:
      peak = PeakOf([&] { ItemText(bytes, length, true); });
      break;
    case 2:
      peak = PeakOf([&] { ItemText(bytes, length, false); });
      break;
    default:
      perByte = 1100;
      peak = PeakOf([&] { ReadZip(bytes, length); });
      break;
  }
  const int64_t bound = 32ll * 1024 * 1024 + perByte * static_cast<int64_t>(length);
  if (counted && peak > bound) {
    std::fprintf(stderr, "cost: road %u held %lld bytes at its peak for an input of %zu bytes (bound %lld)\n", road,
                 static_cast<long long>(peak), length, static_cast<long long>(bound));
    std::abort();
  }
  return 0;
}
