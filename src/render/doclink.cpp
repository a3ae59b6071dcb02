// Document, view and database links: the target of a link record (a server URL, an exported file name, a
// same-page or same-note anchor, or the caller's answer) and its icon.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "chunk/rtchunki.h"
#include "media/graphicimport.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "render/hooks.h"
#include "render/docids.h"
#include "render/hotspot.h"
#include "render/hotspot_internal.h"
#include "render/outputstage.h"
#include "render/walker.h"
#include "richtext/itemcopy.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "session/escape.h"
#include "session/log.h"
#include "session/stagedfile.h"

using namespace hotspot_detail;

namespace {

#include "render/linkicons.inc"
#include "session/nocase.h"

// Turns a link record into an HTML anchor with an icon. ReadLink decodes the record into a
// link_info, DoclinkText picks the target from it together with the run's settings, and the parts
// found in that target decide the icon kind that ChooseIcon resolves; ProcessXMLDoclink writes the
// finished text. Target paths come from MakeExportFileName, whose slash-separated form
// DocLinkAnswer splits again when the caller is asked for the target. ChooseIcon records its
// decisions in the settings, so one link can change how later links get their icons. The kinds
// from 0 upward are also indexes into kIcons.
enum LinkKind { kKindNone = -1, kKindBroken = 0, kKindDatabase, kKindView, kKindDocument, kKindAnchor };

// The forms one icon can take: a mail content id, a file name for calendar output, a relative
// path, a server path and embedded base64 data. A null cid or ics means the icon has no such form,
// and ChooseIcon then falls through to the next one.
struct icon_info {
  const char* custom_key;
  const char* cid;
  const char* ics;
  const char* relative;
  const char* server;
  const char* base64;
  size_t base64_length;
  const char* file;
  int used_index;  // link_icon_used: database, view, document, anchor, broken
};

// The order must follow LinkKind, because the table is indexed by kind. used_index is a different
// numbering: kKindDocument is 3 and selects the DoclinkGraphic entry, whose used_index is 2, while
// the broken icon is entry 0 with used_index 4. The lengths leave out the terminating zero.
const icon_info kIcons[] = {
    {"BrokenLinkGraphic=", nullptr, nullptr, "icons/brokenlink.gif", "/icons/actn116.gif", kLinkIcon_broken,
     sizeof kLinkIcon_broken - 1, "brokenlink.gif", 4},
    {"DBLinkGraphic=", "cid:_a_dblink", "dblink.gif", "icons/dblink.gif", "/icons/dblink.gif", kLinkIcon_database,
     sizeof kLinkIcon_database - 1, "dblink.gif", 0},
    {"ViewLinkGraphic=", "cid:_a_viewlink", "viewlink.gif", "icons/viewlink.gif", "/icons/viewlink.gif",
     kLinkIcon_view, sizeof kLinkIcon_view - 1, "viewlink.gif", 1},
    {"DoclinkGraphic=", "cid:_a_doclink", "doclink.gif", "icons/doclink.gif", "../icons/doclink.gif",
     kLinkIcon_document, sizeof kLinkIcon_document - 1, "doclink.gif", 2},
    {"AnchorLinkGraphic=", "cid:_an_anchorlink", "textlink.gif", "icons/textlink.gif", "/icons/textlink.gif",
     kLinkIcon_anchor, sizeof kLinkIcon_anchor - 1, "textlink.gif", 3},
};

// Four zero words mean that the id is absent. This is how a database link (no view, no note) is
// told from a view link (no note).
bool IdEmpty(const UNIVERSALNOTEID& id) {
  return id.File.Innards[0] == 0 && id.File.Innards[1] == 0 && id.Note.Innards[0] == 0 && id.Note.Innards[1] == 0;
}

// Reads 40 bytes as little-endian words, field by field, so p needs no alignment. There is no
// length check here; the caller must know that the 40 bytes exist.
NOTELINK ReadNoteLink(const uint8_t* p) {
  NOTELINK l{};
  l.ReplicaID.Innards[0] = le::U32(p, 0);
  l.ReplicaID.Innards[1] = le::U32(p, 4);
  l.View.File.Innards[0] = le::U32(p, 8);
  l.View.File.Innards[1] = le::U32(p, 12);
  l.View.Note.Innards[0] = le::U32(p, 16);
  l.View.Note.Innards[1] = le::U32(p, 20);
  l.Note.File.Innards[0] = le::U32(p, 24);
  l.Note.File.Innards[1] = le::U32(p, 28);
  l.Note.Note.Innards[0] = le::U32(p, 32);
  l.Note.Note.Innards[1] = le::U32(p, 36);
  return l;
}

// has_link tells whether the ids in link were obtained. While it is false the link counts as
// broken, even if some of the texts were read.
struct link_info {
  alignas(8) NOTELINK link{};  // the ids are read as TIMEDATE values
  bool has_link = false;
  std::string comment, server, anchor;
};

// Stops at the first zero byte or after n bytes, whichever comes first, so a text that fills its
// area without a terminator is still read within bounds.
std::string TextTo(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n && p[i] != 0) ++i;
  return std::string(reinterpret_cast<const char*>(p), i);
}

