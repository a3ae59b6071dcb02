// Picture files and image resources: the source of a picture that names an image resource (on a server, in an
// EPUB package, as a message part, or exported beside the output), of a picture saved as a file beside the output,
// and of a picture made into a new image resource.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "media/graphicimport.h"
#include "media/iconfont.h"
#include "media/imagechain.h"
#include "media/imageexport.h"
#include "platform/assist/icondraw.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "render/graphic.h"
#include "render/graphic_internal.h"
#include "render/hotspot.h"
#include "render/hotspot_internal.h"
#include "render/walker.h"
#include "richtext/rtitemi.h"
#include "session/escape.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/md5.h"
#include "session/nocase.h"
#include "session/stagedfile.h"

namespace graphic_detail {

namespace {

// Longest file path in bytes that is tried. A longer one is not written: it gets a log line and
// status 257, while the picture's source is still put out.
constexpr size_t kMaxFilePath = 4095;
// Size of the buffer handed to the icon drawing. A drawing that reports more bytes than this is
// refused.
constexpr uint32_t kIconBlock = 65406;

bool Opt(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }
bool IsEpub(const render_info* ri) { return Opt(ri->settings.option_flags5, kOptEPubOutput); }
bool IsVamo(const render_info* ri) { return Opt(ri->settings.option_flags5, kOptVamoLinksMode); }
bool Wai(const render_info* ri) { return Opt(ri->settings.option_flags1, kOptWAICompliant); }

// Counts only while improvement logging is on, so the counter stays as it was in other runs.
void Improvement(render_info* ri) {
  if (Opt(ri->settings.option_flags4, kOptLogImprovements)) ri->settings.improvement_count++;
}

// Any failure of stat counts as absent. As stat follows links, a link whose target is gone is
// absent too.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The image directory without trailing separators ("" when there is none).
std::string ImageDirectory(const render_info* ri) {
  std::string dir = ri->settings.image_directory != nullptr ? ri->settings.image_directory : "";
  // Both separators become "/" so that the trimming below needs to look for one character only.
  // "out\img\" becomes "out/img", while a lone "/" keeps its one character and does not turn into
  // "no directory".
  for (char& c : dir)
    if (c == '\\') c = '/';
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The callers treat the two bad states differently. With kNone nothing is saved and the source
// still names a file; with kFailed the source falls back to a form that needs no file.
enum class DirState { kNone, kReady, kFailed };

// Whether saved pictures have a directory: none given, made in this run (or now), or one that cannot be made.
DirState ImageDirectoryState(render_info* ri) {
  const std::string dir = ImageDirectory(ri);
  if (dir.empty()) return DirState::kNone;
  // Once made, the directory is not made again for later pictures of the run. A failure is not
  // remembered, so the next picture tries again.
  if (ri->settings.image_directory_made) return DirState::kReady;
  if (MakeDirectoryPath(dir.c_str()) == 0) return DirState::kFailed;
  ri->settings.image_directory_made = 1;
  return DirState::kReady;
}

// Without an item, or with an unnamed one, the result is empty and the names built from it simply
// lack that part.
std::string ItemName(const render_info* ri) {
  const ZeltoRTItem* item = ri->run.rt_item;
  return item != nullptr && item->item_name != nullptr ? item->item_name : "";
}

// The name text of a CDIDNAME record (empty when it has none).
std::string IdNameName(const cdrecord_info* n) {
  if (n == nullptr) return {};
  // The name follows 26 fixed bytes and the texts whose lengths stand in the five words at offsets
  // 4 to 12. With lengths 3, 0, 5, 0 and 0 it starts at 34. The word at 14 is its own length.
  size_t at = 26;
  for (size_t off = 4; off < 14; off += 2) at += RecU16(n, off);
  size_t length = RecU16(n, 14);
  if (at >= n->length || length == 0) return {};
  // A length that runs past the record is cut to the bytes present. The subtraction cannot wrap,
  // because at is below the record's length here.
  if (length > n->length - at) length = n->length - at;
  std::string name(reinterpret_cast<const char*>(n->data) + at, length);
  // Ends the name at its first zero byte, so padding does not get into file names.
  name.resize(std::strlen(name.c_str()));
  return name;
}

// The generated alternate text of a MIME image resource, by the replica id's first word.
std::string ResourceAlt(const std::string& name, uint32_t w1, uint32_t w2) {
  char b[64];
  switch (w1) {
    case 0xE00:
      return name + " from user mail file";
    case 0xE01:
      return name + " from address book";
    case 0xE02:
      return name + " from headlines";
    case 0xE03:
      return name + " from bookmark db";
    default:
      // A link with both words zero names no other database, so the name stands alone.
      if (w1 == 0 && w2 == 0) return name;
      // The second word is printed first: w1 0x12345678 and w2 0x85257000 give " from
      // __8525700012345678.nsf". That is 28 characters, well within the buffer.
      std::snprintf(b, sizeof b, " from __%08X%08X.nsf", w2, w1);
      return name + b;
  }
}

// The database of an image resource to export (step 2); "" for none.
std::string ResourceDatabase(render_info* ri, const cdrecord_info* href, const CdHrefLayout& l, uint32_t w1,
                             uint32_t w2) {
  // An empty result is not an error: ExportResource then goes straight to the item's own database.
  // This test comes first, so a file hint is not used when the first word is zero.
  if (w1 == 0) return {};
  // A file hint in the record wins over any lookup by id. Going through c_str() ends it at its
  // first zero byte.
  if (l.file_hint_length != 0)
    return std::string(reinterpret_cast<const char*>(href->data) + l.file_hint, l.file_hint_length).c_str();
  switch (w1) {
    case 0xE00: {
      char server[256] = {}, file[256] = {};
      NotesIniGetText("MailServer", server, sizeof server);
      NotesIniGetText("MailFile", file, sizeof file);
      // Server and file are joined as "server!!file". With no server set, the file name stands
      // alone. The result is held to 255 characters, as many as the 256-byte buffers used for
      // paths here can hold.
      std::string path = server;
      if (!path.empty()) path += "!!";
      path += file;
      if (path.size() > 255) path.resize(255);
      return path;
    }
    case 0xE01:
      return "names.nsf";
    case 0xE02:
      return "Headline.nsf";
    case 0xE03:
      return "bookmark.nsf";
    default: {
      // The id is packed again as two little-endian words for the lookup. If the lookup writes no
      // path, the zeroed buffer gives an empty string, which means no database to try first.
      uint8_t id[8];
      le::PutU32(id, 0, w1);
      le::PutU32(id, 4, w2);
      char path[256] = {};
      LocateReplicaPath(ri->run.session, id, path);
      return path;
    }
  }
}

// Exports the resource to the file, trying the databases in order until one succeeds.
NotesStatus ExportResource(render_info* ri, const std::string& dbPath, const std::string& name,
                           const std::string& file) {
  // The item of the chunk being rendered comes before the run's own item. Its server serves both
  // attempts below, and its database path is the fallback.
  const ZeltoRTItem* owner = ri->run.rt_chunk != nullptr && ri->run.rt_chunk->item != nullptr ? ri->run.rt_chunk->item
                                                                                              : ri->run.rt_item;
  const char* server = owner != nullptr && owner->server_name != nullptr ? owner->server_name : "";
  const char* ownPath = owner != nullptr && owner->database_path != nullptr ? owner->database_path : "";
  const bool collection = ri->run.export_collection != nullptr;
  // The message flag is shared by the whole program, so its value is kept here and put back after
  // the attempts. Nothing returns between setting and restoring it, and an added early return
  // would leave messages switched off.
  const int quiet = suppress_messages_flag;
  // Written under a temporary name that takes the file's name when the whole export is done.
  errno = 0;
  const std::string staged = StageExportFile(ri->run.session, file);
  if (staged.empty()) {
    DropExportFile(ri->run.session, file, errno);
    return ERR_IO;
  }
  if (collection) suppress_messages_flag = 1;
  // Starts as a failure so that the second attempt also runs when there was no database to try
  // first.
  NotesStatus st = 257;
  if (!dbPath.empty()) {
    st = ExportImageResourceToFile(ri->run.session, server, dbPath.c_str(), name.c_str(), staged.c_str());
    if (st != NOERROR && GetDebugLevel() > 0)
      LogLine(st, "DBG: Trouble saving '%s' to '%s'.", name.c_str(), file.c_str());
  }
  // The fallback writes to the same staged name as the first attempt, so only one file is ever
  // pending for this resource.
  if (st != NOERROR)
    st = ExportImageResourceToFile(ri->run.session, server, ownPath, name.c_str(), staged.c_str());
  if (collection) suppress_messages_flag = quiet;
  if (st != NOERROR) DropExportFile(ri->run.session, file, errno);
  return st;
}

// Draws the attachment icon anew with its caption into block; false when it cannot.
bool RedrawIcon(render_info* ri, std::vector<char>& block, uint32_t* length) {
  const rendersettings_info& s = ri->settings;
  char caption[512] = {};
  TranslateFromLMBCS(ri->run.session, s.attachment_caption, kTextTerminated, caption, 256, 171, 0);
  // Font and size are copied because the call below gets both as writable storage. The settings
  // keep their values for the next icon.
  char font[kRenderIconFontSize] = {};
  std::snprintf(font, sizeof font, "%s", s.icon_font);
  uint32_t points = s.icon_point_size;
  GetIconCaptionFont(ri->run.session, s.attachment_caption, s.option_text, 0, font, &points);
  // The length goes in as the room available and comes back as the bytes drawn, so it must be set
  // again before each drawing.
  block.assign(kIconBlock, '\0');
  *length = kIconBlock;
  // The file type shown is taken from the last dot: "report.final.pdf" gives ".pdf". A caption
  // without a dot gives null.
  const char* dot = std::strrchr(caption, '.');
  uint16_t width = 0, height = 0;
  if (AnnotateGifToBuffer(nullptr, caption, block.data(), length, 1, points, dot, nullptr, font, &width, &height) !=
          NOERROR ||
      *length == 0 || *length > kIconBlock)
    return false;
  GetGIFDimensions(block.data(), *length, &width, &height);
  return true;
}

// Tells apart the pictures of one item by their place in it: segment in decimal, offset in hex.
// Segment 2 and offset 255 give "2_ff".
std::string PositionText(const picture_info& pic) {
  char b[32];
  std::snprintf(b, sizeof b, "%d_%x", pic.segment, pic.offset);
  return b;
}

}  // namespace

// Builds the source in steps: database part, export database, name, then the branch for the output
// kind. Without a usable resource record it returns with pic.handled untouched and nothing
// written. Once a source is written, handled is set. Failures on the way go to pic.status, while
// the return value stays NOERROR so that the picture still gets its source.
NotesStatus ImageResourceStage(render_info* ri, picture_info& pic) {
  const cdrecord_info* href = pic.resource;
  CdHrefLayout l;
  if (href == nullptr || !CdHrefParts(href->data, href->length, &l)) return NOERROR;
  const rendersettings_info& s = ri->settings;
  // The replica id is two words stored low word first, which is why the text forms below print w2
  // before w1.
  const uint32_t w1 = le::U32(href->data, l.link), w2 = le::U32(href->data, l.link + 4);
  const bool tf = s.mime_output != 0, epub = IsEpub(ri), vamo = IsVamo(ri);
  const bool useRef = Opt(s.option_flags6, kOptUseImageResourceRef);
  const bool toDisk = Opt(s.option_flags7, kOptImageResourceToDisk);
  const bool disk = s.image_handling == 2;
  // 1. The database part.
  char replicaPart[48];
  std::snprintf(replicaPart, sizeof replicaPart, "/__%08X%08X.nsf/", w2, w1);
  std::string url;
  bool replicaForm = false, pathForm = false;
  // The replica form serves plain server links, and links in vamo mode outside MIME. EPUB, files
  // on disk and "cid:" sources must start with an empty url, because their branches build the
  // whole source themselves.
  if (!epub && !(disk && toDisk) && ((!vamo && !useRef) || (vamo && !tf))) {
    url = replicaPart;
    replicaForm = true;
  } else if (!tf && !epub && !toDisk) {
    // Reached only with kOptUseImageResourceRef set and vamo mode off, since the other cases were
    // taken above or need no server path.
    url = "/" + pic.db_path + "/";
    pathForm = true;
  }
  // 2. The database to export from.
  std::string dbPath;
  // The lookup can read settings and search for a replica, so it is done only when a resource may
  // be exported.
  if (toDisk) dbPath = ResourceDatabase(ri, href, l, w1, w2);
  // 3. The name.
  std::string name;
  const char* data = reinterpret_cast<const char*>(href->data) + l.data;
  // The low bit of this word says that the data is a formula rather than text. If its evaluation
  // fails, the status is noted and the work goes on with the text that is in name.
  if ((le::U32(href->data, 4) & 1) != 0) {
    const NotesStatus st =
        hotspot_detail::FormulaToText(ri, reinterpret_cast<const uint8_t*>(data), l.data_length, name);
    if (st != NOERROR) pic.status = st;
  } else {
    // Plain text is cut at a zero byte and then at the first "|", so "logo.gif|Logo" gives
    // "logo.gif". A formula's result is not cut here, which is why the EPUB branch cuts again.
    name.assign(data, l.data_length);
    name.resize(std::strlen(name.c_str()));
    const size_t bar = name.find('|');
    if (bar != std::string::npos) name.resize(bar);
  }
  // Added to URLs that the server answers. Saved files, message parts and book entries go without
  // it.
  const std::string open = OpenResourceText(ri);
  std::string alt;
  // 4. The rest of the source.
  if (epub) {
    // The book keeps its image resources in "imageres/" beside the chapters' folder, named as the book names the
    // entry (a name of one safe part, cut at its "|").
    const std::string entry = ArchiveNamePart(name.substr(0, name.find('|')));
    // The index gives each numbered database a folder of its own, so equal names do not meet:
    // "../imageres/db2/logo.gif" beside "../imageres/logo.gif".
    url += s.collection_db_index != 0 ? "../imageres/db" + std::to_string(s.collection_db_index) + "/" + entry
                                      : "../imageres/" + entry;
    if (!pic.alt_present) alt = "Image resource: " + name;
  } else if (disk && toDisk) {
    // 5. Saved beside the output.
    const DirState dir = ImageDirectoryState(ri);
    std::string shown = name;
    // A name without a dot is taken for a GIF, so "logo" is saved and linked as "logo.gif". The
    // export still asks for the resource by its unchanged name.
    if (shown.find('.') == std::string::npos) shown += ".gif";
    if (dir == DirState::kFailed) {
      // No directory for the file: the resource is named on the server instead.
      url = replicaPart + shown + open;
    } else {
      // File and link both use SafeComponent of the same text; changing one alone would break the
      // link. With no directory this path would start at the root, but it is not used then.
      const std::string file = ImageDirectory(ri) + "/" + SafeComponent(shown);
      if (dir == DirState::kNone) {
        LogLine(0, "VEXIL: Image resource '%s' not saved: no image directory", name.c_str());
        pic.status = 257;
      } else if (file.size() > kMaxFilePath) {
        LogLine(257, "VEXIL: Image resource '%s' not saved: its path is too long", name.c_str());
        pic.status = 257;
      } else {
        if (GetDebugLevel() > 0) LogLine(0, "DBG: Saving '%s' to '%s'.", name.c_str(), file.c_str());
        const NotesStatus st = ExportResource(ri, dbPath, name, file);
        if (st != NOERROR) pic.status = st;
      }
      // Without a URL directory the link is the bare file name, relative to the page, and gets no
      // prefix.
      const char* urlDir = s.image_url_directory;
      url = urlDir == nullptr || urlDir[0] == '\0' ? SafeComponent(shown)
                                                    : FileUrlPrefix(ri) + urlDir + "/" + SafeComponent(shown);
    }
  } else if (!vamo && !useRef) {
    url += name + open;
  } else if (tf) {
    Improvement(ri);
    // The name becomes a content id in which slashes are replaced: "images/logo.gif" gives
    // "cid:images_logo.gif".
    std::string cid = name;
    for (char& c : cid)
      if (c == '\\' || c == '/') c = '_';
    url += "cid:" + cid;
    if (Wai(ri) && !pic.alt_present) alt = ResourceAlt(name, w1, w2);
  } else if (replicaForm) {
    url += name + open;
  } else if (pic.db_path.empty()) {
    url += name + open;
  } else if (s.db_resource_path != nullptr) {
    url += std::string(s.db_resource_path) + "/" + name;
  } else if (s.inplace_image_url_directory != nullptr) {
    url += std::string(s.inplace_image_url_directory) + "/" + name + open;
  } else if (pathForm) {
    url += name + open;
  } else {
    // Reached when resources are marked for disk but image handling is not 2. Step 1 left url
    // empty in that case, so the database path is added here.
    url += "/" + pic.db_path + "/" + name + open;
  }
  PutSource(ri, pic, url);
  if (!alt.empty()) {
    Put(ri, " alt=\"" + hotspot_detail::AttrText(ri, alt, hotspot_detail::Breaks::kDrop) + "\"");
    // Both flags are set with the text, because the writers here test alt_present before they add
    // an alternate text.
    pic.alt_present = true;
    pic.alt_written = true;
  }
  pic.handled = true;
  return NOERROR;
}

NotesStatus SavedFileSource(render_info* ri, picture_info& pic) {
  rendersettings_info& s = ri->settings;
  if (pic.storage_link != nullptr && RecU16(pic.storage_link, 4) == 4) {
    // The record carries the source text itself from byte 24 on, with its length at 10. A claimed
    // 100 bytes in a record of 40 is cut to 16, and a record of 24 bytes or fewer gives an empty
    // source.
    size_t length = RecU16(pic.storage_link, 10);
    if (pic.storage_link->length <= 24) length = 0;
    else if (length > pic.storage_link->length - 24) length = pic.storage_link->length - 24;
    PutSource(ri, pic, std::string(reinterpret_cast<const char*>(pic.storage_link->data) + 24, length));
    return NOERROR;
  }
  // An attachment icon drawn anew with its caption.
  std::vector<char> icon;
  uint32_t iconLength = 0;
  bool redrawn = false;
  if (s.in_attachment_hotspot && s.attachment_caption_html[0] != '\0' && !Opt(s.option_flags6, kOptUseAttachCaption)) {
    redrawn = RedrawIcon(ri, icon, &iconLength);
    if (redrawn) {
      // Must come before the extension is worked out below, because the file now holds the drawn
      // GIF and not the stored picture.
      pic.image_type = 1;
      pic.height_written = true;
      pic.width_written = true;
    }
  }
  const DirState dirState = ImageDirectoryState(ri);
  if (dirState == DirState::kFailed) {
    // A directory that cannot be made: the picture is named on the server instead of by an empty source.
    LogLine(257, "VEXIL: Image not saved: the image directory '%s' cannot be made", ImageDirectory(ri).c_str());
    pic.status = 257;
    ServerUrlSource(ri, pic);
    pic.handled = true;
    return NOERROR;
  }
  // From here on the directory is either ready or not given at all. In the second case names and
  // URL are still built, but no folder or file is made.
  const std::string dir = ImageDirectory(ri);
  const std::string ext = ExtensionWord(pic.image_type);
  const std::string lead = FileUrlPrefix(ri);
  const std::string urlDir = s.image_url_directory != nullptr ? s.image_url_directory : "";
  const std::string urlBase = lead + UrlDirectoryWithSlash(ri);
  const std::string item = SafeComponent(ItemName(ri));
  const std::string pos = PositionText(pic);
  std::string file, url;
  // A folder of the picture's path that cannot be made (a file or a dangling link has its name): the picture is
  // not written, and never under the folder's own name.
  std::string unmade;
  // Keeps the first folder that failed and tries no deeper one, so the log names the real cause.
  // It does nothing without a directory, when the paths would start at the root.
  auto makeFolder = [&](const std::string& folder) {
    if (dirState == DirState::kReady && unmade.empty() && MakeDirectoryPath(folder.c_str()) == 0) unmade = folder;
  };
  char digest[kMD5TextSize] = {};
  const std::string idName = Opt(s.option_flags7, kOptImageUseName) ? IdNameName(pic.id_name) : std::string();
  const bool md5 = Opt(s.option_flags6, kOptImageMD5AsName);
  // The first naming rule that can deliver wins: the picture's own name, a digest of its content,
  // a unid folder, a unid prefix, then item and position. Each branch sets file and url together,
  // and the two must end in the same name.
  if (!idName.empty()) {
    std::string name = SafeComponent(idName);
    // A name shorter than four characters or without a dot gets the extension. With "gif", "logo"
    // becomes "logo.gif" and "a.b" becomes "a.b.gif", while "ab.c" stays.
    if (name.size() < 4 || name.find('.') == std::string::npos) name += "." + ext;
    file = dir + "/" + name;
    url = urlBase + name;
  } else if (md5 && redrawn && MD5OfBuffer(icon.data(), iconLength, digest) == NOERROR) {
    // Equal content gives an equal digest, so repeated pictures share one file. A redrawn icon is
    // hashed from its new bytes, since the stored picture is not what gets saved.
    file = dir + "/" + digest + ".gif";
    url = urlBase + digest + ".gif";
  } else if (md5 && !redrawn && pic.image_header != nullptr && MD5OfImageChain(pic.image_header, digest) == NOERROR) {
    file = dir + "/" + digest + "." + ext;
    url = urlBase + digest + "." + ext;
  } else if (md5 || Opt(s.option_flags7, kOptImageUNIDAsFolder)) {
    // Also the fallback when digest names are asked for but none can be made, for example without
    // an image header.
    file = dir;
    // The unid is not added twice. With the directory "out/ABC" and the unid "abc", the files go
    // straight into "out/ABC", which already exists.
    if ((pic.unid.empty() || !ContainsNoCase(file, pic.unid))) {
      file += "/" + pic.unid;
      makeFolder(file);
    }
    // The item is either a further folder or part of the file name: "Body/2_ff.gif" or
    // "Body_2_ff.gif".
    const bool fld = Opt(s.option_flags7, kOptImageUNIDFldAsFolder);
    if (fld) {
      file += "/" + item;
      makeFolder(file);
      file += "/" + pos + "." + ext;
    } else {
      file += "/" + item + "_" + pos + "." + ext;
    }
    url = lead + urlDir + (urlDir.empty() ? "." : "/");
    // Tested apart from the disk path, because the two directories are set separately and only one
    // of them may contain the unid.
    if ((pic.unid.empty() || !ContainsNoCase(url, pic.unid))) url += "/" + pic.unid;
    url += "/" + item + (fld ? "/" : "_") + pos + "." + ext;
  } else if (Opt(s.option_flags7, kOptImageUNIDAsPrefix)) {
    file = dir + "/" + pic.unid + "_" + item + "_" + pos + "." + ext;
    url = urlBase + pic.unid + "_" + item + "_" + pos + "." + ext;
  } else {
    const std::string sub = s.default_subdirectory != nullptr ? s.default_subdirectory : "";
    file = dir;
    if (!sub.empty()) file += "/" + sub;
    const bool event = Opt(s.option_flags7, kOptRaiseImageNamesEvent);
    // With the names event on, folders wait until after the event and are then made from the path
    // as it stands.
    if (!event) makeFolder(file);
    file += "/" + item + "_" + pos + "." + ext;
    url = urlBase + (sub.empty() ? "" : sub + "/") + item + "_" + pos + "." + ext;
  }
  // An empty directory would have left a path starting with "/", at the root of the file system.
  // Clearing it leads to the "no image directory" case below.
  if (dirState == DirState::kNone) file.clear();
  if (Opt(s.option_flags7, kOptRaiseImageNamesEvent)) {
    std::string kind = "Image,";
    // A dot counts only after the last slash, so "out.d/pic" falls back to the picture's own
    // extension. The kind reads like "Image,gif,FileIcon".
    const size_t dot = file.rfind('.');
    const size_t slash = file.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) kind += file.substr(dot + 1);
    else kind += ext;
    if (s.in_attachment_hotspot) kind += ",FileIcon";
    hotspot_detail::RaiseExportNames(ri, kind, file, url);
    // Makes the parents from the top down: "a/b/c.gif" gives "a", then "a/b". Starting at 1 skips
    // a leading slash, which would give an empty folder name.
    for (size_t i = 1; i < file.size(); ++i)
      if (file[i] == '/' || file[i] == '\\') MakeDirectoryPath(file.substr(0, i).c_str());
  }
  // These tests come after the event, so they judge the path that will really be written. Each
  // failure sets the status, and the source is still written below.
  if (file.empty()) {
    LogLine(0, "VEXIL: Image not saved: no image directory");
    pic.status = 257;
  } else if (!unmade.empty()) {
    LogLine(257, "VEXIL: %s: image not saved, left out: its folder '%s' cannot be made", pic.unid.c_str(),
            unmade.c_str());
    pic.status = 257;
  } else if (file.size() > kMaxFilePath) {
    LogLine(257, "VEXIL: Image not saved: its path is too long");
    pic.status = 257;
  } else if (!Opt(s.option_flags7, kOptImageNoOverwrite) || !Exists(file)) {
    // Skipped when overwriting is off and the file exists. The old file is then kept, the status
    // is unchanged and the source points to it.
    if (GetDebugLevel() > 0) LogLine(0, "DBG: Saving image to '%s'", file.c_str());
    // Written under a temporary name that takes the file's name when the whole export is done.
    errno = 0;
    const std::string staged = StageExportFile(ri->run.session, file);
    // A failed staging counts as an I/O error, and a redrawn icon comes from its buffer. Otherwise
    // the picture is exported from the record after the graphic's own.
    const NotesStatus st = staged.empty() ? ERR_IO
                           : redrawn      ? WriteBufferToFile(staged.c_str(), icon.data(), iconLength)
                                          : ExportGraphicToFile(ri, staged.c_str(), pic.graphic->next);
    if (st != NOERROR) {
      pic.status = st;
      DropExportFile(ri->run.session, file, errno);
    }
  }
  const bool cid = Opt(s.option_flags6, kOptUseImageResourceRef) && s.mime_output;
  PutSource(ri, pic, (cid ? "cid:" : "") + url);
  if (Wai(ri) && !pic.alt_present) {
    Put(ri, std::string(" alt=\"Inline ") + UpperWord(pic.image_type) + " image\"");
    pic.alt_present = true;
    pic.alt_written = true;
  }
  pic.handled = true;
  return NOERROR;
}

NotesStatus NewResourceSource(render_info* ri, picture_info& pic) {
  rendersettings_info& s = ri->settings;
  const std::string idName = Opt(s.option_flags7, kOptImageUseName) ? IdNameName(pic.id_name) : std::string();
  std::string name;
  // Asking for the state also makes the directory if it is not there yet. If that fails, the
  // generated name below is used.
  if (!idName.empty() && ImageDirectoryState(ri) != DirState::kFailed) {
    const std::string dir = ImageDirectory(ri);
    name = dir.empty() ? idName : dir + "/" + idName;
  } else {
    name = pic.unid + "_" + ItemName(ri) + "_" + PositionText(pic) + "." + ExtensionWord(pic.image_type);
  }
  // The configured database comes first, then that of the item being rendered. With neither, the
  // call gets a null handle.
  const DBHANDLE db = s.resource_db != NULLHANDLE ? s.resource_db
                      : ri->run.rt_item != nullptr ? ri->run.rt_item->db
                                                   : NULLHANDLE;
  const NotesStatus st =
      CreateImageResourceFromGraphic(name.c_str(), pic.graphic, db, Opt(s.option_flags7, kOptImageNoOverwrite) ? 0 : 1);
  // A failed creation is only noted. The source and alternate text below are written all the same,
  // so the page keeps its picture element.
  if (st != NOERROR) pic.status = st;
  PutSource(ri, pic, FileUrlPrefix(ri) + UrlDirectoryWithSlash(ri) + name + OpenResourceText(ri));
  if (Wai(ri) && !pic.alt_present) {
    Put(ri, " alt=\"Image resource " + hotspot_detail::AttrText(ri, name, hotspot_detail::Breaks::kDrop) + "\"");
    pic.alt_present = true;
    pic.alt_written = true;
  }
  pic.handled = true;
  return NOERROR;
}

}  // namespace graphic_detail
