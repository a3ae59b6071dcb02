// The body walker's entries for lists, definition lists, tables and their rows and cells, collapsible sections, the
// body element (page colour, attachments left over), pass-through spans and pop-up abbreviations. Until their
// converters are built these entries stay empty and the walker keeps those elements' text as plain content.
#include "import/bodywalker.h"

void InstallStructureEntries(htmlbodyentries_info* entries) { (void)entries; }
