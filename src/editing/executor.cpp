// The workers of a run: the executor frame PerformAlterAction with its dispatch by code range, and the parts of
// the start and end workers that answer the chunk object's own queries (locate, exists, first record type, targets
// inside a hotspot). Families whose workers are not built keep their records unchanged.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "chunk/rtchunki.h"
#include "chunk/chunktype.h"
#include "editing/actions.h"
#include "editing/cellhelpers.h"
#include "editing/alterinfo.h"
#include "editing/executor.h"
#include "editing/exec_2644.h"
#include "editing/exec_builders.h"
#include "editing/exec_digest.h"
#include "editing/exec_fields.h"
#include "editing/exec_graphicprops.h"
#include "editing/exec_graphics.h"
#include "editing/exec_linkmatch.h"
#include "editing/exec_links.h"
#include "editing/exec_props.h"
#include "editing/exec_tables.h"
#include "editing/exec_tablestats.h"
#include "editing/exec_text.h"
#include "editing/exec_wiki.h"
#include "editing/graphicstore.h"
#include "editing/insert_start.h"
#include "editing/pending_workers.h"
#include "editing/recfield.h"
#include "editing/hooks.h"
#include "platform/records/cdrecords.h"
#include "platform/records/recordkinds.h"
#include "richtext/rtitemi.h"
#include "session/writertable.h"

namespace {

// Writes the records the walk passed since the last insertion, up to (not including) the current record.
NotesStatus FlushUntouched(alter_info* ai) {
  if (!ai->modifies || ai->first_untouched == 0 || ai->first_untouched >= ai->record_counter) return 0;
  return FlushUntouchedRecords(ai, ai->record_counter);
}

}  // namespace

// The paragraph ids a list's records use from a node on (`from`, the first node of a tail an edit moved), so that
// the next edit further on need not read the whole rest again to know that the definitions it puts aside are named
// nowhere in it: how many references and definitions name each id, and of those of id 0 (whose id the writer
// chooses), the definitions it gives 0 again (the one before gives 65535; kept with that one) and how many others.
// The walk of the next edit takes the records it passes out of the counts.
struct pabuses_info {
  cdrecord_info* from;
  uint32_t uses[65536];
  struct ZeroDefinition {
    const cdrecord_info* definition;
    const cdrecord_info* before;  // the definition of id 65535 ahead of it
  } zero[8];
  uint32_t zero_count;
  uint32_t zero_other;  // references and definitions of id 0 that the writer would give another id, or not told
};

NotesStatus WriteWalkedNode(alter_info* ai, cdrecord_info* node) {
  // The node lends its bytes when the record goes out unchanged (the run hands the walked list's value copies to the
  // output list when it replaces it); only nodes of the item's own loaded list, walked into a separate output.
  const ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
  const bool lend = ai->list != nullptr && item != nullptr && item->state != nullptr &&
                    ai->list == item->state->loaded && item->state->output != ai->list;
  ai->writer.source = lend ? node : nullptr;
  ai->writer.walked = node;
  NotesStatus status = WriteRunRecord(ai, node->data, node->signature, node->length);
  ai->writer.source = nullptr;
  ai->writer.walked = nullptr;
  return status;
}

