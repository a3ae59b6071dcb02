// Folder import/: the HTML and MIME import. It may use editing/ and what lies below it.
//
// The two conversions of a MIME item's HTML part that the rich-text item asks of the import (its hook table):
// keeping the attachment links of the part in step with the note's attachments (ZeltoRTItem::SynchronizeAttachments)
// and writing the message's cid: pictures into a folder (ZeltoRTItem::ConvertCIDToDisk). Both parse the decoded HTML
// part, change the tree with the attachment-reference rewrite and hand the tree to the item's write-back, which
// prints the part again. A part that does not parse is never written back.
#include "import/attachsync.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "editing/alterinfo.h"
#include "import/attachrefs.h"
#include "import/htmlimport.h"
#include "import/mimereader.h"
#include "media/attachments.h"
#include "media/attachsynch.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "richtext/dbaccess.h"
#include "richtext/hooks.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

// The decoded text of the first HTML part of the item (UTF-8). 0 with the text (empty when the note has no such
// item); 1028 when the item is not MIME or has no HTML part; a decoding status.
NotesStatus HtmlPartText(NOTEHANDLE note, const char* itemName, std::string* text) {
  text->clear();
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(note, itemName, &item, &type, &value, &length);
  if (st != NOERROR) return 0;
  for (; st == NOERROR; st = NotesGetNextItemInfo(note, item, itemName, &item, &type, &value, &length)) {
    if (type != TYPE_MIME_PART) return kMimeNoPart;
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr) continue;
    std::vector<uint8_t> copy;
    if (length > 2) copy.assign(base + value.block + 2, base + value.block + length);
    NotesUnlockHandle(value.pool);
    const NotesStatus r = DecodeMimePart(note, copy.data(), static_cast<uint32_t>(copy.size()), "text/html", text);
    if (r == kMimeNoPart) continue;
    if (r != 0) text->clear();
    return r;
  }
  return kMimeNoPart;
}

