// The HTML page and MIME archive exports of a collection: their entry points check the output path's extension;
// the engine that writes the pages and archives is not built here and answers 257.
#include <strings.h>

#include <cstdio>
#include <string>

#include "collection/archives.h"
#include "collection/collection.h"
#include "session/log.h"

namespace {

constexpr uint16_t kRefused = 1028;
constexpr uint16_t kBadExtension = 20017;

// True (with the message reported and logged, 1028 / 20017 set) when the path's extension is one of the refused.
bool Refused(ZeltoCollection* c, const char* path, std::initializer_list<const char*> refused, const char* format) {
  if (path == nullptr) return false;
  const std::string ext = archives::Extension(path);
  for (const char* r : refused) {
    if (strcasecmp(ext.c_str(), r) != 0) continue;
    char message[512];
    std::snprintf(message, sizeof message, format, ext.c_str());
    ReportHostMessage(message);
    LogLine(0, "%s", message);
    c->status = kRefused;
    c->own_error = kBadExtension;
    return true;
  }
  return false;
}

constexpr const char* kHtmlMessage = "VEXIL: Invalid extension '%s' for HTML file.";
constexpr const char* kMailMessage = "VEXIL: Invalid extension '%s' for Mail Archive file. Should be '.eml'";
constexpr const char* kWebMessage = "VEXIL: Invalid extension '%s' for Web Archive file. Should be '.mht'";

}  // namespace

void ZeltoCollection::SaveAsMIMEInternal(const char*, uint16_t, const char*, const char*, const char*, uint16_t,
                                         const char*, uint16_t, char*, uint32_t*, int32_t, CollectionLinkDataCallback,
                                         ZeltoRTItem*, ZeltoRTItem*) {
  status = kCollectionNotBuilt;
}

void ZeltoCollection::ExportToHTML(const char* path, const char*, const char*, uint16_t, CollectionLinkDataCallback,
                                   ZeltoRTItem*, ZeltoRTItem*) {
  if (Refused(this, path, {".mht", ".eml", ".epub", ".json", ".csv"}, kHtmlMessage)) return;
  status = kCollectionNotBuilt;
}

void ZeltoCollection::ExportToHTMLAttachment(const char* path, const char*, const char*, uint16_t,
                                             CollectionLinkDataCallback, ZeltoRTItem*, ZeltoRTItem*) {
  if (Refused(this, path, {".mht", ".eml", ".epub", ".json", ".csv"}, kHtmlMessage)) return;
  status = kCollectionNotBuilt;
}

void ZeltoCollection::GenerateHTML(const char*, const char*, uint16_t, char*, uint32_t*, CollectionLinkDataCallback,
                                   ZeltoRTItem*, ZeltoRTItem*) {
  status = kCollectionNotBuilt;
}

void ZeltoCollection::GenerateHTML(const char*, const char*, uint16_t, char*, uint32_t*, CollectionLinkDataCallback,
                                   CollectionTextCallback, ZeltoRTItem*, ZeltoRTItem*) {
  status = kCollectionNotBuilt;
}

void ZeltoCollection::ExportToMailArchive(const char* path, const char*, const char*, const char*, uint16_t,
                                          const char*, uint16_t, CollectionLinkDataCallback, ZeltoRTItem*,
                                          ZeltoRTItem*) {
  if (Refused(this, path, {".mht", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv"}, kMailMessage)) return;
  status = kCollectionNotBuilt;
}

void ZeltoCollection::ExportToWebArchive(const char* path, const char*, const char*, const char*, uint16_t,
                                         const char*, uint16_t, CollectionLinkDataCallback, ZeltoRTItem*,
                                         ZeltoRTItem*) {
  if (Refused(this, path, {".eml", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv"}, kWebMessage)) return;
  status = kCollectionNotBuilt;
}

void ZeltoCollection::ExportToWebArchiveAttachment(const char* path, const char*, const char*, const char*, uint16_t,
                                                   const char*, uint16_t, CollectionLinkDataCallback, ZeltoRTItem*,
                                                   ZeltoRTItem*) {
  if (Refused(this, path, {".eml", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv"}, kWebMessage)) return;
  status = kCollectionNotBuilt;
}

void ZeltoCollection::GenerateWebArchive(const char*, const char*, const char*, uint16_t, const char*, uint16_t,
                                         char*, uint32_t*, CollectionLinkDataCallback, CollectionTextCallback,
                                         ZeltoRTItem*, ZeltoRTItem*) {
  status = kCollectionNotBuilt;
}