namespace {

// Whether the writer stands where a record of a list it wrote itself goes out as it came in: outside tables,
// hotspots, brackets and pass-through HTML, with nothing put aside or forced for the paragraphs that follow.
// `held` false: definitions put aside may wait in the writer's table (the caller sees to them).
bool WriterAtRest(const alter_info* ai, bool held = true) {
  const cdwriter_info& w = ai->writer;
  return w.table_level == 0 && w.file_hotspot_open == 0 && w.v4_file_hotspot_open == 0 &&
         w.hotspot_kind_1_22_open == 0 && w.in_passthrough_html == 0 && w.inside_text_begin == 0 &&
         w.forced_pab_id == 0 && w.next_reference_id == 0 && w.mark_option == 0 && w.border_carry == 0 &&
         w.record_target == nullptr && w.raw_copy == 0 && (!held || WriterTableCount(ai->session) == 0);
}

// The id a paragraph reference or definition names, or false for another record (or one too short to tell).
bool PabIdOf(const cdrecord_info* n, bool* reference, uint16_t* id) {
  *reference = n->signature == SIG_CD_PABREFERENCE;
  if (!*reference && n->signature != SIG_CD_PABDEFINITION) return false;
  const size_t at = *reference ? 2 : 4;
  *id = n->data != nullptr && n->length >= at + 2 ? le::U16(n->data, at) : 0;
  return true;
}

// The uses of the records from `first` to the list's end; null when memory runs out.
pabuses_info* CountPabUses(cdrecord_info* first) {
  auto* u = static_cast<pabuses_info*>(std::calloc(1, sizeof(pabuses_info)));
  if (u == nullptr) return nullptr;
  u->from = first;
  const cdrecord_info* definition = nullptr;  // the last definition counted
  for (const cdrecord_info* n = first; n != nullptr; n = n->next) {
    bool reference = false;
    uint16_t id = 0;
    if (!PabIdOf(n, &reference, &id)) continue;
    u->uses[id] += 1;
    if (id == 0) {
      const bool again = !reference && definition != nullptr && definition->data != nullptr &&
                         le::U16(definition->data, 4) == 0xFFFF && u->zero_count < std::size(u->zero);
      if (again) u->zero[u->zero_count++] = {n, definition};
      else u->zero_other += 1;
    }
    if (!reference) definition = n;
  }
  return u;
}

// Whether the uses count the records from `first` on: those the walk took out of them end just before it.
bool PabUsesHold(const alter_info* ai, const cdrecord_info* first) {
  const pabuses_info* u = ai->window_pab_uses;
  if (u == nullptr) return false;
  return ai->window_pab_passing ? ai->window_pab_frontier != nullptr && ai->window_pab_frontier->next == first
                                : u->from == first;
}

}  // namespace

void DropPabUses(alter_info* ai) {
  std::free(ai->window_pab_uses);
  ai->window_pab_uses = nullptr;
  ai->window_pab_passing = 0;
  ai->window_pab_frontier = nullptr;
}

void PassPabUses(alter_info* ai, const cdrecord_info* node) {
  pabuses_info* u = ai->window_pab_uses;
  if (u == nullptr) return;
  if (!ai->window_pab_passing) {
    if (node != u->from) return;
    ai->window_pab_passing = 1;
  } else if (ai->window_pab_frontier == nullptr || node != ai->window_pab_frontier->next) {
    return;  // passed already (or not next: the uses then no longer hold for the tail, PabUsesHold)
  }
  ai->window_pab_frontier = const_cast<cdrecord_info*>(node);
  bool listed = false;  // the node is a definition 0 after its 65535
  for (uint32_t i = 0; i < u->zero_count;) {
    const pabuses_info::ZeroDefinition& z = u->zero[i];
    if (z.definition == node || z.before == node) {
      if (z.definition == node) listed = true;
      else u->zero_other += 1;  // a definition 0 that no longer follows its 65535 in the rest
      u->zero[i] = u->zero[--u->zero_count];
      continue;
    }
    ++i;
  }
  bool reference = false;
  uint16_t id = 0;
  if (!PabIdOf(node, &reference, &id)) return;
  if (u->uses[id] > 0) u->uses[id] -= 1;
  if (id == 0 && !listed && u->zero_other > 0) u->zero_other -= 1;
}

