// Folder import/: the HTML and MIME import. It may use editing/ and what lies below it.
//
// The attachment-reference rewrite (see attachrefs.h).
#include "import/attachrefs.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "import/htmlimport.h"
#include "import/mimereader.h"
#include "import/treequery.h"
#include "media/attachsynch.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/rtitemi.h"
#include "session/escape.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

constexpr const char* kOpenAttachment = "xsp/.modres/duderu/OpenAttachment";
constexpr size_t kNameLimit = 255;

ZeltoRTItem* RewriteItem(alter_info* ai) {
  if (ai == nullptr) return nullptr;
  if (ai->target_item != nullptr) return ai->target_item;
  return ai->chunk != nullptr ? ai->chunk->item : nullptr;
}

bool Holds(const char* text, const char* what) { return text != nullptr && FindTextNoCase(text, what) != nullptr; }

std::string Cut(const std::string& text, size_t limit = kNameLimit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// The name a link's address gives: the last segment of the OpenAttachment form, or what follows "/$File/"; query
// and fragment are not part of it, escapes are undone. "" for any other address.
std::string LinkedName(const char* href) {
  std::string rest;
  if (Holds(href, kOpenAttachment) && std::strchr(href, '/') != nullptr) {
    std::string h = href;
    const size_t cut = h.find_first_of("?#");
    if (cut != std::string::npos) h.resize(cut);
    rest = h.substr(h.rfind('/') + 1);
  } else if (const char* file = FindTextNoCase(href, "/$File/")) {
    rest = file + 7;
    const size_t cut = rest.find_first_of("?#");
    if (cut != std::string::npos) rest.resize(cut);
  } else {
    return std::string();
  }
  return Cut(PercentDecode(rest));
}

// Text in the document's character set (UTF-8 after the parse) as LMBCS, at most 255 bytes.
void ToLmbcs(const htmlimport_info* info, const std::string& text, char* out, size_t size) {
  out[0] = '\0';
  if (text.empty()) return;
  TranslateToLMBCS(info != nullptr ? info->session : nullptr, text.c_str(), kTextTerminated, out,
                   static_cast<uint16_t>(size), info != nullptr ? info->charset_id : 171);
  out[size - 1] = '\0';
}

void CopyName(char* out, const std::string& text) {
  const std::string cut = Cut(text);
  std::memcpy(out, cut.data(), cut.size());
  out[cut.size()] = '\0';
}

// Appends an entry at the end of the list *head; null when it cannot be allocated. *tail, when it points into the
// list, is where the last append ended (so that many appends do not walk the list again).
attachchain_info* AppendEntry(attachchain_info** head, attachchain_info*** tail, const htmlimport_info* info,
                              const std::string& file, const std::string& display) {
  attachchain_info* entry = NewAttachmentChainNode();
  if (entry == nullptr) return nullptr;
  CopyName(entry->native_name, file);
  ToLmbcs(info, file, entry->name, sizeof entry->name);
  if (!display.empty()) {
    CopyName(entry->native_variant, display);
    ToLmbcs(info, display, entry->variant, sizeof entry->variant);
  }
  attachchain_info** at = *tail != nullptr ? *tail : head;
  while (*at != nullptr) at = &(*at)->next;
  *at = entry;
  *tail = &entry->next;
  return entry;
}

// "xsp/.modres/duderu/OpenAttachment/<database path>/<note UNID>/<item>/<name>", every segment escaped.
std::string OpenAttachmentAddress(ZeltoRTItem* item, const std::string& name) {
  std::string href = kOpenAttachment;
  href += '/';
  char path[kMaxPath + 1] = {};
  if (item != nullptr && item->db != NULLHANDLE) NotesGetDatabasePath(item->db, path, nullptr);
  std::string segment;
  for (const char* p = path;; ++p) {
    if (*p == '\0' || *p == '/' || *p == '\\') {
      href += PercentEncodeSegment(segment);
      segment.clear();
      if (*p == '\0') break;
      href += '/';
    } else {
      segment += *p;
    }
  }
  ORIGINATORID oid{};
  if (item != nullptr && item->note != NULLHANDLE) NotesGetNoteHeader(item->note, kNoteFieldOriginatorId, &oid);
  char unid[40];
  std::snprintf(unid, sizeof unid, "/%08X%08X%08X%08X/", static_cast<unsigned>(oid.File.Innards[1]),
                static_cast<unsigned>(oid.File.Innards[0]), static_cast<unsigned>(oid.Note.Innards[1]),
                static_cast<unsigned>(oid.Note.Innards[0]));
  href += unid;
  href += PercentEncodeSegment(item != nullptr && item->item_name != nullptr ? item->item_name : "");
  href += '/';
  href += PercentEncodeSegment(name);
  return href;
}

htmlnode_info* NewElement(htmldoc_info* doc, const char* name, uint16_t tag) {
  return doc->NewNode(kHtmlStartTag, name, tag);
}

void AddAttribute(htmldoc_info* doc, htmlnode_info* element, const char* name, const std::string& value) {
  htmlattr_info* attr = doc->NewAttribute(name, value.c_str());
  htmlattr_info** tail = &element->attributes;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = attr;
}

// An attachment link with its icon: <a href=...><img alt=... border="0" src=...></a> (title and class when given).
htmlnode_info* NewAttachmentLink(htmldoc_info* doc, const std::string& href, const std::string& title,
                                 const char* className, const std::string& alt) {
  htmlnode_info* a = NewElement(doc, "a", kTagA);
  AddAttribute(doc, a, "href", href);
  if (!title.empty()) AddAttribute(doc, a, "title", title);
  if (className != nullptr) AddAttribute(doc, a, "class", className);
  htmlnode_info* img = NewElement(doc, "img", kTagImg);
  AddAttribute(doc, img, "alt", alt);
  AddAttribute(doc, img, "border", "0");
  AddAttribute(doc, img, "src", AddFileImageToMime(alt.c_str()));
  AppendChildNode(a, img);
  a->start = a->end = img->start = img->end = static_cast<uint32_t>(doc->text.size());
  return a;
}

struct Walk {
  alter_info* ai;
  htmlimport_info* info;
  htmldoc_info* doc;
  uint16_t mode;
  NotesStatus status = 0;
  bool body_link_added = false;
  attachchain_info** tail = nullptr;  // mode 1: the end of the list being built
  uint16_t debug_level = 0;           // read once per walk (the setting is looked up in the ini file)
};

// One reference in the text: where its opening parenthesis is, its name and the first character after it.
struct TextReference {
  size_t open = 0;
  size_t name_at = 0;
  size_t name_length = 0;
  size_t after = 0;
};

bool FindTextReference(const char* text, size_t length, TextReference* found) {
  // A search for a closing pair that failed from some position fails from every later one too (it would meet the
  // same first pair, or none): remembering that keeps a text of many opening parentheses linear.
  size_t failedFrom[2] = {length, length};
  for (size_t i = 0; i + 4 < length; ++i) {
    if (text[i] != '(') continue;
    auto closeAfter = [&](size_t from, const char* close, size_t* failed) -> bool {
      if (from >= *failed) return false;
      const char* end = text + length;
      const char* k = std::search(text + from, end, close, close + 2);
      // the closing pair must be followed by one more character of the node
      if (k == end || k + 2 >= end) {
        *failed = from;
        return false;
      }
      found->open = i;
      found->name_at = from;
      found->name_length = static_cast<size_t>(k - text) - from;
      found->after = static_cast<size_t>(k - text) + 2;
      return true;
    };
    static constexpr char kSee[] = "See attached file: '";
    static constexpr char kAttached[] = "Attached file: '";
    if (text[i + 1] == '(') {
      if (closeAfter(i + 2, "))", &failedFrom[0])) return true;
    } else if (length - i >= 22 && std::strncmp(text + i + 1, kSee, sizeof kSee - 1) == 0) {
      if (closeAfter(i + sizeof kSee, "')", &failedFrom[1])) return true;
    } else if (length - i >= 18 && std::strncmp(text + i + 1, kAttached, sizeof kAttached - 1) == 0) {
      if (closeAfter(i + sizeof kAttached, "')", &failedFrom[1])) return true;
    }
  }
  return false;
}

// Mode 1 on a text node: true when a reference became a link (the node is then followed by the link and by a new
// text node holding the rest of the text).
bool CollectTextReference(Walk& w, htmlnode_info* node) {
  const char* text = NodeTextData(w.doc, node);
  const size_t length = NodeTextLength(node);
  TextReference ref;
  if (!FindTextReference(text, length, &ref)) return false;
  if (ref.name_length < 2) return false;
  const std::string name(text + ref.name_at, ref.name_length);
  ZeltoRTItem* item = RewriteItem(w.ai);
  auto** head = static_cast<attachchain_info**>(w.ai->action_target);
  if (head != nullptr && AppendEntry(head, &w.tail, w.info, name, std::string()) == nullptr) {
    w.status = 263;
    return false;
  }
  htmlnode_info* link = NewAttachmentLink(w.doc, OpenAttachmentAddress(item, name), std::string(), nullptr, name);
  htmlnode_info* rest = w.doc->NewNode(kHtmlText, nullptr);
  rest->start = node->start + static_cast<uint32_t>(ref.after);
  rest->end = node->end;
  // The blank (or other white space) in front of the reference goes with it; any other character stays.
  size_t keep = ref.open;
  if (keep > 0 && (text[keep - 1] == ' ' || text[keep - 1] == '\t' || text[keep - 1] == '\n' ||
                   text[keep - 1] == '\r'))
    --keep;
  node->end = node->start + static_cast<uint32_t>(keep);
  InsertNodeAfter(node, link);
  InsertNodeAfter(link, rest);
  w.ai->action_changed = 1;
  return true;
}

// Mode 1 on a link: its entry (and display name).
void CollectLink(Walk& w, htmlnode_info* element) {
  const char* href = GetAttributeValue(element, "href");
  if (href == nullptr || *href == '\0') return;
  const std::string file = LinkedName(href);
  if (file.empty()) return;
  std::string display;
  const char* title = GetAttributeValue(element, "title");
  if (title != nullptr && *title != '\0') {
    display = title;
  } else if (element->first_child != nullptr && element->first_child->tag == kTagImg &&
             element->first_child->element != nullptr) {
    const char* alt = GetAttributeValue(element->first_child, "alt");
    if (alt != nullptr) display = alt;
  }
  if (display.find('.') == std::string::npos || Cut(display) == file) display.clear();
  auto** head = static_cast<attachchain_info**>(w.ai->action_target);
  if (head != nullptr && AppendEntry(head, &w.tail, w.info, file, Cut(display)) == nullptr) w.status = 263;
}

// Mode 3: the download link at the end of the body.
void AppendDownloadLink(Walk& w, htmlnode_info* body) {
  auto* entry = static_cast<attachchain_info*>(w.ai->action_target);
  if (entry == nullptr || w.body_link_added) return;
  w.body_link_added = true;
  entry->referenced = 1;
  const std::string file = entry->native_name[0] != '\0' ? entry->native_name : entry->name;
  const std::string display = entry->native_variant[0] != '\0' ? entry->native_variant : file;
  AppendChildNode(body, NewElement(w.doc, "hr", kTagHr));
  AppendChildNode(body, NewAttachmentLink(w.doc, OpenAttachmentAddress(RewriteItem(w.ai), file), display,
                                          "xspLinkFileDownload", display));
}

// Mode 4: the chain entries this link names are used.
void MarkUsed(Walk& w, htmlnode_info* element) {
  ZeltoRTItem* item = RewriteItem(w.ai);
  if (item == nullptr || item->state == nullptr) return;
  const char* href = GetAttributeValue(element, "href");
  if (href == nullptr || *href == '\0') return;
  const std::string name = LinkedName(href);
  if (name.empty()) return;
  std::string display;
  if (element->first_child != nullptr && element->first_child->tag == kTagImg &&
      element->first_child->element != nullptr) {
    for (const htmlattr_info* a = element->first_child->attributes; a != nullptr; a = a->next) {
      if (NoCaseCmp(a->name, "alt") != 0 || a->value == nullptr || *a->value == '\0') continue;
      const std::string alt = Cut(a->value);
      if (alt.find('.') != std::string::npos && alt != name) display = alt;
    }
  }
  for (attachchain_info* c = item->state->attachments; c != nullptr; c = c->next) {
    const std::string file = c->native_name[0] != '\0' ? c->native_name : c->name;
    if (file != name) continue;
    // a display name that is the file name itself is no display name of its own
    const std::string shown = file == c->native_variant ? std::string() : std::string(c->native_variant);
    if ((shown.empty() && (display.empty() || display == file)) || (!shown.empty() && shown == display))
      c->referenced = 1;
  }
}

// Mode 5: a link to the old name names the new one. The element's children are not walked.
void Rename(Walk& w, htmlnode_info* element) {
  const auto* oldName = static_cast<const char*>(w.ai->action_target);
  const auto* newName = static_cast<const char*>(w.ai->action_string);
  if (oldName == nullptr || newName == nullptr) return;
  htmlattr_info* href = nullptr;
  for (htmlattr_info* a = element->attributes; a != nullptr && href == nullptr; a = a->next)
    if (NoCaseCmp(a->name, "href") == 0 && a->value != nullptr && *a->value != '\0') href = a;
  if (href == nullptr) return;
  std::string value = href->value;
  if (!Holds(value.c_str(), kOpenAttachment)) {
    const char* file = FindTextNoCase(value.c_str(), "/$File/");
    if (file == nullptr) return;
    const size_t at = static_cast<size_t>(file - value.c_str()) + 7;
    std::string rest = value.substr(at);
    // the name as written or escaped, then nothing or a query or fragment
    const std::string decoded = PercentDecode(rest.substr(0, rest.find_first_of("?#")));
    const size_t n = std::strlen(oldName);
    if (NoCaseCmpN(rest.c_str(), oldName, n) != 0 && NoCaseCmp(decoded.c_str(), oldName) != 0) return;
    value = value.substr(0, at) + PercentEncodeSegment(newName);
  } else {
    const size_t slash = value.rfind('/');
    if (slash == std::string::npos) return;
    if (NoCaseCmp(PercentDecode(value.substr(slash + 1)).c_str(), oldName) != 0 &&
        NoCaseCmp(value.c_str() + slash + 1, oldName) != 0)
      return;
    value = value.substr(0, slash + 1) + PercentEncodeSegment(newName);
  }
  href->value = w.doc->Keep(value);
}

bool HasImageExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const char* e = name.c_str() + dot;
  return NoCaseCmp(e, ".gif") == 0 || NoCaseCmp(e, ".jpg") == 0 || NoCaseCmp(e, ".jpeg") == 0 ||
         NoCaseCmp(e, ".png") == 0;
}

