// Folder export/: the document exports. It may use render/, media/ and what lies below them.
//
// Pieces the book exports share: item pictures through AddImageToZip, the gathering of named image resources
// (CollectImageOffsets) and the resources written into the book.
#include "export/bookparts.h"

#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "chunk/rtchunki.h"
#include "media/imagechain.h"
#include "media/zipstorage.h"
#include "platform/formula/formula.h"
#include "platform/names/names.h"
#include "platform/records/cdrecords.h"
#include "platform/records/enumcd.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "render/hotspot_internal.h"
#include "richtext/cdlist.h"
#include "richtext/rtitemi.h"
#include "session/escape.h"
#include "session/itemtext.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

// Puts the pictures and named image resources of rich text items into a book archive and prepares
// text for its pages. AddItemGraphicsToZip writes the embedded graphics in turn and falls back on
// AddPlaceholderPicture when no entry was made. CollectImageOffsets feeds an item's records to
// CollectImageOffsetsCallback, whose state is a gathering_info and which appends new names to a
// linked list that FreeImageOffsets releases. Such a name becomes an entry name through
// ImageResourceEntry and is written by AddImageResourceEntry. LMBCS text passes through BookUtf8,
// which ends in XmlCharsOnly.
constexpr uint16_t kNotRichText = 20026;
constexpr uint16_t kSigHref = 0xFFF6;
constexpr uint16_t kSigHref2 = 0xFF71;
constexpr uint16_t kSigCellHref = 0xFF78;
constexpr uint16_t kSigCellHref2 = 0xFF5A;

// Works in two modes. With names set, the callback only pushes names and never touches head;
// without it, head must point to a list pointer. The status field carries a memory failure out of
// an enumeration whose own return value is ignored.
struct gathering_info {
  ZeltoRTItem* item = nullptr;
  _Image_Offset_Info** head = nullptr;
  uint16_t db_index = 0;
  std::vector<std::string>* names = nullptr;  // the fuzz walk: names only, no list
  NotesStatus status = NOERROR;
};

// Only records with flag 1 count, so an embedded picture that AddItemGraphicsToZip lists with flag
// 0 never hides a resource of the same name.
bool Listed(const _Image_Offset_Info* head, const std::string& name, uint16_t dbIndex) {
  for (const _Image_Offset_Info* e = head; e != nullptr; e = e->next)
    if (e->resource_flag == 1 && e->db_index == dbIndex && NoCaseCmp(e->name, name.c_str()) == 0) return true;
  return false;
}

// Appends a record; false when memory runs out.
bool Append(_Image_Offset_Info** head, const std::string& name, int32_t resource, uint16_t dbIndex) {
  auto* e = new (std::nothrow) _Image_Offset_Info{};
  if (e == nullptr) return false;
  std::snprintf(e->name, sizeof e->name, "%s", name.c_str());
  e->resource_flag = resource;
  e->db_index = dbIndex;
  // Walking the address of each next pointer makes the empty list an ordinary case: *head itself
  // is then filled. Records keep the order in which they were found.
  _Image_Offset_Info** at = head;
  while (*at != nullptr) at = &(*at)->next;
  *at = e;
  return true;
}

}  // namespace

std::string ImageResourceFormulaName(NOTEHANDLE note, const uint8_t* formula, uint32_t length) {
  FORMULAHANDLE compute = 0;
  if (length == 0 || NotesFormulaBegin(0, formula, length, &compute) != NOERROR) return {};
  std::string text;
  DHANDLE result = NULLHANDLE;
  DWORD resultLength = 0;
  if (NotesFormulaEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) == NOERROR &&
      result != NULLHANDLE) {
    if (const auto* p = static_cast<const uint8_t*>(NotesLockHandle(result))) {
      text = hotspot_detail::FormulaResultText(p, resultLength);
      NotesUnlockHandle(result);
    }
    // Freed outside the lock's block, so the result is released even when the lock gave no
    // pointer.
    NotesFreeHandle(result);
  }
  NotesFormulaEnd(compute);
  return text;
}

