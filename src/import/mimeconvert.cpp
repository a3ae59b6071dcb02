// Folder import/: the HTML and MIME import.
//
// Conversions of other content of an item's note into the item's rich text: a native MIME body (the item's own
// MIME parts), and the HTML that a web editor saved in another item of the note. The MIME conversion is also the
// rich-text item's hook, which the connects call when they meet an item stored as MIME.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chunk/rtchunki.h"
#include "chunk/rtitem_chunks.h"
#include "import/htmlimport.h"
#include "import/importentry.h"
#include "import/mimeconvert.h"
#include "import/mimereader.h"
#include "media/attachments.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/hooks.h"
#include "richtext/dbaccess.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "session/cache.h"
#include "session/colors.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

constexpr const char* kContextCache = "CONTEXT8";
constexpr const char* kUnableMessage = "Vexil: Unable to convert from named MIME field";

// The import record kept between the parse and the conversion, in the session cache that the chunk engine's HTML
// insertion finds (so that AppendHTML("IN") converts the kept parse).
constexpr uint16_t kCannotReadInput = 20029;  // the import's own error when the source held no input

class KeptParse {
 public:
  explicit KeptParse(LSXLsiSession* session) : session_(session) {
    if (session_ == nullptr) return;
    session_->CleanUpCachedStuff(kContextCache);
    cachedstuff_info* cache = session_->CreateCachedStuff(sizeof(htmlimport_info), kContextCache);
    if (cache == nullptr || cache->data == nullptr) return;
    cache->used = sizeof(htmlimport_info);
    info_ = reinterpret_cast<htmlimport_info*>(cache->data);
    info_->session = session_;
  }
  ~KeptParse() {
    if (info_ != nullptr) ClearHtmlImportInfo(info_);
    if (session_ != nullptr) session_->CleanUpCachedStuff(kContextCache);
  }
  KeptParse(const KeptParse&) = delete;
  KeptParse& operator=(const KeptParse&) = delete;
  htmlimport_info* info() const { return info_; }

 private:
  LSXLsiSession* session_;
  htmlimport_info* info_ = nullptr;
};

const char* ImageMimeType(uint16_t kind) {
  return kind == 1 ? "image/gif" : kind == 2 ? "image/jpeg" : "image/png";
}

// "cid:" backgrounds of the kept tree's elements that name an inline picture of the message become data: sources
// (the import's own background path then makes them pictures). A picture's "cid:" source the image conversion
// resolves itself, from the chunk's list of the message's pictures.
void ResolveCidSources(htmlimport_info* info, const inlineimage_info* images) {
  if (info == nullptr || info->document == nullptr || info->lexer == nullptr || images == nullptr) return;
  for (htmlnode_info* n = info->document; n != nullptr; n = NextNodeInTree(n, info->document)) {
    if (!IsElementNode(n) || n->element == nullptr || NoCaseCmp(n->element, "img") == 0) continue;
    const char* attribute = "background";
    htmlattr_info* found = nullptr;
    for (htmlattr_info* a = n->attributes; a != nullptr; a = a->next)
      if (a->name != nullptr && NoCaseCmp(a->name, attribute) == 0) found = a;
    if (found == nullptr || found->value == nullptr || NoCaseCmpN(found->value, "cid:", 4) != 0) continue;
    // A link's own icon ("cid:_a_doclink") stays out: the link carries it.
    if (NoCaseCmpN(found->value + 4, "_a_", 3) == 0 && std::strchr(found->value, '.') == nullptr) continue;
    const inlineimage_info* image = FindInlineImage(images, found->value);
    if (image == nullptr) continue;
    std::string url = std::string("data:") + ImageMimeType(image->kind) + ";base64,";
    std::string encoded(Base64EncodedLength(image->length, 0, 0) + 1, '\0');
    const uint32_t n64 = Base64EncodeBuffer(encoded.data(), static_cast<uint32_t>(encoded.size()), image->data,
                                           image->length, nullptr, 0, 0);
    url.append(encoded.data(), n64);
    SetNodeAttribute(info->lexer, n, attribute, url.c_str());
  }
}

// The last path segment of a link (query and fragment dropped, percent escapes decoded).
std::string LinkedName(const char* href) {
  std::string h = href != nullptr ? href : "";
  const size_t cut = h.find_first_of("?#");
  if (cut != std::string::npos) h.resize(cut);
  const size_t slash = h.rfind('/');
  if (slash != std::string::npos) h = h.substr(slash + 1);
  std::string out;
  for (size_t i = 0; i < h.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (h[i] == '%' && i + 2 < h.size() && hex(h[i + 1]) >= 0 && hex(h[i + 2]) >= 0) {
      out += static_cast<char>(hex(h[i + 1]) * 16 + hex(h[i + 2]));
      i += 2;
    } else {
      out += h[i];
    }
  }
  return out;
}

