// The body walker's entries for lists, definition lists, tables and their rows and cells, collapsible sections, the
// body element (page colour, attachments left over), pass-through spans and pop-up abbreviations.
#include "import/bodywalker.h"
#include "import/listimport.h"
#include "import/tableimport.h"

namespace {

int SectionEntry(alter_info* ai, htmlimport_info* info, htmlnode_info* div, int depth) {
  return ImportSectionDivEntry(ai, info, div, depth) ? kWalkHandled : kWalkChildren;
}

void DefinitionListEnd(alter_info* ai, htmlimport_info* info, htmlnode_info* dl, int depth) {
  ImportDefinitionList(ai, info, dl, depth);
}

}  // namespace

void InstallStructureEntries(htmlbodyentries_info* entries) {
  if (entries == nullptr) return;
  entries->body = ImportBodyEntry;
  entries->body_end = ImportBodyClosing;
  entries->span = ImportSpanEntry;
  entries->span_end = ImportSpanClosing;
  entries->table = ImportTableEntry;
  entries->table_end = ImportTableClosing;
  entries->row = ImportRowEntry;
  entries->cell = ImportCellEntry;
  entries->list = ImportListEntry;
  entries->list_end = ImportListClosing;
  entries->list_item = ImportListItemEntry;
  entries->definition_list = ImportDefinitionList;
  entries->definition_list_end = DefinitionListEnd;
  entries->popup = ImportPopupEntry;
  entries->popup_end = ImportPopupClosing;
  entries->section = SectionEntry;
  entries->section_end = ImportSectionDivClosing;
}
