// Folder import/: the HTML and MIME import. It may use editing/ and what lies below it.
//
// File hotspots of the HTML import's links (see html_links.h): a file an editor stored in an upload note, an
// attachment of the note being written, and a file of a note the image view finds. Notes are looked up through the
// image view only, and only such notes are ever deleted; every deletion is logged.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builders/attachment.h"
#include "builders/links.h"
#include "editing/alterinfo.h"
#include "import/bodywalker.h"
#include "import/html_links.h"
#include "import/htmlimport.h"
#include "import/mimeconvert.h"
#include "import/mimereader.h"
#include "import/treequery.h"
#include "media/attachments.h"
#include "media/graphicimport.h"
#include "platform/idtable/idtable.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/view/view.h"
#include "richtext/editrun.h"
#include "richtext/gather.h"
#include "richtext/rtitemi.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

constexpr uint16_t kFileHotspot = 4;
constexpr uint32_t kFileHotspotFlags = 8;
constexpr size_t kNameMax = 255;

// The built-in attachment picture: a 13 x 11 GIF of a page with a folded corner and two lines, four colours.
constexpr uint16_t kPictureWidth = 13;
constexpr uint16_t kPictureHeight = 11;
constexpr uint8_t kPicture[139] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0D, 0x00, 0x0B, 0x00, 0xF1, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
    0x00, 0xA0, 0xA0, 0xA0, 0x20, 0x40, 0xC0, 0x21, 0xFE, 0x0F, 0x61, 0x74, 0x74, 0x61, 0x63, 0x68, 0x6D, 0x65,
    0x6E, 0x74, 0x61, 0x74, 0x74, 0x61, 0x63, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x0B, 0x00, 0x00,
    0x02, 0x51, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x01, 0x26, 0x4C, 0x98, 0x30, 0x20, 0x40, 0x80, 0x08,
    0x25, 0x4A, 0xD4, 0x18, 0x10, 0x20, 0xC0, 0x88, 0x12, 0x35, 0x66, 0x0C, 0x08, 0x10, 0xA1, 0x44, 0x89, 0x0B,
    0x13, 0x06, 0x04, 0x18, 0x71, 0xE3, 0x44, 0x89, 0x0A, 0x01, 0x22, 0x94, 0x28, 0x51, 0xA2, 0xC4, 0x80, 0x00,
    0x23, 0x6E, 0xDC, 0x38, 0x51, 0x21, 0x40, 0x84, 0x12, 0x25, 0x4A, 0x94, 0x18, 0x10, 0x60, 0xC2, 0x84, 0x09,
    0x13, 0x26, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x01, 0xA2, 0x00, 0x3B};

std::string Cut(const std::string& s, size_t n = kNameMax) { return s.size() > n ? s.substr(0, n) : s; }

// Text in the document's character set into LMBCS, and back.
std::string ToLmbcs(htmlimport_info* info, const std::string& text) {
  if (text.empty()) return text;
  std::vector<char> out(text.size() * 3 + 8, '\0');
  TranslateToLMBCS(info->session, text.c_str(), kTextTerminated, out.data(), static_cast<uint16_t>(out.size()),
                   info->charset_id);
  return out[0] != '\0' ? std::string(out.data()) : text;
}
std::string FromLmbcs(htmlimport_info* info, const std::string& text, uint16_t charset) {
  if (text.empty()) return text;
  std::vector<char> out(text.size() * 4 + 8, '\0');
  TranslateFromLMBCS(info->session, text.c_str(), static_cast<uint16_t>(text.size()), out.data(),
                     static_cast<uint16_t>(out.size()), charset, 0);
  return out[0] != '\0' ? std::string(out.data()) : text;
}

// %XX escapes of an address decoded (the parser escapes blanks and other characters of addresses).
std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The item's note has an attachment of the name (UTF-8); the name as found (decoded when only that matched).
bool NoteHasAttachment(NOTEHANDLE note, std::string* name) {
  if (note == NULLHANDLE || name->empty() || name->size() > kNameMax) return false;
  char buffer[kNameMax + 1];
  std::snprintf(buffer, sizeof buffer, "%s", name->c_str());
  if (FindAttachmentByName(note, buffer, 0, 1)) return true;
  const std::string decoded = PercentDecoded(*name);
  if (decoded == *name) return false;
  std::snprintf(buffer, sizeof buffer, "%s", decoded.c_str());
  if (!FindAttachmentByName(note, buffer, 0, 1)) return false;
  *name = decoded;
  return true;
}

