// Element matchers: whether one record begins or ends an element of a clause's kind, with the clause's qualifier,
// quoted text and instance list. Called by the clause walk for every record and active clause; they read the
// record node (and its neighbours) and the run's nesting counters, and keep their counters in the clause.
//
// Every field read from a record is bounded by the record's length: a record too short for a field does not
// begin or end anything, and a text, identifier or name whose length does not fit its record does not match.
#pragma once

#include <cstdint>

#include "chunk/chunkdef.h"
#include "chunk/chunktype.h"
#include "platform/records/recordkinds.h"
#include "richtext/cdlist.h"

struct chunkrun_info;
struct chunkscan_info;

// 1 when the record begins an element of the clause's kind that is one of its wanted instances and passes its
// qualifier, else 0. `single` (optional) receives 1 when the record is the whole element.
int MatchChunkBegin(chunkdef_info* clause, const cdrecord_info* node, uint16_t signature, uint16_t previous,
                    uint32_t* single, chunkrun_info* run);

// 1 when the record ends the element the clause is in. `wanted` receives 1 when the end passed the instance test,
// `reopen` 1 when the ending record may begin the next element. `beganHere` tells that MatchChunkBegin accepted
// this same record for this clause.
int MatchChunkEnd(chunkdef_info* clause, const cdrecord_info* node, uint16_t signature, uint16_t previous,
                  uint32_t* wanted, uint32_t* reopen, int beganHere, chunkrun_info* run);

// The records at which MatchChunkEnd may end an element of a paragraph kind other than PreSectionParagraph: a
// paragraph, a paragraph reference, table structure (a pre-table record too) and the text-properties block. At any
// other record such an element goes on.
constexpr bool MayEndParagraphElement(uint16_t signature) {
  return signature == SIG_CD_PARAGRAPH || signature == SIG_CD_PABREFERENCE || signature == SIG_CD_PRETABLEBEGIN ||
         signature == SIG_CD_TEXTPROPERTIESREF || IsTableStructureRecord(signature);
}

// The instance test: 1 when counter value u is one of the clause's wanted instances (every value for count 0).
int ChunkInstanceWanted(const chunkdef_info* clause, uint32_t u);

// Counts an element of the clause's kind that begins at this record without matching it: for a clause whose
// element is open (a nested element of the same kind) or that waits for the end of an element it saw begin. Each
// record is counted at most once per clause (MatchChunkBegin shares that rule). Row and Column, whose numbers come
// from the cell, are not counted here.
void CountChunkElement(chunkdef_info* clause, const cdrecord_info* node, uint16_t signature, uint16_t previous,
                       chunkrun_info* run);

// Per-run look-ups of the matchers, so that a walk stays linear: the paragraph definitions walked so far by
// identifier (fed by the run's counter update), and forward indexes from the first record asked about to the end of
// the list (the next identifier record, the next non-empty text, the next paragraph). Created by BeginChunkRun,
// freed by EndChunkRun; a matcher without them searches the list itself.
chunkscan_info* NewChunkScan();
void FreeChunkScan(chunkscan_info* scan);
// Notes a record the run walks (its counter update calls this for every record).
void NoteChunkScanRecord(chunkscan_info* scan, const cdrecord_info* node);
