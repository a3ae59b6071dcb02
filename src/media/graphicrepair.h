// Verification and repair of inline graphics whose records disagree: image headers that count other segments or
// bytes than follow, segments without a header, a header after its segments, two images in one graphic, truncated
// metafiles, bitmaps with missing segments.
//
// A graphic group starts at a CDGRAPHIC and takes the following records up to the next text run, paragraph,
// paragraph reference or CDGRAPHIC (not included); a CDEND is included and ends it. The repair works on copies of
// the group's records and writes the repaired group through the run's writer; the record list itself is never
// changed, and the run's skip mark tells the executor which records were dealt with here. A graphic the repair
// gives up on is written whole and unchanged.
#pragma once

#include <cstdint>

#include "platform/api.h"

struct editrun_info;

// Runs the repair checks (action 2822) or the verify checks (2823) on the graphic at the run's current node,
// counting defects in the session's defect counter. 0; 257 when a repair gives up on a graphic; else the status of
// the last record written.
NotesStatus FixupGraphicRecords(const uint8_t* record, uint16_t signature, uint32_t length, editrun_info* ai);

// The executor's per-code work of actions 2822 and 2823 (editing/exec_builders.h installs it): the checks at a
// CDGRAPHIC, and at a repair the image records that follow no owner dropped. *consumed tells that the record
// itself was written (or dropped) here.
NotesStatus RepairGraphicRecord(uint8_t* record, uint16_t signature, uint32_t length, editrun_info* ai,
                                bool* consumed);