NotesStatus Keep(NotesStatus current, NotesStatus next) { return next != 0 ? next : current; }

// CDBEGIN and the file hotspot's CDHOTSPOTBEGIN with "stored NUL display NUL" (LMBCS); the walker's closing step
// of the a writes the hotspot's end.
NotesStatus WriteFileHotspotBegin(alter_info* ai, htmlimport_info* info, const std::string& stored,
                                  const std::string& display) {
  NotesStatus status = WriteBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, &ai->writer);
  if (status != 0) return status;
  std::string record(12, '\0');
  record += stored;
  record += '\0';
  record += display;
  record += '\0';
  auto* r = reinterpret_cast<uint8_t*>(record.data());
  le::PutU16(r, 4, kFileHotspot);
  le::PutU32(r, 6, kFileHotspotFlags);
  le::PutU16(r, 10, static_cast<uint16_t>(record.size() - 12));
  if (record.size() & 1) record.push_back('\0');
  r = reinterpret_cast<uint8_t*>(record.data());
  le::PutU16(r, 0, SIG_CD_HOTSPOTBEGIN);
  le::PutU16(r, 2, static_cast<uint16_t>(record.size()));
  status = WriteImportRecord(ai, info, record.data(), SIG_CD_HOTSPOTBEGIN, static_cast<uint32_t>(record.size()));
  info->anchor_hotspot_open = 1;
  info->anchor_file_hotspot = 1;
  return status;
}

// The drawn attachment icon captioned with the display name (LMBCS); on success it takes the place of the link's
// content.
NotesStatus DrawIcon(alter_info* ai, htmlimport_info* info, htmlnode_info* element, const std::string& display) {
  const NotesStatus status = WriteAttachmentIcon(ai, display, 1, info->options);
  if (status == 0) {
    DiscardChildren(element);
  } else {
    info->anchor_has_image = 0;
  }
  return status;
}

NotesStatus WriteBuiltInPicture(alter_info* ai, htmlimport_info* info) {
  uint8_t graphic[28] = {};
  le::PutU16(graphic, 0, SIG_CD_GRAPHIC);
  le::PutU16(graphic, 2, sizeof graphic);
  graphic[24] = 2;
  uint8_t header[28] = {};
  le::PutU16(header, 0, SIG_CD_IMAGEHEADER);
  le::PutU16(header, 2, sizeof header);
  le::PutU16(header, 6, 1);
  le::PutU16(header, 8, kPictureWidth);
  le::PutU16(header, 10, kPictureHeight);
  le::PutU32(header, 12, sizeof kPicture);
  le::PutU32(header, 16, 1);
  uint8_t segment[10 + sizeof kPicture + 1] = {};
  le::PutU16(segment, 0, SIG_CD_IMAGESEGMENT);
  le::PutU16(segment, 2, sizeof segment);
  le::PutU16(segment, 6, sizeof kPicture);
  le::PutU16(segment, 8, sizeof kPicture + 1);
  std::memcpy(segment + 10, kPicture, sizeof kPicture);
  NotesStatus status = WriteImportRecord(ai, info, graphic, SIG_CD_GRAPHIC, sizeof graphic);
  if (status == 0) status = WriteImportRecord(ai, info, header, SIG_CD_IMAGEHEADER, sizeof header);
  if (status == 0) status = WriteImportRecord(ai, info, segment, SIG_CD_IMAGESEGMENT, sizeof segment);
  return status;
}

// The item's attachment chain entry the hotspot of E and F names, marked used; null when none.
attachchain_info* MatchChainEntry(alter_info* ai, htmlimport_info* info, const std::string& name,
                                  const std::string& display, bool editorForm) {
  ZeltoRTItem* item = BuilderItemOfRun(ai);
  if (item == nullptr || item->state == nullptr) return nullptr;
  for (attachchain_info* a = item->state->attachments; a != nullptr; a = a->next) {
    if (NoCaseCmp(a->native_name, name.c_str()) != 0) continue;
    if (a->native_variant[0] == '\0') {
      if (editorForm) {
        std::snprintf(a->native_variant, sizeof a->native_variant, "%s", display.c_str());
        std::snprintf(a->variant, sizeof a->variant, "%s", ToLmbcs(info, display).c_str());
      } else if (name != display) {
        continue;
      }
    } else if (display != a->native_variant) {
      continue;
    }
    a->referenced = 1;
    return a;
  }
  return nullptr;
}

