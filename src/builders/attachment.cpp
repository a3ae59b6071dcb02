// Folder builders/: building and describing rich-text elements from property strings, written through the
// writers' part of an editing run (richtext/editrun.h). It may use media/, richtext/ and what lies below them; its
// designed calls up to the editing engine go through its hook table (hooks.h).
//
// File attachment hotspots (see attachment.h).
#include "builders/attachment.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builders/hotspot.h"
#include "builders/recordplan.h"
#include "media/cdfile.h"
#include "richtext/editrun.h"
#include "media/attachments.h"
#include "media/editorfilter.h"
#include "media/graphicimport.h"
#include "media/iconfont.h"
#include "media/imageexport.h"
#include "platform/assist/icondraw.h"
#include "platform/store/objects.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "richtext/rtitemi.h"
#include "platform/text/charset.h"
#include "session/itemtext.h"
#include "platform/text/charset.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/lsxsessi.h"

using builders::Option;
using builders::RecordPlan;

// A page with a folded corner and six grey lines; 8 colours (black, white, greys) and a comment block.
const uint8_t kBuiltInIcon[kBuiltInIconLength] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x17, 0x00, 0x20, 0x00, 0xF2, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xE0, 0xE0, 0xE0, 0xC0, 0xC0,
    0xC0, 0xA0, 0xA0, 0xA0, 0x80, 0x80, 0x80, 0x60, 0x60, 0x60, 0x40, 0x40,
    0x40, 0x21, 0xFE, 0x17, 0x61, 0x74, 0x74, 0x61, 0x63, 0x68, 0x6D, 0x65,
    0x6E, 0x74, 0x61, 0x74, 0x74, 0x61, 0x63, 0x68, 0x6D, 0x65, 0x6E, 0x74,
    0x61, 0x74, 0x74, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x17, 0x00, 0x20,
    0x00, 0x00, 0x03, 0x66, 0x18, 0xBA, 0xDC, 0xBE, 0x20, 0xCA, 0x49, 0xC1,
    0x03, 0x22, 0xEB, 0xAD, 0xB1, 0x6D, 0x18, 0x27, 0x0A, 0xE1, 0x07, 0x8D,
    0x62, 0x48, 0x32, 0x2A, 0x9A, 0xB5, 0x66, 0xEB, 0xCA, 0x9F, 0x8C, 0x56,
    0xB5, 0xAB, 0xE7, 0xFA, 0xAD, 0xD8, 0xBD, 0xD7, 0x4F, 0x53, 0x28, 0x1A,
    0x8F, 0xC6, 0xCE, 0x30, 0x98, 0x5A, 0x32, 0x37, 0x3C, 0x01, 0x72, 0x5A,
    0x54, 0x06, 0x80, 0xC1, 0xE8, 0x53, 0x78, 0x25, 0x52, 0x91, 0x56, 0x6C,
    0x4F, 0xBB, 0x8D, 0x7E, 0xC1, 0x5C, 0xF1, 0xCE, 0xB9, 0x5D, 0x75, 0x33,
    0xE7, 0x63, 0xB8, 0x3D, 0xA7, 0xBB, 0x55, 0xF1, 0x64, 0xDA, 0x7E, 0xE7,
    0x93, 0x9F, 0x35, 0x38, 0x82, 0x14, 0x0F, 0x85, 0x86, 0x09, 0x00, 0x3B};

