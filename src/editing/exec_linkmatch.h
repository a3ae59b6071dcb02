// The engine side of link matching (action 2386 with its sub-actions 2801-2806) and of linking every occurrence
// of one text (2385).
//
// 2386 looks at every text run of the chunk that link matching did not produce itself, outside link and pop-up
// hotspots, in the font "MatchFont=" names: each key of the session's key table found in the run (by the table's
// match mode; keys under 2 characters never, keys cut to 80) becomes a document link to the key's note, a URL link
// or pop-up with the result formula's value, a highlighted, appended, inserted or replacing result, or a keyword
// collected in the run's buffer. A run whose text was split is matched again by the method's next pass; produced
// records carry the node flag kRecordNew and are left alone. Colour and effect brackets around a split run are
// replayed around each piece.
#pragma once

#include "editing/alterinfo.h"
#include "editing/executor.h"

// Lists the link matching's workers in the executor's table; also the worker of 2421 (GetHTMLValue): an attribute
// of the chunk's last CDIDNAME into the shared text.
void ListLinkMatchWorkers(executorworkers_info* table);
NotesStatus HtmlValueWorker(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai,
                            execframe_info* frame);

// Per-run preparation of 2386 (the driver's font step calls it): the session's key table, and the wiki delimiters,
// which link matching uses only when "WikiDelimiters=" gives four characters.
void PrepareLinkMatchRun(alter_info* ai);

// Whether a link-matching properties formula is active (the run's link font is then the item's URL font).
bool LinkMatchPropertiesFormulaActive(const alter_info* ai);

struct execframe_info;

// The text brackets of the link-matching family (2386, 2816): a CDBEGIN naming CDTEXT whose bracket holds one text
// run, or a CDTEXTEFFECT right before a text run, is held back from the emission and replayed around the pieces
// the run is written in. True when the record was such a bracket record (the worker has no more to do).
bool HoldTextBracket(uint8_t* record, uint16_t signature, uint32_t length, alter_info* ai, execframe_info* frame);
// After a text run: a run replaced by pieces or links is not emitted; a run kept as it is is written inside the
// held bracket. The rest of a held bracket (written with each piece) is skipped by the walk; the held record is
// released. The status of the write.
NotesStatus EndTextRun(alter_info* ai, execframe_info* frame, bool replaced);
