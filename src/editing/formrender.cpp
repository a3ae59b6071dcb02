// A document rendered through its form into an item (subforms inlined, rich-text fields filled, the form evaluated
// against the document), the flattening of a form body, and the stored-form items of a document.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "chunk/lookups.h"
#include "chunk/rtchunki.h"
#include "editing/formrender.h"
#include "platform/compound/compound.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "richtext/dbaccess.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/colors.h"
#include "session/log.h"
#include "session/lsxsessi.h"
#include "session/property.h"
#include "session/nocase.h"

namespace {

constexpr NotesStatus kNotFound = 546;
constexpr NotesStatus kNotConnected = 551;
constexpr NotesStatus kNotBuilt = 257;
constexpr uint16_t kRenderNoteError = 20014;
constexpr uint16_t kRenderContextError = 20033;
constexpr NotesStatus kNullBuffer = 20017;
constexpr DWORD kOpenExpandFlag = 0x0100;
constexpr size_t kFormNameSize = 64;       // 63 characters
constexpr size_t kDesignNameSize = 132;    // 131 characters
constexpr size_t kFieldListLimit = 3964;   // no name is added to a list longer than this
constexpr size_t kEntrySize = 4096;        // one "$Fields" entry: 4,095 characters
constexpr int kStoredSubforms = 24;
// Every loop over the targets of a chunk ends after this many rounds, whatever the chunk answers.
constexpr int kMaxRounds = 10000;

bool IsComputedSubform(const char* name) {
  return NoCaseCmpN(name, "Formula:", 8) == 0 || NoCaseCmp(name, "[Formula]") == 0;
}

void CopyCut(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

bool HasItem(NOTEHANDLE note, const char* name) {
  return NotesGetItemInfo(note, name, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

// Appends every item of the name in `from` to `to` under `as`: item flags 0, the item's own type, its value.
NotesStatus AppendItemsOfName(NOTEHANDLE from, const char* name, NOTEHANDLE to, const char* as) {
  NotesBlockRef item{}, value{};
  NotesItemType type = 0;
  DWORD length = 0;
  NotesStatus st = NotesGetItemInfo(from, name, &item, &type, &value, &length);
  while (st == NOERROR) {
    const auto* base = static_cast<const uint8_t*>(NotesLockHandle(value.pool));
    if (base != nullptr && length >= 2) {
      const NotesStatus appended = NotesAppendItem(to, 0, as, type, base + value.block + 2, length - 2);
      NotesUnlockHandle(value.pool);
      if (appended != NOERROR) return appended;
    } else if (base != nullptr) {
      NotesUnlockHandle(value.pool);
    }
    st = NotesGetNextItemInfo(from, item, name, &item, &type, &value, &length);
  }
  return NOERROR;
}

// The text-list entries of an item (each at most 4,095 characters).
std::vector<std::string> ListEntries(NOTEHANDLE note, const std::string& name) {
  std::vector<std::string> out;
  const WORD count = NotesCountTextListEntries(note, name.c_str());
  std::vector<char> entry(kEntrySize);
  for (WORD i = 0; i < count; ++i) {
    const WORD n = NotesGetTextListEntry(note, name.c_str(), i, entry.data(), static_cast<WORD>(kEntrySize));
    out.emplace_back(entry.data(), n < kEntrySize ? n : kEntrySize - 1);
  }
  return out;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

DBHANDLE NoteDatabase(NOTEHANDLE note) {
  DBHANDLE db = NULLHANDLE;
  NotesGetNoteHeader(note, kNoteFieldDatabase, &db);
  return db;
}

void EnsureEverything(ZeltoRTItem* item) {
  if (item->default_chunk != nullptr && item->default_chunk->item == item) return;
  item->default_chunk = item->DefineChunk("Everything");
}

// The field name of a chunk's FIELD target (at most 131 characters); the chunk's status tells whether the
// question could be asked.
std::string TargetFieldName(ZeltoRTChunk* chunk, NotesStatus* status) {
  char name[kDesignNameSize];
  CopyCut(name, sizeof name, chunk->GetTargetProperties("FIELD", "FieldName"));
  if (chunk->status != NOERROR && *status == NOERROR) *status = chunk->status;
  return name;
}

// Connects `source` to the document's item of a rich-text field (not connected when the document has no such
// item). A rich-text item or a MIME part is connected where it stands. An item of another kind (text, numbers)
// would be turned into rich text in the document itself by the connection; it is copied into an unsaved scratch
// note of the document's database and turned into rich text there, so that a render never changes the document.
// *scratch: that note, for the caller to close after use.
void ConnectFieldSource(ZeltoRTItem* source, NOTEHANDLE document, const char* name, NOTEHANDLE* scratch) {
  NotesBlockRef item{};
  NotesItemType type = 0;
  if (NotesGetItemInfo(document, name, &item, &type, nullptr, nullptr) != NOERROR) return;
  if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) {
    source->ConnectBackend(document, name, 0);
    return;
  }
  if (NotesCreateNote(NoteDatabase(document), scratch) != NOERROR) return;
  for (NotesStatus st = NOERROR; st == NOERROR; st = NotesGetNextItemInfo(document, item, name, &item, nullptr,
                                                                             nullptr, nullptr)) {
    if (NotesCopyItemToNote(item, *scratch) != NOERROR) return;
  }
  source->ConnectBackend(*scratch, name, 0);
}

}  // namespace

uint16_t FormulaTrueFlags(const char* options) {
  char value[kEntrySize];
  if (options == nullptr || !GetPropertyString(options, "FormulaTrue=", value)) return 0;
  if (NoCaseCmp(value, "all") == 0) return 0xBF;
  uint16_t flags = 0x01;
  if (NoCaseCmp(value, "none") == 0) return flags;
  auto has = [&](const char* word) { return FindTextNoCase(value, word) != nullptr; };
  if (has("new")) flags |= 0x02;
  if (has("load")) flags |= 0x04;
  if (has("calc") || has("comput")) flags |= 0x08;
  if (has("mail")) flags |= 0x10;
  if (has("save")) flags |= 0x20;
  if (has("edit")) flags |= 0x30;
  if (has("this")) flags |= 0x80;
  return flags;
}

NotesStatus ZeltoRTItem::FlattenForm(NOTEHANDLE document) {
  eval_note = document;
  if (default_chunk != nullptr) default_chunk->Fixup(10, "");
  NotesStatus result = NOERROR;
  ZeltoRTChunk* chunk = DefineChunk("Subform 1");
  // A subform is inlined once per flattening: a further reference to it (a form including itself, directly or
  // through others) is removed without its body.
  std::set<std::string> inlined;
  for (int round = 0; chunk != nullptr && round < kMaxRounds && chunk->Exists(); ++round) {
    char name[kDesignNameSize] = "";
    chunk->GetPropertyText("SubformName", name, kDesignNameSize - 1);
    name[kDesignNameSize - 1] = '\0';
    if (name[0] != '\0' && !IsComputedSubform(name) && inlined.insert(LowerCase(name)).second) {
      const NotesStatus st = chunk->AppendSubformBody(name, 1);
      // A subform the database does not have is left out, as a computed one is; any other failure ends the
      // flattening with the reference still in place.
      if (st != NOERROR && (st & 0x3FFF) != ERR_NOT_FOUND) {
        result = st;
        break;
      }
    }
    if (chunk->Remove() != NOERROR) {
      result = chunk->status != NOERROR ? chunk->status : kNotBuilt;
      break;
    }
  }
  delete chunk;
  eval_note = note;
  return result;
}

NotesStatus ZeltoRTItem::RenderNoteBackend(NOTEHANDLE document, NOTEHANDLE form, const char* options) {
  if (document == NULLHANDLE) {
    last_status = kNotFound;
    own_error = kRenderNoteError;
    return kNotFound;
  }
  last_status = NOERROR;
  if (!connected || note == NULLHANDLE || state == nullptr) {
    last_status = kNotConnected;
    return last_status;
  }
  NOTEHANDLE opened = NULLHANDLE;
  if (form == NULLHANDLE) {
    const DBHANDLE db = NoteDatabase(document);
    char formName[kFormNameSize] = "";
    NotesGetItemText(document, "Form", formName, sizeof formName);
    if (formName[0] == '\0') {
      const NotesStatus st = GetDefaultFormTitle(db, formName);
      if (st != NOERROR) {
        own_error = kRenderNoteError;
        last_status = st;
        return st;
      }
    }
    NOTEID formId = 0;
    if (!FindForm(session, db, formName, &formId)) {
      own_error = kRenderNoteError;
      last_status = kNotFound;
      return kNotFound;
    }
    const NotesStatus st = NotesOpenNoteWithOptions(db, formId, kOpenExpandFlag, 0, nullptr, &opened);
    if (st != NOERROR) {
      own_error = kRenderNoteError;
      last_status = st;
      return st;
    }
    form = opened;
  }
  auto finish = [&](NotesStatus status) {
    if (opened != NULLHANDLE) NotesCloseNote(opened);
    if (last_status == NOERROR) last_status = status;
    return last_status;
  };

  // The form's body with its subforms inlined, in the open form note (which is not saved).
  ZeltoRTItem* body = new (std::nothrow) ZeltoRTItem(session);
  if (body == nullptr) return finish(ERR_MEMORY);
  NotesStatus st = body->ConnectBackend(form, "$Body", 1);
  if (st == NOERROR) st = body->FlattenForm(document);
  if (st == NOERROR) st = body->Commit();
  if (st != NOERROR) {
    delete body;
    return finish(st);
  }

  // Keyword fields of a later render of this item select the options the rendered document stores.
  if (session->globals != nullptr) session->globals->render_note = document;
  char value[kEntrySize] = "";
  if (options != nullptr && GetPropertyYesNo(options, "NativeRender=", value, 0)) {
    delete body;
    Commit();
    DHANDLE compound = NULLHANDLE;
    st = NotesCompoundBegin(note, item_name, &compound);
    if (st != NOERROR) {
      LogLine(st, "%s: Failed to create context to render note.", session->product_name);
      own_error = kRenderContextError;
      last_status = st;
    } else {
      st = NotesCompoundAddNote(compound, document, form, 0);
      if (st == NOERROR) {
        st = NotesCompoundEnd(compound);
        if (st != NOERROR) NotesCompoundDiscard(compound);
      } else {
        NotesCompoundDiscard(compound);
      }
      if (st != NOERROR) {
        LogLine(st, "%s: Failed to render note.", session->product_name);
        last_status = st;
      }
    }
    if (last_status != NOERROR) CreateBlankRichTextItem();
    ReconnectBackendInternal();
  } else {
    st = CopyFromBackend(form, "$Body", 0);
    ReconnectBackendInternal();
    delete body;
    if (st != NOERROR) return finish(st);
    // Each rich-text field of the body takes the document's content of that field; a field the document does not
    // have stays a field.
    NotesStatus fillStatus = NOERROR;
    ZeltoRTChunk* fields = DefineChunk("PreRTFieldParagraph 1");
    // Each field name is filled once: a field of that name inside the inserted content (a document whose item
    // holds its own field again) stays a field, so the content cannot feed itself.
    std::set<std::string> filled;
    for (int round = 0; fields != nullptr && round < kMaxRounds && fields->Exists(); ++round) {
      std::string name = TargetFieldName(fields, &fillStatus);
      ZeltoRTChunk* field = fields->DefineSubChunk("RTField 1");
      if (name.empty() && field != nullptr) name = TargetFieldName(field, &fillStatus);
      bool inserted = false;
      if (!name.empty() && field != nullptr && filled.insert(LowerCase(name)).second) {
        ZeltoRTItem* source = new (std::nothrow) ZeltoRTItem(session);
        NOTEHANDLE scratch = NULLHANDLE;
        if (source != nullptr) ConnectFieldSource(source, document, name.c_str(), &scratch);
        if (source != nullptr && source->connected) {
          EnsureEverything(source);
          field->append = 0;
          NotesStatus added = field->AppendRTItemInternal(source, 1, 0);
          // A field item the loader cannot read whole is not copied: the field brings nothing, as an empty one.
          if (added == ERR_BAD_DATA && field->own_error == kLoadDamagedError) added = NOERROR;
          if (added == NOERROR) {
            inserted = true;
            ZeltoRTChunk* rest = fields->DefineSubChunk("EndsWith RTField 1");
            const NotesStatus removed = rest != nullptr ? rest->Remove() : field->Remove();
            delete rest;
            if (removed != NOERROR && fillStatus == NOERROR) fillStatus = removed;
            if (removed != NOERROR) inserted = false;
          } else if (fillStatus == NOERROR) {
            fillStatus = added;
          }
        }
        delete source;
        if (scratch != NULLHANDLE) NotesCloseNote(scratch);
      }
      delete field;
      if (!inserted && !fields->GetNextTarget()) break;
    }
    delete fields;
    EnsureEverything(this);
    Commit();
    // The form is evaluated against the document.
    if (session->globals != nullptr) session->globals->open_note = document;
    eval_note = document;
    const uint16_t flags = FormulaTrueFlags(options);
    if (default_chunk != nullptr) {
      default_chunk->append = 0;
      default_chunk->AlterRichText(88, 2829, static_cast<uint32_t>(document), flags, 0, nullptr, nullptr, nullptr,
                                   nullptr);
      if (default_chunk->status != NOERROR && fillStatus == NOERROR) fillStatus = default_chunk->status;
    }
    const NotesStatus committed = Commit();
    if (committed != NOERROR && fillStatus == NOERROR) fillStatus = committed;
    last_status = fillStatus;
  }

  // The form's colour, backgrounds and links.
  uint16_t index = 1;
  COLOR_VALUE color{};
  GetFormPaperColor(form, &index, &color);
  if (index != 1 && !HasItem(note, "$PaperColor")) {
    const double number = index;
    NotesAppendItem(note, 0x0004, "$PaperColor", 0x0300, &number, sizeof number);
  }
  if ((color.Flags & 0x0001) && !HasItem(note, "$PaperColorEx")) {
    uint8_t record[8] = {0xD2, 8};
    std::memcpy(record + 2, &color, 6);
    NotesAppendItem(note, 0, "$PaperColorEx", TYPE_COMPOSITE, record, sizeof record);
  }
  for (const char* name : {"$BackgroundR5", "$Background"}) {
    NotesBlockRef item{};
    if (!HasItem(note, name) && NotesGetItemInfo(form, name, &item, nullptr, nullptr, nullptr) == NOERROR)
      NotesCopyItemToNote(item, note);
  }
  if (connected && last_status == NOERROR) {
    const bool noteHasLinks = HasItem(note, "$Links");
    if (!noteHasLinks && HasItem(document, "$Links")) {
      AppendItemsOfName(document, "$Links", note, "$Links");
      AppendItemsOfName(form, "$FormLinks", note, "$FormLinks");
    } else if (noteHasLinks) {
      AppendItemsOfName(form, "$FormLinks", note, "$FormLinks");
    }
  }
  return finish(NOERROR);
}

NotesStatus ZeltoRTItem::UnstoreForm(const char* options) {
  if (!connected || note == NULLHANDLE) return kNotConnected;
  char value[kEntrySize] = "";
  if (options != nullptr && GetPropertyYesNo(options, "RemoveFields=", value, 0)) {
    auto removeListed = [&](const std::string& list, bool numbered) {
      const std::vector<std::string> entries = ListEntries(note, list);
      for (const std::string& entry : entries) {
        NotesDeleteItem(note, entry.c_str());
        const NotesStatus st = NotesDeleteItem(note, ("$" + entry + "_O").c_str());
        if (numbered && st != NOERROR) break;
      }
      return !entries.empty();
    };
    removeListed("$Fields", false);
    removeListed("$Fields_StoredForm", false);
    for (int i = 1; i <= kStoredSubforms; ++i)
      if (!removeListed("$Fields_StoredSubform" + std::to_string(i), true)) break;
  }
  NotesDeleteItem(note, "$Body");
  for (int i = 1; i <= kStoredSubforms; ++i)
    if (NotesDeleteItem(note, ("$Body_StoredSubform" + std::to_string(i)).c_str()) != NOERROR) break;
  for (const char* name : {"$Body_StoredForm", "$StoredFormCRC", "$Info"}) NotesDeleteItem(note, name);
  // The field lists of the stored form and subforms go with the other stored-form items.
  for (const char* name : {"$Info", "$Comment", "$DesignerVersion", "$HTMLCode", "$$ScriptName", "$Fields"}) {
    NotesDeleteItem(note, (std::string(name) + "_StoredForm").c_str());
    for (int i = 1; i <= kStoredSubforms; ++i)
      if (NotesDeleteItem(note, (std::string(name) + "_StoredSubform" + std::to_string(i)).c_str()) != NOERROR)
        break;
  }
  NotesStatus result = NOERROR;
  for (const char* name : {"$Flags", "$TITLE", "$Fields", "$$FormScript", "$Script", "$$Script_O", "$$FormAction",
                           "$ACTIONS", "$V5ACTIONS", "$$ScriptName"})
    result = NotesDeleteItem(note, name);
  if (result != NOERROR) result = (result & 0x3FFF) == (ERR_ITEM_NOT_FOUND & 0x3FFF) ? kNotFound : result;
  if (!HasItem(note, "Form") && options != nullptr && GetPropertyString(options, "Form=", value))
    result = NotesSetItemText(note, "Form", value, 0xFFFF);
  return result;
}

NotesStatus ZeltoRTItem::GetFormName(char* buffer, int32_t* fromDefault) {
  if (!connected || note == NULLHANDLE) return kNotConnected;
  if (buffer == nullptr) return kNullBuffer;
  if (fromDefault != nullptr) *fromDefault = 0;
  buffer[0] = '\0';
  NotesGetItemText(note, "Form", buffer, kFormNameSize);
  if (buffer[0] != '\0') return NOERROR;
  const NotesStatus st = GetDefaultFormTitle(db != NULLHANDLE ? db : NoteDatabase(note), buffer);
  if (st == NOERROR && fromDefault != nullptr) *fromDefault = 1;
  return st;
}

NotesStatus ZeltoRTItem::GetRTFields(char* buffer, int includeMime, int includeDollarNames) {
  if (!connected || note == NULLHANDLE) return kNotConnected;
  if (buffer == nullptr) return kNullBuffer;
  buffer[0] = '\0';
  size_t length = 0;
  char previous[kDesignNameSize] = "";
  NotesBlockRef item{};
  NotesItemType type = 0;
  for (NotesStatus st = NotesGetItemInfo(note, nullptr, &item, &type, nullptr, nullptr); st == NOERROR;
       st = NotesGetNextItemInfo(note, item, nullptr, &item, &type, nullptr, nullptr)) {
    char name[kDesignNameSize] = "";
    NotesQueryItem(item, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr);
    const bool listed = (type == TYPE_COMPOSITE || (type == TYPE_MIME_PART && includeMime)) && name[0] != '\0' &&
                        NoCaseCmp(name, previous) != 0 && (includeDollarNames || name[0] != '$');
    std::memcpy(previous, name, sizeof previous);
    if (!listed) continue;
    if (length != 0 && length > kFieldListLimit) break;
    const size_t n = std::strlen(name);
    if (length != 0) buffer[length++] = ',';
    std::memcpy(buffer + length, name, n + 1);
    length += n;
  }
  return NOERROR;
}

uint16_t ZeltoRTItem::GetContainerType() { return state != nullptr ? state->container_mode : 0; }

NotesStatus ZeltoRTItem::ReplaceTextInFileResource(const char*, const char*) { return NOERROR; }