// Marks the chain entries that a link or picture of the kept tree names.
void MarkLinkedAttachments(htmlimport_info* info, attachchain_info* chain) {
  if (info == nullptr || info->document == nullptr) return;
  for (htmlnode_info* n = info->document; n != nullptr; n = NextNodeInTree(n, info->document)) {
    if (!IsElementNode(n) || n->element == nullptr) continue;
    for (htmlattr_info* a = n->attributes; a != nullptr; a = a->next) {
      if (a->name == nullptr || a->value == nullptr) continue;
      if (NoCaseCmp(a->name, "href") != 0 && NoCaseCmp(a->name, "src") != 0) continue;
      const std::string name = LinkedName(a->value);
      if (name.empty()) continue;
      for (attachchain_info* c = chain; c != nullptr; c = c->next)
        if (NoCaseCmp(c->name, name.c_str()) == 0 || NoCaseCmp(c->native_name, name.c_str()) == 0)
          c->referenced = 1;
    }
  }
}

void RemoveAttachments(NOTEHANDLE note, const std::vector<std::string>& names) {
  for (const std::string& n : names) DetachAttachmentNamed(note, n);
}

// The chain forgets attachments that were removed from the note (no hotspot may name them).
void ForgetAttachments(rtitem_info* state, const std::vector<std::string>& names) {
  for (attachchain_info** at = &state->attachments; *at != nullptr;) {
    bool removed = false;
    for (const std::string& n : names) removed = removed || NoCaseCmp((*at)->name, n.c_str()) == 0;
    if (!removed) {
      at = &(*at)->next;
      continue;
    }
    attachchain_info* gone = *at;
    *at = gone->next;
    std::free(gone);
  }
}

uint16_t NameCharset(const char* options) {
  char value[64] = "";
  if (options != nullptr && GetPropertyValue(options, "CSID=", value, sizeof value - 1) && value[0] != '\0')
    return static_cast<uint16_t>(std::strtoul(value, nullptr, 10));
  if (options != nullptr && GetPropertyValue(options, "charset=", value, sizeof value - 1) && value[0] != '\0')
    return CharsetToCSID(value, 171);
  return 171;
}

NotesStatus ConvertMimeHook(ZeltoRTItem* item) {
  return item->ConvertFromMIMEBackend(NULLHANDLE, item->item_name, nullptr, 0, nullptr, 0);
}

// The values of an item of a note (flags, type and bytes of each, in order), taken before a conversion replaces the
// item, so that a conversion that fails can put the item back as it was instead of leaving it blank.
class SavedItemValues {
 public:
  SavedItemValues(NOTEHANDLE note, const char* name) {
    NotesBlockRef item{}, value{};
    NotesItemType type = 0;
    DWORD length = 0;
    NotesStatus st = NotesGetItemInfo(note, name, &item, &type, &value, &length);
    while (st == NOERROR) {
      WORD flags = 0;
      NotesQueryItem(item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
      const auto* bytes = static_cast<const char*>(NotesLockHandle(value.pool));
      if (bytes == nullptr || length < sizeof(NotesItemType)) {
        if (bytes != nullptr) NotesUnlockHandle(value.pool);
        values_.clear();
        complete_ = false;
        return;
      }
      values_.push_back(Value{flags, type, std::string(bytes + value.block + sizeof(NotesItemType),
                                                      length - sizeof(NotesItemType))});
      NotesUnlockHandle(value.pool);
      const NotesBlockRef previous = item;
      st = NotesGetNextItemInfo(note, previous, name, &item, &type, &value, &length);
    }
  }
  bool Held() const { return complete_ && !values_.empty(); }
  // The item as it was: 0, or the status of the first value that could not be written back.
  NotesStatus Restore(NOTEHANDLE note, const char* name) const {
    NotesDeleteItem(note, name);
    for (const Value& v : values_) {
      const NotesStatus st =
          NotesAppendItem(note, v.flags, name, v.type, v.bytes.data(), static_cast<DWORD>(v.bytes.size()));
      if (st != NOERROR) return st;
    }
    return NOERROR;
  }

 private:
  struct Value {
    WORD flags;
    NotesItemType type;
    std::string bytes;  // without the type word
  };
  std::vector<Value> values_;
  bool complete_ = true;
};

}  // namespace

