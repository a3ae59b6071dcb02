// The item export drivers and the public HTML wrappers of ZeltoRTItem: SaveAsHTMLInternal (file, standard output,
// caller buffer, text callback or a new item of the note), Export and WriteFileDataToDisk, RetrieveImageForHTML and
// GetJSON.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chunk/rtchunki.h"
#include "media/imagechain.h"
#include "editing/cdfile.h"
#include "export/chunkdoc.h"
#include "export/hooks.h"
#include "export/itemexport.h"
#include "export/mimewriter.h"
#include "export/outfile.h"
#include "media/attachments.h"
#include "media/editorfilter.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/store/store.h"
#include "richtext/cdlist.h"
#include "richtext/dbaccess.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/base64.h"
#include "session/itemtext.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/stagedfile.h"
#include "session/nocase.h"

namespace {

constexpr const char* kLabel = "xitemexp";
constexpr uint16_t kExportError = 20014;
constexpr uint32_t kCallerBufferLimit = 65394;
constexpr uint32_t kWorkBlockSize = 65406;
constexpr const char* kActOnText = "ActOnText";

std::string Option(const std::string& options, const char* name) {
  std::string value(4096, '\0');
  if (!GetPropertyValue(options.c_str(), name, value.data(), 4095)) return std::string();
  value.resize(std::strlen(value.c_str()));
  return value;
}
bool OptionIs(const std::string& options, const char* name, const char* word) {
  return NoCaseCmp(Option(options, name).c_str(), word) == 0;
}

// Each "[<" outside pass-thru HTML and each ">]" inside becomes a text run of its own, in the loaded records.
NotesStatus SplitDelimiterRuns(cdlist_info* list) {
  bool inside = false;
  for (cdrecord_info* n = list != nullptr ? list->first : nullptr; n != nullptr;) {
    if (n->signature == SIG_CD_HTMLBEGIN) inside = true;
    if (n->signature == SIG_CD_HTMLEND) inside = false;
    if (n->signature != SIG_CD_TEXT || n->length < 10 || n->data == nullptr) {
      n = n->next;
      continue;
    }
    const std::string text(reinterpret_cast<const char*>(n->data) + 8, n->length - 8);
    const char* marker = inside ? ">]" : "[<";
    if (text == marker) {  // a delimiter run already
      inside = !inside;
      n = n->next;
      continue;
    }
    const size_t at = text.find(marker);
    if (at == std::string::npos) {
      n = n->next;
      continue;
    }
    const std::string pieces[3] = {text.substr(0, at), text.substr(at, 2), text.substr(at + 2)};
    cdrecord_info* made[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
      if (pieces[i].empty()) continue;
      std::string record(reinterpret_cast<const char*>(n->data), 8);
      record += pieces[i];
      le::PutU16(reinterpret_cast<uint8_t*>(record.data()), 2, static_cast<uint16_t>(record.size()));
      made[i] = NewRecordNode(record.data(), SIG_CD_TEXT, static_cast<uint32_t>(record.size()));
      if (made[i] == nullptr) {
        for (cdrecord_info* m : made)
          if (m != nullptr) FreeRecordNode(m);
        return ERR_MEMORY;
      }
      made[i]->number = n->number;
    }
    cdrecord_info* last = n;
    for (cdrecord_info* m : made) {
      if (m == nullptr) continue;
      InsertRecordNodeAfter(last, m);
      last = m;
    }
    cdrecord_info* next = n->next;  // the first piece made
    if (list->first == n) list->first = next;
    if (list->current == n) list->current = next;
    RemoveRecordNode(n);
    n = next;  // the pieces are looked at in turn: the delimiter run turns the state
  }
  return NOERROR;
}

}  // namespace

uint16_t AppendHtmlToItemCallback(ZeltoRTChunk* chunk, const char* text, uint16_t length) {
  if (chunk == nullptr || chunk->session == nullptr || chunk->session->globals == nullptr) return 0;
  ZeltoRTChunk* receiving = chunk->session->globals->receiving_chunk;
  if (receiving == nullptr || text == nullptr || length == 0) return 0;
  if (receiving->AppendText(text, length, nullptr) == 0) receiving->AppendNewLines(1, 0);
  return 0;
}

