// The engine's driver: set-up of a run, the walk over the item's cached record list with the record callback, and
// the end of the run (untouched tail, commit or discard, the query status).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "chunk/chunktype.h"
#include "chunk/hooks.h"
#include "chunk/rtitem_chunks.h"
#include "chunk/rtchunki.h"
#include "editing/actions.h"
#include "editing/alterinfo.h"
#include "editing/insert_start_builders.h"
#include "editing/cellhelpers.h"
#include "editing/exec_digest.h"
#include "editing/exec_tablestats.h"
#include "editing/exec_tables.h"
#include "editing/merge.h"
#include "editing/rowappend.h"
#include "editing/tablecheck.h"
#include "editing/exec_links.h"
#include "editing/exec_linkmatch.h"
#include "editing/exec_wiki.h"
#include "editing/exec_2644.h"
#include "editing/exec_builders.h"
#include "editing/graphicstore.h"
#include "editing/exec_props.h"
#include "editing/exec_fields.h"
#include "editing/exec_graphicprops.h"
#include "editing/exec_graphics.h"
#include "editing/insert_start.h"
#include "editing/pending_workers.h"
#include "editing/recfield.h"
#include "editing/register.h"
#include "editing/hooks.h"
#include "richtext/itemcopy.h"
#include "richtext/fontspec.h"
#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "platform/records/types.h"
#include "platform/store/store.h"
#include "platform/text/charset.h"
#include "richtext/loader.h"
#include "richtext/pabstring.h"
#include "richtext/rtitemi.h"
#include "session/cnumbers.h"
#include "session/hooks.h"
#include "session/log.h"
#include "session/nocase.h"
#include "session/property.h"

UserInterruptHookFn UserInterruptHook = nullptr;

namespace {

constexpr const char* kLabel = "alterrt";
constexpr uint16_t kSigBeginRecord = SIG_CD_BEGIN;
constexpr uint16_t kSigEndRecord = SIG_CD_END;
constexpr uint16_t kDefaultPabLength = 82;
constexpr uint16_t kPabBaseWhenNone = 50;
constexpr uint16_t kWorkBufferFlag = 0x8000;


bool IsBracketOf(const cdrecord_info* node, uint16_t bracket, uint16_t named) {
  return node != nullptr && node->signature == bracket && BracketedSignature(node->data, node->length) == named;
}
bool IsEmptyText(const cdrecord_info* node) {
  return node != nullptr && node->signature == SIG_CD_TEXT && node->length == 8;
}

// The default paragraph definition of a run.
void SetDefaultParagraphDefinition(uint8_t* pab) {
  std::memset(pab, 0, kPabRecordSize);
  le::PutU16(pab, 0, SIG_CD_PABDEFINITION);
  le::PutU16(pab, 2, kDefaultPabLength);
  le::PutU16(pab, 4, 1);        // PAB id
  le::PutU16(pab, 14, 1440);    // left margin
  le::PutU16(pab, 18, 1440);    // first-line left margin
  le::PutU16(pab, 22, 720);     // first tab position
  le::PutU16(pab, 62, 0x0100);  // flags
  le::PutU16(pab, 68, 0x0494);  // second flags
  static const uint16_t kAfter[6] = {1440, 0, 1440, 0, 0, 100};
  for (int i = 0; i < 6; ++i) le::PutU16(pab, 70 + 2 * i, kAfter[i]);
}

// Unlinks a node from the list and frees it; returns the node that followed it.
cdrecord_info* RemoveNode(cdlist_info* list, cdrecord_info* node) {
  if (list->first == node) list->first = node->next;
  if (list->current == node) list->current = node->previous;
  return RemoveRecordNode(node);
}

// The CDEND naming `kind` (CDTEXT or CDBIDI_TEXT) that closes the text bracket opened at `begin`, when it follows
// within the bracket's own records (an empty run of that kind, an optional colour record) and no other bracket opens
// first; null otherwise.
cdrecord_info* MatchingTextEnd(cdrecord_info* begin, uint16_t kind) {
  int steps = 0;
  for (cdrecord_info* n = begin->next; n != nullptr && steps < 4; n = n->next, ++steps) {
    if (n->signature == kSigEndRecord) return IsBracketOf(n, kSigEndRecord, kind) ? n : nullptr;
    if (n->signature == kSigBeginRecord) return nullptr;
    if (n->signature != kind && n->signature != SIG_CD_COLOR) return nullptr;
  }
  return nullptr;
}

bool IsRunOf(const cdrecord_info* node, uint16_t kind) { return node != nullptr && node->signature == kind; }

// Action 49: the text-run merge pass over the cached list. Right-to-left runs (CDBIDI_TEXT) merge as CDTEXT runs
// do, each kind only with its own: a run of one kind never merges into a run of the other.
void MergeTextRuns(alter_info* ai, cdlist_info* list) {
  ZeltoRTItem* item = ai->chunk->item;
  int htmlOpen = 0;
  ai->writer.in_passthrough_html = 0;
  cdrecord_info* node = list->first;
  while (node != nullptr) {
    cdrecord_info* next = node->next;
    const uint16_t bracketed = node->signature == kSigBeginRecord ? BracketedSignature(node->data, node->length) : 0;
    if (IsTextRunRecord(bracketed) && item->auto_merge_text && IsRunOf(next, bracketed) && next->length == 8 &&
        !IsRunOf(next->next, bracketed)) {
      const uint16_t kind = bracketed;
      cdrecord_info* before = node->previous;
      cdrecord_info* fourth = next->next ? (next->next->next ? next->next->next->next : nullptr) : nullptr;
      bool joins = IsRunOf(before, kind) || IsBracketOf(before, kSigEndRecord, kind) || IsRunOf(fourth, kind) ||
                   IsBracketOf(fourth, kSigBeginRecord, kind);
      // The bracket goes only with its own CDEND: a missing or foreign end keeps every node.
      cdrecord_info* end = joins ? MatchingTextEnd(node, kind) : nullptr;
      if (end != nullptr) {
        cdrecord_info* after = end->next;
        for (cdrecord_info* n = node; n != after;) n = RemoveNode(list, n);
        node = after;
        continue;
      }
    } else if (IsTextRunRecord(node->signature) && IsRunOf(next, node->signature)) {
      if (node->length == 8) {
        RemoveNode(list, node);
        node = next;
        continue;
      }
      if (next->length == 8) {
        node = RemoveNode(list, next);
        continue;
      }
    } else if (node->signature == SIG_CD_HTMLBEGIN) {
      if (htmlOpen || next == nullptr) {
        node = RemoveNode(list, node);
        continue;
      }
      if (next->signature == SIG_CD_HTMLEND) {
        cdrecord_info* after = next->next;
        RemoveNode(list, node);
        RemoveNode(list, next);
        node = after;
        continue;
      }
      if (IsEmptyText(next) && next->next == nullptr) {
        node = RemoveNode(list, node);
        continue;
      }
      if (IsEmptyText(next) && next->next->signature == SIG_CD_HTMLEND) {
        RemoveNode(list, next->next);
        node = RemoveNode(list, node);
        continue;
      }
      htmlOpen = 1;
    } else if (node->signature == SIG_CD_HTMLEND) {
      int wasOpen = htmlOpen;
      htmlOpen = 0;
      if (!wasOpen) {
        node = RemoveNode(list, node);
        continue;
      }
    }
    node = next;
  }
}

// The item's cached record list, loaded when it is not yet.
cdlist_info* CachedList(ZeltoRTItem* item) {
  if (item->state == nullptr) return nullptr;
  if (item->state->loaded == nullptr && item->state->container_mode != kContainerMimeInPlace)
    item->state->loaded = LoadRecordList(item, 0, NULLHANDLE, nullptr);
  return item->state->loaded;
}

}  // namespace

// The five work-buffer slots of the chunk's state: (handle, pointer) pairs.
void ReleaseWorkBuffers(chunkstate_info* state) {
  for (int i = 0; i < kWorkBuffers; ++i) {
    DHANDLE handle = static_cast<DHANDLE>(state->slots[2 * i]);
    if (handle != NULLHANDLE) {
      if (state->slots[2 * i + 1] != 0) NotesUnlockHandle(handle);
      NotesFreeHandle(handle);
    }
    state->slots[2 * i] = 0;
    state->slots[2 * i + 1] = 0;
  }
}