// The three texts of CDLINK2 and CDLINKEXPORT2 from `at` to the record's end.
void ReadLinkTexts(const cdrecord_info* n, size_t at, link_info& l) {
  if (n->length <= at) return;
  const uint8_t* p = n->data + at;
  const size_t area = n->length - at;
  l.comment = TextTo(p, area);
  size_t used = l.comment.size() + 1;
  if (used < area) {
    l.server = TextTo(p + used, area - used);
    const size_t hintEnd = used + l.server.size() + 1;
    // The anchor is read when more than the three terminators' worth of bytes is left beside the
    // other two texts. For the bytes "a", 0, "b", 0, "c", 0 the area is 6, hintEnd is 4 and 6 - 1
    // - 1 = 4, so the anchor is "c". With an area of 5 the difference is 3 and the anchor stays
    // empty.
    if (area - l.comment.size() - l.server.size() > 3 && hintEnd < area) l.anchor = TextTo(p + hintEnd, area - hintEnd);
  }
}

bool Lookup(ZeltoRTItem* item, uint16_t index, NOTELINK* out) {
  if (item == nullptr) return false;
  // The link table of eval_note has precedence; the item's own note is asked when that lookup
  // fails and the two handles differ.
  if (item->eval_note != NULLHANDLE && LookupLinkTableEntry(item->eval_note, out, index, 1, 0) == NOERROR) return true;
  return item->note != NULLHANDLE && item->note != item->eval_note &&
         LookupLinkTableEntry(item->note, out, index, 1, 0) == NOERROR;
}

// Accepts three layouts: an index into the note's link table, the ids stored in the record itself,
// and the href records. A record that is null, too short or of another signature comes back with
// has_link false and is rendered as a broken link.
link_info ReadLink(ZeltoRTItem* item, const cdrecord_info* n) {
  link_info l;
  if (n == nullptr || n->data == nullptr) return l;
  const uint16_t s = n->signature;
  if (s == 0xFF91) {
    if (n->length >= 6) {
      l.has_link = Lookup(item, RecU16(n, 4), &l.link);
      ReadLinkTexts(n, 6, l);
    }
  } else if (s == 0xFF92) {
    // 44 is the 4 bytes before the ids plus the 40 that ReadNoteLink reads; the texts follow
    // directly.
    if (n->length >= 44) {
      l.link = ReadNoteLink(n->data + 4);
      l.has_link = true;
      ReadLinkTexts(n, 44, l);
    }
  } else if ((s == 0xFFF6 || s == 0xFF71 || s == 0xFF78 || s == 0xFF5A) && RecU16(n, 8) == 2) {
    CdHrefLayout parts;
    if (CdHrefParts(n->data, n->length, &parts)) {
      l.server = TextTo(n->data + parts.server_hint, parts.server_hint_length);
      // The file hint takes the place of the comment, so for these records it ends up as the
      // anchor's title.
      l.comment = TextTo(n->data + parts.file_hint, parts.file_hint_length);
      // The flag decides what stands at parts.link: the 40 bytes of ids, or a 16-bit index for the
      // link table.
      if (RecU32(n, 4) & kHrefNoteLinkInline) {
        l.link = ReadNoteLink(n->data + parts.link);
        l.has_link = true;
      } else {
        l.has_link = Lookup(item, le::U16(n->data, parts.link), &l.link);
      }
      l.anchor = TextTo(n->data + parts.data, parts.data_length);
    }
  }
  return l;
}

// "#" and the anchor for a URL fragment (blanks as "%20", everything else that cannot stand there encoded).
std::string Fragment(const std::string& anchor) {
  std::string out = "#";
  EscapeUrl(out, anchor.data(), anchor.size());
  return out;
}

// A field that is set wins even when it is an empty string; the option text is consulted for a
// null field alone.
std::string Setting(const render_info* ri, const char* field, const char* key) {
  if (field != nullptr) return field;
  return OptionValue(ri, key);
}

