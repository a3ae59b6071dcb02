// Workers of the element actions on graphics, fields and targets (see exec_graphics.h).
#include "editing/exec_graphics.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builders/fieldevents.h"
#include "chunk/rtchunki.h"
#include "editing/alterinfo.h"
#include "editing/exec_links.h"
#include "editing/executor.h"
#include "editing/pending_workers.h"
#include "editing/recfield.h"
#include "media/graphicimport.h"
#include "media/imageexport.h"
#include "platform/records/cdrecords.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"
#include "richtext/cdlist.h"
#include "richtext/rtitemi.h"
#include "richtext/textsearch.h"
#include "session/lsxsessi.h"
#include "session/nocase.h"

namespace {

constexpr AlterActionCode kExportGraphic = 2367;
constexpr AlterActionCode kRewriteFields = 2416;
constexpr AlterActionCode kRemoveFields = 2430;

bool IsLiveNode(const cdrecord_info* n) { return n != nullptr && n->length != 0; }

// ---- 2367: the first image to a file ----

// The item's CD file name without its ".cd".
std::string DefaultBase(const alter_info* ai) {
  const ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
  std::string name = item != nullptr && item->import_export_file != nullptr && item->import_export_file[0] != '\0'
                         ? item->import_export_file
                         : kDefaultImportExportFile;
  const size_t dot = name.find(".cd");
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

NotesStatus ExportGraphicWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                                execframe_info*) {
  if (ai->found || (signature != SIG_CD_IMAGEHEADER && signature != SIG_CD_BITMAPHEADER)) return 0;
  const char* given = ai->str1 != nullptr ? ai->str1 : "";
  std::string path;
  if (signature == SIG_CD_IMAGEHEADER) {
    if (ContainsNoCase(given, ".gif") || ContainsNoCase(given, ".jpg") || ContainsNoCase(given, ".jpeg") ||
        ContainsNoCase(given, ".png")) {
      path = given;
    } else {
      const uint16_t type = RecordView(record, length).U16(6);
      path = given[0] != '\0' ? std::string(given) : DefaultBase(ai);
      path += type == 1 ? ".gif" : type == 2 ? ".jpg" : ".png";
    }
  } else {
    path = ContainsNoCase(given, ".gif") ? std::string(given)
                                          : (given[0] != '\0' ? std::string(given) : DefaultBase(ai)) + ".gif";
  }
  ai->found = 1;
  if (signature == SIG_CD_IMAGEHEADER) return ExportGraphicToFile(ai, path.c_str(), ai->current_node);
  return ConvertBitmapToFile(ai, path.c_str(), ai->current_node);
}

// ---- fields: groups of records and names ----

bool IsFieldSignature(uint16_t s) {
  return s == SIG_CD_FIELD || s == SIG_CD_EXTFIELD || s == SIG_CD_EXT2FIELD || s == SIG_CD_EMBEDDEDCTL;
}
bool IsFieldBracket(uint16_t signature, const cdrecord_info* n) {
  return (signature == SIG_CD_BEGIN || signature == SIG_CD_END) &&
         IsFieldSignature(BracketedSignature(n->data, n->length));
}

// The records of one field from its first node: a bracketed field up to the CDEND that closes it (not past a text
// run or paragraph, which the field never holds), else the run of field records (and CDIDNAME) that stand
// together. last is the group's last node; field its CDFIELD (or null).
struct FieldGroup {
  cdrecord_info* last = nullptr;
  cdrecord_info* field = nullptr;
  bool bracketed = false;
};
FieldGroup GroupOf(cdrecord_info* first) {
  FieldGroup g;
  g.bracketed = first->signature == SIG_CD_BEGIN;
  for (cdrecord_info* n = first; IsLiveNode(n); n = n->next) {
    const uint16_t s = n->signature;
    if (g.bracketed) {
      if (n != first && (IsTextRunRecord(s) || s == SIG_CD_PARAGRAPH)) break;
      if (n != first && s == SIG_CD_BEGIN && IsFieldBracket(s, n)) break;  // the next field: no end of this one
    } else if (!IsFieldSignature(s) && s != SIG_CD_IDNAME) {
      break;
    }
    if (s == SIG_CD_FIELD && g.field == nullptr) g.field = n;
    g.last = n;
    if (g.bracketed && s == SIG_CD_END && IsFieldBracket(s, n)) break;
  }
  return g;
}

// Whether the field's whole name matches the pattern (str1 of length N1, or its text length): wildcards on, with
// the chunk's search settings.
bool NameMatches(const alter_info* ai, const cdrecord_info* field) {
  if (ai->str1 == nullptr) return true;
  const RecordView r(field->data, field->length);
  const uint32_t at = 36u + r.U16(22) + r.U16(24) + r.U16(28);
  const uint32_t nameLength = r.ClippedLength(at, r.U16(30));
  uint32_t patternLength = static_cast<uint32_t>(strnlen(ai->str1, 0xFFFF));
  if (ai->n1 != 0 && ai->n1 < patternLength) patternLength = ai->n1;
  if (nameLength == 0 || patternLength == 0) return false;
  const ZeltoRTChunk* chunk = ai->chunk;
  uint16_t matched = 0;
  const int32_t offset =
      FindWildcardText(reinterpret_cast<const char*>(r.data() + at), static_cast<uint16_t>(nameLength), ai->str1,
                       static_cast<uint16_t>(patternLength), 1, chunk ? chunk->case_sensitive : 0,
                       chunk ? chunk->accent_sensitive : 1, 0, 0, &matched,
                       ai->session->globals ? ai->session->globals->lmbcs_charset : 0);
  return offset == 0 && matched == nameLength;
}

bool StartsField(uint16_t signature, const cdrecord_info* node) {
  return IsFieldSignature(signature) || (signature == SIG_CD_BEGIN && IsFieldBracket(signature, node));
}

// ---- 2430: RemoveFields ----

NotesStatus RemoveFieldsWorker(uint8_t*, uint16_t signature, uint32_t, alter_info* ai, execframe_info* frame) {
  cdrecord_info* node = ai->current_node;
  if (node == nullptr) return 0;
  if (node->flags & kRecordRemoveWhenReached) {
    frame->emit_length = 0;
    return 0;
  }
  if (!StartsField(signature, node)) return 0;
  const FieldGroup g = GroupOf(node);
  if (g.field == nullptr || !NameMatches(ai, g.field)) return 0;
  // A bracketed field goes with its bracket when the bracket closes; otherwise the records up to its CDFIELD.
  const bool closed = g.bracketed && g.last->signature == SIG_CD_END;
  cdrecord_info* through = closed ? g.last : g.field;
  for (cdrecord_info* n = node; n != through && n->next != nullptr;) {
    n = n->next;
    n->flags |= kRecordRemoveWhenReached;
  }
  frame->emit_length = 0;
  MarkItemModified(ai);
  return 0;
}

// ---- 2416: fields re-written with their events ----

// The work-buffer slot of a field record kind (1 CDFIELD, 2 0xFFB0, 3 0xFFFE, 4 CDEMBEDDEDCTL, 5 CDIDNAME), 0 none.
int SlotOf(uint16_t s) {
  switch (s) {
    case SIG_CD_FIELD: return 1;
    case SIG_CD_EXTFIELD: return 2;
    case SIG_CD_EXT2FIELD: return 3;
    case SIG_CD_EMBEDDEDCTL: return 4;
    case SIG_CD_IDNAME: return 5;
    default: return 0;
  }
}

NotesStatus RewriteFieldsWorker(uint8_t*, uint16_t signature, uint32_t, alter_info* ai, execframe_info* frame) {
  cdrecord_info* node = ai->current_node;
  if (node == nullptr || FieldWorkBuffer(ai, 1) == nullptr) return 0;
  if (node->flags & kRecordRemoveWhenReached) {
    frame->emit_length = 0;
    return 0;
  }
  if (!StartsField(signature, node)) return 0;
  // The whole field is gathered before it is written again, so that no record of it is lost; a field whose name
  // does not match stays as it is.
  const FieldGroup g = GroupOf(node);
  if (g.field == nullptr || !NameMatches(ai, g.field)) return 0;
  for (int slot = 1; slot <= kWorkBuffers; ++slot) {
    uint8_t* buffer = FieldWorkBuffer(ai, slot);
    if (buffer != nullptr) std::memset(buffer, 0, 4);
  }
  for (cdrecord_info* n = node; n != nullptr; n = n->next) {
    const int slot = SlotOf(n->signature);
    const bool bracket = IsFieldBracket(n->signature, n);
    if (slot != 0 || bracket) {
      uint8_t* buffer = slot != 0 ? FieldWorkBuffer(ai, slot) : nullptr;
      // A record is taken only when it fits its buffer (with room for the pad byte the writer may add).
      if (buffer != nullptr && n->length + 2 <= kWorkBufferSize) std::memcpy(buffer, n->data, n->length);
      if (n != node) n->flags |= kRecordRemoveWhenReached;
    }
    if (n == g.last) break;
  }
  frame->emit_length = 0;
  // The rewrite writes no events of its own: the field's event records pass as they stand.
  ZeltoRTChunk* chunk = ai->chunk;
  char* events[kEventStringSlots] = {};
  if (chunk != nullptr) {
    std::memcpy(events, chunk->event_strings, sizeof events);
    std::memset(chunk->event_strings, 0, sizeof events);
  }
  const bool pattern = ai->str1 != nullptr && (std::strchr(ai->str1, '*') != nullptr || std::strchr(ai->str1, '?'));
  NotesStatus status = AttachFieldEvents(pattern ? nullptr : ai->str1, ai->str2, 1, "Modify", ai);
  if (chunk != nullptr) std::memcpy(chunk->event_strings, events, sizeof events);
  MarkItemModified(ai);
  return status;
}

}  // namespace

void ListGraphicActionWorkers(executorworkers_info* table) {
  struct Entry {
    AlterActionCode code;
    ExecutorActionFn worker;
  };
  static const Entry kWorkers[] = {
      {kExportGraphic, ExportGraphicWorker},
      {kRewriteFields, RewriteFieldsWorker},
      {kRemoveFields, RemoveFieldsWorker},
  };
  for (const Entry& e : kWorkers) table->code[e.code] = e.worker;
  ListTargetPropertyWorkers(table);
}