namespace {

NotesStatus AllocateWorkBuffers(chunkstate_info* state) {
  ReleaseWorkBuffers(state);
  for (int i = 0; i < kWorkBuffers; ++i) {
    DHANDLE handle = NULLHANDLE;
    NotesStatus status = NotesAllocHandle(kWorkBufferFlag, kWorkBufferSize, &handle);
    if (status != 0) return status;
    state->slots[2 * i] = handle;
    void* data = NotesLockHandle(handle);
    if (data == nullptr) return kAlterNoMemory;
    std::memset(data, 0, kWorkBufferSize);
    state->slots[2 * i + 1] = reinterpret_cast<uintptr_t>(data);
  }
  return 0;
}

// ---- sort rows of action 2396 ----

// Sort flags: bit 0 accent-sensitive, bit 1 case-sensitive (the collation flags of NotesCompareText). Held by each
// sort, not by the process. Keys are LMBCS texts compared by their letters in every script, not by their bytes.
int CompareKeysText(const chunksortkey_info& a, const chunksortkey_info& b, int flags) {
  return NotesCompareText(a.key != nullptr ? a.key : "", a.key != nullptr ? a.key_length : 0,
                          b.key != nullptr ? b.key : "", b.key != nullptr ? b.key_length : 0,
                          static_cast<uint16_t>(flags & (kCompareAccentSensitive | kCompareCaseSensitive)));
}
int CompareKeysNumeric(const chunksortkey_info& a, const chunksortkey_info& b) {
  double va = a.key ? ReadDoubleC(a.key, nullptr) : 0.0;
  double vb = b.key ? ReadDoubleC(b.key, nullptr) : 0.0;
  return va < vb ? -1 : (va > vb ? 1 : 0);
}

void SortRows(alter_info* ai, const char* options) {
  char* upper = ai->session->scratch1;
  size_t n = options ? std::strlen(options) : 0;
  if (n >= kScratchSize) n = kScratchSize - 1;
  for (size_t i = 0; i < n; ++i) upper[i] = static_cast<char>(ToUpperAscii(options[i]));
  upper[n] = '\0';
  const int flags = (ai->chunk->accent_sensitive ? 1 : 0) | (ai->chunk->case_sensitive ? 2 : 0);
  bool numeric = FindTextNoCase(upper, "NUMERIC") != nullptr;
  bool reverse = FindTextNoCase(upper, "REVERSE") != nullptr;
  auto less = [numeric, reverse, flags](const chunksortkey_info& a, const chunksortkey_info& b) {
    if (a.fixed_row != b.fixed_row) return a.fixed_row != 0;  // rows with the flag stay first
    if (a.fixed_row == 0) {
      int c = numeric ? CompareKeysNumeric(a, b) : CompareKeysText(a, b, flags);
      if (reverse) c = -c;
      if (c != 0) return c < 0;
    }
    return a.row < b.row;
  };
  std::sort(ai->sort_rows, ai->sort_rows + ai->sort_row_count, less);
  ai->next_sort_row = 0;
}

void FreeSortRows(LSXLsiSession* session, chunksortkey_info* rows, uint32_t count) {
  if (rows == nullptr) return;
  for (uint32_t i = 0; i < count; ++i)
    if (rows[i].key != nullptr) TrackedFree(session, __LINE__, kLabel, rows[i].key);
  TrackedFree(session, __LINE__, kLabel, rows);
}

// A style text of the item, or its default when it is empty.
const char* StyleOr(const char* text, const char* fallback) { return (text && *text) ? text : fallback; }

// Step 5: the font of every FONT / NOTFONT clause of the chunk's own list, parsed into the clause.
void ParseClauseFonts(alter_info* ai, chunkdef_info* clauses) {
  static_assert(sizeof(fontspec_info) <= sizeof(chunkdef_info::font_spec));
  static_assert(sizeof(fontspecflags_info) <= sizeof(chunkdef_info::font_mask));
  for (chunkdef_info* c = clauses; c; c = c->next) {
    if ((c->qualifier != CHUNK_QUAL_FONT && c->qualifier != CHUNK_QUAL_NOTFONT) || !c->text || !*c->text) continue;
    ParseFontString(c->text, nullptr, ai->chunk->item, ai->fontspec, ai->fontspec_flags);
    std::memcpy(c->font_spec, &ai->fontspec[0], sizeof(fontspec_info));
    std::memcpy(c->font_mask, &ai->fontspec_flags[0], sizeof(fontspecflags_info));
    std::memset(ai->fontspec_flags, 0, sizeof ai->fontspec_flags);
  }
}

// Step 14, the fonts and paragraph settings: parses the font an action writes or looks for, and the paragraph
// style of the paragraph actions, into the run. Returns the status that ends the run (only the parses of 2368 and
// 2364 count).
NotesStatus PrepareActionFont(alter_info* ai) {
  ZeltoRTItem* item = ai->chunk->item;
  const char* options = ai->session->globals ? ai->session->globals->current_options : nullptr;
  auto parse = [ai, item](const char* first, const char* second) {
    return ParseFontString(first ? first : "", second, item, ai->fontspec, ai->fontspec_flags);
  };
  switch (ai->action) {
    case 10: case 2354: case 2360: case 2361: case 2392: case 2395: case 2399: {
      const char* font = "";
      if ((ai->action == 2361 || ai->action == 10) && ai->str2 && *ai->str2) {
        font = ai->str2;
        if (ai->modifies) AddFontTextFace(item, font);  // a face the note's font table lacks is added
      } else if (item->permanent_pen) font = StyleOr(item->permanent_pen_font, kDefaultPermanentPenFont);
      parse(font, nullptr);
      return 0;
    }
    case kActionLinkMatching: case kActionWikiMatching: case kActionRegexLink: {
      PrepareLinkMatchRun(ai);
      if (!ai->modifies) return 0;
      const char* font = LinkMatchPropertiesFormulaActive(ai) ? StyleOr(item->url_font, kDefaultURLFont)
                         : (ai->n1 == kActionLinkMatching || ai->n1 == kActionWikiMatching || ai->n1 == kActionRegexLink)
                             ? StyleOr(item->hyperlink_font, kDefaultHyperlinkFont)
                             : StyleOr(item->highlight_font, kDefaultHighlightFont);
      char* matchFont = ai->session->scratch3;
      matchFont[0] = '\0';
      if (options && GetPropertyString(options, "MatchFont=", matchFont) && matchFont[0]) parse(font, matchFont);
      else parse(font, nullptr);
      return 0;
    }
    case 2353: {
      const char* target = ai->str1;
      bool url = target && (std::strchr(target, ':') || std::strchr(target, '/') || std::strchr(target, '.'));
      parse(url ? StyleOr(item->url_font, kDefaultURLFont) : StyleOr(item->hyperlink_font, kDefaultHyperlinkFont),
            nullptr);
      return 0;
    }
    case kActionHighlight: case kActionHighlightText:
      parse(StyleOr(item->highlight_font, kDefaultHighlightFont), nullptr);
      return 0;
    case 2423:
      parse(StyleOr(item->action_hotspot_font, kDefaultActionHotspotFont), nullptr);
      return 0;
    case 2363:
      AddFontTextFace(item, ai->str1);
      parse(ai->str1, ai->str2);
      return 0;
    case 2368:
      return ParseFontString(ai->str1, ai->str1, item, ai->fontspec, ai->fontspec_flags);
    case 2364:  // ChangeParagraph: the settings to apply (str1) and the definitions to change (str2)
      ClearParagraphRequest(&ai->pab_request);
      return ParseParagraphRequest(item, ai->str1, ai->str2, &ai->pab_request);
    case 2404: case 2417:
      if (ai->action == 2417) {  // AppendParagraph / InsertParagraph: the new paragraph's style
        ClearParagraphRequest(&ai->pab_request);
        ParseParagraphRequest(item, ai->str1, ai->str2, &ai->pab_request);
        AddFontTextFace(item, ai->str2);
      }
      parse(ai->str2, nullptr);
      return 0;
    case 2442: {  // AppendLayer: paragraph settings after the fourth ";" of the layer text
      const char* settings = ai->str2;
      for (int separators = 0; settings != nullptr && separators < 4; ++separators) {
        settings = std::strchr(settings, ';');
        if (settings != nullptr) ++settings;
      }
      if (settings != nullptr) {
        ClearParagraphRequest(&ai->pab_request);
        ParseParagraphRequest(item, settings, nullptr, &ai->pab_request);
        parse(ai->str2, nullptr);
      }
      return 0;
    }
    case 2644:
      std::memset(ai->fontspec, 0, sizeof ai->fontspec);
      ai->fontspec[0].face = 1;
      return 0;
    default:
      return 0;
  }
}

// Step 22: an invalid record of a rewriting run. Logs both lines and returns 257.
NotesStatus ReportInvalidRecord(alter_info* ai, const cdrecord_info* node) {
  if (node->signature < kRecordSignatureLowest)
    NotesLogText("Invalid RT record type of %ld", kAlterFailed, static_cast<long>(node->signature));
  else
    NotesLogText("Invalid RT record length of %ld", kAlterFailed, static_cast<long>(node->length));
  ORIGINATORID oid{};
  NotesGetNoteHeader(ai->note, kNoteFieldOriginatorId, &oid);
  char* text = ai->session->scratch1;
  std::snprintf(text, kScratchSize, "Error in note %08lX%08lX%08lX%08lX!",
                static_cast<unsigned long>(oid.File.Innards[1]), static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]), static_cast<unsigned long>(oid.Note.Innards[0]));
  NotesLogText("%s", 0, text);
  return kAlterFailed;
}

// Step 25: re-emits the records from the first untouched one to the end of the list.
NotesStatus EmitUntouchedTail(alter_info* ai) {
  NotesStatus status = FlushUntouchedRecords(ai, UINT32_MAX);
  ai->first_untouched = 0;
  ai->first_untouched_node = nullptr;
  return status;
}

// Actions that add content at a target (the insertion families of the two insertion workers).
bool IsInsertionAction(AlterActionCode action) {
  switch (action) {
    case 2351: case 2352: case 2353: case 2354: case 2356: case 2357: case 2358: case 2359: case 2360: case 2361:
    case 2409: case 2411: case 2417: case 2423: case 2424: case 2438: case 2442: case 2443: case 2448: case 2808:
    case 2809: case 2812:
      return true;
    default:
      return false;
  }
}