namespace {

constexpr const char* kLabel = "attachment";
constexpr uint32_t kIconBlock = 65406;
constexpr NotesStatus kNoMemory = 0x107;
constexpr NotesStatus kRefused = 1028;
constexpr uint16_t kHotspotTypeFile = 4;
constexpr uint32_t kHotspotFlags = 0x08;
constexpr uint16_t kHotspotBeginVersion = 0;
constexpr uint16_t kCaptionCharset = 171;
constexpr uint32_t kUniqueNames = 1000;

// The attachment icon drawn last on this thread and what it was drawn from (WriteAttachmentIcon).
struct IconDrawn {
  bool drawn = false;
  std::string key;
  std::vector<uint8_t> gif;
};
thread_local IconDrawn t_last_icon;

// The part of a path after its last "/" or "\".
const char* LastPart(const char* path) {
  const char* part = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') part = p + 1;
  return part;
}

// The item's current text header with the text.
void AddText(RecordPlan& plan, editrun_info* ai, const std::string& text) {
  uint8_t header[8];
  DefaultTextHeader(ai, header);
  std::vector<uint8_t>& r = plan.AddExact(SIG_CD_TEXT, sizeof header);
  std::memcpy(r.data(), header, sizeof header);
  r.insert(r.end(), text.begin(), text.end());
}

// The built-in icon: CDGRAPHIC, CDIMAGEHEADER, one CDIMAGESEGMENT, then " - <display name>".
NotesStatus WriteBuiltInIcon(editrun_info* ai, const std::string& display) {
  RecordPlan plan;
  plan.Add(SIG_CD_GRAPHIC, sizeof(CDGRAPHIC))[24] = 2;
  std::vector<uint8_t>& header = plan.Add(SIG_CD_IMAGEHEADER, sizeof(CDIMAGEHEADER));
  le::PutU16(header.data(), 6, kImageGIF);
  le::PutU16(header.data(), 8, kBuiltInIconWidth);
  le::PutU16(header.data(), 10, kBuiltInIconHeight);
  le::PutU32(header.data(), 12, kBuiltInIconLength);
  le::PutU32(header.data(), 16, 1);
  std::vector<uint8_t>& segment = plan.Add(SIG_CD_IMAGESEGMENT, sizeof(CDIMAGESEGMENT));
  le::PutU16(segment.data(), 6, static_cast<uint16_t>(kBuiltInIconLength));
  le::PutU16(segment.data(), 8, static_cast<uint16_t>(kBuiltInIconLength));
  segment.insert(segment.end(), kBuiltInIcon, kBuiltInIcon + kBuiltInIconLength);
  AddText(plan, ai, " - " + display);
  return plan.Write(&ai->writer);
}

// The custom icon of the display name: "FileIcon=", else "custom/fileicon/<extension>.gif", as "CUSTOM," and the
// base64 of the image resource; null when there is none. *heap tells how to free it.
char* CustomIcon(editrun_info* ai, const char* options, const char* extension, int* heap) {
  Option icon;
  std::string name;
  if (icon.Read(options, "FileIcon=")) name = icon.text;
  else if (extension != nullptr && extension[1] != '\0') name = std::string("custom/fileicon/") + (extension + 1) + ".gif";
  ZeltoRTItem* item = builders::BuilderItem(ai);
  if (name.empty() || item == nullptr || item->db == NULLHANDLE) return nullptr;
  return EncodeImageResource(ai->session, item->db, name.c_str(), nullptr, nullptr, heap, "CUSTOM,", kBase64CrLf, 0,
                             nullptr);
}

// The icon from an image file converted by the editor import filter of its extension: 0 when no filter is found
// (no icon then), else the status of the filter run and of the append of its CD file.
NotesStatus WriteFilteredIcon(editrun_info* ai, const char* file) {
  char module[kEditorFilterFieldSize] = "", entry[kEditorFilterFieldSize] = "";
  std::string name = file;
  if (!FindEditorFilter(ai->session, name.data(), module, entry, 1, 0)) return 0;
  ZeltoRTItem* item = builders::BuilderItem(ai);
  char cdName[kEditorFilterNameSize] = "";
  const uint16_t rebuild = item != nullptr && item->import_native_images != 0 ? 1 : 0;
  std::string rebuilt;
  NotesStatus status = RunImportFilter(ai, file, module, entry, cdName, rebuild,
                                       item != nullptr && item->import_export_file != nullptr ? item->import_export_file
                                                                                               : kDefaultImportExportFile,
                                       &rebuilt);
  if (status == 0 && !rebuilt.empty()) {
    status = AppendCDBytes(rebuilt.data(), static_cast<uint32_t>(rebuilt.size()), ai);
  } else if (status == 0) {
    status = AppendCDFile(cdName, ai);
    ::unlink(cdName);  // the filter's output is used once
  }
  const runchunk_info chunk = RunChunkOf(ai);
  if (status != 0 && chunk.own_error != nullptr && *chunk.own_error == 0) *chunk.own_error = kImportFailedError;
  return status;
}

// CDHOTSPOTEND and the CDEND of the file hotspot, after the "UseText=" text when there is one.
NotesStatus WriteHotspotEnd(editrun_info* ai, const char* useText) {
  RecordPlan closing;
  if (useText != nullptr && useText[0] != '\0') AddText(closing, ai, useText);
  closing.Add(SIG_CD_HOTSPOTEND, 2);
  closing.AddBracket(false, SIG_CD_V4HOTSPOTEND, 0);
  return closing.Write(&ai->writer);
}

}  // namespace