const char* ImageMediaTypeOf(const uint8_t* b, size_t n) {
  if (b == nullptr) return nullptr;
  // Each length test comes before its comparison, so a short buffer is never read past its end and
  // simply falls through to null.
  if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return "image/gif";
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "image/png";
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
  return nullptr;
}

NotesStatus AddItemGraphicsToZip(ZeltoRTItem* item, zipstorage* zip, const std::string& folder,
                                 const std::string& unid, _Image_Offset_Info** images, uint16_t dbIndex,
                                 std::vector<BookPicture>* written) {
  if (item == nullptr || zip == nullptr) return NOERROR;
  ZeltoRTChunk* graphic = item->DefineChunk("Graphic 1");
  if (graphic == nullptr) return NOERROR;
  const std::string itemName = ArchiveNamePart(item->item_name != nullptr ? item->item_name : "");
  NotesStatus status = NOERROR;
  // A graphic of another format is skipped with continue, which still moves to the next target.
  // The first failing status ends the loop.
  for (int more = graphic->Exists(); more && status == NOERROR; more = graphic->GetNextTarget()) {
    char format[128] = "";
    graphic->GetPropertyText("GraphicFormat", format, sizeof format - 1);
    const char* extension = NoCaseCmp(format, "JPEG") == 0  ? ".jpg"
                            : NoCaseCmp(format, "GIF") == 0 ? ".gif"
                            : NoCaseCmp(format, "PNG") == 0 ? ".png"
                                                             : nullptr;
    if (extension == nullptr) continue;
    char offset[128] = "";
    graphic->GetPropertyText("GraphicOffset", offset, sizeof offset - 1);
    // With folder "img/", UNID U, an item name part "Body" and the offset "1.234", a JPEG is named
    // "img/U-Body1_234.jpg".
    for (char* c = offset; *c != '\0'; ++c)
      if (*c == '.') *c = '_';
    const std::string name = folder + unid + "-" + itemName + offset + extension;
    NotesStatus st = graphic->AddImageToZip(zip, name.c_str());
    const char* placeholderType = nullptr;
    // AddImageToZip can report success without having made an entry, so the archive is asked for
    // the name before the placeholder is written. An archive failure there becomes ERR_IO.
    if (st == NOERROR && ZipLookupEntryName(zip, name.c_str()) == nullptr &&
        AddPlaceholderPicture(zip, name, &placeholderType) != 0)
      st = ERR_IO;
    if (st != NOERROR) {
      status = st;
      break;
    }
    // No break on a memory failure: the entry is already in the archive, so it is still reported
    // in *written, and the loop condition stops the next round.
    if (images != nullptr && !Append(images, name, 0, dbIndex)) status = ERR_MEMORY;
    if (written != nullptr)
      written->push_back({name, extension[1] == 'j' ? "image/jpeg" : extension[1] == 'g' ? "image/gif" : "image/png"});
  }
  // The chunk belongs to this function. Failures inside the loop leave by break, not by return, so
  // that they pass here.
  delete graphic;
  return status;
}

// Gives the reason for the first such picture in record order. It is also empty when no records
// are loaded, so the answer means something only once the item is loaded.
std::string PictureNotWhole(const ZeltoRTItem* item) {
  if (item == nullptr || item->state == nullptr || item->state->loaded == nullptr) return {};
  constexpr uint32_t kLinkFixed = sizeof(CDSTORAGELINK);
  for (const cdrecord_info* n = item->state->loaded->first; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_IMAGEHEADER && ImageSegmentsFallShort(n))
      return "a picture whose segments fall short of its header cannot be read whole";
    if (n->signature != SIG_CD_STORAGELINK || n->data == nullptr || n->length < kLinkFixed) continue;
    if (le::U16(n->data, offsetof(CDSTORAGELINK, StorageType)) != 1) continue;
    uint32_t length = le::U16(n->data, offsetof(CDSTORAGELINK, DataLength));
    // The stored length is held to what the record really contains: a record of kLinkFixed + 5
    // bytes that claims 40 gives a name of 5 bytes.
    if (length > n->length - kLinkFixed) length = n->length - kLinkFixed;
    std::string name(reinterpret_cast<const char*>(n->data) + kLinkFixed, length);
    // Cuts the name at its first NUL, since the stored length may count bytes after it.
    name.resize(std::strlen(name.c_str()));
    return "a picture kept in the attachment '" + name + "' cannot be read";
  }
  return {};
}

