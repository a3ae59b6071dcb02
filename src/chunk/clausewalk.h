// The clause walk: for every record of an item, StepChunkMatch offers the record to the element matchers of the
// chunk's clauses, keeps which clause is looked for next and which matched last, and calls the engine's workers
// when a target begins, for records it acts on, and when a target ends.
//
// The run state (chunkrun_info) holds the fields of an editing run that the matchers and the walk share with the
// editing engine. The engine keeps one per run (inside its own run context); for each record it calls
// UpdateChunkRunCounters (the one definition of the per-record nesting update) and then StepChunkMatch.
// WalkChunkRecords does the same over a bare record chain (no engine work around it).
//
// How clauses select elements:
// - Elements of a clause's kind are counted in record order, nested ones too, within the element of the clause
//   before (afresh inside each of its elements, unless that clause names every instance). A single instance, a
//   range and next / previous targets use that one count: with tables A, B (holding N) and C, "Table 3" is N,
//   "Table 2-3" is B (which holds N), and "Table 4" is C.
// - AFTER, END (Ends With), INSIDE and OUTSIDE end at the end of the very element their clause began with, at that
//   element's own level: a nested element's end never ends them. "After Table 2" begins after B's end, not after
//   N's; "Inside Section 1" keeps a link inside the section whole.
// - A record that began one clause's element does not also begin the next clause's element of the same element
//   kind: "Table 2; Table 1" is N (the first table inside B), and "Section 1; Hotspot 1" is the first hotspot
//   inside the section. The legitimate exception is a cell, which begins a Row and a Column together
//   ("Table 1; Row 2; Column 3"); a single-record element (a text run, a link) may also be the first record of
//   the larger element it lies in ("StylizedText 1; Text 1").
// - Every paragraph kind (Paragraph, BulletList, NumberList, ...) ends at the next paragraph. Only for Paragraph
//   and Record does the item's first record begin element 1, so "Before Paragraph 1" is empty while "Before
//   BulletList 1" holds everything before the first bullet paragraph.
#pragma once

#include <cstdint>

#include "chunk/chunkdef.h"
#include "chunk/walk_workers.h"
#include "platform/api.h"
#include "richtext/cdlist.h"

constexpr int kChunkBeginStackSize = 100;  // CDBEGIN records open at once
constexpr NotesStatus kChunkWalkStopEarly = 546;  // a worker's "stop here", counted as success by a walk

struct chunkscan_info;

struct chunkrun_info {
  // Nesting counters, updated before StepChunkMatch runs for a record.
  uint32_t record_counter;      // number of the current record, first record 1
  uint16_t previous_signature;  // signature of the record walked before (0 for the first)
  int32_t hotspot_depth;
  int32_t layer_depth;
  int32_t table_level;
  int32_t pending_table;        // set by a CDPRETABLEBEGIN (or a CDBEGIN of one), cleared by the first cell
  uint32_t block_flag;          // 0xFF68 block: set by bit 0 of its flag word (outside a target), cleared by bit 1
  uint32_t table_end_without_begin;  // the last table end came at table level 0
  int32_t begin_depth;          // CDBEGIN records open, 0 to 100
  uint16_t begin_stack[kChunkBeginStackSize + 1];  // entries 1..100: begun signature of each open CDBEGIN
  cdrecord_info* current;       // node of the current record (the matchers look at its neighbours)

  // Clause walk.
  chunkdef_info* first_clause;  // head of the run chain (run_next / run_prev)
  chunkdef_info* looked_for;    // clause looked for next; null while every clause is matched
  chunkdef_info* last_matched;  // clause matched last; null before the first
  uint32_t in_target;           // a target is open
  uint32_t acted;               // a worker acted on the current record
  uint32_t stop;                // the walk ends: a simple definition after its first target
  uint32_t simple;              // the chunk's simple-definition flag for this run

  uint32_t began_element;       // the last MatchChunkBegin that accepted a record began an element there (not
                                // a container's content)
  uint32_t highest_last;        // highest instance number the last clause of the chain counted in this run

  chunkworkers_info workers;    // the engine's workers; empty slots do nothing
  void* engine;                 // the engine's own run context, for its workers
  chunkscan_info* scan;         // per-run look-ups of the matchers (paragraph definitions, identifiers, texts)
};

// Prepares a run: zeroes the run state (a run prepared before must have been ended with EndChunkRun), links the chunk's clauses and then the extra clauses through their run
// links, resets every clause's matching state (counter, flags, resume record, snapshot, run font) and makes the
// first clause the one looked for. Font specs of FONT / NOTFONT clauses are left as they are (the engine
// fills them). `workers` may be null.
void BeginChunkRun(chunkrun_info* run, chunkdef_info* clauses, chunkdef_info* extra, uint32_t simple,
                   const chunkworkers_info* workers, void* engine);

// Frees the run's look-ups. Safe on a zeroed or already ended run.
void EndChunkRun(chunkrun_info* run);

// The clause walk for one record whose counters are up to date (run->current is its node; when it is null the
// record is taken as a node without neighbours). Returns the status of the worker it called, 0 when none.
NotesStatus StepChunkMatch(uint8_t* record, uint16_t signature, uint32_t length, chunkrun_info* run);

// Whether the run's one target is the whole item: every clause is an Everything clause (and none of the Row or
// Column kind, which the forward pass passes over). At the first record StepChunkMatch opens the target (the start
// worker), and after it every record is acted on and none ends the target.
bool ChunkRunTakesWholeItem(const chunkrun_info* run);
// Updates the nesting counters of the run for one record (before StepChunkMatch): the table level and pending-table
// flag, the CDBEGIN stack, the hotspot and layer depths, the 0xFF68 block flag, and the paragraph definitions seen
// so far. The caller sets the record counter and the current node first, and advances the previous signature
// after the step.
void UpdateChunkRunCounters(chunkrun_info* run, const cdrecord_info* node);

// One record of a bare walk: counters, StepChunkMatch (unless the stop flag is set), then PerformAlterAction for a
// record inside an open target on which no worker acted. Returns the first non-zero status.
NotesStatus WalkChunkRecord(chunkrun_info* run, cdrecord_info* node);

// Walks a record chain from `first` until its end, a node of length 0, or a non-zero status. A target still open
// at the end gets InsertAtChunkEnd with an empty text header (signature 0xFF85, length 8). Status 546 counts as
// success.
NotesStatus WalkChunkRecords(chunkrun_info* run, cdrecord_info* first);