// An item without records: a chunk whose clauses all take everything has its one target at the end of the item.
// The paragraph of the item (the current definition and reference) comes first, then the insertion, made by the
// worker of the chunk's mode with the item's default text header as the record.
NotesStatus InsertIntoEmptyItem(alter_info* ai) {
  for (const chunkdef_info* c = ai->run.first_clause; c != nullptr; c = c->run_next)
    if (c->relation != CHUNK_REL_EVERYTHING) return 0;
  ZeltoRTItem* item = ai->chunk->item;
  if (ai->run.first_clause == nullptr || item->state == nullptr) return 0;
  NotesStatus status = 0;
  if (ai->action != 2417) {
    status = WriteCurrentDefinition(ai);
    if (status == 0) status = WriteCurrentReference(ai);
    if (status != 0) return status;
  }
  uint8_t* header = reinterpret_cast<uint8_t*>(&item->state->default_text_header);
  ai->current_node = nullptr;
  ai->inside = 1;
  status = InsertAtChunkStart(header, SIG_CD_TEXT, 8, ai);
  if (status == 0) status = InsertAtChunkEnd(header, SIG_CD_TEXT, 8, ai);
  ai->inside = 0;
  return status == kAlterStopSuccess ? 0 : status;
}

// Steps 3-5 of the callback for one record (the current node, or the record alone): the nesting as the clause walk
// counts it, then the engine's own state: the item's default text header, the paragraph definition and reference in
// force.
void TrackRecordState(alter_info* ai, const uint8_t* record, uint16_t signature, uint32_t length) {
  uint8_t* rec = const_cast<uint8_t*>(record);
  RecordView view(record, length);
  chunkrun_info& run = ai->run;
  cdrecord_info alone;
  const cdrecord_info* node = ai->current_node;
  if (node == nullptr) {
    alone = cdrecord_info{};
    alone.signature = signature;
    alone.length = length;
    alone.data = rec;
    node = &alone;
  }
  run.record_counter = ai->record_counter;
  run.previous_signature = ai->previous_signature;
  run.current = ai->current_node;
  run.in_target = static_cast<uint32_t>(ai->inside);
  UpdateChunkRunCounters(&run, node);
  ai->table_depth = run.table_level;
  ai->pretable_flag = run.pending_table;
  ai->table_end_without_begin = static_cast<int32_t>(run.table_end_without_begin);
  ai->begin_depth = run.begin_depth;
  if (run.begin_depth >= 1) ai->begin_stack[run.begin_depth] = run.begin_stack[run.begin_depth];
  ai->hotspot_depth = run.hotspot_depth;
  ai->layer_depth = run.layer_depth;
  ai->text_properties_flag = static_cast<uint16_t>(run.block_flag);
  if (signature == SIG_CD_TEXT) {
    ZeltoRTItem* item = ai->chunk->item;
    if (item && item->state && view.Has(0, 8)) std::memcpy(&item->state->default_text_header, record, 8);
  } else if (signature == SIG_CD_PABDEFINITION && !ai->writer.record_next_definition[ai->writer.table_level]) {
    uint32_t n = length < kPabRecordSize ? length : kPabRecordSize;
    std::memset(ai->current_pab + 70, 0, 12);
    std::memcpy(ai->current_pab, record, n);
    le::PutU16(ai->current_pab, 2, static_cast<uint16_t>(n));
    ai->definition_captured = 1;
  } else if (signature == SIG_CD_PABREFERENCE && !ai->writer.record_next_definition[ai->writer.table_level]) {
    if (view.Has(2, 2)) le::PutU16(ai->current_pab_reference, 2, view.U16(2));
  }
}

// ---- appends at the end of an item kept in memory ----

// The walk's state after a stretch of the item's records, saved in the record list between runs.
struct endstate_info {
  uint32_t records;                      // records covered
  uint16_t previous_signature;           // of the last record covered
  uint16_t highest_pab_id;
  uint16_t last_pab_id;                  // id of the last definition covered (the writer's last id), 0 none
  uint16_t text_properties_flag;
  int32_t text_header_seen;
  uint8_t text_header[8];
  uint8_t current_pab[kPabRecordSize];
  uint8_t current_pab_reference[4];
  int32_t table_depth, pretable_flag, begin_depth, hotspot_depth, layer_depth, table_end_without_begin;
  int32_t html_open;                     // a pass-through HTML span is open
  int32_t text_bracket_open;             // a CDBEGIN naming CDTEXT is not closed yet
  uint16_t begin_stack[kBeginStackDepth + 1];
  // The writer's table nesting as a walk that writes the records would have it, and per level whether the next
  // definition is the column's one after a cell (which does not become the paragraph in force).
  int32_t writer_level;
  uint8_t column_definition_next[kWriterMaxLevel + 1];
};
static_assert(sizeof(endstate_info) <= kEngineTailStateSize);

void SaveEndState(const alter_info* ai, const endstate_info& extra, endstate_info* st) {
  *st = extra;
  const chunkrun_info& run = ai->run;
  st->records = ai->record_counter;
  st->text_properties_flag = static_cast<uint16_t>(run.block_flag);
  std::memcpy(st->current_pab, ai->current_pab, sizeof st->current_pab);
  std::memcpy(st->current_pab_reference, ai->current_pab_reference, sizeof st->current_pab_reference);
  st->table_depth = run.table_level;
  st->pretable_flag = run.pending_table;
  st->begin_depth = run.begin_depth;
  st->hotspot_depth = run.hotspot_depth;
  st->layer_depth = run.layer_depth;
  st->table_end_without_begin = static_cast<int32_t>(run.table_end_without_begin);
  static_assert(sizeof st->begin_stack == sizeof run.begin_stack);
  std::memcpy(st->begin_stack, run.begin_stack, sizeof st->begin_stack);
}

// Puts a saved state back into the run's nesting and the engine's copies of it.
void LoadEndState(const endstate_info& st, alter_info* ai) {
  chunkrun_info& run = ai->run;
  ai->record_counter = st.records;
  ai->previous_signature = st.previous_signature;
  run.block_flag = st.text_properties_flag;
  std::memcpy(ai->current_pab, st.current_pab, sizeof st.current_pab);
  std::memcpy(ai->current_pab_reference, st.current_pab_reference, sizeof st.current_pab_reference);
  run.table_level = st.table_depth;
  run.pending_table = st.pretable_flag;
  run.begin_depth = st.begin_depth;
  run.hotspot_depth = st.hotspot_depth;
  run.layer_depth = st.layer_depth;
  run.table_end_without_begin = static_cast<uint32_t>(st.table_end_without_begin);
  std::memcpy(run.begin_stack, st.begin_stack, sizeof run.begin_stack);
  ai->text_properties_flag = st.text_properties_flag;
  ai->table_depth = st.table_depth;
  ai->pretable_flag = st.pretable_flag;
  ai->begin_depth = st.begin_depth;
  ai->hotspot_depth = st.hotspot_depth;
  ai->layer_depth = st.layer_depth;
  ai->table_end_without_begin = st.table_end_without_begin;
  std::memcpy(ai->begin_stack, st.begin_stack, sizeof ai->begin_stack);
}

// One record of the state walk: the callback's nesting and paragraph state, and what the end of the item needs
// besides. False for a record a rewriting run refuses (the walk then reports it).
bool CoverRecord(alter_info* ai, endstate_info* extra, const cdrecord_info* node) {
  if (node->length > kRecordLengthLimit || node->signature < kRecordSignatureLowest || node->data == nullptr)
    return false;
  ai->record_counter += 1;
  ai->previous_signature = ai->record_counter == 1 ? 0 : extra->previous_signature;
  ai->current_node = const_cast<cdrecord_info*>(node);
  // The paragraph state follows what the writer of a walk knows when the record reaches it: the definition after a
  // table cell is its column's, not the paragraph in force after the table.
  const int level = extra->writer_level;
  ai->writer.table_level = level;
  ai->writer.record_next_definition[level] = extra->column_definition_next[level];
  TrackRecordState(ai, node->data, node->signature, node->length);
  ai->writer.record_next_definition[level] = 0;
  ai->writer.table_level = 0;
  if (node->signature == SIG_CD_PABDEFINITION) {
    extra->column_definition_next[level] = 0;
  } else if (IsTableBeginRecord(node->signature)) {
    if (level < kWriterMaxLevel) extra->writer_level = level + 1;
  } else if (IsTableCellRecord(node->signature)) {
    if (level > 0) extra->column_definition_next[level] = 1;
  } else if (IsTableEndRecord(node->signature) && level > 0) {
    extra->column_definition_next[level] = 0;
    extra->writer_level = level - 1;
  }
  if (IsTableBeginRecord(node->signature)) ai->pretable_flag = ai->run.pending_table = 0;  // as the callback
  RecordView view(node->data, node->length);
  if (node->signature == SIG_CD_PABDEFINITION && view.Has(4, 2)) {
    const uint16_t id = view.U16(4);
    if (id > extra->highest_pab_id) extra->highest_pab_id = id;
    extra->last_pab_id = id;
  } else if (node->signature == SIG_CD_TEXT && view.Has(0, 8)) {
    std::memcpy(extra->text_header, node->data, 8);
    extra->text_header_seen = 1;
  } else if (node->signature == SIG_CD_HTMLBEGIN) {
    extra->html_open = 1;
  } else if (node->signature == SIG_CD_HTMLEND) {
    extra->html_open = 0;
  } else if (IsBracketOf(node, kSigBeginRecord, SIG_CD_TEXT)) {
    extra->text_bracket_open = 1;
  } else if (IsBracketOf(node, kSigEndRecord, SIG_CD_TEXT)) {
    extra->text_bracket_open = 0;
  }
  extra->previous_signature = node->signature;
  return true;
}