// The icon text of the link (escaped for src), or empty for none; may save the built-in icon.
std::string ChooseIcon(render_info* ri, int kind) {
  rendersettings_info& s = ri->settings;
  if (kind == kKindNone) return {};
  const icon_info& icon = kIcons[kind];
  std::string custom;
  // The broken icon has its own field, so link_graphics starts at the database kind:
  // kKindDocument, 3, uses element 2. A custom graphic returns below before any used flag or size
  // limit is touched.
  if (kind == kKindBroken) custom = Setting(ri, s.broken_link_graphic, icon.custom_key);
  else custom = Setting(ri, s.link_graphics[kind - 1], icon.custom_key);
  if (!custom.empty()) return AddressAttr(custom, false);
  const bool noImageDirectory = s.image_directory == nullptr || s.image_directory[0] == '\0';
  std::string chosen;
  bool cid = false;
  if (s.mime_output && !s.local_symbols && icon.cid != nullptr) {
    chosen = icon.cid;
    // The flag marks the icon as referenced by content id, and a cid icon returns below without
    // being saved or embedded.
    s.link_icon_used[icon.used_index] = 1;
    cid = true;
  } else if (IsIcs(ri) && icon.ics != nullptr) {
    chosen = icon.ics;
  } else if (IsEpub(ri) || s.local_symbols) {
    chosen = icon.relative;
  } else {
    chosen = icon.server;
  }
  // Without an image directory the icon can't be saved as a file, so the limit is raised to allow
  // embedding. The raised value stays in the settings: after one such document link, later
  // database and view links pass the 1600 test below as well.
  if ((kind == kKindDocument || kind == kKindAnchor) && noImageDirectory && s.data_image_limit < 4096)
    s.data_image_limit = 4096;
  // A document link whose limit favours embedding gives up its file reference. If the image is not
  // embedded after all, the empty result makes DoclinkText fall back to "/icons/doclink.gif".
  if (kind == kKindDocument && s.data_image_limit > 1600 && !cid) chosen.clear();
  // The built-in image.
  if (cid || s.link_icon_used[icon.used_index]) return chosen;
  bool builtIn;
  // For the broken and anchor icons local_symbols alone selects the built-in image; for the other
  // kinds a limit above 1600 does so too.
  if (kind == kKindBroken || kind == kKindAnchor) {
    builtIn = s.local_symbols != 0;
    if (kind == kKindBroken && builtIn && noImageDirectory && s.data_image_limit < 4096) s.data_image_limit = 4096;
  } else {
    builtIn = s.local_symbols != 0 || s.data_image_limit > 1600;
  }
  if (!builtIn) {
    // A book chapter's relative reference is to the book's own copy of the built-in icon, which the EPUB writer
    // adds for each icon marked here.
    if (IsEpub(ri) && chosen == icon.relative) s.link_icon_used[icon.used_index] = 1;
    return chosen;
  }
  // A limit of 0, or one below the icon's base64 length, rules out embedding, and the icon becomes
  // a file. Setting the used flag makes the next link of this kind return early instead of saving
  // the file again.
  if (s.data_image_limit == 0 || s.data_image_limit < icon.base64_length) {
    // Saved once per run into the icons folder of the image directory. Without an image directory nothing is
    // saved (the reference stays as chosen).
    s.link_icon_used[icon.used_index] = 1;
    if (noImageDirectory) return chosen;
    std::string folder = s.image_directory;
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    folder += "icons";
    // The result is kept in the settings, so the folder is made once for all icons. In a capsule
    // mode other than 0 it is not made here, and while icons_dir_made is 0 the file goes straight
    // into the image directory.
    if (!s.icons_dir_made && ri->settings.capsule_mode == 0) s.icons_dir_made = MakeDirectoryPath(folder.c_str()) ? 1 : 0;
    std::string path = s.icons_dir_made ? folder + "/" + icon.file : std::string(s.image_directory) + "/" + icon.file;
    if (GetDebugLevel() != 0) LogTraceAbove(0, "DBG: Saving image to '%s'", path.c_str());
    uint8_t bytes[1024];
    // The decoded image is bounded by the 1024-byte buffer; a result of 0 means there is nothing
    // to write.
    const uint32_t length = Base64Decode(icon.base64, bytes, static_cast<uint32_t>(icon.base64_length), sizeof bytes);
    if (length != 0) {
      // Written under a temporary name that takes the file's name when the whole export is done.
      errno = 0;
      // An empty staged name or a failed write drops the file from the export, along with the
      // errno of this attempt. The caller is not told: the icon reference is returned either way.
      const std::string staged = StageExportFile(ri->run.session, path);
      if (staged.empty() || WriteBufferToFile(staged.c_str(), bytes, length) != NOERROR)
        DropExportFile(ri->run.session, path, errno);
    }
    return chosen;
  }
  // The used flag stays clear here, so each further link of this kind embeds its own copy of the
  // image.
  return std::string("data:image/gif;base64,") + icon.base64;
}