// Sees every record, but only the four link signatures get past the first test. NOERROR means
// carry on, also for records that name nothing; an error return ends an enumeration by the
// platform. The same function serves both modes of gathering_info.
NotesStatus CollectImageOffsetsCallback(const uint8_t* record, uint16_t signature, uint32_t length, void* context) {
  auto* g = static_cast<gathering_info*>(context);
  if (signature != kSigHref && signature != kSigHref2 && signature != kSigCellHref && signature != kSigCellHref2)
    return NOERROR;
  CdHrefLayout l;
  // A record whose parts run past its length is damaged: the walk ends there.
  if (!CdHrefParts(record, length, &l)) return ERR_BAD_DATA;
  if (le::U16(record, 8) != 3 || le::U16(record, 10) != 19) return NOERROR;
  std::string name;
  if ((le::U32(record, 4) & kHrefFormula) != 0) {
    const NOTEHANDLE note = g->item != nullptr ? g->item->note : NULLHANDLE;
    // A computed name is not evaluated in names mode. It stays empty there and is dropped below.
    if (g->names == nullptr) name = ImageResourceFormulaName(note, record + l.data, l.data_length);
  } else {
    name.assign(reinterpret_cast<const char*>(record) + l.data, l.data_length);
    name.resize(std::strlen(name.c_str()));
  }
  // "logo.gif|Logo" becomes "logo.gif". Without a bar, find gives npos and substr keeps the whole
  // name.
  name = name.substr(0, name.find('|'));
  // Cut before the lookup, so that Listed compares the form that Append stores. Otherwise an
  // overlong name would never match its own record and would be added again for each reference.
  if (name.size() > kImageOffsetNameSize - 1) name.resize(kImageOffsetNameSize - 1);
  if (name.empty()) return NOERROR;
  if (g->names != nullptr) {
    g->names->push_back(name);
    return NOERROR;
  }
  if (Listed(*g->head, name, g->db_index)) return NOERROR;
  if (!Append(g->head, name, 1, g->db_index)) {
    g->status = ERR_MEMORY;
    return ERR_MEMORY;
  }
  return NOERROR;
}

