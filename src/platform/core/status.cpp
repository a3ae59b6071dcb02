// Status numbers and their texts.
#include "platform/core/status.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace zelto_platform {
namespace {

// Maps status numbers to text pointers for NotesErrorText, which first asks the module text
// provider for a non-zero module and otherwise looks here. The constructor fills in the core
// texts, and RegisterStatusText adds to them or replaces them later. The mutex guards the map,
// since registration and lookup may run on different threads.
struct StatusTable {
  std::mutex mutex;
  std::map<NotesStatus, const char*> texts;
  StatusTable() {
    texts = {
        {NOERROR, "No error"},
        {ERR_FILE_OPEN, "File cannot be opened"},
        {ERR_MEMORY, "Insufficient memory"},
        {ERR_FILE_STAT, "Cannot read the file's status"},
        {ERR_ITEM_NOT_FOUND, "Item not found"},
        {ERR_EM_CONTINUE, "Continue with the operation"},
        {ERR_NOT_FOUND, "Entry not found"},
        {ERR_CONVERTER_TRANSPARENCY, "The graphic converter does not accept a transparency table"},
        {ERR_ENUM_END, "No more records"},
        {ERR_EM_HANDLED, "The operation was handled by an add-in"},
        {ERR_INVALID_HANDLE, "Invalid handle"},
        {ERR_BAD_ARGUMENT, "Invalid argument"},
        {ERR_BAD_PATH, "Invalid file path"},
        {ERR_DB_NOT_FOUND, "Database not found"},
        {ERR_DB_EXISTS, "Database already exists"},
        {ERR_NOTE_NOT_FOUND, "Note not found"},
        {ERR_NOTE_DELETED, "Note has been deleted"},
        {ERR_STORE, "Note store error"},
        {ERR_STORE_BUSY, "Note store is busy"},
        {ERR_INI_WRITE, "Cannot write notes.ini"},
        {ERR_TOO_LARGE, "Value is too large"},
        {ERR_BAD_DATA, "Damaged data"},
        {ERR_BUFFER_SMALL, "Buffer is too small"},
        {ERR_FORMULA_SYNTAX, "Formula syntax error"},
        {ERR_FORMULA_EVAL, "Formula evaluation error"},
        {ERR_NOT_SUPPORTED, "Operation not supported"},
        {ERR_READ_ONLY, "Database is read-only"},
        {ERR_CHARSET, "Unsupported character set"},
        {ERR_VIEW_NOT_FOUND, "View not found"},
        {ERR_OBJECT_NOT_FOUND, "Object not found"},
        {ERR_IO, "File read or write error"},
        {ERR_BAD_NAME, "Invalid name"},
        {ERR_HANDLES_EXHAUSTED, "No more handles"},
        {ERR_STRUCT_TYPE, "Unknown structure type"},
        {ERR_HANDLE_LOCKED, "Memory block is locked"},
        {ERR_FORMULA_LIMIT, "Formula went past its memory or step budget"},
        {265, "A rich text record of 64 KB or more"},
    };
  }
};

StatusTable& Table() {
  // Built on the first call, so a registration made during another file's static initialisation
  // already finds the core texts in place.
  static StatusTable table;
  return table;
}

std::atomic<ModuleTextProvider> g_provider{nullptr};

}  // namespace

void RegisterStatusText(NotesStatus error, const char* text) {
  // A null text is ignored, which keeps StatusText's promise never to return null.
  if (text == nullptr) return;
  StatusTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // The masked number is the key, as in StatusText's lookup: 0x4109 and 0x0109 both reach entry
  // 265.
  t.texts[ErrorNumber(error)] = text;
}

const char* StatusText(NotesStatus error) {
  StatusTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.texts.find(ErrorNumber(error));
  // The pointer stays usable after the lock is released, because replacing an entry swaps the
  // map's pointer and leaves the old characters alone.
  return it == t.texts.end() ? "Unknown error" : it->second;
}

void SetModuleTextProvider(ModuleTextProvider provider) { g_provider.store(provider); }

}  // namespace zelto_platform

extern "C" PLATFORM_API uint16_t NotesErrorText(uint32_t module, NotesStatus error, char* buffer, uint16_t size) {
  // A zero size must stop here: size - 1 would be -1 below, and the cast would turn it into a huge
  // limit.
  if (buffer == nullptr || size == 0) return 0;
  const char* text = nullptr;
  if (module != 0) {
    zelto_platform::ModuleTextProvider provider = zelto_platform::g_provider.load();
    // Runs without the table's mutex, so a provider may itself call RegisterStatusText or
    // StatusText.
    if (provider != nullptr) text = provider(module, ErrorNumber(error));
  }
  // Reached for module 0, with no provider set, or when the provider has no text.
  if (text == nullptr) text = zelto_platform::StatusText(error);
  size_t len = std::strlen(text);
  // Keeps one byte for the terminator: "No error" with size 8 gives "No erro" and returns 7; size
  // 1 gives an empty string and 0.
  if (len > static_cast<size_t>(size - 1)) len = size - 1;
  std::memcpy(buffer, text, len);
  buffer[len] = '\0';
  return static_cast<uint16_t>(len);
}