uint16_t ActOnTextCallback(ZeltoRTChunk* chunk, const char* text, uint16_t length) {
  if (chunk != nullptr && chunk->session != nullptr && text != nullptr && length != 0)
    chunk->session->CopyToCachedStuff(length, kActOnText, text, 0);
  return 0;
}

// The record list of the item, committed or loaded; false (263, 20014) when there is none.
bool ReadyRecords(ZeltoRTItem* item) {
  if (item->state == nullptr) return false;
  // Appends the note could not take stay in memory: the export answers why rather than read the note without them.
  if (item->state->loaded != nullptr && item->modified && item->Commit() != NOERROR && item->state->loaded != nullptr) {
    item->own_error = kExportError;
    return false;
  }
  // A write that left the note's item neither old nor new: exporting it would write a cut document as if it were
  // whole.
  if (item->state->commit_status != NOERROR) {
    item->last_status = item->state->commit_status;
    item->own_error = kExportError;
    return false;
  }
  if (item->RecordsAsLoaded() == nullptr && item->state->loaded != nullptr) {
    item->own_error = kExportError;
    return false;
  }
  if (item->state->loaded == nullptr) {
    item->last_status = ERR_MEMORY;
    item->own_error = kExportError;
    return false;
  }
  if (item->default_chunk == nullptr || item->default_chunk->item == nullptr)
    item->default_chunk = item->DefineChunk("Everything");
  return item->default_chunk != nullptr;
}

bool HoldsStoredMessage(const ZeltoRTItem* item) {
  if (item == nullptr || item->state == nullptr) return false;
  if (item->state->loaded != nullptr)
    return item->state->loaded->data_type == TYPE_MIME_PART || item->state->container_mode == kContainerMimeInPlace;
  // Nothing loaded yet: the item as the note holds it.
  return item->note != NULLHANDLE && item->item_name != nullptr &&
         GetItemDataType(item->note, item->item_name) == TYPE_MIME_PART;
}

StoredMessageItem::StoredMessageItem(ZeltoRTItem* item) : item_(item) {
  stored_ = HoldsStoredMessage(item);
  if (!stored_) return;
  status_ = NotesCopyNote(item->note, &copy_);
  if (status_ != NOERROR) return;
  view_ = new ZeltoRTItem(item->session);
  status_ = view_->ConnectBackend(copy_, item->item_name, 0);
  // A message that stays as stored (no readable text part, a damaged part) has nothing to render.
  if (status_ == NOERROR && (!view_->connected || !ReadyRecords(view_))) status_ = ERR_BAD_DATA;
}

StoredMessageItem::~StoredMessageItem() {
  delete view_;
  if (copy_ != NULLHANDLE) NotesCloseNote(copy_);
}

namespace {

// Whether the stored message of the item holds an HTML part with a body to copy out.
bool HoldsStoredHtml(LSXLsiSession* session, NOTEHANDLE note, const char* itemName) {
  char* memory = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&memory, &size);
  if (f == nullptr) return true;
  WriteNativeMimeToFile(session, note, itemName, f);
  std::fclose(f);
  std::free(memory);
  return size != 0;
}

// The HTML export of the message an item holds as MIME parts, rendered from the message converted into rich text
// to the export's destination (a new item goes to the item's evaluation note). The outcome is the item's.
void RenderStoredMessage(ZeltoRTItem* item, const char* target, const char* kind, const char* options,
                         uint16_t length, char* buffer, uint32_t* bufferLength, int32_t toFile,
                         ZeltoCollection* collection, TextOutputCallback text, QueryLinkDataCallback link,
                         const ORIGINATORID* originator, uint16_t dbIndex, std::FILE* file, uint16_t* attachments,
                         uint16_t* images) {
  const StoredMessageItem message(item);
  if (message.status() != NOERROR) {
    item->last_status = message.status();
    item->own_error = kExportError;
    return;
  }
  ZeltoRTItem* view = message.item();
  view->eval_note = item->eval_note;
  view->SaveAsHTMLInternal(target, kind, options, length, buffer, bufferLength, toFile, collection, text, link,
                           originator, dbIndex, file, attachments, images);
  item->last_status = view->last_status;
  item->own_error = view->own_error;
}

}  // namespace