// The file hotspot of E and F; returns the caption (UTF-8) in *caption.
NotesStatus WriteNoteFileHotspot(alter_info* ai, htmlimport_info* info, const std::string& name,
                                 const std::string& display, bool editorForm, std::string* captionLmbcs) {
  attachchain_info* entry = MatchChainEntry(ai, info, name, display, editorForm);
  std::string stored, shown;
  if (entry != nullptr) {
    stored = entry->name;
    shown = entry->variant[0] != '\0' ? entry->variant : (editorForm ? entry->name : "");
  } else {
    stored = ToLmbcs(info, name);
    shown = ToLmbcs(info, display);
  }
  *captionLmbcs = shown.empty() ? stored : shown;
  return WriteFileHotspotBegin(ai, info, stored, shown);
}

// What an img of the link gives: its alt as the display text, and the icon attachment its src names removed
// from the note. Returns true when the img was met.
void ReadLinkImage(alter_info* ai, htmlimport_info* info, htmlnode_info* img, std::string* display,
                   bool replaceNamePrefix, const std::string& name, uint16_t srcCharset) {
  int seen = 0;
  for (const htmlattr_info* a = img->attributes; a != nullptr && seen < 2; a = a->next) {
    const char* v = a->value != nullptr ? a->value : "";
    if (NoCaseCmp(a->name, "alt") == 0 && v[0] != '\0') {
      ++seen;
      const bool free = replaceNamePrefix ? name.compare(0, display->size(), *display) == 0 : display->empty();
      if (free) *display = Cut(v);
    } else if (NoCaseCmp(a->name, "src") == 0 && std::strlen(v) > 9 && StrStrNoCase(v, ".icon.gif") != nullptr) {
      ++seen;
      const char* slash = std::strrchr(v, '/');
      if (slash == nullptr) continue;
      std::string icon = slash + 1;
      std::vector<char> lmbcs(icon.size() * 3 + 8, '\0');
      TranslateToLMBCS(info->session, icon.c_str(), kTextTerminated, lmbcs.data(), static_cast<uint16_t>(lmbcs.size()),
                       srcCharset);
      if (lmbcs[0] != '\0') icon = lmbcs.data();
      char buffer[kNameMax + 1];
      std::snprintf(buffer, sizeof buffer, "%s", icon.c_str());
      const NOTEHANDLE note = ImportItemNote(ai);
      if (note != NULLHANDLE && MatchAttachmentName(note, buffer, 0))
        NotesLogText("HTML import: removed the icon attachment '%s' the link's picture named", 0, buffer);
    }
  }
}

// A new entry at the end of the item's attachment chain for an attachment the import added to the note (stored
// name in LMBCS); null, with a line in the log, when there is no item or no memory.
attachchain_info* AppendChainEntry(alter_info* ai, htmlimport_info* info, const char* stored) {
  ZeltoRTItem* item = BuilderItemOfRun(ai);
  if (item == nullptr || item->state == nullptr) {
    NotesLogText("DBG: Context not properly set", 0);
    return nullptr;
  }
  attachchain_info** end = &item->state->attachments;
  const bool empty = *end == nullptr;
  while (*end != nullptr) end = &(*end)->next;
  auto* entry = static_cast<attachchain_info*>(std::calloc(1, sizeof(attachchain_info)));
  if (entry == nullptr) {
    NotesLogText(empty ? "DBG: Chain cannot allocate attachments" : "DBG: Chain cannot allocate attachment", 0);
    return nullptr;
  }
  std::snprintf(entry->name, sizeof entry->name, "%s", stored);
  std::snprintf(entry->native_name, sizeof entry->native_name, "%s", FromLmbcs(info, stored, info->charset_id).c_str());
  *end = entry;
  return entry;
}