// Items of this many records or more take the records an append adds from the record arena's large chunks.
constexpr uint32_t kLargeAppendRecords = 20000;

// An append (text, new lines, tabs, anchor, page break, paragraph, link, table, attachment, picture, hotspot or
// button, imported HTML, layer) of an Everything chunk
// in append mode to an item whose records are kept in memory (CacheRecords, or after an earlier append) as the
// output of an earlier run: the one target ends at the item's end and no record before it changes, so the run walks
// only the records added since its last visit (the list keeps its place and state) and the insertion is appended to
// the cached list itself. False when the run must walk the item (anything else, or an end that lies inside a table,
// hotspot, layer, bracket or HTML span); true with *status when it ran.
bool AppendAtItemEnd(alter_info* ai, NotesStatus* status) {
  ZeltoRTItem* item = ai->chunk->item;
  switch (ai->action) {
    case 2351: case 2354: case 2360: case 2361: case 2409: case 2417:
    case 2353:  // a link
    case 2359:  // a table
    case 2812:  // a file attachment hotspot
    case 2352:  // a picture from a file
    case 2438:  // a picture from a URL
    case 2423:  // a hotspot or button
    case 2448:  // imported HTML
    case 2442:  // a layer
      break;
    default:
      return false;
  }
  if (!ai->modifies || item->state == nullptr || item->state->output != nullptr ||
      item->state->image_data || item->state->container_mode == kContainerMimeInPlace || ai->chunk->append != 1 ||
      ai->run.first_clause == nullptr)
    return false;
  for (const chunkdef_info* c = ai->run.first_clause; c != nullptr; c = c->run_next)
    if (c->relation != CHUNK_REL_EVERYTHING) return false;
  cdlist_info* list = item->state->loaded;
  if (list == nullptr || !list->engine_written || list->first == nullptr) return false;
  list->engine_resume_node = nullptr;  // an edit in the middle after this one walks from the item's start
  list->engine_resume_last = nullptr;
  std::free(list->engine_pab_uses);  // they do not count what the append adds
  list->engine_pab_uses = nullptr;
  SettleRecordNumbers(list);  // the appended records are numbered on from the last one

  // The state after every record but the last (which a write may still change), from where the last run left it.
  // A run that must walk after all starts from the state it had.
  endstate_info before{};
  SaveEndState(ai, before, &before);
  const rtitem_textheader header = item->state->default_text_header;
  auto walkInstead = [&]() {
    LoadEndState(before, ai);
    ai->current_node = nullptr;
    item->state->default_text_header = header;
    return false;
  };
  endstate_info extra{};
  cdrecord_info* covered = list->engine_tail_node;
  if (covered != nullptr) {
    std::memcpy(&extra, list->engine_tail_state, sizeof extra);
    LoadEndState(extra, ai);
  } else {
    ai->record_counter = 0;
  }
  cdrecord_info* tail = covered != nullptr ? covered : list->first;
  for (cdrecord_info* n = covered != nullptr ? covered->next : list->first; n != nullptr && n->next != nullptr;
       n = n->next) {
    if (!CoverRecord(ai, &extra, n)) {
      list->engine_tail_node = nullptr;
      return walkInstead();
    }
    covered = tail = n;
  }
  if (covered != nullptr) {
    SaveEndState(ai, extra, reinterpret_cast<endstate_info*>(list->engine_tail_state));
    list->engine_tail_node = covered;
    tail = covered->next;
  }
  if (tail == nullptr || tail->length == 0 || !CoverRecord(ai, &extra, tail)) return walkInstead();
  if (ai->table_depth != 0 || ai->pretable_flag || ai->begin_depth != 0 || ai->hotspot_depth != 0 ||
      ai->layer_depth != 0 || extra.html_open || extra.text_bracket_open ||
      (extra.last_pab_id == 0 && ai->action == 2417))  // a new paragraph starts from a definition of the item
    return walkInstead();

  // The place: the item's default text header, the paragraph in force, the id base, and the writer as it stands
  // after the last record.
  if (extra.text_header_seen) std::memcpy(&item->state->default_text_header, extra.text_header, 8);
  ai->definition_captured = 1;
  ai->highest_pab_id = extra.highest_pab_id;
  ai->pab_counted_through = tail->previous;  // the records after it may change: only the last one and the run's
  ai->pab_id_base = extra.highest_pab_id;
  ai->pab_id_base_scanned = 1;
  ai->list = list;
  ai->current_node = tail;
  if (extra.last_pab_id != 0) ai->writer.last_pab_id = extra.last_pab_id;
  if (tail->signature == SIG_CD_TEXT) ai->writer.last_record_kind = tail->length <= 8 ? kWriterKindEmptyText : kWriterKindText;
  else if (IsBracketOf(tail, kSigEndRecord, SIG_CD_TEXT)) ai->writer.last_record_kind = kWriterKindTextEnd;
  else ai->writer.last_record_kind = kWriterKindOther;
  writer_last_signature = tail->signature;
  item->state->output = list;
  list->current = tail;

  // The insertion, then the closing text run of a rewriting run. An item that has grown large gets its new records
  // from the record arena's large chunks, as a rewrite of a large list does.
  const bool wasLarge = SetRecordArenaLarge(ai->record_counter >= kLargeAppendRecords);
  ai->inside = 1;
  NotesStatus st = InsertAtChunkEnd(reinterpret_cast<uint8_t*>(&item->state->default_text_header), SIG_CD_TEXT, 8, ai);
  ai->inside = 0;
  if (st == kAlterStopSuccess) st = 0;
  if (st == 0) {
    const uint8_t kind = ai->writer.last_record_kind;
    if (kind != kWriterKindText && kind != kWriterKindEmptyText && kind != kWriterKindTextEnd)
      st = WriteTextRun("", 0, &item->state->default_text_header, &ai->writer);
  }
  if (st != 0) {
    // A failed run leaves the item's records as they were: what it appended goes again.
    ReleaseOutputBuffers(&ai->writer, 0);
    while (tail->next != nullptr) RemoveNode(list, tail->next);
  }
  item->state->output = nullptr;
  SetRecordArenaLarge(wasLarge);
  *status = st;
  return true;
}

// The appends that AppendAtItemEnd takes: after a run of one that walked the item, the records stay in memory for
// the next ones.
bool KeepsRecords(AlterActionCode action) {
  switch (action) {
    case 2351: case 2353: case 2354: case 2359: case 2360: case 2361: case 2409: case 2417:
    case 2812: case 2352: case 2438: case 2423: case 2442: case 2448:
    case 2366:  // a removal: the next ones in the middle rewrite only what they change (WindowedRun)
      return true;
    default:
      return false;
  }
}

// ---- a windowed walk that starts at the seam of the edit before ----

// The walk's state just after a seam (a paragraph record that closes every structure) ahead of the first target,
// for a run whose one clause looks for one instance or one range of a kind: what the nesting holds besides the
// closed structures, the clause's count, and the engine's paragraph and text state.
struct resumestate_info {
  uint32_t records;  // the seam's record number
  uint16_t pab_id;   // the id of the last definition at or before it (0 none)
  int16_t kind;      // the clause's kind
  uint32_t block_flag;
  uint32_t table_end_without_begin;
  uint32_t highest_last;
  uint32_t instance_counter, closed, container, resume_record, counted_record;
  uint32_t snap_hotspot_depth, snap_layer_depth, snap_table_level, snap_block_flag, snap_begin_depth;
  uint8_t run_font[4];
  int32_t definition_captured;
  uint8_t text_header[8];
  uint8_t current_pab[kPabRecordSize];
  uint8_t current_pab_reference[4];
};
static_assert(sizeof(resumestate_info) <= kEngineResumeStateSize);

// The state of a seam into a saved state (`save`) or back into the run: one list of what is kept, for both ways.
template <bool save>
void ExchangeSeamState(alter_info* ai, resumestate_info* st) {
  chunkrun_info& run = ai->run;
  chunkdef_info* c = run.first_clause;
  auto move = [](auto& live, auto& kept) {
    if constexpr (save) std::memcpy(&kept, &live, sizeof kept);
    else std::memcpy(&live, &kept, sizeof live);
  };
  static_assert(sizeof st->text_header == sizeof ai->chunk->item->state->default_text_header);
  move(run.block_flag, st->block_flag);
  move(run.table_end_without_begin, st->table_end_without_begin);
  move(run.highest_last, st->highest_last);
  move(c->instance_counter, st->instance_counter);
  move(c->closed, st->closed);
  move(c->container, st->container);
  move(c->resume_record, st->resume_record);
  move(c->counted_record, st->counted_record);
  move(c->snap_hotspot_depth, st->snap_hotspot_depth);
  move(c->snap_layer_depth, st->snap_layer_depth);
  move(c->snap_table_level, st->snap_table_level);
  move(c->snap_block_flag, st->snap_block_flag);
  move(c->snap_begin_depth, st->snap_begin_depth);
  move(c->run_font, st->run_font);
  move(ai->definition_captured, st->definition_captured);
  move(ai->chunk->item->state->default_text_header, st->text_header);
  move(ai->current_pab, st->current_pab);
  move(ai->current_pab_reference, st->current_pab_reference);
}