// The end of a file export: the output file (when the export opened it) and the files written beside it get their
// names together when the export succeeded; otherwise all of them are removed and the status tells why.
static void EndFiles(ZeltoRTItem* item, ExportFileSet* files, std::FILE* opened) {
  if (opened != nullptr && !CloseExportFile(opened, item->last_status == NOERROR) && item->last_status == NOERROR)
    item->last_status = ERR_IO;
  if (item->last_status == NOERROR) item->last_status = files->Commit();
  else files->Discard();
}

// "$FileData" of the note into a file: the data bytes of every file segment, in order; a segment gives at most
// the bytes its record holds.
NotesStatus WriteFileDataToDisk(NOTEHANDLE note, const char* path) {
  if (path == nullptr || path[0] == '\0') return kAlterNoEngine;
  std::FILE* f = OpenExportFile(path, "wb");
  if (f == nullptr) return kAlterNoEngine;
  NotesStatus result = NOERROR;
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  for (NotesStatus st = NotesGetItemInfo(note, "$FileData", &item, &type, &value, &length); st == NOERROR;
       st = NotesGetNextItemInfo(note, item, "$FileData", &item, &type, &value, &length)) {
    if (type != TYPE_COMPOSITE) {
      result = kAlterNoEngine;
      break;
    }
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base == nullptr) {
      result = kAlterNoEngine;
      break;
    }
    const uint8_t* v = base + value.block;
    for (uint32_t at = 2; at + 2 <= length;) {
      const uint32_t header = RecordHeaderSize(v + at);
      uint32_t size = 0;
      uint16_t signature = 0;
      if (at + header > length || ReadRecordHeader(v + at, &size, &signature) != NOERROR || size < header ||
          at + size > length)
        break;
      if (signature == SIG_CD_FILESEGMENT && size >= sizeof(CDFILESEGMENT)) {
        const uint32_t claimed = le::U16(v + at, offsetof(CDFILESEGMENT, DataSize));
        const uint32_t held = size - static_cast<uint32_t>(sizeof(CDFILESEGMENT));
        const uint32_t n = claimed < held ? claimed : held;
        if (n != 0 && std::fwrite(v + at + sizeof(CDFILESEGMENT), 1, n, f) != n) result = kAlterNoEngine;
      }
      at += size + (size & 1u);
    }
    NotesUnlockHandle(value.pool);
    if (result != NOERROR) break;
  }
  if (!CloseExportFile(f, result == NOERROR) && result == NOERROR) result = kAlterNoEngine;
  return result;
}

void ZeltoRTItem::SaveAsHTMLInternal(const char* target, const char* kind, const char* options, uint16_t length,
                                     char* buffer, uint32_t* bufferLength, int32_t toFile, ZeltoCollection* collection,
                                     TextOutputCallback text, QueryLinkDataCallback link, const ORIGINATORID* originator,
                                     uint16_t dbIndex, uint16_t* attachments, uint16_t* images) {
  SaveAsHTMLInternal(target, kind, options, length, buffer, bufferLength, toFile, collection, text, link, originator,
                     dbIndex, nullptr, attachments, images);
}