// A link to a picture of the MIME message being imported that the note does not hold as an attachment: the
// picture's bytes are attached under the link's name (one safe file name, made unique), so that the file hotspot
// opens them. *name becomes the name used (UTF-8); false when nothing could be attached.
bool AttachInlinePicture(alter_info* ai, htmlimport_info* info, const inlineimage_info* image, std::string* name) {
  const DBHANDLE db = ImportItemDatabase(ai);
  const NOTEHANDLE note = ImportItemNote(ai);
  if (db == NULLHANDLE || note == NULLHANDLE || image->data == nullptr || image->length == 0) return false;
  // Its bytes may still be an attachment of the note, under the name the message stored them with.
  if (image->from_attachment && image->attachment_name != nullptr) {
    std::string stored = FromLmbcs(info, image->attachment_name, info->charset_id);
    if (NoteHasAttachment(note, &stored)) {
      *name = stored;
      return true;
    }
  }
  // A link before this one attached them already (maybe under another name than this link's, made safe).
  if (image->attached_name[0] != '\0') {
    std::string stored = FromLmbcs(info, image->attached_name, info->charset_id);
    if (NoteHasAttachment(note, &stored)) {
      *name = stored;
      return true;
    }
  }
  const std::string safe = SafeFileName(*name);
  if (safe.empty()) return false;
  std::string stored = ToLmbcs(info, safe);
  const size_t dot = stored.rfind('.');
  std::string unique;
  if (!MakeUniqueAttachmentName(note, stored, dot == std::string::npos ? std::string() : stored.substr(dot),
                                kMaxUniqueNumber, &unique))
    return false;
  if (CreateAttachmentBFB(db, note, unique.c_str(), image->data, image->length) != 0) return false;
  NotesLogText("HTML import: attached the message's picture '%s' that a link names", 0, unique.c_str());
  std::snprintf(image->attached_name, sizeof image->attached_name, "%s", unique.c_str());
  attachchain_info* entry = AppendChainEntry(ai, info, unique.c_str());
  if (entry != nullptr) entry->carried = 1;
  *name = FromLmbcs(info, unique, info->charset_id);
  return true;
}

// The view a lookup left open is closed.
void CloseCachedView(LSXLsiSession* session) {
  sessionglobals_info* g = session->globals;
  if (g == nullptr || g->cached_view == 0) return;
  NotesCloseView(g->cached_view);
  g->cached_view = 0;
  g->cached_view_db = NULLHANDLE;
  g->cached_view_id = 0;
}

// The note the image view holds under the key (its first one), opened; NULLHANDLE with the status otherwise.
NotesStatus OpenImageViewNote(htmlimport_info* info, DBHANDLE db, const char* view, const std::string& key,
                              NOTEID* id, NOTEHANDLE* note) {
  LSXLsiSession* session = info->session;
  *note = NULLHANDLE;
  *id = 0;
  DHANDLE table = NULLHANDLE;
  NotesStatus status = GetNoteIDTable(session, db, view, key.c_str(), nullptr, &table, 0);
  CloseCachedView(session);
  if (status != 0) return status;
  if (!NotesScanIdTable(table, 1, id)) status = ERR_NOT_FOUND;
  else status = NotesOpenNote(db, *id, 0, note);
  NotesFreeHandle(table);
  if (status != 0) *note = NULLHANDLE;
  return status;
}

// The note is one the image view holds.
bool InImageView(htmlimport_info* info, DBHANDLE db, NOTEID id) {
  LSXLsiSession* session = info->session;
  DHANDLE table = NULLHANDLE;
  const NotesStatus status = GetNoteIDTable(session, db, info->image_view, nullptr, nullptr, &table, 0);
  CloseCachedView(session);
  if (status != 0) return false;
  const bool in = NotesIsIdInTable(table, id) != 0;
  NotesFreeHandle(table);
  return in;
}

void DeleteFoundNote(DBHANDLE db, NOTEID id, const char* what) {
  const NotesStatus status = NotesDeleteNote(db, id, kDeleteNoStub);
  NotesLogText("DBG: %s deleted note %08X", status, what, static_cast<unsigned>(id));
}

}  // namespace

