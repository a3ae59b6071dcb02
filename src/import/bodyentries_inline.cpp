// The body walker's entries for links, images, form fields and positioned layers. Until their converters are
// built these entries stay empty and the walker keeps those elements' text as plain content.
#include "import/bodywalker.h"

void InstallInlineEntries(htmlbodyentries_info* entries) { (void)entries; }