void ZeltoRTItem::SaveAsHTMLInternal(const char* target, const char* kind, const char* options, uint16_t length,
                                     char* buffer, uint32_t* bufferLength, int32_t toFile, ZeltoCollection* collection,
                                     TextOutputCallback text, QueryLinkDataCallback link, const ORIGINATORID* originator,
                                     uint16_t dbIndex, std::FILE* file, uint16_t* attachments, uint16_t* images) {
  if (attachments != nullptr) *attachments = 0;
  if (images != nullptr) *images = 0;
  last_status = 0;
  own_error = 0;
  // Pictures and attachments written beside the output take their names with it, only when all went well.
  ExportFileSet files(session);
  std::string name = target != nullptr ? target : "";
  if (name.empty()) name = toFile ? "export.htm" : (item_name != nullptr ? item_name : "");
  if (name.empty()) {
    last_status = ERR_ITEM_NOT_FOUND;
    own_error = kExportError;
    return;
  }
  std::string opts = options != nullptr ? std::string(options, strnlen(options, length != 0 ? length : 0xFFFF)) : "";
  const std::string evalHandle = Option(opts, "EvalHandle=");
  if (!evalHandle.empty()) eval_note = static_cast<NOTEHANDLE>(std::strtoul(evalHandle.c_str(), nullptr, 0));
  if (eval_note == NULLHANDLE) eval_note = note;
  if (!ReadyRecords(this)) {
    if (last_status == 0) last_status = ERR_MEMORY;
    own_error = kExportError;
    return;
  }
  // An item stored as MIME parts: the HTML part it holds is copied out, to the stream (the caller's, standard output
  // or the file named by the target), or into the session's "ActOnText" cache when that is where the pieces go.
  // Other destinations (a new item, the caller's buffer or text callback), and a message without an HTML part, get
  // the message rendered from rich text.
  if (HoldsStoredMessage(this)) {
    const bool storedHtml = HoldsStoredHtml(session, note, item_name);
    std::FILE* out = file;
    bool opened = false;
    if (out == nullptr && toFile) {
      if (NoCaseCmpN(name.c_str(), "<stdout>.", 9) == 0) {
        out = stdout;
      } else {
        out = OpenExportFile(name.c_str(), "w", &files);
        if (out == nullptr) {
          char message[400];
          std::snprintf(message, sizeof message, "VEXIL: Export to HTML filename '%s' invalid", name.c_str());
          ReportHostMessage(message);
          own_error = ERR_ITEM_NOT_FOUND;
          last_status = ERR_FILE_OPEN;
          return;
        }
        opened = true;
      }
    }
    if (out != nullptr) {
      // The memo header's pictures beside the file when a base path is given; the block itself is not kept.
      const std::string base = Option(opts, "BasePathname=");
      if (!base.empty()) {
        std::string block(kWorkBlockSize, '\0');
        WrapMailFields(base.c_str(), block.data(), static_cast<uint32_t>(block.size()), nullptr, 0);
      }
      uint32_t converted = 0;
      ConvertCIDToDisk(base.c_str(), &converted);  // answers 257 until the attachment rewrite is built
      last_status = NOERROR;
      own_error = 0;
      if (storedHtml) {
        WriteNativeMimeToFile(session, note, item_name, out);
      } else {
        RenderStoredMessage(this, name.c_str(), kind, options, length, nullptr, bufferLength, 1, collection, text,
                            link, originator, dbIndex, out, attachments, images);
      }
      if (std::fflush(out) != 0 && last_status == NOERROR) last_status = ERR_IO;
      EndFiles(this, &files, opened ? out : nullptr);
    } else if (storedHtml && text == &ActOnTextCallback) {
      WriteNativeMimeToCache(session, note, item_name);
    } else {
      RenderStoredMessage(this, target, kind, options, length, buffer, bufferLength, 0, collection, text, link,
                          originator, dbIndex, nullptr, attachments, images);
    }
    if (last_status != NOERROR) own_error = kExportError;
    if (bufferLength != nullptr) *bufferLength = 0;
    return;
  }
  ZeltoRTChunk* chunk = default_chunk;
  const bool itemOutput = !toFile && buffer == nullptr;
  if (OptionIs(opts, "MarkDelimitedHTML=", "Yes")) {
    const NotesStatus split = SplitDelimiterRuns(state->loaded);
    if (split != NOERROR) {
      last_status = split;
      own_error = kExportError;
      return;
    }
  }

  // The destination.
  std::FILE* out = nullptr;
  bool opened = false;
  if (toFile) {
    if (file != nullptr) {
      out = file;
    } else if (NoCaseCmpN(name.c_str(), "<stdout>.", 9) == 0) {
      out = stdout;
    } else {
      out = OpenExportFile(name.c_str(), "w", &files);
      if (out == nullptr) {
        char message[400];
        std::snprintf(message, sizeof message, "VEXIL: Export to HTML filename '%s' invalid", name.c_str());
        ReportHostMessage(message);
        own_error = ERR_ITEM_NOT_FOUND;  // the export's own error for a file it cannot open
        last_status = ERR_FILE_OPEN;
        return;
      }
      opened = true;
    }
  }
  ZeltoRTItem* receiver = nullptr;
  if (itemOutput) {
    if (NotesGetItemInfo(eval_note, name.c_str(), nullptr, nullptr, nullptr, nullptr) == NOERROR) {
      if (!OptionIs(opts, "Overwrite=", "Yes")) {
        last_status = ERR_ITEM_EXISTS;
        own_error = kExportError;
        return;
      }
      NotesDeleteItem(eval_note, name.c_str());
    }
    if (!OptionIs(opts, "CreateRTItem=", "No")) {
      receiver = new ZeltoRTItem(session);
      const NotesStatus made = receiver->CreateBackend(eval_note, name.c_str(), 1);
      if (made != NOERROR || receiver->default_chunk == nullptr) {
        delete receiver;
        last_status = made != NOERROR ? made : ERR_MEMORY;
        own_error = kExportError;
        return;
      }
      session->globals->receiving_chunk = receiver->default_chunk;
      text = &AppendHtmlToItemCallback;
      receiver->modified = 1;
    }
  }
  // Pieces for a text callback stream out while the render runs.
  const bool streaming = !toFile && text != nullptr;
  std::string work;
  uint32_t capacity = 0;
  char* outBuffer = nullptr;
  if (buffer != nullptr) {
    capacity = bufferLength != nullptr && *bufferLength < kCallerBufferLimit ? *bufferLength : kCallerBufferLimit;
    if (bufferLength == nullptr) capacity = kCallerBufferLimit;
    outBuffer = buffer;
  } else if (itemOutput) {
    work.assign(16 + kCallerBufferLimit, '\0');  // 16 bytes kept free for record headers
    outBuffer = work.data() + 16;
    capacity = kCallerBufferLimit;
  }
  if (outBuffer != nullptr && capacity > 0) outBuffer[0] = '\0';
  if (streaming && !OptionIs(opts, "OutputToEvent=", "No") && Option(opts, "OutputToEvent=").empty()) {
    const uint32_t piece = outBuffer != nullptr && capacity / 2 < 8192 ? (capacity / 2 < 80 ? 80 : capacity / 2) : 8192;
    opts += " OutputToEvent=" + std::to_string(piece);
  }

  if (attachments != nullptr && images != nullptr) {
    for (const cdrecord_info* n = state->loaded->first; n != nullptr; n = n->next) {
      if (n->signature == SIG_CD_GRAPHIC) ++*images;
      if (n->signature == SIG_CD_HOTSPOTBEGIN && n->length >= 12 && n->data != nullptr) {
        const uint16_t type = le::U16(n->data, 2 + 2);
        const uint16_t dataLength = le::U16(n->data, 10);
        if (type == 4 || (type == 10 && dataLength != 0)) ++*attachments;
      }
    }
  }

  char spillName[64] = "";
  int32_t icons[4] = {0, 0, 0, 0};
  int32_t collapse = 0;
  uint32_t size = capacity;
  chunk->GenerateHTMLToMime(0, 0, kind, opts.c_str(), static_cast<uint16_t>(opts.size() > 0xFFFF ? 0xFFFF : opts.size()),
                            outBuffer, outBuffer != nullptr ? &size : nullptr, 2, spillName, out, name.c_str(),
                            collection, text, link, icons, &collapse, nullptr, originator, dbIndex);
  if (chunk->status != NOERROR) last_status = chunk->status;
  // What is left in the buffer goes to the text callback.
  if (streaming && outBuffer != nullptr && size != 0) {
    for (uint32_t done = 0; done < size;) {
      const uint16_t piece = static_cast<uint16_t>(size - done > 0xFFF0 ? 0xFFF0 : size - done);
      text(chunk, outBuffer + done, piece);
      done += piece;
    }
  }

  if (itemOutput) {
    const std::string passthru = Option(opts, "PassthruHTML=");
    if (receiver != nullptr) {
      ZeltoRTChunk* receiving = session->globals->receiving_chunk;
      if (receiving == nullptr) receiving = receiver->default_chunk;
      if (NoCaseCmp(passthru.c_str(), "ALL") == 0) {
        receiving->SetPropertyNumber("PassthruHTML", -1);
      } else if (NoCaseCmp(passthru.c_str(), "Text") == 0) {
        ZeltoRTChunk* runs = receiver->DefineChunk("NonBlankText 1");
        if (runs != nullptr) {
          for (int more = runs->Exists(); more; more = runs->GetNextTarget()) runs->SetPropertyNumber("PassthruHTML", -1);
        }
      }
      const NotesStatus committed = receiver->Commit();
      if (committed != NOERROR && last_status == NOERROR) last_status = committed;
      delete receiver;
    } else if (outBuffer != nullptr) {
      // One text run, between pass-thru brackets unless PassthruHTML= is absent or "No".
      const bool brackets = !passthru.empty() && NoCaseCmp(passthru.c_str(), "No") != 0;
      const uint32_t n = static_cast<uint32_t>(strnlen(outBuffer, capacity));
      std::string value;
      auto bracket = [&](uint16_t signature) {
        uint8_t r[8] = {};
        le::PutU16(r, 0, signature);
        le::PutU16(r, 2, 8);
        value.append(reinterpret_cast<const char*>(r), 8);
      };
      if (brackets) bracket(SIG_CD_HTMLBEGIN);
      uint8_t header[8];
      std::memcpy(header, &state->default_text_header, 8);
      le::PutU16(header, 0, SIG_CD_TEXT);
      le::PutU16(header, 2, static_cast<uint16_t>(n + 8));
      value.append(reinterpret_cast<const char*>(header), 8);
      value.append(outBuffer, n);
      if (value.size() % 2 != 0) value += '\0';
      if (brackets) bracket(SIG_CD_HTMLEND);
      const NotesStatus appended =
          NotesAppendItem(eval_note, 0, name.c_str(), TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size()));
      if (appended != NOERROR && last_status == NOERROR) last_status = appended;
    }
    session->globals->receiving_chunk = nullptr;
  }
  if (out != nullptr && std::fflush(out) != 0 && last_status == NOERROR) last_status = ERR_IO;
  EndFiles(this, &files, opened ? out : nullptr);
  if (last_status != NOERROR && own_error == 0) own_error = kExportError;
  if (bufferLength != nullptr) *bufferLength = 0;
}