NotesStatus ConvertUploadFileLink(alter_info* ai, htmlimport_info* info, const anchorlink_info& link) {
  const std::string& href = link.href;
  const DBHANDLE db = ImportItemDatabase(ai);
  const NOTEHANDLE target = ImportItemNote(ai);
  std::string key;
  if (href.compare(link.key_at, 3, "/0/") == 0) key = href.substr(link.key_at + 3);
  else if (href.compare(link.key_at, 7, "/$DQIV/") == 0) key = href.substr(link.key_at + 7);
  else key = link.key_at >= 32 ? href.substr(link.key_at - 32, 32) : std::string();

  NotesStatus status = 0;
  NOTEID id = 0;
  NOTEHANDLE upload = NULLHANDLE;
  bool uploadNote = false;  // found in the upload view: a temporary note the editor made
  if (NoCaseCmpN(key.c_str(), "ATTACH-", 7) == 0) {
    key = key.substr(0, key.find('/'));
    status = db == NULLHANDLE ? ERR_NOT_FOUND : OpenImageViewNote(info, db, "$DQIV", key, &id, &upload);
    uploadNote = status == 0;
  } else if (key.size() < 32) {
    status = kStatusNotFoundCopy;
  } else {
    UNIVERSALNOTEID unid{};
    if (!ParseUnid(key.c_str(), reinterpret_cast<uint8_t*>(&unid))) status = kStatusNotFoundCopy;
    else status = db == NULLHANDLE ? ERR_NOT_FOUND : NotesOpenNoteByUnid(db, &unid, 0, &upload);
    if (status == 0) NotesGetNoteHeader(upload, kNoteFieldId, &id);
    // A note named by its UNID alone gives its file only when the image view holds it, and is never deleted.
    if (status == 0 && !InImageView(info, db, id)) {
      NotesCloseNote(upload);
      upload = NULLHANDLE;
      NotesLogText("HTML import: the link names note %08X, which is no upload note: left alone", 0,
                   static_cast<unsigned>(id));
      return 0;
    }
  }
  if (upload == NULLHANDLE) {
    if (status == 0) status = ERR_NOT_FOUND;
    LogTraceAbove(2, "Resolved as attachment or unid but unable to open");
    return status;
  }
  char name[kNameMax + 1] = "";
  char copied[kNameMax + 1] = "";
  bool done = false;
  if (GetFirstAttachmentName(upload, name, sizeof name) == 0 && target != NULLHANDLE &&
      CopyAttachmentUnique(db, upload, target, name, copied) == 0) {
    attachchain_info* entry = AppendChainEntry(ai, info, copied);
    if (entry != nullptr) {
      entry->referenced = 1;
      done = true;
    }
    if (done) {
      status = WriteFileHotspotBegin(ai, info, copied, copied);
      std::string caption = name;
      char fileIcon[kNameMax + 1];
      if (info->options != nullptr && GetPropertyValue(info->options, "FileIcon=", fileIcon, kNameMax) != 0)
        caption = fileIcon;
      if (status == 0) DrawIcon(ai, info, link.element, caption);
    }
  }
  NotesCloseNote(upload);
  // The upload note goes only when its file was taken into the note, and only when the upload view found it.
  if (done && uploadNote) DeleteFoundNote(db, id, "Drovantix $FILE temp file");
  return status;
}

NotesStatus ConvertOpenAttachmentLink(alter_info* ai, htmlimport_info* info, const anchorlink_info& link) {
  htmlnode_info* element = link.element;
  std::string name = link.href.substr(link.href.rfind('/') + 1);
  if (!NoteHasAttachment(ImportItemNote(ai), &name)) {
    // A picture of the MIME message being imported, by its file name (the address may escape it).
    const inlineimage_info* images = ImportInlineImages(ai);
    const inlineimage_info* image = FindInlineImageByName(images, name.c_str());
    if (image == nullptr) {
      name = PercentDecoded(name);
      image = FindInlineImageByName(images, name.c_str());
    }
    if (image == nullptr || !AttachInlinePicture(ai, info, image, &name)) {
      DiscardChildren(element);
      return 0;
    }
  }
  std::string display = link.title.find('.') != std::string::npos ? Cut(link.title) : std::string();
  bool picture = false;
  for (htmlnode_info* n = element->first_child; n != nullptr;) {
    if (IsNamed(n, "img")) {
      picture = true;
      info->anchor_has_image = 1;
      ReadLinkImage(ai, info, n, &display, false, name, info->charset_id);
      break;
    }
    n = n->type == kHtmlText && n->next != nullptr ? n->next : n->first_child;
  }
  if (display.empty()) display = Cut(name);
  std::string caption;
  NotesStatus status = WriteNoteFileHotspot(ai, info, name, display, true, &caption);
  if (status == 0 && picture) DrawIcon(ai, info, element, caption);
  return status;
}