NotesStatus WriteAttachmentIcon(editrun_info* ai, const std::string& display, uint32_t iconFlag, const char* options) {
  LSXLsiSession* session = ai->session;
  memblock_info* block = AllocTrackedBlock(session, __LINE__, kLabel, kIconBlock, 0);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) ReleaseTrackedBlock(session, block);
    return kNoMemory;
  }
  const size_t dot = display.rfind('.');
  const char* extension = dot != std::string::npos ? display.c_str() + dot : nullptr;
  int heap = 0;
  char* custom = CustomIcon(ai, options, extension, &heap);
  char font[kIconFontSize] = "";
  uint32_t pointSize = 12;
  GetIconCaptionFont(session, display.c_str(), options, 1, font, &pointSize);
  std::vector<char> caption(display.size() * 4 + 16, '\0');
  TranslateFromLMBCS(session, display.c_str(), static_cast<uint16_t>(display.size()), caption.data(),
                     static_cast<uint16_t>(caption.size()), kCaptionCharset, 0);
  const char* captionText = caption[0] != '\0' ? caption.data() : display.c_str();
  const char* captionExtension = nullptr;
  if (const char* d = std::strrchr(captionText, '.')) captionExtension = d;
  uint32_t length = kIconBlock;
  uint16_t width = 0, height = 0;
  // The icon drawn last is kept with what it was drawn from: the same file attached again (a name attached many
  // times, the attachments of one folder's kind) takes its bytes instead of drawing its caption once more.
  IconDrawn& last = t_last_icon;
  std::string key = custom != nullptr ? custom : "";
  key.append(1, '\0').append(captionText).append(1, '\0').append(font).append(1, '\0');
  key += std::to_string(iconFlag) + "/" + std::to_string(pointSize);
  NotesStatus status = 0;
  if (last.drawn && last.key == key) {
    length = static_cast<uint32_t>(last.gif.size());
    std::memcpy(block->data, last.gif.data(), length);
  } else {
    last.drawn = false;
    status = AnnotateGifToBuffer(custom, captionText, block->data, &length, static_cast<int>(iconFlag), pointSize,
                                 captionExtension, nullptr, font, &width, &height);
    if (status == 0 && length != 0 && length <= kIconBlock) {
      last.key = std::move(key);
      const auto* drawn = static_cast<const uint8_t*>(block->data);
      last.gif.assign(drawn, drawn + length);
      last.drawn = true;
    }
  }
  if (custom != nullptr) FreeEncodedImageResource(session, custom, heap);
  if (status == 0 && (length == 0 || length > kIconBlock)) status = kRefused;
  if (status == 0) {
    GetGIFDimensions(block->data, length, &width, &height);
    status = InsertGraphicFromBuffer(block->data, length, kImageGIF, &ai->writer, width, height, nullptr, 0);
  }
  ReleaseTrackedBlock(session, block);
  return status;
}