NotesStatus ZeltoRTItem::ConvertToHTML(const char* target, const char* kind, const char* options, uint16_t length,
                                       QueryLinkDataCallback link) {
  GetDebugLevel();
  SaveAsHTMLInternal(target, kind, options, length, nullptr, nullptr, 0, nullptr, nullptr, link, nullptr, 0, nullptr,
                     nullptr);
  return last_status;
}

NotesStatus ZeltoRTItem::ExportToHTML(const char* fileName, const char* kind, const char* options, uint16_t length,
                                      QueryLinkDataCallback link) {
  SaveAsHTMLInternal(fileName, kind, options, length, nullptr, nullptr, 1, nullptr, nullptr, link, nullptr, 0, nullptr,
                     nullptr);
  return last_status;
}

NotesStatus ZeltoRTItem::ExportToHTMLAttachment(const char* fileName, const char* kind, const char* options,
                                                uint16_t length, QueryLinkDataCallback link) {
  std::string block(kWorkBlockSize, '\0');
  uint32_t size = kCallerBufferLimit;
  SaveAsHTMLInternal(fileName, kind, options, length, block.data(), &size, 0, nullptr, nullptr, link, nullptr, 0,
                     nullptr, nullptr);
  if (last_status != NOERROR) return last_status;
  const size_t n = std::strlen(block.c_str());
  if (n == 0) return last_status;
  const std::string opts = options != nullptr ? std::string(options, strnlen(options, length != 0 ? length : 0xFFFF)) : "";
  if (OptionIs(opts, "IncludeAsField=", "Yes"))
    last_status = NotesSetItemTextNonSummary(eval_note, "HTML", block.c_str(), static_cast<WORD>(n > 0xFFFF ? 0xFFFF : n));
  else
    last_status = CreateAttachmentBFB(db, eval_note, fileName, block.data(), static_cast<uint32_t>(n));
  if (last_status != NOERROR) own_error = kExportError;
  return last_status;
}

