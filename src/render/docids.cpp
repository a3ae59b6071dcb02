#include "render/docids.h"

#include <cstdio>
#include <cstring>

#include "session/escape.h"

const char* DocumentIdPrefix(const render_info* ri) { return ri != nullptr ? ri->run.id_prefix : ""; }

void BeginDocumentIds(render_info* ri, const UNIVERSALNOTEID* unid) {
  ri->run.id_documents++;
  std::snprintf(ri->run.id_prefix, sizeof ri->run.id_prefix, "d%u-", ri->run.id_documents);
  if (unid != nullptr) ri->run.id_document = *unid;
  else std::memset(&ri->run.id_document, 0, sizeof ri->run.id_document);
}

bool IsCurrentIdDocument(const render_info* ri, const UNIVERSALNOTEID& unid) {
  static const UNIVERSALNOTEID kNone{};
  if (ri->run.id_prefix[0] == '\0' || std::memcmp(&ri->run.id_document, &kNone, sizeof kNone) == 0) return false;
  return std::memcmp(&ri->run.id_document, &unid, sizeof unid) == 0;
}

std::string DocumentElementId(const render_info* ri, const char* name, size_t length) {
  std::string id = DocumentIdPrefix(ri);
  MakeElementId(id, name, length);
  return id;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string DocumentAddress(const render_info* ri, const std::string& address) {
  if (DocumentIdPrefix(ri)[0] == '\0' || address.size() < 2 || address[0] != '#') return address;
  std::string name;
  for (size_t i = 1; i < address.size(); ++i) {
    if (address[i] == '%' && i + 2 < address.size() && HexValue(address[i + 1]) >= 0 && HexValue(address[i + 2]) >= 0) {
      name += static_cast<char>(HexValue(address[i + 1]) * 16 + HexValue(address[i + 2]));
      i += 2;
    } else {
      name += address[i];
    }
  }
  return "#" + DocumentElementId(ri, name.data(), name.size());
}
