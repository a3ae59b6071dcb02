#include "chunk/clausewalk.h"

#include <cstring>
#include <initializer_list>

#include "chunk/chunktype.h"
#include "chunk/match.h"
#include "platform/records/le.h"
#include "platform/records/recordkinds.h"

namespace {

constexpr uint16_t kParagraph = 0x81, kText = 0xFF85;
constexpr uint16_t kBegin = 0xDD, kEnd = 0xDE;
constexpr uint16_t kPreTableBegin = 0xFFFB;
constexpr uint16_t kHotspotBegin = 0xFFA9, kV4HotspotBegin = 0xFFAD, kV5HotspotBegin = 0xFF7E;
constexpr uint16_t kHotspotEnd = 0xAA, kV4HotspotEnd = 0xAE, kV5HotspotEnd = 0x7F;
constexpr uint16_t kLayer = 0x6C;
constexpr uint16_t kTextProperties = 0xFF68;

bool IsRowOrColumn(const chunkdef_info* c) {
  return c != nullptr && (c->kind == CHUNK_ROW || c->kind == CHUNK_COLUMN);
}
bool IsContainsOrInside(const chunkdef_info* c) {
  return c->relation == CHUNK_REL_CONTAINS || c->relation == CHUNK_REL_INSIDE;
}

uint16_t BegunSignature(const cdrecord_info* n) {
  return n->data == nullptr ? 0 : BracketedRecordSignature(n->signature, n->data, n->length);
}

void ResetMatchState(chunkdef_info* c) {
  c->instance_counter = 0;
  c->closed = 0;
  c->container = 0;
  c->resume_record = 0;
  c->snap_hotspot_depth = 0;
  c->snap_layer_depth = 0;
  c->snap_table_level = 0;
  c->snap_block_flag = 0;
  c->snap_begin_depth = 0;
  c->element_instance = 0;
  c->counted_record = 0;
  std::memset(c->run_font, 0, sizeof c->run_font);
}

void TakeSnapshot(const chunkrun_info* run, chunkdef_info* c) {
  c->snap_hotspot_depth = static_cast<uint32_t>(run->hotspot_depth);
  c->snap_layer_depth = static_cast<uint32_t>(run->layer_depth);
  c->snap_table_level = static_cast<uint32_t>(run->table_level);
  c->snap_block_flag = run->block_flag;
  c->snap_begin_depth = static_cast<uint32_t>(run->begin_depth);
}

// The clause matched: snapshot of the nesting (an INSIDE clause keeps the one its container began with), flags
// cleared, the next clause looked for (counting afresh inside this element unless this clause names every
// instance).
void MatchClause(chunkrun_info* run, chunkdef_info* c) {
  if (c->relation != CHUNK_REL_INSIDE) TakeSnapshot(run, c);
  c->closed = 0;
  c->container = 0;
  run->last_matched = c;
  run->looked_for = c->run_next;
  if (run->looked_for != nullptr && c->instance_start[0] != 0) {
    run->looked_for->instance_counter = 0;
    run->looked_for->counted_record = 0;
  }
}

// Whether the record on which clause `c` began its element is kept from beginning the next clause's element: the
// two kinds begin at the same kind of record (one element cannot be its own first nested element). A cell begins
// a Row and a Column together, and a single-record element may be the first record of a larger one.
bool SameElementAsNext(const chunkdef_info* c) {
  const chunkdef_info* next = c->run_next;
  if (next == nullptr) return false;
  if (IsRowOrColumn(c) && IsRowOrColumn(next)) return false;
  const chunktype_info* own = GetChunkType(c->kind);
  const chunktype_info* other = GetChunkType(next->kind);
  if (own == nullptr || other == nullptr || other->single) return false;
  for (uint16_t s : own->begin)
    if (IsSignatureIn(other->begin, s)) return true;
  return false;
}

NotesStatus Start(uint8_t* record, uint16_t sig, uint32_t length, chunkrun_info* run) {
  return CallChunkWorker(run->workers.insert_at_start, record, sig, length, run);
}
NotesStatus Act(uint8_t* record, uint16_t sig, uint32_t length, chunkrun_info* run) {
  run->acted = 1;
  return CallChunkWorker(run->workers.perform_action, record, sig, length, run);
}
NotesStatus Finish(uint8_t* record, uint16_t sig, uint32_t length, chunkrun_info* run) {
  return CallChunkWorker(run->workers.insert_at_end, record, sig, length, run);
}

// A target that is this one record: start, action and end work on it, each while the one before returned 0.
// The clause stays the one looked for, so that the next element of its kind is a target again.
NotesStatus SingleRecordTarget(uint8_t* record, uint16_t sig, uint32_t length, chunkrun_info* run) {
  run->in_target = 1;
  NotesStatus status = Start(record, sig, length, run);
  if (status == 0) status = Act(record, sig, length, run);
  if (status == 0) status = Finish(record, sig, length, run);
  run->in_target = 0;
  run->acted = 1;
  if (run->simple) run->stop = 1;
  return status;
}

// Whether the record lies at the level of the element the clause's snapshot was taken in (only then can it end
// that element).
bool NestingAllows(const chunkrun_info* run, const chunkdef_info* c, const cdrecord_info* node, uint16_t sig) {
  const int kind = c->kind;
  const int32_t snapHotspot = static_cast<int32_t>(c->snap_hotspot_depth);
  const int32_t snapLayer = static_cast<int32_t>(c->snap_layer_depth);
  const int32_t snapTable = static_cast<int32_t>(c->snap_table_level);
  const int32_t snapBegin = static_cast<int32_t>(c->snap_begin_depth);
  const uint16_t begun = BegunSignature(node);

  const bool hotspotBegin =
      IsHotspotBeginRecord(sig) ||
      (sig == kBegin && (begun == kV4HotspotBegin || begun == kHotspotBegin || begun == kV5HotspotBegin));
  const bool hotspotEnd =
      ((sig == kV5HotspotEnd || sig == kHotspotEnd || sig == kV4HotspotEnd) && run->begin_depth == snapBegin) ||
      (sig == kEnd && begun == kV4HotspotEnd);
  if (hotspotBegin) {
    if (run->hotspot_depth != snapHotspot + 1) return false;
  } else if (hotspotEnd && kind != CHUNK_GRAPHIC) {
    if (run->hotspot_depth != snapHotspot - 1) return false;
  } else if (kind != CHUNK_GRAPHIC && kind != CHUNK_PRESECTIONPARAGRAPH) {
    if (run->hotspot_depth != snapHotspot) return false;
  }

  if (sig == kBegin && begun == kLayer) {
    if (run->layer_depth != snapLayer + 1) return false;
  } else if (sig == kEnd && begun == kLayer) {
    if (run->layer_depth >= snapLayer) return false;
  } else if (run->layer_depth > snapLayer) {
    return false;
  }

  if (!IsParagraphFamilyKind(kind)) {
    const bool tableBegin =
        IsTableBeginRecord(sig) || sig == kPreTableBegin || (sig == kBegin && begun == kPreTableBegin);
    const bool tableEnd = IsTableEndRecord(sig) || (sig == kEnd && IsTableEndRecord(begun));
    if (tableBegin) {
      if (run->table_level != snapTable + 1) return false;
    } else if (tableEnd) {
      if (run->table_level != snapTable - 1) return false;
    } else if (run->table_level != snapTable) {
      return false;
    }
  }
  return true;
}

// The end of the element a clause follows (its snapshot taken where that element began): only at its own level.
bool TrackedElementEnds(chunkrun_info* run, chunkdef_info* c, const cdrecord_info* node, uint16_t sig,
                        uint16_t prev, uint32_t* reopen) {
  uint32_t wanted = 0;
  *reopen = 0;
  return NestingAllows(run, c, node, sig) && MatchChunkEnd(c, node, sig, prev, &wanted, reopen, 0, run) != 0;
}

// The ending record of a target that is not part of it (no PerformAlterAction on it).
bool EndRecordOutsideTarget(const chunkdef_info* ended, uint16_t sig, int endedCount, uint32_t reopen) {
  if (IsTableEndRecord(sig) && endedCount >= 2) return true;
  if (IsTableCellRecord(sig)) return true;
  if (ended == nullptr) return false;
  if (ended->kind == CHUNK_STYLIZEDTEXT && sig == kText) return true;
  if (ended->kind == CHUNK_GRAPHIC) {
    const bool actedOn = (sig == kEnd && !reopen) || (sig >= 0x95 && sig <= 0xA0 && sig != 0x99);
    return !actedOn;
  }
  if (IsParagraphFamilyKind(ended->kind))
    return sig == kParagraph || IsTableBeginRecord(sig) || IsTableCellRecord(sig) || IsTableEndRecord(sig) ||
           sig == kPreTableBegin;
  return false;
}

// Counts an element of the clause's kind that begins nested in the element the clause's snapshot was taken in
// (deeper in tables, hotspots or layers), so that a clause numbers its elements the same way whether it is looked
// for or not. Elements at the same level are counted by the clause's own begin test.
void CountNested(chunkrun_info* run, chunkdef_info* c, const cdrecord_info* node, uint16_t sig, uint16_t prev) {
  const bool deeper = run->table_level > static_cast<int32_t>(c->snap_table_level) ||
                      run->hotspot_depth > static_cast<int32_t>(c->snap_hotspot_depth) ||
                      run->layer_depth > static_cast<int32_t>(c->snap_layer_depth);
  if (deeper) CountChunkElement(c, node, sig, prev, run);
}

// Elements nested in the open elements of the clauses matched so far.
// With every clause matched and the target open, records at which the passes of StepChunkMatch would count
// nothing nested, match nothing and end nothing (an Everything clause counts nothing, never ends and is passed over
// by the end pass), when every clause before the last is an Everything clause:
// - every record, when the last clause is an Everything clause too (the target is the whole item, as a render of
//   it walks);
// - when the last clause is the definition's one paragraph clause (Paragraph, BulletList, ...; as in "Everything;
//   Paragraph 1", a count over a whole-item chunk), a record that cannot end a paragraph and lies at the
//   paragraph's own nesting.
bool QuietInTarget(const chunkrun_info* run, uint16_t sig) {
  const chunkdef_info* c = run->last_matched;
  if (run->looked_for != nullptr || !run->in_target || c == nullptr || c->run_next != nullptr) return false;
  const bool whole = c->relation == CHUNK_REL_EVERYTHING;
  if (!whole && (c->relation != CHUNK_REL_CONTAINS || MayEndParagraphElement(sig) || !IsParagraphFamilyKind(c->kind) ||
                 c->kind == CHUNK_PRESECTIONPARAGRAPH))
    return false;
  for (const chunkdef_info* before = run->first_clause; before != c; before = before->run_next)
    if (before == nullptr || before->relation != CHUNK_REL_EVERYTHING) return false;
  if (whole) return true;
  const chunktype_info* type = GetChunkType(c->kind);
  if (type == nullptr || type->end_text[0] != nullptr) return false;
  // Deeper than the paragraph, an element of its kind would be counted (CountNested).
  return run->table_level <= static_cast<int32_t>(c->snap_table_level) &&
         run->hotspot_depth <= static_cast<int32_t>(c->snap_hotspot_depth) &&
         run->layer_depth <= static_cast<int32_t>(c->snap_layer_depth);
}

void CountInOpenElements(chunkrun_info* run, const cdrecord_info* node, uint16_t sig, uint16_t prev) {
  for (chunkdef_info* c = run->first_clause; c != nullptr && c != run->looked_for; c = c->run_next)
    if (IsContainsOrInside(c)) CountNested(run, c, node, sig, prev);
}

}  // namespace