NotesStatus BuildAttachmentHotspot(const char* path, const char* attachmentName, const char* displayName,
                                   uint32_t iconFlag, const char* options, editrun_info* ai) {
  if (ai == nullptr || ai->session == nullptr || path == nullptr || attachmentName == nullptr) return kRefused;
  LSXLsiSession* session = ai->session;
  const std::string name = attachmentName;
  const std::string display = displayName != nullptr ? displayName : LastPart(path);
  if (name.size() + display.size() + 2 > kIconBlock - 12 - 2) return kRefused;
  Option graphic, value;
  const bool hasGraphic = options != nullptr && GetPropertyValue(options, "UseGraphic=", graphic.text, 255) != 0;

  if (!(value.Read(options, "AlreadyAttached=") && EqualsNoCase(value.text, "Yes"))) {
    NotesStatus attached = NotesAttachFile(ai->note, "$FILE", 5, path, name.c_str(), 0);
    if (attached != 0) {
      NotesLogText("Failed to attach '%s'", attached, path);
      return attached;
    }
  }

  // The hotspot data: the attachment name and the display name, each ending in a zero byte.
  std::vector<uint8_t> data(name.begin(), name.end());
  data.push_back(0);
  data.insert(data.end(), display.begin(), display.end());
  data.push_back(0);
  const bool sign = !value.Read(options, "Sign=") || EqualsNoCase(value.text, "Yes");
  memblock_info* block = AllocTrackedBlock(session, __LINE__, kLabel, kIconBlock, 0);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) ReleaseTrackedBlock(session, block);
    return kNoMemory;
  }
  uint32_t hotspotLength = 0;
  NotesStatus status = AssembleHotspotRecord(static_cast<uint8_t*>(block->data), SIG_CD_HOTSPOTBEGIN, kHotspotTypeFile,
                                             kHotspotFlags, data.data(), static_cast<uint32_t>(data.size()), sign,
                                             &hotspotLength);
  if (status == 0) status = WriteBeginRecord(SIG_CD_V4HOTSPOTBEGIN, kHotspotBeginVersion, &ai->writer);
  if (status == 0) status = WriteCDRecord(block->data, SIG_CD_HOTSPOTBEGIN, hotspotLength, &ai->writer);
  ReleaseTrackedBlock(session, block);
  if (status != 0) return status;

  Option text;
  const char* useText = text.ReadNonEmpty(options, "UseText=") ? text.text : nullptr;
  if (!hasGraphic) {
    if (WriteAttachmentIcon(ai, display, iconFlag, options) != 0) status = WriteBuiltInIcon(ai, display);
    if (status != 0) return status;
  } else if (graphic.text[0] != '\0') {
    // A failed conversion still closes the hotspot, then its status is the builder's.
    const NotesStatus filtered = WriteFilteredIcon(ai, graphic.text);
    if (filtered != 0) {
      WriteHotspotEnd(ai, nullptr);
      return filtered;
    }
  }
  return WriteHotspotEnd(ai, useText);
}

NotesStatus InsertAttachmentEntry(editrun_info* ai) {
  const char* path = ai->str1;
  if (path == nullptr || path[0] == '\0') return kRefused;
  const char* source = ai->str2 != nullptr && ai->str2[0] != '\0' ? ai->str2 : path;
  std::string name = LastPart(source);
  if (name.size() > 255) name.resize(255);
  // A file name of its own: not empty, not "." or "..", no control characters. The name is LMBCS, whose bytes below
  // 0x20 also open the characters of other scripts: the characters are looked at, as UTF-8.
  if (name.empty() || name == "." || name == "..") return kRefused;
  std::string characters(name.size() * 3 + 1, '\0');
  characters.resize(TranslateFromLMBCS(ai->session, name.data(), static_cast<uint16_t>(name.size()), characters.data(),
                                       static_cast<uint16_t>(characters.size()), CSID_UTF8, 0));
  for (unsigned char c : characters)
    if (c < 0x20 || c == 0x7F) return kRefused;
  const size_t dot = name.rfind('.');
  const std::string extension = dot != std::string::npos ? name.substr(dot) : "";
  const sessionglobals_info* g = ai->session != nullptr ? ai->session->globals : nullptr;
  const char* options = g != nullptr ? g->current_options : nullptr;
  Option already;
  const bool attached = already.Read(options, "AlreadyAttached=") && EqualsNoCase(already.text, "Yes");
  std::string stored = name;
  if (!attached && !MakeUniqueAttachmentName(ai->note, name, extension, kUniqueNames, &stored)) {
    // Every name taken: nothing attached. The line names the limit; the status the call answers would add only
    // its own text ("Entry not found"), which is not what happened.
    NotesLogText("VEXIL: %s not attached: the note has attachments of that name and of the %u numbered names "
                 "Att0%s to Att%u%s", NOERROR, name.c_str(), kUniqueNames, extension.c_str(), kUniqueNames - 1,
                 extension.c_str());
    return kRefused;
  }
  NotesStatus status = BuildAttachmentHotspot(path, stored.c_str(), name.c_str(), ai->n1 != 0 ? 1 : 0, options, ai);
  MarkItemModified(ai);
  return status;
}