// The file a cid: reference names in the folder: a single safe name that ends in the picture's extension.
// *image receives the inline picture of the content id (null when the message has none).
std::string CidFileName(const char* cid, const inlineimage_info* images, const inlineimage_info** image) {
  std::string name;
  const char* extension = "";
  if (NoCaseCmpN(cid, "_a_", 3) == 0 && std::strchr(cid + 3, '.') == nullptr) {
    name = cid + 3;
    extension = ".gif";
  } else {
    name = cid;
  }
  *image = nullptr;
  for (const inlineimage_info* i = images; i != nullptr; i = i->next)
    if (i->content_id != nullptr && name == i->content_id) {
      *image = i;
      break;
    }
  if (*image != nullptr) {
    const inlineimage_info* i = *image;
    if (i->file_name != nullptr && *i->file_name != '\0') name = i->file_name;
    extension = i->kind == 2 ? ".jpg" : i->kind == 3 ? ".png" : ".gif";
  }
  name = SafeFileName(name);
  if (name.empty()) return name;
  if (!HasImageExtension(name)) name += *extension != '\0' ? extension : "";
  return name;
}

// The folder's last component and the file, as the reference the HTML keeps (escaped): "out/photo.jpg"; only the
// file when the folder ends with a separator or has none.
std::string CidReference(const std::string& folder, const std::string& file) {
  const size_t slash = folder.rfind('/');
  std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (last.empty()) return PercentEncodeSegment(file);
  return PercentEncodeSegment(last) + "/" + PercentEncodeSegment(file);
}