void BeginChunkRun(chunkrun_info* run, chunkdef_info* clauses, chunkdef_info* extra, uint32_t simple,
                   const chunkworkers_info* workers, void* engine) {
  if (run == nullptr) return;
  std::memset(run, 0, sizeof *run);
  chunkdef_info* previous = nullptr;
  for (chunkdef_info* list : {clauses, extra}) {
    for (chunkdef_info* c = list; c != nullptr; c = c->next) {
      c->run_prev = previous;
      c->run_next = nullptr;
      if (previous != nullptr) previous->run_next = c;
      else run->first_clause = c;
      ResetMatchState(c);
      previous = c;
    }
  }
  run->looked_for = run->first_clause;
  run->simple = simple;
  if (workers != nullptr) run->workers = *workers;
  run->engine = engine;
  run->scan = NewChunkScan();
}

void EndChunkRun(chunkrun_info* run) {
  if (run == nullptr) return;
  FreeChunkScan(run->scan);
  run->scan = nullptr;
}

bool ChunkRunTakesWholeItem(const chunkrun_info* run) {
  if (run == nullptr || run->first_clause == nullptr) return false;
  for (const chunkdef_info* c = run->first_clause; c != nullptr; c = c->run_next)
    if (c->relation != CHUNK_REL_EVERYTHING || IsRowOrColumn(c)) return false;
  return true;
}