namespace {

// Whether the paragraph definitions the writer holds back (put aside as obsolete by the edit) would stay unwritten
// through the records from `first` on: the writer writes one just before a reference to its id, and drops it when a
// definition of that id comes first. When no reference in the rest names one of them ahead of such a definition,
// moving the rest as it is leaves them out as writing it would. Otherwise *blocking is the first reference that
// would write one (or a record whose id the writer would give another: a reference or definition of id 0, but a
// definition after one of id 65535, to which the writer gives 0 again).
// The uses the edit before counted answer at once where they tell no record names a held id; else the rest is read
// (and counted for the next edit when it is read to its end).
bool HeldDefinitionsStayUnwritten(alter_info* ai, cdrecord_info* first, const cdrecord_info** blocking) {
  *blocking = nullptr;
  std::vector<uint16_t> held;
  const uint32_t count = WriterTableCount(ai->session);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* def = WriterTableEntry(ai->session, i);
    if (def != nullptr && le::U16(def, 2) >= 6) held.push_back(le::U16(def, 4));
  }
  if (held.empty()) return true;
  if (PabUsesHold(ai, first)) {
    const pabuses_info* u = ai->window_pab_uses;
    bool named = u->zero_other != 0;
    for (const uint16_t id : held) named = named || id == 0 || u->uses[id] != 0;
    if (!named) return true;
  }
  int32_t last = -1;  // the id of the last definition in the rest so far (-1: none yet)
  bool whole = true;  // no record needs writing: the rest is counted as it is read
  for (const cdrecord_info* n = first; n != nullptr && !held.empty(); n = n->next) {
    bool reference = false;
    uint16_t id = 0;
    if (!PabIdOf(n, &reference, &id)) continue;
    const bool chosen = id == 0 && (reference || last != 0xFFFF);
    if (!reference) last = id;
    if (chosen) {
      *blocking = n;
      return false;
    }
    const auto found = std::find(held.begin(), held.end(), id);
    if (found == held.end()) continue;
    if (reference) {
      *blocking = n;
      return false;
    }
    held.erase(found);
    whole = false;  // a definition given again ends the reading early
  }
  if (whole) {
    std::free(ai->window_pab_uses);
    ai->window_pab_uses = CountPabUses(first);
    ai->window_pab_passing = 0;
    ai->window_pab_frontier = nullptr;
  }
  return true;
}

// The head of a windowed rewrite: the walked list's records up to the seam go to the empty output as they are (the
// writer wrote them once, at rest at the seam), and the writer is left as writing them would have left it.
// Returns the node after the seam, or null when the head stays.
cdrecord_info* MoveHead(alter_info* ai, uint32_t before) {
  cdlist_info* list = ai->list;
  ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
  cdlist_info* output = item != nullptr && item->state != nullptr ? item->state->output : nullptr;
  cdrecord_info* seam = ai->window_seam;
  if (!ai->window || seam == nullptr || list == nullptr || output == nullptr || output->first != nullptr ||
      ai->first_untouched != 1 || list->first == nullptr || ai->window_seam_record >= before || seam->next == nullptr ||
      !WriterAtRest(ai))
    return nullptr;
  cdrecord_info* after = seam->next;
  output->first = list->first;
  output->current = seam;
  list->first = after;
  list->current = nullptr;
  after->previous = nullptr;
  seam->next = nullptr;
  ai->window_head_last = seam;
  cdwriter_info& w = ai->writer;
  w.last_pab_id = ai->window_seam_pab_id != 0 ? ai->window_seam_pab_id : w.last_pab_id;
  w.last_record_kind = kWriterKindOther;
  w.table_just_ended = 0;
  w.walked = nullptr;
  w.walked_previous = seam;
  writer_last_signature = seam->signature;
  return after;
}