const inlineimage_info* FindInlineImage(const inlineimage_info* images, const char* source) {
  if (source == nullptr || NoCaseCmpN(source, "cid:", 4) != 0) return nullptr;
  const std::string id = source + 4;
  for (const inlineimage_info* i = images; i != nullptr; i = i->next) {
    if (i->content_id != nullptr && NoCaseCmp(i->content_id, id.c_str()) == 0) return i;
    if (i->attachment_name != nullptr && NoCaseCmp(i->attachment_name, id.c_str()) == 0) return i;
    if (i->alternate_name != nullptr && NoCaseCmp(i->alternate_name, id.c_str()) == 0) return i;
  }
  return nullptr;
}

const inlineimage_info* FindInlineImageByName(const inlineimage_info* images, const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  for (const inlineimage_info* i = images; i != nullptr; i = i->next) {
    if (i->from_attachment == 0 && i->file_name == nullptr) continue;  // a picture without a file of its own
    for (const char* n : {i->attachment_name, i->alternate_name, i->file_name})
      if (n != nullptr && std::strcmp(n, name) == 0) return i;
  }
  return nullptr;
}

void RegisterMimeImport() {
  if (richtext_hooks.convert_from_mime == nullptr) richtext_hooks.convert_from_mime = &ConvertMimeHook;
}

NotesStatus ZeltoRTItem::ConvertFromHTML(const char*, const char*, uint32_t, const char*, const char*, uint16_t) {
  return 0;
}