void UpdateChunkRunCounters(chunkrun_info* run, const cdrecord_info* node) {
  if (run == nullptr || node == nullptr) return;
  const uint16_t sig = node->signature;
  const uint16_t begun = BegunSignature(node);

  // Tables.
  if ((sig == kBegin && begun == kPreTableBegin) || (sig == kPreTableBegin && !run->pending_table)) {
    run->pending_table = 1;
    run->table_level += 1;
  } else if (IsTableBeginRecord(sig)) {
    if (!run->pending_table) run->table_level += 1;
  } else if (IsTableCellRecord(sig)) {
    run->pending_table = 0;
  } else if (IsTableEndRecord(sig)) {
    if (run->table_level > 0) {
      run->table_level -= 1;
      run->table_end_without_begin = 0;
    } else {
      run->table_end_without_begin = 1;
    }
  }

  // CDBEGIN / CDEND brackets.
  if (sig == kBegin) {
    if (run->begin_depth < kChunkBeginStackSize) {
      run->begin_depth += 1;
      run->begin_stack[run->begin_depth] = begun;
    }
  } else if (sig == kEnd) {
    if (run->begin_depth >= 1) run->begin_depth -= 1;
  }
  const uint16_t top = run->begin_depth > 0 ? run->begin_stack[run->begin_depth] : 0;

  // Hotspots, layers, the text-properties block (the first rule that applies).
  if (((sig == kHotspotBegin && run->previous_signature != kV4HotspotBegin) || sig == kV4HotspotBegin) &&
      (run->begin_depth == 0 || top != kV4HotspotBegin)) {
    run->hotspot_depth += 1;
  } else if (sig == kBegin && (begun == kV4HotspotBegin || begun == kHotspotBegin || begun == kV5HotspotBegin)) {
    run->hotspot_depth += 1;
  } else if ((sig == kHotspotEnd || sig == kV4HotspotEnd) && (run->begin_depth == 0 || top != kV4HotspotBegin)) {
    run->hotspot_depth -= 1;
  } else if (sig == kEnd && (begun == kV4HotspotEnd || begun == kHotspotEnd || begun == kV5HotspotEnd)) {
    run->hotspot_depth -= 1;
  } else if (sig == kBegin && begun == kLayer) {
    run->layer_depth += 1;
  } else if (sig == kEnd && begun == kLayer) {
    run->layer_depth -= 1;
  } else if (sig == kTextProperties) {
    uint16_t flags = 0;
    if (node->data != nullptr && le::ReadU16(node->data, node->length, 6, &flags)) {
      if (!run->in_target && (flags & 0x0001)) run->block_flag = 1;
      else if (flags & 0x0002) run->block_flag = 0;
    }
  }

  NoteChunkScanRecord(run->scan, node);
}