// The link-data event of a document link; the answer's target (escaped), or empty.
std::string DocLinkAnswer(render_info* ri, const std::string& path, const link_info& l, bool* viewPart,
                          bool* notePart) {
  const rendersettings_info& s = ri->settings;
  // Parts of the path: database, view (at most 32), note (at most 32).
  size_t p = 0;
  while (p < path.size() && path[p] == '/') ++p;
  // The path is split at its slashes after any leading ones. "/R/V/N" gives the database "R", the
  // view "V" and the note "N"; "R" alone leaves view and note empty, and they are passed to the
  // event as null.
  const size_t dbEnd = path.find('/', p);
  std::string db = path.substr(p, dbEnd == std::string::npos ? std::string::npos : dbEnd - p);
  std::string view, note;
  if (dbEnd != std::string::npos) {
    const size_t viewEnd = path.find('/', dbEnd + 1);
    view = path.substr(dbEnd + 1, viewEnd == std::string::npos ? std::string::npos : viewEnd - dbEnd - 1);
    if (viewEnd != std::string::npos) note = path.substr(viewEnd + 1);
  }
  if (view.size() > 32) view.resize(32);
  if (note.size() > 32) note.resize(32);
  *viewPart = !view.empty();
  *notePart = !note.empty();
  uint16_t kind = 0;
  const char* t1 = nullptr;
  const char* t2 = nullptr;
  const char* t3 = nullptr;
  // A collection export raises the event through the hooks, any other run through the chunk, which
  // keeps the answer in link_kind and event_strings. If nobody can be asked, the target is empty.
  if (ri->run.export_collection != nullptr) {
    if (render_hooks.collection_raise_link_data == nullptr || render_hooks.collection_link_answer == nullptr) return {};
    render_hooks.collection_raise_link_data(ri->run.export_collection, 0, db.c_str(),
                                            view.empty() ? nullptr : view.c_str(), note.empty() ? nullptr : note.c_str(),
                                            l.comment.c_str(), l.server.c_str(), l.anchor.c_str());
    kind = render_hooks.collection_link_answer(ri->run.export_collection, &t1, &t2, &t3);
  } else {
    ZeltoRTChunk* chunk = ri->run.rt_chunk;
    if (chunk == nullptr) return {};
    chunk->RaiseQueryLinkData("", 0, 0, db.c_str(), view.empty() ? nullptr : view.c_str(),
                              note.empty() ? nullptr : note.c_str(), l.comment.c_str(), l.server.c_str(),
                              l.anchor.c_str());
    kind = chunk->link_kind;
    t1 = chunk->event_strings[0];
    t2 = chunk->event_strings[1];
    t3 = chunk->event_strings[2];
  }
  std::string target;
  // Kinds 2 and 4 carry a complete address in the first string, so neither directory nor suffix is
  // added.
  if ((kind == 2 || kind == 4) && t1 != nullptr && t1[0] != '\0') {
    target = AddressAttr(t1, std::strlen(t1), false);
  } else if (kind == 0 && t1 != nullptr && t1[0] != '\0') {
    // Kind 0 carries the parts of a URL. With the directory "/web", the answers "d.nsf", "v" and
    // "n", and no suffix set, a note link becomes "/web/d.nsf/v/n?OpenDocument". Which suffix is
    // used follows from the path that was asked about, not from which answers were filled.
    std::string raw;
    if (s.link_url_directory != nullptr && s.link_url_directory[0] != '\0') raw = s.link_url_directory;
    if (raw.empty() || raw.back() != '/') raw += '/';
    raw += t1;
    if (*notePart) {
      raw += "/";
      raw += t2 != nullptr ? t2 : "";
      raw += "/";
      raw += t3 != nullptr ? t3 : "";
      raw += s.open_url_suffixes[2] != nullptr ? s.open_url_suffixes[2] : "?OpenDocument";
    } else if (*viewPart) {
      raw += "/";
      raw += t2 != nullptr ? t2 : "";
      raw += s.open_url_suffixes[1] != nullptr ? s.open_url_suffixes[1] : "?OpenView";
    } else {
      raw += s.open_url_suffixes[0] != nullptr ? s.open_url_suffixes[0] : "?OpenDatabase";
    }
    target = AddressAttr(raw, false);
  } else {
    return {};
  }
  if (ri->run.export_collection == nullptr && !l.anchor.empty()) target += Fragment(l.anchor);
  return target;
}