NotesStatus ZeltoRTItem::ConvertFromMIMEBackend(NOTEHANDLE, const char* itemName, const char* options, uint16_t,
                                                const char*, uint16_t) {
  if (note == NULLHANDLE || state == nullptr) return ERR_INVALID_HANDLE;
  const char* name = itemName != nullptr && *itemName != '\0' ? itemName : item_name;
  if (name == nullptr) return ERR_INVALID_HANDLE;
  const std::string field = name;  // the item's own name may be replaced below
  const uint16_t charset = NameCharset(options);

  std::string text;
  NotesStatus status = FindMimeBodyPart(note, field.c_str(), "text/html", &text);
  std::string hint = MimeCharsetHint();
  // The text parse reads the charset of the part decoded last from the session, for this conversion only: on every
  // way out the session holds again what it held before, so that a later HTML import of the session is read in its
  // own character set, not in this message's.
  class SessionHint {
   public:
    explicit SessionHint(LSXLsiSession* s)
        : globals_(s != nullptr ? s->globals : nullptr) {
      if (globals_ != nullptr) before_ = globals_->mime_part_parameters;
    }
    ~SessionHint() { Set(before_); }
    SessionHint(const SessionHint&) = delete;
    SessionHint& operator=(const SessionHint&) = delete;
    void Set(const std::string& text) {
      if (globals_ != nullptr)
        std::snprintf(globals_->mime_part_parameters, sizeof globals_->mime_part_parameters, "%s", text.c_str());
    }

   private:
    sessionglobals_info* globals_;
    std::string before_;
  } sessionHint(session);
  auto keepHint = [&]() { sessionHint.Set(hint); };
  keepHint();
  // The attachments that only keep part bodies aside go with the MIME item; those that parts carry are the note's.
  std::vector<std::string> objects = MimeBodyObjects(note, field.c_str(), 1);
  std::string reason;  // why the conversion failed, for the log line, when a status text would not tell
  auto fail = [&](NotesStatus st) {
    ReportHostMessage(kUnableMessage);
    if (reason.empty()) NotesLogText("%s", st, kUnableMessage);
    else NotesLogText("%s: %s", 0, kUnableMessage, reason.c_str());
    return st;
  };
  if (status == kMimeNoPart) reason = "the message has no text part that can be read";
  if (status == kMimeNestedTooDeep) reason = "the message's parts are nested too deeply to be read whole";
  if (status != 0) return fail(status);
  std::erase(text, '\0');

  // Every part the message attaches as a file becomes a file of the note before anything is changed; a part that
  // cannot be carried over leaves the message as it is.
  std::vector<std::string> carried, added;
  status = CarryAttachmentParts(note, field.c_str(), session, &carried, &added);
  if (status != 0) return fail(status);
  // A file that carries a part is the note's, whatever else names it.
  std::erase_if(objects, [&](const std::string& o) {
    for (const std::string& c : carried)
      if (NoCaseCmp(c.c_str(), o.c_str()) == 0) return true;
    return false;
  });
  // A picture of a kind the rich text cannot show (BMP, TIFF, WebP, SVG ...) was carried over above as a file.
  NotesStatus imageStatus = 0;
  inlineimage_info* images = ExtractInlineImages(note, field.c_str(), nullptr, &imageStatus, session, 1);
  struct ImagesGuard {
    inlineimage_info* list;
    ~ImagesGuard() { FreeInlineImages(list); }
  } imagesGuard{images};
  if (imageStatus == kMimeUnsupportedImage) {
    RemoveAttachments(note, added);
    connected = 0;
    return kMimeUnsupportedImage;
  }

  const char* importOptions = options != nullptr ? options : (hint.empty() ? nullptr : hint.c_str());
  std::optional<KeptParse> kept(std::in_place, session);
  if (!text.empty()) {
    if (kept->info() == nullptr) {
      RemoveAttachments(note, added);
      return fail(ERR_MEMORY);
    }
    FreeAttachmentChain(state);
    ListNoteAttachments(session, note, charset, &state->attachments, 1, &carried);
    // The parse of the text; a parse that counted errors is one no conversion converts.
    auto parse = [&]() {
      uint32_t errors = 0;
      NotesStatus st =
          ImportHtmlText(text.data(), static_cast<uint32_t>(text.size()), importOptions, nullptr, kept->info(), 1);
      if (st == 0 && kept->info()->lexer != nullptr && (errors = kept->info()->lexer->errors) != 0) st = 257;
      if (st == 0) return st;
      char why[96];
      if (errors != 0) std::snprintf(why, sizeof why, "HTML parser errors: %u", errors);
      else std::snprintf(why, sizeof why, "HTML import status %u", static_cast<unsigned>(st));
      reason = why;
      return st;
    };
    status = parse();
    // An HTML version that cannot be imported, whatever the parse refused (errors it counted, tables nested too
    // deep), gives way to the message's plain version: its words are kept. Where no plain version stands in (an
    // HTML part beside other parts of a mixed) the HTML's words are kept as plain text; an HTML text alone that
    // cannot be imported leaves the message as it is.
    for (int fallback = 0; status != 0 && fallback < 2; ++fallback) {
      std::string plain;
      const NotesStatus found = fallback == 0 ? FindMimeBodyPart(note, field.c_str(), "text/plain", &plain)
                                              : FindMimeBodyWords(note, field.c_str(), &plain);
      if (found == 0) {
        std::erase(plain, '\0');
        if (!plain.empty() && plain != text) {
          NotesLogText("VEXIL: The text/html part of MIME field '%s' cannot be imported (%s); the field is converted "
                       "from its %s",
                       0, field.c_str(), reason.c_str(), fallback == 0 ? "text/plain part" : "text without markup");
          text = std::move(plain);
          hint = MimeCharsetHint();
          keepHint();
          if (options == nullptr) importOptions = hint.empty() ? nullptr : hint.c_str();
          kept.reset();
          kept.emplace(session);
          if (kept->info() == nullptr) {
            FreeAttachmentChain(state);
            RemoveAttachments(note, added);
            return fail(ERR_MEMORY);
          }
          reason.clear();
          status = parse();
        }
      }
    }
    if (status != 0) {
      FreeAttachmentChain(state);
      RemoveAttachments(note, added);
      if (status == kMimeUnsupportedImage) {
        connected = 0;
        return status;
      }
      reason = "the message's text cannot be imported: " + reason;
      return fail(status);
    }
    ResolveCidSources(kept->info(), images);
    MarkLinkedAttachments(kept->info(), state->attachments);
    // An attachment the message carries as a part of its own is the message's, linked or not: it stays, and one
    // the HTML does not link to is shown by a hotspot of its own (the in-place export lists the files its hotspots
    // showed, yet its HTML carries no reference to them).
    std::vector<std::string> parts = MimePartFileNames(note, field.c_str(), session);
    parts.insert(parts.end(), carried.begin(), carried.end());
    for (const std::string& name : parts)
      for (attachchain_info* c = state->attachments; c != nullptr; c = c->next)
        if (NoCaseCmp(c->name, name.c_str()) == 0) c->carried = 1;
  }

  // The parse holds: the item becomes rich text.
  status = CreateBlankRichTextItem();
  if (status != 0) {
    FreeAttachmentChain(state);
    RemoveAttachments(note, added);
    return fail(status);
  }
  connected = 1;
  state->container_mode = kContainerRichText;
  InitialFontTable();
  RemoveAttachments(note, objects);
  ForgetAttachments(state, objects);
  char mimeHtm[256] = "mime.htm";
  if (MatchAttachmentName(note, mimeHtm, 0)) ForgetAttachments(state, {mimeHtm});
  ZeltoRTChunk* old = default_chunk;
  default_chunk = nullptr;
  if (old != nullptr && richtext_hooks.delete_chunk != nullptr) richtext_hooks.delete_chunk(old);
  EnsureDefaultChunk(this);

  NotesStatus converted = 0;
  if (!text.empty() && default_chunk != nullptr) {
    // The walk finds the message's pictures (a picture's "cid:" source, a link to a picture part) in the chunk.
    default_chunk->state->inline_images = images;
    converted = default_chunk->AppendHTML("IN", text.c_str(), importOptions);
    if (default_chunk != nullptr) default_chunk->state->inline_images = nullptr;
    // The import's body walker has reconciled the attachment chain with "$DQSynchAtt": an attachment nothing links
    // to is removed when the list names it (its link was deleted) and the message does not carry it, and otherwise
    // shown by a hotspot of its own.
  }
  FreeAttachmentChain(state);
  return converted;
}

