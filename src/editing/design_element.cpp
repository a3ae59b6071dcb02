// Creating design elements through the session: the design note of one of six kinds, an item connected to it, and
// for image and file resources the element filled from a source file.
#include <strings.h>

#include <cstring>
#include <new>
#include <string>

#include "chunk/rtchunki.h"
#include "richtext/dbaccess.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

enum class DesignKind { kForm, kImageResource, kPage, kSharedField, kSubform, kFileResource };

struct designkind_info {
  const char* name;
  const char* flags;
  const char* item;
  DesignKind kind;
};

const designkind_info kKinds[] = {
    {"Form", "-U-W", "$Body", DesignKind::kForm},
    {"Image Resource", "+i", "$ImageData", DesignKind::kImageResource},
    {"Page", "(+-*W", "$Body", DesignKind::kPage},
    {"Shared Field", "*", "$Body", DesignKind::kSharedField},
    {"Subform", "+U", "$Body", DesignKind::kSubform},
    {"File Resource", "(+g=-/*", "$FileData", DesignKind::kFileResource},
};

const designkind_info* KindOf(const char* kind) {
  if (kind == nullptr) return nullptr;
  for (const designkind_info& k : kKinds)
    if (NoCaseCmp(kind, k.name) == 0) return &k;
  return nullptr;
}

NotesStatus ConnectByKind(ZeltoRTItem* item, DesignKind kind, const char* server, const char* database,
                          const char* name) {
  switch (kind) {
    case DesignKind::kForm: return item->ConnectForm(server, database, name, nullptr);
    case DesignKind::kPage: return item->ConnectPage(server, database, name, nullptr);
    case DesignKind::kSharedField: return item->ConnectSharedField(server, database, name, nullptr);
    case DesignKind::kSubform: return item->ConnectSubform(server, database, name, nullptr);
    case DesignKind::kImageResource: return item->ConnectImageResource(server, database, name, nullptr);
    case DesignKind::kFileResource: return item->ConnectFileResource(server, database, name, nullptr);
  }
  return 259;
}

// The image resource filled from the file: any graphic it holds goes, the file comes in as a graphic, and a bitmap
// is converted unless the element's own name says it is one.
NotesStatus FillImageResource(ZeltoRTItem* item, const std::string& name, const std::string& path,
                              const char* graphicOptions) {
  if (ZeltoRTChunk* old = item->DefineChunk("Graphic 1")) {
    if (old->Exists()) old->Remove();
    delete old;
  }
  ZeltoRTChunk* all = item->DefineChunk("Everything");
  if (all == nullptr) return 263;
  NotesStatus status = all->AppendGraphic("File", path.c_str(), graphicOptions);
  if (status == 0 && FindTextNoCase(path.c_str(), ".bmp") != nullptr && FindTextNoCase(name.c_str(), ".bmp") == nullptr) {
    all->ConvertBitmaps(nullptr);
    status = all->status;
  }
  delete all;
  return status;
}

}  // namespace

ZeltoRTItem* LSXLsiSession::CreateDesignElement(const char* kind, const char* server, const char* database,
                                                const char* name, const char* options) {
  ZeltoRTItem* item = new (std::nothrow) ZeltoRTItem(this);
  if (item == nullptr) return nullptr;
  const char* opts = options != nullptr ? options : "";
  char* value = scratch2;

  // URLEncode= changes a copy of the name: the caller's text may be a constant.
  std::string elementName = name != nullptr ? name : "";
  if (GetPropertyYesNo(opts, "URLEncode=", value, 0)) {
    for (char& c : elementName) {
      if (c == '\\') c = '/';
      else if (c == ' ') c = '+';
      else if (c == ':') c = '_';
    }
  }
  const bool barePath = opts[0] != '\0' && std::strchr(opts, '=') == nullptr;
  const bool overwrite = barePath || GetPropertyYesNo(opts, "Overwrite=", value, 0) != 0;
  std::string source;
  bool sourceOption = false;
  if (barePath) {
    source = opts;
  } else if (GetPropertyString(opts, "SourceFile=", value) && value[0] != '\0') {
    source = value;
    sourceOption = true;
  }
  const bool overrideSave = GetPropertyYesNo(opts, "OverrideSave=", value, 0) != 0;

  const designkind_info* k = KindOf(kind);
  NotesStatus status = k == nullptr ? kDesignKindUnknown
                                    : CreateDesignElementNote(this, k->name, server, database, elementName.c_str(),
                                                              k->flags, k->item, overwrite ? 1 : 0);
  // Every kind is connected, file resources too, so that the item handed back can be filled and saved.
  if (status == 0) status = ConnectByKind(item, k->kind, server, database, elementName.c_str());
  if (status == 0 && !item->connected) status = 257;
  if (status == 0 && !source.empty()) {
    if (k->kind == DesignKind::kImageResource) {
      status = FillImageResource(item, elementName, source, sourceOption ? opts : nullptr);
    } else if (k->kind == DesignKind::kFileResource) {
      const size_t dot = elementName.rfind('.');
      const std::string type = dot != std::string::npos ? elementName.substr(dot + 1) : "txt";
      status = item->CreateFileResourceRichTextItem(type.c_str(), source.c_str());
      if (status == 0 && !overrideSave) status = item->Save();
    }
  }
  if (status == 0) return item;
  delete item;
  return nullptr;
}
