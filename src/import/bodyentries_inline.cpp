// Folder import/: the HTML and MIME import. It may use editing/ and what lies below it.
//
// The body walker's entries for links, images, form fields and positioned layers, and the link builders' text hook
// while an import runs.
#include "builders/hooks.h"
#include "import/bodywalker.h"
#include "import/html_forms.h"
#include "import/html_images.h"
#include "import/html_links.h"

void InstallInlineEntries(htmlbodyentries_info* entries) {
  if (entries == nullptr) return;
  entries->anchor = &AnchorLinkEntry;
  builders_hooks.write_link_text = &WriteImportLinkText;
  entries->image = ImportImageEntry;
  entries->form_field = ImportFormFieldEntry;
  entries->layer = ImportLayerEntry;
}