// The whole anchor text of the link record at node.
std::string DoclinkText(render_info* ri, const cdrecord_info* node, int withIcon, int* sameNote) {
  rendersettings_info& s = ri->settings;
  const link_info l = ReadLink(ri->run.rt_item, node);
  std::string out = "<a href=\"";
  const bool epub = IsEpub(ri);
  const bool vamo = IsVamoLinks(ri);
  const bool relativeOption = HasOpt(s.option_flags2, kOptDoclinksRelative);
  const bool docEvent = HasOpt(s.option_flags1, kOptRaiseDocLinkEvent);
  void* collection = ri->run.export_collection;
  // The directory as the option pass keeps it (without a final separator), or "/" when that left it empty.
  std::string lud = s.link_url_directory != nullptr ? s.link_url_directory : "";
  if (lud.empty() && !OptionValue(ri, "LinkURLDirectory=").empty()) lud = "/";
  bool viewPart = false, notePart = false, sameNoteAnchor = false, relativeFile = false;
  if (!l.has_link) {
    const std::string broken = Setting(ri, s.broken_link_url, "BrokenLinkURL=");
    out += broken.empty() ? "/" : AddressAttr(broken, false);
  } else if (!l.anchor.empty() && (vamo || epub) && !IsIcs(ri) && ri->run.rt_item != nullptr &&
             IsKeepSentNote(ri->run.rt_item->eval_note, &l.link)) {
    out += AnchorFragment(l.anchor, DocumentIdPrefix(ri));
    // The output is set here and nowhere reset to 0, so the caller has to initialise it.
    if (sameNote != nullptr) *sameNote = 1;
    sameNoteAnchor = true;
  } else {
    std::string prefix;
    uint32_t position = 0;
    // Relative links get no server or directory prefix. The collection is not asked for the
    // document's position either, so position stays 0 and the branches below that need one are
    // passed over.
    if (relativeOption) {
    } else if (collection != nullptr) {
      if (render_hooks.collection_document_position != nullptr)
        position = render_hooks.collection_document_position(collection, &l.link.Note);
    } else if (!l.server.empty()) {
      // Reduces the server name to its first component: "CN=Hub1/O=Org" becomes "Hub1" and the
      // prefix "/Hub1/".
      std::string name = l.server;
      if (name.size() > 3 && StartsNoCase(name, "CN=")) name = name.substr(3);
      const size_t slash = name.find('/');
      if (slash != std::string::npos) name.resize(slash);
      prefix = "/";
      EscapeUrl(prefix, name.data(), name.size());
      prefix += "/";
    } else if (vamo) {
      prefix = "//";
    } else if (!lud.empty()) {
      prefix = "/";
    }
    if (collection != nullptr && position > 0) {
    }
    // A document of the export that was left out has no page or chapter to lead to.
    const bool leftOut = collection != nullptr && position > 0 && !docEvent &&
                         render_hooks.collection_document_left_out != nullptr &&
                         render_hooks.collection_document_left_out(collection, &l.link.Note) != 0;
    std::string path;  // what the link path appended
    // Position 0 means that the collection has not placed the document, or that there was no hook
    // to ask. In a book such a link has no chapter to lead to, so it gets the broken-link URL or a
    // script message.
    if ((epub && position == 0) || leftOut) {
      const std::string broken = Setting(ri, s.broken_link_url, "BrokenLinkURL=");
      prefix = broken.empty() ? "javascript:alert('Linked document not included in collection');"
                              : AddressAttr(broken, false);
      out += prefix;
      notePart = true;
    } else if (collection != nullptr && s.capsule_mode == 1 && !l.anchor.empty() &&
               IsCurrentIdDocument(ri, l.link.Note)) {
      // An anchor of the document itself, in the single file: the id the anchor got there.
      out += AnchorFragment(l.anchor, DocumentIdPrefix(ri));
      notePart = true;
    } else if (collection != nullptr && s.capsule_mode == 1 && position > 0) {
      char b[32];
      // In single-file output the document's position is its id: position 3 gives "#capsuleDoc3".
      std::snprintf(b, sizeof b, "#capsuleDoc%u", position);
      out += b;
      notePart = true;
    } else if (epub && collection != nullptr && position > 0 && !docEvent) {
      // A chapter of the same book, which names its chapters by their documents' UNIDs.
      out += UnidText(l.link.Note) + ".xhtml";
      if (!l.anchor.empty()) out += AnchorFragment(l.anchor);
      notePart = true;
    } else if (collection != nullptr && s.capsule_mode == 0 && position > 0 && !docEvent && !relativeOption) {
      // The page of another document of the same export: the name the export gives it, "<prefix>_<UNID><ext>"
      // beside this page, or "<UNID><ext>" in the subdirectory that holds both.
      std::string page;
      const std::string subdirectory = OptionValue(ri, "UseSubdirectory=");
      const bool inSubdirectory = !subdirectory.empty() && NoCaseCmp(subdirectory.c_str(), "No") != 0 &&
                                  s.collection_prefix != nullptr && s.collection_prefix[0] != '\0';
      if (!inSubdirectory && s.collection_prefix != nullptr && s.collection_prefix[0] != '\0')
        page = std::string(s.collection_prefix) + "_";
      page += UnidText(l.link.Note);
      // With the prefix "P" and no extension set, the page is "P_" plus the UNID plus ".html". The
      // extension "none" leaves the name bare. MakeExportFileName treats the extension in the same
      // way, so change both together.
      if (s.export_extension[0] == '\0') page += ".html";
      else if (NoCaseCmp(s.export_extension, "none") != 0) page += s.export_extension;
      out += AddressAttr(page, false);
      if (!l.anchor.empty()) out += AnchorFragment(l.anchor);
      notePart = true;
    } else {
      if (collection != nullptr && s.capsule_mode == 0 && s.collection_prefix != nullptr)
        prefix += AddressAttr(s.collection_prefix, std::strlen(s.collection_prefix), false);
      int flag = 0;
      // path is kept apart from prefix because DocLinkAnswer needs it unescaped and without a
      // server or directory. The last argument leaves out the "?Open..." suffixes, which would
      // otherwise become part of the ids passed to the event.
      MakeExportFileName(&l.link, path, kExportNameLinkPath, s.output_kind, ri, &flag, vamo || epub || docEvent);
      prefix += AddressAttr(path, false);
      // A dot in a relative path means that it names a file. Such links contain no ".ns" to
      // examine, so their icon kind is taken from the ids instead.
      if (relativeOption && prefix.find('\\') == std::string::npos && prefix.find('.') != std::string::npos)
        relativeFile = true;
      if (!docEvent) {
        const bool writeDir = !epub && s.capsule_mode == 0;
        if (writeDir) out += AddressAttr(lud, false);
        // Drops one of two meeting slashes: "/" and "/x" give "/x", while "/web" and "/x" are
        // joined unchanged.
        if (writeDir && !lud.empty() && lud.back() == '/' && !prefix.empty() && prefix[0] == '/') {
          out += prefix.substr(1);
        } else {
          // One "/" between the directory and the path, never two.
          if (writeDir && !lud.empty() && lud.back() != '/' && (prefix.empty() || prefix[0] != '/')) out += "/";
          out += prefix;
        }
        if (!epub && collection == nullptr) {
          // The icon kind is read from the finished URL. In "__R.nsf/V?OpenView" one slash follows
          // ".ns", so it is a view; in "__R.nsf/0/N?OpenDocument" a second slash with text after
          // it makes it a document. Without ".ns" both flags stay false.
          const size_t ns = FindNoCase(out, ".ns");
          if (ns != std::string::npos) {
            const size_t v = out.find('/', ns);
            if (v != std::string::npos) {
              viewPart = true;
              const size_t nt = out.find('/', v + 1);
              if (nt != std::string::npos && nt + 1 < out.size()) notePart = true;
            }
          }
        } else {
          notePart = true;
        }
        if (!l.anchor.empty() && s.capsule_mode == 0) out += Fragment(l.anchor);
      } else {
        out += DocLinkAnswer(ri, path, l, &viewPart, &notePart);
      }
    }
  }
  // The icon's kind.
  int kind = kKindNone;
  if (!l.has_link) {
    kind = kKindBroken;
  } else if (notePart || sameNoteAnchor || epub || collection != nullptr ||
             (relativeFile && !IdEmpty(l.link.Note))) {
    kind = kKindDocument;
  } else if (viewPart || (relativeFile && !IdEmpty(l.link.View))) {
    kind = kKindView;
  } else if (relativeFile) {
    kind = kKindDatabase;
  }
  // The anchor icon replaces the document icon alone; an anchor on a view or database link does
  // not change its icon.
  if (kind == kKindDocument && !l.anchor.empty()) kind = kKindAnchor;
  std::string icon = ChooseIcon(ri, kind);
  // The quote of href is still open at this point. Each of the pieces that can follow starts by
  // closing the attribute before it, so their order can't be changed freely.
  if (!l.comment.empty()) out += "\" title=\"" + AttrText(ri, l.comment, Breaks::kCrLf);
  // Without an icon the result is just the start tag; the link's text and its closing tag have to
  // be written elsewhere.
  if (!withIcon) return out + "\">";
  if (icon.empty()) icon = "/icons/doclink.gif";
  const bool cid = StartsNoCase(icon, "cid:");
  if (cid) out += "\" style=\"text-decoration:none;\"><img alt=\"";
  else out += "\" style=\"text-decoration:none;\"><img src=\"" + icon + "\" alt=\"";
  // The alternative text is derived from the icon's address, so a custom graphic with "doclink" in
  // its name is described as one.
  if (FindNoCase(icon, "doclink") != std::string::npos) {
    out += "doclink";
  } else if (FindNoCase(icon, "textlink") != std::string::npos) {
    out += "anchor link";
  } else if (FindNoCase(icon, "dblink") != std::string::npos) {
    out += "database link";
  } else if (FindNoCase(icon, "viewlink") != std::string::npos) {
    out += "view link";
  } else if (!l.has_link) {
    out += "Broken link";
  } else if (StartsNoCase(icon, "data:")) {
    out += "link";
  } else {
    // Any other graphic is described by its file name: "img/star.png" gives the alt text "star.png
    // icon", with the last word added below.
    const size_t slash = icon.rfind('/');
    out += slash == std::string::npos ? icon : icon.substr(slash + 1);
  }
  out += epub ? " icon\" style=\"border:none;\"" : " icon\" border=\"0\"";
  if (cid) out += " src=\"" + icon + "\"";
  out += epub || IsXhtml(ri) ? " /></a>" : "></a>";
  return out;
}

}  // namespace