// Mode 6 on an element: true when it changed something (its children are then not walked).
bool CidToDisk(Walk& w, htmlnode_info* element) {
  const auto* folderText = static_cast<const char*>(w.ai->action_target);
  if (folderText == nullptr || *folderText == '\0') return false;
  std::string folder = folderText;
  const auto* images = static_cast<const inlineimage_info*>(w.ai->action_string);
  if (element->tag == kTagImg) {
    for (htmlattr_info* a = element->attributes; a != nullptr; a = a->next) {
      if (NoCaseCmp(a->name, "src") != 0 || a->value == nullptr || NoCaseCmpN(a->value, "cid:", 4) != 0) continue;
      const inlineimage_info* image = nullptr;
      const std::string file = CidFileName(a->value + 4, images, &image);
      if (file.empty()) return false;
      if (image != nullptr && image->data != nullptr && image->length != 0) {
        // created only when nothing of the name is there yet; an existing file is never replaced
        WriteNewFile(folder, file, image->data, image->length);
      }
      a->value = w.doc->Keep(CidReference(folder, file));
      w.ai->action_changed = 1;
      return true;
    }
    return false;
  }
  static constexpr uint16_t kBlocks[] = {kTagTable, kTagTh, kTagTr, kTagTd, kTagDiv, kTagP};
  bool block = false;
  for (uint16_t t : kBlocks) block = block || element->tag == t;
  if (!block) return false;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  bool changed = false;
  for (htmlattr_info* a = element->attributes; a != nullptr; a = a->next) {
    if (a->value == nullptr) continue;
    if (NoCaseCmp(a->name, "background") == 0 && NoCaseCmpN(a->value, "cid:", 4) == 0) {
      const inlineimage_info* image = nullptr;
      const std::string file = CidFileName(a->value + 4, images, &image);
      if (file.empty()) continue;
      a->value = w.doc->Keep(folder + "/" + PercentEncodeSegment(file));
      changed = true;
    } else if (NoCaseCmp(a->name, "style") == 0) {
      const char* cid = FindTextNoCase(a->value, "(cid:");
      if (cid == nullptr) continue;
      std::string value(a->value, static_cast<size_t>(cid - a->value));
      value += '(';
      value += folder;
      value += '/';
      // the name up to the closing parenthesis, made one safe segment; the rest of the declaration kept
      const char* rest = cid + 5;
      const char* close = std::strchr(rest, ')');
      const std::string name = close != nullptr ? std::string(rest, static_cast<size_t>(close - rest)) : rest;
      const inlineimage_info* image = nullptr;
      value += PercentEncodeSegment(CidFileName(name.c_str(), images, &image));
      if (close != nullptr) value += close;
      a->value = w.doc->Keep(value);
      changed = true;
      break;
    }
  }
  if (changed) w.ai->action_changed = 1;
  return changed;
}