NotesStatus CollectImageOffsets(ZeltoRTItem* item, _Image_Offset_Info** head, uint16_t dbIndex) {
  if (item == nullptr || head == nullptr || item->note == NULLHANDLE || item->item_name == nullptr) return NOERROR;
  gathering_info g;
  g.item = item;
  g.head = head;
  g.db_index = dbIndex;
  // A connected item's records are in memory, as the book's pages are made from them: walking them saves reading
  // every value of a large item back from the store.
  if (item->state != nullptr && item->state->loaded != nullptr) {
    // The callback's return value is ignored here: a damaged record is passed over and the walk
    // goes on, while a memory failure stops it through g.status.
    for (const cdrecord_info* n = item->state->loaded->first; n != nullptr && g.status == NOERROR; n = n->next)
      if (n->data != nullptr) CollectImageOffsetsCallback(n->data, n->signature, n->length, &g);
    return g.status;
  }
  NotesBlockRef found{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(item->note, item->item_name, &found, &type, &value, &length);
  while (st == NOERROR) {
    // Tested for each value, since values under one item name may differ in type. Names gathered
    // from earlier values stay in the list.
    if (type != TYPE_COMPOSITE) {
      item->last_status = ERR_FILE_OPEN;
      item->own_error = kNotRichText;
      return ERR_FILE_OPEN;
    }
    // A damaged record ends the walk of this value; the next value is walked all the same.
    NotesEnumCdBlock(value, length, &CollectImageOffsetsCallback, &g);
    if (g.status != NOERROR) return g.status;
    // The next lookup reads the previous block while it overwrites found, so it is given a copy.
    const NotesBlockRef previous = found;
    st = NotesGetNextItemInfo(item->note, previous, item->item_name, &found, &type, &value, &length);
  }
  return NOERROR;
}

std::vector<std::string> ImageResourceNamesOfValue(LSXLsiSession*, const uint8_t* value, uint32_t length) {
  std::vector<std::string> names;
  gathering_info g;
  g.names = &names;
  NotesEnumCdBuffer(value, length, &CollectImageOffsetsCallback, &g);
  return names;
}

void FreeImageOffsets(_Image_Offset_Info* head) {
  while (head != nullptr) {
    // The link is read before the node that holds it is deleted.
    _Image_Offset_Info* next = head->next;
    delete head;
    head = next;
  }
}

// Prefix "b/" with number 2 gives "b/imageres/db2/" and then the name part; number 0 leaves the
// "db2/" step out.
std::string ImageResourceEntry(const std::string& prefix, uint16_t dbNumber, const std::string& name) {
  std::string entry = prefix + "imageres/";
  if (dbNumber != 0) entry += "db" + std::to_string(dbNumber) + "/";
  return entry + ArchiveNamePart(name);
}

const char* ImageResourceMediaType(LSXLsiSession* session, DBHANDLE db, const std::string& name) {
  const char* type = nullptr;
  base64detail::ImageResource r;
  if (base64detail::OpenImageResource(session, db, name.c_str(), &r) == NOERROR) {
    const cdrecord_info* segment = base64detail::FirstImageSegment(r.header);
    // The picture's bytes begin 10 bytes into the segment record, so a record of exactly 10 bytes
    // holds none.
    if (segment != nullptr && segment->data != nullptr && segment->length > 10)
      type = ImageMediaTypeOf(segment->data + 10, segment->length - 10);
  }
  // Runs after a failed open as well. The type returned points to a string literal, so it outlives
  // the resource closed here.
  base64detail::CloseImageResource(session, &r);
  return type;
}

int AddImageResourceEntry(LSXLsiSession* session, zipstorage* zip, const std::string& entry, DBHANDLE db,
                          const std::string& name, const char** mediaType) {
  *mediaType = ImageResourceMediaType(session, db, name);
  // The type is settled before the archive is touched, so 1028 means that nothing was written
  // under the entry.
  if (*mediaType == nullptr) return 1028;
  char path[kMaxPath] = "";
  if (NotesGetDatabasePath(db, path, nullptr) != NOERROR) return 1028;
  return ZipAddImageResource(session, zip, entry.c_str(), "", path, name.c_str());
}

int AddPlaceholderPicture(zipstorage* zip, const std::string& entry, const char** mediaType) {
  static const char kGif[] =
      "GIF89a\x01\x00\x01\x00\xf0\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x00\x00\x00\x00\x00\x2c\x00\x00\x00"
      "\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";
  static const char kPng[] =
      "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x01\x00\x00\x00\x00\x37\x6e\xf9\x24"
      "\x00\x00\x00\x0aIDAT\x08\xd7\x63\x68\x00\x00\x00\x82\x00\x81\xdd\x43\x6a\xf4\x00\x00\x00\x00IEND\xae\x42\x60"
      "\x82";
  static const char kJpeg[] =
      "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43\x00\x10\x0b\x0c\x0e"
      "\x0c\x0a\x10\x0e\x0d\x0e\x12\x11\x10\x13\x18\x28\x1a\x18\x16\x16\x18\x31\x23\x25\x1d\x28\x3a\x33\x3d\x3c"
      "\x39\x33\x38\x37\x40\x48\x5c\x4e\x40\x44\x57\x45\x37\x38\x50\x6d\x51\x57\x5f\x62\x67\x68\x67\x3e\x4d\x71"
      "\x79\x70\x64\x78\x5c\x65\x67\x63\xff\xc0\x00\x0b\x08\x00\x01\x00\x01\x01\x01\x11\x00\xff\xc4\x00\x14\x00"
      "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x07\xff\xc4\x00\x14\x10\x01\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x40\x7f\xff"
      "\xd9";
  const size_t dot = entry.rfind('.');
  const char* extension = dot == std::string::npos ? "" : entry.c_str() + dot;
  const char* bytes = kGif;
  // The length comes from sizeof, less the literal's closing NUL. The pictures contain zero bytes,
  // at which strlen would stop.
  uint32_t length = sizeof kGif - 1;
  *mediaType = "image/gif";
  if (NoCaseCmp(extension, ".png") == 0) {
    bytes = kPng, length = sizeof kPng - 1, *mediaType = "image/png";
  } else if (NoCaseCmp(extension, ".jpg") == 0 || NoCaseCmp(extension, ".jpeg") == 0) {
    bytes = kJpeg, length = sizeof kJpeg - 1, *mediaType = "image/jpeg";
  }
  return ZipAddEntry(zip, entry.c_str(), bytes, length, 1, 1, 0);
}

std::string XmlCharsOnly(const std::string& utf8) {
  std::string kept;
  kept.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto u = static_cast<unsigned char>(utf8[i]);
    if ((u < 0x20 && u != '\t' && u != '\r' && u != '\n') || u == 0x7F) continue;
    // U+FFFE and U+FFFF, and a surrogate half (ED A0..BF), are no XML characters either.
    if (i + 2 < utf8.size() && ((u == 0xEF && static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
                                 static_cast<unsigned char>(utf8[i + 2]) >= 0xBE) ||
                                (u == 0xED && static_cast<unsigned char>(utf8[i + 1]) >= 0xA0))) {
      // Two bytes here and one by the loop's own step drop the whole three-byte sequence, for
      // example EF BF BE. Dropping fewer would leave stray continuation bytes.
      i += 2;
      continue;
    }
    kept += utf8[i];
  }
  return kept;
}

