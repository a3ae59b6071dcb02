// The hook through which the export drivers reach the import's style-sheet parser (session/services.h).
#include "session/services.h"

namespace {
StyleSheetParserFn g_parser = nullptr;
}  // namespace

void SetStyleSheetParser(StyleSheetParserFn parser) { g_parser = parser; }
StyleSheetParserFn GetStyleSheetParser() { return g_parser; }