NotesStatus ZeltoRTItem::ConvertFromHTMLBackend(NOTEHANDLE, const char* sourceItem, const char* options,
                                                uint16_t optionsLength, const char* prefix, uint16_t prefixLength) {
  if (note == NULLHANDLE || state == nullptr || sourceItem == nullptr || *sourceItem == '\0') return 257;
  if (GetItemDataType(note, sourceItem) != TYPE_COMPOSITE) return 257;
  cdlist_info* source = LoadRecordList(this, 0, note, sourceItem);
  if (source == nullptr) return 257;
  source->current = nullptr;  // the import reads from the first record on
  cdlist_info* target = LoadRecordList(this, 0, note, item_name);

  std::string optionText;
  if (options != nullptr) optionText.assign(options, optionsLength != 0 ? strnlen(options, optionsLength) : std::strlen(options));
  if (prefix != nullptr && prefixLength != 0) {
    const std::string value(prefix, strnlen(prefix, prefixLength));
    const char quote = ChooseQuoteChar(value.c_str(), static_cast<int>(value.size()));
    if (!optionText.empty()) optionText += ' ';
    optionText += "LocalResourcePrefix=";
    optionText += quote;
    optionText += value;
    optionText += quote;
  }

  ZeltoRTChunk* old = default_chunk;
  default_chunk = nullptr;
  if (old != nullptr && richtext_hooks.delete_chunk != nullptr) richtext_hooks.delete_chunk(old);
  const SavedItemValues before(note, item_name);
  LogTraceAbove(2, "DBG CvtFromHtmlBckEnd: #4 Before CreateBlankRichTextItem");
  NotesStatus status = CreateBlankRichTextItem();
  LogTraceAbove(2, "DBG CvtFromHtmlBckEnd: #5 After CreateBlankRichTextItem");
  if (status == 0) {
    connected = 1;
    state->container_mode = kContainerRichText;
    InitialFontTable();
    EnsureDefaultChunk(this);
  }
  NotesStatus result = 257;
  if (status == 0 && default_chunk != nullptr) {
    default_chunk->own_error = 0;
    state->import_lists[0] = source;
    state->import_lists[1] = target;
    LogTraceAbove(2, "DBG CvtFromHtmlBckEnd: #6 Before AppendHTML(BodyContext), options '%s'", optionText.c_str());
    default_chunk->AppendHTML("BodyContext", nullptr,
                              optionText.empty() && options == nullptr ? nullptr : optionText.c_str());
    LogTraceAbove(2, "DBG CvtFromHtmlBckEnd: #7 Before ReleaseItems");
    result = default_chunk->own_error;
  }
  state->import_lists[0] = nullptr;
  state->import_lists[1] = nullptr;
  DestroyRecordList(session, source);
  if (target != nullptr) DestroyRecordList(session, target);
  // An import that failed (not one that found no input, which empties the item) leaves the item as it was: the
  // blank records the run kept in memory are dropped, and the stored values go back.
  if (status == 0 && result != 0 && result != kCannotReadInput && before.Held()) {
    if (state->loaded != nullptr) {
      DestroyRecordList(session, state->loaded);
      state->loaded = nullptr;
    }
    state->commit_pending = 0;
    const NotesStatus restored = before.Restore(note, item_name);
    if (restored != NOERROR && state->commit_status == 0) state->commit_status = restored;
  }
  return result;
}