NotesStatus StepChunkMatch(uint8_t* record, uint16_t sig, uint32_t length, chunkrun_info* run) {
  if (run == nullptr || QuietInTarget(run, sig)) return 0;
  cdrecord_info alone;
  const cdrecord_info* node = run->current;
  if (node == nullptr) {
    alone = cdrecord_info{};
    alone.signature = sig;
    alone.length = length;
    alone.data = record;
    node = &alone;
  }
  const uint16_t prev = run->previous_signature;
  const uint32_t number = run->record_counter;
  bool matchedHere = false;
  chunkdef_info* endsHere = nullptr;  // an END clause whose single-record element is this record

  // 0. Elements nested in the open elements are counted.
  CountInOpenElements(run, node, sig, prev);

  // 1. A clause waiting for this record.
  chunkdef_info* c = run->looked_for;
  if (c != nullptr && c->resume_record != 0 && c->resume_record == number) {
    c->resume_record = 0;
    MatchClause(run, c);
    matchedHere = true;
  }

  // 2. Forward pass.
  while ((c = run->looked_for) != nullptr && !c->closed) {
    bool atOnce = false;
    bool passStops = false;
    bool endTracks = false;
    switch (c->relation) {
      case CHUNK_REL_CONTAINS:
      case CHUNK_REL_INSIDE: {
        if (c->relation == CHUNK_REL_INSIDE && c->container) {
          // Inside the container: the records nested in it count, and an empty container closes again.
          CountNested(run, c, node, sig, prev);
          uint32_t reopen = 0;
          if (TrackedElementEnds(run, c, node, sig, prev, &reopen)) {
            c->container = 0;
            passStops = true;
            break;
          }
        }
        const uint32_t hadContainer = c->container;
        uint32_t single = 0;
        if (MatchChunkBegin(c, node, sig, prev, &single, run)) {
          const bool began = run->began_element != 0;
          if (single && c->run_next == nullptr && !run->in_target) return SingleRecordTarget(record, sig, length, run);
          MatchClause(run, c);
          matchedHere = true;
          if (began && SameElementAsNext(c)) {
            passStops = true;  // the next clause looks from the following record on
            break;
          }
          continue;
        }
        if (c->relation == CHUNK_REL_INSIDE && !hadContainer && c->container) TakeSnapshot(run, c);
        if (IsTableCellRecord(sig) && IsRowOrColumn(c) && IsRowOrColumn(run->last_matched) && c->run_prev != nullptr)
          run->looked_for = c->run_prev;  // a new cell re-tests from the Row
        passStops = true;
        break;
      }
      case CHUNK_REL_OUTSIDE:
      case CHUNK_REL_AFTER: {
        // An OUTSIDE clause keeps its container flag while the record lies in an element it excludes: it waits for
        // that element's end (at the element's own level) and is matched after it, or at it when the end reopens.
        // An AFTER clause follows the element it saw begin (container flag, snapshot) to that element's own end.
        if (c->container) {
          CountNested(run, c, node, sig, prev);
          uint32_t reopen = 0;
          if (TrackedElementEnds(run, c, node, sig, prev, &reopen)) {
            c->container = 0;
            if (reopen) {
              atOnce = true;
              break;
            }
            c->resume_record = number + 1;
          }
          passStops = true;
          break;
        }
        uint32_t single = 0;
        const bool begins = MatchChunkBegin(c, node, sig, prev, &single, run) != 0;
        if (begins) {
          if (single) {
            c->resume_record = number + 1;
          } else {
            c->container = 1;
            TakeSnapshot(run, c);
          }
        }
        // A record outside every excluded element matches an OUTSIDE clause at once.
        if (!begins && c->relation == CHUNK_REL_OUTSIDE) atOnce = true;
        else passStops = true;
        break;
      }
      case CHUNK_REL_START:
        if (MatchChunkBegin(c, node, sig, prev, nullptr, run)) {
          const bool began = run->began_element != 0;
          MatchClause(run, c);
          matchedHere = true;
          if (began && SameElementAsNext(c)) {
            passStops = true;
            break;
          }
          continue;
        }
        passStops = true;
        break;
      case CHUNK_REL_BEFORE: {
        // Its element begins right where it is looked for: nothing lies before it.
        uint32_t single = 0;
        if (MatchChunkBegin(c, node, sig, prev, &single, run)) {
          c->closed = 1;
          passStops = true;
          break;
        }
        atOnce = true;
        break;
      }
      case CHUNK_REL_END: {
        // The target runs from here to the end of the element; it may begin at this very record.
        uint32_t single = 0;
        if (MatchChunkBegin(c, node, sig, prev, &single, run)) {
          if (single) endsHere = c;
          else endTracks = true;
        }
        atOnce = true;
        break;
      }
      default:  // EVERYTHING
        atOnce = true;
        break;
    }
    if (passStops) break;
    if (atOnce) {
      MatchClause(run, c);
      if (endTracks) c->container = 1;  // its snapshot was just taken at the element's begin
      matchedHere = true;
      chunkdef_info* following = run->looked_for;
      if (IsRowOrColumn(following)) {
        following->closed = 0;
        following->container = 0;
        run->looked_for = following->run_next;
      }
    }
  }

  // 3. Every clause matched: the target begins.
  if (run->looked_for == nullptr && !run->in_target) {
    run->in_target = 1;
    NotesStatus status = Start(record, sig, length, run);
    if (status != 0 || endsHere == nullptr) return status;
  }

  // 4. Only a record at the level of the element can end it.
  if (matchedHere && endsHere == nullptr) return 0;
  chunkdef_info* last = run->last_matched;
  if (last == nullptr) return 0;
  if (IsContainsOrInside(last) && !NestingAllows(run, last, node, sig)) return 0;

  // 5. End pass, from the clause matched last backwards.
  NotesStatus status = 0;
  int endedCount = 0;
  const chunkdef_info* innermost = nullptr;
  uint32_t innermostReopen = 0;
  bool reopened = false;
  for (c = last; c != nullptr;) {
    uint32_t wanted = 0, reopen = 0;
    bool ends = false;
    bool stopAfter = false;
    switch (c->relation) {
      case CHUNK_REL_CONTAINS:
      case CHUNK_REL_INSIDE:
        // Each clause ends only at its own element's level.
        if (c != last && !NestingAllows(run, c, node, sig)) break;
        ends = MatchChunkEnd(c, node, sig, prev, &wanted, &reopen, 0, run) != 0;
        if (ends) {
          if (reopen) reopened = true;
          stopAfter = (c->relation == CHUNK_REL_CONTAINS && c->run_prev != nullptr &&
                       c->run_prev->relation == CHUNK_REL_INSIDE && c->run_prev->kind == c->kind) ||
                      (IsTableEndRecord(sig) && c->kind == CHUNK_TABLE);
        }
        break;
      case CHUNK_REL_EVERYTHING:
      case CHUNK_REL_AFTER:
      case CHUNK_REL_START:
        c = c->run_prev;
        continue;
      case CHUNK_REL_OUTSIDE:
      case CHUNK_REL_BEFORE: {
        uint32_t single = 0;
        ends = MatchChunkBegin(c, node, sig, prev, &single, run) != 0;
        if (ends && c->relation == CHUNK_REL_BEFORE) {
          c->closed = 1;
          if (c->run_prev != nullptr) c->run_prev->closed = 1;
        } else if (ends && !single) {
          c->container = 1;  // inside an excluded element until it ends (forward pass)
          TakeSnapshot(run, c);
        }
        break;
      }
      case CHUNK_REL_END: {
        if (c == endsHere) {
          ends = true;
        } else if (c->container) {
          CountNested(run, c, node, sig, prev);
          ends = TrackedElementEnds(run, c, node, sig, prev, &reopen);
        } else {
          uint32_t single = 0;
          if (MatchChunkBegin(c, node, sig, prev, &single, run)) {
            if (single) {
              ends = true;
            } else {
              c->container = 1;  // its end is the target's end
              TakeSnapshot(run, c);
            }
          }
        }
        if (ends) {
          c->container = 0;
          c->closed = 1;
          if (c->run_prev != nullptr) c->run_prev->closed = 1;
        }
        break;
      }
      default:
        break;
    }
    if (!ends) break;
    ++endedCount;
    if (innermost == nullptr) {
      innermost = c;
      innermostReopen = reopen;
    }
    run->looked_for = c;
    run->last_matched = c->run_prev;
    if (reopen && IsContainsOrInside(c) && run->in_target) {
      // The ending record may begin the next element: the target ends before it.
      status = Finish(record, sig, length, run);
      run->in_target = 0;
      if (run->simple) run->stop = 1;
      if (status != 0) return status;
    }
    if (stopAfter) break;
    c = c->run_prev;
  }

  // 6. The target ends.
  if (endedCount > 0 && run->in_target) {
    const chunkdef_info* lookedFor = run->looked_for;
    if (lookedFor != nullptr && (lookedFor->relation == CHUNK_REL_INSIDE || lookedFor->relation == CHUNK_REL_OUTSIDE ||
                                 lookedFor->relation == CHUNK_REL_BEFORE)) {
      status = Finish(record, sig, length, run);
      run->in_target = 0;
    } else if (!EndRecordOutsideTarget(innermost, sig, endedCount, innermostReopen)) {
      status = Act(record, sig, length, run);
    }
    if (status == 0 && run->in_target) status = Finish(record, sig, length, run);
    run->in_target = 0;
    if (run->simple) run->stop = 1;
    if (status != 0) return status;
  }

  // 7. Re-opening: the record that ended an element may begin the next one.
  const bool mayReopen = IsTableCellRecord(sig) ||
                         (sig == kText && run->looked_for != nullptr && run->looked_for->kind == CHUNK_STYLIZEDTEXT) ||
                         reopened;
  if (endedCount > 0 && mayReopen && !run->stop) {
    while ((c = run->looked_for) != nullptr) {
      bool matched = false;
      bool passStops = false;
      switch (c->relation) {
        case CHUNK_REL_EVERYTHING:
          MatchClause(run, c);
          matched = true;
          break;
        case CHUNK_REL_CONTAINS:
        case CHUNK_REL_INSIDE:
        case CHUNK_REL_START: {
          uint32_t single = 0;
          const uint32_t hadContainer = c->container;
          if (!MatchChunkBegin(c, node, sig, prev, &single, run)) {
            if (c->relation == CHUNK_REL_INSIDE && !hadContainer && c->container) TakeSnapshot(run, c);
            break;
          }
          const bool began = run->began_element != 0;
          chunkdef_info* column = c->run_next;
          if (c->kind == CHUNK_ROW && column != nullptr && column->kind == CHUNK_COLUMN) {
            MatchClause(run, c);
            uint32_t columnSingle = 0;
            if (!MatchChunkBegin(column, node, sig, prev, &columnSingle, run)) {
              run->looked_for = c;  // the Row waits for a cell that begins the Column too
              run->last_matched = c->run_prev;
              break;
            }
            MatchClause(run, column);
          } else {
            if (single && c->run_next == nullptr && !run->in_target && c->relation != CHUNK_REL_START) {
              run->acted = 0;
              return SingleRecordTarget(record, sig, length, run);
            }
            MatchClause(run, c);
            passStops = began && SameElementAsNext(c);
          }
          run->acted = 0;
          matched = true;
          break;
        }
        case CHUNK_REL_OUTSIDE:
        case CHUNK_REL_AFTER: {
          uint32_t reopen = 0;
          if (c->container && TrackedElementEnds(run, c, node, sig, prev, &reopen)) {
            c->container = 0;
            MatchClause(run, c);
            matched = true;
          }
          break;
        }
        default:  // BEFORE, END
          break;
      }
      if (!matched || passStops) break;
    }
    if (run->looked_for == nullptr && !run->in_target) {
      run->in_target = 1;
      return Start(record, sig, length, run);
    }
  }
  return status;
}

