// The file import's routes (see cdfile.h).
#include "editing/cdfile.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/cellhelpers.h"
#include "editing/hooks.h"
#include "media/attachments.h"
#include "media/editorfilter.h"
#include "media/graphicimport.h"
#include "platform/records/cdrecords.h"
#include "platform/records/enumcd.h"
#include "platform/records/le.h"
#include "richtext/cdwriter.h"
#include "richtext/fonttable.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

// Picks the importer for a file by asking one route after another. The first three report through
// a handled flag whether the file is theirs, and a route that takes it settles the result, failure
// included, so no later route tries it again. The CD-file route comes last and has no flag: its
// status is the answer.
constexpr NotesStatus kNotHere = 257;
constexpr NotesStatus kNoRoute = 1028;  // no import knows the file

// The last extension of a name (after its last "." that follows its last separator), or null.
const char* LastExtension(const char* name) {
  if (name == nullptr) return nullptr;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return nullptr;
  // A separator after the dot means the dot belongs to a directory: "/a.b/file" yields ".b/file"
  // here and so has no extension.
  if (std::strchr(dot, '/') != nullptr || std::strchr(dot, '\\') != nullptr) return nullptr;
  return dot;
}

}  // namespace

NotesStatus ImportTextOrHtmlRoute(alter_info* ai, int* handled) {
  *handled = 0;
  if (ai == nullptr || ai->str1 == nullptr) return ERR_BAD_ARGUMENT;
  const char* options = ai->str2;
  if (options == nullptr || NoCaseCmpN(options, "Zelto", 5) != 0) return 0;
  const char* ext = LastExtension(options);
  if (ext == nullptr) return 0;
  if (NoCaseCmp(ext, ".txt") == 0) {
    *handled = 1;
    char value[kPropertyShortLimit + 1] = {};
    long lineLength = 132;
    if (GetPropertyValue(options, "LineLength=", value, kPropertyShortLimit)) {
      const long given = std::strtol(value, nullptr, 10);
      // The range keeps the later cast to 16 bits lossless. A value of "abc" (read as 0) or
      // "40000" leaves 132 in force.
      if (given >= 1 && given <= 32000) lineLength = given;
    }
    return AppendTextFile(ai->str1, static_cast<uint16_t>(lineLength), ai);
  }
  if (NoCaseCmp(ext, ".htm") == 0) {
    *handled = 1;
    const htmlimport_entrypoints& import = editing_hooks.html_import;
    // The handled flag is already 1, so this status ends the import instead of passing the file on
    // to an editor filter.
    if (import.import_file == nullptr) return kNotHere;  // no HTML import in this build
    return import.import_file(ai->str1, options, ai);
  }
  return 0;
}

NotesStatus ImportCDFileRoute(alter_info* ai) {
  if (ai == nullptr || ai->str1 == nullptr) return ERR_BAD_ARGUMENT;
  const char* ext = LastExtension(ai->str2);
  if (ext != nullptr && NoCaseCmp(ext, ".CD") == 0) return AppendCDFile(ai->str1, ai);
  ext = LastExtension(ai->str1);
  if (ext != nullptr && NoCaseCmp(ext, ".CD") == 0) return AppendCDFile(ai->str1, ai);
  return kNoRoute;
}

NotesStatus InsertImportFileEntry(alter_info* ai) {
  int handled = 0;  // native images first, then text and HTML files, an editor filter, the CD-file routes
  NotesStatus st = InsertNativeImageFile(ai, &handled);
  if (handled) return st;
  // A status that comes with handled 0 is dropped here; the null checks behind it are made again
  // in ImportCDFileRoute.
  st = ImportTextOrHtmlRoute(ai, &handled);
  if (handled) return st;
  st = ImportWithEditorFilter(ai, &handled);
  return handled ? st : ImportCDFileRoute(ai);
}