// Whether a windowed run's clauses let its walk start at a seam an earlier walk passed: one clause that looks for one
// instance, or one range, of a kind by number alone. Ahead of its first wanted instance such a clause holds only its
// count, so its state at a seam is the same for every later instance. Left out: the kinds whose begin is told by
// what lies past the record's own paragraph (the text after it, a pattern) or by the definitions the run walked
// (lists, page breaks), and rows and columns (counted inside their table).
bool ResumableClauses(const alter_info* ai, bool query) {
  const chunkdef_info* c = ai->run.first_clause;
  if ((!ai->window && !query) || ai->counting || c == nullptr || c->run_next != nullptr ||
      c->relation != CHUNK_REL_CONTAINS || c->instance_count != 1 || c->instance_start[0] == 0 ||
      c->instance_start[0] == UINT32_MAX ||
      c->text_given != 0 || c->qualifier != CHUNK_QUAL_NONE)
    return false;
  switch (c->kind) {
    case CHUNK_ROW: case CHUNK_COLUMN: case CHUNK_PARAGRAPHLIST: case CHUNK_BULLETLIST: case CHUNK_NUMBERLIST:
    case CHUNK_PAGEBREAK: case CHUNK_TEXTPARAGRAPH: case CHUNK_PRESECTIONPARAGRAPH: case CHUNK_PRETABLEPARAGRAPH:
    case CHUNK_PRERTFIELDPARAGRAPH: case CHUNK_NONBLANKTEXT:
      return false;
    default:
      break;
  }
  const chunktype_info* type = GetChunkType(c->kind);
  return type != nullptr && type->begin_text[0] == nullptr;
}

// At a seam of a run whose clauses allow it: the walk's state just after the seam, while no instance of the clause
// was wanted yet.
void SaveSeamState(alter_info* ai) {
  ai->window_seam_saved = 0;
  const chunkrun_info& run = ai->run;
  const chunkdef_info* c = run.first_clause;
  const ZeltoRTItem* item = ai->chunk->item;
  if (!ai->window_resumable || c == nullptr || run.looked_for != c || run.last_matched != nullptr || run.in_target ||
      run.stop || c->element_instance != 0 || run.table_level != 0 || run.pending_table != 0 ||
      run.begin_depth != 0 || run.hotspot_depth != 0 || run.layer_depth != 0 || item->state == nullptr)
    return;
  auto* st = reinterpret_cast<resumestate_info*>(ai->window_seam_state);
  *st = resumestate_info{};
  st->records = ai->record_counter;
  st->pab_id = ai->window_pab_id;
  st->kind = c->kind;
  ExchangeSeamState<true>(ai, st);
  ai->window_seam_saved = 1;
}

// A windowed run whose one clause looks for an instance past the count at the seam the list keeps starts its walk
// after that seam, in the state the walk had there: the records ahead of it are the ones the edit before walked, and
// the seam becomes this run's seam until the walk passes another. Returns the node to walk from.
cdrecord_info* ResumeWindow(alter_info* ai, cdlist_info* list, cdrecord_info* seam) {
  auto* st = reinterpret_cast<resumestate_info*>(list->engine_resume_state);
  chunkdef_info* c = ai->run.first_clause;
  ZeltoRTItem* item = ai->chunk->item;
  if (seam == nullptr || seam->next == nullptr || seam->signature != SIG_CD_PARAGRAPH || !ai->window_resumable ||
      st->kind != c->kind || c->instance_start[0] <= st->instance_counter || item->state == nullptr)
    return list->first;
  ai->record_counter = st->records;
  ai->previous_signature = SIG_CD_PARAGRAPH;
  ai->last_walked_signature = SIG_CD_PARAGRAPH;
  ExchangeSeamState<false>(ai, st);
  ai->text_properties_flag = static_cast<uint16_t>(st->block_flag);
  ai->table_end_without_begin = static_cast<int32_t>(st->table_end_without_begin);
  ai->window_seam = seam;
  ai->window_seam_record = st->records;
  ai->window_seam_pab_id = st->pab_id;
  ai->window_pab_id = st->pab_id;
  ai->window_html = 0;
  std::memcpy(ai->window_seam_state, list->engine_resume_state, sizeof ai->window_seam_state);
  ai->window_seam_saved = 1;
  // The records ahead of the seam are untouched: the head the run moves to its output begins at the list's first.
  ai->first_untouched = 1;
  ai->first_untouched_node = list->first;
  return seam->next;
}

// The kinds of edit that may run windowed: a removal, and a text added at a chunk's start or end.
bool MayResumeWindow(AlterActionCode action) { return action == 2366 || action == 2351 || action == 2361; }

// The query before a removal that takes out the attachments and objects of its records: it reads no record past the
// last target, so it starts at the seam the edit before left, as the removal after it does, and stops after the last
// target.
bool AttachmentQuery(AlterActionCode action, uint32_t n1) {
  return action == kActionLocate && n1 == kLocateRemoveAttachments;
}

// A removal of a chunk's content, or a text added at its start or end, on records the engine wrote itself (an earlier
// edit kept them in memory): the records ahead of the first target and behind it need not be written again, as
// they came out of the writer once already. The walk moves them between the list and the output where the
// structures are closed on both sides (FlushUntouchedRecords), stops once the clauses ask for no further target,
// and the note gets the item when it is next read or saved, so an edit in the middle of a long item costs the
// walk to its place and what it changes.
bool WindowedRun(const alter_info* ai, const cdlist_info* list, bool repaired) {
  const ZeltoRTItem* item = ai->chunk->item;
  return MayResumeWindow(ai->action) && ai->modifies && !repaired && repair_mode == 0 && list != nullptr &&
         item->state != nullptr && list == item->state->loaded && list->engine_written && list->load_status == 0 &&
         item->state->image_data == 0 && item->state->container_mode != kContainerMimeInPlace &&
         ai->writer.mark_option == 0 && ai->writer.border_carry == 0;
}

// One record of a windowed walk ahead of the first target: the last paragraph record that closes every structure
// is where the head can end.
void TrackWindowSeam(alter_info* ai, const cdrecord_info* node) {
  const uint16_t signature = node->signature;
  if (signature == SIG_CD_PABDEFINITION) {
    if (node->length >= 6 && node->data != nullptr) ai->window_pab_id = le::U16(node->data, 4);
  } else if (signature == SIG_CD_HTMLBEGIN) {
    ai->window_html = 1;
  } else if (signature == SIG_CD_HTMLEND) {
    ai->window_html = 0;
  } else if (signature == SIG_CD_PARAGRAPH && ai->table_depth == 0 && ai->begin_depth == 0 && ai->hotspot_depth == 0 &&
             ai->layer_depth == 0 && !ai->pretable_flag && !ai->window_html) {
    ai->window_seam = const_cast<cdrecord_info*>(node);
    ai->window_seam_record = ai->record_counter;
    ai->window_seam_pab_id = ai->window_pab_id;
    SaveSeamState(ai);
  }
}

// The state a windowed run keeps with the list it wrote, for the next edit further on: the seam its head ended at,
// and the walk's state just after it.
void KeepResumePoint(const alter_info* ai, cdlist_info* written) {
  if (written == nullptr || ai->window_head_last == nullptr || ai->window_head_last != ai->window_seam ||
      !ai->window_seam_saved || ai->window_head_last->next == nullptr)
    return;
  written->engine_resume_node = ai->window_head_last;
  written->engine_resume_last = written->current != nullptr && written->current->next == nullptr ? written->current
                                                                                                   : nullptr;
  std::memcpy(written->engine_resume_state, ai->window_seam_state, sizeof written->engine_resume_state);
}

// A windowed run that failed: the head and the tail it moved to the output go back into the walked list.
void RestoreWindow(alter_info* ai, cdlist_info* output) {
  cdlist_info* list = ai->list;
  if (list == nullptr || output == nullptr) return;
  if (ai->window_tail_first != nullptr && ai->window_tail_after != nullptr) {
    cdrecord_info* before = ai->window_tail_first->previous;
    if (before != nullptr) before->next = nullptr;
    ai->window_tail_after->next = ai->window_tail_first;
    ai->window_tail_first->previous = ai->window_tail_after;
    output->current = before;
    // The tail kept its numbers: they are the walked list's again, pending as they were.
    output->renumber_from = nullptr;
    output->renumber_shift = 0;
    list->renumber_from = ai->window_tail_renumber;
    list->renumber_shift = ai->window_tail_shift;
  }
  if (ai->window_head_last != nullptr) {
    cdrecord_info* written = ai->window_head_last->next;
    cdrecord_info* head = output->first;
    output->first = written;
    if (written != nullptr) written->previous = nullptr;
    if (output->current == ai->window_head_last) output->current = nullptr;
    ai->window_head_last->next = list->first;
    if (list->first != nullptr) list->first->previous = ai->window_head_last;
    list->first = head;
  }
  list->current = nullptr;
  ai->window_head_last = ai->window_tail_first = ai->window_tail_after = ai->window_tail_renumber = nullptr;
}

// The queries that read what only the loader gives a record's node: a render (table sizes, cell owners, the
// positions of pictures in the stored values), the XML of the item, and a picture's position.
bool ReadsAsLoaded(AlterActionCode action) {
  return action == kActionRender || action == kActionGenerateXML || action == 51 || action == 56;
}

// How far ahead of the node it walks the engine asks for memory.
constexpr size_t kWalkPrefetchAhead = 512;