NotesStatus ZeltoRTItem::GenerateHTMLForRTItem(uint16_t part, const char* kind, const char* options, uint16_t length,
                                               char* buffer, uint32_t* bufferLength, TextOutputCallback text,
                                               QueryLinkDataCallback link, std::FILE* file, uint16_t* attachments,
                                               uint16_t* images) {
  if (!((buffer != nullptr && bufferLength != nullptr) || file != nullptr)) return last_status = kAlterNoEngine;
  if (text == nullptr && file == nullptr) {
    if (part == 0) session->CleanUpCachedStuff(kActOnText);
    text = &ActOnTextCallback;
  }
  char target[16];
  std::snprintf(target, sizeof target, "%d", part);
  SaveAsHTMLInternal(target, kind, options, length, buffer, bufferLength, file != nullptr, nullptr, text, link,
                     nullptr, 0, file, attachments, images);
  return last_status;
}

NotesStatus ZeltoRTItem::GenerateHTMLForRTItem(uint16_t part, const char* kind, const char* options, uint16_t length,
                                               char* buffer, uint32_t* bufferLength, TextOutputCallback text,
                                               QueryLinkDataCallback link, uint16_t* attachments, uint16_t* images) {
  return GenerateHTMLForRTItem(part, kind, options, length, buffer, bufferLength, text, link, nullptr, attachments,
                               images);
}