// The tail of a windowed rewrite, once `written` (a paragraph record of the walked list) went out unchanged with
// the writer at rest: the records after it go to the output as they are, numbered on from it.
bool MoveTail(alter_info* ai, cdrecord_info* written) {
  ZeltoRTItem* item = ai->chunk != nullptr ? ai->chunk->item : nullptr;
  cdlist_info* output = item != nullptr && item->state != nullptr ? item->state->output : nullptr;
  cdrecord_info* first = written->next;
  if (output == nullptr || first == nullptr || written->signature != SIG_CD_PARAGRAPH || !WriterAtRest(ai, false))
    return false;
  cdrecord_info* tail = output->current;
  if (tail == nullptr || tail->data != written->data || tail->next != nullptr) return false;
  // Definitions the edit put aside: the rest moves when none of them would be written in it. A rest that would
  // write one is written up to that reference before the next try.
  if (ai->window_tail_blocked != nullptr) return false;
  if (WriterTableCount(ai->session) != 0) {
    const cdrecord_info* blocking = nullptr;
    if (!HeldDefinitionsStayUnwritten(ai, first, &blocking)) {
      ai->window_tail_blocked = const_cast<cdrecord_info*>(blocking);
      return false;
    }
  }
  // The moved records keep their numbers (a walk over all of them would make every edit cost the item): the output
  // counts them on from the tail by a shift, settled when something reads them as positions. Nodes walked ahead of
  // the walked list's own pending numbers (SettledNumberOf) go back to the numbers they had before they were
  // settled, so that one shift covers the whole rest.
  cdlist_info* walked = ai->list;
  if (walked != nullptr && walked->renumber_from != nullptr) {
    for (cdrecord_info* n = first; n != nullptr && n != walked->renumber_from; n = n->next)
      n->number -= walked->renumber_shift;
  }
  // The last node: kept by the edit before when this walk started at its seam, else found (such a walk went from the
  // list's start, and its list has no pending numbers).
  cdrecord_info* last = ai->window_list_last;
  if (last == nullptr || last->next != nullptr) {
    last = first;
    while (last->next != nullptr) last = last->next;
  }
  const bool pending = walked != nullptr && walked->renumber_from != nullptr;
  ai->window_tail_renumber = pending ? first : nullptr;
  ai->window_tail_shift = pending ? walked->renumber_shift : 0;
  if (walked != nullptr) {
    walked->renumber_from = nullptr;
    walked->renumber_shift = 0;
  }
  const bool usesHold = PabUsesHold(ai, first);  // (before `written` lets go of the rest)
  written->next = nullptr;
  first->previous = tail;
  tail->next = first;
  output->renumber_from = first;
  output->renumber_shift = tail->number + 1 - first->number;
  // The uses of the paragraph ids in the rest go with it, for the next edit further on.
  if (usesHold) {
    std::free(output->engine_pab_uses);
    ai->window_pab_uses->from = first;
    output->engine_pab_uses = ai->window_pab_uses;
    ai->window_pab_uses = nullptr;
  }
  output->current = last;
  if (ai->list != nullptr) ai->list->current = nullptr;
  ai->window_tail_first = first;
  ai->window_tail_after = written;
  cdwriter_info& w = ai->writer;
  if (last->signature == SIG_CD_TEXT) w.last_record_kind = last->length <= 8 ? kWriterKindEmptyText : kWriterKindText;
  else if (last->signature == SIG_CD_END && last->length >= 6 && le::U16(last->data, 4) == SIG_CD_TEXT)
    w.last_record_kind = kWriterKindTextEnd;
  else w.last_record_kind = kWriterKindOther;
  w.walked = nullptr;
  w.walked_previous = last;
  writer_last_signature = last->signature;
  return true;
}

}  // namespace

NotesStatus FlushUntouchedRecords(alter_info* ai, uint32_t before) {
  // The walk keeps the node of the first untouched record, so a flush costs only the records it writes; without
  // it (a caller that set only the number) the node is found by counting from the list's first node.
  cdrecord_info* node = ai->first_untouched_node;
  uint32_t number = ai->first_untouched;
  if (node == nullptr) {
    number = 1;
    for (node = ai->list != nullptr ? ai->list->first : nullptr; node != nullptr && number < ai->first_untouched;
         node = node->next)
      ++number;
  }
  if (ai->window && number == 1 && node != nullptr && node == ai->list->first) {
    if (cdrecord_info* after = MoveHead(ai, before)) {
      node = after;
      number = ai->window_seam_record + 1;
    }
  }
  const bool tail = ai->window && before == UINT32_MAX;
  const cdrecord_info* previous = nullptr;
  for (; node != nullptr && number < before; previous = node, node = node->next, ++number) {
    // Records past the walk's place may still have the numbers of a tail an edit before moved.
    if (ai->list != nullptr && ai->list->renumber_from != nullptr) SettledNumberOf(ai->list, previous, node);
    PassPabUses(ai, node);
    NotesStatus status = WriteWalkedNode(ai, node);
    if (status != 0) return status;
    if (node == ai->window_tail_blocked) ai->window_tail_blocked = nullptr;
    if (tail && node->signature == SIG_CD_PARAGRAPH && MoveTail(ai, node)) break;
  }
  ai->first_untouched = 0;
  ai->first_untouched_node = nullptr;
  return 0;
}

namespace {

sessionglobals_info* Globals(alter_info* ai) { return ai->session ? ai->session->globals : nullptr; }

executorworkers_info ListWorkers() {
  executorworkers_info table{};
  ListTableStatWorkers(&table);
  ListTableActions(&table);
  ListDigestWorkers(&table);
  ListLinkActions(&table);
  ListLinkMatchWorkers(&table);
  ListWikiWorker(&table);
  ListBuilderWorkers(&table);
  ListActions2644(&table);
  ListGraphicStorageWorker(&table);
  ListPropertyWorkers(&table);
  ListFieldWorkers(&table);
  ListGraphicPropertyWorkers(&table);
  ListGraphicActionWorkers(&table);
  return table;
}

}  // namespace