// The walk of a count: the clause walk alone, record by record as the bare walk goes (no worker has anything to do,
// so the run's own nesting and paragraph state are not kept), with the interrupt polls and the item's default text
// header (the last text run's, which stays with the item) as every run keeps them. Nothing reads that header during
// the walk, so only the last text run's is copied, at the end: the walk reads the nodes and, of the records, only
// those the clauses look into (a text run's bytes are not read).
NotesStatus CountingWalk(alter_info* ai, cdlist_info* list) {
  NotesStatus status = 0;
  const cdrecord_info* lastText = nullptr;
  for (cdrecord_info* node = list->first; node != nullptr && node->length != 0; node = node->next) {
    __builtin_prefetch(reinterpret_cast<const char*>(node) + kWalkPrefetchAhead);
    ai->current_node = node;
    ai->record_counter += 1;
    if (ai->record_counter % kInterruptPollEvery == 1 && UserInterruptHook != nullptr && UserInterruptHook() != 0) {
      ReportHostMessage("VEXIL: Interrupted by user!");
      status = kAlterFailed;
      break;
    }
    if (node->signature == SIG_CD_TEXT && node->data != nullptr && node->length >= 8) lastText = node;
    status = WalkChunkRecord(&ai->run, node);
    if (status != 0) break;
  }
  ZeltoRTItem* item = ai->chunk->item;
  if (lastText != nullptr && item != nullptr && item->state != nullptr)
    std::memcpy(&item->state->default_text_header, lastText->data, 8);
  ai->inside = static_cast<int32_t>(ai->run.in_target);
  return status;
}

// Whether the run is a render whose one target is the whole item, which WholeItemRenderWalk walks.
bool RendersWholeItem(const alter_info* ai) {
  return ai->action == kActionRender && !ai->modifies && !ai->counting &&
         editing_hooks.render.target_record != nullptr && ChunkRunTakesWholeItem(&ai->run);
}

// The walk of a render whose one target is the whole item. The first record goes through the callback as in every
// run: it opens the target (the start worker) and begins the target's records at the executor. The records after
// it can neither end the target nor change what the renderer does with them (the renderer walks the target's
// records itself, from its first to its last), so the walk only counts them, polls the interrupt hook and keeps
// the last text run, and hands the executor the last record it reached, which ends the target's records there. The
// item's default text header becomes the last text run's, as after any run over the whole item.
NotesStatus WholeItemRenderWalk(alter_info* ai, cdlist_info* list) {
  cdrecord_info* first = list->first;
  if (first == nullptr || first->length == 0) return 0;
  ai->current_node = first;
  NotesStatus status = AlterRichTextCallback(first->data, first->signature, first->length, ai);
  if (status != 0) return status;
  cdrecord_info* last = first;
  const cdrecord_info* lastText = nullptr;
  uint32_t counter = ai->record_counter;
  uint32_t nextPoll = counter + kInterruptPollEvery;  // records 1, 101, 201, ...
  for (cdrecord_info* node = first->next; node != nullptr && node->length != 0; node = node->next) {
    __builtin_prefetch(reinterpret_cast<const char*>(node) + kWalkPrefetchAhead);
    if (++counter == nextPoll) {
      nextPoll += kInterruptPollEvery;
      if (UserInterruptHook != nullptr && UserInterruptHook() != 0) {
        ReportHostMessage("VEXIL: Interrupted by user!");
        status = kAlterFailed;
        break;
      }
    }
    if (node->signature == SIG_CD_TEXT && node->data != nullptr && node->length >= 8) lastText = node;
    last = node;
  }
  ZeltoRTItem* item = ai->chunk->item;
  if (lastText != nullptr && item != nullptr && item->state != nullptr)
    std::memcpy(&item->state->default_text_header, lastText->data, 8);
  if (last != first) {
    // The executor sees the last record as it sees any record of the target.
    ai->current_node = last;
    ai->record_counter = status == 0 ? counter : counter - 1;
    ai->current_record = ai->record_counter;
    const NotesStatus handed = PerformAlterAction(last->data, last->signature, last->length, ai);
    if (status == 0) status = handed;
  }
  ai->record_counter = counter;
  return status;
}

void FreeRun(alter_info* ai) {
  DropPabUses(ai);
  ReleaseMergeWalkIndex(ai);
  EndRunDigest(ai, 0);
  EndChunkRun(&ai->run);
  ClearWriterTable(ai->session);
  TrackedFree(ai->session, __LINE__, kLabel, ai);
}

}  // namespace

void ReadWikiDelimiters(const char* options, char open[3], char close[3]) {
  char value[kScratchSize];
  if (options && GetPropertyString(options, "WikiDelimiters=", value) && std::strlen(value) == 4) {
    open[0] = value[0];
    open[1] = value[1];
    close[0] = value[2];
    close[1] = value[3];
  } else {
    open[0] = open[1] = '(';
    close[0] = close[1] = ')';
  }
  open[2] = close[2] = '\0';
}

NotesStatus AlterRichTextCallback(const uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  uint8_t* rec = const_cast<uint8_t*>(record);
  // 1. The interrupt hook, on records 1, 101, 201, ...
  ai->acted = 0;
  ai->record_counter += 1;
  if (ai->record_counter % kInterruptPollEvery == 1 && UserInterruptHook != nullptr && UserInterruptHook() != 0) {
    ReportHostMessage("VEXIL: Interrupted by user!");
    return kAlterFailed;
  }
  // 2. Record number and previous signature (kept per run).
  ai->current_record = ai->record_counter;
  ai->previous_signature = ai->record_counter == 1 ? 0 : ai->last_walked_signature;
  ai->last_walked_signature = signature;

  // 3-5. The nesting of this record, as the clause walk defines it (one update for the engine and the walk), then
  // the engine's own state: the text header, the paragraph state.
  TrackRecordState(ai, record, signature, length);
  chunkrun_info& run = ai->run;
  // 6. The clause walk.
  NotesStatus status = 0;
  if (!ai->stop_matching) {
    run.acted = 0;
    status = StepChunkMatch(rec, signature, length, &run);
    ai->inside = static_cast<int32_t>(run.in_target);
    ai->acted = static_cast<int32_t>(run.acted);
    ai->stop_matching = static_cast<int32_t>(run.stop);
  }
  // 7.
  if (IsTableBeginRecord(signature)) ai->pretable_flag = run.pending_table = 0;
  ai->previous_signature = signature;
  // 8.
  if (status != 0) return status;
  // 9.
  ai->current_record = ai->record_counter;
  if (!ai->acted && ai->inside) return ai->counting ? 0 : PerformAlterAction(rec, signature, length, ai);
  // A record outside every target that the executor did not take (whether or not a worker looked at it, for
  // example the record that closed a target from outside) is re-emitted later, in order.
  if (!ai->inside && ai->executed_record != ai->record_counter && ai->modifies && length != 0 &&
      ai->first_untouched == 0) {
    ai->first_untouched = ai->current_record;
    ai->first_untouched_node = ai->current_node;
  }
  return 0;
}

// Lists of this many records or more are rewritten into the record arena's large chunks: their output nodes take
// several megabytes (48 bytes a node and the records changed), against which the at most 2 MB a large chunk holds
// beyond what small chunks would is small.
constexpr uint32_t kLargeRewriteRecords = 100000;

NotesStatus AlterRichTextInternal(ZeltoRTChunk* chunk, NOTEHANDLE note, const char* itemName, AlterActionCode action,
                                  uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4, const char* str1, char* str2,
                                  const char* str3, chunkdef_info* extra, ZeltoRTChunk* other) {
  return AlterRichTextWithBuilders(chunk, note, itemName, action, n1, n2, n3, n4, str1, str2, str3, extra, other,
                                   nullptr);
}