std::string BookUtf8(LSXLsiSession* session, const std::string& lmbcs) {
  if (lmbcs.empty()) return {};
  // Allows three output bytes for each input byte and 8 to spare: 10 bytes get room for 38. The
  // call takes 16-bit lengths, so input beyond 0xFFFE bytes is left off and the room is capped at
  // 0xFFFF.
  std::string out(lmbcs.size() * 3 + 8, '\0');
  const size_t room = out.size() < 0xFFFF ? out.size() : 0xFFFF;
  const uint16_t length = static_cast<uint16_t>(lmbcs.size() < 0xFFFE ? lmbcs.size() : 0xFFFE);
  const uint16_t n = TranslateFromLMBCS(session, lmbcs.data(), length, out.data(), static_cast<uint16_t>(room),
                                        CSID_UTF8, 0);
  out.resize(n);
  return XmlCharsOnly(out);
}

std::string CutUtf8Text(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // Index max exists because the text is longer than max. If that byte continues a character, the
  // cut moves back to the character's first byte: "aé" (61 C3 A9) cut to 2 tries A9, then C3, and
  // keeps "a".
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string BookUserName(LSXLsiSession* session) {
  char user[kMaxUserName] = {};
  char canonical[kMaxUserName] = {};
  char abbreviated[kMaxUserName] = {};
  if (NotesGetUserName(user, sizeof user) != NOERROR) return {};
  // The abbreviation works from the canonical form, so this step has to come first. A failure in
  // any of the three calls gives an empty name.
  if (NotesCanonicalizeName(0, user, nullptr, canonical, sizeof canonical, nullptr) != NOERROR) return {};
  if (NotesAbbreviateName(0, canonical, nullptr, abbreviated, sizeof abbreviated, nullptr) != NOERROR) return {};
  return BookUtf8(session, abbreviated);
}
