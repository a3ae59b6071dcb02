// Folder import/: the HTML and MIME import. It may use editing/ and what lies below it.
//
// The body walker's entries for links, images, form fields and positioned layers. An entry not filled here keeps
// its elements' text as plain content.
#include "import/bodywalker.h"
#include "import/html_images.h"

void InstallInlineEntries(htmlbodyentries_info* entries) {
  if (entries == nullptr) return;
  entries->image = ImportImageEntry;
}
