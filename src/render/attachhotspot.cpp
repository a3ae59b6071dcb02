// Folder render/: the HTML renderer and the conversion options. It may use editing/ and what lies below it.
//
// File attachment hotspots: the attachment becomes a link to the file on the server, a link to a copy saved on
// disk, a reference to a message part, an XPages download link, a named placeholder or a note, with an icon drawn
// for it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "chunk/rtchunki.h"
#include "editing/exec_graphicprops.h"
#include "media/graphicimport.h"
#include "media/iconfont.h"
#include "platform/assist/icondraw.h"
#include "platform/records/cdrecords.h"
#include "platform/store/objects.h"
#include "platform/store/store.h"
#include "render/closetag.h"
#include "render/docids.h"
#include "render/hooks.h"
#include "render/hotspot.h"
#include "render/hotspot_internal.h"
#include "render/walker.h"
#include "richtext/itemcopy.h"
#include "richtext/rtitemi.h"
#include "session/attachment.h"
#include "session/base64.h"
#include "session/escape.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/md5.h"
#include "session/stagedfile.h"
#include "session/nocase.h"

namespace hotspot_detail {

namespace {

constexpr size_t kNameSize = 256;
constexpr size_t kMaxPath = 4095;
constexpr uint32_t kIconCapacity = 4095;
constexpr NotesStatus kNotBuilt = 257;

void Copy(char* out, const std::string& text) {
  const size_t n = text.size() < kNameSize - 1 ? text.size() : kNameSize - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool Opt(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }

// The 32-digit UNID of the rendered note.
std::string NoteUnid(render_info* ri, bool evaluationNoteOnly = false) {
  ORIGINATORID oid{};
  if (ri->settings.originator_id_given && !evaluationNoteOnly) {
    std::memcpy(&oid, ri->run.originator_id, sizeof oid);
  } else {
    ZeltoRTItem* item = ri->run.rt_item;
    NOTEHANDLE note = item != nullptr ? item->eval_note : NULLHANDLE;
    if (note == NULLHANDLE && item != nullptr) note = item->note;
    if (note != NULLHANDLE) NotesGetNoteHeader(note, 2, &oid);
  }
  UNIVERSALNOTEID id{oid.File, oid.Note};
  return UnidText(id);
}

// The extension of a name (from its last '.'), or empty.
std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot);
}

// A stored (LMBCS) name as UTF-8, the form file names take on the disk and in a book: LMBCS bytes below 0x20 open
// the characters of other scripts and later bytes of a character may look like "/" or ".", so a name is translated
// before it is cut into components.
std::string Utf8Name(LSXLsiSession* session, const std::string& lmbcs) {
  std::string out(lmbcs.size() * 3 + 1, '\0');
  if (out.size() > 0xFFFE) out.resize(0xFFFE);
  out.resize(TranslateFromLMBCS(session, lmbcs.data(), static_cast<uint16_t>(lmbcs.size() < 4096 ? lmbcs.size() : 4096),
                                out.data(), static_cast<uint16_t>(out.size()), 171, 0));
  return out;
}

// A UTF-8 name as an address part: its bytes beyond ASCII, blanks, "%" and "#" percent-escaped.
std::string EscapedName(const std::string& utf8) {
  std::string out;
  for (const char c : utf8) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 || c == '%' || c == '#' || c == ' ') out += "%" + std::string(1, "0123456789ABCDEF"[u >> 4]) + "0123456789ABCDEF"[u & 0xF];
    else out += c;
  }
  return out;
}