NotesStatus AlterRichTextWithBuilders(ZeltoRTChunk* chunk, NOTEHANDLE note, const char* itemName,
                                      AlterActionCode action, uint32_t n1, uint32_t n2, uint32_t n3, uint32_t n4,
                                      const char* str1, char* str2, const char*, chunkdef_info* extra,
                                      ZeltoRTChunk* other, const insertbuilders_info* builders) {
  // 1-2.
  if (chunk == nullptr || chunk->session == nullptr || chunk->item == nullptr) return kAlterNoChunk;
  // A code whose worker is not built yet: nothing is walked or written.
  if (!AlterActionWorkerReady(action)) return kAlterNoEngine;
  LSXLsiSession* session = chunk->session;
  ZeltoRTItem* item = chunk->item;
  chunk->own_error = 0;
  if (builders == nullptr) builders = &LibraryInsertBuilders();
  const bool attachmentQuery = AttachmentQuery(action, n1);
  // (What the query leaves of the item's text header when it reads only a part of the records.)
  const rtitem_textheader headerBefore =
      item->state != nullptr ? item->state->default_text_header : rtitem_textheader{};
  // An action whose worker is not there: nothing is walked, written or answered.
  if (AlterActionWorkerMissing(action, n1, builders)) return kAlterFailed;

  // 4.
  auto* ai = static_cast<alter_info*>(TrackedAlloc(session, __LINE__, kLabel, sizeof(alter_info), 1));
  if (ai == nullptr) return kAlterNoMemory;
  ai->session = session;
  ai->builders = builders;
  // The block came zero-filled: the writer is clear but for what ClearWriter sets besides (its 60 KB are not
  // cleared twice on every render).
  ai->writer.session = session;
  ai->writer.capacity = kWriterCapacity;
  ai->writer.item = item;
  ai->writer.note = note;
  ai->note = note;
  ai->chunk = chunk;
  ai->text_wildcards = chunk->text_wildcards;
  ai->implied_properties = chunk->set_implied_properties;
  // 2, 6. The run's clause chain: the chunk's clauses, then the extra clauses of this call. A count needs no
  // worker: neither the start and end workers nor the executor do anything for it.
  ai->counting = action == kActionLocate && n1 == kLocateHighestInstance;
  BeginChunkRun(&ai->run, chunk->state->clauses, extra, chunk->state->simple,
                ai->counting ? nullptr : &kEngineWorkers, ai);
  ai->first_clause = ai->run.first_clause;
  // 5.
  ParseClauseFonts(ai, chunk->state->clauses);
  ai->item_name = itemName;
  ai->writer.last_pab_id = 1;
  ai->action = action;
  ai->n1 = n1;
  ai->n2 = n2;
  ai->n3 = n3;
  ai->n4 = n4;
  ai->str1 = str1;
  ai->str2 = str2;
  ai->found = 0;
  ai->other_chunk = other;
  ai->paragraph_record[0] = static_cast<uint8_t>(SIG_CD_PARAGRAPH);
  ai->paragraph_record[1] = 2;
  // 7. The default text header: face 1, no attributes, colour 0, 10 points.
  if (item->state) {
    rtitem_textheader& h = item->state->default_text_header;
    h.signature = SIG_CD_TEXT;
    h.length = 8;
    h.font = rtitem_fontid{1, 0, 0, 10};
    client_preference = static_cast<int>(item->state->client_preference);
  }
  // 8.
  ReadWikiDelimiters(session->globals ? session->globals->current_options : nullptr, ai->wiki_open, ai->wiki_close);
  // 9.
  SetDefaultParagraphDefinition(ai->current_pab);
  ai->current_pab_reference[0] = static_cast<uint8_t>(SIG_CD_PABREFERENCE);
  ai->current_pab_reference[1] = 4;
  le::PutU16(ai->current_pab_reference, 2, 1);
  ai->definition_captured = 1;
  if (action != kActionAppendRTChunk && action != kActionAppendRTItem) ai->writer.margins_only_marked_cells = 1;

  // Records in memory that no longer are the note's item (someone wrote over it since) are read again; a reader that
  // needs what the loader gives its nodes does not read records the engine wrote.
  item->DropStaleRecords();
  // Appends the note could not take stay in memory, and the reader answers why rather than read the note without them.
  if (ReadsAsLoaded(action)) {
    const NotesStatus written = item->ReleaseWrittenRecords();
    if (written != 0) {
      FreeRun(ai);
      return written;
    }
  }
  // 10. Preparation before an append: no walk.
  if (action == kActionPrepareAppend) {
    ai->list = CachedList(item);
    SettleRecordNumbers(ai->list);
    ai->current_node = ai->list ? ai->list->first : nullptr;
    InitCurrentPABDefinition(kAnyPabId, kPabSearchForwards, ai);
    FindHighestPABID(ai);
    uint16_t highest = ai->highest_pab_id;
    if (session->globals) session->globals->result_pabid = highest != 0 ? highest : kPabBaseWhenNone;
    FreeRun(ai);
    return 0;
  }
  // 11. Sorting the rows.
  if (action == kActionSortByRow) {
    ai->sort_rows = chunk->state->sortkeys;
    ai->sort_row_count = chunk->state->sortkey_count;
    bool anyKey = false;
    for (uint32_t i = 0; i < ai->sort_row_count; ++i)
      if (ai->sort_rows[i].key != nullptr && ai->sort_rows[i].key[0] != '\0') anyKey = true;
    if (ai->sort_row_count < 2 || !anyKey) {
      FreeRun(ai);  // the rows stay with the chunk
      return kAlterNothingToSort;
    }
    chunk->state->sortkeys = nullptr;  // the run holds them now
    chunk->state->sortkey_count = 0;
    SortRows(ai, str1);
  }

  // 12. The obsolete definitions and the per-run flag words start empty.
  ClearWriterTable(session);
  chunk->state->engine_work = 0;
  chunk->link_kind = 0;
  ai->modifies = static_cast<int32_t>(AlterActionModifies(action, n1));
  // 13.
  if ((action == 2373 || action == 2392 || action == 2398 || action == 2399) && ai->text_wildcards &&
      (str2 == nullptr || (std::strchr(str2, '*') == nullptr && std::strchr(str2, '?') == nullptr)))
    ai->text_wildcards = 0;
  // 14. Per-action preparation: fonts; the work buffers of 2416 are released on every path of the run; any other run
  // (but the field events, whose builders keep records there) starts with none held.
  NotesStatus status = PrepareActionFont(ai);
  if (status != 0) {
    FreeRun(ai);
    return status;
  }
  if (action == kActionWorkBuffers) status = AllocateWorkBuffers(chunk->state);
  else if (action != kActionFieldEvents) ReleaseWorkBuffers(chunk->state);
  if (status == 0 && IsDigestAction(action)) {
    status = BeginRunDigest(ai);
    if (status != 0) {
      FreeRun(ai);
      return status;
    }
  }

  // An append at the end of an item kept in memory adds to the cached records without walking them again.
  const bool inPlace = status == 0 && AppendAtItemEnd(ai, &status);
  // 16-17.
  cdlist_info* list = nullptr;
  cdrecord_info* resume = nullptr;
  if (status == 0 && ai->modifies && !inPlace) status = OpenOutputSegment(&ai->writer);
  bool noRecords = false;
  bool repairedTables = false;  // the cached list was mended before the walk
  if (status == 0 && !inPlace) {
    list = CachedList(item);
    ai->list = list;
    if (list != nullptr) {
      list->engine_tail_node = nullptr;  // this run may change the records in place
      // The seam an edit in the middle left: for this run, if it is such an edit further on; gone for any other run
      // that may change the records.
      resume = list->engine_resume_node;
      ai->window_list_last = list->engine_resume_last;
      if (ai->modifies || action == kActionTextMerge) {
        list->engine_resume_node = nullptr;
        list->engine_resume_last = nullptr;
        // The uses of paragraph ids the edit before counted: this run's, if it is an edit further on (it passes the
        // records it walks, MoveTail gives them to the list it writes); gone for every other.
        ai->window_pab_uses = static_cast<pabuses_info*>(list->engine_pab_uses);
        list->engine_pab_uses = nullptr;
      }
      // Only an edit further on that starts at that seam works with numbers a moved tail kept (its walk settles the
      // ones it reaches); every other run reads the numbers as positions.
      if (resume == nullptr || !(MayResumeWindow(action) || attachmentQuery)) SettleRecordNumbers(list);
    }
    // No record list to walk (an item that cannot be read, or a MIME item not converted): a rewriting run must not
    // put an empty item in place of the real one. A rich-text item that could not be loaded is a failure.
    if (list == nullptr && ai->modifies) {
      noRecords = true;
      if (item->state && item->state->container_mode != kContainerMimeInPlace) status = kAlterNoMemory;
    }
    // A list the loader could not read whole is rewritten only by a repair.
    if (status == 0 && ai->modifies) status = LoadedListWriteStatus(list, repair_mode, &ai->own_error);
    // A table without its end or with a cut cell is refused before anything is written (or mended by a repair).
    // (A list whose tables were found sound, or an edit in the middle made of such a list, is not looked at again.)
    if (status == 0 && ai->modifies && (list == nullptr || !list->engine_tables_sound || repair_mode != 0)) {
      SettleRecordNumbers(list);
      uint16_t tableError = 0;
      status = CheckTableStructure(list, repair_mode, &tableError);
      if (tableError != 0) {
        ai->own_error = tableError;
        repairedTables = repair_mode != 0;
      }
      if (status == 0 && tableError == 0 && list != nullptr) list->engine_tables_sound = 1;
    }
    if (action == kActionTextMerge && list) MergeTextRuns(ai, list);
    // 18.
    if (action == 25 || action == 2364 || action == 2417) {
      InitCurrentPABDefinition(kAnyPabId, kPabSearchForwards, ai);
      FindHighestPABID(ai);
      ai->pab_id_base = ai->highest_pab_id;
    }
    // 19. The render collects the item's definitions and style names into the chunk's render context.
    if (status == 0 && action == kActionRender) {
      const renderentry_points& render = editing_hooks.render;
      status = render.prepare != nullptr ? render.prepare(ai, extra != nullptr) : kAlterFailed;
    }
  }

  ai->window = status == 0 && !inPlace && WindowedRun(ai, list, repairedTables);
  ai->window_resumable = ResumableClauses(ai, attachmentQuery);
  bool windowStopped = false;
  // The walk. The output of a rewrite of a large list has about as many nodes as the list: they are carved from
  // the record arena's large chunks (huge pages, no clearing of fresh memory) for the time of the walk.
  const bool wasLarge =
      SetRecordArenaLarge(ai->modifies && list != nullptr && list->load_records >= kLargeRewriteRecords);
  ai->record_counter = 0;
  ai->previous_signature = 0;
  ai->begin_depth = 0;
  if (status == 0 && ai->counting && list != nullptr) status = CountingWalk(ai, list);
  const bool wholeRender = status == 0 && list != nullptr && RendersWholeItem(ai);
  if (wholeRender) status = WholeItemRenderWalk(ai, list);
  cdrecord_info* walkFrom = list && !ai->counting && !wholeRender ? list->first : nullptr;
  if (walkFrom != nullptr && status == 0 && (ai->window || attachmentQuery) && resume != nullptr)
    walkFrom = ResumeWindow(ai, list, resume);
  const bool queryResumed = attachmentQuery && walkFrom != nullptr && walkFrom != list->first;
  bool queryStopped = false;
  if (list != nullptr && (walkFrom == nullptr || walkFrom == list->first)) SettleRecordNumbers(list);
  const cdrecord_info* walkedBefore = nullptr;
  for (cdrecord_info* node = walkFrom; status == 0 && node && node->length != 0;) {
    // A walk that started at a seam reaches the numbers a tail moved by the edit before kept: settled as it goes.
    if (list->renumber_from != nullptr) SettledNumberOf(list, walkedBefore != nullptr ? walkedBefore : node, node);
    walkedBefore = node;
    PassPabUses(ai, node);
    // Nodes and the records they read mostly lie in the list's order (the record arena and the value copies are
    // filled in that order): the memory a little ahead of both is asked for early, a wrong guess costing nothing.
    __builtin_prefetch(reinterpret_cast<const char*>(node) + kWalkPrefetchAhead);
    __builtin_prefetch(node->data + kWalkPrefetchAhead);
    ai->current_node = node;
    if (ai->modifies && (node->length > kRecordLengthLimit || node->signature < kRecordSignatureLowest)) {
      status = ReportInvalidRecord(ai, node);
      break;
    }
    if (!ai->modifies && IsTableBeginRecord(node->signature) && ai->writer.table_level < kWriterMaxLevel)
      ai->writer.table_level += 1;
    status = AlterRichTextCallback(node->data, node->signature, node->length, ai);
    if (status != 0) break;
    if (!ai->modifies && IsTableEndRecord(node->signature) && ai->writer.table_level > 0) ai->writer.table_level -= 1;
    if (ai->window) {
      if (ai->first_untouched == 1 && !ai->inside && ai->window_head_last == nullptr) TrackWindowSeam(ai, node);
      // No further target: the rest of the list is the untouched tail.
      if (ai->stop_matching && !ai->inside && ai->first_untouched != 0 && ai->current_node == node) {
        windowStopped = true;
        break;
      }
    }
    if (attachmentQuery && ai->stop_matching && !ai->inside) {
      queryStopped = true;
      break;
    }
    node = ai->current_node ? ai->current_node->next : nullptr;
  }

  if (status == 0 && ai->modifies && list != nullptr && ai->record_counter == 0 && IsInsertionAction(action))
    status = InsertIntoEmptyItem(ai);
  // 25. The untouched tail.
  if (ai->modifies && (status == 0 || status == kAlterStopSuccess) && ai->first_untouched != 0 &&
      ai->first_untouched <= ai->record_counter)
    status = EmitUntouchedTail(ai);
  // A walk that stopped early did not see the item's last text run, whose header the item keeps.
  if ((queryResumed || queryStopped) && item->state != nullptr) item->state->default_text_header = headerBefore;
  if (windowStopped && status == 0 && item->state != nullptr && item->state->output != nullptr) {
    for (const cdrecord_info* n = item->state->output->current; n != nullptr; n = n->previous)
      if (n->signature == SIG_CD_TEXT && n->data != nullptr && n->length >= 8) {
        std::memcpy(&item->state->default_text_header, n->data, 8);
        break;
      }
  }
  // 26-27.
  if (status == kAlterStopSuccess) status = 0;
  if (status == 0 && ai->inside && item->state) {
    status = InsertAtChunkEnd(reinterpret_cast<uint8_t*>(&item->state->default_text_header), SIG_CD_TEXT, 8, ai);
    if (status == kAlterStopSuccess) status = 0;
  }
  // 28. A render of several targets finishes its output, whatever the status so far.
  if (action == kActionRender && editing_hooks.render.finish != nullptr)
    status = editing_hooks.render.finish(ai, status);
  // The count of one walk: the highest instance the last clause reached.
  if (action == kActionLocate && n1 == kLocateHighestInstance && status == 0 && session->globals)
    session->globals->result_count = ai->run.highest_last;
  // Rows gathered for a sort by a column the table does not have: nothing could be sorted by it.
  if (action == kActionCollectSortRows && status == 0 && ai->sort_row_count != 0 && n1 >= ai->table_run.key_columns)
    status = ERR_BAD_ARGUMENT;
  // 29.
  if (action == kActionFindRequired && !ai->found && status == 0) status = kAlterFailed;
  // 30.
  if (inPlace) {
    // Done: the cached records hold the insertion (or, after a failure, are as they were). Without CacheRecords
    // the note gets it when its item is next read or saved (or by the next commit), not by a write of the whole
    // item per append.
    if (status == 0 && !item->cache_records) item->SetCommitPending();
  } else if (ai->modifies && noRecords) {
    ReleaseOutputBuffers(&ai->writer, 0);
    if (item->state) {
      DestroyRecordList(session, item->state->output);
      item->state->output = nullptr;
    }
  } else if (ai->modifies) {
    if (status == 0) {
      uint8_t kind = ai->writer.last_record_kind;
      if (kind != kWriterKindText && kind != kWriterKindEmptyText && kind != kWriterKindTextEnd)
        status = WriteTextRun("", 0, item->state ? &item->state->default_text_header : nullptr, &ai->writer);
      if (status == 0) status = CloseOutputSegment(&ai->writer);
    }
    if (status != 0) ReleaseOutputBuffers(&ai->writer, 0);
  }
  SetRecordArenaLarge(wasLarge);
  if (action == kActionWorkBuffers) ReleaseWorkBuffers(chunk->state);
  if (action == 2389 || action == 2390 || action == 2391 || action == 88 || action == 2416 || action == 2430)
    ClearRemovalMarks(list);
  // 31. Commit or discard.
  if (ai->modifies && !noRecords && !inPlace && item->state) {
    // Appends the note does not have yet go into it before the edit's own write, so that a write that fails leaves
    // the item as it was before the edit (the appends still in memory when even they cannot be written).
    if (status == 0 && !ai->window && !item->cache_records && item->state->commit_pending)
      status = item->CommitKeepingRecords();
    if (status != 0) {
      if (ai->window) RestoreWindow(ai, item->state->output);
      DestroyRecordList(session, item->state->output);
      item->state->output = nullptr;
      // A list mended for this run is read again by the next one, which must find the damage again.
      if (repairedTables && !item->state->commit_pending) {
        DestroyRecordList(session, item->state->loaded);
        item->state->loaded = nullptr;
      }
    } else {
      // Output nodes may read bytes of the walked list's value copies: the output list takes them over.
      AdoptValueCopies(item->state->output, item->state->loaded);
      const bool tablesSound = ai->window && item->state->loaded != nullptr && item->state->loaded->engine_tables_sound;
      DestroyRecordList(session, item->state->loaded);
      item->state->loaded = item->state->output;
      item->state->output = nullptr;
      if (item->state->loaded != nullptr) {
        item->state->loaded->engine_written = 1;
        item->state->loaded->engine_tables_sound = tablesSound ? 1 : 0;
      }
      // A failed commit is the run's failure. After an append the records stay in memory, so that the appends that
      // follow add to them in place.
      // A windowed run leaves the write to the next read or save of the item (which answers its failure).
      if (!item->cache_records) {
        if (ai->window) item->SetCommitPending();
        else status = KeepsRecords(action) ? item->CommitKeepingRecords() : item->Commit();
      }
      if (ai->window && status == 0) KeepResumePoint(ai, item->state->loaded);
    }
  }
  // 32. The digest: finished into the session's text only after a successful walk, freed in every case.
  if (ai->digest != nullptr) {
    NotesStatus digestStatus = EndRunDigest(ai, status == 0);
    if (status == 0) status = digestStatus;
  }
  // 33. Sort rows.
  if (action == kActionSortRows || action == kActionCollectSortRows) {
    if (status == 0 && ai->sort_rows) {
      FreeSortRows(session, chunk->state->sortkeys, chunk->state->sortkey_count);
      chunk->state->sortkeys = ai->sort_rows;
      chunk->state->sortkey_count = ai->sort_row_count;
      ai->sort_rows = nullptr;
      ai->sort_row_count = 0;
    }
  }
  FreeSortRows(session, ai->sort_rows, ai->sort_row_count);
  ai->sort_rows = nullptr;
  // A query over a list the loader read only in part answers the load's status: its answer (left where the query
  // leaves it) covers only the records before the damage.
  if (status == 0 && !ai->modifies && list != nullptr && list->load_status != 0)
    status = LoadedListWriteStatus(list, 0, &ai->own_error);
  // 34.
  // (Only a successful query: a failure left as 1298 would read as success.)
  if (!ai->modifies && status == 0) chunk->status = kAlterQueryUnchanged;
  if (ai->writer.extended_error != 0) chunk->own_error = ai->writer.extended_error;
  else if (ai->own_error != 0) chunk->own_error = ai->own_error;
  // 35.
  FreeRun(ai);
  return status;
}

void RegisterEditingEngine() {
  InstallItemChunkHooks();
  InstallBuilderHooks();
  if (chunk_hooks.alter_engine == nullptr) chunk_hooks.alter_engine = AlterRichTextInternal;
}

namespace {

// The engine's part of the session's hook table, filled when the library is loaded: every session that is made
// registers the engine.
const struct EngineSessionHook {
  EngineSessionHook() { session_hooks.start_engine = &RegisterEditingEngine; }
} g_engine_session_hook;

}  // namespace