// Judges the kind by the ids and the anchor alone, without settings or custom graphics. For a
// record without a usable link it returns null and leaves both outputs untouched. The returned
// pointers refer to static tables and must not be freed.
const char* LinkIconOfRecord(ZeltoRTItem* item, const cdrecord_info* node, const char** base64, size_t* length) {
  const link_info l = ReadLink(item, node);
  if (!l.has_link) return nullptr;
  int kind = kKindDatabase;
  if (!IdEmpty(l.link.Note)) kind = l.anchor.empty() ? kKindDocument : kKindAnchor;
  else if (!IdEmpty(l.link.View)) kind = kKindView;
  const icon_info& icon = kIcons[kind];
  if (base64 != nullptr) *base64 = icon.base64;
  if (length != nullptr) *length = icon.base64_length;
  return icon.ics;
}


std::string ReplicaIdText(const TIMEDATE& id) {
  char b[20];
  // The high word comes first: Innards of 0x0000ABCD and 0x85256789 print as "852567890000ABCD".
  // The zero padding keeps the text at 16 digits.
  std::snprintf(b, sizeof b, "%08X%08X", id.Innards[1], id.Innards[0]);
  return b;
}

// Gives 32 hex digits, the file half before the note half and the high word first in each. Page
// names and chapter names are built from this text, so its form must stay the same wherever a
// document is named.
std::string UnidText(const UNIVERSALNOTEID& id) {
  char b[36];
  std::snprintf(b, sizeof b, "%08X%08X%08X%08X", id.File.Innards[1], id.File.Innards[0], id.Note.Innards[1],
                id.Note.Innards[0]);
  return b;
}