// A file name (UTF-8) as the last part of a link to it: its bytes beyond ASCII and the characters that would end or
// change the address ("%", "#", "?") percent-escaped.
std::string LinkName(const std::string& utf8) {
  std::string out;
  for (const char c : utf8) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 || c == '%' || c == '#' || c == '?') {
      out += '%';
      out += "0123456789ABCDEF"[u >> 4];
      out += "0123456789ABCDEF"[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// "</a>" of the link a branch leaves open, and the caption wrapper's close tags.
struct wrapper_info {
  std::string prefix;
  std::string link_style;
  const char* closes[3] = {};
};

wrapper_info Wrapper(const render_info* ri) {
  wrapper_info w;
  const uint32_t f = ri->settings.option_flags6;
  if (!Opt(f, kOptUseAttachCaption)) return w;
  if (Opt(f, kOptUseAttachCaptionFig)) {
    w.prefix = "<figure class=\"RTAttach\" style=\"float:left;text-align:center;font-family:Arial;font-size:9pt;"
               "border:none:0px;margin:0px;\">";
    w.link_style = " style=\"color:black;text-decoration:none;\"";
    w.closes[0] = "</figure>";
  } else {
    w.prefix = "<table class=\"RTAttach\" cellspacing=\"0\" style=\"font-family:Arial;font-size:9pt;\"><tr><td "
               "style=\"padding:0px;text-align:center;\">";
    w.link_style = " style=\"display:block;color:black;text-decoration:none;\"";
    w.closes[0] = "</table>";
    w.closes[1] = "</tr>";
    w.closes[2] = "</td>";
  }
  return w;
}

// Writes the wrapper's opening and owes its close tags (the graphics writer or the hotspot end closes them).
void OpenWrapper(render_info* ri, const wrapper_info& w, hotspotcall_info* call) {
  if (w.prefix.empty()) return;
  Put(ri, w.prefix);
  for (const char* tag : w.closes)
    if (tag != nullptr) PushPendingCloseTag(ri, tag);
  call->wrapper_close = w.closes[0];
}

std::string SeeAttached(const render_info* ri, const char* fallback) {
  const char* m = ri->settings.see_attached_message;
  return m != nullptr ? m : fallback;
}

void Improvement(render_info* ri) {
  if (HasOpt(ri->settings.option_flags4, kOptLogImprovements)) ri->settings.improvement_count++;
}

// The generated icon image and "</a>". The drawing's status becomes the call's status.
void WriteGeneratedIcon(render_info* ri, hotspotcall_info* call) {
  const rendersettings_info& s = ri->settings;
  const std::string suffix = s.empty_tag_suffix != nullptr ? s.empty_tag_suffix : "";
  char caption[kNameSize * 2] = {};
  TranslateFromLMBCS(ri->run.session, s.attachment_caption, kTextTerminated, caption, kNameSize, 171, 0);
  char font[kRenderIconFontSize] = {};
  std::snprintf(font, sizeof font, "%s", s.icon_font);
  uint32_t points = s.icon_point_size;
  GetIconCaptionFont(ri->run.session, s.attachment_caption, s.option_text, 0, font, &points);
  std::string gif(kIconCapacity, '\0');
  uint32_t length = kIconCapacity;
  const char* dot = std::strrchr(caption, '.');
  uint16_t width = 0, height = 0;
  const NotesStatus st =
      AnnotateGifToBuffer(nullptr, caption, gif.data(), &length, 1, points, dot, nullptr, font, &width, &height);
  if (st != NOERROR || length == 0 || length > kIconCapacity) {
    call->status = st != NOERROR ? st : kNotBuilt;
    Put(ri, "</a>");
    return;
  }
  width = 0;
  height = 0;
  GetGIFDimensions(gif.data(), length, &width, &height);
  std::string data(Base64EncodedLength(length, 0, 0) + 1, '\0');
  const uint32_t n = Base64EncodeBuffer(data.data(), static_cast<uint32_t>(data.size()),
                                        reinterpret_cast<const uint8_t*>(gif.data()), length, nullptr, 0, 0);
  data.resize(n);
  std::string out = "<img border=\"0\" alt=\"" + std::string(s.attachment_caption_html) +
                    "\" src=\"data:image/gif;base64," + data + "\"";
  if (width != 0 && height != 0) out += " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
  out += suffix + "></a>";
  Put(ri, out);
}

// Server link (kind 1).
void ServerLink(render_info* ri, hotspotcall_info* call, const std::string& displayName) {
  rendersettings_info& s = ri->settings;
  s.in_attachment_hotspot = 1;
  const std::string unid = NoteUnid(ri);
  std::string base;
  if (s.inplace_attachment_url_directory != nullptr) {
    base = s.inplace_attachment_url_directory;
  } else if (IsEpub(ri)) {
    // The picture of the attachment stands in the book; no link. The book holds it beside the chapter's folder
    // under the name the archive writer gives it.
    const std::string file = BookAttachmentPicture(ri->run.session, s.attachment_name, std::strlen(s.attachment_name),
                                                   displayName.data(), displayName.size());
    std::string out = "<img src=\"" + unid + "/" + AddressAttr(EscapedName(file), false) + "\" alt=\"" +
                      AttrText(ri, displayName, Breaks::kDrop) + "\" style=\"border:none;\"" +
                      (s.empty_tag_suffix != nullptr ? s.empty_tag_suffix : "") + ">";
    Put(ri, out);
    call->link_open = false;
    return;
  } else {
    std::string path;
    ZeltoRTItem* item = ri->run.rt_item;
    if (item != nullptr && item->database_path != nullptr) path = item->database_path;
    base = "/" + path;
    char dataDir[kMaxPath + 1] = {};
    NotesGetDataDirectory(dataDir);
    const size_t dl = std::strlen(dataDir);
    if (dl != 0) {
      if (NoCaseCmpN(base.c_str(), dataDir, dl) == 0) base = base.substr(dl);
      else if (base.size() > 1 && NoCaseCmpN(base.c_str() + 1, dataDir, dl) == 0) base = base.substr(dl + 1);
    }
    for (char& c : base)
      if (c == '\\') c = '/';
  }
  SyncOutputEnd(ri);
  if (s.file_names_field != nullptr && s.file_names_field[0] != '\0' && ri->run.rt_item != nullptr) {
    const NotesStatus st = NotesAppendTextListEntry(ri->run.rt_item->note, s.file_names_field, s.attachment_name,
                                                    static_cast<WORD>(std::strlen(s.attachment_name)), 0);
    if (st != NOERROR) call->status = st;
  }
  const wrapper_info w = Wrapper(ri);
  OpenWrapper(ri, w, call);
  std::string out = "<a href=\"" + AddressAttr(base, false) + "/0/" + unid + "/$FILE/" + s.attachment_href + "\"";
  const std::string extra = OptionValue(ri, "ExtraFileHotspotParams=");
  if (!extra.empty()) out += " " + extra;
  const bool vamo = IsVamoLinks(ri);
  if (!vamo) out += std::string(" title=\"") + s.attachment_caption_html + "\" target=\"_blank\"";
  out += ">";
  Put(ri, out);
  if (!vamo) {
    WriteGeneratedIcon(ri, call);
  } else {
    PushPendingCloseTag(ri, "</a>");
    call->link_open = true;
  }
}

// Makes the directory (and its parents); false after a logged failure.
bool MakeDirectory(const std::string& path) { return MakeDirectoryPath(path.c_str()) != 0; }

// Saved to disk (kind 2).
void SavedToDisk(render_info* ri, hotspotcall_info* call, const std::string& displayName) {
  rendersettings_info& s = ri->settings;
  s.in_attachment_hotspot = 1;
  const std::string unid = NoteUnid(ri);
  if (s.attachment_url_directory == nullptr) {
    s.attachment_url_directory = TrackedStrDup(ri->run.session, __LINE__, "AttachmentURLDirectory", ".", 1);
    if (s.attachment_url_directory == nullptr) {
      call->status = ERR_MEMORY;
      return;
    }
  }
  const std::string linkText = AttrText(ri, displayName.empty() ? std::string(s.attachment_name) : displayName,
                                        Breaks::kDrop);
  std::string dir = s.attachment_directory != nullptr ? s.attachment_directory : "";
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  // Without a directory, or with one that cannot be made, nothing is saved: the caption stands as text.
  if (dir.empty() || (!s.attachment_dir_made && !MakeDirectory(dir))) {
    LogLine(kNotBuilt, "VEXIL: Attachment '%s' not saved: no attachment directory",
            Utf8Name(ri->run.session, s.attachment_name).c_str());
    Put(ri, linkText);
    return;
  }
  s.attachment_dir_made = 1;
  const std::string urldir = s.attachment_url_directory;
  const std::string lead = urldir.size() > 1 && urldir[1] == ':' ? "file://" : "";
  const std::string sep = urldir.empty() ? "" : "/";
  // The stored name as one visible file name (never a path, nor a hidden file).
  std::string name = SafeFileName(Utf8Name(ri->run.session, s.attachment_name));
  if (name.empty()) name = "attachment";
  // The folder and the address of the folder the file goes into, and the file's name there.
  std::string folder = dir + "/", urlFolder = lead + urldir + sep, leaf;
  char digest[kMD5TextSize] = {};
  ZeltoRTItem* item = ri->run.rt_item;
  const NOTEHANDLE note = item != nullptr ? item->eval_note : NULLHANDLE;
  if (Opt(s.option_flags6, kOptAttachmentMD5AsName) && note != NULLHANDLE &&
      MD5OfAttachment(note, digest, s.attachment_name, nullptr) == NOERROR) {
    const std::string ext = Extension(name);
    leaf = digest + (ext.empty() ? "_" + name : ext);
  } else if (Opt(s.option_flags7, kOptAttachmentUNIDAsFolder) || Opt(s.option_flags7, kOptAttachmentUNIDAsPrefix)) {
    if (Opt(s.option_flags7, kOptAttachmentUNIDFldAsFolder)) {
      std::string itemName = SafeFileName(item != nullptr && item->item_name != nullptr ? item->item_name : "");
      if (itemName.empty()) itemName = "item";
      MakeDirectory(folder + unid);
      MakeDirectory(folder + unid + "/" + itemName);
      folder += unid + "/" + itemName + "/";
      urlFolder += unid + "/" + itemName + "/";
      leaf = name;
    } else if (Opt(s.option_flags7, kOptAttachmentUNIDAsFolder)) {
      MakeDirectory(folder + unid);
      folder += unid + "/";
      urlFolder += unid + "/";
      leaf = name;
    } else {
      leaf = unid + "_" + name;
    }
  } else {
    leaf = name;
  }
  std::string file = folder + leaf, url = urlFolder + LinkName(leaf);
  // The names event may replace both (the caller's answers are taken as given).
  bool given = false;
  if (Opt(s.option_flags7, kOptRaiseFileNamesEvent)) {
    std::string kind = "File";
    const std::string ext = Extension(file);
    if (!ext.empty()) kind += "," + ext.substr(1);
    if (!displayName.empty() && displayName != s.attachment_name) kind += "," + displayName;
    const std::string proposed = file, proposedUrl = url;
    RaiseExportNames(ri, kind, file, url);
    given = file != proposed;
    for (size_t i = 1; i < file.size(); ++i)
      if (file[i] == '/' || file[i] == '\\') MakeDirectory(file.substr(0, i));
    if (!given && url != proposedUrl) urlFolder.clear();  // an address of the caller's: kept as it is
  }
  const bool tooLong = file.size() > kMaxPath;
  if (tooLong) {
    LogLine(kNotBuilt, "VEXIL: Attachment '%s' not saved: its path is too long",
            Utf8Name(ri->run.session, s.attachment_name).c_str());
  } else {
    NotesBlockRef found{};
    const bool present = note != NULLHANDLE && FindAttachmentItem(note, s.attachment_name, &found);
    call->status = present ? NOERROR : ERR_ITEM_NOT_FOUND;
    if (present) {
      // Written under a temporary name that takes the file's name when the whole export is done. A name of the
      // document's never replaces a file this export did not write: another name is taken instead, unless the
      // file there holds these very bytes.
      std::string writeTo;
      bool named = true;
      errno = 0;
      if (given) {
        writeTo = StageExportFile(ri->run.session, file);
        named = !writeTo.empty();
      } else {
        ExportFileSet::Named chosen;
        auto same = [&](const std::string& there) { return FileHoldsAttachment(note, found, there.c_str()); };
        named = StageNewExportFile(ri->run.session, file, unid + "/" + s.attachment_name, same, &chosen);
        if (named) {
          if (chosen.path != file && !urlFolder.empty()) url = urlFolder + LinkName(chosen.path.substr(folder.size()));
          file = chosen.path;
          writeTo = chosen.write_to;
        }
      }
      if (GetDebugLevel() != 0) LogLine(0, "DBG: Saving attachment to '%s'", file.c_str());
      if (!named) call->status = ERR_IO;
      else if (!writeTo.empty()) call->status = ExtractWholeFile(note, found, writeTo.c_str());
      if (call->status != NOERROR) DropExportFile(ri->run.session, file, errno);
    }
  }
  // An attachment that is not written (it cannot be read whole, its file cannot be made, the document has none
  // of that name) gets no link: it is logged with the document's UNID and its name, its caption stands as text,
  // and the running export learns that something was left out.
  if (tooLong || call->status != NOERROR) {
    const NotesStatus st = call->status != NOERROR ? call->status : ERR_IO;
    char reason[256] = "";
    NotesErrorText(0, static_cast<NotesStatus>(st & 0x3FFF), reason, sizeof reason);
    // The document whose attachment it is: the evaluation note (a single file switches it document by document).
    // The name as text (it is stored in the platform's set), as the reader of the log knows it.
    LogLine(st, "VEXIL: %s: attachment '%s' not written, left out: %s", NoteUnid(ri, note != NULLHANDLE).c_str(),
            Utf8Name(ri->run.session, s.attachment_name).c_str(), reason);
    ExportLeftOut(ri->run.session, st);
    Put(ri, linkText);
    // Inside a collection run, which keeps what was left out and answers it at the end, the rest of the document is
    // rendered: only this attachment is missing from it. A document exported on its own is not written without it.
    if (const ExportFileSet* files = CurrentExportFiles(ri->run.session); files != nullptr && files->nested())
      call->status = NOERROR;
    return;
  }
  const wrapper_info w = Wrapper(ri);
  if (Opt(s.option_flags6, kOptUseFileReference)) {
    Put(ri, "<i>(" + AttrText(ri, SeeAttached(ri, "Attached file: "), Breaks::kDrop) + "'" +
                s.attachment_caption_html + "')</i>");
    return;
  }
  OpenWrapper(ri, w, call);
  const std::string extra = OptionValue(ri, "ExtraFileHotspotParams=");
  std::string out = extra.empty() ? "<a href=\"" : "<a " + extra + " href=\"";
  out += AddressAttr(url, Opt(s.option_flags2, kOptURLEncodeFilenames)) + "\"" + w.link_style + ">";
  Put(ri, out);
  if (s.attachment_graphic != nullptr)
    Put(ri, "<img src=\"" + AddressAttr(s.attachment_graphic, std::strlen(s.attachment_graphic), false) +
                "\" alt=\" " + linkText + " \" border=\"0\"" + (s.empty_tag_suffix != nullptr ? s.empty_tag_suffix : "") +
                ">");
  if (s.attachment_text_in_link) Put(ri, linkText);
  PushPendingCloseTag(ri, "</a>");
  call->link_open = true;
}

// By name (kind 4).
void ByName(render_info* ri, const std::string& displayName) {
  rendersettings_info& s = ri->settings;
  s.in_attachment_hotspot = 1;
  const std::string shown = AttrText(ri, displayName, Breaks::kDrop);
  if (IsEpub(ri) || IsVamoLinks(ri) || s.mime_output) {
    Improvement(ri);
    Put(ri, "<i>(" + AttrText(ri, SeeAttached(ri, "See attached file: "), Breaks::kDrop) + "'" + shown + "')</i>");
    return;
  }
  // The mark's id is the shown name made an id token, as an anchor of that name gets: links to it find it alike.
  Put(ri, "<div id=\"" + DocumentElementId(ri, displayName.data(), displayName.size()) + "\"></div>");
  if (s.attachment_graphic != nullptr)
    Put(ri, "<img src=\"" + AddressAttr(s.attachment_graphic, std::strlen(s.attachment_graphic), false) +
                "\" alt=\" " + shown + " \" border=\"0\"" + (s.empty_tag_suffix != nullptr ? s.empty_tag_suffix : "") +
                ">");
  if (s.attachment_text_in_link) Put(ri, shown);
}

// Reference (kind 8).
void Reference(render_info* ri, hotspotcall_info* call) {
  rendersettings_info& s = ri->settings;
  s.in_attachment_hotspot = 1;
  const bool vl = IsVamoLinks(ri);
  const bool al = HasOpt(s.option_flags5, kOptAttachmentLinks);
  const bool xp = HasOpt(s.option_flags5, kOptXPage);
  const bool tf = s.mime_output != 0;
  const std::string suffix = s.empty_tag_suffix != nullptr ? s.empty_tag_suffix : "";
  const std::string note = "<i>(" + AttrText(ri, SeeAttached(ri, "Attached file: "), Breaks::kDrop) + "'" +
                           s.attachment_caption_html + "')</i>";
  const wrapper_info w = Wrapper(ri);
  if (vl && tf && !al) {
    Improvement(ri);
    ri->run.attachment_number++;
    Put(ri, note);
  } else if (xp && tf) {
    // The UNID of the evaluation note, else of the item's note.
    const std::string unid = NoteUnid(ri, true);
    ri->run.attachment_number++;
    OpenWrapper(ri, w, call);
    if (!vl) {
      char canonical[kMaxPath + 1] = {};
      ZeltoRTItem* item = ri->run.rt_item;
      if (item != nullptr) NotesGetDatabasePath(item->db, canonical, nullptr);
      for (char* c = canonical; *c != '\0'; ++c)
        if (*c == '\\') *c = '/';
      const std::string itemName = item != nullptr && item->item_name != nullptr ? item->item_name : "";
      Put(ri, "<a href=\"xsp/.modres/duderu/OpenAttachment/" + AddressAttr(canonical, std::strlen(canonical), true) +
                  "/" + unid + "/" + AddressAttr(itemName, false) + "/" + s.attachment_href + "\" title=\"" +
                  s.attachment_caption_html + "\" class=\"xspLinkFileDownload\"" + w.link_style + ">");
    } else {
      Improvement(ri);
      Put(ri, std::string("<a href=\"") + s.attachment_href + "\" title=\"" + s.attachment_caption_html + "\"" +
                  w.link_style + ">");
    }
    if (!HasOpt(s.option_flags6, kOptUseAttachCaption)) {
      WriteGeneratedIcon(ri, call);
    } else {
      PushPendingCloseTag(ri, "</a>");
      call->link_open = true;
    }
  } else if (vl && al && !tf) {
    ri->run.attachment_number++;
    OpenWrapper(ri, w, call);
    Put(ri, std::string("<a href=\"") + s.attachment_href + "\" title=\"" + s.attachment_caption_html + "\"" +
                w.link_style + ">");
    char b[64];
    const bool cid = IsIcs(ri) && HasOpt(s.export_flags, kExportNoICSImages);
    std::snprintf(b, sizeof b, cid ? "cid:ATTIMG_%u" : "ATTIMG_%u.gif", static_cast<unsigned>(ri->run.attachment_number));
    Put(ri, std::string("<img border=\"0\" alt=\"") + s.attachment_caption_html + "\" src=\"" + b + "\"" + suffix +
                "></a>");
  } else {
    Improvement(ri);
    Put(ri, note);
  }
}

// Passes the records up to and including the first 0xAA after the begin record; the hotspot's level goes with it.
void PassOverHotspot(render_info* ri, bool stayWhenNone) {
  cdrecord_info* begin = ri->run.current_node;
  cdrecord_info* m = begin->next;
  while (m != nullptr && m->signature != 0xAA) m = m->next;
  if (m == nullptr) {
    if (!stayWhenNone) ri->run.current_node = nullptr;
    return;
  }
  ri->run.current_node = m->next;
  if (ri->run.hotspot_level != 0) ri->run.hotspot_level--;
}

}  // namespace

void ProcessFileHotspot(render_info* ri, hotspotcall_info* call) {
  rendersettings_info& s = ri->settings;
  cdrecord_info* n = ri->run.current_node;
  if (HasOpt(s.option_flags3, kOptSuppressAttachments)) {
    SyncOutputEnd(ri);
    if (GetDebugLevel() != 0) LogLine(0, "Attachment suppressed due to SuppressAttachments setting");
    PassOverHotspot(ri, false);
    if (call->link_open) {
      if (call->popup_open && HasPendingCloseTag(ri, "</abbr>", 0)) {
        SyncOutputEnd(ri);
        EmitPendingCloseTags(ri, "</abbr>", 1, 1, 0, 0);
        call->popup_open = false;
      } else if (HasPendingCloseTag(ri, "</a>", 0)) {
        SyncOutputEnd(ri);
        EmitPendingCloseTags(ri, "</a>", 1, 1, 0, 0);
      }
      call->link_open = false;
    }
    return;
  }
  const uint16_t kind = s.attachment_kind;
  if (s.mime_output && ri->run.caller_file != nullptr && kind != 2 && kind != 4 && kind != 8) {
    PassOverHotspot(ri, true);
    return;
  }
  // The two texts of the data: the attachment name and the display name.
  if (n->length <= 12) return;
  size_t length = RecU16(n, 10);
  if (length > n->length - 12) length = n->length - 12;
  if (length == 0) return;
  const char* data = reinterpret_cast<const char*>(n->data) + 12;
  const std::string attachmentName(data, strnlen(data, length));
  std::string displayName;
  if (attachmentName.size() + 1 < length) {
    const char* d = data + attachmentName.size() + 1;
    displayName.assign(d, strnlen(d, length - attachmentName.size() - 1));
  }
  Copy(s.attachment_name, attachmentName);
  Copy(s.attachment_caption, displayName.empty() ? attachmentName : displayName);
  Copy(s.attachment_href, AttrText(ri, s.attachment_name, std::strlen(s.attachment_name), Breaks::kDrop));
  Copy(s.attachment_caption_html, AttrText(ri, s.attachment_caption, std::strlen(s.attachment_caption), Breaks::kDrop));
  switch (kind) {
    case 1:
      ServerLink(ri, call, displayName);
      break;
    case 2:
      SavedToDisk(ri, call, displayName);
      break;
    case 4:
      ByName(ri, displayName);
      break;
    case 8:
      Reference(ri, call);
      break;
    default:
      break;
  }
  SyncOutputEnd(ri);
}

void RaiseExportNames(render_info* ri, const std::string& kind, std::string& file, std::string& url) {
  const char* answer1 = nullptr;
  const char* answer2 = nullptr;
  if (ri->run.export_collection != nullptr) {
    if (render_hooks.collection_raise_export_names != nullptr && render_hooks.collection_names_answer != nullptr) {
      render_hooks.collection_raise_export_names(ri->run.export_collection, kind.c_str(), file.c_str(), url.c_str());
      render_hooks.collection_names_answer(ri->run.export_collection, &answer1, &answer2);
    }
  } else if (ri->run.rt_chunk != nullptr) {
    ZeltoRTChunk* chunk = ri->run.rt_chunk;
    chunk->CleanupEventRetString(1);
    chunk->CleanupEventRetString(2);
    chunk->RaiseQueryExportNames(kind.c_str(), file.c_str(), url.c_str());
    answer1 = chunk->event_strings[0];
    answer2 = chunk->event_strings[1];
  }
  if (answer1 != nullptr && answer1[0] != '\0') file = answer1;
  if (answer2 != nullptr && answer2[0] != '\0') url = answer2;
}

}  // namespace hotspot_detail
