// The HTML parser's library is loaded when the first HTML is parsed, not when a program starts. The parser's
// functions the import calls are defined here (hidden inside the library) and call the loaded library's own. When
// the library cannot be loaded they answer as the parser answers a failure: no document (the import then fails
// with its status), no node, nothing counted or set.
//
// Creating a document makes the parser pick the language of its messages, unless one was set before: it then
// sets the whole process's locale from the environment (setlocale(LC_ALL, "")), which would give every thread of
// the program the environment's decimal comma for as long as it lasted. The import drops the parser's messages, so
// before its first document it sets their language itself ("en", the parser's own), and the parser never touches
// the locale. A program that set the parser's language itself keeps it.
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "platform/kernel/loadlib.h"

namespace {

#define ZELTO_TIDY_FUNCTIONS(X)                                                                                    \
  X(tidyAttrFirst) X(tidyAttrName) X(tidyAttrNext) X(tidyAttrValue) X(tidyBufFree) X(tidyBufInit)                 \
  X(tidyCleanAndRepair) X(tidyCreateWithAllocator) X(tidyErrorCount) X(tidyGetChild) X(tidyGetNext)                \
  X(tidyGetRoot) X(tidyInitSource) X(tidyNodeColumn) X(tidyNodeGetId) X(tidyNodeGetName) X(tidyNodeGetText)       \
  X(tidyNodeGetType) X(tidyNodeGetValue) X(tidyNodeLine) X(tidyOptGetIdForName) X(tidyOptSetValue)              \
  X(tidyParseSource) X(tidyRelease) X(tidySetLanguage) X(tidySetReportFilter) X(tidyWarningCount)
struct TidyFunctions {
  ZELTO_TIDY_FUNCTIONS(ZELTO_LOADED_POINTER)
};

const TidyFunctions* Library() {
  static const char* const names[] = {ZELTO_TIDY_FUNCTIONS(ZELTO_LOADED_NAME)};
  static const TidyFunctions* loaded = zelto_platform::LoadFunctions<TidyFunctions>(ZELTO_TIDY_SONAME, names);
  return loaded;
}

}  // namespace

// Each function: the loaded one's answer, or `failure` when the library is missing.
#define ZELTO_TIDY_HIDDEN __attribute__((visibility("hidden")))
#define ZELTO_TIDY_FORWARD(result, name, params, args, failure)      \
  ZELTO_TIDY_HIDDEN result TIDY_CALL name params {                   \
    const TidyFunctions* lib = Library();                            \
    return lib != nullptr ? lib->name args : failure;                \
  }

extern "C" {
ZELTO_TIDY_FORWARD(void, tidyRelease, (TidyDoc doc), (doc), void())
ZELTO_TIDY_FORWARD(TidyOptionId, tidyOptGetIdForName, (ctmbstr name), (name), N_TIDY_OPTIONS)
ZELTO_TIDY_FORWARD(Bool, tidyOptSetValue, (TidyDoc doc, TidyOptionId id, ctmbstr value), (doc, id, value), no)
ZELTO_TIDY_FORWARD(Bool, tidySetReportFilter, (TidyDoc doc, TidyReportFilter filter), (doc, filter), no)
ZELTO_TIDY_FORWARD(Bool, tidyInitSource,
                   (TidyInputSource * source, void* data, TidyGetByteFunc get, TidyUngetByteFunc unget,
                    TidyEOFFunc eof),
                   (source, data, get, unget, eof), no)
ZELTO_TIDY_FORWARD(int, tidyParseSource, (TidyDoc doc, TidyInputSource* source), (doc, source), -1)
ZELTO_TIDY_FORWARD(int, tidyCleanAndRepair, (TidyDoc doc), (doc), -1)
ZELTO_TIDY_FORWARD(uint, tidyErrorCount, (TidyDoc doc), (doc), 0)
ZELTO_TIDY_FORWARD(uint, tidyWarningCount, (TidyDoc doc), (doc), 0)
ZELTO_TIDY_FORWARD(TidyNode, tidyGetRoot, (TidyDoc doc), (doc), nullptr)
ZELTO_TIDY_FORWARD(TidyNode, tidyGetChild, (TidyNode node), (node), nullptr)
ZELTO_TIDY_FORWARD(TidyNode, tidyGetNext, (TidyNode node), (node), nullptr)
ZELTO_TIDY_FORWARD(TidyTagId, tidyNodeGetId, (TidyNode node), (node), TidyTag_UNKNOWN)
ZELTO_TIDY_FORWARD(ctmbstr, tidyNodeGetName, (TidyNode node), (node), nullptr)
ZELTO_TIDY_FORWARD(TidyNodeType, tidyNodeGetType, (TidyNode node), (node), TidyNode_Root)
ZELTO_TIDY_FORWARD(uint, tidyNodeLine, (TidyNode node), (node), 0)
ZELTO_TIDY_FORWARD(uint, tidyNodeColumn, (TidyNode node), (node), 0)
ZELTO_TIDY_FORWARD(Bool, tidyNodeGetText, (TidyDoc doc, TidyNode node, TidyBuffer* buffer), (doc, node, buffer), no)
ZELTO_TIDY_FORWARD(Bool, tidyNodeGetValue, (TidyDoc doc, TidyNode node, TidyBuffer* buffer), (doc, node, buffer), no)
ZELTO_TIDY_FORWARD(TidyAttr, tidyAttrFirst, (TidyNode node), (node), nullptr)
ZELTO_TIDY_FORWARD(TidyAttr, tidyAttrNext, (TidyAttr attr), (attr), nullptr)
ZELTO_TIDY_FORWARD(ctmbstr, tidyAttrName, (TidyAttr attr), (attr), nullptr)
ZELTO_TIDY_FORWARD(ctmbstr, tidyAttrValue, (TidyAttr attr), (attr), nullptr)
ZELTO_TIDY_FORWARD(void, tidyBufFree, (TidyBuffer * buffer), (buffer), void())

// The parser's messages in its own language, set once before the first document, unless the program set one: the
// parser's answer to "was a language set?" is not among its public functions, so it is asked only where the
// loaded library has it.
void SetMessageLanguage(const TidyFunctions* lib) {
  static std::once_flag once;
  std::call_once(once, [lib] {
    using SetByUser = Bool (*)();
    SetByUser setByUser = nullptr;
    if (void* library = dlopen(ZELTO_TIDY_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD); library != nullptr) {
      setByUser = reinterpret_cast<SetByUser>(dlsym(library, "prvTidytidyGetLanguageSetByUser"));
      dlclose(library);  // only the count taken by this look-up: the library stays loaded
    }
    if (setByUser == nullptr || setByUser() == no) lib->tidySetLanguage("en");
  });
}

ZELTO_TIDY_HIDDEN TidyDoc TIDY_CALL tidyCreateWithAllocator(TidyAllocator* allocator) {
  const TidyFunctions* lib = Library();
  if (lib == nullptr) return nullptr;
  SetMessageLanguage(lib);
  // The parser fills tables it shares among its documents while it creates one: one creation at a time.
  static std::mutex creating;
  const std::lock_guard<std::mutex> hold(creating);
  return lib->tidyCreateWithAllocator(allocator);
}

// An empty buffer even without the library, so that freeing it later is harmless.
ZELTO_TIDY_HIDDEN void TIDY_CALL tidyBufInit(TidyBuffer* buffer) {
  if (const TidyFunctions* lib = Library(); lib != nullptr) {
    lib->tidyBufInit(buffer);
  } else if (buffer != nullptr) {
    std::memset(buffer, 0, sizeof *buffer);
  }
}
}  // extern "C"