// Appends to out without clearing it, and adds nothing for a null link or context or an unknown
// kind. A plain document link without a view gives "__R.nsf/0/N?OpenDocument"; with noSuffix it
// gives "R/0/N", the form DocLinkAnswer takes apart.
void MakeExportFileName(const NOTELINK* given, std::string& out, uint16_t kind, uint16_t, render_info* ri, int* flag,
                        int noSuffix) {
  if (flag != nullptr) *flag = 0;
  if (given == nullptr || ri == nullptr) return;
  alignas(8) NOTELINK copy;
  // Works on an aligned copy, because the given link may lie at any address.
  std::memcpy(&copy, given, sizeof copy);
  const NOTELINK* link = &copy;
  const rendersettings_info& s = ri->settings;
  if (kind == kExportNameNoteId) {
    out += UnidText(link->Note);
    return;
  }
  if (kind == kExportNameReplicaId) {
    out += ReplicaIdText(link->ReplicaID);
    return;
  }
  if (kind == kExportNameViewId) {
    out += UnidText(link->View);
    return;
  }
  if (kind != kExportNameLinkPath && kind != kExportNameLinkPath2) return;
  const bool relative = HasOpt(s.option_flags2, kOptDoclinksRelative);
  const bool epub = IsEpub(ri);
  const bool collection = ri->run.export_collection != nullptr;
  const bool databaseLink = IdEmpty(link->View) && IdEmpty(link->Note);
  if (!relative) {
    out += noSuffix ? ReplicaIdText(link->ReplicaID) : "__" + ReplicaIdText(link->ReplicaID) + ".nsf";
  } else if (databaseLink) {
    out += ReplicaIdText(link->ReplicaID);
    // A relative link to a whole database is a file name, the replica id plus the export
    // extension, so it returns before an open suffix could be added.
    if (!collection && s.export_extension[0] != '\0') {
      out += s.export_extension;
      return;
    }
  }
  if (databaseLink) {
    if (!noSuffix) out += s.open_url_suffixes[0] != nullptr ? s.open_url_suffixes[0] : "?OpenDatabase";
    return;
  }
  // A relative view or document link has no database part in front, so it starts with the view id
  // and needs no slash here.
  if (!epub && !collection && !relative) out += "/";
  // The "0" keeps the view's place in the path, so the note stays the third part even when the
  // link names no view.
  out += IdEmpty(link->View) ? std::string("0") : UnidText(link->View);
  if (IdEmpty(link->Note)) {
    if (!noSuffix) out += s.open_url_suffixes[1] != nullptr ? s.open_url_suffixes[1] : "?OpenView";
    return;
  }
  if (!epub && !collection) out += "/";
  out += UnidText(link->Note);
  if (epub || collection) {
    if (s.export_extension[0] == '\0') out += ".html";
    else if (NoCaseCmp(s.export_extension, "none") != 0) out += s.export_extension;
  } else if (!noSuffix) {
    out += s.open_url_suffixes[2] != nullptr ? s.open_url_suffixes[2] : "?OpenDocument";
  }
}

