// The HTML parser itself as the oracle of the import's document tree: the input parsed and repaired by libtidy
// with the same settings, its tree dumped in the form of DumpHtmlTree.
#pragma once

#include <string>

#include "import/htmlparse.h"

namespace testkit {

// The dump of libtidy's tree of the bytes (no-break spaces read as blanks, as the import reads them).
std::string TidyTreeDump(const std::string& bytes, const htmlparseoptions_info& options);
// The dump of the import's tree of the bytes before its own passes ("" when the parse refused them).
std::string ImportTreeDump(const std::string& bytes, const htmlparseoptions_info& options);

}  // namespace testkit