NotesStatus ConvertNoteFileLink(alter_info* ai, htmlimport_info* info, const anchorlink_info& link) {
  htmlnode_info* element = link.element;
  const char* file = StrStrNoCase(link.href.c_str(), "$File/");
  std::string name = file != nullptr ? std::string(file + 6) : std::string();
  if (!NoteHasAttachment(ImportItemNote(ai), &name)) return 0;
  std::string display = Cut(name);
  info->anchor_has_image = 1;
  for (htmlnode_info* n = element->first_child; n != nullptr; n = n->first_child) {
    if (IsNamed(n, "img")) {
      ReadLinkImage(ai, info, n, &display, true, name, 171);
      break;
    }
    if (n->type == kHtmlText && NodeTextLength(n) != 0) {
      display = Cut(std::string(NodeTextData(info->lexer, n), NodeTextLength(n)));
      break;
    }
  }
  std::string caption;
  NotesStatus status = WriteNoteFileHotspot(ai, info, name, display, false, &caption);
  if (status == 0) DrawIcon(ai, info, element, caption);
  return status;
}

NotesStatus ConvertImageViewFileLink(alter_info* ai, htmlimport_info* info, const anchorlink_info& link) {
  htmlnode_info* element = link.element;
  const std::string& href = link.href;
  const DBHANDLE db = ImportItemDatabase(ai);
  const char* view = StrStrNoCase(href.c_str(), info->image_view);
  const char* file = StrStrNoCase(href.c_str(), "$File");
  NOTEID id = 0;
  NOTEHANDLE found = NULLHANDLE;
  char copied[kNameMax + 1] = "";
  // Without the view's name before "$File" the address names no key: nothing is looked up.
  if (view != nullptr && file != nullptr && view < file && db != NULLHANDLE) {
    const size_t from = static_cast<size_t>(view - href.c_str()) + std::strlen(info->image_view) + 1;
    const size_t to = static_cast<size_t>(file - href.c_str());
    const std::string key = to > from + 1 ? href.substr(from, std::min<size_t>(to - 1 - from, 31)) : std::string();
    const NotesStatus status = OpenImageViewNote(info, db, info->image_view, key, &id, &found);
    if (status == 0) {
      LogTraceAbove(2, "File Resolved as note id");
      char first[kNameMax + 1] = "";
      const NOTEHANDLE target = ImportItemNote(ai);
      if (FindAttachmentByName(found, first, 1, 0) && target != NULLHANDLE) {
        LogTraceAbove(2, "Resolved to generate inline");
        if (CopyAttachmentUnique(db, found, target, first, copied) != 0) copied[0] = '\0';
      }
    } else if (status == ERR_NOT_FOUND) {
      LogTraceAbove(2, "Resolved as note id but no note id");
    } else {
      LogTraceAbove(2, "Resolved as note id but error (%u)", status);
    }
  }
  const char* after = StrStrNoCase(href.c_str(), "/$File/");
  std::string display = after != nullptr ? Cut(after + 7) : std::string();
  bool picture = false;
  for (htmlnode_info* n = element->first_child; n != nullptr;) {
    if (n->type == kHtmlText && NodeTextLength(n) != 0) {
      display = Cut(std::string(NodeTextData(info->lexer, n), NodeTextLength(n)));
      break;
    }
    if (IsNamed(n, "img")) {
      picture = true;
      const char* src = GetAttributeValue(n, "src");
      info->anchor_has_image = src != nullptr && StrStrNoCase(src, "vwicn005.gif") != nullptr ? 1 : 0;
    }
    n = n->next != nullptr ? n->next : n->first_child;
  }
  const std::string displayLmbcs = ToLmbcs(info, display);
  NotesStatus status = WriteFileHotspotBegin(ai, info, copied, displayLmbcs);
  if (status == 0) {
    if (!picture) {
      status = WriteBuiltInPicture(ai, info);
    } else if (info->anchor_has_image) {
      DrawIcon(ai, info, element, displayLmbcs);
    } else if (found != NULLHANDLE) {
      // The found note's icon.gif becomes the picture; a note without one keeps the link's own content.
      graphicoptions_info options;
      options.alt_text = displayLmbcs.c_str();
      cdrecord_info* const before = info->records.last;
      const NotesStatus drawn = InsertGraphicFromAttachment(db, found, "icon.gif", 1, ai, 0, 0, &options);
      NotesCloseNote(found);
      found = NULLHANDLE;
      if (drawn == 0) {
        DiscardChildren(element);
        if (!info->preserve_image_notes) DeleteFoundNote(db, id, "image view note");
      } else if (info->records.last != before) {
        status = drawn;
      }
    }
  }
  if (found != NULLHANDLE) NotesCloseNote(found);
  return status;
}