// Tells whether the link leads to the given note, either by the note's own id or by the first id
// in its $KeepSent item. Both tests compare the note half of the UNID alone. A missing item or a
// failed call counts as no match.
int IsKeepSentNote(NOTEHANDLE note, const NOTELINK* link) {
  if (note == NULLHANDLE || link == nullptr) return 0;
  ORIGINATORID oid{};
  if (NotesGetNoteHeader(note, 2, &oid) == NOERROR && oid.Note.Innards[0] == link->Note.Note.Innards[0] &&
      oid.Note.Innards[1] == link->Note.Note.Innards[1])
    return 1;
  NotesBlockRef item{};
  NotesItemType type = 0;
  NotesBlockRef value{};
  DWORD length = 0;
  if (NotesGetItemInfo(note, "$KeepSent", &item, &type, &value, &length) != NOERROR) return 0;
  // Requires the data type, the entry count and one whole id, so the reads below stay inside the
  // value.
  if (length < 2 + 2 + sizeof(UNIVERSALNOTEID)) return 0;
  const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
  if (base == nullptr) return 0;
  // Data type, entry count, then the first universal id.
  const uint8_t* p = base + value.block;
  // The id starts after 4 bytes and its file half takes 8 more, so the note half is at offsets 12
  // and 16. Both words are copied out before the handle is unlocked, since base is not valid after
  // that.
  const uint32_t n0 = le::U32(p, 4 + 8), n1 = le::U32(p, 4 + 12);
  NotesUnlockHandle(value.pool);
  return n0 == link->Note.Note.Innards[0] && n1 == link->Note.Note.Innards[1] ? 1 : 0;
}

// Searches by used_index rather than by position, so 2 finds the document icon. An unknown index
// returns false and leaves the outputs as they were.
bool BuiltInLinkIcon(int usedIndex, const char** relativePath, const char** base64, size_t* base64Length) {
  for (const icon_info& icon : kIcons) {
    if (icon.used_index != usedIndex) continue;
    if (relativePath != nullptr) *relativePath = icon.relative;
    if (base64 != nullptr) *base64 = icon.base64;
    if (base64Length != nullptr) *base64Length = icon.base64_length;
    return true;
  }
  return false;
}

NotesStatus ProcessXMLDoclink(render_info* ri, uint16_t, uint16_t, int withIcon, int* sameNote) {
  if (ri == nullptr) return NOERROR;
  // An anchor still waiting for its text is closed before the link's own tag is written, because
  // HTML does not allow one anchor element inside another.
  if (ri->settings.pending_anchor != nullptr) CloseAnchorWithText(ri);
  const std::string text = DoclinkText(ri, ri->run.current_node, withIcon, sameNote);
  Put(ri, text);
  SyncOutputEnd(ri);
  return NOERROR;
}