// The working records of one call.
struct Work {
  explicit Work(ZeltoRTItem* item) : item(item) {
    info = NewHtmlImportInfo(item->session);
    ai = new (std::nothrow) alter_info{};
    if (ai != nullptr) {
      ai->session = item->session;
      ai->note = item->note;
      ai->item_name = item->item_name;
      ai->target_item = item;
    }
  }
  ~Work() {
    FreeHtmlImportInfo(info);
    delete ai;
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  bool ready() const { return info != nullptr && ai != nullptr; }

  ZeltoRTItem* item;
  htmlimport_info* info = nullptr;
  alter_info* ai = nullptr;
};

// Parses the decoded part. 0; or the parse's status, 2 when the parser counted errors (the tree is then not one to
// write back).
NotesStatus ParsePart(Work& w, const std::string& text, const char* words, int checks) {
  NotesStatus st = ParseHtmlBuffer(text.data(), static_cast<uint32_t>(text.size()), words, checks, w.info, nullptr);
  if (st != 0) return st;
  if (w.info->lexer == nullptr || w.info->document == nullptr) return ERR_FILE_OPEN;
  if (w.info->lexer->errors != 0) return 2;
  // The decoded text is UTF-8 whatever its meta element says: names are translated from it.
  std::free(w.info->options);
  w.info->options = strdup("charset='UTF-8'");
  if (w.info->options == nullptr) return ERR_MEMORY;
  w.info->options_size = static_cast<uint32_t>(std::strlen(w.info->options) + 1);
  return 0;
}

// One run of the rewrite over the parsed tree: 0, or its failure (263).
NotesStatus Rewrite(Work& w, uint16_t mode, void* target, const void* string) {
  w.ai->action = mode;
  w.ai->action_target = target;
  w.ai->action_string = string;
  const NotesStatus st = ConvertAttachmentReferences(nullptr, w.ai, w.info);
  return st == 1 ? 0 : st;  // warnings of the parse do not stop the rewrite
}

// The item's MIME parts written again, the HTML part printed from the tree. The item is handled as a MIME item
// edited in place for the write-back whatever it was connected as; records it held that were read otherwise are
// dropped first (their item is the one being rewritten).
NotesStatus CommitTree(Work& w) {
  ZeltoRTItem* item = w.item;
  rtitem_info* state = item->state;
  const uint16_t mode = state->container_mode;
  if (state->loaded != nullptr && mode != kContainerMimeInPlace) {
    DestroyRecordList(item->session, state->loaded);
    state->loaded = nullptr;
  }
  state->container_mode = kContainerMimeInPlace;
  if (state->loaded == nullptr) state->loaded = LoadRecordList(item, 0, NULLHANDLE, nullptr);
  NotesStatus st = 0;
  if (state->loaded == nullptr) {
    st = ERR_MEMORY;
  } else if (state->loaded->data_type != TYPE_MIME_PART) {
    DestroyRecordList(item->session, state->loaded);
    state->loaded = nullptr;
    st = kMimeNoPart;
  } else {
    state->loaded->html_document = w.info->lexer;
    state->loaded->first_html_node = nullptr;
    // The write-back puts the session's shared text at the start of the body when it holds any: what an earlier
    // operation left there is not part of this document.
    LSXLsiSession* session = item->session;
    std::string kept;
    if (session != nullptr) {
      kept.assign(session->shared_text, strnlen(session->shared_text, sizeof session->shared_text));
      session->shared_text[0] = '\0';
    }
    st = item->Commit();
    if (session != nullptr) std::memcpy(session->shared_text, kept.c_str(), kept.size() + 1);
  }
  state->container_mode = mode;
  return st;
}

attachchain_info* ByName(attachchain_info* list, const std::string& name) {
  for (attachchain_info* a = list; a != nullptr; a = a->next)
    if (name == a->name) return a;
  return nullptr;
}

const char* Native(const attachchain_info* a) { return a->native_name[0] != '\0' ? a->native_name : a->name; }

struct Lists {
  attachchain_info* note = nullptr;
  attachchain_info* links = nullptr;
  ~Lists() {
    FreeAttachmentList(note);
    FreeAttachmentList(links);
  }
};

NotesStatus SynchronizeAttachmentsHook(ZeltoRTItem* item, uint16_t, uint32_t* changed) {
  if (changed != nullptr) *changed = 0;
  if (item == nullptr || item->note == NULLHANDLE || item->state == nullptr || item->item_name == nullptr)
    return ERR_INVALID_HANDLE;
  Work w(item);
  if (!w.ready()) return ERR_MEMORY;
  const int debug = GetDebugLevel();
  Lists lists;
  // The tree is UTF-8: the names the links are compared with and written from are read in it.
  ListNoteAttachments(item->session, item->note, CSID_UTF8, &lists.note, 1);
  // Attachments that keep the bodies of the message's own parts, and those the message carries as parts of its
  // own, are not a matter of links: they are neither linked nor removed here.
  std::vector<std::string> objects = MimeBodyObjects(item->note, item->item_name);
  for (std::string& name : MimePartFileNames(item->note, item->item_name, item->session)) objects.push_back(name);
  for (attachchain_info** a = &lists.note; *a != nullptr;) {
    bool body = false;
    for (const std::string& o : objects) body = body || NoCaseCmp(o.c_str(), (*a)->name) == 0;
    if (!body) {
      a = &(*a)->next;
      continue;
    }
    attachchain_info* gone = *a;
    *a = gone->next;
    gone->next = nullptr;
    FreeAttachmentList(gone);
  }

  std::string text;
  NotesStatus st = HtmlPartText(item->note, item->item_name, &text);
  if (st != 0 || text.empty()) return st;
  st = ParsePart(w, text, "CharEncoding='utf8'", 1);
  if (st != 0) return st;
  w.ai->action_changed = 0;
  st = Rewrite(w, kRewriteCollect, &lists.links, nullptr);
  if (st != 0) return st;
  bool edited = w.ai->action_changed != 0;  // text references became links (the flag stays for *changed)

  std::vector<attachlinkedit_info> edits;
  uint32_t differs = 0;
  ReconcileAttachmentLinks(item->note, lists.note, lists.links, debug, &edits, &differs);
  for (const attachlinkedit_info& e : edits) {
    if (e.action == kLinkEditRetarget) {
      const attachchain_info* link = ByName(lists.links, e.link_name);
      const attachchain_info* partner = ByName(lists.note, e.new_name);
      if (link == nullptr || partner == nullptr) continue;
      const std::string from = Native(link);
      const std::string to = Native(partner);
      st = Rewrite(w, kRewriteRename, const_cast<char*>(from.c_str()), to.c_str());
    } else if (e.action == kLinkEditAdd) {
      attachchain_info* entry = ByName(lists.note, e.new_name);
      if (entry == nullptr) continue;
      st = Rewrite(w, kRewriteAddLink, entry, nullptr);
    }
    if (st != 0) return st;
    edited = true;
  }
  // Text references that became links changed the HTML too.
  if (changed != nullptr) *changed = differs != 0 || w.ai->action_changed != 0 ? 1 : 0;
  if (!edited) return 0;
  return CommitTree(w);
}

NotesStatus ConvertCidToDiskHook(ZeltoRTItem* item, const char* directory, uint32_t* converted) {
  if (converted != nullptr) *converted = 0;
  if (item == nullptr || item->note == NULLHANDLE || item->state == nullptr || item->item_name == nullptr)
    return ERR_INVALID_HANDLE;
  if (directory == nullptr || *directory == '\0') return ERR_BAD_PATH;
  Work w(item);
  if (!w.ready()) return ERR_MEMORY;
  std::string folder = directory;
  for (char& c : folder)
    if (c == '\\') c = '/';

  ExtractAttachments(item->note, item->item_name, folder.c_str(), item->session, nullptr, 0);
  NotesStatus imageStatus = 0;
  inlineimage_info* images = ExtractInlineImages(item->note, item->item_name, folder.c_str(), &imageStatus,
                                                 item->session);
  struct ImagesGuard {
    inlineimage_info* list;
    ~ImagesGuard() { FreeInlineImages(list); }
  } guard{images};

  std::string text;
  NotesStatus st = HtmlPartText(item->note, item->item_name, &text);
  if (st != 0 || text.empty()) return st;
  st = ParsePart(w, text, "raw CharEncoding='UTF-8'", 0);
  if (st != 0) return st;
  w.ai->action_changed = 0;
  st = Rewrite(w, kRewriteCidToDisk, folder.data(), images);
  if (st != 0) return st;
  if (w.ai->action_changed == 0) return 0;  // no cid: reference: the part stays as it is
  st = CommitTree(w);
  if (st == 0 && converted != nullptr) *converted = 1;
  return st;
}

}  // namespace

void RegisterAttachmentSync() {
  if (richtext_hooks.synchronize_attachments == nullptr)
    richtext_hooks.synchronize_attachments = &SynchronizeAttachmentsHook;
  if (richtext_hooks.convert_cid_to_disk == nullptr) richtext_hooks.convert_cid_to_disk = &ConvertCidToDiskHook;
}