NotesStatus WalkChunkRecord(chunkrun_info* run, cdrecord_info* node) {
  if (run == nullptr || node == nullptr) return 0;
  run->acted = 0;
  run->record_counter += 1;
  run->current = node;
  UpdateChunkRunCounters(run, node);
  NotesStatus status = 0;
  if (!run->stop) status = StepChunkMatch(node->data, node->signature, node->length, run);
  if (IsTableBeginRecord(node->signature)) run->pending_table = 0;
  run->previous_signature = node->signature;
  if (status != 0) return status;
  if (!run->acted && run->in_target) return Act(node->data, node->signature, node->length, run);
  return 0;
}

// How far ahead of the node it walks WalkChunkRecords asks for memory.
constexpr size_t kWalkPrefetchAhead = 512;

NotesStatus WalkChunkRecords(chunkrun_info* run, cdrecord_info* first) {
  if (run == nullptr) return 0;
  NotesStatus status = 0;
  for (cdrecord_info* n = first; n != nullptr && n->length != 0; n = n->next) {
    // Nodes and the records they read mostly lie in the list's order (the record arena and the value copies are
    // filled in that order): the memory a little ahead of both is asked for early, a wrong guess costing nothing.
    __builtin_prefetch(reinterpret_cast<const char*>(n) + kWalkPrefetchAhead);
    __builtin_prefetch(n->data + kWalkPrefetchAhead);
    status = WalkChunkRecord(run, n);
    if (status != 0) break;
  }
  if (status == kChunkWalkStopEarly) status = 0;
  if (status == 0 && run->in_target) {
    // A target open at the end of the item ends with an empty text header.
    uint8_t header[8] = {0x85, 0xFF, 8, 0, 0, 0, 0, 0};
    run->current = nullptr;
    status = Finish(header, kText, sizeof header, run);
    run->in_target = 0;
  }
  return status;
}