void WalkSiblings(Walk& w, htmlnode_info* node, int depth) {
  for (htmlnode_info* n = node; n != nullptr && w.status == 0; n = n->next) {
    w.info->skip_children = 0;
    bool walkChildren = true;
    if (n->type == kHtmlComment || n->type == kHtmlProcIns) {
      walkChildren = false;
    } else if (n->type == kHtmlText) {
      if (w.mode == kRewriteCollect && CollectTextReference(w, n)) {
        // The new link is walked as a sibling (its address adds its entry); the rest of the text is passed over,
        // so one text node gives one link.
        htmlnode_info* link = n->next;
        CollectLink(w, link);
        n = link->next;
        continue;
      }
      if (w.status != 0) return;
    } else if ((n->type == kHtmlStartTag || n->type == kHtmlStartEndTag) && n->element != nullptr) {
      switch (w.mode) {
        case kRewriteCollect:
          if (n->tag == kTagA) CollectLink(w, n);
          // A link inside a link's text, or markup inside script, style, title or textarea text, would break the
          // document: references there stay text.
          if (n->tag == kTagA || n->tag == kTagScript || n->tag == kTagStyle || n->tag == kTagTitle ||
              n->tag == kTagTextarea)
            walkChildren = false;
          break;
        case kRewriteMarkUsed:
          if (n->tag == kTagA) MarkUsed(w, n);
          break;
        case kRewriteRename:
          if (n->tag == kTagA) {
            Rename(w, n);
            walkChildren = false;
          }
          break;
        case kRewriteCidToDisk:
          if (CidToDisk(w, n)) walkChildren = false;
          break;
        default:
          break;
      }
    }
    if (w.status != 0) return;
    if (walkChildren && n->first_child != nullptr && w.info->skip_children == 0)
      WalkSiblings(w, n->first_child, depth + 1);
    if (n->type == kHtmlStartTag && n->element != nullptr) {
      if (w.mode == kRewriteAddLink && n->tag == kTagBody) AppendDownloadLink(w, n);
      if (w.debug_level > 4)
        NotesLogText("POSTPROCESS (RecurseAlter) StartTag done with %s", 0, n->element);
    }
  }
}

}  // namespace

std::string PercentEncodeSegment(const std::string& text) {
  std::string out;
  PercentEncode(out, text, "-._~!$&'()*+,;=:@");
  return out;
}

std::string PercentDecode(const std::string& text) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "%00" stays as written: a name holds no NUL
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0 &&
        (hex(text[i + 1]) | hex(text[i + 2])) != 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

NotesStatus RewriteAttachmentReferences(alter_info* ai, htmlimport_info* info, htmlnode_info* node, int depth) {
  if (ai == nullptr || info == nullptr || info->lexer == nullptr || node == nullptr) return 0;
  Walk w{ai, info, info->lexer, ai->action};
  w.debug_level = GetDebugLevel();
  WalkSiblings(w, node, depth);
  // A tree without a body element gets the download link at the end of the walked nodes' parent (or root).
  if (w.status == 0 && w.mode == kRewriteAddLink && !w.body_link_added) {
    htmlnode_info* body = DocumentBody(info->document != nullptr ? info->document : node);
    htmlnode_info* target = body != nullptr ? body : (info->document != nullptr ? info->document : node);
    AppendDownloadLink(w, target);
  }
  return w.status;
}