const executorworkers_info& ExecutorWorkers() {
  static const executorworkers_info table = ListWorkers();
  return table;
}

ExecutorActionFn ExecutorWorkerOf(AlterActionCode code) {
  bool handled = false;
  const ExecutorFamily family = ExecutorFamilyOf(code, &handled);
  const executorworkers_info& workers = ExecutorWorkers();
  if (handled && workers.family[static_cast<int>(family)] != nullptr) return workers.family[static_cast<int>(family)];
  return code >= kPropertyCodeFirst && code <= kEditCodeLast ? workers.code[code] : nullptr;
}

bool RemovalKeepsRecord(const alter_info* ai, uint16_t signature) {
  const chunkdef_info* first = ai->first_clause;
  if (first == nullptr || first->relation != CHUNK_REL_INSIDE) return false;
  const chunktype_info* type = GetChunkType(first->kind);
  return type != nullptr && IsSignatureIn(type->content, signature);
}

ExecutorFamily ExecutorFamilyOf(AlterActionCode code, bool* handled) {
  *handled = true;
  if (code >= 1 && code <= 94) return ExecutorFamily::kProperty;
  if (code == 2304) return ExecutorFamily::kContainsSomething;
  if (code == 2305) return ExecutorFamily::kText;
  switch (code) {
    case 2355: case 2394: case 2396: case 2397: case 2405: case 2406: case 2407: case 2393: case 2413: case 2414:
    case 2421: case 2422:
      return ExecutorFamily::kTables;
    case 2362: case 2385: case 2386: case 2389: case 2390: case 2391:
      return ExecutorFamily::kLinks;
    case 2363: case 2364: case 2366: case 2368: case 2372: case 2373: case 2387: case 2388: case 2392: case 2398:
    case 2399:
      return ExecutorFamily::kText;
    case 2367: case 2416: case 2419: case 2430: case 2436: case 2437: case 2447:
      return ExecutorFamily::kGraphics;
    default:
      break;
  }
  if (code >= 2644 && code <= 2828) return ExecutorFamily::kActions2644;
  *handled = false;
  return ExecutorFamily::kCount;
}