NotesStatus ZeltoRTItem::Export(const char* path, const char* fileType) {
  if (path != nullptr && path[0] != '\0' && item_name != nullptr && NoCaseCmp(item_name, "$FileData") == 0)
    return last_status = WriteFileDataToDisk(note, path);
  own_error = 0;
  const std::string type = fileType != nullptr ? fileType : "";
  const std::string where = path != nullptr ? path : "";
  char module[kEditorFilterFieldSize] = "";
  char entry[kEditorFilterFieldSize] = "";
  bool filter = false;
  if (!type.empty()) {
    std::string key = type;
    filter = FindEditorFilter(session, key.data(), module, entry, 0, 1) != 0;
  }
  if (!filter && !where.empty()) {
    std::string key = where;
    filter = FindEditorFilter(session, key.data(), module, entry, 0, 0) != 0;
  }
  auto asCdFile = [&](const std::string& file) {
    const NotesStatus st = WriteItemToCDFile(this, file.c_str());
    return st != NOERROR && own_error != 0 ? own_error : st;
  };
  if (filter) {
    const std::string cd = ExportPath(where.c_str()) + ".cd";
    NotesStatus st = asCdFile(cd);
    if (st == NOERROR) {
      char produced[kEditorFilterNameSize] = "";
      RunExportFilter(session, ExportPath(where.c_str()).c_str(), module, entry, produced, cd.c_str());
    }
    std::remove(cd.c_str());
    return last_status = st;
  }
  const std::string& named = !type.empty() ? type : where;
  const bool cdExtension = named.size() >= 3 && NoCaseCmp(named.c_str() + named.size() - 3, ".CD") == 0;
  if (cdExtension && !where.empty()) {
    // Written under a temporary name that the file gets only when it is whole.
    const std::string path = ExportPath(where.c_str());
    std::string temp;
    const int fd = CreateStagedFile(path, &temp);
    if (fd < 0) return last_status = 1028;  // as when the file cannot be made
    close(fd);
    NotesStatus st = asCdFile(temp);
    if (st != NOERROR) RemoveStagedFile(temp);
    else if (!CommitStagedFile(temp, path)) st = ERR_IO;
    return last_status = st;
  }
  // Neither a filter nor a CD file fits the path: nothing written.
  own_error = kExportError;
  return last_status = 1028;
}

int ZeltoRTItem::RetrieveImageForHTML(uint16_t number, uint32_t* length) {
  if (length != nullptr) *length = 0;
  session->CleanUpCachedStuff(kActOnText);
  if (number == 0) return 0;
  if (!ReadyRecords(this)) return 0;
  uint16_t count = 0;
  for (cdrecord_info* n = state->loaded->first; n != nullptr; n = n->next) {
    if (n->signature != SIG_CD_GRAPHIC || ++count != number) continue;
    cdrecord_info* header = n->next;
    while (header != nullptr && header->signature != SIG_CD_IMAGEHEADER && header->signature != SIG_CD_GRAPHIC)
      header = header->next;
    if (header == nullptr || header->signature != SIG_CD_IMAGEHEADER) return 0;
    const uint32_t n64 = Base64EncodeImageResource(session, kActOnText, header, kBase64CrLf, 0);
    if (length != nullptr) *length = n64;
    return 1;
  }
  return 0;
}

exporthooks_info export_hooks{};

// The collections write the JSON: a collection of the one document exported with the row export's JSON options, as
// a pool block of the session. Null with 257 only in a program built without them.
char* ZeltoRTItem::GetJSON(const char* itemNames, const char* options) {
  last_status = 0;
  if (export_hooks.item_json == nullptr) {
    // The collections are not part of this program.
    last_status = kAlterNoEngine;
    own_error = kExportError;
    return nullptr;
  }
  const char* names = itemNames != nullptr && itemNames[0] != '\0' ? itemNames : item_name;
  NotesStatus status = 0;
  char* json = export_hooks.item_json(session, note, names, options, &status);
  last_status = status;
  return json;
}