namespace {

// Codes 1 to 94 that need a worker of the executor frame (their own, or the property family's handler).
bool NeedsPropertyWorker(AlterActionCode code) {
  switch (code) {
    case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
    case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 29: case 30:
    case 31: case 32: case 33: case 34: case 35: case 36: case 38: case 39: case 40: case 41: case 42: case 43: case 44:
    case 48: case 50: case 51: case 52: case 53: case 55: case 56: case 61: case 63: case 65: case 66: case 67: case 68:
    case 69: case 70: case 71: case 72: case 73: case 76: case 77: case 78: case 79: case 80: case 81: case 82:
    case 83: case 85: case 86: case 87: case 88: case 89: case 90: case 91: case 92: case 93: case 94:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool AlterActionWorkerReady(AlterActionCode code) {
  if (code >= kPropertyCodeFirst && code <= kPropertyCodeLast) {
    if (!NeedsPropertyWorker(code)) return true;
    if (code == kActionGenerateXML && editing_hooks.render.target_record != nullptr) return true;  // the renderer's
    return ExecutorWorkerOf(code) != nullptr;
  }
  switch (code) {
    case 2304:               // ContainsSomething
    case 2644: case 2647:  // ComplexText, OnlyAttachments
      return ExecutorWorkerOf(code) != nullptr;
    default:
      return true;
  }
}

namespace {

// The executor's worker of a code its families handle, or null.
ExecutorActionFn HandledWorkerOf(AlterActionCode code) {
  bool handled = false;
  ExecutorFamilyOf(code, &handled);
  return handled ? ExecutorWorkerOf(code) : nullptr;
}

}  // namespace

NotesStatus PerformAlterAction(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  // 1. Per-call state.
  execframe_info frame{record, length, nullptr, 0};
  NotesStatus status = 0;
  cdrecord_info* node = ai->current_node;
  ai->executed_record = ai->record_counter;

  // 2. Records consumed by an earlier action are dropped.
  if (node != nullptr && ai->skip_through != 0 && node->number <= ai->skip_through) {
    frame.emit_length = 0;
  } else {
    ai->skip_through = 0;
    // 3-4. Dispatch by family (looked up only for the codes that reach it). The chunk object's own locate action is
    // answered here.
    if (ai->action == kActionLocate && (ai->n1 == kLocateRange || ai->n1 == kLocateRangeAlt)) {
      if (sessionglobals_info* g = Globals(ai)) g->result_last = ai->record_counter;
    } else if (ai->action == kActionLocate && ai->n1 == kLocateRemoveAttachments) {
      // Before the removal run: the attachments and OLE objects whose records that run will take out.
      if (!RemovalKeepsRecord(ai, signature)) status = RemoveRecordObject(record, signature, length, ai);
    } else if ((ai->action == kActionRender || ai->action == kActionGenerateXML) &&
               editing_hooks.render.target_record != nullptr) {
      status = editing_hooks.render.target_record(ai, &frame);
    } else if (ExecutorActionFn worker = HandledWorkerOf(ai->action); worker != nullptr) {
      status = worker(record, signature, length, ai, &frame);
    } else if (IsTextActionCode(ai->action)) {
      status = PerformTextAction(record, signature, length, ai, &frame.emit_length);
    }
    // 546, 263, a record that cannot be built or a failed write: the record is not emitted and the status stands.
    if (status != 0) frame.return_now = 1;
  }

  // 5. Emission (unless the action returned at once).
  if (!frame.return_now && ai->modifies) {
    if (frame.emit_length != 0) {
      bool mark = (ai->action == kActionLinkMatching || ai->action == kActionWikiMatching) && frame.emit == record &&
                  node != nullptr && (node->flags & kRecordNew) != 0;
      if (mark) ai->writer.mark_new_records = 1;
      // The target's own record, as it stands in the walked list.
      const bool asWalked = node != nullptr && frame.emit == record && node->data == record && frame.emit_length == length;
      ai->writer.walked = asWalked ? node : nullptr;
      status = WriteRunRecord(ai, frame.emit, signature, frame.emit_length);
      ai->writer.walked = nullptr;
      if (mark) ai->writer.mark_new_records = 0;
    } else if (ai->action != kActionHighlight && ai->action != kActionHighlightText) {
      MarkItemModified(ai);
    }
  }
  // 6-7.
  if (frame.release != nullptr) ReleaseTrackedBlock(ai->session, frame.release);
  if (!frame.return_now) ai->start_insertion = 0;
  return status;
}

NotesStatus InsertAtChunkStart(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  ai->start_insertion = 1;
  NotesStatus status = FlushUntouched(ai);
  if (status != 0) return status;
  sessionglobals_info* g = Globals(ai);
  switch (ai->action) {
    case kActionLocate:
      if (g == nullptr) break;
      if (ai->n1 == kLocateExists) {
        g->query_result1 = 1;  // the target exists: the question is answered
        return kAlterStopSuccess;
      }
      if (ai->n1 == kLocateRange || ai->n1 == kLocateRangeAlt) {
        if (g->result_count == 0) g->result_count = ai->record_counter;
        g->result_last = ai->record_counter;
      }
      break;
    case kActionRecordType:
      if (g != nullptr && g->result_type == 0) g->result_type = signature;
      break;
    case kActionInsideHotspot:
      if (g != nullptr && ai->hotspot_depth >= 1) g->match_count += 1;
      break;
    case kActionCellIsMerged:
    case kActionTargetColumn:
    case kActionTargetRow:
      if (IsTableCellRecord(signature)) {
        RecordView cell(record, length);
        char* out = ai->session->scratch3;
        if (ai->action == kActionCellIsMerged) {
          bool merged = (cell.U8(11) & 0x0C) != 0 || cell.U8(14) > 1 || cell.U8(15) > 1;
          std::strcpy(out, merged ? "TRUE" : "FALSE");
        } else {
          unsigned index = ai->action == kActionTargetColumn ? cell.U8(3) : cell.U8(2);
          std::snprintf(out, kScratchSize, "%u", index + 1);
        }
      }
      break;
    default:
      return InsertStartFamilies(record, signature, length, ai);  // the insertion families
  }
  return 0;
}

NotesStatus InsertAtChunkEnd(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai) {
  // The end worker re-emits nothing (the target's records passed the executor).
  return InsertEndFamilies(record, signature, length, ai);
}

// ---- the workers as the clause walk calls them ----

namespace {

alter_info* RunOf(chunkrun_info* run) {
  alter_info* ai = static_cast<alter_info*>(run->engine);
  ai->inside = static_cast<int32_t>(run->in_target);
  return ai;
}
NotesStatus WalkStart(uint8_t* r, uint16_t s, uint32_t l, chunkrun_info* run) {
  return InsertAtChunkStart(r, s, l, RunOf(run));
}
NotesStatus WalkPerform(uint8_t* r, uint16_t s, uint32_t l, chunkrun_info* run) {
  return PerformAlterAction(r, s, l, RunOf(run));
}
NotesStatus WalkEnd(uint8_t* r, uint16_t s, uint32_t l, chunkrun_info* run) {
  return InsertAtChunkEnd(r, s, l, RunOf(run));
}

}  // namespace

const chunkworkers_info kEngineWorkers = {WalkStart, WalkPerform, WalkEnd};

// ---- pending-record replay ----

namespace {

// Step 1 of both replays: writes the pending nodes up to the first CDEND or text run (CDTEXT, or a right-to-left
// CDBIDI_TEXT); returns that node (or null) and tells whether a CDBEGIN was written.
NotesStatus WritePendingHead(alter_info* ai, cdrecord_info** stop, bool* beganBracket) {
  *stop = nullptr;
  *beganBracket = false;
  for (cdrecord_info* n = ai->pending_start; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_END || IsTextRunRecord(n->signature)) {
      *stop = n;
      return 0;
    }
    NotesStatus status = WriteRunRecord(ai, n->data, n->signature, n->length);
    if (status != 0) return status;
    if (n->signature == SIG_CD_BEGIN) *beganBracket = true;
  }
  return 0;
}

// Step 3: after the text, the rest of the bracket up to and including its CDEND (the text records skipped).
NotesStatus WritePendingTail(alter_info* ai, cdrecord_info* from, NotesStatus status) {
  cdrecord_info* n = from;
  while (n != nullptr && IsTextRunRecord(n->signature)) n = n->next;
  for (; n != nullptr; n = n->next) {
    status = WriteRunRecord(ai, n->data, n->signature, n->length);
    if (status != 0 || n->signature == SIG_CD_END) break;
  }
  return status;
}

}  // namespace

NotesStatus WriteTextRunInPending(const char* text, uint16_t length, const void* header8, alter_info* ai) {
  cdrecord_info* stop = nullptr;
  bool began = false;
  NotesStatus status = WritePendingHead(ai, &stop, &began);
  if (status != 0) return status;
  // The piece is of the header's kind: a piece of a right-to-left run stays one.
  status = WriteTextRunOfHeaderKind(text ? text : "", text ? length : 0, header8, &ai->writer);
  if (status != 0) return status;
  if (ai->pending_start != nullptr && began) status = WritePendingTail(ai, stop, status);
  return status;
}

NotesStatus WriteTextRunInPendingEnd(const void*, alter_info* ai) {
  cdrecord_info* stop = nullptr;
  bool began = false;
  NotesStatus status = WritePendingHead(ai, &stop, &began);
  if (status != 0) return status;
  if (stop != nullptr) {
    status = WriteRunRecord(ai, stop->data, stop->signature, stop->length);
    if (status != 0) return status;
  }
  if (ai->pending_start != nullptr && began && stop != nullptr && IsTextRunRecord(stop->signature))
    status = WritePendingTail(ai, stop->next, status);
  return status;
}

// ---- hotspot signatures ----

int IsHotspotBeginSignature(uint16_t signature) { return IsHotspotBeginRecord(signature) ? 1 : 0; }

int IsHotspotEndSignature(uint16_t signature) { return IsHotspotEndRecord(signature) ? 1 : 0; }

int IsHotspotSignature(uint16_t signature) {
  return (IsHotspotBeginRecord(signature) || IsHotspotEndRecord(signature)) ? 1 : 0;
}
